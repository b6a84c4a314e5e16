// valmond, the instance's listener, in the foreground or as a service of the service manager:
// it opens its database session, makes the instance's shared region and primes its
// counters, then listens on the instance's port (127.0.0.1 unless "VEKLISTENADDR" names
// another address) and starts a server process (valwork, beside this program) for every
// client. SIGTERM or SIGINT (a service: the manager's stop) stops it in order: no new
// connections, every server asked to stop, those left after "VEKSTOPWAIT" milliseconds
// (5000) ended, the region removed, exit 0.
//
// Usage: valmond [instance]; the instance defaults to "VEKINSTANCE", else the first service of
// VEKHOME/etc/services.vek, else "kolv_vek" (port 5151 without a system services entry).
// valmond --ping [instance] asks a running listener whether it answers (exit 0 when it does).
// valmond --service-start [instance] registers the instance's service when it is not yet
// registered (the service's program: this one with --service) and starts it;
// --service-stop stops it and --service-delete stops and removes it. The administrator's
// password comes from the file "VEKDB_PASSFILE" names, else from "VEKDB_PASSWORD", which is
// then removed from the environment the servers inherit.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "outside/hosts/admin_logon.h"
#include "outside/hosts/valmond_admin.h"
#include "outside/hosts/valmond_lib.h"
#include "outside/vekgeom/vekgeom.h"
#include "outside/win32/win32.h"
#include "vek/db_instance.h"
#include "vek/db_layer.h"
#include "vek/db_raster.h"
#include "vek/db_registry.h"
#include "vek/db_session.h"
#include "vek/etc_files.h"
#include "vek/shared_region.h"
#include "vek/tq_instance_config.h"
#include "vek/tq_layerinfo.h"
#include "vek/tq_rasinfo.h"
#include "vek/tqs_bitmap.h"
#include "vek/tqs_host.h"
#include "vek/tqs_listener.h"
#include "vek/vek_codes.h"

