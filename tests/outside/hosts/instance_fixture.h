// The prepared instance the host-program tests share: a home with the programs and the
// database with the system tables and packages, made once per test program.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/db_host.h"

namespace vek::test::wire {

using vek::test::Database;
using vek::test::TempHome;

// The output of a shell command, standard error included.
inline std::string run(const std::string& command) {
  std::string out;
  std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  char buffer[4096];
  while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  if (pipe != nullptr) pclose(pipe);
  return out;
}

// One prepared instance for the whole program: a home with the programs, the database
// with the system tables and packages.
class Instance : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Database::get();
    home_ = new TempHome;
    const std::string out = run((home_->path() / "bin" / "vekinit").string());
    ASSERT_EQ(out.find("failed"), std::string::npos) << out;
  }
  static void TearDownTestSuite() {
    delete home_;
    home_ = nullptr;
  }
  static const std::filesystem::path& home() { return home_->path(); }
  static std::string password() { return Database::get().owner_password(); }
  static inline TempHome* home_ = nullptr;
};

}  // namespace vek::test::wire
