// One logged-on session on the PostgreSQL cluster: Oracle's transaction model (implicit begin,
// statement-level atomicity through a savepoint per statement, implicit commit around DDL),
// server-side prepared statements shared by the session's statement handles, the translation
// cache, and fault injection. One thread at a time uses a connection.
#pragma once

#include <libpq-fe.h>

#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "outside/oci8/cursor.h"
#include "outside/oci8/errors.h"
#include "outside/oci8/handles.h"
#include "outside/oci8/plsql.h"
#include "outside/oci8/translate.h"

namespace vek::oci8 {

struct Failure {
  int ora = 0;
  std::string message;
  std::string sqlstate;
  std::string server_message;  // the server's own text, when the server failed
  std::string server_context;  // where in a routine it failed, when it did
};

// One parameter value: nullopt is NULL; binary values go in the binary format.
struct Param {
  std::optional<std::string> value;
  bool binary = false;
};

// Results of one execute: one PGresult per iteration that ran (owned), the rows affected.
struct RunResult {
  // one per iteration; or, with rows_in_order, the rows of every iteration in turn (one row
  // each, over the results of the multi-row statements)
  std::vector<PGresult*> results;
  bool rows_in_order = false;
  long affected = 0;
  int failed_iteration = -1;
  ~RunResult() {
    for (PGresult* r : results) PQclear(r);
  }
};

class Connection : public Catalog {
 public:
  // Logs on; on failure fills f (1017, 1005, 1033, 1034, 12705 ...) and returns null.
  static std::unique_ptr<Connection> open(const std::string& user, const std::string& password,
                                          Failure& f);
  ~Connection() override;

  const std::string& schema() const { return schema_; }
  bool broken() const { return broken_; }

  // The translation of an Oracle text for this session's schema (cached per process).
  std::shared_ptr<const Translation> translation(const std::string& oracle_text);
  // Prepares a PostgreSQL text on the server (cached per session).
  // With types, the parameters get those types (for texts whose parameter types the server
  // cannot infer, such as ":a + :b").
  std::shared_ptr<Prepared> prepare(const std::string& sql, const Translation& t, Failure& f,
                                    const std::vector<Oid>* types = nullptr);
  // Describes the select list of a prepared statement in Oracle terms.
  bool describe(Prepared& p, Failure& f);
  // The parameters of the one procedure of that PostgreSQL name with that many (blocks pass
  // binds of other types to its output parameters through locals of their types); none when
  // several match, std::nullopt when none does.
  std::optional<std::vector<plsql::RoutineParam>> routine_params(const std::string& name,
                                                                size_t args);
  bool describe_derived(Prepared& p, Failure& f);
  // Describes a table or view named as Oracle names it ("OWNER.TABLE" or "TABLE").
  bool describe_table(const std::string& name, std::vector<ColumnDesc>& cols, std::string& owner,
                      std::string& table, Failure& f);

  // Runs a prepared statement once per parameter row, as one Oracle statement: atomically,
  // inside the session's transaction when in_transaction is set, and commits after success
  // when commit is set.
  // An array INSERT ... VALUES runs as multi-row INSERTs (one executor set-up per chunk of
  // rows); when one fails, the rows run again one by one to find the failing row, so that
  // the rows before it stay and the error is that row's.
  bool run(const Prepared& p, const std::vector<std::vector<Param>>& rows, bool in_transaction,
           bool commit, const Translation& t, RunResult& out, Failure& f);
  // Executes a query whose rows the cursor reads as they are fetched, in the session's
  // transaction when one is open (atomically, as run does). One cursor streams at a time: any
  // other use of the connection first reads the rest of its rows into it. Null on failure.
  std::unique_ptr<Cursor> stream(Prepared& p, const std::vector<Param>& params,
                                 std::shared_ptr<const Translation> t, Failure& f);
  // DDL: commits pending work, then runs the statements as one unit.
  bool run_ddl(const std::vector<std::string>& statements, const Translation& t, Failure& f);
  // A text without parameters in the session's transaction (SAVEPOINT, LOCK TABLE, ...).
  bool run_simple(const std::string& sql, bool in_transaction, const Translation& t, Failure& f);
  bool commit(Failure& f);
  bool rollback(Failure& f);
  // Asks the server to cancel the statement the session runs (from any thread; nothing
  // happens when none runs). The cancelled statement fails with 1013 and, inside a
  // transaction, is undone to its savepoint.
  bool cancel();
  bool savepoint(const std::string& name, Failure& f);
  bool rollback_to(const std::string& name, Failure& f);
  bool transaction_ran() const { return tx_ran_; }
  bool in_transaction() const { return in_tx_; }
  // Blocks whose per-session routine exists (keyed by their set-up text). DDL since it was
  // made on an object the block names (names: the words of its text) makes it again, so a
  // dropped or changed object is found as a fresh session finds it.
  bool block_ready(const std::string& setup, const std::set<std::string>& names) const;
  void set_block_ready(const std::string& setup, bool ready);
  // Moves on with every DDL seen (own or announced by other sessions). A statement handle
  // remembers the value it was prepared under; stale_since tells whether DDL since then
  // changed an object named in its text (or anything: a DDL without named objects, or one
  // too old to tell), and then it is translated and prepared again.
  static unsigned long generation();
  static bool stale_since(unsigned long generation, const std::set<std::string>& names);
  // Records DDL on objects of these names (empty: on anything): translations and prepared
  // statements naming one of them go, in every session of the process.
  static void invalidate(std::set<std::string> names);
  // Prepared statements a session keeps at most (least recently prepared go first).
  static constexpr size_t kMaxPrepared = 256;

