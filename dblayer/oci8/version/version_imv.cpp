// The multiversion view and its INSTEAD OF triggers: the view shows the rows of the session's
// current state (version_util.current_state); the triggers turn edits of the view into adds
// and deletes rows of that state, keep the row locks and remove shapes no row uses any more.
// The texts are rows written in order, each present under its conditions, one a line with
// "VEKPRETTYSQL".
#include "dblayer/oci8/version/version_imv.h"

#include <strings.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/registry/registry_mvtable.h"
#include "dblayer/oci8/core/sql_string.h"
#include "dblayer/oci8/version/version_query.h"
#include "dblayer/oci8/version/version_template.h"
#include "vek/db_names.h"
#include "vek/vek_codes.h"

namespace vek::db::mv {
namespace {

// Builds the SQL of a multiversion view and of the triggers that carry out its edits. Both public
// functions check the column names, then collect the SQL identifiers with S_names, build a vector
// of rows tagged with conditions and let S_write append the rows whose conditions hold. Rows whose
// condition fails are still built and drop out only on writing. The trigger helpers leave blocks
// open for one another: S_head ends inside the declaration section, and S_tail closes the IF that
// S_trigger opens on the row's state, so their order is fixed.
constexpr int32_t kSpatialLayerFlag = 0x8000000;  // shapes in an SDO_GEOMETRY column

// Bits that a row requires, combined with OR when it needs more than one. kAll is 0, so it
// requires nothing and passes under any set of conditions.
enum When : uint32_t { kAll = 0, kSpatial = 1, kLocks = 2, kEquivs = 4 };

struct Line {
  uint32_t when;
  std::string text;
};

// Stops at the first append that fails and returns its code, leaving the rows written so far in
// out.
int S_write(const std::vector<Line>& lines, uint32_t conditions, SQL_STRING* out) {
  for (const Line& l : lines) {
    // A row passes only when every bit it requires is set. With conditions 3 (kSpatial and kLocks)
    // a kEquivs row gives 4 & 3 = 0, which is not 4, and is skipped.
    if ((l.when & conditions) != l.when) continue;
    if (int rc = sql_string_append(out, l.text.c_str()); rc != 0) return rc;
    if (int rc = sql_string_newline(out); rc != 0) return rc;
  }
  return TQ_SUCCESS;
}

// SQL identifiers for one table. The features, index and spcol members stay empty without a layer;
// the trigger rows that use them are tagged kSpatial, a condition set only when there is a layer.
struct Names {
  std::string owner, view, table, rowid, adds, deletes, equivalence, locks, features, index,
      spcol, trigger, n;
};

Names S_names(DB_SESSION* session, const TQ_REGINFO& r, const TQ_LAYERINFO* layer,
              int32_t kind) {
  Names m;
  char buffer[DB_NAME_SIZE] = {};
  m.owner = r.owner;
  m.view = r.imv_view_name;
  const DB_MV_TABLE_NAMES names = db_mv_table_names(session, r);
  m.table = names.table;
  m.rowid = r.rowid_column;
  m.adds = names.adds;
  m.deletes = names.deletes;
  m.equivalence = names.equivalence;
  m.locks = names.locks;
  if (layer != nullptr) {
    buffer[0] = '\0';
    db_layer_feature_table_name(layer, buffer, sizeof buffer, 1);
    m.features = buffer;
    // A versioned layer keeps its grid index in S<id> (normalized layers are not versioned).
    m.index = std::string(layer->owner) + ".S" + std::to_string(layer->layer_id);
    m.spcol = layer->spatial_column;
  }
  // The buffer is shared with the feature table name above, so it is emptied before the trigger
  // name goes in.
  buffer[0] = '\0';
  db_imv_trigger_name(r.registration_id, kind, buffer, sizeof buffer);
  m.trigger = buffer;
  m.n = std::to_string(r.registration_id);
  return m;
}

// {values 0} of the insert trigger, {values 2} of the update trigger.
std::string S_values(const Names& m, char** columns, int16_t count, bool insert) {
  // The values carry no column names in the INSERT, so they must stand in the column order of the
  // adds table. For OBJECTID, NAME, VEK_STATE_ID the update trigger gets
  // ":old.OBJECTID,:new.NAME,current_state"; the insert trigger gets a next_row_id call in the
  // first place instead. Column names are compared without regard to case.
  std::string v;
  for (int16_t i = 0; i < count; ++i) {
    if (i > 0) v += ",";
    const char* c = columns[i];
    if (strcasecmp(c, m.rowid.c_str()) == 0)
      v += insert ? "vek.version_user_ddl.next_row_id ('" + m.owner + "'," + m.n + ")"
                  : std::string(":old.") + c;
    else if (strcasecmp(c, "VEK_STATE_ID") == 0)
      v += "current_state";
    else
      v += std::string(":new.") + c;
  }
  return v;
}

// Assignments for editing an adds row in place. The row id and the state identify that row in the
// WHERE clause that follows, so they are left out.
std::string S_set_list(const Names& m, char** columns, int16_t count) {
  std::string v;
  for (int16_t i = 0; i < count; ++i) {
    const char* c = columns[i];
    if (strcasecmp(c, m.rowid.c_str()) == 0 || strcasecmp(c, "VEK_STATE_ID") == 0) continue;
    // The comma depends on the text so far and not on the index, because the first columns may
    // have been skipped.
    if (!v.empty()) v += ",";
    v += std::string(c) + " = :new." + c;
  }
  return v;
}

// The text ends within the DECLARE section, so further declarations may follow before the caller
// adds BEGIN. The current state is read once into a variable, and the state test, the inserted
// rows and the final flag call all use that one value.
std::vector<Line> S_head(const Names& m, const char* action) {
  return {{kAll, "CREATE OR REPLACE TRIGGER " + m.owner + "." + m.trigger + " "},
          {kAll, std::string("INSTEAD OF ") + action + " ON " + m.owner + "." + m.view + " "},
          {kAll, "FOR EACH ROW "},
          {kAll, "DECLARE "},
          {kAll, "current_state vek.version_util.state_id_t := vek.version_util.current_state; "}};
}

void S_add(std::vector<Line>& to, const std::vector<Line>& lines) {
  to.insert(to.end(), lines.begin(), lines.end());
}

// Declarations for the update and delete triggers. The shape cursor looks for the old shape id in
// both the base table and the adds table; UNION ALL is enough since only the presence of a row
// matters. The lock cursor passes over the user's own locks, so only another user's lock counts.
std::vector<Line> S_declarations(const Names& m) {
  return {{kSpatial, "spatial_id " + m.table + "." + m.spcol + "%TYPE; "},
          {kSpatial, "shapes_found BOOLEAN; "},
          {kSpatial, "CURSOR shape_ref_cursor IS "},
          {kSpatial, "SELECT " + m.spcol + " "},
          {kSpatial, "FROM " + m.table + " "},
          {kSpatial, "WHERE " + m.spcol + " = :old." + m.spcol + " "},
          {kSpatial, "UNION ALL "},
          {kSpatial, "SELECT " + m.spcol + " "},
          {kSpatial, "FROM " + m.adds + " "},
          {kSpatial, "WHERE " + m.spcol + " = :old." + m.spcol + "; "},
          {kLocks, "lock_owner " + m.locks + ".user_name%TYPE; "},
          {kLocks, "lock_found BOOLEAN; "},
          {kLocks, "CURSOR lock_check_cursor IS "},
          {kLocks, "SELECT user_name "},
          {kLocks, "FROM " + m.locks + " "},
          {kLocks, "WHERE row_id = :old." + m.rowid + " AND "},
          {kLocks, "user_name <> USER; "}};
}

// One fetched row is enough to refuse the edit. The result of %FOUND is saved before CLOSE, since
// the attribute cannot be read from a closed cursor, and the cursor is closed before the error is
// raised.
std::vector<Line> S_lock_check(const Names& m) {
  return {{kLocks, "OPEN lock_check_cursor; "},
          {kLocks, "FETCH lock_check_cursor INTO lock_owner; "},
          {kLocks, "lock_found := lock_check_cursor%FOUND; "},
          {kLocks, "CLOSE lock_check_cursor; "},
          {kLocks, "IF lock_found THEN "},
          {kLocks, "raise_application_error (vek.vek_util.TQ_LOCK_CONFLICT,"},
          {kLocks, "'Row ' || TO_CHAR (:old." + m.rowid + ") || "},
          {kLocks, "' locked by ' || lock_owner); "},
          {kLocks, "END IF; "}};
}

// The rows in tests must open an IF and end with THEN; the END IF is added here.
std::vector<Line> S_spatial_refusal(const std::vector<std::string>& tests) {
  std::vector<Line> t;
  for (const std::string& test : tests) t.push_back({kSpatial, test});
  S_add(t, {{kSpatial, "raise_application_error (vek.vek_util.TQ_INVALID_SPATIAL_COLUMN,"},
          {kSpatial, "'Attempted insert of non-NULL value into ' || "},
          {kSpatial, "'spatial column'); "},
          {kSpatial, "END IF; "}});
  return t;
}

// The current state's own adds row went: its equivalences and, when nothing names its
// feature any more, the feature and its grid rows go too.
std::vector<Line> S_own_row_cleanup(const Names& m) {
  // These rows belong in the ELSE branch, after the UPDATE or DELETE of the adds row, because the
  // cursor must see the table as the edit left it. An update that keeps shape 7 still finds 7 in
  // the adds table and leaves the feature alone; one that sets the shape to NULL finds it only if
  // another row still names it.
  return {{kEquivs, "DELETE FROM " + m.equivalence + " "},
          {kEquivs, "WHERE vek_row_id = :old." + m.rowid +
                        " AND (vek_state_id = :old.vek_state_id OR "},
          {kEquivs, "equivalence_state_id = :old.vek_state_id); "},
          {kSpatial, "IF :old." + m.spcol + " IS NOT NULL THEN "},
          {kSpatial, "OPEN shape_ref_cursor; "},
          {kSpatial, "FETCH shape_ref_cursor INTO spatial_id; "},
          {kSpatial, "shapes_found := shape_ref_cursor%FOUND; "},
          {kSpatial, "CLOSE shape_ref_cursor; "},
          {kSpatial, "IF NOT shapes_found THEN "},
          {kSpatial, "DELETE FROM " + m.features + " "},
          {kSpatial, "WHERE  fid = :old." + m.spcol + "; "},
          {kSpatial, "DELETE FROM " + m.index + " "},
          {kSpatial, "WHERE  sp_fid = :old." + m.spcol + "; "},
          {kSpatial, "END IF; "},
          {kSpatial, "END IF; "}};
}

// The first END IF closes the test on the row's state, so the flag call runs for both branches.
std::vector<Line> S_tail(const Names& m) {
  return {{kAll, "END IF; "},
          {kAll, "vek.version_util.flag_mvtable_modified (" + m.n + ",current_state); "},
          {kAll, "END;"}};
}

std::vector<Line> S_trigger(const Names& m, char** columns, int16_t count, int32_t kind) {
  std::vector<Line> t;
  // An insert has no old row, so it needs neither the lock check nor the state test. It therefore
  // writes its own ending instead of S_tail, whose END IF would have no IF to close.
  if (kind == DB_IMV_INSERT) {
    t = S_head(m, "INSERT");
    S_add(t, {{kAll, "BEGIN "}});
    S_add(t, S_spatial_refusal({"IF :new." + m.spcol + " IS NOT NULL THEN "}));
    S_add(t, {{kAll, "vek.version_util.current_version_writable; "},
              {kAll, "INSERT INTO " + m.adds + " "},
              {kAll, "VALUES (" + S_values(m, columns, count, true) + "); "},
              {kAll, "vek.version_util.flag_mvtable_modified (" + m.n + ",current_state); "},
              {kAll, "END;"}});
    return t;
  }
  const bool update = kind == DB_IMV_UPDATE;
  t = S_head(m, update ? "UPDATE" : "DELETE");
  S_add(t, S_declarations(m));
  S_add(t, {{kAll, "BEGIN "}});
  // Only an update is tested here, as a delete brings no new values. With old shape 7, a new value
  // of 7 or NULL passes and 9 is refused.
  if (update)
    S_add(t, S_spatial_refusal({"IF :new." + m.spcol + " IS NOT NULL AND ",
                                ":new." + m.spcol + " <> :old." + m.spcol + " THEN "}));
  // This call and the lock check come before the first change, so an error raised in either stops
  // the edit with nothing written.
  S_add(t, {{kAll, "vek.version_util.current_version_writable; "}});
  S_add(t, S_lock_check(m));
  // A row from another state must stay as it is for the sessions that see it there. With current
  // state 12, updating a row of state 5 inserts a copy with state 12 into adds and (5, row id, 12)
  // into deletes, which hides the old row from 12 on. A row already of state 12 takes the ELSE
  // branch and is changed in place.
  S_add(t, {{kAll, "IF :old.vek_state_id != current_state THEN "}});
  if (update) {
    S_add(t, {{kAll, "INSERT INTO " + m.adds + " "},
              {kAll, "VALUES (" + S_values(m, columns, count, false) + "); "},
              {kAll, "INSERT INTO " + m.deletes + " "},
              {kAll, "VALUES (:old.vek_state_id, "},
              {kAll, ":old." + m.rowid + ","},
              {kAll, "current_state); "},
              {kAll, "ELSE "},
              {kAll, "UPDATE " + m.adds + " "},
              {kAll, "SET " + S_set_list(m, columns, count) + " "}});
  } else {
    S_add(t, {{kAll, "INSERT INTO " + m.deletes + " "},
              {kAll, "VALUES (:old.vek_state_id,"},
              {kAll, ":old." + m.rowid + ","},
              {kAll, "current_state); "},
              {kAll, "ELSE "},
              {kAll, "DELETE FROM " + m.adds + " "}});
  }
  // Completes whichever statement ended the ELSE branch, UPDATE or DELETE. Both the row id and the
  // state are needed, since adds can hold the same row id under several states.
  S_add(t, {{kAll, "WHERE " + m.rowid + " = :old." + m.rowid +
                       " AND vek_state_id = :old.vek_state_id; "}});
  S_add(t, S_own_row_cleanup(m));
  S_add(t, S_tail(m));
  return t;
}

// On failure it sets rc and returns no rows, so the caller must test rc before writing.
std::vector<Line> S_view(DB_SESSION* session, const Names& m, char** columns, int16_t count,
                         int* rc) {
  // The select lists over an entry of the column list alone.
  DB_MV_TABLE_ENTRY entry{};
  entry.columns = columns;
  entry.column_count = count;
  std::string lists[2];
  const char* aliases[2] = {"b", "a"};
  for (int k = 0; k < 2; ++k) {
    SQL_STRING s;
    sql_string_init(&s);
    s.pretty = 0;  // the row ends with the view's own newline
    SqlStringGuard guard(s);
    *rc = db_sql_mv_select_list(session, &entry, aliases[k], &s);
    if (*rc != 0) return {};
    // Copied because s lasts only for this pass of the loop.
    lists[k] = s.text != nullptr ? s.text : "";
  }
  // Each half hides deleted rows by an outer join to deletes that keeps only rows without a match.
  // Base rows match deletes entries of state 0; adds rows match on row id and state together. A
  // row added in state 5 and deleted at 12 is hidden where the lineage holds 12, and still shows
  // where it holds 5 but not 12.
  return {{kAll, "CREATE OR REPLACE VIEW " + m.owner + "." + m.view + " AS "},
          {kAll, "SELECT " + lists[0]},
          {kAll, "FROM " + m.table + " b,"},
          {kAll, "(SELECT VEK_DELETES_ROW_ID,VEK_STATE_ID "},
          {kAll, "FROM " + m.deletes + " "},
          {kAll, "WHERE VEK_STATE_ID = 0 AND "},
          {kAll, "vek.version_util.in_current_lineage (DELETED_AT) > 0) d "},
          {kAll, "WHERE b." + m.rowid + " = d.VEK_DELETES_ROW_ID(+) AND "},
          {kAll, "d.VEK_STATE_ID IS NULL "},
          {kAll, "UNION ALL "},
          {kAll, "SELECT " + lists[1]},
          {kAll, "FROM " + m.adds + " a,"},
          {kAll, "(SELECT VEK_DELETES_ROW_ID,VEK_STATE_ID "},
          {kAll, "FROM " + m.deletes + " "},
          {kAll, "WHERE vek.version_util.in_current_lineage (DELETED_AT) > 0) d "},
          {kAll, "WHERE a." + m.rowid + " = d.VEK_DELETES_ROW_ID(+) AND "},
          {kAll, "a.VEK_STATE_ID = d.VEK_STATE_ID(+) AND "},
          {kAll, "vek.version_util.in_current_lineage (a.VEK_STATE_ID) > 0 AND "},
          {kAll, "d.VEK_STATE_ID IS NULL "}};
}

}  // namespace
}  // namespace vek::db::mv

