// The dbtune file: its line grammar, the parser of one keyword block into the keyword records
// (and a parameter list), the record resets and the file's place in the installation. The
// import, the export and the system-table reader open the file and find the headers.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "dblayer/oci8/dbtune/dbtune.h"
#include "vek/tqs_names.h"
#include "vek/vek_codes.h"

namespace {

using L = DBTUNE_LAYER_CONFIG;
using G = DBTUNE_LOGFILE_CONFIG;
using R = DBTUNE_RASTER_CONFIG;

// Marks an absent second field. Zero wouldn't do, as it is the offset of a record's first member.
constexpr std::size_t kNoField = static_cast<std::size_t>(-1);

// Selects the branch of S_read_value that reads the value. kClause is the exception: its text can
// run over several lines, so the block parser reads it itself.
enum class Form { kClause, kPlain, kQuoted, kInteger, kReal, kRealUnsigned, kExtent, kFlag };
// Where a parameter's value goes: kSystem only in DATA_DICTIONARY blocks; kIndexTablespace to
// the log-file record in log-file blocks, else to the layer record.
enum class Rec { kNone, kLayer, kLogfile, kRaster, kSystem, kIndexTablespace };

// One name of the vocabulary, with how its value is read and where it is stored. Offsets instead
// of member pointers let one table serve fields of different types in three records.
struct Param {
  const char* name;
  Form form;
  Rec rec;
  std::size_t offset;
  // For text fields the whole array with its terminator, so at most size - 1 characters are kept.
  std::size_t size;
  // The inclusive range min to max is tested only for kInteger; the other forms leave both at 0.
  int32_t min;
  int32_t max;
  std::size_t also;  // a second field of the same record, or kNoField
  int dim;           // the dim_given slot it sets, or -1
  bool prefix;       // every name that begins with this one
};

// The parameter name and the record's member name are the same token, so renaming a member would
// also change the word accepted in the file.
#define VEK_TEXT(rec, type, name, form) \
  {#name, form, rec, offsetof(type, name), sizeof(type::name), 0, 0, kNoField, -1, false}
#define VEK_INT(rec, type, name, lo, hi) \
  {#name, Form::kInteger, rec, offsetof(type, name), sizeof(int32_t), lo, hi, kNoField, -1, false}
// A prefix entry: F_PCTFRE also accepts F_PCTFREE. The range stops at 99.
#define VEK_PCTFRE(rec, type, name) \
  {#name, Form::kInteger, rec, offsetof(type, name), sizeof(int32_t), 0, 99, kNoField, -1, true}
#define VEK_LCLAUSE(name) VEK_TEXT(Rec::kLayer, L, name, Form::kClause)
#define VEK_GCLAUSE(name) VEK_TEXT(Rec::kLogfile, G, name, Form::kClause)
#define VEK_RCLAUSE(name) VEK_TEXT(Rec::kRaster, R, name, Form::kClause)
#define VEK_SCLAUSE(name) VEK_TEXT(Rec::kSystem, L, name, Form::kClause)
// Recognised and passed to the parameter list, but stored in no record.
#define VEK_NOFIELD(name) {#name, Form::kClause, Rec::kNone, 0, 0, 0, 0, kNoField, -1, false}
// The per-table attributes of the old vocabulary, common to every family.
#define VEK_FAMILY(rec, type, p)                                                        \
  VEK_TEXT(rec, type, p##TBLSP, Form::kPlain), VEK_TEXT(rec, type, p##INIT, Form::kPlain), \
      VEK_TEXT(rec, type, p##NEXT, Form::kPlain), VEK_INT(rec, type, p##MINX, 1, INT32_MAX), \
      VEK_INT(rec, type, p##PCTI, 0, INT32_MAX), VEK_INT(rec, type, p##ITRANS, 1, 255),      \
      VEK_INT(rec, type, p##MAXTRS, 1, 255), VEK_PCTFRE(rec, type, p##PCTFRE),              \
      VEK_INT(rec, type, p##PCTUSD, 0, 99)
// The value can go to two fields. SDO_LB_1 fills both itself and DIM_X_LOWER and marks slot 0 of
// dim_given, so the Spatial name and the plain one lead to the same result; if both occur in a
// block, the later line wins for DIM_X_LOWER.
#define VEK_REAL(name, also, dim)                                                         \
  {#name, Form::kReal, Rec::kLayer, offsetof(L, name), sizeof(double), 0, 0, also, dim, false}
#define VEK_SDOINT(name, lo, hi) VEK_INT(Rec::kLayer, L, name, lo, hi)

// Searched from the top with the first match winning, so a prefix entry would hide any later name
// that begins with it.
constexpr Param kParams[] = {
    // Clause names.
    VEK_LCLAUSE(F_STORAGE), VEK_LCLAUSE(F_INDEX_FID), VEK_LCLAUSE(F_INDEX_AREA),
    VEK_LCLAUSE(F_INDEX_LEN), VEK_LCLAUSE(F_INDEX_1), VEK_LCLAUSE(S_STORAGE),
    VEK_LCLAUSE(S_INDEX_ALL), VEK_LCLAUSE(S_INDEX_SP_FID), VEK_LCLAUSE(S_INDEX_1),
    VEK_LCLAUSE(S_INDEX_2), VEK_LCLAUSE(B_STORAGE), VEK_LCLAUSE(B_INDEX_ROWID),
    VEK_LCLAUSE(B_INDEX_SHAPE), VEK_LCLAUSE(B_INDEX_USER), VEK_LCLAUSE(B_INDEX_1),
    VEK_LCLAUSE(A_STORAGE), VEK_LCLAUSE(A_INDEX_ROWID), VEK_LCLAUSE(A_INDEX_SHAPE),
    VEK_LCLAUSE(A_INDEX_STATEID), VEK_LCLAUSE(A_INDEX_USER), VEK_LCLAUSE(A_INDEX_1),
    VEK_LCLAUSE(A_INDEX_2), VEK_LCLAUSE(D_STORAGE), VEK_LCLAUSE(D_INDEX_STATE_ROWID),
    VEK_LCLAUSE(D_INDEX_DELETED_AT), VEK_LCLAUSE(D_INDEX_1), VEK_LCLAUSE(D_INDEX_2),
    VEK_LCLAUSE(SDO_INDEX_SHAPE), VEK_LCLAUSE(SDO_INDEX_1),
    VEK_GCLAUSE(LF_STORAGE), VEK_GCLAUSE(LF_INDEXES), VEK_GCLAUSE(LD_STORAGE),
    VEK_GCLAUSE(LD_INDEX_DATA_ID), VEK_GCLAUSE(LD_INDEX_ROWID), VEK_GCLAUSE(LD_INDEX_1),
    VEK_GCLAUSE(LD_INDEX_2),
    VEK_RCLAUSE(RAS_STORAGE), VEK_RCLAUSE(RAS_INDEX_ID), VEK_RCLAUSE(RAS_INDEX_1),
    VEK_RCLAUSE(BND_STORAGE), VEK_RCLAUSE(BND_INDEX_ID), VEK_RCLAUSE(BND_INDEX_COMPOSITE),
    VEK_RCLAUSE(BND_INDEX_1), VEK_RCLAUSE(BND_INDEX_2), VEK_RCLAUSE(AUX_STORAGE),
    VEK_RCLAUSE(AUX_INDEX_COMPOSITE), VEK_RCLAUSE(AUX_INDEX_1), VEK_RCLAUSE(BLK_STORAGE),
    VEK_RCLAUSE(BLK_INDEX_COMPOSITE), VEK_RCLAUSE(BLK_INDEX_1),
    VEK_SCLAUSE(STATES_TABLE), VEK_SCLAUSE(STATES_INDEX), VEK_SCLAUSE(STATE_LINEAGES_TABLE),
    VEK_SCLAUSE(VERSIONS_TABLE), VEK_SCLAUSE(VERSIONS_INDEX),
    VEK_SCLAUSE(MVTABLES_MODIFIED_TABLE), VEK_SCLAUSE(MVTABLES_MODIFIED_INDEX),
    VEK_NOFIELD(COMMENT), VEK_NOFIELD(UI_TEXT), VEK_NOFIELD(UI_NETWORK_TEXT),
    VEK_NOFIELD(COMPRESS_ROLLBACK_SEGMENT),
    // Old per-table storage names.
    VEK_FAMILY(Rec::kLayer, L, F_), VEK_TEXT(Rec::kLayer, L, F_MAXX, Form::kExtent),
    VEK_TEXT(Rec::kLayer, L, F_IX1_INIT, Form::kPlain),
    VEK_TEXT(Rec::kLayer, L, F_IX1_NEXT, Form::kPlain),
    VEK_PCTFRE(Rec::kLayer, L, F_IX1_PCTFRE), VEK_TEXT(Rec::kLayer, L, F_CLSTR, Form::kPlain),
    VEK_FAMILY(Rec::kLayer, L, A_), VEK_TEXT(Rec::kLayer, L, A_MAXX, Form::kExtent),
    VEK_TEXT(Rec::kLayer, L, A_IX1_INIT, Form::kPlain),
    VEK_TEXT(Rec::kLayer, L, A_IX1_NEXT, Form::kPlain),
    VEK_FAMILY(Rec::kLayer, L, S_), VEK_TEXT(Rec::kLayer, L, S_MAXX, Form::kExtent),
    VEK_TEXT(Rec::kLayer, L, S_IX1_INIT, Form::kPlain),
    VEK_TEXT(Rec::kLayer, L, S_IX1_NEXT, Form::kPlain),
    VEK_TEXT(Rec::kLayer, L, S_IX2_INIT, Form::kPlain),
    VEK_TEXT(Rec::kLayer, L, S_IX2_NEXT, Form::kPlain),
    VEK_FAMILY(Rec::kLayer, L, N_), VEK_INT(Rec::kLayer, L, N_MAXX, 1, INT32_MAX),
    VEK_TEXT(Rec::kLayer, L, N_IX1_INIT, Form::kPlain),
    VEK_TEXT(Rec::kLayer, L, N_IX1_NEXT, Form::kPlain),
    VEK_FAMILY(Rec::kLogfile, G, LF_), VEK_TEXT(Rec::kLogfile, G, LF_MAXX, Form::kExtent),
    VEK_FAMILY(Rec::kLogfile, G, LD_), VEK_TEXT(Rec::kLogfile, G, LD_MAXX, Form::kExtent),
    VEK_TEXT(Rec::kLogfile, G, LD_IX1_INIT, Form::kPlain),
    VEK_TEXT(Rec::kLogfile, G, LD_IX1_NEXT, Form::kPlain),
    VEK_TEXT(Rec::kLogfile, G, LD_IX2_INIT, Form::kPlain),
    VEK_TEXT(Rec::kLogfile, G, LD_IX2_NEXT, Form::kPlain),
    VEK_TEXT(Rec::kLayer, L, DSET_TABLESPACE, Form::kPlain),
    VEK_TEXT(Rec::kLayer, L, TEMP_TABLESPACE, Form::kPlain),
    VEK_TEXT(Rec::kIndexTablespace, L, INDEX_TABLESPACE, Form::kPlain),
    // Storage kinds and Oracle Spatial names.
    VEK_TEXT(Rec::kLayer, L, GEOMETRY_STORAGE, Form::kQuoted),
    VEK_TEXT(Rec::kLayer, L, ATTRIBUTE_BINARY, Form::kQuoted),
    VEK_TEXT(Rec::kLayer, L, SDO_DIMNAME_1, Form::kQuoted),
    VEK_TEXT(Rec::kLayer, L, SDO_DIMNAME_2, Form::kQuoted),
    VEK_TEXT(Rec::kLayer, L, SDO_DIMNAME_3, Form::kQuoted),
    VEK_TEXT(Rec::kLayer, L, SDO_DIMNAME_4, Form::kQuoted),
    VEK_REAL(SDO_LB_1, offsetof(L, DIM_X_LOWER), 0), VEK_REAL(SDO_UB_1, offsetof(L, DIM_X_UPPER), 1),
    VEK_REAL(SDO_TOLERANCE_1, offsetof(L, DIM_TOLERANCE), 4),
    VEK_REAL(SDO_LB_2, offsetof(L, DIM_Y_LOWER), 2), VEK_REAL(SDO_UB_2, offsetof(L, DIM_Y_UPPER), 3),
    VEK_REAL(SDO_TOLERANCE_2, offsetof(L, DIM_TOLERANCE), 4),
    VEK_REAL(SDO_LB_3, kNoField, -1), VEK_REAL(SDO_UB_3, kNoField, -1),
    VEK_REAL(SDO_TOLERANCE_3, kNoField, -1), VEK_REAL(SDO_LB_4, kNoField, -1),
    VEK_REAL(SDO_UB_4, kNoField, -1), VEK_REAL(SDO_TOLERANCE_4, kNoField, -1),
    {"SDO_ORDCNT", Form::kInteger, Rec::kLayer, offsetof(L, SDO_ORDCNT), sizeof(int32_t), 1,
     INT32_MAX, offsetof(L, ORDCNT), -1, false},
    VEK_SDOINT(SDO_SRID, 1, INT32_MAX),
    {"SDO_VERIFY", Form::kFlag, Rec::kLayer, offsetof(L, SDO_VERIFY), sizeof(int32_t), 0, 0,
     offsetof(L, VERIFY_GEOMETRY), -1, false},
    VEK_TEXT(Rec::kLayer, L, SDO_INDEX, Form::kQuoted),
    VEK_SDOINT(SDO_LEVEL, 0, INT32_MAX), VEK_SDOINT(SDO_VEKGRID_LEVEL1, 0, INT32_MAX),
    VEK_SDOINT(SDO_VEKGRID_LEVEL2, 0, INT32_MAX), VEK_SDOINT(SDO_VEKGRID_LEVEL3, 0, INT32_MAX),
    VEK_SDOINT(SDO_MAXLEVEL, 0, INT32_MAX), VEK_SDOINT(SDO_COMMIT_INTERVAL, 0, INT32_MAX),
    VEK_SDOINT(SDO_INITIAL, 0, INT32_MAX), VEK_SDOINT(SDO_NEXT, 0, INT32_MAX),
    VEK_SDOINT(SDO_MINEXTENTS, 0, INT32_MAX), VEK_SDOINT(SDO_MAXEXTENTS, 0, INT32_MAX),
    VEK_SDOINT(SDO_BTREE_INITIAL, 0, INT32_MAX), VEK_SDOINT(SDO_BTREE_NEXT, 0, INT32_MAX),
    {"SDO_NUMTILES", Form::kInteger, Rec::kLayer, offsetof(L, SDO_NUMTILES), sizeof(int32_t), 0,
     INT32_MAX, offsetof(L, TESSELLATION), -1, false},
    VEK_SDOINT(SDO_PCTINCREASE, 0, 99), VEK_SDOINT(SDO_BTREE_PCTINCREASE, 0, 99),
    VEK_TEXT(Rec::kLayer, L, SDO_LAYER_GTYPE, Form::kQuoted),
    VEK_TEXT(Rec::kLayer, L, SDO_TABLESPACE, Form::kQuoted),
    VEK_SDOINT(ORDCNT, 1, INT32_MAX), VEK_SDOINT(TESSELLATION, 1, INT32_MAX),
    {"VERIFY_GEOMETRY", Form::kFlag, Rec::kLayer, offsetof(L, VERIFY_GEOMETRY), sizeof(int32_t),
     0, 0, kNoField, -1, false},
    VEK_REAL(DIM_X_LOWER, kNoField, 0), VEK_REAL(DIM_X_UPPER, kNoField, 1),
    VEK_REAL(DIM_Y_LOWER, kNoField, 2), VEK_REAL(DIM_Y_UPPER, kNoField, 3),
    {"DIM_TOLERANCE", Form::kRealUnsigned, Rec::kLayer, offsetof(L, DIM_TOLERANCE),
     sizeof(double), 0, 0, kNoField, 4, false},
};
// Catches an entry dropped or added by accident; the number has to be changed with the table.
static_assert(std::size(kParams) == 187, "the vocabulary holds 187 names");

#undef VEK_TEXT
#undef VEK_INT
#undef VEK_PCTFRE
#undef VEK_LCLAUSE
#undef VEK_GCLAUSE
#undef VEK_RCLAUSE
#undef VEK_SCLAUSE
#undef VEK_NOFIELD
#undef VEK_FAMILY
#undef VEK_REAL
#undef VEK_SDOINT

// The whole name has to match, ignoring case, except for prefix entries, where only the entry's
// own length is compared. Null means the word is not in the vocabulary.
const Param* S_find_param(const std::string& name) {
  for (const Param& p : kParams) {
    if (p.prefix ? strncasecmp(name.c_str(), p.name, std::strlen(p.name)) == 0
                 : strcasecmp(name.c_str(), p.name) == 0)
      return &p;
  }
  return nullptr;
}

// The cast is needed because iscntrl is undefined for negative values, which plain char can give
// for bytes above 127.
bool S_is_control(char c) { return std::iscntrl(static_cast<unsigned char>(c)) != 0; }
bool S_is_line_end(char c) { return c == '\0' || c == '\n'; }

// The first '#' ends the text even inside quotes, and the line feed goes with it. That is why
// S_is_line_end accepts a terminator as well as a line feed.
void S_cut_comment(char* line) {
  if (char* hash = std::strchr(line, '#'); hash != nullptr) *hash = '\0';
}

// Moves the text after the leading characters of set to the start of the line.
void S_trim_leading(char* line, const char* set) {
  const std::size_t skip = std::strspn(line, set);
  // Source and target overlap, hence memmove; the extra byte carries the terminator along.
  if (skip > 0) std::memmove(line, line + skip, std::strlen(line + skip) + 1);
}

// Empty when the line is empty or starts with a separator, so callers trim the line first and take
// an empty word as a line without content.
std::string S_first_word(const char* line) {
  return std::string(line, std::strcspn(line, " \t\r\n"));
}

// The start of a value: past the blanks and control characters after the name, but never
// past the line end. Null when the line holds no value.
const char* S_value_start(const char* p) {
  while (!S_is_line_end(*p) && (*p == ' ' || S_is_control(*p))) ++p;
  // A name followed only by blanks ends here as null, which callers treat as no value.
  return S_is_line_end(*p) ? nullptr : p;
}

// The session decides which upper-casing applies. The parser can run without one and then falls
// back to the plain conversion.
void S_upper(DB_SESSION* session, char* text, std::size_t capacity) {
  if (session != nullptr)
    db_upper_identifier(session, text, static_cast<int32_t>(capacity));
  else
    TQS_UpperCase(text);
}

// Takes characters up to the line end, a control character or one of stops. With stops of blank
// and quote, HYBRID" gives HYBRID. The line end is tested first because strchr would also find the
// terminator of stops.
std::string S_run(const char* p, const char* stops) {
  std::string word;
  while (!S_is_line_end(*p) && !S_is_control(*p) && std::strchr(stops, *p) == nullptr)
    word.push_back(*p++);
  return word;
}

// A word of the old vocabulary's extent form: kept when its leading number is above 0 or it
// is UNLIMITED.
bool S_extent_ok(const std::string& word) {
  if (strcasecmp(word.c_str(), "UNLIMITED") == 0) return true;
  const char* p = word.c_str();
  const char* end = p;
  // The number is measured by hand so that a unit letter doesn't get in the way: 40K is read as 40
  // and accepted, while 0K and -5M are rejected.
  if (*end == '-' || *end == '+') ++end;
  while (std::isdigit(static_cast<unsigned char>(*end)) != 0 || *end == '.') ++end;
  double v = 0.0;
  // from_chars takes a leading minus but no plus, so the plus is stepped over.
  const char* start = *p == '+' ? p + 1 : p;
  return std::from_chars(start, end, v).ec == std::errc() && v > 0.0;
}

// The targets of one block, handed to the readers together. The keyword is part of it because two
// kinds of Rec depend on the block's name.
struct Records {
  DB_SESSION* session;
  DBTUNE_LAYER_CONFIG* layer;
  DBTUNE_LOGFILE_CONFIG* logfile;
  DBTUNE_RASTER_CONFIG* raster;
  const char* keyword;
};

// Gives the address of a parameter's field, or null when the value has no place in this block. The
// record pointers themselves are not checked, so each record that a name can lead to has to exist.
char* S_field(const Records& r, const Param& p) {
  switch (p.rec) {
    case Rec::kLayer: return reinterpret_cast<char*>(r.layer) + p.offset;
    case Rec::kLogfile: return reinterpret_cast<char*>(r.logfile) + p.offset;
    case Rec::kRaster: return reinterpret_cast<char*>(r.raster) + p.offset;
    case Rec::kSystem:
      // Compares the 15 characters of DATA_DICTIONARY only, so a keyword that goes on after them
      // counts as well. In other blocks these parameters have no field.
      return strncasecmp(r.keyword, "DATA_DICTIONARY", 15) == 0
                 ? reinterpret_cast<char*>(r.layer) + p.offset
                 : nullptr;
    case Rec::kIndexTablespace:
      // Looks for the word anywhere in the keyword, in all upper or all lower case but not mixed.
      // LOGFILE_DEFAULTS goes to the log-file record. The entry's size comes from the layer
      // record's field, so both INDEX_TABLESPACE arrays have to keep the same size.
      return std::strstr(r.keyword, "LOGFILE_") != nullptr ||
                     std::strstr(r.keyword, "logfile_") != nullptr
                 ? r.logfile->INDEX_TABLESPACE
                 : r.layer->INDEX_TABLESPACE;
    case Rec::kNone: return nullptr;
  }
  return nullptr;
}

// Reads a value of every form but the clause from text (after the name), writes its fields
// and gives its value text (empty when the line holds no acceptable value).
std::string S_read_value(const Records& r, const Param& p, const char* after_name) {
  const char* v = S_value_start(after_name);
  if (v == nullptr) return {};
  // Not tested for null below: only kSystem and kNone can give null, and in kParams those occur
  // with clauses alone.
  char* field = S_field(r, p);
  switch (p.form) {
    case Form::kPlain:
    case Form::kExtent: {
      std::string word = S_run(v, " ");
      if (word.empty() || (p.form == Form::kExtent && !S_extent_ok(word))) return {};
      // Shortened before storing, so the text returned for the parameter list is no longer than
      // what the field can hold.
      word.resize(std::min(word.size(), p.size - 1));
      vek::db::store(field, p.size, word.c_str());
      return word;
    }
    case Form::kQuoted: {
      // The opening quote is optional. The value is a single word either way, as a blank ends it
      // even between quotes.
      if (*v == '"') ++v;
      std::string word = S_run(v, " \"");
      if (word.empty()) return {};
      word.resize(std::min(word.size(), p.size - 1));
      char buffer[DBTUNE_DIMNAME_SIZE];
      vek::db::store(buffer, sizeof buffer, word.c_str());
      const bool upper_word = std::strcmp(p.name, "GEOMETRY_STORAGE") == 0 ||
                              std::strcmp(p.name, "ATTRIBUTE_BINARY") == 0;
      // For these two names the upper-cased text goes both to the field and back to the caller, so
      // the list shows the stored form.
      if (upper_word) {
        S_upper(r.session, buffer, sizeof buffer);
        word = buffer;
      }
      // Only the listed kinds are accepted. The field gets the spelling of the table while the
      // returned word keeps that of the file: rtree is stored as RTREE but listed as rtree. Any
      // other word leaves the field unchanged.
      if (std::strcmp(p.name, "SDO_INDEX") == 0) {
        const char* kinds[] = {"FIXED", "HYBRID", "RTREE", "VEKGRID"};
        const auto kind = std::find_if(std::begin(kinds), std::end(kinds), [&](const char* k) {
          return strcasecmp(k, buffer) == 0;
        });
        if (kind == std::end(kinds)) return {};
        vek::db::store(buffer, sizeof buffer, *kind);
      } else if (std::strcmp(p.name, "SDO_LAYER_GTYPE") == 0) {
        if (strcasecmp(buffer, "POINT") != 0) return {};
        vek::db::store(buffer, sizeof buffer, "POINT");
      }
      vek::db::store(field, p.size, buffer);
      return word;
    }
    // Only the start of the word is compared, so a longer word beginning with TRUE or FALSE counts
    // too. The returned text is the normalised word, not the one in the file.
    case Form::kFlag: {
      if (*v == '"') ++v;
      const std::string word = S_run(v, " \"");
      int32_t flag = -1;
      if (strncasecmp(word.c_str(), "TRUE", 4) == 0)
        flag = 1;
      else if (strncasecmp(word.c_str(), "FALSE", 5) == 0)
        flag = 0;
      if (flag < 0) return {};
      std::memcpy(field, &flag, sizeof flag);
      // The second field is located in the layer record; this holds because every entry with a
      // second field is a layer entry. SDO_VERIFY sets VERIFY_GEOMETRY this way.
      if (p.also != kNoField)
        std::memcpy(reinterpret_cast<char*>(r.layer) + p.also, &flag, sizeof flag);
      return flag == 1 ? "TRUE" : "FALSE";
    }
    case Form::kInteger: {
      int32_t n = 0;
      // A number outside the range counts as no value: the field keeps what it held, and the empty
      // result keeps the parameter out of the list. A PCTUSD of 100 is dropped like this, as its
      // maximum is 99.
      if (!db_dbtune_scan_integer(v, &n) || n < p.min || n > p.max) return {};
      std::memcpy(field, &n, sizeof n);
      if (p.also != kNoField)
        std::memcpy(reinterpret_cast<char*>(r.layer) + p.also, &n, sizeof n);
      // The list gets the number printed afresh, not the text of the line.
      return std::to_string(n);
    }
    case Form::kReal:
    case Form::kRealUnsigned: {
      double d = 0.0;
      // The second argument separates the two forms: false for kRealUnsigned, which only
      // DIM_TOLERANCE uses.
      if (!db_dbtune_scan_real(v, p.form == Form::kReal, &d)) return {};
      std::memcpy(field, &d, sizeof d);
      if (p.also != kNoField)
        std::memcpy(reinterpret_cast<char*>(r.layer) + p.also, &d, sizeof d);
      // Zero means given. S_init_layer_config sets the slots to -1, so the test for a missing
      // dimension is against -1 and not against 0.
      if (p.dim >= 0) r.layer->dim_given[p.dim] = 0;
      char printed[64];
      // Six decimals, so 0.5 is listed as 0.500000. The record keeps the full double, and only the
      // list text is rounded.
      std::snprintf(printed, sizeof printed, "%lf", d);
      return printed;
    }
    // Not read here; the block parser handles clauses before it would come to this function.
    case Form::kClause: break;
  }
  return {};
}

// Appends to a clause without passing its field.
void S_append(std::string& clause, std::string_view text) {
  // The size is capped before the subtraction because the operands are unsigned: a clause already
  // at the limit gives a room of 0 instead of wrapping round to a huge number. One byte is kept
  // for the terminator.
  const std::size_t room = DBTUNE_CLAUSE_SIZE - 1 - std::min<std::size_t>(clause.size(), DBTUNE_CLAUSE_SIZE - 1);
  clause.append(text.substr(0, room));
}

// Reads lines up to the next one with a non-empty first word, cut at its comment and moved to
// the start of the buffer. 0, or -4 at end of file.
int S_read_next_param_line(char* line, std::string& name, FILE* file) {
  while (db_dbtune_read_line(file, line)) {
    if (std::strcmp(line, "\n") == 0) continue;
    S_cut_comment(line);
    // Moves the word to the start of the buffer; the block parser relies on this when it finds the
    // value at line + name.size().
    S_trim_leading(line, "\r\n\t ");
    name = S_first_word(line);
    if (!name.empty()) return 0;
  }
  // The buffer is empty by now, as db_dbtune_read_line clears it at the end of the file.
  return TQ_FINISHED;
}

// Appends the continuation lines of a quoted clause: each line's text between one blank
// before and one after. Stops at a line that starts with a parameter name or END, or at the
// line after the closing quote; that line stays in the buffer. 0, or -4 at end of file.
int S_read_continued_value(std::string& clause, char* line, std::string& name, FILE* file) {
  // Remembers that the last line brought the closing quote. One more line with content is still
  // read, so that the buffer holds the next line to parse, as after S_read_next_param_line.
  bool closed = false;
  while (db_dbtune_read_line(file, line)) {
    S_cut_comment(line);
    S_trim_leading(line, "\r\n\t ");
    // Blank lines and lines holding only a comment add nothing and don't end the clause.
    if (line[0] == '\0') continue;
    name = S_first_word(line);
    // A known name ends the clause even if its quote was never closed, so a forgotten quote
    // doesn't swallow the parameters that follow. It also means that a continuation line can't
    // begin with a parameter name.
    if (closed || S_is_dbtune_param_name(name.c_str()) != 0) return 0;
    const char* p = line;
    while (*p == ' ' || (S_is_control(*p) && *p != '\0')) ++p;
    // The text runs to a quote, a backslash, a control character or the end of the line. Only the
    // quote closes the clause; a backslash just ends this line's part.
    const char* end = p;
    while (*end != '\0' && !S_is_control(*end) && *end != '"' && *end != '\\') ++end;
    closed = *end == '"';
    // Keeps words of neighbouring lines apart. The text PCTFREE 10 followed by a line INITRANS 4"
    // becomes PCTFREE 10 INITRANS 4 with one blank left at the end; between two continuation lines
    // there are two blanks.
    S_append(clause, " ");
    S_append(clause, std::string_view(p, static_cast<std::size_t>(end - p)));
    S_append(clause, " ");
  }
  return TQ_FINISHED;
}

}  // namespace

// END counts as a name here because, like a parameter, it ends a clause that is still open. Null
// gives 0.
int S_is_dbtune_param_name(const char* word) {
  if (word == nullptr) return 0;
  if (strcasecmp(word, "END") == 0) return 1;
  return S_find_param(word) != nullptr ? 1 : 0;
}

// The buffer has to hold DBTUNE_LINE_SIZE bytes. A longer line comes back in pieces over several
// calls, each treated as a line of its own.
bool db_dbtune_read_line(FILE* file, char* line) {
  if (std::fgets(line, DBTUNE_LINE_SIZE, file) == nullptr) {
    // Leaves no text of the previous line behind for a caller that looks at the buffer after the
    // end.
    line[0] = '\0';
    return false;
  }
  // Text mode: a carriage return before the line feed is part of the line end.
  const std::size_t n = std::strlen(line);
  // "END\r\n" becomes "END\n", so files with either kind of line end parse alike.
  if (n >= 2 && line[n - 2] == '\r' && line[n - 1] == '\n') {
    line[n - 2] = '\n';
    line[n - 1] = '\0';
  }
  return true;
}

// Copies the keyword of a "##" header without its terminator counted in max_length, so the target
// needs max_length + 1 bytes. "##DEFAULTS" gives DEFAULTS; a longer keyword is cut.
bool db_dbtune_header_keyword(const char* line, char* keyword, std::size_t max_length) {
  const char* p = line + std::strspn(line, " \t");
  // Exactly two hash signs make a header; with three or more the line is an ordinary comment.
  if (std::strncmp(p, "##", 2) != 0 || p[2] == '#') return false;
  p += 2;
  // A bare "##" names no keyword and is not a header.
  if (S_is_line_end(*p) || *p == '\r') return false;
  // The first character belongs to the keyword whatever it is; a blank after "##" is kept.
  std::size_t n = 1 + std::strcspn(p + 1, " \t\r\n");
  n = std::min(n, max_length);
  std::memcpy(keyword, p, n);
  keyword[n] = '\0';
  return true;
}

// Builds VEKHOME/etc/name. On false, refused tells the two causes apart: 0 when VEKHOME is not
// set, an error code when the name or the length was not accepted. Callers test it to choose their
// message.
bool db_dbtune_file_path(const char* file_name, char* path, std::size_t size, int* refused) {
  *refused = 0;
  const char* home = std::getenv("VEKHOME");
  if (home == nullptr) return false;
  // Only a plain file name is taken, so the result stays directly under the etc directory.
  if (file_name == nullptr || file_name[0] == '\0' || std::strchr(file_name, '/') != nullptr ||
      std::strcmp(file_name, ".") == 0 || std::strcmp(file_name, "..") == 0) {
    *refused = TQ_INVALID_ARGUMENT;
    return false;
  }
  const int n = std::snprintf(path, size, "%s/etc/%s", home, file_name);
  // snprintf returns the length it needed, so a value of size or more means that the path was cut.
  // It is refused rather than used, since a cut path could name another file.
  if (n < 0 || static_cast<std::size_t>(n) >= size) {
    *refused = TQ_INVALID_ARGUMENT;
    return false;
  }
  return true;
}

// Puts the record into the state that stands for nothing given. The block parser doesn't do this
// itself: names missing from a block keep whatever the record held.
DBTUNE_LAYER_CONFIG* S_init_layer_config(DBTUNE_LAYER_CONFIG* c) {
  // Empties the text fields and sets hit_count to 0; the numbers get their own markers below.
  std::memset(c, 0, sizeof *c);
  // Integers use -1 because 0 is an accepted value for many of them, such as F_PCTI or SDO_LEVEL.
  // An integer field added to the record has to be added here too, or it would start as a given 0.
  for (int32_t* f :
       {&c->F_MINX, &c->F_PCTI, &c->F_ITRANS, &c->F_MAXTRS, &c->F_PCTFRE, &c->F_PCTUSD,
        &c->F_IX1_PCTFRE, &c->A_MINX, &c->A_PCTI, &c->A_ITRANS, &c->A_MAXTRS, &c->A_PCTFRE,
        &c->A_PCTUSD, &c->S_MINX, &c->S_PCTI, &c->S_ITRANS, &c->S_MAXTRS, &c->S_PCTFRE,
        &c->S_PCTUSD, &c->N_MINX, &c->N_MAXX, &c->N_PCTI, &c->N_ITRANS, &c->N_MAXTRS,
        &c->N_PCTFRE, &c->N_PCTUSD, &c->ORDCNT, &c->TESSELLATION, &c->VERIFY_GEOMETRY,
        &c->SDO_ORDCNT, &c->SDO_VERIFY, &c->SDO_LEVEL, &c->SDO_VEKGRID_LEVEL1,
        &c->SDO_VEKGRID_LEVEL2, &c->SDO_VEKGRID_LEVEL3, &c->SDO_NUMTILES, &c->SDO_MAXLEVEL,
        &c->SDO_COMMIT_INTERVAL, &c->SDO_INITIAL, &c->SDO_NEXT, &c->SDO_MINEXTENTS,
        &c->SDO_MAXEXTENTS, &c->SDO_PCTINCREASE, &c->SDO_BTREE_INITIAL, &c->SDO_BTREE_NEXT,
        &c->SDO_BTREE_PCTINCREASE, &c->dim_given[0], &c->dim_given[1], &c->dim_given[2],
        &c->dim_given[3], &c->dim_given[4]})
    *f = -1;
  for (double* f : {&c->DIM_X_LOWER, &c->DIM_X_UPPER, &c->DIM_Y_LOWER, &c->DIM_Y_UPPER,
                    &c->DIM_TOLERANCE, &c->SDO_LB_1, &c->SDO_UB_1, &c->SDO_TOLERANCE_1,
                    &c->SDO_LB_2, &c->SDO_UB_2, &c->SDO_TOLERANCE_2, &c->SDO_LB_3,
                    &c->SDO_UB_3, &c->SDO_TOLERANCE_3, &c->SDO_LB_4, &c->SDO_UB_4,
                    &c->SDO_TOLERANCE_4})
    *f = -1.0;
  // Here 0 can stand for not given, as the table accepts SDO_SRID only from 1.
  c->SDO_SRID = 0;
  // Starts as missing; the parser in this file fills dim_given but leaves this status alone.
  c->dim_status = TQ_SDO_DIMENSIONS_MISSING;
  return c;
}

// The same convention as the layer record: empty texts, and -1 for an integer that was not given.
DBTUNE_LOGFILE_CONFIG* S_init_logfile_config(DBTUNE_LOGFILE_CONFIG* c) {
  std::memset(c, 0, sizeof *c);
  for (int32_t* f : {&c->LF_MINX, &c->LF_PCTI, &c->LF_ITRANS, &c->LF_MAXTRS, &c->LF_PCTFRE,
                     &c->LF_PCTUSD, &c->LD_MINX, &c->LD_PCTI, &c->LD_ITRANS, &c->LD_MAXTRS,
                     &c->LD_PCTFRE, &c->LD_PCTUSD})
    *f = -1;
  return c;
}

// Zeroes are enough, since the vocabulary stores only clause text in this record.
DBTUNE_RASTER_CONFIG* S_init_raster_config(DBTUNE_RASTER_CONFIG* c) {
  std::memset(c, 0, sizeof *c);
  return c;
}

// Parses one block line by line, starting with the text already in line. The value of a parameter
// is read first and the next line with content is fetched in the same pass, so the loop begins
// with a line in the buffer. A repeated name overwrites its field. On return the buffer holds the
// END line, or is empty at the end of the file. The result is 0, or an out-of-memory code when the
// list can't grow.
int db_read_dbtuneFile_paramsForAKeyword(DB_SESSION* session, FILE* file,
                                         DBTUNE_LAYER_CONFIG* layer,
                                         DBTUNE_LOGFILE_CONFIG* logfile,
                                         DBTUNE_RASTER_CONFIG* raster, int list_switch,
                                         const char* keyword, DBTUNE_PARAM_LIST* list,
                                         char* line) {
  const Records records{session, layer, logfile, raster, keyword};
  std::string name;
  while (true) {
    // The cut also empties a "##" header, so a header is skipped like a blank line and only END or
    // the end of the file closes the block.
    S_cut_comment(line);
    S_trim_leading(line, " \t");
    name = S_first_word(line);
    if (name.empty()) {
      if (!db_dbtune_read_line(file, line)) return 0;
      continue;
    }
    // Three letters are compared, so any word beginning with END closes the block. A parameter
    // whose name began that way could not be read.
    if (strncasecmp(name.c_str(), "END", 3) == 0) return 0;
    // The reads below overwrite name with the next line's first word, while the list wants this
    // one as the file spells it.
    const std::string written = name;
    // Points into the buffer, so the value has to be taken out before the next line is read over
    // it.
    const char* after_name = line + name.size();
    const Param* param = S_find_param(name);
    std::string value;
    int read = 0;
    if (param != nullptr && param->form != Form::kClause) {
      value = S_read_value(records, *param, after_name);
      // Comes after S_read_value on purpose; the other order would read the value from the wrong
      // line.
      read = S_read_next_param_line(line, name, file);
    } else if (param != nullptr) {
      bool open = false;
      if (const char* v = S_value_start(after_name); v != nullptr) {
        if (*v != '"') {
          // A clause without quotes stays on its line. Blanks belong to it, and a quote, a
          // backslash or a control character ends it.
          S_append(value, S_run(v, "\"\\"));
        } else if (v[1] == '"') {
          // An empty pair of quotes is no value.
        } else {
          // From here on the clause counts as unfinished until its closing quote is found.
          open = true;
          const char* p = v + 1;
          // An opening quote at the end of the line: the value begins with the line end.
          if (*p == '\n') value.push_back(*p++);
          while (*p != '\0' && !S_is_control(*p) && *p != '"' && *p != '\\')
            value.push_back(*p++);
          // With "PCTFREE 10" the scan stops at the second quote and the clause is complete. If it
          // stops at anything else, the following lines continue it.
          open = *p != '"';
          value.resize(std::min<std::size_t>(value.size(), DBTUNE_CLAUSE_SIZE - 1));
        }
      }
      // Both calls leave the next line to parse in the buffer, so the loop goes on the same way
      // after either.
      read = open ? S_read_continued_value(value, line, name, file)
                  : S_read_next_param_line(line, name, file);
      // An empty value leaves the field untouched. A null field means there is no place for the
      // value here, as for COMMENT, or STATES_TABLE outside DATA_DICTIONARY; the value still goes
      // to the list below.
      if (!value.empty()) {
        if (char* field = S_field(records, *param); field != nullptr)
          vek::db::store(field, param->size, value.c_str());
      }
    } else {
      // An unknown name is passed over without an error, and its value with it.
      read = S_read_next_param_line(line, name, file);
    }
    if (param != nullptr && !value.empty()) {
      // Zero switches the list on; with any other number list is not touched.
      if (list_switch == 0 &&
          db_dbtune_param_list_add(list, keyword, written.c_str(), value.c_str()) != 0)
        return TQ_SERVER_OUT_OF_MEMORY;
      // Hits are counted on the layer record even for values of the log-file or raster record, and
      // also when no list is kept. The layer record is therefore needed for every kind of block.
      layer->hit_count = db_dbtune_add_hits(layer->hit_count, DBTUNE_OWN_HITS);
    }
    // Tested last, so that a parameter on the file's final line is stored before the block ends.
    // Running out of lines without END is not an error.
    if (read != 0) return 0;
  }
}
