// Layer records and the session layer cache on the test program's database: growth by
// blocks, privileges of an owner and of a grantee, change stamps, NULL rules, names that hold
// quotes, the envelope union, the layer scan (also from two sessions at once) and the
// resolution of a stream's layer from its columns.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/core/db_stream.h"
#include "dblayer/oci8/layer/layer_info.h"
#include "outside/vekgeom/vekgeom.h"
#include "tests/support/db_host.h"
#include "tests/support/test_support.h"
#include "vek/db_dbms.h"
#include "vek/db_instance.h"
#include "vek/db_layer.h"
#include "vek/dbtune.h"
#include "vek/vek_codes.h"

namespace {

using vek::test::Database;

// Change stamps the host hands out, per layer id (0 when not set).
std::map<int32_t, int32_t> g_stamps;
// The lookup inserts 0 for an id that was not set, so such a layer reports the same stamp on every
// call and its cached record stays valid. A test forces a reread by giving the id another value.
int32_t stamp_of(void*, int32_t layer_id) { return g_stamps[layer_id]; }
// Object flags the registration callback reports for every table.
int32_t g_registration_flags = TQ_REG_LAYER_TABLE;

// LAYERS rows hold the owner in upper case, while the test roles are created under lower-case
// names.
std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), ::toupper);
  return text;
}

// ASSERT needs a void function and leaves only this helper, so after a failed statement the caller
// goes on with the failure recorded.
void run_super(const std::string& sql) {
  auto r = Database::get().super(sql);
  ASSERT_TRUE(r.ok) << sql << ": " << r.message;
}

// Runs as VEK, the user in whose schema LAYERS and SPATIAL_REFERENCES lie.
void run_vek(const std::string& sql) {
  Database& db = Database::get();
  auto r = db.as("vek", db.owner_password(), sql);
  ASSERT_TRUE(r.ok) << sql << ": " << r.message;
}

// Text members are pasted into the INSERT as they stand, which lets minimum_id be NULL and
// requires a quote within an owner to be doubled already.
struct LayerRow {
  int32_t id;
  const char* owner;  // "OWNER", "OTHER", or a literal owner
  const char* table;
  int32_t flags;
  const char* minimum_id;  // SQL value
};

