// The catalogue system tables (SPATIAL_REFERENCES, GEOMETRY_COLUMNS, LAYERS, METADATA,
// RASTER_COLUMNS, TABLE_REGISTRY, LOCATORS): their tests, which also bring older layouts up to
// date, their creation, the highest-id reads, and the whole creation and verification pass
// over every system table. The VERSION row and the state and version tables have files of
// their own.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/system/api_entry.h"
#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/core/db_names.h"
#include "vek/vek_codes.h"

namespace vek::db {
namespace {

// Creates, tests and upgrades the catalogue tables over one database session. Each table has a
// test that returns 0 when the table is usable, and a creation call that builds its CREATE TABLE
// text, runs it and then grants SELECT to PUBLIC. Some tests change the database: they add a
// column that an older layout lacks, or move rows out of a predecessor table. The C entry points
// wrap these helpers, and S_pass runs the same entry points from a fixed list, creating what a
// test reports as absent and stopping at the first error. Progress and errors go to stderr.
constexpr const char* kIndexClause =
    " PCTFREE 5 INITRANS 2 STORAGE (FREELISTS 4 INITIAL 40K               NEXT 40K MINEXTENTS "
    "1 MAXEXTENTS 200 PCTINCREASE 0)";
// Both clauses go to clause() together with the configured setting when S_statement rewrites a
// statement. The built-in statements spell out the same values in their own text, so a change to
// these defaults has to be made in kTables too, or configured and unconfigured installations will
// differ.
constexpr const char* kTableClause =
    " PCTFREE 5 PCTUSED 90 INITRANS 1 STORAGE (FREELISTS 4       INITIAL 40K NEXT 40K "
    "MINEXTENTS 1 MAXEXTENTS 200 PCTINCREASE 0)";

// One catalogue table: its upper-case name, whether its configured form puts the foreign key
// first, and the built-in statement.
struct CatalogTable {
  const char* name;
  // When true, built_in must hold a constraint whose name ends in _fk and which ends with
  // REFERENCES and a table followed by (srid), because S_statement locates and cuts it by those
  // marks.
  bool foreign_key_first;
  // S_statement edits this text by searching it, so its spacing and wording matter: constraints
  // are separated by a comma and three spaces, index storage runs from USING INDEX to the bracket
  // closing STORAGE (, and table storage starts with PCTFREE 5 PCTUSED 90.
  const char* built_in;
};

// The values are array positions: kTables and kGrants are both indexed by them. A new member needs
// an entry at the same position in both arrays, or a table would be created from one statement and
// granted by another.
enum Catalog { kSpatialRefs, kGeometryColumns, kLayers, kMetadata, kRasterColumns, kRegistry,
               kLocators };

// Without storage settings these statements run exactly as written. GEOMETRY_COLUMNS, LAYERS and
// RASTER_COLUMNS have foreign keys to spatial_references, so that table has to exist before they
// are created.
constexpr CatalogTable kTables[] = {
    {"SPATIAL_REFERENCES", false,
        "CREATE TABLE spatial_references   (srid               INTEGER NOT NULL,   description "
        "       VARCHAR2(64) NULL,   auth_name          VARCHAR2(256) NULL,   auth_srid        "
        "  INTEGER NULL,   falsex             FLOAT(64) NOT NULL,   falsey             FLOAT(64"
        ") NOT NULL,   xyunits            FLOAT(64) NOT NULL,   falsez             FLOAT(64) NO"
        "T NULL,   zunits             FLOAT(64) NOT NULL,   falsem             FLOAT(64) NOT NU"
        "LL,   munits             FLOAT(64) NOT NULL,   srtext             VARCHAR2(1024) NOT N"
        "ULL,   CONSTRAINT spatial_ref_ck1 CHECK (xyunits >= 1),   CONSTRAINT spatial_ref_ck2 C"
        "HECK (zunits  >= 1),   CONSTRAINT spatial_ref_ck3 CHECK (munits  >= 1),   CONSTRAINT s"
        "patial_ref_pk  PRIMARY KEY (srid) USING INDEX    PCTFREE 5 INITRANS 2 STORAGE (FREELIS"
        "TS 4 INITIAL 40K    NEXT 40K MINEXTENTS 1 MAXEXTENTS 200 PCTINCREASE 0))   PCTFREE 5 P"
        "CTUSED 90 INITRANS 1 STORAGE (FREELISTS 4   INITIAL 40K NEXT 40K MINEXTENTS 1 MAXEXTEN"
        "TS 200 PCTINCREASE 0)"},
    {"GEOMETRY_COLUMNS", true,
        "CREATE TABLE geometry_columns   (f_table_catalog    VARCHAR2(32)  NULL,   f_table_sche"
        "ma     VARCHAR2(32)  NOT NULL,   f_table_name       VARCHAR2(160) NOT NULL,   f_geomet"
        "ry_column  VARCHAR2(32)  NOT NULL,   g_table_catalog    VARCHAR2(32)  NULL,   g_table_"
        "schema     VARCHAR2(32)  NOT NULL,   g_table_name       VARCHAR2(160) NOT NULL,   stor"
        "age_type       INTEGER NULL,   geometry_type      INTEGER NULL,   coord_dimension    I"
        "NTEGER NULL,   max_ppr            INTEGER NULL,   srid               INTEGER NOT NULL,"
        "   CONSTRAINT geocol_pk PRIMARY KEY   (f_table_schema,f_table_name,f_geometry_column) "
        "USING INDEX   PCTFREE 5 INITRANS 2 STORAGE (FREELISTS 4 INITIAL 40K   NEXT 40K MINEXTE"
        "NTS 1 MAXEXTENTS 200 PCTINCREASE 0),   CONSTRAINT geocol_fk   FOREIGN KEY (srid) REFER"
        "ENCES spatial_references (srid))   PCTFREE 5 PCTUSED 90 INITRANS 1 STORAGE (FREELISTS "
        "4   INITIAL 40K NEXT 40K MINEXTENTS 1 MAXEXTENTS 200 PCTINCREASE 0)"},
    {"LAYERS", true,
        "CREATE TABLE layers   (layer_id           INTEGER NOT NULL,   description        VARCH"
        "AR2(65) NULL,   database_name      VARCHAR2(32) NULL,   owner              VARCHAR2(32"
        ") NOT NULL,   table_name         VARCHAR2(160) NOT NULL,   spatial_column     VARCHAR2"
        "(32) NOT NULL,   eflags             INTEGER NOT NULL,   layer_mask         INTEGER NOT"
        " NULL,   gsize1             FLOAT(64) NOT NULL,   gsize2             FLOAT(64) NOT NUL"
        "L,   gsize3             FLOAT(64) NOT NULL,   minx               FLOAT(64) NOT NULL,  "
        " miny               FLOAT(64) NOT NULL,   maxx               FLOAT(64) NOT NULL,   max"
        "y               FLOAT(64) NOT NULL,   cdate              INTEGER NOT NULL,   layer_con"
        "fig       VARCHAR2(32) NULL,   optimal_array_size INTEGER NULL,   stats_date         I"
        "NTEGER NULL,   minimum_id         INTEGER NULL,   srid               INTEGER NOT NULL,"
        "   base_layer_id      INTEGER NOT NULL,   CONSTRAINT layers_uk  UNIQUE (layer_id) USIN"
        "G INDEX    PCTFREE 5 INITRANS 2 STORAGE (FREELISTS 4 INITIAL 40K   NEXT 40K MINEXTENTS"
        " 1 MAXEXTENTS 200 PCTINCREASE 0),   CONSTRAINT layers_pk  PRIMARY KEY (owner,table_nam"
        "e,spatial_column)   USING INDEX PCTFREE 5 INITRANS 2 STORAGE (FREELISTS 4 INITIAL 40K "
        "  NEXT 40K MINEXTENTS 1 MAXEXTENTS 200 PCTINCREASE 0),   CONSTRAINT layers_fk  FOREIGN"
        " KEY (srid)   REFERENCES spatial_references (srid))   PCTFREE 5 PCTUSED 90 INITRANS 1 "
        "STORAGE (FREELISTS 4   INITIAL 40K NEXT 40K MINEXTENTS 1 MAXEXTENTS 200 PCTINCREASE 0)"},
    {"METADATA", false,
        "CREATE TABLE metadata   (record_id            INTEGER       NOT NULL,   object_name   "
        "       VARCHAR2(32)  NOT NULL,   object_owner         VARCHAR2(32)  NOT NULL,   object"
        "_type          INTEGER       NOT NULL,   class_name           VARCHAR2(32)      NULL, "
        "  property             VARCHAR2(32)      NULL,   prop_value           VARCHAR2(255)   "
        "  NULL,   description          VARCHAR2(65)      NULL,   creation_date        DATE    "
        "      NOT NULL,   CONSTRAINT metadata_pk PRIMARY KEY (record_id) USING INDEX   PCTFREE"
        " 5 INITRANS 2 STORAGE (FREELISTS 4 INITIAL 40K   NEXT 40K MINEXTENTS 1 MAXEXTENTS 200 "
        "PCTINCREASE 0))   PCTFREE 5 PCTUSED 90 INITRANS 1 STORAGE (FREELISTS 4   INITIAL 40K N"
        "EXT 40K MINEXTENTS 1 MAXEXTENTS 200 PCTINCREASE 0)"},
    {"RASTER_COLUMNS", true,
        "CREATE TABLE raster_columns   (rastercolumn_id      INTEGER       NOT NULL,   descript"
        "ion          VARCHAR2(65)      NULL,   database_name        VARCHAR2(32)      NULL,   "
        "owner                VARCHAR2(32)  NOT NULL,   table_name           VARCHAR2(160) NOT "
        "NULL,   raster_column        VARCHAR2(32)  NOT NULL,   cdate                INTEGER   "
        "    NOT NULL,   config_keyword       VARCHAR2(32)      NULL,   minimum_id           IN"
        "TEGER           NULL,   base_rastercolumn_id INTEGER       NOT NULL,   rastercolumn_ma"
        "sk    INTEGER       NOT NULL,   srid                 INTEGER           NULL,   CONSTRA"
        "INT rascol_uk UNIQUE (rastercolumn_id) USING INDEX   PCTFREE 5 INITRANS 2 STORAGE (FRE"
        "ELISTS 4 INITIAL 40K   NEXT 40K MINEXTENTS 1 MAXEXTENTS 200 PCTINCREASE 0),   CONSTRAI"
        "NT rascol_pk PRIMARY KEY (owner,table_name,raster_column)   USING INDEX PCTFREE 5 INIT"
        "RANS 2 STORAGE (FREELISTS 4 INITIAL 40K   NEXT 40K MINEXTENTS 1 MAXEXTENTS 200 PCTINCR"
        "EASE 0),   CONSTRAINT rascol_fk FOREIGN KEY (srid)    REFERENCES spatial_references (s"
        "rid))    PCTFREE 5 PCTUSED 90 INITRANS 1 STORAGE (FREELISTS 4   INITIAL 40K NEXT 40K M"
        "INEXTENTS 1 MAXEXTENTS 200 PCTINCREASE 0)"},
    {"TABLE_REGISTRY", false,
        "CREATE TABLE table_registry   (registration_id    INTEGER NOT NULL,   table_name      "
        "   VARCHAR2(160) NOT NULL,   owner              VARCHAR2(32) NOT NULL,   rowid_column "
        "      VARCHAR2(32) NULL,   description        VARCHAR2(65) NULL,   object_flags       "
        "INTEGER NOT NULL,   registration_date  INTEGER NOT NULL,   config_keyword     VARCHAR2"
        "(32) NULL,   minimum_id         INTEGER NULL,   imv_view_name      VARCHAR2(32) NULL, "
        "  CONSTRAINT registry_pk PRIMARY KEY      (registration_id) USING INDEX    PCTFREE 5 I"
        "NITRANS 2 STORAGE (FREELISTS 4 INITIAL 40K    NEXT 40K MINEXTENTS 1 MAXEXTENTS 200 PCT"
        "INCREASE 0),    CONSTRAINT registry_uk2 UNIQUE (table_name,owner)    USING INDEX PCTFR"
        "EE 5 INITRANS 2    STORAGE (FREELISTS 4 INITIAL 40K NEXT 40K MINEXTENTS 1    MAXEXTENT"
        "S 200 PCTINCREASE 0))    PCTFREE 5 PCTUSED 90 INITRANS 1 STORAGE (FREELISTS 4    INITI"
        "AL 40K NEXT 40K MINEXTENTS 1 MAXEXTENTS 200    PCTINCREASE 0)"},
    {"LOCATORS", false,
        "CREATE TABLE locators   (locator_id   INTEGER NOT NULL,   name         VARCHAR2(32) NO"
        "T NULL,   owner        VARCHAR2(32) NOT NULL,   category     VARCHAR2(32) NOT NULL,   "
        "type         INTEGER NOT NULL,   description  VARCHAR2(64) NULL,   CONSTRAINT locators"
        "_pk PRIMARY KEY (locator_id)   USING INDEX PCTFREE 5 INITRANS 2 STORAGE (FREELISTS 4  "
        " INITIAL 40K  NEXT 40K MINEXTENTS 1 MAXEXTENTS 200 PCTINCREASE 0),   CONSTRAINT locato"
        "rs_uk UNIQUE (name,owner) USING INDEX   PCTFREE 5 INITRANS 2 STORAGE (FREELISTS 4 INIT"
        "IAL 40K   NEXT 40K MINEXTENTS 1 MAXEXTENTS 200 PCTINCREASE 0))   PCTFREE 5 PCTUSED 90 "
        "INITRANS 1 STORAGE (FREELISTS 4   INITIAL 40K NEXT 40K MINEXTENTS 1 MAXEXTENTS 200 PCT"
        "INCREASE 0)"},
};

// One grant for each Catalog value, in enum order. S_create runs it straight after the table's own
// statement.
constexpr const char* kGrants[] = {
    "GRANT SELECT ON spatial_references TO PUBLIC", "GRANT SELECT ON geometry_columns TO PUBLIC",
    "grant select on layers to public",             "GRANT SELECT ON metadata TO PUBLIC",
    "GRANT SELECT ON raster_columns TO PUBLIC",     "GRANT SELECT ON table_registry TO PUBLIC",
    "GRANT SELECT ON locators TO PUBLIC"};

// The configured statement: the built-in one with each index's storage after USING INDEX
// replaced by index, the table's storage after the column list by body, and (for the tables
// that have one) the foreign key moved before the other constraints.
std::string S_statement(Catalog table, const DBTUNE_SYSTAB_CONFIG* storage) {
  // The edits run in a fixed order: foreign key, index storage, table storage. The first two
  // search for marks in the built-in text, and the last cuts off everything after the column list.
  const CatalogTable& t = kTables[table];
  if (!configured(storage)) return t.built_in;
  std::string sql = t.built_in;
  if (t.foreign_key_first) {
    // Finds the start of the foreign key by searching back from its name to the separator before
    // it. The raster name is followed by one space and FOREIGN. The geometry and layers names are
    // padded with more spaces, so for them the first search fails and the shorter "_fk " is used.
    const std::size_t fk = sql.rfind(",   CONSTRAINT ", sql.find("_fk FOREIGN") == std::string::npos
                                                            ? sql.find("_fk ")
                                                            : sql.find("_fk FOREIGN"));
    // The constraint ends after the (srid) that follows REFERENCES, and 6 is the length of that
    // text. Searching from REFERENCES matters because FOREIGN KEY (srid) holds the same text
    // earlier.
    const std::size_t fk_end = sql.find("(srid)", sql.find("REFERENCES", fk)) + 6;
    // Skips the 4 characters of the leading comma and three spaces, so the constraint can be put
    // back with its separator behind it instead of in front.
    const std::string constraint = sql.substr(fk + 4, fk_end - fk - 4);
    sql.erase(fk, fk_end - fk);
    // For LAYERS the list ran layers_uk, layers_pk, layers_fk and now runs layers_fk, layers_uk,
    // layers_pk. The erase took the separator in front of the key, so the last constraint is again
    // followed directly by the bracket that closes the column list.
    sql.insert(sql.find("CONSTRAINT"), constraint + ",   ");
  }
  const std::string index = clause(storage, storage->B_INDEX_USER, kIndexClause);
  const std::string using_index = "USING INDEX";
  // Handles each index in turn; LAYERS has two, for layers_uk and layers_pk. The next search
  // starts at the last character of the text just inserted, so the new clause is not scanned
  // again. With a match at 100 and a 10-character index, the insertion fills 111 to 121 and the
  // search resumes at 121.
  for (std::size_t at = sql.find(using_index); at != std::string::npos;
       at = sql.find(using_index, at + using_index.size() + index.size())) {
    const std::size_t from = at + using_index.size();
    // The first closing bracket after STORAGE ( ends the index storage. The bracket or comma that
    // follows belongs to the column list and must stay.
    const std::size_t to = sql.find(')', sql.find("STORAGE (", from)) + 1;
    sql.replace(from, to - from, " " + index);
  }
  // Searching from the end finds the table's own storage. The nearest closing bracket before it
  // closes the column list, so everything after that bracket is replaced in one go.
  const std::size_t table_clause = sql.rfind("PCTFREE 5 PCTUSED 90");
  sql.replace(sql.rfind(')', table_clause) + 1, std::string::npos,
              " " + clause(storage, storage->B_STORAGE, kTableClause));
  return sql;
}

// Shared by the creation entry points and by the migration in S_migrated_exists. The grant is
// attempted only once the table exists, and the first nonzero code from either statement is
// returned.
int S_create(DB_SESSION* session, Catalog table, const DBTUNE_SYSTAB_CONFIG* storage) {
  const std::string sql = S_statement(table, storage);
  if (int rc = db_sda_execute_immediate(session, sql.c_str(), 1, DB_EXEC_DDL); rc != 0)
    return rc;
  return db_sda_execute_immediate(session, kGrants[table], 1, DB_EXEC_COMMIT);
}

// Any failure of a plain probe other than the two named ones counts as -1.
int S_probe_or_failure(DB_SESSION* session, const std::string& sql) {
  const int rc = probe(session, sql.c_str());
  return rc == 0 || rc == TQ_TABLE_NOEXIST || rc == TQ_COLUMN_NOEXIST ? rc : TQ_FAILURE;
}

// A missing description column is repaired on the spot, and the result of the ALTER becomes the
// result of the test, so 0 also means "just upgraded". Oracle appends an added column at the end,
// while a newly created table has description second, so SQL against this table should name its
// columns rather than rely on their order.
int S_spatial_ref_exists(DB_SESSION* session) {
  const int rc = S_probe_or_failure(session,
                                    format("SELECT description FROM %s.spatial_references", kOwner));
  if (rc != TQ_COLUMN_NOEXIST) return rc;
  return db_sda_execute_immediate(
      session,
      format("ALTER TABLE %s.spatial_references ADD (description VARCHAR2(%d) NULL)", kOwner, 64)
          .c_str(),
      0, DB_EXEC_DDL);
}

// Judges the layout by the first column instead of probing a named one. In the built-in statement
// that column is f_table_catalog, a VARCHAR2(32), so a table whose first column is described
// differently yields TQ_INVALID_TYPE, which S_pass reports as an inconsistent type.
int S_geocol_exists(DB_SESSION* session) {
  DB_SDA sda;
  db_sda_init(session, &sda);
  char name[64];
  db_geometry_columns_table_name(name, sizeof name);
  int rc = db_sda_prepare_stmt(&sda, format("SELECT * FROM %s", name).c_str());
  if (rc != 0) {
    // The error has to be read before db_sda_free releases the statement. Only a missing table is
    // translated, to the code that makes S_pass create it; other prepare errors are returned as
    // they came.
    if (db_sda_get_error(&sda).ora_code == DB_ORA_TABLE_NOT_FOUND) rc = TQ_TABLE_NOEXIST;
    db_sda_free(&sda);
    return rc;
  }
  DB_COLUMN_DESC column{};
  // Column positions start at 1 here. A missing table may also come to light at this call instead
  // of at the prepare, so the branch below accepts both the Oracle code and the library's own code
  // for it.
  rc = db_sda_describe_column(&sda, &column, 1);
  if (rc == 0) {
    rc = column.data_type == 1 && column.data_size == 32 ? 0 : TQ_INVALID_TYPE;
  } else if (rc == DB_ORA_TABLE_NOT_FOUND || rc == TQ_TABLE_NOEXIST) {
    rc = TQ_TABLE_NOEXIST;
  } else {
    // Copies the statement's error to the session before the statement is freed, so that the
    // caller can still print it after getting TQ_DBMS_ERROR.
    db_set_dbms_error(session, db_sda_get_error(&sda));
    rc = TQ_DBMS_ERROR;
  }
  db_sda_free(&sda);
  return rc;
}

// Treats two missing columns differently. Without layer_mask the table is left alone and
// TQ_COLUMN_NOEXIST is returned, on which S_pass stops and asks for a schema upgrade. Without
// base_layer_id the column is added here.
int S_layers_exists(DB_SESSION* session) {
  char name[64];
  db_layers_table_name(session, name, sizeof name);
  const std::string layers = name;
  int rc = probe(session, format("SELECT layer_mask FROM %s", layers.c_str()).c_str());
  // The layers table has its own code for "missing", and the LAYERS step in S_pass compares
  // against that one, not against TQ_TABLE_NOEXIST.
  if (rc == TQ_TABLE_NOEXIST) return TQ_LAYERS_TABLE_NOEXIST;
  if (rc == TQ_COLUMN_NOEXIST) return rc;
  if (rc != 0) return TQ_FAILURE;
  rc = probe(session, format("SELECT base_layer_id FROM %s", layers.c_str()).c_str());
  // The DEFAULT 0 is needed because Oracle refuses to add a NOT NULL column without a default to a
  // table that already has rows. Existing layers therefore get base_layer_id 0.
  if (rc == TQ_COLUMN_NOEXIST)
    return db_sda_execute_immediate(
        session,
        format("ALTER TABLE %s ADD (base_layer_id INTEGER DEFAULT 0 NOT NULL)", layers.c_str())
            .c_str(),
        0, DB_EXEC_DDL);
  return rc == 0 ? 0 : TQ_FAILURE;
}

// METADATA and LOCATORS replace older tables: a missing new table with the old one present is
// created and filled from the old one, which is dropped only after the copy. A pass that
// finds both tables finishes an earlier migration: it copies into a new table that is still
// empty, and drops the old table once every one of its rows is in the new one.
struct Migration {
  Catalog table;
  const char* name;
  const char* old_name;
  // Column selected to test the new table; "*" tests only that the table can be read. A named
  // column also checks the layout: a locators table without type gives a code other than "no
  // table" and ends the test with it.
  const char* probe_column;
  // The same for the old table, where a nonzero result means there is nothing to migrate. A
  // vekmetadata table is taken as the predecessor only if it has a value column.
  const char* old_probe_column;
  // Identifies a row in both tables, and is the primary key of the new one. The check before the
  // old table is dropped compares rows by this column alone.
  const char* key;
};

// Returns 0 when the new table is there at the end, whether it was found or migrated, and
// TQ_TABLE_NOEXIST when neither table is there, which leaves an ordinary creation to S_pass. If
// the copy fails after the new table was created, the next run finds both tables with the new one
// empty and takes up the work from there.
int S_migrated_exists(DB_SESSION* session, const Migration& m) {
  const std::string table = format("%s.%s", kOwner, m.name);
  const std::string old_table = format("%s.%s", kOwner, m.old_name);
  // Columns are matched by position, not by name, so the old table must have the same number of
  // columns in the same order with compatible types. This is what lets the old value column fill
  // prop_value.
  const std::string copy = format("insert into %s select * from %s", table.c_str(), old_table.c_str());
  const std::string drop = format("drop table %s", old_table.c_str());
  int rc = probe(session, format("SELECT %s FROM %s", m.probe_column, table.c_str()).c_str());
  const bool present = rc == 0;
  // An error other than a missing table ends the test before anything is changed, so an unreadable
  // table is never taken for an absent one.
  if (rc != 0 && rc != TQ_TABLE_NOEXIST) return rc;
  const int old_rc =
      probe(session, format("SELECT %s FROM %s", m.old_probe_column, old_table.c_str()).c_str());
  if (present) {
    if (old_rc != 0) return 0;
    int32_t rows = 0;
    if ((rc = select_int(session, format("SELECT COUNT(*) FROM %s", table.c_str()).c_str(),
                         &rows)) != 0)
      return rc;
    // Copying only into an empty table avoids duplicate keys: if some rows were already there,
    // inserting them all again would break the primary key and fail the whole statement.
    if (rows == 0 && (rc = db_sda_execute_immediate(session, copy.c_str(), 1, DB_EXEC_DDL)) != 0)
      return rc;
    // Counts old rows whose key is absent from the new table. With keys 1 to 5 in the old table
    // and 1 to 3 in the new one, missing is 2: nothing is copied or dropped and the result is
    // still 0. With an empty new table the copy runs first, missing becomes 0 and the old table is
    // dropped.
    int32_t missing = 0;
    if ((rc = select_int(session,
                         format("SELECT COUNT(*) FROM %s o WHERE NOT EXISTS (SELECT 1 FROM %s n "
                                "WHERE n.%s = o.%s)",
                                old_table.c_str(), table.c_str(), m.key, m.key)
                             .c_str(),
                         &missing)) != 0)
      return rc;
    return missing == 0 ? db_sda_execute_immediate(session, drop.c_str(), 1, DB_EXEC_DDL) : 0;
  }
  // At this point rc is still TQ_TABLE_NOEXIST from the first probe, and S_pass acts on it by
  // creating the table.
  if (old_rc != 0) return rc;
  // The test functions receive no storage settings, so the migration obtains its own before
  // creating the table.
  DBTUNE_SYSTAB_CONFIG fresh{};
  read_data_dictionary(session, &fresh);
  if ((rc = S_create(session, m.table, &fresh)) != 0) return rc;
  // The order is create, copy, drop, and each failure returns at once, so the old rows are still
  // there if the copy does not succeed.
  if ((rc = db_sda_execute_immediate(session, copy.c_str(), 1, DB_EXEC_DDL)) != 0) return rc;
  return db_sda_execute_immediate(session, drop.c_str(), 1, DB_EXEC_DDL);
}

int S_metadata_exists(DB_SESSION* session) {
  return S_migrated_exists(session,
                           {kMetadata, "metadata", "vekmetadata", "*", "value", "record_id"});
}

int S_locators_exists(DB_SESSION* session) {
  return S_migrated_exists(session,
                           {kLocators, "locators", "veklocators", "type", "*", "locator_id"});
}

// Serves tables whose only known older layout lacks one column. Only TQ_COLUMN_NOEXIST triggers
// the ALTER; a missing table and other codes go back unchanged, so the caller can still tell
// "create it" from an error.
int S_added_column_exists(DB_SESSION* session, const std::string& probe_sql,
                          const char* alter_sql) {
  const int rc = probe(session, probe_sql.c_str());
  if (rc != TQ_COLUMN_NOEXIST) return rc;
  return db_sda_execute_immediate(session, alter_sql, 0, DB_EXEC_DDL);
}

// The added srid is nullable, unlike the one in GEOMETRY_COLUMNS and LAYERS, so rows that exist
// already hold NULL and satisfy the new foreign key. The formatted ALTER text is a temporary that
// lives until the call returns, so passing its c_str() is valid.
int S_rascol_exists(DB_SESSION* session) {
  return S_added_column_exists(
      session, format("SELECT srid FROM %s.raster_columns", kOwner),
      format("ALTER TABLE %s.raster_columns ADD (srid INTEGER NULL, CONSTRAINT rascol_fk "
             "FOREIGN KEY (srid) REFERENCES spatial_references (srid))",
             kOwner)
          .c_str());
}

int S_registry_exists(DB_SESSION* session) {
  return S_added_column_exists(session,
                               format("SELECT imv_view_name FROM %s.table_registry", kOwner),
                               "ALTER TABLE table_registry ADD (imv_view_name VARCHAR2(32) NULL)");
}

// Clears the session's error state first, so that an error found afterwards belongs to this read.
// In SQL, MAX over an empty table gives one row holding NULL, not an empty result.
int S_max_id(DB_SESSION* session, const char* sql, int32_t* id) {
  db_clear_xerr(session);
  return select_int(session, sql, id);
}

// One step of the pass.
struct PassStep {
  const char* name;        // in the announcement and completion lines
  const char* failure;     // the name in the failure line
  // Returns 0 for a usable table, possibly after upgrading or migrating it, so the step is then
  // done and nothing is announced.
  int (*exists)(DB_SESSION*);
  int (*create)(DB_SESSION*, const DBTUNE_SYSTAB_CONFIG*);
  // The one code from exists that means "absent, create it". Other nonzero codes end the pass.
  int missing;
};

// Declared ahead because the two halves need each other: the C entry point below calls S_pass,
// while its body takes the addresses of the entry points that the macro defines. Both unnamed
// namespace blocks are the same namespace within this source file, so the later definition
// matches.
int S_pass(DB_SESSION* session, const DBTUNE_SYSTAB_CONFIG* storage);

}  // namespace
}  // namespace vek::db

