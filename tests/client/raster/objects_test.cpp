// The raster description objects and the raster attribute without a server: every setter's
// checks and codes, the tag rules, and the values the getters compute.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "vekras/tq_raster.h"

namespace {

// One row of a table of calls. The call is held as a function and not as a result, so nothing runs
// until run reaches the row, and a row sees what the rows before it did to the record.
struct Case {
  const char* what;
  std::function<int()> call;
  int expected;
};

// Rows run in table order, and EXPECT_EQ does not stop at a failure, so the rows after a wrong one
// still run. Moving a row that succeeds can change the state that later rows and the checks after
// the table read.
void run(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
}

// Owns one record from create to free. The check is an EXPECT because gtest's ASSERT macros return
// from the function and cannot be used in a constructor. Pass the holder by reference or use its
// pointer: a copy would free the same record twice.
struct Band {
  TQ_RASBANDINFO* b = nullptr;
  Band() { EXPECT_EQ(TQ_rasbandinfo_create(&b), 0); }
  ~Band() { TQ_rasbandinfo_free(b); }
};
struct Column {
  TQ_RASCOLINFO* c = nullptr;
  Column() { EXPECT_EQ(TQ_rascolinfo_create(&c), 0); }
  ~Column() { TQ_rascolinfo_free(c); }
};
struct Constraint {
  TQ_RASCONSTRAINT* c = nullptr;
  Constraint() { EXPECT_EQ(TQ_rasconstraint_create(&c), 0); }
  ~Constraint() { TQ_rasconstraint_free(c); }
};
// The argument picks the kind of attribute: 1 makes one for loading, 0 one for reading. Setters
// and getters answer -296 when they are called on the wrong kind, so many tests hold one of each.
struct Attr {
  TQ_RASTERATTR* a = nullptr;
  explicit Attr(int loading) { EXPECT_EQ(TQ_rasterattr_create(&a, loading), 0); }
  ~Attr() { TQ_rasterattr_free(a); }
};

TEST(RasterObjects, CreateRefusesANullHandleAndSetsTagsAndInitialValues) {
  EXPECT_EQ(TQ_rasbandinfo_create(nullptr), -65);
  EXPECT_EQ(TQ_rascolinfo_create(nullptr), -65);
  EXPECT_EQ(TQ_rasterinfo_create(nullptr), -65);
  EXPECT_EQ(TQ_rastileinfo_create(nullptr), -65);
  EXPECT_EQ(TQ_rasconstraint_create(nullptr), -65);
  EXPECT_EQ(TQ_rasterattr_create(nullptr, 1), -65);
  Band band;
  EXPECT_STREQ(band.b->tag, "BnD");
  // A new band starts with its minimum far above its maximum of 0, which makes the extent empty.
  // The tile origin test relies on this when it gets -278 from a band nobody has filled in.
  EXPECT_EQ(band.b->extent.minx, 2147483647.0);
  EXPECT_EQ(band.b->extent.maxy, 0.0);
  Column column;
  EXPECT_STREQ(column.c->tag, "RaS");
  int id = 0;
  EXPECT_EQ(TQ_rascolinfo_get_minimum_id(column.c, &id), 0);
  EXPECT_EQ(id, 1);
  Constraint constraint;
  // -1 means that no band list has been set, which differs from a list of length 0, a count the
  // setter refuses. The reset test expects this value and the interleave of 2 to come back.
  EXPECT_EQ(constraint.c->band_count, -1);
  EXPECT_EQ(constraint.c->interleave, 2);
  Attr read(0), load(1);
  EXPECT_EQ(read.a->compression_type, -1);
  EXPECT_EQ(read.a->max_level, -1);
  EXPECT_EQ(load.a->for_loading, 1);
  // The attribute comes with a raster record that already carries its own tag, so it needs no
  // separate create call.
  EXPECT_STREQ(load.a->raster_info->tag, "RaT");
  // free takes null
  TQ_rasbandinfo_free(nullptr);
  TQ_rascolinfo_free(nullptr);
  TQ_rasterinfo_free(nullptr);
  TQ_rastileinfo_free(nullptr);
  TQ_rasconstraint_free(nullptr);
  TQ_rasterattr_free(nullptr);
}

// Each type answers its own code for another type's record, a null one and a freed one.
TEST(RasterObjects, EveryTypeChecksItsTag) {
  // These records live on the stack and never went through create, so they must not be passed to a
  // free function. The calls below are expected to stop at the tag and return before they use
  // another field.
  TQ_RASBANDINFO band{};
  std::memcpy(band.tag, "dNb", 4);  // as free leaves it
  TQ_RASCOLINFO column{};
  // A valid band tag in a column record: the column functions must compare with their own tag and
  // not merely accept a known one. The four bytes copied include the terminating zero.
  std::memcpy(column.tag, "BnD", 4);
  TQ_RASTERINFO raster{};
  TQ_RASTILEINFO tile{};
  std::memcpy(tile.tag, "eIt", 4);
  TQ_RASCONSTRAINT constraint{};
  TQ_RASTERATTR attr{};
  std::memcpy(attr.tag, "rTa", 4);
  int v = 0;
  run({
      {"freed band", [&] { return TQ_rasbandinfo_get_id(&band, &v); }, -243},
      {"null band", [&] { return TQ_rasbandinfo_set_band_number(nullptr, 1); }, -243},
      {"band as column", [&] { return TQ_rascolinfo_get_id(&column, &v); }, -244},
      {"untagged raster", [&] { return TQ_rasterinfo_get_raster_id(&raster, &v); }, -245},
      {"freed tile", [&] { return TQ_rastileinfo_get_level(&tile, &v); }, -261},
      {"untagged constraint", [&] { return TQ_rasconstraint_set_level(&constraint, 1); }, -262},
      {"null constraint reset", [&] { return TQ_rasconstraint_reset(nullptr); }, -65},
      {"freed attribute", [&] { return TQ_rasterattr_set_mask_mode(&attr, 1); }, -297},
      {"untagged duplicate target",
       [&] {
         // The source is a properly created band, so the -243 can only come from the check of the
         // target. A duplicate therefore needs a target that create has already tagged.
         TQ_RASBANDINFO* b = nullptr;
         TQ_rasbandinfo_create(&b);
         const int rc = TQ_rasbandinfo_duplicate(b, &band);
         TQ_rasbandinfo_free(b);
         return rc;
       },
       -243},
  });
  // These two answer a question and have no room for an error code, so a record with a wrong tag
  // gives 0, the same answer as a plain no.
  EXPECT_EQ(TQ_rasbandinfo_has_stats(&band), 0);
  EXPECT_EQ(TQ_rascolinfo_is_in_load_mode(&column), 0);
}

TEST(RasterObjects, BandSettersCheckTheirValues) {
  Band band;
  TQ_RASBANDINFO* b = band.b;
  // Three values share this word: the pixel type sits from bit 16 up, the compression code starts
  // at bit 10, and bits 0 to 9 belong to neither. 0x0400 is 1 << 10, hence compression 1, and
  // 0x0011 lies in the low bits.
  b->pixel_type = 0x0400 | 0x0011;  // compression 1 and low bits the setter keeps
  // The rows build up one band. Each refused value must leave the field as it was, so the checks
  // after the table see the last accepted value: pixel type 128, tile 4 x 2 and level 3.
  run({
      {"band number 0", [&] { return TQ_rasbandinfo_set_band_number(b, 0); }, -66},
      {"band number 1", [&] { return TQ_rasbandinfo_set_band_number(b, 1); }, 0},
      {"column id 0", [&] { return TQ_rasbandinfo_set_rascol_id(b, 0); }, -66},
      {"column id 3", [&] { return TQ_rasbandinfo_set_rascol_id(b, 3); }, 0},
      {"pixel type 16", [&] { return TQ_rasbandinfo_set_pixel_type(b, 16); }, -66},
      {"pixel type 0", [&] { return TQ_rasbandinfo_set_pixel_type(b, 0); }, -66},
      {"pixel type 128", [&] { return TQ_rasbandinfo_set_pixel_type(b, 128); }, 0},
      {"compression 2", [&] { return TQ_rasbandinfo_set_compression_type(b, 2); }, -66},
      {"compression -1", [&] { return TQ_rasbandinfo_set_compression_type(b, -1); }, -66},
      {"tile width 0", [&] { return TQ_rasbandinfo_set_tile_size(b, 0, 4); }, -66},
      {"tile height 0", [&] { return TQ_rasbandinfo_set_tile_size(b, 4, 0); }, -66},
      {"tile 4 x 2", [&] { return TQ_rasbandinfo_set_tile_size(b, 4, 2); }, 0},
      {"band height -1", [&] { return TQ_rasbandinfo_set_band_size(b, 8, -1); }, -66},
      {"band 8 x 4", [&] { return TQ_rasbandinfo_set_band_size(b, 8, 4); }, 0},
      {"level -1", [&] { return TQ_rasbandinfo_set_max_level(b, -1, 0); }, -66},
      {"level 65536", [&] { return TQ_rasbandinfo_set_max_level(b, 65536, 0); }, -66},
      {"level 3 skipping 1", [&] { return TQ_rasbandinfo_set_max_level(b, 3, 7); }, 0},
      {"empty name", [&] { return TQ_rasbandinfo_set_band_name(b, ""); }, -66},
      {"64-character name",
       [&] { return TQ_rasbandinfo_set_band_name(b, std::string(64, 'n').c_str()); }, -66},
      {"63-character name",
       [&] { return TQ_rasbandinfo_set_band_name(b, std::string(63, 'n').c_str()); }, 0},
      {"null name", [&] { return TQ_rasbandinfo_set_band_name(b, nullptr); }, -65},
      {"null extent", [&] { return TQ_rasbandinfo_set_extent(b, nullptr); }, -65},
      {"time selector 3",
       [&] {
         struct tm t;
         return TQ_rasbandinfo_get_time(b, 3, &t);
       },
       -66},
      {"time to null before the selector", [&] { return TQ_rasbandinfo_get_time(b, 3, nullptr); },
       -65},
      {"raster id of a band not in a raster",
       [&] {
         // Starting at 7 shows that the getter clears its output even when it fails. The row
         // yields -242 only if the code is right and the id has become 0; otherwise it yields 1
         // and the table reports it.
         int id = 7;
         const int rc = TQ_rasbandinfo_get_raster_id(b, &id);
         return rc == -242 && id == 0 ? -242 : 1;
       },
       -242},
  });
  int type = 0, compression = 0, w = 0, h = 0, level = 0, skip = 0;
  EXPECT_EQ(TQ_rasbandinfo_get_pixel_type(b, &type), 0);
  EXPECT_EQ(type, 128);
  // The mask 0x3FF covers bits 0 to 9. Storing 128 from bit 16 up must leave the 0x11 there alone,
  // so the setter has to replace its own bits and not assign the whole word.
  EXPECT_EQ(b->pixel_type & 0x3FF, 0x11);  // the other bits kept by the pixel type setter
  EXPECT_EQ(TQ_rasbandinfo_get_compression_type(b, &compression), 0);
  EXPECT_EQ(compression, 1);  // the refused codes left it as it was
  EXPECT_EQ(TQ_rasbandinfo_set_compression_type(b, 0), 0);
  EXPECT_EQ(TQ_rasbandinfo_get_compression_type(b, &compression), 0);
  EXPECT_EQ(compression, 0);
  // Writing compression 0 clears bits next to the pixel type, so the type is read again straight
  // from the word to show that it was not disturbed.
  EXPECT_EQ((b->pixel_type >> 16), 128);
  EXPECT_EQ(TQ_rasbandinfo_get_tile_size(b, &w, &h), 0);
  // Folds two values into one check: width 4 and height 2 give 4 * 10 + 2 = 42, while swapped
  // outputs would give 24.
  EXPECT_EQ(w * 10 + h, 42);
  EXPECT_EQ(TQ_rasbandinfo_get_max_level(b, &level, &skip), 0);
  EXPECT_EQ(level, 3);
  // The skip argument was 7 and comes back as 1: it is kept as a yes or no, not as a number.
  EXPECT_EQ(skip, 1);
  EXPECT_EQ(TQ_rasbandinfo_set_max_level(b, 2, 0), 0);
  EXPECT_EQ(TQ_rasbandinfo_get_max_level(b, &level, &skip), 0);
  EXPECT_EQ(skip, 0);
  // a stored code outside 0 and 1 is reported, not handed out
  b->pixel_type |= 5 << 10;
  // Compression was set to 0 above, so the OR leaves exactly 5 in its bits. The getter has to
  // check what it decodes, because a stored word need not have come through the setter.
  EXPECT_EQ(TQ_rasbandinfo_get_compression_type(b, &compression), -316);
}

TEST(RasterObjects, BandTimesAreLocalTimesOrZeroed) {
  Band band;
  // 365 days after the epoch is midnight on 1 January 1971 in UTC. In local time that may still be
  // 31 December 1970, so the expected fields come from localtime_r and are not written as
  // constants.
  band.b->creation_time = 86400 * 365;
  struct tm t;
  // Filled with a pattern first, so that zero fields can only come from the call. Selector 2 reads
  // the modification time, still 0 here, and selector 1 the creation time.
  std::memset(&t, 0x5A, sizeof t);
  EXPECT_EQ(TQ_rasbandinfo_get_time(band.b, 2, &t), 0);  // modification time 0
  EXPECT_EQ(t.tm_year, 0);
  EXPECT_EQ(t.tm_mday, 0);
  EXPECT_EQ(TQ_rasbandinfo_get_time(band.b, 1, &t), 0);
  const time_t seconds = 86400 * 365;
  struct tm expected;
  localtime_r(&seconds, &expected);
  EXPECT_EQ(t.tm_year, expected.tm_year);
  EXPECT_EQ(t.tm_yday, expected.tm_yday);
}

TEST(RasterObjects, TileOriginIsTheCornerOfTheTileHoldingTheFirstPixel) {
  Band band;
  TQ_RASBANDINFO* b = band.b;
  double x = 0, y = 0;
  EXPECT_EQ(TQ_rasbandinfo_get_tile_origin(b, &x, &y), -278);  // empty extent
  // 11 x 6 pixels of 1 x 2 units, tiles of 4 x 4 whose grid starts 5 cells left and 2 above
  b->band_width = 11;
  b->band_height = 6;
  b->tile_width = 4;
  b->tile_height = 4;
  // The extent runs between pixel centres, so the cell size divides by one less than the pixel
  // count: (110 - 100) / (11 - 1) = 1 across and (10 - 0) / (6 - 1) = 2 down.
  b->extent = {100.0, 0.0, 110.0, 10.0};
  b->tile_origin_x = 95.0;
  b->tile_origin_y = 14.0;
  ASSERT_EQ(TQ_rasbandinfo_get_tile_origin(b, &x, &y), 0);
  // The grid starts (100 - 95) / 1 = 5 cells to the left. One whole tile of 4 drops out and 1 cell
  // is left, so x is 100 - 1 = 99. In y, (14 - 10) / 2 = 2 cells of 2 units give 10 + 4 = 14.
  EXPECT_DOUBLE_EQ(x, 99.0);  // 5 mod 4 = 1 cell to the left of the first pixel
  EXPECT_DOUBLE_EQ(y, 14.0);  // 2 cells above
  // a grid origin inside the image: the offsets are made non-negative
  b->tile_origin_x = 102.0;
  b->tile_origin_y = 10.0;
  ASSERT_EQ(TQ_rasbandinfo_get_tile_origin(b, &x, &y), 0);
  // (100 - 102) / 1 is -2, and C++ keeps the sign in a remainder. Without the added tile width of
  // 4 the corner would land at 102, to the right of the first pixel, instead of at 100 - 2 = 98.
  EXPECT_DOUBLE_EQ(x, 98.0);  // -2 cells, plus a tile: 2 to the left
  EXPECT_DOUBLE_EQ(y, 10.0);
}

TEST(RasterObjects, BinFunctionAndHistogram) {
  Band band;
  TQ_RASBANDINFO* b = band.b;
  // Four boundaries serve five bins, as only the borders between neighbouring bins are listed. The
  // array must hold one value less than the count passed with function 5.
  const double bounds[4] = {1, 2, 3, 4};
  // The last row must stay last: it leaves function 5 with 5 bins in the band, and everything
  // below works on those statistics. Function 1 takes no bin count, function 3 needs more than one
  // bin, and function 5 needs the boundaries as well.
  run({
      {"function 1, count 0", [&] { return TQ_rasbandinfo_set_bin_function(b, 1, 0, nullptr); }, 0},
      {"function 1, count 5", [&] { return TQ_rasbandinfo_set_bin_function(b, 1, 5, nullptr); },
       -66},
      {"function 2 with bounds", [&] { return TQ_rasbandinfo_set_bin_function(b, 2, 0, bounds); },
       -66},
      {"function 3, count 5", [&] { return TQ_rasbandinfo_set_bin_function(b, 3, 5, nullptr); }, 0},
      {"function 3, count 1", [&] { return TQ_rasbandinfo_set_bin_function(b, 3, 1, nullptr); },
       -66},
      {"function 5 without bounds",
       [&] { return TQ_rasbandinfo_set_bin_function(b, 5, 5, nullptr); }, -66},
      {"function 5, 5 bins", [&] { return TQ_rasbandinfo_set_bin_function(b, 5, 5, bounds); }, 0},
  });
  EXPECT_EQ(TQ_rasbandinfo_has_stats(b), 1);
  EXPECT_EQ(b->dirty & 1, 1);
  ASSERT_NE(b->stats, nullptr);
  EXPECT_EQ(b->stats->bin_count, 5);
  EXPECT_EQ(b->stats->bin_boundaries[3], 4.0);
  // without a connection the statistics are not read
  double v = 0;
  // The statistics are in memory at this point, yet the getter still answers -296: the connection
  // is checked before the held values are used.
  EXPECT_EQ(TQ_rasbandinfo_get_stats_min(b, &v), -296);
  // a band of a connection: the held statistics are read as they are
  b->connection = reinterpret_cast<TQ_CONNECTION*>(&v);
  // The connection set above is just the address of a local, so it may only be tested for null and
  // never followed. The getters keep to that because the band already holds its statistics. The
  // test hands this histogram to the band and does not free it itself.
  b->stats->histogram = static_cast<double*>(std::malloc(5 * sizeof(double)));
  for (int k = 0; k < 5; ++k) b->stats->histogram[k] = 10.0 * k;
  b->stats->minimum = -3.5;
  EXPECT_EQ(TQ_rasbandinfo_get_stats_min(b, &v), 0);
  EXPECT_EQ(v, -3.5);
  int function = 0, count = 0;
  double* boundaries = nullptr;
  double* histogram = nullptr;
  ASSERT_EQ(TQ_rasbandinfo_get_stats_histogram(b, &function, &count, &boundaries, &histogram), 0);
  EXPECT_EQ(function, 5);
  EXPECT_EQ(count, 5);
  ASSERT_NE(histogram, nullptr);
  EXPECT_EQ(histogram[4], 40.0);
  // Both arrays share one allocation: with 5 bins, values 0 to 4 are the histogram and the
  // boundaries begin at index 5. Only the histogram pointer is given back, and the boundaries must
  // not be used after that or freed on their own.
  ASSERT_EQ(boundaries, histogram + 5);  // one block: histogram, then the boundaries
  EXPECT_EQ(boundaries[0], 1.0);
  TQ_rasbandinfo_free_stats_histogram(b, histogram);
  // one bin: no arrays
  b->stats->bin_count = 1;
  // A single bin has nothing to divide, so the call succeeds with both pointers set to null.
  // Callers have to test the pointers and not just the return code.
  ASSERT_EQ(TQ_rasbandinfo_get_stats_histogram(b, &function, &count, &boundaries, &histogram), 0);
  EXPECT_EQ(histogram, nullptr);
  EXPECT_EQ(boundaries, nullptr);
  // function 0: no statistics any more
  EXPECT_EQ(TQ_rasbandinfo_set_bin_function(b, 0, 0, nullptr), 0);
  EXPECT_EQ(TQ_rasbandinfo_has_stats(b), 0);
  // The connection is still set here, so the code is -284 for a band without statistics and not
  // the -296 of a band without a connection.
  EXPECT_EQ(TQ_rasbandinfo_get_stats_max(b, &v), -284);
  b->connection = nullptr;
}

TEST(RasterObjects, ColormapSetGetAndModelZero) {
  Band band;
  TQ_RASBANDINFO* b = band.b;
  // Model 2 takes four bytes for each entry, so these eight bytes make two entries. Model 1, used
  // in the duplicate test, takes three.
  const unsigned char rgba[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(TQ_rasbandinfo_set_colormap(b, 2, 0, 0, rgba), -66);
  EXPECT_EQ(TQ_rasbandinfo_set_colormap(b, 2, 0, 2, nullptr), -65);
  ASSERT_EQ(TQ_rasbandinfo_set_colormap(b, 2, 0, 2, rgba), 0);
  EXPECT_EQ(TQ_rasbandinfo_has_colormap(b), 1);
  EXPECT_EQ(b->dirty & 2, 2);
  int model = 0, size = 0, count = 0;
  void* entries = nullptr;
  // As with the statistics, a colour map held in memory is not handed out while the band has no
  // connection.
  EXPECT_EQ(TQ_rasbandinfo_get_colormap(b, &model, &size, &count, &entries), -296);
  int anchor = 0;
  b->connection = reinterpret_cast<TQ_CONNECTION*>(&anchor);
  ASSERT_EQ(TQ_rasbandinfo_get_colormap(b, &model, &size, &count, &entries), 0);
  EXPECT_EQ(model, 2);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(std::memcmp(entries, rgba, 8), 0);
  EXPECT_NE(entries, b->colormap->entries);  // a copy
  TQ_rasbandinfo_free_colormap(entries);
  // model 0 clears the flag and keeps the stored map
  EXPECT_EQ(TQ_rasbandinfo_set_colormap(b, 0, 0, 0, nullptr), 0);
  EXPECT_EQ(TQ_rasbandinfo_has_colormap(b), 0);
  // Whether a band has a colour map is decided by the flag and not by this pointer. Code that
  // tests the pointer would still find a map here, although the getter now answers -309.
  EXPECT_NE(b->colormap, nullptr);
  EXPECT_EQ(TQ_rasbandinfo_get_colormap(b, &model, &size, &count, &entries), -309);
  b->connection = nullptr;
}

TEST(RasterObjects, DuplicateSharesNoStatisticsOrColormap) {
  Band source, target;
  const double bounds[2] = {1, 2};
  ASSERT_EQ(TQ_rasbandinfo_set_bin_function(source.b, 5, 3, bounds), 0);
  const unsigned char rgb[3] = {1, 2, 3};
  // Gives the target a map of its own, so the copy has something to release before it overwrites
  // the record.
  ASSERT_EQ(TQ_rasbandinfo_set_colormap(target.b, 1, 0, 1, rgb), 0);  // released by the copy
  source.b->band_id = 9;
  ASSERT_EQ(TQ_rasbandinfo_duplicate(source.b, target.b), 0);
  EXPECT_EQ(target.b->band_id, 9);
  EXPECT_EQ(TQ_rasbandinfo_has_stats(target.b), 1);
  // The flag is copied but the pointer is not, so a target can say that it has statistics while
  // holding none. Two bands with the same pointer would each claim the same block.
  EXPECT_EQ(target.b->stats, nullptr);
  EXPECT_EQ(target.b->colormap, nullptr);
}

TEST(RasterObjects, ColumnSettersCheckTheirValues) {
  Column column;
  TQ_RASCOLINFO* c = column.c;
  // Text limits count the terminator: 64 characters are too many for a description and 32 for a
  // keyword or a column name. An empty description is accepted, while an empty table name is not.
  run({
      {"minimum id 0", [&] { return TQ_rascolinfo_set_minimum_id(c, 0); }, -66},
      {"minimum id -5", [&] { return TQ_rascolinfo_set_minimum_id(c, -5); }, 0},
      {"empty description", [&] { return TQ_rascolinfo_set_description(c, ""); }, 0},
      {"64-character description",
       [&] { return TQ_rascolinfo_set_description(c, std::string(64, 'd').c_str()); }, -66},
      {"32-character keyword",
       [&] { return TQ_rascolinfo_set_creation_keyword(c, std::string(32, 'k').c_str()); }, -66},
      {"keyword", [&] { return TQ_rascolinfo_set_creation_keyword(c, "IMAGES"); }, 0},
      {"empty table", [&] { return TQ_rascolinfo_set_raster_column(c, "", "RAS"); }, -66},
      {"160-character table",
       [&] { return TQ_rascolinfo_set_raster_column(c, std::string(160, 't').c_str(), "RAS"); },
       -66},
      {"32-character column",
       [&] { return TQ_rascolinfo_set_raster_column(c, "T", std::string(32, 'c').c_str()); }, -66},
      {"null column", [&] { return TQ_rascolinfo_set_raster_column(c, "T", nullptr); }, -65},
      {"table and column", [&] { return TQ_rascolinfo_set_raster_column(c, "PHOTOS", "IMG"); }, 0},
      {"load mode 2", [&] { return TQ_rascolinfo_set_load_mode(c, 2); }, -66},
      {"load mode 0 on a column not in it", [&] { return TQ_rascolinfo_set_load_mode(c, 0); }, 0},
      {"application type 2", [&] { return TQ_rascolinfo_set_stvtype(c, 2); }, -66},
      {"application type 0x101", [&] { return TQ_rascolinfo_set_stvtype(c, 0x101); }, 0},
      {"coordref of a column without one",
       [&] {
         // The reference is valid, so the -278 is about the column having none to give. It is
         // freed before the result is returned, whatever the call answered.
         COORDREF* ref = nullptr;
         SgCoordRefCreate(&ref);
         const int rc = TQ_rascolinfo_get_coordref(c, ref);
         SgCoordRefFree(ref);
         return rc;
       },
       -278},
  });
  EXPECT_EQ(TQ_rascolinfo_is_in_load_mode(c), 0);
  EXPECT_EQ(TQ_rascolinfo_set_load_mode(c, 1), 0);
  EXPECT_EQ(TQ_rascolinfo_is_in_load_mode(c), 1);
  EXPECT_EQ(TQ_rascolinfo_has_stvtype(c), 1);
  char type = 0;
  EXPECT_EQ(TQ_rascolinfo_get_stvtype(c, &type), 0);
  // The value set was 0x101, and the getter gives back only its low byte, 1.
  EXPECT_EQ(type, 1);
  int id = 0;
  EXPECT_EQ(TQ_rascolinfo_get_minimum_id(c, &id), 0);
  EXPECT_EQ(id, -5);
}

// An empty database name leaves out that part. An owner that is empty or starts with a blank
// leaves only the table name. The database is joined with a dot, or with a colon when the last
// byte of its field is a blank.
TEST(RasterObjects, QualifiedTableNameOfAColumn) {
  struct Row {
    const char* database;
    bool blank_last;
    const char* owner;
    const char* expected;
  };
  for (const Row& r : std::vector<Row>{{"", false, "VEK", "VEK.PHOTOS"},
                                       {"ORCL", false, "VEK", "ORCL.VEK.PHOTOS"},
                                       {"ORCL", true, "VEK", "ORCL:VEK.PHOTOS"},
                                       {"", false, " X", "PHOTOS"},
                                       {"", false, "", "PHOTOS"}}) {
    // A new column for each row, so the blank written at the end of one database name cannot carry
    // over into the next row.
    Column column;
    TQ_RASCOLINFO* c = column.c;
    ASSERT_EQ(TQ_rascolinfo_set_raster_column(c, "PHOTOS", "IMG"), 0);
    std::strcpy(c->database_name, r.database);
    // Byte 31 lies well past the terminator of "ORCL", which ends at byte 4. The string itself is
    // unchanged and the byte acts as a separate mark: row three turns "ORCL.VEK.PHOTOS" into
    // "ORCL:VEK.PHOTOS".
    if (r.blank_last) c->database_name[31] = ' ';
    std::strcpy(c->owner, r.owner);
    // The getter is told no buffer sizes, so the caller must provide room for the database, owner
    // and table names with their separators and the terminator.
    char table[300], name[40];
    ASSERT_EQ(TQ_rascolinfo_get_raster_column(c, table, name), 0);
    EXPECT_STREQ(table, r.expected) << r.database << "/" << r.owner;
    EXPECT_STREQ(name, "IMG");
  }
}

TEST(RasterObjects, ColumnCoordrefIsCopiedInAndOut) {
  Column column;
  COORDREF* ref = nullptr;
  ASSERT_EQ(SgCoordRefCreate(&ref), 0);
  SgCoordRefSetXY(ref, -100.0, -200.0, 1000.0);
  ASSERT_EQ(TQ_rascolinfo_set_coordref(column.c, ref), 0);
  ASSERT_NE(column.c->coordref, nullptr);
  // The column keeps its own copy, so the caller still owns the reference it passed and frees it
  // at the end of the test.
  EXPECT_NE(column.c->coordref, ref);
  COORDREF* out = nullptr;
  ASSERT_EQ(SgCoordRefCreate(&out), 0);
  ASSERT_EQ(TQ_rascolinfo_get_coordref(column.c, out), 0);
  EXPECT_EQ(out->falsex, -100.0);
  EXPECT_EQ(out->xyunits, 1000.0);
  // The text that came with the copied reference is released here, and the pointer is cleared so
  // that SgCoordRefFree cannot meet a block that is already gone.
  std::free(out->srtext);
  out->srtext = nullptr;
  SgCoordRefFree(out);
  COORDREF dead{};
  EXPECT_EQ(TQ_rascolinfo_set_coordref(column.c, &dead), -141);
  // Null is not an error for this setter: it removes the reference the column holds. A zeroed
  // record, by contrast, is refused with -141.
  EXPECT_EQ(TQ_rascolinfo_set_coordref(column.c, nullptr), 0);
  EXPECT_EQ(column.c->coordref, nullptr);
  SgCoordRefFree(ref);
}

TEST(RasterObjects, RasterAndTileSetters) {
  TQ_RASTERINFO* raster = nullptr;
  ASSERT_EQ(TQ_rasterinfo_create(&raster), 0);
  TQ_RASTILEINFO* tile = nullptr;
  ASSERT_EQ(TQ_rastileinfo_create(&tile), 0);
  unsigned char data[4] = {};
  run({
      {"raster column id 0", [&] { return TQ_rasterinfo_set_rascol_id(raster, 0); }, -66},
      {"raster column id 2", [&] { return TQ_rasterinfo_set_rascol_id(raster, 2); }, 0},
      {"64-character description",
       [&] { return TQ_rasterinfo_set_description(raster, std::string(64, 'r').c_str()); }, -66},
      {"band id 0", [&] { return TQ_rastileinfo_set_band_id(tile, 0); }, -66},
      {"row 0, column 5", [&] { return TQ_rastileinfo_set_rowcol(tile, 0, 5); }, 0},
      {"row 3, column 0", [&] { return TQ_rastileinfo_set_rowcol(tile, 3, 0); }, 0},
      {"row -1", [&] { return TQ_rastileinfo_set_rowcol(tile, -1, 0); }, -66},
      {"column -1", [&] { return TQ_rastileinfo_set_rowcol(tile, 0, -1); }, -66},
      {"level -1", [&] { return TQ_rastileinfo_set_level(tile, -1); }, -66},
      {"null data", [&] { return TQ_rastileinfo_set_pixel_data(tile, nullptr, 4); }, -65},
      {"length 0", [&] { return TQ_rastileinfo_set_pixel_data(tile, data, 0); }, -66},
      {"data", [&] { return TQ_rastileinfo_set_pixel_data(tile, data, 4); }, 0},
  });
  int row = -1, column = -1;
  EXPECT_EQ(TQ_rastileinfo_get_rowcol(tile, &row, &column), 0);
  // Two positions were accepted, (0, 5) and then (3, 0), and the negative ones after them were
  // refused, so the second must still be there. Rows and columns count from 0, while band ids
  // start at 1.
  EXPECT_EQ(row, 3);
  EXPECT_EQ(column, 0);
  void* got = nullptr;
  int length = 0;
  EXPECT_EQ(TQ_rastileinfo_get_pixel_data(tile, &got, &length), 0);
  // The tile stores the caller's pointer and makes no copy. The buffer has to outlive its use
  // through the tile, and freeing the tile must leave it alone, as it is on the stack here.
  EXPECT_EQ(got, data);
  tile->data_length = 0;
  EXPECT_EQ(TQ_rastileinfo_get_pixel_data(tile, &got, &length), 0);
  // The tile still holds the pointer, but a length of 0 makes the getter return null, so a caller
  // never gets an address with nothing to read behind it.
  EXPECT_EQ(got, nullptr);
  TQ_RASTERINFO* copy = nullptr;
  ASSERT_EQ(TQ_rasterinfo_create(&copy), 0);
  raster->raster_id = 12;
  ASSERT_EQ(TQ_rasterinfo_duplicate(raster, copy), 0);
  EXPECT_EQ(copy->raster_id, 12);
  TQ_rasterinfo_free(copy);
  TQ_rastileinfo_free(tile);
  TQ_rasterinfo_free(raster);
}

TEST(RasterObjects, ConstraintSetters) {
  Constraint constraint;
  TQ_RASCONSTRAINT* c = constraint.c;
  const int twice[3] = {1, 2, 1};
  const int zero[2] = {2, 0};
  const int two[2] = {3, 1};
  // Band 1 appears twice in the three-element list and gives -258, a code apart from the -66 for a
  // number out of range. The interleave is stored unchecked, so 7 is accepted.
  run({
      {"null bands with a count", [&] { return TQ_rasconstraint_set_bands(c, 2, nullptr); }, -65},
      {"count 0", [&] { return TQ_rasconstraint_set_bands(c, 0, two); }, -66},
      {"band 0", [&] { return TQ_rasconstraint_set_bands(c, 2, zero); }, -66},
      {"band twice", [&] { return TQ_rasconstraint_set_bands(c, 3, twice); }, -258},
      {"level -1", [&] { return TQ_rasconstraint_set_level(c, -1); }, -66},
      {"envelope min above max", [&] { return TQ_rasconstraint_set_envelope(c, 2, 0, 1, 0); }, -66},
      {"envelope negative", [&] { return TQ_rasconstraint_set_envelope(c, 0, -1, 1, 1); }, -66},
      {"envelope all 0", [&] { return TQ_rasconstraint_set_envelope(c, 0, 0, 0, 0); }, 0},
      {"interleave 7 kept", [&] { return TQ_rasconstraint_set_interleave(c, 7); }, 0},
  });
  EXPECT_EQ(c->band_count, -1);  // the refused band lists left it alone
  EXPECT_EQ(c->band_numbers, nullptr);
  // Set by the row whose four values are all 0. Without this flag, that envelope could not be told
  // from one that was never given.
  EXPECT_EQ(c->envelope_set, 1);
  ASSERT_EQ(TQ_rasconstraint_set_bands(c, 2, two), 0);
  EXPECT_EQ(c->band_count, 2);
  // The list keeps the caller's order, 3 before 1, and is not sorted.
  EXPECT_EQ(c->band_numbers[0], 3);
  ASSERT_EQ(TQ_rasconstraint_set_level(c, 2), 0);
  ASSERT_EQ(TQ_rasconstraint_reset(c), 0);
  EXPECT_EQ(c->band_count, -1);
  EXPECT_EQ(c->band_numbers, nullptr);
  EXPECT_EQ(c->pyramid_level, 0);
  EXPECT_EQ(c->envelope_set, 0);
  EXPECT_EQ(c->interleave, 2);
}

TEST(RasterAttribute, SettersCheckValuesThenTheKindOfAttribute) {
  Attr load(1), read(0);
  TQ_RASTERATTR* l = load.a;
  TQ_RASTERATTR* r = read.a;
  const TQ_ENVELOPE e{0, 0, 10, 10};
  const unsigned char rgb[6] = {1, 2, 3, 4, 5, 6};
  // Width 0 on a read attribute gives -66, so the value is checked before the kind. The extent
  // setter does it the other way round: null on a read attribute gives -296, while the delete area
  // gives -65. In the pyramid rows, -1 is accepted as the top level but 0 is not, and skipping
  // level 1 needs a top level of at least 2.
  run({
      {"image width 0", [&] { return TQ_rasterattr_set_image_size(r, 0, 1, 1); }, -66},
      {"image on a read attribute", [&] { return TQ_rasterattr_set_image_size(r, 1, 1, 1); }, -296},
      {"image", [&] { return TQ_rasterattr_set_image_size(l, 100, 60, 3); }, 0},
      {"tile height 0", [&] { return TQ_rasterattr_set_tile_size(l, 4, 0); }, -66},
      {"pixel type 3", [&] { return TQ_rasterattr_set_pixel_type(l, 3); }, -66},
      {"pixel type 64", [&] { return TQ_rasterattr_set_pixel_type(l, 64); }, 0},
      {"compression 4", [&] { return TQ_rasterattr_set_compression_type(l, 4); }, -66},
      {"compression 1", [&] { return TQ_rasterattr_set_compression_type(l, 1); }, 0},
      {"extent on a read attribute, null", [&] { return TQ_rasterattr_set_extent(r, nullptr); }, -296},
      {"null extent", [&] { return TQ_rasterattr_set_extent(l, nullptr); }, -65},
      {"extent", [&] { return TQ_rasterattr_set_extent(l, &e); }, 0},
      {"delete area null on a read attribute",
       [&] { return TQ_rasterattr_set_delete_area(r, nullptr); }, -65},
      {"pyramid -1, 0, 1", [&] { return TQ_rasterattr_set_pyramid_info(l, -1, 0, 1); }, 0},
      {"pyramid -2, 0, 1", [&] { return TQ_rasterattr_set_pyramid_info(l, -2, 0, 1); }, -66},
      {"pyramid 0, 0, 1", [&] { return TQ_rasterattr_set_pyramid_info(l, 0, 0, 1); }, -66},
      {"pyramid 3, 0, 0", [&] { return TQ_rasterattr_set_pyramid_info(l, 3, 0, 0); }, -66},
      {"pyramid 1, 1, 2", [&] { return TQ_rasterattr_set_pyramid_info(l, 1, 1, 2); }, -66},
      {"pyramid 2, 1, 2 on a read attribute",
       [&] { return TQ_rasterattr_set_pyramid_info(r, 2, 1, 2); }, -296},
      {"pyramid 2, 1, 2", [&] { return TQ_rasterattr_set_pyramid_info(l, 2, 1, 2); }, 0},
      {"colour map model 0", [&] { return TQ_rasterattr_set_colormap(l, 0, 0, 2, rgb); }, -66},
      {"colour map count 0", [&] { return TQ_rasterattr_set_colormap(l, 1, 0, 0, rgb); }, -66},
      {"colour map null", [&] { return TQ_rasterattr_set_colormap(l, 1, 0, 2, nullptr); }, -65},
      {"colour map", [&] { return TQ_rasterattr_set_colormap(l, 1, 0, 2, rgb); }, 0},
      {"colour map again", [&] { return TQ_rasterattr_set_colormap(l, 1, 0, 1, rgb); }, 0},
      {"mosaic on a read attribute", [&] { return TQ_rasterattr_set_mosaic_mode(r, 1); }, -296},
  });
  EXPECT_EQ(l->image_width, 100);
  EXPECT_EQ(l->band_count, 3);
  EXPECT_EQ(l->pixel_type, 64);
  EXPECT_EQ(l->compression_type, 1);
  EXPECT_EQ(l->max_level, 2);
  EXPECT_EQ(l->skip_level_1, 1);
  EXPECT_EQ(l->pyramid_set, 1);
  EXPECT_EQ(l->extent.maxx, 10.0);
  EXPECT_GT(l->colormap_length, 0);
  ASSERT_EQ(TQ_rasterattr_set_delete_area(l, &e), 0);
  EXPECT_EQ(l->delete_area, 1);
}

TEST(RasterAttribute, GettersNeedAReadAttributeWithAConnection) {
  Attr load(1), read(0);
  int v = 0;
  TQ_RASBANDINFO* band = nullptr;
  // A null output and a negative level are reported even without a connection, so those checks
  // come first. Band 0 gives -296 here, but -66 once the attribute has a connection.
  run({
      {"raster id of a load attribute", [&] { return TQ_rasterattr_get_raster_id(load.a, &v); }, -296},
      {"pixel type without a connection", [&] { return TQ_rasterattr_get_pixel_type(read.a, &v); },
       -296},
      {"null output", [&] { return TQ_rasterattr_get_num_bands(read.a, nullptr); }, -65},
      {"band 0", [&] { return TQ_rasterattr_get_rasterband_info(read.a, &band, 0); }, -296},
      {"size by level, negative", [&] {
         int w, h, co, ro, n;
         return TQ_rasterattr_get_image_size_by_level(read.a, &w, &h, &co, &ro, &n, -1);
       }, -66},
  });
}

// A read attribute whose bands are in hand, as a fetch leaves them.
struct ReadAttr {
  TQ_RASTERATTR* a = nullptr;
  std::vector<TQ_RASBANDINFO*> bands;
  // Its address serves as the connection, which only has to be non-null. As a member it lives as
  // long as the attribute that points to it.
  int anchor = 0;
  explicit ReadAttr(int n) {
    EXPECT_EQ(TQ_rasterattr_create(&a, 0), 0);
    a->connection = reinterpret_cast<TQ_CONNECTION*>(&anchor);
    a->bands = static_cast<TQ_RASBANDINFO**>(std::calloc(static_cast<std::size_t>(n), sizeof(void*)));
    a->band_count = n;
    for (int k = 0; k < n; ++k) {
      TQ_RASBANDINFO* b = static_cast<TQ_RASBANDINFO*>(std::calloc(1, sizeof(TQ_RASBANDINFO)));
      std::memcpy(b->tag, "BnD", 4);
      b->pixel_type = 64 << 16;
      b->band_width = 1000;
      b->band_height = 600;
      b->tile_width = 128;
      b->tile_height = 128;
      // Centre to centre, 1000 pixels span 999 units and 600 pixels span 599, so a cell is exactly
      // 1 x 1.
      b->extent = {0.0, 0.0, 999.0, 599.0};
      b->tile_origin_x = 0.0;
      b->tile_origin_y = 599.0;
      // Packs the pyramid data that the getter takes apart again: top level 3 from bit 16 up,
      // 0x4000 for skipping level 1, and interpolation 2 in the low bits.
      b->band_flags = (3 << 16) | 0x4000 | 2;
      a->bands[k] = b;
    }
  }
  ~ReadAttr() {
    // the bands are not one block here: released one by one
    for (int k = 0; k < a->band_count; ++k) std::free(a->bands[k]);
    std::free(a->bands);
    // Pointer, count and connection are all cleared before the attribute is freed, so that the
    // library's free finds no bands left to release a second time.
    a->bands = nullptr;
    a->band_count = 0;
    a->connection = nullptr;
    TQ_rasterattr_free(a);
  }
};

TEST(RasterAttribute, ValuesComeFromBandsThatAgree) {
  ReadAttr r(2);
  int type = 0, w = 0, h = 0, n = 0, level = 0, skip = 0, interpolation = 0, c = 0;
  ASSERT_EQ(TQ_rasterattr_get_pixel_type(r.a, &type), 0);
  EXPECT_EQ(type, 64);
  ASSERT_EQ(TQ_rasterattr_get_image_size(r.a, &w, &h, &n), 0);
  EXPECT_EQ(w * 10000 + h, 10000600);
  EXPECT_EQ(n, 2);
  ASSERT_EQ(TQ_rasterattr_get_pyramid_info(r.a, &level, &skip, &interpolation), 0);
  EXPECT_EQ(level, 3);
  EXPECT_EQ(skip, 1);
  EXPECT_EQ(interpolation, 2);
  ASSERT_EQ(TQ_rasterattr_get_compression_type(r.a, &c), 0);
  EXPECT_EQ(c, 0);
  int co = 0, ro = 0;
  ASSERT_EQ(TQ_rasterattr_get_image_size_by_level(r.a, &w, &h, &co, &ro, &n, 2), 0);
  // Each level halves both sides, so level 2 divides by 4: 1000 / 4 = 250 and 600 / 4 = 150. Level
  // 3 divides by 8 and gives 125 x 75.
  EXPECT_EQ(w, 250);
  EXPECT_EQ(h, 150);
  EXPECT_EQ(co + ro, 0);
  ASSERT_EQ(TQ_rasterattr_get_image_size_by_level(r.a, &w, &h, &co, &ro, &n, 3), 0);
  EXPECT_EQ(w, 125);
  EXPECT_EQ(h, 75);
  TQ_ENVELOPE e{};
  double xo = 0, yo = 0;
  ASSERT_EQ(TQ_rasterattr_get_extent_by_level(r.a, &e, &xo, &yo, 1), 0);
  // 500 x 300 pixels of 2 x 2 units whose first centre lies half a level-0 cell inside
  EXPECT_DOUBLE_EQ(e.minx, 0.5);
  EXPECT_DOUBLE_EQ(e.maxy, 598.5);
  // 500 pixels have 499 steps of 2 units between their centres, so the last centre is at 0.5 + 998
  // = 998.5. Downwards, 299 steps lead from 598.5 to 0.5.
  EXPECT_DOUBLE_EQ(e.maxx, 0.5 + 499 * 2.0);
  EXPECT_DOUBLE_EQ(e.miny, 598.5 - 299 * 2.0);
  EXPECT_DOUBLE_EQ(xo, 0.0);
  EXPECT_DOUBLE_EQ(yo, 0.0);
}

TEST(RasterAttribute, BandsThatDisagreeOrAnEmptyExtent) {
  {
    ReadAttr r(2);
    // One band differing from the others is enough: the attribute has a single pixel type to
    // report, so it answers -296 rather than picking a band.
    r.a->bands[1]->pixel_type = 65 << 16;
    int type = 0;
    EXPECT_EQ(TQ_rasterattr_get_pixel_type(r.a, &type), -296);
  }
  {
    ReadAttr r(1);
    r.a->bands[0]->pixel_type |= 3 << 10;
    int c = 0;
    EXPECT_EQ(TQ_rasterattr_get_compression_type(r.a, &c), -316);
  }
  {
    ReadAttr r(1);
    // A minimum of 5 above a maximum of 1 makes the extent empty.
    r.a->bands[0]->extent = {5.0, 5.0, 1.0, 1.0};
    TQ_ENVELOPE e{};
    EXPECT_EQ(TQ_rasterattr_get_extent(r.a, &e), -278);
    EXPECT_EQ(e.minx, 5.0);  // the empty envelope copied out
    // The two offsets start at 7 to show that the call writes them. The size comes from the band's
    // width, 1000 / 2 = 500, so it is still found although the extent is empty.
    int w = 0, h = 0, co = 7, ro = 7, n = 0;
    ASSERT_EQ(TQ_rasterattr_get_image_size_by_level(r.a, &w, &h, &co, &ro, &n, 1), 0);
    EXPECT_EQ(w, 500);
    EXPECT_EQ(co + ro, 0);
  }
  {
    ReadAttr r(1);
    TQ_RASBANDINFO* band = nullptr;
    EXPECT_EQ(TQ_rasterattr_get_rasterband_info(r.a, &band, 0), -66);
    EXPECT_EQ(TQ_rasterattr_get_rasterband_info(r.a, &band, 2), -66);
    ASSERT_EQ(TQ_rasterattr_get_rasterband_info(r.a, &band, 1), 0);
    // Band 1 is element 0 of the array, and the caller gets the attribute's own record, not a
    // copy. It must not be freed by the caller and is valid only as long as the attribute keeps
    // its bands.
    EXPECT_EQ(band, r.a->bands[0]);
  }
}

}  // namespace
