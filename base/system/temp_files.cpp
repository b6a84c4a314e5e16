// The process's temporary files: a directory and an error-number cell kept for the process,
// files created exclusively in that directory, and their clean-up.
#include "base/system/temp_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "base/system/paths.h"
#include "vek/tqs_sort.h"
#include "vek/vek_codes.h"

namespace vek::tqs {

// Creates files that did not exist before and hands them on as a C++ UniqueFile or, through the C
// entry points, as a path and a descriptor. initialize_temporary_files has to run first, because
// open_temporary_file takes its directory and its error cell from the two pointers stored there. A
// successful open leaves the caller owning both results until cleanup_temporary_file closes the
// descriptor, unlinks the path and frees it.
UniqueFile create_unique_file(std::string_view directory, std::string_view prefix) {
  UniqueFile file;
  std::string name = path_join(directory, prefix);
  name.append("XXXXXX");
  std::vector<char> pattern(name.begin(), name.end());
  pattern.push_back('\0');
  // mkostemp opens with O_CREAT | O_EXCL and mode 0600.
  file.descriptor = mkostemp(pattern.data(), O_CLOEXEC);
  if (file.descriptor < 0) {
    file.error = errno;
    return file;
  }
  file.path.assign(pattern.data());
  return file;
}

}  // namespace vek::tqs

namespace {
// Both are borrowed pointers, not copies, so the directory text and the error cell must outlive
// the last open_temporary_file call.
const char* temp_directory = nullptr;
int* temp_error_cell = nullptr;
}  // namespace

extern "C" const char* initialize_temporary_files(const char* directory, int* error_number) {
  temp_directory = directory;
  temp_error_cell = error_number;
  return directory;
}

extern "C" int open_temporary_file(char** path, int* descriptor) {
  if (path == nullptr || descriptor == nullptr) return TQ_NULL_ARGUMENT;
  *path = nullptr;
  *descriptor = -1;
  // Stands when no directory has been set; otherwise the error of the failed creation replaces it.
  int error = EINVAL;
  if (temp_directory != nullptr) {
    vek::tqs::UniqueFile file;
    try {
      file = vek::tqs::create_unique_file(temp_directory, "vek");
    } catch (const std::bad_alloc&) {
      file.error = ENOMEM;
    }
    if (file.descriptor >= 0) {
      *path = strdup(file.path.c_str());
      if (*path != nullptr) {
        *descriptor = file.descriptor;
        return TQ_SUCCESS;
      }
      // Without a path the caller could not remove the file later, so the creation is undone here
      // and the outputs stay null and -1.
      unlink(file.path.c_str());
      close(file.descriptor);
      file.error = ENOMEM;
    }
    error = file.error;
  }
  if (temp_error_cell != nullptr) *temp_error_cell = error;
  std::fprintf(stderr, "OPEN: %s\n", std::strerror(error));
  return TQ_TEMP_IO_ERROR;
}

extern "C" void cleanup_temporary_file(char* path, int descriptor) {
  if (descriptor >= 0) close(descriptor);
  if (path == nullptr) return;
  unlink(path);
  std::free(path);
}
