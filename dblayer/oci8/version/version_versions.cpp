// Versions: the session's version scan, reads by owner and name or by id, and the version
// writers of the version_util package. The direct insert that stores the default version
// belongs to the instance schema (db_states.cpp).
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "base/system/api_entry.h"
#include "dblayer/oci8/core/db_dbms.h"
#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/core/db_ora.h"
#include "dblayer/oci8/core/db_sda.h"
#include "dblayer/oci8/core/db_session.h"
#include "dblayer/oci8/layer/layer_rows.h"
#include "dblayer/oci8/registry/registry_table.h"
#include "vek/db_version.h"
#include "vek/tqs_names.h"
#include "vek/vek_codes.h"

namespace vek::db {
namespace {

// Reads versions and changes them through stored procedures. One templated row buffer serves both
// the session's scan, with 100 rows at a time, and the single read, with one, so both share the
// column order and the handling of nulls. The scan keeps its statement and buffer on the session
// between calls and hands out one row per call. The writers each build the front of a PL/SQL block
// and a function that makes its binds; a shared runner adds the common ending, executes the block
// and reports the result.
constexpr int kBatch = 100;
// Ends in a comma because each query appends creation_time as the tenth column. The order has to
// match the positions in VersionRows::define.
constexpr const char* kColumns =
    "SELECT name,owner,version_id,status,state_id,description,       "
    "parent_name,parent_owner,parent_version_id,";

int32_t S_time(const unsigned char* date) {
  std::tm t{};
  db_date_to_tm(date, &t);
  return static_cast<int32_t>(std::mktime(&t));
}

// The columns of one or a batch of VERSIONS rows.
template <std::size_t N>
struct VersionRows {
  char names[N][65] = {};
  char owners[N][33] = {};
  int32_t ids[N] = {};
  uint32_t statuses[N] = {};
  int32_t states[N] = {};
  char descriptions[N][66] = {};
  // Indicator per row: -1 marks a null column, whose buffer must then be ignored. The other _null
  // arrays work the same way.
  int16_t description_null[N] = {};
  char parent_names[N][65] = {};
  int16_t parent_name_null[N] = {};
  char parent_owners[N][33] = {};
  int16_t parent_owner_null[N] = {};
  int32_t parent_ids[N] = {};
  int16_t parent_id_null[N] = {};
  unsigned char created[N][7] = {};

  // Gives the statement the addresses of these arrays, so the object must stay in place until the
  // last fetch. Each width is also the step from one row to the next and must equal the array's
  // element size. After a failure the remaining defines are skipped and the first error code is
  // returned.
  int define(DB_SDA* sda) {
    int rc = db_sda_define_by_pos(sda, 1, names, 65, SQLT_STR, nullptr, nullptr, nullptr);
    if (rc == 0) rc = db_sda_define_by_pos(sda, 2, owners, 33, SQLT_STR, nullptr, nullptr, nullptr);
    if (rc == 0) rc = db_sda_define_by_pos(sda, 3, ids, 4, SQLT_INT, nullptr, nullptr, nullptr);
    if (rc == 0) rc = db_sda_define_by_pos(sda, 4, statuses, 4, SQLT_UIN, nullptr, nullptr, nullptr);
    if (rc == 0) rc = db_sda_define_by_pos(sda, 5, states, 4, SQLT_INT, nullptr, nullptr, nullptr);
    if (rc == 0)
      rc = db_sda_define_by_pos(sda, 6, descriptions, 66, SQLT_STR, description_null, nullptr,
                                nullptr);
    if (rc == 0)
      rc = db_sda_define_by_pos(sda, 7, parent_names, 65, SQLT_STR, parent_name_null, nullptr,
                                nullptr);
    if (rc == 0)
      rc = db_sda_define_by_pos(sda, 8, parent_owners, 33, SQLT_STR, parent_owner_null, nullptr,
                                nullptr);
    if (rc == 0)
      rc = db_sda_define_by_pos(sda, 9, parent_ids, 4, SQLT_INT, parent_id_null, nullptr, nullptr);
    if (rc == 0) rc = db_sda_define_by_pos(sda, 10, created, 7, SQLT_DAT, nullptr, nullptr, nullptr);
    return rc;
  }

