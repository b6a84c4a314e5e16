// The stream query's SELECT: select list, FROM list, WHERE clause and by-clause for every
// storage kind, the feature-table join, the log-file join, the row-lock filters, the
// versioned forms, the shape-type filter and the LONG RAW blob statement. Every text is built
// in a growable buffer; client texts were checked before they get here.
#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/core/db_stream.h"
#include "dblayer/oci8/layer/layer_info.h"
#include "dblayer/oci8/sdo/sdo_layer.h"
#include "dblayer/oci8/search/search_query.h"
#include "dblayer/oci8/version/version_query.h"
#include "vek/db_layer.h"
#include "vek/tqs_debug.h"
#include "vek/vek_codes.h"

namespace {

// A caller may name this column in the select list, and the same word is the alias of the
// expression that answers it, so the fetched column still carries the name that was asked for.
constexpr const char* kRowId = "TQ_ROW_ID";
constexpr int32_t kAnnotationText = 0x200000;
constexpr int32_t kCadData = 0x400000;
// Set on a layer, this flag stops S_build_select_list from appending the TQ_ANNO_CAD_DATA and
// TQ_ANNO_TEXT columns, even when one of the two flags above is set too.
constexpr int32_t kNoAnnoColumns = 0x20;
constexpr int32_t kRegSdoRowid = 0x80;
constexpr uint32_t kLogLayerIds = 4;

// Formats in two passes: the first only measures, so that no statement text is cut, and the second
// writes. The measuring pass uses up its argument list, so it gets a copy. A formatting failure (a
// negative length) gives an empty string.
[[gnu::format(printf, 1, 2)]] std::string S_fmt(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  // The size passed here counts the closing zero, which lands on the terminator the string already
  // has behind its last character. Passing out.size() alone would cut off the last character of
  // the text.
  std::vsnprintf(out.data(), out.size() + 1, format, args);
  va_end(args);
  return out;
}

// Replaces the text of a stream's SQL_STRING.
int S_set(SQL_STRING& target, const std::string& text) {
  // The old buffer is freed first, so a text pointer taken from the target earlier must not be
  // used after this call. An empty text leaves the string just initialized, and nothing is
  // appended.
  sql_string_free(&target);
  sql_string_init(&target);
  target.pretty = 0;
  return text.empty() ? TQ_SUCCESS : sql_string_append(&target, text.c_str());
}

std::string S_text(const SQL_STRING& s) { return s.text != nullptr ? s.text : ""; }

std::string S_upper(const DB_SESSION* session, const char* text, std::size_t capacity) {
  // db_upper_identifier changes its argument in place, so the name is first copied into a zeroed
  // buffer of the given capacity and the client's own string stays as it was.
  std::vector<char> buffer(capacity, '\0');
  vek::db::store(buffer.data(), capacity, text);
  db_upper_identifier(session, buffer.data(), static_cast<int32_t>(capacity));
  return buffer.data();
}

// Changes the last ", " (or ",") of text into a blank.
void S_cut_separator(std::string& text, const char* separator) {
  // A blank takes the separator's place so that the next part of the statement can be appended
  // without two words running together: "from  O.T," becomes "from  O.T ". Text that does not end
  // in exactly this separator is left alone.
  const std::size_t n = std::strlen(separator);
  if (text.size() >= n && text.compare(text.size() - n, n, separator) == 0)
    text.replace(text.size() - n, n, " ");
}

// A spec alone does not make a query versioned: it must carry entries too. Code that walks
// spec->entries depends on this result, which S_make_build stores in Build::versioned.
bool S_versioned(const DB_MV_QUERY_SPEC* spec) {
  return spec != nullptr && spec->entry_count > 0 && spec->entries != nullptr;
}

// Everything the parts of one build share.
struct Build {
  // S_make_build fills the pointers and versioned. kind, spatial and the log fields keep their
  // defaults until the caller sets them, and the parts of the build read them without asking
  // whether that was done.
  DB_STREAM* stream = nullptr;
  DB_SESSION* session = nullptr;
  DB_MV_QUERY_SPEC* spec = nullptr;
  const TQ_LOGINFO* log = nullptr;
  const TQ_LAYERINFO* layer = nullptr;  // the stream's layer, or the given one
  const TQ_LAYERINFO* given = nullptr;
  bool versioned = false;
  int32_t kind = 0;             // storage kind of the layer
  // S_build_select_list reads the registration only for some layers. have_registration tells that
  // it was filled, and a missing row-id column is appended for a shape only when it was.
  TQ_REGINFO registration{};    // of the layer's table, when read
  bool have_registration = false;
  int32_t log_kind = 0;         // 1 row ids of a table, 2 layer ids
  char log_owner[DB_OWNER_SIZE] = {};
  char log_name[DB_TABLE_SIZE] = {};
  char target_owner[DB_OWNER_SIZE] = {};
  char target_table[DB_TABLE_SIZE] = {};
  bool row_lock_filter = false;
  int32_t bind_state_count = 0;
  std::string spatial;          // S: the spatial column, alias of the feature table
};

Build S_make_build(DB_STREAM* stream, DB_MV_QUERY_SPEC* spec, const TQ_LOGINFO* log,
                   const TQ_LAYERINFO* layer, const TQ_LAYERINFO* given) {
  Build b;
  b.stream = stream;
  b.session = stream->session;
  b.spec = spec;
  b.log = log;
  b.layer = layer;
  b.given = given;
  b.versioned = S_versioned(spec);
  return b;
}

// Both pointers are followed without a test, so the stream must have its query description and
// construct before a part of the builder runs.
const TQ_SQL_CONSTRUCT& S_construct(const DB_STREAM* s) { return *s->queryinfo->construct; }

// The spec entry of query table t, when it is versioned.
const DB_MV_TABLE_ENTRY* S_entry(const Build& b, int32_t t) {
  // Entry t belongs to query table t. An entry with registration id 0 stands for a table that is
  // not versioned, so one statement can mix plain tables and versioned texts; null tells the
  // caller to write the real table name.
  if (!b.versioned || t < 0 || t >= b.spec->entry_count) return nullptr;
  const DB_MV_TABLE_ENTRY& e = b.spec->entries[t];
  return e.registration_id != 0 ? &e : nullptr;
}

// The versioned alias of the layer's table, or empty.
std::string S_layer_alias(const Build& b) {
  // The entry's name is split into owner and table before the comparison, with the stream's
  // default owner at hand for a name that has none. An empty result means that the caller must
  // write the layer's real table name instead of an alias.
  if (!b.versioned || b.layer == nullptr) return "";
  for (int32_t t = 0; t < b.spec->entry_count; ++t) {
    const DB_MV_TABLE_ENTRY* e = S_entry(b, t);
    if (e == nullptr) continue;
    char owner[DB_OWNER_SIZE];
    char table[DB_TABLE_SIZE];
    db_parse_table_name(b.session, e->table_name, b.stream->default_owner, nullptr, owner, table);
    if (std::strcmp(owner, b.layer->owner) == 0 && std::strcmp(table, b.layer->table_name) == 0)
      return e->alias;
  }
  return "";
}

std::string S_layer_table(const TQ_LAYERINFO* layer) {
  return std::string(layer->owner) + "." + layer->table_name;
}

// The row-id column of the layer's registration as the select list writes it.
std::string S_registration_rowid(const Build& b) {
  // The flag wins over the registered name: when it is set, TQ_SDO_ROWID is used whatever
  // rowid_column holds. The registration must have been read before this is called.
  return (b.registration.object_flags & kRegSdoRowid) != 0 ? "TQ_SDO_ROWID"
                                                           : b.registration.rowid_column;
}

int S_add_entity_filter(Build& b, std::string& where) {
  // The mask becomes a condition on ENTITY or SDO_ETYPE, added to the client's text before that is
  // put in parentheses. A mask of 0 or less means no filter. A positive mask without a layer gives
  // TQ_LAYER_NOEXIST, which S_build_query_sql accepts and goes on without the filter.
  const int32_t mask = b.stream->queryinfo->final_word;
  if (mask <= 0) return TQ_SUCCESS;
  if (b.layer == nullptr) return TQ_LAYER_NOEXIST;
  std::vector<int32_t> values;
  std::string column;
  if ((b.layer->layer_flags & DB_STORAGE_NORMALIZED) != 0) {
    column = "SDO_ETYPE";
    if ((mask & 1) != 0) values.push_back(1);
    // Bits 4 and 8 ask for the same stored value here, so a mask of 12 adds 4 only once and the
    // condition gets no doubled term.
    if ((mask & (4 | 8)) != 0) values.push_back(4);
    if ((mask & 0x10) != 0) values.push_back(16);
  } else {
    column = b.spatial + ".ENTITY";
    const struct {
      int32_t bit;
      int32_t value;
    } kinds[] = {{2, 1}, {4, 2}, {8, 4}, {0x10, 8}};
    // Each chosen bit gives its value and that value plus 256, unless bit 0x40000 leaves the
    // second one out. Mask 4 gives ENTITY = 2 OR ENTITY = 258; mask 0x40004 gives ENTITY = 2
    // alone.
    for (const auto& k : kinds) {
      if ((mask & k.bit) == 0) continue;
      values.push_back(k.value);
      if ((mask & 0x40000) == 0) values.push_back(k.value + 256);
    }
  }
  // A mask whose bits choose no value leaves the where text untouched, because there is no first
  // term to start a condition with.
  if (values.empty()) return TQ_SUCCESS;
  std::string filter = S_fmt("%s = %d ", column.c_str(), values[0]);
  for (std::size_t i = 1; i < values.size(); ++i)
    filter += S_fmt(" OR %s = %d ", column.c_str(), values[i]);
  where = where.empty() ? "WHERE " + filter : where + " AND (" + filter + ")";
  return TQ_SUCCESS;
}

// The feature-table columns a method-2 select list ends with.
std::string S_feature_columns(const DB_STREAM* s, const TQ_LAYERINFO* layer) {
  // The spatial column's name doubles as the alias of the feature table, so each column is written
  // through it. The order is fixed: the fetch takes these columns by position behind the attribute
  // columns, and a column added in the middle would shift the ones after it.
  const char* S = layer->spatial_column;
  std::string features;
  if ((layer->layer_flags & kAnnotationText) != 0 &&
      db_layer_storage_kind(layer->layer_flags) == DB_STORAGE_SDO_OBJECT) {
    // The anno column beside the object, before the text as the feature query reads them.
    features = S_fmt(" %s.fid,%s.numofpts,%s.entity,%s.points,%s.rowid,%s.anno,%s.anno_text ", S, S,
                     S, S, S, S, S);
  } else if ((layer->layer_flags & kAnnotationText) != 0) {
    features = S_fmt(" %s.fid,%s.numofpts,%s.entity,%s.points,%s.rowid,%s.anno_text ", S, S, S,
                     S, S, S);
  } else if (db_layer_storage_kind(layer->layer_flags) == DB_STORAGE_NORMALIZED) {
    features = S_fmt(" %s.sdo_gid,%s.sdo_eseq,%s.sdo_etype,%s.sdo_seq ", S, S, S, S);
    // Ordinates come in pairs, so a count of 32 gives SDO_X1, SDO_Y1 up to SDO_X16, SDO_Y16. The
    // count belongs to the layer and must be loaded before the list is built, which is why
    // S_build_query_sql calls db_sdo_LoadLayerInfo first.
    for (int32_t i = 1; i <= s->query.sdo_ordinate_count / 2; ++i)
      features += S_fmt(",%s.SDO_X%d, %s.SDO_Y%d ", S, i, S, i);
  } else {
    features = S_fmt(" %s.fid,%s.numofpts,%s.entity,%s.points,%s.rowid ", S, S, S, S, S);
  }
  return features;
}

bool S_is_shape_attribute_prefix(const char* name) {
  static const char* const kNames[] = {"FID", "AREA", "LEN", "ENTITY", "POINTS",
                                       "NUMOFPTS", "SP_FID", "GX", "GY"};
  // The comparison runs over the length of name, so a leading part of an entry matches as well:
  // NUM matches NUMOFPTS, while LENGTH does not match LEN. The empty name is refused first,
  // because a comparison of length 0 would match FID at once.
  const std::size_t n = std::strlen(name);
  if (n == 0) return false;
  for (const char* k : kNames)
    if (strncasecmp(k, name, n) == 0) return true;
  return false;
}

// The layer of a query table, or null.
TQ_LAYERINFO* S_table_layer(const Build& b, const char* table) {
  // A failed lookup and a table without a layer look the same to the callers, as both give null.
  // The callers only read the layer they get and do not free it.
  TQ_LAYERINFO* layer = nullptr;
  if (DB_layer_get_info_by_table_name(b.session, b.stream, table, nullptr, b.stream->default_owner,
                                      &layer) != 0)
    return nullptr;
  return layer;
}

// "TQ_ROW_ID": the value of the spatial column of one layer of the query's tables.
int S_row_id_column(Build& b, int32_t index, const char* owner, const char* table,
                    std::string& select) {
  // The layer is found in one of three ways. A qualified name of another table must be listed in
  // the query and have a layer. An unqualified name uses the build's layer, but is refused when
  // more than one query table has a layer, as it could mean either. Without a layer in the build,
  // the first query table that has one is taken.
  const TQ_SQL_CONSTRUCT& c = S_construct(b.stream);
  const TQ_LAYERINFO* layer = b.layer;
  const bool qualified = table[0] != '\0';
  if (qualified && (layer == nullptr || std::strcmp(table, layer->table_name) != 0 ||
                    std::strcmp(owner, layer->owner) != 0)) {
    bool listed = false;
    for (int32_t t = 0; t < c.num_tables && !listed; ++t)
      listed = db_table_name_matches(b.session, c.tables[t], owner, table) == 1;
    if (!listed) return TQ_ROW_ID_LAYER_UNKNOWN;
    layer = S_table_layer(b, (std::string(owner) + "." + table).c_str());
    if (layer == nullptr) return TQ_ROW_ID_LAYER_UNKNOWN;
  } else if (!qualified && layer != nullptr) {
    int32_t with_layer = 0;
    for (int32_t t = 0; t < c.num_tables; ++t) with_layer += S_table_layer(b, c.tables[t]) ? 1 : 0;
    if (with_layer > 1) return TQ_ROW_ID_LAYER_UNKNOWN;
  } else if (!qualified) {
    for (int32_t t = 0; t < c.num_tables && layer == nullptr; ++t)
      layer = S_table_layer(b, c.tables[t]);
    if (layer == nullptr) return TQ_ROW_ID_LAYER_UNKNOWN;
    // UNIQUE is valid only directly behind SELECT and its hint, so it is written just when this is
    // the first column of the list.
    if ((layer->layer_flags & DB_STORAGE_NORMALIZED) != 0 && index == 0) select += " UNIQUE ";
    select += S_fmt(" %s.%s %s, ", layer->table_name, layer->spatial_column, kRowId);
    return TQ_SUCCESS;
  }
  if ((layer->layer_flags & DB_STORAGE_NORMALIZED) != 0 && index == 0) select += " UNIQUE ";
  // The registration in the build is that of b.layer. The registered row-id column is therefore
  // used only when the column belongs to that same layer; for a layer found through another table
  // the spatial column is written.
  const bool sdo_column = db_layer_storage_kind(layer->layer_flags) == DB_STORAGE_SDO_COLUMN;
  const std::string column =
      sdo_column && layer == b.layer ? S_registration_rowid(b) : layer->spatial_column;
  select += S_fmt(" %s.%s.%s %s, ", layer->owner, layer->table_name, column.c_str(), kRowId);
  return TQ_SUCCESS;
}

// The versioned name of a column, or empty when the column is not versioned.
std::string S_versioned_name(const Build& b, const char* owner, const char* table,
                             const char* column) {
  if (!b.versioned) return "";
  const TQ_SQL_CONSTRUCT& c = S_construct(b.stream);
  const bool row_id = std::strcmp(column, kRowId) == 0;
  for (int32_t t = 0; t < b.spec->entry_count; ++t) {
    const DB_MV_TABLE_ENTRY* e = S_entry(b, t);
    if (e == nullptr) continue;
    char e_owner[DB_OWNER_SIZE];
    char e_table[DB_TABLE_SIZE];
    db_parse_table_name(b.session, e->table_name, b.stream->default_owner, nullptr, e_owner,
                        e_table);
    const bool same = strcasecmp(e_owner, owner) == 0 && strcasecmp(e_table, table) == 0;
    if (row_id)
      return b.layer != nullptr ? S_fmt("%s.%s", e->alias, b.spatial.c_str())
                                : S_fmt("%s.", e->alias);
    // With one table an unqualified name can only mean that table, so it gets the alias. With
    // several tables it is returned as written, and Oracle resolves it against the FROM list.
    if (same || (c.num_tables == 1 && table[0] == '\0'))
      return S_fmt("%s.%s", e->alias, column);
  }
  return table[0] != '\0' ? S_fmt("%s.%s", table, column) : column;
}

int S_build_select_list(Build& b, std::string& select, int32_t* shape_selected) {
  DB_STREAM* s = b.stream;
  const TQ_QUERYINFO& q = *s->queryinfo;
  const TQ_SQL_CONSTRUCT& c = S_construct(s);
  DB_STREAM_QUERY& query = s->query;
  DB_STREAM_ATTRIBUTES& a = s->attributes;
  // Each query decides it anew: a shape-only query before must not make this one read every
  // feature without its where clause.
  a.shape_only = 0;
  select = "select ";
  if (b.log != nullptr) {
    // ORDERED makes Oracle join the tables in the order of the FROM list, so the logged ids drive
    // the join. When the log holds layer ids, the hint also names the index A<n>_IX1 on the
    // layer's table, through which those ids find their rows.
    if (b.log_kind == 2 && b.layer != nullptr) {
      select += S_fmt(" /*+  ORDERED INDEX(%s.VEK_LOGFILE_DATA %s.VEK_LOGFILE_DATA_IDX1) "
                      "INDEX(%s.VEK_LOGFILE_DATA %s.VEK_LOGFILE_DATA_IDX2) INDEX(%s.%s %s.A%d_IX1) */ ",
                      b.log_owner, b.log_owner, b.log_owner, b.log_owner, b.layer->owner,
                      b.layer->table_name, b.layer->owner, b.layer->layer_id);
    } else {
      select += S_fmt(" /*+  ORDERED INDEX(%s.VEK_LOGFILE_DATA %s.VEK_LOGFILE_DATA_IDX1) "
                      "INDEX(%s.VEK_LOGFILE_DATA %s.VEK_LOGFILE_DATA_IDX2) */ ",
                      b.log_owner, b.log_owner, b.log_owner, b.log_owner);
    }
  }
  const bool special = b.layer != nullptr && (b.kind == DB_STORAGE_SDO_COLUMN ||
                                              b.kind == DB_STORAGE_NORMALIZED || b.given);
  if (special) {
    // The registration supplies the row-id column that may have to be recognized in the caller's
    // list or appended behind it, so a failed read ends the build here.
    const std::string qualified = S_layer_table(b.layer);
    if (int rc = db_get_table_registration(b.session, qualified.c_str(), &b.registration); rc != 0)
      return rc;
    b.have_registration = true;
  }
  bool star_listed = false;
  bool shape = false;
  bool lock_rowid_present = false;
  const std::string where = S_text(query.where);
  for (int32_t i = 0; i < q.num_columns; ++i) {
    const char* name = q.columns[i];
    char database[DB_OWNER_SIZE];
    char owner[DB_OWNER_SIZE];
    char table[DB_TABLE_SIZE];
    char column[DB_COLUMN_SIZE];
    db_parse_column_name(b.session, name, s->default_owner, database, owner, table, column);
    bool replaced = false;
    if (special) {
      const bool own_table = table[0] == '\0' || b.spatial == table ||
                             (b.given != nullptr && std::strcmp(table, b.layer->table_name) == 0);
      if ((std::strcmp(column, "AREA") == 0 || std::strcmp(column, "LEN") == 0) && own_table) {
        // The constant stands in the column's place, so the columns behind it keep the positions
        // the caller asked for: in ID, AREA, NAME the last one is still at position 2.
        select += " 0, ";
        replaced = true;
      } else if (table[0] == '\0' || std::strcmp(table, b.layer->table_name) == 0) {
        // Columns the caller selects are noted with their positions, so that the steps after the
        // loop do not append them a second time.
        if (std::strcmp(column, "TQ_ANNO_CAD_DATA") == 0) a.cad_column = i;
        if (std::strcmp(column, "TQ_ANNO_TEXT") == 0) a.anno_text_column = i;
        if (std::strcmp(column, S_registration_rowid(b).c_str()) == 0) query.rowid_column = i;
      }
    }
    if (std::strcmp(name, "*") == 0) star_listed = true;
    if (!replaced) {
      const std::string vname = S_versioned_name(b, owner, table, column);
      if (std::strcmp(column, kRowId) == 0) {
        if (b.versioned) {
          select += S_fmt(" %s %s, ", vname.c_str(), kRowId);
        } else if (int rc = S_row_id_column(b, i, owner, table, select); rc != 0) {
          return rc;
        }
      } else if (c.num_tables == 1 && table[0] == '\0') {
        // For a versioned table S_versioned_name returns alias.column, and what stands before the
        // dot is the alias. A result without a dot means that the table is not versioned, and its
        // upper-case name serves as the qualifier.
        const std::string qualifier =
            b.versioned && !vname.empty() && vname.find('.') != std::string::npos
                ? vname.substr(0, vname.find('.'))
                : S_upper(b.session, c.tables[0], 226);
        // Oracle takes a bare * only when nothing else stands in the select list. Written as
        // table.*, it can be followed by the columns that are appended after the loop.
        if (std::strcmp(column, "*") == 0) {
          select += S_fmt(" %s.*, ", qualifier.c_str());
        } else if (S_is_shape_attribute_prefix(name)) {
          // Some of these names, such as FID, ENTITY, POINTS and NUMOFPTS, are columns of the
          // feature table too. Once that table is joined an unqualified name would be ambiguous,
          // so the qualifier ties it to the business table.
          select += S_fmt(" %s.%s, ", qualifier.c_str(), name);
        } else {
          select += S_fmt(" %s, ", b.versioned && !vname.empty() ? vname.c_str() : name);
        }
      } else if (b.log != nullptr && c.num_tables >= 2 && std::strcmp(name, "*") == 0) {
        // With the LF_ subquery in the FROM list, a bare * would return its vek_row_id column as
        // well. Writing one qualified star for each query table keeps that column away from the
        // caller.
        for (int32_t t = 0; t < c.num_tables; ++t) {
          const DB_MV_TABLE_ENTRY* e = S_entry(b, t);
          if (e != nullptr) {
            select += S_fmt(" %s.*, ", e->alias);
          } else {
            select += S_fmt(" %s.*, ", S_upper(b.session, c.tables[t], 226).c_str());
          }
        }
      } else {
        select += S_fmt(" %s, ", b.versioned && !vname.empty() ? vname.c_str() : name);
      }
    }
    // Is the shape selected?
    if (b.layer != nullptr) {
      const bool own = table[0] == '\0' || (std::strcmp(table, b.layer->table_name) == 0 &&
                                            std::strcmp(owner, b.layer->owner) == 0);
      if (db_stream_is_spatial_column(s, name) == 1) {
        shape = true;
        if (b.kind == DB_STORAGE_SDO_COLUMN) query.sdo_column_shape = 1;
        // The flag needs the spatial column alone, from one table that is not versioned, with a
        // blank where clause and no log. A condition, a log or a version could each change which
        // rows belong to the result, so reading whole features without them would be wrong.
        if (q.num_columns == 1 && c.num_tables == 1 && db_sql_is_blank(where.c_str()) == 1 &&
            b.log == nullptr && !b.versioned && b.layer->base_layer_id <= 0)
          a.shape_only = 1;
      } else if (std::strcmp(column, "*") == 0 && own) {
        shape = true;
        query.shape_through_star = 1;
      }
    }
    // Row-id bookkeeping for row locking.
    const DB_STREAM_ROW_LOCKS& r = s->row_locks;
    if (r.rowid_column[0] != '\0' && std::strcmp(column, r.rowid_column) == 0 &&
        (table[0] == '\0' || std::strcmp(table, s->filters.reginfo.table_name) == 0)) {
      lock_rowid_present = true;
      query.rowid_column = i;
    }
  }
  // Appended columns are numbered on from the caller's own. With 3 plain columns, an appended row
  // id lands at position 3, TQ_ANNO_CAD_DATA at 4 and TQ_ANNO_TEXT at 5. An append to select
  // without a matching step of count would make the noted positions point at the wrong column.
  int32_t count = q.num_columns;
  // Shape columns kept in the business table need their row id; annotation columns.
  if ((query.sdo_column_shape != 0 && query.shape_through_star == 0) ||
      (b.given != nullptr && !star_listed)) {
    if (query.rowid_column < 0 && b.have_registration) {
      const std::string alias = S_layer_alias(b);
      if (!alias.empty()) {
        select += S_fmt(" %s.%s, ", alias.c_str(), b.registration.rowid_column);
      } else if ((b.registration.object_flags & kRegSdoRowid) != 0) {
        select += S_fmt(" %s.%s, ", b.layer->table_name, "TQ_SDO_ROWID");
      } else {
        select += S_fmt(" %s.%s.%s, ", b.layer->owner, b.layer->table_name,
                        b.registration.rowid_column);
      }
      query.rowid_column = count++;
    }
    // These shapes are read together with the row id of their business row, so the query no longer
    // counts as shape-only, even if the loop above set the flag.
    a.shape_only = 0;
    const int32_t flags = b.layer->layer_flags;
    if ((flags & kNoAnnoColumns) == 0 && (flags & (kAnnotationText | kCadData)) != 0) {
      const std::string alias = S_layer_alias(b);
      const std::string qualifier = !alias.empty() ? alias : S_layer_table(b.layer);
      if (a.cad_column < 0) {
        select += S_fmt(" %s.TQ_ANNO_CAD_DATA, ", qualifier.c_str());
        a.cad_column = count++;
        ++query.anno_columns_appended;
      }
      // The text column needs the annotation flag itself, while the CAD column above is added for
      // either flag. A layer with only kCadData therefore gets one extra column, not two.
      if ((flags & kAnnotationText) != 0 && a.anno_text_column < 0) {
        select += S_fmt(" %s.TQ_ANNO_TEXT, ", qualifier.c_str());
        a.anno_text_column = count++;
        ++query.anno_columns_appended;
      }
    }
  }
  // Locking or unlocking fetched rows needs their row ids.
  const DB_STREAM_ROW_LOCKS& r = s->row_locks;
  // lock_rowid_present means that the caller already selects the row-id column and that the loop
  // has noted its position, so nothing is appended then.
  if ((r.flags & (1 | 8)) != 0 && !lock_rowid_present && r.rowid_column[0] != '\0') {
    if (c.num_tables == 1 && b.layer != nullptr) {
      select += S_fmt(" %s.%s, ", b.layer->table_name, r.rowid_column);
    } else {
      select += S_fmt(" %s, ", r.rowid_column);
    }
    query.rowid_column = count++;
    query.rowid_column_appended = 1;
  }
  *shape_selected = shape ? 1 : 0;
  a.spatial_column_selected = *shape_selected;
  db_stream_choose_query_method(s);
  if (s->query_method == DB_QUERY_ATTRIBUTES_WITH_SHAPES && b.kind != DB_STORAGE_SDO_COLUMN &&
      b.layer != nullptr) {
    // select still ends in a comma at this point, which is what lets the feature columns follow it
    // directly. Cutting the separator before this copy is made would break the method 2 list.
    if (int rc = S_set(query.select_features, select + " " + S_feature_columns(s, b.layer)); rc != 0)
      return rc;
  }
  S_cut_separator(select, ", ");
  return TQ_SUCCESS;
}

}  // namespace

