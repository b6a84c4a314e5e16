// The area an edit touches, for the host's locks: the envelope in system units of the new
// shape and of the stored features an insert row, an update by where text, a row update or a
// row delete replaces or removes, with the layer id. Stored extents come from the extent
// queries; an empty one (minimum above maximum) adds nothing.
#include <cstring>
#include <string>

#include "base/system/api_entry.h"
#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/core/db_stream.h"
#include "dblayer/oci8/feature/feature_edit.h"
#include "dblayer/oci8/feature/feature_envelope.h"
#include "dblayer/oci8/feature/feature_insert.h"
#include "vek/db_envelope.h"
#include "vek/db_layer.h"
#include "vek/db_registry.h"
#include "vek/vek_codes.h"

using vek::db::format;

namespace {

// Works out which area an edit touches, as an envelope in system units plus the layer id. An
// insert takes the new shape alone, an update by where text joins it with the stored extent of the
// selected rows, and a delete takes the stored extent alone. A row update takes two calls: the
// first fetches the stored extent in layer coordinates, the second converts it and adds the new
// shape. When no shape is involved, inserts and updates succeed and leave the outputs untouched,
// so callers must preset them. The NULL test has to precede any read of a shape's envelope, which
// dereferences the value unchecked.
const ENVELOPE& S_shape_envelope(void** values, int32_t column) {
  return static_cast<const TQS_COMP_FEATURE*>(values[column])->shape.envelope;
}

// Here an indicator of 1 means NULL, unlike the -1 of the fetch indicators; a null value pointer
// counts as NULL too.
bool S_null(const int16_t* indicators, void** values, int32_t column) {
  return indicators[column] == 1 || values[column] == nullptr;
}

// The last shape column of the update or row-edit stream, -1 none.
int32_t S_edit_shape_column(const DB_STREAM* stream) {
  // Callers rely on a result of 0 or more to prove that both the edit record and the layer exist,
  // and dereference them without another test.
  const DB_EDIT_STREAM* e = stream->edits;
  if (e == nullptr || stream->layer == nullptr) return -1;
  int32_t column = -1;
  for (std::size_t i = 0; i < e->columns.size(); ++i) {
    const DB_UPDATE_COLUMN& c = e->columns[i];
    // Column types are known only once the value buffer is set up; before that the column is
    // recognised by an exact match with the layer's spatial column name.
    const bool shape = e->buffer_ready != 0 ? c.def.column_type == TQ_SHAPE
                                            : c.name == stream->layer->spatial_column;
    if (shape) column = static_cast<int32_t>(i);
  }
  return column;
}

// envelope = the stored extent in system units, widened by the new shape when there is one;
// an empty extent gives the shape's envelope, or nothing (1) without a shape.
int S_combine(const TQ_LAYERINFO& layer, const TQ_ENVELOPE& extent, const ENVELOPE* shape,
              ENVELOPE* envelope) {
  if (db_envelope_is_empty(extent)) {
    // The 1 is a signal inside this file, not an error: the callers turn it into success with
    // nothing reported.
    if (shape == nullptr) return 1;
    *envelope = *shape;
    return 0;
  }
  // Converted into a local first, so a failed conversion leaves the caller's envelope as it was.
  // The new shape is already in system units and must be added after the conversion: stored x 10
  // to 20 with a new shape at 15 to 40 gives 10 to 40.
  ENVELOPE e{};
  if (int rc = db_envelope_to_system(layer, extent, &e); rc != 0) return rc;
  if (shape != nullptr) db_envelope_widen(&e, *shape);
  *envelope = e;
  return 0;
}

int S_get_insert(DB_STREAM* stream, const int16_t* indicators, void** values, ENVELOPE* envelope,
                 int32_t* layer_id) {
  DB_INSERT_STREAM* ins = stream->inserts;
  if (ins == nullptr || stream->layer == nullptr) return TQ_SUCCESS;
  int32_t column = ins->shape_column;
  // Until the insert stream has settled its shape column, it is searched for in the definitions,
  // and the last one of shape type wins.
  if (column < 0) {
    for (std::size_t i = 0; i < ins->columns.size(); ++i) {
      if (ins->columns[i].def.column_type == TQ_SHAPE) column = static_cast<int32_t>(i);
    }
  }
  if (column < 0 || S_null(indicators, values, column)) return TQ_SUCCESS;
  *envelope = S_shape_envelope(values, column);
  *layer_id = stream->layer->layer_id;
  return TQ_SUCCESS;
}

int S_get_update(DB_STREAM* stream, const int16_t* indicators, void** values, ENVELOPE* envelope,
                 int32_t* layer_id) {
  const int32_t column = S_edit_shape_column(stream);
  if (column < 0) return TQ_SUCCESS;
  const DB_EDIT_STREAM& e = *stream->edits;
  const TQ_LAYERINFO& layer = *stream->layer;
  // The construct holds plain pointers into these local strings, so they must stay alive and
  // unchanged until the envelope query returns.
  std::string table = format("%s.%s", layer.owner, layer.table_name);
  char* tables[1] = {table.data()};
  std::string where = e.has_where ? e.where : std::string();
  // Without where text the pointer is null rather than an empty string, and the query is not
  // limited to a selection.
  TQ_SQL_CONSTRUCT construct{1, tables, e.has_where ? where.data() : nullptr};
  TQ_ENVELOPE extent = db_envelope_start();
  if (int rc = DB_layer_calculate_envelope(stream->session, &layer, &construct, nullptr, 0,
                                           &extent, nullptr, nullptr);
      rc != 0) {
    // The query reports through the session, so its error is copied to the stream, where the
    // caller of a stream function looks.
    db_stream_copy_xerr(stream->session, stream);
    return rc;
  }
  // Setting the shape to NULL still touches the area of the old shapes, so the stored extent is
  // reported alone in that case.
  const bool null_shape = S_null(indicators, values, column);
  const int rc = S_combine(layer, extent, null_shape ? nullptr : &S_shape_envelope(values, column),
                           envelope);
  if (rc == 1) return TQ_SUCCESS;
  if (rc != 0) return rc;
  *layer_id = layer.layer_id;
  return TQ_SUCCESS;
}

// First half of a row update: the extent stays in layer coordinates and is not yet joined with the
// new shape. Here values holds the key in its first slot, not a row of column values.
int S_get_rows_update(DB_STREAM* stream, TQ_ENVELOPE* extent, void** values,
                      const char* key_column, int32_t* layer_id) {
  if (S_edit_shape_column(stream) < 0) return TQ_SUCCESS;
  // The key column becomes part of the SQL text and is checked as an identifier, while the key
  // itself is bound as :a1.
  if (key_column == nullptr || !vek::db::is_table_identifier(key_column) || values[0] == nullptr)
    return TQ_INVALID_ARGUMENT;
  const TQ_LAYERINFO& layer = *stream->layer;
  std::string table = format("%s.%s", layer.owner, layer.table_name);
  char* tables[1] = {table.data()};
  std::string where = format("%s.%s = :a1", table.c_str(), key_column);
  TQ_SQL_CONSTRUCT construct{1, tables, where.data()};
  // The slot is read as a 32-bit integer, so the caller must not pass a key of another width.
  const int32_t key = *static_cast<const int32_t*>(values[0]);
  const int rc = DB_layer_calculate_row_envelope(stream, &layer, &construct, 0, extent, nullptr,
                                                 nullptr, &key);
  *layer_id = layer.layer_id;
  return rc;
}

// Second half of a row update: takes the extent fetched before, converts it and widens it by the
// new shape. Here values is the row of column values again, indexed like the stream's columns.
int S_readjust(DB_STREAM* stream, const int16_t* indicators, void** values,
               const TQ_ENVELOPE& extent, ENVELOPE* envelope) {
  const int32_t column = S_edit_shape_column(stream);
  if (column < 0) return TQ_SUCCESS;
  const bool null_shape = S_null(indicators, values, column);
  const int rc = S_combine(*stream->layer, extent,
                           null_shape ? nullptr : &S_shape_envelope(values, column), envelope);
  return rc == 1 ? TQ_SUCCESS : rc;
}

int S_get_delete(DB_STREAM* stream, const TQ_REGINFO& reg, int32_t row_id, ENVELOPE* envelope,
                 int32_t* layer_id) {
  DB_SESSION* session = stream->session;
  char table[DB_NAME_SIZE] = {};
  db_qualify_name(reg.owner, reg.table_name, table, sizeof table);
  // A delete has no column list to tell the layer from, so it is looked up by the registration's
  // table name instead of being taken from the stream.
  TQ_LAYERINFO* layer = nullptr;
  if (int rc = DB_layer_get_info_by_table_name(session, stream, table, nullptr, session->user_name,
                                               &layer);
      rc != 0)
    return rc;
  char column[DB_COLUMN_SIZE] = {};
  if (int rc = DB_registered_table_get_row_query_column(session, &reg, column); rc != 0) return rc;
  char* tables[1] = {table};
  std::string where = format("%s.%s = %d", table, column, row_id);
  TQ_SQL_CONSTRUCT construct{1, tables, where.data()};
  TQ_ENVELOPE extent = db_envelope_start();
  const int rc = DB_layer_calculate_envelope(session, layer, &construct, nullptr, 0, &extent,
                                             nullptr, nullptr);
  // An empty extent is an error here, unlike in an update: with no new shape to fall back on there
  // is no area to report. A row whose shape is NULL therefore ends like a missing row.
  if (db_envelope_is_empty(extent)) return TQ_ROW_NOT_FOUND;
  if (rc != 0) {
    db_stream_copy_xerr(session, stream);
    return rc;
  }
  if (int r = db_envelope_to_system(*layer, extent, envelope); r != 0) return r;
  *layer_id = layer->layer_id;
  return TQ_SUCCESS;
}

}  // namespace

