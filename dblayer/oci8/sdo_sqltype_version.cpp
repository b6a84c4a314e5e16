// The window search of an SDO_GEOMETRY column layer whose table is read in a state: the layer
// table's FROM item is the state's rows with the Oracle Spatial window filter inside both of
// its branches (the business table under :gtype1, the adds table under :gtype2), so that each
// side is read through its own spatial index; a state difference or a log-file join reads the
// kind's multiversion text with the window inside each of its sides. The other tables of the
// query keep their own multiversion texts.

#include <cstdlib>
#include <cstring>
#include <string>

#include "dblayer/oci8/db_instance.h"
#include "dblayer/oci8/db_names.h"
#include "dblayer/oci8/db_stream.h"
#include "dblayer/oci8/sdo_sqltype_stream.h"
#include "dblayer/oci8/search_query.h"
#include "dblayer/oci8/version_query.h"
#include "vek/tqs_debug.h"
#include "vek/vek_codes.h"

using vek::db::format;

namespace {

constexpr int32_t kSdoColumn = 0x8000000;

std::string S_window(const char* alias, const std::string& column, char copy) {
  return db_sql_mv_sdo_window(alias, column.c_str(), copy);
}

// The select list of the entry under alias ("b" or "a").
int S_columns(DB_SESSION* session, const DB_MV_TABLE_ENTRY& entry, const char* alias,
              std::string* out) {
  SQL_STRING text;
  sql_string_init(&text);
  text.pretty = 0;
  const int rc = db_sql_mv_select_list(session, &entry, alias, &text);
  if (rc == 0) *out = sql_string_text(text);
  sql_string_free(&text);
  return rc;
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

int db_sqltype_prepare_versioned_window(DB_STREAM* stream, int32_t index) {
  DB_SESSION* session = stream->session;
  DB_MV_QUERY_SPEC* spec = stream->mv_spec;
  const TQ_LAYERINFO* layer = stream->layer;
  const TQ_SQL_CONSTRUCT* construct =
      stream->queryinfo != nullptr ? stream->queryinfo->construct : nullptr;
  if ((layer->layer_flags & kSdoColumn) == 0 || spec->kind < 2 || spec->kind > 11 ||
      construct == nullptr || index >= construct->num_tables)
    return TQ_INVALID_LAYER_STORAGE;
  // The layer table's FROM item: the state's rows with the window in both branches, or the
  // kind's text (a state difference, a log file joined) with the window inside each side.
  std::string layer_item;
  int32_t lineage_binds = 0;
  if ((spec->kind == 2 || spec->kind == 3) && spec->logfile == nullptr) {
    const DB_MV_TABLE_ENTRY& e = spec->entries[index];
    DB_SDO_VERSIONED_TABLE v;
    if (int rc = S_columns(session, e, "b", &v.base_columns); rc != 0) return rc;
    if (int rc = S_columns(session, e, "a", &v.adds_columns); rc != 0) return rc;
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
    layer_item = db_sqltype_versioned_from_item(v);
  } else if (int rc = db_stream_versioned_table_text(stream, spec, layer, index, &layer_item,
                                                     &lineage_binds, layer->spatial_column);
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
      if (int rc = db_stream_versioned_table_text(stream, spec, layer, t, &item, &lineage_binds);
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
  std::string sql = format("SELECT /*+ USE_NL(%s) */ %s FROM%s %s", spec->entries[index].alias,
                           sql_text_after_keyword(sql_string_text(q.select), "SELECT").c_str(),
                           from.c_str(), sql_string_text(q.where).c_str());
  const char* by = stream->queryinfo->by_clause;
  if (by != nullptr && by[0] != '\0') sql += std::string(" ") + by;
  TQS_print_debug(stderr, "Search SQL: << %s >> \n", sql.c_str());
  // The window copies and lineage binds the text holds (a kind may read one side only).
  const auto holds = [&sql](const char* name) { return sql.find(name) != std::string::npos; };
  std::string copies;
  if (holds(":gtype1")) copies += '1';
  if (holds(":gtype2")) copies += '2';
  db_sda_free(&q.stmt);
  db_sda_init(session, &q.stmt);
  q.stmt.bind_slots = 8 + 3 + lineage_binds;
  if (int rc = db_stream_prepare_stmt(stream, &q.stmt, sql.c_str()); rc != 0) return rc;
  sql_string_free(&q.whole);
  sql_string_init(&q.whole);
  q.whole.pretty = 0;
  if (sql_string_append(&q.whole, sql.c_str()) != 0) return TQ_SERVER_OUT_OF_MEMORY;
  if (int rc = db_sqltype_bind_window(stream, &q.stmt, copies.c_str()); rc != 0) return rc;
  q.bind_state_id = 0;
  for (const char* state : {":state_id1", ":state_id2", ":state_id3"}) {
    if (!holds(state)) continue;
    if (db_sda_bind_by_name(&q.stmt, state, &spec->source_state_id, 4, SQLT_INT, nullptr,
                            nullptr) != 0) {
      db_stream_set_dbms_error(stream, db_sda_get_error(&q.stmt));
      db_sda_free(&q.stmt);
      return TQ_DBMS_ERROR;
    }
    q.bind_state_id = 1;
  }
  return TQ_SUCCESS;
}
