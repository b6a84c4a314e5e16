// The search statement of a stream with a spatial constraint over a grid layer: the index
// query of one grid level over S<n>, the hints, the versioned FROM item of the layer's table
// and the outer statement per query method. The texts are built from plain pieces (what the
// stream's query set-up left behind), so that they can be built and compared without a
// database; db_build_search_sql takes the pieces from a stream.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct DB_STREAM;

// The pieces one search statement is made of.
struct DB_SEARCH_SQL_PARTS {
  int32_t method = 3;            // 3 ... 7, already upgraded for view layers
  bool upgraded = false;         // raised from 3 to 4 or from 6 to 7 (a view layer)
  int32_t layer_id = 0;
  std::string owner;             // the layer's table
  std::string table;
  std::string spatial_column;    // also the alias of F<n>
  std::string feature_table;     // F<n>, owner-qualified
  std::string index_table;       // S<n>, owner-qualified
  std::string bare_table;        // T: "owner.table", or the bare table for some spec kinds
  bool annotation = false;       // the layer's annotation text goes with the feature columns
  bool feature_table_in_from = false;
  int32_t spec_kind = 0;         // the stream's multiversion spec kind, 0 without one
  bool versioned_tables = false; // the spec lists versioned tables
  std::vector<std::string> versioned_aliases;  // of every versioned table, in spec order
  std::string layer_alias;       // the versioned alias of the layer's table, empty when plain
  std::string attributes;        // A: the attribute select list without "SELECT "
  std::string from;              // W: the FROM list (or the versioned FROM list)
  std::string where;             // the where text without "WHERE ", may be empty
  std::string by_clause;
  // The source state of a query read in a state: the statement binds it as ":state_id1"
  // wherever its lineage texts name that placeholder.
  int32_t source_state_id = 0;
  // SDO_GEOMETRY feature-table layers: the index queries over F<n> with the base side's window
  // (:gtype1) and the adds side's copy (:gtype2); empty for grid layers.
  std::string sdo_index_queries[2];
};

// What the versioned FROM item of the layer's own table is built from.
struct DB_SEARCH_VERSIONED_TABLE {
  std::string base_hint;         // hint of the deletes-side select (base table)
  std::string adds_hint;
  std::string deletes_hint;      // methods 6 and 7; others use "/*+ HASH_AJ */"
  std::string base_columns;      // the table's columns with alias b
  std::string adds_columns;      // the same with alias a
  std::string business_table;    // owner.table
  std::string adds_table;        // A<r>
  std::string deletes_table;     // D<r>
  std::string rowid_column;      // the registration's row-id column
  std::string lineage;           // the source state's lineage text
  std::string alias;
};

// The index query of the level statement (H0 included).
std::string db_search_index_query(const DB_SEARCH_SQL_PARTS& parts);
// H0 and H1 for the method. -213 for a method outside 3 ... 7.
int db_search_hints(const DB_SEARCH_SQL_PARTS& parts, std::string* h0, std::string* h1);
// The index names the hints of a versioned table registration name.
struct DB_SEARCH_VERSIONED_NAMES {
  std::string business_index;     // A<n>_IX1
  std::string rowid_unique_index; // R<r>_VEK_ROWID_UK
  std::string adds_index_twin;    // the adds table's twin of A<n>_IX1
  std::string adds_rowid_index;   // A<r>_ROWID_IX1
  std::string adds_state_index;   // A<r>_VEK_STATE_ID
  std::string deletes_table;      // D<r>
  std::string deletes_index1;
  std::string deletes_index2;
};
// The base, adds and deletes hints of a versioned table (release index below 7: ORDERED, else
// LEADING(S_)).
void db_search_versioned_hints(const DB_SEARCH_VERSIONED_NAMES& names, int32_t release_index,
                               DB_SEARCH_VERSIONED_TABLE* out);
// The derived table that stands for the versioned layer table in the FROM list.
std::string db_search_versioned_from_item(const DB_SEARCH_SQL_PARTS& parts,
                                          const DB_SEARCH_VERSIONED_TABLE& v);
// The whole statement. 0 or -213.
int db_search_statement_text(const DB_SEARCH_SQL_PARTS& parts, std::string* text);
// The by-clause of a method-3 statement: upper-cased outside literals, and every
// whole-identifier use of the spatial column outside literals that is not already followed by
// "." gets ".fid" (the column is the alias of F<n> there).
std::string db_search_fid_by_clause(std::string_view by_clause, std::string_view spatial_column);

// The pieces of the stream's search statement from its layer and query set-up: the method is
// the stream's (raised for view layers). A query read in a state (the stream's multiversion
// spec lists versioned tables) gets the versioned FROM list: under a state view (kinds 2 and
// 3 without a log file) the layer's versioned table becomes the derived table of the state's
// index rows and business rows; under the other kinds it is read through its multiversion
// text, and methods 3 and 6 join it as a view layer's raised methods do, so that the kind's
// rows decide which features are found. Other versioned tables are read through their
// multiversion texts. 0, -196 (not a grid layer), -213, or the failure of a lineage text or
// a multiversion text.
int db_search_sql_parts(DB_STREAM* stream, DB_SEARCH_SQL_PARTS* parts);
