// Child processes: the listener's list of started servers, the monitor thread that reports
// each one's end, and the two pipes of the instance; on a server, the stop thread and the
// stop-critical section. Which requests travel over the pipes is the hosts' business.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/system/api_entry.h"
#include "outside/win32/win32.h"
#include "vek/subprograms.h"
#include "vek/tqs_path.h"
#include "vek/vek_codes.h"

namespace vek::sm {
namespace {

constexpr const char* kSourcePath = "\\vekapi\\server\\svrsys\\subprograms";
constexpr std::size_t kCommandLineRoom = 1023;

enum Mode : int { kPaused = 1, kWatching = 2, kStopping = 3 };

// The codes of this family.
constexpr int kFailed = -1;          // initialisation failed, or the monitor has ended
constexpr int kCannotStart = -2;     // monitor thread or process cannot be started
constexpr int kNotStarted = -3;      // no started server with that process id
constexpr int kMonitorEnded = -4;    // the monitor has ended (start)
constexpr int kBadLogin = TQ_LOGIN_NOT_ALLOWED;        // -9
constexpr int kNoMemory = TQ_SERVER_OUT_OF_MEMORY;     // -12
constexpr int kNoSecurity = -15;     // no way to give the account access, or no semaphore

// A failed system call: its text on standard error, and the operation goes on.
void report_failure(const char* call, int line) {
  const DWORD error = GetLastError();
  std::string text;
  char head[256];
  std::snprintf(head, sizeof head, "%s: Error %u from %s on line %d:\n", kSourcePath, error,
                call, line);
  text = head;
  char* message = nullptr;
  if (FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | 40, nullptr,
                     error, 0, reinterpret_cast<LPSTR>(&message), 0, nullptr) != 0 &&
      message != nullptr) {
    text += message;
    LocalFree(message);
  } else {
    std::snprintf(head, sizeof head,
                  "Unable to obtain error message text! \n%s: Error %u from %s on line %d",
                  kSourcePath, GetLastError(), "FormatMessage", line);
    text += head;
  }
  text += "\n\nContinue execution?";
  std::fprintf(stderr, "Windows API Error: %s\n", text.c_str());
  std::fflush(stderr);
}
#define SM_REPORT(call) report_failure(call, __LINE__)

struct SubProgram {
  HANDLE process = nullptr;
  int pid = 0;
  HANDLE stop_semaphore = nullptr;
};

// The listener's state. The child list changes only while the monitor is paused or on the
// monitor itself, always under list_lock, which is re-entrant so that the death callback
// may call back in.
struct Listener {
  std::recursive_mutex list_lock;
  std::vector<SubProgram> children;  // start order
  std::atomic<int> mode{kWatching};
  HANDLE wake = nullptr;
  HANDLE acknowledge = nullptr;
  HANDLE resume = nullptr;
  std::thread monitor;
  std::atomic<bool> monitor_running{false};
  int counter = 0;
  HANDLE server_to_client = INVALID_HANDLE_VALUE;
  HANDLE client_to_server = INVALID_HANDLE_VALUE;
  bool initialized = false;  // ever: until then every pid counts as alive
  bool active = false;       // between SubPrograms_Initialize and SubPrograms_End
  std::atomic<bool> inside_callback{false};
  std::thread::id callback_thread;
  bool ended_in_callback = false;
  HANDLE reporting = nullptr;  // the process whose end the callback is told of
  SUBPROGRAMS_DEATH_CALLBACK death = nullptr;
};

Listener& listener() {
  static auto* l = new Listener();
  return *l;
}

void close_if(HANDLE& h) {
  if (h != nullptr && h != INVALID_HANDLE_VALUE && CloseHandle(h) == FALSE) {
    SM_REPORT("CloseHandle");
  }
  h = nullptr;
}

void report_death(Listener& l, const SubProgram& child) {
  DWORD code = STILL_ACTIVE;
  GetExitCodeProcess(child.process, &code);
  if (l.death == nullptr) return;
  l.inside_callback = true;
  l.callback_thread = std::this_thread::get_id();
  l.death(child.pid, code);
  l.inside_callback = false;
}

void monitor_loop(Listener& l) {
  std::vector<HANDLE> handles;
  for (;;) {
    const int mode = l.mode.load();
    if (mode == kStopping) break;
    if (mode == kPaused) {
      if (SetEvent(l.acknowledge) == FALSE) SM_REPORT("SetEvent");
      if (WaitForSingleObject(l.resume, INFINITE) == WAIT_FAILED) SM_REPORT("WaitForSingleObject");
      continue;
    }
    handles.clear();
    handles.push_back(l.wake);
    {
      std::lock_guard<std::recursive_mutex> guard(l.list_lock);
      for (const SubProgram& c : l.children) handles.push_back(c.process);
    }
    const DWORD r = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(),
                                           FALSE, 1000);
    if (r == WAIT_FAILED) {
      SM_REPORT("WaitForMultipleObjects");
      Sleep(100);
      continue;
    }
    if (r == WAIT_TIMEOUT || r == WAIT_OBJECT_0) continue;
    const HANDLE ended = handles[r - WAIT_OBJECT_0];
    std::lock_guard<std::recursive_mutex> guard(l.list_lock);
    auto it = l.children.begin();
    while (it != l.children.end() && it->process != ended) ++it;
    if (it == l.children.end()) continue;
    const SubProgram child = *it;
    l.ended_in_callback = false;
    l.reporting = child.process;
    report_death(l, child);
    l.reporting = nullptr;
    if (l.ended_in_callback) break;  // SubPrograms_End ran in the callback and freed the list
    for (it = l.children.begin(); it != l.children.end(); ++it) {
      if (it->process == ended) {
        l.children.erase(it);
        break;
      }
    }
    HANDLE sem = child.stop_semaphore;
    HANDLE proc = child.process;
    close_if(sem);
    close_if(proc);
  }
  l.monitor_running = false;
}

