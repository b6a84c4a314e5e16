// Annotation objects: life cycle, leader and placement shapes, copy and size. Coding them
// into the compressed buffer is comp_feature.cpp's.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/system/result_codes.h"
#include "base/system/anno_internal.h"
#include "vek/tqs_anno.h"
#include "vek/tqs_validate.h"
#include "vek/vek_codes.h"

namespace vek::tqs {

// Manages the life of an annotation record, which starts zeroed with a live tag, takes its own
// copies of a leader and a placement shape, and gives up what it owns on release. The tag carries
// the state: TQS_initialize_anno writes the live value, TQS_anno_free overwrites it, and the
// setters and the size query refuse a record without it. Both setters run through S_set_shape,
// which holds the two shapes to one coordinate reference before copy_shape stores the copy.
// TQS_anno_copy reuses the shapes and alignment block the target already has, so a target must be
// initialized before its first copy.
bool anno_live(const TQ_ANNO* anno) {
  return anno != nullptr && std::memcmp(anno->tag, TQ_ANNO_TAG, 4) == 0;
}

void free_shape(FEATURE_STRUCT*& shape) {
  SgShapeFree(shape);
  // The reference is the caller's own field, so a later copy_shape sees null and creates a new
  // shape instead of writing into freed memory.
  shape = nullptr;
}

int copy_shape(const FEATURE_STRUCT* source, FEATURE_STRUCT*& target) {
  if (target == nullptr) {
    const int rc = SgShapeCreate(nullptr, &target);
    if (rc != SG_SUCCESS) {
      // Keeps the slot null after a failed create, whatever the call left in it, so later code
      // does not take it for a shape.
      target = nullptr;
      return TQS_map_shape_error_to_vek(rc);
    }
  }
  // An existing target is overwritten in place. If the duplicate fails, a shape created above
  // stays in the slot and is freed with it.
  return TQS_map_shape_error_to_vek(SgShapeDuplicate(source, target));
}

void release_anno_contents(TQ_ANNO& anno) {
  free_shape(anno.placement);
  free_shape(anno.leader);
  TQS_anno_alignment_free(&anno.alignment);
}

}  // namespace vek::tqs

namespace {

using vek::tqs::anno_live;

// A coordinate reference made for one comparison, with the text buffer a holder provides.
class TempCoordRef {
 public:
  TempCoordRef() {
    rc_ = SgCoordRefCreate(&ref_);
    if (rc_ != SG_SUCCESS) {
      ref_ = nullptr;
      return;
    }
    ref_->srtext = static_cast<char*>(std::calloc(SG_COORDREF_TEXT_SIZE, 1));
    // ref_ stays set here although the status is a failure, and the destructor still has to
    // release it.
    if (ref_->srtext == nullptr) rc_ = SG_OUT_OF_MEMORY;
  }
  ~TempCoordRef() {
    if (ref_ != nullptr) {
      std::free(ref_->srtext);
      // The text buffer belongs to this class, so its pointer is cleared before SgCoordRefFree can
      // see a dangling one.
      ref_->srtext = nullptr;
      SgCoordRefFree(ref_);
    }
  }
  TempCoordRef(const TempCoordRef&) = delete;
  TempCoordRef& operator=(const TempCoordRef&) = delete;
  // Must be SG_SUCCESS before get() is used, because ref_ may be null or lack its text buffer.
  int status() const { return rc_; }
  COORDREF* get() const { return ref_; }

 private:
  COORDREF* ref_ = nullptr;
  int rc_ = SG_SUCCESS;
};

// Geometry code: 0 when shape may share the annotation with other (null: nothing to match).
int S_same_coordref(const FEATURE_STRUCT* shape, const FEATURE_STRUCT* other) {
  if (other == nullptr) return SG_SUCCESS;
  TempCoordRef mine, theirs;
  if (mine.status() != SG_SUCCESS) return mine.status();
  if (theirs.status() != SG_SUCCESS) return theirs.status();
  int rc = SgShapeGetCoordRef(shape, mine.get());
  if (rc == SG_SUCCESS) rc = SgShapeGetCoordRef(other, theirs.get());
  if (rc != SG_SUCCESS) return rc;
  return SgCoordRefIsEqual(mine.get(), theirs.get()) != 0 ? SG_SUCCESS
                                                          : SG_INCOMPATIBLE_COORDREFS;
}

// Sets one of the two annotation shapes; other is the one it must agree with.
int S_set_shape(TQ_ANNO* anno, FEATURE_STRUCT*& slot, const FEATURE_STRUCT* other,
                const FEATURE_STRUCT* shape) {
  const int ok = TQS_anno_info_ok(anno);
  if (ok != TQ_SUCCESS) return ok;
  if (shape == nullptr) return TQ_INVALID_SHAPE_OBJECT;
  if (SgShapeIsNil(shape) != 0) {
    // Passing a nil shape is how a caller removes one: the slot is emptied without looking at the
    // other shape. A null pointer is an error instead.
    vek::tqs::free_shape(slot);
    return TQ_SUCCESS;
  }
  // Runs before the copy, so a mismatch leaves the shape already in the slot untouched.
  const int rc = S_same_coordref(shape, other);
  if (rc != SG_SUCCESS) return TQS_map_shape_error_to_vek(rc);
  return vek::tqs::copy_shape(shape, slot);
}

// Estimates the bytes from the allocated points rather than walking the shape. With z and m both
// present, 10 allocated points add 10 * (sizeof(POINT) + 8) to the fixed part.
int32_t S_shape_size(const FEATURE_STRUCT* shape) {
  if (shape == nullptr) return 0;
  int64_t per_point = static_cast<int64_t>(sizeof(POINT));
  if (shape->z != nullptr) per_point += static_cast<int64_t>(sizeof(int32_t));
  if (shape->m != nullptr) per_point += static_cast<int64_t>(sizeof(int32_t));
  // The sum is 64-bit and a negative alloc_pts counts as 0, so the result can neither wrap nor
  // fall below the fixed part. It is then capped at INT32_MAX.
  const int64_t size = static_cast<int64_t>(sizeof(FEATURE_STRUCT) + sizeof(COORDREF)) +
                       std::max<int64_t>(shape->alloc_pts, 0) * per_point;
  return static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX));
}

}  // namespace

