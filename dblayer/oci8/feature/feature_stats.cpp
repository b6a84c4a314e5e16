// Column statistics over the rows of a query (one summary SELECT, and the histogram of
// distinct values counted in one pass over sorted array fetches), and the nulling of a
// layer's spatial column through one PL/SQL block that commits every 10000 keys.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/system/api_entry.h"
#include "dblayer/oci8/core/db_coldefs.h"
#include "dblayer/oci8/core/db_dbms.h"
#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/core/db_ora.h"
#include "dblayer/oci8/core/sql_string.h"
#include "dblayer/oci8/version/version_query.h"
#include "vek/db_layer.h"
#include "vek/db_table_stats.h"
#include "vek/tqs_debug.h"
#include "vek/vek_codes.h"
#include "vek/vek_types.h"

using vek::db::format;

namespace {

// Computes statistics over a query's rows and sets a layer's spatial column to NULL. For
// statistics, S_calculate_stats checks the names, fills an S_QUERY and runs up to two statements:
// one SELECT with the summaries, then one sorted by the column for the distinct values. Both get
// their FROM and WHERE from S_stats_from_clause, which retries with a feature table joined in when
// a column is unknown. The distinct entries belong to the result until DB_table_stats_release
// frees them. The nulling is separate: it builds a PL/SQL block as text and runs it once.
constexpr int kGrowth = 50;

// The inputs shared by the summary and the distinct query. The pointers are borrowed from the
// caller and must last for the whole call; log_owner is a copy, since it is parsed out of the
// log's name.
struct S_QUERY {
  DB_SESSION* session;
  const char* column;  // may be null
  const TQ_SQL_CONSTRUCT* construct;
  const DB_MV_QUERY_SPEC* spec;
  const TQ_LOGINFO* log;
  const char* where;  // after the leading "where", or null
  std::string log_owner;
};

// The spec's entry for table i when it reads that table through its multiversion view.
const DB_MV_TABLE_ENTRY* S_versioned_entry(const DB_MV_QUERY_SPEC* spec, int32_t i) {
  if (spec == nullptr || spec->kind == 0 || i >= spec->entry_count) return nullptr;
  const DB_MV_TABLE_ENTRY* e = &spec->entries[i];
  // Registration id 0 marks a table read directly, without the multiversion view.
  return e->registration_id != 0 ? e : nullptr;
}

// ORDERED makes Oracle join in the order of the FROM list, so it works together with
// S_stats_from_clause, which puts the log-file subquery first. log_owner must be filled before.
std::string S_log_hint(const S_QUERY& q) {
  const char* o = q.log_owner.c_str();
  return format("select /*+ ORDERED INDEX(%s.VEK_LOGFILE_DATA %s.VEK_LOGFILE_DATA_IDX1) "
                "INDEX(%s.VEK_LOGFILE_DATA %s.VEK_LOGFILE_DATA_IDX2) */ ",
                o, o, o, o);
}

// Turns an Oracle error into a code of this library. A positive rc is the Oracle number itself,
// otherwise the number is taken from the session.
int S_map_describe_error(DB_SESSION* session, int rc) {
  const int ora = rc > 0 ? rc : session->xerr.dbms_code;
  switch (ora) {
    case 920:
      session->xerr.error_code = TQ_INVALID_SQL;
      return TQ_INVALID_SQL;
    case 942: return TQ_TABLE_NOEXIST;
    case DB_ORA_COLUMN_NOT_FOUND: return TQ_COLUMN_NOEXIST;
    // Wrong data type, illegal use of a LONG column and invalid number all mean that the column
    // cannot take the function asked for.
    case 932:
    case 997:
    case 1722: return TQ_INVALID_STATS_TYPE;
    default:
      session->xerr.error_code = TQ_DBMS_ERROR;
      return TQ_DBMS_ERROR;
  }
}

// The log-file condition, without its leading connective.
std::string S_log_condition(const S_QUERY& q) {
  const TQ_REGINFO& reg = q.log->registration;
  // The log holds either feature ids or row ids. Feature ids are compared with the log's target
  // column, row ids with the table's row id column.
  if ((q.log->flags & TQ_LOG_LAYER_FIDS) != 0)
    return format(" LF_.vek_row_id = %s.%s.%s ", reg.owner, reg.table_name,
                  q.log->target_column);
  return format(" LF_.vek_row_id = %s.%s.%s", reg.owner, reg.table_name, reg.rowid_column);
}

// Prepares select_list + FROM and WHERE into sda, trying the feature-table joins when the
// database does not know a column. 0 or a code (-38, -103, -37, -42, -51).
int S_stats_from_clause(const S_QUERY& q, DB_SDA* sda, bool order, const std::string& select) {
  DB_SESSION* session = q.session;
  const TQ_SQL_CONSTRUCT& c = *q.construct;
  // One slot for each table of the query, null where the table has no layer, so that index i means
  // the same in layers and c.tables.
  std::vector<TQ_LAYERINFO*> layers(static_cast<std::size_t>(c.num_tables), nullptr);
  for (int32_t i = 0; i < c.num_tables; ++i) {
    TQ_LAYERINFO* layer = nullptr;
    const int rc = DB_layer_get_info_by_table_name(session, nullptr, c.tables[i], nullptr,
                                                   session->user_name, &layer);
    // A plain table without a layer is allowed; another lookup failure ends the call.
    if (rc == TQ_LAYER_NOEXIST) continue;
    if (rc != 0) return rc;
    layers[static_cast<std::size_t>(i)] = layer;
    // The spatial column itself is refused, since statistics on shapes are not offered.
    if (q.column != nullptr &&
        db_column_name_matches(session, q.column, session->user_name, nullptr, layer->owner,
                               layer->table_name, layer->spatial_column) != 0)
      return TQ_INVALID_STATS_TYPE;
  }
  std::string from = " from ";
  // The subquery comes first for the ORDERED hint. DISTINCT keeps a row that was logged twice from
  // being counted twice in the join.
  if (q.log != nullptr)
    from += format("(SELECT DISTINCT vek_row_id FROM %s.VEK_LOGFILE_DATA WHERE "
                   "%s.VEK_LOGFILE_DATA.logfile_data_id = %d) LF_, ",
                   q.log_owner.c_str(), q.log_owner.c_str(), q.log->logfile_data_id);
  for (int32_t i = 0; i < c.num_tables; ++i) {
    if (S_versioned_entry(q.spec, i) != nullptr) {
      char* text = nullptr;
      const int rc = db_sql_gen_mv_query(session, q.spec, nullptr, c.tables[i],
                                         session->user_name, i, 0, &text);
      if (rc == 0) from += format(" %s,", text);
      // The generated text is ours to free, and it has already been copied into the FROM list.
      // Freeing before the test of rc covers the failure path too.
      std::free(text);
      if (rc != 0) return rc;
      continue;
    }
    // A query may name a feature table as owner.spatial_column. Such a name is replaced by the
    // real feature table with the spatial column as its alias: GIS.SHAPE becomes "<feature table>
    // SHAPE", so that SHAPE.<column> in the query still resolves.
    const TQ_LAYERINFO* feature_of = nullptr;
    for (const TQ_LAYERINFO* l : layers)
      if (l != nullptr && db_table_name_matches(session, c.tables[i], l->owner,
                                                l->spatial_column) != 0)
        feature_of = l;
    if (feature_of != nullptr) {
      char feature[DB_NAME_SIZE] = {};
      db_layer_feature_table_name(feature_of, feature, sizeof feature, 1);
      from += format("%s %s,", feature, feature_of->spatial_column);
    } else {
      from += format("%s,", c.tables[i]);
    }
  }
  // Each table added a trailing comma, and the last one must go before the WHERE clause.
  from.pop_back();
  // Both the first attempt and the retries end this way. The connective is passed in because the
  // log condition may be the first condition or a further one.
  auto tail = [&](const std::string& connective_where) {
    std::string t;
    if (q.log != nullptr) t += connective_where + S_log_condition(q);
    if (order && q.column != nullptr) t += format(" order by %s", q.column);
    return t;
  };
  std::string sql = select + from;
  if (q.where != nullptr) sql += format(" where %s", q.where);
  sql += tail(q.where != nullptr ? " and " : " where ");
  int rc = db_sda_prepare_stmt(sda, sql.c_str());
  // A describe run makes the database resolve the names without fetching rows. The rows come when
  // the caller executes the same statement.
  if (rc == 0) rc = db_sda_execute_stmt(sda, 0, DB_EXEC_DESCRIBE);
  if (rc == 0) return TQ_SUCCESS;
  // The error number may be in the return code, in the statement or in the session, and its sign
  // may differ. It is made positive for the comparison below.
  int ora = rc > 0 ? rc : sda->last_ora != 0 ? sda->last_ora : session->xerr.dbms_code;
  if (ora < 0) ora = -ora;
  // A column of the feature table named through the business table: join each layer's
  // feature table in turn.
  for (int32_t i = 0; ora == DB_ORA_COLUMN_NOT_FOUND && i < c.num_tables; ++i) {
    // Each retry starts from the same FROM list, so just one feature table is added at a time. The
    // loop goes on only while the error is an unknown column; another error ends it and is the one
    // reported.
    const TQ_LAYERINFO* l = layers[static_cast<std::size_t>(i)];
    if (l == nullptr) continue;
    char feature[DB_NAME_SIZE] = {};
    db_layer_feature_table_name(l, feature, sizeof feature, 1);
    // Normalized storage keys its geometry rows by SDO_GID, the other kinds by FID. Either one is
    // matched with the id in the business table's spatial column.
    const char* key = (l->layer_flags & DB_STORAGE_NORMALIZED) != 0 ? "SDO_GID" : "FID";
    std::string retry = select + from + format(",%s %s where %s.%s = %s.%s", feature,
                                               l->spatial_column, l->spatial_column, key,
                                               c.tables[i], l->spatial_column);
    // The parentheses keep an OR in the caller's condition from escaping the join: "a = 1 or b =
    // 2" without them would pair each b = 2 row with all features.
    if (q.where != nullptr) retry += format(" and (%s)", q.where);
    retry += tail(" and ");
    // Free and init reset the statement, so the slot counts that the caller chose are carried
    // over. The caller's defines rely on them.
    const int32_t defines = sda->define_slots, binds = sda->bind_slots;
    db_sda_free(sda);
    db_sda_init(session, sda);
    sda->define_slots = defines;
    sda->bind_slots = binds;
    rc = db_sda_prepare_stmt(sda, retry.c_str());
    if (rc == 0) rc = db_sda_execute_stmt(sda, 0, DB_EXEC_DESCRIBE);
    if (rc == 0) {
      // The failed first attempt left its error in the session; it must not outlast a retry that
      // worked.
      db_clear_xerr(session);
      return TQ_SUCCESS;
    }
    ora = rc > 0 ? rc : sda->last_ora != 0 ? sda->last_ora : session->xerr.dbms_code;
    if (ora < 0) ora = -ora;
  }
  return S_map_describe_error(session, ora);
}

// ---- Distinct values --------------------------------------------------------------------------

struct S_DISTINCT {
  // Belongs to the result structure; this helper just fills it.
  TQ_DISTINCT_STATS* h;
  int32_t width = 0;  // string element size, width + 1
  // 0 or less means no limit.
  int32_t max = 0;
};

// Makes room for one more entry. No capacity is stored: the arrays are full whenever count is a
// multiple of 50, so at count 50 values grows to 100 entries and strings get a second block. The
// strings sit in separate blocks that do not move, which keeps the string pointers of earlier
// entries good when values is reallocated.
int S_distinct_grow(S_DISTINCT& d) {
  TQ_DISTINCT_STATS* h = d.h;
  if (h->count % kGrowth != 0 || (h->count == 0 && h->values != nullptr)) return TQ_SUCCESS;
  auto* values = static_cast<TQ_DISTINCT_VALUE*>(std::realloc(
      h->values, static_cast<std::size_t>(h->count + kGrowth) * sizeof(TQ_DISTINCT_VALUE)));
  // A failed realloc leaves the old array in h->values, where S_release_distinct can still free
  // it.
  if (values == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  h->values = values;
  if (h->value_type == TQ_STRING) {
    auto* blocks = static_cast<char**>(
        std::realloc(h->blocks, static_cast<std::size_t>(h->block_count + 1) * sizeof(char*)));
    if (blocks == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
    h->blocks = blocks;
    char* block = static_cast<char*>(
        std::calloc(static_cast<std::size_t>(kGrowth), static_cast<std::size_t>(d.width)));
    if (block == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
    // Counted only once the block exists, so the release loop does not meet an unset pointer.
    h->blocks[h->block_count++] = block;
  }
  return TQ_SUCCESS;
}

// Opens a new entry (0, -1003 at the maximum, -12); the caller fills its value.
int S_distinct_open(S_DISTINCT& d, TQ_DISTINCT_VALUE** entry) {
  TQ_DISTINCT_STATS* h = d.h;
  // Checked before anything is added: with a maximum of 3, the fourth distinct value returns the
  // error and the three entries stay usable.
  if (d.max > 0 && h->count >= d.max) return TQ_TOO_MANY_DISTINCT_VALUES;
  if (int rc = S_distinct_grow(d); rc != 0) return rc;
  *entry = &h->values[h->count];
  **entry = TQ_DISTINCT_VALUE{};
  (*entry)->count = 1;
  // The slot follows from count before it is raised. Entry 53 lies in the second block at slot 3,
  // that is 3 * width bytes in.
  if (h->value_type == TQ_STRING)
    (*entry)->value.string =
        h->blocks[h->block_count - 1] + static_cast<std::size_t>(h->count % kGrowth) *
                                            static_cast<std::size_t>(d.width);
  ++h->count;
  return TQ_SUCCESS;
}

// The query is sorted by the column, so equal values are neighbours and comparing with the newest
// entry is enough. Unsorted input would give several entries for one value.
TQ_DISTINCT_VALUE* S_last(S_DISTINCT& d) {
  return d.h->count == 0 ? nullptr : &d.h->values[d.h->count - 1];
}

// The sorted values 4, 4, 9 give two entries: 4 with count 2 and 9 with count 1.
int S_distinct_add_int(S_DISTINCT& d, int32_t v) {
  TQ_DISTINCT_VALUE* last = S_last(d);
  if (last != nullptr && last->value.integer == v) {
    ++last->count;
    return TQ_SUCCESS;
  }
  TQ_DISTINCT_VALUE* e = nullptr;
  if (int rc = S_distinct_open(d, &e); rc != 0) return rc;
  e->value.integer = v;
  return TQ_SUCCESS;
}

int S_distinct_add_double(S_DISTINCT& d, double v) {
  TQ_DISTINCT_VALUE* last = S_last(d);
  // Neither smaller nor greater stands for equal.
  if (last != nullptr && !(last->value.real < v) && !(last->value.real > v)) {
    ++last->count;
    return TQ_SUCCESS;
  }
  TQ_DISTINCT_VALUE* e = nullptr;
  if (int rc = S_distinct_open(d, &e); rc != 0) return rc;
  e->value.real = v;
  return TQ_SUCCESS;
}

// v must have at least width - 1 readable bytes, which holds for an element of the fetch buffer,
// whose size is width.
int S_distinct_add_string(S_DISTINCT& d, const char* v) {
  TQ_DISTINCT_VALUE* last = S_last(d);
  const auto width = static_cast<std::size_t>(d.width);
  if (last != nullptr && std::strncmp(last->value.string, v, width) == 0) {
    ++last->count;
    return TQ_SUCCESS;
  }
  TQ_DISTINCT_VALUE* e = nullptr;
  if (int rc = S_distinct_open(d, &e); rc != 0) return rc;
  // Copies the fixed size and then sets the last byte, so the stored string is terminated in any
  // case.
  std::memcpy(e->value.string, v, width - 1);
  e->value.string[width - 1] = '\0';
  return TQ_SUCCESS;
}

// Compares the raw 7 bytes of the Oracle DATE, as the entry itself holds just the broken-down
// fields. previous and has_previous belong to the caller and carry the last raw date from row to
// row, also across fetches.
int S_distinct_add_date(S_DISTINCT& d, const unsigned char* v, unsigned char* previous,
                        bool* has_previous) {
  TQ_DISTINCT_VALUE* last = S_last(d);
  if (last != nullptr && *has_previous && std::memcmp(previous, v, 7) == 0) {
    ++last->count;
    return TQ_SUCCESS;
  }
  TQ_DISTINCT_VALUE* e = nullptr;
  if (int rc = S_distinct_open(d, &e); rc != 0) return rc;
  struct tm t{};
  db_date_to_tm(v, &t);
  // The nine fields are stored in the order of struct tm, with its conventions: months from 0 and
  // years from 1900.
  const int fields[9] = {t.tm_sec, t.tm_min,  t.tm_hour, t.tm_mday, t.tm_mon,
                         t.tm_year, t.tm_wday, t.tm_yday, t.tm_isdst};
  for (int i = 0; i < 9; ++i) e->value.date[i] = fields[i];
  std::memcpy(previous, v, 7);
  *has_previous = true;
  return TQ_SUCCESS;
}

// Describes the column, chooses a fetch type for it, then counts runs of equal values over array
// fetches. On a failure or at the maximum, h keeps what was collected so far, and the caller
// decides whether to keep it.
int S_calculate_distinct_values(const S_QUERY& q, int32_t max, int32_t* width,
                                TQ_DISTINCT_STATS* h) {
  if (q.column == nullptr) return TQ_COLUMN_NOEXIST;
  DB_SESSION* session = q.session;
  const std::string select =
      q.log != nullptr ? S_log_hint(q) + q.column + " " : format("select %s ", q.column);
  vek::db::SdaGuard g(session);
  g.sda.define_slots = 1;
  int rc = S_stats_from_clause(q, &g.sda, true, select);
  // The same finding gets the code that belongs to the distinct query.
  if (rc == TQ_INVALID_STATS_TYPE) return TQ_INVALID_DISTINCT_TYPE;
  if (rc != 0) return rc;
  DB_COLUMN_DESC desc{};
  if ((rc = db_sda_describe_column(&g.sda, &desc, 1)) != 0) {
    db_set_dbms_error(session, db_sda_get_error(&g.sda));
    return TQ_DBMS_ERROR;
  }
  *width = desc.data_size;
  S_DISTINCT d{h};
  d.max = max;
  int32_t rows = 0;
  int32_t element = 0;
  uint16_t type = 0;
  switch (desc.data_type) {
    case 1:
    case 96:
      h->value_type = TQ_STRING;
      // One byte more than the column for the terminator. The arrays of all types hold about 20000
      // bytes: a column of 30 bytes has elements of 31 and so 645 rows, integers have 5000 rows of
      // 4 bytes.
      element = desc.data_size + 1;
      rows = 20000 / element;
      type = SQLT_STR;
      d.width = element;
      break;
    case 2:
      // Nine digits fit a 32-bit integer, as 999999999 is below 2147483647; ten might not.
      // Precision 38 is how Oracle describes an INTEGER column. Other numbers are counted as
      // doubles.
      if ((desc.scale == 0 && desc.precision > 0 && desc.precision <= 9) ||
          desc.precision == 38) {
        h->value_type = TQ_INTEGER;
        rows = 5000;
        element = 4;
        type = SQLT_INT;
      } else {
        h->value_type = TQ_DOUBLE;
        rows = 2500;
        element = 8;
        type = SQLT_FLT;
      }
      break;
    case 12:
      h->value_type = TQ_DATE;
      rows = 2857;
      element = 7;
      type = SQLT_DAT;
      break;
    default:
      return TQ_INVALID_DISTINCT_TYPE;
  }
  // An element wider than 20000 bytes gives 0 rows by the division, and the fetch needs room for
  // at least one.
  if (rows < 1) rows = 1;
  std::vector<unsigned char> buffer(static_cast<std::size_t>(rows) *
                                    static_cast<std::size_t>(element));
  std::vector<int16_t> indicators(static_cast<std::size_t>(rows));
  if ((rc = db_sda_define_array(&g.sda, 1, buffer.data(), element, type, indicators.data(),
                                nullptr, static_cast<uint32_t>(element), nullptr)) != 0) {
    db_set_dbms_error(session, db_sda_get_error(&g.sda));
    return TQ_DBMS_ERROR;
  }
  unsigned char previous_date[7] = {};
  bool has_previous_date = false;
  int32_t seen = 0;
  // The execute already brings the first array of rows; the fetch at the end of the loop brings
  // the later ones.
  rc = db_sda_execute(&g.sda, static_cast<uint32_t>(rows));
  for (;;) {
    if (rc != 0 && rc != DB_ORA_NO_DATA) {
      const int ora = rc > 0 ? rc : session->xerr.dbms_code;
      if (ora == 997 || ora == -997) return TQ_INVALID_DISTINCT_TYPE;
      return rc < 0 ? rc : db_map_dbms_error(session, rc);
    }
    // row_count is the running total over all fetches, so the difference to seen is the size of
    // this batch: totals of 5000, 10000 and 11200 give batches of 5000, 5000 and 1200.
    const int32_t total = g.sda.row_count;
    for (int32_t i = 0; i < total - seen; ++i) {
      // NULLs get no entry and are not counted.
      if (indicators[static_cast<std::size_t>(i)] == -1) continue;
      const unsigned char* v = &buffer[static_cast<std::size_t>(i) * static_cast<std::size_t>(element)];
      int add = TQ_SUCCESS;
      switch (h->value_type) {
        case TQ_INTEGER: {
          int32_t x = 0;
          // Copied out because the buffer is an array of bytes, not of integers.
          std::memcpy(&x, v, 4);
          add = S_distinct_add_int(d, x);
          break;
        }
        case TQ_DOUBLE: {
          double x = 0;
          std::memcpy(&x, v, 8);
          add = S_distinct_add_double(d, x);
          break;
        }
        case TQ_STRING:
          add = S_distinct_add_string(d, reinterpret_cast<const char*>(v));
          break;
        default:
          add = S_distinct_add_date(d, v, previous_date, &has_previous_date);
          break;
      }
      // Reaching the maximum also ends the scan here, with the remaining rows unread.
      if (add != 0) return add;
    }
    seen = total;
    // Tested after the batch was counted, because the fetch that reports the end may still have
    // delivered rows.
    if (rc == DB_ORA_NO_DATA) return TQ_SUCCESS;
    rc = db_sda_fetch_stmt(&g.sda, static_cast<uint32_t>(rows));
    // The error is recorded while the statement still has it; the test at the top of the loop then
    // returns.
    if (rc != 0 && rc != DB_ORA_NO_DATA) db_set_dbms_error(session, db_sda_get_error(&g.sda));
  }
}

// The strings of the entries point into the blocks, so they are freed with those and not one by
// one. Null is accepted.
void S_release_distinct(TQ_DISTINCT_STATS* h) {
  if (h == nullptr) return;
  for (int32_t i = 0; i < h->block_count; ++i) std::free(h->blocks[i]);
  std::free(h->blocks);
  std::free(h->values);
  std::free(h);
}

bool S_column_name_ok(const char* column) {
  // owner.table.column at most, each part an identifier.
  std::string part;
  int parts = 0;
  // The loop also handles the terminator, so that the last part is checked like the others. An
  // empty part, as in "A..B", is refused, and "A.B.C.D" fails the count of three at the end.
  for (const char* p = column;; ++p) {
    if (*p == '.' || *p == '\0') {
      if (part.empty() || db_is_sql_identifier(part.c_str()) == 0) return false;
      ++parts;
      part.clear();
      if (*p == '\0') break;
    } else {
      part += *p;
    }
  }
  return parts <= 3;
}

// Runs the summary query when a function or the count is asked for, and the distinct query when
// that flag is set. *out is overwritten without freeing, so distinct entries of an earlier call
// must be released first.
int S_calculate_stats(DB_SESSION* session, const char* column, int32_t flags,
                      const TQ_SQL_CONSTRUCT* construct, const DB_MV_QUERY_SPEC* spec,
                      const TQ_LOGINFO* log, int32_t max, int32_t* width, TQ_TABLE_STATS* out) {
  db_clear_xerr(session);
  *out = TQ_TABLE_STATS{};
  // An empty name counts as no column. That is enough for a plain row count, while the functions
  // and the distinct values need one.
  if (column != nullptr && column[0] == '\0') column = nullptr;
  if (column != nullptr && !S_column_name_ok(column)) return TQ_COLUMN_NOEXIST;
  const char* where = db_sql_skip_where(construct->where_clause);
  // The condition is embedded in a larger statement, in places within parentheses, so its own must
  // balance.
  if (where != nullptr && !vek::db::is_balanced_expression(where)) return TQ_INVALID_SQL;
  for (int32_t i = 0; i < construct->num_tables; ++i)
    if (construct->tables[i] == nullptr || db_is_sql_table_name(construct->tables[i]) == 0)
      return TQ_INVALID_ARGUMENT;
  S_QUERY q{session, column, construct, spec, log, where, {}};
  if (log != nullptr) {
    char owner[DB_OWNER_SIZE] = {};
    char name[DB_TABLE_SIZE] = {};
    db_parse_table_name(session, log->name, session->user_name, nullptr, owner, name);
    q.log_owner = owner;
  }
  std::string select = log != nullptr ? S_log_hint(q) : "select ";
  // The order of this table fixes the order of the select items, and the define loop below walks
  // it again in the same way. An entry added here needs a larger indicators array as well.
  struct {
    int32_t bit;
    const char* function;
    double* target;
  } summaries[] = {{TQ_STATS_MIN, "min", &out->minimum},
                   {TQ_STATS_AVG, "avg", &out->average},
                   {TQ_STATS_MAX, "max", &out->maximum},
                   {TQ_STATS_STDDEV, "stddev", &out->std_deviation}};
  int items = 0;
  for (const auto& s : summaries) {
    if ((flags & s.bit) == 0) continue;
    if (column == nullptr) return TQ_COLUMN_NOEXIST;
    select += format("%s (%s),", s.function, column);
    ++items;
  }
  if ((flags & TQ_STATS_COUNT) != 0) {
    select += "count(*),";
    ++items;
  }
  // With just the distinct flag set there is nothing to select here.
  if (items > 0) {
    select.pop_back();
    vek::db::SdaGuard g(session);
    g.sda.define_slots = items;
    int rc = S_stats_from_clause(q, &g.sda, false, select);
    if (rc != 0) return rc;
    int16_t indicators[5] = {};
    int32_t position = 1;
    for (const auto& s : summaries) {
      if ((flags & s.bit) == 0) continue;
      if (rc == 0)
        rc = db_sda_define_by_pos(&g.sda, position, s.target, 8, SQLT_FLT,
                                  &indicators[position - 1], nullptr, nullptr);
      // Positions count the selected items and not the table entries: with minimum and maximum
      // asked for, the maximum is item 2. The row count, added last to the select list, takes the
      // next position.
      ++position;
    }
    if ((flags & TQ_STATS_COUNT) != 0 && rc == 0)
      rc = db_sda_define_by_pos(&g.sda, position, &out->row_count, 4, SQLT_INT,
                                &indicators[position - 1], nullptr, nullptr);
    if (rc != 0) {
      db_set_dbms_error(session, db_sda_get_error(&g.sda));
      return TQ_DBMS_ERROR;
    }
    rc = db_sda_execute(&g.sda, 1);
    // NULLs skipped by an aggregate function are reported as a warning; the results are still
    // good.
    if (rc != 0 && rc != DB_ORA_NULL_IN_AGGREGATE) {
      const int ora = rc > 0 ? rc : session->xerr.dbms_code;
      if (ora == 1722 || ora == 932 || ora == 997) return TQ_INVALID_STATS_TYPE;
      if (ora == 1405 || rc == DB_ORA_NO_DATA) return TQ_SUCCESS;
      return rc < 0 ? rc : TQ_DBMS_ERROR;
    }
    for (int i = 0; i < 4; ++i)
      if (indicators[i] == -1) *summaries[i].target = 0;
  }
  if ((flags & TQ_STATS_DISTINCT) == 0) return TQ_SUCCESS;
  // Zeroed, so the counts start at 0 and the first realloc gets null pointers and allocates.
  auto* h = static_cast<TQ_DISTINCT_STATS*>(std::calloc(1, sizeof(TQ_DISTINCT_STATS)));
  if (h == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  out->distinct = h;
  const int rc = S_calculate_distinct_values(q, max, width, h);
  // When there are too many values, the entries up to the maximum are kept and returned together
  // with the error code. After other failures the partial result is freed, and out->distinct is
  // null.
  if (rc != 0 && rc != TQ_TOO_MANY_DISTINCT_VALUES) {
    S_release_distinct(h);
    out->distinct = nullptr;
  }
  return rc;
}

// ---- Nulling ----------------------------------------------------------------------------------

// The loop of one table; keys from the smallest - 1 up, so that keys of 0 and below (a
// row-id column may hold them) are nulled too.
int S_null_loop(SQL_STRING* b, const char* cursor, const std::string& table, const char* key,
                const char* column, const char* where) {
  // The bounds are read and the cursor closed before the first UPDATE. This matters when the key
  // is the column being nulled, since its minimum and maximum change as the loop runs.
  int rc = sql_string_append_list(b, "OPEN ", cursor, "; ", nullptr);
  if (rc == 0)
    rc = sql_string_append_list(b, "FETCH ", cursor, " INTO ", "start_spatial_value, max_count; ",
                                nullptr);
  if (rc == 0) rc = sql_string_append_list(b, "CLOSE ", cursor, "; ", nullptr);
  // Both window limits are exclusive. With keys from 1 to 20000, start is 0 and end 10001, which
  // covers 1 to 10000; the next window, 10000 to 20001, covers the rest.
  if (rc == 0)
    rc = sql_string_append_list(b, "end_spatial_value := start_spatial_value + commit_interval + 1; ",
                                nullptr);
  // The loop ends once start has reached the largest key. On an empty table both bounds are NULL,
  // the comparison is not true and the loop does not run.
  if (rc == 0)
    rc = sql_string_append_list(b, "while start_spatial_value <  max_count LOOP ", nullptr);
  if (rc == 0)
    rc = sql_string_append_list(b, "update ", table.c_str(), " set ", column, " = NULL  ",
                                nullptr);
  // The parentheses keep an OR in the condition from reaching past the key window.
  if (rc == 0)
    rc = where != nullptr ? sql_string_append_list(b, "WHERE (", where, ") AND ", nullptr)
                          : sql_string_append_list(b, "WHERE ", nullptr);
  if (rc == 0) rc = sql_string_append_list(b, key, " > start_spatial_value  ", nullptr);
  if (rc == 0) rc = sql_string_append_list(b, "AND ", key, " < end_spatial_value;  ", nullptr);
  // Each window is its own transaction, which keeps the undo small. Windows already done stay
  // nulled if a later one fails.
  if (rc == 0) rc = sql_string_append_list(b, "COMMIT; ", nullptr);
  // start must be taken from end before end moves on. The - 1 makes up for the exclusive limits:
  // after the window up to 10001, start is 10000 and key 10001 is the first of the next.
  if (rc == 0)
    rc = sql_string_append_list(b, "start_spatial_value := end_spatial_value - 1; ", nullptr);
  if (rc == 0)
    rc = sql_string_append_list(b, "end_spatial_value := end_spatial_value + commit_interval; ",
                                nullptr);
  if (rc == 0) rc = sql_string_append_list(b, "end LOOP; ", nullptr);
  return rc;
}

// Builds one anonymous block that declares the cursors and variables, then runs the loop for the
// business table and, for a multiversion table, for its adds table too. After the first failed
// append the rest are skipped, and the code is returned before anything runs.
int S_null_spatial_column(DB_SESSION* session, const TQ_LAYERINFO& layer,
                          const TQ_REGINFO& reg, const char* where_text) {
  const char* where = db_sql_skip_where(where_text);
  if (where != nullptr && !vek::db::is_balanced_expression(where)) return TQ_INVALID_SQL;
  const bool sdo_column = (layer.layer_flags & DB_STORAGE_SDO_COLUMN) != 0;
  // With an SDO column the spatial column holds an object that cannot be ranged over, so the
  // windows run over the row id column. Otherwise the spatial column holds the feature id and
  // serves as its own key.
  const char* key = sdo_column ? reg.rowid_column : layer.spatial_column;
  if (key[0] == '\0') return TQ_NO_ROWID_COLUMN;
  char qualified[DB_NAME_SIZE] = {};
  db_layer_qualified_name(&layer, qualified, sizeof qualified);
  const std::string table = qualified;
  const bool versioned = (reg.object_flags & TQ_REG_MULTIVERSION) != 0;
  char adds_name[DB_NAME_SIZE] = {};
  if (versioned) db_adds_table_name(reg.registration_id, layer.owner, adds_name, sizeof adds_name);
  const std::string adds = adds_name;
  SQL_STRING b;
  sql_string_init(&b);
  vek::db::SqlStringGuard guard(b);
  int rc = sql_string_append_list(&b, "DECLARE ", nullptr);
  if (rc == 0) rc = sql_string_append_list(&b, "CURSOR query_attr_cursor IS ", nullptr);
  if (rc == 0)
    rc = sql_string_append_list(&b, "SELECT min(", key, ") - 1, max(", key, ") ", nullptr);
  if (rc == 0) rc = sql_string_append_list(&b, "FROM ", table.c_str(), "; ", nullptr);
  // The second cursor is declared only when the block has a loop that uses it.
  if (versioned) {
    if (rc == 0) rc = sql_string_append_list(&b, "CURSOR query_adds_cursor IS ", nullptr);
    if (rc == 0)
      rc = sql_string_append_list(&b, "SELECT min(", key, ") - 1, max(", key, ") ", nullptr);
    if (rc == 0) rc = sql_string_append_list(&b, "FROM ", adds.c_str(), "; ", nullptr);
  }
  // The type comes from the business table's key, and the same variable serves the adds table's
  // loop.
  if (rc == 0)
    rc = sql_string_append_list(&b, "max_count ", table.c_str(), ".", key, "%TYPE; ", nullptr);
  if (rc == 0) rc = sql_string_append_list(&b, "start_spatial_value PLS_INTEGER; ", nullptr);
  if (rc == 0) rc = sql_string_append_list(&b, "end_spatial_value PLS_INTEGER; ", nullptr);
  if (rc == 0)
    rc = sql_string_append_list(&b, "commit_interval PLS_INTEGER := ", "10000", "; ", nullptr);
  if (rc == 0) rc = sql_string_append_list(&b, "BEGIN ", nullptr);
  if (rc == 0)
    rc = S_null_loop(&b, "query_attr_cursor", table, key, layer.spatial_column, where);
  if (rc == 0 && versioned)
    rc = S_null_loop(&b, "query_adds_cursor", adds, key, layer.spatial_column, where);
  if (rc == 0) rc = sql_string_append_list(&b, "END; ", nullptr);
  if (rc != 0) return rc;
  // The COMMITs in the block also commit what the session had pending, so a caller cannot roll
  // this back with its own transaction.
  rc = db_sda_execute_immediate(session, b.text, 0, DB_EXEC_NORMAL);
  if (rc != 0) {
    TQS_print_debug(stderr, "DB_layer_null_spatial_column() Error executing SQL (%d).\n", rc);
    session->xerr.error_code = TQ_DBMS_ERROR;
    return TQ_DBMS_ERROR;
  }
  return TQ_SUCCESS;
}

}  // namespace

// The plain form: no multiversion spec and no log file, so the tables are read as named.
extern "C" int DB_table_calculate_stats(DB_SESSION* session, const char* column, int32_t flags,
                                        const TQ_SQL_CONSTRUCT* query, int32_t max_distinct,
                                        int32_t* width, TQ_TABLE_STATS* stats) {
  return DB_table_calculate_stats_by_logfile(session, column, flags, query, nullptr, nullptr,
                                             max_distinct, width, stats);
}

// After success, and also after TQ_TOO_MANY_DISTINCT_VALUES, stats may own distinct entries that
// the caller frees with DB_table_stats_release. width must be given in any case but is written
// only by the distinct query.
extern "C" int DB_table_calculate_stats_by_logfile(DB_SESSION* session, const char* column,
                                                   int32_t flags, const TQ_SQL_CONSTRUCT* query,
                                                   const DB_MV_QUERY_SPEC* spec,
                                                   const TQ_LOGINFO* log, int32_t max_distinct,
                                                   int32_t* width, TQ_TABLE_STATS* stats) {
  if (session == nullptr || query == nullptr || width == nullptr || stats == nullptr ||
      (query->num_tables > 0 && query->tables == nullptr))
    return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    return S_calculate_stats(session, column, flags, query, spec, log, max_distinct, width,
                             stats);
  });
}

// Frees what stats points to and not stats itself. The pointer is cleared, so a second release
// does nothing.
extern "C" void DB_table_stats_release(TQ_TABLE_STATS* stats) {
  if (stats == nullptr) return;
  S_release_distinct(stats->distinct);
  stats->distinct = nullptr;
}

// where may be null, which nulls the column in all rows whose key lies within the bounds. With or
// without a leading "where", the condition must have balanced parentheses.
extern "C" int DB_layer_null_spatial_column(DB_SESSION* session, const TQ_LAYERINFO* layer,
                                            const TQ_REGINFO* registration, const char* where) {
  if (session == nullptr || layer == nullptr || registration == nullptr) return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    return S_null_spatial_column(session, *layer, *registration, where);
  });
}
