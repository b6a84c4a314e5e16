// The insert side of streams: the feature-table writes of one feature (F<n> row, BLOB points
// through their locators, grid-index rows, edit envelope), the buffered feature batches with
// the host's insert-flush callback, and the insert stream's business rows, written one at a
// time or in column-wise arrays. Everything hangs off the stream's DB_INSERT_STREAM record,
// made by the insert set-up and released by the stream's close.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dblayer/oci8/core/db_query.h"
#include "dblayer/oci8/core/db_sda.h"
#include "vek/db_stream_insert.h"
#include "vek/tq_column_def.h"
#include "vek/tq_layerinfo.h"
#include "vek/tqs_shape.h"
#include "vek/vek_types.h"

struct DB_STREAM;

// Row ids a RETURNING ROWID INTO out-bind hands back, one 19-byte text per iteration.
struct DB_ROWID_RETURN {
  int32_t expected = 0;               // rows the next execute returns
  std::vector<char> texts;            // expected x DB_ROWID_TEXT_SIZE
  std::vector<int16_t> indicators;
  std::vector<uint16_t> codes;
  std::vector<uint32_t> lengths;
};

// The two sides of a RETURNING ROWID INTO bind (feature_write.cpp): the input side sends
// nothing; the output side puts the row id of iteration iter into its text of r.
sb4 db_rowid_return_input(dvoid*, OCIBind*, ub4, ub4, dvoid** buffer, ub4* length, ub1* piece,
                          dvoid** indicator);
sb4 db_rowid_return_output(DB_ROWID_RETURN& r, ub4 iter, dvoid** buffer, ub4** length,
                           ub1* piece, dvoid** indicator, ub2** code);

struct DB_INSERT_STREAM;
// A statement whose dynamic bind callbacks receive the insert record behind it.
using DB_ROWID_SDA = vek::db::SdaWithCallbackState<DB_INSERT_STREAM*>;

// The feature-table rows of one write, column-wise: the F<n> INSERT is array-bound to these
// columns once, and one execute writes rows [0, count). Row mode has one row.
struct DB_FEATURE_BATCH {
  int32_t rows_per_batch = 0;
  int32_t buffer_size = 0;            // B: bytes of points one batch packs
  std::vector<int32_t> fids, numofpts;
  std::vector<int16_t> entities, measure_indicators;
  std::vector<double> doubles[10];    // eminx eminy emaxx emaxy eminz emaxz minm maxm area len
  std::vector<char> anno_texts;       // 256 bytes per row
  std::vector<unsigned char> points;  // B bytes of packed points
  std::vector<const unsigned char*> point_data;  // per row: into points, or its own buffer
  std::vector<uint32_t> point_lengths;
  int32_t used = 0;                   // bytes of points packed
  int32_t oversized = 0;              // the batch holds one value larger than B
  std::vector<unsigned char> oversized_value;  // that value when it is not the feature's buffer
  int32_t count = 0;                  // rows in the batch
  int64_t total = 0;                  // features buffered by the stream
  ENVELOPE envelope{};                // system units; empty 2147483647, 2147483647, 0, 0
};

// One column of the business INSERT.
struct DB_INSERT_COLUMN {
  std::string name;
  TQ_COLUMN_DEF def{};
  int32_t dbms_type = 0;              // 24 LONG RAW, 112 CLOB, 113 BLOB, else 0
  int32_t placeholder = 0;            // n of ":a<n>"
  // Row mode: the value slot; array mode: the region of rows_per_batch elements.
  std::vector<unsigned char> values;
  int32_t element_size = 0;
  std::vector<int16_t> indicators;    // one per row of the array size (row mode: one)
  std::vector<uint16_t> lengths;
  uint16_t external_type = 0;
  // A BLOB or CLOB column given as TQ_BLOB (row mode): the locator bound empty to the INSERT
  // and then selected again, with the new row, to take the value.
  OCILobLocator** locator = nullptr;
  int16_t locator_indicator = -1;
};

