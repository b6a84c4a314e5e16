// The search statement as a cursor; see search_cursor.h.
#include "dblayer/oci8/search/search_cursor.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "vek/tqs_debug.h"
#include "vek/vek_codes.h"

namespace {

constexpr int32_t kRowIdSize = 19;

std::size_t S_at(int32_t i) { return static_cast<std::size_t>(i); }

// The code of a failed bind or define.
int S_bind_failure(int ora) {
  switch (ora) {
    case 904: return TQ_COLUMN_NOEXIST;
    case 920: return TQ_INVALID_SQL;
    case 942: return TQ_LAYER_NOEXIST;
    default: return TQ_DBMS_ERROR;
  }
}

}  // namespace

DB_SEARCH_STATEMENT::DB_SEARCH_STATEMENT(DB_SESSION* session, DB_SEARCH_SQL_PARTS parts,
                                         int32_t points_size)
    : parts_(std::move(parts)), points_size_(points_size) {
  db_sda_init(session, &own_);
}

DB_SEARCH_STATEMENT::~DB_SEARCH_STATEMENT() { db_sda_free(&own_); }

void DB_SEARCH_STATEMENT::share_statement(DB_SDA* sda, AttributeDefiner define_attributes) {
  DB_SESSION* session = own_.session;
  db_sda_free(&own_);
  db_sda_init(session, &own_);
  sda_ = sda;
  define_attributes_ = std::move(define_attributes);
  prepared_ = false;
}

void DB_SEARCH_STATEMENT::close() {
  db_sda_free(sda_);
  prepared_ = false;
  executed_ = false;
  defined_capacity_ = 0;
}

int DB_SEARCH_STATEMENT::prepare(DB_SEARCH_QUERY& q) {
  std::string text;
  if (int rc = db_search_statement_text(parts_, &text); rc != 0) return rc;
  if (prepared_ && text == text_) return TQ_SUCCESS;
  DB_SESSION* session = sda_->session;
  db_sda_free(sda_);
  db_sda_init(session, sda_);
  text_ = std::move(text);
  TQS_print_debug(stderr, "Search SQL: << %s >> \n", text_.c_str());
  sda_->bind_slots = 10;
  sda_->define_slots = 11;
  attribute_positions_ = 0;
  ++q.counts[q.current_level].prepares;
  if (int rc = db_sda_prepare_stmt(sda_, text_.c_str()); rc != 0) {
    error_ = db_sda_get_error(sda_);
    return rc;
  }
  static const char* const kNames[8] = {":1", ":2", ":3", ":4", ":5", ":6", ":7", ":8"};
  for (int i = 0; i < 8; ++i) {
    if (int ora = db_sda_bind_by_name(sda_, kNames[i], &binds_[i], 4, SQLT_INT, nullptr, nullptr);
        ora != 0) {
      error_ = db_sda_get_error(sda_);
      db_sda_free(sda_);
      return S_bind_failure(ora);
    }
  }
  if (define_attributes_) {
    if (int rc = define_attributes_(sda_, &attribute_positions_); rc != 0) {
      error_ = db_sda_get_error(sda_);
      db_sda_free(sda_);
      return rc;
    }
    // The attribute defines may have taken the slots the index columns need.
    sda_->define_slots = std::max(sda_->define_slots, attribute_positions_ + 11);
    if (db_sda_alloc_defines(sda_) != 0) return TQ_SERVER_OUT_OF_MEMORY;
  }
  prepared_ = true;
  defined_capacity_ = 0;
  return define(q);
}

