// The raster attribute: the value of a raster column in a row. A load attribute describes an
// image about to be inserted (its setters); a read attribute describes a raster of a fetched
// row and derives its sizes, pixel type, extent and pyramid from the raster's bands, which it
// fetches from the server on first use and which must all agree.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "client/raster/include/vekras/tq_raster.h"
#include "client/raster/raster_internal.h"
#include "vek/tqs_raster.h"
#include "vek/tqs_validate.h"

using namespace vekras;

namespace {

// The serializer's own code for running out of memory; TQ_rasterattr_set_colormap translates it
// for the caller.
constexpr int kSerializerOutOfMemory = -999;

int attr_ok(const TQ_RASTERATTR* a) { return tagged(a, kAttrTag) ? 0 : kAttrNotInitialized; }

// A setter's frame: the tag, then its own checks, then the load-attribute check.
int loading(const TQ_RASTERATTR* a) { return a->for_loading != 0 ? 0 : kNoConnection; }

// A getter's frame: the tag, a read attribute with a connection, the output, and the band
// list fetched when it is not there yet.
int reading(TQ_RASTERATTR* a, bool bands = true) {
  // A band count above 0 is the sign that the list is already there, so the fetch happens once per
  // raster. Callers that need only the ids pass bands = false and cause no fetch.
  if (const int rc = attr_ok(a); rc != 0) return rc;
  if (a->for_loading != 0 || a->connection == nullptr) return kNoConnection;
  if (!bands || a->band_count > 0) return 0;
  // Only the tag and the two ids are filled in, as the key for the band query.
  TQ_RASTERINFO raster{};
  write_tag(&raster, kRasterTag);
  raster.raster_id = a->raster_id;
  raster.raster_column_id = a->raster_column_id;
  TQ_RASBANDINFO** list = nullptr;
  int count = 0;
  const int rc = TQ_raster_get_bands(a->connection, &raster, &list, &count);
  if (rc != 0) return rc;
  // Stored only after a successful fetch; from here on the attribute owns the list, and
  // TQ_rasterattr_free releases it.
  a->bands = list;
  a->band_count = count;
  return 0;
}

// One value of every band, which must agree: the first band's, or -296.
template <typename Value>
int common(const TQ_RASTERATTR* a, Value value, int32_t* out) {
  // This check protects the read of bands[0] below. out is written only when all the bands agree,
  // so a failed derivation leaves the attribute's field as it was.
  if (a->band_count < 1) return kNoConnection;
  const int32_t first = value(*a->bands[0]);
  for (int k = 1; k < a->band_count; ++k) {
    if (value(*a->bands[k]) != first) return kNoConnection;
  }
  *out = first;
  return 0;
}

// 0 means not derived yet. The type is the upper half of the band's pixel word and the compression
// code is the six bits from bit 10: 0x00030400 gives type 3 and compression 1. The unsigned cast
// keeps a set top bit from being spread by the shift.
int derive_pixel_type(TQ_RASTERATTR* a) {
  if (a->pixel_type != 0) return 0;
  return common(a, [](const TQ_RASBANDINFO& b) {
    return static_cast<int32_t>(static_cast<uint32_t>(b.pixel_type) >> 16);
  }, &a->pixel_type);
}

int derive_compression(TQ_RASTERATTR* a) {
  // Here -1 means not derived yet, because 0 is itself a valid code.
  if (a->compression_type != -1) return 0;
  int32_t code = 0;
  if (const int rc = common(a, [](const TQ_RASBANDINFO& b) { return (b.pixel_type >> 10) & 0x3F; }, &code);
      rc != 0)
    return rc;
  // A code outside 0 and 1 is refused before it is stored, so a later call fails in the same way.
  if (code != 0 && code != 1) return TQ_INVALID_COMPRESSION_TYPE;
  a->compression_type = code;
  return 0;
}

// Width and height are stored together, once both agree. With bands of 100 by 50 and 100 by 60 the
// widths pass, the heights fail, and neither field is set.
int derive_image_size(TQ_RASTERATTR* a) {
  if (a->image_width != 0 && a->image_height != 0) return 0;
  int32_t w = 0, h = 0;
  int rc = common(a, [](const TQ_RASBANDINFO& b) { return b.band_width; }, &w);
  if (rc == 0) rc = common(a, [](const TQ_RASBANDINFO& b) { return b.band_height; }, &h);
  if (rc != 0) return rc;
  a->image_width = w;
  a->image_height = h;
  return 0;
}

// Works like derive_image_size, with both sides taken from the bands or neither.
int derive_tile_size(TQ_RASTERATTR* a) {
  if (a->tile_width != 0 && a->tile_height != 0) return 0;
  int32_t w = 0, h = 0;
  int rc = common(a, [](const TQ_RASBANDINFO& b) { return b.tile_width; }, &w);
  if (rc == 0) rc = common(a, [](const TQ_RASBANDINFO& b) { return b.tile_height; }, &h);
  if (rc != 0) return rc;
  a->tile_width = w;
  a->tile_height = h;
  return 0;
}

// The extent, or -278 with the empty envelope copied out.
int derive_extent(TQ_RASTERATTR* a, TQ_ENVELOPE* out) {
  // A non-empty extent in the attribute is the answer already worked out.
  if (!envelope_empty(a->extent)) {
    *out = a->extent;
    return 0;
  }
  if (a->band_count < 1) return kNoConnection;
  const TQ_ENVELOPE& e = a->bands[0]->extent;
  // An empty extent in the first band settles the result without a look at the other bands. It is
  // not stored, so the next call comes this way again.
  if (envelope_empty(e)) {
    *out = e;
    return kNoCoordrefOrEmptyExtent;
  }
  // The corners must be exactly equal, with no tolerance for rounding.
  for (int k = 1; k < a->band_count; ++k) {
    const TQ_ENVELOPE& o = a->bands[k]->extent;
    if (o.minx != e.minx || o.miny != e.miny || o.maxx != e.maxx || o.maxy != e.maxy)
      return kNoConnection;
  }
  a->extent = e;
  *out = e;
  return 0;
}

int derive_tile_origin(TQ_RASTERATTR* a, double* x, double* y) {
  // An origin of (0, 0) also stands for not derived yet, so a raster whose origin really is (0, 0)
  // has it worked out again on each call, with the same result.
  if (a->tile_origin_x != 0.0 || a->tile_origin_y != 0.0) {
    *x = a->tile_origin_x;
    *y = a->tile_origin_y;
    return 0;
  }
  if (a->band_count < 1) return kNoConnection;
  double ox = 0, oy = 0;
  // The loop starts at band 0, unlike the one in common(), because working out an origin can fail
  // for the first band too.
  for (int k = 0; k < a->band_count; ++k) {
    double bx = 0, by = 0;
    if (const int rc = TQ_rasbandinfo_get_tile_origin(a->bands[k], &bx, &by); rc != 0) return rc;
    if (k == 0) {
      ox = bx;
      oy = by;
    } else if (bx != ox || by != oy) {
      return kNoConnection;
    }
  }
  a->tile_origin_x = *x = ox;
  a->tile_origin_y = *y = oy;
  return 0;
}

// A level of 0 or more means the three fields are already set; they are stored together, so a
// disagreement in any of them leaves max_level at -1.
int derive_pyramid(TQ_RASTERATTR* a) {
  if (a->max_level >= 0) return 0;
  int32_t level = 0, interpolation = 0, skip = 0;
  // The level sits in the top bits of the flags; the unsigned shift keeps it from turning
  // negative. The interpolation is only masked, so it keeps its bit position, while the skip flag
  // is reduced to 0 or 1.
  int rc = common(a, [](const TQ_RASBANDINFO& b) {
    return static_cast<int32_t>(static_cast<uint32_t>(b.band_flags) >> TQ_BAND_MAX_LEVEL_SHIFT);
  }, &level);
  if (rc == 0) rc = common(a, [](const TQ_RASBANDINFO& b) { return b.band_flags & TQ_BAND_INTERPOLATION; }, &interpolation);
  if (rc == 0) rc = common(a, [](const TQ_RASBANDINFO& b) { return (b.band_flags & TQ_BAND_SKIP_LEVEL_1) != 0 ? 1 : 0; }, &skip);
  if (rc != 0) return rc;
  a->max_level = level;
  a->interpolation = interpolation;
  a->skip_level_1 = skip;
  return 0;
}

// The image size, tile origin offsets and totals at level 0; offsets 0 when the extent is
// empty or the origin is the upper-left pixel centre.
struct Grid {
  int width = 0, height = 0, bands = 0;
  // The distance between neighbouring pixel centres; 0 along a side that is a single pixel long.
  double cw = 0, ch = 0;
  int column_offset = 0, row_offset = 0;
  TQ_ENVELOPE extent{};
  double ox = 0, oy = 0;
  bool has_extent = false;
};

// Collects what both by-level getters start from. It goes through the public getters, so the tag
// check, the band fetch and the derivations happen there.
int level0(TQ_RASTERATTR* a, Grid* g, bool need_extent) {
  int w = 0, h = 0, n = 0;
  if (const int rc = TQ_rasterattr_get_image_size(a, &w, &h, &n); rc != 0) return rc;
  g->width = w;
  g->height = h;
  g->bands = n;
  const int rc = TQ_rasterattr_get_extent(a, &g->extent);
  // Sizes can be worked out without an extent, so the offsets stay 0. With need_extent the empty
  // extent is passed on as an error.
  if (rc == kNoCoordrefOrEmptyExtent && !need_extent) return 0;
  if (rc != 0) return rc;
  g->has_extent = true;
  if (const int orc = TQ_rasterattr_get_tile_origin(a, &g->ox, &g->oy); orc != 0) return orc;
  // The extent runs from the first pixel centre to the last, so w pixels span w - 1 cells: 101
  // columns from 0 to 100 give a cell width of 1.
  g->cw = w > 1 ? (g->extent.maxx - g->extent.minx) / (w - 1) : 0.0;
  g->ch = h > 1 ? (g->extent.maxy - g->extent.miny) / (h - 1) : 0.0;
  if (g->ox == g->extent.minx && g->oy == g->extent.maxy) return 0;
  // Whole cells in a distance, with the fraction dropped. A zero cell or a quotient that is not
  // finite gives 0, which avoids a division by zero and an undefined conversion to int.
  auto steps = [](double distance, double cell) {
    if (cell == 0.0 || !std::isfinite(distance / cell)) return 0;
    return static_cast<int>(std::trunc(distance / cell));
  };
  // Columns are counted rightwards and rows downwards from the origin. With minx 10, origin x 0
  // and cells 2 wide the column offset is 5; with origin y 100, maxy 94 and cells 3 high the row
  // offset is 2.
  g->column_offset = steps(g->extent.minx - g->ox, g->cw);
  g->row_offset = steps(g->oy - g->extent.maxy, g->ch);
  return 0;
}

}  // namespace

