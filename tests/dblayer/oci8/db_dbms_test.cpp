// DBMS properties and release: the release table and the release read at open, the error map,
// DATE conversion, the fixed lists and answers the hosts are given, the library's release,
// and the stream operations on column names, feature ids and raster column ids.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "base/system/dbms_release.h"
#include "dblayer/oci8/core/db_dbms.h"
#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/core/db_stream.h"
#include "tests/support/db_host.h"
#include "vek/db_dbms.h"
#include "vek/tqs_messages.h"
#include "vek/vek_codes.h"

namespace {

using vek::test::Database;

VEK_DATABASE_SUITE(Release);

// Only the leading parts decide: 8.1.7.4.0 gives 8 whatever follows 8.1.7, and 8.2.1 is accepted
// without further parts. Index 0 stands for a release that is not supported, such as 9.2 or an
// empty text.
TEST(Release, TextsMapToTheirIndex) {
  const struct {
    const char* version;
    int32_t index;
  } cases[] = {{"8.0.4.0.0", 1}, {"8.0.5.1.0", 2}, {"8.0.6.0.0", 3}, {"8.1.0.0.0", 4},
               {"8.1.3.0.0", 5}, {"8.1.5.0.0", 6}, {"8.1.6.3.0", 7}, {"8.1.7.4.0", 8},
               {"8.2.1", 9},     {"9.0.1.0.0", 10}, {"9.2.0.1.0", 0}, {"7.3.4.0.0", 0},
               {"", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(db_release_index(c.version), c.index);
  }
}

TEST(Release, TheStandInsDefaultReleaseIsAccepted) {
  vek::test::SessionPtr session = vek::test::open_owner_session();
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->release_index, 8);  // 8.1.7.4.0
  // A stream made on the session must carry the same release index as the session itself.
  vek::test::StreamPtr stream = vek::test::make_stream(session.get());
  EXPECT_EQ(stream->release_index, 8);
}

TEST(Release, AnUnsupportedReleaseFailsTheOpen) {
  Database& db = Database::get();
  const std::string user = db.create_role("rel", "pw");
  // PostgreSQL applies a role's settings when that role logs in, so only sessions of this new user
  // see the unsupported release and other tests are not disturbed.
  auto r = db.super("ALTER ROLE " + user + " SET vek.db_version = '9.2.0.1.0'");
  ASSERT_TRUE(r.ok) << r.message;
  const DB_HOST_CONFIG config = vek::test::host_config();
  DB_SESSION* raw = nullptr;
  EXPECT_EQ(DB_instance_open("", user.c_str(), "pw", &config, &raw), TQ_DBMS_ERROR);
  // raw starts as null and then holds whatever the failed open left in it. It goes through the
  // close either way.
  DB_instance_close(raw);
}

// The sign selects between two maps: 1403 gives -4 but -1403 gives -51. The number stored in the
// session has no sign, so both leave 1403.
TEST(DbmsErrors, OracleNumbersMapToProductCodes) {
  const struct {
    int32_t ora;
    int code;
    int32_t stored;
  } cases[] = {{1403, -4, 1403}, {-1403, -51, 1403}, {955, -89, 955}, {-955, -51, 955},
               {0, 0, 0},        {904, -42, 904},    {920, -42, 920}, {-942, -20, 942},
               {1405, -4, 1405}, {1430, -4, 1430},   {1418, -64, 1418}, {1031, -51, 1031}};
  // A zeroed session is enough, because the mapping only writes its error record. The same one
  // serves all rows, so the row with 0 also shows that the number of the row before it is
  // overwritten.
  DB_SESSION session{};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ora);
    EXPECT_EQ(db_map_dbms_error(&session, c.ora), c.code);
    EXPECT_EQ(session.xerr.dbms_code, c.stored);
  }
}

