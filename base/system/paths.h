// Path rule of the system for C++ callers: the same joining and cutting as TQS_pathcat and
// TQS_path_dirname, on std::string.
#pragma once

#include <string>
#include <string_view>

namespace vek::tqs {

// True for '/' and '\\', the separators a path may carry.
constexpr bool is_path_separator(char c) noexcept { return c == '/' || c == '\\'; }

// directory + '/' + component, without doubling a separator; an empty directory gives the
// component alone.
std::string path_join(std::string_view directory, std::string_view component);

// path cut at its last separator; a path without one is returned whole.
std::string path_dirname(std::string_view path);

}  // namespace vek::tqs
