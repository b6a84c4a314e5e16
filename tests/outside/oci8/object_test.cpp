// Oracle numbers, named types, objects and collections in client memory, and object binds and
// defines of MDSYS.SDO_GEOMETRY and its parts.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/outside/oci8/oci_fixture.h"
#include "tests/outside/oci8/oci_numbers.h"
#include "tests/outside/oci8/oci_statement.h"
#include "tests/support/test_support.h"

namespace vek::test {
namespace {

// The program's images of the types, in the types' attribute order.
struct SdoPoint {
  // The three coordinates are held by value, so the 22-byte numbers lie side by side in the image;
  // a NULL coordinate is told apart by its indicator in SdoPointInd, not by the number itself.
  OCINumber x, y, z;
};
// An indicator image runs parallel to its data image, with one extra leading entry, atomic, for
// the object as a whole. When atomic is OCI_IND_NULL the object itself is NULL, which differs from
// an object whose attributes are all NULL.
struct SdoPointInd {
  OCIInd atomic, x, y, z;
};
struct SdoGeometry {
  OCINumber sdo_gtype;
  OCINumber sdo_srid;
  SdoPoint sdo_point;
  // Collections are reached through pointers, whereas the point above is embedded. The descriptors
  // belong to the library, so they are filled and read through OCIColl calls.
  OCIArray* sdo_elem_info;
  OCIArray* sdo_ordinates;
};
struct SdoGeometryInd {
  OCIInd atomic, sdo_gtype, sdo_srid;
  // An embedded object brings its whole indicator structure, atomic entry included; each
  // collection below has a single indicator, as its elements are not described here.
  SdoPointInd sdo_point;
  OCIInd sdo_elem_info, sdo_ordinates;
};
struct SdoDimElement {
  OCIString* sdo_dimname;
  OCINumber sdo_lb, sdo_ub, sdo_tolerance;
};

// The first byte of an OCINumber holds the count of bytes in use after it, so the vector takes 1 +
// count bytes and leaves out the unused tail. For 2001 the count is 3 and the result has 4 bytes.
std::vector<ub1> bytes_of(const OCINumber& n) {
  return std::vector<ub1>(n.OCINumberPart, n.OCINumberPart + 1 + n.OCINumberPart[0]);
}

VEK_DATABASE_SUITE(OracleNumbers);

TEST(OracleNumbers, IntegersTakeOraclesBase100Form) {
  struct Case {
    int32_t value;
    std::vector<ub1> bytes;
  };
  // After the length comes an exponent byte, then base-100 digits. Positive digits are stored plus
  // 1: 2001 is 20 and 01, giving 21 and 2. Negative digits are stored as 101 minus the digit and
  // closed by 102: -1 gives 100, 102. The smallest 32-bit integer splits into 21 47 48 36 48 and
  // so gives 80, 54, 53, 65, 53. Zero is the lone byte 0x80.
  const std::vector<Case> cases = {
      {0, {1, 0x80}},
      {1, {2, 0xC1, 2}},
      {-1, {3, 0x3E, 100, 102}},
      {100, {2, 0xC2, 2}},
      {2001, {3, 0xC2, 21, 2}},
      {-2147483647 - 1, {7, 0x3A, 80, 54, 53, 65, 53, 102}},
  };
  for (const Case& c : cases) {
    OCINumber n{};
    ASSERT_EQ(OCINumberFromInt(nullptr, &c.value, sizeof c.value, OCI_NUMBER_SIGNED, &n),
              OCI_SUCCESS);
    EXPECT_EQ(bytes_of(n), c.bytes) << c.value;
    // The start value 7 is none of the cases, so a conversion that reports success without writing
    // its result is caught.
    int32_t back = 7;
    ASSERT_EQ(OCINumberToInt(nullptr, &n, sizeof back, OCI_NUMBER_SIGNED, &back), OCI_SUCCESS);
    EXPECT_EQ(back, c.value);
  }
}

TEST(OracleNumbers, RealsRoundTripAndRangesAreChecked) {
  OciSession s = OciSession::owner();
  // The values cover fractions with no exact binary form, both signs, and very small and large
  // exponents; each must come back as the same double. For -0.0 the comparison accepts either
  // zero, since -0.0 == 0.0, so the sign of zero is not checked.
  for (double v : {0.1, -1234.5678, 1e-30, 6.02214076e23, 123456789.123456789, -0.0}) {
    OCINumber n{};
    ASSERT_EQ(OCINumberFromReal(s.err, &v, sizeof v, &n), OCI_SUCCESS) << v;
    double back = 1;
    ASSERT_EQ(OCINumberToReal(s.err, &n, sizeof back, &back), OCI_SUCCESS);
    EXPECT_EQ(back, v);
  }
  const float f = 3.25f;
  OCINumber n{};
  ASSERT_EQ(OCINumberFromReal(s.err, &f, sizeof f, &n), OCI_SUCCESS);
  float fb = 0;
  ASSERT_EQ(OCINumberToReal(s.err, &n, sizeof fb, &fb), OCI_SUCCESS);
  EXPECT_EQ(fb, f);
  // 1.5 as an integer is its integer part; 2^31 does not fit a signed 32-bit integer
  const double half = 1.5, big = 2147483648.0;
  int32_t i = 0;
  ASSERT_EQ(OCINumberFromReal(s.err, &half, sizeof half, &n), OCI_SUCCESS);
  ASSERT_EQ(OCINumberToInt(s.err, &n, sizeof i, OCI_NUMBER_SIGNED, &i), OCI_SUCCESS);
  EXPECT_EQ(i, 1);
  ASSERT_EQ(OCINumberFromReal(s.err, &big, sizeof big, &n), OCI_SUCCESS);
  // The number is 2147483648, one more than a signed 32-bit integer can hold, so the call must
  // fail with 22053 rather than wrap round.
  EXPECT_EQ(OCINumberToInt(s.err, &n, sizeof i, OCI_NUMBER_SIGNED, &i), OCI_ERROR);
  EXPECT_EQ(ora_of(s.err), 22053);
  uint32_t u = 0;
  // The number n still holds 2^31 from above, and the unsigned range reaches 4294967295, so the
  // same number now converts.
  ASSERT_EQ(OCINumberToInt(s.err, &n, sizeof u, OCI_NUMBER_UNSIGNED, &u), OCI_SUCCESS);
  EXPECT_EQ(u, 2147483648u);
  const int32_t minus = -5;
  ASSERT_EQ(OCINumberFromInt(s.err, &minus, sizeof minus, OCI_NUMBER_SIGNED, &n), OCI_SUCCESS);
  // A negative number has no unsigned form; -5 must be refused instead of becoming 4294967291.
  EXPECT_EQ(OCINumberToInt(s.err, &n, sizeof u, OCI_NUMBER_UNSIGNED, &u), OCI_ERROR);
  // beyond Oracle's range (about 1e126) and not a number at all
  for (double v : {1e200, std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(OCINumberFromReal(s.err, &v, sizeof v, &n), OCI_ERROR) << v;
    EXPECT_EQ(ora_of(s.err), 22053);
  }
}

class Objects : public ::testing::Test {
 protected:
  // The types are pinned after the logon is known to be good. A fatal failure here makes
  // GoogleTest skip the test body, so the bodies may rely on the session and the table.
  void SetUp() override {
    ASSERT_EQ(s.status(), OCI_SUCCESS) << s.message();
    // The result is ignored because the table need not exist yet; a leftover one is dropped so
    // that each test starts with no rows.
    s.exec("DROP TABLE geom_rows");
    ASSERT_EQ(s.exec("CREATE TABLE geom_rows (id INTEGER, geom MDSYS.SDO_GEOMETRY)"), 0)
        << s.message();
    geometry = pin("MDSYS.SDO_GEOMETRY");
    point = pin("MDSYS.SDO_POINT_TYPE");
    elem_info = pin("MDSYS.SDO_ELEM_INFO_ARRAY");
    ordinates = pin("MDSYS.SDO_ORDINATE_ARRAY");
  }
  void TearDown() override { s.exec("ROLLBACK"); }

  // Describes the type by name, reads its reference and pins it.
  OCIType* pin(const std::string& name) {
    OCIDescribe* dsc = nullptr;
    OCIHandleAlloc(s.env, reinterpret_cast<dvoid**>(&dsc), OCI_HTYPE_DESCRIBE, 0, nullptr);
    OCIParam* param = nullptr;
    OCIRef* ref = nullptr;
    OCIType* type = nullptr;
    EXPECT_EQ(OCIDescribeAny(s.svc, s.err, const_cast<char*>(name.c_str()),
                             static_cast<ub4>(name.size()), OCI_OTYPE_NAME, 0, OCI_PTYPE_TYPE, dsc),
              OCI_SUCCESS)
        << name << ": " << s.message();
    EXPECT_EQ(OCIAttrGet(dsc, OCI_HTYPE_DESCRIBE, &param, nullptr, OCI_ATTR_PARAM, s.err),
              OCI_SUCCESS);
    EXPECT_EQ(OCIAttrGet(param, OCI_DTYPE_PARAM, &ref, nullptr, OCI_ATTR_REF_TDO, s.err),
              OCI_SUCCESS);
    EXPECT_EQ(OCIObjectPin(s.env, s.err, ref, nullptr, OCI_PIN_ANY, OCI_DURATION_SESSION,
                           OCI_LOCK_NONE, reinterpret_cast<dvoid**>(&type)),
              OCI_SUCCESS);
    // The parameter and the reference were read out of the describe handle, so it is freed after
    // the pin. The descriptor is pinned for the session's duration and stays usable after this.
    OCIHandleFree(dsc, OCI_HTYPE_DESCRIBE);
    return type;
  }
  OCINumber num(double v) { return oci_number(s, v); }
  double real(const OCINumber& n) { return oci_real(s, n); }
  void append(OCIColl* c, const std::vector<double>& values) { coll_append(s, c, values); }
  std::vector<double> numbers(const OCIColl* c) { return coll_numbers(s, c); }
  // Fetches the geometry of row id into program images the library allocates.
  void fetch(int id, SdoGeometry*& obj, SdoGeometryInd*& ind) {
    Prepared q(s, "SELECT geom FROM geom_rows WHERE id = :id");
    q.bind(":id", &id, sizeof id, SQLT_INT);
    OCIDefine* d = q.define(1, nullptr, 0, SQLT_NTY);
    // The define registers the addresses of obj and ind, not their present values; the library
    // stores the image pointers there when a row arrives. The row is fetched by run(1) itself, as
    // executing a query with one iteration also fetches one row.
    ASSERT_EQ(OCIDefineObject(d, s.err, geometry, reinterpret_cast<dvoid**>(&obj), nullptr,
                              reinterpret_cast<dvoid**>(&ind), nullptr),
              OCI_SUCCESS);
    ASSERT_EQ(q.run(1), OCI_SUCCESS) << s.message();
  }

  // The session is constructed with the fixture, before SetUp, and each test gets one of its own.
  OciSession s = OciSession::owner();
  OCIType* geometry = nullptr;
  OCIType* point = nullptr;
  OCIType* elem_info = nullptr;
  OCIType* ordinates = nullptr;
};
VEK_DATABASE_SUITE(Objects);

TEST_F(Objects, GeometryBuiltWithOciCallsIsInsertedAndFetchedBack) {
  SdoGeometry* g = nullptr;
  ASSERT_EQ(OCIObjectNew(s.env, s.err, s.svc, OCI_TYPECODE_OBJECT, geometry, nullptr,
                         OCI_DURATION_SESSION, 0, reinterpret_cast<dvoid**>(&g)),
            OCI_SUCCESS)
      << s.message();
  ASSERT_NE(g->sdo_elem_info, nullptr);  // a new object's collections exist, empty
  // Zeroed indicators mean OCI_IND_NOTNULL, so only the attributes that are to be NULL need
  // setting: the SRID and the whole point. Their numbers in the data image are left as they are.
  SdoGeometryInd gi{};
  gi.sdo_srid = OCI_IND_NULL;
  gi.sdo_point = {OCI_IND_NULL, OCI_IND_NULL, OCI_IND_NULL, OCI_IND_NULL};
  g->sdo_gtype = num(2003);
  // Five x,y pairs make ten ordinates, the cardinality expected below. The last pair repeats the
  // first to close the ring, and -0.125 and 1e-7 test a negative fraction and a small exponent.
  const std::vector<double> ring = {0, 0, 10.5, 0, 10.5, 10.25, -0.125, 1e-7, 0, 0};
  append(g->sdo_elem_info, {1, 1003, 1});
  append(g->sdo_ordinates, ring);

  Prepared ins(s, "INSERT INTO geom_rows (id, geom) VALUES (1, :g)");
  OCIBind* b = ins.bind(":g", nullptr, 0, SQLT_NTY);
  // OCIBindObject takes the addresses of these pointers and follows them at execution, so both
  // variables must live until ins.run is done.
  dvoid* gp = g;
  dvoid* ip = &gi;
  ASSERT_EQ(OCIBindObject(b, s.err, geometry, &gp, nullptr, &ip, nullptr), OCI_SUCCESS);
  ASSERT_EQ(ins.run(1), OCI_SUCCESS) << s.message();
  // The row is first checked by plain SQL, apart from object defines, so a fault in the insert is
  // not mistaken for one in the fetch. NVL turns the NULL SRID into -1.
  EXPECT_EQ(s.query("SELECT (geom).sdo_gtype, NVL((geom).sdo_srid, -1), "
                    "cardinality((geom).sdo_ordinates) FROM geom_rows"),
            (Rows{{"2003", "-1", "10"}}));

  SdoGeometry* f = nullptr;
  SdoGeometryInd* fi = nullptr;
  fetch(1, f, fi);
  ASSERT_NE(f, nullptr);
  ASSERT_NE(fi, nullptr);
  EXPECT_EQ(fi->atomic, OCI_IND_NOTNULL);
  EXPECT_EQ(fi->sdo_gtype, OCI_IND_NOTNULL);
  EXPECT_EQ(fi->sdo_srid, OCI_IND_NULL);
  EXPECT_EQ(fi->sdo_point.atomic, OCI_IND_NULL);
  EXPECT_EQ(fi->sdo_elem_info, OCI_IND_NOTNULL);
  EXPECT_EQ(fi->sdo_ordinates, OCI_IND_NOTNULL);
  int32_t gtype = 0;
  ASSERT_EQ(OCINumberToInt(s.err, &f->sdo_gtype, sizeof gtype, OCI_NUMBER_SIGNED, &gtype),
            OCI_SUCCESS);
  EXPECT_EQ(gtype, 2003);
  EXPECT_EQ(numbers(f->sdo_elem_info), (std::vector<double>{1, 1003, 1}));
  EXPECT_EQ(numbers(f->sdo_ordinates), ring);
  EXPECT_EQ(OCIObjectFree(s.env, s.err, g, OCI_OBJECTFREE_FORCE), OCI_SUCCESS);
}

TEST_F(Objects, ConstructorPlaceholdersTakeNumbersPointsAndCollections) {
  // the point form
  SdoPoint* p = nullptr;
  ASSERT_EQ(OCIObjectNew(s.env, s.err, s.svc, OCI_TYPECODE_OBJECT, point, nullptr,
                         OCI_DURATION_SESSION, 0, reinterpret_cast<dvoid**>(&p)),
            OCI_SUCCESS);
  // The entries are atomic, x, y and z: the point exists and its z is NULL, which is why only x
  // and y are given numbers.
  SdoPointInd pi{OCI_IND_NOTNULL, OCI_IND_NOTNULL, OCI_IND_NOTNULL, OCI_IND_NULL};
  p->x = num(12.5);
  p->y = num(-3);
  {
    Prepared ins(s,
                 "INSERT INTO geom_rows VALUES (1, MDSYS.SDO_GEOMETRY(:gtype1, :srid1, "
                 ":point, NULL, NULL))");
    int gtype = 2001, srid = 0;
    sb2 srid_ind = OCI_IND_NULL;
    ins.bind(":gtype1", &gtype, sizeof gtype, SQLT_INT);
    OCIBind* sb = nullptr;
    // Prepared::bind passes no indicator, so the NULL SRID is bound by a direct call. With
    // srid_ind at OCI_IND_NULL the 0 in srid is not used as a value.
    ASSERT_EQ(
        OCIBindByName(ins.h, &sb, s.err, reinterpret_cast<const text*>(":srid1"), 6, &srid,
                      sizeof srid, SQLT_INT, &srid_ind, nullptr, nullptr, 0, nullptr, OCI_DEFAULT),
        OCI_SUCCESS);
    OCIBind* b = ins.bind(":point", nullptr, 0, SQLT_NTY);
    dvoid* pp = p;
    dvoid* ip = &pi;
    ASSERT_EQ(OCIBindObject(b, s.err, point, &pp, nullptr, &ip, nullptr), OCI_SUCCESS);
    ASSERT_EQ(ins.run(1), OCI_SUCCESS) << s.message();
  }
  // element info and ordinates as collections of their own; the SRID a plain number
  OCIColl* info = nullptr;
  OCIColl* ords = nullptr;
  // Collections made on their own need OCI_TYPECODE_VARRAY and their own type descriptor, unlike
  // those that come with a new geometry object.
  ASSERT_EQ(OCIObjectNew(s.env, s.err, s.svc, OCI_TYPECODE_VARRAY, elem_info, nullptr,
                         OCI_DURATION_SESSION, 0, reinterpret_cast<dvoid**>(&info)),
            OCI_SUCCESS);
  ASSERT_EQ(OCIObjectNew(s.env, s.err, s.svc, OCI_TYPECODE_VARRAY, ordinates, nullptr,
                         OCI_DURATION_SESSION, 0, reinterpret_cast<dvoid**>(&ords)),
            OCI_SUCCESS);
  append(info, {1, 2, 1});
  // The four ordinates are two x,y points, (1, 2) and (3, 4).
  append(ords, {1, 2, 3, 4});
  {
    Prepared ins(s,
                 "INSERT INTO geom_rows VALUES (2, MDSYS.SDO_GEOMETRY(:gtype1, :srid1, "
                 "NULL, :elem_info1, :ordinates1))");
    int gtype = 2002, srid = 8307;
    ins.bind(":gtype1", &gtype, sizeof gtype, SQLT_INT);
    ins.bind(":srid1", &srid, sizeof srid, SQLT_INT);
    sb4 info_ind = 0, ords_ind = 0;  // the callers give collections 4-byte indicators
    // Each bind needs a pointer variable for the data and another for the indicator, since their
    // addresses are kept until the execute; hence four variables for two collections.
    dvoid* ip = info;
    dvoid* op = ords;
    dvoid* iip = &info_ind;
    dvoid* oip = &ords_ind;
    ASSERT_EQ(OCIBindObject(ins.bind(":elem_info1", nullptr, 0, SQLT_NTY), s.err, elem_info, &ip,
                            nullptr, &iip, nullptr),
              OCI_SUCCESS);
    ASSERT_EQ(OCIBindObject(ins.bind(":ordinates1", nullptr, 0, SQLT_NTY), s.err, ordinates, &op,
                            nullptr, &oip, nullptr),
              OCI_SUCCESS);
    ASSERT_EQ(ins.run(1), OCI_SUCCESS) << s.message();
  }
  // Here the whole geometry is NULL, not just its attributes; the last fetch below needs this row
  // to see the atomic indicator change.
  ASSERT_EQ(s.exec("INSERT INTO geom_rows VALUES (3, NULL)"), 0);

  SdoGeometry* f = nullptr;
  SdoGeometryInd* fi = nullptr;
  fetch(1, f, fi);
  EXPECT_EQ(fi->sdo_point.atomic, OCI_IND_NOTNULL);
  EXPECT_EQ(fi->sdo_point.z, OCI_IND_NULL);
  EXPECT_EQ(fi->sdo_elem_info, OCI_IND_NULL);
  EXPECT_EQ(real(f->sdo_point.x), 12.5);
  EXPECT_EQ(real(f->sdo_point.y), -3);

  // the same images serve the next row
  SdoGeometry* again = f;
  Prepared q(s, "SELECT geom FROM geom_rows WHERE id >= 2 ORDER BY id");
  OCIDefine* d = q.define(1, nullptr, 0, SQLT_NTY);
  // The pointers f and fi are already set from the first fetch, so the library has to write into
  // those images instead of allocating new ones.
  ASSERT_EQ(OCIDefineObject(d, s.err, geometry, reinterpret_cast<dvoid**>(&f), nullptr,
                            reinterpret_cast<dvoid**>(&fi), nullptr),
            OCI_SUCCESS);
  // This executes and fetches the row with id 2; the pointer comparison after it shows that the
  // image was reused.
  ASSERT_EQ(q.run(1), OCI_SUCCESS) << s.message();
  EXPECT_EQ(f, again);
  EXPECT_EQ(fi->sdo_srid, OCI_IND_NOTNULL);
  EXPECT_EQ(real(f->sdo_srid), 8307);
  EXPECT_EQ(fi->sdo_point.atomic, OCI_IND_NULL);
  EXPECT_EQ(numbers(f->sdo_elem_info), (std::vector<double>{1, 2, 1}));
  EXPECT_EQ(numbers(f->sdo_ordinates), (std::vector<double>{1, 2, 3, 4}));
  // The second fetch brings the row with id 3 into the same images, where atomic has to go from
  // not null to NULL.
  ASSERT_EQ(OCIStmtFetch(q.h, s.err, 1, OCI_FETCH_NEXT, OCI_DEFAULT), OCI_SUCCESS);
  EXPECT_EQ(fi->atomic, OCI_IND_NULL);
}

TEST_F(Objects, CollectionsOfObjectsWithStrings) {
  OCIType* dim_array = pin("MDSYS.SDO_DIM_ARRAY");
  OCIType* dim_element = pin("MDSYS.SDO_DIM_ELEMENT");
  OCIColl* dims = nullptr;
  ASSERT_EQ(OCIObjectNew(s.env, s.err, s.svc, OCI_TYPECODE_VARRAY, dim_array, nullptr,
                         OCI_DURATION_SESSION, 0, reinterpret_cast<dvoid**>(&dims)),
            OCI_SUCCESS);
  SdoDimElement* e = nullptr;
  ASSERT_EQ(OCIObjectNew(s.env, s.err, s.svc, OCI_TYPECODE_OBJECT, dim_element, nullptr,
                         OCI_DURATION_SESSION, 0, reinterpret_cast<dvoid**>(&e)),
            OCI_SUCCESS);
  // The second name holds quotes, a comma, parentheses and blanks, characters that break a nested
  // value if they are not escaped on its way through a text form.
  const char* names[] = {"X", "Y \"quoted\", with (parens)"};
  // One element object serves both turns: it is refilled and appended again. That works because
  // the append copies the element, string included. The bounds are -180 and 180 in the first turn,
  // -90 and 90 in the second.
  for (int k = 0; k < 2; ++k) {
    ASSERT_EQ(OCIStringAssignText(s.env, s.err, reinterpret_cast<const text*>(names[k]),
                                  static_cast<ub4>(std::strlen(names[k])), &e->sdo_dimname),
              OCI_SUCCESS);
    e->sdo_lb = num(-180.0 / (k + 1));
    e->sdo_ub = num(180.0 / (k + 1));
    e->sdo_tolerance = num(0.005);
    ASSERT_EQ(OCICollAppend(s.env, s.err, e, nullptr, dims), OCI_SUCCESS);
  }
  EXPECT_EQ(OCIObjectFree(s.env, s.err, e, OCI_OBJECTFREE_FORCE), OCI_SUCCESS);  // copied in

  // The CAST gives the placeholder a definite type, so the collection makes the round trip without
  // a table.
  Prepared q(s, "SELECT CAST(:d AS MDSYS.SDO_DIM_ARRAY) FROM DUAL");
  dvoid* dp = dims;
  ASSERT_EQ(OCIBindObject(q.bind(":d", nullptr, 0, SQLT_NTY), s.err, dim_array, &dp, nullptr,
                          nullptr, nullptr),
            OCI_SUCCESS);
  OCIColl* out = nullptr;
  OCIDefine* d = q.define(1, nullptr, 0, SQLT_NTY);
  ASSERT_EQ(OCIDefineObject(d, s.err, dim_array, reinterpret_cast<dvoid**>(&out), nullptr, nullptr,
                            nullptr),
            OCI_SUCCESS);
  ASSERT_EQ(q.run(1), OCI_SUCCESS) << s.message();
  sb4 size = 0;
  ASSERT_EQ(OCICollSize(s.env, s.err, out, &size), OCI_SUCCESS);
  ASSERT_EQ(size, 2);
  for (sb4 k = 0; k < size; ++k) {
    boolean exists = 0;
    dvoid* elem = nullptr;
    ASSERT_EQ(OCICollGetElem(s.env, s.err, out, k, &exists, &elem, nullptr), OCI_SUCCESS);
    const auto* got = static_cast<SdoDimElement*>(elem);
    EXPECT_STREQ(reinterpret_cast<const char*>(OCIStringPtr(s.env, got->sdo_dimname)), names[k]);
    EXPECT_EQ(real(got->sdo_lb), -180.0 / (k + 1));
    EXPECT_EQ(real(got->sdo_tolerance), 0.005);
  }
  // The index 2 is one past the end of two elements. That is no error: the call succeeds and
  // clears exists, which starts at 1 so that the change is seen.
  boolean exists = 1;
  dvoid* elem = nullptr;
  ASSERT_EQ(OCICollGetElem(s.env, s.err, out, 2, &exists, &elem, nullptr), OCI_SUCCESS);
  EXPECT_FALSE(exists);

  // trimming: no more than there are
  EXPECT_EQ(OCICollTrim(s.env, s.err, 3, out), OCI_ERROR);
  EXPECT_EQ(ora_of(s.err), 22167);
  // The refused trim of 3 must have left both elements in place, for trimming 2 now succeeds and
  // leaves an empty collection.
  ASSERT_EQ(OCICollTrim(s.env, s.err, 2, out), OCI_SUCCESS);
  ASSERT_EQ(OCICollSize(s.env, s.err, out, &size), OCI_SUCCESS);
  EXPECT_EQ(size, 0);
}

TEST_F(Objects, TypesByNameAndUnknownOnes) {
  OCIType* t = nullptr;
  // Schema and type name are passed with their lengths, 5 and 12. The result is compared with the
  // descriptor that SetUp got by way of OCIDescribeAny, so both routes must lead to the same
  // pointer.
  ASSERT_EQ(OCITypeByName(s.env, s.err, s.svc, reinterpret_cast<const text*>("MDSYS"), 5,
                          reinterpret_cast<const text*>("SDO_GEOMETRY"), 12, nullptr, 0,
                          OCI_DURATION_SESSION, OCI_TYPEGET_ALL, &t),
            OCI_SUCCESS)
      << s.message();
  EXPECT_EQ(t, geometry);  // one descriptor per environment
  OCIDescribe* dsc = nullptr;
  OCIHandleAlloc(s.env, reinterpret_cast<dvoid**>(&dsc), OCI_HTYPE_DESCRIBE, 0, nullptr);
  const char* missing = "MDSYS.NO_SUCH_TYPE";
  EXPECT_EQ(OCIDescribeAny(s.svc, s.err, const_cast<char*>(missing),
                           static_cast<ub4>(std::strlen(missing)), OCI_OTYPE_NAME, 0,
                           OCI_PTYPE_TYPE, dsc),
            OCI_ERROR);
  EXPECT_EQ(ora_of(s.err), 4043);
  OCIHandleFree(dsc, OCI_HTYPE_DESCRIBE);
  // an object of a collection type, and the reverse, are refused
  dvoid* obj = nullptr;
  EXPECT_EQ(OCIObjectNew(s.env, s.err, s.svc, OCI_TYPECODE_OBJECT, elem_info, nullptr,
                         OCI_DURATION_SESSION, 0, &obj),
            OCI_ERROR);
  EXPECT_EQ(OCIObjectNew(s.env, s.err, s.svc, OCI_TYPECODE_VARRAY, geometry, nullptr,
                         OCI_DURATION_SESSION, 0, &obj),
            OCI_ERROR);
  // This address did not come from the library. OCIObjectFree has to recognise that and report an
  // error, even with the force flag.
  int not_an_object = 0;
  EXPECT_EQ(OCIObjectFree(s.env, s.err, &not_an_object, OCI_OBJECTFREE_FORCE), OCI_ERROR);
}

}  // namespace
}  // namespace vek::test