// Layers 9101..9112: the owner role's tables (one grant to the grantee), a layer of another
// owner, and one of an owner whose name holds a quote.
class LayerRecords : public ::testing::Test {
 protected:
  // Runs once for the suite, so the tests share these rows and tables, and one that alters a row
  // has to put it back. The order matters: system tables, then the spatial reference and the
  // business tables, then owners and grants, and the LAYERS rows last.
  static void SetUpTestSuite() {
    Database& db = Database::get();
    owner_ = db.create_role("lyown", "pw");
    grantee_ = db.create_role("lygrant", "pw");
    {
      // The inner block closes this session before the set-up statements below run on other
      // connections.
      auto admin = vek::test::open_owner_session();
      const DBTUNE_SYSTAB_CONFIG storage{};
      // The exists calls return 0 when the table is there, so a non-zero result leads to its
      // creation.
      if (DB_instance_spatial_ref_table_exists(admin.get()) != 0) {
        ASSERT_EQ(DB_instance_spatial_ref_table_create(admin.get(), &storage), 0);
      }
      if (DB_instance_layers_table_exists(admin.get()) != 0) {
        ASSERT_EQ(DB_instance_layers_table_create(admin.get(), &storage), 0);
      }
    }
    // Rows left by an earlier run would collide with the inserts below. Layers go before the
    // spatial reference that they name by srid.
    run_vek("DELETE FROM vek.layers WHERE layer_id BETWEEN 9101 AND 9199");
    run_vek("DELETE FROM vek.spatial_references WHERE srid = 9100");
    // The offsets -10 and -20 and the 1000 units are what the record test expects to find in the
    // coordref.
    run_vek("INSERT INTO vek.spatial_references (srid, falsex, falsey, xyunits, falsez, zunits,"
            " falsem, munits, srtext) VALUES (9100, -10, -20, 1000, 0, 1, 0, 1, 'UNKNOWN')");
    const std::string o = owner_;
    for (const char* t : {"roads", "parcels", "rivers", "wells", "towns", "lakes", "hidden",
                          "sdocol"})
      run_super("CREATE TABLE " + o + "." + t + " (name varchar(20), shape integer)");
    // Only 9101 to 9107 get a feature table. Layer 9108 keeps its shape in the business table, and
    // 9109 and 9110 are used for name lookup and the scan only.
    for (int id : {9101, 9102, 9103, 9104, 9105, 9106, 9107})
      run_super("CREATE TABLE " + o + ".f" + std::to_string(id) + " (fid integer)");
    // The superuser made the objects, so the role has to be made owner of the schema and of each
    // table; the full privileges expected of it rest on that.
    run_super("ALTER SCHEMA " + o + " OWNER TO " + o);
    for (const char* t : {"roads", "parcels", "rivers", "wells", "towns", "lakes", "hidden",
                          "sdocol", "f9101", "f9102", "f9103", "f9104", "f9105", "f9106",
                          "f9107"})
      run_super("ALTER TABLE " + o + "." + t + " OWNER TO " + o);
    // Without USAGE on the schema the table grants below would be of no use to the grantee.
    run_super("GRANT USAGE ON SCHEMA " + o + " TO " + grantee_);
    // Gives the grantee three situations to test: ROADS readable but F9101 not, SDOCOL readable
    // with no feature table involved, and WELLS not readable at all.
    for (const char* t : {"roads", "parcels", "sdocol"})
      run_super("GRANT SELECT ON " + o + "." + t + " TO " + grantee_);
    // This schema name is fixed, unlike the created roles' names, so it may exist already. The
    // lower-case quoted name belongs to the layer owner O'BRIEN.
    run_super("CREATE SCHEMA IF NOT EXISTS \"o'brien\"");
    run_super("CREATE TABLE IF NOT EXISTS \"o'brien\".roads (shape integer)");
    run_super("GRANT USAGE ON SCHEMA \"o'brien\" TO " + o);
    run_super("GRANT SELECT ON \"o'brien\".roads TO " + o);

    const std::string O = upper(o);
    const LayerRow rows[] = {
        {9101, "OWNER", "ROADS", DB_STORAGE_LONG_RAW, "5"},
        {9102, "OWNER", "PARCELS", DB_STORAGE_LONG_RAW | 0x20000000, "NULL"},
        {9103, "OWNER", "RIVERS", DB_STORAGE_BLOB, "0"},
        {9104, "OWNER", "WELLS", DB_STORAGE_LONG_RAW, "1"},
        {9105, "OWNER", "TOWNS", DB_STORAGE_LONG_RAW, "1"},
        {9106, "OWNER", "LAKES", DB_STORAGE_LONG_RAW, "1"},
        {9107, "OWNER", "HIDDEN", DB_STORAGE_LONG_RAW, "1"},
        {9108, "OWNER", "SDOCOL", DB_STORAGE_SDO_COLUMN | DB_STORAGE_SDO_OBJECT, "1"},
        {9109, "OTHER", "ROADS", DB_STORAGE_LONG_RAW, "1"},
        {9110, "O''BRIEN", "ROADS", DB_STORAGE_LONG_RAW, "1"},
    };
    for (const LayerRow& l : rows) {
      // Only the marker OWNER is replaced by the created role's name; OTHER and O''BRIEN go into
      // the SQL literally.
      const std::string owner = std::string(l.owner) == "OWNER" ? O : l.owner;
      // Columns left out, such as the description, stay NULL. The fixed values, among them mask 3,
      // grid 100, envelope 0 to 10 and date 77, are compared in the record test.
      run_vek("INSERT INTO vek.layers (layer_id, owner, table_name, spatial_column, eflags,"
              " layer_mask, gsize1, gsize2, gsize3, minx, miny, maxx, maxy, cdate, srid,"
              " base_layer_id, minimum_id) VALUES (" +
              std::to_string(l.id) + ", '" + owner + "', '" + l.table + "', 'SHAPE', " +
              std::to_string(l.flags) + ", 3, 100, 0, 0, 0, 0, 10, 10, 77, 9100, 0, " +
              l.minimum_id + ")");
    }
  }

  void SetUp() override {
    // The callbacks read these globals, so values set by one test would otherwise reach the next.
    g_stamps.clear();
    g_registration_flags = TQ_REG_LAYER_TABLE;
  }