extern "C" {

// Needs no session, since the area comes from the values passed in and the stream's own records.
int DB_envelope_get_insert(DB_STREAM* stream, const int16_t* indicators, void** values,
                           ENVELOPE* envelope, int32_t* layer_id) {
  if (stream == nullptr || indicators == nullptr || values == nullptr || envelope == nullptr ||
      layer_id == nullptr)
    return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    return S_get_insert(stream, indicators, values, envelope, layer_id);
  });
}

int DB_envelope_get_update(DB_STREAM* stream, const int16_t* indicators, void** values,
                           ENVELOPE* envelope, int32_t* layer_id) {
  if (stream == nullptr || stream->session == nullptr || indicators == nullptr ||
      values == nullptr || envelope == nullptr || layer_id == nullptr)
    return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    return S_get_update(stream, indicators, values, envelope, layer_id);
  });
}

// The key column is not tested here but further in, so a null one is refused only when the stream
// has a shape column. The two reserved arguments are ignored.
int DB_envelope_get_rows_update(DB_STREAM* stream, const void* /*reserved1*/,
                                TQ_ENVELOPE* coordinate_envelope, const void* /*reserved2*/,
                                void** values, const char* key_column, int32_t* layer_id) {
  if (stream == nullptr || stream->session == nullptr || coordinate_envelope == nullptr ||
      values == nullptr || layer_id == nullptr)
    return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    return S_get_rows_update(stream, coordinate_envelope, values, key_column, layer_id);
  });
}

// Needs no session, as it only combines the passed extent with the shape. It has no layer id
// output, because the first call already delivered that.
int DB_envelope_readjust(DB_STREAM* stream, const int16_t* indicators, void** values,
                         const TQ_ENVELOPE* coordinate_envelope, ENVELOPE* envelope) {
  if (stream == nullptr || indicators == nullptr || values == nullptr ||
      coordinate_envelope == nullptr || envelope == nullptr)
    return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    return S_readjust(stream, indicators, values, *coordinate_envelope, envelope);
  });
}

// The envelope and layer id are written only on full success, after the extent has been found and
// converted.
int DB_envelope_get_delete(DB_STREAM* stream, const TQ_REGINFO* registration, int32_t row_id,
                           ENVELOPE* envelope, int32_t* layer_id) {
  if (stream == nullptr || stream->session == nullptr || registration == nullptr ||
      envelope == nullptr || layer_id == nullptr)
    return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    return S_get_delete(stream, *registration, row_id, envelope, layer_id);
  });
}

}  // extern "C"
