// The search statement texts of grid layers; see search_statement.h.
#include "dblayer/oci8/search/search_statement.h"


#include <cctype>
#include <cstdlib>
#include <cstring>

#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/core/db_query.h"
#include "dblayer/oci8/core/db_stream.h"
#include "dblayer/oci8/sdo/sdo_sqltype_stream.h"
#include "dblayer/oci8/search/search_query.h"
#include "dblayer/oci8/version/version_query.h"
#include "vek/vek_codes.h"

namespace {

using vek::db::format;

// Layer flag bit that adds anno_text to the feature columns.
constexpr int32_t kAnnotationText = 0x200000;

// Because other methods are refused up front, the default branches of the switches below stand for
// method 7, the one method they do not list.
bool S_method_known(int32_t m) { return m >= 3 && m <= 7; }

// Layer 12 gives S12_IX1 for the grid index, F12_UK1 for the feature key and A12_IX1 for the
// business table's spatial column.
std::string S_index_name(int32_t layer_id) { return format("S%d_IX1", layer_id); }
std::string S_feature_key(int32_t layer_id) { return format("F%d_UK1", layer_id); }
std::string S_business_index(int32_t layer_id) { return format("A%d_IX1", layer_id); }

// The statements join F<n> under the spatial column's name, which is why that name qualifies each
// column. The trailing space matters: several method 4 texts put FROM directly after this list.
std::string S_feature_columns(const DB_SEARCH_SQL_PARTS& p) {
  const char* c = p.spatial_column.c_str();
  if (p.annotation)
    return format(" %s.fid,%s.numofpts,%s.entity,%s.points,%s.rowid,%s.anno_text ", c, c, c, c,
                  c, c);
  return format(" %s.fid,%s.numofpts,%s.entity,%s.points,%s.rowid ", c, c, c, c, c);
}

// The index columns of the outer select, read from the versioned layer item when there is an alias
// and from the index query S_ otherwise. Methods 6 and 7 take the id and two envelope values,
// methods 3 and 4 all four.
std::string S_envelope_columns(const DB_SEARCH_SQL_PARTS& p) {
  const std::string a = p.layer_alias.empty() ? "S_" : p.layer_alias;
  const char* s = a.c_str();
  if (p.method == 6 || p.method == 7) return format("%s.sp_fid, %s.emaxx, %s.emaxy ", s, s, s);
  if (p.method == 3 || p.method == 4) return format("%s.eminx,%s.eminy,%s.emaxx,%s.emaxy", s, s, s, s);
  return " ";
}

// The derived table that stands for the layer's versioned table under a state view: the
// state's business rows joined with the level's index rows, on the base side and the adds
// side.
int S_versioned_layer_item(DB_STREAM* stream, const DB_SEARCH_SQL_PARTS& p,
                           const DB_MV_TABLE_ENTRY& e, std::string* out) {
  DB_SESSION* session = stream->session;
  const TQ_LAYERINFO* layer = stream->layer;
  const int32_t r = e.registration_id;
  // One scratch buffer serves all the names, so each result is copied into its string before the
  // next call overwrites it.
  char name[DB_NAME_SIZE] = {};
  char second[DB_NAME_SIZE] = {};
  DB_SEARCH_VERSIONED_NAMES n;
  n.business_index = S_business_index(layer->layer_id);
  db_rowid_index_name(r, nullptr, name, sizeof name);
  n.rowid_unique_index = name;
  db_adds_index_name(n.business_index.c_str(), name, sizeof name);
  n.adds_index_twin = name;
  db_adds_rowid_index_name(r, nullptr, name, sizeof name);
  n.adds_rowid_index = name;
  db_adds_state_index_name(r, nullptr, name, sizeof name);
  n.adds_state_index = name;
  db_deletes_table_name(r, layer->owner, name, sizeof name);
  n.deletes_table = name;
  db_deletes_index_names(r, nullptr, name, second, sizeof name);
  n.deletes_index1 = name;
  n.deletes_index2 = second;
  DB_SEARCH_VERSIONED_TABLE v;
  // The hints quote the index names, so every name has to be filled in by now.
  db_search_versioned_hints(n, session->release_index, &v);
  // The aliases "b" for the base side and "a" for the adds side are written literally into the
  // hints and into db_search_versioned_from_item; all three places must agree.
  if (int rc = db_sql_mv_select_list(session, e, "b", &v.base_columns); rc != 0) return rc;
  if (int rc = db_sql_mv_select_list(session, e, "a", &v.adds_columns); rc != 0) return rc;
  v.business_table = p.owner + "." + p.table;
  db_adds_table_name(r, layer->owner, name, sizeof name);
  v.adds_table = name;
  v.deletes_table = n.deletes_table;
  v.rowid_column = e.rowid_column;
  v.alias = e.alias;
  char* lineage = nullptr;
  // The lineage text is handed over to this function, which copies it and releases it with free.
  if (int rc = DB_state_lineage_string(session, stream->mv_spec->source_state_id, 1, &lineage);
      rc != 0)
    return rc;
  v.lineage = lineage != nullptr ? lineage : "";
  std::free(lineage);
  *out = db_search_versioned_from_item(p, v);
  return TQ_SUCCESS;
}

// The FROM list of a query read in a state, one item per table of the query (the layer's
// own item made by layer_item).
template <typename LayerItem>
int S_versioned_from_list(DB_STREAM* stream, const DB_SEARCH_SQL_PARTS& p, int32_t layer_entry,
                          LayerItem&& layer_item, std::string* out) {
  DB_MV_QUERY_SPEC* spec = stream->mv_spec;
  const TQ_SQL_CONSTRUCT* c = stream->queryinfo != nullptr ? stream->queryinfo->construct : nullptr;
  std::string from;
  int32_t binds = 0;
  // The index t addresses the query's tables and the spec's entries alike, so both must list the
  // tables in the same order. Without a construct the result is a single space.
  for (int32_t t = 0; c != nullptr && t < c->num_tables; ++t) {
    std::string item;
    char owner[DB_OWNER_SIZE];
    char table[DB_TABLE_SIZE];
    db_parse_table_name(stream->session, c->tables[t], stream->default_owner, nullptr, owner,
                        table);
    const bool layer_table = p.owner == owner && p.table == table;
    // The order of the tests decides: the layer's own entry first, then other versioned tables,
    // then the layer's table by name. Testing the name first would bypass the layer's versioned
    // item.
    if (t == layer_entry) {
      if (int rc = layer_item(t, &item); rc != 0) return rc;
    } else if (t < spec->entry_count && spec->entries[t].registration_id != 0) {
      if (int rc = db_stream_versioned_table_text(stream, spec, stream->layer, t, &item, &binds);
          rc != 0)
        return rc;
    } else if (layer_table) {
      // The outer statements join F<n> themselves.
      item = format("%s.%s", owner, table);
    } else {
      // Any other table keeps the query's own spelling.
      item = c->tables[t];
    }
    // The finished list looks like " A, B ". Its trailing space is needed by the statement texts
    // that write WHERE directly after the list.
    from += (from.empty() ? " " : ", ") + item;
  }
  *out = from + " ";
  return TQ_SUCCESS;
}

// The cast keeps bytes above 127 from reaching isalnum as negative values, which is undefined. The
// dollar and number signs are legal in Oracle names.
bool S_identifier_char(char ch) {
  return std::isalnum(static_cast<unsigned char>(ch)) != 0 || ch == '_' || ch == '$' || ch == '#';
}

}  // namespace

