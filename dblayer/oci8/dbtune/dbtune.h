// Storage configuration keywords inside the database layer: the keyword records, the rows of
// the DBTUNE table and their readers, the dbtune file parser, the built-in rows, the import,
// export and migration. The DBTUNE table's DDL and the instance entry points that call the
// import and export live with the instance schema.
//
// Every function here runs on the caller's session and thread; nothing is locked or cached.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "dblayer/oci8/core/db_sda.h"
#include "dblayer/oci8/core/db_session.h"
#include "vek/dbtune.h"

// Sizes of the record fields, terminator included.
enum {
  DBTUNE_KEYWORD_SIZE = 32,
  DBTUNE_WORD_SIZE = 32,
  DBTUNE_EXTENT_SIZE = 16,
  DBTUNE_DIMNAME_SIZE = 64,
  DBTUNE_CLAUSE_SIZE = 2048,
  DBTUNE_LINE_SIZE = 2112
};

// Fetch modes of db_dbtune_fetch_rows.
enum { DBTUNE_FETCH_KEYWORD = 0, DBTUNE_FETCH_WITH_SECOND = 1, DBTUNE_FETCH_ALL = 2 };

// A hit count of at least this means the keyword itself has rows.
enum { DBTUNE_OWN_HITS = 100 };

// Rows of a fetch, or the parameters parsed from one keyword block: three parallel arrays of
// separately malloc'ed strings. With count 0 there are no arrays. Free with
// db_dbtune_param_list_free (every string, then the arrays).
struct DBTUNE_PARAM_LIST {
  char** keyword;
  char** parameter_name;
  char** config_string;
  int32_t count;
};

