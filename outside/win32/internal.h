// What the stand-in's files share: settings, last error, small file helpers.
#pragma once

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "outside/win32/win32.h"

namespace win32 {

// The registry root (VEK_REGISTRY_ROOT, default /var/lib/vek/registry).
std::filesystem::path registry_root();
// The machine key file (VEK_MACHINE_KEY, default /var/lib/vek/machine.key).
std::filesystem::path machine_key_path();

// Sets the thread's last error and returns it as a LONG.
LONG fail(int error);

// ASCII lower case, the comparison form of key and value names.
std::string fold(std::string_view name);

// Reads a whole file; false with errno set when it cannot.
bool read_file(const std::filesystem::path& path, std::string& out);
// Replaces path with data atomically (temporary file in the same directory, then rename),
// created with mode.
bool write_file_atomic(const std::filesystem::path& path, std::string_view data, unsigned mode);
// Makes the directory and its parents with mode 0700 (existing ones are kept).
bool make_dirs(const std::filesystem::path& dir);

// This host's name, for the machine arguments.
bool is_local_machine(const char* machine);

}  // namespace win32