// The grid search itself: :1 to :4 bound the cells, :5 to :8 test the envelope. With the search's
// upper corner in :5 and :6 and its lower corner in :7 and :8 this is an overlap test: a feature
// from x 10 to 20 meets a search from 15 to 30, since 10 <= 30 and 20 >= 15.
std::string db_search_index_query(const DB_SEARCH_SQL_PARTS& p) {
  const std::string h0 = format("/*+ INDEX(%s %s) */", "SP_", S_index_name(p.layer_id).c_str());
  const char* columns = p.method == 6 || p.method == 7 ? "sp_fid, emaxx, emaxy"
                        : p.method == 5                ? "sp_fid,gx,gy,eminx,eminy,emaxx,emaxy"
                                                       : "sp_fid,eminx,eminy,emaxx,emaxy";
  // The business table joins the index rows where the index query is the whole statement.
  const bool join = (p.method == 5 || p.method == 6) && p.spec_kind == 1 && !p.versioned_tables;
  // This text follows the index table's alias, hence the leading comma; without a join it is just
  // a space.
  const std::string fourth =
      join ? format(", %s.%s B_ ", p.owner.c_str(), p.table.c_str()) : std::string(" ");
  std::string iq;
  if (p.method == 5) {
    iq = format("SELECT %s %s FROM %s SP_ %s WHERE SP_.gx >= :1 AND SP_.gx <= :2 AND SP_.gy >= "
                ":3 AND SP_.gy <= :4 AND SP_.eminx <= :5 AND SP_.eminy <= :6 AND SP_.emaxx >= "
                ":7 AND SP_.emaxy >= :8 ",
                h0.c_str(), columns, p.index_table.c_str(), fourth.c_str());
  } else {
    // A feature has one index row per cell it covers. With gx and gy left out of the select list
    // those rows are equal, so DISTINCT reduces six cells to one candidate. Method 5 selects the
    // cells too and keeps every row.
    iq = format("SELECT %s DISTINCT %s FROM %s SP_ %s WHERE SP_.gx >= :1 AND SP_.gx <= :2 AND "
                "SP_.gy >= :3 AND SP_.gy <= :4 AND SP_.eminx <= :5 AND SP_.eminy <= :6 AND "
                "SP_.emaxx >= :7 AND SP_.emaxy >= :8",
                h0.c_str(), columns, p.index_table.c_str(), fourth.c_str());
  }
  // The spatial column holds the feature id, so the join keeps only features a business row refers
  // to.
  if (join) iq = format("%s AND %s = B_.%s", iq.c_str(), "SP_.sp_fid", p.spatial_column.c_str());
  return iq;
}

