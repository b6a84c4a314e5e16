// Dropping views, and copying a table's grants to another table.
#include "dblayer/oci8/registry/registry_table_ddl.h"

#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include "base/system/api_entry.h"
#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/core/db_sda.h"
#include "dblayer/oci8/layer/layer_grants.h"
#include "vek/vek_codes.h"

using vek::db::format;

namespace {

// The name is copied into a 161-byte buffer and folded there by db_upper_identifier, so the
// caller's text stays as it was. Both the grant lookup and the view drop go through here.
std::string S_upper(DB_SESSION* session, const char* name) {
  char buffer[161];
  vek::db::store(buffer, sizeof buffer, name);
  db_upper_identifier(session, buffer, sizeof buffer);
  return buffer;
}

// One row of user_tab_privs_made; grantable decides which of the two GRANT statements the
// privilege ends up in.
struct S_GRANT {
  std::string grantee;
  std::string privilege;
  bool grantable;
};

// The rows come back ordered by grantee, and db_table_copy_grants relies on that: it closes a
// group as soon as the name changes. Rows read before a failure stay in the vector, so the list is
// usable only after a 0 return.
int S_read_grants(DB_SESSION* session, const std::string& source, std::vector<S_GRANT>* grants) {
  vek::db::SdaGuard g(session);
  g.sda.define_slots = 3;
  const std::string sql = format(
      "SELECT DISTINCT grantee,privilege,grantable FROM user_tab_privs_made WHERE table_name = "
      "'%s' ORDER BY grantee",
      vek::db::quote_literal_text(source).c_str());
  if (db_sda_prepare_stmt(&g.sda, sql.c_str()) != 0) return TQ_DBMS_ERROR;
  char grantee[33] = {}, privilege[42] = {}, grantable[4] = {};
  int16_t grantable_ind = 0;
  int rc = db_sda_define_by_pos(&g.sda, 1, grantee, sizeof grantee, SQLT_STR, nullptr, nullptr,
                                nullptr);
  if (rc == 0)
    rc = db_sda_define_by_pos(&g.sda, 2, privilege, sizeof privilege, SQLT_STR, nullptr, nullptr,
                              nullptr);
  if (rc == 0)
    rc = db_sda_define_by_pos(&g.sda, 3, grantable, sizeof grantable, SQLT_STR, &grantable_ind,
                              nullptr, nullptr);
  if (rc != 0) return TQ_DBMS_ERROR;
  // Execute delivers the first row and each fetch the next one. Running out of rows is the normal
  // end, also for a table without grants, which leaves the vector empty. A null grantable column
  // counts as not grantable.
  for (rc = db_sda_execute(&g.sda, 1); rc == 0; rc = db_sda_fetch_stmt(&g.sda, 1))
    grants->push_back({grantee, privilege, grantable_ind == 0 && strcasecmp(grantable, "YES") == 0});
  if (rc == DB_ORA_NO_DATA) return TQ_SUCCESS;
  db_set_dbms_error(session, db_sda_get_error(&g.sda));
  return TQ_DBMS_ERROR;
}

}  // namespace

int db_table_copy_grants(DB_SESSION* session, const char* source, const char* target, int add) {
  std::vector<S_GRANT> grants;
  if (int rc = S_read_grants(session, S_upper(session, source), &grants); rc != 0) return rc;
  // One GRANT per grantee for the grantable privileges and one for the others; with add, a
  // grantee who may update may also insert and delete.
  auto has = [](const std::string& list, const char* privilege) {
    // A whole-word search: a hit must start the list or follow a comma or blank, and must end at a
    // comma or the end. In "SELECT, UPDATE" the word UPDATE is found at 8 after a blank and ends
    // at 14, the list's size, so it counts.
    std::size_t at = 0;
    const std::string p = privilege;
    while ((at = list.find(p, at)) != std::string::npos) {
      const bool starts = at == 0 || list[at - 1] == ',' || list[at - 1] == ' ';
      const std::size_t after = at + p.size();
      if (starts && (after == list.size() || list[after] == ',')) return true;
      at = after;
    }
    return false;
  };
  std::size_t i = 0;
  while (i < grants.size()) {
    const std::string grantee = grants[i].grantee;
    std::string with_option, plain;
    // The inner loop moves the shared index past all rows of one grantee, so the outer loop
    // resumes at the next grantee.
    for (; i < grants.size() && grants[i].grantee == grantee; ++i) {
      std::string& list = grants[i].grantable ? with_option : plain;
      if (!list.empty()) list += ", ";
      list += grants[i].privilege;
    }
    // WITH GRANT OPTION covers a whole statement, so mixing both lists would hand the option to
    // privileges that lacked it.
    if (!with_option.empty()) {
      const std::string sql = format("GRANT %s ON %s TO %s WITH GRANT OPTION", with_option.c_str(),
                                     target, grantee.c_str());
      if (db_execute_grant(session, sql.c_str(), 0) != 0) return TQ_DBMS_ERROR;
    }
    if (!plain.empty()) {
      // With add set, "SELECT, UPDATE" becomes "SELECT, UPDATE, INSERT, DELETE"; the two tests
      // keep a privilege from being named twice.
      if (add != 0 && has(plain, "UPDATE")) {
        if (!has(plain, "INSERT")) plain += ", INSERT";
        if (!has(plain, "DELETE")) plain += ", DELETE";
      }
      const std::string sql = format("GRANT %s ON %s TO %s", plain.c_str(), target, grantee.c_str());
      if (db_execute_grant(session, sql.c_str(), 0) != 0) return TQ_DBMS_ERROR;
    }
  }
  return TQ_SUCCESS;
}

extern "C" {

int DB_view_drop(DB_SESSION* session, const char* view) {
  if (session == nullptr || view == nullptr) return TQ_NULL_ARGUMENT;
  db_clear_xerr(session);
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    const std::string sql = format("drop view %s", S_upper(session, view).c_str());
    switch (db_sda_execute_immediate(session, sql.c_str(), 0, DB_EXEC_DDL)) {
      case 0: return static_cast<int>(TQ_SUCCESS);
      case 1403: return static_cast<int>(TQ_ROW_NOT_FOUND);
      case 942: return static_cast<int>(TQ_VIEW_NOEXIST);
      case 1031: return static_cast<int>(TQ_NO_PERMISSIONS);
      default: return static_cast<int>(TQ_DBMS_ERROR);
    }
  });
}

}  // extern "C"
