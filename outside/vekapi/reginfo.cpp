// The registration description object: a tagged TQ_REGINFO read and set field by field.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "outside/vekapi/api_internal.h"
#include "outside/vekapi/names.h"
#include "vek/vek_codes.h"
#include "vekapi/tq_reginfo_api.h"

using namespace vekapi;

namespace {

constexpr char kTag[4] = {'R', 'e', 'G', '\0'};
// Written over kTag just before the memory is released, so the tag of a freed object no longer
// matches.
constexpr char kFreedTag[4] = {'G', 'e', 'R', '\0'};

int check(const TQ_REGINFO* ri) { return tagged(ri, kTag) ? 0 : kRegInfoNotInitialized; }

// Checks the object first and the output pointers second, so a bad object wins over a null
// argument. The fold is true as soon as one pointer in the pack is null.
template <typename... P>
int check(const TQ_REGINFO* ri, const P*... out) {
  if (int rc = check(ri); rc != 0) return rc;
  return ((out == nullptr) || ...) ? TQ_NULL_ARGUMENT : 0;
}

// Both bits must be set: TQ_REG_ROWID_BY_VEK without TQ_REG_ROWID_COLUMN does not count. Row
// locking depends on this answer.
bool by_vek(const TQ_REGINFO* ri) {
  constexpr int32_t both = TQ_REG_ROWID_COLUMN | TQ_REG_ROWID_BY_VEK;
  return (ri->object_flags & both) == both;
}

}  // namespace

