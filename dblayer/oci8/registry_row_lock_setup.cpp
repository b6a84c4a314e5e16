// The row-lock set-up a stream query calls. Row locking is not available yet: the set-up
// reports that it is not prepared.
#include "dblayer/oci8/db_stream.h"
#include "vek/vek_codes.h"

int DB_row_lock_init(DB_STREAM* /*stream*/, const TQ_REGINFO* /*registration*/,
                     int32_t /*value*/, int32_t /*state*/, int32_t /*id_buffer_size*/,
                     int32_t /*flags*/) {
  return TQ_ROW_LOCK_NOT_PREPARED;
}

int DB_row_lock_add(DB_STREAM* /*stream*/, int32_t /*count*/, const int32_t* /*ids*/,
                    int32_t /*state_id*/, const char* /*lineage*/, int32_t* /*conflict*/) {
  return TQ_ROW_LOCK_NOT_PREPARED;
}

int DB_row_lock_remove_by_ids(DB_STREAM* /*stream*/, int32_t /*count*/, const int32_t* /*ids*/,
                              int32_t /*state_id*/, const char* /*lineage*/,
                              int32_t* /*status*/) {
  return TQ_ROW_LOCK_NOT_PREPARED;
}
