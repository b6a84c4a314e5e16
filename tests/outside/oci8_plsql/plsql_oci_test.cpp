// PL/SQL through the OCI library itself: the product's package sources loaded as the loader
// sends them, and blocks with PL/SQL-table binds (maximum and current length), their
// elements read from the caller's arrays and written back with indicators and lengths.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/outside/oci8/oci_fixture.h"
#include "tests/outside/oci8_plsql/plsql_session.h"
#include "tests/support/test_support.h"

namespace vek::test {
namespace {

// Runs anonymous PL/SQL blocks through raw OCI calls against a schema set up once per suite, and
// checks both the library's answer and the rows left behind. A block is prepared, given the
// addresses of its caller's variables, then executed; the variables must stay in place until then,
// because OCI reads and writes them at execute. Two results stay apart: the Oracle number of the
// execute, and the :sql_code that the block's own exception handler fills, so a failing package
// call still executes with 0. Tests share the schema but not the session, so several of them
// delete their rows and commit before they end.
const std::string kEnd =
    "; :sql_code := vek.vek_util.TQ_SUCCESS; EXCEPTION WHEN OTHERS THEN :sql_code := SQLCODE; "
    ":error_string := SQLERRM; END;";

// A prepared block on a session, with the result binds every system block carries.
struct Block {
  // Member initialisers run before this body, so the result binds can take the addresses of
  // sql_code and error_string at once. The prepare status is kept instead of asserted here, and
  // run() reports it later. The two result binds are made only when the text mentions :sql_code,
  // since binding a name that the text lacks is an error.
  Block(OciSession& s, const std::string& sql) : ses(s) {
    OCIHandleAlloc(s.env, reinterpret_cast<dvoid**>(&h), OCI_HTYPE_STMT, 0, nullptr);
    prepared = OCIStmtPrepare(h, s.err, reinterpret_cast<const text*>(sql.c_str()),
                              static_cast<ub4>(sql.size()), OCI_NTV_SYNTAX, OCI_DEFAULT);
    if (sql.find(":sql_code") != std::string::npos) {
      bind(":sql_code", &sql_code, sizeof sql_code, SQLT_INT);
      bind(":error_string", error_string, sizeof error_string, SQLT_STR, &error_ind);
    }
  }
  // The block owns its statement handle, and OCI holds addresses of its members once they are
  // bound. A copy would free the handle twice and leave the binds pointing at the first object, so
  // keep a Block where it was built.
  ~Block() { OCIHandleFree(h, OCI_HTYPE_STMT); }
  // Binds one scalar by name. The value is not read here: OCI keeps the address, so a caller may
  // change the variable afterwards and run again. Without an indicator the caller can neither pass
  // NULL by flag nor see one come back. ASSERT_EQ needs a function returning void, which is why
  // the constructor calls this and does not assert by itself.
  void bind(const char* name, void* v, sb4 size, ub2 type, sb2* ind = nullptr) {
    OCIBind* b = nullptr;
    ASSERT_EQ(OCIBindByName(h, &b, ses.err, reinterpret_cast<const text*>(name),
                            static_cast<sb4>(std::strlen(name)), v, size, type, ind, nullptr,
                            nullptr, 0, nullptr, OCI_DEFAULT),
              OCI_SUCCESS);
  }
  // Binds a PL/SQL table. What makes it a table bind is a nonzero max with a cur pointer. The size
  // is that of one element and also the stride through v, so it has to match the array's element
  // type. The ind and alen arrays run parallel to v, and cur is read as the count going in and
  // rewritten with the count coming out.
  void bind_table(const char* name, void* v, sb4 size, ub2 type, sb2* ind, ub2* alen, ub4 max,
                  ub4* cur) {
    OCIBind* b = nullptr;
    ASSERT_EQ(OCIBindByName(h, &b, ses.err, reinterpret_cast<const text*>(name),
                            static_cast<sb4>(std::strlen(name)), v, size, type, ind, alen,
                            nullptr, max, cur, OCI_DEFAULT),
              OCI_SUCCESS);
  }
  // The Oracle number of the execute (0 on success).
  int run() {
    // A failed prepare is answered from the session's error handle without executing.
    if (prepared != OCI_SUCCESS) return ora_of(ses.err);
    // A PL/SQL block needs an iteration count of 1. OCI_DEFAULT does not commit, so what the block
    // changed stays in the session's open transaction unless the block commits by itself. The same
    // Block can be run repeatedly, each time with whatever the bound variables hold then.
    const sword st = OCIStmtExecute(ses.svc, h, ses.err, 1, 0, nullptr, nullptr, OCI_DEFAULT);
    return st == OCI_SUCCESS ? 0 : ora_of(ses.err);
  }
  OciSession& ses;
  OCIStmt* h = nullptr;
  sword prepared = OCI_ERROR;
  // Starts at 1, neither success nor a negative SQLCODE, so a block that never assigned its result
  // cannot pass for a successful one.
  int sql_code = 1;
  char error_string[512] = {0};
  sb2 error_ind = 0;
};

// One bind of a catalogue block: kind 'i' (32-bit integer), 'f' (double) or 's' (text of its
// length); value nullptr binds NULL.
struct Arg {
  const char* name;
  char kind;
  // Numbers are given as text too and converted by Call. The pointer is not owned; it has to stay
  // valid until Call's constructor has copied the value into its buffers.
  const char* value;
};

// Binds the args (their buffers live in the returned object) and runs the block.
struct Call {
  // Everything happens in the constructor: each argument is converted into the vector of its kind,
  // bound by address, and the block is run once. Output values are then read from the vectors,
  // where an integer's position counts only the 'i' arguments. For example, three 'i' arguments
  // leave the last one in ints.back().
  Call(OciSession& s, const std::string& sql, const std::vector<Arg>& args) : block(s, sql) {
    // Each vector gets room for all arguments, more than one kind may need, because the binds hold
    // addresses of elements. A reallocation during the loop would leave the earlier binds pointing
    // at freed memory.
    ints.reserve(args.size());
    floats.reserve(args.size());
    texts.reserve(args.size());
    inds.reserve(args.size());
    for (const Arg& a : args) {
      // -1 marks the bind as NULL and the buffer's content is then ignored; 0 marks a value. The
      // indicator is also where the library reports a NULL coming back.
      inds.push_back(a.value == nullptr ? sb2{-1} : sb2{0});
      sb2* ind = &inds.back();
      const std::string name = std::string(":") + a.name;
      if (a.kind == 'i') {
        ints.push_back(a.value == nullptr ? 0 : std::atoi(a.value));
        block.bind(name.c_str(), &ints.back(), sizeof(int), SQLT_INT, ind);
      } else if (a.kind == 'f') {
        floats.push_back(a.value == nullptr ? 0 : std::atof(a.value));
        block.bind(name.c_str(), &floats.back(), sizeof(double), SQLT_FLT, ind);
      } else {
        texts.emplace_back(a.value == nullptr ? "" : a.value);
        // Growing to 256 pads the text with zero bytes, which terminates it for SQLT_STR and gives
        // an output value room for 255 characters. An input text has to be shorter than 256 or it
        // loses its terminator. The address is taken only after the resize, since growing may move
        // the characters.
        texts.back().resize(256);
        block.bind(name.c_str(), texts.back().data(), 256, SQLT_STR, ind);
      }
    }
    ora = block.run();
  }
  Block block;
  std::vector<int> ints;
  std::vector<double> floats;
  std::vector<std::string> texts;
  std::vector<sb2> inds;
  int ora = 0;
};

// The delete-cascade trigger of a layer's business table, built as the layer code builds it.
std::string cascade_trigger(int id, const std::string& c, const std::string& t, const std::string& f,
                            const std::string& s) {
  // With c = "SHAPE" and f = "VEK.F7" these become ":old.SHAPE", ":new.SHAPE" and "VEK.F7.fid".
  const std::string o = ":old." + c, n = ":new." + c, fidcol = f + ".fid", spcol = s + ".sp_fid";
  const std::string del = "DELETE FROM " + f + " WHERE " + fidcol + " = " + o + ";\n    DELETE FROM " + s +
                          " WHERE " + spcol + " = " + o + "\n;";
  // Looks the new shape up in the feature table through the cursor; no row found raises
  // inv_spatial_col2, which the handler at the end turns into error 20014.
  const std::string check = "OPEN select_fid (" + n +
                            ");\n                           FETCH select_fid INTO feature;\n                  "
                            "         IF select_fid%NOTFOUND THEN\n                             RAISE "
                            "inv_spatial_col2;\n                           ELSE\n                             CLOSE "
                            "select_fid;\n                           END IF;\n";
  // The UPDATE OF clause names only the shape column, so updates of other columns do not fire the
  // trigger. FOR EACH ROW is what makes :old and :new available.
  std::string x = "CREATE OR REPLACE TRIGGER SPCOL_DEL_CASCADE_" + std::to_string(id) +
                  "\n           AFTER INSERT OR DELETE OR UPDATE OF " + c + " ON " + t +
                  "\n           FOR EACH ROW\n           \n           DECLARE\n             feature NUMBER;\n      "
                  "       sqlstmt VARCHAR2(256);\n             inv_spatial_col1 EXCEPTION;\n             "
                  "inv_spatial_col2 EXCEPTION;\n           CURSOR select_fid (new_fid NUMBER) IS\n                  "
                  "SELECT " + fidcol + "\n                  FROM " + f + "\n                  WHERE new_fid = " +
                  fidcol + ";\n           BEGIN\n           IF DELETING THEN\n           " + del +
                  "\n           END IF;";
  x += "\n          IF INSERTING AND (" + n + " IS NOT NULL) THEN\n          " + check + "\n          END IF;\n";
  // A NULL on either side makes the != comparison NULL and the branch is skipped, so this refuses
  // only a change between two different non-NULL values. Writing the same value again passes, and
  // the two branches after this one handle changes to and from NULL.
  x += "\n          IF UPDATING AND (" + n + " != " + o + " AND " + o +
       " IS NOT NULL) THEN\n            RAISE inv_spatial_col1;\n          END IF;";
  x += "\n          IF UPDATING AND (" + n + " IS NULL AND " + o + " IS NOT NULL) THEN\n          " + del +
       "\n          END IF;\n";
  x += "\n          IF UPDATING AND (" + o + " IS NULL AND " + n + " IS NOT NULL) THEN\n          " + check +
       "\n          END IF;\n";
  // The handlers turn the local exceptions into application errors, so the triggering statement
  // fails and its row change is undone. The caller sees 20013 or 20014 with the text built here.
  x += "\n          EXCEPTION\n            WHEN inv_spatial_col1 THEN\n            raise_application_error "
       "(-20013,'Invalid VEK spatial column UPDATE. Cannot update spatial column value '||TO_CHAR(" + n +
       ")||' to non-NULL value.');";
  x += "\n            WHEN inv_spatial_col2 THEN\n            raise_application_error (-20014,'VEK spatial column "
       "integrity error. Spatial column value '||TO_CHAR(" + n + ")||' does not exist in VEK feature table " + f +
       ".');\nEND;";
  return x;
}

class PlsqlOci : public ::testing::Test {
 protected:
  // Builds the shared schema once: first the catalogue tables from the script, then each package
  // in a fresh session of the owner. An ASSERT failure only returns from this function, so the
  // packages after a failing one are not loaded.
  static void SetUpTestSuite() {
    Database& db = Database::get();
    PlsqlSession catalog("vek", db.owner_password());
    ASSERT_TRUE(catalog.sql(read_file(std::string(VEK_SOURCE_DIR) + "/tests/outside/oci8_plsql/catalog.sql")).ok);
    OciSession s = OciSession::owner();
    ASSERT_EQ(s.status(), OCI_SUCCESS) << s.message();
    // Each file is one statement, as the loader executes it.
    const char* packages[] = {"vek_util",      "registry_util", "version_util", "sref_util",   "layers_util",
                              "rastercolumns_util", "metadata_util", "locator_util", "dbtune_util"};
    for (const char* p : packages) {
      // The specification goes in before the body, since a body compiles against its
      // specification.
      for (const char* ext : {".sps", ".spb"}) {
        const std::string path = std::string(VEK_SOURCE_DIR) + "/home/lib/" + p + ext;
        // A package may consist of a specification only, so a missing body is skipped. A missing
        // specification is not skipped.
        if (std::string(ext) == ".spb" && !std::ifstream(path).good()) continue;
        ASSERT_EQ(s.exec(without_terminator(read_file(path))), 0) << path << ": " << s.message();
      }
      // The grant follows the load because the package has to exist by then.
      ASSERT_EQ(s.exec(std::string("GRANT EXECUTE ON ") + p + " TO PUBLIC WITH GRANT OPTION"), 0) << s.message();
    }
  }
  void SetUp() override { ASSERT_EQ(s.status(), OCI_SUCCESS) << s.message(); }
  // Returns the first column of the first row: "" when there is no row and "NULL" when the value
  // is NULL, so a failed expectation shows which of the two it was.
  std::string one(const std::string& q) {
    Rows r = s.query(q);
    return r.empty() || r[0].empty() ? "" : r[0][0].value_or("NULL");
  }
  // Opened with each test's fixture object, so every test starts on its own session and
  // transaction, while the tables are those the earlier tests left.
  OciSession s = OciSession::owner();
};
VEK_DATABASE_SUITE(PlsqlOci);

TEST_F(PlsqlOci, TableBindTakesTheCurrentElementsOnly) {
  ASSERT_EQ(s.exec("INSERT INTO vek.metadata (record_id, object_name, object_owner, object_type, creation_date) "
                   "SELECT n, 'T', 'VEK', 1, SYSDATE FROM (SELECT 21 n FROM DUAL UNION ALL SELECT 22 FROM DUAL "
                   "UNION ALL SELECT 23 FROM DUAL) x"),
            0)
      << s.message();
  Block b(s, "BEGIN vek.metadata_util.delete_metadata(:record_list)" + kEnd);
  // The order matters: with a current length of 2 the block sees 21 and 23, and 22 stands just
  // past the count. Record 22 surviving shows that the count was obeyed and not the array's size
  // of 3.
  int ids[3] = {21, 23, 22};
  sb2 ind[3] = {0, 0, 0};
  ub2 len[3] = {4, 4, 4};
  ub4 cur = 2;
  b.bind_table(":record_list", ids, sizeof ids[0], SQLT_INT, ind, len, 3, &cur);
  ASSERT_EQ(b.run(), 0) << s.message();
  EXPECT_EQ(b.sql_code, 0) << b.error_string;
  EXPECT_EQ(one("SELECT count(*) FROM vek.metadata WHERE record_id BETWEEN 21 AND 23"), "1");
  EXPECT_EQ(one("SELECT record_id FROM vek.metadata WHERE record_id BETWEEN 21 AND 23"), "22");
  // The block only reads the table, so the count is the same after the run.
  EXPECT_EQ(cur, 2U);
  // A current length beyond the maximum would read past the caller's arrays.
  cur = 4;
  // Runs the same statement again with only the count changed: 4 against a maximum of 3 gives
  // 6513, PL/SQL's error for an index outside the host array.
  EXPECT_EQ(b.run(), 6513);
  ASSERT_EQ(s.exec("DELETE FROM vek.metadata"), 0);
  ASSERT_EQ(s.exec("COMMIT"), 0);
}

TEST_F(PlsqlOci, LocatorPropertiesTravelAsThreeTables) {
  const std::string text =
      "DECLARE locator  vek.locator_util.locator_record_t; BEGIN locator.locator_id := :locator_id; "
      "locator.name := :name; locator.owner := :owner; locator.category := :category; locator.type := :type; "
      "locator.description := :description; vek.locator_util.insert_locator (locator,                            "
      ":num_properties,                            :record_id_list,                            :property_list,   "
      "                         :value_list)" + kEnd;
  struct Case {
    int id;
    int n;  // properties; 0 binds one NULL element in each table
  };
  // Case 7 has two properties, with record ids 70 and 71. Case 8 has none but still binds its
  // tables with one NULL element each, and :num_properties = 0 tells the package to store none of
  // it.
  for (const Case c : {Case{7, 2}, Case{8, 0}}) {
    SCOPED_TRACE(c.id);
    Block b(s, text);
    int locator_id = c.id, type = 1, num = c.n;
    char name[33], owner[] = "VEK", category[] = "file", description[] = "";
    std::snprintf(name, sizeof name, "loc%d", c.id);
    b.bind(":locator_id", &locator_id, sizeof locator_id, SQLT_INT);
    b.bind(":type", &type, sizeof type, SQLT_INT);
    b.bind(":name", name, sizeof name, SQLT_STR);
    b.bind(":owner", owner, sizeof owner, SQLT_STR);
    b.bind(":category", category, sizeof category, SQLT_STR);
    b.bind(":description", description, sizeof description, SQLT_STR);
    b.bind(":num_properties", &num, sizeof num, SQLT_INT);
    int ids[2] = {c.id * 10, c.id * 10 + 1};
    char props[2][33] = {"path", "mode"};
    char values[2][256] = {"/data/x", ""};
    sb2 id_ind[2] = {0, 0}, prop_ind[2] = {0, 0}, value_ind[2] = {0, -1};  // an empty value is NULL
    // SQLT_CHR elements carry no terminator, so the lengths decide how much of each element is
    // read: 4 for "path" and "mode", 7 for "/data/x". An integer element is 4 bytes.
    ub2 id_len[2] = {4, 4}, prop_len[2] = {4, 4}, value_len[2] = {7, 0};
    ub4 cur_ids = 2, cur_props = 2, cur_values = 2;
    if (c.n == 0) {
      id_ind[0] = prop_ind[0] = value_ind[0] = -1;
      // The maximum stays 2 while the current length drops to 1, so the second elements are not
      // sent.
      cur_ids = cur_props = cur_values = 1;
    }
    b.bind_table(":record_id_list", ids, sizeof ids[0], SQLT_INT, id_ind, id_len, 2, &cur_ids);
    b.bind_table(":property_list", props, sizeof props[0], SQLT_CHR, prop_ind, prop_len, 2, &cur_props);
    b.bind_table(":value_list", values, sizeof values[0], SQLT_CHR, value_ind, value_len, 2, &cur_values);
    ASSERT_EQ(b.run(), 0) << s.message();
    EXPECT_EQ(b.sql_code, 0) << b.error_string;
  }
  EXPECT_EQ(one("SELECT count(*) FROM vek.locators WHERE locator_id IN (7, 8)"), "2");
  Rows r = s.query("SELECT record_id, property, prop_value FROM vek.metadata ORDER BY record_id");
  // Counts every row of vek.metadata: two rows mean that case 8 added none, and also that the
  // table has to be empty when this test starts.
  ASSERT_EQ(r.size(), 2U);
  EXPECT_EQ(r[0][0], "70");
  EXPECT_EQ(r[0][1], "path");
  EXPECT_EQ(r[0][2], "/data/x");
  EXPECT_EQ(r[1][1], "mode");
  EXPECT_EQ(r[1][2], std::nullopt);
  ASSERT_EQ(s.exec("DELETE FROM vek.metadata"), 0);
  ASSERT_EQ(s.exec("DELETE FROM vek.locators"), 0);
  ASSERT_EQ(s.exec("COMMIT"), 0);
}

TEST_F(PlsqlOci, OutTablesComeBackElementByElement) {
  // The block fills the caller's table: the element count, each value, NULL indicators and
  // lengths come back; an IN OUT table is read and rewritten in place.
  Block b(s,
          "BEGIN FOR i IN 1 .. :n LOOP :names(i) := 'name' || TO_CHAR(i * 10); END LOOP; :names(2) := NULL; "
          "FOR i IN 1 .. :ids.COUNT LOOP :ids(i) := :ids(i) * 2; END LOOP; :n := -1; END;");
  int n = 3;
  char names[4][8];
  // Filled with 'x', and the indicators and lengths below with 9, so that whatever the library
  // writes can be told from what it leaves alone. The string comparisons pass only if it also
  // writes the terminator.
  std::memset(names, 'x', sizeof names);
  sb2 name_ind[4] = {9, 9, 9, 9};
  ub2 name_len[4] = {9, 9, 9, 9};
  // A count of 0 sends an empty table in; the block creates its elements and the count comes back
  // as 3.
  ub4 name_count = 0;
  int ids[4] = {5, 6, 7, 99};
  sb2 id_ind[4] = {0, 0, 0, 0};
  // Three of the four elements are sent: 5, 6 and 7 come back as 10, 12 and 14, and the 99 past
  // the count has to stay.
  ub4 id_count = 3;
  b.bind(":n", &n, sizeof n, SQLT_INT);
  b.bind_table(":names", names, sizeof names[0], SQLT_STR, name_ind, name_len, 4, &name_count);
  // Integers have a fixed size, so this table gives no length array.
  b.bind_table(":ids", ids, sizeof ids[0], SQLT_INT, id_ind, nullptr, 4, &id_count);
  ASSERT_EQ(b.run(), 0) << s.message();
  EXPECT_EQ(name_count, 3U);
  EXPECT_STREQ(names[0], "name10");
  EXPECT_EQ(name_ind[0], 0);
  // The returned length leaves out the terminator: "name10" is 6 characters.
  EXPECT_EQ(name_len[0], 6);
  EXPECT_EQ(name_ind[1], -1);
  EXPECT_STREQ(names[2], "name30");
  EXPECT_EQ(name_ind[3], 9) << "an element past the count is left alone";
  EXPECT_EQ(id_count, 3U);
  EXPECT_EQ(ids[0], 10);
  EXPECT_EQ(ids[2], 14);
  EXPECT_EQ(ids[3], 99);
  EXPECT_EQ(n, -1);
  // More elements than the caller's arrays hold: refused, no bind written.
  n = 5;
  name_count = 0;
  ids[0] = 1;
  EXPECT_EQ(b.run(), 6513);
  EXPECT_EQ(name_count, 0U);
  EXPECT_EQ(ids[0], 1);
  EXPECT_EQ(n, 5);
  // ... and what the block did is undone with it.
  Block undone(s, "BEGIN INSERT INTO vek.states (state_id, owner, creation_time, parent_state_id) VALUES "
                  "(77, 'VEK', SYSDATE, 0); :names(1) := 'a'; :names(2) := 'b'; END;");
  name_count = 0;
  // The maximum given here is 1 although the array has four elements, so the block's second name
  // is already too many.
  undone.bind_table(":names", names, sizeof names[0], SQLT_STR, name_ind, name_len, 1, &name_count);
  EXPECT_EQ(undone.run(), 6513);
  EXPECT_EQ(name_count, 0U);
  // The count is taken in the same session, where an uncommitted insert would be visible; 0
  // therefore means that the failed execute really undid it.
  EXPECT_EQ(one("SELECT count(*) FROM vek.states WHERE state_id = 77"), "0");
}

TEST_F(PlsqlOci, ReleaseReadsThroughTwoByteUnsignedBinds) {
  struct Case {
    const char* package;
    ub2 release;  // 0: the package is missing and the block does not compile
  };
  // These numbers repeat each package's C_package_release, so a release changed in a package
  // source has to be changed here too.
  const Case cases[] = {{"vek_util", 1012},     {"registry_util", 1006}, {"version_util", 1026},
                        {"sref_util", 1001},    {"layers_util", 1005},   {"rastercolumns_util", 1001},
                        {"metadata_util", 1003}, {"locator_util", 1005}, {"dbtune_util", 1000},
                        {"no_such_util", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.package);
    Block b(s, std::string("BEGIN :package_release := vek.") + c.package + ".C_package_release; END;");
    ub2 release = 0;
    // SQLT_UIN with a two-byte size makes the library store exactly a ub2.
    b.bind(":package_release", &release, sizeof release, SQLT_UIN);
    // An unknown package fails when the block is compiled, which gives 6550, and the output
    // variable keeps its 0.
    EXPECT_EQ(b.run(), c.release == 0 ? 6550 : 0) << s.message();
    EXPECT_EQ(release, c.release);
    ub4 rows = 0;
    OCIAttrGet(b.h, OCI_HTYPE_STMT, &rows, nullptr, OCI_ATTR_ROW_COUNT, s.err);
    if (c.release != 0) {
      // A block that ran successfully reports a row count of 1.
      EXPECT_EQ(rows, 1U);
    }
  }
  Block v(s, "BEGIN dbms_utility.db_version (:version,:compatibility); END;");
  char version[32] = {0}, compatibility[32] = {0};
  sb2 vi = 0, ci = 0;
  v.bind(":version", version, sizeof version, SQLT_STR, &vi);
  v.bind(":compatibility", compatibility, sizeof compatibility, SQLT_STR, &ci);
  ASSERT_EQ(v.run(), 0) << s.message();
  EXPECT_STREQ(version, "8.1.7.4.0");
}

TEST_F(PlsqlOci, SequencesAnswerInsideBlocks) {
  // The result is ignored, because the sequence normally does not exist yet and the drop then
  // fails.
  s.exec("DROP SEQUENCE plsql_block_seq");
  ASSERT_EQ(s.exec("CREATE SEQUENCE plsql_block_seq START WITH 5"), 0) << s.message();
  // In a SELECT ... INTO and in an expression, with and without the owner.
  Block b(s, "DECLARE v INTEGER; BEGIN SELECT vek.plsql_block_seq.NEXTVAL INTO v FROM DUAL; "
             ":first := v; :second := plsql_block_seq.NEXTVAL + 0; :current := "
             "vek.plsql_block_seq.CURRVAL; END;");
  // The first NEXTVAL returns the start value 5, the second 6, and CURRVAL repeats the session's
  // latest value, 6, without advancing.
  int first = 0, second = 0, current = 0;
  b.bind(":first", &first, sizeof first, SQLT_INT);
  b.bind(":second", &second, sizeof second, SQLT_INT);
  b.bind(":current", &current, sizeof current, SQLT_INT);
  ASSERT_EQ(b.run(), 0) << s.message();
  EXPECT_EQ(first, 5);
  EXPECT_EQ(second, 6);
  EXPECT_EQ(current, 6);
  ASSERT_EQ(s.exec("DROP SEQUENCE plsql_block_seq"), 0);
}

// Each writer block of the catalogue, in an order that gives each one its row, run through
// the library with the bind types its caller uses.
TEST_F(PlsqlOci, CatalogueWriterBlocksRunThroughTheLibrary) {
  // The tail is written out here because the call already ends in its own semicolon; it has the
  // same content as kEnd without the leading "; ".
  const std::string sref =
      "DECLARE spatial vek.sref_util.sref_record_t; BEGIN spatial.falsex := :falsex; spatial.falsey := :falsey; "
      "spatial.xyunits := :xyunits; spatial.falsez := :falsez; spatial.zunits := :zunits; spatial.falsem := "
      ":falsem; spatial.munits := :munits; spatial.srtext := :srtext; spatial.description := :description; "
      "spatial.auth_name := :auth_name; spatial.auth_srid := :auth_srid; spatial.srid := :srid; "
      "vek.sref_util.insert_spatial_references (spatial);:sql_code := vek.vek_util.TQ_SUCCESS; EXCEPTION WHEN "
      "OTHERS THEN :sql_code := SQLCODE; :error_string := SQLERRM; END;";
  // Two records are filled, so names that would collide have placeholders of their own: :srid
  // belongs to the layer and :gcol_srid to the geometry column, while :gcol_table_name fills the
  // record and :g_table_name is the call's third argument.
  const std::string layer_insert =
      "DECLARE layer  vek.layers_util.layer_record_t; gcol   vek.layers_util.geocol_record_t;BEGIN "
      "layer.layer_id           := :layer_id; layer.description        := :description; layer.database_name      "
      ":= :database_name; layer.table_name         := :table_name; layer.owner              := :owner; "
      "layer.spatial_column     := :spatial_column; layer.eflags             := :eflags; layer.layer_mask         "
      ":= :layer_mask; layer.gsize1             := :gsize1; layer.gsize2             := :gsize2; layer.gsize3    "
      "         := :gsize3; layer.minx               := :minx; layer.miny               := :miny; layer.maxx     "
      "          := :maxx; layer.maxy               := :maxy; layer.cdate              := :cdate; "
      "layer.layer_config       := :layer_config; layer.optimal_array_size := :optimal_array_size; "
      "layer.stats_date         := :stats_date; layer.minimum_id         := :minimum_id; layer.srid             "
      "  := :srid; layer.base_layer_id      := :base_layer_id; gcol.f_table_catalog     := "
      ":f_table_catalog;gcol.f_table_schema      := :f_table_schema;gcol.f_table_name        := "
      ":f_table_name;gcol.f_geometry_column   := :f_geometry_column;gcol.g_table_catalog     := "
      ":g_table_catalog;gcol.g_table_schema      := :g_table_schema;gcol.g_table_name        := "
      ":gcol_table_name;gcol.storage_type        := :storage_type;gcol.geometry_type       := "
      ":geometry_type;gcol.coord_dimension     := :coord_dimension;gcol.max_ppr             := "
      ":max_ppr;gcol.srid                := :gcol_srid;vek.layers_util.insert_layer (layer,gcol,:g_table_name)" +
      kEnd;
  const std::string layer_update =
      "DECLARE layer  vek.layers_util.layer_record_t; BEGIN layer.layer_id := :layer_id; layer.description := "
      ":description; layer.gsize1 := :gsize1; layer.gsize2 := :gsize2; layer.gsize3 := :gsize3; layer.minx := "
      ":minx; layer.miny := :miny; layer.maxx := :maxx; layer.maxy := :maxy; layer.eflags := :eflags; "
      "layer.layer_mask := :layer_mask; layer.layer_config := :layer_config; layer.optimal_array_size := "
      ":optimal_array_size; layer.stats_date := :stats_date; layer.minimum_id := :minimum_id; "
      "vek.layers_util.update_layer (layer)" + kEnd;
  const std::string registration_insert =
      "DECLARE registration  vek.registry_util.registration_record_t; BEGIN registration.registration_id := "
      ":registration_id; registration.table_name := :table_name; registration.owner := :owner; "
      "registration.rowid_column := :rowid_column; registration.description := :description; "
      "registration.object_flags := :object_flags; registration.registration_date := :registration_date; "
      "registration.config_keyword := :config_keyword; registration.minimum_id := :minimum_id; "
      "registration.imv_view_name := :imv_view_name; vek.registry_util.insert_registration (registration);" +
      kEnd.substr(2);
  const std::string registration_update =
      "DECLARE registration  vek.registry_util.registration_record_t; BEGIN registration.registration_id := "
      ":registration_id; registration.rowid_column := :rowid_column; registration.description := :description; "
      "registration.object_flags := :object_flags; registration.config_keyword := :config_keyword; "
      "registration.minimum_id := :minimum_id; registration.imv_view_name := :imv_view_name; "
      "vek.registry_util.update_registration (registration);" + kEnd.substr(2);
  const std::string metadata_update =
      "DECLARE metadata  vek.metadata_util.metadata_record_t; BEGIN metadata.record_id := :record_id; "
      "metadata.class_name := :class_name; metadata.property := :property; metadata.prop_value := :prop_value; "
      "metadata.description := :description; metadata.creation_date := SYSDATE; "
      "vek.metadata_util.update_metadata (metadata)" + kEnd;
  const std::string version_insert =
      "DECLARE version  vek.version_util.version_record_t; BEGIN version.name := :name; version.version_id := "
      ":version_id; version.status := :status; version.state_id := :state_id; version.description := "
      ":description; version.parent_name := :parent_name; version.parent_owner := :parent_owner; "
      "version.parent_version_id := :parent_version_id; vek.version_util.insert_version "
      "(version,:name_rule,:new_version_name)" + kEnd;
  const std::string version_update =
      "DECLARE version  vek.version_util.version_record_t; BEGIN version.name := :name; version.owner := :owner; "
      "version.status := :status; version.description := :description; vek.version_util.update_version (version)" +
      kEnd;
  // Takes the call without a closing semicolon, since kEnd supplies it.
  auto call = [](const char* what) { return std::string("BEGIN vek.") + what + kEnd; };
  // One entry for each placeholder of layer_insert, matched by name and not by position. A missing
  // entry would make the execute fail because not all variables are bound.
  const std::vector<Arg> layer_args = {
      {"layer_id", 'i', "3"},         {"description", 's', "parcels"}, {"database_name", 's', nullptr},
      {"table_name", 's', "parcels"}, {"owner", 's', "vek"},           {"spatial_column", 's', "shape"},
      {"eflags", 'i', "1"},           {"layer_mask", 'i', "0"},        {"gsize1", 'f', "100"},
      {"gsize2", 'f', "0"},           {"gsize3", 'f', "0"},            {"minx", 'f', "0"},
      {"miny", 'f', "0"},             {"maxx", 'f', "10"},             {"maxy", 'f', "10"},
      {"cdate", 'i', "1"},            {"layer_config", 's', "DEFAULTS"}, {"optimal_array_size", 'i', nullptr},
      {"stats_date", 'i', nullptr},   {"minimum_id", 'i', "1"},        {"srid", 'i', "3"},
      {"base_layer_id", 'i', "0"},    {"f_table_catalog", 's', nullptr}, {"f_table_schema", 's', "VEK"},
      {"f_table_name", 's', "PARCELS"}, {"f_geometry_column", 's', "SHAPE"}, {"g_table_catalog", 's', nullptr},
      {"g_table_schema", 's', "VEK"}, {"gcol_table_name", 's', "F3"},  {"storage_type", 'i', "1"},
      {"geometry_type", 'i', "11"},   {"coord_dimension", 'i', "2"},   {"max_ppr", 'i', nullptr},
      {"gcol_srid", 'i', "3"},        {"g_table_name", 's', "F3"}};
  struct Step {
    std::string text;
    std::vector<Arg> args;
    // The expected :sql_code: 0, or the negative SQLCODE that the handler stored. The numbers from
    // run() are positive, so the same kind of error has the opposite sign there.
    int sql_code;
  };
  // The steps depend on each other. Spatial reference 3 comes before layer 3, which refers to it,
  // and goes after that layer. The second delete of layer 3 finds nothing and gives -20022, as do
  // the steps on id 404, which no step creates. Registration 1 and the version go through insert,
  // change and delete in the same way.
  const std::vector<Step> steps = {
      {call("sref_util.lock_spatial_references"), {}, 0},
      {sref,
       {{"falsex", 'f', "-400"}, {"falsey", 'f', "-400"}, {"xyunits", 'f', "1000"}, {"falsez", 'f', "0"},
        {"zunits", 'f', "1"}, {"falsem", 'f', "0"}, {"munits", 'f', "1"}, {"srtext", 's', "UNKNOWN"},
        {"description", 's', nullptr}, {"auth_name", 's', nullptr}, {"auth_srid", 'i', nullptr}, {"srid", 'i', "3"}},
       0},
      {layer_insert, layer_args, 0},
      {layer_update,
       {{"layer_id", 'i', "3"}, {"description", 's', "changed"}, {"gsize1", 'f', "200"}, {"gsize2", 'f', "0"},
        {"gsize3", 'f', "0"}, {"minx", 'f', "0"}, {"miny", 'f', "0"}, {"maxx", 'f', "20"}, {"maxy", 'f', "20"},
        {"eflags", 'i', "1"}, {"layer_mask", 'i', "0"}, {"layer_config", 's', "DEFAULTS"},
        {"optimal_array_size", 'i', nullptr}, {"stats_date", 'i', nullptr}, {"minimum_id", 'i', "1"}},
       0},
      {call("layers_util.update_spatial_references (:layer_id,:srtext)"),
       {{"layer_id", 'i', "3"}, {"srtext", 's', "LOCAL"}}, 0},
      {call("layers_util.update_layer_srid (:layer_id,:srid)"), {{"layer_id", 'i', "3"}, {"srid", 'i', "3"}}, 0},
      {call("layers_util.change_layer_table_name (:table_name, :layer_id)"),
       {{"table_name", 's', "PARCELS2"}, {"layer_id", 'i', "3"}}, 0},
      {call("layers_util.delete_layer (:layer_id)"), {{"layer_id", 'i', "3"}}, 0},
      {call("layers_util.delete_layer (:layer_id)"), {{"layer_id", 'i', "3"}}, -20022},
      {call("sref_util.delete_spatial_references (:sref_id)"), {{"sref_id", 'i', "3"}}, 0},
      {registration_insert,
       {{"registration_id", 'i', "1"}, {"table_name", 's', "parcels"}, {"owner", 's', "vek"},
        {"rowid_column", 's', nullptr}, {"description", 's', nullptr}, {"object_flags", 'i', "4"},
        {"registration_date", 'i', "1700000000"}, {"config_keyword", 's', nullptr}, {"minimum_id", 'i', nullptr},
        {"imv_view_name", 's', nullptr}},
       0},
      {registration_update,
       {{"registration_id", 'i', "1"}, {"rowid_column", 's', "OBJECTID"}, {"description", 's', "registered"},
        {"object_flags", 'i', "7"}, {"config_keyword", 's', "DEFAULTS"}, {"minimum_id", 'i', "1"},
        {"imv_view_name", 's', nullptr}},
       0},
      {"BEGIN vek.registry_util.change_registration_table_name (:table_name, :registration_id);" + kEnd.substr(2),
       {{"table_name", 's', "PARCELS2"}, {"registration_id", 'i', "1"}}, 0},
      {"BEGIN vek.registry_util.clear_registration_modified(:registration_id);" + kEnd.substr(2),
       {{"registration_id", 'i', "1"}}, 0},
      {"BEGIN vek.registry_util.delete_registration(:registration_id);" + kEnd.substr(2),
       {{"registration_id", 'i', "1"}}, 0},
      {metadata_update,
       {{"record_id", 'i', "404"}, {"class_name", 's', nullptr}, {"property", 's', "p"}, {"prop_value", 's', "v"},
        {"description", 's', nullptr}},
       -20022},
      {version_insert,
       {{"name", 's', "DEFAULT"}, {"version_id", 'i', "1"}, {"status", 'i', "1"}, {"state_id", 'i', "0"},
        {"description", 's', "first"}, {"parent_name", 's', nullptr}, {"parent_owner", 's', nullptr},
        {"parent_version_id", 'i', nullptr}, {"name_rule", 'i', "2"}, {"new_version_name", 's', ""}},
       0},
      {version_update,
       {{"name", 's', "DEFAULT"}, {"owner", 's', "VEK"}, {"status", 'i', "1"}, {"description", 's', "second"}}, 0},
      {call("version_util.change_version_state (:name,:old_state_id,:new_state_id)"),
       {{"name", 's', "VEK.DEFAULT"}, {"old_state_id", 'i', "0"}, {"new_state_id", 'i', "0"}}, 0},
      {call("version_util.delete_version (:name)"), {{"name", 's', "VEK.DEFAULT"}}, 0},
      {call("locator_util.delete_locator (:locator_id)"), {{"locator_id", 'i', "404"}}, -20022},
      {call("rastercolumns_util.rename_rastercolumn (:table_name, :id)"),
       {{"table_name", 's', "PHOTOS2"}, {"id", 'i', "404"}}, -20022},
      {call("rastercolumns_util.delete_rastercolumn (:rastercolumn_id)"), {{"rastercolumn_id", 'i', "404"}}, -20022},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.text.substr(0, 90));
    Call c(s, st.text, st.args);
    // Holds for the steps that expect -20022 too, because the block's handler catches the error
    // and the execute itself succeeds. It is an ASSERT because later steps need the rows of
    // earlier ones.
    ASSERT_EQ(c.ora, 0) << s.message();
    EXPECT_EQ(c.block.sql_code, st.sql_code) << c.block.error_string;
  }
  // Each inserted row has been deleted by a later step, so the tables have to be empty again.
  EXPECT_EQ(one("SELECT count(*) FROM vek.layers"), "0");
  EXPECT_EQ(one("SELECT count(*) FROM vek.table_registry"), "0");
  EXPECT_EQ(one("SELECT count(*) FROM vek.versions"), "0");
  ASSERT_EQ(s.exec("COMMIT"), 0);
}

TEST_F(PlsqlOci, StateBlocksChainThroughTheirOutBind) {
  // Runs one version_util call and returns its last integer bind, which is the new state's id when
  // :new_state_id comes last in the list. For the other calls the value is just the input and is
  // ignored. EXPECT is used because ASSERT cannot stand in a lambda that returns a value.
  auto run = [&](const std::string& text, const std::vector<Arg>& args) {
    Call c(s, "BEGIN vek.version_util." + text + kEnd, args);
    EXPECT_EQ(c.ora, 0) << s.message();
    EXPECT_EQ(c.block.sql_code, 0) << text << ": " << c.block.error_string;
    return c.ints.empty() ? 0 : c.ints.back();
  };
  const int first = run("insert_state (:parent_state_id,:open_or_closed,:new_state_id)",
                        {{"parent_state_id", 'i', "0"}, {"open_or_closed", 'i', "1"}, {"new_state_id", 'i', "0"}});
  // The bind went in as 0, so a positive number can only have come from the block.
  ASSERT_GT(first, 0);
  // Kept in a named string because the arguments hold bare pointers into it and several calls use
  // it.
  const std::string parent = std::to_string(first);
  const int second = run("insert_state (:parent_state_id,:open_or_closed,:new_state_id)",
                         {{"parent_state_id", 'i', parent.c_str()}, {"open_or_closed", 'i', "2"},
                          {"new_state_id", 'i', "0"}});
  ASSERT_GT(second, first);
  // The temporary string lives until the end of this full expression, so its pointer is still
  // valid while the call runs.
  run("open_state (:state_id)", {{"state_id", 'i', std::to_string(second).c_str()}});
  run("close_state (:state_id)", {{"state_id", 'i', parent.c_str()}});
  run("flag_mvtable_modified (:mvtable_id, :state_id)", {{"mvtable_id", 'i', "5"}, {"state_id", 'i', parent.c_str()}});
  EXPECT_EQ(one("SELECT count(*) FROM vek.mvtables_modified WHERE state_id = " + parent), "1");
  // Both states go in one call, as a PL/SQL table of two ids.
  Block del(s, "BEGIN vek.version_util.delete_states (:state_list)" + kEnd);
  // The child state stands before its parent in the list.
  int ids[2] = {second, first};
  sb2 ind[2] = {0, 0};
  ub2 len[2] = {4, 4};
  ub4 cur = 2;
  del.bind_table(":state_list", ids, sizeof ids[0], SQLT_INT, ind, len, 2, &cur);
  ASSERT_EQ(del.run(), 0) << s.message();
  EXPECT_EQ(del.sql_code, 0) << del.error_string;
  EXPECT_EQ(one("SELECT count(*) FROM vek.states WHERE state_id IN (" + parent + ", " + std::to_string(second) + ")"),
            "0");
  // No statement here deletes the flag set above, so an empty table shows that deleting the states
  // removed it as well.
  EXPECT_EQ(one("SELECT count(*) FROM vek.mvtables_modified"), "0");
  ASSERT_EQ(s.exec("COMMIT"), 0);
}

TEST_F(PlsqlOci, DeleteCascadeTriggerKeepsFeaturesAndBusinessRowsTogether) {
  for (const char* sql : {"CREATE TABLE parcels (id NUMBER, shape NUMBER)", "CREATE TABLE f7 (fid NUMBER)",
                          "CREATE TABLE s7 (sp_fid NUMBER)"}) {
    ASSERT_EQ(s.exec(sql), 0) << sql << ": " << s.message();
  }
  // Features 1 to 3 get a row in both tables, because the trigger deletes from both and the cases
  // compare both with the same list.
  for (int fid = 1; fid <= 3; ++fid) {
    ASSERT_EQ(s.exec("INSERT INTO f7 VALUES (" + std::to_string(fid) + ")"), 0) << s.message();
    ASSERT_EQ(s.exec("INSERT INTO s7 VALUES (" + std::to_string(fid) + ")"), 0) << s.message();
  }
  // Joins the first column of all rows with commas, such as "1,2,3", so that one comparison covers
  // both content and order.
  auto listed = [&](const std::string& q) {
    std::string out;
    for (const auto& row : s.query(q)) out += (out.empty() ? "" : ",") + row.at(0).value_or("NULL");
    return out;
  };
  // the body's :new and :old are the trigger's, no placeholders of the statement
  ASSERT_EQ(s.exec(cascade_trigger(7, "SHAPE", "PARCELS", "VEK.F7", "VEK.S7")), 0) << s.message();
  struct Case {
    const char* what;
    const char* sql;
    int error;             // Oracle number, 0 for success
    const char* features;  // fids left in F7 and S7 afterwards
  };
  // Each case works on what the earlier ones left. Row 3 starts without a shape, takes feature 2,
  // and loses it again when the shape becomes NULL, so the list shrinks to "1,3". Row 1 kept
  // feature 1 because its change to 3 was refused, so deleting the row leaves "3". The refused
  // cases change neither list.
  const Case cases[] = {
      {"insert with a feature", "INSERT INTO parcels VALUES (1, 1)", 0, "1,2,3"},
      {"insert without a feature", "INSERT INTO parcels VALUES (2, 9)", 20014, "1,2,3"},
      {"insert without a shape", "INSERT INTO parcels VALUES (3, NULL)", 0, "1,2,3"},
      {"shape set from NULL to a feature", "UPDATE parcels SET shape = 2 WHERE id = 3", 0, "1,2,3"},
      {"shape changed to another", "UPDATE parcels SET shape = 3 WHERE id = 1", 20013, "1,2,3"},
      {"shape set to NULL", "UPDATE parcels SET shape = NULL WHERE id = 3", 0, "1,3"},
      {"shape set from NULL to nothing", "UPDATE parcels SET shape = 8 WHERE id = 3", 20014, "1,3"},
      {"row deleted", "DELETE FROM parcels WHERE id = 1", 0, "3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(s.exec(c.sql), c.error) << s.message();
    if (c.error != 0) {
      // Both texts the trigger raises contain these words, so this shows that its own message
      // reached the caller along with the number.
      EXPECT_NE(s.message().find("VEK spatial column"), std::string::npos) << s.message();
    }
    EXPECT_EQ(listed("SELECT fid FROM f7 ORDER BY fid"), c.features);
    EXPECT_EQ(listed("SELECT sp_fid FROM s7 ORDER BY sp_fid"), c.features);
  }
  // Load-only mode disables the trigger; enabling it makes it check again.
  ASSERT_EQ(s.exec("ALTER TRIGGER SPCOL_DEL_CASCADE_7 DISABLE"), 0) << s.message();
  // There is no feature 99, so the insert succeeds only because the trigger is off. Enabling it
  // later does not check rows already stored; it refuses only new ones, such as 98.
  EXPECT_EQ(s.exec("INSERT INTO parcels VALUES (4, 99)"), 0) << s.message();
  ASSERT_EQ(s.exec("ALTER TRIGGER SPCOL_DEL_CASCADE_7 ENABLE"), 0) << s.message();
  EXPECT_EQ(s.exec("INSERT INTO parcels VALUES (5, 98)"), 20014);
  ASSERT_EQ(s.exec("DROP TRIGGER SPCOL_DEL_CASCADE_7"), 0) << s.message();
  // 4080 is Oracle's error for a trigger that does not exist, expected from both dropping and
  // enabling it.
  EXPECT_EQ(s.exec("DROP TRIGGER SPCOL_DEL_CASCADE_7"), 4080);
  EXPECT_EQ(s.exec("ALTER TRIGGER SPCOL_DEL_CASCADE_7 ENABLE"), 4080);
  ASSERT_EQ(OCITransCommit(s.svc, s.err, OCI_DEFAULT), OCI_SUCCESS);
}

TEST_F(PlsqlOci, CommittingBlockCommitsTheOpenWorkAndEachBatch) {
  ASSERT_EQ(s.exec("CREATE TABLE vek.batches (k INTEGER, n INTEGER)"), 0) << s.message();
  ASSERT_EQ(s.exec("INSERT INTO vek.batches VALUES (1, 0)"), 0);
  ASSERT_EQ(s.exec("INSERT INTO vek.batches VALUES (2, 0)"), 0);
  // A second session sees only committed rows, so what it reads tells which batches were really
  // committed.
  OciSession other = OciSession::owner();
  // Lists the rows as "k=n", each followed by a space, which is why the expected strings end in
  // one.
  auto seen = [&] {
    Rows r = other.query("SELECT k, n FROM vek.batches ORDER BY k");
    std::string out;
    for (const auto& row : r) out += row[0].value_or("-") + "=" + row[1].value_or("NULL") + " ";
    return out;
  };
  // The second batch fails: the session's inserts and the first batch are committed.
  Block failing(s, "BEGIN UPDATE vek.batches SET n = 1 WHERE k = 1; COMMIT; "
                   "UPDATE vek.batches SET n = 1 / (k - 2) WHERE k = 2; COMMIT; END;");
  // For k = 2 the divisor k - 2 is 0, which gives 1476, division by zero. The failure undoes only
  // the work since the last COMMIT inside the block, so row 1 keeps its 1 and row 2 its 0.
  EXPECT_EQ(failing.run(), 1476);
  EXPECT_EQ(seen(), "1=1 2=0 ");
  Block ok(s, "BEGIN UPDATE vek.batches SET n = 2 WHERE k = 1; COMMIT; UPDATE vek.batches SET n = 3 WHERE k = 2; "
              "COMMIT; END;");
  ASSERT_EQ(ok.run(), 0) << s.message();
  ub4 rows = 0;
  OCIAttrGet(ok.h, OCI_HTYPE_STMT, &rows, nullptr, OCI_ATTR_ROW_COUNT, s.err);
  // The row count is 1 for the block as a whole, although its two updates change one row each.
  EXPECT_EQ(rows, 1U);
  EXPECT_EQ(seen(), "1=2 2=3 ");
}

}  // namespace
}  // namespace vek::test
