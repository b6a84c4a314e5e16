// Log files, states and versions through the client API against a real listener: a log file
// filled by a window query and its extent, ids added one by one and in lists (longer than one
// request carries) and combined as sets against std::set, counts, sorts, copies, lookups,
// persistence across sessions and every refusal; a child state edited and closed, a version
// moved onto it that sees its edits while its parent state does not, and a version's locks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/outside/vekapi/vekapi_fixture.h"
#include "tests/support/test_support.h"
#include "vek/channel.h"
#include "vek/tq_layerinfo.h"
#include "vek/vek_codes.h"

namespace {

using namespace vek::test::api;
using VekapiLogFiles = vek::test::wire::Instance;
using VekapiLogWindows = vek::test::wire::Instance;
using VekapiVersions = vek::test::wire::Instance;
using Ids = std::set<int32_t>;

// Drives the client API against a running listener: tables are made and registered, rows or ids
// are written through streams and log descriptors, and the results are read back by separate calls
// and compared with sets and maps kept in memory. Helpers that use ASSERT return early on failure,
// so their callers look at HasFatalFailure before going on, while helpers that use EXPECT record
// the failure and still return a value. The version tests depend on order: a parent state is
// closed, a child is made under it and opened, and edits go through a stream set to that child.
// Streams sit in scopes inside that of their connection, so they are freed first.
constexpr int32_t kLayerCreate = 3;

// Column lists are passed as arrays of plain char pointers, which string literals cannot supply,
// so these names live in writable arrays.
char kId[] = "ID";
char kShape[] = "SHAPE";
char kValue[] = "V";

// A null setting stands for the native transport; the tests also use it to tell the two passes
// apart when they choose table names, seeds and sizes.
struct Transport {
  const char* name;
  const char* setting;  // VEKTRANSPORT
};
constexpr Transport kTransports[] = {{"native", nullptr}, {"xdr", "XDR"}};

// A table with a row-id column ID the system numbers, registered (versioned when asked), and
// with its other columns: a layer's SHAPE or an integer V.
void make_table(TQ_CONNECTION* c, const std::string& table, bool layer, bool versioned = false) {
  // Zeroing both definitions matters because only some fields are filled in below.
  TQ_COLUMN_DEF columns[2] = {};
  std::strcpy(columns[0].column_name, "ID");
  columns[0].column_type = TQ_INTEGER;
  columns[0].size = 10;
  if (!layer) {
    std::strcpy(columns[1].column_name, "V");
    columns[1].column_type = TQ_INTEGER;
    columns[1].size = 10;
    columns[1].nulls_allowed = 1;
  }
  // A layer's table is created with ID alone; its SHAPE column comes from the layer request
  // further down, not from this call.
  ASSERT_EQ(TQ_table_create(c, table.c_str(), layer ? 1 : 2, columns, nullptr), 0);
  TQ_REGINFO* reg = nullptr;
  ASSERT_EQ(TQ_reginfo_create(&reg), 0);
  EXPECT_EQ(TQ_reginfo_set_table_name(reg, ("VEK." + table).c_str()), 0);
  EXPECT_EQ(TQ_reginfo_set_rowid_column(reg, "ID", TQ_REGINFO_ROWID_VEK), 0);
  EXPECT_EQ(TQ_reginfo_set_multiversion(reg, versioned ? 1 : 0), 0);
  // The code is kept so that reg is freed before the ASSERT, which would leave the function and
  // skip the free.
  const int rc = TQ_registration_create(c, reg);
  TQ_reginfo_free(reg);
  ASSERT_EQ(rc, 0);
  if (!layer) return;
  // Coordinates are system units: the extent of a log file compares with the boxes as sent.
  TQ_LAYERINFO info{};
  // Four bytes take in the terminating null of the three-letter tag.
  std::memcpy(info.tag, "LaY", 4);
  std::strcpy(info.owner, "VEK");
  std::strcpy(info.table_name, table.c_str());
  std::strcpy(info.spatial_column, "SHAPE");
  info.layer_flags = 0x1000000 | TQ_SHAPE_TYPE_AREA;
  info.grid_sizes[0] = 100.0;
  info.minimum_id = 1;
  ASSERT_EQ(SgCoordRefCreate(&info.coordref), 0);
  std::vector<char> text(SG_COORDREF_TEXT_SIZE, '\0');
  // The coordref borrows the vector's buffer for its text. The pointer is set back to null before
  // SgCoordRefFree, because the vector owns that memory and releases it itself.
  info.coordref->srtext = text.data();
  SgCoordRefSetXY(info.coordref, 0.0, 0.0, 1.0);
  int32_t status = 0, id = 0;
  // The request is written, flushed and only then is the status read; without the flush it could
  // still sit in the buffer while the client waits for a reply. The chain stops at the first step
  // that fails.
  const bool sent = TQS_srvr_command(c->channel, kLayerCreate) == 0 &&
                    CH_write_layer(c->channel, &info) == 0 && CH_flush(c->channel) == 0 &&
                    CH_read_long(c->channel, &status) == 0;
  info.coordref->srtext = nullptr;
  SgCoordRefFree(info.coordref);
  // The result is judged only after the coordref is released, since a failing ASSERT returns at
  // once.
  ASSERT_TRUE(sent);
  ASSERT_EQ(status, 0);
  // The new layer's id follows a zero status. It is not used, but left unread it would stand in
  // front of the next reply on this channel.
  ASSERT_EQ(CH_read_long(c->channel, &id), 0);
}

// Ties a stream to a scope, so a failing ASSERT in a test still frees it. A constructor cannot use
// ASSERT, so a failed creation is recorded and the test runs on with whatever s holds.
struct Stream {
  TQ_STREAM* s = nullptr;
  explicit Stream(TQ_CONNECTION* c) { EXPECT_EQ(TQ_stream_create(c, &s), 0); }
  ~Stream() { TQ_stream_free(s); }
};

// Does for a shape what Stream does for a stream. The coordref passed in usually belongs to a
// stream, so the shape is declared after that stream and is destroyed before it.
struct Shape {
  FEATURE_STRUCT* f = nullptr;
  explicit Shape(const COORDREF* ref) { EXPECT_EQ(SgShapeCreate(ref, &f), 0); }
  ~Shape() { SgShapeFree(f); }
};

// Every id of a log file, read through a reader in batches of at most max.
Ids read_ids(TQ_CONNECTION* c, const std::string& name, int32_t max = 1000) {
  Ids ids;
  int32_t log = 0;
  // A reader names no table: the log file already knows its target.
  EXPECT_EQ(TQ_log_open(c, name.c_str(), nullptr, TQ_LOG_OPEN_READ, 0, &log), 0) << name;
  std::vector<int32_t> batch(static_cast<std::size_t>(max));
  int rc = 0;
  // The bound keeps a reader that never reports its end from hanging the test; the check for
  // TQ_FINISHED after the loop then fails.
  for (int k = 0; k < 100000; ++k) {
    int32_t n = -1;
    rc = TQ_log_get_id_list(c, log, max, &n, batch.data());
    if (rc != 0) {
      // The end is a call of its own: ids come with code 0, and the call after the last batch
      // returns TQ_FINISHED with a count of 0.
      EXPECT_EQ(n, 0) << "the end brings no ids";
      break;
    }
    EXPECT_GT(n, 0);
    EXPECT_LE(n, max);
    // A set drops repeats and order, so tests that care about repeated ids have to compare counts
    // as well.
    ids.insert(batch.begin(), batch.begin() + n);
  }
  EXPECT_EQ(rc, TQ_FINISHED);
  EXPECT_EQ(TQ_log_close(c, log), 0);
  return ids;
}

// A log file over the table's row ids, written with ids (the first few one by one).
void write_log(TQ_CONNECTION* c, const std::string& name, const std::string& table,
               const std::vector<int32_t>& ids) {
  int32_t log = 0;
  ASSERT_EQ(TQ_log_open(c, name.c_str(), table.c_str(), TQ_LOG_OPEN_NEW, 0, &log), 0) << name;
  // Both ways of adding are used: of 2500 ids, 25 go singly and 2475 in a list. With 25 or fewer,
  // as in the short logs, the list call gets a count of 0, which must succeed too.
  const std::size_t singles = std::min<std::size_t>(ids.size(), 25);
  for (std::size_t k = 0; k < singles; ++k) ASSERT_EQ(TQ_log_add_id(c, log, ids[k]), 0);
  ASSERT_EQ(
      TQ_log_add_id_list(c, log, static_cast<int32_t>(ids.size() - singles), ids.data() + singles),
      0);
  ASSERT_EQ(TQ_log_close(c, log), 0);
}

// Copies the names out and then frees the whole list, so the caller must not touch list afterwards
// and may reuse the pointer for its next lookup.
std::vector<std::string> names_of(TQ_LOGINFO** list, int32_t count) {
  std::vector<std::string> out;
  for (int32_t k = 0; k < count; ++k) {
    char name[TQ_LOG_NAME_SIZE];
    EXPECT_EQ(TQ_loginfo_get_name(list[k], name), 0);
    out.emplace_back(name);
  }
  TQ_loginfo_free_list(list, count);
  return out;
}

bool listed(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

VEK_DATABASE_SUITE(VekapiLogWindows);

TEST_F(VekapiLogWindows, AWindowQueryFillsALogFileWhoseExtentIsItsFeatures) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  Connection c;
  ASSERT_EQ(c.open(listener.instance(), "vek", password()), 0) << c.error.message;
  make_table(c.c, "API_LOGQ", true);
  // An ASSERT inside make_table leaves only that helper, so the test has to stop itself here.
  if (HasFatalFailure()) return;

  // The fixed seed makes a failure repeatable with the same standard library.
  std::mt19937 random(11);
  // Doubled below, these give lower corners from 0 to 798 and sides from 2 to 30.
  std::uniform_int_distribution<int32_t> place(0, 399), size(1, 15);
  std::map<int32_t, ENVELOPE> boxes;
  {
    Stream st(c.c);
    // The ids come from the row-id reserve.
    char* columns[2] = {kId, kShape};
    ASSERT_EQ(TQ_stream_insert_table(st.s, "API_LOGQ", 2, columns), 0);
    // The coordrefs array counts from 0 while column numbers count from 1: entry 1 here and column
    // 2 in the set_shape call are both SHAPE.
    Shape shape(st.s->coordrefs[1]);
    for (int k = 0; k < 400; ++k) {
      // Even corners: a window's odd edges never touch a box.
      const int32_t x = 2 * place(random), y = 2 * place(random);
      const ENVELOPE e{x, y, x + 2 * size(random), y + 2 * size(random)};
      const TQ_ENVELOPE t{double(e.minx), double(e.miny), double(e.maxx), double(e.maxy)};
      ASSERT_EQ(SgShapeGenerateRectangle(&t, shape.f), 0);
      // Only SHAPE is set. ID stays unset, and the server's number for the row is fetched after
      // the execute to key the box in the map.
      ASSERT_EQ(TQ_stream_set_shape(st.s, 2, shape.f), 0);
      ASSERT_EQ(TQ_stream_execute(st.s), 0) << k;
      int32_t id = 0;
      ASSERT_EQ(TQ_stream_last_inserted_row_id(st.s, &id), 0);
      boxes[id] = e;
    }
  }

  // Boxes have even corners, so one ending at x = 100 misses this window and one ending at 102
  // overlaps it. None ends exactly on 101, so it does not matter whether touching counts as a hit.
  const ENVELOPE window{101, 151, 401, 351};
  Ids expected;
  for (const auto& [id, e] : boxes)
    if (e.minx <= window.maxx && e.maxx >= window.minx && e.miny <= window.maxy &&
        e.maxy >= window.miny)
      expected.insert(id);
  // Guards against a comparison of nearly empty sets, and makes sure the middle id taken further
  // down has ids on both sides of it.
  ASSERT_GT(expected.size(), 10u);

  int32_t log = 0;
  ASSERT_EQ(TQ_log_open(c.c, "API_WINDOW", "API_LOGQ", TQ_LOG_OPEN_NEW, 0, &log), 0);
  {
    // The log file comes before the query's set-up, which finds its row-id column.
    Stream st(c.c);
    ASSERT_EQ(TQ_stream_set_logfile(st.s, log, 1), 0);
    // The construct takes writable char pointers, so the table name and where clause live in
    // strings that last as long as the stream's work.
    std::string table = "VEK.API_LOGQ";
    char* tables[1] = {table.data()};
    std::string where = "ID > 0";
    TQ_SQL_CONSTRUCT construct{1, tables, where.data()};
    char* columns[2] = {kId, kShape};
    ASSERT_EQ(TQ_stream_query(st.s, 2, columns, &construct), 0);
    // The window uses the coordref the stream holds for its second column, so the shape is made
    // after the query has been set up.
    Shape window_shape(st.s->coordrefs[1]);
    const TQ_ENVELOPE w{double(window.minx), double(window.miny), double(window.maxx),
                        double(window.maxy)};
    ASSERT_EQ(SgShapeGenerateRectangle(&w, window_shape.f), 0);
    TQS_COMP_FEATURE value{};
    // The filter needs the shape inside a TQS_COMP_FEATURE, so it is copied there and then pointed
    // at the window's own coordref. Value is released at the end of the block, while window_shape
    // still exists.
    ZirShapeMemcpy(&value.shape, window_shape.f);
    value.shape.coordref = window_shape.f->coordref;
    TQ_FILTER filter{};
    filter.filter_type = TQ_FILTER_SHAPE;
    filter.shape = &value;
    std::strcpy(filter.table, table.c_str());
    std::strcpy(filter.spatial_column, "SHAPE");
    filter.search_method = SM_ENVP;
    filter.truth = 1;
    ASSERT_EQ(TQ_stream_set_spatial_constraints(st.s, 1, 0, 1, &filter), 0);
    // Executing is enough to fill the log file: no row is fetched here, yet the counts taken below
    // must already be complete.
    ASSERT_EQ(TQ_stream_execute(st.s), 0);
    TQS_comp_feature_free(&value);
  }
  // The log is still open from before the query, so both counts come through the same descriptor
  // that the stream filled.
  EXPECT_EQ(TQ_log_count(c.c, log), static_cast<int>(expected.size()));
  EXPECT_EQ(TQ_log_count_ids(c.c, log), static_cast<int>(expected.size()));
  ASSERT_EQ(TQ_log_close(c.c, log), 0);
  EXPECT_EQ(read_ids(c.c, "API_WINDOW"), expected);

  // The extent of the log file is the envelope of its features; a where clause keeps some.
  const auto envelope_of = [&](const std::function<bool(int32_t)>& keep) {
    // The start is inside out, with a lower edge of 1 above an upper edge of 0. It is returned
    // unchanged if no id is kept, which is how the loop below recognises an extent of nothing.
    TQ_ENVELOPE e{1, 1, 0, 0};
    bool first = true;
    for (int32_t id : expected) {
      if (!keep(id)) continue;
      const ENVELOPE& b = boxes[id];
      // The first kept box replaces the start value. Without this, a lower edge of 300 would lose
      // to the initial 1 and the extent would reach too far.
      if (first) e = TQ_ENVELOPE{double(b.minx), double(b.miny), double(b.maxx), double(b.maxy)};
      e.minx = std::min(e.minx, double(b.minx));
      e.miny = std::min(e.miny, double(b.miny));
      e.maxx = std::max(e.maxx, double(b.maxx));
      e.maxy = std::max(e.maxy, double(b.maxy));
      first = false;
    }
    return e;
  };
  // The id at position size / 2 is used, so with 20 ids the clause keeps the ten smallest.
  const int32_t middle = *std::next(expected.begin(), static_cast<long>(expected.size() / 2));
  const std::string below = "ID < " + std::to_string(middle);
  // The null and the empty where clause are separate cases that must give the same full extent:
  // one passes no construct, the other a construct that selects nothing out.
  struct Case {
    const char* what;
    const char* where;  // null: no construct
    std::function<bool(int32_t)> keep;
  } cases[] = {
      {"no construct", nullptr, [](int32_t) { return true; }},
      {"an empty where clause", "", [](int32_t) { return true; }},
      {"ids below the middle", below.c_str(), [&](int32_t id) { return id < middle; }},
      {"none", "ID < 0", [](int32_t) { return false; }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    TQ_SQL_CONSTRUCT* construct = nullptr;
    ASSERT_EQ(TQ_sql_construct_alloc(1, &construct), 0);
    std::strcpy(construct->tables[0], "VEK.API_LOGQ");
    // Copied into a writable string because where_clause is a plain char pointer; the string
    // outlives the call that reads it.
    std::string where = k.where != nullptr ? k.where : "";
    construct->where_clause = where.data();
    TQ_ENVELOPE got{};
    // Starting at -1 shows that the zeros expected for a layer without Z are really written by the
    // call.
    double low = -1, high = -1;
    ASSERT_EQ(TQ_log_calculate_extent(c.c, "API_WINDOW", &got, &low, &high,
                                      k.where != nullptr ? construct : nullptr),
              0);
    TQ_sql_construct_free(construct);
    const TQ_ENVELOPE want = envelope_of(k.keep);
    // An empty result is compared only by being inside out, on the x axis, since its exact numbers
    // are not fixed here.
    if (want.minx > want.maxx) {
      EXPECT_GT(got.minx, got.maxx) << "an extent of nothing";
      continue;
    }
    EXPECT_DOUBLE_EQ(got.minx, want.minx);
    EXPECT_DOUBLE_EQ(got.miny, want.miny);
    EXPECT_DOUBLE_EQ(got.maxx, want.maxx);
    EXPECT_DOUBLE_EQ(got.maxy, want.maxy);
    EXPECT_EQ(low, 0.0) << "a layer without Z";
    EXPECT_EQ(high, 0.0);
  }
  // A where clause is one expression of the client's; more than that is refused.
  TQ_SQL_CONSTRUCT construct{};
  // Put inside one pair of brackets, this text would become (ID > 0) OR (1 = 1), which is well
  // formed but is two expressions. Its own brackets do not balance, and it has to be refused.
  std::string two = "ID > 0) OR (1 = 1";
  construct.where_clause = two.data();
  TQ_ENVELOPE got{};
  double low = 0, high = 0;
  EXPECT_EQ(TQ_log_calculate_extent(c.c, "API_WINDOW", &got, &low, &high, &construct),
            TQ_INVALID_ARGUMENT);
  EXPECT_EQ(TQ_log_calculate_extent(c.c, "API_NO_SUCH_LOG", &got, &low, &high, nullptr),
            TQ_LOG_NOEXIST);
  EXPECT_EQ(TQ_log_calculate_extent(c.c, "API_WINDOW", nullptr, &low, &high, nullptr),
            TQ_NULL_ARGUMENT);
}

VEK_DATABASE_SUITE(VekapiLogFiles);

TEST_F(VekapiLogFiles, SetsCombineAsStdSetsDoOnBothTransports) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  for (const Transport& t : kTransports) {
    SCOPED_TRACE(t.name);
    // Declared before the connection so that it is in force when open runs; locals are destroyed
    // in reverse order, so it also outlasts the connection.
    Setting transport("VEKTRANSPORT", t.setting);
    Connection c;
    ASSERT_EQ(c.open(listener.instance(), "vek", password()), 0) << c.error.message;
    // Each pass has its own table, API_LOGS_N or API_LOGS_X, since both run against the same
    // listener and the lookup by table further down counts its log files.
    const std::string table = std::string("API_LOGS_") + (t.setting == nullptr ? "N" : "X");
    make_table(c.c, table, false);
    if (HasFatalFailure()) return;

    std::mt19937 random(t.setting == nullptr ? 3 : 5);
    // Drawing 2500 numbers out of 4000 gives repeats within each list and a large overlap between
    // the two, so no set operation has a trivial answer.
    std::uniform_int_distribution<int32_t> id(1, 4000);
    std::vector<int32_t> a_ids(2500), b_ids(2500);
    for (int32_t& v : a_ids) v = id(random);
    for (int32_t& v : b_ids) v = id(random);
    // Ids of 0 or less are skipped.
    a_ids[3] = 0;
    // Position 3 is among the 25 ids that write_log adds singly and position 700 falls in the
    // list, so both ways of adding must skip an id that is not positive.
    a_ids[700] = -9;
    const Ids a(a_ids.begin(), a_ids.end()), b(b_ids.begin(), b_ids.end());
    // The log file is expected to hold only the positive ids, so this set and not a is the left
    // side of each operation below.
    Ids a_valid;
    std::copy_if(a.begin(), a.end(), std::inserter(a_valid, a_valid.end()),
                 [](int32_t v) { return v > 0; });
    write_log(c.c, "API_A", table, a_ids);
    write_log(c.c, "API_B", table, b_ids);
    ASSERT_FALSE(HasFatalFailure());
    // With batches of 97 the last one is normally partial, which tests the count that comes back
    // with it. The ASSERT stops here because wrong inputs would make the combinations meaningless.
    ASSERT_EQ(read_ids(c.c, "API_A", 97), a_valid) << "read back in odd batches";

    // The expected sets are computed by the standard algorithms, which need sorted ranges;
    // std::set supplies them in order.
    struct Operation {
      int32_t code;
      const char* result;
      std::function<Ids()> expect;
    } operations[] = {
        {TQ_LOG_INTERSECTION, "API_AND",
         [&] {
           Ids r;
           std::set_intersection(a_valid.begin(), a_valid.end(), b.begin(), b.end(),
                                 std::inserter(r, r.end()));
           return r;
         }},
        {TQ_LOG_UNION, "API_OR",
         [&] {
           Ids r;
           std::set_union(a_valid.begin(), a_valid.end(), b.begin(), b.end(),
                          std::inserter(r, r.end()));
           return r;
         }},
        {TQ_LOG_DIFFERENCE, "API_MINUS",
         [&] {
           Ids r;
           std::set_difference(a_valid.begin(), a_valid.end(), b.begin(), b.end(),
                               std::inserter(r, r.end()));
           return r;
         }},
        {TQ_LOG_SYMMETRIC_DIFFERENCE, "API_XOR",
         [&] {
           Ids r;
           std::set_symmetric_difference(a_valid.begin(), a_valid.end(), b.begin(), b.end(),
                                         std::inserter(r, r.end()));
           return r;
         }},
    };
    for (const Operation& op : operations) {
      SCOPED_TRACE(op.result);
      ASSERT_EQ(TQ_log_combine(c.c, "API_A", "API_B", op.result, op.code), 0);
      const Ids want = op.expect();
      EXPECT_EQ(read_ids(c.c, op.result), want);
      int32_t log = 0;
      ASSERT_EQ(TQ_log_open(c.c, op.result, nullptr, TQ_LOG_OPEN_READ, 0, &log), 0);
      // read_ids would hide repeats, so the server's count is compared with the size of the set as
      // well.
      EXPECT_EQ(TQ_log_count(c.c, log), static_cast<int>(want.size()));
      EXPECT_EQ(TQ_log_close(c.c, log), 0);
    }
    // A result may take the name of an input.
    ASSERT_EQ(TQ_log_copy(c.c, "API_A", "API_A2"), 0);
    EXPECT_EQ(read_ids(c.c, "API_A2"), a_valid);
    // Here the result overwrites the left input. API_A2 is a copy of API_A, so the union must
    // equal API_OR, made earlier from the originals.
    ASSERT_EQ(TQ_log_combine(c.c, "API_A2", "API_B", "API_A2", TQ_LOG_UNION), 0);
    EXPECT_EQ(read_ids(c.c, "API_A2"), read_ids(c.c, "API_OR"));

    // Duplicates: counted once, and gone after a sort.
    write_log(c.c, "API_DUP", table, {5, 5, 6, 6, 6, 7});
    EXPECT_EQ(TQ_log_sort(c.c, "API_DUP"), 0);
    EXPECT_EQ(read_ids(c.c, "API_DUP"), (Ids{5, 6, 7}));

    // More ids than one request carries go in several (XDR carries the fewest).
    std::vector<int32_t> many(t.setting == nullptr ? 1000 : 40001);
    for (std::size_t k = 0; k < many.size(); ++k) many[k] = static_cast<int32_t>(k + 1);
    write_log(c.c, "API_MANY", table, many);
    // Reading 40001 ids with room for 40000 takes at least two batches, and the size alone is
    // compared because the ids run from 1 without gaps.
    EXPECT_EQ(read_ids(c.c, "API_MANY", 40000).size(), many.size());

    // Lookups by name, owner and table.
    TQ_LOGINFO* info = nullptr;
    ASSERT_EQ(TQ_loginfo_create(&info), 0);
    ASSERT_EQ(TQ_log_get_by_name(c.c, "API_A", info), 0);
    char name[TQ_LOG_NAME_SIZE], target[TQ_LOG_NAME_SIZE], column[TQ_LOG_COLUMN_SIZE];
    int32_t kind = 0, log_id = 0;
    EXPECT_EQ(TQ_loginfo_get_name(info, name), 0);
    // The log was created as plain API_A, and the lookup returns it with its owner in front.
    EXPECT_STREQ(name, "VEK.API_A");
    EXPECT_EQ(TQ_loginfo_get_target_object(info, &kind, target, column), 0);
    EXPECT_EQ(kind, TQ_LOGINFO_TARGET_TABLE);
    EXPECT_EQ(std::string(target), "VEK." + table);
    EXPECT_EQ(TQ_loginfo_get_id(info, &log_id), 0);
    EXPECT_GT(log_id, 0);
    TQ_loginfo_free(info);
    // An empty owner must give the same answers here as the connected user's own name.
    for (const char* owner : {"", "VEK"}) {
      TQ_LOGINFO** list = nullptr;
      int32_t count = 0;
      ASSERT_EQ(TQ_log_get_by_owner(c.c, owner, &list, &count), 0);
      const auto names = names_of(list, count);
      EXPECT_TRUE(listed(names, "VEK.API_XOR")) << owner;
      ASSERT_EQ(TQ_log_get_by_table(c.c, owner, table.c_str(), &list, &count), 0);
      // All nine count as logs of this table, including the combined results and the copy, so they
      // take over the target of their inputs. The check has to come before API_A2 is deleted
      // below.
      EXPECT_EQ(names_of(list, count).size(), 9u) << "A, B, the four results, A2, DUP, MANY";
    }

    char made[TQ_LOG_NAME_SIZE] = {}, next[TQ_LOG_NAME_SIZE] = {};
    ASSERT_EQ(TQ_log_make_name(c.c, made), 0);
    ASSERT_EQ(TQ_log_make_name(c.c, next), 0);
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // prefix. Calling twice in a row must not give the same name again.
    EXPECT_EQ(std::string(made).rfind("VEK.XX", 0), 0u) << made;
    EXPECT_STRNE(made, next);

    ASSERT_EQ(TQ_log_delete(c.c, "API_A2"), 0);
    TQ_LOGINFO* gone = nullptr;
    ASSERT_EQ(TQ_loginfo_create(&gone), 0);
    EXPECT_EQ(TQ_log_get_by_name(c.c, "API_A2", gone), TQ_LOG_NOEXIST);
    TQ_loginfo_free(gone);
  }
}

// Log files through description objects, kept for the session or beyond it.
TEST_F(VekapiLogFiles, PersistentLogFilesOutliveTheirSessionAndSessionOnesDoNot) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  {
    // This scope is the first session: leaving it closes the connection, which is the moment the
    // two kinds of log file part ways.
    Connection c;
    ASSERT_EQ(c.open(listener.instance(), "vek", password()), 0) << c.error.message;
    make_table(c.c, "API_LOGP", false);
    if (HasFatalFailure()) return;
    // Both files go through identical steps and differ only in the persistence flag, so a
    // difference in the second session can come from nothing else.
    for (const auto& [name, persistent] : {std::pair{"API_KEPT", 1}, std::pair{"API_SESSION", 0}}) {
      TQ_LOGINFO* info = nullptr;
      ASSERT_EQ(TQ_loginfo_create(&info), 0);
      ASSERT_EQ(TQ_loginfo_set_name(info, name), 0);
      ASSERT_EQ(TQ_loginfo_set_target_object(info, TQ_LOGINFO_TARGET_TABLE, "API_LOGP", nullptr),
                0);
      ASSERT_EQ(TQ_loginfo_set_persistence(info, persistent), 0);
      ASSERT_EQ(TQ_log_create(c.c, info), 0) << name;
      int32_t id = 0;
      EXPECT_EQ(TQ_loginfo_get_id(info, &id), 0);
      EXPECT_GT(id, 0) << "the object takes the new log file's id";
      int32_t log = 0;
      // Opened through the object just passed to create, in write mode since the log file already
      // exists.
      ASSERT_EQ(TQ_log_open_log(c.c, info, TQ_LOG_OPEN_WRITE, &log), 0);
      const int32_t ids[] = {10, 20, 30};
      ASSERT_EQ(TQ_log_add_id_list(c.c, log, 3, ids), 0);
      ASSERT_EQ(TQ_log_close(c.c, log), 0);
      TQ_loginfo_free(info);
    }
    // A persistence altered to the session and back.
    TQ_LOGINFO* info = nullptr;
    ASSERT_EQ(TQ_loginfo_create(&info), 0);
    ASSERT_EQ(TQ_log_get_by_name(c.c, "API_KEPT", info), 0);
    EXPECT_NE(TQ_loginfo_is_persistent(info), 0);
    ASSERT_EQ(TQ_loginfo_set_persistence(info, 0), 0);
    ASSERT_EQ(TQ_log_alter(c.c, info), 0);
    // The object is filled again from the server, so the check sees the stored flag and not the
    // value set locally two lines before.
    ASSERT_EQ(TQ_log_get_by_name(c.c, "API_KEPT", info), 0);
    EXPECT_EQ(TQ_loginfo_is_persistent(info), 0);
    // Persistence has to be back on before the scope ends, or API_KEPT would go with this session
    // and the reads below would fail.
    ASSERT_EQ(TQ_loginfo_set_persistence(info, 1), 0);
    ASSERT_EQ(TQ_log_alter(c.c, info), 0);
    TQ_loginfo_free(info);
  }
  Connection c;
  ASSERT_EQ(c.open(listener.instance(), "vek", password()), 0) << c.error.message;
  // Finding the ids as well as the name shows that the contents outlive the session, not just the
  // description.
  EXPECT_EQ(read_ids(c.c, "API_KEPT"), (Ids{10, 20, 30}));
  TQ_LOGINFO* info = nullptr;
  ASSERT_EQ(TQ_loginfo_create(&info), 0);
  EXPECT_EQ(TQ_log_get_by_name(c.c, "API_SESSION", info), TQ_LOG_NOEXIST);
  TQ_loginfo_free(info);
}

