// Classic getopt for the raster command.
#include "tools/vekraster/getopt.h"

#include <cstdio>
#include <cstring>

namespace vekraster {

int optind = 1;
char* optarg = nullptr;
int optopt = 0;
int opterr = 1;

namespace {

const char* scan_position = "";  // the rest of the argument being scanned

const char* program_name(const char* argv0) {
  if (argv0 == nullptr) return "";
  const char* slash = std::strrchr(argv0, '/');
  return slash != nullptr ? slash + 1 : argv0;
}

}  // namespace

// The scan state outlives a parse, so a second one needs this first. opterr keeps its value.
void reset_getopt() {
  optind = 1;
  optarg = nullptr;
  optopt = 0;
  scan_position = "";
}

int vekraster_getopt(int argc, char* const argv[], const char* options) {
  // A non-empty rest means the scan is inside a group such as "-cNR", and optind still points at
  // that argument.
  if (*scan_position == '\0') {
    if (optind >= argc || argv[optind] == nullptr || argv[optind][0] != '-') return -1;
    if (argv[optind][1] == '\0') return -1;  // a lone "-" stays for the caller
    if (std::strcmp(argv[optind], "--") == 0) {
      ++optind;
      return -1;
    }
    scan_position = argv[optind] + 1;
  }
  optopt = static_cast<unsigned char>(*scan_position++);
  // The colon marks options with a value inside the option string, so as a letter it must not be
  // looked up there.
  const char* spec = optopt == ':' ? nullptr : std::strchr(options, optopt);
  if (spec == nullptr) {
    if (*scan_position == '\0') ++optind;
    if (opterr != 0)
      std::fprintf(stderr, "%s: illegal option -- %c\n", program_name(argv[0]), optopt);
    return '?';
  }
  if (spec[1] != ':') {
    optarg = nullptr;
    if (*scan_position == '\0') ++optind;
    return optopt;
  }
  // Both "-lT,C" and "-l T,C" give the value "T,C". The next argument is taken as the value even
  // when it begins with "-".
  if (*scan_position != '\0') {
    optarg = const_cast<char*>(scan_position);
  } else if (++optind < argc) {
    optarg = argv[optind];
  } else {
    scan_position = "";
    if (opterr != 0)
      std::fprintf(stderr, "%s: option requires an argument -- %c\n", program_name(argv[0]),
                   optopt);
    return '?';
  }
  scan_position = "";
  ++optind;
  return optopt;
}

}  // namespace vekraster