  static DB_HOST_CONFIG config(int32_t slots) {
    DB_HOST_CONFIG c = vek::test::host_config();
    c.layer_cache_slots = slots;
    c.layer_stamp_callback = stamp_of;
    // A lambda without captures converts to a plain function pointer, which is why the reported
    // flags come from a global.
    c.registration_callback = [](void*, const char*, void* out) {
      auto* r = static_cast<TQ_REGINFO*>(out);
      *r = TQ_REGINFO{};
      r->object_flags = g_registration_flags;
      return 0;
    };
    return c;
  }

  // Slots sets the size of the session's layer cache, and 0 opens a session without one. The
  // returned pointer closes the session when it goes out of scope.
  static vek::test::SessionPtr open(const std::string& user, int32_t slots = 12) {
    const DB_HOST_CONFIG c = config(slots);
    DB_SESSION* s = nullptr;
    EXPECT_EQ(DB_instance_open("", user.c_str(), "pw", &c, &s), 0)
        << DB_instance_get_xerr(s).message;
    return vek::test::SessionPtr(s);
  }

  // Static because SetUpTestSuite fills them before any fixture object exists.
  static inline std::string owner_;
  static inline std::string grantee_;
};
VEK_DATABASE_SUITE(LayerRecords);

TEST_F(LayerRecords, GrowsByBlocksOfFiveAndKeepsTheSlotArrayWhileItIsLongEnough) {
  // Three slots are raised to one block of 5, and the sixth record adds a block, giving 10. Twelve
  // slots also start with one block of records, but the slot array already has room for ten, so it
  // stays at 12 and is not replaced.
  const struct {
    int32_t slots;
    int32_t capacity_before;
    int32_t capacity_after;
  } cases[] = {{3, 5, 10}, {12, 12, 12}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slots);
    auto s = open(owner_, c.slots);
    ASSERT_NE(s, nullptr);
    // A reference, so the checks after the loads see the cache as it is then.
    const DB_LAYER_CACHE& cache = s->layer_cache;
    EXPECT_EQ(cache.slot_capacity, c.capacity_before);
    EXPECT_EQ(cache.blocks, 1);
    TQ_LAYERINFO** slots_before = cache.slots;
    std::vector<TQ_LAYERINFO*> records;
    // Six ids are one more than a block holds.
    for (int32_t id = 9101; id <= 9106; ++id) {
      TQ_LAYERINFO* layer = nullptr;
      ASSERT_EQ(DB_layer_get_info(s.get(), nullptr, id, &layer), 0) << id;
      records.push_back(layer);
    }
    EXPECT_EQ(cache.blocks, 2);
    EXPECT_EQ(cache.used, 6);
    EXPECT_EQ(cache.slot_capacity, c.capacity_after);
    if (c.capacity_after == c.capacity_before) {
      EXPECT_EQ(cache.slots, slots_before);
    }
    // The earlier records stay where they were and are found again without a SELECT.
    for (int32_t id = 9101; id <= 9106; ++id) {
      TQ_LAYERINFO* layer = nullptr;
      ASSERT_EQ(DB_layer_get_info(s.get(), nullptr, id, &layer), 0);
      // Equal pointers mean that a second block does not move the records of the first, so a
      // caller's pointer outlives growth.
      EXPECT_EQ(layer, records[static_cast<std::size_t>(id - 9101)]);
    }
  }
}

TEST_F(LayerRecords, RecordHoldsTheRowTheNullRulesAndTheDerivedCoordref) {
  auto s = open(owner_);
  const struct {
    int32_t id;
    int32_t minimum_id;
  } cases[] = {{9101, 5}, {9102, 1}, {9103, 1}};  // 5, NULL, 0
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    TQ_LAYERINFO* layer = nullptr;
    ASSERT_EQ(DB_layer_get_info(s.get(), nullptr, c.id, &layer), 0);
    // A stored 5 is kept, while NULL and 0 both become 1.
    EXPECT_EQ(layer->minimum_id, c.minimum_id);
    // Text columns that are NULL in the row arrive as empty strings.
    EXPECT_STREQ(layer->description, "");
    EXPECT_STREQ(layer->database_name, "");
    EXPECT_STREQ(layer->config_keyword, "");
    EXPECT_EQ(layer->layer_mask, 3);
    EXPECT_EQ(layer->creation_date, 77);
    EXPECT_DOUBLE_EQ(layer->grid_sizes[0], 100);
    EXPECT_DOUBLE_EQ(layer->envelope.maxx, 10);
    ASSERT_NE(layer->coordref, nullptr);
    // The coordref values come from the SPATIAL_REFERENCES row that srid 9100 names, not from
    // LAYERS.
    EXPECT_DOUBLE_EQ(layer->coordref->falsex, -10);
    EXPECT_DOUBLE_EQ(layer->coordref->xyunits, 1000);
    EXPECT_EQ(layer->coordref->srid, 9100);
    EXPECT_STREQ(layer->coordref->srtext, "UNKNOWN");
    // Rounding and half unit are not columns of the table; they have to be worked out from the
    // 1000 units on loading.
    EXPECT_DOUBLE_EQ(layer->coordref->xycround, ZirCalcCRound(1000));
    EXPECT_DOUBLE_EQ(layer->coordref->xyhalfsu, ZirCalcHalfSU(ZirCalcCRound(1000)));
  }
  TQ_LAYERINFO* layer = nullptr;
  // Set-up clears ids up to 9199 but inserts only up to 9110, so this one has no row.
  EXPECT_EQ(DB_layer_get_info(s.get(), nullptr, 9199, &layer), TQ_LAYER_NOEXIST);
}

