// Oracle Spatial on the stand-in: geometry metadata, the spatial index type, the window filter,
// extents, coordinate systems and the fixed tiling of relational layers, all through the call
// interface with the statement texts the database layer sends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/outside/oci8/oci_fixture.h"
#include "tests/outside/oci8/oci_numbers.h"
#include "tests/outside/oci8/oci_statement.h"
#include "tests/support/test_support.h"

namespace vek::test {
namespace {

// The SdoPoint, SdoGeometry and SdoDimElement structs are overlaid on memory that the object
// interface reads and writes, so their members must keep the order and kind of the SQL type's
// attributes. Numbers sit inline as OCINumber; reordering a member would shift everything after
// it.
struct SdoPoint {
  OCINumber x, y, z;
};
// The nested point is embedded by value, while the two arrays and the dimension name further down
// are pointers to objects that the interface manages.
struct SdoGeometry {
  OCINumber sdo_gtype;
  OCINumber sdo_srid;
  SdoPoint sdo_point;
  OCIArray* sdo_elem_info;
  OCIArray* sdo_ordinates;
};
// The parallel null structure: first the indicator of the whole object, then one for each
// attribute. The nested point contributes its own whole-object indicator before its coordinates,
// whereas a collection has a single indicator however many elements it holds.
struct SdoGeometryInd {
  OCIInd atomic, sdo_gtype, sdo_srid;
  OCIInd point_atomic, point_x, point_y, point_z;
  OCIInd sdo_elem_info, sdo_ordinates;
};
struct SdoDimElement {
  OCIString* sdo_dimname;
  OCINumber sdo_lb, sdo_ub, sdo_tolerance;
};

// The expected answer of the window filter. The comparisons are inclusive, so boxes that merely
// share an edge or a corner overlap: x ranges 0 to 1 and 1 to 2 meet at 1.
struct Box {
  double x0, y0, x1, y1;
  bool overlaps(const Box& o) const { return x0 <= o.x1 && o.x0 <= x1 && y0 <= o.y1 && o.y0 <= y1; }
};

// Seventeen significant digits bring a double back unchanged from its text, so the boxes and tiles
// computed here belong to the same coordinates that the statements store. Fewer digits could move
// a point across an edge.
std::string num_text(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// The tests share one owner session and its schema, so committed tables and metadata outlive a
// test. Each test therefore names its tables to fresh() before creating them.
class Spatial : public ::testing::Test {
 protected:
  // Each test starts from its own tables, without their metadata rows.
  void fresh(std::initializer_list<const char*> tables) {
    // An assertion in this helper leaves only the helper, not the test that called it.
    ASSERT_EQ(s.status(), OCI_SUCCESS) << s.message();
    for (const char* t : tables) {
      // The result is ignored on purpose: on a first run the table does not exist and the drop
      // fails. Metadata rows are deleted separately, because the test expects them to be
      // independent of the table.
      s.exec(std::string("DROP TABLE ") + t);
      s.exec(std::string("DELETE FROM USER_SDO_GEOM_METADATA WHERE table_name = '") + t + "'");
    }
    ASSERT_EQ(s.exec("COMMIT"), 0);
  }
  // Built on first use and kept until the program ends, so types pinned for the session's duration
  // stay usable across tests.
  static OciSession& session() {
    static OciSession s = OciSession::owner();
    return s;
  }
  // The schema argument is null, so the name must carry its own schema, as in MDSYS.SDO_GEOMETRY.
  // The pin lasts for the session, and callers do not unpin. A failed lookup records a failure but
  // still returns, with a type that may be null.
  OCIType* pin(const std::string& name) {
    OCIType* type = nullptr;
    EXPECT_EQ(OCITypeByName(s.env, s.err, s.svc, nullptr, 0,
                            reinterpret_cast<const text*>(name.c_str()),
                            static_cast<ub4>(name.size()), nullptr, 0, OCI_DURATION_SESSION,
                            OCI_TYPEGET_HEADER, &type),
              OCI_SUCCESS)
        << name << ": " << s.message();
    return type;
  }
  OCINumber num(double v) { return oci_number(s, v); }
  double real(const OCINumber& n) { return oci_real(s, n); }
  // Replaces the contents of a collection object while its address stays the same, which lets a
  // bound array be refilled between executions. Trimming by the full size empties it; without
  // that, a second window would append to the first and leave eight ordinates instead of four.
  void fill(OCIColl* c, const std::vector<double>& values) {
    sb4 size = 0;
    ASSERT_EQ(OCICollSize(s.env, s.err, c, &size), OCI_SUCCESS);
    if (size > 0) {
      ASSERT_EQ(OCICollTrim(s.env, s.err, size, c), OCI_SUCCESS);
    }
    coll_append(s, c, values);
  }
  std::vector<double> numbers(const OCIColl* c) { return coll_numbers(s, c); }
  // Writes a metadata row with the insert text of release 8 and later (binds by position).
  int insert_metadata(const std::string& table, const std::string& column, int srid) {
    // Returns 0 or the Oracle error number, so callers can assert on either. The row is left
    // uncommitted: a test that needs it seen by another session must commit. Both dimensions get
    // the same bounds, 0 to 1000.
    Prepared ins(s,
                 "INSERT INTO USER_SDO_GEOM_METADATA (table_name,column_name,srid,diminfo) "
                 "VALUES (:1,:2,:3,MDSYS.SDO_DIM_ARRAY(MDSYS.SDO_DIM_ELEMENT(:4,:5,:6,:7),"
                 "MDSYS.SDO_DIM_ELEMENT(:8,:9,:10,:11)))");
    EXPECT_EQ(ins.status, OCI_SUCCESS) << s.message();
    // One handle for each placeholder. Bind positions count from 1, hence the pos - 1 below.
    std::vector<OCIBind*> b(11);
    double lb = 0, ub = 1000, tol = 0.0005;
    // An srid of 0 stands for no coordinate system and is sent as SQL NULL through the indicator;
    // the bound integer is then ignored.
    sb2 srid_ind = srid > 0 ? 0 : -1;
    // A bind records addresses, and the values are read when the statement runs. Every variable
    // passed here must therefore stay alive and unchanged until ins.run() below.
    auto by_pos = [&](ub4 pos, void* v, sb4 size, ub2 type, sb2* ind) {
      EXPECT_EQ(OCIBindByPos(ins.h, &b[pos - 1], s.err, pos, v, size, type, ind, nullptr, nullptr,
                             0, nullptr, OCI_DEFAULT),
                OCI_SUCCESS);
    };
    by_pos(1, const_cast<char*>(table.c_str()), static_cast<sb4>(table.size()), SQLT_CHR, nullptr);
    by_pos(2, const_cast<char*>(column.c_str()), static_cast<sb4>(column.size()), SQLT_CHR, nullptr);
    by_pos(3, &srid, sizeof srid, SQLT_INT, &srid_ind);
    char xname[] = "X", yname[] = "Y";
    by_pos(4, xname, 1, SQLT_CHR, nullptr);
    by_pos(8, yname, 1, SQLT_CHR, nullptr);
    // Positions 4 and 8 are the dimension names; the three numbers that follow each are bound
    // here, so base 5 covers 5, 6, 7 and base 9 covers 9, 10, 11.
    for (ub4 base : {5u, 9u}) {
      by_pos(base, &lb, sizeof lb, SQLT_FLT, nullptr);
      by_pos(base + 1, &ub, sizeof ub, SQLT_FLT, nullptr);
      by_pos(base + 2, &tol, sizeof tol, SQLT_FLT, nullptr);
    }
    return ins.run(1) == OCI_SUCCESS ? 0 : s.ora();
  }
  // Builds the constructor text of a single outer ring with straight sides. The ring is a flat x,
  // y list and is not closed here: the caller must repeat the first point at the end.
  static std::string polygon_sql(const std::vector<double>& ring) {
    std::string o;
    for (double v : ring) o += (o.empty() ? "" : ",") + num_text(v);
    return "MDSYS.SDO_GEOMETRY(2003, NULL, NULL, MDSYS.SDO_ELEM_INFO_ARRAY(1,1003,1), "
           "MDSYS.SDO_ORDINATE_ARRAY(" + o + "))";
  }

  // A reference, so each test's new fixture object still works on the one shared session.
  OciSession& s = session();
};
VEK_DATABASE_SUITE(Spatial);

// The index type: missing metadata, a second index on the column, the parameters as the
// dictionary shows them, rebuild and drop.
TEST_F(Spatial, IndexTypeKeepsItsParametersAndRefusesAsOracleDoes) {
  fresh({"SP_BARE"});
  ASSERT_EQ(s.exec("CREATE TABLE SP_BARE (id INTEGER, shape MDSYS.SDO_GEOMETRY, name VARCHAR2(10))"),
            0);
  // Kept as one text because it runs twice: refused before the metadata row exists, accepted
  // after.
  const std::string create =
      "CREATE INDEX VEK.A901_IX1 ON VEK.SP_BARE(SHAPE) INDEXTYPE IS MDSYS.SPATIAL_INDEX "
      "PARAMETERS('SDO_LEVEL = 6,SDO_MAXLEVEL = 30,SDO_COMMIT_INTERVAL = 100')";
  // ORA-29855 is the general error for a failed domain index creation; the actual cause, the
  // unreadable metadata, appears only in the message text, so both are checked.
  EXPECT_EQ(s.exec(create), 29855);
  EXPECT_NE(s.message().find("ORA-13203"), std::string::npos) << s.message();
  ASSERT_EQ(insert_metadata("SP_BARE", "SHAPE", 0), 0) << s.message();
  // NAME is a VARCHAR2 column. Giving it a metadata row too rules out missing metadata as the
  // cause of the next refusal, leaving the column's type.
  ASSERT_EQ(insert_metadata("SP_BARE", "NAME", 0), 0) << s.message();
  EXPECT_EQ(s.exec("CREATE INDEX A902_IX1 ON SP_BARE(NAME) INDEXTYPE IS MDSYS.SPATIAL_INDEX "
                   "PARAMETERS(' ')"),
            29855);
  // The same text and index name now succeed, which also shows that the refused attempt left no
  // index of that name behind.
  ASSERT_EQ(s.exec(create), 0) << s.message();
  EXPECT_EQ(s.exec("CREATE INDEX A903_IX1 ON SP_BARE(SHAPE) INDEXTYPE IS MDSYS.SPATIAL_INDEX "
                   "PARAMETERS(' ')"),
            29879);
  // Exactly one row is expected, so the two refused indexes must not be listed. The parameter
  // string comes back character for character.
  EXPECT_EQ(s.query("SELECT index_name, index_type, ityp_owner, ityp_name, parameters "
                    "FROM USER_INDEXES WHERE table_name = 'SP_BARE'"),
            (Rows{{"A901_IX1", "DOMAIN", "MDSYS", "SPATIAL_INDEX",
                   "SDO_LEVEL = 6,SDO_MAXLEVEL = 30,SDO_COMMIT_INTERVAL = 100"}}));
  // A rebuild replaces the whole parameter string and does not merge it: SDO_MAXLEVEL and
  // SDO_COMMIT_INTERVAL are gone from the row read next.
  ASSERT_EQ(s.exec("ALTER INDEX A901_IX1 REBUILD PARAMETERS ('SDO_LEVEL = 8,SDO_NUMTILES = 12')"),
            0)
      << s.message();
  EXPECT_EQ(s.query("SELECT parameters FROM USER_INDEXES WHERE index_name = 'A901_IX1'"),
            (Rows{{"SDO_LEVEL = 8,SDO_NUMTILES = 12"}}));
  // the index tables the database layer analyses after a creation: none here
  EXPECT_EQ(s.query("SELECT table_name FROM USER_TABLES WHERE table_name LIKE 'A901_IX1_%'"),
            Rows{});
  EXPECT_EQ(s.exec("DROP INDEX A901_IX1 "), 0) << s.message();
  // ORA-01418 says that the index does not exist; the rebuild after it must report the same
  // number.
  EXPECT_EQ(s.exec("DROP INDEX A901_IX1 "), 1418);
  EXPECT_EQ(s.exec("ALTER INDEX A901_IX1 REBUILD PARAMETERS ('SDO_LEVEL = 8')"), 1418);
  // without its index the column refuses the window filter, also when the table is empty
  EXPECT_EQ(s.exec("SELECT id FROM SP_BARE WHERE mdsys.sdo_filter(SP_BARE.SHAPE, "
                   "MDSYS.SDO_GEOMETRY(2003, NULL, NULL, MDSYS.SDO_ELEM_INFO_ARRAY(1,1003,3), "
                   "MDSYS.SDO_ORDINATE_ARRAY(0,0,1,1)),'querytype=window') = 'TRUE'"),
            13226);
}

// The window filter over 1000 random polygons with 200 random windows bound as the search
// binds them gives exactly the shapes whose boxes meet the window, in each of its forms.
TEST_F(Spatial, WindowFilterEqualsTheBoxTest) {
  fresh({"SP_FEAT", "SP_SHAPES"});
  ASSERT_EQ(s.exec("CREATE TABLE SP_FEAT (fid INTEGER, numofpts INTEGER, points MDSYS.SDO_GEOMETRY)"),
            0);
  ASSERT_EQ(s.exec("CREATE TABLE SP_SHAPES (id INTEGER, shape MDSYS.SDO_GEOMETRY)"), 0);
  // The fixed seed makes the shapes and windows repeat from run to run. Both are drawn from this
  // one generator, so adding a draw anywhere changes all later values.
  std::mt19937 random(24);
  std::uniform_real_distribution<double> place(0, 1000), size(0.5, 30);
  std::vector<Box> boxes;
  for (int id = 1; id <= 1000; ++id) {
    const double cx = place(random), cy = place(random), r = size(random);
    std::vector<double> ring;
    // Starts inside out, so that the first vertex replaces all four limits.
    Box b{1e9, 1e9, -1e9, -1e9};
    // Six vertices for five corners: k % 5 makes the last the same computation as the first, which
    // closes the ring exactly. That also gives the 6 stored in numofpts.
    for (int k = 0; k <= 5; ++k) {
      const double a = 2 * M_PI * (k % 5) / 5 + 0.3;
      const double x = cx + r * std::cos(a), y = cy + r * 0.6 * std::sin(a);
      ring.push_back(x);
      ring.push_back(y);
      b = {std::min(b.x0, x), std::min(b.y0, y), std::max(b.x1, x), std::max(b.y1, y)};
    }
    // Box k belongs to the row with id k + 1; the comparison below depends on this order.
    boxes.push_back(b);
    const std::string shape = polygon_sql(ring);
    ASSERT_EQ(s.exec("INSERT INTO SP_FEAT VALUES (" + std::to_string(id) + ", 6, " + shape + ")"), 0)
        << s.message();
    ASSERT_EQ(s.exec("INSERT INTO SP_SHAPES VALUES (" + std::to_string(id) + ", " + shape + ")"), 0);
  }
  // A row without a shape: the index must be created over it and the filter must not return it. It
  // has no entry in boxes, so an id of 1001 in a result fails the comparison.
  ASSERT_EQ(s.exec("INSERT INTO SP_SHAPES VALUES (1001, NULL)"), 0);
  // The metadata must precede the index creation, as the previous test shows. Its bounds are 0 to
  // 1000, yet a centre near the border with a radius up to 30 can put vertices outside them, and
  // the filter is still expected to find those shapes.
  ASSERT_EQ(insert_metadata("SP_FEAT", "POINTS", 0), 0) << s.message();
  ASSERT_EQ(insert_metadata("SP_SHAPES", "SHAPE", 0), 0) << s.message();
  ASSERT_EQ(s.exec("CREATE INDEX VEK.A911_IX1 ON VEK.SP_FEAT(POINTS) INDEXTYPE IS "
                   "MDSYS.SPATIAL_INDEX PARAMETERS('SDO_LEVEL = 6')"),
            0)
      << s.message();
  ASSERT_EQ(s.exec("CREATE INDEX VEK.A912_IX1 ON VEK.SP_SHAPES(SHAPE) INDEXTYPE IS "
                   "MDSYS.SPATIAL_INDEX PARAMETERS('SDO_LEVEL = 6')"),
            0);
  ASSERT_EQ(s.exec("COMMIT"), 0);

  const std::string window = "MDSYS.SDO_GEOMETRY(:gtype1,:srid1,NULL,:elem_info1,:ordinates1)";
  // All three forms must return the same ids. In the join, fid and id pair one to one from 1 to
  // 1000, and the row 1001 has no partner, so the join neither adds nor removes a feature.
  const std::string forms[] = {
      // a feature table
      "SELECT F_.fid X_FID,F_.numofpts FROM SP_FEAT F_ WHERE mdsys.sdo_filter(F_.POINTS, " +
          window + ",'querytype=window') = 'TRUE'",
      // a business-table column, the table qualified
      "SELECT VEK.SP_SHAPES.id FROM VEK.SP_SHAPES WHERE mdsys.sdo_filter(VEK.SP_SHAPES.SHAPE, " +
          window + ",'querytype=window') = 'TRUE'",
      // the feature table joined to a business table
      "SELECT F_.fid X_FID FROM SP_FEAT F_, VEK.SP_SHAPES B_ WHERE (mdsys.sdo_filter(F_.POINTS, " +
          window + ",'querytype=window') = 'TRUE') AND F_.fid = B_.id",
  };
  OCIType* elem_info = pin("MDSYS.SDO_ELEM_INFO_ARRAY");
  OCIType* ordinates = pin("MDSYS.SDO_ORDINATE_ARRAY");
  OCIColl* info = nullptr;
  OCIColl* ords = nullptr;
  ASSERT_EQ(OCIObjectNew(s.env, s.err, s.svc, OCI_TYPECODE_VARRAY, elem_info, nullptr,
                         OCI_DURATION_SESSION, 0, reinterpret_cast<dvoid**>(&info)),
            OCI_SUCCESS);
  ASSERT_EQ(OCIObjectNew(s.env, s.err, s.svc, OCI_TYPECODE_VARRAY, ordinates, nullptr,
                         OCI_DURATION_SESSION, 0, reinterpret_cast<dvoid**>(&ords)),
            OCI_SUCCESS);
  // A rectangle given by two opposite corners, which is why each window below needs just four
  // ordinates. This array is the same for every window and is filled once.
  fill(info, {1, 1003, 3});
  for (size_t f = 0; f < std::size(forms); ++f) {
    SCOPED_TRACE(forms[f]);
    Prepared q(s, forms[f]);
    ASSERT_EQ(q.status, OCI_SUCCESS) << s.message();
    int gtype = 2003, srid = 0;
    // Sends the coordinate system as NULL, like the stored shapes, which have none either.
    sb2 srid_ind = -1;
    q.bind(":gtype1", &gtype, sizeof gtype, SQLT_INT);
    OCIBind* sb = nullptr;
    ASSERT_EQ(OCIBindByName(q.h, &sb, s.err, reinterpret_cast<const text*>(":srid1"), 6, &srid,
                            sizeof srid, SQLT_INT, &srid_ind, nullptr, nullptr, 0, nullptr,
                            OCI_DEFAULT),
              OCI_SUCCESS);
    sb4 info_ind = 0, ords_ind = 0;
    // The object binds take the address of a pointer, not the object itself. These locals must
    // outlive every run in the loop, and ip and op must keep pointing at the arrays; only the
    // contents of ords change, so no new bind is needed for each window.
    dvoid* ip = info;
    dvoid* op = ords;
    dvoid* iip = &info_ind;
    dvoid* oip = &ords_ind;
    ASSERT_EQ(OCIBindObject(q.bind(":elem_info1", nullptr, 0, SQLT_NTY), s.err, elem_info, &ip,
                            nullptr, &iip, nullptr),
              OCI_SUCCESS);
    ASSERT_EQ(OCIBindObject(q.bind(":ordinates1", nullptr, 0, SQLT_NTY), s.err, ordinates, &op,
                            nullptr, &oip, nullptr),
              OCI_SUCCESS);
    int32_t ids[200];
    q.define(1, ids, sizeof ids[0], SQLT_INT);
    const int windows = f == 0 ? 200 : 20;
    for (int w = 0; w < windows; ++w) {
      const double x = place(random), y = place(random);
      // Each side is three times a draw from 0.5 to 30, so between 1.5 and 90 long.
      const Box win{x, y, x + size(random) * 3, y + size(random) * 3};
      fill(ords, {win.x0, win.y0, win.x1, win.y1});
      std::set<int32_t> want, got;
      for (size_t k = 0; k < boxes.size(); ++k) {
        if (boxes[k].overlaps(win)) want.insert(static_cast<int32_t>(k + 1));
      }
      // Executes and fetches up to 200 rows in one call. OCI_NO_DATA only means that fewer rows
      // came than asked for, which is the normal end here, also for a window that meets nothing.
      sword rc = q.run(200);
      ASSERT_TRUE(rc == OCI_SUCCESS || rc == OCI_NO_DATA) << s.message();
      ub4 rows = 0;
      // The number of rows actually fetched; entries of ids beyond it are left from earlier
      // windows and must not be read.
      OCIAttrGet(q.h, OCI_HTYPE_STMT, &rows, nullptr, OCI_ATTR_ROW_COUNT, s.err);
      got.insert(ids, ids + rows);
      // A full buffer could hide further matches, so a result must stay below its size to count as
      // complete.
      ASSERT_LT(rows, 200u);
      EXPECT_EQ(got, want) << "window " << w;
    }
  }
}

// A polygon with a hole, a circle, an arc and the point form: the filter uses the extent of
// the curve, not of its control points.
TEST_F(Spatial, BoxesOfCurvesAndPointsAndTheExtent) {
  fresh({"SP_EXT"});

  struct Case {
    const char* shape;
    double x0, y0, x1, y1;
  };
  // The circle passes through (0,0), (2,0) and (1,1), so its centre is (1,0) and its radius 1: the
  // box reaches down to y = -1, though no given point lies below 0. The arc uses the upper half of
  // the same circle and stops at 0. In the ring with a hole, 11 is the 1-based ordinate where the
  // hole starts, after five points of two numbers. The last case has three dimensions, and its
  // heights 100 and 200 must not appear in the extent.
  const Case cases[] = {
      {"MDSYS.SDO_GEOMETRY(2001, NULL, MDSYS.SDO_POINT_TYPE(3, 4, NULL), NULL, NULL)", 3, 4, 3, 4},
      {"MDSYS.SDO_GEOMETRY(2003, NULL, NULL, MDSYS.SDO_ELEM_INFO_ARRAY(1,1003,4), "
       "MDSYS.SDO_ORDINATE_ARRAY(0,0,2,0,1,1))", 0, -1, 2, 1},
      {"MDSYS.SDO_GEOMETRY(2002, NULL, NULL, MDSYS.SDO_ELEM_INFO_ARRAY(1,2,2), "
       "MDSYS.SDO_ORDINATE_ARRAY(0,0,1,1,2,0))", 0, 0, 2, 1},
      {"MDSYS.SDO_GEOMETRY(2003, NULL, NULL, MDSYS.SDO_ELEM_INFO_ARRAY(1,1003,1,11,2003,1), "
       "MDSYS.SDO_ORDINATE_ARRAY(0,0,10,0,10,10,0,10,0,0,2,2,2,4,4,4,2,2))", 0, 0, 10, 10},
      {"MDSYS.SDO_GEOMETRY(3003, NULL, NULL, MDSYS.SDO_ELEM_INFO_ARRAY(1,1003,3), "
       "MDSYS.SDO_ORDINATE_ARRAY(5,6,100,7,8,200))", 5, 6, 7, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    // The table is created and dropped for each case, because the extent covers all rows of the
    // table and must describe this one shape. No metadata row or index is made, so the extent has
    // to come from the rows themselves.
    ASSERT_EQ(s.exec("CREATE TABLE SP_EXT (id INTEGER, shape MDSYS.SDO_GEOMETRY)"), 0);
    ASSERT_EQ(s.exec(std::string("INSERT INTO SP_EXT VALUES (1, ") + c.shape + ")"), 0)
        << s.message();
    // the temporary procedure of the extent, as the layer envelope builds it
    ASSERT_EQ(s.exec("CREATE  PROCEDURE                 vek_sdo_get_layer_extent_77 (envp OUT "
                     "mdsys.SDO_GEOMETRY)                  AS BEGIN  envp := "
                     "mdsys.SDO_TUNE.EXTENT_OF('SP_EXT','SHAPE'); END;"),
              0)
        << s.message();
    // Allocated by OCIObjectNew below and freed by hand after the statement's block has ended,
    // since the bind refers to it until then.
    SdoGeometry* g = nullptr;
    SdoGeometryInd gi{};
    OCIType* geometry = pin("MDSYS.SDO_GEOMETRY");
    {
      Prepared call(s, "BEGIN vek_sdo_get_layer_extent_77 (:envp_geom); End;");
      ASSERT_EQ(OCIObjectNew(s.env, s.err, s.svc, OCI_TYPECODE_OBJECT, geometry, nullptr,
                             OCI_DURATION_SESSION, 0, reinterpret_cast<dvoid**>(&g)),
                OCI_SUCCESS);
      // The rest of the indicator structure is zero, meaning not null. The extent has neither a
      // coordinate system nor a point, so these two are marked null.
      gi.sdo_srid = gi.point_atomic = OCI_IND_NULL;
      dvoid* gp = g;
      dvoid* ip = &gi;
      ASSERT_EQ(OCIBindObject(call.bind(":envp_geom", nullptr, 0, SQLT_NTY), s.err, geometry, &gp,
                              nullptr, &ip, nullptr),
                OCI_SUCCESS);
      ASSERT_EQ(call.run(1), OCI_SUCCESS) << s.message();
      // The comparison is exact, with no tolerance, also for the circle.
      EXPECT_EQ(numbers(g->sdo_ordinates), (std::vector<double>{c.x0, c.y0, c.x1, c.y1}));
      EXPECT_EQ(numbers(g->sdo_elem_info), (std::vector<double>{1, 1003, 3}));
    }
    OCIObjectFree(s.env, s.err, g, OCI_OBJECTFREE_FORCE);
    // Needed in every round: the creation above has no OR REPLACE, so a procedure left behind
    // would make the next case fail.
    EXPECT_EQ(s.exec("drop PROCEDURE vek_sdo_get_layer_extent_77"), 0);
    // the same extent in a query
    Rows rows;
    ASSERT_EQ(s.query("SELECT MDSYS.SDO_TUNE.extent_of('VEK.SP_EXT','SHAPE') FROM DUAL", rows), 0)
        << s.message();
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_TRUE(rows[0][0].has_value());
    // rfind with position 0 tests for a prefix. The empty places between the commas are the null
    // coordinate system and the null point.
    EXPECT_EQ(rows[0][0]->rfind("(2003,,,\"{1,1003,3}\"", 0), 0u) << *rows[0][0];
    ASSERT_EQ(s.exec("DROP TABLE SP_EXT"), 0);
  }
  // coordinate systems: Oracle's own number and EPSG ones; a missing one has no row
  for (int srid : {8307, 4326, 32632, 999999}) {
    SCOPED_TRACE(srid);
    Prepared q(s, "SELECT wktext from MDSYS.CS_SRS WHERE srid = :id");
    char wkt[2047] = {};
    sb2 ind = 0;
    q.define(1, wkt, sizeof wkt, SQLT_STR, &ind);
    q.bind(":id", &srid, sizeof srid, SQLT_INT);
    const sword rc = q.run(1);
    if (srid == 999999) {
      EXPECT_EQ(rc, OCI_NO_DATA);
    } else {
      ASSERT_EQ(rc, OCI_SUCCESS) << s.message();
      // The first keyword of the text tells the kind of system: 32632 is a projected one, the
      // other two are geographic.
      EXPECT_EQ(std::string(wkt).rfind(srid == 32632 ? "PROJCS[" : "GEOGCS[", 0), 0u) << wkt;
    }
  }
}

// Metadata rows belong to their owner: USER_ shows and deletes the caller's own, ALL_ adds the
// rows of tables the caller may read; the dimension array reads back as objects.
TEST_F(Spatial, MetadataIsSeenByTheRightUsers) {
  fresh({"SP_META"});
  Database& db = Database::get();
  const std::string alice = db.create_role("sdo_meta_a", "pw-a");
  // A second session with its own transaction. It sees the owner's rows only once they are
  // committed, hence the commits on both sides below.
  OciSession a(alice, "pw-a");
  ASSERT_EQ(a.status(), OCI_SUCCESS) << a.message();
  ASSERT_EQ(s.exec("CREATE TABLE SP_META (id INTEGER, shape MDSYS.SDO_GEOMETRY)"), 0);
  ASSERT_EQ(insert_metadata("SP_META", "SHAPE", 8307), 0) << s.message();
  ASSERT_EQ(s.exec("COMMIT"), 0);
  ASSERT_EQ(a.exec("CREATE TABLE roads (id INTEGER, shape MDSYS.SDO_GEOMETRY)"), 0) << a.message();
  // The srid column is left out and must read back as null. The name is written in capitals
  // because the unquoted name roads is stored that way in the dictionary.
  ASSERT_EQ(a.exec("INSERT INTO USER_SDO_GEOM_METADATA (table_name,column_name,diminfo) VALUES "
                   "('ROADS','SHAPE',MDSYS.SDO_DIM_ARRAY(MDSYS.SDO_DIM_ELEMENT('X',0,10,0.5),"
                   "MDSYS.SDO_DIM_ELEMENT('Y',0,20,0.5)))"),
            0)
      << a.message();
  ASSERT_EQ(a.exec("COMMIT"), 0);
  const std::string upper_alice = [&] {
    std::string u = alice;
    // The views show the owner in capitals. The cast to unsigned char matters because toupper is
    // undefined for negative char values.
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
  }();
  const std::string all_read =
      "SELECT owner, table_name, column_name FROM ALL_SDO_GEOM_METADATA WHERE table_name IN "
      "('SP_META', 'ROADS') ORDER BY owner";
  EXPECT_EQ(a.query("SELECT table_name, column_name, srid FROM USER_SDO_GEOM_METADATA"),
            (Rows{{"ROADS", "SHAPE", std::nullopt}}));
  // The owner's row is already committed but stays hidden until the SELECT privilege is granted;
  // the same query then returns it as a second row.
  EXPECT_EQ(a.query(all_read), (Rows{{upper_alice, "ROADS", "SHAPE"}}));
  ASSERT_EQ(s.exec("GRANT SELECT ON SP_META TO " + alice), 0) << s.message();
  EXPECT_EQ(a.query(all_read), (Rows{{upper_alice, "ROADS", "SHAPE"}, {"VEK", "SP_META", "SHAPE"}}));
  // Visibility does not work the other way: the owner of SP_META has no right on roads and counts
  // none.
  EXPECT_EQ(s.query("SELECT count(*) FROM ALL_SDO_GEOM_METADATA WHERE table_name = 'ROADS'"),
            (Rows{{"0"}}));
  // a delete through USER_ reaches the caller's own rows only
  EXPECT_EQ(a.exec("DELETE FROM USER_SDO_GEOM_METADATA WHERE table_name = 'SP_META' AND "
                   "column_name = 'SHAPE'"),
            0);
  EXPECT_EQ(s.query("SELECT srid FROM USER_SDO_GEOM_METADATA WHERE table_name = 'SP_META'"),
            (Rows{{"8307"}}));
  // the dimension names of another owner's row, through TABLE() of its array
  EXPECT_EQ(a.query("SELECT d.sdo_dimname, d.sdo_ub FROM ALL_SDO_GEOM_METADATA md, "
                    "table(md.diminfo) d WHERE md.table_name = 'SP_META' ORDER BY 1"),
            (Rows{{"X", "1000"}, {"Y", "1000"}}));

  // the read of the layer catalogue: the array defined as an object
  OCIType* dim_array = pin("MDSYS.SDO_DIM_ARRAY");
  Prepared q(a, "SELECT table_name,column_name,diminfo ,srid FROM ALL_SDO_GEOM_METADATA"
                "             WHERE OWNER = 'VEK' AND TABLE_NAME = 'SP_META' AND "
                "COLUMN_NAME = 'SHAPE'");
  ASSERT_EQ(q.status, OCI_SUCCESS) << a.message();
  char table[32] = {}, column[32] = {};
  int32_t srid = 0;
  sb2 srid_ind = 0;
  q.define(1, table, sizeof table, SQLT_STR);
  q.define(2, column, sizeof column, SQLT_STR);
  // Starts null: the fetch then allocates the array itself and stores its address here.
  OCIColl* dims = nullptr;
  dvoid* dims_ind = nullptr;
  ASSERT_EQ(OCIDefineObject(q.define(3, nullptr, 0, SQLT_NTY), a.err, dim_array,
                            reinterpret_cast<dvoid**>(&dims), nullptr, &dims_ind, nullptr),
            OCI_SUCCESS);
  q.define(4, &srid, sizeof srid, SQLT_INT, &srid_ind);
  ASSERT_EQ(q.run(1), OCI_SUCCESS) << a.message();
  EXPECT_STREQ(table, "SP_META");
  EXPECT_EQ(srid, 8307);
  sb4 size = 0;
  ASSERT_EQ(OCICollSize(a.env, a.err, dims, &size), OCI_SUCCESS);
  ASSERT_EQ(size, 2);
  boolean exists = 0;
  dvoid* elem = nullptr;
  // Collection indexes count from 0, so 1 is the second dimension, Y.
  ASSERT_EQ(OCICollGetElem(a.env, a.err, dims, 1, &exists, &elem, nullptr), OCI_SUCCESS);
  const SdoDimElement* y = static_cast<const SdoDimElement*>(elem);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(OCIStringPtr(a.env, y->sdo_dimname))), "Y");
  double ub = 0;
  ASSERT_EQ(OCINumberToReal(a.err, &y->sdo_ub, sizeof ub, &ub), OCI_SUCCESS);
  EXPECT_EQ(ub, 1000);
}

// The discovery of geometry tables not yet layers: the catalogue's query with its NOT IN over
// a UNION ALL and TABLE() of the dimension array (delta tables marked in their dimension
// names left out), then the probe of one row of each table found.
TEST_F(Spatial, DiscoveryQueryAndProbe) {
  fresh({"SP_DISC_LAYERS", "SP_DISC_A", "SP_DISC_B", "A77"});
  ASSERT_EQ(s.exec("CREATE TABLE SP_DISC_LAYERS (owner VARCHAR2(32), table_name VARCHAR2(160), "
                   "spatial_column VARCHAR2(32))"),
            0);
  // Of the three tables made below, SP_DISC_A is registered as a layer and A77 gets marked
  // dimension names. Only SP_DISC_B should remain.
  ASSERT_EQ(s.exec("INSERT INTO SP_DISC_LAYERS VALUES ('VEK', 'SP_DISC_A', 'SHAPE')"), 0);
  for (const char* t : {"SP_DISC_A", "SP_DISC_B", "A77"}) {
    ASSERT_EQ(s.exec(std::string("CREATE TABLE ") + t + " (id INTEGER, shape MDSYS.SDO_GEOMETRY)"), 0);
    ASSERT_EQ(insert_metadata(t, "SHAPE", 0), 0) << s.message();
  }
  // A77 keeps its metadata row, so the outer select does find it; only the second half of the
  // UNION ALL can exclude it. Both dimensions carry the mark, so it appears there twice, which
  // makes no difference to NOT IN.
  ASSERT_EQ(s.exec("UPDATE USER_SDO_GEOM_METADATA SET diminfo = MDSYS.SDO_DIM_ARRAY("
                   "MDSYS.SDO_DIM_ELEMENT('_Orvanta Delta Table_',0,1,0.5),"
                   "MDSYS.SDO_DIM_ELEMENT('_Orvanta Delta Table_',0,1,0.5)) WHERE table_name = 'A77'"),
            0)
      << s.message();
  ASSERT_EQ(s.exec("INSERT INTO SP_DISC_B VALUES (1, MDSYS.SDO_GEOMETRY(3003, NULL, NULL, "
                   "MDSYS.SDO_ELEM_INFO_ARRAY(1,1003,3), MDSYS.SDO_ORDINATE_ARRAY(0,0,0,1,1,1)))"),
            0);
  char sql[1024];
  // The LIKE wildcard is passed in as an argument, so the percent sign needs no escaping in the
  // format.
  std::snprintf(sql, sizeof sql,
                "SELECT m.owner,m.table_name,m.column_name FROM %s m           WHERE "
                "(m.owner,m.table_name,m.column_name) NOT IN           ((SELECT "
                "l.owner,l.table_name,l.spatial_column FROM %s.SP_DISC_LAYERS l)            "
                "UNION ALL (SELECT md.owner,md.table_name,md.column_name            FROM %s md, "
                "table(md.diminfo) d            WHERE md.table_name LIKE 'A%s' AND d.sdo_dimname "
                "= '%s'))",
                "ALL_SDO_GEOM_METADATA", "VEK", "ALL_SDO_GEOM_METADATA", "%",
                "_Orvanta Delta Table_");
  Rows rows;
  ASSERT_EQ(s.query(sql, rows), 0) << s.message();
  std::set<std::string> found;
  for (const auto& r : rows) {
    // The view also lists tables of other tests, so only this test's names are compared. A77 is
    // let through deliberately: if the query returned it, the set would differ.
    if (r[1]->rfind("SP_DISC", 0) == 0 || *r[1] == "A77") found.insert(*r[0] + "." + *r[1]);
  }
  EXPECT_EQ(found, (std::set<std::string>{"VEK.SP_DISC_B"}));
  // the probe of the table found: one row, whose geometry type comes first
  ASSERT_EQ(s.query("SELECT SHAPE FROM VEK.SP_DISC_B WHERE ROWNUM = 1", rows), 0) << s.message();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0]->rfind("(3003,", 0), 0u) << *rows[0][0];
}

