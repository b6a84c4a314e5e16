// The set-up of a stream query: the layer (and raster column) of the query, the rights, I/O
// mode, log-file and row-lock checks in their fixed order, the build, prepare and describe
// of the SELECT, and the spatial and raster constraints set after it.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/system/api_entry.h"
#include "dblayer/oci8/core/db_coldefs.h"
#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/core/db_stream.h"
#include "dblayer/oci8/layer/layer_info.h"
#include "dblayer/oci8/search/search_query.h"
#include "dblayer/oci8/version/version_query.h"
#include "vek/db_layer.h"
#include "vek/db_stream_query.h"
#include "vek/tqs_debug.h"
#include "vek/tqs_filter.h"
#include "vek/tqs_validate.h"
#include "vek/vek_codes.h"

namespace {

constexpr int32_t kLoadOnly = 0x100000;
constexpr int32_t kAnnotationText = 0x200000;
constexpr uint32_t kLogLayerIds = 4;
// A mask of five bits (0x80, 0x40, 0x20, 0x08, 0x01). One of them in the lock flags is enough to
// start the row-lock step, so flags of 0x08 do and flags of 0x02 do not.
constexpr int32_t kRowLockFilters = 0xe9;
constexpr int32_t kRegSdoRowid = 0x80;
constexpr uint16_t kLongRaw = 24;
constexpr uint16_t kClob = 112;
constexpr uint16_t kBlob = 113;

// An empty table name makes db_stream_layer_in_tables accept any layer when the query lists no
// tables, so names left from an earlier layer would wrongly restrict a query that has none.
void S_clear_layer_names(DB_STREAM* s) {
  s->attributes.table[0] = '\0';
  s->attributes.owner[0] = '\0';
  s->attributes.column[0] = '\0';
  s->query.feature_table[0] = '\0';
}

// These copies are what db_stream_layer_in_tables compares with when the table list is empty, and
// what the scratch stream of S_describe_over_plain_tables starts from. They must be renewed
// whenever the stream's layer changes.
void S_copy_layer_names(DB_STREAM* s, const TQ_LAYERINFO* layer) {
  vek::db::store(s->attributes.table, sizeof s->attributes.table, layer->table_name);
  vek::db::store(s->attributes.owner, sizeof s->attributes.owner, layer->owner);
  vek::db::store(s->attributes.column, sizeof s->attributes.column, layer->spatial_column);
  db_layer_feature_table_name(layer, s->query.feature_table, sizeof s->query.feature_table, 1);
}

void S_free_text(SQL_STRING& text) {
  sql_string_free(&text);
  sql_string_init(&text);
  text.pretty = 0;
}

// The query's tables hold one with that owner and table.
bool S_table_listed(const DB_STREAM* s, const char* owner, const char* table) {
  const DB_STREAM_ATTRIBUTES& a = s->attributes;
  for (int32_t t = 0; t < a.table_count; ++t)
    if (db_table_name_matches(s->session, a.table_names[t], owner, table) == 1) return true;
  return false;
}

// Turns a failed describe into a library code and leaves the server's error on the session. A
// result of -2 gets a made-up error record, because the handle itself is unusable. Otherwise the
// server's code wins over rc: with ora_code 904 the result is TQ_COLUMN_NOEXIST whatever rc was,
// and S_prepare_query_steps relies on that code to try the feature-table join. Out of memory is
// the one rc that passes through the default case unchanged.
int S_map_describe(DB_SDA* sda, int rc) {
  const DB_OCI_ERROR error = db_sda_get_error(sda);
  if (rc == -2) {
    DB_OCI_ERROR invalid{};
    invalid.ora_code = -2;
    std::snprintf(invalid.text, sizeof invalid.text,
                  "S_describe_sqlstmt:: Invalid OCI handle (%d)\n", rc);
    db_set_dbms_error(sda->session, invalid);
    return TQ_DBMS_ERROR;
  }
  if (error.ora_code != 0) db_set_dbms_error(sda->session, error);
  switch (error.ora_code != 0 ? error.ora_code : rc) {
    case 904: return TQ_COLUMN_NOEXIST;
    case 920: return TQ_INVALID_SQL;
    case 942: return TQ_TABLE_NOEXIST;
    case 955: return TQ_NAME_IN_USE;
    case 1031: return TQ_NO_PERMISSIONS;
    default: return rc == TQ_SERVER_OUT_OF_MEMORY ? rc : TQ_DBMS_ERROR;
  }
}

// Fills one descriptor per select-list column. On failure the vector is empty and the count is 0,
// so a caller never sees a half-described list.
int S_describe_sqlstmt(DB_STREAM* s, int32_t* count, std::vector<DB_COLUMN_DESC>& columns) {
  DB_SDA* sda = &s->query.stmt;
  columns.assign(1, DB_COLUMN_DESC{});
  *count = 0;
  if (int rc = db_sda_describe_column(sda, &columns[0], 1); rc != 0) {
    columns.clear();
    return S_map_describe(sda, rc);
  }
  // The number of columns is read from the statement only after column 1 has been described.
  // Positions count from 1 and the vector from 0, so column 2 goes to index 1. The vector keeps at
  // least one element even when n is 0, so loops over the columns should be bounded by the count
  // and not by the vector's size.
  const int32_t n = sda->define_slots;
  columns.resize(static_cast<std::size_t>(n > 0 ? n : 1));
  for (int32_t i = 2; i <= n; ++i) {
    if (int rc = db_sda_describe_column(sda, &columns[static_cast<std::size_t>(i - 1)], i);
        rc != 0) {
      columns.clear();
      return S_map_describe(sda, rc);
    }
  }
  for (DB_COLUMN_DESC& c : columns) {
    // Names are cut to 31 characters and terminated here; a reported length of 40 puts the
    // terminator at index 31.
    const std::size_t length = std::min<std::size_t>(c.name_length, 31);
    c.name[length] = '\0';
  }
  *count = n;
  return TQ_SUCCESS;
}

// Replaces the stream's statement with a new one for the text. The old statement goes with its
// binds, so each caller that prepares again must also bind the state id again. A result of -2 is
// returned unmapped. Unlike S_map_describe, this does not put the server's error on the session.
int S_prepare_text(DB_STREAM* s, const char* text) {
  DB_SDA* sda = &s->query.stmt;
  db_sda_free(sda);
  db_sda_init(s->session, sda);
  sda->bind_slots = 1;
  const int rc = db_stream_prepare_stmt(s, sda, text);
  if (rc == 0 || rc == -2) return rc;
  // A statement the server refuses while parsing maps as it would at describe.
  switch (db_sda_get_error(sda).ora_code) {
    case 904: return TQ_COLUMN_NOEXIST;
    case 920: return TQ_INVALID_SQL;
    case 942: return TQ_TABLE_NOEXIST;
    case 955: return TQ_NAME_IN_USE;
    case 1031: return TQ_NO_PERMISSIONS;
    default: return TQ_DBMS_ERROR;
  }
}

// Binds the source state of a versioned query. A statement without the placeholder counts as
// success but leaves bind_state_id alone; the flag is set only by a real bind, and later
// re-prepares look at it to decide whether to bind again.
int S_bind_state_id(DB_STREAM* s) {
  DB_MV_QUERY_SPEC* spec = s->mv_spec;
  if (spec == nullptr) return TQ_SUCCESS;
  const int rc = db_sda_bind_by_name(&s->query.stmt, ":state_id1", &spec->source_state_id,
                                     sizeof spec->source_state_id, SQLT_INT, nullptr, nullptr);
  if (rc == 1036 || rc == TQ_INVALID_ARGUMENT) return TQ_SUCCESS;  // no such placeholder
  if (rc == 0) s->query.bind_state_id = 1;
  return rc;
}

// The first column with both a type name and a schema name decides the result; columns lacking
// either are passed over. The set-up calls this only when the stream has no layer, and then such a
// column refuses the query.
int S_check_object_columns(DB_STREAM* s, const std::vector<DB_COLUMN_DESC>& columns) {
  for (const DB_COLUMN_DESC& c : columns) {
    if (c.type_name[0] == '\0' || c.schema_name[0] == '\0') continue;
    if (s->layer != nullptr && strcasecmp(c.schema_name, "MDSYS") == 0 &&
        strcasecmp(c.type_name, "SDO_GEOMETRY") == 0 &&
        strcasecmp(c.name, s->layer->spatial_column) == 0)
      return TQ_SUCCESS;
    s->xerr.error_code = TQ_OBJECT_COLUMN_WITHOUT_LAYER;
    return TQ_OBJECT_COLUMN_WITHOUT_LAYER;
  }
  return TQ_SUCCESS;
}

// Builds two arrays parallel to the caller's columns when at least one is a BLOB or CLOB. For a
// NUMBER followed by a CLOB, lob_types becomes {0, 112}; the 0 marks a column that is no LOB.
// Without LOB columns both arrays stay null and has_lob stays 0.
int S_init_lob_columns(DB_STREAM* s, int32_t count, const std::vector<DB_COLUMN_DESC>& columns) {
  bool any = false;
  for (int32_t i = 0; i < count && i < static_cast<int32_t>(columns.size()); ++i)
    any = any || columns[static_cast<std::size_t>(i)].data_type == kBlob ||
          columns[static_cast<std::size_t>(i)].data_type == kClob;
  DB_STREAM_QUERY& q = s->query;
  // What an earlier query on the stream made goes first.
  for (int32_t i = 0; q.lob_binds != nullptr && i < q.lob_column_count; ++i)
    db_lob_bind_free(&q.lob_binds[i], q.lob_binds[i].row_count);
  std::free(q.lob_binds);
  std::free(q.lob_types);
  q.lob_binds = nullptr;
  q.lob_types = nullptr;
  q.lob_column_count = 0;
  q.has_lob = 0;
  if (!any || count <= 0) return TQ_SUCCESS;
  q.lob_binds = static_cast<DB_LOB_BIND*>(std::calloc(static_cast<std::size_t>(count),
                                                      sizeof(DB_LOB_BIND)));
  q.lob_types = static_cast<int32_t*>(std::calloc(static_cast<std::size_t>(count), sizeof(int32_t)));
  // The count is still 0 at this point, so after a failed allocation the release frees the arrays
  // without walking entries that were never initialised.
  if (q.lob_binds == nullptr || q.lob_types == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  q.lob_column_count = count;
  for (int32_t i = 0; i < count; ++i) {
    // Entries of columns that are no LOB are initialised too, because the clean-up loops call
    // db_lob_bind_free on every index below lob_column_count.
    db_lob_bind_init(s->session, &q.lob_binds[i]);
    const uint16_t type = columns[static_cast<std::size_t>(i)].data_type;
    q.lob_types[i] = type == kBlob || type == kClob ? type : 0;
  }
  q.has_lob = 1;
  return TQ_SUCCESS;
}

// The first of the construct's tables that has a layer becomes the stream's layer.
int S_find_layer_of_tables(DB_STREAM* s, const TQ_SQL_CONSTRUCT* construct) {
  char user[DB_OWNER_SIZE];
  DB_instance_get_current_user(s->session, user);
  for (int32_t t = 0; construct != nullptr && t < construct->num_tables; ++t) {
    TQ_LAYERINFO* layer = nullptr;
    // A table whose lookup fails is no error here; the search goes on with the next one. The order
    // of the tables therefore matters: with layers on the second and third tables, the second is
    // taken.
    if (DB_layer_get_info_by_table_name(s->session, s, construct->tables[t], nullptr, user,
                                        &layer) != 0)
      continue;
    s->layer = layer;
    S_copy_layer_names(s, layer);
    return TQ_SUCCESS;
  }
  return TQ_COLUMN_NOEXIST;
}

}  // namespace

// Checks a layer against the query's tables in one of two ways. With a table list, the layer's
// table must be in it, and a load-only layer is refused. Without one, the layer must match the
// names stored for the stream's layer, and empty names accept any layer. The load-only flag is not
// looked at in that second case, so callers test it themselves.
int db_stream_layer_in_tables(DB_STREAM* s, const TQ_LAYERINFO* layer) {
  const DB_STREAM_ATTRIBUTES& a = s->attributes;
  if (a.table_count > 0) {
    if (!S_table_listed(s, layer->owner, layer->table_name)) return TQ_LAYER_NOT_IN_QUERY;
    return (layer->layer_flags & kLoadOnly) != 0 ? TQ_LAYER_LOAD_ONLY : TQ_SUCCESS;
  }
  if (a.table[0] == '\0') return TQ_SUCCESS;
  return std::strcmp(a.table, layer->table_name) == 0 && std::strcmp(a.owner, layer->owner) == 0
             ? TQ_SUCCESS
             : TQ_LAYER_NOT_IN_QUERY;
}

// Makes the layer named by the filters the stream's layer. Filters without a table name are
// skipped, and all named ones must resolve to the same layer, compared by address. Names are
// stored as the loop goes: if the first filter names A and the second B, the call fails with the
// stream already on A. A caller that must keep the old state on failure has to save it first.
int S_set_filter_layer(DB_STREAM* s, int32_t count, const TQ_FILTER* filters) {
  for (int32_t i = 0; i < count; ++i) {
    const TQ_FILTER& f = filters[i];
    if (f.table[0] == '\0') continue;
    TQ_LAYERINFO* layer = nullptr;
    if (int rc = DB_layer_get_info_by_table_name(s->session, s, f.table, f.spatial_column,
                                                 s->default_owner, &layer);
        rc != 0)
      return rc;
    if (s->layer != nullptr && s->layer != layer) return TQ_LAYER_NOT_IN_QUERY;
    if (int rc = db_stream_layer_in_tables(s, layer); rc != 0) return rc;
    if ((layer->layer_flags & kLoadOnly) != 0) return TQ_LAYER_LOAD_ONLY;
    s->layer = layer;
    S_copy_layer_names(s, layer);
  }
  if (count > 0 && s->layer == nullptr) return TQ_NO_LAYER_FOR_FILTERS;
  return TQ_SUCCESS;
}

namespace {

// The versioned describe statement: the same columns over the plain tables.
int S_describe_over_plain_tables(DB_STREAM* s) {
  // A scratch stream builds the same query without a version spec, so its text reads the plain
  // tables, and only its prepared statement is kept. The layer names are copied over because the
  // build works on the scratch stream's own attributes.
  DB_STREAM* tmp = nullptr;
  if (int rc = DB_stream_init(&tmp, s->session, s->default_owner, s->window_tag, s->options);
      rc != 0)
    return rc;
  int rc = db_stream_set_queryinfo(tmp, s->queryinfo);
  if (rc == 0) {
    vek::db::store(tmp->attributes.table, sizeof tmp->attributes.table, s->attributes.table);
    vek::db::store(tmp->attributes.owner, sizeof tmp->attributes.owner, s->attributes.owner);
    vek::db::store(tmp->attributes.column, sizeof tmp->attributes.column, s->attributes.column);
    vek::db::store(tmp->query.feature_table, sizeof tmp->query.feature_table,
                   s->query.feature_table);
    const TQ_LAYERINFO* given = s->query.sdo_column_shape != 0 ? s->layer : nullptr;
    if (given != nullptr) tmp->layer = s->layer;
    const char* text = nullptr;
    int32_t shape = 0;
    int32_t binds = 0;
    rc = S_build_query_sql(tmp, nullptr, nullptr, &text, &shape, given, &binds);
    if (rc == 0 && s->query.outer_join != 0) {
      tmp->layer = s->layer;
      rc = S_join_feature_table(tmp, nullptr, tmp->attributes.table_count);
      // The join puts its result in the whole text, so the pointer from the first build must be
      // replaced before the prepare.
      text = tmp->query.whole.text;
    }
    if (rc == 0) rc = DB_stream_prepare_sql(tmp, text, 1);
    if (rc == 0) {
      db_sda_free(&s->query.describe_sda);
      // The prepared statement moves to the caller's stream. The scratch copy is blanked and
      // initialised again, since otherwise DB_stream_free below would release the handle the
      // stream now owns.
      s->query.describe_sda = tmp->query.stmt;
      tmp->query.stmt = DB_SDA{};
      db_sda_init(s->session, &tmp->query.stmt);
      s->query.describe_statement = 1;
    }
  }
  // DB_stream_free releases what the stream holds and the free after it the structure itself, on
  // success and failure alike.
  DB_stream_free(tmp);
  std::free(tmp);
  return rc;
}

// Builds the SELECT, prepares and describes it, and then settles which columns are the caller's.
// The steps depend on each other: the count comes from the describe, the LONG RAW split and the
// LOB arrays need the caller's share of it, and every new prepare loses the binds. Errors return
// at once; S_prepare_query does the clean-up.
int S_prepare_query_steps(DB_STREAM* s, DB_MV_QUERY_SPEC* spec, const TQ_LOGINFO* logfile) {
  DB_STREAM_QUERY& q = s->query;
  // 1-2. Build and prepare.
  const char* text = nullptr;
  int32_t shape = 0;
  int32_t bind_states = 0;
  if (int rc = S_build_query_sql(s, spec, logfile, &text, &shape, nullptr, &bind_states); rc != 0)
    return rc;
  // 3-6. Describe; a column the tables lack may be a feature-table column.
  int32_t count = 0;
  std::vector<DB_COLUMN_DESC> columns;
  int rc = S_prepare_text(s, text);
  if (rc == 0) rc = S_describe_sqlstmt(s, &count, columns);
  // Only a missing column gets a second try, and only one. The column may belong to the feature
  // table, so that table is joined in and the new whole text is prepared and described. If no
  // table of the query has a layer there is nothing to join, and the original error stands.
  if (rc == TQ_COLUMN_NOEXIST) {
    if (s->layer == nullptr) {
      if (S_find_layer_of_tables(s, s->queryinfo->construct) != 0) return TQ_COLUMN_NOEXIST;
    }
    if (int join = S_join_feature_table(s, spec, s->attributes.table_count); join != 0)
      return join;
    if (int prep = S_prepare_text(s, q.whole.text); prep != 0) return prep;
    rc = S_describe_sqlstmt(s, &count, columns);
    if (rc != 0) {
      db_stream_set_dbms_error(s, db_sda_get_error(&q.stmt));
      return rc;
    }
    // Remembered so that S_describe_over_plain_tables adds the same join to its own text.
    q.outer_join = 1;
  } else if (rc == 0 && s->query_method == DB_QUERY_ATTRIBUTES_WITH_SHAPES &&
             s->layer != nullptr && (s->layer->layer_flags & DB_STORAGE_NORMALIZED) != 0) {
    // The geometry rows are read by the id list of each attribute batch, not joined (a join
    // would repeat the business row once per geometry row); the shapes stay fetched, as the
    // caller listed the column.
    s->query_method = DB_QUERY_PLAIN;
  }
  if (rc != 0) return rc;
  // 7.
  if (bind_states > 0 || (spec != nullptr && spec->bind_state_id != 0)) {
    if (int bind = S_bind_state_id(s); bind != 0) return bind;
  }
  // 8.
  if (s->layer == nullptr) {
    if (int objects = S_check_object_columns(s, columns); objects != 0) return objects;
  }
  // 9. The caller's columns.
  int32_t callers = count;
  // The described count includes columns the build appended for shapes, and these are taken off to
  // get the caller's. For an SDO_GEOMETRY annotation layer that is not normalized, a count of 9
  // gives 9 - 5 - 1 - 1 = 2. The amounts must stay in step with what the build appends, or the
  // caller gets internal columns or loses its own.
  if (s->query_method == DB_QUERY_ATTRIBUTES_WITH_SHAPES && s->layer != nullptr) {
    if ((s->layer->layer_flags & DB_STORAGE_NORMALIZED) == 0) callers -= 5;
    if ((s->layer->layer_flags & kAnnotationText) != 0) callers -= 1;
    // F<n> of an SDO_GEOMETRY annotation layer also gives its anno column.
    if ((s->layer->layer_flags & kAnnotationText) != 0 &&
        db_layer_storage_kind(s->layer->layer_flags) == DB_STORAGE_SDO_OBJECT)
      callers -= 1;
  }
  q.column_count = callers;
  // 10.
  if (int split = S_split_long_raw_columns(s, callers, s->queryinfo->columns, count,
                                           columns.data(), spec, logfile, &shape);
      split != 0)
    return split;
  if (int lobs = S_init_lob_columns(s, callers, columns); lobs != 0) return lobs;
  // 11. The LONG RAW form replaced the text.
  if (q.has_long_raw != 0) {
    // The split changed the text, so the statement prepared above no longer matches it. The new
    // one needs its state id bound again before the describe execution.
    if (int prep = S_prepare_text(s, q.whole.text); prep != 0) return prep;
    if (q.bind_state_id != 0) {
      if (int bind = S_bind_state_id(s); bind != 0) return bind;
    }
    if (int exec = db_sda_execute_stmt(&q.stmt, 0, DB_EXEC_DESCRIBE); exec != 0) {
      db_stream_set_dbms_error(s, db_sda_get_error(&q.stmt));
      return exec;
    }
  }
  // 12.
  if (shape != 0) {
    s->attributes.spatial_column_selected = 1;
    s->attributes.attribute_query = q.client_where != 0 ? 1 : 0;
  } else {
    s->attributes.attribute_query = 1;
  }
  // 13. Versioned unions describe over the plain tables.
  if (spec != nullptr && spec->entry_count > 0 && db_sql_mv_query_is_union(spec) == 1) {
    if (int describe = S_describe_over_plain_tables(s); describe != 0) return describe;
    if (q.bind_state_id != 0) {
      if (int bind = S_bind_state_id(s); bind != 0) return bind;
    }
  }
  return TQ_SUCCESS;
}

// Drops the texts of a failed set-up, so that no half-built SELECT stays on the stream. Pointers
// into those texts are invalid afterwards.
int S_prepare_query(DB_STREAM* s, DB_MV_QUERY_SPEC* spec, const TQ_LOGINFO* logfile) {
  const int rc = S_prepare_query_steps(s, spec, logfile);
  if (rc != 0) {
    db_stream_query_free_texts(s);
    db_stream_copy_xerr(s->session, s);
  }
  return rc;
}

int S_init_query_layer(DB_STREAM* s, const TQ_QUERYINFO* info, DB_MV_QUERY_SPEC* spec,
                       const TQ_LOGINFO* logfile, TQ_LAYERINFO* given) {
  DB_SESSION* session = s->session;
  // 1.
  db_clear_xerr(session);
  DB_stream_clear_xerr(s);
  s->search.spatial_constraint = 0;
  s->attributes.spatial_column_selected = 0;
  // The stream keeps the pointer, and later re-prepares read the state id through it, so the spec
  // must live as long as the stream's query.
  s->mv_spec = spec;
  // 2. The copy, and the check of the client's texts before any of them reaches SQL.
  if (int rc = db_stream_set_queryinfo(s, info); rc != 0) return rc;
  if (int rc = db_query_check_description(s->queryinfo); rc != 0) return rc;
  const TQ_QUERYINFO& q = *s->queryinfo;
  const TQ_SQL_CONSTRUCT& c = *q.construct;
  db_stream_query_free_texts(s);
  // 3.
  bool want_layer = true;
  // The registration of a single table can rule out the layer lookup. With several tables, or when
  // the registration cannot be read, the lookup is made anyway. The raster column below follows
  // the same rule with its own flag.
  if (c.num_tables == 1) {
    TQ_REGINFO registration{};
    if (db_get_table_registration(session, c.tables[0], &registration) == 0)
      want_layer = (registration.object_flags & TQ_REG_LAYER_TABLE) != 0;
  }
  bool want_raster = true;
  if (c.num_tables == 1) {
    TQ_REGINFO registration{};
    if (db_get_table_registration(session, c.tables[0], &registration) == 0)
      want_raster = (registration.object_flags & TQ_REG_RASTER_COLUMN) != 0;
  }
  // 4.
  TQ_LAYERINFO* remembered = s->layer;
  // The layer from before is set aside so that the lookup starts from none. If the lookup finds a
  // layer, its id must equal the old one's; if it finds none, the old layer stays only when its
  // table belongs to the query.
  s->layer = nullptr;
  if (want_layer) {
    if (int rc = db_stream_resolve_layer(session, s, q.num_columns, q.columns, c.num_tables,
                                         c.tables);
        rc != 0)
      return rc;
  }
  // 5.
  if (remembered != nullptr) {
    if (s->layer != nullptr && s->layer->layer_id != remembered->layer_id)
      return TQ_LAYER_NOT_IN_QUERY;
    if (s->layer == nullptr) {
      if (int rc = db_stream_layer_in_tables(s, remembered); rc != 0) return rc;
      s->layer = remembered;
    }
  }
  // 6.
  if (logfile != nullptr) {
    char user[DB_OWNER_SIZE];
    DB_instance_get_current_user(session, user);
    char owner[DB_OWNER_SIZE];
    char table[DB_TABLE_SIZE];
    db_parse_table_name(session, logfile->target_table, user, nullptr, owner, table);
    if (!S_table_listed(s, owner, table)) return TQ_LAYER_NOT_IN_QUERY;
    // The caller's layer is used only for log queries, and only when the steps above found none. A
    // log that carries layer ids must then match the layer's id.
    if (s->layer == nullptr) s->layer = given;
    if ((logfile->flags & kLogLayerIds) != 0 &&
        (s->layer == nullptr || logfile->layer_id != s->layer->layer_id))
      return TQ_LAYER_MISMATCH;
  }
  // 7.
  DB_STREAM_ROW_LOCKS& locks = s->row_locks;
  if ((locks.flags & kRowLockFilters) != 0) {
    // Filters that need row locks cannot run without prepared locks; the error tells an
    // unregistered table from one whose locks were merely not prepared.
    if (locks.enabled == 0)
      return s->filters.reginfo.registration_id != 0 ? TQ_ROW_LOCK_NOT_PREPARED
                                                     : TQ_TABLE_NOT_REGISTERED;
    if (int rc = DB_row_lock_init(s, &s->filters.reginfo, 1, 0, 250, 0); rc != 0) return rc;
  }
  // 8.
  if (s->filters.block.count > 0) {
    // Filters set before this call are checked again, now against this query's tables.
    if (int rc = S_set_filter_layer(s, s->filters.block.count, s->filters.block.filters); rc != 0)
      return rc;
  }
  // 9.
  if (s->layer != nullptr) {
    // Tested late because the layer can come from the lookup, the previous layer, the caller or a
    // filter, and not all of those paths check the load-only flag. The names are copied only once
    // the layer has passed.
    if ((s->layer->privileges & 2) == 0) return TQ_NO_PERMISSIONS;
    if ((s->layer->layer_flags & kLoadOnly) != 0) return TQ_LAYER_LOAD_ONLY;
    S_copy_layer_names(s, s->layer);
  } else {
    S_clear_layer_names(s);
  }
  // 10.
  if (want_raster) {
    if (int rc = db_stream_resolve_raster_column(s, q.num_columns, q.columns, c.num_tables,
                                                 c.tables, 2);
        rc != 0)
      return rc;
  }
  // 11.
  s->query.query_stream = 1;
  return S_prepare_query(s, spec, logfile);
}

}  // namespace

// Checks the client's column names and clauses before they become SQL text. A null query
// description is refused, while null clauses are simply skipped.
int db_query_check_description(const TQ_QUERYINFO* info) {
  if (info == nullptr) return TQ_MISSING_QUERY_DESCRIPTION;
  for (int32_t i = 0; i < info->num_columns; ++i) {
    const std::string name = info->columns[i] != nullptr ? info->columns[i] : "";
    if (name == "*") continue;
    std::size_t start = 0;
    int32_t parts = 0;
    for (;;) {
      const std::size_t dot = name.find('.', start);
      const std::string part = name.substr(start, dot == std::string::npos ? dot : dot - start);
      ++parts;
      const bool last = dot == std::string::npos;
      // A name is split at its dots and each part must be an identifier, except that the last of
      // several may be a star. "T.*" gives the parts "T" and "*" and passes this test; "A.B.C.D"
      // has four parts, the most allowed, and a fifth is refused below.
      if (!(last && part == "*" && parts > 1) && db_is_sql_identifier(part.c_str()) != 1)
        return TQ_INVALID_ARGUMENT;
      if (last) break;
      start = dot + 1;
    }
    if (parts > 4) return TQ_INVALID_ARGUMENT;
  }
  const TQ_SQL_CONSTRUCT* c = info->construct;
  if (c != nullptr && c->where_clause != nullptr) {
    const char* rest = db_sql_skip_where(c->where_clause);
    if (rest != nullptr && !vek::db::is_balanced_expression(rest)) return TQ_INVALID_ARGUMENT;
  }
  if (info->by_clause != nullptr && !vek::db::is_balanced_expression(info->by_clause))
    return TQ_INVALID_ARGUMENT;
  return TQ_SUCCESS;
}

// Overwrites the query state without freeing anything, so it is meant for a new stream or one just
// emptied by db_stream_query_release.
void db_stream_query_init(DB_STREAM* s) {
  DB_STREAM_QUERY& q = s->query;
  q = DB_STREAM_QUERY{};
  for (SQL_STRING* part : {&q.select, &q.select_features, &q.from, &q.from_before_join,
                           &q.plain_from, &q.where, &q.where_join, &q.xfid_join, &q.whole,
                           &q.blob_sql, &q.long_raw_list, &q.fidlist_sql}) {
    sql_string_init(part);
    part->pretty = 0;
  }
  db_sda_init(s->session, &q.stmt);
  db_sda_init(s->session, &q.describe_sda);
  db_sda_init(s->session, &q.blob_sda);
  // Column 0 is a valid row-id column, so -1 stands for none.
  q.rowid_column = -1;
  q.envelope = ENVELOPE{INT_MAX, INT_MAX, 0, 0};
}

// Frees the texts, the LONG RAW list and the blob statement, but keeps the main and describe
// statements and the LOB arrays; db_stream_query_release frees those. A list of texts added to the
// query must be extended here and in db_stream_query_init alike.
void db_stream_query_free_texts(DB_STREAM* s) {
  DB_STREAM_QUERY& q = s->query;
  for (SQL_STRING* part : {&q.select, &q.select_features, &q.from, &q.from_before_join,
                           &q.plain_from, &q.where, &q.where_join, &q.xfid_join, &q.whole,
                           &q.blob_sql, &q.long_raw_list, &q.fidlist_sql})
    S_free_text(*part);
  std::free(q.long_raw);
  q.long_raw = nullptr;
  q.long_raw_count = 0;
  q.has_long_raw = 0;
  db_sda_free(&q.blob_sda);
}

// The counts and pointers must still be intact for the LOB loop, so the state is reset only after
// everything is freed. The stream can then take another query.
void db_stream_query_release(DB_STREAM* s) {
  DB_STREAM_QUERY& q = s->query;
  db_stream_query_free_texts(s);
  db_sda_free(&q.stmt);
  db_sda_free(&q.describe_sda);
  for (int32_t i = 0; q.lob_binds != nullptr && i < q.lob_column_count; ++i)
    db_lob_bind_free(&q.lob_binds[i], q.lob_binds[i].row_count);
  std::free(q.lob_binds);
  std::free(q.lob_types);
  const ENVELOPE envelope = q.envelope;
  const int32_t value = q.filter_value;
  db_stream_query_init(s);
  // The constraint's envelope and value stay with the filters they came with.
  q.envelope = envelope;
  q.filter_value = value;
}

extern "C" {

int DB_stream_init_query_layer(DB_STREAM* stream, const TQ_QUERYINFO* info,
                               DB_MV_QUERY_SPEC* spec, const TQ_LOGINFO* logfile,
                               TQ_LAYERINFO* layer) {
  if (stream == nullptr || stream->session == nullptr) return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return S_init_query_layer(stream, info, spec, logfile, layer); });
}

