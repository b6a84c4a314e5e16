// The layer behind a stream's columns: first among the cached layers of the stream's tables,
// then by one batch SELECT over the registered layer tables not cached yet, 8 rows a fetch
// into the session's batch area. Every name reaches the SELECT as a bound value.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/core/db_sda.h"
#include "dblayer/oci8/core/db_stream.h"
#include "dblayer/oci8/layer/layer_info.h"
#include "dblayer/oci8/layer/layer_row.h"
#include "vek/db_layer.h"
#include "vek/tqs_debug.h"
#include "vek/tqs_names.h"
#include "vek/vek_codes.h"

namespace {

// Finds the one layer that a stream's column names refer to and leaves it in stream->layer.
// db_stream_resolve_layer parses the table names, tries the cached layers with S_match_cached,
// then builds a SELECT for the remaining tables, whose rows S_construct_layers_cache matches and
// S_take_row hands to the cache. Both passes share one Resolution: S_select holds a single current
// layer and S_count allows a single counted match, so a second of either ends the run with
// TQ_LAYER_MISMATCH. The cached pass must come first, because its found flags decide which tables
// the SELECT asks for.
constexpr const char* kRowId = "TQ_ROW_ID";

// The parts are fixed arrays because db_parse_table_name writes into them and the batch binds
// later point at them. An empty database or owner part drops its condition from the SELECT.
struct TableName {
  char database[DB_OWNER_SIZE];
  char owner[DB_OWNER_SIZE];
  char table[DB_TABLE_SIZE];
};

// What the resolution has found so far.
struct Resolution {
  DB_STREAM* stream;
  // Counted matches over both passes: 0 or 1 while the run goes on, 2 at the moment it fails.
  int32_t counted = 0;
};

// Makes layer the stream's current layer; another layer already current gives -133 and
// clears it.
int S_select(Resolution& r, TQ_LAYERINFO* layer, int32_t table_index) {
  DB_STREAM* stream = r.stream;
  if (stream->layer != nullptr && stream->layer != layer) {
    stream->layer = nullptr;
    return TQ_LAYER_MISMATCH;
  }
  stream->layer = layer;
  // Batch rows come with table_index -1, since a row does not know its place in the table list;
  // db_stream_resolve_layer sets current_table for them afterwards.
  if (stream->mv_spec != nullptr && table_index >= 0) stream->mv_spec->current_table = table_index;
  return TQ_SUCCESS;
}

// The first count passes and the second fails, even when both come from the same layer, so a
// stream has at most one counted match.
int S_count(Resolution& r) { return ++r.counted > 1 ? TQ_LAYER_MISMATCH : TQ_SUCCESS; }

// Works on a local copy, so the caller's name stays as given; the session is passed on because
// db_upper_identifier takes it.
std::string S_upper(const DB_SESSION* session, const char* name) {
  char upper[DB_NAME_SIZE];
  vek::db::store(upper, sizeof upper, name);
  db_upper_identifier(session, upper, sizeof upper);
  return upper;
}

// Tests the stream's columns against a cached layer of table table_index.
int S_match_cached(Resolution& r, TQ_LAYERINFO* layer, int32_t table_index, int32_t column_count,
                   char** column_names) {
  DB_STREAM* stream = r.stream;
  DB_SESSION* session = stream->session;
  const std::string spatial = layer->spatial_column;
  for (int32_t c = 0; c < column_count; ++c) {
    const std::string name = S_upper(session, column_names[c]);
    bool counts = false;
    bool selects = false;
    // The character after the prefix decides. With spatial column SHAPE, "SHAPE" and "SHAPE.LEN"
    // enter this branch, while "SHAPE2" has '2' at position 5 and goes on to the qualified
    // comparisons.
    if (!spatial.empty() && name.compare(0, spatial.size(), spatial) == 0 &&
        (name.size() == spatial.size() || name[spatial.size()] == '.')) {
      // The spatial column itself counts; "column.part", a value derived from the shape,
      // selects the layer without counting.
      counts = name.size() == spatial.size();
      selects = true;
    } else if (db_column_name_matches(session, name.c_str(), stream->default_owner,
                                      layer->database_name, layer->owner, layer->table_name,
                                      layer->spatial_column) == 1 ||
               db_column_name_matches(session, name.c_str(), stream->default_owner,
                                      layer->database_name, layer->owner, layer->table_name,
                                      "*") == 1) {
      counts = true;
      selects = true;
    } else if (db_column_name_matches(session, name.c_str(), stream->default_owner,
                                      layer->database_name, layer->owner, layer->table_name,
                                      kRowId) == 1) {
      // The row id picks the layer but is no shape value, so it leaves the count alone.
      selects = true;
    }
    if (counts) {
      if (int rc = S_count(r); rc != 0) {
        // S_count knows nothing of the stream, so the layer is cleared here; S_select clears it by
        // itself on a mismatch.
        stream->layer = nullptr;
        return rc;
      }
    }
    if (selects) {
      if (int rc = S_select(r, layer, table_index); rc != 0) return rc;
    }
  }
  return TQ_SUCCESS;
}

int32_t S_dots(const char* name) {
  int32_t dots = 0;
  for (const char* p = name; *p != '\0'; ++p) dots += *p == '.' ? 1 : 0;
  return dots;
}

// A column name split for the batch rows: trimmed, upper-cased parts.
struct ColumnName {
  // The upper-cased name before splitting, kept for the last comparison against a row's spatial
  // column.
  std::string whole;
  int32_t dots;
  char database[DB_OWNER_SIZE];
  char owner[DB_OWNER_SIZE];
  char table[DB_TABLE_SIZE];
  char column[DB_COLUMN_SIZE];
};

// A value derived from the row's shape ("column.part", or "owner.column.part"): it selects
// the layer without counting, as it does for a cached layer.
bool S_row_derived(const DB_LAYER_ROW& row, const ColumnName& name) {
  // With a dot in the name the parser's table part can really be the spatial column, so that part
  // is compared with the row's spatial_column instead of its table_name.
  return name.dots >= 1 && std::strcmp(row.spatial_column, name.table) == 0 &&
         std::strcmp(row.owner, name.owner) == 0;
}

bool S_row_matches(const DB_LAYER_ROW& row, const ColumnName& name) {
  const bool shape_or_star =
      std::strcmp(name.column, row.spatial_column) == 0 || std::strcmp(name.column, "*") == 0;
  if (name.dots >= 2) {
    return (db_table_names_equal(name.owner, name.table, name.database, row.owner,
                                 row.table_name, row.database_name) &&
            shape_or_star) ||
           (std::strcmp(row.owner, name.owner) == 0 &&
            std::strcmp(row.spatial_column, name.table) == 0);
  }
  // An undotted name carries no table to compare, so the spatial column, a star or the row id is
  // enough to match the row.
  if (name.dots == 0)
    return shape_or_star || std::strcmp(name.column, kRowId) == 0;
  return std::strcmp(name.table, row.table_name) == 0 && shape_or_star;
}

int S_batch_failed(DB_SESSION* session, const DB_SDA& sda, int rc) {
  TQS_print_debug(stderr, "_db_construct_layers_cache() Error: %d\n", rc);
  const DB_OCI_ERROR error = db_sda_get_error(&sda);
  // The session's error is replaced only when the statement holds an Oracle code; the caller gets
  // TQ_DBMS_ERROR either way, and rc itself goes to the debug output.
  if (error.ora_code != 0) db_set_dbms_error(session, error);
  return TQ_DBMS_ERROR;
}

// Adds a matching batch row to the cache, makes it current and (unless it was only named
// through a derived value) counts it.
int S_take_row(Resolution& r, const DB_LAYER_ROW& row, bool counts = true) {
  DB_SESSION* session = r.stream->session;
  TQ_LAYERINFO* record = nullptr;
  // The record must exist in the cache before S_select, because stream->layer points at the
  // cache's record and not at the fetched row.
  if (int rc = db_layer_cache_add_row(session, r.stream, row, &record); rc != 0) return rc;
  if (int rc = S_select(r, record, -1); rc != 0) return rc;
  return counts ? S_count(r) : TQ_SUCCESS;
}

// Runs the batch SELECT and takes the rows the columns name.
int S_construct_layers_cache(Resolution& r, const std::string& sql,
                             const std::vector<DB_LAYER_BIND>& binds,
                             const std::vector<ColumnName>& columns) {
  DB_SESSION* session = r.stream->session;
  if (int rc = db_layer_batch_area_alloc(session); rc != 0) return rc;
  // One statement area per session, created on first use. Later runs free and initialize it again,
  // so no binds or defines of an earlier SELECT remain.
  if (session->layer_batch_sda == nullptr) {
    session->layer_batch_sda = new DB_SDA{};
    db_sda_init(session, session->layer_batch_sda);
  }
  DB_SDA* sda = session->layer_batch_sda;
  db_sda_free(sda);
  db_sda_init(session, sda);
  // Both slot counts are set after db_sda_init and before the prepare, so the initialization
  // cannot undo them.
  sda->bind_slots = static_cast<int32_t>(binds.size());
  sda->define_slots = DB_LAYER_COLUMN_COUNT;
  int rc = db_sda_prepare_stmt(sda, sql.c_str());
  for (const DB_LAYER_BIND& bind : binds) {
    if (rc != 0) break;
    // The length includes the terminator that SQLT_STR expects, so "ROADS" is bound with 6 bytes.
    // The bind keeps the address, so the caller's strings must live until the execute.
    rc = db_sda_bind_by_name(sda, bind.name, const_cast<char*>(bind.value),
                             static_cast<int32_t>(std::strlen(bind.value) + 1), SQLT_STR,
                             nullptr, nullptr);
  }
  if (rc == 0) rc = db_layer_batch_define(session, sda);
  if (rc == 0) session->layer_batch_defined = 1;
  // Zero iterations run the query without fetching; the rows come from the loop below.
  if (rc == 0) rc = db_sda_execute(sda, 0);
  if (rc != 0 && rc != DB_ORA_NO_DATA) return S_batch_failed(session, *sda, rc);
  int32_t seen = 0;
  for (bool more = rc == 0; more;) {
    rc = db_sda_fetch_stmt(sda, DB_LAYER_BATCH_ROWS);
    if (rc != 0 && rc != DB_ORA_NO_DATA) return S_batch_failed(session, *sda, rc);
    // Decided before the rows are handled, because a fetch that ends with DB_ORA_NO_DATA can still
    // have delivered a last, partly filled batch.
    more = rc == 0;
    const int32_t total = sda->row_count;
    // row_count runs over the whole statement, so the new rows are the difference. With 11 rows
    // the first fetch gives 8 - 0 = 8 and the second 11 - 8 = 3.
    const int32_t rows = total - seen;
    seen = total;
    const int32_t counted_before = r.counted;
    // The rows are copied out of the batch area, since they may be walked twice and the next fetch
    // overwrites the area.
    std::vector<DB_LAYER_ROW> fetched(static_cast<std::size_t>(rows > 0 ? rows : 0));
    for (int32_t i = 0; i < rows; ++i) {
      db_layer_batch_row(session, i, &fetched[static_cast<std::size_t>(i)]);
      // Must come before the matching, which compares the texts with strcmp and needs them
      // terminated.
      db_layer_row_null_rules(&fetched[static_cast<std::size_t>(i)]);
    }
    for (const DB_LAYER_ROW& row : fetched) {
      bool derived = false;
      bool matched = false;
      for (const ColumnName& name : columns) {
        matched = matched || S_row_matches(row, name);
        derived = derived || S_row_derived(row, name);
      }
      if (matched || derived) {
        // One call for the row, so several columns naming it count once. A row that is only
        // derived is selected with counts false.
        if (int take = S_take_row(r, row, matched); take != 0) return take;
      }
    }
    // Nothing counted from these rows: try them against the whole column names.
    if (rows > 0 && r.counted == counted_before && r.counted == 0) {
      for (const DB_LAYER_ROW& row : fetched) {
        for (const ColumnName& name : columns) {
          if (name.whole != row.spatial_column) continue;
          if (int take = S_take_row(r, row); take != 0) return take;
          // One column name is enough; going on would take and count the same row again.
          break;
        }
      }
    }
  }
  return TQ_SUCCESS;
}

}  // namespace