extern "C" {

int TQ_reginfo_create(TQ_REGINFO** reginfo) {
  if (reginfo == nullptr) return TQ_NULL_ARGUMENT;
  *reginfo = nullptr;
  // Zeroed memory gives empty names, no flags and registration id 0, which TQ_registration_alter
  // refuses; only the fields that start otherwise are set below.
  auto* ri = static_cast<TQ_REGINFO*>(std::calloc(1, sizeof(TQ_REGINFO)));
  if (ri == nullptr) return TQ_CLIENT_OUT_OF_MEMORY;
  std::memcpy(ri->tag, kTag, 4);
  ri->minimum_id = 1;
  ri->permissions = -1;
  *reginfo = ri;
  return 0;
}

// Only a tagged object is released, so null and untagged memory are left alone.
void TQ_reginfo_free(TQ_REGINFO* reginfo) {
  if (reginfo == nullptr || check(reginfo) != 0) return;
  std::memcpy(reginfo->tag, kFreedTag, 4);
  std::free(reginfo);
}

// Copies the whole record, registration id and flags included, so nothing of the target's old
// content survives. Both sides must already be created; the target is not allocated here.
int TQ_reginfo_duplicate(const TQ_REGINFO* source, TQ_REGINFO* target) {
  if (int rc = check(source); rc != 0) return rc;
  if (int rc = check(target); rc != 0) return rc;
  // memcpy must not be given overlapping memory, so copying an object onto itself is skipped.
  if (source != target) std::memcpy(target, source, sizeof *target);
  return 0;
}

int TQ_reginfo_get_id(const TQ_REGINFO* ri, int32_t* registration_id) {
  if (int rc = check(ri, registration_id); rc != 0) return rc;
  *registration_id = ri->registration_id;
  return 0;
}

int TQ_reginfo_get_access(const TQ_REGINFO* ri, int32_t* privileges) {
  if (int rc = check(ri, privileges); rc != 0) return rc;
  *privileges = ri->permissions;
  return 0;
}

int TQ_reginfo_get_minimum_id(const TQ_REGINFO* ri, int32_t* minimum_id) {
  // The field is unsigned while the interface is signed; the setter stores only 1 and above from
  // an int32_t, so its values come back unchanged.
  if (int rc = check(ri, minimum_id); rc != 0) return rc;
  *minimum_id = static_cast<int32_t>(ri->minimum_id);
  return 0;
}

int TQ_reginfo_set_minimum_id(TQ_REGINFO* ri, int32_t minimum_id) {
  if (int rc = check(ri); rc != 0) return rc;
  if (minimum_id < 1) return TQ_INVALID_ARGUMENT;
  ri->minimum_id = static_cast<uint32_t>(minimum_id);
  return 0;
}

// The stored date is taken as seconds since the epoch and broken down in the process's local time
// zone, so the same record can read differently on two machines.
int TQ_reginfo_get_reg_date(const TQ_REGINFO* ri, struct tm* date) {
  if (int rc = check(ri, date); rc != 0) return rc;
  std::time_t t = static_cast<std::time_t>(ri->registration_date);
  struct tm out {};
  // The result goes into a local first, so the caller's struct stays as it was when the conversion
  // fails.
  if (localtime_r(&t, &out) == nullptr) return TQ_FAILURE;
  *date = out;
  return 0;
}

// No size is passed in: the caller's buffer must have room for the whole description field.
int TQ_reginfo_get_description(const TQ_REGINFO* ri, char* description) {
  if (int rc = check(ri, description); rc != 0) return rc;
  copy_field(description, ri->description);
  return 0;
}

// Null clears the description. A text that leaves no room for its terminator is refused, and the
// old description stays, because copy_text checks the length before it writes.
int TQ_reginfo_set_description(TQ_REGINFO* ri, const char* description) {
  if (int rc = check(ri); rc != 0) return rc;
  return copy_text(ri->description, sizeof ri->description, description) ? 0 : TQ_INVALID_ARGUMENT;
}

int TQ_reginfo_get_creation_keyword(const TQ_REGINFO* ri, char* keyword) {
  if (int rc = check(ri, keyword); rc != 0) return rc;
  copy_field(keyword, ri->config_keyword);
  return 0;
}

int TQ_reginfo_set_creation_keyword(TQ_REGINFO* ri, const char* keyword) {
  if (int rc = check(ri); rc != 0) return rc;
  // Null or an empty keyword skips the identifier check and clears the field; otherwise at most 31
  // characters pass.
  if (keyword != nullptr && *keyword != '\0' && !is_identifier(keyword, 31))
    return TQ_INVALID_ARGUMENT;
  return copy_text(ri->config_keyword, sizeof ri->config_keyword, keyword) ? 0
                                                                           : TQ_INVALID_ARGUMENT;
}

int TQ_reginfo_get_table_name(const TQ_REGINFO* ri, char* table) {
  if (int rc = check(ri, table); rc != 0) return rc;
  // The fields may lack a terminator, so %s must work on these terminated copies and not on the
  // record.
  char owner[sizeof ri->owner];
  char name[sizeof ri->table_name];
  copy_field(owner, ri->owner);
  copy_field(name, ri->table_name);
  // Without an owner the bare table name is given, so there is no leading dot; the result can be
  // passed back to TQ_reginfo_set_table_name.
  if (owner[0] != '\0')
    std::snprintf(table, 226, "%s.%s", owner, name);
  else
    std::snprintf(table, 226, "%s", name);
  return 0;
}

int TQ_reginfo_set_table_name(TQ_REGINFO* ri, const char* table) {
  if (int rc = check(ri, table); rc != 0) return rc;
  char owner[sizeof ri->owner];
  char name[sizeof ri->table_name];
  // Splitting into locals means that a refused name changes neither field. A name without a dot
  // also replaces the former owner with an empty one.
  if (!split_qualified_name(table, owner, sizeof owner, name, sizeof name)) return kNotAnIdentifier;
  std::memcpy(ri->owner, owner, sizeof owner);
  std::memcpy(ri->table_name, name, sizeof name);
  return 0;
}

int TQ_reginfo_get_rowid_column(const TQ_REGINFO* ri, char* column, int32_t* type) {
  if (int rc = check(ri, column, type); rc != 0) return rc;
  // The flag decides, not the text: a name left in the field is not reported while the flag is
  // clear.
  if ((ri->object_flags & TQ_REG_ROWID_COLUMN) == 0) {
    column[0] = '\0';
    *type = TQ_REGINFO_ROWID_NONE;
    return 0;
  }
  copy_field(column, ri->rowid_column);
  *type = by_vek(ri) ? TQ_REGINFO_ROWID_VEK : TQ_REGINFO_ROWID_USER;
  return 0;
}

int TQ_reginfo_set_rowid_column(TQ_REGINFO* ri, const char* column, int32_t type) {
  if (int rc = check(ri); rc != 0) return rc;
  // Removing the row id column also drops row locking, which cannot stand without a row id kept by
  // vek. The column argument is not looked at here and may be null.
  if (type == TQ_REGINFO_ROWID_NONE) {
    ri->rowid_column[0] = '\0';
    ri->object_flags &= ~(TQ_REG_ROWID_COLUMN | TQ_REG_ROWID_BY_VEK | TQ_REG_ROW_LOCKING);
    return 0;
  }
  if (type != TQ_REGINFO_ROWID_VEK && type != TQ_REGINFO_ROWID_USER) return TQ_INVALID_ARGUMENT;
  if (column == nullptr) return TQ_NULL_ARGUMENT;
  if (!is_identifier(column, sizeof ri->rowid_column - 1)) return kNotAnIdentifier;
  // The result needs no test, as is_identifier has just bounded the length to the field.
  copy_text(ri->rowid_column, sizeof ri->rowid_column, column);
  ri->object_flags |= TQ_REG_ROWID_COLUMN;
  if (type == TQ_REGINFO_ROWID_VEK) {
    ri->object_flags |= TQ_REG_ROWID_BY_VEK;
  } else {
    // A change from the vek kind to the user kind must clear row locking too, or the flags would
    // hold a pair that TQ_reginfo_set_row_locking refuses.
    ri->object_flags &= ~(TQ_REG_ROWID_BY_VEK | TQ_REG_ROW_LOCKING);
  }
  return 0;
}

// This test and the two after it answer 0 for an invalid object as well as for a clear flag.
int TQ_reginfo_is_multiversion(const TQ_REGINFO* ri) {
  return check(ri) == 0 && (ri->object_flags & TQ_REG_MULTIVERSION) != 0;
}

int TQ_reginfo_has_layer(const TQ_REGINFO* ri) {
  return check(ri) == 0 && (ri->object_flags & TQ_REG_LAYER_TABLE) != 0;
}

int TQ_reginfo_is_row_locking(const TQ_REGINFO* ri) {
  return check(ri) == 0 && (ri->object_flags & TQ_REG_ROW_LOCKING) != 0;
}

int TQ_reginfo_set_multiversion(TQ_REGINFO* ri, int32_t on) {
  if (int rc = check(ri); rc != 0) return rc;
  if (on != 0)
    ri->object_flags |= TQ_REG_MULTIVERSION;
  else
    ri->object_flags &= ~TQ_REG_MULTIVERSION;
  return 0;
}

int TQ_reginfo_set_row_locking(TQ_REGINFO* ri, int32_t on) {
  if (int rc = check(ri); rc != 0) return rc;
  if (on == 0) {
    ri->object_flags &= ~TQ_REG_ROW_LOCKING;
    return 0;
  }
  // Row locking needs a vek-kept row id column, so TQ_reginfo_set_rowid_column has to come first.
  // Switching it off above has no such condition.
  if (!by_vek(ri)) return TQ_INVALID_ARGUMENT;
  ri->object_flags |= TQ_REG_ROW_LOCKING;
  return 0;
}

int TQ_reginfo_get_application_id(const TQ_REGINFO* ri, int32_t* id, int32_t* ddl, int32_t* dml) {
  if (int rc = check(ri, id, ddl, dml); rc != 0) return rc;
  *id = TQ_reg_application_id(ri->object_flags);
  *ddl = (ri->object_flags & TQ_REG_APP_DDL_LOCK) != 0 ? 1 : 0;
  *dml = (ri->object_flags & TQ_REG_APP_DML_LOCK) != 0 ? 1 : 0;
  return 0;
}

int TQ_reginfo_set_application_id(TQ_REGINFO* ri, int32_t id, int32_t ddl, int32_t dml) {
  if (int rc = check(ri); rc != 0) return rc;
  if (id < TQ_REG_APP_NONE || id > TQ_REG_APP_MAX) return TQ_INVALID_ARGUMENT;
  // Without an application nothing can be restricted to it.
  if (id == TQ_REG_APP_NONE && (ddl != 0 || dml != 0)) return TQ_INVALID_ARGUMENT;
  // The new flags are built in a local from the old ones without the application bits and locks,
  // so the row id, multiversion and layer flags survive and an earlier application leaves nothing
  // behind.
  int32_t flags = ri->object_flags & ~(TQ_REG_APP_BITS | TQ_REG_APP_DDL_LOCK | TQ_REG_APP_DML_LOCK);
  // The id shares the flag word with the single-bit flags, so it is shifted into its own field;
  // the range check above keeps it from spilling into its neighbours.
  if (id != TQ_REG_APP_NONE) flags |= id << TQ_REG_APP_SHIFT;
  if (ddl != 0) flags |= TQ_REG_APP_DDL_LOCK;
  if (dml != 0) flags |= TQ_REG_APP_DML_LOCK;
  ri->object_flags = flags;
  return 0;
}

}  // extern "C"
