// The rows of SPATIAL_REFERENCES as the host sees them: create (srid numbered under the
// package's table lock, or the srid of an equal row), alter, delete, read one and read all,
// and the count of layers using a srid. Writes go through vek.sref_util; reads are plain
// SELECTs. The exact-match finder the LAYERS writers use lives in layer_srid.cpp.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/system/api_entry.h"
#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/layer/layer_catalog.h"
#include "dblayer/oci8/layer/layer_rows.h"
#include "outside/vekgeom/vekgeom.h"
#include "vek/db_catalog.h"
#include "vek/tqs_debug.h"
#include "vek/tqs_validate.h"
#include "vek/vek_codes.h"

using vek::db::format;

namespace {

using vek::db::BindSet;
using vek::db::SdaGuard;

// Serves five exported calls that check their arguments, clear the session's error record and run
// an S_ worker through vek::api_entry. Create, alter and delete take the package's lock, run one
// PL/SQL block through run_package_block and then commit, since the lock lasts until the
// transaction ends. A refusal found before the lock is returned without a commit. Both reads go
// through S_read, which array-fetches rows into an S_FETCH and turns them into records that own
// their coordref and its text. Those records hold raw pointers, so failure paths hand them to
// S_release and success paths pass ownership to the caller.
constexpr int kFetchRows = 100;

// The name is looked up for the session on each call and spliced into the SQL text, because Oracle
// accepts no bind variable in place of a table name.
std::string S_table(DB_SESSION* session) {
  char table[DB_NAME_SIZE] = {};
  db_spatial_references_table_name(session, table, sizeof table);
  return table;
}

std::string S_layers_table(DB_SESSION* session) {
  char table[DB_NAME_SIZE] = {};
  db_layers_table_name(session, table, sizeof table);
  return table;
}

// A one-row count: 0 (no row or NULL read as 0), or -51 with the error stored.
int S_count(DB_SESSION* session, const std::string& sql, int32_t* count) {
  *count = 0;
  return vek::db::select_int(session, sql.c_str(), count) == 0 ? TQ_SUCCESS : TQ_DBMS_ERROR;
}

// S_count sets n to 0 before it queries, so a failed query leaves exists false; the return code
// has to be checked before exists means anything.
int S_srid_exists(DB_SESSION* session, int32_t srid, bool* exists) {
  int32_t n = 0;
  const int rc = S_count(
      session, format("SELECT count(*) from %s WHERE srid = %d", S_table(session).c_str(), srid),
      &n);
  *exists = n > 0;
  return rc;
}

// Takes positive Oracle numbers: 3114 is "not connected to ORACLE", 1092 "instance terminated,
// disconnection forced". Callers holding a negative SQLCODE must negate it first.
bool S_connection_lost(int ora) { return ora == 3114 || ora == 1092; }

// The lock block: 0 (also for a block that ends with no data), -49 while another session
// holds the lock, else -51 with the error record filled as for any package block.
int S_lock(DB_SESSION* session) {
  SdaGuard g(session);
  // One slot for each placeholder of the block, here :sql_code and :error_string, set before the
  // statement is prepared. A block that gains a bind needs this number raised too.
  g.sda.bind_slots = 2;
  if (int rc = db_sda_prepare_stmt(
          &g.sda,
          "BEGIN vek.sref_util.lock_spatial_references; :sql_code := vek.vek_util.TQ_SUCCESS; "
          "EXCEPTION WHEN OTHERS THEN :sql_code := SQLCODE; :error_string := SQLERRM; END;");
      rc != 0)
    return rc;
  bool not_run = false;
  const int rc = vek::db::run_package_block(session, &g.sda,
                                            "vek.sref_util.lock_spatial_references", &not_run);
  if (rc == 0) return rc;
  // The error sits in one of two places. When the execution itself failed it is in the statement's
  // own record; when the block ran and caught an exception, its SQLCODE was stored as the
  // session's DBMS code. SQLCODE is negative for Oracle errors, hence the tests for both signs
  // below.
  const int32_t code = not_run ? db_sda_get_error(&g.sda).ora_code : session->xerr.dbms_code;
  // ORA-00054 is Oracle's "resource busy" answer to a lock request that does not wait.
  if (code == -54 || code == 54) {
    session->xerr.error_code = TQ_LOCK_CONFLICT;
    return TQ_LOCK_CONFLICT;
  }
  // PL/SQL reports NO_DATA_FOUND as SQLCODE +100, while the same condition is ORA-01403 elsewhere.
  // Since this counts as success, the error that run_package_block stored has to be cleared.
  if (code == 100 || code == 1403 || code == -1403) {
    db_clear_xerr(session);
    return TQ_SUCCESS;
  }
  return TQ_DBMS_ERROR;
}

// The insert or alter block with the record's values.
int S_write(DB_SESSION* session, const TQ_SPATIALREFINFO& info, const char* call,
            const char* procedure) {
  SdaGuard g(session);
  // Eight binds from bind_reference (seven numbers and the text), four made here, and the
  // :sql_code and :error_string of the block make 14.
  g.sda.bind_slots = 14;
  // The %s is followed directly by :sql_code, so call must bring its own closing semicolon. Every
  // field of the record is assigned, so an alter sends the whole record and not just what changed.
  const std::string sql = format(
      "DECLARE spatial vek.sref_util.sref_record_t; BEGIN spatial.falsex := :falsex; "
      "spatial.falsey := :falsey; spatial.xyunits := :xyunits; spatial.falsez := :falsez; "
      "spatial.zunits := :zunits; spatial.falsem := :falsem; spatial.munits := :munits; "
      "spatial.srtext := :srtext; spatial.description := :description; spatial.auth_name := "
      ":auth_name; spatial.auth_srid := :auth_srid; spatial.srid := :srid; %s:sql_code := "
      "vek.vek_util.TQ_SUCCESS; EXCEPTION WHEN OTHERS THEN :sql_code := SQLCODE; "
      ":error_string := SQLERRM; END;",
      call);
  if (int rc = db_sda_prepare_stmt(&g.sda, sql.c_str()); rc != 0) return rc;
  // The BindSet owns the bound values, so it has to stay in scope until run_package_block has
  // returned.
  BindSet b(&g.sda);
  // The result can be dropped here because BindSet remembers the first failing bind; the single
  // status check below covers all the binds.
  vek::db::bind_reference(b, info.coordref);
  // One byte larger than the field, which leaves room for a terminator even when the field is
  // filled to its last byte.
  char description[sizeof info.description + 1] = {};
  char auth_name[sizeof info.auth_name + 1] = {};
  vek::db::store(description, sizeof description, info.description);
  vek::db::store(auth_name, sizeof auth_name, info.auth_name);
  // An empty description or authority name is sent as NULL.
  b.text(":description", description, true);
  b.text(":auth_name", auth_name, true);
  b.integer(":auth_srid", info.auth_srid);
  b.integer(":srid", info.srid);
  if (b.status() != 0) {
    db_set_dbms_error(session, db_sda_get_error(&g.sda));
    return TQ_DBMS_ERROR;
  }
  bool not_run = false;
  const int rc = vek::db::run_package_block(session, &g.sda, procedure, &not_run);
  if (rc == 0) return rc;
  // Brings both sources to a positive number: a block that caught -3114 gives 3114. A package code
  // in the -20998 to -20001 range leaves DBMS code 0 and so cannot be taken for a lost connection.
  const int32_t ora = not_run ? db_sda_get_error(&g.sda).ora_code : -session->xerr.dbms_code;
  if (S_connection_lost(ora)) {
    session->xerr.error_code = TQ_DBMS_CONNECTION_LOST;
    return TQ_DBMS_CONNECTION_LOST;
  }
  return rc;
}

// Commits and keeps the error record of the failure that came before.
void S_commit_keeping_error(DB_SESSION* session) {
  // The copy is put back after the commit, so the caller still reads the error that made the
  // operation fail and not whatever the commit left there.
  const TQ_ERROR kept = session->xerr;
  db_commit(session);
  session->xerr = kept;
}

// One fetched row of the read SELECT; the indicators and lengths are kept beside it.
struct S_ROW {
  int32_t srid;
  int32_t auth_srid;
  double values[7];
  char description[64];
  char auth_name[256];
  char srtext[2048];
};

// The buffers that the defines point into. They must outlive the last fetch, and rows must not be
// resized once its address has been given out. A row takes 2432 bytes, so the 100 rows, about 243
// KB, are kept in a vector on the heap.
struct S_FETCH {
  std::vector<S_ROW> rows = std::vector<S_ROW>(kFetchRows);
  int16_t ind_description[kFetchRows] = {};
  int16_t ind_auth_name[kFetchRows] = {};
  int16_t ind_auth_srid[kFetchRows] = {};
  int16_t ind_srtext[kFetchRows] = {};
  uint16_t len_description[kFetchRows] = {};
  uint16_t len_auth_name[kFetchRows] = {};
};

// Does nothing without a coordref, so it can be used on a half-filled record or twice on the same
// one. The text is freed and its pointer cleared first, so that SgCoordRefFree does not meet a
// dangling pointer.
void S_release(TQ_SPATIALREFINFO* info) {
  if (info->coordref == nullptr) return;
  std::free(info->coordref->srtext);
  info->coordref->srtext = nullptr;
  SgCoordRefFree(info->coordref);
  info->coordref = nullptr;
}

// Copies a fetched text into a fixed field, cutting it to fit: a length of 40 for a capacity of 32
// copies 31 bytes and the zeroed last byte ends the string. A NULL column gives an empty string.
// Capacity must be at least 1.
void S_text(char* target, std::size_t capacity, const char* source, int16_t indicator,
            uint16_t length) {
  std::memset(target, 0, capacity);
  if (indicator == -1) return;
  const std::size_t n = length < capacity ? length : capacity - 1;
  std::memcpy(target, source, n);
  target[std::strlen(target) < n ? std::strlen(target) : n] = '\0';
}

// Fills a zeroed record from fetched row i: 0, -12, or the geometry library's mapped code.
int S_fill(const S_FETCH& f, int i, TQ_SPATIALREFINFO* info) {
  const S_ROW& row = f.rows[static_cast<std::size_t>(i)];
  if (int rc = SgCoordRefCreate(&info->coordref); rc != 0) return TQS_map_shape_error_to_vek(rc);
  S_text(info->description, sizeof info->description, row.description,
         f.ind_description[i], f.len_description[i]);
  S_text(info->auth_name, sizeof info->auth_name, row.auth_name, f.ind_auth_name[i],
         f.len_auth_name[i]);
  info->srid = row.srid;
  // A NULL auth_srid is read as 0, so the caller cannot tell it from a stored 0.
  info->auth_srid = f.ind_auth_srid[i] == -1 ? 0 : row.auth_srid;
  COORDREF* c = info->coordref;
  c->srid = row.srid;
  c->falsex = row.values[0];
  c->falsey = row.values[1];
  c->xyunits = row.values[2];
  c->falsez = row.values[3];
  c->zunits = row.values[4];
  c->falsem = row.values[5];
  c->munits = row.values[6];
  // "UNKNOWN" is what bind_reference writes for a reference without text, so it is turned back
  // into no text here, as are NULL and an empty string.
  if (f.ind_srtext[i] != -1 && row.srtext[0] != '\0' && std::strcmp(row.srtext, "UNKNOWN") != 0) {
    // Allocated with calloc because S_release gives it back with free. On failure the coordref
    // made above stays in the record, and S_read's fail releases it.
    c->srtext = static_cast<char*>(std::calloc(SG_COORDREF_TEXT_SIZE, 1));
    if (c->srtext == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
    vek::db::store(c->srtext, SG_COORDREF_TEXT_SIZE, row.srtext);
    c->xycround = ZirCalcCRound(c->xyunits);
    c->xyhalfsu = ZirCalcHalfSU(c->xycround);
    c->zcround = ZirCalcCRound(c->zunits);
    c->zhalfsu = ZirCalcHalfSU(c->zcround);
    c->mcround = ZirCalcCRound(c->munits);
    c->mhalfsu = ZirCalcHalfSU(c->mcround);
  }
  return TQ_SUCCESS;
}

// Reads the rows of the condition (none: all) into records, 100 a fetch. 0 or a code; on a
// failure nothing is left in records.
int S_read(DB_SESSION* session, const char* condition, std::vector<TQ_SPATIALREFINFO>* records) {
  // There is no ORDER BY, so the order of the records is whatever the database returns. The column
  // order must match the define positions 1 to 12 below.
  std::string sql = format(
      "SELECT  srid, description, auth_name, auth_srid, falsex, falsey, xyunits, falsez, zunits, "
      "falsem, munits, srtext FROM %s",
      S_table(session).c_str());
  if (condition != nullptr) sql += format(" WHERE %s", condition);
  SdaGuard g(session);
  g.sda.define_slots = 12;
  if (int rc = db_sda_prepare_stmt(&g.sda, sql.c_str()); rc != 0) return rc;
  S_FETCH f;
  S_ROW* r = f.rows.data();
  // The byte distance from one row's value to the same column in the next row, since the values
  // lie inside an array of S_ROW.
  const uint32_t skip = sizeof(S_ROW);
  int rc = db_sda_define_array(&g.sda, 1, &r->srid, 4, SQLT_INT, nullptr, nullptr, skip, nullptr);
  if (rc == 0)
    rc = db_sda_define_array(&g.sda, 2, r->description, sizeof r->description, SQLT_STR,
                             f.ind_description, f.len_description, skip, nullptr);
  if (rc == 0)
    rc = db_sda_define_array(&g.sda, 3, r->auth_name, sizeof r->auth_name, SQLT_STR,
                             f.ind_auth_name, f.len_auth_name, skip, nullptr);
  if (rc == 0)
    rc = db_sda_define_array(&g.sda, 4, &r->auth_srid, 4, SQLT_INT, f.ind_auth_srid, nullptr,
                             skip, nullptr);
  // Positions 5 to 11 go to values[0] to values[6], from falsex to munits; S_fill unpacks them in
  // the same order.
  for (int k = 0; rc == 0 && k < 7; ++k)
    rc = db_sda_define_array(&g.sda, 5 + k, &r->values[k], 8, SQLT_FLT, nullptr, nullptr, skip,
                             nullptr);
  if (rc == 0)
    rc = db_sda_define_array(&g.sda, 12, r->srtext, sizeof r->srtext, SQLT_STR, f.ind_srtext,
                             nullptr, skip, nullptr);
  if (rc != 0) {
    db_set_dbms_error(session, db_sda_get_error(&g.sda));
    return TQ_DBMS_ERROR;
  }
  // The vector would drop its records without freeing their coordrefs, so each is released before
  // the clear.
  auto fail = [&](int code) {
    for (TQ_SPATIALREFINFO& info : *records) S_release(&info);
    records->clear();
    return code;
  };
  rc = db_sda_execute(&g.sda, kFetchRows);
  for (;;) {
    if (rc != 0 && rc != DB_ORA_NO_DATA) return fail(rc < 0 ? rc : TQ_DBMS_ERROR);
    const int32_t total = g.sda.row_count;
    // row_count runs on over all fetches, so the rows new in this batch are the total less the
    // records already made. With 250 rows the totals are 100, 200 and 250, giving 100, 100 and 50;
    // each batch starts again at index 0 of the buffers.
    const int got = total - static_cast<int32_t>(records->size());
    for (int i = 0; i < got; ++i) {
      // The zeroed record is put into the vector before it is filled, so that fail also finds and
      // releases one whose filling stopped halfway.
      records->push_back(TQ_SPATIALREFINFO{});
      if (int frc = S_fill(f, i, &records->back()); frc != 0) return fail(frc);
    }
    // Tested only after the batch has been converted, because the fetch that reports the end of
    // data can still bring rows, such as the last 50 of 250.
    if (rc == DB_ORA_NO_DATA) return TQ_SUCCESS;
    rc = db_sda_fetch_stmt(&g.sda, kFetchRows);
    if (rc != 0 && rc != DB_ORA_NO_DATA) {
      db_set_dbms_error(session, db_sda_get_error(&g.sda));
      return fail(TQ_DBMS_ERROR);
    }
  }
}

// Looks for an equal row without the lock first, so that a reference already stored costs no lock.
// Otherwise it locks, looks again, numbers the row, inserts it and commits. info->srid receives
// the found or the new srid.
int S_create(DB_SESSION* session, TQ_SPATIALREFINFO* info) {
  int32_t found = 0;
  int rc = db_select_srid(session, info->coordref, &found);
  if (rc == 0) {
    info->srid = found;
    return TQ_SPATIALREF_EXISTS;
  }
  // TQ_FAILURE is the finder's answer for no matching row, the one case that goes on to an insert;
  // any other code is a real error.
  if (rc != TQ_FAILURE) return rc;
  if ((rc = S_lock(session)) != 0) {
    S_commit_keeping_error(session);
    return rc;
  }
  // Another session may have made the same row between the first look and the lock.
  rc = db_select_srid(session, info->coordref, &found);
  if (rc == 0) {
    // Nothing has been written at this point; the commit is there to give up the lock.
    db_commit(session);
    info->srid = found;
    return TQ_SPATIALREF_EXISTS;
  }
  if (rc != TQ_FAILURE) {
    S_commit_keeping_error(session);
    return rc;
  }
  // The highest srid has to be read while the lock is held, or two sessions could pick the same
  // number. A highest srid of 41 gives 42; an empty table gives a NULL maximum, read as 0, and so
  // srid 1.
  int32_t max = 0;
  if (S_count(session, format("select max(srid) from %s", S_table(session).c_str()), &max) != 0) {
    S_commit_keeping_error(session);
    return TQ_DBMS_ERROR;
  }
  info->srid = max + 1;
  rc = S_write(session, *info, "vek.sref_util.insert_spatial_references (spatial);",
               "vek.sref_util.insert_spatial_references");
  if (rc != 0) {
    if (rc != TQ_NO_PERMISSIONS)
      TQS_print_debug(stderr, "DB_spatial_ref_create() error: %s\n", session->xerr.message2);
    // The new number was put into the caller's record before the insert, so it is taken back when
    // no row was made.
    info->srid = 0;
    S_commit_keeping_error(session);
    return rc;
  }
  return db_commit(session) == 0 ? TQ_SUCCESS : TQ_DBMS_ERROR;
}

// The alter and delete share the checks, the lock and the commit that ends it.
template <typename Step>
int S_locked_change(DB_SESSION* session, Step step) {
  // The step runs only once the lock is held. The commit follows in either case, and the step's
  // own code is what the caller gets.
  int rc = S_lock(session);
  if (rc == 0) rc = step();
  S_commit_keeping_error(session);
  return rc;
}

int S_alter(DB_SESSION* session, const TQ_SPATIALREFINFO* info) {
  bool exists = false;
  if (int rc = S_srid_exists(session, info->srid, &exists); rc != 0) return rc;
  if (!exists) return TQ_SPATIALREF_NOEXIST;
  return S_locked_change(session, [&] {
    return S_write(session, *info, "vek.sref_util.alter_spatial_references (spatial);",
                   "vek.sref_util.alter_spatial_references");
  });
}

// Refuses an unknown srid first, then one that rows of the layers table still use, and takes the
// lock only when both checks pass.
int S_delete(DB_SESSION* session, int32_t srid) {
  bool exists = false;
  if (int rc = S_srid_exists(session, srid, &exists); rc != 0) return rc;
  if (!exists) return TQ_SPATIALREF_NOEXIST;
  int32_t layers = 0;
  if (int rc = db_spatial_ref_count_layers(session, srid, &layers); rc != 0) return rc;
  if (layers > 0) return TQ_SPATIALREF_IN_USE;
  return S_locked_change(session, [&] {
    SdaGuard g(session);
    g.sda.bind_slots = 3;
    if (int rc = db_sda_prepare_stmt(
            &g.sda,
            "BEGIN vek.sref_util.delete_spatial_references (:sref_id); :sql_code := "
            "vek.vek_util.TQ_SUCCESS; EXCEPTION WHEN OTHERS THEN :sql_code := SQLCODE; "
            ":error_string := SQLERRM; END;");
        rc != 0)
      return rc;
    BindSet b(&g.sda);
    if (b.integer(":sref_id", srid) != 0) {
      db_set_dbms_error(session, db_sda_get_error(&g.sda));
      // The cast keeps this return an int like the others, as a lambda with a deduced return type
      // needs them all to agree.
      return static_cast<int>(TQ_DBMS_ERROR);
    }
    return vek::db::run_package_block(session, &g.sda,
                                      "vek.sref_util.delete_spatial_references");
  });
}

// The caller's old coordref is released only after a successful read, so on an error or a missing
// srid the record stays as it was.
int S_get_info(DB_SESSION* session, int32_t srid, TQ_SPATIALREFINFO* info) {
  std::vector<TQ_SPATIALREFINFO> records;
  const std::string condition = format("srid = %d", srid);
  if (int rc = S_read(session, condition.c_str(), &records); rc != 0) return rc;
  if (records.empty()) return TQ_SPATIALREF_NOEXIST;
  // Only the first record is handed over; the coordrefs of any others would leak if they were not
  // released here.
  for (std::size_t i = 1; i < records.size(); ++i) S_release(&records[i]);
  S_release(info);
  *info = records[0];
  return TQ_SUCCESS;
}

// An empty table is a success with a null list and a count of 0. Both outputs are reset first, so
// a failure leaves them the same way.
int S_get_info_list(DB_SESSION* session, TQ_SPATIALREFINFO** list, int32_t* count) {
  *list = nullptr;
  *count = 0;
  std::vector<TQ_SPATIALREFINFO> records;
  if (int rc = S_read(session, nullptr, &records); rc != 0) return rc;
  if (records.empty()) return TQ_SUCCESS;
  // The list is one malloc block, and each record in it owns its own coordref and text, so the
  // receiver has to release these before freeing the block.
  auto* out =
      static_cast<TQ_SPATIALREFINFO*>(std::malloc(records.size() * sizeof(TQ_SPATIALREFINFO)));
  if (out == nullptr) {
    for (TQ_SPATIALREFINFO& info : records) S_release(&info);
    return TQ_SERVER_OUT_OF_MEMORY;
  }
  // The byte copy carries the coordref pointers over to the list, so the records in the vector
  // must not be released after this.
  std::memcpy(out, records.data(), records.size() * sizeof(TQ_SPATIALREFINFO));
  *list = out;
  *count = static_cast<int32_t>(records.size());
  return TQ_SUCCESS;
}

}  // namespace

// Also the in-use check of S_delete. A failed query leaves count at 0, so the code has to be
// checked before a 0 is read as unused.
int db_spatial_ref_count_layers(DB_SESSION* session, int32_t srid, int32_t* count) {
  if (session == nullptr || count == nullptr) return TQ_NULL_ARGUMENT;
  return S_count(session,
                 format("SELECT count(*) from %s WHERE srid = %d",
                        S_layers_table(session).c_str(), srid),
                 count);
}

// The coordref is required, as both the search for an equal row and the insert read it. The error
// record is cleared first, so what it holds afterwards comes from this call.
extern "C" int DB_spatial_ref_create(DB_SESSION* session, TQ_SPATIALREFINFO* info) {
  if (session == nullptr || info == nullptr || info->coordref == nullptr) return TQ_NULL_ARGUMENT;
  db_clear_xerr(session);
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return S_create(session, info); });
}