// The fixed tiling of a relational layer: every tile a shape meets, in the code layout the
// stand-in documents, computed here by brute force over the tile grid.
TEST_F(Spatial, FixedTilingCoversEveryTileTheShapeMeets) {
  fresh({"SP_TILED_SDOGEOM", "SP_TILED_SDODIM", "SP_TILED_SDOINDEX", "SP_TILED_SDOLAYER"});
  const std::string t = "SP_TILED";
  ASSERT_EQ(s.exec("CREATE TABLE " + t + "_SDOGEOM(SDO_GID number NOT NULL, SDO_ESEQ number NOT "
                   "NULL, SDO_ETYPE number NOT NULL, SDO_SEQ number NOT NULL,  SDO_X1 number "
                   "default NULL,SDO_Y1 number default NULL, SDO_X2 number default NULL,SDO_Y2 "
                   "number default NULL, SDO_X3 number default NULL,SDO_Y3 number default NULL)"),
            0)
      << s.message();
  ASSERT_EQ(s.exec("CREATE TABLE " + t + "_SDOLAYER (SDO_ORDCNT number, SDO_LEVEL number, "
                   "VERIFY_GEOMETRY varchar2(20))"),
            0);
  // The 6 is the number of ordinates in a row, three points of two, and the 5 is the tiling level
  // used throughout this test.
  ASSERT_EQ(s.exec("INSERT INTO " + t + "_SDOLAYER VALUES( 6, 5, 'FALSE' )"), 0);
  ASSERT_EQ(s.exec("CREATE TABLE " + t + "_SDODIM (SDO_DIMNUM number NOT NULL, SDO_LB number NOT "
                   "NULL, SDO_UB number NOT NULL, SDO_TOLERANCE number NOT NULL, SDO_DIMNAME "
                   "varchar2(30) NOT NULL)"),
            0);
  ASSERT_EQ(s.exec("INSERT INTO " + t + "_SDODIM VALUES( 1, -50.000000, 150.000000, 0.00050, 'X')"), 0);
  ASSERT_EQ(s.exec("INSERT INTO " + t + "_SDODIM VALUES( 2, 0.000000, 100.000000, 0.00050, 'Y')"), 0);
  ASSERT_EQ(s.exec("CREATE TABLE " + t + "_SDOINDEX (SDO_GID number, SDO_CODE raw(255))"), 0);

  // triangles (element type 3) and two-segment lines (2), one row each
  struct Shape {
    int etype;
    double x[3], y[3];
  };
  std::mt19937 random(40);
  std::uniform_real_distribution<double> px(-50, 150), py(0, 100), d(-20, 20);
  std::vector<Shape> shapes;
  for (int g = 1; g <= 40; ++g) {
    // Every third feature is a line, the others are triangles.
    Shape sh{g % 3 == 0 ? 2 : 3, {}, {}};
    const double cx = px(random), cy = py(random);
    for (int k = 0; k < 3; ++k) {
      // Keeps the points within the bounds stored in the dimension table, which are also the
      // limits of the tile grid.
      sh.x[k] = std::clamp(cx + d(random), -50.0, 150.0);
      sh.y[k] = std::clamp(cy + d(random), 0.0, 100.0);
    }
    // Feature g is at index g - 1, so the rectangles that follow begin at feature 41.
    shapes.push_back(sh);
    std::string v = std::to_string(g) + ", 1, " + std::to_string(sh.etype) + ", 0";
    for (int k = 0; k < 3; ++k) v += ", " + num_text(sh.x[k]) + ", " + num_text(sh.y[k]);
    ASSERT_EQ(s.exec("INSERT INTO " + t + "_SDOGEOM VALUES (" + v + ")"), 0) << s.message();
  }
  const int level = 5;
  // Level 5 halves each axis five times, giving 32 by 32 tiles of 6.25 by 3.125. These sizes and
  // the tile edges are exact in binary, so comparisons at an edge involve no rounding.
  const double x0 = -50, y0 = 0, w = 200.0 / 32, h = 100.0 / 32;
  // axis-parallel rectangles (element type 3, two rows: the second starts again at the last
  // point of the first), some with sides on tile edges, and thin ones inside one tile
  struct Rect {
    double l, b, r, t;
  };
  std::vector<Rect> rects;
  for (int k = 0; k < 12; ++k) {
    Rect q{};
    if (k % 3 == 0) {
      // Sides exactly on tile edges. For k = 0 the rectangle spans x from -37.5 to -18.75 and y
      // from 0 to 3.125. It fills three tiles, but tiles touching its edge count too: columns 1 to
      // 5 and rows 0 to 1, ten in all.
      q = {x0 + (k + 2) * w, y0 + k * h, x0 + (k + 5) * w, y0 + (k + 1) * h};
    } else {
      q.l = std::clamp(px(random), -50.0, 140.0);
      q.b = std::clamp(py(random), 0.0, 90.0);
      // The right and top sides can pass the bounds, up to 160 and 110. The expected set walks
      // only the 32 by 32 grid, so it holds just the tiles inside the bounds.
      q.r = q.l + (k % 3 == 1 ? 0.01 : std::abs(d(random)));
      q.t = q.b + (k % 3 == 1 ? 0.01 : std::abs(d(random)));
    }
    rects.push_back(q);
    const std::string gid = std::to_string(41 + k);
    ASSERT_EQ(s.exec("INSERT INTO " + t + "_SDOGEOM VALUES (" + gid + ", 1, 3, 0, " +
                     num_text(q.l) + ", " + num_text(q.b) + ", " + num_text(q.l) + ", " +
                     num_text(q.t) + ", " + num_text(q.r) + ", " + num_text(q.t) + ")"),
              0)
        << s.message();
    ASSERT_EQ(s.exec("INSERT INTO " + t + "_SDOGEOM VALUES (" + gid + ", 1, 3, 1, " +
                     num_text(q.r) + ", " + num_text(q.t) + ", " + num_text(q.r) + ", " +
                     num_text(q.b) + ", " + num_text(q.l) + ", " + num_text(q.b) + ")"),
              0)
        << s.message();
  }
  // closed tile rectangle against a segment, a point, a triangle
  auto seg_meets_box = [](double ax, double ay, double bx, double by, double l, double b,
                          double r, double tp) {
    // Clips the segment to the box by its parameter, 0 at the start and 1 at the end. Each side
    // entered raises t0, each side left lowers t1, and something remains if t0 <= t1, so a mere
    // touch counts. From (0,0) to (10,0) against x 2 to 4 and y -1 to 1, t runs from 0.2 to 0.4.
    double t0 = 0, t1 = 1;
    const double dx = bx - ax, dy = by - ay;
    const double p[4] = {-dx, dx, -dy, dy}, q[4] = {ax - l, r - ax, ay - b, tp - ay};
    for (int k = 0; k < 4; ++k) {
      // The segment runs parallel to this side, so it lies either wholly within or wholly beyond
      // it. A segment of no length ends up here four times and becomes a point test.
      if (p[k] == 0) {
        if (q[k] < 0) return false;
      } else {
        const double u = q[k] / p[k];
        if (p[k] < 0) t0 = std::max(t0, u);
        else t1 = std::min(t1, u);
      }
    }
    return t0 <= t1;
  };
  auto inside_triangle = [](const Shape& sh, double x, double y) {
    auto cross = [&](int a, int b) {
      return (sh.x[b] - sh.x[a]) * (y - sh.y[a]) - (sh.y[b] - sh.y[a]) * (x - sh.x[a]);
    };
    const double c0 = cross(0, 1), c1 = cross(1, 2), c2 = cross(2, 0);
    // The corners are random and may run either way round, so all-positive and all-negative both
    // mean inside. Zero is a point on a side and counts as inside.
    return (c0 >= 0 && c1 >= 0 && c2 >= 0) || (c0 <= 0 && c1 <= 0 && c2 <= 0);
  };
  auto code = [&](int i, int j) {
    uint64_t v = 0;
    // Interleaves the column and row bits from the highest down, the column bit first in each
    // pair. For i = 5 (00101) and j = 3 (00011) this gives 0000100111.
    for (int k = level - 1; k >= 0; --k) {
      v = (v << 2) | ((static_cast<uint64_t>(i >> k) & 1u) << 1) | (static_cast<uint64_t>(j >> k) & 1u);
    }
    const int bytes = (2 * level + 7) / 8;
    // Moves the code to the left end of its bytes. Ten bits need two bytes, so it shifts by 6, and
    // the example becomes 09C0.
    v <<= bytes * 8 - 2 * level;
    std::string hex;
    char buf[4];
    for (int b = bytes - 1; b >= 0; --b) {
      std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned>((v >> (8 * b)) & 0xFF));
      hex += buf;
    }
    return hex;
  };
  // The full set of feature and code pairs, or that of one feature. 0 selects everything, which
  // works because features are numbered from 1.
  auto expected = [&](int only) {
    std::set<std::pair<int, std::string>> out;
    for (size_t g = 0; g < shapes.size(); ++g) {
      if (only != 0 && static_cast<int>(g) + 1 != only) continue;
      const Shape& sh = shapes[g];
      for (int i = 0; i < 32; ++i) {
        for (int j = 0; j < 32; ++j) {
          const double l = x0 + i * w, b = y0 + j * h, r = l + w, tp = b + h;
          bool meets = seg_meets_box(sh.x[0], sh.y[0], sh.x[1], sh.y[1], l, b, r, tp) ||
                       seg_meets_box(sh.x[1], sh.y[1], sh.x[2], sh.y[2], l, b, r, tp);
          if (sh.etype == 3) {
            // When no side meets the tile, it lies wholly inside or wholly outside the triangle,
            // so testing a single corner is enough. A triangle lying within one tile is already
            // caught by its sides.
            meets = meets || seg_meets_box(sh.x[2], sh.y[2], sh.x[0], sh.y[0], l, b, r, tp) ||
                    inside_triangle(sh, l, b);
          }
          if (meets) out.insert({static_cast<int>(g) + 1, code(i, j)});
        }
      }
    }
    for (size_t k = 0; k < rects.size(); ++k) {
      const int gid = 41 + static_cast<int>(k);
      if (only != 0 && gid != only) continue;
      const Rect& q = rects[k];
      for (int i = 0; i < 32; ++i)
        for (int j = 0; j < 32; ++j)
          if (x0 + i * w <= q.r && x0 + (i + 1) * w >= q.l && y0 + j * h <= q.t &&
              y0 + (j + 1) * h >= q.b)
            out.insert({gid, code(i, j)});
    }
    return out;
  };
  auto stored = [&](int only) {
    std::set<std::pair<int, std::string>> out;
    // RAWTOHEX writes capitals, matching the %02X of the computed codes.
    for (const auto& row : s.query("SELECT sdo_gid, RAWTOHEX(sdo_code) FROM " + t + "_SDOINDEX" +
                                   (only != 0 ? " WHERE sdo_gid = " + std::to_string(only) : ""))) {
      out.insert({std::stoi(*row[0]), *row[1]});
    }
    return out;
  };
  ASSERT_EQ(s.exec("BEGIN MDSYS.SDO_ADMIN.POPULATE_INDEX_FIXED ('SP_TILED',5,TRUE,FALSE,FALSE); "
                   "END;"),
            0)
      << s.message();
  EXPECT_EQ(stored(0), expected(0));

  // one feature moved and tiled again, as the feature writes do it
  shapes[6] = Shape{3, {100, 120, 110}, {10, 12, 30}};
  // One delete and one insert suffice because a triangle takes a single row.
  ASSERT_EQ(s.exec("DELETE FROM " + t + "_SDOGEOM WHERE sdo_gid = 7"), 0);
  ASSERT_EQ(s.exec("INSERT INTO " + t + "_SDOGEOM VALUES (7, 1, 3, 0, 100, 10, 120, 12, 110, 30)"), 0);
  {
    Prepared call(s, "BEGIN SDO_ADMIN.UPDATE_INDEX_FIXED (:layer, :gid, :tile_size, FALSE, FALSE, "
                     "FALSE); END;");
    ASSERT_EQ(call.status, OCI_SUCCESS) << s.message();
    char layer[] = "VEK.SP_TILED";
    int gid = 7, tile_size = level;
    // SQLT_CHR goes by length, so the closing zero byte is left out.
    call.bind(":layer", layer, sizeof layer - 1, SQLT_CHR);
    call.bind(":gid", &gid, sizeof gid, SQLT_INT);
    call.bind(":tile_size", &tile_size, sizeof tile_size, SQLT_INT);
    ASSERT_EQ(call.run(1), OCI_SUCCESS) << s.message();
  }
  // First the tiles of the moved feature, with none of its old ones left, then the whole table,
  // which shows that the other features kept theirs.
  EXPECT_EQ(stored(7), expected(7));
  EXPECT_EQ(stored(0), expected(0));
  // the search joins tile codes by equality: features sharing a tile with feature 7
  EXPECT_FALSE(s.query("SELECT DISTINCT A.SDO_GID FROM VEK.SP_TILED_SDOINDEX A, "
                       "VEK.SP_TILED_SDOINDEX B0 WHERE A.SDO_CODE = B0.SDO_CODE AND "
                       "B0.SDO_GID = 7").empty());

  // a query window's tables go with CLEAN_WINDOW
  {
    Prepared call(s, "BEGIN MDSYS.SDO_WINDOW.CLEAN_WINDOW (:layer); END;");
    char layer[] = "SP_TILED";
    call.bind(":layer", layer, sizeof layer - 1, SQLT_CHR);
    ASSERT_EQ(call.run(1), OCI_SUCCESS) << s.message();
  }
  // In LIKE an underscore matches any character, so it is escaped to match only itself. The count
  // must be 0, so all four tables of the layer have to be gone.
  EXPECT_EQ(s.query("SELECT count(*) FROM USER_TABLES WHERE table_name LIKE 'SP\\_TILED\\_%' "
                    "ESCAPE '\\'"),
            (Rows{{"0"}}));
}

}  // namespace
}  // namespace vek::test
