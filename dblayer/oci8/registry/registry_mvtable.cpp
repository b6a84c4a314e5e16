// Multiversioned registered tables: the adds, deletes and equivalence tables made and dropped,
// a list of states removed from them, columns added, the multiversion view and its triggers
// made and dropped, and the locators of a table read and deleted. The view's texts are
// version_imv's; the state and row operations live with the versioning code.
#include "dblayer/oci8/registry/registry_mvtable.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/system/api_entry.h"
#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/core/db_ora.h"
#include "dblayer/oci8/core/db_sda.h"
#include "dblayer/oci8/core/db_session.h"
#include "dblayer/oci8/dbtune/dbtune.h"
#include "dblayer/oci8/layer/layer_catalog.h"
#include "dblayer/oci8/registry/registry.h"
#include "dblayer/oci8/registry/registry_table.h"
#include "dblayer/oci8/registry/registry_table_copy.h"
#include "dblayer/oci8/registry/registry_table_ddl.h"
#include "dblayer/oci8/sdo/sdo_metadata.h"
#include "dblayer/oci8/version/version_imv.h"
#include "vek/db_instance.h"
#include "vek/db_layer.h"
#include "vek/db_layer_enable.h"
#include "vek/db_log.h"
#include "vek/db_mvtable.h"
#include "vek/db_names.h"
#include "vek/db_raster.h"
#include "vek/db_registry.h"
#include "vek/db_table.h"
#include "vek/tqs_debug.h"
#include "vek/vek_codes.h"
#include "vek/vek_types.h"

