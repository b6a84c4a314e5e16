// The rows of an executed query as the statement handle fetches them. A streamed cursor reads
// its rows from the server as they are asked for (libpq's single-row mode on the session's
// connection), so the client holds a batch, not the result; a whole cursor holds a result read
// at execute. The connection owns the streaming; the statement handle owns the cursor.
// A streamed query with bytea columns reads its rows in binary form when every column's type
// has a binary form turned back into the server's text here (the others then read as text):
// its bytea values arrive as their bytes, not as hex.
#pragma once

#include <libpq-fe.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace vek::oci8 {

class Connection;
struct Failure;
struct Translation;

class Cursor {
 public:
  // A cursor over rows already read; takes ownership of r (null: no rows).
  Cursor(PGresult* r, std::vector<Oid> types);
  // Closes: a query still sending rows is stopped and its rows dropped.
  ~Cursor();
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;

  // Makes rows from .. from + n - 1 (counted from the first row of the result) readable,
  // reading them from the server as needed, and drops the rows before from. Gives how many of
  // them exist (fewer than n at the end of the result), or -1 when reading them failed (f holds
  // the Oracle error, and every later call that needs more rows gives it again).
  long ensure(size_t from, size_t n, Failure& f);

  int fields() const { return static_cast<int>(types_.size()); }
  // The column's type; a bytea column read in binary form gives kRawBytea.
  Oid type(int col) const;
  // Values of a row made readable by ensure.
  bool null(size_t row, int col) const;
  const char* value(size_t row, int col) const;
  size_t length(size_t row, int col) const;

  // The type a bytea column has when its values are the bytes themselves.
  static constexpr Oid kRawBytea = 0xFFFFFF11u;
  // Whether a select list of these types reads in binary form.
  static bool binary_rows(const std::vector<Oid>& types);

 private:
  friend class Connection;
  Cursor() = default;
  struct Row {
    PGresult* res = nullptr;
    int index = 0;
    bool last = false;  // the last row of res: res is freed with it
    std::shared_ptr<std::string[]> text;  // binary rows: the text of the columns not bytea
  };
  const Row& at(size_t row) const { return rows_[head_ + row - base_]; }
  size_t held() const { return rows_.size() - head_; }
  void push(PGresult* r);  // takes the rows of r (and r)
  void drop_before(size_t row);
  void discard();  // frees the rows held

  Connection* conn_ = nullptr;  // set while the connection still streams rows into it
  std::shared_ptr<const Translation> tr_;
  std::vector<Oid> types_;
  std::vector<Row> rows_;  // rows_[head_] is row base_; the ones before it are delivered
  size_t head_ = 0;
  size_t base_ = 0;
  std::unique_ptr<Failure> failure_;  // the failure of an earlier read, given again
  bool savepoint_ = false;  // the statement savepoint stands before the query: it undoes a failure
  bool binary_ = false;     // rows in binary form
};

}  // namespace vek::oci8
