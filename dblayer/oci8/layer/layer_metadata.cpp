// The METADATA rows: the read by record id, the scan in record id order (its statement kept
// in the session), and the writers through vek.metadata_util (insert of a list, delete of a
// list of ids, delete of a registered table's rows, update of one record).
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "base/system/api_entry.h"
#include "dblayer/oci8/core/db_dbms.h"
#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/layer/layer_rows.h"
#include "vek/db_catalog.h"
#include "vek/tqs_debug.h"
#include "vek/vek_codes.h"

using vek::db::format;

namespace {

using vek::db::SdaGuard;

// The read by id and the scan both select these nine columns in this order, and S_define ties
// positions 1 to 9 to them. A column added or moved here has to change there too, together with
// the define_slots of both statements.
constexpr const char* kColumns =
    "SELECT record_id, object_name, object_owner, object_type, class_name, property, "
    "prop_value, description, creation_date";
// Closes each block that makes a single package call. An exception inside the block is caught and
// handed back as a code and a text, so the execute itself can succeed while the package call
// failed. The two names also take bind slots: S_insert binds eight names of its own and asks for
// 10 slots.
constexpr const char* kBlockEnd =
    " :sql_code := vek.vek_util.TQ_SUCCESS; EXCEPTION WHEN OTHERS THEN :sql_code := SQLCODE; "
    ":error_string := SQLERRM; END;";

// Returned as a string by value, so the c_str() taken from it in the format calls stays valid
// until the end of that whole expression.
std::string S_table() {
  char table[DB_NAME_SIZE] = {};
  db_metadata_table_name(table, sizeof table);
  return table;
}

// One row as the defines receive it (each text one byte longer than its record field, so
// that a full-width value arrives whole).
struct S_ROW {
  int32_t record_id;
  int32_t object_type;
  char object_name[161];
  char object_owner[33];
  char class_name[33];
  char property[33];
  char value[256];
  char description[65];
  // Oracle's seven-byte DATE form, from century down to second, turned into a time value in
  // S_copy_out.
  unsigned char date[7];
  // An entry of -1 means the column was NULL. The ids, names and object type have no entry,
  // because they are defined without an indicator and are taken as present in every row.
  int16_t ind[5];  // class, property, value, description, date
};

// Registers addresses, not values: each later execute or fetch writes into the same row. The row
// must therefore stay in place as long as the statement is used, which is why the scan keeps its
// row on the heap next to the statement. The chain stops at the first define that fails and
// returns that code.
int S_define(DB_SDA* sda, S_ROW* row) {
  int rc = db_sda_define_by_pos(sda, 1, &row->record_id, 4, SQLT_INT, nullptr, nullptr, nullptr);
  if (rc == 0)
    rc = db_sda_define_by_pos(sda, 2, row->object_name, sizeof row->object_name, SQLT_STR,
                              nullptr, nullptr, nullptr);
  if (rc == 0)
    rc = db_sda_define_by_pos(sda, 3, row->object_owner, sizeof row->object_owner, SQLT_STR,
                              nullptr, nullptr, nullptr);
  if (rc == 0)
    rc = db_sda_define_by_pos(sda, 4, &row->object_type, 4, SQLT_INT, nullptr, nullptr, nullptr);
  if (rc == 0)
    rc = db_sda_define_by_pos(sda, 5, row->class_name, sizeof row->class_name, SQLT_STR,
                              &row->ind[0], nullptr, nullptr);
  if (rc == 0)
    rc = db_sda_define_by_pos(sda, 6, row->property, sizeof row->property, SQLT_STR,
                              &row->ind[1], nullptr, nullptr);
  if (rc == 0)
    rc = db_sda_define_by_pos(sda, 7, row->value, sizeof row->value, SQLT_STR, &row->ind[2],
                              nullptr, nullptr);
  if (rc == 0)
    rc = db_sda_define_by_pos(sda, 8, row->description, sizeof row->description, SQLT_STR,
                              &row->ind[3], nullptr, nullptr);
  if (rc == 0)
    rc = db_sda_define_by_pos(sda, 9, row->date, sizeof row->date, SQLT_DAT, &row->ind[4],
                              nullptr, nullptr);
  return rc;
}

// The NULL rules and the date conversion into the caller's record.
void S_copy_out(const S_ROW& row, TQ_METADATAINFO* info) {
  // Built in a zeroed record, so a NULL text comes out empty and a NULL date as 0, whatever the
  // caller's record held from an earlier row.
  TQ_METADATAINFO out{};
  // The tag belongs to the caller and has no column, so it is carried over before the whole record
  // is replaced.
  std::memcpy(out.tag, info->tag, sizeof out.tag);
  out.record_id = row.record_id;
  out.object_type = row.object_type;
  vek::db::store(out.object_name, sizeof out.object_name, row.object_name);
  vek::db::store(out.object_owner, sizeof out.object_owner, row.object_owner);
  if (row.ind[0] != -1) vek::db::store(out.class_name, sizeof out.class_name, row.class_name);
  if (row.ind[1] != -1) vek::db::store(out.property, sizeof out.property, row.property);
  if (row.ind[2] != -1) vek::db::store(out.value, sizeof out.value, row.value);
  if (row.ind[3] != -1)
    vek::db::store(out.description, sizeof out.description, row.description);
  if (row.ind[4] != -1) {
    struct tm t{};
    db_date_to_tm(row.date, &t);
    // A negative value lets mktime work out whether daylight saving time applied on that date.
    // With the 0 left by the initializer, a summer date could come out an hour off.
    t.tm_isdst = -1;
    // mktime reads the fields as local time of this process, so the result depends on its time
    // zone setting.
    out.modification_date = static_cast<uint32_t>(std::mktime(&t));
  }
  *info = out;
}

// The id is a number formatted into the text, so no bind is needed. The caller's record is written
// only when a row was found; on each other return it keeps its old content.
int S_get_info(DB_SESSION* session, int32_t record_id, TQ_METADATAINFO* info) {
  SdaGuard g(session);
  g.sda.define_slots = 9;
  const std::string sql =
      format("%s FROM %s WHERE record_id = %d", kColumns, S_table().c_str(), record_id);
  if (int rc = db_sda_prepare_stmt(&g.sda, sql.c_str()); rc != 0) return rc;
  S_ROW row{};
  if (S_define(&g.sda, &row) != 0) {
    db_set_dbms_error(session, db_sda_get_error(&g.sda));
    return TQ_DBMS_ERROR;
  }
  const int rc = db_sda_execute(&g.sda, 1);
  // Tested before the general error branch, so that a missing record is an ordinary result and is
  // not logged as a failure.
  if (rc == DB_ORA_NO_DATA) return TQ_ROW_NOT_FOUND;
  if (rc != 0) {
    TQS_print_debug(stderr, "S_metadata_get_info OCI Execute/Fetch error (%d).\n",
                    session->xerr.dbms_code);
    return rc;
  }
  S_copy_out(row, info);
  return TQ_SUCCESS;
}

// The session's running scan: its statement and the row its defines fill.
struct S_SCAN {
  // Owns the statement, so deleting the scan is what gives it up. The statement holds addresses
  // inside this object, which must not be copied or moved once the defines are made.
  SdaGuard guard;
  S_ROW row{};
  // The upper-cased object name of a scan by name. The bind refers to this buffer, so it is stored
  // with the statement and not in a local of S_first.
  char name[226] = {};
  explicit S_SCAN(DB_SESSION* session) : guard(session) {}
};

// The session keeps the scan as an untyped pointer, null when none is running, so one session has
// at most one metadata scan.
S_SCAN* S_scan_of(DB_SESSION* session) { return static_cast<S_SCAN*>(session->metadata_scan); }

// Works with no scan running too, since deleting null does nothing. Clearing the pointer is what
// makes a later S_next report the end and not touch a deleted scan.
void S_scan_end(DB_SESSION* session) {
  delete S_scan_of(session);
  session->metadata_scan = nullptr;
}

// Fetch result of the scan: a row into info (0), -4 at the end, or the failure; the scan
// ends on anything but a row.
int S_scan_result(DB_SESSION* session, int rc, TQ_METADATAINFO* info) {
  // The session must hold a scan here: S_first stores it before calling, and S_next checks for it.
  S_SCAN* scan = S_scan_of(session);
  if (rc == 0) {
    S_copy_out(scan->row, info);
    return TQ_SUCCESS;
  }
  // A positive code comes straight from Oracle and still has to be put in the session's record. A
  // negative one is already a status of this library and passes through unchanged.
  if (rc > 0 && rc != DB_ORA_NO_DATA) {
    // Has to come before S_scan_end, because the error is read from the statement that the scan
    // owns.
    db_set_dbms_error(session, db_sda_get_error(&scan->guard.sda));
    rc = TQ_DBMS_ERROR;
  }
  S_scan_end(session);
  return rc == DB_ORA_NO_DATA ? TQ_FINISHED : rc;
}

// Chooses one of three queries: by condition, by name, or the whole table. A condition wins, and
// object_name is then ignored. Null and empty strings both count as not given.
int S_first(DB_SESSION* session, TQ_METADATAINFO* info, const char* where,
            const char* object_name) {
  // The previous scan ends even if the new one cannot be started, so after a failed first call
  // S_next reports the end and does not go on with old rows.
  S_scan_end(session);
  const bool by_where = where != nullptr && where[0] != '\0';
  const bool by_name = !by_where && object_name != nullptr && object_name[0] != '\0';
  // The condition is pasted into the statement as text, so an unbalanced one is refused before
  // anything is prepared.
  if (by_where && !vek::db::is_balanced_expression(where)) return TQ_INVALID_SQL;
  std::string sql;
  if (by_where)
    sql = format("%s FROM %s WHERE %s ORDER BY record_id", kColumns, S_table().c_str(), where);
  else if (by_name)
    sql = format("%s FROM %s WHERE object_name = :object_name ORDER BY record_id", kColumns,
                 S_table().c_str());
  else
    sql = format("%s FROM %s ORDER BY record_id", kColumns, S_table().c_str());
  // Held by the unique_ptr during setup, so that each early return below frees the statement and
  // its buffers.
  auto scan = std::make_unique<S_SCAN>(session);
  DB_SDA* sda = &scan->guard.sda;
  sda->define_slots = 9;
  // Reserved for :object_name, though only the query by name binds it.
  sda->bind_slots = 1;
  if (int rc = db_sda_prepare_stmt(sda, sql.c_str()); rc != 0) return rc;
  int rc = S_define(sda, &scan->row);
  if (rc == 0 && by_name) {
    // The caller's name is const and may go away after this call, so the scan upper-cases and
    // binds its own copy.
    vek::db::store(scan->name, sizeof scan->name, object_name);
    db_upper_identifier(session, scan->name, sizeof scan->name);
    rc = db_sda_bind_by_name(sda, ":object_name", scan->name, sizeof scan->name, SQLT_STR,
                             nullptr, nullptr);
  }
  if (rc != 0) {
    db_set_dbms_error(session, db_sda_get_error(sda));
    return TQ_DBMS_ERROR;
  }
  // The session must own the scan before the result is handled, because S_scan_result looks it up
  // there and deletes it there on failure or when there are no rows. The execute already brings
  // the first row, so S_next only fetches.
  session->metadata_scan = scan.release();
  return S_scan_result(session, db_sda_execute(sda, 1), info);
}

int S_next(DB_SESSION* session, TQ_METADATAINFO* info) {
  S_SCAN* scan = S_scan_of(session);
  // Covers both a scan never started and one already ended, so repeated calls after the last row
  // keep returning TQ_FINISHED.
  if (scan == nullptr) return TQ_FINISHED;
  return S_scan_result(session, db_sda_fetch_stmt(&scan->guard.sda, 1), info);
}

// The bound copy of a record for the insert and update blocks; empty optional texts are
// NULL.
struct S_BOUND {
  int32_t record_id = 0;
  int32_t object_type = 0;
  char object_name[161] = {};
  char object_owner[33] = {};
  char class_name[33] = {};
  char property[33] = {};
  char value[256] = {};
  char description[65] = {};
  // In the order class, property, value, description, which take and S_bind_optional both rely on.
  int16_t ind[4] = {};

