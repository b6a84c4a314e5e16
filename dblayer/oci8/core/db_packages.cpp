// The stored packages of the instance owner's schema: the built-in package table, reading
// each package's release, and loading outdated packages from their source files in the
// installation's lib directory with their grants and the recompilation of packages that
// depend on a reloaded one.
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "base/system/api_entry.h"
#include "dblayer/oci8/core/db_instance.h"
#include "vek/tqs_compress.h"
#include "vek/tqs_debug.h"
#include "vek/tqs_path.h"
#include "vek/vek_codes.h"

namespace vek::db {
namespace {

// One package, in the order in which packages are tested and loaded (a package may use those
// before it). found and recompile are written by the check and read by the load; the tables
// live for the process and are not locked: one thread at a time runs the check and the load.
struct Package {
  const char name[32];
  bool has_body;
  bool granted;
  uint16_t expected;
  uint16_t found;
  bool recompile;
};

// The product's packages with the releases this library expects.
Package g_packages[] = {
    {"vek_util", false, true, 1012, 0, false},
    {"registry_util", true, true, 1006, 0, false},
    {"version_util", true, true, 1026, 0, false},
    {"sref_util", true, true, 1001, 0, false},
    {"layers_util", true, true, 1005, 0, false},
    {"rastercolumns_util", true, true, 1001, 0, false},
    {"metadata_util", true, true, 1003, 0, false},
    {"locator_util", true, true, 1005, 0, false},
    {"dbtune_util", true, true, 1000, 0, false},
};

// The packages other parts of the library call that are installed beside the product's ones
// from the same directory. They are checked apart, after the product's packages, whose
// reload marks them for recompilation, since they call them.
Package g_beside[] = {
    {"version_user_ddl", true, true, 1002, 0, false},
    {"sdo_util", true, true, 1000, 0, false},
};

// Releases that earlier builds of the package files carried above the expected one; an
// instance that holds one of them gets the current files, as for an outdated package.
struct Superseded {
  const char* name;
  uint16_t release;
};
constexpr Superseded kSuperseded[] = {{"version_util", 1027}};

uint16_t S_found_release(DB_SESSION* session, const char* name) {
  const uint16_t found = db_package_release(session, name);
  for (const Superseded& s : kSuperseded)
    if (found == s.release && std::strcmp(name, s.name) == 0) return 0;
  return found;
}

// Reads the releases of a table; the first outdated package marks every one after it. True
// when one is outdated.
bool S_check_table(DB_SESSION* session, std::span<Package> table) {
  for (Package& p : table) p.found = S_found_release(session, p.name);
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].found >= table[i].expected) continue;
    for (std::size_t j = i + 1; j < table.size(); ++j) table[j].recompile = true;
    return true;
  }
  return false;
}

int S_check(DB_SESSION* session) {
  const bool outdated = S_check_table(session, g_packages);
  if (outdated)
    for (Package& p : g_beside) p.recompile = true;
  const bool beside_outdated = S_check_table(session, g_beside);
  return outdated || beside_outdated ? TQ_FAILURE : TQ_SUCCESS;
}

int S_ddl(DB_SESSION* session, const std::string& sql) {
  return db_sda_execute_immediate(session, sql.c_str(), 1, DB_EXEC_DDL);
}

std::string S_path(const char* home, const char* package, const char* extension) {
  std::string path(std::strlen(home) + std::strlen(package) + 16, '\0');
  std::memcpy(path.data(), home, std::strlen(home));
  TQS_pathcat(path.data(), "lib");
  TQS_pathcat(path.data(), (std::string(package) + extension).c_str());
  path.resize(std::strlen(path.c_str()));
  return path;
}

void S_report_load_failure(const char* package, const std::string& path, int rc) {
  if (rc == TQ_FILE_WRITE_FAILED)
    std::fprintf(stderr,
                 "Unable to load package %s, file %s not found or badly formatted.\n", package,
                 path.c_str());
  else if (rc == TQ_SERVER_OUT_OF_MEMORY)
    std::fprintf(stderr, "Unable to load package %s, Unable to allocate sufficient memory.\n",
                 package);
  else
    std::fprintf(stderr, "Unable to load package %s, underlying DBMS error encountered.\n",
                 package);
}

int S_load_table(DB_SESSION* session, const char* home, std::span<Package> table);

int S_load(DB_SESSION* session) {
  if (int rc = require_admin(session, "DB_instance_stored_procedures_create"); rc != 0) return rc;
  const char* home = std::getenv("VEKHOME");
  if (home == nullptr || home[0] == '\0') {
    std::fprintf(stderr, "DB_instance_stored_procedures_create: VEKHOME is not set.\n");
    return TQ_DBTUNE_FILE_NOT_READABLE;
  }
  if (int rc = S_load_table(session, home, g_packages); rc != 0) return rc;
  return S_load_table(session, home, g_beside);
}

