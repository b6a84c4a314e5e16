// Coordinate references and the conversion between coordinates and system units.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "outside/vekgeom/vekgeom.h"

namespace {

// Checks how a coordinate reference maps plane coordinates to 32-bit system units and back:
// subtract the origin, multiply by the units, round half up, and accept results from 0 to
// 2147483647. The tests begin with single values, go on to the reference's fields, copying,
// equality and fitting to an envelope, and end with whole envelopes and point arrays. Refused
// input must give the expected code, and several tests also check that the target keeps its old
// value.
struct ToSystemCase {
  const char* name;
  double origin;
  double units;
  double value;
  int rc;
  int32_t expected;
};

TEST(ValueToSystem, EndsOfThePlaneAndBelowTheOrigin) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // With units 0.5 and origin -180, the value 180 gives 360 * 0.5 = 180. The value 99.9999 gives
  // -0.1, which would round to 0, but it is refused because it lies below the origin. At the top,
  // 2147483647.4 rounds down and fits, while .5 would need 2147483648. NaN compares false with
  // everything, so a range check that merely looks for values too low or too high would let it
  // through.
  const ToSystemCase cases[] = {
      {"the origin itself", 100.0, 1000.0, 100.0, SG_SUCCESS, 0},
      {"rounds half up", 0.0, 1.0, 2.5, SG_SUCCESS, 3},
      {"just under half", 0.0, 1.0, 2.49, SG_SUCCESS, 2},
      {"the top of the plane", 0.0, 1.0, 2147483647.0, SG_SUCCESS, 2147483647},
      {"rounds onto the top", 0.0, 1.0, 2147483647.4, SG_SUCCESS, 2147483647},
      {"rounds past the top", 0.0, 1.0, 2147483647.5, SG_COORD_OUT_OF_BOUNDS, 0},
      {"beyond the top", 0.0, 1.0, 3e9, SG_COORD_OUT_OF_BOUNDS, 0},
      {"a hair below the origin", 100.0, 1000.0, 99.9999, SG_COORD_OUT_OF_BOUNDS, 0},
      {"far below the origin", 0.0, 1.0, -5.0, SG_COORD_OUT_OF_BOUNDS, 0},
      {"not a number", 0.0, 1.0, nan, SG_COORD_OUT_OF_BOUNDS, 0},
      {"units zero", 0.0, 0.0, 1.0, SG_INVALID_SYSTEM_UNITS, 0},
      {"units negative", 0.0, -10.0, 1.0, SG_INVALID_SYSTEM_UNITS, 0},
      {"fractional units", -180.0, 0.5, 180.0, SG_SUCCESS, 180},
  };
  for (const ToSystemCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The filler -77 is no possible result, so a write on a failing path is noticed.
    int32_t out = -77;
    EXPECT_EQ(ZirValueToSystem(c.origin, c.units, c.value, &out), c.rc);
    EXPECT_EQ(out, c.rc == SG_SUCCESS ? c.expected : -77);  // untouched on failure
  }
}

TEST(ValueToPlane, InvertsTheConversion) {
  double v = 0.0;
  // Besides origin and units, the call takes the size of one unit, 1 / 1e6, and half of that, the
  // values a reference keeps ready. The largest system value lands 2147483647 / 1e6 = 2147.483647
  // above the origin.
  ASSERT_EQ(ZirValueToPlane(-180.0, 1e6, 1e-6, 5e-7, 2147483647, &v), SG_SUCCESS);
  EXPECT_DOUBLE_EQ(v, -180.0 + 2147.483647);
  int32_t back = 0;
  ASSERT_EQ(ZirValueToSystem(-180.0, 1e6, v, &back), SG_SUCCESS);
  // The largest value must come back exactly; an error of half a unit upwards would push it off
  // the plane.
  EXPECT_EQ(back, 2147483647);
  EXPECT_EQ(ZirValueToPlane(0.0, 0.0, 0.0, 0.0, 5, &v), SG_INVALID_SYSTEM_UNITS);
}

// Frees the text before the reference, because the pointer to it is read from the reference. A
// reference without a text passes null to free.
struct RefDeleter {
  void operator()(COORDREF* c) const {
    std::free(c->srtext);
    SgCoordRefFree(c);
  }
};
using Ref = std::unique_ptr<COORDREF, RefDeleter>;

Ref new_ref() {
  COORDREF* c = nullptr;
  EXPECT_EQ(SgCoordRefCreate(&c), SG_SUCCESS);
  return Ref(c);
}

TEST(CoordRef, NewReferenceIsActiveWithUnitScale) {
  Ref r = new_ref();
  EXPECT_TRUE(ZirCoordRefIsActive(r.get()));
  double x = -1, y = -1, u = -1;
  ASSERT_EQ(SgCoordRefGetXY(r.get(), &x, &y, &u), SG_SUCCESS);
  EXPECT_EQ(x, 0.0);
  EXPECT_EQ(y, 0.0);
  EXPECT_EQ(u, 1.0);
  EXPECT_EQ(r->srtext, nullptr);
  EXPECT_FALSE(ZirCoordRefIsActive(nullptr));
}

