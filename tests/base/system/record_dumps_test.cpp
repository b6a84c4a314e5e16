// The text dumps of wire records: golden lines for each record kind and the name tables.
#include "base/system/record_dumps.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "vek/tqs_varlong.h"

namespace {

// What a dump wrote, captured through a memory stream.
std::string capture(const std::function<void(FILE*)>& dump) {
  // open_memstream allocates the buffer and updates data and size when the stream is flushed or
  // closed. The text may therefore be copied only after fclose, and the buffer belongs to the
  // caller, who frees it. Building the string from data and size would keep a zero byte in the
  // output, where a plain C string would end.
  char* data = nullptr;
  std::size_t size = 0;
  FILE* out = open_memstream(&data, &size);
  dump(out);
  std::fclose(out);
  std::string text(data, size);
  std::free(data);
  return text;
}

template <std::size_t N>
void set(char (&field)[N], const char* text) {
  // The array's own size is the bound: longer text is cut and stays terminated, so a setup value
  // cannot spill into the next field of the record.
  std::snprintf(field, N, "%s", text);
}

class RecordDumps : public ::testing::Test {
 protected:
  // Dates print as local time: fix the zone so the golden texts hold anywhere.
  void SetUp() override {
    // The value is copied into a string because the setenv below may invalidate the pointer that
    // getenv returned. had_tz_ keeps an unset TZ apart from an empty one, which saved_tz_ alone
    // could not do.
    const char* tz = std::getenv("TZ");
    saved_tz_ = tz == nullptr ? "" : tz;
    had_tz_ = tz != nullptr;
    setenv("TZ", "UTC", 1);
    // Changing the variable alone is not enough to rely on: tzset makes the C library take over
    // the new zone. TearDown calls it again for the same reason.
    tzset();
  }
  void TearDown() override {
    // An unset variable must be removed again, not set to an empty string, so that later tests in
    // the process find the environment as it was.
    if (had_tz_) {
      setenv("TZ", saved_tz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  std::string saved_tz_;
  bool had_tz_ = false;
};

TEST_F(RecordDumps, NameTables) {
  char buffer[128];
  // Several names are joined with a comma, and no known bit gives "Unknown". 0x4000000 alone reads
  // "SQL", but together with 0x8000000 the text is "Spatial, SQL_External", so the names cannot be
  // looked up bit by bit without regard to the others.
  struct {
    std::int32_t flags;
    const char* storage;
  } storage_cases[] = {
      {0x4000000, "SQL"},
      {0x8000000 | 0x4000000, "Spatial, SQL_External"},
      {0, "Unknown"},
      {0x1000000 | 0x10000000, "VEK_Binary, VEK_LOB"},
      {0x800000 | 0x2000000, "Normalized, WKB"},
  };
  for (const auto& c : storage_cases) {
    EXPECT_STREQ(TQS_storage_type_text(c.flags, buffer, sizeof buffer), c.storage) << c.flags;
  }

  // Each bit gives one letter, here 2, 8, 16 and 0x10000 for p, l, a and 3. The order is the
  // function's own: the mask carries none, however the caller combines it.
  EXPECT_STREQ(TQS_entity_letters(2 | 8 | 16 | 0x10000, buffer), "pla3");
  EXPECT_STREQ(TQS_entity_letters(0, buffer), "");
  EXPECT_STREQ(TQS_entity_letters(0x80000 | 0x40000 | 0x400000 | 0x200000 | 4 | 1, buffer),
               "nsAc+M");
  std::int32_t bits = 0;
  // The parser is the way back from letters to bits: the first four letters return the mask that
  // produced them above, and N adds 0x800000.
  EXPECT_EQ(TQS_parse_entity_letters("pla3N", &bits), 0);
  EXPECT_EQ(bits, 2 | 8 | 16 | 0x10000 | 0x800000);
  // One unknown letter fails the whole text, even after a valid p.
  EXPECT_EQ(TQS_parse_entity_letters("px", &bits), -66);

  EXPECT_STREQ(TQS_privilege_text(2 | 16, buffer, sizeof buffer), "SELECT, DELETE");
  EXPECT_STREQ(TQS_privilege_text(0, buffer, sizeof buffer), "<None>");

  // The cases sit on the edges of the table: 8 and 20 are the names on either side of the gap from
  // which 9 and 19 are taken, 31 is the last name, and 0, 32 and -1 lie outside. A lookup that
  // trusted its index would fail on these.
  struct {
    int type;
    const char* name;
  } type_cases[] = {{1, "TQ_SMALLINT"},  {8, "TQ_SHAPE"},       {9, "UNKNOWN"},
                    {19, "UNKNOWN"},     {20, "TQ_POINT"},      {31, "TQ_GEOMETRY"},
                    {0, "UNKNOWN"},      {32, "UNKNOWN"},       {-1, "UNKNOWN"}};
  for (const auto& c : type_cases) EXPECT_STREQ(TQS_column_type_name(c.type), c.name) << c.type;

  EXPECT_STREQ(TQS_search_method_name(16), "SM_CBM");
  // 14 lies inside the method table but has an empty name, unlike 17 and -1, which are outside it
  // and give "Unknown".
  EXPECT_STREQ(TQS_search_method_name(14), "");
  EXPECT_STREQ(TQS_search_method_name(17), "Unknown");
  EXPECT_STREQ(TQS_search_method_name(-1), "Unknown");
  EXPECT_STREQ(TQS_locator_type_name(2), "TQ_LOCATOR_DEFINED");
  EXPECT_STREQ(TQS_locator_type_name(3), "Unknown");
  EXPECT_STREQ(TQS_entity_type_name(260), "MultiSimpleLine");
  EXPECT_STREQ(TQS_entity_type_name(3), "Unknown Type");
}

TEST_F(RecordDumps, SpatialIndexKeywordText) {
  // With names, the grid list ends at the first size of 0: 100, 0, 900 prints GRID0=100 and drops
  // the 900. Without names the zero is skipped and the 900 still printed. Kind -4 uses two values,
  // -3 one, and -2, -1 and 0 none. A fraction appears only where there is one, as in 1600.5.
  struct {
    int kind;
    double a, b, c;
    int named;
    const char* text;
  } cases[] = {
      {0, 0, 0, 0, 1, "SPIDX_DBTUNE"},
      {1, 0, 5, 5, 1, "SPIDX_GRID"},
      {1, 100, 0, 900, 1, "SPIDX_GRID,GRID0=100"},
      {1, 100, 400, 0, 1, "SPIDX_GRID,GRID0=100,GRID1=400"},
      {1, 100, 400, 1600.5, 1, "SPIDX_GRID,GRID0=100,GRID1=400,GRID2=1600.5"},
      {1, 100, 0, 900, 0, "SPIDX_GRID,100,900"},
      {-4, 8, 12, 0, 1, "SPIDX_HYBRID,SDO_LEVEL=8,SDO_NUMTILES=12"},
      {-4, 8, 12, 0, 0, "SPIDX_HYBRID,8,12"},
      {-3, 6, 0, 0, 1, "SPIDX_FIXED,SDO_LEVEL=6"},
      {-3, 6, 0, 0, 0, "SPIDX_FIXED,6"},
      {-2, 0, 0, 0, 0, "SPIDX_RTREE"},
      {-1, 0, 0, 0, 0, "SPIDX_NONE"},
      {7, 0, 0, 0, 0, "SPIDX_UNKNOWN"},
  };
  char buffer[128];
  for (const auto& c : cases) {
    EXPECT_STREQ(TQS_spatial_index_text(c.kind, c.a, c.b, c.c, c.named, buffer, sizeof buffer),
                 c.text);
  }
}

TEST_F(RecordDumps, QuotedTextBytesAndIndent) {
  EXPECT_STREQ(TQS_quoted_text(nullptr), "<null>");
  EXPECT_STREQ(TQS_quoted_text("ab"), "\"ab\"");
  // The limit is 1024 characters. A text of exactly that length is shown whole; one more character
  // and it is cut to 1024 with "..." inside the closing quote.
  const std::string exact(1024, 'x');
  EXPECT_EQ(TQS_quoted_text(exact.c_str()), "\"" + exact + "\"");
  const std::string longer = std::string(1024, 'y') + "z";
  EXPECT_EQ(TQS_quoted_text(longer.c_str()), "\"" + std::string(1024, 'y') + "...\"");

  char blanks[64];
  // The tab counts as 8 columns and the extra 2 are added, giving 10 blanks and a return value of
  // 10. The nested blocks in the layer and filter dumps are indented by this much.
  EXPECT_EQ(TQS_nested_indent("\t", blanks, sizeof blanks, 2), 10);
  EXPECT_STREQ(blanks, "          ");
  // A null indent counts as no columns, and a negative extra does not take the result below 0.
  EXPECT_EQ(TQS_nested_indent(nullptr, blanks, sizeof blanks, -1), 0);
  EXPECT_STREQ(blanks, "");

  unsigned char bytes[30];
  // Multiples of 9 give bytes that differ from their neighbours, so a skipped or swapped byte
  // shows. The tenth is 81, or 51 in hex; the last one within the limit of 25 is 216, or D8.
  for (int k = 0; k < 30; ++k) bytes[k] = static_cast<unsigned char>(k * 9);
  EXPECT_EQ(capture([&](FILE* f) { TQS_print_bytes(f, bytes, 10, 25, "> "); }),
            "> BufferInfo:\t[10/10]\n> BufferInHex:\t\"0009121B242D363F4851\"\n");
  // The brackets hold the bytes shown and the bytes there are. Above the limit of 25 the hex text
  // ends in "...", while the 10 bytes before fitted whole.
  EXPECT_EQ(capture([&](FILE* f) { TQS_print_bytes(f, bytes, 30, 25, ""); }),
            "BufferInfo:\t[25/30]\nBufferInHex:\t\"0009121B242D363F48515A636C757E87909"
            "9A2ABB4BDC6CFD8...\"\n");
  // A null buffer still prints its header with the given length; only the content becomes <null>.
  EXPECT_EQ(capture([&](FILE* f) { TQS_print_bytes(f, nullptr, 4, 25, ""); }),
            "BufferInfo:\t[4/4]\nBufferInHex:\t<null>\n");
  EXPECT_EQ(capture([&](FILE* f) { TQS_print_text_buffer(f, "abcdef", 6, 4, ""); }),
            "BufferInfo:\t[4/6]\nBufferText:\t\"abcd...\"\n");
  EXPECT_EQ(capture([&](FILE* f) { TQS_print_text_buffer(f, "abc", 3, 25, ""); }),
            "BufferInfo:\t[3/3]\nBufferText:\t\"abc\"\n");
}

TEST_F(RecordDumps, LayerWithCoordinateReference) {
  COORDREF* cr = nullptr;
  ASSERT_EQ(SgCoordRefCreate(&cr), SG_SUCCESS);
  // Units of 1000 per coordinate unit explain two derived lines below: half a system unit is 0.5 /
  // 1000 = 0.0005 and the rounding step is 1 / 1000 = 0.001. Z and measures are not set here and
  // print units of 1, hence 0.5 and 1.
  ASSERT_EQ(SgCoordRefSetXY(cr, 400000.5, -200, 1000), SG_SUCCESS);
  TQ_LAYERINFO layer{};
  layer.layer_id = 12;
  set(layer.description, "roads");
  set(layer.owner, "GIS");
  set(layer.table_name, "ROADS");
  set(layer.spatial_column, "SHAPE");
  layer.minimum_id = 1;
  layer.optimal_array_size = 250;
  layer.grid_sizes[0] = 100;
  layer.grid_sizes[1] = 400.5;
  // One mask feeds three lines of the dump: 2 and 8 become the entity letters "pl", 0x1000000 the
  // storage type VEK_Binary, and 0x100000 the LOAD-ONLY mode.
  layer.layer_flags = 2 | 8 | 0x1000000 | 0x100000;
  layer.creation_date = 0;
  layer.privileges = 2 | 8;
  set(layer.config_keyword, "DEFAULTS");
  // The order is min x, min y, max x, max y, so the dump pairs 1 with 3 and 2 with 4.
  layer.envelope = {1, 2, 3, 4};
  layer.coordref = cr;
  const std::string text = capture([&](FILE* f) { TQS_print_layer(f, &layer, 1, "\t"); });
  // The layer only borrows cr, so it can go once the text is captured. Freeing it before the
  // comparison means that a failed check does not leak it.
  SgCoordRefFree(cr);
  // Nested lines get blanks in place of the tab: 8 columns for it plus 2.
  const std::string n(10, ' ');
  EXPECT_EQ(text,
            "\tLayer ID:              12\n"
            "\tDescription:           roads\n"
            "\tDB name:               \n"
            "\tTable Owner:           GIS\n"
            "\tTable Name:            ROADS\n"
            "\tSpatial Column Name:   SHAPE\n"
            "\tMinimum Shape ID:      1\n"
            "\tOptimal Array Size:    250\n"
            "\tGrid Size 0, 1, 2:     100,      400.5,          0\n"
            "\tEntity Type:           pl\n"
            "\tStorage Type:          VEK_Binary\n"
            "\tCreation Date:         Thu Jan  1 00:00:00 1970\n"
            "\tI/O Mode:              LOAD-ONLY\n"
            "\tLayer Config. Keyword: DEFAULTS\n"
            "\tUser Privileges:       SELECT, INSERT\n"
            "\tLayer Envelope:\n" +
                n + "MinX:         1.00000, MaxX:         3.00000\n" + n +
                "MinY:         2.00000, MaxY:         4.00000\n"
                "\tCoordRef:\n" +
                n + "XY False Origin:       400000.5, -200.0\n" + n +
                "XY System Units:       1000.0\n" + n + "XY Half SysUnit:       0.0005\n" + n +
                "XY Round:              0.001\n" + n + "Z  Offset:             0.000000\n" + n +
                "Z  Units:              1.000000\n" + n + "Z  Half SysUnit:       0.500000000\n" +
                n + "Z  Round:              1.000000000\n" + n +
                "Measure Offset:        0.000000\n" + n + "Measure Units:         1.000000\n" +
                n + "Measure Half SysUnit:  0.500000000\n" + n +
                "Measure Round:         1.000000000\n" + n + "Coordinate System ID:  0\n" + n +
                "Coordinate System:     \"\"\n" + n + "Spatial Reference ID:  0\n");
}

TEST_F(RecordDumps, ShapeWithZAndMeasuresListsFiveValueColumns) {
  FEATURE_STRUCT* shape = nullptr;
  ASSERT_EQ(SgShapeCreate(nullptr, &shape), SG_SUCCESS);
  // The distances are easy to follow: (0,0) to (3,4) is 5 and (3,4) to (3,10) is 6, so the line
  // length is 11. Z rises by 1 at each step but does not count, as the column is a 2D distance.
  const SG_POINT pts[3] = {{0, 0}, {3, 4}, {3, 10}};
  const double z[3] = {1, 2, 3};
  const double m[3] = {5, 6, 7};
  // One part, which starts at point 0.
  const std::int32_t offsets[1] = {0};
  ASSERT_EQ(SgShapeGenerateLine(3, 1, offsets, pts, z, m, shape), SG_SUCCESS);
  shape->fid = 77;
  const std::string text = capture([&](FILE* f) { TQS_print_shape(f, shape, ""); });
  SgShapeFree(shape);
  const std::string dashes(48 + 45, '-');
  EXPECT_NE(text.find("Feature Number:        77\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  MinZ:         1.00000, MaxZ:         3.00000\n"), std::string::npos);
  EXPECT_NE(text.find("  MinM:         5.00000, MaxM:         7.00000\n"), std::string::npos);
  EXPECT_NE(text.find("Line Length:                  11.00000\n"), std::string::npos) << text;
  EXPECT_NE(text.find(dashes + "\nPoint          X                Y               Z              "
                               "M              2D Distance \n" +
                      dashes + "\n"),
            std::string::npos)
      << text;
  // The first row has no distance; the others their distance from the point before.
  EXPECT_NE(text.find("    1          0.00000          0.00000          1.00000          "
                      "5.00000\n    2          3.00000          4.00000          2.00000       "
                      "   6.00000            5.000\n"),
            std::string::npos)
      << text;
  // The shape's dump ends with an empty line.
  EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
}

TEST_F(RecordDumps, StatesVersionsAndRegistrations) {
  unsigned char lineage[32];
  unsigned char* p = lineage + 1;  // room for the byte length
  // The encoder returns the position after the bytes it wrote, so each id continues where the one
  // before stopped.
  for (int id : {0, 5, 17}) p = TQS_encode_varLONG(id, p);
  // The length byte can be filled in only now that the end is known. It counts itself: with one
  // byte for each of the three ids the value is 4.
  lineage[0] = static_cast<unsigned char>(p - lineage);
  ASSERT_LT(p - lineage, 64);  // one varLONG byte holds the length
  TQ_STATEINFO states[2]{};
  states[0].state_id = 17;
  set(states[0].owner, "GIS");
  states[0].creation_time = 60;
  states[0].closing_time = 120;
  // This counts ids, not bytes, so it is 3 and differs from the length byte at the front of the
  // lineage.
  states[0].lineage_length = 3;
  states[0].lineage = lineage;
  states[1].state_id = 18;
  set(states[1].owner, "VEK");
  // Leaving closing_time at 0 makes the state Open, and the dump then has no ClosingTime line. Its
  // lineage is still null and prints as such.
  states[1].creation_time = 60;
  EXPECT_EQ(capture([&](FILE* f) { TQS_print_state(f, states, 2, ""); }),
            "State ID:       17\nOwner:          GIS\nStatus:         Closed\n"
            "CreationTime:   Thu Jan  1 00:01:00 1970\nClosingTime:    Thu Jan  1 00:02:00 1970\n"
            "LineageLength:  3\nLineage:        0, 5, 17\n"
            "State ID:       18\nOwner:          VEK\nStatus:         Open\n"
            "CreationTime:   Thu Jan  1 00:01:00 1970\nLineageLength:  0\n"
            "Lineage:        <null>\n");

  TQ_REGINFO reg[2]{};
  set(reg[0].owner, "GIS");
  set(reg[0].table_name, "PARCELS");
  // The two registrations contrast a filled record with a nearly empty one. The second has no
  // flags and no view name, and its dump lacks the row id type, row lock, minimum id and view name
  // lines. An empty line separates the two records, but none follows the last.
  reg[0].registration_id = 4;
  set(reg[0].rowid_column, "OBJECTID");
  reg[0].object_flags = TQ_REG_ROWID_COLUMN | TQ_REG_LAYER_TABLE | TQ_REG_MULTIVERSION;
  reg[0].minimum_id = 1;
  set(reg[0].imv_view_name, "PARCELS_MV");
  reg[0].permissions = 2;
  set(reg[1].owner, "GIS");
  set(reg[1].table_name, "T");
  reg[1].registration_id = 5;
  EXPECT_EQ(capture([&](FILE* f) { TQS_print_registration(f, reg, 2, "  "); }),
            "  DataBaseName:     \n  Owner:            GIS\n  TableName:        \"PARCELS\"\n"
            "  Registration ID:  4\n  RowIdColumn:      \"OBJECTID\"\n"
            "  RowIdType:        User Maintained \n  Row Lock:         Not Enable \n"
            "  Minimum_ID:       1\n"
            "  Dependent_Obj:    Layer, Multiversion Table, IMV View\n"
            "  IMVViewName:      \"PARCELS_MV\"\n"
            "  RegistrationDate: Thu Jan  1 00:00:00 1970\n  Privileges:       SELECT\n"
            "  ConfigKeyword:    \"\"\n"
            "\n"
            "  DataBaseName:     \n  Owner:            GIS\n  TableName:        \"T\"\n"
            "  Registration ID:  5\n  RowIdColumn:      \"\"\n  Dependent_Obj:    None\n"
            "  RegistrationDate: Thu Jan  1 00:00:00 1970\n  Privileges:       <None>\n"
            "  ConfigKeyword:    \"\"\n");

  TQ_VERSIONINFO v{};
  set(v.name, "DEFAULT");
  v.status = 3;
  // Only the status line is looked at, once for each of the two values.
  EXPECT_NE(capture([&](FILE* f) { TQS_print_version(f, &v, 1, ""); })
                .find("Status:         Public\n"),
            std::string::npos);
  v.status = 2;
  EXPECT_NE(capture([&](FILE* f) { TQS_print_version(f, &v, 1, ""); })
                .find("Status:         Protected\n"),
            std::string::npos);
}

TEST_F(RecordDumps, TablesIndexesAndConstraints) {
  TQ_COLUMN_DEF cols[2]{};
  set(cols[0].column_name, "OBJECTID");
  cols[0].column_type = TQ_INTEGER;
  cols[0].size = 10;
  // The row id type decides the last column: TQ_ROWID_VEK prints VEK and TQ_ROWID_NONE leaves it
  // blank. nulls_allowed stays 0 here, which gives NOT NULL.
  cols[0].row_id_type = TQ_ROWID_VEK;
  set(cols[1].column_name, "NAME");
  cols[1].column_type = TQ_STRING;
  cols[1].size = 40;
  cols[1].nulls_allowed = 1;
  cols[1].row_id_type = TQ_ROWID_NONE;
  const char* dashes = "-------------------------------- ----------- ----- ---- -------- -----\n";
  EXPECT_EQ(capture([&](FILE* f) { TQS_print_column_defs(f, cols, 2, ""); }),
            std::string("Name                                 Type    Width nDec  NULL?   RowID\n") +
                dashes +
                "OBJECTID                         TQ_INTEGER     10   0  NOT NULL  VEK \n"
                "NAME                             TQ_STRING      40   0      NULL      \n" +
                dashes);
  // With no columns there is no header and no rule either.
  EXPECT_EQ(capture([&](FILE* f) { TQS_print_column_defs(f, cols, 0, ""); }), "");

  // The names are writable arrays because string literals do not convert to the char* elements
  // that column_names points to.
  char a[] = "A", b[] = "B", c[] = "C";
  char* names[] = {a, b, c};
  // Runs parallel to names: entry k tells whether column k ascends, so 1, 0, 1 prints
  // TRUE,FALSE,TRUE.
  std::int32_t asc[] = {1, 0, 1};
  TQ_INDEX_DEF index{};
  index.column_count = 3;
  index.column_names = names;
  set(index.index_name, "T_IX1");
  index.unique = 1;
  index.ascending = asc;
  EXPECT_EQ(capture([&](FILE* f) { TQS_print_index_defs(f, &index, 1, "\t"); }),
            "\tINDEX :T_IX1\n\t\tColumns : A,B,C\n\t\tUnique: TRUE\n"
            "\t\tAscending: TRUE,FALSE,TRUE\n");

  TQ_RASCONSTRAINT none{};
  none.pyramid_level = 2;
  // envelope_set stays 0, yet the dump prints the window with this 9 in it. With no bands the Band
  // Number line is left out.
  none.max_tile_column = 9;
  EXPECT_EQ(capture([&](FILE* f) { TQS_print_rasconstraint(f, &none, ""); }),
            "Level of Detail:  2\nNumber of Bands:  0\nMin Column:       0\nMin Row:          0\n"
            "Max Column:       9\nMax Row:          0\n\n");
  std::int32_t bands[] = {1, 3};
  // The same record now gets bands. The label stands only before the first number; the next one is
  // indented by 18 blanks to line up under it.
  none.band_count = 2;
  none.band_numbers = bands;
  EXPECT_NE(capture([&](FILE* f) { TQS_print_rasconstraint(f, &none, ""); })
                .find("Band Number:      1\n                  3\n"),
            std::string::npos);

  // A null record prints nothing at all, even when the count says 3.
  EXPECT_EQ(capture([&](FILE* f) {
              TQS_print_layer(f, nullptr, 1, "");
              TQS_print_state(f, nullptr, 3, "");
              TQS_print_release(f, nullptr, "");
            }),
            "");
}

TEST_F(RecordDumps, SpatialIndexReportAndFilters) {
  S_INDEX_STATS stats{};
  set(stats.table_name, "GIS.S12");
  set(stats.spatial_column, "SHAPE");
  stats.grid_levels = 1;
  // The ratios below follow from these numbers: 6 index records over 4 features is 1.50, 6 records
  // over 3 grid cells is 2.00, and 3 of 4 features in one cell is 75.00 percent. The groups hold 3
  // and 1 of the 4 features, hence 75% and 25%.
  stats.levels[0].features = 4;
  stats.levels[0].index_records = 6;
  stats.levels[0].grid_cells = 3;
  stats.levels[0].max_features_per_cell = 2;
  stats.levels[0].features_in_one_cell = 3;
  stats.levels[0].groups[0] = 3;
  stats.levels[0].groups[1] = 1;
  const double grids[3] = {100, 0, 0};
  const std::string text =
      capture([&](FILE* f) { TQS_print_si_stats_report(f, &stats, grids, ""); });
  EXPECT_NE(text.find("Level 1,   Grid Size 100\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Grids/Feature Ratio:     1.50\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Avg. Features per Grid:  2.00\n"), std::string::npos) << text;
  EXPECT_NE(text.find("% of Features Wholly Inside 1 Grid: 75.00\n"), std::string::npos);
  EXPECT_NE(text.find("% Total:      75%    25%     0%"), std::string::npos) << text;
  // grid_levels is 1, so the report must stop after the first level, though the record has room
  // for more.
  EXPECT_EQ(text.find("Level 2"), std::string::npos);

  TQ_FILTER filter{};
  set(filter.table, "GIS.ROADS");
  set(filter.spatial_column, "SHAPE");
  filter.filter_type = TQ_FILTER_FEATURE_ID;
  filter.fid = 9;
  set(filter.id_table, "GIS.PARCELS");
  filter.search_method = 16;
  // 0 asks for rows that do not meet the filter, printed as MustNOTPass.
  filter.truth = 0;
  // The relation is a string of byte values ended by a zero. Each byte is printed as a decimal
  // number, 0x7f as 127, and the terminator is not part of the list.
  char relation[] = {'\x01', '\x7f', '\x02', '\0'};
  filter.compiled_relation = relation;
  const std::string n(10, ' ');
  EXPECT_EQ(capture([&](FILE* f) { TQS_print_filters(f, &filter, 1, "\t"); }),
            "\tTable:        GIS.ROADS\n\tColumn:       SHAPE\n\tSearchMethod: SM_CBM\n"
            "\tTruth:        MustNOTPass\n\tFilterType:   TQ_ID_FILTER\n" +
                n + "FilterID:     9\n" + n + "FilterTable:  GIS.PARCELS\n" +
                "\tCBM Object:   [1,127,2]\n");
}

}  // namespace