TEST_F(VekapiLogFiles, RefusalsComeWithTheirCodes) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  Connection c;
  ASSERT_EQ(c.open(listener.instance(), "vek", password()), 0) << c.error.message;
  make_table(c.c, "API_LOGR", false);
  if (HasFatalFailure()) return;
  write_log(c.c, "API_R1", "API_LOGR", {1, 2, 3});
  int32_t reader = 0;
  // This reader stays open through the whole table of refusals: one row tries to write to it, and
  // another tries to delete its log file while it is open.
  ASSERT_EQ(TQ_log_open(c.c, "API_R1", nullptr, TQ_LOG_OPEN_READ, 0, &reader), 0);

  // Without room for a terminating null, this name is one character over the longest that fits.
  const std::string too_long(TQ_LOG_NAME_SIZE, 'L');
  const int32_t one = 1;
  int32_t log = 0, count = 0, ids[4] = {};
  // The calls are stored and run later, in order, against the shared variables they capture. The
  // negative count is tried on a reader and still expects TQ_INVALID_ARGUMENT, so the count is
  // checked before the right to write.
  struct Refusal {
    const char* what;
    std::function<int()> call;
    int code;
  } refusals[] = {
      {"a name longer than its field",
       [&] { return TQ_log_open(c.c, too_long.c_str(), "API_LOGR", 1, 0, &log); },
       TQ_INVALID_ARGUMENT},
      {"an empty name", [&] { return TQ_log_delete(c.c, ""); }, TQ_INVALID_ARGUMENT},
      {"no name", [&] { return TQ_log_sort(c.c, nullptr); }, TQ_NULL_ARGUMENT},
      {"mode 4", [&] { return TQ_log_open(c.c, "API_R2", "API_LOGR", 4, 0, &log); },
       TQ_INVALID_ARGUMENT},
      {"creating one that exists",
       [&] { return TQ_log_open(c.c, "API_R1", "API_LOGR", TQ_LOG_OPEN_CREATE, 0, &log); },
       TQ_LOG_EXISTS},
      {"writing one that does not exist",
       [&] { return TQ_log_open(c.c, "API_R9", "API_LOGR", TQ_LOG_OPEN_WRITE, 0, &log); },
       TQ_LOG_NOEXIST},
      {"reading one that does not exist",
       [&] { return TQ_log_open(c.c, "API_R9", nullptr, TQ_LOG_OPEN_READ, 0, &log); },
       TQ_LOG_NOEXIST},
      {"writing to a reader", [&] { return TQ_log_add_id_list(c.c, reader, 1, &one); },
       TQ_LOG_NOT_ALLOWED},
      {"a negative count", [&] { return TQ_log_add_id_list(c.c, reader, -1, &one); },
       TQ_INVALID_ARGUMENT},
      {"an unknown descriptor", [&] { return TQ_log_add_id(c.c, 9999, 1); },
       TQ_LOG_INVALID_DESCRIPTOR},
      {"counting an unknown descriptor", [&] { return TQ_log_count(c.c, 9999); },
       TQ_LOG_INVALID_DESCRIPTOR},
      {"reading an unknown descriptor",
       [&] { return TQ_log_get_id_list(c.c, 9999, 4, &count, ids); }, TQ_LOG_INVALID_DESCRIPTOR},
      {"deleting one open in the session", [&] { return TQ_log_delete(c.c, "API_R1"); },
       TQ_LOG_IS_OPEN},
      {"combining with operation 5",
       [&] { return TQ_log_combine(c.c, "API_R1", "API_R1", "API_R3", 5); }, TQ_INVALID_ARGUMENT},
      {"combining one that does not exist",
       [&] { return TQ_log_combine(c.c, "API_R8", "API_R9", "API_R3", 1); }, TQ_LOG_NOEXIST},
      {"sorting one that does not exist", [&] { return TQ_log_sort(c.c, "API_R9"); },
       TQ_LOG_NOEXIST},
      {"an open object that is not one",
       [&] {
         TQ_LOGINFO fake{};
         return TQ_log_open_log(c.c, &fake, 0, &log);
       },
       -249},
  };
  // EXPECT lets the remaining rows run when one code differs, and the row's text tells which one
  // it was.
  for (const Refusal& r : refusals) EXPECT_EQ(r.call(), r.code) << r.what;
  EXPECT_EQ(TQ_log_close(c.c, reader), 0);
  EXPECT_EQ(TQ_log_close(c.c, reader), TQ_LOG_INVALID_DESCRIPTOR) << "closed once";
  TQ_LOGINFO* info = nullptr;
  ASSERT_EQ(TQ_loginfo_create(&info), 0);
  // API_R3 was the result name in both refused combinations, so a refusal must not leave an empty
  // log file behind.
  EXPECT_EQ(TQ_log_get_by_name(c.c, "API_R3", info), TQ_LOG_NOEXIST) << "no result was left";
  TQ_loginfo_free(info);
}

