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
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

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

/* ---- Kernel objects, processes and pipes ---------------------------------------------------
 * Mutexes, events, semaphores and page-file mappings, named or not, live in one table of
 * process-shared memory per namespace: by default one per user; the setting
 * VEK_INSTANCE_GROUP names a group that picks a namespace shared by its members. Objects are
 * made with mode 0600 (0660 and the group in a group namespace), and opening checks owner
 * (or group) and mode. A named object lives while a live process holds a handle to it or,
 * for a mapping, a view: once every holder has died it is gone and a create makes it afresh.
 * Mutexes are recursive for the owning thread; a mutex whose owning thread or process ended
 * goes to the next waiter with WAIT_ABANDONED. Waits take up to MAXIMUM_WAIT_OBJECTS_STANDIN
 * handles (more than Windows' 64); a wait for all takes every object at once or none.
 * Named pipes are local sockets in the run directory (setting VEK_RUN_DIR, by default
 * /tmp/vek-run-<uid>, mode 0700; 2770 and the group in a group namespace). Process handles
 * are process descriptors, so a reused process id cannot be mistaken for the process. Every
 * descriptor is close-on-exec except those made inheritable. Errors as errnos: EEXIST for
 * ERROR_ALREADY_EXISTS, EISCONN for ERROR_PIPE_CONNECTED, EACCES for ERROR_ACCESS_DENIED. */
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef DWORD* PDWORD;
typedef HANDLE* LPHANDLE;
typedef LONG* LPLONG;
typedef uintptr_t SIZE_T;

#ifdef __cplusplus
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))
#else
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#endif

#define ERROR_FILE_NOT_FOUND 2       /* ENOENT */
#define ERROR_ACCESS_DENIED 13       /* EACCES */
#define ERROR_INVALID_HANDLE 9       /* EBADF */
#define ERROR_NOT_ENOUGH_MEMORY 12   /* ENOMEM */
#define ERROR_INVALID_PARAMETER 22   /* EINVAL */
#define ERROR_ALREADY_EXISTS 17      /* EEXIST */
#define ERROR_BROKEN_PIPE 32         /* EPIPE */
#define ERROR_PIPE_BUSY 16           /* EBUSY */
#define ERROR_PIPE_CONNECTED 106     /* EISCONN */
#define ERROR_PIPE_LISTENING 107     /* ENOTCONN */
#define ERROR_SEM_TIMEOUT 110        /* ETIMEDOUT */
#define ERROR_NOT_OWNER 1            /* EPERM */
#define ERROR_TOO_MANY_POSTS 75      /* EOVERFLOW */
#define ERROR_FILENAME_EXCED_RANGE 36 /* ENAMETOOLONG */
#define ERROR_LOGON_FAILURE 13       /* EACCES */

#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED_0 0x00000080u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64
#define MAXIMUM_WAIT_OBJECTS_STANDIN 4096
#define STILL_ACTIVE 259

#define SYNCHRONIZE 0x00100000L
#define STANDARD_RIGHTS_REQUIRED 0x000F0000L
#define MUTEX_ALL_ACCESS 0x1F0001
#define EVENT_MODIFY_STATE 0x0002
#define EVENT_ALL_ACCESS 0x1F0003
#define SEMAPHORE_MODIFY_STATE 0x0002
#define SEMAPHORE_ALL_ACCESS 0x1F0003
#define PAGE_READWRITE 0x04
#define FILE_MAP_WRITE 0x0002
#define FILE_MAP_READ 0x0004
#define FILE_MAP_ALL_ACCESS 0xF001F
#define PROCESS_TERMINATE 0x0001
#define PROCESS_QUERY_INFORMATION 0x0400
#define PROCESS_ALL_ACCESS 0x1F0FFF
#define DUPLICATE_CLOSE_SOURCE 0x00000001
#define DUPLICATE_SAME_ACCESS 0x00000002

typedef struct {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

WIN32_EXPORT HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES sa, BOOL initial_owner, LPCSTR name);
WIN32_EXPORT HANDLE OpenMutexA(DWORD access, BOOL inherit, LPCSTR name);
/* FALSE with ERROR_NOT_OWNER when the calling thread does not own the mutex. */
WIN32_EXPORT BOOL ReleaseMutex(HANDLE mutex);
WIN32_EXPORT HANDLE CreateEventA(LPSECURITY_ATTRIBUTES sa, BOOL manual_reset, BOOL initial_state,
                                 LPCSTR name);