TEST_F(LayerRecords, PrivilegesOfOwnerAndGrantee) {
  struct Case {
    bool as_owner;
    int32_t id;
    int rc;
    int32_t privileges;
  };
  // The owner's 30 is 2 + 4 + 8 + 16, and 2 alone is SELECT. A layer whose business table is
  // readable but whose F<n> is not still loads, with privileges 0; only a missing SELECT on the
  // business table makes the lookup fail.
  const Case cases[] = {
      {true, 9101, 0, 30},                    // the owner's layer
      {true, 9102, 0, 2},                     // flag 0x20000000: SELECT only
      {false, 9101, 0, 0},                    // SELECT on the business table, none on F9101
      {false, 9108, 0, 2},                    // shape column in the business table: B alone
      {false, 9104, TQ_NO_PERMISSIONS, -1},   // no SELECT on the business table
  };
  auto as_owner = open(owner_);
  auto as_grantee = open(grantee_);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + (c.as_owner ? " owner" : " grantee"));
    DB_SESSION* s = c.as_owner ? as_owner.get() : as_grantee.get();
    // Taken before the lookup, because the same two sessions serve all cases and their caches fill
    // up on the way.
    const int32_t used = s->layer_cache.used;
    TQ_LAYERINFO* layer = nullptr;
    ASSERT_EQ(DB_layer_get_info(s, nullptr, c.id, &layer), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(layer->privileges, c.privileges);
    } else {
      EXPECT_EQ(s->layer_cache.used, used);  // nothing cached
      // WELLS is named outright since 9104 is the one case that fails.
      EXPECT_EQ(db_layer_cache_has_layer(s, "", upper(owner_).c_str(), "WELLS", "shape"), 0);
    }
  }
}

TEST_F(LayerRecords, StampChangeRereadsTheAlteredRow) {
  auto s = open(owner_);
  TQ_LAYERINFO* layer = nullptr;
  // Set before the first load so that the cached record carries stamp 1.
  g_stamps[9105] = 1;
  ASSERT_EQ(DB_layer_get_info(s.get(), nullptr, 9105, &layer), 0);
  // Alters the row on another connection, so the session can learn of it only through the stamp.
  run_vek("UPDATE vek.layers SET layer_mask = 9, base_layer_id = 9101, minx = -5 "
          "WHERE layer_id = 9105");
  TQ_LAYERINFO* again = nullptr;
  ASSERT_EQ(DB_layer_get_info(s.get(), nullptr, 9105, &again), 0);
  EXPECT_EQ(again->layer_mask, 3);  // same stamp: the cached values
  g_stamps[9105] = 2;
  ASSERT_EQ(DB_layer_get_info(s.get(), nullptr, 9105, &again), 0);
  // The reread fills the same record, so pointers handed out earlier see the new values.
  EXPECT_EQ(again, layer);
  EXPECT_EQ(again->layer_mask, 9);
  EXPECT_EQ(again->base_layer_id, 9101);
  EXPECT_DOUBLE_EQ(again->envelope.minx, -5);
  // Rereading the row must not lose the privileges found for the owner.
  EXPECT_EQ(again->privileges, 30);
  // Through the table lookup the same.
  run_vek("UPDATE vek.layers SET layer_mask = 4 WHERE layer_id = 9105");
  g_stamps[9105] = 3;
  // The names are given in lower case although the row holds TOWNS and SHAPE; the lookup by name
  // checks the stamp just as the one by id does.
  ASSERT_EQ(DB_layer_get_info_by_table_name(s.get(), nullptr, "towns", "shape",
                                            upper(owner_).c_str(), &again),
            0);
  EXPECT_EQ(again, layer);
  EXPECT_EQ(again->layer_mask, 4);
  // Puts the shared row back for the tests that follow.
  run_vek("UPDATE vek.layers SET layer_mask = 3, base_layer_id = 0, minx = 0 "
          "WHERE layer_id = 9105");
}

