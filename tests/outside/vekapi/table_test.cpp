// Business tables through the client API against a real listener: create, describe, list,
// grant to a second user and revoke, rename, indexes, delete, and every refusal of a name or
// value before it reaches the wire.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/outside/vekapi/vekapi_fixture.h"
#include "tests/support/test_support.h"
#include "vek/vek_codes.h"

namespace {

using namespace vek::test::api;
using VekapiTables = vek::test::wire::Instance;

TQ_COLUMN_DEF column(const char* name, int32_t type, int32_t size, int32_t nulls) {
  TQ_COLUMN_DEF c{};
  std::strcpy(c.column_name, name);
  c.column_type = type;
  c.size = size;
  c.nulls_allowed = nulls;
  return c;
}

std::vector<std::string> listed(TQ_CONNECTION* c, int32_t privileges) {
  int32_t count = 0;
  char** names = nullptr;
  std::vector<std::string> out;
  EXPECT_EQ(TQ_table_list(c, privileges, &count, &names), 0);
  for (int32_t k = 0; k < count; ++k) out.emplace_back(names[k]);
  TQ_table_free_list(count, names);
  return out;
}

bool has(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

VEK_DATABASE_SUITE(VekapiTables);

TEST_F(VekapiTables, CreateDescribeListGrantRenameIndexAndDelete) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  Connection c;
  ASSERT_EQ(c.open(listener.instance(), "vek", password()), 0) << c.error.message;
  const TQ_COLUMN_DEF columns[] = {column("ID", TQ_INTEGER, 10, 0),
                                   column("NAME", TQ_STRING, 20, 1)};
  ASSERT_EQ(TQ_table_create(c.c, "APITAB", 2, columns, nullptr), 0);
  EXPECT_EQ(TQ_table_create(c.c, "APITAB", 2, columns, ""), TQ_NAME_IN_USE);

  int16_t count = 0;
  TQ_COLUMN_DEF* described = nullptr;
  ASSERT_EQ(TQ_table_describe(c.c, "APITAB", &count, &described), 0);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(described[0].column_name, "ID");
  EXPECT_EQ(described[0].column_type, TQ_INTEGER);
  EXPECT_EQ(described[0].nulls_allowed, 0);
  EXPECT_STREQ(described[1].column_name, "NAME");
  EXPECT_EQ(described[1].column_type, TQ_STRING);
  EXPECT_EQ(described[1].size, 20);
  TQ_table_free_descriptions(described);

  EXPECT_TRUE(has(listed(c.c, 30), "VEK.APITAB"));
  int32_t mask = 0;
  ASSERT_EQ(TQ_table_get_permissions(c.c, "APITAB", &mask), 0);
  EXPECT_EQ(mask, 30) << "the owner holds all four";

  // A second user sees the table only while it holds the grant.
  struct Role {
    std::string name, password;
  };
  static const Role second{vek::test::Database::get().create_role("second", "second-pw"),
                           "second-pw"};
  Connection other;
  ASSERT_EQ(other.open(listener.instance(), second.name, second.password), 0)
      << other.error.message;
  EXPECT_FALSE(has(listed(other.c, TQ_SELECT_PRIVILEGE), "VEK.APITAB"));
  ASSERT_EQ(TQ_table_grant_access(c.c, "APITAB", TQ_SELECT_PRIVILEGE, 0, second.name.c_str()), 0);
  EXPECT_TRUE(has(listed(other.c, TQ_SELECT_PRIVILEGE), "VEK.APITAB"));
  EXPECT_FALSE(has(listed(other.c, TQ_SELECT_PRIVILEGE | TQ_UPDATE_PRIVILEGE), "VEK.APITAB"));
  mask = 0;
  ASSERT_EQ(TQ_table_get_permissions(other.c, "VEK.APITAB", &mask), 0);
  EXPECT_EQ(mask, TQ_SELECT_PRIVILEGE);
  ASSERT_EQ(TQ_table_describe(other.c, "VEK.APITAB", &count, &described), 0);
  EXPECT_EQ(count, 2) << "the grantee can read the table";
  TQ_table_free_descriptions(described);
  ASSERT_EQ(TQ_table_revoke_access(c.c, "APITAB", TQ_SELECT_PRIVILEGE, second.name.c_str()), 0);
  EXPECT_FALSE(has(listed(other.c, TQ_SELECT_PRIVILEGE), "VEK.APITAB"));

  ASSERT_EQ(TQ_table_rename(c.c, "APITAB", "APITAB2"), 0);
  EXPECT_NE(TQ_table_describe(c.c, "APITAB", &count, &described), 0) << "the old name is gone";
  ASSERT_EQ(TQ_table_create_index(c.c, "APITAB2", "ID", 1, 1, "APITAB2_IX", nullptr), 0);
  EXPECT_EQ(TQ_table_create_index(c.c, "APITAB2", "ID,NAME", 0, 1, "APITAB2_IX", ""),
            TQ_INDEX_EXISTS);
  EXPECT_EQ(TQ_table_create_index(c.c, "APITAB2", "NONE", 0, 1, "APITAB2_IY", ""),
            TQ_COLUMN_NOEXIST);
  ASSERT_EQ(TQ_table_delete_index(c.c, "APITAB2", "APITAB2_IX"), 0);
  EXPECT_EQ(TQ_table_delete_index(c.c, nullptr, "APITAB2_IX"), TQ_INDEX_NOEXIST);
  // With a storage keyword: its index text goes with the CREATE INDEX.
  ASSERT_EQ(TQ_table_create_index(c.c, "APITAB2", "NAME", 0, 1, "APITAB2_KX", "DATA_DICTIONARY"),
            0);
  EXPECT_EQ(TQ_table_create_index(c.c, "APITAB2", "ID", 0, 1, "APITAB2_KY", "NOSUCHKEYWORD"),
            TQ_DBTUNE_KEYWORD_EMPTY);
  ASSERT_EQ(TQ_table_delete_index(c.c, "APITAB2", "APITAB2_KX"), 0);

  ASSERT_EQ(TQ_table_delete(c.c, "APITAB2"), 0);
  EXPECT_NE(TQ_table_describe(c.c, "APITAB2", &count, &described), 0);
  EXPECT_FALSE(has(listed(c.c, 30), "VEK.APITAB2"));
}

TEST_F(VekapiTables, NamesAndValuesAreRefusedBeforeTheWire) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  Connection c;
  ASSERT_EQ(c.open(listener.instance(), "vek", password()), 0) << c.error.message;
  const TQ_COLUMN_DEF good[] = {column("ID", TQ_INTEGER, 10, 0)};
  const TQ_COLUMN_DEF bad[] = {column("ID\" INTEGER, X", TQ_INTEGER, 10, 0)};
  int16_t count = 0;
  TQ_COLUMN_DEF* defs = nullptr;
  int32_t n = 0, mask = 0;
  char** names = nullptr;
  struct Case {
    const char* what;
    int rc;
    int got;
  } cases[] = {
      {"table with SQL", -322, TQ_table_create(c.c, "T; DROP TABLE X", 1, good, nullptr)},
      {"column with SQL", -322, TQ_table_create(c.c, "T1", 1, bad, nullptr)},
      {"keyword with a quote", -322, TQ_table_create(c.c, "T1", 1, good, "K'")},
      {"no columns", -66, TQ_table_create(c.c, "T1", 0, good, nullptr)},
      {"null columns", -65, TQ_table_create(c.c, "T1", 1, nullptr, nullptr)},
      {"describe a quoted name", -322, TQ_table_describe(c.c, "\"T\"", &count, &defs)},
      {"describe null", -65, TQ_table_describe(c.c, nullptr, &count, &defs)},
      {"list without privileges", -66, TQ_table_list(c.c, 0, &n, &names)},
      {"list with an unknown bit", -66, TQ_table_list(c.c, 32, &n, &names)},
      {"permissions of a missing table", -37, TQ_table_get_permissions(c.c, "NOSUCH", &mask)},
      {"grant to a list of users", -322, TQ_table_grant_access(c.c, "T1", 2, 0, "A,B")},
      {"grant nothing", -66, TQ_table_grant_access(c.c, "T1", 0, 0, "A")},
      {"revoke from null", -65, TQ_table_revoke_access(c.c, "T1", 2, nullptr)},
      {"rename to an owner's name", -322, TQ_table_rename(c.c, "T1", "X.Y")},
      {"index on an expression", -322,
       TQ_table_create_index(c.c, "T1", "ID)||(1", 0, 1, "IX", nullptr)},
      {"index keyword with a blank", -322,
       TQ_table_create_index(c.c, "T1", "ID", 0, 1, "IX", "A B")},
      {"drop a quoted index", -322, TQ_table_delete_index(c.c, nullptr, "IX'")},
      {"delete a missing table", -37, TQ_table_delete(c.c, "NOSUCH")},
      {"null connection", -92, TQ_table_delete(nullptr, "T1")},
  };
  for (const auto& k : cases) EXPECT_EQ(k.got, k.rc) << k.what;
  EXPECT_EQ(mask, 0) << "a failure writes no out-value";
  // The connection still serves after every refusal.
  ASSERT_EQ(TQ_table_create(c.c, "APITAB3", 1, good, nullptr), 0);
  ASSERT_EQ(TQ_table_delete(c.c, "APITAB3"), 0);
}

}  // namespace

