// The DBTUNE table's rows and the four keyword readers: a keyword's rows merged over its base
// keyword (DEFAULTS, or LOGFILE_DEFAULTS for log files) into the caller's record. The file
// side of the vocabulary is in dbtune_file.cpp.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "dblayer/oci8/dbtune/dbtune.h"
#include "vek/vek_codes.h"

namespace {

// Rows asked for by each fetch, and also the length of the arrays in FetchBuffers; the two must
// agree, or a fetch would write past the arrays.
constexpr uint32_t kBatch = 100;
constexpr const char* kDefaults = "DEFAULTS";
constexpr const char* kLogfileDefaults = "LOGFILE_DEFAULTS";

// Gives a malloc copy, or null when memory runs out. The list's strings are released with
// std::free, so they must not come from new.
char* S_dup(const char* text) {
  const std::size_t n = std::strlen(text);
  char* copy = static_cast<char*>(std::malloc(n + 2));
  if (copy != nullptr) std::memcpy(copy, text, n + 1);
  return copy;
}

// Resizes the three parallel arrays to hold count entries and leaves list->count alone. Each new
// pointer is stored as soon as its realloc succeeds, because the old block is gone by then; if a
// later one fails, the list still owns valid arrays, some merely longer than needed.
bool S_grow_list(DBTUNE_PARAM_LIST* list, int32_t count) {
  const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(char*);
  for (char*** array : {&list->keyword, &list->parameter_name, &list->config_string}) {
    void* grown = std::realloc(*array, bytes);
    if (grown == nullptr) return false;
    *array = static_cast<char**>(grown);
  }
  return true;
}

// The keyword as the table stores it: upper-cased in the session's code page.
std::string S_upper_keyword(DB_SESSION* session, const char* keyword) {
  std::string upper(keyword);
  // The terminator is made part of the string so that the conversion gets a size that includes it,
  // and the last step cuts the string back to its text. For \"defaults\" the size goes from 8 to 9
  // and returns to 8.
  upper.push_back('\0');
  db_upper_identifier(session, upper.data(), static_cast<int32_t>(upper.size()));
  upper.resize(std::strlen(upper.c_str()));
  return upper;
}

// A prepare that fails on a missing table or privilege reports it as the execute would.
int S_prepare_failure(const DB_SESSION* session) {
  // Relies on the failed prepare having left its Oracle code in the session's error record, so
  // nothing may overwrite that record in between.
  switch (session->xerr.dbms_code) {
    case DB_ORA_TABLE_NOT_FOUND: return TQ_TABLE_NOEXIST;
    case DB_ORA_NO_PRIVILEGE: return TQ_NO_PERMISSIONS;
    default: return TQ_DBMS_ERROR;
  }
}

// One batch in column form: row i of the batch is element i of each array. An indicator of -1
// marks a NULL value.
struct FetchBuffers {
  char keyword[kBatch][DBTUNE_KEYWORD_SIZE];
  char parameter[kBatch][DBTUNE_KEYWORD_SIZE];
  char value[kBatch][DBTUNE_CLAUSE_SIZE];
  uint16_t keyword_length[kBatch];
  uint16_t parameter_length[kBatch];
  uint16_t value_length[kBatch];
  int16_t value_indicator[kBatch];
};

// Prepares the query for the mode, binds its keys, defines three output columns and appends the
// rows batch by batch. On a failure the list may already hold some rows; db_dbtune_fetch_rows, its
// caller, frees them.
int S_fetch(DB_SESSION* session, DB_SDA* sda, const char* keyword, const char* second,
            DBTUNE_PARAM_LIST* list, int mode) {
  // Declared out here because the binds take the addresses of their characters, which must stay
  // valid until the statement is executed, after the block that fills them has ended.
  std::string first_key;
  std::string second_key;
  const char* sql = nullptr;
  switch (mode) {
    case DBTUNE_FETCH_KEYWORD:
      sql = "SELECT keyword, parameter_name, config_string FROM VEK.dbtune "
            "WHERE UPPER(keyword) = :keyword";
      break;
    case DBTUNE_FETCH_WITH_SECOND:
      sql = "SELECT keyword, parameter_name, config_string FROM VEK.dbtune "
            "WHERE UPPER(keyword) = :keyword OR UPPER(keyword) = :second";
      break;
    case DBTUNE_FETCH_ALL:
      sql = "SELECT keyword, parameter_name, config_string FROM VEK.dbtune ORDER BY keyword";
      break;
    default: return TQ_INVALID_ARGUMENT;
  }
  // The most that a mode needs: two keys and three columns. The other modes leave bind slots
  // empty.
  sda->bind_slots = 2;
  sda->define_slots = 3;
  if (db_sda_prepare_stmt(sda, sql) != 0) return S_prepare_failure(session);
  if (mode != DBTUNE_FETCH_ALL) {
    first_key = S_upper_keyword(session, keyword);
    int rc = db_sda_bind_by_name(sda, ":keyword", first_key.data(),
                                 static_cast<int32_t>(first_key.size()), SQLT_CHR, nullptr,
                                 nullptr);
    if (rc == 0 && mode == DBTUNE_FETCH_WITH_SECOND) {
      // Copied without upper-casing, though the query compares it with UPPER(keyword), so the
      // caller must pass it in upper case, as kDefaults and kLogfileDefaults are.
      second_key = second;
      rc = db_sda_bind_by_name(sda, ":second", second_key.data(),
                               static_cast<int32_t>(second_key.size()), SQLT_CHR, nullptr,
                               nullptr);
    }
    if (rc != 0) {
      db_set_dbms_error(session, db_sda_get_error(sda));
      return TQ_DBMS_ERROR;
    }
  }
  // Filled by each fetch before it is read; left uninitialized.
  std::unique_ptr<FetchBuffers> buffers(new FetchBuffers);
  FetchBuffers& b = *buffers;
  if (db_sda_define_by_pos(sda, 1, b.keyword, DBTUNE_KEYWORD_SIZE, SQLT_STR, nullptr,
                           b.keyword_length, nullptr) != 0 ||
      db_sda_define_by_pos(sda, 2, b.parameter, DBTUNE_KEYWORD_SIZE, SQLT_STR, nullptr,
                           b.parameter_length, nullptr) != 0 ||
      db_sda_define_by_pos(sda, 3, b.value, DBTUNE_CLAUSE_SIZE, SQLT_STR, b.value_indicator,
                           b.value_length, nullptr) != 0) {
    db_set_dbms_error(session, db_sda_get_error(sda));
    return TQ_DBMS_ERROR;
  }
  // The execute brings in the first batch as well, so the loop reads the buffers before it fetches
  // again. A negative result is returned at once; the loop deals with the rest.
  int rc = db_sda_execute(sda, kBatch);
  if (rc < 0) return rc;
  int32_t seen = 0;
  while (true) {
    if (rc != 0 && rc != DB_ORA_NO_DATA) {
      db_set_dbms_error(session, db_sda_get_error(sda));
      return rc;
    }
    // row_count is a running total, so the new rows are its growth since the last pass. With 230
    // rows it reads 100, 200 and 230, which gives 100, 100 and 30. The last batch can arrive
    // together with the no-data code, so its rows are stored before that code ends the loop.
    const int32_t rows = sda->row_count - seen;
    if (rows > 0) {
      if (!S_grow_list(list, list->count + rows)) return TQ_SERVER_OUT_OF_MEMORY;
      for (int32_t i = 0; i < rows; ++i) {
        const int32_t at = list->count;
        // A NULL and a zero-length value both become an empty string, so the readers can use
        // config_string without a null test.
        const bool has_value = b.value_indicator[i] != -1 && b.value_length[i] != 0;
        list->keyword[at] = S_dup(b.keyword[i]);
        list->parameter_name[at] = S_dup(b.parameter[i]);
        list->config_string[at] = S_dup(has_value ? b.value[i] : "");
        // The entry counts once it exists, so a failure frees what it holds.
        list->count = at + 1;
        if (list->keyword[at] == nullptr || list->parameter_name[at] == nullptr ||
            list->config_string[at] == nullptr)
          return TQ_SERVER_OUT_OF_MEMORY;
      }
      seen = sda->row_count;
    }
    if (rc == DB_ORA_NO_DATA) return 0;
    rc = db_sda_fetch_stmt(sda, kBatch);
  }
}

}  // namespace

