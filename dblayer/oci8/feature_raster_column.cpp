// The raster column a stream's columns name. Until raster streams resolve their column
// here, a query finds none and goes on without it.
#include "dblayer/oci8/db_stream.h"
#include "vek/vek_codes.h"

int db_stream_resolve_raster_column(DB_STREAM* /*stream*/, int32_t /*column_count*/,
                                    char** /*column_names*/, int32_t /*table_count*/,
                                    char** /*table_names*/, int32_t /*privilege*/) {
  return TQ_SUCCESS;
}