extern "C" {

// Defines the test and the creation function of one table. The session is checked for null before
// the helper runs. The helpers build std::string values, which can throw, so they run through
// api_entry with the codes for lack of memory and for general failure.
#define VEK_CATALOG_ENTRY(exists_name, create_name, impl, table)                          \
  int exists_name(DB_SESSION* session) {                                                  \
    if (session == nullptr) return TQ_NULL_ARGUMENT;                                      \
    return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,                            \
                          [&] { return vek::db::impl(session); });                        \
  }                                                                                       \
  int create_name(DB_SESSION* session, const DBTUNE_SYSTAB_CONFIG* storage) {             \
    if (session == nullptr) return TQ_NULL_ARGUMENT;                                      \
    return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {                      \
      return vek::db::S_create(session, vek::db::table, storage);                         \
    });                                                                                   \
  }

// In each use the helper and the Catalog value must belong to the same table, since nothing checks
// that they do. The last pair has veklocators in its names but tests and creates LOCATORS; the old
// veklocators table is touched only by the migration inside its test.
VEK_CATALOG_ENTRY(DB_instance_spatial_ref_table_exists, DB_instance_spatial_ref_table_create,
                  S_spatial_ref_exists, kSpatialRefs)
VEK_CATALOG_ENTRY(DB_instance_geocol_table_exists, DB_instance_geocol_table_create,
                  S_geocol_exists, kGeometryColumns)
