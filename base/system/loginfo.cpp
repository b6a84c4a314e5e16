// The log-file description object's tagged operations. Creating, opening and combining log
// files belongs to the log-file code, which reads and writes the record's fields directly.
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/system/fixed_text.h"
#include "base/system/result_codes.h"
#include "vek/tqs_loginfo.h"
#include "vek/vek_codes.h"

namespace {

// Creates, copies, reads and changes a log-file description held in one flat record.
// TQS_loginfo_create stamps a four-byte tag into the record, and the getters, the setters and the
// copy refuse a null object or one without that tag before they look at their other arguments.
// Setters check all input before they write, so a refused call leaves the record as it was. Target
// kind and persistence share the flags word, so a change to one has to preserve the other.
bool S_live(const TQ_LOGINFO* object) {
  return object != nullptr && std::memcmp(object->tag, TQ_LOGINFO_TAG, 4) == 0;
}

// The record's names must arrive whole: a longer one is refused, not cut.
bool S_fits(const char* text, size_t size) { return std::strlen(text) < size; }

// The record is written to log files whole, so the rest of each field is zeroed.
void S_store(char* field, size_t size, std::string_view text) {
  // Nothing is reported back from here, so the setters run S_fits on a caller's text first.
  vek::tqs::store_text(field, size, text, vek::tqs::TooLong::kRefuse, true);
}

}  // namespace

extern "C" int TQS_loginfo_create(TQ_LOGINFO** object) {
  if (object == nullptr) return TQ_NULL_ARGUMENT;
  // Zeroed memory gives empty names and no flags, which the getters report as a table target with
  // persistence off.
  auto* created = static_cast<TQ_LOGINFO*>(std::calloc(1, sizeof(TQ_LOGINFO)));
  if (created == nullptr) return vek::kOutOfMemory;
  std::memcpy(created->tag, TQ_LOGINFO_TAG, 4);
  *object = created;
  return TQ_SUCCESS;
}

// Does not test the tag, unlike the other operations: the pointer must be null or come from
// TQS_loginfo_create, and may be freed only once.
extern "C" void TQS_loginfo_free(TQ_LOGINFO* object) {
  if (object == nullptr) return;
  std::memcpy(object->tag, TQ_LOGINFO_FREED_TAG, 4);
  std::free(object);
}

extern "C" int TQS_loginfo_copy(const TQ_LOGINFO* source, TQ_LOGINFO* target) {
  if (!S_live(source) || !S_live(target)) return TQ_LOG_NOT_INITIALIZED;
  // Copies the whole record, including the log-file id and flags. The target must already be a
  // created object; copying an object onto itself is skipped because memcpy does not allow
  // overlapping ranges.
  if (source != target) std::memcpy(target, source, sizeof(TQ_LOGINFO));
  return TQ_SUCCESS;
}

extern "C" int TQS_loginfo_get_id(const TQ_LOGINFO* object, int32_t* id) {
  if (!S_live(object)) return TQ_LOG_NOT_INITIALIZED;
  if (id == nullptr) return TQ_NULL_ARGUMENT;
  *id = object->logfile_id;
  return TQ_SUCCESS;
}

extern "C" int TQS_loginfo_get_name(const TQ_LOGINFO* object, char* name) {
  if (!S_live(object)) return TQ_LOG_NOT_INITIALIZED;
  if (name == nullptr) return TQ_NULL_ARGUMENT;
  // Copies the full field whatever the length of the name, so the caller's buffer must hold
  // TQ_LOG_NAME_SIZE bytes. The last byte is forced to zero because other code writes the field
  // directly.
  std::memcpy(name, object->name, TQ_LOG_NAME_SIZE);
  name[TQ_LOG_NAME_SIZE - 1] = '\0';
  return TQ_SUCCESS;
}

extern "C" int TQS_loginfo_set_name(TQ_LOGINFO* object, const char* name) {
  if (!S_live(object)) return TQ_LOG_NOT_INITIALIZED;
  if (name == nullptr) return TQ_NULL_ARGUMENT;
  if (!S_fits(name, TQ_LOG_NAME_SIZE)) return TQ_INVALID_ARGUMENT;
  S_store(object->name, TQ_LOG_NAME_SIZE, name);
  return TQ_SUCCESS;
}

