// The shapefile loader run as a user runs it, against a real listener: shapefiles written
// here through shapelib, loaded with create, append and init, with rejects and a commit
// interval, read back through the client API; and the exit status of each failure.
#include <gtest/gtest.h>
#include <shapefil.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/outside/vekapi/vekapi_fixture.h"
#include "tests/support/test_support.h"
#include "vek/tq_layerinfo.h"
#include "vek/vek_codes.h"

namespace {

using namespace vek::test::api;
using Shp2vekLoad = vek::test::wire::Instance;
VEK_DATABASE_SUITE(Shp2vekLoad);

// What one run of the loader left behind; shp2vek() fills both fields, and the tests print out
// whenever status is not the one expected.
struct Outcome {
  // Stays -1 until shp2vek() has run. Afterwards it is the exit status, or 128 where the shell did
  // not exit normally.
  int status = -1;
  std::string out;  // standard output and standard error together
};

// Runs shp2vek with the arguments against the listener; the password comes from VEKPASSWORD.
Outcome shp2vek(const std::filesystem::path& home, const Listener& listener, const std::string& password,
            const std::string& arguments) {
  // Each run in the same home writes to this one name, and the shell's > empties it first, so the
  // text has to be in the Outcome before the next run starts.
  const std::filesystem::path log = home / "shp2vek.out";
  // The variables are set for this one command only. The arguments go in unquoted so that the
  // shell splits them into words, which means that paths in them must hold no spaces or shell
  // characters. With standard input from /dev/null, a prompt would meet end of file instead of
  // hanging the test.
  const std::string command = "VEKSERVER=127.0.0.1 VEKINSTANCE=" + listener.instance() +
                              " VEKUSER=vek VEKPASSWORD='" + password + "' " + (home / "bin" / "shp2vek").string() +
                              " " + arguments + " > " + log.string() + " 2>&1 < /dev/null";
  Outcome run;
  // std::system hands back a wait status, not the exit code, so it has to go through the wait
  // macros before it can be compared with 0 or 1.
  const int raw = std::system(command.c_str());
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128;
  std::ifstream in(log);
  run.out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return run;
}

// A point shapefile of n points from (100.5, 200.2) on, every dBASE type in its table; the
// record numbered nil_at (from 1) is nil.
void write_points(const std::string& base, int n, int nil_at) {
  // The two files belong together by record number only: shape i of the .shp goes with row i of
  // the .dbf, so every pass of the loop below has to write to both.
  SHPHandle shp = SHPCreate((base + ".shp").c_str(), SHPT_POINT);
  DBFHandle dbf = DBFCreateEx((base + ".dbf").c_str(), "UTF-8");
  DBFAddField(dbf, "NAME", FTString, 20, 0);
  DBFAddField(dbf, "COUNT", FTInteger, 6, 0);
  DBFAddField(dbf, "RATIO", FTDouble, 12, 3);
  DBFAddField(dbf, "DAY", FTDate, 8, 0);
  DBFAddField(dbf, "FLAG", FTLogical, 1, 0);
  for (int i = 0; i < n; ++i) {
    // The last point is always (900, 700), the far corner, so the extent is the same for every n
    // above 1. The others wrap at 700 and 400: point 10 is (110.5, 210.2), and no wrapped point
    // goes beyond (799.5, 599.2).
    const double x = i == n - 1 ? 900.0 : 100.5 + i % 700, y = i == n - 1 ? 700.0 : 200.2 + i % 400;
    // nil_at counts from 1 and i from 0, so 3 makes record 2 nil and 0 makes none. The nil record
    // still gets its dBASE row, which keeps the numbering of the two files in step.
    SHPObject* o = i + 1 == nil_at ? SHPCreateSimpleObject(SHPT_NULL, 0, nullptr, nullptr, nullptr)
                                   : SHPCreateSimpleObject(SHPT_POINT, 1, &x, &y, nullptr);
    // A shape id of -1 appends, so the shapes take the numbers 0, 1, 2 in the order of the loop.
    SHPWriteObject(shp, -1, o);
    SHPDestroyObject(o);
    // Writing to the row just past the end adds it to the table, so the rows must be written in
    // rising order, starting from 0.
    DBFWriteStringAttribute(dbf, i, 0, ("p" + std::to_string(i)).c_str());
    DBFWriteIntegerAttribute(dbf, i, 1, i);
    // Record 1 has no RATIO and record 0 has -9999, a number that could be mistaken for a missing
    // value, so a test can tell a true NULL from an odd number. The rest hold i / 4, for example
    // 2.5 in record 10.
    if (i == 1) DBFWriteNULLAttribute(dbf, i, 2);
    else DBFWriteDoubleAttribute(dbf, i, 2, i == 0 ? -9999.0 : i / 4.0);
    // The eight characters go into the date field unconverted. They name 29 February, a day that
    // only leap years such as 2024 have.
    char day[] = "20240229";
    DBFWriteAttributeDirectly(dbf, i, 3, day);
    DBFWriteLogicalAttribute(dbf, i, 4, i % 2 == 0 ? 'T' : 'F');
  }
  // Closing writes the headers with the final counts and extent, so both files must be closed
  // before the loader opens them.
  SHPClose(shp);
  DBFClose(dbf);
}

// One row as read_rows() gets it back. DAY is loaded but not read back, so it has no field here.
struct Row {
  std::string name;
  int32_t count = 0;
  double ratio = 0;
  // Set when the server reports NULL; ratio then says nothing and must not be compared.
  bool ratio_null = false;
  std::string flag;
  // In ground coordinates, not system units; both stay 0 when the shape comes without a usable
  // coordinate reference.
  double x = 0, y = 0;
};

// The rows of the table, by NAME.
std::map<std::string, Row> read_rows(const Listener& listener, const std::string& password, const std::string& table) {
  // Rows with the same NAME fall into one entry, the last one read winning. The size therefore
  // counts different names, not rows: after an append of the same file it is still 249.
  std::map<std::string, Row> rows;
  Connection c;
  EXPECT_EQ(c.open(listener.instance(), "vek", password), 0);
  TQ_STREAM* st = nullptr;
  EXPECT_EQ(TQ_stream_create(c.c, &st), 0);
  std::string qualified = "VEK." + table;
  // The construct and the column list hold plain char pointers into these local buffers, so the
  // buffers must stay in place while the query is set up.
  char* tables[1] = {qualified.data()};
  // The records are numbered from 0 in COUNT, so this condition lets all of them through; it would
  // leave out a row whose COUNT is NULL.
  char where[] = "COUNT >= 0";
  TQ_SQL_CONSTRUCT construct{1, tables, where};
  char n[] = "NAME", k[] = "COUNT", r[] = "RATIO", f[] = "FLAG", s[] = "SHAPE";
  char* columns[5] = {n, k, r, f, s};
  EXPECT_EQ(TQ_stream_query(st, 5, columns, &construct), 0);
  EXPECT_EQ(TQ_stream_execute(st), 0);
  // One shape object serves every row: each fetch overwrites it, so what is needed from it is
  // copied into the Row before the next pass, and it is freed once after the loop.
  FEATURE_STRUCT* shape = nullptr;
  SgShapeCreate(nullptr, &shape);
  // Any result but 0 ends the loop, an error as well as the end of the rows, so it is the callers'
  // check of the row count that shows a read cut short.
  while (TQ_stream_fetch(st) == 0) {
    Row row;
    char text[64] = {};
    EXPECT_EQ(TQ_stream_get_string(st, 1, text), 0);
    row.name = text;
    EXPECT_EQ(TQ_stream_get_integer(st, 2, &row.count), 0);
    // The result is kept instead of being expected to be 0, because a NULL is reported through the
    // return code and is a valid outcome here.
    const int ratio = TQ_stream_get_double(st, 3, &row.ratio);
    row.ratio_null = ratio == TQ_NULL_VALUE;
    char flag[4] = {};
    EXPECT_EQ(TQ_stream_get_string(st, 4, flag), 0);
    row.flag = flag;
    EXPECT_EQ(TQ_stream_get_shape(st, 5, shape), 0);
    // A point's envelope is the point, in the system units of the column's reference.
    if (const COORDREF* ref = shape->coordref; ref != nullptr && ref->xyunits > 0) {
      // Ground coordinate = false origin + units / scale. With an origin of 100 and a scale of
      // 2000000, the x of 100.5 is held as 1000000 units, and 100 + 1000000 / 2000000 gives it
      // back. The cast comes first so that the division keeps its fraction.
      row.x = ref->falsex + static_cast<double>(shape->envelope.minx) / ref->xyunits;
      row.y = ref->falsey + static_cast<double>(shape->envelope.miny) / ref->xyunits;
    }
    rows[row.name] = row;
  }
  SgShapeFree(shape);
  TQ_stream_free(st);
  return rows;
}

// The NAMEs of the rows a state added to a versioned table: the rows of its adds table in
// that state (the server's queries do not read through a stream's state).
std::set<std::string> names_added_in_state(const Listener& listener, const std::string& password,
                                           const std::string& table, int32_t state) {
  std::set<std::string> names;
  Connection c;
  EXPECT_EQ(c.open(listener.instance(), "vek", password), 0);
  TQ_REGINFO* reg = nullptr;
  EXPECT_EQ(TQ_reginfo_create(&reg), 0);
  EXPECT_EQ(TQ_registration_get_info(c.c, ("VEK." + table).c_str(), reg), 0);
  // The adds table is named after the registration id, which the server gives out, so it has to be
  // looked up before the table can be queried.
  int32_t registration = 0;
  EXPECT_EQ(TQ_reginfo_get_id(reg, &registration), 0);
  TQ_reginfo_free(reg);
  TQ_STREAM* st = nullptr;
  EXPECT_EQ(TQ_stream_create(c.c, &st), 0);
  // A table registered as 12, for example, has its adds in VEK.A12.
  std::string adds = "VEK.A" + std::to_string(registration);
  char* tables[1] = {adds.data()};
  // Only rows written in exactly this state match; rows of its parent or child states are left
  // out, which lets a test tell the state before the load from the one after it.
  std::string where = "VEK_STATE_ID = " + std::to_string(state);
  TQ_SQL_CONSTRUCT construct{1, tables, where.data()};
  char n[] = "NAME";
  char* columns[1] = {n};
  EXPECT_EQ(TQ_stream_query(st, 1, columns, &construct), 0);
  EXPECT_EQ(TQ_stream_execute(st), 0);
  while (TQ_stream_fetch(st) == 0) {
    char text[64] = {};
    EXPECT_EQ(TQ_stream_get_string(st, 1, text), 0);
    names.insert(text);
  }
  TQ_stream_free(st);
  return names;
}

// The steps share one table and depend on their order: the first create makes it, the second must
// be refused because it exists, and append and init need it to be there.
TEST_F(Shp2vekLoad, CreatesALayerFromPointsWithEveryAttributeType) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  const std::string base = (home() / "pts").string();
  // 250 records with the third one nil leave 249 features, the number all the checks below build
  // on.
  write_points(base, 250, 3);
  // An interval of 50 is small enough to draw the warning about the commit interval that is
  // checked below.
  const Outcome run = shp2vek(home(), listener, password(), "-o create -l SHP_PTS,SHAPE -f " + base + ".shp -a all -c 50");
  ASSERT_EQ(run.status, 0) << run.out;
  // The loader numbers shapes from 1, so its shape 3 is the record named p2, the one that must be
  // absent from the rows below.
  EXPECT_NE(run.out.find("Skipping shape 3 because it is a Nil shape."), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("249        features converted."), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("249        features stored."), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("WARNING: Small commit interval"), std::string::npos);
  // The coordinate reference and grid the loader works out from the data.
  EXPECT_NE(run.out.find("Set X_offset   =         100"), std::string::npos) << run.out;
  // These figures hang on the points that write_points() makes, with their extent from (100.5,
  // 200.2) to (900, 700); other points there would call for other numbers here.
  EXPECT_NE(run.out.find("Set XY_scale   =     2000000"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Set Grid Size0 =          13"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("ERROR"), std::string::npos) << "notices are no errors: " << run.out;

  const auto rows = read_rows(listener, password(), "SHP_PTS");
  ASSERT_EQ(rows.size(), 249u);
  const Row& first = rows.at("p0");
  EXPECT_EQ(first.ratio, -9999.0);  // stored as it is
  EXPECT_EQ(first.flag, "T");
  // At a scale of 2000000 one system unit is 0.0000005, so the tolerance allows for two units of
  // rounding.
  EXPECT_NEAR(first.x, 100.5, 1e-6);
  EXPECT_NEAR(first.y, 200.2, 1e-6);
  EXPECT_TRUE(rows.at("p1").ratio_null);
  EXPECT_EQ(rows.at("p1").flag, "F");
  EXPECT_EQ(rows.count("p2"), 0u);  // the nil shape
  EXPECT_EQ(rows.at("p10").ratio, 2.5);

  Connection c;
  ASSERT_EQ(c.open(listener.instance(), "vek", password()), 0);
  TQ_LAYERINFO* layer_object = nullptr;
  ASSERT_EQ(TQ_layerinfo_create(nullptr, &layer_object), 0);
  TQ_LAYERINFO& layer = *layer_object;
  ASSERT_EQ(TQ_layer_get_info(c.c, "SHP_PTS", "SHAPE", &layer), 0);
  // The layer as the server keeps it must agree with the grid size and the scale that the loader
  // printed.
  EXPECT_EQ(layer.grid_sizes[0], 13);
  EXPECT_EQ(layer.coordref->xyunits, 2000000);
  EXPECT_FALSE(TQ_layerinfo_is_in_load_mode(&layer));  // back to normal I/O after the load
  // Both bits of the mask have to be set; what the other flags hold does not matter here.
  EXPECT_EQ(layer.layer_flags & 0x40002, 0x40002);
  TQ_layerinfo_free(layer_object);

  // A second create of the same layer fails, and says so in its exit status.
  const Outcome again = shp2vek(home(), listener, password(), "-o create -l SHP_PTS,SHAPE -f " + base + ".shp");
  EXPECT_NE(again.status, 0) << again.out;
  EXPECT_NE(again.out.find("Business table \"SHP_PTS\" already exists."), std::string::npos) << again.out;

  // Append adds the rows again; init empties the table first.
  const Outcome append = shp2vek(home(), listener, password(), "-o append -l SHP_PTS,SHAPE -f " + base + " -a all");
  // From here on -f is given the base name without .shp, so a status of 0 also shows that the
  // loader finds the files that way.
  ASSERT_EQ(append.status, 0) << append.out;
  EXPECT_EQ(read_rows(listener, password(), "SHP_PTS").size(), 249u);  // by NAME: the same names
  const Outcome init = shp2vek(home(), listener, password(), "-o init -l SHP_PTS,SHAPE -f " + base + " -a all -I");
  ASSERT_EQ(init.status, 0) << init.out;
  EXPECT_NE(init.out.find("249        features stored."), std::string::npos) << init.out;
}

// A shape that fails verification does not fail the load: the exit status stays 0, the good shape
// is stored, and the bad one goes with its attributes into the file given with -r.
TEST_F(Shp2vekLoad, RejectsShapesItCannotLoadIntoAReadableRejectFile) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  const std::string base = (home() / "polys").string();
  {
    SHPHandle shp = SHPCreate((base + ".shp").c_str(), SHPT_POLYGON);
    DBFHandle dbf = DBFCreateEx((base + ".dbf").c_str(), "UTF-8");
    DBFAddField(dbf, "NAME", FTString, 10, 0);
    // A square with a square hole (clockwise outside, as the format keeps rings), and a ring
    // that is not closed.
    const double x[] = {0, 0, 10, 10, 0, 2, 4, 4, 2, 2};
    const double y[] = {0, 10, 10, 0, 0, 2, 2, 4, 4, 2};
    // Each entry is the index of a ring's first vertex: the outer ring takes vertices 0 to 4 and
    // the hole 5 to 9. The open ring below passes a part count of 1, so only the leading 0 is used
    // for it.
    const int parts[] = {0, 5};
    SHPObject* good = SHPCreateObject(SHPT_POLYGON, -1, 2, parts, nullptr, 10, x, y, nullptr, nullptr);
    // The ring starts at (20, 0) and ends at (30, 0); the missing fifth vertex, back at the start,
    // is all that is wrong with it.
    const double bx[] = {20, 20, 30, 30};
    const double by[] = {0, 10, 10, 0};
    SHPObject* open_ring = SHPCreateObject(SHPT_POLYGON, -1, 1, parts, nullptr, 4, bx, by, nullptr, nullptr);
    // The order sets the numbers in the messages below: the holed square is shape 1 and the open
    // ring shape 2.
    SHPWriteObject(shp, -1, good);
    SHPWriteObject(shp, -1, open_ring);
    SHPDestroyObject(good);
    SHPDestroyObject(open_ring);
    DBFWriteStringAttribute(dbf, 0, 0, "holed");
    DBFWriteStringAttribute(dbf, 1, 0, "open");
    SHPClose(shp);
    DBFClose(dbf);
  }
  const std::string reject = (home() / "rejected").string();
  const Outcome run = shp2vek(home(), listener, password(),
                          "-o create -l SHP_POLY,SHAPE -f " + base + ".shp -a all -r " + reject);
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("Shape 2 failed initial verification"), std::string::npos) << run.out;
  // The reject file has its own numbering: the second input shape is the first one in there.
  EXPECT_NE(run.out.find("Writing input shape #2 into rejected shape #1"), std::string::npos) << run.out;
  ASSERT_TRUE(std::filesystem::exists(reject + ".shp"));
  // ogrinfo, a reader independent of the loader, looks at the reject file only where it is
  // installed; elsewhere the test ends with the check that the file exists.
  if (std::system("command -v ogrinfo >/dev/null 2>&1") == 0) {
    const std::string listing = (home() / "ogr.txt").string();
    ASSERT_EQ(std::system(("ogrinfo -ro -al -q " + reject + ".shp > " + listing + " 2>&1").c_str()), 0);
    std::ifstream in(listing);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The rejected shape must have brought its dBASE row along, and the accepted one must not be
    // in the file at all.
    EXPECT_NE(text.find("NAME (String) = open"), std::string::npos) << text;
    EXPECT_EQ(text.find("holed"), std::string::npos) << text;
  }
}

