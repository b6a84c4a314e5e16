// A stream's SDO_GEOMETRY block: the per-row objects, collections and indicators that the
// statements bind or define, and the conversions between the stream's compressed feature and
// MDSYS.SDO_GEOMETRY values. Made on first use (stream->feature.sdo_buffers) and freed with
// the stream's feature buffers (db_sqltype_free_stream).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dblayer/oci8/core/db_geometry_object.h"
#include "dblayer/oci8/core/db_sda.h"
#include "vek/tq_layerinfo.h"
#include "vek/tqs_shape.h"

struct DB_STREAM;

// The marker that opens genuine CAD bytes; CAD bytes without it are a curved shape buffer
// kept from an earlier fetch.
inline constexpr uint32_t DB_SQLTYPE_CAD_MARKER = 0x3A91DBACu;
// The flag word bit of a converted shape buffer that had circular arcs.
inline constexpr int32_t DB_SQLTYPE_CURVES = 0x20000000;

struct DB_SQLTYPE_ARRAYS {
  DB_SDO_SESSION* types = nullptr;  // the session's pinned types
  // Fetch side: one object image and indicator structure per row.
  std::vector<DB_SDO_GEOMETRY*> objects;
  std::vector<DB_SDO_GEOMETRY_IND*> indicators;
  int32_t fetch_ready = 0;
  int32_t fetch_rows = 0;
  // Bind side: per row SDO_GTYPE, SRID, point and the two collections with indicators.
  std::vector<int32_t> gtypes;
  std::vector<OCIInd> gtype_indicators;
  std::vector<int32_t> srids;
  std::vector<OCIInd> srid_indicators;
  std::vector<OCIArray*> elem_info;
  std::vector<OCIArray*> ordinates;
  std::vector<int32_t> elem_info_ind;   // 4 bytes each; OCI reads the first 16 bits
  std::vector<int32_t> ordinates_ind;
  std::vector<void*> elem_info_ind_slots;
  std::vector<void*> ordinates_ind_slots;
  std::vector<DB_SDO_POINT_TYPE*> points;
  std::vector<DB_SDO_POINT_TYPE_IND> point_ind;
  std::vector<void*> point_ind_slots;
  int32_t point_form = 0;      // statements use the :point constructor
  int32_t has_z = 0, has_m = 0;
  int32_t bind_ready = 0;
  int32_t bind_rows = 0;
  int32_t collections_used = 0;
  int32_t window = 0;          // the bound geometry is the search window
  int32_t release = 0;         // DBMS release index, read once
  int32_t compress = 1;        // fetched shapes also go into the stream's feature
  int32_t column_srid = 0;     // SRID of an SDO_GEOMETRY column's metadata, else 0
  int32_t envelope_only = 0;   // fetched rows only give their first four ordinates
  void* scratch = nullptr;     // binary shape forms (malloc'ed)
  int32_t scratch_capacity = 0;
  int32_t shape_word = 0;      // flag word of the last conversion to a shape buffer
  int32_t shape_size = 0;
  sdoGEOMETRY* fetched = nullptr;
  int32_t verify = -1;         // SDO_VERIFY of the layer keyword: -1 unset, 0, 1
  FEATURE_STRUCT* shape = nullptr;  // the row's shape (layer's coordinate reference)
};

// The stream's block, made on first use (null when out of memory).
DB_SQLTYPE_ARRAYS* db_sqltype_arrays(DB_STREAM* stream);
// Frees the block with every object, collection, shape and buffer it holds.
void db_sqltype_free_stream(DB_STREAM* stream);

// The SDO_GTYPE kind (0 nil, 1 point, 2 line, 3 polygon, 5 multipoint, 6 multiline,
// 7 multipolygon) of a stored value: from release index 7 on a value from 2000 up loses its
// thousands; before, or below 2000, the value is the kind.
int32_t db_sqltype_gtype_kind(int32_t gtype, int32_t release_index);
// The constructor text of an SDO_GEOMETRY value: the element-info form, or with point_form
// the ":point" form.
const char* db_sqltype_constructor(bool point_form);
// Appends the constructor to sql: the element-info form when the layer's flag word has any
// bit of 0x869001D (the point-form flag cleared), else the point form (flag set).
int db_sqltype_append_geometry_constructor(DB_STREAM* stream, std::string& sql);
// Whether a business-table insert of a layer with these flags binds the point form (none of
// the bits 0x6c001d).
bool db_sqltype_insert_uses_point_form(int32_t layer_flags);

