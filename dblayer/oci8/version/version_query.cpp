// The multiversion text of one table of a query: the template writer, the select list and the
// log-file and spatial pieces, the state view kinds (2, 3), no rows (10) and the live adds rows
// of a lineage (11), the length and union tests, and the where-text helpers. The
// state-difference kinds live in version_difference.cpp.
#include "dblayer/oci8/version/version_query.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "dblayer/oci8/core/db_coldefs.h"
#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/core/db_sda.h"
#include "dblayer/oci8/core/db_session.h"
#include "dblayer/oci8/registry/registry_table.h"
#include "dblayer/oci8/version/version_template.h"
#include "vek/tq_column_def.h"
#include "vek/vek_codes.h"

namespace vek::db::mv {
namespace {

// Builds the SQL text of an inline view that takes the place of one table in a versioned query.
// The generators end in S_generate, which checks the spec, works out the names of the table's
// companion tables, turns the spec into condition bits and picks a template by kind.
// write_template walks the template's rows, keeps those whose conditions hold and has S_piece fill
// the slots from the Context. The text goes to an SQL_STRING, which either grows on the heap or
// covers the caller's fixed buffer. The helpers at the end join a further constraint to an
// existing where text.
constexpr uint16_t kLongRaw = 24;

int S_append(SQL_STRING* out, const std::string& piece) {
  return sql_string_append(out, piece.c_str());
}

// The low byte of when lists bits that must be set, the next byte bits that must be clear. A when
// of 0x0201 holds for conditions 0x05 but not for 0x03, where the refused bit 0x02 is set. A when
// of 0 holds for any conditions.
bool S_holds(uint32_t when, uint32_t conditions) {
  const uint32_t wanted = when & 0xffu;
  const uint32_t refused = (when >> 8) & 0xffu;
  return (wanted & ~conditions) == 0 && (refused & conditions) == 0;
}

// The result may be null when the spec leaves that lineage out; S_piece then refuses to write the
// text.
const char* S_lineage(const Context& c, Slot slot) {
  switch (slot) {
    case Slot::kL1: return c.spec->source_lineage;
    case Slot::kL2: return c.spec->difference_lineage;
    case Slot::kS1: return c.spec->source_sub_lineage;
    default: return c.spec->difference_sub_lineage;
  }
}

// copy is the digit that ends the bind names, so the two halves of a union can carry separate
// binds.
int S_sdo_where(const char* column, const char* alias, char copy, SQL_STRING* out) {
  if (column == nullptr) return TQ_NULL_ARGUMENT;
  const std::string window = " AND " + db_sql_mv_sdo_window(alias, column, copy) + " ";
  return sql_string_append_list(out, window.c_str(), nullptr);
}

int S_log_where_rowid(const Context& c, const char* alias, SQL_STRING* out) {
  const TQ_LOGINFO* log = c.spec->logfile;
  if (log == nullptr) return TQ_NULL_ARGUMENT;
  // Logs without the flag already join on a row-id column in db_sql_mv_log_where. Flagged ones
  // would join there on target_column, so they are written here with the entry's row-id column.
  if ((log->flags & TQ_LOG_LAYER_FIDS) == 0) return db_sql_mv_log_where(log, alias, out);
  return sql_string_append_list(out, " AND LF.vek_row_id = ", alias, ".", c.entry->rowid_column,
                                " ", nullptr);
}

// Writes one piece; *row_ends tells whether the row still needs its newline after it.
int S_piece(const Context& c, const Piece& p, SQL_STRING* out, bool* row_ends) {
  *row_ends = true;
  switch (p.slot) {
    case Slot::kText: return sql_string_append(out, p.text);
    case Slot::kBracket:
      if (!S_holds(p.when, c.conditions)) {
        *row_ends = false;  // the row runs on into the next one
        return TQ_SUCCESS;
      }
      for (const Piece& inner : p.inner)
        if (int rc = S_piece(c, inner, out, row_ends); rc != 0) return rc;
      // Each inner piece sets row_ends anew, so the last one written decides whether the row gets
      // a newline.
      return TQ_SUCCESS;
    case Slot::kTable: return sql_string_append(out, c.table);
    case Slot::kAlias: return sql_string_append(out, c.entry->alias);
    case Slot::kRowid: return sql_string_append(out, c.entry->rowid_column);
    case Slot::kA: return S_append(out, c.adds);
    case Slot::kD: return S_append(out, c.deletes);
    case Slot::kE: return S_append(out, c.equivalence);
    case Slot::kABare: return S_append(out, c.adds_bare);
    case Slot::kDBare: return S_append(out, c.deletes_bare);
    case Slot::kAStateIndex: return S_append(out, c.adds_state_index);
    case Slot::kARowidIndex: return S_append(out, c.adds_rowid_index);
    case Slot::kDIndex1: return S_append(out, c.deletes_index1);
    case Slot::kDIndex2: return S_append(out, c.deletes_index2);
    case Slot::kRRowidIndex: return S_append(out, c.rowid_index);
    case Slot::kL1:
    case Slot::kL2:
    case Slot::kS1:
    case Slot::kS2: {
      // A missing set would leave an empty "IN ()" or a cut row: refuse the whole text.
      const char* lineage = S_lineage(c, p.slot);
      return lineage == nullptr ? TQ_NULL_ARGUMENT : sql_string_append(out, lineage);
    }
    default: break;
  }
  *row_ends = false;  // the pieces below are rows of their own
  switch (p.slot) {
    case Slot::kSelectB: return db_sql_mv_select_list(c.session, c.entry, "b", out);
    case Slot::kSelectA: return db_sql_mv_select_list(c.session, c.entry, "a", out);
    default: break;
  }
  if (c.object_rows) {
    // The window on the object column of each side, each side under its own binds; the
    // object is no row id, so the log joins on the row-id column.
    switch (p.slot) {
      // The window is an operator in the WHERE clause, so there is no S_ subquery to select from
      // or to join, and both slots stay empty.
      case Slot::kSjColumns:
      case Slot::kSjFrom: return TQ_SUCCESS;
      case Slot::kSjWhereB: return S_sdo_where(c.sdo_column, "b", '1', out);
      case Slot::kSjWhereA: return S_sdo_where(c.sdo_column, "a", '2', out);
      case Slot::kLogWhereB: return S_log_where_rowid(c, "b", out);
      case Slot::kLogWhereA: return S_log_where_rowid(c, "a", out);
      default: break;
    }
  }
  // kLogFrom reaches this switch for object rows too, as it is the same for both. The default is
  // the log condition of the "a" side, so a new slot without a case of its own would be written as
  // that.
  switch (p.slot) {
    case Slot::kSjColumns: return db_sql_mv_spatial_columns(c.filter, out);
    case Slot::kSjFrom: return db_sql_mv_spatial_from(c.session, c.filter, out);
    case Slot::kSjWhereB: return db_sql_mv_spatial_where(c.filter, "b", out);
    case Slot::kSjWhereA: return db_sql_mv_spatial_where(c.filter, "a", out);
    case Slot::kLogFrom: return db_sql_mv_log_from(c.session, c.spec->logfile, out);
    case Slot::kLogWhereB: return db_sql_mv_log_where(c.spec->logfile, "b", out);
    default: return db_sql_mv_log_where(c.spec->logfile, "a", out);
  }
}

// ---- Kinds 2, 3, 10 and 11 -----------------------------------------------------------------

const Template& S_state_view() {
  // Built once and shared by later calls, so it holds slots and fixed text but nothing of a
  // session. The first half gives base rows without a state 0 delete made in the lineage; the
  // second gives adds rows of the lineage that were not deleted in it. For lineage 0,5,9, a base
  // row deleted at 5 is dropped, and an adds row of state 5 stays unless a delete names that row
  // and state 5 with DELETED_AT 0, 5 or 9.
  static const Template t = {
      {kAlways, {T("(SELECT "), S(Slot::kSelectB)}},
      {kSj, {S(Slot::kSjColumns)}},
      {kAlways, {T("FROM "), B(kSj, {S(Slot::kSjFrom)})}},
      {kLog, {S(Slot::kLogFrom)}},
      {kAlways, {S(Slot::kTable), T(" b ")}},
      {kLog, {T("WHERE (b."), S(Slot::kRowid), T(",b."), S(Slot::kRowid),
              T(" /* Oracle 815 Optimizer bug work around. */) NOT IN ")}},
      {kLog, {T("(SELECT /*+ HASH_AJ */ VEK_DELETES_ROW_ID,VEK_DELETES_ROW_ID ")}},
      {no(kLog), {T("WHERE (b."), S(Slot::kRowid), T(",b."), S(Slot::kRowid),
                  T(" /* Oracle 815 bug work around.*/) NOT IN ")}},
      {no(kLog), {T("(SELECT /*+ HASH_AJ */ VEK_DELETES_ROW_ID,VEK_DELETES_ROW_ID ")}},
      {kAlways, {T("FROM "), S(Slot::kD)}},
      {kAlways, {T(" WHERE VEK_STATE_ID = 0 AND ")}},
      {kAlways, {T("DELETED_AT IN ("), S(Slot::kL1), T(")) ")}},
      {kSj, {S(Slot::kSjWhereB)}},
      {kLog, {S(Slot::kLogWhereB)}},
      {kAlways, {T("UNION ALL ")}},
      {kAlways, {T("SELECT "), S(Slot::kSelectA)}},
      {kSj, {S(Slot::kSjColumns)}},
      {kAlways, {T(" FROM ")}},
      {kSj, {S(Slot::kSjFrom)}},
      {kLog, {S(Slot::kLogFrom)}},
      {kAlways, {T(" "), S(Slot::kA), T(" a ")}},
      {kAlways, {T(" WHERE (a."), S(Slot::kRowid), T(",a.VEK_STATE_ID) NOT IN ")}},
      {kAlways, {T("(SELECT /*+ HASH_AJ */ VEK_DELETES_ROW_ID,VEK_STATE_ID")}},
      {kAlways, {T(" FROM "), S(Slot::kD)}},
      {kAlways, {T(" WHERE DELETED_AT IN ("), S(Slot::kL1), T(")) AND ")}},
      {kAlways, {T("a.VEK_STATE_ID IN ("), S(Slot::kL1), T(") ")}},
      {kSj, {S(Slot::kSjWhereA)}},
      {kLog, {S(Slot::kLogWhereA)}},
      {kAlways, {T(") "), S(Slot::kAlias)}},
  };
  return t;
}

const Template& S_state_view_outer() {
  // Selects by the same rule as S_state_view, but the base half uses an outer join to the deletes
  // instead of NOT IN. The joined subquery returns only rows with VEK_STATE_ID 0, so a null there
  // can only mean that no delete matched. The adds half keeps NOT IN.
  static const Template t = {
      {kAlways, {B(kLog, {T("(SELECT /*+ USE_HASH (LF) */ ")}),
                 B(no(kLog), {T("(SELECT /*+  */ ")}), S(Slot::kSelectB)}},
      {kSj, {S(Slot::kSjColumns)}},
      {kAlways, {T("FROM "), B(kLog, {S(Slot::kLogFrom)})}},
      {kSj, {S(Slot::kSjFrom)}},
      {kAlways, {T("(SELECT VEK_DELETES_ROW_ID,VEK_STATE_ID")}},
      {kAlways, {T(" FROM "), S(Slot::kD)}},
      {kAlways, {T(" WHERE VEK_STATE_ID = 0 AND ")}},
      {kAlways, {T("DELETED_AT IN ("), S(Slot::kL1), T(")) d, ")}},
      {kAlways, {S(Slot::kTable), T(" b ")}},
      {kAlways, {T("WHERE b."), S(Slot::kRowid), T(" = d.VEK_DELETES_ROW_ID(+) AND ")}},
      {kAlways, {T("d.VEK_STATE_ID IS NULL ")}},
      {kSj, {S(Slot::kSjWhereB)}},
      {kLog, {S(Slot::kLogWhereB)}},
      {kAlways, {T("UNION ALL ")}},
      {kAlways, {T("SELECT "), S(Slot::kSelectA)}},
      {kSj, {S(Slot::kSjColumns)}},
      {kAlways, {T(" FROM ")}},
      {kLog, {S(Slot::kLogFrom)}},
      {kSj, {S(Slot::kSjFrom)}},
      {kAlways, {T(" "), S(Slot::kA), T(" a ")}},
      {kAlways, {T(" WHERE (a."), S(Slot::kRowid),
                 T(",a.VEK_STATE_ID /* 2nd Oracle bug work around. */) NOT IN ")}},
      {kAlways, {T("(SELECT /*+ HASH_AJ */ VEK_DELETES_ROW_ID,VEK_STATE_ID")}},
      {kAlways, {T(" FROM "), S(Slot::kD)}},
      {kAlways, {T(" WHERE DELETED_AT IN ("), S(Slot::kL1), T(")) AND ")}},
      {kAlways, {T("a.VEK_STATE_ID IN ("), S(Slot::kL1), T(") ")}},
      {kLog, {S(Slot::kLogWhereA)}},
      {kSj, {S(Slot::kSjWhereA)}},
      {kAlways, {T(") "), S(Slot::kAlias)}},
  };
  return t;
}

const Template& S_no_rows() {
  // "1 = 2" is never true, so the view offers its columns and alias without returning a row. It
  // also supplies the WHERE that the log and spatial conditions need, since those begin with AND.
  static const Template t = {
      {kAlways, {T("(SELECT "), S(Slot::kSelectA)}},
      {kSj, {S(Slot::kSjColumns)}},
      {kAlways, {T("FROM "), B(kLog, {S(Slot::kLogFrom)})}},
      {kSj, {S(Slot::kSjFrom)}},
      {kAlways, {S(Slot::kA), T(" a ")}},
      {kAlways, {T("WHERE 1 = 2 ")}},
      {kLog, {S(Slot::kLogWhereA)}},
      {kSj, {S(Slot::kSjWhereA)}},
      {kAlways, {T(") "), S(Slot::kAlias)}},
  };
  return t;
}

const Template& S_live_adds() {
  // This is the adds half of the state view by itself, so base rows are left out. The spatial
  // condition depends on kSdo rather than kSj because the FROM clause has no S_ subquery; a
  // DB_MV_SPATIAL_FILTER therefore changes nothing in this text, and neither does a log file.
  static const Template t = {
      {kAlways, {T("(SELECT /*+  */ "), S(Slot::kSelectA)}},
      {kAlways, {T(" FROM ")}},
      {kAlways, {T(" "), S(Slot::kA), T(" a ")}},
      {kAlways, {T(" WHERE (a."), S(Slot::kRowid), T(",a.VEK_STATE_ID) NOT IN ")}},
      {kAlways, {T("(SELECT /*+ HASH_AJ */ VEK_DELETES_ROW_ID,VEK_STATE_ID")}},
      {kAlways, {T(" FROM "), S(Slot::kD)}},
      {kAlways, {T(" WHERE DELETED_AT IN ("), S(Slot::kL1), T(")) AND ")}},
      {kAlways, {T("a.VEK_STATE_ID IN ("), S(Slot::kL1), T(") ")}},
      {kSdo, {S(Slot::kSjWhereA)}},
      {kAlways, {T(") "), S(Slot::kAlias)}},
  };
  return t;
}

// Adapts the name writers to strings. S_generate passes a null owner for the bare names and the
// parsed owner for the others.
std::string S_name(int (*make)(int32_t, const char*, char*, std::size_t), int32_t id,
                   const char* owner) {
  char name[DB_NAME_SIZE] = {};
  make(id, owner, name, sizeof name);
  return name;
}

}  // namespace

// A row whose condition fails leaves no trace, not even a newline. The first error stops the
// writing, and what was appended before it stays in out.
int write_template(const Context& c, const Template& t, SQL_STRING* out) {
  for (const Row& row : t) {
    if (!S_holds(row.when, c.conditions)) continue;
    bool row_ends = true;
    for (const Piece& p : row.pieces)
      if (int rc = S_piece(c, p, out, &row_ends); rc != 0) return rc;
    if (row_ends)
      if (int rc = sql_string_newline(out); rc != 0) return rc;
  }
  return TQ_SUCCESS;
}

namespace {

int S_generate(DB_SESSION* session, const DB_MV_QUERY_SPEC* spec,
               const DB_MV_SPATIAL_FILTER* filter, const char* table, const char* default_owner,
               int32_t index, SQL_STRING* out, bool object_rows = false,
               const char* sdo_column = nullptr) {
  if (spec == nullptr || table == nullptr || out == nullptr) return TQ_NULL_ARGUMENT;
  // The index picks one entry of the spec, so it is checked against entry_count before entries is
  // read.
  if (spec->kind < 2 || spec->kind > 11 || index < 0 || index >= spec->entry_count ||
      spec->entries == nullptr)
    return TQ_INVALID_ARGUMENT;
  char owner[DB_OWNER_SIZE] = {};
  char bare[DB_TABLE_SIZE] = {};
  // The owner comes from the table text or from default_owner and is used for the names of the
  // companion tables. The kTable slot writes the table text as it was passed in.
  db_parse_table_name(session, table, default_owner, nullptr, owner, bare);
  const DB_MV_TABLE_ENTRY& entry = spec->entries[index];
  const int32_t n = entry.registration_id;
  // The Context points into the spec, the chosen entry and the table text, so these must stay
  // unchanged until the template is written.
  Context c{session, spec, filter, &entry, table, 0, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}};
  c.adds = S_name(db_adds_table_name, n, owner);
  c.deletes = S_name(db_deletes_table_name, n, owner);
  c.equivalence = S_name(db_equivalence_table_name, n, owner);
  c.adds_bare = S_name(db_adds_table_name, n, nullptr);
  c.deletes_bare = S_name(db_deletes_table_name, n, nullptr);
  c.adds_state_index = S_name(db_adds_state_index_name, n, owner);
  c.adds_rowid_index = S_name(db_adds_rowid_index_name, n, owner);
  c.rowid_index = S_name(db_rowid_index_name, n, owner);
  char first[DB_NAME_SIZE] = {};
  char second[DB_NAME_SIZE] = {};
  db_deletes_index_names(n, owner, first, second, sizeof first);
  c.deletes_index1 = first;
  c.deletes_index2 = second;
  // kSj turns on the spatial rows of the templates. A filter sets it here; for object rows the
  // column below sets it, and S_piece then writes window operators in place of the index subquery.
  if (filter != nullptr) c.conditions |= kSj;
  c.object_rows = object_rows;
  // Object rows without a column get no spatial condition; what still differs is the way the log
  // is joined.
  if (object_rows && sdo_column != nullptr) {
    c.sdo_column = sdo_column;
    c.conditions |= kSj | kSdo;
  }
  if (spec->logfile != nullptr) c.conditions |= kLog;
  // A state id of 0 leaves its bit clear, so template rows that need kSrc or kDif are dropped for
  // it.
  if (spec->source_state_id != 0) c.conditions |= kSrc;
  if (spec->difference_state_id != 0) c.conditions |= kDif;
  if (spec->source_sub_lineage != nullptr) c.conditions |= kS1;
  if (spec->difference_sub_lineage != nullptr) c.conditions |= kS2;
  // Only the presence of the variable counts, so an empty value turns the bit on too. It is read
  // again at each call.
  if (std::getenv("VEKEQUIVS") != nullptr) c.conditions |= kE;
  switch (spec->kind) {
    case 2: return write_template(c, S_state_view(), out);
    case 3: return write_template(c, S_state_view_outer(), out);
    case 10: return write_template(c, S_no_rows(), out);
    case 11: return write_template(c, S_live_adds(), out);
    // Kinds 4 to 9 get here, since the range check above has refused those outside 2 to 11.
    default: return write_template(c, difference_template(spec->kind), out);
  }
}

// A fixed text over the caller's buffer of capacity bytes: capacity - 2 characters fit, as
// the terminator and one more byte are counted.
void S_fixed(SQL_STRING* s, char* buffer, int32_t capacity) {
  sql_string_init(s);
  // The memory belongs to the caller, so the text must not be reallocated.
  s->growable = 0;
  s->text = buffer;
  s->text[0] = '\0';
  s->length = 0;
  // INT32_MAX means the caller gives no limit, and the text is marked unchecked. Otherwise a
  // capacity of 4096 is stored as 4095, which leaves room for 4094 characters.
  s->capacity = capacity == INT32_MAX ? UINT32_MAX : static_cast<uint32_t>(capacity) - 1;
  s->unchecked = capacity == INT32_MAX ? 1 : 0;
}

}  // namespace
}  // namespace vek::db::mv

