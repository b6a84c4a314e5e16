// Instance statistics for the hosts: counts of layers, metadata records, raster columns and
// states, and the layer and raster-column numbers in use as bit sets.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/system/api_entry.h"
#include "dblayer/oci8/core/db_instance.h"
#include "vek/vek_codes.h"

namespace vek::db {
namespace {

// Each extern "C" entry point passes its session and output pointer through S_entry, which rejects
// nulls and clears the session's error record before running the body. The bodies build SQL
// against the kOwner schema and end in one of two workers: S_count for a single count(*) value, or
// S_number_bitmap for a column of ids turned into a bit set. Both workers run one statement in a
// local DB_SDA and free it on each return path after its initialisation. Results go out through
// the pointer, and the return value carries only a status code.
constexpr int kIdBatch = 100;

// The common count: 0 with the count (0 for no row), the prepare's code, or -51.
// A failed prepare sets *prepare_failed when given. bind_name binds bind_text as a value.
int S_count(DB_SESSION* session, const std::string& sql, int32_t* count,
            bool* prepare_failed = nullptr, const char* bind_name = nullptr,
            const char* bind_text = nullptr) {
  *count = 0;
  DB_SDA sda;
  db_sda_init(session, &sda);
  sda.define_slots = 1;
  sda.bind_slots = bind_name != nullptr ? 1 : 0;
  int rc = db_sda_prepare_stmt(&sda, sql.c_str());
  if (rc != 0) {
    if (prepare_failed != nullptr) *prepare_failed = true;
    db_sda_free(&sda);
    return rc;
  }
  int32_t value = 0;
  int16_t indicator = 0;
  // Bound by address, so it has to stay in scope until the execute has read it.
  char text[256] = {};
  rc = db_sda_define_by_pos(&sda, 1, &value, 4, SQLT_INT, &indicator, nullptr, nullptr);
  if (rc == 0 && bind_name != nullptr) {
    store(text, sizeof text, bind_text);
    rc = db_sda_bind_by_name(&sda, bind_name, text, sizeof text, SQLT_STR, nullptr, nullptr);
  }
  // A positive code is an Oracle error; its details are read from the context, so they are copied
  // to the session before the free.
  if (rc > 0) {
    db_set_dbms_error(session, db_sda_get_error(&sda));
    db_sda_free(&sda);
    return TQ_DBMS_ERROR;
  }
  rc = db_sda_execute(&sda, 1);
  db_sda_free(&sda);
  if (rc == DB_ORA_NO_DATA) return TQ_SUCCESS;
  if (rc != 0) return TQ_DBMS_ERROR;  // the execute stored the DBMS error
  // Indicator -1 marks a NULL column, which leaves the count at the 0 set on entry.
  if (indicator != -1) *count = value;
  return TQ_SUCCESS;
}

int S_layer_count(DB_SESSION* session, int32_t* count) {
  *count = 0;
  int32_t layers = 0;
  bool prepare_failed = false;
  int rc = S_count(session, format("SELECT count(*) FROM  %s.layers", kOwner), &layers,
                   &prepare_failed);
  // Only a failed prepare is tolerated; an error while executing or fetching is returned with
  // *count still 0.
  if (rc != 0 && !prepare_failed) return rc;
  if (rc != 0) {
    // Without a LAYERS table to read there are no layers to count.
    layers = 0;
    // Also keeps an old table-not-found code from being taken for the second query's result in the
    // dbms_code test below.
    db_clear_xerr(session);
  }
  // Layers already counted are excluded by NOT IN, so a table listed in both places counts once: 5
  // layers plus 8 metadata rows, 5 of them those layers and 1 matching the diminfo exclusion, give
  // 5 + 2 = 7. The "%" is passed as an argument so that format does not read it as a conversion.
  const std::string spatial = format(
      "SELECT count(*) FROM %s m           WHERE (m.owner,m.table_name,m.column_name) NOT IN   "
      "        ((SELECT l.owner,l.table_name,l.spatial_column FROM %s.LAYERS l)            "
      "UNION ALL (SELECT md.owner,md.table_name,md.column_name            FROM %s md, "
      "table(md.diminfo) d            WHERE md.table_name LIKE 'A%s' AND d.sdo_dimname = "
      "'%s'))",
      "ALL_SDO_GEOM_METADATA", kOwner, "ALL_SDO_GEOM_METADATA", "%", "_Orvanta Delta Table_");
  int32_t others = 0;
  rc = S_count(session, spatial, &others);
  if (rc != 0 && session->xerr.dbms_code == DB_ORA_TABLE_NOT_FOUND) {
    // No Oracle Spatial dictionary: nothing but layers.
    db_clear_xerr(session);
    others = 0;
    rc = 0;
  }
  *count = layers + others;
  return rc;
}

// Id k sets bit k - 1, so with bits = 64 the ids 1 to 64 fill bits 0 to 63 and id 65 returns
// out_of_range. One such id discards the whole set. *out stays null on failure; on success the
// caller receives the set.
int S_number_bitmap(DB_SESSION* session, const std::string& sql, int32_t bits, int out_of_range,
                    TQS_BITMAP** out) {
  *out = nullptr;
  TQS_BITMAP* set = TQS_Bitmap_Create(bits, 0);
  if (set == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  DB_SDA sda;
  db_sda_init(session, &sda);
  sda.define_slots = 1;
  int rc = db_sda_prepare_stmt(&sda, sql.c_str());
  if (rc != 0) {
    TQS_Bitmap_Destroy(set);
    db_sda_free(&sda);
    return rc;
  }
  int32_t ids[kIdBatch] = {};
  rc = db_sda_define_array(&sda, 1, ids, 4, SQLT_INT, nullptr, nullptr, 4, nullptr);
  if (rc == 0) rc = db_sda_execute(&sda, kIdBatch);
  int32_t seen = 0;
  while (rc == 0 || rc == DB_ORA_NO_DATA) {
    // row_count is cumulative while ids is refilled from index 0. For 250 rows it reads 100, 200,
    // 250, giving batches of 100, 100 and 50.
    const int32_t rows = sda.row_count - seen;
    seen = sda.row_count;
    for (int32_t i = 0; i < rows; ++i) {
      const int32_t k = ids[i];
      if (k <= 0 || k > bits) {
        TQS_Bitmap_Destroy(set);
        db_sda_free(&sda);
        return out_of_range;
      }
      TQS_Bitmap_Set(set, k - 1, 1);
    }
    // The last partial batch arrives together with the no-data code, so its rows are stored before
    // the loop ends.
    if (rc == DB_ORA_NO_DATA) break;
    rc = db_sda_fetch_stmt(&sda, kIdBatch);
  }
  // Reached with any other code when the define, execute or a later fetch failed; the partly
  // filled set is dropped.
  if (rc != DB_ORA_NO_DATA) {
    if (rc > 0) db_set_dbms_error(session, db_sda_get_error(&sda));
    TQS_Bitmap_Destroy(set);
    db_sda_free(&sda);
    return TQ_DBMS_ERROR;
  }
  db_sda_free(&sda);
  *out = set;
  return TQ_SUCCESS;
}

int S_metadata_count(DB_SESSION* session, const char* where, int32_t* count) {
  *count = 0;
  // The statement below supplies its own WHERE, hence the skip; a null or empty condition counts
  // the whole table.
  const char* condition = where != nullptr && where[0] != '\0' ? db_sql_skip_where(where) : nullptr;
  const std::string table = format("%s.METADATA", kOwner);
  if (condition == nullptr) return S_count(session, format("SELECT count(*) FROM %s", table.c_str()), count);
  // The client's condition is SQL by design; it may not end the statement or hide text.
  if (!is_balanced_expression(condition)) return TQ_INVALID_ARGUMENT;
  return S_count(session, format("SELECT count(*) FROM %s WHERE %s", table.c_str(), condition),
                 count);
}

// The name is cut to 225 characters, upper-cased and bound as a value, so quotes in it cannot
// change the SQL. S_count's 256-byte bind buffer holds it whole.
int S_metadata_count_by_table(DB_SESSION* session, const char* name, int32_t* count) {
  char upper[226];
  store(upper, sizeof upper, name);
  db_upper_identifier(session, upper, sizeof upper);
  return S_count(session,
                 format("SELECT count(*) FROM %s.METADATA WHERE object_name = :object_name",
                        kOwner),
                 count, nullptr, ":object_name", upper);
}

template <typename Body>
int S_entry(DB_SESSION* session, const void* out, Body&& body) {
  if (session == nullptr || out == nullptr) return TQ_NULL_ARGUMENT;
  // Cleared before the body runs, so an error found afterwards belongs to this call.
  db_clear_xerr(session);
  return api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, std::forward<Body>(body));
}

}  // namespace
}  // namespace vek::db

