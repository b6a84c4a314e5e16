// Layers through the client API against a real listener: created over a registered table,
// described, listed, altered to load-only and back, measured against the features inserted,
// locked against a second connection, truncated and deleted; each refusal once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/outside/vekapi/vekapi_fixture.h"
#include "tests/support/test_support.h"
#include "vek/vek_codes.h"

namespace {

using namespace vek::test::api;
using VekapiLayers = vek::test::wire::Instance;

VEK_DATABASE_SUITE(VekapiLayers);

// Starts from a zeroed struct, so fields not set here are 0. The name is copied without a length
// check and has to fit column_name with its terminating null.
TQ_COLUMN_DEF column(const char* name, int32_t type, int32_t size, int32_t nulls) {
  TQ_COLUMN_DEF c{};
  std::strcpy(c.column_name, name);
  c.column_type = type;
  c.size = size;
  c.nulls_allowed = nulls;
  return c;
}

// Owns one layer description for the length of a scope, created without a coordinate reference. It
// can be filled repeatedly by the get_info calls. A failed creation is recorded with EXPECT,
// because ASSERT cannot return from a constructor.
struct Layerinfo {
  TQ_LAYERINFO* li = nullptr;
  Layerinfo() { EXPECT_EQ(TQ_layerinfo_create(nullptr, &li), 0); }
  ~Layerinfo() { TQ_layerinfo_free(li); }
};

// A table with a system-numbered ID, registered, and an area layer on its SHAPE column in
// unit coordinates.
void make_layer(TQ_CONNECTION* c, const char* table) {
  // ID refuses nulls while NAME and SHAPE allow them. SHAPE is declared as an ordinary integer
  // column and becomes spatial only through the layer made further down.
  const TQ_COLUMN_DEF columns[] = {column("ID", TQ_INTEGER, 10, 0), column("NAME", TQ_STRING, 16, 1),
                                   column("SHAPE", TQ_INTEGER, 10, 1)};
  // A failed ASSERT leaves only this helper, not the test that called it, so callers look at
  // HasFatalFailure before going on.
  ASSERT_EQ(TQ_table_create(c, table, 3, columns, nullptr), 0);
  TQ_REGINFO* reg = nullptr;
  ASSERT_EQ(TQ_reginfo_create(&reg), 0);
  const std::string qualified = std::string("VEK.") + table;
  ASSERT_EQ(TQ_reginfo_set_table_name(reg, qualified.c_str()), 0);
  // With this kind of row id the system fills ID, which is why insert_boxes never sets column 1.
  ASSERT_EQ(TQ_reginfo_set_rowid_column(reg, "ID", TQ_REGINFO_ROWID_VEK), 0);
  ASSERT_EQ(TQ_registration_create(c, reg), 0);
  TQ_reginfo_free(reg);
  COORDREF* ref = nullptr;
  ASSERT_EQ(TQ_coordref_create(&ref), 0);
  // Origin 0, 0 with one unit per coordinate: the whole-number boxes of these tests are stored
  // without rounding, so extents can be compared exactly.
  ASSERT_EQ(TQ_coordref_set_xy(ref, 0.0, 0.0, 1.0), 0);
  TQ_LAYERINFO* li = nullptr;
  ASSERT_EQ(TQ_layerinfo_create(ref, &li), 0);
  // The reference can go as soon as the description has been created from it; the calls that
  // follow use li alone.
  TQ_coordref_free(ref);
  ASSERT_EQ(TQ_layerinfo_set_spatial_column(li, qualified.c_str(), "SHAPE"), 0);
  // The mask admits lines as well as areas, though the tests insert only rectangles.
  ASSERT_EQ(TQ_layerinfo_set_shape_types(li, TQ_SHAPE_TYPE_AREA | TQ_SHAPE_TYPE_LINE), 0);
  // One grid level with cells of 20000; the zeros leave the other two levels unused.
  ASSERT_EQ(TQ_layerinfo_set_grid_sizes(li, 20000.0, 0, 0), 0);
  const TQ_ENVELOPE whole{0, 0, 100000, 100000};
  ASSERT_EQ(TQ_layerinfo_set_envelope(li, &whole), 0);
  ASSERT_EQ(TQ_layer_create(c, li, 0, 0), 0);
  int32_t id = 0;
  ASSERT_EQ(TQ_layerinfo_get_id(li, &id), 0);
  EXPECT_GT(id, 0) << "the description takes the new layer's id";
  TQ_layerinfo_free(li);
}

// Inserts boxes as features; gives their common envelope.
TQ_ENVELOPE insert_boxes(TQ_CONNECTION* c, const char* table, const std::vector<TQ_ENVELOPE>& boxes) {
  // EXPECT is used throughout because ASSERT needs a function that returns void. After a failure
  // the loop therefore still runs on.
  TQ_STREAM* st = nullptr;
  EXPECT_EQ(TQ_stream_create(c, &st), 0);
  // The call takes char* rather than const char*, so the names live in writable arrays instead of
  // literals.
  char id[] = "ID", name[] = "NAME", shape_column[] = "SHAPE";
  char* columns[] = {id, name, shape_column};
  EXPECT_EQ(TQ_stream_insert_table(st, table, 3, columns), 0);
  FEATURE_STRUCT* shape = nullptr;
  // The array counts from 0 and the set calls from 1: coordrefs[2] and column 3 are both SHAPE.
  // The shape must share the column's coordinate reference.
  EXPECT_EQ(SgShapeCreate(st->coordrefs[2], &shape), 0);
  // An inside-out envelope, so that the first box replaces all four sides. With no boxes it is
  // returned as it stands.
  TQ_ENVELOPE all{1e300, 1e300, -1e300, -1e300};
  for (const TQ_ENVELOPE& b : boxes) {
    // One shape is refilled for each box and freed after the loop.
    EXPECT_EQ(SgShapeGenerateRectangle(&b, shape), 0);
    EXPECT_EQ(TQ_stream_set_string(st, 2, "box"), 0);
    EXPECT_EQ(TQ_stream_set_shape(st, 3, shape), 0);
    EXPECT_EQ(TQ_stream_execute(st), 0);
    // The three boxes of the first test give minx 100, miny 50, maxx 1200 and maxy 900, with sides
    // taken from different boxes.
    all = {std::min(all.minx, b.minx), std::min(all.miny, b.miny), std::max(all.maxx, b.maxx),
           std::max(all.maxy, b.maxy)};
  }
  SgShapeFree(shape);
  TQ_stream_free(st);
  return all;
}

TEST_F(VekapiLayers, CreateDescribeAlterMeasureLockTruncateAndDelete) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  Connection c;
  ASSERT_EQ(c.open(listener.instance(), "vek", password()), 0) << c.error.message;
  make_layer(c.c, "APILAY");
  // Without the layer each call below would fail as well and bury the real cause.
  if (HasFatalFailure()) return;