struct DB_INSERT_STREAM {
  char owner[32] = {};
  char table[160] = {};               // the target: the table, or the adds table A<n>
  char business[160] = {};            // the business table (alias of an adds table)
  int32_t state_id = 0;
  int32_t kind = 0;                   // storage kind of the layer, 0 without
  int32_t skip_callback = 0;          // state-id and row-locking streams never call the host
  DB_INSERT_FLUSH_CALLBACK callback = nullptr;  // the one this stream was given
  std::vector<DB_INSERT_COLUMN> columns;
  int32_t shape_column = -1;          // position of the TQ_SHAPE column, -1 none
  int32_t long_raw_column = -1;
  int32_t sdo_column = -1;            // the SDO_GEOMETRY column written by its constructor
  int32_t sdo_point_form = 0;         // its constructor takes the :point form
  // TQ_ANNO_CAD_DATA and (annotation layers) TQ_ANNO_TEXT appended after the caller's columns
  // of a column layer with annotation or CAD, bound per row from the row's shape.
  int32_t anno_columns = 0;  // 0, 1 (CAD data) or 2 (and text)
  std::string anno_cad;      // the row's TQ_ANNO_CAD_DATA value
  int16_t anno_cad_indicator = -1;
  char anno_text[TQ_ANNO_TEXT_SIZE] = {};
  int16_t anno_text_indicator = -1;
  int32_t array_ready = 0;
  int32_t row_mode = 0;
  int32_t rows_per_batch = 0;
  int32_t rows_buffered = 0;
  int32_t flushed_ahead = 0;
  std::vector<int32_t> state_ids;     // one per row of the array size
  std::string insert_text;
  DB_ROWID_SDA insert{};              // the business INSERT, with its RETURNING row ids
  int32_t insert_prepared = 0;
  int32_t returns_rowid = 0;          // the INSERT has BLOB or CLOB columns
  DB_ROWID_RETURN insert_rowids;
  DB_SDA lob_sda{};                   // SELECT of the new row's LOB locators ... FOR UPDATE
  int32_t lob_prepared = 0;
  char lob_rowid[DB_ROWID_TEXT_SIZE] = {};
  int16_t lob_rowid_indicator = -1;
  // The registration's row-id column, whose value the automatic log records for each row of
  // a table's log: its position among the columns, -2 until looked for, -1 when absent.
  std::string rowid_column;
  std::string reg_owner;
  std::string reg_table;
  int32_t rowid_position = -2;
  // The value of a row-id column the system maintains that the caller leaves out of the
  // insert: the next id of the registration's blocks, given to each row by the INSERT itself
  // (empty when the caller lists the column or the table has no such column).
  std::string rowid_fill;
  // The feature side.
  DB_ROWID_SDA feature{};             // the F<n> INSERT, with its RETURNING row ids
  DB_ROWID_RETURN feature_rowids;
  int32_t feature_prepared = 0;
  TQS_COMP_FEATURE shape_slot{};      // row mode's shape value (a copy of the caller's record)
  DB_SDA locator_sda{};               // SELECT fid, points ... FOR UPDATE
  int32_t locator_capacity = 0;
  int32_t locator_count = 0;
  OCILobLocator** locators = nullptr;  // locator_capacity of them (db_lob_locators_alloc)
  std::vector<int32_t> locator_fids;
  std::vector<char> locator_rowids;   // capacity x DB_ROWID_TEXT_SIZE
  std::vector<int16_t> locator_rowid_indicators;
  DB_FEATURE_BATCH batch;
  int32_t batch_ready = 0;
  // The first buffered row refused at its execute since the host's last flush, and its error
  // record: the batch it belonged to went out without it, and that flush reports it.
  int32_t refused = 0;
  TQ_ERROR refused_error{};
};

// ---- Feature-table writes ------------------------------------------------------------------

