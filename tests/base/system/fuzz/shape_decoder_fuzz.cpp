// Fuzz target for the shape decoder. Input: a 4-byte little-endian point count, one byte of
// switches (1 skip, 2 the record has an annotation, 4 it has a CAD object), then the buffer.
// A buffer that decodes is coded again and must decode to the same points.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "base/system/comp_feature_internal.h"
#include "vek/tqs_anno.h"
#include "vek/tqs_shape.h"

namespace {

TQ_CAD* S_new_cad() {
  auto* cad = static_cast<TQ_CAD*>(std::calloc(1, sizeof(TQ_CAD)));
  if (cad != nullptr) std::memcpy(cad->tag, TQ_CAD_TAG, 4);
  return cad;
}

void S_prepare(TQS_COMP_FEATURE& f, int32_t points, uint8_t switches) {
  f.shape.numofpts = points;
  if ((switches & 2) != 0) TQS_anno_create(&f.anno);
  if ((switches & 4) != 0) f.cad = S_new_cad();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  int32_t points = 0;
  std::memcpy(&points, data, 4);
  // Bounded so that a fuzzer spends its time in the decoder, not in large allocations.
  if (points > 100000) return 0;
  const uint8_t switches = data[4];
  const std::span<const uint8_t> buffer(data + 5, size - 5);

  TQS_COMP_FEATURE f{};
  S_prepare(f, points, switches);
  const bool skip = (switches & 1) != 0;
  if (vek::tqs::uncompress(f, buffer, skip) == 0 && !skip && buffer.size() > 5) {
    int32_t bits = 0;
    if ((buffer[5] & TQS_CONTENT_Z) != 0) bits |= TQS_SHAPE_HAS_Z;
    if ((buffer[5] & TQS_CONTENT_M) != 0) bits |= TQS_SHAPE_HAS_M;
    bits |= TQS_SHAPE_HAS_ANNO | TQS_SHAPE_HAS_CAD;
    TQS_COMP_FEATURE copy{};
    copy.shape.numofpts = f.shape.numofpts;
    const size_t n = static_cast<size_t>(f.shape.numofpts);
    POINT* saved = static_cast<POINT*>(std::malloc(n * sizeof(POINT) + 1));
    if (saved != nullptr && n > 0) std::memcpy(saved, f.shape.points, n * sizeof(POINT));
    if (saved != nullptr && TQS_feature_compress(&f, bits) == 0) {
      S_prepare(copy, f.shape.numofpts, switches);
      const int32_t length = TQS_get_compressed_buffer_size(&f);
      if (length < 8 || TQS_comp_feature_alloc_by_size(&copy, bits, length) != 0) {
        __builtin_trap();
      }
      std::memcpy(copy.buffer, f.buffer, static_cast<size_t>(length));
      if (TQS_feature_uncompress(0, &copy) != 0) __builtin_trap();
      if (n > 0 && std::memcmp(copy.shape.points, saved, n * sizeof(POINT)) != 0) {
        __builtin_trap();
      }
    }
    std::free(saved);
    TQS_comp_feature_free(&copy);
  }
  TQS_comp_feature_free(&f);
  return 0;
}
