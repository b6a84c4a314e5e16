// States and versions: their description objects and the calls over the connection.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "outside/vekapi/names.h"
#include "outside/vekapi/request_call.h"
#include "vekapi/tq_version_api.h"

using namespace vekapi;

namespace {

// Offers states and versions as C calls over tagged records that the caller creates and frees. An
// object gets its tag in the create call, has it checked before its fields are used, and loses it
// in the free call. A request writes its arguments in one lambda and, where an answer is expected,
// reads it in a second one into local storage. take_state or take_version moves that record into
// the caller's object only after success, so a failed request leaves the object as it was. The
// values of the enum are the request codes handed to request_call.
enum : int32_t {
  kVersionChangeState = 100,
  kVersionCreate = 101,
  kVersionGet = 104,
  kStateClose = 106,
  kStateCreate = 108,
  kStateOpen = 113,
  kStateGet = 116,
  kVersionGetLocks = 201,
};

constexpr int kStateInfoNotInitialized = -173;
constexpr int kVersionInfoNotInitialized = -180;
// check passes an object only when it carries the live form of its kind. The reversed form is
// written just before the memory is released, so it no longer matches.
constexpr char kStateTag[4] = {'S', 't', 'A', '\0'};
constexpr char kStateFreedTag[4] = {'A', 't', 'S', '\0'};
constexpr char kVersionTag[4] = {'V', 'e', 'R', '\0'};
constexpr char kVersionFreedTag[4] = {'R', 'e', 'V', '\0'};
// The two lowest bits of a version's status hold its access. The higher bits are not part of it
// and must survive a change of access.
constexpr uint32_t kAccessBits = 3;
constexpr int32_t kMaxLocks = 10000;

int check(const TQ_STATEINFO* s) { return tagged(s, kStateTag) ? 0 : kStateInfoNotInitialized; }
int check(const TQ_VERSIONINFO* v) {
  return tagged(v, kVersionTag) ? 0 : kVersionInfoNotInitialized;
}

// Tests the object first and the out pointers second, so a bad object is reported ahead of a null
// argument. The inner call has a single argument and therefore picks the plain overloads above,
// not this template again.
template <typename Record, typename... P>
int check(const Record* record, const P*... out) {
  if (int rc = check(record); rc != 0) return rc;
  return ((out == nullptr) || ...) ? TQ_NULL_ARGUMENT : 0;
}

// A state read off the wire replaces what the object held; the object keeps its tag.
void take_state(TQ_STATEINFO* object, const TQ_STATEINFO& record) {
  // The old lineage is released first because the assignment overwrites the pointer to it.
  // Afterwards the object owns the record's lineage, and the caller must not free that one.
  std::free(object->lineage);
  *object = record;
  // The assignment also copied the tag of the record, which nobody set to the live form here.
  // Without this line the next check would refuse the object.
  std::memcpy(object->tag, kStateTag, 4);
}

// Unlike take_state this has no inner allocation to release, so the plain assignment is enough
// before the tag is restored.
void take_version(TQ_VERSIONINFO* object, const TQ_VERSIONINFO& record) {
  *object = record;
  std::memcpy(object->tag, kVersionTag, 4);
}

// Runs a request that is answered with a state. The body is the template state, if there is one,
// and then state_id; for a create call that id is the parent's.
int read_state(TQ_CONNECTION* connection, int32_t code, int32_t state_id, TQ_STATEINFO* out,
               const TQ_STATEINFO* template_state = nullptr) {
  TQ_STATEINFO record{};
  const int rc = request_call(
      connection, code,
      [&](CHANNEL* ch) {
        return (template_state == nullptr || CH_write_state(ch, template_state) == 0) &&
               CH_write_long(ch, state_id) == 0;
      },
      [&](CHANNEL* ch) { return CH_read_state(ch, &record) == 0; });
  if (rc != 0) {
    // A reply that breaks off may already have allocated the lineage, which was never handed over
    // and so is released here. If nothing was read, the pointer is still null from the initialiser
    // and free ignores it.
    std::free(record.lineage);
    return rc;
  }
  take_state(out, record);
  return 0;
}

// A version name: "name" or "owner.name", each part within its field.
bool version_name(const char* name) {
  if (name == nullptr) return false;
  // The scan stops after 4097 characters. The first dot then splits the name: "gis.roads" gives
  // owner "gis" and part "roads", and "a.b.c" gives "a" and "b.c".
  const std::string_view all(name, strnlen(name, 4097));
  const std::size_t dot = all.find('.');
  const std::string_view owner = dot == std::string_view::npos ? "" : all.substr(0, dot);
  const std::string_view part = dot == std::string_view::npos ? all : all.substr(dot + 1);
  // The strict comparisons leave room for a terminating zero in each field. Both "roads." and
  // ".roads" are refused, while "roads" passes without an owner.
  return !part.empty() && part.size() < sizeof(TQ_VERSIONINFO::name) &&
         owner.size() < sizeof(TQ_VERSIONINFO::owner) &&
         (dot == std::string_view::npos || !owner.empty());
}

}  // namespace