extern "C" int DB_spatial_ref_alter(DB_SESSION* session, const TQ_SPATIALREFINFO* info) {
  if (session == nullptr || info == nullptr || info->coordref == nullptr) return TQ_NULL_ARGUMENT;
  db_clear_xerr(session);
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return S_alter(session, info); });
}

extern "C" int DB_spatial_ref_delete(DB_SESSION* session, int32_t srid) {
  if (session == nullptr) return TQ_NULL_ARGUMENT;
  db_clear_xerr(session);
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return S_delete(session, srid); });
}

// info->coordref must be null or a valid reference on entry, because a successful read frees it
// before storing the new one; an uninitialised record would pass a wild pointer to free.
extern "C" int DB_spatial_ref_get_info(DB_SESSION* session, int32_t srid,
                                       TQ_SPATIALREFINFO* info) {
  if (session == nullptr || info == nullptr) return TQ_NULL_ARGUMENT;
  db_clear_xerr(session);
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return S_get_info(session, srid, info); });
}

extern "C" int DB_spatial_ref_get_info_list(DB_SESSION* session, TQ_SPATIALREFINFO** list,
                                            int32_t* count) {
  if (session == nullptr || list == nullptr || count == nullptr) return TQ_NULL_ARGUMENT;
  db_clear_xerr(session);
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return S_get_info_list(session, list, count); });
}
