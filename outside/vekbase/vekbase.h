// The base library of the shapefile loader: messages with numbered parameters, code-page
// names, file-name handling and the allocation calls of the loader.
#ifndef OUTSIDE_VEKBASE_VEKBASE_H
#define OUTSIDE_VEKBASE_VEKBASE_H

#include <stddef.h>
#include <strings.h> /* strcasecmp, strncasecmp: libc's on this platform */

#define VEKBASE_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* Messages. Parameters are set first, in order (%1%, %2%, ...), and a message call uses and
   clears them. "%1,12%" gives parameter 1 a width of 12 (right-aligned; a negative width
   left-aligns). The length argument of the message calls is the text's length, -1 for a
   zero-terminated text. Information goes to standard output, warnings and non-fatal errors to
   standard error. Results: 0, or -1 for a missing text. */
VEKBASE_EXPORT int informC(const char* text, int length);
VEKBASE_EXPORT int warnC(const char* text, int length);
VEKBASE_EXPORT int nonftlC(const char* text, int length);
/* A text parameter; length 0 (or below) takes the text up to its terminating zero. */
VEKBASE_EXPORT int meschrC(const char* text, int length);
VEKBASE_EXPORT int mesintC(long value);
/* A double, written with the decimals of the last mesndcC (99: as many as it needs, up to 10
   significant after the point); width is the least width of the written number. */
VEKBASE_EXPORT int mesdblC(double value, int width);
VEKBASE_EXPORT int mesndcC(int decimals);
/* The messages written so far go through this hook instead when it is set (tests, embedding):
   severity 0 information, 1 warning, 2 non-fatal; the text is the formatted message. */
typedef void (*VEKBASE_MESSAGE_HOOK)(int severity, const char* text, void* user);
VEKBASE_EXPORT void vekbase_set_message_hook(VEKBASE_MESSAGE_HOOK hook, void* user);

/* Code pages. setcpgC names the code page of the messages ("OEM", "ANSI", "UTF-8"): messages are
   written as given on this platform, whose terminals take UTF-8. GetCodePageC writes the name of
   a code page number (0: "none") into text, which holds at least 32 bytes. */
VEKBASE_EXPORT int setcpgC(const char* name);
VEKBASE_EXPORT int GetCodePageC(char* text, long code_page);
/* Case sensitivity of name comparisons of the library: 1 sensitive, 0 not. */
VEKBASE_EXPORT int cassenC(int sensitive);

/* File names. Every call writes a zero-terminated text into out (size bytes) and gives 0, or -1
   when the result does not fit (nothing written) or an argument is missing.
   anameC: the absolute form of a name; edirC: the folder part with its final "/" ("" for none);
   enameC: the base name without folder and extension; eextndC: the name with its extension
   replaced by ext (".dbf"; a name without one gains it); ejoinC: folder and name joined with
   one "/". chrlowC lowers the ASCII letters of text in place. */
VEKBASE_EXPORT int anameC(const char* name, char* out, size_t size);
VEKBASE_EXPORT int edirC(const char* name, char* out, size_t size);
VEKBASE_EXPORT int enameC(const char* name, char* out, size_t size);
VEKBASE_EXPORT int eextndC(const char* name, const char* ext, char* out, size_t size);
VEKBASE_EXPORT int ejoinC(const char* folder, const char* name, char* out, size_t size);
VEKBASE_EXPORT void chrlowC(char* text);

/* Allocation: AI_Alloc gives zeroed memory; AI_Free takes a null pointer. */
VEKBASE_EXPORT void* AI_Alloc(size_t size);
VEKBASE_EXPORT char* AI_StrDup(const char* text);
VEKBASE_EXPORT void AI_Free(void* memory);

#ifdef __cplusplus
}
#endif

#endif
