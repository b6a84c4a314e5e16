// Translation without a database: what the runtime gets for blocks and DDL, and the texts
// that are refused before anything runs.
#include <gtest/gtest.h>

#include "outside/oci8/oci.h"
#include "outside/oci8/plsql.h"
#include "outside/oci8/plsql_seam.h"

namespace vek::oci8::plsql {
namespace {

// Checks how Oracle PL/SQL text is turned into PostgreSQL calls by comparing the generated
// strings, flags and Oracle error numbers. Blocks go through translate_block, DDL through
// is_plsql_ddl and translate_ddl, and PostgreSQL errors come back through oracle_error. The last
// test drives translate_for_runtime, which returns blocks and DDL in one result type, and the
// helpers that convert array text. Most refusals sit in tables of cases, with a trace naming the
// text that failed.
TEST(PlsqlBlock, CallPassesEveryBindInOrderAndIsCachedByText) {
  const std::string text = "BEGIN :b := :a + 1; :a := :b; END;";
  auto r = translate_block(text, {{"B", "integer"}, {"A", "integer"}});
  ASSERT_TRUE(r.ok()) << r.error.text;
  EXPECT_EQ(r.value->bind_names, (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(r.value->call, "CALL " + r.value->routine + "($1::integer, $2::integer)");
  // A result of 0 from rfind with start position 0 means the name begins with this prefix; what
  // follows the prefix is left open.
  EXPECT_EQ(r.value->routine.rfind("pg_temp.vek_blk_", 0), 0U);
  EXPECT_FALSE(r.value->commits);
  EXPECT_EQ(translate_block(text, {{"B", "integer"}, {"A", "integer"}}).value->routine, r.value->routine);
  // Other bind types make another routine.
  EXPECT_NE(translate_block(text, {{"B", "bigint"}, {"A", "integer"}}).value->routine, r.value->routine);
}

// Every text is translated with an empty bind list, which is why the one that uses :x gets 1008
// while the others get 6550, Oracle's number for a PL/SQL compilation error.
TEST(PlsqlBlock, RefusedTexts) {
  struct Case {
    const char* text;
    int32_t code;
  };
  // The 6550 cases cover a text that is no block, a second block after the first, an IF without
  // END IF, undeclared exceptions in RAISE and in a handler, a GOTO without its label, and an
  // unclosed literal.
  const Case cases[] = {
      {"SELECT 1 FROM dual", 6550},
      {"BEGIN :x := 1; END;", 1008},  // :x is not among the binds
      {"BEGIN NULL; END; BEGIN NULL; END;", 6550},
      {"BEGIN IF 1 = 1 THEN NULL; END;", 6550},
      {"BEGIN RAISE not_declared; END;", 6550},
      {"BEGIN NULL; EXCEPTION WHEN not_declared THEN NULL; END;", 6550},
      {"BEGIN GOTO somewhere; END;", 6550},
      {"BEGIN NULL; 'unterminated END;", 6550},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = translate_block(c.text, {});
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error.code, c.code);
    EXPECT_FALSE(r.error.text.empty());
  }
}

// The flag follows a COMMIT that is a statement of the block itself. Both halves contain the word,
// so a plain text search would fail the second one.
TEST(PlsqlBlock, TopLevelCommitMarksTheBlock) {
  auto r = translate_block("BEGIN UPDATE t SET a = 1; COMMIT; END;", {});
  ASSERT_TRUE(r.ok()) << r.error.text;
  EXPECT_TRUE(r.value->commits);
  // A COMMIT inside a literal is text, not a statement.
  auto q = translate_block("BEGIN EXECUTE IMMEDIATE 'COMMIT'; END;", {});
  ASSERT_TRUE(q.ok()) << q.error.text;
  EXPECT_FALSE(q.value->commits);
}

TEST(PlsqlDdl, RecognisedStatements) {
  struct Case {
    const char* text;
    bool plsql;
  };
  // The first word doesn't decide: GRANT EXECUTE counts but GRANT SELECT doesn't, and DROP and
  // ALTER also appear with both answers. The lower-case entry shows that case is ignored.
  const Case cases[] = {
      {"CREATE OR REPLACE PACKAGE x AS END;", true},   {"create package body x as end;", true},
      {"CREATE OR REPLACE TRIGGER t AFTER INSERT ON x FOR EACH ROW BEGIN NULL; END;", true},
      {"CREATE PROCEDURE p AS BEGIN NULL; END;", true}, {"DROP PACKAGE x", true},
      {"DROP TRIGGER t", true},                         {"ALTER TRIGGER t DISABLE", true},
      {"ALTER PACKAGE x COMPILE", true},               {"GRANT EXECUTE ON x TO PUBLIC", true},
      {"CREATE TABLE t (a integer)", false},           {"GRANT SELECT ON t TO PUBLIC", false},
      {"DROP TABLE t", false},                         {"ALTER TABLE t ADD (b integer)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_plsql_ddl(c.text), c.plsql);
  }
}

// The first argument of the generated call is the schema, NULL when the name has none, and the
// last is the grant option. The same clause therefore ends in false for PUBLIC and in true for
// scott.
TEST(PlsqlDdl, GrantOptionIsDroppedForPublicOnly) {
  auto pub = translate_ddl("GRANT EXECUTE ON registry_util TO PUBLIC WITH GRANT OPTION");
  ASSERT_TRUE(pub.ok()) << pub.error.text;
  // Has to be an ASSERT, since the next line indexes element 0.
  ASSERT_EQ(pub.value->size(), 1U);
  EXPECT_EQ((*pub.value)[0], "CALL vek_plsql.grant_execute(NULL, 'registry_util', 'public', false)");
  auto named = translate_ddl("GRANT EXECUTE ON vek.registry_util TO scott WITH GRANT OPTION");
  ASSERT_TRUE(named.ok());
  EXPECT_EQ((*named.value)[0], "CALL vek_plsql.grant_execute('vek', 'registry_util', 'scott', true)");
}

TEST(PlsqlDdl, RefusedTexts) {
  struct Case {
    const char* text;
    int32_t code;
  };
  // Two numbers separate two kinds of refusal: 900 for a statement that isn't recognised as PL/SQL
  // DDL or has an unknown action, and 24344 for a recognised unit whose contents are refused.
  const Case cases[] = {
      {"CREATE TABLE t (a integer)", 900},
      {"ALTER PACKAGE x REBUILD", 900},
      // Types, cursors and exceptions belong in the head.
      {"CREATE OR REPLACE PACKAGE BODY x AS TYPE r IS RECORD (a INTEGER); PROCEDURE p IS BEGIN NULL; END; END x;",
       24344},
      {"CREATE OR REPLACE PACKAGE BODY x AS PROCEDURE p IS BEGIN NULL; END; BEGIN NULL; END x;", 24344},
      {"CREATE OR REPLACE PACKAGE BODY x AS PROCEDURE p IS BEGIN COMMIT; END; END x;", 24344},
      {"CREATE OR REPLACE TRIGGER t AFTER TRUNCATE ON x BEGIN NULL; END;", 24344},
      // A head that ends inside a routine's declaration, and text after a unit's end.
      {"CREATE PACKAGE p AS a NUMBER; b NUMBER; c NUMBER; PROCEDURE x", 24344},
      {"CREATE PACKAGE p AS PROCEDURE x; END p; DROP TABLE t", 24344},
      {"CREATE PACKAGE BODY p AS PROCEDURE x IS BEGIN NULL; END; END p; DROP TABLE t", 24344},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = translate_ddl(c.text);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error.code, c.code) << r.error.text;
  }
}

TEST(PlsqlErrors, MapsWhatOnlyPlsqlRaises) {
  // PostgreSQL reports the real temporary schema, here pg_temp_3, while the routine is passed to
  // oracle_error as pg_temp.vek_blk_00ff. The match has to bridge that difference.
  const std::string ctx = "PL/pgSQL function pg_temp_3.vek_blk_00ff(integer) line 3 at assignment";
  // The innermost frame comes first in a PostgreSQL context. Here the package routine raised the
  // error and the block merely called it, so the missing relation isn't a compile error of the
  // block.
  const std::string nested =
      "PL/pgSQL function vek.dbtune_util__truncate_dbtune() line 4 at SQL statement\n" + ctx;
  struct Case {
    const char* state;
    const char* message;
    std::string context;
    int32_t code;  // 0: not mapped here
  };
  // For VE000 the number is read from the message, so "ORA-04080" gives 4080. The two 42P01 rows
  // differ in the context: 6550 when the block itself raised it, 0 when a package routine did.
  const Case cases[] = {
      {"VE000", "ORA-20005: probe", "", 20005},
      {"VE000", "ORA-04080: trigger 'T' does not exist", "", 4080},
      {"VU001", "User-Defined Exception", "", 6510},
      {"42883", "function vek.x__y() does not exist", ctx, 6550},
      {"42P01", "relation \"vek.t\" does not exist", ctx, 6550},
      {"42P01", "relation \"vek.dbtune\" does not exist", nested, 0},  // raised inside a package
      {"23505", "duplicate key", ctx, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto e = oracle_error(c.state, c.message, c.context, "pg_temp.vek_blk_00ff");
    // An empty result is folded to 0, so one column can hold both the expected number and "not
    // mapped".
    EXPECT_EQ(e.has_value() ? e->code : 0, c.code);
  }
}

TEST(PlsqlRuntimeSeam, BlocksAndDdlInTheRuntimesShape) {
  // The bind's OCI type picks the parameter type in the call: SQLT_UIN becomes integer and
  // SQLT_STR becomes text.
  const std::vector<PlsqlBind> binds = {{"PACKAGE_RELEASE", SQLT_UIN, "0"}, {"ERROR_STRING", SQLT_STR, ""}};
  PlsqlTranslation b = translate_for_runtime("BEGIN :package_release := 1; :error_string := NULL; END;", "vek",
                                             binds, true);
  EXPECT_EQ(b.ora, 0) << b.message;
  ASSERT_FALSE(b.setup.empty());
  EXPECT_NE(b.call.find("($1::integer, $2::text)"), std::string::npos) << b.call;
  EXPECT_FALSE(b.commits_at_top_level);
  // A table bind is the array of its element type; its limit follows the binds.
  PlsqlBind table{"IDS", SQLT_INT, "{1,2}", true, 4};
  PlsqlTranslation t = translate_for_runtime("BEGIN :ids(1) := :ids.COUNT; :n := 1; END;", "vek",
                                             {table, {"N", SQLT_INT, "0"}}, true);
  EXPECT_EQ(t.ora, 0) << t.message;
  EXPECT_NE(t.call.find("($1::integer[], $2::integer, 4)"), std::string::npos) << t.call;
  // A literal list of elements and the elements of an array text are each other's inverse.
  const std::vector<std::optional<std::string>> elements = {"a,b", std::nullopt, "say \"x\"\\", "NULL", ""};
  std::vector<std::optional<std::string>> back;
  ASSERT_TRUE(plsql_array_elements(plsql_array_literal(elements).c_str(), back));
  EXPECT_EQ(back, elements);
  // PostgreSQL writes the bounds in front when an array doesn't start at 1; they are skipped and
  // only the elements are returned. The five elements left in back from the previous call must be
  // replaced, not added to.
  ASSERT_TRUE(plsql_array_elements("[0:1]={7,NULL}", back));
  EXPECT_EQ(back, (std::vector<std::optional<std::string>>{"7", std::nullopt}));
  EXPECT_FALSE(plsql_array_elements("{{1,2},{3,4}}", back));
  // A null pointer counts as an empty array and not as a failure, unlike the two-dimensional text
  // above.
  ASSERT_TRUE(plsql_array_elements(nullptr, back));
  EXPECT_TRUE(back.empty());
  // DDL is passed with false as the last argument and its statements arrive in ddl, whereas a
  // block is passed with true and arrives in call.
  PlsqlTranslation d = translate_for_runtime("DROP TRIGGER vek.t1", "vek", {}, false);
  EXPECT_EQ(d.ora, 0);
  EXPECT_EQ(d.ddl, (std::vector<std::string>{"CALL vek_plsql.drop_trigger('vek', 't1', NULL)"}));
  // The same refusal is reported twice, as the plain number 1008 and as a message whose prefix
  // pads it to five digits.
  PlsqlTranslation bad = translate_for_runtime("BEGIN :x := 1; END;", "vek", {}, true);
  EXPECT_EQ(bad.ora, 1008);
  EXPECT_EQ(bad.message.rfind("ORA-01008: ", 0), 0U);
  // The runtime may name the routine by its call text when it maps errors.
  EXPECT_EQ(oracle_error("42883", "function x() does not exist",
                         "PL/pgSQL function pg_temp_1.vek_blk_1(integer) line 1 at assignment",
                         "CALL pg_temp.vek_blk_1($1::integer)")
                ->code,
            6550);
}

}  // namespace
}  // namespace vek::oci8::plsql
