// How the layer tables and rows find a layer record by id and drop it from the session's
// layer cache. The lookup fills the caller's record (without a coordinate reference).
#pragma once

#include <cstdint>

#include "dblayer/oci8/core/db_session.h"
#include "vek/tq_layerinfo.h"

// 0; -20 when no layer has the id; -51 with the error in the session's record.
int db_layer_lookup(DB_SESSION* session, int32_t layer_id, TQ_LAYERINFO* layer);
// Forgets the session's cached record of the layer, so the next lookup reads LAYERS again.
void db_layer_cache_evict(DB_SESSION* session, int32_t layer_id);
