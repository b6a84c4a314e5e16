// valwork's states and versions, locators and the tables they serve, the locks of the shared region
// (layers, states, tables, objects: each held under this server's pid, which the listener clears
// when the server ends), and the making and dropping of layers.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "outside/hosts/valwork_reply.h"
#include "outside/vekgeom/vekgeom.h"
#include "vek/db_catalog.h"
#include "vek/db_instance.h"
#include "vek/db_layer.h"
#include "vek/db_layer_enable.h"
#include "vek/db_layer_tables.h"
#include "vek/db_layer_verify.h"
#include "vek/db_locator.h"
#include "vek/db_mvtable.h"
#include "vek/db_registry.h"
#include "vek/db_version.h"
#include "vek/shared_region.h"
#include "vek/tq_layerinfo.h"
#include "vek/tq_records.h"
#include "vek/tqs_varlong.h"
#include "vek/vek_codes.h"

namespace vek::hosts {
namespace {

// ---- states ----------------------------------------------------------------------------------
// A state record whose lineage the holder frees.
struct State {
  TQ_STATEINFO record{};
  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { std::free(record.lineage); }
};

int write_state(Server& s, const TQ_STATEINFO& state) {
  Reply r(s);
  r.ok = r.ok && CH_write_state(s.channel, &state) == 0;
  return r.end();
}

// The new state is a child of the parent the request names, open or closed as the record's
// closing time says; its record goes back.
int state_create(Server& s, const Args& a) {
  std::vector<unsigned char> lineage(8);
  unsigned char* end = TQS_encode_varLONG(a[1].l, lineage.data() + 1);
  lineage[0] = static_cast<unsigned char>(end - lineage.data() - 1);
  TQ_STATEINFO record = a[0].state;
  record.lineage_length = 1;
  record.lineage = lineage.data();
  int32_t id = 0;
  if (const int rc = DB_sp_states_def_insert(s.session, &record, &id); rc != 0) return rc;
  State made;
  if (const int rc = DB_state_get_by_id(s.session, id, &made.record); rc != 0) return rc;
  return write_state(s, made.record);
}

int state_get(Server& s, const Args& a) {
  State state;
  if (const int rc = DB_state_get_by_id(s.session, a[0].l, &state.record); rc != 0) return rc;
  return write_state(s, state.record);
}

// Opens (closing time 0) or closes (now) the state.
int state_set_closed(Server& s, int32_t id, bool closed) {
  State state;
  if (const int rc = DB_state_get_by_id(s.session, id, &state.record); rc != 0) return rc;
  state.record.closing_time = closed ? static_cast<int32_t>(std::time(nullptr)) : 0;
  const int rc = DB_sp_states_def_update(s.session, &state.record);
  return rc != 0 ? rc : done(s);
}
int state_open(Server& s, const Args& a) { return state_set_closed(s, a[0].l, false); }
int state_close(Server& s, const Args& a) { return state_set_closed(s, a[0].l, true); }

int state_delete(Server& s, const Args& a) {
  const int32_t id = a[0].l;
  const int rc = DB_sp_states_def_delete(s.session, &id, 1);
  return rc != 0 ? rc : done(s);
}

// Removes, from every state whose lineage holds the high state, the states strictly between.
int state_trim(Server& s, const Args& a) {
  const int rc = DB_sp_states_def_trim_lineage(s.session, a[1].l, a[0].l, a[1].l);
  return rc != 0 ? rc : done(s);
}

// The states the where text selects (null: all), each with its lineage.
int write_states(Server& s, const char* where) {
  std::vector<TQ_STATEINFO> list;
  std::vector<std::vector<uint8_t>> lineages;
  TQ_STATEINFO state{};
  int rc = DB_state_scan(s.session, 1, where, &state);
  for (; rc == 0 || rc == TQ_STATE_NOEXIST; rc = DB_state_scan(s.session, 2, where, &state)) {
    if (rc != 0) continue;
    // The lineage belongs to the scan until its next call.
    int32_t length = 0;
    std::ptrdiff_t bytes = 0;
    if (state.lineage != nullptr) {
      const unsigned char* after = TQS_decode_varLONG(state.lineage, &length);
      bytes = (after - state.lineage) + (length > 0 ? length : 0);
    }
    lineages.emplace_back(state.lineage, state.lineage + bytes);
    list.push_back(state);
  }
  DB_state_scan(s.session, 3, nullptr, &state);
  if (rc != TQ_FINISHED) return rc;
  for (std::size_t k = 0; k < list.size(); ++k)
    list[k].lineage = lineages[k].empty() ? nullptr : lineages[k].data();
  Reply r(s);
  r.ok = r.ok && CH_write_state_list(s.channel, list.data(), static_cast<int32_t>(list.size())) == 0;
  return r.end();
}

int state_list(Server& s, const Args& a) {
  return write_states(s, a[0].s.empty() ? nullptr : a[0].s.c_str());
}

// The states that hold edits of a versioned table: rows added in them or deleted in them.
int table_edit_states(Server& s, const Args& a) {
  TQ_REGINFO reg{};
  if (const int rc = find_registration(s, a[0].s.c_str(), 0, &reg); rc != 0) return rc;
  if ((reg.object_flags & TQ_REG_MULTIVERSION) == 0) return TQ_TABLE_NOT_MULTIVERSION;
  // The registry's owner and id name the adds (A<id>) and deletes (D<id>) tables.
  const std::string id = std::to_string(reg.registration_id);
  const std::string owner = reg.owner;
  const std::string where = "state_id IN (SELECT VEK_STATE_ID FROM " + owner + ".A" + id +
                            ") OR state_id IN (SELECT DELETED_AT FROM " + owner + ".D" + id + ")";
  return write_states(s, where.c_str());
}

// ---- versions ---------------------------------------------------------------------------------
// "owner.name" or the session user's "name": owners hold no dots, version names may.
void split_name(Server& s, const std::string& full, std::string* owner, std::string* name) {
  const std::size_t dot = full.find('.');
  if (dot != std::string::npos) {
    *owner = full.substr(0, dot);
    *name = full.substr(dot + 1);
    return;
  }
  char user[32] = {};
  DB_instance_get_current_user(s.session, user);
  *owner = user;
  *name = full;
}

int write_version(Server& s, const TQ_VERSIONINFO& version) {
  Reply r(s);
  r.ok = r.ok && CH_write_version(s.channel, &version) == 0;
  return r.end();
}

int version_create(Server& s, const Args& a) {
  TQ_VERSIONINFO version = a[0].version;
  // Every version gets an id of its own from the region, whatever the client's record held
  // (a record read back from an earlier creation carries that version's id).
  const int32_t id = SM_shared_info(s.shared, 18);
  if (id <= 0) return id < 0 ? id : TQ_FAILURE;
  version.version_id = id;
  char made[64] = {};
  if (const int rc = DB_sp_versions_def_insert(s.session, &version, a[1].l, made); rc != 0)
    return rc;
  char user[32] = {};
  DB_instance_get_current_user(s.session, user);
  TQ_VERSIONINFO stored{};
  if (const int rc = DB_version_get_by_name(s.session, user, made, &stored); rc != 0) return rc;
  return write_version(s, stored);
}

int version_alter(Server& s, const Args& a) {
  const int rc = DB_sp_versions_def_update(s.session, &a[0].version);
  return rc != 0 ? rc : done(s);
}

int version_change_state(Server& s, const Args& a) {
  const int rc = DB_sp_versions_def_change_state(s.session, &a[0].version, a[1].l);
  return rc != 0 ? rc : done(s);
}

int version_delete(Server& s, const Args& a) {
  std::string owner, name;
  split_name(s, a[0].s, &owner, &name);
  const int rc = DB_sp_versions_def_delete(s.session, owner.c_str(), name.c_str());
  return rc != 0 ? rc : done(s);
}

int version_rename(Server& s, const Args& a) {
  std::string owner, name;
  split_name(s, a[0].s, &owner, &name);
  const int rc = DB_sp_versions_def_rename(s.session, owner.c_str(), name.c_str(), a[1].s.c_str());
  return rc != 0 ? rc : done(s);
}

int version_get(Server& s, const Args& a) {
  std::string owner, name;
  split_name(s, a[0].s, &owner, &name);
  TQ_VERSIONINFO version{};
  const int rc = DB_version_get_by_name(s.session, owner.c_str(), name.c_str(), &version);
  return rc != 0 ? rc : write_version(s, version);
}

// The locks on a version, by its name: no request sets one, so a version that exists has
// none.
int version_get_locks(Server& s, const Args& a) {
  std::string owner, name;
  split_name(s, a[0].s, &owner, &name);
  TQ_VERSIONINFO version{};
  if (const int rc = DB_version_get_by_name(s.session, owner.c_str(), name.c_str(), &version);
      rc != 0)
    return rc;
  const TQ_VERSION_LOCK none{};
  Reply r(s);
  r.ok = r.ok && CH_write_tq_version_lock_list(s.channel, &none, 0) == 0;
  return r.end();
}

// The application ids the connection works as; the list replaces the one before.
int application_ids_set(Server& s, const Args& a) {
  s.application_ids = a[0].ids;
  return done(s);
}

int version_get_by_id(Server& s, const Args& a) {
  TQ_VERSIONINFO version{};
  const int rc = DB_version_get_by_id(s.session, a[0].l, &version);
  return rc != 0 ? rc : write_version(s, version);
}

int version_list(Server& s, const Args& a) {
  std::vector<TQ_VERSIONINFO> list;
  TQ_VERSIONINFO version{};
  const char* where = a[0].s.empty() ? nullptr : a[0].s.c_str();
  int rc = DB_version_scan(s.session, 1, where, &version);
  for (; rc == 0; rc = DB_version_scan(s.session, 2, where, &version)) list.push_back(version);
  DB_version_scan(s.session, 3, nullptr, &version);
  if (rc != TQ_FINISHED) return rc;
  Reply r(s);
  r.ok = r.ok &&
         CH_write_version_list(s.channel, list.data(), static_cast<int32_t>(list.size())) == 0;
  return r.end();
}

// ---- locks of the shared region -----------------------------------------------------------------
int lock_layer(Server& s, const Args& a) {
  if (a[1].l != SM_SHARED_LAYER && a[1].l != SM_UPDATE_LAYER) return TQ_INVALID_ARGUMENT;
  const int rc = SM_lock_add(s.shared, a[0].l, a[1].l, nullptr);
  return rc != 0 ? rc : done(s);
}

// An area lock: the envelope in system units.
int lock_layer_area(Server& s, const Args& a) {
  if (a[1].l != SM_SHARED_AREA && a[1].l != SM_UPDATE_AREA) return TQ_INVALID_ARGUMENT;
  const int rc = SM_lock_add(s.shared, a[0].l, a[1].l, a[2].ids.data());
  return rc != 0 ? rc : done(s);
}

int modify_area_lock(Server& s, const Args& a) {
  if (a[1].l != SM_SHARED_AREA && a[1].l != SM_UPDATE_AREA) return TQ_INVALID_ARGUMENT;
  const int rc = SM_lock_modify(s.shared, a[0].l, a[1].l, a[2].ids.data());
  return rc != 0 ? rc : done(s);
}

// The lock lists name each holder by the user its process slot records; under the mutex of
// the list's walk only the holders' process ids are taken, the slots are read after it.
template <typename Entry>
int keep_entry(void* list, const Entry* entry) {
  static_cast<std::vector<Entry>*>(list)->push_back(*entry);
  return 0;
}

void holder_name(Server& s, int32_t pid, char (&name)[36]) {
  std::memset(name, 0, sizeof name);
  SM_shared_mutex_lock(s.shared);
  if (const SM_PINFO* slot = SM_pinfo_find(s.shared, pid); slot != nullptr)
    std::memcpy(name, slot->host_data, 32);
  SM_shared_mutex_unlock(s.shared);
  name[31] = '\0';
}

int layer_locks(Server& s, const Args& a) {
  std::vector<SM_LAYER_LOCK> found;
  const int rc = SM_locks_find_on_layer(s.shared, a[0].l, 1, keep_entry<SM_LAYER_LOCK>, &found);
  if (rc != 0) return rc;
  std::vector<TQ_LAYER_LOCKS> list(found.size());
  for (std::size_t k = 0; k < found.size(); ++k) {
    holder_name(s, found[k].process_id, list[k].user_name);
    list[k].lock_type = found[k].kind;
    list[k].area =
        TQ_ENVELOPE{static_cast<double>(found[k].minx), static_cast<double>(found[k].miny),
                    static_cast<double>(found[k].maxx), static_cast<double>(found[k].maxy)};
  }
  Reply r(s);
  r.ok = r.ok && CH_write_tq_layer_locks_list(s.channel, list.data(),
                                              static_cast<int32_t>(list.size())) == 0;
  return r.end();
}

int table_locks(Server& s, const Args& a) {
  std::vector<SM_TABLE_LOCK> found;
  const int rc = SM_locks_find_on_table(s.shared, a[0].l, 1, keep_entry<SM_TABLE_LOCK>, &found);
  if (rc != 0) return rc;
  std::vector<TQ_TABLE_LOCK> list(found.size());
  for (std::size_t k = 0; k < found.size(); ++k) {
    holder_name(s, found[k].process_id, list[k].user_name);
    list[k].lock_type = found[k].kind;
  }
  Reply r(s);
  r.ok = r.ok && CH_write_tq_table_lock_list(s.channel, list.data(),
                                             static_cast<int32_t>(list.size())) == 0;
  return r.end();
}

// The object locks that match the example record (a field of 0 matches any value; the
// holder is asked by its server pid).
int object_locks(Server& s, const Args& a) {
  const TQ_OBJECTLOCKINFO& o = a[0].object_lock;
  SM_OBJECT_LOCK example{};
  example.process_id = o.server_pid;
  example.object_id = o.object_id;
  example.object_type = o.object_type;
  example.application_id = o.application_id;
  std::vector<SM_OBJECT_LOCK> found;
  const int rc =
      SM_object_locks_find_by_example(s.shared, &example, 1, keep_entry<SM_OBJECT_LOCK>, &found);
  if (rc != 0) return rc;
  std::vector<TQ_OBJECTLOCKINFO> list(found.size());
  for (std::size_t k = 0; k < found.size(); ++k) {
    char name[36];
    holder_name(s, found[k].process_id, name);
    list[k].server_pid = found[k].process_id;
    std::memcpy(list[k].owner, name, sizeof list[k].owner);
    list[k].object_id = found[k].object_id;
    list[k].object_type = found[k].object_type;
    list[k].application_id = found[k].application_id;
    list[k].lock_type = found[k].kind;
  }
  Reply r(s);
  r.ok = r.ok &&
         CH_write_object_lock_list(s.channel, list.data(), static_cast<int32_t>(list.size())) == 0;
  return r.end();
}

int free_layer_lock(Server& s, const Args& a) {
  const int rc = SM_lock_delete(s.shared, a[0].l);
  return rc != 0 ? rc : done(s);
}

int free_all_layer_locks(Server& s, const Args&) {
  const int32_t capacity = SM_shared_info(s.shared, 6);
  for (int32_t layer = 1; layer <= capacity; ++layer) {
    while (SM_lock_delete(s.shared, layer) == 0) {
    }
  }
  return done(s);
}

// The state locks of one process, counted by the walk of the locks in use (whose callback
// takes no data of its own; one request at a time runs in a server).
struct OwnStateLocks {
  static inline int32_t pid = 0;
  static inline int32_t state = 0;
  static inline int32_t held = 0;
  static inline bool on_state = false;
  static void count(const SM_STATE_LOCK* entry) {
    if (entry->process_id != pid) return;
    ++held;
    on_state = on_state || entry->state_id == state;
  }
};

int lock_state(Server& s, const Args& a) {
  if (a[1].l < SM_SHARED_TREE || a[1].l > SM_EXCLUSIVE_STATE) return TQ_INVALID_ARGUMENT;
  // A new entry only within the connection's share; a lock it holds on the state may change.
  OwnStateLocks::pid = s.shared->process_id;
  OwnStateLocks::state = a[0].l;
  OwnStateLocks::held = 0;
  OwnStateLocks::on_state = false;
  if (SM_state_locks_display_used(s.shared, &OwnStateLocks::count) < 0) return TQ_FAILURE;
  if (OwnStateLocks::held >= s.max_state_locks && !OwnStateLocks::on_state)
    return TQ_NO_LOCK_ENTRY;
  const int rc = SM_state_lock_add(s.shared, a[0].l, a[1].l);
  return rc != 0 ? rc : done(s);
}

int unlock_state(Server& s, const Args& a) {
  const int rc = SM_state_lock_delete(s.shared, a[0].l, a[1].l != 0 ? 1 : 0);
  return rc != 0 ? rc : done(s);
}

int lock_table(Server& s, const Args& a) {
  if (a[1].l != SM_SHARED_TABLE && a[1].l != SM_EXCLUSIVE_TABLE) return TQ_INVALID_ARGUMENT;
  const int rc = SM_table_lock_add(s.shared, a[0].l, a[1].l);
  return rc != 0 ? rc : done(s);
}

int unlock_table(Server& s, const Args& a) {
  const int rc = SM_table_lock_delete(s.shared, a[0].l);
  return rc != 0 ? rc : done(s);
}

// An object lock is held by this server, whatever pid the client's record names.
SM_OBJECT_LOCK object_request(const Server& s, const TQ_OBJECTLOCKINFO& o) {
  SM_OBJECT_LOCK request{};
  request.process_id = s.key;
  request.object_id = o.object_id;
  request.object_type = o.object_type;
  request.application_id = o.application_id;
  return request;
}

int lock_object(Server& s, const Args& a) {
  const TQ_OBJECTLOCKINFO& o = a[0].object_lock;
  if (o.lock_type < SM_SHARED_OBJECT || o.lock_type > SM_AUTO_EXCLUSIVE_OBJECT)
    return TQ_INVALID_ARGUMENT;
  const SM_OBJECT_LOCK request = object_request(s, o);
  const int rc = SM_object_lock_add(s.shared, &request, o.lock_type);
  return rc != 0 ? rc : done(s);
}

int unlock_object(Server& s, const Args& a) {
  const TQ_OBJECTLOCKINFO& o = a[0].object_lock;
  const SM_OBJECT_LOCK request = object_request(s, o);
  const int rc = SM_object_lock_delete(s.shared, &request, o.lock_type >= SM_AUTO_SHARED_OBJECT);
  return rc != 0 ? rc : done(s);
}

// ---- layers ---------------------------------------------------------------------------------------
int32_t highest_fid(void* user, int32_t layer) {
  auto* s = static_cast<Server*>(user);
  int32_t max = 0;
  const int rc = DB_layer_get_max_fid(s->session, layer, &max);
  return rc != 0 ? rc : max;
}

// A layer on a business table: its id from the region, its LAYERS row, F<n> and S<n>, the
// spatial column with its trigger and index, and the table's registration marked as a
// layer's (registered here when it was not).
int layer_create(Server& s, const Args& a) {
  TQ_LAYERINFO layer = *a[0].layer;
  if (layer.owner[0] == '\0') DB_instance_get_current_user(s.session, layer.owner);
  if (layer.spatial_column[0] == '\0' || layer.table_name[0] == '\0') return TQ_INVALID_ARGUMENT;
  // The table and column are checked, and a record that names no storage kind takes its
  // keyword's.
  TQ_LAYERINFO* existing = nullptr;
  if (DB_layer_get_info_by_table_name(s.session, nullptr, layer.table_name, layer.spatial_column,
                                      layer.owner, &existing) == 0)
    return TQ_LAYER_EXISTS;
  if (layer.config_keyword[0] == '\0') std::strcpy(layer.config_keyword, "DEFAULTS");
  // A record that names its storage kind is taken as it is; one that names none is checked
  // against its table and takes the kind of its keyword, else the default one with its
  // spatial-index check: an index the kind cannot build leaves the layer without one (-1012
  // once the layer is there).
  constexpr int32_t kStorageKinds =
      0x1000000 | 0x10000000 | 0x2000000 | 0x4000000 | 0x800000 | 0x8000000;
  int warning = 0;
  int rc = 0;
  if ((layer.layer_flags & kStorageKinds) == 0) {
    rc = DB_layer_verify_table(s.session, &layer);
    if (rc != 0) return rc;
  }
  if ((layer.layer_flags & kStorageKinds) == 0) {
    rc = DB_layer_verify(s.session, &layer);
    if (rc == TQ_SPATIAL_INDEX_NOT_BUILT) warning = rc;
    else if (rc != 0) return rc;
  }
  TQ_REGINFO reg{};
  bool new_registration = false;
  rc = registration_to_mark(s, layer.owner, layer.table_name, &reg, &new_registration);
  if (rc != 0) return rc;
  reg.object_flags |= TQ_REG_LAYER_TABLE;
  const int32_t id = SM_shared_info(s.shared, 22);
  if (id <= 0) {
    if (new_registration) SM_return_registration_id(s.shared, reg.registration_id);
    return id < 0 ? id : TQ_NO_LAYER_ID;
  }
  layer.layer_id = id;
  if (layer.creation_date == 0) layer.creation_date = static_cast<int32_t>(std::time(nullptr));
  if (layer.minimum_id == 0) layer.minimum_id = 1;
  rc = DB_sp_layers_def_insert(s.session, &layer);
  if (rc == 0)
    rc = DB_layer_create_tables(s.session, id, layer.table_name, 0, 0, 0, layer.config_keyword);
  if (rc == 0) rc = DB_layer_alter_user_table(s.session, &layer, &reg);
  if (rc == 0) rc = new_registration ? DB_sp_registry_def_insert(s.session, &reg)
                                     : DB_sp_registry_def_update(s.session, &reg);
  if (rc == 0) rc = DB_trans_updt_commit(s.session);
  if (rc != 0) {
    DB_trans_updt_rollback(s.session);
    DB_layer_drop_user_trigger(s.session, id);
    DB_layer_drop_tables(s.session, id);
    SM_return_layer_id(s.shared, id);
    if (new_registration) SM_return_registration_id(s.shared, reg.registration_id);
    return rc;
  }
  SM_shared_registration_set(s.shared, reg.registration_id, &reg);
  SM_layer_set_fid_start(s.shared, id, highest_fid, &s);
  if (warning != 0) return warning;
  return Reply(s).l(id).end();
}

// The layer on a table and spatial column, with its tables and trigger; the registration
// stays, no longer marked as a layer's.
int layer_delete(Server& s, const Args& a) {
  char user[32] = {};
  DB_instance_get_current_user(s.session, user);
  TQ_LAYERINFO* found = nullptr;
  int rc = DB_layer_get_info_by_table_name(s.session, nullptr, a[0].s.c_str(),
                                           a[1].s.empty() ? nullptr : a[1].s.c_str(), user,
                                           &found);
  if (rc != 0) return rc;
  const int32_t id = found->layer_id;
  const std::string table = std::string(found->owner) + "." + found->table_name;
  rc = DB_layer_drop_user_trigger(s.session, id);
  if (rc == 0) rc = DB_layer_drop_tables(s.session, id);
  if (rc == 0) rc = DB_sp_layers_def_delete(s.session, id);
  TQ_REGINFO reg{};
  if (rc == 0 && find_registration(s, table.c_str(), 0, &reg) == 0) {
    reg.object_flags &= ~TQ_REG_LAYER_TABLE;
    rc = DB_sp_registry_def_update(s.session, &reg);
    if (rc == 0) SM_shared_registration_set(s.shared, reg.registration_id, &reg);
  }
  if (rc == 0) rc = DB_trans_updt_commit(s.session);
  if (rc != 0) return rc;
  SM_layer_clear_fids(s.shared, id);
  SM_return_layer_id(s.shared, id);
  return done(s);
}

// ---- locators -------------------------------------------------------------------------------
// A locator read from the database, whose property blocks the holder frees.
struct Locator {
  TQ_LOCATORINFO record{};
  Locator() = default;
  Locator(const Locator&) = delete;
  Locator& operator=(const Locator&) = delete;
  ~Locator() {
    std::free(record.property_names);
    std::free(record.property_values);
  }
};

// The locator's properties take new METADATA record ids from the instance's counter.
int write_locator_record(Server& s, const TQ_LOCATORINFO& locator, bool create) {
  const int32_t n = locator.property_count > 0 ? locator.property_count : 0;
  if (n > 0 && (locator.property_names == nullptr || locator.property_values == nullptr))
    return TQ_INVALID_ARGUMENT;
  std::vector<int32_t> record_ids(static_cast<std::size_t>(n));
  for (int32_t& id : record_ids) {
    id = SM_shared_info(s.shared, 16);
    if (id <= 0) return id < 0 ? id : TQ_FAILURE;
  }
  return create ? DB_sp_veklocators_def_insert(s.session, &locator, record_ids.data(),
                                               locator.property_names, locator.property_values)
                : DB_sp_veklocators_def_update(s.session, &locator, record_ids.data(),
                                               locator.property_names, locator.property_values);
}

// The new locator's id comes from the instance's counter and goes back.
int locator_create(Server& s, const Args& a) {
  if (!a[0].locator) return TQ_INVALID_ARGUMENT;
  TQ_LOCATORINFO locator = *a[0].locator;
  locator.locator_id = SM_shared_info(s.shared, 17);
  if (locator.locator_id <= 0) return locator.locator_id < 0 ? locator.locator_id : TQ_FAILURE;
  if (const int rc = write_locator_record(s, locator, true); rc != 0) return rc;
  return Reply(s).l(locator.locator_id).end();
}

int locator_alter(Server& s, const Args& a) {
  if (!a[0].locator) return TQ_INVALID_ARGUMENT;
  int rc = write_locator_record(s, *a[0].locator, false);
  return rc != 0 ? rc : done(s);
}

// The registrations whose tables lose their last locator are the library's to report; the
// client is told nothing of them.
int locator_delete(Server& s, const Args& a) {
  int32_t* registrations = nullptr;
  int32_t count = 0;
  int rc = DB_sp_veklocators_def_delete(s.session, a[0].l, &registrations, &count);
  std::free(registrations);
  return rc != 0 ? rc : done(s);
}

int write_locator(Server& s, int rc, const Locator& locator) {
  if (rc != 0) return rc;
  Reply r(s);
  r.ok = r.ok && CH_write_locator(s.channel, &locator.record) == 0;
  return r.end();
}

int locator_get(Server& s, const Args& a) {
  Locator locator;
  return write_locator(s, DB_locator_get_info(s.session, a[0].s.c_str(), &locator.record), locator);
}

int locator_get_by_id(Server& s, const Args& a) {
  Locator locator;
  return write_locator(s, DB_locator_get_info_by_id(s.session, a[0].l, &locator.record), locator);
}

int locator_list(Server& s, const Args& a) {
  TQ_LOCATORINFO* list = nullptr;
  int32_t count = 0;
  const int rc =
      DB_locator_get_info_list(s.session, a[0].s.empty() ? nullptr : a[0].s.c_str(), &list, &count);
  if (rc != 0) return rc;
  Reply r(s);
  r.ok = r.ok && CH_write_locator_list(s.channel, list, count) == 0;
  for (int32_t k = 0; k < count; ++k) {
    std::free(list[k].property_names);
    std::free(list[k].property_values);
  }
  std::free(list);
  return r.end();
}

// A table's tie to a locator: its METADATA record (object type 1, class "VEK internal",
// property "Locator ID") under the registration's table and owner.
int table_add_locator(Server& s, const Args& a) {
  TQ_REGINFO reg{};
  if (const int rc = find_registration(s, a[0].s.c_str(), 0, &reg); rc != 0) return rc;
  Locator locator;
  if (const int rc = DB_locator_get_info_by_id(s.session, a[1].l, &locator.record); rc != 0)
    return rc;
  TQ_METADATAINFO m{};
  std::memcpy(m.tag, "MeT", 4);
  m.record_id = SM_shared_info(s.shared, 16);
  if (m.record_id <= 0) return m.record_id < 0 ? m.record_id : TQ_FAILURE;
  std::snprintf(m.object_name, sizeof m.object_name, "%s", reg.table_name);
  std::snprintf(m.object_owner, sizeof m.object_owner, "%s", reg.owner);
  m.object_type = 1;
  std::snprintf(m.class_name, sizeof m.class_name, "VEK internal");
  std::snprintf(m.property, sizeof m.property, "Locator ID");
  std::snprintf(m.value, sizeof m.value, "%d", a[1].l);
  int rc = DB_sp_metadata_def_insert(s.session, &m, 1);
  return rc != 0 ? rc : done(s);
}

// Answers whether the table has no locator left.
int table_delete_locator(Server& s, const Args& a) {
  TQ_REGINFO reg{};
  if (const int rc = find_registration(s, a[0].s.c_str(), 0, &reg); rc != 0) return rc;
  int32_t none_left = 0;
  int rc = DB_registered_table_delete_locator(s.session, &reg, a[1].l, &none_left);
  return rc != 0 ? rc : Reply(s).l(none_left).end();
}

int table_get_locator(Server& s, const Args& a) {
  TQ_REGINFO reg{};
  if (const int rc = find_registration(s, a[0].s.c_str(), 0, &reg); rc != 0) return rc;
  int32_t* ids = nullptr;
  int32_t count = 0;
  const int rc = DB_registered_table_get_locator(s.session, &reg, &ids, &count);
  if (rc != 0) {
    std::free(ids);
    return rc;
  }
  const int sent = Reply(s).ids(ids, count).end();
  std::free(ids);
  return sent;
}

}  // namespace

void add_version_handlers(Handlers& h) {
  h[kStateCreate] = state_create;
  h[kStateGet] = state_get;
  h[kStateOpen] = state_open;
  h[kStateClose] = state_close;
  h[kStateDelete] = state_delete;
  h[kStateTrimTree] = state_trim;
  h[kStateGetList] = state_list;
  h[kTableGetMvEditStates] = table_edit_states;
  h[kVersionCreate] = version_create;
  h[kVersionAlter] = version_alter;
  h[kVersionChangeState] = version_change_state;
  h[kVersionDelete] = version_delete;
  h[kVersionRename] = version_rename;
  h[kVersionGet] = version_get;
  h[kVersionGetById] = version_get_by_id;
  h[kVersionGetLocks] = version_get_locks;
  h[kApplicationIdsSet] = application_ids_set;
  h[kVersionGetList] = version_list;
  h[kLocatorCreate] = locator_create;
  h[kLocatorAlter] = locator_alter;
  h[kLocatorDelete] = locator_delete;
  h[kLocatorGetInfo] = locator_get;
  h[kLocatorGetInfoById] = locator_get_by_id;
  h[kLocatorGetInfoList] = locator_list;
  h[kTableAddLocator] = table_add_locator;
  h[kTableDeleteLocator] = table_delete_locator;
  h[kTableGetLocator] = table_get_locator;
}

void add_lock_handlers(Handlers& h) {
  h[kLockFeatureType] = lock_layer;
  h[kFreeLock] = free_layer_lock;
  h[kLockFeatureTypeArea] = lock_layer_area;
  h[kModifyAreaLock] = modify_area_lock;
  h[kGetLayerLocks] = layer_locks;
  h[kTableGetLocks] = table_locks;
  h[kObjectLockGetList] = object_locks;
  h[kFreeAllLocks] = free_all_layer_locks;
  h[kStateLock] = lock_state;
  h[kStateUnlock] = unlock_state;
  h[kTableLock] = lock_table;
  h[kTableFreeLock] = unlock_table;
  h[kObjectLockLock] = lock_object;
  h[kObjectLockUnlock] = unlock_object;
}

void add_layer_handlers(Handlers& h) {
  h[kLayerCreate] = layer_create;
  h[kLayerDelete] = layer_delete;
}

}  // namespace vek::hosts
