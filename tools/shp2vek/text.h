// Text helpers the loader's files share.
#ifndef TOOLS_SHP2VEK_TEXT_H
#define TOOLS_SHP2VEK_TEXT_H

#include <cstddef>
#include <cstring>
#include <string>

namespace shp2vek {

// value into a fixed field, cut to fit and always ended (null: empty).
template <std::size_t N>
void put(char (&field)[N], const char* value) {
  const std::size_t n = value != nullptr ? strnlen(value, N - 1) : 0;
  if (n > 0) std::memcpy(field, value, n);
  field[n] = '\0';
}

// printf into a string of at most 8 KiB.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

}  // namespace shp2vek

#endif
