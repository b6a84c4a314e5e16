// The row column of a registered table (the column that names each row for row locks,
// versioned edits and the stream code), and the system-maintained row-id column: added or
// adopted, numbered inside the database by one PL/SQL block, made NOT NULL and unique.
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>

#include "base/system/api_entry.h"
#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/dbtune/dbtune.h"
#include "dblayer/oci8/raster/raster_column.h"
#include "dblayer/oci8/core/db_coldefs.h"
#include "dblayer/oci8/registry/registry.h"
#include "dblayer/oci8/registry/registry_mvtable.h"
#include "dblayer/oci8/registry/registry_table.h"
#include "dblayer/oci8/core/db_ora.h"
#include "dblayer/oci8/core/sql_string.h"
#include "vek/db_coldefs.h"
#include "vek/db_layer.h"
#include "vek/db_names.h"
#include "vek/db_registry.h"
#include "vek/db_table.h"
#include "vek/vek_codes.h"
#include "vek/vek_types.h"

using vek::db::format;

namespace {

constexpr int kOraDuplicateKeys = 1452;
constexpr int kOraNullsPresent = 2296;

bool S_has(int32_t flags, int32_t bit) { return (flags & bit) != 0; }

std::string S_table(DB_SESSION* session, const TQ_REGINFO& reg) {
  char table[DB_NAME_SIZE];
  DB_table_make_name(session, reg.owner, reg.table_name, table);
  return table;
}

// The definition of one column of owner.table: 0, or the describe's code (-38 no column).
int S_column_def(DB_SESSION* session, const std::string& table, const char* column,
                 TQ_COLUMN_DEF* def) {
  char name[DB_COLUMN_SIZE];
  vek::db::store(name, sizeof name, column);
  char* names[] = {name};
  TQ_COLUMN_DEF* defs = nullptr;
  const int rc =
      DB_table_get_column_defs(session, nullptr, table.c_str(), nullptr, 1, names, &defs, nullptr);
  if (rc == 0) *def = defs[0];
  std::free(defs);
  return rc;
}

// Runs one DDL statement; 0, or -51 with the Oracle number in the session's record.
int S_ddl(DB_SESSION* session, const std::string& sql) {
  const int rc = db_sda_execute_immediate(session, sql.c_str(), 1, DB_EXEC_DDL);
  if (rc == 0) return TQ_SUCCESS;
  if (rc > 0) {
    // A failed prepare comes back as its Oracle number; the record holds it as well.
    session->xerr.dbms_code = rc;
  }
  return rc == TQ_SERVER_OUT_OF_MEMORY ? rc : TQ_DBMS_ERROR;
}

int S_create_index(DB_SESSION* session, const std::string& table, const char* column,
                   const std::string& index, const char* clause) {
  db_clear_xerr(session);
  return S_ddl(session, format("CREATE UNIQUE INDEX %s on %s (%s) %s", index.c_str(),
                               table.c_str(), column, clause));
}

}  // namespace

int db_single_column_index(DB_SESSION* session, const std::string& table, const char* column,
                           std::string* name, int* status) {
  int16_t count = 0;
  TQ_INDEX_DEF* indexes = nullptr;
  *status = DB_table_describe_indexes(session, table.c_str(), &count, &indexes);
  int found = -1;
  for (int16_t i = 0; *status == 0 && i < count; ++i) {
    const TQ_INDEX_DEF& d = indexes[i];
    if (d.column_count == 1 && strcasecmp(d.column_names[0], column) == 0) {
      *name = d.index_name;
      found = d.unique != 0 ? 1 : 0;
      break;
    }
  }
  db_index_defs_free(indexes, count);
  return found;
}

