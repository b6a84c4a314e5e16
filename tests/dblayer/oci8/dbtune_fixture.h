// Shared by the storage-keyword tests: the owner session of the database test host with the
// DBTUNE table and its packages, row helpers, and dbtune files in a throwaway home.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "dblayer/oci8/core/db_sda.h"
#include "dblayer/oci8/core/db_session.h"
#include "dblayer/oci8/dbtune/dbtune.h"
#include "tests/support/db_host.h"
#include "vek/db_session.h"

namespace vek::test::dbtune {

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Loads a package source the way the loader does: the file as one statement, without its
// closing "/".
inline void load_package(DB_SESSION* s, const std::filesystem::path& file) {
  std::string text = read_text(file);
  const std::size_t slash = text.rfind('/');
  if (slash != std::string::npos) text.resize(slash);
  ASSERT_EQ(exec(s, text, DB_EXEC_DDL), 0) << file << ": " << s->xerr.message;
}

using Row = std::tuple<std::string, std::string, std::string>;

// The table's rows as the session sees them (its own pending work included), sorted.
inline std::vector<Row> rows(DB_SESSION* s) {
  DBTUNE_PARAM_LIST list{};
  EXPECT_EQ(db_dbtune_fetch_rows(s, nullptr, nullptr, &list, DBTUNE_FETCH_ALL), 0);
  std::vector<Row> out;
  for (int32_t i = 0; i < list.count; ++i)
    out.emplace_back(list.keyword[i], list.parameter_name[i], list.config_string[i]);
  db_dbtune_param_list_free(&list);
  std::sort(out.begin(), out.end());
  return out;
}

inline std::string literal(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// An owner session with the packages loaded and an empty DBTUNE table (created here as the
// instance schema creates it), in a home of its own.
class DbtuneTest : public HomeSessionTest {
 protected:
  void SetUp() override {
    HomeSessionTest::SetUp();
    if (HasFatalFailure()) return;
    const std::filesystem::path lib = home_.path() / "lib";
    for (const char* f : {"vek_util.sps", "dbtune_util.sps", "dbtune_util.spb"})
      load_package(s(), lib / f);
    exec(s(), "DROP TABLE vek.dbtune", DB_EXEC_DDL);  // left by an earlier test of this process
    ASSERT_EQ(exec(s(),
                   "CREATE TABLE vek.dbtune (keyword VARCHAR2(32) NOT NULL, parameter_name "
                   "VARCHAR2(32) NOT NULL, config_string  VARCHAR2(2048) NULL, CONSTRAINT "
                   "dbtune_uk UNIQUE (keyword,parameter_name))",
                   DB_EXEC_DDL),
              0)
        << s()->xerr.message;
  }

  std::filesystem::path etc() { return home_.path() / "etc"; }

  void insert(const std::string& keyword, const std::string& parameter,
              const std::string& value) {
    ASSERT_EQ(exec(s(), "INSERT INTO vek.dbtune (keyword, parameter_name, config_string) VALUES (" +
                            literal(keyword) + ", " + literal(parameter) + ", " +
                            literal(value) + ")"),
              0)
        << s()->xerr.message;
  }
  void insert_all(const std::vector<Row>& all) {
    for (const auto& [k, p, v] : all) insert(k, p, v);
    ASSERT_EQ(db_oci_commit(s()), 0);
  }
  void clear_table() {
    ASSERT_EQ(exec(s(), "DELETE FROM vek.dbtune"), 0);
    ASSERT_EQ(db_oci_commit(s()), 0);
  }
};

}  // namespace vek::test::dbtune
