// Shapes of NORMALIZED layers written as rows of <t>_SDOGEOM: each element (a ring, a point
// of a multipoint, a line part) in rows of up to SDO_ORDCNT / 2 coordinate pairs, a full row
// followed by one that repeats its last point; array inserts; the server's tiler called per
// feature; updates that delete a feature's rows and tiles and write the new shape under its
// old id; the dimension bounds widened by what a stream wrote; shapes nulled by entity type.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/core/db_ora.h"
#include "dblayer/oci8/core/db_stream.h"
#include "dblayer/oci8/feature/feature_insert.h"
#include "dblayer/oci8/layer/layer_lookup.h"
#include "dblayer/oci8/sdo/sdo_layer.h"
#include "dblayer/oci8/sdo/sdo_norm_stream.h"
#include "dblayer/oci8/sdo/sdo_normalized.h"
#include "vek/db_layer.h"
#include "vek/tqs_debug.h"
#include "vek/tqs_validate.h"
#include "vek/vek_codes.h"

using vek::db::format;

namespace {

// Integer division drops an odd ordinate, so an ordcnt of 7 gives 3 pairs. SQL text, bind slots
// and buffers all take their pair count from here and must agree on it.
int32_t S_pairs(const DB_SDO_INFO& info) { return info.ordcnt / 2; }
// True for layers whose tiles this code must not touch: inserts then prepare no tiler statement
// and collect no ids, and db_sdo_update_retile returns at once.
bool S_load_only(const TQ_LAYERINFO* layer) { return (layer->layer_flags & DB_SDO_LOAD_ONLY) != 0; }

// Reports the error and frees the statement as well. The caller must also clear the matching
// prepared flag, or a later call would execute a handle that is gone.
int S_statement_failed(DB_STREAM* stream, DB_SDA* sda, const char* caller, const char* what) {
  return db_sdo_statement_failed(stream, sda, caller, what, true);
}

// Room in the working part for n points (Z and M as asked).
int S_sdo_part_reserve(DB_SDO_PART& part, int32_t n, bool z, bool m) {
  // At least one point is reserved even for an empty shape, so the vectors handed out through
  // data() have an element.
  const auto need = static_cast<std::size_t>(std::max(n, 1));
  if (part.points.size() < need) {
    // Growth is by 50 points or straight to the need, whichever is larger: from 100 points, a need
    // of 101 gives 150 and a need of 400 gives 400. Shapes that grow slowly thus do not resize the
    // vectors each time.
    const std::size_t grown = std::max(part.points.size() + 50, need);
    part.points.resize(grown);
    part.part_offsets.resize(grown + 1);
    // One entry more than the points, because the ring walk in db_sdo_BufferShape reads entry k +
    // 1 and needs a closing 0 even if each point began its own ring.
    part.ring_offsets.resize(grown + 1);
  }
  // Tested apart from the points, since Z may first be asked for when the point vector is already
  // large enough. It follows the size of points, not n, so the arrays stay parallel.
  if (z && part.z.size() < part.points.size()) part.z.resize(part.points.size());
  if (m && part.m.size() < part.points.size()) part.m.resize(part.points.size());
  if (part.shape != nullptr &&
      ZirShapeAllocate(part.shape, static_cast<int32_t>(part.points.size()), z ? 1 : 0, m ? 1 : 0) != 0)
    return TQ_SERVER_OUT_OF_MEMORY;
  return TQ_SUCCESS;
}

// An extent whose minimum exceeds its maximum on either axis counts as empty. The first box then
// replaces it whole, because min and max against the placeholder values could keep a bound that no
// shape has.
void S_widen(DB_STREAM* stream, double minx, double miny, double maxx, double maxy) {
  DB_STREAM_SDO& e = stream->sdo;
  const bool empty = e.extent_min_x > e.extent_max_x || e.extent_min_y > e.extent_max_y;
  if (empty) {
    e.extent_min_x = minx;
    e.extent_min_y = miny;
    e.extent_max_x = maxx;
    e.extent_max_y = maxy;
    return;
  }
  e.extent_min_x = std::min(e.extent_min_x, minx);
  e.extent_min_y = std::min(e.extent_min_y, miny);
  e.extent_max_x = std::max(e.extent_max_x, maxx);
  e.extent_max_y = std::max(e.extent_max_y, maxy);
}

// Executes the pending rows as one array insert.
int S_flush_rows(DB_STREAM* stream, DB_SDO_INFO& info, const char* caller) {
  // With nothing pending no statement runs, so callers may flush unconditionally at the end of a
  // feature even when the last full array has just gone out.
  if (info.pending_rows == 0) return TQ_SUCCESS;
  const int rc = db_sda_execute_stmt(&info.insert_sda, static_cast<uint32_t>(info.pending_rows),
                                     DB_EXEC_NORMAL);
  // Reset before the result is examined, so that after success or failure the next row goes to
  // index 0 and a failed batch is not sent twice.
  info.pending_rows = 0;
  if (rc == 0) return TQ_SUCCESS;
  // The failure path frees the statement. With the flag cleared, db_sdo_insert_stream_feature
  // prepares and binds a new one for the next feature.
  info.insert_prepared = 0;
  return S_statement_failed(stream, &info.insert_sda, caller, "Execute");
}

// The next part of the source shape, from the working position to the next separator, in
// coordinates; areas rebuilt as a one-part polygon, which also gives their ring offsets.
int S_sdo_next_part(DB_STREAM* stream, DB_SDO_INFO& info, const FEATURE_STRUCT& shape) {
  DB_SDO_PART& part = info.part;
  // Parts are divided by a point with x = -1 and y = 0 in the shape's stored integer units. With 5
  // points and the separator at index 2, the first call takes points 0 and 1 and the second starts
  // at 3 and takes 3 and 4.
  int32_t end = part.position;
  while (end < shape.numofpts && !(shape.points[end].x == -1 && shape.points[end].y == 0)) ++end;
  const int32_t count = end - part.position;
  // Z is used only when both the layer and this shape carry it. A shape without Z on a Z layer is
  // still written, with null Z columns.
  const bool z = db_sdo_has_z(stream->layer) && shape.z != nullptr;
  const bool m = db_sdo_has_m(stream->layer) && shape.m != nullptr;
  part.has_z = z ? 1 : 0;
  part.has_m = m ? 1 : 0;
  part.count = count;
  // Offsets left by an earlier area would make a line or point part look like several rings, since
  // db_sdo_BufferShape decides on ring_offsets[1] alone. The zeros also end the list of rings.
  std::fill(part.ring_offsets.begin(), part.ring_offsets.end(), 0);
  const COORDREF* coordref = stream->layer->coordref;
  int rc = ZirSimplePointsToPlane(coordref, count, 0, shape.points + part.position,
                                  z ? shape.z + part.position : nullptr,
                                  m ? shape.m + part.position : nullptr, part.points.data(),
                                  z ? part.z.data() : nullptr, m ? part.m.data() : nullptr);
  // Steps over the separator. After the last part the position is numofpts + 1, which ends the
  // caller's loop as well as numofpts would.
  part.position = end + 1;
  if (rc != 0) return TQS_map_shape_error_to_vek(rc);
  // Without the multi-part bit, simple and multi-part areas take the same path. Each part is
  // handled alone here, so the bit has no more use.
  const int32_t base = shape.entity & ~SG_MULTI_PART_SHAPE;
  if (base == SG_AREA_SHAPE && count > 0) {
    // The points are read back over the converted ones because the ring offsets index the
    // polygon's own point order, not necessarily the order of the source.
    rc = SgShapeGeneratePolygon(count, 1, nullptr, part.points.data(), z ? part.z.data() : nullptr,
                                m ? part.m.data() : nullptr, part.shape);
    if (rc == 0)
      rc = SgShapeGetAllPoints(part.shape, 1, nullptr, part.ring_offsets.data(), part.points.data(),
                               z ? part.z.data() : nullptr, m ? part.m.data() : nullptr);
    if (rc != 0) return TQS_map_shape_error_to_vek(rc);
  }
  return TQ_SUCCESS;
}

// Writes the elements of the working part, numbered from e; *last gets the last number used.
int db_sdo_BufferShape(DB_STREAM* stream, DB_SDO_INFO& info, int32_t gid, int32_t etype,
                       int32_t e, int32_t* last) {
  DB_SDO_PART& part = info.part;
  const int32_t pairs = S_pairs(info);
  struct Element {
    int32_t begin, count, eseq;
  };
  std::vector<Element> elements;
  // Entry 0 is 0 for the first ring, so a non-zero entry 1 means there are at least two rings. A
  // polygon with a single ring goes through the last branch as one plain element.
  const bool rings = part.count > 0 && part.ring_offsets.size() > 1 && part.ring_offsets[1] != 0;
  if (rings) {
    int32_t k = 0;
    while (true) {
      const int32_t begin = part.ring_offsets[static_cast<std::size_t>(k)];
      const int32_t next = part.ring_offsets[static_cast<std::size_t>(k + 1)];
      // A 0 marks the end of the offsets, and the last ring then runs to part.count. With offsets
      // 0, 5, 9, 0 and 12 points the elements hold 5, 4 and 3 points and are numbered e, e + 1 and
      // e + 2.
      const int32_t end = next != 0 ? next : part.count;
      elements.push_back({begin, end - begin, e + k});
      if (next == 0) break;
      ++k;
    }
  } else if (etype == 1 && part.count >= 2) {
    // Each point becomes an element of its own with a single row, so no point is ever repeated
    // here. One point alone takes the branch below.
    for (int32_t i = 0; i < part.count; ++i) elements.push_back({i, 1, i});
  } else {
    elements.push_back({0, part.count, e});
  }
  for (const Element& el : elements) {
    int32_t at = el.begin;
    const int32_t stop = el.begin + el.count;
    // The sequence restarts at 0 for each element, so a row's place is given by gid, eseq and seq
    // together.
    int32_t seq = 0;
    do {
      const int32_t row = info.pending_rows;
      const auto r = static_cast<std::size_t>(row);
      // With 4 pairs per row, an element of 10 points fills rows with points 0-3, 3-6 and 6-9:
      // after each of the first two rows, at goes back by one, from 4 to 3 and from 7 to 6. An
      // element of exactly 4 points ends after one row, because at has then reached stop.
      const int32_t take = std::min(pairs, stop - at);
      for (int32_t p = 0; p < pairs; ++p) {
        const auto pp = static_cast<std::size_t>(p);
        if (p < take) {
          const auto src = static_cast<std::size_t>(at + p);
          info.x[pp][r] = part.points[src].x;
          info.y[pp][r] = part.points[src].y;
          // X and Y share one indicator: 0 stores the value and -1 stores null. It has to be set
          // for each pair of each row, because the arrays still hold the indicators of earlier
          // batches.
          info.xy_ind[pp][r] = 0;
          // The Z vectors exist only for layers with Z columns, so their emptiness serves as the
          // layer test. The part's own flag then chooses between value and null.
          if (!info.zv.empty()) {
            info.zv[pp][r] = part.has_z != 0 ? part.z[src] : 0.0;
            info.z_ind[pp][r] = part.has_z != 0 ? 0 : -1;
          }
          if (!info.mv.empty()) {
            info.mv[pp][r] = part.has_m != 0 ? part.m[src] : 0.0;
            info.m_ind[pp][r] = part.has_m != 0 ? 0 : -1;
          }
        } else {
          // Pairs beyond the element's last point become null. A reader can tell the end of a
          // short row from that, so the values left in x and y do not matter.
          info.xy_ind[pp][r] = -1;
          if (!info.zv.empty()) info.z_ind[pp][r] = -1;
          if (!info.mv.empty()) info.m_ind[pp][r] = -1;
        }
      }
      info.gid[r] = gid;
      info.etype[r] = etype;
      info.eseq[r] = el.eseq;
      info.seq[r] = seq++;
      ++info.pending_rows;
      // A full row that leaves points starts the next one again at its last point (rows of
      // one pair cannot repeat a point and still move on).
      at += take;
      if (take == pairs && pairs > 1 && at < stop) --at;
      // The array can fill in the middle of an element. It is sent at once and the element goes on
      // at index 0, so one feature may take several executions. If a later one fails, the rows
      // already sent stay in the open transaction.
      if (info.pending_rows >= info.rows_per_array) {
        if (int rc = S_flush_rows(stream, info, "db_sdo_BufferShape"); rc != 0)
          return rc;
      }
    } while (at < stop);
    *last = el.eseq;
  }
  if (elements.empty()) *last = e;
  return TQ_SUCCESS;
}

}  // namespace