// Makes h0 for the index rows and h1 for the joins around them. Oracle silently ignores a hint
// whose alias is not in the statement, so an alias renamed in the statement texts has to be
// renamed here too.
int db_search_hints(const DB_SEARCH_SQL_PARTS& p, std::string* h0, std::string* h1) {
  if (!S_method_known(p.method)) return TQ_INVALID_QUERY_METHOD;
  const std::string s_ix = S_index_name(p.layer_id);
  const std::string f_uk = S_feature_key(p.layer_id);
  const std::string a_ix = S_business_index(p.layer_id);
  const char* sc = p.spatial_column.c_str();
  *h0 = format("/*+ INDEX(%s %s) */", "SP_", s_ix.c_str());
  // Asks for a nested loop join to each versioned table and keyed access to F<n>. Aliases T1 and
  // T2 give a USE_NL for each, followed by the INDEX hint, all inside one comment.
  if (p.versioned_tables && (p.method == 3 || p.method == 4)) {
    std::string h = "/*+ ";
    for (const std::string& alias : p.versioned_aliases)
      h = format("%s USE_NL(%s) ", h.c_str(), alias.c_str());
    *h1 = format("%s INDEX(%s %s) */", h.c_str(), sc, f_uk.c_str());
    return TQ_SUCCESS;
  }
  if (p.versioned_tables && p.method == 7) {
    *h1 = "/*+ ORDERED */";
    return TQ_SUCCESS;
  }
  switch (p.method) {
    case 3:
    case 5:
      *h1 = format("/*+ INDEX(%s %s) */", sc, f_uk.c_str());
      break;
    // ORDERED joins in FROM order. The method 4 texts without a layer alias list S_ first, so the
    // few index candidates drive the join.
    case 4:
      *h1 = format("/*+ ORDERED INDEX(%s %s) INDEX(%s %s) INDEX(%s %s) */", "S_", s_ix.c_str(), sc,
                   f_uk.c_str(), p.table.c_str(), a_ix.c_str());
      break;
    case 6:
      h1->clear();
      break;
    default:
      *h1 = format("/*+ INDEX(%s %s) INDEX(%s %s) */", p.table.c_str(), a_ix.c_str(),
                   p.index_table.c_str(), s_ix.c_str());
      break;
  }
  return TQ_SUCCESS;
}

