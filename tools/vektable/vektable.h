// The table command: one operation on business tables, indexes, privileges, registrations
// and views per process, over one connection of the client API library. This header is the
// command's own: the run's settings, the option parser, the operations and the reporting
// helpers they share. main.cpp only calls vektable_run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "vek/vek_codes.h"
#include "vekapi/tq_api.h"

namespace vek::vektable {

// The operations, in the order of their codes (which orders the dispatch).
enum Operation : int {
  kNoOperation = -1,
  kList = 0,
  kDescribe,
  kCreate,
  kDelete,
  kTruncate,
  kRename,
  kCreateIndex,
  kDeleteIndex,
  kGrant,
  kRevoke,
  kRegister,
  kUnregister,
  kDescribeReg,
  kAlterReg,
  kCreateView,
  kCreateMvView,
  kDeleteMvView,
  kUpdateDbmsStats,
  kDisableAppLock,
  kEnableAppLock,
  kOperationCount
};

// Room of the fixed fields, terminator included.
inline constexpr std::size_t kServerRoom = 255;
inline constexpr std::size_t kUserRoom = 32;
inline constexpr std::size_t kPasswordRoom = 80;

// Row-id allocation values of -R.
inline constexpr int kAllocationSingle = 1;
inline constexpr int kAllocationMany = 2;

// Application-lock restriction bits of -r.
inline constexpr int kRestrictDdl = 512;
inline constexpr int kRestrictDml = 1024;

// The run's settings. Texts are copies of the command line's values; an empty optional text
// is "not given" (has_ flags say so where an empty value is meaningful).
struct Settings {
  const char* program = "vektable";
  int op = kNoOperation;
  std::string server;  // at most kServerRoom - 1 characters
  bool server_given = false;
  std::string instance;
  bool instance_given = false;
  std::string database;
  bool database_given = false;
  std::string user;  // at most kUserRoom - 1
  bool user_given = false;
  std::string password;  // at most kPasswordRoom - 1; wiped at the end of the run
  bool password_given = false;
  std::string table, new_name, column, value, coldefs, keyword, index, grantee, description;
  bool table_given = false, new_name_given = false, column_given = false, value_given = false;
  bool coldefs_given = false, keyword_given = false, index_given = false, grantee_given = false;
  bool description_given = false;
  bool unique = false;
  int32_t privileges = 0;
  bool inherit = false;
  int rowid_type = TQ_REGINFO_ROWID_NONE;
  bool rowid_type_given = false;
  int row_lock = 0;
  bool row_lock_given = false;
  int minimum_id = 1;
  bool minimum_id_given = false;
  int multiversion = 0;
  bool multiversion_given = false;
  int hidden = 0;
  bool hidden_given = false;
  int allocation = 0;
  bool allocation_given = false;
  bool force = false;
  std::string view_columns, where, stats_keyword, mode;
  bool view_columns_given = false, where_given = false, stats_keyword_given = false;
  bool mode_given = false;
  int restrictions = kRestrictDdl | kRestrictDml;
  int no_verify = 0;
  int quiet = 0;
  bool help = false;
  int32_t dbms_id = 1;
  bool config_read = false;
  bool status_read = false;
  TQ_INSTANCE_CONFIG config{};
  TQ_INSTANCE_STATUS status{};
  TQ_CONNECTION* connection = nullptr;

  Settings() = default;
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;
  ~Settings();

  // Null for an empty instance or database (the client API's default).
  const char* instance_or_null() const { return instance_given ? instance.c_str() : nullptr; }
  const char* database_or_null() const { return database_given ? database.c_str() : nullptr; }
};

// Runs the command once: parses argv, connects, performs the operation and returns the exit
// status (0 success, non-zero on every failure). The option reader it uses keeps its place
// across calls, so a process runs the command once.
int vektable_run(int argc, char** argv);

// Option parsing and usage (vektable_options.cpp). parse_options returns true when the run
// may go on to connect; on false the caller prints nothing more and exits with 1.
bool parse_options(int argc, char** argv, Settings& s);
void read_configuration(Settings& s);
void read_status(Settings& s);
void print_usage(const Settings& s, bool full, int argc);

// Reporting (vektable_lib.cpp).
// The text of a result code from the command's error-text table.
const char* error_text(int code);
// "\tError: <text> (<code>).\n\tError: <message>\n" on standard error.
void error_pair(int code, std::string_view message);
// The error pair of a failed server call: for -51 (and for extra_code when not 0) the
// connection's extended error follows.
void server_error(const Settings& s, int code, std::string_view message, int extra_code = 0);
// The stream error pair: for -51 the stream's extended error follows.
void stream_error(TQ_STREAM* stream, int code, std::string_view message);
// Asks "Are you sure? (Y/N): " after question (unless -N) and reads one line of standard
// input; true to go on.
bool confirm(const Settings& s, std::string_view question);
// A date as the locale writes it ("%c"), at most 100 characters.
std::string local_date(const std::tm& date);
// printf into a std::string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// True when name is a regular identifier (a letter, then letters, digits, '_', '$', '#') of
// at most max characters.
bool is_identifier(std::string_view name, std::size_t max = 30);
// "owner.table" or "table", each part an identifier.
bool is_table_name(std::string_view name);
// True when text is one SQL expression: quotes and parentheses closed, no statement end
// and no comment outside quotes.
bool is_one_expression(std::string_view text);

// The column-definition text of -d (vektable_coldefs.cpp): the definitions in order, or
// false for a text that does not parse. accept_st_types allows the ST_ type names.
bool parse_column_definitions(std::string_view text, bool accept_st_types,
                              std::vector<TQ_COLUMN_DEF>& out);

// The operations (vektable_tables.cpp, vektable_registrations.cpp). Each returns 0 or the
// exit status of its failure.
int op_describe_or_list(Settings& s);
int op_create(Settings& s);
int op_delete(Settings& s);
int op_truncate(Settings& s);
int op_rename(Settings& s);
int op_create_index(Settings& s);
int op_delete_index(Settings& s);
int op_grant_or_revoke(Settings& s);
int op_create_view(Settings& s);
int op_create_mv_view(Settings& s);
int op_delete_mv_view(Settings& s);
int op_update_dbms_stats(Settings& s);
int op_register(Settings& s);
int op_unregister(Settings& s);
int op_alter_reg(Settings& s);
int op_describe_reg(Settings& s);
int op_app_lock(Settings& s, bool enable);

}  // namespace vek::vektable
