// Loading into a version: the version's open state, or a child state of it that the version
// moves to after the load.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "outside/vekbase/vekbase.h"
#include "tools/shp2vek/load_state.h"
#include "tools/shp2vek/loader_messages.h"
#include "tools/shp2vek/text.h"

namespace shp2vek {

namespace {

// pattern holds one %s, filled with value.
std::string with(const char* pattern, const char* value) {
  std::string text = pattern;
  // A null value fills the place with nothing, and a pattern without %s comes back unchanged.
  const std::size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, value != nullptr ? value : "");
  return text;
}

}  // namespace

// A return of 0 does not by itself mean a usable version. When the problem has been reported here,
// the result is 0 with *state_id at -1, while a nonzero code is left for the caller to report.
// Callers must look at both.
int resolve_load_version(LoadContext& c, const char* version_name, int32_t* state_id) {
  if (state_id == nullptr) return -65;
  *state_id = -1;
  c.version_name[0] = '\0';
  if (version_name == nullptr || version_name[0] == '\0') return -66;
  // typed_version keeps the caller's spelling, for the lookup error and for naming a replacement
  // version. version_name is overwritten below with the name the server returns.
  put(c.typed_version, version_name);
  put(c.version_name, version_name);
  if (c.operation == SHP_OP_INIT) {
    nonftlC("INIT operation on VEK versioned table is not allowed.", -1);
    return 0;
  }
  if (c.operation == SHP_OP_CREATE) {
    put(c.rowid_column, "ROW_ID");
  } else {
    // Handles held in the context are created only while null, so a second call with the same
    // context reuses them.
    if (c.reginfo == nullptr && TQ_reginfo_create(&c.reginfo) != 0) return -13;
    if (TQ_registration_get_info(c.connection, c.table, c.reginfo) == 0 && !TQ_reginfo_is_multiversion(c.reginfo))
      return -178;
  }
  int32_t lock_count = 0;
  TQ_VERSION_LOCK* locks = nullptr;
  if (const int status = TQ_version_get_locks(c.connection, version_name, &lock_count, &locks); status != 0) return status;
  // The list is freed before the count is tested, so the refusal below does not leak it.
  if (locks != nullptr) TQ_version_free_locks(locks, lock_count);
  if (lock_count > 0) return -25;
  if (c.version == nullptr && TQ_versioninfo_create(&c.version) != 0) return -13;
  int status = TQ_version_get_info(c.connection, version_name, c.version);
  if (status == 0) {
    int32_t id = -1;
    int32_t access = 0;
    char name[64] = "";
    TQ_versioninfo_get_state_id(c.version, &id);
    TQ_versioninfo_get_name(c.version, name);
    TQ_versioninfo_get_access(c.version, &access);
    put(c.version_name, name);
    *state_id = id;
    c.state_id = id;
    std::string owner = name;
    // The owner is the text before the first dot: "gis.edit" gives "gis". A name without a dot
    // gives an empty owner.
    owner = owner.find('.') == std::string::npos ? std::string() : owner.substr(0, owner.find('.'));
    // The comma expression resets *state_id before returning -25. Access 1 refuses every user,
    // access 2 every user but the owner, compared without regard to case.
    if (access == 1) return *state_id = -1, -25;
    if (access == 2 && ::strcasecmp(owner.c_str(), c.options->user) != 0) return *state_id = -1, -25;
  } else {
    if (status == -88) {
      nonftlC("This VEK server does not support versioned table.", -1);
    } else {
      report_error(status, with("\nError in getting version info \"%s\" ", c.typed_version).c_str());
    }
    return 0;
  }
  if (c.state == nullptr && TQ_stateinfo_create(&c.state) != 0) return -13;
  status = TQ_state_get_info(c.connection, *state_id, c.state);
  if (status != 0) {
    report_error(status, with("\nUnable to get state information for version \"%s\" ", c.version_name).c_str());
    *state_id = -1;
    return 0;
  }
  // An open state takes the rows directly. child_state 0 then makes update_load_version return at
  // once, as the version need not move.
  if (TQ_stateinfo_is_open(c.state)) {
    c.child_state = 0;
    c.current_state = c.state;
    return 0;
  }
  if (c.child == nullptr && TQ_stateinfo_create(&c.child) != 0) return -13;
  status = TQ_state_create(c.connection, c.state, *state_id, c.child);
  int32_t child_id = -1;
  // Each step runs only while status is 0, so the message below carries the first failure.
  if (status == 0) status = TQ_stateinfo_get_id(c.child, &child_id);
  if (status == 0 && !TQ_stateinfo_is_open(c.child)) status = TQ_state_open(c.connection, child_id);
  if (status != 0) {
    report_error(status, with("\nUnable to create child state off version \"%s\" ", c.version_name).c_str());
    *state_id = -1;
    return 0;
  }
  // The version itself still points at the parent state. update_load_version moves it to
  // child_state_id once the load is done.
  c.child_state = 1;
  c.current_state = c.child;
  c.child_state_id = child_id;
  *state_id = child_id;
  c.state_id = child_id;
  return 0;
}

// Call after the load. It returns 0 on every path, so failures show only in the messages.
int update_load_version(LoadContext& c) {
  if (c.child_state == 0) return 0;
  // A failed close is reported, but the move of the version is still tried.
  if (const int status = TQ_state_close(c.connection, c.child_state_id); status != 0)
    report_error(status, "\nUnable to close child state.");
  int status = TQ_version_change_state(c.connection, c.version, c.child_state_id);
  if (status == 0) {
    if (c.verbose != 0) {
      meschrC(c.version_name, 0);
      informC("Update version '%1%' info.", -1);
    }
    return 0;
  }
  report_error(status, with("\nUnable to update version '%s' info. ", c.version_name).c_str());
  // The version could not be moved, so a copy of it is set up that points at the child state. The
  // loaded rows can then be reached under another name.
  if (c.replacement == nullptr && TQ_versioninfo_create(&c.replacement) != 0) {
    report_error(-13, "\nError in TQ_versioninfo_create()");
    return 0;
  }
  char text[256];
  status = TQ_versioninfo_duplicate(c.version, c.replacement);
  if (status == 0) status = TQ_versioninfo_set_state_id(c.replacement, c.child_state_id);
  if (status == 0) status = TQ_versioninfo_set_access(c.replacement, 2);
  if (status == 0) {
    std::snprintf(text, sizeof text, "Layer %s created by shp2vek", c.table_column);
    status = TQ_versioninfo_set_description(c.replacement, text);
  }
  if (status == 0) {
    // The child state's id is added to the name as typed: "gis.edit" with state 42 asks for
    // "gis.edit_42".
    std::snprintf(text, sizeof text, "%s_%d", c.typed_version, c.child_state_id);
    status = TQ_versioninfo_set_name(c.replacement, text);
  }
  if (status == 0) status = TQ_version_create(c.connection, c.replacement, 1, c.replacement);
  // The name is read back from the handle after the create call, so the closing message shows what
  // the handle then holds.
  if (status == 0) status = TQ_versioninfo_get_name(c.replacement, c.replacement_name);
  if (status != 0) {
    report_error(status, "\nUnable to setup new version info.");
    return 0;
  }
  meschrC(c.replacement_name, 0);
  informC("  Use version name '%1%' instead.", -1);
  return 0;
}

}  // namespace shp2vek