// The F<n> INSERT text of the layer (VEKBINARY ":points", VEKLOB EMPTY_BLOB() with RETURNING
// ROWID INTO :row_id). -196 for the kinds written elsewhere.
int db_build_insert_feature_sql(const TQ_LAYERINFO& layer, const char* feature_table,
                                std::string* sql);
// Prepares the F<n> INSERT and, unless load-only, the grid-index insert (an SDO_GEOMETRY
// feature table binds its objects instead; Oracle Spatial indexes them). 0, -196, -88 for
// the kinds whose storage is not built here (NORMALIZED, SDO_GEOMETRY columns), -51, -12.
int db_init_insert_feature(DB_STREAM* stream, int32_t capacity);
// Writes the stream's current feature: new id from the host into *fid, F<n> row, BLOB
// points, grid-index rows, edit envelope.
int db_execute_insert_feature(DB_STREAM* stream, int32_t* fid);
// Fills row i of the batch from the feature (its id included): envelope, Z and measures in
// coordinates, area and length in coordinate units. The layer's flag word decides Z (0
// without) and measures (NULL without, or when either is NaN). The feature is not changed.
void db_feature_row_values(const TQ_LAYERINFO& layer, const TQS_COMP_FEATURE& feature,
                           DB_FEATURE_BATCH* batch, int32_t i);
// Writes rows [0, batch.count) of the batch with one execute, then their BLOB points, and
// widens the edit envelope. A failed execute or LOB write rolls the user transaction back.
int db_write_feature_rows(DB_STREAM* stream);
// ZirValueToPlane with the coordinate reference's values of the axis (1 X, 2 Y, 3 Z, 4 M).
int db_value_to_plane(int32_t value, double* out, const COORDREF* coordref, int axis);
// Widens the stream's edit envelope (coordinates) by a feature envelope.
void db_stream_union_envelope(DB_STREAM* stream, double minx, double miny, double maxx,
                              double maxy);
// The BLOB locators of the n rows the last feature INSERT returned, paired with fids[0..n-1]:
// locator i belongs to fids[i] whatever the order the rows come back in. 0, 1403 when no
// row came back, -51, -12.
int db_LOB_get_feat_descriptors(DB_STREAM* stream, int32_t n, const int32_t* fids,
                                std::vector<OCILobLocator*>* paired);
// Row `row` of an SDO_GEOMETRY feature table's write: the feature into the bound objects and,
// for an annotation layer, its anno value (empty without an annotation-and-CAD tail).
int db_sdo_feature_row(DB_STREAM* stream, TQS_COMP_FEATURE* feature, int32_t row,
                       std::string* anno);
// Deletes the F<n> and S<n> rows of one feature (a business row that could not follow it).
void db_delete_feature_rows(DB_STREAM* stream, int32_t fid);

// ---- Buffered features ---------------------------------------------------------------------

int db_allocate_feature_array(DB_STREAM* stream);
// Buffers the feature (its new id from the host goes into it and *fid), flushing as needed.
int db_buffer_insert_feature(DB_STREAM* stream, TQS_COMP_FEATURE* feature, int32_t* fid);
int db_flush_feature_array(DB_STREAM* stream);
// The process default insert-flush callback, for streams given none.
void db_set_insert_flush_callback(DB_INSERT_FLUSH_CALLBACK callback);
DB_INSERT_FLUSH_CALLBACK db_insert_flush_callback();

// ---- The insert stream ---------------------------------------------------------------------

// The external type a column type binds as (SQLT_INT, SQLT_FLT, SQLT_CHR, SQLT_DAT, SQLT_LBI).
uint16_t db_column_external_type(int32_t type);

// The stream's insert record, made on first use (null when out of memory).
DB_INSERT_STREAM* db_insert_stream(DB_STREAM* stream);
// Releases it; buffered rows are dropped (their count on the debug stream).
void db_insert_stream_free(DB_STREAM* stream);
// The complete flush: features, business rows, row locks.
int db_stream_flush_inserts(DB_STREAM* stream);