namespace {

using VekapiRegistrations = vek::test::wire::Instance;

VEK_DATABASE_SUITE(VekapiRegistrations);

TEST_F(VekapiRegistrations, RegisterAlterDescribeListAndUnregister) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  Connection c;
  ASSERT_EQ(c.open(listener.instance(), "vek", password()), 0) << c.error.message;
  const TQ_COLUMN_DEF columns[] = {column("OBJECTID", TQ_INTEGER, 10, 0),
                                   column("NAME", TQ_STRING, 20, 1)};
  ASSERT_EQ(TQ_table_create(c.c, "APIREG", 2, columns, nullptr), 0);

  TQ_REGINFO* reg = nullptr;
  ASSERT_EQ(TQ_reginfo_create(&reg), 0);
  ASSERT_EQ(TQ_reginfo_set_table_name(reg, "VEK.APIREG"), 0);
  ASSERT_EQ(TQ_reginfo_set_rowid_column(reg, "OBJECTID", TQ_REGINFO_ROWID_VEK), 0);
  ASSERT_EQ(TQ_reginfo_set_minimum_id(reg, 100), 0);
  ASSERT_EQ(TQ_reginfo_set_description(reg, "registered through the API"), 0);
  ASSERT_EQ(TQ_registration_create(c.c, reg), 0);
  int32_t id = 0;
  ASSERT_EQ(TQ_reginfo_get_id(reg, &id), 0);
  EXPECT_GT(id, 0) << "the object takes the new id";
  EXPECT_NE(TQ_registration_create(c.c, reg), 0) << "registered twice";

