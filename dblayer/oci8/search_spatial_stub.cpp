// The spatial search is not available yet: a constrained query is refused with -213 and the
// batch operations report the end of the search.
#include "dblayer/oci8/search_spatial.h"
#include "vek/vek_codes.h"

int db_stream_start_spatial_search(DB_STREAM* /*stream*/) { return TQ_INVALID_QUERY_METHOD; }
int db_get_spix_fidlist(DB_STREAM* /*stream*/) { return TQ_FINISHED; }
int db_test_batch_features(DB_STREAM* /*stream*/, int16_t* /*indicators*/) { return TQ_FINISHED; }
int db_next_search_feature(DB_STREAM* /*stream*/, int32_t* /*filter_results*/) {
  return TQ_FINISHED;
}
int db_fetch_matching_attr_row(DB_STREAM* /*stream*/, void** /*values*/, int16_t* /*indicators*/) {
  return TQ_FAILURE;
}