  Layerinfo by_name, by_id;
  ASSERT_EQ(TQ_layer_get_info(c.c, "APILAY", "SHAPE", by_name.li), 0);
  int32_t id = 0, again = 0;
  ASSERT_EQ(TQ_layerinfo_get_id(by_name.li, &id), 0);
  ASSERT_EQ(TQ_layer_get_info_by_id(c.c, id, by_id.li), 0);
  ASSERT_EQ(TQ_layerinfo_get_id(by_id.li, &again), 0);
  EXPECT_EQ(again, id);
  char table[TQ_QUALIFIED_TABLE_NAME_ROOM], spatial[TQ_COLUMN_NAME_ROOM];
  ASSERT_EQ(TQ_layerinfo_get_spatial_column(by_id.li, table, spatial), 0);
  EXPECT_STREQ(spatial, "SHAPE");
  // Searched for rather than compared, as the table comes back with its owner in front.
  EXPECT_NE(std::string(table).find("APILAY"), std::string::npos) << table;

  TQ_LAYERINFO** list = nullptr;
  int32_t count = 0;
  ASSERT_EQ(TQ_layer_get_info_list(c.c, &list, &count), 0);
  bool listed = false;
  for (int32_t k = 0; k < count; ++k) {
    int32_t each = 0;
    ASSERT_EQ(TQ_layerinfo_get_id(list[k], &each), 0);
    listed = listed || each == id;
  }
  // The list is freed before the check on listed, so a missing layer does not leak it.
  TQ_layer_free_info_list(count, list);
  EXPECT_TRUE(listed);