  TQ_REGINFO* read = nullptr;
  ASSERT_EQ(TQ_reginfo_create(&read), 0);
  ASSERT_EQ(TQ_registration_get_info(c.c, "APIREG", read), 0);
  int32_t got = 0, type = 0;
  char text[226];
  ASSERT_EQ(TQ_reginfo_get_id(read, &got), 0);
  EXPECT_EQ(got, id);
  ASSERT_EQ(TQ_reginfo_get_rowid_column(read, text, &type), 0);
  EXPECT_STREQ(text, "OBJECTID");
  EXPECT_EQ(type, TQ_REGINFO_ROWID_VEK);
  ASSERT_EQ(TQ_reginfo_get_minimum_id(read, &got), 0);
  EXPECT_EQ(got, 100);
  EXPECT_EQ(TQ_reginfo_is_multiversion(read), 0);
  EXPECT_EQ(TQ_reginfo_has_layer(read), 0);
  ASSERT_EQ(TQ_reginfo_get_description(read, text), 0);
  EXPECT_STREQ(text, "registered through the API");

  // Altered: a new description; the flags stay.
  ASSERT_EQ(TQ_reginfo_set_description(read, "altered"), 0);
  ASSERT_EQ(TQ_registration_alter(c.c, read), 0);
  TQ_REGINFO* again = nullptr;
  ASSERT_EQ(TQ_reginfo_create(&again), 0);
  ASSERT_EQ(TQ_registration_get_info_by_id(c.c, id, again), 0);
  ASSERT_EQ(TQ_reginfo_get_description(again, text), 0);
  EXPECT_STREQ(text, "altered");
  EXPECT_EQ(again->object_flags & 3, 3) << "row-id column kept by the system";

  TQ_REGINFO** list = nullptr;
  int32_t count = 0;
  ASSERT_EQ(TQ_registration_get_info_list(c.c, &list, &count), 0);
  bool listed = false;
  for (int32_t k = 0; k < count; ++k) {
    ASSERT_EQ(TQ_reginfo_get_table_name(list[k], text), 0);
    listed = listed || std::string(text).find("APIREG") != std::string::npos;
  }
  TQ_registration_free_info_list(count, list);
  EXPECT_TRUE(listed);

  ASSERT_EQ(TQ_registration_delete(c.c, "APIREG"), 0);
  EXPECT_EQ(TQ_registration_get_info(c.c, "APIREG", again), TQ_TABLE_NOT_REGISTERED);
  EXPECT_EQ(TQ_registration_delete(c.c, "APIREG"), TQ_TABLE_NOT_REGISTERED);

  TQ_REGINFO* fresh = nullptr;
  ASSERT_EQ(TQ_reginfo_create(&fresh), 0);
  struct Case {
    const char* what;
    int rc;
    int got;
  } cases[] = {
      {"alter without an id", -219, TQ_registration_alter(c.c, fresh)},
      {"lookup of a quoted name", -322, TQ_registration_get_info(c.c, "A'B", again)},
      {"lookup into no object", -189, TQ_registration_get_info(c.c, "APIREG", nullptr)},
      {"id 0", -219, TQ_registration_get_info_by_id(c.c, 0, again)},
      {"unregister null", -65, TQ_registration_delete(c.c, nullptr)},
  };
  for (const auto& k : cases) EXPECT_EQ(k.got, k.rc) << k.what;
  TQ_reginfo_free(fresh);
  TQ_reginfo_free(again);
  TQ_reginfo_free(read);
  TQ_reginfo_free(reg);
  ASSERT_EQ(TQ_table_delete(c.c, "APIREG"), 0);
}

}  // namespace
