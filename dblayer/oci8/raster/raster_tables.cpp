// The four tables of a raster column (VEK_RAS_<n>, VEK_BND_<n>, VEK_AUX_<n>, VEK_BLK_<n>), the
// block index, the integrity trigger on the user table and the views of a view column:
// created, locked, truncated and dropped, switched in and out of load mode, granted and
// revoked with the user table. Rows of these tables are the band and raster files' work.
//
// The trigger lives in the column owner's schema and is attached to owner.table, whoever makes
// it, as the layer trigger does: one made unqualified by the administrator would sit in the
// administrator's schema where the owner's truncation would not find it. For the same reason
// the block index is dropped by its owner-qualified name.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "base/system/api_entry.h"
#include "dblayer/oci8/core/db_coldefs.h"
#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/core/db_ora.h"
#include "dblayer/oci8/dbtune/dbtune.h"
#include "dblayer/oci8/layer/layer_enable.h"
#include "dblayer/oci8/raster/raster_column.h"
#include "dblayer/oci8/registry/registry_table_ddl.h"
#include "vek/db_instance.h"
#include "vek/db_table.h"
#include "vek/tqs_debug.h"
#include "vek/vek_codes.h"

using vek::db::format;

namespace {

using vek::db::SdaGuard;
using namespace vek::db::raster;

// ORA-04080, trigger does not exist. S_drop_trigger counts it as success, so that dropping can be
// repeated.
constexpr int kOraTriggerMissing = 4080;
// The trigger's full name is this prefix, an underscore and the raster column id, such as
// RASTER_LAYER_7. Creating, dropping, enabling and disabling all build on it, so a change here
// would leave existing triggers out of their reach.
constexpr const char* kTriggerPrefix = "RASTER_LAYER";

// The table name without its owner.
std::string S_bare(const std::string& name) {
  // The last dot separates owner and table: GIS.VEK_RAS_7 gives VEK_RAS_7, and a name without a
  // dot comes back whole. The constraint names need this form, since a constraint name in CREATE
  // TABLE cannot carry an owner.
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(dot + 1);
}

// The owner part of a qualified name ("" when unqualified).
std::string S_owner_of(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(0, dot);
}

// Owner, table and column names are written straight into SQL text, where bind variables cannot
// stand for identifiers. Each must therefore pass as an identifier before a statement is built
// from them; the entry points that take a TQ_RASCOLINFO check this first.
bool S_names_valid(const TQ_RASCOLINFO& c) {
  return db_is_sql_identifier(c.owner) != 0 && db_is_sql_identifier(c.table_name) != 0 &&
         db_is_sql_identifier(c.raster_column) != 0;
}

// A null registration counts as not versioned. The answer decides two things: whether S_set_null
// also clears the A<registration id> table, and whether truncation and load mode deal with the
// user table's trigger, which they leave alone for a versioned table.
bool S_versioned(const TQ_REGINFO* registration) {
  return registration != nullptr && (registration->object_flags & kMultiversioned) != 0;
}

// The clause form "<text> USING INDEX <clause>) " of a statement whose last two characters
// are ") ".
std::string S_using_index(std::string sql, const char* clause) {
  if (clause[0] == '\0') return sql;
  // Takes off the closing ") " of the table definition so that the index clause lands inside it,
  // behind the constraint. "... UNIQUE (raster_id)) " becomes "... UNIQUE (raster_id) USING INDEX
  // <clause>) ". The trailing blank counts: a statement ending in any other two characters would
  // lose part of its text.
  sql.resize(sql.size() - 2);
  return sql + " USING INDEX " + clause + ") ";
}

// The index statement stands apart from the table statements because it is also run alone, when
// load mode ends.
struct S_STATEMENTS {
  std::string ras, bnd, aux, blk, index;
};

// Builds the SQL without running any of it. The configured index clauses go inside the constraint
// definitions and the storage clauses behind the closing bracket, each statement ending in a blank
// so that the clause can be appended directly. Column names and their order here are what the
// band, raster and tile statements rely on.
S_STATEMENTS S_table_statements(DB_SESSION* session, int32_t id,
                                const DBTUNE_RASTER_CONFIG& k) {
  S_STATEMENTS s;
  const std::string ras = ras_table(session, id);
  const std::string bnd = bnd_table(session, id);
  const std::string aux = aux_table(session, id);
  const std::string blk = blk_table(session, id);
  s.ras = format(
      "CREATE TABLE %s  (raster_id     INTEGER      NOT NULL,   raster_flags  INTEGER          "
      "NULL,   description   VARCHAR2(65)     NULL,   CONSTRAINT %s_uk UNIQUE (raster_id)) ",
      ras.c_str(), S_bare(ras).c_str());
  s.ras = S_using_index(s.ras, k.RAS_INDEX_ID) + k.RAS_STORAGE;
  const std::string b = S_bare(bnd);
  s.bnd = format(
      "CREATE TABLE %s  (rasterband_id  INTEGER      NOT NULL,   sequence_nbr   INTEGER      NOT "
      "NULL,   raster_id      INTEGER      NOT NULL,   name           VARCHAR2(65)     NULL,   "
      "band_flags     INTEGER      NOT NULL,   band_width     INTEGER      NOT NULL,   "
      "band_height    INTEGER      NOT NULL,   band_types     INTEGER      NOT NULL,   "
      "block_width    INTEGER      NOT NULL,   block_height   INTEGER      NOT NULL,   "
      "block_origin_x FLOAT(64)    NOT NULL,   block_origin_y FLOAT(64)    NOT NULL,   eminx     "
      "     FLOAT(64)    NOT NULL,   eminy          FLOAT(64)    NOT NULL,   emaxx          "
      "FLOAT(64)    NOT NULL,   emaxy          FLOAT(64)    NOT NULL,   cdate          INTEGER "
      "     NOT NULL,   mdate          INTEGER      NOT NULL,",
      bnd.c_str());
  // S_using_index does not fit here, as this constraint is followed by another one: it has to end
  // in a comma and not in the bracket that closes the table. Only the second constraint closes it.
  s.bnd += k.BND_INDEX_ID[0] != '\0'
               ? format(" CONSTRAINT %s_uk1 UNIQUE (rasterband_id)  USING INDEX %s, ", b.c_str(),
                        k.BND_INDEX_ID)
               : format(" CONSTRAINT %s_uk1 UNIQUE (rasterband_id), ", b.c_str());
  s.bnd += k.BND_INDEX_COMPOSITE[0] != '\0'
               ? format(" CONSTRAINT %s_uk2 UNIQUE (raster_id, sequence_nbr)  USING INDEX %s) ",
                        b.c_str(), k.BND_INDEX_COMPOSITE)
               : format(" CONSTRAINT %s_uk2 UNIQUE (raster_id, sequence_nbr)) ", b.c_str());
  s.bnd += k.BND_STORAGE;
  s.aux = format(
      "CREATE TABLE %s  (rasterband_id   INTEGER   NOT NULL,   type            INTEGER   NOT "
      "NULL,   object          LONG RAW  NOT NULL,   CONSTRAINT %s_uk UNIQUE (rasterband_id, "
      "type)) ",
      aux.c_str(), S_bare(aux).c_str());
  s.aux = S_using_index(s.aux, k.AUX_INDEX_COMPOSITE) + k.AUX_STORAGE;
  s.blk = format(
      "CREATE TABLE %s  (rasterband_id   INTEGER   NOT NULL,   rrd_factor      INTEGER   NOT "
      "NULL,   row_nbr         INTEGER   NOT NULL,   col_nbr         INTEGER   NOT NULL,   "
      "block_data      LONG RAW  NOT NULL) ",
      blk.c_str());
  s.blk += k.BLK_STORAGE;
  // Unique over band, level, row and column, so a tile place can be stored only once while the
  // index exists. In load mode the index is absent and nothing in the database enforces this;
  // duplicates loaded meanwhile make this statement fail when the mode is switched off.
  s.index = format("CREATE UNIQUE INDEX %s ON %s (rasterband_id, rrd_factor, row_nbr, col_nbr) ",
                   blk_index(id).c_str(), blk.c_str()) +
            k.BLK_INDEX_COMPOSITE;
  return s;
}

// Looks up the storage clauses by the column's configuration keyword. The caller owns the result,
// and needs it only until S_table_statements has copied the clauses into its strings.
int S_keyword(DB_SESSION* session, const TQ_RASCOLINFO& c,
              std::unique_ptr<DBTUNE_RASTER_CONFIG>& config) {
  config = std::make_unique<DBTUNE_RASTER_CONFIG>();
  return db_dbtune_get_raster_config(session, config.get(), c.config_keyword);
}

// Clean-up after a failed creation: tries all four tables and ignores the results, since some may
// not have been made. The error record is restored at the end, so that a failed drop does not hide
// the reason for the clean-up.
void S_drop_all(DB_SESSION* session, int32_t id) {
  const TQ_ERROR kept = session->xerr;
  for (const std::string& t : {ras_table(session, id), bnd_table(session, id),
                               aux_table(session, id), blk_table(session, id)})
    DB_table_drop(session, t.c_str());
  session->xerr = kept;
}

// Returns the Oracle error number as it is, without turning it into a TQ code. S_create_tables
// converts it, while S_load_mode hands it on to its caller.
int S_create_index(DB_SESSION* session, const std::string& sql) {
  const int ora = db_sda_execute_immediate(session, sql.c_str(), 0, DB_EXEC_DDL);
  if (ora != 0) {
    TQS_print_debug(stderr, "S_create_raster_tables Error(%d).\n", ora);
    TQS_print_debug(stderr, "S_create_block_table_index Error(%d).\n", ora);
  }
  return ora;
}

// Creates the tables one after another and then copies the user table's grants to each. DDL
// commits in Oracle, so a rollback could not undo the tables already made; from the second
// statement on, every failure is answered by dropping all four instead.
int S_create_tables(DB_SESSION* session, int32_t id, const char* user_table) {
  TQ_RASCOLINFO c{};
  if (int rc = DB_rastercolumn_get_info_by_id(session, nullptr, id, &c); rc != 0) return rc;
  std::unique_ptr<DBTUNE_RASTER_CONFIG> k;
  if (int rc = S_keyword(session, c, k); rc != 0) return rc;
  const S_STATEMENTS s = S_table_statements(session, id, *k);
  const bool load_mode = (c.raster_column_mask & TQ_RASCOL_LOAD_MODE) != 0;
  // Run outside the loop because its failure is handled differently: no table has been created
  // yet, so nothing is dropped and the Oracle error number itself is returned.
  int ora = db_sda_execute_immediate(session, s.ras.c_str(), 0, DB_EXEC_DDL);
  if (ora != 0) {
    TQS_print_debug(stderr, "S_create_raster_tables Error(%d).\n", ora);
    return ora;
  }
  for (const std::string* sql : {&s.bnd, &s.aux, &s.blk, &s.index}) {
    if (sql == &s.index) {
      // The index is last in the list, so leaving the loop skips only the index. S_load_mode
      // creates it when load mode is switched off.
      if (load_mode) break;
      ora = S_create_index(session, *sql);
    } else {
      ora = db_sda_execute_immediate(session, sql->c_str(), 0, DB_EXEC_DDL);
      if (ora != 0) TQS_print_debug(stderr, "S_create_raster_tables Error(%d).\n", ora);
    }
    if (ora != 0) {
      // The tables made so far go; the failed statement's error stays the one reported.
      TQ_ERROR kept = session->xerr;
      // An error code already recorded by the failed call is kept; the number returned is filled
      // in only where the record holds none.
      if (kept.dbms_code == 0) kept.dbms_code = ora;
      kept.error_code = TQ_DBMS_ERROR;
      S_drop_all(session, id);
      session->xerr = kept;
      return TQ_DBMS_ERROR;
    }
  }
  // Whoever may use the user table needs the same access to the tables behind its raster column. A
  // column whose users could not reach its rasters is not kept: if one copy fails, all four tables
  // are dropped.
  for (const std::string& t : {ras_table(session, id), bnd_table(session, id),
                               blk_table(session, id), aux_table(session, id)}) {
    if (int rc = db_table_copy_grants(session, user_table, t.c_str(), 1); rc != 0) {
      TQS_print_debug(stderr, "S_create_raster_tables Error(%d), unable to duplicate %s's grants.\n",
                      rc, user_table);
      S_drop_all(session, id);
      return rc;
    }
  }
  return TQ_SUCCESS;
}

}  // namespace

