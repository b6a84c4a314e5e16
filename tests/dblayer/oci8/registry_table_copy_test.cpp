// Copying a table's grants, indexes, defaults and CHECK constraints onto another table, join
// views, and the statistics sets.
#include <gtest/gtest.h>

#include <string>

#include "dblayer/oci8/registry/registry_table_copy.h"
#include "dblayer/oci8/registry/registry_table_ddl.h"
#include "tests/dblayer/oci8/layer_fixture.h"
#include "tests/support/db_host.h"
#include "vek/vek_codes.h"

namespace {

using vek::test::exec;
using vek::test::one;

class TableCopy : public vek::test::SessionTest {
 protected:
  // Replaces the base set-up instead of extending it, so session_ must be assigned here before the
  // tables are made. A failed ASSERT in SetUp makes googletest skip the test body.
  void SetUp() override {
    // Layer lookups go through the session's layer cache.
    session_ = vek::test::open_owner_session(vek::test::host_config(0, 5));
    ASSERT_TRUE(session_);
    // Source and target have the same columns, so a copied index, default or check finds the names
    // it mentions.
    ASSERT_EQ(vek::test::make_table(s(), "C_SRC", "A INTEGER, B INTEGER NOT NULL, C VARCHAR2(400)"),
              0);
    ASSERT_EQ(vek::test::make_table(s(), "C_DST", "A INTEGER, B INTEGER NOT NULL, C VARCHAR2(400)"),
              0);
  }
  // Gives entries such as "SELECT:YES", sorted by privilege, where YES means the grantee may pass
  // it on. Only the grantee is lowered in the query; the table name must come in lower case, as
  // PostgreSQL stores it.
  static std::string privileges(const std::string& table, const std::string& grantee) {
    return one("SELECT string_agg(privilege_type || ':' || is_grantable, ',' ORDER BY "
               "privilege_type) FROM information_schema.role_table_grants WHERE table_schema = "
               "'vek' AND table_name = '" + table + "' AND grantee = lower('" + grantee + "')");
  }
};
VEK_DATABASE_SUITE(TableCopy);

TEST_F(TableCopy, GrantsGoPerGranteeWithInsertAndDeleteBesideUpdate) {
  const std::string other = vek::test::second_role().name;
  ASSERT_EQ(exec(s(), "GRANT SELECT ON C_SRC TO " + other + " WITH GRANT OPTION", DB_EXEC_DDL), 0);
  ASSERT_EQ(exec(s(), "GRANT UPDATE ON C_SRC TO " + other, DB_EXEC_DDL), 0);
  // With the last argument 1, UPDATE brings INSERT and DELETE along, both without the grant
  // option; SELECT keeps its own. With 0, below, the two grants are copied as they stand.
  ASSERT_EQ(db_table_copy_grants(s(), "c_src", "C_DST", 1), 0) << s()->xerr.message;
  EXPECT_EQ(privileges("c_dst", other), "DELETE:NO,INSERT:NO,SELECT:YES,UPDATE:NO");
  ASSERT_EQ(vek::test::make_table(s(), "C_DST2", "A INTEGER"), 0);
  ASSERT_EQ(db_table_copy_grants(s(), "C_SRC", "C_DST2", 0), 0);
  EXPECT_EQ(privileges("c_dst2", other), "SELECT:YES,UPDATE:NO");
}

TEST_F(TableCopy, IndexesBecomeNonUniqueTwinsUnlessAUniqueOneIsRefused) {
  ASSERT_EQ(exec(s(), "CREATE INDEX C_SRC_A ON C_SRC (A, B)", DB_EXEC_DDL), 0);
  ASSERT_EQ(exec(s(), "CREATE UNIQUE INDEX C_SRC_U ON C_SRC (B)", DB_EXEC_DDL), 0);
  // Lower case on purpose: the index was created as C_SRC_U and must be matched whatever the case.
  const char* allowed[] = {"c_src_u"};
  // A unique index neither skipped nor allowed: refused before any index is made.
  EXPECT_EQ(db_table_copy_indexes(s(), nullptr, "C_SRC", "C_DST", nullptr, 0, 0, nullptr, 0, "",
                                  1, 6),
            TQ_MV_UNIQUE_INDEX);
  // C_SRC_A alone could have been copied, so a count of zero shows that the whole set is checked
  // before the first index is created.
  EXPECT_EQ(one("SELECT count(*) FROM pg_indexes WHERE schemaname = 'vek' AND tablename = 'c_dst' AND indexname NOT LIKE 'vek_rowid%'"),
            "0");
  ASSERT_EQ(db_table_copy_indexes(s(), nullptr, "C_SRC", "C_DST", nullptr, 0, 0, allowed, 1, "",
                                  1, 6),
            0)
      << s()->xerr.message;
  // The twins take the source name plus "_a". C_SRC_U was unique but its twin reports false, so
  // the target may hold duplicate values of B.
  EXPECT_EQ(one("SELECT string_agg(indexname || ':' || (indexdef LIKE '%UNIQUE%')::text, ',' "
                "ORDER BY indexname) FROM pg_indexes WHERE schemaname = 'vek' AND tablename = "
                "'c_dst' AND indexname NOT LIKE 'vek_rowid%'"),
            "c_src_a_a:false,c_src_u_a:false");
  // A second copy finds the twins there and skips them.
  EXPECT_EQ(db_table_copy_indexes(s(), nullptr, "C_SRC", "C_DST", nullptr, 0, 1, nullptr, 0, "",
                                  1, 6),
            0);
}

TEST_F(TableCopy, DefaultsAndChecks) {
  // With its two quotes the literal is 300 characters long, and the value itself 298. A default
  // text cut short on the way would show up in length(c).
  const std::string long_default = "'" + std::string(298, 'x') + "'";
  ASSERT_EQ(exec(s(), "ALTER TABLE C_SRC MODIFY A DEFAULT 5", DB_EXEC_DDL), 0);
  ASSERT_EQ(exec(s(), "ALTER TABLE C_SRC MODIFY B DEFAULT NULL", DB_EXEC_DDL), 0);
  ASSERT_EQ(exec(s(), "ALTER TABLE C_SRC MODIFY C DEFAULT " + long_default, DB_EXEC_DDL), 0);
  ASSERT_EQ(db_table_copy_defaults(s(), "C_SRC", "C_DST"), 0) << s()->xerr.message;
  // Only B is given, so A and C can come from nothing but the copied defaults. B needs a value
  // because DEFAULT NULL does not satisfy its NOT NULL.
  ASSERT_EQ(exec(s(), "INSERT INTO C_DST (B) VALUES (1)"), 0) << s()->xerr.message;
  ASSERT_EQ(DB_trans_user_commit(s()), 0);
  EXPECT_EQ(one("SELECT a || ':' || length(c) FROM vek.c_dst"), "5:298");

  struct Check {
    const char* condition;
    bool copied;
  };
  // Only a condition that is nothing but a NOT NULL test of one column stays behind. One that
  // merely contains such a test, joined by OR or AND, is copied, so three of the four arrive.
  const Check checks[] = {
      {"\"A\" IS NOT NULL", false},
      {"A IS NOT NULL OR B > 0", true},
      {"A > 0", true},
      {"C IS NOT NULL AND LENGTH(C) > 3", true},
  };
  // B is nullable here, unlike in C_SRC, so the rejected inserts below can fail only because of
  // the copied checks.
  ASSERT_EQ(vek::test::make_table(s(), "C_CHK", "A INTEGER, B INTEGER, C VARCHAR2(400)"), 0);
  ASSERT_EQ(vek::test::make_table(s(), "C_CHK2", "A INTEGER, B INTEGER, C VARCHAR2(400)"), 0);
  int expected = 0;
  for (const Check& c : checks) {
    ASSERT_EQ(exec(s(), std::string("ALTER TABLE C_CHK ADD CHECK (") + c.condition + ")",
                   DB_EXEC_DDL),
              0);
    expected += c.copied ? 1 : 0;
  }
  ASSERT_EQ(db_table_copy_checks(s(), "C_CHK", "C_CHK2"), 0) << s()->xerr.message;
  EXPECT_EQ(one("SELECT count(*) FROM pg_constraint WHERE conrelid = 'vek.c_chk2'::regclass AND "
                "contype = 'c'"),
            std::to_string(expected));
  // Breaks the OR condition alone: A is null and B is not above 0. "A > 0" is unknown for a null
  // and so passes, and 'abcd' is longer than 3.
  EXPECT_NE(exec(s(), "INSERT INTO C_CHK2 (A, B, C) VALUES (NULL, -1, 'abcd')"), 0);
  // A and B satisfy their conditions; only LENGTH(C) > 3 fails, since 'ab' has 2 characters.
  EXPECT_NE(exec(s(), "INSERT INTO C_CHK2 (A, B, C) VALUES (2, 1, 'ab')"), 0);
  // The one-column NOT NULL test stayed behind.
  EXPECT_EQ(exec(s(), "INSERT INTO C_CHK2 (A, B, C) VALUES (NULL, 1, 'abcd')"), 0);
}

TEST_F(TableCopy, ViewsAndStatistics) {
  vek::test::layers::Instance::get();  // the catalogue tables the layer lookups read
  char* tables[] = {const_cast<char*>("C_SRC")};
  // One column is given plainly and one with its table name; both forms must be accepted.
  char* columns[] = {const_cast<char*>("A"), const_cast<char*>("C_SRC.B")};
  char* names[] = {const_cast<char*>("VA"), const_cast<char*>("VB")};
  TQ_SQL_CONSTRUCT construct{1, tables, const_cast<char*>("WHERE A > 1")};
  // Clears a view left by an earlier run. The result is ignored because the view is usually not
  // there.
  exec(s(), "DROP VIEW C_VIEW", DB_EXEC_DDL);
  // The four outputs start with values the call must overwrite: a view without a spatial or raster
  // column has to come back with layer 0 and an empty spatial name.
  int32_t layer = -1, raster = -1;
  char spatial[32] = "x", raster_name[32] = "x";
  ASSERT_EQ(DB_table_create_view(s(), "C_VIEW", 2, 2, names, columns, &construct, &layer, spatial,
                                 &raster, raster_name),
            0)
      << s()->xerr.message;
  EXPECT_EQ(layer, 0);
  EXPECT_STREQ(spatial, "");
  EXPECT_EQ(DB_table_create_view(s(), "C_VIEW", 2, 2, names, columns, &construct, &layer, spatial,
                                 &raster, raster_name),
            TQ_VIEW_EXISTS);
  // A semicolon in the condition would end the view's statement and start another. The index
  // created on C_SRC further down also proves that the table survived.
  TQ_SQL_CONSTRUCT bad{1, tables, const_cast<char*>("A > 1; DROP TABLE C_SRC")};
  EXPECT_EQ(DB_table_create_view(s(), "C_VIEW2", 2, 2, names, columns, &bad, &layer, spatial,
                                 &raster, raster_name),
            TQ_INVALID_ARGUMENT);
  // The view was created as C_VIEW and is dropped in lower case. The second drop finds nothing,
  // which shows that the first one worked.
  EXPECT_EQ(DB_view_drop(s(), "c_view"), 0);
  EXPECT_EQ(DB_view_drop(s(), "c_view"), TQ_VIEW_NOEXIST);

  ASSERT_EQ(exec(s(), "CREATE INDEX C_SRC_A ON C_SRC (A)", DB_EXEC_DDL), 0);
  struct Case {
    const char* index;
    const char* mode;
    int32_t set;
    int rc;
  };
  // The mode is accepted in either case, and an empty index name or ALL stands for no particular
  // index. Set 126 contains bit 2, yet it is accepted for the whole table while 2 alone is
  // refused. With a named index, 64 and 126 report the index as missing.
  const Case cases[] = {
      {"", "compute", 32, 0},
      {"", "estimate", 126, 0},   // no adds table, no layer, no raster column: accepted
      {"ALL", "COMPUTE", 32, 0},
      {"C_SRC_A", "COMPUTE", 32, 0},
      {"C_SRC_A", "COMPUTE", 0, 0},
      {"C_SRC_A", "COMPUTE", 64, TQ_INDEX_NOEXIST},
      {"C_SRC_A", "COMPUTE", 126, TQ_INDEX_NOEXIST},
      {"NO_SUCH", "COMPUTE", 32, TQ_INDEX_NOEXIST},
      {"", "COMPUTE", 2, TQ_TABLE_NOT_MULTIVERSION},
      {"", "SAMPLE", 32, TQ_INVALID_ARGUMENT},
      {"", nullptr, 32, TQ_NULL_ARGUMENT},
      {"", "COMPUTE", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.index) + " " + std::to_string(c.set));
    // The registration is static and shared with the host calls, so it is cleared to keep one case
    // from affecting the next.
    vek::test::HostCalls::registration = TQ_REGINFO{};
    EXPECT_EQ(DB_table_update_dbms_stats(s(), "C_SRC", c.index, c.mode, c.set), c.rc)
        << s()->xerr.message;
  }
}

}  // namespace
