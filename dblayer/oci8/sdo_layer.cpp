// The SDOLAYER row of a NORMALIZED layer as the stream query reads it. Until the normalized
// storage reads that table the stream keeps an ordinate count of 0 (no ordinate columns).
#include "dblayer/oci8/sdo_layer.h"

#include "dblayer/oci8/db_stream.h"

void db_sdo_LoadLayerInfo(DB_STREAM* stream) {
  if (stream->query.sdo_layer_loaded != 0) return;
  stream->query.sdo_ordinate_count = 0;
  stream->query.sdo_layer_loaded = 1;
}
