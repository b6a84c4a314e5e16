// A scratch installation tree for the fuzz targets that read files: made once per process in
// memory-backed storage when there is some, removed at exit. A target writes the peer's or the
// administrator's bytes into one file and calls the reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace vek::fuzz {

class ScratchHome {
 public:
  static ScratchHome& get() {
    static ScratchHome home;
    return home;
  }
  const std::string& path() const { return path_; }
  // Writes bytes to path()/relative, making its folders; the full path.
  std::string write(const std::string& relative, const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path file = std::filesystem::path(path_) / relative;
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return file.string();
  }

 private:
  ScratchHome() {
    std::error_code ec;
    const char* base = std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm" : nullptr;
    std::string templ = std::string(base != nullptr ? base : std::filesystem::temp_directory_path().c_str()) +
                        "/vekfuzz-XXXXXX";
    if (mkdtemp(templ.data()) != nullptr) path_ = templ;
    setenv("VEKHOME", path_.c_str(), 1);
    setenv("VEKTMP", path_.c_str(), 1);
  }
  ~ScratchHome() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  std::string path_;
};

}  // namespace vek::fuzz
