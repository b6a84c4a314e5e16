// Compiles arbitrary text as a relation text; a compiled program must evaluate, and the text
// and its compiled form must give the same answer.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "outside/vekgeom/vekgeom.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  char* compiled = nullptr;
  const int rc = SgCompareCompile(text.c_str(), &compiled);
  if (rc != SG_SUCCESS) {
    if (rc != SG_RELATION_SYNTAX_ERROR || compiled != nullptr) std::abort();
    return 0;
  }
  SG_RESULT_AREA result{};
  result.flags = SG_RESULT_MATRIX;
  for (const char* matrix : {"FF2FF1212", "0F2FF1FF2", "212101212"}) {
    for (int i = 0; i < 10; ++i) result.matrix[i] = matrix[i];
    const int a = SgRelationEvaluate(SG_AREA_SHAPE, SG_AREA_SHAPE, nullptr, &result, compiled);
    const int b = SgRelationEvaluate(SG_AREA_SHAPE, SG_AREA_SHAPE, nullptr, &result, text.c_str());
    if ((a != 0 && a != 1) || a != b) std::abort();
  }
  std::free(compiled);
  return 0;
}
