// Locators: LOCATORS rows with their properties in METADATA, read one by name or id or as a
// list, written and deleted through the stored package locator_util; a table's tie to a
// locator is a METADATA row of the table ("VEK internal", "Locator ID").
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/system/api_entry.h"
#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/core/db_ora.h"
#include "dblayer/oci8/core/db_sda.h"
#include "dblayer/oci8/core/db_session.h"
#include "dblayer/oci8/layer/layer_rows.h"
#include "dblayer/oci8/registry/registry_mvtable.h"
#include "dblayer/oci8/registry/registry_table.h"
#include "vek/db_catalog.h"
#include "vek/db_locator.h"
#include "vek/db_session.h"
#include "vek/tqs_debug.h"
#include "vek/vek_codes.h"

namespace {

using vek::db::format;
using vek::db::quote_literal_text;

// Reads rows that join a locator to its properties, folds them into TQ_LOCATORINFO records, and
// sends changes to PL/SQL blocks. The three reading entries select the same eight columns in the
// same order, so S_read can define them by position and start a new record when the id changes. It
// passes each finished record to a callback, which takes over the record's two heap blocks.
// Inserts and updates share S_write and differ in the procedure they name. Deletes first collect
// the tables that would be left without a locator, then call the package.
constexpr int32_t kTableObject = 1;
// METADATA holds rows for tables and for locators; object_type tells them apart. Property selects
// ask for this value, while lookups of a table's tie ask for kTableObject.
constexpr int32_t kLocatorObject = 2;
constexpr const char* kInternal = "VEK internal";
// The property whose prop_value is the locator id written as decimal text, which is why the
// queries below compare it with a quoted number such as '7'.
constexpr const char* kLocatorId = "Locator ID";

// Copies the statement's error into the session, so it has to run while the SDA still holds that
// error. It returns the code its callers pass on.
int S_dbms(DB_SESSION* session, DB_SDA& sda) {
  db_set_dbms_error(session, db_sda_get_error(&sda));
  return TQ_DBMS_ERROR;
}

std::string S_table(int (*name)(char*, std::size_t)) {
  char buffer[DB_NAME_SIZE] = {};
  name(buffer, sizeof buffer);
  return buffer;
}

// ---- Reading -------------------------------------------------------------------------------

struct Property {
  std::string name, value;
};

// Copies the properties into the record's two blocks (pointers then strings).
int S_attach(TQ_LOCATORINFO& locator, const std::vector<Property>& properties) {
  // The count is set before the arrays exist. The failure path below puts it back to 0, so a
  // record does not carry a count without arrays.
  locator.property_count = static_cast<int32_t>(properties.size());
  locator.property_names = nullptr;
  locator.property_values = nullptr;
  // A locator without properties keeps count 0 and two null pointers, which S_free accepts.
  if (properties.empty()) return TQ_SUCCESS;
  const std::size_t n = properties.size();
  // One allocation holds n pointers followed by n strings of fixed width, so one free of the
  // pointer array releases both. With 8-byte pointers, n = 3 and width 33 take 3 * (8 + 33) = 123
  // bytes; the strings start at byte 24 and the third at byte 90.
  const auto block = [n](std::size_t width) {
    auto** pointers = static_cast<char**>(std::calloc(1, n * (sizeof(char*) + width)));
    if (pointers == nullptr) return pointers;
    char* strings = reinterpret_cast<char*>(pointers + n);
    for (std::size_t i = 0; i < n; ++i) pointers[i] = strings + i * width;
    return pointers;
  };
  // The slot widths, 33 and 256 bytes, equal the element sizes S_write uses for its arrays.
  locator.property_names = block(33);
  locator.property_values = block(256);
  // One block may have been allocated while the other failed. Both are freed, since free does
  // nothing on null.
  if (locator.property_names == nullptr || locator.property_values == nullptr) {
    std::free(locator.property_names);
    std::free(locator.property_values);
    locator.property_names = locator.property_values = nullptr;
    locator.property_count = 0;
    return TQ_SERVER_OUT_OF_MEMORY;
  }
  for (std::size_t i = 0; i < n; ++i) {
    vek::db::store(locator.property_names[i], 33, properties[i].name.c_str());
    vek::db::store(locator.property_values[i], 256, properties[i].value.c_str());
  }
  return TQ_SUCCESS;
}

// The strings live inside the two blocks, so no string is freed on its own. The reset makes a
// second call on the same record harmless.
void S_free(TQ_LOCATORINFO& locator) {
  std::free(locator.property_names);
  std::free(locator.property_values);
  locator.property_names = locator.property_values = nullptr;
  locator.property_count = 0;
}

// Runs a select of the eight locator columns and hands each locator with its properties, in
// row order, to take. A fetch failure prints what's message.
template <typename Take>
int S_read(DB_SESSION* session, const std::string& sql, const char* what, Take take) {
  vek::db::SdaGuard g(session);
  // One slot for each of the eight columns defined below; a column added to the selects needs a
  // new slot and a new define.
  g.sda.define_slots = 8;
  int32_t id = 0, type = 0;
  char name[33] = {}, owner[33] = {}, category[33] = {}, description[65] = {};
  char property[34] = {}, value[257] = {};
  // These three columns can be null: the outer join gives a null property and value to a locator
  // without METADATA rows. Oracle reports a null fetched without an indicator as an error.
  int16_t description_ind = 0, property_ind = 0, value_ind = 0;
  if (int rc = db_sda_prepare_stmt(&g.sda, sql.c_str()); rc != 0) return rc;
  // The positions follow the select list of S_get_info, S_get_list and DB_locator_get_info_by_id.
  // Reordering one of those lists would put values into the wrong buffers.
  if (db_sda_define_by_pos(&g.sda, 1, &id, 4, SQLT_INT, nullptr, nullptr, nullptr) != 0 ||
      db_sda_define_by_pos(&g.sda, 2, name, sizeof name, SQLT_STR, nullptr, nullptr, nullptr) != 0 ||
      db_sda_define_by_pos(&g.sda, 3, owner, sizeof owner, SQLT_STR, nullptr, nullptr, nullptr) !=
          0 ||
      db_sda_define_by_pos(&g.sda, 4, category, sizeof category, SQLT_STR, nullptr, nullptr,
                           nullptr) != 0 ||
      db_sda_define_by_pos(&g.sda, 5, &type, 4, SQLT_INT, nullptr, nullptr, nullptr) != 0 ||
      db_sda_define_by_pos(&g.sda, 6, description, sizeof description, SQLT_STR,
                           &description_ind, nullptr, nullptr) != 0 ||
      db_sda_define_by_pos(&g.sda, 7, property, sizeof property, SQLT_STR, &property_ind, nullptr,
                           nullptr) != 0 ||
      db_sda_define_by_pos(&g.sda, 8, value, sizeof value, SQLT_STR, &value_ind, nullptr,
                           nullptr) != 0)
    return S_dbms(session, g.sda);
  // Zero iterations make the execute fetch nothing, so the first fetch in the loop returns the
  // first row.
  int status = db_sda_execute_stmt(&g.sda, 0, DB_EXEC_NORMAL);
  TQ_LOCATORINFO current{};
  std::vector<Property> properties;
  // True while current holds a locator that has not yet been handed to take.
  bool open = false;
  // Closes the current locator: attaches the collected properties and gives the record, with its
  // blocks, to take. It does nothing when no locator is open, so it can run before the first row
  // and after an empty result.
  const auto finish = [&]() {
    if (!open) return static_cast<int>(TQ_SUCCESS);
    open = false;
    if (int rc = S_attach(current, properties); rc != 0) return rc;
    properties.clear();
    return take(current);
  };
  while (status == 0) {
    status = db_sda_fetch_stmt(&g.sda, 1);
    if (status != 0) break;
    // A new id ends the previous record, so the rows of one locator must be adjacent. Rows (7, A),
    // (7, B), (9, null) give locator 7 with two properties and then locator 9 with none.
    if (!open || id != current.locator_id) {
      if (int rc = finish(); rc != 0) return rc;
      current = TQ_LOCATORINFO{};
      current.locator_id = id;
      vek::db::store(current.name, sizeof current.name, name);
      vek::db::store(current.owner, sizeof current.owner, owner);
      vek::db::store(current.category, sizeof current.category, category);
      current.type = type;
      vek::db::store(current.description, sizeof current.description,
                     description_ind != 0 ? "" : description);
      open = true;
    }
    // A null property is the outer join's row for a locator without properties and adds nothing. A
    // null value beside a real property is kept as an empty string.
    if (property_ind == 0) properties.push_back({property, value_ind != 0 ? "" : value});
  }
  // Both codes mean the rows ran out. With another status, from the execute or a fetch, the
  // locator still open is not handed over.
  if (status != DB_ORA_NO_DATA && status != 100) {
    TQS_print_debug(stderr, "%s Execute/Fetch error (%d).\n", what, status);
    return S_dbms(session, g.sda);
  }
  // The last locator has no following row to close it, so it is handed over here.
  return finish();
}

int S_get_one(DB_SESSION* session, const std::string& sql, TQ_LOCATORINFO* locator) {
  *locator = TQ_LOCATORINFO{};
  bool found = false;
  const int rc = S_read(session, sql, "S_locator_get_info", [&](TQ_LOCATORINFO& l) {
    // take owns the blocks of each record it gets, so a further locator has to be freed here.
    if (found) {
      S_free(l);
      return static_cast<int>(TQ_SUCCESS);
    }
    *locator = l;
    // A record with an empty owner counts as not found. Its blocks were already copied into
    // *locator, so the path below frees them before clearing it.
    found = locator->owner[0] != '\0';
    return static_cast<int>(TQ_SUCCESS);
  });
  if (rc != 0) return rc;
  if (!found) {
    S_free(*locator);
    *locator = TQ_LOCATORINFO{};
    session->xerr.error_code = TQ_LOCATOR_NOEXIST;
    return TQ_LOCATOR_NOEXIST;
  }
  return TQ_SUCCESS;
}

int S_get_info(DB_SESSION* session, const char* full_name, TQ_LOCATORINFO* locator) {
  const std::string text = full_name;
  // The split is at the last dot: "A.B.C" gives owner "A.B" and name "C". Without a dot the owner
  // is the current user.
  const std::size_t dot = text.rfind('.');
  std::string owner, name;
  if (dot != std::string::npos) {
    owner = text.substr(0, dot);
    name = text.substr(dot + 1);
  } else {
    char user[DB_NAME_SIZE] = {};
    DB_instance_get_current_user(session, user);
    owner = user;
    name = text;
  }
  // The buffer below holds 32 characters and a terminator. A longer owner or name is answered as a
  // missing locator before any SQL is built.
  if (owner.size() > 32 || name.size() > 32) {
    session->xerr.error_code = TQ_LOCATOR_NOEXIST;
    return TQ_LOCATOR_NOEXIST;
  }
  // Only the owner goes through db_upper_identifier; the name is compared as the caller wrote it.
  char upper[33] = {};
  vek::db::store(upper, sizeof upper, owner.c_str());
  db_upper_identifier(session, upper, sizeof upper);
  // The object_type test carries (+) as well. Without it, the null METADATA side of a locator
  // without properties would fail the test and the locator would disappear from the result.
  const std::string sql = format(
      "SELECT locator_id,name,owner,category,type,l.description, m.property,m.prop_value FROM "
      "%s l, %s m WHERE name = '%s' AND owner = '%s' AND l.name = m.object_name(+) AND l.owner "
      "= m.object_owner(+) AND m.object_type(+) = %d ORDER BY m.record_id",
      S_table(db_locators_table_name).c_str(), S_table(db_metadata_table_name).c_str(),
      quote_literal_text(name).c_str(), quote_literal_text(upper).c_str(), kLocatorObject);
  return S_get_one(session, sql, locator);
}

int S_get_list(DB_SESSION* session, const char* where, TQ_LOCATORINFO** list, int32_t* count) {
  *list = nullptr;
  *count = 0;
  std::string condition = where != nullptr && where[0] != '\0' ? db_sql_skip_where(where) : "";
  // The condition is placed inside "AND (...)", which only works when its own parentheses balance.
  // The outer pair keeps an OR in the condition from undoing the join: "type = 1 OR type = 2" must
  // not become an alternative to it.
  if (!condition.empty() && !vek::db::is_balanced_expression(condition))
    return TQ_INVALID_ARGUMENT;
  std::string sql = format(
      "SELECT locator_id, name,owner,category,type,l.description, property,prop_value FROM %s "
      "l, %s m WHERE l.name = m.object_name(+) AND l.owner = m.object_owner(+) AND "
      "m.object_type(+) = %d ",
      S_table(db_locators_table_name).c_str(), S_table(db_metadata_table_name).c_str(),
      kLocatorObject);
  if (!condition.empty()) sql = format("%s AND (%s)", sql.c_str(), condition.c_str());
  // Ordering by locator_id first keeps the rows of one locator together, as S_read needs;
  // record_id then fixes the order of its properties.
  sql += " ORDER BY l.locator_id,m.record_id";
  std::vector<TQ_LOCATORINFO> found;
  int rc = S_read(session, sql, "DB_locator_get_info_list", [&](TQ_LOCATORINFO& l) {
    found.push_back(l);
    return static_cast<int>(TQ_SUCCESS);
  });
  // When nothing matches, the call succeeds with a null list and a count of 0.
  if (rc == 0 && !found.empty()) {
    *list = static_cast<TQ_LOCATORINFO*>(std::malloc(found.size() * sizeof(TQ_LOCATORINFO)));
    if (*list == nullptr) rc = TQ_SERVER_OUT_OF_MEMORY;
  }
  if (rc != 0) {
    // The callback collected records that own blocks, so a failed read or a failed list allocation
    // has to release them one by one.
    for (TQ_LOCATORINFO& l : found) S_free(l);
    return rc;
  }
  // This copies the records but not their property blocks, which now belong to the caller's array.
  // The caller must free the blocks of each record as well as the array.
  if (!found.empty()) std::memcpy(*list, found.data(), found.size() * sizeof(TQ_LOCATORINFO));
  *count = static_cast<int32_t>(found.size());
  return TQ_SUCCESS;
}

// ---- Writing -------------------------------------------------------------------------------

int S_write(DB_SESSION* session, const TQ_LOCATORINFO& l, const int32_t* record_ids,
            char** names, char** values, const char* procedure) {
  // The procedure name is formatted in because PL/SQL cannot take it as a bind. The block catches
  // its own exceptions and reports them through :sql_code and :error_string.
  const std::string sql = format(
      "DECLARE locator  vek.locator_util.locator_record_t; BEGIN locator.locator_id := "
      ":locator_id; locator.name := :name; locator.owner := :owner; locator.category := "
      ":category; locator.type := :type; locator.description := :description; "
      "vek.locator_util.%s (locator,                            :num_properties,              "
      "              :record_id_list,                            :property_list,              "
      "              :value_list); :sql_code := vek.vek_util.TQ_SUCCESS; EXCEPTION WHEN OTHERS "
      "THEN :sql_code := SQLCODE; :error_string := SQLERRM; END;",
      procedure);
  vek::db::SdaGuard g(session);
  // The block names twelve binds: seven scalars, three arrays, :sql_code and :error_string. The
  // first ten are bound in this method.
  g.sda.bind_slots = 12;
  if (int rc = db_sda_prepare_stmt(&g.sda, sql.c_str()); rc != 0) return rc;
  const int32_t n = l.property_count > 0 ? l.property_count : 0;
  // Without properties the arrays still get one slot, so the binds have storage to point to. That
  // slot keeps its null indicators, and :num_properties is sent as 0.
  const auto slots = static_cast<std::size_t>(n > 0 ? n : 1);
  std::vector<int32_t> ids(slots, 0);
  std::vector<char> props(slots * 33, '\0'), vals(slots * 256, '\0');
  std::vector<int16_t> id_ind(slots, -1), prop_ind(slots, -1), value_ind(slots, -1);
  std::vector<uint16_t> id_len(slots, 4), prop_len(slots, 0), value_len(slots, 0);
  // One vector serves the three array binds, each using its own run of slots entries.
  std::vector<uint16_t> codes(slots * 3, 0);
  for (int32_t i = 0; i < n; ++i) {
    const auto at = static_cast<std::size_t>(i);
    ids[at] = record_ids[i];
    id_ind[at] = 0;
    vek::db::store(&props[at * 33], 33, names[i]);
    // SQLT_CHR elements are measured by length, not by a terminator. The length is taken from the
    // stored copy, so it matches what the slot really holds.
    prop_len[at] = static_cast<uint16_t>(std::strlen(&props[at * 33]));
    prop_ind[at] = 0;
    vek::db::store(&vals[at * 256], 256, values[i]);
    value_len[at] = static_cast<uint16_t>(std::strlen(&vals[at * 256]));
    // An empty value is sent as null, and S_read turns a null value back into an empty string.
    value_ind[at] = value_len[at] == 0 ? -1 : 0;
  }
  // The element counts of the three arrays. OCI reads them, and the arrays, when the block
  // executes, so they must stay alive until run_package_block returns.
  uint32_t current[3] = {static_cast<uint32_t>(slots), static_cast<uint32_t>(slots),
                         static_cast<uint32_t>(slots)};
  const int32_t own_count = l.property_count;
  vek::db::BindSet b(&g.sda);
  b.integer(":locator_id", l.locator_id);
  b.integer(":type", l.type);
  b.text(":name", l.name);
  b.text(":owner", l.owner);
  b.text(":category", l.category);
  b.text(":description", l.description, true);
  b.integer(":num_properties", own_count > 0 ? own_count : 0);
  if (b.status() != 0 ||
      db_sda_bind_array(&g.sda, ":record_id_list", ids.data(), 4, SQLT_INT, id_ind.data(),
                        id_len.data(), static_cast<uint32_t>(slots), &current[0], 0,
                        codes.data()) != 0 ||
      db_sda_bind_array(&g.sda, ":property_list", props.data(), 33, SQLT_CHR, prop_ind.data(),
                        prop_len.data(), static_cast<uint32_t>(slots), &current[1], 0,
                        codes.data() + slots) != 0 ||
      db_sda_bind_array(&g.sda, ":value_list", vals.data(), 256, SQLT_CHR, value_ind.data(),
                        value_len.data(), static_cast<uint32_t>(slots), &current[2], 0,
                        codes.data() + 2 * slots) != 0)
    return S_dbms(session, g.sda);
  return vek::db::run_package_block(session, &g.sda, "vek.locator_util");
}

// Sets *none to 1 when the table has no tie to a locator other than id, and to 0 when it has one.
// A tie to id itself is left out by the != test, so the answer is the same before and after that
// tie is deleted. On an error *none is left alone.
int S_has_any_locator(DB_SESSION* session, const char* table, const char* owner, int32_t id,
                      int32_t* none) {
  const std::string sql = format(
      "SELECT record_id from %s WHERE object_name = '%s' AND object_owner = '%s' AND "
      "object_type = %d AND class_name = '%s' AND property = '%s' AND prop_value != '%d'",
      S_table(db_metadata_table_name).c_str(), quote_literal_text(table).c_str(),
      quote_literal_text(owner).c_str(), kTableObject, kInternal, kLocatorId, id);
  vek::db::SdaGuard g(session);
  g.sda.define_slots = 1;
  int32_t record = 0;
  if (db_sda_prepare_stmt(&g.sda, sql.c_str()) != 0 ||
      db_sda_define_by_pos(&g.sda, 1, &record, 4, SQLT_INT, nullptr, nullptr, nullptr) != 0)
    return S_dbms(session, g.sda);
  int status = db_sda_execute_stmt(&g.sda, 0, DB_EXEC_NORMAL);
  // One row is enough to prove another tie exists, so nothing further is fetched.
  if (status == 0) status = db_sda_fetch_stmt(&g.sda, 1);
  if (status == 0) {
    *none = 0;
    return TQ_SUCCESS;
  }
  if (status == DB_ORA_NO_DATA || status == 100) {
    *none = 1;
    return TQ_SUCCESS;
  }
  TQS_print_debug(stderr, "db_table_has_any_locator() Fetch Error(%d)\n", status);
  return S_dbms(session, g.sda);
}

// The tables the locator serves are found with IN: a locator may serve several tables.
int S_delete(DB_SESSION* session, int32_t id, int32_t** registrations, int32_t* count) {
  // The tables are looked up and checked before the delete at the end, so a failure on the way
  // returns with the locator still in place.
  const std::string sql = format(
      "SELECT registration_id,table_name, owner  FROM vek.table_registry  WHERE "
      "(table_name,owner) IN (SELECT  object_name, object_owner from %s  WHERE object_type = %d "
      "AND class_name = '%s' AND property = '%s' AND prop_value = '%d')",
      S_table(db_metadata_table_name).c_str(), kTableObject, kInternal, kLocatorId, id);
  struct Table {
    int32_t registration;
    std::string name, owner;
  };
  std::vector<Table> tables;
  {
    // The inner scope ends this statement before the loop below opens another one for each table.
    vek::db::SdaGuard g(session);
    g.sda.define_slots = 3;
    int32_t registration = 0;
    char name[161] = {}, owner[33] = {};
    if (db_sda_prepare_stmt(&g.sda, sql.c_str()) != 0 ||
        db_sda_define_by_pos(&g.sda, 1, &registration, 4, SQLT_INT, nullptr, nullptr, nullptr) !=
            0 ||
        db_sda_define_by_pos(&g.sda, 2, name, sizeof name, SQLT_STR, nullptr, nullptr, nullptr) !=
            0 ||
        db_sda_define_by_pos(&g.sda, 3, owner, sizeof owner, SQLT_STR, nullptr, nullptr,
                             nullptr) != 0)
      return S_dbms(session, g.sda);
    int status = db_sda_execute_stmt(&g.sda, 0, DB_EXEC_NORMAL);
    while (status == 0) {
      status = db_sda_fetch_stmt(&g.sda, 1);
      if (status == 0) tables.push_back({registration, name, owner});
    }
    if (status != DB_ORA_NO_DATA && status != 100) {
      TQS_print_debug(stderr, "S_table_unregister_locator Execute/Fetch error (%d).\n", status);
      return S_dbms(session, g.sda);
    }
  }
  for (const Table& t : tables) {
    int32_t none = 0;
    if (int rc = S_has_any_locator(session, t.name.c_str(), t.owner.c_str(), id, &none); rc != 0)
      return rc;
    // A table that still has another locator is left out of the result.
    if (none != 1) continue;
    // The caller's array grows by one entry at a time. Starting from null and 0, registrations 12
    // and 15 give [12, 15] and a count of 2.
    auto* grown = static_cast<int32_t*>(
        std::realloc(*registrations, static_cast<std::size_t>(*count + 1) * sizeof(int32_t)));
    // A failed realloc leaves the old block valid, and *registrations still points to it for the
    // caller to free.
    if (grown == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
    *registrations = grown;
    grown[(*count)++] = t.registration;
  }
  return db_run_integer_block(
      session,
      "BEGIN vek.locator_util.delete_locator (:locator_id); :sql_code := "
      "vek.vek_util.TQ_SUCCESS; EXCEPTION WHEN OTHERS THEN :sql_code := SQLCODE; "
      ":error_string := SQLERRM; END;",
      ":locator_id", &id, false, "vek.locator_util");
}

}  // namespace

// Offers the check to other C++ code. It tests its own pointers because it does not go through
// session_entry.
int db_table_has_any_locator(DB_SESSION* session, const char* table, const char* owner,
                             int32_t locator_id, int32_t* none) {
  if (session == nullptr || table == nullptr || owner == nullptr || none == nullptr)
    return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    return S_has_any_locator(session, table, owner, locator_id, none);
  });
}

