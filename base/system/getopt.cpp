// The library's own option reader, exported as getopt and optarg. Its state is process-wide
// and only moves forward: the index of the argument being read and the position in it.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "vek/vek_export.h"
#include "vek/vek_getopt.h"

namespace {

int g_index = 1;  // argument being read
int g_pos = 0;    // next character within it; 0 at its start

void next_argument() {
  ++g_index;
  g_pos = 0;
}

}  // namespace

extern "C" {

VEK_EXPORT char* optarg = nullptr;

VEK_EXPORT int getopt(int argc, char* const argv[], const char* options) noexcept {
  // argv and options are never null (the C library's declaration says so).
  if (g_index >= argc) return -1;
  optarg = g_index + 1 < argc ? argv[g_index + 1] : nullptr;
  const char* arg = argv[g_index];
  // An argument holds one option letter: a call that starts inside one, or an argument
  // without its "-", is refused whole.
  if (g_pos != 0 || arg[0] != '-') {
    std::printf("illegal option -- %s \n\n", arg);
    next_argument();
    return '?';
  }
  g_pos = 1;
  const char letter = arg[g_pos];
  if (letter == '\0') {  // a lone "-"
    std::printf("illegal option -- %s \n\n", arg);
    next_argument();
    return '?';
  }
  const char* entry = letter != ':' ? std::strchr(options, letter) : nullptr;
  if (entry == nullptr) {
    std::printf("illegal option -- %c \n\n", letter);
    next_argument();
    return '?';
  }
  const bool takes_value = entry[1] == ':';
  if (takes_value && g_index + 1 >= argc) {
    std::printf("%s:option requires an argument -- %c \n", argv[0] ? argv[0] : "", letter);
    next_argument();
    return '?';
  }
  if (!takes_value) optarg = nullptr;
  if (arg[g_pos + 1] == '\0') {
    next_argument();
    if (g_index < argc) {
      const char* after = argv[g_index];
      // Taken to be the option's value unless it looks like an option itself.
      if (after[0] != '-' || std::isdigit(static_cast<unsigned char>(after[1])) != 0) ++g_index;
    }
  } else {
    ++g_pos;
  }
  return letter;
}

}  // extern "C"
