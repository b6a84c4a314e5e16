// Start-up and attribute-file lookup.
#include "outside/vekfeat/vekfeat.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

namespace {

// Tells whether an attribute file exists and under which exact name. Both lookups go through
// locate, which tries the name as given and reads the folder only when that fails. Its empty
// result means not found, and the calls turn it into 1.
bool is_file(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The existing name of a file whose extension may differ in case, or "" when there is none.
std::string locate(const std::string& name) {
  if (is_file(name)) return name;
  const std::size_t slash = name.rfind('/');
  // For "/roads.dbf" the slash itself is kept, so the root is searched and not an empty name.
  const std::string folder = slash == std::string::npos ? "." : name.substr(0, slash == 0 ? 1 : slash);
  const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  const std::size_t dot = base.rfind('.');
  // Without an extension there is no case to vary.
  if (dot == std::string::npos || dot == 0) return {};
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return {};
  std::string found;
  while (dirent* entry = ::readdir(dir)) {
    const char* candidate = entry->d_name;
    if (std::strlen(candidate) != base.size()) continue;
    // Up to the dot the case must match: "roads.DBF" is found for "roads.dbf", "Roads.dbf" is not.
    if (std::strncmp(candidate, base.c_str(), dot) != 0) continue;
    if (::strcasecmp(candidate + dot, base.c_str() + dot) != 0) continue;
    const std::string full = slash == std::string::npos ? std::string(candidate)
                                                        : name.substr(0, slash + 1) + candidate;
    // A folder with a matching name does not count, and the search goes on.
    if (is_file(full)) {
      found = full;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

}  // namespace

extern "C" {

int featinitC(void) { return 0; }

int dbexisC(const char* name) {
  if (name == nullptr || *name == '\0') return 1;
  return locate(name).empty() ? 1 : 0;
}

int vekfeat_find_file(const char* name, char* out, size_t size) {
  if (name == nullptr || out == nullptr) return 1;
  const std::string found = locate(name);
  if (found.empty() || found.size() + 1 > size) return 1;
  std::memcpy(out, found.c_str(), found.size() + 1);
  return 0;
}

}  // extern "C"
