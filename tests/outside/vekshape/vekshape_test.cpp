// Shapefiles written by shapelib read back through the loader's shapefile library, and the
// library's own writes read back by shapelib and GDAL.
#include <gtest/gtest.h>
#include <shapefil.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "outside/vekfeat/vekfeat.h"
#include "outside/vekshape/vekshape.h"

namespace {

namespace fs = std::filesystem;

// Writes small shapefiles with shapelib into a fresh temporary directory, reads them back through
// the ShapeFile, Shape and ShapeAttribute calls, and checks geometry, attribute values, code pages
// and error codes. The two write functions supply the data, and Reader holds the open file with
// its record until the test's scope ends. A reading test opens the file, opens the attribute table
// if it wants columns, then allocates one record that every sequential read refills. One test runs
// the other way and has shapelib, and ogrinfo where installed, read what the library wrote.
class ShapeDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vekshape-XXXXXX";
    // mkdtemp fills in the X's in place, so the pattern has to be a writable array and not a
    // string literal.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

// Column numbers as shapelib hands them out, counted from 0. ShapeAttribute_GetColumn counts from
// 1, so text is 0 here and column 1 there.
struct Fields {
  int text, count, ratio, real, day, flag;
};

// Points with Z and M, a nil record between them, and a row per record of every field type,
// with NULLs and an exact -9999.0.
void write_points(const std::string& base) {
  SHPHandle shp = SHPCreate((base + ".shp").c_str(), SHPT_POINTZ);
  DBFHandle dbf = DBFCreateEx((base + ".dbf").c_str(), "UTF-8");
  // A failed ASSERT_ leaves only this helper; the test that called it runs on.
  ASSERT_NE(shp, nullptr);
  ASSERT_NE(dbf, nullptr);
  // Braced initializers run left to right, so the columns are created in member order, text 0 to
  // flag 5. REAL needs the native call because FTDouble makes an 'N' column and the test wants an
  // 'F' one as well.
  Fields f{DBFAddField(dbf, "NAME", FTString, 20, 0), DBFAddField(dbf, "COUNT", FTInteger, 9, 0),
           DBFAddField(dbf, "RATIO", FTDouble, 12, 3), DBFAddNativeFieldType(dbf, "REAL", 'F', 19, 6),
           DBFAddField(dbf, "DAY", FTDate, 8, 0), DBFAddField(dbf, "FLAG", FTLogical, 1, 0)};
  const double xs[] = {1.5, 0, -3.25};
  const double ys[] = {2.5, 0, 4.75};
  const double zs[] = {10, 0, -20};
  const double ms[] = {100, 0, 300};
  for (int i = 0; i < 3; ++i) {
    // Index 1 becomes the nil record, so the zeros at that index in the arrays are never written.
    SHPObject* o = i == 1 ? SHPCreateSimpleObject(SHPT_NULL, 0, nullptr, nullptr, nullptr)
                          : SHPCreateObject(SHPT_POINTZ, -1, 0, nullptr, nullptr, 1, &xs[i], &ys[i], &zs[i], &ms[i]);
    // Entity -1 appends, and the returned index must equal i so that shapes and table rows stay
    // paired.
    ASSERT_EQ(SHPWriteObject(shp, -1, o), i);
    SHPDestroyObject(o);
  }
  // A row comes into being when it is first written to, so the rows are filled in ascending order.
  DBFWriteStringAttribute(dbf, 0, f.text, "Grüne Straße");
  DBFWriteIntegerAttribute(dbf, 0, f.count, 42);
  DBFWriteDoubleAttribute(dbf, 0, f.ratio, -9999.0);
  // 0.125 is exact both in six decimals and in binary, which lets the test compare it with plain
  // equality.
  DBFWriteDoubleAttribute(dbf, 0, f.real, 0.125);
  char day[] = "20240229";
  DBFWriteAttributeDirectly(dbf, 0, f.day, day);
  DBFWriteLogicalAttribute(dbf, 0, f.flag, 'T');
  for (int field = 0; field < 6; ++field) DBFWriteNULLAttribute(dbf, 1, field);
  DBFWriteStringAttribute(dbf, 2, f.text, "x");
  DBFWriteIntegerAttribute(dbf, 2, f.count, -7);
  DBFWriteNULLAttribute(dbf, 2, f.ratio);
  // With six decimals this takes 18 characters, 11 digits, the point and 6 more, and so fits the
  // column's 19.
  DBFWriteDoubleAttribute(dbf, 2, f.real, 1e10);
  DBFWriteNULLAttribute(dbf, 2, f.day);
  DBFWriteLogicalAttribute(dbf, 2, f.flag, 'F');
  SHPClose(shp);
  DBFClose(dbf);
}

// Two-part lines and a polygon with a hole, as shapelib writes them (rings clockwise outside).
void write_polygons(const std::string& base) {
  SHPHandle shp = SHPCreate((base + ".shp").c_str(), SHPT_POLYGON);
  // Points 0 to 4 run (0,0), (0,10), (10,10), (10,0), (0,0), clockwise. Points 5 to 9 run
  // counter-clockwise from (2,2) back to (2,2) and are the hole. Each ring repeats its first point
  // to close. No table is written, so a reader finds no fields.
  const double x[] = {0, 0, 10, 10, 0, 2, 4, 4, 2, 2};
  const double y[] = {0, 10, 10, 0, 0, 2, 2, 4, 4, 2};
  const int parts[] = {0, 5};
  SHPObject* o = SHPCreateObject(SHPT_POLYGON, -1, 2, parts, nullptr, 10, x, y, nullptr, nullptr);
  SHPWriteObject(shp, -1, o);
  SHPDestroyObject(o);
  SHPClose(shp);
}

// Lets go of what a test opened even when an ASSERT_ returns early. The record goes before the
// file it was allocated for.
struct Reader {
  SHAPE_FILE* file = nullptr;
  SHAPE_RECORD* shape = nullptr;
  ~Reader() {
    Shape_Free(shape);
    if (file != nullptr) ShapeFile_Close(file);
  }
};

TEST_F(ShapeDir, ReadsPointsZMNilsAndEveryAttributeType) {
  write_points(path("pts"));
  Reader r;
  r.file = ShapeFile_Open(path("pts.shp").c_str(), 1);
  ASSERT_NE(r.file, nullptr) << ShapeIO_Message(ShapeFile_ErrorCode());
  ASSERT_EQ(ShapeAttribute_Open(r.file), SHAPE_OK);
  SHAPE_FILE_DESC d;
  ASSERT_EQ(ShapeFile_MetaData(r.file, &d), SHAPE_OK);
  EXPECT_EQ(d.version, 1000);
  EXPECT_EQ(d.shape_type, SHAPE_POINTZ);
  EXPECT_EQ(d.shape_count, 3);
  // The extremes come from the two real points: x is 1.5 and -3.25, y is 2.5 and 4.75, z is 10 and
  // -20.
  EXPECT_DOUBLE_EQ(d.min_x, -3.25);
  EXPECT_DOUBLE_EQ(d.max_y, 4.75);
  EXPECT_DOUBLE_EQ(d.min_z, -20);
  EXPECT_DOUBLE_EQ(d.max_m, 300);
  // A minimum above the maximum is how a file without measures shows itself, as the polygon test
  // checks, so this asserts that measures are present.
  EXPECT_LE(d.min_m, d.max_m);
  // 65001 is the UTF-8 code page, taken from the .cpg file that shapelib writes beside the table.
  EXPECT_EQ(d.code_page, 65001);
  ASSERT_EQ(d.field_count, 6);
  const char* names[] = {"NAME", "COUNT", "RATIO", "REAL", "DAY", "FLAG"};
  const char types[] = {'C', 'N', 'N', 'F', 'D', 'L'};
  for (int i = 0; i < 6; ++i) {
    EXPECT_STREQ(d.fields[i].name, names[i]);
    EXPECT_EQ(d.fields[i].type, types[i]) << names[i];
  }
  EXPECT_EQ(d.fields[2].width, 12);
  EXPECT_EQ(d.fields[2].decimals, 3);
  EXPECT_FALSE(ShapeFile_IsNilMeasure(r.file));
  EXPECT_STREQ(d.coordsys, "");

  r.shape = Shape_AllocateEx(r.file, 0, 1, 1);
  ASSERT_NE(r.shape, nullptr);
  long number = 0;
  SHAPE_ATTR_VALUE v;
  ASSERT_EQ(ShapeFile_ReadSequential(r.file, &number, r.shape), SHAPE_OK);
  // Record numbers count from 1, so shapelib's entity 0 is number 1 here.
  EXPECT_EQ(number, 1);
  EXPECT_FALSE(Shape_IsNil(r.shape));
  EXPECT_FALSE(Shape_IsNilMeasure(r.shape));
  ASSERT_EQ(r.shape->point_count, 1);
  // Coordinates lie interleaved, x then y for each point. Shapefiles store them as 8-byte doubles,
  // so exact comparison holds.
  EXPECT_EQ(r.shape->xy[0], 1.5);
  EXPECT_EQ(r.shape->xy[1], 2.5);
  ASSERT_NE(r.shape->z, nullptr);
  EXPECT_EQ(r.shape->z[0], 10);
  EXPECT_EQ(r.shape->m[0], 100);
  EXPECT_EQ(Shape_Verify(r.file, r.shape, 0, 1), SHAPE_OK);
  ASSERT_EQ(ShapeAttribute_GetColumn(r.shape, 1, &v), SHAPE_OK);
  EXPECT_STREQ(v.text, "Grüne Straße");
  ASSERT_EQ(ShapeAttribute_GetColumn(r.shape, 2, &v), SHAPE_OK);
  EXPECT_EQ(v.number, 42);
  ASSERT_EQ(ShapeAttribute_GetColumn(r.shape, 3, &v), SHAPE_OK);
  EXPECT_EQ(v.number, -9999.0);  // a value like any other
  ASSERT_EQ(ShapeAttribute_GetColumn(r.shape, 4, &v), SHAPE_OK);
  EXPECT_EQ(v.number, 0.125);
  ASSERT_EQ(ShapeAttribute_GetColumn(r.shape, 5, &v), SHAPE_OK);
  // Packs the date into one number: 2024 * 10000 + 2 * 100 + 29 is 20240229.
  EXPECT_EQ(v.year * 10000 + v.month * 100 + v.day, 20240229);
  ASSERT_EQ(ShapeAttribute_GetColumn(r.shape, 6, &v), SHAPE_OK);
  EXPECT_EQ(v.logical, 1);
  // Valid columns run from 1 to 6, so both neighbours of that range must be refused.
  EXPECT_EQ(ShapeAttribute_GetColumn(r.shape, 7, &v), SHAPE_E_FIELD);
  EXPECT_EQ(ShapeAttribute_GetColumn(r.shape, 0, &v), SHAPE_E_FIELD);

  ASSERT_EQ(ShapeFile_ReadSequential(r.file, &number, r.shape), SHAPE_OK);
  EXPECT_EQ(number, 2);
  EXPECT_TRUE(Shape_IsNil(r.shape));
  EXPECT_EQ(Shape_Verify(r.file, r.shape, 0, 1), SHAPE_OK);
  for (long field = 1; field <= 5; ++field)
    EXPECT_EQ(ShapeAttribute_GetColumn(r.shape, field, &v), SHAPE_E_NULL_VALUE) << field;
  ASSERT_EQ(ShapeAttribute_GetColumn(r.shape, 6, &v), SHAPE_OK);  // shapelib's NULL logical
  // A logical has three outcomes: F gives 0, T gives 1, and the '?' that shapelib stores for NULL
  // gives 2 with SHAPE_OK instead of a null error.
  EXPECT_EQ(v.logical, 2);

  ASSERT_EQ(ShapeFile_ReadSequential(r.file, &number, r.shape), SHAPE_OK);
  ASSERT_EQ(ShapeAttribute_GetColumn(r.shape, 2, &v), SHAPE_OK);
  EXPECT_EQ(v.number, -7);
  // The same column held -9999.0 in the first row and read as a value, while this one is a true
  // NULL.
  EXPECT_EQ(ShapeAttribute_GetColumn(r.shape, 3, &v), SHAPE_E_NULL_VALUE);
  ASSERT_EQ(ShapeAttribute_GetColumn(r.shape, 4, &v), SHAPE_OK);
  EXPECT_EQ(v.number, 1e10);
  EXPECT_EQ(ShapeAttribute_GetColumn(r.shape, 5, &v), SHAPE_E_NULL_VALUE);
  ASSERT_EQ(ShapeAttribute_GetColumn(r.shape, 6, &v), SHAPE_OK);
  EXPECT_EQ(v.logical, 0);
  // The fourth read finds the end after three records, and the same code stays available from
  // ShapeFile_ErrorCode.
  EXPECT_EQ(ShapeFile_ReadSequential(r.file, &number, r.shape), SHAPE_E_EOF);
  EXPECT_EQ(ShapeFile_ErrorCode(), SHAPE_E_EOF);
}

TEST_F(ShapeDir, FindsPartsWhateverTheCaseOfTheirExtensions) {
  write_points(path("pts"));
  for (const char* ext : {".shp", ".shx", ".dbf", ".cpg"}) {
    std::string upper = ext;
    for (char& c : upper) c = static_cast<char>(std::toupper(c));
    fs::rename(path(std::string("pts") + ext), path("PTS" + upper));
  }
  // The files are now PTS.SHP, PTS.SHX, PTS.DBF and PTS.CPG.
  EXPECT_EQ(dbexisC(path("PTS.dbf").c_str()), 0);
  EXPECT_NE(dbexisC(path("pts.dbf").c_str()), 0);  // the base name's case counts
  // dbexisC returns 0 for a table that exists. Here the base name is PTS.shp, and no table goes
  // with that.
  EXPECT_NE(dbexisC(path("PTS.shp.dbf").c_str()), 0);
  Reader r;
  r.file = ShapeFile_Open(path("PTS.shp").c_str(), 1);
  ASSERT_NE(r.file, nullptr) << ShapeIO_Message(ShapeFile_ErrorCode());
  ASSERT_EQ(ShapeAttribute_Open(r.file), SHAPE_OK);
  SHAPE_FILE_DESC d;
  ASSERT_EQ(ShapeFile_MetaData(r.file, &d), SHAPE_OK);
  EXPECT_EQ(d.field_count, 6);
  // The code page is known only if PTS.CPG was found too.
  EXPECT_EQ(d.code_page, 65001);
}

TEST_F(ShapeDir, RefusesWhatIsNoShapefile) {
  EXPECT_EQ(ShapeFile_Open(path("none").c_str(), 1), nullptr);
  EXPECT_EQ(ShapeFile_ErrorCode(), SHAPE_E_OPEN);
  // The temporary stream closes at the end of its statement, so the text is on disk before the
  // open below.
  std::ofstream(path("junk.shp")) << "not a shapefile at all, not even close to one";
  std::ofstream(path("junk.shx")) << "nor this";
  EXPECT_EQ(ShapeFile_Open(path("junk").c_str(), 1), nullptr);
  EXPECT_NE(ShapeFile_ErrorCode(), SHAPE_OK);
  // The value 7 is reported as a bad argument although the file is junk as well.
  EXPECT_EQ(ShapeFile_Open(path("junk").c_str(), 7), nullptr);
  EXPECT_EQ(ShapeFile_ErrorCode(), SHAPE_E_ARGUMENT);
  // Static, because a lambda without captures can still reach it, and only such a lambda converts
  // to a plain function pointer.
  static std::string seen;
  ShapeFile_Not8Dot3_Action([](const char* name) { seen = name; return 1; });
  EXPECT_EQ(ShapeFile_Create((dir_.string() + "/.shp").c_str(), SHAPE_POINT), nullptr);
  EXPECT_EQ(seen, dir_.string() + "/");
  // The hook belongs to no file handle, so it would stay set for later tests if it were not
  // cleared here.
  ShapeFile_Not8Dot3_Action(nullptr);
  write_points(path("pts"));
  Reader r;
  r.file = ShapeFile_Open(path("pts").c_str(), 1);
  ASSERT_NE(r.file, nullptr);
  r.shape = Shape_AllocateEx(r.file, 0, 1, 1);
  SHAPE_ATTR_VALUE v;
  long n;
  ASSERT_EQ(ShapeFile_ReadSequential(r.file, &n, r.shape), SHAPE_OK);
  EXPECT_EQ(ShapeAttribute_GetColumn(r.shape, 1, &v), SHAPE_E_NO_ATTRIBUTES);  // table not opened
  char text[1024];
  EXPECT_EQ(ShapeCoordSys_Get(r.file, text), SHAPE_E_NO_PROJECTION);
  // The projection file appears only after the shapefile was opened, yet the next call finds it,
  // with its extension in upper case. The closing newline is not part of the text returned.
  std::ofstream(path("pts.PRJ")) << "GEOGCS[\"GCS_WGS_1984\"]\n";
  EXPECT_EQ(ShapeCoordSys_Get(r.file, text), SHAPE_OK);
  EXPECT_STREQ(text, "GEOGCS[\"GCS_WGS_1984\"]");
}

TEST_F(ShapeDir, PolygonsKeepTheirRingsAndBreakUpIntoParts) {
  write_polygons(path("poly"));
  Reader r;
  r.file = ShapeFile_Open(path("poly").c_str(), 1);
  ASSERT_NE(r.file, nullptr);
  EXPECT_TRUE(ShapeFile_IsNilMeasure(r.file));
  SHAPE_FILE_DESC d;
  ASSERT_EQ(ShapeFile_MetaData(r.file, &d), SHAPE_OK);
  EXPECT_GT(d.min_m, d.max_m);  // no measures
  EXPECT_EQ(d.field_count, 0);
  r.shape = Shape_AllocateEx(r.file, 0, 1, 1);
  long n;
  ASSERT_EQ(ShapeFile_ReadSequential(r.file, &n, r.shape), SHAPE_OK);
  ASSERT_EQ(r.shape->part_count, 2);
  // The second part starts at point 5, the first point of the hole.
  EXPECT_EQ(r.shape->parts[1], 5);
  EXPECT_EQ(r.shape->point_count, 10);
  EXPECT_EQ(r.shape->z, nullptr);
  EXPECT_TRUE(Shape_IsNilMeasure(r.shape));
  EXPECT_EQ(Shape_Verify(r.file, r.shape, 0, 1), SHAPE_OK);

  // The square and its hole are one area: they break up into one piece of two rings.
  static std::vector<std::vector<double>> seen;
  // Static data outlives the test body, so pieces from a repeated run in the same process must go
  // first.
  seen.clear();
  EXPECT_EQ(Shape_BreakUp(r.shape, [](SHAPE_RECORD* part) {
              // Copies the piece's coordinates, two doubles per point, for the checks made after
              // the call. A wrong ring layout returns 99, which Shape_BreakUp would pass on in
              // place of the expected 0.
              seen.emplace_back(part->xy, part->xy + 2 * part->point_count);
              return part->part_count == 2 && part->parts[0] == 0 && part->parts[1] == 5 ? 0 : 99;
            }),
            0);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].size(), 20u);
  // Value 10 is the x of point 5, the hole's first corner: 2.
  EXPECT_EQ(seen[0][10], 2);
  seen.clear();
  EXPECT_EQ(Shape_BreakUp(r.shape, [](SHAPE_RECORD* part) {
              seen.emplace_back(part->xy, part->xy + 2);
              return 7;
            }),
            7);  // stops at the first refusal
  EXPECT_EQ(seen.size(), 1u);
}