extern "C" {

// The properties come from the three separate arrays, not from the record's own pointers. Each
// array must hold locator->property_count entries; with a count of 0 or less they are not read.
int DB_sp_veklocators_def_insert(DB_SESSION* session, const TQ_LOCATORINFO* locator,
                                 const int32_t* record_ids, char** property_names,
                                 char** property_values) {
  return vek::db::session_entry(session, locator != nullptr, [&] {
    return S_write(session, *locator, record_ids, property_names, property_values,
                   "insert_locator");
  });
}

int DB_sp_veklocators_def_update(DB_SESSION* session, const TQ_LOCATORINFO* locator,
                                 const int32_t* record_ids, char** property_names,
                                 char** property_values) {
  return vek::db::session_entry(session, locator != nullptr, [&] {
    return S_write(session, *locator, record_ids, property_names, property_values,
                   "update_locator");
  });
}

// *registration_ids must come in as null or as a malloc block with *count entries in use, because
// S_delete extends it without resetting it. The caller frees the array, also after a failure.
int DB_sp_veklocators_def_delete(DB_SESSION* session, int32_t locator_id,
                                 int32_t** registration_ids, int32_t* count) {
  return vek::db::session_entry(
      session, registration_ids != nullptr && count != nullptr,
      [&] { return S_delete(session, locator_id, registration_ids, count); });
}

// On success the record owns two heap blocks for its properties, which the caller must free.
int DB_locator_get_info(DB_SESSION* session, const char* name, TQ_LOCATORINFO* locator) {
  return vek::db::session_entry(session, name != nullptr && locator != nullptr,
                                [&] { return S_get_info(session, name, locator); });
}

int DB_locator_get_info_by_id(DB_SESSION* session, int32_t locator_id, TQ_LOCATORINFO* locator) {
  return vek::db::session_entry(session, locator != nullptr, [&] {
    const std::string sql = format(
        "SELECT locator_id,name,owner,category,type,l.description, property,prop_value FROM %s "
        "l,  %s m WHERE locator_id = %d AND  l.name = m.object_name(+) AND l.owner = "
        "m.object_owner(+)  AND m.object_type(+) = %d ORDER BY m.record_id",
        S_table(db_locators_table_name).c_str(), S_table(db_metadata_table_name).c_str(),
        locator_id, kLocatorObject);
    return S_get_one(session, sql, locator);
  });
}

int DB_locator_get_info_list(DB_SESSION* session, const char* where, TQ_LOCATORINFO** list,
                             int32_t* count) {
  return vek::db::session_entry(session, list != nullptr && count != nullptr,
                                [&] { return S_get_list(session, where, list, count); });
}

int DB_registered_table_delete_locator(DB_SESSION* session, const TQ_REGINFO* reginfo,
                                       int32_t locator_id, int32_t* none_left) {
  return vek::db::session_entry(session, reginfo != nullptr && none_left != nullptr, [&] {
    const std::string where = format(
        "object_name = '%s' AND object_owner = '%s'  AND class_name = '%s' AND  property = '%s' "
        "AND prop_value = '%d'",
        quote_literal_text(reginfo->table_name).c_str(),
        quote_literal_text(reginfo->owner).c_str(), kInternal, kLocatorId, locator_id);
    // Removes this table's tie to the one locator; the check that follows then tells whether ties
    // to other locators remain.
    if (int rc = DB_sp_metadata_def_delete_by_where(session, reginfo, where.c_str()); rc != 0)
      return rc;
    const int rc = S_has_any_locator(session, reginfo->table_name, reginfo->owner, locator_id,
                                     none_left);
    return rc == TQ_DBMS_ERROR ? rc : static_cast<int>(TQ_SUCCESS);
  });
}

}  // extern "C"
