// The state and version tables (STATES, VERSIONS, MVTABLES_MODIFIED, STATE_LINEAGES): their
// creation with the first rows, their tests with the upgrades of the 8.0 layouts, the state
// id sequence and the highest ids; and the row inserts and the 8.0 state scan that the
// versioning code shares with them.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ctime>
#include <string>
#include <vector>

#include "base/system/api_entry.h"
#include "dblayer/oci8/core/db_dbms.h"
#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/core/db_stream.h"
#include "vek/tqs_debug.h"
#include "vek/tqs_varlong.h"
#include "vek/vek_codes.h"

namespace vek::db {
namespace {

// The statement S_states_create runs when no storage is configured. It has to stay equal in
// columns and constraint to the kStatesHead form, since S_states_def_insert names the same columns
// whichever form made the table.
constexpr const char* kStatesBuiltIn =
    "CREATE TABLE states  (state_id         INTEGER NOT NULL, owner            VARCHAR2(32)"
    " NOT NULL, creation_time    DATE NOT NULL, closing_time DATE, parent_state_id  INTEGER"
    " NOT NULL, CONSTRAINT states_pk PRIMARY KEY (state_id) USING INDEX INITRANS 5  STORAGE"
    " (FREELISTS 4  INITIAL 1M  NEXT 128K MINEXTENTS 1 MAXEXTENTS 200))  INITRANS 4 STORAGE"
    " (FREELISTS 4  INITIAL 8M NEXT 1M MINEXTENTS 1  MAXEXTENTS 200)";
// Ends right after USING INDEX, so the index storage clause must follow directly. The parenthesis
// that closes the column list belongs to neither clause: S_states_create puts it between the index
// clause and the table clause.
constexpr const char* kStatesHead =
    "CREATE TABLE states  (state_id         INTEGER NOT NULL, owner            VARCHAR2(32)"
    " NOT NULL, creation_time    DATE NOT NULL, closing_time DATE, parent_state_id  INTEGER"
    " NOT NULL, CONSTRAINT states_pk PRIMARY KEY (state_id) USING INDEX ";
constexpr const char* kStatesIndexClause =
    " INITRANS 5 STORAGE (FREELISTS 4 INITIAL 1M               NEXT 128K MINEXTENTS 1 "
    "MAXEXTENTS 200)";
constexpr const char* kStatesTableClause =
    " INITRANS 4 STORAGE (FREELISTS 4 INITIAL 8M               NEXT 1M MINEXTENTS 1 "
    "MAXEXTENTS 200)";

// The unique key on (name, owner) is what S_versions_def_insert runs into when a name is taken;
// its search for a free name depends on the database refusing the duplicate. S_versions_exists
// reads the width of name and the NOT NULL of version_id to recognise this layout, so a change to
// either column also changes the upgrade tests.
constexpr const char* kVersionsBuiltIn =
    "CREATE TABLE versions   (name               VARCHAR2(64) NOT NULL,   owner            "
    "  VARCHAR2(32) NOT NULL,   version_id         INTEGER NOT NULL,   status             I"
    "NTEGER NOT NULL,   state_id           INTEGER NOT NULL,   description        VARCHAR2("
    "65) NULL,   parent_name        VARCHAR2(64) NULL,   parent_owner       VARCHAR2(32) NU"
    "LL,   parent_version_id  INTEGER NULL,   creation_time      DATE NOT NULL,   CONSTRAIN"
    "T versions_uk UNIQUE        (name,owner) USING INDEX   INITRANS 4 STORAGE (FREELISTS 4"
    " INITIAL 128K    NEXT 128K MINEXTENTS 1 MAXEXTENTS 200),    CONSTRAINT versions_uk2 UN"
    "IQUE       (version_id) USING INDEX   INITRANS 4 STORAGE (FREELISTS 4 INITIAL 128K    "
    "NEXT 128K MINEXTENTS 1 MAXEXTENTS 200))    INITRANS 4 STORAGE (FREELISTS 4 INITIAL 256"
    "K    NEXT 128K MINEXTENTS 1 MAXEXTENTS 200) ";
// Stops inside the first constraint. S_versions_create adds its index clause, then the whole
// versions_uk2 constraint, then the closing parenthesis and the table clause.
constexpr const char* kVersionsColumns =
    "CREATE TABLE versions   (name               VARCHAR2(64) NOT NULL,   owner            "
    "  VARCHAR2(32) NOT NULL,   version_id         INTEGER NOT NULL,   status             I"
    "NTEGER NOT NULL,   state_id           INTEGER NOT NULL,   description        VARCHAR2("
    "65) NULL,   parent_name        VARCHAR2(64) NULL,   parent_owner       VARCHAR2(32) NU"
    "LL,   parent_version_id  INTEGER NULL,   creation_time      DATE NOT NULL,   CONSTRAIN"
    "T versions_uk UNIQUE        (name,owner) USING INDEX ";
constexpr const char* kVersionsIndexClause =
    "   INITRANS 4 STORAGE (FREELISTS 4 INITIAL 128K    NEXT 128K MINEXTENTS 1 MAXEXTENTS 200)";
constexpr const char* kVersionsTableClause =
    "    INITRANS 4 STORAGE (FREELISTS 4 INITIAL 256K    NEXT 128K MINEXTENTS 1 MAXEXTENTS 200) ";

constexpr const char* kModifiedBuiltIn =
    "CREATE TABLE mvtables_modified  (state_id         INTEGER NOT NULL, registration_id  I"
    "NTEGER NOT NULL) INITRANS 4 STORAGE (FREELISTS 4 INITIAL 2M  NEXT 1M MINEXTENTS 1 MAXE"
    "XTENTS 200)";
constexpr const char* kModifiedIndexBuiltIn =
    "CREATE  INDEX mvtables_modified_ix on mvtables_modified (state_id,registration_id)  IN"
    "ITRANS 4 STORAGE (FREELISTS 4 INITIAL 2M  NEXT 1M MINEXTENTS 1 MAXEXTENTS 200)";

// For the releases where S_release_81_or_later is false: a plain table with a primary key.
// kLineagesBuiltIn81 has the same columns and key but keeps the rows in the primary key index
// itself through ORGANIZATION INDEX.
constexpr const char* kLineagesBuiltIn80 =
    "CREATE TABLE state_lineages  (state_id  INTEGER NOT NULL, lineage_id INTEGER NOT NULL,"
    " CONSTRAINT lineage_pk PRIMARY KEY (state_id,lineage_id))  PCTFREE 5  INITRANS 4 STORA"
    "GE (FREELISTS 4 INITIAL 40M  NEXT 10M MINEXTENTS 1 MAXEXTENTS 200)";
constexpr const char* kLineagesBuiltIn81 =
    "CREATE TABLE state_lineages  (state_id  INTEGER NOT NULL, lineage_id INTEGER NOT NULL,"
    " CONSTRAINT lineage_pk PRIMARY KEY (state_id,lineage_id))  ORGANIZATION INDEX PCTFREE "
    "5  INITRANS 4 STORAGE (FREELISTS 4 INITIAL 40M  NEXT 10M MINEXTENTS 1 MAXEXTENTS 200)";
constexpr const char* kLineagesHead =
    "CREATE TABLE state_lineages  (state_id  INTEGER NOT NULL, lineage_id INTEGER NOT NULL,"
    " CONSTRAINT lineage_pk PRIMARY KEY (state_id,lineage_id)) ";
constexpr const char* kLineageIndexBuiltIn =
    "CREATE INDEX lineage_id_idx  ON state_lineages(lineage_id)  PCTFREE 5 INITRANS 4 STORA"
    "GE (FREELISTS 4 INITIAL 10M  NEXT 4M MINEXTENTS 1 MAXEXTENTS 200)";

// Looks up each row's parent by name and owner in the same table and stores that row's version_id.
// It must run after version_id is filled in; a row whose parent names match nothing gets NULL.
constexpr const char* kParentIds =
    "UPDATE versions outer SET    parent_version_id =          (SELECT inner.version_id       "
    "    FROM   versions inner          WHERE  outer.parent_name = inner.name AND            "
    "     outer.parent_owner = inner.owner)";

// Pairs are sent 250 to an execute and committed at every tenth execute, so 2500 rows at a time,
// which bounds the size of one transaction.
constexpr int kLineageBatch = 250;
constexpr int kCommitEvery = 10;
// Bytes fetched for one lineage. The returned length comes back in the 16-bit
// OldStateScan::lineage_returned, so this value must not go above 65535.
constexpr uint32_t kLineageBuffer = 60000;

// Converts Oracle's 7-byte DATE: century and year are stored plus 100, hour, minute and second
// plus 1. The bytes 119, 199, 3, 15, 14, 31, 1 give year 1900 + 99 = 1999, March 15, 13:30:00. The
// tm_isdst of -1 lets mktime work out daylight saving itself, and the result is read as local time
// of this process.
int32_t S_from_oracle_date(const unsigned char* d) {
  std::tm t{};
  t.tm_year = (d[0] - 100) * 100 + (d[1] - 100) - 1900;
  t.tm_mon = d[2] - 1;
  t.tm_mday = d[3];
  t.tm_hour = d[4] - 1;
  t.tm_min = d[5] - 1;
  t.tm_sec = d[6] - 1;
  t.tm_isdst = -1;
  return static_cast<int32_t>(std::mktime(&t));
}

// Chooses between the plain and the index-organized form of STATE_LINEAGES, both for the built-in
// statement and for the configured one.
bool S_release_81_or_later(const DB_SESSION* session) { return session->release_index > 3; }

// ---- STATES --------------------------------------------------------------------------------

int S_states_create(DB_SESSION* session, const DBTUNE_SYSTAB_CONFIG* storage) {
  // Makes the table, then its first row, the grant and the id sequence, in that order. Up to the
  // grant a failure drops the table again; if the sequence step fails the table stays, and
  // S_states_exists makes the missing sequence on a later pass from the highest id plus 1.
  std::string sql = kStatesBuiltIn;
  if (configured(storage)) {
    sql = kStatesHead;
    sql += clause(storage, storage->STATES_INDEX, kStatesIndexClause);
    sql += ") ";
    sql += clause(storage, storage->STATES_TABLE, kStatesTableClause);
  }
  if (int rc = db_sda_execute_immediate(session, sql.c_str(), 0, DB_EXEC_DDL); rc != 0) return rc;
  // Zero initialisation gives the first row state_id 0, the state that the DEFAULT version and the
  // first STATE_LINEAGES row refer to.
  TQ_STATEINFO base{};
  std::memcpy(base.tag, "StA", 4);
  store(base.owner, sizeof base.owner, kOwner);
  base.creation_time = static_cast<int32_t>(std::time(nullptr));
  // The value itself is not written. Being nonzero, it makes S_states_def_insert store SYSDATE
  // instead of NULL, so state 0 is closed from the start.
  base.closing_time = base.creation_time;
  int rc = DB_states_def_insert(session, &base);
  if (rc == 0)
    rc = db_sda_execute_immediate(session, "GRANT SELECT ON states TO PUBLIC", 1, DB_EXEC_COMMIT);
  if (rc != 0) {
    // A table without its first row or grant would pass for a finished one on the next pass.
    DB_table_drop(session, "states");
    return rc;
  }
  int exists = 0;
  if ((rc = db_states_sequence_current(session, &exists)) != 0) return rc;
  // State 0 is already taken by the first row, so a new sequence starts with 1. A sequence that is
  // already there is left as it is.
  return exists != 0 ? 0 : db_states_sequence_create(session, 1);
}

// More than a test: it also brings an 8.0 table up to date. The lineage_length column exists in
// the 8.0 layout alone, so its absence means there is nothing to alter. Afterwards it makes the id
// sequence if that is missing, whichever layout was found.
int S_states_exists(DB_SESSION* session) {
  {
    SdaGuard g(session);
    int rc = db_sda_prepare_stmt(&g.sda, format("SELECT lineage_length FROM %s.states", kOwner).c_str());
    if (rc != 0) {
      const int ora = db_sda_get_error(&g.sda).ora_code;
      if (ora == DB_ORA_TABLE_NOT_FOUND) return TQ_TABLE_NOEXIST;
      if (ora != DB_ORA_COLUMN_NOT_FOUND) return rc;
      // No lineage_length: this release's layout.
    } else {
      DB_COLUMN_DESC column{};
      // A missing table or column can show up at the prepare or here at the describe, so both
      // places sort the same two Oracle codes. Other positive codes become TQ_DBMS_ERROR, while
      // negative ones are passed on unchanged.
      rc = db_sda_describe_column(&g.sda, &column, 1);
      if (rc == DB_ORA_TABLE_NOT_FOUND) return TQ_TABLE_NOEXIST;
      if (rc != 0 && rc != DB_ORA_COLUMN_NOT_FOUND) return rc > 0 ? TQ_DBMS_ERROR : rc;
      // New rows are inserted without a lineage_length, so while the column is NOT NULL every such
      // insert would be refused. Once it is nullable this step is skipped on later passes.
      if (rc == 0 && column.nullable == 0) {
        rc = db_sda_execute_immediate(session, "ALTER TABLE states MODIFY (lineage_length NULL)",
                                      0, DB_EXEC_DDL);
        if (rc != 0) return rc;
      }
    }
  }
  int exists = 0;
  int rc = db_states_sequence_current(session, &exists);
  // An error that says nothing about whether the sequence exists comes back with exists set to 1,
  // so it is returned here and does not lead to a CREATE SEQUENCE.
  if (exists != 0) return rc;
  int32_t highest = 0;
  if ((rc = DB_instance_get_max_state_id(session, &highest)) != 0) return rc;
  // Starting above the highest stored id keeps new states from colliding with old rows: with 41 as
  // the highest, the sequence starts at 42, or later if the old sequence has gone further.
  return db_states_sequence_create(session, highest + 1);
}

// ---- VERSIONS ------------------------------------------------------------------------------

int S_versions_create(DB_SESSION* session, const DBTUNE_SYSTAB_CONFIG* storage) {
  // Makes the table with its one starting row and the grant, and drops it again when either fails.
  // S_versions_copy_back also comes through here and then removes that starting row.
  std::string sql = kVersionsBuiltIn;
  if (configured(storage)) {
    // One configured clause serves both unique indexes, the one on (name, owner) and the one on
    // version_id.
    const std::string index = clause(storage, storage->VERSIONS_INDEX, kVersionsIndexClause);
    sql = kVersionsColumns + index +
          ",    CONSTRAINT versions_uk2 UNIQUE       (version_id) USING INDEX " + index + ") " +
          clause(storage, storage->VERSIONS_TABLE, kVersionsTableClause);
  }
  if (int rc = db_sda_execute_immediate(session, sql.c_str(), 0, DB_EXEC_DDL); rc != 0) return rc;
  TQ_VERSIONINFO version{};
  std::memcpy(version.tag, "VeR", 4);
  store(version.name, sizeof version.name, "DEFAULT");
  store(version.owner, sizeof version.owner, kOwner);
  // The version DEFAULT has id 1 and points to state 0, the row S_states_create inserts. It goes
  // in with unique_name 0, so a clash would be an error and not lead to a suffixed name.
  version.version_id = 1;
  version.status = 1;
  version.state_id = 0;
  store(version.description, sizeof version.description, "Instance default version.");
  char used[64];
  int rc = DB_versions_def_insert(session, &version, 0, used);
  if (rc == 0)
    rc = db_sda_execute_immediate(session, "GRANT SELECT ON versions TO PUBLIC", 1,
                                  DB_EXEC_COMMIT);
  // As for STATES: the next pass makes the table again.
  if (rc != 0) DB_table_drop(session, "versions");
  return rc;
}

// Describes select-list column 1 of sql: 0 with the column, -37, -38, or another code.
int S_describe_first(DB_SESSION* session, const std::string& sql, DB_COLUMN_DESC* column) {
  // The statement inside the stream is released by hand, so every path has to reach the
  // db_sda_free below, also the one where the prepare failed. Codes from the prepare are returned
  // as they are; codes from the describe are translated first.
  auto stream = std::make_unique<DB_STREAM>();
  stream->session = session;
  int rc = DB_stream_prepare_sql(stream.get(), sql.c_str(), 1);
  DB_SDA* sda = &stream->query.stmt;
  if (rc == 0) {
    rc = db_sda_describe_column(sda, column, 1);
    if (rc == DB_ORA_TABLE_NOT_FOUND) rc = TQ_TABLE_NOEXIST;
    else if (rc == DB_ORA_COLUMN_NOT_FOUND) rc = TQ_COLUMN_NOEXIST;
    else if (rc > 0) rc = db_map_dbms_error(session, rc);
  }
  db_sda_free(sda);
  return rc;
}

// Runs the statements in order, each only after the one before succeeded (reported).
int S_run(DB_SESSION* session, std::initializer_list<std::pair<const char*, int32_t>> steps) {
  // Stops at the first failure and undoes nothing itself. A caller that needs the earlier steps
  // taken back must roll back, as S_versions_copy_back does, and Oracle DDL among the steps cannot
  // be rolled back.
  for (const auto& [sql, mode] : steps) {
    if (int rc = db_sda_execute_immediate(session, sql, 1, mode); rc != 0) return rc;
  }
  return 0;
}

// Copies the rows kept in versions_80_temp into the new VERSIONS table and drops the old
// copy. Run again after a failure it starts over from the kept rows: versions_80_temp goes
// only after the copy is in.
int S_versions_copy_back(DB_SESSION* session) {
  if (probe(session, format("SELECT name FROM %s.versions", kOwner).c_str()) ==
      TQ_TABLE_NOEXIST) {
    // No caller hands storage settings to the existence test that leads here, so they are read
    // from the database before the table is made.
    DBTUNE_SYSTAB_CONFIG fresh{};
    read_data_dictionary(session, &fresh);
    if (int rc = S_versions_create(session, &fresh); rc != 0) return rc;
  }
  // The DELETE clears the DEFAULT row that S_versions_create adds, whose version_id 1 would clash
  // with the first ROWNUM. The INSERT then numbers the kept rows 1, 2, 3 and so on, with
  // parent_version_id NULL because a parent's new number is known for certain only when all the
  // rows are in. The last statement fills it from the parent names.
  if (int rc = S_run(session,
                     {{"DELETE FROM versions", DB_EXEC_NORMAL},
                      {"INSERT INTO versions SELECT name,owner,ROWNUM,status,       "
                       "state_id,description,       parent_name,parent_owner,       "
                       "NULL,creation_time FROM   versions_80_temp",
                       DB_EXEC_NORMAL},
                      {kParentIds, DB_EXEC_NORMAL}});
      rc != 0) {
    db_rollback(session);
    return rc;
  }
  return DB_table_drop(session, "versions_80_temp");
}

// Takes the table through up to three steps: finish a conversion that stopped halfway, rebuild a
// table whose name column has the old width, and add the version ids where they are missing. Each
// step looks at the table as the one before left it, so their order matters. A result of 0 means
// the table is ready for S_versions_def_insert.
int S_versions_exists(DB_SESSION* session) {
  DB_COLUMN_DESC column{};
  // An earlier conversion that stopped after the rename resumes from the kept rows.
  if (probe(session, format("SELECT name FROM %s.versions_80_temp", kOwner).c_str()) == 0) {
    if (int rc = S_versions_copy_back(session); rc != 0) return rc;
  }
  int rc = S_describe_first(session, format("SELECT name FROM %s.versions", kOwner), &column);
  if (rc != 0) return rc;
  // A name column of 32 marks the old layout; the current one has 64. The old table is renamed and
  // then loses versions_uk, because constraint names are unique within an Oracle schema and the
  // new table needs that name for its own key.
  if (column.data_size == 32) {
    if ((rc = S_run(session, {{"RENAME versions TO versions_80_temp", DB_EXEC_DDL},
                              {"ALTER TABLE versions_80_temp       DROP CONSTRAINT versions_uk",
                               DB_EXEC_DDL}})) != 0)
      return rc;
    if ((rc = S_versions_copy_back(session)) != 0) return rc;
  }
  rc = S_describe_first(session, format("SELECT version_id FROM %s.versions", kOwner), &column);
  // A version_id that is NOT NULL is the sign of a finished table. One just rebuilt by the copy
  // passes here as well, since S_versions_create declares the column so.
  if (rc == 0 && column.nullable == 0) return 0;
  if (rc != 0 && rc != TQ_COLUMN_NOEXIST) return rc;
  // A column still nullable was added by a pass that stopped before the ids were in.
  if (rc == TQ_COLUMN_NOEXIST &&
      (rc = S_run(session, {{"ALTER TABLE versions ADD       (version_id  INTEGER NULL,       "
                             "parent_version_id INTEGER NULL)",
                             DB_EXEC_DDL}})) != 0)
    return rc;
  // The order is fixed: the ids are numbered first, the parent ids are looked up from them, and
  // only then can the column become NOT NULL, which Oracle refuses while a row still holds NULL. A
  // pass that stops before that third statement finds the column nullable next time and numbers
  // the rows again.
  return S_run(session, {{"UPDATE versions SET    version_id = ROWNUM", DB_EXEC_NORMAL},
                         {kParentIds, DB_EXEC_NORMAL},
                         {"ALTER TABLE versions      MODIFY (version_id NOT NULL)", DB_EXEC_DDL},
                         {"ALTER TABLE versions ADD CONSTRAINT versions_uk2 UNIQUE (version_id)",
                          DB_EXEC_DDL}});
}

// ---- MVTABLES_MODIFIED ---------------------------------------------------------------------

int S_modified_create(DB_SESSION* session, const DBTUNE_SYSTAB_CONFIG* storage) {
  std::string table = kModifiedBuiltIn;
  std::string index = kModifiedIndexBuiltIn;
  // Table and index settings are looked at separately, so one can be configured while the other
  // keeps its built-in statement.
  if (configured(storage) && storage->MVTABLES_MODIFIED_TABLE[0] != '\0')
    table = format("CREATE TABLE mvtables_modified  (state_id         INTEGER NOT NULL, "
                   "registration_id  INTEGER NOT NULL) %s ",
                   storage->MVTABLES_MODIFIED_TABLE);
  if (configured(storage) && storage->MVTABLES_MODIFIED_INDEX[0] != '\0')
    index = format("CREATE  INDEX mvtables_modified_ix on mvtables_modified "
                   "(state_id,registration_id) %s ",
                   storage->MVTABLES_MODIFIED_INDEX);
  if (int rc = db_sda_execute_immediate(session, table.c_str(), 0, DB_EXEC_DDL); rc != 0)
    return rc;
  if (int rc = db_sda_execute_immediate(session, index.c_str(), 0, DB_EXEC_DDL); rc != 0)
    return rc;
  return db_sda_execute_immediate(session, "GRANT SELECT ON mvtables_modified TO PUBLIC", 1,
                                  DB_EXEC_COMMIT);
}

// ---- STATE_LINEAGES ------------------------------------------------------------------------

int S_lineages_exists(DB_SESSION* session) {
  // Looks for the row (0, 0) and not just for the table. A missing table comes back as the error
  // of the query; a table without that row gets it here.
  int32_t count = 0;
  const int rc = select_int(session,
                            format("SELECT count(*) FROM   %s.state_lineages WHERE  state_id = 0 "
                                   "AND lineage_id = 0",
                                   kOwner)
                                .c_str(),
                            &count);
  if (rc != 0 || count != 0) return rc;
  // Selecting the row from STATES rather than inserting constants ties it to state 0: if STATES
  // has no such row, nothing is inserted. The count of 0 above ensures that the primary key is not
  // violated.
  return db_sda_execute_immediate(
      session,
      format("INSERT INTO %s.state_lineages SELECT state_id,state_id FROM   %s.states WHERE  "
             "state_id = %d",
             kOwner, kOwner, 0)
          .c_str(),
      1, DB_EXEC_COMMIT);
}

// The result of the drop is ignored because each caller goes on to return the error that made it
// give up the table.
void S_drop_lineages(DB_SESSION* session) {
  db_sda_execute_immediate(session, "DROP TABLE state_lineages", 1, DB_EXEC_DDL);
}

// Declared ahead because S_collect_lineages needs it, while OldStateScan, whose contents it reads,
// is defined further down. Its body stands in the second unnamed namespace.
std::size_t S_scan_lineage_bytes(const DB_SESSION* session);

// Reads every 8.0 STATES row into (state, ancestor) pairs and (state, state) per state.
int S_collect_lineages(DB_SESSION* session, int32_t count, std::vector<int32_t>& states,
                       std::vector<int32_t>& lineages) {
  // The count is the number of pairs expected. A state 5 with lineage_length 2 and the ids 1 and 3
  // yields (5,1), (5,3) and (5,5): two ancestors plus the state itself.
  states.reserve(static_cast<std::size_t>(count));
  lineages.reserve(static_cast<std::size_t>(count));
  TQ_STATEINFO state{};
  int rc = db_old_state_scan(session, 1, nullptr, &state);
  while (rc == 0) {
    rc = db_old_state_scan(session, 2, nullptr, &state);
    if (rc != 0) break;
    const unsigned char* p = state.lineage;
    // The ids are read only within the bytes fetched and the byte length the lineage gives.
    const unsigned char* end = p == nullptr ? nullptr : p + S_scan_lineage_bytes(session);
    int32_t bytes = 0;
    if (p != nullptr && p < end) p = TQS_decode_varLONG(p, &bytes);
    // The lineage starts with the byte length of the ids behind it, which narrows the end if it
    // fits. With 20 bytes fetched and a one-byte prefix holding 6, the ids end at byte 7. A prefix
    // holding 40 exceeds the 19 bytes left, so the end stays at the 20 fetched bytes.
    if (p != nullptr && p <= end && bytes >= 0 && bytes <= end - p) end = p + bytes;
    // A NULL lineage skips the loop and leaves just the pair of the state with itself. If the row
    // nevertheless records a length above 0, the comparison with the count after the scan notices
    // the missing pairs.
    for (int32_t i = 0; p != nullptr && i < state.lineage_length; ++i) {
      int32_t ancestor = 0;
      const unsigned char* next = p < end ? TQS_decode_varLONG(p, &ancestor) : nullptr;
      // Catches both an id that would begin at or behind the end and one that begins before it but
      // runs past it. The second kind is why the fetch buffer has spare bytes behind the fetched
      // ones.
      if (next == nullptr || next > end) {
        std::fprintf(stderr,
                     "DB_instance_lineage_table_create: state %d holds fewer than its %d "
                     "lineage ids.\n",
                     state.state_id, state.lineage_length);
        rc = TQ_FAILURE;
        break;
      }
      p = next;
      states.push_back(state.state_id);
      lineages.push_back(ancestor);
    }
    if (rc != 0) break;
    states.push_back(state.state_id);
    lineages.push_back(state.state_id);
  }
  // Closes the statement however the loop ended, also when the open failed. The fetch buffers stay
  // with the session until db_old_state_scan_free.
  db_old_state_scan(session, 3, nullptr, &state);
  if (rc == TQ_FINISHED) rc = 0;
  // More pairs than counted means rows whose lineage holds more ids than recorded.
  if (rc == 0 && states.size() != static_cast<std::size_t>(count)) {
    std::fprintf(stderr, "DB_instance_lineage_table_create: %zu lineage pairs read, %d counted.\n",
                 states.size(), count);
    rc = TQ_FAILURE;
  }
  return rc;
}

// Inserts the pairs held in the two parallel vectors, where position k of both makes one row.
// Batches committed before an error stay in the table, so the caller has to drop it, which
// S_lineages_create does.
int S_insert_lineages(DB_SESSION* session, std::vector<int32_t>& states,
                      std::vector<int32_t>& lineages) {
  SdaGuard g(session);
  g.sda.bind_slots = 2;
  const std::string sql = format(
      "INSERT INTO %s.state_lineages (state_id,                               lineage_id)      "
      "                VALUES (:state_id,                              :lineage_id)",
      kOwner);
  if (int rc = db_sda_prepare_stmt(&g.sda, sql.c_str()); rc != 0) {
    TQS_print_debug(stderr, "DB_instance_lineage_table_create parse error.\n");
    return rc;
  }
  const std::size_t total = states.size();
  int since_commit = 0;
  for (std::size_t k = 0; k < total; k += kLineageBatch) {
    const std::size_t rows = std::min<std::size_t>(kLineageBatch, total - k);
    ++since_commit;
    // With 2600 pairs the tenth batch commits the first 2500, and the eleventh commits because
    // just 100 pairs, fewer than a full batch, are left.
    const bool commit = since_commit == kCommitEvery || total - k < kLineageBatch;
    if (commit) since_commit = 0;
    // Both arrays are bound anew for each batch since the bound address moves on by 250 elements.
    // The vectors must not change size while the statement uses them.
    int rc = db_sda_bind_array(&g.sda, ":state_id", &states[k], 4, SQLT_INT, nullptr, nullptr, 0,
                               nullptr, 4, nullptr);
    if (rc == 0)
      rc = db_sda_bind_array(&g.sda, ":lineage_id", &lineages[k], 4, SQLT_INT, nullptr, nullptr,
                             0, nullptr, 4, nullptr);
    if (rc == 0)
      rc = db_sda_execute_stmt(&g.sda, static_cast<uint32_t>(rows),
                               commit ? DB_EXEC_COMMIT : DB_EXEC_DEFAULT);
    if (rc != 0) {
      TQS_print_debug(stderr, "DB_instance_lineage_table_create() Exec error (%d).\n",
                      db_sda_get_error(&g.sda).ora_code);
      if (rc > 0) db_set_dbms_error(session, db_sda_get_error(&g.sda));
      return TQ_DBMS_ERROR;
    }
  }
  return 0;
}

// Makes the empty table, its grant and its index, then fills it in one of two ways. If STATES has
// no lineage_length column, the row for state 0 is enough; if it has one, the lineages kept in the
// 8.0 rows are unpacked into pairs. A failure while unpacking drops the table, so that the next
// pass starts over.
int S_lineages_create(DB_SESSION* session, const DBTUNE_SYSTAB_CONFIG* storage) {
  std::string table = S_release_81_or_later(session) ? kLineagesBuiltIn81 : kLineagesBuiltIn80;
  std::string index = kLineageIndexBuiltIn;
  if (configured(storage) && storage->STATE_LINEAGES_TABLE[0] != '\0') {
    table = std::string(kLineagesHead) + (S_release_81_or_later(session) ? " ORGANIZATION INDEX " : " ") +
            storage->STATE_LINEAGES_TABLE + " ";
    index = format("CREATE INDEX lineage_id_idx  ON state_lineages(lineage_id) %s",
                   clause(storage, storage->STATES_TABLE, "").c_str());
  }
  if (int rc = db_sda_execute_immediate(session, table.c_str(), 0, DB_EXEC_DDL); rc != 0) return rc;
  if (db_sda_execute_immediate(session, "GRANT SELECT ON state_lineages TO PUBLIC", 1,
                               DB_EXEC_COMMIT) != 0) {
    S_drop_lineages(session);
    return TQ_DBMS_ERROR;
  }
  if (int rc = db_sda_execute_immediate(session, index.c_str(), 0, DB_EXEC_DDL); rc != 0) {
    // An empty table left behind would pass for a finished one on the next pass.
    S_drop_lineages(session);
    return rc;
  }

  db_clear_xerr(session);
  int32_t count = 0;
  // Gives the number of pairs to expect, one for each ancestor and one for each state itself.
  // Three states with lengths 0, 1 and 2 give 3 + 3 = 6. The query also serves as the layout test,
  // because it fails on a table without lineage_length.
  int rc = select_int(session,
                      format("SELECT SUM (lineage_length) + COUNT (state_id) FROM   %s.states",
                             kOwner)
                          .c_str(),
                      &count);
  if (rc == TQ_COLUMN_NOEXIST) return S_lineages_exists(session);
  if (rc != 0) {
    // The count is needed to rebuild the lineages; without it the table goes again so that
    // the next pass rebuilds it.
    S_drop_lineages(session);
    return rc;
  }
  // Every state adds at least 1 to the sum through COUNT, so 0 means that there are no rows, not
  // that the states lack ancestors.
  if (count == 0) {
    std::fprintf(stderr, "No states found in %s.STATES table.\n", kOwner);
    return 0;
  }
  std::vector<int32_t> states;
  std::vector<int32_t> lineages;
  rc = S_collect_lineages(session, count, states, lineages);
  if (rc == 0) rc = S_insert_lineages(session, states, lineages);
  if (rc != 0) {
    S_drop_lineages(session);
    return rc;
  }
  // Runs after the pairs are in. It lifts the NOT NULL from lineage_length, so that STATES accepts
  // rows in the new form, and makes the id sequence. Its result is the result of the whole step; a
  // failed ANALYZE is just printed, as the pairs are complete without statistics.
  rc = S_states_exists(session);
  if (int analyzed = db_sda_execute_immediate(session,
                                              "ANALYZE TABLE state_lineages COMPUTE STATISTICS",
                                              1, DB_EXEC_DDL);
      analyzed != 0)
    std::fprintf(stderr, "Error %d when analyzing STATE_LINEAGES -- table not analyzed.\n",
                 analyzed);
  return rc;
}

// ---- Row inserts -------------------------------------------------------------------------

// The suffix of retry k of a taken version name: 01 to 99, 0a to 9f, a0 to ff, then 00; empty
// when the retries are used up.
std::string version_name_suffix(int k) {
  char suffix[3] = {};
  if (k >= 1 && k < 100) {
    std::snprintf(suffix, sizeof suffix, "%02d", k);
  } else if (k >= 100 && k < 160) {
    // Counts through the hex values whose second digit is a letter, six for each first digit,
    // because those with a decimal second digit were used up as 01 to 99. So 100 gives 10, which
    // is 0a; 105 gives 0f; 106 gives 16 + 10 = 26, which is 1a; 159 gives 9 * 16 + 15 = 159, which
    // is 9f. From 160, or a0, on, the retry number is the value itself.
    const int value = ((k - 100) / 6) * 16 + (k - 100) % 6 + 10;
    std::snprintf(suffix, sizeof suffix, "%02x", static_cast<unsigned>(value));
  } else if (k >= 160 && k < 256) {
    std::snprintf(suffix, sizeof suffix, "%02x", static_cast<unsigned>(k));
  } else if (k == 256) {
    return "00";
  }
  return suffix;
}

// Sets the two codes that mean the connection is gone apart from all other prepare errors, so that
// callers can tell a lost database from a refused statement.
int S_prepare_insert(DB_SESSION* /*session*/, DB_SDA& sda, const std::string& sql) {
  if (db_sda_prepare_stmt(&sda, sql.c_str()) == 0) return 0;
  const int ora = db_sda_get_error(&sda).ora_code;
  return ora == DB_ORA_NOT_CONNECTED || ora == DB_ORA_INSTANCE_TERMINATED ? TQ_DBMS_CONNECTION_LOST : TQ_DBMS_ERROR;
}

// Takes three things from the state: its id, its owner, and whether closing_time is 0. The times
// written are the database's SYSDATE, and the parent is 0 whatever the caller has in the
// structure. The row is committed at once, together with whatever else is pending in the session.
int S_states_def_insert(DB_SESSION* session, const TQ_STATEINFO& state) {
  SdaGuard g(session);
  // Matches the two placeholders bound below and is set before the prepare; a further bound column
  // needs a higher number here.
  g.sda.bind_slots = 2;
  const std::string sql = format(
      "INSERT INTO %s.states (state_id, owner, creation_time, closing_time, parent_state_id) "
      "VALUES (:state_id, :owner, SYSDATE, %s, 0)",
      kOwner, state.closing_time == 0 ? "NULL" : "SYSDATE");
  if (int rc = S_prepare_insert(session, g.sda, sql); rc != 0) return rc;
  // The binds keep addresses and not values, so the id and the owner are copied into locals that
  // live until the execute.
  int32_t id = state.state_id;
  char owner[32];
  store(owner, sizeof owner, state.owner);
  int rc = db_sda_bind_by_name(&g.sda, ":state_id", &id, 4, SQLT_INT, nullptr, nullptr);
  if (rc == 0)
    rc = db_sda_bind_by_name(&g.sda, ":owner", owner, sizeof owner, SQLT_STR, nullptr, nullptr);
  if (rc != 0) {
    db_set_dbms_error(session, db_sda_get_error(&g.sda));
    return TQ_DBMS_ERROR;
  }
  if (db_sda_execute_stmt(&g.sda, 1, DB_EXEC_COMMIT) != 0) {
    TQS_print_debug(stderr, "DB_state_def_insert() OCI Exec error (%d).\n",
                    session->xerr.dbms_code);
    TQS_print_debug(stderr, "state_id %d owner %s\n", id, owner);
    return TQ_DBMS_ERROR;
  }
  return 0;
}

// Inserts one version and commits it. With unique_name set, a name already taken is retried with
// suffixes until one is free, and name_out tells the caller which name was stored.
int S_versions_def_insert(DB_SESSION* session, const TQ_VERSIONINFO& version, int unique_name,
                          char* name_out) {
  SdaGuard g(session);
  g.sda.bind_slots = 9;
  const std::string sql = format(
      "INSERT INTO %s.versions (name, owner, version_id, status, state_id, description, "
      "parent_name, parent_owner, parent_version_id, creation_time) VALUES (:name, :owner, "
      ":version_id, :status, :state_id, :description, :parent_name, :parent_owner, "
      ":parent_version_id, SYSDATE)",
      kOwner);
  if (int rc = S_prepare_insert(session, g.sda, sql); rc != 0) return rc;
  // A private copy, because the binds point into it and the retries overwrite its name; the
  // caller's structure stays as it was. The terminators set next make sure that the string binds
  // find an end within each field.
  TQ_VERSIONINFO v = version;
  v.name[sizeof v.name - 1] = '\0';
  v.owner[sizeof v.owner - 1] = '\0';
  v.description[sizeof v.description - 1] = '\0';
  v.parent_name[sizeof v.parent_name - 1] = '\0';
  v.parent_owner[sizeof v.parent_owner - 1] = '\0';
  int32_t status = static_cast<int32_t>(v.status);
  // An indicator of -1 makes Oracle store NULL, whatever the bound buffer holds. Empty texts and a
  // parent_version_id of 0 thus become NULL, which these columns allow; name and owner have no
  // indicator because they are NOT NULL.
  int16_t description_null = v.description[0] == '\0' ? -1 : 0;
  int16_t parent_name_null = v.parent_name[0] == '\0' ? -1 : 0;
  int16_t parent_owner_null = v.parent_owner[0] == '\0' ? -1 : 0;
  int16_t parent_id_null = v.parent_version_id == 0 ? -1 : 0;
  int rc = db_sda_bind_by_name(&g.sda, ":name", v.name, sizeof v.name, SQLT_STR, nullptr, nullptr);
  if (rc == 0)
    rc = db_sda_bind_by_name(&g.sda, ":owner", v.owner, sizeof v.owner, SQLT_STR, nullptr,
                             nullptr);
  if (rc == 0)
    rc = db_sda_bind_by_name(&g.sda, ":version_id", &v.version_id, 4, SQLT_INT, nullptr, nullptr);
  if (rc == 0) rc = db_sda_bind_by_name(&g.sda, ":status", &status, 4, SQLT_INT, nullptr, nullptr);
  if (rc == 0)
    rc = db_sda_bind_by_name(&g.sda, ":state_id", &v.state_id, 4, SQLT_INT, nullptr, nullptr);
  if (rc == 0)
    rc = db_sda_bind_by_name(&g.sda, ":description", v.description, sizeof v.description,
                             SQLT_STR, &description_null, nullptr);
  if (rc == 0)
    rc = db_sda_bind_by_name(&g.sda, ":parent_name", v.parent_name, sizeof v.parent_name,
                             SQLT_STR, &parent_name_null, nullptr);
  if (rc == 0)
    rc = db_sda_bind_by_name(&g.sda, ":parent_owner", v.parent_owner, sizeof v.parent_owner,
                             SQLT_STR, &parent_owner_null, nullptr);
  if (rc == 0)
    rc = db_sda_bind_by_name(&g.sda, ":parent_version_id", &v.parent_version_id, 4, SQLT_INT,
                             &parent_id_null, nullptr);
  if (rc != 0) {
    db_set_dbms_error(session, db_sda_get_error(&g.sda));
    return TQ_DBMS_ERROR;
  }
  const std::string base(v.name);
  // The first execute uses the plain name and each later one a suffix: ROADS, ROADS01, up to
  // ROADS99, then ROADS0a. After retry 256, which is 00, the suffix for 257 is empty, and the loop
  // ends with TQ_NO_UNIQUE_VERSION_NAME after 257 executes.
  for (int attempt = 1;; ++attempt) {
    if (db_sda_execute_stmt(&g.sda, 1, DB_EXEC_COMMIT) == 0) break;
    // Only a violated unique key is a reason to try another name, and only if the caller asked for
    // that. Any other error would come back with the next name as well.
    if (!unique_name || db_sda_get_error(&g.sda).ora_code != DB_ORA_UNIQUE_VIOLATED)
      return TQ_DBMS_ERROR;
    const std::string suffix = version_name_suffix(attempt);
    if (suffix.empty()) return TQ_NO_UNIQUE_VERSION_NAME;
    // The refused insert was expected, so its error is cleared; otherwise a later success would
    // leave it standing in the session.
    db_clear_xerr(session);
    // Writes into the buffer that is already bound, so the next execute sends the new name without
    // another bind. The suffix is put behind the original name and not behind the previous try.
    store(v.name, sizeof v.name, (base + suffix).c_str());
  }
  // The copy is told the size of the name field, so the caller's buffer must be at least that
  // large.
  if (name_out != nullptr) store(name_out, sizeof v.name, v.name);
  return 0;
}

}  // namespace

// The fetch length and the test for a cut lineage in db_old_state_scan both use this value. If
// they differed, a cut lineage could pass as a whole one.
constexpr uint32_t kScanLineageBuffer = kLineageBuffer;

// ---- The 8.0 state scan ------------------------------------------------------------------

// The scan's statement and its fetch buffers, kept in the session between calls.
struct OldStateScan {
  // The open statement holds the addresses of the fields below, which each fetch overwrites. The
  // object must therefore not be copied or moved while in use, and the session keeps it by
  // pointer.
  DB_SDA sda;
  int32_t state_id = 0;
  char owner[33] = {};
  unsigned char creation[7] = {};
  unsigned char closing[7] = {};
  int16_t closing_null = 0;
  int32_t lineage_length = 0;
  int16_t lineage_length_null = 0;
  // Room past the fetched bytes for one varLONG read that starts inside them.
  std::vector<unsigned char> lineage = std::vector<unsigned char>(kScanLineageBuffer + 5);
  uint16_t lineage_returned = 0;
  int16_t lineage_null = 0;
  // True only after the execute has succeeded; a fetch in any other condition is answered with
  // TQ_SCAN_NOT_OPEN.
  bool open = false;
};

namespace {

// The bytes of the lineage the scan fetched last.
std::size_t S_scan_lineage_bytes(const DB_SESSION* session) {
  const auto* scan = static_cast<const OldStateScan*>(session->old_state_scan);
  return scan == nullptr ? 0 : scan->lineage_returned;
}

}  // namespace

}  // namespace vek::db

