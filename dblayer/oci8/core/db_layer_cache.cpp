// The session's layer cache: its creation at session open (the slot array, the first block
// of five records with their coordinate references and text buffers, the stamps) and its
// release at close, with the layer work buffers the session keeps. Lookups, adds and
// refreshes belong to the layer catalog.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "dblayer/oci8/core/db_sda.h"
#include "dblayer/oci8/core/db_session.h"
#include "dblayer/oci8/raster/raster_column.h"
#include "outside/vekgeom/vekgeom.h"
#include "vek/tqs_validate.h"
#include "vek/vek_codes.h"

namespace {

constexpr int32_t kBlock = 5;
// Must not be less than kBlock: creation fills the first kBlock slots without checking the
// capacity again.
constexpr int32_t kMinimumSlots = 5;
constexpr std::size_t kTextSize = 1024;

}  // namespace

// Also accepts a half-built record, with no coordinate reference or no text buffer. The text
// buffer is freed here and its pointer cleared first, so SgCoordRefFree does not meet a pointer to
// released memory.
void db_layer_record_free(TQ_LAYERINFO* record) {
  if (record == nullptr) return;
  if (record->coordref != nullptr) {
    std::free(record->coordref->srtext);
    record->coordref->srtext = nullptr;
    SgCoordRefFree(record->coordref);
  }
  std::free(record);
}

// The output stays null until the record is complete; on success the caller owns it and releases
// it with db_layer_record_free.
int db_layer_record_new(TQ_LAYERINFO** out) {
  *out = nullptr;
  auto* record = static_cast<TQ_LAYERINFO*>(std::calloc(1, sizeof(TQ_LAYERINFO)));
  if (record == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  record->layer_id = -1;
  record->minimum_id = 1;
  COORDREF* coordref = nullptr;
  if (int rc = SgCoordRefCreate(&coordref); rc != 0) {
    // The coordinate reference is not attached yet, so the plain record is all there is to
    // release.
    std::free(record);
    return TQS_map_shape_error_to_vek(rc);
  }
  coordref->srtext = static_cast<char*>(std::calloc(kTextSize, 1));
  // Attached before the buffer is checked, so that the failure path below frees the record and the
  // reference together.
  record->coordref = coordref;
  if (coordref->srtext == nullptr) {
    db_layer_record_free(record);
    return TQ_SERVER_OUT_OF_MEMORY;
  }
  *out = record;
  return TQ_SUCCESS;
}

// Does nothing when a cache exists. Everything is built in a local value and reaches the session
// only when complete, so a failure leaves the session without a cache. A slot_count of 3 gives 5
// slots; 12 gives 12, of which the first 5 hold records and the rest are null.
int db_layer_cache_create(DB_SESSION* session, int32_t slot_count) {
  DB_LAYER_CACHE& cache = session->layer_cache;
  if (cache.slots != nullptr) return TQ_SUCCESS;
  const int32_t capacity = slot_count > kMinimumSlots ? slot_count : kMinimumSlots;
  DB_LAYER_CACHE made{};
  made.slots = static_cast<TQ_LAYERINFO**>(
      std::calloc(static_cast<std::size_t>(capacity), sizeof(TQ_LAYERINFO*)));
  made.stamps = static_cast<int32_t*>(std::calloc(kBlock, sizeof(int32_t)));
  made.slot_capacity = capacity;
  int rc = made.slots != nullptr && made.stamps != nullptr ? 0 : TQ_SERVER_OUT_OF_MEMORY;
  for (int32_t i = 0; rc == 0 && i < kBlock; ++i) rc = db_layer_record_new(&made.slots[i]);
  if (rc != 0) {
    if (made.slots != nullptr) {
      // Slots after the failed one are still null from calloc, and the free function ignores
      // those.
      for (int32_t i = 0; i < kBlock; ++i) db_layer_record_free(made.slots[i]);
    }
    std::free(made.slots);
    std::free(made.stamps);
    return rc;
  }
  made.blocks = 1;
  cache = made;
  session->layer_batch_defined = 0;
  session->layer_batch_has_coordref = 0;
  return TQ_SUCCESS;
}

// The number of records follows from the blocks but is capped by the slots: 3 blocks would mean 15
// records, yet with 12 slots only 12 are visited. The final reset makes a second call harmless and
// lets the cache be created again.
void db_layer_cache_free(DB_SESSION* session) {
  DB_LAYER_CACHE& cache = session->layer_cache;
  if (cache.slots == nullptr) return;
  const int32_t records = kBlock * cache.blocks;
  for (int32_t i = 0; i < records && i < cache.slot_capacity; ++i) db_layer_record_free(cache.slots[i]);
  std::free(cache.slots);
  std::free(cache.stamps);
  cache = DB_LAYER_CACHE{};
}

// Each pointer is cleared once released, so the function may run again on the same session.
void db_session_free_buffers(DB_SESSION* session) {
  std::free(session->layer_batch_area);
  session->layer_batch_area = nullptr;
  // The loop variable is a reference to the pointer, so clearing it changes the session's array
  // and not a copy.
  for (int16_t*& indicators : session->layer_batch_indicators) {
    std::free(indicators);
    indicators = nullptr;
  }
  session->layer_batch_defined = 0;
  if (session->privilege_sda != nullptr) {
    // db_sda_free releases what the statement record holds; the record itself came from new and
    // needs its own delete.
    db_sda_free(session->privilege_sda);
    delete session->privilege_sda;
    session->privilege_sda = nullptr;
  }
  session->privilege_prepared = 0;
  for (DB_SDA** sda : {&session->layer_batch_sda, &session->layer_scan_sda}) {
    if (*sda == nullptr) continue;
    db_sda_free(*sda);
    delete *sda;
    *sda = nullptr;
  }
  std::free(session->layer_scan_row);
  session->layer_scan_row = nullptr;
  db_raster_listings_free(session);
}
