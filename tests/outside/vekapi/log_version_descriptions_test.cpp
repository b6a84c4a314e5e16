// The log-file, state and version description objects: what they keep, and their codes for a
// dead object, a null argument and a value out of range.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "vek/vek_codes.h"
#include "vekapi/tq_api.h"

namespace {

// Exercises the description objects for log files, states and versions on their own, with no
// connection to a server. The tests set values, read them back through the getters and check that
// a refused value leaves the earlier one in place. Each test then makes the same calls on a null
// pointer and on a zeroed struct, which must both give the code of that kind of object, or 0 from
// the yes-or-no questions. Objects made by a create call are released by the matching free, or by
// a list free that takes several at once.
constexpr int kLogDead = -249;
constexpr int kStateDead = -173;
constexpr int kVersionDead = -180;

// The buffers start as "x" and the numbers as -1, so the empty name and the id 0 of a new object
// count as results only if the getters really write them.
TEST(VekapiLogInfo, NameTargetAndPersistence) {
  TQ_LOGINFO* li = nullptr;
  ASSERT_EQ(TQ_loginfo_create(&li), 0);
  char name[TQ_LOG_NAME_SIZE] = "x";
  char table[TQ_LOG_NAME_SIZE] = "x";
  char column[TQ_LOG_COLUMN_SIZE] = "x";
  int32_t kind = -1, id = -1;
  EXPECT_EQ(TQ_loginfo_get_id(li, &id), 0);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(TQ_loginfo_get_name(li, name), 0);
  EXPECT_STREQ(name, "");
  EXPECT_EQ(TQ_loginfo_is_persistent(li), 0);

  // The size counts the terminating null, so the longest name has TQ_LOG_NAME_SIZE - 1 characters;
  // one more "N" must be refused, not cut short.
  const std::string longest(TQ_LOG_NAME_SIZE - 1, 'N');
  ASSERT_EQ(TQ_loginfo_set_name(li, longest.c_str()), 0);
  EXPECT_EQ(TQ_loginfo_set_name(li, (longest + "N").c_str()), TQ_INVALID_ARGUMENT);
  EXPECT_EQ(TQ_loginfo_get_name(li, name), 0);
  EXPECT_EQ(name, longest) << "a refused name leaves the one before";

  // Persistence is a yes or no, kept across a change of target.
  ASSERT_EQ(TQ_loginfo_set_persistence(li, 7), 0);
  // The value set was 7, and the check asks for nonzero only, so callers must not expect the same
  // number back.
  EXPECT_NE(TQ_loginfo_is_persistent(li), 0);
  ASSERT_EQ(TQ_loginfo_set_target_object(li, TQ_LOGINFO_TARGET_LAYER, "VEK.ROADS", "SHAPE"), 0);
  ASSERT_EQ(TQ_loginfo_get_target_object(li, &kind, table, column), 0);
  EXPECT_EQ(kind, TQ_LOGINFO_TARGET_LAYER);
  EXPECT_STREQ(table, "VEK.ROADS");
  EXPECT_STREQ(column, "SHAPE");
  EXPECT_NE(TQ_loginfo_is_persistent(li), 0);
  // A table target takes no column, and a null one is what the callers pass.
  ASSERT_EQ(TQ_loginfo_set_target_object(li, TQ_LOGINFO_TARGET_TABLE, "VEK.PARCELS", nullptr), 0);
  ASSERT_EQ(TQ_loginfo_get_target_object(li, &kind, table, column), 0);
  EXPECT_EQ(kind, TQ_LOGINFO_TARGET_TABLE);
  EXPECT_STREQ(table, "VEK.PARCELS");
  // The buffer still holds "SHAPE" from the layer target read above, so an empty string shows that
  // the getter clears the column for a table target.
  EXPECT_STREQ(column, "");
  ASSERT_EQ(TQ_loginfo_set_persistence(li, 0), 0);
  EXPECT_EQ(TQ_loginfo_is_persistent(li), 0);

  // The rows run in turn on one object whose target is VEK.PARCELS. Four of them name VEK.ROADS,
  // so a refusal that stored its table before checking the rest would show up.
  struct Refusal {
    const char* what;
    int32_t kind;
    const char* table;
    const char* column;
    int code;
  } refusals[] = {
      {"a layer without its column", TQ_LOGINFO_TARGET_LAYER, "VEK.ROADS", nullptr,
       TQ_INVALID_ARGUMENT},
      {"a layer with an empty column", TQ_LOGINFO_TARGET_LAYER, "VEK.ROADS", "",
       TQ_INVALID_ARGUMENT},
      {"kind 0", 0, "VEK.ROADS", nullptr, TQ_INVALID_ARGUMENT},
      {"kind 3", 3, "VEK.ROADS", "SHAPE", TQ_INVALID_ARGUMENT},
      {"no table", TQ_LOGINFO_TARGET_TABLE, nullptr, nullptr, TQ_NULL_ARGUMENT},
  };
  for (const Refusal& r : refusals) {
    EXPECT_EQ(TQ_loginfo_set_target_object(li, r.kind, r.table, r.column), r.code) << r.what;
    ASSERT_EQ(TQ_loginfo_get_target_object(li, &kind, table, column), 0);
    EXPECT_STREQ(table, "VEK.PARCELS") << r.what << " changes nothing";
  }

  EXPECT_EQ(TQ_loginfo_get_name(li, nullptr), TQ_NULL_ARGUMENT);
  EXPECT_EQ(TQ_loginfo_set_name(li, nullptr), TQ_NULL_ARGUMENT);
  TQ_loginfo_free(li);

  // Any call on no object, or on one that is not a log-file object, gives its own code.
  TQ_LOGINFO fake{};
  // The zeroed struct is a valid pointer, so the calls have to recognise an object by its contents
  // and not just by the pointer being set.
  for (TQ_LOGINFO* dead : {static_cast<TQ_LOGINFO*>(nullptr), &fake}) {
    EXPECT_EQ(TQ_loginfo_get_id(dead, &id), kLogDead);
    EXPECT_EQ(TQ_loginfo_get_name(dead, name), kLogDead);
    EXPECT_EQ(TQ_loginfo_set_name(dead, "A"), kLogDead);
    EXPECT_EQ(TQ_loginfo_set_persistence(dead, 1), kLogDead);
    // The answer is a plain yes or no with no room for an error code, so a dead object reads as
    // not persistent.
    EXPECT_EQ(TQ_loginfo_is_persistent(dead), 0);
    EXPECT_EQ(TQ_loginfo_get_target_object(dead, &kind, table, column), kLogDead);
    EXPECT_EQ(TQ_loginfo_set_target_object(dead, 1, "T", nullptr), kLogDead);
    // Kind 9 is out of range as well, yet the dead-object code is expected: the object is checked
    // before the arguments.
    EXPECT_EQ(TQ_loginfo_set_target_object(dead, 9, "T", nullptr), kLogDead);
    TQ_loginfo_free(dead);  // nothing happens
  }
  EXPECT_EQ(TQ_loginfo_create(nullptr), TQ_NULL_ARGUMENT);
  // The count of 3 must not be followed when there is no array behind it.
  TQ_loginfo_free_list(nullptr, 3);
}

TEST(VekapiStateInfo, NewStateIsTheOpenBaseState) {
  TQ_STATEINFO* si = nullptr;
  ASSERT_EQ(TQ_stateinfo_create(&si), 0);
  int32_t id = -1;
  EXPECT_EQ(TQ_stateinfo_get_id(si, &id), 0);
  EXPECT_EQ(id, 0);
  EXPECT_NE(TQ_stateinfo_is_open(si), 0);
  // The field is written directly, with no setter in between. A nonzero closing time alone turns
  // the answer from open to closed.
  si->closing_time = 1;
  EXPECT_EQ(TQ_stateinfo_is_open(si), 0);
  EXPECT_EQ(TQ_stateinfo_get_id(si, nullptr), TQ_NULL_ARGUMENT);

  TQ_STATEINFO fake{};
  for (TQ_STATEINFO* dead : {static_cast<TQ_STATEINFO*>(nullptr), &fake}) {
    EXPECT_EQ(TQ_stateinfo_get_id(dead, &id), kStateDead);
    EXPECT_EQ(TQ_stateinfo_is_open(dead), 0);
    TQ_stateinfo_free(dead);
  }
  // A list frees each object with its lineage.
  auto** list = static_cast<TQ_STATEINFO**>(std::calloc(2, sizeof(TQ_STATEINFO*)));
  // The array takes over si, so the test does not free it again. The array and the lineage come
  // from calloc because the library releases memory that it did not allocate here.
  list[0] = si;
  ASSERT_EQ(TQ_stateinfo_create(&list[1]), 0);
  list[1]->lineage = static_cast<uint8_t*>(std::calloc(4, 1));
  TQ_state_free_info_list(2, list);
  EXPECT_EQ(TQ_stateinfo_create(nullptr), TQ_NULL_ARGUMENT);
}

TEST(VekapiVersionInfo, NamesAccessStatesAndCopies) {
  TQ_VERSIONINFO* vi = nullptr;
  ASSERT_EQ(TQ_versioninfo_create(&vi), 0);
  char name[TQ_VERSIONINFO_NAME_ROOM];
  int32_t access = -1, state = -1;
  EXPECT_EQ(TQ_versioninfo_get_access(vi, &access), 0);
  EXPECT_EQ(access, TQ_VERSION_ACCESS_PUBLIC);

  struct Name {
    const char* set;
    int code;
    const char* got;  // what get_name gives after it
  } names[] = {
      {"EDITS", 0, "EDITS"},
      {"SCOTT.EDITS", 0, "SCOTT.EDITS"},
      {"SCOTT.A.B", 0, "SCOTT.A.B"},  // the owner ends at the first dot
      {"", TQ_INVALID_VERSION_NAME, "SCOTT.A.B"},
      {".EDITS", TQ_INVALID_VERSION_NAME, "SCOTT.A.B"},
      {"SCOTT.", TQ_INVALID_VERSION_NAME, "SCOTT.A.B"},
  };
  // Order matters in this table: the three refused names must all leave "SCOTT.A.B", the last name
  // accepted before them.
  for (const Name& n : names) {
    EXPECT_EQ(TQ_versioninfo_set_name(vi, n.set), n.code) << n.set;
    ASSERT_EQ(TQ_versioninfo_get_name(vi, name), 0);
    EXPECT_STREQ(name, n.got) << n.set;
  }
  // An owner of 31, a dot and a name of 63 make 95 characters, so TQ_VERSIONINFO_NAME_ROOM has to
  // hold at least 96 with the terminating null.
  const std::string longest(63, 'V'), owner(31, 'O');
  ASSERT_EQ(TQ_versioninfo_set_name(vi, (owner + "." + longest).c_str()), 0);
  ASSERT_EQ(TQ_versioninfo_get_name(vi, name), 0);
  EXPECT_EQ(name, owner + "." + longest) << "the longest name fits its room";
  // At 64 characters this is shorter than the 95 accepted above, so the limit applies to the name
  // part by itself and not to the total. The next line does the same for an owner of 32.
  EXPECT_EQ(TQ_versioninfo_set_name(vi, (longest + "V").c_str()), TQ_INVALID_VERSION_NAME);
  EXPECT_EQ(TQ_versioninfo_set_name(vi, (owner + "O." + longest).c_str()), TQ_INVALID_VERSION_NAME);

  EXPECT_EQ(TQ_versioninfo_set_description(vi, std::string(63, 'd').c_str()), 0);
  EXPECT_EQ(TQ_versioninfo_set_description(vi, std::string(64, 'd').c_str()), TQ_INVALID_ARGUMENT);
  // Read from the field itself, this shows that the refused 64 characters did not overwrite the 63
  // stored before.
  EXPECT_EQ(std::string(vi->description), std::string(63, 'd'));

  // Access lives in the status word's low bits; the others stay the caller's.
  vi->status = 0x100;
  // Bit 0x100 lies outside the access values, so a setter that assigned the whole status word
  // would lose it and fail the last check of the loop.
  for (int32_t a :
       {TQ_VERSION_ACCESS_PRIVATE, TQ_VERSION_ACCESS_PROTECTED, TQ_VERSION_ACCESS_PUBLIC}) {
    ASSERT_EQ(TQ_versioninfo_set_access(vi, a), 0);
    ASSERT_EQ(TQ_versioninfo_get_access(vi, &access), 0);
    EXPECT_EQ(access, a);
    EXPECT_EQ(vi->status & 0x100u, 0x100u);
  }
  EXPECT_EQ(TQ_versioninfo_set_access(vi, 3), TQ_INVALID_ARGUMENT);
  EXPECT_EQ(TQ_versioninfo_set_access(vi, -1), TQ_INVALID_ARGUMENT);

  ASSERT_EQ(TQ_versioninfo_set_state_id(vi, 42), 0);
  EXPECT_EQ(TQ_versioninfo_set_state_id(vi, -1), TQ_INVALID_STATEID);
  ASSERT_EQ(TQ_versioninfo_get_state_id(vi, &state), 0);
  // The refused -1 came after 42 was stored, so this also proves that a refusal keeps the old
  // state id.
  EXPECT_EQ(state, 42);

  TQ_VERSIONINFO* copy = nullptr;
  ASSERT_EQ(TQ_versioninfo_create(&copy), 0);
  ASSERT_EQ(TQ_versioninfo_duplicate(vi, copy), 0);
  // Comparing raw bytes covers the whole struct, including fields that have no getter, so
  // duplicate must copy everything and not field by field through the API.
  EXPECT_EQ(std::memcmp(vi, copy, sizeof *vi), 0);
  // Source and destination may be the same object.
  EXPECT_EQ(TQ_versioninfo_duplicate(vi, vi), 0);

  TQ_VERSIONINFO fake{};
  for (TQ_VERSIONINFO* dead : {static_cast<TQ_VERSIONINFO*>(nullptr), &fake}) {
    // The dead object is tried as destination and then as source, since either one must be caught
    // before anything is copied.
    EXPECT_EQ(TQ_versioninfo_duplicate(vi, dead), kVersionDead);
    EXPECT_EQ(TQ_versioninfo_duplicate(dead, copy), kVersionDead);
    EXPECT_EQ(TQ_versioninfo_get_name(dead, name), kVersionDead);
    EXPECT_EQ(TQ_versioninfo_set_name(dead, "A"), kVersionDead);
    EXPECT_EQ(TQ_versioninfo_set_description(dead, "A"), kVersionDead);
    EXPECT_EQ(TQ_versioninfo_get_access(dead, &access), kVersionDead);
    EXPECT_EQ(TQ_versioninfo_set_access(dead, 0), kVersionDead);
    EXPECT_EQ(TQ_versioninfo_get_state_id(dead, &state), kVersionDead);
    EXPECT_EQ(TQ_versioninfo_set_state_id(dead, 1), kVersionDead);
    TQ_versioninfo_free(dead);
  }
  // With a live object a missing argument has its own code, distinct from kVersionDead.
  EXPECT_EQ(TQ_versioninfo_get_name(vi, nullptr), TQ_NULL_ARGUMENT);
  EXPECT_EQ(TQ_versioninfo_set_name(vi, nullptr), TQ_NULL_ARGUMENT);
  TQ_versioninfo_free(copy);
  TQ_versioninfo_free(vi);
}

}  // namespace
