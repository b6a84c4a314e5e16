// The column conversion list of the shapefile loader: which attribute fields are loaded, under
// which column name, type, size, decimals, null rule and index flag; read from a
// column-definition file or built from a shapefile's fields.
#ifndef TOOLS_SHP2VEK_CONV_LIST_H
#define TOOLS_SHP2VEK_CONV_LIST_H

#include <stdint.h>
#include <stdio.h>

// Type domains of the definitions.
enum { CONV_DOMAIN_DBASE = 1, CONV_DOMAIN_INFO = 2, CONV_DOMAIN_CLIENT = 3, CONV_DOMAIN_GENERIC = 4 };

// One definition. given_parts: the words taken times 10 plus the parts given (1 the new name, 2
// also a type, 3 also a width, 4 also decimals); a word count of 1 changes only the name.
typedef struct {
  int32_t domain;
  char new_name[32];      // empty: the source name
  int32_t type;           // in the entry's domain; 0 not given
  int32_t width;          // 0 not given
  int32_t written_width;  // the width as written (INFO domain)
  int32_t decimals;       // -1 not given
  int32_t nulls_allowed;  // 1 unless NOT_NULL
  int32_t index;          // 1 when INDEX was asked for
  int16_t given_parts;
} COL_CONV_ENTRY;

typedef struct {
  int32_t capacity;
  int32_t count;
  char** source_names;
  COL_CONV_ENTRY* entries;
  char** names;  // each entry's new name
  int32_t domain;
  int32_t loader;  // 1: only the dBASE and client domains
} COL_CONV_LIST;

typedef int (*CONV_PRINT_HOOK)(FILE* file, const char* text);
typedef int (*CONV_ERROR_HOOK)(FILE* file, int code, const char* text);

int conv_list_read_file(int32_t domain, int32_t loader, const char* file_name, COL_CONV_LIST* list,
                        int verbose);
int conv_list_init(COL_CONV_LIST* list, int32_t capacity);
int conv_list_grow(COL_CONV_LIST* list, int32_t capacity);
int conv_list_add(COL_CONV_LIST* list, const char* source_name, const COL_CONV_ENTRY* entry, int verbose);
void conv_list_free(COL_CONV_LIST* list);
int conv_list_refresh_names(COL_CONV_LIST* list);
int conv_list_longest_name(const COL_CONV_LIST* list, int32_t* length);
int conv_list_print_entry(const COL_CONV_LIST* list, int32_t index, int mode);
int conv_list_print(const COL_CONV_LIST* list, int mode);

int col_def_parse(int32_t domain, int32_t loader, const char* text, COL_CONV_ENTRY* entry, int verbose);
// The entry's text: form 4 blank-separated ("name type(w,d) NotNull Index"), other forms
// comma-separated ("name,type,w,d,NotNull,Index"); with_name 0 leaves the name out. The text is
// the caller's to free with free().
char* col_def_text(int with_name, const COL_CONV_ENTRY* entry, int form);
// The printed name of the entry's type in its domain; status -53 for 0 or an unknown code.
const char* col_type_name(const COL_CONV_ENTRY* entry, int* status);
// The code of a type word in a domain, 0 when the word is none of the domain's.
int32_t col_type_parse(int32_t domain, const char* word);

void set_print_hook(CONV_PRINT_HOOK hook);
void set_error_hook(CONV_ERROR_HOOK hook);
void set_index_suffix(int on);
void set_notnull_suffix(int on);
// Writes through the print hook (a null file: standard error); vsnprintf into 512 bytes.
int conv_print(FILE* file, const char* format, ...) __attribute__((format(printf, 2, 3)));
int conv_error(FILE* file, int code, const char* format, ...) __attribute__((format(printf, 3, 4)));

#endif
