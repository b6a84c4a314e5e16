// Shared by the storage-keyword tests: an owner session on the test program's own database
// with the DBTUNE table and its packages, row helpers, and dbtune files in a throwaway home.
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

#include "dblayer/oci8/db_sda.h"
#include "dblayer/oci8/db_session.h"
#include "dblayer/oci8/dbtune.h"
#include "tests/support/test_support.h"
#include "vek/db_session.h"

namespace vek::test::dbtune {

inline int no_process(void*, void*) { return 0; }
inline int no_lookup(void*, int32_t, void*) { return 0; }
inline int no_registration(void*, const char*, void*) { return 0; }
inline int no_registration_by_id(void*, int32_t, void*) { return 0; }
inline void no_rollback(void*) {}

struct SessionCloser {
  void operator()(DB_SESSION* s) const { DB_instance_close(s); }
};
using Session = std::unique_ptr<DB_SESSION, SessionCloser>;

inline Session open_owner() {
  DB_HOST_CONFIG config{};
  config.process_info_callback = no_process;
  config.process_lookup_callback = no_lookup;
  config.registration_callback = no_registration;
  config.registration_by_id_callback = no_registration_by_id;
  config.rollback_callback = no_rollback;
  DB_SESSION* s = nullptr;
  const int rc = DB_instance_open_as_dba(Database::get().owner_password().c_str(), &config, &s);
  EXPECT_EQ(rc, 0) << DB_instance_get_xerr(s).message;
  return Session(s);
}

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

// Runs one statement on the session (DDL when ddl is set); the Oracle number or 0.
inline int exec(DB_SESSION* s, const std::string& sql, bool ddl = false) {
  return db_sda_execute_immediate(s, sql.c_str(), 0, ddl ? DB_EXEC_DDL : DB_EXEC_NORMAL);
}

// Loads a package source the way the loader does: the file as one statement, without its
// closing "/".
inline void load_package(DB_SESSION* s, const std::filesystem::path& file) {
  std::string text = read_text(file);
  const std::size_t slash = text.rfind('/');
  if (slash != std::string::npos) text.resize(slash);
  ASSERT_EQ(exec(s, text, true), 0) << file << ": " << s->xerr.message;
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
class DbtuneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = open_owner();
    ASSERT_TRUE(session_);
    const std::filesystem::path lib = home_.path() / "lib";
    for (const char* f : {"vek_util.sps", "dbtune_util.sps", "dbtune_util.spb"})
      load_package(s(), lib / f);
    exec(s(), "DROP TABLE vek.dbtune", true);  // left by an earlier test of this process
    ASSERT_EQ(exec(s(),
                   "CREATE TABLE vek.dbtune (keyword VARCHAR2(32) NOT NULL, parameter_name "
                   "VARCHAR2(32) NOT NULL, config_string  VARCHAR2(2048) NULL, CONSTRAINT "
                   "dbtune_uk UNIQUE (keyword,parameter_name))",
                   true),
              0)
        << s()->xerr.message;
  }

  DB_SESSION* s() { return session_.get(); }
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

  TempHome home_;
  Session session_;
};

}  // namespace vek::test::dbtune
