// Bit set: bounds, scans across words and spare bits, resizing.
#include <gtest/gtest.h>

#include <memory>

#include "vek/tqs_bitmap.h"
#include "vek/vek_codes.h"

namespace {

// Runs the bit set through create, set, test, scan, clear and resize, and reads its 32-bit words
// directly where bits beyond the size matter. Bit n sits in word n / 32 at position n % 32, so 33
// bits take two words and leave 31 spare. Fills write whole words, so scans must stop at the bit
// count and a resize must refill old spare bits before they come into use.
struct Destroy {
  void operator()(TQS_BITMAP* set) const { TQS_Bitmap_Destroy(set); }
};
using Bitmap = std::unique_ptr<TQS_BITMAP, Destroy>;

TEST(Bitmap, CreateRefusesEmptyAndFillsEveryWord) {
  EXPECT_EQ(TQS_Bitmap_Create(0, 0), nullptr);
  EXPECT_EQ(TQS_Bitmap_Create(-3, 1), nullptr);
  Bitmap set(TQS_Bitmap_Create(33, 1));
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->word_count, 2);
  EXPECT_EQ(set->words[1], 0xFFFFFFFFu);  // spare bits included
  EXPECT_EQ(TQS_Bitmap_MaxBits(set.get()), 33);
}

TEST(Bitmap, SpareBitsOfTheLastWordAreNeverReported) {
  Bitmap set(TQS_Bitmap_Create(33, 1));
  // Bit 32 is the one used bit of word 1. With it cleared, the 31 spare bits are still ones, and a
  // scan that ran into them would return 33.
  ASSERT_EQ(TQS_Bitmap_Set(set.get(), 32, 0), TQ_SUCCESS);
  EXPECT_EQ(TQS_Bitmap_Scan(set.get(), 32, 1), -1);
  EXPECT_EQ(TQS_Bitmap_Scan(set.get(), 0, 0), 32);
  EXPECT_EQ(TQS_Bitmap_Scan(set.get(), 0, 1), 0);
}

TEST(Bitmap, ScanFindsTheNextBitAcrossWords) {
  Bitmap set(TQS_Bitmap_Create(200, 0));
  EXPECT_EQ(TQS_Bitmap_Scan(set.get(), 0, 1), -1);  // empty set
  TQS_Bitmap_Set(set.get(), 5, 1);
  TQS_Bitmap_Set(set.get(), 130, 1);
  // The scan includes its start: {5, 1, 5} finds bit 5 itself, while {5, 0, 6} has to move on. {6,
  // 1, 130} goes from word 0 to word 4, and starts 200 and -1 are out of range.
  struct Case {
    int start, value, expect;
  } cases[] = {{0, 1, 5},   {5, 1, 5},     {6, 1, 130}, {131, 1, -1}, {0, 0, 0},
               {5, 0, 6},   {199, 0, 199}, {200, 0, -1}, {-1, 0, -1}, {130, 0, 131}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "start " << c.start << " value " << c.value);
    EXPECT_EQ(TQS_Bitmap_Scan(set.get(), c.start, c.value), c.expect);
  }
  TQS_Bitmap_Clear(set.get(), 1);
  EXPECT_EQ(TQS_Bitmap_Scan(set.get(), 0, 0), -1);  // full set
}

TEST(Bitmap, OutOfRangeIndexesAreRefused) {
  Bitmap set(TQS_Bitmap_Create(10, 0));
  testing::internal::CaptureStderr();
  EXPECT_EQ(TQS_Bitmap_Test(set.get(), 10), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Bitmap range exceeded: testing bit 10 out of 10\n");
  EXPECT_EQ(TQS_Bitmap_Set(set.get(), 10, 1), -1);
  EXPECT_EQ(TQS_Bitmap_Set(set.get(), -1, 1), -1);
  EXPECT_EQ(TQS_Bitmap_Set(set.get(), 9, 1), 0);
  EXPECT_NE(TQS_Bitmap_Test(set.get(), 9), 0u);
  EXPECT_EQ(TQS_Bitmap_Test(set.get(), 8), 0u);
}

TEST(Bitmap, ResizeFillsTheOldTailAndNewWords) {
  Bitmap grow(TQS_Bitmap_Create(40, 0));
  TQS_Bitmap_Set(grow.get(), 39, 1);
  const uint32_t* words_before = grow->words;
  ASSERT_EQ(TQS_Bitmap_ReSize(grow.get(), 50, 1), TQ_SUCCESS);
  EXPECT_EQ(grow->words, words_before);  // same word count: words kept
  // Bit 39 is position 7 of word 1, which is 0x80; filling from the old size 40 upwards adds
  // 0xFFFFFF00.
  EXPECT_EQ(grow->words[1], 0xFFFFFF80u);  // bit 39 kept, bits 40..63 set
  EXPECT_EQ(TQS_Bitmap_MaxBits(grow.get()), 50);

  Bitmap wide(TQS_Bitmap_Create(40, 1));
  ASSERT_EQ(TQS_Bitmap_ReSize(wide.get(), 70, 0), TQ_SUCCESS);
  ASSERT_EQ(wide->word_count, 3);
  // Create had set bits 40..63 as spare ones. The resize must clear them, or they would become
  // used bits with the wrong value.
  EXPECT_EQ(wide->words[1], 0x000000FFu);
  EXPECT_EQ(wide->words[2], 0u);
  EXPECT_EQ(TQS_Bitmap_Scan(wide.get(), 0, 0), 40);

  ASSERT_EQ(TQS_Bitmap_ReSize(wide.get(), 20, 0), TQ_SUCCESS);
  EXPECT_EQ(TQS_Bitmap_Scan(wide.get(), 0, 0), -1);  // bits 20.. no longer addressable
  EXPECT_EQ(TQS_Bitmap_ReSize(wide.get(), -1, 0), TQ_INVALID_ARGUMENT);
  EXPECT_EQ(TQS_Bitmap_ReSize(wide.get(), 20, 1), TQ_SUCCESS);
  // Size 0 frees the set itself, so release() gives up ownership first; otherwise Destroy would
  // free it a second time.
  EXPECT_EQ(TQS_Bitmap_ReSize(wide.release(), 0, 0), TQ_SUCCESS);  // frees it (LSan checks)
}

}  // namespace