// The lock of the four tables until the transaction ends. 0 (also when one is missing);
// -225 when another session holds one; -51.
static int S_lock_raster_tables(DB_SESSION* session, int32_t id) {
  // One statement names all four tables, so they are asked for together. NOWAIT makes it fail at
  // once when another session holds a lock, instead of blocking the caller for as long as that
  // session's transaction lasts.
  const std::string sql =
      format("LOCK TABLE %s, %s, %s, %s IN EXCLUSIVE MODE NOWAIT", ras_table(session, id).c_str(),
             bnd_table(session, id).c_str(), blk_table(session, id).c_str(),
             aux_table(session, id).c_str());
  SdaGuard g(session);
  if (int rc = db_sda_prepare_stmt(&g.sda, sql.c_str()); rc != 0) return rc;
  if (db_sda_execute_stmt(&g.sda, 1, DB_EXEC_NORMAL) == 0) return TQ_SUCCESS;
  const int32_t ora = last_ora(session);
  // Oracle refuses the whole statement when one of the tables is missing. Counting this as success
  // lets a column that has already lost some of its tables still be dropped or truncated;
  // S_each_table then passes over the missing ones.
  if (ora == DB_ORA_TABLE_NOT_FOUND) {
    db_clear_xerr(session);
    return TQ_SUCCESS;
  }
  if (ora == DB_ORA_RESOURCE_BUSY) {
    session->xerr.error_code = TQ_RASTER_TABLES_LOCKED;
    return TQ_RASTER_TABLES_LOCKED;
  }
  TQS_print_debug(stderr, "S_lock_raster_tables Error (%d).\n", ora);
  session->xerr.error_code = TQ_DBMS_ERROR;
  return TQ_DBMS_ERROR;
}