extern "C" {

int TQ_rasterattr_create(TQ_RASTERATTR** attr, int for_loading) {
  if (attr == nullptr) return TQ_NULL_ARGUMENT;
  *attr = nullptr;
  auto* a = static_cast<TQ_RASTERATTR*>(std::calloc(1, sizeof(TQ_RASTERATTR)));
  if (a == nullptr) return TQ_CLIENT_OUT_OF_MEMORY;
  write_tag(a, kAttrTag);
  // A read attribute needs -1 in these two fields, since 0 would pass for a value already derived.
  // A load attribute keeps the zeros from calloc.
  if (for_loading != 0) {
    a->for_loading = 1;
  } else {
    a->compression_type = -1;
    a->max_level = -1;
  }
  // derive_extent turns to the bands only while this extent is empty.
  empty_envelope(&a->extent);
  // Room for the record that TQ_rasterattr_get_raster_info fills later and lends to its callers.
  a->raster_info = static_cast<TQ_RASTERINFO*>(std::calloc(1, sizeof(TQ_RASTERINFO)));
  if (a->raster_info == nullptr) {
    std::free(a);
    return TQ_CLIENT_OUT_OF_MEMORY;
  }
  write_tag(a->raster_info, kRasterTag);
  *attr = a;
  return 0;
}

void TQ_rasterattr_free(TQ_RASTERATTR* attr) {
  if (attr == nullptr) return;
  reverse_tag(attr, kAttrTag);
  std::free(attr->raster_info);
  // In a load attribute band_count is just the number given to the size setter, with no list
  // behind it.
  if (attr->for_loading == 0 && attr->bands != nullptr)
    TQ_rasterband_free_info_list(attr->band_count, attr->bands);
  // A length above 0 is what marks the colour map as allocated.
  if (attr->colormap_length > 0) std::free(attr->colormap);
  std::free(attr);
}

// ---- setters --------------------------------------------------------------------------------

int TQ_rasterattr_set_image_size(TQ_RASTERATTR* attr, int width, int height, int bands) {
  // The arguments are checked before the kind of attribute, so a width of 0 on a read attribute
  // gives TQ_INVALID_ARGUMENT, not kNoConnection. The fields change only after all the checks
  // pass.
  if (const int rc = attr_ok(attr); rc != 0) return rc;
  if (width < 1 || height < 1 || bands < 1) return TQ_INVALID_ARGUMENT;
  if (const int rc = loading(attr); rc != 0) return rc;
  attr->image_width = width;
  attr->image_height = height;
  attr->band_count = bands;
  return 0;
}

int TQ_rasterattr_set_tile_size(TQ_RASTERATTR* attr, int width, int height) {
  if (const int rc = attr_ok(attr); rc != 0) return rc;
  if (width < 1 || height < 1) return TQ_INVALID_ARGUMENT;
  if (const int rc = loading(attr); rc != 0) return rc;
  attr->tile_width = width;
  attr->tile_height = height;
  return 0;
}

int TQ_rasterattr_set_pixel_type(TQ_RASTERATTR* attr, int type) {
  if (const int rc = attr_ok(attr); rc != 0) return rc;
  if (!valid_pixel_type(type)) return TQ_INVALID_ARGUMENT;
  if (const int rc = loading(attr); rc != 0) return rc;
  attr->pixel_type = type;
  return 0;
}

// Only the two codes a tile can be stored with are taken.
int TQ_rasterattr_set_compression_type(TQ_RASTERATTR* attr, int type) {
  // Here the kind of attribute is checked before the argument: a bad code on a read attribute
  // gives kNoConnection.
  if (const int rc = attr_ok(attr); rc != 0) return rc;
  if (const int rc = loading(attr); rc != 0) return rc;
  if (type != 0 && type != 1) return TQ_INVALID_ARGUMENT;
  attr->compression_type = type;
  return 0;
}

// Both pointers are stored as given, null included. TQ_rasterattr_free does not touch user_data,
// which stays the caller's.
int TQ_rasterattr_set_callback(TQ_RASTERATTR* attr, TQ_RASTER_CALLBACK callback, void* user_data) {
  if (const int rc = attr_ok(attr); rc != 0) return rc;
  if (const int rc = loading(attr); rc != 0) return rc;
  attr->callback = callback;
  attr->user_data = user_data;
  return 0;
}

// The envelope is copied, so the caller's need not outlive the call.
int TQ_rasterattr_set_extent(TQ_RASTERATTR* attr, const TQ_ENVELOPE* extent) {
  if (const int rc = attr_ok(attr); rc != 0) return rc;
  if (const int rc = loading(attr); rc != 0) return rc;
  if (extent == nullptr) return TQ_NULL_ARGUMENT;
  attr->extent = *extent;
  return 0;
}

// The mode is stored without a range check; so is the mask mode below.
int TQ_rasterattr_set_mosaic_mode(TQ_RASTERATTR* attr, int mode) {
  if (const int rc = attr_ok(attr); rc != 0) return rc;
  if (const int rc = loading(attr); rc != 0) return rc;
  attr->mosaic_mode = mode;
  return 0;
}

int TQ_rasterattr_set_mask_mode(TQ_RASTERATTR* attr, int mode) {
  if (const int rc = attr_ok(attr); rc != 0) return rc;
  if (const int rc = loading(attr); rc != 0) return rc;
  attr->mask_mode = mode;
  return 0;
}

int TQ_rasterattr_set_pyramid_info(TQ_RASTERATTR* attr, int max_level, int skip_level_1,
                                   int interpolation) {
  if (const int rc = attr_ok(attr); rc != 0) return rc;
  // Level 0 goes with no interpolation, and any other level, -1 included, needs one. A highest
  // level of 1 cannot be combined with skipping level 1, as no level would remain.
  if (max_level < -1 || (max_level != 0 && interpolation == 0) ||
      (max_level == 0 && interpolation != 0) || (max_level == 1 && skip_level_1 != 0))
    return TQ_INVALID_ARGUMENT;
  if (const int rc = loading(attr); rc != 0) return rc;
  attr->max_level = max_level;
  attr->skip_level_1 = skip_level_1;
  attr->interpolation = interpolation;
  // Tells a level 0 that was set on purpose from the zeros the attribute was created with.
  attr->pyramid_set = 1;
  return 0;
}

int TQ_rasterattr_set_delete_area(TQ_RASTERATTR* attr, const TQ_ENVELOPE* area) {
  if (const int rc = attr_ok(attr); rc != 0) return rc;
  if (area == nullptr) return TQ_NULL_ARGUMENT;
  if (const int rc = loading(attr); rc != 0) return rc;
  // The area shares the extent field with TQ_rasterattr_set_extent, so the later of the two calls
  // decides its value, while this flag stays set.
  attr->delete_area = 1;
  attr->extent = *area;
  return 0;
}

int TQ_rasterattr_set_colormap(TQ_RASTERATTR* attr, int model, int entry_size, int count,
                               const void* entries) {
  // There is no check for a load attribute here, so a read attribute can be given a colour map
  // too.
  if (const int rc = attr_ok(attr); rc != 0) return rc;
  if (model == 0 || count <= 0) return TQ_INVALID_ARGUMENT;
  if (entries == nullptr) return TQ_NULL_ARGUMENT;
  // The map only borrows the caller's entries for the serializer; the const_cast is needed because
  // its field is not const.
  TQS_RASBAND_COLORMAP map{model, entry_size, count, const_cast<void*>(entries)};
  void* blob = nullptr;
  int length = 0;
  const int rc = TQS_rasterband_colormap_serialize(&map, &blob, &length);
  if (rc != 0) return rc == kSerializerOutOfMemory ? TQ_CLIENT_OUT_OF_MEMORY : rc;
  // The old blob is freed only after the new one exists, so a failed call leaves the earlier
  // colour map in place.
  if (attr->colormap_length > 0) std::free(attr->colormap);
  attr->colormap = blob;
  attr->colormap_length = length;
  return 0;
}

// ---- getters --------------------------------------------------------------------------------

int TQ_rasterattr_get_raster_id(TQ_RASTERATTR* attr, int* id) {
  // The id is known locally, so no bands are fetched.
  if (const int rc = reading(attr, false); rc != 0) return rc;
  if (id == nullptr) return TQ_NULL_ARGUMENT;
  *id = attr->raster_id;
  return 0;
}

int TQ_rasterattr_get_rascol_id(TQ_RASTERATTR* attr, int* id) {
  if (const int rc = reading(attr, false); rc != 0) return rc;
  if (id == nullptr) return TQ_NULL_ARGUMENT;
  *id = attr->raster_column_id;
  return 0;
}

int TQ_rasterattr_get_raster_info(TQ_RASTERATTR* attr, TQ_RASTERINFO** raster) {
  if (const int rc = reading(attr, false); rc != 0) return rc;
  if (raster == nullptr) return TQ_NULL_ARGUMENT;
  // Fetched once per raster. A failed fetch leaves the flag at 0, so the next call tries again.
  // The record returned belongs to the attribute and must not be freed by the caller.
  if (attr->raster_info_fetched == 0) {
    const int rc = TQ_raster_get_info_by_id(attr->connection, attr->raster_column_id,
                                            attr->raster_id, attr->raster_info);
    if (rc != 0) return rc;
    attr->raster_info_fetched = 1;
  }
  *raster = attr->raster_info;
  return 0;
}

int TQ_rasterattr_get_num_bands(TQ_RASTERATTR* attr, int* count) {
  if (const int rc = attr_ok(attr); rc != 0) return rc;
  // The output is checked before reading(), so a null argument does not cost a trip to the server.
  if (count == nullptr) return TQ_NULL_ARGUMENT;
  if (const int rc = reading(attr); rc != 0) return rc;
  *count = attr->band_count;
  return 0;
}

int TQ_rasterattr_get_rasterband_info(TQ_RASTERATTR* attr, TQ_RASBANDINFO** band, int index) {
  if (const int rc = attr_ok(attr); rc != 0) return rc;
  if (band == nullptr) return TQ_NULL_ARGUMENT;
  if (const int rc = reading(attr); rc != 0) return rc;
  // Bands are numbered from 1: with 3 bands, indexes 1 to 3 are valid and index 1 is bands[0]. The
  // band info stays the attribute's.
  if (index < 1 || index > attr->band_count) return TQ_INVALID_ARGUMENT;
  *band = attr->bands[index - 1];
  return 0;
}

// Hands out the attribute's own list, not a copy; it is freed with the attribute, not by the
// caller.
int TQ_rasterattr_get_rasterband_info_list(TQ_RASTERATTR* attr, TQ_RASBANDINFO*** list, int* count) {
  if (const int rc = attr_ok(attr); rc != 0) return rc;
  if (list == nullptr || count == nullptr) return TQ_NULL_ARGUMENT;
  if (const int rc = reading(attr); rc != 0) return rc;
  *list = attr->bands;
  *count = attr->band_count;
  return 0;
}

// A macro, because its checks have to return from the getter that uses it. The argument is the
// condition for a null output, and the last statement takes its semicolon from the place of use.
#define VEK_ATTR_FRAME(...)                                        \
  if (const int rc = attr_ok(attr); rc != 0) return rc;           \
  if (__VA_ARGS__) return TQ_NULL_ARGUMENT;                        \
  if (const int rc = reading(attr); rc != 0) return rc

int TQ_rasterattr_get_pixel_type(TQ_RASTERATTR* attr, int* type) {
  VEK_ATTR_FRAME(type == nullptr);
  if (const int rc = derive_pixel_type(attr); rc != 0) return rc;
  *type = attr->pixel_type;
  return 0;
}

int TQ_rasterattr_get_compression_type(TQ_RASTERATTR* attr, int* type) {
  VEK_ATTR_FRAME(type == nullptr);
  if (const int rc = derive_compression(attr); rc != 0) return rc;
  *type = attr->compression_type;
  return 0;
}

// Only width and height need agreement between the bands; the band count is the length of the
// list.
int TQ_rasterattr_get_image_size(TQ_RASTERATTR* attr, int* width, int* height, int* bands) {
  VEK_ATTR_FRAME(width == nullptr || height == nullptr || bands == nullptr);
  if (const int rc = derive_image_size(attr); rc != 0) return rc;
  *width = attr->image_width;
  *height = attr->image_height;
  *bands = attr->band_count;
  return 0;
}

int TQ_rasterattr_get_tile_size(TQ_RASTERATTR* attr, int* width, int* height) {
  VEK_ATTR_FRAME(width == nullptr || height == nullptr);
  if (const int rc = derive_tile_size(attr); rc != 0) return rc;
  *width = attr->tile_width;
  *height = attr->tile_height;
  return 0;
}

// When the result is kNoCoordrefOrEmptyExtent the empty envelope has still been written to extent.
int TQ_rasterattr_get_extent(TQ_RASTERATTR* attr, TQ_ENVELOPE* extent) {
  VEK_ATTR_FRAME(extent == nullptr);
  return derive_extent(attr, extent);
}

int TQ_rasterattr_get_tile_origin(TQ_RASTERATTR* attr, double* x, double* y) {
  VEK_ATTR_FRAME(x == nullptr || y == nullptr);
  return derive_tile_origin(attr, x, y);
}

int TQ_rasterattr_get_pyramid_info(TQ_RASTERATTR* attr, int* max_level, int* skip_level_1,
                                   int* interpolation) {
  VEK_ATTR_FRAME(max_level == nullptr || skip_level_1 == nullptr || interpolation == nullptr);
  if (const int rc = derive_pyramid(attr); rc != 0) return rc;
  *max_level = attr->max_level;
  *skip_level_1 = attr->skip_level_1;
  *interpolation = attr->interpolation;
  return 0;
}

int TQ_rasterattr_get_max_level(TQ_RASTERATTR* attr, int* max_level, int* skip_level_1) {
  // The interpolation is thrown away but still derived, so bands that differ only in it make this
  // call fail too.
  int interpolation = 0;
  return TQ_rasterattr_get_pyramid_info(attr, max_level, skip_level_1, &interpolation);
}

#undef VEK_ATTR_FRAME

int TQ_rasterattr_get_image_size_by_level(TQ_RASTERATTR* attr, int* width, int* height,
                                          int* column_offset, int* row_offset, int* bands,
                                          int level) {
  if (width == nullptr || height == nullptr || column_offset == nullptr || row_offset == nullptr ||
      bands == nullptr)
    return TQ_NULL_ARGUMENT;
  if (level < 0) return TQ_INVALID_ARGUMENT;
  // Level 0 skips the loop and returns the full size with its offsets.
  Grid g;
  if (const int rc = level0(attr, &g, false); rc != 0) return rc;
  // The halving works on the total counted from the tile origin, not on the image alone, so that
  // rounding follows the tile grid. Width 4 at offset 3 makes a total of 7; at level 1 the total
  // is 4 and the offset 1, so the width is 3, where halving the width alone would give 2.
  int total_w = g.width + g.column_offset, total_h = g.height + g.row_offset;
  int co = g.column_offset, ro = g.row_offset;
  for (int k = 0; k < level; ++k) {
    total_w = (total_w + 1) / 2;
    total_h = (total_h + 1) / 2;
    co >>= 1;
    ro >>= 1;
  }
  *width = total_w - co;
  *height = total_h - ro;
  *column_offset = co;
  *row_offset = ro;
  *bands = g.bands;
  return 0;
}

int TQ_rasterattr_get_extent_by_level(TQ_RASTERATTR* attr, TQ_ENVELOPE* extent, double* x_offset,
                                      double* y_offset, int level) {
  if (extent == nullptr || x_offset == nullptr || y_offset == nullptr) return TQ_NULL_ARGUMENT;
  if (level < 0) return TQ_INVALID_ARGUMENT;
  Grid g;
  // Unlike the size by level, this needs a real extent, so an empty one ends the call with an
  // error.
  if (const int rc = level0(attr, &g, true); rc != 0) return rc;
  int total_w = g.width + g.column_offset, total_h = g.height + g.row_offset;
  int co = g.column_offset, ro = g.row_offset;
  double cw = g.cw, ch = g.ch, ox = g.ox, oy = g.oy;
  double minx = g.extent.minx, maxy = g.extent.maxy;
  for (int k = 0; k < level; ++k) {
    total_w = (total_w + 1) / 2;
    total_h = (total_h + 1) / 2;
    co >>= 1;
    ro >>= 1;
    // The origin moves by the same half cell as the first pixel centre, so the distance between
    // them stays that of level 0, apart from rounding.
    ox += cw / 2;
    oy -= ch / 2;
    // The first pixel centre of a level lies half a cell of the level below inside it.
    minx += cw / 2;
    maxy -= ch / 2;
    // The cells are doubled last, because the shifts above need the cell size of the level below.
    cw *= 2;
    ch *= 2;
  }
  extent->minx = minx;
  extent->maxy = maxy;
  // Again centre to centre, hence the - 1. With 5 columns from 0 to 4 and no offset, level 1 has 3
  // columns, minx 0.5 and cells 2 wide, so maxx is 0.5 + 2 * 2 = 4.5.
  extent->maxx = minx + (total_w - co - 1) * cw;
  extent->miny = maxy - (total_h - ro - 1) * ch;
  *x_offset = minx - ox;
  *y_offset = maxy - oy;
  return 0;
}

}  // extern "C"
