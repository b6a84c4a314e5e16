// LOB bind records, a stream's column types, the stream's copy of a query description, the
// choice of its query method and the rewriting of a literal IN list into bind variables.
#include "dblayer/oci8/core/db_query.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/core/db_stream.h"
#include "vek/db_dbms.h"
#include "vek/tqs_names.h"
#include "vek/tqs_validate.h"
#include "vek/vek_codes.h"
#include "vek/vek_export.h"
#include "vek/vek_types.h"

namespace {

// Any of these bits: not a layer of 2D single points.
constexpr int32_t kNotSinglePoints = 0x86d001d;

// These widths go both to the array allocation and to the copy into each slot, so an array must be
// allocated and filled with the same constant; a larger one at the copy would run past the slot.
constexpr int kColumnNameSlot = 260;
constexpr int kTableNameSlot = 259;
constexpr int kFurtherStringSlot = 1025;
constexpr std::size_t kBindNameSize = 10;

// Takes the pointer by reference so the field itself becomes null, which lets the free functions
// below run twice on one record without freeing a block twice.
template <typename T>
void S_release(T*& pointer) {
  std::free(pointer);
  pointer = nullptr;
}

// A heap copy of the text, or null for a missing or empty one. Throws nothing; null on failure
// is reported through ok.
char* S_copy_text(const char* input, bool& ok) {
  // A null result therefore has two meanings, no text or no memory, and only ok tells them apart.
  if (input == nullptr || input[0] == '\0') return nullptr;
  char* copy = strdup(input);
  // ok is cleared here and never set to true, so one flag can be passed through several copies and
  // tested once after the last.
  if (copy == nullptr) ok = false;
  return copy;
}

// Upper-cases the text outside its single-quoted literals ('' stays inside a literal).
void S_upper_outside_literals(char* input) {
  bool in_literal = false;
  for (char* p = input; *p != '\0'; ++p) {
    // A doubled quote flips the flag twice, so the text after it still counts as literal: name =
    // 'it''s' or b becomes NAME = 'it''s' OR B.
    if (*p == '\'') {
      in_literal = !in_literal;
      continue;
    }
    if (!in_literal) {
      // The character functions are defined only for unsigned char values and EOF, so a byte above
      // 127 must not reach them as a negative char.
      const auto c = static_cast<unsigned char>(*p);
      if (std::islower(c) != 0) *p = static_cast<char>(std::toupper(c));
    }
  }
}

// Positions in sql that lie outside single-quoted literals.
std::vector<bool> S_outside_literals(std::string_view sql) {
  // The extra last element gives the position just past the text a valid entry, and an empty text
  // a vector of one.
  std::vector<bool> outside(sql.size() + 1, true);
  bool in_literal = false;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    if (sql[i] == '\'') {
      in_literal = !in_literal;
      // Both quotes of a literal count as inside it, so a match that begins on a quote is refused
      // as well.
      outside[i] = false;
      continue;
    }
    outside[i] = !in_literal;
  }
  return outside;
}

// Makes an array of count strings of width bytes and copies the source into it. A failed
// allocation returns its own status before anything is copied, and a missing source array hands a
// null text to each slot's copy.
int S_copy_strings(char*** out, int count, int width, char* const* source) {
  if (int rc = TQS_allocate_string_array(out, count, width); rc != 0) return rc;
  for (int i = 0; i < count; ++i) vek::db::store((*out)[i], static_cast<std::size_t>(width),
                                                 source != nullptr ? source[i] : nullptr);
  return TQ_SUCCESS;
}

}  // namespace

// Clearing comes first because it would wipe a context that had already been set up. It overwrites
// pointers without freeing them, so the record must not own rows or locators at this point.
void db_lob_bind_init(DB_SESSION* session, DB_LOB_BIND* bind) {
  std::memset(bind, 0, sizeof *bind);
  db_sda_init(session, &bind->locator_sda);
}