// A polygon's hole stays with its outer ring: the stored shape's area is the square's less
// the hole's.
TEST_F(Shp2vekLoad, APolygonKeepsItsHole) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  const std::string base = (home() / "polys").string();
  {
    SHPHandle shp = SHPCreate((base + ".shp").c_str(), SHPT_POLYGON);
    DBFHandle dbf = DBFCreateEx((base + ".dbf").c_str(), "UTF-8");
    DBFAddField(dbf, "NAME", FTString, 10, 0);
    // A square with a square hole (clockwise outside, as the format keeps rings), and a ring
    // that is not closed.
    const double x[] = {0, 0, 10, 10, 0, 2, 4, 4, 2, 2};
    const double y[] = {0, 10, 10, 0, 0, 2, 2, 4, 4, 2};
    const int parts[] = {0, 5};
    // Both rings go into one record; the loader has to see from them that the second is a hole in
    // the first and not a square of its own.
    SHPObject* good = SHPCreateObject(SHPT_POLYGON, -1, 2, parts, nullptr, 10, x, y, nullptr, nullptr);
    const double bx[] = {20, 20, 30, 30};
    const double by[] = {0, 10, 10, 0};
    SHPObject* open_ring = SHPCreateObject(SHPT_POLYGON, -1, 1, parts, nullptr, 4, bx, by, nullptr, nullptr);
    SHPWriteObject(shp, -1, good);
    // The open ring is in this file too, so the load has to turn it away; the check for the end of
    // the rows further down shows that it was not stored.
    SHPWriteObject(shp, -1, open_ring);
    SHPDestroyObject(good);
    SHPDestroyObject(open_ring);
    DBFWriteStringAttribute(dbf, 0, 0, "holed");
    DBFWriteStringAttribute(dbf, 1, 0, "open");
    SHPClose(shp);
    DBFClose(dbf);
  }
  const Outcome run = shp2vek(home(), listener, password(),
                              "-o create -l SHP_HOLE,SHAPE -f " + base + ".shp -a all -r " + (home() / "rej").string());
  ASSERT_EQ(run.status, 0) << run.out;
  // The holed square is one feature with its hole: area 100 - 4.
  Connection c;
  ASSERT_EQ(c.open(listener.instance(), "vek", password()), 0);
  TQ_STREAM* st = nullptr;
  ASSERT_EQ(TQ_stream_create(c.c, &st), 0);
  std::string qualified = "VEK.SHP_HOLE";
  char* tables[1] = {qualified.data()};
  char where[] = "NAME IS NOT NULL";
  TQ_SQL_CONSTRUCT construct{1, tables, where};
  char s[] = "SHAPE";
  char* columns[1] = {s};
  ASSERT_EQ(TQ_stream_query(st, 1, columns, &construct), 0);
  ASSERT_EQ(TQ_stream_execute(st), 0);
  ASSERT_EQ(TQ_stream_fetch(st), 0);
  FEATURE_STRUCT* shape = nullptr;
  SgShapeCreate(nullptr, &shape);
  ASSERT_EQ(TQ_stream_get_shape(st, 1, shape), 0);
  TQS_COMP_FEATURE holder{};
  // The area call takes the larger structure, so the shape is copied into it member by member.
  // Whatever the copied pointers lead to still belongs to shape, which must therefore outlive the
  // call and is the only one of the two to be freed.
  holder.shape = *shape;
  double area = 0;
  EXPECT_EQ(TQ_shape_get_area(&holder, 0, &area), 0);
  // 10 x 10 less 2 x 2 is 96. A lost hole would give 100.
  EXPECT_NEAR(area, 96.0, 1e-6);
  // A second row would mean that the hole had become a feature of its own or that the open ring
  // had been stored.
  EXPECT_EQ(TQ_stream_fetch(st), TQ_FINISHED);
  SgShapeFree(shape);
  TQ_stream_free(st);
}

