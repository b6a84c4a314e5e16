// The raster description objects: band, raster column, raster, tile and tile query
// constraint. Each is a tagged record in the caller's hands; every call but create and free
// checks the tag first (the type's own code), then null pointers (-65), then values (-66). A
// failing setter leaves the object as it was.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <string>

#include "client/raster/include/vekras/tq_raster.h"
#include "client/raster/raster_internal.h"
#include "outside/vekgeom/vekgeom.h"
#include "vek/tqs_validate.h"
#include "vekapi/tq_shape.h"

using namespace vekras;

namespace vekras {

// Keeps raster metadata in plain records that callers fill and read through small checked calls;
// the server is asked only when a band's statistics or colour map are wanted and not yet held. The
// create template hands out a zeroed, tagged record, the _ok guards test that tag at the start of
// later calls, and release turns the tag before freeing. A band owns its statistics and colour
// map, a column its coordinate reference and a constraint its band list, while a tile just borrows
// its pixels. Several settings share one integer field, so their setters mask in their own bits,
// and changes to statistics or colour map are also noted in the band's dirty bits.
bool valid_pixel_type(int type) {
  switch (type) {
    case 8: case 32: case 64: case 65: case 128: case 129: case 256: case 257: case 258: case 512:
      return true;
    default:
      return false;
  }
}

// Both pointers are cleared after the frees, so that a later release or fetch starts from nothing
// held. The frees are also reached with null pointers, for a band that never had these objects.
void release_band_objects(TQ_RASBANDINFO* band) {
  TQS_rasterband_stats_free(band->stats);
  TQS_rasterband_colormap_free(band->colormap);
  band->stats = nullptr;
  band->colormap = nullptr;
}

// For a band record that create did not allocate. Nothing but the tag and the extent is written,
// so stats and colormap must already be null or valid: release_band_objects later frees whatever
// they point at.
void init_band(TQ_RASBANDINFO* band) {
  write_tag(band, kBandTag);
  empty_envelope(&band->extent);
}

// srtext is freed and cleared here first, so SgCoordRefFree is handed an object that no longer
// points at the released text.
void free_coordref(COORDREF* coordref) {
  if (coordref == nullptr) return;
  std::free(coordref->srtext);
  coordref->srtext = nullptr;
  SgCoordRefFree(coordref);
}

}  // namespace vekras

namespace {

// pixel_type packs two codes: compression in bits 10 to 15 (mask 0xFC00) and the pixel type from
// bit 16 up. Pixel type 64 with compression 1 is 64 * 65536 + 1 * 1024 = 4195328. Bits 0 to 9
// belong to neither, and both setters carry them through.
constexpr int kCompressionShift = 10;
constexpr int32_t kCompressionMask = 0x3F << kCompressionShift;
constexpr int kPixelTypeShift = 16;

// The handle is nulled before the allocation, so a caller is not left with an old pointer when
// memory runs out. calloc makes each pointer field start null, which the free calls and the
// first-use fetches depend on; create calls whose defaults are not zero set them afterwards.
template <typename T>
int create(T** handle, const char (&tag)[4]) {
  if (handle == nullptr) return TQ_NULL_ARGUMENT;
  *handle = nullptr;
  auto* object = static_cast<T*>(std::calloc(1, sizeof(T)));
  if (object == nullptr) return TQ_CLIENT_OUT_OF_MEMORY;
  write_tag(object, tag);
  *handle = object;
  return 0;
}

// Frees the record alone, so whatever it owns has to be released by the caller first. The tag is
// reversed while the memory is still valid; doing it after the free would write into released
// memory.
template <typename T>
void release(T* object, const char (&tag)[4]) {
  reverse_tag(object, tag);
  std::free(object);
}

// Each guard turns a failed tag check into the code of its own type, so a caller who mixes up
// handles learns which kind was expected. It has to run before any field is read.
int band_ok(const TQ_RASBANDINFO* b) { return tagged(b, kBandTag) ? 0 : TQ_RASBANDINFO_NOT_INITIALIZED; }
int column_ok(const TQ_RASCOLINFO* c) { return tagged(c, kColumnTag) ? 0 : kColumnNotInitialized; }
int raster_ok(const TQ_RASTERINFO* r) { return tagged(r, kRasterTag) ? 0 : kRasterNotInitialized; }
int tile_ok(const TQ_RASTILEINFO* t) { return tagged(t, kTileTag) ? 0 : kTileNotInitialized; }
int constraint_ok(const TQ_RASCONSTRAINT* c) {
  return tagged(c, kConstraintTag) ? 0 : kConstraintNotInitialized;
}

// Copies text into a fixed field of room bytes when it fits (at most max characters).
int set_text(char* field, std::size_t room, const char* text, std::size_t min, std::size_t max) {
  if (text == nullptr) return TQ_NULL_ARGUMENT;
  const std::size_t n = std::strlen(text);
  // Tested before the field is touched, so a text that does not fit leaves the old one in place
  // and nothing is cut short.
  if (n < min || n > max) return TQ_INVALID_ARGUMENT;
  // Clearing the whole field removes the tail of a longer earlier text: "road" written over
  // "highway" would otherwise read "roadway". It also supplies the terminator, which needs max to
  // be below room.
  std::memset(field, 0, room);
  std::memcpy(field, text, n);
  return 0;
}

// Looks at no more than room - 1 bytes, so a field without a terminator is still read within its
// bounds. out is terminated in any case and needs up to room bytes.
void get_text(char* out, const char* field, std::size_t room) {
  const std::size_t n = strnlen(field, room - 1);
  std::memcpy(out, field, n);
  out[n] = '\0';
}

// A time of 0 or below leaves the whole struct zero. That cannot be confused with a real date,
// because its tm_mday is 0 while real days start at 1. Other times are given in the process's
// local time zone.
void local_time(int32_t seconds, struct tm* out) {
  std::memset(out, 0, sizeof *out);
  if (seconds > 0) {
    const time_t t = seconds;
    localtime_r(&t, out);
  }
}

// The statistics of a band that says it has them, fetched from its server when not held.
int band_stats(TQ_RASBANDINFO* band) {
  if (const int rc = band_ok(band); rc != 0) return rc;
  // The connection is asked for even when statistics are already held, and its absence is reported
  // ahead of missing statistics.
  if (band->connection == nullptr) return kNoConnection;
  if ((band->band_flags & TQ_BAND_HAS_STATS) == 0) return kNoStats;
  // A return of 0 is taken to mean that band->stats is now set: the callers dereference it without
  // another check.
  if (band->stats == nullptr) return fetch_band_stats(band);
  return 0;
}

// Shared body of the four single-value getters; pick chooses the field. The tag is checked here as
// well as in band_stats so that a bad handle is reported ahead of a null value pointer, and the
// null pointer ahead of any fetch.
template <typename Pick>
int stats_value(TQ_RASBANDINFO* band, double* value, Pick pick) {
  if (const int rc = band_ok(band); rc != 0) return rc;
  if (value == nullptr) return TQ_NULL_ARGUMENT;
  if (const int rc = band_stats(band); rc != 0) return rc;
  *value = pick(*band->stats);
  return 0;
}

// Size of the entry block, used both for copying in and for copying out, so the two must agree.
// Model 2 with entry_size 1 and 256 entries gives 4 * 256 * 2 = 2048 bytes; another model with
// entry_size 0 gives 3 * 256 * 1 = 768.
std::size_t colormap_bytes(int model, int entry_size, int count) {
  return static_cast<std::size_t>(model == 2 ? 4 : 3) * static_cast<std::size_t>(count) *
         (entry_size == 1 ? 2u : 1u);
}

}  // namespace

