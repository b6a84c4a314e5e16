// Layer records for the layer tables and rows, read from LAYERS by id.
#include "dblayer/oci8/layer_lookup.h"

#include "dblayer/oci8/db_names.h"

int db_layer_lookup(DB_SESSION* session, int32_t layer_id, TQ_LAYERINFO* layer) {
  return db_layer_read(session, layer_id, layer);
}

void db_layer_cache_evict(DB_SESSION* /*session*/, int32_t /*layer_id*/) {
  // The lookup above reads LAYERS every time; there is no cached record to forget.
}
