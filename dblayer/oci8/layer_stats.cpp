// Statistics of a layer's features read from its feature table: counts per entity type,
// extent, id and point ranges, area and length ranges and averages.
#include <cfloat>
#include <cstring>
#include <string>

#include "base/system/api_entry.h"
#include "dblayer/oci8/db_instance.h"
#include "dblayer/oci8/db_names.h"
#include "dblayer/oci8/layer_lookup.h"
#include "dblayer/oci8/sql_string.h"
#include "vek/db_layer_tables.h"
#include "vek/tqs_debug.h"
#include "vek/vek_codes.h"

namespace {

// Minima start at the largest value so that the first row replaces them. The envelope maxima need
// the lowest double because coordinates may be negative, while the other maxima start at the zero
// left by memset, which must therefore run first.
void S_preset(LAYER_STATS& s, int32_t layer_id) {
  std::memset(&s, 0, sizeof s);
  s.layer_id = layer_id;
  s.min_fid = 2147483647;
  s.min_points = 2147483647;
  s.envelope.minx = DBL_MAX;
  s.envelope.miny = DBL_MAX;
  s.min_area = DBL_MAX;
  s.min_length = DBL_MAX;
  s.envelope.maxx = -DBL_MAX;
  s.envelope.maxy = -DBL_MAX;
}

// The count of an entity code, or null for a code outside the nine.
int32_t* S_count_of(LAYER_STATS& s, int32_t entity) {
  // The multipart codes are the single ones plus 256: 257 goes with 1 and 264 with 8.
  switch (entity) {
    case 0: return &s.nil_count;
    case 1: return &s.point_count;
    case 257: return &s.multipoint_count;
    case 2: return &s.line_count;
    case 258: return &s.multiline_count;
    case 4: return &s.simple_line_count;
    case 260: return &s.multi_simple_line_count;
    case 8: return &s.area_count;
    case 264: return &s.multi_area_count;
    default: return nullptr;
  }
}

// The nine defined columns are written straight into this record, so each fetch overwrites the row
// before; S_add_row has to use it up first.
struct S_ROW {
  int32_t fid, entity, points;
  double eminx, eminy, emaxx, emaxy, area, len;
};

// Doubles, because the point total of a large layer can exceed a 32-bit integer.
struct S_SUMS {
  double points = 0, area = 0, length = 0;
};

void S_add_row(LAYER_STATS& s, S_SUMS& sums, const S_ROW& r) {
  if (r.fid < s.min_fid) s.min_fid = r.fid;
  if (r.fid > s.max_fid) s.max_fid = r.fid;
  ++s.total_count;
  int32_t* count = S_count_of(s, r.entity);
  if (count == nullptr) return;  // an unknown entity counts in the total and the ids only
  ++*count;
  if (r.eminx < s.envelope.minx) s.envelope.minx = r.eminx;
  if (r.eminy < s.envelope.miny) s.envelope.miny = r.eminy;
  if (r.emaxx > s.envelope.maxx) s.envelope.maxx = r.emaxx;
  if (r.emaxy > s.envelope.maxy) s.envelope.maxy = r.emaxy;
  if (r.points < s.min_points) s.min_points = r.points;
  if (r.points > s.max_points) s.max_points = r.points;
  sums.points += r.points;
  const bool area = r.entity == 8 || r.entity == 264;
  const bool line = r.entity == 2 || r.entity == 4 || r.entity == 258 || r.entity == 260;
  // Areas add to both the area and the length figures, lines to the length figures only, and
  // points or nil shapes to neither.
  if (area) {
    if (r.area < s.min_area) s.min_area = r.area;
    if (r.area > s.max_area) s.max_area = r.area;
    sums.area += r.area;
  }
  if (area || line) {
    if (r.len < s.min_length) s.min_length = r.len;
    if (r.len > s.max_length) s.max_length = r.len;
    sums.length += r.len;
  }
}

int S_get_stats(DB_SESSION* session, int32_t layer_id, LAYER_STATS& out) {
  db_clear_xerr(session);
  TQ_LAYERINFO layer{};
  if (int rc = db_layer_lookup(session, layer_id, &layer); rc != 0) return rc;
  // A normalized layer has no feature table with these columns, so it is refused before any
  // statement is built.
  if ((layer.layer_flags & DB_STORAGE_NORMALIZED) != 0) return TQ_NORMALIZED_NOT_SUPPORTED;
  // The spatial column's name doubles as the table alias: for SHAPE in GIS.F12 the text reads
  // SELECT SHAPE.fid, ... FROM GIS.F12 SHAPE.
  const char* a = layer.spatial_column;
  char feature[DB_NAME_SIZE] = {};
  db_layer_feature_table_name(&layer, feature, sizeof feature, 1);
  SQL_STRING sql;
  sql_string_init(&sql);
  vek::db::SqlStringGuard guard(sql);
  const std::string select = vek::db::format(
      "SELECT %s.fid, %s.entity, %s.numofpts, %s.eminx, %s.eminy, %s.emaxx, %s.emaxy, %s.area, "
      "%s.len ",
      a, a, a, a, a, a, a, a, a);
  const std::string from = vek::db::format("%s %s", feature, a);
  if (int rc = sql_string_append_list(&sql, select.c_str(), " FROM ", from.c_str(), nullptr);
      rc != 0)
    return rc;

  vek::db::SdaGuard g(session);
  g.sda.define_slots = 9;
  S_ROW row{};
  auto fail = [&] {
    db_set_dbms_error(session, db_sda_get_error(&g.sda));
    return static_cast<int>(TQ_DBMS_ERROR);
  };
  if (db_sda_prepare_stmt(&g.sda, sql.text) != 0) return fail();
  // Positions 1 to 3 are integers and 4 to 9 doubles, in the order of the select list. Changing
  // one means changing the other and define_slots.
  int32_t* ints[3] = {&row.fid, &row.entity, &row.points};
  double* reals[6] = {&row.eminx, &row.eminy, &row.emaxx, &row.emaxy, &row.area, &row.len};
  for (int i = 0; i < 3; ++i) {
    if (db_sda_define_by_pos(&g.sda, i + 1, ints[i], 4, SQLT_INT, nullptr, nullptr, nullptr) != 0)
      return fail();
  }
  for (int i = 0; i < 6; ++i) {
    if (db_sda_define_by_pos(&g.sda, i + 4, reals[i], 8, SQLT_FLT, nullptr, nullptr, nullptr) != 0)
      return fail();
  }
  // Done only after the defines have succeeded, so an earlier failure leaves the caller's record
  // untouched.
  S_preset(out, layer_id);
  S_SUMS sums;
  int rc = db_sda_execute(&g.sda, 1);
  // The execute already fetches the first row, so the loop adds a row before it fetches the next.
  // An empty table gives DB_ORA_NO_DATA at once and the body is not entered.
  for (; rc == 0; rc = db_sda_fetch_stmt(&g.sda, 1)) S_add_row(out, sums, row);
  // The loop ends on any non-zero code, but only running out of rows is a normal end. After
  // another error the record holds partial figures and must not be used.
  if (rc != DB_ORA_NO_DATA) {
    TQS_print_debug(stderr, "DB_layer_get_stats() Fetch Error(%d)\n", g.sda.last_ora);
    return fail();
  }
  if (out.total_count == 0) {
    // Without this an empty layer would report the presets, such as a minimum area of DBL_MAX, as
    // if they were data.
    std::memset(&out, 0, sizeof out);
    out.layer_id = layer_id;
    return TQ_SUCCESS;
  }
  // The divisor cannot be zero after the test above. It is the number of all rows, whatever their
  // entity: two areas of 10 and 20 plus one point give an average area of 30 / 3 = 10.
  out.average_points = sums.points / out.total_count;
  out.average_area = sums.area / out.total_count;
  out.average_length = sums.length / out.total_count;
  return TQ_SUCCESS;
}

}  // namespace

extern "C" int DB_layer_get_stats(DB_SESSION* session, int32_t layer_id, LAYER_STATS* stats) {
  if (session == nullptr || stats == nullptr) return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return S_get_stats(session, layer_id, *stats); });
}
