// Helpers of the client programs: settings, the password prompt and instance texts.
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vek/vek_codes.h"
#include "vekapi/tqs_client.h"

namespace {

// Gives client programs their settings, a password typed without echo, and the parts of an
// instance text. The settings calls look a name up in the environment or in a list of name=value
// strings and finish here. The answer is 0 with the value copied, or 1 with an empty target when
// the value is missing, empty or too long for TQS_SETTING_ROOM bytes; a long value is never cut
// short. The parser builds such a list, which the list lookup can then search.
int copy_setting(char* target, const char* value) {
  if (target == nullptr) return TQ_NULL_ARGUMENT;
  target[0] = '\0';
  if (value == nullptr || value[0] == '\0') return 1;
  if (std::strlen(value) >= TQS_SETTING_ROOM) return 1;
  std::snprintf(target, TQS_SETTING_ROOM, "%s", value);
  return 0;
}

char* duplicate(const std::string& s) {
  char* p = static_cast<char*>(std::malloc(s.size() + 1));
  if (p != nullptr) std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

}  // namespace

extern "C" {

int TQS_copy_env_var(char* target, const char* name) {
  if (name == nullptr) return TQ_NULL_ARGUMENT;
  return copy_setting(target, std::getenv(name));
}

int TQS_copy_env_var_from_list(char* target, const char* name, int32_t count, char** settings) {
  if (name == nullptr) return TQ_NULL_ARGUMENT;
  const std::size_t n = std::strlen(name);
  for (int32_t k = 0; settings != nullptr && k < count; ++k) {
    const char* s = settings[k];
    // The test for '=' right after the name demands a whole name: looking for "DB" passes over
    // "DBNAME=x" but takes "db=x" and yields "x". The first match decides, even when its value is
    // empty.
    if (s != nullptr && strncasecmp(s, name, n) == 0 && s[n] == '=')
      return copy_setting(target, s + n + 1);
  }
  if (target != nullptr) target[0] = '\0';
  return 1;
}

int TQS_get_password(char* password, int32_t room) {
  if (password == nullptr) return TQ_NULL_ARGUMENT;
  if (room < 2) return TQ_INVALID_ARGUMENT;
  password[0] = '\0';
  const int fd = ::fileno(stdin);
  termios saved{};
  // Echo is switched off only if the old terminal state could be read, because it has to be
  // restored afterwards. Piped input is read as it comes.
  const bool terminal = ::isatty(fd) != 0 && ::tcgetattr(fd, &saved) == 0;
  if (terminal) {
    termios quiet = saved;
    quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL));
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  std::string line;
  bool read_any = false;
  for (int ch = std::fgetc(stdin); ch != EOF && ch != '\n'; ch = std::fgetc(stdin)) {
    read_any = true;
    // Characters beyond the room are read but dropped, so they do not linger for the next read.
    // With room 9, eight characters are kept and one byte is left for the terminator.
    if (ch != '\r' && line.size() + 1 < static_cast<std::size_t>(room))
      line.push_back(static_cast<char>(ch));
  }
  if (terminal) ::tcsetattr(fd, TCSAFLUSH, &saved);
  std::snprintf(password, static_cast<std::size_t>(room), "%s", line.c_str());
  std::fill(line.begin(), line.end(), '\0');
  // An empty line counts as an empty password and gives 0; end of input before any character gives
  // TQ_FAILURE.
  return read_any || !std::feof(stdin) ? 0 : TQ_FAILURE;
}

// Splits "abc:gis;DB=x;;USER=y" into kind "abc", instance "gis" and the two settings "DB=x" and
// "USER=y", with instance_kind 1. For "port:7000" the kind stays empty and the instance keeps the
// whole text. Server and database always come back empty.
int TQS_parse_url_string(const char* text, char* kind, char* server, char* instance, char* database,
                         int32_t* count, char*** settings, int32_t* instance_kind,
                         int32_t /*flags*/) {
  if (text == nullptr || kind == nullptr || server == nullptr || instance == nullptr ||
      database == nullptr || count == nullptr || settings == nullptr || instance_kind == nullptr)
    return TQ_NULL_ARGUMENT;
  std::string t(text);
  std::string head = t.substr(0, t.find(';'));
  std::string rest = head.size() < t.size() ? t.substr(head.size() + 1) : "";
  std::string k;
  // "port:N" names a port; any other "word:" is the instance's kind.
  if (const auto colon = head.find(':');
      colon != std::string::npos && head.compare(0, colon, "port") != 0) {
    k = head.substr(0, colon);
    head = head.substr(colon + 1);
  }
  if (head.empty() || head.size() >= TQS_SETTING_ROOM || k.size() >= TQS_SETTING_ROOM) return 1;
  std::vector<std::string> words;
  while (!rest.empty()) {
    const std::string word = rest.substr(0, rest.find(';'));
    rest = word.size() < rest.size() ? rest.substr(word.size() + 1) : "";
    if (word.empty()) continue;
    if (word.find('=') == std::string::npos || word.front() == '=') return 1;
    words.push_back(word);
  }
  char** list = nullptr;
  if (!words.empty()) {
    list = static_cast<char**>(std::calloc(words.size(), sizeof(char*)));
    if (list == nullptr) return TQ_CLIENT_OUT_OF_MEMORY;
    for (std::size_t i = 0; i < words.size(); ++i) {
      list[i] = duplicate(words[i]);
      if (list[i] == nullptr) {
        for (std::size_t j = 0; j < i; ++j) std::free(list[j]);
        std::free(list);
        return TQ_CLIENT_OUT_OF_MEMORY;
      }
    }
  }
  // Outputs are written only now, so a refused text or failed allocation leaves them untouched.
  // The caller owns the list and each string in it; without settings the list is null.
  std::snprintf(kind, TQS_SETTING_ROOM, "%s", k.c_str());
  server[0] = '\0';
  std::snprintf(instance, TQS_SETTING_ROOM, "%s", head.c_str());
  database[0] = '\0';
  *count = static_cast<int32_t>(words.size());
  *settings = list;
  *instance_kind = k.empty() ? 0 : 1;
  return 0;
}

}  // extern "C"