namespace {

// Bits of a layer's layer_flags. Either of the first two makes S_versioning_on refuse the layer;
// the third selects the paths that work without the user trigger.
constexpr int32_t kNormalized = 0x800000;
constexpr int32_t kLoadOnly = 0x100000;
constexpr int32_t kSdoColumn = 0x8000000;
constexpr uint16_t kObjectType = 108;  // a named object type (SDO_GEOMETRY)
// Oracle raises this number when a user grants to itself, as happens when the tables belong to
// VEK.
constexpr int kOraGrantToSelf = 1749;

bool S_has(int32_t flags, int32_t bit) { return (flags & bit) != 0; }
// Only the presence of the variable counts, so a value of "0" switches the equivalence tables on
// as well. It is read afresh at each call: a process that drops or cleans the tables must see the
// same setting as the one that made them, or the equivalence table is passed over.
bool S_equivs() { return std::getenv("VEKEQUIVS") != nullptr; }

using Names = DB_MV_TABLE_NAMES;

Names S_names(DB_SESSION* session, const TQ_REGINFO& r) { return db_mv_table_names(session, r); }

// Clean-up drops keep the error record of the failure that caused them.
void S_drop_keeping_error(DB_SESSION* session, const std::vector<std::string>& tables) {
  // Each drop may overwrite the session's error record, so it is saved by value around the loop.
  // The results of the drops are not looked at.
  const TQ_ERROR saved = session->xerr;
  for (const std::string& t : tables) DB_table_drop(session, t.c_str());
  session->xerr = saved;
}

// The keyword's clauses: a record that appends nothing for an empty keyword; -87 for a
// keyword without rows of its own.
int S_keyword(DB_SESSION* session, const TQ_REGINFO& r, DBTUNE_LAYER_CONFIG& config, bool& use) {
  // Reset first, so the caller may pass an uninitialised record, and use stays false on each path
  // that does not reach the end.
  config = DBTUNE_LAYER_CONFIG{};
  use = false;
  if (r.config_keyword[0] == '\0') return TQ_SUCCESS;
  if (int rc = db_dbtune_get_layer_config(session, &config, r.config_keyword); rc != 0) return rc;
  if (config.hit_count < DBTUNE_OWN_HITS) return TQ_DBTUNE_KEYWORD_EMPTY;
  use = true;
  return TQ_SUCCESS;
}

// An empty result means "append nothing", so callers can add it to a statement unconditionally.
// For the primary keys they test it to decide whether to write USING INDEX at all.
std::string S_clause(bool use, const char* clause) {
  return use && clause[0] != '\0' ? std::string(clause) : std::string();
}

// Runs one DDL statement. A positive Oracle number such as 955 becomes TQ_DBMS_ERROR, while a
// negative code passes through unchanged. The last two parameters serve only the debug output.
int S_ddl(DB_SESSION* session, const std::string& sql, const char* what, const char* name) {
  const int ora = db_sda_execute_immediate(session, sql.c_str(), 0, DB_EXEC_DDL);
  if (ora == 0) return TQ_SUCCESS;
  TQS_print_debug(stderr, "%s Execute Error (%d) creating index %s\n", what, ora, name);
  TQS_print_debug(stderr, "SQL stmt <%s>\n", sql.c_str());
  return ora < 0 ? ora : TQ_DBMS_ERROR;
}

// Gives VEK the four row privileges on the table. The grant to itself counts as done, and a table
// that is not there gets its own code, so callers can tell it from other database errors.
int S_grant_all_privileges_to_vek(DB_SESSION* session, const std::string& table) {
  const std::string sql = vek::db::format("GRANT SELECT,DELETE,UPDATE,INSERT ON %s TO %s", table.c_str(), "VEK");
  const int ora = db_sda_execute_immediate(session, sql.c_str(), 0, DB_EXEC_COMMIT);
  if (ora == 0 || ora == kOraGrantToSelf) return TQ_SUCCESS;
  TQS_print_debug(stderr, "S_grant_all_privileges_to_vek Execute Immedediate error (%d).\n", ora);
  return ora == DB_ORA_TABLE_NOT_FOUND ? TQ_TABLE_NOEXIST : TQ_DBMS_ERROR;
}

int S_analyze(DB_SESSION* session, const TQ_REGINFO& r, const std::string& bare) {
  return db_table_analyze(session, 1, r.owner, bare.c_str(), "COMPUTE");
}

// Grants to VEK, the business table's grants repeated, statistics computed.
int S_finish_table(DB_SESSION* session, const TQ_REGINFO& r, const std::string& qualified,
                   const std::string& bare, int add) {
  // Stops at the first failure and undoes nothing; the callers drop the table they have just made.
  if (int rc = S_grant_all_privileges_to_vek(session, qualified); rc != 0) return rc;
  if (int rc = db_table_copy_grants(session, r.table_name, bare.c_str(), add); rc != 0) return rc;
  return S_analyze(session, r, bare);
}

// Makes the adds table from the business table's description: the column types are adjusted,
// VEK_STATE_ID is appended, and after the create come metadata, indexes, key, grants, defaults,
// checks and statistics. Until the create a failure just returns; after it, each failure goes
// through fail, which drops the table.
int S_create_adds_table(DB_SESSION* session, const TQ_REGINFO& r, const Names& m) {
  int16_t count = 0;
  TQ_COLUMN_DEF* columns = nullptr;
  DB_COLUMN_DESC* descriptions = nullptr;
  if (int rc = db_table_describe_with_reginfo(session, m.table.c_str(), &r, &count, &columns,
                                              &descriptions);
      rc != 0)
    return rc;
  // The descriptions are copied into vectors so that the state column can be appended. The two
  // arrays are then released differently, the first with free and the second with delete[]; the
  // pair must not be mixed up.
  std::vector<TQ_COLUMN_DEF> defs(columns, columns + count);
  std::vector<DB_COLUMN_DESC> descs(descriptions, descriptions + count);
  std::free(columns);
  delete[] descriptions;
  for (std::size_t i = 0; i < defs.size(); ++i) {
    TQ_COLUMN_DEF& d = defs[i];
    // A layer's spatial column of feature ids is an integer column of the adds table.
    if (d.column_type == TQ_SHAPE && descs[i].data_type == 2) d.column_type = TQ_INTEGER;
    // A size of 10 is widened to 38, the size VEK_STATE_ID gets too, while a size of 5 stays. This
    // runs after the test above, so a spatial column just turned into an integer is widened as
    // well.
    if ((d.column_type == TQ_INTEGER || d.column_type == TQ_SMALLINT) && d.size == 10) d.size = 38;
    // The row-id column becomes part of the primary key below, which allows no nulls. Names are
    // compared without regard to case.
    if (r.rowid_column[0] != '\0' && strcasecmp(d.column_name, r.rowid_column) == 0)
      d.nulls_allowed = 0;
  }
  // The state column must come last: the search for object columns below leaves out the final
  // entry.
  TQ_COLUMN_DEF state{};
  vek::db::store(state.column_name, sizeof state.column_name, "VEK_STATE_ID");
  state.column_type = TQ_INTEGER;
  state.size = 38;
  state.nulls_allowed = 0;
  defs.push_back(state);
  // defs and descs run in parallel and are passed with a single count, so each column added to one
  // needs its partner in the other.
  DB_COLUMN_DESC state_desc{};
  state_desc.data_type = 2;
  state_desc.precision = 38;
  descs.push_back(state_desc);
  // A1
  if (int rc = DB_table_create_using_dbmstypes(session, m.adds_bare.c_str(),
                                               static_cast<int32_t>(defs.size()), defs.data(),
                                               r.config_keyword, DB_TABLE_KIND_ADDS, descs.data());
      rc != 0)
    return rc;
  // An SDO_GEOMETRY column's metadata row goes to A<n> as well: its spatial index, copied
  // below, needs it.
  std::vector<std::string> object_columns;
  // Stops one short of the end, where VEK_STATE_ID was appended.
  for (std::size_t i = 0; i + 1 < descs.size(); ++i)
    if (descs[i].data_type == kObjectType) object_columns.emplace_back(defs[i].column_name);
  // Undoes the create and, for object columns, the metadata rows as well. The helper has already
  // restored the error record of the real failure, so it is saved a second time around the
  // metadata deletes. It may also run before those rows were inserted.
  const auto fail = [&](int rc) {
    S_drop_keeping_error(session, {m.adds});
    const TQ_ERROR saved = session->xerr;
    for (const std::string& column : object_columns)
      db_sqltype_delete_sdo_geom_metadata(session, r.owner, m.adds_bare.c_str(), column.c_str(),
                                          session->release_index);
    session->xerr = saved;
    return rc;
  };
  if (!object_columns.empty()) {
    // An index of 0 is taken as "release not read yet". The metadata calls and the index copy
    // below are given this value, so it is fetched before the first of them.
    if (session->release_index == 0) {
      if (int rc = db_get_dbms_release(session); rc != 0) return fail(rc);
    }
    if (int rc = db_sqltype_insert_delta_sdo_geom_metadata(session, &r, m.adds_bare.c_str(), 0,
                                                           session->release_index);
        rc != 0)
      return fail(rc);
  }
  DBTUNE_LAYER_CONFIG config;
  bool use = false;
  if (int rc = S_keyword(session, r, config, use); rc != 0) return fail(rc);
  char rowid_ix[DB_NAME_SIZE] = {}, state_ix[DB_NAME_SIZE] = {};
  // The null owner asks for the bare index names, which are put into the statements and, when a
  // statement fails, into its debug message.
  db_adds_rowid_index_name(r.registration_id, nullptr, rowid_ix, sizeof rowid_ix);
  db_adds_state_index_name(r.registration_id, nullptr, state_ix, sizeof state_ix);
  const std::string state_clause = S_clause(use, config.A_INDEX_STATEID);
  // Without a row-id column there is nothing to index or to build the key on, so both indexes and
  // the primary key are left out.
  if (r.rowid_column[0] != '\0') {
    // A2, A3, A4
    const std::string a2 = vek::db::format("CREATE INDEX %s on %s (%s) ", rowid_ix, m.adds.c_str(),
                                 r.rowid_column) + S_clause(use, config.A_INDEX_ROWID);
    if (int rc = S_ddl(session, a2, "S_create_adds_table", rowid_ix); rc != 0) return fail(rc);
    const std::string a3 = vek::db::format("CREATE INDEX %s on %s (%s) ", state_ix, m.adds.c_str(),
                                 "VEK_STATE_ID") + state_clause;
    if (int rc = S_ddl(session, a3, "S_create_adds_table", state_ix); rc != 0) return fail(rc);
    // The key pairs state and row id, so a row can appear once for each state that changed it:
    // (4,15) and (7,15) may stand together, a second (4,15) may not. The constraint name comes
    // from the registration: id 12 gives A12_PK. The storage clause of the state index is reused
    // here, and only when there is one.
    const std::string a4 =
        state_clause.empty()
            ? vek::db::format("ALTER TABLE %s ADD CONSTRAINT A%d_PK PRIMARY KEY (%s,%s)", m.adds.c_str(),
                    r.registration_id, "VEK_STATE_ID", r.rowid_column)
            : vek::db::format("ALTER TABLE %s ADD CONSTRAINT A%d_PK PRIMARY KEY (%s,%s) USING INDEX %s",
                    m.adds.c_str(), r.registration_id, "VEK_STATE_ID", r.rowid_column,
                    state_clause.c_str());
    if (int rc = S_ddl(session, a4, "S_create_adds_table", state_ix); rc != 0) return fail(rc);
  }
  if (int rc = S_grant_all_privileges_to_vek(session, m.adds); rc != 0) return fail(rc);
  if (int rc = db_table_copy_grants(session, r.table_name, m.adds_bare.c_str(), 1); rc != 0)
    return fail(rc);
  // The business table's other indexes, defaults and checks.
  std::vector<std::string> skip;
  // The copy below must leave out the indexes that would repeat A2. The row-id index is listed by
  // its standard name first and then by the name it really has.
  char rowid_index[DB_NAME_SIZE] = {};
  db_rowid_index_name(r.registration_id, nullptr, rowid_index, sizeof rowid_index);
  skip.emplace_back(rowid_index);
  if (r.rowid_column[0] != '\0') {
    // Whatever its name, the single-column index on the row-id column is A2's on A<n>.
    std::string own;
    int status = 0;
    // A result of 0 or more means such an index exists and own holds its name. Errors come back
    // separately in status, so "none found" does not stop the work.
    if (db_single_column_index(session, m.table, r.rowid_column, &own, &status) >= 0)
      skip.push_back(own);
    if (status != 0) return fail(status);
  }
  // These pointers borrow from the strings in skip, so nothing may be added to skip after this
  // loop.
  std::vector<const char*> skip_names;
  for (const std::string& s : skip) skip_names.push_back(s.c_str());
  if (int rc = db_table_copy_indexes(session, &r, m.table.c_str(), m.adds_bare.c_str(),
                                     skip_names.data(), static_cast<int32_t>(skip_names.size()), 1,
                                     nullptr, 0, r.config_keyword, DB_TABLE_KIND_ADDS,
                                     session->release_index);
      rc != 0)
    return fail(rc);
  if (int rc = db_table_copy_defaults(session, m.table.c_str(), m.adds.c_str()); rc != 0)
    return fail(rc);
  if (int rc = db_table_copy_checks(session, m.table.c_str(), m.adds.c_str()); rc != 0)
    return fail(rc);
  // Statistics come last, when the table has its indexes and constraints.
  if (int rc = S_analyze(session, r, m.adds_bare); rc != 0) return fail(rc);
  return TQ_SUCCESS;
}

// A required integer of 38 digits, the form used for the columns of the deletes and equivalence
// tables and matching VEK_STATE_ID in the adds table.
TQ_COLUMN_DEF S_id_column(const char* name) {
  TQ_COLUMN_DEF c{};
  vek::db::store(c.column_name, sizeof c.column_name, name);
  c.column_type = TQ_INTEGER;
  c.size = 38;
  c.nulls_allowed = 0;
  return c;
}

// Makes the deletes table: three id columns, an index on state and row id, an index on DELETED_AT,
// and a primary key over all three. Each failure after the create drops the table again.
int S_create_deletes_table(DB_SESSION* session, const TQ_REGINFO& r, const Names& m) {
  const TQ_COLUMN_DEF columns[3] = {S_id_column("VEK_STATE_ID"), S_id_column("VEK_DELETES_ROW_ID"),
                                    S_id_column("DELETED_AT")};
  if (int rc = DB_table_create(session, m.deletes_bare.c_str(), 3, columns, r.config_keyword,
                               DB_TABLE_KIND_DELETES);
      rc != 0)
    return rc;
  const auto fail = [&](int rc) {
    S_drop_keeping_error(session, {m.deletes});
    return rc;
  };
  DBTUNE_LAYER_CONFIG config;
  bool use = false;
  if (int rc = S_keyword(session, r, config, use); rc != 0) return fail(rc);
  char first[DB_NAME_SIZE] = {}, second[DB_NAME_SIZE] = {};
  // One size is passed for both buffers, so the two must keep the same length.
  db_deletes_index_names(r.registration_id, nullptr, first, second, sizeof first);
  const std::string pair_clause = S_clause(use, config.D_INDEX_STATE_ROWID);
  const std::string d2 = vek::db::format("CREATE INDEX %s on %s (%s) ", first, m.deletes.c_str(),
                               "VEK_STATE_ID,VEK_DELETES_ROW_ID") + pair_clause;
  if (int rc = S_ddl(session, d2, "S_create_deletes_table", first); rc != 0) return fail(rc);
  const std::string d3 = vek::db::format("CREATE INDEX %s on %s (%s) ", second, m.deletes.c_str(),
                               "DELETED_AT") + S_clause(use, config.D_INDEX_DELETED_AT);
  if (int rc = S_ddl(session, d3, "S_create_deletes_table", second); rc != 0) return fail(rc);
  // DELETED_AT belongs to the key, so the same state and row may be entered once for each deleting
  // state: (2,15,4) and (2,15,7) can both stand. The key shares the storage clause of the pair
  // index, and with an empty clause USING INDEX is left out.
  const std::string d4 =
      pair_clause.empty()
          ? vek::db::format("ALTER TABLE %s ADD CONSTRAINT D%d_PK PRIMARY KEY (%s,%s,%s)", m.deletes.c_str(),
                  r.registration_id, "VEK_STATE_ID", "VEK_DELETES_ROW_ID", "DELETED_AT")
          : vek::db::format("ALTER TABLE %s ADD CONSTRAINT D%d_PK PRIMARY KEY (%s,%s,%s) USING INDEX %s",
                  m.deletes.c_str(), r.registration_id, "VEK_STATE_ID", "VEK_DELETES_ROW_ID",
                  "DELETED_AT", pair_clause.c_str());
  if (int rc = S_ddl(session, d4, "S_create_deletes_table", first); rc != 0) return fail(rc);
  if (int rc = S_finish_table(session, r, m.deletes, m.deletes_bare, 1); rc != 0) return fail(rc);
  return TQ_SUCCESS;
}

// Makes the equivalence table, with one index on state and row id and one on the equivalent state.
// It has no primary key, and its indexes go through DB_table_create_index, which is given the
// keyword itself, so no clauses are read here.
int S_create_equivalence_table(DB_SESSION* session, const TQ_REGINFO& r, const Names& m) {
  const TQ_COLUMN_DEF columns[3] = {S_id_column("VEK_STATE_ID"), S_id_column("VEK_ROW_ID"),
                                    S_id_column("EQUIVALENCE_STATE_ID")};
  if (int rc = DB_table_create(session, m.equivalence_bare.c_str(), 3, columns, r.config_keyword,
                               DB_TABLE_KIND_BUSINESS);
      rc != 0)
    return rc;
  const auto fail = [&](int rc) {
    S_drop_keeping_error(session, {m.equivalence});
    return rc;
  };
  // The index names are the bare table name with a suffix, so they are distinct for each
  // registration whose table name is.
  const std::string first = m.equivalence_bare + "_idx1", second = m.equivalence_bare + "_idx2";
  if (int rc = DB_table_create_index(session, m.equivalence_bare.c_str(), "VEK_STATE_ID,VEK_ROW_ID",
                                     0, 0, first.c_str(), r.config_keyword, DB_TABLE_KIND_BUSINESS);
      rc != 0)
    return fail(rc);
  if (int rc = DB_table_create_index(session, m.equivalence_bare.c_str(), "EQUIVALENCE_STATE_ID",
                                     0, 0, second.c_str(), r.config_keyword,
                                     DB_TABLE_KIND_BUSINESS);
      rc != 0)
    return fail(rc);
  if (int rc = S_finish_table(session, r, m.equivalence, m.equivalence_bare, 0); rc != 0)
    return fail(rc);
  return TQ_SUCCESS;
}

// Analyzes a table whose statistics were never gathered.
int S_analyze_if_never(DB_SESSION* session, const char* owner, const char* table) {
  // Reads the date of the last statistics from the dictionary and computes them only when that
  // date is null.
  DB_SDA sda;
  db_sda_init(session, &sda);
  sda.define_slots = 1;
  const std::string sql = vek::db::format(
      "SELECT last_analyzed FROM ALL_TABLES WHERE owner = '%s' AND table_name = '%s'",
      vek::db::quote_literal_text(owner).c_str(), vek::db::quote_literal_text(table).c_str());
  int rc = db_sda_prepare_stmt(&sda, sql.c_str());
  // Oracle's internal date takes seven bytes, which the buffer must hold. The value itself is not
  // used; only the indicator matters.
  char date[8] = {};
  int16_t indicator = 0;
  if (rc == 0)
    rc = db_sda_define_by_pos(&sda, 1, date, 7, SQLT_DAT, &indicator, nullptr, nullptr);
  if (rc == 0) rc = db_sda_execute_stmt(&sda, 1, DB_EXEC_EXACT_FETCH);
  db_sda_free(&sda);
  // No row means the dictionary shows this user no such table. That counts as success, and nothing
  // is analyzed.
  if (rc == 1403) return TQ_SUCCESS;
  if (rc != 0) return rc;
  // An indicator of -1 marks a null column, that is, a table never analyzed. With any other value
  // the existing statistics are kept.
  if (indicator != -1) return TQ_SUCCESS;
  return db_table_analyze(session, 1, owner, table, "COMPUTE");
}

int S_raise_row_ids(DB_SESSION* session, const TQ_REGINFO& r) {
  return db_mv_raise_row_ids(session, r);
}

int S_layer(DB_SESSION* session, const TQ_REGINFO& r, TQ_LAYERINFO** layer) {
  return db_mv_table_layer(session, r, layer);
}

// Switches versioning on: refuses unsuitable layers, makes the adds, deletes and perhaps
// equivalence tables, grants on the business table, raises the row ids and then does the layer's
// part. Up to the second layer lookup a failure drops what has been made; later failures leave the
// tables in place.
int S_versioning_on(DB_SESSION* session, const TQ_REGINFO& r) {
  const Names m = S_names(session, r);
  const bool layer_table = S_has(r.object_flags, TQ_REG_LAYER_TABLE);
  // The layer is checked before anything is created, so a refusal has nothing to undo.
  if (layer_table) {
    TQ_LAYERINFO* layer = nullptr;
    if (int rc = S_layer(session, r, &layer); rc != 0) return rc;
    if (S_has(layer->layer_flags, kNormalized)) {
      TQS_print_debug(stderr, "DB_registered_table_multiversion: \n\tMulti-version NOT "
                              "SUPPORTED for NORMALIZED layers.\n");
      return TQ_MV_NORMALIZED_LAYER;
    }
    if (S_has(layer->layer_flags, kLoadOnly)) {
      TQS_print_debug(stderr, "DB_registered_table_multiversion: \n\tMulti-version NOT "
                              "SUPPORTED for LOAD-ONLY layers.\n");
      return TQ_MV_LOAD_ONLY_LAYER;
    }
  }
  if (int rc = S_create_adds_table(session, r, m); rc != 0) return rc;
  // The failed function has dropped its own table, so only the adds table from the step before is
  // left to remove.
  if (int rc = S_create_deletes_table(session, r, m); rc != 0) {
    S_drop_keeping_error(session, {m.adds});
    return rc;
  }
  // Lists the tables that exist so far, for the clean-up of each later failure. A further table
  // must be added here as soon as it is made.
  std::vector<std::string> made = {m.adds, m.deletes};
  if (S_equivs()) {
    if (int rc = S_create_equivalence_table(session, r, m); rc != 0) {
      S_drop_keeping_error(session, made);
      return rc;
    }
    made.push_back(m.equivalence);
  }
  if (int rc = S_grant_all_privileges_to_vek(session, m.table); rc != 0) {
    S_drop_keeping_error(session, made);
    return rc;
  }
  if (int rc = S_raise_row_ids(session, r); rc != 0) {
    S_drop_keeping_error(session, made);
    return rc;
  }
  // A table without a layer ends here. A failure to compute statistics is returned, but the
  // versioning tables stay.
  if (!layer_table) {
    const int rc = S_analyze_if_never(session, r.owner, r.table_name);
    if (rc != 0) std::fprintf(stderr, "Unable to ANALYZE VEK table %s.\n", m.table.c_str());
    return rc;
  }
  TQ_LAYERINFO* layer = nullptr;
  if (int rc = S_layer(session, r, &layer); rc != 0) {
    S_drop_keeping_error(session, made);
    return rc;
  }
  // For such a layer the trigger, the feature table and the spatial index table are not touched.
  if (S_has(layer->layer_flags, kSdoColumn)) return TQ_SUCCESS;
  // The user trigger goes while the layer is versioned; S_versioning_off makes it again.
  DB_layer_drop_user_trigger(session, layer->layer_id);
  char features[DB_NAME_SIZE] = {}, index[DB_NAME_SIZE] = {};
  db_layer_feature_table_name(layer, features, sizeof features, 1);
  db_spatial_index_table_name(session, nullptr, layer->layer_id, index, sizeof index);
  // A failed grant is printed and does not stop the switch.
  for (const char* t : {index, features})
    if (S_grant_all_privileges_to_vek(session, t) != 0)
      std::fprintf(stderr, "Unable to grant all rights for user VEK on %s.\n", t);
  int rc = S_analyze_if_never(session, r.owner, r.table_name);
  if (rc == 0) {
    // The dictionary query needs owner and table apart, so each name is split first.
    char owner[DB_OWNER_SIZE] = {}, bare[DB_TABLE_SIZE] = {};
    for (const char* t : {features, index}) {
      db_parse_table_name(session, t, r.owner, nullptr, owner, bare);
      rc = S_analyze_if_never(session, owner, bare);
    }
  }
  if (rc != 0) std::fprintf(stderr, "Unable to ANALYZE VEK layer %s.\n", layer->table_name);
  return rc;
}

// Undoes S_versioning_on: view, versioning tables, the registry's record of modifications, then
// the trigger or the metadata row. The record passed in must still carry the multiversion flag,
// because dropping the view is refused without it.
int S_versioning_off(DB_SESSION* session, const TQ_REGINFO& r) {
  const Names m = S_names(session, r);
  // The view goes before the tables it reads (a database may refuse to drop a table that a
  // view still reads); its failure is reported after the other steps.
  int view = TQ_SUCCESS;
  TQ_ERROR view_error{};
  if (r.imv_view_name[0] != '\0') {
    view = DB_registered_table_delete_imv_view(session, &r);
    // Kept aside because the steps that follow may overwrite the session's error record before the
    // view's failure is reported.
    view_error = session->xerr;
  }
  int first = TQ_SUCCESS;
  TQ_ERROR first_error{};
  std::vector<std::string> tables = {m.adds, m.deletes};
  if (S_equivs()) tables.push_back(m.equivalence);
  // Each table is tried even when an earlier drop failed, so one failure does not leave the others
  // standing. The error record of the first failure is the one kept.
  for (const std::string& t : tables) {
    const int rc = DB_table_drop(session, t.c_str());
    if (rc != 0 && first == TQ_SUCCESS) {
      first = rc;
      first_error = session->xerr;
    }
  }
  if (int rc = db_registry_clear_modified(session, r.registration_id); rc != 0) return rc;
  if (first != TQ_SUCCESS) session->xerr = first_error;
  int result = TQ_SUCCESS;
  // The reverse of the layer's part: an ordinary layer gets its user trigger back, while an SDO
  // layer loses the metadata row that was written for its adds table.
  if (S_has(r.object_flags, TQ_REG_LAYER_TABLE)) {
    TQ_LAYERINFO* layer = nullptr;
    if (int rc = S_layer(session, r, &layer); rc != 0) return rc;
    if (!S_has(layer->layer_flags, kSdoColumn))
      result = DB_layer_create_user_trigger(session, layer);
    else
      result = db_sqltype_delete_sdo_geom_metadata(session, r.owner, m.adds_bare.c_str(),
                                                   layer->spatial_column, session->release_index);
  }
  // A failure of the layer step takes precedence. The view's code is returned only when that step
  // went well, and its own error record is then put back beside it.
  if (result == TQ_SUCCESS && view != TQ_SUCCESS) {
    result = view;
    session->xerr = view_error;
  }
  return result;
}

// Integer state ids separated by commas.
bool S_is_state_list(const char* list) {
  // The list is pasted into SQL text, so anything but digits, commas and spaces is refused. digit
  // tells whether a number has been seen since the last comma: "4,7, 9" passes, while "4,,7", ",4"
  // and "-4" do not.
  bool digit = false;
  for (const char* p = list; *p != '\0'; ++p) {
    // isdigit is defined only for unsigned char values and EOF, so a plain char, which may be
    // negative, must be cast.
    if (std::isdigit(static_cast<unsigned char>(*p)) != 0) {
      digit = true;
    } else if (*p == ',' && digit) {
      digit = false;
    } else if (*p != ' ') {
      return false;
    }
  }
  // The last comma must be followed by a number, so "4," fails.
  return digit || list[0] == '\0';
}

// Removes the listed states from the versioning tables. For a layer, the feature ids must be
// collected before the adds rows are deleted, since those rows are where they are found, and the
// shapes can go only after the deletes, when it shows which of them no row holds any more.
int S_remove_states(DB_SESSION* session, const TQ_REGINFO& r, const char* list) {
  if (!S_is_state_list(list)) return TQ_INVALID_ARGUMENT;
  const Names m = S_names(session, r);
  // Runs one delete and maps its Oracle number. The table name serves only the debug line, and the
  // casts give the lambda a single return type.
  const auto run = [&](const std::string& table, const std::string& sql) {
    const int ora = db_sda_execute_immediate(session, sql.c_str(), 0, DB_EXEC_NORMAL);
    if (ora == 0) return static_cast<int>(TQ_SUCCESS);
    TQS_print_debug(stderr,
                    "DB_registered_table_remove_state (%s,(%s)) Execute Immediate error (%d).\n",
                    table.c_str(), list, ora);
    if (ora == DB_ORA_TABLE_NOT_FOUND) return static_cast<int>(TQ_TABLE_NOEXIST);
    if (ora == DB_ORA_NO_PRIVILEGE) return static_cast<int>(TQ_NO_PERMISSIONS);
    return static_cast<int>(TQ_DBMS_ERROR);
  };
  // A layer's features that the removed rows held are collected first and, once no row
  // holds them, deleted at the end.
  const bool layer = S_has(r.object_flags, TQ_REG_LAYER_TABLE);
  TQ_LOGINFO fids{};
  bool fid_log = false;
  // Passes rc through and, once the log file exists, deletes it on the way out without disturbing
  // the error record. Before that it does nothing, so one exit serves tables with and without a
  // layer.
  const auto drop_fids = [&](int rc) {
    if (fid_log) {
      const TQ_ERROR saved = session->xerr;
      DB_log_delete(session, fids.name);
      session->xerr = saved;
    }
    return rc;
  };
  if (layer) {
    int32_t descriptor = 0;
    // A failure here returns directly, because fid_log is not set until the log file has been
    // opened.
    if (int rc = S_open_fid_logfile(session, &r, m.adds.c_str(), &fids, &descriptor); rc != 0)
      return rc;
    fid_log = true;
    int rc = S_load_fid_logfile({session, &fids, descriptor, m.adds.c_str(), list});
    // Closed even when loading failed, so that the descriptor does not stay open and the log file
    // can be deleted. The result of the close counts only when loading went well.
    const int closed = DB_log_close(session, descriptor);
    if (rc == 0) rc = closed;
    if (rc != 0) return drop_fids(rc);
  }
  if (int rc = run(m.adds, vek::db::format("DELETE FROM %s WHERE %s IN (%s)", m.adds.c_str(),
                                 "VEK_STATE_ID", list));
      rc != 0)
    return drop_fids(rc);
  // A deletes row names two states and goes when either is listed. With the list "4,7" a row of
  // state 2 deleted at 7 goes, while one of state 2 deleted at 3 stays.
  if (int rc = run(m.deletes, vek::db::format("DELETE FROM %s WHERE %s IN (%s) OR %s IN (%s)",
                                    m.deletes.c_str(), "VEK_STATE_ID", list, "DELETED_AT", list));
      rc != 0)
    return drop_fids(rc);
  // Equivalence rows follow the same rule, on their state and on their equivalent state.
  if (S_equivs()) {
    if (int rc = run(m.equivalence,
                     vek::db::format("DELETE FROM %s WHERE %s IN (%s) OR %s IN (%s)",
                           m.equivalence.c_str(), "VEK_STATE_ID", list, "EQUIVALENCE_STATE_ID",
                           list));
        rc != 0)
      return drop_fids(rc);
  }
  if (!layer) return TQ_SUCCESS;
  TQ_LAYERINFO* info = nullptr;
  int rc = S_layer(session, r, &info);
  // The collected ids are only candidates: a removed row's feature may still be held by another
  // row.
  if (rc == 0) rc = db_layer_delete_orphan_shapes(session, info, r.registration_id, &fids);
  if (rc != 0) return drop_fids(rc);
  // On the good path the result of deleting the log file is returned, unlike in drop_fids, which
  // ignores it.
  return DB_log_delete(session, fids.name);
}

// Adds the names to the end of out without clearing it, so the caller passes an empty vector. The
// described columns are freed here, after their names have been copied.
int S_column_names(DB_SESSION* session, const std::string& table, std::vector<std::string>& out) {
  int16_t count = 0;
  TQ_COLUMN_DEF* columns = nullptr;
  if (int rc = DB_table_describe(session, table.c_str(), nullptr, &count, &columns); rc != 0)
    return rc;
  for (int16_t i = 0; i < count; ++i) out.emplace_back(columns[i].column_name);
  std::free(columns);
  return TQ_SUCCESS;
}

// Creates the view and then its three triggers from generated texts. The column list is read from
// the adds table, so that table must already exist with its final columns. layer stays null for a
// table without one and is passed on like that.
int S_create_view(DB_SESSION* session, const TQ_REGINFO& r) {
  if (!S_has(r.object_flags, TQ_REG_MULTIVERSION)) return TQ_TABLE_NOT_MULTIVERSION;
  TQ_LAYERINFO* layer = nullptr;
  if (S_has(r.object_flags, TQ_REG_LAYER_TABLE)) {
    if (int rc = S_layer(session, r, &layer); rc != 0) return rc;
  }
  const Names m = S_names(session, r);
  std::vector<std::string> names;
  if (int rc = S_column_names(session, m.adds, names); rc != 0) return rc;
  // The generators take plain char pointers, which point into the strings of names, so names must
  // stay unchanged until the last trigger is made.
  std::vector<char*> columns;
  for (std::string& n : names) columns.push_back(n.data());
  const auto count = static_cast<int16_t>(columns.size());
  // The step messages name the view, then the table.
  const auto message = [&](const char* what) {
    return vek::db::format("Unable to %s for view %s for table %s.%s", what, r.imv_view_name,
                           r.owner, r.table_name);
  };
  char* text = nullptr;
  int rc = db_sql_gen_imv_view(session, &r, columns.data(), count, 0, &text);
  if (rc == 0)
    rc = S_execute_dmlsql(session, text, DB_EXEC_DDL,
                          vek::db::format("Unable to create IMV view %s for table %s.%s", r.imv_view_name,
                                          r.owner, r.table_name)
                              .c_str());
  // Freed whether or not the statement ran; free accepts the null left by a generator that
  // produced no text.
  std::free(text);
  if (rc != 0) return rc;
  // Indexed by the trigger kind itself, so the order of the texts must follow the values of the
  // DB_IMV constants.
  static const char* const kMessages[] = {
      "create IMV insert trigger", "create IMV delete trigger", "update IMV insert trigger"};
  for (int32_t kind : {DB_IMV_INSERT, DB_IMV_DELETE, DB_IMV_UPDATE}) {
    // Reset on each round, because the pointer still holds the text freed before. A generator that
    // fails without setting it would otherwise cause a second free.
    text = nullptr;
    rc = db_sql_gen_imv_trigger(session, &r, layer, columns.data(), count, kind, 0, &text);
    if (rc == 0) rc = S_execute_dmlsql(session, text, DB_EXEC_DDL, message(kMessages[kind]).c_str());
    std::free(text);
    if (rc != 0) {
      // A view with only some of its triggers must not remain. Oracle drops a view's triggers
      // along with it, so dropping the view is enough, and the error record of the trigger's
      // failure is kept.
      const TQ_ERROR saved = session->xerr;
      DB_registered_table_delete_imv_view(session, &r);
      session->xerr = saved;
      return rc;
    }
  }
  return TQ_SUCCESS;
}

// Collects the locator ids stored for the table in the metadata table and returns them in one
// malloc'ed array, which the caller releases with free. With no rows the count is 0 and the array
// null. The outputs are written only after the reading has succeeded.
int S_get_locator(DB_SESSION* session, const TQ_REGINFO& r, int32_t** ids, int32_t* count) {
  char metadata[DB_NAME_SIZE] = {};
  db_metadata_table_name(metadata, sizeof metadata);
  const std::string sql = vek::db::format(
      "SELECT TO_NUMBER(prop_value) from %s WHERE object_name = '%s' AND object_owner = '%s' "
      "AND object_type = %d AND class_name = '%s' AND property = '%s'",
      metadata, vek::db::quote_literal_text(r.table_name).c_str(),
      vek::db::quote_literal_text(r.owner).c_str(), 1, "VEK internal", "Locator ID");
  DB_SDA sda;
  db_sda_init(session, &sda);
  sda.define_slots = 1;
  int32_t id = 0;
  int rc = db_sda_prepare_stmt(&sda, sql.c_str());
  if (rc == 0) rc = db_sda_define_by_pos(&sda, 1, &id, sizeof id, SQLT_INT, nullptr, nullptr, nullptr);
  // Executed without fetching; the loop then brings one row at a time into id, which each fetch
  // overwrites, so the value is stored before the next one.
  if (rc == 0) rc = db_sda_execute_stmt(&sda, 0, DB_EXEC_NORMAL);
  std::vector<int32_t> found;
  while (rc == 0) {
    const int status = db_sda_fetch_stmt(&sda, 1);
    // 1403 is the normal end of the rows and leaves rc at 0.
    if (status == 1403) break;
    if (status != 0) {
      TQS_print_debug(stderr, "DB_registered_table_get_locator() Fetch Error(%d)\n", status);
      // The error must be taken from the statement before db_sda_free releases it below.
      db_set_dbms_error(session, db_sda_get_error(&sda));
      rc = TQ_DBMS_ERROR;
      break;
    }
    found.push_back(id);
  }
  db_sda_free(&sda);
  if (rc != 0) return rc;
  *count = static_cast<int32_t>(found.size());
  *ids = nullptr;
  // Skipped when nothing was found, since malloc of zero bytes may return null and would then look
  // like a lack of memory.
  if (!found.empty()) {
    *ids = static_cast<int32_t*>(std::malloc(found.size() * sizeof(int32_t)));
    if (*ids == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
    std::memcpy(*ids, found.data(), found.size() * sizeof(int32_t));
  }
  return TQ_SUCCESS;
}

// ---- Grants and revokes over a registration's tables ----------------------------------------

constexpr int32_t kEditBits = TQ_REG_PRIV_UPDATE | TQ_REG_PRIV_INSERT | TQ_REG_PRIV_DELETE;

// The versioning tables of a registration: A<n>, D<n> and, with "VEKEQUIVS", E<n>.
std::vector<std::string> S_versioning_tables(const Names& m) {
  // Grants and revokes both walk this list, so the two cover the same tables as long as the
  // environment setting is the same.
  std::vector<std::string> tables = {m.adds, m.deletes};
  if (S_equivs()) tables.push_back(m.equivalence);
  return tables;
}

// The table's raster column (the table's only one).
int S_raster_column(DB_SESSION* session, const TQ_REGINFO& r, TQ_RASCOLINFO* column) {
  const std::string table = vek::db::format("%s.%s", r.owner, r.table_name);
  return DB_rastercolumn_get_info_by_name(session, nullptr, table.c_str(), nullptr, r.owner,
                                          column);
}

// The business table through its layer, its raster column or on its own; every failure is
// returned at once.
template <typename LayerCall, typename RasterCall, typename TableCall>
int S_business_tables(DB_SESSION* session, const TQ_REGINFO& r, LayerCall&& on_layer,
                      RasterCall&& on_raster, TableCall&& on_table) {
  // The layer and raster calls do not exclude each other: a table with both gets both, and the
  // plain table call is made only when it has neither.
  const bool layer = S_has(r.object_flags, TQ_REG_LAYER_TABLE);
  const bool raster = S_has(r.object_flags, TQ_REG_RASTER_COLUMN);
  if (layer) {
    TQ_LAYERINFO* info = nullptr;
    if (int rc = S_layer(session, r, &info); rc != 0) return rc;
    if (int rc = on_layer(info); rc != 0) return rc;
  }
  if (raster) {
    TQ_RASCOLINFO column{};
    if (int rc = S_raster_column(session, r, &column); rc != 0) return rc;
    if (int rc = on_raster(&column); rc != 0) return rc;
  }
  if (!layer && !raster) return on_table(S_names(session, r).table.c_str());
  return TQ_SUCCESS;
}

// Grants on the business table first, then on the versioning tables and last on the lock table.
// The first failure is returned, and grants already made stay.
int S_grant_access(DB_SESSION* session, const TQ_REGINFO& r, int32_t privileges,
                   int32_t grant_option, const char* grantee) {
  int rc = S_business_tables(
      session, r,
      [&](TQ_LAYERINFO* layer) {
        return DB_layer_grant_access(session, layer, privileges, grant_option, grantee);
      },
      [&](TQ_RASCOLINFO* column) {
        return DB_rastercolumn_grant_access(session, column, privileges, grant_option, grantee);
      },
      [&](const char* table) {
        return DB_table_grant_access(session, table, privileges, grant_option, grantee);
      });
  if (rc != 0) return rc;
  const Names m = S_names(session, r);
  if (S_has(r.object_flags, TQ_REG_MULTIVERSION)) {
    // An edit of a versioned row writes both the adds and the deletes table.
    const int32_t bits = (privileges & kEditBits) != 0 ? privileges | kEditBits : privileges;
    // The widened set applies to these tables only: a lone UPDATE becomes UPDATE, INSERT and
    // DELETE here, while a request without an edit privilege passes unchanged.
    for (const std::string& t : S_versioning_tables(m))
      if ((rc = DB_table_grant_access(session, t.c_str(), bits, grant_option, grantee)) != 0)
        return rc;
  }
  // The lock table gets exactly the privileges asked for, without the widening above.
  if (S_has(r.object_flags, TQ_REG_ROW_LOCKING))
    return DB_table_grant_access(session, m.locks.c_str(), privileges, grant_option, grantee);
  return TQ_SUCCESS;
}

// Mirrors S_grant_access in the same order of tables and likewise stops at the first failure.
int S_revoke_access(DB_SESSION* session, const TQ_REGINFO& r, int32_t privileges,
                    const char* grantee) {
  int rc = S_business_tables(
      session, r,
      [&](TQ_LAYERINFO* layer) {
        return DB_layer_revoke_access(session, layer, privileges, grantee);
      },
      [&](TQ_RASCOLINFO* column) {
        return DB_rastercolumn_revoke_access(session, column, privileges, grantee);
      },
      [&](const char* table) {
        return DB_table_revoke_access(session, table, privileges, grantee);
      });
  if (rc != 0) return rc;
  const Names m = S_names(session, r);
  if (S_has(r.object_flags, TQ_REG_MULTIVERSION)) {
    // The versioning tables keep all three edit privileges while the record still holds one
    // of them that is not revoked.
    int32_t bits = privileges;
    // If the record holds UPDATE and INSERT and only UPDATE is revoked, INSERT remains, so the
    // edit bits are taken out and the grantee can still insert through the versioning tables.
    // Privileges other than the edit ones are still revoked.
    if ((r.permissions & kEditBits & ~privileges) != 0) bits &= ~kEditBits;
    // When nothing but retained edit privileges was asked for, no bits are left and there is
    // nothing to revoke on these tables.
    if (bits != 0) {
      for (const std::string& t : S_versioning_tables(m))
        if ((rc = DB_table_revoke_access(session, t.c_str(), bits, grantee)) != 0) return rc;
    }
  }
  if (S_has(r.object_flags, TQ_REG_ROW_LOCKING))
    return DB_table_revoke_access(session, m.locks.c_str(), privileges, grantee);
  return TQ_SUCCESS;
}

}  // namespace

// The view's inserts take row ids from version_user_ddl's blocks: they start above every id
// in use and above the registration's minimum id.
int db_mv_raise_row_ids(DB_SESSION* session, const TQ_REGINFO& r) {
  // Without a row-id column there are no row ids to hand out.
  if (r.rowid_column[0] == '\0') return TQ_SUCCESS;
  uint32_t largest = 0;
  if (int rc = DB_registered_table_get_max_rowid(session, &r, &largest); rc != 0) return rc;
  // The larger of the two wins: a highest id of 120 with a minimum of 500 raises to 500, and a
  // highest id of 900 stays at 900.
  if (r.minimum_id > largest) largest = r.minimum_id;
  const std::string block = vek::db::format(
      "BEGIN vek.version_user_ddl.raise_row_ids (%d, %u); END;", r.registration_id, largest);
  return S_execute_dmlsql(session, block.c_str(), DB_EXEC_NORMAL,
                          "Unable to raise the row ids of the multiversion view.");
}

// Looks the layer up by the business table's qualified name. The code here that receives the
// record does not free it.
int db_mv_table_layer(DB_SESSION* session, const TQ_REGINFO& r, TQ_LAYERINFO** layer) {
  char name[DB_NAME_SIZE] = {};
  DB_table_make_name(session, r.owner, r.table_name, name);
  return DB_layer_get_info_by_table_name(session, nullptr, name, nullptr, r.owner, layer);
}

// Builds the table names from the registration id, with the owner for use in statements and
// without it for calls that take the owner separately or assume it.
DB_MV_TABLE_NAMES db_mv_table_names(DB_SESSION* session, const TQ_REGINFO& r) {
  DB_MV_TABLE_NAMES m;
  char buffer[DB_NAME_SIZE] = {};
  DB_table_make_name(session, r.owner, r.table_name, buffer);
  m.table = buffer;
  // One buffer serves all the names, so it is emptied before each builder runs and the result is
  // copied out before the next call overwrites it.
  const auto name = [&](auto builder, const char* owner) {
    buffer[0] = '\0';
    builder(r.registration_id, owner, buffer, sizeof buffer);
    return std::string(buffer);
  };
  m.adds = name(db_adds_table_name, r.owner);
  m.deletes = name(db_deletes_table_name, r.owner);
  m.equivalence = name(db_equivalence_table_name, r.owner);
  m.locks = name(db_row_lock_table_name, r.owner);
  m.adds_bare = name(db_adds_table_name, nullptr);
  m.deletes_bare = name(db_deletes_table_name, nullptr);
  m.equivalence_bare = name(db_equivalence_table_name, nullptr);
  return m;
}

// Runs one statement and maps its result. A missing table and a missing privilege return their own
// codes silently; other errors print the statement and the step text and become TQ_DBMS_ERROR,
// negative codes included, which S_ddl would pass through.
int S_execute_dmlsql(DB_SESSION* session, const char* sql, int32_t mode, const char* step) {
  const int ora = db_sda_execute_immediate(session, sql, 0, mode);
  if (ora == 0) return TQ_SUCCESS;
  if (ora == DB_ORA_TABLE_NOT_FOUND) return TQ_TABLE_NOEXIST;
  if (ora == DB_ORA_NO_PRIVILEGE) return TQ_NO_PERMISSIONS;
  TQS_print_debug(stderr, "S_execute_dmlsql (\"%s\") Execute Immediate error (%d).\n", sql, ora);
  TQS_print_debug(stderr, "%s\n", step);
  return TQ_DBMS_ERROR;
}

// Has the database describe a SELECT of the one column without fetching any row, and compares the
// type with Oracle's number for LONG RAW. A statement that cannot be prepared or described also
// answers 0, so 0 does not prove that the column exists.
int S_is_long_raw_column(DB_SESSION* session, const char* table, const char* column) {
  const std::string sql = vek::db::format("SELECT %s FROM %s", column, table);
  DB_SDA sda;
  db_sda_init(session, &sda);
  int rc = db_sda_prepare_stmt(&sda, sql.c_str());
  if (rc == 0) rc = db_sda_execute_stmt(&sda, 0, DB_EXEC_DESCRIBE);
  DB_COLUMN_DESC d{};
  bool long_raw = false;
  if (rc == 0 && db_sda_describe_column(&sda, &d, 1) == 0) long_raw = d.data_type == 24;
  db_sda_free(&sda);
  return long_raw ? 1 : 0;
}

extern "C" {

int DB_registered_table_grant_access(DB_SESSION* session, const TQ_REGINFO* reginfo,
                                     int32_t privileges, int32_t grant_option,
                                     const char* grantee) {
  // The body dereferences reginfo, so the test for missing arguments is handed over as the second
  // argument, ahead of it. The other entry points here are built alike.
  return vek::db::session_entry(session, reginfo != nullptr && grantee != nullptr, [&] {
    return S_grant_access(session, *reginfo, privileges, grant_option, grantee);
  });
}

int DB_registered_table_revoke_access(DB_SESSION* session, const TQ_REGINFO* reginfo,
                                      int32_t privileges, const char* grantee) {
  return vek::db::session_entry(session, reginfo != nullptr && grantee != nullptr, [&] {
    return S_revoke_access(session, *reginfo, privileges, grantee);
  });
}

int DB_registered_table_multiversion(DB_SESSION* session, const TQ_REGINFO* reginfo, int32_t on) {
  return vek::db::session_entry(session, reginfo != nullptr, [&] {
    // Any value other than 0 switches versioning on.
    return on != 0 ? S_versioning_on(session, *reginfo) : S_versioning_off(session, *reginfo);
  });
}

int DB_registered_table_remove_state_list(DB_SESSION* session, const TQ_REGINFO* reginfo,
                                          const char* state_list) {
  return vek::db::session_entry(session, reginfo != nullptr && state_list != nullptr,
                                [&] { return S_remove_states(session, *reginfo, state_list); });
}

int DB_registered_table_remove_state(DB_SESSION* session, const TQ_REGINFO* reginfo,
                                     int32_t state_id) {
  // The single state goes through the list form, so both calls share the same steps. A negative id
  // gives a text such as "-1", which the list check refuses as an invalid argument.
  const std::string list = std::to_string(state_id);
  return DB_registered_table_remove_state_list(session, reginfo, list.c_str());
}

int DB_registered_table_add_column(DB_SESSION* session, const TQ_REGINFO* reginfo,
                                   const TQ_COLUMN_DEF* column) {
  return vek::db::session_entry(session, reginfo != nullptr && column != nullptr, [&] {
    const Names m = S_names(session, *reginfo);
    // The business table comes first, and a versioned table then gets the same column in its adds
    // table, so that both keep the same business columns.
    if (int rc = DB_table_add_column(session, m.table.c_str(), column); rc != 0) return rc;
    if (!S_has(reginfo->object_flags, TQ_REG_MULTIVERSION)) return static_cast<int>(TQ_SUCCESS);
    if (int rc = DB_table_add_column(session, m.adds.c_str(), column); rc != 0) return rc;
    if (reginfo->imv_view_name[0] == '\0') return static_cast<int>(TQ_SUCCESS);
    // The view's columns were fixed when it was created, so it is dropped and built again from the
    // extended adds table, its triggers included. The result of the drop is not looked at; that of
    // the rebuild is returned.
    DB_registered_table_delete_imv_view(session, reginfo);
    return S_create_view(session, *reginfo);
  });
}

int DB_registered_table_drop_column(DB_SESSION* session, const TQ_REGINFO* reginfo,
                                    const char* column) {
  return vek::db::session_entry(session, reginfo != nullptr && column != nullptr, [&] {
    const Names m = S_names(session, *reginfo);
    return DB_table_drop_column(session, m.table.c_str(), column);
  });
}

int DB_registered_table_create_imv_view(DB_SESSION* session, const TQ_REGINFO* reginfo) {
  return vek::db::session_entry(session, reginfo != nullptr,
                                [&] { return S_create_view(session, *reginfo); });
}

int DB_registered_table_delete_imv_view(DB_SESSION* session, const TQ_REGINFO* reginfo) {
  return vek::db::session_entry(session, reginfo != nullptr, [&] {
    // The record must carry the multiversion flag, also when this is called from inside
    // S_versioning_off or as clean-up in S_create_view.
    if (!S_has(reginfo->object_flags, TQ_REG_MULTIVERSION))
      return static_cast<int>(TQ_TABLE_NOT_MULTIVERSION);
    const std::string sql = vek::db::format("DROP VIEW %s.%s", reginfo->owner, reginfo->imv_view_name);
    const std::string step = vek::db::format("Unable to drop IMV view %s on table %s.%s",
                                   reginfo->imv_view_name, reginfo->owner, reginfo->table_name);
    return S_execute_dmlsql(session, sql.c_str(), DB_EXEC_DDL, step.c_str());
  });
}

int DB_registered_table_get_locator(DB_SESSION* session, const TQ_REGINFO* reginfo, int32_t** ids,
                                    int32_t* count) {
  return vek::db::session_entry(session, reginfo != nullptr && ids != nullptr && count != nullptr,
                                [&] { return S_get_locator(session, *reginfo, ids, count); });
}

}  // extern "C"