int db_stream_resolve_layer(DB_SESSION* session, DB_STREAM* stream, int32_t column_count,
                            char** column_names, int32_t table_count, char** table_names) {
  // Cleared first, since S_select would take a layer left from an earlier call for a second,
  // conflicting one.
  stream->layer = nullptr;
  Resolution r{stream};
  std::vector<TableName> tables(static_cast<std::size_t>(table_count > 0 ? table_count : 0));
  for (int32_t t = 0; t < table_count; ++t) {
    TableName& n = tables[static_cast<std::size_t>(t)];
    db_parse_table_name(session, table_names[t], stream->default_owner, n.database, n.owner,
                        n.table);
  }
  std::vector<bool> found(tables.size(), false);
  DB_LAYER_CACHE& cache = session->layer_cache;
  for (int32_t s = 0; cache.slots != nullptr && s < cache.used; ++s) {
    for (int32_t t = 0; t < table_count; ++t) {
      // Read again for each table, because slot may have been replaced by the refreshed record in
      // the previous round.
      TQ_LAYERINFO* slot = cache.slots[s];
      if (slot == nullptr || slot->layer_id == -1) continue;
      const TableName& n = tables[static_cast<std::size_t>(t)];
      if (!db_table_names_equal(n.owner, n.table, n.database, slot->owner, slot->table_name,
                                slot->database_name))
        continue;
      // A stamp that differs from the layer's present one marks the cached record as out of date,
      // so it is read again before its names are matched.
      if (slot->layer_id != -1 &&
          cache.stamps[s] != db_layer_get_stamp(session, slot->layer_id)) {
        // Re-select by names; the refresh keeps the slot.
        const std::string qualified = std::string(slot->owner) + "." + slot->table_name;
        // The names are copies, so the refresh can rewrite the record they come from.
        const std::string column = slot->spatial_column;
        TQ_LAYERINFO* fresh = nullptr;
        if (int rc = DB_layer_get_info_by_table_name(session, stream, qualified.c_str(),
                                                     column.c_str(), nullptr, &fresh);
            rc != 0)
          return rc;
        slot = fresh;
      }
      // Set before the columns are tried: a table with a cached layer stays out of the SELECT even
      // when no column matches it.
      found[static_cast<std::size_t>(t)] = true;
      if (int rc = S_match_cached(r, slot, t, column_count, column_names); rc != 0) return rc;
    }
  }
  bool all_found = true;
  for (bool f : found) all_found = all_found && f;
  // Also taken with an empty table list: the loop leaves all_found true, and the stream ends with
  // no layer.
  if (all_found) return TQ_SUCCESS;

  // The batch over the registered layer tables that were not cached.
  std::string sql = db_layer_select_from() + " WHERE ly.srid = sr.srid AND (";
  std::vector<DB_LAYER_BIND> binds;
  std::vector<std::string> placeholders;
  // A table adds at most three placeholders (d, t and o), so the vector does not reallocate while
  // the binds point into its strings.
  placeholders.reserve(tables.size() * 3);
  bool any = false;
  for (std::size_t t = 0; t < tables.size(); ++t) {
    if (found[t]) continue;
    TQ_REGINFO registration{};
    // A table that is not registered, or not as a layer table, is passed over without an error.
    if (db_get_table_registration(session, table_names[t], &registration) != 0 ||
        (registration.object_flags & TQ_REG_LAYER_TABLE) == 0)
      continue;
    const TableName& n = tables[t];
    if (any) sql += " OR ";
    any = true;
    sql += "(";
    auto add = [&](const char* column, const char* prefix, const char* value) {
      // The table's index makes the names unique. Table 1 with an owner and no database gives
      // "(table_name = :t1 AND owner = :o1)".
      placeholders.push_back(":" + std::string(prefix) + std::to_string(t));
      sql += std::string(column) + " = " + placeholders.back();
      binds.push_back({placeholders.back().c_str(), value, nullptr});
    };
    if (n.database[0] != '\0') {
      add("database_name", "d", n.database);
      sql += " AND ";
    }
    add("table_name", "t", n.table);
    if (n.owner[0] != '\0') {
      sql += " AND ";
      add("owner", "o", n.owner);
    }
    sql += ")";
  }
  // Without a condition the parenthesis would stay empty, so no statement is run and what the
  // cached pass found stands.
  if (!any) return TQ_SUCCESS;
  sql += ")";
  // The placeholder texts are stable now: point the binds at them again.
  for (std::size_t i = 0; i < binds.size(); ++i) binds[i].name = placeholders[i].c_str();

  std::vector<ColumnName> columns(static_cast<std::size_t>(column_count));
  for (int32_t c = 0; c < column_count; ++c) {
    ColumnName& name = columns[static_cast<std::size_t>(c)];
    char trimmed[DB_NAME_SIZE];
    vek::db::store(trimmed, sizeof trimmed, column_names[c]);
    TQS_RemoveSpaces(trimmed);
    name.whole = S_upper(session, trimmed);
    name.dots = S_dots(trimmed);
    db_parse_column_name(session, trimmed, stream->default_owner, name.database, name.owner,
                         name.table, name.column);
  }
  if (int rc = S_construct_layers_cache(r, sql, binds, columns); rc != 0) return rc;
  if (r.counted > 1) return TQ_LAYER_MISMATCH;
  if (r.counted == 1 && stream->mv_spec != nullptr && stream->layer != nullptr) {
    for (std::size_t t = 0; t < tables.size(); ++t) {
      if (std::strcmp(tables[t].owner, stream->layer->owner) == 0 &&
          std::strcmp(tables[t].table, stream->layer->table_name) == 0) {
        // An index into the caller's table_names. For tables ROADS and PARCELS and a layer on
        // PARCELS it becomes 1; with duplicates the first one wins.
        stream->mv_spec->current_table = static_cast<int32_t>(t);
        break;
      }
    }
  }
  return TQ_SUCCESS;
}
