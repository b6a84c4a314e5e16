// Log-file description object: flags through the setters, tag checks, text bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "vek/tqs_loginfo.h"
#include "vek/vek_codes.h"

namespace {

// Exercises the log description object through its C-style API and also reads the struct's fields
// directly, so a setter's result is checked both in storage and through its getter. Tests start
// from Make, which creates the object and hands it to a unique_ptr that frees it through this
// deleter. The persistence and target settings share one flags word, so several checks compare the
// whole word after a call. Refused calls are followed by checks that the earlier contents remain.
struct Free {
  void operator()(TQ_LOGINFO* object) const { TQS_loginfo_free(object); }
};
using LogInfo = std::unique_ptr<TQ_LOGINFO, Free>;

// EXPECT is used because an ASSERT cannot return from a function with a result. If creation fails,
// the holder wraps null and the deleter is not run.
LogInfo Make() {
  TQ_LOGINFO* object = nullptr;
  EXPECT_EQ(TQS_loginfo_create(&object), TQ_SUCCESS);
  return LogInfo(object);
}

TEST(LogInfo, NewObjectIsEmptyTableTargetNotPersistent) {
  EXPECT_EQ(TQS_loginfo_create(nullptr), TQ_NULL_ARGUMENT);
  LogInfo log = Make();
  EXPECT_EQ(std::string(log->tag), "LoG");
  EXPECT_EQ(log->flags, 0u);
  int value = 0;
  ASSERT_EQ(TQS_loginfo_get_persistence(log.get(), &value), TQ_SUCCESS);
  EXPECT_EQ(value, TQ_LOG_PERSISTENCE_OFF);
  // The buffers start with text, so the empty strings expected below prove that the getter wrote
  // them.
  char table[TQ_LOG_NAME_SIZE] = "x", column[TQ_LOG_COLUMN_SIZE] = "x";
  ASSERT_EQ(TQS_loginfo_get_target_object(log.get(), &value, table, column), TQ_SUCCESS);
  EXPECT_EQ(value, TQ_LOG_TARGET_TABLE);
  EXPECT_STREQ(table, "");
  EXPECT_STREQ(column, "");
  char name[TQ_LOG_NAME_SIZE] = "x";
  ASSERT_EQ(TQS_loginfo_get_name(log.get(), name), TQ_SUCCESS);
  EXPECT_STREQ(name, "");
}

TEST(LogInfo, PersistenceAndTargetSetFlagsTogether) {
  LogInfo log = Make();
  ASSERT_EQ(TQS_loginfo_set_persistence(log.get(), 1), TQ_SUCCESS);
  // Kind 2 adds bit 4 to the persistence bit 1, giving 5. Kind 1 then swaps bit 4 for bit 2 and
  // keeps persistence, giving 3, and the column passed with it is dropped.
  ASSERT_EQ(TQS_loginfo_set_target_object(log.get(), 2, "GIS.ROADS", "SHAPE"), TQ_SUCCESS);
  EXPECT_EQ(log->flags, 5u);
  ASSERT_EQ(TQS_loginfo_set_target_object(log.get(), 1, "GIS.OWNERS", "IGNORED"), TQ_SUCCESS);
  EXPECT_EQ(log->flags, 3u);
  EXPECT_STREQ(log->target_column, "");
  EXPECT_STREQ(log->target_table, "GIS.OWNERS");

  ASSERT_EQ(TQS_loginfo_set_target_object(log.get(), 2, "GIS.ROADS", "SHAPE"), TQ_SUCCESS);
  // Value 2 turns persistence off by clearing bit 1 alone: 5 becomes 4, and the layer target with
  // its texts stays.
  ASSERT_EQ(TQS_loginfo_set_persistence(log.get(), 2), TQ_SUCCESS);
  EXPECT_EQ(log->flags, 4u);
  int kind = 0;
  char table[TQ_LOG_NAME_SIZE], column[TQ_LOG_COLUMN_SIZE];
  ASSERT_EQ(TQS_loginfo_get_target_object(log.get(), &kind, table, column), TQ_SUCCESS);
  EXPECT_EQ(kind, TQ_LOG_TARGET_LAYER);
  EXPECT_STREQ(table, "GIS.ROADS");
  EXPECT_STREQ(column, "SHAPE");
  EXPECT_EQ(TQS_loginfo_set_persistence(log.get(), 3), TQ_INVALID_ARGUMENT);
  EXPECT_EQ(log->flags, 4u);
}

TEST(LogInfo, RefusesBadArgumentsWithoutChange) {
  LogInfo log = Make();
  // A table target needs no column, so null is accepted here. This sets the state, table T and
  // flags 2, that the refused calls must leave as it is.
  ASSERT_EQ(TQS_loginfo_set_target_object(log.get(), 1, "T", nullptr), TQ_SUCCESS);
  const struct {
    const char* what;
    int kind;
    const char* table;
    const char* column;
    int expect;
  } cases[] = {
      {"kind 0", 0, "T2", "C", TQ_NULL_ARGUMENT},
      {"kind 3", 3, "T2", "C", TQ_NULL_ARGUMENT},
      {"null table", 1, nullptr, "C", TQ_NULL_ARGUMENT},
      {"layer without column", 2, "T2", nullptr, TQ_INVALID_ARGUMENT},
      {"layer with empty column", 2, "T2", "", TQ_INVALID_ARGUMENT},
  };
  // An unknown kind gives the null-argument code, while a layer's missing column gives the
  // invalid-argument code even when the pointer is null.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(TQS_loginfo_set_target_object(log.get(), c.kind, c.table, c.column), c.expect);
    EXPECT_STREQ(log->target_table, "T");
    EXPECT_EQ(log->flags, 2u);
  }
  EXPECT_EQ(TQS_loginfo_set_name(log.get(), nullptr), TQ_NULL_ARGUMENT);
  EXPECT_EQ(TQS_loginfo_get_name(log.get(), nullptr), TQ_NULL_ARGUMENT);
  EXPECT_EQ(TQS_loginfo_get_id(log.get(), nullptr), TQ_NULL_ARGUMENT);
  EXPECT_EQ(TQS_loginfo_get_persistence(log.get(), nullptr), TQ_NULL_ARGUMENT);
  int kind = 0;
  char table[TQ_LOG_NAME_SIZE];
  EXPECT_EQ(TQS_loginfo_get_target_object(log.get(), &kind, table, nullptr), TQ_NULL_ARGUMENT);
}