TEST(OracleDate, BytesAndBrokenDownTimeConvertBothWays) {
  // Oracle's 7-byte DATE holds century and year with 100 added, then month and day, then hour,
  // minute and second with 1 added. 120, 101 is therefore 2001, and 10, 41, 1 is 09:40:00. In
  // struct tm the year counts from 1900, giving 101, and June is month 5.
  const unsigned char date[7] = {120, 101, 6, 14, 10, 41, 1};
  struct tm t {};
  db_date_to_tm(date, &t);
  EXPECT_EQ(t.tm_year, 101);
  EXPECT_EQ(t.tm_mon, 5);
  EXPECT_EQ(t.tm_mday, 14);
  EXPECT_EQ(t.tm_hour, 9);
  EXPECT_EQ(t.tm_min, 40);
  EXPECT_EQ(t.tm_sec, 0);
  EXPECT_EQ(t.tm_isdst, -1);
  EXPECT_EQ(t.tm_wday, 4);    // a Thursday
  // January to May 2001 have 31 + 28 + 31 + 30 + 31 = 151 days. The 14th of June is day 165 of the
  // year, which is 164 when counted from 0.
  EXPECT_EQ(t.tm_yday, 164);  // counted from 0
  unsigned char back[7] = {};
  db_tm_to_date(&t, back);
  EXPECT_EQ(std::memcmp(back, date, sizeof date), 0);
}

// Each string and the array that holds them are separate allocations that the caller owns.
void free_list(char** list, int32_t count) {
  for (int32_t i = 0; i < count; ++i) std::free(list[i]);
  std::free(list);
}

