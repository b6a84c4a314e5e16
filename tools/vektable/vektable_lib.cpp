// The table command's run: start-up, the connection, the dispatch to the operations, and the
// reporting every operation shares (error pairs, confirmations, the error-text table, name
// checks). Option parsing and usage live in vektable_options.cpp, the operations in
// vektable_tables.cpp and vektable_registrations.cpp.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdarg>
#include <cstring>
#include <iostream>
#include <string>

#include "tools/vektable/vektable.h"

namespace vek::vektable {
namespace {

// Carries one run from start to exit status and holds the reporting and name checks that the
// operations share. vektable_run fills a Settings through parse_options, opens the connection, and
// lets dispatch pick the operation by s.op. The same Settings travels through all of these steps
// and owns the connection, which its destructor releases on every way out. Failures go to standard
// error as an error pair, followed by the extended error when the code is TQ_DBMS_ERROR.
struct ErrorEntry {
  int index;
  const char* text;
};

constexpr ErrorEntry kErrorTexts[] = {
#define X(index, text) {index, text},
#include "tools/vektable/error_texts.def"
#undef X
};

// The warning codes run downwards from -1001 to -1012 and map to table indexes that run upwards
// from 329 to 340.
constexpr int kWarningFirst = -1001;
constexpr int kWarningLast = -1012;
constexpr int kWarningIndexBase = 329;
constexpr int kInvalidWarningIndex = 328;

const char* entry(int index) {
  for (const ErrorEntry& e : kErrorTexts) {
    if (e.index == index) return e.text;
  }
  return nullptr;
}

}  // namespace

// Settings is a local of vektable_run, so this runs on each of its returns, also when no
// connection was ever made. Code that uses the connection must not free it as well.
Settings::~Settings() {
  // The password leaves no copy behind in this process's memory.
  std::fill(password.begin(), password.end(), '\0');
  TQ_connection_free(connection);
}

std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list copy;
  // The measuring pass uses up the argument list it is given, so it works on a copy and leaves
  // args for the second pass.
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string out(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  // The extra byte is for the terminator, which lands on the string's own terminating position. A
  // failed or empty measurement returns an empty string.
  if (n > 0) std::vsnprintf(out.data(), out.size() + 1, fmt, args);
  va_end(args);
  return out;
}

std::string local_date(const std::tm& date) {
  char text[101] = {};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-y2k"
  std::strftime(text, sizeof text, "%c", &date);
#pragma GCC diagnostic pop
  return text;
}

const char* error_text(int code) {
  const char* text = nullptr;
  // Ordinary errors use their negated code as index, so -51 looks up entry 51.
  if (code <= 0 && code >= -326) {
    text = entry(-code);
  } else if (code <= kWarningFirst && code >= kWarningLast) {
    // For example, -1003 gives 329 + 2 = 331.
    text = entry(kWarningIndexBase + (kWarningFirst - code));
  } else if (code <= -1000) {
    // Catches -1000 itself and everything below -1012. Positive codes and those from -327 to -999
    // match no branch and get the fallback text.
    text = entry(kInvalidWarningIndex);
  }
  return text != nullptr ? text : "Unknown error code";
}

void error_pair(int code, std::string_view message) {
  // Standard output is buffered, so without the flush earlier normal output could appear after the
  // error on a shared terminal.
  std::fflush(stdout);
  std::fprintf(stderr, "\tError: %s (%d).\n", error_text(code), code);
  std::fprintf(stderr, "\tError: %.*s\n", static_cast<int>(message.size()), message.data());
}

namespace {

void print_extended(const TQ_ERROR& e) {
  if (e.message[0] != '\0') {
    std::fprintf(stderr, "%s\n", e.message);
    if (e.message2[0] != '\0') std::fprintf(stderr, "%s\n", e.message2);
  } else {
    std::fprintf(stderr, "DBMS error (%d)\n", e.dbms_code);
  }
}

}  // namespace

void server_error(const Settings& s, int code, std::string_view message, int extra_code) {
  error_pair(code, message);
  // A zero extra_code means there is none; otherwise either of the two codes leads on to the
  // extended error.
  if (code != TQ_DBMS_ERROR && (extra_code == 0 || code != extra_code)) return;
  TQ_ERROR e{};
  if (TQ_connection_get_ext_error(s.connection, &e) == 0) print_extended(e);
}

void stream_error(TQ_STREAM* stream, int code, std::string_view message) {
  error_pair(code, message);
  // The stream may be null, for example when creating it was what failed; only the pair is printed
  // then.
  if (code != TQ_DBMS_ERROR || stream == nullptr) return;
  TQ_ERROR e{};
  if (TQ_stream_get_ext_error(stream, &e) == 0) print_extended(e);
}

bool confirm(const Settings& s, std::string_view question) {
  if (s.no_verify != 0) return true;
  std::printf("%.*s", static_cast<int>(question.size()), question.data());
  std::printf("Are you sure? (Y/N): ");
  std::fflush(stdout);
  std::string line;
  // End of input counts as a refusal, so a run without a terminal needs -N to go on.
  if (!std::getline(std::cin, line)) return false;
  // Only the first character decides: "yes" agrees, while " y" with a leading blank does not.
  return !line.empty() && (line[0] == 'Y' || line[0] == 'y');
}

bool is_identifier(std::string_view name, std::size_t max) {
  if (name.empty() || name.size() > max) return false;
  // The cast matters because isalpha and isalnum are undefined for negative char values.
  if (std::isalpha(static_cast<unsigned char>(name[0])) == 0) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '$' || c == '#';
  });
}

