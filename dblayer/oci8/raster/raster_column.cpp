// The raster-column catalogue: RASTER_COLUMNS rows read into TQ_RASCOLINFO (by id, by name,
// as a listing, and the view columns of a base column), written through the stored package
// vek.rastercolumns_util, the checks and the ALTER TABLE that define a raster column on a
// user's table, the product schema's grant on that table and the user's privileges on a
// column. The column's own tables are raster_tables.cpp's.
#include "dblayer/oci8/raster/raster_column.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "base/system/api_entry.h"
#include "dblayer/oci8/core/db_coldefs.h"
#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/core/db_ora.h"
#include "dblayer/oci8/core/db_stream.h"
#include "dblayer/oci8/layer/layer_rows.h"
#include "outside/vekgeom/vekgeom.h"
#include "vek/db_table.h"
#include "vek/tqs_debug.h"
#include "vek/vek_codes.h"

using vek::db::format;
using vek::db::store;

namespace {

using vek::db::BindSet;
using vek::db::SdaGuard;
using namespace vek::db::raster;

// Oracle's answer when the grantee is the user running the statement. S_grant_vek counts it as
// success, so the call also works in a session of the VEK user itself.
constexpr int kOraGrantToSelf = 1749;
// The size of the fetch buffer and also the capacity S_copy_row assumes for the caller's COORDREF
// srtext, so a caller's buffer must hold at least this many bytes.
constexpr int kSrtextSize = 1024;

// The order of these twenty columns is a contract with S_define_row, which defines them by
// position, and with the indicator numbers S_copy_row tests. A column added or moved here has to
// change in both. The aliases rc and sr come from the FROM clause each query appends.
constexpr const char* kSelectList =
    "SELECT rastercolumn_id, rc.description, database_name, owner, table_name, raster_column, "
    "cdate, config_keyword, minimum_id, base_rastercolumn_id, rastercolumn_mask, falsex, "
    "falsey, xyunits, falsez, zunits, falsem, munits, srtext, rc.srid";
// Ends each package block. On success sql_code is set explicitly; on an exception the handler puts
// Oracle's number and text into the two binds, so the block itself still executes without an error
// and the outcome has to be read from the binds. These two binds are part of every bind_slots
// count passed to S_prepare_block.
constexpr const char* kBlockEnd =
    " :sql_code := vek.vek_util.TQ_SUCCESS; EXCEPTION WHEN OTHERS THEN :sql_code := SQLCODE; "
    ":error_string := SQLERRM; END;";

std::string S_catalogue() {
  char name[DB_NAME_SIZE];
  db_raster_columns_table_name(name, sizeof name);
  return name;
}

std::string S_spatial_refs(const DB_SESSION* session) {
  char name[DB_NAME_SIZE];
  db_spatial_references_table_name(session, name, sizeof name);
  return name;
}

// The twenty columns of one catalogue row as they are fetched.
struct S_ROW {
  int32_t id = 0;
  char description[64] = {};
  char database_name[32] = {};
  char owner[32] = {};
  char table_name[160] = {};
  char raster_column[32] = {};
  int32_t cdate = 0;
  char config_keyword[32] = {};
  int32_t minimum_id = 0;
  int32_t base_id = 0;
  int32_t mask = 0;
  double numbers[7] = {};  // falsex, falsey, xyunits, falsez, zunits, falsem, munits
  char srtext[kSrtextSize] = {};
  int32_t srid = 0;
  // One NULL indicator per column, numbered from 0: the column at define position n has ind[n -
  // 1], and -1 means the fetched value was NULL.
  int16_t ind[20] = {};
};

// Ties the statement's output to the fields of r. The define calls keep the addresses of r and its
// indicators, and each later fetch writes there, so r must stay in place for as long as the
// statement is fetched from.
int S_define_row(DB_SDA* sda, S_ROW& r) {
  struct Column {
    void* value;
    int32_t size;
    uint16_t type;
  };
  const Column columns[20] = {
      {&r.id, 4, SQLT_INT},
      {r.description, sizeof r.description, SQLT_STR},
      {r.database_name, 31, SQLT_STR},
      {r.owner, sizeof r.owner, SQLT_STR},
      {r.table_name, sizeof r.table_name, SQLT_STR},
      {r.raster_column, sizeof r.raster_column, SQLT_STR},
      {&r.cdate, 4, SQLT_INT},
      {r.config_keyword, sizeof r.config_keyword, SQLT_STR},
      {&r.minimum_id, 4, SQLT_INT},
      {&r.base_id, 4, SQLT_INT},
      {&r.mask, 4, SQLT_INT},
      {&r.numbers[0], 8, SQLT_FLT},
      {&r.numbers[1], 8, SQLT_FLT},
      {&r.numbers[2], 8, SQLT_FLT},
      {&r.numbers[3], 8, SQLT_FLT},
      {&r.numbers[4], 8, SQLT_FLT},
      {&r.numbers[5], 8, SQLT_FLT},
      {&r.numbers[6], 8, SQLT_FLT},
      {r.srtext, sizeof r.srtext, SQLT_STR},
      {&r.srid, 4, SQLT_INT},
  };
  // Define positions count from 1 and the array from 0: srtext, the nineteenth column, is
  // columns[18] and reports NULL in ind[18]. The first failing define ends the loop with its code.
  for (int32_t i = 0; i < 20; ++i) {
    const Column& c = columns[i];
    if (int rc = db_sda_define_by_pos(sda, i + 1, c.value, c.size, c.type, &r.ind[i], nullptr,
                                      nullptr);
        rc != 0)
      return rc;
  }
  return 0;
}

// Copies a fetched row into info (all but the tag and the privileges).
void S_copy_row(S_ROW& r, TQ_RASCOLINFO* info) {
  // A NULL column gives no usable value in its buffer, so the nullable texts are emptied and a
  // NULL minimum_id becomes 1. This changes r itself, which is why the listing passes a copy of
  // its row.
  if (r.ind[1] == -1) r.description[0] = '\0';
  if (r.ind[2] == -1) r.database_name[0] = '\0';
  if (r.ind[7] == -1) r.config_keyword[0] = '\0';
  if (r.ind[8] == -1) r.minimum_id = 1;
  info->raster_column_id = r.id;
  store(info->description, sizeof info->description, r.description);
  store(info->database_name, sizeof info->database_name, r.database_name);
  store(info->owner, sizeof info->owner, r.owner);
  store(info->table_name, sizeof info->table_name, r.table_name);
  store(info->raster_column, sizeof info->raster_column, r.raster_column);
  info->creation_date = r.cdate;
  store(info->config_keyword, sizeof info->config_keyword, r.config_keyword);
  info->minimum_id = r.minimum_id;
  info->base_raster_column_id = r.base_id;
  info->raster_column_mask = r.mask;
  // No spatial reference row (the outer join's columns are NULL), or nowhere to put it.
  const bool has_reference = r.ind[11] != -1 && r.ind[19] != -1;
  // The caller sets info->coordref before the call, either to null or to a COORDREF with its own
  // srtext buffer. When there is nothing to fill, the pointer in info is set to null, so a caller
  // that allocated the COORDREF must keep another pointer to it and set the field again before the
  // next read.
  COORDREF* c = info->coordref;
  if (!has_reference || c == nullptr || c->srtext == nullptr) {
    info->coordref = nullptr;
    return;
  }
  c->falsex = r.numbers[0];
  c->falsey = r.numbers[1];
  c->xyunits = r.numbers[2];
  c->falsez = r.numbers[3];
  c->zunits = r.numbers[4];
  c->falsem = r.numbers[5];
  c->munits = r.numbers[6];
  c->srid = r.srid;
  // The srtext can be NULL although the reference row exists; the caller's buffer then gets an
  // empty string and the numbers above remain valid.
  store(c->srtext, kSrtextSize, r.ind[18] == -1 ? "" : r.srtext);
}

// Stores the session's DBMS error into the stream's record as well.
void S_to_stream(DB_SESSION* session, DB_STREAM* stream) {
  if (stream != nullptr) db_stream_copy_xerr(session, stream);
}

// What S_get_info searches by: the id, or owner and table with an optional column. Without a
// column the table is expected to have a single raster column. Names must already be in the case
// the catalogue stores, since they are compared as they are.
struct S_KEY {
  bool by_id = true;
  int32_t id = 0;
  char owner[DB_OWNER_SIZE] = {};
  char table[DB_TABLE_SIZE] = {};
  char column[DB_COLUMN_SIZE] = {};
  bool has_column = false;
};

// Reads one catalogue row and then the session user's privileges on it. The WHERE text and the
// binds below branch on the same key fields and must stay in step, because each placeholder in the
// text needs its bind.
int S_get_info(DB_SESSION* session, DB_STREAM* stream, S_KEY& key, TQ_RASCOLINFO* info) {
  std::string sql = std::string(kSelectList) + " FROM " + S_catalogue() + " rc, " +
                    S_spatial_refs(session) + " sr WHERE";
  if (key.by_id)
    sql += " rastercolumn_id = :rastercolumn_id";
  else if (key.has_column)
    sql += " owner = :owner AND table_name = :table_name AND raster_column = :raster_column";
  else
    sql += " owner = :owner AND table_name = :table_name";
  // The outer join keeps a raster column whose srid matches no spatial reference row; the
  // reference columns then come back NULL and S_copy_row handles them.
  sql += " AND rc.srid = sr.srid (+)";

  SdaGuard g(session);
  // Room for the largest case, a search by owner, table and column; the other two searches use one
  // or two of the slots.
  g.sda.bind_slots = 3;
  g.sda.define_slots = 20;
  // With a stream the statement is prepared through the stream, otherwise directly on the
  // session's descriptor.
  int rc = stream != nullptr ? db_stream_prepare_stmt(stream, &g.sda, sql.c_str())
                             : db_sda_prepare_stmt(&g.sda, sql.c_str());
  if (rc != 0) return rc;
  auto row = std::make_unique<S_ROW>();
  BindSet b(&g.sda);
  if (key.by_id) {
    b.integer(":rastercolumn_id", key.id);
  } else {
    b.text(":owner", key.owner);
    b.text(":table_name", key.table);
    if (key.has_column) b.text(":raster_column", key.column);
  }
  if (b.status() != 0 || S_define_row(&g.sda, *row) != 0) {
    db_set_dbms_error(session, db_sda_get_error(&g.sda));
    return TQ_DBMS_ERROR;
  }
  // Executing with a count of 1 also fetches the first row, so no data here means that no
  // catalogue row matched.
  rc = db_sda_execute(&g.sda, 1);
  if (rc == DB_ORA_NO_DATA) return TQ_RASTER_COLUMN_NOEXIST;
  if (rc != 0) {
    TQS_print_debug(stderr, "db_rastercolumn_get_info OCI Execute/Fetch error (%d).\n",
                    last_ora(session));
    S_to_stream(session, stream);
    return TQ_DBMS_ERROR;
  }
  // The row has to be copied out before the second fetch below, which writes into the same
  // buffers.
  S_copy_row(*row, info);
  // A search without a column must be unambiguous, so one more fetch is tried. A table with two
  // raster columns gives TQ_MULTIPLE_RASTER_COLUMNS, and info then holds the first row without its
  // privileges being set.
  if (!key.by_id && !key.has_column) {
    const int more = db_sda_fetch_stmt(&g.sda, 1);
    if (more == 0) return TQ_MULTIPLE_RASTER_COLUMNS;
    if (more != DB_ORA_NO_DATA) {
      db_set_dbms_error(session, db_sda_get_error(&g.sda));
      return TQ_DBMS_ERROR;
    }
  }
  // Without SELECT the result is TQ_NO_PERMISSIONS, but info has been filled by then.
  return db_rastercolumn_set_privileges(session, session->user_name, info);
}

// ---- The session's listing ----

struct S_LISTING {
  // An open listing: the statement and the row its defines point to. It lives on the heap because
  // both must survive between the first call and the following ones.
  SdaGuard guard;
  S_ROW row;
  explicit S_LISTING(DB_SESSION* session) : guard(session) {}
};

// The listing lives in the session record's raster slot, which only this file reads.
S_LISTING*& S_listing(DB_SESSION* session) {
  // The slot in the session has another pointer type, so it is viewed as a reference to
  // S_LISTING*; assigning through the result changes the session itself.
  return reinterpret_cast<S_LISTING*&>(session->raster_column_listing);
}

// Deleting a null pointer does nothing, so this may be called with no listing open. Resetting the
// slot prevents a second delete and lets S_next see that the listing is over.
void S_end_listing(DB_SESSION* session) {
  delete S_listing(session);
  S_listing(session) = nullptr;
}

// Turns the result of an execute or a fetch into the answer for one listing step. The end of the
// rows and any fetch error close the listing; a row the user may not read gives TQ_NO_PERMISSIONS
// but leaves it open, so the caller can go on to the next row.
int S_listing_row(DB_SESSION* session, int fetched, TQ_RASCOLINFO* info) {
  S_LISTING* l = S_listing(session);
  if (fetched == DB_ORA_NO_DATA) {
    S_end_listing(session);
    return TQ_FINISHED;
  }
  if (fetched != 0) {
    // The error must be taken before the listing ends, because it is read from the statement the
    // listing owns. A negative result is not an Oracle number and leaves the session's record as
    // it is.
    if (fetched > 0) db_set_dbms_error(session, db_sda_get_error(&l->guard.sda));
    S_end_listing(session);
    return TQ_DBMS_ERROR;
  }
  // S_copy_row empties NULL fields in place, so it works on a copy and the buffers the statement
  // fetches into stay untouched.
  S_ROW copy = l->row;
  S_copy_row(copy, info);
  return db_rastercolumn_set_privileges(session, session->user_name, info);
}

int S_first(DB_SESSION* session, TQ_RASCOLINFO* info) {
  // A session has one listing at a time: starting a new one drops whatever was left open.
  S_end_listing(session);
  S_listing(session) = new S_LISTING(session);
  S_LISTING* l = S_listing(session);
  const std::string sql = std::string(kSelectList) + " FROM " + S_catalogue() + " rc, " +
                          S_spatial_refs(session) +
                          " sr WHERE rc.srid = sr.srid (+) ORDER BY rastercolumn_id";
  l->guard.sda.define_slots = 20;
  if (int rc = db_sda_prepare_stmt(&l->guard.sda, sql.c_str()); rc != 0) {
    S_end_listing(session);
    return rc;
  }
  // The defines point into l->row, inside the heap object, so they stay valid for the fetches made
  // by later S_next calls.
  if (S_define_row(&l->guard.sda, l->row) != 0) {
    db_set_dbms_error(session, db_sda_get_error(&l->guard.sda));
    S_end_listing(session);
    return TQ_DBMS_ERROR;
  }
  return S_listing_row(session, db_sda_execute(&l->guard.sda, 1), info);
}

int S_next(DB_SESSION* session, TQ_RASCOLINFO* info) {
  S_LISTING* l = S_listing(session);
  // No listing was started, or it already ended or failed: the caller gets TQ_FINISHED each time
  // and not an error.
  if (l == nullptr) return TQ_FINISHED;
  return S_listing_row(session, db_sda_fetch_stmt(&l->guard.sda, 1), info);
}

// ---- Package writes ----

int S_prepare_block(SdaGuard& g, int32_t binds, const std::string& sql) {
  // binds counts the block's own placeholders plus the two of kBlockEnd: 12 + 2 = 14 for the
  // insert, 5 + 2 = 7 for the update, 1 + 2 = 3 for the delete and 2 + 2 = 4 for the rename.
  g.sda.bind_slots = binds;
  return db_sda_prepare_stmt(&g.sda, sql.c_str());
}

// The callers bind without looking at single results; a failed bind is noticed here through
// b.status(), before anything is executed.
int S_run_block(DB_SESSION* session, SdaGuard& g, BindSet& b, const char* procedure) {
  if (b.status() != 0) {
    db_set_dbms_error(session, db_sda_get_error(&g.sda));
    return TQ_DBMS_ERROR;
  }
  return vek::db::run_package_block(session, &g.sda, procedure);
}

int S_def_insert(DB_SESSION* session, const TQ_RASCOLINFO& c) {
  int32_t srid = 0;
  if (c.coordref != nullptr) {
    // The catalogue row refers to its spatial reference by srid, so the id is looked up first and
    // a failure ends the insert before any statement is prepared.
    if (int rc = db_sp_find_srid(session, c.coordref, &srid); rc != 0) return rc;
  }
  const std::string sql =
      std::string(
          "DECLARE rastercolumn  vek.rastercolumns_util.rastercolumn_record_t; BEGIN "
          "rastercolumn.rastercolumn_id := :rastercolumn_id; rastercolumn.description := "
          ":description; rastercolumn.database_name := :database_name; rastercolumn.owner := "
          ":owner; rastercolumn.table_name := :table_name; rastercolumn.raster_column := "
          ":raster_column; rastercolumn.cdate := :cdate; rastercolumn.config_keyword := "
          ":config_keyword; rastercolumn.minimum_id := :minimum_id; "
          "rastercolumn.base_rastercolumn_id := :base_rastercolumn_id; "
          "rastercolumn.rastercolumn_mask := :rastercolumn_mask; rastercolumn.srid := :srid; "
          "vek.rastercolumns_util.insert_rastercolumn (rastercolumn);") +
      kBlockEnd;
  SdaGuard g(session);
  if (int rc = S_prepare_block(g, 14, sql); rc != 0) {
    TQS_print_debug(stderr, "DB_rastercolumn_def_insert OCI oparse error.\n");
    return rc;
  }
  BindSet b(&g.sda);
  b.integer(":rastercolumn_id", c.raster_column_id);
  b.text(":description", c.description, true);
  b.text(":database_name", "", true);
  b.text(":owner", c.owner);
  b.text(":table_name", c.table_name);
  b.text(":raster_column", c.raster_column);
  // The creation date is the current time in seconds; c.creation_date is not used.
  b.integer(":cdate", static_cast<int32_t>(std::time(nullptr)));
  b.text(":config_keyword", c.config_keyword, true);
  b.integer(":minimum_id", c.minimum_id);
  b.integer(":base_rastercolumn_id", c.base_raster_column_id);
  b.integer(":rastercolumn_mask", c.raster_column_mask);
  // Without a coordref the local srid is still 0, and the last argument tells the bind that there
  // is no reference.
  b.integer(":srid", srid, c.coordref == nullptr);
  return S_run_block(session, g, b, "vek.rastercolumns_util.insert_rastercolumn");
}

// Sends the id and the four fields listed in the block. The owner, table, column name and spatial
// reference in c are not passed, so changing them in c has no effect here.
int S_def_update(DB_SESSION* session, const TQ_RASCOLINFO& c) {
  const std::string sql =
      std::string(
          "DECLARE rastercolumn  vek.rastercolumns_util.rastercolumn_record_t; BEGIN "
          "rastercolumn.rastercolumn_id := :rastercolumn_id; rastercolumn.description := "
          ":description; rastercolumn.config_keyword := :config_keyword; "
          "rastercolumn.minimum_id := :minimum_id; rastercolumn.rastercolumn_mask := "
          ":rastercolumn_mask; vek.rastercolumns_util.update_rastercolumn (rastercolumn);") +
      kBlockEnd;
  SdaGuard g(session);
  if (int rc = S_prepare_block(g, 7, sql); rc != 0) return rc;
  BindSet b(&g.sda);
  b.integer(":rastercolumn_id", c.raster_column_id);
  b.text(":description", c.description, true);
  b.text(":config_keyword", c.config_keyword, true);
  b.integer(":minimum_id", c.minimum_id);
  b.integer(":rastercolumn_mask", c.raster_column_mask);
  return S_run_block(session, g, b, "vek.rastercolumns_util.update_rastercolumn");
}

int S_def_delete(DB_SESSION* session, int32_t id) {
  const std::string sql =
      std::string("BEGIN vek.rastercolumns_util.delete_rastercolumn (:rastercolumn_id);") +
      kBlockEnd;
  SdaGuard g(session);
  if (int rc = S_prepare_block(g, 3, sql); rc != 0) return rc;
  BindSet b(&g.sda);
  b.integer(":rastercolumn_id", id);
  return S_run_block(session, g, b, "vek.rastercolumns_util.delete_rastercolumn");
}

int S_def_rename(DB_SESSION* session, int32_t id, const char* table) {
  const std::string sql =
      std::string("BEGIN vek.rastercolumns_util.rename_rastercolumn (:table_name, :id);") +
      kBlockEnd;
  SdaGuard g(session);
  if (int rc = S_prepare_block(g, 4, sql); rc != 0) return rc;
  BindSet b(&g.sda);
  b.text(":table_name", table);
  b.integer(":id", id);
  const int rc = S_run_block(session, g, b, "vek.rastercolumns_util.rename_rastercolumn");
  // A non-empty error message without any newline gets one at its end; a message that already has
  // one somewhere is left alone.
  if (rc != 0 && session->xerr.message[0] != '\0' &&
      std::strchr(session->xerr.message, '\n') == nullptr) {
    const std::string text = std::string(session->xerr.message) + "\n";
    store(session->xerr.message, sizeof session->xerr.message, text.c_str());
  }
  return rc;
}

// ---- Defining the column on the user table ----

bool S_names_valid(const TQ_RASCOLINFO& c) {
  // These names are pasted into SQL text, since Oracle takes no binds for identifiers, so each
  // must be a plain identifier. An empty owner passes here; entry points that need one check for
  // it themselves.
  return (c.owner[0] == '\0' || db_is_sql_identifier(c.owner) != 0) &&
         db_is_sql_identifier(c.table_name) != 0 && db_is_sql_identifier(c.raster_column) != 0;
}

// Works on a copy of the given capacity, because db_upper_identifier changes its buffer in place
// and the caller's text must keep its case.
std::string S_upper(const DB_SESSION* session, const char* text, std::size_t capacity) {
  std::vector<char> copy(capacity, '\0');
  store(copy.data(), capacity, text);
  db_upper_identifier(session, copy.data(), static_cast<int32_t>(capacity));
  return copy.data();
}

// Decides whether the raster column can be defined on the table. Success covers two cases: the
// column does not exist yet, or it exists as a nullable integer. An empty owner is filled in with
// the session's user.
int S_verify_table(DB_SESSION* session, TQ_RASCOLINFO* c) {
  if (c->owner[0] == '\0') {
    // Written back into the caller's structure, so it can then be passed to the alter and grant
    // calls, which refuse an empty owner.
    store(c->owner, sizeof c->owner, session->user_name);
  } else if (S_upper(session, c->owner, sizeof c->owner) != session->user_name) {
    return TQ_NOT_TABLE_OWNER;
  }
  // Compared in upper case, so roads and ROADS count as the same name and a column named like its
  // table is refused.
  if (S_upper(session, c->table_name, sizeof c->table_name) ==
      S_upper(session, c->raster_column, sizeof c->raster_column))
    return TQ_INVALID_RASTER_COLUMN;
  // The table name stands without its owner, which is enough because the owner was just found to
  // be the session's user.
  const std::string sql = format("SELECT %s FROM %s", c->raster_column, c->table_name);
  SdaGuard g(session);
  g.sda.define_slots = 1;
  if (int rc = db_sda_prepare_stmt(&g.sda, sql.c_str()); rc != 0) {
    // The statement is described when it is prepared: a missing column is a column to add.
    const int32_t ora = db_sda_get_error(&g.sda).ora_code;
    if (ora == DB_ORA_COLUMN_NOT_FOUND) {
      db_clear_xerr(session);
      return TQ_SUCCESS;
    }
    return ora == DB_ORA_TABLE_NOT_FOUND ? TQ_TABLE_NOEXIST : rc;
  }
  int16_t count = 0;
  TQ_COLUMN_DEF* defs = nullptr;
  int32_t* sizes = nullptr;
  int32_t* types = nullptr;
  // The describe hands over three malloc'd arrays. They are released before rc is examined, or by
  // owned_defs on return, so failure paths free them as well; free accepts null.
  const int rc = db_describe_select(session, nullptr, &g.sda, &count, &defs, &sizes, &types);
  std::unique_ptr<TQ_COLUMN_DEF, decltype(&std::free)> owned_defs(defs, &std::free);
  std::free(sizes);
  std::free(types);
  // A missing column can also show up at the describe, and has the same meaning as at the prepare:
  // nothing stands in the way of adding it.
  if (rc == TQ_COLUMN_NOEXIST) {
    db_clear_xerr(session);
    return TQ_SUCCESS;
  }
  if (rc != 0) return rc;
  if (count < 1 || defs[0].column_type != TQ_INTEGER) return TQ_INVALID_COLUMN_TYPE;
  // New columns are added with DEFAULT NULL, and an existing one is held to the same rule: it must
  // accept NULL.
  if (defs[0].nulls_allowed == 0) return TQ_COLUMN_NOT_NULLABLE;
  return TQ_SUCCESS;
}

int S_dbms_failure(DB_SESSION* session, int ora) {
  // Only a positive number is an Oracle code; otherwise the number already in the record is kept.
  if (ora > 0) session->xerr.dbms_code = ora;
  session->xerr.error_code = TQ_DBMS_ERROR;
  return TQ_DBMS_ERROR;
}

int S_add_column(DB_SESSION* session, const std::string& table, const char* column,
                 const char* message) {
  const std::string sql = "ALTER TABLE " + table + " ADD (" + column + " INTEGER DEFAULT NULL)";
  const int ora = db_sda_execute_immediate(session, sql.c_str(), 0, DB_EXEC_DDL);
  // An existing column is as good as an added one, so running the step again after a partial
  // failure passes over the work already done.
  if (ora == 0 || ora == DB_ORA_COLUMN_EXISTS) {
    db_clear_xerr(session);
    return TQ_SUCCESS;
  }
  // Oracle also reports a table as not found to a user without rights on it, so this becomes a
  // permission error.
  if (ora == DB_ORA_TABLE_NOT_FOUND) return TQ_NO_PERMISSIONS;
  TQS_print_debug(stderr, "%s Error executing SQL (%d).\n", message, ora);
  return S_dbms_failure(session, ora);
}

// Adds the raster column to the user's table after checking that it holds no values yet. A
// multiversioned table gets the column on its A table too and no user trigger; any other table
// gets the trigger.
int S_alter_user_table(DB_SESSION* session, const TQ_RASCOLINFO& c,
                       const TQ_REGINFO* registration) {
  const std::string table = format("%s.%s", c.owner, c.table_name);
  const char* column = c.raster_column;
  const bool versioned =
      registration != nullptr && (registration->object_flags & kMultiversioned) != 0;
  std::string adds;
  // For registration 12 of owner GIS this is GIS.A12.
  if (versioned) adds = format("%s.A%d", c.owner, registration->registration_id);
  // For a multiversioned table, values may sit in the base table or in the A table, so both are
  // searched. UNION merges equal values, which does no harm because the result is only compared
  // with 0.
  const std::string count_sql =
      versioned ? format("SELECT COUNT(*) FROM   (SELECT %s FROM %s WHERE %s IS NOT NULL   "
                         "UNION   SELECT %s FROM %s WHERE %s IS NOT NULL)",
                         column, adds.c_str(), column, column, table.c_str(), column)
                : format("SELECT COUNT(*) FROM %s WHERE %s IS NOT NULL", table.c_str(), column);
  int32_t count = 0;
  const int rc = vek::db::select_int(session, count_sql.c_str(), &count);
  // A failed count leaves the caller's pending work alone: this call never commits.
  if (rc == TQ_COLUMN_NOEXIST) {
    db_clear_xerr(session);
    count = 0;
  } else if (rc != 0) {
    return TQ_DBMS_ERROR;
  }
  if (count > 0) {
    TQS_print_debug(stderr,
                    "DB_rastercolumn_alter_user_table() Invalid Spatial column (%s.%s).\n"
                    "Column must be NULL before spatially enabling it.\n",
                    table.c_str(), column);
    return TQ_INVALID_RASTER_COLUMN;
  }
  // Oracle commits around DDL, so a column added here stays even if the A table or the trigger
  // fails afterwards.
  if (int r = S_add_column(session, table, column, "DB_rastercolumn_alter_spatial_table()");
      r != 0)
    return r;
  if (versioned) return S_add_column(session, adds, column, "DB_alter_spatial_table()");
  const int trigger = DB_rastercolumn_create_user_trigger(session, &c);
  if (trigger != 0)
    TQS_print_debug(stderr, "DB_rastercolumn_alter_user_table() Error creating trigger (%d).\n",
                    trigger);
  return trigger;
}

// A grant value of 1 grants; every other value revokes.
int S_grant_vek(DB_SESSION* session, const TQ_RASCOLINFO& c, int grant) {
  const std::string sql = grant == 1
                              ? format("GRANT SELECT ON %s.%s TO VEK", c.owner, c.table_name)
                              : format("REVOKE SELECT ON %s.%s FROM VEK", c.owner, c.table_name);
  const int ora = db_sda_execute_immediate(session, sql.c_str(), 0, DB_EXEC_COMMIT);
  if (ora == 0 || ora == kOraGrantToSelf) {
    db_clear_xerr(session);
    return TQ_SUCCESS;
  }
  if (ora == DB_ORA_TABLE_NOT_FOUND) return TQ_TABLE_NOEXIST;
  TQS_print_debug(stderr,
                  "DB_rstercolumn_grant_vek_privileges Execute Immedediate error (%d).\n", ora);
  return S_dbms_failure(session, ora);
}

// Collects the ids of the columns whose base is base_id, in no particular order. The caller owns
// the array and releases it with free. With no match the outputs stay as the entry point set them,
// a count of 0 and a null pointer.
int S_view_ids(DB_SESSION* session, int32_t base_id, int32_t* count, int32_t** ids) {
  const std::string sql = format("SELECT rastercolumn_id from %s WHERE base_rastercolumn_id = %d",
                                 S_catalogue().c_str(), base_id);
  SdaGuard g(session);
  g.sda.define_slots = 1;
  if (int rc = db_sda_prepare_stmt(&g.sda, sql.c_str()); rc != 0) return rc;
  int32_t id = 0;
  if (db_sda_define_by_pos(&g.sda, 1, &id, 4, SQLT_INT, nullptr, nullptr, nullptr) != 0) {
    db_set_dbms_error(session, db_sda_get_error(&g.sda));
    return TQ_DBMS_ERROR;
  }
  std::vector<int32_t> found;
  int rc = db_sda_execute(&g.sda, 1);
  // Every execute or fetch overwrites id, so it is stored before the next fetch; the loop stops at
  // the end of the rows or at an error, told apart below.
  while (rc == 0) {
    found.push_back(id);
    rc = db_sda_fetch_stmt(&g.sda, 1);
  }
  if (rc != DB_ORA_NO_DATA) {
    TQS_print_debug(stderr, "DB_get_view_rastercolumn_ids OCI Execute/Fetch error (%d).\n",
                    rc > 0 ? rc : last_ora(session));
    if (rc > 0) db_set_dbms_error(session, db_sda_get_error(&g.sda));
    return TQ_DBMS_ERROR;
  }
  if (found.empty()) return TQ_SUCCESS;
  // Room in steps of ten, as the caller may expect.
  const std::size_t room = (found.size() + 9) / 10 * 10;
  // The room is rounded up: 10 ids take 10 places and 11 take 20, since (11 + 9) / 10 * 10 = 20.
  // Just the first *count entries are set.
  auto* out = static_cast<int32_t*>(std::malloc(room * sizeof(int32_t)));
  if (out == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  std::memcpy(out, found.data(), found.size() * sizeof(int32_t));
  *ids = out;
  *count = static_cast<int32_t>(found.size());
  return TQ_SUCCESS;
}


}  // namespace

namespace vek::db::raster {

int statement_failure(DB_SESSION* session, const char* text) {
  const int32_t ora = last_ora(session);
  // These two Oracle numbers are reported as a lost connection, without the debug line, so callers
  // can tell them from an ordinary statement error.
  if (ora == 3114 || ora == 1092) {
    session->xerr.error_code = TQ_DBMS_CONNECTION_LOST;
    return TQ_DBMS_CONNECTION_LOST;
  }
  TQS_print_debug(stderr, "%s (%d).\n", text, ora);
  session->xerr.error_code = TQ_DBMS_ERROR;
  return TQ_DBMS_ERROR;
}

int32_t last_ora(const DB_SESSION* session) { return session->xerr.dbms_code; }

namespace {
// Turns a function that writes a table name into a buffer into one returning a string. The
// function is a template argument, so each name function below is a single line.
template <int (*Builder)(DB_SESSION*, const DB_STREAM*, int32_t, char*, std::size_t)>
std::string S_name(DB_SESSION* session, int32_t id) {
  // Zeroed first, so the string is empty if Builder writes nothing.
  char name[DB_NAME_SIZE] = {};
  Builder(session, nullptr, id, name, sizeof name);
  return name;
}
}  // namespace

std::string ras_table(DB_SESSION* session, int32_t id) {
  return S_name<db_ras_table_name>(session, id);
}
std::string bnd_table(DB_SESSION* session, int32_t id) {
  return S_name<db_bnd_table_name>(session, id);
}
std::string aux_table(DB_SESSION* session, int32_t id) {
  return S_name<db_aux_table_name>(session, id);
}
std::string blk_table(DB_SESSION* session, int32_t id) {
  return S_name<db_blk_table_name>(session, id);
}
std::string blk_index(int32_t id) {
  char name[DB_NAME_SIZE] = {};
  db_blk_index_name(id, name, sizeof name);
  return name;
}

}  // namespace vek::db::raster

namespace {

// The user's privilege bits on the raster column into *bits: 0 or a code of
// DB_table_get_permissions.
int S_privileges(DB_SESSION* session, const char* user, const TQ_RASCOLINFO& info,
                 int32_t* bits) {
  // The owner needs no query: 30 is kSelect + kUpdate + kInsert + kDelete, 2 + 4 + 8 + 16. The
  // names are compared with their case.
  if (std::strcmp(user, info.owner) == 0) {
    *bits = 30;
    return TQ_SUCCESS;
  }
  const std::string table = format("%s.%s", info.owner, info.table_name);
  char block[DB_NAME_SIZE] = {};
  db_rascol_blk_table_name(info.owner, info.raster_column_id, block, sizeof block);
  int32_t on_table = 0;
  int32_t on_block = 0;
  if (int rc = DB_table_get_permissions(session, user, table.c_str(), &on_table); rc != 0)
    return rc;
  // A right counts if the user has it on both tables: 30 on the user's table and 2 on the block
  // table give 30 & 2 = 2, SELECT alone.
  if (int rc = DB_table_get_permissions(session, user, block, &on_block); rc != 0) return rc;
  *bits = on_table & on_block;
  return TQ_SUCCESS;
}

}  // namespace

int db_rastercolumn_set_privileges(DB_SESSION* session, const char* user, TQ_RASCOLINFO* info) {
  int32_t bits = 0;
  if (int rc = S_privileges(session, user, *info, &bits); rc != 0) return rc;
  // Stored before SELECT is tested, so the caller sees the bits with TQ_NO_PERMISSIONS too; if the
  // lookup itself fails, the old value stays.
  info->privileges = bits;
  return (bits & kSelect) != 0 ? TQ_SUCCESS : TQ_NO_PERMISSIONS;
}

int db_rastercolumn_get_permissions(DB_SESSION* session, const char* user,
                                    const TQ_RASCOLINFO* info) {
  if (session == nullptr || user == nullptr || info == nullptr) return TQ_NULL_ARGUMENT;
  int32_t bits = 0;
  if (int rc = S_privileges(session, user, *info, &bits); rc != 0) return rc;
  // The bits are the return value here, so a result above 0 is a set of rights and not an error
  // code.
  return (bits & kSelect) != 0 ? bits : TQ_NO_PERMISSIONS;
}

void db_raster_listings_free(DB_SESSION* session) {
  if (session == nullptr) return;
  S_end_listing(session);
  db_rasterband_listing_free(session);
}

extern "C" {

int DB_rastercolumn_verify_table(DB_SESSION* session, TQ_RASCOLINFO* column) {
  return entry(session, column != nullptr, true, [&]() -> int {
    if (!S_names_valid(*column)) return TQ_INVALID_ARGUMENT;
    return S_verify_table(session, column);
  });
}

int DB_rastercolumn_alter_user_table(DB_SESSION* session, const TQ_RASCOLINFO* column,
                                     const TQ_REGINFO* registration) {
  return entry(session, column != nullptr, true, [&]() -> int {
    // The statements name the table as owner.table, so unlike the verify call this one needs the
    // owner filled in.
    if (!S_names_valid(*column) || column->owner[0] == '\0') return TQ_INVALID_ARGUMENT;
    return S_alter_user_table(session, *column, registration);
  });
}

int DB_rastercolumn_grant_vek_privileges(DB_SESSION* session, const TQ_RASCOLINFO* column,
                                         int grant) {
  return entry(session, column != nullptr, true, [&]() -> int {
    if (!S_names_valid(*column) || column->owner[0] == '\0') return TQ_INVALID_ARGUMENT;
    return S_grant_vek(session, *column, grant);
  });
}

int DB_sp_rastercolumn_def_insert(DB_SESSION* session, const TQ_RASCOLINFO* column) {
  return entry(session, column != nullptr, true, [&] { return S_def_insert(session, *column); });
}

int DB_sp_rastercolumn_def_delete(DB_SESSION* session, int32_t rastercolumn_id) {
  return entry(session, true, true, [&] { return S_def_delete(session, rastercolumn_id); });
}

int DB_sp_rastercolumn_def_update(DB_SESSION* session, const TQ_RASCOLINFO* column) {
  return entry(session, column != nullptr, true, [&] { return S_def_update(session, *column); });
}

int DB_sp_rastercolumn_def_rename(DB_SESSION* session, int32_t rastercolumn_id,
                                  const char* new_table_name) {
  return entry(session, new_table_name != nullptr, true,
                 [&] { return S_def_rename(session, rastercolumn_id, new_table_name); });
}

int DB_rastercolumn_get_info_by_id(DB_SESSION* session, DB_STREAM* stream,
                                   int32_t rastercolumn_id, TQ_RASCOLINFO* info) {
  // The stream's error record is cleared before the arguments are checked, so it is reset even
  // when the call is refused.
  if (stream != nullptr) std::memset(&stream->xerr, 0, sizeof stream->xerr);
  return entry(session, info != nullptr, true, [&] {
    S_KEY key;
    key.id = rastercolumn_id;
    return S_get_info(session, stream, key, info);
  });
}

int DB_rastercolumn_get_info_by_name(DB_SESSION* session, DB_STREAM* stream, const char* table,
                                     const char* column, const char* default_owner,
                                     TQ_RASCOLINFO* info) {
  if (stream != nullptr) std::memset(&stream->xerr, 0, sizeof stream->xerr);
  return entry(session, info != nullptr && table != nullptr, true, [&]() -> int {
    S_KEY key;
    key.by_id = false;
    // Splits at the last dot: GIS.ROADS gives owner GIS and table ROADS, and default_owner is then
    // ignored. A bare ROADS takes default_owner, and without one the call ends with
    // TQ_NULL_ARGUMENT.
    const char* dot = std::strrchr(table, '.');
    const std::string owner = dot != nullptr ? std::string(table, dot)
                                             : (default_owner != nullptr ? default_owner : "");
    const char* bare = dot != nullptr ? dot + 1 : table;
    if (owner.empty() || bare[0] == '\0') return TQ_NULL_ARGUMENT;
    store(key.owner, sizeof key.owner, owner.c_str());
    // The catalogue query compares exactly, so all the names are folded to upper case before the
    // search.
    db_upper_identifier(session, key.owner, sizeof key.owner);
    store(key.table, sizeof key.table, bare);
    db_upper_identifier(session, key.table, sizeof key.table);
    // A null or empty column means a search by table alone, which fails if the table has more than
    // one raster column.
    if (column != nullptr && column[0] != '\0') {
      key.has_column = true;
      store(key.column, sizeof key.column, column);
      db_upper_identifier(session, key.column, sizeof key.column);
    }
    return S_get_info(session, stream, key, info);
  });
}

int DB_rastercolumn_first(DB_SESSION* session, TQ_RASCOLINFO* info) {
  return entry(session, info != nullptr, true, [&] { return S_first(session, info); });
}

int DB_rastercolumn_next(DB_SESSION* session, TQ_RASCOLINFO* info) {
  // Checks its arguments itself instead of going through entry, so the session's error record is
  // not cleared between listing steps.
  if (session == nullptr || info == nullptr) return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return S_next(session, info); });
}

int DB_view_rastercolumn_get_ids(DB_SESSION* session, int32_t base_id, int32_t* count,
                                 int32_t** ids) {
  // The outputs are reset right after this check, so any later failure leaves the caller with a
  // count of 0 and a null array.
  if (session == nullptr || count == nullptr || ids == nullptr) return TQ_NULL_ARGUMENT;
  *count = 0;
  *ids = nullptr;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return S_view_ids(session, base_id, count, ids); });
}

}  // extern "C"