extern "C" {

int DB_instance_get_layer_count(DB_SESSION* session, int32_t* count) {
  return vek::db::S_entry(session, count,
                          [&] { return vek::db::S_layer_count(session, count); });
}

// Fails with TQ_INVALID_LAYER_NUMBER when a layer id lies outside 1 to bits, so bits must cover
// the highest id in use.
int DB_instance_get_layer_number_bitmap(DB_SESSION* session, int32_t bits, TQS_BITMAP** set) {
  return vek::db::S_entry(session, set, [&] {
    return vek::db::S_number_bitmap(
        session, vek::db::format("SELECT layer_id FROM %s.layers", vek::db::kOwner), bits,
        TQ_INVALID_LAYER_NUMBER, set);
  });
}

int DB_instance_get_rascol_number_bitmap(DB_SESSION* session, int32_t bits, TQS_BITMAP** set) {
  return vek::db::S_entry(session, set, [&] {
    return vek::db::S_number_bitmap(
        session, vek::db::format("SELECT rastercolumn_id FROM %s.RASTER_COLUMNS", vek::db::kOwner),
        bits, TQ_INVALID_RASTER_COLUMN_NUMBER, set);
  });
}

int DB_instance_get_metadata_count(DB_SESSION* session, const char* where, int32_t* count) {
  return vek::db::S_entry(session, count,
                          [&] { return vek::db::S_metadata_count(session, where, count); });
}

int DB_instance_get_metadata_count_by_table(DB_SESSION* session, const char* object_name,
                                            int32_t* count) {
  // S_entry checks just the session and the output pointer. A null name returns here before the
  // session's error record is cleared.
  if (object_name == nullptr) return TQ_NULL_ARGUMENT;
  return vek::db::S_entry(session, count, [&] {
    return vek::db::S_metadata_count_by_table(session, object_name, count);
  });
}

// Unlike the layer count, a failed prepare is returned to the caller, so a missing RASTER_COLUMNS
// table is an error and not a count of 0.
int DB_instance_get_rascol_count(DB_SESSION* session, int32_t* count) {
  return vek::db::S_entry(session, count, [&] {
    return vek::db::S_count(
        session, vek::db::format("SELECT count(*) FROM %s.RASTER_COLUMNS", vek::db::kOwner), count);
  });
}

int DB_instance_get_state_count(DB_SESSION* session, int32_t* count) {
  return vek::db::S_entry(session, count, [&] {
    return vek::db::S_count(session,
                            vek::db::format("SELECT count(*) FROM  %s.states", vek::db::kOwner),
                            count);
  });
}

}  // extern "C"
