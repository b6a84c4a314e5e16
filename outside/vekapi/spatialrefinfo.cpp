// The spatial reference description object.
#include <cstdlib>
#include <cstring>

#include "outside/vekapi/names.h"
#include "vek/vek_codes.h"
#include "vekapi/tq_spatialrefinfo_api.h"

using namespace vekapi;

namespace {

// Creates, reads, changes and frees spatial reference descriptions that callers hold as C handles.
// The create call stamps a zeroed block with kTag, and each later call runs check first, which
// refuses a handle whose tag does not match. Getters write into storage the caller supplies and
// setters write into the handle. The coordinate reference inside is made with the handle and stays
// its property until the free call releases both.
constexpr char kTag[4] = {'S', 'r', 'F', '\0'};
constexpr char kFreedTag[4] = {'F', 'r', 'S', '\0'};

// The pack holds the caller's pointers: one null among them gives TQ_NULL_ARGUMENT, and an empty
// pack folds to false, so a call with the handle alone tests just the tag.
template <typename... P>
int check(const TQ_SPATIALREFINFO* info, const P*... out) {
  if (!tagged(info, kTag)) return kSpatialRefInfoNotInitialized;
  return ((out == nullptr) || ...) ? TQ_NULL_ARGUMENT : 0;
}

}  // namespace

extern "C" {

int TQ_spatialrefinfo_create(TQ_SPATIALREFINFO** info) {
  if (info == nullptr) return TQ_NULL_ARGUMENT;
  *info = nullptr;
  // Zeroed memory gives the getters defined values, 0 and empty texts, before any setter has run.
  auto* s = static_cast<TQ_SPATIALREFINFO*>(std::calloc(1, sizeof(TQ_SPATIALREFINFO)));
  if (s == nullptr) return TQ_CLIENT_OUT_OF_MEMORY;
  if (SgCoordRefCreate(&s->coordref) != 0 || s->coordref == nullptr) {
    std::free(s);
    return TQ_CLIENT_OUT_OF_MEMORY;
  }
  // The tag goes on last, so a block that passes check already has its coordref.
  std::memcpy(s->tag, kTag, 4);
  *info = s;
  return 0;
}

void TQ_spatialrefinfo_free(TQ_SPATIALREFINFO* info) {
  if (info == nullptr || check(info) != 0) return;
  if (info->coordref != nullptr) {
    // The text is released separately and its pointer cleared first, so SgCoordRefFree does not
    // meet a dangling srtext.
    std::free(info->coordref->srtext);
    info->coordref->srtext = nullptr;
    SgCoordRefFree(info->coordref);
  }
  std::memcpy(info->tag, kFreedTag, 4);
  std::free(info);
}

int TQ_spatialrefinfo_get_srid(const TQ_SPATIALREFINFO* info, int32_t* srid) {
  if (int rc = check(info, srid); rc != 0) return rc;
  *srid = info->srid;
  return 0;
}

int TQ_spatialrefinfo_get_description(const TQ_SPATIALREFINFO* info, char* description) {
  if (int rc = check(info, description); rc != 0) return rc;
  copy_field(description, info->description);
  return 0;
}

int TQ_spatialrefinfo_set_description(TQ_SPATIALREFINFO* info, const char* description) {
  // The text is not part of this check, so a null description goes on to copy_text.
  if (int rc = check(info); rc != 0) return rc;
  return copy_text(info->description, sizeof info->description, description) ? 0
                                                                             : TQ_INVALID_ARGUMENT;
}

int TQ_spatialrefinfo_get_auth_name(const TQ_SPATIALREFINFO* info, char* name) {
  if (int rc = check(info, name); rc != 0) return rc;
  copy_field(name, info->auth_name);
  return 0;
}

int TQ_spatialrefinfo_set_auth_name(TQ_SPATIALREFINFO* info, const char* name) {
  if (int rc = check(info); rc != 0) return rc;
  return copy_text(info->auth_name, sizeof info->auth_name, name) ? 0 : TQ_INVALID_ARGUMENT;
}

int TQ_spatialrefinfo_get_auth_srid(const TQ_SPATIALREFINFO* info, int32_t* srid) {
  if (int rc = check(info, srid); rc != 0) return rc;
  *srid = info->auth_srid;
  return 0;
}

int TQ_spatialrefinfo_set_auth_srid(TQ_SPATIALREFINFO* info, int32_t srid) {
  if (int rc = check(info); rc != 0) return rc;
  // Zero is accepted; -1 is refused and the old value stays.
  if (srid < 0) return TQ_INVALID_ARGUMENT;
  info->auth_srid = srid;
  return 0;
}

int TQ_spatialrefinfo_get_coordref(const TQ_SPATIALREFINFO* info, COORDREF* coordref) {
  if (int rc = check(info, coordref); rc != 0) return rc;
  // Both objects must exist beforehand; nothing is allocated here for the caller.
  if (ZirCoordRefIsActive(coordref) == 0 || info->coordref == nullptr)
    return TQ_INVALID_COORDREF_OBJECT;
  return SgCoordRefDuplicate(info->coordref, coordref) == 0 ? 0 : TQ_CLIENT_OUT_OF_MEMORY;
}

int TQ_spatialrefinfo_set_coordref(TQ_SPATIALREFINFO* info, const COORDREF* coordref) {
  if (int rc = check(info, coordref); rc != 0) return rc;
  if (ZirCoordRefIsActive(coordref) == 0 || info->coordref == nullptr)
    return TQ_INVALID_COORDREF_OBJECT;
  // Source first, destination second: the reverse of the getter's argument order.
  return SgCoordRefDuplicate(coordref, info->coordref) == 0 ? 0 : TQ_CLIENT_OUT_OF_MEMORY;
}

}  // extern "C"