VEK_DATABASE_SUITE(VekapiVersions);

// The integer column of the rows of one of a registration's versioning tables (prefix "A"
// the adds, "E" the equivalences) that where selects: the server's queries of those tables
// read them as they stand.
std::vector<int32_t> versioning_rows(TQ_CONNECTION* c, const std::string& registered,
                                     const char* prefix, char* column, const std::string& where) {
  // The versioning tables carry the registration's id in their names, so the id is looked up first
  // and the query is made on that table directly.
  std::vector<int32_t> values;
  TQ_REGINFO* reg = nullptr;
  EXPECT_EQ(TQ_reginfo_create(&reg), 0);
  EXPECT_EQ(TQ_registration_get_info(c, ("VEK." + registered).c_str(), reg), 0);
  int32_t registration = 0;
  EXPECT_EQ(TQ_reginfo_get_id(reg, &registration), 0);
  TQ_reginfo_free(reg);
  Stream st(c);
  // For registration 12 and prefix "A" this gives VEK.A12.
  std::string table = "VEK." + std::string(prefix) + std::to_string(registration);
  char* tables[1] = {table.data()};
  std::string where_text = where;
  TQ_SQL_CONSTRUCT construct{1, tables, where_text.data()};
  char* columns[1] = {column};
  EXPECT_EQ(TQ_stream_query(st.s, 1, columns, &construct), 0);
  EXPECT_EQ(TQ_stream_execute(st.s), 0);
  int rc = 0;
  while ((rc = TQ_stream_fetch(st.s)) == 0) {
    int32_t v = 0;
    EXPECT_EQ(TQ_stream_get_integer(st.s, 1, &v), 0);
    values.push_back(v);
  }
  // Any other code would mean that the loop stopped on an error and the list is incomplete.
  EXPECT_EQ(rc, TQ_FINISHED);
  return values;
}

