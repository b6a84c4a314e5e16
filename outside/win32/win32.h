/* The Windows facilities the system calls, on POSIX: the registry, the service control
 * manager, the event log and machine-scoped data protection. Names, types and constant
 * values follow the Windows API; where Windows gives an error number, a positive errno
 * stands in for it (read back with GetLastError). */
#ifndef OUTSIDE_WIN32_WIN32_H
#define OUTSIDE_WIN32_WIN32_H

#include <stddef.h>
#include <stdint.h>

#define WIN32_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t DWORD;
typedef int32_t LONG;
typedef int BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef DWORD* LPDWORD;
typedef const char* LPCSTR;
typedef char* LPSTR;
typedef void* HANDLE;
typedef DWORD REGSAM;

#define ERROR_SUCCESS 0L

/* ---- Registry ---------------------------------------------------------------------------
 * A machine-wide tree of keys under one root directory: the setting VEK_REGISTRY_ROOT, by
 * default /var/lib/vek/registry. Key and value names compare without regard to case and
 * keep the case they were created with; subkeys enumerate in case-insensitive order. Each
 * key's values are one file (mode 0600), replaced atomically on every change. */
typedef struct win32_hkey* HKEY;
typedef HKEY* PHKEY;

#ifdef __cplusplus
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u)))
#else
#define HKEY_LOCAL_MACHINE ((HKEY)(uintptr_t)0x80000002u)
#endif

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4

#define REG_OPTION_NON_VOLATILE 0x00000000L
#define REG_CREATED_NEW_KEY 0x00000001L
#define REG_OPENED_EXISTING_KEY 0x00000002L

#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_READ 0x20019
#define KEY_WRITE 0x20006
#define KEY_ALL_ACCESS 0xF003F
#define DELETE 0x00010000L

WIN32_EXPORT LONG RegCreateKeyExA(HKEY key, LPCSTR sub_key, DWORD reserved, LPSTR class_name,
                                  DWORD options, REGSAM sam, void* security, PHKEY result,
                                  LPDWORD disposition);
WIN32_EXPORT LONG RegOpenKeyExA(HKEY key, LPCSTR sub_key, DWORD options, REGSAM sam,
                                PHKEY result);
WIN32_EXPORT LONG RegCloseKey(HKEY key);
/* Writes a value; REG_SZ data is stored as given (the caller includes the terminating zero). */
WIN32_EXPORT LONG RegSetValueExA(HKEY key, LPCSTR value_name, DWORD reserved, DWORD type,
                                 const BYTE* data, DWORD size);
/* Reads a value: with data null only type and size; ERROR_MORE_DATA (ERANGE here) and the
 * needed size when *size is too small. A missing value gives ENOENT. */
WIN32_EXPORT LONG RegQueryValueExA(HKEY key, LPCSTR value_name, LPDWORD reserved, LPDWORD type,
                                   BYTE* data, LPDWORD size);
WIN32_EXPORT LONG RegDeleteValueA(HKEY key, LPCSTR value_name);
/* Deletes a subkey that has no subkeys of its own (ENOTEMPTY otherwise). */
WIN32_EXPORT LONG RegDeleteKeyA(HKEY key, LPCSTR sub_key);
/* The index-th subkey name, in case-insensitive order; ENOENT past the last (the stand-in
 * for ERROR_NO_MORE_ITEMS). *name_size holds the room on entry, the length on return. */
WIN32_EXPORT LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD name_size,
                                LPDWORD reserved, LPSTR class_name, LPDWORD class_size,
                                void* last_write);
WIN32_EXPORT LONG RegQueryInfoKeyA(HKEY key, LPSTR class_name, LPDWORD class_size,
                                   LPDWORD reserved, LPDWORD sub_keys, LPDWORD max_sub_key_len,
                                   LPDWORD max_class_len, LPDWORD values,
                                   LPDWORD max_value_name_len, LPDWORD max_value_len,
                                   LPDWORD security_descriptor, void* last_write);

#define ERROR_MORE_DATA_STANDIN 34   /* ERANGE */
#define ERROR_NO_MORE_ITEMS_STANDIN 2 /* ENOENT */

/* ---- Data protection, scoped to this machine ---------------------------------------------
 * Protects bytes with a machine key kept in a root-only 0600 file outside the registry tree
 * (setting VEK_MACHINE_KEY, by default /var/lib/vek/machine.key; made on first use): the
 * processes of this machine that can read the key recover the data, a copy taken elsewhere
 * cannot. Authenticated encryption: any changed byte makes unprotecting fail. */
typedef struct {
  DWORD cbData;
  BYTE* pbData;
} DATA_BLOB;

#define CRYPTPROTECT_LOCAL_MACHINE 0x4
#define CRYPTPROTECT_UI_FORBIDDEN 0x1

/* The error of CryptUnprotectData for bytes that are not protected data at all; protected
 * data that does not open (altered, or another machine's) gives another error. */
#define ERROR_INVALID_DATA_STANDIN 22 /* EINVAL */

/* out->pbData is released with LocalFree. */
WIN32_EXPORT BOOL CryptProtectData(const DATA_BLOB* in, const char* description,
                                   const DATA_BLOB* entropy, void* reserved, void* prompt,
                                   DWORD flags, DATA_BLOB* out);
