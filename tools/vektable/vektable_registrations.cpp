// The table command's operations on the table registry: register, unregister, alter_reg,
// describe_reg with its printer, and the application lock.
#include <strings.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "tools/vektable/pending_calls.h"
#include "tools/vektable/vektable.h"

namespace vek::vektable {
namespace {

// Result code of an alter that op_alter_reg answers with a hint naming the row ID column the table
// had when its registration was fetched.
constexpr int kRowidRegistered = -323;
// An application id with this value means the table has no application lock. It is also the
// starting value before the id is read from a record.
constexpr int kNoApplication = 1;
constexpr int kStrativa = 1001;
// Bits of object_flags used here beside the TQ_REG_ ones. The hidden and single allocation bits
// are also written, by set_common; the others are only tested for printing.
constexpr int kFlagMangos = 0x10;
constexpr int kFlagView = 0x80;
constexpr int kFlagLocator = 0x100;
constexpr int kFlagImage = 0x40;
constexpr int kFlagHidden = 0x800;
constexpr int kFlagSingleAllocation = 0x1000;

// Frees the record through the library when its Reginfo goes out of scope, so the many early
// returns below need no cleanup. A null Reginfo never reaches this call.
struct ReginfoFree {
  void operator()(TQ_REGINFO* r) const { TQ_reginfo_free(r); }
};
using Reginfo = std::unique_ptr<TQ_REGINFO, ReginfoFree>;

template <std::size_t N>
std::string field(const char (&f)[N]) {
  // The length is capped at the array size, so an array filled to its last character without a
  // terminator is still read within bounds: four letters in a char[4] give a four-letter string.
  return std::string(f, strnlen(f, N));
}

const char* application_name(int32_t id) {
  if (id == 999) return "Orvanta Internal";
  if (id == kStrativa) return "Strativa";
  return "Other";
}

// Builds a comma-separated list in the order of the table below, not in order of bit value: a mask
// with the INSERT and SELECT bits gives "SELECT, INSERT".
std::string privilege_text(int32_t mask) {
  std::string out;
  const std::pair<int32_t, const char*> names[] = {{TQ_REG_PRIV_SELECT, "SELECT"},
                                                   {TQ_REG_PRIV_UPDATE, "UPDATE"},
                                                   {TQ_REG_PRIV_INSERT, "INSERT"},
                                                   {TQ_REG_PRIV_DELETE, "DELETE"}};
  for (const auto& [bit, name] : names) {
    // A negative mask is taken as no privileges at all. Without this test a mask of -1, which has
    // all its bits set, would list all four names.
    if (mask < 0 || (mask & bit) == 0) continue;
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out.empty() ? "<None>" : out;
}

// Prints one registration as a block of labelled lines. The dependents array stays the caller's to
// free, and is not read when the count is 0, so it may then be null. The visibility line is
// printed only on request, which op_describe_reg makes for a single named table and not for the
// list.
void print_registration(const TQ_REGINFO& r, char** dependents, int32_t dependent_count,
                        bool visibility) {
  std::printf(" \n");
  const std::string description = field(r.description);
  if (!description.empty()) std::printf("%s\n", description.c_str());
  std::printf("%s\n", std::string(64, '-').c_str());
  const std::string database = field(r.database_name);
  if (!database.empty()) std::printf("Table Database         : %s\n", database.c_str());
  std::string owner = field(r.owner);
  // One leading blank is dropped from the owner, as op_describe_reg also does before it compares
  // or qualifies the name.
  if (!owner.empty() && owner[0] == ' ') owner.erase(0, 1);
  std::printf("Table Owner            : %s\n", owner.c_str());
  std::printf("Table Name             : %s\n", field(r.table_name).c_str());
  std::printf("Registration Id        : %d\n", r.registration_id);
  const int32_t flags = r.object_flags;
  // There are three cases: a column maintained by VEK, one maintained by the user, and none. The
  // lock and minimum labels appear in all three, left blank outside the first, while the
  // allocation line appears only in the first.
  if ((flags & TQ_REG_ROWID_COLUMN) != 0) {
    std::printf("Row ID Column          : %s\n", field(r.rowid_column).c_str());
    if ((flags & TQ_REG_ROWID_BY_VEK) != 0) {
      std::printf("Row ID Column Type     : VEK Maintained\n");
      std::printf("Row ID Allocation      : %s\n",
                  (flags & kFlagSingleAllocation) != 0 ? "Single" : "Many");
      std::printf((flags & TQ_REG_ROW_LOCKING) != 0 ? "Row Lock               : Enable \n"
                                                     : "Row Lock               : Not Enable \n");
      std::printf("Minimum Row ID         : %u\n", r.minimum_id);
    } else {
      std::printf("Row ID Column Type     : User Maintained\n");
      std::printf("Row Lock               : \n");
      std::printf("Minimum Row ID         : \n");
    }
  } else {
    std::printf("Row ID Column          : \n");
    std::printf("Row ID Column Type     : \n");
    std::printf("Row Lock               : \n");
    std::printf("Minimum Row ID         : \n");
  }
  std::string objects;
  // Puts the separator before each name but the first, so an empty string after the tests below
  // means that no object flag was set.
  auto add = [&](const char* name) {
    if (!objects.empty()) objects += ", ";
    objects += name;
  };
  const bool has_view_name = !field(r.imv_view_name).empty();
  if ((flags & TQ_REG_LAYER_TABLE) != 0) add("Layer");
  if ((flags & TQ_REG_MULTIVERSION) != 0) {
    add("Multiversion Table");
    if (has_view_name) add("MultiVersion View");
  }
  if ((flags & kFlagMangos) != 0) add("MANGOs");
  if ((flags & kFlagImage) != 0) add("Image");
  if ((flags & kFlagView) != 0) add("View");
  if ((flags & kFlagLocator) != 0) add("Locator");
  std::printf("Dependent Objects      : %s\n", objects.empty() ? "None" : objects.c_str());
  // These names come from the caller's list of dependent tables, whereas the line above is derived
  // from the flags alone; either may be empty without the other.
  if (dependent_count > 0) {
    std::string names;
    for (int32_t k = 0; k < dependent_count; ++k) {
      if (k > 0) names += ", ";
      names += dependents[k];
    }
    std::printf("Dependent Object Names : %s\n", names.c_str());
  }
  if ((flags & TQ_REG_MULTIVERSION) != 0 && has_view_name)
    std::printf("MV View Name           : %s\n", field(r.imv_view_name).c_str());
  std::tm date{};
  // When the date can't be read, the label is still printed with an empty value.
  const std::string date_text = TQ_reginfo_get_reg_date(&r, &date) == 0 ? local_date(date) : "";
  std::printf("Registration Date      : %s\n", date_text.c_str());
  std::printf("Config. Keyword        : %s\n", field(r.config_keyword).c_str());
  std::printf("User Privileges        : %s\n", privilege_text(r.permissions).c_str());
  if (visibility)
    std::printf("Visibility             : %s\n", (flags & kFlagHidden) != 0 ? "Hidden" : "Visible");
  int32_t app = kNoApplication;
  int32_t ddl = 0;
  int32_t dml = 0;
  // The lock lines are left out both when the id can't be read and when no application holds the
  // table. A lock that restricts neither kind of operation is still shown, with "None" as its
  // actions.
  if (TQ_reginfo_get_application_id(&r, &app, &ddl, &dml) == 0 && app != kNoApplication) {
    std::printf("Locking Application: %s\n", application_name(app));
    std::printf("Restricted Actions     : ");
    if (dml != 0) std::printf("DML operations");
    if (dml != 0 && ddl != 0) std::printf(", ");
    if (ddl != 0) std::printf("DDL operations");
    if (dml != 0 || ddl != 0) {
      std::printf(" \n");
    } else {
      std::printf("None\n");
    }
  }
  std::printf(" \n");
}

bool dependent_tables_wanted(const Settings& s) {
  return s.status_read && s.status.release.major >= 8 && s.status.release.minor >= 1;
}

// Returns true on success. On any other code it prints the message and returns false, so callers
// negate it and leave at once.
bool can_fail(int rc, const char* message) {
  if (rc == 0) return true;
  error_pair(rc, message);
  return false;
}

// The keyword message of -87 before the error pair of a create or alter.
void keyword_missing(int rc, const TQ_REGINFO& r) {
  // The keyword printed is the one in the local record. In an alter without a new keyword, that is
  // the one fetched from the server.
  if (rc == TQ_DBTUNE_KEYWORD_EMPTY)
    std::fprintf(stderr, "\tError: Layer keyword \"%s\" is not found in DBTUNE table.\n",
                 field(r.config_keyword).c_str());
}

// Description, multiversion, keyword, hidden and allocation, each only when given.
bool set_common(const Settings& s, TQ_REGINFO* r) {
  // Each option is guarded by its own "given" flag, so an option left out keeps what the record
  // holds: the fetched value in an alter, the initial one in a register. The first failing setter
  // stops the rest, and the caller then sends nothing to the server.
  if (s.description_given &&
      !can_fail(TQ_reginfo_set_description(r, s.description.c_str()),
                "Can't set description for registration object"))
    return false;
  if (s.multiversion_given && !can_fail(TQ_reginfo_set_multiversion(r, s.multiversion),
                                        "Can't set multiversion for registration object"))
    return false;
  if (s.keyword_given && !can_fail(TQ_reginfo_set_creation_keyword(r, s.keyword.c_str()),
                                   "Can't set config keyword for registration object"))
    return false;
  // Visibility and row-id allocation are flags of the record the server keeps as given.
  if (s.hidden_given)
    r->object_flags = s.hidden != 0 ? (r->object_flags | kFlagHidden) : (r->object_flags & ~kFlagHidden);
  // Only this one bit changes. With flags of 0x1800, an allocation other than single leaves 0x800,
  // so the table stays hidden.
  if (s.allocation_given)
    r->object_flags = s.allocation == kAllocationSingle ? (r->object_flags | kFlagSingleAllocation)
                                                        : (r->object_flags & ~kFlagSingleAllocation);
  return true;
}

// Gives an empty Reginfo after reporting the failure, so callers only test it and return 1.
Reginfo new_reginfo(const char* failure) {
  TQ_REGINFO* r = nullptr;
  if (const int rc = TQ_reginfo_create(&r); rc != 0) {
    error_pair(rc, failure);
    return nullptr;
  }
  return Reginfo(r);
}

// Reads the registration of -t into r; reported on failure.
bool fetch(const Settings& s, TQ_REGINFO* r, const std::string& failure) {
  const int rc = TQ_registration_get_info(s.connection, s.table.c_str(), r);
  if (rc == 0) return true;
  server_error(s, rc, failure);
  return false;
}

// For a multiversioned table without -F: false (after its message) when it has edits.
bool no_edits_or_forced(const Settings& s) {
  const char* table = s.table.c_str();
  TQ_STATEINFO** states = nullptr;
  int32_t count = 0;
  // A failure to read the edit states also returns false, so the caller's action is not carried
  // out when it is unknown whether edits exist.
  const int rc = TQ_table_get_mvedit_states(s.connection, table, &states, &count);
  if (rc != 0) {
    server_error(s, rc, format("Unable to find edit states for table %s.", table));
    return false;
  }
  // Only the count matters here, so the list is released before the test and both returns below
  // are covered.
  release_states(count, states);
  if (count > 0) {
    std::printf("Multiversion table %s has edits and -F not specified, action not done.\n", table);
    return false;
  }
  return true;
}

}  // namespace

// Fills a new local record from the options and sends it in one create call at the end. A failure
// in any step before that leaves the registry untouched.
int op_register(Settings& s) {
  const char* table = s.table.c_str();
  Reginfo r = new_reginfo("Can't create a local registration object");
  if (!r) return 1;
  // A table named without its owner is the connected user's.
  char qualified[TQ_QUALIFIED_NAME_ROOM] = {};
  if (const int rc = TQ_table_make_qualified_name(s.connection, nullptr, nullptr, table, nullptr,
                                                  qualified);
      rc != 0) {
    error_pair(rc, "Can't set table name for registration object");
    return 1;
  }
  if (!can_fail(TQ_reginfo_set_table_name(r.get(), qualified),
                "Can't set table name for registration object"))
    return 1;
  // The minimum ID and the row lock are applied only together with a row ID column; without a
  // column these two options have no effect here.
  if (s.column_given) {
    if (!can_fail(TQ_reginfo_set_rowid_column(r.get(), s.column.c_str(), s.rowid_type),
                  "Can't set rowid column name for registration object"))
      return 1;
    if (s.minimum_id_given && !can_fail(TQ_reginfo_set_minimum_id(r.get(), s.minimum_id),
                                        "Can't set minimum id for registration object"))
      return 1;
    if (s.row_lock_given && !can_fail(TQ_reginfo_set_row_locking(r.get(), s.row_lock),
                                      "Can't set row lock for registration object"))
      return 1;
  }
  if (!set_common(s, r.get())) return 1;
  const int rc = TQ_registration_create(s.connection, r.get());
  if (rc != 0) {
    keyword_missing(rc, *r);
    server_error(s, rc, format("Unable to create registration for table %s", table));
    return 1;
  }
  std::printf("Table %s successfully registered.\n", table);
  return 0;
}

// Fetching the registration first means that a table whose registration can't be read fails before
// the user is asked anything. The inner block frees the record before the prompt, since the delete
// needs only the table name.
int op_unregister(Settings& s) {
  const char* table = s.table.c_str();
  {
    Reginfo r = new_reginfo("Can't create a local registration object");
    if (!r) return 1;
    if (!fetch(s, r.get(), format("Unable to fetch registration for table %s.", table))) return 1;
    // The tests run from cheap to costly: the server is asked for edits only when the table is
    // multiversioned and the action is not forced. Forcing skips this check but not the call to
    // confirm.
    if (TQ_reginfo_is_multiversion(r.get()) != 0 && !s.force && !no_edits_or_forced(s)) return 1;
  }
  // Declining is a normal outcome, so it returns 0 and not an error status.
  if (!confirm(s, format("Delete registration for table %s. ", table))) {
    std::printf("Table %s has not been unregistered.\n", table);
    return 0;
  }
  const int rc = TQ_registration_delete(s.connection, table);
  if (rc != 0) {
    server_error(s, rc, format("Unable to delete registration for table %s", table));
    return 1;
  }
  std::printf("Table %s successfully unregistered.\n", table);
  return 0;
}

// Fetches the current registration, changes the given options in that local copy and sends the
// whole record back. Options not given therefore go back as they were read.
int op_alter_reg(Settings& s) {
  const char* table = s.table.c_str();
  Reginfo r = new_reginfo("Can't create a local registration object");
  if (!r) return 1;
  if (!fetch(s, r.get(), format("Unable to fetch registration for table %s.", table))) return 1;
  // Copied before the column can be replaced below, so that the hint after a failed alter names
  // the column as fetched and not the one just asked for.
  const std::string kept_rowid = field(r->rowid_column);
  // Edits matter only when multiversioning is being turned off, that is, when the option is given
  // as 0. Other alterations of a multiversioned table go ahead without this check.
  if (TQ_reginfo_is_multiversion(r.get()) != 0 && s.multiversion_given && s.multiversion == 0 &&
      !s.force && !no_edits_or_forced(s))
    return 1;
  if (!confirm(s, format("Alter registration for table %s. ", table))) {
    std::printf("The registration for table %s has not been altered.\n", table);
    return 0;
  }
  if (s.rowid_type_given &&
      !can_fail(TQ_reginfo_set_rowid_column(r.get(), s.column_given ? s.column.c_str() : nullptr,
                                            s.rowid_type),
                "Can't set rowid column for registration object"))
    return 1;
  char column[32] = {};
  int32_t type = TQ_REGINFO_ROWID_NONE;
  // The type is read back after the possible change above, so the two checks below judge the new
  // type. A command that switches the column to VEK maintenance can set a minimum ID at the same
  // time, and one that switches away from it can't.
  if (!can_fail(TQ_reginfo_get_rowid_column(r.get(), column, &type),
                "Can't get rowid column for registration object"))
    return 1;
  if (s.minimum_id_given) {
    if (type != TQ_REGINFO_ROWID_VEK) {
      std::fputs("Minimum ID can only be set for VEK-maintained row ID columns.\n", stderr);
      return 1;
    }
    if (!can_fail(TQ_reginfo_set_minimum_id(r.get(), s.minimum_id),
                  "Can't set minimum id for registration object"))
      return 1;
  }
  if (s.row_lock_given) {
    if (type != TQ_REGINFO_ROWID_VEK) {
      std::fputs("Row Lock can only be set for VEK-maintained row ID columns.\n", stderr);
      return 1;
    }
    if (!can_fail(TQ_reginfo_set_row_locking(r.get(), s.row_lock),
                  "Can't set row lock for registration object"))
      return 1;
  }
  if (!set_common(s, r.get())) return 1;
  const int rc = TQ_registration_alter(s.connection, r.get());
  if (rc != 0) {
    keyword_missing(rc, *r);
    // The hint is printed before the general error, using the column name kept from the fetch.
    if (rc == kRowidRegistered) {
      std::fprintf(stderr, "\nTable %s has a registered ROWID column (%s).\n", table,
                   kept_rowid.c_str());
      std::fprintf(stderr, "Use %s as the row_id_column and re-register the table.\n\n",
                   kept_rowid.c_str());
    }
    server_error(s, rc, format("Unable to alter registration for table %s", table));
    return 1;
  }
  std::printf("Table %s's registration successfully altered.\n", table);
  return 0;
}

// With a table given, describes that one; otherwise goes through the whole registration list,
// filtered by owner if a grantee is given.
int op_describe_reg(Settings& s) {
  if (s.table_given) {
    const char* table = s.table.c_str();
    Reginfo r = new_reginfo("Can't create a reginfo object");
    if (!r) return 1;
    if (!fetch(s, r.get(), format("Unable to find registration for %s", table))) return 1;
    // Stays null with a count of 0 when the dependent tables are not asked for, so nothing is then
    // printed or freed for them.
    char** names = nullptr;
    int32_t count = 0;
    if (dependent_tables_wanted(s)) {
      const int rc = TQ_registration_get_dependent_tables(s.connection, table, &names, &count);
      if (rc != 0) {
        server_error(s, rc, format("Unable to find dependent tables for %s", table));
        return 1;
      }
    }
    print_registration(*r, names, count, true);
    // The list is freed even when it is empty: the reader allocates it either way.
    if (names != nullptr) TQ_registration_free_dependent_tables(names, &count);
    return 0;
  }
  TQ_REGINFO** list = nullptr;
  int32_t count = 0;
  if (const int rc = TQ_registration_get_info_list(s.connection, &list, &count); rc != 0) {
    server_error(s, rc, "Unable to get registration list");
    return 1;
  }
  int status = 0;
  for (int32_t k = 0; k < count; ++k) {
    // A reference into the list, which owns the record; it is valid only until the list is freed
    // after the loop.
    const TQ_REGINFO& r = *list[k];
    std::string owner = field(r.owner);
    if (!owner.empty() && owner[0] == ' ') owner.erase(0, 1);
    if (s.grantee_given) {
      // Owners are compared with exact case when dbms_id is 3 and without regard to case
      // otherwise, where "gis" matches "GIS".
      const bool match = s.dbms_id == 3 ? owner == s.grantee
                                        : strcasecmp(owner.c_str(), s.grantee.c_str()) == 0;
      if (!match) continue;
    }
    // The list covers many owners, so the lookup of dependents uses "owner.table". The bare table
    // name serves only when the record has no owner.
    const std::string table = owner.empty() ? field(r.table_name) : owner + "." + field(r.table_name);
    char** names = nullptr;
    int32_t dependents = 0;
    if (dependent_tables_wanted(s)) {
      const int rc =
          TQ_registration_get_dependent_tables(s.connection, table.c_str(), &names, &dependents);
      if (rc != 0) {
        server_error(s, rc, format("Unable to find dependent tables for %s", table.c_str()));
        status = 1;
        // Leaves the loop instead of returning, so that the list is still freed below.
        // Registrations already printed stay printed, and the status becomes 1.
        break;
      }
    }
    print_registration(r, names, dependents, false);
    if (names != nullptr) TQ_registration_free_dependent_tables(names, &dependents);
  }
  TQ_registration_free_info_list(count, list);
  return status;
}

// Serves both enabling and disabling: it reads the lock from the registration, works out the new
// restrictions, and writes them back with an alter.
int op_app_lock(Settings& s, bool enable) {
  const char* table = s.table.c_str();
  Reginfo r = new_reginfo("Can't create a local registration object");
  if (!r) return 1;
  if (!fetch(s, r.get(), format("Unable to fetch registration for table %s.", table))) return 1;
  int32_t id = kNoApplication;
  int32_t ddl = 0;
  int32_t dml = 0;
  if (const int rc = TQ_reginfo_get_application_id(r.get(), &id, &ddl, &dml); rc != 0) {
    error_pair(rc, "Can't get application id from registration.");
    return 1;
  }
  // A table without a lock can't have one disabled. When enabling, it gets kStrativa, while a
  // table already locked keeps the id it has.
  if (id == kNoApplication) {
    if (!enable) {
      std::fprintf(stderr, "Table %s is not application locked.\n", table);
      return 1;
    }
    id = kStrativa;
  }
  const char* name = application_name(id);
  const std::string question = enable ? format("Enable %s application lock for table %s? ", name, table)
                                      : format("Disable %s application lock for table %s? ", name, table);
  if (!confirm(s, question)) {
    std::printf(enable ? "Table %s has not had its application lock enabled.\n"
                       : "Table %s has not had its application lock disabled.\n",
                table);
    return 0;
  }
  int32_t new_ddl = 0;
  int32_t new_dml = 0;
  // Enabling replaces the old restrictions with exactly those asked for: a table restricted for
  // DDL and enabled with only DML ends with DML alone.
  if (enable) {
    new_ddl = (s.restrictions & kRestrictDdl) != 0 ? 1 : 0;
    new_dml = (s.restrictions & kRestrictDml) != 0 ? 1 : 0;
  } else {
    // Disabling lifts only the restrictions named and keeps the rest: with both set and DDL named,
    // DML stays. The id is kept even when both end at 0, so the record then still names its
    // application but restricts nothing.
    new_ddl = ddl != 0 && (s.restrictions & kRestrictDdl) == 0 ? 1 : 0;
    new_dml = dml != 0 && (s.restrictions & kRestrictDml) == 0 ? 1 : 0;
  }
  if (const int rc = TQ_reginfo_set_application_id(r.get(), id, new_ddl, new_dml); rc != 0) {
    error_pair(rc, "Can't set application id for registration object");
    return 1;
  }
  // The connection takes on the same application id before the alter is sent. Nothing here resets
  // it afterwards, even if the alter fails.
  if (const int rc = TQ_connection_set_application_ids(s.connection, &id, 1); rc != 0) {
    error_pair(rc, "Unable to set app id for connection.\n");
    return 1;
  }
  const int rc = TQ_registration_alter(s.connection, r.get());
  if (rc != 0) {
    keyword_missing(rc, *r);
    server_error(s, rc,
                 format(enable ? "Unable to enable application lock for table %s"
                               : "Unable to disable application lock for table %s",
                        table));
    return 1;
  }
  // Both formats take the table and then the application name, so they must keep the same
  // placeholders in the same order.
  std::printf(enable ? "Table %s's application lock for %s successfully enabled.\n"
                     : "Table %s's application lock for %s successfully disabled.\n",
              table, name);
  return 0;
}

}  // namespace vek::vektable
