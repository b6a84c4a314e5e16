// The log-file description object over base/system's tagged TQ_LOGINFO.
#include <cstdlib>
#include <cstring>

#include "vek/vek_codes.h"
#include "vekapi/tq_loginfo_api.h"

namespace {

// base/system answers -999 without memory; the client's code is -13.
int mapped(int rc) { return rc == TQ_SERVER_OUT_OF_MEMORY ? TQ_CLIENT_OUT_OF_MEMORY : rc; }

}  // namespace

extern "C" {

// The out pointer is cleared before the system call, so after a failure the caller holds null and
// not a stale address.
int TQ_loginfo_create(TQ_LOGINFO** loginfo) {
  if (loginfo == nullptr) return TQ_NULL_ARGUMENT;
  *loginfo = nullptr;
  return mapped(TQS_loginfo_create(loginfo));
}

// An object is passed on only when its tag matches, so null and a pointer to something else are
// ignored.
void TQ_loginfo_free(TQ_LOGINFO* loginfo) {
  if (loginfo != nullptr && std::memcmp(loginfo->tag, TQ_LOGINFO_TAG, 4) == 0)
    TQS_loginfo_free(loginfo);
}

// Null entries are skipped by TQ_loginfo_free. The array itself goes to std::free, so it must come
// from the malloc family; with a count of 0 only the array is released.
void TQ_loginfo_free_list(TQ_LOGINFO** list, int32_t count) {
  if (list == nullptr) return;
  for (int32_t k = 0; k < count; ++k) TQ_loginfo_free(list[k]);
  std::free(list);
}

int TQ_loginfo_get_id(const TQ_LOGINFO* loginfo, int32_t* id) {
  return TQS_loginfo_get_id(loginfo, id);
}

int TQ_loginfo_get_name(const TQ_LOGINFO* loginfo, char* name) {
  return TQS_loginfo_get_name(loginfo, name);
}

int TQ_loginfo_set_name(TQ_LOGINFO* loginfo, const char* name) {
  return TQS_loginfo_set_name(loginfo, name);
}

// Gives 0 when the read fails as well as when persistence is off, so 0 does not prove that the
// object is usable.
int TQ_loginfo_is_persistent(const TQ_LOGINFO* loginfo) {
  int value = 0;
  return TQS_loginfo_get_persistence(loginfo, &value) == 0 && value == TQ_LOG_PERSISTENCE_ON;
}

int TQ_loginfo_set_persistence(TQ_LOGINFO* loginfo, int32_t persistent) {
  return TQS_loginfo_set_persistence(
      loginfo, persistent != 0 ? TQ_LOG_PERSISTENCE_ON : TQ_LOG_PERSISTENCE_OFF);
}

int TQ_loginfo_get_target_object(const TQ_LOGINFO* loginfo, int32_t* kind, char* table,
                                 char* column) {
  // The kind is optional: with null here the table and column can still be read.
  if (kind == nullptr) return TQS_loginfo_get_target_object(loginfo, nullptr, table, column);
  int k = 0;
  const int rc = TQS_loginfo_get_target_object(loginfo, &k, table, column);
  // The caller's kind is written only on success.
  if (rc == 0) *kind = k;
  return rc;
}

int TQ_loginfo_set_target_object(TQ_LOGINFO* loginfo, int32_t kind, const char* table,
                                 const char* column) {
  if (kind != TQ_LOGINFO_TARGET_TABLE && kind != TQ_LOGINFO_TARGET_LAYER) {
    const int rc = TQS_loginfo_get_id(loginfo, nullptr);  // the object's own check first
    return rc == TQ_LOG_NOT_INITIALIZED ? rc : TQ_INVALID_ARGUMENT;
  }
  // The column matters only for a layer target; for a table target it is replaced by null.
  return TQS_loginfo_set_target_object(loginfo, kind, table,
                                       kind == TQ_LOGINFO_TARGET_LAYER ? column : nullptr);
}

}  // extern "C"
