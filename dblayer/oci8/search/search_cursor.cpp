// The search statement as a cursor; see search_cursor.h.
#include "dblayer/oci8/search/search_cursor.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dblayer/oci8/core/db_ora.h"
#include "vek/tqs_debug.h"
#include "vek/tqs_varlong.h"
#include "vek/vek_codes.h"

namespace {

// Eighteen characters of a row id and the terminating zero that SQLT_STR writes; refetch binds 18
// of them.
constexpr int32_t kRowIdSize = 19;

std::size_t S_at(int32_t i) { return static_cast<std::size_t>(i); }

// The code of a failed bind or define.
int S_bind_failure(int ora) {
  // Oracle's numbers for an invalid identifier, an invalid relational operator and a missing table
  // or view get their own codes. Callers save the statement's error first, so the number behind
  // the general code is not lost.
  switch (ora) {
    case 904: return TQ_COLUMN_NOEXIST;
    case 920: return TQ_INVALID_SQL;
    case 942: return TQ_LAYER_NOEXIST;
    default: return TQ_DBMS_ERROR;
  }
}

constexpr int32_t kHeaderSize = 8;  // a coded value's header: its body length first

}  // namespace

// Tells from the header whether a slot holds its value whole: 0 when it does, 1 when the value
// must be read again at *length bytes, TQ_INVALID_SHAPE when the sizes contradict each other. With
// a body of 100 the whole value is 108 bytes: 108 returned gives 0, while 64 returned with a
// truncation code or an indicator of 108 gives 1.
int db_search_slot_length(std::span<const unsigned char> slot, int32_t returned, int32_t indicator,
                          int32_t return_code, int32_t* length) {
  *length = 0;
  if (returned < kHeaderSize || static_cast<std::size_t>(returned) > slot.size())
    return TQ_INVALID_SHAPE;
  int32_t body = 0;
  // The upper bound keeps body + kHeaderSize from overflowing.
  if (TQS_decode_varLONG(slot.data(), &body) == nullptr || body < 0 ||
      body > INT32_MAX - kHeaderSize)
    return TQ_INVALID_SHAPE;
  const int32_t whole = body + kHeaderSize;
  // The column's own word on truncation: its return code, or an indicator that gives the
  // value's length (-2 beyond what an indicator holds).
  const bool truncated = return_code == DB_ORA_TRUNCATED || indicator == -2 || indicator > returned;
  if (whole <= returned) {
    *length = whole;
    return TQ_SUCCESS;
  }
  if (!truncated) return TQ_INVALID_SHAPE;  // a complete value shorter than its header says
  // The indicator, when it holds the length, must agree with the header.
  if (indicator > 0 && indicator != whole) return TQ_INVALID_SHAPE;
  *length = whole;
  return 1;
}

DB_SEARCH_STATEMENT::DB_SEARCH_STATEMENT(DB_SESSION* session, DB_SEARCH_SQL_PARTS parts,
                                         int32_t points_size)
    : parts_(std::move(parts)), points_size_(points_size) {
  db_sda_init(session, &own_);
}

// A statement taken over by share_statement is not freed here; it stays with its owner unless
// close is called.
DB_SEARCH_STATEMENT::~DB_SEARCH_STATEMENT() {
  db_sda_free(&own_);
  db_sda_free(&refetch_sda_);
}

// Moves the search onto a statement owned elsewhere. Its session must already be set, because
// prepare initialises it again from that session. Clearing prepared_ makes the next open_level
// prepare there even if the text is the same.
void DB_SEARCH_STATEMENT::share_statement(DB_SDA* sda, AttributeDefiner define_attributes) {
  DB_SESSION* session = own_.session;
  db_sda_free(&own_);
  db_sda_init(session, &own_);
  sda_ = sda;
  define_attributes_ = std::move(define_attributes);
  prepared_ = false;
}

