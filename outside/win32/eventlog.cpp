// The event log: one append-only file under the registry root.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "outside/win32/internal.h"

namespace {
// Writes each event as one text line at the end of Application.log. The handle given out is a
// plain pointer to an EventSource, not an entry of the handle registry, so it is released with
// DeregisterEventSource and not with CloseHandle. ReportEventA makes the directory, builds the
// line and opens the file anew on each call, so no descriptor stays open between events.
struct EventSource {
  std::string name;
};
}  // namespace

using namespace win32;

extern "C" HANDLE RegisterEventSourceA(LPCSTR server, LPCSTR source) {
  if (!is_local_machine(server)) {
    fail(EHOSTUNREACH);
    return nullptr;
  }
  if (source == nullptr || *source == '\0') {
    fail(EINVAL);
    return nullptr;
  }
  return new EventSource{source};
}

extern "C" BOOL DeregisterEventSource(HANDLE source) {
  if (source == nullptr) {
    fail(EBADF);
    return 0;
  }
  delete static_cast<EventSource*>(source);
  return 1;
}

extern "C" BOOL ReportEventA(HANDLE source, WORD type, WORD category, DWORD event_id, void*,
                             WORD string_count, DWORD, LPCSTR* strings, void*) {
  if (source == nullptr || (string_count != 0 && strings == nullptr)) {
    fail(EBADF);
    return 0;
  }
  const auto dir = registry_root() / "EventLog";
  if (!make_dirs(dir)) {
    fail(errno);
    return 0;
  }
  char when[32] = {};
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tm);
  std::string line = std::string(when) + " type=" + std::to_string(type) +
                     " category=" + std::to_string(category) + " id=" + std::to_string(event_id) +
                     " source=" + static_cast<EventSource*>(source)->name;
  for (WORD i = 0; i < string_count; ++i) {
    line += i == 0 ? " strings=" : " | ";
    // A null string counts as empty, and line breaks become blanks to keep one event on one line:
    // "a\nb" and null give " strings=a b | ".
    for (const char* p = strings[i] != nullptr ? strings[i] : ""; *p != '\0'; ++p) {
      line += (*p == '\n' || *p == '\r') ? ' ' : *p;
    }
  }
  line += '\n';
  const int fd = ::open((dir / "Application.log").c_str(),
                        O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    fail(errno);
    return 0;
  }
  // One write on an O_APPEND descriptor puts the line at the current end of the file; a short
  // write is reported as a failure.
  const bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  const int err = errno;
  ::close(fd);
  if (!ok) {
    fail(err);
    return 0;
  }
  return 1;
}