int db_sql_gen_rowid_fill(const TQ_REGINFO* reg, int32_t autocommit_interval,
                          const char* table, SQL_STRING* sql) {
  int32_t interval = 100000;
  if (autocommit_interval > 0)
    interval = autocommit_interval * 10 > 2500 ? autocommit_interval * 10 : 2500;
  const std::string n = std::to_string(interval);
  const std::string m = std::to_string(reg->minimum_id);
  const char* column = reg->rowid_column;
  const char* rows[][7] = {
      {"DECLARE "},
      {"TYPE row_range_t IS RECORD (start_rowid   ROWID, "},
      {"end_rowid     ROWID, "},
      {"update_count  PLS_INTEGER); "},
      {"TYPE row_range_table_t IS TABLE OF row_range_t INDEX BY BINARY_INTEGER; "},
      {"CURSOR update_query_cursor IS "},
      {"SELECT ROWID "},
      {"FROM ", table, " "},
      {"ORDER BY ROWID; "},
      {"row_range_table      row_range_table_t; "},
      {"row_range_count      BINARY_INTEGER DEFAULT 0; "},
      {"start_rowid          ROWID; "},
      {"end_rowid            ROWID; "},
      {"update_query_record  ", "update_query_cursor%ROWTYPE; "},
      {"update_count PLS_INTEGER DEFAULT 0;"},
      {"end_of_table BOOLEAN DEFAULT FALSE; "},
      {"commit_interval PLS_INTEGER := ", n.c_str(), "; "},
      {"new_row_id ", table, ".", column, "%TYPE := ", m.c_str(), "; "},
      {"BEGIN "},
      {"OPEN update_query_cursor; "},
      {"WHILE NOT end_of_table LOOP "},
      {"WHILE NOT end_of_table AND update_count ", "< commit_interval LOOP "},
      {"FETCH update_query_cursor INTO ", "update_query_record; "},
      {"end_of_table := ", "update_query_cursor%NOTFOUND; "},
      {"IF NOT end_of_table THEN "},
      {"IF start_rowid IS NULL THEN "},
      {"start_rowid := update_query_record.ROWID; "},
      {"END IF; "},
      {"update_count := update_count + 1; "},
      {"end_rowid := update_query_record.ROWID; "},
      {"END IF; "},
      {"END LOOP; "},
      {"row_range_table (row_range_count).start_rowid := start_rowid; "},
      {"row_range_table (row_range_count).end_rowid := end_rowid; "},
      {"row_range_table (row_range_count).update_count := update_count; "},
      {"row_range_count := row_range_count + 1; "},
      {"update_count := 0; "},
      {"start_rowid := NULL; "},
      {"END LOOP; "},
      {"CLOSE update_query_cursor; "},
      {"FOR row_range_table_pos IN 0 .. (row_range_count - 1) LOOP "},
      {"start_rowid := row_range_table (row_range_table_pos).start_rowid; "},
      {"end_rowid := row_range_table (row_range_table_pos).end_rowid; "},
      {"update_count := row_range_table (row_range_table_pos).update_count; "},
      {"IF update_count > 0 THEN "},
      {"UPDATE /*+ FIRST_ROWS */ ", table, " "},
      {"SET    ", column, " = (new_row_id - 1) + ROWNUM "},
      {"WHERE  ROWID >= start_rowid AND ROWID <= end_rowid; "},
      {"COMMIT; "},
      {"new_row_id := new_row_id + update_count; "},
      {"END IF; "},
      {"END LOOP; "},
      {"END; "},
  };
  for (const auto& row : rows) {
    for (const char* piece : row) {
      if (piece == nullptr) break;
      if (int rc = sql_string_append(sql, piece); rc != 0) return rc;
    }
    if (int rc = sql_string_newline(sql); rc != 0) return rc;
  }
  return TQ_SUCCESS;
}

extern "C" {

int DB_registered_table_get_row_query_column(DB_SESSION* session, const TQ_REGINFO* reg,
                                             char* column) {
  if (session == nullptr || reg == nullptr || column == nullptr) return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&]() -> int {
    const int32_t flags = reg->object_flags;
    if (S_has(flags, TQ_REG_ROWID_BY_VEK)) {
      vek::db::store(column, DB_COLUMN_SIZE, reg->rowid_column);
      return TQ_SUCCESS;
    }
    const std::string table = S_table(session, *reg);
    if (S_has(flags, TQ_REG_ROWID_COLUMN)) {
      TQ_COLUMN_DEF def{};
      if (int rc = S_column_def(session, table, reg->rowid_column, &def); rc != 0) return rc;
      if (def.column_type == TQ_SMALLINT || def.column_type == TQ_INTEGER ||
          (def.column_type == TQ_DOUBLE && def.size == 38)) {
        vek::db::store(column, DB_COLUMN_SIZE, reg->rowid_column);
        return TQ_SUCCESS;
      }
    }
    char user[DB_OWNER_SIZE];
    DB_instance_get_current_user(session, user);
    if (S_has(flags, TQ_REG_LAYER_TABLE)) {
      TQ_LAYERINFO* layer = nullptr;
      if (int rc =
              DB_layer_get_info_by_table_name(session, nullptr, table.c_str(), nullptr, user, &layer);
          rc != 0)
        return rc;
      vek::db::store(column, DB_COLUMN_SIZE, layer->spatial_column);
      return TQ_SUCCESS;
    }
    if (S_has(flags, TQ_REG_RASTER_COLUMN)) {
      TQ_RASCOLINFO info{};
      if (int rc = DB_rastercolumn_get_info_by_name(session, nullptr, table.c_str(), nullptr,
                                                    user, &info);
          rc != 0)
        return rc;
      vek::db::store(column, DB_COLUMN_SIZE, info.raster_column);
      return TQ_SUCCESS;
    }
    return TQ_NO_ROWID_COLUMN;
  });
}

}  // extern "C"

