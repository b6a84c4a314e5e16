// Layers over the connection.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "outside/vekapi/names.h"
#include "outside/vekapi/request_call.h"
#include "outside/vekapi/shape_internal.h"
#include "vek/shared_region.h"
#include "vekapi/tq_layer.h"
#include "vekapi/tq_layerinfo_api.h"
#include "vekapi/tq_stream.h"

using namespace vekapi;

namespace {

// kGetFeatureType and kGetFeatureTypeByName are both answered with one layer record; the first is
// asked by id, the second by table and column.
enum : int32_t {
  kLayerCreate = 3,
  kLayerDelete = 4,
  kLayerAlter = 5,
  kGetFeatureType = 6,
  kGetFeatureTypeByName = 7,
  kGetAllFeatureTypes = 8,
  kLockFeatureType = 9,
  kLockFeatureTypeArea = 10,
  kModifyAreaLock = 11,
  kFreeLock = 12,
  kLayerGrantAccess = 69,
  kLayerRevokeAccess = 70,
  kLayerStatistics = 71,
  kLayerSiStatistics = 72,
  kStreamCalcLayerEnvelope = 190,
  kLayerTruncate = 219,
};

// The terminator is part of the tag, which is why 4 bytes are copied wherever it is set again.
constexpr char kTag[4] = {'L', 'a', 'Y', '\0'};
constexpr std::size_t kNameLength = 31;
// The sum of the four privilege bits: 2 + 4 + 8 + 16.
constexpr int32_t kAllPrivileges = 30;
// Both the number of records made ready before a list is read and the highest count accepted from
// it.
constexpr int32_t kMaxLayers = 5000;

bool live(const TQ_LAYERINFO* li) { return tagged(li, kTag); }

// A layer's name: its table "owner.table" or "table" and its spatial column.
int layer_name(const char* table, const char* column) {
  // Null is ruled out first because both texts are read below. The split parts are thrown away:
  // only the verdict matters, and callers send the table text as it was given.
  if (table == nullptr || column == nullptr) return TQ_NULL_ARGUMENT;
  char owner[32], name[160];
  if (!split_qualified_name(table, owner, sizeof owner, name, sizeof name) ||
      !is_identifier(column, kNameLength))
    return kNotAnIdentifier;
  return 0;
}

// The names a description carries, checked as a layer's name.
int described_name(const TQ_LAYERINFO* li) {
  // Each limit is the field's size less its terminator. The owner may be empty, but the table and
  // the spatial column may not.
  if (!is_identifier(li->table_name, sizeof li->table_name - 1) ||
      (li->owner[0] != '\0' && !is_identifier(li->owner, sizeof li->owner - 1)) ||
      !is_identifier(li->spatial_column, kNameLength))
    return kNotAnIdentifier;
  return 0;
}


// Reads a layer record into record, whose coordinate reference the reader fills.
int read_layer(TQ_CONNECTION* connection, int32_t code, const char* table, const char* column,
               int32_t id, TQ_LAYERINFO* record) {
  // A non-null table selects the request by name, and column must then be non-null too; with a
  // null table only the id is sent. The code has to match that choice. record->coordref must point
  // at a live reference before the call.
  return request_call(
      connection, code,
      [&](CHANNEL* ch) {
        return table != nullptr
                   ? CH_write_string(ch, table) == 0 && CH_write_string(ch, column) == 0
                   : CH_write_long(ch, id) == 0;
      },
      [&](CHANNEL* ch) { return CH_read_layer(ch, record) == 0; });
}

// Fills a description object, which keeps its tag and its coordinate reference object.
int fill(TQ_CONNECTION* connection, int32_t code, const char* table, const char* column,
         int32_t id, TQ_LAYERINFO* li) {
  // The answer is read into a local record first, so a failed request leaves the caller's object
  // untouched.
  TQ_LAYERINFO record{};
  vekapi::shape::OwnedCoordref coordref;
  if (coordref.p == nullptr) return TQ_CLIENT_OUT_OF_MEMORY;
  record.coordref = coordref.p;
  if (int rc = read_layer(connection, code, table, column, id, &record); rc != 0) return rc;
  // The caller's reference object is remembered and given the new values in place, so pointers to
  // it stay good.
  COORDREF* own = li->coordref;
  if (SgCoordRefDuplicate(record.coordref, own) != 0) return TQ_CLIENT_OUT_OF_MEMORY;
  *li = record;
  // The struct copy has just put the local reference's pointer and the record's tag into the
  // object. Both are set back: the local reference belongs to this call alone, and without its tag
  // the object would no longer pass live().
  li->coordref = own;
  std::memcpy(li->tag, kTag, 4);
  return 0;
}

// The layer of table and column (its id and coordinate reference in *layer).
struct Found {
  // record.coordref is made to point at the reference held beside it, so the record is usable only
  // as long as its Found exists.
  TQ_LAYERINFO record{};
  vekapi::shape::OwnedCoordref coordref;
};

// Costs one exchange with the server. The names are checked first, so a bad name is answered
// without any traffic. Callers use it to turn table and column into the layer id their own request
// needs.
int find(TQ_CONNECTION* connection, const char* table, const char* column, Found* found) {
  if (int rc = layer_name(table, column); rc != 0) return rc;
  if (found->coordref.p == nullptr) return TQ_CLIENT_OUT_OF_MEMORY;
  found->record.coordref = found->coordref.p;
  return read_layer(connection, kGetFeatureTypeByName, table, column, 0, &found->record);
}

// At least one known bit must be set and no other: 6 (select and update) passes, 0 fails, and 3
// fails because bit 1 lies outside 30.
bool privileges_ok(int32_t privileges) {
  return (privileges & kAllPrivileges) != 0 && (privileges & ~kAllPrivileges) == 0;
}

// A lock of the layer (area null) or of an area of it.
int lock(TQ_CONNECTION* connection, int32_t code, const char* table, const char* column,
         int32_t mode, const TQ_ENVELOPE* area, bool needs_area) {
  // The arguments are checked before the lookup, so a bad mode or a missing area costs no
  // exchange. When needs_area is false the area is not looked at.
  if (needs_area && area == nullptr) return TQ_NULL_ARGUMENT;
  if (mode != TQ_LAYER_LOCK_SHARED && mode != TQ_LAYER_LOCK_EXCLUSIVE) return TQ_INVALID_ARGUMENT;
  // Locks are asked for by layer id, so each call makes two requests: the lookup, then the lock
  // itself.
  Found layer;
  if (int rc = find(connection, table, column, &layer); rc != 0) return rc;
  const bool shared = mode == TQ_LAYER_LOCK_SHARED;
  ENVELOPE system{};
  int32_t kind = shared ? SM_SHARED_LAYER : SM_UPDATE_LAYER;
  if (needs_area) {
    // The area comes in plane coordinates and is sent in the layer's system units. The conversion
    // needs the layer's own coordinate reference, which is why the lookup has to come first.
    if (ZirEnvelopeToSystem(layer.record.coordref, area, &system) != 0)
      return TQ_INVALID_ARGUMENT;
    kind = shared ? SM_SHARED_AREA : SM_UPDATE_AREA;
  }
  // The request is the id, the kind and, for the area calls only, the envelope. needs_area decides
  // both the kind and whether the envelope follows, so the two always agree.
  return request_call(connection, code, [&](CHANNEL* ch) {
    return CH_write_long(ch, layer.record.layer_id) == 0 && CH_write_long(ch, kind) == 0 &&
           (!needs_area || CH_write_envp(ch, &system) == 0);
  });
}

}  // namespace

