// Calls whose work is still to come: each answers "not implemented".
#include "outside/vekgeom/geom_internal.h"

extern "C" {

// Answers SG_NOT_IMPLEMENTED from each of these shape, search and relation entry points, so that
// callers get a defined result code. Parameters are left unnamed because nothing is read from
// them, and output arguments keep whatever the caller had put there. SgCompareCompile is the one
// exception: it clears its output pointer before it answers. Callers therefore have to look at the
// return code before they use an output.
int SgShapeGeneratePoint(int32_t, const SG_POINT*, const double*, const double*,
                         FEATURE_STRUCT*) { return SG_NOT_IMPLEMENTED; }
int SgShapeGenerateSimpleLine(int32_t, int32_t, const int32_t*, const SG_POINT*, const double*,
                              const double*, FEATURE_STRUCT*) { return SG_NOT_IMPLEMENTED; }
int SgShapeGenerateLine(int32_t, int32_t, const int32_t*, const SG_POINT*, const double*,
                        const double*, FEATURE_STRUCT*) { return SG_NOT_IMPLEMENTED; }
int SgShapeGeneratePolygon(int32_t, int32_t, const int32_t*, const SG_POINT*, const double*,
                           const double*, FEATURE_STRUCT*) { return SG_NOT_IMPLEMENTED; }
int SgShapeGenerateRectangle(const TQ_ENVELOPE*, FEATURE_STRUCT*) { return SG_NOT_IMPLEMENTED; }
int SgSubShapeGeneratePoint(int32_t, const SG_POINT*, const double*, const double*,
                            FEATURE_STRUCT*) { return SG_NOT_IMPLEMENTED; }
int SgSubGenerateLinearShape(int32_t, int32_t, const int32_t*, const SG_POINT*, const double*,
                             const double*, int32_t, FEATURE_STRUCT*) { return SG_NOT_IMPLEMENTED; }
int SgSubShapeGeneratePolygon(int32_t, int32_t, const int32_t*, const SG_POINT*, const double*,
                              const double*, FEATURE_STRUCT*) { return SG_NOT_IMPLEMENTED; }
int ZirShapeVerify(const FEATURE_STRUCT*) { return SG_NOT_IMPLEMENTED; }
int SgShapeAddPart(const FEATURE_STRUCT*, FEATURE_STRUCT*, int32_t) { return SG_NOT_IMPLEMENTED; }
// The size output is not written, so a caller must not allocate a buffer from it after this
// answer.
int SgShapeGetBinarySize(const FEATURE_STRUCT*, int32_t*) { return SG_NOT_IMPLEMENTED; }
int SgShapeToBinaryByteOrder(const FEATURE_STRUCT*, int32_t, int32_t, void*, int32_t*) {
  return SG_NOT_IMPLEMENTED;
}
// The target shape stays exactly as it was passed in.
int SgShapeFromBinaryByteOrder(FEATURE_STRUCT*, int32_t, int32_t, const void*) {
  return SG_NOT_IMPLEMENTED;
}
int SgSearchEnvelopeTest(SG_FEATURE_SPEC*, const ENVELOPE*, int32_t) { return SG_NOT_IMPLEMENTED; }
int SgSearchCompare(SG_FEATURE_SPEC*, const FEATURE_STRUCT*, int32_t, int32_t*, SG_RESULT_AREA*,
                    int32_t) { return SG_NOT_IMPLEMENTED; }
int SgRelationEvaluate(int32_t, int32_t, int32_t*, const SG_RESULT_AREA*, const char*) {
  return SG_NOT_IMPLEMENTED;
}
// The output is cleared even though the call fails, so a caller that frees the pointer without
// looking at the code passes null to free, which does nothing.
int SgCompareCompile(const char*, char** compiled) {
  // A null output address is tolerated here and gives the same result code.
  if (compiled != nullptr) *compiled = nullptr;
  return SG_NOT_IMPLEMENTED;
}

}  // extern "C"