WIN32_EXPORT BOOL CryptUnprotectData(const DATA_BLOB* in, char** description,
                                     const DATA_BLOB* entropy, void* reserved, void* prompt,
                                     DWORD flags, DATA_BLOB* out);
WIN32_EXPORT void* LocalFree(void* memory);

/* ---- Service control manager --------------------------------------------------------------
 * Services live under the registry root in "Services" (configuration and state files), so
 * every process of the machine sees the same state. A started service runs in the background
 * in a session of its own; its start arguments reach it over a private pipe, never in its
 * argv. It is running once it reports SERVICE_RUNNING with SetServiceStatus; a process that
 * ended, or whose start time no longer matches, is stopped. */
typedef struct win32_sc_handle* SC_HANDLE;
typedef struct win32_status_handle* SERVICE_STATUS_HANDLE;

#define SC_MANAGER_CONNECT 0x0001
#define SC_MANAGER_CREATE_SERVICE 0x0002
#define SC_MANAGER_ENUMERATE_SERVICE 0x0004
#define SC_MANAGER_ALL_ACCESS 0xF003F
#define SERVICE_QUERY_STATUS 0x0004
#define SERVICE_START 0x0010
#define SERVICE_STOP 0x0020
#define SERVICE_ALL_ACCESS 0xF01FF
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u

#define SERVICE_WIN32_OWN_PROCESS 0x00000010
#define SERVICE_AUTO_START 0x00000002
#define SERVICE_DEMAND_START 0x00000003
#define SERVICE_ERROR_NORMAL 0x00000001

#define SERVICE_STOPPED 1
#define SERVICE_START_PENDING 2
#define SERVICE_STOP_PENDING 3
#define SERVICE_RUNNING 4
#define SERVICE_CONTINUE_PENDING 5
#define SERVICE_PAUSE_PENDING 6
#define SERVICE_PAUSED 7

#define SERVICE_CONTROL_STOP 0x00000001
#define SERVICE_ACCEPT_STOP 0x00000001

typedef struct {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
} SERVICE_STATUS;

/* machine: null, empty or this host's name; any other machine gives EHOSTUNREACH. */
WIN32_EXPORT SC_HANDLE OpenSCManagerA(LPCSTR machine, LPCSTR database, DWORD access);
/* binary_path: the program and its fixed arguments, separated by blanks (a quoted part may
 * hold blanks). account: null or "LocalSystem" runs it as the caller; another account runs
 * it as that operating-system user, only when password checks against the system's password
 * database (the password itself is never stored). */
WIN32_EXPORT SC_HANDLE CreateServiceA(SC_HANDLE manager, LPCSTR service_name, LPCSTR display_name,
                                      DWORD access, DWORD service_type, DWORD start_type,
                                      DWORD error_control, LPCSTR binary_path,
                                      LPCSTR load_order_group, LPDWORD tag_id,
                                      LPCSTR dependencies, LPCSTR account, LPCSTR password);
WIN32_EXPORT SC_HANDLE OpenServiceA(SC_HANDLE manager, LPCSTR service_name, DWORD access);
WIN32_EXPORT BOOL CloseServiceHandle(SC_HANDLE handle);
WIN32_EXPORT BOOL DeleteService(SC_HANDLE service);
WIN32_EXPORT BOOL StartServiceA(SC_HANDLE service, DWORD argc, LPCSTR* argv);
WIN32_EXPORT BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status);
/* SERVICE_CONTROL_STOP: the service's control handler is called in the service process. */
WIN32_EXPORT BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status);

/* The service program's side. */
typedef void (*LPSERVICE_MAIN_FUNCTIONA)(DWORD argc, LPSTR* argv);
typedef void (*LPHANDLER_FUNCTION)(DWORD control);
typedef struct {
  LPSTR lpServiceName;
  LPSERVICE_MAIN_FUNCTIONA lpServiceProc;
} SERVICE_TABLE_ENTRYA;

/* Reads the start arguments from the manager and calls the first entry's main with the
 * service name followed by them; returns when it returns. FALSE (ENOTCONN) when the process
 * was not started by the manager. */
WIN32_EXPORT BOOL StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* table);
WIN32_EXPORT SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerA(LPCSTR service_name,
                                                               LPHANDLER_FUNCTION handler);
WIN32_EXPORT BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, SERVICE_STATUS* status);

/* ---- Event log ------------------------------------------------------------------------------
 * Events go to one file under the registry root, "EventLog/Application.log", one line each:
 * time, type, category, event id, source, and the insertion strings separated by " | ". */
#define EVENTLOG_ERROR_TYPE 0x0001
#define EVENTLOG_WARNING_TYPE 0x0002
#define EVENTLOG_INFORMATION_TYPE 0x0004

/* Any non-empty source name; the server name must be null or this machine. */
WIN32_EXPORT HANDLE RegisterEventSourceA(LPCSTR server, LPCSTR source);
WIN32_EXPORT BOOL DeregisterEventSource(HANDLE source);
WIN32_EXPORT BOOL ReportEventA(HANDLE source, WORD type, WORD category, DWORD event_id,
                               void* user, WORD string_count, DWORD data_size, LPCSTR* strings,
                               void* data);

WIN32_EXPORT DWORD GetLastError(void);
WIN32_EXPORT void SetLastError(DWORD error);

#ifdef __cplusplus
}
#endif

#endif