void db_search_versioned_hints(const DB_SEARCH_VERSIONED_NAMES& n, int32_t release_index,
                               DB_SEARCH_VERSIONED_TABLE* out) {
  // Both forms make the index rows S_ drive the join: ORDERED relies on S_ standing first in each
  // FROM list, while LEADING, used from release index 7 on, names it.
  const bool ordered = release_index < 7;
  out->base_hint =
      ordered ? format("/*+ ORDERED INDEX(%s %s) INDEX(%s %s) */", "b", n.business_index.c_str(),
                       "b", n.rowid_unique_index.c_str())
              : format("/*+ LEADING(%s) INDEX(%s %s) INDEX(%s %s) */", "S_", "b",
                       n.business_index.c_str(), "b", n.rowid_unique_index.c_str());
  out->deletes_hint =
      format("/*+ HASH_AJ INDEX(%s %s) INDEX(%s %s) */", n.deletes_table.c_str(),
             n.deletes_index1.c_str(), n.deletes_table.c_str(), n.deletes_index2.c_str());
  out->adds_hint =
      ordered ? format("/*+ ORDERED INDEX(%s %s) INDEX(%s %s) INDEX(%s %s) */", "a",
                       n.adds_index_twin.c_str(), "a", n.adds_rowid_index.c_str(), "a",
                       n.adds_state_index.c_str())
              : format("/*+ LEADING(%s) INDEX(%s %s) INDEX(%s %s) INDEX(%s %s) */", "S_", "a",
                       n.adds_index_twin.c_str(), "a", n.adds_rowid_index.c_str(), "a",
                       n.adds_state_index.c_str());
}

// Builds the layer's table as one state sees it. The base side keeps business rows not deleted
// within the lineage; the adds side keeps rows added within the lineage whose own row and state
// pair was not deleted there. Each side joins the index rows first, so only candidates of the
// search are read.
std::string db_search_versioned_from_item(const DB_SEARCH_SQL_PARTS& p,
                                          const DB_SEARCH_VERSIONED_TABLE& v) {
  const bool points = p.method == 6 || p.method == 7;
  // A feature-table SDO layer's index rows are F<n>'s own rows, keyed by X_FID, with a window
  // of its own on each side; the second and third lineage copies bind their own state ids.
  const bool sdo = !p.sdo_index_queries[0].empty();
  const char* index_columns =
      sdo      ? "S_.eminx,S_.eminy,S_.emaxx,S_.emaxy,S_.x_fid,S_.numofpts,S_.entity,S_.points"
      : points ? "S_.sp_fid,S_.emaxx,S_.emaxy "
               : "S_.sp_fid,S_.eminx,S_.eminy,S_.emaxx,S_.emaxy";
  // The column of S_ that is matched with the business table's spatial column on both sides.
  const char* key = sdo ? "X_FID" : "SP_FID";
  // HASH_AJ asks for a hash anti-join on the NOT IN subqueries. The point methods also name the
  // indexes of the deletes table.
  const std::string anti = points ? v.deletes_hint : std::string("/*+ HASH_AJ */");
  // A grid layer uses the same index query on both sides, so placeholders :1 to :8 occur twice in
  // the finished statement.
  const std::string iq = sdo ? p.sdo_index_queries[0] : db_search_index_query(p);
  const std::string adds_iq = sdo ? p.sdo_index_queries[1] : iq;
  const char* sc = p.spatial_column.c_str();
  const char* rowid = v.rowid_column.c_str();
  const char* lineage = v.lineage.c_str();
  const std::string lineage2 = sdo ? db_sqltype_lineage_copy(v.lineage, '2') : v.lineage;
  const std::string lineage3 = sdo ? db_sqltype_lineage_copy(v.lineage, '3') : v.lineage;
  // Suppose row 7 is edited in state 5 and 5 is in the lineage. Its delete record (row 7, state 0,
  // deleted at 5) hides the base row, and the adds row (7, 5) shows in its place until a later
  // state of the lineage deletes that pair. The arguments follow the text strictly in order, and
  // the item ends with the alias the outer statement uses.
  return format(
      "(SELECT %s %s,%s FROM (%s) S_,%s b WHERE S_.%s = b.%s AND b.%s NOT IN (SELECT %s %s FROM "
      "%s WHERE %s = 0 AND %s IN (%s))   UNION ALL   SELECT %s %s,%s FROM (%s) S_,%s a WHERE "
      "S_.%s = a.%s AND (a.%s, a.%s) NOT IN (SELECT %s %s, %s FROM %s WHERE %s IN (%s)) AND a.%s "
      "IN (%s)) %s",
      v.base_hint.c_str(), v.base_columns.c_str(), index_columns, iq.c_str(),
      v.business_table.c_str(), key, sc, rowid, anti.c_str(), "VEK_DELETES_ROW_ID",
      v.deletes_table.c_str(), "VEK_STATE_ID", "DELETED_AT", lineage, v.adds_hint.c_str(),
      v.adds_columns.c_str(), index_columns, adds_iq.c_str(), v.adds_table.c_str(), key, sc, rowid,
      "VEK_STATE_ID", anti.c_str(), "VEK_DELETES_ROW_ID", "VEK_STATE_ID", v.deletes_table.c_str(),
      "DELETED_AT", lineage2.c_str(), "VEK_STATE_ID", lineage3.c_str(), v.alias.c_str());
}

