// Blocks, packages and triggers through the call interface: the product's package sources
// loaded from the installation tree, the system's block texts called against them, the
// generated triggers fired, the committing blocks run.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "outside/oci8/plsql.h"
#include "tests/outside/oci8_plsql/plsql_session.h"
#include "tests/support/test_support.h"

namespace vek::test {
namespace {

// Bind values travel as text whatever their type, so each BindValue pairs one of these with a
// string such as "-400" or "{11}", or with nullopt for SQL NULL.
constexpr BindType kInt = BindType::kInteger;
constexpr BindType kDouble = BindType::kDouble;
constexpr BindType kText = BindType::kText;
constexpr BindType kIntTable = BindType::kIntegerTable;

// Closes a block whose text stops right after its last call. It starts with the semicolon that
// ends that call, so the text before it must not bring its own. A normal end sets :sql_code to
// TQ_SUCCESS, which the tests read as 0, and leaves :error_string as it was bound. An error caught
// here puts Oracle's negative number and message in the two binds, and the block itself still
// succeeds.
const std::string kEnd =
    "; :sql_code := vek.vek_util.TQ_SUCCESS; EXCEPTION WHEN OTHERS THEN :sql_code := SQLCODE; "
    ":error_string := SQLERRM; END;";

// One package to load and check. With body false only the .sps file is read; release is the number
// that the package's C_package_release constant must answer.
struct Package {
  const char* name;
  bool body;
  int release;
};
// The suite loads the packages in this order, head before body, and the release test walks the
// same list. A changed C_package_release in the sources needs its number changed here too.
constexpr Package kPackages[] = {
    {"vek_util", false, 1012},          {"registry_util", true, 1006}, {"version_util", true, 1026},
    {"sref_util", true, 1001},          {"layers_util", true, 1005},   {"rastercolumns_util", true, 1001},
    {"metadata_util", true, 1003},      {"locator_util", true, 1005},  {"dbtune_util", true, 1000}};

// The order matters: call() reads the code and the message by their position at the end of the
// returned values, not by name.
std::vector<BindValue> result_binds() {
  return {{"SQL_CODE", kInt, "0"}, {"ERROR_STRING", kText, ""}};
}

// The tests share one session of the owner and one set of tables, so rows, package state and an
// open transaction carry over from one test to the next. Tests therefore delete or commit what
// later ones would trip over, and open a session of their own where they need fresh state or a
// view of committed rows only.
class PlsqlDb : public ::testing::Test {
 protected:
  // Runs once before the first test. The catalog script goes first, then the packages with their
  // grants, then version_user_ddl. An ASSERT stops the loading at the first failure and names the
  // file, so that one bad source is not buried under errors of those after it.
  static void SetUpTestSuite() {
    Database& db = Database::get();
    vek_ = std::make_unique<PlsqlSession>("vek", db.owner_password());
    ASSERT_TRUE(vek_->sql(read_file(std::string(VEK_SOURCE_DIR) + "/tests/outside/oci8_plsql/catalog.sql")).ok);
    for (const Package& p : kPackages) {
      for (const char* ext : {".sps", ".spb"}) {
        // A package that is a head alone has no body to load.
        if (std::string(ext) == ".spb" && !p.body) continue;
        const std::string path = std::string(VEK_SOURCE_DIR) + "/home/lib/" + p.name + ext;
        Outcome r = vek_->ddl(without_terminator(read_file(path)));
        ASSERT_TRUE(r.ok) << path << ": " << r.error.text;
      }
      // The tests log in as other roles that call these packages. The grant lets such a call get
      // as far as the package's own owner checks, whose refusals are what the tests look for.
      Outcome g = vek_->ddl(std::string("GRANT EXECUTE ON ") + p.name + " TO PUBLIC WITH GRANT OPTION");
      ASSERT_TRUE(g.ok) << g.error.text;
    }
    // This version_user_ddl comes from the test folder and not from the installation tree, and is
    // not in kPackages, so no release is checked for it. The multiversion triggers take their row
    // ids from it; the row-id block test swaps in the installed one and puts this one back.
    for (const char* ext : {".sps", ".spb"}) {
      const std::string path = std::string(VEK_SOURCE_DIR) + "/tests/outside/oci8_plsql/version_user_ddl" + ext;
      Outcome r = vek_->ddl(without_terminator(read_file(path)));
      ASSERT_TRUE(r.ok) << path << ": " << r.error.text;
    }
    ASSERT_TRUE(vek_->ddl("GRANT EXECUTE ON version_user_ddl TO PUBLIC").ok);
  }
  // The session hangs on a static pointer, so it is closed here, with the suite, and not left
  // until the program ends.
  static void TearDownTestSuite() { vek_.reset(); }

  // Runs a block ending in the usual result binds; returns :sql_code and :error_string.
  static std::pair<int, std::string> call(PlsqlSession& s, const std::string& text, std::vector<BindValue> binds) {
    // The result binds go behind the caller's own, whatever their number. The vector came in by
    // value, so a caller can use its binds again for another call, as the spatial reference checks
    // do.
    for (BindValue& b : result_binds()) binds.push_back(b);
    Outcome r = s.block(text, binds);
    EXPECT_TRUE(r.ok) << text << "\n" << r.error.code << " " << r.error.text;
    // The block itself failed, for example because it did not compile, so there may be no values
    // to index. The expectation above has already recorded the failure; the pair then carries the
    // unsigned number, such as 6550, where a caught error gives a negative one.
    if (!r.ok) return {r.error.code, r.error.text};
    // The code is last but one and the message last: with three binds of the caller's there are
    // five values, and these are numbers 3 and 4. A NULL reads as "0" or as empty text.
    return {std::stoi(r.values[r.values.size() - 2].value_or("0")), r.values.back().value_or("")};
  }

  // First value of a query's result as text. SQL NULL comes back as the word NULL, which keeps it
  // apart from the empty string returned when there is no row or the query fails; a failure is
  // also recorded against the test.
  static std::string one(PlsqlSession& s, const std::string& q) {
    Outcome r = s.sql(q);
    EXPECT_TRUE(r.ok) << q << ": " << r.error.text;
    return r.ok && !r.values.empty() ? r.values[0].value_or("NULL") : "";
  }

