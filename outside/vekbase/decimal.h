// Decimal text of a number, for the library's own texts.
#ifndef OUTSIDE_VEKBASE_DECIMAL_H
#define OUTSIDE_VEKBASE_DECIMAL_H

#include <cstdio>
#include <string>

namespace vekbase {

// std::to_string would export its template instances from this library.
inline std::string decimal(long value) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "%ld", value);
  return buffer;
}

}  // namespace vekbase

#endif
