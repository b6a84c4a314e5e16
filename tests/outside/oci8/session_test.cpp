// Logon, character sets, refused logons and injected faults of the database stand-in.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/outside/oci8/oci_fixture.h"
#include "tests/support/test_support.h"

namespace vek::test {
namespace {

// Checks how sessions begin, fail and end, mostly by constructing an OciSession and looking at its
// status, Oracle number and message. The logon happens in the constructor, so environment settings
// and role changes must be in place before the session is made. The later suites inject errors
// into chosen statements, cut a live connection and test that work is committed at logoff.
VEK_DATABASE_SUITE(Logon);

TEST(Logon, OwnerLogsOnWithFoldedName) {
  // Unquoted names are folded to upper case and the quoted one is taken as written, so all four
  // must give the user VEK.
  for (const char* name : {"VEK", "vek", "Vek", "\"VEK\""}) {
    SCOPED_TRACE(name);
    OciSession s(name, Database::get().owner_password());
    ASSERT_EQ(s.status(), OCI_SUCCESS) << s.message();
    EXPECT_EQ(s.query("SELECT USER FROM DUAL"), (Rows{{"VEK"}}));
  }
}

TEST(Logon, RefusedLogonsGiveOracleNumbers) {
  const std::string gis = Database::get().create_role("logon", "pw1");
  struct Case {
    std::string user, password;
    int ora;
  };
  // An empty password has its own number, 1005, while a wrong password and an unknown user both
  // give 1017, so the answer does not tell which names exist.
  const Case cases[] = {
      {"VEK", "wrong", 1017},
      {"VEK", "", 1005},
      {"NOSUCHUSER", "x", 1017},
      {gis, "pw1", 0},
      {"\"" + gis + "\"", "pw1", 0},  // quoted, already in the folded spelling
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user + "/" + c.password);
    OciSession s(c.user, c.password);
    if (c.ora == 0) {
      EXPECT_EQ(s.status(), OCI_SUCCESS) << s.message();
    } else {
      EXPECT_EQ(s.status(), OCI_ERROR);
      EXPECT_EQ(s.ora(), c.ora);
      // The refused codes have four digits, so one zero pads them to Oracle's five: 1017 gives
      // "ORA-01017:", which is exactly the 10 characters compared.
      EXPECT_EQ(s.message().substr(0, 10), "ORA-0" + std::to_string(c.ora) + ":");
    }
  }
}

TEST(Logon, UserChangesItsPasswordAndLiteralsKeepTheirBackslashes) {
  const std::string gis = Database::get().create_role("pwchange", "pw1");
  {
    OciSession s(gis, "pw1");
    ASSERT_EQ(s.status(), OCI_SUCCESS) << s.message();
    // quoting of literals relies on it
    EXPECT_EQ(s.query("SELECT 'a\\b' FROM DUAL"), (Rows{{"a\\b"}}));
    // The double quotes keep the password's case and let it contain an apostrophe, which must
    // survive being put into a statement.
    EXPECT_EQ(s.exec("ALTER USER " + gis + " IDENTIFIED BY \"New'pw\""), 0) << s.message();
  }
  // The first session has ended with its block, so this logon and the next depend on the stored
  // password alone.
  EXPECT_EQ(OciSession(gis, "pw1").ora(), 1017);
  OciSession s(gis, "New'pw");
  EXPECT_EQ(s.status(), OCI_SUCCESS) << s.message();
}

TEST(Logon, BackslashesInLiteralsStayTextWhateverTheRoleSays) {
  // A role whose own setting would make a backslash in a literal an escape: the session's
  // literals still mean what they say.
  Database& db = Database::get();
  const std::string role = db.create_role("strings", "pw-s");
  // A role's setting is applied when a session starts, so it has to be changed before the logon
  // below.
  const SqlResult set = db.super("ALTER ROLE " + role + " SET standard_conforming_strings = off");
  ASSERT_TRUE(set.ok) << set.message;
  OciSession s(role, "pw-s");
  ASSERT_EQ(s.status(), OCI_SUCCESS) << s.message();
  // The first literal ends in a backslash. Were backslashes escapes, it would swallow the closing
  // quote and the statement would not parse as meant; the result has to be a\b\c.
  EXPECT_EQ(s.query("SELECT 'a\\b\\' || 'c' FROM DUAL"), (Rows{{"a\\b\\c"}}));
}

TEST(Logon, PasswordsSetThroughStatementsTakeEffectEachTime) {
  // The statements that set passwords are translated anew for each use: the same text run
  // again after another password was set still sets its own.
  const std::string user = Database::get().create_role("pwset", "first_pw");
  OciSession u(user, "first_pw");
  ASSERT_EQ(u.status(), OCI_SUCCESS) << u.message();
  // The second round repeats the statement texts of the first word for word, which a translation
  // kept from the first round would get wrong. The session u stays logged on while its own
  // password changes.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(u.exec("ALTER USER " + user + " IDENTIFIED BY second_pw"), 0) << u.message();
    EXPECT_EQ(OciSession(user, "first_pw").ora(), 1017);
    EXPECT_EQ(OciSession(user, "second_pw").status(), OCI_SUCCESS);
    ASSERT_EQ(u.exec("ALTER USER " + user + " IDENTIFIED BY first_pw"), 0) << u.message();
    EXPECT_EQ(OciSession(user, "second_pw").ora(), 1017);
    EXPECT_EQ(OciSession(user, "first_pw").status(), OCI_SUCCESS);
  }
}