// Replaces the stream's filters and search box. On success the stream keeps the filter array by
// pointer, so the array must outlive its use there. A count of 0 with a null array removes the
// filters.
int DB_stream_set_spatial_constraints(DB_STREAM* stream, int16_t filter_count,
                                      TQ_FILTER* filters, ENVELOPE envelope, int32_t value) {
  if (stream == nullptr || stream->session == nullptr) return TQ_NULL_ARGUMENT;
  if (filter_count > 0 && filters == nullptr) return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    DB_SESSION* session = stream->session;
    db_clear_xerr(session);
    DB_stream_clear_xerr(stream);
    if (stream->layer != nullptr &&
        db_layer_storage_kind(stream->layer->layer_flags) == DB_STORAGE_SDO_COLUMN) {
      const std::string table = std::string(stream->layer->owner) + "." + stream->layer->table_name;
      TQ_REGINFO registration{};
      const int rc = db_get_table_registration(session, table.c_str(), &registration);
      if (rc != 0 && rc != TQ_TABLE_NOT_REGISTERED) return rc;
      // An unregistered table is treated as an empty registration. It has neither a row-id column
      // nor the flag, so the test below refuses it.
      if (rc != 0) registration = TQ_REGINFO{};
      if (registration.rowid_column[0] == '\0' &&
          (registration.object_flags & kRegSdoRowid) == 0) {
        stream->xerr.error_code = TQ_NO_ROWID_COLUMN;
        return static_cast<int>(TQ_NO_ROWID_COLUMN);
      }
    }
    // A refused filter set leaves the stream's layer, filters and constraint as they were.
    TQ_LAYERINFO* layer = stream->layer;
    DB_STREAM_ATTRIBUTES saved = stream->attributes;
    char feature_table[DB_NAME_SIZE];
    vek::db::store(feature_table, sizeof feature_table, stream->query.feature_table);
    if (int rc = S_set_filter_layer(stream, filter_count, filters); rc != 0) {
      stream->layer = layer;
      vek::db::store(stream->attributes.table, sizeof saved.table, saved.table);
      vek::db::store(stream->attributes.owner, sizeof saved.owner, saved.owner);
      vek::db::store(stream->attributes.column, sizeof saved.column, saved.column);
      vek::db::store(stream->query.feature_table, sizeof feature_table, feature_table);
      return rc;
    }
    TQS_FILTER_BLOCK& block = stream->filters.block;
    // The feature specs and marks belong to the old filters and are freed with the old count, so
    // this must come before the new count and array are stored.
    TQS_free_feature_specs(block.count, block.filters, block.specs);
    block.specs = nullptr;
    if (block.marks != nullptr) {
      for (int32_t i = 0; i < block.count; ++i) std::free(block.marks[i]);
      std::free(block.marks);
      block.marks = nullptr;
    }
    block.count = filter_count;
    block.filters = filters;
    stream->query.filter_value = value;
    // A box with equal low and high values still counts as a constraint. An inverted one, such as
    // minx 10 with maxx 5, switches the constraint off without an error.
    if (envelope.minx <= envelope.maxx && envelope.miny <= envelope.maxy) {
      stream->search.spatial_constraint = 1;
      stream->query.envelope = envelope;
    } else {
      stream->search.spatial_constraint = 0;
      stream->query.envelope = ENVELOPE{INT_MAX, INT_MAX, 0, 0};
    }
    return static_cast<int>(TQ_SUCCESS);
  });
}

int DB_stream_set_raster_constraint(DB_STREAM* stream, TQ_RASCONSTRAINT* constraint,
                                    int32_t column_offset, int32_t row_offset) {
  if (stream == nullptr) return TQ_NULL_ARGUMENT;
  // The stream owns the constraint it is given and frees the previous one. Passing the one it
  // already holds only updates the offsets; without this test the stream would keep a freed
  // pointer.
  if (stream->raster.constraint != constraint) TQS_rasconstraint_free(stream->raster.constraint);
  stream->raster.constraint = constraint;
  stream->query.raster_column_offset = column_offset;
  stream->query.raster_row_offset = row_offset;
  return TQ_SUCCESS;
}

}  // extern "C"
