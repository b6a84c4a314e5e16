// The spatial search a stream query starts when it has a search envelope, and the candidate
// batches its fetch takes rows from.
#pragma once

#include <cstdint>

struct DB_STREAM;

// Starts the search of a constrained stream: 0 or the search's codes.
int db_stream_start_spatial_search(DB_STREAM* stream);
// The next candidate batch: 0 with a batch (possibly empty), -4 when the search is done.
int db_get_spix_fidlist(DB_STREAM* stream);
// Fetches and tests the features of the batch; -4 at the end of the batch.
int db_test_batch_features(DB_STREAM* stream, int16_t* indicators);
// The next surviving feature of the batch into the stream's current shape; -4 when used up.
int db_next_search_feature(DB_STREAM* stream, int32_t* filter_results);
// The next attribute row, checked against the feature just delivered: 0 it belongs to it,
// -4 it belongs to another, -1 the batch's rows are used up.
int db_fetch_matching_attr_row(DB_STREAM* stream, void** values, int16_t* indicators);
// After the exact test of a batch whose attribute rows come by id list: methods 3, 5 and 6
// run the attribute statement for the batch's ids (prepared and bound with the first batch),
// methods 4 and 7 take the joined rows of the batch; then the first attribute row is read
// into values. 0; -4 when no feature survived or no attribute row came; the fetch's codes.
int db_search_batch_attribute_rows(DB_STREAM* stream, void** values, int16_t* indicators);