// Pauses the monitor and waits until it says so; nothing to do when it is paused or gone.
void pause_monitor(Listener& l) {
  if (!l.monitor_running.load()) return;
  if (l.mode.exchange(kPaused) == kPaused) return;
  if (SetEvent(l.wake) == FALSE) SM_REPORT("SetEvent");
  if (WaitForSingleObject(l.acknowledge, INFINITE) == WAIT_FAILED) {
    SM_REPORT("WaitForSingleObject");
  }
}

std::string pipe_name(const char* direction, const char* service) {
  return std::string("\\\\.\\pipe\\vek_") + direction + "_FIFO_" + (service ? service : "");
}

std::vector<std::string> collect_arguments(va_list args) {
  std::vector<std::string> out;
  while (const char* a = va_arg(args, const char*)) out.emplace_back(a);
  return out;
}

// The server's command line: the program, each argument followed by a blank, then the stop
// semaphore and the two pipes. Empty when it would pass the limit.
std::string command_line(const std::string& program, const std::vector<std::string>& args,
                         const std::string& semaphore, const char* service) {
  std::string line = program + " ";
  for (const auto& a : args) line += a + " ";
  line += semaphore + " " + pipe_name("client_to_server", service) + " " +
          pipe_name("server_to_client", service);
  return line.size() > kCommandLineRoom ? std::string() : line;
}

std::string service_name;

// What both starts share after the process exists: the list entry and the counter.
int add_started(Listener& l, int mode, const PROCESS_INFORMATION& pi, HANDLE semaphore) {
  std::unique_lock<std::recursive_mutex> guard(l.list_lock, std::defer_lock);
  if (mode == 1) {
    pause_monitor(l);
    guard.lock();
  }
  l.children.push_back(SubProgram{pi.hProcess, static_cast<int>(pi.dwProcessId), semaphore});
  HANDLE thread = pi.hThread;
  close_if(thread);
  l.counter++;
  return static_cast<int>(pi.dwProcessId);
}

// Steps before the process: pipes handed out, the monitor alive, the index known.
int prepare(Listener& l, int index, void** in_pipe, void** out_pipe) {
  if (in_pipe != nullptr) *in_pipe = l.client_to_server;
  if (out_pipe != nullptr) *out_pipe = l.server_to_client;
  if (!l.monitor_running.load()) return kMonitorEnded;
  if (index != 0) return TQ_INVALID_ARGUMENT;
  return 0;
}