TEST(CoordRef, DerivedValuesFollowTheUnits) {
  Ref r = new_ref();
  ASSERT_EQ(SgCoordRefSetXY(r.get(), 10.0, 20.0, 1000.0), SG_SUCCESS);
  // One system unit is 1 / 1000 = 0.001 wide and half of it 0.0005. For z below, 1 / 4 / 2 =
  // 0.125.
  EXPECT_DOUBLE_EQ(r->xycround, 0.001);
  EXPECT_DOUBLE_EQ(r->xyhalfsu, 0.0005);
  ASSERT_EQ(SgCoordRefSetZ(r.get(), -100.0, 4.0), SG_SUCCESS);
  EXPECT_DOUBLE_EQ(r->zhalfsu, 0.125);
  EXPECT_EQ(SgCoordRefSetXY(r.get(), 0, 0, 0.0), SG_INVALID_SYSTEM_UNITS);
  // Units of 3e9 exceed the 32-bit range and are refused just as zero is.
  EXPECT_EQ(SgCoordRefSetM(r.get(), 0, 3e9), SG_INVALID_SYSTEM_UNITS);
  EXPECT_EQ(r->xyunits, 1000.0);  // a refused call changes nothing
}

TEST(CoordRef, DuplicateCopiesValuesAndTextIntoTheTargetsOwnBuffer) {
  Ref a = new_ref();
  Ref b = new_ref();
  ASSERT_EQ(SgCoordRefSetXY(a.get(), 1.0, 2.0, 100.0), SG_SUCCESS);
  a->srid = 7;
  // Allocated with strdup, as the deleter hands the text to std::free; a literal could not be
  // assigned here.
  a->srtext = strdup("GEOGCS[\"x\"]");
  ASSERT_EQ(SgCoordRefDuplicate(a.get(), b.get()), SG_SUCCESS);
  EXPECT_TRUE(SgCoordRefIsEqual(a.get(), b.get()));
  ASSERT_NE(b->srtext, nullptr);
  EXPECT_NE(b->srtext, a->srtext);
  EXPECT_STREQ(b->srtext, "GEOGCS[\"x\"]");
  EXPECT_EQ(b->srid, 7);
  // The text buffer is at least the conventional 1024 bytes, so holders may write into it.
  std::memset(b->srtext, 'a', SG_COORDREF_TEXT_SIZE - 1);
  b->srtext[SG_COORDREF_TEXT_SIZE - 1] = '\0';
  EXPECT_FALSE(SgCoordRefIsEqual(a.get(), b.get()));
}

// Equality takes in the numbers as well as the text: once the units are 10 on one side and 1 on
// the other, the matching texts no longer help.
TEST(CoordRef, EqualityIgnoresCaseAndBlanksOfTheText) {
  Ref a = new_ref();
  Ref b = new_ref();
  a->srtext = strdup("  PROJCS[\"Abc\"] ");
  b->srtext = strdup("projcs[\"abc\"]");
  EXPECT_TRUE(SgCoordRefIsEqual(a.get(), b.get()));
  ASSERT_EQ(SgCoordRefSetXY(b.get(), 0.0, 0.0, 10.0), SG_SUCCESS);
  EXPECT_FALSE(SgCoordRefIsEqual(a.get(), b.get()));
}

TEST(CoordRef, SetByEnvelopeFitsTheEnvelopeIntoThePlane) {
  Ref r = new_ref();
  const TQ_ENVELOPE e{-180.0, -90.0, 180.0, 90.0};
  ASSERT_EQ(SgCoordRefSetXYByEnvelope(r.get(), &e), SG_SUCCESS);
  for (double v : {e.minx, e.maxx}) {
    int32_t s = 0;
    EXPECT_EQ(ZirValueToSystem(r->falsex, r->xyunits, v, &s), SG_SUCCESS) << v;
  }
  for (double v : {e.miny, e.maxy}) {
    int32_t s = 0;
    EXPECT_EQ(ZirValueToSystem(r->falsey, r->xyunits, v, &s), SG_SUCCESS) << v;
  }
  // The longer side is 360. Times 1e6 it gives 3.6e8, which fits below 2147483647, while 1e7 would
  // give 3.6e9 and overflow.
  EXPECT_GE(r->xyunits, 1e6);  // the finest power of ten that leaves room
  const TQ_ENVELOPE inside_out{1.0, 0.0, 0.0, 1.0};
  EXPECT_EQ(SgCoordRefSetXYByEnvelope(r.get(), &inside_out), SG_INVALID_ENVELOPE);
}

