/* The listener handshake: a client reaches an instance's listener over TCP, sends one
 * length-prefixed XDR request and reads one reply, after which the socket carries the
 * channel. Administrative requests (ping, start) ride the same connection; the local and
 * remote start of the listener's service; making an accepted socket inheritable. The calls
 * block the calling thread. Socket failures print "<step>: errno = <n>" on standard error. */
#ifndef VEK_TQS_LISTENER_H
#define VEK_TQS_LISTENER_H

#include <netinet/in.h>
#include <stdint.h>

#include "vek/vek_export.h"
#include "vek/xdr_records.h"

VEK_BEGIN_C

/* Administrative command codes. */
enum { TQS_ADMIN_PING = 0, TQS_ADMIN_START = 606 };
/* The release number of administrative requests. */
#define TQS_ADMIN_RELEASE 81100

/* An IPv4 address for port (network order) on host into *address, *address_length 16. The
 * host is looked up by name when "VEKNOIPTEST" is set or it is not a dotted address; a dotted
 * address must have a reverse name. 0; -100 host not found; -65. */
VEK_EXPORT int TQS_make_inet_socket_addr(uint16_t port, const char* host,
                                         struct sockaddr_in* address, int* address_length);
/* A TCP socket connected to the instance's listener on host. The instance is the argument
 * when not empty, else "VEKINSTANCE", else "kolv_vek" (port 5151 when the services
 * database has no entry for it); "VEKATTEMPTS" bounds the attempts after time-outs (4). 0;
 * -102 no such service; -100; -101 refused or reset; -10 no socket; -1 other failures. */
VEK_EXPORT int TQS_connect_to_valmon(const char* host, const char* instance, int* socket);

/* One request frame (length word and XDR body). 0; -10; -66 for texts beyond their bound. */
VEK_EXPORT int TQS_send_xdr_request(int socket, req4io* request);
VEK_EXPORT int TQS_send_xdr_request_ext(int socket, req4io_ext* request);
/* A frame around one string of at most 1024 characters. */
VEK_EXPORT int TQS_send_xdr_string(int socket, char** text);
/* Reads the reply frame into *reply: the current form, or an older listener's, whose error
 * code is then the status (and, unless the status is -51, DBMS code 0 and empty messages).
 * 0 (the caller reads reply->status); -88 refused (nothing further is read); -10 short read
 * or a body longer than the largest reply (nothing further is read); -65. */
VEK_EXPORT int TQS_retrieve_xdr_result(int socket, open_res* reply);

/* An administrative request and its command code. 0 or -10. */
VEK_EXPORT int TQS_valmon_command(int socket, int32_t command);
/* The listener side: the command code after an administrative request. 0 or -10. */
VEK_EXPORT int TQS_get_admin_command(int socket, int32_t* command);
/* Connects and sends the ping command: 0 or the connection's code. */
VEK_EXPORT int TQS_ping_valmon(const char* host, const char* instance);

/* Starts the local listener service. Without a service name home (else "VEKHOME") must be a
 * directory (-106) whose "bin" holds the "valmond" program (-131). The service is the
 * argument, else the first entry of the installation's "services.vek", else "kolv_vek".
 * The password reaches the service only through the service start. 0; -1 when the start
 * fails; -66 for a service name over 35 characters, a program path over 511 bytes or a
 * password over 125 characters; the scrambler's negative code. */
VEK_EXPORT int TQS_start_valmon(const char* home, const char* password, const char* service);
/* Starts the instance's service on host; when that host's service manager cannot be
 * reached, probes the host and asks a running listener to start the instance (command 606,
 * the scrambled password on the same connection). 0, -1, -209, -102, -100, -101, -10, -13,
 * -88, -66 (password over 133 characters), or the listener's result. */
VEK_EXPORT int TQS_start_valmon_remote(const char* host, const char* instance,
                                       const char* password);

/* Replaces *socket by a duplicate that a started program inherits, closing the old one.
 * 0; -10 (nothing changed); -65. */
VEK_EXPORT int TQS_make_socket_inheritable(int* socket);

VEK_END_C

#endif
