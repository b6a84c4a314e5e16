// The few platform facilities the raster command uses, on POSIX: argument text in the
// console's code page (UTF-8 here, so the conversion keeps the bytes), the local host name,
// a run-time library loader and a page allocator for large buffers.
#pragma once

#include <cstddef>
#include <string>

namespace vekraster::platform {

// Converts text of length bytes in place from the program's code page to the console's.
// Both are UTF-8 on this platform: the bytes stay as they are.
void char_to_oem(char* text, std::size_t length);
// Makes the process's file functions take names in the console's code page (a no-op here).
void set_file_apis_to_oem();

// The local host name into host (room bytes, at most room - 1 characters): true on success.
bool host_name(char* host, std::size_t room);

// Loads a shared library by name: its handle or null, why in *error.
void* load_library(const char* name, std::string* error);
// The named entry point of a loaded library, or null.
void* library_function(void* library, const char* name);
// Unloads a library: true on success.
bool free_library(void* library);

// Committed, zeroed read-write pages of at least size bytes (null when none are left), and
// their release by the same size.
void* page_alloc(std::size_t size);
void page_free(void* block, std::size_t size);

}  // namespace vekraster::platform