bool is_table_name(std::string_view name) {
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return is_identifier(name, 159);
  // Splits at the first dot only. In "a.b.c" the second part is "b.c", which fails because a dot
  // is no identifier character; an empty part fails too.
  return is_identifier(name.substr(0, dot), 31) && is_identifier(name.substr(dot + 1), 159);
}

bool is_one_expression(std::string_view text) {
  int depth = 0;
  char quote = '\0';
  for (std::size_t k = 0; k < text.size(); ++k) {
    const char c = text[k];
    const char next = k + 1 < text.size() ? text[k + 1] : '\0';
    if (quote != '\0') {
      if (c == quote) quote = '\0';  // a doubled quote closes and opens again
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      // Failing as soon as the depth drops below zero rejects "a) OR (b", whose parentheses
      // balance in number but not in order.
      if (--depth < 0) return false;
    } else if (c == ';' || (c == '-' && next == '-') || (c == '/' && next == '*')) {
      return false;
    }
  }
  return quote == '\0' && depth == 0;
}

namespace {

int dispatch(Settings& s) {
  switch (s.op) {
    case kList:
    case kDescribe:
      return op_describe_or_list(s);
    case kCreate:
      return op_create(s);
    case kDelete:
      return op_delete(s);
    case kTruncate:
      return op_truncate(s);
    case kRename:
      return op_rename(s);
    case kCreateIndex:
      return op_create_index(s);
    case kDeleteIndex:
      return op_delete_index(s);
    case kGrant:
    case kRevoke:
      // Both codes share one function, which has only s.op to tell them apart.
      return op_grant_or_revoke(s);
    case kRegister:
      return op_register(s);
    case kUnregister:
      return op_unregister(s);
    case kDescribeReg:
      return op_describe_reg(s);
    case kAlterReg:
      return op_alter_reg(s);
    case kCreateView:
      return op_create_view(s);
    case kCreateMvView:
      return op_create_mv_view(s);
    case kDeleteMvView:
      return op_delete_mv_view(s);
    case kUpdateDbmsStats:
      return op_update_dbms_stats(s);
    case kDisableAppLock:
      return op_app_lock(s, false);
    case kEnableAppLock:
      return op_app_lock(s, true);
    default:
      // Also covers kNoOperation, though parse_options does not return true without a valid
      // operation.
      return 1;
  }
}

}  // namespace

int vektable_run(int argc, char** argv) {
  Settings s;
  if (argc > 0 && argv[0] != nullptr) s.program = argv[0];
  if (!parse_options(argc, argv, s)) return 1;
  TQ_ERROR error{};
  // On failure the details come back in the local error record, as there is no connection to ask
  // for them.
  const int rc = TQ_connection_create(s.server.c_str(), s.instance_or_null(),
                                      s.database_or_null(), s.user.c_str(), s.password.c_str(),
                                      &error, &s.connection);
  // Done before rc is looked at, so it happens on success and failure alike. Nothing after this
  // line can use the password again.
  std::fill(s.password.begin(), s.password.end(), '\0');
  if (rc != 0) {
    // Resets whatever the failed call may have left here, because the destructor passes this
    // pointer to TQ_connection_free.
    s.connection = nullptr;
    error_pair(rc, format("Could not create a connection on server %s, for user %s.\n",
                          s.server.c_str(), s.user.c_str()));
    if (rc == TQ_DBMS_ERROR) {
      std::fprintf(stderr, "Extended DBMS error code: %d\n", error.dbms_code);
      std::fprintf(stderr, "%s\n", error.message);
      std::fprintf(stderr, "%s\n", error.message2);
    }
    return 1;
  }
  // The description was read during option checking by read_status; nothing here reads it again.
  if (s.quiet == 0) TQS_print_banner(stdout, s.status.release.description, "Attribute");
  const int status = dispatch(s);
  std::fflush(stdout);
  return status;
}

}  // namespace vek::vektable
