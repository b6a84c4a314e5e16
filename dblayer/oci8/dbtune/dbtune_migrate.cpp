// Migration of a DBTUNE table written by an earlier release: the older index parameter names
// of every keyword are replaced by the current ones (carrying their clauses over), then the
// built-in rows the six built-in keywords lack are added. Each phase commits its own work.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <string>

#include "base/system/api_entry.h"
#include "dblayer/oci8/dbtune/dbtune.h"
#include "vek/tqs_debug.h"
#include "vek/vek_codes.h"

namespace {

// One set of work records holds the index clauses of the keyword being migrated. S_field finds a
// clause in it by parameter name, and the rename step reads old clauses from it and tests whether
// new ones are already there.
struct WorkRecords {
  DBTUNE_LAYER_CONFIG layer;
  DBTUNE_LOGFILE_CONFIG logfile;
  DBTUNE_RASTER_CONFIG raster;
};

// Frees the fetched rows on every way out of a scope, early returns included. The list starts
// zeroed, so the destructor has a defined list to work on even when the fetch fails.
struct Rows {
  DBTUNE_PARAM_LIST list{};
  ~Rows() { db_dbtune_param_list_free(&list); }
};

struct Sda {
  explicit Sda(DB_SESSION* session) { db_sda_init(session, &sda); }
  ~Sda() { db_sda_free(&sda); }
  DB_SDA sda;
};

// The index clause names a keyword's rows are loaded into, by record.
struct IndexName {
  const char* name;
  int record;  // 0 layer, 1 log file, 2 raster
  std::size_t offset;
};
// The name is turned into a string and used as the member in one step, so the text compared by
// S_field and the offset it returns cannot drift apart.
#define VEK_L(name) {#name, 0, offsetof(DBTUNE_LAYER_CONFIG, name)}
#define VEK_G(name) {#name, 1, offsetof(DBTUNE_LOGFILE_CONFIG, name)}
#define VEK_R(name) {#name, 2, offsetof(DBTUNE_RASTER_CONFIG, name)}
constexpr IndexName kIndexNames[] = {
    VEK_L(F_INDEX_1), VEK_L(F_INDEX_FID), VEK_L(F_INDEX_AREA), VEK_L(F_INDEX_LEN),
    VEK_L(S_INDEX_1), VEK_L(S_INDEX_2), VEK_L(S_INDEX_ALL), VEK_L(S_INDEX_SP_FID),
    VEK_L(B_INDEX_1), VEK_L(B_INDEX_ROWID), VEK_L(B_INDEX_SHAPE), VEK_L(B_INDEX_USER),
    VEK_L(A_INDEX_1), VEK_L(A_INDEX_2), VEK_L(A_INDEX_ROWID), VEK_L(A_INDEX_SHAPE),
    VEK_L(A_INDEX_STATEID), VEK_L(A_INDEX_USER), VEK_L(D_INDEX_1), VEK_L(D_INDEX_2),
    VEK_L(D_INDEX_STATE_ROWID), VEK_L(D_INDEX_DELETED_AT), VEK_L(SDO_INDEX_1),
    VEK_L(SDO_INDEX_SHAPE), VEK_G(LD_INDEX_1), VEK_G(LD_INDEX_2), VEK_G(LF_INDEXES),
    VEK_G(LD_INDEX_DATA_ID), VEK_G(LD_INDEX_ROWID), VEK_R(RAS_INDEX_1), VEK_R(RAS_INDEX_ID),
    VEK_R(BND_INDEX_1), VEK_R(BND_INDEX_ID), VEK_R(BND_INDEX_2), VEK_R(BND_INDEX_COMPOSITE),
    VEK_R(AUX_INDEX_1), VEK_R(AUX_INDEX_COMPOSITE), VEK_R(BLK_INDEX_1),
    VEK_R(BLK_INDEX_COMPOSITE)};
static_assert(std::size(kIndexNames) == 39);
#undef VEK_L
#undef VEK_G
#undef VEK_R

// Finds the clause buffer of a parameter, ignoring case, by adding the table's offset to the start
// of the record the entry names. Returns null for a parameter that is not in kIndexNames.
// S_rename_old_index_params dereferences the result unchecked, so every name in kRenames must also
// stand in kIndexNames.
char* S_field(WorkRecords& w, const char* name) {
  for (const IndexName& n : kIndexNames) {
    if (strcasecmp(n.name, name) != 0) continue;
    char* base = n.record == 0   ? reinterpret_cast<char*>(&w.layer)
                 : n.record == 1 ? reinterpret_cast<char*>(&w.logfile)
                                 : reinterpret_cast<char*>(&w.raster);
    return base + n.offset;
  }
  return nullptr;
}

// Old parameter, whether its row goes, and the new parameters that take its clause.
struct Rename {
  const char* old_name;
  bool delete_row;
  // Unused places are null and end the list. An entry that fills all four, as A_INDEX_1 does, has
  // no null and ends with the array.
  const char* new_names[4];
};
// Order matters for D_INDEX_1: its first entry deletes the row, and the later one with delete_row
// false reads the clause again from the work records, which still hold it. A_INDEX_2 has no
// successor, so its row is deleted and its clause dropped.
constexpr Rename kRenames[] = {
    {"F_INDEX_1", true, {"F_INDEX_FID", "F_INDEX_AREA", "F_INDEX_LEN"}},
    {"S_INDEX_1", true, {"S_INDEX_ALL"}},
    {"S_INDEX_2", true, {"S_INDEX_SP_FID"}},
    {"B_INDEX_1", true, {"B_INDEX_ROWID", "B_INDEX_SHAPE", "B_INDEX_USER"}},
    {"A_INDEX_1", true, {"A_INDEX_ROWID", "A_INDEX_SHAPE", "A_INDEX_STATEID", "A_INDEX_USER"}},
    {"A_INDEX_2", true, {}},
    {"D_INDEX_1", true, {"D_INDEX_STATE_ROWID"}},
    {"D_INDEX_2", true, {"D_INDEX_DELETED_AT"}},
    // D_INDEX_1 also serves the DELETED_AT index when there is no D_INDEX_2.
    {"D_INDEX_1", false, {"D_INDEX_DELETED_AT"}},
    {"SDO_INDEX_1", true, {"SDO_INDEX_SHAPE"}},
    {"LD_INDEX_1", true, {"LF_INDEXES", "LD_INDEX_DATA_ID"}},
    {"LD_INDEX_2", true, {"LD_INDEX_ROWID"}},
    {"RAS_INDEX_1", true, {"RAS_INDEX_ID"}},
    {"BND_INDEX_1", true, {"BND_INDEX_ID"}},
    {"BND_INDEX_2", true, {"BND_INDEX_COMPOSITE"}},
    {"AUX_INDEX_1", true, {"AUX_INDEX_COMPOSITE"}},
    {"BLK_INDEX_1", true, {"BLK_INDEX_COMPOSITE"}},
};

// Deletes one row of keyword (both compared upper-cased); the keyword is a bound value.
// 0 or the Oracle number.
int S_delete_row(DB_SESSION* session, const char* keyword, const char* parameter) {
  Sda d(session);
  d.sda.bind_slots = 2;
  if (db_sda_prepare_stmt(&d.sda,
                          "DELETE FROM VEK.dbtune WHERE UPPER(keyword) = :keyword AND "
                          "UPPER(parameter_name) = :parameter") != 0)
    return session->xerr.dbms_code != 0 ? session->xerr.dbms_code : TQ_DBMS_ERROR;
  std::string key = keyword;
  // The terminator is added so that the length handed to the upper-casing counts it. The resize
  // below cuts it off again, because a SQLT_CHR value is compared over its full bound length and a
  // trailing zero byte would keep it from matching.
  key.push_back('\0');
  db_upper_identifier(session, key.data(), static_cast<int32_t>(key.size()));
  key.resize(std::strlen(key.c_str()));
  // This name is not upper-cased here, so the caller must pass it in capitals, as the names in
  // kRenames are. Both strings have to live until the execute, since the binds refer to their
  // storage.
  std::string param = parameter;
  int rc = db_sda_bind_by_name(&d.sda, ":keyword", key.data(),
                               static_cast<int32_t>(key.size()), SQLT_CHR, nullptr, nullptr);
  if (rc == 0)
    rc = db_sda_bind_by_name(&d.sda, ":parameter", param.data(),
                             static_cast<int32_t>(param.size()), SQLT_CHR, nullptr, nullptr);
  if (rc == 0 && db_sda_execute_stmt(&d.sda, 1, DB_EXEC_NORMAL) == 0) return 0;
  const DB_OCI_ERROR error = db_sda_get_error(&d.sda);
  db_set_dbms_error(session, error);
  return error.ora_code != 0 ? error.ora_code : TQ_DBMS_ERROR;
}

int S_rename_old_index_params(DB_SESSION* session, WorkRecords& w, DB_SDA* insert,
                              const char* keyword, DBTUNE_FAILED_ROW* failed_row) {
  for (const Rename& r : kRenames) {
    const char* old_value = S_field(w, r.old_name);
    // An empty clause means the keyword has nothing to carry over for this old name, so neither
    // the delete nor the inserts run.
    if (old_value[0] == '\0') continue;
    // Applies to the D_INDEX_1 entry that keeps its row. If D_INDEX_2 had a clause, the entry
    // before has already dealt with D_INDEX_DELETED_AT. The work records are not updated after an
    // insert, so the test on the new name below would not notice that and a second row would be
    // inserted.
    if (!r.delete_row && S_field(w, "D_INDEX_2")[0] != '\0') continue;
    if (r.delete_row) {
      if (const int rc = S_delete_row(session, keyword, r.old_name); rc != 0) return rc;
    }
    for (const char* new_name : r.new_names) {
      if (new_name == nullptr) break;
      // A clause already stored under the new name wins over the old one. With F_INDEX_1 and
      // F_INDEX_FID both set, F_INDEX_AREA and F_INDEX_LEN take the F_INDEX_1 clause if they are
      // empty and F_INDEX_FID stays as it is.
      if (S_field(w, new_name)[0] != '\0') continue;
      // The row writer leaves the failed row's error in the session's record.
      if (const int rc =
              S_insert_dbtuneTab_row(session, insert, keyword, new_name, old_value, failed_row);
          rc != 0)
        return rc;
    }
  }
  return 0;
}

// Runs one cursor over the distinct keywords and, for each, loads its rows into the work records
// and renames them. The insert statement is prepared once and reused for every row. The commit
// comes after the last keyword, so a failed load or rename rolls back the keywords done before it
// as well.
int S_migrate_index_param_names(DB_SESSION* session, DBTUNE_FAILED_ROW* failed_row) {
  Sda insert(session);
  if (const int rc = db_dbtune_prepare_insert(session, &insert.sda,
                                              "S_insert_dbtuneTab_data OCI oparse error.\n");
      rc != 0)
    return rc;
  Sda keywords(session);
  keywords.sda.define_slots = 1;
  char keyword[DBTUNE_KEYWORD_SIZE] = {};
  if (db_sda_prepare_stmt(&keywords.sda, "SELECT keyword FROM   VEK.dbtune group by keyword ") !=
      0) {
    // The table may be found missing when the query is parsed, as at its first fetch.
    if (session->xerr.dbms_code == DB_ORA_TABLE_NOT_FOUND) {
      // Without a table there is nothing to rename, so this counts as success.
      db_oci_commit(session);
      return 0;
    }
    return TQ_DBMS_ERROR;
  }
  if (db_sda_define_by_pos(&keywords.sda, 1, keyword, sizeof keyword, SQLT_STR, nullptr,
                           nullptr, nullptr) != 0) {
    db_set_dbms_error(session, db_sda_get_error(&keywords.sda));
    return TQ_DBMS_ERROR;
  }
  auto work = std::make_unique<WorkRecords>();
  for (bool first = true;; first = false) {
    // The first pass executes the query and gets the first keyword with it; later passes fetch the
    // next one into the same buffer. Oracle fixes the result of a query when it is executed, so
    // the rows deleted and inserted in the loop do not change the list of keywords being walked.
    const int rc = first ? db_sda_execute(&keywords.sda, 1) : db_sda_fetch_stmt(&keywords.sda, 1);
    if (rc == DB_ORA_NO_DATA || rc == TQ_TABLE_NOEXIST || rc == DB_ORA_TABLE_NOT_FOUND) {
      db_oci_commit(session);
      return 0;
    }
    if (rc != 0) {
      // Positive codes are Oracle numbers, for which the cursor's error is copied to the session.
      // Other codes are returned as they are.
      if (rc > 0) db_set_dbms_error(session, db_sda_get_error(&keywords.sda));
      return rc;
    }
    // The records are shared by all keywords, so they are initialised before each load. Otherwise
    // a clause of the previous keyword could remain in a field for which this one has no row, and
    // be inserted under the wrong keyword.
    S_init_layer_config(&work->layer);
    S_init_logfile_config(&work->logfile);
    S_init_raster_config(&work->raster);
    Rows rows;
    if (const int frc =
            db_dbtune_fetch_rows(session, keyword, nullptr, &rows.list, DBTUNE_FETCH_KEYWORD);
        frc != 0) {
      db_oci_rollback(session);
      return frc;
    }
    if (rows.list.count == 0) continue;
    for (int32_t i = 0; i < rows.list.count; ++i) {
      // Parameters that are not index names give null and are passed over. The clause is copied
      // into the record, so the rename step does not depend on the fetched list.
      if (char* field = S_field(*work, rows.list.parameter_name[i]); field != nullptr)
        vek::db::store(field, DBTUNE_CLAUSE_SIZE, rows.list.config_string[i]);
    }
    if (const int rrc = S_rename_old_index_params(session, *work, &insert.sda, keyword,
                                                  failed_row);
        rrc != 0) {
      db_oci_rollback(session);
      return rrc;
    }
  }
}

// The groups tested for a row's keyword, in this order (the longer network names first).
constexpr int kPresenceOrder[] = {DBTUNE_GROUP_DEFAULTS, DBTUNE_GROUP_LOGFILE_DEFAULTS,
                                  DBTUNE_GROUP_NETWORK_NETWORK, DBTUNE_GROUP_NETWORK_DESC,
                                  DBTUNE_GROUP_NETWORK_DEFAULTS, DBTUNE_GROUP_DATA_DICTIONARY};

// Marks which built-in parameters the table already has, reduces the marks to one flag per group
// and inserts defaults if a group's flag is 0. The row list has its own block so that it is freed
// before the inserts begin.
int S_add_missing_default_params(DB_SESSION* session, DBTUNE_FAILED_ROW* failed_row,
                                 DBTUNE_DEFAULTS_PRESENT* present) {
  {
    Rows rows;
    if (const int rc =
            db_dbtune_fetch_rows(session, nullptr, nullptr, &rows.list, DBTUNE_FETCH_ALL);
        rc != 0)
      return rc;
    for (int32_t i = 0; i < rows.list.count; ++i) {
      for (const int group : kPresenceOrder) {
        const char* name = db_dbtune_group_keyword(group);
        // Compares just the length of the group's name, so a longer keyword beginning with it
        // matches too. That is why kPresenceOrder matters: the break below stops at the first
        // match, even if the parameter has no flag in that group.
        if (strncasecmp(rows.list.keyword[i], name, std::strlen(name)) != 0) continue;
        const int flag = db_dbtune_default_flag(group, rows.list.parameter_name[i], true);
        if (flag >= 0) present->flag[flag] = 1;
        break;
      }
    }
  }
  int32_t groups[DBTUNE_DEFAULT_GROUPS];
  db_dbtune_group_flags(present, groups);
  if (std::any_of(std::begin(groups), std::end(groups), [](int32_t g) { return g == 0; })) {
    if (const int rc =
            S_insert_dbtuneTab_defaults_data(session, "DBTUNE", groups, failed_row, present);
        rc != 0) {
      db_oci_rollback(session);
      return rc;
    }
  }
  if (db_oci_commit(session) != OCI_SUCCESS) {
    db_set_dbms_error(session, db_get_oci_error(session));
    return TQ_DBMS_ERROR;
  }
  return 0;
}

}  // namespace

// The rename has to come first. If the built-in rows were added before it, one under a new index
// name would look like an existing clause, and S_rename_old_index_params would delete the old row
// without carrying its clause over. The second phase reads the table again and so sees the renamed
// rows.
extern "C" int DB_dbtune_table_migrate(DB_SESSION* session, DBTUNE_FAILED_ROW* failed_row) {
  if (session == nullptr || failed_row == nullptr) return TQ_NULL_ARGUMENT;
  db_clear_xerr(session);
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    DBTUNE_DEFAULTS_PRESENT present{};
    if (const int rc = S_migrate_index_param_names(session, failed_row); rc != 0) return rc;
    return S_add_missing_default_params(session, failed_row, &present);
  });
}
