// The edit side of streams beyond inserts: updates by where text, row edits, deletes and the
// steps the insert, update and row-edit streams share (the automatic log of edited ids, the
// log and row locks of an update's selection). Everything hangs off the stream's
// DB_EDIT_STREAM, made on first use and released by the stream's close.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dblayer/oci8/core/db_query.h"
#include "dblayer/oci8/core/db_sda.h"
#include "vek/tq_column_def.h"
#include "vek/tq_layerinfo.h"
#include "vek/tq_reginfo.h"
#include "vek/tqs_loginfo.h"
#include "vek/tqs_shape.h"

struct DB_SESSION;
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
  // The annotation columns a column layer's update writes beside the object (sdo_anno.h).
  std::string anno_cad;
  int16_t anno_cad_indicator = -1;
  char anno_text[TQ_ANNO_TEXT_SIZE] = {};
  int16_t anno_text_indicator = -1;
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

// The statements a versioned edit keeps for the features of the versions it removes: the
// count of versions that use a feature, and the deletes of its F<n> and S<n> rows.
struct DB_FEATURE_USE {
  DB_SDA count_sda{};
  int32_t count_prepared = 0;
  int32_t count_fid = 0;
  int32_t count = 0;
  DB_SDA feature_sda{};
  DB_SDA spix_sda{};
  int32_t delete_prepared = 0;
  int32_t delete_fid = 0;
};

// Whether another version than one uses feature fid: the versions of the business table and
// of the adds table whose column (the row-id column for an SDO_GEOMETRY column layer, else the
// spatial column) holds it. *shared 1 for more than one, 0 for exactly one; -22 for none,
// -51 for a DBMS failure (recorded in the stream).
int S_is_shape_multiply_used(DB_STREAM* stream, const char* business, const char* adds,
                             const char* rowid_column, const char* column, int32_t fid,
                             DB_FEATURE_USE& use, int32_t* shared);
// Deletes feature fid's F<n> row and then its S<n> rows. -22 when there is no F<n> row; a
// feature without grid rows (no points, or a load-only layer) is normal. -51 for a DBMS
// failure.
int S_delete_feature_rows(DB_STREAM* stream, const TQ_LAYERINFO& layer, int32_t fid,
                          DB_FEATURE_USE& use);
// Frees the statements.
void db_feature_use_free(DB_FEATURE_USE& use);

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

// Stores a DBMS error in the session's and the stream's records.
void db_edit_record_error(DB_STREAM* stream, const DB_OCI_ERROR& error);

// Where texts of callers: 0 when the text is one balanced expression, else -66.
int db_check_where(const char* where);
// "<column> IN (1,2,3)" of count ids (at least one).
std::string db_id_in_list(const char* column, const int32_t* ids, int32_t count);
// The code of a failed delete (recorded in the stream): 904 -38, 920 -42, 942 -37, 1031 -25,
// else -51 after message (when given) on the debug stream.
int db_delete_error_code(DB_STREAM* stream, const DB_OCI_ERROR& error, const char* message);
// A new temporary log file of the registration's row ids holding the ids; its record in *out.
// A failure to add or close deletes it again.
int db_ids_to_temporary_log(DB_SESSION* session, const TQ_REGINFO& reg, const int32_t* ids,
                            int32_t count, TQ_LOGINFO* out);

// ---- Update columns, statements and features (the update and row-edit streams) -----------

// Sizes the value slots of the columns from their definitions; -114 for a type outside 1 to
// 9, -88 for raster columns.
int db_update_init_buffer(DB_STREAM* stream, int16_t count, const TQ_COLUMN_DEF* defs);
// Copies a row of values into the slots (a shape slot takes the shape's feature id).
int db_update_copy_row(DB_EDIT_STREAM& e, const int16_t* indicators, void** values);
// Puts fid into the shape column's slot.
void db_update_set_fid(DB_EDIT_STREAM& e, int32_t fid);
// "A = :a1, B = :a2" over columns [0, count); the shape column only with_shape.
std::string db_update_set_list(const DB_EDIT_STREAM& e, int32_t count, bool with_shape);
// The same list for a layer whose shape is an SDO_GEOMETRY column of the business row: the
// shape column is set by the object constructor of row updates. 0 or -12.
int db_update_sdo_set_list(DB_STREAM* stream, const DB_EDIT_STREAM& e, int32_t count,
                           std::string* list);
// After the prepare of such a text: the objects bound to the update statement. 0, -12, -51.
int db_update_bind_sdo_shape(DB_STREAM* stream, DB_EDIT_STREAM& e);
// The shape (NULL: every attribute NULL) into the bound objects before an execute, with the
// annotation columns of a layer with annotation or CAD.
int db_update_buffer_sdo_shape(DB_STREAM* stream, DB_EDIT_STREAM& e, TQS_COMP_FEATURE* shape);
// Whether the stream's layer keeps its shapes in an SDO_GEOMETRY column of the business row.
bool db_update_sdo_column(const DB_STREAM* stream);
bool db_update_has_lobs(const DB_EDIT_STREAM& e);
// Prepares sql as the update statement (with the LOB row-id select over lob_where when there
// are LOB columns) and binds columns [0, count). -37, -38, -51.
int db_update_prepare(DB_STREAM* stream, DB_EDIT_STREAM& e, const std::string& sql,
                      const std::string& lob_where, int32_t count, bool with_shape);
// Executes the prepared update once and writes the LOB values; -1005 for no row, -38, -51.
int db_update_execute(DB_STREAM* stream, DB_EDIT_STREAM& e);
// Prepares the F<n> rewrite of n features by id (and the grid-index insert).
int db_init_update_features(DB_STREAM* stream, DB_EDIT_STREAM& e, int32_t n);
// Gives features fids[0..n) the shape under their own ids: F<n> rows, grid cells (buffered;
// the caller writes them with db_execute_insert_spix), the edit envelope.
int db_execute_update_features(DB_STREAM* stream, DB_EDIT_STREAM& e, TQS_COMP_FEATURE* shape,
                               const int32_t* fids, int32_t n);
