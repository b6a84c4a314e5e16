// The search statement as the cursor of a grid-layer search: one statement text serves every
// level and window (the level's cells and the window are bind values), so it is prepared
// once and executed again for each level with new values. Methods 3 and 4 also fetch the
// joined feature rows of F<n> into arrays of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "dblayer/oci8/core/db_sda.h"
#include "dblayer/oci8/search/search_batch.h"
#include "dblayer/oci8/search/search_statement.h"
#include "vek/tqs_shape.h"

// What the points slot of a fetched row holds, from the slot's bytes (its whole room), the
// returned length, indicator and return code of its column. 0: the slot holds the whole coded
// value, *length bytes. 1: the value is longer than the slot (truncated, 1406), *length its
// whole length from the coded header: read it again. -27: the slot cannot hold a coded value
// (a returned length beyond the room or below the 8-byte header, a header that does not
// decode, or one that claims more than a complete value holds).
int db_search_slot_length(std::span<const unsigned char> slot, int32_t returned, int32_t indicator,
                          int32_t return_code, int32_t* length);

class DB_SEARCH_STATEMENT final : public DB_SEARCH_CURSOR {
 public:
  // points_size: the room of one row's points; a longer value is read again by its row's
  // ROWID, once per fetch.
  DB_SEARCH_STATEMENT(DB_SESSION* session, DB_SEARCH_SQL_PARTS parts, int32_t points_size = 8192);
  ~DB_SEARCH_STATEMENT() override;
  DB_SEARCH_STATEMENT(const DB_SEARCH_STATEMENT&) = delete;
  DB_SEARCH_STATEMENT& operator=(const DB_SEARCH_STATEMENT&) = delete;

  int open_level(DB_SEARCH_QUERY& q) override;
  int fetch(DB_SEARCH_QUERY& q, int32_t rows, int32_t* total) override;
  void close() override;

  // Methods 4 and 7: the statement is prepared on sda (the stream's own statement, which it
  // replaces), and once it is bound, define_attributes defines its leading attribute columns
  // and says how many positions they take; the index and feature columns follow them.
  using AttributeDefiner = std::function<int(DB_SDA* sda, int32_t* positions)>;
  void share_statement(DB_SDA* sda, AttributeDefiner define_attributes);
  // A joined statement whose LONG RAW attribute columns come in pieces is read through
  // fetch_rows (first: the execute), which reads every piece of a row; its results are the
  // fetch's Oracle numbers (0, 1403, or the failure's).
  using RowFetcher = std::function<int(DB_SDA* sda, bool first, int32_t rows)>;
  void fetch_rows_with(RowFetcher fetch_rows) { fetch_rows_ = std::move(fetch_rows); }
  // Prepares, binds and defines the statement when its text changed (open_level does it too).
  int ready(DB_SEARCH_QUERY& q) { return prepare(q); }

  const std::string& text() const { return text_; }
  // The joined feature of fetched row `row` (methods 3 and 4) into shape: its coded points
  // and header, and with decode its points decoded and measured too (for the exact test). A
  // value longer than its slot is read again by ROWID from F<n> and kept until the next fetch,
  // so that the exact test and the delivery read it once. 0, -27 for a slot that holds no
  // coded value, -51 for a failed re-read (its error in last_error()), -12, or the decoding
  // failure.
  int feature(int32_t row, TQS_COMP_FEATURE* shape, bool decode = true);
  DB_OCI_ERROR last_error() const { return error_; }
  // Values read again by ROWID since the statement was made.
  int64_t refetches() const { return refetches_; }

 private:
  int prepare(DB_SEARCH_QUERY& q);
  int define(DB_SEARCH_QUERY& q);
  // The whole value of row r, length bytes, by its ROWID; kept in refetched_.
  int refetch(std::size_t r, int32_t length, const std::vector<unsigned char>** value);

  DB_SDA own_{};
  DB_SDA* sda_ = &own_;
  AttributeDefiner define_attributes_;
  RowFetcher fetch_rows_;
  int32_t attribute_positions_ = 0;
  DB_SEARCH_SQL_PARTS parts_;
  std::string text_;
  bool prepared_ = false;
  bool executed_ = false;
  int32_t defined_capacity_ = 0;
  int32_t binds_[8] = {};
  int32_t state_id_ = 0;
  int32_t points_size_;
  const int32_t* fids_ = nullptr;  // the query's fid array, where the joined fids land
  std::vector<int32_t> numofpts_;
  std::vector<int16_t> entity_;
  std::vector<unsigned char> points_;
  std::vector<uint16_t> points_length_;
  std::vector<uint16_t> points_rcode_;
  std::vector<int16_t> points_indicator_;
  std::vector<char> rowids_;
  // The re-read by ROWID and the values it read for the rows of the current fetch.
  DB_SDA refetch_sda_{};
  std::vector<unsigned char> refetch_buffer_;
  char refetch_rowid_[20] = {};
  int16_t refetch_indicator_ = 0;
  uint16_t refetch_length_ = 0;
  uint16_t refetch_rcode_ = 0;
  std::map<std::size_t, std::vector<unsigned char>> refetched_;
  int64_t refetches_ = 0;
  DB_OCI_ERROR error_{};
};
