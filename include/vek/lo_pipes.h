/* The named-pipe transport: small values between the listener and a server it started, over
 * a pair of named pipes, one for each direction. Values travel in native byte order: a long
 * is 4 bytes, a short 2, a string its 4-byte length (at least 1, no terminator) and then its
 * characters. Every transfer blocks until it is complete; there is no time limit. Handles
 * are the platform's pipe handles (void pointers here); each is used by one thread at a
 * time. Results are 0 or -1 unless said otherwise. */
#ifndef VEK_LO_PIPES_H
#define VEK_LO_PIPES_H

#include <stdint.h>

#include "vek/vek_export.h"

VEK_BEGIN_C

/* The pipes' buffers, and so the room LO_read_string takes its buffer to have. */
#define LO_STRING_ROOM 1024

/* Opens the client ends by name: the pipe this side reads first (waited for up to 10 s),
 * then the one it writes. On a failed wait a message goes to standard error; no handle
 * stays open after a failure. */
VEK_EXPORT int LO_open_client(const char* write_name, const char* read_name, void** write_handle,
                              void** read_handle);
/* Waits until a client has connected to the server end first, then to second (a client that
 * connected before the call counts). A failure leaves first disconnected. */
VEK_EXPORT int LO_open_server(void* first, void* second);
/* 1 at once: there is nothing to wait for. */
VEK_EXPORT int LO_wait_for_client(void);
VEK_EXPORT int LO_read_long(void* handle, int32_t* value);
VEK_EXPORT int LO_write_long(void* handle, int32_t value);
VEK_EXPORT int LO_read_short(void* handle, int16_t* value);
VEK_EXPORT int LO_write_short(void* handle, int16_t value);
/* Reads a string into buffer, which must hold LO_STRING_ROOM bytes, and terminates it: a
 * length of 0 or above LO_STRING_ROOM - 1 gives -1. */
VEK_EXPORT int LO_read_string(void* handle, char* buffer);
/* An empty (or null) text gives -1 and writes nothing. */
VEK_EXPORT int LO_write_string(void* handle, const char* text);
/* Closes the handle: non-zero when it was closed, 0 when not. */
VEK_EXPORT int LO_close(void* handle);
/* Waits until the client has read everything written to the server end, then disconnects
 * it: non-zero on success. */
VEK_EXPORT int LO_disconnect(void* handle);

VEK_END_C

#endif
