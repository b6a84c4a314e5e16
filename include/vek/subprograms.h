/* The listener's control of the server processes it starts, and a server's orderly stop.
 *
 * Listener side: SubPrograms_Initialize makes the instance's two pipes and starts a monitor
 * thread that reports every started server that ends, once, to the death callback (with its
 * exit code: 0 after an orderly stop, 99 after SubPrograms_TerminateProgram). The callback
 * runs on the monitor thread with the child list locked; it may call SubPrograms_StopProgram,
 * SubPrograms_TerminateProgram, SubPrograms_ProgramAlive and SubPrograms_End.
 *
 * A started server's command line is the program, each argument string, then its stop
 * semaphore's name and the names of the client-to-server and server-to-client pipes. The
 * server passes the semaphore's name to SubPrograms_OnStop; SubPrograms_StopProgram then
 * runs its stop callback and ends it with exit code 0, never while one of its threads is
 * inside the stop-critical section (SubPrograms_StopHandling). */
#ifndef VEK_SUBPROGRAMS_H
#define VEK_SUBPROGRAMS_H

#include <stdint.h>

#include "vek/vek_export.h"

VEK_BEGIN_C

typedef void (*SUBPROGRAMS_DEATH_CALLBACK)(int pid, uint32_t exit_code);
typedef void (*SUBPROGRAMS_STOP_CALLBACK)(void);

/* The exit code a server that still runs reports (from SubPrograms_End). */
#define SUBPROGRAMS_STILL_ACTIVE 259

/* 0; -1 when an event or a pipe cannot be made (or the monitor already runs); -2 when the
 * monitor thread cannot start. service names the pipes. */
VEK_EXPORT int SubPrograms_Initialize(void* reserved, const char* service,
                                      SUBPROGRAMS_DEATH_CALLBACK death_callback);
/* Starts program with the argument strings (a null ends them). The pipe handles of pair
 * index (0, the only pair) are handed out first. mode 1 pauses the monitor for the start;
 * other modes expect the caller to have paused it. The monitor stays paused afterwards
 * (SubPrograms_DeathHandling(1) resumes it). Returns the process id, or -4 (the monitor has
 * ended), -2 (the process cannot be made), -66 (a command line beyond 1023 characters, or
 * an index other than 0). */
VEK_EXPORT int SubPrograms_StartProgram(int mode, int index, const char* program, void** in_pipe,
                                        void** out_pipe, void* reserved, ...);
/* Starts "valwork" in home's "bin" under the account user ("domain\\account" or "account")
 * when password checks; the password is not kept. The pipes, the stop semaphore and the
 * shared region reach that account only through the instance group (VEK_INSTANCE_GROUP).
 * Returns the process id, or -4, -9 (logon or creation failed, also when this process may
 * not switch users), -15 (no instance group, or the semaphore cannot be made), -66. */
VEK_EXPORT int SubPrograms_StartProgramAsUser(int mode, int index, const char* home,
                                              void** in_pipe, void** out_pipe, const char* user,
                                              const char* password, void* reserved, ...);
/* Asks the server to stop: 0, -3 (not a started server), -1 (the monitor has ended). */
VEK_EXPORT int SubPrograms_StopProgram(int pid);
/* Ends the server at once with exit code 99: 0, -3, -1. */
VEK_EXPORT int SubPrograms_TerminateProgram(int pid);
/* 1 when pid is a started server not yet reported; 1 for every pid in a process that never
 * called SubPrograms_Initialize; else 0. */
VEK_EXPORT int SubPrograms_ProgramAlive(int pid);
/* 1 resumes the monitor; 0 pauses it and returns once it has paused. Returns at once when
 * the monitor has ended. */
VEK_EXPORT void SubPrograms_DeathHandling(int resume);
VEK_EXPORT void SubPrograms_SaveDeathHandling(void);
/* Stops the monitor, reports every server still listed (259 for one that still runs) and
 * closes the pipes. It does not stop the servers. */
VEK_EXPORT void SubPrograms_End(void);

/* Server side: starts the stop thread on the named semaphore. */
VEK_EXPORT void SubPrograms_OnStop(SUBPROGRAMS_STOP_CALLBACK stop_callback,
                                   const char* semaphore_name);
/* 0 enters the stop-critical section, 1 leaves it; calls nest per thread. */
VEK_EXPORT void SubPrograms_StopHandling(int leave);
/* Ends the calling thread. */
VEK_EXPORT void SubPrograms_ThreadExit(int code);

VEK_END_C

#endif