  // Load-only and back.
  ASSERT_EQ(TQ_layerinfo_set_load_mode(by_name.li, 1), 0);
  ASSERT_EQ(TQ_layer_alter(c.c, by_name.li), 0);
  // Read back into the other description: by_name already carries the mode set locally and would
  // prove nothing about the server.
  ASSERT_EQ(TQ_layer_get_info(c.c, "APILAY", "SHAPE", by_id.li), 0);
  EXPECT_NE(TQ_layerinfo_is_in_load_mode(by_id.li), 0);
  ASSERT_EQ(TQ_layerinfo_set_load_mode(by_name.li, 0), 0);
  ASSERT_EQ(TQ_layer_alter(c.c, by_name.li), 0);
  ASSERT_EQ(TQ_layer_get_info(c.c, "APILAY", "SHAPE", by_id.li), 0);
  EXPECT_EQ(TQ_layerinfo_is_in_load_mode(by_id.li), 0);

  const std::vector<TQ_ENVELOPE> boxes = {
      {100, 200, 150, 260}, {1000, 50, 1200, 90}, {400, 700, 480, 900}};
  const TQ_ENVELOPE inserted = insert_boxes(c.c, "APILAY", boxes);
  TQ_ENVELOPE extent{};
  double first = -1, second = -1;
  ASSERT_EQ(TQ_layer_calculate_extent(c.c, "APILAY", "SHAPE", 0, &extent, &first, &second,
                                      nullptr),
            0);
  // Exact comparison of doubles holds because whole numbers in unit coordinates lose nothing on
  // the way.
  EXPECT_EQ(extent.minx, inserted.minx);
  EXPECT_EQ(extent.miny, inserted.miny);
  EXPECT_EQ(extent.maxx, inserted.maxx);
  EXPECT_EQ(extent.maxy, inserted.maxy);

  LAYER_STATS stats{};
  ASSERT_EQ(TQ_layer_get_statistics(c.c, "APILAY", "SHAPE", &stats), 0);
  EXPECT_EQ(stats.layer_id, id);
  EXPECT_EQ(stats.total_count, 3);
  // The layer also admits lines, so this shows that rectangles are counted as areas.
  EXPECT_EQ(stats.area_count, 3);
  S_INDEX_STATS index{};
  ASSERT_EQ(TQ_layer_get_si_statistics(c.c, "APILAY", "SHAPE", &index), 0);
  // Level 0 is the one grid size the layer was given.
  EXPECT_GE(index.levels[0].features, 1) << "the grid index holds the features";

  // An exclusive area lock keeps a second connection out of that area only.
  Connection other;
  ASSERT_EQ(other.open(listener.instance(), "vek", password()), 0) << other.error.message;
  // inside lies wholly within area, while apart begins at 2000, well beyond its edge at 500. So
  // the first request must conflict and the second must not.
  const TQ_ENVELOPE area{0, 0, 500, 500}, inside{100, 100, 200, 200}, apart{2000, 2000, 2100, 2100};
  ASSERT_EQ(TQ_layer_lock_area(c.c, "APILAY", "SHAPE", TQ_LAYER_LOCK_EXCLUSIVE, &area), 0);
  EXPECT_EQ(TQ_layer_lock_area(other.c, "APILAY", "SHAPE", TQ_LAYER_LOCK_EXCLUSIVE, &inside),
            TQ_LOCK_CONFLICT);
  EXPECT_EQ(TQ_layer_lock_area(other.c, "APILAY", "SHAPE", TQ_LAYER_LOCK_EXCLUSIVE, &apart), 0);
  // The other connection has to let go of apart first, since c moves its own exclusive lock there
  // next.
  ASSERT_EQ(TQ_layer_free_lock(other.c, "APILAY", "SHAPE"), 0);
  // Modifying replaces the locked area instead of adding to it: c now holds apart and no longer
  // area.
  ASSERT_EQ(TQ_layer_modify_lock(c.c, "APILAY", "SHAPE", TQ_LAYER_LOCK_EXCLUSIVE, &apart), 0);
  EXPECT_EQ(TQ_layer_lock_area(other.c, "APILAY", "SHAPE", TQ_LAYER_LOCK_EXCLUSIVE, &inside), 0)
      << "the modified lock left the first area";
  ASSERT_EQ(TQ_layer_free_lock(other.c, "APILAY", "SHAPE"), 0);
  // From here on neither connection holds a lock. The truncates follow, and the "no lock to free"
  // case below relies on c having none.
  ASSERT_EQ(TQ_layer_free_lock(c.c, "APILAY", "SHAPE"), 0);
  ASSERT_EQ(TQ_layer_lock(c.c, "APILAY", "SHAPE", TQ_LAYER_LOCK_SHARED), 0);
  ASSERT_EQ(TQ_layer_free_lock(c.c, "APILAY", "SHAPE"), 0);

