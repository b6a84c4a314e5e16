// An instance's service: create, delete, query, start with its start arguments, stop, and
// the information events of the event log.
#include <time.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "outside/win32/win32.h"
#include "vek/tqs_instance.h"
#include "vek/tqs_password.h"
#include "vek/vek_codes.h"


namespace {

// The event log looks up an event's text by its number in the source's registered message file, so
// these numbers must agree with the messages there.
constexpr int kEventCreated = 100;
constexpr int kEventDeleted = 101;
constexpr int kEventDeleteFailed = 102;
constexpr int kEventStarted = 105;
constexpr int kEventStopRequested = 108;
constexpr size_t kTransportRoom = 136;

// Owns one service-manager handle. Functions declare the manager before the service, so the
// service handle is closed first, in reverse order. Copying is disabled because two owners would
// close the same handle twice.
struct Handle {
  SC_HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(SC_HANDLE x) : h(x) {}
  ~Handle() {
    if (h != nullptr) CloseServiceHandle(h);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  explicit operator bool() const { return h != nullptr; }
};

// Used only on failure paths, where 0 would read as success, so a missing error code becomes -1.
int last_error() {
  const DWORD e = GetLastError();
  return e == 0 ? -1 : static_cast<int>(e);
}

void print_manager_refused() {
  std::fprintf(stderr, "error opening SCManager. You must have administrator\n");
  std::fprintf(stderr, "privileges to perform this operation\n");
}

// The service name serves both as the event source and as the message's first insertion string.
// The result is dropped, so a failed log entry does not change the outcome of the operation.
void info_event(int id, const char* service) {
  TQS_LogEvent(EVENTLOG_INFORMATION_TYPE, id, service, service, nullptr, nullptr);
}

// How long a start may take before it counts as failed, and the pause between queries
// (settings VEK_SERVICE_START_TIMEOUT_MS, default 120000, and VEK_SERVICE_POLL_MS, 50).
long setting_ms(const char* name, long fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  // Only leading digits count: "250ms" gives 250, while "abc", "0" and "-5" give the fallback.
  const long n = std::strtol(v, nullptr, 10);
  return n > 0 ? n : fallback;
}

void pause_ms(long ms) {
  // 1500 ms becomes 1 s and 500000000 ns; the split is needed because nanosleep refuses 1000000000
  // ns or more. When a signal interrupts it, the remaining time is written back to ts, so the loop
  // sleeps only the rest.
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

const char* state_text(DWORD state) {
  switch (state) {
    case SERVICE_STOPPED: return "SERVICE_STOPPED";
    case SERVICE_START_PENDING: return "SERVICE_START_PENDING";
    case SERVICE_STOP_PENDING: return "SERVICE_STOP_PENDING";
    case SERVICE_RUNNING: return "SERVICE_RUNNING";
    case SERVICE_CONTINUE_PENDING: return "SERVICE_CONTINUE_PENDING";
    case SERVICE_PAUSE_PENDING: return "SERVICE_PAUSE_PENDING";
    case SERVICE_PAUSED: return "SERVICE_PAUSED";
    default: return nullptr;
  }
}

}  // namespace

extern "C" int TQS_LogEvent(int type, int event_id, const char* source, const char* string1,
                            const char* string2, const char* string3) {
  // One registration per process, under the first caller's source.
  static HANDLE event_source = nullptr;
  // A failed registration leaves the pointer null, so the next call tries again. Once it succeeds,
  // later calls log under that first source whatever source they pass.
  if (event_source == nullptr) {
    event_source = RegisterEventSourceA(nullptr, source);
    if (event_source == nullptr) return 0;
  }
  const char* strings[3];
  WORD n = 0;
  // Null strings are left out and the others move up: with only string1 and string3 given, n is 2
  // and string3 becomes the second insertion string.
  for (const char* s : {string1, string2, string3}) {
    if (s != nullptr) strings[n++] = s;
  }
  // Returns 1 when the event was logged and 0 when not, the reverse of the other functions here,
  // where 0 means success.
  return ReportEventA(event_source, static_cast<WORD>(type), 0, static_cast<DWORD>(event_id),
                      nullptr, n, 0, strings, nullptr) != 0
             ? 1
             : 0;
}

extern "C" int TQS_CreateService(const char* service_name, const char* display_name,
                                 const char* binary_path, const char* dependencies,
                                 const char* account, const char* password) {
  if (service_name == nullptr || binary_path == nullptr) return TQ_NULL_ARGUMENT;
  std::string who;
  if (account != nullptr && *account != '\0') {
    // A bare name is taken as a local account: "svc" becomes ".\svc", while a name with a
    // backslash is passed as given. With no account who stays empty, a null is passed, and Windows
    // runs the service as LocalSystem.
    who = std::strchr(account, '\\') != nullptr ? account : std::string(".\\") + account;
  }
  Handle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) {
    print_manager_refused();
    return last_error();
  }
  Handle service(CreateServiceA(manager.h, service_name, display_name, SERVICE_ALL_ACCESS,
                                SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                SERVICE_ERROR_NORMAL, binary_path, nullptr, nullptr, dependencies,
                                who.empty() ? nullptr : who.c_str(), password));
  if (!service) return last_error();
  // The service's binary path is also registered as the message file of its event source. This
  // comes before the first event, so that the event's source is already known.
  const int r = TQS_RegisterEventLog(service_name, binary_path);
  if (r != 0) return r;
  info_event(kEventCreated, service_name);
  return 0;
}

extern "C" int TQS_DeleteService(const char* service_name) {
  if (service_name == nullptr) return TQ_NULL_ARGUMENT;
  Handle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) {
    print_manager_refused();
    return last_error();
  }
  Handle service(OpenServiceA(manager.h, service_name, DELETE));
  if (!service) return last_error();
  if (DeleteService(service.h) == 0) {
    // The code is saved first because logging the event makes further system calls that may
    // replace the last error.
    const int err = last_error();
    info_event(kEventDeleteFailed, service_name);
    return err;
  }
  // The event is written while its source is still registered; the next step removes that
  // registration, and its result becomes the function's result.
  info_event(kEventDeleted, service_name);
  return TQS_UnRegisterEventLog(service_name);
}

