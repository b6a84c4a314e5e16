// The VERSION table: its creation with the release row, reading and rewriting that row, its
// drop, and the release step with which the system-table pass begins.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/system/api_entry.h"
#include "dblayer/oci8/core/db_instance.h"
#include "vek/db_dbms.h"
#include "vek/tqs_debug.h"
#include "vek/vek_codes.h"

namespace vek::db {
namespace {

// Default physical clause of the VERSION table. A configured B_STORAGE replaces it as a whole; the
// two are not merged.
constexpr const char* kVersionClause =
    " PCTFREE 5 PCTUSED 90 INITRANS 1 STORAGE (FREELISTS 4          INITIAL 40K NEXT 40K "
    "MINEXTENTS 1 MAXEXTENTS 200 PCTINCREASE 0)";

// Copies the statement's own error into the session and gives the general code, for the bind and
// define steps, whose failures are turned into a result here.
int S_store_error(DB_SESSION* session, const DB_SDA& sda) {
  db_set_dbms_error(session, db_sda_get_error(&sda));
  return TQ_DBMS_ERROR;
}

// Binds the five values of a release; 0 or -51 with the error stored.
int S_bind_release(DB_SESSION* session, DB_SDA& sda, RELEASE& values) {
  // OCI keeps the addresses and reads the values at execution, so the RELEASE passed in must live
  // until then. After a failure the remaining binds are skipped, which keeps the first error as
  // the one that is stored.
  int rc = db_sda_bind_by_name(&sda, ":major", &values.major, 4, SQLT_INT, nullptr, nullptr);
  if (rc == 0)
    rc = db_sda_bind_by_name(&sda, ":minor", &values.minor, 4, SQLT_INT, nullptr, nullptr);
  if (rc == 0)
    rc = db_sda_bind_by_name(&sda, ":bugfix", &values.bug_fix, 4, SQLT_INT, nullptr, nullptr);
  if (rc == 0)
    rc = db_sda_bind_by_name(&sda, ":description", values.description,
                             sizeof values.description, SQLT_STR, nullptr, nullptr);
  if (rc == 0)
    rc = db_sda_bind_by_name(&sda, ":release", &values.release_number, 4, SQLT_INT, nullptr,
                             nullptr);
  return rc == 0 ? 0 : S_store_error(session, sda);
}

// Creates the table, then inserts its one row and commits. The table name carries no owner, so it
// lands in the session's current schema, whereas S_get and S_update read it under kOwner.
int S_create(DB_SESSION* session, const RELEASE& release, const DBTUNE_SYSTAB_CONFIG* storage) {
  std::string body = kVersionClause;
  if (configured(storage) && storage->B_STORAGE[0] != '\0') body = storage->B_STORAGE;
  const std::string sql = format("CREATE TABLE version (%s,%s,%s,%s,%s) %s",
                                 "MAJOR integer not null", "MINOR integer not null",
                                 "BUGFIX integer not null", "DESCRIPTION varchar2(96) not null",
                                 "RELEASE integer not null", body.c_str());
  {
    // The inner block ends the CREATE statement's context before the INSERT gets its own.
    SdaGuard create(session);
    if (db_sda_prepare_stmt(&create.sda, sql.c_str()) != 0) {
      TQS_print_debug(stderr, "DB_instance_create_release_table() OCI Prepare Error(%d).\n",
                      create.sda.last_ora);
      return TQ_DBMS_ERROR;
    }
    if (int rc = db_sda_execute(&create.sda, 1); rc != 0) {
      // An existing table gets its own code and no debug message, so the caller can tell it from a
      // real failure; its row is left untouched.
      if (session->xerr.dbms_code == DB_ORA_NAME_IN_USE) return TQ_TABLE_EXISTS;
      TQS_print_debug(stderr, "DB_instance_create_release_table() OCI execute Error(%d).\n",
                      session->xerr.dbms_code);
      return TQ_DBMS_ERROR;
    }
  }
  SdaGuard insert(session);
  // Has to cover the five binds made by S_bind_release.
  insert.sda.bind_slots = 5;
  if (db_sda_prepare_stmt(&insert.sda,
                          "INSERT INTO version (major, minor, bugfix, description, release) "
                          "VALUES (:major, :minor, :bugfix, :description, :release)") != 0)
    return TQ_DBMS_ERROR;
  // A private copy is bound because the binds need writable addresses and the caller's release is
  // const. The last byte is forced to zero since SQLT_STR reads up to a terminator.
  RELEASE values = release;
  values.description[sizeof values.description - 1] = '\0';
  if (int rc = S_bind_release(session, insert.sda, values); rc != 0) return rc;
  if (db_sda_execute(&insert.sda, 1) != 0) return TQ_DBMS_ERROR;
  // Oracle commits the CREATE by itself, but the inserted row needs this commit.
  DB_trans_updt_commit(session);
  return TQ_SUCCESS;
}

// Reads the version row. A missing table gives TQ_REFUSED with no error left in the session, which
// db_release_step takes as the sign of a new instance; an empty table gives DB_ORA_NO_DATA
// instead.
int S_get(DB_SESSION* session, RELEASE* release) {
  db_clear_xerr(session);
  // Taken after the clearing, so restoring it below removes the missing-table error and leaves a
  // cleared record.
  const TQ_ERROR before = session->xerr;
  SdaGuard select(session);
  select.sda.define_slots = 5;
  const std::string sql =
      format("SELECT major, minor, bugfix, description, release FROM %s.version", kOwner);
  if (db_sda_prepare_stmt(&select.sda, sql.c_str()) != 0) {
    const int ora = db_sda_get_error(&select.sda).ora_code;
    if (ora == DB_ORA_TABLE_NOT_FOUND) {
      session->xerr = before;
      return TQ_REFUSED;
    }
    TQS_print_debug(stderr, "DB_instance_get_release() OCI Parse Error(%d).\n", ora);
    return TQ_DBMS_ERROR;
  }
  // The columns are fetched into a local row, and the caller's record is written only after full
  // success, so it keeps its former contents on any failure.
  RELEASE row{};
  int rc = db_sda_define_by_pos(&select.sda, 1, &row.major, 4, SQLT_INT, nullptr, nullptr,
                                nullptr);
  if (rc == 0)
    rc = db_sda_define_by_pos(&select.sda, 2, &row.minor, 4, SQLT_INT, nullptr, nullptr,
                              nullptr);
  if (rc == 0)
    rc = db_sda_define_by_pos(&select.sda, 3, &row.bug_fix, 4, SQLT_INT, nullptr, nullptr,
                              nullptr);
  if (rc == 0)
    rc = db_sda_define_by_pos(&select.sda, 4, row.description, sizeof row.description, SQLT_STR,
                              nullptr, nullptr, nullptr);
  if (rc == 0)
    rc = db_sda_define_by_pos(&select.sda, 5, &row.release_number, 4, SQLT_INT, nullptr,
                              nullptr, nullptr);
  if (rc != 0) return S_store_error(session, select.sda);
  // One iteration fetches the first row together with the execution, so there is no separate fetch
  // call.
  rc = db_sda_execute(&select.sda, 1);
  if (rc == DB_ORA_NO_DATA) {
    TQS_print_debug(stderr, "DB_instance_get_release() Error fetching Release record. (%d)\n",
                    DB_ORA_NO_DATA);
    return DB_ORA_NO_DATA;
  }
  // A missing table may come to light here as well as at the prepare, and both ways must end in
  // the same result.
  if (rc == TQ_TABLE_NOEXIST) {
    session->xerr = before;
    return TQ_REFUSED;
  }
  if (rc != 0) return TQ_DBMS_ERROR;
  *release = row;
  return TQ_SUCCESS;
}

// Rewrites the row whose release number is old_release. The function issues no commit itself,
// unlike S_create, so the change belongs to the caller's transaction.
int S_update(DB_SESSION* session, int32_t old_release, const RELEASE& release) {
  SdaGuard update(session);
  update.sda.bind_slots = 5;
  // The old number is written into the text because :release already carries the new one; as an
  // integer it needs no quoting.
  const std::string sql = format(
      "UPDATE %s.version SET major = :major, minor = :minor, bugfix = :bugfix, description = "
      ":description, release = :release WHERE release = %d",
      kOwner, old_release);
  if (db_sda_prepare_stmt(&update.sda, sql.c_str()) != 0) {
    const int ora = db_sda_get_error(&update.sda).ora_code;
    if (ora == DB_ORA_TABLE_NOT_FOUND) {
      TQS_print_debug(stderr,
                      "db_update_release() OCI Parse Error (%d)\nRELEASE table does not exist.\n",
                      ora);
      return TQ_REFUSED;
    }
    TQS_print_debug(stderr, "db_update_release() OCI Parse Error(%d).\n", ora);
    return TQ_DBMS_ERROR;
  }
  RELEASE values = release;
  values.description[sizeof values.description - 1] = '\0';
  if (int rc = S_bind_release(session, update.sda, values); rc != 0) return rc;
  return db_sda_execute_stmt(&update.sda, 1, DB_EXEC_DEFAULT) == 0 ? TQ_SUCCESS : TQ_DBMS_ERROR;
}

// The description written into a new VERSION row: release text, build number, build date.
std::string S_release_description() {
  char release_text[DB_DBMS_REV_TEXT_SIZE] = {};
  char build_date[DB_DBMS_REV_TEXT_SIZE] = {};
  char build_number[DB_DBMS_REV_TEXT_SIZE] = {};
  // The call fills the date before the build number, while the text below puts the number first,
  // so the argument order differs on purpose between the two lines.
  DB_dbms_get_rev(release_text, build_date, build_number);
  return format("%s %s %s", release_text, build_number, build_date);
}

}  // namespace
}  // namespace vek::db