// Null counts as blank, as does a text of spaces, tabs and newlines. A carriage return does not.
int db_sql_is_blank(const char* out) {
  if (out == nullptr) return 1;
  for (const char* p = out; *p != '\0'; ++p)
    if (*p != ' ' && *p != '\t' && *p != '\n') return 0;
  return 1;
}

// filter must be null or point to a DB_MV_SPATIAL_FILTER, as the cast cannot check it. The text is
// added to out, which stays with the caller.
int db_sql_gen_mv_query(DB_SESSION* session, const DB_MV_QUERY_SPEC* spec, const void* filter,
                        const char* table, const char* owner, int32_t index, SQL_STRING* out) {
  return vek::db::mv::S_generate(session, spec, static_cast<const DB_MV_SPATIAL_FILTER*>(filter),
                                 table, owner, index, out);
}

int db_sql_gen_mv_sdo_window_query(DB_SESSION* session, const DB_MV_QUERY_SPEC* spec,
                                   const char* spatial_column, const char* table, const char* owner,
                                   int32_t index, SQL_STRING* out) {
  // The column goes into the text as a bare name, so anything but an identifier is refused. Null
  // is allowed and leaves the window out.
  if (spatial_column != nullptr && db_is_sql_identifier(spatial_column) != 1)
    return TQ_INVALID_ARGUMENT;
  // The caller must bind each window the text holds: names ending in 1 for the base side and in 2
  // for the adds side. Kind 11 has no base side, so it uses only the names ending in 2.
  return vek::db::mv::S_generate(session, spec, nullptr, table, owner, index, out, true,
                                 spatial_column);
}

