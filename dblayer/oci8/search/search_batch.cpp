// Candidate batches of a grid-layer search; see search_batch.h.
#include "dblayer/oci8/search/search_batch.h"

#include <algorithm>
#include <cstdio>

#include "dblayer/oci8/search/search_grid.h"
#include "vek/tqs_debug.h"

namespace {

constexpr int kSpatialOperatorError = 13226;

std::size_t S_at(int32_t i) { return static_cast<std::size_t>(i); }

// Empties the batch but keeps its buffers. Marks are cleared through mark_store, not through the
// q.marks pointers, so every block is zeroed even after a sort has reordered those pointers.
void S_start_batch(DB_SEARCH_QUERY& q) {
  std::fill(q.ids.begin(), q.ids.end(), 0);
  std::fill(q.row_of_id.begin(), q.row_of_id.end(), 0);
  std::fill(q.envelopes.begin(), q.envelopes.end(), ENVELOPE{});
  std::fill(q.mark_store.begin(), q.mark_store.end(), 0);
  q.id_count = 0;
  q.passed = 0;
  q.next = 0;
}

// The array fetch of index rows and its bookkeeping. 0 with rows; 1403 when the cursor is
// exhausted and no rows remain; -321; -51.
int S_fetch_rows(DB_SEARCH_QUERY& q, DB_SEARCH_CURSOR& cursor) {
  int32_t total = 0;
  // Outside method 5 a fetch is held to the batch size, so one batch can take all of its rows.
  // Method 5 may fetch more, and the rest stays in rows_left for the next call.
  const int32_t rows = q.method == 5 ? q.capacity : std::min(q.capacity, q.array_size);
  const int ora = cursor.fetch(q, rows, &total);
  ++q.counts[q.current_level].round_trips;
  if (ora == 0) {
    q.rows_fetched = total - q.rows_before;
    q.rows_left = q.rows_fetched;
    q.rows_before = total;
    q.status = 0;
  } else if (ora == DB_SEARCH_STATUS_EXHAUSTED) {
    // The last rows can arrive together with the exhausted status. They are handed out as a
    // success first, and q.status remembers that no further fetch may follow.
    const int32_t remaining = total - q.rows_before;
    q.rows_fetched = remaining > 0 ? remaining : 0;
    q.rows_left = q.rows_fetched;
    q.rows_before = 0;
    q.status = DB_SEARCH_STATUS_EXHAUSTED;
    if (q.rows_left == 0) return DB_SEARCH_STATUS_EXHAUSTED;
  } else {
    TQS_print_debug(stderr, "db_array_fetch_spix_recs OCI Fetch Error (%d)\n", ora);
    cursor.close();
    return ora == kSpatialOperatorError ? TQ_SPATIAL_OPERATOR_ERROR : TQ_DBMS_ERROR;
  }
  q.counts[q.current_level].index_rows += q.rows_fetched;
  return TQ_SUCCESS;
}

// Moves to the next level whose grid size is not 0: -4 when there is none.
int S_next_search_level(DB_SEARCH_QUERY& q, DB_SEARCH_CURSOR& cursor) {
  ++q.current_level;
  if (q.current_level >= 3 || q.grid[q.current_level] == 0) {
    // Keeps current_level a valid index into the three-element level arrays after the last level
    // has been passed.
    q.current_level = std::min(q.current_level, 2);
    q.status = TQ_FINISHED;
    return TQ_FINISHED;
  }
  q.current_column = q.cells[q.current_level][0];
  // The running total starts again with the new level's cursor, so rows_before must return to 0
  // before the first fetch.
  q.rows_fetched = q.rows_left = q.rows_before = 0;
  if (int rc = cursor.open_level(q); rc != 0) return rc;
  q.started = 1;
  q.status = 0;
  return TQ_SUCCESS;
}

}  // namespace

