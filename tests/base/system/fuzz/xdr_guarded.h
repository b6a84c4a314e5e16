// Decodes one XDR record for the fuzz targets between guard bytes that no decoder may touch;
// a decoded record encodes again, and its texts are released afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "vek/xdr_records.h"

namespace vek::fuzz {

template <typename T>
void decode(const uint8_t* data, size_t size, bool_t (*proc)(XDR*, T*)) {
  struct {
    unsigned char front[16];
    T record;
    unsigned char back[16];
  } box;
  std::memset(&box, 0xA5, sizeof box);
  std::memset(&box.record, 0, sizeof box.record);
  XDR x;
  xdrmem_create(&x, reinterpret_cast<char*>(const_cast<uint8_t*>(data)),
                static_cast<u_int>(size), XDR_DECODE);
  const bool_t ok = proc(&x, &box.record);
  xdr_destroy(&x);
  for (unsigned char c : box.front) {
    if (c != 0xA5) __builtin_trap();
  }
  for (unsigned char c : box.back) {
    if (c != 0xA5) __builtin_trap();
  }
  if (ok) {
    std::vector<char> out(size + 4096);
    XDR e;
    xdrmem_create(&e, out.data(), static_cast<u_int>(out.size()), XDR_ENCODE);
    proc(&e, &box.record);
    xdr_destroy(&e);
  }
  XDR release{};
  release.x_op = XDR_FREE;
  proc(&release, &box.record);
}

}  // namespace vek::fuzz