  // The owner's session; its definition has to stand outside the class because it is a static
  // member.
  static std::unique_ptr<PlsqlSession> vek_;
};
VEK_DATABASE_SUITE(PlsqlDb);
std::unique_ptr<PlsqlSession> PlsqlDb::vek_;

// Reads a constant of each package head through an out bind. Values come back in the order of the
// binds, one for each, so the single bind is values[0].
TEST_F(PlsqlDb, EveryPackageLoadsAndReportsItsRelease) {
  for (const Package& p : kPackages) {
    SCOPED_TRACE(p.name);
    Outcome r = vek_->block(std::string("BEGIN :package_release := vek.") + p.name + ".C_package_release; END;",
                            {{"PACKAGE_RELEASE", kInt, "0"}});
    ASSERT_TRUE(r.ok) << r.error.text;
    EXPECT_EQ(r.values[0], std::to_string(p.release));
  }
}

TEST_F(PlsqlDb, MissingPackageOrTableInTheBlockTextIs6550AndNotCaught) {
  // The block's own WHEN OTHERS must not catch a name that does not exist.
  const std::string texts[] = {
      "BEGIN :package_release := vek.no_such_util.C_package_release; END;",
      "BEGIN vek.no_such_util.truncate_dbtune; :package_release := 1; EXCEPTION WHEN OTHERS THEN "
      ":package_release := SQLCODE; END;",
      "BEGIN INSERT INTO vek.no_such_table (a) VALUES (1); :package_release := 1; EXCEPTION WHEN OTHERS "
      "THEN :package_release := SQLCODE; END;"};
  // An error that leaves a block shows in error.code as Oracle's number without the sign, 6550
  // here, while SQLCODE inside a block is negative. Had one of the handlers caught the missing
  // name, the outcome would be ok with the code in the bind, so r.ok being false is the real
  // check.
  for (const std::string& t : texts) {
    SCOPED_TRACE(t);
    Outcome r = vek_->block(t, {{"PACKAGE_RELEASE", kInt, "0"}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error.code, 6550) << r.error.text;
  }
  // The message quotes the whole dotted name in upper case, although the block wrote it in lower
  // case.
  Outcome r = vek_->block(texts[0], {{"PACKAGE_RELEASE", kInt, "0"}});
  EXPECT_NE(r.error.text.find("PLS-00201: identifier 'VEK.NO_SUCH_UTIL.C_PACKAGE_RELEASE' must be declared"),
            std::string::npos)
      << r.error.text;
}

TEST_F(PlsqlDb, ReleaseReadAnswersTheConfiguredText) {
  const std::string text = "BEGIN dbms_utility.db_version (:version,:compatibility); END;";
  // Both binds are filled by the call; only the version is compared, as the compatibility text is
  // not part of the check.
  Outcome r = vek_->block(text, {{"VERSION", kText, ""}, {"COMPATIBILITY", kText, ""}});
  ASSERT_TRUE(r.ok) << r.error.text;
  EXPECT_EQ(r.values[0], "8.1.7.4.0");
  // The release text is a setting of the server, here one user's.
  Database& db = Database::get();
  // PostgreSQL applies a role's settings when a session starts, so the role is altered before its
  // session is opened. Using a role of its own keeps the changed release away from the owner's
  // session and the other tests.
  const std::string user = db.create_role("plsql_release", "pw3");
  ASSERT_TRUE(db.super("ALTER ROLE " + user + " SET vek.db_version = '9.0.1.0.0'").ok);
  PlsqlSession later(user, "pw3");
  r = later.block(text, {{"VERSION", kText, ""}, {"COMPATIBILITY", kText, ""}});
  ASSERT_TRUE(r.ok) << r.error.text;
  EXPECT_EQ(r.values[0], "9.0.1.0.0");
}

TEST_F(PlsqlDb, DbtuneWritesFollowTheirContract) {
  // The text stops at the closing parenthesis because kEnd supplies the semicolon and the handler.
  const std::string insert = "BEGIN vek.dbtune_util.insert_dbtune (:key,:param_name,:config_str)" + kEnd;
  // Builds the three binds of an insert; nullopt as the last argument sends a NULL config string,
  // which is not the same bind as an empty text.
  auto row = [](const char* k, const char* p, std::optional<std::string> v) {
    return std::vector<BindValue>{{"KEY", kText, k}, {"PARAM_NAME", kText, p}, {"CONFIG_STR", kText, v}};
  };
  // The two rows differ in their parameter names, so both go in. The keys are written "defaults"
  // and "DEFAULTS", yet the count under 'DEFAULTS' is 2, which shows that the package folds the
  // key to upper case before storing it.
  EXPECT_EQ(call(*vek_, insert, row("defaults", "ui_text", std::nullopt)).first, 0);
  EXPECT_EQ(call(*vek_, insert, row("DEFAULTS", "B_STORAGE", "PCTFREE 10")).first, 0);
  EXPECT_EQ(one(*vek_, "SELECT count(*) FROM vek.dbtune WHERE keyword = 'DEFAULTS'"), "2");
  // A row that is there already is a product error raised by the package.
  auto dup = call(*vek_, insert, row("Defaults", "ui_text", ""));
  // The key "Defaults" folds to the same keyword as the first row, and the parameter name is the
  // same, so this is a duplicate despite the different spelling and config string. The message
  // must begin with the error number, hence rfind from position 0.
  EXPECT_EQ(dup.first, -20062);
  EXPECT_EQ(dup.second.rfind("ORA-20062: ", 0), 0U) << dup.second;

  // truncate_dbtune empties the table in the caller's transaction: a rollback undoes it.
  const std::string truncate = "BEGIN vek.dbtune_util.truncate_dbtune" + kEnd;
  // Without this commit the rollback below would take the two inserts away as well, and the count
  // could not come back to 2.
  ASSERT_TRUE(vek_->sql("COMMIT").ok);
  EXPECT_EQ(call(*vek_, truncate, {}).first, 0);
  EXPECT_EQ(one(*vek_, "SELECT count(*) FROM vek.dbtune"), "0");
  ASSERT_TRUE(vek_->sql("ROLLBACK").ok);
  EXPECT_EQ(one(*vek_, "SELECT count(*) FROM vek.dbtune"), "2");

  // Without the table the package answers ORA-00942, which the block catches.
  ASSERT_TRUE(vek_->sql("RENAME dbtune TO dbtune_away").ok);
  // The table is renamed back before the result is looked at, so a wrong code does not leave the
  // rest of the suite without dbtune.
  auto missing = call(*vek_, truncate, {});
  ASSERT_TRUE(vek_->sql("RENAME dbtune_away TO dbtune").ok);
  EXPECT_EQ(missing.first, -942);
  EXPECT_EQ(missing.second, "ORA-00942: table or view does not exist");

  // Only the owner writes the table, though every user may run the package.
  Database& db = Database::get();
  const std::string other = db.create_role("plsql_other", "pw1");
  PlsqlSession o(other, "pw1");
  // The other role's calls do run, thanks to the PUBLIC grant, and are turned down inside the
  // package with -20025. The count of 2 afterwards shows that neither the insert nor the truncate
  // touched a row.
  auto refused = call(o, insert, row("DEFAULTS", "X", "Y"));
  EXPECT_EQ(refused.first, -20025);
  EXPECT_EQ(call(o, truncate, {}).first, -20025);
  EXPECT_EQ(one(*vek_, "SELECT count(*) FROM vek.dbtune"), "2");
  // Leaves the table empty and committed for whatever runs next.
  ASSERT_TRUE(vek_->sql("DELETE FROM vek.dbtune; COMMIT").ok);
}

// Spatial references are every user's rows: another login numbers a new one only as the next
// srid, changes or drops none that a column of VEK's refers to, cannot make other sessions
// wait without end on the table's lock, and runs none of the bodies' own routines.
TEST_F(PlsqlDb, SharedSpatialReferencesRefuseOtherUsers) {
  Database& db = Database::get();
  const std::string other = db.create_role("plsql_sref", "pw5");
  PlsqlSession o(other, "pw5");
  // The number the package should accept next: one above the highest srid, or 1 when the table is
  // empty. The checks below count from it, so they do not depend on which references are already
  // there.
  const int next =
      std::stoi(one(*vek_, "SELECT NVL(MAX(srid), 0) + 1 FROM vek.spatial_references"));
  // The same insert exists in two packages under different record and routine names. This builds
  // the block for either, with fixed offsets and units, so the srid is the only value that varies
  // between the calls.
  const auto insert = [](const char* package, const char* record, const char* routine, int srid) {
    return std::string("DECLARE spatial vek.") + package + "." + record +
           "; BEGIN spatial.srid := " + std::to_string(srid) +
           "; spatial.falsex := 0; spatial.falsey := 0; spatial.xyunits := 1; spatial.falsez := 0; "
           "spatial.zunits := 1; spatial.falsem := 0; spatial.munits := 1; spatial.srtext := "
           "'UNKNOWN'; vek." +
           package + "." + routine + " (spatial)" + kEnd;
  };
  // Neither the largest integer nor next + 4 is the next number, so both packages refuse with
  // -20066. Taking the largest integer would leave no number above it for anybody else.
  EXPECT_EQ(call(o, insert("layers_util", "spatial_record_t", "insert_spatial_ref", 2147483647), {})
                .first,
            -20066);
  EXPECT_EQ(call(o, insert("sref_util", "sref_record_t", "insert_spatial_references", next + 4), {})
                .first,
            -20066);
  // Now the right number goes through one package, and next + 1 through the other. The second
  // insert passes because the session already sees its own first row, although nothing is
  // committed yet.
  EXPECT_EQ(
      call(o, insert("sref_util", "sref_record_t", "insert_spatial_references", next), {}).first,
      0);
  EXPECT_EQ(
      call(o, insert("layers_util", "spatial_record_t", "insert_spatial_ref", next + 1), {}).first,
      0);
  // The owner's session must see the new references, and the other one must give up its locks,
  // before the next step.
  ASSERT_TRUE(o.sql("COMMIT").ok);
  // Makes the reference numbered next one that is in use, by a raster column of VEK's; next + 1
  // stays free. The refusals and the successful change below rest on that difference.
  ASSERT_TRUE(
      vek_->sql(
              "INSERT INTO vek.raster_columns (rastercolumn_id, owner, table_name, raster_column, "
              "cdate, base_rastercolumn_id, rastercolumn_mask, srid) VALUES (9901, 'VEK', 'R1', "
              "'RASTER', 0, 0, 0, " +
              std::to_string(next) + "); COMMIT")
          .ok);
  // Sets falsex to 9 where the inserts put 0, so a later read tells at once which rows were
  // changed.
  const auto alter = [&](int srid) {
    return "DECLARE spatial vek.sref_util.sref_record_t; BEGIN spatial.srid := " +
           std::to_string(srid) +
           "; spatial.falsex := 9; spatial.falsey := 0; spatial.xyunits := 1; spatial.falsez := 0; "
           "spatial.zunits := 1; spatial.falsem := 0; spatial.munits := 1; spatial.srtext := "
           "'UNKNOWN'; "
           "vek.sref_util.alter_spatial_references (spatial)" +
           kEnd;
  };
  // The reference in use can be neither changed nor dropped by the other login, while the unused
  // next + 1 may be changed.
  EXPECT_EQ(call(o, alter(next), {}).first, -20025);
  EXPECT_EQ(
      call(o, "BEGIN vek.sref_util.delete_spatial_references (" + std::to_string(next) + ")" + kEnd,
           {})
          .first,
      -20025);
  EXPECT_EQ(call(o, alter(next + 1), {}).first, 0);
  ASSERT_TRUE(o.sql("COMMIT").ok);
  // In srid order the values are 0 for the reference in use, untouched by the refused change, and
  // 9 for the free one.
  EXPECT_EQ(one(*vek_,
                "SELECT string_agg(TO_CHAR(falsex), ',' ORDER BY srid) FROM vek.spatial_references "
                "WHERE srid >= " +
                    std::to_string(next)),
            "0,9");

  // The lock: a session that holds it makes the next one wait a bounded time, then refuse.
  EXPECT_EQ(call(o, "BEGIN vek.layers_util.lock_spatial_ref" + kEnd, {}).first, 0);
  EXPECT_EQ(call(*vek_, "BEGIN vek.layers_util.lock_spatial_ref" + kEnd, {}).first, -20049);
  // The refused session clears its transaction, then the holder commits and so lets go of the
  // lock. Only after both can the owner take it.
  ASSERT_TRUE(vek_->sql("ROLLBACK").ok);
  ASSERT_TRUE(o.sql("COMMIT").ok);
  EXPECT_EQ(call(*vek_, "BEGIN vek.layers_util.lock_spatial_ref" + kEnd, {}).first, 0);
  ASSERT_TRUE(vek_->sql("COMMIT").ok);

  // Grants: what the heads declare is PUBLIC's, what only the bodies have is nobody's.
  const struct {
    const char* routine;
    const char* expected;
  } grants[] = {
      {"vek.layers_util__lock_spatial_ref()", "t"},
      {"vek.sref_util__insert_spatial_references(vek.sref_util__sref_record_t)", "t"},
      {"vek.layers_util__check_layer(integer)", "f"},
      {"vek.layers_util__check_next_srid(integer)", "f"},
      {"vek.sref_util__check_srid_users(integer)", "f"},
      {"vek.layers_util__vek$body()", "f"},
  };
  for (const auto& g : grants) {
    SCOPED_TRACE(g.routine);
    EXPECT_EQ(one(*vek_, "SELECT has_function_privilege('" + other + "', to_regprocedure('" +
                             g.routine + "'), 'EXECUTE')"),
              g.expected);
  }
  // call() expects the block itself to succeed, so the refusal must arrive as an error its handler
  // catches. The exact code is left open; it just must not be 0.
  EXPECT_NE(call(o, "BEGIN vek.layers_util.check_next_srid (1)" + kEnd, {}).first, 0);
  // Later tests count on this: one of them reads raster_columns without a WHERE and expects its
  // own row first.
  ASSERT_TRUE(vek_->sql("DELETE FROM vek.raster_columns WHERE rastercolumn_id = 9901; DELETE FROM "
                        "vek.spatial_references WHERE srid >= " +
                        std::to_string(next) + "; COMMIT")
                  .ok);
}

TEST_F(PlsqlDb, ApplicationErrorFromAPackageKeepsItsNumber) {
  // The head has to exist before its body can be created. The routine raises whatever number it is
  // given, so one package serves each case below.
  ASSERT_TRUE(vek_->ddl("CREATE OR REPLACE PACKAGE probe_util AS C_package_release CONSTANT PLS_INTEGER := 1; "
                        "PROCEDURE fail_with (code IN INTEGER); END probe_util;")
                  .ok);
  Outcome b = vek_->ddl(
      "CREATE OR REPLACE PACKAGE BODY probe_util AS PROCEDURE fail_with (code IN INTEGER) IS BEGIN "
      "raise_application_error (code, 'probe ' || TO_CHAR (code)); END fail_with; END probe_util;");
  ASSERT_TRUE(b.ok) << b.error.text;
  const std::string text = "BEGIN vek.probe_util.fail_with (:code)" + kEnd;
  // The number passes through the handler unchanged, and the message is built from it: ORA-20005,
  // then the text the routine put together.
  auto r = call(*vek_, text, {{"CODE", kInt, "-20005"}});
  EXPECT_EQ(r.first, -20005);
  EXPECT_EQ(r.second, "ORA-20005: probe -20005");
  // Outside Oracle's range the call itself fails, as Oracle refuses it.
  EXPECT_EQ(call(*vek_, text, {{"CODE", kInt, "-1"}}).first, -21000);
  // Uncaught, the error reaches the caller with its number.
  Outcome u = vek_->block("BEGIN vek.probe_util.fail_with (-20031); END;", {});
  EXPECT_EQ(u.error.code, 20031);
  ASSERT_TRUE(vek_->ddl("DROP PACKAGE probe_util").ok);
  // The second drop finds nothing and answers 4043, which proves that the first one removed the
  // package.
  EXPECT_EQ(vek_->ddl("DROP PACKAGE probe_util").error.code, 4043);
}

TEST_F(PlsqlDb, CompressLogBlockReturnsTheRowidAndNeedsItsTable) {
  // RETURNING ROWID INTO is the last part of the insert, so kEnd's semicolon closes that
  // statement.
  const std::string text =
      "BEGIN INSERT INTO VEK.compress_log (vek_id,server_id,direct_connect,compress_start,start_state_count,"
      "compress_status) VALUES (4711,2,'N',SYSDATE,1,'IN PROGRESS') RETURNING ROWID INTO :rowid" + kEnd;
  // The rowid bind comes first, so the returned rowid is values[0] and the block's code values[1].
  // The block is run directly and not through call(), which hands back only the last two values
  // and would report the expected compile failure as a test failure.
  std::vector<BindValue> binds = {{"ROWID", kText, ""}, {"SQL_CODE", kInt, "0"}, {"ERROR_STRING", kText, ""}};
  // Before compress_log exists the block does not compile.
  EXPECT_EQ(vek_->block(text, binds).error.code, 6550);
  // There is no COMMIT after this, yet the new session below finds the table: creating it commits,
  // as DDL does in Oracle.
  ASSERT_TRUE(vek_->sql("CREATE TABLE vek.compress_log (vek_id INTEGER NOT NULL, server_id INTEGER NOT NULL, "
                        "direct_connect VARCHAR2(1) NOT NULL, compress_start DATE NOT NULL, start_state_count INTEGER "
                        "NOT NULL, compress_end DATE, end_state_count INTEGER, compress_status VARCHAR2(20))")
                  .ok);
  // A new session: the failed compile of the other one is not remembered.
  PlsqlSession s("vek", Database::get().owner_password());
  Outcome r = s.block(text, binds);
  ASSERT_TRUE(r.ok) << r.error.text;
  EXPECT_EQ(r.values[1], "0");
  // An Oracle rowid in its extended text form has 18 characters, which is what a client makes room
  // for.
  ASSERT_EQ(r.values[0].value_or("").size(), 18U);
  // Feeds the returned text back as a bind. Its length alone proves little; it has to find the
  // very row that was inserted.
  Outcome row = s.block("SELECT compress_status FROM vek.compress_log WHERE rowid = :r", {{"R", kText, r.values[0]}});
  ASSERT_TRUE(row.ok) << row.error.text;
  EXPECT_EQ(row.rows, (Rows{{"IN PROGRESS"}}));
}

TEST_F(PlsqlDb, CatalogueBlocksOfTheOtherSubsystems) {
  // A spatial reference through a record of the package's type.
  const std::string sref =
      "DECLARE spatial vek.sref_util.sref_record_t; BEGIN spatial.falsex := :falsex; spatial.falsey := :falsey; "
      "spatial.xyunits := :xyunits; spatial.falsez := :falsez; spatial.zunits := :zunits; spatial.falsem := :falsem; "
      "spatial.munits := :munits; spatial.srtext := :srtext; spatial.description := :description; "
      "spatial.auth_name := :auth_name; spatial.auth_srid := :auth_srid; spatial.srid := :srid; "
      "vek.sref_util.insert_spatial_references (spatial);:sql_code := vek.vek_util.TQ_SUCCESS; EXCEPTION WHEN "
      "OTHERS THEN :sql_code := SQLCODE; :error_string := SQLERRM; END;";
  // The order is relied on below, where single binds are changed by index: 2 is XYUNITS and 11 is
  // SRID. A bind added in between would shift them.
  std::vector<BindValue> sb = {{"FALSEX", kDouble, "-400"}, {"FALSEY", kDouble, "-400"},
                               {"XYUNITS", kDouble, "1000"}, {"FALSEZ", kDouble, "0"},
                               {"ZUNITS", kDouble, "1"},     {"FALSEM", kDouble, "0"},
                               {"MUNITS", kDouble, "1"},     {"SRTEXT", kText, "UNKNOWN"},
                               {"DESCRIPTION", kText, std::nullopt},   {"AUTH_NAME", kText, std::nullopt},
                               {"AUTH_SRID", kInt, std::nullopt},  {"SRID", kInt, "3"}};
  EXPECT_EQ(call(*vek_, sref, sb).first, 0);
  EXPECT_EQ(one(*vek_, "SELECT xyunits || ' ' || srtext FROM vek.spatial_references WHERE srid = 3"), "1000 UNKNOWN");
  // The table's check constraint surfaces as an Oracle number.
  sb[2].value = "0.5";
  sb[11].value = "4";
  EXPECT_EQ(call(*vek_, sref, sb).first, -2290);
  // Back to the good units and the used srid, so that this time the primary key alone is violated.
  // The message has to name the constraint in upper case.
  sb[2].value = "1000";
  sb[11].value = "3";
  auto dup = call(*vek_, sref, sb);
  EXPECT_EQ(dup.first, -1);
  EXPECT_EQ(dup.second, "ORA-00001: unique constraint (SPATIAL_REFERENCES_PKEY) violated");

  // Metadata through x(1).f of a package table type, deleted through a REF CURSOR.
  const std::string meta =
      "DECLARE metadata  vek.metadata_util.metadata_record_list_t; BEGIN metadata(1).record_id := :record_id; "
      "metadata(1).object_name := :object_name; metadata(1).object_owner := :object_owner; "
      "metadata(1).object_type := :object_type; metadata(1).class_name := :class_name; "
      "metadata(1).description := :description; metadata(1).property := :property; "
      "metadata(1).prop_value := :prop_value; metadata(1).creation_date := SYSDATE; "
      "vek.metadata_util.insert_metadata (metadata)" + kEnd;
  // Two rows alike except for their id and property, both of which hold the id's text, so the
  // deletions below can pick out one of them.
  for (const char* id : {"11", "12"}) {
    EXPECT_EQ(call(*vek_, meta, {{"RECORD_ID", kInt, id}, {"OBJECT_NAME", kText, "PARCELS"},
                                 {"OBJECT_OWNER", kText, "VEK"}, {"OBJECT_TYPE", kInt, "1"},
                                 {"CLASS_NAME", kText, "c"}, {"DESCRIPTION", kText, std::nullopt},
                                 {"PROPERTY", kText, id}, {"PROP_VALUE", kText, "v"}})
                  .first,
              0);
  }
  // The block opens the cursor and the package reads the ids to delete from it. The handler tests
  // %ISOPEN because an error may come before the OPEN or after it, and closing a cursor that is
  // not open would raise another error. Only property '12' matches, so record 11 stays.
  const std::string by_table =
      "DECLARE delete_select_cursor vek.metadata_util.delete_info_cursor_t;BEGIN OPEN delete_select_cursor FOR "
      "SELECT m.record_id FROM vek.metadata m WHERE m.object_type = vek.metadata_util.C_metadata_object_type_table "
      " AND (property = '12')  AND m.object_owner = 'VEK' AND m.object_name = 'PARCELS'; "
      "vek.metadata_util.delete_metadata(delete_select_cursor);CLOSE delete_select_cursor;:sql_code := "
      "vek.vek_util.TQ_SUCCESS;EXCEPTION WHEN OTHERS THEN IF delete_select_cursor%ISOPEN THEN CLOSE "
      "delete_select_cursor;END IF;:sql_code := SQLCODE; :error_string := SQLERRM; END;";
  EXPECT_EQ(call(*vek_, by_table, {}).first, 0);
  EXPECT_EQ(vek_->sql("SELECT record_id FROM vek.metadata").rows, (Rows{{"11"}}));
  // A PL/SQL-table bind.
  EXPECT_EQ(call(*vek_, "BEGIN vek.metadata_util.delete_metadata(:record_list)" + kEnd,
                 {{"RECORD_LIST", kIntTable, "{11}"}})
                .first,
            0);
  EXPECT_EQ(one(*vek_, "SELECT count(*) FROM vek.metadata"), "0");

  // A new state: the out bind returns its id (versioning).
  const std::string state = "BEGIN vek.version_util.insert_state (:parent_state_id,:open_or_closed,:new_state_id)" + kEnd;
  Outcome st = vek_->block(state, {{"PARENT_STATE_ID", kInt, "0"}, {"OPEN_OR_CLOSED", kInt, "1"},
                                   {"NEW_STATE_ID", kInt, "0"}, {"SQL_CODE", kInt, "0"},
                                   {"ERROR_STRING", kText, ""}});
  ASSERT_TRUE(st.ok) << st.error.text;
  EXPECT_EQ(st.values[3], "0") << st.values[4].value_or("");
  EXPECT_EQ(st.values[2], one(*vek_, "SELECT max(state_id) FROM vek.states"));
  // The new state under parent 0 must have two lineage rows, not one.
  EXPECT_EQ(one(*vek_, "SELECT count(*) FROM vek.state_lineages WHERE state_id = " + *st.values[2]), "2");

  // A layer extent through %TYPE variables; the layer does not exist (-22 to the caller).
  const std::string extent =
      "DECLARE layer_id  vek.layers_util.layer_id_t; minx      vek.layers.minx%TYPE; miny      vek.layers.miny%TYPE; "
      "maxx      vek.layers.maxx%TYPE; maxy      vek.layers.maxy%TYPE; BEGIN layer_id := :wanted_layer_id; minx     "
      ":= :new_minx; miny     := :new_miny; maxx     := :new_maxx; maxy     := :new_maxy; "
      "vek.layers_util.update_layer_extent (layer_id, minx, miny, maxx, maxy)" + kEnd;
  EXPECT_EQ(call(*vek_, extent, {{"WANTED_LAYER_ID", kInt, "9"}, {"NEW_MINX", kDouble, "0"},
                                 {"NEW_MINY", kDouble, "0"}, {"NEW_MAXX", kDouble, "1"},
                                 {"NEW_MAXY", kDouble, "1"}})
                .first,
            -20022);

  // A raster column (raster storage).
  const std::string ras =
      "DECLARE rastercolumn  vek.rastercolumns_util.rastercolumn_record_t; BEGIN rastercolumn.rastercolumn_id := "
      ":rastercolumn_id; rastercolumn.description := :description; rastercolumn.database_name := :database_name; "
      "rastercolumn.owner := :owner; rastercolumn.table_name := :table_name; rastercolumn.raster_column := "
      ":raster_column; rastercolumn.cdate := :cdate; rastercolumn.config_keyword := :config_keyword; "
      "rastercolumn.minimum_id := :minimum_id; rastercolumn.base_rastercolumn_id := :base_rastercolumn_id; "
      "rastercolumn.rastercolumn_mask := :rastercolumn_mask; rastercolumn.srid := :srid; "
      "vek.rastercolumns_util.insert_rastercolumn (rastercolumn)" + kEnd;
  EXPECT_EQ(call(*vek_, ras, {{"RASTERCOLUMN_ID", kInt, "1"}, {"DESCRIPTION", kText, "d"},
                              {"DATABASE_NAME", kText, std::nullopt}, {"OWNER", kText, "vek"},
                              {"TABLE_NAME", kText, "photos"}, {"RASTER_COLUMN", kText, "img"},
                              {"CDATE", kInt, "1"}, {"CONFIG_KEYWORD", kText, "DEFAULTS"},
                              {"MINIMUM_ID", kInt, "1"}, {"BASE_RASTERCOLUMN_ID", kInt, "0"},
                              {"RASTERCOLUMN_MASK", kInt, "0"}, {"SRID", kInt, "3"}})
                .first,
            0);
  // Owner and table were bound as "vek" and "photos"; the package stores them in upper case.
  EXPECT_EQ(one(*vek_, "SELECT owner || '.' || table_name FROM vek.raster_columns"), "VEK.PHOTOS");
}

// Tables of records: the package's table type filled element by element from binds and
// passed to the package; a record updated; a block's own table of a table's %ROWTYPE filled
// by a cursor and read by index, COUNT, FIRST/LAST and a loop.
TEST_F(PlsqlDb, TablesOfRecordsFromBindsAndCursors) {
  // The bind :name stands twice in the text but is given once, and both places get its value.
  // Element 1 never sets prop_value and element 2 sets it from a NULL bind; both must end as NULL
  // in the table.
  const std::string insert =
      "DECLARE metadata  vek.metadata_util.metadata_record_list_t; BEGIN "
      "metadata(1).record_id := :id1; metadata(1).object_name := :name; metadata(1).object_owner := 'VEK'; "
      "metadata(1).object_type := 1; metadata(1).property := :p1; metadata(1).creation_date := SYSDATE; "
      "metadata(2).record_id := :id2; metadata(2).object_name := :name; metadata(2).object_owner := 'VEK'; "
      "metadata(2).object_type := 1; metadata(2).property := :p2; metadata(2).prop_value := :v2; "
      "metadata(2).creation_date := SYSDATE; vek.metadata_util.insert_metadata (metadata)" + kEnd;
  EXPECT_EQ(call(*vek_, insert, {{"ID1", kInt, "31"}, {"NAME", kText, "ROADS"}, {"P1", kText, "a"},
                                 {"ID2", kInt, "32"}, {"P2", kText, "b"}, {"V2", kText, std::nullopt}})
                .first,
            0);
  EXPECT_EQ(vek_->sql("SELECT record_id, property, prop_value FROM vek.metadata WHERE object_name = 'ROADS' "
                      "ORDER BY record_id")
                .rows,
            (Rows{{"31", "a", std::nullopt}, {"32", "b", std::nullopt}}));
  // Here a single record is passed, not a table of them. It changes record 32 only, so the two
  // rows now hold properties "a" and "c", which the next block reads.
  const std::string update =
      "DECLARE metadata  vek.metadata_util.metadata_record_t; BEGIN metadata.record_id := :record_id; "
      "metadata.class_name := :class_name; metadata.property := :property; metadata.prop_value := :prop_value; "
      "metadata.description := :description; metadata.creation_date := SYSDATE; "
      "vek.metadata_util.update_metadata (metadata)" + kEnd;
  EXPECT_EQ(call(*vek_, update, {{"RECORD_ID", kInt, "32"}, {"CLASS_NAME", kText, "k"}, {"PROPERTY", kText, "c"},
                                 {"PROP_VALUE", kText, "v"}, {"DESCRIPTION", kText, std::nullopt}})
                .first,
            0);
  EXPECT_EQ(vek_->sql("SELECT class_name, property, prop_value FROM vek.metadata WHERE record_id = 32").rows,
            (Rows{{"k", "c", "v"}}));

  // The cursor loop copies each row to hits(1), hits(2) and so on, in record_id order.
  // :all_properties is read as well as written: it comes in as ">" and grows by one property a
  // turn, to ">a" and then ">ac". At the end one field of the first element is changed in memory
  // and written back to its row.
  const std::string local =
      "DECLARE TYPE rows_t IS TABLE OF vek.metadata%ROWTYPE INDEX BY BINARY_INTEGER; hits rows_t; "
      "CURSOR c IS SELECT * FROM vek.metadata WHERE object_name = :name ORDER BY record_id; k BINARY_INTEGER := 0; "
      "BEGIN FOR r IN c LOOP k := k + 1; hits(k) := r; END LOOP; :n := hits.COUNT; "
      ":last_property := hits(hits.LAST).property; :first_id := hits(hits.FIRST).record_id; "
      "FOR i IN 1 .. hits.COUNT LOOP :all_properties := :all_properties || hits(i).property; END LOOP; "
      "hits(1).property := 'z'; UPDATE vek.metadata SET property = hits(1).property WHERE record_id = "
      "hits(1).record_id; END;";
  Outcome r = vek_->block(local, {{"NAME", kText, "ROADS"}, {"N", kInt, "0"}, {"LAST_PROPERTY", kText, ""},
                                  {"FIRST_ID", kInt, "0"}, {"ALL_PROPERTIES", kText, ">"}});
  ASSERT_TRUE(r.ok) << r.error.text;
  // In bind order: the name comes back as it went in, two rows were read, the last has property
  // "c", the first has id 31, and the loop joined both properties to the starting ">".
  const std::vector<std::optional<std::string>> want = {"ROADS", "2", "c", "31", ">ac"};
  EXPECT_EQ(r.values, want);
  // The 'z' got here by way of the table element, so an assignment to one field of a stored record
  // really keeps.
  EXPECT_EQ(vek_->sql("SELECT property FROM vek.metadata WHERE record_id = 31").rows, (Rows{{"z"}}));
  // An element never assigned is NO_DATA_FOUND, as in Oracle.
  Outcome missing = vek_->block("DECLARE TYPE rows_t IS TABLE OF vek.metadata%ROWTYPE INDEX BY BINARY_INTEGER; "
                                "hits rows_t; BEGIN :p := hits(3).property; END;",
                                {{"P", kText, "x"}});
  EXPECT_EQ(missing.error.code, 1403) << missing.error.text;
  ASSERT_TRUE(vek_->sql("DELETE FROM vek.metadata; COMMIT").ok);
}

TEST_F(PlsqlDb, ReloadedPackageHeadKeepsItsBodyAndABadBodyFailsTheLoad) {
  const std::string home = std::string(VEK_SOURCE_DIR) + "/home/lib/";
  const std::string text = "BEGIN vek.sref_util.delete_spatial_references (:sref_id)" + kEnd;
  // Reloading the package head re-creates its types; the body is compiled again with it.
  ASSERT_TRUE(vek_->ddl(without_terminator(read_file(home + "sref_util.sps"))).ok);
  // No such reference exists, and it takes the body to say so: -20022 means that the routine ran
  // after the head was reloaded. The same call serves below to show that the old body survived.
  EXPECT_EQ(call(*vek_, text, {{"SREF_ID", kInt, "12345"}}).first, -20022);
  EXPECT_TRUE(vek_->ddl("ALTER PACKAGE sref_util COMPILE").ok);
  EXPECT_EQ(vek_->ddl("ALTER PACKAGE no_such_util COMPILE").error.code, 4043);
  // A body PostgreSQL cannot take fails as a whole and leaves the old routines.
  Outcome bad = vek_->ddl("CREATE OR REPLACE PACKAGE BODY sref_util AS PROCEDURE lock_spatial_references IS BEGIN "
                          "LOCK TABLE vek.spatial_references IN EXCLUSIVE MODE NOWAIT NOWAIT; END; END sref_util;");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.error.code, 900) << bad.error.text;
  EXPECT_EQ(call(*vek_, text, {{"SREF_ID", kInt, "12345"}}).first, -20022);
  // A body for a package without a head.
  EXPECT_EQ(vek_->ddl("CREATE OR REPLACE PACKAGE BODY lonely_util AS PROCEDURE p IS BEGIN NULL; END; END;").error.code,
            4043);
}

TEST_F(PlsqlDb, StandaloneProcedureWithDynamicSql) {
  // Three rows, of which the procedure below deletes one by dynamic SQL before it counts the rest.
  ASSERT_TRUE(vek_->sql("CREATE TABLE vek.dyn (a INTEGER); INSERT INTO vek.dyn VALUES (1); INSERT INTO vek.dyn "
                        "VALUES (2); INSERT INTO vek.dyn VALUES (3)")
                  .ok);
  // The odd spacing in the head is part of what the translator must cope with. The OUT parameter
  // stands first, so a block has to pair its arguments by position and bring the total back
  // through the bind.
  Outcome c = vek_->ddl(
      "CREATE  PROCEDURE                 vek_count_rows_42 (total OUT INTEGER, above IN INTEGER)                  AS "
      "sqlstmt VARCHAR2(256); BEGIN  sqlstmt := 'DELETE FROM vek.dyn WHERE a = '||TO_CHAR(above); EXECUTE "
      "IMMEDIATE sqlstmt; SELECT count(*) INTO total FROM vek.dyn; END;");
  ASSERT_TRUE(c.ok) << c.error.text;
  Outcome r = vek_->block("BEGIN vek_count_rows_42 (:total, :above); End;", {{"TOTAL", kInt, "0"}, {"ABOVE", kInt, "2"}});
  ASSERT_TRUE(r.ok) << r.error.text;
  // Row 2 is deleted and rows 1 and 3 are counted, which makes 2. The :above bind has the value 2
  // as well, but values[0] is the total.
  EXPECT_EQ(r.values[0], "2");
  EXPECT_TRUE(vek_->ddl("drop PROCEDURE vek_count_rows_42").ok);
  EXPECT_EQ(vek_->ddl("drop PROCEDURE vek_count_rows_42").error.code, 4043);
  // SELECT INTO without a row is NO_DATA_FOUND, as in Oracle.
  Outcome none = vek_->block("BEGIN SELECT a INTO :v FROM vek.dyn WHERE a = 99; EXCEPTION WHEN NO_DATA_FOUND THEN :v := -1; END;",
                             {{"V", kInt, "0"}});
  ASSERT_TRUE(none.ok) << none.error.text;
  EXPECT_EQ(none.values[0], "-1");
  // The same query without a handler: the error leaves the block as 1403.
  Outcome uncaught = vek_->block("BEGIN SELECT a INTO :v FROM vek.dyn WHERE a = 99; END;", {{"V", kInt, "0"}});
  EXPECT_EQ(uncaught.error.code, 1403) << uncaught.error.text;
}

TEST_F(PlsqlDb, PackageVariablesKeepTheirValueForTheSession) {
  // The head has one variable for each way to start: calls with a literal, last_name with nothing
  // and so NULL, limit_value with an expression over the constant, 1 * 10. The body adds hidden,
  // which a block can see only through total.
  ASSERT_TRUE(vek_->ddl("CREATE OR REPLACE PACKAGE probe_state AS C_package_release CONSTANT PLS_INTEGER := 1; "
                        "calls PLS_INTEGER := 0; last_name VARCHAR2(32); limit_value PLS_INTEGER NOT NULL := "
                        "C_package_release * 10; PROCEDURE bump (who IN VARCHAR2); FUNCTION total RETURN PLS_INTEGER; "
                        "END probe_state;")
                  .ok);
  Outcome b = vek_->ddl("CREATE OR REPLACE PACKAGE BODY probe_state AS hidden PLS_INTEGER := 100; "
                        "PROCEDURE bump (who IN VARCHAR2) IS BEGIN calls := calls + 1; last_name := who; "
                        "hidden := hidden + 1; END bump; FUNCTION total RETURN PLS_INTEGER IS BEGIN RETURN calls + "
                        "hidden; END total; END probe_state;");
  ASSERT_TRUE(b.ok) << b.error.text;
  const std::string read =
      "BEGIN :calls := vek.probe_state.calls; :last := vek.probe_state.last_name; :total := vek.probe_state.total; "
      ":limit := vek.probe_state.limit_value; END;";
  // Reads the package state of the given session into one line. The binds start as -1 and 'x',
  // values the package never holds here, so one that the block failed to set would show. Each
  // value is followed by a blank, hence the blank at the end of the expected texts.
  auto state = [&](PlsqlSession& s) {
    Outcome r = s.block(read, {{"CALLS", kInt, "-1"}, {"LAST", kText, "x"}, {"TOTAL", kInt, "-1"},
                               {"LIMIT", kInt, "-1"}});
    EXPECT_TRUE(r.ok) << r.error.text;
    std::string out;
    for (const auto& v : r.values) out += v.value_or("NULL") + " ";
    return out;
  };
  PlsqlSession s("vek", Database::get().owner_password());
  // The starting state: no calls, no name, a total of 0 + 100, and the limit of 10.
  EXPECT_EQ(state(s), "0 NULL 100 10 ");
  Outcome bump = s.block("BEGIN vek.probe_state.bump ('first'); vek.probe_state.bump (:who); END;",
                         {{"WHO", kText, "second"}});
  ASSERT_TRUE(bump.ok) << bump.error.text;
  // Two bumps raised calls to 2 and hidden to 102, so the total is 104; the name is that of the
  // second call.
  EXPECT_EQ(state(s), "2 second 104 10 ");
  // A block sets a variable of the head; the body's routines see the new value.
  ASSERT_TRUE(s.block("BEGIN vek.probe_state.calls := 40; vek.probe_state.last_name := NULL; END;", {}).ok);
  // calls is now 40 while hidden is still 102, so the total is 142. Had the block written to a
  // copy, total would still say 104.
  EXPECT_EQ(state(s), "40 NULL 142 10 ");
  // Every session has its own state, and a recompiled body keeps the session's.
  EXPECT_EQ(state(*vek_), "0 NULL 100 10 ");
  // The owner's session recompiles and the other one keeps its values; a reset would show as 0
  // NULL 100 10.
  ASSERT_TRUE(vek_->ddl("ALTER PACKAGE probe_state COMPILE").ok);
  EXPECT_EQ(state(s), "40 NULL 142 10 ");
  ASSERT_TRUE(vek_->ddl("DROP PACKAGE probe_state").ok);
  // With the package gone its names no longer resolve, even in the session that still had values
  // for it, so the block fails to compile.
  EXPECT_EQ(s.block(read, {{"CALLS", kInt, "-1"}, {"LAST", kText, "x"}, {"TOTAL", kInt, "-1"},
                           {"LIMIT", kInt, "-1"}})
                .error.code,
            6550);
}

TEST_F(PlsqlDb, CaseStatementsAndExpressions) {
  // Three uses of CASE: a statement with a selector, a searched expression assigned to a bind, and
  // an expression inside an IF condition. For k = 3 the first gives 'many', the second 'big', and
  // the third is 1, so '!' is added and :r ends as 'many!'.
  const std::string text =
      "BEGIN CASE :k WHEN 1 THEN :r := 'one'; WHEN 2 THEN :r := 'two'; ELSE :r := 'many'; END CASE; "
      ":s := CASE WHEN :k > 1 THEN 'big' ELSE 'small' END; "
      "IF CASE :k WHEN 3 THEN 1 ELSE 0 END = 1 THEN :r := :r || '!'; END IF; END;";
  struct Case {
    const char* k;
    const char* r;
    const char* s;
  };
  for (const Case& c : {Case{"1", "one", "small"}, Case{"2", "two", "big"}, Case{"3", "many!", "big"}}) {
    SCOPED_TRACE(c.k);
    Outcome r = vek_->block(text, {{"K", kInt, c.k}, {"R", kText, ""}, {"S", kText, ""}});
    ASSERT_TRUE(r.ok) << r.error.text;
    EXPECT_EQ(r.values[1], c.r);
    EXPECT_EQ(r.values[2], c.s);
  }
  // No branch and no ELSE: CASE_NOT_FOUND, which a handler can catch.
  const std::string searched = "BEGIN CASE WHEN :k = 1 THEN :r := 'x'; END CASE;";
  Outcome caught = vek_->block(searched + " EXCEPTION WHEN CASE_NOT_FOUND THEN :r := 'none'; END;",
                               {{"K", kInt, "5"}, {"R", kText, ""}});
  ASSERT_TRUE(caught.ok) << caught.error.text;
  EXPECT_EQ(caught.values[1], "none");
  EXPECT_EQ(vek_->block(searched + " END;", {{"K", kInt, "5"}, {"R", kText, ""}}).error.code, 6592);
  Outcome code = vek_->block(searched + " EXCEPTION WHEN OTHERS THEN :r := SQLERRM; END;",
                             {{"K", kInt, "5"}, {"R", kText, ""}});
  // SQLERRM carries the full Oracle text with the number padded to five digits.
  EXPECT_EQ(code.values[1], "ORA-06592: CASE not found while executing CASE statement");
}

TEST_F(PlsqlDb, RowCountsOfStatementsAndCursors) {
  ASSERT_TRUE(vek_->sql("CREATE TABLE vek.rc (a INTEGER)").ok);
  // The five rows are inserted by a block of their own, whose counts must not show in the next
  // one.
  ASSERT_TRUE(vek_->block("BEGIN FOR i IN 1 .. 5 LOOP INSERT INTO vek.rc VALUES (i); END LOOP; END;", {}).ok);
  // Reads the counts in turn from single statements, a cursor fetched by hand, a cursor loop and
  // dynamic SQL. :before is taken ahead of the block's first statement.
  const std::string text =
      "DECLARE CURSOR c IS SELECT a FROM vek.rc ORDER BY a; v INTEGER; BEGIN :before := SQL%ROWCOUNT; "
      "UPDATE vek.rc SET a = a WHERE a > 1; :updated := SQL%ROWCOUNT; "
      "DELETE FROM vek.rc WHERE a > 100; :deleted := SQL%ROWCOUNT; "
      "OPEN c; FETCH c INTO v; FETCH c INTO v; :fetched := c%ROWCOUNT; CLOSE c; "
      "FOR r IN c LOOP :looped := c%ROWCOUNT; END LOOP; "
      "EXECUTE IMMEDIATE 'UPDATE vek.rc SET a = a WHERE a < 4'; :dynamic := SQL%ROWCOUNT; END;";
  Outcome r = vek_->block(text, {{"BEFORE", kInt, "-1"}, {"UPDATED", kInt, "-1"}, {"DELETED", kInt, "-1"},
                                 {"FETCHED", kInt, "-1"}, {"LOOPED", kInt, "-1"}, {"DYNAMIC", kInt, "-1"}});
  ASSERT_TRUE(r.ok) << r.error.text;
  // Before any statement SQL%ROWCOUNT is NULL, not 0, even though its bind came in as -1. Then:
  // rows 2 to 5 updated, none deleted, two fetches, the loop's last turn being the fifth row, and
  // rows 1 to 3 reached by the dynamic update.
  const std::vector<std::optional<std::string>> want = {std::nullopt, "4", "0", "2", "5", "3"};
  EXPECT_EQ(r.values, want);
}

TEST_F(PlsqlDb, MultiversionViewTriggersWriteTheCurrentState) {
  // Table t5 holds the base rows, a5 the rows added in a state, d5 marks which row of which state
  // was deleted and in what state, and l5 the row locks. The view joins base and added rows and
  // hides those with a delete mark in the current state's lineage. Row 101 is locked by somebody
  // else from the start.
  ASSERT_TRUE(vek_->sql(
                      "CREATE TABLE vek.t5 (row_id INTEGER, name VARCHAR2(32), shape INTEGER); "
                      "CREATE TABLE vek.a5 (row_id INTEGER, name VARCHAR2(32), shape INTEGER, vek_state_id INTEGER); "
                      "CREATE TABLE vek.d5 (vek_state_id INTEGER, vek_deletes_row_id INTEGER, deleted_at INTEGER); "
                      "CREATE TABLE vek.l5 (row_id INTEGER, user_name VARCHAR2(32)); "
                      "INSERT INTO vek.t5 VALUES (100, 'base', NULL); INSERT INTO vek.t5 VALUES (101, 'locked', NULL); "
                      "INSERT INTO vek.l5 VALUES (101, 'SOMEONE'); "
                      "INSERT INTO vek.table_registry (registration_id, table_name, owner, object_flags, "
                      "registration_date, minimum_id) VALUES (5, 'T5', 'VEK', 8, 0, 0); "
                      "CREATE VIEW vek.mv5 AS SELECT b.row_id, b.name, b.shape, 0 AS vek_state_id FROM vek.t5 b "
                      "WHERE NOT EXISTS (SELECT 1 FROM vek.d5 d WHERE d.vek_state_id = 0 AND "
                      "vek.version_util.in_current_lineage(d.deleted_at) > 0 AND d.vek_deletes_row_id = b.row_id) "
                      "UNION ALL SELECT a.row_id, a.name, a.shape, a.vek_state_id FROM vek.a5 a WHERE "
                      "vek.version_util.in_current_lineage(a.vek_state_id) > 0 AND NOT EXISTS (SELECT 1 FROM "
                      "vek.d5 d WHERE vek.version_util.in_current_lineage(d.deleted_at) > 0 AND "
                      "d.vek_deletes_row_id = a.row_id AND d.vek_state_id = a.vek_state_id)")
                  .ok);
  // Head and tail shared by the three triggers. The declaration reads the current state once, so
  // the rows a trigger writes and the modified flag it sets at the end all carry the same state.
  const std::string head = " FOR EACH ROW DECLARE current_state vek.version_util.state_id_t := vek.version_util.current_state; ";
  const std::string flag = "vek.version_util.flag_mvtable_modified (5,current_state); END;";
  // A non-NULL shape is refused before anything is written. The check that the state may be
  // written comes ahead of the insert too. The row id is taken from next_row_id, so one supplied
  // through the view is ignored.
  const std::string insert =
      "CREATE OR REPLACE TRIGGER VEK.V5_INSERT INSTEAD OF INSERT ON VEK.MV5" + head +
      "BEGIN IF :new.SHAPE IS NOT NULL THEN raise_application_error (vek.vek_util.TQ_INVALID_SPATIAL_COLUMN,"
      "'Attempted insert of non-NULL value into ' || 'spatial column'); END IF; "
      "vek.version_util.current_version_writable; INSERT INTO VEK.A5 VALUES (vek.version_user_ddl.next_row_id "
      "('VEK',5),:new.NAME,:new.SHAPE,current_state); " + flag;
  // The lock cursor ignores the user's own locks, and %FOUND is saved before CLOSE because the
  // attribute cannot be read afterwards. A row from another state is not removed, since other
  // lineages may still show it; a delete mark goes into d5. A row added in the current state is
  // deleted from a5 outright.
  const std::string del =
      "CREATE OR REPLACE TRIGGER VEK.V5_DELETE INSTEAD OF DELETE ON VEK.MV5" + head +
      "lock_owner VEK.L5.user_name%TYPE; lock_found BOOLEAN; CURSOR lock_check_cursor IS SELECT user_name FROM "
      "VEK.L5 WHERE row_id = :old.ROW_ID AND user_name <> USER; BEGIN vek.version_util.current_version_writable; "
      "OPEN lock_check_cursor; FETCH lock_check_cursor INTO lock_owner; lock_found := lock_check_cursor%FOUND; "
      "CLOSE lock_check_cursor; IF lock_found THEN raise_application_error (vek.vek_util.TQ_LOCK_CONFLICT,'Row ' "
      "|| TO_CHAR (:old.ROW_ID) || ' locked by ' || lock_owner); END IF; IF :old.vek_state_id != current_state "
      "THEN INSERT INTO VEK.D5 VALUES (:old.vek_state_id,:old.ROW_ID,current_state); ELSE DELETE FROM VEK.A5 "
      "WHERE ROW_ID = :old.ROW_ID AND vek_state_id = :old.vek_state_id; END IF; " + flag;
  // Changing a row of an older state copies it to a5 under the current state and marks the old one
  // deleted, so the view shows one of them. For row 100 of state 0 in a state s that is an a5 row
  // (100, ..., s) and a d5 row (0, 100, s). A row already of the current state is updated in
  // place.
  const std::string upd =
      "CREATE OR REPLACE TRIGGER VEK.V5_UPDATE INSTEAD OF UPDATE ON VEK.MV5" + head +
      "BEGIN vek.version_util.current_version_writable; IF :old.vek_state_id != current_state THEN INSERT INTO "
      "VEK.A5 VALUES (:old.ROW_ID,:new.NAME,:new.SHAPE,current_state); INSERT INTO VEK.D5 VALUES "
      "(:old.vek_state_id, :old.ROW_ID,current_state); ELSE UPDATE VEK.A5 SET NAME = :new.NAME,SHAPE = :new.SHAPE "
      "WHERE ROW_ID = :old.ROW_ID AND vek_state_id = :old.vek_state_id; END IF; " + flag;
  // All three must load before the view is written to; the first one that fails ends the test with
  // its message.
  for (const std::string* t : {&insert, &del, &upd}) {
    Outcome r = vek_->ddl(*t);
    ASSERT_TRUE(r.ok) << r.error.text;
  }
  // The base state is closed: no edits through the view there.
  EXPECT_EQ(vek_->sql("INSERT INTO vek.mv5 (name) VALUES ('x')").error.code, 20088);

  // One bind serves as the out value of the first call and the in value of the second, so the
  // block must see the new id before it ends. From here on the session works in an open state
  // below 0, and the same edits are let through.
  Outcome st = vek_->block("BEGIN vek.version_util.insert_state (0, 1, :s); vek.version_util.set_current_state (:s); END;",
                           {{"S", kInt, "0"}});
  ASSERT_TRUE(st.ok) << st.error.text;
  const std::string s = *st.values[0];
  EXPECT_TRUE(vek_->sql("INSERT INTO vek.mv5 (name) VALUES ('new')").ok);
  // The first id from the test folder's version_user_ddl is 1, and the row belongs to the new
  // state.
  EXPECT_EQ(one(*vek_, "SELECT row_id || ':' || vek_state_id FROM vek.a5 WHERE name = 'new'"), "1:" + s);
  EXPECT_EQ(one(*vek_, "SELECT count(*) FROM vek.mvtables_modified WHERE registration_id = 5 AND state_id = " + s), "1");
  Outcome spatial = vek_->sql("INSERT INTO vek.mv5 (name, shape) VALUES ('bad', 1)");
  EXPECT_EQ(spatial.error.code, 20066) << spatial.error.text;

  EXPECT_TRUE(vek_->sql("UPDATE vek.mv5 SET name = 'changed' WHERE row_id = 100").ok);
  // Row 100 shows once, as "changed". Without the delete mark the view would list "base" beside
  // it.
  EXPECT_EQ(one(*vek_, "SELECT string_agg(name, ',' ORDER BY name) FROM vek.mv5"), "changed,locked,new");
  EXPECT_EQ(one(*vek_, "SELECT count(*) FROM vek.d5 WHERE vek_deletes_row_id = 100 AND deleted_at = " + s), "1");

  // This row was added in the current state, so it must be gone from a5 itself and not merely
  // hidden by the view.
  EXPECT_TRUE(vek_->sql("DELETE FROM vek.mv5 WHERE name = 'new'").ok);
  EXPECT_EQ(one(*vek_, "SELECT count(*) FROM vek.a5 WHERE name = 'new'"), "0");
  // Row 101 belongs to the base and could be marked deleted, but the lock check comes first and
  // names the holder.
  Outcome locked = vek_->sql("DELETE FROM vek.mv5 WHERE row_id = 101");
  EXPECT_EQ(locked.error.code, 20049);
  EXPECT_EQ(locked.error.text, "ORA-20049: Row 101 locked by SOMEONE");
}

TEST_F(PlsqlDb, CommittingBlocksCommitEachBatch) {
  // Nulling: 25000 keys in three passes of 10000; the third pass fails, the first two stay.
  ASSERT_TRUE(vek_->sql("CREATE TABLE vek.bigt (shape INTEGER); CREATE TABLE vek.before_batches (a INTEGER)").ok);
  // One block loads and commits the keys, so they are in place before the batches run and a failed
  // batch cannot take them back.
  ASSERT_TRUE(vek_->block("BEGIN FOR i IN 1 .. 25000 LOOP INSERT INTO vek.bigt VALUES (i); END LOOP; COMMIT; END;", {})
                  .ok);
  // Refuses the highest key alone, which lies in the last pass.
  ASSERT_TRUE(vek_->ddl("CREATE TRIGGER bigt_refuse BEFORE UPDATE ON vek.bigt FOR EACH ROW BEGIN IF :old.shape = "
                        "25000 THEN raise_application_error (-20999, 'refused'); END IF; END;")
                  .ok);
  // The bounds are exclusive at both ends. Pass one takes 1 to 10000 (above 0, below 10001), pass
  // two 10001 to 20000, pass three 20001 to 30000, and the loop stops once the start, by then
  // 30000, is not below the maximum of 25000. Each pass commits before the bounds move on.
  const std::string nulling =
      "DECLARE CURSOR query_attr_cursor IS SELECT max(SHAPE) FROM VEK.BIGT; max_count VEK.BIGT.SHAPE%TYPE; "
      "start_spatial_value PLS_INTEGER; end_spatial_value PLS_INTEGER; commit_interval PLS_INTEGER := 10000; "
      "BEGIN OPEN query_attr_cursor; FETCH query_attr_cursor INTO max_count; CLOSE query_attr_cursor; "
      "start_spatial_value := 0; end_spatial_value := commit_interval + 1; while start_spatial_value <  max_count "
      "LOOP update VEK.BIGT set SHAPE = NULL  WHERE SHAPE > start_spatial_value  AND SHAPE < end_spatial_value;  "
      "COMMIT; start_spatial_value := end_spatial_value - 1; end_spatial_value := end_spatial_value + "
      "commit_interval; end LOOP; END; ";
  // Looks at the translation directly: the translator must mark the block as one that commits.
  auto tr = oci8::plsql::translate_block(nulling, {});
  ASSERT_TRUE(tr.ok()) << tr.error.text;
  EXPECT_TRUE(tr.value->commits);
  // The session's open transaction is committed before the block runs its batches.
  ASSERT_TRUE(vek_->sql("INSERT INTO vek.before_batches VALUES (1)").ok);
  Outcome r = vek_->block(nulling, {});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error.code, 20999);
  EXPECT_NE(r.error.text.find("ORA-20999: refused"), std::string::npos) << r.error.text;
  // A second session sees only what is committed, so its counts tell the batches that were kept
  // from those undone. The first shows that the row inserted just before the block was committed,
  // the second that two full passes were.
  PlsqlSession other("vek", Database::get().owner_password());
  EXPECT_EQ(one(other, "SELECT count(*) FROM vek.before_batches"), "1");
  EXPECT_EQ(one(other, "SELECT count(*) FROM vek.bigt WHERE shape IS NULL"), "20000");
  ASSERT_TRUE(vek_->sql("DROP TRIGGER bigt_refuse").ok);
  // The first two passes now find nothing to change, and the third nulls the 5000 keys left over
  // from the failed run.
  EXPECT_TRUE(vek_->block(nulling, {}).ok);
  EXPECT_EQ(one(other, "SELECT count(*) FROM vek.bigt WHERE shape IS NOT NULL"), "0");