  ASSERT_EQ(TQ_layer_truncate(c.c, "APILAY", "SHAPE"), 0);
  ASSERT_EQ(TQ_layer_get_statistics(c.c, "APILAY", "SHAPE", &stats), 0);
  EXPECT_EQ(stats.total_count, 0) << "the features went with the truncate";

  const TQ_ENVELOPE more = insert_boxes(c.c, "APILAY", {{5, 5, 9, 9}});
  ASSERT_EQ(TQ_layer_calculate_extent(c.c, "APILAY", "SHAPE", 0, &extent, &first, &second,
                                      nullptr),
            0);
  EXPECT_EQ(extent.minx, more.minx) << "the layer takes features again after a truncate";
  ASSERT_EQ(TQ_table_truncate(c.c, "APILAY"), 0);
  ASSERT_EQ(TQ_layer_get_statistics(c.c, "APILAY", "SHAPE", &stats), 0);
  EXPECT_EQ(stats.total_count, 0) << "a truncate of the table empties its layer too";

  // Refusals, each before or from the server, the connection going on after each.
  const TQ_ENVELOPE box{0, 0, 1, 1};
  Layerinfo fresh;
  // Filled with a recognisable id so that a failed statistics call can be shown to leave the
  // caller's struct alone.
  LAYER_STATS untouched{};
  untouched.layer_id = -7;
  // The calls run while the array is initialised, in the order written, and the loop after it only
  // compares the codes. All use the one connection, so a refusal that broke it would spoil the
  // cases after it. "Create it twice" needs the layer to exist still, hence the real delete comes
  // last.
  struct Case {
    const char* what;
    int rc;
    int got;
  } cases[] = {
      {"a table with SQL", -322, TQ_layer_delete(c.c, "APILAY; DROP", "SHAPE")},
      {"a column with a quote", -322, TQ_layer_truncate(c.c, "APILAY", "SH'APE")},
      {"no column", -65, TQ_layer_get_info(c.c, "APILAY", nullptr, by_id.li)},
      {"into no description", -2, TQ_layer_get_info(c.c, "APILAY", "SHAPE", nullptr)},
      {"a missing layer", -20, TQ_layer_get_info(c.c, "APILAY", "NAME", by_id.li)},
      {"id 0", -66, TQ_layer_get_info_by_id(c.c, 0, by_id.li)},
      {"a lock mode outside the two", -66, TQ_layer_lock(c.c, "APILAY", "SHAPE", 3)},
      {"an area lock without its area", -65,
       TQ_layer_lock_area(c.c, "APILAY", "SHAPE", TQ_LAYER_LOCK_SHARED, nullptr)},
      {"no lock to free", -48, TQ_layer_free_lock(c.c, "APILAY", "SHAPE")},
      {"grant to a list of users", -322,
       TQ_layer_grant_access(c.c, "APILAY", "SHAPE", 2, 0, "A,B")},
      {"revoke nothing", -66, TQ_layer_revoke_access(c.c, "APILAY", "SHAPE", 0, "A")},
      {"statistics of a missing layer", -20,
       TQ_layer_get_statistics(c.c, "NOSUCH", "SHAPE", &untouched)},
      {"create from an empty description", -322, TQ_layer_create(c.c, fresh.li, 0, 0)},
      {"create it twice", -19, TQ_layer_create(c.c, by_name.li, 0, 0)},
      {"a lock on a missing layer", -20,
       TQ_layer_modify_lock(c.c, "NOSUCH", "SHAPE", TQ_LAYER_LOCK_SHARED, &box)},
  };
  for (const auto& k : cases) EXPECT_EQ(k.got, k.rc) << k.what;
  EXPECT_EQ(untouched.layer_id, -7) << "a failure writes no out-value";