// Releases the statement and the buffers and clears the session's pointer, so a second call does
// nothing. Lineage pointers handed out by the scan are invalid afterwards.
void db_old_state_scan_free(DB_SESSION* session) {
  auto* scan = static_cast<vek::db::OldStateScan*>(session->old_state_scan);
  if (scan == nullptr) return;
  db_sda_free(&scan->sda);
  delete scan;
  session->old_state_scan = nullptr;
}

// One function for the three steps of the scan: mode 1 opens it, mode 2 fetches the next state,
// mode 3 closes it. The where text matters in mode 1 alone and the state is filled in mode 2
// alone. A session holds one scan, so opening another ends the first.
int db_old_state_scan(DB_SESSION* session, int mode, const char* where, TQ_STATEINFO* state) {
  using vek::db::OldStateScan;
  auto* scan = static_cast<OldStateScan*>(session->old_state_scan);
  if (mode == 3) {
    if (scan != nullptr) {
      db_sda_free(&scan->sda);
      scan->open = false;
    }
    return TQ_SUCCESS;
  }
  if (mode == 2) {
    if (scan == nullptr || !scan->open) return TQ_SCAN_NOT_OPEN;
    const int rc = db_sda_fetch_stmt(&scan->sda, 1);
    if (rc == DB_ORA_NO_DATA) return TQ_FINISHED;
    if (rc != 0 || scan->lineage_returned >= vek::db::kScanLineageBuffer) {
      // A lineage as long as the buffer may have been cut: refuse it rather than use it.
      if (rc > 0) db_set_dbms_error(session, db_sda_get_error(&scan->sda));
      return TQ_DBMS_ERROR;
    }
    *state = TQ_STATEINFO{};
    std::memcpy(state->tag, "StA", 4);
    state->state_id = scan->state_id;
    vek::db::store(state->owner, sizeof state->owner, scan->owner);
    state->creation_time = vek::db::S_from_oracle_date(scan->creation);
    // A NULL closing time becomes 0, the same sign that S_states_def_insert turns into NULL when
    // writing.
    state->closing_time = scan->closing_null == -1 ? 0 : vek::db::S_from_oracle_date(scan->closing);
    state->lineage_length = scan->lineage_length_null == -1 ? 0 : scan->lineage_length;
    // Points into the scan's own buffer and is not a copy: the next fetch overwrites it, so the
    // caller must use or copy the bytes before that.
    state->lineage = scan->lineage_null == -1 ? nullptr : scan->lineage.data();
    return TQ_SUCCESS;
  }
  if (mode != 1) return TQ_INVALID_ARGUMENT;
  if (scan == nullptr) {
    scan = new (std::nothrow) OldStateScan();
    if (scan == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
    session->old_state_scan = scan;
  }
  // Ends a scan that may still be open and starts with a fresh statement, while the object and its
  // buffers are used again. The open flag goes back to false first, so a failure further down
  // leaves a scan that mode 2 refuses.
  db_sda_free(&scan->sda);
  db_sda_init(session, &scan->sda);
  scan->open = false;
  scan->sda.define_slots = 6;
  // The condition becomes part of the statement text as it stands, so it has to be valid SQL on
  // the columns of STATES. A null result leaves out the WHERE, and all states are read.
  const char* condition = db_sql_skip_where(where);
  const std::string sql = vek::db::format(
      "SELECT state_id, owner, creation_time, closing_time, lineage_length, lineage FROM %s.states%s%s",
      vek::db::kOwner, condition != nullptr ? " WHERE " : "", condition != nullptr ? condition : "");
  DB_SDA& sda = scan->sda;
  if (int rc = db_sda_prepare_stmt(&sda, sql.c_str()); rc != 0) return TQ_DBMS_ERROR;
  // The positions follow the column order of the SELECT above, and define_slots counts them, so a
  // change to the column list has to be made in all three places.
  int rc = db_sda_define_by_pos(&sda, 1, &scan->state_id, 4, SQLT_INT, nullptr, nullptr, nullptr);
  if (rc == 0)
    rc = db_sda_define_by_pos(&sda, 2, scan->owner, sizeof scan->owner, SQLT_STR, nullptr, nullptr,
                              nullptr);
  if (rc == 0)
    rc = db_sda_define_by_pos(&sda, 3, scan->creation, 7, SQLT_DAT, nullptr, nullptr, nullptr);
  if (rc == 0)
    rc = db_sda_define_by_pos(&sda, 4, scan->closing, 7, SQLT_DAT, &scan->closing_null, nullptr,
                              nullptr);
  if (rc == 0)
    rc = db_sda_define_by_pos(&sda, 5, &scan->lineage_length, 4, SQLT_INT,
                              &scan->lineage_length_null, nullptr, nullptr);
  if (rc == 0)
    rc = db_sda_define_by_pos(&sda, 6, scan->lineage.data(), static_cast<int32_t>(vek::db::kScanLineageBuffer),
                              SQLT_LBI, &scan->lineage_null, &scan->lineage_returned, nullptr);
  // Executes without fetching a row; the first row arrives with the first call in mode 2.
  if (rc == 0) rc = db_sda_execute(&sda, 0);
  if (rc != 0) {
    if (rc > 0) db_set_dbms_error(session, db_sda_get_error(&sda));
    db_sda_free(&sda);
    return TQ_DBMS_ERROR;
  }
  scan->open = true;
  return TQ_SUCCESS;
}

// Asks whether the sequence exists without using up a number, which NEXTVAL would do. The current
// value is not returned, and a missing sequence is an answer with result 0 and not an error.
int db_states_sequence_current(DB_SESSION* session, int* exists) {
  *exists = 0;
  vek::db::SdaGuard g(session);
  const std::string sql =
      vek::db::format("SELECT %s.state_id_generator_nc.currval FROM dual", vek::db::kOwner);
  int rc = db_sda_prepare_stmt(&g.sda, sql.c_str());
  if (rc == 0) rc = db_sda_execute_stmt(&g.sda, 0, DB_EXEC_DEFAULT);
  if (rc == 0) {
    *exists = 1;
    return 0;
  }
  const int ora = db_sda_get_error(&g.sda).ora_code;
  // Oracle gives this error for CURRVAL when the session has not yet called NEXTVAL, and it can do
  // so only for a sequence that exists.
  if (ora == DB_ORA_SEQUENCE_NOT_STARTED) {
    *exists = 1;
    db_clear_xerr(session);
    return 0;
  }
  if (ora == DB_ORA_SEQUENCE_NOT_FOUND || ora == DB_ORA_TABLE_NOT_FOUND) {
    db_clear_xerr(session);
    return 0;
  }
  if (rc == TQ_DBMS_ERROR) return rc;
  *exists = 1;
  // What went wrong here does not show that the sequence is missing, so it is reported as existing
  // along with the code, which keeps callers from creating it.
  return rc;
}

// Takes the next number of the sequence under its older name, state_id_generator, and so uses that
// number up. TQ_TABLE_NOEXIST means that there is no such sequence.
int db_old_states_sequence_next(DB_SESSION* session, int32_t* value) {
  const std::string sql =
      vek::db::format("SELECT %s.state_id_generator.NEXTVAL FROM dual", vek::db::kOwner);
  // A missing old sequence is normal, so the error that stood in the session before the query is
  // put back and the failed lookup leaves no trace.
  const TQ_ERROR kept = session->xerr;
  const int rc = vek::db::select_int(session, sql.c_str(), value);
  if (rc == 0) return 0;
  if (session->xerr.dbms_code == DB_ORA_SEQUENCE_NOT_FOUND || rc == TQ_TABLE_NOEXIST) {
    session->xerr = kept;
    return TQ_TABLE_NOEXIST;
  }
  return TQ_DBMS_ERROR;
}

int db_states_sequence_create(DB_SESSION* session, int32_t first_value) {
  char user[32] = {};
  DB_instance_get_current_user(session, user);
  // Every answer but 1 counts as not being the administrator, an error code included. The caller
  // then gets the code for a missing table, as if the setup were incomplete.
  if (DB_instance_user_is_vek_admin(session, user) != 1) return TQ_TABLE_NOEXIST;
  int32_t old_next = 0;
  // Takes the higher of the two starting points, so that ids given out by the old sequence are not
  // repeated even if their rows are gone. With first_value 42 and an old next value of 60 the new
  // sequence starts at 60.
  if (db_old_states_sequence_next(session, &old_next) == 0 && old_next > first_value)
    first_value = old_next;
  // NOCACHE keeps numbers from being lost with the instance's memory, and ORDER hands them out in
  // the order of the requests. The sequence name has no owner prefix, so it is made in the schema
  // of the connected user.
  const std::string sql = vek::db::format(
      "CREATE SEQUENCE state_id_generator_nc MAXVALUE %u START WITH %d NOCACHE ORDER",
      4294967295u, first_value);
  return db_sda_execute_immediate(session, sql.c_str(), 1, DB_EXEC_DDL);
}

extern "C" {

// Each use defines one exists and one create function that check the session and run the
// implementation through vek::api_entry. The storage pointer is passed on unchecked; configured()
// in the implementations decides what to do with it.
#define VEK_STATE_TABLE_ENTRY(exists_name, create_name, exists_impl, create_impl)           \
  int exists_name(DB_SESSION* session) {                                                  \
    if (session == nullptr) return TQ_NULL_ARGUMENT;                                      \
    return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,                            \
                          [&] { return vek::db::exists_impl(session); });                 \
  }                                                                                       \
  int create_name(DB_SESSION* session, const DBTUNE_SYSTAB_CONFIG* storage) {             \
    if (session == nullptr) return TQ_NULL_ARGUMENT;                                      \
    return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,                            \
                          [&] { return vek::db::create_impl(session, storage); });        \
  }

