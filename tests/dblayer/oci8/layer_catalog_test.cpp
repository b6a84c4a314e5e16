// SPATIAL_REFERENCES through the host's calls (numbering, equal rows, the package's errors,
// reads in fetches of 100, two sessions at once) and METADATA (reads, the scan, the writers,
// where texts that would break out of the delete block).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "dblayer/oci8/layer/layer_catalog.h"
#include "dblayer/oci8/sdo/sdo_extent.h"
#include "dblayer/oci8/sdo/sdo_metadata.h"
#include "tests/dblayer/oci8/layer_fixture.h"
#include "vek/db_catalog.h"
#include "vek/db_layer.h"
#include "vek/vek_codes.h"

namespace {

using vek::test::SessionPtr;
using vek::test::open_owner_session;
using namespace vek::test::layers;

// A spatial reference record with its own COORDREF; text may be null.
struct Reference {
  // Value-initialised, so srid is 0 and the texts are empty; tests rely on this when they check
  // that a failed create leaves srid at 0.
  TQ_SPATIALREFINFO info{};
  explicit Reference(double units, const char* srtext = nullptr) {
    SgCoordRefCreate(&info.coordref);
    SgCoordRefSetXY(info.coordref, -10.0, -20.0, units);
    if (srtext != nullptr) {
      // The buffer has the full SG_COORDREF_TEXT_SIZE whatever the text's length, and strcpy
      // checks nothing, so srtext must be shorter than that. It comes from calloc because
      // release() gives it back with std::free.
      info.coordref->srtext = static_cast<char*>(std::calloc(SG_COORDREF_TEXT_SIZE, 1));
      std::strcpy(info.coordref->srtext, srtext);
    }
  }
  ~Reference() { release(info); }
  // Static, so that elements of a list the library returned can be released as well as a
  // Reference's own record. The text is freed and its pointer cleared before the coordref goes,
  // and the null check makes a second call on the same record do nothing.
  static void release(TQ_SPATIALREFINFO& r) {
    if (r.coordref == nullptr) return;
    std::free(r.coordref->srtext);
    r.coordref->srtext = nullptr;
    SgCoordRefFree(r.coordref);
    r.coordref = nullptr;
  }
};

// The suites below are aliases of this one class: each test gets a fresh owner session, while the
// tables it reads and writes live in the database. A test that needs exact numbers or counts
// therefore empties its table first or selects its own ids.
class Catalog : public ::testing::Test {
 protected:
  void SetUp() override {
    Instance::get();
    session_ = open_owner_session(vek::test::host_config(0, 5));
    // A fatal failure in SetUp keeps the test body from running, so the bodies can use s() without
    // a null check.
    ASSERT_TRUE(session_);
  }
  DB_SESSION* s() { return session_.get(); }
  // Reads the fixture's own session. Errors of a second session have to be fetched from that
  // session, as PackageErrorsAreMapped does.
  TQ_ERROR err() { return DB_instance_get_xerr(s()); }
  SessionPtr session_;
};

using SpatialRefs = Catalog;
VEK_DATABASE_SUITE(SpatialRefs);

TEST_F(SpatialRefs, NumbersFromTheLargestSridAndFindsEqualRows) {
  // Numbering starts from the largest srid present, so the table must be empty for the first
  // create to give 1.
  super("DELETE FROM vek.spatial_references");
  Reference first(100.0, "PROJCS[\"a\"]");
  ASSERT_EQ(DB_spatial_ref_create(s(), &first.info), 0) << err().message2;
  EXPECT_EQ(first.info.srid, 1);

  // Leaves a gap on purpose: with srids 1, 2 and 7 the next number must be 8, where filling the
  // gap would give 3 and counting rows would give 4.
  super("INSERT INTO vek.spatial_references (srid, falsex, falsey, xyunits, falsez, zunits, "
        "falsem, munits, srtext) VALUES (2, 0, 0, 1, 0, 1, 0, 1, 'x'), (7, 0, 0, 2, 0, 1, 0, 1, "
        "'x')");
  Reference other(200.0);
  ASSERT_EQ(DB_spatial_ref_create(s(), &other.info), 0) << err().message2;
  EXPECT_EQ(other.info.srid, 8);
  // Written with the text UNKNOWN, read back without a text buffer.
  EXPECT_EQ(one("SELECT srtext FROM vek.spatial_references WHERE srid = 8"), "UNKNOWN");

  // An equal reference: -254 and the srid of the row, nothing inserted.
  Reference again(100.0, "PROJCS[\"a\"]");
  // Offsets, units and text all match row 1. The call reports the match as an error code but still
  // fills in srid, so a caller can go on with the existing row.
  EXPECT_EQ(DB_spatial_ref_create(s(), &again.info), TQ_SPATIALREF_EXISTS);
  EXPECT_EQ(again.info.srid, 1);
  // Rows 1, 2, 7 and 8.
  EXPECT_EQ(one("SELECT count(*) FROM vek.spatial_references"), "4");

  // The units of 1.0 are a placeholder that the read must overwrite with 200. The same record is
  // then read into again, going from no text to a text, so the read has to supply the buffer that
  // the destructor later frees.
  Reference read(1.0);
  ASSERT_EQ(DB_spatial_ref_get_info(s(), 8, &read.info), 0);
  EXPECT_EQ(read.info.coordref->srtext, nullptr);
  EXPECT_EQ(read.info.coordref->xyunits, 200.0);
  EXPECT_EQ(read.info.coordref->srid, 8);
  ASSERT_EQ(DB_spatial_ref_get_info(s(), 1, &read.info), 0);
  ASSERT_NE(read.info.coordref->srtext, nullptr);
  EXPECT_STREQ(read.info.coordref->srtext, "PROJCS[\"a\"]");
  EXPECT_EQ(read.info.coordref->falsey, -20.0);
  EXPECT_GT(read.info.coordref->xycround, 0.0);
  // A failed read must leave the record as the previous read filled it, hence srid 1 and not 99 or
  // 0.
  EXPECT_EQ(DB_spatial_ref_get_info(s(), 99, &read.info), TQ_SPATIALREF_NOEXIST);
  EXPECT_EQ(read.info.srid, 1);
}

TEST_F(SpatialRefs, AlterAndDeleteCheckTheSridAndItsLayers) {
  Reference r(300.0, "GEOGCS[\"b\"]");
  std::strcpy(r.info.description, "county grid");
  std::strcpy(r.info.auth_name, "EPSG");
  r.info.auth_srid = 4326;
  ASSERT_EQ(DB_spatial_ref_create(s(), &r.info), 0) << err().message2;
  const std::string srid = std::to_string(r.info.srid);
  EXPECT_EQ(one("SELECT description || '|' || auth_name || '|' || auth_srid FROM "
                "vek.spatial_references WHERE srid = " + srid),
            "county grid|EPSG|4326");

  // An empty description is stored as null, which the query below turns into the word 'null'.
  // falsex goes from -10 to 5, so one alter is seen both clearing a column and changing a value.
  r.info.description[0] = '\0';
  r.info.coordref->falsex = 5.0;
  ASSERT_EQ(DB_spatial_ref_alter(s(), &r.info), 0) << err().message2;
  EXPECT_EQ(one("SELECT coalesce(description, 'null') || '|' || falsex FROM "
                "vek.spatial_references WHERE srid = " + srid),
            "null|5");

  Reference missing(1.0);
  missing.info.srid = 999;
  EXPECT_EQ(DB_spatial_ref_alter(s(), &missing.info), TQ_SPATIALREF_NOEXIST);
  EXPECT_EQ(DB_spatial_ref_delete(s(), 999), TQ_SPATIALREF_NOEXIST);

  Layer layer(61, 0x1000000, Instance::get().gis());
  layer.register_row();
  // The layer row is pointed at the new reference directly in the table, which makes the reference
  // count as in use.
  super("UPDATE vek.layers SET srid = " + srid + " WHERE layer_id = 61");
  // Starts at -1 so that a call which returns 0 without writing the count is noticed.
  int32_t count = -1;
  ASSERT_EQ(db_spatial_ref_count_layers(s(), r.info.srid, &count), 0);
  EXPECT_EQ(count, 1);
  // The refusal depends on the layer row alone: the reference survives this call, and the same
  // call succeeds once layer 61's row is deleted.
  EXPECT_EQ(DB_spatial_ref_delete(s(), r.info.srid), TQ_SPATIALREF_IN_USE);
  EXPECT_EQ(one("SELECT count(*) FROM vek.spatial_references WHERE srid = " + srid), "1");
  super("DELETE FROM vek.layers WHERE layer_id = 61");
  ASSERT_EQ(DB_spatial_ref_delete(s(), r.info.srid), 0) << err().message2;
  EXPECT_EQ(one("SELECT count(*) FROM vek.spatial_references WHERE srid = " + srid), "0");
}

TEST_F(SpatialRefs, PackageErrorsAreMapped) {
  // An application error of the package, and a constraint of the table.
  super("CREATE FUNCTION vek.refuse_sref() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF "
        "NEW.description = 'refuse' THEN RAISE EXCEPTION USING ERRCODE = 'VE000', MESSAGE = "
        "'ORA-20005: refused'; END IF; RETURN NEW; END $$");
  // The trigger raises for the description 'refuse' and passes other rows through, so the later
  // creates in this test reach the table's own constraint instead.
  super("CREATE TRIGGER refuse_sref BEFORE INSERT ON vek.spatial_references FOR EACH ROW "
        "EXECUTE FUNCTION vek.refuse_sref()");
  Reference refused(400.0);
  std::strcpy(refused.info.description, "refuse");
  // The application error ORA-20005 comes back as -5, its distance from 20000 negated. It is not
  // reported as a database error, so dbms_code stays 0; the package's own text goes to message2
  // and the procedure's name to message.
  EXPECT_EQ(DB_spatial_ref_create(s(), &refused.info), -5);
  EXPECT_EQ(err().error_code, -5);
  EXPECT_EQ(err().dbms_code, 0);
  EXPECT_STREQ(err().message,
               "Error executing stored procedure vek.sref_util.insert_spatial_references");
  EXPECT_NE(std::string(err().message2).find("refused"), std::string::npos) << err().message2;
  EXPECT_EQ(refused.info.srid, 0);

  // SET NOT NULL fails while the column still holds nulls, so existing rows are given a name
  // first.
  super("UPDATE vek.spatial_references SET auth_name = 'A' WHERE auth_name IS NULL");
  super("ALTER TABLE vek.spatial_references ALTER auth_name SET NOT NULL");
  // The empty auth_name is written as null and breaks the new constraint. Oracle's number for
  // that, 1400, is reported negated in dbms_code under the general TQ_DBMS_ERROR.
  Reference null_name(401.0);
  EXPECT_EQ(DB_spatial_ref_create(s(), &null_name.info), TQ_DBMS_ERROR);
  EXPECT_EQ(err().dbms_code, -1400);
  EXPECT_EQ(null_name.info.srid, 0);
  // Each failure committed: the lock is gone, so another session can create at once.
  SessionPtr other = open_owner_session(vek::test::host_config(0, 5));
  Reference fine(402.0);
  // A name is needed here because the NOT NULL constraint is still in force; without it this
  // create would fail for the wrong reason.
  std::strcpy(fine.info.auth_name, "X");
  EXPECT_EQ(DB_spatial_ref_create(other.get(), &fine.info), 0)
      << DB_instance_get_xerr(other.get()).message2;
}

TEST_F(SpatialRefs, ListReadsEveryRowInFetchesOfAHundred) {
  super("DELETE FROM vek.spatial_references");
  // 250 rows take two full fetches and one of 50, so the array is carried across fetch boundaries
  // and ends on a partial fetch. Units, text and description are all derived from the srid, which
  // exposes a value that lands in another row's record.
  super("INSERT INTO vek.spatial_references (srid, falsex, falsey, xyunits, falsez, zunits, "
        "falsem, munits, srtext, description) SELECT g, 0, 0, g, 0, 1, 0, 1, CASE WHEN g % 2 = "
        "0 THEN 'UNKNOWN' ELSE 'T' || g END, 'd' || g FROM generate_series(1, 250) g");
  TQ_SPATIALREFINFO* list = nullptr;
  int32_t count = 0;
  ASSERT_EQ(DB_spatial_ref_get_info_list(s(), &list, &count), 0);
  ASSERT_EQ(count, 250);
  // Collected in a set because the list's order is not part of the check; 250 distinct srids show
  // that no row was read twice in place of another.
  std::set<int32_t> srids;
  for (int32_t i = 0; i < count; ++i) {
    TQ_SPATIALREFINFO& r = list[i];
    srids.insert(r.srid);
    EXPECT_EQ(r.coordref->xyunits, r.srid);
    EXPECT_EQ(std::string(r.description), "d" + std::to_string(r.srid));
    if (r.srid % 2 == 0)
      EXPECT_EQ(r.coordref->srtext, nullptr);
    else
      EXPECT_EQ(std::string(r.coordref->srtext), "T" + std::to_string(r.srid));
    // The caller owns each element's coordref and text as well as the array, so the elements are
    // released before the array itself is freed.
    Reference::release(r);
  }
  std::free(list);
  EXPECT_EQ(srids.size(), 250u);

  super("DELETE FROM vek.spatial_references");
  // A non-null pointer that is never followed: finding null afterwards proves that the call set it
  // for an empty table and did not just leave it alone.
  list = reinterpret_cast<TQ_SPATIALREFINFO*>(&count);
  ASSERT_EQ(DB_spatial_ref_get_info_list(s(), &list, &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(DB_spatial_ref_get_info_list(s(), nullptr, &count), TQ_NULL_ARGUMENT);
}

TEST_F(SpatialRefs, TwoSessionsCreatingEqualReferencesMakeOneRow) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // A new text each round, so no round starts with an equal row already there and the two
    // sessions really compete to create it.
    const std::string text = "PROJCS[\"race " + std::to_string(round) + "\"]";
    // 1 is neither of the accepted results, so a thread that never stored its result fails the
    // check below.
    int results[2] = {1, 1};
    std::thread threads[2];
    for (int t = 0; t < 2; ++t) {
      // t is captured by value because the loop changes it while the thread runs. The rest is
      // captured by reference and stays alive until the joins. Each thread opens its own session
      // and writes its own element of results, so the threads share no session.
      threads[t] = std::thread([&, t] {
        SessionPtr own = open_owner_session(vek::test::host_config(0, 5));
        Reference r(500.0, text.c_str());
        // A session that finds the lock busy tries again, as a host would.
        do {
          results[t] = DB_spatial_ref_create(own.get(), &r.info);
        } while (results[t] == TQ_LOCK_CONFLICT);
      });
    }
    for (std::thread& t : threads) t.join();
    // Either session may win, so both codes are accepted for each thread. The row count that
    // follows is what rules out both of them inserting.
    for (int rc : results) EXPECT_TRUE(rc == 0 || rc == TQ_SPATIALREF_EXISTS) << rc;
    EXPECT_EQ(one("SELECT count(*) FROM vek.spatial_references WHERE srtext = '" + text + "'"),
              "1");
  }
}

// ---- The Oracle srid of an SDO_GEOMETRY layer's keyword -------------------------------------

using SdoSridCheck = Catalog;
VEK_DATABASE_SUITE(SdoSridCheck);

// The keyword's Oracle srid against the layer's own coordinate system: an srid Oracle does not
// know keeps the layer's srid; the same system (under its EPSG or Oracle number) changes
// nothing; another system rewrites the layer's reference when the layer is its only user and
// adds a reference when it shares it, and the cached layer follows.
TEST_F(SdoSridCheck, KeepsAgreesRewritesOrAddsTheReference) {
  char wgs84[SG_COORDREF_TEXT_SIZE] = {};
  char mercator[SG_COORDREF_TEXT_SIZE] = {};
  // The texts are taken from the database's own coordinate system table, so the reference starts
  // with exactly the text that srid 4326 is compared against.
  ASSERT_EQ(db_sqltype_select_cs_srs_text(s(), 4326, wgs84, sizeof wgs84), 0) << err().message;
  ASSERT_EQ(db_sqltype_select_cs_srs_text(s(), 3857, mercator, sizeof mercator), 0);
  // An empty text would make the comparisons below meaningless, so the lookup must have found
  // something.
  ASSERT_NE(wgs84[0], '\0');
  Reference ref(1000.0, wgs84);
  ASSERT_EQ(DB_spatial_ref_create(s(), &ref.info), 0) << err().message2;
  const int32_t srid = ref.info.srid;
  const std::string owner = TableOwner::get().upper;
  TableOwner::get().table("SRIDCHK_A", "id integer, shape mdsys.sdo_geometry");
  TableOwner::get().table("SRIDCHK_B", "id integer, shape mdsys.sdo_geometry");
  Layer layer(71, 0x8000000 | 2, owner, "SRIDCHK_A");
  layer.register_row();
  super("UPDATE vek.layers SET srid = " + std::to_string(srid) + " WHERE layer_id = 71");
  // The UPDATE changed the table row alone. The check is handed this record in memory, so its srid
  // and text have to be brought into line by hand.
  layer.info.coordref->srid = srid;
  std::strcpy(layer.info.coordref->srtext, wgs84);
  const auto references = [&] { return one("SELECT count(*) FROM vek.spatial_references"); };
  const std::string before = references();

  struct Case {
    int32_t sdo_srid;
    int32_t expected;  // kUntouched: the caller's value stays
  };
  // A value that no case expects as a result, so it shows whether the call wrote to its output.
  // For 999999 the output becomes the layer's srid; for 4326 and 8307 it must still be -7.
  constexpr int32_t kUntouched = -7;
  const Case cases[] = {{999999, srid}, {4326, kUntouched}, {8307, kUntouched}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sdo_srid);
    int32_t out = kUntouched;
    ASSERT_EQ(db_sqltype_validate_spatial_ref_text(s(), &layer.info, c.sdo_srid, &out), 0)
        << err().message;
    EXPECT_EQ(out, c.expected);
    EXPECT_EQ(references(), before);
    // The reference was created without an auth_name, so 'none' shows that it was not rewritten,
    // which the unchanged row count alone would miss.
    EXPECT_EQ(one("SELECT coalesce(auth_name, 'none') FROM vek.spatial_references WHERE srid = " +
                  std::to_string(srid)),
              "none");
  }