namespace {

// Adding a row-id column to a registered table: the table, the column and its unique index
// with its storage clause, and what is left to do once the column is there.
struct S_ROWID_COLUMN {
  DB_SESSION* session = nullptr;
  const TQ_REGINFO* reg = nullptr;
  std::string table;
  const char* column = nullptr;
  std::string index;
  const char* clause = nullptr;
  bool renumber = false;     // the column is filled with new ids
  bool nullable = true;      // the column is still to be made NOT NULL
  bool index_to_do = true;   // the unique index is still to be made
  bool done = false;         // an existing column with its index needs nothing more

  int create_index() const { return S_create_index(session, table, column, index, clause); }
};

// The storage clause of the index, from the registration's keyword if it names one.
int S_rowid_index_clause(DB_SESSION* session, const TQ_REGINFO& reg,
                         DBTUNE_LAYER_CONFIG* config) {
  if (reg.config_keyword[0] == '\0') return TQ_SUCCESS;
  if (int rc = db_dbtune_get_layer_config(session, config, reg.config_keyword); rc != 0) return rc;
  if (config->hit_count < vek::db::kHitCountFound) return TQ_DBTUNE_KEYWORD_EMPTY;
  return TQ_SUCCESS;
}

// An existing column may not be the table's spatial or raster column.
int S_rowid_column_is_free(const S_ROWID_COLUMN& r) {
  char user[DB_OWNER_SIZE];
  DB_instance_get_current_user(r.session, user);
  if (S_has(r.reg->object_flags, TQ_REG_LAYER_TABLE)) {
    TQ_LAYERINFO* layer = nullptr;
    const int rc = DB_layer_get_info_by_table_name(r.session, nullptr, r.table.c_str(), r.column,
                                                   user, &layer);
    if (rc == 0) return TQ_INVALID_TYPE;
    if (rc != TQ_LAYER_NOEXIST) return rc;
  }
  if (S_has(r.reg->object_flags, TQ_REG_RASTER_COLUMN)) {
    TQ_RASCOLINFO info{};
    const int rc = DB_rastercolumn_get_info_by_name(r.session, nullptr, r.table.c_str(), r.column,
                                                    user, &info);
    if (rc == 0) return TQ_INVALID_TYPE;
    if (rc != TQ_RASTER_COLUMN_NOEXIST) return rc;
  }
  return TQ_SUCCESS;
}

// The unique index on an existing column, after the first try named an index in the way: a
// unique index of the column alone is kept, another index of the column alone is replaced.
int S_rowid_index_in_the_way(S_ROWID_COLUMN& r, int first) {
  std::string existing;
  int status = 0;
  const int unique = db_single_column_index(r.session, r.table, r.column, &existing, &status);
  if (status != 0) return status;
  if (unique == 1) {
    r.index_to_do = false;
  } else if (unique == 0) {
    if (int rc = DB_table_drop_index(r.session, nullptr, existing.c_str()); rc != 0) return rc;
    r.create_index();
    const int again = r.session->xerr.dbms_code;
    if (again == kOraDuplicateKeys) {
      r.renumber = true;
    } else if (again != 0) {
      return TQ_DBMS_ERROR;
    } else {
      r.index_to_do = false;
    }
  } else if (first == DB_ORA_NAME_IN_USE) {
    return TQ_INDEX_EXISTS;
  }
  return TQ_SUCCESS;
}

// An existing INTEGER column: its unique index tried first (done when it takes), duplicate ids
// renumbered, then the column made NOT NULL (nulls present: renumbered).
int S_rowid_existing_column(S_ROWID_COLUMN& r, const TQ_COLUMN_DEF& def) {
  if (def.column_type != TQ_INTEGER) return TQ_INVALID_TYPE;
  r.nullable = def.nulls_allowed != 0;
  if (int rc = S_rowid_column_is_free(r); rc != 0) return rc;
  db_clear_xerr(r.session);
  r.create_index();
  const int first = r.session->xerr.dbms_code;
  if (first == 0) {
    r.done = true;
    return TQ_SUCCESS;
  }
  if (first == kOraDuplicateKeys) {
    r.renumber = true;
  } else if (first == DB_ORA_NAME_IN_USE || first == DB_ORA_ALREADY_INDEXED) {
    if (int rc = S_rowid_index_in_the_way(r, first); rc != 0) return rc;
  } else {
    // Any other failure of the first index is reported, not taken for success.
    return TQ_DBMS_ERROR;
  }
  if (!r.nullable) return TQ_SUCCESS;
  db_clear_xerr(r.session);
  const int rc = S_ddl(r.session, format("ALTER TABLE %s MODIFY (%s NOT NULL)", r.table.c_str(),
                                         r.column));
  if (rc == 0) {
    r.nullable = false;
  } else if (r.session->xerr.dbms_code == kOraNullsPresent) {
    r.renumber = true;
  } else {
    return rc;
  }
  return TQ_SUCCESS;
}

// What is left: new ids filled in, the column made NOT NULL, the unique index made.
int S_rowid_finish(const S_ROWID_COLUMN& r) {
  db_clear_xerr(r.session);
  if (r.renumber) {
    SQL_STRING block;
    sql_string_init(&block);
    vek::db::SqlStringGuard guard(block);
    if (int rc = db_sql_gen_rowid_fill(r.reg, r.session->autocommit_interval, r.table.c_str(),
                                       &block);
        rc != 0)
      return rc;
    const int rc = db_sda_execute_immediate(r.session, block.text, 1, DB_EXEC_NORMAL);
    if (rc != 0) return rc == TQ_SERVER_OUT_OF_MEMORY ? rc : static_cast<int>(TQ_DBMS_ERROR);
  }
  if (r.nullable) {
    if (int rc = S_ddl(r.session, format("ALTER TABLE %s MODIFY (%s NOT NULL)", r.table.c_str(),
                                         r.column));
        rc != 0)
      return rc;
  }
  if (r.index_to_do) {
    if (int rc = r.create_index(); rc != 0) return rc;
  }
  return TQ_SUCCESS;
}

int S_add_rowid_column(DB_SESSION* session, const TQ_REGINFO& reg) {
  DBTUNE_LAYER_CONFIG config{};
  if (int rc = S_rowid_index_clause(session, reg, &config); rc != 0) return rc;
  S_ROWID_COLUMN r;
  r.session = session;
  r.reg = &reg;
  r.table = S_table(session, reg);
  r.column = reg.rowid_column;
  r.index = format("R%d_vek_rowid_uk", reg.registration_id);
  r.clause = config.B_INDEX_ROWID;
  TQ_COLUMN_DEF def{};
  const int described = S_column_def(session, r.table, r.column, &def);
  // A missing column is found by the describe's prepare (904) or execute (-38).
  if (described == TQ_COLUMN_NOEXIST ||
      (described == TQ_DBMS_ERROR && session->xerr.dbms_code == DB_ORA_COLUMN_NOT_FOUND)) {
    db_clear_xerr(session);
    if (int rc = S_ddl(session, format("ALTER TABLE %s ADD %s INTEGER NULL", r.table.c_str(),
                                       r.column));
        rc != 0)
      return rc;
    r.renumber = true;
  } else {
    if (described != 0) return described;
    if (int rc = S_rowid_existing_column(r, def); rc != 0 || r.done) return rc;
  }
  return S_rowid_finish(r);
}

}  // namespace

extern "C" {

int DB_registered_table_add_rowid_column(DB_SESSION* session, const TQ_REGINFO* reg) {
  if (session == nullptr || reg == nullptr) return TQ_NULL_ARGUMENT;
  db_clear_xerr(session);
  if (!vek::db::is_table_identifier(reg->table_name) ||
      (reg->owner[0] != '\0' && !vek::db::is_table_identifier(reg->owner)) ||
      db_is_sql_identifier(reg->rowid_column) == 0)
    return TQ_INVALID_ARGUMENT;
  const int added = vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                                   [&]() -> int { return S_add_rowid_column(session, *reg); });
  if (added != 0) return added;
  // The row-id blocks of the view's inserts and the hosts' ranges move past the ids now in
  // use; without the package there are no blocks yet (taking the first range raises them).
  if (db_package_release(session, "version_user_ddl") == 0) return TQ_SUCCESS;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return db_mv_raise_row_ids(session, *reg); });
}

}  // extern "C"
