// The statement calls: prepare on a session, execute by statement kind (queries, DML with
// its iterations, DDL, PL/SQL, transaction control) and fetch into the defines.
#include <algorithm>
#include <cstring>
#include <optional>

#include "outside/oci8/api_statement.h"
#include "outside/oci8/api_support.h"
#include "outside/oci8/api_values.h"
#include "outside/oci8/connection.h"
#include "outside/oci8/lob.h"
#include "outside/oci8/object.h"
#include "outside/oci8/piecewise.h"
#include "outside/oci8/plsql_seam.h"

using vek::oci8::ColumnDesc;
using vek::oci8::Connection;
using vek::oci8::Cursor;
using vek::oci8::Failure;
using vek::oci8::kMagic;
using vek::oci8::Param;
using vek::oci8::RunResult;
using vek::oci8::StmtKind;
using vek::oci8::ora_text;
using namespace vek::oci8::api;

namespace {

// The dynamic define (OCI_DYNAMIC_FETCH) of the lowest position after position `after`: a
// row's dynamic columns take their pieces one column after the other, in select-list order.
OCIDefine* next_dynamic(OCIStmt& s, ub4 after) {
  OCIDefine* next = nullptr;
  // Defines may be null for positions the caller left out. Passing 0 for `after` finds the row's
  // first dynamic define, since positions start at 1.
  for (auto& dp : s.defines) {
    if (dp == nullptr || (dp->mode & OCI_DYNAMIC_FETCH) == 0 || dp->position <= after) continue;
    if (next == nullptr || dp->position < next->position) next = dp.get();
  }
  return next;
}

// Hands the next piece of the waiting dynamic define to the caller's buffer.
sword next_piece(OCIStmt* s, OCIError* err) {
  // Each piece needs a buffer announced since the last one; without it the fetch ends in ORA-01002
  // and the position in the value is unchanged.
  if (!s->piece_ready) return fail(err, 1002);
  OCIDefine& d = *s->piece_define;
  const int row = s->next_row;
  const int col = static_cast<int>(d.position) - 1;
  // One buffer serves one piece: clearing the flag keeps a repeated fetch from writing into the
  // same buffer again.
  s->piece_ready = false;
  const Cursor& cur = *s->cursor;
  const auto at = static_cast<size_t>(row);
  // A null needs no pieces: indicator and length are set and the column is finished in this one
  // call.
  if (cur.null(at, col)) {
    if (s->piece_ind != nullptr) *s->piece_ind = -1;
    if (s->piece_alen != nullptr) *s->piece_alen = 0;
  } else {
    // Bytes read as such are handed out from the row; otherwise the first piece decodes the
    // value and the later ones hand out the rest of that copy.
    const bool raw = cur.type(col) == kRawBytea;
    // The offset counts bytes of the decoded value, so a bytea in text form is decoded whole
    // before any of it is cut into pieces.
    if (s->piece_offset == 0 && !raw) {
      s->piece_value = cur.type(col) == kBytea
                           ? bytea_bytes(cur.value(at, col), cur.length(at, col))
                           : std::string(cur.value(at, col), cur.length(at, col));
    }
    const char* v = raw ? cur.value(at, col) : s->piece_value.data();
    const size_t size = raw ? cur.length(at, col) : s->piece_value.size();
    const size_t room = s->piece_alen != nullptr ? *s->piece_alen : 0;
    // The inner min keeps the unsigned subtraction from wrapping. A 10-byte value with 4-byte
    // buffers goes out as 4, 4 and 2 bytes, with the offset moving to 4, 8 and 10; the first two
    // calls return OCI_NEED_DATA.
    const size_t n = std::min(room, size - std::min(size, s->piece_offset));
    if (n > 0 && s->piece_buf != nullptr) {
      std::memcpy(s->piece_buf, v + s->piece_offset, n);
    }
    s->piece_offset += n;
    if (s->piece_alen != nullptr) *s->piece_alen = static_cast<ub4>(n);
    if (s->piece_ind != nullptr) *s->piece_ind = 0;
    // Compared after the offset has moved, so a value that exactly fills the buffer is finished at
    // once, with no empty last piece.
    if (s->piece_offset < size) {
      s->piece_kind = OCI_NEXT_PIECE;
      return OCI_NEED_DATA;
    }
  }
  if (s->piece_rcode != nullptr) *s->piece_rcode = 0;
  s->piece_value.clear();
  s->piece_value.shrink_to_fit();
  // the row's next dynamic define takes its pieces next
  if (OCIDefine* next = next_dynamic(*s, d.position)) {
    // Still the same row: next_row moves only after the last dynamic define of the row has had all
    // its pieces.
    s->piece_define = next;
    s->piece_offset = 0;
    s->piece_kind = OCI_FIRST_PIECE;
    return OCI_NEED_DATA;
  }
  s->piece_define = nullptr;
  s->next_row += 1;
  s->row_count += 1;
  return OCI_SUCCESS;
}

// Delivers up to nrows rows from the result into the defines.
sword deliver(OCIStmt* s, OCIError* err, ub4 nrows) {
  if (!s->cursor) return fail(err, 1002);
  // While a dynamic define is waiting, each fetch delivers one piece of it and nrows plays no
  // part.
  if (s->piece_define != nullptr) return next_piece(s, err);
  Cursor& cur = *s->cursor;
  const int ncols = cur.fields();
  Failure f;
  // A negative count means the read failed; a count below nrows means that the result has ended.
  const long avail = cur.ensure(static_cast<size_t>(s->next_row), nrows, f);
  if (avail < 0) return fail(err, f);
  const ub4 n = static_cast<ub4>(avail);
  bool warn = false;
  // Checked before the first row is stored, so a define past the select list fails with ORA-01007
  // without touching buffers or the fetch position.
  for (auto& d : s->defines) {
    if (d != nullptr && static_cast<int>(d->position) > ncols) return fail(err, 1007);
  }
  for (ub4 i = 0; i < n; ++i) {
    const int row = s->next_row + static_cast<int>(i);
    // the dynamic defines are delivered in pieces once the other columns are in
    OCIDefine* dynamic = next_dynamic(*s, 0);
    for (auto& dp : s->defines) {
      if (dp == nullptr) continue;
      OCIDefine& d = *dp;
      if ((d.mode & OCI_DYNAMIC_FETCH) != 0) continue;
      const int col = static_cast<int>(d.position) - 1;
      Target t;
      t.dty = d.dty;
      t.cap = d.size;
      // Without a stride the rows lie one buffer size apart: with size 20, row 3 of this fetch
      // starts at byte 60. i counts within this fetch, whereas `row` counts from the start of the
      // result.
      const size_t vskip = d.skip_value != 0 ? d.skip_value : static_cast<size_t>(std::max(d.size, 0));
      t.buf = static_cast<char*>(d.value) + vskip * i;
      // For LOBs the caller's array holds locator pointers, so the packed stride is the size of a
      // pointer and not the define's size.
      if (d.dty == SQLT_BLOB || d.dty == SQLT_CLOB) {
        t.buf = static_cast<char*>(d.value) +
                (d.skip_value != 0 ? d.skip_value : sizeof(OCILobLocator*)) * i;
      }
      if (d.ind != nullptr) {
        t.ind = reinterpret_cast<sb2*>(static_cast<char*>(d.ind) +
                                       (d.skip_ind != 0 ? d.skip_ind : sizeof(sb2)) * i);
      }
      if (d.rlen != nullptr) {
        t.len16 = reinterpret_cast<ub2*>(reinterpret_cast<char*>(d.rlen) +
                                         (d.skip_len != 0 ? d.skip_len : sizeof(ub2)) * i);
      }
      if (d.rcode != nullptr) {
        t.rcode = reinterpret_cast<ub2*>(reinterpret_cast<char*>(d.rcode) +
                                         (d.skip_rc != 0 ? d.skip_rc : sizeof(ub2)) * i);
      }
      const auto at = static_cast<size_t>(row);
      const char* v = cur.value(at, col);
      const size_t vlen = cur.length(at, col);
      const bool vnull = cur.null(at, col);
      // Object columns take the define and the row index instead of a Target, as store_object
      // fills the caller's object and not a flat buffer.
      const int rc = d.dty == SQLT_NTY ? vek::oci8::store_object(d, i, v, vlen, vnull)
                                       : store(t, v, vlen, vnull, cur.type(col));
      // The locator is tied to its row and column only after the value was stored without error.
      if (rc == 0 && (d.dty == SQLT_BLOB || d.dty == SQLT_CLOB)) {
        vek::oci8::lob_locate(*s, d, t.buf, at, col);
      }
      // ORA-01405 (a null was fetched) and ORA-01406 (the value was cut) concern one column: the
      // row still counts and the fetch goes on, to end as OCI_SUCCESS_WITH_INFO. Any other code
      // stops the fetch.
      if (rc == 1405 || rc == 1406) {
        warn = true;
      } else if (rc != 0) {
        // The failing row becomes the next one to fetch, so it is not skipped.
        s->next_row = row;
        return fail(err, rc);
      }
    }
    if (dynamic != nullptr) {
      // rows before this one are complete; this one waits for its pieces
      s->next_row = row;
      // Counts only the i finished rows before this one; next_piece adds the waiting row once its
      // last piece is out.
      s->row_count += i;
      s->piece_define = dynamic;
      s->piece_offset = 0;
      s->piece_kind = OCI_FIRST_PIECE;
      s->piece_ready = false;
      return OCI_NEED_DATA;
    }
  }
  s->next_row += static_cast<int>(n);
  s->row_count += n;
  // The rows that did arrive are in the buffers and counted. With 10 asked for and 3 left, both
  // counters grow by 3 and the call returns OCI_NO_DATA. This comes before the warning check, so a
  // short fetch reports the end of data and not a truncation.
  if (n < nrows) {
    s->fetch_done = true;
    // fail is called to record ORA-01403 in the error handle; the status is OCI_NO_DATA whatever
    // it returns.
    return fail(err, 1403) == OCI_ERROR ? OCI_NO_DATA : OCI_NO_DATA;
  }
  if (warn) {
    fail(err, 24345);
    return OCI_SUCCESS_WITH_INFO;
  }
  return OCI_SUCCESS;
}

// Queries and DML are parsed on the server at prepare; the other kinds at execute.
bool parsed_at_prepare(StmtKind k) {
  // start_execute uses the same test to decide whether a missing prepared statement has to be made
  // again, so both follow this list.
  return k == StmtKind::kSelect || k == StmtKind::kInsert || k == StmtKind::kUpdate ||
         k == StmtKind::kDelete;
}

// Ties the statement to a session and translates its text there. True means that the execute can
// go on, though not that s->prepared is set: it stays empty for kinds parsed at execute and for a
// deferred prepare. On false, status holds the error.
bool prepare_on(OCIStmt* s, OCISession* ses, OCIError* err, sword& status) {
  s->session = ses;
  // Dropped first so that a failure leaves nothing from the former session behind; without a
  // translation the bind calls answer ORA-24337.
  s->prepared.reset();
  s->tr.reset();
  if (ses == nullptr || !ses->conn) {
    status = fail(err, 1012);
    return false;
  }
  s->tr = ses->conn->translation(s->text);
  // start_execute compares this stamp with the current generation to notice DDL run since the
  // prepare.
  s->generation = Connection::generation();
  const StmtKind k = s->tr->kind;
  // Other kinds keep their translation error in s->tr, and start_execute reports it.
  if (parsed_at_prepare(k) && s->tr->ora != 0) {  // refused before the server sees it
    status = fail(err, s->tr->ora);
    return false;
  }
  if (parsed_at_prepare(k) && !s->tr->statements.empty()) {
    Failure f;
    s->deferred = false;
    s->prepared = ses->conn->prepare(s->tr->statements[0], *s->tr, f);
    if (!s->prepared) {
      // the server cannot type the parameters alone: prepare again when the binds are known
      if (f.sqlstate == "42725" || f.sqlstate == "42P18" || f.sqlstate == "42883") {
        s->deferred = true;
        return true;
      }
      status = fail(err, f);
      return false;
    }
  }
  return true;
}

// The PostgreSQL type a bind's OCI type stands for.
Oid pg_type_of(ub2 dty) {
  // Used for a deferred prepare only. The numbers are PostgreSQL's fixed type OIDs: 701 is double
  // precision, 1114 timestamp without time zone, 17 bytea. Whatever is not listed goes as text.
  switch (dty) {
    case SQLT_INT:
    case SQLT_UIN:
      return 1700;  // numeric
    case SQLT_FLT:
      return 701;
    case SQLT_DAT:
      return 1114;
    case SQLT_BIN:
    case SQLT_LBI:
    case SQLT_LVB:
    case SQLT_BLOB:
      return 17;
    default:
      return 25;  // text
  }
}


// The parameter rows of an execute: one per iteration.
bool params_of(OCIStmt* s, ub4 iters, ub4 rowoff, std::vector<std::vector<Param>>& rows,
               OCIError* err, sword& status) {
  const auto& names = s->tr->params;
  std::vector<OCIBind*> binds(names.size(), nullptr);
  // All binds are looked up before any value is loaded, so a missing one gives ORA-01008 before
  // the caller's buffers are read.
  for (size_t k = 0; k < names.size(); ++k) {
    binds[k] = find_bind(s, names[k]);
    if (binds[k] == nullptr) {
      status = fail(err, 1008);
      return false;
    }
  }
  rows.assign(iters, std::vector<Param>(names.size()));
  for (ub4 it = 0; it < iters; ++it) {
    for (size_t k = 0; k < names.size(); ++k) {
      // rowoff shifts only the reading side: with iters 3 and rowoff 5, array elements 5, 6 and 7
      // become rows 0, 1 and 2.
      if (!load(*binds[k], rowoff + it, rows[it][k], err, status)) return false;
    }
  }
  return true;
}

// Translates the original text again together with the current binds, since their types and values
// shape the result. Anything but a block becomes DDL and is done. A block becomes setup
// statements, which create what it needs, and one call whose single result row brings the bind
// values back.
sword execute_plsql(OCIStmt* s, OCISession* ses, OCIError* err) {
  std::vector<vek::oci8::PlsqlBind> binds;
  const bool block = s->tr->oci_type == OCI_STMT_BEGIN || s->tr->oci_type == OCI_STMT_DECLARE;
  std::vector<OCIBind*> handles;
  // The value of element k of a bind in text form (binary values as hex "\\x...").
  auto text_of = [&](OCIBind& b, ub4 k, std::optional<std::string>& v, sword& status) {
    Param p;
    if (!load(b, k, p, err, status)) return false;
    v = p.value;
    if (p.value && p.binary) {
      static const char* kHex = "0123456789abcdef";
      std::string hex = "\\x";
      for (char ch : *p.value) {
        // Made unsigned before the shift: a byte above 0x7F in a signed char would give a negative
        // index. The byte 0x1F adds "1f".
        const auto c = static_cast<unsigned char>(ch);
        hex += kHex[c >> 4];
        hex += kHex[c & 15];
      }
      v = hex;
    }
    return true;
  };
  for (const std::string& name : s->tr->params) {
    OCIBind* b = find_bind(s, name);
    if (b == nullptr) return fail(err, 1008);
    sword status = OCI_SUCCESS;
    vek::oci8::PlsqlBind pb;
    pb.name = name;
    pb.oci_type = b->dty;
    if (b->dty == SQLT_NTY && b->obj_type != nullptr) pb.pg_type = b->obj_type->pg_name;
    // Both maxarr and curele must be given for a bind to count as a table. The current count may
    // not exceed the maximum, and zero elements still make an array value, just an empty one.
    if (b->maxarr > 0 && b->curele != nullptr) {  // a PL/SQL table: its current elements
      if (*b->curele > b->maxarr) return fail(err, 6513, vek::oci8::plsql_array_range_text());
      std::vector<std::optional<std::string>> elements(*b->curele);
      for (ub4 k = 0; k < *b->curele; ++k) {
        if (!text_of(*b, k, elements[k], status)) return status;
      }
      pb.array = true;
      pb.max_elements = b->maxarr;
      pb.value = vek::oci8::plsql_array_literal(elements);
    } else if (!text_of(*b, 0, pb.value, status)) {
      return status;
    }
    // binds and handles grow together, one entry per parameter, so that index k later names the
    // same bind in both and in the result's columns.
    binds.push_back(std::move(pb));
    handles.push_back(b);
  }
  const vek::oci8::plsql::RoutineLookup lookup = [&](const std::string& name, size_t args) {
    return ses->conn->routine_params(name, args);
  };
  vek::oci8::PlsqlTranslation pt =
      vek::oci8::translate_plsql(s->text, ses->conn->schema(), binds, block, lookup);
  if (pt.ora != 0) return fail(err, pt.ora, pt.message);
  Connection& c = *ses->conn;
  Failure f;
  if (!block) {
    if (!c.run_ddl(pt.ddl, *s->tr, f)) return fail(err, f);
    return OCI_SUCCESS;
  }
  // PL/SQL decides some errors itself (compile errors, application errors)
  auto plsql_fail = [&](Failure& failure) {
    std::string text;
    const int ora = vek::oci8::plsql_error(failure.sqlstate, failure.server_message,
                                           failure.server_context, pt.call, text);
    if (ora != 0) return fail(err, ora, text);
    return fail(err, failure);
  };
  // The joined setup text is the key under which the connection remembers that this block's setup
  // has been run, so that an identical block skips it.
  std::string setup_key;
  for (const std::string& sql : pt.setup) setup_key += sql + ";";
  // The second round exists only for a setup that is marked as ready but whose routine is gone;
  // any other failure is returned in the first.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!c.block_ready(setup_key, s->tr->names)) {
      for (const std::string& sql : pt.setup) {
        if (!c.run_simple(sql, false, *s->tr, f)) return plsql_fail(f);
      }
      c.set_block_ready(setup_key, true);
    }
    // PostgreSQL lets a procedure commit only when it is called outside a transaction block. The
    // open transaction is therefore ended first, and the run below is told not to start one.
    if (pt.commits_at_top_level && !c.commit(f)) return fail(err, f);
    auto prep = c.prepare(pt.call, *s->tr, f);
    if (!prep) {
      // the routine went with a rolled-back transaction: make it again, once
      if (attempt == 0 && f.sqlstate == "42883") {
        c.set_block_ready(setup_key, false);
        continue;
      }
      return plsql_fail(f);
    }
    // A block runs once, so there is one parameter row, with the values in the text form made by
    // text_of.
    std::vector<std::vector<Param>> rows(1);
    for (const auto& b : binds) {
      Param p;
      p.value = b.value;
      rows[0].push_back(p);
    }
    RunResult rr;
    if (!c.run(*prep, rows, !pt.commits_at_top_level, false, *s->tr, rr, f)) {
      // At run time an undefined function may also be one the caller's block calls. Only a message
      // naming the generated routine's prefix leads to another try; the rest is reported as the
      // block's own error.
      if (attempt == 0 && f.sqlstate == "42883" &&
          f.server_message.find("vek_blk_") != std::string::npos) {
        c.set_block_ready(setup_key, false);
        continue;
      }
      return plsql_fail(f);
    }
    if (!rr.results.empty() && PQntuples(rr.results[0]) == 1) {
      PGresult* r = rr.results[0];
      std::string text;
      // Column k of the row belongs to parameter k; the check against PQnfields covers a call that
      // returns fewer columns than there are binds.
      for (size_t k = 0; k < handles.size() && static_cast<int>(k) < PQnfields(r); ++k) {
        const int col = static_cast<int>(k);
        if (binds[k].array) {
          OCIBind& b = *handles[k];
          // An array comes back as one literal. The callback writes its elements one at a time
          // into the bind's array, and curelep is passed along with the maximum the caller
          // allowed.
          const int ora = vek::oci8::plsql_write_array(
              PQgetisnull(r, 0, col) != 0 ? nullptr : PQgetvalue(r, 0, col), PQftype(r, col),
              b.maxarr, b.curele, text,
              [&](ub4 e, const std::optional<std::string>& v, unsigned type) {
                write_back(b, e, 0, v ? v->data() : "", v ? v->size() : 0, !v, type);
              });
          if (ora != 0) return fail(err, ora, text);
          continue;
        }
        write_back(*handles[k], 0, 0, PQgetvalue(r, 0, col),
                   static_cast<size_t>(PQgetlength(r, 0, col)), PQgetisnull(r, 0, col) != 0,
                   PQftype(r, col));
      }
    }
    // A block that ran counts as one processed row, whatever its statements changed.
    s->row_count = 1;
    return OCI_SUCCESS;
  }
  return fail(err, f);
}