TEST(LogInfo, TextsThatDoNotFitAreRefused) {
  LogInfo log = Make();
  // One character less than the buffer size leaves just enough room for the terminating zero.
  const std::string longest(TQ_LOG_NAME_SIZE - 1, 'n');
  ASSERT_EQ(TQS_loginfo_set_name(log.get(), longest.c_str()), TQ_SUCCESS);
  char name[TQ_LOG_NAME_SIZE];
  ASSERT_EQ(TQS_loginfo_get_name(log.get(), name), TQ_SUCCESS);
  EXPECT_EQ(std::string(name), longest);
  EXPECT_EQ(TQS_loginfo_set_name(log.get(), (longest + "x").c_str()), TQ_INVALID_ARGUMENT);
  EXPECT_EQ(std::string(log->name), longest);

  const std::string column(TQ_LOG_COLUMN_SIZE, 'c');  // one too many
  EXPECT_EQ(TQS_loginfo_set_target_object(log.get(), 2, "T", column.c_str()),
            TQ_INVALID_ARGUMENT);
  EXPECT_EQ(TQS_loginfo_set_target_object(log.get(), 1, (longest + "x").c_str(), nullptr),
            TQ_INVALID_ARGUMENT);
  // The text lengths must be checked before the target bit is set, or a refused call would leave 2
  // or 4 here.
  EXPECT_EQ(log->flags, 0u);
}

TEST(LogInfo, EveryCheckingOperationRefusesAnUntaggedObject) {
  LogInfo good = Make();
  TQ_LOGINFO cleared{};  // e.g. cleared by hand
  TQ_LOGINFO freed{};
  // Four bytes take in the terminating zero. This tag is readable text but not LoG, so a check for
  // a non-empty tag alone would let it through.
  std::memcpy(freed.tag, "gOl", 4);
  int value = 0;
  int32_t id = 0;
  char text[TQ_LOG_NAME_SIZE], column[TQ_LOG_COLUMN_SIZE];
  // The cast gives the list one element type; a bare nullptr would stop the loop from compiling.
  for (TQ_LOGINFO* bad : {&cleared, &freed, static_cast<TQ_LOGINFO*>(nullptr)}) {
    SCOPED_TRACE(bad == nullptr ? "null" : bad->tag);
    EXPECT_EQ(TQS_loginfo_get_id(bad, &id), TQ_LOG_NOT_INITIALIZED);
    EXPECT_EQ(TQS_loginfo_get_name(bad, text), TQ_LOG_NOT_INITIALIZED);
    EXPECT_EQ(TQS_loginfo_set_name(bad, "n"), TQ_LOG_NOT_INITIALIZED);
    EXPECT_EQ(TQS_loginfo_get_target_object(bad, &value, text, column), TQ_LOG_NOT_INITIALIZED);
    EXPECT_EQ(TQS_loginfo_set_target_object(bad, 1, "t", ""), TQ_LOG_NOT_INITIALIZED);
    EXPECT_EQ(TQS_loginfo_get_persistence(bad, &value), TQ_LOG_NOT_INITIALIZED);
    EXPECT_EQ(TQS_loginfo_set_persistence(bad, 1), TQ_LOG_NOT_INITIALIZED);
    EXPECT_EQ(TQS_loginfo_copy(bad, good.get()), TQ_LOG_NOT_INITIALIZED);
    EXPECT_EQ(TQS_loginfo_copy(good.get(), bad), TQ_LOG_NOT_INITIALIZED);
  }
  EXPECT_EQ(cleared.tag[0], '\0');  // refused calls leave the object alone
  TQS_loginfo_free(nullptr);
}

TEST(LogInfo, CopyTakesEveryField) {
  LogInfo source = Make(), target = Make();
  TQS_loginfo_set_name(source.get(), "GIS.PARCELS_LOG");
  TQS_loginfo_set_target_object(source.get(), 2, "GIS.PARCELS", "SHAPE");
  source->logfile_id = 17;
  source->registration.registration_id = 5;
  std::strcpy(source->registration.table_name, "PARCELS");
  ASSERT_EQ(TQS_loginfo_copy(source.get(), target.get()), TQ_SUCCESS);
  // Comparing raw bytes finds a forgotten field without naming each one. It also covers padding
  // and the bytes behind the end of each text.
  EXPECT_EQ(std::memcmp(source.get(), target.get(), sizeof(TQ_LOGINFO)), 0);
  int32_t id = 0;
  ASSERT_EQ(TQS_loginfo_get_id(target.get(), &id), TQ_SUCCESS);
  EXPECT_EQ(id, 17);
}

}  // namespace