  // Another system, the layer its reference's only user: the reference takes Oracle's, and
  // the session's cached record of the layer follows.
  TQ_LAYERINFO* cached = nullptr;
  // Loads the layer into the session's cache before the change. Without this, the lookup after the
  // change could be a first read from the table and would prove nothing about the cache.
  ASSERT_EQ(DB_layer_get_info(s(), nullptr, 71, &cached), 0) << err().message;
  int32_t out = kUntouched;
  ASSERT_EQ(db_sqltype_validate_spatial_ref_text(s(), &layer.info, 3857, &out), 0) << err().message;
  EXPECT_EQ(out, 3857);
  EXPECT_EQ(references(), before);
  const int32_t release = s()->release_index;
  // The authority name written to the reference depends on the session's release index; for
  // example 10 gives ORACLE900, and an index not listed gives ORACLE000.
  const char* authority = release == 7    ? "ORACLE816"
                          : release == 8  ? "ORACLE817"
                          : release == 10 ? "ORACLE900"
                                          : "ORACLE000";
  Reference read(1.0);
  // Read under the old srid: the row keeps its number and its units of 1000 while the authority,
  // its srid and the text change, so coordinates already stored under this reference keep their
  // scale.
  ASSERT_EQ(DB_spatial_ref_get_info(s(), srid, &read.info), 0);
  EXPECT_STREQ(read.info.auth_name, authority);
  EXPECT_EQ(read.info.auth_srid, 3857);
  ASSERT_NE(read.info.coordref->srtext, nullptr);
  EXPECT_STREQ(read.info.coordref->srtext, mercator);
  EXPECT_EQ(read.info.coordref->xyunits, 1000.0);
  ASSERT_EQ(DB_layer_get_info(s(), nullptr, 71, &cached), 0) << err().message;
  ASSERT_NE(cached->coordref->srtext, nullptr);
  EXPECT_STREQ(cached->coordref->srtext, mercator);