namespace {

// Runs op on the four tables in the order raster, band, auxiliary, block; every one is tried,
// `ignored` is no failure, the first other failure is the result.
template <typename Op>
int S_each_table(DB_SESSION* session, int32_t id, int ignored, Op&& op) {
  int first = TQ_SUCCESS;
  for (const std::string& t : {ras_table(session, id), bnd_table(session, id),
                               aux_table(session, id), blk_table(session, id)}) {
    const int rc = op(t.c_str());
    if (rc != 0 && rc != ignored && first == TQ_SUCCESS) first = rc;
  }
  // An ignored failure, such as a missing table, leaves its error in the session. It is cleared so
  // that a successful result does not come with an old error; after a real failure the record
  // stays.
  if (first == TQ_SUCCESS) db_clear_xerr(session);
  return first;
}

// The column is looked up first, so an unknown id ends here with the lookup's code and no table is
// touched. The lock comes next: with another session at work on the tables, the call fails before
// the first drop and not halfway through.
int S_drop_tables(DB_SESSION* session, int32_t id) {
  TQ_RASCOLINFO c{};
  if (int rc = DB_rastercolumn_get_info_by_id(session, nullptr, id, &c); rc != 0) return rc;
  if (int rc = S_lock_raster_tables(session, id); rc != 0) return rc;
  return S_each_table(session, id, TQ_TABLE_NOEXIST,
                      [&](const char* t) { return DB_table_drop(session, t); });
}

// Empties the raster column in the user table and, for a versioned table, in its additions table
// too: with owner GIS and registration 42 the second one is GIS.A42. The tables are updated one
// after the other, and the first is not restored here when the second fails.
int S_set_null(DB_SESSION* session, const TQ_RASCOLINFO& c, const TQ_REGINFO* registration) {
  std::string tables[2] = {format("%s.%s", c.owner, c.table_name), ""};
  if (S_versioned(registration))
    tables[1] = format("%s.A%d", c.owner, registration->registration_id);
  for (const std::string& t : tables) {
    if (t.empty()) continue;
    const std::string sql = format("UPDATE %s SET %s = NULL", t.c_str(), c.raster_column);
    const int ora = db_sda_execute_immediate(session, sql.c_str(), 0, DB_EXEC_COMMIT);
    if (ora == 0) continue;
    // A missing privilege and a missing table get codes of their own, without a debug message;
    // other Oracle errors are printed and recorded with their number.
    if (ora == DB_ORA_NO_PRIVILEGE) return TQ_NO_PERMISSIONS;
    if (ora == DB_ORA_TABLE_NOT_FOUND) return TQ_TABLE_NOEXIST;
    TQS_print_debug(stderr, "DB_rastercolumn_set_null() Error executing SQL (%d).\n", ora);
    session->xerr.error_code = TQ_DBMS_ERROR;
    session->xerr.dbms_code = ora;
    return TQ_DBMS_ERROR;
  }
  db_clear_xerr(session);
  return TQ_SUCCESS;
}

// Builds a row trigger that ties the user table to the raster table. A raster id may be entered
// only if its raster exists, and may be cleared, but not exchanged for another id. Schema, table
// and raster table are written out with their owner, so the text means the same whoever runs it.
std::string S_trigger_text(DB_SESSION* session, const TQ_RASCOLINFO& c) {
  const std::string name = format("%s.%s", c.owner, kTriggerPrefix);
  const std::string table = format("%s.%s", c.owner, c.table_name);
  const std::string ras = ras_table(session, c.raster_column_id);
  const char* col = c.raster_column;
  const std::string message = format(
      "'Integrity error on raster layer, invalid raster id '||TO_CHAR(:new.%s)||'.'", col);
  std::string t;
  t += format("CREATE OR REPLACE TRIGGER %s_%d AFTER INSERT OR DELETE OR UPDATE OF %s ON %s FOR "
              "EACH ROW\n",
              name.c_str(), c.raster_column_id, col, table.c_str());
  t += "\nDECLARE\n  CURSOR raster_id_cursor (new_rid NUMBER) IS\n    SELECT RASTER_ID\n";
  t += format("    FROM   %s\n", ras.c_str());
  t += "    WHERE  new_rid = RASTER_ID;\n  raster_id NUMBER;\n  exp       EXCEPTION;\n\nBEGIN\n";
  // AND binds tighter than OR in PL/SQL, so this reads as: an insert with an id, or an update from
  // NULL to an id. With id 5 the cursor looks for raster 5 and raises exp when there is none,
  // which refuses the row. The raster row must therefore be inserted before the user row that
  // points to it.
  t += format("  IF INSERTING AND (:new.%s IS NOT NULL) OR\n", col);
  t += format("     UPDATING  AND (:new.%s IS NOT NULL AND\n", col);
  t += format("                    :old.%s IS NULL) THEN\n", col);
  t += format("    OPEN raster_id_cursor (:new.%s);\n", col);
  t += "    FETCH raster_id_cursor INTO raster_id;\n    IF raster_id_cursor%NOTFOUND THEN\n"
       "      RAISE exp;\n    END IF;\n    CLOSE raster_id_cursor;\n  END IF;\n\n";
  // Holds for every delete, and for an update from an id to NULL. The raster is not deleted but
  // marked, by setting its raster_flags to its own id: removing the user row with raster 5 sets
  // the flags of raster 5 to 5. A deleted row whose column was NULL matches no raster.
  t += format("  IF DELETING OR UPDATING AND (:new.%s IS NULL AND\n", col);
  t += format("                               :old.%s IS NOT NULL) THEN\n", col);
  t += format("    UPDATE %s\n    SET RASTER_FLAGS = RASTER_ID\n", ras.c_str());
  t += format("    WHERE RASTER_ID = :old.%s;\n  END IF;\n\n", col);
  // Going from raster 5 to raster 6 in one update is refused; it takes two, first to NULL and then
  // to 6. An update that writes the same id again passes, as the values are equal.
  t += format("  IF UPDATING AND (:new.%s IS NOT NULL AND\n", col);
  t += format("                   :old.%s IS NOT NULL AND\n", col);
  t += format("                   :new.%s != :old.%s) THEN\n", col, col);
  t += "    RAISE exp;\n  END IF;\n\nEXCEPTION\n\n  WHEN exp THEN\n";
  t += format("    raise_application_error (-20015, %s);\nEND;", message.c_str());
  return t;
}

// A positive result is an Oracle error number and is recorded with the statement's text in the
// debug output. For a negative one the session's error is left as the call set it. Both end in
// TQ_DBMS_ERROR.
int S_create_trigger(DB_SESSION* session, const TQ_RASCOLINFO& c) {
  const std::string sql = S_trigger_text(session, c);
  const int rc = db_sda_execute_immediate(session, sql.c_str(), 1, DB_EXEC_DDL);
  if (rc == 0) return TQ_SUCCESS;
  if (rc > 0) {
    TQS_print_debug(stderr, "SQL Stmt: <%s>\n", sql.c_str());
    session->xerr.error_code = TQ_DBMS_ERROR;
    session->xerr.dbms_code = rc;
  }
  return TQ_DBMS_ERROR;
}

std::string S_owner(DB_SESSION* session, int32_t id) {
  return S_owner_of(ras_table(session, id));
}

// Only the column id is known here, so the schema is taken from the owner part of the raster
// table's name: GIS.VEK_RAS_7 leads to GIS.RASTER_LAYER_7. Without an owner part the name stays
// unqualified and means the session's own schema.
int S_drop_trigger(DB_SESSION* session, int32_t id) {
  const std::string owner = S_owner(session, id);
  const std::string name = owner.empty() ? format("%s_%d", kTriggerPrefix, id)
                                         : format("%s.%s_%d", owner.c_str(), kTriggerPrefix, id);
  const std::string sql = "DROP TRIGGER " + name;
  const int ora = db_sda_execute_immediate(session, sql.c_str(), 0, DB_EXEC_DDL);
  if (ora == 0 || ora == kOraTriggerMissing) {
    db_clear_xerr(session);
    return TQ_SUCCESS;
  }
  TQS_print_debug(stderr, "DB_rastercolumn_drop_user_trigger Exececute Error (%d).\n", ora);
  session->xerr.error_code = TQ_DBMS_ERROR;
  session->xerr.dbms_code = ora;
  return TQ_DBMS_ERROR;
}

// Empties the four tables first and then the raster column of the user table. A missing table is
// passed over. Each step returns at its first failure and does not undo the ones before it.
int S_truncate(DB_SESSION* session, const TQ_RASCOLINFO& c, const TQ_REGINFO* registration) {
  const int32_t id = c.raster_column_id;
  if (int rc = S_lock_raster_tables(session, id); rc != 0) return rc;
  if (int rc = S_each_table(session, id, TQ_TABLE_NOEXIST,
                            [&](const char* t) { return DB_table_truncate(session, t); });
      rc != 0)
    return rc;
  const bool versioned = S_versioned(registration);
  // The trigger must be gone before the column is cleared. Otherwise it would fire for each row
  // going from an id to NULL and run an update on the raster table, which has just been emptied.
  if (!versioned) {
    if (int rc = S_drop_trigger(session, id); rc != 0) return rc;
  }
  if (int rc = S_set_null(session, c, registration); rc != 0) return rc;
  if (!versioned && (c.raster_column_mask & TQ_RASCOL_LOAD_MODE) == 0) {
    if (int rc = S_create_trigger(session, c); rc != 0) return rc;
  }
  if (db_commit(session) != 0) {
    db_set_dbms_error(session, db_get_oci_error(session));
    return TQ_DBMS_ERROR;
  }
  return TQ_SUCCESS;
}

// The bits the raster tables get for the bits asked on the user table.
int32_t S_user_bits(int32_t bits) {
  return (bits & (kUpdate | kInsert)) != 0 ? bits | kSelect : bits;
}
// Changing a raster means replacing band and tile rows, so update on the user table becomes
// update, insert and delete on the raster tables. A request for insert alone is not widened here.
int32_t S_raster_bits(int32_t bits) {
  return (bits & kUpdate) != 0 ? bits | kInsert | kDelete : bits;
}

// Widens in two steps: asked for update, the user table gets update and select, and the raster
// tables get update, select, insert and delete. The user table comes first, so when its grant is
// refused the raster tables are not touched. A later failure leaves the grants already made.
int S_grant(DB_SESSION* session, const TQ_RASCOLINFO& c, int32_t bits, int32_t option,
            const char* grantee) {
  const std::string table = format("%s.%s", c.owner, c.table_name);
  const int32_t user_bits = S_user_bits(bits);
  if (int rc = DB_table_grant_access(session, table.c_str(), user_bits, option, grantee); rc != 0)
    return rc;
  const int32_t id = c.raster_column_id;
  for (const std::string& t : {ras_table(session, id), aux_table(session, id),
                               bnd_table(session, id), blk_table(session, id)}) {
    if (int rc = DB_table_grant_access(session, t.c_str(), S_raster_bits(user_bits), option,
                                       grantee);
        rc != 0)
      return rc;
  }
  return TQ_SUCCESS;
}

// Here the bits are not widened by S_user_bits, so revoking update leaves select in place on the
// user table. On the raster tables it takes update, insert and delete together, the counterpart of
// what a grant of update added there.
int S_revoke(DB_SESSION* session, const TQ_RASCOLINFO& c, int32_t bits, const char* grantee) {
  const std::string table = format("%s.%s", c.owner, c.table_name);
  if ((bits & kUpdate) != 0) {
    int32_t held = 0;
    if (int rc = DB_table_get_grantee_permissions(session, grantee, table.c_str(), &held);
        rc != 0)
      return rc;
  }
  if (int rc = DB_table_revoke_access(session, table.c_str(), bits, grantee); rc != 0) return rc;
  const int32_t id = c.raster_column_id;
  for (const std::string& t : {ras_table(session, id), aux_table(session, id),
                               bnd_table(session, id), blk_table(session, id)}) {
    if (int rc = DB_table_revoke_access(session, t.c_str(), S_raster_bits(bits), grantee);
        rc != 0)
      return rc;
  }
  return TQ_SUCCESS;
}

// Switching on disables the trigger and drops the block index, which spares a bulk load the check
// per user row and the index upkeep per tile. Switching off enables the trigger and builds the
// index anew from the current configuration. A failed second step does not take back the first.
int S_load_mode(DB_SESSION* session, const TQ_RASCOLINFO& c, const TQ_REGINFO* registration,
                int on) {
  const int32_t id = c.raster_column_id;
  const bool versioned = S_versioned(registration);
  if (on != 0) {
    if (!versioned) {
      if (int rc = db_disable_user_trigger(session, c.owner, kTriggerPrefix, id); rc != 0)
        return rc;
    }
    const std::string sql = format("DROP INDEX %s.%s", c.owner, blk_index(id).c_str());
    const int ora = db_sda_execute_immediate(session, sql.c_str(), 0, DB_EXEC_DDL);
    if (ora != 0) TQS_print_debug(stderr, "S_drop_block_table_index Error(%d).\n", ora);
    // The Oracle number is returned unchanged, so an index that is not there is reported as an
    // error and not passed over.
    return ora;
  }
  if (!versioned) {
    if (int rc = db_enable_user_trigger(session, c.owner, kTriggerPrefix, id); rc != 0) return rc;
  }
  std::unique_ptr<DBTUNE_RASTER_CONFIG> k;
  if (int rc = S_keyword(session, c, k); rc != 0) return rc;
  return S_create_index(session, S_table_statements(session, id, *k).index);
}

// Makes the view column's raster, band and block names stand for the base column's tables, so
// statements built from the view's id read the base data. The auxiliary table gets no view. Either
// all three views exist with their grants at the end or those created here are dropped again.
int S_create_views(DB_SESSION* session, int32_t view_id, const char* user_table,
                   int32_t base_id) {
  const std::string views[3] = {ras_table(session, view_id), bnd_table(session, view_id),
                                blk_table(session, view_id)};
  const std::string bases[3] = {ras_table(session, base_id), bnd_table(session, base_id),
                                blk_table(session, base_id)};
  for (int i = 0; i < 3; ++i) {
    const std::string sql = format("CREATE VIEW %s as select * from %s", views[i].c_str(),
                                   bases[i].c_str());
    const int ora = db_sda_execute_immediate(session, sql.c_str(), 0, DB_EXEC_DDL);
    if (ora == 0) continue;
    TQS_print_debug(stderr, "DB_rastercolumn_create_views Error(%d).\n", ora);
    const TQ_ERROR kept = session->xerr;
    // Only the views created before the failing one are dropped: a failure at the third removes
    // the first two. The name that failed is left alone, since whatever holds it was not created
    // by this call.
    for (int j = 0; j < i; ++j) DB_view_drop(session, views[j].c_str());
    session->xerr = kept;
    return ora;
  }
  for (const std::string& v : views) {
    if (int rc = db_table_copy_grants(session, user_table, v.c_str(), 1); rc != 0) {
      TQS_print_debug(stderr,
                      "DB_rastercolumn_create_views Error(%d), unable to duplicate %s's grants.\n",
                      rc, user_table);
      const TQ_ERROR kept = session->xerr;
      for (const std::string& w : views) DB_view_drop(session, w.c_str());
      session->xerr = kept;
      return rc;
    }
  }
  return TQ_SUCCESS;
}

// Tries all three views even after a failure and returns the first one that is not a missing view,
// so a partly removed set can be cleared by calling again.
int S_drop_views(DB_SESSION* session, int32_t view_id) {
  int first = TQ_SUCCESS;
  for (const std::string& v : {ras_table(session, view_id), bnd_table(session, view_id),
                               blk_table(session, view_id)}) {
    const int rc = DB_view_drop(session, v.c_str());
    if (rc != 0 && rc != TQ_VIEW_NOEXIST && first == TQ_SUCCESS) first = rc;
  }
  if (first == TQ_SUCCESS) db_clear_xerr(session);
  return first;
}



}  // namespace