// One keyword's parameters merged over DEFAULTS. Text fields are terminated and empty when
// unset; integers are -1 when unset (SDO_SRID 0), reals -1.0. The per-attribute fields of the
// old vocabulary (tablespace, extents, PCTFREE, ...) are filled only by the dbtune file parser.
struct DBTUNE_LAYER_CONFIG {
  int16_t hit_count;
  char DSET_TABLESPACE[DBTUNE_WORD_SIZE];
  char TEMP_TABLESPACE[DBTUNE_WORD_SIZE];
  char INDEX_TABLESPACE[DBTUNE_WORD_SIZE];
  char F_CLSTR[DBTUNE_WORD_SIZE];
  char F_TBLSP[DBTUNE_WORD_SIZE];
  char F_INIT[DBTUNE_EXTENT_SIZE];
  char F_NEXT[DBTUNE_EXTENT_SIZE];
  int32_t F_MINX;
  char F_MAXX[DBTUNE_EXTENT_SIZE];
  int32_t F_PCTI, F_ITRANS, F_MAXTRS, F_PCTFRE, F_PCTUSD;
  char F_IX1_INIT[DBTUNE_EXTENT_SIZE];
  char F_IX1_NEXT[DBTUNE_EXTENT_SIZE];
  int32_t F_IX1_PCTFRE;
  char F_STORAGE[DBTUNE_CLAUSE_SIZE];
  char F_INDEX_FID[DBTUNE_CLAUSE_SIZE];
  char F_INDEX_AREA[DBTUNE_CLAUSE_SIZE];
  char F_INDEX_LEN[DBTUNE_CLAUSE_SIZE];
  char F_INDEX_1[DBTUNE_CLAUSE_SIZE];
  char A_TBLSP[DBTUNE_WORD_SIZE];
  char A_INIT[DBTUNE_EXTENT_SIZE];
  char A_NEXT[DBTUNE_EXTENT_SIZE];
  int32_t A_MINX;
  char A_MAXX[DBTUNE_EXTENT_SIZE];
  int32_t A_PCTI, A_ITRANS, A_MAXTRS, A_PCTFRE, A_PCTUSD;
  char A_IX1_INIT[DBTUNE_EXTENT_SIZE];
  char A_IX1_NEXT[DBTUNE_EXTENT_SIZE];
  char B_STORAGE[DBTUNE_CLAUSE_SIZE];
  char B_INDEX_ROWID[DBTUNE_CLAUSE_SIZE];
  char B_INDEX_SHAPE[DBTUNE_CLAUSE_SIZE];
  char B_INDEX_USER[DBTUNE_CLAUSE_SIZE];
  char B_INDEX_1[DBTUNE_CLAUSE_SIZE];
  char S_TBLSP[DBTUNE_WORD_SIZE];
  char S_INIT[DBTUNE_EXTENT_SIZE];
  char S_NEXT[DBTUNE_EXTENT_SIZE];
  int32_t S_MINX;
  char S_MAXX[DBTUNE_EXTENT_SIZE];
  int32_t S_PCTI, S_ITRANS, S_MAXTRS, S_PCTFRE, S_PCTUSD;
  char S_IX1_INIT[DBTUNE_EXTENT_SIZE];
  char S_IX1_NEXT[DBTUNE_EXTENT_SIZE];
  char S_IX2_INIT[DBTUNE_EXTENT_SIZE];
  char S_IX2_NEXT[DBTUNE_EXTENT_SIZE];
  char S_STORAGE[DBTUNE_CLAUSE_SIZE];
  char S_INDEX_ALL[DBTUNE_CLAUSE_SIZE];
  char S_INDEX_SP_FID[DBTUNE_CLAUSE_SIZE];
  char S_INDEX_1[DBTUNE_CLAUSE_SIZE];
  char S_INDEX_2[DBTUNE_CLAUSE_SIZE];
  char A_STORAGE[DBTUNE_CLAUSE_SIZE];
  char A_INDEX_ROWID[DBTUNE_CLAUSE_SIZE];
  char A_INDEX_SHAPE[DBTUNE_CLAUSE_SIZE];
  char A_INDEX_STATEID[DBTUNE_CLAUSE_SIZE];
  char A_INDEX_USER[DBTUNE_CLAUSE_SIZE];
  char A_INDEX_1[DBTUNE_CLAUSE_SIZE];
  char A_INDEX_2[DBTUNE_CLAUSE_SIZE];
  char D_STORAGE[DBTUNE_CLAUSE_SIZE];
  char D_INDEX_STATE_ROWID[DBTUNE_CLAUSE_SIZE];
  char D_INDEX_DELETED_AT[DBTUNE_CLAUSE_SIZE];
  char D_INDEX_1[DBTUNE_CLAUSE_SIZE];
  char D_INDEX_2[DBTUNE_CLAUSE_SIZE];
  // Filled only from rows (or blocks) whose keyword begins with DATA_DICTIONARY; never merged.
  char STATES_TABLE[DBTUNE_CLAUSE_SIZE];
  char STATES_INDEX[DBTUNE_CLAUSE_SIZE];
  char STATE_LINEAGES_TABLE[DBTUNE_CLAUSE_SIZE];
  char VERSIONS_TABLE[DBTUNE_CLAUSE_SIZE];
  char VERSIONS_INDEX[DBTUNE_CLAUSE_SIZE];
  char MVTABLES_MODIFIED_TABLE[DBTUNE_CLAUSE_SIZE];
  char MVTABLES_MODIFIED_INDEX[DBTUNE_CLAUSE_SIZE];
  char N_TBLSP[DBTUNE_WORD_SIZE];
  char N_INIT[DBTUNE_EXTENT_SIZE];
  char N_NEXT[DBTUNE_EXTENT_SIZE];
  int32_t N_MINX, N_MAXX, N_PCTI, N_ITRANS, N_MAXTRS, N_PCTFRE, N_PCTUSD;
  char N_IX1_INIT[DBTUNE_EXTENT_SIZE];
  char N_IX1_NEXT[DBTUNE_EXTENT_SIZE];
  char GEOMETRY_STORAGE[DBTUNE_WORD_SIZE];
  char ATTRIBUTE_BINARY[DBTUNE_WORD_SIZE];
  int32_t ORDCNT;
  int32_t TESSELLATION;
  int32_t VERIFY_GEOMETRY;
  double DIM_X_LOWER, DIM_X_UPPER, DIM_Y_LOWER, DIM_Y_UPPER, DIM_TOLERANCE;
  // One per DIM_ field in the order above: 0 once a row or line gave it, else -1.
  int32_t dim_given[5];
  // 0 when all five dim_given are 0 after a read, else -164.
  int32_t dim_status;
  char SDO_DIMNAME_1[DBTUNE_DIMNAME_SIZE];
  double SDO_LB_1, SDO_UB_1, SDO_TOLERANCE_1;
  char SDO_DIMNAME_2[DBTUNE_DIMNAME_SIZE];
  double SDO_LB_2, SDO_UB_2, SDO_TOLERANCE_2;
  char SDO_DIMNAME_3[DBTUNE_DIMNAME_SIZE];
  double SDO_LB_3, SDO_UB_3, SDO_TOLERANCE_3;
  char SDO_DIMNAME_4[DBTUNE_DIMNAME_SIZE];
  double SDO_LB_4, SDO_UB_4, SDO_TOLERANCE_4;
  int32_t SDO_ORDCNT;
  int32_t SDO_SRID;
  int32_t SDO_VERIFY;
  char SDO_INDEX[DBTUNE_WORD_SIZE];
  int32_t SDO_LEVEL;
  int32_t SDO_VEKGRID_LEVEL1, SDO_VEKGRID_LEVEL2, SDO_VEKGRID_LEVEL3;
  int32_t SDO_NUMTILES;
  int32_t SDO_MAXLEVEL;
  int32_t SDO_COMMIT_INTERVAL;
  char SDO_LAYER_GTYPE[DBTUNE_WORD_SIZE];
  char SDO_TABLESPACE[DBTUNE_WORD_SIZE];
  int32_t SDO_INITIAL, SDO_NEXT, SDO_MINEXTENTS, SDO_MAXEXTENTS, SDO_PCTINCREASE;
  int32_t SDO_BTREE_INITIAL, SDO_BTREE_NEXT, SDO_BTREE_PCTINCREASE;
  char SDO_INDEX_SHAPE[DBTUNE_CLAUSE_SIZE];
  char SDO_INDEX_1[DBTUNE_CLAUSE_SIZE];
};

