// Path joining for the installation files: a '/' goes between directory and component unless
// the directory already ends in '/' or '\\'.
#pragma once

#include <string>
#include <string_view>

namespace vek::sys {

inline std::string path_join(std::string_view dir, std::string_view component) {
  std::string out(dir);
  if (out.empty() || (out.back() != '/' && out.back() != '\\')) out += '/';
  out += component;
  return out;
}

template <typename... Rest>
std::string path_join(std::string_view dir, std::string_view component, Rest... rest) {
  return path_join(path_join(dir, component), rest...);
}

// The temporary directory: the first of "VEKTMP", "TEMP" and "TMP" that is set and not
// empty, else "/tmp".
std::string temp_directory();

}  // namespace vek::sys
