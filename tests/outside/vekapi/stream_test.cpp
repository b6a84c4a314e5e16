// Streams through the client API against a real listener, on both transports: a layer made
// over the wire and loaded row by row and in buffers, window searches checked against a
// brute-force envelope test over the inputs, single rows, updates and deletes, blobs larger
// than a stream buffer, and the engine's refusals.
#include <gtest/gtest.h>
#include <proj.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/outside/vekapi/stream_tables.h"
#include "tests/outside/vekapi/vekapi_fixture.h"
#include "tests/support/test_support.h"
#include "vek/channel.h"
#include "vek/tq_layerinfo.h"
#include "vek/tq_reginfo.h"
#include "vek/vek_codes.h"

namespace {

using namespace vek::test::api;
using VekapiStreams = vek::test::wire::Instance;

using vek::test::api::call;
using vek::test::api::column;
using vek::test::api::make_table;

enum : int32_t { kOpenLog = 15, kCloseLog = 16, kLogIdList = 19, kMakeLogName = 41 };


// A log file of the table opened in the mode given; its name and descriptor.
std::pair<std::string, int32_t> open_log(TQ_CONNECTION* c, const std::string& table, int32_t mode) {
  std::vector<char> name(4097, '\0');
  int32_t descriptor = 0;
  EXPECT_EQ(call(c, kMakeLogName, [](CHANNEL*) { return true; }), 0);
  EXPECT_EQ(CH_read_string(c->channel, name.data()), 0);
  EXPECT_EQ(call(c, kOpenLog,
                 [&](CHANNEL* ch) {
                   return CH_write_string(ch, name.data()) == 0 &&
                          CH_write_string(ch, ("VEK." + table).c_str()) == 0 &&
                          CH_write_long(ch, mode) == 0;
                 }),
            0);
  EXPECT_EQ(CH_read_long(c->channel, &descriptor), 0);
  return {name.data(), descriptor};
}

int close_log(TQ_CONNECTION* c, int32_t descriptor) {
  return call(c, kCloseLog, [&](CHANNEL* ch) { return CH_write_long(ch, descriptor) == 0; });
}

struct Stream {
  TQ_STREAM* s = nullptr;
  explicit Stream(TQ_CONNECTION* c) { EXPECT_EQ(TQ_stream_create(c, &s), 0); }
  ~Stream() { TQ_stream_free(s); }
};

struct Shape {
  FEATURE_STRUCT* f = nullptr;
  explicit Shape(const COORDREF* ref) { EXPECT_EQ(SgShapeCreate(ref, &f), 0); }
  ~Shape() { SgShapeFree(f); }
  void box(const ENVELOPE& e) {
    const TQ_ENVELOPE t{double(e.minx), double(e.miny), double(e.maxx), double(e.maxy)};
    ASSERT_EQ(SgShapeGenerateRectangle(&t, f), 0);
  }
};

bool meets(const ENVELOPE& a, const ENVELOPE& b) {
  return a.minx <= b.maxx && a.maxx >= b.minx && a.miny <= b.maxy && a.maxy >= b.miny;
}

struct Transport {
  const char* name;
  const char* setting;  // VEKTRANSPORT
};
constexpr Transport kTransports[] = {{"native", nullptr}, {"xdr", "XDR"}};

char kId[] = "ID";
char kName[] = "NAME";
char kShape[] = "SHAPE";
char kData[] = "DATA";

// The ids of the rows of the table whose shapes meet the window (no window: every row), with
// the names and envelopes the query brings back.
std::map<int32_t, std::pair<std::string, ENVELOPE>> search(TQ_CONNECTION* c,
                                                            const std::string& table,
                                                            const ENVELOPE* window,
                                                            const char* where = "ID > 0") {
  std::map<int32_t, std::pair<std::string, ENVELOPE>> got;
  Stream st(c);
  std::string qualified = "VEK." + table;
  char* tables[1] = {qualified.data()};
  std::string where_text = where;
  TQ_SQL_CONSTRUCT construct{1, tables, where_text.data()};
  char* columns[3] = {kId, kName, kShape};
  EXPECT_EQ(TQ_stream_query(st.s, 3, columns, &construct), 0);
  TQS_COMP_FEATURE value{};
  TQ_FILTER filter{};
  Shape window_shape(st.s->coordrefs != nullptr ? st.s->coordrefs[2] : nullptr);
  if (window != nullptr) {
    window_shape.box(*window);
    ZirShapeMemcpy(&value.shape, window_shape.f);
    value.shape.coordref = window_shape.f->coordref;
    filter.filter_type = TQ_FILTER_SHAPE;
    filter.shape = &value;
    std::strcpy(filter.table, qualified.c_str());
    std::strcpy(filter.spatial_column, "SHAPE");
    filter.search_method = SM_ENVP;
    filter.truth = 1;
    EXPECT_EQ(TQ_stream_set_spatial_constraints(st.s, 1, 0, 1, &filter), 0);
  }
  EXPECT_EQ(TQ_stream_execute(st.s), 0);
  Shape shape(nullptr);
  int rc = 0;
  while ((rc = TQ_stream_fetch(st.s)) == 0) {
    int32_t id = 0;
    char name[17] = {};
    EXPECT_EQ(TQ_stream_get_integer(st.s, 1, &id), 0);
    EXPECT_EQ(TQ_stream_get_string(st.s, 2, name), 0);
    EXPECT_EQ(TQ_stream_get_shape(st.s, 3, shape.f), 0);
    got[id] = {name, shape.f->envelope};
  }
  EXPECT_EQ(rc, TQ_FINISHED);
  TQS_comp_feature_free(&value);
  return got;
}

VEK_DATABASE_SUITE(VekapiStreams);

TEST_F(VekapiStreams, ALayerLoadedRowByRowAndBufferedIsSearchedByWindows) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  for (const Transport& t : kTransports) {
    SCOPED_TRACE(t.name);
    Setting transport("VEKTRANSPORT", t.setting);
    Connection c;
    ASSERT_EQ(c.open(listener.instance(), "vek", password()), 0) << c.error.message;
    const std::string table = std::string("API_LOAD_") + t.name;
    ASSERT_EQ(make_table(c.c,
               table,
               {column("ID", TQ_INTEGER, 10, 0), column("NAME", TQ_STRING, 16, 1)},
               true), 0);
    if (HasFatalFailure()) return;

    std::mt19937 random(7);
    std::uniform_int_distribution<int32_t> place(0, 499), size(1, 20);
    std::map<int32_t, std::pair<std::string, ENVELOPE>> sent;
    auto next_box = [&] {
      // Even coordinates: the windows' odd edges never touch a box.
      const int32_t x = 2 * place(random), y = 2 * place(random);
      return ENVELOPE{x, y, x + 2 * size(random), y + 2 * size(random)};
    };

    char* columns[3] = {kId, kName, kShape};
    {
      // Row by row through setters; the ids come from the row-id reserve.
      Stream st(c.c);
      ASSERT_EQ(TQ_stream_insert_table(st.s, table.c_str(), 3, columns), 0);
      ASSERT_NE(st.s->coordrefs, nullptr);
      Shape shape(st.s->coordrefs[2]);
      for (int k = 0; k < 1000; ++k) {
        const ENVELOPE e = next_box();
        const std::string name = "r" + std::to_string(k);
        shape.box(e);
        ASSERT_EQ(TQ_stream_set_string(st.s, 2, name.c_str()), 0);
        ASSERT_EQ(TQ_stream_set_shape(st.s, 3, shape.f), 0);
        ASSERT_EQ(TQ_stream_execute(st.s), 0) << k;
        int32_t id = 0;
        ASSERT_EQ(TQ_stream_last_inserted_row_id(st.s, &id), 0);
        ASSERT_TRUE(sent.emplace(id, std::make_pair(name, e)).second) << "a new id per row";
      }
    }
    {
      // Buffered through bound variables.
      Stream st(c.c);
      ASSERT_EQ(TQ_stream_insert_table(st.s, table.c_str(), 3, columns), 0);
      ASSERT_EQ(TQ_stream_set_write_mode(st.s, 1), 0);
      Shape shape(st.s->coordrefs[2]);
      char name[17] = {};
      int16_t name_ind = TQS_INDICATOR_VALUE, shape_ind = TQS_INDICATOR_VALUE;
      int16_t id_ind = TQS_INDICATOR_NULL;
      int32_t unused = 0;
      ASSERT_EQ(TQ_stream_bind_input_column(st.s, 1, &unused, &id_ind), 0);
      ASSERT_EQ(TQ_stream_bind_input_column(st.s, 2, name, &name_ind), 0);
      ASSERT_EQ(TQ_stream_bind_input_column(st.s, 3, shape.f, &shape_ind), 0);
      for (int k = 0; k < 10000; ++k) {
        const ENVELOPE e = next_box();
        std::snprintf(name, sizeof name, "b%d", k);
        shape.box(e);
        ASSERT_EQ(TQ_stream_execute(st.s), 0) << k;
        int32_t id = 0;
        ASSERT_EQ(TQ_stream_last_inserted_row_id(st.s, &id), 0);
        ASSERT_TRUE(sent.emplace(id, std::make_pair(std::string(name), e)).second);
      }
      ASSERT_EQ(TQ_stream_flush_buffered_writes(st.s), 0);
    }

    const auto all = search(c.c, table, nullptr);
    ASSERT_EQ(all.size(), sent.size());
    for (const auto& [id, row] : sent) {
      auto it = all.find(id);
      ASSERT_NE(it, all.end()) << id;
      EXPECT_EQ(it->second.first, row.first);
      EXPECT_EQ(it->second.second.minx, row.second.minx);
      EXPECT_EQ(it->second.second.maxy, row.second.maxy);
    }

    for (const ENVELOPE& w : {ENVELOPE{101, 101, 301, 201}, ENVELOPE{1, 1, 3, 3},
                              ENVELOPE{501, 3, 503, 999}, ENVELOPE{2001, 2001, 3001, 3001}}) {
      std::set<int32_t> expected, found;
      for (const auto& [id, row] : sent)
        if (meets(row.second, w)) expected.insert(id);
      for (const auto& [id, row] : search(c.c, table, &w)) found.insert(id);
      EXPECT_EQ(found, expected) << w.minx << "," << w.miny;
    }
  }
}