// Each case pairs a command line with the words the loader must print for it, so that a run
// failing for some other reason does not pass.
TEST_F(Shp2vekLoad, EveryFailureEndsWithANonZeroStatus) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  const std::string base = (home() / "few").string();
  write_points(base, 3, 0);
  struct Case {
    // The file names in here are placeholders that the loop replaces with full paths.
    const char* arguments;
    const char* says;
  } cases[] = {
      {"", "shp2vek -h"},
      {"-o append", "shp2vek -o append  -l <table,column>"},
      {"-o x -l A,B -f few.shp", "Invalid -o operation \"x\""},
      {"-o create -l A -f few.shp", "Invalid (-l) table,column Specification"},
      {"-o create -l A,B -f few.shp -x 1,2,0.5", "Invalid (-x) xyscale value"},
      {"-o append -l A,B -f few.shp -g 100 -k K -R 4326", "The -g option is not allowed for Append operation."},
      {"-o append -l NO_SUCH,SHAPE -f few.shp", "VEK layer \"NO_SUCH,SHAPE\" not found."},
      {"-o create -l SHP_MISSING,SHAPE -f missing.shp", "Unable to open shape file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    // A fresh copy for each case, as the replacements below change the text while the table stays
    // as it is.
    std::string arguments = c.arguments;
    // The file names of the table stand for files in the test's home.
    if (const std::size_t at = arguments.find("few.shp"); at != std::string::npos)
      arguments.replace(at, 7, base + ".shp");
    // 11 is the length of missing.shp, as 7 above is that of few.shp, so a renamed placeholder
    // needs a new count. Nothing in this test writes a file under this name, which is what makes
    // the open fail.
    if (const std::size_t at = arguments.find("missing.shp"); at != std::string::npos)
      arguments.replace(at, 11, (home() / "missing.shp").string());
    const Outcome run = shp2vek(home(), listener, password(), arguments);
    EXPECT_NE(run.status, 0) << run.out;
    EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
  }
  // The arguments and the file are good here, so only the password can stop the run. This is the
  // one failure whose exact status, 1, is checked.
  const Outcome wrong = shp2vek(home(), listener, "not-the-password", "-o create -l SHP_X,SHAPE -f " + base + ".shp");
  EXPECT_EQ(wrong.status, 1) << wrong.out;
  EXPECT_NE(wrong.out.find("Unable to create a connection on server 127.0.0.1, for user vek."), std::string::npos)
      << wrong.out;
}

