// Raster-column lookups. Raster storage is not built yet: no table has a raster column.
#include "dblayer/oci8/raster_column.h"

#include "vek/vek_codes.h"

int DB_rastercolumn_get_info_by_name(DB_SESSION*, DB_STREAM*, const char*, const char*,
                                     const char*, TQ_RASCOLINFO*) {
  return TQ_RASTER_COLUMN_NOEXIST;
}

int db_rastercolumn_get_permissions(DB_SESSION*, const char*, const TQ_RASCOLINFO*) {
  return TQ_REFUSED;
}

int DB_raster_def_delete(DB_SESSION*, int32_t, int32_t) { return TQ_REFUSED; }