TEST_F(VekapiStreams, SingleRowsAreFetchedUpdatedAndDeleted) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  for (const Transport& t : kTransports) {
    SCOPED_TRACE(t.name);
    Setting transport("VEKTRANSPORT", t.setting);
    Connection c;
    ASSERT_EQ(c.open(listener.instance(), "vek", password()), 0) << c.error.message;
    const std::string table = std::string("API_EDIT_") + t.name;
    ASSERT_EQ(make_table(c.c, table,
               {column("ID", TQ_INTEGER, 10, 0), column("NAME", TQ_STRING, 16, 1)},
               true), 0);
    if (HasFatalFailure()) return;
    char* columns[3] = {kId, kName, kShape};
    std::vector<int32_t> ids;
    {
      // Into the base state, named before the set-up.
      Stream st(c.c);
      ASSERT_EQ(TQ_stream_set_state(st.s, 0, -1, 0), 0);
      ASSERT_EQ(TQ_stream_insert_table(st.s, table.c_str(), 3, columns), 0);
      Shape shape(st.s->coordrefs[2]);
      for (int k = 0; k < 6; ++k) {
        shape.box(ENVELOPE{10 * k, 0, 10 * k + 4, 4});
        const std::string name = "n" + std::to_string(k);
        ASSERT_EQ(TQ_stream_set_string(st.s, 2, name.c_str()), 0);
        ASSERT_EQ(TQ_stream_set_shape(st.s, 3, shape.f), 0);
        ASSERT_EQ(TQ_stream_execute(st.s), 0);
        int32_t id = 0;
        ASSERT_EQ(TQ_stream_last_inserted_row_id(st.s, &id), 0);
        ids.push_back(id);
      }
    }

    {
      // Rows by the ids of a log file: by name, and in a query's description.
      const auto [name, descriptor] = open_log(c.c, table, 3);
      const int32_t listed[2] = {ids[1], ids[3]};
      ASSERT_EQ(call(c.c, kLogIdList,
                     [&](CHANNEL* ch) {
                       return CH_write_long(ch, descriptor) == 0 && CH_write_long(ch, 2) == 0 &&
                              CH_write_fid_array(ch, listed, 2) == 0;
                     }),
                0);
      ASSERT_EQ(close_log(c.c, descriptor), 0);
      std::string qualified = "VEK." + table;
      char* tables[1] = {qualified.data()};
      TQ_SQL_CONSTRUCT construct{1, tables, nullptr};
      auto ids_of = [&](TQ_STREAM* s) {
        std::set<int32_t> got;
        EXPECT_EQ(TQ_stream_execute(s), 0);
        while (TQ_stream_fetch(s) == 0) {
          int32_t id = 0;
          EXPECT_EQ(TQ_stream_get_integer(s, 1, &id), 0);
          got.insert(id);
        }
        return got;
      };
      const std::set<int32_t> expected{ids[1], ids[3]};
      Stream st(c.c);
      ASSERT_EQ(TQ_stream_query_logfile(st.s, name.c_str(), 3, columns, &construct), 0);
      EXPECT_EQ(ids_of(st.s), expected);
      ASSERT_EQ(TQ_stream_close(st.s, 1), 0);
      TQ_QUERYINFO info{};
      std::memcpy(info.tag, "QiF", 4);
      info.num_columns = 3;
      info.columns = columns;
      info.construct = &construct;
      std::string log_name = name;
      info.logfile_name = log_name.data();
      ASSERT_EQ(TQ_stream_query_with_info(st.s, &info), 0);
      EXPECT_EQ(ids_of(st.s), expected);
      ASSERT_EQ(TQ_stream_close(st.s, 1), 0);
      info.logfile_name = nullptr;
      ASSERT_EQ(TQ_stream_query_with_info(st.s, &info), 0);
      EXPECT_EQ(ids_of(st.s).size(), ids.size());
      ASSERT_EQ(TQ_stream_close(st.s, 1), 0);
      info.construct = nullptr;
      EXPECT_EQ(TQ_stream_query_with_info(st.s, &info), -260);

      // The rows of a query into a log file only: nothing comes back, the log file has them.
      const auto [second, written] = open_log(c.c, table, 3);
      const std::string where = "ID <= " + std::to_string(ids[2]);
      std::string where_text = where;
      TQ_SQL_CONSTRUCT first_three{1, tables, where_text.data()};
      ASSERT_EQ(TQ_stream_set_logfile(st.s, written, 1), 0);
      ASSERT_EQ(TQ_stream_query(st.s, 3, columns, &first_three), 0);
      ASSERT_EQ(TQ_stream_execute(st.s), 0);
      EXPECT_EQ(TQ_stream_fetch(st.s), TQ_WRONG_STREAM_MODE) << "the rows went to the log file";
      ASSERT_EQ(TQ_stream_close(st.s, 1), 0);
      ASSERT_EQ(TQ_stream_set_logfile(st.s, 0, 0), 0);
      ASSERT_EQ(close_log(c.c, written), 0);
      ASSERT_EQ(TQ_stream_query_logfile(st.s, second.c_str(), 3, columns, &construct), 0);
      EXPECT_EQ(ids_of(st.s), (std::set<int32_t>{ids[0], ids[1], ids[2]}));
    }

    Stream st(c.c);
    ASSERT_EQ(TQ_stream_fetch_row(st.s, table.c_str(), ids[2], 3, columns), 0);
    char name[17] = {};
    ASSERT_EQ(TQ_stream_get_string(st.s, 2, name), 0);
    EXPECT_STREQ(name, "n2");
    Shape got(nullptr);
    ASSERT_EQ(TQ_stream_get_shape(st.s, 3, got.f), 0);
    EXPECT_EQ(got.f->envelope.minx, 20);
    EXPECT_EQ(got.f->envelope.maxx, 24);
    ASSERT_EQ(TQ_stream_close(st.s, 1), 0);
    EXPECT_EQ(TQ_stream_fetch_row(st.s, table.c_str(), 999999, 3, columns), TQ_ROW_NOT_FOUND);
    ASSERT_EQ(TQ_stream_close(st.s, 1), 0);

    // One row by its id, then the rows a where clause names.
    char* names[1] = {kName};
    ASSERT_EQ(TQ_stream_update_by_id(st.s, table.c_str(), ids[0], 1, names), 0);
    ASSERT_EQ(TQ_stream_set_string(st.s, 1, "first"), 0);
    ASSERT_EQ(TQ_stream_execute(st.s), 0);
    ASSERT_EQ(TQ_stream_close(st.s, 1), 0);
    // Rows named by the caller's row id at each execute; the row id is not bindable.
    int32_t row = 0;
    char renamed[17] = {};
    int16_t indicator = TQS_INDICATOR_VALUE;
    ASSERT_EQ(TQ_stream_update_row(st.s, table.c_str(), &row, 1, names), 0);
    EXPECT_EQ(TQ_stream_bind_input_column(st.s, 2, &row, &indicator), TQ_INVALID_ARGUMENT);
    ASSERT_EQ(TQ_stream_bind_input_column(st.s, 1, renamed, &indicator), 0);
    for (const std::size_t k : {3u, 1u}) {
      row = ids[k];
      std::snprintf(renamed, sizeof renamed, "row%zu", k);
      ASSERT_EQ(TQ_stream_execute(st.s), 0) << k;
    }
    row = 0;
    EXPECT_EQ(TQ_stream_execute(st.s), TQ_INVALID_ARGUMENT) << "a row id of 0";
    ASSERT_EQ(TQ_stream_close(st.s, 1), 0);
    const std::string where = "ID >= " + std::to_string(ids[4]);
    ASSERT_EQ(TQ_stream_update_table(st.s, table.c_str(), 1, names, where.c_str()), 0);
    ASSERT_EQ(TQ_stream_set_string(st.s, 1, "late"), 0);
    ASSERT_EQ(TQ_stream_execute(st.s), 0);
    ASSERT_EQ(TQ_stream_close(st.s, 1), 0);
    auto rows = search(c.c, table, nullptr);
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[ids[0]].first, "first");
    EXPECT_EQ(rows[ids[1]].first, "row1");
    EXPECT_EQ(rows[ids[2]].first, "n2");
    EXPECT_EQ(rows[ids[3]].first, "row3");
    EXPECT_EQ(rows[ids[4]].first, "late");
    EXPECT_EQ(rows[ids[5]].first, "late");

    // A where text that names no rows is refused before anything is sent, so that no
    // edit reaches every row by accident.
    EXPECT_EQ(TQ_stream_update_table(st.s, table.c_str(), 1, names, ""), TQ_INVALID_ARGUMENT);
    EXPECT_EQ(TQ_stream_update_table(st.s, table.c_str(), 1, names, nullptr), TQ_INVALID_ARGUMENT);
    EXPECT_EQ(TQ_stream_delete_where(st.s, table.c_str(), ""), TQ_INVALID_ARGUMENT);
    EXPECT_EQ(TQ_stream_delete_where(st.s, table.c_str(), nullptr), TQ_INVALID_ARGUMENT);
    EXPECT_EQ(search(c.c, table, nullptr).size(), 6u);

    ASSERT_EQ(TQ_stream_delete_row(st.s, table.c_str(), ids[0]), 0);
    EXPECT_EQ(TQ_stream_delete_row(st.s, table.c_str(), ids[0]), TQ_ROW_NOT_FOUND);
    const int32_t two[2] = {ids[1], ids[2]};
    ASSERT_EQ(TQ_stream_delete_by_ids(st.s, table.c_str(), two, 2), 0);
    ASSERT_EQ(TQ_stream_delete_where(st.s, table.c_str(), where.c_str()), 0);
    rows = search(c.c, table, nullptr);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.begin()->first, ids[3]);
  }
}