  // Shared by two layers: a new reference with Oracle's system, the shared one left alone.
  Layer second(72, 0x8000000 | 2, owner, "SRIDCHK_B");
  second.register_row();
  // Layer 72 now uses the same reference, so rewriting it for layer 71 would change layer 72's
  // system too.
  super("UPDATE vek.layers SET srid = " + std::to_string(srid) + " WHERE layer_id = 72");
  // Makes the record in memory match the rewritten reference. With the WGS 84 text still in it,
  // 4326 would count as the same system and nothing would be added.
  std::strcpy(layer.info.coordref->srtext, mercator);
  out = kUntouched;
  ASSERT_EQ(db_sqltype_validate_spatial_ref_text(s(), &layer.info, 4326, &out), 0) << err().message;
  EXPECT_EQ(out, 4326);
  EXPECT_EQ(std::stoi(references()), std::stoi(before) + 1);
  EXPECT_EQ(
      one("SELECT auth_srid FROM vek.spatial_references WHERE srid = " + std::to_string(srid)),
      "3857");
  EXPECT_EQ(one("SELECT count(*) FROM vek.spatial_references WHERE auth_srid = 4326 AND "
                "auth_name = '" +
                std::string(authority) + "'"),
            "1");
  // Removes the rows of both layers, so that they do not count as users of the reference in later
  // tests.
  super("DELETE FROM vek.layers WHERE layer_id IN (71, 72)");
}