int DB_SEARCH_STATEMENT::define(DB_SEARCH_QUERY& q) {
  const int32_t n = q.capacity;
  int ora = 0;
  // Methods 4 and 7 with attribute columns: the index and feature columns follow them.
  const int32_t b = q.method == 4 || q.method == 7 ? attribute_positions_ : 0;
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
      numofpts_.assign(S_at(n), 0);
      entity_.assign(S_at(n), 0);
      points_.assign(S_at(n) * S_at(points_size_), 0);
      points_length_.assign(S_at(n), 0);
      points_indicator_.assign(S_at(n), 0);
      rowids_.assign(S_at(n) * kRowIdSize, '\0');
      // The joined row's fid is the candidate's id.
      fids_ = q.fid.data();
      def(5, q.fid.data(), 4, SQLT_INT, nullptr, nullptr);
      def(6, numofpts_.data(), 4, SQLT_INT, nullptr, nullptr);
      def(7, entity_.data(), 2, SQLT_INT, nullptr, nullptr);
      def(8, points_.data(), points_size_, SQLT_LBI, points_indicator_.data(),
          points_length_.data());
      def(9, rowids_.data(), kRowIdSize, SQLT_STR, nullptr, nullptr);
      break;
    }
    case 5:
      def(1, q.fid.data(), 4, SQLT_INT, nullptr, nullptr);
      def(2, q.gx.data(), 4, SQLT_INT, nullptr, nullptr);
      def(3, q.gy.data(), 4, SQLT_INT, nullptr, nullptr);
      def(4, q.eminx.data(), 4, SQLT_INT, nullptr, nullptr);
      def(5, q.eminy.data(), 4, SQLT_INT, nullptr, nullptr);
      def(6, q.emaxx.data(), 4, SQLT_INT, nullptr, nullptr);
      def(7, q.emaxy.data(), 4, SQLT_INT, nullptr, nullptr);
      break;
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
  const int32_t* cells = q.cells[q.current_level];
  binds_[0] = cells[0];
  binds_[1] = cells[2];
  binds_[2] = cells[1];
  binds_[3] = cells[3];
  binds_[4] = q.window.maxx;
  binds_[5] = q.window.maxy;
  binds_[6] = q.window.minx;
  binds_[7] = q.window.miny;
  executed_ = false;
  return TQ_SUCCESS;
}

int DB_SEARCH_STATEMENT::fetch(DB_SEARCH_QUERY& /*q*/, int32_t rows, int32_t* total) {
  if (!prepared_) return 1003;  // no statement to fetch from
  int ora = 0;
  if (!executed_) {
    executed_ = true;
    const int rc = db_sda_execute_stmt(sda_, static_cast<uint32_t>(rows), DB_EXEC_NORMAL);
    ora = rc == 0 ? 0 : rc == DB_ORA_NO_DATA ? DB_ORA_NO_DATA : sda_->last_ora != 0 ? sda_->last_ora : 1;
  } else {
    ora = db_sda_fetch_stmt(sda_, static_cast<uint32_t>(rows));
  }
  *total = db_sda_get_row_count(sda_);
  if (ora != 0 && ora != DB_ORA_NO_DATA) error_ = db_sda_get_error(sda_);
  return ora;
}

int DB_SEARCH_STATEMENT::feature(int32_t row, TQS_COMP_FEATURE* shape, bool decode) const {
  const std::size_t r = S_at(row);
  if (points_indicator_[r] == -1) return TQ_FAILURE;
  const int32_t size = points_length_[r];
  // The header comes from the feature row; the buffer holds the coded points.
  if (int rc = TQS_comp_feature_alloc(shape, numofpts_[r], 0, 1); rc != 0) return rc;
  if (int rc = TQS_comp_feature_alloc_by_size(shape, 0, size); rc != 0) return rc;
  std::memcpy(shape->buffer, points_.data() + r * S_at(points_size_), S_at(size));
  shape->shape.fid = fids_[r];
  shape->shape.numofpts = numofpts_[r];
  shape->shape.entity = entity_[r];
  shape->shape.area = 0;
  shape->shape.length = 0;
  if (!decode) return TQ_SUCCESS;
  if (int rc = TQS_feature_uncompress(1, shape); rc != 0) return rc;
  return TQS_calc_notransmit_fields(shape);
}
