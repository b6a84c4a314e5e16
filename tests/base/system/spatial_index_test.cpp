// Spatial-index parameter checks: grid-size rules in system units, per-kind rules.
#include <gtest/gtest.h>

#include <cstdlib>

#include "vek/tqs_validate.h"
#include "vek/vek_codes.h"

namespace {

// Checks which spatial-index parameters are accepted for each index kind, first for grid sizes
// alone, then for the kinds in general, and last for the index stored in a layer record. The
// fixture gives each test two coordinate references with different scales, because grid sizes are
// judged after conversion to system units. Most tests walk a table of inputs and expected codes
// and add the null cases by hand.
class SpatialIndexVerify : public testing::Test {
 protected:
  // A fatal assertion here keeps the test body from running with a half-made reference.
  void SetUp() override {
    ASSERT_EQ(SgCoordRefCreate(&ref_), SG_SUCCESS);
    ASSERT_EQ(SgCoordRefSetXY(ref_, 0, 0, 1), SG_SUCCESS);
    ASSERT_EQ(SgCoordRefCreate(&fine_), SG_SUCCESS);
    ASSERT_EQ(SgCoordRefSetXY(fine_, -180, -90, 1000), SG_SUCCESS);
  }
  // GoogleTest calls this even after a fatal failure in SetUp, which is why both pointers start as
  // null and not undefined.
  void TearDown() override {
    SgCoordRefFree(ref_);
    SgCoordRefFree(fine_);
  }
  COORDREF* ref_ = nullptr;   // 1 system unit per coordinate unit
  COORDREF* fine_ = nullptr;  // 1000 per unit; the origin plays no part in a length
};

TEST_F(SpatialIndexVerify, GridSizesFollowTheLevelRules) {
  // At one system unit per coordinate unit the limits can be read off directly: the first level
  // needs at least 256, and each further level at least three times the one before, so 256, 768,
  // 2304 is the tightest set that passes. 255, 767 and 2303 each miss a limit by one. Zero means
  // that a level is unused, which only the second and third may be, and the third only when the
  // second is unused too.
  const struct {
    double g1, g2, g3;
    int expect;
  } cases[] = {
      {256, 768, 2304, TQ_SUCCESS},
      {256, 0, 0, TQ_SUCCESS},
      {256, 767, 0, TQ_INVALID_GRID_SIZE},
      {256, 0, 2304, TQ_INVALID_GRID_SIZE},  // a third level without a second
      {0, 768, 0, TQ_INVALID_GRID_SIZE},     // the first level is required
      {255, 0, 0, TQ_INVALID_GRID_SIZE},
      {-256, 0, 0, TQ_INVALID_GRID_SIZE},
      {256, 768, 2303, TQ_INVALID_GRID_SIZE},
      {1e9, 2147483647, 0, TQ_INVALID_GRID_SIZE},  // 3 x s1 beyond 32 bits
      {1e10, 0, 0, TQ_INVALID_GRID_SIZE},          // does not convert
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.g1 << " " << c.g2 << " " << c.g3);
    EXPECT_EQ(TQS_verify_grid_sizes(ref_, c.g1, c.g2, c.g3), c.expect);
  }
  // The scale of 1000 turns these into 256, 768 and 2304, the same tightest set as above.
  EXPECT_EQ(TQS_verify_grid_sizes(fine_, 0.256, 0.768, 2.304), TQ_SUCCESS);
  // 0.2 becomes 200 system units, below the least size of 256.
  EXPECT_EQ(TQS_verify_grid_sizes(fine_, 0.2, 0, 0), TQ_INVALID_GRID_SIZE);
  // This call insists on a reference, unlike the parameter check further down, which accepts null.
  EXPECT_EQ(TQS_verify_grid_sizes(nullptr, 256, 0, 0), TQ_NULL_ARGUMENT);
}

TEST_F(SpatialIndexVerify, EachKindChecksItsParameters) {
  // The meaning of the three numbers depends on the kind. Hybrid and fixed refuse negative values,
  // the R-tree and no-index kinds ignore what they are given, the database-tuned kind wants zeros,
  // and a grid applies the size rules, so 500 after 256 fails because it is below 768. Kinds -5
  // and 2 don't exist.
  const struct {
    int kind;
    double p1, p2, p3;
    int expect;
  } cases[] = {
      {SPIDX_HYBRID, 8, 4, 0, TQ_SUCCESS},    {SPIDX_HYBRID, -1, 4, 0, TQ_INVALID_INDEX_PARAM},
      {SPIDX_HYBRID, 8, -4, 0, TQ_INVALID_INDEX_PARAM},
      {SPIDX_FIXED, 6, 0, 0, TQ_SUCCESS},     {SPIDX_FIXED, -6, 0, 0, TQ_INVALID_INDEX_PARAM},
      {SPIDX_RTREE, -9, -9, -9, TQ_SUCCESS},  {SPIDX_NONE, 1, 2, 3, TQ_SUCCESS},
      {SPIDX_DBTUNE, 0, 0, 0, TQ_SUCCESS},    {SPIDX_DBTUNE, 0, 1, 0, TQ_INVALID_INDEX_PARAM},
      {SPIDX_GRID, 256, 768, 0, TQ_SUCCESS},  {SPIDX_GRID, 256, 500, 0, TQ_INVALID_GRID_SIZE},
      {-5, 0, 0, 0, TQ_INVALID_INDEX_TYPE},   {2, 0, 0, 0, TQ_INVALID_INDEX_TYPE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kind << " " << c.p1 << " " << c.p2);
    EXPECT_EQ(TQS_verify_spatial_index_parameters(c.kind, c.p1, c.p2, c.p3, ref_), c.expect);
  }
  // Without a reference a grid is checked against a new default one.
  EXPECT_EQ(TQS_verify_spatial_index_parameters(SPIDX_GRID, 256, 0, 0, nullptr), TQ_SUCCESS);
  // 100 is refused and 256 passes, so the default reference applies the same least size as a scale
  // of 1.
  EXPECT_EQ(TQS_verify_spatial_index_parameters(SPIDX_GRID, 100, 0, 0, nullptr),
            TQ_INVALID_GRID_SIZE);
}