  // Null columns keep the zeroed defaults, so a version without a parent gets empty parent names
  // and a parent_version_id of 0.
  void fill(std::size_t i, TQ_VERSIONINFO* v) const {
    *v = TQ_VERSIONINFO{};
    store(v->name, sizeof v->name, names[i]);
    store(v->owner, sizeof v->owner, owners[i]);
    v->version_id = ids[i];
    v->status = statuses[i];
    v->state_id = states[i];
    if (description_null[i] != -1) store(v->description, sizeof v->description, descriptions[i]);
    if (parent_name_null[i] != -1) store(v->parent_name, sizeof v->parent_name, parent_names[i]);
    if (parent_owner_null[i] != -1)
      store(v->parent_owner, sizeof v->parent_owner, parent_owners[i]);
    if (parent_id_null[i] != -1) v->parent_version_id = parent_ids[i];
    v->creation_time = S_time(created[i]);
    std::memcpy(v->tag, "VeR", 4);
  }
};

struct VersionScan {
  explicit VersionScan(DB_SESSION* session) { db_sda_init(session, &sda); }
  ~VersionScan() { db_sda_free(&sda); }
  VersionScan(const VersionScan&) = delete;
  VersionScan& operator=(const VersionScan&) = delete;
  bool open = false;
  bool end = false;
  int next = 0;
  int left = 0;
  // Rows received since the scan opened; next is the index within the current batch, and left
  // counts its rows not yet handed out.
  int32_t fetched = 0;
  DB_SDA sda;
  VersionRows<kBatch> rows;
};

// No data is a success that sets end, since the same batch may still hold rows. On a real failure
// the error is read before the statement holding it is freed.
int S_scan_status(DB_SESSION* session, VersionScan& scan, int status) {
  if (status == DB_ORA_NO_DATA) {
    scan.end = true;
    return TQ_SUCCESS;
  }
  if (status == 0 || status == DB_ORA_TRUNCATED) return TQ_SUCCESS;
  if (status > 0) db_set_dbms_error(session, db_sda_get_error(&scan.sda));
  db_sda_free(&scan.sda);
  scan.open = false;
  return TQ_DBMS_ERROR;
}

// Mode 3 closes the scan. Mode 1 opens a new one and then runs on into the code that returns a
// row, so it delivers the first row itself; any other mode starts at that code. The condition
// becomes part of the SQL and must have been checked by the caller.
int S_scan(DB_SESSION* session, int mode, const char* where, TQ_VERSIONINFO* version) {
  if (session->version_scan == nullptr) session->version_scan = new VersionScan(session);
  auto& scan = *static_cast<VersionScan*>(session->version_scan);
  if (mode == 3) {
    db_sda_free(&scan.sda);
    scan.open = false;
    return TQ_SUCCESS;
  }
  if (mode == 1) {
    db_sda_free(&scan.sda);
    scan.open = false;
    // Assigning clears the buffers in place. Their addresses do not change, which is why the same
    // reset before a later fetch leaves the defines valid.
    scan.rows = VersionRows<kBatch>{};
    db_sda_init(session, &scan.sda);
    scan.sda.define_slots = 10;
    std::string sql = std::string(kColumns) + "       creation_time FROM   VEK.versions";
    sql += where != nullptr ? std::string(" WHERE ") + where : std::string("   ");
    if (int rc = db_sda_prepare_stmt(&scan.sda, sql.c_str()); rc != 0) return rc;
    if (scan.rows.define(&scan.sda) != 0) {
      db_set_dbms_error(session, db_sda_get_error(&scan.sda));
      db_sda_free(&scan.sda);
      return TQ_DBMS_ERROR;
    }
    // Must come before the execute, which can already reach the end of the data and set end to
    // true.
    scan.end = false;
    scan.next = 0;
    if (int rc = S_scan_status(session, scan, db_sda_execute(&scan.sda, kBatch)); rc != 0)
      return rc;
    scan.fetched = db_sda_get_row_count(&scan.sda);
    scan.left = scan.fetched;
    // Set only after the first batch has arrived, so after a failed open a request for the next
    // row returns TQ_SCAN_NOT_OPEN.
    scan.open = true;
  }
  if (!scan.open) return TQ_SCAN_NOT_OPEN;
  if (scan.left == 0 && !scan.end) {
    scan.rows = VersionRows<kBatch>{};
    if (int rc = S_scan_status(session, scan, db_sda_fetch_stmt(&scan.sda, kBatch)); rc != 0)
      return rc;
    // The count covers the whole scan, not this fetch. With 230 versions the totals are 100, 200
    // and 230, so left becomes 100, 100 and 30.
    const int32_t total = db_sda_get_row_count(&scan.sda);
    scan.left = total - scan.fetched;
    scan.fetched = total;
    scan.next = 0;
  }
  // Checked again because a fetch can add no rows, for instance when the result ended exactly at a
  // full batch. The finished scan is closed, and a further call gets TQ_SCAN_NOT_OPEN.
  if (scan.left == 0) {
    db_sda_free(&scan.sda);
    scan.open = false;
    return TQ_FINISHED;
  }
  scan.rows.fill(static_cast<std::size_t>(scan.next++), version);
  --scan.left;
  return TQ_SUCCESS;
}

int S_get(DB_SESSION* session, const char* condition, const char* owner, const char* name,
          const int32_t* id, TQ_VERSIONINFO* version) {
  // A non-null id selects the bind for :version_id; otherwise owner and name are bound and must
  // not be null. The condition has to use the matching names. Two bind slots cover the larger
  // case.
  SdaGuard g(session);
  g.sda.define_slots = 10;
  g.sda.bind_slots = 2;
  const std::string sql =
      std::string(kColumns) + "creation_time FROM VEK.versions WHERE " + condition;
  if (int rc = db_sda_prepare_stmt(&g.sda, sql.c_str()); rc != 0) return rc;
  VersionRows<1> row;
  BindSet b(&g.sda);
  if (id != nullptr) {
    b.integer(":version_id", *id);
  } else {
    // The owner is put in upper case in a local copy, as the caller's text is const. The name is
    // bound unchanged, so "gis" finds versions owned by GIS, but the name must match in case.
    char upper[33] = {};
    store(upper, sizeof upper, owner);
    TQS_UpperCase(upper);
    b.text(":owner", upper);
    b.text(":name", name);
  }
  if (row.define(&g.sda) != 0 || b.status() != 0) {
    db_set_dbms_error(session, db_sda_get_error(&g.sda));
    return TQ_DBMS_ERROR;
  }
  const int status = db_sda_execute(&g.sda, 1);
  if (status == DB_ORA_NO_DATA) return TQ_VERSION_NOEXIST;
  if (status != 0 && status != DB_ORA_TRUNCATED) {
    if (db_sda_get_error(&g.sda).ora_code == DB_ORA_TABLE_NOT_FOUND) return TQ_TABLE_NOEXIST;
    return TQ_DBMS_ERROR;
  }
  row.fill(0, version);
  return TQ_SUCCESS;
}

// Starts without a semicolon, so each body must end its last statement with one and must have
// opened the block with BEGIN. The handler catches exceptions inside the block; a failing
// procedure therefore shows in :sql_code and not as a failed execute.
constexpr const char* kEnd =
    " :sql_code := vek.vek_util.TQ_SUCCESS; EXCEPTION WHEN OTHERS THEN :sql_code := SQLCODE; "
    ":error_string := SQLERRM; END;";

// Prepares the block, lets bind() make its binds, runs it and names the rollback segment
// again after success.
template <typename Binds>
int S_block(DB_SESSION* session, const std::string& body, const char* procedure, int slots,
            Binds&& bind) {
  SdaGuard g(session);
  // The two extra slots are for :sql_code and :error_string, so callers count only their own
  // binds.
  g.sda.bind_slots = slots + 2;
  const std::string sql = body + kEnd;
  if (int rc = db_sda_prepare_stmt(&g.sda, sql.c_str()); rc != 0) return rc;
  BindSet b(&g.sda);
  // bind() must run first, since status() reports on the binds it made. Its own result covers
  // binds made directly on the statement, and functions that use only the BindSet return 0.
  if (bind(b, g.sda) != 0 || b.status() != 0) {
    db_set_dbms_error(session, db_sda_get_error(&g.sda));
    return TQ_DBMS_ERROR;
  }
  const std::string qualified = std::string("vek.version_util.") + procedure;
  if (int rc = run_package_block(session, &g.sda, qualified.c_str()); rc != 0) return rc;
  return db_use_rollback_segment(session);
}

// Reads a fixed-size field that may be filled to its last byte without a terminator; the size
// bounds the search for one.
std::string S_text(const char* field, std::size_t size) {
  return std::string(field, strnlen(field, size));
}

int S_insert(DB_SESSION* session, const TQ_VERSIONINFO& v, int unique_name, char* new_name) {
  char out[65] = {};
  uint16_t out_length = 0;
  // The record carries no owner on insert. Eight record fields, the name rule and the returned
  // name make the 10 slots.
  const int rc = S_block(
      session,
      "DECLARE version  vek.version_util.version_record_t; BEGIN version.name := :name; "
      "version.version_id := :version_id; version.status := :status; version.state_id := "
      ":state_id; version.description := :description; version.parent_name := :parent_name; "
      "version.parent_owner := :parent_owner; version.parent_version_id := :parent_version_id; "
      "vek.version_util.insert_version (version,:name_rule,:new_version_name);",
      "insert_version", 10, [&](BindSet& b, DB_SDA& sda) {
        b.text(":name", S_text(v.name, sizeof v.name));
        b.integer(":status", static_cast<int32_t>(v.status));
        b.integer(":version_id", v.version_id);
        b.integer(":state_id", v.state_id);
        b.text(":description", S_text(v.description, sizeof v.description), true);
        b.text(":parent_name", S_text(v.parent_name, sizeof v.parent_name), true);
        b.text(":parent_owner", S_text(v.parent_owner, sizeof v.parent_owner), true);
        // An id of 0 is what fill leaves for a null parent, so it is singled out here instead of
        // being sent as an ordinary id.
        b.integer(":parent_version_id", v.parent_version_id, v.parent_version_id == 0);
        b.integer(":name_rule", unique_name != 0 ? 1 : 2);
        return db_sda_bind_by_name(&sda, ":new_version_name", out, 65, SQLT_STR, nullptr,
                                   &out_length);
      });
  // The final name is copied only after success. A caller that passes new_name must provide at
  // least 64 bytes; null means the name is not wanted.
  if (rc == 0 && new_name != nullptr) store(new_name, 64, out);
  return rc;
}

int S_named(DB_SESSION* session, const char* procedure, const std::string& qualified_name,
            const std::string& binds, std::initializer_list<std::pair<const char*, int32_t>> ints) {
  // The binds text must contain :name and every name listed in ints. The name takes the one slot
  // added to their number.
  return S_block(session, std::string("BEGIN vek.version_util.") + procedure + " (" + binds + ");",
                 procedure, static_cast<int>(ints.size()) + 1, [&](BindSet& b, DB_SDA&) {
                   b.text(":name", qualified_name);
                   for (const auto& [name, value] : ints) b.integer(name, value);
                   return 0;
                 });
}

}  // namespace
}  // namespace vek::db