// The ids of a registered table's rows that a state added: the rows of its adds table in that
// state.
Ids rows_added_in_state(TQ_CONNECTION* c, int32_t state, const std::string& business = "API_MV",
                        char* id_column = kId) {
  const std::vector<int32_t> ids =
      versioning_rows(c, business, "A", id_column, "vek_state_id = " + std::to_string(state));
  // Returned as a set, so a row added twice in one state would not show; the comparison is by id
  // only.
  return Ids(ids.begin(), ids.end());
}

// The ids and values V of table's rows as a stream set to state sees them (null: a stream
// without a state, which reads the table as it stands); a NULL V as -1.
std::map<int32_t, int32_t> values_in(TQ_CONNECTION* c, const std::string& table,
                                     const int32_t* state) {
  std::map<int32_t, int32_t> got;
  Stream st(c);
  if (state != nullptr) {
    // The state has to be set before the query so that the rows are chosen for it.
    EXPECT_EQ(TQ_stream_set_state(st.s, *state, -1, 0), 0);
  }
  std::string qualified = "VEK." + table;
  char* tables[1] = {qualified.data()};
  TQ_SQL_CONSTRUCT construct{1, tables, nullptr};
  char* columns[2] = {kId, kValue};
  EXPECT_EQ(TQ_stream_query(st.s, 2, columns, &construct), 0);
  EXPECT_EQ(TQ_stream_execute(st.s), 0);
  int rc = 0;
  while ((rc = TQ_stream_fetch(st.s)) == 0) {
    int32_t id = 0, v = -1;
    EXPECT_EQ(TQ_stream_get_integer(st.s, 1, &id), 0);
    const int got_v = TQ_stream_get_integer(st.s, 2, &v);
    // A NULL comes back as a code of its own and not as a failure, so both codes are accepted and
    // the NULL is then stored as -1.
    EXPECT_TRUE(got_v == 0 || got_v == TQ_NULL_VALUE) << got_v;
    got[id] = got_v == 0 ? v : -1;
  }
  EXPECT_EQ(rc, TQ_FINISHED);
  return got;
}