  // An injected fault for the next execute (or, with fetch, the next fetch) of text (0 when
  // none); warnings are 24344, 24347.
  static int injected_fault(std::string_view text, bool fetch = false);

  std::optional<TableColumns> columns(const std::string& name) override;
  std::vector<IndexLead> leading_index_columns(const std::string& name) override;
  std::set<std::string> not_null_columns(const std::string& name) override;

 private:
  Connection() = default;
  bool fail_from(PGresult* r, const Translation* t, Failure& f);
  bool lost(Failure& f);
  bool simple(const std::string& sql, Failure& f, const Translation* t = nullptr);
  bool with_password_hash(std::string& sql, const Translation& t, Failure& f);
  void recover(bool began, bool savepoint);
  bool run_each(const Prepared& p, const std::vector<std::vector<Param>>& rows,
                bool in_transaction, bool commit, const Translation& t, RunResult& out,
                Failure& f);
  bool run_values(const Prepared& p, const std::vector<std::vector<Param>>& rows, bool commit,
                  const Translation& t, RunResult& out, Failure& f);
  std::shared_ptr<Prepared> prepare_delete(const Prepared& p, const Translation& t, size_t n);
  // The multi-row form of an INSERT ... VALUES text for n rows, prepared (null when the text
  // has no such form or the prepare fails).
  std::shared_ptr<Prepared> prepare_values(const Prepared& p, const Translation& t, size_t n);
  void refine_privilege_error(Failure& f);
  void check_notifications();

  friend class Cursor;
  void settle();
  bool pull(Cursor& c, size_t until);
  void end_stream(Cursor& c);
  void abandon(Cursor& c, const Failure& f);
  void finish_pipeline();
  void end_pipeline();
  void forget(Cursor& c);
  void stop(Cursor& c);

  PGconn* pg_ = nullptr;
  PGcancel* cancel_ = nullptr;   // made at logon: cancel may run beside a call on pg_
  Cursor* streaming_ = nullptr;  // the cursor whose query is still sending rows
  std::vector<Cursor*> cursors_;  // cursors opened here that are still alive
  std::string schema_;
  bool in_tx_ = false;
  bool tx_ran_ = false;
  bool broken_ = false;
  bool use_savepoint_ = true;
  // The statement savepoint stands: made after the transaction's last change, so that a
  // failing query (which changes nothing) is undone by going back to it, and a change needs
  // no savepoint of its own before it (RELEASE and SAVEPOINT follow it instead).
  bool standing_ = false;
  std::vector<std::string> savepoints_;
  // Forgets the transaction's state after COMMIT or ROLLBACK.
  void ended() {
    in_tx_ = false;
    tx_ran_ = false;
    standing_ = false;
    savepoints_.clear();
  }
  void forget_stale();
  struct Cached {
    std::shared_ptr<Prepared> p;
    std::list<std::string>::iterator use;  // place in lru_
  };
  std::unordered_map<std::string, Cached> prepared_;
  std::list<std::string> lru_;  // keys of prepared_, most recently prepared first
  // statements made before the last DDL: deallocated once no statement handle holds them
  std::vector<std::shared_ptr<Prepared>> retired_;
  std::map<std::string, unsigned long> blocks_;  // set-up text -> DDL generation when made
  unsigned long ddl_generation_ = 0;
  int next_name_ = 0;
};

}  // namespace vek::oci8
