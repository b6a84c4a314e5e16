// The statements the execute of a stream query derives from the texts its set-up built: the
// shape column added for filters or a log, the log's row-id column, the query without its
// feature-table join, and the id-list statement of a search's attribute rows.
#include <algorithm>
#include <cstring>
#include <string>

#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/core/db_stream.h"
#include "dblayer/oci8/feature/feature_arrays.h"
#include "dblayer/oci8/search/search_query.h"
#include "dblayer/oci8/version/version_query.h"
#include "vek/vek_codes.h"

namespace {

std::string S_text(const SQL_STRING& s) { return s.text != nullptr ? s.text : ""; }

int S_set(SQL_STRING& target, const std::string& sql) {
  sql_string_free(&target);
  sql_string_init(&target);
  target.pretty = 0;
  return sql.empty() ? TQ_SUCCESS : sql_string_append(&target, sql.c_str());
}

std::string S_by(const DB_STREAM* s) {
  const char* by = s->queryinfo != nullptr ? s->queryinfo->by_clause : nullptr;
  return by != nullptr && by[0] != '\0' ? std::string(" ") + by : "";
}

// The versioned alias of the layer's table, else its owner-qualified name.
std::string S_business(const DB_STREAM* s) {
  const TQ_LAYERINFO* layer = s->layer;
  const DB_MV_QUERY_SPEC* spec = s->mv_spec;
  if (spec != nullptr && spec->entries != nullptr) {
    for (int32_t t = 0; t < spec->entry_count; ++t) {
      const DB_MV_TABLE_ENTRY& e = spec->entries[t];
      if (e.registration_id == 0) continue;
      char owner[DB_OWNER_SIZE];
      char table[DB_TABLE_SIZE];
      db_parse_table_name(s->session, e.table_name, s->default_owner, nullptr, owner, table);
      if (std::strcmp(owner, layer->owner) == 0 && std::strcmp(table, layer->table_name) == 0)
        return e.alias;
    }
  }
  return std::string(layer->owner) + "." + layer->table_name;
}

int S_bind_state(DB_STREAM* s, DB_SDA* sda) {
  if (s->query.bind_state_id == 0 || s->mv_spec == nullptr) return TQ_SUCCESS;
  const int rc = db_sda_bind_by_name(sda, ":state_id1", &s->mv_spec->source_state_id, 4, SQLT_INT,
                                     nullptr, nullptr);
  return rc == 1036 || rc == TQ_INVALID_ARGUMENT ? TQ_SUCCESS : rc;
}

int S_reprepare(DB_STREAM* s, const std::string& sql) {
  if (int rc = DB_stream_prepare_sql(s, sql.c_str(), 0); rc != 0) return rc;
  if (S_set(s->query.whole, sql) != 0) return TQ_SERVER_OUT_OF_MEMORY;
  return S_bind_state(s, &s->query.stmt);
}

}  // namespace

int S_add_shape_column(DB_STREAM* stream) {
  DB_STREAM_QUERY& q = stream->query;
  const std::string from = S_text(q.from);
  if (from.empty() || stream->layer == nullptr) return TQ_FAILURE;
  std::string select = S_text(q.select);
  // The spatial column holds the feature id, or for SDO_GEOMETRY column layers the object
  // the filters test.
  select += ", " + S_business(stream) + "." + stream->layer->spatial_column + " ";
  if (S_set(q.select, select) != 0) return TQ_SERVER_OUT_OF_MEMORY;
  // The by-clause stays: the rows keep the order the client asked for.
  return S_reprepare(stream, select + from + S_text(q.where) + S_by(stream));
}

int S_add_log_rowid_column(DB_STREAM* stream, const TQ_LOGINFO* logfile) {
  DB_STREAM_QUERY& q = stream->query;
  const char* column = logfile->registration.rowid_column;
  if (const DB_ATTR_ARRAYS* a = stream->fetch; a != nullptr && a->defs != nullptr) {
    for (int16_t i = 0; i < a->column_count; ++i) {
      if (column[0] != '\0' && strcasecmp(a->defs[i].column_name, column) == 0) {
        q.rowid_column = i;
        return TQ_SUCCESS;
      }
    }
  }
  std::string select = S_text(q.select);
  const std::string from = S_text(q.from);
  if (select.empty() || from.empty() || column[0] == '\0') return TQ_FAILURE;
  std::string target = logfile->target_table;
  if (stream->layer != nullptr) {
    char owner[DB_OWNER_SIZE];
    char table[DB_TABLE_SIZE];
    db_parse_table_name(stream->session, logfile->target_table, stream->default_owner, nullptr,
                        owner, table);
    if (std::strcmp(owner, stream->layer->owner) == 0 &&
        std::strcmp(table, stream->layer->table_name) == 0)
      target = S_business(stream);
  }
  select += ", " + target + "." + column + " ";
  if (S_set(q.select, select) != 0) return TQ_SERVER_OUT_OF_MEMORY;
  if (int rc = S_reprepare(stream, select + from + S_text(q.where) + S_by(stream)); rc != 0)
    return rc;
  q.rowid_column_appended = 1;
  if (DB_ATTR_ARRAYS* a = db_attr_arrays(stream); a != nullptr) a->by_id_list = 1;
  return TQ_SUCCESS;
}

