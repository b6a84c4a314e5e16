/* Connections: a client reaches an instance's listener, which starts a server process for
 * it; the connection's channel then carries every request. Every call returns 0 or a
 * negative code (texts: TQ_error_get_string); out-values are written only on 0. */
#ifndef VEKAPI_TQ_CONNECTION_H
#define VEKAPI_TQ_CONNECTION_H

#include <stdint.h>

#include "vek/tq_wire_records.h"
#include "vek/vek_export.h"
#include "vek/vek_types.h"
#include "vekapi/tq_handles.h"

VEK_BEGIN_C

/* Connects user (password) to the instance on server and opens its database (empty: the
 * default one). server: a host name or dotted address (null or empty: "VEKSERVER", else this
 * machine). instance: "port:N", a service name of the installation's services.vek or of the
 * system's services (null or empty: "VEKINSTANCE", else "kolv_vek"). "VEKTRANSPORT"=XDR
 * chooses the XDR transport; "VEKCLIENTRELEASE" a client release below 81100 speaks the old
 * protocol. On failure *error (when given) holds the listener's or the server's code with
 * its DBMS code and texts: -100 no such server machine, -101 no listener, -102 no such
 * service, -9 or -98 the logon was refused, -51 the database refused it, -7 no process slot
 * left, -8 the listener takes no new connections, -10 the network failed. The password is
 * never kept. */
VEK_EXPORT int TQ_connection_create(const char* server, const char* instance, const char* database,
                                    const char* user, const char* password, TQ_ERROR* error,
                                    TQ_CONNECTION** connection);
/* Closes the socket (the server process ends) and releases the handle and its streams'
 * channel; null is ignored. */
VEK_EXPORT void TQ_connection_free(TQ_CONNECTION* connection);

/* The server's error record of the connection's last failed request (after -51: the DBMS
 * code and texts). */
VEK_EXPORT int TQ_connection_get_ext_error(TQ_CONNECTION* connection, TQ_ERROR* error);
/* The server's release. */
VEK_EXPORT int TQ_connection_get_release(TQ_CONNECTION* connection, RELEASE* release);
/* Reads the server's clock: 0 when it lies within the instance's MAXTIMEDIFF seconds of this
 * machine's (or MAXTIMEDIFF is -1), -99 when it does not. */
VEK_EXPORT int TQ_connection_get_server_time(TQ_CONNECTION* connection);

/* A user transaction: started, committed or rolled back on the server. */
VEK_EXPORT int TQ_connection_start_transaction(TQ_CONNECTION* connection);
VEK_EXPORT int TQ_connection_commit_transaction(TQ_CONNECTION* connection);
VEK_EXPORT int TQ_connection_rollback_transaction(TQ_CONNECTION* connection);
/* The server commits every interval rows of a stream's writes (1 or more). */
VEK_EXPORT int TQ_connection_set_transaction_autocommit(TQ_CONNECTION* connection,
                                                        int32_t interval);

/* Concurrency modes: how a call finds its connection busy. */
enum {
  TQ_UNPROTECTED_POLICY = 0, /* the caller keeps calls apart */
  TQ_ONE_THREAD_POLICY = 1,  /* the first thread that calls owns the connection (-110) */
  TQ_TRYLOCK_POLICY = 2,     /* a busy connection answers -111 */
  TQ_LOCK_WAIT_POLICY = 3    /* a call waits for the running one */
};
VEK_EXPORT int TQ_connection_set_concurrency(TQ_CONNECTION* connection, int32_t mode);
/* The application ids whose application locks the connection may pass. */
VEK_EXPORT int TQ_connection_set_application_ids(TQ_CONNECTION* connection, const int32_t* ids,
                                                 int32_t count);

VEK_END_C

#endif
