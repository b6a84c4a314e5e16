// Native images of the raster column, raster band and raster attribute records, in the
// conventions of native_images.h: fields at fixed offsets, 4-byte pointer slots that carry a
// presence word, and decoders that leave the receiver's pointers alone.
#pragma once

#include "base/system/native_images.h"
#include "vek/tq_rasinfo.h"

namespace vek::ch::image {

inline constexpr std::size_t kRasColumnSize = 384;
inline constexpr std::size_t kRasBandSize = 184;
inline constexpr std::size_t kRasterAttrSize = 160;

// Keeps the receiver's tag and coordinate-reference pointer; whether a coordinate reference
// follows the image is rascolumn_has_coordref.
void encode(const TQ_RASCOLINFO& v, Bytes out);
void decode(ConstBytes in, TQ_RASCOLINFO& v);
bool rascolumn_has_coordref(ConstBytes in);
// Keeps the receiver's tag and connection; clears its statistics and colour-map pointers
// (without releasing them) and its dirty word.
void encode(const TQ_RASBANDINFO& v, Bytes out);
void decode(ConstBytes in, TQ_RASBANDINFO& v);
// The whole record, tag included; the receiver keeps its pointers (callback, user data,
// colour map, connection, raster info, band list). The band count and colour-map length are
// the peer's, so the receiver should hold no band list or colour map of its own.
void encode(const TQ_RASTERATTR& v, Bytes out);
void decode(ConstBytes in, TQ_RASTERATTR& v);

}  // namespace vek::ch::image