VEK_CATALOG_ENTRY(DB_instance_layers_table_exists, DB_instance_layers_table_create,
                  S_layers_exists, kLayers)
VEK_CATALOG_ENTRY(DB_instance_metadata_table_exists, DB_instance_metadata_table_create,
                  S_metadata_exists, kMetadata)
VEK_CATALOG_ENTRY(DB_instance_rascol_table_exists, DB_instance_rascol_table_create,
                  S_rascol_exists, kRasterColumns)
VEK_CATALOG_ENTRY(DB_instance_registry_table_exists, DB_instance_registry_table_create,
                  S_registry_exists, kRegistry)
VEK_CATALOG_ENTRY(DB_instance_veklocators_table_exists, DB_instance_veklocators_table_create,
                  S_locators_exists, kLocators)
#undef VEK_CATALOG_ENTRY

int DB_instance_system_tables_exists(void) { return TQ_SUCCESS; }
int DB_instance_layers_table_upgrade(void) { return TQ_SUCCESS; }

// Both pointers are required, and a null one gives TQ_NULL_ARGUMENT before any SQL is run.
int DB_instance_get_max_metadata_id(DB_SESSION* session, int32_t* id) {
  if (session == nullptr || id == nullptr) return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    return vek::db::S_max_id(
        session, vek::db::format("SELECT MAX(record_id) FROM  %s.metadata", vek::db::kOwner).c_str(),
        id);
  });
}

