// Candidate batches of a grid-layer search: the level block, the index rows of the current
// array fetch, the batch of candidate ids that passed the envelope test, the exact test of
// the batch's features and the delivery of those that pass. The rows come from a cursor
// (DB_SEARCH_CURSOR): the one over the search statement (search_cursor.cpp) or, in tests,
// rows held in memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vek/tq_filter.h"
#include "vek/tqs_shape.h"
#include "vek/vek_types.h"

// What a search did on one level, for reports and benchmarks.
struct DB_SEARCH_COUNTS {
  int64_t index_rows;    // index rows read
  int64_t candidates;    // passed the envelope test
  int64_t survivors;     // passed the exact test
  int64_t prepares;      // statements prepared (a cursor that keeps its statement: none)
  int64_t round_trips;   // executes and fetches
};

enum { DB_SEARCH_STATUS_EXHAUSTED = 1403 };

// The search block of a stream with a spatial constraint over a grid layer.
struct DB_SEARCH_QUERY {
  // Level block.
  int32_t layer_id = 0;
  int32_t method = 3;            // 3 ... 7 as the statement was built (view layers raised)
  int32_t current_column = 0;
  int32_t current_level = 0;     // 0, 1, 2 for levels 1 to 3
  int32_t grid[3] = {};          // system units
  int32_t cells[3][4] = {};      // min column, min row, max column, max row, offset included
  int32_t offsets[3] = {};
  ENVELOPE window{};
  int32_t started = 0;           // the first batch was asked for
  // Index rows of the last fetch (parallel arrays of capacity rows).
  int32_t capacity = 0;
  std::vector<int32_t> fid, gx, gy, eminx, eminy, emaxx, emaxy;
  int32_t rows_fetched = 0;      // rows of the last fetch
  int32_t rows_before = 0;       // rows the cursor returned before it
  int32_t rows_left = 0;         // of the last fetch, not yet consumed
  int32_t status = 0;            // 0; 1403 cursor exhausted; -4 search finished
  // The batch: at most array_size ids that passed the envelope test.
  int32_t array_size = 0;
  std::vector<int32_t> ids;
  std::vector<int32_t> row_of_id;  // the index-array row each id was taken from
  std::vector<ENVELOPE> envelopes;
  int32_t id_count = 0;
  int32_t next = 0;              // next batch position to deliver
  int32_t passed = 0;            // passed the exact test
  int32_t last_delivered = 0;
  std::vector<int32_t> mark_store;  // filter-result rows, one word per filter and position
  std::vector<int32_t*> marks;
  DB_SEARCH_COUNTS counts[3] = {};
  std::string debug;             // the last debug message of a failed mapping
};

// The statement side of a search: makes the statement of the query's current level ready
// and fetches its index rows into the query's arrays from row 0.
class DB_SEARCH_CURSOR {
 public:
  virtual ~DB_SEARCH_CURSOR() = default;
  // Builds, prepares, binds and defines the current level's statement. 0 or a product code.
  virtual int open_level(DB_SEARCH_QUERY& q) = 0;
  // The first call after open_level executes, later ones fetch, rows rows at most. Oracle:
  // 0, 1403 or the failure's number; *total the rows the cursor returned so far.
  virtual int fetch(DB_SEARCH_QUERY& q, int32_t rows, int32_t* total) = 0;
  // Frees the statement (after a failure or at the end).
  virtual void close() = 0;
};

// Sets the query up for a search over envelope on a layer with grids g[3] (system units):
// level 1, its cells, arrays for capacity index rows and batches of array_size ids with
// filter_count words of filter results each. Then the cursor opens level 1.
int db_search_start(DB_SEARCH_QUERY& q, DB_SEARCH_CURSOR& cursor, int32_t layer_id,
                    int32_t method, const int32_t grid[3], const ENVELOPE& envelope,
                    int32_t capacity, int32_t array_size, int32_t filter_count);

// The next candidate batch: 0 with a batch (possibly empty), -4 when the search is finished,
// -321 (ORA-13226), -51, or the failure of a level change. block's filters decide the
// envelope test; null takes every row.
int db_get_spix_fidlist(DB_SEARCH_QUERY& q, DB_SEARCH_CURSOR& cursor,
                        const TQS_FILTER_BLOCK* block);

// Method 5's per-cell repeat rule: 1 when index row `row` is a repeat of the feature's row in
// its first cell inside the window on the current level.
int db_search_duplicate_cell_row(const DB_SEARCH_QUERY& q, int32_t row);

// Maps each of n ids to the row of rows (m fids) that holds it: the search for an id starts
// at the row where the previous one was found and wraps once. An id that is on no row ends
// the mapping: -1, with the missing id in *missing. An id equal to the one before it takes
// the next row after the previous match that holds it (rows that repeat a feature, method 4
// and 7 joins), or the first from the top.
int db_search_map_ids(const int32_t* ids, int32_t n, const int32_t* rows, int32_t m,
                      int32_t* map, int32_t* missing);

// Sorts the batch by id (method 5, before its features are read by id): each id keeps its
// envelope, its index row and its own filter-result row.
void db_search_sort_batch(DB_SEARCH_QUERY& q);

// The exact test of the batch (without filters every candidate passes unread): shape(i)
// gives the decoded feature of batch position i (null
// for a position whose feature could not be read: that ends the test with *failure). A
// feature that passes keeps its id, one that fails gets -1. A failure of the test itself
// (-30, decoding, memory) ends the test with its code (-999 as -12) and is never a match.
// 0 when the batch is tested.
template <typename Shape>
int db_search_test_batch(DB_SEARCH_QUERY& q, const TQS_FILTER_BLOCK* block, Shape&& shape);

// The next batch position whose id passed: its position, or -4 when none is left. The
// position's filter-result row is copied to results (one word per filter) when given.
int db_next_search_feature(DB_SEARCH_QUERY& q, int32_t filter_count, int32_t* results);

// ---- template body -----------------------------------------------------------------------
#include "vek/tqs_filter.h"
#include "vek/vek_codes.h"

template <typename Shape>
int db_search_test_batch(DB_SEARCH_QUERY& q, const TQS_FILTER_BLOCK* block, Shape&& shape) {
  q.passed = 0;
  const bool test = block != nullptr && block->count > 0;
  for (int32_t i = 0; i < q.id_count; ++i) {
    if (q.ids[static_cast<std::size_t>(i)] == -1) continue;
    int32_t passed = 1;
    // Without filters every candidate passes, and its shape is read at delivery only.
    if (test) {
      TQS_COMP_FEATURE* feature = nullptr;
      if (int rc = shape(i, &feature); rc != 0) return rc;
      int32_t id = 0;
      int32_t* marks = q.marks[static_cast<std::size_t>(i)];
      passed = 0;
      const int rc = TQS_test_features(1, feature, nullptr, 0, block, &marks, &passed, &id);
      if (rc == -999) return TQ_SERVER_OUT_OF_MEMORY;  // the library's out of memory
      if (rc != 0) return rc;
    }
    if (passed == 1) {
      ++q.passed;
      ++q.counts[q.current_level].survivors;
    } else {
      q.ids[static_cast<std::size_t>(i)] = -1;
    }
  }
  return TQ_SUCCESS;
}