// A log-file keyword merged over LOGFILE_DEFAULTS (the reader fills hit_count and the five
// current clauses; the rest belongs to the parser and the import).
struct DBTUNE_LOGFILE_CONFIG {
  int16_t hit_count;
  char LF_TBLSP[DBTUNE_WORD_SIZE];
  char LF_INIT[DBTUNE_EXTENT_SIZE];
  char LF_NEXT[DBTUNE_EXTENT_SIZE];
  int32_t LF_MINX;
  char LF_MAXX[DBTUNE_EXTENT_SIZE];
  int32_t LF_PCTI, LF_ITRANS, LF_MAXTRS, LF_PCTFRE, LF_PCTUSD;
  char LF_STORAGE[DBTUNE_CLAUSE_SIZE];
  char LF_INDEXES[DBTUNE_CLAUSE_SIZE];
  char LD_TBLSP[DBTUNE_WORD_SIZE];
  char LD_INIT[DBTUNE_EXTENT_SIZE];
  char LD_NEXT[DBTUNE_EXTENT_SIZE];
  int32_t LD_MINX;
  char LD_MAXX[DBTUNE_EXTENT_SIZE];
  int32_t LD_PCTI, LD_ITRANS, LD_MAXTRS, LD_PCTFRE, LD_PCTUSD;
  char INDEX_TABLESPACE[DBTUNE_WORD_SIZE];
  char LD_IX1_INIT[DBTUNE_EXTENT_SIZE];
  char LD_IX1_NEXT[DBTUNE_EXTENT_SIZE];
  char LD_IX2_INIT[DBTUNE_EXTENT_SIZE];
  char LD_IX2_NEXT[DBTUNE_EXTENT_SIZE];
  char LD_STORAGE[DBTUNE_CLAUSE_SIZE];
  char LD_INDEX_DATA_ID[DBTUNE_CLAUSE_SIZE];
  char LD_INDEX_ROWID[DBTUNE_CLAUSE_SIZE];
  char LD_INDEX_1[DBTUNE_CLAUSE_SIZE];
  char LD_INDEX_2[DBTUNE_CLAUSE_SIZE];
};

