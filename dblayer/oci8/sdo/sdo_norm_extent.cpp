// Extents of NORMALIZED layers: the minimum and maximum over every SDO_Xi and SDO_Yi column
// of <t>_SDOGEOM, for the rows that a query, an id list or a log file selects. In the
// generated text the geometry table takes the spatial column's name as its alias, so that a
// query may name the spatial column as if it were a table and <column>.SDO_GID is the id.
#include <cstring>
#include <string>
#include <vector>

#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/core/db_ora.h"
#include "dblayer/oci8/core/db_sda.h"
#include "dblayer/oci8/sdo/sdo_normalized.h"
#include "vek/db_session.h"
#include "vek/tqs_debug.h"
#include "vek/vek_codes.h"

using vek::db::format;

namespace {

// The running minimum starts at the high value and the running maximum at the low one, so the
// first real coordinate inside these bounds replaces both. If nothing is read they stay as they
// are, and a minimum above its maximum marks an empty extent.
constexpr double kMinStart = 2147483647.0;
constexpr double kMaxStart = -2147483647.0;

// A null value becomes an empty string. The cast to unsigned char is needed because toupper is
// undefined for negative char values.
std::string S_upper(const char* value) {
  std::string out = value != nullptr ? value : "";
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The owner part of a log file's name, or the current user.
std::string S_log_owner(const DB_SESSION* session, const TQ_LOGINFO& log) {
  // The last dot separates owner from name, so SCOTT.LOG1 gives SCOTT.
  const char* dot = std::strrchr(log.name, '.');
  if (dot != nullptr) return std::string(log.name, static_cast<std::size_t>(dot - log.name));
  char user[32] = {};
  DB_instance_get_current_user(session, user);
  return user;
}

// Each entry point calls this before it builds any SQL. The null check here is what lets
// S_sdo_extent_sql dereference the layer without testing it again.
int S_entry(DB_SESSION* session, const TQ_LAYERINFO* layer, int32_t* ordcnt) {
  if (layer == nullptr) return TQ_NULL_ARGUMENT;
  int32_t level = 0, verify = 0;
  return db_sdo_GetSDOLAYERInfo(session, layer, db_sdo_table_name(*layer, "_SDOLAYER").c_str(),
                                ordcnt, &level, &verify);
}

// Runs one statement for X and one for Y over the same FROM and WHERE text. The envelope is
// written only after both succeed, so a failure leaves the caller's envelope untouched.
int S_minmax(DB_SESSION* session, const std::string& from, const std::string& where,
             int32_t ordcnt, TQ_ENVELOPE* envelope, double* z_range, double* m_range) {
  double minx = kMinStart, maxx = kMaxStart, miny = kMinStart, maxy = kMaxStart;
  if (int rc = S_CalcMinMaxExtent(session, from, where, ordcnt, "SDO_X", &minx, &maxx); rc != 0)
    return rc;
  if (int rc = S_CalcMinMaxExtent(session, from, where, ordcnt, "SDO_Y", &miny, &maxy); rc != 0)
    return rc;
  *envelope = TQ_ENVELOPE{minx, miny, maxx, maxy};
  // Z and M are not computed here; a caller that passes these arrays gets zeros and must provide
  // room for two values in each.
  if (z_range != nullptr) z_range[0] = z_range[1] = 0.0;
  if (m_range != nullptr) m_range[0] = m_range[1] = 0.0;
  return TQ_SUCCESS;
}

}  // namespace

// Builds the FROM and WHERE text shared by the three entry points. On success the where text is
// either empty or a complete clause starting with its keyword, and a caller may rely on that to
// append a further condition with "and".
int S_sdo_extent_sql(DB_SESSION* session, const TQ_LAYERINFO* layer,
                     const TQ_SQL_CONSTRUCT* construct, const TQ_LOGINFO* logfile,
                     std::string* from, std::string* where) {
  // These names are pasted into the statement as identifiers, which cannot be bound, so they are
  // checked before any text is built.
  if (!db_sdo_name_ok(layer->owner) || !db_sdo_name_ok(layer->table_name) ||
      !db_sdo_name_ok(layer->spatial_column))
    return TQ_TABLE_NOEXIST;
  const std::string g = db_sdo_table_name(*layer, "_SDOGEOM");
  const char* s = layer->spatial_column;
  const std::string s_upper = S_upper(s);
  const std::string business = format("%s.%s", layer->owner, layer->table_name);
  // 1. The client's where text, without its keyword: one balanced expression.
  const char* where_text = construct != nullptr ? db_sql_skip_where(construct->where_clause) : nullptr;
  // The text is later put in parentheses so that "a = 1 or b = 2" stays one condition when a join
  // follows with "and". Unbalanced text such as "a = 1) or (b = 2" would break out of that pair.
  if (where_text != nullptr && !vek::db::is_balanced_expression(where_text)) return TQ_INVALID_ARGUMENT;
  // 2. FROM.
  *from = " FROM ";
  if (logfile != nullptr) {
    const std::string owner = S_log_owner(session, *logfile);
    if (!db_sdo_name_ok(owner.c_str())) return TQ_INVALID_ARGUMENT;
    // The data id is selected with the row ids, as the join below reads both.
    *from += format("(SELECT DISTINCT logfile_data_id, vek_row_id FROM %s.VEK_LOGFILE_DATA WHERE "
                    "%s.VEK_LOGFILE_DATA.logfile_data_id = %d) LF_, ",
                    owner.c_str(), owner.c_str(), logfile->logfile_data_id);
  }
  bool named_s = false, has_business = false, other_tables = false;
  const int32_t tables = construct != nullptr ? construct->num_tables : 0;
  for (int32_t i = 0; i < tables; ++i) {
    const char* t = construct->tables[i];
    if (t == nullptr || t[0] == '\0') continue;
    // The order of the tests decides the role of a listed table: first the business table, then
    // any name other than the spatial column, and last the spatial column itself, which stands for
    // the geometry table. With column SHAPE, a listed "shape" therefore adds the geometry table
    // under the alias SHAPE.
    if (db_table_name_matches(session, t, layer->owner, layer->table_name) != 0) {
      *from += format("%s.%s, ", layer->owner, layer->table_name);
      has_business = true;
    } else if (S_upper(t) != s_upper) {
      if (!db_sdo_name_ok(t)) return TQ_INVALID_ARGUMENT;
      *from += format("%s, ", t);
      other_tables = true;
    } else {
      *from += format("%s %s, ", g.c_str(), s);
      named_s = true;
    }
  }
  // 3.
  if (!named_s) *from += format("%s %s, ", g.c_str(), s);
  const bool row_log = logfile != nullptr && (logfile->flags & TQ_LOG_TABLE_ROWIDS) != 0;
  bool business_added = false;
  // The business table is added when something may refer to it: other tables, the client's
  // condition, or a log of its row ids. A log of feature ids alone joins the geometry table
  // directly and does without it.
  if (!has_business && (other_tables || where_text != nullptr || row_log)) {
    *from += format("%s, ", business.c_str());
    business_added = true;
  }
  // Every entry above ends in a comma and a space, and the geometry table is always among them, so
  // there are always two characters to cut.
  from->resize(from->size() - 2);
  // 4.
  where->clear();
  if (where_text == nullptr && !other_tables && !has_business && !business_added && logfile == nullptr)
    return TQ_SUCCESS;
  bool before = false;
  if (where_text != nullptr || logfile != nullptr) {
    *where = " where ";
    if (where_text != nullptr) {
      *where += format(" (%s)", where_text);
      before = true;
    }
    if (logfile != nullptr) {
      if (before) *where += " and ";
      // A log of feature ids matches SDO_GID directly. A log of row ids has to go through the
      // business table: log to row id column, then spatial column to SDO_GID.
      if ((logfile->flags & TQ_LOG_LAYER_FIDS) != 0) {
        *where += format("  LF_.vek_row_id = %s.SDO_GID", s);
      } else {
        const TQ_REGINFO& r = logfile->registration;
        if (!db_sdo_name_ok(r.owner) || !db_sdo_name_ok(r.table_name) || !db_sdo_name_ok(r.rowid_column))
          return TQ_INVALID_ARGUMENT;
        *where += format(" (LF_.logfile_data_id = %d and LF_.vek_row_id = %s.%s.%s and  "
                         "%s.%s.%s = %s.SDO_GID)",
                         logfile->logfile_data_id, r.owner, r.table_name, r.rowid_column,
                         r.owner, r.table_name, s, s);
      }
      before = true;
    }
  }
  // 5. The join with the business table.
  if (!other_tables && !has_business && !business_added) return TQ_SUCCESS;
  // Without this join each geometry row would pair with every business row, and a condition on the
  // business table would no longer limit the extent. The row id branch above has already written
  // the same join.
  if (logfile == nullptr || (logfile->flags & TQ_LOG_LAYER_FIDS) != 0) {
    if (before)
      *where += " and ";
    else
      *where = " where ";
    *where += format(" (%s.SDO_GID = %s.%s.%s)", s, layer->owner, layer->table_name, s);
  }
  return TQ_SUCCESS;
}

// Lets the server aggregate each column, then combines the columns here. With ordcnt 10 and prefix
// SDO_X it selects MIN(SDO_X1), MAX(SDO_X1) and so on up to SDO_X5, ten values in one row.
int S_CalcMinMaxExtent(DB_SESSION* session, const std::string& from, const std::string& where,
                       int32_t ordcnt, const char* prefix, double* minimum, double* maximum) {
  const int32_t pairs = ordcnt / 2;
  *minimum = kMinStart;
  *maximum = kMaxStart;
  if (pairs <= 0) return TQ_SUCCESS;
  std::string sql = "SELECT ";
  for (int32_t i = 1; i <= pairs; ++i) sql += format("MIN(%s%d), MAX(%s%d),", prefix, i, prefix, i);
  sql.pop_back();
  sql += where.empty() ? format("%s", from.c_str()) : format("%s %s", from.c_str(), where.c_str());
  vek::db::SdaGuard g(session);
  g.sda.define_slots = 2 * pairs;
  if (db_sda_prepare_stmt(&g.sda, sql.c_str()) != 0) return TQ_DBMS_ERROR;
  // The defines below keep addresses into both vectors, so these must have their full size now and
  // must not grow before the execute.
  std::vector<double> values(static_cast<std::size_t>(2 * pairs));
  std::vector<int16_t> indicators(values.size());
  for (int32_t i = 0; i < 2 * pairs; ++i) {
    if (db_sda_define_by_pos(&g.sda, i + 1, &values[static_cast<std::size_t>(i)], sizeof(double),
                             SQLT_FLT, &indicators[static_cast<std::size_t>(i)], nullptr,
                             nullptr) != 0) {
      db_set_dbms_error(session, db_sda_get_error(&g.sda));
      return TQ_DBMS_ERROR;
    }
  }
  const int rc = db_sda_execute_stmt(&g.sda, 1, DB_EXEC_NORMAL);
  // An aggregate without GROUP BY returns a row even when nothing matches, so a missing row is an
  // error and not an empty extent.
  if (rc == DB_ORA_NO_DATA) {
    db_set_dbms_error(session, db_sda_get_error(&g.sda));
    return TQ_DBMS_ERROR;
  }
  if (rc != 0 && rc != 24347) return TQ_DBMS_ERROR;
  for (int32_t i = 0; i < pairs; ++i) {
    const auto lo = static_cast<std::size_t>(2 * i);
    // Indicator -1 means NULL. Rows fill their pairs from the first one on, so a pair that is NULL
    // in all selected rows ends the search: if the longest row uses 3 of 5 pairs, the loop stops
    // at the fourth. When no row is selected it stops at once and the start values remain.
    if (indicators[lo] == -1) break;
    if (values[lo] < *minimum) *minimum = values[lo];
    if (indicators[lo + 1] != -1 && values[lo + 1] > *maximum) *maximum = values[lo + 1];
  }
  return TQ_SUCCESS;
}

int db_sdo_CalcLayerEnvelope(DB_SESSION* session, const TQ_LAYERINFO* layer,
                             const TQ_SQL_CONSTRUCT* construct, TQ_ENVELOPE* envelope,
                             double* z_range, double* m_range) {
  int32_t ordcnt = 0;
  if (int rc = S_entry(session, layer, &ordcnt); rc != 0) return rc;
  std::string from, where;
  if (int rc = S_sdo_extent_sql(session, layer, construct, nullptr, &from, &where); rc != 0) return rc;
  return S_minmax(session, from, where, ordcnt, envelope, z_range, m_range);
}

int db_sdo_GetEnvelopeByFids(DB_SESSION* session, const TQ_LAYERINFO* layer, int32_t count,
                             const int32_t* ids, const TQ_SQL_CONSTRUCT* construct,
                             TQ_ENVELOPE* envelope, double* z_range, double* m_range) {
  // An empty id list cannot be written as an IN condition, so it is refused before anything is
  // read.
  if (count <= 0 || ids == nullptr) return TQ_INVALID_ARGUMENT;
  int32_t ordcnt = 0;
  if (int rc = S_entry(session, layer, &ordcnt); rc != 0) return rc;
  std::string from, where;
  if (int rc = S_sdo_extent_sql(session, layer, construct, nullptr, &from, &where); rc != 0) return rc;
  where.reserve(where.size() + 512 + 226 * static_cast<std::size_t>(count));
  where += where.empty() ? " where " : " and ";
  where += format("%s %s.SDO_GID in (", "", layer->spatial_column);
  // Each id leaves a comma behind, and the last one is overwritten by the closing parenthesis: ids
  // 7 and 9 give "7,9," and then "7,9)".
  for (int32_t i = 0; i < count; ++i) where += format("%d,", ids[i]);
  where.back() = ')';
  return S_minmax(session, from, where, ordcnt, envelope, z_range, m_range);
}

int db_sdo_GetEnvelopeByLogfile(DB_SESSION* session, const TQ_LAYERINFO* layer,
                                const TQ_SQL_CONSTRUCT* construct, const TQ_LOGINFO* logfile,
                                TQ_ENVELOPE* envelope, double* z_range, double* m_range) {
  // S_sdo_extent_sql takes a null log file to mean no restriction, so without this check the
  // caller would get the extent of everything the query selects.
  if (logfile == nullptr) return TQ_NULL_ARGUMENT;
  int32_t ordcnt = 0;
  if (int rc = S_entry(session, layer, &ordcnt); rc != 0) return rc;
  std::string from, where;
  if (int rc = S_sdo_extent_sql(session, layer, construct, logfile, &from, &where); rc != 0) return rc;
  return S_minmax(session, from, where, ordcnt, envelope, z_range, m_range);
}