int db_search_start(DB_SEARCH_QUERY& q, DB_SEARCH_CURSOR& cursor, int32_t layer_id,
                    int32_t method, const int32_t grid[3], const ENVELOPE& envelope,
                    int32_t capacity, int32_t array_size, int32_t filter_count) {
  if (method < 3 || method > 7) return TQ_INVALID_QUERY_METHOD;
  // Only the first grid size has to be positive; a 0 at the second or third level ends the search
  // there.
  if (grid[0] <= 0 || capacity <= 0 || array_size <= 0) return TQ_INVALID_ARGUMENT;
  q.layer_id = layer_id;
  q.method = method;
  for (int k = 0; k < 3; ++k) {
    q.grid[k] = grid[k];
    q.counts[k] = DB_SEARCH_COUNTS{};
  }
  q.window = envelope;
  db_spix_window_cells(q.grid, envelope, q.offsets, q.cells);
  q.current_level = 0;
  q.current_column = q.cells[0][0];
  q.started = 0;
  q.status = 0;
  q.rows_fetched = q.rows_left = q.rows_before = 0;
  if (q.capacity != capacity) {
    q.capacity = capacity;
    for (auto* v : {&q.fid, &q.gx, &q.gy, &q.eminx, &q.eminy, &q.emaxx, &q.emaxy})
      v->assign(S_at(capacity), 0);
  }
  // At least one word per candidate, so that each marks pointer has a block even without filters.
  // With array_size 100 and 2 filters the store holds 200 words and marks[3] starts at word 6.
  const int32_t words = std::max<int32_t>(filter_count, 1);
  if (q.array_size != array_size || q.mark_store.size() != S_at(array_size) * S_at(words)) {
    q.array_size = array_size;
    q.ids.assign(S_at(array_size), 0);
    q.row_of_id.assign(S_at(array_size), 0);
    q.envelopes.assign(S_at(array_size), ENVELOPE{});
    q.mark_store.assign(S_at(array_size) * S_at(words), 0);
    q.marks.resize(S_at(array_size));
    for (std::size_t i = 0; i < q.marks.size(); ++i) q.marks[i] = q.mark_store.data() + i * S_at(words);
  }
  S_start_batch(q);
  q.last_delivered = 0;
  return cursor.open_level(q);
}

// A feature has a row in each grid cell it touches; only the one in its first cell inside the
// window counts. With grid 100, offset 0, a window starting at cell 2,2 and a feature whose
// minimum is 150,220, the first cell is max(1,2), max(2,2) = 2,2, so its row at 3,2 is a
// duplicate.
int db_search_duplicate_cell_row(const DB_SEARCH_QUERY& q, int32_t row) {
  const int32_t* cells = q.cells[q.current_level];
  const int32_t gx = q.gx[S_at(row)];
  const int32_t gy = q.gy[S_at(row)];
  if (gx == cells[0] && gy == cells[1]) return 0;
  const int32_t g = q.grid[q.current_level];
  const int32_t offset = q.offsets[q.current_level];
  const int32_t first_x = std::max(q.eminx[S_at(row)] / g + offset, cells[0]);
  const int32_t first_y = std::max(q.eminy[S_at(row)] / g + offset, cells[1]);
  return gx > first_x || gy > first_y ? 1 : 0;
}

