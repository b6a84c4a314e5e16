// Native record images: the fixed byte layouts in which the socket and memory transports
// carry records (32-bit little-endian words, IEEE doubles, 4-byte pointer slots). Each
// record is encoded and decoded field by field at its offsets, so the image does not depend
// on how this compiler lays out the in-memory record. Pointer slots carry a presence word
// (1 when the pointer is set, 0 when not), never an address; decoders leave every pointer of
// the receiving record alone, and the callers fill them. Text fields are copied whole and the
// decoder terminates each one in its last byte, so a peer's unterminated text cannot run on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "outside/vekgeom/vekgeom.h"
#include "vek/tq_column_def.h"
#include "vek/tq_filter.h"
#include "vek/tq_layerinfo.h"
#include "vek/tq_records.h"
#include "vek/tq_reginfo.h"
#include "vek/tq_wire_records.h"
#include "vek/tqs_loginfo.h"

namespace vek::ch::image {

// Image sizes.
inline constexpr std::size_t kPoint3dSize = 12;
inline constexpr std::size_t kEnvelopeSize = 16;
inline constexpr std::size_t kDateSize = 36;
inline constexpr std::size_t kReleaseSize = 112;
inline constexpr std::size_t kReleaseOldSize = 80;
inline constexpr std::size_t kIndexStatsSize = 420;
inline constexpr std::size_t kLayerStatsSize = 160;
inline constexpr std::size_t kMetadataSize = 592;
inline constexpr std::size_t kRasterInfoSize = 76;
inline constexpr std::size_t kRasConstraintSize = 40;
inline constexpr std::size_t kStateSize = 56;
inline constexpr std::size_t kVersionSize = 280;
inline constexpr std::size_t kLocatorSize = 184;
inline constexpr std::size_t kLayerLockSize = 72;
inline constexpr std::size_t kTableLockSize = 40;
inline constexpr std::size_t kObjectLockSize = 56;
inline constexpr std::size_t kColumnDefSize = 52;
inline constexpr std::size_t kColumnDefOldSize = 48;
inline constexpr std::size_t kInputDescSize = 8;
inline constexpr std::size_t kRegistrationSize = 536;
inline constexpr std::size_t kCoordrefSize = 128;
inline constexpr std::size_t kCoordrefOldSize = 120;
inline constexpr std::size_t kLayerSize = 456;
inline constexpr std::size_t kLayerOldSize = 448;
inline constexpr std::size_t kSpatialRefSize = 336;
inline constexpr std::size_t kShapeHeaderSize = 96;
inline constexpr std::size_t kLogfileSize = 1048;
inline constexpr std::size_t kFilterSize = 512;
inline constexpr std::size_t kFilterOldSize = 504;

// Writes fields into an image at their offsets; the image starts zeroed, so padding is 0.
class Out {
 public:
  explicit Out(std::span<std::uint8_t> image) : image_(image) {
    std::memset(image_.data(), 0, image_.size());
  }
  void i32(std::size_t at, std::int32_t v) { put(at, &v, 4); }
  void u32(std::size_t at, std::uint32_t v) { put(at, &v, 4); }
  void i16(std::size_t at, std::int16_t v) { put(at, &v, 2); }
  void f64(std::size_t at, double v) { put(at, &v, 8); }
  void presence(std::size_t at, const void* pointer) { i32(at, pointer != nullptr ? 1 : 0); }
  void bytes(std::size_t at, const void* src, std::size_t n) { put(at, src, n); }
  void envelope(std::size_t at, const TQ_ENVELOPE& e) {
    f64(at, e.minx), f64(at + 8, e.miny), f64(at + 16, e.maxx), f64(at + 24, e.maxy);
  }

 private:
  void put(std::size_t at, const void* src, std::size_t n) {
    std::memcpy(image_.subspan(at, n).data(), src, n);
  }
  std::span<std::uint8_t> image_;
};

// Reads fields of an image at their offsets.
class In {
 public:
  explicit In(std::span<const std::uint8_t> image) : image_(image) {}
  std::int32_t i32(std::size_t at) const { return get<std::int32_t>(at); }
  std::uint32_t u32(std::size_t at) const { return get<std::uint32_t>(at); }
  std::int16_t i16(std::size_t at) const { return get<std::int16_t>(at); }
  double f64(std::size_t at) const { return get<double>(at); }
  void bytes(std::size_t at, void* dst, std::size_t n) const {
    std::memcpy(dst, image_.subspan(at, n).data(), n);
  }
  // A text field of n bytes, terminated in its last byte.
  void text(std::size_t at, char* dst, std::size_t n) const {
    bytes(at, dst, n);
    dst[n - 1] = '\0';
  }
  TQ_ENVELOPE envelope(std::size_t at) const {
    return TQ_ENVELOPE{f64(at), f64(at + 8), f64(at + 16), f64(at + 24)};
  }

