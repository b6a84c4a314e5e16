// Debug echo, gated by VEKVERBOSE. Called at almost every step of the database layer, so
// with the variable unset it costs one environment lookup.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "vek/tqs_debug.h"

extern "C" int TQS_print_debug(FILE* stream, const char* format, ...) {
  if (std::getenv("VEKVERBOSE") == nullptr) return 0;
  if (stream == nullptr || format == nullptr) return -1;
  va_list args;
  va_start(args, format);
  const int printed = std::vfprintf(stream, format, args);
  va_end(args);
  const int flushed = std::fflush(stream);
  return printed < 0 || flushed != 0 ? -1 : 0;
}
