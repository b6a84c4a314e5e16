// The edit side of streams beyond inserts: updates by where text, row edits, deletes and the
// steps the insert, update and row-edit streams share (the automatic log of edited ids, the
// log and row locks of an update's selection). Everything hangs off the stream's
// DB_EDIT_STREAM, made on first use and released by the stream's close.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dblayer/oci8/db_query.h"
#include "dblayer/oci8/db_sda.h"
#include "vek/tq_column_def.h"
#include "vek/tq_layerinfo.h"
#include "vek/tq_reginfo.h"
#include "vek/tqs_shape.h"

struct DB_STREAM;
struct DB_UPDATE_STATE;

// The keyed row-envelope statement's outputs and key.
struct DB_ROW_ENVELOPE {
  double values[6] = {};
  int16_t indicators[6] = {};
  uint16_t lengths[6] = {};
  uint16_t codes[6] = {};
  int32_t key = 0;
};

// One column of an update's SET list.
struct DB_UPDATE_COLUMN {
  std::string name;
  TQ_COLUMN_DEF def{};
  int32_t dbms_type = 0;              // 24 LONG RAW, 112 CLOB, 113 BLOB, else 0
  std::vector<unsigned char> value;   // the slot, rounded up to 8 bytes
  int16_t indicator = -1;
  uint16_t length = 0;
  OCILobLocator** locators = nullptr; // BLOB/CLOB columns: 100 locators
};

struct DB_EDIT_STREAM {
  // The keyed row envelope (the stream's own statement context).
  DB_ROW_ENVELOPE row_envelope;
  int32_t row_envelope_prepared = 0;
  // The plain delete.
  DB_SDA delete_sda{};
  int32_t delete_ready = 0;
  // The update: table, columns, where text (or row condition), statements.
  char owner[32] = {};
  char table[160] = {};
  char spatial_column[32] = {};
  std::string where;                  // empty: no where text
  bool has_where = false;
  std::vector<DB_UPDATE_COLUMN> columns;
  int32_t shape_column = -1;          // the last TQ_SHAPE column, -1 none
  int32_t buffer_ready = 0;
  DB_SDA update_sda{};
  int32_t update_prepared = 0;
  int32_t update_rows = 0;            // ROWID placeholders of the by-row-id update
  int32_t update_with_shape = 0;      // the row-edit statement carries the shape column
  int32_t bind_shape = 0;             // the by-row-id update binds the shape column
  std::vector<char> update_rowids;    // update_rows x DB_ROWID_TEXT_SIZE
  // LOB columns: the row-id select and the locator select.
  DB_SDA lob_rowid_sda{};
  int32_t lob_rowid_prepared = 0;
  std::vector<char> lob_rowids;       // 100 x 20
  DB_SDA lob_locator_sda{};
  int32_t lob_locator_rows = 0;
  std::vector<char> lob_bound_rowids; // 100 x DB_ROWID_TEXT_SIZE
  std::vector<int16_t> lob_bound_indicators;
  // Row edits.
  std::string row_condition;
  char rowid_column[32] = {};
  int32_t row_id = 0;
  int32_t raster_id = 0;
  int32_t feature_update_prepared = 0;
  int32_t feature_insert_prepared = 0;
  DB_SDA fid_sda{};                   // the current feature id of a row
  int32_t fid_prepared = 0;
  int32_t fid_key = 0;
  int32_t fid_value = 0;
  int16_t fid_indicator = 0;
  // Feature rewrites: the update of F<n> rows by ROWID or fid.
  DB_SDA feature_sda{};
  int32_t feature_rows = 0;           // rows the prepared feature update is bound for
  int32_t feature_by_fid = 0;
  std::vector<char> feature_rowids;   // feature_rows x DB_ROWID_TEXT_SIZE
  std::vector<int32_t> feature_fids;
  std::vector<int32_t> fids;          // the batch's feature ids
  DB_UPDATE_STATE* versioned = nullptr;  // the versioned update's work block
};

// The stream's edit record, made on first use (null when out of memory).
DB_EDIT_STREAM* db_edit_stream(DB_STREAM* stream);
// Releases it with its statements and locators.
void db_edit_stream_free(DB_STREAM* stream);
// Releases the versioned update's work block (its sub-streams, buffers and temporary log).
void db_update_state_free(DB_STREAM* stream);

// ---- Shared edit-stream steps -------------------------------------------------------------

// Appends edited ids to the stream's automatic log: feature ids for a log of a layer's
// spatial column, else row ids. 0 without an automatic log.
int db_stream_log_ids(DB_STREAM* stream, const int32_t* fids, int32_t fid_count,
                      const int32_t* row_ids, int32_t row_id_count);
// The log and row locks of an update's selection: all its rows, the rows that have a
// feature, the rows whose spatial column is NULL.
int db_stream_log_edit_rows(DB_STREAM* stream, int32_t joined);
int db_stream_log_existing_features(DB_STREAM* stream);
int db_stream_log_non_existent_features(DB_STREAM* stream, int32_t joined);

// Where texts of callers: 0 when text is one balanced expression, else -66.
int db_check_where(const char* text);
