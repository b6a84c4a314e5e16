// Joining several components with the system's path rule, and the temporary directory of
// the code-page unit.
#pragma once

#include <string>
#include <string_view>

#include "base/system/paths.h"

namespace vek::sys {

inline std::string path_join(std::string_view dir, std::string_view component) {
  return vek::tqs::path_join(dir, component);
}

template <typename... Rest>
std::string path_join(std::string_view dir, std::string_view component, Rest... rest) {
  return path_join(vek::tqs::path_join(dir, component), rest...);
}

// The temporary directory: the first of "VEKTMP", "TEMP" and "TMP" that is set and not
// empty, else "/tmp".
std::string temp_directory();

}  // namespace vek::sys
