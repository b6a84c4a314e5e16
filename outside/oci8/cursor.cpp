// Cursors: rows held for the statement handle, and the connection's side of streaming them
// (sending the query, reading rows on demand, stopping a query whose rows are not wanted).
#include "outside/oci8/cursor.h"

#include <algorithm>
#include <cstring>

#include "outside/oci8/connection.h"

namespace vek::oci8 {

Cursor::Cursor(PGresult* r, std::vector<Oid> types) : types_(std::move(types)) {
  if (r != nullptr) push(r);
}

Cursor::~Cursor() {
  if (conn_ != nullptr) conn_->forget(*this);
  for (const Row& row : rows_) {
    if (row.last) PQclear(row.res);
  }
}

void Cursor::push(PGresult* r) {
  const int n = PQntuples(r);
  if (n == 0) {
    PQclear(r);
    return;
  }
  for (int i = 0; i < n; ++i) rows_.push_back(Row{r, i, i == n - 1});
}

void Cursor::drop_before(size_t row) {
  while (!rows_.empty() && base_ < row) {
    if (rows_.front().last) PQclear(rows_.front().res);
    rows_.pop_front();
    ++base_;
  }
}

long Cursor::ensure(size_t from, size_t n, Failure& f) {
  drop_before(from);
  if (!failure_ && conn_ != nullptr && conn_->streaming_ == this) {
    conn_->pull(*this, from + n);
  }
  if (failure_) {
    f = *failure_;
    return -1;
  }
  const size_t end = base_ + rows_.size();
  return static_cast<long>(end > from ? std::min(end - from, n) : 0);
}

bool Cursor::null(size_t row, int col) const {
  return PQgetisnull(at(row).res, at(row).index, col) != 0;
}
const char* Cursor::value(size_t row, int col) const {
  return PQgetvalue(at(row).res, at(row).index, col);
}
size_t Cursor::length(size_t row, int col) const {
  return static_cast<size_t>(PQgetlength(at(row).res, at(row).index, col));
}

// The connection's side.

std::unique_ptr<Cursor> Connection::stream(Prepared& p, const std::vector<Param>& params,
                                           std::shared_ptr<const Translation> t, Failure& f) {
  if (broken_ || lost(f)) return nullptr;
  settle();
  // the describe reads the catalog: done now, while the connection is free
  Failure ignored;
  describe(p, ignored);
  const bool savepoint = in_tx_ && tx_ran_ && use_savepoint_;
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
  PQsendQueryPrepared(pg_, p.name.c_str(), static_cast<int>(params.size()), values.data(),
                      lengths.data(), formats.data(), 0);
  if (savepoint) PQsendQueryPrepared(pg_, "vek_release", 0, nullptr, nullptr, nullptr, 0);
  PQpipelineSync(pg_);
  std::unique_ptr<Cursor> c(new Cursor());
  c->conn_ = this;
  c->tr_ = std::move(t);
  c->types_ = p.column_types;
  c->savepoint_ = savepoint;
  cursors_.insert(c.get());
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
  }
  // rows one at a time from here; should the mode be refused, the result comes whole
  PQsetSingleRowMode(pg_);
  if (in_tx_) tx_ran_ = true;
  // the first row, or the failure to start (a bad parameter value), belongs to the execute
  if (pull(*c, 1)) return c;
  f = *c->failure_;
  return nullptr;
}

bool Connection::pull(Cursor& c, size_t until) {
  while (streaming_ == &c && c.base_ + c.rows_.size() < until) {
    PGresult* r = PQgetResult(pg_);
    if (r == nullptr) {
      end_stream(c);
      break;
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
  }
  return !c.failure_;
}

// The query's rows are all in: the commands after it and the pipeline's end.
void Connection::end_stream(Cursor& c) {
  Failure f;
  bool ok = true;
  if (c.savepoint_) {
    PGresult* r = PQgetResult(pg_);
    if (r == nullptr || PQresultStatus(r) != PGRES_COMMAND_OK) {
      ok = false;
      if (r == nullptr) {
        lost(f);
      } else {
        fail_from(r, c.tr_.get(), f);
      }
    }
    PQclear(r);
  }
  finish_pipeline();
  streaming_ = nullptr;
  if (!ok) {
    recover(false, c.savepoint_);
    c.failure_ = std::make_unique<Failure>(f);
  }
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
  cursors_.erase(&c);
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