 private:
  template <typename T>
  T get(std::size_t at) const {
    T v;
    std::memcpy(&v, image_.subspan(at, sizeof v).data(), sizeof v);
    return v;
  }
  std::span<const std::uint8_t> image_;
};

using Bytes = std::span<std::uint8_t>;
using ConstBytes = std::span<const std::uint8_t>;

void encode(const POINT3D& v, Bytes out);
void decode(ConstBytes in, POINT3D& v);
void encode(const ENVELOPE& v, Bytes out);
void decode(ConstBytes in, ENVELOPE& v);
void encode(const TQ_DATETIME& v, Bytes out);
void decode(ConstBytes in, TQ_DATETIME& v);
void encode(const RELEASE& v, Bytes out);
void decode(ConstBytes in, RELEASE& v);
// The older 80-byte release image: major, minor, bug-fix, description[64], release number.
void decode_release_old(ConstBytes in, RELEASE& v);
void encode(const S_INDEX_STATS& v, Bytes out);
void decode(ConstBytes in, S_INDEX_STATS& v);
void encode(const LAYER_STATS& v, Bytes out);
void decode(ConstBytes in, LAYER_STATS& v);
// Keeps the receiver's tag.
void encode(const TQ_METADATAINFO& v, Bytes out);
void decode(ConstBytes in, TQ_METADATAINFO& v);
// Keeps the receiver's tag.
void encode(const TQ_RASTERINFO& v, Bytes out);
void decode(ConstBytes in, TQ_RASTERINFO& v);
// Band numbers travel after the image; the decoder leaves band_numbers alone.
void encode(const TQ_RASCONSTRAINT& v, Bytes out);
void decode(ConstBytes in, TQ_RASCONSTRAINT& v);
// The lineage travels after the image; the decoder leaves the lineage pointer alone.
void encode(const TQ_STATEINFO& v, Bytes out);
void decode(ConstBytes in, TQ_STATEINFO& v);
void encode(const TQ_VERSIONINFO& v, Bytes out);
void decode(ConstBytes in, TQ_VERSIONINFO& v);
// Properties travel after the images; the decoder keeps the receiver's tag and pointers.
void encode(const TQ_LOCATORINFO& v, Bytes out);
void decode(ConstBytes in, TQ_LOCATORINFO& v);
void encode(const TQ_LAYER_LOCKS& v, Bytes out);
void decode(ConstBytes in, TQ_LAYER_LOCKS& v);
void encode(const TQ_TABLE_LOCK& v, Bytes out);
void decode(ConstBytes in, TQ_TABLE_LOCK& v);
void encode(const TQ_VERSION_LOCK& v, Bytes out);
void decode(ConstBytes in, TQ_VERSION_LOCK& v);
void encode(const TQ_OBJECTLOCKINFO& v, Bytes out);
void decode(ConstBytes in, TQ_OBJECTLOCKINFO& v);
// out.size() 52, or 48 for the older form without the row-id type; the older decoder sets
// the row-id type to TQ_ROWID_NONE.
void encode(const TQ_COLUMN_DEF& v, Bytes out);
void decode(ConstBytes in, TQ_COLUMN_DEF& v);
void encode(const TQ_INPUT_DESC& v, Bytes out);
void decode(ConstBytes in, TQ_INPUT_DESC& v);
void encode(const TQ_REGINFO& v, Bytes out);
void decode(ConstBytes in, TQ_REGINFO& v);
void encode(const TQ_LOGINFO& v, Bytes out);
void decode(ConstBytes in, TQ_LOGINFO& v);
// out.size() 128, or 120 for the older form without the srid (which then decodes as 0).
// The receiver keeps its words at 0 and 112 (tag, projection object) and its text pointer;
// the text travels after the image.
void encode(const COORDREF& v, Bytes out);
void decode(ConstBytes in, COORDREF& v);
// out.size() 456, or 448 for the older form (layer mask and base layer id decode as 0).
// The receiver keeps its tag and its coordinate-reference pointer.
void encode(const TQ_LAYERINFO& v, Bytes out);
void decode(ConstBytes in, TQ_LAYERINFO& v);
// The receiver keeps its tag and its coordinate-reference pointer.
void encode(const TQ_SPATIALREFINFO& v, Bytes out);
void decode(ConstBytes in, TQ_SPATIALREFINFO& v);
// The 96-byte shape header. The Z and M slots say whether those arrays follow; the receiver
// keeps its tag, its array pointers, their room and its coordinate-reference pointer.
void encode(const FEATURE_STRUCT& v, Bytes out);
void decode(ConstBytes in, FEATURE_STRUCT& v);
// out.size() 512, or 504 for the older form without the two relation slots. The slot at 264
// carries the feature id unchanged for a feature-id filter and the shape's presence for a
// shape filter. The decoder leaves the shape and both relation pointers alone.
void encode(const TQ_FILTER& v, Bytes out);
void decode(ConstBytes in, TQ_FILTER& v);
// Whether a decoded header announces Z or M values.
bool header_has_z(ConstBytes in);
bool header_has_m(ConstBytes in);

}  // namespace vek::ch::image