// The number of rows of a registration's equivalence table that name row.
int equivalences_of(TQ_CONNECTION* c, const std::string& table, int32_t row) {
  char column[] = "VEK_ROW_ID";
  return static_cast<int>(
      versioning_rows(c, table, "E", column, "vek_row_id = " + std::to_string(row)).size());
}

// The state of the DEFAULT version, closed, and a new open child of it.
std::pair<int32_t, int32_t> closed_parent_and_open_child(TQ_CONNECTION* c) {
  TQ_VERSIONINFO* base = nullptr;
  EXPECT_EQ(TQ_versioninfo_create(&base), 0);
  EXPECT_EQ(TQ_version_get_info(c, "DEFAULT", base), 0);
  int32_t parent = -1;
  EXPECT_EQ(TQ_versioninfo_get_state_id(base, &parent), 0);
  TQ_versioninfo_free(base);
  TQ_STATEINFO* parent_state = nullptr;
  TQ_STATEINFO* child = nullptr;
  EXPECT_EQ(TQ_stateinfo_create(&parent_state), 0);
  EXPECT_EQ(TQ_stateinfo_create(&child), 0);
  EXPECT_EQ(TQ_state_get_info(c, parent, parent_state), 0);
  // A child can be made only under a closed parent, and DEFAULT's state may already be closed by
  // an earlier test. After closing, the record is read again, since the object still describes the
  // open state.
  if (TQ_stateinfo_is_open(parent_state) != 0) {
    EXPECT_EQ(TQ_state_close(c, parent), 0);
    EXPECT_EQ(TQ_state_get_info(c, parent, parent_state), 0);
  }
  EXPECT_EQ(TQ_state_create(c, parent_state, parent, child), 0);
  int32_t child_id = 0;
  EXPECT_EQ(TQ_stateinfo_get_id(child, &child_id), 0);
  // The child is opened by a call of its own; the callers rely on it being open for their edits.
  EXPECT_EQ(TQ_state_open(c, child_id), 0);
  TQ_stateinfo_free(parent_state);
  TQ_stateinfo_free(child);
  return {parent, child_id};
}