// Frees the statement in use, a shared one too. Until open_level succeeds again, fetch answers
// DB_ORA_NO_STATEMENT.
void DB_SEARCH_STATEMENT::close() {
  db_sda_free(sda_);
  db_sda_free(&refetch_sda_);
  refetched_.clear();
  prepared_ = false;
  executed_ = false;
  defined_capacity_ = 0;
}

int DB_SEARCH_STATEMENT::prepare(DB_SEARCH_QUERY& q) {
  std::string text;
  if (int rc = db_search_statement_text(parts_, &text); rc != 0) return rc;
  // An unchanged text keeps its statement, binds and defines, so a level change then costs no
  // prepare and just new bind values.
  if (prepared_ && text == text_) return TQ_SUCCESS;
  DB_SESSION* session = sda_->session;
  db_sda_free(sda_);
  db_sda_init(session, sda_);
  text_ = std::move(text);
  TQS_print_debug(stderr, "Search SQL: << %s >> \n", text_.c_str());
  // A query read in a state binds its source state wherever a lineage text names it.
  const bool state = text_.find(":state_id1") != std::string::npos;
  sda_->bind_slots = state ? 11 : 10;
  sda_->define_slots = 11;
  // Back to 0 before the attribute defines run, since define() takes this count as the base of its
  // positions.
  attribute_positions_ = 0;
  ++q.counts[q.current_level].prepares;
  if (int rc = db_sda_prepare_stmt(sda_, text_.c_str()); rc != 0) {
    error_ = db_sda_get_error(sda_);
    return rc;
  }
  static const char* const kNames[8] = {":1", ":2", ":3", ":4", ":5", ":6", ":7", ":8"};
  // The binds hold the addresses of binds_, not values: open_level fills them in afterwards, and
  // the execute reads what is there then.
  for (int i = 0; i < 8; ++i) {
    if (int ora = db_sda_bind_by_name(sda_, kNames[i], &binds_[i], 4, SQLT_INT, nullptr, nullptr);
        ora != 0) {
      error_ = db_sda_get_error(sda_);
      db_sda_free(sda_);
      return S_bind_failure(ora);
    }
  }
  if (state) {
    state_id_ = parts_.source_state_id;
    if (int ora = db_sda_bind_by_name(sda_, ":state_id1", &state_id_, 4, SQLT_INT, nullptr, nullptr);
        ora != 0) {
      error_ = db_sda_get_error(sda_);
      db_sda_free(sda_);
      return S_bind_failure(ora);
    }
  }
  // The attribute columns come first in the select list, so they are defined first and their count
  // is known before define() places the index columns after them.
  if (define_attributes_) {
    if (int rc = define_attributes_(sda_, &attribute_positions_); rc != 0) {
      error_ = db_sda_get_error(sda_);
      db_sda_free(sda_);
      return rc;
    }
    // The attribute defines may have taken the slots the index columns need.
    sda_->define_slots = std::max(sda_->define_slots, attribute_positions_ + 11);
    // The slot array has to match the raised count before define() uses it: 5 attribute columns
    // ask for at least 16 slots.
    if (db_sda_alloc_defines(sda_) != 0) return TQ_SERVER_OUT_OF_MEMORY;
  }
  prepared_ = true;
  defined_capacity_ = 0;
  return define(q);
}

