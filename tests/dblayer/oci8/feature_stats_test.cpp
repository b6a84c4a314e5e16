// Column statistics of a query (summaries, histograms by value type, the truncated histogram,
// the feature-table join a where text may need) and the nulling of a spatial column in
// committed passes of 10000 keys.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/dblayer/oci8/layer_fixture.h"
#include "vek/db_table_stats.h"
#include "vek/vek_codes.h"

namespace {

using vek::test::SessionPtr;
using vek::test::open_owner_session;
using namespace vek::test::layers;

class ColumnStats : public ::testing::Test {
 protected:
  void SetUp() override {
    Instance::get();
    session_ = open_owner_session(vek::test::host_config(0, 5));
    ASSERT_TRUE(session_);
    vek::test::exec(s(),
                    "CREATE TABLE MEASURES (id NUMBER(38), amount NUMBER(10), name "
                    "VARCHAR2(20), shape INTEGER)",
                    DB_EXEC_DDL);
    // amounts 10, 20, 20, 30, 40, 50 (and a NULL); names a, b, b, c, d, e.
    super("INSERT INTO vek.measures VALUES (1, 10, 'a', 1), (2, 20, 'b', 2), (3, 20, 'b', 3), "
          "(4, 30, 'c', 4), (5, 40, 'd', 5), (6, 50, 'e', 6), (7, NULL, NULL, NULL)");
  }
  DB_SESSION* s() { return session_.get(); }
  int stats(const char* column, int32_t flags, const char* where, int32_t max,
            TQ_TABLE_STATS* out, const char* second_table = nullptr) {
    char names[2][194] = {"MEASURES", ""};
    if (second_table != nullptr) std::strcpy(names[1], second_table);
    char* tables[2] = {names[0], names[1]};
    std::string w = where != nullptr ? where : "";
    TQ_SQL_CONSTRUCT c{second_table != nullptr ? 2 : 1, tables,
                       where != nullptr ? w.data() : nullptr};
    int32_t width = 0;
    const int rc = DB_table_calculate_stats(s(), column, flags, &c, max, &width, out);
    width_ = width;
    return rc;
  }
  SessionPtr session_;
  int32_t width_ = 0;
};
VEK_DATABASE_SUITE(ColumnStats);

TEST_F(ColumnStats, SummariesAndTheirErrors) {
  TQ_TABLE_STATS st{};
  ASSERT_EQ(stats("amount", 0x1f, nullptr, 0, &st), 0)
      << DB_instance_get_xerr(s()).message;
  EXPECT_EQ(st.minimum, 10);
  EXPECT_EQ(st.maximum, 50);
  EXPECT_DOUBLE_EQ(st.average, 170.0 / 6.0);
  EXPECT_GT(st.std_deviation, 13.0);
  EXPECT_LT(st.std_deviation, 15.0);
  EXPECT_EQ(st.row_count, 7);
  EXPECT_EQ(st.distinct, nullptr);

  ASSERT_EQ(stats(nullptr, 0x10, "where amount > 25", 0, &st), 0);
  EXPECT_EQ(st.row_count, 3);
  EXPECT_EQ(st.minimum, 0);

  const struct {
    const char* column;
    int32_t flags;
    const char* where;
    int rc;
  } refused[] = {
      {nullptr, 1, nullptr, TQ_COLUMN_NOEXIST},
      {"amount); DELETE FROM vek.layers; --", 1, nullptr, TQ_COLUMN_NOEXIST},
      {"amount", 1, "1=1; DELETE FROM vek.layers", TQ_INVALID_SQL},
      {"nosuch", 1, nullptr, TQ_COLUMN_NOEXIST},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.column != nullptr ? c.column : "(none)");
    TQ_TABLE_STATS r{};
    EXPECT_EQ(stats(c.column, c.flags, c.where, 0, &r), c.rc);
    EXPECT_EQ(r.distinct, nullptr);
  }
}

TEST_F(ColumnStats, HistogramsByValueType) {
  TQ_TABLE_STATS st{};
  // NUMBER(38) as integers.
  ASSERT_EQ(stats("id", 0x20, "id <= 3", 0, &st), 0) << DB_instance_get_xerr(s()).message;
  ASSERT_NE(st.distinct, nullptr);
  EXPECT_EQ(st.row_count, 0);  // 0x20 alone runs no summary
  EXPECT_EQ(st.distinct->value_type, TQ_INTEGER);
  ASSERT_EQ(st.distinct->count, 3);
  EXPECT_EQ(st.distinct->values[2].value.integer, 3);
  DB_table_stats_release(&st);

  // NUMBER(10) as doubles, with a count per value and NULL left out.
  ASSERT_EQ(stats("amount", 0x20, nullptr, 0, &st), 0);
  EXPECT_EQ(st.distinct->value_type, TQ_DOUBLE);
  ASSERT_EQ(st.distinct->count, 5);
  EXPECT_EQ(st.distinct->values[1].value.real, 20.0);
  EXPECT_EQ(st.distinct->values[1].count, 2);
  DB_table_stats_release(&st);

  ASSERT_EQ(stats("name", 0x20, nullptr, 0, &st), 0);
  EXPECT_EQ(st.distinct->value_type, TQ_STRING);
  EXPECT_EQ(width_, 20);
  ASSERT_EQ(st.distinct->count, 5);
  EXPECT_STREQ(st.distinct->values[4].value.string, "e");
  EXPECT_EQ(st.distinct->values[1].count, 2);
  DB_table_stats_release(&st);

  // Five distinct values, at most three: the truncated histogram comes back with -1003.
  EXPECT_EQ(stats("amount", 0x20 | 4, nullptr, 3, &st), TQ_TOO_MANY_DISTINCT_VALUES);
  EXPECT_EQ(st.maximum, 50);
  ASSERT_NE(st.distinct, nullptr);
  EXPECT_EQ(st.distinct->count, 3);
  EXPECT_EQ(st.distinct->values[2].value.real, 30.0);
  DB_table_stats_release(&st);
}