TEST(DbmsDescription, ListsAndFixedAnswers) {
  int32_t count = 0;
  char** names = nullptr;
  ASSERT_EQ(DB_dbms_get_function_name(&count, &names), 0);
  ASSERT_EQ(count, 57);
  EXPECT_STREQ(names[11], "SOUNDEX");
  EXPECT_STREQ(names[49], "%");
  EXPECT_STREQ(names[55], "ESCAPE");
  // The closing empty name is part of the list and included in the count of 57.
  EXPECT_STREQ(names[56], "");
  free_list(names, count);
  EXPECT_EQ(DB_dbms_get_function_name(&count, nullptr), TQ_INVALID_ARGUMENT);
  EXPECT_EQ(count, 57);

  char** words = nullptr;
  ASSERT_EQ(DB_dbms_get_reserved_keyword_list(&count, &words), 0);
  ASSERT_EQ(count, 114);
  EXPECT_STREQ(words[0], "ACCESS");
  EXPECT_STREQ(words[19], "CONECT");
  EXPECT_STREQ(words[113], "WITH");
  free_list(words, count);
  EXPECT_EQ(DB_dbms_get_reserved_keyword_list(nullptr, &words), TQ_INVALID_ARGUMENT);

  int32_t rules = 0;
  char separators[4];
  ASSERT_EQ(DB_dbms_get_qualify_rules(&rules, separators), 0);
  EXPECT_EQ(rules, 53);
  // Three characters and the terminator fill the four bytes of separators exactly.
  EXPECT_STREQ(separators, " ..");
  EXPECT_EQ(DB_dbms_get_qualify_rules(&rules, nullptr), TQ_INVALID_ARGUMENT);
  EXPECT_EQ(DB_dbms_get_properties(), 0x6B);
  EXPECT_EQ(DB_dbms_is_case_sensitive(), 0);

  char text[16];
  DB_dbms_get_name(text);
  EXPECT_STREQ(text, "Oracle");
  DB_dbms_get_nlsenv(text);
  EXPECT_STREQ(text, "NLS_LANG");

  int32_t first = -1;
  char slots[14][32];
  // The slots are filled with x first, so the empty text read from the last one shows that the
  // call wrote its terminator.
  std::memset(slots, 'x', sizeof slots);
  ASSERT_EQ(DB_dbms_shape_attr_name(&first, &count, slots), 0);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(count, 14);
  EXPECT_STREQ(slots[13], "");

  EXPECT_EQ(DB_database_use(nullptr, "x"), TQ_DBMS_NOT_SUPPORTED);
  // A non-null value that is never followed. It makes the null check below prove that the call
  // reset the pointer.
  char** list = reinterpret_cast<char**>(&count);
  EXPECT_EQ(DB_database_list(nullptr, &count, &list), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(list, nullptr);
}

TEST(LibraryRelease, RevisionAndReleaseRecord) {
  // The size is declared in two headers, and the buffers passed between the two sides must agree
  // on it.
  static_assert(DB_DBMS_REV_TEXT_SIZE == vek::tqs::kDbmsRevTextSize);
  char release[DB_DBMS_REV_TEXT_SIZE];
  char date[DB_DBMS_REV_TEXT_SIZE];
  char build[DB_DBMS_REV_TEXT_SIZE];
  DB_dbms_get_rev(release, date, build);
  EXPECT_STREQ(release, "(Service Pack 1) Oracle 806");
  EXPECT_STREQ(date, "Thu Jun 14 09:40:34 PDT 2001");
  EXPECT_STREQ(build, " Build 860");

  RELEASE record{};
  const int length = TQS_get_release(&record);
  EXPECT_EQ(record.major, 8);
  EXPECT_EQ(record.minor, 1);
  EXPECT_EQ(record.bug_fix, 1);
  // The number packs the three parts above: 8 * 10000 + 1 * 1000 + 1 * 100 = 81100.
  EXPECT_EQ(record.release_number, 81100);
  // The description joins release, build and date with single spaces. The build text begins with a
  // space of its own, which gives the two spaces before Build.
  EXPECT_STREQ(record.description,
               "(Service Pack 1) Oracle 806  Build 860 Thu Jun 14 09:40:34 PDT 2001");
  EXPECT_EQ(length, static_cast<int>(std::strlen(record.description)));
}

// The callback below is a lambda without captures, as a plain function pointer requires, so it
// passes the layer id to the test through this global.
int32_t g_fid_layer = 0;

// Works on a session that was never opened: only the names stored in the stream and the host
// callbacks are used, so no database is needed.
TEST(StreamColumns, NamesAreComparedWithTheStreamsColumns) {
  DB_HOST_CONFIG config = vek::test::host_config();
  DB_SESSION session{};
  session.host_config = config;
  vek::test::StreamPtr stream = vek::test::make_stream(&session, "GIS");
  vek::db::store(stream->attributes.owner, 32, "GIS");
  vek::db::store(stream->attributes.table, 160, "ROADS");
  vek::db::store(stream->attributes.column, 32, "SHAPE");
  vek::db::store(stream->raster.owner, 32, "GIS");
  vek::db::store(stream->raster.table, 160, "IMAGES");
  vek::db::store(stream->raster.column, 32, "RASTER");
  // Every qualifier that is given must match, without regard to case. roads.raster fails because
  // the raster column belongs to IMAGES, and other.roads.shape fails on its owner alone.
  const struct {
    const char* name;
    int spatial;
    int raster;
  } cases[] = {{"shape", 1, 0},         {"roads.shape", 1, 0},  {"gis.roads.shape", 1, 0},
               {"other.roads.shape", 0, 0}, {"rivers.shape", 0, 0}, {"geom", 0, 0},
               {"raster", 0, 1},        {"images.raster", 0, 1}, {"roads.raster", 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(db_stream_is_spatial_column(stream.get(), c.name), c.spatial);
    EXPECT_EQ(db_stream_is_raster_column(stream.get(), c.name), c.raster);
  }

  EXPECT_EQ(db_stream_next_feature_id(stream.get(), 1), -1);  // no callback given
  session.host_config.next_fid_callback = [](void*, int32_t layer, int32_t) {
    g_fid_layer = layer;
    return 42;
  };
  TQ_LAYERINFO layer{};
  layer.layer_id = 12;
  stream->layer = &layer;
  // The feature id comes from the host's callback, and the layer id handed to it is that of the
  // layer attached to the stream.
  EXPECT_EQ(db_stream_next_feature_id(stream.get(), 1), 42);
  EXPECT_EQ(g_fid_layer, 12);

  int32_t id = 0;
  EXPECT_EQ(DB_stream_get_rastercolumn_id(stream.get(), nullptr), TQ_NULL_ARGUMENT);
  EXPECT_EQ(DB_stream_set_rastercolumn_id(stream.get(), 5), 0);
  EXPECT_EQ(DB_stream_get_rastercolumn_id(stream.get(), &id), 0);
  EXPECT_EQ(id, 5);
  // layer is a local destroyed before stream, so it has to be detached first.
  stream->layer = nullptr;
}

}  // namespace