TEST_F(VekapiStreams, BlobsOfAnySizeAreWrittenAndReadBackByteForByte) {
  // An instance whose largest blob is larger than a stream buffer.
  vek::test::TempHome roomy;
  {
    const std::filesystem::path defs = roomy.path() / "etc" / "valmond.defs";
    std::ifstream in(defs);
    std::string text, line;
    while (std::getline(in, line))
      if (line.rfind("MAXBLOBSIZE", 0) != 0) text += line + "\n";
    in.close();
    std::ofstream(defs) << text << "MAXBLOBSIZE 2000000\n";
  }
  Listener listener(roomy.path());
  ASSERT_TRUE(listener.answers());
  for (const Transport& t : kTransports) {
    SCOPED_TRACE(t.name);
    Setting transport("VEKTRANSPORT", t.setting);
    Connection c;
    ASSERT_EQ(c.open(listener.instance(), "vek", password()), 0) << c.error.message;
    const std::string table = std::string("API_BLOB_") + t.name;
    ASSERT_EQ(make_table(c.c, table, {column("ID", TQ_INTEGER, 10, 0), column("DATA", TQ_BLOB, 0, 1)},
               false), 0);
    if (HasFatalFailure()) return;
    // Sizes: small, past a stream buffer, and two that do not share one buffer; empty is NULL.
    std::vector<std::vector<uint8_t>> blobs;
    for (const int n : {100, 1500000, 7, 700000, 600000, 0}) {
      std::vector<uint8_t> b(static_cast<std::size_t>(n));
      for (std::size_t k = 0; k < b.size(); ++k)
        b[k] = static_cast<uint8_t>(k * 31 + static_cast<std::size_t>(n));
      blobs.push_back(std::move(b));
    }
    ASSERT_EQ(c.c->max_blob_size, 2000000);
    char* columns[2] = {kId, kData};
    std::map<int32_t, std::size_t> which;
    for (const int buffered : {0, 1}) {
      Stream st(c.c);
      ASSERT_EQ(TQ_stream_insert_table(st.s, table.c_str(), 2, columns), 0);
      ASSERT_EQ(TQ_stream_set_write_mode(st.s, buffered), 0);
      for (std::size_t k = 0; k < blobs.size(); ++k) {
        TQ_BLOB_INFO b{static_cast<int32_t>(blobs[k].size()), blobs[k].data()};
        ASSERT_EQ(TQ_stream_set_blob(st.s, 2, &b), 0);
        ASSERT_EQ(TQ_stream_execute(st.s), 0) << buffered << " " << k;
        int32_t id = 0;
        ASSERT_EQ(TQ_stream_last_inserted_row_id(st.s, &id), 0);
        which[id] = k;
      }
      if (buffered != 0) {
        ASSERT_EQ(TQ_stream_flush_buffered_writes(st.s), 0);
      }
    }
    ASSERT_EQ(which.size(), 2 * blobs.size());

    auto expect_blob = [&](TQ_STREAM* s, std::size_t k) {
      TQ_BLOB_INFO got{};
      const int rc = TQ_stream_get_blob(s, 2, &got);
      if (blobs[k].empty()) {
        EXPECT_EQ(rc, TQ_NULL_VALUE);
        return;
      }
      ASSERT_EQ(rc, 0) << "blob " << k;
      EXPECT_EQ(got.length, static_cast<int32_t>(blobs[k].size()));
      EXPECT_TRUE(got.length == static_cast<int32_t>(blobs[k].size()) &&
                  std::memcmp(got.data, blobs[k].data(), blobs[k].size()) == 0)
          << "the bytes of blob " << k;
      std::free(got.data);
      // Once per row.
      EXPECT_EQ(TQ_stream_get_blob(s, 2, &got), TQ_WRONG_STREAM_MODE);
    };
    {
      // Every row through a query, the large ones outside the stream buffer.
      Stream st(c.c);
      std::string qualified = "VEK." + table;
      char* tables[1] = {qualified.data()};
      TQ_SQL_CONSTRUCT construct{1, tables, nullptr};
      ASSERT_EQ(TQ_stream_query(st.s, 2, columns, &construct), 0);
      ASSERT_EQ(TQ_stream_execute(st.s), 0);
      std::size_t rows = 0;
      int rc = 0;
      while ((rc = TQ_stream_fetch(st.s)) == 0) {
        int32_t id = 0;
        ASSERT_EQ(TQ_stream_get_integer(st.s, 1, &id), 0);
        ASSERT_EQ(which.count(id), 1u) << id;
        expect_blob(st.s, which[id]);
        ++rows;
      }
      EXPECT_EQ(rc, TQ_FINISHED);
      EXPECT_EQ(rows, which.size());
    }
    // Each row by its id; the connection stays in step from one to the next.
    Stream st(c.c);
    for (const auto& [id, k] : which) {
      SCOPED_TRACE(id);
      ASSERT_EQ(TQ_stream_fetch_row(st.s, table.c_str(), id, 2, columns), 0);
      expect_blob(st.s, k);
      ASSERT_EQ(TQ_stream_close(st.s, 1), 0);
    }
  }
}