extern "C" {

int DB_rastercolumn_create_tables(DB_SESSION* session, int32_t rastercolumn_id,
                                  const char* user_table) {
  return entry(session, user_table != nullptr, false, [&]() -> int {
    // user_table is checked as a table name, not as a plain identifier. It is used only as the
    // source of the grants to copy; the names of the new tables come from the column id.
    if (db_is_sql_table_name(user_table) == 0) return TQ_INVALID_ARGUMENT;
    return S_create_tables(session, rastercolumn_id, user_table);
  });
}

int DB_rastercolumn_drop_tables(DB_SESSION* session, int32_t rastercolumn_id) {
  return entry(session, true, false, [&] { return S_drop_tables(session, rastercolumn_id); });
}

int DB_rastercolumn_truncate_tables(DB_SESSION* session, const TQ_RASCOLINFO* column,
                                    const TQ_REGINFO* registration) {
  return entry(session, column != nullptr, false, [&]() -> int {
    if (!S_names_valid(*column)) return TQ_INVALID_ARGUMENT;
    return S_truncate(session, *column, registration);
  });
}

int DB_rastercolumn_set_null(DB_SESSION* session, const TQ_RASCOLINFO* column,
                             const TQ_REGINFO* registration) {
  return entry(session, column != nullptr, false, [&]() -> int {
    if (!S_names_valid(*column)) return TQ_INVALID_ARGUMENT;
    return S_set_null(session, *column, registration);
  });
}

int DB_rastercolumn_create_user_trigger(DB_SESSION* session, const TQ_RASCOLINFO* column) {
  return entry(session, column != nullptr, false, [&]() -> int {
    if (!S_names_valid(*column)) return TQ_INVALID_ARGUMENT;
    return S_create_trigger(session, *column);
  });
}

int DB_rastercolumn_drop_user_trigger(DB_SESSION* session, int32_t rastercolumn_id) {
  return entry(session, true, false, [&] { return S_drop_trigger(session, rastercolumn_id); });
}

int DB_rastercolumn_grant_access(DB_SESSION* session, const TQ_RASCOLINFO* column,
                                 int32_t privileges, int32_t grant_option, const char* grantee) {
  return entry(session, column != nullptr && grantee != nullptr, true, [&]() -> int {
    // The grantee becomes part of the grant statements just as the column's names do, so it has to
    // pass the same identifier test. The revoke entry point below applies the same rule.
    if (!S_names_valid(*column) || db_is_sql_identifier(grantee) == 0) return TQ_INVALID_ARGUMENT;
    return S_grant(session, *column, privileges, grant_option, grantee);
  });
}

int DB_rastercolumn_revoke_access(DB_SESSION* session, const TQ_RASCOLINFO* column,
                                  int32_t privileges, const char* grantee) {
  return entry(session, column != nullptr && grantee != nullptr, true, [&]() -> int {
    if (!S_names_valid(*column) || db_is_sql_identifier(grantee) == 0) return TQ_INVALID_ARGUMENT;
    return S_revoke(session, *column, privileges, grantee);
  });
}

int DB_rastercolumn_set_load_mode(DB_SESSION* session, const TQ_RASCOLINFO* column,
                                  const TQ_REGINFO* registration, int on) {
  return entry(session, column != nullptr, false, [&]() -> int {
    if (!S_names_valid(*column)) return TQ_INVALID_ARGUMENT;
    return S_load_mode(session, *column, registration, on);
  });
}

int DB_rastercolumn_create_views(DB_SESSION* session, int32_t view_id, const char* user_table,
                                 int32_t base_id) {
  return entry(session, user_table != nullptr, false, [&]() -> int {
    if (db_is_sql_table_name(user_table) == 0) return TQ_INVALID_ARGUMENT;
    return S_create_views(session, view_id, user_table, base_id);
  });
}

int DB_rastercolumn_drop_views(DB_SESSION* session, int32_t view_id) {
  return entry(session, true, false, [&] { return S_drop_views(session, view_id); });
}

}  // extern "C"