// Points the select list at the query's arrays and, for methods 3 and 4, at this object's feature
// arrays. The addresses stay in the statement, and open_level defines again only after a new
// prepare or a changed capacity, so the query's arrays must stay where they are in between.
int DB_SEARCH_STATEMENT::define(DB_SEARCH_QUERY& q) {
  const int32_t n = q.capacity;
  int ora = 0;
  // Methods 4 and 7 with attribute columns: the index and feature columns follow them.
  const int32_t b = q.method == 4 || q.method == 7 ? attribute_positions_ : 0;
  // After the first failure the remaining calls do nothing, so ora keeps the number of that
  // failure. With 5 attribute columns under method 4, position 1 becomes 6.
  auto def = [&](int32_t position, void* value, int32_t size, uint16_t type, void* indicator,
                 uint16_t* length) {
    if (ora == 0)
      ora = db_sda_define_by_pos(sda_, b + position, value, size, type, indicator, length,
                                 nullptr);
  };
  switch (q.method) {
    case 3:
    case 4: {
      def(1, q.eminx.data(), 4, SQLT_INT, nullptr, nullptr);
      def(2, q.eminy.data(), 4, SQLT_INT, nullptr, nullptr);
      def(3, q.emaxx.data(), 4, SQLT_INT, nullptr, nullptr);
      def(4, q.emaxy.data(), 4, SQLT_INT, nullptr, nullptr);
      // The arrays get their size before their addresses are handed out; an assign after the
      // defines could move them.
      numofpts_.assign(S_at(n), 0);
      entity_.assign(S_at(n), 0);
      // One block of n slots of points_size_ bytes; row r starts at r * points_size_, which is how
      // feature() finds it.
      points_.assign(S_at(n) * S_at(points_size_), 0);
      points_length_.assign(S_at(n), 0);
      points_rcode_.assign(S_at(n), 0);
      points_indicator_.assign(S_at(n), 0);
      rowids_.assign(S_at(n) * kRowIdSize, '\0');
      // The joined row's fid is the candidate's id.
      fids_ = q.fid.data();
      def(5, q.fid.data(), 4, SQLT_INT, nullptr, nullptr);
      def(6, numofpts_.data(), 4, SQLT_INT, nullptr, nullptr);
      def(7, entity_.data(), 2, SQLT_INT, nullptr, nullptr);
      if (ora == 0)
        ora = db_sda_define_by_pos(sda_, b + 8, points_.data(), points_size_, SQLT_LBI,
                                   points_indicator_.data(), points_length_.data(),
                                   points_rcode_.data());
      def(9, rowids_.data(), kRowIdSize, SQLT_STR, nullptr, nullptr);
      break;
    }
    // The one method that also reads the grid cell, which the per-cell repeat rule needs. No
    // feature columns are defined from here on, so feature() is for rows of methods 3 and 4.
    case 5:
      def(1, q.fid.data(), 4, SQLT_INT, nullptr, nullptr);
      def(2, q.gx.data(), 4, SQLT_INT, nullptr, nullptr);
      def(3, q.gy.data(), 4, SQLT_INT, nullptr, nullptr);
      def(4, q.eminx.data(), 4, SQLT_INT, nullptr, nullptr);
      def(5, q.eminy.data(), 4, SQLT_INT, nullptr, nullptr);
      def(6, q.emaxx.data(), 4, SQLT_INT, nullptr, nullptr);
      def(7, q.emaxy.data(), 4, SQLT_INT, nullptr, nullptr);
      break;
    // Just the id and the envelope's upper corner arrive; eminx and eminy are not written by these
    // fetches.
    case 6:
    case 7:
      def(1, q.fid.data(), 4, SQLT_INT, nullptr, nullptr);
      def(2, q.emaxx.data(), 4, SQLT_INT, nullptr, nullptr);
      def(3, q.emaxy.data(), 4, SQLT_INT, nullptr, nullptr);
      break;
    default:
      TQS_print_debug(stderr, "S_bind_spatial_query_columns(): Invalid query type.\n");
      return TQ_INVALID_QUERY_METHOD;
  }
  if (ora != 0) {
    // The error is copied out before the statement that holds it is freed.
    error_ = db_sda_get_error(sda_);
    db_sda_free(sda_);
    prepared_ = false;
    return S_bind_failure(ora);
  }
  defined_capacity_ = n;
  return TQ_SUCCESS;
}

int DB_SEARCH_STATEMENT::open_level(DB_SEARCH_QUERY& q) {
  if (int rc = prepare(q); rc != 0) return rc;
  if (defined_capacity_ != q.capacity) {
    if (int rc = define(q); rc != 0) return rc;
  }
  // Cells are stored as min column, min row, max column, max row but bound as column range, then
  // row range: {2, 5, 4, 9} becomes 2, 4, 5, 9. The window follows with its upper corner first.
  const int32_t* cells = q.cells[q.current_level];
  binds_[0] = cells[0];
  binds_[1] = cells[2];
  binds_[2] = cells[1];
  binds_[3] = cells[3];
  binds_[4] = q.window.maxx;
  binds_[5] = q.window.maxy;
  binds_[6] = q.window.minx;
  binds_[7] = q.window.miny;
  // Makes the next fetch execute with the new bind values instead of reading on in the previous
  // level's result.
  executed_ = false;
  return TQ_SUCCESS;
}

