// What the tests of versioned tables share: one integer from a query, the (row, value) pairs a
// query yields, what the reference model says a state sees, and a new child state.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "dblayer/oci8/core/db_sda.h"
#include "tests/support/db_host.h"
#include "tests/support/version_model.h"
#include "vek/db_version.h"
#include "vek/tqs_varlong.h"

namespace vek::test::mvtable {

// The first column of the query's one row, -1 when it fails.
inline int32_t number(DB_SESSION* s, const std::string& sql) {
  DB_SDA sda;
  db_sda_init(s, &sda);
  sda.define_slots = 1;
  int32_t v = -1;
  if (db_sda_prepare_stmt(&sda, sql.c_str()) != 0 ||
      db_sda_define_by_pos(&sda, 1, &v, sizeof v, SQLT_INT, nullptr, nullptr, nullptr) != 0 ||
      db_sda_execute_stmt(&sda, 1, DB_EXEC_EXACT_FETCH) != 0)
    v = -1;
  db_sda_free(&sda);
  return v;
}

// The two integer columns of the query's rows, sorted.
inline vek::test::VersionModel::Result pairs(DB_SESSION* s, const std::string& sql) {
  DB_SDA sda;
  db_sda_init(s, &sda);
  sda.define_slots = 2;
  int32_t r = 0, v = 0;
  vek::test::VersionModel::Result out;
  EXPECT_EQ(db_sda_prepare_stmt(&sda, sql.c_str()), 0);
  db_sda_define_by_pos(&sda, 1, &r, sizeof r, SQLT_INT, nullptr, nullptr, nullptr);
  db_sda_define_by_pos(&sda, 2, &v, sizeof v, SQLT_INT, nullptr, nullptr, nullptr);
  EXPECT_EQ(db_sda_execute_stmt(&sda, 0, DB_EXEC_NORMAL), 0) << s->xerr.message;
  while (db_sda_fetch_stmt(&sda, 1) == 0) out.emplace_back(r, v);
  db_sda_free(&sda);
  std::sort(out.begin(), out.end());
  return out;
}

// The (row, value) pairs the model says the state sees.
inline vek::test::VersionModel::Result model_pairs(const vek::test::VersionModel& m,
                                                   int32_t state) {
  vek::test::VersionModel::Result out;
  for (const auto& [row, version] : m.view(state)) out.emplace_back(row, version.value);
  return out;
}

// A new open state under parent, committed: its id.
inline int32_t child(DB_SESSION* s, int32_t parent) {
  std::vector<unsigned char> lineage(8);
  unsigned char* end = TQS_encode_varLONG(parent, lineage.data() + 1);
  lineage[0] = static_cast<unsigned char>(end - lineage.data() - 1);
  TQ_STATEINFO record{};
  record.lineage_length = 1;
  record.lineage = lineage.data();
  int32_t id = 0;
  EXPECT_EQ(DB_sp_states_def_insert(s, &record, &id), 0) << s->xerr.message;
  EXPECT_EQ(vek::test::exec(s, "COMMIT"), 0);
  return id;
}

}  // namespace vek::test::mvtable
