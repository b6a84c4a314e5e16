/* The frame of every call on a connection or a stream: the ok guard first (a non-zero
 * result is returned unchanged), the error record cleared, and every later exit passing its
 * result through the return guard, whose result is the call's result. */
#ifndef VEKAPI_TQ_GUARDS_H
#define VEKAPI_TQ_GUARDS_H

#include <stdint.h>

#include "vek/channel.h"
#include "vek/vek_export.h"
#include "vekapi/tq_handles.h"

VEK_BEGIN_C

/* Non-zero while this process holds a connection. */
VEK_EXPORT int TQS_any_connections(void);

/* 0 when the connection can take a call: -92 for a null or freed handle, -10 for a
 * connection whose server is gone, -111 while another call of it runs. */
VEK_EXPORT int TQS_connection_ok(TQ_CONNECTION* connection);
/* Empties the connection's error record. */
VEK_EXPORT void TQS_clear_connection_error(TQ_CONNECTION* connection);
/* The end of a call: result is the call's result. A network failure marks the connection
 * as gone (every later call answers -10). */
VEK_EXPORT int TQS_connection_return(TQ_CONNECTION* connection, int result);

/* As above for a stream and its connection; -107 for a null stream. */
VEK_EXPORT int TQS_stream_ok(TQ_STREAM* stream);
VEK_EXPORT void TQS_clear_stream_error(TQ_STREAM* stream);
VEK_EXPORT int TQS_stream_return(TQ_STREAM* stream, int result);

/* Starts a request: writes its code on the channel. 0, then the caller writes the arguments
 * and reads the status long before any result; -10 when the channel fails; -88 for a request
 * an old-protocol server does not know (nothing is sent then). */
VEK_EXPORT int TQS_srvr_command(CHANNEL* channel, int32_t request);

VEK_END_C

#endif
