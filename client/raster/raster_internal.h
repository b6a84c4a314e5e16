// What the raster client library's sources share: its result codes, the tag checks of its
// objects and the band-list block.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vek/tq_rasinfo.h"
#include "vek/vek_codes.h"
#include "vekapi/tq_handles.h"

namespace vekras {

// Result codes of the raster objects the common list does not name.
enum : int {
  kBindConflict = -32,
  kBandNotInRaster = -242,
  kColumnNotInitialized = -244,
  kRasterNotInitialized = -245,
  kTileNotInitialized = -261,
  kConstraintNotInitialized = -262,
  kNoCoordrefOrEmptyExtent = -278,
  kNoStats = -284,
  kNoConnection = -296,  // also: a load attribute asked for derived values, bands disagreeing
  kAttrNotInitialized = -297,
  kNoColormap = -309,
  kBadBinFunction = -310,
  kBadStats = -311,
  kBadColormap = -312,
};

inline constexpr char kBandTag[4] = "BnD";
inline constexpr char kColumnTag[4] = "RaS";
inline constexpr char kRasterTag[4] = "RaT";
inline constexpr char kTileTag[4] = "TiE";
inline constexpr char kConstraintTag[4] = "FtR";
inline constexpr char kAttrTag[4] = "AtR";

// The tag as a string: three letters and the zero byte.
template <typename T>
bool tagged(const T* object, const char (&tag)[4]) {
  return object != nullptr && std::strncmp(object->tag, tag, 4) == 0;
}

// Writes the tag, or at free time its letters reversed.
template <typename T>
void write_tag(T* object, const char (&tag)[4]) {
  std::memcpy(object->tag, tag, 4);
}
template <typename T>
void reverse_tag(T* object, const char (&tag)[4]) {
  const char gone[4] = {tag[2], tag[1], tag[0], '\0'};
  std::memcpy(object->tag, gone, 4);
}

inline constexpr double kEmptyMin = 2147483647.0;
inline void empty_envelope(TQ_ENVELOPE* e) { *e = TQ_ENVELOPE{kEmptyMin, kEmptyMin, 0.0, 0.0}; }
inline bool envelope_empty(const TQ_ENVELOPE& e) { return e.maxx < e.minx || e.maxy < e.miny; }

// The pixel types a band or an image may have (bits 16-31 of the pixel type word).
bool valid_pixel_type(int type);

// A band's statistics and colour map released and the pointers cleared.
void release_band_objects(TQ_RASBANDINFO* band);
// A new empty band record: tag and empty extent.
void init_band(TQ_RASBANDINFO* band);

// The single block of a list: m = n rounded up to even record pointers, then m records.
template <typename T>
T** allocate_list(int32_t n) {
  const std::size_t m = static_cast<std::size_t>(n + (n & 1));
  void* block = std::calloc(1, m * (sizeof(T*) + sizeof(T)));
  if (block == nullptr) return nullptr;
  auto** list = static_cast<T**>(block);
  T* records = reinterpret_cast<T*>(list + m);
  for (int32_t k = 0; k < n; ++k) list[k] = &records[k];
  return list;
}

// The band fetches of a band read through a connection (209/210).
int fetch_band_stats(TQ_RASBANDINFO* band);
int fetch_band_colormap(TQ_RASBANDINFO* band);

// A coordinate reference and its text released.
void free_coordref(COORDREF* coordref);

}  // namespace vekras