TEST_F(LayerRecords, RemovalFreesTheSlotForTheNextAdd) {
  auto s = open(owner_);
  TQ_LAYERINFO* first = nullptr;
  TQ_LAYERINFO* second = nullptr;
  // The two records take the first two slots, which the slot checks below rely on.
  ASSERT_EQ(DB_layer_get_info(s.get(), nullptr, 9101, &first), 0);
  ASSERT_EQ(DB_layer_get_info(s.get(), nullptr, 9103, &second), 0);
  const std::string o = upper(owner_);
  EXPECT_EQ(db_layer_cache_has_layer(s.get(), "", o.c_str(), "ROADS", "shape"), 1);
  db_layer_cache_remove(s.get(), 9101);
  db_layer_cache_remove(s.get(), 9999);  // not cached: no error
  // Removal resets the record in place; its memory stays with the cache, so reading it through the
  // old pointer is still valid.
  EXPECT_EQ(first->layer_id, -1);
  EXPECT_EQ(first->minimum_id, 1);
  EXPECT_STREQ(first->table_name, "");
  // used is a high-water mark and not a count: the first slot is free, but the second is still
  // taken.
  EXPECT_EQ(s->layer_cache.used, 2);
  EXPECT_EQ(db_layer_cache_has_layer(s.get(), "", o.c_str(), "ROADS", "SHAPE"), 0);
  TQ_LAYERINFO* third = nullptr;
  ASSERT_EQ(DB_layer_get_info(s.get(), nullptr, 9104, &third), 0);
  // The next load fills the gap before it goes past the mark.
  EXPECT_EQ(third, first);  // the freed slot is reused
  db_layer_cache_remove(s.get(), 9103);
  EXPECT_EQ(s->layer_cache.used, 1);  // the last used slot lowers the mark
}

