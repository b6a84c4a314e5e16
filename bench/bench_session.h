// The benchmarks' database sessions: the instance owner's, opened with the host configuration
// a benchmark gives, and with the stored packages and system tables made where it needs them.
#pragma once

#include <stdexcept>
#include <string>

#include "tests/support/test_support.h"
#include "vek/db_instance.h"
#include "vek/db_session.h"

namespace vek::bench {

// Throws when the session cannot be opened.
inline DB_SESSION* open_owner(const DB_HOST_CONFIG& config) {
  DB_SESSION* opened = nullptr;
  const std::string pw = vek::test::Database::get().owner_password();
  if (DB_instance_open_as_dba(pw.c_str(), &config, &opened) != 0)
    throw std::runtime_error("cannot open the owner session");
  return opened;
}

// The same with the stored packages loaded when missing and the system tables made.
inline DB_SESSION* open_owner_with_catalog(const DB_HOST_CONFIG& config) {
  DB_SESSION* opened = open_owner(config);
  if (DB_instance_stored_procedures_exists(opened) != 0 &&
      DB_instance_stored_procedures_create(opened) != 0)
    throw std::runtime_error("stored procedures");
  DBTUNE_SYSTAB_CONFIG storage{};
  if (DB_instance_system_tables_create(opened, &storage) != 0)
    throw std::runtime_error("system tables");
  return opened;
}

}  // namespace vek::bench
