// POSIX forms of the raster command's platform facilities.
#include "tools/vekraster/platform.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

namespace vekraster::platform {

// Maps the command's platform calls onto POSIX: dlopen and its relatives for libraries, anonymous
// mmap for large buffers. The two code page calls do nothing.
void char_to_oem(char* /*text*/, std::size_t /*length*/) {}

void set_file_apis_to_oem() {}

bool host_name(char* host, std::size_t room) {
  if (room == 0) return false;
  if (::gethostname(host, room - 1) != 0) return false;
  // gethostname need not terminate a name it cuts short, so the last byte is set here.
  host[room - 1] = '\0';
  return true;
}

void* load_library(const char* name, std::string* error) {
  // RTLD_NOW makes an unresolved symbol fail here rather than at a later call.
  void* library = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr && error != nullptr) {
    const char* why = ::dlerror();
    *error = why != nullptr ? why : "";
  }
  return library;
}

void* library_function(void* library, const char* name) {
  return library == nullptr ? nullptr : ::dlsym(library, name);
}

bool free_library(void* library) { return library != nullptr && ::dlclose(library) == 0; }

void* page_alloc(std::size_t size) {
  void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // mmap reports failure as MAP_FAILED, which is not null.
  return block == MAP_FAILED ? nullptr : block;
}

void page_free(void* block, std::size_t size) {
  if (block != nullptr) ::munmap(block, size);
}

}  // namespace vekraster::platform