int S_drop_feature_join(DB_STREAM* stream) {
  DB_STREAM_QUERY& q = stream->query;
  std::string sql = S_text(q.select) + " " + S_text(q.from_before_join) + " ";
  if (const std::string where = S_text(q.where); !where.empty()) sql += " " + where;
  sql += S_by(stream);
  DB_SDA trial;
  db_sda_init(stream->session, &trial);
  trial.bind_slots = 1;
  int rc = db_sda_prepare_stmt(&trial, sql.c_str());
  if (rc == 0) rc = S_bind_state(stream, &trial);
  DB_COLUMN_DESC first{};
  if (rc == 0) rc = db_sda_describe_column(&trial, &first, 1);
  const int32_t ora = db_sda_get_error(&trial).ora_code;
  db_sda_free(&trial);
  if (rc != 0) {
    // A column of the feature table in the client's texts keeps the join.
    if (ora == DB_ORA_COLUMN_NOT_FOUND || rc == DB_ORA_COLUMN_NOT_FOUND) return TQ_SUCCESS;
    return rc > 0 ? TQ_DBMS_ERROR : rc;
  }
  if (int prepared = S_reprepare(stream, sql); prepared != 0) return prepared;
  stream->attributes.spatial_column_selected = 0;
  stream->query_method = DB_QUERY_PLAIN;
  return TQ_SUCCESS;
}

int S_prepare_fidlist_query(DB_STREAM* stream, int32_t /*batch_count*/) {
  DB_STREAM_QUERY& q = stream->query;
  const TQ_LAYERINFO* layer = stream->layer;
  if (layer == nullptr) return TQ_LAYER_NOEXIST;
  const bool normalized = db_layer_storage_kind(layer->layer_flags) == DB_STORAGE_NORMALIZED;
  const bool versioned = stream->mv_spec != nullptr && stream->mv_spec->entry_count > 0;
  const std::string A = versioned ? S_business(stream) : std::string(layer->owner) + "." + layer->table_name;
  const std::string S = layer->spatial_column;
  const int32_t size = std::clamp(stream->options.array_size, 1,
                                  static_cast<int32_t>(DB_STREAM_MAX_ARRAY_SIZE));
  DB_ATTR_ARRAYS* a = db_attr_arrays(stream);
  if (a == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  const bool shape_listed = a->shape_column >= 0;
  // 3.
  std::string select = S_text(q.select);
  if (select.rfind("select ", 0) == 0) select.erase(0, 7);
  const std::string hint = std::string("/*+ INDEX(") + layer->owner + "." + layer->table_name +
                           " A" + std::to_string(layer->layer_id) + "_IX1) */";
  std::string sql;
  if (!shape_listed) {
    sql = "SELECT " + hint + " " + select + " " + ", " + A + "." + S + " ";
    q.id_column_appended = 1;
  } else {
    sql = "SELECT " + hint + (normalized ? " DISTINCT " : " ") + select;
  }
  // 4.
  // The plain tables serve only where the select list names no versioned alias of the
  // layer's table: that alias stands for the state's rows, which the plain table does not hold.
  const bool layer_versioned = A != std::string(layer->owner) + "." + layer->table_name;
  const bool plain = versioned && !layer_versioned &&
                     stream->query_method == DB_QUERY_SEARCH_SHAPES && q.plain_from.text != nullptr;
  const std::string where = S_text(q.where);
  // The ids select the rows: the feature table joined for shapes (whose join condition the
  // where text does not carry) would repeat every row once per feature.
  const bool joined_features = q.feature_table_in_from == 0 && q.from_before_join.text != nullptr;
  sql += S_text(plain ? q.plain_from : joined_features ? q.from_before_join : q.from) + where;
  // 5.
  if (a->by_id_list != 0) {
    sql += where.empty() ? " where " : " and ";
    if (q.feature_table_in_from == 0)
      sql += A + "." + S + " in (";
    else if (normalized)
      sql += A + "." + S + " = " + S + ".SDO_GID and " + S + ".SDO_GID in (";
    else
      sql += S + ".FID in (";
    for (int32_t i = 0; i < size; ++i) sql += " :fid" + std::to_string(i) + ", ";
    sql.replace(sql.size() - 2, 2, ") ");
  }
  if (S_set(q.fidlist_sql, sql) != 0) return TQ_SERVER_OUT_OF_MEMORY;
  // 6.
  const int32_t binds = q.stmt.bind_slots + (a->by_id_list != 0 ? size : 0);
  const int32_t defines = q.stmt.define_slots;
  db_sda_free(&q.stmt);
  db_sda_init(stream->session, &q.stmt);
  q.stmt.bind_slots = std::max(binds, 1);
  q.stmt.define_slots = defines;
  if (int rc = db_stream_prepare_stmt(stream, &q.stmt, sql.c_str()); rc != 0) return rc;
  if (int rc = S_bind_state(stream, &q.stmt); rc != 0) return rc;
  stream->attributes.spatial_column_selected = 1;
  return TQ_SUCCESS;
}