// The shapes of a table by NAME, as the client API hands them out: points per part, with
// their Z and M values (NaN where the shape has none).
struct ReadShape {
  // The index in points of each part's first point: three parts of four points give 0, 4, 8, the
  // same form as shapelib's panPartStart.
  std::vector<int32_t> part_offsets;
  std::vector<SG_POINT> points;
  // Both have one entry per point, in the order of points, whether or not the shape carries such
  // values.
  std::vector<double> z, m;
  bool has_z = false, has_m = false;
};

std::map<std::string, ReadShape> read_shapes(const Listener& listener, const std::string& password,
                                             const std::string& table) {
  std::map<std::string, ReadShape> shapes;
  Connection c;
  EXPECT_EQ(c.open(listener.instance(), "vek", password), 0);
  TQ_STREAM* st = nullptr;
  EXPECT_EQ(TQ_stream_create(c.c, &st), 0);
  std::string qualified = "VEK." + table;
  char* tables[1] = {qualified.data()};
  char where[] = "NAME IS NOT NULL";
  TQ_SQL_CONSTRUCT construct{1, tables, where};
  char n[] = "NAME", sh[] = "SHAPE";
  char* columns[2] = {n, sh};
  EXPECT_EQ(TQ_stream_query(st, 2, columns, &construct), 0);
  EXPECT_EQ(TQ_stream_execute(st), 0);
  FEATURE_STRUCT* shape = nullptr;
  SgShapeCreate(nullptr, &shape);
  while (TQ_stream_fetch(st) == 0) {
    char name[64] = {};
    EXPECT_EQ(TQ_stream_get_string(st, 1, name), 0);
    EXPECT_EQ(TQ_stream_get_shape(st, 2, shape), 0);
    // A reference into the map, so the lines below fill the entry in place; a second row with the
    // same NAME would overwrite the first.
    ReadShape& out = shapes[name];
    int32_t parts = 0, points = 0;
    EXPECT_EQ(SgShapeGetNumParts(shape, &parts, nullptr), 0);
    // The zeros for part and subpart ask for the count of the whole shape, which is what the
    // arrays below are sized by.
    EXPECT_EQ(SgShapeGetNumPoints(shape, 0, 0, &points), 0);
    out.part_offsets.resize(static_cast<std::size_t>(parts));
    out.points.resize(static_cast<std::size_t>(points));
    // NaN is near no number, so an expected Z or M that was not delivered fails the comparison in
    // the test instead of passing as 0.
    out.z.assign(static_cast<std::size_t>(points), std::nan(""));
    out.m.assign(static_cast<std::size_t>(points), std::nan(""));
    out.has_z = SgShapeIs3D(shape) != 0;
    out.has_m = SgShapeIsMeasured(shape) != 0;
    // The call writes straight into the vectors, so they must have their full size by now. A null
    // pointer stands in for the values that the shape does not have.
    EXPECT_EQ(SgShapeGetAllPoints(shape, 0, out.part_offsets.data(), nullptr, out.points.data(),
                                  out.has_z ? out.z.data() : nullptr, out.has_m ? out.m.data() : nullptr),
              0);
  }
  SgShapeFree(shape);
  TQ_stream_free(st);
  return shapes;
}