// ---- The block ------------------------------------------------------------------------------

int db_sdo_statement_failed(DB_STREAM* stream, DB_SDA* sda, const char* caller, const char* what,
                            bool free_statement) {
  // The error has to be read before the handle may be freed below. Callers whose SDA belongs to a
  // guard pass false for free_statement, so that the guard does the freeing.
  const DB_OCI_ERROR error = db_sda_get_error(sda);
  TQS_print_debug(stderr, "%s %s Error (%d)\n", caller, what, error.ora_code);
  db_stream_set_dbms_error(stream, error);
  if (free_statement) db_sda_free(sda);
  return TQ_DBMS_ERROR;
}

// Readers that define columns by position must keep this order, where SDO_SEQ comes before
// SDO_ETYPE, unlike in the INSERT. For one pair with Z the list ends in SDO_X1, SDO_Y1,Z_1 once
// the last comma is removed.
std::string db_sdo_geometry_select_list(const TQ_LAYERINFO* layer, int32_t pairs) {
  std::string list = "SDO_GID, SDO_ESEQ, SDO_SEQ, SDO_ETYPE,";
  for (int32_t i = 1; i <= pairs; ++i) {
    list += format("%s%d, %s%d,", "SDO_X", i, "SDO_Y", i);
    if (db_sdo_has_z(layer)) list += format("%s%d,", "Z_", i);
    if (db_sdo_has_m(layer)) list += format("%s%d,", "M_", i);
  }
  list.pop_back();
  return list;
}

