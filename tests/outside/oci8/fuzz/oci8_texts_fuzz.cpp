// The database stand-in's texts from the server: the first byte picks a decimal number, a
// collection of numbers, or a row of an object type (a number, a string, an embedded object
// of two numbers and a collection of numbers); the rest is the server's text. What is read
// is written back to text, and the objects are freed with the environment.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "outside/oci8/handles.h"
#include "outside/oci8/object.h"
#include "outside/oci8/oci.h"

namespace {

using vek::oci8::number_from_text;
using vek::oci8::number_to_text;
using Kind = OCIType::Kind;

constexpr std::size_t kInd = sizeof(OCIInd);

OCIType::Attr attr(const char* name, Kind kind, const OCIType* type, std::size_t offset,
                   std::size_t ind_offset) {
  OCIType::Attr a;
  a.name = name, a.kind = kind, a.type = type, a.offset = offset, a.ind_offset = ind_offset;
  return a;
}

// The types, laid out as the stand-in lays out what it loads from the catalogue.
struct Types {
  OCIType numbers, pair, row;
  Types() {
    numbers.code = OCI_TYPECODE_VARRAY, numbers.size = numbers.align = sizeof(void*);
    numbers.elem_kind = Kind::kNumber, numbers.name = "NUMBERS";
    pair.code = OCI_TYPECODE_OBJECT, pair.name = "PAIR";
    pair.attrs = {attr("A", Kind::kNumber, nullptr, 0, kInd),
                  attr("B", Kind::kNumber, nullptr, sizeof(OCINumber), 2 * kInd)};
    pair.size = 2 * sizeof(OCINumber), pair.align = 1, pair.ind_size = 3 * kInd;
    row.code = OCI_TYPECODE_OBJECT, row.name = "ROW";
    const std::size_t s_at = 24;  // after the number, aligned for the string pointer
    const std::size_t p_at = s_at + sizeof(void*);
    const std::size_t c_at = p_at + 48;  // the pair's 44 bytes, aligned for the pointer
    row.attrs = {attr("N", Kind::kNumber, nullptr, 0, kInd),
                 attr("S", Kind::kString, nullptr, s_at, 2 * kInd),
                 attr("P", Kind::kObject, &pair, p_at, 3 * kInd),
                 attr("C", Kind::kCollection, &numbers, c_at, 3 * kInd + pair.ind_size)};
    row.size = c_at + sizeof(void*), row.align = sizeof(void*);
    row.ind_size = 4 * kInd + pair.ind_size;
  }
};

void round_trip(OCIEnv* env, const OCIType* t, const std::string& text) {
  void* value = nullptr;
  void* ind = nullptr;
  if (vek::oci8::object_define(env, t, &value, &ind, text.data(), text.size(), false) != 0) {
    return;
  }
  std::optional<std::string> back;
  vek::oci8::object_bind_text(env, t, value, ind, back);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 1 << 16) return 0;
  static const Types types;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0: {
      OCINumber n{};
      if (number_from_text(text, n)) {
        OCINumber again{};
        if (!number_from_text(number_to_text(n), again)) __builtin_trap();
      }
      break;
    }
    default: {
      OCIEnv* env = nullptr;
      if (OCIEnvInit(&env, OCI_DEFAULT, 0, nullptr) != OCI_SUCCESS) return 0;
      round_trip(env, data[0] % 3 == 1 ? &types.numbers : &types.row, text);
      OCIHandleFree(env, OCI_HTYPE_ENV);
      break;
    }
  }
  return 0;
}
