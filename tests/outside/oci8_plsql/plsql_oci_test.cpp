// PL/SQL through the OCI library itself: the product's package sources loaded as the loader
// sends them, and blocks with PL/SQL-table binds (maximum and current length), their
// elements read from the caller's arrays and written back with indicators and lengths.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/outside/oci8/oci_fixture.h"
#include "tests/outside/oci8_plsql/plsql_session.h"
#include "tests/support/test_support.h"

namespace vek::test {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The loader's rule: a last "/" that follows white space ends the text.
std::string without_terminator(std::string text) {
  const size_t slash = text.rfind('/');
  if (slash != std::string::npos && slash > 0 && std::isspace(static_cast<unsigned char>(text[slash - 1])) != 0) {
    text.resize(slash);
  }
  return text;
}

const std::string kEnd =
    "; :sql_code := vek.vek_util.TQ_SUCCESS; EXCEPTION WHEN OTHERS THEN :sql_code := SQLCODE; "
    ":error_string := SQLERRM; END;";

// A prepared block on a session, with the result binds every system block carries.
struct Block {
  Block(OciSession& s, const std::string& sql) : ses(s) {
    OCIHandleAlloc(s.env, reinterpret_cast<dvoid**>(&h), OCI_HTYPE_STMT, 0, nullptr);
    prepared = OCIStmtPrepare(h, s.err, reinterpret_cast<const text*>(sql.c_str()),
                              static_cast<ub4>(sql.size()), OCI_NTV_SYNTAX, OCI_DEFAULT);
    if (sql.find(":sql_code") != std::string::npos) {
      bind(":sql_code", &sql_code, sizeof sql_code, SQLT_INT);
      bind(":error_string", error_string, sizeof error_string, SQLT_STR, &error_ind);
    }
  }
  ~Block() { OCIHandleFree(h, OCI_HTYPE_STMT); }
  void bind(const char* name, void* v, sb4 size, ub2 type, sb2* ind = nullptr) {
    OCIBind* b = nullptr;
    ASSERT_EQ(OCIBindByName(h, &b, ses.err, reinterpret_cast<const text*>(name),
                            static_cast<sb4>(std::strlen(name)), v, size, type, ind, nullptr,
                            nullptr, 0, nullptr, OCI_DEFAULT),
              OCI_SUCCESS);
  }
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
    if (prepared != OCI_SUCCESS) return ora_of(ses.err);
    const sword st = OCIStmtExecute(ses.svc, h, ses.err, 1, 0, nullptr, nullptr, OCI_DEFAULT);
    return st == OCI_SUCCESS ? 0 : ora_of(ses.err);
  }
  OciSession& ses;
  OCIStmt* h = nullptr;
  sword prepared = OCI_ERROR;
  int sql_code = 1;
  char error_string[512] = {0};
  sb2 error_ind = 0;
};

class PlsqlOci : public ::testing::Test {
 protected:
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
      for (const char* ext : {".sps", ".spb"}) {
        const std::string path = std::string(VEK_SOURCE_DIR) + "/home/lib/" + p + ext;
        if (std::string(ext) == ".spb" && !std::ifstream(path).good()) continue;
        ASSERT_EQ(s.exec(without_terminator(read_file(path))), 0) << path << ": " << s.message();
      }
      ASSERT_EQ(s.exec(std::string("GRANT EXECUTE ON ") + p + " TO PUBLIC WITH GRANT OPTION"), 0) << s.message();
    }
  }
  void SetUp() override { ASSERT_EQ(s.status(), OCI_SUCCESS) << s.message(); }
  std::string one(const std::string& q) {
    Rows r = s.query(q);
    return r.empty() || r[0].empty() ? "" : r[0][0].value_or("NULL");
  }
  OciSession s = OciSession::owner();
};

TEST_F(PlsqlOci, TableBindTakesTheCurrentElementsOnly) {
  ASSERT_EQ(s.exec("INSERT INTO vek.metadata (record_id, object_name, object_owner, object_type, creation_date) "
                   "SELECT n, 'T', 'VEK', 1, SYSDATE FROM (SELECT 21 n FROM DUAL UNION ALL SELECT 22 FROM DUAL "
                   "UNION ALL SELECT 23 FROM DUAL) x"),
            0)
      << s.message();
  Block b(s, "BEGIN vek.metadata_util.delete_metadata(:record_list)" + kEnd);
  int ids[3] = {21, 23, 22};
  sb2 ind[3] = {0, 0, 0};
  ub2 len[3] = {4, 4, 4};
  ub4 cur = 2;
  b.bind_table(":record_list", ids, sizeof ids[0], SQLT_INT, ind, len, 3, &cur);
  ASSERT_EQ(b.run(), 0) << s.message();
  EXPECT_EQ(b.sql_code, 0) << b.error_string;
  EXPECT_EQ(one("SELECT count(*) FROM vek.metadata WHERE record_id BETWEEN 21 AND 23"), "1");
  EXPECT_EQ(one("SELECT record_id FROM vek.metadata WHERE record_id BETWEEN 21 AND 23"), "22");
  EXPECT_EQ(cur, 2U);
  // A current length beyond the maximum would read past the caller's arrays.
  cur = 4;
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
    ub2 id_len[2] = {4, 4}, prop_len[2] = {4, 4}, value_len[2] = {7, 0};
    ub4 cur_ids = 2, cur_props = 2, cur_values = 2;
    if (c.n == 0) {
      id_ind[0] = prop_ind[0] = value_ind[0] = -1;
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
  std::memset(names, 'x', sizeof names);
  sb2 name_ind[4] = {9, 9, 9, 9};
  ub2 name_len[4] = {9, 9, 9, 9};
  ub4 name_count = 0;
  int ids[4] = {5, 6, 7, 99};
  sb2 id_ind[4] = {0, 0, 0, 0};
  ub4 id_count = 3;
  b.bind(":n", &n, sizeof n, SQLT_INT);
  b.bind_table(":names", names, sizeof names[0], SQLT_STR, name_ind, name_len, 4, &name_count);
  b.bind_table(":ids", ids, sizeof ids[0], SQLT_INT, id_ind, nullptr, 4, &id_count);
  ASSERT_EQ(b.run(), 0) << s.message();
  EXPECT_EQ(name_count, 3U);
  EXPECT_STREQ(names[0], "name10");
  EXPECT_EQ(name_ind[0], 0);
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
}

}  // namespace
}  // namespace vek::test
