/* The command-line option reader of the server library, exported as getopt with its value
 * pointer optarg; a program linked with the library gets this reader in place of the C
 * library's (the declarations are the C library's own).
 *
 * It differs from the usual reader: each argument holds exactly one option letter after its
 * "-"; an option's value is always the next argument (left in optarg, null for a letter
 * without ":"); the argument after an option is passed over unless it begins with "-"
 * followed by something other than a digit, so negative numbers pass as values. Returns the
 * letter, '?' after printing a message to standard output, -1 when the arguments are used
 * up. The scan is process-wide and cannot be restarted. */
#ifndef VEK_VEK_GETOPT_H
#define VEK_VEK_GETOPT_H

#include <unistd.h>

#endif