// Making a column layer's tables over a metadata row that is there already: the row's srid is
// checked against the layer's spatial reference, one Oracle does not know changes nothing.
TEST_F(SdoSridCheck, AnExistingMetadataRowsSridIsCheckedWhenTheLayerIsMade) {
  char wgs84[SG_COORDREF_TEXT_SIZE] = {};
  char mercator[SG_COORDREF_TEXT_SIZE] = {};
  ASSERT_EQ(db_sqltype_select_cs_srs_text(s(), 4326, wgs84, sizeof wgs84), 0) << err().message;
  ASSERT_EQ(db_sqltype_select_cs_srs_text(s(), 3857, mercator, sizeof mercator), 0);
  const std::string owner = TableOwner::get().upper;
  // The owner's own metadata rows, as Oracle Spatial keeps them.
  SessionPtr as_owner = vek::test::open_user_session(
      vek::test::Role{TableOwner::get().lower, kPassword}, vek::test::host_config(0, 5));
  ASSERT_TRUE(as_owner);
  struct Case {
    int32_t layer_id;
    int32_t row_srid;
    const char* text;  // the layer's reference afterwards
  };
  // 999999 is unknown and 4326 is the system the reference already has, so both keep the WGS 84
  // text; 3857 differs and replaces it.
  const Case cases[] = {{73, 999999, wgs84}, {74, 4326, wgs84}, {75, 3857, mercator}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row_srid);
    // Units of 573, 574 and 575 keep the three references distinct. With equal units the second
    // create would find the first case's row, return TQ_SPATIALREF_EXISTS and end the test.
    Reference ref(500.0 + c.layer_id, wgs84);
    ASSERT_EQ(DB_spatial_ref_create(s(), &ref.info), 0) << err().message2;
    const std::string table = "SRIDROW_" + std::to_string(c.layer_id);
    TableOwner::get().table(table, "id integer, shape mdsys.sdo_geometry");
    DB_SDO_GEOM_METADATA metadata =
        shape_metadata(owner, table, {"X", -180, 180, 0.0005}, {"Y", -90, 90, 0.0005});
    metadata.srid = c.row_srid;
    ASSERT_EQ(db_sqltype_insert_sdo_geom_metadata(as_owner.get(), &metadata, 0), 0);
    // The tables are made by another session, which sees the metadata row only once it is
    // committed.
    ASSERT_EQ(db_commit(as_owner.get()), 0);
    Layer layer(c.layer_id, 0x8000000 | 2, owner, table.c_str());
    layer.register_row();
    const std::string srid = std::to_string(ref.info.srid);
    super("UPDATE vek.layers SET srid = " + srid + " WHERE layer_id = " +
          std::to_string(c.layer_id));

    ASSERT_EQ(DB_layer_create_tables(s(), c.layer_id, table.c_str(), 0, 0, 0, ""), 0)
        << err().message;
    EXPECT_EQ(one("SELECT srtext FROM vek.spatial_references WHERE srid = " + srid), c.text);
    DB_SDO_GEOM_METADATA kept{};
    ASSERT_EQ(db_sqltype_select_sdo_geom_metadata(s(), owner.c_str(), table.c_str(), "SHAPE", 0,
                                                  &kept),
              0);
    // The row that was there first wins: its srid and its bounds, such as the upper limit of 180,
    // must not be replaced with values from the layer.
    EXPECT_EQ(kept.srid, c.row_srid);
    EXPECT_EQ(kept.dims[0].upper, 180);
    super("DELETE FROM vek.layers WHERE layer_id = " + std::to_string(c.layer_id));
  }
}