// Shapes with Z, with M and with both, and lines of several parts, come back as shapelib
// reads them from the source: the parts, each point and its Z and M values.
TEST_F(Shp2vekLoad, ZMeasuresAndPartsComeBackAsTheSourceHasThem) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  struct Case {
    const char* table;
    int type;
    int parts;          // parts per record
    int points;         // points per part
  } cases[] = {
      {"SHP_PZ", SHPT_POINTZ, 1, 1},
      {"SHP_PM", SHPT_POINTM, 1, 1},
      {"SHP_LZ", SHPT_ARCZ, 3, 4},
      {"SHP_LN", SHPT_ARC, 2, 3},
  };
  // Each pass writes a source file of its own, named after its table, loads it, and compares the
  // table with that file record by record.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.table);
    const std::string base = (home() / k.table).string();
    {
      SHPHandle shp = SHPCreate((base + ".shp").c_str(), k.type);
      DBFHandle dbf = DBFCreateEx((base + ".dbf").c_str(), "UTF-8");
      DBFAddField(dbf, "NAME", FTString, 10, 0);
      for (int r = 0; r < 5; ++r) {
        std::vector<double> x, y, z, m;
        std::vector<int> starts;
        for (int p = 0; p < k.parts; ++p) {
          // Taken before the part's points are added, so it is the index of its first one: 0, 4
          // and 8 for the three parts of SHP_LZ.
          starts.push_back(static_cast<int>(x.size()));
          for (int i = 0; i < k.points; ++i) {
            // Parts apart from each other, points of a part on a bent path.
            x.push_back(1000.0 + r * 100 + p * 20 + i * 3.5);
            y.push_back(2000.0 + r * 50 + p * 10 + (i % 2) * 1.25);
            // Z starts below zero, at -20.5, and the -z option of the load begins at -100, beneath
            // the lowest value. M runs from 0 to 43.5 at most, so the 0 given with -m is low
            // enough.
            z.push_back(-20.5 + r * 7.125 + i);
            m.push_back(r * 10.0 + p + i * 0.5);
          }
        }
        // Z and M are passed for every type; shapelib keeps those that the type has and ignores
        // the others, as it ignores the part starts for points.
        SHPObject* o = SHPCreateObject(k.type, -1, k.parts, starts.data(), nullptr, static_cast<int>(x.size()),
                                       x.data(), y.data(), z.data(), m.data());
        SHPWriteObject(shp, -1, o);
        SHPDestroyObject(o);
        DBFWriteStringAttribute(dbf, r, 0, ("s" + std::to_string(r)).c_str());
      }
      SHPClose(shp);
      DBFClose(dbf);
    }
    // A scale of 1000 keeps steps of 0.001, which is the tolerance of the comparisons below. The
    // coordinates written above have at most three decimals, so they fit these steps.
    const Outcome run = shp2vek(home(), listener, password(),
                                std::string("-o create -l ") + k.table + ",SHAPE -f " + base +
                                    " -a all -x 0,0,1000 -z -100,1000 -m 0,1000");
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("5          features stored."), std::string::npos) << run.out;
    const auto shapes = read_shapes(listener, password(), k.table);
    ASSERT_EQ(shapes.size(), 5u);
    const bool with_z = k.type == SHPT_POINTZ || k.type == SHPT_ARCZ;
    // The Z types of the shapefile format carry measures as well, so a table loaded from one of
    // them must have M too.
    const bool with_m = with_z || k.type == SHPT_POINTM;
    // The expected values come from the file itself, opened again for reading, and not from the
    // formulas above.
    SHPHandle source = SHPOpen((base + ".shp").c_str(), "rb");
    ASSERT_NE(source, nullptr);
    for (int r = 0; r < 5; ++r) {
      SCOPED_TRACE(r);
      SHPObject* o = SHPReadObject(source, r);
      const ReadShape& got = shapes.at("s" + std::to_string(r));
      // shapelib reports 0 parts for a point while the client API reports 1, hence the 1 in place
      // of 0. The loop over the part starts then does nothing for points.
      ASSERT_EQ(got.part_offsets.size(), static_cast<std::size_t>(o->nParts > 0 ? o->nParts : 1));
      for (int p = 0; p < o->nParts; ++p) EXPECT_EQ(got.part_offsets[static_cast<std::size_t>(p)], o->panPartStart[p]);
      ASSERT_EQ(got.points.size(), static_cast<std::size_t>(o->nVertices));
      EXPECT_EQ(got.has_z, with_z);
      EXPECT_EQ(got.has_m, with_m);
      for (int i = 0; i < o->nVertices; ++i) {
        const auto u = static_cast<std::size_t>(i);
        EXPECT_NEAR(got.points[u].x, o->padfX[i], 1e-3);
        EXPECT_NEAR(got.points[u].y, o->padfY[i], 1e-3);
        if (with_z) {
          EXPECT_NEAR(got.z[u], o->padfZ[i], 1e-3);
        }
        if (with_m) {
          EXPECT_NEAR(got.m[u], o->padfM[i], 1e-3);
        }
      }
      SHPDestroyObject(o);
    }
    SHPClose(source);
  }
}