// A plain TEST without the ShapeDir fixture, so it makes and removes its own directory. One
// record, allocated without a file, serves all the cases in turn.
TEST(ShapeVerify, NamesWhatIsWrongWithARecord) {
  SHAPE_RECORD* shape = Shape_AllocateEx(nullptr, 0, 1, 1);
  ASSERT_NE(shape, nullptr);
  // Break a sound square ring one way at a time through a record read from a file.
  char pattern[] = "/tmp/vekshape-verify-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string base = std::string(pattern) + "/sq";
  // parts holds the index at which each part starts. The open ring ends at (1,0) instead of (0,0);
  // the short ring is closed but has only three points; the one-point line has parts starting at 0
  // and 2 among three points, which leaves one for the second part.
  struct Case {
    const char* what;
    int type;
    std::vector<double> x, y;
    std::vector<int> parts;
    int expected;
  } cases[] = {
      {"closed ring", SHPT_POLYGON, {0, 0, 1, 0}, {0, 1, 1, 0}, {0}, SHAPE_OK},
      {"open ring", SHPT_POLYGON, {0, 0, 1, 1}, {0, 1, 1, 0}, {0}, SHAPE_E_RING},
      {"short ring", SHPT_POLYGON, {0, 1, 0}, {0, 1, 0}, {0}, SHAPE_E_POINTS},
      {"one-point line", SHPT_ARC, {0, 1, 2}, {0, 1, 2}, {0, 2}, SHAPE_E_POINTS},
      {"sound line", SHPT_ARC, {0, 1, 2, 3}, {0, 1, 2, 3}, {0, 2}, SHAPE_OK},
      {"infinite coordinate", SHPT_ARC, {0, INFINITY}, {0, 1}, {0}, SHAPE_E_COORDINATE},
  };
  for (const Case& c : cases) {
    // Each case overwrites the same file, so the reader of the case before has to be closed by
    // then.
    SHPHandle shp = SHPCreate((base + ".shp").c_str(), c.type);
    std::vector<double> x = c.x, y = c.y;
    if (c.type == SHPT_POLYGON && std::string(c.what) == "closed ring") x.push_back(0), y.push_back(0);
    SHPObject* o = SHPCreateObject(c.type, -1, static_cast<int>(c.parts.size()), c.parts.data(), nullptr,
                                   static_cast<int>(x.size()), x.data(), y.data(), nullptr, nullptr);
    SHPWriteObject(shp, -1, o);
    SHPDestroyObject(o);
    SHPClose(shp);
    SHAPE_FILE* file = ShapeFile_Open(base.c_str(), 1);
    ASSERT_NE(file, nullptr) << c.what;
    long n;
    // Reading a malformed shape still succeeds; judging it is left to Shape_Verify.
    ASSERT_EQ(ShapeFile_ReadSequential(file, &n, shape), SHAPE_OK) << c.what;
    EXPECT_EQ(Shape_Verify(file, shape, 0, 1), c.expected) << c.what << ": " << ShapeIO_Message(Shape_Verify(file, shape, 0, 1));
    ShapeFile_Close(file);
  }
  Shape_Free(shape);
  fs::remove_all(pattern);
}