// Alias b, column SHAPE and copy '1' give mdsys.sdo_filter(b.SHAPE, ...) with the binds :gtype1,
// :srid1, :elem_info1 and :ordinates1. SDO_FILTER is Oracle's primary filter, which works on
// approximations, so rows that merely come near the window can pass.
std::string db_sql_mv_sdo_window(const char* alias, const char* column, char copy) {
  const std::string c(1, copy);
  return std::string("mdsys.sdo_filter(") + alias + "." + column + ", MDSYS.SDO_GEOMETRY(:gtype" +
         c + ",:srid" + c + ",NULL,:elem_info" + c + ",:ordinates" + c +
         "),'querytype=window') = 'TRUE'";
}

// The plain C string form of the generator. The sign of capacity decides who provides the memory,
// as generate_into explains.
int db_sql_gen_mv_query(DB_SESSION* session, const DB_MV_QUERY_SPEC* spec,
                        const DB_MV_SPATIAL_FILTER* filter, const char* table, const char* owner,
                        int32_t index, int32_t capacity, char** out) {
  return vek::db::mv::generate_into(capacity, out, [&](SQL_STRING* s) {
    return vek::db::mv::S_generate(session, spec, filter, table, owner, index, s);
  });
}

// With a capacity of 0 or less the text is allocated and the caller frees it; with a positive one
// *out must already point to a buffer of that many bytes. In the allocating mode *out receives the
// text even when write fails, so the caller has to free it whatever the result code.
int vek::db::mv::generate_into(int32_t capacity, char** out,
                               const std::function<int(SQL_STRING*)>& write) {
  if (out == nullptr) return TQ_NULL_ARGUMENT;
  SQL_STRING s;
  if (capacity <= 0) {
    sql_string_init(&s);
    *out = nullptr;
  } else {
    if (*out == nullptr) return TQ_NULL_ARGUMENT;
    S_fixed(&s, *out, capacity);
  }
  const int rc = write(&s);
  if (capacity <= 0) {
    if (s.text == nullptr) {
      // Nothing was appended: hand back an empty text all the same.
      s.text = static_cast<char*>(std::calloc(1, 1));
      if (s.text == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
    }
    *out = s.text;
  }
  return rc;
}

int db_sql_mv_query_length(DB_SESSION* session, const DB_MV_QUERY_SPEC* spec,
                           const DB_MV_SPATIAL_FILTER* filter, const char* table,
                           const char* owner, int32_t index) {
  // One scratch per thread: each thread serves its own session.
  thread_local char scratch[4096];
  char* buffer = scratch;
  // Most of the work is a trial run into the scratch buffer. Only a text that does not fit there
  // is generated a second time, into memory that grows.
  int rc = db_sql_gen_mv_query(session, spec, filter, table, owner, index, 4096, &buffer);
  std::size_t length = std::strlen(scratch);
  if (rc == TQ_TEXT_BUFFER_TOO_SMALL) {
    char* grown = nullptr;
    rc = db_sql_gen_mv_query(session, spec, filter, table, owner, index, 0, &grown);
    length = grown != nullptr ? std::strlen(grown) : 0;
    // generate_into may hand back a text together with an error, so this is freed without looking
    // at rc.
    std::free(grown);
  }
  int32_t result = static_cast<int32_t>(length) + 1;
  // A text of 1200 characters gives 1201 with its terminator, and 2029 when the source state is 0.
  // A null spec gets no addition, and the result is then 1.
  if (spec != nullptr && spec->source_state_id == 0) result += 828;
  return result;
}

// Must agree with the templates: kinds 2 and 3 join two selects with UNION ALL, while 10 and 11
// are a single select. Kinds 4 and 5 count as a union only with a source state other than 0.
int db_sql_mv_query_is_union(const DB_MV_QUERY_SPEC* spec) {
  if (spec == nullptr) return 0;
  if (spec->kind == 2 || spec->kind == 3) return 1;
  return (spec->kind == 4 || spec->kind == 5) && spec->source_state_id != 0 ? 1 : 0;
}

// Tells db_sql_mv_select_list whether an item is a column name that takes the alias in front.
// "objectid" gives 1; "COUNT(*)" and "T.ID" give 0 because of the parenthesis and the dot.
int db_sql_is_plain_identifier(DB_SESSION* session, const char* item) {
  if (item == nullptr || item[0] == '\0') return 0;
  // Numbers and quoted strings are literals, which an alias would break.
  if (std::isdigit(static_cast<unsigned char>(item[0])) != 0 || item[0] == '\'') return 0;
  // An item that opens with a double quote is taken as a quoted name by that character alone.
  if (item[0] == '"') return 1;
  // The whole item is tested, however long: an expression stays one past any length.
  std::string copy = item;
  db_upper_identifier(session, copy.data(), static_cast<int32_t>(copy.size() + 1));
  // NULL consists of allowed letters but is no column; "b.NULL" would not parse.
  if (std::strcmp(copy.c_str(), "NULL") == 0) return 0;
  for (const char ch : std::string_view(copy.c_str()))
    if (std::strchr("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_$#", ch) == nullptr || ch == '\0')
      return 0;
  return 1;
}

// Gives the list as a string, with pretty off. *out is set only on success, and the temporary text
// is freed either way.
int db_sql_mv_select_list(DB_SESSION* session, const DB_MV_TABLE_ENTRY& entry, const char* alias,
                          std::string* out) {
  SQL_STRING list;
  sql_string_init(&list);
  list.pretty = 0;
  const int rc = db_sql_mv_select_list(session, &entry, alias, &list);
  if (rc == 0) *out = sql_string_text(list);
  sql_string_free(&list);
  return rc;
}

int db_sql_mv_select_list(DB_SESSION* session, const DB_MV_TABLE_ENTRY* entry, const char* alias,
                          SQL_STRING* out) {
  if (entry == nullptr || alias == nullptr || out == nullptr) return TQ_NULL_ARGUMENT;
  // The first letter of the alias decides the side: b is the base table, anything else is treated
  // as the adds table.
  const bool base = alias[0] == 'b' || alias[0] == 'B';
  for (int16_t i = 0; i < entry->column_count; ++i) {
    const char* column = entry->columns != nullptr ? entry->columns[i] : nullptr;
    if (column == nullptr) return TQ_NULL_ARGUMENT;
    int rc = 0;
    // For the columns OBJECTID, VEK_STATE_ID and NULL, alias b gives "b.OBJECTID,0
    // VEK_STATE_ID,NULL" and alias a gives "a.OBJECTID,a.VEK_STATE_ID,NULL". Both halves of a
    // union keep the same number and order of columns.
    if (base && strcasecmp(column, "VEK_STATE_ID") == 0) {
      // Base rows belong to state 0; the name stays as the entry writes it.
      rc = sql_string_append(out, "0 ");
      if (rc == 0) rc = sql_string_append(out, column);
    } else {
      if (db_sql_is_plain_identifier(session, column) == 1) {
        rc = sql_string_append(out, alias);
        if (rc == 0) rc = sql_string_append(out, ".");
      }
      if (rc == 0) rc = sql_string_append(out, column);
    }
    if (rc == 0 && i + 1 < entry->column_count) rc = sql_string_append(out, ",");
    if (rc != 0) return rc;
  }
  // An entry that asks for union_rowid needs the table's column types, so the table is described.
  // The extra columns are added only when one of them is kLongRaw.
  if (entry->union_rowid != 0) {
    int16_t count = 0;
    TQ_COLUMN_DEF* columns = nullptr;
    DB_COLUMN_DESC* descriptions = nullptr;
    const int rc = db_table_describe_with_reginfo(session, entry->table_name, nullptr, &count,
                                                  &columns, &descriptions);
    bool long_raw = false;
    for (int16_t i = 0; rc == 0 && descriptions != nullptr && i < count; ++i)
      if (descriptions[i].data_type == vek::db::mv::kLongRaw) long_raw = true;
    // Both arrays are released before rc is looked at, so the error return does not leak them.
    // They come from different allocators and need different calls.
    std::free(columns);
    delete[] descriptions;
    if (rc != 0) return rc;
    if (long_raw) {
      // Both sides add two columns in the same order, the rowid and the state id, so the halves of
      // a union still match. The base side writes a constant 0 for the state.
      const std::string pair = std::string(",") + alias + ".rowid union_rowid" +
                               (base ? std::string(",0 VEK_STATE_ID")
                                     : std::string(",") + alias + ".VEK_STATE_ID");
      if (int r = sql_string_append(out, pair.c_str()); r != 0) return r;
    }
  }
  if (int rc = sql_string_append(out, " "); rc != 0) return rc;
  return sql_string_newline(out);
}

// Names the columns of the S_ subquery, so it may only be used in a select whose FROM clause holds
// the text of db_sql_mv_spatial_from.
int db_sql_mv_spatial_columns(const DB_MV_SPATIAL_FILTER* /*filter*/, SQL_STRING* out) {
  return sql_string_append_list(out, ",S_.sp_fid,S_.eminx,S_.eminy,S_.emaxx,S_.emaxy ",
                                nullptr);
}

int db_sql_mv_spatial_from(DB_SESSION* session, const DB_MV_SPATIAL_FILTER* filter,
                           SQL_STRING* out) {
  if (filter == nullptr) return TQ_NULL_ARGUMENT;
  char index[DB_NAME_SIZE] = {};
  db_spatial_index_table_name(session, nullptr, filter->layer_id, index, sizeof index);
  const auto n = [](int32_t v) { return std::to_string(v); };
  // DISTINCT leaves one row for a feature that lies in several grid cells. The grid range narrows
  // the search, and the envelope test keeps features that overlap or touch the window: for x from
  // 10 to 20, a feature from 18 to 25 stays and one from 21 to 25 goes. The text ends in a comma
  // because the table name follows it in the FROM list.
  const std::string rows[] = {
      "(SELECT DISTINCT sp_fid,eminx,eminy,emaxx,emaxy ",
      std::string("FROM ") + index + " SP_ ",
      "WHERE SP_.gx >= " + n(filter->gx_min) + " AND SP_.gx <= " + n(filter->gx_max) + " AND ",
      "SP_.gy >= " + n(filter->gy_min) + " AND SP_.gy <= " + n(filter->gy_max) + " AND ",
      "SP_.eminx <= " + n(filter->max_x) + " AND SP_.eminy <= " + n(filter->max_y) + " AND ",
      "SP_.emaxx >= " + n(filter->min_x) + " AND SP_.emaxy >= " + n(filter->min_y) + ") S_, ",
  };
  for (const std::string& row : rows)
    if (int rc = sql_string_append_list(out, row.c_str(), nullptr); rc != 0) return rc;
  return TQ_SUCCESS;
}

int db_sql_mv_spatial_where(const DB_MV_SPATIAL_FILTER* filter, const char* alias,
                            SQL_STRING* out) {
  if (filter == nullptr || alias == nullptr) return TQ_NULL_ARGUMENT;
  // One byte longer than the field, so a name that fills the whole field still ends in a
  // terminator.
  char column[sizeof filter->spatial_column + 1] = {};
  std::memcpy(column, filter->spatial_column, sizeof filter->spatial_column);
  return sql_string_append_list(out, " AND S_.sp_fid = ", alias, ".", column, " ", nullptr);
}

int db_sql_mv_log_from(DB_SESSION* session, const TQ_LOGINFO* log, SQL_STRING* out) {
  if (log == nullptr) return TQ_NULL_ARGUMENT;
  const std::string name(log->name, strnlen(log->name, sizeof log->name));
  // Only the owner is taken from the log's name, as the part before the first dot. Without a dot
  // it is the session's user.
  const std::size_t dot = name.find('.');
  std::string owner = dot == std::string::npos
                          ? std::string(session != nullptr ? session->user_name : "")
                          : name.substr(0, dot);
  owner.resize(std::strlen(owner.c_str()));
  db_upper_identifier(session, owner.data(), static_cast<int32_t>(owner.size() + 1));
  const std::string id = std::to_string(log->logfile_data_id);
  // DISTINCT keeps a row id that was logged twice from doubling the joined row. A log GIS.PICK
  // with data id 42 reads GIS.VEK_LOGFILE_DATA where logfile_data_id = 42. The closing comma lets
  // the next table follow.
  int rc = sql_string_append_list(
      out, " (SELECT /*+ USE_HASH (VEK_LOGFILE_DATA) */ DISTINCT vek_row_id ", nullptr);
  if (rc == 0) rc = sql_string_append_list(out, "FROM ", owner.c_str(), ".VEK_LOGFILE_DATA ",
                                           nullptr);
  if (rc == 0)
    rc = sql_string_append_list(out, "WHERE ", owner.c_str(),
                                ".VEK_LOGFILE_DATA.logfile_data_id = ", id.c_str(), ") LF,",
                                nullptr);
  return rc;
}

int db_sql_mv_log_where(const TQ_LOGINFO* log, const char* alias, SQL_STRING* out) {
  if (log == nullptr || alias == nullptr) return TQ_NULL_ARGUMENT;
  // A log of layer feature ids matches target_column; other logs match the registered row-id
  // column. strnlen then bounds the read for a field without a terminator.
  const char* column = (log->flags & TQ_LOG_LAYER_FIDS) != 0 ? log->target_column
                                                             : log->registration.rowid_column;
  const std::string name(column, strnlen(column, TQ_LOG_COLUMN_SIZE));
  return sql_string_append_list(out, " AND LF.vek_row_id = ", alias, ".", name.c_str(), " ",
                                nullptr);
}

namespace {

bool S_begins(const char* out, const char* word) {
  return strncasecmp(out, word, std::strlen(word)) == 0;
}

// The text constraint adds to a where text: "", or a blank and the joined constraint.
std::string S_constraint_text(const char* constraint) {
  // A null or blank constraint adds nothing, so the where text stays as it was.
  if (db_sql_is_blank(constraint) == 1) return {};
  const char* rest = constraint;
  while (*rest == ' ' || *rest == '\t' || *rest == '\n') ++rest;
  // The constraint's own keyword is replaced: "WHERE b = 2" after "a = 1" gives "a = 1 and b = 2".
  // The 6 skips the word and its blank.
  if (S_begins(rest, "where ")) return std::string(" and ") + (rest + 6);
  // These words open a clause of their own, which cannot follow "and", so a blank is enough.
  if (S_begins(rest, "order") || S_begins(rest, "group") || S_begins(rest, "union"))
    return std::string(" ") + constraint;
  return std::string(" and ") + constraint;
}

}  // namespace

int db_sql_append_constraint(char* where, std::size_t capacity, const char* constraint) {
  if (where == nullptr) return TQ_NULL_ARGUMENT;
  const std::string added = S_constraint_text(constraint);
  const std::size_t length = std::strlen(where);
  // The size is tested before anything is written, so a refused call leaves where unchanged.
  // Adding "b = 2" to "a = 1" needs 5 + 10 + 1 = 16 bytes.
  if (length + added.size() + 1 > capacity) return TQ_TEXT_BUFFER_TOO_SMALL;
  std::memcpy(where + length, added.c_str(), added.size() + 1);
  return TQ_SUCCESS;
}

extern "C" int DB_sql_append_constraint(char* where, const char* constraint) {
  // A null where is accepted here, whereas the form with a capacity returns TQ_NULL_ARGUMENT.
  if (where == nullptr) return TQ_SUCCESS;
  // The caller's buffer holds both texts and the six characters the join may add.
  const std::size_t room =
      std::strlen(where) + (constraint != nullptr ? std::strlen(constraint) : 0) + 6 + 1;
  // The join adds at most five characters, " and ", so the size test cannot fail with this room
  // and the result need not be looked at.
  db_sql_append_constraint(where, room, constraint);
  return TQ_SUCCESS;
}

// The same join for C callers who know their buffer size; unlike the form above, it reports a text
// that does not fit.
extern "C" int DB_sql_append_constraint_capacity(char* where, std::size_t capacity,
                                                 const char* constraint) {
  return db_sql_append_constraint(where, capacity, constraint);
}