// Also called by db_version_scans_free. The cast restores the type whose destructor frees the
// statement.
void db_version_scan_free(DB_SESSION* session) {
  delete static_cast<vek::db::VersionScan*>(session->version_scan);
  session->version_scan = nullptr;
}

extern "C" {

// The condition is checked only in mode 1, the one mode that uses it, and version may be null only
// when closing.
int DB_version_scan(DB_SESSION* session, int mode, const char* where, TQ_VERSIONINFO* version) {
  if (session == nullptr || (mode != 3 && version == nullptr)) return TQ_NULL_ARGUMENT;
  db_clear_xerr(session);
  // The client's condition goes inside the statement: one expression, nothing more.
  if (mode == 1 && where != nullptr && !vek::db::is_balanced_expression(where))
    return TQ_INVALID_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return vek::db::S_scan(session, mode, where, version); });
}

int DB_version_get_by_name(DB_SESSION* session, const char* owner, const char* name,
                           TQ_VERSIONINFO* version) {
  return vek::db::session_entry(
      session, owner != nullptr && name != nullptr && version != nullptr, [&] {
        return vek::db::S_get(session, "owner = :owner AND name = :name", owner, name, nullptr,
                              version);
      });
}

int DB_version_get_by_id(DB_SESSION* session, int32_t version_id, TQ_VERSIONINFO* version) {
  return vek::db::session_entry(session, version != nullptr, [&] {
    return vek::db::S_get(session, "version_id = :version_id", nullptr, nullptr, &version_id,
                          version);
  });
}