TEST_F(VekapiVersions, AStreamSetToAStateQueriesAndEditsThatStatesRows) {
  // With equivalence tables, made with the registration.
  Listener listener(home(), {"VEKEQUIVS=1"});
  // The VEKEQUIVS setting is given to the listener at its start, before the table is registered,
  // because the equivalence table is made during registration.
  ASSERT_TRUE(listener.answers());
  Connection c;
  ASSERT_EQ(c.open(listener.instance(), "vek", password()), 0) << c.error.message;
  const std::string table = "API_MVQ";
  make_table(c.c, table, false, true);
  if (HasFatalFailure()) return;
  char* columns[2] = {kId, kValue};
  // Inserts through a stream (set to state when one is given); the new rows' ids.
  const auto insert = [&](const int32_t* state, std::vector<int32_t> values) {
    // The state, if there is one, is set before the insert is prepared. Only column 2, V, gets a
    // value; the ids are the server's and come back in the order of the values.
    std::vector<int32_t> ids;
    Stream st(c.c);
    if (state != nullptr) {
    EXPECT_EQ(TQ_stream_set_state(st.s, *state, -1, 0), 0);
  }
    EXPECT_EQ(TQ_stream_insert_table(st.s, table.c_str(), 2, columns), 0);
    for (int32_t v : values) {
      EXPECT_EQ(TQ_stream_set_integer(st.s, 2, &v), 0);
      EXPECT_EQ(TQ_stream_execute(st.s), 0) << v;
      int32_t id = 0;
      EXPECT_EQ(TQ_stream_last_inserted_row_id(st.s, &id), 0);
      ids.push_back(id);
    }
    return ids;
  };
  // These rows go in without a state and before the child exists, so they belong to what both
  // parent and child see.
  const std::vector<int32_t> b = insert(nullptr, {1, 2, 3});
  const auto [parent, child] = closed_parent_and_open_child(c.c);
  // The helper records its failures with EXPECT, which are not fatal, so HasFatalFailure would
  // miss them.
  if (HasFailure()) return;
  const std::vector<int32_t> a = insert(&child, {10, 11});
  // The map named in_child is the running expectation: each later step changes it by hand first or
  // right after the call and then compares the child's whole view with it.
  const std::map<int32_t, int32_t> base{{b[0], 1}, {b[1], 2}, {b[2], 3}};
  std::map<int32_t, int32_t> in_child = base;
  in_child[a[0]] = 10;
  in_child[a[1]] = 11;
  EXPECT_EQ(values_in(c.c, table, &child), in_child) << "the child's rows over its parent's";
  EXPECT_EQ(values_in(c.c, table, &parent), base) << "the child's inserts are not the parent's";
  // Without a state the stream reads the table as it stands, so the child's rows must not have
  // been written into it.
  EXPECT_EQ(values_in(c.c, table, nullptr), base);

  // An ordered update in the child: each row named by its id, in ascending order.
  {
    Stream st(c.c);
    ASSERT_EQ(TQ_stream_set_state(st.s, child, -1, 0), 0);
    // The ids must ascend. The two from b were handed out before a[0], so this order relies on
    // later inserts getting higher ids. The list mixes rows inherited from the parent with one
    // added in the child.
    const int32_t ids[3] = {b[0], b[1], a[0]};
    int32_t row = 0;
    char* names[1] = {kValue};
    // The address of row is handed over here, so the loop chooses the row for each execute by
    // assigning to that variable and not by another call.
    ASSERT_EQ(TQ_stream_update_ordered(st.s, table.c_str(), &row, ids, 3, 1, names), 0);
    for (int k = 0; k < 3; ++k) {
      row = ids[k];
      const int32_t v = 100 + k;
      ASSERT_EQ(TQ_stream_set_integer(st.s, 1, &v), 0);
      ASSERT_EQ(TQ_stream_execute(st.s), 0) << k;
    }
  }
  in_child[b[0]] = 100;
  in_child[b[1]] = 101;
  in_child[a[0]] = 102;
  EXPECT_EQ(values_in(c.c, table, &child), in_child);
  EXPECT_EQ(values_in(c.c, table, &parent), base) << "updates in the child stay there";

  // The state-row requests between the child and its parent.
  Stream st(c.c);
  // Unlike the streams above, this one also names the parent as second state, because the copy
  // takes its rows from there.
  ASSERT_EQ(TQ_stream_set_state(st.s, child, parent, 1), 0);
  ASSERT_EQ(TQ_stream_copy_state_rows(st.s, table.c_str(), &b[0], 1), 0);
  in_child[b[0]] = 1;  // the parent's version again
  ASSERT_EQ(TQ_stream_restore_rows(st.s, table.c_str(), &b[1], 1), 0);
  in_child[b[1]] = 2;  // the child's own change undone
  // Traced through: b[0] went 1, 100 and back to 1; b[1] went 2, 101 and back to 2; a[0] was not
  // touched by either request and stays 102.
  EXPECT_EQ(values_in(c.c, table, &child), in_child);
  EXPECT_EQ(values_in(c.c, table, &parent), base);
  ASSERT_EQ(TQ_stream_equivalence_rows(st.s, table.c_str(), &a[0], 1, 0), 0);
  EXPECT_GT(equivalences_of(c.c, table, a[0]), 0);
  ASSERT_EQ(TQ_stream_unequivalence_rows(st.s, table.c_str(), &a[0], 1, 0), 0);
  // The count is above zero after the first request and zero after the second, so the two undo
  // each other for this row.
  EXPECT_EQ(equivalences_of(c.c, table, a[0]), 0);
}

