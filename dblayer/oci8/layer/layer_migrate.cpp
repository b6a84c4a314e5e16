// The LAYERS table of the previous layout carried into the current one (flags converted,
// minimum id 1, envelope widened to the stored features), and the ids of the layers built
// on a layer (view layers).
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/system/api_entry.h"
#include "dblayer/oci8/core/db_coldefs.h"
#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/layer/layer_rows.h"
#include "outside/vekgeom/vekgeom.h"
#include "vek/db_catalog.h"
#include "vek/db_envelope.h"
#include "vek/tqs_debug.h"
#include "vek/vek_codes.h"

using vek::db::format;

namespace {

// Start value for the minimums of an envelope whose maximums start at 0. The minimum is then above
// the maximum, which S_empty reads as no extent.
constexpr double kEmpty = 2147483647.0;

// The comparison is strict, so a single point, with minimum equal to maximum, counts as an extent.
bool S_empty(const TQ_ENVELOPE& e) { return e.minx > e.maxx || e.miny > e.maxy; }

// The old row's envelope widened by the extent of its stored features.
void S_widen(DB_SESSION* session, TQ_LAYERINFO* layer) {
  // Starts out empty, so a calculation that succeeds without finding features is still recognised
  // below.
  TQ_ENVELOPE computed{kEmpty, kEmpty, 0, 0};
  TQ_SQL_CONSTRUCT whole{0, nullptr, nullptr};
  // An error leaves the old envelope, as for a layer without features.
  const TQ_ERROR kept = session->xerr;
  // Runs against the stored features with no condition. Its failure is not passed on, which is why
  // the session's error record is saved before and put back after.
  const int rc = DB_layer_calculate_envelope(session, layer, &whole, nullptr, 0, &computed,
                                             nullptr, nullptr);
  session->xerr = kept;
  if (rc != 0) return;
  if (S_empty(computed)) return;
  TQ_ENVELOPE& e = layer->envelope;
  // An empty envelope has to be replaced, not widened. With a start maximum of 0 and features from
  // -9 to -5, widening would leave the maximum at 0.
  if (S_empty(e)) {
    e = computed;
    return;
  }
  // Each side moves outward only: an old range of 0 to 100 with features from 20 to 130 becomes 0
  // to 130.
  if (computed.minx < e.minx) e.minx = computed.minx;
  if (computed.miny < e.miny) e.miny = computed.miny;
  if (computed.maxx > e.maxx) e.maxx = computed.maxx;
  if (computed.maxy > e.maxy) e.maxy = computed.maxy;
}

// The two rules are independent. A row with the WKB flag and without the normalized one gains
// LONG_RAW and has WKB replaced by SDO_COLUMN.
int32_t S_convert_flags(int32_t flags) {
  if ((flags & DB_STORAGE_NORMALIZED) == 0) flags |= DB_STORAGE_LONG_RAW;
  if ((flags & DB_STORAGE_WKB) != 0) flags = (flags & ~DB_STORAGE_WKB) | DB_STORAGE_SDO_COLUMN;
  return flags;
}

// Receives one row at a time and is reused for the whole table, since the defines hold its
// addresses.
struct S_OLD_ROW {
  TQ_LAYERINFO layer{};
  COORDREF* coordref = nullptr;
  std::vector<char> text = std::vector<char>(SG_COORDREF_TEXT_SIZE);
  int16_t ind_description = 0, ind_config = 0, ind_array = 0, ind_stats = 0, ind_minimum = 0;
  // Points the coordinate reference at the vector's buffer, so its text is fetched straight into
  // it. Creation can fail, leaving coordref null, which S_migrate checks before use.
  S_OLD_ROW() {
    SgCoordRefCreate(&coordref);
    layer.coordref = coordref;
    if (coordref != nullptr) coordref->srtext = text.data();
  }
  ~S_OLD_ROW() {
    if (coordref == nullptr) return;
    // The text belongs to the vector, so it is detached before the library frees the coordinate
    // reference.
    coordref->srtext = nullptr;
    SgCoordRefFree(coordref);
  }
  // A copy would free the same coordinate reference twice, and its defines would still point into
  // the first object.
  S_OLD_ROW(const S_OLD_ROW&) = delete;
  S_OLD_ROW& operator=(const S_OLD_ROW&) = delete;
};

// The entries follow the select list of S_migrate one for one, 26 in all, so both must change
// together along with define_slots. The coordinate reference must exist, because addresses inside
// it are taken.
int S_define(DB_SDA* sda, S_OLD_ROW& r) {
  TQ_LAYERINFO& l = r.layer;
  COORDREF* c = r.coordref;
  struct Def {
    void* value;
    int32_t size;
    uint16_t type;
    int16_t* indicator;
  } defs[] = {{&l.layer_id, 4, SQLT_INT, nullptr},
              {l.description, sizeof l.description, SQLT_STR, &r.ind_description},
              {&l.grid_sizes[0], 8, SQLT_FLT, nullptr},
              {&l.grid_sizes[1], 8, SQLT_FLT, nullptr},
              {&l.grid_sizes[2], 8, SQLT_FLT, nullptr},
              {&l.envelope.minx, 8, SQLT_FLT, nullptr},
              {&l.envelope.miny, 8, SQLT_FLT, nullptr},
              {&l.envelope.maxx, 8, SQLT_FLT, nullptr},
              {&l.envelope.maxy, 8, SQLT_FLT, nullptr},
              {&l.layer_flags, 4, SQLT_INT, nullptr},
              {l.table_name, sizeof l.table_name, SQLT_STR, nullptr},
              {l.owner, sizeof l.owner, SQLT_STR, nullptr},
              {l.spatial_column, sizeof l.spatial_column, SQLT_STR, nullptr},
              {&l.creation_date, 4, SQLT_INT, nullptr},
              {l.config_keyword, sizeof l.config_keyword, SQLT_STR, &r.ind_config},
              {&l.optimal_array_size, 4, SQLT_INT, &r.ind_array},
              {&l.stats_date, 4, SQLT_INT, &r.ind_stats},
              {&l.minimum_id, 4, SQLT_INT, &r.ind_minimum},
              {&c->falsex, 8, SQLT_FLT, nullptr},
              {&c->falsey, 8, SQLT_FLT, nullptr},
              {&c->xyunits, 8, SQLT_FLT, nullptr},
              {&c->falsez, 8, SQLT_FLT, nullptr},
              {&c->zunits, 8, SQLT_FLT, nullptr},
              {&c->falsem, 8, SQLT_FLT, nullptr},
              {&c->munits, 8, SQLT_FLT, nullptr},
              {r.text.data(), SG_COORDREF_TEXT_SIZE, SQLT_STR, nullptr}};
  int32_t position = 1;
  for (const Def& d : defs) {
    if (int rc = db_sda_define_by_pos(sda, position++, d.value, d.size, d.type, d.indicator,
                                      nullptr, nullptr);
        rc != 0)
      return rc;
  }
  return TQ_SUCCESS;
}

int S_migrate(DB_SESSION* session, const char* old_table) {
  // A table name cannot be bound, so it goes into the text and has to pass as a plain table name
  // first.
  if (db_is_sql_table_name(old_table) == 0) return TQ_INVALID_ARGUMENT;
  S_OLD_ROW row;
  if (row.coordref == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  vek::db::SdaGuard g(session);
  g.sda.define_slots = 26;
  const std::string sql =
      "SELECT layer_id, description, gsize, gsize2, gsize3, minx, miny, maxx, maxy, eflags, "
      "table_name, owner, spatial_column, cdate, layer_config, optimal_array_size, stats_date, "
      "minimum_id, falsex, falsey, xyunits, falsez, zunits, falsem, munits, coord_ref_system" +
      format(" FROM %s\n", old_table);
  if (int rc = db_sda_prepare_stmt(&g.sda, sql.c_str()); rc != 0) return rc;
  if (S_define(&g.sda, row) != 0) {
    db_set_dbms_error(session, db_sda_get_error(&g.sda));
    return TQ_DBMS_ERROR;
  }
  int rc = db_sda_execute(&g.sda, 1);
  // The execute brings the first row and each fetch the next, all into the same buffers.
  for (; rc == 0; rc = db_sda_fetch_stmt(&g.sda, 1)) {
    TQ_LAYERINFO& l = row.layer;
    // A NULL leaves the buffer as it was, with the value of the row before, so each nullable
    // column is reset by hand.
    if (row.ind_description == -1) l.description[0] = '\0';
    if (row.ind_config == -1) l.config_keyword[0] = '\0';
    if (row.ind_array == -1) l.optimal_array_size = 0;
    if (row.ind_stats == -1) l.stats_date = 0;
    // Set for each row whatever the old table held, so the indicator of this column needs no
    // check.
    l.minimum_id = 1;
    l.database_name[0] = '\0';
    l.layer_mask = 0;
    l.base_layer_id = 0;
    // Converted before S_widen, so the envelope is calculated with the flags the new row will
    // have.
    l.layer_flags = S_convert_flags(l.layer_flags);
    S_widen(session, &l);
    // The first failed insert ends the run; rows already written are not taken back here.
    if (int written = DB_layers_def_insert(session, &l); written != 0) return written;
  }
  // The normal end of the loop, reached at once for an empty old table.
  if (rc == DB_ORA_NO_DATA) return TQ_SUCCESS;
  TQS_print_debug(stderr, "DB_layers_table_migrate OCI Execute/Fetch error (%d).\n",
                  rc > 0 ? rc : session->xerr.dbms_code);
  // A positive code is Oracle's own and not yet recorded; otherwise the session's record already
  // holds the error, and the message above takes its code from there.
  if (rc > 0) db_set_dbms_error(session, db_sda_get_error(&g.sda));
  return TQ_DBMS_ERROR;
}

// Appends to the caller's list: *count is the number of ids already in *ids, and new ones follow
// them. With a null *ids the count must be 0 on entry, because writing starts at index *count.
int S_view_layer_ids(DB_SESSION* session, int32_t layer_id, int32_t* count, int32_t** ids) {
  char layers[DB_NAME_SIZE] = {};
  db_layers_table_name(session, layers, sizeof layers);
  vek::db::SdaGuard g(session);
  g.sda.define_slots = 1;
  const std::string sql =
      format("SELECT layer_id from %s WHERE base_layer_id = %d", layers, layer_id);
  if (int rc = db_sda_prepare_stmt(&g.sda, sql.c_str()); rc != 0) return rc;
  int32_t id = 0;
  if (db_sda_define_by_pos(&g.sda, 1, &id, 4, SQLT_INT, nullptr, nullptr, nullptr) != 0)
    return TQ_DBMS_ERROR;
  // A list passed in is taken as exactly full, so the first row found makes it grow.
  int32_t room = *ids != nullptr ? *count : 0;
  int rc = db_sda_execute(&g.sda, 1);
  for (; rc == 0; rc = db_sda_fetch_stmt(&g.sda, 1)) {
    // Grows by ten at a time: from an empty list, room becomes 10 at the first id and 20 at the
    // eleventh.
    if (*count >= room) {
      room = *count + 10;
      auto* grown = static_cast<int32_t*>(
          std::realloc(*ids, static_cast<std::size_t>(room) * sizeof(int32_t)));
      // A failed realloc leaves the old block valid, and *ids still points to it with the ids read
      // so far.
      if (grown == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
      *ids = grown;
    }
    (*ids)[(*count)++] = id;
  }
  // A layer with no view layers also ends here, with the list and count unchanged.
  if (rc == DB_ORA_NO_DATA) return TQ_SUCCESS;
  TQS_print_debug(stderr, "DB_get_view_layer_ids OCI Execute/Fetch error (%d).\n",
                  rc > 0 ? rc : session->xerr.dbms_code);
  if (rc > 0) db_set_dbms_error(session, db_sda_get_error(&g.sda));
  return TQ_DBMS_ERROR;
}

}  // namespace

extern "C" int DB_layers_table_migrate(DB_SESSION* session, const char* old_table) {
  if (session == nullptr || old_table == nullptr) return TQ_NULL_ARGUMENT;
  db_clear_xerr(session);
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return S_migrate(session, old_table); });
}

// The list comes from realloc, so the caller releases it with free, also after an error, when it
// may hold part of the ids.
extern "C" int DB_view_layer_get_ids(DB_SESSION* session, int32_t layer_id, int32_t* count,
                                     int32_t** ids) {
  if (session == nullptr || count == nullptr || ids == nullptr) return TQ_NULL_ARGUMENT;
  db_clear_xerr(session);
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return S_view_layer_ids(session, layer_id, count, ids); });
}