// What an execute step hands back: a status to return as it is, or nothing when the statement
// ran and the execute ends as every kind does (executed, the injected warning).
using StepResult = std::optional<sword>;

// The handle made ready for a new execute: prepared again for another session or after DDL
// that touched its names, pieces collected, the last execute's cursor and counts gone.
bool start_execute(OCIStmt* s, OCISession* ses, OCIError* err, sword& status) {
  const unsigned long now = Connection::generation();
  // The generation moves with DDL, so a different number alone does not make the statement stale.
  // If none of its names were touched, taking over the new number saves a prepare here and the
  // same check next time.
  if (s->generation != now && s->session == ses &&
      !Connection::stale_since(s->generation, s->tr->names)) {
    s->generation = now;  // the DDL since touched nothing the text names
  }
  if ((s->session != ses || s->generation != now) && !prepare_on(s, ses, err, status)) {
    return false;
  }
  // Runs before the old cursor and counters are reset: any status but success goes straight back
  // to the caller, and the statement has not been executed.
  if (sword st = vek::oci8::collect_pieces(*s, err); st != OCI_SUCCESS) {
    status = st;
    return false;
  }
  s->cursor.reset();
  s->next_row = 0;
  s->row_count = 0;
  s->fetch_done = false;
  s->piece_define = nullptr;
  const vek::oci8::Translation& t = *s->tr;
  // Translation errors of the kinds not parsed at prepare show up here, at execute.
  if (t.ora != 0) {
    status = fail(err, t.ora);
    return false;
  }
  // a query or DML whose prepare failed is prepared again, to fail as it did
  if (parsed_at_prepare(t.kind) && !t.statements.empty() && !s->prepared && !s->deferred &&
      !prepare_on(s, ses, err, status)) {
    return false;
  }
  // Comes last because it needs the binds; it does nothing unless the prepare was deferred.
  return prepare_deferred(s, err, status);
}