// A long load in verbose mode tells how far it got at each commit interval and at its end;
// every row is there afterwards.
TEST_F(Shp2vekLoad, ALongLoadReportsItsProgressAtEachCommit) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  const std::string base = (home() / "long").string();
  // 2500 is no multiple of the commit interval of 1000, so the last 500 records make up an
  // unfinished interval that has to be reported at the end.
  write_points(base, 2500, 0);
  const Outcome run =
      shp2vek(home(), listener, password(), "-o create -l SHP_LONG,SHAPE -f " + base + " -a all -c 1000 -v");
  ASSERT_EQ(run.status, 0) << run.out;
  std::size_t at = 0;
  for (const char* line : {"1000 records processed", "2000 records processed", "2500 records processed",
                           "2500       features stored."}) {
    SCOPED_TRACE(line);
    // The search goes on from where the previous line was found, so the lines must come in this
    // order and not merely be present.
    const std::size_t found = run.out.find(line, at);
    ASSERT_NE(found, std::string::npos) << run.out;
    at = found;
  }
  EXPECT_EQ(run.out.find("records uncommitted"), std::string::npos) << run.out;
  // The names p0 to p2499 all differ, so here the size of the map is the true number of rows.
  EXPECT_EQ(read_rows(listener, password(), "SHP_LONG").size(), 2500u);
}

