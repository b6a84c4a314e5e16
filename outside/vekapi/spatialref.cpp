// Spatial references over the connection.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "outside/vekapi/names.h"
#include "outside/vekapi/request_call.h"
#include "outside/vekapi/shape_internal.h"
#include "vekapi/tq_spatialref.h"
#include "vekapi/tq_spatialrefinfo_api.h"

using namespace vekapi;

namespace {

// Each value is passed to request_call to select the request, so the numbers are part of the
// protocol and cannot be reordered or renumbered freely.
enum : int32_t {
  kSpatialRefAlter = 168,
  kSpatialRefCreate = 169,
  kSpatialRefDelete = 170,
  kSpatialRefGetInfo = 171,
  kSpatialRefGetInfoList = 172,
};

// All four bytes count, the closing zero included: take copies exactly four into a description.
constexpr char kTag[4] = {'S', 'r', 'F', '\0'};
// Serves both as the number of records prepared for a list reply and as the highest count accepted
// from it.
constexpr int32_t kMaxReferences = 5000;

bool live(const TQ_SPATIALREFINFO* info) { return tagged(info, kTag); }

// Copies a read record into a description object, which keeps its tag and reference object.
int take(const TQ_SPATIALREFINFO& record, TQ_SPATIALREFINFO* info) {
  // The object's own reference pointer is saved because the structure assignment below overwrites
  // it with the record's pointer, which belongs to the calling function. The contents are
  // duplicated first, so a failure returns before the description's other fields change.
  COORDREF* own = info->coordref;
  if (own == nullptr || SgCoordRefDuplicate(record.coordref, own) != 0)
    return TQ_CLIENT_OUT_OF_MEMORY;
  *info = record;
  info->coordref = own;
  // The assignment also copied the record's tag, and the records here start out zeroed. Without
  // this line live would reject the description on its next use.
  std::memcpy(info->tag, kTag, 4);
  return 0;
}

}  // namespace

extern "C" {

int TQ_spatialref_create(TQ_CONNECTION* connection, TQ_SPATIALREFINFO* info) {
  if (!live(info)) return kSpatialRefInfoNotInitialized;
  if (info->coordref == nullptr) return TQ_INVALID_COORDREF_OBJECT;
  int32_t srid = 0;
  const int rc = request_call(
      connection, kSpatialRefCreate, [&](CHANNEL* ch) { return CH_write_spatialref(ch, info) == 0; },
      [&](CHANNEL* ch) { return CH_read_long(ch, &srid) == 0; });
  // The number is read into a local first, so the description keeps its old srid when the request
  // fails.
  if (rc == 0) info->srid = srid;
  return rc;
}

int TQ_spatialref_alter(TQ_CONNECTION* connection, const TQ_SPATIALREFINFO* info) {
  if (!live(info)) return kSpatialRefInfoNotInitialized;
  if (info->coordref == nullptr) return TQ_INVALID_COORDREF_OBJECT;
  // Altering needs the positive number of a reference, whereas creating sets no such condition
  // because the reply supplies it.
  if (info->srid <= 0) return TQ_INVALID_ARGUMENT;
  return request_call(connection, kSpatialRefAlter,
                      [&](CHANNEL* ch) { return CH_write_spatialref(ch, info) == 0; });
}

int TQ_spatialref_delete(TQ_CONNECTION* connection, int32_t srid) {
  if (srid <= 0) return TQ_INVALID_ARGUMENT;
  return request_call(connection, kSpatialRefDelete,
                      [&](CHANNEL* ch) { return CH_write_long(ch, srid) == 0; });
}

int TQ_spatialref_get_info(TQ_CONNECTION* connection, int32_t srid, TQ_SPATIALREFINFO* info) {
  if (!live(info)) return kSpatialRefInfoNotInitialized;
  if (srid <= 0) return TQ_INVALID_ARGUMENT;
  // The reply is read into a separate record, so a failed request leaves the caller's description
  // untouched. The record only borrows the pointer held by coordref.
  TQ_SPATIALREFINFO record{};
  vekapi::shape::OwnedCoordref coordref;
  if (coordref.p == nullptr) return TQ_CLIENT_OUT_OF_MEMORY;
  record.coordref = coordref.p;
  const int rc = request_call(
      connection, kSpatialRefGetInfo, [&](CHANNEL* ch) { return CH_write_long(ch, srid) == 0; },
      [&](CHANNEL* ch) { return CH_read_spatialref(ch, &record) == 0; });
  return rc != 0 ? rc : take(record, info);
}

int TQ_spatialref_get_info_list(TQ_CONNECTION* connection, TQ_SPATIALREFINFO*** list,
                                int32_t* count) {
  if (list == nullptr || count == nullptr) return TQ_NULL_ARGUMENT;
  // The reader fills each record's coordinate reference: every room gets one.
  std::vector<TQ_SPATIALREFINFO> records(kMaxReferences);
  // Holders are kept through pointers, so growth of the vector moves the pointers and not the
  // holders themselves. They must outlive the take calls below, which read the references.
  std::vector<std::unique_ptr<vekapi::shape::OwnedCoordref>> coordrefs;
  for (TQ_SPATIALREFINFO& r : records) {
    coordrefs.push_back(std::make_unique<vekapi::shape::OwnedCoordref>());
    if (coordrefs.back()->p == nullptr) return TQ_CLIENT_OUT_OF_MEMORY;
    r.coordref = coordrefs.back()->p;
  }
  int32_t n = 0;
  int rc = request_call(
      connection, kSpatialRefGetInfoList,
      [](CHANNEL* ch) { return CH_write_dynamic_string(ch, "") == 0; },
      [&](CHANNEL* ch) {
        // A count outside 0 to 5000 fails the reply, which keeps the copy loop below within
        // records.
        return CH_read_spatialref_list(ch, records.data(), &n) == 0 && n >= 0 &&
               n <= kMaxReferences;
      });
  if (rc != 0) return rc;
  // The extra zeroed slot gives a list of 3 a null fourth entry, and an empty result still gets an
  // array of its own to free.
  auto** out = static_cast<TQ_SPATIALREFINFO**>(
      std::calloc(static_cast<std::size_t>(n) + 1, sizeof(TQ_SPATIALREFINFO*)));
  if (out == nullptr) return TQ_CLIENT_OUT_OF_MEMORY;
  for (int32_t k = 0; k < n; ++k) {
    if (TQ_spatialrefinfo_create(&out[k]) != 0 ||
        take(records[static_cast<std::size_t>(k)], out[k]) != 0) {
      // The count is k + 1 because entry k may already exist when take fails. A failure at k = 2
      // releases entries 0, 1 and 2, then the array.
      TQ_spatialref_free_info_list(k + 1, out);
      return TQ_CLIENT_OUT_OF_MEMORY;
    }
  }
  *list = out;
  *count = n;
  return 0;
}

// Expects the count and array from TQ_spatialref_get_info_list, and releases the descriptions
// before the array that holds their pointers.
void TQ_spatialref_free_info_list(int32_t count, TQ_SPATIALREFINFO** list) {
  if (list == nullptr) return;
  for (int32_t k = 0; k < count; ++k) TQ_spatialrefinfo_free(list[k]);
  std::free(list);
}

}  // extern "C"