TEST(Logon, UnreachableServerAndMissingDatabaseSayWhy) {
  const std::string password = Database::get().owner_password();
  {
    ScopedEnv db("VEKDB_DATABASE", "no_such_database_x");
    OciSession s("VEK", password);
    // A missing database gives 12154 and an unreachable server 1034; in both cases the message
    // must also carry the detail that helps to find the cause.
    EXPECT_EQ(s.ora(), 12154);
    EXPECT_NE(s.message().find("no_such_database_x"), std::string::npos) << s.message();
  }
  {
    ScopedEnv port("VEKDB_PORT", "1");  // no server listens there
    OciSession s("VEK", password);
    EXPECT_EQ(s.ora(), 1034);
    // PostgreSQL names its Unix socket file after the port, so port 1 shows up in the message as
    // .s.PGSQL.1.
    EXPECT_NE(s.message().find(".s.PGSQL.1"), std::string::npos) << s.message();
  }
}

TEST(Logon, ClientCharacterSetComesFromNlsLang) {
  struct Case {
    const char* nls;
    const char* encoding;  // nullptr: the logon is refused
  };
  // The part after the dot selects the character set. Without that part UTF8 is used, but a name
  // that is not known refuses the logon instead of falling back.
  static const Case kCases[] = {
      {"AMERICAN_AMERICA.WE8MSWIN1252", "WIN1252"},
      {"JAPANESE_JAPAN.JA16SJIS", "SJIS"},
      {"TRADITIONAL CHINESE_TAIWAN.ZHT16BIG5", "BIG5"},
      {"AMERICAN_AMERICA.AL32UTF8", "UTF8"},
      {"AMERICAN_AMERICA", "UTF8"},
      {"AMERICAN_AMERICA.NOSUCHSET", nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.nls);
    ScopedEnv nls("NLS_LANG", c.nls);
    OciSession s("VEK", Database::get().owner_password());
    if (c.encoding == nullptr) {
      EXPECT_EQ(s.status(), OCI_ERROR);
      EXPECT_EQ(s.ora(), 12705);
      continue;
    }
    ASSERT_EQ(s.status(), OCI_SUCCESS) << s.message();
    // The server itself is asked for the encoding, which shows that the setting reached the
    // connection.
    EXPECT_EQ(s.query("SELECT pg_client_encoding() FROM DUAL"), (Rows{{c.encoding}}));
  }
}