extern "C" {

// ---- state objects ----
int TQ_stateinfo_create(TQ_STATEINFO** stateinfo) {
  if (stateinfo == nullptr) return TQ_NULL_ARGUMENT;
  *stateinfo = nullptr;
  // The zeroed memory makes lineage null and closing_time 0, so a new object can be freed or
  // filled at once. TQ_stateinfo_is_open already gives 1 for it, before any state was read.
  auto* s = static_cast<TQ_STATEINFO*>(std::calloc(1, sizeof(TQ_STATEINFO)));
  if (s == nullptr) return TQ_CLIENT_OUT_OF_MEMORY;
  std::memcpy(s->tag, kStateTag, 4);
  *stateinfo = s;
  return 0;
}

void TQ_stateinfo_free(TQ_STATEINFO* stateinfo) {
  if (check(stateinfo) != 0) return;
  std::free(stateinfo->lineage);
  std::memcpy(stateinfo->tag, kStateFreedTag, 4);
  std::free(stateinfo);
}

int TQ_stateinfo_get_id(const TQ_STATEINFO* stateinfo, int32_t* state_id) {
  if (int rc = check(stateinfo, state_id); rc != 0) return rc;
  *state_id = stateinfo->state_id;
  return 0;
}

// Gives 1 or 0 and no error code: an object that fails the check counts as not open.
int TQ_stateinfo_is_open(const TQ_STATEINFO* stateinfo) {
  return check(stateinfo) == 0 && stateinfo->closing_time == 0;
}

// Frees the objects and then the array, so the array must come from the C heap and hold at least
// count entries. With a count of 0 only the array is freed.
void TQ_state_free_info_list(int32_t count, TQ_STATEINFO** list) {
  if (list == nullptr) return;
  for (int32_t k = 0; k < count; ++k) TQ_stateinfo_free(list[k]);
  std::free(list);
}

// ---- states over the connection ----
int TQ_state_get_info(TQ_CONNECTION* connection, int32_t state_id, TQ_STATEINFO* stateinfo) {
  if (int rc = check(stateinfo); rc != 0) return rc;
  if (state_id < 0) return TQ_INVALID_STATEID;
  return read_state(connection, kStateGet, state_id, stateinfo);
}

int TQ_state_create(TQ_CONNECTION* connection, const TQ_STATEINFO* template_state,
                    int32_t parent_id, TQ_STATEINFO* new_state) {
  if (int rc = check(template_state); rc != 0) return rc;
  if (int rc = check(new_state); rc != 0) return rc;
  if (parent_id < 0) return TQ_INVALID_STATEID;
  // The server gives the child its own lineage; the template's stays out of the request.
  TQ_STATEINFO sent = *template_state;
  // sent is a shallow copy, so its pointer still belongs to the template; clearing it here leaves
  // the template alone. As the copy is complete before the reply is stored, new_state may be the
  // same object as template_state.
  sent.lineage = nullptr;
  sent.lineage_length = 0;
  return read_state(connection, kStateCreate, parent_id, new_state, &sent);
}

int TQ_state_open(TQ_CONNECTION* connection, int32_t state_id) {
  return request_call(connection, kStateOpen,
                      [&](CHANNEL* ch) { return CH_write_long(ch, state_id) == 0; });
}

// Only the result code comes back. A state object held for this id keeps its old closing_time
// until it is read again with TQ_state_get_info.
int TQ_state_close(TQ_CONNECTION* connection, int32_t state_id) {
  return request_call(connection, kStateClose,
                      [&](CHANNEL* ch) { return CH_write_long(ch, state_id) == 0; });
}

// ---- version objects ----
int TQ_versioninfo_create(TQ_VERSIONINFO** versioninfo) {
  if (versioninfo == nullptr) return TQ_NULL_ARGUMENT;
  *versioninfo = nullptr;
  auto* v = static_cast<TQ_VERSIONINFO*>(std::calloc(1, sizeof(TQ_VERSIONINFO)));
  if (v == nullptr) return TQ_CLIENT_OUT_OF_MEMORY;
  std::memcpy(v->tag, kVersionTag, 4);
  *versioninfo = v;
  return 0;
}

void TQ_versioninfo_free(TQ_VERSIONINFO* versioninfo) {
  if (check(versioninfo) != 0) return;
  std::memcpy(versioninfo->tag, kVersionFreedTag, 4);
  std::free(versioninfo);
}

// The target must be a created object already, as this call allocates nothing. The copy covers the
// whole record, tag included.
int TQ_versioninfo_duplicate(const TQ_VERSIONINFO* source, TQ_VERSIONINFO* target) {
  if (int rc = check(source); rc != 0) return rc;
  if (int rc = check(target); rc != 0) return rc;
  if (source != target) *target = *source;
  return 0;
}

// name needs room for TQ_VERSIONINFO_NAME_ROOM bytes, the limit given to snprintf. Without an
// owner the dot is left out too.
int TQ_versioninfo_get_name(const TQ_VERSIONINFO* versioninfo, char* name) {
  if (int rc = check(versioninfo, name); rc != 0) return rc;
  char owner[sizeof versioninfo->owner];
  char part[sizeof versioninfo->name];
  copy_field(owner, versioninfo->owner);
  copy_field(part, versioninfo->name);
  if (owner[0] != '\0')
    std::snprintf(name, TQ_VERSIONINFO_NAME_ROOM, "%s.%s", owner, part);
  else
    std::snprintf(name, TQ_VERSIONINFO_NAME_ROOM, "%s", part);
  return 0;
}

// A name without a dot replaces the name field alone and keeps the owner: after "gis.roads",
// setting "lakes" gives "gis.lakes".
int TQ_versioninfo_set_name(TQ_VERSIONINFO* versioninfo, const char* name) {
  if (int rc = check(versioninfo, name); rc != 0) return rc;
  if (!version_name(name)) return TQ_INVALID_VERSION_NAME;
  const char* dot = std::strchr(name, '.');
  if (dot != nullptr) {
    const std::size_t n = static_cast<std::size_t>(dot - name);
    // version_name has made sure that n is smaller than the owner field, so at least one zero from
    // this memset remains behind the copied text.
    std::memset(versioninfo->owner, 0, sizeof versioninfo->owner);
    std::memcpy(versioninfo->owner, name, n);
    name = dot + 1;
  }
  copy_text(versioninfo->name, sizeof versioninfo->name, name);
  return 0;
}

int TQ_versioninfo_set_description(TQ_VERSIONINFO* versioninfo, const char* description) {
  if (int rc = check(versioninfo); rc != 0) return rc;
  return copy_text(versioninfo->description, sizeof versioninfo->description, description)
             ? 0
             : TQ_INVALID_ARGUMENT;
}

// Status 13, binary 1101, gives access 1.
int TQ_versioninfo_get_access(const TQ_VERSIONINFO* versioninfo, int32_t* access) {
  if (int rc = check(versioninfo, access); rc != 0) return rc;
  *access = static_cast<int32_t>(versioninfo->status & kAccessBits);
  return 0;
}

int TQ_versioninfo_set_access(TQ_VERSIONINFO* versioninfo, int32_t access) {
  if (int rc = check(versioninfo); rc != 0) return rc;
  if (access < TQ_VERSION_ACCESS_PUBLIC || access > TQ_VERSION_ACCESS_PRIVATE)
    return TQ_INVALID_ARGUMENT;
  // Clears the two access bits before setting the new ones, since a plain OR would mix old and
  // new. Going from access 1 to 2 turns status 13 into 14.
  versioninfo->status = (versioninfo->status & ~kAccessBits) | static_cast<uint32_t>(access);
  return 0;
}

int TQ_versioninfo_get_state_id(const TQ_VERSIONINFO* versioninfo, int32_t* state_id) {
  if (int rc = check(versioninfo, state_id); rc != 0) return rc;
  *state_id = versioninfo->state_id;
  return 0;
}

int TQ_versioninfo_set_state_id(TQ_VERSIONINFO* versioninfo, int32_t state_id) {
  if (int rc = check(versioninfo); rc != 0) return rc;
  if (state_id < 0) return TQ_INVALID_STATEID;
  versioninfo->state_id = state_id;
  return 0;
}

// ---- versions over the connection ----
int TQ_version_get_info(TQ_CONNECTION* connection, const char* name, TQ_VERSIONINFO* versioninfo) {
  if (int rc = check(versioninfo, name); rc != 0) return rc;
  if (!version_name(name)) return TQ_INVALID_VERSION_NAME;
  TQ_VERSIONINFO record{};
  const int rc = request_call(
      connection, kVersionGet, [&](CHANNEL* ch) { return CH_write_string(ch, name) == 0; },
      [&](CHANNEL* ch) { return CH_read_version(ch, &record) == 0; });
  if (rc == 0) take_version(versioninfo, record);
  return rc;
}

// result may be the same object as versioninfo, because it is written only after the request has
// ended. Any nonzero unique_name goes out as 1.
int TQ_version_create(TQ_CONNECTION* connection, const TQ_VERSIONINFO* versioninfo,
                      int32_t unique_name, TQ_VERSIONINFO* result) {
  if (int rc = check(versioninfo); rc != 0) return rc;
  if (int rc = check(result); rc != 0) return rc;
  if (versioninfo->name[0] == '\0') return TQ_INVALID_VERSION_NAME;
  TQ_VERSIONINFO record{};
  const int rc = request_call(
      connection, kVersionCreate,
      [&](CHANNEL* ch) {
        return CH_write_version(ch, versioninfo) == 0 &&
               CH_write_long(ch, unique_name != 0 ? 1 : 0) == 0;
      },
      [&](CHANNEL* ch) { return CH_read_version(ch, &record) == 0; });
  if (rc == 0) take_version(result, record);
  return rc;
}

int TQ_version_change_state(TQ_CONNECTION* connection, TQ_VERSIONINFO* versioninfo,
                            int32_t state_id) {
  if (int rc = check(versioninfo); rc != 0) return rc;
  if (state_id < 0) return TQ_INVALID_STATEID;
  const int rc = request_call(connection, kVersionChangeState, [&](CHANNEL* ch) {
    return CH_write_version(ch, versioninfo) == 0 && CH_write_long(ch, state_id) == 0;
  });
  // The reply brings no version record, so the object is brought up to date by hand, and only
  // after success.
  if (rc == 0) versioninfo->state_id = state_id;
  return rc;
}

int TQ_version_get_locks(TQ_CONNECTION* connection, const char* name, int32_t* count,
                         TQ_VERSION_LOCK** locks) {
  if (name == nullptr || count == nullptr || locks == nullptr) return TQ_NULL_ARGUMENT;
  if (!version_name(name)) return TQ_INVALID_VERSION_NAME;
  // The room for the largest accepted list is taken before the request, whatever the real count
  // turns out to be.
  auto* list = static_cast<TQ_VERSION_LOCK*>(std::calloc(kMaxLocks + 1, sizeof(TQ_VERSION_LOCK)));
  if (list == nullptr) return TQ_CLIENT_OUT_OF_MEMORY;
  int32_t n = 0;
  const int rc = request_call(
      connection, kVersionGetLocks, [&](CHANNEL* ch) { return CH_write_string(ch, name) == 0; },
      [&](CHANNEL* ch) {
        // The count comes from the reply, so one outside 0 to 10000 makes the read fail. The list
        // is then freed, and count and locks stay as the caller had them.
        return CH_read_tq_version_lock_list(ch, list, &n) == 0 && n >= 0 && n <= kMaxLocks;
      });
  if (rc != 0) {
    std::free(list);
    return rc;
  }
  *count = n;
  *locks = list;
  return 0;
}

// The list is a single block, so its count is not needed to release it.
void TQ_version_free_locks(TQ_VERSION_LOCK* locks, int32_t) { std::free(locks); }

}  // extern "C"