// Fetch set-up for rows rows: objects, shapes, the release index and the keyword's
// SDO_VERIFY. 0, -12, or the status of a failing pin.
int db_sqltype_init_fetch(DB_STREAM* stream, int32_t rows);
// Defines select-list position (1-based) of sda as the object column of the fetch rows.
int db_sqltype_define_column(DB_STREAM* stream, DB_SDA* sda, int32_t position);
// Bind set-up for rows rows: SDO_GTYPE, SRID, point objects and collections, the column SRID.
int db_sqltype_init_bind(DB_STREAM* stream, int32_t rows);
// Binds ":gtype1", ":srid1" and ":point" or ":elem_info1" and ":ordinates1" to the row arrays.
// -51 with the error recorded (the statement is freed).
int db_sqltype_bind_columns(DB_STREAM* stream, DB_SDA* sda);
// The same for the placeholders of copy ('1', or '2' for a second copy of the window):
// ":gtype<copy>", ":srid<copy>", ":elem_info<copy>", ":ordinates<copy>".
int db_sqltype_bind_columns_as(DB_STREAM* stream, DB_SDA* sda, char copy);
// Converts feature (or, in window mode, the stream's first filter shape) into the bind
// objects of row. 0, -12, -51, -199 or a geometry-library code.
int db_sqltype_buffer_feature(DB_STREAM* stream, TQS_COMP_FEATURE* feature, int32_t row);
// Row of the bind objects as a value whose attributes are all NULL (a NULL shape).
int db_sqltype_set_null_row(DB_STREAM* stream, int32_t row);
// Converts fetched row into the block's shape and, with the compress flag, into feature
// (fid set to fid). A NULL or empty object gives a nil shape. 0, -12, -199 or a
// geometry-library code; *null_object 1 when the value was NULL.
int db_sqltype_copy_feature_row(DB_STREAM* stream, int32_t row, TQS_COMP_FEATURE* feature,
                                int32_t fid, int32_t* null_object);
// The row's SDO_GTYPE kind into *kind. 0 or the status of the number conversion.
int db_sqltype_get_gtype(DB_SESSION* session, const DB_SQLTYPE_ARRAYS& block, int32_t row,
                         int32_t* kind);

// The query statement of an SDO_GEOMETRY column layer under a spatial constraint: the stream's
// select list and tables with the Oracle Spatial window filter on the spatial column added to
// its where clause, prepared again in the stream's statement with the window bound (the
// first filter's shape, or the rectangle of its envelope when it is not an area). Rows are
// read like the unconstrained query's and tested exactly against the filters. A feature-table
// layer's statement is the one that joins F<n>; a shape-only query of such a layer leaves the
// window to its feature query. 0, -12, -51; in a state see db_sqltype_prepare_versioned_window.
int db_sqltype_prepare_window_query(DB_STREAM* stream);
// Binds the window of the stream's first filter (its shape, or the rectangle of its envelope
// when it is not an area) to the element-info constructor of a prepared statement, once for
// each bind copy named in copies ('1' the binds ending in 1, '2' those ending in 2).
int db_sqltype_bind_window(DB_STREAM* stream, DB_SDA* sda, const char* copies = "1");

// ---- Window searches in a state (sdo_sqltype_version.cpp) ----------------------------------

// What the FROM item of a versioned column layer's table is built from.
struct DB_SDO_VERSIONED_TABLE {
  std::string base_columns;    // the entry's columns with alias b
  std::string adds_columns;    // the same with alias a
  std::string business_table;  // owner.table
  std::string adds_table;      // owner.A<r>
  std::string deletes_table;   // owner.D<r>
  std::string spatial_column;
  std::string rowid_column;
  std::string lineage;  // the source state's lineage sub-select (":state_id1")
  std::string alias;
};
// The lineage text with its last ":state_id1" renamed ":state_id<digit>".
std::string db_sqltype_lineage_copy(const std::string& lineage, char digit);
// The derived table of the state's rows: base rows in the window (:gtype1) not deleted in the
// lineage, then the lineage's live adds rows in the window (:gtype2); the second and third
// lineage copies bind ":state_id2" and ":state_id3".
std::string db_sqltype_versioned_from_item(const DB_SDO_VERSIONED_TABLE& table);
// The index of the stream's spec entry that names the layer's table, or -1.
int32_t db_sqltype_layer_spec_entry(DB_STREAM* stream);
// The index query of a feature-table layer: F<n>'s rows (envelope, feature id as X_FID, the
// object; with annotation also anno and anno_text) in the window of copy ('1' or '2').
std::string db_sqltype_feature_index_query(const std::string& feature_table, bool annotation,
                                           char copy);
// The window statement of a layer whose table is spec entry index of a state query, over the
// versioned FROM list. The state view (kinds 2 and 3 without a log file) reads the layer's
// table through db_sqltype_versioned_from_item (a column layer) or F<n>'s index rows (a
// feature-table layer); a column layer's other kinds, and a spec with a log file, through the
// kind's multiversion text with the window inside each side (db_sql_gen_mv_sdo_window_query).
// A column layer: the stream's select list and its where text. A feature-table layer: the
// select list (when attributes is set), then the feature columns (envelope, x_fid, numofpts,
// entity, points, then F<n>'s rowid, anno and anno_text), F<n> joined by the spatial column,
// then the where text. *lineage_binds counts the ":state_id1" binds of other versioned tables.
// A feature-table layer's state difference or log file: the kind's text joined to F<n>
// under the window. -196 for other storage kinds, kinds outside 2 to 11, and a feature-table
// layer whose query lists its feature table among its own tables.
int db_sqltype_versioned_window_text(DB_STREAM* stream, int32_t index, bool attributes,
                                     std::string* statement, int32_t* lineage_binds);
// Binds the window copies and ":state_id1" .. ":state_id3" that sql, a statement from
// db_sqltype_versioned_window_text, holds.
int db_sqltype_bind_versioned_window(DB_STREAM* stream, DB_SDA* sda, const std::string& sql);
// Prepares that statement (with the select list) in the stream's statement and binds it.
int db_sqltype_prepare_versioned_window(DB_STREAM* stream, int32_t index);
