// The installation's environment and listener files as an administrator may write them: the
// first byte picks "dbinit.vek", "services.vek" or "valmond.defs", the rest is the file. The
// readers stay inside their fields; the environment dbinit.vek changed is put back after.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "scratch_home.h"
#include "vek/etc_files.h"
#include "vek/tq_instance_config.h"

extern char** environ;

namespace {

// The process environment as it was before the first input.
class SavedEnvironment {
 public:
  SavedEnvironment() {
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) entries_.emplace_back(*e);
  }
  void restore() const {
    clearenv();
    for (const std::string& e : entries_) {
      const std::size_t eq = e.find('=');
      if (eq != std::string::npos) setenv(e.substr(0, eq).c_str(), e.c_str() + eq + 1, 1);
    }
  }

 private:
  std::vector<std::string> entries_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 1 << 16) return 0;
  vek::fuzz::ScratchHome& home = vek::fuzz::ScratchHome::get();
  static const SavedEnvironment saved;
  switch (data[0] % 3) {
    case 0:
      home.write("etc/dbinit.vek", data + 1, size - 1);
      Etc_dbinit_set(home.path().c_str(), 0);
      saved.restore();
      break;
    case 1: {
      home.write("etc/services.vek", data + 1, size - 1);
      char service[ETC_SERVICE_NAME_SIZE + 16];
      std::memset(service, 0x5A, sizeof service);
      if (Etc_service_get(home.path().c_str(), service) == 0 &&
          std::memchr(service, '\0', ETC_SERVICE_NAME_SIZE) == nullptr) {
        __builtin_trap();
      }
      for (std::size_t k = ETC_SERVICE_NAME_SIZE; k < sizeof service; ++k) {
        if (service[k] != 0x5A) __builtin_trap();
      }
      break;
    }
    default: {
      home.write("etc/valmond.defs", data + 1, size - 1);
      auto config = std::make_unique<TQ_INSTANCE_CONFIG>();
      std::memset(config.get(), 0, sizeof *config);
      std::strncpy(config->homePath, home.path().c_str(), TQ_INSTANCE_PATH_LEN - 1);
      read_configuration(config.get(), 1);
      for (const char* p : {config->homePath, config->tmpPath, config->logPath}) {
        if (std::memchr(p, '\0', TQ_INSTANCE_PATH_LEN) == nullptr) __builtin_trap();
      }
      break;
    }
  }
  return 0;
}
