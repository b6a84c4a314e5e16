// The client-side description objects: layer, registration, spatial reference and SQL
// construct. Their checks, codes and the values they keep.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vekapi/tq_api.h"

namespace {

// Owns one layer description for the length of a test, so a failed ASSERT that leaves early still
// frees it. The constructor uses EXPECT because ASSERT cannot return from a constructor. A copy
// would free the same object twice, so pass the pointer p instead.
struct LayerInfo {
  TQ_LAYERINFO* p = nullptr;
  LayerInfo() { EXPECT_EQ(TQ_layerinfo_create(nullptr, &p), 0); }
  ~LayerInfo() { TQ_layerinfo_free(p); }
};

// The same ownership for a registration description; its create takes no spatial reference.
struct RegInfo {
  TQ_REGINFO* p = nullptr;
  RegInfo() { EXPECT_EQ(TQ_reginfo_create(&p), 0); }
  ~RegInfo() { TQ_reginfo_free(p); }
};

// Owns a coordinate reference and its text. The text is freed first because it is reached through
// the object, which is gone after SgCoordRefFree.
struct CoordRef {
  COORDREF* p = nullptr;
  CoordRef() { EXPECT_EQ(SgCoordRefCreate(&p), 0); }
  ~CoordRef() {
    std::free(p->srtext);
    SgCoordRefFree(p);
  }
};

TEST(VekapiLayerInfo, NewObjectAndItsFlags) {
  LayerInfo li;
  ASSERT_NE(li.p, nullptr);
  // None of these start at a value expected below, so each check proves that the getter wrote its
  // result.
  int32_t id = -1, min_id = -1, mask = -1, arr = -1, buf = -1;
  EXPECT_EQ(TQ_layerinfo_get_id(li.p, &id), 0);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(TQ_layerinfo_get_minimum_id(li.p, &min_id), 0);
  EXPECT_EQ(min_id, 1);
  EXPECT_EQ(TQ_layerinfo_get_shape_types(li.p, &mask), 0);
  EXPECT_EQ(mask, 0);
  EXPECT_EQ(TQ_layerinfo_get_array_size(li.p, &arr, &buf), 0);
  EXPECT_EQ(arr, 0);

  // Ties each flag's getter and setter to its bit in layer_flags, so one loop can check that the
  // two functions and the stored bit agree.
  struct Flag {
    const char* name;
    int (*is)(const TQ_LAYERINFO*);
    int (*set)(TQ_LAYERINFO*, int32_t);
    int32_t bit;
  } flags[] = {
      {"anno", TQ_layerinfo_has_anno, TQ_layerinfo_set_anno, TQ_LAYER_FLAG_ANNO},
      {"cad", TQ_layerinfo_has_cad, TQ_layerinfo_set_cad, TQ_LAYER_FLAG_CAD},
      {"load", TQ_layerinfo_is_in_load_mode, TQ_layerinfo_set_load_mode, TQ_LAYER_FLAG_LOAD_ONLY},
      {"measured", TQ_layerinfo_is_measured, TQ_layerinfo_set_measured, TQ_LAYER_FLAG_MEASURED},
      {"3D", TQ_layerinfo_is_3D, TQ_layerinfo_set_3D, TQ_LAYER_FLAG_3D},
  };
  // The shape types are set before any flag is touched, so the check at the end can tell whether
  // setting and clearing flags disturbed them.
  ASSERT_EQ(TQ_layerinfo_set_shape_types(li.p, TQ_SHAPE_TYPE_POINT | TQ_SHAPE_TYPE_AREA), 0);
  for (const auto& f : flags) {
    SCOPED_TRACE(f.name);
    // By the second pass earlier flags are already on, so a 0 here also shows that setting one
    // flag does not turn on another.
    EXPECT_EQ(f.is(li.p), 0);
    // 5 is neither 0 nor 1, which shows that the argument is taken as yes or no and not stored as
    // a number.
    ASSERT_EQ(f.set(li.p, 5), 0);
    EXPECT_NE(f.is(li.p), 0);
    EXPECT_EQ(li.p->layer_flags & f.bit, f.bit) << "any non-zero value sets the bit";
    // With a null object the getter answers 0, the same as for a flag that is off, and just the
    // setter reports the error.
    EXPECT_EQ(f.is(nullptr), 0);
    EXPECT_EQ(f.set(nullptr, 1), -2);
  }
  for (const auto& f : flags) {
    ASSERT_EQ(f.set(li.p, 0), 0);
    EXPECT_EQ(f.is(li.p), 0) << f.name;
  }
  EXPECT_EQ(TQ_layerinfo_get_shape_types(li.p, &mask), 0);
  EXPECT_EQ(mask, TQ_SHAPE_TYPE_POINT | TQ_SHAPE_TYPE_AREA) << "flags leave the shape types";
}

TEST(VekapiLayerInfo, SettersKeepWhatTheyAcceptAndRefuseTheRest) {
  LayerInfo li;
  TQ_ENVELOPE e{1, 2, 3, 4};
  ASSERT_EQ(TQ_layerinfo_set_envelope(li.p, &e), 0);
  TQ_ENVELOPE back{};
  ASSERT_EQ(TQ_layerinfo_get_envelope(li.p, &back), 0);
  EXPECT_EQ(back.minx, 1);
  EXPECT_EQ(back.miny, 2);
  EXPECT_EQ(back.maxx, 3);
  EXPECT_EQ(back.maxy, 4);
  // The first size must not be 0, a second must not be below the first, and a third needs a
  // second. 100, 400, 0 keeps these rules with an unused third level; the table below breaks them
  // one at a time.
  ASSERT_EQ(TQ_layerinfo_set_grid_sizes(li.p, 100, 400, 0), 0);
  double g1 = 0, g2 = 0, g3 = -1;
  ASSERT_EQ(TQ_layerinfo_get_grid_sizes(li.p, &g1, &g2, &g3), 0);
  EXPECT_EQ(g1, 100);
  EXPECT_EQ(g2, 400);
  EXPECT_EQ(g3, 0);
  // The table may carry an owner before a dot, and the getter gives both back joined as one name.
  ASSERT_EQ(TQ_layerinfo_set_spatial_column(li.p, "scott.parcels", "shape"), 0);
  char table[TQ_QUALIFIED_TABLE_NAME_ROOM], column[TQ_COLUMN_NAME_ROOM];
  ASSERT_EQ(TQ_layerinfo_get_spatial_column(li.p, table, column), 0);
  EXPECT_STREQ(table, "scott.parcels");
  EXPECT_STREQ(column, "shape");
  ASSERT_EQ(TQ_layerinfo_set_spatial_column(li.p, "roads", "geom"), 0);
  ASSERT_EQ(TQ_layerinfo_get_spatial_column(li.p, table, column), 0);
  EXPECT_STREQ(table, "roads") << "an unqualified table drops the old owner";
  // 63 characters is the longest description accepted. The 64 in the table below must be refused,
  // not cut.
  ASSERT_EQ(TQ_layerinfo_set_description(li.p, std::string(63, 'd').c_str()), 0);
  char text[TQ_DESCRIPTION_ROOM];
  ASSERT_EQ(TQ_layerinfo_get_description(li.p, text), 0);
  EXPECT_EQ(std::string(text), std::string(63, 'd'));
  ASSERT_EQ(TQ_layerinfo_set_creation_keyword(li.p, "DEFAULTS"), 0);
  ASSERT_EQ(TQ_layerinfo_get_creation_keyword(li.p, text), 0);
  EXPECT_STREQ(text, "DEFAULTS");
  ASSERT_EQ(TQ_layerinfo_set_minimum_id(li.p, 500), 0);
  ASSERT_EQ(TQ_layerinfo_set_array_size(li.p, 250), 0);
  int32_t v = 0, unused = 0;
  ASSERT_EQ(TQ_layerinfo_get_minimum_id(li.p, &v), 0);
  EXPECT_EQ(v, 500);
  ASSERT_EQ(TQ_layerinfo_get_array_size(li.p, &v, &unused), 0);
  EXPECT_EQ(v, 250);

  // Each is one character too long for its text: 64 for a description, 32 for a keyword.
  const std::string long64(64, 'x');
  const std::string long32(32, 'k');
  TQ_ENVELOPE flipped{3, 2, 1, 4};
  // Comparisons with NaN are false, so a test for minx above maxx alone would let this envelope
  // through.
  TQ_ENVELOPE nan_env{NAN, 0, 1, 1};
  // The calls run in order while the array is being filled, before the loop compares a single
  // code. All refusals have therefore happened by the time the kept values are read again.
  struct Case {
    const char* what;
    int rc;
    int got;
  } cases[] = {
      {"description of 64", -66, TQ_layerinfo_set_description(li.p, long64.c_str())},
      {"keyword of 32", -66, TQ_layerinfo_set_creation_keyword(li.p, long32.c_str())},
      {"keyword with a quote", -66, TQ_layerinfo_set_creation_keyword(li.p, "A'B")},
      {"minx above maxx", -58, TQ_layerinfo_set_envelope(li.p, &flipped)},
      {"NaN envelope", -58, TQ_layerinfo_set_envelope(li.p, &nan_env)},
      {"null envelope", -65, TQ_layerinfo_set_envelope(li.p, nullptr)},
      {"grid 0", -33, TQ_layerinfo_set_grid_sizes(li.p, 0, 0, 0)},
      {"second grid below first", -33, TQ_layerinfo_set_grid_sizes(li.p, 100, 50, 0)},
      {"third without second", -33, TQ_layerinfo_set_grid_sizes(li.p, 100, 0, 900)},
      {"no shape type", -29, TQ_layerinfo_set_shape_types(li.p, 0)},
      {"unknown shape bit", -29, TQ_layerinfo_set_shape_types(li.p, 0x20)},
      {"minimum id 0", -66, TQ_layerinfo_set_minimum_id(li.p, 0)},
      {"negative array size", -66, TQ_layerinfo_set_array_size(li.p, -1)},
      {"empty table", -86, TQ_layerinfo_set_spatial_column(li.p, "", "shape")},
      {"column with a blank", -161, TQ_layerinfo_set_spatial_column(li.p, "t", "a b")},
      {"table with SQL", -322, TQ_layerinfo_set_spatial_column(li.p, "t;drop table x", "s")},
      {"owner not an identifier", -322, TQ_layerinfo_set_spatial_column(li.p, "1a.t", "s")},
      {"null column", -65, TQ_layerinfo_set_spatial_column(li.p, "t", nullptr)},
      {"null out", -65, TQ_layerinfo_get_id(li.p, nullptr)},
      {"null object", -2, TQ_layerinfo_get_id(nullptr, &v)},
  };
  for (const auto& k : cases) EXPECT_EQ(k.got, k.rc) << k.what;
  // Nothing refused changed what was kept.
  ASSERT_EQ(TQ_layerinfo_get_envelope(li.p, &back), 0);
  // The flipped envelope had a maxx of 1, so a 3 here shows that it was refused before a part of
  // it was stored.
  EXPECT_EQ(back.maxx, 3);
  ASSERT_EQ(TQ_layerinfo_get_grid_sizes(li.p, &g1, &g2, &g3), 0);
  // The refused grids had 0 and 50 as their second size, so 400 can only be the value accepted
  // earlier.
  EXPECT_EQ(g2, 400);
  ASSERT_EQ(TQ_layerinfo_get_spatial_column(li.p, table, column), 0);
  EXPECT_STREQ(table, "roads");
  EXPECT_STREQ(column, "geom");
  ASSERT_EQ(TQ_layerinfo_get_description(li.p, text), 0);
  EXPECT_EQ(std::string(text), std::string(63, 'd'));
}

TEST(VekapiLayerInfo, ObjectsOfAnotherKindAreRefused) {
  // The casts below get past the compiler, so the library has to tell the kinds apart by what the
  // object holds. A wrong kind gets the same code as null: -2 for a layer, -189 for a
  // registration.
  RegInfo ri;
  int32_t v = 0;
  // A registration object passed where a layer object is expected.
  EXPECT_EQ(TQ_layerinfo_get_id(reinterpret_cast<TQ_LAYERINFO*>(ri.p), &v), -2);
  EXPECT_EQ(TQ_reginfo_get_id(nullptr, &v), -189);
  LayerInfo li;
  EXPECT_EQ(TQ_reginfo_get_id(reinterpret_cast<TQ_REGINFO*>(li.p), &v), -189);
  EXPECT_EQ(TQ_layerinfo_create(nullptr, nullptr), -65);
  // Both free functions must accept null and do nothing.
  TQ_layerinfo_free(nullptr);
  TQ_reginfo_free(nullptr);
}

TEST(VekapiLayerInfo, CoordinateReferenceIsCopiedNotShared) {
  CoordRef given;
  // The units of 1000 mark the first state of the caller's reference; the later change to 10 tells
  // a copy from a shared pointer.
  ASSERT_EQ(SgCoordRefSetXY(given.p, -400, -400, 1000), 0);
  TQ_LAYERINFO* li = nullptr;
  ASSERT_EQ(TQ_layerinfo_create(given.p, &li), 0);
  ASSERT_NE(li->coordref, given.p);
  CoordRef out;
  // The getter fills an object that the caller already owns, so out can be used again for each
  // read.
  ASSERT_EQ(TQ_layerinfo_get_coordref(li, out.p), 0);
  EXPECT_EQ(out.p->falsex, -400);
  EXPECT_EQ(out.p->xyunits, 1000);
  // The caller's object changes after the create. The layer must go on giving 1000 until
  // TQ_layerinfo_set_coordref copies the new state, after which it gives 10.
  ASSERT_EQ(SgCoordRefSetXY(given.p, 0, 0, 10), 0);
  ASSERT_EQ(TQ_layerinfo_get_coordref(li, out.p), 0);
  EXPECT_EQ(out.p->xyunits, 1000) << "the caller's reference changed afterwards";
  ASSERT_EQ(TQ_layerinfo_set_coordref(li, given.p), 0);
  ASSERT_EQ(TQ_layerinfo_get_coordref(li, out.p), 0);
  EXPECT_EQ(out.p->xyunits, 10);
  EXPECT_EQ(TQ_layerinfo_set_coordref(li, nullptr), -65);
  TQ_layerinfo_free(li);
}

TEST(VekapiRegInfo, RowIdColumnTypesAndTheFlagsTheyAllow) {
  RegInfo ri;
  int32_t v = 0;
  char column[32];
  ASSERT_EQ(TQ_reginfo_get_access(ri.p, &v), 0);
  EXPECT_EQ(v, -1) << "privileges are unknown until the server tells them";
  ASSERT_EQ(TQ_reginfo_get_rowid_column(ri.p, column, &v), 0);
  EXPECT_EQ(v, TQ_REGINFO_ROWID_NONE);
  EXPECT_STREQ(column, "");
  // Row locking needs a row-id column the system keeps.
  EXPECT_EQ(TQ_reginfo_set_row_locking(ri.p, 1), -66);
  EXPECT_EQ(TQ_reginfo_set_minimum_id(ri.p, 0), -66);
  // The order matters: the same row-locking call was refused just above, and it succeeds only once
  // a column of this type has been set.
  ASSERT_EQ(TQ_reginfo_set_rowid_column(ri.p, "objectid", TQ_REGINFO_ROWID_VEK), 0);
  ASSERT_EQ(TQ_reginfo_set_minimum_id(ri.p, 10), 0);
  ASSERT_EQ(TQ_reginfo_set_row_locking(ri.p, 1), 0);
  EXPECT_NE(TQ_reginfo_is_row_locking(ri.p), 0);
  ASSERT_EQ(TQ_reginfo_get_rowid_column(ri.p, column, &v), 0);
  EXPECT_STREQ(column, "objectid");
  EXPECT_EQ(v, TQ_REGINFO_ROWID_VEK);
  // With a system-kept column and row locking on, both low bits of the flags are set.
  EXPECT_EQ(ri.p->object_flags & 3, 3);
  // A user-kept column gives up row locking.
  ASSERT_EQ(TQ_reginfo_set_rowid_column(ri.p, "fid", TQ_REGINFO_ROWID_USER), 0);
  ASSERT_EQ(TQ_reginfo_get_rowid_column(ri.p, column, &v), 0);
  EXPECT_EQ(v, TQ_REGINFO_ROWID_USER);
  EXPECT_EQ(TQ_reginfo_is_row_locking(ri.p), 0);
  // A null column name is accepted together with the type for no column; with type 1 the next test
  // expects -65 for it.
  ASSERT_EQ(TQ_reginfo_set_rowid_column(ri.p, nullptr, TQ_REGINFO_ROWID_NONE), 0);
  ASSERT_EQ(TQ_reginfo_get_rowid_column(ri.p, column, &v), 0);
  EXPECT_EQ(v, TQ_REGINFO_ROWID_NONE);
  // 0x23 is 0x20, 0x2 and 0x1 together: dropping the column must leave none of these three bits
  // set.
  EXPECT_EQ(ri.p->object_flags & 0x23, 0);

  EXPECT_EQ(TQ_reginfo_is_multiversion(ri.p), 0);
  // As with the layer flags, a value other than 0 or 1 turns the flag on.
  ASSERT_EQ(TQ_reginfo_set_multiversion(ri.p, 7), 0);
  EXPECT_NE(TQ_reginfo_is_multiversion(ri.p), 0);
  EXPECT_EQ(TQ_reginfo_has_layer(ri.p), 0);
  EXPECT_EQ(TQ_reginfo_is_multiversion(nullptr), 0);
}

TEST(VekapiRegInfo, TextsAndRefusals) {
  RegInfo ri;
  char table[226], text[64];
  ASSERT_EQ(TQ_reginfo_set_table_name(ri.p, "scott.parcels"), 0);
  ASSERT_EQ(TQ_reginfo_get_table_name(ri.p, table), 0);
  EXPECT_STREQ(table, "scott.parcels");
  ASSERT_EQ(TQ_reginfo_set_description(ri.p, "parcels of 2026"), 0);
  ASSERT_EQ(TQ_reginfo_get_description(ri.p, text), 0);
  EXPECT_STREQ(text, "parcels of 2026");
  ASSERT_EQ(TQ_reginfo_set_creation_keyword(ri.p, "BIG_TABLES"), 0);
  ASSERT_EQ(TQ_reginfo_get_creation_keyword(ri.p, text), 0);
  EXPECT_STREQ(text, "BIG_TABLES");
  int32_t a = 0, b = 0, c = 0;
  const std::string long64(64, 'x');
  // The refused calls run while the array is filled, so the table name read after the loop has
  // been through all the refused names.
  struct Case {
    const char* what;
    int rc;
    int got;
  } cases[] = {
      {"table with a quote", -322, TQ_reginfo_set_table_name(ri.p, "t' or '1'='1")},
      {"empty table", -322, TQ_reginfo_set_table_name(ri.p, "")},
      {"table of two dots", -322, TQ_reginfo_set_table_name(ri.p, "a.b.c")},
      {"null table", -65, TQ_reginfo_set_table_name(ri.p, nullptr)},
      {"description of 64", -66, TQ_reginfo_set_description(ri.p, long64.c_str())},
      {"keyword with a blank", -66, TQ_reginfo_set_creation_keyword(ri.p, "A B")},
      {"row-id type 4", -66, TQ_reginfo_set_rowid_column(ri.p, "c", 4)},
      {"row-id column with SQL", -322,
       TQ_reginfo_set_rowid_column(ri.p, "c)--", TQ_REGINFO_ROWID_VEK)},
      {"null row-id column", -65, TQ_reginfo_set_rowid_column(ri.p, nullptr, 1)},
      {"a restriction without an application", -66,
       TQ_reginfo_set_application_id(ri.p, 1, 1, 0)},
      {"application id 0", -66, TQ_reginfo_set_application_id(ri.p, 0, 0, 0)},
      {"application id past the kept range", -66,
       TQ_reginfo_set_application_id(ri.p, 0x8000, 0, 0)},
      {"application id into nothing", -65,
       TQ_reginfo_get_application_id(ri.p, &a, nullptr, &c)},
      {"null object", -189, TQ_reginfo_set_description(nullptr, "x")},
  };
  for (const auto& k : cases) EXPECT_EQ(k.got, k.rc) << k.what;
  ASSERT_EQ(TQ_reginfo_get_table_name(ri.p, table), 0);
  // Three refused names and a null came after scott.parcels, and none of them may have cleared or
  // replaced it.
  EXPECT_STREQ(table, "scott.parcels") << "a refused name leaves the kept one";

  // The owning application and its restrictions, set and cleared beside the other flags.
  ASSERT_EQ(TQ_reginfo_get_application_id(ri.p, &a, &b, &c), 0);
  EXPECT_EQ(a, 1) << "no application at first";
  EXPECT_EQ(b + c, 0);
  // Taken while no application is set; the loop must bring the flags back to exactly this value.
  const int32_t flags = ri.p->object_flags;
  struct App {
    int32_t id, ddl, dml;
  };
  // The cases run on one object, so leftovers from one would show in the next: 999 without the
  // first restriction follows 1001 with both. 0x7FFF is 32767, the largest id kept, and 0x8000 was
  // refused above. The last case, id 1 with no restrictions, clears the application again.
  for (const App& app : {App{1001, 1, 1}, App{999, 0, 1}, App{0x7FFF, 1, 0}, App{1, 0, 0}}) {
    ASSERT_EQ(TQ_reginfo_set_application_id(ri.p, app.id, app.ddl, app.dml), 0) << app.id;
    ASSERT_EQ(TQ_reginfo_get_application_id(ri.p, &a, &b, &c), 0);
    EXPECT_EQ(a, app.id);
    EXPECT_EQ(b, app.ddl) << app.id;
    EXPECT_EQ(c, app.dml) << app.id;
    // Compares the low 16 bits without 0x200 and 0x400, a mask of 0xF9FF. The bits left out may
    // change with the application and its restrictions; the rest belong to the table.
    EXPECT_EQ(ri.p->object_flags & 0xFFFF & ~0x600, flags & 0xFFFF & ~0x600)
        << "the table's own flags stay";
  }
  // Now the whole value is compared, with no mask, because id 1 must also have cleared the bits
  // that the loop left out.
  EXPECT_EQ(ri.p->object_flags, flags) << "none left behind";
  RegInfo copy;
  // The target must be an existing object. Both are freed separately at the end of the test.
  ASSERT_EQ(TQ_reginfo_duplicate(ri.p, copy.p), 0);
  ASSERT_EQ(TQ_reginfo_get_description(copy.p, text), 0);
  EXPECT_STREQ(text, "parcels of 2026");
}

TEST(VekapiSpatialRefInfo, ValuesAndRefusals) {
  TQ_SPATIALREFINFO* s = nullptr;
  ASSERT_EQ(TQ_spatialrefinfo_create(&s), 0);
  int32_t v = -1;
  ASSERT_EQ(TQ_spatialrefinfo_get_srid(s, &v), 0);
  EXPECT_EQ(v, 0);
  ASSERT_EQ(TQ_spatialrefinfo_set_description(s, "UTM 33"), 0);
  ASSERT_EQ(TQ_spatialrefinfo_set_auth_name(s, "EPSG"), 0);
  ASSERT_EQ(TQ_spatialrefinfo_set_auth_srid(s, 32633), 0);
  // The buffer is sized for the authority name and is used for the description as well, which is
  // at most 63 characters.
  char text[TQ_SPATIALREF_AUTH_NAME_ROOM];
  ASSERT_EQ(TQ_spatialrefinfo_get_description(s, text), 0);
  EXPECT_STREQ(text, "UTM 33");
  ASSERT_EQ(TQ_spatialrefinfo_get_auth_name(s, text), 0);
  EXPECT_STREQ(text, "EPSG");
  ASSERT_EQ(TQ_spatialrefinfo_get_auth_srid(s, &v), 0);
  EXPECT_EQ(v, 32633);
  CoordRef given;
  ASSERT_EQ(SgCoordRefSetXY(given.p, 1, 2, 100), 0);
  ASSERT_EQ(TQ_spatialrefinfo_set_coordref(s, given.p), 0);
  CoordRef out;
  ASSERT_EQ(TQ_spatialrefinfo_get_coordref(s, out.p), 0);
  // The offsets were 1 and 2, so a 2 here shows that they were not exchanged on the way in or out.
  EXPECT_EQ(out.p->falsey, 2);
  // Each text is one character past what is accepted, 64 for the description and 256 for the
  // authority name, and is refused with -66.
  EXPECT_EQ(TQ_spatialrefinfo_set_description(s, std::string(64, 'x').c_str()), -66);
  EXPECT_EQ(TQ_spatialrefinfo_set_auth_name(s, std::string(256, 'x').c_str()), -66);
  EXPECT_EQ(TQ_spatialrefinfo_set_auth_srid(s, -1), -66);
  EXPECT_EQ(TQ_spatialrefinfo_get_srid(s, nullptr), -65);
  EXPECT_EQ(TQ_spatialrefinfo_get_srid(nullptr, &v), -257);
  // A coordinate reference passed under the wrong type is told apart by its contents and gets the
  // same -257 as null.
  EXPECT_EQ(TQ_spatialrefinfo_get_srid(reinterpret_cast<TQ_SPATIALREFINFO*>(given.p), &v), -257);
  TQ_spatialrefinfo_free(s);
}

TEST(VekapiSqlConstruct, TablesAreRoomsOfTheirOwn) {
  TQ_SQL_CONSTRUCT* c = nullptr;
  ASSERT_EQ(TQ_sql_construct_alloc(3, &c), 0);
  ASSERT_EQ(c->num_tables, 3);
  EXPECT_EQ(c->where_clause, nullptr);
  for (int k = 0; k < 3; ++k) {
    EXPECT_STREQ(c->tables[k], "");
    // Fills the room up to its last byte, which stays the terminating zero. The next pass expects
    // the following room to be empty still, so a room that ran into its neighbour would be noticed
    // there.
    std::memset(c->tables[k], 'a' + k, TQ_CONSTRUCT_TABLE_ROOM - 1);  // fills each room
  }
  EXPECT_EQ(c->tables[0][0], 'a');
  EXPECT_EQ(c->tables[1][0], 'b') << "rooms do not overlap";
  TQ_sql_construct_free(c);
  // No tables at all is a valid construct, and it still has to be freed.
  ASSERT_EQ(TQ_sql_construct_alloc(0, &c), 0);
  EXPECT_EQ(c->num_tables, 0);
  TQ_sql_construct_free(c);
  // At this point c still holds the address freed just above, so the null expected next proves
  // that a refused call clears it.
  EXPECT_EQ(TQ_sql_construct_alloc(-1, &c), -66);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(TQ_sql_construct_alloc(1, nullptr), -65);
  TQ_sql_construct_free(nullptr);
}

TEST(VekapiLoaderHelpers, EntityMasksKeywordsAndColumnTypes) {
  // Letters add up, and their case does not matter: A3M gives 0x10, 0x10000 and 0x80000, together
  // 0x90010. The result is 0 as soon as one letter is unknown, as in px, or when no letter names a
  // shape, as in 3M+.
  struct Mask {
    const char* text;
    int32_t flags;
  } masks[] = {
      {"p", 0x2},
      {"npsla", 0x1F},
      {"A3M", 0x10 | 0x10000 | 0x80000},
      {"l+", 0x4 | 0x40000},
      {"3M+", 0},  // no shape type
      {"px", 0},
      {"", 0},
      {nullptr, 0},
  };
  for (const auto& m : masks)
    EXPECT_EQ(TQS_decode_entity_mask(m.text), m.flags) << (m.text ? m.text : "null");
  // Keywords are found in lower and upper case alike, and null is simply not a keyword.
  EXPECT_NE(TQS_is_sql_keyword("select"), 0);
  EXPECT_NE(TQS_is_sql_keyword("ROWID"), 0);
  EXPECT_EQ(TQS_is_sql_keyword("PARCELS"), 0);
  EXPECT_EQ(TQS_is_sql_keyword(nullptr), 0);
  char text[TQS_COLTYPE_TEXT_ROOM];
  ASSERT_EQ(TQS_ColType_Int2Chr(TQ_SMALLINT, text), 0);
  EXPECT_STREQ(text, "TQ_SMALLINT");
  ASSERT_EQ(TQS_ColType_Int2Chr(TQ_RASTER, text), 0);
  EXPECT_STREQ(text, "TQ_RASTER");
  // An unknown type fails and still writes a text, so a caller that prints the buffer does not
  // show the name left from the call before.
  EXPECT_EQ(TQS_ColType_Int2Chr(10, text), -114);
  EXPECT_STREQ(text, "INVALID INPUT");
  EXPECT_EQ(TQS_ColType_Int2Chr(0, text), -114);
  TQ_COLUMN_DEF defs[2]{};
  std::strcpy(defs[0].column_name, "ID");
  std::strcpy(defs[1].column_name, "NAME");
  // The search ignores case, compares whole names and returns an index counted from 0: name finds
  // NAME at 1, while NAMES finds nothing.
  EXPECT_EQ(TQS_get_coldefs_id("name", 2, defs), 1);
  EXPECT_EQ(TQS_get_coldefs_id("NAMES", 2, defs), -1);
  EXPECT_EQ(TQS_get_coldefs_id("NAME", 1, defs), -1) << "only the first count";
}

TEST(VekapiLoaderHelpers, SpatialColumnTypesColumnNamesAndAFreshLayerDescription) {
  // 0x40000 changes the type of the shape it comes with, 20 to 28 for 0x2, and is refused alone.
  // 0x2 with 0x10 gives the mixed type 31. 0x1 does not count: with 0x10 the result is still 24,
  // and alone it is refused.
  struct Geo {
    int32_t flags;
    int rc;
    int32_t type;
  } types[] = {
      {0x2, 0, 20},           {0x2 | 0x40000, 0, 28}, {0x4, 0, 22},  {0x8 | 0x40000, 0, 29},
      {0x10, 0, 24},          {0x10 | 0x40000, 0, 30}, {0x12, 0, 31}, {0x1 | 0x10, 0, 24},
      {0x1, -66, -1},         {0x40000, -66, -1},
  };
  for (const auto& g : types) {
    // Refused flags must leave this -1 in place, which is what the two failing cases expect as
    // their type.
    int32_t type = -1;
    EXPECT_EQ(TQS_eflags_to_geo_type(g.flags, &type), g.rc) << g.flags;
    EXPECT_EQ(type, g.type) << g.flags;
  }

  char** names = nullptr;
  EXPECT_EQ(TQS_alloc_colnames(2, 31, &names), -66) << "too little room for a qualified name";
  // The pointers and the texts they point to are released below by a single free, so the names
  // must not be freed one by one.
  ASSERT_EQ(TQS_alloc_colnames(2, TQS_COLNAME_ROOM, &names), 0);
  EXPECT_STREQ(names[0], "");
  TQ_COLUMN_DEF defs[2]{};
  std::strcpy(defs[0].column_name, "ID");
  std::strcpy(defs[1].column_name, "NAME");
  // With no owner and no table the names are copied unqualified.
  ASSERT_EQ(TQS_make_qualified_colnames(nullptr, nullptr, nullptr, nullptr, 2, defs, names), 0);
  EXPECT_STREQ(names[1], "NAME");
  // An empty database counts as none, so the parts joined by dots are owner, table and column:
  // VEK, PARCELS and ID.
  ASSERT_EQ(TQS_make_qualified_colnames(nullptr, "", "VEK", "PARCELS", 2, defs, names), 0);
  EXPECT_STREQ(names[0], "VEK.PARCELS.ID");
  EXPECT_EQ(TQS_make_qualified_colnames(nullptr, "", "VEK", "P;X", 2, defs, names), -322);
  EXPECT_EQ(TQS_make_qualified_colnames(nullptr, "", "VEK", nullptr, 2, defs, names), -322)
      << "an owner without a table";
  // A database that is named is refused here with -66, a different code from the -322 for a name
  // that is no identifier.
  EXPECT_EQ(TQS_make_qualified_colnames(nullptr, "OTHERDB", nullptr, "P", 2, defs, names), -66);
  // The column names are checked too, even when nothing is put in front of them: the blank makes
  // the call fail.
  std::strcpy(defs[1].column_name, "A B");
  EXPECT_EQ(TQS_make_qualified_colnames(nullptr, nullptr, nullptr, nullptr, 2, defs, names), -322);
  std::free(names);

  TQ_LAYERINFO* li = nullptr;
  ASSERT_EQ(TQ_layerinfo_create(nullptr, &li), 0);
  // Three values are moved away from those of a new object, so the reset has something to undo.
  ASSERT_EQ(TQ_layerinfo_set_description(li, "old"), 0);
  ASSERT_EQ(TQ_layerinfo_set_minimum_id(li, 50), 0);
  ASSERT_EQ(TQ_layerinfo_set_load_mode(li, 1), 0);
  // Resets an existing object in place: the description is empty again, the minimum id is back at
  // 1 and load mode is off, and it still has a coordinate reference.
  ASSERT_EQ(TQS_initialize_layerinfo(li), 0);
  char text[TQ_DESCRIPTION_ROOM];
  ASSERT_EQ(TQ_layerinfo_get_description(li, text), 0);
  EXPECT_STREQ(text, "");
  int32_t minimum = 0;
  ASSERT_EQ(TQ_layerinfo_get_minimum_id(li, &minimum), 0);
  EXPECT_EQ(minimum, 1);
  EXPECT_EQ(TQ_layerinfo_is_in_load_mode(li), 0);
  EXPECT_NE(li->coordref, nullptr);
  TQ_layerinfo_free(li);
  // An object of zeros was not made by TQ_layerinfo_create and is refused like null, so this call
  // cannot replace the create.
  TQ_LAYERINFO not_one{};
  EXPECT_EQ(TQS_initialize_layerinfo(&not_one), -2);
  EXPECT_EQ(TQS_initialize_layerinfo(nullptr), -2);
}

}  // namespace
