// Band colour maps and their serialized form: a big-endian blob led by its total length, then
// model, entry size, count and the channel values (16-bit values high byte first).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/system/result_codes.h"
#include "base/system/band_blob.h"
#include "vek/tqs_debug.h"
#include "vek/tqs_raster.h"
#include "vek/vek_codes.h"

namespace {

constexpr std::int64_t kFixedBytes = 16;            // length, model, entry size, count

// Model 2 has four channel values per entry; every other model value counts as three.
int S_channels(const TQS_RASBAND_COLORMAP& map) { return map.color_model == 2 ? 4 : 3; }
// entry_size is a code, not a byte count: 1 stands for two-byte values, anything else for one-byte
// values.
int S_value_bytes(const TQS_RASBAND_COLORMAP& map) { return map.entry_size == 1 ? 2 : 1; }

// The exit for malformed blobs. It frees a partly filled map as well, which works because the map
// comes from calloc, so entries is either null or a finished allocation.
TQS_RASBAND_COLORMAP* S_refuse(TQS_RASBAND_COLORMAP* map) {
  TQS_print_debug(stderr, "TQS_rasterband_colormap_deserialize: invalid length.\n");
  TQS_rasterband_colormap_free(map);
  return nullptr;
}

}  // namespace

extern "C" {

int TQS_rasterband_colormap_serialize(const TQS_RASBAND_COLORMAP* colormap, void** blob,
                                      int* length) {
  // The outputs are cleared before any check, so every failure leaves a null blob and length 0.
  if (blob != nullptr) *blob = nullptr;
  if (length != nullptr) *length = 0;
  if (colormap == nullptr || blob == nullptr || length == nullptr || colormap->entries == nullptr) {
    return TQ_NULL_ARGUMENT;
  }
  if (colormap->entry_count < 0) return TQ_INVALID_ARGUMENT;
  // Computed in 64 bits so that a large entry count cannot wrap before the size check. 256 entries
  // of model 2 with entry_size 1 give 1024 values, 2048 value bytes and a blob of 2064 bytes.
  const std::int64_t values = std::int64_t{colormap->entry_count} * S_channels(*colormap);
  const int value_bytes = S_value_bytes(*colormap);
  const std::int64_t size = kFixedBytes + values * value_bytes;
  if (size > INT32_MAX) return TQ_INVALID_ARGUMENT;
  auto* out = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(size)));
  if (out == nullptr) return vek::kOutOfMemory;
  vek::raster::BlobWriter w(out);
  // Holds the place of the total length, which a second writer starting at out fills in once
  // everything is written.
  w.i32(0);
  w.i32(colormap->color_model);
  w.i32(colormap->entry_size);
  w.i32(colormap->entry_count);
  const auto* entries = static_cast<const unsigned char*>(colormap->entries);
  if (value_bytes == 2) {
    for (std::int64_t i = 0; i < values; ++i) {
      std::uint16_t v;
      // entries is untyped memory in host order; memcpy reads each value without assuming
      // alignment.
      std::memcpy(&v, entries + 2 * i, 2);
      w.u16(v);
    }
  } else {
    w.raw(entries, static_cast<std::size_t>(values));
  }
  vek::raster::BlobWriter(out).i32(static_cast<std::int32_t>(w.written()));
  *blob = out;
  *length = static_cast<int>(w.written());
  return 0;
}

TQS_RASBAND_COLORMAP* TQS_rasterband_colormap_deserialize(const void* blob, int length) {
  if (blob == nullptr || length < 4) return S_refuse(nullptr);
  vek::raster::BlobReader r(static_cast<const unsigned char*>(blob),
                            static_cast<std::size_t>(length));
  std::int32_t total = 0;
  r.i32(total);
  // The blob may not claim more bytes than the caller handed over.
  if (total > length) return S_refuse(nullptr);
  auto* map = static_cast<TQS_RASBAND_COLORMAP*>(std::calloc(1, sizeof(TQS_RASBAND_COLORMAP)));
  if (map == nullptr) return nullptr;
  if (!r.i32(map->color_model) || !r.i32(map->entry_size) || !r.i32(map->entry_count) ||
      map->entry_count < 0) {
    return S_refuse(map);
  }
  const std::int64_t values = std::int64_t{map->entry_count} * S_channels(*map);
  const int value_bytes = S_value_bytes(*map);
  const std::int64_t bytes = values * value_bytes;
  // The claimed count is tested against the bytes at hand before it decides the size of an
  // allocation.
  if (!r.fits(static_cast<std::uint64_t>(bytes))) return S_refuse(map);
  // An empty map still gets one byte, because malloc(0) may return null, which would look like a
  // failure here and would make the serializer refuse the map.
  auto* entries =
      static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(bytes > 0 ? bytes : 1)));
  if (entries == nullptr) {
    TQS_rasterband_colormap_free(map);
    return nullptr;
  }
  map->entries = entries;
  if (value_bytes == 2) {
    for (std::int64_t i = 0; i < values; ++i) {
      std::uint16_t v = 0;
      r.u16(v);
      std::memcpy(entries + 2 * i, &v, 2);
    }
  } else {
    r.raw(entries, static_cast<std::size_t>(bytes));
  }
  // Bytes left over after the last value also make the blob invalid.
  if (!r.at_end()) return S_refuse(map);
  return map;
}

// Frees both allocations, so entries must come from malloc as it does in the deserializer.
void TQS_rasterband_colormap_free(TQS_RASBAND_COLORMAP* colormap) {
  if (colormap == nullptr) return;
  std::free(colormap->entries);
  std::free(colormap);
}

}  // extern "C"
