// Raster records on the native transports: the images of raster columns, bands and raster
// attributes at their offsets (docs/formats/native_images.md), the typed members that move
// them, and the socket transport's exported members. A list count the reader has no room for
// is refused and fails the transport.
#include <array>
#include <cstdlib>

#include "base/system/native_raster.h"
#include "base/system/raster_records.h"
#include "base/system/so_stream.h"
#include "base/system/transport.h"
#include "vek/channel_raster.h"

namespace vek::ch::image {

// Moves raster column, band and attribute records between memory and a transport as fixed-size
// images. The encoders and decoders put each field at a fixed offset; the NativeTransport members
// below them pass one image per record through a local buffer. Pointers do not travel: an image
// holds only a word telling whether one was set, and of the data behind them just a raster
// column's coordinate reference is sent, straight after its image. Counted lists send the count
// first, and the readers take everything back in the order the writers sent it.
void encode(const TQ_RASCOLINFO& v, Bytes out) {
  Out o(out.first(kRasColumnSize));
  o.bytes(0, v.tag, 4);
  o.i32(4, v.raster_column_id);
  o.bytes(8, v.description, 64), o.bytes(72, v.database_name, 32), o.bytes(104, v.owner, 32);
  o.bytes(136, v.table_name, 160), o.bytes(296, v.raster_column, 32);
  o.i32(328, v.creation_date), o.i32(332, v.privileges);
  o.bytes(336, v.config_keyword, 32);
  o.i32(368, v.minimum_id), o.i32(372, v.base_raster_column_id), o.i32(376, v.raster_column_mask);
  o.presence(380, v.coordref);
}
// The offsets and widths must stay equal to those in encode; a field moved on one side only would
// be read from its neighbour's bytes.
void decode(ConstBytes in, TQ_RASCOLINFO& v) {
  In i(in.first(kRasColumnSize));
  v.raster_column_id = i.i32(4);
  i.text(8, v.description, 64), i.text(72, v.database_name, 32), i.text(104, v.owner, 32);
  i.text(136, v.table_name, 160), i.text(296, v.raster_column, 32);
  v.creation_date = i.i32(328), v.privileges = i.i32(332);
  i.text(336, v.config_keyword, 32);
  v.minimum_id = i.i32(368), v.base_raster_column_id = i.i32(372);
  v.raster_column_mask = i.i32(376);
}
// Looks at the peer's presence word in the image itself, because after decode v.coordref is still
// the receiver's own pointer and tells nothing about what was sent.
bool rascolumn_has_coordref(ConstBytes in) { return In(in.first(kRasColumnSize)).i32(380) != 0; }

// The fields follow one another without a gap up to byte 184. send_image hands over a buffer it
// has not cleared, so a new field must keep the image fully covered.
void encode(const TQ_RASBANDINFO& v, Bytes out) {
  Out o(out.first(kRasBandSize));
  o.bytes(0, v.tag, 4);
  const std::int32_t words[11] = {v.band_id,    v.band_number, v.creation_time, v.modification_time,
                                  v.band_flags, v.pixel_type,  v.band_width,    v.band_height,
                                  v.tile_width, v.tile_height, v.reserved};
  // The words fill offsets 4 to 47: the last one, k = 10, goes to 4 + 40 = 44 and ends where
  // tile_origin_x begins at 48. Another word would overwrite that double unless the later offsets
  // move too.
  for (std::size_t k = 0; k < 11; ++k) o.i32(4 + 4 * k, words[k]);
  o.f64(48, v.tile_origin_x), o.f64(56, v.tile_origin_y);
  o.i32(64, v.raster_id), o.i32(68, v.raster_column_id);
  o.envelope(72, v.extent);
  o.bytes(104, v.band_name, 64);
  o.presence(168, v.stats), o.presence(172, v.colormap), o.presence(176, v.connection);
  o.i32(180, v.dirty);
}
void decode(ConstBytes in, TQ_RASBANDINFO& v) {
  In i(in.first(kRasBandSize));
  // The same eleven fields in the same order as the table in encode; the position in the table
  // alone decides which offset a field is read from.
  std::int32_t* words[11] = {&v.band_id,    &v.band_number, &v.creation_time, &v.modification_time,
                             &v.band_flags, &v.pixel_type,  &v.band_width,    &v.band_height,
                             &v.tile_width, &v.tile_height, &v.reserved};
  for (std::size_t k = 0; k < 11; ++k) *words[k] = i.i32(4 + 4 * k);
  v.tile_origin_x = i.f64(48), v.tile_origin_y = i.f64(56);
  v.raster_id = i.i32(64), v.raster_column_id = i.i32(68);
  v.extent = i.envelope(72);
  i.text(104, v.band_name, 64);
  // The statistics and colour map are fetched again through the band's own connection.
  v.stats = nullptr, v.colormap = nullptr, v.dirty = 0;
}

void encode(const TQ_RASTERATTR& v, Bytes out) {
  Out o(out.first(kRasterAttrSize));
  o.bytes(0, v.tag, 4);
  o.i32(4, v.for_loading), o.i32(8, v.mosaic_mode), o.i32(12, v.raster_id);
  o.i32(16, v.raster_column_id);
  // An address has no meaning for the peer, so the callback is reduced to 1 or 0 like the other
  // pointers.
  o.i32(20, v.callback != nullptr ? 1 : 0), o.presence(24, v.user_data);
  const std::int32_t words[14] = {v.mask_mode,        v.tile_mode,    v.tile_width, v.tile_height,
                                  v.image_width,      v.image_height, v.band_count, v.pixel_type,
                                  v.compression_type, v.max_level,    v.skip_level_1,
                                  v.delete_area,      v.pyramid_set,  v.colormap_length};
  // The fourteen words start at 28, after the user data slot; the last, colormap_length, lands at
  // 28 + 52 = 80, and the colour map slot follows at 84.
  for (std::size_t k = 0; k < 14; ++k) o.i32(28 + 4 * k, words[k]);
  o.presence(84, v.colormap);
  o.i32(88, v.interpolation);
  o.presence(92, v.connection);
  o.i32(96, v.raster_info_fetched);
  o.presence(100, v.raster_info), o.presence(104, v.bands);
  o.i32(108, v.reserved);
  o.envelope(112, v.extent);
  o.f64(144, v.tile_origin_x), o.f64(152, v.tile_origin_y);
}
// The slots at 20, 24, 84, 92, 100 and 104 are skipped: they hold presence words, and storing one
// of those in a pointer would give a bogus address.
void decode(ConstBytes in, TQ_RASTERATTR& v) {
  In i(in.first(kRasterAttrSize));
  i.bytes(0, v.tag, 4);
  v.for_loading = i.i32(4), v.mosaic_mode = i.i32(8), v.raster_id = i.i32(12);
  v.raster_column_id = i.i32(16);
  std::int32_t* words[14] = {&v.mask_mode,        &v.tile_mode,    &v.tile_width, &v.tile_height,
                             &v.image_width,      &v.image_height, &v.band_count, &v.pixel_type,
                             &v.compression_type, &v.max_level,    &v.skip_level_1,
                             &v.delete_area,      &v.pyramid_set,  &v.colormap_length};
  for (std::size_t k = 0; k < 14; ++k) *words[k] = i.i32(28 + 4 * k);
  v.interpolation = i.i32(88);
  v.raster_info_fetched = i.i32(96);
  v.reserved = i.i32(108);
  v.extent = i.envelope(112);
  v.tile_origin_x = i.f64(144), v.tile_origin_y = i.f64(152);
}

}  // namespace vek::ch::image

