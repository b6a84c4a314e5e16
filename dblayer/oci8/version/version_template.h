// The row templates of the multiversion texts: rows of literal texts and slots, each present
// under its conditions, with bracketed pieces of their own conditions, written into an
// SQL_STRING one row a line when the pretty flag is set. The state view kinds and the
// state-difference kinds share the slots and the layout rule.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dblayer/oci8/version/version_query.h"

namespace vek::db::mv {

// Conditions; no(c) is the negation. A set holds when all of its conditions hold.
enum Cond : uint32_t {
  kAlways = 0,
  kSj = 1,     // a spatial filter is given
  kLog = 2,    // the spec names a log file
  kSrc = 4,    // the source state is not the base
  kDif = 8,    // the difference state is not the base
  kS1 = 16,    // {S1} is not null
  kS2 = 32,    // {S2} is not null
  kE = 64,     // "VEKEQUIVS" is set
  kSdo = 128,  // the spatial filter is the Oracle Spatial window on an object column
};
constexpr uint32_t no(uint32_t c) { return c << 8; }

enum class Slot : uint8_t {
  kText, kBracket,
  kTable, kAlias, kRowid, kA, kD, kE, kL1, kL2, kS1, kS2,
  kABare, kDBare, kAStateIndex, kARowidIndex, kDIndex1, kDIndex2, kRRowidIndex,
  // Pieces that are rows of their own and end in the pretty newline themselves.
  kSelectB, kSelectA, kSjColumns, kSjFrom, kSjWhereB, kSjWhereA, kLogFrom, kLogWhereB,
  kLogWhereA,
};

struct Piece {
  Slot slot;
  const char* text = nullptr;  // kText
  uint32_t when = 0;            // kBracket
  std::vector<Piece> inner;     // kBracket
};
inline Piece T(const char* literal) { return Piece{Slot::kText, literal, 0, {}}; }
inline Piece S(Slot slot) { return Piece{slot, nullptr, 0, {}}; }
inline Piece B(uint32_t when, std::vector<Piece> inner) {
  return Piece{Slot::kBracket, nullptr, when, std::move(inner)};
}

struct Row {
  uint32_t when;
  std::vector<Piece> pieces;
};
using Template = std::vector<Row>;

// What one generation reads: the spec's entry, the derived names and the conditions.
struct Context {
  DB_SESSION* session;
  const DB_MV_QUERY_SPEC* spec;
  const DB_MV_SPATIAL_FILTER* filter;
  const DB_MV_TABLE_ENTRY* entry;
  const char* table;
  uint32_t conditions;
  std::string adds, deletes, equivalence, adds_bare, deletes_bare, adds_state_index,
      adds_rowid_index, deletes_index1, deletes_index2, rowid_index;
  // The object column the window filters (kSdo), else null; a table of object rows joins a
  // log of layer ids on its row-id column.
  const char* sdo_column = nullptr;
  bool object_rows = false;
};

// Writes the rows of t that hold into out: 0, -65 for a null lineage text in a present row,
// or the first failing append.
int write_template(const Context& c, const Template& t, SQL_STRING* out);

// Runs write over the text the capacity convention of db_sql_gen_mv_query names: capacity 0
// or less a new growable text handed back in *out (also after a failure), above 0 the
// caller's buffer *out of that size, INT32_MAX a buffer promised to be large enough.
int generate_into(int32_t capacity, char** out, const std::function<int(SQL_STRING*)>& write);

// The templates of the state-difference kinds 4 to 9.
const Template& difference_template(int32_t kind);

}  // namespace vek::db::mv