namespace {

std::atomic<bool> stop_requested{false};

extern "C" void on_stop(int) { stop_requested.store(true); }

int setting(const char* name, int fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  return *end == '\0' && n >= 0 && n <= INT_MAX ? static_cast<int>(n) : fallback;
}

// The raster-column ids in use, from the raster-column listing.
int prime_raster_columns(DB_SESSION* session, SM_HANDLE* h, int32_t columns) {
  std::unique_ptr<TQS_BITMAP, decltype(&TQS_Bitmap_Destroy)> bits(TQS_Bitmap_Create(columns, 0),
                                                                   &TQS_Bitmap_Destroy);
  if (bits == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  TQ_RASCOLINFO column{};
  int rc = DB_rastercolumn_first(session, &column);
  for (; rc == 0 || rc == TQ_NO_PERMISSIONS; rc = DB_rastercolumn_next(session, &column)) {
    const int32_t id = column.raster_column_id;
    if (id >= 1 && id <= columns) TQS_Bitmap_Set(bits.get(), id - 1, 1);
    column.coordref = nullptr;
  }
  if (rc != TQ_FINISHED) return rc;
  return SM_available_rastercolumn_ids_set(h, bits.get());
}

// The counters the region starts from: version, locator and metadata ids, the layer,
// raster-column and registration ids in use (the state counter is the versioning package's).
int prime(DB_SESSION* session, SM_HANDLE* h, int32_t layers, int32_t raster_columns) {
  int32_t id = 0;
  if (DB_instance_get_max_version_id(session, &id) == 0) SM_next_version_id_set(h, id);
  if (DB_instance_get_max_locator_id(session, &id) == 0) SM_next_locator_id_set(h, id);
  if (DB_instance_get_max_metadata_id(session, &id) == 0) SM_next_metadata_id_set(h, id);

  std::unique_ptr<TQS_BITMAP, decltype(&TQS_Bitmap_Destroy)> bits(TQS_Bitmap_Create(layers, 0),
                                                                   &TQS_Bitmap_Destroy);
  COORDREF* coordref = nullptr;
  if (bits == nullptr || SgCoordRefCreate(&coordref) != 0) return TQ_SERVER_OUT_OF_MEMORY;
  coordref->srtext = static_cast<char*>(std::calloc(1024, 1));
  TQ_LAYERINFO layer{};
  layer.coordref = coordref;
  int rc = DB_layer_first(session, &layer);
  for (; rc == 0 || rc == TQ_NO_PERMISSIONS; rc = DB_layer_next(session, &layer)) {
    if (layer.layer_id >= 1 && layer.layer_id <= layers) TQS_Bitmap_Set(bits.get(), layer.layer_id - 1, 1);
  }
  std::free(coordref->srtext);
  SgCoordRefFree(coordref);
  if (rc != TQ_FINISHED) return rc;
  SM_available_layer_ids_set(h, bits.get());
  if (rc = prime_raster_columns(session, h, raster_columns); rc != 0) return rc;

  // Registration ids: claim every id up to the highest in use, give back those not in use.
  std::vector<int32_t> in_use;
  TQ_REGINFO reg{};
  for (rc = DB_registration_scan(session, 1, &reg); rc == 0;
       rc = DB_registration_scan(session, 0, &reg)) {
    in_use.push_back(reg.registration_id);
  }
  if (rc != TQ_FINISHED) return rc;
  int32_t highest = 0;
  for (const int32_t r : in_use) highest = r > highest ? r : highest;
  std::vector<int32_t> claimed;
  for (int32_t next = 0; next >= 0 && next < highest;) {
    next = SM_shared_info(h, 23);
    if (next > 0) claimed.push_back(next);
  }
  for (const int32_t c : claimed) {
    bool used = false;
    for (const int32_t r : in_use) used = used || r == c;
    if (!used) SM_return_registration_id(h, c);
  }
  return 0;
}

std::string beside_me(const char* program) {
  std::vector<char> self(PATH_MAX + 1, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", self.data(), PATH_MAX);
  if (n <= 0) return program;
  std::string path(self.data(), static_cast<std::size_t>(n));
  return path.substr(0, path.rfind('/') + 1) + program;
}

// The instance a command names: the argument, else "VEKINSTANCE", else the first service
// of the home's etc/services.vek, else "kolv_vek".
std::string instance_named(const char* argument) {
  if (argument != nullptr) return argument;
  const char* env = std::getenv("VEKINSTANCE");
  if (env != nullptr && env[0] != '\0') return env;
  char listed[ETC_SERVICE_NAME_SIZE] = {};
  const char* home = std::getenv("VEKHOME");
  if (home != nullptr && Etc_service_get(home, listed) == 0) return listed;
  return "kolv_vek";
}

// ---- the service ------------------------------------------------------------------------------
SERVICE_STATUS_HANDLE service_handle = nullptr;

void report_service(DWORD state, DWORD exit_code) {
  if (service_handle == nullptr) return;
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
  status.dwWin32ExitCode = exit_code;
  SetServiceStatus(service_handle, &status);
}

// The manager's stop: the same orderly stop as SIGTERM in the foreground.
void on_control(DWORD control) {
  if (control != SERVICE_CONTROL_STOP) return;
  stop_requested.store(true);
  report_service(SERVICE_STOP_PENDING, 0);
}

int listen_for(const std::string& instance);

// A service has no console: its reports go to VEKHOME/run/valmond_<instance>.log and its pid to
// valmond_<instance>.pid beside it.
void service_files(const std::string& instance) {
  const char* home = std::getenv("VEKHOME");
  if (home == nullptr || *home == '\0') return;
  // The folder and the reports are the instance owner's alone, whatever umask made them.
  const std::string run = std::string(home) + "/run";
  ::mkdir(run.c_str(), 0700);
  ::chmod(run.c_str(), 0700);
  const std::string base = run + "/valmond_" + instance;
  if (std::FILE* pid = std::fopen((base + ".pid").c_str(), "w"); pid != nullptr) {
    std::fprintf(pid, "%d\n", static_cast<int>(::getpid()));
    std::fclose(pid);
  }
  const int log = ::open((base + ".log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (log >= 0) {
    ::fchmod(log, 0600);
    std::fflush(stdout);
    ::dup2(log, 1);
    ::dup2(log, 2);
    ::close(log);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
  }
}

int service_status = 0;

void service_main(DWORD argc, LPSTR* argv) {
  // argv[0] is the service's name; a start argument names the instance.
  const std::string instance = argc > 1 && argv[1][0] != '\0' ? argv[1] : argv[0];
  service_handle = RegisterServiceCtrlHandlerA(argv[0], on_control);
  if (service_handle == nullptr) {
    service_status = 1;
    return;
  }
  report_service(SERVICE_START_PENDING, 0);
  service_files(instance);
  service_status = listen_for(instance);
  report_service(SERVICE_STOPPED, static_cast<DWORD>(service_status));
}

// The service's state, or 0 when it cannot be read.
DWORD service_state(SC_HANDLE service) {
  SERVICE_STATUS status{};
  return QueryServiceStatus(service, &status) ? status.dwCurrentState : 0;
}

bool wait_for_state(SC_HANDLE service, DWORD state, int ms) {
  for (int waited = 0; waited <= ms; waited += 50) {
    if (service_state(service) == state) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::string self_path() {
  std::vector<char> self(PATH_MAX + 1, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", self.data(), PATH_MAX);
  return n > 0 ? std::string(self.data(), static_cast<std::size_t>(n)) : "valmond";
}

// --service-start, --service-stop, --service-delete: 0, or 1 with the reason on stderr.
int manage_service(const std::string& command, const std::string& instance) {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (manager == nullptr) {
    std::fprintf(stderr, "valmond: the service manager cannot be opened: %s\n",
                 std::strerror(static_cast<int>(GetLastError())));
    return 1;
  }
  SC_HANDLE service = OpenServiceA(manager, instance.c_str(), SERVICE_ALL_ACCESS);
  int status = 0;
  if (command == "--service-start") {
    if (service == nullptr) {
      const std::string binary = "\"" + self_path() + "\" --service";
      const std::string display = "vek listener " + instance;
      service =
          CreateServiceA(manager, instance.c_str(), display.c_str(), SERVICE_ALL_ACCESS,
                         SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                         binary.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    LPCSTR arguments[1] = {instance.c_str()};
    if (service == nullptr) {
      std::fprintf(stderr, "valmond: the service %s cannot be registered: %s\n", instance.c_str(),
                   std::strerror(static_cast<int>(GetLastError())));
      status = 1;
    } else if (service_state(service) == SERVICE_RUNNING) {
      std::printf("valmond: the service %s runs already\n", instance.c_str());
    } else if (!StartServiceA(service, 1, arguments)) {
      std::fprintf(stderr, "valmond: the service %s does not start: %s\n", instance.c_str(),
                   std::strerror(static_cast<int>(GetLastError())));
      status = 1;
    } else if (!wait_for_state(service, SERVICE_RUNNING, setting("VEKSTARTWAIT", 30000))) {
      std::fprintf(stderr, "valmond: the service %s did not come up (see its log)\n",
                   instance.c_str());
      status = 1;
    } else {
      std::printf("valmond: the service %s runs\n", instance.c_str());
    }
  } else if (service == nullptr) {
    std::fprintf(stderr, "valmond: no service %s\n", instance.c_str());
    status = 1;
  } else {
    SERVICE_STATUS last{};
    if (service_state(service) != SERVICE_STOPPED &&
        (!ControlService(service, SERVICE_CONTROL_STOP, &last) ||
         !wait_for_state(service, SERVICE_STOPPED, setting("VEKSTOPWAIT", 5000) + 15000))) {
      std::fprintf(stderr, "valmond: the service %s does not stop\n", instance.c_str());
      status = 1;
    }
    if (status == 0 && command == "--service-delete" && !DeleteService(service)) {
      std::fprintf(stderr, "valmond: the service %s cannot be removed: %s\n", instance.c_str(),
                   std::strerror(static_cast<int>(GetLastError())));
      status = 1;
    }
    if (status == 0) std::printf("valmond: the service %s is stopped\n", instance.c_str());
  }
  if (service != nullptr) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 && std::strncmp(argv[1], "--", 2) == 0 ? argv[1] : "";
  const char* argument = argc > (command.empty() ? 1 : 2) ? argv[command.empty() ? 1 : 2] : nullptr;
  if (command == "--ping") {
    const std::string instance = instance_named(argument);
    // The listener's own limit for a peer's frame, as long as it may take to answer.
    TQ_INSTANCE_CONFIG limits{};
    const int wait_s =
        read_configuration(&limits, 1) == 0 && limits.childTimeout > 0 ? limits.childTimeout : 10;
    const int rc = vek::hosts::ping_listener("127.0.0.1", instance.c_str(), wait_s * 1000);
    std::printf("listener %s: %s\n", instance.c_str(), rc == 0 ? "answers" : "does not answer");
    return rc == 0 ? 0 : 1;
  }
  if (command == "--service") {
    char name[] = "valmond";
    const SERVICE_TABLE_ENTRYA table[2] = {{name, service_main}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherA(table)) {
      std::fprintf(stderr, "valmond: --service is for the service manager\n");
      return 1;
    }
    return service_status;
  }
  if (command == "--service-start" || command == "--service-stop" || command == "--service-delete")
    return manage_service(command, instance_named(argument));
  if (!command.empty()) {
    std::fprintf(stderr, "valmond: unknown option %s\n", command.c_str());
    return 2;
  }
  struct sigaction action {};
  action.sa_handler = on_stop;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  return listen_for(instance_named(argument));
}

namespace {

// The listener of the instance until it is asked to stop: 0 after an orderly stop, else 1.
int listen_for(const std::string& instance) {
  servent entry{};
  std::uint16_t port = 0;
  if (const servent* s = TQS_GetServByName(instance.c_str(), "tcp", &entry, nullptr); s != nullptr) {
    port = static_cast<std::uint16_t>(s->s_port);
  } else if (instance == "kolv_vek") {
    port = htons(5151);
  } else {
    std::fprintf(stderr, "valmond: no port for instance %s\n", instance.c_str());
    return 1;
  }
  const char* address_setting = std::getenv("VEKLISTENADDR");
  const char* address = address_setting != nullptr ? address_setting : "127.0.0.1";
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = port;
  if (inet_aton(address, &at.sin_addr) == 0) {
    std::fprintf(stderr, "valmond: invalid listen address %s\n", address);
    return 1;
  }

  TQ_INSTANCE_CONFIG limits{};
  if (read_configuration(&limits, 1) != 0) {
    std::fprintf(stderr, "valmond: VEKHOME is not set, or etc/valmond.defs is not usable\n");
    return 1;
  }
  if (limits.maxConnections < 1 || limits.maxConnections > 9999) {
    std::fprintf(stderr, "valmond: CONNECTIONS must lie between 1 and 9999\n");
    return 1;
  }
  std::string password;
  const bool have_password = vek::hosts::admin_password(password);
  // The servers inherit this environment: no password stays in it.
  unsetenv("VEKDB_PASSWORD");
  if (!have_password) {
    std::fprintf(stderr, "valmond: no administrator password (VEKDB_PASSFILE, VEKDB_PASSWORD)\n");
    return 1;
  }
  const DB_HOST_CONFIG config = vek::hosts::admin_host_config();
  DB_SESSION* session = nullptr;
  int rc = DB_instance_open_as_dba(password.c_str(), &config, &session);
  password.assign(password.size(), '\0');
  if (rc != 0) {
    std::fprintf(stderr, "valmond: the administrator logon failed (%d): %s\n", rc,
                 DB_instance_get_xerr(session).message);
    DB_instance_close(session);
    return 1;
  }
  SM_HANDLE* shared = nullptr;
  rc = SM_master_create(session, instance.c_str(), nullptr, limits.maxConnections,
                        limits.maxLocks, limits.maxStateLocks, limits.maxTableLocks,
                        limits.maxLayers, limits.maxRegistrations, limits.maxRasterColumns,
                        limits.maxObjectLocks, nullptr, &shared);
  if (rc == 0) rc = prime(session, shared, limits.maxLayers, limits.maxRasterColumns);
  // The listener's reads end their transaction: its session holds no locks while it waits.
  DB_trans_updt_commit(session);
  if (rc == TQ_SHARED_REGION_EXISTS) {
    std::fprintf(stderr,
                 "valmond: the instance %s runs already on this machine (its shared region "
                 "exists, %d): stop its listener, or give this one another instance and port\n",
                 instance.c_str(), rc);
  } else if (rc != 0) {
    std::fprintf(stderr, "valmond: the shared region of %s cannot be made (%d)\n",
                 instance.c_str(), rc);
  }
  if (rc != 0) {
    if (shared != nullptr) SM_master_destroy(shared);
    DB_instance_close(session);
    return 1;
  }

  const int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(listening, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (listening < 0 || ::bind(listening, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      ::listen(listening, 128) != 0) {
    std::fprintf(stderr, "valmond: listen on %s:%d failed: %s\n", address, ntohs(port),
                 std::strerror(errno));
    SM_master_destroy(shared);
    DB_instance_close(session);
    return 1;
  }
  std::signal(SIGPIPE, SIG_IGN);
  vek::hosts::admin_set_context({shared, session, &limits, &stop_requested});

  int status = 0;
  {
    vek::hosts::ServerStarter starter(instance, beside_me("valwork"), shared, stdout);
    if (starter.initialize() != 0) {
      std::fprintf(stderr, "valmond: the server control of %s cannot start\n", instance.c_str());
      status = 1;
    } else {
      std::printf("valmond: %s listening on %s:%d\n", instance.c_str(), address, ntohs(port));
      std::fflush(stdout);
      report_service(SERVICE_RUNNING, 0);
      const int frame_ms = limits.childTimeout > 0 && limits.childTimeout < INT_MAX / 1000
                               ? limits.childTimeout * 1000
                               : 10000;
      status = vek::hosts::run_listener(listening, stop_requested, &starter, frame_ms) == 0 ? 0 : 1;
      ::close(listening);
      starter.stop_all(setting("VEKSTOPWAIT", 5000));
    }
  }
  SM_master_destroy(shared);
  DB_instance_close(session);
  return status;
}

}  // namespace