StepResult execute_select(OCIStmt* s, Connection& c, OCIError* err, ub4 iters, ub4 mode) {
  const vek::oci8::Translation& t = *s->tr;
  const bool commit = (mode & OCI_COMMIT_ON_SUCCESS) != 0;
  Failure f;
  // Describing needs only the prepared statement, so it comes before the parameters are loaded and
  // works without binds.
  if ((mode & OCI_DESCRIBE_ONLY) != 0) {
    if (!c.describe(*s->prepared, f)) return fail(err, f);
    s->executed = true;
    return OCI_SUCCESS;
  }
  sword status = OCI_SUCCESS;
  std::vector<std::vector<Param>> rows;
  // A query has one parameter row, read from element 0. Its iters is not an iteration count but
  // the number of rows to fetch right away.
  if (!params_of(s, 1, 0, rows, err, status)) return status;
  const bool for_update = t.statements[0].find("FOR UPDATE") != std::string::npos ||
                          t.statements[0].find("for update") != std::string::npos;
  // The cursor takes its column types from the statement returned here, as that is the one that
  // runs.
  vek::oci8::Prepared& query = vek::oci8::lob_query(*s, c);
  if (for_update || (commit && c.in_transaction())) {
    // rows locked at open, or a commit right after: read whole
    RunResult rr;
    if (!c.run(query, rows, c.in_transaction() || for_update, commit, t, rr, f)) {
      return fail(err, f);
    }
    PGresult* r = rr.results.empty() ? nullptr : rr.results[0];
    // The cursor has taken this result, so its pointer is removed from rr and only the cursor
    // holds it afterwards.
    if (!rr.results.empty()) rr.results.erase(rr.results.begin());
    s->cursor = std::make_unique<Cursor>(r, query.column_types);
  } else {
    s->cursor = c.stream(query, rows[0], s->tr, f);
    if (!s->cursor) return fail(err, f);
  }
  s->executed = true;
  // With iters 0 the cursor is only opened, and the first rows come with OCIStmtFetch.
  if (iters > 0) {
    sword st = deliver(s, err, iters);
    // An exact fetch asks for one row more than it delivers. With iters 1 and two matching rows,
    // row 0 is delivered, row 1 is found at index 1, and the result is ORA-01422. Too few rows
    // already appear as OCI_NO_DATA from deliver.
    if ((mode & OCI_EXACT_FETCH) != 0 && (st == OCI_SUCCESS || st == OCI_SUCCESS_WITH_INFO) &&
        s->cursor->ensure(iters, 1, f) > 0) {
      return fail(err, 1422);
    }
    // Missing rows, waiting pieces and truncation warnings go back as they are; s->executed was
    // set above because this return bypasses the end of execute.
    if (st != OCI_SUCCESS) return st;
  }
  return std::nullopt;
}

