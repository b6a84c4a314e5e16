// The fetch side of a stream query: the attribute arrays every select-list position is
// defined into, the feature-table arrays the shapes of a batch are read into, and the
// operations between them (sizing, array fetch, LONG RAW in arrays or in pieces, the batch
// sort by feature id, the feature query by id list, the copy of a feature row into the
// stream's current shape and the re-read by ROWID of values longer than their slot).
//
// Both records hang off the stream (DB_STREAM::fetch, DB_STREAM_FEATURE::fetch_arrays); the
// stream owns them and everything they point to until DB_stream_close.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "dblayer/oci8/core/db_sda.h"
#include "vek/tq_column_def.h"
#include "vek/tq_layerinfo.h"
#include "vek/tqs_loginfo.h"
#include "vek/tqs_shape.h"

struct DB_STREAM;

// The segment reads of the current row's long values (search_blob_segment.cpp): the blob
// statement's defines and binds, which row they follow, and a read offset per position.
struct DB_BLOB_READ {
  int64_t row = -1;                      // row serial the offsets and the done flag follow
  int64_t bound_row = -1;                // row serial bound into the blob statement
  int32_t prepared = 0;                  // the blob statement is prepared and defined
  int32_t status = 0;                    // 99 while the blob statement holds pieces
  int32_t column = -1;                   // LONG RAW index whose pieces the read delivers
  std::vector<uint32_t> offsets;         // per position: bytes read (LOBs: 0 no read)
  std::vector<int16_t> indicators;       // per LONG RAW column of the blob statement
  std::vector<uint16_t> lengths;
  std::vector<uint16_t> rcodes;
  std::vector<unsigned char> skipped;    // pieces of a column not asked for
  char rowid[64] = {};                   // the bound row id text (plain form)
  int32_t rowid_number = 0;              // the bound row id (union form)
  int32_t state_id = 0;                  // the bound state id (union form)
};

enum {
  DB_LONG_RAW_PIECE = 60000,     // slot of a LONG RAW value in array mode, and piece size
  DB_FEATURE_ROWID_SIZE = 18,    // F<n>.rowid as text, no terminator
  DB_ANNO_TEXT_SIZE = 255
};

// Attribute arrays and the query's fetch state (one per stream, made by the describe or the
// execute, released by close).
struct DB_ATTR_ARRAYS {
  // Last describe: the caller's columns and their fetch sizes and types.
  int16_t column_count = 0;
  TQ_COLUMN_DEF* defs = nullptr;         // malloc'd; handed to the caller as the stream's
  int32_t shape_column = -1;             // select-list index of the shape column
  int32_t anno_cad_column = -1;
  int32_t anno_text_column = -1;

  // Arrays, one entry per define position.
  uint32_t piece_length = 0;
  int32_t blob_done = 0;
  std::vector<int32_t> sizes;
  std::vector<int32_t> types;
  std::vector<void*> values;
  int32_t buffer_size = -1;
  std::vector<unsigned char> buffer;     // ordinary positions, 8-byte aligned regions
  std::vector<std::vector<unsigned char>> long_slots;  // one per LONG RAW column
  int32_t rows_in_batch = 0;
  int32_t rows_fetched = 0;
  int32_t rows_left = 0;
  int32_t end_status = 0;
  int32_t rows_per_fetch = 0;
  std::vector<std::vector<int16_t>> indicators;
  std::vector<std::vector<uint16_t>> lengths;
  std::vector<std::pair<int32_t, int32_t>> fid_sort;  // feature id, row of the batch
  std::vector<uint32_t> long_lengths;    // per position: bytes read in piecewise mode
  int32_t long_is_int = 0;
  std::vector<int32_t> long_positions;
  std::vector<std::vector<uint16_t>> long_rcodes;  // array mode, one per LONG RAW column
  int32_t defined_count = 0;
  int32_t piecewise = 0;                 // LONG RAW read one row at a time in pieces
  int32_t search_appended = 0;           // positions the spatial search appended (0..2)