int DB_sp_versions_def_insert(DB_SESSION* session, const TQ_VERSIONINFO* version,
                              int unique_name, char* new_name) {
  return vek::db::session_entry(session, version != nullptr, [&] {
    return vek::db::S_insert(session, *version, unique_name, new_name);
  });
}

// The struct's state_id is sent as the old state. The struct is not updated, so after success it
// still holds that old id.
int DB_sp_versions_def_change_state(DB_SESSION* session, const TQ_VERSIONINFO* version,
                                    int32_t new_state_id) {
  return vek::db::session_entry(session, version != nullptr, [&] {
    // The procedure takes the version as one text, so owner GIS and name DEFAULT become
    // "GIS.DEFAULT".
    const std::string name = vek::db::S_text(version->owner, sizeof version->owner) + "." +
                             vek::db::S_text(version->name, sizeof version->name);
    return vek::db::S_named(session, "change_version_state", name,
                            ":name,:old_state_id,:new_state_id",
                            {{":old_state_id", version->state_id},
                             {":new_state_id", new_state_id}});
  });
}

// Sends the status and description, with name and owner to identify the version. Changes to the
// state or the parent fields have no effect here.
int DB_sp_versions_def_update(DB_SESSION* session, const TQ_VERSIONINFO* version) {
  return vek::db::session_entry(session, version != nullptr, [&] {
    const TQ_VERSIONINFO& v = *version;
    return vek::db::S_block(
        session,
        "DECLARE version  vek.version_util.version_record_t; BEGIN version.name := :name; "
        "version.owner := :owner; version.status := :status; version.description := "
        ":description; vek.version_util.update_version (version);",
        "update_version", 4, [&](vek::db::BindSet& b, DB_SDA&) {
          b.text(":name", vek::db::S_text(v.name, sizeof v.name));
          b.text(":owner", vek::db::S_text(v.owner, sizeof v.owner));
          b.integer(":status", static_cast<int32_t>(v.status));
          b.text(":description", vek::db::S_text(v.description, sizeof v.description), true);
          return 0;
        });
  });
}

