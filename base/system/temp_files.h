// Unique temporary files for C++ callers: created new in a given directory, mode 0600, so
// that no other user can read them or slip a file of their own in under the name.
#pragma once

#include <string>
#include <string_view>

namespace vek::tqs {

// An open temporary file; descriptor -1 and error set when creation failed.
struct UniqueFile {
  std::string path;
  int descriptor = -1;
  int error = 0;  // errno of the failed creation
};

// Creates directory/<prefix><six random characters>, open read-write, close-on-exec.
UniqueFile create_unique_file(std::string_view directory, std::string_view prefix);

}  // namespace vek::tqs