// ---- Metadata -------------------------------------------------------------------------------

TQ_METADATAINFO S_record(int32_t id, const char* name, const char* property,
                         const char* value = "v") {
  // Fields not set below stay zero or empty, the description among them. The texts are copied
  // without a length check, so they must fit the record's fields.
  TQ_METADATAINFO m{};
  m.record_id = id;
  std::strcpy(m.object_name, name);
  std::strcpy(m.object_owner, "VEK");
  m.object_type = 1;
  std::strcpy(m.class_name, "cls");
  std::strcpy(m.property, property);
  std::strcpy(m.value, value);
  return m;
}

using Metadata = Catalog;
VEK_DATABASE_SUITE(Metadata);

TEST_F(Metadata, InsertReadScanAndUpdate) {
  const TQ_METADATAINFO records[] = {S_record(11, "PARCELS", "owner"),
                                     S_record(12, "PARCELS", "colour", ""),
                                     S_record(13, "ROADS", "owner")};
  ASSERT_EQ(DB_sp_metadata_def_insert(s(), records, 3), 0) << err().message2;
  // The checks read through another connection, so the insert has to be committed first. The
  // spatial reference calls above need no such step.
  db_commit(s());
  EXPECT_EQ(one("SELECT coalesce(prop_value, 'null') FROM vek.metadata WHERE record_id = 12"),
            "null");

  TQ_METADATAINFO m{};
  ASSERT_EQ(DB_metadata_get_info_by_id(s(), 12, &m), 0);
  EXPECT_STREQ(m.object_name, "PARCELS");
  EXPECT_STREQ(m.property, "colour");
  // The empty value was stored as null and comes back as an empty string, so a reader cannot tell
  // the two apart.
  EXPECT_STREQ(m.value, "");
  EXPECT_STREQ(m.description, "");
  const auto now = static_cast<int64_t>(std::time(nullptr));
  // Two minutes allow for a slow run or a small difference between clocks, yet a time zone
  // mistake, which is off by far more, still fails.
  EXPECT_LE(std::llabs(static_cast<int64_t>(m.modification_date) - now), 120);
  TQ_METADATAINFO untouched = S_record(77, "KEEP", "p");
  EXPECT_EQ(DB_metadata_get_info_by_id(s(), 999, &untouched), TQ_ROW_NOT_FOUND);
  EXPECT_EQ(untouched.record_id, 77);
  EXPECT_STREQ(untouched.object_name, "KEEP");

  // Scans: by a lower-case object name, by a where text, of nothing.
  std::string ids;
  // DB_metadata_first starts the scan and DB_metadata_next continues it on the same session, so
  // the filter is given once and next gets nulls. The name is matched in upper case: 'parcels'
  // finds PARCELS.
  for (int rc = DB_metadata_first(s(), &m, nullptr, "parcels"); rc == 0;
       rc = DB_metadata_next(s(), &m, nullptr, nullptr))
    ids += std::to_string(m.record_id) + ",";
  EXPECT_EQ(ids, "11,12,");
  // Asking again after the end must still answer TQ_FINISHED.
  EXPECT_EQ(DB_metadata_next(s(), &m, nullptr, nullptr), TQ_FINISHED);
  ids.clear();
  // When a where text is given the object name plays no part; if it were applied too, 'ignored'
  // would match no row and the result would be empty.
  for (int rc = DB_metadata_first(s(), &m, "property = 'owner'", "ignored"); rc == 0;
       rc = DB_metadata_next(s(), &m, nullptr, nullptr))
    ids += std::to_string(m.record_id) + ",";
  EXPECT_EQ(ids, "11,13,");
  EXPECT_EQ(DB_metadata_first(s(), &m, "property = 'none'", nullptr), TQ_FINISHED);
  // The text closes the condition's parenthesis and appends a second query, so it must be turned
  // down as invalid before it can return rows of its own.
  EXPECT_EQ(DB_metadata_first(s(), &m, "1=1) UNION SELECT 1,'x','x',1,'x','x','x','x',sysdate "
                                       "FROM dual --", nullptr),
            TQ_INVALID_SQL);

  // The object name is not among the updated columns: row 13 stays ROADS although the record says
  // IGNORED, while property, value and description change.
  TQ_METADATAINFO changed = S_record(13, "IGNORED", "material", "stone");
  std::strcpy(changed.description, "surface");
  ASSERT_EQ(DB_sp_metadata_def_update(s(), &changed), 0) << err().message2;
  db_commit(s());
  EXPECT_EQ(one("SELECT concat_ws('|', object_name, property, prop_value, "
                "coalesce(description, 'null')) FROM vek.metadata WHERE record_id = 13"),
            "ROADS|material|stone|surface");
  changed.record_id = 999;
  EXPECT_EQ(DB_sp_metadata_def_update(s(), &changed), -22);

  const int32_t doomed[] = {11, 13};
  ASSERT_EQ(DB_sp_metadata_def_delete(s(), 2, doomed), 0) << err().message2;
  db_commit(s());
  EXPECT_EQ(one("SELECT string_agg(record_id::text, ',') FROM vek.metadata"), "12");
}

