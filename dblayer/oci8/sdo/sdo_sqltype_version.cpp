// The window search of an SDO_GEOMETRY layer whose table is read in a state: the layer table's
// FROM item is the state's rows with the Oracle Spatial window filter inside both of its
// branches (the business side under :gtype1, the adds side under :gtype2), so that each side
// is read through its own spatial index: the objects of the rows themselves for a column
// layer, F<n>'s objects joined by feature id for a feature-table layer. A column layer's state
// difference or log-file join reads the kind's multiversion text with the window inside each
// of its sides; a feature-table layer's joins that text to F<n> under the window. The other
// tables of the query keep their own multiversion texts.

#include <cstdlib>
#include <cstring>
#include <string>

#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/core/db_query.h"
#include "dblayer/oci8/core/db_stream.h"
#include "dblayer/oci8/sdo/sdo_sqltype_stream.h"
#include "dblayer/oci8/search/search_query.h"
#include "dblayer/oci8/search/search_statement.h"
#include "dblayer/oci8/version/version_query.h"
#include "vek/tqs_debug.h"
#include "vek/vek_codes.h"

using vek::db::format;

namespace {

constexpr int32_t kSdoColumn = 0x8000000;

std::string S_window(const char* alias, const std::string& column, char copy) {
  return db_sql_mv_sdo_window(alias, column.c_str(), copy);
}

}  // namespace

std::string db_sqltype_lineage_copy(const std::string& lineage, char digit) {
  std::string out = lineage;
  const std::size_t at = out.rfind(":state_id1");
  if (at != std::string::npos) out[at + 9] = digit;
  return out;
}

std::string db_sqltype_versioned_from_item(const DB_SDO_VERSIONED_TABLE& v) {
  const std::string b_window = S_window("b", v.spatial_column, '1');
  const std::string a_window = S_window("a", v.spatial_column, '2');
  const std::string lineage2 = db_sqltype_lineage_copy(v.lineage, '2');
  const std::string lineage3 = db_sqltype_lineage_copy(v.lineage, '3');
  const char* anti = "/*+ HASH_AJ */";
  return format(
      "(SELECT %s  FROM %s b WHERE %s AND b.%s NOT IN (SELECT %s %s FROM %s WHERE %s = 0 AND %s "
      "IN (%s)) UNION ALL  SELECT %s FROM %s a WHERE %s AND (a.%s, a.%s) NOT IN (SELECT %s %s, %s "
      "FROM %s WHERE %s IN (%s)) AND a.%s IN (%s)) %s",
      v.base_columns.c_str(), v.business_table.c_str(), b_window.c_str(), v.rowid_column.c_str(),
      anti, "VEK_DELETES_ROW_ID", v.deletes_table.c_str(), "VEK_STATE_ID", "DELETED_AT",
      v.lineage.c_str(), v.adds_columns.c_str(), v.adds_table.c_str(), a_window.c_str(),
      v.rowid_column.c_str(), "VEK_STATE_ID", anti, "VEK_DELETES_ROW_ID", "VEK_STATE_ID",
      v.deletes_table.c_str(), "DELETED_AT", lineage2.c_str(), "VEK_STATE_ID", lineage3.c_str(),
      v.alias.c_str());
}

int32_t db_sqltype_layer_spec_entry(DB_STREAM* stream) {
  const DB_MV_QUERY_SPEC* spec = stream->mv_spec;
  const TQ_LAYERINFO* layer = stream->layer;
  if (spec == nullptr || spec->entries == nullptr || layer == nullptr) return -1;
  for (int32_t t = 0; t < spec->entry_count; ++t) {
    const DB_MV_TABLE_ENTRY& e = spec->entries[t];
    if (e.registration_id == 0) continue;
    char owner[DB_OWNER_SIZE];
    char table[DB_TABLE_SIZE];
    db_parse_table_name(stream->session, e.table_name, stream->default_owner, nullptr, owner,
                        table);
    if (std::strcmp(owner, layer->owner) == 0 && std::strcmp(table, layer->table_name) == 0)
      return t;
  }
  return -1;
}