// Each refusal of the engine's checks, once: nothing reaches the server and the stream goes
// on afterwards.
TEST_F(VekapiStreams, RefusalsComeBeforeAnythingIsSent) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  Connection c;
  ASSERT_EQ(c.open(listener.instance(), "vek", password()), 0) << c.error.message;
  const std::string table = "API_REFUSE";
  ASSERT_EQ(make_table(c.c, table,
             {column("ID", TQ_INTEGER, 10, 0), column("NAME", TQ_STRING, 4, 1),
              column("DATA", TQ_BLOB, 0, 1)},
             false), 0);
    if (HasFatalFailure()) return;
  char* columns[3] = {kId, kName, kData};
  Stream st(c.c);
  ASSERT_EQ(TQ_stream_insert_table(st.s, table.c_str(), 3, columns), 0);
  int16_t bad = 3, value = TQS_INDICATOR_VALUE;
  int32_t number = 5;
  TQ_BLOB_INFO huge{c.c->max_blob_size + 1, reinterpret_cast<uint8_t*>(&number)};
  struct Case {
    const char* what;
    std::function<int()> call;
    int expected;
  };
  std::string qualified = "VEK." + table;
  char* tables[1] = {qualified.data()};
  TQ_SQL_CONSTRUCT construct{1, tables, nullptr};
  const Case cases[] = {
      {"a set-up on a stream in use", [&] { return TQ_stream_query(st.s, 3, columns, &construct); },
       TQ_STREAM_IN_PROGRESS},
      {"no columns", [&] { return TQ_stream_insert_table(st.s, table.c_str(), 0, columns); },
       TQ_INVALID_ARGUMENT},
      {"a column left unset", [&] { return TQ_stream_execute(st.s); }, -90},
      {"a bound indicator of 3",
       [&] {
         TQ_stream_bind_input_column(st.s, 2, const_cast<char*>("ab"), &bad);
         return TQ_stream_execute(st.s);
       },
       -91},
      {"a string past its column", [&] {
         // Bound NAME from the case before keeps its place; a fresh stream takes setters.
         Stream other(c.c);
         TQ_stream_insert_table(other.s, table.c_str(), 3, columns);
         return TQ_stream_set_string(other.s, 2, "abcdef");
       },
       -41},
      {"a blob past the instance's largest",
       [&] {
         Stream other(c.c);
         TQ_stream_insert_table(other.s, table.c_str(), 3, columns);
         return TQ_stream_set_blob(other.s, 3, &huge);
       },
       -80},
      {"a getter before a fetch",
       [&] {
         int32_t v = 0;
         return TQ_stream_get_integer(st.s, 1, &v);
       },
       TQ_WRONG_STREAM_MODE},
      {"a state id below 0", [&] { return TQ_stream_set_state(st.s, -5, -1, 0); }, -181},
      {"a difference state equal to the state",
       [&] {
         Stream other(c.c);
         return TQ_stream_set_state(other.s, 3, 3, 1);
       },
       -185},
      {"a state on a prepared stream", [&] { return TQ_stream_set_state(st.s, 0, -1, 0); },
       TQ_STREAM_IN_PROGRESS},
      {"a setter of another type", [&] { return TQ_stream_set_integer(st.s, 2, &number); },
       TQ_INVALID_COLUMN_TYPE},
      {"a row update without its row id",
       [&] {
         Stream other(c.c);
         return TQ_stream_update_row(other.s, table.c_str(), nullptr, 1, columns + 1);
       },
       TQ_NULL_ARGUMENT},
      {"state rows on a stream in use",
       [&] { return TQ_stream_restore_rows(st.s, table.c_str(), &number, 1); },
       TQ_STREAM_IN_PROGRESS},
      {"state rows with an id of 0",
       [&] {
         Stream other(c.c);
         const int32_t zero = 0;
         return TQ_stream_copy_state_rows(other.s, table.c_str(), &zero, 1);
       },
       TQ_INVALID_ARGUMENT},
      {"an ordered update of a table without versions",
       [&] {
         Stream other(c.c);
         int32_t row = 0;
         return TQ_stream_update_ordered(other.s, table.c_str(), &row, &number, 1, 1, columns + 1);
       },
       TQ_TABLE_NOT_MULTIVERSION},
      {"a query without its description",
       [&] {
         Stream other(c.c);
         return TQ_stream_query_with_info(other.s, nullptr);
       },
       TQ_NULL_ARGUMENT},
      {"a fetch on an insert",
       [&] {
         Stream other(c.c);
         TQ_stream_insert_table(other.s, table.c_str(), 3, columns);
         int16_t ind = TQS_INDICATOR_NULL;
         TQ_stream_bind_input_column(other.s, 1, &number, &ind);
         TQ_stream_bind_input_column(other.s, 2, &number, &ind);
         TQ_stream_bind_input_column(other.s, 3, &number, &ind);
         if (const int rc = TQ_stream_execute(other.s); rc != 0) return rc;
         return TQ_stream_fetch(other.s);
       },
       TQ_INVALID_STREAM_OPERATION},
      // The insert above left a row to fetch.
      {"masks of a statement's row",
       [&] {
         Stream other(c.c);
         int32_t masks[1] = {};
         TQ_stream_prepare_sql(other.s, ("SELECT ID FROM " + qualified).c_str());
         TQ_stream_execute(other.s);
         if (const int rc = TQ_stream_fetch(other.s); rc != 0) return rc;
         return TQ_stream_get_spatial_masks(other.s, masks);
       },
       TQ_INVALID_STREAM_OPERATION},
      {"masks of a query without a constraint",
       [&] {
         Stream other(c.c);
         int32_t masks[1] = {};
         TQ_stream_query(other.s, 1, columns, &construct);
         TQ_stream_execute(other.s);
         if (const int rc = TQ_stream_fetch(other.s); rc != 0) return rc;
         return TQ_stream_get_spatial_masks(other.s, masks);
       },
       -130},
      {"masks before a fetch",
       [&] {
         int32_t masks[1] = {};
         return TQ_stream_get_spatial_masks(st.s, masks);
       },
       TQ_WRONG_STREAM_MODE},
  };
  for (const Case& k : cases) EXPECT_EQ(k.call(), k.expected) << k.what;
  (void)value;
  // The connection is in step after them all.
  ASSERT_EQ(TQ_stream_close(st.s, 1), 0);
  TQ_SQL_CONSTRUCT all{1, tables, nullptr};
  EXPECT_EQ(TQ_stream_query(st.s, 3, columns, &all), 0);
}