extern "C" int TQS_loginfo_get_target_object(const TQ_LOGINFO* object, int* kind, char* table,
                                             char* column) {
  if (!S_live(object)) return TQ_LOG_NOT_INITIALIZED;
  if (kind == nullptr || table == nullptr || column == nullptr) return TQ_NULL_ARGUMENT;
  *kind = (object->flags & TQ_LOG_LAYER_FIDS) != 0 ? TQ_LOG_TARGET_LAYER : TQ_LOG_TARGET_TABLE;
  // Both buffers must have the full field sizes, as in TQS_loginfo_get_name. For a table set
  // through the setter below, the column comes back empty.
  std::memcpy(table, object->target_table, TQ_LOG_NAME_SIZE);
  table[TQ_LOG_NAME_SIZE - 1] = '\0';
  std::memcpy(column, object->target_column, TQ_LOG_COLUMN_SIZE);
  column[TQ_LOG_COLUMN_SIZE - 1] = '\0';
  return TQ_SUCCESS;
}

extern "C" int TQS_loginfo_set_target_object(TQ_LOGINFO* object, int kind, const char* table,
                                             const char* column) {
  if (!S_live(object)) return TQ_LOG_NOT_INITIALIZED;
  if ((kind != TQ_LOG_TARGET_TABLE && kind != TQ_LOG_TARGET_LAYER) || table == nullptr) {
    return TQ_NULL_ARGUMENT;
  }
  const bool layer = kind == TQ_LOG_TARGET_LAYER;
  // A layer needs a column name. For a table the column argument is ignored and may be null.
  if (layer && (column == nullptr || column[0] == '\0')) return TQ_INVALID_ARGUMENT;
  if (!S_fits(table, TQ_LOG_NAME_SIZE) || (layer && !S_fits(column, TQ_LOG_COLUMN_SIZE))) {
    return TQ_INVALID_ARGUMENT;
  }
  // Only the persistence bit survives; the rest of the word is rebuilt, so the layer and table
  // bits are not set together. A persistent layer changed to a table ends with the persistence and
  // table bits and a cleared column.
  const uint32_t persistent = object->flags & TQ_LOG_PERSISTENT;
  if (layer) {
    object->flags = persistent | TQ_LOG_LAYER_FIDS;
    S_store(object->target_column, TQ_LOG_COLUMN_SIZE, column);
  } else {
    object->flags = persistent | TQ_LOG_TABLE_ROWIDS;
    S_store(object->target_column, TQ_LOG_COLUMN_SIZE, "");
  }
  S_store(object->target_table, TQ_LOG_NAME_SIZE, table);
  return TQ_SUCCESS;
}

extern "C" int TQS_loginfo_get_persistence(const TQ_LOGINFO* object, int* value) {
  if (!S_live(object)) return TQ_LOG_NOT_INITIALIZED;
  if (value == nullptr) return TQ_NULL_ARGUMENT;
  *value = (object->flags & TQ_LOG_PERSISTENT) != 0 ? TQ_LOG_PERSISTENCE_ON
                                                     : TQ_LOG_PERSISTENCE_OFF;
  return TQ_SUCCESS;
}

// Changes the one bit and leaves the target bits alone. A value other than the two constants is
// refused without touching the record.
extern "C" int TQS_loginfo_set_persistence(TQ_LOGINFO* object, int value) {
  if (!S_live(object)) return TQ_LOG_NOT_INITIALIZED;
  if (value == TQ_LOG_PERSISTENCE_ON) {
    object->flags |= TQ_LOG_PERSISTENT;
  } else if (value == TQ_LOG_PERSISTENCE_OFF) {
    object->flags &= ~static_cast<uint32_t>(TQ_LOG_PERSISTENT);
  } else {
    return TQ_INVALID_ARGUMENT;
  }
  return TQ_SUCCESS;
}
