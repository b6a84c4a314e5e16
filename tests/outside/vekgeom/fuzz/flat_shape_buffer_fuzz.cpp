// Reads arbitrary bytes as a flat shape buffer in each byte order; whatever is accepted must
// write back in the size announced and read again with the same number of points.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "outside/vekgeom/vekgeom.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  const uint8_t none = 0;
  if (data == nullptr) data = &none;
  FEATURE_STRUCT* shape = nullptr;
  FEATURE_STRUCT* again = nullptr;
  if (SgShapeCreate(nullptr, &shape) != SG_SUCCESS) std::abort();
  if (SgShapeCreate(nullptr, &again) != SG_SUCCESS) std::abort();
  for (int32_t order : {SG_LITTLE_ENDIAN, SG_BIG_ENDIAN}) {
    if (SgShapeFromBinaryByteOrder(shape, order, static_cast<int32_t>(size), data) != SG_SUCCESS) {
      continue;
    }
    int32_t need = 0;
    if (SgShapeGetBinarySize(shape, &need) != SG_SUCCESS) std::abort();
    std::vector<uint8_t> out(static_cast<size_t>(need));
    int32_t written = 0;
    if (SgShapeToBinaryByteOrder(shape, order, need, out.data(), &written) != SG_SUCCESS ||
        written != need) {
      std::abort();
    }
    if (SgShapeFromBinaryByteOrder(again, order, written, out.data()) != SG_SUCCESS) std::abort();
    int32_t before = 0, after = 0;
    if (SgShapeGetNumPoints(shape, 0, 0, &before) != SG_SUCCESS ||
        SgShapeGetNumPoints(again, 0, 0, &after) != SG_SUCCESS || before != after) {
      std::abort();
    }
  }
  SgShapeFree(again);
  SgShapeFree(shape);
  return 0;
}