namespace {

constexpr int32_t kAnnotationText = 0x200000;

// The feature-table layer's annotation columns go with the feature columns.
bool S_annotation(const DB_STREAM* stream) {
  return (stream->layer->layer_flags & kAnnotationText) != 0 &&
         stream->query.id_column_appended == 0;
}

// The FROM item of a feature-table layer's table: the grid template over F<n>'s index rows,
// each side filtered by its own window copy.
std::string S_feature_from_item(DB_STREAM* stream, const DB_MV_TABLE_ENTRY& e,
                                const DB_SDO_VERSIONED_TABLE& v) {
  const TQ_LAYERINFO* layer = stream->layer;
  DB_SEARCH_SQL_PARTS p;
  p.method = DB_QUERY_SEARCH_WITH_ATTRIBUTES;
  p.layer_id = layer->layer_id;
  p.spatial_column = layer->spatial_column;
  char feature[DB_NAME_SIZE] = {};
  db_layer_feature_table_name(layer, feature, sizeof feature, 1);
  for (char copy : {'1', '2'})
    p.sdo_index_queries[copy - '1'] =
        db_sqltype_feature_index_query(feature, S_annotation(stream), copy);
  DB_SEARCH_VERSIONED_NAMES n;
  char name[DB_NAME_SIZE] = {};
  n.business_index = format("A%d_IX1", layer->layer_id);
  db_rowid_index_name(e.registration_id, nullptr, name, sizeof name);
  n.rowid_unique_index = name;
  db_adds_index_name(n.business_index.c_str(), name, sizeof name);
  n.adds_index_twin = name;
  db_adds_rowid_index_name(e.registration_id, nullptr, name, sizeof name);
  n.adds_rowid_index = name;
  db_adds_state_index_name(e.registration_id, nullptr, name, sizeof name);
  n.adds_state_index = name;
  n.deletes_table = v.deletes_table;
  char second[DB_NAME_SIZE] = {};
  db_deletes_index_names(e.registration_id, nullptr, name, second, sizeof name);
  n.deletes_index1 = name;
  n.deletes_index2 = second;
  DB_SEARCH_VERSIONED_TABLE t;
  db_search_versioned_hints(n, stream->session->release_index, &t);
  t.base_columns = v.base_columns;
  t.adds_columns = v.adds_columns;
  t.business_table = v.business_table;
  t.adds_table = v.adds_table;
  t.deletes_table = v.deletes_table;
  t.rowid_column = v.rowid_column;
  t.lineage = v.lineage;
  t.alias = v.alias;
  return db_search_versioned_from_item(p, t);
}

}  // namespace

std::string db_sqltype_feature_index_query(const std::string& feature_table, bool annotation,
                                           char copy) {
  return format("SELECT %s %sFROM %s F_ WHERE %s",
                "F_.eminx,F_.eminy,F_.emaxx,F_.emaxy,F_.fid X_FID,F_.numofpts,F_.entity,F_.points",
                annotation ? ",F_.anno,F_.anno_text " : " ", feature_table.c_str(),
                S_window("F_", "POINTS", copy).c_str());
}

int db_sqltype_versioned_window_text(DB_STREAM* stream, int32_t index, bool attributes,
                                     std::string* statement, int32_t* lineage_binds) {
  DB_SESSION* session = stream->session;
  DB_MV_QUERY_SPEC* spec = stream->mv_spec;
  const TQ_LAYERINFO* layer = stream->layer;
  const TQ_SQL_CONSTRUCT* construct =
      stream->queryinfo != nullptr ? stream->queryinfo->construct : nullptr;
  // A state view reads the layer's table with the window in both of its branches. A state
  // difference or a log-file join reads the kind's text: a column layer's with the window
  // inside each side, a feature-table layer's joined to F<n> under the window.
  const bool column = (layer->layer_flags & kSdoColumn) != 0;
  const bool view = (spec->kind == 2 || spec->kind == 3) && spec->logfile == nullptr;
  if ((!column && db_layer_storage_kind(layer->layer_flags) != DB_STORAGE_SDO_OBJECT) ||
      spec->kind < 2 || spec->kind > 11 || construct == nullptr || index >= construct->num_tables ||
      (!column && stream->query.feature_table_in_from != 0))
    return TQ_INVALID_LAYER_STORAGE;
  const DB_MV_TABLE_ENTRY& e = spec->entries[index];
  *lineage_binds = 0;
  std::string layer_item;
  if (view) {
    DB_SDO_VERSIONED_TABLE v;
    if (int rc = db_sql_mv_select_list(session, e, "b", &v.base_columns); rc != 0) return rc;
    if (int rc = db_sql_mv_select_list(session, e, "a", &v.adds_columns); rc != 0) return rc;
    v.business_table = std::string(layer->owner) + "." + layer->table_name;
    char name[DB_NAME_SIZE] = {};
    db_adds_table_name(e.registration_id, layer->owner, name, sizeof name);
    v.adds_table = name;
    db_deletes_table_name(e.registration_id, layer->owner, name, sizeof name);
    v.deletes_table = name;
    v.spatial_column = layer->spatial_column;
    v.rowid_column = e.rowid_column;
    v.alias = e.alias;
    char* lineage = nullptr;
    if (int rc = DB_state_lineage_string(session, spec->source_state_id, 1, &lineage); rc != 0)
      return rc;
    v.lineage = lineage;
    std::free(lineage);
    layer_item = column ? db_sqltype_versioned_from_item(v) : S_feature_from_item(stream, e, v);
  } else if (int rc = db_stream_versioned_table_text(stream, spec, layer, index, &layer_item,
                                                     lineage_binds,
                                                     column ? layer->spatial_column : nullptr);
             rc != 0) {
    return rc;
  }
  // The FROM list: one item per table of the query.
  std::string from;
  for (int32_t t = 0; t < construct->num_tables; ++t) {
    std::string item;
    if (t == index) {
      item = layer_item;
    } else if (t < spec->entry_count && spec->entries[t].registration_id != 0) {
      if (int rc = db_stream_versioned_table_text(stream, spec, layer, t, &item, lineage_binds);
          rc != 0)
        return rc;
    } else {
      char owner[DB_OWNER_SIZE];
      char table[DB_TABLE_SIZE];
      db_parse_table_name(session, construct->tables[t], stream->default_owner, nullptr, owner,
                          table);
      item = std::string(owner) + "." + table;
    }
    from += (from.empty() ? " " : ", ") + item;
  }
  DB_STREAM_QUERY& q = stream->query;
  const char* alias = e.alias;
  std::string sql;
  if (column) {
    sql = format("SELECT /*+ USE_NL(%s) */ %s FROM%s %s", alias,
                 sql_text_after_keyword(sql_string_text(q.select), "SELECT").c_str(), from.c_str(),
                 sql_string_text(q.where).c_str());
  } else {
    // The feature columns come from the state's index rows; F<n>, joined under the spatial
    // column's name, gives the row's ROWID (and the annotation beside the object) for values
    // read again by ROWID.
    const char* sc = layer->spatial_column;
    // In a state view they are the FROM item's; over the kind's text, F<n>'s own under the
    // window.
    const char* from_alias = view ? alias : sc;
    std::string fc = format(
        " %s.eminx,%s.eminy,%s.emaxx,%s.emaxy, %s.%s,%s.numofpts,%s.entity,"
        "%s.points",
        from_alias, from_alias, from_alias, from_alias, from_alias, view ? "x_fid" : "fid",
        from_alias, from_alias, from_alias);
    fc += format(",%s.rowid", sc);
    fc += S_annotation(stream) ? format(",%s.anno,%s.anno_text ", sc, sc) : std::string(" ");
    char feature[DB_NAME_SIZE] = {};
    db_layer_feature_table_name(layer, feature, sizeof feature, 1);
    const std::string a = sql_text_after_keyword(sql_string_text(q.select), "SELECT");
    sql = format("SELECT /*+ USE_NL(%s) */ %s%s%s FROM%s, %s %s WHERE %s.%s = %s.fid", alias,
                 attributes ? a.c_str() : "", attributes ? ", " : "", fc.c_str(), from.c_str(),
                 feature, sc, alias, sc, sc);
    if (!view) sql += " AND " + S_window(sc, "POINTS", '1');
    const std::string where = sql_text_after_keyword(sql_string_text(q.where), "WHERE");
    // The query set-up keeps the where text as one parenthesised condition.
    if (where.find_first_not_of(" \t\n") != std::string::npos)
      sql += format(" AND %s", where.c_str());
  }
  const char* by = stream->queryinfo->by_clause;
  if (by != nullptr && by[0] != '\0') sql += std::string(" ") + by;
  *statement = std::move(sql);
  return TQ_SUCCESS;
}