int DB_sp_versions_def_rename(DB_SESSION* session, const char* owner, const char* old_name,
                              const char* new_name) {
  return vek::db::session_entry(
      session, owner != nullptr && old_name != nullptr && new_name != nullptr, [&] {
        // Owner and names go as separate binds, and the owner is passed as given, without the
        // upper-casing that the read by name does.
        return vek::db::S_block(
            session, "BEGIN vek.version_util.rename_version (:owner,:old_name,:new_name);",
            "rename_version", 3, [&](vek::db::BindSet& b, DB_SDA&) {
              b.text(":owner", owner);
              b.text(":old_name", old_name);
              b.text(":new_name", new_name);
              return 0;
            });
      });
}

int DB_sp_versions_def_delete(DB_SESSION* session, const char* owner, const char* name) {
  return vek::db::session_entry(session, owner != nullptr && name != nullptr, [&] {
    // The qualified name is the only argument, so the list of integers is empty and one slot is
    // enough besides the common two.
    return vek::db::S_named(session, "delete_version", std::string(owner) + "." + name,
                            ":name", {});
  });
}

// Like the three functions after it, this does no work and always fails; the DB_sp_ functions
// above make these changes.
int DB_versions_def_change_state(void) {
  std::fprintf(stderr, "Obsolete function DB_versions_def_change_state() called!");
  return TQ_FAILURE;
}

int DB_versions_def_delete(void) {
  std::fprintf(stderr, "Obsolete function DB_versions_def_delete() called!");
  return TQ_FAILURE;
}

int DB_versions_def_rename(void) {
  std::fprintf(stderr, "Obsolete function DB_versions_def_rename() called!");
  return TQ_FAILURE;
}

int DB_versions_def_update(void) {
  std::fprintf(stderr, "Obsolete function DB_versions_def_update() called!");
  return TQ_FAILURE;
}

}  // extern "C"