// A raster keyword's fourteen clauses; the reader fills the nine current ones.
struct DBTUNE_RASTER_CONFIG {
  char RAS_STORAGE[DBTUNE_CLAUSE_SIZE];
  char RAS_INDEX_ID[DBTUNE_CLAUSE_SIZE];
  char RAS_INDEX_1[DBTUNE_CLAUSE_SIZE];
  char BND_STORAGE[DBTUNE_CLAUSE_SIZE];
  char BND_INDEX_ID[DBTUNE_CLAUSE_SIZE];
  char BND_INDEX_COMPOSITE[DBTUNE_CLAUSE_SIZE];
  char BND_INDEX_1[DBTUNE_CLAUSE_SIZE];
  char BND_INDEX_2[DBTUNE_CLAUSE_SIZE];
  char AUX_STORAGE[DBTUNE_CLAUSE_SIZE];
  char AUX_INDEX_COMPOSITE[DBTUNE_CLAUSE_SIZE];
  char AUX_INDEX_1[DBTUNE_CLAUSE_SIZE];
  char BLK_STORAGE[DBTUNE_CLAUSE_SIZE];
  char BLK_INDEX_COMPOSITE[DBTUNE_CLAUSE_SIZE];
  char BLK_INDEX_1[DBTUNE_CLAUSE_SIZE];
};

// The rollback segment that DEFAULTS names for compress.
struct DBTUNE_COMPRESS_CONFIG {
  char rollback_segment[DBTUNE_WORD_SIZE];
  int32_t found;  // 1 when DEFAULTS has a COMPRESS_ROLLBACK_SEGMENT row, else 0
};

// The 88 built-in rows in six keyword groups.
enum {
  DBTUNE_DEFAULT_ROWS = 88,
  DBTUNE_DEFAULT_GROUPS = 6
};

// The six keyword groups, in the order the built-in rows are written.
enum {
  DBTUNE_GROUP_DEFAULTS = 0,
  DBTUNE_GROUP_LOGFILE_DEFAULTS = 1,
  DBTUNE_GROUP_NETWORK_DEFAULTS = 2,
  DBTUNE_GROUP_NETWORK_NETWORK = 3,
  DBTUNE_GROUP_NETWORK_DESC = 4,
  DBTUNE_GROUP_DATA_DICTIONARY = 5
};

// One flag per built-in row (0: missing, to be written); flag order: DEFAULTS 0-30,
// LOGFILE_DEFAULTS 31-36, NETWORK_DEFAULTS 37-57, NETWORK_DEFAULTS::NETWORK 58-67,
// NETWORK_DEFAULTS::DESC 68-77, DATA_DICTIONARY 78-87.
struct DBTUNE_DEFAULTS_PRESENT {
  int32_t flag[DBTUNE_DEFAULT_ROWS];
};

// ---------------------------------------------------------------------------------------
// Rows and readers. None of them commits, rolls back or clears the session's error record;
// a DBMS failure leaves the Oracle error in it. -65 for a null session, record or keyword.

// Fetches rows into list (cleared first): the keyword's rows (mode 0), the keyword's or the
// second keyword's rows (mode 1; second is used as given), every row ordered by keyword
// (mode 2). Keywords are compared upper-cased and go to the server as bound values. 0 (count
// 0 when nothing matches); -37 no DBTUNE table; -25 no privilege; -51 other failures; -12 out
// of memory; a later batch's Oracle number. On failure the list is empty.
int db_dbtune_fetch_rows(DB_SESSION* session, const char* keyword, const char* second,
                         DBTUNE_PARAM_LIST* list, int mode);
// Frees every string and the arrays and empties the list; null is accepted.
void db_dbtune_param_list_free(DBTUNE_PARAM_LIST* list);
// Appends one entry (copies of the three texts). 0, or -12 with the list unchanged.
int db_dbtune_param_list_add(DBTUNE_PARAM_LIST* list, const char* keyword,
                             const char* parameter_name, const char* value);

// A layer keyword (empty: DEFAULTS) merged over DEFAULTS. 0, also when no row matched
// (hit_count 0, the record as cleared, unmerged); the fetch's code on failure.
int db_dbtune_get_layer_config(DB_SESSION* session, DBTUNE_LAYER_CONFIG* config,
                               const char* keyword);
