// Coordinate systems from codes and texts, their text form, equality and transformations.
#include "outside/vekproj/vekproj.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks the handle interface over PROJ: handles come from a numeric code or a text, are written
// back into a buffer of PE_BUFFER_SIZE bytes, compared and cloned. A handle stands for a
// coordinate system or for a transformation, and the two predicates tell them apart. The tests own
// the handles they get and release each with the delete call of its kind.
TEST(CoordSys, FactoryCodeTextAndBack) {
  PE_COORDSYS wgs84 = pe_factory(4326);
  ASSERT_NE(wgs84, nullptr);
  EXPECT_TRUE(pe_coordsys_p(wgs84));
  EXPECT_FALSE(pe_geogtran_p(wgs84));
  EXPECT_EQ(pe_factory_code(wgs84), 4326);
  char text[PE_BUFFER_SIZE];
  const int len = pe_coordsys_to_string(wgs84, text);
  ASSERT_GT(len, 0);
  // A search backwards from position 0 can match only at the start, so this tests the prefix.
  EXPECT_EQ(std::string(text).rfind("GEOGCS[", 0), 0u) << text;
  PE_COORDSYS again = pe_coordsys_from_string(text);
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(pe_coordsys_eq(wgs84, again));
  PE_COORDSYS mercator = pe_coordsys_from_string("EPSG:3857");
  ASSERT_NE(mercator, nullptr);
  EXPECT_FALSE(pe_coordsys_eq(wgs84, mercator));
  pe_coordsys_del(mercator);
  pe_coordsys_del(again);
  pe_coordsys_del(wgs84);
}

TEST(CoordSys, TextsThatNameNoCoordinateSystemGiveNone) {
  // The last text is a valid PROJ pipeline but an operation, not a coordinate system, so being
  // readable by PROJ is not enough.
  for (const char* text : {"", "not a coordinate system", "GEOGCS[\"broken\"",
                           "+proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(pe_coordsys_from_string(text), nullptr);
  }
  EXPECT_EQ(pe_coordsys_from_string(nullptr), nullptr);
  EXPECT_EQ(pe_factory(0), nullptr);
  EXPECT_EQ(pe_factory(999999), nullptr);
  // The buffer starts non-empty so that the empty string below shows the failing call cleared it.
  char text[PE_BUFFER_SIZE] = "x";
  EXPECT_EQ(pe_coordsys_to_string(nullptr, text), -1);
  EXPECT_STREQ(text, "");
  EXPECT_FALSE(pe_coordsys_p(nullptr));
  // Two null handles are not equal, as neither names a system.
  EXPECT_FALSE(pe_coordsys_eq(nullptr, nullptr));
}

// A plain name reads as the system of that name (PROJ compares names without case, spaces and
// punctuation); a name like no system's, one PROJ would have to guess at, reads as none.
TEST(CoordSys, PlainNamesMatchExactly) {
  struct Case {
    const char* text;
    int code;  // 0: no system
  };
  // WGS84 matches because the blank in the name is ignored; "wgs 8" is merely the beginning of a
  // name and must give none.
  const Case cases[] = {
      {"WGS 84", 4326},
      {"NAD83 / UTM zone 10N", 26910},
      {"WGS84", 4326},
      {"wgs 8", 0},
      {"abcdefg", 0},
      {"urn:ogc:def:crs:EPSG::3857", 3857},
      {"EPSG:4326", 4326},
      {"zz:12", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    PE_COORDSYS cs = pe_coordsys_from_string(c.text);
    EXPECT_EQ(cs != nullptr, c.code != 0);
    if (cs != nullptr) {
      EXPECT_EQ(pe_factory_code(cs), c.code);
    }
    // Also reached with null for the rows without a system, which the delete call has to accept.
    pe_coordsys_del(cs);
  }
}

TEST(CoordSys, WktWithoutAuthorityHasNoCode) {
  PE_COORDSYS cs = pe_coordsys_from_string(
      "GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\",6378137.0,"
      "298.257223563]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]]");
  ASSERT_NE(cs, nullptr);
  EXPECT_EQ(pe_factory_code(cs), 0);
  PE_COORDSYS wgs84 = pe_factory(4326);
  // This text has no code and spells its names differently, yet it equals 4326, so equality rests
  // on the definition and not on code or name.
  EXPECT_TRUE(pe_coordsys_eq(cs, wgs84));
  pe_coordsys_del(wgs84);
  pe_coordsys_del(cs);
}

TEST(GeogTran, FactoryCloneAndDelete) {
  PE_GEOGTRAN gt = pe_factory(1149);  // ETRS89 to WGS 84
  ASSERT_NE(gt, nullptr);
  EXPECT_TRUE(pe_geogtran_p(gt));
  EXPECT_FALSE(pe_coordsys_p(gt));
  PE_GEOGTRAN copy = pe_geogtran_clone(gt);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, gt);
  // The original goes first, so the checks that follow would fail if the clone shared its memory.
  pe_geogtran_del(gt);
  EXPECT_TRUE(pe_geogtran_p(copy));  // independent of the original
  EXPECT_EQ(pe_factory_code(copy), 1149);
  pe_geogtran_del(copy);
  EXPECT_EQ(pe_geogtran_clone(nullptr), nullptr);
  pe_geogtran_del(nullptr);
}

}  // namespace
