/* Name checks and case mapping. The mapping functions work in place and return the string
 * they were given (null stays null). */
#ifndef VEK_TQS_NAMES_H
#define VEK_TQS_NAMES_H

#include <stdint.h>

#include "vek/codepage.h"
#include "vek/vek_export.h"

VEK_BEGIN_C

/* Upper- / lower-cases every single-byte character in the process locale, stepping over the
 * multi-byte characters of the described code page (a null cp is read as single-byte). */
VEK_EXPORT char* TQS_ToUpper(char* string, const CODEPAGE_DESC* cp);
VEK_EXPORT char* TQS_ToLower(char* string, const CODEPAGE_DESC* cp);

/* When info's convert flag is set: converts the text to the own page, maps it there and
 * converts it back, capacity (the caller's buffer size) bounding both conversions; otherwise
 * maps it in the own page only. */
VEK_EXPORT char* TQS_CpgToUpper(char* string, int32_t capacity, const CODEPAGE_INFO* info);
VEK_EXPORT char* TQS_CpgToLower(char* string, int32_t capacity, const CODEPAGE_INFO* info);

/* Every byte the process locale classifies as lower (upper) case is mapped. */
VEK_EXPORT char* TQS_UpperCase(char* string);
VEK_EXPORT char* TQS_LowerCase(char* string);

/* Removes blanks, tabs and line feeds at both ends (carriage returns stay). */
VEK_EXPORT char* TQS_RemoveSpaces(char* string);

/* 0 when name is acceptable, else -1: kind 1 allows 1 to 32 characters of letters, digits,
 * '_', '-' and any byte of 128 or above; every other kind 1 to 14 of the listed ASCII ones. */
VEK_EXPORT int TQS_name_check(const char* name, int32_t kind);

VEK_END_C

#endif