TEST(Logon, InjectedStartupErrorsThenSuccess) {
  // The setting reads as error 1034 on occurrences 1 to 2 of LOGON. Attempts one and two are
  // refused and the third succeeds and leaves the loop, so refused ends at 2.
  ScopedEnv faults("VEKDB_OCI8_FAULTS", "1034@1-2:LOGON");
  int refused = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    OciSession s("VEK", Database::get().owner_password());
    if (s.status() == OCI_SUCCESS) break;
    EXPECT_EQ(s.ora(), 1034);
    ++refused;
  }
  EXPECT_EQ(refused, 2);
}

VEK_DATABASE_SUITE(Faults);

TEST(Faults, InjectedOnTheNthExecuteOfMatchingStatements) {
  OciSession s = OciSession::owner();
  ASSERT_EQ(s.status(), OCI_SUCCESS);
  struct Case {
    int ora;
    bool warning;
  };
  for (const Case c : {Case{1555, false}, Case{1650, false}, Case{1659, false},
                       Case{24347, true}, Case{24344, true}}) {
    SCOPED_TRACE(c.ora);
    // For the first case this gives "1555@2:FROM DUAL WHERE 7": the error strikes the second
    // execute of a statement containing that text. The count has to start anew for each case, as
    // the first execute below must succeed every time.
    ScopedEnv faults("VEKDB_OCI8_FAULTS", std::to_string(c.ora) + "@2:FROM DUAL WHERE 7");
    EXPECT_EQ(s.exec("SELECT 1 FROM DUAL WHERE 7 = 7"), 0);
    OCIStmt* st = nullptr;
    OCIHandleAlloc(s.env, reinterpret_cast<dvoid**>(&st), OCI_HTYPE_STMT, 0, nullptr);
    const std::string sql = "SELECT 1 FROM DUAL WHERE 7 = 7";
    OCIStmtPrepare(st, s.err, reinterpret_cast<const text*>(sql.c_str()),
                   static_cast<ub4>(sql.size()), OCI_NTV_SYNTAX, OCI_DEFAULT);
    // The second execute is made by hand because exec gives 0 for a warning and would hide the
    // difference between OCI_SUCCESS_WITH_INFO and OCI_ERROR.
    const sword status = OCIStmtExecute(s.svc, st, s.err, 0, 0, nullptr, nullptr, OCI_DEFAULT);
    EXPECT_EQ(status, c.warning ? OCI_SUCCESS_WITH_INFO : OCI_ERROR);
    EXPECT_EQ(s.ora(), c.ora);
    OCIHandleFree(st, OCI_HTYPE_STMT);
    EXPECT_EQ(s.exec("SELECT 1 FROM DUAL WHERE 7 = 7"), 0);  // only the second one
  }
}

VEK_DATABASE_SUITE(Session);

TEST(Session, LostConnectionGives3114) {
  OciSession s = OciSession::owner();
  ASSERT_EQ(s.status(), OCI_SUCCESS);
  Rows pid = s.query("SELECT pg_backend_pid() FROM DUAL");
  ASSERT_EQ(pid.size(), 1u);
  // The server process of s is ended from another connection, so s learns of the loss at its next
  // statement.
  ASSERT_TRUE(Database::get().super("SELECT pg_terminate_backend(" + *pid[0][0] + ")").ok);
  EXPECT_EQ(s.exec("SELECT 1 FROM DUAL"), 3114);
  // The second try shows that the session stays lost and does not reconnect unnoticed.
  EXPECT_EQ(s.exec("SELECT 1 FROM DUAL"), 3114);
}

TEST(Session, EndingTheSessionCommitsItsWork) {
  {
    OciSession s = OciSession::owner();
    ASSERT_EQ(s.exec("CREATE TABLE logoff_t (a NUMBER)"), 0);
    ASSERT_EQ(s.exec("INSERT INTO logoff_t VALUES (1)"), 0);
  }
  OciSession s = OciSession::owner();
  EXPECT_EQ(s.query("SELECT count(*) FROM logoff_t"), (Rows{{"1"}}));
}

}  // namespace
}  // namespace vek::test