// A layer table (ID, NAME, SHAPE) loaded with count rows: row k the 4 by 4 box at 10 k, named
// "boxed", or, for the first bare rows, no shape and "bare". The rows' ids in order.
std::vector<int32_t> load_boxes(TQ_CONNECTION* c, const std::string& table, int count, int bare) {
  std::vector<int32_t> ids;
  EXPECT_EQ(make_table(c, table,
                       {column("ID", TQ_INTEGER, 10, 0), column("NAME", TQ_STRING, 16, 1)}, true),
            0);
  char* columns[3] = {kId, kName, kShape};
  Stream st(c);
  EXPECT_EQ(TQ_stream_insert_table(st.s, table.c_str(), 3, columns), 0);
  if (st.s->coordrefs == nullptr) return ids;
  Shape shape(st.s->coordrefs[2]);
  for (int k = 0; k < count; ++k) {
    EXPECT_EQ(TQ_stream_set_string(st.s, 2, k < bare ? "bare" : "boxed"), 0);
    if (k >= bare) shape.box(ENVELOPE{10 * k, 0, 10 * k + 4, 4});
    EXPECT_EQ(TQ_stream_set_shape(st.s, 3, k >= bare ? shape.f : nullptr), 0);
    EXPECT_EQ(TQ_stream_execute(st.s), 0) << k;
    int32_t id = 0;
    EXPECT_EQ(TQ_stream_last_inserted_row_id(st.s, &id), 0);
    ids.push_back(id);
  }
  return ids;
}