TEST_F(SpatialIndexVerify, GridNeedsAnActiveReference) {
  // Zeroed by hand and not created through the library, so the check must recognise it as unusable
  // and report that instead of a grid-size error.
  COORDREF dead{};  // a record never made by the geometry library
  EXPECT_EQ(TQS_verify_spatial_index_parameters(SPIDX_GRID, 256, 0, 0, &dead),
            TQ_INVALID_COORDREF_OBJECT);
}

// A layer record holds its index as three grid-size values.
TEST_F(SpatialIndexVerify, LayerRecordGivesItsIndexAndChecksItOnRequest) {
  // The first value selects the kind: -4 is hybrid, -3 fixed, 0 database-tuned, a positive value
  // is a grid, and -5 is unknown. For the negative kinds the parameters sit one place later, so
  // {-4, 8, 4} gives 8 and 4, while a grid {256, 768, 0} gives 256 and 768 unshifted. A failed
  // verification still hands out kind and parameters, and with verify off the same bad values
  // return success.
  const struct {
    double g1, g2, g3;
    bool verify;
    bool with_reference;
    int expect, kind;
    double p1, p2;
  } cases[] = {
      {-4, 8, 4, true, true, TQ_SUCCESS, SPIDX_HYBRID, 8, 4},
      {-4, -1, 4, true, true, TQ_INVALID_INDEX_PARAM, SPIDX_HYBRID, -1, 4},
      {-4, -1, 4, false, true, TQ_SUCCESS, SPIDX_HYBRID, -1, 4},
      {-3, 6, 9, true, true, TQ_SUCCESS, SPIDX_FIXED, 6, 0},
      {-5, 0, 0, true, true, TQ_INVALID_INDEX_TYPE, SPIDX_UNKNOWN, 0, 0},
      {0, 0, 0, true, true, TQ_SUCCESS, SPIDX_DBTUNE, 0, 0},
      {0, 1, 0, true, true, TQ_INVALID_INDEX_PARAM, SPIDX_DBTUNE, 0, 0},
      {0, 0, 1, true, true, TQ_INVALID_INDEX_PARAM, SPIDX_DBTUNE, 0, 0},
      {0, 1, 0, false, true, TQ_SUCCESS, SPIDX_DBTUNE, 0, 0},
      {256, 768, 0, true, true, TQ_SUCCESS, SPIDX_GRID, 256, 768},
      {256, 767, 0, true, true, TQ_INVALID_GRID_SIZE, SPIDX_GRID, 256, 767},
      {256, 767, 0, false, true, TQ_SUCCESS, SPIDX_GRID, 256, 767},
      // Without a reference of its own the layer is checked against an empty one.
      {256, 768, 0, true, false, TQ_SUCCESS, SPIDX_GRID, 256, 768},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.g1 << ", " << c.g2 << ", " << c.g3 << " verify "
                                    << c.verify);
    TQ_LAYERINFO layer{};
    layer.grid_sizes[0] = c.g1, layer.grid_sizes[1] = c.g2, layer.grid_sizes[2] = c.g3;
    layer.coordref = c.with_reference ? ref_ : nullptr;
    // Values that no case expects, so an output that was not written shows up as 99 or -7.
    int kind = 99;
    double p1 = -7, p2 = -7, p3 = -7;
    EXPECT_EQ(TQS_layerinfo_get_spatial_index(&layer, &kind, &p1, &p2, &p3, c.verify ? 1 : 0),
              c.expect);
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(p1, c.p1);
    EXPECT_EQ(p2, c.p2);
    int only_kind = 99;
    // The short call reads the same record without verifying it and must agree on the kind, even
    // for the rows that fail verification.
    TQS_layerinfo_get_spatial_index_kind(&layer, &only_kind);
    EXPECT_EQ(only_kind, c.kind);
  }
  int kind = 0;
  double p = 0;
  EXPECT_EQ(TQS_layerinfo_get_spatial_index(nullptr, &kind, &p, &p, &p, 1), TQ_NULL_ARGUMENT);
  EXPECT_EQ(TQS_layerinfo_get_spatial_index_kind(nullptr, &kind), TQ_NULL_ARGUMENT);
  // With a valid layer, the missing kind pointer is the only reason left for the refusal.
  TQ_LAYERINFO layer{};
  EXPECT_EQ(TQS_layerinfo_get_spatial_index(&layer, nullptr, &p, &p, &p, 1), TQ_NULL_ARGUMENT);
}

}  // namespace
