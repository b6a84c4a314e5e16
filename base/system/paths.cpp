// Joining and cutting paths: the C entry points and their std::string forms.
#include "base/system/paths.h"

#include <cstring>

#include "vek/tqs_path.h"

namespace vek::tqs {

std::string path_join(std::string_view directory, std::string_view component) {
  std::string joined(directory);
  // An empty directory means "here": a separator would turn the path into an absolute one.
  if (!joined.empty() && !is_path_separator(joined.back())) joined.push_back('/');
  joined.append(component);
  return joined;
}

std::string path_dirname(std::string_view path) {
  const auto cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(0, cut));
}

}  // namespace vek::tqs

extern "C" char* TQS_pathcat(char* directory, const char* component) {
  if (directory == nullptr || component == nullptr) return directory;
  const size_t length = std::strlen(directory);
  char* end = directory + length;
  if (length > 0 && !vek::tqs::is_path_separator(directory[length - 1])) *end++ = '/';
  std::memmove(end, component, std::strlen(component) + 1);
  return directory;
}

extern "C" char* TQS_path_dirname(const char* path, char* out) {
  if (out == nullptr) return nullptr;
  if (path == nullptr) {
    out[0] = '\0';
    return out;
  }
  // No allocation here: out may be path itself.
  size_t keep = std::strlen(path);
  for (size_t i = keep; i > 0; --i) {
    if (vek::tqs::is_path_separator(path[i - 1])) {
      keep = i - 1;
      break;
    }
  }
  std::memmove(out, path, keep);
  out[keep] = '\0';
  return out;
}