// Method 3 does not read the business column, but F<n> is joined under that column's name. So
// "order by shape" becomes "ORDER BY SHAPE.fid". Everything outside quotes is put in upper case on
// the way.
std::string db_search_fid_by_clause(std::string_view by, std::string_view column) {
  std::string out;
  std::string upper_column(column);
  for (char& c : upper_column) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::size_t i = 0;
  while (i < by.size()) {
    const char ch = by[i];
    // Quoted text is copied unchanged. A doubled quote, as in 'it''s', belongs to the text and
    // does not end it.
    if (ch == '\'' || ch == '"') {
      std::size_t j = i + 1;
      while (j < by.size()) {
        if (by[j] == ch) {
          if (j + 1 < by.size() && by[j + 1] == ch) {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      // If the closing quote is absent, j stands at the end of the text; substr then stops there
      // and the loop finishes.
      out.append(by.substr(i, j + 1 - i));
      i = j + 1;
      continue;
    }
    // A name starts only where no identifier character or dot precedes it. In "t.shape" the part
    // after the dot is therefore copied letter by letter and gets no suffix.
    if (S_identifier_char(ch) && (i == 0 || (!S_identifier_char(by[i - 1]) && by[i - 1] != '.'))) {
      std::size_t j = i;
      while (j < by.size() && S_identifier_char(by[j])) ++j;
      std::string token(by.substr(i, j - i));
      for (char& c : token) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      out += token;
      // A following dot means the name already serves as a qualifier, so "shape.fid" is not
      // extended again.
      if (token == upper_column && (j >= by.size() || by[j] != '.')) out += ".fid";
      i = j;
      continue;
    }
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    ++i;
  }
  return out;
}

// Puts the statement together from the parts of db_search_sql_parts: the select for the method,
// then the query's own condition, then its by clause. The output is written only on success.
int db_search_statement_text(const DB_SEARCH_SQL_PARTS& p, std::string* out) {
  std::string h0;
  std::string h1;
  if (int rc = db_search_hints(p, &h0, &h1); rc != 0) return rc;
  const std::string iq = db_search_index_query(p);
  const std::string e = S_envelope_columns(p);
  const std::string fc = S_feature_columns(p);
  const char* Es = "S_.eminx,S_.eminy,S_.emaxx,S_.emaxy";
  const char* point_columns = "S_.sp_fid,S_.emaxx,S_.emaxy ";
  const char* H0 = h0.c_str();
  const char* H1 = h1.c_str();
  const char* A = p.attributes.c_str();
  const char* E = e.c_str();
  const char* Fc = fc.c_str();
  const char* W = p.from.c_str();
  const char* F = p.feature_table.c_str();
  const char* sc = p.spatial_column.c_str();
  const char* alias = p.layer_alias.c_str();
  const char* T = p.bare_table.c_str();
  const std::string qualified = p.owner + "." + p.table;
  // With a layer alias, the FROM list already holds the index query inside the versioned layer
  // item, so those texts read the index columns from the alias and add no S_ of their own.
  const bool versioned = !p.layer_alias.empty();
  std::string s;
  switch (p.method) {
    // Method 3 reads features without attributes, joining candidates to F<n> by fid. Under spec
    // kind 1 the business table is joined as well, which drops features that no row refers to.
    case 3:
      if (versioned)
        s = format("SELECT %s %s,%s FROM %s, %s %s WHERE %s.sp_fid = %s.fid AND %s.fid = %s.sp_fid",
                   H1, E, Fc, W, F, sc, alias, sc, sc, alias);
      else if (p.spec_kind == 1)
        s = format("SELECT %s %s,%s FROM (%s) S_, %s %s, %s.%s B_ WHERE S_.sp_fid = %s.fid AND "
                   "%s.fid = B_.%s",
                   H1, Es, Fc, iq.c_str(), F, sc, p.owner.c_str(), p.table.c_str(), sc, sc, sc);
      else
        s = format("SELECT %s %s,%s FROM (%s) S_, %s %s WHERE S_.sp_fid = %s.fid", H1, Es, Fc,
                   iq.c_str(), F, sc, sc);
      break;
    // Method 4 reads attributes, envelope and feature in one row. In the texts without a layer
    // alias, an upgraded query leaves the attributes out, so its select list stays that of method
    // 3 and only the join is added.
    case 4:
      if (versioned)
        s = format("SELECT %s %s,%s,%s FROM %s, %s %s WHERE %s.%s = %s.FID%s", H1, A, E, Fc, W, F,
                   sc, alias, sc, sc, p.feature_table_in_from ? " " : "");
      else if (p.feature_table_in_from && p.upgraded)
        s = format("SELECT %s %s,%sFROM (%s) S_, %s, %s %s WHERE S_.sp_fid = %s.fid AND S_.sp_fid "
                   "= %s.%s ",
                   H1, Es, Fc, iq.c_str(), W, F, sc, sc, qualified.c_str(), sc);
      else if (p.feature_table_in_from)
        s = format("SELECT %s %s,%s,%sFROM (%s) S_, %s WHERE S_.sp_fid = %s.fid AND S_.sp_fid = "
                   "%s.%s ",
                   H1, A, Es, Fc, iq.c_str(), W, sc, qualified.c_str(), sc);
      else if (p.upgraded)
        s = format("SELECT %s %s,%sFROM (%s) S_, %s, %s %s WHERE S_.sp_fid = %s.fid and %s.%s = "
                   "S_.sp_fid",
                   H1, Es, Fc, iq.c_str(), W, F, sc, sc, T, sc);
      else
        s = format("SELECT %s %s,%s,%sFROM (%s) S_, %s, %s %s WHERE S_.sp_fid = %s.fid and %s.%s "
                   "= S_.sp_fid",
                   H1, A, Es, Fc, iq.c_str(), W, F, sc, sc, T, sc);
      break;
    // The index query is the whole statement; the query's condition and by clause are not added to
    // it.
    case 5:
      s = iq;
      break;
    case 6:
      s = versioned ? format("SELECT %s %s FROM %sWHERE %s.sp_fid = %s.%s", H0, E, W, alias, alias, sc)
                    : iq;
      break;
    // Method 7 joins the index rows to the business table without reading F<n>. An upgraded query
    // came in as method 6 and again selects only the index columns.
    default:
      if (versioned)
        s = format("SELECT %s %s,%s FROM %sWHERE %s.sp_fid = %s.%s", H0, A, E, W, alias, alias, sc);
      else if (p.upgraded)
        s = format("SELECT %s %s FROM (%s) S_, %s WHERE S_.sp_fid = %s.%s", H0, point_columns,
                   iq.c_str(), W, T, sc);
      else
        s = format("SELECT %s %s,%s FROM (%s) S_, %s WHERE S_.sp_fid = %s.%s", H0, A,
                   point_columns, iq.c_str(), W, T, sc);
      break;
  }
  // Each of these texts already has a WHERE, so the condition, stored without its keyword, can
  // follow an AND. Method 3 leaves it out, and so does method 5.
  if ((p.method == 4 || p.method == 6 || p.method == 7) && !p.where.empty())
    s = format("%s AND %s", s.c_str(), p.where.c_str());
  // A query raised from method 3 to 4 has the business table in its FROM list, so its by clause
  // stays as written; only a true method 3 needs the rewrite.
  if (p.method != 5 && !p.by_clause.empty()) {
    const std::string by =
        p.method == 3 ? db_search_fid_by_clause(p.by_clause, p.spatial_column) : p.by_clause;
    s = format("%s %s", s.c_str(), by.c_str());
  }
  *out = std::move(s);
  return TQ_SUCCESS;
}

namespace {

// The versioned pieces of a query read in a state; nothing for one that is not.
int S_versioned_parts(DB_STREAM* stream, DB_SEARCH_SQL_PARTS* parts) {
  DB_SEARCH_SQL_PARTS& p = *parts;
  DB_MV_QUERY_SPEC* spec = stream->mv_spec;
  // Method 5 reads index rows alone, so there is no table to replace by its versioned form.
  if (spec == nullptr || spec->entries == nullptr || spec->entry_count <= 0 || p.method == 5)
    return TQ_SUCCESS;
  for (int32_t t = 0; t < spec->entry_count; ++t)
    if (spec->entries[t].registration_id != 0)
      p.versioned_aliases.emplace_back(spec->entries[t].alias);
  // A spec whose entries all have registration 0 is treated like a query on plain tables.
  if (p.versioned_aliases.empty()) return TQ_SUCCESS;
  p.versioned_tables = true;
  p.source_state_id = spec->source_state_id;
  const int32_t layer_entry = db_sqltype_layer_spec_entry(stream);
  // Kinds 2 and 3 without a logfile read a state as a whole, for which this code builds the
  // layer's item itself. Other specs take the item from db_stream_versioned_table_text.
  const bool view = (spec->kind == 2 || spec->kind == 3) && spec->logfile == nullptr;
  if (layer_entry >= 0 && view) {
    const DB_MV_TABLE_ENTRY& e = spec->entries[layer_entry];
    // The item is made before the alias is set: the index query inside it is the plain one.
    const int rc = S_versioned_from_list(
        stream, p, layer_entry,
        [&](int32_t, std::string* item) { return S_versioned_layer_item(stream, p, e, item); },
        &p.from);
    if (rc != 0) return rc;
    // The outer statements read the state's index rows under the entry's alias.
    p.layer_alias = e.alias;
    return TQ_SUCCESS;
  }
  if (layer_entry >= 0) {
    // The kind's rows of the layer's table, aliased as the entry; the index rows join them.
    const DB_MV_TABLE_ENTRY& e = spec->entries[layer_entry];
    // The join condition has to name the item by its alias, since the plain table name does not
    // appear in the FROM list.
    p.bare_table = e.alias;
    // The item must be joined to the index rows, which the texts of methods 3 and 6 do not do
    // here: 3 becomes 4 and 6 becomes 7. The layer alias stays empty, so the upgraded texts around
    // S_ are used.
    if (p.method == 3 || p.method == 6) {
      ++p.method;
      p.upgraded = true;
      p.attributes = " ";
    }
  }
  // Replaces the FROM list made by db_search_sql_parts. If the layer has no entry, layer_entry is
  // negative, no table matches it and the lambda is not called.
  return S_versioned_from_list(
      stream, p, layer_entry,
      [&](int32_t t, std::string* item) {
        int32_t binds = 0;
        return db_stream_versioned_table_text(stream, spec, stream->layer, t, item, &binds);
      },
      &p.from);
}

}  // namespace

// Collects what the statement text needs from the stream, its layer and its query. Only LONG RAW
// and BLOB storage is accepted. After a failure the parts may be half filled and should not be
// used.
int db_search_sql_parts(DB_STREAM* stream, DB_SEARCH_SQL_PARTS* parts) {
  const TQ_LAYERINFO* layer = stream->layer;
  if (layer == nullptr) return TQ_LAYER_NOEXIST;
  const int32_t kind = db_layer_storage_kind(layer->layer_flags);
  if (kind != DB_STORAGE_LONG_RAW && kind != DB_STORAGE_BLOB) return TQ_INVALID_LAYER_STORAGE;
  DB_SEARCH_SQL_PARTS& p = *parts;
  p = DB_SEARCH_SQL_PARTS{};
  p.method = stream->query_method;
  if (!S_method_known(p.method)) return TQ_INVALID_QUERY_METHOD;
  // Raising 3 to 4 or 6 to 7 brings the business table into the join, so only features it refers
  // to come back. The stream keeps its own query_method; code that reads both must expect them to
  // differ.
  if (layer->base_layer_id > 0 && (p.method == 3 || p.method == 6)) {
    ++p.method;
    p.upgraded = true;
  }
  p.layer_id = layer->layer_id;
  p.owner = layer->owner;
  p.table = layer->table_name;
  p.spatial_column = layer->spatial_column;
  char name[DB_NAME_SIZE] = {};
  db_layer_feature_table_name(layer, name, sizeof name, 1);
  p.feature_table = name;
  db_spatial_index_table_name(stream->session, stream, layer->layer_id, name, sizeof name);
  p.index_table = name;
  const DB_MV_QUERY_SPEC* spec = stream->mv_spec;
  p.spec_kind = spec != nullptr ? spec->kind : 0;
  // Qualifies the spatial column in the join: OWNER.TABLE without a spec or with kind 2, the bare
  // table name for other kinds.
  p.bare_table = p.spec_kind != 0 && p.spec_kind != 2 ? p.table : p.owner + "." + p.table;
  p.annotation = (layer->layer_flags & kAnnotationText) != 0 && stream->query.id_column_appended == 0;
  p.feature_table_in_from = stream->query.feature_table_in_from != 0;
  if (p.method == 4 || p.method == 7)
    p.attributes = p.upgraded ? " " : sql_text_after_keyword(sql_string_text(stream->query.select), "SELECT ");
  // A query that names the feature table itself supplies its FROM text as it stands; otherwise the
  // list is built from the parsed tables.
  if (p.feature_table_in_from) {
    p.from = sql_text_after_keyword(sql_string_text(stream->query.from), "FROM ");
  } else {
    const TQ_SQL_CONSTRUCT* c = stream->queryinfo != nullptr ? stream->queryinfo->construct : nullptr;
    std::string w;
    for (int32_t t = 0; c != nullptr && t < c->num_tables; ++t) {
      char owner[DB_OWNER_SIZE];
      char table[DB_TABLE_SIZE];
      db_parse_table_name(stream->session, c->tables[t], stream->default_owner, nullptr, owner,
                          table);
      // The layer's own table is written with its owner, so conditions that use OWNER.TABLE find
      // it.
      if (std::strcmp(owner, layer->owner) == 0 && std::strcmp(table, layer->table_name) == 0)
        w += format("%s %s.%s,", "", owner, table);
      else
        w += format("%s %s,", "", c->tables[t]);
    }
    // Each item ends in a comma and the last one turns into the space needed before what follows:
    // tables ROADS, the layer's own, and TOWNS give " GIS.ROADS, TOWNS " for owner GIS.
    if (!w.empty() && w.back() == ',') w.back() = ' ';
    p.from = w;
  }
  p.where = sql_text_after_keyword(sql_string_text(stream->query.where), "WHERE ");
  if (stream->queryinfo != nullptr && stream->queryinfo->by_clause != nullptr)
    p.by_clause = stream->queryinfo->by_clause;
  // Runs last because it may replace the method, FROM list, attributes and bare table set above.
  return S_versioned_parts(stream, &p);
}