// A load into a version goes into a child state of the version's state, which the version
// then moves to: the version sees the rows, the default version does not. The table is made
// versioned by the load, with a row-id column the system numbers that the loader leaves out
// of its inserts.
TEST_F(Shp2vekLoad, LoadsIntoAVersionThroughAChildStateTheVersionMovesTo) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  const std::string base = (home() / "vpts").string();
  write_points(base, 40, 0);
  Connection c;
  ASSERT_EQ(c.open(listener.instance(), "vek", password()), 0);
  // The infos are held by unique_ptr because a failing ASSERT leaves the test at once, and they
  // have to be freed then too.
  struct Free {
    void operator()(TQ_VERSIONINFO* v) const { TQ_versioninfo_free(v); }
  };
  TQ_VERSIONINFO* fallback = nullptr;
  ASSERT_EQ(TQ_versioninfo_create(&fallback), 0);
  std::unique_ptr<TQ_VERSIONINFO, Free> fallback_owner(fallback);
  ASSERT_EQ(TQ_version_get_info(c.c, "DEFAULT", fallback), 0);
  // The state before the load, which the default version and the new one share; the checks below
  // compare against it.
  int32_t start = -1;
  ASSERT_EQ(TQ_versioninfo_get_state_id(fallback, &start), 0);
  TQ_VERSIONINFO* version = nullptr;
  ASSERT_EQ(TQ_versioninfo_create(&version), 0);
  std::unique_ptr<TQ_VERSIONINFO, Free> version_owner(version);
  ASSERT_EQ(TQ_versioninfo_set_name(version, "SHP_EDIT"), 0);
  ASSERT_EQ(TQ_versioninfo_set_description(version, "the loader's version"), 0);
  ASSERT_EQ(TQ_versioninfo_set_access(version, TQ_VERSION_ACCESS_PUBLIC), 0);
  // The new version begins at the default version's state, so any difference between the two
  // afterwards comes from the load.
  ASSERT_EQ(TQ_versioninfo_set_state_id(version, start), 0);
  ASSERT_EQ(TQ_version_create(c.c, version, 0, version), 0);

  const Outcome run =
      shp2vek(home(), listener, password(), "-o create -l SHP_VER,SHAPE -V SHP_EDIT -f " + base + " -a all");
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("40         features stored."), std::string::npos) << run.out;

  // The info object holds what was read earlier, so the version has to be fetched again to see
  // where the load has moved it.
  ASSERT_EQ(TQ_version_get_info(c.c, "SHP_EDIT", version), 0);
  int32_t moved = -1;
  ASSERT_EQ(TQ_versioninfo_get_state_id(version, &moved), 0);
  EXPECT_NE(moved, start);
  const std::set<std::string> added = names_added_in_state(listener, password(), "SHP_VER", moved);
  EXPECT_EQ(added.size(), 40u);
  // Each count is 0 or 1 in a set, so 2 means that both the first and the last record arrived.
  EXPECT_EQ(added.count("p0") + added.count("p39"), 2u);
  // Nothing may have been added in the old state itself, as the default version still stands on
  // it.
  EXPECT_TRUE(names_added_in_state(listener, password(), "SHP_VER", start).empty());
  EXPECT_TRUE(read_rows(listener, password(), "SHP_VER").empty()) << "the default version sees none";

  // Init into a version is refused; a version that does not exist ends the load.
  const Outcome init =
      shp2vek(home(), listener, password(), "-o init -l SHP_VER,SHAPE -V SHP_EDIT -f " + base + " -a all");
  EXPECT_NE(init.status, 0) << init.out;
  EXPECT_NE(init.out.find("INIT operation on versioned data is not allowed."), std::string::npos) << init.out;
  const Outcome missing =
      shp2vek(home(), listener, password(), "-o append -l SHP_VER,SHAPE -V SHP_NO_SUCH -f " + base + " -a all");
  EXPECT_NE(missing.status, 0) << missing.out;
  ASSERT_EQ(TQ_version_get_info(c.c, "SHP_EDIT", version), 0);
  // Read after both refused loads: the version must stand on the same state as before, with the
  // same 40 rows in it.
  int32_t after = -1;
  ASSERT_EQ(TQ_versioninfo_get_state_id(version, &after), 0);
  EXPECT_EQ(after, moved);
  EXPECT_EQ(names_added_in_state(listener, password(), "SHP_VER", after).size(), 40u) << "nothing went in";
}

}  // namespace
