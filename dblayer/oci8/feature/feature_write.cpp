// Feature-table writes of insert streams: the F<n> INSERT of a layer's storage kind, the
// values a feature gives its row, the one execute that writes a batch of rows, the BLOB points
// written through the locators of the rows just inserted, the grid-index rows and the edit
// envelope.
//
// The INSERT is array-bound once to the column arrays of the stream's feature batch (one row
// in row mode); the points go in through a dynamic bind that hands each iteration its own
// buffer, so a batch of VEKBINARY features is one execute just as a VEKLOB batch is.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/core/db_stream.h"
#include "dblayer/oci8/feature/feature_insert.h"
#include "dblayer/oci8/sdo/sdo_feature.h"
#include "dblayer/oci8/sdo/sdo_normalized.h"
#include "dblayer/oci8/sdo/sdo_sqltype_stream.h"
#include "dblayer/oci8/search/search_grid.h"
#include "vek/db_layer.h"
#include "vek/tqs_debug.h"
#include "vek/vek_codes.h"

using vek::db::format;

namespace {

// Bits of layer_flags tested below: kLoadOnly leaves out the grid-index rows, kHasZ and kHasM
// decide whether the z and measure columns get real values, and kAnno adds the annotation columns.
constexpr int32_t kLoadOnly = 0x100000;
constexpr int32_t kHasZ = 0x10000;
constexpr int32_t kHasM = 0x80000;
constexpr int32_t kAnno = 0x200000;
// Characters of a row id as exchanged with OCI. The slots that hold them lie DB_ROWID_TEXT_SIZE
// apart, so offsets use that stride and never this length.
constexpr uint32_t kRowIdLength = 18;

// The :point constructor serves layers with nothing but points (no bit of 0x869001D).
bool S_sdo_point_form(int32_t flags) { return (flags & 0x869001D) == 0; }

// The callback context is the address of a pointer to the insert stream, hence the extra
// dereference.
DB_INSERT_STREAM* S_state(dvoid* context) { return *static_cast<DB_INSERT_STREAM**>(context); }

// Tells OCI where to put the ROWID of iteration iter. The index is ignored because a VALUES insert
// makes one row per iteration. The arrays of feature_rowids must have been sized before the
// execute, which db_write_feature_rows does.
sb4 S_rowid_out(dvoid* context, OCIBind*, ub4 iter, ub4 /*index*/, dvoid** buffer,
                ub4** length, ub1* piece, dvoid** indicator, ub2** code) {
  return db_rowid_return_output(S_state(context)->feature_rowids, iter, buffer, length, piece,
                                indicator, code);
}

// The points of iteration iter: a batch row's bytes, or the one oversized value.
sb4 S_points_in(dvoid* context, OCIBind*, ub4 iter, ub4, dvoid** buffer, ub4* length,
                ub1* piece, dvoid** indicator) {
  // Nothing is copied here: OCI reads straight from point_data, so those buffers must stay alive
  // until the execute returns.
  DB_FEATURE_BATCH& b = S_state(context)->batch;
  *buffer = const_cast<unsigned char*>(b.point_data[iter]);
  *length = b.point_lengths[iter];
  *indicator = nullptr;
  *piece = OCI_ONE_PIECE;
  return OCI_CONTINUE;
}

void S_record(DB_STREAM* stream, const DB_OCI_ERROR& error) {
  db_set_dbms_error(stream->session, error);
  db_stream_set_dbms_error(stream, error);
}

// A failed write: the user transaction goes back whole (the features written before it in
// this transaction with it), the statement is dropped, the error stays in both records.
int S_write_failed(DB_STREAM* stream, DB_INSERT_STREAM& ins, DB_SDA* sda, const char* message) {
  // The error is copied out before the rollback and the free can disturb it. sda is the statement
  // that failed, possibly the locator query, while the one dropped below is the INSERT in either
  // case.
  const DB_OCI_ERROR error = db_sda_get_error(sda);
  TQS_print_debug(stderr, "%s (%d)\n", message, error.ora_code);
  DB_trans_user_rollback(stream->session);
  db_sda_free(&ins.feature.sda);
  // With this at 0, db_write_feature_rows refuses further batches instead of executing a freed
  // statement.
  ins.feature_prepared = 0;
  S_record(stream, error);
  return TQ_DBMS_ERROR;
}

// Sizes the column arrays for capacity rows, then binds their addresses to the prepared INSERT.
// OCI keeps those addresses for later executes, so the arrays must not be resized while the
// statement lives; later writes only overwrite elements.
int S_bind_batch(DB_STREAM* stream, DB_INSERT_STREAM& ins, int32_t capacity) {
  DB_FEATURE_BATCH& b = ins.batch;
  const std::size_t n = static_cast<std::size_t>(capacity);
  b.rows_per_batch = capacity;
  b.fids.assign(n, 0);
  b.numofpts.assign(n, 0);
  b.entities.assign(n, 0);
  // An indicator of -1 means NULL, so measures are NULL until db_feature_row_values finds a usable
  // pair.
  b.measure_indicators.assign(n, -1);
  for (auto& d : b.doubles) d.assign(n, 0.0);
  // Each row owns 256 bytes: the text of row k starts at k * 256.
  b.anno_texts.assign(n * 256, '\0');
  b.point_data.assign(n, nullptr);
  b.point_lengths.assign(n, 0);
  b.count = 0;
  // Minimum above maximum marks an envelope that holds nothing yet.
  b.envelope = ENVELOPE{INT32_MAX, INT32_MAX, 0, 0};
  DB_SDA* sda = &ins.feature.sda;
  const int32_t flags = stream->layer->layer_flags;
  const char* names[10] = {":eminx", ":eminy", ":emaxx", ":emaxy", ":eminz",
                           ":emaxz", ":min_measure", ":max_measure", ":area", ":len"};
  // Each bind runs only while rc is 0, so after a failure the error read from the statement
  // belongs to the bind that failed.
  int rc = db_sda_bind_by_name(sda, ":fid", b.fids.data(), 4, SQLT_INT, nullptr, nullptr);
  if (rc == 0)
    rc = db_sda_bind_by_name(sda, ":numofpts", b.numofpts.data(), 4, SQLT_INT, nullptr, nullptr);
  if (rc == 0)
    rc = db_sda_bind_by_name(sda, ":entity", b.entities.data(), 2, SQLT_INT, nullptr, nullptr);
  // The position in names is also the index into doubles, and db_feature_row_values fills them by
  // the same numbers: 0-3 box, 4-5 z, 6-7 measures, 8 area, 9 length. Reordering one side alone
  // would put values in the wrong columns.
  for (int i = 0; rc == 0 && i < 10; ++i) {
    // Only the two measure columns can be NULL. They share one indicator array, so a row has both
    // measures or neither.
    void* indicator = (i == 6 || i == 7) ? b.measure_indicators.data() : nullptr;
    rc = db_sda_bind_by_name(sda, names[i], b.doubles[i].data(), 8, SQLT_FLT, indicator,
                             nullptr);
  }
  // The conditions on these optional binds must match those in db_build_insert_feature_sql, since
  // Oracle rejects a bind to a placeholder that the statement text does not contain.
  if (rc == 0 && (flags & kAnno) != 0)
    rc = db_sda_bind_by_name(sda, ":anno_text", b.anno_texts.data(), 256, SQLT_STR, nullptr,
                             nullptr);
  // No buffer is given because S_points_in supplies one per iteration; INT32_MAX is just the upper
  // limit for a value's length.
  if (rc == 0 && ins.kind == DB_STORAGE_LONG_RAW)
    rc = db_sda_bind_dynamic(sda, ":points", nullptr, INT32_MAX, SQLT_LBI, nullptr, S_points_in,
                             nullptr);
  // An SDO_GEOMETRY feature table keeps the annotation-and-CAD tail in anno; the batch's
  // packed bytes hold those values in place of points.
  if (rc == 0 && ins.kind == DB_STORAGE_SDO_OBJECT && (flags & kAnno) != 0)
    rc = db_sda_bind_dynamic(sda, ":anno", nullptr, INT32_MAX, SQLT_LBI, nullptr, S_points_in,
                             nullptr);
  // OCI also asks for an input value for a RETURNING placeholder, so the bind needs
  // db_rowid_return_input beside the output callback.
  if (rc == 0 && ins.kind == DB_STORAGE_BLOB)
    rc = db_sda_bind_dynamic(sda, ":row_id", nullptr, static_cast<int32_t>(kRowIdLength),
                             SQLT_CHR, nullptr, db_rowid_return_input, S_rowid_out);
  if (rc != 0) {
    const DB_OCI_ERROR error = db_sda_get_error(sda);
    TQS_print_debug(stderr, "db_allocate_feature_array Bind Error (%d)\n", error.ora_code);
    db_sda_free(sda);
    ins.feature_prepared = 0;
    S_record(stream, error);
    return TQ_DBMS_ERROR;
  }
  if (ins.kind == DB_STORAGE_SDO_OBJECT) {
    DB_SQLTYPE_ARRAYS* objects = db_sqltype_arrays(stream);
    if (objects == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
    objects->window = 0;
    // The same test chose the constructor in the SQL text, so the bound object arrays and the
    // placeholders describe the same form of geometry.
    objects->point_form = S_sdo_point_form(flags) ? 1 : 0;
    rc = db_sqltype_init_bind(stream, capacity);
    if (rc == 0) rc = db_sqltype_bind_columns(stream, sda);  // frees the statement on failure
    if (rc != 0) {
      db_sda_free(sda);
      ins.feature_prepared = 0;
      return rc;
    }
  }
  return TQ_SUCCESS;
}

}  // namespace

// Puts the geometry into the given row of the object arrays and the annotation bytes into anno,
// which stays empty on layers without annotation. A batch that points into anno needs the string
// alive and unchanged until the execute is done.
int db_sdo_feature_row(DB_STREAM* stream, TQS_COMP_FEATURE* feature, int32_t row,
                       std::string* anno) {
  if (int rc = db_sqltype_buffer_feature(stream, feature, row); rc != 0) return rc;
  anno->clear();
  if ((stream->layer->layer_flags & kAnno) == 0) return TQ_SUCCESS;
  return db_sqltype_anno_value(*feature, anno);
}

// Builds the INSERT text by extending the column list and the value list in step, because SQL
// pairs them by position. For a BLOB layer without annotation the values end in
// ":len,EMPTY_BLOB()" and the statement in "RETURNING ROWID INTO :row_id". An unsupported storage
// kind returns before *sql is touched.
int db_build_insert_feature_sql(const TQ_LAYERINFO& layer, const char* feature_table,
                                std::string* sql) {
  const int32_t kind = db_layer_storage_kind(layer.layer_flags);
  if (kind != DB_STORAGE_LONG_RAW && kind != DB_STORAGE_BLOB && kind != DB_STORAGE_SDO_OBJECT)
    return TQ_INVALID_LAYER_STORAGE;
  const bool anno = (layer.layer_flags & kAnno) != 0;
  std::string columns =
      "fid,numofpts,entity,eminx,eminy,emaxx,emaxy,eminz,emaxz,min_measure,max_measure,area,len,";
  std::string values = ":fid,:numofpts,:entity,:eminx,:eminy,:emaxx,:emaxy,:eminz,:emaxz,"
                       ":min_measure,:max_measure,:area,:len,";
  if (anno) {
    columns += "anno_text,";
    values += ":anno_text,";
  }
  // Both lists end in a comma at this point, so points needs no separator, while anno further down
  // brings its own.
  columns += "points";
  if (kind == DB_STORAGE_SDO_OBJECT) {
    values += db_sqltype_constructor(S_sdo_point_form(layer.layer_flags));
    if (anno) {
      columns += ",anno";
      values += ",:anno";
    }
  } else {
    // LONG RAW points travel with the INSERT. A BLOB row starts with an empty LOB, which is filled
    // through its locator afterwards.
    values += kind == DB_STORAGE_LONG_RAW ? ":points" : "EMPTY_BLOB()";
  }
  *sql = format("INSERT INTO %s (%s) VALUES (%s)", feature_table, columns.c_str(),
                values.c_str());
  // These row ids are how db_LOB_get_feat_descriptors finds the new rows again.
  if (kind == DB_STORAGE_BLOB) *sql += " RETURNING ROWID INTO :row_id";
  return TQ_SUCCESS;
}

// Prepares and binds the INSERT for up to capacity rows, and the grid-index INSERT where the layer
// needs one. The statement must be prepared before S_bind_batch, which binds by placeholder name.
int db_init_insert_feature(DB_STREAM* stream, int32_t capacity) {
  DB_INSERT_STREAM* ins = db_insert_stream(stream);
  if (ins == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  if (stream->layer == nullptr) return TQ_NULL_ARGUMENT;
  const int32_t kind = db_layer_storage_kind(stream->layer->layer_flags);
  // Stored ahead of the refusal, so a stream of a refused kind also fails the storage check in
  // db_execute_insert_feature.
  ins->kind = kind;
  // NORMALIZED layers and SDO_GEOMETRY columns are written by the Oracle Spatial storage.
  if (kind == DB_STORAGE_NORMALIZED || kind == DB_STORAGE_SDO_COLUMN) return TQ_REFUSED;
  char table[DB_NAME_SIZE] = {};
  db_layer_feature_table_name(stream->layer, table, sizeof table, 1);
  std::string sql;
  if (int rc = db_build_insert_feature_sql(*stream->layer, table, &sql); rc != 0) return rc;
  // Releases the statement of an earlier call, so the stream can be initialised again for another
  // layer or capacity.
  db_sda_free(&ins->feature.sda);
  db_sda_init(stream->session, &ins->feature.sda);
  ins->feature.state = ins;
  // A LONG RAW or BLOB layer with annotation uses 15 binds: 13 fixed columns, :anno_text, and
  // :points or :row_id.
  ins->feature.sda.bind_slots = 20;
  if (int rc = db_stream_prepare_stmt(stream, &ins->feature.sda, sql.c_str()); rc != 0)
    return rc;
  ins->feature_prepared = 1;
  if (int rc = S_bind_batch(stream, *ins, capacity); rc != 0) return rc;
  // If the grid-index INSERT cannot be set up, the feature INSERT is dropped too, so the stream
  // cannot write features that would lack their index rows.
  if ((stream->layer->layer_flags & kLoadOnly) == 0 && kind != DB_STORAGE_SDO_OBJECT) {
    int rc = db_init_insert_spix(stream);
    if (rc == 0) rc = S_bind_spix_record(stream);
    if (rc != 0) {
      db_sda_free(&ins->feature.sda);
      ins->feature_prepared = 0;
      return rc;
    }
  }
  return TQ_SUCCESS;
}

// Converts a stored integer coordinate to a plane value. Axis 1 is x, 2 is y, 3 is z and any other
// number is the measure; x and y share one scale but have separate false origins.
int db_value_to_plane(int32_t value, double* out, const COORDREF* c, int axis) {
  switch (axis) {
    case 1: return ZirValueToPlane(c->falsex, c->xyunits, c->xycround, c->xyhalfsu, value, out);
    case 2: return ZirValueToPlane(c->falsey, c->xyunits, c->xycround, c->xyhalfsu, value, out);
    case 3: return ZirValueToPlane(c->falsez, c->zunits, c->zcround, c->zhalfsu, value, out);
    default: return ZirValueToPlane(c->falsem, c->munits, c->mcround, c->mhalfsu, value, out);
  }
}

// Fills element i of every scalar column array. Index i must be below the bound capacity and the
// layer must have a coordref. The point pointer and length are left to the caller.
void db_feature_row_values(const TQ_LAYERINFO& layer, const TQS_COMP_FEATURE& feature,
                           DB_FEATURE_BATCH* batch, int32_t i) {
  const std::size_t k = static_cast<std::size_t>(i);
  const FEATURE_STRUCT& s = feature.shape;
  const COORDREF* c = layer.coordref;
  auto& d = batch->doubles;
  batch->fids[k] = s.fid;
  batch->numofpts[k] = s.numofpts;
  batch->entities[k] = s.entity;
  db_value_to_plane(s.envelope.minx, &d[0][k], c, 1);
  db_value_to_plane(s.envelope.miny, &d[1][k], c, 2);
  db_value_to_plane(s.envelope.maxx, &d[2][k], c, 1);
  db_value_to_plane(s.envelope.maxy, &d[3][k], c, 2);
  // The arrays are reused from write to write, so z and measures are reset first; otherwise a row
  // could inherit values from an earlier feature.
  d[4][k] = 0.0;
  d[5][k] = 0.0;
  if ((layer.layer_flags & kHasZ) != 0) {
    db_value_to_plane(s.minz, &d[4][k], c, 3);
    db_value_to_plane(s.maxz, &d[5][k], c, 3);
  }
  d[6][k] = 0.0;
  d[7][k] = 0.0;
  batch->measure_indicators[k] = -1;
  if ((layer.layer_flags & kHasM) != 0) {
    db_value_to_plane(s.minm, &d[6][k], c, 4);
    db_value_to_plane(s.maxm, &d[7][k], c, 4);
    // One NaN is enough to leave both measures NULL: with minm valid and maxm NaN the indicator
    // stays -1.
    if (!std::isnan(d[6][k]) && !std::isnan(d[7][k])) batch->measure_indicators[k] = 0;
  }
  // Area is in square storage units, so the scale divides twice, while length divides once. With
  // xyunits 1000, an area of 2000000 becomes 2.0 and a length of 5000 becomes 5.0.
  d[8][k] = s.area / (c->xyunits * c->xyunits);
  d[9][k] = s.length / c->xyunits;
  if ((layer.layer_flags & kAnno) != 0) {
    char* anno = &batch->anno_texts[k * 256];
    std::memset(anno, 0, 256);
    // Longer text is cut to 255 characters, leaving room for the terminator that the SQLT_STR bind
    // relies on.
    if (feature.anno != nullptr) std::snprintf(anno, 256, "%s", feature.anno->text);
  }
}

// Widens the stream's envelope by one box. A box inverted on both axes is empty and ignored; a
// stream envelope inverted on either axis is replaced outright. For example, (0,0,10,10) joined
// with (5,-2,12,8) gives (0,-2,12,10).
void db_stream_union_envelope(DB_STREAM* stream, double minx, double miny, double maxx,
                              double maxy) {
  if (minx > maxx && miny > maxy) return;
  TQ_ENVELOPE& e = stream->envelope;
  if (e.minx > e.maxx || e.miny > e.maxy) {
    e = TQ_ENVELOPE{minx, miny, maxx, maxy};
    return;
  }
  if (minx < e.minx) e.minx = minx;
  if (miny < e.miny) e.miny = miny;
  if (maxx > e.maxx) e.maxx = maxx;
  if (maxy > e.maxy) e.maxy = maxy;
}

// Fetches and locks the BLOB locators of the rows just inserted, so that paired[i] belongs to
// fids[i]. The query is kept between calls and rebuilt only when n outgrows it. The locators stay
// owned by the insert stream and are freed on a rebuild, so callers must not keep them.
int db_LOB_get_feat_descriptors(DB_STREAM* stream, int32_t n, const int32_t* fids,
                                std::vector<OCILobLocator*>* paired) {
  DB_INSERT_STREAM& ins = *db_insert_stream(stream);
  DB_SESSION* session = stream->session;
  DB_SDA* sda = &ins.locator_sda;
  auto failed = [&](const char* message) {
    const DB_OCI_ERROR error = db_sda_get_error(sda);
    TQS_print_debug(stderr, "%s (%d)\n", message, error.ora_code);
    db_sda_free(sda);
    // A capacity of 0 makes the next call build the query afresh.
    ins.locator_capacity = 0;
    S_record(stream, error);
    return static_cast<int>(TQ_DBMS_ERROR);
  };
  if (n > ins.locator_capacity) {
    db_sda_free(sda);
    ins.locator_capacity = 0;
  }
  if (ins.locator_capacity == 0) {
    if (ins.locators != nullptr) db_lob_locators_free(ins.locators, ins.locator_count);
    ins.locators = nullptr;
    ins.locator_count = 0;
    if (db_lob_locators_alloc(session, &ins.locators, n) != 0) return TQ_SERVER_OUT_OF_MEMORY;
    ins.locator_count = n;
    ins.locator_fids.assign(static_cast<std::size_t>(n), 0);
    ins.locator_rowids.assign(static_cast<std::size_t>(n) * DB_ROWID_TEXT_SIZE, '\0');
    ins.locator_rowid_indicators.assign(static_cast<std::size_t>(n), -1);
    char table[DB_NAME_SIZE] = {};
    db_layer_feature_table_name(stream->layer, table, sizeof table, 1);
    std::string sql = format("SELECT fid,points FROM %s WHERE ROWID IN (", table);
    for (int32_t i = 0; i < n; ++i) sql += format(" :r%d,", i);
    // Drops the comma after the last placeholder: n = 2 gives "IN ( :r0, :r1)". With n = 0 it
    // would remove the parenthesis instead, but db_write_feature_rows returns early for an empty
    // batch.
    sql.pop_back();
    // Oracle allows writing through a locator only while its row is locked, hence FOR UPDATE.
    sql += ") FOR UPDATE ORDER BY (FID)";
    db_sda_init(session, sda);
    sda->bind_slots = n;
    sda->define_slots = 2;
    if (db_sda_prepare_stmt(sda, sql.c_str()) != 0)
      return failed("db_LOB_get_feat_descriptors OCI Error");
    // The slots are bound by address, so locator_rowids and its indicators are resized only
    // together with a new statement.
    for (int32_t i = 0; i < n; ++i) {
      const std::string name = format(":r%d", i);
      if (db_sda_bind_by_name(sda, name.c_str(),
                              &ins.locator_rowids[static_cast<std::size_t>(i) * DB_ROWID_TEXT_SIZE],
                              DB_ROWID_TEXT_SIZE, SQLT_STR, &ins.locator_rowid_indicators[
                                  static_cast<std::size_t>(i)], nullptr) != 0)
        return failed("db_LOB_get_feat_descriptors OCI Error");
    }
    // Array defines let one execute bring back many rows: fids 4 bytes apart, locators one pointer
    // apart.
    if (db_sda_define_array(sda, 1, ins.locator_fids.data(), 4, SQLT_INT, nullptr, nullptr, 4,
                            nullptr) != 0 ||
        db_sda_define_array(sda, 2, ins.locators,
                            static_cast<int32_t>(sizeof(OCILobLocator*)), SQLT_BLOB, nullptr,
                            nullptr, sizeof(OCILobLocator*), nullptr) != 0)
      return failed("db_LOB_get_feat_descriptors OCI Error");
    // Set last, so a query with only some of its binds or defines is never taken for a reusable
    // one.
    ins.locator_capacity = n;
  }
  // Row ids of this write; the slots beyond it are NULL, so one text serves every count.
  const DB_ROWID_RETURN& r = ins.feature_rowids;
  // Runs over the whole capacity, not just n. With a query built for 50 rows and a batch of 20,
  // slots 20 to 49 become NULL, which matches nothing in the IN list; without that, row ids of an
  // earlier batch would be selected again.
  for (int32_t i = 0; i < ins.locator_capacity; ++i) {
    char* slot = &ins.locator_rowids[static_cast<std::size_t>(i) * DB_ROWID_TEXT_SIZE];
    std::memset(slot, 0, DB_ROWID_TEXT_SIZE);
    if (i < n) {
      std::memcpy(slot, &r.texts[static_cast<std::size_t>(i) * DB_ROWID_TEXT_SIZE], kRowIdLength);
      ins.locator_rowid_indicators[static_cast<std::size_t>(i)] = 0;
    } else {
      std::memset(slot, ' ', kRowIdLength);
      ins.locator_rowid_indicators[static_cast<std::size_t>(i)] = -1;
    }
  }
  const int rc = db_sda_execute_stmt(sda, static_cast<uint32_t>(ins.locator_capacity),
                                     DB_EXEC_DEFAULT);
  // Fewer rows than the capacity end the fetch with no-data, which is normal for a small batch.
  // The row count below decides whether anything came back.
  if (rc != 0 && rc != DB_ORA_NO_DATA) return failed("db_LOB_get_feat_descriptors OCI Error");
  const int32_t rows = db_sda_get_row_count(sda);
  if (rows <= 0) {
    TQS_print_debug(stderr, "db_LOB_get_feat_descriptors::No locators retuned on fetch.\n");
    db_sda_free(sda);
    ins.locator_capacity = 0;
    return DB_ORA_NO_DATA;
  }
  // Each locator goes with the fid its row came back with, whatever order the ids have.
  paired->assign(static_cast<std::size_t>(n), nullptr);
  // The query sorts by fid while the batch keeps its own order. For batch fids 12, 10, 11 the rows
  // return as 10, 11, 12, so paired takes locators 2, 0 and 1.
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = 0; j < rows; ++j) {
      if (ins.locator_fids[static_cast<std::size_t>(j)] == fids[i]) {
        (*paired)[static_cast<std::size_t>(i)] = ins.locators[j];
        break;
      }
    }
    // One missing row fails the whole call, and the caller then rolls the batch back.
    if ((*paired)[static_cast<std::size_t>(i)] == nullptr) {
      TQS_print_debug(stderr, "db_LOB_get_feat_descriptors::No locators retuned on fetch.\n");
      return DB_ORA_NO_DATA;
    }
  }
  return TQ_SUCCESS;
}

