// Layer records for the layer tables and rows, taken from the session's layer cache.
#include "dblayer/oci8/layer/layer_lookup.h"

#include "dblayer/oci8/layer/layer_info.h"
#include "vek/db_layer.h"

int db_layer_lookup(DB_SESSION* session, int32_t layer_id, TQ_LAYERINFO* layer) {
  TQ_LAYERINFO* cached = nullptr;
  if (int rc = DB_layer_get_info(session, nullptr, layer_id, &cached); rc != 0) return rc;
  *layer = *cached;  // the cache keeps what the record points to
  return 0;
}

void db_layer_cache_evict(DB_SESSION* session, int32_t layer_id) {
  // The layer's tables or row changed: the next lookup reads LAYERS again.
  db_layer_cache_remove(session, layer_id);
}