extern "C" int TQS_QueryServiceStatus(const char* service_name, char* state) {
  if (service_name == nullptr || state == nullptr) return TQ_NULL_ARGUMENT;
  Handle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return -1;
  Handle service(OpenServiceA(manager.h, service_name, SERVICE_QUERY_STATUS));
  if (!service) return -1;
  SERVICE_STATUS status{};
  if (QueryServiceStatus(service.h, &status) == 0) return -1;
  const char* text = state_text(status.dwCurrentState);
  state[0] = '\0';
  // The caller's buffer must have 32 bytes; the longest name, SERVICE_CONTINUE_PENDING, needs 25
  // with its zero. An unknown state gives an empty text and still returns 0.
  if (text != nullptr) std::snprintf(state, 32, "%s", text);
  return 0;
}

// Starts the service and waits until it runs, fails or times out. A null machine means the local
// one. The service receives the home, or "#" when there is none, and then the password in its
// transport form if one was given.
extern "C" int TQS_start_service(const char* machine, const char* service_name, const char* home,
                                 const char* password) {
  if (service_name == nullptr) return TQ_NULL_ARGUMENT;
  char transport[kTransportRoom] = {};
  const char* args[2] = {home != nullptr ? home : "#", nullptr};
  DWORD argc = 1;
  if (password != nullptr) {
    // The transport form is n + 10 bytes and its zero: the area holds 125 characters.
    if (std::strlen(password) + 11 > sizeof transport) return TQ_INVALID_ARGUMENT;
    const int n = TQS_string_mem2net(password, transport);
    if (n < 0) return n;
    args[argc++] = transport;
  }
  Handle manager(OpenSCManagerA(machine, nullptr, GENERIC_READ));
  if (!manager) return last_error();
  Handle service(OpenServiceA(manager.h, service_name, SERVICE_QUERY_STATUS | SERVICE_START));
  if (!service) return last_error();
  SERVICE_STATUS status{};
  if (QueryServiceStatus(service.h, &status) == 0) return last_error();
  if (status.dwCurrentState == SERVICE_RUNNING) return TQ_INSTANCE_ALREADY_RUNNING;
  const BOOL started = StartServiceA(service.h, argc, args);
  // The start call has finished with its arguments, so the password's transport form is cleared
  // before the long wait.
  std::memset(transport, 0, sizeof transport);
  if (started == 0) return last_error();

  // A successful StartServiceA only means that the start was accepted, so the state is polled. By
  // default that is a query every 50 ms for up to 120 s; the steady clock keeps changes of the
  // system time out of the limit.
  const auto limit = std::chrono::milliseconds(setting_ms("VEK_SERVICE_START_TIMEOUT_MS", 120000));
  const long pause = setting_ms("VEK_SERVICE_POLL_MS", 50);
  const auto begin = std::chrono::steady_clock::now();
  for (;;) {
    if (QueryServiceStatus(service.h, &status) == 0) return last_error();
    if (status.dwCurrentState == SERVICE_RUNNING) {
      info_event(kEventStarted, service_name);
      return 0;
    }
    // After an accepted start, a stopped state means that the service ended during its
    // initialization, so waiting longer would not help.
    if (status.dwCurrentState == SERVICE_STOPPED ||
        std::chrono::steady_clock::now() - begin > limit) {
      std::fprintf(stderr, "%s service failed during initialization.\n", service_name);
      std::fprintf(stderr, "Please check event log or error log files.\n");
      return -1;
    }
    pause_ms(pause);
  }
}

extern "C" int TQS_stop_service(const char* service_name) {
  if (service_name == nullptr) return TQ_NULL_ARGUMENT;
  Handle manager(OpenSCManagerA(nullptr, nullptr, GENERIC_READ));
  if (!manager) return -1;
  Handle service(OpenServiceA(manager.h, service_name, SERVICE_QUERY_STATUS | SERVICE_STOP));
  if (!service) return -1;
  SERVICE_STATUS status{};
  if (QueryServiceStatus(service.h, &status) == 0) return -1;
  if (status.dwCurrentState == SERVICE_STOPPED) {
    std::fprintf(stderr, "VEK service %s is already stopped\n", service_name);
    return -1;
  }
  // Success means that the stop request was accepted, not that the service has ended. The function
  // does not wait; a caller that needs the end must poll TQS_QueryServiceStatus.
  if (ControlService(service.h, SERVICE_CONTROL_STOP, &status) == 0) {
    std::fprintf(stderr, "Couldn't stop %s service(%d)\n", service_name, last_error());
    return -1;
  }
  info_event(kEventStopRequested, service_name);
  return 0;
}