namespace vek::ch {

namespace {

// N must be the image size that belongs to T, since encode cuts its output to that size and
// exactly N bytes are sent. Negative results of put are folded into -1.
template <std::size_t N, typename T>
int send_image(NativeTransport& t, const T& v) {
  std::array<std::uint8_t, N> bytes;
  image::encode(v, bytes);
  return t.put(bytes.data(), N) < 0 ? -1 : 0;
}

// A list's count: refused (and the transport failed) when it is negative or above room.
int receive_count(NativeTransport& t, std::int32_t* n, std::int32_t room) {
  std::int32_t count = 0;
  if (n == nullptr || t.read_long(&count) != 0) return -1;
  if (count < 0 || count > room) return t.refuse();
  *n = count;
  return 0;
}

}  // namespace

// Raster columns: per record its image, then its coordinate reference when it has one.
int NativeTransport::write_rastercolumns_n(const TQ_RASCOLINFO* v, std::int32_t n) {
  if (n > 0 && v == nullptr) return -1;
  for (std::int32_t k = 0; k < n; ++k) {
    if (send_image<image::kRasColumnSize>(*this, v[k]) != 0) return -1;
    // Tests the same pointer that encode turned into the presence word, so the reader expects a
    // coordinate reference exactly when one follows.
    if (v[k].coordref != nullptr && write_coordref(v[k].coordref, false) != 0) return -1;
  }
  return 0;
}
// Reads exactly n records and does no check against the size of v, so the caller must have room
// for n. A failure part way leaves the earlier records already overwritten.
int NativeTransport::read_rastercolumns_n(TQ_RASCOLINFO* v, std::int32_t n) {
  if (n > 0 && v == nullptr) return -1;
  std::array<std::uint8_t, image::kRasColumnSize> bytes;
  for (std::int32_t k = 0; k < n; ++k) {
    if (get(bytes.data(), image::kRasColumnSize) < 0) return -1;
    image::decode(bytes, v[k]);
    if (!image::rascolumn_has_coordref(bytes)) {
      // The peer's column has no coordinate reference, so one left in the receiver's record from
      // earlier use must go, or it would seem to belong to the new column.
      tqs::release_coordref(v[k]);
      continue;
    }
    // decode left the pointer alone, so the record must be given a coordinate reference before
    // read_coordref fills it. A failure code from here is returned unchanged, not as -1.
    if (const int rc = tqs::ensure_coordref(v[k]); rc != 0) return rc;
    if (read_coordref(v[k].coordref, false) != 0) return -1;
  }
  return 0;
}
int NativeTransport::write_rastercolumns(const TQ_RASCOLINFO* v, std::int32_t n) {
  if (write_long(n) != 0) return -1;
  return write_rastercolumns_n(v, n);
}
// *n is set before the records are read; when a record then fails, it holds the announced count,
// not the number decoded.
int NativeTransport::read_rastercolumns(TQ_RASCOLINFO* v, std::int32_t* n, std::int32_t room) {
  if (receive_count(*this, n, room) != 0) return -1;
  return read_rastercolumns_n(v, *n);
}

// Only the images are sent. A band's statistics and colour map are announced by their presence
// words, but no data for them follows.
int NativeTransport::write_rasterbands_n(const TQ_RASBANDINFO* v, std::int32_t n) {
  if (n > 0 && v == nullptr) return -1;
  for (std::int32_t k = 0; k < n; ++k) {
    if (send_image<image::kRasBandSize>(*this, v[k]) != 0) return -1;
  }
  return 0;
}
// Each record keeps its own tag and connection from before the call, so v must hold initialised
// records.
int NativeTransport::read_rasterbands_n(TQ_RASBANDINFO* v, std::int32_t n) {
  if (n > 0 && v == nullptr) return -1;
  std::array<std::uint8_t, image::kRasBandSize> bytes;
  for (std::int32_t k = 0; k < n; ++k) {
    if (get(bytes.data(), image::kRasBandSize) < 0) return -1;
    image::decode(bytes, v[k]);
  }
  return 0;
}
int NativeTransport::write_rasterbands(const TQ_RASBANDINFO* v, std::int32_t n) {
  if (write_long(n) != 0) return -1;
  return write_rasterbands_n(v, n);
}
int NativeTransport::read_rasterbands(TQ_RASBANDINFO* v, std::int32_t* n, std::int32_t room) {
  if (receive_count(*this, n, room) != 0) return -1;
  return read_rasterbands_n(v, *n);
}

int NativeTransport::write_rasterattr(const TQ_RASTERATTR* v) {
  return v == nullptr ? -1 : send_image<image::kRasterAttrSize>(*this, *v);
}
// The image is fetched whole before decode touches *v, so a failed read leaves the caller's record
// unchanged.
int NativeTransport::read_rasterattr(TQ_RASTERATTR* v) {
  if (v == nullptr) return -1;
  std::array<std::uint8_t, image::kRasterAttrSize> bytes;
  if (get(bytes.data(), image::kRasterAttrSize) < 0) return -1;
  image::decode(bytes, *v);
  return 0;
}

}  // namespace vek::ch
