// vekinit: prepares an instance in the database the stand-in connects to. It opens the
// administrator session, loads the stored packages that are missing or outdated, creates or
// upgrades the system tables, and fills the DBTUNE table from VEKHOME/etc/dbtune.vek when the
// instance has none yet. A second run finds everything in place, prints nothing and exits 0.
//
// The administrator's password is read from the file that VEKDB_PASSFILE names (the private
// database script writes it, mode 0600), else from VEKDB_PASSWORD; it is never taken from the
// command line and never printed.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "outside/hosts/admin_logon.h"
#include "vek/db_instance.h"
#include "vek/db_session.h"
#include "vek/vek_codes.h"

namespace {

bool S_password(std::string& password) {
  if (vek::hosts::admin_password(password)) return true;
  std::fprintf(stderr, "vekinit: neither VEKDB_PASSFILE nor VEKDB_PASSWORD is set, or the "
                       "password file cannot be read\n");
  return false;
}

int S_fail(DB_SESSION* session, const char* step, int rc) {
  const TQ_ERROR e = DB_instance_get_xerr(session);
  std::fprintf(stderr, "vekinit: %s failed (%d)", step, rc);
  if (e.message[0] != '\0') std::fprintf(stderr, ": %s", e.message);
  if (e.message2[0] != '\0') std::fprintf(stderr, " %s", e.message2);
  std::fprintf(stderr, "\n");
  DB_instance_close(session);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 1) {
    std::fprintf(stderr, "usage: %s   (settings: VEKHOME, VEKDB_PASSFILE or VEKDB_PASSWORD)\n",
                 argv[0]);
    return 2;
  }
  if (std::getenv("VEKHOME") == nullptr) {
    std::fprintf(stderr, "vekinit: VEKHOME is not set\n");
    return 2;
  }
  std::string password;
  if (!S_password(password)) return 2;

  const DB_HOST_CONFIG config = vek::hosts::admin_host_config();
  DB_SESSION* session = nullptr;
  int rc = DB_instance_open_as_dba(password.c_str(), &config, &session);
  password.assign(password.size(), '\0');
  if (rc != 0) return S_fail(session, "the administrator logon", rc);

  if (DB_instance_stored_procedures_exists(session) != 0) {
    if ((rc = DB_instance_stored_procedures_create(session)) != 0)
      return S_fail(session, "loading the stored packages", rc);
  }
  DBTUNE_SYSTAB_CONFIG storage{};
  // Without the keyword's clauses every system table takes its built-in storage.
  if ((rc = DB_read_system_tab_storage_config(session, "DATA_DICTIONARY", "dbtune.vek",
                                              &storage)) != 0)
    std::fprintf(stderr, "vekinit: DATA_DICTIONARY storage not read (%d), built-in storage used\n",
                 rc);
  if ((rc = DB_instance_system_tables_create(session, &storage)) != 0)
    return S_fail(session, "the system-table pass", rc);
  // Only a table that is not there is imported; a check that failed stops the run.
  rc = DB_instance_dbtune_table_exists(session);
  if (rc != 0 && rc != TQ_TABLE_NOEXIST) return S_fail(session, "the DBTUNE table check", rc);
  if (rc == TQ_TABLE_NOEXIST) {
    DBTUNE_FAILED_ROW failed{};
    if ((rc = DB_instance_import_dbtune(session, "dbtune.vek", &failed)) != 0) {
      // The import made the table before it failed: without it the next run imports again.
      DB_table_drop(session, "VEK.DBTUNE");
      if (failed.keyword[0] != '\0')
        std::fprintf(stderr, "vekinit: the dbtune row %s %s was refused\n", failed.keyword,
                     failed.parameter_name);
      return S_fail(session, "importing dbtune.vek", rc);
    }
    std::fprintf(stderr, "DBTUNE table loaded from dbtune.vek...\n");
  }
  DB_instance_close(session);
  return 0;
}