int db_stream_versioned_table_text(DB_STREAM* s, DB_MV_QUERY_SPEC* spec, const TQ_LAYERINFO* layer,
                                   int32_t t, std::string* out, int32_t* bind_state_count,
                                   const char* sdo_window_column) {
  const TQ_SQL_CONSTRUCT& c = S_construct(s);
  const std::string upper = S_upper(s->session, c.tables[t], 226);
  char owner[DB_OWNER_SIZE];
  char table[DB_TABLE_SIZE];
  db_parse_table_name(s->session, upper.c_str(), s->default_owner, nullptr, owner, table);
  const bool layer_table = layer != nullptr && std::strcmp(table, layer->table_name) == 0 &&
                           std::strcmp(owner, layer->owner) == 0;
  // A state difference reads the sub-lineage texts the spec carries: the source's lineage in
  // their place would count the source's own changes as the difference's.
  const bool difference = spec->kind >= 4 && spec->kind <= 9;
  const bool lineage = spec->kind != 10 && !difference && (c.num_tables == 1 || layer_table);
  char* saved = spec->source_sub_lineage;
  char* lineage_text = nullptr;
  if (lineage) {
    if (int rc = DB_state_lineage_string(s->session, spec->source_state_id, 1, &lineage_text);
        rc != 0)
      return rc;
    // The generator reads the lineage from the spec, so the text is lent to it for this one call.
    // The saved pointer is put back after success and failure alike, as the spec would otherwise
    // be left pointing at freed memory.
    spec->source_sub_lineage = lineage_text;
    ++*bind_state_count;
  }
  SQL_STRING mv;
  sql_string_init(&mv);
  mv.pretty = 0;
  const std::string qualified = std::string(owner) + "." + table;
  // The objects of a column layer's table are no ids: the log joins on its row-id column.
  const bool objects =
      layer_table && db_layer_storage_kind(layer->layer_flags) == DB_STORAGE_SDO_COLUMN;
  const int rc =
      objects || sdo_window_column != nullptr
          ? db_sql_gen_mv_sdo_window_query(s->session, spec, sdo_window_column, qualified.c_str(),
                                           owner, t, &mv)
          : db_sql_gen_mv_query(s->session, spec, nullptr, qualified.c_str(), owner, t, &mv);
  if (lineage) {
    std::free(lineage_text);
    spec->source_sub_lineage = saved;
  }
  // The caller's text is written only on success, while the generator's buffer is freed in both
  // cases.
  if (rc == 0) *out = S_text(mv);
  sql_string_free(&mv);
  return rc;
}

