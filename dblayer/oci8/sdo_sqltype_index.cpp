// The SDO_GEOMETRY domain index made from a parameter text. Oracle Spatial indexes are not
// available yet: the creation reports the storage as unsupported.
#include "dblayer/oci8/registry_table_copy.h"
#include "vek/vek_codes.h"

__attribute__((weak)) int db_sqltype_create_index_by_param(DB_SESSION* /*session*/,
                                                           const char* /*table*/,
                                                           const char* /*index_name*/,
                                                           const char* /*column*/,
                                                           const char* /*parameters*/,
                                                           const char* /*keyword*/) {
  return TQ_INVALID_LAYER_STORAGE;
}
