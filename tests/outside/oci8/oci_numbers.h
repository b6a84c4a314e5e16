// Oracle numbers and collections of numbers for the stand-in's object tests; each call's
// status is an expectation of the calling test.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "outside/oci8/oci.h"
#include "tests/outside/oci8/oci_fixture.h"

namespace vek::test {

// Converts between doubles and Oracle numbers, singly and for whole collections, using the
// session's error handle. The collection helpers are built on the single conversions, and a failed
// check is recorded in the calling test without stopping it.
inline OCINumber oci_number(OciSession& s, double v) {
  OCINumber n{};
  EXPECT_EQ(OCINumberFromReal(s.err, &v, sizeof v, &n), OCI_SUCCESS);
  return n;
}

inline double oci_real(OciSession& s, const OCINumber& n) {
  double v = 0;
  EXPECT_EQ(OCINumberToReal(s.err, &n, sizeof v, &v), OCI_SUCCESS);
  return v;
}

inline void coll_append(OciSession& s, OCIColl* c, const std::vector<double>& values) {
  for (double v : values) {
    OCINumber n = oci_number(s, v);
    ASSERT_EQ(OCICollAppend(s.env, s.err, &n, nullptr, c), OCI_SUCCESS) << s.message();
  }
}

inline std::vector<double> coll_numbers(OciSession& s, const OCIColl* c) {
  // Starting at -1 means the loop makes no turn unless the size call has written a size.
  sb4 size = -1;
  EXPECT_EQ(OCICollSize(s.env, s.err, c, &size), OCI_SUCCESS);
  std::vector<double> out;
  for (sb4 k = 0; k < size; ++k) {
    boolean exists = 0;
    dvoid* elem = nullptr;
    EXPECT_EQ(OCICollGetElem(s.env, s.err, c, k, &exists, &elem, nullptr), OCI_SUCCESS);
    EXPECT_TRUE(exists);
    out.push_back(oci_real(s, *static_cast<OCINumber*>(elem)));
  }
  return out;
}

}  // namespace vek::test