namespace {

int S_build_from_clause(Build& b, std::string& from, std::string& plain) {
  DB_STREAM* s = b.stream;
  const TQ_SQL_CONSTRUCT& c = S_construct(s);
  from = "from ";
  plain = b.versioned ? "from " : "";
  // DISTINCT makes a row id that was logged twice join its row only once. The item stands in front
  // of the tables because the ORDERED hint of the select list starts with whatever comes first
  // here.
  if (b.log != nullptr && (b.spec == nullptr || b.spec->kind == 0 || b.spec->kind == 1))
    from += S_fmt(" (SELECT DISTINCT vek_row_id FROM %s.VEK_LOGFILE_DATA WHERE "
                  "%s.VEK_LOGFILE_DATA.logfile_data_id = %d) LF_, ",
                  b.log_owner, b.log_owner, b.log->logfile_data_id);
  for (int32_t t = 0; t < c.num_tables; ++t) {
    const std::string upper = S_upper(b.session, c.tables[t], 226);
    char owner[DB_OWNER_SIZE];
    char table[DB_TABLE_SIZE];
    db_parse_table_name(b.session, upper.c_str(), s->default_owner, nullptr, owner, table);
    const DB_MV_TABLE_ENTRY* e = S_entry(b, t);
    if (b.layer != nullptr &&
        (upper == s->query.feature_table || upper == b.spatial)) {
      // Under method 2 the client's own mention of the feature table is dropped, because
      // S_join_feature_table adds the table with its join. Otherwise it is written here with its
      // alias, and feature_table_in_from tells a later join not to add it a second time.
      if (s->query_method != DB_QUERY_ATTRIBUTES_WITH_SHAPES) {
        from += S_fmt(" %s %s,", s->query.feature_table, b.spatial.c_str());
        s->query.feature_table_in_from = 1;
      }
    } else if (e != nullptr) {
      std::string text;
      if (int rc =
              db_stream_versioned_table_text(s, b.spec, b.layer, t, &text, &b.bind_state_count);
          rc != 0)
        return rc;
      from += " " + text + ",";
    } else {
      from += S_fmt(" %s.%s,", owner, table);
    }
    // The plain list keeps the real table names of a versioned query. The LONG RAW statement reads
    // its rows by id straight from these tables instead of from the versioned texts.
    if (b.versioned) plain += S_fmt(" %s.%s,", owner, table);
  }
  S_cut_separator(from, ",");
  if (b.versioned) S_cut_separator(plain, ",");
  return TQ_SUCCESS;
}

// Prefix rewrite of a where clause for the versioned aliases.
std::string S_alias_where(const Build& b, const std::string& where) {
  // Two groups of prefixes are made: owner.table. for each versioned entry, then the bare table.
  // for names that occur once. With GIS.ROADS as A1, both GIS.ROADS.ID and ROADS.ID become A1.ID.
  // If HQ.ROADS is versioned too, only the forms with an owner are rewritten.
  std::vector<std::string> prefixes;
  std::vector<std::string> aliases;
  std::vector<std::string> tables;
  for (int32_t t = 0; t < b.spec->entry_count; ++t) {
    const DB_MV_TABLE_ENTRY* e = S_entry(b, t);
    if (e == nullptr) continue;
    char owner[DB_OWNER_SIZE];
    char table[DB_TABLE_SIZE];
    db_parse_table_name(b.session, e->table_name, b.stream->default_owner, nullptr, owner, table);
    prefixes.push_back(S_fmt("%s.%s.", owner, table));
    aliases.push_back(e->alias);
    tables.push_back(table);
  }
  // The size is taken before the loop, because the loop appends to prefixes while it reads tables,
  // which does not grow. With prefixes.size() as its bound it would run past the end of tables.
  const std::size_t qualified = prefixes.size();
  for (std::size_t i = 0; i < qualified; ++i) {
    bool shared = false;
    for (std::size_t j = 0; j < qualified; ++j) shared = shared || (i != j && tables[i] == tables[j]);
    if (shared) continue;  // a bare "table." two entries share stays as written
    prefixes.push_back(tables[i] + ".");
    aliases.push_back(aliases[i]);
  }
  return db_rewrite_prefixes(where, prefixes, aliases);
}

int S_build_where_clause(Build& b, std::string& where) {
  DB_STREAM* s = b.stream;
  const TQ_SQL_CONSTRUCT& c = S_construct(s);
  where.clear();
  // At this point query.where holds the client's condition; S_build_query_sql puts the finished
  // clause in its place afterwards. Running this function on its own result would add the log and
  // lock conditions a second time.
  const std::string given = S_text(s->query.where);
  const char* rest = db_sql_skip_where(given.c_str());
  if (rest != nullptr && db_sql_is_blank(rest) == 0) {
    // The parentheses keep an OR of the client inside. a = 1 OR b = 2 becomes (a = 1 OR b = 2), so
    // the log and lock conditions that follow with AND hold for both halves.
    const std::string condition = b.versioned ? S_alias_where(b, rest) : rest;
    where = S_fmt(" where (%s)", condition.c_str());
  }
  if (b.log != nullptr) {
    bool in_spec = false;
    for (int32_t t = 0; b.versioned && t < c.num_tables && t < b.spec->entry_count; ++t)
      in_spec = in_spec || b.spec->entries[t].registration_id == b.log->registration.registration_id;
    if (!in_spec) {
      where += where.empty() ? " where " : " and ";
      if (b.log_kind == 2 && b.layer != nullptr) {
        // Layer ids are compared with the spatial column of the layer's table. In a column layer
        // that column holds objects rather than ids, so the registered row-id column takes its
        // place.
        const std::string column =
            b.kind == DB_STORAGE_SDO_COLUMN ? S_registration_rowid(b) : b.spatial;
        where += S_fmt(" (LF_.vek_row_id = %s.%s.%s)", b.layer->owner, b.layer->table_name,
                       column.c_str());
      } else {
        where += S_fmt(" (LF_.vek_row_id = %s.%s.%s)", b.target_owner, b.target_table,
                       b.log->registration.rowid_column);
      }
    }
  }
  if (b.row_lock_filter) {
    const DB_STREAM_ROW_LOCKS& r = s->row_locks;
    const int32_t flags = r.flags;
    // The name is put between single quotes in the conditions below, so it passes through
    // quote_literal_text first. A null owner gives an empty name.
    const std::string user = vek::db::quote_literal_text(s->default_owner != nullptr ? s->default_owner : "");
    const char* L = r.lock_table;
    const char* T = r.table;
    const char* R = r.rowid_column;
    std::string f = where.empty() ? " where (" : " and (";
    bool any = false;
    // A lock of the user and a lock of somebody else together are simply any lock, so one EXISTS
    // without a user name covers both bits. Other combinations are joined with OR: 0xA0 gives rows
    // that the user has locked or that nobody has.
    if ((flags & 0x20) != 0 && (flags & 0x40) != 0) {
      f += S_fmt(" (EXISTS (select ROW_ID from %s where ROW_ID = %s.%s))", L, T, R);
      any = true;
    } else {
      if ((flags & 0x20) != 0) {
        f += S_fmt(" (EXISTS (select ROW_ID from %s where ROW_ID = %s.%s and USER_NAME = '%s'))",
                   L, T, R, user.c_str());
        any = true;
      }
      if ((flags & 0x40) != 0) {
        if (any) f += " OR";
        f += S_fmt(" (EXISTS (select ROW_ID from %s where ROW_ID = %s.%s and USER_NAME != '%s'))",
                   L, T, R, user.c_str());
        any = true;
      }
    }
    if ((flags & 0x80) != 0) {
      if (any) f += " OR";
      f += S_fmt(" (NOT EXISTS (select ROW_ID from %s where ROW_ID = %s.%s))", L, T, R);
    }
    where += f + " )";
  }
  return TQ_SUCCESS;
}

std::string S_by_clause(const DB_STREAM* s) {
  // A null by-clause and an empty one both give an empty text, so callers add the separating blank
  // only when something follows it.
  const char* by = s->queryinfo->by_clause;
  return by != nullptr && by[0] != '\0' ? by : "";
}

}  // namespace

