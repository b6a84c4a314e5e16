// Lineage sizes and the filter block of the filter readers.
#include "base/system/wire_shared.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <span>

#include "base/system/transport.h"
#include "base/system/varlong.h"
#include "vek/tqs_varlong.h"

namespace vek::ch {

// Measures lineages, which are a varLONG body length followed by the body, and manages the heap
// memory of received shapes and filters. lineage_bytes gives the whole size, or 0 for an unusable
// length, while lineage_fits checks a lineage against a known byte count. Filters live in one
// block whose relation texts follow the records; alloc_filter_block, filter_relation_slot and
// free_filter_block must be given the same count.
std::int32_t lineage_bytes(const std::uint8_t* lineage) {
  std::int32_t body = 0;
  if (TQS_decode_varLONG(lineage, &body) == nullptr) return 0;
  if (body < 0 || body > kAllocatedTextRoom) return 0;
  return body + TQS_size_varLONG_array(&body, 1);
}

// The body must fill the rest exactly: a body of 100 has a 2-byte prefix, so length 102 fits and
// 103 does not.
bool lineage_fits(const std::uint8_t* lineage, std::int32_t length) {
  if (lineage == nullptr || length <= 0) return false;
  vek::tqs::VarlongReader reader(std::span(lineage, static_cast<std::size_t>(length)));
  std::int32_t body = 0;
  if (!reader.read(body) || body < 0 || body > kAllocatedTextRoom) return false;
  return static_cast<std::size_t>(body) == reader.remaining();
}

// Reads the XY points and only allocates Z and M, which the caller still has to fill. The shape is
// changed only on success; on failure the arrays made here are freed.
int receive_shape_arrays(FEATURE_STRUCT& shape, std::int32_t n, bool with_z, bool with_m,
                         const std::function<bool(POINT*, std::int32_t)>& read_xy) {
  constexpr std::int32_t kStep = 1 << 16;  // points reserved ahead of the bytes
  POINT* xy = nullptr;
  std::int32_t have = 0;
  while (have < n) {
    // Memory grows with the points that have arrived, not with the announced count, so a large
    // count without data cannot reserve it all. For n = 200000 the steps are 65536, 65536 and
    // 68928.
    const std::int32_t take = std::min(n - have, std::max(have, kStep));
    auto* grown = static_cast<POINT*>(
        std::realloc(xy, static_cast<std::size_t>(have + take) * sizeof(POINT)));
    if (grown == nullptr) return std::free(xy), kReaderOutOfMemory;
    xy = grown;
    if (!read_xy(xy + have, take)) return std::free(xy), -1;
    have += take;
  }
  // A shape without points still gets a non-null array, with room for one point.
  if (xy == nullptr && (xy = static_cast<POINT*>(std::malloc(sizeof(POINT)))) == nullptr) {
    return kReaderOutOfMemory;
  }
  const auto count = static_cast<std::size_t>(n);
  auto* zs = with_z ? static_cast<std::int32_t*>(std::malloc(count * 4)) : nullptr;
  auto* ms = with_m ? static_cast<std::int32_t*>(std::malloc(count * 4)) : nullptr;
  if ((with_z && zs == nullptr) || (with_m && ms == nullptr)) {
    std::free(xy), std::free(zs), std::free(ms);
    return kReaderOutOfMemory;
  }
  shape.points = xy, shape.z = zs, shape.m = ms, shape.alloc_pts = n;
  return 0;
}

// The pointers are cleared so that a second call frees nothing twice.
void free_shape_arrays(FEATURE_STRUCT& shape) {
  std::free(shape.points), std::free(shape.z), std::free(shape.m);
  shape.points = nullptr, shape.z = nullptr, shape.m = nullptr;
}

TQ_FILTER* alloc_filter_block(std::int32_t count) {
  if (count <= 0) return nullptr;
  const auto n = static_cast<std::size_t>(count);
  // Zeroing leaves each shape pointer null, so free_filter_block also works on a block that was
  // only partly filled.
  return static_cast<TQ_FILTER*>(
      std::calloc(1, n * sizeof(TQ_FILTER) + n * static_cast<std::size_t>(kFilterRelationRoom)));
}

char* filter_relation_slot(TQ_FILTER* block, std::int32_t count, std::int32_t k) {
  char* texts = reinterpret_cast<char*>(block + count);
  return texts + static_cast<std::ptrdiff_t>(k) * kFilterRelationRoom;
}

void free_filter_block(std::int32_t count, TQ_FILTER* block) {
  if (block == nullptr) return;
  for (std::int32_t k = 0; k < count; ++k) {
    TQS_COMP_FEATURE* shape = block[k].shape;
    if (shape == nullptr) continue;
    // The coordinate reference goes before the shape that holds it, and each pointer is cleared
    // once freed so the following calls do not meet a stale one.
    if (COORDREF* c = shape->shape.coordref; c != nullptr) {
      std::free(c->srtext);
      c->srtext = nullptr;
      SgCoordRefFree(c);
      shape->shape.coordref = nullptr;
    }
    TQS_comp_feature_free(shape);
    std::free(shape);
    block[k].shape = nullptr;
  }
  std::free(block);
}

}  // namespace vek::ch
