// Statistics of a layer's features read from its feature table: counts per entity type,
// extent, id and point ranges, area and length ranges and averages.
#include <cctype>
#include <cfloat>
#include <cstring>
#include <string>

#include "base/system/api_entry.h"
#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/layer/layer_lookup.h"
#include "dblayer/oci8/core/sql_string.h"
#include "dblayer/oci8/version/version_query.h"
#include "vek/db_layer_tables.h"
#include "vek/tqs_debug.h"
#include "vek/vek_codes.h"

namespace {

// Sets each minimum to the largest value and the envelope's maxima to the lowest, so that the
// first row replaces them. The lowest double is -DBL_MAX, since DBL_MIN is a small positive
// number. The other maxima start from the zero of the memset. S_get_stats wipes these start values
// again when no row was read.
void S_preset(LAYER_STATS& s, int32_t layer_id) {
  std::memset(&s, 0, sizeof s);
  s.layer_id = layer_id;
  s.min_fid = 2147483647;
  s.min_points = 2147483647;
  s.envelope.minx = DBL_MAX;
  s.envelope.miny = DBL_MAX;
  s.min_area = DBL_MAX;
  s.min_length = DBL_MAX;
  s.envelope.maxx = -DBL_MAX;
  s.envelope.maxy = -DBL_MAX;
}

// The count of an entity code, or null for a code outside the nine.
int32_t* S_count_of(LAYER_STATS& s, int32_t entity) {
  // The multipart form of a code is the single form plus 256: 2 and 258 are lines, 8 and 264
  // areas. Code 0 has no such partner here.
  switch (entity) {
    case 0: return &s.nil_count;
    case 1: return &s.point_count;
    case 257: return &s.multipoint_count;
    case 2: return &s.line_count;
    case 258: return &s.multiline_count;
    case 4: return &s.simple_line_count;
    case 260: return &s.multi_simple_line_count;
    case 8: return &s.area_count;
    case 264: return &s.multi_area_count;
    default: return nullptr;
  }
}

// One fetched row. The fields stand in the order of the select list in S_stats_sql, and
// S_get_stats binds the integers to columns 1 to 3 and the doubles to 4 to 9; a change in one
// place needs the other two.
struct S_ROW {
  int32_t fid, entity, points;
  double eminx, eminy, emaxx, emaxy, area, len;
};

// Running totals for the averages, kept as doubles because a sum of point counts may pass the
// range of a 32-bit integer.
struct S_SUMS {
  double points = 0, area = 0, length = 0;
};

// Folds one row into the ranges, counts and sums. It expects S_preset to have run on the same
// record, because a minimum that began at zero would never be replaced by a positive value.
void S_add_row(LAYER_STATS& s, S_SUMS& sums, const S_ROW& r) {
  if (r.fid < s.min_fid) s.min_fid = r.fid;
  if (r.fid > s.max_fid) s.max_fid = r.fid;
  ++s.total_count;
  int32_t* count = S_count_of(s, r.entity);
  if (count == nullptr) return;  // an unknown entity counts in the total and the ids only
  ++*count;
  if (r.eminx < s.envelope.minx) s.envelope.minx = r.eminx;
  if (r.eminy < s.envelope.miny) s.envelope.miny = r.eminy;
  if (r.emaxx > s.envelope.maxx) s.envelope.maxx = r.emaxx;
  if (r.emaxy > s.envelope.maxy) s.envelope.maxy = r.emaxy;
  if (r.points < s.min_points) s.min_points = r.points;
  if (r.points > s.max_points) s.max_points = r.points;
  sums.points += r.points;
  // Decides which measures a row feeds. An area (8, 264) feeds both area and length, a line (2, 4,
  // 258, 260) length alone, and points and nil shapes neither, so their values do not pull the
  // minima down.
  const bool area = r.entity == 8 || r.entity == 264;
  const bool line = r.entity == 2 || r.entity == 4 || r.entity == 258 || r.entity == 260;
  if (area) {
    if (r.area < s.min_area) s.min_area = r.area;
    if (r.area > s.max_area) s.max_area = r.area;
    sums.area += r.area;
  }
  if (area || line) {
    if (r.len < s.min_length) s.min_length = r.len;
    if (r.len > s.max_length) s.max_length = r.len;
    sums.length += r.len;
  }
}

// Tells whether a table of the query is the layer's business table. Owner and table must both
// agree, so a table of the same name under another owner is treated as a foreign one.
bool S_is_table(DB_SESSION* session, const char* name, const TQ_LAYERINFO& layer) {
  char owner[DB_OWNER_SIZE] = {};
  char table[DB_TABLE_SIZE] = {};
  db_parse_table_name(session, name, session->user_name, nullptr, owner, table);
  return std::strcmp(owner, layer.owner) == 0 && std::strcmp(table, layer.table_name) == 0;
}

std::string S_upper(const char* text) {
  std::string out = text;
  // toupper is undefined for negative values, which a plain char may hold, hence the step through
  // unsigned char.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The SELECT of the statistics: the feature table aliased by the spatial column, with the
// query's tables and where clause, the state query's tables and the log file's ids.
int S_stats_sql(DB_SESSION* session, const TQ_LAYERINFO& layer, const TQ_SQL_CONSTRUCT* query,
                const DB_MV_QUERY_SPEC* mv, const TQ_LOGINFO* log, SQL_STRING* sql) {
  using vek::db::format;
  // The spatial column's name serves as the alias of the feature table. With a column SHAPE, the
  // text reads SHAPE.fid for the feature id and owner.table.SHAPE for the business column that
  // refers to it.
  const char* a = layer.spatial_column;
  char feature[DB_NAME_SIZE] = {};
  db_layer_feature_table_name(&layer, feature, sizeof feature, 1);
  // Versioned sources are used only when the state query has a kind and a list of entries.
  const bool versioned = mv != nullptr && mv->kind != 0 && mv->entries != nullptr;
  const char* where = query != nullptr ? db_sql_skip_where(query->where_clause) : nullptr;
  // The clause is placed in parentheses further down. A stray closing one would end them early and
  // change how the join conditions apply, so such a clause is refused.
  if (where != nullptr && !vek::db::is_balanced_expression(where)) return TQ_INVALID_ARGUMENT;
  // The log data is looked for under the owner in the log file's name: "GIS.SEL1" gives GIS, and a
  // name without a dot gives the session's user.
  std::string schema = session->user_name;
  if (log != nullptr) {
    const char* dot = std::strchr(log->name, '.');
    if (dot != nullptr) schema.assign(log->name, static_cast<std::size_t>(dot - log->name));
  }
  // A log holds either feature ids, compared with fid directly, or row ids of the registered
  // table, which need the business table in between.
  const bool log_fids = log != nullptr && (log->flags & TQ_LOG_LAYER_FIDS) != 0;
  const bool log_rowids = log != nullptr && !log_fids;

  SQL_STRING from;
  sql_string_init(&from);
  vek::db::SqlStringGuard guard(from);
  int rc = 0;
  // DISTINCT keeps an id that was logged twice from counting its feature twice. The subquery is
  // put first because the ORDERED hint below makes Oracle join in the order of the FROM list, here
  // starting from the logged ids.
  if (log != nullptr)
    rc = sql_string_append(&from, format("(SELECT DISTINCT vek_row_id FROM %s.VEK_LOGFILE_DATA "
                                         "WHERE %s.VEK_LOGFILE_DATA.logfile_data_id = %d) LF_, ",
                                         schema.c_str(), schema.c_str(), log->logfile_data_id)
                                      .c_str());
  // What the loop finds: whether the query names the business table, whether it names foreign
  // tables, and whether the feature table is in the list already. business_entry is the position
  // of the business table's state entry, or -1.
  bool business = false, others = false, feature_added = false;
  int32_t business_entry = -1;
  const int32_t tables = query != nullptr ? query->num_tables : 0;
  for (int32_t t = 0; rc == 0 && t < tables; ++t) {
    const char* name = query->tables[t];
    if (name == nullptr) continue;
    // State entries belong to the query's tables by position, so t indexes both lists. A
    // registration id of 0 marks a table that is read as it is.
    const bool entry = versioned && t < mv->entry_count && mv->entries[t].registration_id != 0;
    // The business table is only noted here and is added once after the loop, however often the
    // query names it.
    if (S_is_table(session, name, layer)) {
      business = true;
      if (entry) business_entry = t;
    } else if (S_upper(name) == a) {
      rc = sql_string_append(&from, format("%s %s, ", feature, a).c_str());
      feature_added = true;
    } else if (entry) {
      others = true;
      rc = db_sql_gen_mv_query(session, mv, nullptr, name, nullptr, t, &from);
      if (rc == 0) rc = sql_string_append(&from, ",");
    } else {
      // The name goes into the statement as text, so it must have the form of a table identifier.
      if (!vek::db::is_table_identifier(name)) return TQ_INVALID_ARGUMENT;
      others = true;
      rc = sql_string_append(&from, format("%s, ", name).c_str());
    }
  }
  // The select list reads from this alias, so the feature table is added when the query did not
  // name it.
  if (rc == 0 && !feature_added) rc = sql_string_append(&from, format("%s %s, ", feature, a).c_str());
  // Statistics of the feature table alone, or narrowed by feature ids of a log and nothing else,
  // do without the business table.
  const bool join_business = others || where != nullptr || business || log_rowids;
  if (rc == 0 && join_business) {
    if (business_entry >= 0) {
      rc = db_sql_gen_mv_query(session, mv, nullptr, layer.table_name, layer.owner,
                               business_entry, &from);
      if (rc == 0) rc = sql_string_append(&from, ", ");
    } else {
      rc = sql_string_append(&from, format("%s.%s, ", layer.owner, layer.table_name).c_str());
    }
  }
  if (rc != 0) return rc;
  // Each table was added with a separator behind it, so the last one is cut off: "GIS.F12 SHAPE,
  // GIS.ROADS, " becomes "GIS.F12 SHAPE, GIS.ROADS".
  std::string list = from.text;
  while (!list.empty() && (list.back() == ' ' || list.back() == ',')) list.pop_back();

  std::string text;
  if (log != nullptr)
    text = format("SELECT /*+ ORDERED INDEX(%s.VEK_LOGFILE_DATA %s.VEK_LOGFILE_DATA_IDX1) "
                  "INDEX(%s.VEK_LOGFILE_DATA %s.VEK_LOGFILE_DATA_IDX2) */ ",
                  schema.c_str(), schema.c_str(), schema.c_str(), schema.c_str());
  else
    text = "SELECT ";
  // The order of these nine columns is the order of S_ROW and of the defines in S_get_stats.
  text += format("%s.fid, %s.entity, %s.numofpts, %s.eminx, %s.eminy, %s.emaxx, %s.emaxy, "
                 "%s.area, %s.len ",
                 a, a, a, a, a, a, a, a, a);
  text += " FROM " + list;
  // Each case that passes this test writes at least one condition below, so the word "where" is
  // not left standing alone.
  if (where != nullptr || others || business || log != nullptr) {
    text += " where ";
    bool first = true;
    if (where != nullptr) {
      // Without the parentheses an OR in the caller's clause would bind more loosely than the
      // conditions joined with "and" after it, and rows outside the join would pass.
      text += format(" (%s)", where);
      first = false;
    }
    if (log_fids) {
      text += format("%s LF_.vek_row_id = %s.fid ", first ? "" : " and", a);
      first = false;
    } else if (log_rowids) {
      const TQ_REGINFO& r = log->registration;
      // Joins in two steps, from the logged row id to the business row and from its spatial column
      // to the feature, which is why the plain join below is left out for such a log.
      text += format("%s ( LF_.vek_row_id = %s.%s.%s and %s.%s.%s = %s.fid)", first ? "" : " and",
                     r.owner, r.table_name, r.rowid_column, layer.owner, layer.table_name, a, a);
      first = false;
    }
    if ((others || business) && !log_rowids) {
      // A versioned business table is addressed by its bare table name here, a plain one by
      // owner.table.
      if (business_entry >= 0)
        text += format("%s %s.fid = %s.%s", first ? "" : " and", a, layer.table_name, a);
      else
        text += format("%s %s.fid = %s.%s.%s", first ? "" : " and", a, layer.owner,
                       layer.table_name, a);
    }
  }
  return sql_string_append(sql, text.c_str());
}

// Looks the layer up, builds the SELECT, reads it row by row through one buffer and works out the
// averages at the end. The result is first written after the statement has been prepared and its
// columns defined; an error while fetching leaves partial figures in it.
int S_get_stats(DB_SESSION* session, int32_t layer_id, const TQ_SQL_CONSTRUCT* query,
                const DB_MV_QUERY_SPEC* mv, const TQ_LOGINFO* log, LAYER_STATS& out) {
  db_clear_xerr(session);
  TQ_LAYERINFO layer{};
  if (int rc = db_layer_lookup(session, layer_id, &layer); rc != 0) return rc;
  if ((layer.layer_flags & DB_STORAGE_NORMALIZED) != 0) return TQ_NORMALIZED_NOT_SUPPORTED;
  SQL_STRING sql;
  sql_string_init(&sql);
  vek::db::SqlStringGuard guard(sql);
  if (int rc = S_stats_sql(session, layer, query, mv, log, &sql); rc != 0) return rc;

  vek::db::SdaGuard g(session);
  g.sda.define_slots = 9;
  S_ROW row{};
  // The error is read from the cursor, so this must run before the guard gives the cursor up.
  auto fail = [&] {
    db_set_dbms_error(session, db_sda_get_error(&g.sda));
    return static_cast<int>(TQ_DBMS_ERROR);
  };
  if (db_sda_prepare_stmt(&g.sda, sql.text) != 0) return fail();
  int32_t* ints[3] = {&row.fid, &row.entity, &row.points};
  double* reals[6] = {&row.eminx, &row.eminy, &row.emaxx, &row.emaxy, &row.area, &row.len};
  for (int i = 0; i < 3; ++i) {
    // No null indicators are needed: db_layer_table_ddl declares all nine columns NOT NULL.
    if (db_sda_define_by_pos(&g.sda, i + 1, ints[i], 4, SQLT_INT, nullptr, nullptr, nullptr) != 0)
      return fail();
  }
  for (int i = 0; i < 6; ++i) {
    if (db_sda_define_by_pos(&g.sda, i + 4, reals[i], 8, SQLT_FLT, nullptr, nullptr, nullptr) != 0)
      return fail();
  }
  S_preset(out, layer_id);
  S_SUMS sums;
  // The execute brings in the first row and each fetch the next, all into the same buffer, so a
  // row must be added before the next fetch. An empty result gives DB_ORA_NO_DATA at once and the
  // body does not run.
  int rc = db_sda_execute(&g.sda, 1);
  for (; rc == 0; rc = db_sda_fetch_stmt(&g.sda, 1)) S_add_row(out, sums, row);
  if (rc != DB_ORA_NO_DATA) {
    TQS_print_debug(stderr, "DB_layer_get_stats() Fetch Error(%d)\n", g.sda.last_ora);
    return fail();
  }
  // Puts zeros in place of the start values of S_preset, so that a layer without rows does not
  // report an extent of plus and minus DBL_MAX.
  if (out.total_count == 0) {
    std::memset(&out, 0, sizeof out);
    out.layer_id = layer_id;
    return TQ_SUCCESS;
  }
  // The divisor is the number of rows read, whatever their type: two areas of 10 and two points
  // give an average area of 20 / 4 = 5. The branch above has ruled out a zero count.
  out.average_points = sums.points / out.total_count;
  out.average_area = sums.area / out.total_count;
  out.average_length = sums.length / out.total_count;
  return TQ_SUCCESS;
}

}  // namespace

// Reads the feature table alone: with no query, state or log, the statement has neither a join nor
// a where clause.
extern "C" int DB_layer_get_stats(DB_SESSION* session, int32_t layer_id, LAYER_STATS* stats) {
  if (session == nullptr || stats == nullptr) return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return S_get_stats(session, layer_id, nullptr, nullptr, nullptr,
                                                 *stats); });
}

// Here the query, the state query and the log may each be null, and S_stats_sql leaves out the
// part that belongs to it.
extern "C" int DB_layer_get_stats_by_logfile(DB_SESSION* session, int32_t layer_id,
                                             const TQ_SQL_CONSTRUCT* query,
                                             const DB_MV_QUERY_SPEC* mv, const TQ_LOGINFO* log,
                                             LAYER_STATS* stats) {
  if (session == nullptr || stats == nullptr) return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    return S_get_stats(session, layer_id, query, mv, log, *stats);
  });
}