// The ids of the rows of a row-id log file, through a query restricted to it.
std::set<int32_t> logged_ids(TQ_CONNECTION* c, const std::string& table, const std::string& log) {
  std::set<int32_t> got;
  Stream st(c);
  std::string qualified = "VEK." + table;
  char* tables[1] = {qualified.data()};
  TQ_SQL_CONSTRUCT construct{1, tables, nullptr};
  char* columns[1] = {kId};
  EXPECT_EQ(TQ_stream_query_logfile(st.s, log.c_str(), 1, columns, &construct), 0);
  EXPECT_EQ(TQ_stream_execute(st.s), 0);
  while (TQ_stream_fetch(st.s) == 0) {
    int32_t id = 0;
    EXPECT_EQ(TQ_stream_get_integer(st.s, 1, &id), 0);
    got.insert(id);
  }
  return got;
}

TEST_F(VekapiStreams, AQuerysRowIdLogFileGetsRowIdsWheneverItIsSet) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  Connection c;
  ASSERT_EQ(c.open(listener.instance(), "vek", password()), 0) << c.error.message;
  const std::string table = "API_LOGGED";
  // Rows without a shape first: row ids and feature ids then differ.
  const std::vector<int32_t> ids = load_boxes(c.c, table, 8, 3);
  ASSERT_EQ(ids.size(), 8u);
  char* columns[3] = {kId, kName, kShape};
  const std::set<int32_t> boxed(ids.begin() + 3, ids.end());
  const struct {
    const char* what;
    bool after_set_up;
  } cases[] = {{"set before the set-up", false}, {"set after the set-up", true}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    const auto [name, descriptor] = open_log(c.c, table, 3);
    std::string qualified = "VEK." + table;
    char* tables[1] = {qualified.data()};
    std::string where = "NAME = 'boxed'";
    TQ_SQL_CONSTRUCT construct{1, tables, where.data()};
    Stream st(c.c);
    if (!k.after_set_up) {
      ASSERT_EQ(TQ_stream_set_logfile(st.s, descriptor, 0), 0);
    }
    ASSERT_EQ(TQ_stream_query(st.s, 3, columns, &construct), 0);
    if (k.after_set_up) {
      ASSERT_EQ(TQ_stream_set_logfile(st.s, descriptor, 0), 0);
    }
    ASSERT_EQ(TQ_stream_execute(st.s), 0);
    int rows = 0, rc = 0;
    while ((rc = TQ_stream_fetch(st.s)) == 0) ++rows;
    TQ_ERROR e{};
    TQ_stream_get_ext_error(st.s, &e);
    EXPECT_EQ(rc, TQ_FINISHED) << e.message << " / " << e.message2;
    EXPECT_EQ(rows, 5);
    ASSERT_EQ(TQ_stream_close(st.s, 1), 0);
    ASSERT_EQ(close_log(c.c, descriptor), 0);
    EXPECT_EQ(logged_ids(c.c, table, name), boxed);
  }
}

