/* Code pages: the process's own code page and its peer's, the decision whether texts must be
 * converted, and in-place conversion between them (byte tables for single-byte pages,
 * arithmetic for Shift_JIS / EUC-JP, UCS-2 for Big5-HKSCS / EUC-TW). Case mapping that steps
 * over multi-byte characters lives here too.
 *
 * The host allocates and owns the CODEPAGE_INFO; the database session and the shared-region
 * handle keep a pointer to it. Callers convert only while its convert flag is 1. */
#ifndef VEK_CODEPAGE_H
#define VEK_CODEPAGE_H

#include <stdint.h>

#include "vek/vek_export.h"

VEK_BEGIN_C

/* Kinds of code page. */
#define CODEPAGE_SINGLE_BYTE 1
#define CODEPAGE_DOUBLE_BYTE 2 /* a byte at or above 0x80 starts a two-byte character */
#define CODEPAGE_EUC_TW 4      /* two-byte characters, and four-byte ones after 0x8E */

/* Id of "th" (Thai), which only CODEPAGE_get gives; the other ids are the 1-based positions
 * in the list "big5" "tw_euc" "zh" "sjis" "jpn_euc" "ko" "88591" ... "1258"; 0 is unknown. */
#define CODEPAGE_ID_TH 48

#define CODEPAGE_NAME_SIZE 12

/* Catalogue columns (locale/codepage/codepage.txt) a set-up call can match the peer name in:
 * 0 the name above, 1 Windows code page number, 2 Oracle character set (the text after the
 * last "." of NLS_LANG), 3 a second Oracle character set, 4 IANA name, 5 glibc iconv name,
 * 6 Python codec name. */
#define CODEPAGE_COLUMN_NAME 0
#define CODEPAGE_COLUMN_WINDOWS 1
#define CODEPAGE_COLUMN_ORACLE 2
#define CODEPAGE_COLUMN_ORACLE2 3
#define CODEPAGE_COLUMN_IANA 4
#define CODEPAGE_COLUMN_ICONV 5
#define CODEPAGE_COLUMN_PYTHON 6

/* One code page: id, kind and name (zero-terminated, at most 11 characters). */
typedef struct {
  int32_t id;
  int32_t kind;
  char name[CODEPAGE_NAME_SIZE];
} CODEPAGE_DESC;

/* Converts the zero-terminated text in place; the result with its terminating zero never
 * exceeds capacity (the size of the caller's buffer); a character that does not fit whole is
 * dropped. The table converters use table (128 entries for bytes 0x80..0xFF); the
 * arithmetic ones ignore it. */
typedef void (*CODEPAGE_CONVERTER)(char* text, int32_t capacity, const int32_t* table);

typedef struct {
  CODEPAGE_DESC own;
  CODEPAGE_DESC peer;
  int32_t convert;              /* 1: texts must be converted */
  int32_t to_native_table[128]; /* entry i: own-page byte for peer byte 0x80 + i */
  int32_t to_peer_table[128];   /* entry i: peer-page byte for own byte 0x80 + i */
  CODEPAGE_CONVERTER to_peer;   /* own page to peer page */
  CODEPAGE_CONVERTER to_native; /* peer page to own page */
} CODEPAGE_INFO;

/* Fills cp from the system's ANSI code page (ansi nonzero) or its OEM code page. Here the
 * numbers come from the environment variables "VEKANSICP" and "VEKOEMCP" (decimal; unset or
 * not a number: 1252 and 437). */
VEK_EXPORT void CODEPAGE_get(CODEPAGE_DESC* cp, int32_t ansi);

/* The listener's set-up: info->own must be filled. Finds the peer in the catalogue by the
 * text after the last "." of peer_name in the given column, decides whether to convert and,
 * for a single-byte own page, builds to_peer_table. 0; -1007 (TQ_CODEPAGE_CATALOGUE_ERROR)
 * when "VEKHOME" is unset or the catalogue unreadable; -1006 (TQ_CODEPAGE_TABLE_ERROR) when a
 * table cannot be built; -65 for a null argument. On failure convert is 0. */
VEK_EXPORT int CODEPAGE_valmoncpginit(const char* peer_name, int32_t column, CODEPAGE_INFO* info);

/* The server's set-up: copies own into info, then as above, building both tables. */
VEK_EXPORT int CODEPAGE_svrcpginit(const char* peer_name, CODEPAGE_DESC own, int32_t column,
                                   CODEPAGE_INFO* info);

/* Convert text in place to the peer's page / to the own page. Call only while convert is 1;
 * without a converter (or with a null argument) nothing happens. */
VEK_EXPORT void CODEPAGE_tocpg(char* text, int32_t capacity, const CODEPAGE_INFO* info);
VEK_EXPORT void CODEPAGE_tonative(char* text, int32_t capacity, const CODEPAGE_INFO* info);

/* 0 when byte is a character of its own, 1 when it starts a two-byte character, 2 when it
 * starts a four-byte one (EUC-TW: 0x8E followed by 0xA2 or 0xAE). */
VEK_EXPORT int CODEPAGE_isleadbyte(const CODEPAGE_DESC* cp, int32_t byte, int32_t next);

VEK_END_C

#ifdef __cplusplus
static_assert(sizeof(CODEPAGE_DESC) == 20, "CODEPAGE_DESC has a fixed layout");
#endif

#endif
