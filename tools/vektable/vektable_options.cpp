// The table command's command line: the option reader's loop, the checks of each value and
// of what the selected operation needs, the instance configuration and status reads, the
// password, and the usage texts.
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/vektable/vektable.h"
#include "vek/vek_getopt.h"

namespace vek::vektable {
namespace {

// Turns the command line into a checked Settings, or prints why it cannot and how the command is
// used. parse_options drives parse, which loops over getopt, fills the settings, reads the
// instance configuration, and then runs check_needs and take_password. An option belonging to
// particular operations is judged against the operation known at that moment, so -o must come
// before it. Problems are counted rather than stopping at the first, and a non-zero count leads to
// the usage text. That text depends on the DBMS id and release read from the instance, which is
// why those reads also happen on the failure path.
constexpr const char* kOptionString = "IA:a:qo:C:c:D:d:FH:i:k:K:L:M:m:n:p:R:r:S:s:T:t:U:u:V:v:w:Qh?N";

struct OperationName {
  const char* name;
  const char* description;  // null: not in the help's list
};

// The entries must stand in the order of the Operation enum: parse takes the position of a name as
// its code, and print_synopsis uses the code as the index.
constexpr std::array<OperationName, kOperationCount> kOperations{{
    {"list", "List Column Data for a given field value"},
    {"describe", "Display Table Definition"},
    {"create", "Create New Table"},
    {"delete", "Delete Table"},
    {"truncate", "Delete All Records from Table"},
    {"rename", "Rename a Table"},
    {"create_index", "Create Index On Table"},
    {"delete_index", "Delete Index On Table"},
    {"grant", "Grant Access to a Table for a User"},
    {"revoke", "Revoke Access to a Table for a User"},
    {"register", "Register Table in the VEK Table Registry"},
    {"unregister", "Remove Table from the VEK Table Registry"},
    {"describe_reg", "Display Tables' Registration Entries"},
    {"alter_reg", "Modify a Registration Entry"},
    {"create_view", "Create View"},
    {"create_mv_view", "Create intelligent MultiVersion view for table"},
    {"delete_mv_view", "Delete a table's intelligent MultiVersion view"},
    {"update_dbms_stats", "Update DBMS table and/or index statistics"},
    {"disable_app_lock", nullptr},
    {"enable_app_lock", nullptr},
}};

// The operations that accept an option of one operation's own; options every operation
// takes are not listed.
struct Acceptance {
  char letter;
  // The operations for which parse takes the option; for others it counts an error and drops the
  // value.
  std::initializer_list<int> ops;
};

// Each letter in kOwnOptions needs an entry here, since accepted lets an unlisted letter through
// for every operation. A new option also needs its place in kOptionString and, if it carries a
// value, a case in take_value.
const Acceptance kAcceptance[] = {
    {'A', {kGrant, kRevoke}},
    {'a', {kCreateView}},
    {'C', {kRegister, kAlterReg}},
    {'c', {kList, kCreateIndex, kRegister, kAlterReg, kCreateView}},
    {'d', {kCreate}},
    {'F', {kUnregister, kAlterReg}},
    {'H', {kRegister, kAlterReg}},
    {'I', {kGrant}},
    {'k', {kCreate, kCreateIndex, kRegister, kAlterReg}},
    {'K', {kUpdateDbmsStats}},
    {'L', {kRegister, kAlterReg}},
    {'M', {kRegister, kAlterReg}},
    {'m', {kUpdateDbmsStats}},
    {'n', {kCreateIndex, kDeleteIndex, kUpdateDbmsStats}},
    {'Q', {kCreateIndex}},
    {'R', {kRegister, kAlterReg}},
    {'r', {kEnableAppLock, kDisableAppLock}},
    {'S', {kRegister, kAlterReg}},
    {'T', {kRename, kCreateView, kCreateMvView}},
    {'U', {kGrant, kRevoke, kDescribeReg}},
    {'V', {kRegister, kAlterReg}},
    {'v', {kList}},
    {'w', {kCreateView}},
};

// True when the option is accepted by op (always for the options every operation takes).
bool accepted(char letter, int op) {
  for (const Acceptance& a : kAcceptance) {
    if (a.letter == letter) return std::find(a.ops.begin(), a.ops.end(), op) != a.ops.end();
  }
  return true;
}

// Ignores case, unlike the lookup of operation names, which must match exactly.
bool same(const char* value, const char* word) { return strcasecmp(value, word) == 0; }

void err_line(const std::string& text) {
  std::fputs(text.c_str(), stderr);
  // Callers pass texts both with and without a final newline; each comes out with one.
  if (text.empty() || text.back() != '\n') std::fputc('\n', stderr);
}

// A value copied into a setting of a fixed room; false (with a message) when it does not fit.
bool bounded(std::string& field, const char* value, std::size_t room, char letter) {
  const std::size_t n = std::strlen(value);
  // The room includes the terminator: with kUserRoom at 32, a name of 31 characters fits and one
  // of 32 is refused. A refused value leaves the field unchanged.
  if (n + 1 > room) {
    err_line(format("\tError, the value of -%c is longer than %zu characters.", letter, room - 1));
    return false;
  }
  field.assign(value, n);
  return true;
}

// -A: a comma list of privilege names ORed into the mask.
bool privileges(const char* value, int32_t& mask) {
  std::string list(value);
  std::size_t start = 0;
  // For "SELECT,UPDATE" (13 characters) start goes 0, 7, 14 and the loop ends. The <= makes a
  // trailing comma yield an empty word, which is refused, as is an empty list.
  while (start <= list.size()) {
    std::size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    // Blanks are not trimmed, so "SELECT, UPDATE" fails on its second word.
    const std::string word = list.substr(start, end - start);
    if (same(word.c_str(), "SELECT")) {
      // Bits are only ever added, so repeated -A options accumulate, and words ahead of a bad one
      // stay in the mask.
      mask |= TQ_SELECT_PRIVILEGE;
    } else if (same(word.c_str(), "UPDATE")) {
      mask |= TQ_UPDATE_PRIVILEGE;
    } else if (same(word.c_str(), "INSERT")) {
      mask |= TQ_INSERT_PRIVILEGE;
    } else if (same(word.c_str(), "DELETE")) {
      mask |= TQ_DELETE_PRIVILEGE;
    } else {
      err_line(format("\tError: %s is a bad Access Privilege value.\n", word.c_str()));
      err_line("\tAccess Privilege must be SELECT, UPDATE, INSERT or DELETE.");
      return false;
    }
    start = end + 1;
  }
  return true;
}

// One of two or three words (any case) giving a value; -1 when none matches.
int choice(const char* value, std::initializer_list<std::pair<const char*, int>> words) {
  // Callers treat a negative result as no match, so the values in the list must not be negative.
  for (const auto& [word, v] : words) {
    if (same(value, word)) return v;
  }
  return -1;
}

void not_valid(const char* value, char letter) {
  err_line(format("\tError, \"%s\" is not a valid value for -%c\n", value, letter));
}

// The options of an operation's own (the others every operation takes).
constexpr const char* kOwnOptions = "AaCcdFHIkKLMmnQRrSTUVvw";

// A where clause that opens a single quote and does not close it.
bool open_quote_only(const char* value) {
  const std::size_t n = std::strlen(value);
  // True for "'id" and for a lone quote, false for "'id = 5'" and for text that does not start
  // with a quote. The length test keeps a lone quote from being taken as its own closing one.
  return n > 0 && value[0] == '\'' && (n < 2 || value[n - 1] != '\'');
}

bool any_word_has_question_mark(int argc, char** argv) {
  // getopt answers '?' both for a real -? and for an option it rejects, so the words themselves
  // are searched. Starting at 1 leaves out the program name.
  for (int k = 1; k < argc; ++k) {
    if (std::strchr(argv[k], '?') != nullptr) return true;
  }
  return false;
}

// Takes the value of one option accepted by the selected operation; returns the errors it
// adds to the count.
int take_value(Settings& s, char letter, const char* value) {
  // The result is 0 or 1 and parse adds it to its error count. Texts are stored unchecked here;
  // check_needs only looks at whether they were given.
  switch (letter) {
    case 'A':
      return privileges(value, s.privileges) ? 0 : 1;
    case 'a':
      s.view_columns = value;
      s.view_columns_given = true;
      return 0;
    case 'C': {
      s.rowid_type_given = true;
      // The flag above is set even for a bad word, while rowid_type keeps its earlier value.
      const int v = choice(value, {{"NONE", TQ_REGINFO_ROWID_NONE},
                                   {"USER", TQ_REGINFO_ROWID_USER},
                                   {"VEK", TQ_REGINFO_ROWID_VEK}});
      if (v < 0) {
        err_line(format("\tError: %s is a bad row_id column type.\n", value));
        err_line("\tRow_ID type must be NONE, VEK or USER.");
        return 1;
      }
      s.rowid_type = v;
      return 0;
    }
    case 'c':
      s.column = value;
      s.column_given = true;
      return 0;
    case 'd':
      s.coldefs = value;
      s.coldefs_given = true;
      return 0;
    case 'k':
      s.keyword = value;
      s.keyword_given = true;
      return 0;
    case 'K':
      s.stats_keyword = value;
      s.stats_keyword_given = true;
      return 0;
    case 'm':
      s.mode = value;
      s.mode_given = true;
      return 0;
    case 'n':
      s.index = value;
      s.index_given = true;
      return 0;
    case 'S':
      s.description = value;
      s.description_given = true;
      return 0;
    case 'T':
      s.new_name = value;
      s.new_name_given = true;
      return 0;
    case 'U':
      s.grantee = value;
      s.grantee_given = true;
      return 0;
    case 'v':
      s.value = value;
      s.value_given = true;
      return 0;
    case 'w':
      s.where = value;
      s.where_given = true;
      return 0;
    case 'H':
    case 'L':
    case 'R':
    case 'V':
    case 'r': {
      // Five options share one pattern: look the word up, refuse it if unknown, then store it.
      // Storing comes last so that a bad word leaves the setting and its flag untouched.
      int v = -1;
      if (letter == 'H') v = choice(value, {{"visible", 0}, {"hidden", 1}});
      if (letter == 'L') v = choice(value, {{"ON", 1}, {"OFF", 0}});
      if (letter == 'R')
        v = choice(value, {{"single", kAllocationSingle}, {"many", kAllocationMany}});
      if (letter == 'V') v = choice(value, {{"single", 0}, {"multi", 1}});
      if (letter == 'r')
        v = choice(value, {{"ALL", kRestrictDdl | kRestrictDml},
                           {"DDL", kRestrictDdl},
                           {"DML", kRestrictDml}});
      if (v < 0) {
        not_valid(value, letter);
        return 1;
      }
      if (letter == 'H') s.hidden = v, s.hidden_given = true;
      if (letter == 'L') s.row_lock = v, s.row_lock_given = true;
      if (letter == 'R') s.allocation = v, s.allocation_given = true;
      if (letter == 'V') s.multiversion = v, s.multiversion_given = true;
      // Has no flag of its own because the default already means something: both bits set, the
      // same as ALL.
      if (letter == 'r') s.restrictions = v;
      return 0;
    }
    case 'M': {
      s.minimum_id_given = true;
      char* end = nullptr;
      errno = 0;
      const long v = std::strtol(value, &end, 10);
      // The four tests catch, in order: no digits at all, trailing text as in "12x", a value too
      // large for long, and one that fits long but not int.
      if (end == value || *end != '\0' || errno != 0 || v > INT_MAX || v < INT_MIN) {
        err_line(format("\tError, Invalid Minimum ID specification: \"%s\"\n", value));
        return 1;
      }
      s.minimum_id = static_cast<int>(v);
      // Zero and negative numbers are well-formed, so they get past the test above and are refused
      // here with their own message.
      if (v <= 0) {
        err_line(format("\tError: Invalid minimum_id value %d.\n", s.minimum_id));
        return 1;
      }
      return 0;
    }
    // -I and -Q arrive here; parse has already set their flags, so there is nothing left to store.
    default:
      return 0;
  }
}

// The run's checks of what the selected operation needs; the number of failures.
int check_needs(Settings& s) {
  // Failures add up instead of ending the check, so one run reports everything that is absent.
  int failures = 0;
  auto fail = [&](const char* text) {
    err_line(text);
    ++failures;
  };
  const int op = s.op;
  // These two operations can run without a table: delete_index works from the index name, and
  // describe_reg takes an owner, a table or neither.
  if (op != kDeleteIndex && op != kDescribeReg && !s.table_given)
    fail("\tError: Table name must be specified\n");
  // This fallback must precede the user check below and take_password, as both go by user_given.
  // An empty or overlong VEKUSER is ignored without a message.
  if (!s.user_given) {
    std::array<char, TQS_SETTING_ROOM> env{};
    if (TQS_copy_env_var(env.data(), "VEKUSER") == 0 && env[0] != '\0' &&
        std::strlen(env.data()) < kUserRoom) {
      s.user = env.data();
      s.user_given = true;
    }
  }
  // Without the configuration the DBMS is unknown, so a missing user is not reported; parse ends
  // such a run with the configuration error instead.
  if (s.config_read) {
    read_status(s);
    // On DBMS ids 5 and 10 a run may go without a user name; take_password makes the same
    // exception.
    if (!s.user_given && s.dbms_id != 5 && s.dbms_id != 10)
      fail("\tError: Data base user name must be specified.");
  }
  switch (op) {
    case kList:
      if (!s.column_given) fail("\tError: Column must be specified\n");
      if (!s.value_given) fail("\tError: Column value must be specified\n");
      break;
    case kCreate:
      if (!s.coldefs_given) fail("\tError: Column definitions must be specified\n");
      break;
    case kRename:
      if (!s.new_name_given) fail("\tError: New table name must be specified.");
      break;
    case kCreateIndex:
      if (!s.column_given) fail("\tError: Column must be specified\n");
      if (!s.index_given) fail("\tError: Index name must be specified\n");
      break;
    case kDeleteIndex:
      if (!s.index_given) fail("\tError: Index name must be specified\n");
      break;
    case kGrant:
    case kRevoke:
      if (!s.grantee_given) fail("\tError: User name must be specified.");
      if (s.privileges == 0) fail("\tError: Some privileges must be specified.");
      break;
    case kRegister:
    case kAlterReg: {
      // This check and the next tie -c and -C together: a column needs the type VEK or USER, and
      // those types need a column.
      if (s.column_given && s.rowid_type == TQ_REGINFO_ROWID_NONE)
        fail("\tError: Row ID columns must be of type VEK or USER.");
      if (!s.column_given && s.rowid_type != TQ_REGINFO_ROWID_NONE)
        fail("\tError: Row ID columns types VEK and USER require a column name.");
      // Reached for NONE and USER. Registering refuses each setting that needs a VEK-maintained
      // column, but only when it is switched on: -L OFF and -V single pass, while -M is refused
      // whatever its value.
      if (s.rowid_type != TQ_REGINFO_ROWID_VEK) {
        if (op == kRegister) {
          if (s.minimum_id_given)
            fail("\tError: Minimum ID may only be set for VEK-maintained row ID columns.");
          if (s.row_lock_given && s.row_lock == 1)
            fail("\tError: Row Lock may only be set for VEK-maintained row ID columns.");
          if (s.multiversion_given && s.multiversion == 1)
            fail("\tError: A Multiversion table must have an VEK-maintained row ID column.");
        } else {
          // Altering is more lenient, because leaving out -C also leaves rowid_type at NONE, which
          // then says nothing about the existing registration. Multiversion is refused only when a
          // column is named as well.
          if (s.multiversion_given && s.multiversion == 1 && s.column_given)
            fail("\tError: A Multiversion table must have an VEK-maintained row ID tcolumn.");
          if (s.row_lock_given && s.row_lock == 1)
            err_line("\tWarning: Row Lock may only be set for VEK-maintained row ID columns.");
        }
      }
      break;
    }
    case kDescribeReg:
      if (s.grantee_given && s.table_given)
        fail("\tError: Either owner or table name may be specified, not both.");
      break;
    case kCreateView:
      if (!s.new_name_given) fail("\tError: View name must be specified.");
      if (!s.column_given) fail("\tError: Table column names must be specified.");
      break;
    case kCreateMvView:
      if (!s.new_name_given) fail("\tError: View name must be specified.");
      break;
    case kUpdateDbmsStats:
      // Since dbms_id falls back to 1, the mode is also demanded when the configuration could not
      // be read.
      if ((s.dbms_id == 1 || s.dbms_id == 2) && !s.mode_given)
        fail("\tError: Mode must be specified.");
      break;
    default:
      break;
  }
  return failures;
}

// The password: -p, else "VEKPASSWORD", else the prompt. False when one is needed and none
// was given.
bool take_password(Settings& s) {
  // A password from -p settles the matter, so neither the environment nor the prompt is tried.
  if (s.password_given) return true;
  std::array<char, TQS_SETTING_ROOM> env{};
  // At most kPasswordRoom - 1, that is 79, characters are taken; a longer value counts as absent
  // and leads to the prompt.
  if (TQS_copy_env_var(env.data(), "VEKPASSWORD") == 0 && std::strlen(env.data()) < kPasswordRoom) {
    s.password = env.data();
  } else if (s.user_given || (s.dbms_id != 5 && s.dbms_id != 10)) {
    std::printf("Enter Database User password: ");
    std::fflush(stdout);
    std::array<char, kPasswordRoom> typed{};
    if (TQS_get_password(typed.data(), static_cast<int32_t>(typed.size())) == 0)
      s.password = typed.data();
    // Overwrites the typed copy; the copy from the environment is overwritten below, and the one
    // in Settings after the connection attempt.
    std::fill(typed.begin(), typed.end(), '\0');
    std::printf("\n");
  }
  std::fill(env.begin(), env.end(), '\0');
  // An empty password is accepted only in the case that also skips the prompt: no user name and
  // DBMS 5 or 10.
  if (!s.password.empty() || (!s.user_given && (s.dbms_id == 5 || s.dbms_id == 10))) return true;
  err_line("\tError: Database user password must be specified.");
  return false;
}

void default_server(Settings& s) {
  // server_given stays false after a default is taken, so a second call looks the default up
  // again, which does no harm.
  if (s.server_given) return;
  std::array<char, TQS_SETTING_ROOM> env{};
  if (TQS_copy_env_var(env.data(), "VEKSERVER") == 0 && std::strlen(env.data()) < kServerRoom) {
    s.server = env.data();
    return;
  }
  std::array<char, kServerRoom + 1> host{};
  // The buffer is zeroed and its last byte kept out of the call, so the name is terminated even if
  // gethostname cuts it short.
  if (gethostname(host.data(), host.size() - 1) == 0) s.server = host.data();
}

// kOk lets the run connect, kUsage asks parse_options for the usage text, and kExit means the
// error is already reported and no usage should follow.
enum class Parse { kOk, kUsage, kExit };

Parse parse(int argc, char** argv, Settings& s, int& config_rc) {
  std::printf(" \n");
  if (argc <= 1) return Parse::kUsage;
  // Starting at 1 makes a command line without a valid -o end in the usage text.
  int errors = 1;  // no operation yet
  for (int letter; (letter = getopt(argc, argv, kOptionString)) != -1;) {
    const char c = static_cast<char>(letter);
    // Options without a value may leave optarg null, while the string functions below need a real
    // string.
    const char* value = optarg != nullptr ? optarg : "";
    if (std::strchr(kOwnOptions, c) != nullptr) {
      // Before any -o the operation is kNoOperation, so an option of this group is an error there
      // even if a later -o would accept it.
      const bool ok = s.op != kNoOperation && accepted(c, s.op);
      // The two flags are set whether the operation takes them or not.
      if (c == 'I') s.inherit = true;
      if (c == 'Q') s.unique = true;
      if (!ok) {
        err_line(format("\tError, Invalid operation: -%c\n", c));
        ++errors;
      }
      // A quoted clause that was split at its blanks arrives as "'id", which this catches. The
      // test runs even when the operation does not take -w, so one option can count two errors.
      if (c == 'w' && open_quote_only(value)) {
        std::fputs("WARNING: use double quotes for where_clause string.\n", stderr);
        std::fprintf(stderr, "Last option parsed was \"-w %s\"\n", value);
        ++errors;
        continue;
      }
      // The value of a refused option is dropped, not kept for a later -o.
      if (!ok) continue;
      if (c == 'F') {
        s.force = true;
      } else {
        errors += take_value(s, c, value);
      }
      continue;
    }
    switch (c) {
      case 'o': {
        const auto* found =
            std::find_if(kOperations.begin(), kOperations.end(),
                         [&](const OperationName& o) { return std::strcmp(o.name, value) == 0; });
        if (found != kOperations.end()) {
          s.op = static_cast<int>(found - kOperations.begin());
          // Takes away the initial 1, and with it any errors counted before this -o.
          errors = 0;
        } else {
          err_line("\tInvalid operation: -o \n");
          s.op = kNoOperation;
          ++errors;
        }
        break;
      }
      case 't':
        // Only create_view takes a list of tables, so its -o must come before a -t with commas.
        if (s.op != kCreateView && std::strchr(value, ',') != nullptr) {
          std::printf("\tError, Invalid table Specification: \"%s\"\n", value);
          ++errors;
        } else {
          s.table = value;
          s.table_given = true;
        }
        break;
      case '?':
        if (any_word_has_question_mark(argc, argv)) {
          s.help = true;
          // Leaves before the server default and the configuration read below; parse_options makes
          // up for both before printing the usage.
          return Parse::kUsage;
        }
        ++errors;
        break;
      case 'h':
        s.help = true;
        ++errors;
        break;
      case 'N':
        ++s.no_verify;
        break;
      case 'q':
        // Counted, but only ever tested against zero, like -N.
        ++s.quiet;
        break;
      case 's':
        if (bounded(s.server, value, kServerRoom, 's')) {
          s.server_given = true;
        } else {
          ++errors;
        }
        break;
      case 'u':
        if (bounded(s.user, value, kUserRoom, 'u')) {
          s.user_given = true;
        } else {
          ++errors;
        }
        break;
      case 'p':
        // The copy must be made before the stars below overwrite the value, because optarg points
        // into the argument itself. The overwriting also happens when the value is refused as too
        // long.
        if (bounded(s.password, value, kPasswordRoom, 'p')) {
          s.password_given = true;
          err_line(
              "\tWarning: a password given with -p can be seen by other users of this machine; "
              "use VEKPASSWORD or the prompt instead.");
        } else {
          ++errors;
        }
        // The command line no longer shows it to other users.
        std::memset(optarg, '*', std::strlen(optarg));
        break;
      case 'i':
        s.instance = value;
        // An empty value counts as not given, so the client API receives null and uses its
        // default; -D below works the same way.
        s.instance_given = !s.instance.empty();
        break;
      case 'D':
        s.database = value;
        s.database_given = !s.database.empty();
        break;
      default:
        ++errors;
        break;
    }
  }
  // Must come before the configuration read, which needs the server name.
  default_server(s);
  // Calls the API directly instead of read_configuration because the result code is needed for the
  // error pair below.
  config_rc = TQ_instance_configuration(s.server.c_str(), s.instance_or_null(), &s.config);
  s.config_read = config_rc == 0;
  s.dbms_id = s.config_read ? s.config.dbmsID : 1;
  // The order decides what the user sees: option errors first, then missing needs, then the
  // configuration failure. The password comes last, so nobody is prompted for a run that cannot go
  // on.
  if (errors != 0) return Parse::kUsage;
  if (check_needs(s) != 0) return Parse::kUsage;
  if (!s.config_read) {
    error_pair(config_rc, "Cannot get configuration information");
    return Parse::kExit;
  }
  return take_password(s) ? Parse::kOk : Parse::kUsage;
}

}  // namespace

void read_configuration(Settings& s) {
  // Only a successful read is remembered; after a failure in parse, the usage path tries once
  // more.
  if (s.config_read) return;
  s.config_read = TQ_instance_configuration(s.server.c_str(), s.instance_or_null(), &s.config) == 0;
  s.dbms_id = s.config_read ? s.config.dbmsID : 1;
}

void read_status(Settings& s) {
  // check_needs normally reads this first, and the result then serves the banner of both the usage
  // text and the run itself.
  if (s.status_read) return;
  s.status_read = TQ_instance_status(s.server.c_str(), s.instance_or_null(), &s.status) == 0;
}

bool parse_options(int argc, char** argv, Settings& s) {
  int config_rc = 0;
  const Parse result = parse(argc, argv, s, config_rc);
  if (result == Parse::kOk) return true;
  if (result == Parse::kUsage) {
    // parse may have returned before doing any of this, for example with no arguments or on -?.
    // The three calls go in this order because both reads need the server name.
    default_server(s);
    read_configuration(s);
    read_status(s);
    // With -q the usage text is left out, but error lines already written stay. The full form is
    // for help requests and for a call without arguments.
    if (s.quiet == 0) print_usage(s, s.help || argc <= 1, argc);
  }
  std::fflush(stdout);
  return false;
}

namespace {

// The synopsis of one operation, without "vektable -o name".
std::string synopsis_body(int op, const Settings& s) {
  // Texts of several lines carry their own indent of 12 blanks, matching the lines print_synopsis
  // adds after them.
  switch (op) {
    case kCreate:
      return "-t <table> -d <column_definition> [-k <config_keyword>]";
    case kDelete:
    case kTruncate:
      return "-t <table> [-N]";
    case kList:
      return "-t <table> -c <column> -v <column_value> [-N]";
    case kDescribe:
      return "-t <table>";
    case kCreateIndex:
      return "-t <table> -n <index> -c <column> [-k <config_keyword>] [-Q]";
    case kDeleteIndex:
      return "-n <index> [-t <table>] [-N]";
    case kRename:
      return "-t <table> -T <new_name> [-N]";
    case kGrant:
    case kRevoke:
      return "-t <table> -U <user> -A <SELECT,UPDATE,INSERT,DELETE> [-I]";
    case kRegister:
      return "-t <table> [{-c <row_id_column> -C {VEK|USER} } | {-C NONE} ]\n"
             "            [-L {OFF | ON}] [-M <minimum_id>] [-S <table_description>]\n"
             "            [-V {SINGLE | MULTI}] [-k <config_keyword>] [-H {VISIBLE | HIDDEN}]\n"
             "            [-R {MANY | SINGLE}]";
    case kAlterReg:
      return "-t <table> [{-c <row_id_column> -C {VEK|USER} } | {-C NONE} ]\n"
             "            [-L {OFF | ON}] [-M <minimum_id>] [-S <table_description>]\n"
             "            [-V {SINGLE | MULTI}] [-F] [-k <config_keyword>]\n"
             "            [-H {VISIBLE | HIDDEN}] [-R {MANY | SINGLE}] [-N]";
    case kUnregister:
      return "-t <table> [-F] [-N]";
    case kDescribeReg:
      return "[{-U <user> | -t <table>}]";
    case kCreateView:
      return "-T <view_name> -t <table1,table2...tablen>\n"
             "            -c <table_col1,table_col2...table_coln>\n"
             "            [-a <view_col1,view_col2...view_coln>] [-w <\"where_clause\">] [-N]";
    case kCreateMvView:
      return "-T <view_name> -t <table_name> [-N]";
    case kDeleteMvView:
      return "-t <table_name> [-N]";
    case kUpdateDbmsStats: {
      std::string mode_line =
          "                        [-n {ALL | <index_name>}] [-m {dbms options}]";
      // The test of config_read matters: dbms_id is 1 after a failed read, and without the test
      // the line for DBMS 1 would appear instead of the general one.
      if (s.config_read && s.dbms_id == 1)
        mode_line = "                         -m <{ESTIMATE | COMPUTE}> [-n {ALL | <index_name>}]";
      if (s.config_read && s.dbms_id == 2)
        mode_line =
            "  -m <{LOW | MEDIUM | HIGH | DISTRIBUTIONS | DROP | RESOLUTION | SPECIFIC | "
            "ROUTINE | FUNCTION | PROCEDURE}> [-n {ALL | <index_name>}]";
      return "-t <table_name> [-K <keyword>]\n" + mode_line + "\n            [-N]";
    }
    case kEnableAppLock:
    case kDisableAppLock:
      return "-t <table_name> [-r {ALL | DDL | DML}] [-N]";
    default:
      return "";
  }
}

void print_synopsis(int op, const Settings& s, bool full) {
  // grant and revoke share one synopsis, so callers pass kGrant for both; kRevoke passed directly
  // would show only its own name.
  const char* name = op == kGrant ? "{grant | revoke}" : kOperations[static_cast<std::size_t>(op)].name;
  std::printf("vektable -o %s %s\n", name, synopsis_body(op, s).c_str());
  std::printf("            [-i <service>] [-s <server_name>] [-D <database>]\n");
  // The user is shown as optional only in the full form and only for the DBMS ids that allow
  // leaving it out; the short form shows it as required.
  if (full && s.config_read && (s.dbms_id == 5 || s.dbms_id == 10)) {
    std::printf("            [-u <DB_User_name>] [-p <DB_User_password>] [-q]\n");
  } else {
    std::printf("            -u <DB_User_name> [-p <DB_User_password>] [-q]\n");
  }
}

void print_help_lines() {
  std::printf("vektable -h  \n");
  std::printf("vektable -? \n \n");
}

struct OptionHelp {
  const char* option;
  std::initializer_list<const char*> lines;
};

void print_option_lists(const Settings& s) {
  std::printf("Operations:\n");
  for (int op = 0; op < kOperationCount; ++op) {
    const OperationName& o = kOperations[static_cast<std::size_t>(op)];
    // Operations without a description, the two application-lock ones, stay out of this list.
    if (o.description != nullptr) std::printf("        %-18s%s\n", o.name, o.description);
  }
  std::printf("\nOptions:\n");
  const OptionHelp help[] = {
      {"-A", {"Access privileges"}},
      {"-a", {"View column names"}},
      {"-C",
       {"Row ID column type:", "VEK   --  VEK-maintained row_id column",
        "USER  --  User-maintained row_id column", "NONE  --  No row_id column"}},
      {"-c", {"Column name"}},
      {"-D", {"Database name"}},
      {"-d", {"Column definition"}},
      {"-F",
       {"Force a multi-versioned table with edits to be ",
        "converted to a non-versioned table, with loss ", "of edits."}},
      {"-H", {"Table visibility in list commands"}},
      {"-h", {"Help"}},
      {"-I", {"Inherit grant privilege"}},
      {"-i", {"VEK instance"}},
      {"-k", {"Configuration Keyword"}},
      {"-K", {"Update DBMS Keyword"}},
      {"-L", {"Enable or disable ROW_LOCK registered table?"}},
      {"-M", {"Minimum row ID"}},
      {"-m", {"Update DBMS statistics mode "}},
      {"-N", {"No verification"}},
      {"-n", {"Index name"}},
      {"-o", {"Operation"}},
      {"-p", {"DB User password"}},
      {"-q", {"Quiet"}},
      {"-Q", {"Index is UniQue"}},
      {"-R",
       {"Row ID allocation mode:", "MANY    --  For tables with frequent changes",
        "SINGLE  --  For tables with rare changes"}},
      {"-S", {"Registration entry description string"}},
      {"-s", {"Server name"}},
      {"-T", {"New Table name"}},
      {"-t", {"Table name"}},
      {"-U",
       {"Orvanta user RDBMS username - the user to grant",
        "or revoke table access to OR who owns a table"}},
      {"-u", {"DB User name"}},
      {"-V", {"Multi or single version registered table?"}},
      {"-v", {"Column value"}},
      {"-w", {"SQL where clause"}},
      {"-?", {"Help"}},
  };
  for (const OptionHelp& h : help) {
    // Shown for DBMS 1 only, which includes the fallback when the configuration could not be read.
    if (std::strcmp(h.option, "-m") == 0 && s.dbms_id != 1) continue;
    bool first = true;
    for (const char* line : h.lines) {
      // Only the first line carries the option; the rest print an empty field of the same width,
      // so the texts line up.
      std::printf("        %-16s%s\n", first ? h.option : "", line);
      first = false;
    }
  }
  std::printf("\n");
}

}  // namespace

void print_usage(const Settings& s, bool full, int argc) {
  (void)argc;
  // Without a status there is no release text, so null is passed in its place.
  TQS_print_banner(stdout, s.status_read ? s.status.release.description : nullptr, "Attribute");
  if (full) {
    std::printf("Usage for %s:\n\n", s.program);
    // The order of display, independent of the enum. kRevoke is absent because the synopsis of
    // kGrant covers both; the application-lock operations are not shown here either.
    const int order[] = {kCreate,      kDelete,      kTruncate,      kList,       kDescribe,
                         kCreateIndex, kDeleteIndex, kRename,        kGrant,      kRegister,
                         kUnregister,  kAlterReg,    kDescribeReg,   kCreateView, kCreateMvView,
                         kDeleteMvView, kUpdateDbmsStats};
    for (const int op : order) {
      print_synopsis(op, s, true);
      std::printf("\n");
    }
    print_help_lines();
    // A call without arguments gets the synopses but not these longer lists, which need -h or -?.
    if (s.help) print_option_lists(s);
    return;
  }
  // Without a valid operation the short form lists all the names, including the two the help
  // leaves out; otherwise it shows just the chosen operation's synopsis.
  if (s.op == kNoOperation) {
    std::printf("vektable -o { create | delete | truncate | list | describe | rename   | \n");
    std::printf("              create_index | delete_index | grant | revoke | register | \n");
    std::printf("              unregister | alter_reg | describe_reg | create_view |\n");
    std::printf("              create_mv_view | delete_mv_view | update_dbms_stats |\n");
    std::printf("              enable_app_lock | disable_app_lock}\n");
  } else {
    print_synopsis(s.op == kRevoke ? kGrant : s.op, s, false);
    std::printf("\n");
  }
  print_help_lines();
}

}  // namespace vek::vektable