// Writes the first batch.count rows. The INSERT comes first, then for BLOB storage the locators
// and the points, and last the envelope. The count is not cleared here, and the point buffers must
// outlive the call because the LOB writes read them after the execute.
int db_write_feature_rows(DB_STREAM* stream) {
  DB_INSERT_STREAM& ins = *db_insert_stream(stream);
  DB_FEATURE_BATCH& b = ins.batch;
  const int32_t n = b.count;
  if (n == 0) return TQ_SUCCESS;
  if (ins.feature_prepared == 0) return TQ_DBMS_ERROR;  // an earlier failure dropped it
  if (ins.kind == DB_STORAGE_BLOB) {
    // S_rowid_out stores into these arrays during the execute, so they must already have n
    // elements; db_rowid_return_output refuses any row beyond that size.
    DB_ROWID_RETURN& r = ins.feature_rowids;
    r.expected = n;
    r.texts.assign(static_cast<std::size_t>(n) * DB_ROWID_TEXT_SIZE, '\0');
    r.indicators.assign(static_cast<std::size_t>(n), -1);
    r.codes.assign(static_cast<std::size_t>(n), 0);
    r.lengths.assign(static_cast<std::size_t>(n), 0);
  }
  if (db_sda_execute(&ins.feature.sda, static_cast<uint32_t>(n)) != 0)
    return S_write_failed(stream, ins, &ins.feature.sda,
                          "db_execute_insert_feature Execute Error");
  if (ins.kind == DB_STORAGE_BLOB) {
    std::vector<OCILobLocator*> paired;
    const int rc = db_LOB_get_feat_descriptors(stream, n, b.fids.data(), &paired);
    if (rc != 0) {
      // The rows exist by now but their BLOBs are empty, so they must not survive. The INSERT
      // itself did not fail and stays prepared.
      DB_trans_user_rollback(stream->session);
      return rc;
    }
    for (int32_t i = 0; i < n; ++i) {
      const std::size_t k = static_cast<std::size_t>(i);
      // The amount goes in as the bytes to write and is passed by address, so each row gets a
      // fresh copy. The 1 in the call is the start offset, as LOB offsets count from one.
      uint32_t amount = b.point_lengths[k];
      if (db_sda_lob_write(&ins.locator_sda, paired[k], const_cast<unsigned char*>(b.point_data[k]),
                           b.point_lengths[k], 1, &amount) != 0)
        return S_write_failed(stream, ins, &ins.locator_sda,
                              "S_execute_LOB_features::OCILobWrite error");
    }
  }
  // Done after all writes have succeeded, so a failed batch leaves the stream's envelope as it
  // was.
  for (int32_t i = 0; i < n; ++i) {
    const std::size_t k = static_cast<std::size_t>(i);
    db_stream_union_envelope(stream, b.doubles[0][k], b.doubles[1][k], b.doubles[2][k],
                             b.doubles[3][k]);
  }
  return TQ_SUCCESS;
}

