// Shape buffers from a peer: conversion to SDO_GEOMETRY and back, densifying and byte-order
// conversion must stay inside the bytes they are given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "dblayer/oci8/sdo/sdo_geometry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const auto n = static_cast<int32_t>(size);
  for (int32_t layer = 0; layer < 4; ++layer) {
    sdoGEOMETRY* g = sdoGEOMETRY_FromShapeBuffer(data, n, layer & 1, layer >> 1);
    if (g == nullptr) continue;
    void* buf = nullptr;
    int32_t cap = 0, out = 0, type = 0, orient = 0;
    sdoGEOMETRY_ToShapeBuffer(g, &cap, &buf, &out, &type, &orient);
    sdoGEOMETRY_ReverseOrientation(g);
    std::free(buf);
    sdoGEOMETRY_Free(g);
  }
  int32_t copy_size = 0;
  std::free(db_sqltype_densify_curves(data, n, &copy_size));
  std::vector<uint8_t> copy(data, data + size);
  db_sqltype_swap_shape_buffer(copy.data(), n, 0);
  copy.assign(data, data + size);
  db_sqltype_swap_shape_buffer(copy.data(), n, 1);
  return 0;
}