int db_sql_gen_imv_view(DB_SESSION* session, const TQ_REGINFO* reginfo, char** columns,
                        int16_t column_count, int32_t capacity, char** out) {
  using namespace vek::db::mv;
  if (reginfo == nullptr || (columns == nullptr && column_count > 0)) return TQ_NULL_ARGUMENT;
  for (int16_t i = 0; i < column_count; ++i)
    if (columns[i] == nullptr) return TQ_NULL_ARGUMENT;
  return generate_into(capacity, out, [&](SQL_STRING* s) {
    // The view uses no layer names and no trigger name, so the null layer and the kind passed here
    // do not affect its text.
    const Names m = S_names(session, *reginfo, nullptr, DB_IMV_INSERT);
    int rc = 0;
    const std::vector<Line> lines = S_view(session, m, columns, column_count, &rc);
    return rc != 0 ? rc : S_write(lines, kAll, s);
  });
}

int db_sql_gen_imv_trigger(DB_SESSION* session, const TQ_REGINFO* reginfo,
                           const TQ_LAYERINFO* layer, char** columns, int16_t column_count,
                           int32_t kind, int32_t capacity, char** out) {
  using namespace vek::db::mv;
  // A null column array is accepted only with a count of 0; each name is then checked because the
  // builders compare and append it directly.
  if (reginfo == nullptr || (columns == nullptr && column_count > 0)) return TQ_NULL_ARGUMENT;
  for (int16_t i = 0; i < column_count; ++i)
    if (columns[i] == nullptr) return TQ_NULL_ARGUMENT;
  return generate_into(capacity, out, [&](SQL_STRING* s) {
    if (kind != DB_IMV_INSERT && kind != DB_IMV_DELETE && kind != DB_IMV_UPDATE)
      return static_cast<int>(TQ_SUCCESS);
    uint32_t conditions = 0;
    // Spatial rows need a layer whose shapes are not in an SDO_GEOMETRY column. Otherwise the
    // shape column, if any, is handled like the other columns, with no refusal and no feature
    // cleanup.
    if (layer != nullptr && (layer->layer_flags & kSpatialLayerFlag) == 0) conditions |= kSpatial;
    if ((reginfo->object_flags & TQ_REG_ROW_LOCKING) != 0) conditions |= kLocks;
    // The mere presence of the variable counts, even with an empty value, and it is read anew for
    // each trigger.
    if (std::getenv("VEKEQUIVS") != nullptr) conditions |= kEquivs;
    const Names m = S_names(session, *reginfo, layer, kind);
    return S_write(S_trigger(m, columns, column_count, kind), conditions, s);
  });
}
