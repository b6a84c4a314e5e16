// The multiversion texts as golden rows: each case lists the lines of the pretty text, whose
// concatenation is the plain text; the select list, the where-text helpers, the length and
// union tests, and the refusals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dblayer/oci8/version/version_query.h"
#include "vek/vek_codes.h"

namespace {

using Lines = std::vector<std::string>;

// Pins the SQL text of the multiversion query routines character for character, blanks and line
// breaks included. Generator turns a query kind and a set of condition bits into the spec, log and
// spatial filter the routines take, and hands back text and status; goldens() holds the expected
// lines, which joined() turns into the pretty or the plain text. Further tests use the same
// fixture for refusals, caller-supplied buffers, lengths and the union test, while the select-list
// and where-text tests bring their own data. The piece lists here are spliced into several rows,
// so changing one changes them all.
const Lines kSjFrom = {
    "(SELECT DISTINCT sp_fid,eminx,eminy,emaxx,emaxy ",
    "FROM  SP_ ",
    "WHERE SP_.gx >= 1 AND SP_.gx <= 2 AND ",
    "SP_.gy >= 3 AND SP_.gy <= 4 AND ",
    "SP_.eminx <= 30 AND SP_.eminy <= 40 AND ",
    "SP_.emaxx >= 10 AND SP_.emaxy >= 20) S_, ",
};
// The owner U and the 42 come from the fixture's log, named u.LOG1 with data id 42, so the owner
// is expected in upper case. The leading blank belongs to the text: after "FROM " it gives two
// blanks in a row.
const Lines kLogFrom = {
    " (SELECT /*+ USE_HASH (VEK_LOGFILE_DATA) */ DISTINCT vek_row_id ",
    "FROM U.VEK_LOGFILE_DATA ",
    "WHERE U.VEK_LOGFILE_DATA.logfile_data_id = 42) LF,",
};
// Begins with a comma because it continues a select list that has already been written, "b.R,b.V "
// or "a.R,a.V ".
const char* kSjColumns = ",S_.sp_fid,S_.eminx,S_.eminy,S_.emaxx,S_.emaxy ";

// Lines joined: a piece list spliced in, a first line prefixed to the next.
Lines L(std::initializer_list<Lines> parts) {
  Lines out;
  // Parts are joined in the order given, and each element stays a line of its own.
  for (const Lines& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Needed where the generator puts "FROM " on the same line as the first line of a subquery; as a
// separate element it would add a line break to the pretty text. The rows must not be empty, since
// the first one is changed in place.
Lines prefix(const std::string& head, const Lines& rows) {
  Lines out = rows;
  out[0] = head + out[0];
  return out;
}

// One bit for each optional input, so a case is the sum of what it supplies: kS1 | kS2 is 12 and
// gives both sub-lineages with both states at the base. kE is the odd one out, as it works through
// the environment and not through the spec.
enum : unsigned { kSrc = 1, kDif = 2, kS1 = 4, kS2 = 8, kE = 16, kLog = 32, kSj = 64 };

// One expected text. Kind and conditions go to Generator::text as they are; the lines carry their
// own blanks but no line breaks, because joined() adds those for the pretty form only.
struct Golden {
  const char* name;
  int kind;
  unsigned conditions;
  Lines lines;
};

// Owns every buffer that a spec points into, so a spec from spec() is usable only while its
// Generator lives. A copied Generator would still have entry_.columns pointing at the arrays of
// the first one.
class Generator {
 public:
  Generator() {
    std::strcpy(entry_.table_name, "O.T");
    // The 7 shows up in the names of the side tables: O.A7, O.D7 and O.E7, and R7 in an index
    // name.
    entry_.registration_id = 7;
    std::strcpy(entry_.rowid_column, "R");
    // The first of the two columns is the row id column itself, which is why the lists read
    // "b.R,b.V ".
    entry_.columns = columns_;
    entry_.column_count = 2;
    // Names the whole query: the expected texts close with ") X".
    std::strcpy(entry_.alias, "X");
    std::strcpy(log_.tag, "LoG");
    std::strcpy(log_.name, "u.LOG1");
    log_.logfile_data_id = 42;
    // Marks the log as one of row ids, and the expected join is on the row id column:
    // LF.vek_row_id = b.R.
    log_.flags = TQ_LOG_TABLE_ROWIDS;
    std::strcpy(log_.registration.rowid_column, "R");
    filter_.layer_id = 3;
    // The column joined to the spatial subquery, as in S_.sp_fid = b.SHAPE.
    std::strcpy(filter_.spatial_column, "SHAPE");
    // Eight different numbers, so a swapped bound shows in the text. The grid cells become gx from
    // 1 to 2 and gy from 3 to 4.
    filter_.gx_min = 1, filter_.gx_max = 2, filter_.gy_min = 3, filter_.gy_max = 4;
    // The envelope becomes an overlap test, so each bound meets the opposite edge: eminx <= 30
    // with emaxx >= 10, and eminy <= 40 with emaxy >= 20.
    filter_.min_x = 10, filter_.min_y = 20, filter_.max_x = 30, filter_.max_y = 40;
  }

  DB_MV_QUERY_SPEC spec(int kind, unsigned c) {
    DB_MV_QUERY_SPEC s{};
    s.kind = kind;
    // Zero stands for the base state. Only zero or not zero matters to the expected texts: the 5
    // and the 6 appear in none of them.
    s.source_state_id = (c & kSrc) != 0 ? 5 : 0;
    s.difference_state_id = (c & kDif) != 0 ? 6 : 0;
    // Both lineages are set whatever the bits say; only the sub-lineages can be missing, and a
    // null there is what the refusal cases rely on.
    s.source_lineage = l1_;
    s.difference_lineage = l2_;
    s.source_sub_lineage = (c & kS1) != 0 ? s1_ : nullptr;
    s.difference_sub_lineage = (c & kS2) != 0 ? s2_ : nullptr;
    s.entries = &entry_;
    s.entry_count = 1;
    s.logfile = (c & kLog) != 0 ? &log_ : nullptr;
    return s;
  }

  // The text of the case with the pretty flag as given; the status in *rc.
  std::string text(int kind, unsigned c, bool pretty, int* rc) {
    // Set or cleared before each text, so a value from the surrounding environment cannot change a
    // golden row. It is cleared again below, which means an earlier value is not restored.
    if ((c & kE) != 0) setenv("VEKEQUIVS", "1", 1);
    else unsetenv("VEKEQUIVS");
    const DB_MV_QUERY_SPEC s = spec(kind, c);
    SQL_STRING out;
    sql_string_init(&out);
    // Must follow sql_string_init, which sets the flag from VEKPRETTYSQL.
    out.pretty = pretty ? 1 : 0;
    *rc = db_sql_gen_mv_query(nullptr, &s, (c & kSj) != 0 ? &filter_ : nullptr, "O.T", "O", 0,
                              &out);
    // The text is still null when nothing was appended, and std::string cannot be built from null.
    // The copy has to be made before the buffer is freed.
    std::string result = out.text != nullptr ? out.text : "";
    sql_string_free(&out);
    unsetenv("VEKEQUIVS");
    return result;
  }

  DB_MV_TABLE_ENTRY entry_{};
  DB_MV_SPATIAL_FILTER filter_{};

 private:
  // Writable arrays and not literals, because the entry takes its columns as char**.
  char c_r_[2] = "R";
  char c_v_[2] = "V";
  char* columns_[2] = {c_r_, c_v_};
  // The lineages are short marks and not real id lists, so the expected text shows at once which
  // of the four sets went into which IN list.
  char l1_[3] = "l1";
  char l2_[3] = "l2";
  char s1_[3] = "s1";
  char s2_[3] = "s2";
  TQ_LOGINFO log_{};
};

// Two halves. Base rows count unless a delete record for state 0 was made within l1. Added rows
// are matched on row id and state together: if row 12 was added in state 3 and replaced in state
// 4, the delete record names (12, 3), so that version drops out while (12, 4) stays.
const Lines kKind2Base = {
    "(SELECT b.R,b.V ",
    "FROM O.T b ",
    "WHERE (b.R,b.R /* Oracle 815 bug work around.*/) NOT IN ",
    "(SELECT /*+ HASH_AJ */ VEK_DELETES_ROW_ID,VEK_DELETES_ROW_ID ",
    "FROM O.D7",
    " WHERE VEK_STATE_ID = 0 AND ",
    "DELETED_AT IN (l1)) ",
    "UNION ALL ",
    "SELECT a.R,a.V ",
    " FROM ",
    " O.A7 a ",
    " WHERE (a.R,a.VEK_STATE_ID) NOT IN ",
    "(SELECT /*+ HASH_AJ */ VEK_DELETES_ROW_ID,VEK_STATE_ID",
    " FROM O.D7",
    " WHERE DELETED_AT IN (l1)) AND ",
    "a.VEK_STATE_ID IN (l1) ",
    ") X",
};

// In the rows for kinds 5 and 8 the (+) join followed by IS NULL keeps deletes that no later add
// answers. A row deleted at 6 and added again at 6 satisfies DELETED_AT <= VEK_STATE_ID, finds a
// partner and drops out as a replacement; with no add at 6 or later it stays as a true delete.
const std::vector<Golden>& goldens() {
  // Built on the first call and shared after that. Some rows pin what is left out: kind 11 is
  // given a log and a spatial filter but its text has neither, kind 4 with the source at the base
  // has no second half, and kind 6 with the difference at the base looks for the row in O.T alone.
  // Kind 10 keeps its joins around WHERE 1 = 2, so it has the full shape and returns no rows.
  static const std::vector<Golden> g = {
      {"state view", 2, kSrc, kKind2Base},
      {"state view, log and spatial filter", 2, kSrc | kLog | kSj,
       L({{"(SELECT b.R,b.V ", kSjColumns}, prefix("FROM ", kSjFrom), kLogFrom,
          {"O.T b ",
           "WHERE (b.R,b.R /* Oracle 815 Optimizer bug work around. */) NOT IN ",
           "(SELECT /*+ HASH_AJ */ VEK_DELETES_ROW_ID,VEK_DELETES_ROW_ID ", "FROM O.D7",
           " WHERE VEK_STATE_ID = 0 AND ", "DELETED_AT IN (l1)) ", " AND S_.sp_fid = b.SHAPE ",
           " AND LF.vek_row_id = b.R ", "UNION ALL ", "SELECT a.R,a.V ", kSjColumns, " FROM "},
          kSjFrom, kLogFrom,
          {" O.A7 a ", " WHERE (a.R,a.VEK_STATE_ID) NOT IN ",
           "(SELECT /*+ HASH_AJ */ VEK_DELETES_ROW_ID,VEK_STATE_ID", " FROM O.D7",
           " WHERE DELETED_AT IN (l1)) AND ", "a.VEK_STATE_ID IN (l1) ",
           " AND S_.sp_fid = a.SHAPE ", " AND LF.vek_row_id = a.R ", ") X"}})},
      {"outer-joined state view", 3, 0,
       {"(SELECT /*+  */ b.R,b.V ", "FROM (SELECT VEK_DELETES_ROW_ID,VEK_STATE_ID", " FROM O.D7",
        " WHERE VEK_STATE_ID = 0 AND ", "DELETED_AT IN (l1)) d, ", "O.T b ",
        "WHERE b.R = d.VEK_DELETES_ROW_ID(+) AND ", "d.VEK_STATE_ID IS NULL ", "UNION ALL ",
        "SELECT a.R,a.V ", " FROM ", " O.A7 a ",
        " WHERE (a.R,a.VEK_STATE_ID /* 2nd Oracle bug work around. */) NOT IN ",
        "(SELECT /*+ HASH_AJ */ VEK_DELETES_ROW_ID,VEK_STATE_ID", " FROM O.D7",
        " WHERE DELETED_AT IN (l1)) AND ", "a.VEK_STATE_ID IN (l1) ", ") X"}},
      {"outer-joined state view with a log file", 3, kLog,
       L({{"(SELECT /*+ USE_HASH (LF) */ b.R,b.V "}, prefix("FROM ", kLogFrom),
          {"(SELECT VEK_DELETES_ROW_ID,VEK_STATE_ID", " FROM O.D7",
           " WHERE VEK_STATE_ID = 0 AND ", "DELETED_AT IN (l1)) d, ", "O.T b ",
           "WHERE b.R = d.VEK_DELETES_ROW_ID(+) AND ", "d.VEK_STATE_ID IS NULL ",
           " AND LF.vek_row_id = b.R ", "UNION ALL ", "SELECT a.R,a.V ", " FROM "},
          kLogFrom,
          {" O.A7 a ", " WHERE (a.R,a.VEK_STATE_ID /* 2nd Oracle bug work around. */) NOT IN ",
           "(SELECT /*+ HASH_AJ */ VEK_DELETES_ROW_ID,VEK_STATE_ID", " FROM O.D7",
           " WHERE DELETED_AT IN (l1)) AND ", "a.VEK_STATE_ID IN (l1) ",
           " AND LF.vek_row_id = a.R ", ") X"}})},
      {"no rows, log and spatial filter", 10, kLog | kSj,
       L({{"(SELECT a.R,a.V ", kSjColumns}, prefix("FROM ", kLogFrom), kSjFrom,
          {"O.A7 a ", "WHERE 1 = 2 ", " AND LF.vek_row_id = a.R ", " AND S_.sp_fid = a.SHAPE ",
           ") X"}})},
      {"live adds rows", 11, kSrc | kLog | kSj,
       {"(SELECT /*+  */ a.R,a.V ", " FROM ", " O.A7 a ", " WHERE (a.R,a.VEK_STATE_ID) NOT IN ",
        "(SELECT /*+ HASH_AJ */ VEK_DELETES_ROW_ID,VEK_STATE_ID", " FROM O.D7",
        " WHERE DELETED_AT IN (l1)) AND ", "a.VEK_STATE_ID IN (l1) ", ") X"}},
      {"replaced on the difference side", 4, kSrc | kS1 | kS2,
       {"(SELECT b.R,b.V ", "FROM (SELECT DISTINCT VEK_DELETES_ROW_ID", " FROM O.D7",
        " WHERE DELETED_AT IN (l2)) dsec, ", "O.A7 asec, ", "O.T b ", "WHERE b.R NOT IN ",
        "(SELECT /*+ HASH_AJ */ VEK_DELETES_ROW_ID ", "FROM O.D7 ", "WHERE VEK_STATE_ID = 0 AND ",
        "DELETED_AT IN (l1)) AND ", "b.R NOT IN ",
        "(SELECT /*+ HASH_AJ */ DISTINCT VEK_DELETES_ROW_ID ", "FROM O.D7 dd ",
        "WHERE dd.VEK_STATE_ID = 0 AND ", "dd.DELETED_AT IN (s1) ", ") AND  b.R = asec.R AND ",
        "asec.VEK_STATE_ID IN (s2) AND ", "asec.R = dsec.VEK_DELETES_ROW_ID AND ",
        "(asec.R,asec.VEK_STATE_ID) NOT IN ",
        "(SELECT /*+ HASH_AJ */ VEK_DELETES_ROW_ID,VEK_STATE_ID ", "FROM O.D7 ",
        "WHERE DELETED_AT IN (l2)) ", " UNION ALL ", "SELECT a.R,a.V ",
        "FROM (SELECT DISTINCT VEK_DELETES_ROW_ID ", "FROM O.D7",
        " WHERE DELETED_AT IN (l2)) dsec, ", "O.A7 asec, ", "O.A7 a ",
        "WHERE a.VEK_STATE_ID IN (l1) AND ", "(a.R,a.VEK_STATE_ID) NOT IN ",
        "(SELECT /*+ HASH_AJ */ VEK_DELETES_ROW_ID,VEK_STATE_ID ", "FROM O.D7 ",
        "WHERE DELETED_AT IN (l1)) AND ", "a.R NOT IN ",
        "(SELECT /*+ HASH_AJ */ DISTINCT VEK_DELETES_ROW_ID ", "FROM O.D7 dd ",
        "WHERE dd.DELETED_AT IN (s1) ", ") AND  a.R = asec.R AND ",
        "asec.VEK_STATE_ID IN (s2) AND ", "asec.R = dsec.VEK_DELETES_ROW_ID AND ",
        "(asec.R,asec.VEK_STATE_ID) NOT IN ",
        "(SELECT /*+ HASH_AJ */ VEK_DELETES_ROW_ID,VEK_STATE_ID ", "FROM O.D7 ",
        "WHERE DELETED_AT IN (l2)) ", ") X"}},
      {"replaced on the difference side, source at the base", 4, kS2,
       {"(SELECT b.R,b.V ", "FROM (SELECT DISTINCT VEK_DELETES_ROW_ID", " FROM O.D7",
        " WHERE DELETED_AT IN (l2)) dsec, ", "O.A7 asec, ", "O.T b ",
        "WHERE  b.R = asec.R AND ", "asec.VEK_STATE_ID IN (s2) AND ",
        "asec.R = dsec.VEK_DELETES_ROW_ID AND ", "(asec.R,asec.VEK_STATE_ID) NOT IN ",
        "(SELECT /*+ HASH_AJ */ VEK_DELETES_ROW_ID,VEK_STATE_ID ", "FROM O.D7 ",
        "WHERE DELETED_AT IN (l2)) ", ") X"}},
      {"deleted on the difference side, with equivalences", 5, kSrc | kS1 | kS2 | kE,
       {"(SELECT b.R,b.V ", "FROM (SELECT DISTINCT VEK_DELETES_ROW_ID,DELETED_AT ", " FROM O.D7 ",
        " WHERE DELETED_AT IN (s2)) dsec, ", "(SELECT R,VEK_STATE_ID ", " FROM O.A7 ",
        " WHERE VEK_STATE_ID IN (s2)) asec, ", "O.T b ", "WHERE b.R NOT IN ",
        "(SELECT /*+ HASH_AJ */ VEK_DELETES_ROW_ID ", "FROM O.D7 ", "WHERE VEK_STATE_ID = 0 AND ",
        "DELETED_AT IN (l1)) AND ", "b.R NOT IN ",
        "(SELECT /*+ HASH_AJ */ DISTINCT VEK_DELETES_ROW_ID ", "FROM O.D7 dd ",
        ",(SELECT DISTINCT VEK_ROW_ID,VEK_STATE_ID ", "FROM O.E7 ",
        "WHERE EQUIVALENCE_STATE_ID IN (s2) AND ", "VEK_STATE_ID IN (s1)) e ",
        "WHERE dd.VEK_STATE_ID = 0 AND ", "dd.DELETED_AT IN (s1) ",
        "AND dd.VEK_DELETES_ROW_ID = e.VEK_ROW_ID(+) AND ",
        "dd.DELETED_AT <= e.VEK_STATE_ID(+) AND ", "e.VEK_ROW_ID IS NULL) AND ",
        "b.R = dsec.VEK_DELETES_ROW_ID AND ", "dsec.VEK_DELETES_ROW_ID = asec.R(+) AND ",
        "dsec.DELETED_AT <= asec.VEK_STATE_ID(+) AND ", "asec.VEK_STATE_ID IS NULL ",
        " UNION ALL ", "SELECT a.R,a.V ", "FROM (SELECT DISTINCT VEK_DELETES_ROW_ID,DELETED_AT ",
        " FROM O.D7 ", " WHERE DELETED_AT IN (s2)) dsec, ", "(SELECT R,VEK_STATE_ID ",
        " FROM O.A7 ", " WHERE VEK_STATE_ID IN (s2)) asec, ", "O.A7 a ",
        "WHERE a.VEK_STATE_ID IN (l1) AND ", "(a.R,a.VEK_STATE_ID) NOT IN ",
        "(SELECT /*+ HASH_AJ */ VEK_DELETES_ROW_ID,VEK_STATE_ID ", "FROM O.D7 ",
        "WHERE DELETED_AT IN (l1)) AND ", "a.R NOT IN ",
        "(SELECT /*+ HASH_AJ */ DISTINCT VEK_DELETES_ROW_ID ", "FROM O.D7 dd ",
        ",(SELECT DISTINCT VEK_ROW_ID,VEK_STATE_ID ", "FROM O.E7 ",
        "WHERE EQUIVALENCE_STATE_ID IN (s2) AND ", "VEK_STATE_ID IN (s1)) e ",
        "WHERE dd.DELETED_AT IN (s1) ", "AND dd.VEK_DELETES_ROW_ID = e.VEK_ROW_ID(+) AND ",
        "dd.DELETED_AT <= e.VEK_STATE_ID(+) AND ", "e.VEK_ROW_ID IS NULL) AND ",
        "a.R = dsec.VEK_DELETES_ROW_ID AND ", "dsec.VEK_DELETES_ROW_ID = asec.R(+) AND ",
        "dsec.DELETED_AT <= asec.VEK_STATE_ID(+) AND ", "asec.VEK_STATE_ID IS NULL ", ") X"}},
      {"source replacements, difference unchanged", 6, kSrc | kDif | kS1 | kS2 | kLog,
       L({{"(SELECT /*+ USE_HASH(d) INDEX(a O.A7_VEK_STATE_ID) INDEX(a O.A7_ROWID_IX1) INDEX(d "
           "O.D7_IDX1) INDEX(d O.D7_IDX2) */ a.R,a.V "},
          prefix("FROM ", kLogFrom),
          {"(SELECT /*+ USE_HASH(D7) */ DISTINCT VEK_DELETES_ROW_ID ", "FROM O.D7 ",
           "WHERE DELETED_AT IN (l1)) d, ", "O.A7 a ", "WHERE a.VEK_STATE_ID IN (s1) AND ",
           " a.R = d.VEK_DELETES_ROW_ID AND ", "(a.R,a.VEK_STATE_ID) NOT IN ",
           "(SELECT /*+ HASH_AJ */ VEK_DELETES_ROW_ID,VEK_STATE_ID ", "FROM O.D7 ",
           "WHERE DELETED_AT IN (l1)) AND ",
           "EXISTS (SELECT /*+ INDEX(a O.A7_ROWID_IX1) INDEX(bsec O.R7_VEK_ROWID_UK) */ bsec.R ",
           "FROM O.T bsec ", "WHERE a.R = bsec.R ",
           "AND (bsec.R, bsec.R /* Oracle 815 bug work around */) NOT IN ",
           "(SELECT /*+ USE_HASH(D7) INDEX(D7 O.D7_IDX2) */ VEK_DELETES_ROW_ID,VEK_DELETES_ROW_ID ",
           "FROM O.D7 ", "WHERE DELETED_AT IN (l2)) ", " UNION ALL ",
           "SELECT /*+ INDEX(asec O.A7_ROWID_IX1) */ asec.R ", "FROM O.A7 asec ",
           "WHERE a.R = asec.R AND ", "asec.VEK_STATE_ID IN (l2) AND ",
           "(asec.R,asec.VEK_STATE_ID) NOT IN ",
           "(SELECT /*+ HASH_AJ */ VEK_DELETES_ROW_ID,VEK_STATE_ID ", "FROM O.D7 ",
           "WHERE DELETED_AT IN (l2)) ", "AND (asec.R,0) NOT IN ",
           "(SELECT /*+ HASH_AJ */ DISTINCT VEK_DELETES_ROW_ID,0 ", "FROM O.D7 dd ",
           "WHERE dd.DELETED_AT IN (s2) ", ") )  AND LF.vek_row_id = a.R ", ") X"}})},
      {"source replacements, difference at the base", 6, kSrc | kS1,
       {"(SELECT /*+ USE_HASH(d) INDEX(a O.A7_VEK_STATE_ID) INDEX(a O.A7_ROWID_IX1) INDEX(d "
        "O.D7_IDX1) INDEX(d O.D7_IDX2) */ a.R,a.V ",
        "FROM (SELECT /*+ USE_HASH(D7) */ DISTINCT VEK_DELETES_ROW_ID ", "FROM O.D7 ",
        "WHERE DELETED_AT IN (l1)) d, ", "O.A7 a ", "WHERE a.VEK_STATE_ID IN (s1) AND ",
        " a.R = d.VEK_DELETES_ROW_ID AND ", "(a.R,a.VEK_STATE_ID) NOT IN ",
        "(SELECT /*+ HASH_AJ */ VEK_DELETES_ROW_ID,VEK_STATE_ID ", "FROM O.D7 ",
        "WHERE DELETED_AT IN (l1)) AND ",
        "EXISTS (SELECT /*+ INDEX(a O.A7_ROWID_IX1) INDEX(bsec O.R7_VEK_ROWID_UK) */ bsec.R ",
        "FROM O.T bsec ", "WHERE a.R = bsec.R ", ") ) X"}},
      {"both replaced, with equivalences", 7, kSrc | kDif | kS1 | kS2 | kE,
       {"(SELECT a.R,a.V ", "FROM (SELECT DISTINCT VEK_DELETES_ROW_ID ", "FROM O.D7 ",
        "WHERE DELETED_AT IN (l1)) d, ", "O.A7 a ", "WHERE a.VEK_STATE_ID IN (s1) AND ",
        " a.R = d.VEK_DELETES_ROW_ID AND ", "(a.R,a.VEK_STATE_ID) NOT IN ",
        "(SELECT /*+ HASH_AJ */ VEK_DELETES_ROW_ID,VEK_STATE_ID ", "FROM O.D7 ",
        "WHERE DELETED_AT IN (l1)) AND ", "(a.R,a.VEK_STATE_ID) NOT IN ",
        "(SELECT /*+ HASH_AJ */ DISTINCT VEK_ROW_ID,VEK_STATE_ID ", "FROM O.E7 ",
        "WHERE EQUIVALENCE_STATE_ID IN (l2)) AND ", "EXISTS (SELECT asec.R ",
        "FROM (SELECT DISTINCT VEK_DELETES_ROW_ID ", "FROM O.D7 ",
        "WHERE DELETED_AT IN (l2)) dsec, ", "O.A7 asec ", "WHERE a.R = asec.R AND ",
        "asec.VEK_STATE_ID IN (s2) AND ", "asec.R = dsec.VEK_DELETES_ROW_ID AND ",
        "(asec.R,asec.VEK_STATE_ID) NOT IN ",
        "(SELECT /*+ FIRST_ROWS */ VEK_DELETES_ROW_ID,VEK_STATE_ID ", "FROM O.D7 ",
        "WHERE DELETED_AT IN (l2)) ", "AND (asec.R,asec.VEK_STATE_ID) NOT IN ",
        "(SELECT /*+ HASH_AJ */ DISTINCT VEK_ROW_ID,VEK_STATE_ID ", "FROM O.E7 ",
        "WHERE EQUIVALENCE_STATE_ID IN (l1))) ", ") X"}},
      {"both replaced, with a log file", 7, kSrc | kDif | kS1 | kS2 | kLog,
       L({{"(SELECT a.R,a.V "}, prefix("FROM ", kLogFrom),
          {"(SELECT DISTINCT VEK_DELETES_ROW_ID ", "FROM O.D7 ", "WHERE DELETED_AT IN (l1)) d, ",
           "O.A7 a ", "WHERE a.VEK_STATE_ID IN (s1) AND ", " a.R = d.VEK_DELETES_ROW_ID AND ",
           "(a.R,a.VEK_STATE_ID) NOT IN ",
           "(SELECT /*+ HASH_AJ */ VEK_DELETES_ROW_ID,VEK_STATE_ID ", "FROM O.D7 ",
           "WHERE DELETED_AT IN (l1)) AND ", "EXISTS (SELECT asec.R ",
           "FROM (SELECT DISTINCT VEK_DELETES_ROW_ID ", "FROM O.D7 ",
           "WHERE DELETED_AT IN (l2)) dsec, ", "O.A7 asec ", "WHERE a.R = asec.R AND ",
           "asec.VEK_STATE_ID IN (s2) AND ", "asec.R = dsec.VEK_DELETES_ROW_ID AND ",
           "(asec.R,asec.VEK_STATE_ID) NOT IN ",
           "(SELECT /*+ FIRST_ROWS */ VEK_DELETES_ROW_ID,VEK_STATE_ID ", "FROM O.D7 ",
           "WHERE DELETED_AT IN (l2)) ", ")  AND LF.vek_row_id = a.R ", ") X"}})},
      {"replaced on the source side, deleted on the other", 8, kSrc | kDif | kS1 | kS2,
       {"(SELECT a.R,a.V ", "FROM (SELECT DISTINCT VEK_DELETES_ROW_ID", " FROM O.D7 ",
        "WHERE DELETED_AT IN (l1)) d, ", "O.A7 a ", "WHERE a.VEK_STATE_ID IN (s1) AND ",
        " a.R = d.VEK_DELETES_ROW_ID AND ", "(a.R,a.VEK_STATE_ID) NOT IN ",
        "(SELECT /*+ HASH_AJ */ VEK_DELETES_ROW_ID,VEK_STATE_ID ", "FROM O.D7 ",
        "WHERE DELETED_AT IN (l1)) AND ", "a.R IN (SELECT dsec.VEK_DELETES_ROW_ID ",
        "FROM (SELECT DISTINCT VEK_DELETES_ROW_ID,DELETED_AT ", " FROM O.D7 ",
        " WHERE DELETED_AT IN (l2)) dsec, ", "(SELECT R,VEK_STATE_ID ", " FROM O.A7 ",
        " WHERE VEK_STATE_ID IN (l2)) asec ", "WHERE dsec.VEK_DELETES_ROW_ID = asec.R(+) AND ",
        "dsec.DELETED_AT <= asec.VEK_STATE_ID(+) AND ", "asec.VEK_STATE_ID IS NULL) ", ") X"}},
      {"inserted on the source side", 9, kSrc | kDif | kS1 | kS2,
       {"(SELECT /*+ USE_HASH(dsec) INDEX(a O.A7_VEK_STATE_ID) */ ", "a.R,a.V ",
        "FROM O.A7 a ,", "O.A7 asec, ",
        "(SELECT /*+ USE_HASH(dsec) INDEX(desc O.D7_IDX2) */ VEK_DELETES_ROW_ID,DELETED_AT",
        " FROM O.D7 ", "WHERE DELETED_AT IN (l1)) dsec ", "WHERE a.VEK_STATE_ID IN (l1) AND ",
        "(a.R,a.VEK_STATE_ID) NOT IN ",
        "(SELECT /*+ HASH_AJ INDEX(D7 O.D7_IDX2) */ VEK_DELETES_ROW_ID,VEK_STATE_ID ",
        "FROM O.D7 ", "WHERE DELETED_AT IN (l1)) AND ", "a.R NOT IN ",
        "(SELECT /*+ HASH_AJ INDEX(A7 O.A7_VEK_STATE_ID) */ DISTINCT R ", "FROM O.A7 ",
        "WHERE VEK_STATE_ID IN (s2)) AND ", "a.R = asec.R AND ", "asec.VEK_STATE_ID IN (s1) AND ",
        "asec.R = dsec.VEK_DELETES_ROW_ID(+) AND ", "asec.VEK_STATE_ID >= dsec.DELETED_AT(+) AND ",
        "dsec.DELETED_AT IS NULL ", ") X"}},
  };
  return g;
}

// The separator follows every line, the last one too: "a " and "b" with a line break give "a
// \nb\n", as the pretty text also ends in one.
std::string joined(const Lines& lines, const char* separator) {
  std::string out;
  for (const std::string& l : lines) out += l + separator;
  return out;
}

TEST(MvQueryText, EveryTemplateRowPrettyAndPlain) {
  Generator gen;
  for (const Golden& g : goldens()) {
    SCOPED_TRACE(g.name);
    int rc = 0;
    const std::string pretty = gen.text(g.kind, g.conditions, true, &rc);
    // An ASSERT inside the loop ends the whole test, so rows after the first refused one are not
    // tried.
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(pretty, joined(g.lines, "\n"));
    const std::string plain = gen.text(g.kind, g.conditions, false, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(plain, joined(g.lines, ""));
    // Catches a line break inside a golden line, which the comparison above would accept if the
    // generator wrote the same one.
    EXPECT_EQ(plain.find('\n'), std::string::npos);
  }
}

TEST(MvQueryText, EquivalenceTableOnlyWhileVekequivsIsSet) {
  Generator gen;
  for (int kind = 2; kind <= 11; ++kind) {
    SCOPED_TRACE(kind);
    int rc = 0;
    const unsigned all = kSrc | kDif | kS1 | kS2;
    EXPECT_EQ(gen.text(kind, all, false, &rc).find("O.E7"), std::string::npos);
    // Kinds 4, 5, 7 and 8 are the ones that read the equivalence table. The other kinds must give
    // a text without it even when the variable is set.
    const bool reads = kind == 4 || kind == 5 || kind == 7 || kind == 8;
    EXPECT_EQ(gen.text(kind, all | kE, false, &rc).find("O.E7") != std::string::npos, reads);
  }
}

TEST(MvQueryText, MissingSetsAndUnknownKindsAreRefused) {
  Generator gen;
  // Each kind needs only the sets its text cannot do without. Kind 8 passes without {S2} because
  // its other side reads l2. Kind 9 passes as well, although its golden text names s2 when that
  // set is given. Kinds 1 and 12 lie just outside the valid range of 2 to 11.
  const struct {
    int kind;
    unsigned conditions;
    int rc;
  } cases[] = {
      {4, kSrc | kS1, TQ_NULL_ARGUMENT},  // {S2} null: one line of descent
      {5, kSrc | kS1, TQ_NULL_ARGUMENT},
      {9, kSrc | kS2, TQ_NULL_ARGUMENT},  // {S1} null
      {6, kSrc | kDif | kS2, TQ_NULL_ARGUMENT},
      {7, kSrc | kS2, TQ_NULL_ARGUMENT},
      {8, kSrc | kS2, TQ_NULL_ARGUMENT},
      {7, kSrc | kS1, TQ_NULL_ARGUMENT},  // kind 7 reads {S2} as well
      {8, kSrc | kS1, 0},
      {9, kSrc | kS1, 0},
      {1, kSrc, TQ_INVALID_ARGUMENT},
      {12, kSrc, TQ_INVALID_ARGUMENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    int rc = 0;
    gen.text(c.kind, c.conditions, false, &rc);
    EXPECT_EQ(rc, c.rc);
  }
  DB_MV_QUERY_SPEC s = gen.spec(2, kSrc);
  char* text = nullptr;
  // The spec itself is good, as the first golden row passes it; what is refused is the 1 given
  // where the other calls pass 0.
  EXPECT_EQ(db_sql_gen_mv_query(nullptr, &s, nullptr, "O.T", "O", 1, 0, &text),
            TQ_INVALID_ARGUMENT);
  // Correct whether or not the refused call made a text, since free accepts null.
  std::free(text);
}

TEST(MvQueryText, FixedCapacityTakesTwoLessThanItsSize) {
  Generator gen;
  // This form of the call takes no SQL_STRING, so the pretty flag can come only from the
  // environment; with it set, line breaks would change the lengths computed below.
  unsetenv("VEKPRETTYSQL");
  DB_MV_QUERY_SPEC s = gen.spec(11, kSrc);
  char* grown = nullptr;
  // Capacity 0 asks for a text of whatever size is needed, handed back through the pointer and
  // released by the caller with free.
  ASSERT_EQ(db_sql_gen_mv_query(nullptr, &s, nullptr, "O.T", "O", 0, 0, &grown), 0);
  const std::string whole = grown;
  std::free(grown);
  // One byte for the terminator and one more that the routine wants spare.
  std::vector<char> buffer(whole.size() + 2);
  char* p = buffer.data();
  ASSERT_EQ(db_sql_gen_mv_query(nullptr, &s, nullptr, "O.T", "O", 0,
                                static_cast<int32_t>(buffer.size()), &p),
            0);
  EXPECT_EQ(std::string(p), whole);
  // One byte less, whole.size() + 1, would hold the text and its terminator exactly and is still
  // refused.
  EXPECT_EQ(db_sql_gen_mv_query(nullptr, &s, nullptr, "O.T", "O", 0,
                                static_cast<int32_t>(buffer.size() - 1), &p),
            TQ_TEXT_BUFFER_TOO_SMALL);
  // A growing text that failed is still handed back with what was made.
  DB_MV_QUERY_SPEC broken = gen.spec(4, kSrc | kS1);
  ASSERT_EQ(db_sql_gen_mv_query(nullptr, &broken, nullptr, "O.T", "O", 0, 0, &grown),
            TQ_NULL_ARGUMENT);
  // The caller therefore has to free the text after a failure as well.
  ASSERT_NE(grown, nullptr);
  // rfind with start position 0 can match only at the front, so this is a test for a prefix.
  EXPECT_EQ(std::string(grown).rfind("(SELECT b.R,b.V ", 0), 0u);
  std::free(grown);

  // The length routine: the text and its terminator, 828 more for a source at the base.
  EXPECT_EQ(db_sql_mv_query_length(nullptr, &s, nullptr, "O.T", "O", 0),
            static_cast<int>(whole.size()) + 1);
  // Kind 11 gives the same text for state 0 and state 5, so the length of whole serves here too
  // and the 828 is the only difference.
  DB_MV_QUERY_SPEC base = gen.spec(11, 0);
  EXPECT_EQ(db_sql_mv_query_length(nullptr, &base, nullptr, "O.T", "O", 0),
            static_cast<int>(whole.size()) + 1 + 828);
  // Past the 4096-byte scratch the length comes from a growing text.
  std::string lineage(5000, '1');
  // The spec only borrows this pointer, so the string must stay alive and unchanged until the
  // length call is done.
  base.source_lineage = lineage.data();
  EXPECT_EQ(db_sql_mv_query_length(nullptr, &base, nullptr, "O.T", "O", 0),
            static_cast<int>(whole.size() - 4 + 2 * 5000) + 1 + 828);
}

TEST(MvQueryText, UnionTest) {
  Generator gen;
  // Kinds 4 and 5 are unions only with a source past the base, because the half that reads added
  // rows is dropped at state 0. Kind 6 counts as no union although its text has a UNION ALL: that
  // one sits inside EXISTS and not between two outer selects.
  const struct {
    int kind;
    unsigned conditions;
    int is_union;
  } cases[] = {{2, 0, 1}, {3, kSrc, 1}, {4, 0, 0}, {4, kSrc, 1}, {5, kSrc, 1},
               {5, 0, 0}, {6, kSrc, 0}, {9, kSrc, 0}, {10, kSrc, 0}, {11, kSrc, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    // The sub-lineages are null in all these specs. The test looks at kind and source state, so it
    // answers 1 even for a kind 4 spec that the generator would refuse.
    const DB_MV_QUERY_SPEC s = gen.spec(c.kind, c.conditions);
    EXPECT_EQ(db_sql_mv_query_is_union(&s), c.is_union);
  }
  EXPECT_EQ(db_sql_mv_query_is_union(nullptr), 0);
}

TEST(MvQueryText, SelectListQualifiesOnlyPlainNames) {
  // Calls, quoted literals, numbers and null must stay bare, since an alias in front would break
  // them; plain and double-quoted names get one.
  char c1[] = "vek_state_id", c2[] = "COUNT(*)", c3[] = "'x'", c4[] = "1", c5[] = "null",
       c6[] = "ROW_ID", c7[] = "\"Q r\"", c8[] = "a$b#";
  char* columns[] = {c1, c2, c3, c4, c5, c6, c7, c8};
  DB_MV_TABLE_ENTRY entry{};
  entry.columns = columns;
  entry.column_count = 8;
  // Alias b, in either case, stands for the base table, which has no state column, so the state is
  // selected as the constant 0. That keeps the columns of both union halves in step. Alias a reads
  // the real column.
  const struct {
    const char* alias;
    const char* text;
  } cases[] = {
      {"b", "0 vek_state_id,COUNT(*),'x',1,null,b.ROW_ID,b.\"Q r\",b.a$b# "},
      {"B", "0 vek_state_id,COUNT(*),'x',1,null,B.ROW_ID,B.\"Q r\",B.a$b# "},
      {"a", "a.vek_state_id,COUNT(*),'x',1,null,a.ROW_ID,a.\"Q r\",a.a$b# "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alias);
    SQL_STRING s;
    sql_string_init(&s);
    s.pretty = 1;
    ASSERT_EQ(db_sql_mv_select_list(nullptr, &entry, c.alias, &s), 0);
    // The list ends with a blank of its own, so the next piece can follow directly in plain text;
    // the line break is there only because pretty is on.
    EXPECT_EQ(std::string(s.text), std::string(c.text) + "\n");
    sql_string_free(&s);
  }
}

TEST(WhereClause, AppendConstraint) {
  // A leading WHERE in any case is replaced by "and". ORDER BY, GROUP BY and UNION are added after
  // one blank without "and", and keep their own leading blanks, hence three before GROUP. Text
  // that is null or only white space adds nothing.
  const struct {
    const char* where;
    const char* constraint;
    const char* result;
  } cases[] = {
      {"x = 1", "where y = 2", "x = 1 and y = 2"},
      {"x = 1", "  WHERE y = 2", "x = 1 and y = 2"},
      {"x = 1", "order by z", "x = 1 order by z"},
      {"x = 1", "  GROUP BY z", "x = 1   GROUP BY z"},
      {"x = 1", "Union select 1", "x = 1 Union select 1"},
      {"x = 1", " y = 2", "x = 1 and  y = 2"},
      {"x = 1", " \t\n", "x = 1"},
      {"x = 1", nullptr, "x = 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    // The result is built in place and the call is given no size, so the caller must leave the
    // room; the longest result here has 20 characters.
    char buffer[64];
    std::strcpy(buffer, c.where);
    EXPECT_EQ(DB_sql_append_constraint(buffer, c.constraint), 0);
    EXPECT_STREQ(buffer, c.result);
  }
  char small[16] = "x = 1";
  // "x = 1 and y = 2" has 15 characters and needs 16 bytes, more than the 12 allowed. The text
  // must then be left as it was, with no half-written "and".
  EXPECT_EQ(DB_sql_append_constraint_capacity(small, 12, "y = 2"),
            TQ_TEXT_BUFFER_TOO_SMALL);
  EXPECT_STREQ(small, "x = 1");
  // The shorter constraint makes 13 characters and a terminator, 14 bytes of the 16.
  EXPECT_EQ(DB_sql_append_constraint_capacity(small, 16, "y=2"), 0);
  EXPECT_STREQ(small, "x = 1 and y=2");
}

}  // namespace