// RETURNING ... INTO: each iteration's rows go to the output binds.
void write_returning(OCIStmt* s, const vek::oci8::Translation& t, const RunResult& rr) {
  // If rows_in_order is set, rows are numbered across all results: results of 2 and 3 rows fill
  // iterations 0 to 1 and 2 to 4. Otherwise result `it` belongs to iteration `it`, and the row
  // number is passed on as the row within it.
  ub4 next_iteration = 0;  // rows in order: row n of the statements is iteration n's
  for (size_t it = 0; it < rr.results.size() && !t.returning.empty(); ++it) {
    PGresult* r = rr.results[it];
    for (size_t k = 0; k < t.returning.size(); ++k) {
      OCIBind* b = find_bind(s, t.returning[k]);
      // A RETURNING target without a bind is passed over, unlike an input parameter, whose absence
      // is ORA-01008.
      if (b == nullptr || static_cast<int>(k) >= PQnfields(r)) continue;
      for (int row = 0; row < PQntuples(r); ++row) {
        const int col = static_cast<int>(k);
        const ub4 iteration =
            rr.rows_in_order ? next_iteration + static_cast<ub4>(row) : static_cast<ub4>(it);
        write_back(*b, iteration, rr.rows_in_order ? 0 : static_cast<ub4>(row),
                   PQgetvalue(r, row, col), static_cast<size_t>(PQgetlength(r, row, col)),
                   PQgetisnull(r, row, col) != 0, PQftype(r, col));
      }
    }
    next_iteration += static_cast<ub4>(PQntuples(r));
  }
}