  // Numbering: the rows get minimum_id, minimum_id + 1, ... in rowid order, which updates
  // of rows do not change (they move the rows on the server's pages).
  ASSERT_TRUE(vek_->sql("CREATE TABLE vek.numt (row_id INTEGER, name VARCHAR2(8)); INSERT INTO vek.numt VALUES "
                        "(NULL, 'c'); INSERT INTO vek.numt VALUES (NULL, 'a'); INSERT INTO vek.numt VALUES (NULL, "
                        "'e'); INSERT INTO vek.numt VALUES (NULL, 'b'); INSERT INTO vek.numt VALUES (NULL, 'd'); "
                        "UPDATE vek.numt SET name = name WHERE name IN ('c', 'e'); COMMIT")
                  .ok);
  // The block first walks the cursor and notes the first rowid, last rowid and count of each
  // range, and starts to update and commit only after the cursor is closed. With an interval of 2
  // the five rows give ranges of 2, 2 and 1, numbered from 1, 3 and 5. An even number of rows
  // would leave a last range of count 0, which the IF skips.
  const char* parts[] = {"DECLARE ", "TYPE row_range_t IS RECORD (start_rowid   ROWID, ", "end_rowid     ROWID, ",
                         "update_count  PLS_INTEGER); ",
                         "TYPE row_range_table_t IS TABLE OF row_range_t INDEX BY BINARY_INTEGER; ",
                         "CURSOR update_query_cursor IS ", "SELECT ROWID ", "FROM ", "VEK.NUMT", " ", "ORDER BY ROWID; ",
                         "row_range_table      row_range_table_t; ", "row_range_count      BINARY_INTEGER DEFAULT 0; ",
                         "start_rowid          ROWID; ", "end_rowid            ROWID; ", "update_query_record  ",
                         "update_query_cursor%ROWTYPE; ", "update_count PLS_INTEGER DEFAULT 0;",
                         "end_of_table BOOLEAN DEFAULT FALSE; ", "commit_interval PLS_INTEGER := ", "2", "; ",
                         "new_row_id ", "VEK.NUMT", ".", "ROW_ID", "%TYPE := ", "1", "; ", "BEGIN ",
                         "OPEN update_query_cursor; ", "WHILE NOT end_of_table LOOP ",
                         "WHILE NOT end_of_table AND update_count ", "< commit_interval LOOP ",
                         "FETCH update_query_cursor INTO ", "update_query_record; ", "end_of_table := ",
                         "update_query_cursor%NOTFOUND; ", "IF NOT end_of_table THEN ", "IF start_rowid IS NULL THEN ",
                         "start_rowid := update_query_record.ROWID; ", "END IF; ", "update_count := update_count + 1; ",
                         "end_rowid := update_query_record.ROWID; ", "END IF; ", "END LOOP; ",
                         "row_range_table (row_range_count).start_rowid := start_rowid; ",
                         "row_range_table (row_range_count).end_rowid := end_rowid; ",
                         "row_range_table (row_range_count).update_count := update_count; ",
                         "row_range_count := row_range_count + 1; ", "update_count := 0; ", "start_rowid := NULL; ",
                         "END LOOP; ", "CLOSE update_query_cursor; ",
                         "FOR row_range_table_pos IN 0 .. (row_range_count - 1) LOOP ",
                         "start_rowid := row_range_table (row_range_table_pos).start_rowid; ",
                         "end_rowid := row_range_table (row_range_table_pos).end_rowid; ",
                         "update_count := row_range_table (row_range_table_pos).update_count; ",
                         "IF update_count > 0 THEN ", "UPDATE /*+ FIRST_ROWS */ ", "VEK.NUMT", " ", "SET    ", "ROW_ID",
                         " = (new_row_id - 1) + ROWNUM ", "WHERE  ROWID >= start_rowid AND ROWID <= end_rowid; ",
                         "COMMIT; ", "new_row_id := new_row_id + update_count; ", "END IF; ", "END LOOP; ", "END; "};
  // The pieces are joined with nothing between them, so any blank that is needed must be inside a
  // piece.
  std::string numbering;
  for (const char* p : parts) numbering += p;
  Outcome n = vek_->block(numbering, {});
  ASSERT_TRUE(n.ok) << n.error.text;
  // Read from the other session, so the numbers are committed, and in rowid order, so the updates
  // have not moved c and e to the end.
  EXPECT_EQ(other.sql("SELECT name || row_id FROM vek.numt ORDER BY ROWID").rows,
            (Rows{{"c1"}, {"a2"}, {"e3"}, {"b4"}, {"d5"}}));
}

// The row-id blocks are every user's: only a registration's owner (or VEK) moves them on, so
// another login cannot use them up for everybody; the body's own block taker is granted to
// nobody. Runs the installed package (the other cases here use a simpler stand-in of it).
TEST_F(PlsqlDb, RowIdBlocksMoveOnlyForTheRegistrationsOwner) {
  Database& db = Database::get();
  const std::string other = db.create_role("plsql_rowids", "pw6");
  // The registry keeps owners in upper case, like 'VEK', so the role's name is folded before it is
  // stored there. The cast to unsigned char is needed because toupper is undefined for negative
  // values.
  std::string owner = other;
  for (char& c : owner) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Loads the package from a folder, given with a slash at both ends, and grants it again, so that
  // the other role can run whichever one is in place.
  const auto load = [&](const std::string& folder) {
    for (const char* ext : {".sps", ".spb"}) {
      const std::string path = std::string(VEK_SOURCE_DIR) + folder + "version_user_ddl" + ext;
      Outcome r = vek_->ddl(without_terminator(read_file(path)));
      ASSERT_TRUE(r.ok) << path << ": " << r.error.text;
    }
    ASSERT_TRUE(vek_->ddl("GRANT EXECUTE ON version_user_ddl TO PUBLIC").ok);
  };
  // The installed package takes its blocks from this sequence, so it is created before the package
  // is loaded.
  ASSERT_TRUE(
      vek_->sql("CREATE SEQUENCE vek_rowid_blocks START WITH 1 MAXVALUE 2136996 NOCACHE").ok);
  load("/home/lib/");
  // Two registrations that differ in their owner: 9971 is VEK's, 9972 the other role's. 9999, used
  // below, is not registered.
  ASSERT_TRUE(
      vek_->sql(
              "INSERT INTO vek.table_registry (registration_id, table_name, owner, object_flags, "
              "registration_date) VALUES (9971, 'T71', 'VEK', 2, 0); INSERT INTO "
              "vek.table_registry "
              "(registration_id, table_name, owner, object_flags, registration_date) VALUES (9972, "
              "'T72', '" +
              owner + "', 2, 0); COMMIT")
          .ok);
  PlsqlSession o(other, "pw6");
  // Reading last_value looks at the sequence without moving it, as nextval would.
  const std::string blocks = "SELECT last_value FROM vek.vek_rowid_blocks";
  const std::string before = one(*vek_, blocks);
  // The other role may not raise the ids of VEK's table, and an unknown registration is a
  // different error, -20022. The sequence is compared afterwards because PostgreSQL does not undo
  // a nextval on rollback: a refusal that came after taking a block would still have used it up.
  EXPECT_EQ(call(o, "BEGIN vek.version_user_ddl.raise_row_ids (9971, 2136995000)" + kEnd, {}).first,
            -20025);
  EXPECT_EQ(call(o, "BEGIN vek.version_user_ddl.raise_row_ids (9999, 2136995000)" + kEnd, {}).first,
            -20022);
  EXPECT_EQ(one(*vek_, blocks), before);
  // For its own registration the same role succeeds, and 5500 must bring the sequence to 6 at
  // least. The comparison is a lower bound, so the package is free to go further.
  EXPECT_EQ(call(o, "BEGIN vek.version_user_ddl.raise_row_ids (9972, 5500)" + kEnd, {}).first, 0);
  EXPECT_GE(std::stoll(one(*vek_, blocks)), 6);
  // VEK does not own 9972 but may move it on all the same, here to block 8 or beyond.
  EXPECT_EQ(call(*vek_, "BEGIN vek.version_user_ddl.raise_row_ids (9972, 7500)" + kEnd, {}).first,
            0);
  EXPECT_GE(std::stoll(one(*vek_, blocks)), 8);
  // The routine that only the body has is closed to the role, while next_row_block is open to it.
  // A wrong name would give "NULL" and match neither answer.
  EXPECT_EQ(one(*vek_, "SELECT has_function_privilege('" + other +
                           "', to_regprocedure('vek.version_user_ddl__new_block()'), 'EXECUTE')"),
            "f");
  EXPECT_EQ(
      one(*vek_, "SELECT has_function_privilege('" + other +
                     "', to_regprocedure('vek.version_user_ddl__next_row_block()'), 'EXECUTE')"),
      "t");
  ASSERT_TRUE(o.sql("COMMIT").ok);
  ASSERT_TRUE(
      vek_->sql("DELETE FROM vek.table_registry WHERE registration_id IN (9971, 9972); COMMIT").ok);
  // Puts the test folder's package back, so other tests get the row ids they expect, and only then
  // drops the sequence, which the installed package was using until now.
  load("/tests/outside/oci8_plsql/");
  ASSERT_TRUE(vek_->sql("DROP SEQUENCE vek_rowid_blocks").ok);
}
}  // namespace
}  // namespace vek::test