WIN32_EXPORT HANDLE OpenEventA(DWORD access, BOOL inherit, LPCSTR name);
WIN32_EXPORT BOOL SetEvent(HANDLE event);
WIN32_EXPORT BOOL ResetEvent(HANDLE event);
WIN32_EXPORT HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES sa, LONG initial, LONG maximum,
                                     LPCSTR name);
WIN32_EXPORT HANDLE OpenSemaphoreA(DWORD access, BOOL inherit, LPCSTR name);
/* FALSE with ERROR_TOO_MANY_POSTS when the count would pass the maximum. */
WIN32_EXPORT BOOL ReleaseSemaphore(HANDLE semaphore, LONG release, LPLONG previous);
/* Page-file mappings only (file INVALID_HANDLE_VALUE). */
WIN32_EXPORT HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES sa, DWORD protect,
                                       DWORD size_high, DWORD size_low, LPCSTR name);
WIN32_EXPORT HANDLE OpenFileMappingA(DWORD access, BOOL inherit, LPCSTR name);
/* bytes 0 maps the whole mapping. */
WIN32_EXPORT LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offset_high,
                                  DWORD offset_low, SIZE_T bytes);
WIN32_EXPORT BOOL UnmapViewOfFile(LPCVOID address);

WIN32_EXPORT DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
WIN32_EXPORT DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all,
                                          DWORD milliseconds);
WIN32_EXPORT BOOL CloseHandle(HANDLE handle);
/* Within this process only (both process handles GetCurrentProcess()); the current-thread
 * pseudo-handle duplicates into a real thread handle. */
WIN32_EXPORT BOOL DuplicateHandle(HANDLE source_process, HANDLE source, HANDLE target_process,
                                  LPHANDLE target, DWORD access, BOOL inherit, DWORD options);
WIN32_EXPORT HANDLE GetCurrentProcess(void);
WIN32_EXPORT HANDLE GetCurrentThread(void);
WIN32_EXPORT DWORD GetCurrentProcessId(void);
WIN32_EXPORT DWORD GetCurrentThreadId(void);
WIN32_EXPORT void Sleep(DWORD milliseconds);

/* Named pipes: byte mode, blocking; names "\\.\pipe\<name>" (any characters: escaped into
 * the socket's file name). One instance: a second create while a live process holds the
 * pipe fails with ERROR_PIPE_BUSY. */
#define PIPE_ACCESS_INBOUND 0x00000001
#define PIPE_ACCESS_OUTBOUND 0x00000002
#define PIPE_ACCESS_DUPLEX 0x00000003
#define PIPE_TYPE_BYTE 0x00000000
#define PIPE_READMODE_BYTE 0x00000000
#define PIPE_WAIT 0x00000000
#define NMPWAIT_WAIT_FOREVER 0xFFFFFFFFu
#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define OPEN_EXISTING 3
#define FILE_ATTRIBUTE_NORMAL 0x00000080

WIN32_EXPORT HANDLE CreateNamedPipeA(LPCSTR name, DWORD open_mode, DWORD pipe_mode,
                                     DWORD max_instances, DWORD out_buffer, DWORD in_buffer,
                                     DWORD default_timeout, LPSECURITY_ATTRIBUTES sa);
/* FALSE with ERROR_PIPE_CONNECTED when a client connected before the call. */
WIN32_EXPORT BOOL ConnectNamedPipe(HANDLE pipe, void* overlapped);
WIN32_EXPORT BOOL DisconnectNamedPipe(HANDLE pipe);
/* FALSE with ERROR_SEM_TIMEOUT when no server offers the pipe within the time. */
WIN32_EXPORT BOOL WaitNamedPipeA(LPCSTR name, DWORD milliseconds);
/* Opens the client end of a named pipe. */
WIN32_EXPORT HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share,
                                LPSECURITY_ATTRIBUTES sa, DWORD disposition, DWORD flags,
                                HANDLE template_file);
/* One transfer: may move fewer bytes than asked. A closed peer gives ERROR_BROKEN_PIPE;
 * writing never raises SIGPIPE. */