TEST(CoordRef, IdComesFromTheTextsAuthority) {
  Ref r = new_ref();
  int32_t id = -1;
  ASSERT_EQ(SgCoordRefGetId(r.get(), &id), SG_SUCCESS);
  // A reference without a text is no error; its id is simply 0.
  EXPECT_EQ(id, 0);
  // Three AUTHORITY entries are nested here. The last belongs to the outermost element and names
  // the whole system, so a search that stopped at the first would give 7030.
  r->srtext = strdup(
      "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563,"
      "AUTHORITY[\"EPSG\",\"7030\"]],AUTHORITY[\"EPSG\",\"6326\"]],"
      "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433],AUTHORITY[\"EPSG\",\"4326\"]]");
  ASSERT_EQ(SgCoordRefGetId(r.get(), &id), SG_SUCCESS);
  EXPECT_EQ(id, 4326);
  char small[8];
  // Eight bytes cannot hold the text, and the call reports that instead of cutting it short.
  EXPECT_EQ(SgCoordRefGetDescription(r.get(), small, sizeof small), SG_TEXT_TOO_LONG);
}

TEST(EnvelopeToSystem, ClipsToThePlane) {
  Ref r = new_ref();
  ASSERT_EQ(SgCoordRefSetXY(r.get(), 0.0, 0.0, 1.0), SG_SUCCESS);
  // Sides beyond the plane are moved to its ends: -50 becomes 0 and 5e9 becomes 2147483647, while
  // 20.4 rounds to 20.
  const TQ_ENVELOPE wide{-50.0, 10.0, 5e9, 20.4};
  ENVELOPE out{};
  ASSERT_EQ(ZirEnvelopeToSystem(r.get(), &wide, &out), SG_SUCCESS);
  EXPECT_EQ(out.minx, 0);
  EXPECT_EQ(out.miny, 10);
  EXPECT_EQ(out.maxx, 2147483647);
  EXPECT_EQ(out.maxy, 20);
  // This envelope lies wholly below the origin, so clipping would leave nothing, and it is an
  // error.
  const TQ_ENVELOPE below{-50.0, -50.0, -10.0, -10.0};
  EXPECT_EQ(ZirEnvelopeToSystem(r.get(), &below, &out), SG_COORD_OUT_OF_BOUNDS);
  const TQ_ENVELOPE inside_out{5.0, 5.0, 1.0, 1.0};
  EXPECT_EQ(ZirEnvelopeToSystem(r.get(), &inside_out, &out), SG_INVALID_ENVELOPE);
}

TEST(SimplePoints, RoundTripThroughTheReferenceWithZAndM) {
  Ref r = new_ref();
  ASSERT_EQ(SgCoordRefSetXY(r.get(), 1000.0, 2000.0, 100.0), SG_SUCCESS);
  ASSERT_EQ(SgCoordRefSetZ(r.get(), -10.0, 10.0), SG_SUCCESS);
  ASSERT_EQ(SgCoordRefSetM(r.get(), 0.0, 1.0), SG_SUCCESS);
  const SG_POINT in[2] = {{1000.0, 2000.0}, {1012.34, 2000.01}};
  const double z[2] = {-10.0, 5.5};
  const double m[2] = {0.0, 42.0};
  POINT sys[2];
  int32_t sz[2], sm[2];
  ASSERT_EQ(ZirSimplePointsToSystem(r.get(), 2, 0, in, z, m, sys, sz, sm), SG_SUCCESS);
  // (1012.34 - 1000) * 100 = 1234, and y gives 0.01 * 100 = 1. The z value uses its own origin and
  // units: (5.5 + 10) * 10 = 155.
  EXPECT_EQ(sys[1].x, 1234);
  EXPECT_EQ(sys[1].y, 1);
  EXPECT_EQ(sz[1], 155);
  EXPECT_EQ(sm[1], 42);
  SG_POINT back[2];
  double bz[2], bm[2];
  ASSERT_EQ(ZirSimplePointsToPlane(r.get(), 2, 0, sys, sz, sm, back, bz, bm), SG_SUCCESS);
  // Compared with a tolerance, because 1012.34 has no exact binary form.
  EXPECT_NEAR(back[1].x, 1012.34, 1e-9);
  EXPECT_NEAR(bz[1], 5.5, 1e-9);
  const SG_POINT below{999.0, 2000.0};
  EXPECT_EQ(ZirSimplePointsToSystem(r.get(), 1, 0, &below, nullptr, nullptr, sys, nullptr, nullptr),
            SG_COORD_OUT_OF_BOUNDS);
  EXPECT_EQ(ZirSimplePointsToPlane(r.get(), 1, 1, sys, nullptr, nullptr, back, nullptr, nullptr),
            SG_INVALID_PARAM_VALUE);
}

}  // namespace
