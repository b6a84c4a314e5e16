// A service program for the service manager's tests. Its first argument picks what it does:
//   run   report running, wait for the stop request, report stopped
//   die   end with exit code 3 before reporting running
// It writes its pid and the start arguments it received, each ended by a zero byte (an
// argument may hold any other byte), to $FAKE_SERVICE_OUT.
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "outside/win32/win32.h"

namespace {

std::string g_mode;
std::mutex g_mutex;
std::condition_variable g_stop;
bool g_stopping = false;
SERVICE_STATUS_HANDLE g_status = nullptr;

void report(DWORD state) {
  SERVICE_STATUS s{SERVICE_WIN32_OWN_PROCESS, state, SERVICE_ACCEPT_STOP, 0, 0, 0, 0};
  SetServiceStatus(g_status, &s);
}

void on_control(DWORD control) {
  if (control != SERVICE_CONTROL_STOP) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  g_stopping = true;
  g_stop.notify_all();
}

void service_main(DWORD argc, LPSTR* argv) {
  if (const char* out = std::getenv("FAKE_SERVICE_OUT")) {
    std::string tmp = std::string(out) + ".tmp";
    if (FILE* f = std::fopen(tmp.c_str(), "w")) {
      std::fprintf(f, "%d%c", static_cast<int>(getpid()), '\0');
      for (DWORD i = 0; i < argc; ++i) std::fprintf(f, "%s%c", argv[i], '\0');
      std::fclose(f);
      std::rename(tmp.c_str(), out);
    }
  }
  if (g_mode == "die") std::exit(3);
  g_status = RegisterServiceCtrlHandlerA(argv[0], on_control);
  report(SERVICE_RUNNING);
  std::unique_lock<std::mutex> lock(g_mutex);
  g_stop.wait(lock, [] { return g_stopping; });
  report(SERVICE_STOPPED);
}

}  // namespace

int main(int argc, char** argv) {
  g_mode = argc > 1 ? argv[1] : "run";
  char name[] = "fake";
  const SERVICE_TABLE_ENTRYA table[] = {{name, service_main}, {nullptr, nullptr}};
  return StartServiceCtrlDispatcherA(table) != 0 ? 0 : 2;
}
