// A prepared statement handle for the stand-in's tests, with binds and defines that fail the
// test when the library refuses them.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "outside/oci8/oci.h"
#include "tests/outside/oci8/oci_fixture.h"

namespace vek::test {

// A prepared statement handle, freed with the object.
class Prepared {
 public:
  Prepared(OciSession& s, const std::string& sql) : s_(s) {
    OCIHandleAlloc(s.env, reinterpret_cast<dvoid**>(&h), OCI_HTYPE_STMT, 0, nullptr);
    status = OCIStmtPrepare(h, s.err, reinterpret_cast<const text*>(sql.c_str()),
                            static_cast<ub4>(sql.size()), OCI_NTV_SYNTAX, OCI_DEFAULT);
  }
  ~Prepared() { OCIHandleFree(h, OCI_HTYPE_STMT); }
  Prepared(const Prepared&) = delete;
  Prepared& operator=(const Prepared&) = delete;
  sword run(ub4 iters) { return OCIStmtExecute(s_.svc, h, s_.err, iters, 0, nullptr, nullptr, 0); }
  OCIBind* bind(const char* name, void* v, sb4 size, ub2 type, ub4 mode = OCI_DEFAULT) {
    OCIBind* b = nullptr;
    EXPECT_EQ(OCIBindByName(h, &b, s_.err, reinterpret_cast<const text*>(name),
                            static_cast<sb4>(std::strlen(name)), v, size, type, nullptr, nullptr,
                            nullptr, 0, nullptr, mode),
              OCI_SUCCESS);
    return b;
  }
  OCIDefine* define(ub4 pos, void* v, sb4 size, ub2 type, sb2* ind = nullptr,
                    ub4 mode = OCI_DEFAULT) {
    OCIDefine* d = nullptr;
    EXPECT_EQ(OCIDefineByPos(h, &d, s_.err, pos, v, size, type, ind, nullptr, nullptr, mode),
              OCI_SUCCESS);
    return d;
  }
  OCIStmt* h = nullptr;
  sword status = OCI_ERROR;

 private:
  OciSession& s_;
};

}  // namespace vek::test