int DB_SEARCH_STATEMENT::fetch(DB_SEARCH_QUERY& /*q*/, int32_t rows, int32_t* total) {
  if (!prepared_) return DB_ORA_NO_STATEMENT;
  // The values read again belong to the rows of the fetch before.
  refetched_.clear();
  int ora = 0;
  if (fetch_rows_) {
    const bool first = !executed_;
    executed_ = true;
    const int rc = fetch_rows_(sda_, first, rows);
    // A failed execute comes back as a product code, its Oracle number in the statement.
    ora = rc >= 0 ? rc : sda_->last_ora != 0 ? sda_->last_ora : 1;
  } else if (!executed_) {
    executed_ = true;
    const int rc = db_sda_execute_stmt(sda_, static_cast<uint32_t>(rows), DB_EXEC_NORMAL);
    // End of rows passes through as 1403. Another failure gives its Oracle number, or 1 if the
    // statement kept none, so that a failure is not taken for 0.
    ora = rc == 0 ? 0 : rc == DB_ORA_NO_DATA ? DB_ORA_NO_DATA : sda_->last_ora != 0 ? sda_->last_ora : 1;
  } else {
    ora = db_sda_fetch_stmt(sda_, static_cast<uint32_t>(rows));
  }
  *total = db_sda_get_row_count(sda_);
  // 1403 is the normal end and may come with a last, partly filled array, so it does not count as
  // an error.
  if (ora != 0 && ora != DB_ORA_NO_DATA) error_ = db_sda_get_error(sda_);
  return ora;
}

// Reads the points of array row r again by row id, into a buffer of the full length. The result is
// kept per row, so asking again costs no round trip; *value is valid until the next fetch or close
// clears the kept values.
int DB_SEARCH_STATEMENT::refetch(std::size_t r, int32_t length,
                                 const std::vector<unsigned char>** value) {
  if (auto kept = refetched_.find(r); kept != refetched_.end()) {
    *value = &kept->second;
    return TQ_SUCCESS;
  }
  DB_SDA* sda = &refetch_sda_;
  auto fail = [&](bool define) {
    error_ = db_sda_get_error(sda);
    if (define)
      TQS_print_debug(stderr, "db_fetch_points_only OCI Define Error (%d).\n", error_.ora_code);
    else
      TQS_print_debug(stderr, "db_fetch_points_only OCI Execute/Fetch Error (%d)\n",
                      error_.ora_code);
    db_sda_free(sda);
    return TQ_DBMS_ERROR;
  };
  // Prepared on the first truncated value and reused for later rows, with the row id as its bind.
  if (sda->stmt == nullptr) {
    db_sda_free(sda);
    db_sda_init(sda_->session, sda);
    sda->define_slots = 1;
    sda->bind_slots = 1;
    const std::string sql = "SELECT points from " + parts_.feature_table + " WHERE ROWID = :fid_rowid";
    if (int rc = db_sda_prepare_stmt(sda, sql.c_str()); rc != 0) {
      error_ = db_sda_get_error(sda);
      db_sda_free(sda);
      return rc;
    }
  }
  // The length comes from the value's own header and can be very large, so running out of memory
  // is answered with a code here.
  try {
    refetch_buffer_.assign(static_cast<std::size_t>(length), 0);
  } catch (const std::bad_alloc&) {
    return TQ_SERVER_OUT_OF_MEMORY;
  }
  std::memcpy(refetch_rowid_, rowids_.data() + r * kRowIdSize, kRowIdSize);
  refetch_rowid_[kRowIdSize - 1] = '\0';
  // Defined anew for each row, because the swap below gives the buffer away and the next one has
  // another address and length.
  if (db_sda_define_by_pos(sda, 1, refetch_buffer_.data(), length, SQLT_LBI, &refetch_indicator_,
                           &refetch_length_, &refetch_rcode_) != 0 ||
      db_sda_bind_by_name(sda, ":fid_rowid", refetch_rowid_, kRowIdSize - 1, SQLT_CHR, nullptr,
                          nullptr) != 0)
    return fail(true);
  ++refetches_;
  if (db_sda_execute(sda, 1) != 0) return fail(false);
  // The row was there when the level's statement read it; now it must give the whole value.
  const int32_t got = refetch_rcode_ == DB_ORA_TRUNCATED ? length : refetch_length_;
  // The returned length has 16 bits, so a value of 70000 bytes can be checked up to 65535 only. A
  // shorter or NULL result means the row no longer holds the value whose header was read.
  if (refetch_indicator_ == -1 || got < std::min<int32_t>(length, UINT16_MAX)) {
    TQS_print_debug(stderr, "db_fetch_points_only: row %s gave %d of %d bytes\n", refetch_rowid_,
                    refetch_indicator_ == -1 ? 0 : got, length);
    return TQ_INVALID_SHAPE;
  }
  auto& kept = refetched_[r];
  // Hands the bytes over without a copy.
  kept.swap(refetch_buffer_);
  *value = &kept;
  return TQ_SUCCESS;
}