// The tables depend on one another: the lineage functions read STATES to get state 0 or the old
// lineages, so STATES has to be made before STATE_LINEAGES.
VEK_STATE_TABLE_ENTRY(DB_instance_states_table_exists, DB_instance_states_table_create,
                      S_states_exists, S_states_create)
VEK_STATE_TABLE_ENTRY(DB_instance_versions_table_exists, DB_instance_versions_table_create,
                      S_versions_exists, S_versions_create)
VEK_STATE_TABLE_ENTRY(DB_instance_lineages_table_exists, DB_instance_lineages_table_create,
                      S_lineages_exists, S_lineages_create)
#undef VEK_STATE_TABLE_ENTRY

int DB_instance_modified_table_create(DB_SESSION* session, const DBTUNE_SYSTAB_CONFIG* storage) {
  if (session == nullptr) return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return vek::db::S_modified_create(session, storage); });
}

// Unlike the other three tests, this one changes nothing; the upgrade of the table is a call of
// its own.
int DB_instance_modified_table_exists(DB_SESSION* session) {
  if (session == nullptr) return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    return vek::db::probe(
        session, vek::db::format("SELECT * FROM %s.mvtables_modified", vek::db::kOwner).c_str());
  });
}

// Drops the two foreign keys of an older layout. The second is tried only if the first could be
// dropped, so a table without them costs one refused statement. Failures are not reported, and the
// result is TQ_SUCCESS for any session that is not null.
int DB_instance_modified_table_upgrade(DB_SESSION* session) {
  if (session == nullptr) return TQ_NULL_ARGUMENT;
  if (db_sda_execute_immediate(session,
                               "ALTER TABLE mvtables_modified DROP CONSTRAINT mvtables_modified_fk1",
                               0, DB_EXEC_DDL) == 0)
    db_sda_execute_immediate(session,
                             "ALTER TABLE mvtables_modified DROP CONSTRAINT mvtables_modified_fk2",
                             0, DB_EXEC_DDL);
  return TQ_SUCCESS;
}