StepResult execute_dml(OCIStmt* s, Connection& c, OCIError* err, ub4 iters, ub4 rowoff,
                       ub4 mode) {
  // Zero iterations are an error for DML, whereas a query accepts them to open its cursor without
  // fetching.
  if (iters == 0) return fail(err, 24333, "ORA-24333: zero iteration count");
  if ((mode & OCI_DESCRIBE_ONLY) != 0) return OCI_SUCCESS;
  const vek::oci8::Translation& t = *s->tr;
  sword status = OCI_SUCCESS;
  std::vector<std::vector<Param>> rows;
  if (!params_of(s, iters, rowoff, rows, err, status)) return status;
  RunResult rr;
  Failure f;
  const bool ok = c.run(*s->prepared, rows, true, (mode & OCI_COMMIT_ON_SUCCESS) != 0, t, rr, f);
  // Set before the outcome is checked, as are the output binds, so that a batch failing part-way
  // still hands back whatever the run had recorded.
  s->row_count = static_cast<ub4>(rr.affected);
  s->executed = true;
  write_returning(s, t, rr);
  if (!ok) return fail(err, f);
  return std::nullopt;
}

// PL/SQL, DDL, transaction control and the statements run as they stand.
StepResult execute_other(OCIStmt* s, OCISession* ses, Connection& c, OCIError* err, ub4 mode) {
  const vek::oci8::Translation& t = *s->tr;
  const bool commit = (mode & OCI_COMMIT_ON_SUCCESS) != 0;
  const bool describe_only = (mode & OCI_DESCRIBE_ONLY) != 0;
  Failure f;
  switch (t.kind) {
    case StmtKind::kDdl:
      if (describe_only) return OCI_SUCCESS;
      if (!c.run_ddl(t.statements, t, f)) return fail(err, f);
      break;
    case StmtKind::kPlsql: {
      if (describe_only) return OCI_SUCCESS;
      const sword status = execute_plsql(s, ses, err);
      if (status != OCI_SUCCESS) return status;
      if (commit && !c.commit(f)) return fail(err, f);
      break;
    }
    case StmtKind::kCommit:
      if (!c.commit(f)) return fail(err, f);
      break;
    case StmtKind::kRollback:
      if (!c.rollback(f)) return fail(err, f);
      break;
    case StmtKind::kSavepoint:
      if (!c.savepoint(t.savepoint, f)) return fail(err, f);
      break;
    case StmtKind::kRollbackTo:
      if (!c.rollback_to(t.savepoint, f)) return fail(err, f);
      break;
    case StmtKind::kSetTransaction:
      // PostgreSQL has no rollback segments, so nothing is sent. Only Oracle's rule is kept that
      // SET TRANSACTION must be the first statement of a transaction; otherwise ORA-01453.
      if (!t.use_rollback_segment.empty()) {
        if (c.transaction_ran()) return fail(err, 1453);
        break;
      }
      if (!c.run_simple(t.statements[0], true, t, f)) return fail(err, f);
      break;
    case StmtKind::kLock:
    case StmtKind::kOther:
      // LOCK passes true here, as SET TRANSACTION does above: in PostgreSQL both need an open
      // transaction to have an effect. A translation without statements sends nothing and
      // succeeds.
      if (!t.statements.empty() && !c.run_simple(t.statements[0], t.kind == StmtKind::kLock, t, f)) {
        return fail(err, f);
      }
      if (commit && !c.commit(f)) return fail(err, f);
      break;
    default:
      break;
  }
  return std::nullopt;
}