WIN32_EXPORT BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytes, LPDWORD done,
                           void* overlapped);
WIN32_EXPORT BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytes, LPDWORD done,
                            void* overlapped);
/* On a pipe: returns once the peer has read everything written (or has gone). */
WIN32_EXPORT BOOL FlushFileBuffers(HANDLE file);
/* Wraps a descriptor (a socket) as a handle; the handle owns it. */
WIN32_EXPORT HANDLE win32_handle_from_fd(int fd);
/* Marks a handle's descriptor inheritable or not (HANDLE_FLAG_INHERIT). */
#define HANDLE_FLAG_INHERIT 0x00000001
WIN32_EXPORT BOOL SetHandleInformation(HANDLE handle, DWORD mask, DWORD flags);

/* Processes. The command line is split into words at blanks (double quotes keep blanks);
 * the first word is the program, looked up on PATH when it holds no '/'. With inherit TRUE
 * the inheritable descriptors reach the child, otherwise only the standard streams. Exit
 * codes: the exit status, the code given to TerminateProcess, 128 + the signal when killed,
 * STILL_ACTIVE while running. */
#define CREATE_DEFAULT_ERROR_MODE 0x04000000
#define NORMAL_PRIORITY_CLASS 0x00000020

typedef struct {
  DWORD cb;
  LPSTR lpReserved;
  LPSTR lpDesktop;
  LPSTR lpTitle;
  DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute, dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  BYTE* lpReserved2;
  HANDLE hStdInput, hStdOutput, hStdError;
} STARTUPINFOA, *LPSTARTUPINFOA;

typedef struct {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
} PROCESS_INFORMATION, *LPPROCESS_INFORMATION;

WIN32_EXPORT BOOL CreateProcessA(LPCSTR application, LPSTR command_line,
                                 LPSECURITY_ATTRIBUTES process_sa,
                                 LPSECURITY_ATTRIBUTES thread_sa, BOOL inherit, DWORD flags,
                                 LPVOID environment, LPCSTR directory, LPSTARTUPINFOA startup,
                                 LPPROCESS_INFORMATION info);
/* Logon: the password is checked against the system's password database (shadow, through
 * crypt) and never kept. The token carries the account's user, group and groups. */
#define LOGON32_LOGON_INTERACTIVE 2
#define LOGON32_PROVIDER_DEFAULT 0
WIN32_EXPORT BOOL LogonUserA(LPCSTR user, LPCSTR domain, LPCSTR password, DWORD logon_type,
                             DWORD provider, LPHANDLE token);
/* The child switches to the token's account (groups, group, user) before it runs the
 * program; only a process running as root can do that (ERROR_ACCESS_DENIED otherwise). */
WIN32_EXPORT BOOL CreateProcessAsUserA(HANDLE token, LPCSTR application, LPSTR command_line,
                                       LPSECURITY_ATTRIBUTES process_sa,
                                       LPSECURITY_ATTRIBUTES thread_sa, BOOL inherit,
                                       DWORD flags, LPVOID environment, LPCSTR directory,
                                       LPSTARTUPINFOA startup, LPPROCESS_INFORMATION info);
/* SYNCHRONIZE and the query and terminate rights, for processes of the same user. */
WIN32_EXPORT HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD pid);
WIN32_EXPORT BOOL GetExitCodeProcess(HANDLE process, LPDWORD code);
WIN32_EXPORT BOOL TerminateProcess(HANDLE process, DWORD code);

typedef struct {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  char szCSDVersion[128];
} OSVERSIONINFOA, *LPOSVERSIONINFOA;
#define VER_PLATFORM_WIN32_NT 2
/* An NT-family system of major version 6. */
WIN32_EXPORT BOOL GetVersionExA(LPOSVERSIONINFOA info);

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FF
/* The system's text for an error number (strerror); with FORMAT_MESSAGE_ALLOCATE_BUFFER the
 * buffer argument points to a pointer that receives memory released with LocalFree. */
WIN32_EXPORT DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD message_id,
                                  DWORD language, LPSTR buffer, DWORD size, void* arguments);

WIN32_EXPORT DWORD GetLastError(void);
WIN32_EXPORT void SetLastError(DWORD error);

#ifdef __cplusplus
}
#endif

#endif
