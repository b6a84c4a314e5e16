// Cursors: rows held for the statement handle, and the connection's side of streaming them
// (sending the query, reading rows on demand, stopping a query whose rows are not wanted).
#include "outside/oci8/cursor.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "outside/oci8/connection.h"

namespace vek::oci8 {

namespace {

constexpr Oid kBool = 16, kBytea = 17, kName = 19, kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25,
              kOid = 26, kBpchar = 1042, kVarchar = 1043, kNumeric = 1700;

uint64_t big_endian(const char* v, int n) {
  uint64_t x = 0;
  for (int i = 0; i < n; ++i) x = x << 8 | static_cast<unsigned char>(v[i]);
  return x;
}

// A numeric's binary form (digit count, weight, sign, display scale, base-10000 digits) in
// the server's text form.
std::string numeric_text(const char* v, int n) {
  if (n < 8) return "NaN";
  const auto word = [&](int k) { return static_cast<uint16_t>(big_endian(v + 2 * k, 2)); };
  const int ndigits = static_cast<int16_t>(word(0));
  const int weight = static_cast<int16_t>(word(1));
  const uint16_t sign = word(2);
  const int dscale = word(3);
  if (sign == 0xC000) return "NaN";
  if (sign == 0xD000) return "Infinity";
  if (sign == 0xF000) return "-Infinity";
  const auto digit = [&](int k) {
    return k >= 0 && k < ndigits && 8 + 2 * k + 2 <= n ? static_cast<int>(word(4 + k)) : 0;
  };
  std::string out;
  if (sign == 0x4000) out += '-';
  if (weight < 0) {
    out += '0';
  } else {
    for (int k = 0; k <= weight; ++k) {
      const std::string d = std::to_string(digit(k));
      if (k > 0) out.append(4 - d.size(), '0');
      out += d;
    }
  }
  if (dscale > 0) {
    out += '.';
    std::string frac;
    for (int k = weight + 1; static_cast<int>(frac.size()) < dscale; ++k) {
      const std::string d = std::to_string(digit(k));
      frac.append(4 - d.size(), '0');
      frac += d;
    }
    frac.resize(static_cast<size_t>(dscale));
    out += frac;
  }
  return out;
}

// The text form of a binary value of a type binary_rows accepts (bytea excepted).
std::string text_of(Oid type, const char* v, int n) {
  switch (type) {
    case kBool:
      return n > 0 && v[0] != 0 ? "t" : "f";
    case kInt2:
      return std::to_string(static_cast<int16_t>(big_endian(v, std::min(n, 2))));
    case kInt4:
      return std::to_string(static_cast<int32_t>(big_endian(v, std::min(n, 4))));
    case kInt8:
      return std::to_string(static_cast<int64_t>(big_endian(v, std::min(n, 8))));
    case kOid:
      return std::to_string(static_cast<uint32_t>(big_endian(v, std::min(n, 4))));
    case kNumeric:
      return numeric_text(v, n);
    default:  // the character types: their binary form is their text
      return std::string(v, static_cast<size_t>(n));
  }
}

}  // namespace

bool Cursor::binary_rows(const std::vector<Oid>& types) {
  bool bytea = false;
  for (Oid t : types) {
    switch (t) {
      case kBytea:
        bytea = true;
        break;
      case kBool:
      case kName:
      case kInt8:
      case kInt2:
      case kInt4:
      case kText:
      case kOid:
      case kBpchar:
      case kVarchar:
      case kNumeric:
        break;
      default:
        return false;
    }
  }
  return bytea;
}

Oid Cursor::type(int col) const {
  const Oid t = types_[static_cast<size_t>(col)];
  return binary_ && t == kBytea ? kRawBytea : t;
}

Cursor::Cursor(PGresult* r, std::vector<Oid> types) : types_(std::move(types)) {
  if (r != nullptr) push(r);
}

Cursor::~Cursor() {
  if (conn_ != nullptr) conn_->forget(*this);
  discard();
}

void Cursor::discard() {
  for (size_t k = head_; k < rows_.size(); ++k) {
    if (rows_[k].last) PQclear(rows_[k].res);
  }
  rows_.clear();
  head_ = 0;
}

void Cursor::push(PGresult* r) {
  const int n = PQntuples(r);
  if (n == 0) {
    PQclear(r);
    return;
  }
  const int columns = binary_ ? std::min(PQnfields(r), fields()) : 0;
  for (int i = 0; i < n; ++i) {
    Row row{r, i, i == n - 1, nullptr};
    if (binary_) {
      row.text.reset(new std::string[static_cast<size_t>(columns)]);
      for (int c = 0; c < columns; ++c) {
        const Oid t = types_[static_cast<size_t>(c)];
        if (t == kBytea || PQgetisnull(r, i, c) != 0) continue;
        row.text[static_cast<size_t>(c)] = text_of(t, PQgetvalue(r, i, c), PQgetlength(r, i, c));
      }
    }
    rows_.push_back(std::move(row));
  }
}

void Cursor::drop_before(size_t row) {
  while (head_ < rows_.size() && base_ < row) {
    if (rows_[head_].last) PQclear(rows_[head_].res);
    ++head_;
    ++base_;
  }
  if (head_ == rows_.size()) {
    rows_.clear();
    head_ = 0;
  } else if (head_ > 4096 && head_ * 2 > rows_.size()) {
    rows_.erase(rows_.begin(), rows_.begin() + static_cast<long>(head_));
    head_ = 0;
  }
}

long Cursor::ensure(size_t from, size_t n, Failure& f) {
  drop_before(from);
  if (!failure_ && conn_ != nullptr && conn_->streaming_ == this) {
    conn_->pull(*this, from + n);
  }
  const size_t end = base_ + held();
  const size_t have = end > from ? std::min(end - from, n) : 0;
  // rows read before a failure are delivered; the failure comes with the fetch that needs more
  if (failure_ && have < n) {
    f = *failure_;
    return -1;
  }
  return static_cast<long>(have);
}

bool Cursor::null(size_t row, int col) const {
  return PQgetisnull(at(row).res, at(row).index, col) != 0;
}
const char* Cursor::value(size_t row, int col) const {
  const Row& r = at(row);
  if (r.text && types_[static_cast<size_t>(col)] != kBytea) {
    return r.text[static_cast<size_t>(col)].c_str();
  }
  return PQgetvalue(r.res, r.index, col);
}
size_t Cursor::length(size_t row, int col) const {
  const Row& r = at(row);
  if (r.text && types_[static_cast<size_t>(col)] != kBytea) {
    return r.text[static_cast<size_t>(col)].size();
  }
  return static_cast<size_t>(PQgetlength(r.res, r.index, col));
}

// The connection's side.

std::unique_ptr<Cursor> Connection::stream(Prepared& p, const std::vector<Param>& params,
                                           std::shared_ptr<const Translation> t, Failure& f) {
  if (broken_ || lost(f)) return nullptr;
  settle();
  // the describe reads the catalog: done now, while the connection is free
  Failure ignored;
  describe(p, ignored);
  // A query changes nothing: the standing savepoint undoes its failure. The first query after
  // a change makes it (and leaves it standing).
  const bool guarded = in_tx_ && tx_ran_ && use_savepoint_;
  const bool savepoint = guarded && !standing_;
  std::vector<const char*> values(params.size(), nullptr);
  std::vector<int> lengths(params.size(), 0);
  std::vector<int> formats(params.size(), 0);
  for (size_t k = 0; k < params.size(); ++k) {
    if (params[k].value) {
      values[k] = params[k].value->data();
      lengths[k] = static_cast<int>(params[k].value->size());
      formats[k] = params[k].binary ? 1 : 0;
    }
  }
  PQenterPipelineMode(pg_);
  if (savepoint) PQsendQueryPrepared(pg_, "vek_sp", 0, nullptr, nullptr, nullptr, 0);
  const bool binary = Cursor::binary_rows(p.column_types);
  PQsendQueryPrepared(pg_, p.name.c_str(), static_cast<int>(params.size()), values.data(),
                      lengths.data(), formats.data(), binary ? 1 : 0);
  PQpipelineSync(pg_);
  std::unique_ptr<Cursor> c(new Cursor());
  c->conn_ = this;
  c->tr_ = std::move(t);
  c->types_ = p.column_types;
  c->binary_ = binary;
  c->savepoint_ = guarded;
  cursors_.push_back(c.get());
  streaming_ = c.get();
  if (savepoint) {
    PGresult* r = PQgetResult(pg_);
    const bool ok = r != nullptr && PQresultStatus(r) == PGRES_COMMAND_OK;
    if (!ok) {
      if (r == nullptr) {
        lost(f);
      } else {
        fail_from(r, c->tr_.get(), f);
      }
      PQclear(r);
      c->savepoint_ = false;
      abandon(*c, f);
      return nullptr;
    }
    PQclear(r);
    while ((r = PQgetResult(pg_)) != nullptr) PQclear(r);
    standing_ = true;
  }
  // rows one at a time from here; should the mode be refused, the result comes whole
  PQsetSingleRowMode(pg_);
  if (in_tx_) tx_ran_ = true;
  // the first row, or the failure to start (a bad parameter value), belongs to the execute
  pull(*c, 1);
  if (!c->failure_ || c->held() > 0) return c;
  f = *c->failure_;
  return nullptr;
}

bool Connection::pull(Cursor& c, size_t until) {
  auto step = [&] {
    PGresult* r = PQgetResult(pg_);
    if (r == nullptr) {
      end_stream(c);
      return true;
    }
    const ExecStatusType st = PQresultStatus(r);
    if (st == PGRES_SINGLE_TUPLE || st == PGRES_TUPLES_OK) {
      c.push(r);
    } else if (st == PGRES_FATAL_ERROR) {
      Failure f;
      fail_from(r, c.tr_.get(), f);
      PQclear(r);
      abandon(c, f);
      return false;
    } else {
      PQclear(r);
    }
    return true;
  };
  while (streaming_ == &c && c.base_ + c.held() < until) {
    if (!step()) return false;
  }
  // Rows that have arrived already are taken too (libpq holds them anyway): a query that ends
  // with them is finished now, its transaction and locks with it. This never waits.
  while (streaming_ == &c && PQisBusy(pg_) == 0) {
    if (!step()) return false;
  }
  return !c.failure_;
}

// The query's rows are all in: the commands after it and the pipeline's end.
void Connection::end_stream(Cursor& /*c*/) {
  finish_pipeline();
  streaming_ = nullptr;
}

// A failed stream: the rest of the pipeline is skipped, the statement undone.
void Connection::abandon(Cursor& c, const Failure& f) {
  finish_pipeline();
  streaming_ = nullptr;
  if (f.ora == 0) {
    Failure gone;
    lost(gone);
    c.failure_ = std::make_unique<Failure>(gone);
  } else {
    c.failure_ = std::make_unique<Failure>(f);
  }
  recover(false, c.savepoint_);
  refine_privilege_error(*c.failure_);
}

void Connection::finish_pipeline() {
  int empty = 0;
  while (empty < 2) {
    PGresult* r = PQgetResult(pg_);
    if (r == nullptr) {
      if (PQstatus(pg_) != CONNECTION_OK) break;
      ++empty;
      continue;
    }
    empty = 0;
    const bool sync = PQresultStatus(r) == PGRES_PIPELINE_SYNC;
    PQclear(r);
    if (sync) break;
  }
  PQexitPipelineMode(pg_);
  check_notifications();
}

void Connection::settle() {
  if (streaming_ != nullptr) pull(*streaming_, static_cast<size_t>(-1));
}

void Connection::forget(Cursor& c) {
  if (streaming_ == &c) stop(c);
  cursors_.erase(std::find(cursors_.begin(), cursors_.end(), &c));
}

// Ends the streaming of a cursor whose rows are no longer wanted. A few rows are cheaper to
// read than a cancel request; then the query is cancelled, unless the cancel could undo more
// than the query itself (a transaction without the statement savepoint).
void Connection::stop(Cursor& c) {
  auto discard = [&] {
    PGresult* r = PQgetResult(pg_);
    if (r == nullptr) {
      end_stream(c);
      return;
    }
    if (PQresultStatus(r) == PGRES_FATAL_ERROR) {
      Failure f;
      fail_from(r, c.tr_.get(), f);
      PQclear(r);
      abandon(c, f);
      return;
    }
    PQclear(r);
  };
  for (int k = 0; k < 256 && streaming_ == &c; ++k) discard();
  if (streaming_ != &c) return;
  if (!in_tx_ || c.savepoint_) {
    if (PGcancel* cancel = PQgetCancel(pg_)) {
      char why[256];
      PQcancel(cancel, why, sizeof why);
      PQfreeCancel(cancel);
    }
  }
  while (streaming_ == &c) discard();
}

}  // namespace vek::oci8