// The session comes from the service context and may differ from the one used at prepare;
// start_execute then prepares the statement again on the new one.
sword execute(OCISvcCtx* svc, OCIStmt* s, OCIError* err, ub4 iters, ub4 rowoff, ub4 mode) {
  OCISession* ses = svc->session;
  if (ses == nullptr || !ses->conn) return fail(err, 1012);
  Connection& c = *ses->conn;
  if (s->tr == nullptr) return fail(err, 24337, "ORA-24337: statement handle not prepared");
  sword status = OCI_SUCCESS;
  if (!start_execute(s, ses, err, status)) return status;
  int warning = 0;
  if (int ora = Connection::injected_fault(s->text); ora != 0) {
    // These two codes are warnings: the statement still runs and the call ends in
    // OCI_SUCCESS_WITH_INFO. Any other injected code ends the execute before the statement is run.
    if (ora == 24344 || ora == 24347) {
      warning = ora;
    } else {
      return fail(err, ora);
    }
  }
  StepResult ran;
  switch (s->tr->kind) {
    case StmtKind::kSelect:
      ran = execute_select(s, c, err, iters, mode);
      break;
    case StmtKind::kInsert:
    case StmtKind::kUpdate:
    case StmtKind::kDelete:
      ran = execute_dml(s, c, err, iters, rowoff, mode);
      break;
    default:
      ran = execute_other(s, ses, c, err, mode);
      break;
  }
  // A step that returns any status, OCI_SUCCESS included, has finished the call itself: executed
  // is not set here and a pending warning is dropped.
  if (ran) return *ran;
  s->executed = true;
  if (warning != 0) {
    fail(err, warning);
    return OCI_SUCCESS_WITH_INFO;
  }
  return OCI_SUCCESS;
}

}  // namespace