  // Taken down in the reverse order of make_layer: layer, registration, table.
  ASSERT_EQ(TQ_layer_delete(c.c, "APILAY", "SHAPE"), 0);
  EXPECT_EQ(TQ_layer_get_info(c.c, "APILAY", "SHAPE", by_id.li), TQ_LAYER_NOEXIST);
  ASSERT_EQ(TQ_registration_delete(c.c, "APILAY"), 0);
  ASSERT_EQ(TQ_table_delete(c.c, "APILAY"), 0);
}

// A layer granted to a second user: from its own connection it reads the layer's description,
// its features and its table while it holds the grant, and none of them after the revoke.
TEST_F(VekapiLayers, AGrantedLayerIsReadByASecondUserUntilTheRevoke) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  Connection c;
  ASSERT_EQ(c.open(listener.instance(), "vek", password()), 0) << c.error.message;
  make_layer(c.c, "APILAYG");
  if (HasFatalFailure()) return;
  insert_boxes(c.c, "APILAYG", {{10, 10, 20, 20}, {30, 30, 40, 40}});
  Layerinfo mine;
  ASSERT_EQ(TQ_layer_get_info(c.c, "APILAYG", "SHAPE", mine.li), 0);
  // The id is needed twice: to recognise the layer from the other connection and to name its
  // feature table.
  int32_t id = 0;
  ASSERT_EQ(TQ_layerinfo_get_id(mine.li, &id), 0);

  struct Role {
    std::string name, password;
  };
  // Static, so the role is created once per process even if the test is repeated. The name used is
  // the one create_role returns, not the one asked for.
  static const Role second{vek::test::Database::get().create_role("laysecond", "second-pw"),
                           "second-pw"};
  Connection other;
  ASSERT_EQ(other.open(listener.instance(), second.name, second.password), 0)
      << other.error.message;
  vek::test::Database& db = vek::test::Database::get();
  // Features live in a table named after the layer's id, so layer 12 would be counted in vek.f12.
  // The grant has to reach this table as well as the business table.
  const std::string features = "SELECT count(*) FROM vek.f" + std::to_string(id);
  const std::string rows = "SELECT count(*) FROM vek.apilayg";
  Layerinfo theirs;
  LAYER_STATS stats{};
  // Access is refused both through the API and by direct SQL before the grant; otherwise the
  // success after it would prove nothing.
  EXPECT_NE(TQ_layer_get_statistics(other.c, "VEK.APILAYG", "SHAPE", &stats), 0);
  EXPECT_FALSE(db.as(second.name, second.password, features).ok);

  ASSERT_EQ(TQ_layer_grant_access(c.c, "APILAYG", "SHAPE", TQ_SELECT_PRIVILEGE, 0,
                                  second.name.c_str()),
            0);
  // The second user logs in under another name, so the table is given with its owner, VEK.
  ASSERT_EQ(TQ_layer_get_info(other.c, "VEK.APILAYG", "SHAPE", theirs.li), 0);
  int32_t seen = 0, privileges = 0;
  ASSERT_EQ(TQ_layerinfo_get_id(theirs.li, &seen), 0);
  EXPECT_EQ(seen, id);
  ASSERT_EQ(TQ_layerinfo_get_access(theirs.li, &privileges), 0);
  // 30 is 2 + 4 + 8 + 16. Of those four bits only the select one may be set; bits outside the mask
  // are ignored.
  EXPECT_EQ(privileges & 30, TQ_SELECT_PRIVILEGE);
  ASSERT_EQ(TQ_layer_get_statistics(other.c, "VEK.APILAYG", "SHAPE", &stats), 0);
  EXPECT_EQ(stats.total_count, 2);
  // Asks the database directly as the second user, which shows that the grant holds there too and
  // not just in the server's answers.
  for (const std::string& sql : {features, rows}) {
    const vek::test::SqlResult r = db.as(second.name, second.password, sql);
    // The row count is checked first because rows[0][0] is read next.
    ASSERT_TRUE(r.ok && r.rows.size() == 1) << sql << ": " << r.message;
    EXPECT_EQ(r.rows[0][0].value_or(""), "2") << sql;
  }

  ASSERT_EQ(TQ_layer_revoke_access(c.c, "APILAYG", "SHAPE", TQ_SELECT_PRIVILEGE,
                                   second.name.c_str()),
            0);
  // The same open connection is refused at once, so the revoke needs no new login to take effect.
  EXPECT_NE(TQ_layer_get_statistics(other.c, "VEK.APILAYG", "SHAPE", &stats), 0);
  for (const std::string& sql : {features, rows})
    EXPECT_FALSE(db.as(second.name, second.password, sql).ok) << sql;

  ASSERT_EQ(TQ_layer_delete(c.c, "APILAYG", "SHAPE"), 0);
  ASSERT_EQ(TQ_registration_delete(c.c, "APILAYG"), 0);
  ASSERT_EQ(TQ_table_delete(c.c, "APILAYG"), 0);
}

