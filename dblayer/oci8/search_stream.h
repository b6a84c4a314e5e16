// The grid search of a stream whose query has a spatial constraint: started by the query's
// execution, read batch by batch by its row fetch. The block lives with the stream and keeps
// its prepared statement from one query to the next.
#pragma once

#include <cstdint>
#include <memory>

#include "dblayer/oci8/search_batch.h"
#include "dblayer/oci8/search_cursor.h"

struct DB_STREAM;

struct DB_SEARCH_GRID {
  DB_SEARCH_QUERY query;
  std::unique_ptr<DB_SEARCH_STATEMENT> statement;
  std::string statement_text;    // of the prepared statement's pieces, to reuse it
  TQS_COMP_FEATURE shape{};      // a delivered feature when the stream has no shape buffer
};

extern "C" {
// Clears the stream's spatial constraint. 0, or -65 for a null stream.
int DB_reset_search_query(DB_STREAM* stream);
}

// Starts the search of the stream's constrained query: VEKBINARY and VEKLOB layers get the
// statement of grid level 1 built, prepared, bound and defined. -196 for other storage kinds
// (and "Invalid layer storage type." printed for unknown ones), -213, the statement's codes.
int db_stream_start_spatial_search(DB_STREAM* stream);
// The next candidate batch of the stream's search (0, -4, -321, -51, level-change codes).
int db_get_spix_fidlist(DB_STREAM* stream);
// The exact test of the batch's features (0 when tested, else the failure that ends it).
int db_test_batch_features(DB_STREAM* stream, int16_t* indicators);
// The next surviving feature into the stream's current shape, its filter-result words to
// results when given. 0, -4 when the batch is used up, or the decoding failure.
int db_next_search_feature(DB_STREAM* stream, int32_t* results);
// Frees the stream's search block (stream close).
void db_search_free_stream(DB_STREAM* stream);
