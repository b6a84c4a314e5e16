// Client API calls this command uses that a given build of the library may not carry yet.
// They are declared weak: where the library lacks one its address is null and the operation
// answers -210 ("The operation requested is unsupported") instead of failing to link.
#pragma once

#include <stdint.h>

#include "vek/tq_records.h"
#include "vekapi/tq_api.h"

extern "C" {
int TQ_table_truncate(TQ_CONNECTION* connection, const char* table) __attribute__((weak));
int TQ_table_update_dbms_stats(TQ_CONNECTION* connection, const char* table, const char* index,
                               const char* mode, int32_t mask) __attribute__((weak));
int TQ_table_create_view(TQ_CONNECTION* connection, const char* view, int16_t view_count,
                         int16_t table_count, char** view_columns, char** table_columns,
                         const TQ_SQL_CONSTRUCT* construct) __attribute__((weak));
int TQ_table_create_mv_view(TQ_CONNECTION* connection, const char* table, const char* view)
    __attribute__((weak));
int TQ_table_delete_mv_view(TQ_CONNECTION* connection, const char* table) __attribute__((weak));
int TQ_table_get_mvedit_states(TQ_CONNECTION* connection, const char* table,
                               TQ_STATEINFO*** states, int32_t* count) __attribute__((weak));
void TQ_state_free_info_list(int32_t count, TQ_STATEINFO** states) __attribute__((weak));
}

namespace vek::vektable {

// -210 when the library lacks the call.
inline constexpr int kUnsupported = -210;

template <typename F>
bool carried(F* call) {
  return call != nullptr;
}

}  // namespace vek::vektable