// Builds the feature of array row `row` from the last fetch: coded points from the slot, or from
// refetch when the slot was too small, and the header fields from the row's other columns. Without
// decode the shape keeps its coded points and the derived fields are not calculated.
int DB_SEARCH_STATEMENT::feature(int32_t row, TQS_COMP_FEATURE* shape, bool decode) {
  const std::size_t r = S_at(row);
  // A NULL points column leaves nothing to decode, and its slot must not be read.
  if (points_indicator_[r] == -1) return TQ_FAILURE;
  const unsigned char* slot = points_.data() + r * S_at(points_size_);
  int32_t size = 0;
  const int held = db_search_slot_length(
      std::span<const unsigned char>(slot, S_at(points_size_)), points_length_[r],
      points_indicator_[r], points_rcode_[r], &size);
  if (held < 0) {
    TQS_print_debug(stderr, "db_copy_feature_row Error fetching POINTS data (%d/%d).\n",
                    points_rcode_[r], fids_[r]);
    return held;
  }
  const unsigned char* bytes = slot;
  if (held == 1) {
    const std::vector<unsigned char>* value = nullptr;
    if (int rc = refetch(r, size, &value); rc != 0) {
      TQS_print_debug(stderr, "db_copy_feature_row Error fetching POINTS buffer (%d/%d).\n",
                      fids_[r], rc);
      return rc;
    }
    bytes = value->data();
  }
  // The header comes from the feature row; the buffer holds the coded points.
  if (int rc = TQS_comp_feature_alloc(shape, numofpts_[r], 0, 1); rc != 0)
    return rc == -999 ? TQ_SERVER_OUT_OF_MEMORY : rc;
  if (int rc = TQS_comp_feature_alloc_by_size(shape, 0, size); rc != 0)
    return rc == -999 ? TQ_SERVER_OUT_OF_MEMORY : rc;
  // size counts the 8 header bytes too, so the buffer receives the coded value complete with its
  // header.
  std::memcpy(shape->buffer, bytes, S_at(size));
  shape->shape.fid = fids_[r];
  shape->shape.numofpts = numofpts_[r];
  shape->shape.entity = entity_[r];
  shape->shape.area = 0;
  shape->shape.length = 0;
  if (!decode) return TQ_SUCCESS;
  if (int rc = TQS_feature_uncompress(1, shape); rc != 0)
    return rc == -999 ? TQ_SERVER_OUT_OF_MEMORY : rc;
  // Runs last because it works on the decoded shape; its code becomes the result.
  return TQS_calc_notransmit_fields(shape);
}
