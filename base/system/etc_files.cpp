// The environment files of an installation: "dbinit.vek" applied to the process environment
// and the service name of "services.vek".
#include "vek/etc_files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "base/system/local_path.h"
#include "vek/vek_codes.h"

namespace {

// The cut is made before a trailing carriage return is stripped, so on a longer line the return
// goes with the dropped rest.
constexpr size_t kLineMax = 1023;

bool skipped(std::string_view line) {
  return line.empty() || line.front() == '#' || line.substr(0, 2) == "/*";
}

// Reads the next line of at most 1023 characters (the rest of a longer one is dropped),
// without its line end.
bool next_line(std::istream& in, std::string& line) {
  if (!std::getline(in, line)) return false;
  if (line.size() > kLineMax) line.resize(kLineMax);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

std::string etc_file(const char* home, const char* name) {
  return vek::sys::path_join(vek::sys::path_join(home, "etc"), name);
}

// Answers the number of variables set; an "unset" line is applied but not counted. Variables set
// before a failure stay set.
int apply_dbinit(const char* home, bool echo) {
  const std::string path = etc_file(home, "dbinit.vek");
  std::ifstream in(path);
  if (!in) return TQ_FAILURE;
  if (echo) std::fprintf(stderr, "\nReading %s:\n\n", path.c_str());
  int count = 0;
  std::string line;
  while (next_line(in, line)) {
    if (skipped(line)) continue;
    std::istringstream words(line);
    std::string verb;
    std::string arg;
    // Words after the second are ignored: "set A=b c" gives A the value "b".
    if (!(words >> verb >> arg)) continue;
    bool applied = false;
    if (verb == "set") {
      // The first "=" splits the word, so "A=b=c" sets A to "b=c" and "A=" sets it empty.
      const size_t eq = arg.find('=');
      if (eq == 0 || eq == std::string::npos) continue;  // not NAME=VALUE: refused
      const std::string name = arg.substr(0, eq);
      if (setenv(name.c_str(), arg.c_str() + eq + 1, 1) != 0) {
        // Running out of memory ends the whole call; another refusal costs only this line.
        if (errno == ENOMEM) return TQ_FAILURE;
        continue;
      }
      ++count;
      applied = true;
    } else if (verb == "unset") {
      // Removed outright: a "NAME=" setting would leave the variable set but empty.
      applied = unsetenv(arg.c_str()) == 0;
    }
    if (applied && echo) std::fprintf(stderr, "%s\n", line.c_str());
  }
  if (echo) std::fprintf(stderr, "\n");
  return count;
}

// The first word of the first line that is neither skipped nor blank is the answer. On failure the
// caller's buffer is untouched.
int find_service(const char* home, char* service) {
  std::ifstream in(etc_file(home, "services.vek"));
  if (!in) return TQ_FAILURE;
  std::string line;
  while (next_line(in, line)) {
    if (skipped(line)) continue;
    std::istringstream words(line);
    std::string word;
    if (!(words >> word)) continue;
    // The terminator needs a byte as well, hence ">=". A name that is too long ends the search
    // instead of moving on to the next line.
    if (word.size() >= ETC_SERVICE_NAME_SIZE) return TQ_FAILURE;
    std::memcpy(service, word.c_str(), word.size() + 1);
    return 0;
  }
  return TQ_FAILURE;
}

}  // namespace

extern "C" {

VEK_EXPORT int Etc_dbinit_set(const char* home, int32_t echo) {
  if (home == nullptr) return TQ_FAILURE;
  // The variable only has to exist, even empty. It is read before the file is applied, so a "set"
  // line for it has no effect on this run's echo.
  const bool echoing = echo != 0 || std::getenv("VEKDBECHO") != nullptr;
  try {
    return apply_dbinit(home, echoing);
  } catch (...) {
    return TQ_FAILURE;
  }
}

VEK_EXPORT int Etc_service_get(const char* home, char* service) {
  if (home == nullptr || service == nullptr) return TQ_FAILURE;
  try {
    return find_service(home, service);
  } catch (...) {
    return TQ_FAILURE;
  }
}

}  // extern "C"