  // Fetch state.
  int32_t current_row = -1;              // array row of the last converted row
  int64_t row_serial = 0;                // rows converted since the stream was made
  DB_BLOB_READ blob;
  int32_t rejected_fid = 0;              // feature id whose shape failed the filters
  int32_t has_rejected = 0;
  int32_t batch_restart = 0;             // a new attribute batch needs its feature query
  int32_t by_id_list = 0;                // attribute rows come by id list (spatial search)
  TQS_COMP_FEATURE own_feature{};        // current feature when no shape column is selected
  std::vector<int32_t> filter_results;

  // Auto-log.
  int32_t auto_log = 0;
  int32_t log_descriptor = 0;
  TQ_LOGINFO log{};
};

// Feature-table arrays of a stream.
struct DB_FEATURE_ARRAYS {
  int32_t* fids = nullptr;
  int32_t* numofpts = nullptr;
  int16_t* entities = nullptr;
  char* rowids = nullptr;                // DB_FEATURE_ROWID_SIZE bytes a row
  int32_t fixed_size = -1;
  unsigned char* fixed_cursor = nullptr;
  std::vector<unsigned char> fixed_block;
  int32_t points_per_row = 0;
  int32_t points_size = 0;
  std::vector<unsigned char> points_buffer;
  int32_t feat_rows_in_batch = 0;
  int32_t feat_rows_fetched = 0;
  int32_t feat_rows_left = 0;
  int32_t feat_end_status = 0;
  int32_t fetch_count = 0;
  std::vector<uint16_t> points_lengths;
  std::vector<uint16_t> points_rcodes;
  std::vector<int16_t> points_indicators;
  std::vector<int16_t> row_indicators;
  std::vector<int32_t> search_ids;
  std::vector<int32_t> feature_rows;
  std::vector<int32_t> fid_list;
  int32_t fid_list_pos = 0;
  std::vector<int32_t> fid_envelopes;    // four values per id
  // A feature-table SDO layer searched in a state: each row's envelope in coordinates
  // (eminx, eminy, emaxx, emaxy columns of size rows each), read ahead of the feature columns.
  std::vector<double> sdo_envelopes;
  int32_t sdo_envelope_columns = 0;  // 4 when the statement has them, else 0
  int32_t fid_list_count = 0;
  std::string feature_sql;               // text of the prepared feature query
  char* anno_texts = nullptr;            // DB_ANNO_TEXT_SIZE bytes a row
  // F<n>.anno of an SDO_GEOMETRY annotation layer: anno_per_row bytes a row.
  int32_t anno_per_row = 0;
  std::vector<unsigned char> anno_buffer;
  std::vector<int16_t> anno_indicators;
  std::vector<uint16_t> anno_lengths;
  std::vector<uint16_t> anno_rcodes;
  std::vector<int16_t> anno_text_indicators;
  OCILobLocator** lob_locators = nullptr;
  int32_t lob_locator_count = 0;
  int32_t define_needed = 1;
  int32_t read_anno_text = 0;
  int32_t prepared_rows = 0;             // rows the prepared feature statement has fetched

  // Re-read by ROWID.
  DB_SDA refetch_statement{};
  int32_t refetch_size = -1;
  std::vector<unsigned char> refetch_buffer;
  uint16_t refetch_length = 0;
  uint16_t refetch_rcode = 0;
  int16_t refetch_indicator = 0;
  char refetch_rowid[DB_FEATURE_ROWID_SIZE + 1] = {};
  int32_t cache_count = 0;
  int32_t cache_valid = 0;
  std::vector<int32_t> cache_keys;
  std::vector<std::vector<unsigned char>> cache_buffers;
  int32_t refetches = 0;                 // re-reads executed, for the statistics of a stream
};

// The counters of an array fetch after the statement's cumulative row_count: the rows of
// the batch, all left; at the end of data (end set) the cumulative count restarts at 0 and
// the end is kept. Returns false when the end left an empty batch.
inline bool db_batch_counters(int32_t row_count, bool end, int32_t& in_batch, int32_t& left,
                              int32_t& fetched, int32_t& end_status) {
  in_batch = end && row_count == fetched ? 0 : row_count - fetched;
  if (end && row_count == 0) in_batch = 0;
  left = in_batch;
  fetched = end ? 0 : row_count;
  end_status = end ? 1403 : 0;
  return in_batch > 0 || !end;
}