TEST_F(ColumnStats, AFeatureTableColumnJoinsTheFeatureTable) {
  Layer layer(91, 0x1000000, "VEK", "MEASURES");
  layer.register_row();
  ASSERT_EQ(DB_layer_create_tables(s(), 91, "MEASURES", 0, 0, 0, ""), 0);
  super("INSERT INTO vek.f91 (fid, numofpts, entity, eminx, eminy, emaxx, emaxy, area, len) "
        "SELECT g, 1, 8, 0, 0, 1, 1, g * 10, 0 FROM generate_series(1, 6) g");
  TQ_TABLE_STATS st{};
  // area is F91's: the first describe fails with 904 and the join is added.
  ASSERT_EQ(stats("amount", 0x10 | 4, "area > 25", 0, &st), 0)
      << DB_instance_get_xerr(s()).message << " / " << DB_instance_get_xerr(s()).message2;
  EXPECT_EQ(st.row_count, 4);
  EXPECT_EQ(st.maximum, 50);
  // The feature table named by owner and spatial column, its columns through the alias.
  ASSERT_EQ(stats("SHAPE.AREA", 4 | 0x10, "SHAPE.FID = MEASURES.SHAPE", 0, &st, "VEK.SHAPE"), 0)
      << DB_instance_get_xerr(s()).message;
  EXPECT_EQ(st.maximum, 60);
  EXPECT_EQ(st.row_count, 6);
  // The spatial column itself has no statistics.
  EXPECT_EQ(stats("shape", 1, nullptr, 0, &st), TQ_INVALID_STATS_TYPE);
  DB_layer_drop_tables(s(), 91);
}

// ---- Nulling ----------------------------------------------------------------------------------

class Nulling : public ColumnStats {
 protected:
  // The administrator's own table, keys from the series.
  void table(const std::string& name, const std::string& keys) {
    vek::test::Database& db = vek::test::Database::get();
    for (const std::string& sql :
         {"DROP TABLE IF EXISTS vek." + name, "CREATE TABLE vek." + name + " (id integer, shape integer)",
          "INSERT INTO vek." + name + " SELECT g, g FROM " + keys + " g"}) {
      auto r = db.as("vek", db.owner_password(), sql);
      EXPECT_TRUE(r.ok) << sql << ": " << r.message;
    }
  }
  std::string left(const std::string& name) {
    return one("SELECT count(shape) FROM vek." + name);
  }
};
VEK_DATABASE_SUITE(Nulling);

TEST_F(Nulling, CommitsEveryTenThousandKeys) {
  table("nullt", "generate_series(1, 25000)");
  Layer layer(92, 0x1000000, "VEK", "NULLT");
  TQ_REGINFO reg{};
  // A failure in the second pass leaves the first committed.
  super("CREATE FUNCTION vek.stop_at() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF "
        "OLD.id = 15000 THEN RAISE EXCEPTION 'stop'; END IF; RETURN NEW; END $$");
  super("CREATE TRIGGER stop_at BEFORE UPDATE ON vek.nullt FOR EACH ROW EXECUTE FUNCTION "
        "vek.stop_at()");
  EXPECT_EQ(DB_layer_null_spatial_column(s(), &layer.info, &reg, nullptr), TQ_DBMS_ERROR);
  EXPECT_EQ(left("nullt"), "15000");
  super("DROP TRIGGER stop_at ON vek.nullt");
  ASSERT_EQ(DB_layer_null_spatial_column(s(), &layer.info, &reg, nullptr), 0)
      << DB_instance_get_xerr(s()).message;
  EXPECT_EQ(left("nullt"), "0");

  // Keys of 0 and below are nulled too; a where text narrows the rows and is checked.
  table("nullt", "generate_series(-5, 5)");
  ASSERT_EQ(DB_layer_null_spatial_column(s(), &layer.info, &reg, "where id < 3"), 0)
      << DB_instance_get_xerr(s()).message;
  EXPECT_EQ(left("nullt"), "3");
  EXPECT_EQ(DB_layer_null_spatial_column(s(), &layer.info, &reg, "1=1; COMMIT"),
            TQ_INVALID_SQL);
  ASSERT_EQ(DB_layer_null_spatial_column(s(), &layer.info, &reg, nullptr), 0);
  EXPECT_EQ(left("nullt"), "0");

  // A versioned registration: the adds table too.
  table("nullt", "generate_series(1, 4)");
  table("a7", "generate_series(3, 9)");
  reg.registration_id = 7;
  reg.object_flags = 8;
  ASSERT_EQ(DB_layer_null_spatial_column(s(), &layer.info, &reg, nullptr), 0)
      << DB_instance_get_xerr(s()).message;
  EXPECT_EQ(left("nullt") + "," + left("a7"), "0,0");
}

}  // namespace
