// Annotation objects: initial values, leader and placement rules, copy, size and tag checks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "vek/tqs_anno.h"
#include "vek/vek_codes.h"

namespace {

// Builds annotation objects and feature shapes through the C interface and checks what each call
// does to the fields and which code it returns. The two deleters let unique_ptr hand the raw
// objects back to their own free calls, also when an ASSERT leaves a test early. The Make helpers
// check with EXPECT, because ASSERT can't be used in a function that returns a value. Tests pass
// shapes with get() and so keep ownership, while the annotation holds copies of its own.
struct AnnoFree {
  void operator()(TQ_ANNO* anno) const { TQS_anno_free(anno); }
};
using Anno = std::unique_ptr<TQ_ANNO, AnnoFree>;

struct ShapeFree {
  void operator()(FEATURE_STRUCT* shape) const { SgShapeFree(shape); }
};
using Shape = std::unique_ptr<FEATURE_STRUCT, ShapeFree>;

Anno MakeAnno() {
  TQ_ANNO* anno = nullptr;
  EXPECT_EQ(TQS_anno_create(&anno), TQ_SUCCESS);
  return Anno(anno);
}

// A two-point line in a reference with the given XY units.
Shape MakeLine(double units, int32_t points = 2) {
  COORDREF* ref = nullptr;
  EXPECT_EQ(SgCoordRefCreate(&ref), SG_SUCCESS);
  EXPECT_EQ(SgCoordRefSetXY(ref, 0, 0, units), SG_SUCCESS);
  FEATURE_STRUCT* shape = nullptr;
  EXPECT_EQ(SgShapeCreate(ref, &shape), SG_SUCCESS);
  // The reference is freed before the shape is used, so the shape must not depend on this pointer
  // afterwards.
  SgCoordRefFree(ref);
  // Room for the points has to exist before the loop below writes to them.
  EXPECT_EQ(ZirShapeAllocate(shape, points, 0, 0), SG_SUCCESS);
  shape->numofpts = points;
  shape->entity = SG_LINE_SHAPE;
  // Point i is (10i, 5i), so three points give (0,0), (10,5) and (20,10). CopyIsIndependent relies
  // on the first x being 0.
  for (int32_t i = 0; i < points; ++i) shape->points[i] = POINT{10 * i, 5 * i};
  return Shape(shape);
}

Shape MakeNil() {
  FEATURE_STRUCT* shape = nullptr;
  // Neither a reference nor points: this is the shape the tests pass to remove a leader or
  // placement.
  EXPECT_EQ(SgShapeCreate(nullptr, &shape), SG_SUCCESS);
  return Shape(shape);
}

TEST(Anno, NewAnnotationHasTheInitialValues) {
  EXPECT_EQ(TQS_anno_create(nullptr), TQ_NULL_ARGUMENT);
  Anno anno = MakeAnno();
  EXPECT_STREQ(anno->tag, "AnO");
  EXPECT_EQ(anno->ints[0], 0);
  EXPECT_EQ(anno->ints[1], 0);
  // Starts at 7 where its two neighbours start at 0, so this field tells an initialized object
  // from a merely cleared one.
  EXPECT_EQ(anno->ints[2], 7);
  for (double d : anno->doubles) EXPECT_EQ(d, 0.0);
  EXPECT_STREQ(anno->text, "");
  EXPECT_EQ(anno->leader, nullptr);
  EXPECT_EQ(anno->placement, nullptr);
  EXPECT_EQ(anno->alignment, nullptr);
  EXPECT_EQ(TQS_anno_info_ok(anno.get()), TQ_SUCCESS);
  TQS_anno_free(nullptr);
}

TEST(Anno, LeaderMustShareThePlacementsCoordinateReference) {
  Anno anno = MakeAnno();
  // The first two lines come from separate references with equal values, so the rule must compare
  // contents and not pointers. The third differs in units and has three points, so a copy stored
  // by mistake would show in numofpts.
  Shape first = MakeLine(1.0), placement = MakeLine(1.0), other = MakeLine(100.0, 3);
  ASSERT_EQ(TQS_anno_set_leader(anno.get(), first.get()), TQ_SUCCESS);
  ASSERT_EQ(TQS_anno_set_placement(anno.get(), placement.get()), TQ_SUCCESS);
  EXPECT_NE(anno->leader, first.get());  // an independent copy
  EXPECT_EQ(TQS_anno_set_leader(anno.get(), other.get()), TQ_INCOMPATIBLE_COORDREFS);
  ASSERT_NE(anno->leader, nullptr);
  EXPECT_EQ(anno->leader->numofpts, 2);  // the old leader stays
  // The rule holds in the other direction too: the stored leader now blocks the placement.
  EXPECT_EQ(TQS_anno_set_placement(anno.get(), other.get()), TQ_INCOMPATIBLE_COORDREFS);
  // A null pointer is an error; removing the leader takes a nil shape instead.
  EXPECT_EQ(TQS_anno_set_leader(anno.get(), nullptr), TQ_INVALID_SHAPE_OBJECT);
}

TEST(Anno, NilShapeRemovesTheLeader) {
  Anno anno = MakeAnno();
  Shape nil = MakeNil(), line = MakeLine(1.0);
  EXPECT_EQ(TQS_anno_set_leader(anno.get(), nil.get()), TQ_SUCCESS);  // none to remove
  ASSERT_EQ(TQS_anno_set_leader(anno.get(), line.get()), TQ_SUCCESS);
  ASSERT_NE(anno->leader, nullptr);
  EXPECT_EQ(TQS_anno_set_leader(anno.get(), nil.get()), TQ_SUCCESS);
  EXPECT_EQ(anno->leader, nullptr);
  ASSERT_EQ(TQS_anno_set_placement(anno.get(), line.get()), TQ_SUCCESS);
  EXPECT_EQ(TQS_anno_set_placement(anno.get(), nil.get()), TQ_SUCCESS);
  EXPECT_EQ(anno->placement, nullptr);
}

// In memory the object is sizeof(TQ_ANNO) bytes and each shape its header and coordinate
// reference plus 8 bytes a point (+4 with Z, +4 with M); the alignment block is 104 bytes.
TEST(Anno, SizeCountsWhatTheObjectOwns) {
  Anno anno = MakeAnno();
  EXPECT_EQ(TQS_anno_size(anno.get()), static_cast<int32_t>(sizeof(TQ_ANNO)));
  Shape leader = MakeLine(1.0, 5);
  ASSERT_EQ(TQS_anno_set_leader(anno.get(), leader.get()), TQ_SUCCESS);
  // The size below is worked out from allocated points, so the copy must have room for exactly
  // five.
  ASSERT_EQ(anno->leader->alloc_pts, 5);
  // The line has no Z or M, so its five points add 5 * 8 = 40 bytes. The missing placement adds
  // nothing.
  const auto shape = static_cast<int32_t>(sizeof(FEATURE_STRUCT) + sizeof(COORDREF));
  EXPECT_EQ(TQS_anno_size(anno.get()), static_cast<int32_t>(sizeof(TQ_ANNO)) + shape + 5 * 8);
  ASSERT_EQ(TQS_anno_alignment_alloc(&anno->alignment), TQ_SUCCESS);
  EXPECT_EQ(TQS_anno_size(anno.get()),
            static_cast<int32_t>(sizeof(TQ_ANNO)) + shape + 5 * 8 + 104);
  EXPECT_EQ(TQS_anno_size(nullptr), 0);
}

TEST(Anno, CopyIsIndependent) {
  Anno source = MakeAnno(), target = MakeAnno();
  source->ints[0] = 3;
  source->doubles[2] = 2.5;
  std::strcpy(source->text, "Main Street");
  Shape line = MakeLine(1.0, 4);
  ASSERT_EQ(TQS_anno_set_leader(source.get(), line.get()), TQ_SUCCESS);
  ASSERT_EQ(TQS_anno_alignment_alloc(&source->alignment), TQ_SUCCESS);
  source->alignment->value2 = 42;
  // Gives the target a placement that the source lacks, so the copy has to remove something and
  // not just add.
  ASSERT_EQ(TQS_anno_set_placement(target.get(), line.get()), TQ_SUCCESS);

  ASSERT_EQ(TQS_anno_copy(source.get(), target.get()), TQ_SUCCESS);
  EXPECT_EQ(target->ints[0], 3);
  EXPECT_EQ(target->doubles[2], 2.5);
  EXPECT_STREQ(target->text, "Main Street");
  ASSERT_NE(target->leader, nullptr);
  EXPECT_NE(target->leader, source->leader);
  EXPECT_EQ(target->leader->numofpts, 4);
  EXPECT_EQ(target->placement, nullptr);  // the source has none
  ASSERT_NE(target->alignment, nullptr);
  EXPECT_NE(target->alignment, source->alignment);
  EXPECT_EQ(target->alignment->value2, 42);

  // Changes the source's point after the copy; the target must keep the 0 from MakeLine, which
  // shows that the point arrays aren't shared.
  source->leader->points[0].x = 999;
  EXPECT_EQ(target->leader->points[0].x, 0);

  // Copying from an object without leader and alignment must clear those the target got from the
  // first copy.
  Anno bare = MakeAnno();
  ASSERT_EQ(TQS_anno_copy(bare.get(), target.get()), TQ_SUCCESS);
  EXPECT_EQ(target->alignment, nullptr);
  EXPECT_EQ(target->leader, nullptr);

  TQ_ANNO cleared{};  // copying into a cleared object makes it live
  ASSERT_EQ(TQS_anno_copy(source.get(), &cleared), TQ_SUCCESS);
  EXPECT_EQ(TQS_anno_info_ok(&cleared), TQ_SUCCESS);
  // The object is on the stack, so the leader and alignment block that the copy gave it are
  // released one by one.
  SgShapeFree(cleared.leader);
  TQS_anno_alignment_free(&cleared.alignment);
  EXPECT_EQ(TQS_anno_copy(nullptr, target.get()), TQ_NULL_ARGUMENT);
}

TEST(Anno, CheckingOperationsRefuseAnObjectThatIsNotLive) {
  Shape line = MakeLine(1.0);
  TQ_ANNO cleared{};
  TQ_ANNO freed{};
  // Four bytes take in the terminating zero. The letters match the live tag "AnO" except for their
  // case, so the comparison must be exact.
  std::memcpy(freed.tag, "aNo", 4);
  // The cast gives the braced list one common element type; a bare nullptr would stop the
  // deduction.
  for (TQ_ANNO* bad : {&cleared, &freed, static_cast<TQ_ANNO*>(nullptr)}) {
    SCOPED_TRACE(bad == nullptr ? "null" : bad->tag);
    EXPECT_EQ(TQS_anno_info_ok(bad), TQ_ANNO_NOT_INITIALIZED);
    EXPECT_EQ(TQS_anno_set_leader(bad, line.get()), TQ_ANNO_NOT_INITIALIZED);
    EXPECT_EQ(TQS_anno_set_placement(bad, line.get()), TQ_ANNO_NOT_INITIALIZED);
    // The size call returns no error code, so 0 stands for an object that isn't live.
    EXPECT_EQ(TQS_anno_size(bad), 0);
  }
  // The refused setters were given a valid line and must still have stored nothing.
  EXPECT_EQ(cleared.leader, nullptr);
  ASSERT_EQ(TQS_initialize_anno(&cleared), TQ_SUCCESS);
  EXPECT_EQ(TQS_anno_info_ok(&cleared), TQ_SUCCESS);
  EXPECT_EQ(cleared.ints[2], 7);
}

TEST(Anno, AlignmentBlockIsZeroFilled) {
  TQ_ANNO_ALIGNMENT* block = nullptr;
  ASSERT_EQ(TQS_anno_alignment_alloc(&block), TQ_SUCCESS);
  const TQ_ANNO_ALIGNMENT zero{};
  EXPECT_EQ(std::memcmp(block, &zero, sizeof zero), 0);
  // The call takes the address of the pointer and sets the pointer to null, which is why freeing
  // the same variable twice is harmless.
  TQS_anno_alignment_free(&block);
  EXPECT_EQ(block, nullptr);
  TQS_anno_alignment_free(&block);
  TQS_anno_alignment_free(nullptr);
  EXPECT_EQ(TQS_anno_alignment_alloc(nullptr), TQ_NULL_ARGUMENT);
}

}  // namespace