  // Copies into buffers that may already be bound, so one prepared block can serve many records. A
  // text that fills its field in the record may have no terminator, hence the strnlen before each
  // copy.
  void take(const TQ_METADATAINFO& r) {
    record_id = r.record_id;
    object_type = r.object_type;
    vek::db::store(object_name, sizeof object_name,
                   std::string(r.object_name, strnlen(r.object_name, sizeof r.object_name)).c_str());
    vek::db::store(object_owner, sizeof object_owner,
                   std::string(r.object_owner, strnlen(r.object_owner, sizeof r.object_owner)).c_str());
    char* texts[4] = {class_name, property, value, description};
    const char* from[4] = {r.class_name, r.property, r.value, r.description};
    const std::size_t from_size[4] = {sizeof r.class_name, sizeof r.property, sizeof r.value,
                                      sizeof r.description};
    const std::size_t to_size[4] = {sizeof class_name, sizeof property, sizeof value,
                                    sizeof description};
    // Sets the indicator both ways, since the object is reused. If the first record has no
    // description, ind[3] becomes -1 and NULL is sent; if the next one has a description, it must
    // go back to 0 or that text would be lost.
    for (int i = 0; i < 4; ++i) {
      const std::string text(from[i], strnlen(from[i], from_size[i]));
      vek::db::store(texts[i], to_size[i], text.c_str());
      ind[i] = text.empty() ? -1 : 0;
    }
  }
};

// Binds the five values that insert and update share. The addresses of b are registered, so b must
// outlive each run of the block, but it may be filled after the binding.
int S_bind_optional(DB_SDA* sda, S_BOUND& b) {
  int rc = db_sda_bind_by_name(sda, ":record_id", &b.record_id, 4, SQLT_INT, nullptr, nullptr);
  if (rc == 0)
    rc = db_sda_bind_by_name(sda, ":class_name", b.class_name, sizeof b.class_name, SQLT_STR,
                             &b.ind[0], nullptr);
  if (rc == 0)
    rc = db_sda_bind_by_name(sda, ":property", b.property, sizeof b.property, SQLT_STR,
                             &b.ind[1], nullptr);
  if (rc == 0)
    rc = db_sda_bind_by_name(sda, ":prop_value", b.value, sizeof b.value, SQLT_STR, &b.ind[2],
                             nullptr);
  if (rc == 0)
    rc = db_sda_bind_by_name(sda, ":description", b.description, sizeof b.description,
                             SQLT_STR, &b.ind[3], nullptr);
  return rc;
}

// Prepares and binds once, then runs the block for each record with a one-element list. The
// creation date comes from the database server's clock, and the date in the caller's record is not
// sent. With a count of 0 the block is prepared but not run.
int S_insert(DB_SESSION* session, const TQ_METADATAINFO* records, int32_t count) {
  SdaGuard g(session);
  g.sda.bind_slots = 10;
  const std::string sql = std::string(
      "DECLARE metadata  vek.metadata_util.metadata_record_list_t; BEGIN metadata(1).record_id "
      ":= :record_id; metadata(1).object_name := :object_name; metadata(1).object_owner := "
      ":object_owner; metadata(1).object_type := :object_type; metadata(1).class_name := "
      ":class_name; metadata(1).description := :description; metadata(1).property := "
      ":property; metadata(1).prop_value := :prop_value; metadata(1).creation_date := SYSDATE; "
      "vek.metadata_util.insert_metadata (metadata);") + kBlockEnd;
  if (int rc = db_sda_prepare_stmt(&g.sda, sql.c_str()); rc != 0) return rc;
  // Still empty when it is bound; the loop below fills it before each run.
  S_BOUND b;
  int rc = S_bind_optional(&g.sda, b);
  if (rc == 0)
    rc = db_sda_bind_by_name(&g.sda, ":object_name", b.object_name, sizeof b.object_name,
                             SQLT_STR, nullptr, nullptr);
  if (rc == 0)
    rc = db_sda_bind_by_name(&g.sda, ":object_owner", b.object_owner, sizeof b.object_owner,
                             SQLT_STR, nullptr, nullptr);
  if (rc == 0)
    rc = db_sda_bind_by_name(&g.sda, ":object_type", &b.object_type, 4, SQLT_INT, nullptr,
                             nullptr);
  if (rc != 0) {
    db_set_dbms_error(session, db_sda_get_error(&g.sda));
    return TQ_DBMS_ERROR;
  }
  // Stops at the first record that fails. Those before it have already been inserted, and nothing
  // here rolls them back.
  for (int32_t i = 0; i < count; ++i) {
    b.take(records[i]);
    if ((rc = vek::db::run_package_block(session, &g.sda,
                                         "vek.metadata_util.insert_metadata")) != 0)
      return rc;
  }
  return TQ_SUCCESS;
}

// Sends the whole list to the package in one call, as an array bind.
int S_delete(DB_SESSION* session, int32_t count, const int32_t* ids) {
  // Returns before ids is touched, because the entry point lets a null list through when the count
  // is not positive.
  if (count <= 0) return TQ_SUCCESS;
  const auto n = static_cast<std::size_t>(count);
  // Copied because the bind takes writable memory and the caller's list is const. Three ids give
  // three elements, each with length 4 and indicator 0.
  std::vector<int32_t> list(ids, ids + n);
  std::vector<uint16_t> lengths(n, 4);
  std::vector<int16_t> indicators(n, 0);
  std::vector<uint16_t> codes(n, 0);
  // Passed to the bind by value and also by address, so it has to live until the block has run.
  uint32_t current = static_cast<uint32_t>(count);
  SdaGuard g(session);
  g.sda.bind_slots = 3;
  const std::string sql =
      std::string("BEGIN vek.metadata_util.delete_metadata(:record_list);") + kBlockEnd;
  if (int rc = db_sda_prepare_stmt(&g.sda, sql.c_str()); rc != 0) return rc;
  if (db_sda_bind_array(&g.sda, ":record_list", list.data(), 4, SQLT_INT, indicators.data(),
                        lengths.data(), current, &current, 0, codes.data()) != 0) {
    db_set_dbms_error(session, db_sda_get_error(&g.sda));
    return TQ_DBMS_ERROR;
  }
  return vek::db::run_package_block(session, &g.sda, "vek.metadata_util.delete_metadata");
}

// Opens a cursor on the ids of the table's matching records and lets the package delete from it.
// Owner and table name are bound; only the condition becomes part of the text.
int S_delete_by_where(DB_SESSION* session, const TQ_REGINFO& registration, const char* where) {
  const char* condition = db_sql_skip_where(where);
  // The text goes into a PL/SQL block, where a ";" would end the cursor's query.
  if (condition != nullptr && !vek::db::is_balanced_expression(condition)) return TQ_INVALID_SQL;
  std::string sql =
      "DECLARE delete_select_cursor vek.metadata_util.delete_info_cursor_t;BEGIN OPEN "
      "delete_select_cursor FOR SELECT m.record_id FROM vek.metadata m WHERE m.object_type = "
      "vek.metadata_util.C_metadata_object_type_table ";
  // The parentheses keep an OR inside the condition. Without them, "property = 'A' OR property =
  // 'B'" would split the WHERE, since AND binds tighter, and the first half would no longer be
  // limited to this owner and table.
  if (condition != nullptr) sql += format("AND (%s) ", condition);
  // Appended as plain text and not passed through format, which would take the % of %ISOPEN for a
  // conversion. The handler closes the cursor if the failure came while it was open.
  sql +=
      " AND m.object_owner = :object_owner AND m.object_name = :object_name; "
      "vek.metadata_util.delete_metadata(delete_select_cursor);CLOSE delete_select_cursor;"
      ":sql_code := vek.vek_util.TQ_SUCCESS;EXCEPTION WHEN OTHERS THEN IF "
      "delete_select_cursor%ISOPEN THEN CLOSE delete_select_cursor;END IF;:sql_code := SQLCODE; "
      ":error_string := SQLERRM; END;";
  SdaGuard g(session);
  // Owner and table name, plus the code and text the block hands back.
  g.sda.bind_slots = 4;
  if (int rc = db_sda_prepare_stmt(&g.sda, sql.c_str()); rc != 0) return rc;
  char owner[DB_OWNER_SIZE + 1] = {};
  char table[DB_TABLE_SIZE + 1] = {};
  vek::db::store(owner, sizeof owner, registration.owner);
  vek::db::store(table, sizeof table, registration.table_name);
  if (db_sda_bind_by_name(&g.sda, ":object_owner", owner, sizeof owner, SQLT_STR, nullptr,
                          nullptr) != 0 ||
      db_sda_bind_by_name(&g.sda, ":object_name", table, sizeof table, SQLT_STR, nullptr,
                          nullptr) != 0) {
    db_set_dbms_error(session, db_sda_get_error(&g.sda));
    return TQ_DBMS_ERROR;
  }
  bool not_run = false;
  const int rc = vek::db::run_package_block(session, &g.sda, "vek.metadata_util.delete_metadata",
                                            &not_run);
  // ORA-06550 means the PL/SQL block did not compile. The condition is the one part of the block
  // that varies, so the error is reported as invalid SQL, in the session's record as well as in
  // the return value.
  if (not_run && db_sda_get_error(&g.sda).ora_code == 6550) {
    session->xerr.error_code = TQ_INVALID_SQL;
    return TQ_INVALID_SQL;
  }
  return rc;
}

// The record id selects the record, and only class, property, value and description are sent with
// it; object name, owner and type are not. creation_date is set to the current time here too, so a
// later read returns the time of the update as the modification date.
int S_update(DB_SESSION* session, const TQ_METADATAINFO& info) {
  SdaGuard g(session);
  g.sda.bind_slots = 7;
  const std::string sql = std::string(
      "DECLARE metadata  vek.metadata_util.metadata_record_t; BEGIN metadata.record_id := "
      ":record_id; metadata.class_name := :class_name; metadata.property := :property; "
      "metadata.prop_value := :prop_value; metadata.description := :description; "
      "metadata.creation_date := SYSDATE; vek.metadata_util.update_metadata (metadata);") +
      kBlockEnd;
  if (int rc = db_sda_prepare_stmt(&g.sda, sql.c_str()); rc != 0) return rc;
  S_BOUND b;
  b.take(info);
  if (S_bind_optional(&g.sda, b) != 0) {
    db_set_dbms_error(session, db_sda_get_error(&g.sda));
    return TQ_DBMS_ERROR;
  }
  return vek::db::run_package_block(session, &g.sda, "vek.metadata_util.update_metadata");
}

}  // namespace