TEST_F(Metadata, InsertStopsAtTheFirstFailingRecord) {
  // The second record repeats id 21 and breaks the unique key, reported as dbms_code -1. The call
  // stops there, so 23 is never tried, but the first record is not undone and the caller's commit
  // keeps it.
  const TQ_METADATAINFO records[] = {S_record(21, "A", "p"), S_record(21, "B", "p"),
                                     S_record(23, "C", "p")};
  EXPECT_EQ(DB_sp_metadata_def_insert(s(), records, 3), TQ_DBMS_ERROR);
  EXPECT_EQ(err().dbms_code, -1);
  EXPECT_STREQ(err().message, "Error executing stored procedure vek.metadata_util.insert_metadata");
  db_commit(s());
  EXPECT_EQ(one("SELECT string_agg(object_name, ',') FROM vek.metadata WHERE record_id > 20"),
            "A");
}

TEST_F(Metadata, DeleteByTableKeepsToItsTableAndRefusesStatements) {
  TQ_METADATAINFO records[] = {S_record(31, "PARCELS", "x"), S_record(32, "PARCELS", "y"),
                               S_record(33, "ROADS", "x"), S_record(34, "PARCELS", "x")};
  records[3].object_type = 3;  // not a table's
  ASSERT_EQ(DB_sp_metadata_def_insert(s(), records, 4), 0) << err().message2;
  db_commit(s());
  TQ_REGINFO reg{};
  std::strcpy(reg.owner, "VEK");
  std::strcpy(reg.table_name, "PARCELS");
  // The first text closes the condition and adds a statement of its own, the second has unbalanced
  // quotes that would widen the condition to every row. The count below shows that neither removed
  // anything.
  for (const char* bad : {"1=1) ; DELETE FROM vek.layers; --", "x' OR '1'='1"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(DB_sp_metadata_def_delete_by_where(s(), &reg, bad), TQ_INVALID_SQL);
  }
  EXPECT_EQ(one("SELECT count(*) FROM vek.metadata WHERE record_id > 30"), "4");
  // A where text that does not compile in the block.
  EXPECT_EQ(DB_sp_metadata_def_delete_by_where(s(), &reg, "no_such_column = 1"),
            TQ_INVALID_SQL);
  // Leading blanks and the word WHERE are accepted. Of the three rows with property x only 31
  // goes: 33 belongs to ROADS and 34 is not of a table's object type.
  ASSERT_EQ(DB_sp_metadata_def_delete_by_where(s(), &reg, "  WHERE property = 'x'"), 0)
      << err().message2;
  db_commit(s());
  EXPECT_EQ(one("SELECT string_agg(record_id::text, ',' ORDER BY record_id) FROM vek.metadata "
                "WHERE record_id > 30"),
            "32,33,34");
  // Without a where text all of the table's remaining rows go, here 32. The limits on table and
  // object type still hold, so 33 and 34 stay.
  ASSERT_EQ(DB_sp_metadata_def_delete_by_where(s(), &reg, nullptr), 0) << err().message2;
  db_commit(s());
  EXPECT_EQ(one("SELECT string_agg(record_id::text, ',' ORDER BY record_id) FROM vek.metadata "
                "WHERE record_id > 30"),
            "33,34");
}

}  // namespace

