// The client's annotation calls over the system's annotation objects.
#include <cstring>

#include "shape_internal.h"
#include "vek/vek_codes.h"
#include "vekapi/tq_anno.h"

namespace {

using namespace vekapi::shape;

// Checks the arguments of the annotation calls and passes the work to the system's annotation
// object, or reads and writes its fields directly. Whole numbers sit in the ints array and number
// pairs in the doubles array, each reached by a fixed slot, while leader and placement are shapes.
// Apart from create and free, each call begins with this check, so a null or unusable object gives
// TQ_ANNO_NOT_INITIALIZED before other arguments are looked at.
int live_anno(const TQ_ANNO* anno) {
  return anno != nullptr && TQS_anno_info_ok(anno) == 0 ? TQ_SUCCESS : TQ_ANNO_NOT_INITIALIZED;
}

// The system's out-of-memory code is the server's; the client has its own.
int client_code(int rc) { return rc == TQ_SHARED_REGION_EXISTS ? TQ_CLIENT_OUT_OF_MEMORY : rc; }

// An annotation without this shape holds a null pointer; the caller then gets a point shape
// generated from zero points and a success code, not an error. The target shape must already
// exist, which the callers test with check.
int copy_out(const FEATURE_STRUCT* from, TQS_COMP_FEATURE* shape) {
  if (from == nullptr)
    return map(SgSubShapeGeneratePoint(0, nullptr, nullptr, nullptr, &shape->shape));
  return map(SgShapeDuplicate(from, &shape->shape));
}

// The slot names the first of two neighbouring doubles: 0 reads elements 0 and 1, 2 reads elements
// 2 and 3. Pairs therefore start at even slots, or they would overlap.
int get_pair(const TQ_ANNO* anno, int at, double* first, double* second) {
  if (int rc = live_anno(anno); rc != TQ_SUCCESS) return rc;
  if (first == nullptr || second == nullptr) return TQ_NULL_ARGUMENT;
  *first = anno->doubles[at];
  *second = anno->doubles[at + 1];
  return TQ_SUCCESS;
}

int set_pair(TQ_ANNO* anno, int at, double first, double second) {
  if (int rc = live_anno(anno); rc != TQ_SUCCESS) return rc;
  anno->doubles[at] = first;
  anno->doubles[at + 1] = second;
  return TQ_SUCCESS;
}

int get_int(const TQ_ANNO* anno, int at, int32_t* value) {
  if (int rc = live_anno(anno); rc != TQ_SUCCESS) return rc;
  if (value == nullptr) return TQ_NULL_ARGUMENT;
  *value = anno->ints[at];
  return TQ_SUCCESS;
}

// The slot is not range checked, so callers pass constants that fit the array. The value is stored
// as given.
int set_int(TQ_ANNO* anno, int at, int32_t value) {
  if (int rc = live_anno(anno); rc != TQ_SUCCESS) return rc;
  anno->ints[at] = value;
  return TQ_SUCCESS;
}

}  // namespace

extern "C" {

int TQ_anno_create(TQ_ANNO** anno) { return client_code(TQS_anno_create(anno)); }

void TQ_anno_free(TQ_ANNO* anno) { TQS_anno_free(anno); }

// The target must be a created annotation as well; this call fills it and does not allocate the
// handle.
int TQ_anno_duplicate(const TQ_ANNO* source, TQ_ANNO* target) {
  if (int rc = live_anno(source); rc != TQ_SUCCESS) return rc;
  if (int rc = live_anno(target); rc != TQ_SUCCESS) return rc;
  return client_code(TQS_anno_copy(source, target));
}

// Slots of the ints array: 0 justification, 1 level, 2 symbol. A getter and its setter must name
// the same slot.
int TQ_anno_get_justification(const TQ_ANNO* anno, int32_t* v) { return get_int(anno, 0, v); }
int TQ_anno_set_justification(TQ_ANNO* anno, int32_t v) { return set_int(anno, 0, v); }
int TQ_anno_get_level(const TQ_ANNO* anno, int32_t* v) { return get_int(anno, 1, v); }
int TQ_anno_set_level(TQ_ANNO* anno, int32_t v) { return set_int(anno, 1, v); }
int TQ_anno_get_symbol(const TQ_ANNO* anno, int32_t* v) { return get_int(anno, 2, v); }
int TQ_anno_set_symbol(TQ_ANNO* anno, int32_t v) { return set_int(anno, 2, v); }

int TQ_anno_get_offset(const TQ_ANNO* anno, double* first, double* second) {
  return get_pair(anno, 0, first, second);
}
int TQ_anno_set_offset(TQ_ANNO* anno, double first, double second) {
  return set_pair(anno, 0, first, second);
}
int TQ_anno_get_text_size(const TQ_ANNO* anno, double* first, double* second) {
  return get_pair(anno, 2, first, second);
}
int TQ_anno_set_text_size(TQ_ANNO* anno, double first, double second) {
  return set_pair(anno, 2, first, second);
}

// There is no size argument: the buffer must have room for TQ_ANNO_TEXT_SIZE bytes, terminator
// included.
int TQ_anno_get_text(const TQ_ANNO* anno, char* buffer) {
  if (int rc = live_anno(anno); rc != TQ_SUCCESS) return rc;
  if (buffer == nullptr) return TQ_NULL_ARGUMENT;
  // The bound keeps the scan inside the field even if it holds no terminator.
  const size_t n = strnlen(anno->text, TQ_ANNO_TEXT_SIZE - 1);
  std::memcpy(buffer, anno->text, n);
  buffer[n] = '\0';
  return TQ_SUCCESS;
}

int TQ_anno_set_text(TQ_ANNO* anno, const char* text) {
  if (int rc = live_anno(anno); rc != TQ_SUCCESS) return rc;
  if (text == nullptr) return TQ_NULL_ARGUMENT;
  const size_t n = std::strlen(text);
  // A text of exactly TQ_ANNO_TEXT_SIZE characters is refused too, as its terminator would not
  // fit. The old text then stays.
  if (n >= TQ_ANNO_TEXT_SIZE) return TQ_INVALID_ARGUMENT;
  std::memcpy(anno->text, text, n + 1);
  return TQ_SUCCESS;
}

int TQ_anno_get_leader(const TQ_ANNO* anno, TQS_COMP_FEATURE* shape) {
  if (int rc = live_anno(anno); rc != TQ_SUCCESS) return rc;
  if (int rc = check(shape); rc != TQ_SUCCESS) return rc;
  return copy_out(anno->leader, shape);
}

int TQ_anno_set_leader(TQ_ANNO* anno, const TQS_COMP_FEATURE* shape) {
  if (int rc = live_anno(anno); rc != TQ_SUCCESS) return rc;
  if (int rc = check(shape); rc != TQ_SUCCESS) return rc;
  return client_code(TQS_anno_set_leader(anno, &shape->shape));
}

int TQ_anno_get_placement(const TQ_ANNO* anno, TQS_COMP_FEATURE* shape) {
  if (int rc = live_anno(anno); rc != TQ_SUCCESS) return rc;
  if (int rc = check(shape); rc != TQ_SUCCESS) return rc;
  return copy_out(anno->placement, shape);
}

int TQ_anno_set_placement(TQ_ANNO* anno, const TQS_COMP_FEATURE* shape) {
  if (int rc = live_anno(anno); rc != TQ_SUCCESS) return rc;
  if (int rc = check(shape); rc != TQ_SUCCESS) return rc;
  return client_code(TQS_anno_set_placement(anno, &shape->shape));
}

}  // extern "C"
