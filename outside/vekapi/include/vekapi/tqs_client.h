/* Helpers of the client programs: settings from the environment or an instance text, the
 * password prompt and the DBMS kind. The banner (TQS_print_banner) and local time
 * (TQS_localtime) come from the system's own helpers. */
#ifndef VEKAPI_TQS_CLIENT_H
#define VEKAPI_TQS_CLIENT_H

#include <stdint.h>
#include <stdio.h>

#include "vek/tq_wire_records.h"
#include "vek/tqs_host.h"     /* TQS_localtime */
#include "vek/tqs_validate.h" /* TQS_print_banner */
#include "vek/vek_export.h"
#include "vekapi/tq_handles.h"

VEK_BEGIN_C

/* Room of a setting's value, terminator included. */
#define TQS_SETTING_ROOM 256

/* Copies the environment variable name into target (TQS_SETTING_ROOM bytes): 0; non-zero
 * when it is not set or longer than the room (target empty then). */
VEK_EXPORT int TQS_copy_env_var(char* target, const char* name);
/* The same from a list of count "NAME=VALUE" texts. */
VEK_EXPORT int TQS_copy_env_var_from_list(char* target, const char* name, int32_t count,
                                          char** settings);
/* Reads a password of at most room - 1 characters from the terminal without echo (from
 * standard input when it is no terminal): 0; -1 when nothing could be read. */
VEK_EXPORT int TQS_get_password(char* password, int32_t room);
/* Splits an instance text "[kind:]instance[;NAME=VALUE...]" into its kind, server (empty),
 * instance and database (empty) parts (TQS_SETTING_ROOM bytes each) and its settings, an
 * array of count texts the caller frees entry by entry and then as a whole; *instance_kind
 * is 1 when a kind was given. A plain instance name (also "port:N") has no kind. 0;
 * non-zero when the text cannot be parsed. */
VEK_EXPORT int TQS_parse_url_string(const char* text, char* kind, char* server, char* instance,
                                    char* database, int32_t* count, char*** settings,
                                    int32_t* instance_kind, int32_t flags);
/* The DBMS id of the connection's instance. */
VEK_EXPORT int TQS_get_dbms_id(TQ_CONNECTION* connection, int32_t* id);

VEK_END_C

#endif