TEST_F(VekapiVersions, AVersionMovedOntoAnEditedChildStateHoldsItsEditsAndItsParentDoesNot) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  Connection c;
  ASSERT_EQ(c.open(listener.instance(), "vek", password()), 0) << c.error.message;
  make_table(c.c, "API_MV", false, true);
  if (HasFatalFailure()) return;

  TQ_VERSIONINFO* base = nullptr;
  ASSERT_EQ(TQ_versioninfo_create(&base), 0);
  ASSERT_EQ(TQ_version_get_info(c.c, "DEFAULT", base), 0);
  int32_t parent = -1;
  ASSERT_EQ(TQ_versioninfo_get_state_id(base, &parent), 0);
  char name[TQ_VERSIONINFO_NAME_ROOM];
  ASSERT_EQ(TQ_versioninfo_get_name(base, name), 0);
  // The lookup used the bare name, and the object comes back with the owner in front.
  EXPECT_STREQ(name, "VEK.DEFAULT");

  // A version of the user's own on the default version's state.
  TQ_VERSIONINFO* version = nullptr;
  ASSERT_EQ(TQ_versioninfo_create(&version), 0);
  ASSERT_EQ(TQ_versioninfo_set_name(version, "API_EDIT"), 0);
  ASSERT_EQ(TQ_versioninfo_set_description(version, "edits of the client API test"), 0);
  ASSERT_EQ(TQ_versioninfo_set_access(version, TQ_VERSION_ACCESS_PRIVATE), 0);
  ASSERT_EQ(TQ_versioninfo_set_state_id(version, parent), 0);
  // The same object is both the description and the place for the result, so afterwards it holds
  // the stored version with its qualified name, its id and its state. Later calls in this test
  // build on that.
  ASSERT_EQ(TQ_version_create(c.c, version, 1, version), 0);
  ASSERT_EQ(TQ_versioninfo_get_name(version, name), 0);
  EXPECT_STREQ(name, "VEK.API_EDIT");
  int32_t access = -1;
  EXPECT_EQ(TQ_versioninfo_get_access(version, &access), 0);
  EXPECT_EQ(access, TQ_VERSION_ACCESS_PRIVATE);
  // The same name again is refused.
  TQ_VERSIONINFO* second = nullptr;
  ASSERT_EQ(TQ_versioninfo_create(&second), 0);
  EXPECT_NE(TQ_version_create(c.c, version, 0, second), 0) << "a taken name, not unique";
  // With the unique flag a taken name gets the first free two-character suffix.
  for (const char* expected : {"VEK.API_EDIT01", "VEK.API_EDIT02"}) {
    // The second round starts from the same record, but 01 is now taken by the first, so it must
    // move on to 02.
    ASSERT_EQ(TQ_version_create(c.c, version, 1, second), 0) << expected;
    ASSERT_EQ(TQ_versioninfo_get_name(second, name), 0);
    EXPECT_STREQ(name, expected);
    EXPECT_NE(second->version_id, version->version_id) << "a version of its own";
  }
  // The two extra versions are removed straight from the table, where names are stored without
  // their owner. API_EDIT itself stays, as the rest of the test moves it.
  ASSERT_TRUE(vek::test::Database::get()
                  .super("DELETE FROM vek.versions WHERE name IN ('API_EDIT01', 'API_EDIT02')")
                  .ok);

  // No request sets a version lock: the list is empty, and a missing version has none.
  int32_t count = -1;
  TQ_VERSION_LOCK* locks = nullptr;
  // Count starts at -1, so the 0 checked next has to be written by the call.
  ASSERT_EQ(TQ_version_get_locks(c.c, "API_EDIT", &count, &locks), 0);
  EXPECT_EQ(count, 0);
  TQ_version_free_locks(locks, count);
  EXPECT_EQ(TQ_version_get_locks(c.c, "VEK.API_NO_SUCH", &count, &locks), TQ_VERSION_NOEXIST);

  // A child of the version's state, opened, edited and closed.
  TQ_STATEINFO* parent_state = nullptr;
  TQ_STATEINFO* child = nullptr;
  ASSERT_EQ(TQ_stateinfo_create(&parent_state), 0);
  ASSERT_EQ(TQ_stateinfo_create(&child), 0);
  ASSERT_EQ(TQ_state_get_info(c.c, parent, parent_state), 0);
  // The parent must be closed for a child to be made under it.
  if (TQ_stateinfo_is_open(parent_state) != 0) {
    ASSERT_EQ(TQ_state_close(c.c, parent), 0);
    ASSERT_EQ(TQ_state_get_info(c.c, parent, parent_state), 0);
    EXPECT_EQ(TQ_stateinfo_is_open(parent_state), 0);
  }
  ASSERT_EQ(TQ_state_create(c.c, parent_state, parent, child), 0);
  int32_t child_id = 0;
  ASSERT_EQ(TQ_stateinfo_get_id(child, &child_id), 0);
  EXPECT_GT(child_id, parent);
  // The new state takes its closed condition from parent_state, which is why that record had to be
  // read again after the close.
  EXPECT_EQ(TQ_stateinfo_is_open(child), 0) << "made from a closed template";
  ASSERT_EQ(TQ_state_open(c.c, child_id), 0);
  // Opening by id does not touch the object, so it is read again before it is asked.
  ASSERT_EQ(TQ_state_get_info(c.c, child_id, child), 0);
  EXPECT_NE(TQ_stateinfo_is_open(child), 0);

  Ids added;
  {
    Stream st(c.c);
    ASSERT_EQ(TQ_stream_set_state(st.s, child_id, 0, 0), 0);
    char* columns[2] = {kId, kValue};
    ASSERT_EQ(TQ_stream_insert_table(st.s, "API_MV", 2, columns), 0);
    for (int32_t v = 1; v <= 5; ++v) {
      ASSERT_EQ(TQ_stream_set_integer(st.s, 2, &v), 0);
      ASSERT_EQ(TQ_stream_execute(st.s), 0) << v;
      int32_t id = 0;
      ASSERT_EQ(TQ_stream_last_inserted_row_id(st.s, &id), 0);
      // The ids handed out are kept as the expected contents of the child's adds table.
      added.insert(id);
    }
  }
  ASSERT_EQ(TQ_state_close(c.c, child_id), 0);
  ASSERT_EQ(TQ_state_get_info(c.c, child_id, child), 0);
  EXPECT_EQ(TQ_stateinfo_is_open(child), 0);

  // The version moves onto the child; a record that still names the old state cannot move it
  // again.
  TQ_VERSIONINFO* stale = nullptr;
  ASSERT_EQ(TQ_versioninfo_create(&stale), 0);
  // This copy is taken before the move and keeps the parent's state id, which makes it out of date
  // once the next call has succeeded.
  ASSERT_EQ(TQ_versioninfo_duplicate(version, stale), 0);
  ASSERT_EQ(TQ_version_change_state(c.c, version, child_id), 0);
  int32_t state = 0;
  EXPECT_EQ(TQ_versioninfo_get_state_id(version, &state), 0);
  EXPECT_EQ(state, child_id) << "the object follows";
  TQ_VERSIONINFO* stored = nullptr;
  ASSERT_EQ(TQ_versioninfo_create(&stored), 0);
  // Version was updated by the call itself; a separate read shows that the server holds the new
  // state as well.
  ASSERT_EQ(TQ_version_get_info(c.c, "VEK.API_EDIT", stored), 0);
  EXPECT_EQ(TQ_versioninfo_get_state_id(stored, &state), 0);
  EXPECT_EQ(state, child_id);
  // The request names the same target state as the successful one, so what differs is the old
  // state the record carries.
  EXPECT_NE(TQ_version_change_state(c.c, stale, child_id), 0);

  EXPECT_EQ(rows_added_in_state(c.c, child_id), added);
  // The parent's list is empty: inserts made through the child were recorded under the child's id
  // alone.
  EXPECT_TRUE(rows_added_in_state(c.c, parent).empty());

  // Refusals of the objects and the server.
  EXPECT_EQ(TQ_state_get_info(c.c, 999999, child), TQ_STATE_NOEXIST);
  // A negative id has a code of its own, apart from that of an id which is in range but has no
  // state.
  EXPECT_EQ(TQ_state_get_info(c.c, -1, child), TQ_INVALID_STATEID);
  EXPECT_EQ(TQ_version_get_info(c.c, "API_NO_SUCH", stored), TQ_VERSION_NOEXIST);
  EXPECT_EQ(TQ_version_get_info(c.c, "", stored), TQ_INVALID_VERSION_NAME);
  TQ_VERSIONINFO fake_version{};
  TQ_STATEINFO fake_state{};
  EXPECT_EQ(TQ_version_get_info(c.c, "DEFAULT", &fake_version), -180);
  // The zeroed state is tried first as the template and then as the place for the result, since
  // both must be live objects.
  EXPECT_EQ(TQ_state_create(c.c, &fake_state, parent, child), -173);
  EXPECT_EQ(TQ_state_create(c.c, parent_state, parent, &fake_state), -173);

  for (TQ_VERSIONINFO* v : {base, version, second, stale, stored}) TQ_versioninfo_free(v);
  TQ_stateinfo_free(parent_state);
  TQ_stateinfo_free(child);
}

