// Versioned edits of multiversioned tables: the work block of a versioned update.
#include "dblayer/oci8/db_stream.h"
#include "dblayer/oci8/feature_edit.h"

void db_update_state_free(DB_STREAM* stream) {
  if (stream->edits != nullptr) stream->edits->versioned = nullptr;
}