int S_load_table(DB_SESSION* session, const char* home, std::span<Package> table) {
  for (Package& p : table) {
    if (p.found < p.expected) {
      // The row-id blocks of version_user_ddl; MAXVALUE keeps every id below 2136997887.
      if (std::strcmp(p.name, "version_user_ddl") == 0) {
        const int ora = db_sda_execute_immediate(
            session, "CREATE SEQUENCE vek_rowid_blocks START WITH 1 MAXVALUE 2136996 NOCACHE", 0,
            DB_EXEC_DDL);
        if (ora != 0 && ora != 955) return TQ_DBMS_ERROR;
      }
      const std::string spec = S_path(home, p.name, ".sps");
      int rc = db_package_load_file(session, spec.c_str());
      std::string failed = spec;
      // Nothing reached the database when the .sps file could not be read: the package
      // installed before stays as it was.
      const bool keep_installed = rc == TQ_FILE_WRITE_FAILED || rc == TQ_SERVER_OUT_OF_MEMORY;
      if (rc == 0 && p.has_body) {
        failed = S_path(home, p.name, ".spb");
        rc = db_package_load_file(session, failed.c_str());
      }
      if (rc != 0) {
        S_report_load_failure(p.name, failed, rc);
        if (!keep_installed) S_ddl(session, format("DROP PACKAGE %s", p.name));
        return rc;
      }
      p.found = db_package_release(session, p.name);
      if (p.found != p.expected) {
        std::fprintf(stderr, "WARNING!! Release %u of package %s found, release %u expected.\n",
                     static_cast<unsigned>(p.found), p.name, static_cast<unsigned>(p.expected));
        return TQ_REFUSED;
      }
      if (p.granted &&
          S_ddl(session, format("GRANT EXECUTE ON %s TO PUBLIC WITH GRANT OPTION", p.name)) != 0) {
        std::fprintf(stderr,
                     "WARNING: unable to make package %s accessible to PUBLIC -- manual action "
                     "required!\n",
                     p.name);
        return TQ_DBMS_ERROR;
      }
    } else if (p.recompile) {
      if (S_ddl(session, format("ALTER PACKAGE %s COMPILE", p.name)) != 0) {
        std::fprintf(stderr, "WARNING: package %s did not compile!\n", p.name);
        return TQ_DBMS_ERROR;
      }
    }
  }
  return TQ_SUCCESS;
}

int S_load_file(DB_SESSION* session, const char* path) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return TQ_FILE_WRITE_FAILED;
  struct stat info {};
  if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
    std::fclose(file);
    return TQ_FILE_WRITE_FAILED;
  }
  const std::size_t size = static_cast<std::size_t>(info.st_size);
  const std::size_t capacity = size + 2;
  char* text = static_cast<char*>(TQS_buffer_alloc(capacity));
  if (text == nullptr) {
    std::fclose(file);
    return TQ_SERVER_OUT_OF_MEMORY;
  }
  const std::size_t got = std::fread(text, 1, size, file);
  std::fclose(file);
  if (got < size) {
    TQS_buffer_free(text, capacity);
    return TQ_FILE_WRITE_FAILED;
  }
  // The terminating "/" line of a script is not part of the statement.
  if (char* slash = std::strrchr(text, '/');
      slash != nullptr && slash > text && std::isspace(static_cast<unsigned char>(slash[-1])))
    *slash = '\0';
  const int rc = db_sda_execute_immediate(session, text, 1, DB_EXEC_DDL);
  TQS_buffer_free(text, capacity);
  return rc == 0 ? 0 : TQ_DBMS_ERROR;
}

}  // namespace
}  // namespace vek::db

uint16_t db_package_release(DB_SESSION* session, const char* package) {
  DB_SDA sda;
  db_sda_init(session, &sda);
  sda.bind_slots = 1;
  const std::string sql =
      vek::db::format("BEGIN :package_release := vek.%s.C_package_release; END;", package);
  uint16_t release = 0;
  int rc = db_sda_prepare_stmt(&sda, sql.c_str());
  if (rc == 0)
    rc = db_sda_bind_by_name(&sda, ":package_release", &release, sizeof release, SQLT_UIN,
                             nullptr, nullptr);
  if (rc == 0) {
    const TQ_ERROR kept = session->xerr;
    rc = db_sda_execute(&sda, 1);
    if (rc != 0) {
      const int ora = session->xerr.dbms_code;
      if (ora == DB_ORA_PLSQL_ERROR) {
        // The block does not compile: the package is not there.
        session->xerr = kept;
      } else {
        TQS_print_debug(stderr, "DB_instance_stored_procedures_exists OCI Execute error (%d).\n",
                        ora);
      }
      release = 0;
    }
  } else {
    release = 0;
  }
  db_sda_free(&sda);
  return release;
}

int db_package_load_file(DB_SESSION* session, const char* path) {
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return vek::db::S_load_file(session, path); });
}

extern "C" {

int DB_instance_stored_procedures_exists(DB_SESSION* session) {
  if (session == nullptr) return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return vek::db::S_check(session); });
}

int DB_instance_stored_procedures_create(DB_SESSION* session) {
  if (session == nullptr) return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return vek::db::S_load(session); });
}

}  // extern "C"