TEST_F(ShapeDir, RejectFileTakesRecordsWithTheirRowsAndReadsBackElsewhere) {
  write_points(path("pts"));
  Reader in;
  in.file = ShapeFile_Open(path("pts").c_str(), 1);
  ASSERT_NE(in.file, nullptr);
  ASSERT_EQ(ShapeAttribute_Open(in.file), SHAPE_OK);
  SHAPE_FILE_DESC d;
  ASSERT_EQ(ShapeFile_MetaData(in.file, &d), SHAPE_OK);
  SHAPE_FILE* out = ShapeFile_Create(path("rej").c_str(), d.shape_type);
  ASSERT_NE(out, nullptr);
  SHAPE_ATTR_FIELD bad = d.fields[0];
  // A field of unknown type must fail the check and the table creation, and the same output file
  // must still accept the good fields afterwards.
  bad.type = 'X';
  EXPECT_EQ(ShapeAttribute_Verify(&bad, 2), 0);
  EXPECT_EQ(ShapeAttribute_Create(out, 1, &bad, 0), SHAPE_E_FIELD_WRITE);
  for (long i = 0; i < d.field_count; ++i) EXPECT_EQ(ShapeAttribute_Verify(&d.fields[i], 2), 1) << i;
  ASSERT_EQ(ShapeAttribute_Create(out, d.field_count, d.fields, 0), SHAPE_OK);
  in.shape = Shape_AllocateEx(in.file, 0, 1, 1);
  long n, written = 0;
  while (ShapeFile_ReadSequential(in.file, &n, in.shape) == SHAPE_OK) {
    // Leaves out the nil record. The record carries its attribute row along, so one write call
    // fills both the shape file and the table.
    if (n != 2) {
      ASSERT_EQ(ShapeFile_WriteSequential(out, &written, in.shape), SHAPE_OK);
    }
  }
  EXPECT_EQ(written, 2);
  // Closed before shapelib and ogrinfo open the files, with the result checked.
  ASSERT_EQ(ShapeFile_Close(out), SHAPE_OK);

  DBFHandle dbf = DBFOpen(path("rej.dbf").c_str(), "rb");
  ASSERT_NE(dbf, nullptr);
  ASSERT_EQ(DBFGetRecordCount(dbf), 2);
  // Input records 1 and 3 are now rows 0 and 1, and shapelib counts columns from 0, so column 2 is
  // RATIO and column 1 is COUNT.
  EXPECT_STREQ(DBFReadStringAttribute(dbf, 0, 0), "Grüne Straße");
  EXPECT_EQ(DBFReadDoubleAttribute(dbf, 0, 2), -9999.0);
  EXPECT_EQ(DBFReadIntegerAttribute(dbf, 1, 1), -7);
  EXPECT_TRUE(DBFIsAttributeNULL(dbf, 1, 2));
  DBFClose(dbf);
  SHPHandle shp = SHPOpen(path("rej").c_str(), "rb");
  ASSERT_NE(shp, nullptr);
  SHPObject* o = SHPReadObject(shp, 1);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->padfX[0], -3.25);
  EXPECT_EQ(o->padfZ[0], -20);
  EXPECT_EQ(o->padfM[0], 300);
  SHPDestroyObject(o);
  SHPClose(shp);

  // ogrinfo is optional; without it this block is skipped and the shapelib checks above stand
  // alone.
  if (std::system("command -v ogrinfo >/dev/null 2>&1") == 0) {
    // Error output goes into the same file, so the search for ERROR below covers it too.
    const std::string command = "ogrinfo -ro -al -q " + path("rej.shp") + " > " + path("ogr.txt") + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in_text(path("ogr.txt"));
    const std::string text((std::istreambuf_iterator<char>(in_text)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("NAME (String) = Grüne Straße"), std::string::npos) << text;
    EXPECT_NE(text.find("POINT ZM (-3.25 4.75 -20 300)"), std::string::npos) << text;
    EXPECT_NE(text.find("DAY (Date) = 2024/02/29"), std::string::npos) << text;
    EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
  }

  // The second argument selects what goes: 2 removes the table and leaves the shapes, 1 removes
  // .shp and .shx. The path may come with or without its extension.
  ASSERT_EQ(ShapeFile_Delete(path("rej").c_str(), 2), SHAPE_OK);
  EXPECT_FALSE(fs::exists(path("rej.dbf")));
  EXPECT_TRUE(fs::exists(path("rej.shp")));
  ASSERT_EQ(ShapeFile_Delete(path("rej.shp").c_str(), 1), SHAPE_OK);
  EXPECT_FALSE(fs::exists(path("rej.shp")));
  EXPECT_FALSE(fs::exists(path("rej.shx")));
}