extern "C" {

// The two unnamed arguments are not read. The object is checked for its tag before its names are
// read.
int TQ_layer_create(TQ_CONNECTION* connection, TQ_LAYERINFO* li, int32_t, int32_t) {
  if (!live(li)) return kLayerInfoNotInitialized;
  if (int rc = described_name(li); rc != 0) return rc;
  int32_t id = 0;
  const int rc = request_call(
      connection, kLayerCreate, [&](CHANNEL* ch) { return CH_write_layer(ch, li) == 0; },
      [&](CHANNEL* ch) { return CH_read_long(ch, &id) == 0; });
  // The object takes its new id only on success; after a failure it still holds the id it had.
  if (rc == 0) li->layer_id = id;
  return rc;
}

// Sends the whole description, not just the changed fields, so the object should hold the layer's
// full current values, for instance from TQ_layer_get_info. The object itself is not changed.
int TQ_layer_alter(TQ_CONNECTION* connection, const TQ_LAYERINFO* li) {
  if (!live(li)) return kLayerInfoNotInitialized;
  if (int rc = described_name(li); rc != 0) return rc;
  return request_call(connection, kLayerAlter,
                      [&](CHANNEL* ch) { return CH_write_layer(ch, li) == 0; });
}

// The server is given the names themselves, so unlike the lock calls this needs no lookup of the
// id.
int TQ_layer_delete(TQ_CONNECTION* connection, const char* table, const char* column) {
  if (int rc = layer_name(table, column); rc != 0) return rc;
  return request_call(connection, kLayerDelete, [&](CHANNEL* ch) {
    return CH_write_string(ch, table) == 0 && CH_write_string(ch, column) == 0;
  });
}

// Takes the same path as the delete: the names are checked here and sent as they are, in one
// request.
int TQ_layer_truncate(TQ_CONNECTION* connection, const char* table, const char* column) {
  if (int rc = layer_name(table, column); rc != 0) return rc;
  return request_call(connection, kLayerTruncate, [&](CHANNEL* ch) {
    return CH_write_string(ch, table) == 0 && CH_write_string(ch, column) == 0;
  });
}

int TQ_layer_get_info(TQ_CONNECTION* connection, const char* table, const char* column,
                      TQ_LAYERINFO* li) {
  if (!live(li)) return kLayerInfoNotInitialized;
  if (int rc = layer_name(table, column); rc != 0) return rc;
  // The id of 0 is a filler: with a table given, read_layer sends only the names.
  return fill(connection, kGetFeatureTypeByName, table, column, 0, li);
}

int TQ_layer_get_info_by_id(TQ_CONNECTION* connection, int32_t layer_id, TQ_LAYERINFO* li) {
  if (!live(li)) return kLayerInfoNotInitialized;
  if (layer_id <= 0) return TQ_INVALID_ARGUMENT;
  // The null table is what makes read_layer send the id.
  return fill(connection, kGetFeatureType, nullptr, nullptr, layer_id, li);
}

int TQ_layer_get_info_list(TQ_CONNECTION* connection, TQ_LAYERINFO*** layers, int32_t* count) {
  if (layers == nullptr || count == nullptr) return TQ_NULL_ARGUMENT;
  // The reader fills each record's coordinate reference: every room gets one.
  std::vector<TQ_LAYERINFO> records(kMaxLayers);
  // These holders own the references the records point at. They last until the function returns,
  // so whatever is handed to the caller must not keep a pointer to one of them.
  std::vector<std::unique_ptr<vekapi::shape::OwnedCoordref>> coordrefs;
  for (TQ_LAYERINFO& r : records) {
    coordrefs.push_back(std::make_unique<vekapi::shape::OwnedCoordref>());
    if (coordrefs.back()->p == nullptr) return TQ_CLIENT_OUT_OF_MEMORY;
    r.coordref = coordrefs.back()->p;
  }
  int32_t n = 0;
  // The request has no body, so its writer has nothing to send and just reports success.
  int rc = request_call(
      connection, kGetAllFeatureTypes, [](CHANNEL*) { return true; },
      [&](CHANNEL* ch) {
        // A count outside 0 to 5000 fails the call, so the loop below never indexes past the
        // records.
        return CH_read_layer_list(ch, records.data(), &n) == 0 && n >= 0 && n <= kMaxLayers;
      });
  if (rc != 0) return rc;
  // One entry more than needed: with no layers the allocation is still non-empty, so null means
  // only that memory ran out. The zeroed spare entry leaves a null after the last object.
  auto** out = static_cast<TQ_LAYERINFO**>(
      std::calloc(static_cast<std::size_t>(n) + 1, sizeof(TQ_LAYERINFO*)));
  if (out == nullptr) return TQ_CLIENT_OUT_OF_MEMORY;
  for (int32_t k = 0; k < n; ++k) {
    const TQ_LAYERINFO& r = records[static_cast<std::size_t>(k)];
    if (TQ_layerinfo_create(r.coordref, &out[k]) != 0) {
      // Entries 0 to k - 1 are complete at this point, so passing k as the count releases exactly
      // those and the array.
      TQ_layer_free_info_list(k, out);
      return TQ_CLIENT_OUT_OF_MEMORY;
    }
    // The same exchange as in fill: the struct copy would leave the object pointing at a reference
    // that ends with this call, so the object's own pointer is kept and put back, and its tag is
    // written again.
    COORDREF* own = out[k]->coordref;
    *out[k] = r;
    out[k]->coordref = own;
    std::memcpy(out[k]->tag, kTag, 4);
  }
  *layers = out;
  *count = n;
  return 0;
}

// Accepts a null list. The count must be the one given with the list, since the entries are
// released by number and not up to a null.
void TQ_layer_free_info_list(int32_t count, TQ_LAYERINFO** layers) {
  if (layers == nullptr) return;
  for (int32_t k = 0; k < count; ++k) TQ_layerinfo_free(layers[k]);
  std::free(layers);
}

// Every check runs before the request, so a bad user name or privilege mask never reaches the
// server.
int TQ_layer_grant_access(TQ_CONNECTION* connection, const char* table, const char* column,
                          int32_t privileges, int32_t inherit, const char* user) {
  if (user == nullptr) return TQ_NULL_ARGUMENT;
  if (int rc = layer_name(table, column); rc != 0) return rc;
  if (!is_identifier(user, kNameLength)) return kNotAnIdentifier;
  if (!privileges_ok(privileges)) return TQ_INVALID_ARGUMENT;
  return request_call(connection, kLayerGrantAccess, [&](CHANNEL* ch) {
    // inherit is reduced to 0 or 1, so any non-zero value, such as -1 or 7, is sent as 1.
    return CH_write_string(ch, table) == 0 && CH_write_string(ch, column) == 0 &&
           CH_write_long(ch, privileges) == 0 && CH_write_long(ch, inherit != 0 ? 1 : 0) == 0 &&
           CH_write_string(ch, user) == 0;
  });
}

// The same checks and field order as the grant, without the inherit value between the privileges
// and the user.
int TQ_layer_revoke_access(TQ_CONNECTION* connection, const char* table, const char* column,
                           int32_t privileges, const char* user) {
  if (user == nullptr) return TQ_NULL_ARGUMENT;
  if (int rc = layer_name(table, column); rc != 0) return rc;
  if (!is_identifier(user, kNameLength)) return kNotAnIdentifier;
  if (!privileges_ok(privileges)) return TQ_INVALID_ARGUMENT;
  return request_call(connection, kLayerRevokeAccess, [&](CHANNEL* ch) {
    return CH_write_string(ch, table) == 0 && CH_write_string(ch, column) == 0 &&
           CH_write_long(ch, privileges) == 0 && CH_write_string(ch, user) == 0;
  });
}

// With needs_area false, lock() picks a layer kind and sends no envelope.
int TQ_layer_lock(TQ_CONNECTION* connection, const char* table, const char* column, int32_t mode) {
  return lock(connection, kLockFeatureType, table, column, mode, nullptr, false);
}

int TQ_layer_lock_area(TQ_CONNECTION* connection, const char* table, const char* column,
                       int32_t mode, const TQ_ENVELOPE* area) {
  return lock(connection, kLockFeatureTypeArea, table, column, mode, area, true);
}

// Differs from TQ_layer_lock_area only in the request code; the area is required here as well.
int TQ_layer_modify_lock(TQ_CONNECTION* connection, const char* table, const char* column,
                         int32_t mode, const TQ_ENVELOPE* area) {
  return lock(connection, kModifyAreaLock, table, column, mode, area, true);
}

// The request carries only the layer id, with no mode or area. A failed lookup is returned as the
// result, and nothing is then released.
int TQ_layer_free_lock(TQ_CONNECTION* connection, const char* table, const char* column) {
  Found layer;
  if (int rc = find(connection, table, column, &layer); rc != 0) return rc;
  return request_call(connection, kFreeLock, [&](CHANNEL* ch) {
    return CH_write_long(ch, layer.record.layer_id) == 0;
  });
}

int TQ_layer_get_statistics(TQ_CONNECTION* connection, const char* table, const char* column,
                            LAYER_STATS* stats) {
  if (stats == nullptr) return TQ_NULL_ARGUMENT;
  Found layer;
  if (int rc = find(connection, table, column, &layer); rc != 0) return rc;
  // Read into a local record, so the caller's statistics change only when the whole answer
  // arrived.
  LAYER_STATS got{};
  const int rc = request_call(
      connection, kLayerStatistics,
      [&](CHANNEL* ch) {
        return CH_write_long(ch, layer.record.layer_id) == 0 &&
               CH_write_dynamic_string(ch, "") == 0;
      },
      [&](CHANNEL* ch) { return CH_read_tq_layer_stats(ch, &got) == 0; });
  if (rc == 0) *stats = got;
  return rc;
}

// Works as TQ_layer_get_statistics does: look up the id, read into a local record, copy on
// success.
int TQ_layer_get_si_statistics(TQ_CONNECTION* connection, const char* table, const char* column,
                               S_INDEX_STATS* stats) {
  if (stats == nullptr) return TQ_NULL_ARGUMENT;
  Found layer;
  if (int rc = find(connection, table, column, &layer); rc != 0) return rc;
  S_INDEX_STATS got{};
  const int rc = request_call(
      connection, kLayerSiStatistics,
      [&](CHANNEL* ch) { return CH_write_long(ch, layer.record.layer_id) == 0; },
      [&](CHANNEL* ch) { return CH_read_tq_si_stats(ch, &got) == 0; });
  if (rc == 0) *stats = got;
  return rc;
}

int TQ_layer_calculate_extent(TQ_CONNECTION* connection, const char* table, const char* column,
                              int32_t, TQ_ENVELOPE* extent, double* first, double* second,
                              const TQ_SQL_CONSTRUCT* construct) {
  if (extent == nullptr || first == nullptr || second == nullptr) return TQ_NULL_ARGUMENT;
  Found layer;
  if (int rc = find(connection, table, column, &layer); rc != 0) return rc;
  // A null construct and one without a where clause are sent alike, as an empty text.
  const char* where =
      construct != nullptr && construct->where_clause != nullptr ? construct->where_clause : "";
  // The request names a stream by its id, so one is made just for this call. From here on no path
  // may return before the stream is freed.
  TQ_STREAM* stream = nullptr;
  if (int rc = TQ_stream_create(connection, &stream); rc != 0) return rc;
  ENVELOPE system{};
  int rc = request_call(
      connection, kStreamCalcLayerEnvelope,
      [&](CHANNEL* ch) {
        return CH_write_long(ch, stream->id) == 0 && CH_write_string(ch, table) == 0 &&
               CH_write_string(ch, column) == 0 && CH_write_dynamic_string(ch, where) == 0;
      },
      [&](CHANNEL* ch) { return CH_read_envp(ch, &system) == 0; });
  // The stream is freed whether or not the request worked. Its result counts only when nothing
  // failed earlier: a request that gave -10 still returns -10 even if the release gives 0.
  if (const int freed = TQ_stream_free(stream); rc == 0) rc = freed;
  if (rc != 0) return rc;
  // Starts as an inverted envelope, minimum 1 above maximum 0, and stays so when the answer covers
  // nothing.
  TQ_ENVELOPE plane{1, 1, 0, 0};
  // Equal bounds count as an extent, so a layer with a single point passes. Only a minimum above
  // its maximum is treated as empty and skips the conversion.
  if (system.minx <= system.maxx && system.miny <= system.maxy) {
    // The lower left and upper right corners are converted as two points, from system units back
    // to plane coordinates by the reference found with the layer.
    const POINT corners[2] = {{system.minx, system.miny}, {system.maxx, system.maxy}};
    SG_POINT out[2] = {};
    if (ZirSimplePointsToPlane(layer.record.coordref, 2, 0, corners, nullptr, nullptr, out,
                               nullptr, nullptr) != 0)
      return TQ_INVALID_ARGUMENT;
    plane = {out[0].x, out[0].y, out[1].x, out[1].y};
  }
  *extent = plane;
  *first = 0;
  *second = 0;
  return 0;
}

}  // extern "C"
