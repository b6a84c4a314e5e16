/* The transport form of a password that must travel as text outside a connection's own
 * protocol: scrambled with the time it was made, different on every call. Anyone holding
 * this library can reverse it, so the form must never appear in a process's arguments or in
 * a log; hand it over through a pipe, a file of mode 0600 or the protocol itself.
 *
 * The 16 scramble values come from the environment variable "VEKSCRAMBLE" (16 numbers
 * separated by blanks or commas, each truncated toward zero); without it, or when it does not
 * hold exactly 16 numbers, the built-in values apply. Both ends must use the same values. */
#ifndef VEK_TQS_PASSWORD_H
#define VEK_TQS_PASSWORD_H

#include <time.h>

#include "vek/vek_export.h"

VEK_BEGIN_C

/* Writes the transport form of password (n bytes) into transport, which holds n + 11 bytes:
 * n + 9 scrambled bytes (never zero), a capital letter and a terminating zero. Returns its
 * length n + 10; 0 with an empty transport for an empty password; -999 out of memory; -65
 * for a null argument. */
VEK_EXPORT int TQS_string_mem2net(const char* password, char* transport);

/* Recovers the password (into password, which holds length - 9 bytes) and the time it was
 * made (0 when its digits are not hexadecimal). Returns the password's length; 0 with an
 * empty password for a form shorter than 11 bytes; -999 out of memory; -65 for a null
 * argument. time_stamp may be null. */
VEK_EXPORT int TQS_string_net2mem(const char* transport, char* password, time_t* time_stamp);

VEK_END_C

#endif