// Makes room for the row-id texts and locators of one batch of rows. After a failure the record
// keeps what was made so far, and db_lob_bind_free can release it. With rows of zero or less it
// only drops the old buffers and renews the select context.
int db_lob_bind_alloc(DB_SESSION* session, DB_LOB_BIND* bind, int32_t rows) {
  // A record sized before for another row count gives its old rows back first.
  db_lob_bind_free(bind, bind->row_count);
  // The count goes to zero before the first allocation, so if that fails the record does not claim
  // rows it has no buffers for.
  bind->row_count = 0;
  bind->prepared = 0;
  if (rows > 0) {
    bind->rowid_texts = static_cast<char**>(std::calloc(static_cast<std::size_t>(rows),
                                                        sizeof(char*)));
    if (bind->rowid_texts == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
    // Set before the loop because db_lob_bind_free walks row_count entries. If the third of five
    // texts cannot be had, it frees two buffers and three nulls, which calloc left there.
    bind->row_count = rows;
    for (int32_t i = 0; i < rows; ++i) {
      bind->rowid_texts[i] = static_cast<char*>(std::calloc(DB_ROWID_TEXT_SIZE, 1));
      if (bind->rowid_texts[i] == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
    }
    if (int rc = db_lob_locators_alloc(session, &bind->locators, rows); rc != 0) return rc;
  }
  // The select prepared for the former row count is given up with its context. The prepared flag,
  // cleared above, makes the next user prepare it again.
  db_sda_free(&bind->locator_sda);
  db_sda_init(session, &bind->locator_sda);
  bind->row_count = rows;
  return TQ_SUCCESS;
}

// Releases the buffers of a record but leaves both statement contexts alone; the owner frees
// those. The row-id texts are counted by row_count and the locators by the caller's locator_count,
// so row_count must still match the text array here.
int db_lob_bind_free(DB_LOB_BIND* bind, int32_t locator_count) {
  if (bind->rowid_texts != nullptr) {
    for (int32_t i = 0; i < bind->row_count; ++i) std::free(bind->rowid_texts[i]);
    S_release(bind->rowid_texts);
  }
  int rc = 0;
  if (bind->locators != nullptr) {
    rc = db_lob_locators_free(bind->locators, locator_count);
    // On a failed release the pointer stays, so the record still owns the locators; the remaining
    // arrays are freed either way and the status is returned at the end.
    if (rc == 0) bind->locators = nullptr;
  }
  S_release(bind->fids);
  S_release(bind->fid_indicators);
  S_release(bind->locator_indicators);
  S_release(bind->rowid_indicators);
  return rc;
}

// Only zeroes the record. A record that still owns arrays must go through
// db_column_dbms_types_free, which ends with this call.
void db_column_dbms_types_clear(DB_COLUMN_DBMS_TYPES* types) {
  std::memset(types, 0, sizeof *types);
}

// Frees from the inside out: the contents of the LOB binds first, then the arrays that hold them.
// The final clear leaves null pointers and zero counts, so a second call finds nothing to do.
void db_column_dbms_types_free(DB_COLUMN_DBMS_TYPES* types) {
  if (types->lob_binds != nullptr && types->dbms_types != nullptr) {
    for (int32_t i = 0; i < types->column_count; ++i) {
      if (types->dbms_types[i] != SQLT_BLOB && types->dbms_types[i] != SQLT_CLOB) continue;
      DB_LOB_BIND& bind = types->lob_binds[i];
      db_lob_bind_free(&bind, bind.row_count);
      // The row-id context is set up only for some binds, and the flag says which; the locator
      // contexts are freed in the loop below for every column.
      if (bind.rowid_sda_in_use != 0) db_sda_free(&bind.rowid_sda);
    }
  }
  // Every column's locator context was set up by db_lob_bind_init.
  if (types->lob_binds != nullptr)
    for (int32_t i = 0; i < types->column_count; ++i) db_sda_free(&types->lob_binds[i].locator_sda);
  std::free(types->lob_binds);
  std::free(types->dbms_types);
  std::free(types->column_values);
  db_column_dbms_types_clear(types);
}

// Matches the table's columns, as the database describes them, with the caller's definitions by
// name and without regard to case. Columns that are not TQ_BLOB, or have no match, keep their
// former entry in dbms_types, which is zero in a fresh array.
int db_describe_lob_columns(DB_SESSION* session, DB_COLUMN_DBMS_TYPES* types, const char* owner,
                            const char* table, const TQ_COLUMN_DEF* columns,
                            int32_t column_count) {
  DB_COLUMN_DESC* described = nullptr;
  int32_t described_count = 0;
  const int rc = db_describe_table(session, owner, table, &described, &described_count);
  if (rc != 0) {
    // The describe may have handed out an array before it failed, and deleting a null pointer does
    // nothing.
    delete[] described;
    return rc;
  }
  // An array from an earlier call is kept along with its column_count, which is why the matching
  // loop below is bounded by both counts.
  if (types->dbms_types == nullptr && column_count > 0) {
    types->dbms_types = static_cast<int32_t*>(
        std::calloc(static_cast<std::size_t>(column_count), sizeof(int32_t)));
    if (types->dbms_types == nullptr) {
      delete[] described;
      return TQ_SERVER_OUT_OF_MEMORY;
    }
    types->column_count = column_count;
  }
  for (int32_t t = 0; t < described_count; ++t) {
    const int type = described[t].data_type;
    if (type != SQLT_LBI && type != SQLT_CLOB && type != SQLT_BLOB) continue;
    // LONG RAW columns get their type recorded but are not counted, since they use no locators.
    // The count covers the table's BLOB and CLOB columns whether or not the caller named them.
    if (type != SQLT_LBI) ++types->lob_column_count;
    for (int32_t c = 0; c < column_count && c < types->column_count; ++c) {
      if (columns[c].column_type != TQ_BLOB ||
          strcasecmp(columns[c].column_name, described[t].name) != 0)
        continue;
      // The type is kept for every match, so the LOB binds of BLOB and CLOB columns are
      // found again when the record is freed.
      types->dbms_types[c] = type;
    }
  }
  delete[] described;
  // One bind is made per given column, not per LOB, so a column's index serves both dbms_types and
  // lob_binds.
  if (types->lob_column_count > 0 && types->lob_binds == nullptr && column_count > 0) {
    types->lob_binds = static_cast<DB_LOB_BIND*>(
        std::calloc(static_cast<std::size_t>(column_count), sizeof(DB_LOB_BIND)));
    if (types->lob_binds == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
    // Each bind is set up, even for columns that are no LOB, because db_column_dbms_types_free
    // frees the locator context of every one.
    for (int32_t c = 0; c < column_count; ++c) db_lob_bind_init(session, &types->lob_binds[c]);
  }
  types->described = 1;
  return TQ_SUCCESS;
}

// Also takes a half-filled copy, as left by a failed db_stream_set_queryinfo: fields not reached
// yet are null, and only the construct needs a test before its members are read.
void db_queryinfo_free(TQ_QUERYINFO* copy) {
  if (copy == nullptr) return;
  if (copy->construct != nullptr) {
    std::free(copy->construct->tables);
    std::free(copy->construct->where_clause);
    std::free(copy->construct);
  }
  std::free(copy->columns);
  std::free(copy->by_clause);
  std::free(copy->hints);
  std::free(copy->logfile_name);
  std::free(copy);
}

// Fills the texts of a copy whose other fields are already in place. If info has a construct, copy
// must have one too. On failure the texts made so far stay in the copy for db_queryinfo_free.
int db_queryinfo_copy_texts(TQ_QUERYINFO* copy, const TQ_QUERYINFO* info) {
  bool ok = true;
  if (info->construct != nullptr)
    copy->construct->where_clause = S_copy_text(info->construct->where_clause, ok);
  copy->logfile_name = S_copy_text(info->logfile_name, ok);
  copy->by_clause = S_copy_text(info->by_clause, ok);
  // Tested before the upper-casing and before the hints, so running out of memory in any of the
  // three copies ends the work here.
  if (!ok) return TQ_SERVER_OUT_OF_MEMORY;
  if (copy->by_clause != nullptr) S_upper_outside_literals(copy->by_clause);
  // The hints count as absent when the first is null, even if later ones are set; a null after the
  // first becomes an empty string, so positions are kept.
  if (info->num_hints > 0 && info->hints != nullptr && info->hints[0] != nullptr) {
    if (int rc = TQS_allocate_string_array(&copy->hints, info->num_hints, kFurtherStringSlot);
        rc != 0)
      return rc;
    copy->num_hints = info->num_hints;
    for (int32_t i = 0; i < info->num_hints; ++i) {
      if (info->hints[i] != nullptr)
        vek::db::store(copy->hints[i], kFurtherStringSlot, info->hints[i]);
      else
        copy->hints[i][0] = '\0';
    }
  }
  copy->final_word = info->final_word;
  return TQ_SUCCESS;
}

// Replaces the stream's description with a deep copy, so the caller may free info afterwards. A
// null info returns before anything changes and the former description stays in force.
int db_stream_set_queryinfo(DB_STREAM* stream, const TQ_QUERYINFO* info) {
  if (info == nullptr) return TQ_MISSING_QUERY_DESCRIPTION;
  // The attributes borrow pointers into the old copy, so they are cleared before it is freed.
  // After a failure further down they stay empty instead of pointing at freed memory.
  stream->attributes.table_count = 0;
  stream->attributes.table_names = nullptr;
  stream->attributes.where_clause = nullptr;
  db_queryinfo_free(stream->queryinfo);
  auto* copy = static_cast<TQ_QUERYINFO*>(std::calloc(1, sizeof(TQ_QUERYINFO)));
  // The copy is attached to the stream while still empty, so the early returns below need no
  // clean-up: the stream owns the partial copy.
  stream->queryinfo = copy;
  if (copy == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  TQS_initialize_queryinfo(copy);
  copy->construct = static_cast<TQ_SQL_CONSTRUCT*>(std::calloc(1, sizeof(TQ_SQL_CONSTRUCT)));
  if (copy->construct == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  const TQ_SQL_CONSTRUCT* construct = info->construct;
  const int tables = construct != nullptr ? construct->num_tables : 0;
  if (int rc = S_copy_strings(&copy->construct->tables, tables, kTableNameSlot,
                              construct != nullptr ? construct->tables : nullptr);
      rc != 0)
    return rc;
  copy->construct->num_tables = tables;
  if (int rc = S_copy_strings(&copy->columns, info->num_columns, kColumnNameSlot, info->columns);
      rc != 0)
    return rc;
  copy->num_columns = info->num_columns;
  copy->query_type = info->query_type;
  if (int rc = db_queryinfo_copy_texts(copy, info); rc != 0) return rc;
  // The attributes share these pointers with the copy and must not free them. They are set last,
  // once the copy is complete.
  stream->attributes.table_count = copy->construct->num_tables;
  stream->attributes.table_names = copy->construct->tables;
  stream->attributes.where_clause = copy->construct->where_clause;
  return TQ_SUCCESS;
}

void db_stream_grid_query_method(DB_STREAM* stream, int32_t* method) {
  // Without a layer, or with one that may hold more than single points, the method chosen by the
  // caller stands and the row counters are untouched.
  if (stream->layer == nullptr || (stream->layer->layer_flags & kNotSinglePoints) != 0) return;
  *method = stream->attributes.attribute_query != 0 ? DB_QUERY_POINT_SEARCH_WITH_ATTRIBUTES
                                                    : DB_QUERY_POINT_SEARCH;
  stream->feature.rows_held = 0;
  stream->feature.rows_left = 0;
}

// Chooses first by whether the search has a spatial constraint, then by storage and by what the
// client selected. A constraint on normalized storage stays with the plain query.
int32_t db_stream_choose_query_method(DB_STREAM* stream) {
  const int32_t flags = stream->layer != nullptr ? stream->layer->layer_flags : 0;
  const DB_STREAM_ATTRIBUTES& a = stream->attributes;
  int32_t method = DB_QUERY_PLAIN;
  if (stream->search.spatial_constraint != 0) {
    if ((flags & DB_STORAGE_NORMALIZED) == 0) {
      method = a.shape_only != 0 || a.attribute_query == 0 ? DB_QUERY_SEARCH_SHAPES
                                                          : DB_QUERY_SEARCH_WITH_ATTRIBUTES;
      db_stream_grid_query_method(stream, &method);
      // Object storage has no point-search variant here, so 6 falls back to 3 and 7 to 4, which
      // keeps the choice between shapes alone and shapes with attributes.
      if ((flags & DB_STORAGE_SDO_OBJECT) != 0)
        method = method == DB_QUERY_SEARCH_WITH_ATTRIBUTES ||
                         method == DB_QUERY_POINT_SEARCH_WITH_ATTRIBUTES
                     ? DB_QUERY_SEARCH_WITH_ATTRIBUTES
                     : DB_QUERY_SEARCH_SHAPES;
    }
  } else {
    const bool sdo_column = db_layer_storage_kind(flags) == DB_STORAGE_SDO_COLUMN;
    method = a.spatial_column_selected == 0 || a.shape_only != 0 || sdo_column
                 ? DB_QUERY_PLAIN
                 : DB_QUERY_ATTRIBUTES_WITH_SHAPES;
  }
  stream->query_method = method;
  return method;
}

// Turns "7,12" into the ids 7 and 12 with the names ":s1" and ":s2". The ids are gathered in a
// vector first, so a refused list leaves the outputs null and the count zero.
int db_parse_id_list(const char* input, int32_t* count, int32_t** ids, char*** names) {
  if (input == nullptr) return TQ_FAILURE;
  *count = 0;
  *ids = nullptr;
  *names = nullptr;
  std::vector<int32_t> parsed;
  for (const char* piece = input;;) {
    // An id that does not fit 32 bits is refused: wrapped, it would name another feature.
    errno = 0;
    // strtoll reports a value beyond 64 bits only through errno, which it does not reset on
    // success, hence the zero before each call.
    const long long value = std::strtoll(piece, nullptr, 10);
    if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return TQ_FAILURE;
    parsed.push_back(static_cast<int32_t>(value));
    const char* comma = std::strchr(piece, ',');
    if (comma == nullptr) break;
    piece = comma + 1;
  }
  *ids = static_cast<int32_t*>(std::malloc(parsed.size() * sizeof(int32_t)));
  if (*ids == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  std::memcpy(*ids, parsed.data(), parsed.size() * sizeof(int32_t));
  *count = static_cast<int32_t>(parsed.size());
  *names = static_cast<char**>(std::calloc(parsed.size(), sizeof(char*)));
  // The count is already set, and calloc leaves unmade names null, so db_free_bind_list can
  // release the lists after a failure at this point or in the loop.
  if (*names == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    (*names)[i] = static_cast<char*>(std::malloc(kBindNameSize));
    if ((*names)[i] == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
    // ":s" and a position of up to seven digits fill the 10 bytes.
    const std::string name = ":s" + std::to_string(i + 1);
    vek::db::store((*names)[i], kBindNameSize, name.c_str());
  }
  return TQ_SUCCESS;
}

// With column FID, "FID IN (3,5) AND A=1" becomes "FID IN (:s1,:s2)  AND A=1" with the ids 3 and
// 5. The match is case-sensitive and needs exactly one blank on each side of IN. Success with a
// null new_sql tells the caller to run its own text.
int db_bind_in_list(const char* sql, const char* column, int32_t* count, int32_t** ids,
                    char*** names, char** new_sql) {
  *count = 0;
  *ids = nullptr;
  *names = nullptr;
  *new_sql = nullptr;
  if (sql == nullptr || column == nullptr) return TQ_SUCCESS;
  const std::string_view input(sql);
  const std::string pattern = std::string(column) + " IN (";
  const std::vector<bool> outside = S_outside_literals(input);
  std::size_t from = 0;
  std::size_t open = std::string_view::npos;
  while (from < input.size()) {
    const std::size_t at = input.find(pattern, from);
    if (at == std::string_view::npos) return TQ_SUCCESS;
    const std::size_t after = at + pattern.size();
    if (!outside[at]) {  // inside a string literal
      // Moves on by one character only, since the next match may begin inside the text just
      // rejected.
      from = at + 1;
      continue;
    }
    if (after < input.size() && std::isalpha(static_cast<unsigned char>(input[after])) != 0) {
      from = after + 1;  // a subquery or a list of names
      continue;
    }
    // Index of the opening parenthesis, the last character of the pattern; in the example above it
    // is 7, and the list starts at 8.
    open = after - 1;
    break;
  }
  if (open == std::string_view::npos) return TQ_SUCCESS;
  const std::size_t close = input.find(')', open + 1);
  if (close == std::string_view::npos) return TQ_SUCCESS;
  const std::string list(input.substr(open + 1, close - open - 1));
  // A list the ids cannot carry runs as the client wrote it.
  if (int rc = db_parse_id_list(list.c_str(), count, ids, names); rc != 0)
    return rc == TQ_FAILURE ? TQ_SUCCESS : rc;
  std::string rewritten(input.substr(0, open + 1));
  for (int32_t i = 0; i < *count; ++i) {
    if (i > 0) rewritten += ',';
    rewritten += (*names)[i];
  }
  rewritten += ") ";
  rewritten += input.substr(close + 1);
  *new_sql = static_cast<char*>(std::calloc(rewritten.size() + 1, 1));
  if (*new_sql == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  std::memcpy(*new_sql, rewritten.data(), rewritten.size());
  return TQ_SUCCESS;
}

// Releases the lists of db_parse_id_list, complete or not; count must be the one it returned. The
// ids pointer is reset for the caller, but names comes by value, so the caller must drop its own
// copy of that pointer.
void db_free_bind_list(int32_t** ids, char** names, int32_t count) {
  if (ids != nullptr) {
    std::free(*ids);
    *ids = nullptr;
  }
  if (names == nullptr) return;
  for (int32_t i = 0; i < count; ++i) std::free(names[i]);
  std::free(names);
}

extern "C" {

int DB_check_identifier(void) { return TQ_SUCCESS; }
int DB_initialize_new_thread(void) { return TQ_SUCCESS; }

}  // extern "C"