TEST_F(LayerRecords, TableLookupBindsNamesSoQuotesNeitherBreakNorRedirect) {
  auto s = open(owner_);
  const std::string o = upper(owner_);
  struct Case {
    const char* table;
    const char* column;
    int rc;
    int32_t id;
  };
  // An owner written before the table name wins over the owner argument: other.roads leads to
  // layer 9109, whose table the role cannot read, and o'brien.roads to 9110. A null column leaves
  // the column open. The names holding SQL text are compared as plain names and match no row.
  const Case cases[] = {
      {"roads", "shape", 0, 9101},
      {"roads", nullptr, 0, 9101},
      {"other.roads", nullptr, TQ_NO_PERMISSIONS, 0},
      {"o'brien.roads", "shape", 0, 9110},
      {"x' OR 'a'='a.roads", nullptr, TQ_LAYER_NOEXIST, 0},
      {"roads' OR '1'='1", nullptr, TQ_LAYER_NOEXIST, 0},
      {"roads", "shape' OR '1'='1", TQ_LAYER_NOEXIST, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    // Starts from a non-null value, so the null check on failure proves that the call cleared the
    // pointer. It is never dereferenced before a successful lookup has set it.
    TQ_LAYERINFO* layer = reinterpret_cast<TQ_LAYERINFO*>(&s);
    EXPECT_EQ(DB_layer_get_info_by_table_name(s.get(), nullptr, c.table, c.column, o.c_str(),
                                              &layer),
              c.rc);
    if (c.rc == 0) {
      ASSERT_NE(layer, nullptr);
      EXPECT_EQ(layer->layer_id, c.id);
    } else {
      EXPECT_EQ(layer, nullptr);
    }
  }
}

TEST_F(LayerRecords, NoCacheRefusesCachedLookupsButViewCopiesStillWork) {
  auto s = open(owner_, 0);
  TQ_LAYERINFO* layer = nullptr;
  EXPECT_EQ(DB_layer_get_info(s.get(), nullptr, 9101, &layer), TQ_FAILURE);
  TQ_LAYERINFO copy{};
  // A value the call has to overwrite; 0 afterwards shows that a view copy carries no privileges.
  copy.privileges = 99;
  // The copy comes in without a coordref, so the call makes one, and it belongs to the caller from
  // then on.
  ASSERT_EQ(DB_layer_view_get_info(s.get(), nullptr, 9103, &copy), 0);
  EXPECT_EQ(copy.layer_id, 9103);
  EXPECT_EQ(copy.minimum_id, 1);
  EXPECT_EQ(copy.privileges, 0);
  ASSERT_NE(copy.coordref, nullptr);
  EXPECT_STREQ(copy.coordref->srtext, "UNKNOWN");
  COORDREF* kept = copy.coordref;
  // The second copy is taken through a session with a cache, to show that the result is filled the
  // same way there.
  auto cached = open(owner_);
  ASSERT_EQ(DB_layer_view_get_info(cached.get(), nullptr, 9101, &copy), 0);
  EXPECT_EQ(copy.coordref, kept);  // filled in place
  EXPECT_EQ(copy.layer_id, 9101);
  EXPECT_EQ(copy.minimum_id, 5);
  // The text was allocated apart from the coordref. It is freed first and its pointer nulled, so
  // that SgCoordRefFree meets no dangling text.
  std::free(kept->srtext);
  kept->srtext = nullptr;
  SgCoordRefFree(kept);
}

TEST_F(LayerRecords, StorageKindOfTheFlagWord) {
  // When several storage bits are set, one wins: the SDO column over the SDO object, long raw over
  // BLOB, normalized over WKB. A word without a storage bit gives the error code in place of a
  // kind.
  const struct {
    int32_t flags;
    int32_t kind;
  } cases[] = {{DB_STORAGE_SDO_OBJECT | DB_STORAGE_SDO_COLUMN, DB_STORAGE_SDO_COLUMN},
               {DB_STORAGE_LONG_RAW | DB_STORAGE_BLOB, DB_STORAGE_LONG_RAW},
               {DB_STORAGE_NORMALIZED | DB_STORAGE_WKB, DB_STORAGE_NORMALIZED},
               {DB_STORAGE_SDO_OBJECT, DB_STORAGE_SDO_OBJECT},
               {0x10000, TQ_INVALID_LAYER_STORAGE}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    EXPECT_EQ(db_layer_storage_kind(c.flags), c.kind);
  }
  auto s = open(owner_);
  int32_t kind = 0;
  // Layer 9108 has both SDO bits set, so the lookup by id has to apply the same precedence.
  ASSERT_EQ(db_layer_get_storage_type(s.get(), nullptr, 9108, &kind), 0);
  EXPECT_EQ(kind, DB_STORAGE_SDO_COLUMN);
  EXPECT_EQ(DB_dbms_get_id(), 1);
}

TEST_F(LayerRecords, UpdateExtentUnitesTheEditEnvelopeWithTheLayers) {
  auto s = open(owner_);
  auto stream = vek::test::make_stream(s.get(), upper(owner_).c_str());
  TQ_LAYERINFO out{};
  // The stream has no layer yet, so there is no envelope to unite with.
  EXPECT_EQ(DB_layer_update_extent(stream.get(), &out), TQ_FAILURE);  // no layer
  ASSERT_EQ(DB_stream_set_layer(stream.get(), "roads", upper(owner_).c_str()), 0);
  struct Case {
    TQ_ENVELOPE layer;
    TQ_ENVELOPE edits;
    int rc;
    TQ_ENVELOPE result;
  };
  // A minimum above its maximum marks an empty envelope, as with 5 and 0. In the union case minx
  // is min(0, 5) = 0, miny min(0, -1) = -1, maxx max(10, 12) = 12 and maxy max(10, 4) = 10. Edits
  // that touch the edge count as success although the result equals the old envelope; only edits
  // strictly inside, or none at all, return TQ_FAILURE.
  const Case cases[] = {
      {{5, 5, 0, 0}, {1, 2, 3, 4}, 0, {1, 2, 3, 4}},          // empty layer envelope
      {{0, 0, 10, 10}, {1, 2, 3, 4}, TQ_FAILURE, {}},         // edits strictly inside
      {{0, 0, 10, 10}, {2147483647.0, 2147483647.0, 0, 0}, TQ_FAILURE, {}},  // no edits
      {{0, 0, 10, 10}, {5, -1, 12, 4}, 0, {0, -1, 12, 10}},   // union
      {{0, 0, 10, 10}, {0, 2, 3, 4}, 0, {0, 0, 10, 10}},      // touching the edge
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edits.minx);
    // Overwrites the envelope in the session's record, so each case sets its own start without
    // touching the LAYERS row.
    stream->layer->envelope = c.layer;
    stream->envelope = c.edits;
    EXPECT_EQ(DB_layer_update_extent(stream.get(), &out), c.rc);
    // After a failure out is not looked at, as it may still hold the previous case's result.
    if (c.rc == 0) {
      EXPECT_EQ(out.layer_id, 9101);
      EXPECT_DOUBLE_EQ(out.envelope.minx, c.result.minx);
      EXPECT_DOUBLE_EQ(out.envelope.miny, c.result.miny);
      EXPECT_DOUBLE_EQ(out.envelope.maxx, c.result.maxx);
      EXPECT_DOUBLE_EQ(out.envelope.maxy, c.result.maxy);
    }
  }
}