// ---- LAYERS migration and view layer ids ------------------------------------------------------

namespace {

// An old LAYERS table of the administrator's.
void S_old_table(const std::string& name, const std::string& rows) {
  // Runs as vek, so the old table belongs to the administrator whose session migrates it.
  vek::test::Database& db = vek::test::Database::get();
  auto as_vek = [&](const std::string& sql) {
    auto r = db.as("vek", db.owner_password(), sql);
    EXPECT_TRUE(r.ok) << sql << ": " << r.message;
  };
  as_vek("DROP TABLE IF EXISTS vek." + name);
  // The insert below names no columns, so the order here must match the 26 values that S_old_row
  // writes.
  as_vek("CREATE TABLE vek." + name + " (layer_id integer, description varchar(64), gsize float8, "
        "gsize2 float8, gsize3 float8, minx float8, miny float8, maxx float8, maxy float8, "
        "eflags integer, table_name varchar(160), owner varchar(32), spatial_column "
        "varchar(32), cdate integer, layer_config varchar(32), optimal_array_size integer, "
        "stats_date integer, minimum_id integer, falsex float8, falsey float8, xyunits float8, "
        "falsez float8, zunits float8, falsem float8, munits float8, coord_ref_system "
        "varchar(1024))");
  as_vek("INSERT INTO vek." + name + " VALUES " + rows);
}

std::string S_old_row(int id, int flags, const char* envelope, int minimum = 57) {
  // envelope is text holding minx, miny, maxx and maxy in that order, and it fills four columns.
  // The table name is made from the id, so 103 gives M103.
  return "(" + std::to_string(id) + ", NULL, 10, 0, 0, " + envelope + ", " +
         std::to_string(flags) + ", 'M" + std::to_string(id) + "', 'VEK', 'SHAPE', 0, NULL, "
         "NULL, NULL, " + std::to_string(minimum) + ", 0, 0, 1, 0, 1, 0, 1, 'UNKNOWN')";
}

}  // namespace

using Migration = Catalog;
VEK_DATABASE_SUITE(Migration);