// The attribute and feature records of a stream, made on first use (-12 when they cannot be).
DB_ATTR_ARRAYS* db_attr_arrays(DB_STREAM* stream);
DB_FEATURE_ARRAYS* db_feature_arrays(DB_STREAM* stream);

// Rows per array fetch for a buffer of buffer_size bytes and the data sizes of the ordinary
// (not LONG RAW) positions: each padded to 8, the buffer divided by their sum, capped at the
// array size, 1 with a LOB column or with LONG RAW read in pieces. A row wider than the
// buffer still gives 1 (the buffer is grown to hold it).
int32_t db_attr_rows_per_fetch(int32_t buffer_size, std::span<const int32_t> sizes,
                               int32_t array_size, bool has_lob, bool piecewise_long_raw);

// Attribute arrays. db_init_attr_array defines the prepared query statement (0, -12, -51);
// db_array_fetch_attrs fills the next batch (0, 1403, -42, -51); db_array_next_row gives
// the array row of the next row (or -4) and db_array_get_row_fid its feature id.
int db_init_attr_array(DB_STREAM* stream);
int db_array_fetch_attrs(DB_STREAM* stream);
int db_array_execute_attr_query(DB_STREAM* stream, DB_SDA* sda, int32_t rows);
int db_array_fetch_attr_rows(DB_STREAM* stream, DB_SDA* sda, int32_t rows);
// The rows of the search statement that carries a query's attribute columns (methods 4 and
// 7): first executes, later calls fetch; with LONG RAW columns in pieces one row a call,
// every piece read into its slot. Oracle: 0, 1403, or the failure's number; -12 when a slot
// cannot grow; a failed execute's product code.
int db_array_fetch_search_rows(DB_STREAM* stream, DB_SDA* sda, bool first, int32_t rows);
int db_array_next_row(DB_STREAM* stream);
int32_t db_array_get_row_fid(DB_STREAM* stream);

// Feature fetch. 0 or the codes given at each.
int db_array_alloc_feature_buffers(DB_STREAM* stream);        // -12, -57, lookup codes
int db_array_query_fetched_features(DB_STREAM* stream);
int db_array_query_all_features(DB_STREAM* stream);           // -196
int db_prepare_feature_query(DB_STREAM* stream, int32_t id_count);
int db_bind_FidList_array(DB_STREAM* stream, int32_t id_count);
int db_array_fetch_features(DB_STREAM* stream);               // 1403, -42, -51
int db_array_copy_feature(DB_STREAM* stream, int32_t row);    // -4, -12, -51, -196
int db_stream_fetch_spatial_row(DB_STREAM* stream, int32_t* value, int16_t* indicator,
                                int32_t* filter_results);
int db_fetch_points_only(DB_STREAM* stream, int32_t row);
// Feature id, point count, entity (and annotation text) of feature-array row n into shape.
void db_set_shape_from_ftable_row(const DB_FEATURE_ARRAYS* arrays, TQS_COMP_FEATURE* shape,
                                  int32_t row);
// The stream's current shape (the caller's value of the shape column, or its own).
TQS_COMP_FEATURE* db_stream_current_feature(DB_STREAM* stream);

// Row conversion and the exact test (search_query_exec.cpp).
int db_execute_sql(DB_STREAM* stream);
int db_fetch_attr_row(DB_STREAM* stream, void** values, int16_t* indicators);
int db_fetch_feature_column(DB_STREAM* stream, int16_t* indicator, int32_t* filter_results);
int db_test_feature_filters(DB_STREAM* stream, int32_t* filter_results);
int db_execute_fidlist_query(DB_STREAM* stream, int32_t first_batch, int32_t* ids,
                             void** values);
int db_stream_fetch_search_row(DB_STREAM* stream, void** values, int16_t* indicators,
                               int32_t* filter_results);