// Creates the block on first use and returns the same one afterwards; null means out of memory.
// All five statements are initialized here, so the cleanup functions can free them whether or not
// they were ever prepared. The stream owns the block until db_sdo_stream_free.
DB_SDO_INFO* db_sdo_info(DB_STREAM* stream) {
  if (stream->sdo.info == nullptr) {
    auto* info = new (std::nothrow) DB_SDO_INFO();
    if (info == nullptr) return nullptr;
    db_sda_init(stream->session, &info->insert_sda);
    db_sda_init(stream->session, &info->index_sda);
    db_sda_init(stream->session, &info->delete_sdas[0]);
    db_sda_init(stream->session, &info->delete_sdas[1]);
    db_sda_init(stream->session, &info->fetch_sda);
    stream->sdo.info = info;
  }
  return stream->sdo.info;
}

// Releases the block with its statements and the shapes it owns. The pointer is cleared at the
// end, so a second call does nothing and a later db_sdo_info builds a new block.
void db_sdo_stream_free(DB_STREAM* stream) {
  DB_SDO_INFO* info = stream->sdo.info;
  if (info == nullptr) return;
  db_sda_free(&info->insert_sda);
  db_sda_free(&info->index_sda);
  db_sda_free(&info->delete_sdas[0]);
  db_sda_free(&info->delete_sdas[1]);
  db_sda_free(&info->fetch_sda);
  info->window_inserts.clear();
  SgShapeFree(info->part.shape);
  for (FEATURE_STRUCT* s : info->fetch_shapes) SgShapeFree(s);
  delete info;
  stream->sdo.info = nullptr;
}

void db_sdo_free_insert_buffers(DB_STREAM* stream) {
  DB_SDO_INFO* info = stream->sdo.info;
  if (info == nullptr) return;
  info->x.clear();
  info->y.clear();
  info->zv.clear();
  info->mv.clear();
  info->xy_ind.clear();
  info->z_ind.clear();
  info->m_ind.clear();
  // Zero makes db_sdo_init_insert_buffers allocate the coordinate arrays again at the next bind.
  info->allocated_pairs = 0;
  info->id_list.clear();
  // The shape is held aside because assigning a fresh part would lose the pointer to it. It is
  // reused by later inserts and released only in db_sdo_stream_free.
  FEATURE_STRUCT* shape = info->part.shape;
  info->part = DB_SDO_PART{};
  info->part.shape = shape;
  info->update_mode = 0;
}

// Multi-part entities are the simple ones plus 256, so 8 and 264 both give 3. Type 1 matters
// beyond the stored column: it makes db_sdo_BufferShape write each point as its own element.
// Unlisted entities give 0.
int32_t db_sdo_etype_of_entity(int32_t entity) {
  switch (entity) {
    case 0:
    case 1:
    case 257: return 1;
    case 2:
    case 4:
    case 258:
    case 260: return 2;
    case 8:
    case 264: return 3;
    default: return 0;
  }
}

// ---- Layer parameters ----------------------------------------------------------------------------