std::string semaphore_name(const Listener& l) {
  return "VEK_stop_semaphore_" + std::to_string(::getpid()) + "_" + std::to_string(l.counter);
}

int start_program(int mode, int index, const char* program, void** in_pipe, void** out_pipe,
                  const std::vector<std::string>& args) {
  Listener& l = listener();
  if (const int rc = prepare(l, index, in_pipe, out_pipe); rc != 0) return rc;
  if (program == nullptr) return kCannotStart;
  const std::string sem_name = semaphore_name(l);
  std::string line = command_line(program, args, sem_name, service_name.c_str());
  if (line.empty()) return TQ_INVALID_ARGUMENT;
  HANDLE sem = CreateSemaphoreA(nullptr, 0, 1, sem_name.c_str());
  if (sem == nullptr) SM_REPORT("CreateSemaphore");
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_DEFAULT_ERROR_MODE,
                     nullptr, nullptr, &si, &pi) == FALSE) {
    SM_REPORT("CreateProcess");
    close_if(sem);
    return kCannotStart;
  }
  return add_started(l, mode, pi, sem);
}

int start_program_as_user(int mode, int index, const char* home, void** in_pipe,
                          void** out_pipe, const char* user, const char* password,
                          const std::vector<std::string>& args) {
  Listener& l = listener();
  if (const int rc = prepare(l, index, in_pipe, out_pipe); rc != 0) return rc;
  if (home == nullptr || user == nullptr) return kBadLogin;
  // Another account reaches the pipes, the semaphore and the region only as a member of
  // the instance's group.
  const char* group = std::getenv("VEK_INSTANCE_GROUP");
  if (group == nullptr || *group == '\0') return kNoSecurity;
  std::vector<char> program(std::strlen(home) + 16);
  std::memcpy(program.data(), home, std::strlen(home) + 1);
  TQS_pathcat(program.data(), "bin");
  TQS_pathcat(program.data(), "valwork");
  const std::string sem_name = semaphore_name(l);
  std::string line = command_line(program.data(), args, sem_name, service_name.c_str());
  if (line.empty()) return TQ_INVALID_ARGUMENT;
  std::string domain, account = user;
  if (const auto cut = account.find('\\'); cut != std::string::npos) {
    domain = account.substr(0, cut);
    account.erase(0, cut + 1);
  }
  HANDLE sem = CreateSemaphoreA(nullptr, 0, 1, sem_name.c_str());
  if (sem == nullptr) return kNoSecurity;
  HANDLE token = nullptr;
  if (LogonUserA(account.c_str(), domain.empty() ? nullptr : domain.c_str(), password,
                 LOGON32_LOGON_INTERACTIVE, LOGON32_PROVIDER_DEFAULT, &token) == FALSE) {
    close_if(sem);
    return kBadLogin;
  }
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  const BOOL made = CreateProcessAsUserA(token, nullptr, line.data(), nullptr, nullptr, TRUE,
                                         CREATE_DEFAULT_ERROR_MODE, nullptr, nullptr, &si, &pi);
  close_if(token);
  if (made == FALSE) {
    close_if(sem);
    return kBadLogin;
  }
  return add_started(l, mode, pi, sem);
}

// The child's record by pid, with the list locked by the caller.
SubProgram* find_child(Listener& l, int pid) {
  for (SubProgram& c : l.children) {
    if (c.pid == pid) return &c;
  }
  return nullptr;
}

// ---- Server side ---------------------------------------------------------------------

std::recursive_mutex& stop_section() {
  static auto* m = new std::recursive_mutex();
  return *m;
}
thread_local int stop_depth = 0;

struct StopRecord {
  HANDLE thread = nullptr;
  HANDLE semaphore = nullptr;
  SUBPROGRAMS_STOP_CALLBACK callback = nullptr;
};