std::string db_rewrite_prefixes(std::string_view where, const std::vector<std::string>& prefixes,
                                const std::vector<std::string>& replacements) {
  // The dot counts as part of a token, so GIS.ROADS.ID is compared as one word, and a prefix can
  // match only at the start of the whole qualified name.
  auto identifier_char = [](char ch) {
    return std::isalnum(static_cast<unsigned char>(ch)) != 0 || ch == '_' || ch == '$' ||
           ch == '#' || ch == '.';
  };
  std::string out;
  std::size_t i = 0;
  while (i < where.size()) {
    const char ch = where[i];
    if (ch == '\'' || ch == '"') {
      // A literal or quoted name is copied whole (doubled quotes stay inside it).
      std::size_t j = i + 1;
      while (j < where.size()) {
        if (where[j] == ch) {
          if (j + 1 < where.size() && where[j + 1] == ch) {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      // A quote that is never closed runs to the end of the text: j is then where.size(), substr
      // stops at the end by itself, and the next value of i ends the outer loop.
      out.append(where.substr(i, j + 1 - i));
      i = j + 1;
      continue;
    }
    // A token begins only where no identifier character stands in front of it. Behind a leading
    // dot, as in .ROADS.ID, the rest is copied one character at a time and is not rewritten.
    if (identifier_char(ch) && ch != '.' && (i == 0 || !identifier_char(where[i - 1]))) {
      std::size_t j = i;
      while (j < where.size() && identifier_char(where[j])) ++j;
      std::string token(where.substr(i, j - i));
      std::string upper = token;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      for (std::size_t p = 0; p < prefixes.size(); ++p) {
        // The match is made on the upper-case copy, but the rest is cut from the token itself, so
        // the client's spelling survives: roads.Name with prefix ROADS. and alias A1 gives
        // A1.Name. A token that is nothing but the prefix stays as written, and the first prefix
        // that matches wins.
        if (upper.size() > prefixes[p].size() &&
            upper.compare(0, prefixes[p].size(), prefixes[p]) == 0) {
          token = replacements[p] + "." + token.substr(prefixes[p].size());
          break;
        }
      }
      out += token;
      i = j;
      continue;
    }
    out += ch;
    ++i;
  }
  return out;
}

int S_build_query_sql(DB_STREAM* stream, DB_MV_QUERY_SPEC* spec, const TQ_LOGINFO* logfile,
                      const char** statement, int32_t* shape_selected,
                      const TQ_LAYERINFO* given, int32_t* bind_state_count) {
  // A given layer takes the place of the stream's own for the whole build. It also keeps the
  // feature-table join out of the statement, since S_join_feature_table works with stream->layer.
  Build b = S_make_build(stream, spec, logfile, given != nullptr ? given : stream->layer, given);
  DB_STREAM_QUERY& query = stream->query;
  if (b.layer != nullptr) {
    // These values must be set before the shape-type filter and the select list are made: the
    // filter writes the ENTITY column through spatial, and the list chooses its columns by kind.
    b.spatial = b.layer->spatial_column;
    b.kind = db_layer_storage_kind(b.layer->layer_flags);
    query.storage_kind = b.kind;
    if (b.kind == DB_STORAGE_NORMALIZED) db_sdo_LoadLayerInfo(stream);
  }
  char user[DB_OWNER_SIZE];
  DB_instance_get_current_user(b.session, user);
  if (logfile != nullptr) {
    // The hints, the FROM item and the log condition write these names with an owner in front, and
    // the current user serves for a log or target name that has none.
    db_parse_table_name(b.session, logfile->name, user, nullptr, b.log_owner, b.log_name);
    db_parse_table_name(b.session, logfile->target_table, user, nullptr, b.target_owner,
                        b.target_table);
    b.log_kind = (logfile->flags & kLogLayerIds) != 0 ? 2 : 1;
  }
  // The three bits together ask for rows locked by the user, by others and by nobody, which is
  // every row. The condition is then left out, just as when none of the bits is set.
  const int32_t lock_flags = stream->row_locks.flags & (0x20 | 0x40 | 0x80);
  b.row_lock_filter = stream->row_locks.enabled != 0 && stream->row_locks.set_up != 0 &&
                      lock_flags != 0 && lock_flags != (0x20 | 0x40 | 0x80);
  // The shape-type filter goes into the stream's where clause first.
  std::string where_clause = stream->attributes.where_clause != nullptr
                                 ? stream->attributes.where_clause
                                 : (S_construct(stream).where_clause != nullptr
                                        ? S_construct(stream).where_clause
                                        : "");
  if (int rc = S_add_entity_filter(b, where_clause); rc != 0 && rc != TQ_LAYER_NOEXIST) return rc;
  // The text is stored before the parts are built, because S_build_select_list tests it for being
  // blank and S_build_where_clause starts from it.
  if (int rc = S_set(query.where, where_clause); rc != 0) return rc;
  query.client_where = db_sql_is_blank(db_sql_skip_where(where_clause.c_str())) == 0 ? 1 : 0;
  std::string select;
  std::string from;
  std::string plain;
  std::string where;
  // The order of these calls is fixed: the select list chooses query_method, and the FROM list
  // depends on it to decide whether the feature table is written there or left to the join.
  if (int rc = S_build_select_list(b, select, shape_selected); rc != 0) return rc;
  if (int rc = S_build_from_clause(b, from, plain); rc != 0) return rc;
  if (int rc = S_build_where_clause(b, where); rc != 0) return rc;
  if (S_set(query.select, select) != 0 || S_set(query.from, from) != 0 ||
      S_set(query.from_before_join, from) != 0 || S_set(query.plain_from, plain) != 0 ||
      S_set(query.where, where) != 0)
    return TQ_SERVER_OUT_OF_MEMORY;
  *bind_state_count = b.bind_state_count;
  if (stream->query_method == DB_QUERY_ATTRIBUTES_WITH_SHAPES && given == nullptr &&
      b.layer != nullptr && b.kind != DB_STORAGE_NORMALIZED && b.kind != DB_STORAGE_SDO_COLUMN) {
    if (int rc = S_join_feature_table(stream, spec, S_construct(stream).num_tables); rc != 0)
      return rc;
  } else {
    // The select and FROM texts end in a blank and the where text begins with one, so the parts
    // can be put together as they are. Only the by-clause needs a blank of its own.
    std::string whole = select + from + where;
    const std::string by = S_by_clause(stream);
    if (!by.empty()) whole += " " + by;
    if (S_set(query.whole, whole) != 0) return TQ_SERVER_OUT_OF_MEMORY;
  }
  *statement = query.whole.text;
  // The text returned through statement lies in query.whole and belongs to the stream. It is valid
  // until query.whole is set again, which S_split_long_raw_columns does.
  return TQ_SUCCESS;
}

int S_join_feature_table(DB_STREAM* stream, DB_MV_QUERY_SPEC* spec, int32_t /*table_count*/) {
  DB_STREAM_QUERY& query = stream->query;
  const TQ_LAYERINFO* layer = stream->layer;
  // The join is added to a FROM text that does not have it yet. A second run on the result would
  // store the joined text in from_before_join, and could list the feature table twice.
  std::string from = S_text(query.from);
  if (S_set(query.from_before_join, from) != 0) return TQ_SERVER_OUT_OF_MEMORY;
  const std::string S = layer != nullptr ? layer->spatial_column : "";
  if (query.feature_table_in_from == 0) from += S_fmt(", %s %s", query.feature_table, S.c_str());
  const Build b = S_make_build(stream, spec, nullptr, layer, nullptr);
  std::string business = layer != nullptr ? S_layer_table(layer) : "";
  // A versioned table is known to the statement only under its alias, because its place in FROM is
  // taken by the versioned text. The join would not resolve with the table's own name.
  if (const std::string alias = S_layer_alias(b); !alias.empty()) business = alias;
  const int32_t kind = layer != nullptr ? db_layer_storage_kind(layer->layer_flags)
                                        : DB_STORAGE_LONG_RAW;
  const char* key = nullptr;
  switch (kind) {
    case DB_STORAGE_LONG_RAW:
    case DB_STORAGE_BLOB:
    case DB_STORAGE_SDO_OBJECT:
    case DB_STORAGE_SDO_COLUMN:
      key = "FID";
      break;
    case DB_STORAGE_NORMALIZED:
      key = "SDO_GID";
      break;
    default:
      return TQ_INVALID_LAYER_STORAGE;
  }
  // The Oracle outer-join mark stands on the feature side, so a business row without a shape is
  // still returned, with nulls in its feature columns. For a column layer a plain equality is
  // written.
  const char* marker = kind == DB_STORAGE_SDO_COLUMN ? " " : "(+)";
  std::string where = S_text(query.where);
  const bool had_where = !where.empty();
  where += S_fmt(had_where ? " and %s.%s%s = %s.%s" : " where %s.%s%s = %s.%s", S.c_str(), key,
                 marker, business.c_str(), S.c_str());
  if (kind == DB_STORAGE_SDO_OBJECT) {
    const std::string alias = S_layer_alias(b);
    const std::string qualifier = alias.empty() ? S : alias;
    // This clause is only stored; the statement put together below does not contain it. Like the
    // other join it starts with " and " or " where ", depending on whether a condition came
    // before.
    if (S_set(query.xfid_join, S_fmt(had_where ? " and %s.X_FID%s = %s.%s" : " where %s.X_FID%s = %s.%s",
                                     qualifier.c_str(), marker, business.c_str(), S.c_str())) != 0)
      return TQ_SERVER_OUT_OF_MEMORY;
  }
  const bool method2 = stream->query_method == DB_QUERY_ATTRIBUTES_WITH_SHAPES;
  std::string whole = (method2 && query.select_features.text != nullptr ? S_text(query.select_features)
                                                                        : S_text(query.select)) +
                      from + where;
  const std::string by = S_by_clause(stream);
  if (!by.empty()) whole += " " + by;
  if (S_set(query.from, from) != 0 || S_set(query.whole, whole) != 0)
    return TQ_SERVER_OUT_OF_MEMORY;
  // Method 2 keeps the joined clause beside query.where, which stays without the join. For the
  // other methods the joined clause replaces it, so query.where then always fits query.from.
  if (method2) {
    if (S_set(query.where_join, where) != 0) return TQ_SERVER_OUT_OF_MEMORY;
  } else if (S_set(query.where, where) != 0) {
    return TQ_SERVER_OUT_OF_MEMORY;
  }
  return TQ_SUCCESS;
}

int S_expand_star_column(DB_SESSION* session, const char* column, const TQ_SQL_CONSTRUCT* construct,
                         int32_t* count, std::vector<std::string>* names) {
  *count = 0;
  names->clear();
  const std::string column_text = column != nullptr ? column : "";
  const std::size_t star = column_text.rfind('*');
  if (star == std::string::npos) {
    names->push_back(column_text);
    *count = 1;
    return TQ_SUCCESS;
  }
  std::vector<std::string> tables;
  std::string qualifier;
  if (star > 0 && column_text[star - 1] == '.') {
    // One character more than the star is cut, to drop the dot as well. GIS.ROADS.* gives
    // GIS.ROADS, which names the table to describe and then stands in front of each of its
    // columns.
    qualifier = column_text.substr(0, star - 1);
    tables.push_back(qualifier);
  } else {
    for (int32_t t = 0; construct != nullptr && t < construct->num_tables; ++t)
      tables.emplace_back(construct->tables[t]);
  }
  char user[DB_OWNER_SIZE];
  DB_instance_get_current_user(session, user);
  for (const std::string& table : tables) {
    char owner[DB_OWNER_SIZE];
    char name[DB_TABLE_SIZE];
    db_parse_table_name(session, table.c_str(), user, nullptr, owner, name);
    DB_COLUMN_DESC* described = nullptr;
    int32_t n = 0;
    // On a failure the count is still 0, although names may already hold the columns of earlier
    // tables, so callers must go by the result code. A failure other than lack of memory is
    // reported as a missing table.
    if (int rc = db_describe_table(session, owner, name, &described, &n); rc != 0)
      return rc == TQ_SERVER_OUT_OF_MEMORY ? rc : TQ_TABLE_NOEXIST;
    for (int32_t i = 0; i < n; ++i) {
      // The name is built from its described length rather than up to a terminator, and is cut at
      // 31 characters.
      std::string column_name(described[i].name,
                              std::min<std::size_t>(described[i].name_length, 31));
      names->push_back(qualifier.empty() ? column_name
                                         : S_fmt(" %s.%s", qualifier.c_str(), column_name.c_str()));
    }
    delete[] described;
  }
  *count = static_cast<int32_t>(names->size());
  return TQ_SUCCESS;
}

int S_split_long_raw_columns(DB_STREAM* stream, int32_t column_count, char** columns,
                             int32_t described_count, const DB_COLUMN_DESC* descriptions,
                             DB_MV_QUERY_SPEC* spec, const TQ_LOGINFO* logfile,
                             int32_t* shape_selected) {
  DB_STREAM_QUERY& query = stream->query;
  std::vector<int32_t> positions;
  // Only positions that are among the caller's columns are collected; described columns past
  // column_count are left out. The positions are those of the select list and later index the
  // expanded names too.
  for (int32_t i = 0; i < described_count && i < column_count; ++i)
    if (descriptions[i].data_type == 24) positions.push_back(i);
  // 1.
  if (positions.empty()) return TQ_SUCCESS;
  query.has_long_raw = 1;
  const TQ_SQL_CONSTRUCT& c = S_construct(stream);
  // One row id serves all LONG RAW columns only when they come from one table.
  if (c.num_tables != 1) return TQ_INVALID_ARGUMENT;
  char owner[DB_OWNER_SIZE];
  char table[DB_TABLE_SIZE];
  db_parse_table_name(stream->session, c.tables[0], stream->default_owner, nullptr, owner, table);
  // 2. A versioned table reads its LONG RAW values from the table and from its adds table.
  const Build b = S_make_build(stream, spec, logfile, stream->layer, nullptr);
  // The query has exactly one table here, so entry 0 is the only one to ask for. A null entry
  // means that the table is not versioned and leads to the simpler form in the steps below.
  const DB_MV_TABLE_ENTRY* entry = S_entry(b, 0);
  char adds[DB_NAME_SIZE] = {};
  TQ_REGINFO registration{};
  if (entry != nullptr) {
    db_adds_table_name(entry->registration_id, owner, adds, sizeof adds);
    query.union_rowid = 1;
    const DB_HOST_CONFIG& host = stream->session->host_config;
    if (host.registration_by_id_callback != nullptr) {
      if (int rc = host.registration_by_id_callback(host.host_user_data, entry->registration_id,
                                                    &registration);
          rc != 0)
        return rc;
    }
  }
  // The row-id column of the entry goes first. The registration is filled only when the host has a
  // callback for it, so it serves just as the fallback.
  const std::string rowid_column = entry != nullptr && entry->rowid_column[0] != '\0'
                                       ? entry->rowid_column
                                       : registration.rowid_column;
  // 3.
  std::vector<std::string> expanded;
  // Stars are replaced by their columns so that a described position finds its name. For ID, *
  // over a table of three columns, four columns are described, and expanded[0] to expanded[3] are
  // their names in the same order.
  for (int32_t i = 0; i < stream->queryinfo->num_columns; ++i) {
    std::vector<std::string> names;
    int32_t n = 0;
    if (std::strchr(columns[i], '*') != nullptr) {
      if (int rc = S_expand_star_column(stream->session, columns[i], &c, &n, &names); rc != 0)
        return rc;
    } else {
      names.emplace_back(columns[i]);
    }
    expanded.insert(expanded.end(), names.begin(), names.end());
  }
  // 4.
  query.long_raw = static_cast<DB_LONG_RAW_COLUMN*>(
      std::calloc(positions.size(), sizeof(DB_LONG_RAW_COLUMN)));
  if (query.long_raw == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  // The array belongs to the query part of the stream and is freed together with its texts, so the
  // error returns below leave it in place.
  query.long_raw_count = static_cast<int32_t>(positions.size());
  std::string list = "SELECT ";
  for (std::size_t k = 0; k < positions.size(); ++k) {
    const DB_COLUMN_DESC& d = descriptions[positions[k]];
    DB_LONG_RAW_COLUMN& col = query.long_raw[k];
    const auto p = static_cast<std::size_t>(positions[k]);
    const std::string name = p < expanded.size() ? expanded[p] : std::string(d.name);
    vek::db::store(col.name, sizeof col.name, name.c_str());
    col.nullable = d.nullable;
    col.position = positions[k];
    list += S_fmt("%s,", name.c_str());
  }
  // At least one LONG RAW column was found, so the last character is the comma behind the last
  // name.
  list.pop_back();
  bool rowid_selected = false;
  int32_t rowid_position = -1;
  if (entry != nullptr) {
    // A row-id column that the caller already selects is looked up by name, without regard to
    // case. Its position is noted, and the column is then not appended again.
    for (int32_t i = 0; i < described_count && i < column_count; ++i)
      if (!rowid_column.empty() && strcasecmp(descriptions[i].name, rowid_column.c_str()) == 0) {
        rowid_selected = true;
        rowid_position = i;
        query.rowid_column = i;
        break;
      }
  }
  // 5.
  std::string blob;
  // Each LONG RAW column gets a placeholder of its own, numbered by its place in long_raw. Two
  // columns give rowid = :rowid0 OR rowid = :rowid1, and both values are bound even when they name
  // the same row.
  if (entry == nullptr) {
    blob = list + " " + S_text(query.from_before_join) + " WHERE ";
    for (std::size_t k = 0; k < positions.size(); ++k)
      blob += S_fmt("%s%s.%s.rowid = :rowid%zu", k > 0 ? " OR " : "", owner, table, k);
  } else {
    blob = list + " " + S_text(query.plain_from) + " WHERE ";
    for (std::size_t k = 0; k < positions.size(); ++k)
      blob += S_fmt("%s%s.%s.%s = :rowid%zu", k > 0 ? " OR " : "", owner, table,
                    rowid_column.c_str(), k);
    // Both halves of a UNION ALL must have the same columns, so the list is used again without its
    // first six characters, the word SELECT. In the adds table a row id can occur in several
    // states, so :state_id0 goes with :rowid0; AND binds tighter than OR, which keeps the pairs
    // together without parentheses.
    std::string second = "SELECT" + list.substr(6) + S_fmt(" FROM %s", adds) + " WHERE";
    for (std::size_t k = 0; k < positions.size(); ++k)
      second += S_fmt("%s %s.%s = :rowid%zu AND %s.VEK_STATE_ID = :state_id%zu",
                      k > 0 ? " OR" : "", adds, rowid_column.c_str(), k, adds, k);
    blob += S_fmt(" UNION ALL %s", second.c_str());
  }
  // 6. The row id of the LONG RAW row follows the caller's columns.
  std::vector<std::string> rebuilt = expanded;
  // The caller's columns keep their positions and the extra ones follow. For a versioned table
  // with 4 columns and no row id among them, the row id lands at position 4 and VEK_STATE_ID at
  // position 5.
  if (entry == nullptr) {
    rebuilt.push_back(S_fmt("%s.%s.rowid", owner, table));
  } else {
    if (!rowid_selected) {
      rebuilt.push_back(S_fmt("%s.%s", entry->alias, rowid_column.c_str()));
      query.rowid_column = static_cast<int32_t>(rebuilt.size()) - 1;
      query.rowid_column_appended = 1;
    } else {
      rebuilt.push_back(S_fmt("%s.union_rowid", entry->alias));
      (void)rowid_position;
    }
    rebuilt.push_back(S_fmt("%s.VEK_STATE_ID", entry->alias));
    query.state_id_column_appended = 1;
  }
  std::vector<char*> pointers;
  // The pointers lead into the strings of rebuilt, so that vector must not change from here until
  // the select list is built.
  for (std::string& name : rebuilt) pointers.push_back(name.data());
  TQ_QUERYINFO& info = *stream->queryinfo;
  const int32_t saved_count = info.num_columns;
  char** saved_columns = info.columns;
  info.num_columns = static_cast<int32_t>(pointers.size());
  info.columns = pointers.data();
  Build again = S_make_build(stream, spec, logfile, stream->layer, nullptr);
  if (stream->layer != nullptr) {
    // S_make_build leaves these two at their defaults, and without them the select list would
    // treat the layer as one with no spatial column and no storage kind.
    again.spatial = stream->layer->spatial_column;
    again.kind = db_layer_storage_kind(stream->layer->layer_flags);
  }
  std::string select;
  int32_t shape = 0;
  const int32_t method = stream->query_method;
  // The select list is built from queryinfo, so the extended columns are put there for this one
  // call. The caller's count and columns are restored before the result is tested, since an early
  // return would leave the stream with pointers into strings that no longer exist.
  const int rc = S_build_select_list(again, select, &shape);
  info.num_columns = saved_count;
  info.columns = saved_columns;
  // Building the list chooses the query method again. The earlier choice is put back, because the
  // FROM and WHERE texts used below were made for it.
  stream->query_method = method;
  if (rc != 0) return rc;
  // The flag is only ever raised here, so a shape found by the first build is not lost.
  if (shape != 0) *shape_selected = 1;
  // 7.
  const bool method2 = method == DB_QUERY_ATTRIBUTES_WITH_SHAPES && query.select_features.text != nullptr;
  // For method 2 the list with the feature columns goes with the joined where clause, and
  // otherwise the plain list goes with query.where. Mixing the two would select feature columns
  // without the condition that ties them to their row.
  std::string whole = (method2 ? S_text(query.select_features) : select) + S_text(query.from) +
                      (method2 ? S_text(query.where_join) : S_text(query.where));
  const std::string by = S_by_clause(stream);
  if (!by.empty()) whole += " " + by;
  // Setting query.whole frees the statement that S_build_query_sql returned, so the text to
  // prepare must be taken from query.whole again after this call.
  if (S_set(query.long_raw_list, list) != 0 || S_set(query.blob_sql, blob) != 0 ||
      S_set(query.select, select) != 0 || S_set(query.whole, whole) != 0)
    return TQ_SERVER_OUT_OF_MEMORY;
  return TQ_SUCCESS;
}