// A caller's record with its own coordinate reference for the scan.
struct ScanRecord {
  TQ_LAYERINFO layer{};
  ScanRecord() {
    SgCoordRefCreate(&layer.coordref);
    // The scan writes the reference text into the caller's buffer, so one has to be there before
    // DB_layer_first.
    layer.coordref->srtext = static_cast<char*>(std::calloc(1024, 1));
  }
  ~ScanRecord() {
    std::free(layer.coordref->srtext);
    // Nulled so that SgCoordRefFree does not meet the text that was just freed.
    layer.coordref->srtext = nullptr;
    SgCoordRefFree(layer.coordref);
  }
};

// The ids 91xx the scan delivers with their results, to -4.
std::vector<std::pair<int32_t, int>> scan_all(DB_SESSION* s, ScanRecord& r) {
  std::vector<std::pair<int32_t, int>> seen;
  // DB_layer_first opens the scan and delivers the first layer, and DB_layer_next each further
  // one, until TQ_FINISHED, which comes without a record.
  for (int rc = DB_layer_first(s, &r.layer); rc != TQ_FINISHED;
       rc = DB_layer_next(s, &r.layer)) {
    // TQ_NO_PERMISSIONS concerns the current layer alone, so the scan goes on and the id is kept
    // with that result.
    if (rc != 0 && rc != TQ_NO_PERMISSIONS) {
      ADD_FAILURE() << rc;
      break;
    }
    // Integer division keeps 9100 to 9199, since LAYERS may also hold rows of other suites.
    if (r.layer.layer_id / 100 == 91) seen.emplace_back(r.layer.layer_id, rc);
  }
  return seen;
}

TEST_F(LayerRecords, ScanGoesInIdOrderSkipsNothingAndStartsOver) {
  auto s = open(grantee_);
  ScanRecord r;
  const auto first = scan_all(s.get(), r);
  // Ten rows although the grantee can read only some of the tables: layers without permission are
  // reported, not left out.
  ASSERT_EQ(first.size(), 10u);
  for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(first[i].first, 9101 + int32_t(i));
  EXPECT_EQ(first[0].second, 0);                  // ROADS granted
  EXPECT_EQ(first[3].second, TQ_NO_PERMISSIONS);  // WELLS not granted: that call only
  // Reaching the end closed the scan, so another step needs a new DB_layer_first.
  EXPECT_EQ(DB_layer_next(s.get(), &r.layer), TQ_SCAN_NOT_OPEN);
  EXPECT_EQ(scan_all(s.get(), r), first);  // a new first starts over
}

TEST_F(LayerRecords, TwoSessionsOfOneProcessScanAtOnce) {
  auto a = open(owner_);
  auto b = open(owner_);
  ScanRecord ra;
  ScanRecord rb;
  std::vector<int32_t> seen_a;
  std::vector<int32_t> seen_b;
  int rc_a = DB_layer_first(a.get(), &ra.layer);
  int rc_b = DB_layer_first(b.get(), &rb.layer);
  // Session a moves one layer per round and b two, so their positions drift apart. A scan position
  // shared within the process would make the two id lists differ.
  while (rc_a != TQ_FINISHED || rc_b != TQ_FINISHED) {
    if (rc_a != TQ_FINISHED) {
      seen_a.push_back(ra.layer.layer_id);
      rc_a = DB_layer_next(a.get(), &ra.layer);
    }
    if (rc_b != TQ_FINISHED) {
      seen_b.push_back(rb.layer.layer_id);
      rc_b = DB_layer_next(b.get(), &rb.layer);
      // The first of the two steps may have reached the end, and then there is no record to note
      // and no scan to continue.
      if (rc_b != TQ_FINISHED) {
        seen_b.push_back(rb.layer.layer_id);
        rc_b = DB_layer_next(b.get(), &rb.layer);
      }
    }
  }
  EXPECT_EQ(seen_a, seen_b);
  // The ids are not filtered here, so other suites' layers may add to the suite's own ten.
  EXPECT_GE(seen_a.size(), 10u);
}