// Makes sure a version row exists and that its release lies within the range this library can work
// with. A new table and an old one pass through the same range check at the end.
int db_release_step(DB_SESSION* session, const DBTUNE_SYSTAB_CONFIG* storage) {
  using vek::db::format;
  RELEASE release{};
  int rc = DB_instance_get_release(session, &release);
  if (rc == TQ_REFUSED) {
    // The record is still all zeros here, since a refused read does not write it. It is filled
    // with the current release and then used both for the new row and for the check below.
    std::sscanf(VEK_RELEASE_TEXT, "%d.%d.%d", &release.major, &release.minor, &release.bug_fix);
    release.release_number = VEK_RELEASE_NUMBER;
    vek::db::store(release.description, sizeof release.description,
                   vek::db::S_release_description().c_str());
    rc = DB_instance_release_table_create(session, &release, storage);
    if (rc != 0) {
      std::fprintf(stderr, "Error creating VERSION table. (%d)\n", rc);
      vek::db::print_dbms_error(session);
      return rc;
    }
    std::fprintf(stderr, "VERSION table created...\n");
  } else if (rc != 0) {
    // Reached for an empty VERSION table too, as DB_ORA_NO_DATA is neither zero nor TQ_REFUSED; no
    // row is added in that case.
    vek::db::print_dbms_error(session);
    std::fprintf(stderr, "ERROR getting VEK server Release. (%d).\n", rc);
    return rc;
  }
  // Both limits belong to the accepted range. The numbers parsed inside serve only the message,
  // while the decision rests on release_number alone.
  if (release.release_number < VEK_RELEASE_LOWEST || release.release_number > VEK_RELEASE_HIGHEST) {
    int major = 0, minor = 0, bug_fix = 0;
    std::sscanf(VEK_RELEASE_TEXT, "%d.%d.%d", &major, &minor, &bug_fix);
    std::fprintf(stderr,
                 "Previous VEK Server Release %d.%d.%d is not compatible with the current Release "
                 "%d.%d.%d.\n\n",
                 release.major, release.minor, release.bug_fix, major, minor, bug_fix);
    return TQ_REFUSED;
  }
  return TQ_SUCCESS;
}

extern "C" {

int DB_instance_release_table_create(DB_SESSION* session, const RELEASE* release,
                                     const DBTUNE_SYSTAB_CONFIG* storage) {
  // The pointers are tested before the call because the lambda dereferences release; storage may
  // go on unchecked, as S_create asks configured() about it before reading a field.
  if (session == nullptr || release == nullptr) return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return vek::db::S_create(session, *release, storage); });
}

int DB_instance_release_table_drop(DB_SESSION* session) {
  return DB_table_drop(session, "version");
}

int DB_instance_get_release(DB_SESSION* session, RELEASE* release) {
  if (session == nullptr || release == nullptr) return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return vek::db::S_get(session, release); });
}

// old_release is the number now stored in the row, and release holds the values that replace it,
// including the new number.
int DB_instance_update_release(DB_SESSION* session, int32_t old_release, const RELEASE* release) {
  if (session == nullptr || release == nullptr) return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return vek::db::S_update(session, old_release, *release); });
}

}  // extern "C"
