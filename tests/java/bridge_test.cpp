// The Java bridge as a Java program sees it: the JUnit tests of com/kolv/vek/client run by
// the console launcher under java -Xcheck:jni against a real listener, and the natives the
// class declares against the library's exports.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>

#include "tests/outside/vekapi/vekapi_fixture.h"
#include "tests/support/db_host.h"
#include "tests/support/test_support.h"
#include "vek/channel.h"
#include "vek/tq_layerinfo.h"

namespace {

using namespace vek::test::api;

// Until a command has run, status is -1 and output is empty. That is also what a failed popen
// leaves, so a caller that expects 0 fails instead of taking silence for success.
struct Ran {
  int status = -1;
  std::string output;
};

// Runs a shell command; its standard output and error together.
Ran run_command(const std::string& command) {
  Ran r;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return r;
  char buffer[4096];
  // Reading goes on to end of file before pclose, so a child with more output than the pipe holds
  // is not left blocked. Appending by count keeps bytes after a NUL.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) r.output.append(buffer, n);
  const int status = pclose(p);
  // A death by signal becomes 128 plus the signal number, as shells report it: signal 6 gives 134,
  // which can't pass for a clean exit.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// Works on words split at white space, not on whole lines. A word that starts with prefix is kept
// without it and cut at stop: with prefix "Java_" and stop "@", "Java_open@@V1" gives "open".
// Without stop in the word, the length passed to substr is huge and is clamped to the word's end.
std::set<std::string> lines_matching(const std::string& text, const std::string& prefix,
                                     const std::string& stop) {
  std::set<std::string> out;
  std::istringstream in(text);
  for (std::string word; in >> word;)
    if (word.rfind(prefix, 0) == 0) out.insert(word.substr(prefix.size(), word.find(stop) - prefix.size()));
  return out;
}

// The Java VM with the bridge: the sanitizers' run-times loaded first in a sanitizer build
// (the VM's own signal handlers stay in charge; its memory is not checked for leaks).
std::string java_command() {
  std::string preload = JVEK_PRELOAD;
  std::string command;
  // The inner env limits the preload to the VM; the shell and the caller's own env run without it.
  if (!preload.empty())
    command = "env LD_PRELOAD='" + preload +
              "' ASAN_OPTIONS=detect_leaks=0:handle_segv=0:allow_user_segv_handler=1 ";
  // java.library.path takes directories, hence the parent of the library's path. The text ends
  // without a space, so a caller's further options must begin with one.
  return command + JVEK_JAVA + " -Xcheck:jni -Djava.library.path=" +
         std::filesystem::path(JVEK_LIBRARY).parent_path().string();
}

TEST(JavaBridgeLink, TheClassDeclaresExactlyTheLibrarysNatives) {
  // With -p javap lists private members too; without it a private native would be exported but
  // seem undeclared.
  const Ran javap = run_command(std::string(JVEK_JAVAP) + " -p -cp " + JVEK_API_CLASSES +
                                " com.kolv.vek.client.API");
  ASSERT_EQ(javap.status, 0) << javap.output;
  std::set<std::string> declared;
  std::istringstream in(javap.output);
  for (std::string line; std::getline(in, line);) {
    if (line.find(" native ") == std::string::npos) continue;
    // The name lies between the parenthesis and the last space before it: "public native int
    // open(long, int);" gives "open". Searching backwards from the parenthesis ignores spaces
    // among the parameters.
    const std::size_t open = line.find('(');
    const std::size_t start = line.rfind(' ', open) + 1;
    declared.insert(line.substr(start, open - start));
  }
  const Ran nm = run_command(std::string("nm -D --defined-only ") + JVEK_LIBRARY);
  ASSERT_EQ(nm.status, 0) << nm.output;
  const std::set<std::string> exported =
      lines_matching(nm.output, "Java_com_kolv_vek_client_API_", "@");
  // Two empty sets would compare equal, so this keeps a changed javap format from passing
  // unnoticed.
  EXPECT_FALSE(declared.empty());
  // Exports carry JNI's mangled names, javap the plain ones. They agree only for natives that are
  // not overloaded and have no underscore, which JNI writes as "_1".
  EXPECT_EQ(declared, exported);
  // Nothing but the natives leaves the library.
  std::istringstream symbols(nm.output);
  for (std::string line; std::getline(symbols, line);) {
    // The letter T marks global functions in nm's listing; lines with other symbol types are
    // skipped.
    if (line.find(" T ") == std::string::npos) continue;
    EXPECT_NE(line.find("Java_com_kolv_vek_client_API_"), std::string::npos) << line;
  }
}

class JavaBridge : public vek::test::wire::Instance {};
VEK_DATABASE_SUITE(JavaBridge);

TQ_COLUMN_DEF column(const char* name, int32_t type, int32_t size, int32_t nulls) {
  TQ_COLUMN_DEF d{};
  std::strcpy(d.column_name, name);
  d.column_type = type;
  d.size = size;
  d.nulls_allowed = nulls;
  return d;
}

// A table with a row-id column ID the system numbers, registered.
void registered_table(TQ_CONNECTION* c, const char* table, std::vector<TQ_COLUMN_DEF> columns) {
  // A failed ASSERT returns from this helper only, so the caller has to look at HasFatalFailure
  // before it relies on the table.
  ASSERT_EQ(TQ_table_create(c, table, static_cast<int16_t>(columns.size()), columns.data(), ""), 0);
  TQ_REGINFO* reg = nullptr;
  ASSERT_EQ(TQ_reginfo_create(&reg), 0);
  // The setters use EXPECT so that a failure still reaches the free below.
  EXPECT_EQ(TQ_reginfo_set_table_name(reg, ("VEK." + std::string(table)).c_str()), 0);
  EXPECT_EQ(TQ_reginfo_set_rowid_column(reg, "ID", TQ_REGINFO_ROWID_VEK), 0);
  EXPECT_EQ(TQ_registration_create(c, reg), 0);
  TQ_reginfo_free(reg);
}

// A layer on the table's SHAPE column, areas and lines, in geographic coordinates (code
// 4326) whose system units are whole degrees.
void add_layer(TQ_CONNECTION* c, const char* table) {
  enum : int32_t { kLayerCreate = 3 };
  COORDREF* cref = nullptr;
  ASSERT_EQ(TQ_coordref_create(&cref), 0);
  EXPECT_EQ(TQ_coordref_set_by_id(cref, 4326), 0);
  EXPECT_EQ(TQ_coordref_set_xy(cref, 0, 0, 1), 0);
  TQ_LAYERINFO info{};
  std::memcpy(info.tag, "LaY", 4);
  std::strcpy(info.owner, "VEK");
  std::strcpy(info.table_name, table);
  std::strcpy(info.spatial_column, "SHAPE");
  info.layer_flags = 0x1000000 | 0x2 | 0x4;
  info.grid_sizes[0] = 20000.0;
  info.minimum_id = 1;
  info.coordref = cref;
  CHANNEL* ch = c->channel;
  int32_t status = -1, id = 0;
  // The flush must come before the read: a request still buffered here would leave both sides
  // waiting. The chain stops at the first step that fails.
  const bool sent = TQS_srvr_command(ch, kLayerCreate) == 0 && CH_write_layer(ch, &info) == 0 &&
                    CH_flush(ch) == 0 && CH_read_long(ch, &status) == 0;
  // Freed only now because info points to it during the write, and before the assertions because
  // they may return.
  TQ_coordref_free(cref);
  ASSERT_TRUE(sent);
  ASSERT_EQ(status, 0);
  // Read only after a zero status; taking the id off the channel keeps it from being read as the
  // start of the next reply.
  ASSERT_EQ(CH_read_long(ch, &id), 0);
}

// The instance's configuration as the C client reads it, for the Java side to compare:
// "field=value" pairs separated by ';'.
std::string configuration_text(const std::string& instance) {
  // A failed call yields an empty string, which the test below rejects before starting Java.
  TQ_INSTANCE_CONFIG c{};
  if (TQ_instance_configuration("127.0.0.1", instance.c_str(), &c) != 0) return "";
  std::string out;
  const auto add = [&](const char* name, const std::string& value) {
    out += (out.empty() ? "" : ";") + std::string(name) + "=" + value;
  };
  const std::pair<const char*, int32_t> numbers[] = {
      {"maxConnections", c.maxConnections}, {"maxLocks", c.maxLocks},
      {"childTimeout", c.childTimeout}, {"minNetBlockSize", c.minNetBlockSize},
      {"maxNetBlockSize", c.maxNetBlockSize}, {"minNetObjCount", c.minNetObjCount},
      {"maxMemDissolve", c.maxMemDissolve}, {"maxBlobSize", c.maxBlobSize},
      {"maxMemBlob", c.maxMemBlob}, {"autoCommitFreq", c.autoCommitFreq},
      {"maxInitFeats", c.maxInitFeats}, {"maxDistinct", c.maxDistinct},
      {"maxStreams", c.maxStreams}, {"maxLayers", c.maxLayers},
      {"shapePointBufSize", c.shapePointBufSize}, {"attributeBufSize", c.attributeBufSize},
      {"blobBufSize", c.blobBufSize}, {"maxArraySize", c.maxArraySize},
      {"maxArrayBytes", c.maxArrayBytes}, {"maxTimeDiff", c.maxTimeDiff}, {"dbmsID", c.dbmsID}};
  for (const auto& [name, value] : numbers) add(name, std::to_string(value));
  add("homePath", c.homePath);
  add("logPath", c.logPath);
  add("tmpPath", c.tmpPath);
  return out;
}

TEST_F(JavaBridge, JavaTestsPassUnderCheckedJni) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  {
    // The block ends the setup connection's scope before the Java program starts, while the
    // listener lives on to the end of the test.
    Connection c;
    ASSERT_EQ(c.open(listener.instance(), "vek", password()), 0) << c.error.message;
    // Apart from the row id, one nullable column for each of seven types.
    registered_table(c.c, "JV_VALUES",
                     {column("ID", TQ_INTEGER, 10, 0), column("S", TQ_SMALLINT, 0, 1),
                      column("I", TQ_INTEGER, 10, 1), column("F", TQ_FLOAT, 0, 1),
                      column("D", TQ_DOUBLE, 0, 1), column("T", TQ_STRING, 40, 1),
                      column("B", TQ_BLOB, 0, 1), column("W", TQ_DATE, 0, 1)});
    registered_table(c.c, "JV_FEATURES",
                     {column("ID", TQ_INTEGER, 10, 0), column("NAME", TQ_STRING, 16, 1)});
    add_layer(c.c, "JV_FEATURES");
    if (HasFatalFailure()) return;
  }
  const std::string config = configuration_text(listener.instance());
  ASSERT_FALSE(config.empty());
  // The text goes to the shell in single quotes, and a quote inside it would end the argument
  // early.
  ASSERT_EQ(config.find('\''), std::string::npos);
  const vek::test::Role& second = vek::test::second_role();
  // TZ=UTC makes date results independent of the machine's time zone.
  const std::string command = "env VEKTEST_INSTANCE=" + listener.instance() +
                              " VEKTEST_SECOND_USER='" + second.name + "'" +
                              " VEKTEST_SECOND_PASSWORD='" + second.password + "'" +
                              " VEKTEST_CONFIG='" + config + "'" +
                              " VEKTEST_PASSWORD='" + password() + "' TZ=UTC " + java_command() +
                              " -jar " + JVEK_JUNIT_JAR + " --disable-banner --details=tree" +
                              " --disable-ansi-colors -cp " + JVEK_API_CLASSES + ":" +
                              JVEK_TEST_CLASSES + " --select-package com.kolv.vek.client";
  const Ran java = run_command(command);
  EXPECT_EQ(java.status, 0) << java.output;
  // -Xcheck:jni reports a misuse of JNI as a warning and goes on.
  EXPECT_EQ(java.output.find("WARNING"), std::string::npos) << java.output;
  EXPECT_NE(java.output.find("tests successful"), std::string::npos) << java.output;
  // The leading space matters: " 0 tests successful" matches a run that found nothing, but not "10
  // tests successful".
  EXPECT_EQ(java.output.find(" 0 tests successful"), std::string::npos) << java.output;
}

}  // namespace