// A log-file keyword (empty: LOGFILE_DEFAULTS) merged over LOGFILE_DEFAULTS; as the layer
// reader.
int db_dbtune_get_logfile_config(DB_SESSION* session, DBTUNE_LOGFILE_CONFIG* config,
                                 const char* keyword);
// A raster keyword (empty: DEFAULTS) merged over DEFAULTS. 0; -313 when the keyword has no
// row of its own (DEFAULTS without any row gives 0 and an empty record); the fetch's code.
int db_dbtune_get_raster_config(DB_SESSION* session, DBTUNE_RASTER_CONFIG* config,
                                const char* keyword);
// DEFAULTS' COMPRESS_ROLLBACK_SEGMENT. 0 (found tells whether there is one) or the fetch's code.
int db_dbtune_get_compress_config(DB_SESSION* session, DBTUNE_COMPRESS_CONFIG* config);

// Value scanning shared by the readers and the file parser. A real starts at the first digit,
// "." or (when minus_allowed) "-"; an integer at the first digit (a minus sign before it is
// skipped). false when a newline or the end of the text comes first.
bool db_dbtune_scan_real(const char* text, bool minus_allowed, double* value);
bool db_dbtune_scan_integer(const char* text, int32_t* value);

// Adds to a hit count without passing the 16-bit limit.
int16_t db_dbtune_add_hits(int16_t hit_count, int hits);

// ---------------------------------------------------------------------------------------
// The dbtune file.

// Reads one keyword block into the three records (only the fields its parameters name) and,
// when list_switch is 0, appends each parameter with a value to list. line (DBTUNE_LINE_SIZE
// bytes) holds the first line after the header on entry; on return the file stands after the
// block's END line or at its end. session serves only the code page and may be null.
// 0, or -12 when the list cannot grow.
int db_read_dbtuneFile_paramsForAKeyword(DB_SESSION* session, FILE* file,
                                         DBTUNE_LAYER_CONFIG* layer,
                                         DBTUNE_LOGFILE_CONFIG* logfile,
                                         DBTUNE_RASTER_CONFIG* raster, int list_switch,
                                         const char* keyword, DBTUNE_PARAM_LIST* list,
                                         char* line);
// 1 when word is a parameter name of the file's vocabulary (the PCTFRE names by prefix) or
// END, without regard to case; else 0.
int S_is_dbtune_param_name(const char* word);
// Reset a record to its unset state and return it.
DBTUNE_LAYER_CONFIG* S_init_layer_config(DBTUNE_LAYER_CONFIG* config);
DBTUNE_LOGFILE_CONFIG* S_init_logfile_config(DBTUNE_LOGFILE_CONFIG* config);
DBTUNE_RASTER_CONFIG* S_init_raster_config(DBTUNE_RASTER_CONFIG* config);
// Reads the next line of a dbtune file into line (DBTUNE_LINE_SIZE bytes), a carriage return
// before the line feed taken as part of the line end. false at end of file.
bool db_dbtune_read_line(FILE* file, char* line);
// The keyword of a header line ("##" after blanks and tabs, not "###"), at most max_length
// characters; false when the line is no header or names nothing.
bool db_dbtune_header_keyword(const char* line, char* keyword, std::size_t max_length);
// The dbtune file's path: "VEKHOME" + "/etc/" + file_name. false when VEKHOME is not set.
// A file name that is not a plain name (a "/" in it, or "." or "..") is refused with -66
// through *refused.
bool db_dbtune_file_path(const char* file_name, char* path, std::size_t size, int* refused);

// ---------------------------------------------------------------------------------------
// Writes, import, export and migration.

// The block every row goes through: prepare it on a context with five bind slots.
extern const char kDbtuneInsertBlock[];

// Sets sda up (five bind slots) and prepares the insert block on it. 0; on failure sda is
// released and the result is -69 when the connection is lost (the session's code becomes
// -69), else the prepare's code after failure_text on the debug stream.
int db_dbtune_prepare_insert(DB_SESSION* session, DB_SDA* sda, const char* failure_text);
// Writes one row through the prepared insert block; keyword and parameter name are
// upper-cased. 0; the Oracle number of a failed bind or execute; the code that a non-zero
// :sql_code gives. On failure the session's record holds the error and failed_row the row.
int S_insert_dbtuneTab_row(DB_SESSION* session, DB_SDA* sda, const char* keyword,
                           const char* parameter_name, const char* config_string,
                           DBTUNE_FAILED_ROW* failed_row);