TEST_F(LayerRecords, StreamLayerFollowsTheColumnsItNames) {
  auto s = open(owner_);
  const std::string o = upper(owner_);
  struct Case {
    std::vector<std::string> columns;
    std::vector<std::string> tables;
    int rc;
    int32_t layer;  // 0: none
  };
  // A stream gets a layer when its columns name the shape, the star or TQ_ROW_ID; name alone
  // succeeds without one. Two tables are fine as long as just one shape is asked for, so
  // roads.shape with name gives 9101, while both shapes, or the star over both tables, would need
  // two layers and are refused.
  const Case cases[] = {
      {{"shape"}, {"roads"}, 0, 9101},
      {{"name", "shape.area"}, {"roads"}, 0, 9101},  // derived column: no count
      {{"*"}, {"roads"}, 0, 9101},
      {{"TQ_ROW_ID", "name"}, {"roads"}, 0, 9101},
      {{"name"}, {"roads"}, 0, 0},
      {{"roads.shape", "name"}, {"roads", "parcels"}, 0, 9101},
      {{"roads.shape", "parcels.shape"}, {"roads", "parcels"}, TQ_LAYER_MISMATCH, 0},
      {{"*"}, {"roads", "parcels"}, TQ_LAYER_MISMATCH, 0},
  };
  // Every case runs once with the layers absent from the cache and once with them loaded, as both
  // ways must give the same answer.
  for (bool cached : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE((cached ? "cached " : "loaded ") + c.columns[0] + " " +
                   std::to_string(c.tables.size()));
      // The session is shared by all the cases, so records loaded by the previous one are removed
      // first.
      db_layer_cache_remove(s.get(), 9101);
      db_layer_cache_remove(s.get(), 9102);
      if (cached) {
        TQ_LAYERINFO* layer = nullptr;
        ASSERT_EQ(DB_layer_get_info(s.get(), nullptr, 9101, &layer), 0);
        ASSERT_EQ(DB_layer_get_info(s.get(), nullptr, 9102, &layer), 0);
      }
      auto stream = vek::test::make_stream(s.get(), o.c_str());
      std::vector<char*> columns;
      // The pointers lead into the case's own strings, which outlive the call.
      for (const std::string& col : c.columns) columns.push_back(const_cast<char*>(col.c_str()));
      std::vector<char*> tables;
      for (const std::string& t : c.tables) tables.push_back(const_cast<char*>(t.c_str()));
      EXPECT_EQ(db_stream_resolve_layer(s.get(), stream.get(), int32_t(columns.size()),
                                        columns.data(), int32_t(tables.size()), tables.data()),
                c.rc);
      if (c.rc == 0) {
        if (c.layer == 0) {
          // No layer is a valid outcome here: the call returns 0 and leaves the stream's layer
          // null.
          EXPECT_EQ(stream->layer, nullptr);
        } else {
          ASSERT_NE(stream->layer, nullptr);
          EXPECT_EQ(stream->layer->layer_id, c.layer);
        }
      }
    }
  }
  // A table the host does not report as a layer table is not loaded.
  g_registration_flags = 0;
  // A record still in the cache could answer without the host being asked, so it is removed to
  // make the lookup depend on the registration flags.
  db_layer_cache_remove(s.get(), 9101);
  auto stream = vek::test::make_stream(s.get(), o.c_str());
  char shape[] = "shape";
  char roads[] = "roads";
  char* columns[] = {shape};
  char* tables[] = {roads};
  // An unregistered table is no error: the call succeeds, and the stream is treated as one without
  // a spatial column.
  EXPECT_EQ(db_stream_resolve_layer(s.get(), stream.get(), 1, columns, 1, tables), 0);
  EXPECT_EQ(stream->layer, nullptr);
}

}  // namespace