TEST_F(ShapeDir, TextsOfOtherCodePagesComeOutAsUtf8) {
  DBFHandle dbf = DBFCreateEx(path("latin.dbf").c_str(), "LDID/87");  // Windows ANSI
  ASSERT_NE(dbf, nullptr);
  DBFAddField(dbf, "NAME", FTString, 10, 0);
  // One byte, E9, is the accented e in code page 1252. The reader must return it as the two UTF-8
  // bytes C3 A9.
  DBFWriteStringAttribute(dbf, 0, 0, "Caf\xe9");
  DBFClose(dbf);
  SHPHandle shp = SHPCreate(path("latin.shp").c_str(), SHPT_POINT);
  const double x = 1, y = 2;
  SHPObject* o = SHPCreateSimpleObject(SHPT_POINT, 1, &x, &y, nullptr);
  SHPWriteObject(shp, -1, o);
  SHPDestroyObject(o);
  SHPClose(shp);
  Reader r;
  r.file = ShapeFile_Open(path("latin").c_str(), 1);
  ASSERT_NE(r.file, nullptr);
  ASSERT_EQ(ShapeAttribute_Open(r.file), SHAPE_OK);
  SHAPE_FILE_DESC d;
  ASSERT_EQ(ShapeFile_MetaData(r.file, &d), SHAPE_OK);
  // No .cpg file exists here, so the code page comes from the language byte in the table's header.
  EXPECT_EQ(d.code_page, 1252);
  r.shape = Shape_AllocateEx(r.file, 0, 1, 1);
  long n;
  ASSERT_EQ(ShapeFile_ReadSequential(r.file, &n, r.shape), SHAPE_OK);
  SHAPE_ATTR_VALUE v;
  ASSERT_EQ(ShapeAttribute_GetColumn(r.shape, 1, &v), SHAPE_OK);
  EXPECT_STREQ(v.text, "Caf\xc3\xa9");
}

}  // namespace