TEST_F(Migration, CarriesOldRowsWithTheirFlagsAndEnvelopes) {
  // Feature tables of layers 103 to 105, made while a LAYERS row names them.
  for (int id : {103, 104, 105}) {
    // The feature tables are named by layer id (f103), not by table name, so they outlive the
    // deleted LAYERS row and are found again when the migration brings the id back under the name
    // M103.
    Layer layer(id, 0x1000000, "VEK", ("TMP" + std::to_string(id)).c_str());
    layer.register_row();
    ASSERT_EQ(DB_layer_create_tables(s(), id, layer.info.table_name, 0, 0, 0, ""), 0);
    super("DELETE FROM vek.layers WHERE layer_id = " + std::to_string(id));
  }
  // The old envelope 0,0,10,10 is widened by these features, which span x 5 to 20 and y -5 to 8:
  // the result is 0,-5,20,10.
  super("INSERT INTO vek.f103 (fid, numofpts, entity, eminx, eminy, emaxx, emaxy, area, len) "
        "VALUES (1, 1, 8, 5, -5, 6, 0, 0, 0), (2, 1, 8, 7, 2, 20, 8, 0, 0)");
  // Layer 104's old envelope is inverted, with its minimum above its maximum, so the features'
  // 1,2,3,4 replaces it. Layer 105 has no features and keeps 1,1,2,2.
  super("INSERT INTO vek.f104 (fid, numofpts, entity, eminx, eminy, emaxx, emaxy, area, len) "
        "VALUES (1, 1, 8, 1, 2, 3, 4, 0, 0)");
  S_old_table("old_layers", S_old_row(101, 0x2000000 | 0x10, "0, 0, 10, 10") + ", " +
                                S_old_row(102, 0x800000, "0, 0, 10, 10") + ", " +
                                S_old_row(103, 0x10, "0, 0, 10, 10") + ", " +
                                S_old_row(104, 0x10, "2147483647, 2147483647, 0, 0") + ", " +
                                S_old_row(105, 0x10, "1, 1, 2, 2"));
  ASSERT_EQ(DB_layers_table_migrate(s(), "vek.old_layers"), 0) << err().message;
  // In the flags, 0x10 gains 0x1000000 (16777232), 0x2000010 becomes 0x9000010 (150994960) and
  // 0x800000 is carried over unchanged. The old minimum id of 57 is reset to 1 in all five rows.
  EXPECT_EQ(one("SELECT string_agg(layer_id || ':' || eflags || ':' || minimum_id || ':' || "
                "minx || ',' || miny || ',' || maxx || ',' || maxy, ' ' ORDER BY layer_id) FROM "
                "vek.layers WHERE layer_id BETWEEN 101 AND 105"),
            "101:150994960:1:0,0,10,10 102:8388608:1:0,0,10,10 103:16777232:1:0,-5,20,10 "
            "104:16777232:1:1,2,3,4 105:16777232:1:1,1,2,2");

  // A row that cannot be written ends the migration with the insert's own code.
  S_old_table("old_bad", S_old_row(106, 0x10, "0, 0, 1, 1"));
  // A table name of blanks cannot be written as a layer, so the insert fails after the old row has
  // been read.
  vek::test::Database::get().as("vek", vek::test::Database::get().owner_password(),
                                "UPDATE vek.old_bad SET table_name = '  '");
  EXPECT_EQ(DB_layers_table_migrate(s(), "vek.old_bad"), TQ_INVALID_LAYER_NAME);
  // A well-formed name with no table behind it fails in the database, while text that is not a
  // table name is refused as an argument.
  EXPECT_EQ(DB_layers_table_migrate(s(), "vek.no_such_table"), TQ_DBMS_ERROR);
  EXPECT_EQ(DB_layers_table_migrate(s(), "x; DROP TABLE vek.layers"), TQ_INVALID_ARGUMENT);
  for (int id : {103, 104, 105}) DB_layer_drop_tables(s(), id);
}

TEST_F(Migration, ViewLayerIds) {
  // Layers 301 to 325, all with base layer 200.
  super("INSERT INTO vek.layers (layer_id, owner, table_name, spatial_column, eflags, "
        "layer_mask, gsize1, gsize2, gsize3, minx, miny, maxx, maxy, cdate, srid, "
        "base_layer_id) SELECT 300 + g, 'VEK', 'V' || g, 'SHAPE', 16777216, 0, 1, 0, 0, 0, 0, "
        "1, 1, 0, 1, 200 FROM generate_series(1, 25) g");
  int32_t count = 0;
  int32_t* ids = nullptr;
  ASSERT_EQ(DB_view_layer_get_ids(s(), 200, &count, &ids), 0);
  ASSERT_EQ(count, 25);
  // The set puts the ids in order, so the smallest and largest can be checked without relying on
  // the order they were returned in.
  std::set<int32_t> seen(ids, ids + count);
  EXPECT_EQ(*seen.begin(), 301);
  EXPECT_EQ(*seen.rbegin(), 325);
  std::free(ids);
  count = 0;
  ids = nullptr;
  // A base layer without views is not an error: the call succeeds with a count of 0 and no array
  // to free.
  ASSERT_EQ(DB_view_layer_get_ids(s(), 999, &count, &ids), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(ids, nullptr);
}
