// LONG RAW to BLOB conversion of registered tables on the test program's own database: values
// byte for byte (NULL, empty, 60000 bytes, 1 MB), a lost snapshot and a full rollback segment
// during the copy, a run that stops after the old column is gone, and the refused direction.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>

#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/core/db_sda.h"
#include "dblayer/oci8/core/db_session.h"
#include "tests/support/db_host.h"
#include "tests/support/test_support.h"
#include "vek/db_instance.h"
#include "vek/vek_codes.h"

namespace {

using namespace vek::test;

// Converts LONG RAW columns to BLOB on a live database and compares a digest of the rows before
// and after. The conversion copies through a scratch table, so the tests also check that this
// table is gone at the end, or that it still holds the rows after an interrupted run. Errors in
// the middle of a run come from the VEKDB_OCI8_FAULTS variable, which ScopedEnv sets for one
// scope. The last test does the same for the feature table of a layer, which needs the system
// tables and a LAYERS row first.
TQ_REGINFO reg(const char* table) {
  TQ_REGINFO r{};
  std::memcpy(r.tag, "ReG", 4);
  r.registration_id = 1;
  vek::db::store(r.owner, sizeof r.owner, "VEK");
  vek::db::store(r.table_name, sizeof r.table_name, table);
  return r;
}

// The per-row fingerprint of the data column: id, NULL or length and digest.
std::string fingerprint(const std::string& table = "bin") {
  // Joining NULL to text gives NULL, so coalesce turns a NULL value into "1=null" while an empty
  // one reads "2=0:" and a digest. The cast to bytea lets the same query run on the column before
  // and after its type changes.
  return "SELECT string_agg(id || '=' || coalesce(length(data::bytea) || ':' || "
         "md5(data::bytea), 'null'), ' ' ORDER BY id) FROM vek." + table;
}
const std::string kFingerprint = fingerprint();

// A table with a NULL, an empty value, 60000 bytes and 1 MB in a LONG RAW column.
std::string make_long_raw_table(DB_SESSION* s, const std::string& table = "bin") {
  EXPECT_EQ(db_sda_execute_immediate(
                s, ("CREATE TABLE " + table + " (id INTEGER NOT NULL, data LONG RAW)").c_str(), 0,
                DB_EXEC_DDL),
            0);
  for (int id = 1; id <= 4; ++id) {
    // Committed row by row, because the update that fills the data runs outside this session.
    EXPECT_EQ(db_sda_execute_immediate(s,
                                       ("INSERT INTO " + table + " (id) VALUES (" +
                                        std::to_string(id) + ")")
                                           .c_str(),
                                       0, DB_EXEC_COMMIT),
              0);
  }
  // Row 3 is 60000 times the byte a5. Row 4 has 1048576 bytes counting 01, 02 up to ff, then 00
  // and round again, so a lost or misplaced piece of the copy is likely to change the digest.
  auto r = Database::get().super(
      "UPDATE vek." + table + " SET data = CASE id WHEN 1 THEN NULL WHEN 2 THEN ''::bytea "
      "WHEN 3 THEN decode(repeat('a5', 60000), 'hex') "
      "ELSE (SELECT string_agg(decode(lpad(to_hex(g % 256), 2, '0'), 'hex'), ''::bytea) FROM "
      "generate_series(1, 1048576) g) END");
  EXPECT_TRUE(r.ok) << r.message;
  return one(fingerprint(table));
}

VEK_DATABASE_SUITE(ConvertBinary);

TEST(ConvertBinary, BlobToLongRawIsRefusedBeforeAnyStatement) {
  SessionPtr s = open_owner_session();
  ASSERT_TRUE(s);
  TQ_LAYERINFO layer{};
  int32_t kind = 0;
  int attributes = 0;
  int features = 0;
  // The direction 0, like the 2 below, is refused with -1008. The table NOSUCH does not exist, so
  // this code shows that the direction is checked before the table is looked up.
  EXPECT_EQ(DB_convert_binary_layer(s.get(), &layer, 0, &kind, reg("NOSUCH"), &attributes,
                                    &features),
            -1008);
  EXPECT_EQ(kind, 0);
  EXPECT_EQ(DB_convert_binary_table(s.get(), nullptr, 2, reg("NOSUCH")), -1008);
}

TEST(ConvertBinary, ATableWithoutLongRawColumns) {
  SessionPtr s = open_owner_session();
  ASSERT_TRUE(s);
  ASSERT_EQ(db_sda_execute_immediate(s.get(), "CREATE TABLE plain (id INTEGER, data BLOB)", 0,
                                     DB_EXEC_DDL),
            0);
  TQ_LAYERINFO layer{};
  vek::db::store(layer.owner, sizeof layer.owner, "VEK");
  vek::db::store(layer.table_name, sizeof layer.table_name, "PLAIN");
  layer.layer_flags = 0x10000000;
  int32_t kind = 0;
  int attributes = 0;
  int features = 0;
  // The layer already carries the flag that a conversion ends with, so the layer call answers -308
  // but still reports the kind. The table call below treats a table without LONG RAW columns as
  // finished and returns 0.
  EXPECT_EQ(DB_convert_binary_layer(s.get(), &layer, 1, &kind, reg("PLAIN"), &attributes,
                                    &features),
            -308);
  EXPECT_EQ(kind, 0x10000000);
  EXPECT_EQ(DB_convert_binary_table(s.get(), nullptr, 1, reg("PLAIN")), 0);
}

TEST(ConvertBinary, ValuesArriveByteForByteAndNullStaysNull) {
  struct Case {
    const char* name;
    int32_t autocommit;
    const char* faults;
    const char* table;    // as created, lower case
    const char* scratch;  // the scratch table the conversion goes through
  };
  // A fault names an error, the occurrence and a piece of the statement it hits: "1555@2:FOR
  // UPDATE" raises Oracle's "snapshot too old" at the second statement with FOR UPDATE. Each fault
  // here strikes once, and the conversion has to recover and return 0.
  const Case cases[] = {
      {"one pass", 0, nullptr, "bin", "bin__bc"},
      {"commit after every row", 1, nullptr, "bin", "bin__bc"},
      {"snapshot lost on a later select", 1, "1555@2:FOR UPDATE", "bin", "bin__bc"},
      {"full rollback segment on the scratch copy", 0, "1650@1:TO_LOB", "bin", "bin__bc"},
      // 26 characters and more: the one shared scratch name, which no caller could give.
      {"a name of 26 characters", 0, nullptr, "bin_with_a_name_of_26_chrs",
       "_attr_bin_conv_tbl_"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The autocommit setting is part of the configuration a session is opened with, so each case
    // opens its own.
    SessionPtr s = open_owner_session(host_config(c.autocommit));
    ASSERT_TRUE(s);
    // Removes the table of the previous case. The result is ignored because the first case has
    // nothing to drop.
    db_sda_execute_immediate(s.get(), ("DROP TABLE " + std::string(c.table)).c_str(), 0,
                             DB_EXEC_DDL);
    const std::string before = make_long_raw_table(s.get(), c.table);
    // Makes sure the data really has a NULL and an empty value, since the comparison after the
    // conversion is meant to keep the two apart.
    ASSERT_NE(before.find("1=null 2=0:"), std::string::npos) << before;
    std::unique_ptr<ScopedEnv> fault;
    // Set after the table is built, so that the set-up statements neither meet the fault nor count
    // towards it; it is reset before the checks.
    if (c.faults != nullptr) fault = std::make_unique<ScopedEnv>("VEKDB_OCI8_FAULTS", c.faults);
    std::string upper = c.table;
    // The registration takes the name in upper case, while the catalog queries below use lower
    // case. The cast keeps toupper away from negative values, for which it is undefined.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    ASSERT_EQ(DB_convert_binary_table(s.get(), nullptr, 1, reg(upper.c_str())), 0)
        << DB_instance_get_xerr(s.get()).message;
    fault.reset();
    EXPECT_EQ(one(fingerprint(c.table)), before);
    // In the test database BLOB is a domain, so the new type shows up as the domain name and not
    // as a plain data type.
    EXPECT_EQ(one("SELECT domain_name FROM information_schema.columns WHERE table_schema = "
                  "'vek' AND table_name = '" + std::string(c.table) + "' AND column_name = 'data'"),
              "blob");
    EXPECT_EQ(one("SELECT count(*) FROM pg_tables WHERE schemaname = 'vek' AND tablename = '" +
                  std::string(c.scratch) + "'"),
              "0");
  }
  // A name from outside with the same leading "_" is still refused.
  SessionPtr s = open_owner_session();
  ASSERT_TRUE(s);
  EXPECT_EQ(DB_table_drop(s.get(), "_ATTR_BIN_CONV_TBL_"), TQ_INVALID_ARGUMENT);
}

TEST(ConvertBinary, ARunStoppedAfterTheDropResumesFromTheScratchTable) {
  SessionPtr s = open_owner_session();
  ASSERT_TRUE(s);
  const std::string before = make_long_raw_table(s.get());
  {
    // Fails the statement that adds the new column, when the old one is already dropped. The fault
    // ends with this block, so the second run goes through.
    ScopedEnv fault("VEKDB_OCI8_FAULTS", "1031@1:ADD data BLOB");
    EXPECT_NE(DB_convert_binary_table(s.get(), nullptr, 1, reg("BIN")), 0);
  }
  // At this point the values exist only in the scratch table, so the failed run must leave all 4
  // rows there.
  EXPECT_EQ(one("SELECT count(*) FROM vek.bin__bc"), "4");
  // The same call as before, with no sign from the caller that it is a second attempt: the
  // leftover scratch table has to be recognised and used.
  ASSERT_EQ(DB_convert_binary_table(s.get(), nullptr, 1, reg("BIN")), 0)
      << DB_instance_get_xerr(s.get()).message;
  EXPECT_EQ(one(kFingerprint), before);
  EXPECT_EQ(one("SELECT count(*) FROM pg_tables WHERE schemaname = 'vek' AND tablename = "
                "'bin__bc'"),
            "0");
}

TEST(ConvertBinary, AFullRollbackSegmentThatNeverClearsEnds) {
  SessionPtr s = open_owner_session();
  ASSERT_TRUE(s);
  const std::string before = make_long_raw_table(s.get());
  // The range makes every retry of the copy fail as well, so the conversion has to give up with an
  // error. A single 1650 is survived in the case table above.
  ScopedEnv fault("VEKDB_OCI8_FAULTS", "1650@1-100000:TO_LOB");
  EXPECT_NE(DB_convert_binary_table(s.get(), nullptr, 1, reg("BIN")), 0);
  // The source column is untouched and the scratch table gone.
  EXPECT_EQ(one(kFingerprint), before);
  EXPECT_EQ(one("SELECT count(*) FROM pg_tables WHERE schemaname = 'vek' AND tablename = "
                "'bin__bc'"),
            "0");
}

TEST(ConvertBinary, ALayersLongRawFeatureTableIsRebuiltAsBlob) {
  vek::test::TempHome home;
  SessionPtr s = open_owner_session(host_config(0, 5));  // the layer is read through the layer cache
  ASSERT_TRUE(s);
  ASSERT_TRUE(vek::test::make_instance(s.get()));
  DBTUNE_FAILED_ROW failed{};
  // The import reports on stderr; the text is captured to be shown if the import fails.
  testing::internal::CaptureStderr();
  const int imported = DB_instance_import_dbtune(s.get(), "dbtune.vek", &failed);
  const std::string printed = testing::internal::GetCapturedStderr();
  ASSERT_EQ(imported, 0) << printed;
  auto r = Database::get().super(
      "INSERT INTO vek.spatial_references (srid, falsex, falsey, xyunits, falsez, zunits, falsem, "
      "munits, srtext) VALUES (1, 0, 0, 1, 0, 1, 0, 1, 'x'); INSERT INTO vek.layers (layer_id, "
      "owner, table_name, spatial_column, eflags, layer_mask, gsize1, gsize2, gsize3, minx, "
      "miny, maxx, maxy, cdate, srid, base_layer_id) VALUES (5, 'VEK', 'ROADS', 'SHAPE', "
      "16777216, 0, 1, 0, 0, 0, 0, 1, 1, 0, 1, 0)");
  ASSERT_TRUE(r.ok) << r.message;
  const char* ddl[] = {
      "CREATE TABLE roads (id INTEGER, shape INTEGER)",
      "CREATE TABLE f5 (fid INTEGER NOT NULL, numofpts INTEGER NOT NULL, entity SMALLINT NOT "
      "NULL, eminx FLOAT(64) NOT NULL, eminy FLOAT(64) NOT NULL, emaxx FLOAT(64) NOT NULL, emaxy "
      "FLOAT(64) NOT NULL, eminz FLOAT(64) NULL, emaxz FLOAT(64) NULL, min_measure FLOAT(64) "
      "NULL, max_measure FLOAT(64) NULL, area FLOAT(64) NOT NULL, len FLOAT(64) NOT NULL, "
      "points LONG RAW, CONSTRAINT f5_pk PRIMARY KEY (fid))",
  };
  // ROADS has no LONG RAW column; F5, named after layer id 5, holds the only one.
  for (const char* sql : ddl) ASSERT_EQ(db_sda_execute_immediate(s.get(), sql, 0, DB_EXEC_DDL), 0);
  // Feature ids 1 to 250 take the windows 1-100, 101-200 and 201-300.
  r = Database::get().super(
      "INSERT INTO vek.f5 (fid, numofpts, entity, eminx, eminy, emaxx, emaxy, area, len, points) "
      "SELECT g, 1, 1, 0, 0, 1, 1, g, 0, decode(repeat(lpad(to_hex(g % 256), 2, '0'), g), "
      "'hex') FROM generate_series(1, 250) g");
  ASSERT_TRUE(r.ok) << r.message;
  // Row g holds g copies of the byte g, from one 01 to 250 times fa, so rows mixed up or cut at a
  // window edge change this digest.
  const std::string before =
      one("SELECT md5(string_agg(fid || ':' || md5(points::bytea), ',' ORDER BY fid)) FROM vek.f5");

  TQ_LAYERINFO layer{};
  layer.layer_id = 5;
  // The same value as the 16777216 in the LAYERS row, so record and table agree on the storage
  // before the conversion.
  layer.layer_flags = 0x1000000;
  vek::db::store(layer.owner, sizeof layer.owner, "VEK");
  vek::db::store(layer.table_name, sizeof layer.table_name, "ROADS");
  int32_t kind = 0;
  int attributes = 0;
  int features = 0;
  ASSERT_EQ(DB_convert_binary_layer(s.get(), &layer, 1, &kind, reg("ROADS"), &attributes,
                                    &features),
            0)
      << DB_instance_get_xerr(s.get()).message;
  EXPECT_EQ(kind, 0x10000000);
  // Nothing is converted in ROADS itself; the one conversion is that of the feature table.
  EXPECT_EQ(attributes, 0);
  EXPECT_EQ(features, 1);
  EXPECT_EQ(one("SELECT md5(string_agg(fid || ':' || md5(points::bytea), ',' ORDER BY fid)) FROM "
                "vek.f5"),
            before);
  EXPECT_EQ(one("SELECT domain_name FROM information_schema.columns WHERE table_schema = 'vek' "
                "AND table_name = 'f5' AND column_name = 'points'"),
            "blob");
  // The table was created with f5_pk alone. Its absence here, and the three new indexes, show that
  // F5 was rebuilt and not altered in place.
  EXPECT_EQ(one("SELECT string_agg(indexname, ',' ORDER BY indexname) FROM pg_indexes WHERE "
                "schemaname = 'vek' AND tablename = 'f5' AND indexname NOT LIKE 'vek_rowid%'"),
            "f5_area_ix2,f5_len_ix3,f5_uk1");
}

}  // namespace
