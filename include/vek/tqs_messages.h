/* Message catalogues: one file per catalogue name and language under the installation's
 * "locale/msg", loaded whole and indexed into error and warning entries. */
#ifndef VEK_TQS_MESSAGES_H
#define VEK_TQS_MESSAGES_H

#include <stdint.h>

#include "vek/tq_wire_records.h"
#include "vek/vek_export.h"

VEK_BEGIN_C

/* Entry k of a list spans from its pointer up to the next one; each list ends with one more
 * pointer, its end marker (the warnings section's opening comment, or the end of the text).
 * text, errors and warnings are allocated by read_message and released by the caller with
 * free(); after a failed call all three are null. After an empty file the text is empty and
 * both lists are null. */
typedef struct {
  char* text;
  char** errors;
  char** warnings;
  int32_t error_count;
  int32_t warning_count;
} MESSAGE_CATALOGUE;

/* Loads "$VEKHOME/locale/msg/<language>/<name>_error.msg". A line beginning with "#" is a
 * comment, and the comment whose first 80 characters hold "WARNING MESSAGE" opens the
 * warnings; a line beginning with "+" or a blank continues the entry before it; an empty line
 * is ignored; any other line begins an entry. 0; -1 when "VEKHOME" is unset; -1011
 * (TQ_MESSAGE_FILE_ERROR) when the file cannot be examined, opened or read; -12 out of
 * memory; -65 for a null argument. */
VEK_EXPORT int read_message(const char* name, const char* language, MESSAGE_CATALOGUE* catalogue);

/* Fills release with this library's release (8.1.1, release number 81100) and its
 * description: the release text, build number and build date of DB_dbms_get_rev joined by
 * blanks. Returns the description's length (0 for a null record). */
VEK_EXPORT int TQS_get_release(RELEASE* release);

VEK_END_C

#endif
