// The logged-on session fixture of the stand-in's tests.
#include "tests/outside/oci8/oci_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "tests/support/test_support.h"

namespace vek::test {

// Builds a logged-on OCI session from its handles and runs SQL text through it, giving back Oracle
// error numbers and rows as text. The constructor allocates the handles, attaches the server and
// begins the session, and the destructor undoes this in reverse. Statements share the service
// context and the one error handle, so an error has to be read before a later call replaces it.
// The exec and run methods each use a statement handle of their own and free it before returning;
// both query forms go through run.
int ora_of(OCIError* err) {
  sb4 code = 0;
  text buf[512];
  if (OCIErrorGet(err, 1, nullptr, &code, buf, sizeof buf, OCI_HTYPE_ERROR) != OCI_SUCCESS) {
    return 0;
  }
  return code;
}

OciSession::OciSession(const std::string& user, const std::string& password) {
  // The returned object is not used; the call is made so that the test database is set up before
  // the first OCI call.
  Database::get();
  OCIInitialize(OCI_OBJECT, nullptr, nullptr, nullptr, nullptr);
  OCIEnvInit(&env, OCI_DEFAULT, 0, nullptr);
  OCIHandleAlloc(env, reinterpret_cast<dvoid**>(&err), OCI_HTYPE_ERROR, 0, nullptr);
  OCIHandleAlloc(env, reinterpret_cast<dvoid**>(&srv), OCI_HTYPE_SERVER, 0, nullptr);
  OCIHandleAlloc(env, reinterpret_cast<dvoid**>(&svc), OCI_HTYPE_SVCCTX, 0, nullptr);
  OCIHandleAlloc(env, reinterpret_cast<dvoid**>(&ses), OCI_HTYPE_SESSION, 0, nullptr);
  status_ = OCIServerAttach(srv, err, reinterpret_cast<const text*>(""), 0, OCI_DEFAULT);
  // After a failed attach the credentials are not sent, and status_ keeps the failure for status()
  // to report.
  if (status_ != OCI_SUCCESS) return;
  OCIAttrSet(svc, OCI_HTYPE_SVCCTX, srv, 0, OCI_ATTR_SERVER, err);
  OCIAttrSet(ses, OCI_HTYPE_SESSION, const_cast<char*>(user.data()),
             static_cast<ub4>(user.size()), OCI_ATTR_USERNAME, err);
  OCIAttrSet(ses, OCI_HTYPE_SESSION, const_cast<char*>(password.data()),
             static_cast<ub4>(password.size()), OCI_ATTR_PASSWORD, err);
  status_ = OCISessionBegin(svc, err, ses, OCI_CRED_RDBMS, OCI_DEFAULT);
  // Statements find their user through the service context, so the session is set on it once the
  // logon has succeeded.
  if (status_ == OCI_SUCCESS) OCIAttrSet(svc, OCI_HTYPE_SVCCTX, ses, 0, OCI_ATTR_SESSION, err);
}

// The session is ended only if the logon succeeded. The error handle serves both the session end
// and the detach, so it is freed after them, and the environment goes last because the other
// handles were allocated from it.
OciSession::~OciSession() {
  if (status_ == OCI_SUCCESS) OCISessionEnd(svc, err, ses, OCI_DEFAULT);
  OCIServerDetach(srv, err, OCI_DEFAULT);
  OCIHandleFree(ses, OCI_HTYPE_SESSION);
  OCIHandleFree(svc, OCI_HTYPE_SVCCTX);
  OCIHandleFree(srv, OCI_HTYPE_SERVER);
  OCIHandleFree(err, OCI_HTYPE_ERROR);
  OCIHandleFree(env, OCI_HTYPE_ENV);
}

// The class cannot be copied; returning a temporary works because C++17 constructs it directly in
// the caller's variable.
OciSession OciSession::owner() { return OciSession("VEK", Database::get().owner_password()); }

int OciSession::ora() const { return ora_of(err); }

// The buffer starts zeroed, so the result is an empty string when the handle holds no error.
std::string OciSession::message() const {
  sb4 code = 0;
  text buf[512] = {0};
  OCIErrorGet(err, 1, nullptr, &code, buf, sizeof buf, OCI_HTYPE_ERROR);
  return reinterpret_cast<char*>(buf);
}

int OciSession::exec(const std::string& sql, ub4 mode) {
  OCIStmt* st = nullptr;
  OCIHandleAlloc(env, reinterpret_cast<dvoid**>(&st), OCI_HTYPE_STMT, 0, nullptr);
  int ora = 0;
  if (OCIStmtPrepare(st, err, reinterpret_cast<const text*>(sql.data()),
                     static_cast<ub4>(sql.size()), OCI_NTV_SYNTAX, OCI_DEFAULT) != OCI_SUCCESS) {
    ora = ora_of(err);
  } else {
    ub2 type = 0;
    OCIAttrGet(st, OCI_HTYPE_STMT, &type, nullptr, OCI_ATTR_STMT_TYPE, err);
    // A query is executed with 0 iterations, which runs it without fetching, as no output is
    // defined; other statements need 1 to run at all. A warning counts as success and gives 0.
    const sword s = OCIStmtExecute(svc, st, err, type == OCI_STMT_SELECT ? 0 : 1, 0, nullptr,
                                   nullptr, mode);
    if (s != OCI_SUCCESS && s != OCI_SUCCESS_WITH_INFO) ora = ora_of(err);
  }
  OCIHandleFree(st, OCI_HTYPE_STMT);
  return ora;
}

int OciSession::query(const std::string& sql, Rows& rows) {
  Binds none;
  return run(sql, none, rows);
}

int OciSession::run(const std::string& sql, Binds& binds, Rows& rows) {
  rows.clear();
  OCIStmt* st = nullptr;
  OCIHandleAlloc(env, reinterpret_cast<dvoid**>(&st), OCI_HTYPE_STMT, 0, nullptr);
  // Each way out after the allocation goes through this, so the handle is freed. The argument is
  // evaluated first, so the error is read before the free.
  auto done = [&](int ora) {
    OCIHandleFree(st, OCI_HTYPE_STMT);
    return ora;
  };
  if (OCIStmtPrepare(st, err, reinterpret_cast<const text*>(sql.data()),
                     static_cast<ub4>(sql.size()), OCI_NTV_SYNTAX, OCI_DEFAULT) != OCI_SUCCESS) {
    return done(ora_of(err));
  }
  // one buffer per bind, large enough for what a block writes back
  struct Buffer {
    int i = 0;
    double f = 0;
    // The size leaves room for 4000 characters and the closing zero.
    std::vector<char> s = std::vector<char>(4001);
    sb2 ind = 0;
  };
  // The vector gets its full size here and must not grow afterwards: the binds keep the addresses
  // of its members until the execute.
  std::vector<Buffer> vals(binds.size());
  for (size_t k = 0; k < binds.size(); ++k) {
    const TextBind& b = binds[k];
    Buffer& v = vals[k];
    // An indicator of -1 binds NULL; the same variable then receives the indicator of a value
    // written back.
    v.ind = b.value ? 0 : -1;
    void* p = v.s.data();
    sb4 size = static_cast<sb4>(v.s.size());
    ub2 type = SQLT_STR;
    if (b.kind == 'i') {
      v.i = b.value ? std::stoi(*b.value) : 0;
      p = &v.i;
      size = sizeof v.i;
      type = SQLT_INT;
    } else if (b.kind == 'f') {
      v.f = b.value ? std::stod(*b.value) : 0;
      p = &v.f;
      size = sizeof v.f;
      type = SQLT_FLT;
    } else if (b.value) {
      std::snprintf(v.s.data(), v.s.size(), "%s", b.value->c_str());
    }
    OCIBind* h = nullptr;
    if (OCIBindByName(st, &h, err, reinterpret_cast<const text*>(b.name.c_str()),
                      static_cast<sb4>(b.name.size()), p, size, type, &v.ind, nullptr, nullptr,
                      0, nullptr, OCI_DEFAULT) != OCI_SUCCESS) {
      return done(ora_of(err));
    }
  }
  ub2 type = 0;
  OCIAttrGet(st, OCI_HTYPE_STMT, &type, nullptr, OCI_ATTR_STMT_TYPE, err);
  const sword ex = OCIStmtExecute(svc, st, err, type == OCI_STMT_SELECT ? 0 : 1, 0, nullptr,
                                  nullptr, OCI_DEFAULT);
  if (ex != OCI_SUCCESS && ex != OCI_SUCCESS_WITH_INFO) return done(ora_of(err));
  // Values are read back for all binds, changed or not. A double returns with six decimals, so
  // "0.5" comes back as "0.500000"; an indicator of -1 becomes an empty optional.
  for (size_t k = 0; k < binds.size(); ++k) {
    const Buffer& v = vals[k];
    if (v.ind == -1) {
      binds[k].value.reset();
    } else {
      binds[k].value = binds[k].kind == 'i'   ? std::to_string(v.i)
                       : binds[k].kind == 'f' ? std::to_string(v.f)
                                              : std::string(v.s.data());
    }
  }
  if (type != OCI_STMT_SELECT) return done(0);
  ub4 ncols = 0;
  OCIAttrGet(st, OCI_HTYPE_STMT, &ncols, nullptr, OCI_ATTR_PARAM_COUNT, err);
  // Column buffers can be made only now, since the column count is known after the execute. They
  // are defined once and reused for every row.
  std::vector<std::vector<char>> bufs(ncols, std::vector<char>(4001));
  std::vector<sb2> inds(ncols);
  for (ub4 c = 0; c < ncols; ++c) {
    OCIDefine* d = nullptr;
    OCIDefineByPos(st, &d, err, c + 1, bufs[c].data(), 4001, SQLT_STR, &inds[c], nullptr,
                   nullptr, OCI_DEFAULT);
  }
  int ora = 0;
  // Each fetch overwrites the same buffers, so a row is copied out before the next one. If a fetch
  // fails, the rows read so far stay in rows and the error number is returned.
  for (;;) {
    const sword s = OCIStmtFetch(st, err, 1, OCI_FETCH_NEXT, OCI_DEFAULT);
    if (s == OCI_NO_DATA) break;
    if (s != OCI_SUCCESS && s != OCI_SUCCESS_WITH_INFO) {
      ora = ora_of(err);
      break;
    }
    std::vector<std::optional<std::string>> row;
    for (ub4 c = 0; c < ncols; ++c) {
      if (inds[c] == -1) {
        row.emplace_back(std::nullopt);
      } else {
        row.emplace_back(std::string(bufs[c].data()));
      }
    }
    rows.push_back(std::move(row));
  }
  return done(ora);
}

Rows OciSession::query(const std::string& sql) {
  Rows rows;
  const int ora = query(sql, rows);
  // This is a non-fatal check: after an error the caller still gets the rows collected, possibly
  // none.
  EXPECT_EQ(ora, 0) << sql << ": " << message();
  return rows;
}

}  // namespace vek::test