int db_sqltype_bind_versioned_window(DB_STREAM* stream, DB_SDA* sda, const std::string& sql) {
  // The window copies and lineage binds the text holds (a kind may read one side only).
  const auto holds = [&sql](const char* name) { return sql.find(name) != std::string::npos; };
  std::string copies;
  if (holds(":gtype1")) copies += '1';
  if (holds(":gtype2")) copies += '2';
  if (int rc = db_sqltype_bind_window(stream, sda, copies.c_str()); rc != 0) return rc;
  for (const char* state : {":state_id1", ":state_id2", ":state_id3"}) {
    if (!holds(state)) continue;
    if (db_sda_bind_by_name(sda, state, &stream->mv_spec->source_state_id, 4, SQLT_INT, nullptr,
                            nullptr) != 0) {
      db_stream_set_dbms_error(stream, db_sda_get_error(sda));
      db_sda_free(sda);
      return TQ_DBMS_ERROR;
    }
  }
  return TQ_SUCCESS;
}

int db_sqltype_prepare_versioned_window(DB_STREAM* stream, int32_t index) {
  std::string sql;
  int32_t lineage_binds = 0;
  if (int rc = db_sqltype_versioned_window_text(stream, index, true, &sql, &lineage_binds); rc != 0)
    return rc;
  TQS_print_debug(stderr, "Search SQL: << %s >> \n", sql.c_str());
  DB_STREAM_QUERY& q = stream->query;
  db_sda_free(&q.stmt);
  db_sda_init(stream->session, &q.stmt);
  q.stmt.bind_slots = 8 + 3 + lineage_binds;
  if (int rc = db_stream_prepare_stmt(stream, &q.stmt, sql.c_str()); rc != 0) return rc;
  sql_string_free(&q.whole);
  sql_string_init(&q.whole);
  q.whole.pretty = 0;
  if (sql_string_append(&q.whole, sql.c_str()) != 0) return TQ_SERVER_OUT_OF_MEMORY;
  if (int rc = db_sqltype_bind_versioned_window(stream, &q.stmt, sql); rc != 0) return rc;
  q.bind_state_id = sql.find(":state_id") != std::string::npos ? 1 : 0;
  // A feature-table layer's rows carry their envelope ahead of the feature columns.
  q.envelope_columns = (stream->layer->layer_flags & kSdoColumn) == 0 ? 4 : 0;
  return TQ_SUCCESS;
}
