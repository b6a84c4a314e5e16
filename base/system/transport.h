// The seam between the channel and its transports. The channel looks up the transport of
// its communication type and calls the operation of the same name on it. The operations
// are the rows of base/system/channel_ops.def; each is a pure member here, so a transport
// that lacks one does not build (one that cannot carry a value answers -1 itself). The native
// transports (socket, and later the two memory transports) derive from NativeTransport,
// which carries every value as its native image over two byte primitives; the XDR
// transport derives from Transport directly. One thread at a time uses a transport.
#pragma once

#include <cstdint>

#include "base/system/result_codes.h"
#include "outside/vekgeom/vekgeom.h"
#include "vek/tq_column_def.h"
#include "vek/tq_filter.h"
#include "vek/tq_layerinfo.h"
#include "vek/tq_rasinfo.h"
#include "vek/tq_records.h"
#include "vek/tq_reginfo.h"
#include "vek/tq_wire_records.h"
#include "vek/tqs_loginfo.h"
#include "vek/tqs_shape.h"
#include "vek/vek_codes.h"
#include "vek/vek_types.h"

namespace vek::ch {

// The room that readers give each value whose bound the wire does not carry. A peer that
// announces more is refused with -1 and the transport is marked failed.
inline constexpr std::int32_t kStringRoom = 4097;        // 4096 characters and the terminator
inline constexpr std::int32_t kBlobSegmentRoom = 60000;  // the row transfer's segment
inline constexpr std::int32_t kShortArrayRoom = 32000;
inline constexpr std::int32_t kRecordListRoom = 5000;  // layers, states, versions, ...
inline constexpr std::int32_t kLockListRoom = 10000;   // lock lists, object locks
inline constexpr std::int32_t kBandListRoom = 20000;   // raster bands
inline constexpr std::int32_t kFidArrayRoom = 32000;
inline constexpr std::int32_t kAllocatedTextRoom = 1 << 20;  // dynamic strings, clauses, lineages
inline constexpr std::int32_t kShapePointRoom = 1 << 23;  // points of a shape read with allocation
inline constexpr std::int32_t kCompressedShapeRoom = 1 << 26;  // bytes of a compressed shape
// Fixed receiving buffers of the records that carry strings.
inline constexpr std::int32_t kConstructNameRoom = 194;
inline constexpr std::int32_t kQueryColumnRoom = 259;
inline constexpr std::int32_t kQueryHintRoom = 1024;
inline constexpr std::int32_t kIndexColumnRoom = 33;
inline constexpr std::int32_t kIndexNameRoom = 32;
inline constexpr std::int32_t kLocatorNameRoom = 33;
inline constexpr std::int32_t kLocatorValueRoom = 256;

class Transport {
 public:
  Transport() = default;
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;
  virtual ~Transport() = default;

  // Once failed (a peer broke a bound), every later operation gives -1.
  bool failed() const noexcept { return failed_; }
  void mark_failed() noexcept { failed_ = true; }
  // The bytes read ahead and not yet taken; -1 when the transport cannot say without asking
  // the system.
  virtual int read_ahead() const { return -1; }

#define VEK_TRANSPORT_CONTROL(name, params) virtual int name params = 0;
#define VEK_TRANSPORT_OP(name, params) virtual int name params = 0;
#include "base/system/channel_ops.def"

 private:
  bool failed_ = false;
};

// Carries every value as its native image (docs/formats/native_images.md) over the two
// byte primitives of a concrete transport.
class NativeTransport : public Transport {
 public:
  // Both give n when all n bytes moved, -1 otherwise.
  virtual int write_bytes(const void* data, std::int32_t n) = 0;
  virtual int read_bytes(void* buffer, std::int32_t n) = 0;
  // True for a transport whose filter arrays keep the current records (with their compiled
  // relations) on an old-protocol channel; only the shapes' coordinate references take the
  // older form there.
  virtual bool current_filter_records() const { return false; }

#define VEK_TRANSPORT_OP(name, params) int name params override;
#define VEK_NATIVE_OP(name, params) int name params;
#include "base/system/channel_ops.def"

  // The point arrays of a shape whose header was just moved: XY, then Z and M as the shape
  // has them. The reader fills the receiver's own arrays, which must hold its point count
  // (else the transport is failed); Z or M values that follow without an array of the
  // receiver's are read and dropped, and an array of the receiver's that nothing fills is
  // zeroed.
  int write_shape_points(const FEATURE_STRUCT* v);
  int read_shape_points(FEATURE_STRUCT* v, bool z_follows, bool m_follows);

 public:
  // All n bytes, or -1; -1 at once once the transport has failed.
  int put(const void* data, std::int32_t n);
  int get(void* buffer, std::int32_t n);
  // Refuses a count the reader has no room for: -1 and the transport is failed.
  int refuse();
};

}  // namespace vek::ch