// A new child of the default version's state, opened; its id.
int32_t open_child_state(TQ_CONNECTION* c) {
  // Follows the same steps as closed_parent_and_open_child, but returns the child alone. It uses
  // only EXPECT, so a failure can leave the id at -1 and shows in the calls that follow.
  TQ_VERSIONINFO* base = nullptr;
  EXPECT_EQ(TQ_versioninfo_create(&base), 0);
  EXPECT_EQ(TQ_version_get_info(c, "DEFAULT", base), 0);
  int32_t parent = -1;
  EXPECT_EQ(TQ_versioninfo_get_state_id(base, &parent), 0);
  TQ_versioninfo_free(base);
  TQ_STATEINFO* parent_state = nullptr;
  TQ_STATEINFO* child = nullptr;
  EXPECT_EQ(TQ_stateinfo_create(&parent_state), 0);
  EXPECT_EQ(TQ_stateinfo_create(&child), 0);
  EXPECT_EQ(TQ_state_get_info(c, parent, parent_state), 0);
  if (TQ_stateinfo_is_open(parent_state) != 0) {
    EXPECT_EQ(TQ_state_close(c, parent), 0);
  }
  // Read again whether or not the state was just closed, so parent_state describes a closed state
  // when it serves as the template.
  EXPECT_EQ(TQ_state_get_info(c, parent, parent_state), 0);
  int32_t id = -1;
  EXPECT_EQ(TQ_state_create(c, parent_state, parent, child), 0);
  EXPECT_EQ(TQ_stateinfo_get_id(child, &id), 0);
  EXPECT_EQ(TQ_state_open(c, id), 0);
  TQ_stateinfo_free(parent_state);
  TQ_stateinfo_free(child);
  return id;
}

// An insert that leaves out the row-id column the system maintains gets a new id for each
// row from the server, in the table itself and in a state's adds table alike, also when the
// column came with a registration change after the table was made (as a versioned load does).
TEST_F(VekapiVersions, RowsInsertedWithoutTheSystemRowIdColumnGetIdsOfTheirOwn) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  Connection c;
  ASSERT_EQ(c.open(listener.instance(), "vek", password()), 0) << c.error.message;
  char row_id[] = "ROW_ID";
  // The first two cases have the row-id column from the start, in a plain and in a versioned
  // table; the third adds it later under another name, ROW_ID.
  struct Case {
    const char* table;
    bool versioned;
    bool column_by_alter;  // the row-id column added when the registration is altered
  } cases[] = {
      {"API_NV", false, false},
      {"API_MVI", true, false},
      {"API_MVA", true, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.table);
    char* id_column = kId;
    if (!k.column_by_alter) {
      make_table(c.c, k.table, false, k.versioned);
    } else {
      // The table begins with V alone and is registered without a row-id column; the alter then
      // brings in the column and the versioning together.
      id_column = row_id;
      TQ_COLUMN_DEF value{};
      std::strcpy(value.column_name, "V");
      value.column_type = TQ_INTEGER;
      value.size = 10;
      value.nulls_allowed = 1;
      ASSERT_EQ(TQ_table_create(c.c, k.table, 1, &value, nullptr), 0);
      TQ_REGINFO* reg = nullptr;
      ASSERT_EQ(TQ_reginfo_create(&reg), 0);
      EXPECT_EQ(TQ_reginfo_set_table_name(reg, (std::string("VEK.") + k.table).c_str()), 0);
      ASSERT_EQ(TQ_registration_create(c.c, reg), 0);
      // The object is filled from the stored registration before it is changed, so the alter
      // starts from what the server holds.
      ASSERT_EQ(TQ_registration_get_info(c.c, (std::string("VEK.") + k.table).c_str(), reg), 0);
      EXPECT_EQ(TQ_reginfo_set_rowid_column(reg, row_id, TQ_REGINFO_ROWID_VEK), 0);
      EXPECT_EQ(TQ_reginfo_set_multiversion(reg, 1), 0);
      EXPECT_EQ(TQ_registration_alter(c.c, reg), 0);
      TQ_reginfo_free(reg);
    }
    if (HasFatalFailure()) return;
    // The child state is made anew for each versioned case, so its adds table holds just the rows
    // inserted below. The 0 for a plain table is not used.
    const int32_t state = k.versioned ? open_child_state(c.c) : 0;
    {
      Stream st(c.c);
      if (k.versioned) {
        ASSERT_EQ(TQ_stream_set_state(st.s, state, 0, 0), 0);
      }
      char* columns[1] = {kValue};
      // Only V is named in the insert, so any id found afterwards must have been supplied by the
      // server.
      ASSERT_EQ(TQ_stream_insert_table(st.s, k.table, 1, columns), 0);
      for (int32_t v = 1; v <= 30; ++v) {
        ASSERT_EQ(TQ_stream_set_integer(st.s, 1, &v), 0);
        ASSERT_EQ(TQ_stream_execute(st.s), 0) << v;
      }
    }
    Ids ids;
    if (k.versioned) {
      // The rows went into a state, so they are looked up in that state's adds; the plain table in
      // the other branch is queried directly.
      ids = rows_added_in_state(c.c, state, k.table, id_column);
    } else {
      Stream st(c.c);
      std::string table = std::string("VEK.") + k.table;
      char* tables[1] = {table.data()};
      char where[] = "V > 0";
      TQ_SQL_CONSTRUCT construct{1, tables, where};
      char* columns[1] = {id_column};
      ASSERT_EQ(TQ_stream_query(st.s, 1, columns, &construct), 0);
      ASSERT_EQ(TQ_stream_execute(st.s), 0);
      while (TQ_stream_fetch(st.s) == 0) {
        int32_t id = 0;
        EXPECT_EQ(TQ_stream_get_integer(st.s, 1, &id), 0);
        ids.insert(id);
      }
    }
    // Thirty rows went in and a set keeps equal ids once, so a size of 30 means that no id was
    // missing or given twice.
    EXPECT_EQ(ids.size(), 30u) << "one id per row, none twice";
    // The test for empty comes first because begin() of an empty set must not be dereferenced;
    // otherwise the smallest id has to be positive.
    EXPECT_TRUE(ids.empty() || *ids.begin() > 0);
  }
}

}  // namespace