// Writes the built-in rows whose flag is 0, in groups whose group flag is 0, each announced
// with a warning line naming source. Neither commits nor rolls back. 0, -69 on a lost
// connection, or the first failure's code.
int S_insert_dbtuneTab_defaults_data(DB_SESSION* session, const char* source,
                                     const int32_t group_complete[DBTUNE_DEFAULT_GROUPS],
                                     DBTUNE_FAILED_ROW* failed_row,
                                     const DBTUNE_DEFAULTS_PRESENT* present);
// The keyword of a group ("DEFAULTS", ..., "DATA_DICTIONARY").
const char* db_dbtune_group_keyword(int group);
// The flag of the group's built-in row for parameter (compared whole, or with prefix set any
// parameter that begins with the row's name), or -1 when the group has no such row.
int db_dbtune_default_flag(int group, const char* parameter, bool prefix);
// Sets the group-complete flags from the row flags.
void db_dbtune_group_flags(const DBTUNE_DEFAULTS_PRESENT* present,
                           int32_t group_complete[DBTUNE_DEFAULT_GROUPS]);

// Clause texts that a block's per-attribute storage values of the old vocabulary give, each
// empty when those values say nothing (names: table or index, family, index number).
struct DBTUNE_OLD_CLAUSES {
  std::string f_table_attributes, f_table_tablespace, f_table_storage;
  std::string f_index_attributes, f_index_storage;
  std::string a_table_attributes, a_table_tablespace, a_table_storage;
  std::string a_index_attributes, a_index_storage;
  std::string s_table_attributes, s_table_tablespace, s_table_storage;
  std::string s_index_attributes, s_index1_storage, s_index2_storage;
  std::string index_tablespace;
  std::string sdo_index;
  std::string lf_table_attributes, lf_table_tablespace, lf_table_storage;
  std::string ld_table_attributes, ld_table_tablespace, ld_table_storage;
  std::string ld_index_attributes, ld_index1_storage, ld_index2_storage;
  std::string ld_index_tablespace;
};
void S_convert_old_layer_params(const DBTUNE_LAYER_CONFIG* layer, DBTUNE_OLD_CLAUSES* clauses);
void S_convert_old_logfile_params(const DBTUNE_LOGFILE_CONFIG* logfile,
                                  DBTUNE_OLD_CLAUSES* clauses);

// A clause row of one block: the parameter and its text.
struct DBTUNE_CLAUSE_ROW {
  const char* parameter;
  std::string text;
};
// The clause rows a block writes, in writing order: for each storage parameter the block's own
// clause, else the clause of its older name, else the text of its old per-attribute values;
// only rows with a text. DATA_DICTIONARY (compared whole) adds its seven system-table rows.
std::vector<DBTUNE_CLAUSE_ROW> db_dbtune_clause_rows(const char* keyword,
                                                     const DBTUNE_LAYER_CONFIG* layer,
                                                     const DBTUNE_LOGFILE_CONFIG* logfile,
                                                     const DBTUNE_RASTER_CONFIG* raster);

// Loads the dbtune file file_name (in VEKHOME/etc) into the DBTUNE table in one transaction
// step: success commits, a failure rolls back to the savepoint taken when the call began
// (work the caller did before stays pending). table_existed is 0 when the caller has just
// created the table. 0; -287 VEKHOME not set or the file cannot be read; -66 a file name that
// is not a plain name; -51 any other failure (failed_row holds a row that failed).
int db_copy_dbtune_FileToTable(DB_SESSION* session, const char* file_name,
                               DBTUNE_FAILED_ROW* failed_row, int table_existed);
// Writes the whole DBTUNE table to file_name (in VEKHOME/etc); the old file is replaced only
// when every write succeeded. 0; -287 VEKHOME not set; -66 a file name that is not a plain
// name; -156 the file cannot be created; -79 a write failed; the fetch's code.
int db_copy_dbtune_TableToFile(DB_SESSION* session, const char* file_name);
// 1 when the parameter's value is exported in double quotes, else 0.
int S_dbtune_param_is_quoted(const char* parameter_name);