void stop_thread(StopRecord record) {
  if (WaitForSingleObject(record.semaphore, INFINITE) == WAIT_FAILED) {
    SM_REPORT("WaitForSingleObject");
  }
  // Wait for every thread inside the stop-critical section to leave it.
  stop_section().lock();
  stop_section().unlock();
  if (ReleaseSemaphore(record.semaphore, 1, nullptr) == FALSE) SM_REPORT("ReleaseSemaphore");
  close_if(record.semaphore);
  close_if(record.thread);
  if (record.callback != nullptr) record.callback();
  std::fflush(nullptr);
  ::_exit(0);
}

}  // namespace
}  // namespace vek::sm

using namespace vek::sm;

extern "C" int SubPrograms_Initialize(void*, const char* service,
                                      SUBPROGRAMS_DEATH_CALLBACK death_callback) {
  Listener& l = listener();
  if (l.monitor_running.load()) return kFailed;
  if (l.monitor.joinable()) l.monitor.join();
  l.death = death_callback;
  l.wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  l.acknowledge = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  l.resume = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (l.wake == nullptr || l.acknowledge == nullptr || l.resume == nullptr) {
    SM_REPORT("CreateEvent");
    close_if(l.wake);
    close_if(l.acknowledge);
    close_if(l.resume);
    return kFailed;
  }
  l.mode = kWatching;
  l.children.clear();
  l.counter = 1;
  service_name = service != nullptr ? service : "";
  // The pipes before the monitor, so that a failure leaves no thread behind.
  const std::string out = pipe_name("server_to_client", service);
  const std::string in = pipe_name("client_to_server", service);
  l.server_to_client = CreateNamedPipeA(out.c_str(), PIPE_ACCESS_OUTBOUND,
                                        PIPE_TYPE_BYTE | PIPE_WAIT, 1, 1024, 1024, 10, nullptr);
  l.client_to_server = CreateNamedPipeA(in.c_str(), PIPE_ACCESS_INBOUND,
                                        PIPE_TYPE_BYTE | PIPE_WAIT, 1, 1024, 1024, 10, nullptr);
  if (l.server_to_client == INVALID_HANDLE_VALUE || l.client_to_server == INVALID_HANDLE_VALUE) {
    close_if(l.server_to_client);
    close_if(l.client_to_server);
    close_if(l.wake);
    close_if(l.acknowledge);
    close_if(l.resume);
    l.server_to_client = l.client_to_server = INVALID_HANDLE_VALUE;
    return kFailed;
  }
  l.monitor_running = true;
  try {
    l.monitor = std::thread(monitor_loop, std::ref(l));
  } catch (...) {
    l.monitor_running = false;
    close_if(l.server_to_client);
    close_if(l.client_to_server);
    l.server_to_client = l.client_to_server = INVALID_HANDLE_VALUE;
    close_if(l.wake);
    close_if(l.acknowledge);
    close_if(l.resume);
    return kCannotStart;
  }
  l.initialized = true;
  l.active = true;
  return 0;
}

extern "C" int SubPrograms_StartProgram(int mode, int index, const char* program, void** in_pipe,
                                        void** out_pipe, void* reserved, ...) {
  va_list args;
  va_start(args, reserved);
  std::vector<std::string> words = collect_arguments(args);
  va_end(args);
  return vek::api_entry(kNoMemory, kCannotStart, [&] {
    return start_program(mode, index, program, in_pipe, out_pipe, words);
  });
}

extern "C" int SubPrograms_StartProgramAsUser(int mode, int index, const char* home,
                                              void** in_pipe, void** out_pipe, const char* user,
                                              const char* password, void* reserved, ...) {
  va_list args;
  va_start(args, reserved);
  std::vector<std::string> words = collect_arguments(args);
  va_end(args);
  return vek::api_entry(kNoMemory, kBadLogin, [&] {
    return start_program_as_user(mode, index, home, in_pipe, out_pipe, user, password, words);
  });
}

extern "C" int SubPrograms_StopProgram(int pid) {
  Listener& l = listener();
  std::lock_guard<std::recursive_mutex> guard(l.list_lock);
  if (!l.monitor_running.load()) return kFailed;
  SubProgram* c = find_child(l, pid);
  if (c == nullptr) return kNotStarted;
  if (c->stop_semaphore == nullptr || ReleaseSemaphore(c->stop_semaphore, 1, nullptr) == FALSE) {
    SM_REPORT("ReleaseSemaphore");
  }
  return 0;
}