int DB_instance_get_max_locator_id(DB_SESSION* session, int32_t* id) {
  if (session == nullptr || id == nullptr) return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    return vek::db::S_max_id(
        session, vek::db::format("SELECT MAX(locator_id) FROM  %s.locators", vek::db::kOwner).c_str(),
        id);
  });
}

int DB_instance_system_tables_create(DB_SESSION* session, const DBTUNE_SYSTAB_CONFIG* storage) {
  if (session == nullptr) return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return vek::db::S_pass(session, storage); });
}

}  // extern "C"

namespace vek::db {
namespace {

// Can be run again after a failure: tables that exist already pass their test and are skipped, so
// the work resumes at the first one missing. The admin check, the default transaction and the
// release step come first, and a failure in any of them returns before a catalogue table is
// tested.
int S_pass(DB_SESSION* session, const DBTUNE_SYSTAB_CONFIG* storage) {
  if (int rc = require_admin(session, "DB_instance_system_tables_create"); rc != 0) return rc;
  if (int rc = DB_trans_def_start(session); rc != 0) {
    print_dbms_error(session);
    std::fprintf(stderr, "ERROR starting default transaction. (%d).\n", rc);
    return rc;
  }
  if (int rc = db_release_step(session, storage); rc != 0) return rc;

  // Order matters: SPATIAL_REFERENCES comes first because Oracle rejects a foreign key to a table
  // that does not exist, and GEOMETRY_COLUMNS, LAYERS and RASTER_COLUMNS each reference it.
  static constexpr PassStep kSteps[] = {
      {"SPATIAL_REFERENCES", "SPATIAL_REFERENCE", DB_instance_spatial_ref_table_exists,
       DB_instance_spatial_ref_table_create, TQ_TABLE_NOEXIST},
      {"GEOMETRY_COLUMNS", "GEOMETRY_COLUMNS", DB_instance_geocol_table_exists,
       DB_instance_geocol_table_create, TQ_TABLE_NOEXIST},
      {"LAYERS", "LAYERS", DB_instance_layers_table_exists, DB_instance_layers_table_create,
       TQ_LAYERS_TABLE_NOEXIST},
      {"METADATA", "METADATA", DB_instance_metadata_table_exists,
       DB_instance_metadata_table_create, TQ_TABLE_NOEXIST},
      {"RASTER_COLUMNS", "RASTER_COLUMNS", DB_instance_rascol_table_exists,
       DB_instance_rascol_table_create, TQ_TABLE_NOEXIST},
      {"TABLE_REGISTRY", "TABLE_REGISTRY", DB_instance_registry_table_exists,
       DB_instance_registry_table_create, TQ_TABLE_NOEXIST},
      {"STATES", "STATES", DB_instance_states_table_exists, DB_instance_states_table_create,
       TQ_TABLE_NOEXIST},
      {"VERSIONS", "VERSIONS", DB_instance_versions_table_exists,
       DB_instance_versions_table_create, TQ_TABLE_NOEXIST},
      {"MVTABLES_MODIFIED", "MVTABLES_MODIFIED", DB_instance_modified_table_exists,
       DB_instance_modified_table_create, TQ_TABLE_NOEXIST},
      {"STATE_LINEAGES", "STATE_LINEAGES", DB_instance_lineages_table_exists,
       DB_instance_lineages_table_create, TQ_TABLE_NOEXIST},
      {"LOCATORS", "LOCATORS", DB_instance_veklocators_table_exists,
       DB_instance_veklocators_table_create, TQ_TABLE_NOEXIST},
  };
  for (const PassStep& step : kSteps) {
    const int rc = step.exists(session);
    if (rc == 0) continue;
    // The comparison uses the step's own code because LAYERS reports absence differently. For
    // example, TQ_LAYERS_TABLE_NOEXIST from the layers test leads to creation, while from another
    // step it would fall through to the "Unable to verify" message.
    if (rc == step.missing) {
      std::fprintf(stderr, "%s table being created...\n", step.name);
      const int created = step.create(session, storage);
      if (created == 0) {
        std::fprintf(stderr, "%s table created...\n", step.name);
        continue;
      }
      // The code from the failed creation appears only in this message; the caller gets the
      // general TQ_FAILURE.
      std::fprintf(stderr, "ERROR in creating %s table.\nError: %d\n", step.failure, created);
      print_dbms_error(session);
      return TQ_FAILURE;
    }
    // Comparing the function pointer ties the message to one table, since the same code from
    // another step would not mean a wrong type in GEOMETRY_COLUMNS.
    if (rc == TQ_INVALID_TYPE && step.exists == DB_instance_geocol_table_exists) {
      std::fprintf(stderr, "Inconsistent data type in GEOMETRY_COLUMNS table.\n");
      return TQ_FAILURE;
    }
    // Reached when layer_mask is missing, which the layers test does not repair. Creating the
    // table is no answer either, because one with that name already exists.
    if (rc == TQ_COLUMN_NOEXIST && step.exists == DB_instance_layers_table_exists) {
      std::fprintf(stderr, "Need to upgrade VEK table schema.\n");
      return TQ_FAILURE;
    }
    // Remaining codes are returned unchanged, unlike the branches above, so the caller sees the
    // reason the test gave.
    std::fprintf(stderr, "Unable to verify the existence of the %s table, error = %d.\n",
                 step.name, rc);
    print_dbms_error(session);
    return rc;
  }
  return TQ_SUCCESS;
}

}  // namespace
}  // namespace vek::db