TEST_F(VekapiStreams, RelationFiltersAreCompiledAndFilterShapesTravelWithTheirReference) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  Connection c;
  ASSERT_EQ(c.open(listener.instance(), "vek", password()), 0) << c.error.message;
  const std::string table = "API_RELATE";
  // The window covers the interior of the boxes at 20 and 30, touches the one at 40 on its
  // edge and leaves the others apart.
  const std::vector<int32_t> ids = load_boxes(c.c, table, 8, 0);
  ASSERT_EQ(ids.size(), 8u);
  std::map<int32_t, int> box_of;
  for (int k = 0; k < 8; ++k) box_of[ids[static_cast<std::size_t>(k)]] = k;
  char* columns[3] = {kId, kName, kShape};
  std::string qualified = "VEK." + table;
  char* tables[1] = {qualified.data()};
  TQ_SQL_CONSTRUCT construct{1, tables, nullptr};
  // The boxes (by k) a relation filter with the window passes.
  const auto boxes = [&](const char* relation, int* rc) {
    std::set<int> got;
    Stream st(c.c);
    char* id_and_shape[2] = {kId, kShape};
    EXPECT_EQ(TQ_stream_query(st.s, 2, id_and_shape, &construct), 0);
    Shape window(st.s->coordrefs != nullptr ? st.s->coordrefs[1] : nullptr);
    TQS_COMP_FEATURE value{};
    TQ_FILTER filter{};
    window.box(ENVELOPE{21, 1, 40, 3});
    ZirShapeMemcpy(&value.shape, window.f);
    value.shape.coordref = window.f->coordref;
    filter.filter_type = TQ_FILTER_SHAPE;
    filter.shape = &value;
    std::strcpy(filter.table, qualified.c_str());
    std::strcpy(filter.spatial_column, "SHAPE");
    filter.search_method = 16;
    filter.truth = 1;
    std::string text = relation;
    filter.relation_text = text.data();
    *rc = TQ_stream_set_spatial_constraints(st.s, 1, 0, 1, &filter);
    if (*rc == 0) {
      EXPECT_EQ(TQ_stream_execute(st.s), 0);
      while (TQ_stream_fetch(st.s) == 0) {
        int32_t id = 0;
        EXPECT_EQ(TQ_stream_get_integer(st.s, 1, &id), 0);
        got.insert(box_of[id]);
      }
    }
    TQS_comp_feature_free(&value);
    return got;
  };
  const struct {
    const char* relation;
    int rc;
    std::set<int> boxes;
  } cases[] = {
      {"T********", 0, {2, 3}},      // interiors meet
      {"F********", 0, {4}},         // the envelopes meet, the interiors do not
      {"NOT T********", 0, {4}},
      {"T*F", -217, {}},             // not a relation
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.relation);
    int rc = 0;
    EXPECT_EQ(boxes(k.relation, &rc), k.boxes);
    EXPECT_EQ(rc, k.rc);
  }

  // A filter shape without a reference cannot travel: refused before anything is sent, and
  // the connection stays in step.
  Stream st(c.c);
  ASSERT_EQ(TQ_stream_query(st.s, 1, columns, &construct), 0);
  Shape bare(nullptr);
  bare.box(ENVELOPE{21, 1, 40, 3});
  TQS_COMP_FEATURE value{};
  ZirShapeMemcpy(&value.shape, bare.f);
  value.shape.coordref = nullptr;
  TQ_FILTER filter{};
  filter.filter_type = TQ_FILTER_SHAPE;
  filter.shape = &value;
  filter.search_method = SM_ENVP;
  filter.truth = 1;
  EXPECT_EQ(TQ_stream_set_spatial_constraints(st.s, 1, 0, 1, &filter), TQ_NULL_ARGUMENT);
  ASSERT_EQ(TQ_stream_execute(st.s), 0);
  int rows = 0;
  while (TQ_stream_fetch(st.s) == 0) ++rows;
  EXPECT_EQ(rows, 8);
  TQS_comp_feature_free(&value);
}

TEST_F(VekapiStreams, TheRowIdReserveAsksOncePerRange) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  // The client's channel is traced (its requests by name); the listener's servers are not.
  const std::filesystem::path traces = home() / "rowid-trace";
  std::filesystem::create_directories(traces);
  const std::string location = (traces / "client").string();
  std::vector<int32_t> ids;
  {
    Setting where("VEKINTERCEPTLOC", location.c_str());
    Setting what("VEKINTERCEPT", "CF");
    Connection c;
    ASSERT_EQ(c.open(listener.instance(), "vek", password()), 0) << c.error.message;
    ASSERT_EQ(make_table(c.c, "API_RESERVE", {column("ID", TQ_INTEGER, 10, 0),
                                              column("NAME", TQ_STRING, 16, 1)},
                         false),
              0);
    if (HasFatalFailure()) return;
    char* columns[2] = {kId, kName};
    Stream st(c.c);
    ASSERT_EQ(TQ_stream_insert_table(st.s, "API_RESERVE", 2, columns), 0);
    // Two ranges of the reserve and a part of a third.
    for (int k = 0; k < 2500; ++k) {
      ASSERT_EQ(TQ_stream_set_string(st.s, 2, "r"), 0);
      ASSERT_EQ(TQ_stream_execute(st.s), 0) << k;
      int32_t id = 0;
      ASSERT_EQ(TQ_stream_last_inserted_row_id(st.s, &id), 0);
      ids.push_back(id);
    }
  }
  for (std::size_t k = 1; k < ids.size(); ++k)
    ASSERT_EQ(ids[k], ids[k - 1] + 1) << "the ranges are used whole, in order";
  int asked = 0, files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(traces)) {
    ++files;
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);)
      if (line.find("RowIdsGetRange") != std::string::npos) ++asked;
  }
  EXPECT_EQ(files, 1);
  EXPECT_EQ(asked, 3);
}

}  // namespace