extern "C" int SubPrograms_TerminateProgram(int pid) {
  Listener& l = listener();
  std::lock_guard<std::recursive_mutex> guard(l.list_lock);
  if (!l.monitor_running.load()) return kFailed;
  SubProgram* c = find_child(l, pid);
  if (c == nullptr) return kNotStarted;
  if (TerminateProcess(c->process, 99) == FALSE) SM_REPORT("TerminateProcess");
  return 0;
}

extern "C" int SubPrograms_ProgramAlive(int pid) {
  Listener& l = listener();
  if (!l.initialized) return 1;
  std::lock_guard<std::recursive_mutex> guard(l.list_lock);
  return find_child(l, pid) != nullptr ? 1 : 0;
}

extern "C" void SubPrograms_DeathHandling(int resume) {
  Listener& l = listener();
  if (!l.monitor_running.load()) return;
  if (resume != 0) {
    int expected = kPaused;
    if (l.mode.compare_exchange_strong(expected, kWatching) && SetEvent(l.resume) == FALSE) {
      SM_REPORT("SetEvent");
    }
    return;
  }
  pause_monitor(l);
}

extern "C" void SubPrograms_SaveDeathHandling(void) {}

extern "C" void SubPrograms_End(void) {
  Listener& l = listener();
  if (!l.active) return;
  l.active = false;
  const bool inside = l.inside_callback.load() && l.callback_thread == std::this_thread::get_id();
  l.mode = kStopping;
  if (SetEvent(l.wake) == FALSE) SM_REPORT("SetEvent");
  SetEvent(l.resume);
  if (inside) {
    // On the monitor thread itself: it ends when the callback returns.
    l.ended_in_callback = true;
    l.monitor.detach();
  } else if (l.monitor.joinable()) {
    // Waiting for the monitor to end replaces a fixed sleep: no report can cross this one.
    l.monitor.join();
  }
  std::unique_lock<std::recursive_mutex> guard(l.list_lock, std::defer_lock);
  if (!inside) guard.lock();
  std::vector<SubProgram> rest;
  rest.swap(l.children);
  for (SubProgram& c : rest) {
    // The server whose end is being reported right now is not reported twice.
    if (!(inside && c.process == l.reporting)) report_death(l, c);
    l.inside_callback = inside;
    close_if(c.process);
    close_if(c.stop_semaphore);
  }
  close_if(l.acknowledge);
  close_if(l.server_to_client);
  close_if(l.client_to_server);
  l.server_to_client = l.client_to_server = INVALID_HANDLE_VALUE;
  l.counter = 0;
  l.monitor_running = false;
  if (!inside) {
    close_if(l.wake);
    close_if(l.resume);
  }
}

extern "C" void SubPrograms_OnStop(SUBPROGRAMS_STOP_CALLBACK stop_callback,
                                   const char* semaphore_name) {
  StopRecord record;
  record.callback = stop_callback;
  if (DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(),
                      &record.thread, 0, FALSE, DUPLICATE_SAME_ACCESS) == FALSE) {
    SM_REPORT("DuplicateHandle");
    return;
  }
  record.semaphore = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, TRUE, semaphore_name);
  if (record.semaphore == nullptr) {
    // Without its semaphore no stop can be asked for: a stop thread would end the server
    // at once.
    SM_REPORT("OpenSemaphore");
    close_if(record.thread);
    return;
  }
  try {
    std::thread(stop_thread, record).detach();
  } catch (...) {
    close_if(record.semaphore);
    close_if(record.thread);
  }
}

extern "C" void SubPrograms_StopHandling(int leave) {
  if (leave == 0) {
    stop_section().lock();
    ++stop_depth;
  } else if (stop_depth > 0) {
    --stop_depth;
    stop_section().unlock();
  }
}

extern "C" void SubPrograms_ThreadExit(int code) {
  ::pthread_exit(reinterpret_cast<void*>(static_cast<intptr_t>(code)));
}
