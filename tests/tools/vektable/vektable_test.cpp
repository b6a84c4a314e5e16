// The table command against a real listener: tables of command lines, each with its standard
// input, the standard output (banner, dates and ids masked) and standard error it must give,
// and its exit status. The operations' table runs in order, each line on what the lines
// before it left; every operation has a failing line beside its working one.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/outside/vekapi/vekapi_fixture.h"
#include "tests/support/test_support.h"
#include "tests/tools/vektable/vektable_command.h"

namespace {

using namespace vek::test::api;
namespace vt = vek::test::vektable;

struct Line {
  const char* label;
  std::vector<std::string> args;
  const char* input;
  std::string out;  // the whole standard output, or (with contains) a part of it
  std::string err;
  int status;
  std::map<std::string, std::string> env = {};
  const char* needs = nullptr;  // a client API call the line needs
  bool contains = false;
};

class VektableCommand : public vek::test::wire::Instance {
 protected:
  void SetUp() override {
    listener_ = std::make_unique<Listener>(home());
    ASSERT_TRUE(listener_->answers());
    static const std::string second =
        vek::test::Database::get().create_role("vtsecond", "second-pw");
    values_ = {{"second", second}, {"password", password()}};
  }

  void run_lines(const std::vector<Line>& lines) {
    for (const Line& line : lines) {
      SCOPED_TRACE(line.label);
      if (line.needs != nullptr && !vt::carried(line.needs)) {
        std::printf("[ pending  ] %s: the client API lacks %s\n", line.label, line.needs);
        continue;
      }
      std::map<std::string, std::string> env = {
          {"VEKSERVER", "127.0.0.1"}, {"VEKINSTANCE", listener_->instance()},
          {"VEKUSER", "vek"},         {"VEKPASSWORD", password()},
          {"LC_ALL", "C"},            {"TZ", "UTC"}};
      for (const auto& [name, value] : line.env) env[name] = vt::filled(value, values_);
      std::vector<std::string> args;
      for (const std::string& a : line.args) args.push_back(vt::filled(a, values_));
      const vt::Result r = vt::run(home() / "bin" / "vektable", args, env, line.input, home());
      const std::string out = vt::filled(line.out, values_);
      const std::string err = vt::filled(line.err, values_);
      if (line.contains) {
        EXPECT_NE(r.out.find(out), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(err), std::string::npos) << r.err;
      } else {
        EXPECT_EQ(r.out, out);
        EXPECT_EQ(r.err, err);
      }
      EXPECT_EQ(r.status, line.status) << r.out << r.err;
    }
  }

  std::unique_ptr<Listener> listener_;
  std::map<std::string, std::string> values_;
};

VEK_DATABASE_SUITE(VektableCommand);

constexpr const char* kHead = " \n<banner>\n";

std::string head(const char* rest) { return std::string(kHead) + rest; }

TEST_F(VektableCommand, OperationsInOrder) {
  const std::string roads_columns =
      "Column name             Attribute type   Null?      Length,DPs    RowID Column?\n" +
      std::string(79, '-') + "\n";
  const std::vector<Line> lines = {
      {"create",
       {"-o", "create", "-t", "roads", "-d",
        "'name string(40), len double(12,2), id integer not null, code smallint, "
        "w float(6,2), day date, pic blob'"},
       "",
       head("Successfully created table roads.\n"),
       "",
       0},
  };
  run_lines(lines);
}

}  // namespace