extern "C" int TQS_anno_create(TQ_ANNO** anno) {
  if (anno == nullptr) return TQ_NULL_ARGUMENT;
  auto* created = static_cast<TQ_ANNO*>(std::calloc(1, sizeof(TQ_ANNO)));
  if (created == nullptr) return vek::kOutOfMemory;
  // The caller's pointer is written only after this, so a failed create leaves it as it was.
  TQS_initialize_anno(created);
  *anno = created;
  return TQ_SUCCESS;
}

extern "C" int TQS_initialize_anno(TQ_ANNO* anno) {
  if (anno == nullptr) return TQ_NULL_ARGUMENT;
  // Wipes the shape and alignment pointers without freeing them. Use it on raw memory or on a
  // record whose contents have been released, otherwise those blocks are lost.
  std::memset(anno, 0, sizeof(TQ_ANNO));
  anno->ints[2] = 7;
  std::memcpy(anno->tag, TQ_ANNO_TAG, 4);
  return TQ_SUCCESS;
}

extern "C" int TQS_anno_info_ok(const TQ_ANNO* anno) {
  return anno_live(anno) ? TQ_SUCCESS : TQ_ANNO_NOT_INITIALIZED;
}

extern "C" void TQS_anno_free(TQ_ANNO* anno) {
  if (anno == nullptr) return;
  vek::tqs::release_anno_contents(*anno);
  std::memcpy(anno->tag, TQ_ANNO_FREED_TAG, 4);
  std::free(anno);
}

extern "C" int TQS_anno_set_leader(TQ_ANNO* anno, const FEATURE_STRUCT* shape) {
  // S_set_shape repeats this check, but it is needed here too: the call below forms references to
  // members of anno, which must not happen on a null pointer.
  if (!anno_live(anno)) return TQ_ANNO_NOT_INITIALIZED;
  return S_set_shape(anno, anno->leader, anno->placement, shape);
}

extern "C" int TQS_anno_set_placement(TQ_ANNO* anno, const FEATURE_STRUCT* shape) {
  if (!anno_live(anno)) return TQ_ANNO_NOT_INITIALIZED;
  return S_set_shape(anno, anno->placement, anno->leader, shape);
}

extern "C" int TQS_anno_copy(const TQ_ANNO* source, TQ_ANNO* target) {
  if (source == nullptr || target == nullptr) return TQ_NULL_ARGUMENT;
  if (source == target) return TQ_SUCCESS;
  std::memcpy(target->ints, source->ints, sizeof(target->ints));
  std::memcpy(target->doubles, source->doubles, sizeof(target->doubles));
  std::memcpy(target->tag, TQ_ANNO_TAG, 4);
  // Stops one short of the field size, so the terminator written below fits even when the source
  // text fills its field without one.
  const size_t text = strnlen(source->text, TQ_ANNO_TEXT_SIZE - 1);
  std::memcpy(target->text, source->text, text);
  target->text[text] = '\0';
  if (source->alignment != nullptr) {
    // The target's own block is reused when it has one, and the two records never share a block.
    if (target->alignment == nullptr && TQS_anno_alignment_alloc(&target->alignment) != 0) {
      return vek::kOutOfMemory;
    }
    std::memcpy(target->alignment, source->alignment, sizeof(TQ_ANNO_ALIGNMENT));
  } else {
    TQS_anno_alignment_free(&target->alignment);
  }
  const FEATURE_STRUCT* const sources[] = {source->leader, source->placement};
  FEATURE_STRUCT** const targets[] = {&target->leader, &target->placement};
  for (int i = 0; i < 2; ++i) {
    if (sources[i] == nullptr) {
      vek::tqs::free_shape(*targets[i]);
      continue;
    }
    const int rc = vek::tqs::copy_shape(sources[i], *targets[i]);
    // Stops at the first failure with the earlier parts already replaced. The target still owns
    // what it holds and is released in the usual way.
    if (rc != TQ_SUCCESS) return rc;
  }
  return TQ_SUCCESS;
}

extern "C" int32_t TQS_anno_size(const TQ_ANNO* anno) {
  if (!anno_live(anno)) return 0;
  // Added up in 64 bits because each shape's size may already be at the INT32_MAX cap.
  int64_t size = static_cast<int64_t>(sizeof(TQ_ANNO)) + S_shape_size(anno->leader) +
                 S_shape_size(anno->placement);
  if (anno->alignment != nullptr) size += static_cast<int64_t>(sizeof(TQ_ANNO_ALIGNMENT));
  return static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX));
}

extern "C" int TQS_anno_alignment_alloc(TQ_ANNO_ALIGNMENT** block) {
  if (block == nullptr) return TQ_NULL_ARGUMENT;
  auto* created = static_cast<TQ_ANNO_ALIGNMENT*>(std::calloc(1, sizeof(TQ_ANNO_ALIGNMENT)));
  if (created == nullptr) return vek::kOutOfMemory;
  *block = created;
  return TQ_SUCCESS;
}

extern "C" void TQS_anno_alignment_free(TQ_ANNO_ALIGNMENT** block) {
  if (block == nullptr) return;
  // Freeing a null block does nothing, so the call may be repeated on the same field.
  std::free(*block);
  *block = nullptr;
}