int db_sdo_LoadLayerInfo(DB_STREAM* stream) {
  DB_SDO_INFO* info = db_sdo_info(stream);
  if (info == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  // The parameters are read once and kept until db_sdo_stream_close clears the flag. A failed read
  // leaves the flag at 0, so the next call tries again.
  if (info->loaded != 0) return TQ_SUCCESS;
  if (stream->layer == nullptr) return TQ_NULL_ARGUMENT;
  const int rc = db_sdo_GetSDOLAYERInfo(stream->session, stream->layer,
                                        db_sdo_table_name(*stream->layer, "_SDOLAYER").c_str(),
                                        &info->ordcnt, &info->level, &info->verify);
  if (rc != 0) {
    db_stream_copy_xerr(stream->session, stream);
    return rc;
  }
  info->loaded = 1;
  // Rounded down to whole pairs, as in S_pairs: an ordcnt of 7 is published as 6.
  stream->query.sdo_ordinate_count = 2 * (info->ordcnt / 2);
  stream->query.sdo_layer_loaded = 1;
  return TQ_SUCCESS;
}

int db_sdo_GetDimensionInfo(DB_STREAM* stream, const char* dimension_table) {
  DB_SDO_INFO* info = db_sdo_info(stream);
  if (info == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  // For an external layer the name column is left out of the query, and the names are worked out
  // from the dimension numbers instead.
  const bool external = stream->layer != nullptr && (stream->layer->layer_flags & DB_SDO_EXTERNAL) != 0;
  const std::string sql =
      external ? format("SELECT sdo_dimnum, sdo_lb, sdo_ub, sdo_tolerance FROM %s ", dimension_table)
               : format("SELECT sdo_dimnum, sdo_lb, sdo_ub, sdo_tolerance, sdo_dimname FROM %s ",
                        dimension_table);
  vek::db::SdaGuard g(stream->session);
  g.sda.define_slots = 5;
  if (db_stream_prepare_stmt(stream, &g.sda, sql.c_str()) != 0) return TQ_DBMS_ERROR;
  // Room for three rows though two are required: the third slot lets the fetch notice a table with
  // more than two dimensions.
  int32_t number[3] = {};
  double lower[3] = {}, upper[3] = {}, tolerance[3] = {};
  char names[3][31] = {};
  if (db_sda_define_by_pos(&g.sda, 1, number, 4, SQLT_INT, nullptr, nullptr, nullptr) != 0 ||
      db_sda_define_by_pos(&g.sda, 2, lower, 8, SQLT_FLT, nullptr, nullptr, nullptr) != 0 ||
      db_sda_define_by_pos(&g.sda, 3, upper, 8, SQLT_FLT, nullptr, nullptr, nullptr) != 0 ||
      db_sda_define_by_pos(&g.sda, 4, tolerance, 8, SQLT_FLT, nullptr, nullptr, nullptr) != 0 ||
      (!external && db_sda_define_by_pos(&g.sda, 5, names, 31, SQLT_STR, nullptr, nullptr, nullptr) != 0)) {
    TQS_print_debug(stderr, "db_sdo_GetDimensionInfo Bind Error (%d)\n", db_sda_get_error(&g.sda).ora_code);
    return TQ_DBMS_ERROR;
  }
  // Asking for three rows when the table has two ends in "no data", which is therefore the normal
  // outcome. The row count decides whether the result is usable.
  const int rc = db_sda_execute_stmt(&g.sda, 3, DB_EXEC_NORMAL);
  const int32_t rows = db_sda_get_row_count(&g.sda);
  if ((rc != 0 && rc != DB_ORA_NO_DATA) || rows != 2) {
    if (rows > 2) TQS_print_debug(stderr, "db_sdo_GetDimensionInfo(): Invalid number of rows fetched. (%d).\n", rows);
    else TQS_print_debug(stderr, "db_sdo_GetDimensionInfo (): WRONG NO OF ROWS FOUND in NORM. DIM TAB. (%d).\n", rows);
    db_stream_set_dbms_error(stream, db_sda_get_error(&g.sda));
    // Set after the Oracle error is stored, so that the stream's main code names the row count
    // problem.
    stream->xerr.error_code = TQ_SDO_DIMENSION_ROWS;
    return TQ_SDO_DIMENSION_ROWS;
  }
  for (int i = 0; i < 2; ++i) {
    info->dim_number[i] = number[i];
    info->dim_lower[i] = lower[i];
    info->dim_upper[i] = upper[i];
    info->dim_tolerance[i] = tolerance[i];
    // The first row's number settles both names. If it is 1, row 0 is X and row 1 is Y; if it is
    // 2, row 0 is Y and row 1 is X.
    if (external)
      std::snprintf(info->dim_name[i], sizeof info->dim_name[i], "%s",
                    (number[0] == 2) != (i == 1) ? "Y" : "X");
    else
      std::snprintf(info->dim_name[i], sizeof info->dim_name[i], "%s", names[i]);
  }
  return TQ_SUCCESS;
}

// ---- Inserts ---------------------------------------------------------------------------------

int db_sdo_init_insert_buffers(DB_STREAM* stream) {
  if (int rc = db_sdo_LoadLayerInfo(stream); rc != 0) return rc;
  DB_SDO_INFO& info = *stream->sdo.info;
  const TQ_LAYERINFO* layer = stream->layer;
  const int32_t pairs = S_pairs(info);
  const int32_t array_size = std::max(stream->options.array_size, 1);
  // The array length is worked out once and kept until db_sdo_stream_close sets it back to 0,
  // because buffers and array executions both rely on it.
  if (info.rows_per_array == 0) {
    const int32_t buffer = layer->optimal_array_size > 0 ? layer->optimal_array_size
                                                         : stream->options.shape_buffer_size;
    if (buffer < 8 * array_size) return TQ_SHAPE_BUFFER_TOO_SMALL;
    // Bytes of ordinates in one row: 16 per pair, plus 8 each for Z and M. With 8 pairs and Z that
    // is 192, so 100 rows need 19200 bytes; a buffer of 16384 cuts the array to 16384 / 192 = 85
    // rows. The product is taken in 64 bits so that large options do not overflow.
    int32_t row = 16 * pairs + (db_sdo_has_z(layer) ? 8 * pairs : 0) + (db_sdo_has_m(layer) ? 8 * pairs : 0);
    // Keeps the division below from dividing by zero when there are no pairs.
    row = std::max(row, 1);
    info.rows_per_array = static_cast<int64_t>(array_size) * row <= buffer ? array_size : buffer / row;
    // Reached with 0 when a single row is larger than the whole buffer.
    if (info.rows_per_array <= 0) return TQ_SHAPE_BUFFER_TOO_SMALL;
  }
  const auto rows = static_cast<std::size_t>(info.rows_per_array);
  try {
    for (auto* v : {&info.gid, &info.eseq, &info.seq, &info.etype})
      if (v->size() < rows) v->assign(rows, 0);
    if (info.allocated_pairs < pairs || info.x.empty()) {
      const auto p = static_cast<std::size_t>(pairs);
      info.x.assign(p, std::vector<double>(rows));
      info.y.assign(p, std::vector<double>(rows));
      info.xy_ind.assign(p, std::vector<int16_t>(rows));
      // Cleared first and filled again only if the layer has the dimension. Binding and buffering
      // treat an empty vector as "no such column", so nothing may be left from an earlier layout.
      info.zv.clear();
      info.z_ind.clear();
      info.mv.clear();
      info.m_ind.clear();
      if (db_sdo_has_z(layer)) {
        info.zv.assign(p, std::vector<double>(rows));
        info.z_ind.assign(p, std::vector<int16_t>(rows));
      }
      if (db_sdo_has_m(layer)) {
        info.mv.assign(p, std::vector<double>(rows));
        info.m_ind.assign(p, std::vector<int16_t>(rows));
      }
      info.allocated_pairs = pairs;
    }
    if (info.accepted.size() < rows) info.accepted.assign(rows, 0);
    if (!S_load_only(layer)) info.id_list.reserve(static_cast<std::size_t>(array_size));
  } catch (const std::bad_alloc&) {
    return TQ_SERVER_OUT_OF_MEMORY;
  }
  // One shape is kept for rebuilding areas. When it already exists, it takes over the layer's
  // coordinate reference, since the polygons are generated in the layer's plane coordinates.
  if (info.part.shape == nullptr) {
    if (SgShapeCreate(layer->coordref, &info.part.shape) != 0) return TQ_SERVER_OUT_OF_MEMORY;
  } else if (layer->coordref != nullptr && info.part.shape->coordref != nullptr) {
    SgCoordRefDuplicate(layer->coordref, info.part.shape->coordref);
  }
  return TQ_SUCCESS;
}

int db_init_insert_sdo_feature(DB_STREAM* stream) {
  if (int rc = db_sdo_LoadLayerInfo(stream); rc != 0) return rc;
  DB_SDO_INFO& info = *stream->sdo.info;
  const TQ_LAYERINFO* layer = stream->layer;
  // Owner and table name become part of the SQL text, where identifiers cannot be bound, so a name
  // that does not pass the check ends the call here.
  if (!db_sdo_name_ok(layer->owner) || !db_sdo_name_ok(layer->table_name)) return TQ_TABLE_NOEXIST;
  const int32_t pairs = S_pairs(info);
  // Columns and placeholders are built side by side and must stay in the same order. The
  // placeholder names are formed again in db_bind_insert_sdo_feature, so a change of spelling has
  // to be made in both places.
  std::string columns = "(sdo_gid, sdo_eseq, sdo_etype, sdo_seq, ";
  std::string values = "(:sdo_gid, :sdo_eseq, :sdo_etype, :sdo_seq, ";
  for (int32_t i = 1; i <= pairs; ++i) {
    columns += format(" %s%d , %s%d,", "SDO_X", i, "SDO_Y", i);
    values += format(" :%s%d, :%s%d,", "SDO_X", i, "SDO_Y", i);
    if (db_sdo_has_z(layer)) {
      columns += format(" %s%d,", "Z_", i);
      values += format(" :%s%d,", "Z_", i);
    }
    if (db_sdo_has_m(layer)) {
      columns += format(" %s%d,", "M_", i);
      values += format(" :%s%d,", "M_", i);
    }
  }
  // Turns the comma after the last ordinate into the closing parenthesis.
  columns.back() = ')';
  values.back() = ')';
  const std::string sql = format("INSERT INTO %s %s VALUES %s",
                                 db_sdo_table_name(*layer, "_SDOGEOM").c_str(), columns.c_str(),
                                 values.c_str());
  // The old statement is released first, so preparing again, for instance when an update begins,
  // does not leak a handle.
  db_sda_free(&info.insert_sda);
  db_sda_init(stream->session, &info.insert_sda);
  // Four fixed columns plus two to four per pair: 8 pairs with Z need 4 + 8 * 3 = 28 slots.
  info.insert_sda.bind_slots = 4 + pairs * (2 + (db_sdo_has_z(layer) ? 1 : 0) + (db_sdo_has_m(layer) ? 1 : 0));
  if (int rc = db_stream_prepare_stmt(stream, &info.insert_sda, sql.c_str()); rc != 0) return rc;
  // Prepared does not mean bound: db_bind_insert_sdo_feature must follow before the first
  // execution, and it clears this flag if a bind fails.
  info.insert_prepared = 1;
  info.ordinates_per_row = 2 * pairs;
  return TQ_SUCCESS;
}

int db_init_insert_sdoindex(DB_STREAM* stream, int32_t /*reserved*/) {
  DB_SDO_INFO* info = db_sdo_info(stream);
  if (info == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  db_sda_free(&info->index_sda);
  db_sda_init(stream->session, &info->index_sda);
  info->index_sda.bind_slots = 3;
  const char* sql =
      "BEGIN SDO_ADMIN.UPDATE_INDEX_FIXED (:layer, :gid, :tile_size, FALSE, FALSE, FALSE); END;";
  if (int rc = db_stream_prepare_stmt(stream, &info->index_sda, sql); rc != 0) return rc;
  info->index_prepared = 1;
  // Copied from the layer parameters, which must be loaded by now. In db_sdo_insert_stream_feature
  // the preparation of the row insert, which comes first, sees to that.
  info->index_tile_size = info->level;
  std::snprintf(info->index_layer, sizeof info->index_layer, "%s.%s", stream->layer->owner,
                stream->layer->table_name);
  return TQ_SUCCESS;
}

namespace {

int db_bind_insert_sdoindex(DB_STREAM* stream, DB_SDO_INFO& info) {
  DB_SDA* sda = &info.index_sda;
  // Binds addresses inside the info block, so later calls only change index_gid and execute. The
  // length counts the terminator, as a null-terminated SQLT_STR value requires.
  if (db_sda_bind_by_name(sda, ":layer", info.index_layer,
                          static_cast<int32_t>(std::strlen(info.index_layer) + 1), SQLT_STR,
                          nullptr, nullptr) != 0 ||
      db_sda_bind_by_name(sda, ":gid", &info.index_gid, 4, SQLT_INT, nullptr, nullptr) != 0 ||
      db_sda_bind_by_name(sda, ":tile_size", &info.index_tile_size, 4, SQLT_INT, nullptr, nullptr) != 0) {
    info.index_prepared = 0;
    return S_statement_failed(stream, sda, "db_bind_insert_sdoindex", "Bind");
  }
  return TQ_SUCCESS;
}

}  // namespace

int db_bind_insert_sdo_feature(DB_STREAM* stream, int32_t shape_column) {
  DB_SDO_INFO* info = db_sdo_info(stream);
  if (info == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  // Remembered because db_sdo_init_insert_for_update binds again without being given the column.
  info->shape_column = shape_column;
  // The buffers must have their final size before the binds, which record the vectors' addresses.
  // Resizing them afterwards would leave the statement pointing at freed memory.
  if (int rc = db_sdo_init_insert_buffers(stream); rc != 0) return rc;
  DB_SDA* sda = &info->insert_sda;
  bool ok = db_sda_bind_by_name(sda, ":sdo_gid", info->gid.data(), 4, SQLT_INT, nullptr, nullptr) == 0 &&
            db_sda_bind_by_name(sda, ":sdo_eseq", info->eseq.data(), 4, SQLT_INT, nullptr, nullptr) == 0 &&
            db_sda_bind_by_name(sda, ":sdo_etype", info->etype.data(), 4, SQLT_INT, nullptr, nullptr) == 0 &&
            db_sda_bind_by_name(sda, ":sdo_seq", info->seq.data(), 4, SQLT_INT, nullptr, nullptr) == 0;
  const int32_t pairs = S_pairs(*info);
  for (int32_t i = 1; ok && i <= pairs; ++i) {
    // Storage goes by pair first and row second, so each table column has its own contiguous
    // array, which an array bind needs.
    const auto p = static_cast<std::size_t>(i - 1);
    ok = db_sda_bind_by_name(sda, format(":%s%d", "SDO_X", i).c_str(), info->x[p].data(), 8, SQLT_FLT,
                             info->xy_ind[p].data(), nullptr) == 0 &&
         db_sda_bind_by_name(sda, format(":%s%d", "SDO_Y", i).c_str(), info->y[p].data(), 8, SQLT_FLT,
                             info->xy_ind[p].data(), nullptr) == 0;
    if (ok && !info->zv.empty())
      ok = db_sda_bind_by_name(sda, format(":%s%d", "Z_", i).c_str(), info->zv[p].data(), 8, SQLT_FLT,
                               info->z_ind[p].data(), nullptr) == 0;
    if (ok && !info->mv.empty())
      ok = db_sda_bind_by_name(sda, format(":%s%d", "M_", i).c_str(), info->mv[p].data(), 8, SQLT_FLT,
                               info->m_ind[p].data(), nullptr) == 0;
  }
  if (!ok) {
    info->insert_prepared = 0;
    return S_statement_failed(stream, sda, "db_bind_insert_sdo_feature", "Bind");
  }
  // The tiler is bound only where each feature is tiled at once. Updates leave it out, because
  // db_sdo_update_retile tiles the whole layer afterwards.
  if (!S_load_only(stream->layer) && info->update_mode == 0 && info->index_prepared != 0)
    return db_bind_insert_sdoindex(stream, *info);
  return TQ_SUCCESS;
}

int db_sdo_execute_insert_feature(DB_STREAM* stream, int32_t* fid) {
  DB_SDO_INFO* info = stream->sdo.info;
  if (info == nullptr || info->current == nullptr || info->insert_prepared == 0) return TQ_INVALID_ARGUMENT;
  const TQS_COMP_FEATURE& feature = *info->current;
  const FEATURE_STRUCT& shape = feature.shape;
  const TQ_LAYERINFO* layer = stream->layer;
  // Rows left over from a feature that failed halfway are dropped here, so they cannot be written
  // along with this one.
  info->pending_rows = 0;
  info->part.position = 0;
  // 2. The id.
  int32_t gid = 0;
  // With given ids the caller's *fid is used as it stands. Otherwise the next id is drawn and
  // handed back through *fid, even if writing the rows fails later.
  if (info->given_ids != 0) {
    gid = *fid;
  } else {
    gid = db_stream_next_feature_id(stream, 1);
    if (gid <= 0) {
      if (gid == TQ_DBMS_ERROR) db_stream_copy_xerr(stream->session, stream);
      return gid < 0 ? gid : TQ_FAILURE;
    }
    *fid = gid;
  }
  // 3, 4.
  const int32_t etype = db_sdo_etype_of_entity(shape.entity);
  // Sized for all points of the shape, which no single part can exceed, so S_sdo_next_part can
  // write into the vectors without checking them.
  if (int rc = S_sdo_part_reserve(info->part, shape.numofpts, db_sdo_has_z(layer), db_sdo_has_m(layer)); rc != 0)
    return rc;
  info->id_list.clear();
  // 5, 6.
  if (shape.numofpts <= 0 || shape.points == nullptr) {
    // A shape without points is still written as one row with null ordinates, so its id is present
    // in the geometry table.
    const std::size_t r = 0;
    info->gid[r] = gid;
    info->etype[r] = etype;
    info->eseq[r] = 0;
    info->seq[r] = 0;
    for (auto& v : info->xy_ind) v[r] = -1;
    for (auto& v : info->z_ind) v[r] = -1;
    for (auto& v : info->m_ind) v[r] = -1;
    info->pending_rows = 1;
  } else {
    // Element numbers run on across parts: if the first part has two rings, they take 0 and 1 and
    // the next part starts at 2.
    int32_t e = 0;
    while (info->part.position < shape.numofpts) {
      if (int rc = S_sdo_next_part(stream, *info, shape); rc != 0) return rc;
      // Two separators in a row make an empty part, which writes no row and uses up no element
      // number.
      if (info->part.count == 0) continue;
      int32_t last = e;
      if (int rc = db_sdo_BufferShape(stream, *info, gid, etype, e, &last); rc != 0) return rc;
      if (!S_load_only(layer) && (info->id_list.empty() || info->id_list.back() != gid))
        info->id_list.push_back(gid);
      e = last + 1;
    }
  }
  // 7.
  if (int rc = S_flush_rows(stream, *info, "db_sdo_execute_insert_feature"); rc != 0)
    return rc;
  // 8, 10. The edit extent and the stream's envelope, in coordinates.
  if (shape.numofpts > 0 && layer->coordref != nullptr) {
    // Only reached once all rows are in, so a failed feature does not widen anything. The shape's
    // envelope is in stored units and is converted first, because both extents below are kept in
    // plane coordinates.
    const POINT corners[2] = {{shape.envelope.minx, shape.envelope.miny},
                              {shape.envelope.maxx, shape.envelope.maxy}};
    SG_POINT out[2] = {};
    if (ZirSimplePointsToPlane(layer->coordref, 2, 0, corners, nullptr, nullptr, out, nullptr,
                               nullptr) == 0) {
      // Collects the extent that DB_update_sdodim_table later compares with the stored bounds; the
      // next line feeds the stream's general envelope.
      S_widen(stream, out[0].x, out[0].y, out[1].x, out[1].y);
      db_stream_union_envelope(stream, out[0].x, out[0].y, out[1].x, out[1].y);
    }
  }
  // 9. The tiles of the new feature.
  if (!S_load_only(layer) && info->update_mode == 0 && shape.numofpts > 0 && info->index_prepared != 0) {
    for (int32_t id : info->id_list) {
      // The bind refers to this field, so setting it is all that selects the feature. The call has
      // to come after the flush, since the tiler works from the rows in the table.
      info->index_gid = id;
      if (db_sda_execute_stmt(&info->index_sda, 1, DB_EXEC_NORMAL) != 0) {
        info->index_prepared = 0;
        return S_statement_failed(stream, &info->index_sda, "db_exec_insert_sdoindex", "Execute");
      }
    }
  }
  return TQ_SUCCESS;
}

// Prepares the statements before the first feature, and again whenever a failure has cleared
// insert_prepared. The order matters: the row insert loads the layer parameters, the tiler
// statement uses the level from them, and the bind step attaches the tiler only if it is already
// prepared.
int db_sdo_insert_stream_feature(DB_STREAM* stream, int32_t shape_column,
                                 const TQS_COMP_FEATURE* feature, int32_t* fid) {
  DB_SDO_INFO* info = db_sdo_info(stream);
  if (info == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  if (info->insert_prepared == 0) {
    if (int rc = db_init_insert_sdo_feature(stream); rc != 0) return rc;
    if (!S_load_only(stream->layer)) {
      if (int rc = db_init_insert_sdoindex(stream, 0); rc != 0) return rc;
    }
    if (int rc = db_bind_insert_sdo_feature(stream, shape_column); rc != 0) return rc;
  }
  info->current = feature;
  const int rc = db_sdo_execute_insert_feature(stream, fid);
  // The feature belongs to the caller and is borrowed for this call only, so the pointer must not
  // outlast it.
  info->current = nullptr;
  return rc;
}

// ---- Updates ---------------------------------------------------------------------------------

int db_sdo_init_insert_for_update(DB_STREAM* stream, void* shape_value, int32_t first_batch) {
  DB_SDO_INFO* info = db_sdo_info(stream);
  if (info == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  info->current = static_cast<const TQS_COMP_FEATURE*>(shape_value);
  // Later batches reuse the bound statement and only exchange the feature.
  if (first_batch == 0) return TQ_SUCCESS;
  // Set before binding, because the bind step reads it to decide whether to attach the tiler.
  info->update_mode = 1;
  if (int rc = db_init_insert_sdo_feature(stream); rc != 0) return rc;
  if (int rc = db_bind_insert_sdo_feature(stream, info->shape_column); rc != 0) return rc;
  info->given_ids = 1;
  return TQ_SUCCESS;
}

int db_sdo_init_update_features(DB_STREAM* stream, int32_t first_batch, void* shape_value,
                                int32_t count, const int32_t* ids) {
  DB_SDO_INFO* info = db_sdo_info(stream);
  if (info == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  if (count <= 0 || ids == nullptr) return TQ_INVALID_ARGUMENT;
  const TQ_LAYERINFO* layer = stream->layer;
  // Every failure once the arguments are accepted releases both delete statements, since one
  // without the other would remove rows but leave tiles, or the reverse.
  auto fail = [&](int rc) {
    db_sda_free(&info->delete_sdas[0]);
    db_sda_free(&info->delete_sdas[1]);
    return rc;
  };
  if (first_batch != 0) {
    // For three ids this gives ":FID1,:FID2,:FID3)"; the opening parenthesis is in the DELETE text
    // below.
    std::string list;
    for (int32_t i = 1; i <= count; ++i) list += format(":FID%d,", i);
    list.back() = ')';
    const char* suffixes[2] = {"_SDOGEOM", "_SDOINDEX"};
    for (int k = 0; k < 2; ++k) {
      DB_SDA* sda = &info->delete_sdas[k];
      db_sda_free(sda);
      db_sda_init(stream->session, sda);
      sda->bind_slots = count;
      const std::string sql = format("DELETE FROM %s WHERE sdo_gid in (%s",
                                     db_sdo_table_name(*layer, suffixes[k]).c_str(), list.c_str());
      if (int rc = db_stream_prepare_stmt(stream, sda, sql.c_str()); rc != 0) return fail(rc);
    }
    info->prepared_id_count = count;
    info->update_mode = 1;
  }
  // The first batch fixes the number of placeholders. Smaller batches fit by padding, larger ones
  // are refused.
  if (count > info->prepared_id_count) return fail(TQ_INVALID_ARGUMENT);
  // S_bind_delete_columns: the batch's ids, then 0 (no feature) in the places left.
  info->delete_ids.assign(static_cast<std::size_t>(info->prepared_id_count), 0);
  std::copy(ids, ids + count, info->delete_ids.begin());
  // Both statements bind the same id vector, and the binds are renewed for each batch because
  // assign may have moved its storage. With five places and ids 7 and 9 the vector holds 7, 9, 0,
  // 0, 0.
  for (int k = 0; k < 2; ++k) {
    for (int32_t i = 1; i <= info->prepared_id_count; ++i) {
      if (db_sda_bind_by_name(&info->delete_sdas[k], format(":FID%d", i).c_str(),
                              &info->delete_ids[static_cast<std::size_t>(i - 1)], 4, SQLT_INT,
                              nullptr, nullptr) != 0) {
        const DB_OCI_ERROR error = db_sda_get_error(&info->delete_sdas[k]);
        TQS_print_debug(stderr, "S_bind_delete_columns Bind Error (%d)\n", error.ora_code);
        db_stream_set_dbms_error(stream, error);
        return fail(TQ_DBMS_ERROR);
      }
    }
  }
  if (first_batch != 0) {
    if (int rc = db_sdo_init_insert_for_update(stream, shape_value, 1); rc != 0) return fail(rc);
  } else {
    info->current = static_cast<const TQS_COMP_FEATURE*>(shape_value);
  }
  return TQ_SUCCESS;
}

int db_sdo_execute_update_features(DB_STREAM* stream, int32_t count, const int32_t* ids) {
  DB_SDO_INFO* info = stream->sdo.info;
  if (info == nullptr || info->prepared_id_count == 0) return TQ_INVALID_ARGUMENT;
  // Both deletes run before any insert. The new rows carry the same ids, so deleting later would
  // remove them too.
  for (DB_SDA& sda : info->delete_sdas) {
    if (db_sda_execute_stmt(&sda, 1, DB_EXEC_NORMAL) != 0) {
      const DB_OCI_ERROR error = db_sda_get_error(&sda);
      TQS_print_debug(stderr, "db_sdo_execute_update_features: OCI Execute Error (%d)\n", error.ora_code);
      db_stream_set_dbms_error(stream, error);
      return TQ_DBMS_ERROR;
    }
  }
  const int32_t saved = info->given_ids;
  info->given_ids = 1;
  // The ids share one feature: info->current stays the same throughout the loop, so each id gets
  // the same new shape. The copy in id is needed because the insert takes a writable pointer.
  for (int32_t i = 0; i < count; ++i) {
    int32_t id = ids[i];
    if (int rc = db_sdo_execute_insert_feature(stream, &id); rc != 0) {
      info->given_ids = saved;
      return rc;
    }
  }
  info->given_ids = saved;
  return TQ_SUCCESS;
}

// The tiles of a layer whose features an update rewrote: one tiling of the whole layer (the
// rewrite skipped the per-feature call). The tiler's failure is -51 with its Oracle number.
int db_sdo_update_retile(DB_STREAM* stream) {
  if (S_load_only(stream->layer)) return TQ_SUCCESS;
  if (int rc = db_sdo_LoadLayerInfo(stream); rc != 0) return rc;
  DB_SESSION* session = stream->session;
  const std::string layer = format("%s.%s", stream->layer->owner, stream->layer->table_name);
  if (db_sdo_PopulateIndexFixed(session, layer.c_str(), stream->sdo.info->level, 1) == 0)
    return TQ_SUCCESS;
  // Kept aside before the stream's error is filled and overwritten, so the tiler's number can
  // still serve as the Oracle code if the copied error has none.
  const int32_t ora = session->xerr.error_code;
  db_stream_copy_xerr(session, stream);
  stream->xerr.error_code = TQ_DBMS_ERROR;
  if (stream->xerr.dbms_code == 0) stream->xerr.dbms_code = ora;
  return TQ_DBMS_ERROR;
}

// Leaves update mode and does nothing outside it, so an ordinary insert statement survives the
// call. The insert statement goes too, because it was bound without the tiler; the next plain
// insert then prepares both.
void db_sdo_end_update(DB_STREAM* stream) {
  DB_SDO_INFO* info = stream->sdo.info;
  if (info == nullptr || info->update_mode == 0) return;
  for (DB_SDA* sda : {&info->delete_sdas[0], &info->delete_sdas[1], &info->insert_sda})
    db_sda_free(sda);
  info->insert_prepared = 0;
  info->prepared_id_count = 0;
  info->update_mode = 0;
  info->given_ids = 0;
  info->current = nullptr;
}

// ---- Dimension bounds, deletes by entity -----------------------------------------------------------

extern "C" int DB_update_sdodim_table(DB_STREAM* stream, const char* table) {
  if (stream == nullptr || table == nullptr) return TQ_NULL_ARGUMENT;
  DB_stream_clear_xerr(stream);
  DB_SESSION* session = stream->session;
  TQ_LAYERINFO* layer = nullptr;
  if (int rc = DB_layer_get_info_by_table_name(session, stream, table, nullptr, nullptr, &layer); rc != 0) return rc;
  stream->layer = layer;
  const std::string dim = db_sdo_table_name(*layer, "_SDODIM");
  if (int rc = db_sdo_GetDimensionInfo(stream, dim.c_str()); rc != 0) return rc;
  const DB_SDO_INFO& info = *stream->sdo.info;
  // The table may return its rows in either order. If the first row is dimension 2, X is in row 1
  // and Y in row 0.
  const int xi = info.dim_number[0] == 1 ? 0 : 1;
  const int yi = 1 - xi;
  const DB_STREAM_SDO& e = stream->sdo;
  struct Axis {
    int row;
    double low, high;
    int32_t number;
  };
  // Bounds are only ever widened: stored bounds of 0 to 100 and a written extent of -5 to 80 give
  // -5 to 100. An axis already covered causes no UPDATE, and nothing is committed here.
  for (const Axis a : {Axis{xi, e.extent_min_x, e.extent_max_x, 1}, Axis{yi, e.extent_min_y, e.extent_max_y, 2}}) {
    double lb = info.dim_lower[a.row], ub = info.dim_upper[a.row];
    bool changed = false;
    if (a.low < lb) {
      lb = a.low;
      changed = true;
    }
    if (a.high > ub) {
      ub = a.high;
      changed = true;
    }
    if (!changed) continue;
    vek::db::SdaGuard g(session);
    g.sda.bind_slots = 3;
    const std::string sql =
        format("UPDATE %s set sdo_lb = :lb, sdo_ub = :ub WHERE sdo_dimnum = :dimnum", dim.c_str());
    int32_t number = a.number;
    if (db_sda_prepare_stmt(&g.sda, sql.c_str()) != 0 ||
        db_sda_bind_by_name(&g.sda, ":lb", &lb, 8, SQLT_FLT, nullptr, nullptr) != 0 ||
        db_sda_bind_by_name(&g.sda, ":ub", &ub, 8, SQLT_FLT, nullptr, nullptr) != 0 ||
        db_sda_bind_by_name(&g.sda, ":dimnum", &number, 4, SQLT_INT, nullptr, nullptr) != 0 ||
        db_sda_execute_stmt(&g.sda, 1, DB_EXEC_NORMAL) != 0) {
      db_stream_set_dbms_error(stream, db_sda_get_error(&g.sda));
      return TQ_DBMS_ERROR;
    }
  }
  return TQ_SUCCESS;
}

// Sets the spatial column to NULL for features that have a geometry row of a chosen type; the
// feature rows and the geometry rows themselves stay.
int db_sdo_DeleteFeatByEntity(DB_SESSION* session, const TQ_LAYERINFO* layer, int32_t mask) {
  db_clear_xerr(session);
  if (mask == 0) return TQ_SUCCESS;
  if (!db_sdo_name_ok(layer->owner) || !db_sdo_name_ok(layer->table_name) ||
      !db_sdo_name_ok(layer->spatial_column))
    return TQ_TABLE_NOEXIST;
  std::vector<int32_t> types;
  // Mask bits are translated to the stored types of db_sdo_etype_of_entity. Bits 4 and 8 both mean
  // type 2, which is added once. A mask of 0x12 gives types 1 and 3, joined below by OR.
  if ((mask & 1) != 0) types.push_back(0);
  if ((mask & 2) != 0) types.push_back(1);
  if ((mask & (4 | 8)) != 0) types.push_back(2);
  if ((mask & 0x10) != 0) types.push_back(3);
  // A mask with none of the known bits ends here, since an empty condition would leave the WHERE
  // without an expression.
  if (types.empty()) return TQ_SUCCESS;
  std::string condition;
  for (auto it = types.rbegin(); it != types.rend(); ++it) {
    if (!condition.empty()) condition += " OR ";
    condition += format(" SDO_ETYPE  = %d ", *it);
  }
  const std::string sql = format(
      "UPDATE %s.%s SET %s = NULL   WHERE %s IN (select SDO_GID from %s WHERE %s)", layer->owner,
      layer->table_name, layer->spatial_column, layer->spatial_column,
      db_sdo_table_name(*layer, "_SDOGEOM").c_str(), condition.c_str());
  const int rc = db_sda_execute_immediate(session, sql.c_str(), 1, DB_EXEC_NORMAL);
  // Finding no matching feature counts as success.
  if (rc != 0 && rc != DB_ORA_NO_DATA) return TQ_DBMS_ERROR;
  // Commits by itself, which in Oracle also makes permanent whatever else the session had pending
  // in the transaction.
  if (const int commit = db_commit(session); commit != 0) {
    session->xerr.error_code = TQ_DBMS_ERROR;
    session->xerr.dbms_code = commit;
    return TQ_DBMS_ERROR;
  }
  return TQ_SUCCESS;
}

// Unlike db_sdo_stream_free this keeps the block and its arrays for reuse. Each freed statement
// has its flag or count cleared as well, and loaded and rows_per_array go to 0 so that the next
// layer's parameters and array length are worked out anew.
void db_sdo_stream_close(DB_STREAM* stream) {
  DB_SDO_INFO* info = stream->sdo.info;
  if (info == nullptr) return;
  info->loaded = 0;
  info->search_prepared = 0;
  for (DB_SDA* sda : {&info->insert_sda, &info->index_sda, &info->delete_sdas[0], &info->delete_sdas[1],
                      &info->fetch_sda})
    db_sda_free(sda);
  info->insert_prepared = 0;
  info->index_prepared = 0;
  info->prepared_id_count = 0;
  info->update_mode = 0;
  info->given_ids = 0;
  info->rows_per_array = 0;
  info->current = nullptr;
  info->fetch_executed = 0;
  info->batch_fetched = 0;
}

// Removes the geometry rows first and then the tiles, without committing. Deleting an id that has
// no rows is not treated as an error of its own.
int db_sdo_delete_feature_rows(DB_STREAM* stream, int32_t gid) {
  for (const char* suffix : {"_SDOGEOM", "_SDOINDEX"}) {
    vek::db::SdaGuard g(stream->session);
    g.sda.bind_slots = 1;
    const std::string sql = format("DELETE FROM %s WHERE sdo_gid = :gid",
                                   db_sdo_table_name(*stream->layer, suffix).c_str());
    if (int rc = db_stream_prepare_stmt(stream, &g.sda, sql.c_str()); rc != 0) return rc;
    if (db_sda_bind_by_name(&g.sda, ":gid", &gid, 4, SQLT_INT, nullptr, nullptr) != 0 ||
        db_sda_execute_stmt(&g.sda, 1, DB_EXEC_NORMAL) != 0)
      return db_sdo_statement_failed(stream, &g.sda, "db_sdo_delete_feature_rows", "Execute",
                                     false);
  }
  return TQ_SUCCESS;
}

int db_sdo_write_row_feature(DB_STREAM* stream, int32_t shape_column,
                             const TQS_COMP_FEATURE* feature, int32_t* fid) {
  DB_SDO_INFO* info = db_sdo_info(stream);
  if (info == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  if (feature == nullptr || fid == nullptr) return TQ_NULL_ARGUMENT;
  // The statements of an earlier update go: their rows skip the tiles of each feature.
  db_sdo_end_update(stream);
  // A positive id means replace: the old rows and tiles go first and the new shape is written
  // under the same id. Zero or less means a new feature, whose drawn id comes back through fid.
  if (*fid > 0) {
    if (int rc = db_sdo_delete_feature_rows(stream, *fid); rc != 0) return rc;
  }
  // Read only after db_sdo_end_update, which may set given_ids to 0. The value is put back whether
  // or not the insert succeeds, so this single write does not change how later inserts on the
  // stream get their ids.
  const int32_t saved = info->given_ids;
  info->given_ids = *fid > 0 ? 1 : 0;
  const int rc = db_sdo_insert_stream_feature(stream, shape_column, feature, fid);
  info->given_ids = saved;
  return rc;
}
