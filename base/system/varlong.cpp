// The exported varLONG functions over the coding in varlong.h.
#include "base/system/varlong.h"

#include <limits>

#include "vek/tqs_varlong.h"

extern "C" unsigned char* TQS_encode_varLONG(int32_t value, unsigned char* pos) {
  if (pos == nullptr || value == std::numeric_limits<int32_t>::min()) return nullptr;
  return vek::tqs::encode_varlong(value, pos);
}

extern "C" const unsigned char* TQS_decode_varLONG(const unsigned char* pos, int32_t* value) {
  if (value != nullptr) *value = 0;
  if (pos == nullptr || value == nullptr) return nullptr;
  // The longest coding: a reader over 5 bytes never looks further than the coding itself,
  // because it stops at the first byte without bit 0x80.
  vek::tqs::VarlongReader reader({pos, vek::tqs::kVarlongMaxBytes});
  int32_t v = 0;
  if (!reader.read(v)) return nullptr;
  *value = v;
  return pos + reader.pos();
}

extern "C" int TQS_size_varLONG_array(const int32_t* values, int count) {
  if (values == nullptr) return 0;
  int total = 0;
  for (int i = 0; i < count; ++i) total += vek::tqs::varlong_size(values[i]);
  return total;
}
