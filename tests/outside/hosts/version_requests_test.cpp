// Locators and the tables they serve, and rows moved between the two states of a stream
// (copied, restored, made equivalent), through a real listener and its server; the tables are
// made and versioned beforehand through the library.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/dblayer/oci8/mvtable_fixture.h"
#include "tests/outside/hosts/instance_fixture.h"
#include "tests/outside/hosts/wire_client.h"
#include "tests/support/db_host.h"
#include "vek/db_mvtable.h"
#include "vek/db_registry.h"
#include "vek/tq_records.h"
#include "vek/tqs_row_transfer.h"
#include "vek/vek_codes.h"

namespace {

using namespace vek::test::wire;
using vek::test::exec;
using VersionRequests = Instance;
VEK_DATABASE_SUITE(VersionRequests);

// Request codes handed to Client::call as the number of the request. They have to match the
// numbers the server dispatches on, since a wrong one would reach a different request with
// arguments laid out for this one.
enum : int32_t {
  kCreateStream = 44,
  kTableGrantAccess = 85,
  kTableRevokeAccess = 86,
  kTableAddLocator = 96,
  kTableDeleteLocator = 97,
  kTableGetLocator = 98,
  kStreamCopyStateRows = 118,
  kStreamSetState = 119,
  kStreamRestoreRows = 120,
  kStreamEquivalenceRows = 123,
  kStreamUnequivalenceRows = 124,
  kLocatorAlter = 183,
  kLocatorCreate = 184,
  kLocatorDelete = 185,
  kLocatorGetInfo = 186,
  kLocatorGetInfoById = 187,
  kLocatorGetInfoList = 188,
  kExecuteUpdateRow = 63,
  kCloseStream = 46,
  kApplicationIdsSet = 194,
  kVersionGetLocks = 201,
  kUpdateOrdered = 204,
};

// A registered table (r, v) of the owner with rows 1..5 of values 10..50.
TQ_REGINFO make_registered(DB_SESSION* s, int32_t id, const char* table) {
  // Versioning tables are named after the registration id: 9393 gives A9393, D9393 and E9393. The
  // results are ignored because the tables may not exist. The drops let two tests use the same id,
  // as 9394 is used below.
  exec(s, std::string("DROP TABLE A") + std::to_string(id), DB_EXEC_DDL);
  exec(s, std::string("DROP TABLE D") + std::to_string(id), DB_EXEC_DDL);
  exec(s, std::string("DROP TABLE E") + std::to_string(id), DB_EXEC_DDL);
  EXPECT_EQ(vek::test::make_table(s, table, "r INTEGER NOT NULL, v INTEGER"), 0);
  // The value is ten times the row id, so row 2 holds 20 and row 4 holds 40. Later checks use
  // these numbers to tell a base row from an edited one.
  for (int i = 1; i <= 5; ++i)
    EXPECT_EQ(exec(s, std::string("INSERT INTO ") + table + " VALUES (" + std::to_string(i) + ", " +
                          std::to_string(i * 10) + ")"),
              0);
  TQ_REGINFO reg{};
  // Four bytes take the three letters and the terminating zero.
  std::memcpy(reg.tag, "ReG", 4);
  reg.registration_id = id;
  vek::db::store(reg.owner, sizeof reg.owner, "VEK");
  vek::db::store(reg.table_name, sizeof reg.table_name, table);
  vek::db::store(reg.rowid_column, sizeof reg.rowid_column, "R");
  // This flag goes with the rowid_column name set above it; the two describe the same column R and
  // should change together.
  reg.object_flags = TQ_REG_ROWID_COLUMN;
  reg.minimum_id = 1;
  // A definition left under this id by an earlier test is removed before the insert. The result is
  // not checked, as there may be none.
  DB_sp_registry_def_delete(s, id);
  EXPECT_EQ(DB_sp_registry_def_insert(s, &reg), 0) << s->xerr.message;
  // The server works in its own database session, so it sees the table, its rows and the
  // registration only once they are committed.
  EXPECT_EQ(exec(s, "COMMIT"), 0);
  return reg;
}

// A locator record with properties; the strings live as long as the record.
struct LocatorRecord {
  // The record's property pointers lead into the vectors below. A copied LocatorRecord would still
  // point into the original, so the tests pass it by reference.
  TQ_LOCATORINFO info{};
  std::vector<std::string> names, values;
  std::vector<char*> name_pointers, value_pointers;
  LocatorRecord(const char* name, const char* description,
                const std::vector<std::pair<std::string, std::string>>& properties) {
    std::memcpy(info.tag, "LoC", 4);
    std::strcpy(info.name, name);
    std::strcpy(info.owner, "VEK");
    std::strcpy(info.category, "hosts");
    info.type = 3;
    std::strcpy(info.description, description);
    for (const auto& [n, v] : properties) {
      names.push_back(n);
      values.push_back(v);
    }
    // Pointers are taken in a second loop, after the last push_back. A growing vector moves its
    // strings, and a short one such as "Path" keeps its characters inside the string object, so a
    // pointer taken earlier would dangle.
    for (std::size_t k = 0; k < names.size(); ++k) {
      name_pointers.push_back(names[k].data());
      value_pointers.push_back(values[k].data());
    }
    info.property_count = static_cast<int32_t>(names.size());
    // Without properties the count is 0 and both arrays are null, as for the "rivers" locator
    // below.
    info.property_names = names.empty() ? nullptr : name_pointers.data();
    info.property_values = names.empty() ? nullptr : value_pointers.data();
  }
};

// What a locator read back holds: name, description and its properties as "name=value".
struct Read {
  // When a lookup fails, read_one puts the request's status here in place of a locator id, and the
  // other fields stay empty.
  int32_t id = 0;
  std::string name, owner, description;
  std::vector<std::string> properties;
};

// Turns a received locator into plain strings and frees its two property arrays, so it may be
// called once for a record and the record's properties are gone afterwards.
Read take(TQ_LOCATORINFO& k) {
  // The initialisers follow the declaration order of Read, so a field added there in the middle
  // has to be added here too.
  Read r{k.locator_id, k.name, k.owner, k.description, {}};
  for (int32_t i = 0; i < k.property_count; ++i)
    r.properties.push_back(std::string(k.property_names[i]) + "=" + k.property_values[i]);
  // With no properties these pointers may be null, which free accepts.
  std::free(k.property_names);
  std::free(k.property_values);
  return r;
}

// Follows two locators from creation to deletion over one connection. After a successful call the
// test reads the answer's values in the order they were sent, before it makes the next call.
TEST_F(VersionRequests, LocatorsAndTheTablesTheyServe) {
  vek::test::SessionPtr lib = vek::test::open_owner_session();
  ASSERT_TRUE(lib);
  make_registered(lib.get(), 9391, "HOSTS_LOC1");
  make_registered(lib.get(), 9392, "HOSTS_LOC2");
  // Locators left under these names by an earlier run would get in the way of the creates below.
  // The delete is committed so that the server sees it too.
  exec(lib.get(), "DELETE FROM vek.locators WHERE name IN ('roads', 'rivers')");
  exec(lib.get(), "COMMIT");
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  Client c;
  ASSERT_EQ(c.open(listener.instance(), "vek", password()), 0) << c.reply().message;

  // A create answers its status first and then the new locator's id, which is read from the same
  // reply.
  const auto create = [&](LocatorRecord& r) {
    EXPECT_EQ(
        c.call(kLocatorCreate, [&](CHANNEL* ch) { return CH_write_locator(ch, &r.info) == 0; }), 0);
    return c.read_long();
  };
  // The second property has an empty value, to show that it comes back as "Empty=" and is not
  // dropped. The rivers locator covers an empty description and no properties at all.
  LocatorRecord roads("roads", "streets", {{"Path", "/data/roads"}, {"Empty", ""}});
  LocatorRecord rivers("rivers", "", {});
  const int32_t roads_id = create(roads);
  const int32_t rivers_id = create(rivers);
  ASSERT_GT(roads_id, 0);
  // Ids rise with each create. The check for an unknown locator further down builds on this by
  // going 1000 above the newer id.
  ASSERT_GT(rivers_id, roads_id);

  const auto read_one = [&](int32_t code, const std::function<bool(CHANNEL*)>& args) {
    Read out;
    const int rc = c.call(code, args);
    // A failed request has no locator to read, so the channel is left alone and the status becomes
    // the id. That is why the checks for a missing locator compare the id with TQ_LOCATOR_NOEXIST.
    if (rc != 0) {
      out.id = rc;
      return out;
    }
    TQ_LOCATORINFO k{};
    EXPECT_EQ(CH_read_locator(c.channel(), &k), 0);
    return take(k);
  };
  const auto by_name = [&](const char* name) {
    return read_one(kLocatorGetInfo, [&](CHANNEL* ch) { return CH_write_string(ch, name) == 0; });
  };
  const auto by_id = [&](int32_t id) {
    return read_one(kLocatorGetInfoById, [&](CHANNEL* ch) { return CH_write_long(ch, id) == 0; });
  };
  // Plain and owner-qualified names (the owner in any case) find the same locator.
  for (const char* name : {"roads", "VEK.roads", "vek.roads"}) {
    SCOPED_TRACE(name);
    const Read r = by_name(name);
    EXPECT_EQ(r.id, roads_id);
    EXPECT_EQ(r.description, "streets");
    EXPECT_EQ(r.properties, (std::vector<std::string>{"Path=/data/roads", "Empty="}));
  }
  EXPECT_EQ(by_name("ROADS").id, TQ_LOCATOR_NOEXIST) << "the name is taken as it is";
  const Read none = by_id(rivers_id);
  EXPECT_EQ(none.name, "rivers");
  EXPECT_TRUE(none.properties.empty());

  // Lists by condition, with and without a leading where; an unbalanced one is refused.
  const auto list = [&](const char* where, int* rc) {
    std::set<std::string> names;
    *rc = c.call(kLocatorGetInfoList,
                 [&](CHANNEL* ch) { return CH_write_dynamic_string(ch, where) == 0; });
    // A refused condition gives an empty set, so the caller has to look at rc to tell it from a
    // list without matches.
    if (*rc != 0) return names;
    // The reader is given the array but not its length, so the test relies on a list of at most 64
    // locators.
    std::vector<TQ_LOCATORINFO> got(64);
    int32_t n = 0;
    EXPECT_EQ(CH_read_locator_list(c.channel(), got.data(), &n), 0);
    for (int32_t k = 0; k < n; ++k) names.insert(take(got[static_cast<std::size_t>(k)]).name);
    return names;
  };
  int rc = 0;
  EXPECT_EQ(list("name = 'rivers'", &rc), (std::set<std::string>{"rivers"}));
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(list("where name = 'rivers'", &rc), (std::set<std::string>{"rivers"}));
  // An empty condition lists all locators, and the database may hold others, so only the presence
  // of these two is checked.
  const std::set<std::string> all = list("", &rc);
  EXPECT_TRUE(all.count("roads") == 1 && all.count("rivers") == 1);
  // This text has one closing and one opening parenthesis, so counting them finds nothing wrong.
  // The closing one comes first, though: placed inside parentheses, the condition would end early
  // and the OR would match every locator.
  list("name = 'rivers') OR (1 = 1", &rc);
  EXPECT_EQ(rc, TQ_INVALID_ARGUMENT);

  // Altered: a new description and one property.
  LocatorRecord altered("roads", "streets and lanes", {{"Path", "/data/lanes"}});
  // The locator to change is found by this id. Its properties are replaced as a whole: "Empty" is
  // not in the new list and is gone when the locator is read again.
  altered.info.locator_id = roads_id;
  ASSERT_EQ(
      c.call(kLocatorAlter, [&](CHANNEL* ch) { return CH_write_locator(ch, &altered.info) == 0; }),
      0);
  const Read changed = by_id(roads_id);
  EXPECT_EQ(changed.description, "streets and lanes");
  EXPECT_EQ(changed.properties, (std::vector<std::string>{"Path=/data/lanes"}));

  // Tables tied to locators: LOC1 to both, LOC2 to roads.
  const auto tie = [&](int32_t code, const char* table, int32_t id) {
    // Adding and deleting a tie take the same arguments, the table name and then the locator id,
    // so one helper serves both codes.
    return c.call(code, [&](CHANNEL* ch) {
      return CH_write_string(ch, table) == 0 && CH_write_long(ch, id) == 0;
    });
  };
  ASSERT_EQ(tie(kTableAddLocator, "HOSTS_LOC1", roads_id), 0);
  ASSERT_EQ(tie(kTableAddLocator, "HOSTS_LOC1", rivers_id), 0);
  // The table name is given in lower case here and read back below as HOSTS_LOC2, so its case does
  // not matter, unlike that of a locator name.
  ASSERT_EQ(tie(kTableAddLocator, "hosts_loc2", roads_id), 0);
  EXPECT_EQ(tie(kTableAddLocator, "HOSTS_LOC1", rivers_id + 1000), TQ_LOCATOR_NOEXIST);
  EXPECT_EQ(tie(kTableAddLocator, "HOSTS_NOWHERE", roads_id), TQ_TABLE_NOT_REGISTERED);
  const auto ids_of = [&](const char* table) {
    std::set<int32_t> out;
    EXPECT_EQ(
        c.call(kTableGetLocator, [&](CHANNEL* ch) { return CH_write_string(ch, table) == 0; }), 0);
    // The count comes first, and the array of ids is read only when the count is above 0. The ids
    // go into a set because their order is not part of the check.
    const int32_t n = c.read_long();
    std::vector<int32_t> ids(static_cast<std::size_t>(n > 0 ? n : 0));
    if (n > 0) {
      EXPECT_EQ(CH_read_fid_array(c.channel(), ids.data(), n), 0);
    }
    out.insert(ids.begin(), ids.end());
    return out;
  };
  EXPECT_EQ(ids_of("HOSTS_LOC1"), (std::set<int32_t>{roads_id, rivers_id}));
  EXPECT_EQ(ids_of("HOSTS_LOC2"), (std::set<int32_t>{roads_id}));
  // Untied from rivers, LOC1 still has roads; untied from roads too, it has none left.
  ASSERT_EQ(tie(kTableDeleteLocator, "HOSTS_LOC1", rivers_id), 0);
  // The extra number in the answer tells whether the table has lost its last locator: 0 while
  // roads is still tied to it, 1 once that is gone as well.
  EXPECT_EQ(c.read_long(), 0);
  ASSERT_EQ(tie(kTableDeleteLocator, "HOSTS_LOC1", roads_id), 0);
  EXPECT_EQ(c.read_long(), 1);
  EXPECT_TRUE(ids_of("HOSTS_LOC1").empty());

  // HOSTS_LOC2 is still tied to roads at this point, and the delete succeeds all the same.
  for (int32_t id : {roads_id, rivers_id})
    ASSERT_EQ(c.call(kLocatorDelete, [&](CHANNEL* ch) { return CH_write_long(ch, id) == 0; }), 0);
  EXPECT_EQ(by_id(roads_id).id, TQ_LOCATOR_NOEXIST);
}

// Rows 2 (replaced in s1) and 4 (the base version) copied from s1 into its sibling s3, made
// equivalent both ways and back, then s3's row 2 restored; with the equivalence table.
TEST_F(VersionRequests, RowsMoveBetweenTheStreamsStates) {
  // Set before the session and the listener are made, because a process receives a copy of the
  // environment when it starts. The checks on E9393 below belong to this setting.
  setenv("VEKEQUIVS", "1", 1);
  vek::test::SessionPtr lib = vek::test::open_owner_session();
  ASSERT_TRUE(lib);
  DB_SESSION* s = lib.get();
  TQ_REGINFO reg = make_registered(s, 9393, "HOSTS_MVR");
  ASSERT_EQ(DB_registered_table_multiversion(s, &reg, 1), 0) << s->xerr.message;
  // The flag is added to the local record and then written to the registry, which is where another
  // session can learn that the table is versioned.
  reg.object_flags |= TQ_REG_MULTIVERSION;
  ASSERT_EQ(DB_sp_registry_def_update(s, &reg), 0) << s->xerr.message;
  // Both states are children of state 0, so an edit made in one is not visible from the other
  // until it is copied.
  const int32_t s1 = vek::test::mvtable::child(s, 0);
  const int32_t s3 = vek::test::mvtable::child(s, 0);
  // Replacing a row takes two steps: the version of row 2 from state 0 is marked as deleted in s1,
  // then a new version with the value 21 is added under s1.
  ASSERT_EQ(DB_registered_table_insert_delete_row(s, &reg, 2, 0, s1), 0) << s->xerr.message;
  ASSERT_EQ(exec(s, "INSERT INTO A9393 VALUES (2, 21, " + std::to_string(s1) + ")"), 0);
  ASSERT_EQ(exec(s, "COMMIT"), 0);
  // The server commits before it answers.
  const auto number = [&](const std::string& sql) { return vek::test::mvtable::number(s, sql); };
  // The tail of a query on the versions that belong to s3 itself. The checks put a SELECT list
  // before it and may add further conditions after it.
  const std::string in_s3 = " FROM A9393 WHERE vek_state_id = " + std::to_string(s3);

  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  Client c;
  ASSERT_EQ(c.open(listener.instance(), "vek", password()), 0) << c.reply().message;
  ASSERT_EQ(c.call(kCreateStream), 0);
  const int32_t stream = c.read_long();
  // Here -1 as the difference means that there is no difference state.
  const auto set_state = [&](int32_t state, int32_t difference, int32_t kind) {
    return c.call(kStreamSetState, [&](CHANNEL* ch) {
      return CH_write_long(ch, stream) == 0 && CH_write_long(ch, state) == 0 &&
             CH_write_long(ch, difference) == 0 && CH_write_long(ch, kind) == 0;
    });
  };
  // Copy and restore requests end after the ids. The equivalence requests carry one more short,
  // which is sent only when the caller gives a value for it that is not negative.
  const auto rows = [&](int32_t code, std::vector<int32_t> ids, int16_t both = -1) {
    return c.call(code, [&](CHANNEL* ch) {
      return CH_write_long(ch, stream) == 0 && CH_write_string(ch, "HOSTS_MVR") == 0 &&
             CH_write_long(ch, static_cast<int32_t>(ids.size())) == 0 &&
             CH_write_fid_array(ch, ids.data(), static_cast<int32_t>(ids.size())) == 0 &&
             (both < 0 || CH_write_short(ch, both) == 0);
    });
  };
  // Without a difference state there is nothing to copy from or to compare with.
  ASSERT_EQ(set_state(s3, -1, 0), 0);
  EXPECT_EQ(rows(kStreamCopyStateRows, {2, 4}), TQ_INVALID_ARGUMENT);
  EXPECT_EQ(rows(kStreamEquivalenceRows, {1}, 1), TQ_INVALID_ARGUMENT);
  ASSERT_EQ(set_state(s3, s1, 1), 0);
  // One id of 0 makes the whole request fail, although row 2 could be copied.
  EXPECT_EQ(rows(kStreamCopyStateRows, {2, 0}), TQ_INVALID_ARGUMENT);

  // Row 2 arrives with 21, its version in s1. Row 4 was never edited in s1, so s1 sees the base
  // version and 40 is copied.
  ASSERT_EQ(rows(kStreamCopyStateRows, {2, 4}), 0);
  EXPECT_EQ(number("SELECT COUNT(*)" + in_s3), 2);
  EXPECT_EQ(number("SELECT v" + in_s3 + " AND r = 2"), 21);
  EXPECT_EQ(number("SELECT v" + in_s3 + " AND r = 4"), 40);

  const std::string row_one = "SELECT COUNT(*) FROM E9393 WHERE vek_row_id = 1";
  // With the last argument at 1, one row id gives two entries in E9393, one for each direction
  // between the states. The opposite request with the same argument removes both.
  ASSERT_EQ(rows(kStreamEquivalenceRows, {1}, 1), 0);
  EXPECT_EQ(number(row_one), 2);
  ASSERT_EQ(rows(kStreamUnequivalenceRows, {1}, 1), 0);
  EXPECT_EQ(number(row_one), 0);

  // Restoring row 2 takes away its version in s3 and leaves the copied row 4, so the count goes
  // from 2 to 1.
  ASSERT_EQ(rows(kStreamRestoreRows, {2}), 0);
  EXPECT_EQ(number("SELECT COUNT(*)" + in_s3), 1);
  EXPECT_EQ(number("SELECT COUNT(*)" + in_s3 + " AND r = 2"), 0);
  // The client leaves before versioning is turned off, so its stream is no longer open on the
  // table being changed.
  c.close();
  ASSERT_EQ(DB_registered_table_multiversion(s, &reg, 0), 0) << s->xerr.message;
  unsetenv("VEKEQUIVS");
}

// An ordered update of a versioned table in the stream's state, the locks of a version and
// the connection's application ids.
TEST_F(VersionRequests, OrderedUpdatesVersionLocksAndApplicationIds) {
  vek::test::SessionPtr lib = vek::test::open_owner_session();
  ASSERT_TRUE(lib);
  DB_SESSION* s = lib.get();
  TQ_REGINFO reg = make_registered(s, 9394, "HOSTS_MVO");
  ASSERT_EQ(DB_registered_table_multiversion(s, &reg, 1), 0) << s->xerr.message;
  reg.object_flags |= TQ_REG_MULTIVERSION;
  ASSERT_EQ(DB_sp_registry_def_update(s, &reg), 0) << s->xerr.message;
  const int32_t state = vek::test::mvtable::child(s, 0);
  // Registered but never made multiversion, for the request below that has to be refused with
  // TQ_TABLE_NOT_MULTIVERSION.
  make_registered(s, 9395, "HOSTS_MVP");
  ASSERT_EQ(exec(s, "COMMIT"), 0);
  const auto number = [&](const std::string& sql) { return vek::test::mvtable::number(s, sql); };
  const std::string in_state = " FROM A9394 WHERE vek_state_id = " + std::to_string(state);

  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  Client c;
  ASSERT_EQ(c.open(listener.instance(), "vek", password()), 0) << c.reply().message;
  ASSERT_EQ(c.call(kCreateStream), 0);
  const int32_t stream = c.read_long();
  ASSERT_EQ(c.call(kStreamSetState,
                   [&](CHANNEL* ch) {
                     return CH_write_long(ch, stream) == 0 && CH_write_long(ch, state) == 0 &&
                            CH_write_long(ch, -1) == 0 && CH_write_long(ch, 0) == 0;
                   }),
            0);
  // The set-up answers the definitions of V and, last, of the row id R, then the raster
  // column id.
  const auto ordered = [&](const char* table, std::vector<int32_t> ids,
                           std::vector<TQ_COLUMN_DEF>* defs) -> int {
    // The request names the stream, the table, the number of ids, the ids themselves if there are
    // any, and then the single column to update.
    const int status = c.call(kUpdateOrdered, [&](CHANNEL* ch) {
      return CH_write_long(ch, stream) == 0 && CH_write_string(ch, table) == 0 &&
             CH_write_long(ch, static_cast<int32_t>(ids.size())) == 0 &&
             (ids.empty() ||
              CH_write_fid_array(ch, ids.data(), static_cast<int32_t>(ids.size())) == 0) &&
             CH_write_short(ch, 1) == 0 && CH_write_dynamic_string(ch, "V") == 0;
    });
    if (status != 0) return status;
    int16_t n = 0;
    TQ_COLUMN_DEF* got = nullptr;
    if (CH_read_column_def(c.channel(), &n, &got) != 0) return TQ_NET_FAILURE;
    // The definitions are copied so that the array from the reader can be freed here and the
    // caller has nothing to release.
    defs->assign(got, got + n);
    std::free(got);
    // The table has no raster column, so the last number has to be 0. Anything else is reported as
    // a network failure, which also fails the caller's check.
    return c.read_long() == 0 ? 0 : TQ_NET_FAILURE;
  };
  const auto execute = [&](const std::vector<TQ_COLUMN_DEF>& defs, int32_t row, int32_t value) {
    // The row structure needs a pointer to columns it may change, while defs is constant, so the
    // row is built on a copy.
    std::vector<TQ_COLUMN_DEF> columns = defs;
    TQS_ROW_POINTERS p{};
    p.column_count = static_cast<int16_t>(columns.size());
    p.columns = columns.data();
    EXPECT_EQ(TQS_allocate_row_pointers(&p, 0), 0);
    for (int16_t k = 0; k < p.column_count; ++k) {
      // Each value pointer is aimed at the column's own buffer and marked as present, so neither
      // column is sent as null.
      p.values[k] = p.buffers[k];
      p.indicators[k] = TQS_INDICATOR_VALUE;
    }
    // The buffers follow the order of the definitions, V first and R second, each four bytes wide.
    // For row 2 with value 200, buffer 0 takes 200 and buffer 1 takes 2.
    std::memcpy(p.buffers[0], &value, 4);
    std::memcpy(p.buffers[1], &row, 4);
    const int status = c.call(kExecuteUpdateRow, [&](CHANNEL* ch) {
      return CH_write_long(ch, stream) == 0 && TQS_write_out_of_band_row(ch, &p) == 0;
    });
    TQS_free_row_pointers(&p);
    return status;
  };
  const auto close = [&] {
    return c.call(kCloseStream, [&](CHANNEL* ch) { return CH_write_long(ch, stream) == 0; });
  };

  // The ids in any order; the rows come in ascending id order and become versions of the
  // state, while the base rows stay.
  std::vector<TQ_COLUMN_DEF> defs;
  // The ids are given as 4, 2, but the first row executed has to be 2 and the next 4.
  ASSERT_EQ(ordered("HOSTS_MVO", {4, 2}, &defs), 0);
  ASSERT_EQ(defs.size(), 2u);
  EXPECT_STREQ(defs[1].column_name, "R");
  ASSERT_EQ(execute(defs, 2, 200), 0);
  ASSERT_EQ(execute(defs, 4, 400), 0);
  ASSERT_EQ(close(), 0);
  EXPECT_EQ(number("SELECT COUNT(*)" + in_state), 2);
  EXPECT_EQ(number("SELECT v" + in_state + " AND r = 2"), 200);
  EXPECT_EQ(number("SELECT v" + in_state + " AND r = 4"), 400);
  // The update went to a version of the state, so the base table still shows 20 for row 2.
  EXPECT_EQ(number("SELECT v FROM HOSTS_MVO WHERE r = 2"), 20);
  // A row other than the next one is refused and nothing is written for it.
  ASSERT_EQ(ordered("HOSTS_MVO", {3, 1}, &defs), 0);
  // The ids 3 and 1 are taken as 1, 3, so row 1 is due first and row 3 is refused even though it
  // is in the list.
  EXPECT_EQ(execute(defs, 3, 300), TQ_UNEXPECTED_ROW);
  ASSERT_EQ(close(), 0);
  EXPECT_EQ(number("SELECT COUNT(*)" + in_state), 2);
  EXPECT_EQ(ordered("HOSTS_MVP", {1}, &defs), TQ_TABLE_NOT_MULTIVERSION);
  EXPECT_EQ(ordered("HOSTS_MVO", {}, &defs), TQ_INVALID_ARGUMENT);

  // A version that exists has no locks; one that does not is not found.
  ASSERT_EQ(
      c.call(kVersionGetLocks, [&](CHANNEL* ch) { return CH_write_string(ch, "DEFAULT") == 0; }),
      0);
  TQ_VERSION_LOCK locks[2]{};
  // Starting at -1 makes the later check for 0 prove that the reader set the count.
  int32_t count = -1;
  ASSERT_EQ(CH_read_tq_version_lock_list(c.channel(), locks, &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(c.call(kVersionGetLocks,
                   [&](CHANNEL* ch) { return CH_write_string(ch, "NO_SUCH_VERSION") == 0; }),
            TQ_VERSION_NOEXIST);

  // The connection's application ids, a list and then none; the connection goes on.
  for (const std::vector<int32_t>& ids :
       {std::vector<int32_t>{1001, 999}, std::vector<int32_t>{}}) {
    // An empty list is sent as a count of 0 with no array after it.
    EXPECT_EQ(
        c.call(kApplicationIdsSet,
               [&](CHANNEL* ch) {
                 return CH_write_long(ch, static_cast<int32_t>(ids.size())) == 0 &&
                        (ids.empty() ||
                         CH_write_fid_array(ch, ids.data(), static_cast<int32_t>(ids.size())) == 0);
               }),
        0);
  }
  // A further request shows that the connection still works after both lists, and the new stream
  // gets an id above the earlier one.
  ASSERT_EQ(c.call(kCreateStream), 0);
  EXPECT_GT(c.read_long(), stream);
  c.close();
  ASSERT_EQ(DB_registered_table_multiversion(s, &reg, 0), 0) << s->xerr.message;
}

// Outside a client transaction a request's work is committed before its answer goes out, so
// a commit that fails is what the client hears: a locator whose row breaks a constraint
// checked at commit is refused and is not there afterwards, while the connection goes on.
// A registered table's grants through the server reach its adds and deletes tables.
TEST_F(VersionRequests, TableGrantsOfAVersionedTableReachItsVersioningTables) {
  // A failed ASSERT ends a test at once, so the test that sets this variable may not have reached
  // its own unsetenv.
  unsetenv("VEKEQUIVS");
  vek::test::SessionPtr lib = vek::test::open_owner_session();
  ASSERT_TRUE(lib);
  DB_SESSION* s = lib.get();
  TQ_REGINFO reg = make_registered(s, 9394, "HOSTS_MVG");
  ASSERT_EQ(DB_registered_table_multiversion(s, &reg, 1), 0) << s->xerr.message;
  reg.object_flags |= TQ_REG_MULTIVERSION;
  ASSERT_EQ(DB_sp_registry_def_update(s, &reg), 0) << s->xerr.message;
  ASSERT_EQ(exec(s, "COMMIT"), 0);
  const std::string grantee = vek::test::second_role().name;
  // Asks the database itself and gets "t" or "f" as text. Table names are passed in lower case,
  // the form in which PostgreSQL stores unquoted names.
  const auto held = [&](const char* table, const char* privilege) {
    return vek::test::one("SELECT has_table_privilege('" + grantee + "', 'vek." + table + "', '" +
                          privilege + "')");
  };

  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  Client c;
  ASSERT_EQ(c.open(listener.instance(), "vek", password()), 0) << c.reply().message;
  // The grant carries a number between the privilege mask and the grantee that the revoke further
  // down does not have, so the two argument lists are not interchangeable.
  ASSERT_EQ(c.call(kTableGrantAccess,
                   [&](CHANNEL* ch) {
                     return CH_write_string(ch, "HOSTS_MVG") == 0 &&
                            CH_write_long(ch, TQ_REG_PRIV_SELECT | TQ_REG_PRIV_UPDATE) == 0 &&
                            CH_write_long(ch, 0) == 0 && CH_write_string(ch, grantee.c_str()) == 0;
                   }),
            0);
  EXPECT_EQ(held("hosts_mvg", "UPDATE"), "t");
  EXPECT_EQ(held("hosts_mvg", "INSERT"), "f");
  // The base table gets just the privileges asked for, but an update in a state adds a new version
  // and marks an old one as deleted. SELECT and UPDATE therefore become SELECT, INSERT and DELETE
  // on both versioning tables.
  for (const char* t : {"a9394", "d9394"}) {
    SCOPED_TRACE(t);
    EXPECT_EQ(held(t, "SELECT"), "t");
    EXPECT_EQ(held(t, "INSERT"), "t");
    EXPECT_EQ(held(t, "DELETE"), "t");
  }
  ASSERT_EQ(c.call(kTableRevokeAccess,
                   [&](CHANNEL* ch) {
                     return CH_write_string(ch, "HOSTS_MVG") == 0 &&
                            CH_write_long(ch, TQ_REG_PRIV_SELECT | TQ_REG_PRIV_UPDATE) == 0 &&
                            CH_write_string(ch, grantee.c_str()) == 0;
                   }),
            0);
  EXPECT_EQ(held("hosts_mvg", "UPDATE"), "f");
  for (const char* t : {"hosts_mvg", "a9394", "d9394"}) {
    SCOPED_TRACE(t);
    EXPECT_EQ(held(t, "SELECT"), "f");
  }
  c.close();
  ASSERT_EQ(DB_registered_table_multiversion(s, &reg, 0), 0) << s->xerr.message;
}

TEST_F(VersionRequests, ACommitThatFailsIsTheAnswer) {
  vek::test::SessionPtr lib = vek::test::open_owner_session();
  ASSERT_TRUE(lib);
  DB_SESSION* s = lib.get();
  // A deferred constraint is checked at commit and not at the insert. The second create below can
  // thus insert its row without an error, and the duplicate description shows up only when the
  // server commits.
  ASSERT_EQ(exec(s,
                 "ALTER TABLE vek.locators ADD CONSTRAINT locators_one_description "
                 "UNIQUE (description) DEFERRABLE INITIALLY DEFERRED",
                 DB_EXEC_DDL),
            0)
      << s->xerr.message;
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  Client c;
  ASSERT_EQ(c.open(listener.instance(), "vek", password()), 0) << c.reply().message;

  const auto create = [&](LocatorRecord& r) {
    // Returns the status alone. The new id is read by the caller after a success, since a refused
    // create has none to offer.
    return c.call(kLocatorCreate, [&](CHANNEL* ch) { return CH_write_locator(ch, &r.info) == 0; });
  };
  LocatorRecord first("commit_first", "one description", {});
  LocatorRecord second("commit_second", "one description", {});
  ASSERT_EQ(create(first), 0);
  EXPECT_GT(c.read_long(), 0);
  EXPECT_NE(create(second), 0);
  // Counted in the library's own session, this shows that the failed commit left no row behind.
  EXPECT_EQ(vek::test::mvtable::number(
                s, "SELECT COUNT(*) FROM vek.locators WHERE name = 'commit_second'"),
            0);
  // A description not used before meets the constraint, so this create shows that the failed
  // transaction does not block the next one on the same connection.
  LocatorRecord third("commit_third", "another description", {});
  ASSERT_EQ(create(third), 0);
  EXPECT_GT(c.read_long(), 0);
  c.close();
}

}  // namespace