TEST_F(VekapiLayers, SpatialReferencesAreAddedReadListedAndDeleted) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  Connection c;
  ASSERT_EQ(c.open(listener.instance(), "vek", password()), 0) << c.error.message;
  COORDREF* ref = nullptr;
  ASSERT_EQ(TQ_coordref_create(&ref), 0);
  // These numbers have exact binary forms, so they can be compared for equality after the round
  // trip.
  ASSERT_EQ(TQ_coordref_set_xy(ref, -400.0, -300.0, 500.0), 0);
  TQ_SPATIALREFINFO* info = nullptr;
  ASSERT_EQ(TQ_spatialrefinfo_create(&info), 0);
  ASSERT_EQ(TQ_spatialrefinfo_set_coordref(info, ref), 0);
  ASSERT_EQ(TQ_spatialrefinfo_set_description(info, "through the API"), 0);
  ASSERT_EQ(TQ_spatialref_create(c.c, info), 0);
  int32_t srid = 0;
  // Creating the reference writes the new srid into info; the 0 above would fail the check if it
  // had not.
  ASSERT_EQ(TQ_spatialrefinfo_get_srid(info, &srid), 0);
  EXPECT_GT(srid, 0);

  // A second, empty description, so what is checked below came from the database and not from
  // info.
  TQ_SPATIALREFINFO* read = nullptr;
  ASSERT_EQ(TQ_spatialrefinfo_create(&read), 0);
  ASSERT_EQ(TQ_spatialref_get_info(c.c, srid, read), 0);
  char text[TQ_DESCRIPTION_ROOM];
  ASSERT_EQ(TQ_spatialrefinfo_get_description(read, text), 0);
  EXPECT_STREQ(text, "through the API");
  COORDREF* back = nullptr;
  ASSERT_EQ(TQ_coordref_create(&back), 0);
  ASSERT_EQ(TQ_spatialrefinfo_get_coordref(read, back), 0);
  double x = 0, y = 0, units = 0;
  ASSERT_EQ(TQ_coordref_get_xy(back, &x, &y, &units), 0);
  EXPECT_EQ(x, -400.0);
  EXPECT_EQ(y, -300.0);
  EXPECT_EQ(units, 500.0);

  TQ_SPATIALREFINFO** list = nullptr;
  int32_t count = 0;
  ASSERT_EQ(TQ_spatialref_get_info_list(c.c, &list, &count), 0);
  // Only membership is checked, because the database may hold other references besides this one.
  bool listed = false;
  for (int32_t k = 0; k < count; ++k) {
    int32_t each = 0;
    ASSERT_EQ(TQ_spatialrefinfo_get_srid(list[k], &each), 0);
    listed = listed || each == srid;
  }
  TQ_spatialref_free_info_list(count, list);
  EXPECT_TRUE(listed);

  ASSERT_EQ(TQ_spatialref_delete(c.c, srid), 0);
  EXPECT_NE(TQ_spatialref_get_info(c.c, srid, read), 0) << "gone after the delete";
  // A zeroed struct that did not come from TQ_spatialrefinfo_create. It is refused with -257, the
  // code a null description gets below, and being on the stack it is not passed to the free call.
  TQ_SPATIALREFINFO not_one{};
  EXPECT_EQ(TQ_spatialref_create(c.c, &not_one), -257);
  // An srid of 0 is refused as an argument, a different failure from looking up one that has been
  // deleted.
  EXPECT_EQ(TQ_spatialref_get_info(c.c, 0, read), -66);
  EXPECT_EQ(TQ_spatialref_get_info(c.c, srid, nullptr), -257);
  TQ_coordref_free(back);
  TQ_coordref_free(ref);
  TQ_spatialrefinfo_free(read);
  TQ_spatialrefinfo_free(info);
}

}  // namespace