extern "C" {

// ---- band info ------------------------------------------------------------------------------

int TQ_rasbandinfo_create(TQ_RASBANDINFO** band) {
  const int rc = create(band, kBandTag);
  // The zeros from calloc would read as an extent at the point 0, 0. Marking it empty makes
  // get_tile_origin refuse the band until an extent is set.
  if (rc == 0) empty_envelope(&(*band)->extent);
  return rc;
}

void TQ_rasbandinfo_free(TQ_RASBANDINFO* band) {
  if (band == nullptr) return;
  // The owned objects go first, since the only pointers to them are inside the record.
  release_band_objects(band);
  release(band, kBandTag);
}

int TQ_rasbandinfo_duplicate(const TQ_RASBANDINFO* source, TQ_RASBANDINFO* target) {
  if (const int rc = band_ok(source); rc != 0) return rc;
  if (const int rc = band_ok(target); rc != 0) return rc;
  // The target's own objects go; the copy fetches its own on first use.
  release_band_objects(target);
  *target = *source;
  // The struct copy brought over the source's pointers. Left in place, both bands would later free
  // the same blocks.
  target->stats = nullptr;
  target->colormap = nullptr;
  return 0;
}

// Generates the plain int getters. expr is evaluated after the tag check, so it can read the
// band's fields, and *out stays untouched when a check fails. The pixel type is shifted as
// unsigned, so a set top bit is not spread into the result.
#define VEK_BAND_GET(name, expr)                                     \
  int name(const TQ_RASBANDINFO* band, int* out) {                   \
    if (const int rc = band_ok(band); rc != 0) return rc;            \
    if (out == nullptr) return TQ_NULL_ARGUMENT;                     \
    *out = (expr);                                                   \
    return 0;                                                        \
  }
VEK_BAND_GET(TQ_rasbandinfo_get_id, band->band_id)
VEK_BAND_GET(TQ_rasbandinfo_get_band_number, band->band_number)
VEK_BAND_GET(TQ_rasbandinfo_get_rascol_id, band->raster_column_id)
VEK_BAND_GET(TQ_rasbandinfo_get_pixel_type,
             static_cast<int>(static_cast<uint32_t>(band->pixel_type) >> kPixelTypeShift))
#undef VEK_BAND_GET

int TQ_rasbandinfo_set_band_number(TQ_RASBANDINFO* band, int number) {
  if (const int rc = band_ok(band); rc != 0) return rc;
  if (number < 1) return TQ_INVALID_ARGUMENT;
  band->band_number = number;
  return 0;
}

int TQ_rasbandinfo_get_raster_id(const TQ_RASBANDINFO* band, int* raster_id) {
  if (const int rc = band_ok(band); rc != 0) return rc;
  if (raster_id == nullptr) return TQ_NULL_ARGUMENT;
  *raster_id = band->raster_id;
  // The id has been stored by now, so a caller that wants it in spite of the code finds 0 there.
  return band->raster_id == 0 ? kBandNotInRaster : 0;
}

int TQ_rasbandinfo_set_rascol_id(TQ_RASBANDINFO* band, int rascol_id) {
  if (const int rc = band_ok(band); rc != 0) return rc;
  if (rascol_id < 1) return TQ_INVALID_ARGUMENT;
  band->raster_column_id = rascol_id;
  return 0;
}

int TQ_rasbandinfo_set_pixel_type(TQ_RASBANDINFO* band, int type) {
  if (const int rc = band_ok(band); rc != 0) return rc;
  if (!valid_pixel_type(type)) return TQ_INVALID_ARGUMENT;
  // Replaces the upper half and keeps the lower 16 bits. A field of 0x00400400 (type 64,
  // compression 1) given type 32 becomes 0x00200400, with the compression still 1.
  band->pixel_type = static_cast<int32_t>((static_cast<uint32_t>(type) << kPixelTypeShift) |
                                          (static_cast<uint32_t>(band->pixel_type) & 0xFFFFu));
  return 0;
}

int TQ_rasbandinfo_get_compression_type(const TQ_RASBANDINFO* band, int* type) {
  if (const int rc = band_ok(band); rc != 0) return rc;
  if (type == nullptr) return TQ_NULL_ARGUMENT;
  // The field has room for 0 to 63. A record holding a code other than 0 or 1 is answered with an
  // error, and *type is left as it was.
  const int code = (band->pixel_type & kCompressionMask) >> kCompressionShift;
  if (code != 0 && code != 1) return TQ_INVALID_COMPRESSION_TYPE;
  *type = code;
  return 0;
}

// Only the two codes a tile can be stored with are taken: any other would give every later
// reader of the band -316.
int TQ_rasbandinfo_set_compression_type(TQ_RASBANDINFO* band, int type) {
  if (const int rc = band_ok(band); rc != 0) return rc;
  if (type != 0 && type != 1) return TQ_INVALID_ARGUMENT;
  // type is known to be 0 or 1 here, so the shift reaches bit 10 at most and cannot spill into the
  // pixel type above bit 15.
  band->pixel_type = (band->pixel_type & ~kCompressionMask) | (type << kCompressionShift);
  return 0;
}

int TQ_rasbandinfo_get_tile_size(const TQ_RASBANDINFO* band, int* width, int* height) {
  if (const int rc = band_ok(band); rc != 0) return rc;
  if (width == nullptr || height == nullptr) return TQ_NULL_ARGUMENT;
  *width = band->tile_width;
  *height = band->tile_height;
  return 0;
}

int TQ_rasbandinfo_set_tile_size(TQ_RASBANDINFO* band, int width, int height) {
  if (const int rc = band_ok(band); rc != 0) return rc;
  if (width < 1 || height < 1) return TQ_INVALID_ARGUMENT;
  band->tile_width = width;
  band->tile_height = height;
  return 0;
}

int TQ_rasbandinfo_get_band_size(const TQ_RASBANDINFO* band, int* width, int* height) {
  if (const int rc = band_ok(band); rc != 0) return rc;
  if (width == nullptr || height == nullptr) return TQ_NULL_ARGUMENT;
  *width = band->band_width;
  *height = band->band_height;
  return 0;
}

int TQ_rasbandinfo_set_band_size(TQ_RASBANDINFO* band, int width, int height) {
  if (const int rc = band_ok(band); rc != 0) return rc;
  if (width < 1 || height < 1) return TQ_INVALID_ARGUMENT;
  band->band_width = width;
  band->band_height = height;
  return 0;
}

int TQ_rasbandinfo_get_extent(const TQ_RASBANDINFO* band, TQ_ENVELOPE* extent) {
  if (const int rc = band_ok(band); rc != 0) return rc;
  if (extent == nullptr) return TQ_NULL_ARGUMENT;
  *extent = band->extent;
  return 0;
}

int TQ_rasbandinfo_set_extent(TQ_RASBANDINFO* band, const TQ_ENVELOPE* extent) {
  if (const int rc = band_ok(band); rc != 0) return rc;
  if (extent == nullptr) return TQ_NULL_ARGUMENT;
  band->extent = *extent;
  return 0;
}

// The upper-left corner of the tile holding the extent's first pixel centre, on the band's
// tile grid.
int TQ_rasbandinfo_get_tile_origin(const TQ_RASBANDINFO* band, double* x, double* y) {
  if (const int rc = band_ok(band); rc != 0) return rc;
  if (x == nullptr || y == nullptr) return TQ_NULL_ARGUMENT;
  const TQ_ENVELOPE& e = band->extent;
  // An empty extent has no first pixel to locate, so neither x nor y is written.
  if (envelope_empty(e)) return kNoCoordrefOrEmptyExtent;
  // n pixel centres have n - 1 gaps between them, hence the - 1: an extent from 0 to 1000 over 101
  // columns gives cells of 10. A single column or row has no gap to measure and gets 0, which also
  // keeps the division from having a zero divisor.
  const double cw = band->band_width > 1 ? (e.maxx - e.minx) / (band->band_width - 1) : 0.0;
  const double ch = band->band_height > 1 ? (e.maxy - e.miny) / (band->band_height - 1) : 0.0;
  // A tile size that was never set counts as 1, because fmod by 0 gives no number. Every pixel
  // then begins its own tile, and the origin is the extent's own corner.
  const int tw = band->tile_width > 0 ? band->tile_width : 1;
  const int th = band->tile_height > 0 ? band->tile_height : 1;
  // Counts the whole cells between the grid origin and the extent's corner, then keeps the
  // position inside a tile. Distance 130, cell 10 and tile 4 give 13 cells and a rest of 1. The
  // rest is taken in double because the cell count may be too large for an int, whereas the rest
  // is below the tile size.
  auto steps = [](double distance, double cell, int tile) {
    // A zero cell comes from a band one pixel wide or high. The finite test stops an overflowing
    // quotient before it reaches the conversion to int, which is undefined for such values.
    if (cell == 0.0 || !std::isfinite(distance / cell)) return 0;
    const double q = std::trunc(distance / cell);
    int i = static_cast<int>(std::fmod(q, static_cast<double>(tile)));
    // fmod keeps the sign of its first operand, so an extent that begins before the grid origin
    // gives a negative rest. One cell before the origin with tile 4 is -1, and becomes 3, the last
    // place in the preceding tile.
    if (i < 0) i += tile;
    return i;
  };
  // Columns run in the direction of growing x and rows against growing y, so the two differences
  // are taken the opposite way round. With cells of 10 and tiles of 4, grid origin (0, 100) and
  // the extent's corner at (130, 50), i and j are both 1 and the tile's corner is (120, 60).
  const int i = steps(e.minx - band->tile_origin_x, cw, tw);
  const int j = steps(band->tile_origin_y - e.maxy, ch, th);
  *x = e.minx - i * cw;
  *y = e.maxy + j * ch;
  return 0;
}

int TQ_rasbandinfo_get_time(const TQ_RASBANDINFO* band, int selector, struct tm* time) {
  if (const int rc = band_ok(band); rc != 0) return rc;
  if (time == nullptr) return TQ_NULL_ARGUMENT;
  if (selector != 1 && selector != 2) return TQ_INVALID_ARGUMENT;
  // Either time may be unset in the record, in which case local_time leaves *time all zero and the
  // call still returns 0.
  local_time(selector == 1 ? band->creation_time : band->modification_time, time);
  return 0;
}

// Both values come out of band_flags. The level is shifted as unsigned, because a large level can
// reach the sign bit and a signed shift would then give a negative number.
int TQ_rasbandinfo_get_max_level(const TQ_RASBANDINFO* band, int* level, int* skip) {
  if (const int rc = band_ok(band); rc != 0) return rc;
  if (level == nullptr || skip == nullptr) return TQ_NULL_ARGUMENT;
  *level = static_cast<int>(static_cast<uint32_t>(band->band_flags) >> TQ_BAND_MAX_LEVEL_SHIFT);
  *skip = (band->band_flags & TQ_BAND_SKIP_LEVEL_1) != 0 ? 1 : 0;
  return 0;
}

int TQ_rasbandinfo_set_max_level(TQ_RASBANDINFO* band, int level, int skip) {
  if (const int rc = band_ok(band); rc != 0) return rc;
  if (level < 0 || level > 65535) return TQ_INVALID_ARGUMENT;
  // The mask drops the old level and keeps the flags in the low half. Without it the new level
  // would be merged into the old one: 3 over 4 would read back as 7.
  uint32_t flags = static_cast<uint32_t>(band->band_flags) & 0xFFFFu;
  flags = skip != 0 ? flags | TQ_BAND_SKIP_LEVEL_1 : flags & ~static_cast<uint32_t>(TQ_BAND_SKIP_LEVEL_1);
  band->band_flags = static_cast<int32_t>(flags | (static_cast<uint32_t>(level) << TQ_BAND_MAX_LEVEL_SHIFT));
  return 0;
}

int TQ_rasbandinfo_get_band_name(const TQ_RASBANDINFO* band, char* name) {
  if (const int rc = band_ok(band); rc != 0) return rc;
  if (name == nullptr) return TQ_NULL_ARGUMENT;
  get_text(name, band->band_name, sizeof band->band_name);
  return 0;
}

int TQ_rasbandinfo_set_band_name(TQ_RASBANDINFO* band, const char* name) {
  if (const int rc = band_ok(band); rc != 0) return rc;
  return set_text(band->band_name, sizeof band->band_name, name, 1, 63);
}

int TQ_rasbandinfo_has_stats(const TQ_RASBANDINFO* band) {
  return band_ok(band) == 0 && (band->band_flags & TQ_BAND_HAS_STATS) != 0 ? 1 : 0;
}

int TQ_rasbandinfo_has_colormap(const TQ_RASBANDINFO* band) {
  return band_ok(band) == 0 && (band->band_flags & TQ_BAND_HAS_COLORMAP) != 0 ? 1 : 0;
}

int TQ_rasbandinfo_get_stats_min(TQ_RASBANDINFO* band, double* value) {
  return stats_value(band, value, [](const TQS_RASBAND_STATS& s) { return s.minimum; });
}
int TQ_rasbandinfo_get_stats_max(TQ_RASBANDINFO* band, double* value) {
  return stats_value(band, value, [](const TQS_RASBAND_STATS& s) { return s.maximum; });
}
int TQ_rasbandinfo_get_stats_mean(TQ_RASBANDINFO* band, double* value) {
  return stats_value(band, value, [](const TQS_RASBAND_STATS& s) { return s.mean; });
}
int TQ_rasbandinfo_get_stats_stddev(TQ_RASBANDINFO* band, double* value) {
  return stats_value(band, value, [](const TQS_RASBAND_STATS& s) { return s.stddev; });
}

int TQ_rasbandinfo_get_stats_histogram(TQ_RASBANDINFO* band, int* bin_function, int* bin_count,
                                       double** boundaries, double** histogram) {
  if (const int rc = band_ok(band); rc != 0) return rc;
  if (bin_function == nullptr || bin_count == nullptr || boundaries == nullptr ||
      histogram == nullptr)
    return TQ_NULL_ARGUMENT;
  if (const int rc = band_stats(band); rc != 0) return rc;
  const TQS_RASBAND_STATS& s = *band->stats;
  *boundaries = nullptr;
  *histogram = nullptr;
  // With fewer than two bins there is nothing to hand out: both pointers stay null and the call
  // still succeeds, so callers have to test them.
  if (s.bin_count >= 2) {
    const auto n = static_cast<std::size_t>(s.bin_count);
    // One block holds n bin values and then n - 1 boundaries, so a single free releases both: 4
    // bins take 7 doubles, with the boundaries from index 4. calloc leaves the bins at zero when
    // the statistics carry no histogram.
    auto* block = static_cast<double*>(std::calloc(2 * n - 1, sizeof(double)));
    if (block == nullptr) return TQ_CLIENT_OUT_OF_MEMORY;
    if (s.histogram != nullptr) std::memcpy(block, s.histogram, n * sizeof(double));
    *histogram = block;
    if (s.bin_boundaries != nullptr) {
      std::memcpy(block + n, s.bin_boundaries, (n - 1) * sizeof(double));
      *boundaries = block + n;
    }
  }
  *bin_function = s.bin_function;
  *bin_count = s.bin_count;
  return 0;
}

void TQ_rasbandinfo_free_stats_histogram(TQ_RASBANDINFO*, double* histogram) { std::free(histogram); }

int TQ_rasbandinfo_set_bin_function(TQ_RASBANDINFO* band, int function, int count,
                                    const double* boundaries) {
  if (const int rc = band_ok(band); rc != 0) return rc;
  // Only the flag goes; a held statistics record stays allocated until the band's objects are
  // released. Readers test the flag before the pointer, so they no longer see it. The removal is
  // marked in dirty like any other change.
  if (function == 0) {
    band->band_flags &= ~TQ_BAND_HAS_STATS;
    band->dirty |= TQ_BAND_STATS_CHANGED;
    return 0;
  }
  // The whole combination is judged before anything is allocated, so a refused call changes
  // nothing.
  const bool fits = function == 1 || function == 2 ? count == 0 && boundaries == nullptr
                    : function == 5               ? count >= 2 && boundaries != nullptr
                                                  : count >= 2 && boundaries == nullptr;
  if (!fits) return TQ_INVALID_ARGUMENT;
  if (band->stats == nullptr) {
    band->stats = static_cast<TQS_RASBAND_STATS*>(std::calloc(1, sizeof(TQS_RASBAND_STATS)));
    if (band->stats == nullptr) return TQ_CLIENT_OUT_OF_MEMORY;
  }
  TQS_RASBAND_STATS& s = *band->stats;
  if (function == 5) {
    const auto n = static_cast<std::size_t>(count - 1);
    // The result goes into b first: when realloc fails, the old block is still valid and
    // s.bin_boundaries still owns it.
    auto* b = static_cast<double*>(std::realloc(s.bin_boundaries, n * sizeof(double)));
    if (b == nullptr) return TQ_CLIENT_OUT_OF_MEMORY;
    s.bin_boundaries = b;
    std::memcpy(b, boundaries, n * sizeof(double));
  }
  // Flag, function and count change after the last step that can fail, so running out of memory
  // does not leave the band announcing statistics it was never given.
  band->band_flags |= TQ_BAND_HAS_STATS;
  s.bin_function = function;
  s.bin_count = count;
  band->dirty |= TQ_BAND_STATS_CHANGED;
  return 0;
}

int TQ_rasbandinfo_get_colormap(TQ_RASBANDINFO* band, int* model, int* entry_size, int* count,
                                void** entries) {
  if (const int rc = band_ok(band); rc != 0) return rc;
  if (model == nullptr || entry_size == nullptr || count == nullptr || entries == nullptr)
    return TQ_NULL_ARGUMENT;
  // As with statistics, a connection is required even when the colour map is already held, so a
  // map set on an unconnected band cannot be read back through this call.
  if (band->connection == nullptr) return kNoConnection;
  if ((band->band_flags & TQ_BAND_HAS_COLORMAP) == 0) return kNoColormap;
  // The fetched map stays with the band, and later calls copy from it without another request.
  if (band->colormap == nullptr) {
    if (const int rc = fetch_band_colormap(band); rc != 0) return rc;
  }
  const TQS_RASBAND_COLORMAP& m = *band->colormap;
  const std::size_t bytes = colormap_bytes(m.color_model, m.entry_size, m.entry_count);
  // At least one byte is requested because malloc(0) may return null, which would be mistaken for
  // running out of memory when the map is empty.
  void* copy = std::malloc(bytes > 0 ? bytes : 1);
  if (copy == nullptr) return TQ_CLIENT_OUT_OF_MEMORY;
  if (bytes > 0 && m.entries != nullptr) std::memcpy(copy, m.entries, bytes);
  *model = m.color_model;
  *entry_size = m.entry_size;
  *count = m.entry_count;
  *entries = copy;
  return 0;
}

int TQ_rasbandinfo_set_colormap(TQ_RASBANDINFO* band, int model, int entry_size, int count,
                                const void* entries) {
  if (const int rc = band_ok(band); rc != 0) return rc;
  // Removal works like function 0 of set_bin_function: the flag is cleared, the held map stays
  // allocated, and the change is marked.
  if (model == 0) {
    band->band_flags &= ~TQ_BAND_HAS_COLORMAP;
    band->dirty |= TQ_BAND_COLORMAP_CHANGED;
    return 0;
  }
  // The count is tested ahead of the pointer, so a count of 0 with null entries is answered with
  // TQ_INVALID_ARGUMENT. It also keeps the realloc below from being asked for zero bytes.
  if (count < 1) return TQ_INVALID_ARGUMENT;
  if (entries == nullptr) return TQ_NULL_ARGUMENT;
  if (band->colormap == nullptr) {
    band->colormap =
        static_cast<TQS_RASBAND_COLORMAP*>(std::calloc(1, sizeof(TQS_RASBAND_COLORMAP)));
    if (band->colormap == nullptr) return TQ_CLIENT_OUT_OF_MEMORY;
  }
  TQS_RASBAND_COLORMAP& m = *band->colormap;
  const std::size_t bytes = colormap_bytes(model, entry_size, count);
  // On a map made just above, m.entries is null and realloc acts as malloc; on a held one it
  // resizes the block. m.entries is replaced after success, so a failure leaves the old entries
  // owned and readable.
  void* e = std::realloc(m.entries, bytes);
  if (e == nullptr) return TQ_CLIENT_OUT_OF_MEMORY;
  m.entries = e;
  std::memcpy(e, entries, bytes);
  band->band_flags |= TQ_BAND_HAS_COLORMAP;
  m.color_model = model;
  m.entry_size = entry_size;
  m.entry_count = count;
  band->dirty |= TQ_BAND_COLORMAP_CHANGED;
  return 0;
}

void TQ_rasbandinfo_free_colormap(void* entries) { std::free(entries); }

// ---- raster column info -------------------------------------------------------------------

int TQ_rascolinfo_create(TQ_RASCOLINFO** column) {
  const int rc = create(column, kColumnTag);
  // Zero is not an allowed minimum id, as the setter refuses it, so the zeroed record needs a
  // valid start value.
  if (rc == 0) (*column)->minimum_id = 1;
  return rc;
}

void TQ_rascolinfo_free(TQ_RASCOLINFO* column) {
  if (column == nullptr) return;
  // The reference has to go before the record that holds its only pointer; free_coordref accepts
  // null for a column without one.
  free_coordref(column->coordref);
  column->coordref = nullptr;
  release(column, kColumnTag);
}

#define VEK_COLUMN_GET(name, expr)                                   \
  int name(const TQ_RASCOLINFO* column, int* out) {                  \
    if (const int rc = column_ok(column); rc != 0) return rc;        \
    if (out == nullptr) return TQ_NULL_ARGUMENT;                     \
    *out = (expr);                                                   \
    return 0;                                                        \
  }
VEK_COLUMN_GET(TQ_rascolinfo_get_id, column->raster_column_id)
VEK_COLUMN_GET(TQ_rascolinfo_get_access, column->privileges)
VEK_COLUMN_GET(TQ_rascolinfo_get_minimum_id, column->minimum_id)
#undef VEK_COLUMN_GET

int TQ_rascolinfo_set_minimum_id(TQ_RASCOLINFO* column, int id) {
  if (const int rc = column_ok(column); rc != 0) return rc;
  if (id == 0) return TQ_INVALID_ARGUMENT;
  column->minimum_id = id;
  return 0;
}

int TQ_rascolinfo_get_creation_date(const TQ_RASCOLINFO* column, struct tm* date) {
  if (const int rc = column_ok(column); rc != 0) return rc;
  if (date == nullptr) return TQ_NULL_ARGUMENT;
  local_time(column->creation_date, date);
  return 0;
}

int TQ_rascolinfo_get_description(const TQ_RASCOLINFO* column, char* text) {
  if (const int rc = column_ok(column); rc != 0) return rc;
  if (text == nullptr) return TQ_NULL_ARGUMENT;
  get_text(text, column->description, sizeof column->description);
  return 0;
}

int TQ_rascolinfo_set_description(TQ_RASCOLINFO* column, const char* text) {
  if (const int rc = column_ok(column); rc != 0) return rc;
  return set_text(column->description, sizeof column->description, text, 0, 63);
}

int TQ_rascolinfo_get_creation_keyword(const TQ_RASCOLINFO* column, char* keyword) {
  if (const int rc = column_ok(column); rc != 0) return rc;
  if (keyword == nullptr) return TQ_NULL_ARGUMENT;
  get_text(keyword, column->config_keyword, sizeof column->config_keyword);
  return 0;
}

int TQ_rascolinfo_set_creation_keyword(TQ_RASCOLINFO* column, const char* keyword) {
  if (const int rc = column_ok(column); rc != 0) return rc;
  return set_text(column->config_keyword, sizeof column->config_keyword, keyword, 0, 31);
}

// "database:" or "database." (a blank in the field's last byte asks for the colon), then
// "owner." unless the owner is empty or starts with a blank, then the table.
int TQ_rascolinfo_get_raster_column(const TQ_RASCOLINFO* column, char* table, char* name) {
  if (const int rc = column_ok(column); rc != 0) return rc;
  if (table == nullptr || name == nullptr) return TQ_NULL_ARGUMENT;
  get_text(name, column->raster_column, sizeof column->raster_column);
  std::string out;
  // Measured over the full field, not one byte less, because the last byte serves as the separator
  // mark. A name that runs right up to that byte is counted with it, and the min below cuts the
  // mark off again.
  const std::size_t db = strnlen(column->database_name, sizeof column->database_name);
  if (db > 0) {
    out.append(column->database_name, std::min<std::size_t>(db, sizeof column->database_name - 1));
    // With database "gis", owner "VEK" and table "ROADS" the result is "gis.VEK.ROADS", or
    // "gis:VEK.ROADS" when the last byte is a blank.
    out += column->database_name[sizeof column->database_name - 1] == ' ' ? ':' : '.';
  }
  const std::size_t owner = strnlen(column->owner, sizeof column->owner - 1);
  if (owner > 0 && column->owner[0] != ' ') {
    out.append(column->owner, owner);
    out += '.';
  }
  out.append(column->table_name, strnlen(column->table_name, sizeof column->table_name - 1));
  // The extra byte is the terminator. The string is built apart from the caller's buffer, which
  // must have room for all three names, two separators and this byte.
  std::memcpy(table, out.c_str(), out.size() + 1);
  return 0;
}

int TQ_rascolinfo_set_raster_column(TQ_RASCOLINFO* column, const char* table, const char* name) {
  if (const int rc = column_ok(column); rc != 0) return rc;
  if (table == nullptr || name == nullptr) return TQ_NULL_ARGUMENT;
  const std::size_t t = std::strlen(table), c = std::strlen(name);
  // Both lengths are checked ahead of the first write, so a bad column name cannot leave a new
  // table beside the old column. Since the limits match those passed below, the two set_text calls
  // cannot fail and their results are not looked at.
  if (t < 1 || t > 159 || c < 1 || c > 31) return TQ_INVALID_ARGUMENT;
  set_text(column->table_name, sizeof column->table_name, table, 1, 159);
  set_text(column->raster_column, sizeof column->raster_column, name, 1, 31);
  return 0;
}

int TQ_rascolinfo_get_coordref(const TQ_RASCOLINFO* column, COORDREF* coordref) {
  if (const int rc = column_ok(column); rc != 0) return rc;
  if (coordref == nullptr) return TQ_NULL_ARGUMENT;
  if (column->coordref == nullptr) return kNoCoordrefOrEmptyExtent;
  // The duplicate is written into an object that already exists, so the caller's must be active. A
  // column without a reference is reported before this, whatever state the caller's object is in.
  if (ZirCoordRefIsActive(coordref) == 0) return TQ_INVALID_COORDREF_OBJECT;
  const int rc = SgCoordRefDuplicate(column->coordref, coordref);
  // The Sg calls answer in their own numbering, so the code is translated before it leaves this
  // library.
  return rc == 0 ? 0 : TQS_map_shape_error_to_client(rc);
}

int TQ_rascolinfo_set_coordref(TQ_RASCOLINFO* column, const COORDREF* coordref) {
  if (const int rc = column_ok(column); rc != 0) return rc;
  if (coordref == nullptr) {
    free_coordref(column->coordref);
    column->coordref = nullptr;
    return 0;
  }
  if (ZirCoordRefIsActive(coordref) == 0) return TQ_INVALID_COORDREF_OBJECT;
  // Remembers whether the column's object came from this call, since that decides what a failed
  // copy has to undo.
  bool made = false;
  if (column->coordref == nullptr) {
    if (const int rc = SgCoordRefCreate(&column->coordref); rc != 0) {
      // Clears whatever the failed call may have left in the pointer, so that TQ_rascolinfo_free
      // does not follow it.
      column->coordref = nullptr;
      return TQS_map_shape_error_to_client(rc);
    }
    made = true;
  }
  if (const int rc = SgCoordRefDuplicate(coordref, column->coordref); rc != 0) {
    // An object made a moment ago is removed again, which puts the column back to having no
    // reference rather than an unfilled one.
    if (made) {
      free_coordref(column->coordref);
      column->coordref = nullptr;
    }
    return TQS_map_shape_error_to_client(rc);
  }
  return 0;
}

int TQ_rascolinfo_is_in_load_mode(const TQ_RASCOLINFO* column) {
  // The guard's code is folded into the answer: 0 means either that the mode is off or that the
  // handle is not a column.
  return column_ok(column) == 0 && (column->raster_column_mask & TQ_RASCOL_LOAD_MODE) != 0 ? 1 : 0;
}

int TQ_rascolinfo_set_load_mode(TQ_RASCOLINFO* column, int mode) {
  if (const int rc = column_ok(column); rc != 0) return rc;
  // Just 1 and 0 are modes. Other non-zero values are refused instead of counting as on, unlike
  // the skip argument of set_max_level.
  if (mode == 1) {
    column->raster_column_mask |= TQ_RASCOL_LOAD_MODE;
  } else if (mode == 0) {
    column->raster_column_mask &= ~TQ_RASCOL_LOAD_MODE;
  } else {
    return TQ_INVALID_ARGUMENT;
  }
  return 0;
}

int TQ_rascolinfo_has_stvtype(const TQ_RASCOLINFO* column) {
  return column_ok(column) == 0 && (column->raster_column_mask & TQ_RASCOL_APPLICATION_TYPE) != 0
             ? 1
             : 0;
}

int TQ_rascolinfo_get_stvtype(const TQ_RASCOLINFO* column, char* type) {
  if (const int rc = column_ok(column); rc != 0) return rc;
  if (type == nullptr) return TQ_NULL_ARGUMENT;
  *type = static_cast<char>((column->raster_column_mask & TQ_RASCOL_APPLICATION_TYPE) >> 8);
  return 0;
}

int TQ_rascolinfo_set_stvtype(TQ_RASCOLINFO* column, int type) {
  if (const int rc = column_ok(column); rc != 0) return rc;
  // The type occupies one byte of the mask, so the higher bits of the argument are cut off before
  // the test and cannot reach neighbouring bits.
  const int low = type & 0xFF;
  if (low != 0 && low != 1) return TQ_INVALID_ARGUMENT;
  // The old type is cleared before the new one is merged in; without that, going from 1 to 0 would
  // change nothing. Type 1 is stored as 0x100, and bits outside the type's mask stay as they are.
  column->raster_column_mask = (column->raster_column_mask & ~TQ_RASCOL_APPLICATION_TYPE) | (low << 8);
  return 0;
}

// ---- raster info ----------------------------------------------------------------------------

int TQ_rasterinfo_create(TQ_RASTERINFO** raster) { return create(raster, kRasterTag); }

void TQ_rasterinfo_free(TQ_RASTERINFO* raster) {
  if (raster != nullptr) release(raster, kRasterTag);
}

// A plain struct copy is enough because raster info owns no further memory: its free call releases
// the record alone. The target's earlier contents are overwritten.
int TQ_rasterinfo_duplicate(const TQ_RASTERINFO* source, TQ_RASTERINFO* target) {
  if (const int rc = raster_ok(source); rc != 0) return rc;
  if (const int rc = raster_ok(target); rc != 0) return rc;
  *target = *source;
  return 0;
}

int TQ_rasterinfo_get_raster_id(const TQ_RASTERINFO* raster, int* id) {
  if (const int rc = raster_ok(raster); rc != 0) return rc;
  if (id == nullptr) return TQ_NULL_ARGUMENT;
  *id = raster->raster_id;
  return 0;
}

int TQ_rasterinfo_get_rascol_id(const TQ_RASTERINFO* raster, int* id) {
  if (const int rc = raster_ok(raster); rc != 0) return rc;
  if (id == nullptr) return TQ_NULL_ARGUMENT;
  *id = raster->raster_column_id;
  return 0;
}

int TQ_rasterinfo_set_rascol_id(TQ_RASTERINFO* raster, int id) {
  if (const int rc = raster_ok(raster); rc != 0) return rc;
  if (id < 1) return TQ_INVALID_ARGUMENT;
  raster->raster_column_id = id;
  return 0;
}

int TQ_rasterinfo_get_description(const TQ_RASTERINFO* raster, char* text) {
  if (const int rc = raster_ok(raster); rc != 0) return rc;
  if (text == nullptr) return TQ_NULL_ARGUMENT;
  get_text(text, raster->description, sizeof raster->description);
  return 0;
}

int TQ_rasterinfo_set_description(TQ_RASTERINFO* raster, const char* text) {
  if (const int rc = raster_ok(raster); rc != 0) return rc;
  return set_text(raster->description, sizeof raster->description, text, 0, 63);
}

// ---- tile info ------------------------------------------------------------------------------

int TQ_rastileinfo_create(TQ_RASTILEINFO** tile) { return create(tile, kTileTag); }

// The pixel buffer is not touched, so freeing a tile does not end the life of the data it pointed
// at.
void TQ_rastileinfo_free(TQ_RASTILEINFO* tile) {
  if (tile != nullptr) release(tile, kTileTag);
}

int TQ_rastileinfo_get_band_id(const TQ_RASTILEINFO* tile, int* id) {
  if (const int rc = tile_ok(tile); rc != 0) return rc;
  if (id == nullptr) return TQ_NULL_ARGUMENT;
  *id = tile->band_id;
  return 0;
}

int TQ_rastileinfo_set_band_id(TQ_RASTILEINFO* tile, int id) {
  if (const int rc = tile_ok(tile); rc != 0) return rc;
  if (id < 1) return TQ_INVALID_ARGUMENT;
  tile->band_id = id;
  return 0;
}

int TQ_rastileinfo_get_rowcol(const TQ_RASTILEINFO* tile, int* row, int* column) {
  if (const int rc = tile_ok(tile); rc != 0) return rc;
  if (row == nullptr || column == nullptr) return TQ_NULL_ARGUMENT;
  *row = tile->row;
  *column = tile->column;
  return 0;
}

// Tiles are numbered from 0 within the grid, so row and column 0 are positions like any other.
int TQ_rastileinfo_set_rowcol(TQ_RASTILEINFO* tile, int row, int column) {
  if (const int rc = tile_ok(tile); rc != 0) return rc;
  if (row < 0 || column < 0) return TQ_INVALID_ARGUMENT;
  tile->row = row;
  tile->column = column;
  return 0;
}

int TQ_rastileinfo_get_level(const TQ_RASTILEINFO* tile, int* level) {
  if (const int rc = tile_ok(tile); rc != 0) return rc;
  if (level == nullptr) return TQ_NULL_ARGUMENT;
  *level = tile->level;
  return 0;
}

int TQ_rastileinfo_set_level(TQ_RASTILEINFO* tile, int level) {
  if (const int rc = tile_ok(tile); rc != 0) return rc;
  if (level < 0) return TQ_INVALID_ARGUMENT;
  tile->level = level;
  return 0;
}

// The length decides, not the pointer. pixel_data may stay set on an empty tile, and handing it
// out would let a caller take a reused buffer's old bytes for this tile's pixels.
int TQ_rastileinfo_get_pixel_data(const TQ_RASTILEINFO* tile, void** data, int* length) {
  if (const int rc = tile_ok(tile); rc != 0) return rc;
  if (data == nullptr || length == nullptr) return TQ_NULL_ARGUMENT;
  *data = tile->data_length == 0 ? nullptr : tile->pixel_data;
  *length = tile->data_length;
  return 0;
}

int TQ_rastileinfo_set_pixel_data(TQ_RASTILEINFO* tile, void* data, int length) {
  if (const int rc = tile_ok(tile); rc != 0) return rc;
  if (data == nullptr) return TQ_NULL_ARGUMENT;
  if (length < 1) return TQ_INVALID_ARGUMENT;
  tile->pixel_data = data;
  tile->data_length = length;
  return 0;
}

// ---- tile query constraint ------------------------------------------------------------------

int TQ_rasconstraint_create(TQ_RASCONSTRAINT** constraint) {
  const int rc = create(constraint, kConstraintTag);
  // Zero is the right start for the level, the envelope and the null band list, but not for these
  // two. A band count of -1 cannot be mistaken for a real list, as set_bands takes counts from 1
  // up. The same values are repeated in reset and must be kept in step.
  if (rc == 0) {
    (*constraint)->band_count = -1;
    (*constraint)->interleave = 2;
  }
  return rc;
}

// A constraint owns its band list, so it goes to TQS_rasconstraint_free instead of release, which
// frees just the record. The tag is reversed first, while the memory is still valid.
void TQ_rasconstraint_free(TQ_RASCONSTRAINT* constraint) {
  if (constraint == nullptr) return;
  reverse_tag(constraint, kConstraintTag);
  TQS_rasconstraint_free(constraint);
}

int TQ_rasconstraint_reset(TQ_RASCONSTRAINT* constraint) {
  // Null is tested ahead of the tag here, so it is answered with TQ_NULL_ARGUMENT and not with the
  // constraint's own code.
  if (constraint == nullptr) return TQ_NULL_ARGUMENT;
  if (const int rc = constraint_ok(constraint); rc != 0) return rc;
  // The pointer is cleared right after the free because the next set_bands passes it to realloc,
  // which must get null or a live block.
  std::free(constraint->band_numbers);
  constraint->band_numbers = nullptr;
  constraint->pyramid_level = 0;
  constraint->band_count = -1;
  // The corners alone cannot say that no envelope was given: all zero is also what an envelope
  // around tile 0, 0 looks like. This field makes the difference.
  constraint->envelope_set = 0;
  constraint->min_tile_column = constraint->min_tile_row = 0;
  constraint->max_tile_column = constraint->max_tile_row = 0;
  constraint->interleave = 2;
  return 0;
}

int TQ_rasconstraint_set_bands(TQ_RASCONSTRAINT* constraint, int count, const int* band_numbers) {
  if (const int rc = constraint_ok(constraint); rc != 0) return rc;
  // A null list with a positive count is a pointer error. A count of 0 or less is a value error
  // whether or not the pointer is null, so the order of these two tests decides the code.
  if (band_numbers == nullptr && count > 0) return TQ_NULL_ARGUMENT;
  if (count <= 0) return TQ_INVALID_ARGUMENT;
  for (int k = 0; k < count; ++k) {
    if (band_numbers[k] < 1) return TQ_INVALID_ARGUMENT;
  }
  // Compares each number with those before it: in 3, 1, 3 the last entry meets the first and the
  // list is refused. The work grows with the square of the count.
  for (int k = 0; k < count; ++k) {
    for (int j = 0; j < k; ++j) {
      if (band_numbers[j] == band_numbers[k]) return TQ_RASTERBAND_NUMBER_IN_USE;
    }
  }
  // Reached after all checks, so the old list is replaced as a whole or not at all: a failed
  // realloc leaves the old block and band_count in place.
  auto* numbers = static_cast<int32_t*>(
      std::realloc(constraint->band_numbers, static_cast<std::size_t>(count) * sizeof(int32_t)));
  if (numbers == nullptr) return TQ_CLIENT_OUT_OF_MEMORY;
  std::memcpy(numbers, band_numbers, static_cast<std::size_t>(count) * sizeof(int32_t));
  constraint->band_numbers = numbers;
  constraint->band_count = count;
  return 0;
}

int TQ_rasconstraint_set_level(TQ_RASCONSTRAINT* constraint, int level) {
  if (const int rc = constraint_ok(constraint); rc != 0) return rc;
  if (level < 0) return TQ_INVALID_ARGUMENT;
  constraint->pyramid_level = level;
  return 0;
}

// Any value is kept; the tile walk takes 0 as bands together and every other value as band
// after band, the order in which the server sends them.
int TQ_rasconstraint_set_interleave(TQ_RASCONSTRAINT* constraint, int interleave) {
  if (const int rc = constraint_ok(constraint); rc != 0) return rc;
  constraint->interleave = interleave;
  return 0;
}

int TQ_rasconstraint_set_envelope(TQ_RASCONSTRAINT* constraint, int min_column, int min_row,
                                  int max_column, int max_row) {
  if (const int rc = constraint_ok(constraint); rc != 0) return rc;
  // Equal corners pass, so columns 2 to 2 and rows 5 to 5 select one tile, while columns 4 to 3
  // are refused. Nothing here knows the size of the raster, so a corner beyond its grid is
  // accepted.
  if (min_column < 0 || min_row < 0 || max_column < 0 || max_row < 0 ||
      max_column < min_column || max_row < min_row)
    return TQ_INVALID_ARGUMENT;
  constraint->min_tile_column = min_column;
  constraint->min_tile_row = min_row;
  constraint->max_tile_column = max_column;
  constraint->max_tile_row = max_row;
  constraint->envelope_set = 1;
  return 0;
}

}  // extern "C"