namespace vek::oci8::api {

// Names are compared exactly, so callers must pass them as the translation spells them. Null means
// that nothing is bound under that name.
OCIBind* find_bind(OCIStmt* s, const std::string& name) {
  for (auto& b : s->binds) {
    if (b->name == name) return b.get();
  }
  return nullptr;
}

bool prepare_deferred(OCIStmt* s, OCIError* err, sword& status) {
  // The flag stays set after a successful prepare, so every execute prepares again and follows
  // binds whose OCI types have changed since.
  if (!s->deferred) return true;
  std::vector<Oid> types;
  for (const std::string& name : s->tr->params) {
    const OCIBind* b = find_bind(s, name);
    if (b == nullptr) {
      status = fail(err, 1008);
      return false;
    }
    // Types are collected in the order of params, which is how the server matches them to its
    // numbered parameters.
    types.push_back(pg_type_of(b->dty));
  }
  Failure f;
  s->prepared = s->session->conn->prepare(s->tr->statements[0], *s->tr, f, &types);
  if (!s->prepared) {
    status = fail(err, f);
    return false;
  }
  return true;
}

}  // namespace vek::oci8::api

extern "C" {

OCI8_EXPORT sword OCIStmtPrepare(OCIStmt* stmtp, OCIError* errhp, const text* stmt, ub4 stmt_len,
                                 ub4, ub4) {
  if (as<OCIStmt>(stmtp, OCI_HTYPE_STMT) == nullptr) return OCI_INVALID_HANDLE;
  if (stmt == nullptr) return fail(errhp, 900);
  return guarded(errhp, [&]() -> sword {
    clear(errhp);
    stmtp->text.assign(reinterpret_cast<const char*>(stmt), stmt_len);
    // New text starts with no binds or defines. The statement owns both, so clearing the lists
    // destroys them, and handles obtained for the former text must not be used again.
    stmtp->binds.clear();
    stmtp->defines.clear();
    stmtp->params.clear();
    stmtp->cursor.reset();
    stmtp->executed = false;
    stmtp->row_count = 0;
    stmtp->piece_define = nullptr;
    stmtp->piece_bind = nullptr;
    sword status = OCI_SUCCESS;
    // The prepare call names no service context, so the environment's last session is assumed. If
    // the execute comes with another, the statement is prepared again there.
    if (!prepare_on(stmtp, stmtp->env->last_session, errhp, status)) return status;
    return OCI_SUCCESS;
  });
}

OCI8_EXPORT sword OCIStmtExecute(OCISvcCtx* svchp, OCIStmt* stmtp, OCIError* errhp, ub4 iters,
                                 ub4 rowoff, const OCISnapshot*, OCISnapshot*, ub4 mode) {
  if (as<OCISvcCtx>(svchp, OCI_HTYPE_SVCCTX) == nullptr ||
      as<OCIStmt>(stmtp, OCI_HTYPE_STMT) == nullptr) {
    return OCI_INVALID_HANDLE;
  }
  return guarded(errhp, [&]() -> sword {
    clear(errhp);
    return execute(svchp, stmtp, errhp, iters, rowoff, mode);
  });
}

OCI8_EXPORT sword OCIStmtFetch(OCIStmt* stmtp, OCIError* errhp, ub4 nrows, ub2, ub4) {
  if (as<OCIStmt>(stmtp, OCI_HTYPE_STMT) == nullptr) return OCI_INVALID_HANDLE;
  return guarded(errhp, [&]() -> sword {
    clear(errhp);
    if (nrows == 0) {  // cancels the cursor
      // Only the result is dropped; the prepared statement and the binds remain for another
      // execute. A further fetch before that gives ORA-01002.
      stmtp->cursor.reset();
      return OCI_SUCCESS;
    }
    // An injected fetch fault is returned before deliver runs, so the position in the result does
    // not move.
    if (int ora = Connection::injected_fault(stmtp->text, true); ora != 0) return fail(errhp, ora);
    return deliver(stmtp, errhp, nrows);
  });
}

}  // extern "C"
