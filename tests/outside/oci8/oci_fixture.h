// A logged-on OCI session for the stand-in's tests, with one-line helpers to run statements
// and read rows as text.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "outside/oci8/oci.h"

namespace vek::test {

using Rows = std::vector<std::vector<std::optional<std::string>>>;

// A bind by name: kind 'i' (32-bit integer), 'f' (double) or 's' (text); no value binds NULL.
struct TextBind {
  std::string name;
  char kind;
  std::optional<std::string> value;
};
using Binds = std::vector<TextBind>;

class OciSession {
 public:
  // Logs on; status() and ora() tell how it went.
  OciSession(const std::string& user, const std::string& password);
  ~OciSession();
  OciSession(const OciSession&) = delete;
  OciSession& operator=(const OciSession&) = delete;

  // As the instance owner vek.
  static OciSession owner();

  sword status() const { return status_; }
  int ora() const;  // Oracle number on the session's error handle (0 when none)
  std::string message() const;

  // Prepares and executes sql (mode as OCIStmtExecute); gives the Oracle number, 0 on success.
  int exec(const std::string& sql, ub4 mode = OCI_DEFAULT);
  // Runs a query and returns its rows as text (NULL as nullopt); fails the test on error.
  Rows query(const std::string& sql);
  // Executes and fetches; gives the Oracle number of the first failing step (0 on success).
  int query(const std::string& sql, Rows& rows);
  // The same with binds; a statement that is no query gives no rows. Blocks write their
  // binds back into binds (as text).
  int run(const std::string& sql, Binds& binds, Rows& rows);

  OCIEnv* env = nullptr;
  OCIError* err = nullptr;
  OCIServer* srv = nullptr;
  OCISvcCtx* svc = nullptr;
  OCISession* ses = nullptr;

 private:
  sword status_ = OCI_ERROR;
};

// Oracle number recorded on an error handle.
int ora_of(OCIError* err);

}  // namespace vek::test