// Ends a scan that was not read to its end. The scan's guard was built on this session, so this
// belongs before the session itself is torn down.
void db_metadata_scan_free(DB_SESSION* session) {
  if (session != nullptr) S_scan_end(session);
}

// The arguments are checked before the session's error record is cleared, since that already needs
// a session. The work runs through api_entry because strings and vectors can throw, which must not
// reach a C caller.
extern "C" int DB_metadata_get_info_by_id(DB_SESSION* session, int32_t record_id,
                                          TQ_METADATAINFO* info) {
  if (session == nullptr || info == nullptr) return TQ_NULL_ARGUMENT;
  db_clear_xerr(session);
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return S_get_info(session, record_id, info); });
}

extern "C" int DB_metadata_first(DB_SESSION* session, TQ_METADATAINFO* info, const char* where,
                                 const char* object_name) {
  if (session == nullptr || info == nullptr) return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return S_first(session, info, where, object_name); });
}

// The condition and name were fixed when the scan began, so the ones passed here have no effect.
extern "C" int DB_metadata_next(DB_SESSION* session, TQ_METADATAINFO* info,
                                const char* /*where*/, const char* /*object_name*/) {
  if (session == nullptr || info == nullptr) return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return S_next(session, info); });
}

// A null list is accepted as long as the count is not positive.
extern "C" int DB_sp_metadata_def_insert(DB_SESSION* session, const TQ_METADATAINFO* records,
                                         int32_t count) {
  if (session == nullptr || (records == nullptr && count > 0)) return TQ_NULL_ARGUMENT;
  db_clear_xerr(session);
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return S_insert(session, records, count); });
}

extern "C" int DB_sp_metadata_def_delete(DB_SESSION* session, int32_t count,
                                         const int32_t* record_ids) {
  if (session == nullptr || (record_ids == nullptr && count > 0)) return TQ_NULL_ARGUMENT;
  db_clear_xerr(session);
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return S_delete(session, count, record_ids); });
}

// A null where is allowed and selects all records of the registered table.
extern "C" int DB_sp_metadata_def_delete_by_where(DB_SESSION* session,
                                                  const TQ_REGINFO* registration,
                                                  const char* where) {
  if (session == nullptr || registration == nullptr) return TQ_NULL_ARGUMENT;
  db_clear_xerr(session);
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return S_delete_by_where(session, *registration, where); });
}

extern "C" int DB_sp_metadata_def_update(DB_SESSION* session, const TQ_METADATAINFO* info) {
  if (session == nullptr || info == nullptr) return TQ_NULL_ARGUMENT;
  db_clear_xerr(session);
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return S_update(session, *info); });
}