// Row mode: writes the feature in shape_slot as a batch of one, using element 0 of the arrays, and
// then its grid-index rows. *fid is set as soon as an id is drawn, so it holds a value even when a
// later step fails.
int db_execute_insert_feature(DB_STREAM* stream, int32_t* fid) {
  DB_INSERT_STREAM* ins = db_insert_stream(stream);
  if (ins == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  TQS_COMP_FEATURE* feature = &ins->shape_slot;
  const int32_t id = db_stream_next_feature_id(stream, 1);
  if (id < 0) {
    if (id == TQ_DBMS_ERROR) db_stream_copy_xerr(stream->session, stream);
    return id;
  }
  // Must precede db_feature_row_values, which takes the fid column from the shape.
  feature->shape.fid = id;
  *fid = id;
  if (ins->kind != DB_STORAGE_LONG_RAW && ins->kind != DB_STORAGE_BLOB &&
      ins->kind != DB_STORAGE_SDO_OBJECT)
    return TQ_INVALID_LAYER_STORAGE;
  TQ_LAYERINFO* layer = nullptr;
  if (int rc = DB_layer_get_info(stream->session, stream, stream->layer->layer_id, &layer);
      rc != 0)
    return rc;
  DB_FEATURE_BATCH& b = ins->batch;
  // Declared at function level because point_data[0] may point into its bytes until
  // db_write_feature_rows returns.
  std::string anno;
  if (ins->kind == DB_STORAGE_SDO_OBJECT) {
    if (int rc = db_sdo_feature_row(stream, feature, 0, &anno); rc != 0) return rc;
  }
  const int32_t length = ins->kind == DB_STORAGE_SDO_OBJECT
                             ? static_cast<int32_t>(anno.size())
                             : TQS_get_compressed_buffer_size(feature);
  // A negative size is an error code and is passed on; cast to unsigned below, it would become a
  // huge length.
  if (length < 0) return length;
  db_feature_row_values(*layer, *feature, &b, 0);
  b.point_data[0] = ins->kind == DB_STORAGE_SDO_OBJECT
                        ? reinterpret_cast<const unsigned char*>(anno.data())
                        : feature->buffer;
  b.point_lengths[0] = static_cast<uint32_t>(length);
  b.count = 1;
  const int rc = db_write_feature_rows(stream);
  // Cleared on success and failure alike, so the row is not written twice and its pointer into
  // anno is not used after this function ends.
  b.count = 0;
  if (rc != 0) return rc;
  // A feature without points has nothing to index, and load-only layers had no grid-index INSERT
  // prepared at initialisation.
  if ((layer->layer_flags & kLoadOnly) == 0 && feature->shape.numofpts > 0 &&
      ins->kind != DB_STORAGE_SDO_OBJECT) {
    if (int r = db_add_feature_spix_records(stream, feature); r != 0) {
      // A feature the grid index refuses (-60) goes again: its row would have no business
      // row. (A failed grid-row write has rolled the transaction back already.)
      if (r != TQ_DBMS_ERROR) db_delete_feature_rows(stream, id);
      return r;
    }
    if (int r = db_execute_insert_spix(stream); r != 0) return r;
    stream->feature.flushed_ahead = 0;
  }
  return TQ_SUCCESS;
}

// Removes a feature's row and its grid-index rows after a later step has failed. The results of
// the deletes are ignored, since the caller already has an error to return.
void db_delete_feature_rows(DB_STREAM* stream, int32_t fid) {
  if (db_layer_storage_kind(stream->layer->layer_flags) == DB_STORAGE_NORMALIZED) {
    // A clean-up after a failure: the first error stays the one reported.
    const TQ_ERROR saved = stream->session->xerr;
    const TQ_ERROR saved_stream = stream->xerr;
    db_sdo_delete_feature_rows(stream, fid);
    stream->session->xerr = saved;
    stream->xerr = saved_stream;
    return;
  }
  char feature[DB_NAME_SIZE] = {};
  char index[DB_NAME_SIZE] = {};
  db_layer_feature_table_name(stream->layer, feature, sizeof feature, 1);
  db_spatial_index_table_name(stream->session, stream, stream->layer->layer_id, index,
                              sizeof index);
  // The deletes may record errors of their own in the session; restoring the saved one keeps the
  // original cause visible.
  const TQ_ERROR saved = stream->session->xerr;
  db_sda_execute_immediate(stream->session, format("DELETE FROM %s WHERE fid = %d", feature, fid).c_str(),
                           0, DB_EXEC_DEFAULT);
  db_sda_execute_immediate(stream->session,
                           format("DELETE FROM %s WHERE sp_fid = %d", index, fid).c_str(), 0,
                           DB_EXEC_DEFAULT);
  stream->session->xerr = saved;
}

// Input half of the :row_id bind: hands OCI an empty value in one piece, since the placeholder
// only receives data.
sb4 db_rowid_return_input(dvoid*, OCIBind*, ub4, ub4, dvoid** buffer, ub4* length, ub1* piece,
                          dvoid** indicator) {
  *buffer = nullptr;
  *length = 0;
  *indicator = nullptr;
  *piece = OCI_ONE_PIECE;
  return OCI_CONTINUE;
}

// Points OCI at the slots of one returned row. It writes through these addresses after the
// callback has returned, so the vectors of r must not be resized during the execute.
sb4 db_rowid_return_output(DB_ROWID_RETURN& r, ub4 iter, dvoid** buffer, ub4** length,
                           ub1* piece, dvoid** indicator, ub2** code) {
  const std::size_t row = iter;
  if (row >= r.lengths.size()) return OCI_ERROR;  // more rows than the execute announced
  // On entry the length tells OCI how much room the buffer offers, so it has to be set before its
  // address is handed over.
  r.lengths[row] = kRowIdLength;
  r.indicators[row] = 0;
  r.codes[row] = 0;
  *buffer = &r.texts[row * DB_ROWID_TEXT_SIZE];
  *length = &r.lengths[row];
  *piece = OCI_ONE_PIECE;
  *indicator = &r.indicators[row];
  *code = &r.codes[row];
  return OCI_CONTINUE;
}