// Value scanning: a newline or the end of the value before the number leaves it unread.
bool db_dbtune_scan_real(const char* value, bool minus_allowed, double* out) {
  // Text ahead of the number is skipped, including a minus that is not allowed: \"= -180.5\" gives
  // -180.5 with minus_allowed and 180.5 without.
  const char* p = value;
  while (*p != '\0' && *p != '\n' && !(std::isdigit(static_cast<unsigned char>(*p)) != 0) &&
         *p != '.' && !(minus_allowed && *p == '-'))
    ++p;
  if (*p == '\0' || *p == '\n') return false;
  const char* start = p;
  if (*p == '-') ++p;
  const char* digits = p;
  while (std::isdigit(static_cast<unsigned char>(*p)) != 0) ++p;
  if (*p == '.') ++p;
  while (std::isdigit(static_cast<unsigned char>(*p)) != 0) ++p;
  const bool any_digit =
      std::any_of(digits, p, [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
  // A lone point or minus counts as a number without digits and reads as 0.0 with a true result;
  // only a value with no start of a number at all, or one out of range, gives false.
  if (!any_digit) {
    *out = 0.0;
    return true;
  }
  // The exponent is taken only if a digit follows it, so \"5e+3\" reads 5000 while \"5ex\" reads 5
  // and stops before the e.
  if (*p == 'e' || *p == 'E') {
    const char* e = p + 1;
    if (*e == '+' || *e == '-') ++e;
    if (std::isdigit(static_cast<unsigned char>(*e)) != 0) {
      while (std::isdigit(static_cast<unsigned char>(*e)) != 0) ++e;
      p = e;
    }
  }
  double v = 0.0;
  // std::from_chars ignores the locale, so the decimal point is a point everywhere. A number out
  // of range gives false and leaves *out as it was.
  const auto result = std::from_chars(start, p, v);
  if (result.ec != std::errc()) return false;
  *out = v;
  return true;
}

// Reads the first run of digits on the first line. A sign is passed over like other text and a
// fraction is cut: \"-5\" gives 5 and \"4.7\" gives 4. A run too large for 32 bits gives false and
// leaves *out unchanged.
bool db_dbtune_scan_integer(const char* value, int32_t* out) {
  const char* p = value;
  while (*p != '\0' && *p != '\n' && !(std::isdigit(static_cast<unsigned char>(*p)) != 0)) ++p;
  if (*p == '\0' || *p == '\n') return false;
  const char* end = p;
  while (std::isdigit(static_cast<unsigned char>(*end)) != 0) ++end;
  int32_t v = 0;
  if (std::from_chars(p, end, v).ec != std::errc()) return false;
  *out = v;
  return true;
}

namespace {

// 1 (TRUE...), 0 (FALSE...) or -1 (no such word).
int S_scan_boolean(const char* value) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(value);
  while (*p != '\0' && *p != '\n' && (*p == ' ' || std::iscntrl(*p) != 0)) ++p;
  const char* word = reinterpret_cast<const char*>(p);
  // Only the start of the word is compared, so text after it does no harm: \"TRUE ,\" reads as
  // true. A newline stops the skipping above, so a word on a later line is not found.
  if (strncasecmp(word, "FALSE", 5) == 0) return 0;
  if (strncasecmp(word, "TRUE", 4) == 0) return 1;
  return -1;
}

// The array's size is deduced from the field, so this works for real char arrays and will not
// compile for a plain pointer.
template <std::size_t N>
void S_copy(char (&field)[N], const char* value) {
  vek::db::store(field, N, value);
}

// A prefix test: a keyword that merely begins with name matches too.
bool S_keyword_is(const char* keyword, const char* name) {
  return strncasecmp(keyword, name, std::strlen(name)) == 0;
}

// Clears a layer record as a reader starts it; the DEFAULTS record keeps its grid levels at 0.
void S_clear_layer(DBTUNE_LAYER_CONFIG* c, bool defaults_record) {
  // Zero bytes make the text fields empty, which is their unset state, and leave SDO_SRID at its
  // unset value of 0. The numbers listed next use -1 instead, because 0 is a value that a row may
  // give several of them.
  std::memset(c, 0, sizeof *c);
  for (int32_t* f : {&c->ORDCNT, &c->TESSELLATION, &c->VERIFY_GEOMETRY, &c->SDO_ORDCNT,
                     &c->SDO_VERIFY, &c->SDO_LEVEL, &c->SDO_NUMTILES, &c->SDO_MAXLEVEL,
                     &c->SDO_COMMIT_INTERVAL})
    *f = -1;
  const int32_t grid = defaults_record ? 0 : -1;
  c->SDO_VEKGRID_LEVEL1 = c->SDO_VEKGRID_LEVEL2 = c->SDO_VEKGRID_LEVEL3 = grid;
  for (double* f : {&c->DIM_X_LOWER, &c->DIM_X_UPPER, &c->DIM_Y_LOWER, &c->DIM_Y_UPPER,
                    &c->DIM_TOLERANCE, &c->SDO_LB_1, &c->SDO_UB_1, &c->SDO_TOLERANCE_1,
                    &c->SDO_LB_2, &c->SDO_UB_2, &c->SDO_TOLERANCE_2, &c->SDO_LB_3,
                    &c->SDO_UB_3, &c->SDO_TOLERANCE_3, &c->SDO_LB_4, &c->SDO_UB_4,
                    &c->SDO_TOLERANCE_4})
    *f = -1.0;
  // A flag of -1 means that no row has given this dimension value yet; S_layer_row sets it to 0,
  // and S_merge_layer turns the set of flags into dim_status.
  for (int32_t& g : c->dim_given) g = -1;
  c->dim_status = TQ_SDO_DIMENSIONS_MISSING;
}

// The clauses that a layer row copies as written, and merges from DEFAULTS when unset.
#define VEK_LAYER_CLAUSE(name) \
  { #name, offsetof(DBTUNE_LAYER_CONFIG, name), sizeof(DBTUNE_LAYER_CONFIG::name) }
// Describes one text member of a record by name, position and size, so that a single loop can fill
// or merge many members. The macros build the name from the member itself, so renaming a member
// also changes the parameter name that rows must use.
struct TextField {
  const char* name;
  std::size_t offset;
  std::size_t size;
};
constexpr TextField kLayerClauses[] = {
    VEK_LAYER_CLAUSE(F_STORAGE),       VEK_LAYER_CLAUSE(F_INDEX_FID),
    VEK_LAYER_CLAUSE(F_INDEX_AREA),    VEK_LAYER_CLAUSE(F_INDEX_LEN),
    VEK_LAYER_CLAUSE(S_STORAGE),       VEK_LAYER_CLAUSE(S_INDEX_ALL),
    VEK_LAYER_CLAUSE(S_INDEX_SP_FID),  VEK_LAYER_CLAUSE(B_STORAGE),
    VEK_LAYER_CLAUSE(B_INDEX_ROWID),   VEK_LAYER_CLAUSE(B_INDEX_SHAPE),
    VEK_LAYER_CLAUSE(B_INDEX_USER),    VEK_LAYER_CLAUSE(A_STORAGE),
    VEK_LAYER_CLAUSE(A_INDEX_ROWID),   VEK_LAYER_CLAUSE(A_INDEX_SHAPE),
    VEK_LAYER_CLAUSE(A_INDEX_STATEID), VEK_LAYER_CLAUSE(A_INDEX_USER),
    VEK_LAYER_CLAUSE(D_STORAGE),       VEK_LAYER_CLAUSE(D_INDEX_STATE_ROWID),
    VEK_LAYER_CLAUSE(D_INDEX_DELETED_AT), VEK_LAYER_CLAUSE(GEOMETRY_STORAGE),
    VEK_LAYER_CLAUSE(ATTRIBUTE_BINARY)};
// Copied as written but merged apart from the clauses.
constexpr TextField kLayerWords[] = {VEK_LAYER_CLAUSE(SDO_INDEX_SHAPE),
                                     VEK_LAYER_CLAUSE(SDO_DIMNAME_1),
                                     VEK_LAYER_CLAUSE(SDO_DIMNAME_2),
                                     VEK_LAYER_CLAUSE(SDO_DIMNAME_3),
                                     VEK_LAYER_CLAUSE(SDO_DIMNAME_4)};
// Taken only from rows whose keyword begins with DATA_DICTIONARY, and left out of S_merge_layer,
// so DEFAULTS does not supply them.
constexpr TextField kSystemClauses[] = {
    VEK_LAYER_CLAUSE(STATE_LINEAGES_TABLE),  VEK_LAYER_CLAUSE(STATES_TABLE),
    VEK_LAYER_CLAUSE(STATES_INDEX),          VEK_LAYER_CLAUSE(VERSIONS_TABLE),
    VEK_LAYER_CLAUSE(VERSIONS_INDEX),        VEK_LAYER_CLAUSE(MVTABLES_MODIFIED_TABLE),
    VEK_LAYER_CLAUSE(MVTABLES_MODIFIED_INDEX)};
#undef VEK_LAYER_CLAUSE

// The offset is applied without a check, so a table must be used only with the record type its
// offsets were taken from.
template <typename Record>
char* S_text(Record* c, const TextField& f) {
  return reinterpret_cast<char*>(c) + f.offset;
}

#define VEK_CLAUSE(type, name) {#name, offsetof(type, name), sizeof(type::name)}
// This table drives both the reading of rows and the merge with LOGFILE_DEFAULTS, so one new entry
// covers both steps.
constexpr TextField kLogfileClauses[] = {
    VEK_CLAUSE(DBTUNE_LOGFILE_CONFIG, LF_STORAGE), VEK_CLAUSE(DBTUNE_LOGFILE_CONFIG, LF_INDEXES),
    VEK_CLAUSE(DBTUNE_LOGFILE_CONFIG, LD_STORAGE),
    VEK_CLAUSE(DBTUNE_LOGFILE_CONFIG, LD_INDEX_DATA_ID),
    VEK_CLAUSE(DBTUNE_LOGFILE_CONFIG, LD_INDEX_ROWID)};
constexpr TextField kRasterClauses[] = {
    VEK_CLAUSE(DBTUNE_RASTER_CONFIG, RAS_STORAGE),
    VEK_CLAUSE(DBTUNE_RASTER_CONFIG, RAS_INDEX_ID),
    VEK_CLAUSE(DBTUNE_RASTER_CONFIG, BND_STORAGE),
    VEK_CLAUSE(DBTUNE_RASTER_CONFIG, BND_INDEX_ID),
    VEK_CLAUSE(DBTUNE_RASTER_CONFIG, BND_INDEX_COMPOSITE),
    VEK_CLAUSE(DBTUNE_RASTER_CONFIG, AUX_STORAGE),
    VEK_CLAUSE(DBTUNE_RASTER_CONFIG, AUX_INDEX_COMPOSITE),
    VEK_CLAUSE(DBTUNE_RASTER_CONFIG, BLK_STORAGE),
    VEK_CLAUSE(DBTUNE_RASTER_CONFIG, BLK_INDEX_COMPOSITE)};
#undef VEK_CLAUSE

// A row of one of the clauses into record; other names are ignored.
template <typename Record, std::size_t N>
void S_clause_row(const TextField (&clauses)[N], Record* record, const char* name,
                  const char* value) {
  for (const TextField& f : clauses) {
    if (strcasecmp(name, f.name) == 0) vek::db::store(S_text(record, f), f.size, value);
  }
}

// One row of a layer keyword into record (the keyword's own or the DEFAULTS record); the
// dimension flags always go to the caller's record.
void S_layer_row(const char* row_keyword, const char* name, const char* value,
                 DBTUNE_LAYER_CONFIG* record, DBTUNE_LAYER_CONFIG* caller) {
  // The name is looked up in one table after another, ignoring case, and the first match ends the
  // search. An unknown name falls through to the end and changes nothing.
  for (const TextField& f : kLayerClauses) {
    if (strcasecmp(name, f.name) != 0) continue;
    // BLOB is kept in the case it was written; anything else, an empty value included, is stored
    // as LONG RAW. The keyword's own row therefore settles this field, and DEFAULTS counts only
    // when there is no such row.
    if (std::strcmp(f.name, "ATTRIBUTE_BINARY") == 0)
      value = strcasecmp(value, "BLOB") == 0 ? value : "LONG RAW";
    vek::db::store(S_text(record, f), f.size, value);
    return;
  }
  for (const TextField& f : kLayerWords) {
    if (strcasecmp(name, f.name) != 0) continue;
    vek::db::store(S_text(record, f), f.size, value);
    return;
  }
  for (const TextField& f : kSystemClauses) {
    if (strcasecmp(name, f.name) != 0) continue;
    if (S_keyword_is(row_keyword, "DATA_DICTIONARY"))
      vek::db::store(S_text(caller, f), f.size, value);
    return;
  }
  // Ties a parameter name to the member it sets, to a second member that gets the same value, and
  // to the dimension flag it satisfies.
  struct Real {
    const char* name;
    double* field;
    double* also;
    int given;  // index into dim_given, or -1
  };
  // Built on each call because the pointers lead into the record passed in. A row SDO_LB_1 of -180
  // sets SDO_LB_1 and DIM_X_LOWER to -180 and clears flag 0. Both tolerances feed DIM_TOLERANCE,
  // so the later row decides it.
  const Real reals[] = {
      {"SDO_LB_1", &record->SDO_LB_1, &record->DIM_X_LOWER, 0},
      {"SDO_UB_1", &record->SDO_UB_1, &record->DIM_X_UPPER, 1},
      {"SDO_LB_2", &record->SDO_LB_2, &record->DIM_Y_LOWER, 2},
      {"SDO_UB_2", &record->SDO_UB_2, &record->DIM_Y_UPPER, 3},
      {"SDO_TOLERANCE_1", &record->SDO_TOLERANCE_1, &record->DIM_TOLERANCE, 4},
      {"SDO_TOLERANCE_2", &record->SDO_TOLERANCE_2, &record->DIM_TOLERANCE, 4},
      {"SDO_LB_3", &record->SDO_LB_3, nullptr, -1},
      {"SDO_UB_3", &record->SDO_UB_3, nullptr, -1},
      {"SDO_TOLERANCE_3", &record->SDO_TOLERANCE_3, nullptr, -1},
      {"SDO_LB_4", &record->SDO_LB_4, nullptr, -1},
      {"SDO_UB_4", &record->SDO_UB_4, nullptr, -1},
      {"SDO_TOLERANCE_4", &record->SDO_TOLERANCE_4, nullptr, -1},
      {"DIM_X_LOWER", &record->DIM_X_LOWER, nullptr, 0},
      {"DIM_X_UPPER", &record->DIM_X_UPPER, nullptr, 1},
      {"DIM_Y_LOWER", &record->DIM_Y_LOWER, nullptr, 2},
      {"DIM_Y_UPPER", &record->DIM_Y_UPPER, nullptr, 3},
      {"DIM_TOLERANCE", &record->DIM_TOLERANCE, nullptr, 4}};
  for (const Real& r : reals) {
    if (strcasecmp(name, r.name) != 0) continue;
    double v = 0.0;
    // A tolerance is scanned without its sign, the other values with it. An unreadable value
    // leaves the field and its flag unset, as if the row were absent.
    if (!db_dbtune_scan_real(value, std::strcmp(r.name, "DIM_TOLERANCE") != 0, &v)) return;
    *r.field = v;
    if (r.also != nullptr) *r.also = v;
    // The flag goes to the caller's record even for a DEFAULTS row, so the keyword and DEFAULTS
    // can complete the dimensions together.
    if (r.given >= 0) caller->dim_given[r.given] = 0;
    return;
  }
  // Like Real, with the smallest value accepted in place of a flag.
  struct Integer {
    const char* name;
    int32_t* field;
    int32_t* also;
    int32_t minimum;
  };
  const Integer integers[] = {
      {"SDO_ORDCNT", &record->SDO_ORDCNT, &record->ORDCNT, 1},
      {"ORDCNT", &record->ORDCNT, nullptr, 1},
      {"TESSELLATION", &record->TESSELLATION, nullptr, 1},
      {"SDO_SRID", &record->SDO_SRID, nullptr, 1},
      {"SDO_LEVEL", &record->SDO_LEVEL, nullptr, 0},
      {"SDO_VEKGRID_LEVEL1", &record->SDO_VEKGRID_LEVEL1, nullptr, 0},
      {"SDO_VEKGRID_LEVEL2", &record->SDO_VEKGRID_LEVEL2, nullptr, 0},
      {"SDO_VEKGRID_LEVEL3", &record->SDO_VEKGRID_LEVEL3, nullptr, 0},
      {"SDO_MAXLEVEL", &record->SDO_MAXLEVEL, nullptr, 0},
      {"SDO_COMMIT_INTERVAL", &record->SDO_COMMIT_INTERVAL, nullptr, 0},
      {"SDO_NUMTILES", &record->SDO_NUMTILES, &record->TESSELLATION, 0}};
  for (const Integer& i : integers) {
    if (strcasecmp(name, i.name) != 0) continue;
    int32_t v = 0;
    // A value under the minimum is dropped and the field keeps its unset mark, so the merge can
    // still fill it: ORDCNT 0 is ignored, while SDO_LEVEL 0 is stored.
    if (!db_dbtune_scan_integer(value, &v) || v < i.minimum) return;
    *i.field = v;
    if (i.also != nullptr) *i.also = v;
    return;
  }
  if (strcasecmp(name, "SDO_VERIFY") == 0 || strcasecmp(name, "VERIFY_GEOMETRY") == 0) {
    const int b = S_scan_boolean(value);
    if (b < 0) return;
    record->VERIFY_GEOMETRY = b;
    // SDO_VERIFY sets both fields, VERIFY_GEOMETRY just its own. A word that is neither true nor
    // false has already returned without touching them.
    if (strcasecmp(name, "SDO_VERIFY") == 0) record->SDO_VERIFY = b;
    return;
  }
  if (strcasecmp(name, "SDO_INDEX") == 0) {
    // The whole value must match, and the upper-case spelling from the list is what gets stored.
    // Any other word leaves the field empty for the merge to fill.
    for (const char* kind : {"FIXED", "HYBRID", "RTREE", "VEKGRID"}) {
      if (strcasecmp(value, kind) == 0) S_copy(record->SDO_INDEX, kind);
    }
    return;
  }
  if (strcasecmp(name, "SDO_LAYER_GTYPE") == 0) {
    value += std::strspn(value, " \t");
    const std::size_t word = std::strcspn(value, " \t\r\n");
    if (word == 5 && strncasecmp(value, "POINT", 5) == 0) S_copy(record->SDO_LAYER_GTYPE, "POINT");
  }
}

// An empty field counts as unset, so a keyword's row with an empty value gives way to the base
// record just as a missing row does.
void S_take_text(char* field, std::size_t size, const char* base) {
  if (field[0] == '\0' && base[0] != '\0') vek::db::store(field, size, base);
}
// Each empty clause of c takes the base record's.
template <typename Record, std::size_t N>
void S_take_clauses(const TextField (&clauses)[N], Record* c, Record* base) {
  for (const TextField& f : clauses) S_take_text(S_text(c, f), f.size, S_text(base, f));
}
// Keeps the field's own value unless it is the unset mark. With -1 as the mark, a field of 0 stays
// 0 and a field of -1 takes a base of 4.
void S_take(int32_t* field, int32_t base, int32_t unset = -1) {
  if (*field == unset && base != unset) *field = base;
}
// The exact comparison works because -1.0 is a mark that S_clear_layer assigns, not the result of
// a calculation.
void S_take(double* field, double base) {
  if (*field == -1.0 && base != -1.0) *field = base;
}

// Fills what the keyword left unset from DEFAULTS, and then a few fields from built-in values. It
// must run after the last row has been applied, since rows arrive in no fixed order.
void S_merge_layer(DBTUNE_LAYER_CONFIG* c, DBTUNE_LAYER_CONFIG* d) {
  S_take_clauses(kLayerClauses, c, d);
  S_take(&c->ORDCNT, d->ORDCNT);
  S_take(&c->TESSELLATION, d->TESSELLATION);
  S_take(&c->VERIFY_GEOMETRY, d->VERIFY_GEOMETRY);
  S_take(&c->DIM_X_LOWER, d->DIM_X_LOWER);
  S_take(&c->DIM_X_UPPER, d->DIM_X_UPPER);
  S_take(&c->DIM_Y_LOWER, d->DIM_Y_LOWER);
  S_take(&c->DIM_Y_UPPER, d->DIM_Y_UPPER);
  S_take(&c->DIM_TOLERANCE, d->DIM_TOLERANCE);
  // The status becomes 0 only if all the flags were cleared, by rows of either record. If one
  // bound is missing from both, the record keeps TQ_SDO_DIMENSIONS_MISSING.
  if (std::all_of(std::begin(c->dim_given), std::end(c->dim_given),
                  [](int32_t g) { return g == 0; }))
    c->dim_status = 0;
  S_take_text(c->SDO_DIMNAME_1, sizeof c->SDO_DIMNAME_1, d->SDO_DIMNAME_1);
  S_take(&c->SDO_LB_1, d->SDO_LB_1);
  S_take(&c->SDO_UB_1, d->SDO_UB_1);
  S_take(&c->SDO_TOLERANCE_1, d->SDO_TOLERANCE_1);
  S_take_text(c->SDO_DIMNAME_2, sizeof c->SDO_DIMNAME_2, d->SDO_DIMNAME_2);
  S_take(&c->SDO_LB_2, d->SDO_LB_2);
  S_take(&c->SDO_UB_2, d->SDO_UB_2);
  S_take(&c->SDO_TOLERANCE_2, d->SDO_TOLERANCE_2);
  S_take_text(c->SDO_DIMNAME_3, sizeof c->SDO_DIMNAME_3, d->SDO_DIMNAME_3);
  S_take(&c->SDO_LB_3, d->SDO_LB_3);
  S_take(&c->SDO_UB_3, d->SDO_UB_3);
  S_take(&c->SDO_TOLERANCE_3, d->SDO_TOLERANCE_3);
  S_take_text(c->SDO_DIMNAME_4, sizeof c->SDO_DIMNAME_4, d->SDO_DIMNAME_4);
  S_take(&c->SDO_LB_4, d->SDO_LB_4);
  S_take(&c->SDO_UB_4, d->SDO_UB_4);
  S_take(&c->SDO_TOLERANCE_4, d->SDO_TOLERANCE_4);
  S_take(&c->SDO_ORDCNT, d->SDO_ORDCNT);
  // Here 0 is the unset mark, since S_clear_layer leaves this field at zero and a row must give at
  // least 1.
  S_take(&c->SDO_SRID, d->SDO_SRID, 0);
  S_take(&c->SDO_VERIFY, d->SDO_VERIFY);
  S_copy(c->SDO_LAYER_GTYPE, "POINT");
  S_take_text(c->SDO_INDEX, sizeof c->SDO_INDEX, d->SDO_INDEX);
  // The built-in choice comes after DEFAULTS; the other way round it would fill the field first
  // and hide the DEFAULTS value. The level and commit interval below follow the same order.
  S_take_text(c->SDO_INDEX, sizeof c->SDO_INDEX, "FIXED");
  S_take(&c->SDO_LEVEL, d->SDO_LEVEL);
  S_take(&c->SDO_LEVEL, 6);
  // The DEFAULTS record's grid levels start at 0, so an unnamed level reads 0.
  for (auto [own, base] : {std::pair{&c->SDO_VEKGRID_LEVEL1, d->SDO_VEKGRID_LEVEL1},
                           std::pair{&c->SDO_VEKGRID_LEVEL2, d->SDO_VEKGRID_LEVEL2},
                           std::pair{&c->SDO_VEKGRID_LEVEL3, d->SDO_VEKGRID_LEVEL3}})
    if (*own == -1) *own = base;
  S_take(&c->SDO_NUMTILES, d->SDO_NUMTILES);
  S_take(&c->SDO_MAXLEVEL, d->SDO_MAXLEVEL);
  S_take(&c->SDO_COMMIT_INTERVAL, d->SDO_COMMIT_INTERVAL);
  S_take(&c->SDO_COMMIT_INTERVAL, 1000);
  S_take_text(c->SDO_INDEX_SHAPE, sizeof c->SDO_INDEX_SHAPE, d->SDO_INDEX_SHAPE);
}

// Rows of the keyword and of its base keyword, freed when the read ends.
struct FetchedRows {
  // Starts empty, so the destructor has nothing to free if the fetch fails. The object must not be
  // copied, since both copies would free the same arrays.
  DBTUNE_PARAM_LIST list{};
  ~FetchedRows() { db_dbtune_param_list_free(&list); }
};

// A DEFAULTS row adds 1 but never lifts the count to what marks the keyword's own rows.
struct HitCounter {
  int own = 0;
  int base = 0;
  int16_t value() const {
    // Two own rows and three base rows give 2 * DBTUNE_OWN_HITS + 3, as long as 3 is under the
    // cap. A count of at least DBTUNE_OWN_HITS thus shows that the keyword has a row of its own.
    return db_dbtune_add_hits(0, own * DBTUNE_OWN_HITS + std::min(base, DBTUNE_OWN_HITS - 1));
  }
};

// Hands each fetched row to apply with the record it fills: the caller's for a row of exactly
// keyword k (ignoring case), the base record for every other; gives the hit count.
template <typename Record, typename Apply>
int16_t S_each_row(const DBTUNE_PARAM_LIST& list, const char* k, Record* own, Record* base,
                   Apply apply) {
  // The queries for a keyword and its base have no ORDER BY, so their rows may be mixed; filling
  // two records and merging later makes the order between the two keywords irrelevant. If k is the
  // base keyword itself, its rows all count as own and base stays empty.
  HitCounter hits;
  for (int32_t i = 0; i < list.count; ++i) {
    const bool mine = strcasecmp(list.keyword[i], k) == 0;
    ++(mine ? hits.own : hits.base);
    apply(i, mine ? own : base);
  }
  return hits.value();
}

}  // namespace

// Adds in int and caps the sum before narrowing it: 32760 and 10 give 32767 instead of wrapping to
// a negative count.
int16_t db_dbtune_add_hits(int16_t hit_count, int hits) {
  const int sum = static_cast<int>(hit_count) + hits;
  return static_cast<int16_t>(std::min(sum, 32767));
}

// Leaves the list empty but usable, so a second call frees nothing twice and new entries can be
// added.
void db_dbtune_param_list_free(DBTUNE_PARAM_LIST* list) {
  if (list == nullptr) return;
  for (int32_t i = 0; i < list->count; ++i) {
    if (list->keyword != nullptr) std::free(list->keyword[i]);
    if (list->parameter_name != nullptr) std::free(list->parameter_name[i]);
    if (list->config_string != nullptr) std::free(list->config_string[i]);
  }
  std::free(list->keyword);
  std::free(list->parameter_name);
  std::free(list->config_string);
  *list = DBTUNE_PARAM_LIST{};
}

int db_dbtune_param_list_add(DBTUNE_PARAM_LIST* list, const char* keyword,
                             const char* parameter_name, const char* value) {
  char* k = S_dup(keyword);
  char* p = S_dup(parameter_name);
  char* v = S_dup(value);
  // The arrays grow only after the three copies exist, as the tests stop at the first failure.
  // Whatever fails, the copies are freed and the list keeps its earlier entries and count.
  if (k == nullptr || p == nullptr || v == nullptr || !S_grow_list(list, list->count + 1)) {
    std::free(k);
    std::free(p);
    std::free(v);
    return TQ_SERVER_OUT_OF_MEMORY;
  }
  list->keyword[list->count] = k;
  list->parameter_name[list->count] = p;
  list->config_string[list->count] = v;
  ++list->count;
  return 0;
}

// Overwrites the list at the start without freeing it, so a list that still holds rows must be
// released first. On success the caller owns the rows; on an error the list comes back empty.
int db_dbtune_fetch_rows(DB_SESSION* session, const char* keyword, const char* second,
                         DBTUNE_PARAM_LIST* list, int mode) {
  if (session == nullptr || list == nullptr) return TQ_NULL_ARGUMENT;
  *list = DBTUNE_PARAM_LIST{};
  if (mode != DBTUNE_FETCH_ALL && (keyword == nullptr ||
                                   (mode == DBTUNE_FETCH_WITH_SECOND && second == nullptr)))
    return TQ_NULL_ARGUMENT;
  DB_SDA sda;
  db_sda_init(session, &sda);
  // Preset for the empty catch below: if a string or the buffers cannot be allocated, this is the
  // code returned, and the statement is still freed.
  int rc = TQ_SERVER_OUT_OF_MEMORY;
  try {
    rc = S_fetch(session, &sda, keyword, second, list, mode);
  } catch (const std::bad_alloc&) {
  }
  db_sda_free(&sda);
  if (rc != 0) db_dbtune_param_list_free(list);
  return rc;
}

// Clears both records, reads the rows of the keyword and of DEFAULTS in one query, sorts them into
// the two records and merges. An unknown keyword is no error: it yields the DEFAULTS values, and
// hit_count shows that none were its own.
int db_dbtune_get_layer_config(DB_SESSION* session, DBTUNE_LAYER_CONFIG* config,
                               const char* keyword) {
  if (session == nullptr || config == nullptr || keyword == nullptr) return TQ_NULL_ARGUMENT;
  S_clear_layer(config, false);
  std::unique_ptr<DBTUNE_LAYER_CONFIG> defaults(new DBTUNE_LAYER_CONFIG);
  S_clear_layer(defaults.get(), true);
  const char* k = keyword[0] != '\0' ? keyword : kDefaults;
  FetchedRows rows;
  if (int rc = db_dbtune_fetch_rows(session, k, kDefaults, &rows.list, DBTUNE_FETCH_WITH_SECOND);
      rc != 0)
    return rc;
  // Without rows the merge is skipped, so the record keeps its unset marks and gets none of the
  // built-in values, such as level 6.
  if (rows.list.count == 0) return 0;
  // Only a row of exactly this keyword is its own; every other fetched row is DEFAULTS'.
  config->hit_count = S_each_row(rows.list, k, config, defaults.get(),
                                 [&](int32_t i, DBTUNE_LAYER_CONFIG* record) {
                                   S_layer_row(rows.list.keyword[i], rows.list.parameter_name[i],
                                               rows.list.config_string[i], record, config);
                                 });
  S_merge_layer(config, defaults.get());
  return 0;
}

int db_dbtune_get_logfile_config(DB_SESSION* session, DBTUNE_LOGFILE_CONFIG* config,
                                 const char* keyword) {
  if (session == nullptr || config == nullptr || keyword == nullptr) return TQ_NULL_ARGUMENT;
  std::memset(config, 0, sizeof *config);
  // make_unique zero-fills the record, so its clauses start empty and an absent base row has
  // nothing to pass on.
  auto defaults = std::make_unique<DBTUNE_LOGFILE_CONFIG>();
  const char* k = keyword[0] != '\0' ? keyword : kLogfileDefaults;
  FetchedRows rows;
  if (int rc = db_dbtune_fetch_rows(session, k, kLogfileDefaults, &rows.list,
                                    DBTUNE_FETCH_WITH_SECOND);
      rc != 0)
    return rc;
  // Neither keyword having rows counts as success here; the caller gets a zeroed record with a hit
  // count of 0.
  if (rows.list.count == 0) return 0;
  config->hit_count = S_each_row(rows.list, k, config, defaults.get(),
                                 [&](int32_t i, DBTUNE_LOGFILE_CONFIG* record) {
                                   S_clause_row(kLogfileClauses, record,
                                                rows.list.parameter_name[i],
                                                rows.list.config_string[i]);
                                 });
  S_take_clauses(kLogfileClauses, config, defaults.get());
  return 0;
}

// Stricter than the layer and log file readers: the keyword must have at least one row of its own,
// or the result is TQ_DBTUNE_KEYWORD_NOT_FOUND, even if DEFAULTS has rows.
int db_dbtune_get_raster_config(DB_SESSION* session, DBTUNE_RASTER_CONFIG* config,
                                const char* keyword) {
  if (session == nullptr || config == nullptr || keyword == nullptr) return TQ_NULL_ARGUMENT;
  std::memset(config, 0, sizeof *config);
  auto defaults = std::make_unique<DBTUNE_RASTER_CONFIG>();
  const char* k = keyword[0] != '\0' ? keyword : kDefaults;
  FetchedRows rows;
  if (int rc = db_dbtune_fetch_rows(session, k, kDefaults, &rows.list, DBTUNE_FETCH_WITH_SECOND);
      rc != 0)
    return rc;
  // An empty table is acceptable when DEFAULTS itself was asked for, by name or through an empty
  // keyword; for another keyword it means that the keyword does not exist.
  if (rows.list.count == 0) return strcasecmp(k, kDefaults) == 0 ? 0 : TQ_DBTUNE_KEYWORD_NOT_FOUND;
  bool found = false;
  for (int32_t i = 0; i < rows.list.count; ++i) {
    DBTUNE_RASTER_CONFIG* target = nullptr;
    // The exact match is tested first, so a request for DEFAULTS puts its rows in the caller's
    // record and marks the keyword as found.
    if (strcasecmp(rows.list.keyword[i], k) == 0) {
      target = config;
      found = true;
    } else if (S_keyword_is(rows.list.keyword[i], kDefaults)) {
      target = defaults.get();
    } else {
      continue;
    }
    S_clause_row(kRasterClauses, target, rows.list.parameter_name[i],
                 rows.list.config_string[i]);
  }
  if (!found) {
    std::memset(config, 0, sizeof *config);
    return TQ_DBTUNE_KEYWORD_NOT_FOUND;
  }
  S_take_clauses(kRasterClauses, config, defaults.get());
  return 0;
}

int db_dbtune_get_compress_config(DB_SESSION* session, DBTUNE_COMPRESS_CONFIG* config) {
  if (session == nullptr || config == nullptr) return TQ_NULL_ARGUMENT;
  *config = DBTUNE_COMPRESS_CONFIG{};
  FetchedRows rows;
  // Both keys are DEFAULTS, so the two halves of the OR select the same rows, and each row still
  // comes back once.
  if (int rc = db_dbtune_fetch_rows(session, kDefaults, kDefaults, &rows.list,
                                    DBTUNE_FETCH_WITH_SECOND);
      rc != 0)
    return rc;
  for (int32_t i = 0; i < rows.list.count; ++i) {
    if (strcasecmp(rows.list.parameter_name[i], "COMPRESS_ROLLBACK_SEGMENT") != 0) continue;
    S_copy(config->rollback_segment, rows.list.config_string[i]);
    // Tells a row with an empty segment name from no row at all, which the text alone cannot show.
    // If several rows match, the last one fetched gives the name.
    config->found = 1;
  }
  return 0;
}