// Shapes of a layer in longitude and latitude come back as they went in, and under an output
// coordinate reference as PROJ projects the inputs.
TEST_F(VekapiStreams, ShapesComeBackInTheirUnitsOrProjectedIntoTheOutputReference) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  Connection c;
  ASSERT_EQ(c.open(listener.instance(), "vek", password()), 0) << c.error.message;
  struct RefDel {
    void operator()(COORDREF* r) const { TQ_coordref_free(r); }
  };
  COORDREF* raw = nullptr;
  ASSERT_EQ(TQ_coordref_create(&raw), 0);
  std::unique_ptr<COORDREF, RefDel> geo(raw);
  ASSERT_EQ(TQ_coordref_set_by_id(geo.get(), 4326), 0);
  // Thousandths of a degree: a line spans a few of the layer's grid cells.
  ASSERT_EQ(TQ_coordref_set_xy(geo.get(), -400, -400, 1000), 0);
  ASSERT_EQ(TQ_coordref_create(&raw), 0);
  std::unique_ptr<COORDREF, RefDel> merc(raw);
  ASSERT_EQ(TQ_coordref_set_by_id(merc.get(), 3857), 0);
  ASSERT_EQ(TQ_coordref_set_xy(merc.get(), -2.1e7, -2.1e7, 10), 0);
  ASSERT_EQ(make_table(c.c, "API_PROJ",
                       {column("ID", TQ_INTEGER, 10, 0), column("NAME", TQ_STRING, 16, 1)}, true,
                       geo.get()),
            0);
  if (HasFatalFailure()) return;

  // Lines of three points across Europe and America, in degrees.
  std::mt19937 random(11);
  std::uniform_real_distribution<double> lon(-120.0, 30.0), lat(-60.0, 70.0);
  std::map<int32_t, std::vector<SG_POINT>> sent;
  char* columns[3] = {kId, kName, kShape};
  {
    Stream st(c.c);
    ASSERT_EQ(TQ_stream_insert_table(st.s, "API_PROJ", 3, columns), 0);
    EXPECT_EQ(TQ_stream_set_output_coordref(st.s, merc.get(), nullptr), TQ_INVALID_STREAM_OPERATION)
        << "an insert stream";
    Shape shape(st.s->coordrefs[2]);
    // On the layer's grid of thousandths, so that what is stored is what went in.
    const auto on_grid = [](double v) { return std::round(v * 1000.0) / 1000.0; };
    for (int k = 0; k < 40; ++k) {
      std::vector<SG_POINT> pts;
      for (int i = 0; i < 3; ++i) pts.push_back({on_grid(lon(random)), on_grid(lat(random))});
      const int32_t offset = 0;
      ASSERT_EQ(SgShapeGenerateLine(3, 1, &offset, pts.data(), nullptr, nullptr, shape.f), 0);
      ASSERT_EQ(TQ_stream_set_string(st.s, 2, "p"), 0);
      ASSERT_EQ(TQ_stream_set_shape(st.s, 3, shape.f), 0);
      ASSERT_EQ(TQ_stream_execute(st.s), 0);
      int32_t id = 0;
      ASSERT_EQ(TQ_stream_last_inserted_row_id(st.s, &id), 0);
      sent[id] = pts;
    }
  }

  PJ_CONTEXT* ctx = proj_context_create();
  PJ* raw_op = proj_create_crs_to_crs(ctx, "EPSG:4326", "EPSG:3857", nullptr);
  ASSERT_NE(raw_op, nullptr);
  PJ* op = proj_normalize_for_visualization(ctx, raw_op);
  proj_destroy(raw_op);
  for (const bool projected : {false, true}) {
    SCOPED_TRACE(projected ? "projected" : "as stored");
    Stream st(c.c);
    std::string qualified = "VEK.API_PROJ";
    char* tables[1] = {qualified.data()};
    TQ_SQL_CONSTRUCT construct{1, tables, nullptr};
    ASSERT_EQ(TQ_stream_query(st.s, 3, columns, &construct), 0);
    if (projected) {
      ASSERT_EQ(TQ_stream_set_output_coordref(st.s, merc.get(), nullptr), 0);
    }
    ASSERT_EQ(TQ_stream_execute(st.s), 0);
    EXPECT_EQ(TQ_stream_set_output_coordref(st.s, merc.get(), nullptr), TQ_STREAM_IN_PROGRESS);
    Shape shape(nullptr);
    size_t rows = 0;
    int rc = 0;
    while ((rc = TQ_stream_fetch(st.s)) == 0) {
      int32_t id = 0;
      ASSERT_EQ(TQ_stream_get_integer(st.s, 1, &id), 0);
      ASSERT_EQ(TQ_stream_get_shape(st.s, 3, shape.f), 0);
      ASSERT_EQ(sent.count(id), 1u);
      const std::vector<SG_POINT>& in = sent[id];
      ASSERT_EQ(shape.f->numofpts, 3);
      const COORDREF& out = projected ? *merc : *geo;
      for (size_t i = 0; i < 3; ++i) {
        double x = in[i].x, y = in[i].y;
        if (projected) {
          const PJ_COORD p = proj_trans(op, PJ_FWD, proj_coord(x, y, 0, 0));
          x = p.xy.x;
          y = p.xy.y;
        }
        // Within one system unit of the exact value.
        EXPECT_NEAR(shape.f->points[i].x, (x - out.falsex) * out.xyunits, 1.0) << id << " " << i;
        EXPECT_NEAR(shape.f->points[i].y, (y - out.falsey) * out.xyunits, 1.0) << id << " " << i;
      }
      ++rows;
    }
    EXPECT_EQ(rc, TQ_FINISHED);
    EXPECT_EQ(rows, sent.size());
  }
  proj_destroy(op);
  proj_context_destroy(ctx);

  Stream idle(c.c);
  EXPECT_EQ(TQ_stream_set_output_coordref(idle.s, nullptr, nullptr), TQ_INVALID_COORDREF_OBJECT);
  PE_OBJECT not_a_transformation = pe_factory(4326);
  EXPECT_EQ(TQ_stream_set_output_coordref(idle.s, merc.get(), not_a_transformation),
            TQ_INVALID_GEOGTRAN_OBJECT);
  pe_coordsys_del(not_a_transformation);
}
