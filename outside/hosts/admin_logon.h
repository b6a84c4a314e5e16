// What the administrator's host programs (vekinit, valmond) share: the administrator's
// password from the file VEKDB_PASSFILE names, else from VEKDB_PASSWORD, and a host
// configuration whose callbacks serve no client.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

#include "vek/db_session.h"
#include "vek/vek_codes.h"

namespace vek::hosts {

// false when neither setting is there or the file cannot be read.
inline bool admin_password(std::string& password) {
  if (const char* file = std::getenv("VEKDB_PASSFILE"); file != nullptr && file[0] != '\0') {
    std::ifstream in(file);
    if (!in) return false;
    std::getline(in, password);
    return true;
  }
  if (const char* value = std::getenv("VEKDB_PASSWORD"); value != nullptr) {
    password = value;
    return true;
  }
  return false;
}

inline DB_HOST_CONFIG admin_host_config() {
  DB_HOST_CONFIG config{};
  config.process_info_callback = [](void*, void*) { return -1; };
  config.process_lookup_callback = [](void*, int32_t, void*) { return -1; };
  config.registration_callback = [](void*, const char*, void*) -> int { return TQ_TABLE_NOT_REGISTERED; };
  config.registration_by_id_callback = [](void*, int32_t, void*) -> int {
    return TQ_INVALID_REGISTRATION_ID;
  };
  config.rollback_callback = [](void*) {};
  config.skip_instance_lock = 1;
  return config;
}

}  // namespace vek::hosts