// Clears the session's last error before the query, so a caller that still needs that error must
// save it first. S_states_exists adds 1 to this id to start the sequence.
int DB_instance_get_max_state_id(DB_SESSION* session, int32_t* id) {
  if (session == nullptr || id == nullptr) return TQ_NULL_ARGUMENT;
  db_clear_xerr(session);
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    return vek::db::select_int(
        session, vek::db::format("SELECT MAX(state_id) FROM %s.states", vek::db::kOwner).c_str(), id);
  });
}

int DB_instance_get_max_version_id(DB_SESSION* session, int32_t* id) {
  if (session == nullptr || id == nullptr) return TQ_NULL_ARGUMENT;
  db_clear_xerr(session);
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    return vek::db::select_int(
        session, vek::db::format("SELECT MAX(version_id) FROM %s.versions", vek::db::kOwner).c_str(),
        id);
  });
}

int DB_states_def_insert(DB_SESSION* session, const TQ_STATEINFO* state) {
  if (session == nullptr || state == nullptr) return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return vek::db::S_states_def_insert(session, *state); });
}

// A null name_out is allowed when the caller does not need the stored name. With unique_name set
// it is the only way to learn that a suffix was added, because the version passed in is not
// changed.
int DB_versions_def_insert(DB_SESSION* session, const TQ_VERSIONINFO* version, int unique_name,
                           char* name_out) {
  if (session == nullptr || version == nullptr) return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    return vek::db::S_versions_def_insert(session, *version, unique_name, name_out);
  });
}

}  // extern "C"
