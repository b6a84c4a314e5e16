// The grid search of a stream whose query has a spatial constraint: started by the query's
// execution, read batch by batch by its row fetch. The block lives with the stream and keeps
// its prepared statement from one query to the next.
#pragma once

#include <cstdint>
#include <memory>

#include "dblayer/oci8/search/search_batch.h"
#include "dblayer/oci8/search/search_cursor.h"
#include "dblayer/oci8/search/search_spatial.h"

struct DB_STREAM;

struct DB_SEARCH_GRID {
  DB_SEARCH_QUERY query;
  std::unique_ptr<DB_SEARCH_STATEMENT> statement;
  std::string statement_text;    // of the prepared statement's pieces, to reuse it
  int32_t stream_method = 3;     // the stream's query method (before a view layer's raise)
  bool by_id_list = false;       // attribute rows are matched to the batches by feature id
  bool fidlist_ready = false;    // the id-list attribute statement of the query is prepared
  bool attr_rows = false;        // the current batch's attribute rows are being read
  std::vector<int32_t> feature_rows;  // method 5: the feature-query row of each position
};

extern "C" {
// Clears the stream's spatial constraint. 0, or -65 for a null stream.
int DB_reset_search_query(DB_STREAM* stream);
}

// The operations search_spatial.h declares: the start dispatches on the storage kind
// (VEKBINARY and VEKLOB layers get the statement of grid level 1 built, prepared, bound and
// defined; -196 for the others, "Invalid layer storage type." printed for unknown ones;
// methods 4 and 7 prepare the search statement on the stream's own statement, which it
// replaces, with the attribute columns defined first), the batches hand their ids to the
// feature arrays' id list, the exact test ends with -4 once the batch is tested.

// Frees the stream's search block (stream close).
void db_search_free_stream(DB_STREAM* stream);