// Fills one batch from the current level only; the next level is opened at the start of a later
// call, once the rows are used up. A success may therefore come with id_count 0, and the caller
// has to go on until TQ_FINISHED.
int db_get_spix_fidlist(DB_SEARCH_QUERY& q, DB_SEARCH_CURSOR& cursor,
                        const TQS_FILTER_BLOCK* block) {
  if (q.status == TQ_FINISHED) return TQ_FINISHED;
  S_start_batch(q);
  if (q.started == 0) {
    q.started = 1;
  } else if (q.rows_left == 0 && q.status == DB_SEARCH_STATUS_EXHAUSTED) {
    if (int rc = S_next_search_level(q, cursor); rc != 0) return rc;
  }
  const bool points = q.method == 6 || q.method == 7;
  const bool test = block != nullptr && block->count > 0;
  // Nothing in the loop changes these cells: the test only asks whether the window covers a column
  // at this level, and the loop is otherwise left by its returns.
  while (q.cells[q.current_level][0] <= q.cells[q.current_level][2]) {
    if (q.rows_left == 0 && q.status != DB_SEARCH_STATUS_EXHAUSTED) {
      const int rc = S_fetch_rows(q, cursor);
      if (rc == DB_SEARCH_STATUS_EXHAUSTED) return TQ_SUCCESS;
      if (rc != 0) return rc;
    }
    if (q.rows_left == 0) return TQ_SUCCESS;
    const int32_t row = q.rows_fetched - q.rows_left;
    --q.rows_left;
    if (q.method == 5 && db_search_duplicate_cell_row(q, row) != 0) continue;
    const std::size_t r = S_at(row);
    // For methods 6 and 7 the maximum corner serves as the minimum too, making the envelope a
    // single point.
    TQS_INDEX_ROW index{q.fid[r], q.gx[r], q.gy[r],
                        ENVELOPE{points ? q.emaxx[r] : q.eminx[r], points ? q.emaxy[r] : q.eminy[r],
                                 q.emaxx[r], q.emaxy[r]}};
    // Slot k is taken only when the row passes; after a rejected row the next one uses the same
    // slot and marks.
    const std::size_t k = S_at(q.id_count);
    int32_t passed = 1;
    if (test) {
      int32_t id = 0;
      int32_t* marks = q.marks[k];
      if (int rc = TQS_test_envelopes(1, &index, block, &marks, &passed, &id); rc != 0) return rc;
    }
    if (passed == 1) {
      q.ids[k] = index.id;
      q.row_of_id[k] = row;
      q.envelopes[k] = index.envelope;
      ++q.id_count;
      ++q.counts[q.current_level].candidates;
      if (q.id_count == q.array_size) return TQ_SUCCESS;
    }
    // row_of_id counts from 0 within each fetch, so outside method 5 the batch ends with the fetch
    // its row numbers belong to.
    if (q.rows_left == 0 && q.method != 5 && q.id_count > 0) return TQ_SUCCESS;
  }
  q.status = TQ_FINISHED;
  return q.id_count > 0 ? TQ_SUCCESS : TQ_FINISHED;
}

// Searches the rows in a circle from the previous match, so ids in nearly the same order as the
// rows are found in a few steps. For ids 7,7,9 and rows 7,7,9 the map is 0,1,2; with a single row
// 7, the second 7 wraps round to that row again. With m of 0 any id but -1 fails.
int db_search_map_ids(const int32_t* ids, int32_t n, const int32_t* rows, int32_t m,
                      int32_t* map, int32_t* missing) {
  int32_t start = 0;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t id = ids[i];
    if (id == -1) {
      map[i] = -1;
      continue;
    }
    // A repeated id takes the row after its previous match first.
    int32_t from = start;
    if (i > 0 && ids[i - 1] == id && map[i - 1] >= 0) from = map[i - 1] + 1;
    int32_t found = -1;
    for (int32_t step = 0; step < m; ++step) {
      const int32_t j = (from + step) % m;
      if (rows[j] == id) {
        found = j;
        break;
      }
    }
    if (found < 0) {
      if (missing != nullptr) *missing = id;
      return TQ_FAILURE;
    }
    map[i] = found;
    start = found;
  }
  return TQ_SUCCESS;
}

// Returns a position in the batch, not an id; TQ_FINISHED means only that this batch is used up.
// Entries whose id is -1 are passed over.
int db_next_search_feature(DB_SEARCH_QUERY& q, int32_t filter_count, int32_t* results) {
  while (q.next < q.id_count && q.ids[S_at(q.next)] == -1) ++q.next;
  if (q.next >= q.id_count) return TQ_FINISHED;
  const int32_t position = q.next++;
  if (results != nullptr) {
    int32_t* marks = q.marks[S_at(position)];
    for (int32_t f = 0; f < filter_count; ++f) {
      results[f] = marks[f];
      marks[f] = 0;
    }
  }
  q.last_delivered = q.ids[S_at(position)];
  return position;
}

// Moves the marks pointers, not the marks, so each candidate keeps its block. Equal ids stay in
// fetch order. Positions already delivered no longer match after the sort.
void db_search_sort_batch(DB_SEARCH_QUERY& q) {
  struct Entry {
    int32_t id;
    int32_t row;
    ENVELOPE envelope;
    int32_t* marks;
  };
  std::vector<Entry> entries(S_at(q.id_count));
  for (std::size_t i = 0; i < entries.size(); ++i)
    entries[i] = Entry{q.ids[i], q.row_of_id[i], q.envelopes[i], q.marks[i]};
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.id < b.id; });
  for (std::size_t i = 0; i < entries.size(); ++i) {
    q.ids[i] = entries[i].id;
    q.row_of_id[i] = entries[i].row;
    q.envelopes[i] = entries[i].envelope;
    q.marks[i] = entries[i].marks;
  }
}
