// Import of the dbtune file into the DBTUNE table: the first pass over the DEFAULTS and
// LOGFILE_DEFAULTS blocks, one write per keyword block, the built-in rows the file lacks, and
// the row writer that every DBTUNE write goes through. The table itself is emptied or created
// by the instance's import entry point before this runs.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "dblayer/oci8/dbtune/dbtune.h"
#include "vek/tqs_debug.h"
#include "vek/vek_codes.h"

namespace {

constexpr const char* kSavepoint = "vek_dbtune_import";

// This is a case-blind prefix test: just the length of name is compared, so a keyword such as
// "defaults_x" counts as DEFAULTS. The match starts at the first character, so LOGFILE_DEFAULTS
// and NETWORK_DEFAULTS do not pass as DEFAULTS.
bool S_keyword_is(const char* keyword, const char* name) {
  return strncasecmp(keyword, name, std::strlen(name)) == 0;
}

// The text may stand anywhere in the keyword, in all upper or all lower case. S_import uses the
// answer to choose which record of a block inherits from the defaults.
bool S_logfile_keyword(const char* keyword) {
  return std::strstr(keyword, "LOGFILE_") != nullptr ||
         std::strstr(keyword, "logfile_") != nullptr;
}

// The import's rollbacks go back to its own savepoint: the caller's earlier work stays.
void S_rollback(DB_SESSION* session) { db_rollback_to_savepoint(session, kSavepoint); }

// Returns 1 for a parameter whose text goes to the table as it was read, under its own name. The
// whole name must match, in any case. S_insert_dbtuneTab_data passes over list entries that get 0
// here.
int S_dbtune_param_is_verbatim(const char* name) {
  static constexpr const char* kVerbatim[] = {
      "GEOMETRY_STORAGE", "ATTRIBUTE_BINARY", "SDO_DIMNAME_1", "SDO_LB_1", "SDO_UB_1",
      "SDO_TOLERANCE_1", "SDO_DIMNAME_2", "SDO_LB_2", "SDO_UB_2", "SDO_TOLERANCE_2",
      "SDO_DIMNAME_3", "SDO_LB_3", "SDO_UB_3", "SDO_TOLERANCE_3", "SDO_DIMNAME_4", "SDO_LB_4",
      "SDO_UB_4", "SDO_TOLERANCE_4", "SDO_ORDCNT", "SDO_SRID", "SDO_VERIFY", "SDO_INDEX",
      "SDO_LEVEL", "SDO_VEKGRID_LEVEL1", "SDO_VEKGRID_LEVEL2", "SDO_VEKGRID_LEVEL3",
      "SDO_NUMTILES", "SDO_MAXLEVEL", "SDO_COMMIT_INTERVAL", "SDO_LAYER_GTYPE", "ORDCNT",
      "TESSELLATION", "VERIFY_GEOMETRY", "DIM_X_LOWER", "DIM_X_UPPER", "DIM_Y_LOWER",
      "DIM_Y_UPPER", "DIM_TOLERANCE", "COMMENT", "UI_TEXT", "UI_NETWORK_TEXT",
      "COMPRESS_ROLLBACK_SEGMENT"};
  // A name added to or dropped from the list stops the build until this count is changed with it.
  static_assert(std::size(kVerbatim) == 42);
  for (const char* v : kVerbatim) {
    if (strcasecmp(name, v) == 0) return 1;
  }
  return 0;
}

// The groups, tried in order, whose flag a clause row of parameter may set; a negative entry
// is a group whose keyword must match whole.
struct FlagGroups {
  // A whole-match group g is stored as -1 - g rather than -g, so that a group numbered 0 can be
  // marked too: 0 becomes -1 and 2 becomes -3. S_mark_clause_row undoes this with the same
  // formula.
  int groups[5];
  int count;
};

// Chooses by parameter name, case-sensitively, so the names must arrive in upper case. The order
// inside a returned list matters because S_mark_clause_row stops at the first group whose keyword
// matches.
FlagGroups S_flag_groups(const char* parameter) {
  auto is_any = [&](std::initializer_list<const char*> names) {
    for (const char* n : names) {
      if (std::strcmp(parameter, n) == 0) return true;
    }
    return false;
  };
  // These three parameters can count for DATA_DICTIONARY as well, which the A_ and D_ rows below
  // cannot.
  if (is_any({"B_STORAGE", "B_INDEX_ROWID", "B_INDEX_USER"}))
    return {{DBTUNE_GROUP_DEFAULTS, DBTUNE_GROUP_NETWORK_NETWORK, DBTUNE_GROUP_NETWORK_DESC,
             DBTUNE_GROUP_NETWORK_DEFAULTS, DBTUNE_GROUP_DATA_DICTIONARY},
            5};
  if (is_any({"A_STORAGE", "A_INDEX_ROWID", "A_INDEX_STATEID", "A_INDEX_USER", "D_STORAGE",
              "D_INDEX_STATE_ROWID", "D_INDEX_DELETED_AT"}))
    return {{DBTUNE_GROUP_DEFAULTS, DBTUNE_GROUP_NETWORK_NETWORK, DBTUNE_GROUP_NETWORK_DESC,
             DBTUNE_GROUP_NETWORK_DEFAULTS},
            4};
  if (std::strncmp(parameter, "LF_", 3) == 0 || std::strncmp(parameter, "LD_", 3) == 0)
    return {{DBTUNE_GROUP_LOGFILE_DEFAULTS}, 1};
  // The negative entry asks for the exact keyword DEFAULTS: a block named DEFAULTS_X would pass
  // the prefix test but sets no flag for these rows.
  if (std::strncmp(parameter, "RAS_", 4) == 0 || std::strncmp(parameter, "BND_", 4) == 0 ||
      std::strncmp(parameter, "AUX_", 4) == 0 || std::strncmp(parameter, "BLK_", 4) == 0)
    return {{-1 - DBTUNE_GROUP_DEFAULTS}, 1};
  // This row sets no flag. Without the early return it would match none of the prefixes below, as
  // "SD" is not "S_", and would fall through to the DATA_DICTIONARY entry at the end.
  if (std::strcmp(parameter, "SDO_INDEX_SHAPE") == 0) return {{}, 0};
  if (std::strncmp(parameter, "F_", 2) == 0 || std::strncmp(parameter, "S_", 2) == 0 ||
      is_any({"B_INDEX_SHAPE", "A_INDEX_SHAPE"}))
    return {{DBTUNE_GROUP_DEFAULTS, DBTUNE_GROUP_NETWORK_DEFAULTS}, 2};
  // The seven system-table rows, written only for DATA_DICTIONARY itself.
  return {{-1 - DBTUNE_GROUP_DATA_DICTIONARY}, 1};
}

// Records in present that the file itself supplied this row, so that the built-in rows can be
// limited to what is missing. It is called after the row has been written.
void S_mark_clause_row(const char* keyword, const char* parameter,
                       DBTUNE_DEFAULTS_PRESENT* present) {
  const FlagGroups fg = S_flag_groups(parameter);
  for (int i = 0; i < fg.count; ++i) {
    const bool whole = fg.groups[i] < 0;
    // Decodes the entry: -3 gives -1 - (-3) = 2, matched whole, while a plain 2 stays 2 and is
    // matched as a prefix.
    const int group = whole ? -1 - fg.groups[i] : fg.groups[i];
    const char* name = db_dbtune_group_keyword(group);
    if (whole ? strcasecmp(keyword, name) != 0 : !S_keyword_is(keyword, name)) continue;
    // A negative result means that the group has no flag for this parameter. The search still ends
    // here, since the keyword belongs to this group and later ones must not claim the row.
    if (const int flag = db_dbtune_default_flag(group, parameter, false); flag >= 0)
      present->flag[flag] = 1;
    return;
  }
}

void S_set_flag(DBTUNE_DEFAULTS_PRESENT* present, int group, const char* parameter) {
  if (const int flag = db_dbtune_default_flag(group, parameter, false); flag >= 0)
    present->flag[flag] = 1;
}

// Writes one block through a single prepared statement: first the verbatim entries of list, then
// the clause rows built from the three records. On success it frees list as well as the statement;
// on failure it leaves list to the caller, whose abort path frees it.
int S_insert_dbtuneTab_data(DB_SESSION* session, DBTUNE_PARAM_LIST* list, const char* keyword,
                            const DBTUNE_LAYER_CONFIG* layer,
                            const DBTUNE_LOGFILE_CONFIG* logfile,
                            const DBTUNE_RASTER_CONFIG* raster, DBTUNE_FAILED_ROW* failed_row,
                            DBTUNE_DEFAULTS_PRESENT* present) {
  const std::vector<DBTUNE_CLAUSE_ROW> clauses =
      db_dbtune_clause_rows(keyword, layer, logfile, raster);
  DB_SDA sda;
  // A failed prepare has already freed the statement, so this returns directly instead of going
  // through fail, which would free it again.
  if (const int rc =
          db_dbtune_prepare_insert(session, &sda, "S_insert_dbtuneTab_data OCI oparse error.\n");
      rc != 0)
    return rc;
  // The row's own result code is replaced by TQ_DBMS_ERROR here; the detail stays in the session's
  // error record and in failed_row.
  auto fail = [&] {
    TQS_print_debug(stderr, "S_insert_dbtuneTab_data(): Error insert data to DBTUNE table.\n");
    db_sda_free(&sda);
    return TQ_DBMS_ERROR;
  };
  for (int32_t i = 0; i < list->count; ++i) {
    const char* name = list->parameter_name[i];
    if (S_dbtune_param_is_verbatim(name) == 0) continue;
    // Verbatim rows are written under the keyword stored with the list entry, clause rows under
    // the keyword argument.
    if (S_insert_dbtuneTab_row(session, &sda, list->keyword[i], name, list->config_string[i],
                               failed_row) != 0)
      return fail();
    if (S_keyword_is(keyword, "NETWORK_DEFAULTS")) {
      // The compared length is that of the full name, 15 characters here. The verbatim test above
      // has already required a whole match, so the prefix comparison cannot accept a longer name.
      if (strncasecmp(name, "UI_NETWORK_TEXT", 15) == 0)
        S_set_flag(present, DBTUNE_GROUP_NETWORK_DEFAULTS, "UI_NETWORK_TEXT");
      if (strncasecmp(name, "COMMENT", 7) == 0)
        S_set_flag(present, DBTUNE_GROUP_NETWORK_DEFAULTS, "COMMENT");
    } else if (S_keyword_is(keyword, "DEFAULTS")) {
      if (strncasecmp(name, "GEOMETRY_STORAGE", 16) == 0)
        S_set_flag(present, DBTUNE_GROUP_DEFAULTS, "GEOMETRY_STORAGE");
      if (strncasecmp(name, "ATTRIBUTE_BINARY", 16) == 0)
        S_set_flag(present, DBTUNE_GROUP_DEFAULTS, "ATTRIBUTE_BINARY");
    }
  }
  for (const DBTUNE_CLAUSE_ROW& row : clauses) {
    if (S_insert_dbtuneTab_row(session, &sda, keyword, row.parameter, row.text.c_str(),
                               failed_row) != 0)
      return fail();
    S_mark_clause_row(keyword, row.parameter, present);
  }
  // S_import passes the same list for the next block and frees it once more at the end, so the
  // free has to leave an empty list that can be filled again.
  db_dbtune_param_list_free(list);
  db_sda_free(&sda);
  return 0;
}

// A block's per-attribute values that it leaves unset take those of its base keyword.
void S_take(char* field, std::size_t size, const char* base) {
  if (field[0] == '\0' && base[0] != '\0') vek::db::store(field, size, base);
}
// Here -1 stands for unset, so a zero in the block is a real value and is kept: with 50 in the
// base, -1 becomes 50 but 0 stays 0. The text version above treats an empty string as unset.
void S_take(int32_t* field, int32_t base) {
  if (*field == -1 && base != -1) *field = base;
}

// Both macros expect the block's record as c and the base as b. This one is for text members and
// takes the size from the member, which must therefore be an array and not a pointer; VEK_TAKEN is
// for the int32_t members.
#define VEK_TAKE(name) S_take(c->name, sizeof c->name, b->name)
#define VEK_TAKEN(name) S_take(&c->name, b->name)

// Inheritance goes by this explicit list, so a field added to the record is not inherited until it
// is named here with the macro that fits its type. The MINX fields are numbers but the MAXX fields
// are text.
void S_merge_logfile(DBTUNE_LOGFILE_CONFIG* c, const DBTUNE_LOGFILE_CONFIG* b) {
  VEK_TAKE(LF_TBLSP), VEK_TAKE(LF_INIT), VEK_TAKE(LF_NEXT), VEK_TAKEN(LF_MINX);
  VEK_TAKE(LF_MAXX), VEK_TAKEN(LF_PCTI), VEK_TAKEN(LF_ITRANS), VEK_TAKEN(LF_MAXTRS);
  VEK_TAKEN(LF_PCTFRE), VEK_TAKEN(LF_PCTUSD);
  VEK_TAKE(LD_TBLSP), VEK_TAKE(LD_INIT), VEK_TAKE(LD_NEXT), VEK_TAKEN(LD_MINX);
  VEK_TAKE(LD_MAXX), VEK_TAKEN(LD_PCTI), VEK_TAKEN(LD_ITRANS), VEK_TAKEN(LD_MAXTRS);
  VEK_TAKEN(LD_PCTFRE), VEK_TAKEN(LD_PCTUSD);
  VEK_TAKE(INDEX_TABLESPACE), VEK_TAKE(LD_IX1_INIT), VEK_TAKE(LD_IX1_NEXT);
  VEK_TAKE(LD_IX2_INIT), VEK_TAKE(LD_IX2_NEXT);
}

// Follows the same scheme as S_merge_logfile. Layer fields that are not named here keep what the
// block gave them, even when the base holds a value.
void S_merge_layer(DBTUNE_LAYER_CONFIG* c, const DBTUNE_LAYER_CONFIG* b) {
  VEK_TAKE(F_TBLSP), VEK_TAKE(F_INIT), VEK_TAKE(F_NEXT), VEK_TAKEN(F_MINX), VEK_TAKE(F_MAXX);
  VEK_TAKEN(F_PCTI), VEK_TAKEN(F_ITRANS), VEK_TAKEN(F_MAXTRS), VEK_TAKEN(F_PCTFRE);
  VEK_TAKEN(F_PCTUSD), VEK_TAKE(F_IX1_INIT), VEK_TAKE(F_IX1_NEXT), VEK_TAKEN(F_IX1_PCTFRE);
  VEK_TAKE(A_TBLSP), VEK_TAKE(A_INIT), VEK_TAKE(A_NEXT), VEK_TAKEN(A_MINX), VEK_TAKE(A_MAXX);
  VEK_TAKEN(A_PCTI), VEK_TAKEN(A_ITRANS), VEK_TAKEN(A_MAXTRS), VEK_TAKEN(A_PCTFRE);
  VEK_TAKEN(A_PCTUSD), VEK_TAKE(A_IX1_INIT), VEK_TAKE(A_IX1_NEXT);
  VEK_TAKE(S_TBLSP), VEK_TAKE(S_INIT), VEK_TAKE(S_NEXT), VEK_TAKEN(S_MINX), VEK_TAKE(S_MAXX);
  VEK_TAKEN(S_PCTI), VEK_TAKEN(S_ITRANS), VEK_TAKEN(S_MAXTRS), VEK_TAKEN(S_PCTFRE);
  VEK_TAKEN(S_PCTUSD), VEK_TAKE(S_IX1_INIT), VEK_TAKE(S_IX1_NEXT), VEK_TAKE(S_IX2_INIT);
  VEK_TAKE(S_IX2_NEXT), VEK_TAKE(INDEX_TABLESPACE);
  VEK_TAKE(SDO_TABLESPACE), VEK_TAKEN(SDO_INITIAL), VEK_TAKEN(SDO_NEXT);
  VEK_TAKEN(SDO_MINEXTENTS), VEK_TAKEN(SDO_MAXEXTENTS), VEK_TAKEN(SDO_PCTINCREASE);
  VEK_TAKEN(SDO_BTREE_INITIAL), VEK_TAKEN(SDO_BTREE_NEXT), VEK_TAKEN(SDO_BTREE_PCTINCREASE);
}

#undef VEK_TAKE
#undef VEK_TAKEN

// The three records of one block, reset for each block.
struct BlockRecords {
  DBTUNE_LAYER_CONFIG layer;
  DBTUNE_LOGFILE_CONFIG logfile;
  DBTUNE_RASTER_CONFIG raster;
  // Must run before each block is read; otherwise values left from the previous block would look
  // set, and S_take would not replace them with the defaults.
  void reset() {
    S_init_layer_config(&layer);
    S_init_logfile_config(&logfile);
    S_init_raster_config(&raster);
  }
};

// Closes the file on each way out of a scope. close() clears the pointer, so an early close
// followed by the destructor closes it once.
struct File {
  FILE* file = nullptr;
  ~File() { close(); }
  void close() {
    if (file != nullptr) std::fclose(file);
    file = nullptr;
  }
};

// Prints the warning only; the caller does the rollback itself.
void S_abort_lines() {
  TQS_print_debug(stderr, "WARNING: Rollback all DBTUNE table inserts.\n");
  TQS_print_debug(stderr, "         Import data using admin command vekdbtune \n\n");
}

// Collects the values of both defaults blocks into base before any block is written, so a block
// that stands above DEFAULTS in the file inherits from it too. If the file has neither block, base
// stays as reset and the result is still 0.
int S_read_default_configKeywordParam(DB_SESSION* session, const char* path,
                                      BlockRecords* base) {
  if (std::getenv("VEKHOME") == nullptr) {
    S_rollback(session);
    TQS_print_debug(stderr, "S_read_default_configKeywordParam() EV_vek_dir Read Error.\n");
    return TQ_DBTUNE_FILE_NOT_READABLE;
  }
  File f;
  f.file = std::fopen(path, "r");
  if (f.file == nullptr) {
    S_rollback(session);
    TQS_print_debug(stderr, "S_read_default_configKeywordParam() Error Opening DBTUNE file.\n");
    TQS_print_debug(stderr, "OPEN DBTUNE\n");
    return TQ_DBTUNE_FILE_NOT_READABLE;
  }
  base->reset();
  char line[DBTUNE_LINE_SIZE];
  char keyword[DBTUNE_KEYWORD_SIZE + 1];
  while (db_dbtune_read_line(f.file, line)) {
    if (!db_dbtune_header_keyword(line, keyword, DBTUNE_KEYWORD_SIZE)) continue;
    if (!S_keyword_is(keyword, "DEFAULTS") && !S_keyword_is(keyword, "LOGFILE_DEFAULTS"))
      continue;
    // The line after the header is read here and handed to the parameter reader as its first line.
    // A header on the last line of the file has no parameters and ends the pass without an error.
    if (!db_dbtune_read_line(f.file, line)) break;
    // Both defaults blocks go into the same three records, and no parameter list is collected in
    // this pass, hence the null pointer.
    if (db_read_dbtuneFile_paramsForAKeyword(session, f.file, &base->layer, &base->logfile,
                                             &base->raster, 1, keyword, nullptr, line) != 0) {
      f.close();
      S_abort_lines();
      S_rollback(session);
      return TQ_DBMS_ERROR;
    }
  }
  return 0;
}

// Runs both passes and commits at the end. Until that commit, a failure rolls back to the
// savepoint, so the table gets the whole file or none of it. table_existed matters just when the
// file cannot be opened.
int S_import(DB_SESSION* session, const char* file_name, DBTUNE_FAILED_ROW* failed_row,
             int table_existed) {
  DBTUNE_DEFAULTS_PRESENT present{};
  char path[4096];
  int refused = 0;
  if (!db_dbtune_file_path(file_name, path, sizeof path, &refused)) {
    S_rollback(session);
    // A nonzero refused holds a more exact reason than the unreadable-file code and is returned
    // unchanged.
    if (refused != 0) return refused;
    TQS_print_debug(stderr, "db_copy_dbtune_FileToTable() EV_vek_dir Read Error.\n");
    return TQ_DBTUNE_FILE_NOT_READABLE;
  }
  auto base = std::make_unique<BlockRecords>();
  // An unreadable file is not final yet: the open below fails in turn, and table_existed then
  // decides between an error and the built-in rows. The rollback already made in the first pass
  // keeps the savepoint, so a later rollback to it still works.
  if (const int rc = S_read_default_configKeywordParam(session, path, base.get());
      rc != 0 && rc != TQ_DBTUNE_FILE_NOT_READABLE)
    return rc;
  File f;
  f.file = std::fopen(path, "r");
  int32_t groups[DBTUNE_DEFAULT_GROUPS] = {};
  if (f.file == nullptr) {
    if (table_existed != 0) {
      S_rollback(session);
      TQS_print_debug(stderr, "db_copy_dbtune_FileToTable() Error Opening DBTUNE file.\n");
      TQS_print_debug(stderr, "OPEN DBTUNE\n");
      return TQ_DBTUNE_FILE_NOT_READABLE;
    }
    TQS_print_debug(stderr,
                    "WARNING: File %s is not found in %s directory.\n\t Inserting the default "
                    "values.\n",
                    file_name, std::getenv("VEKHOME"));
    // With no file, groups and present are still all zero, so nothing is marked as supplied.
    S_insert_dbtuneTab_defaults_data(session, file_name, groups, failed_row, &present);
    db_oci_commit(session);
    // The caller gets the unreadable-file code although a commit has been made, so this result
    // does not mean that the table is unchanged.
    return TQ_DBTUNE_FILE_NOT_READABLE;
  }
  DBTUNE_PARAM_LIST list{};
  // Shared failure exit for everything after the file is open. It can also run after the file has
  // been closed below, because close() does nothing the second time.
  auto abort = [&] {
    f.close();
    S_abort_lines();
    S_rollback(session);
    db_dbtune_param_list_free(&list);
    return TQ_DBMS_ERROR;
  };
  auto block = std::make_unique<BlockRecords>();
  char line[DBTUNE_LINE_SIZE];
  char keyword[DBTUNE_KEYWORD_SIZE + 1];
  while (db_dbtune_read_line(f.file, line)) {
    if (!db_dbtune_header_keyword(line, keyword, DBTUNE_KEYWORD_SIZE)) continue;
    // The reset comes before the read, so each block starts with its fields unset.
    block->reset();
    if (!db_dbtune_read_line(f.file, line)) break;
    if (db_read_dbtuneFile_paramsForAKeyword(session, f.file, &block->layer, &block->logfile,
                                             &block->raster, 0, keyword, &list, line) != 0)
      return abort();
    const bool is_defaults = S_keyword_is(keyword, "DEFAULTS");
    const bool is_logfile_defaults = S_keyword_is(keyword, "LOGFILE_DEFAULTS");
    // The two defaults blocks are the source of the base values and are written as they stand. Any
    // other block inherits either the logfile or the layer values, never both, and its raster
    // record is not merged. This has to happen before S_insert_dbtuneTab_data, which builds the
    // clause rows from these records.
    if (!is_defaults && !is_logfile_defaults) {
      if (S_logfile_keyword(keyword))
        S_merge_logfile(&block->logfile, &base->logfile);
      else
        S_merge_layer(&block->layer, &base->layer);
    }
    bool ui_text = false;
    for (int32_t i = 0; i < list.count && !ui_text; ++i)
      ui_text = strncasecmp(list.parameter_name[i], "UI_TEXT", 7) == 0;
    // A block without UI_TEXT gets an empty one, which is then written as a verbatim row. A block
    // ROADS with no UI_TEXT thus still yields a UI_TEXT row, while NETWORK_DEFAULTS without one
    // yields none.
    if (!ui_text && !S_keyword_is(keyword, "NETWORK_DEFAULTS")) {
      if (db_dbtune_param_list_add(&list, keyword, "UI_TEXT", "") != 0) return abort();
      ui_text = true;
    }
    // By now ui_text is true for both defaults blocks, whether the file gave the text or it was
    // added above. Setting the flag before the row is written does no harm, as a failed write
    // abandons the whole import.
    if (ui_text && is_defaults) S_set_flag(&present, DBTUNE_GROUP_DEFAULTS, "UI_TEXT");
    if (ui_text && is_logfile_defaults)
      S_set_flag(&present, DBTUNE_GROUP_LOGFILE_DEFAULTS, "UI_TEXT");
    if (S_insert_dbtuneTab_data(session, &list, keyword, &block->layer, &block->logfile,
                                &block->raster, failed_row, &present) != 0)
      return abort();
  }
  f.close();
  db_dbtune_group_flags(&present, groups);
  // One group left at zero is enough to call the writer of built-in rows; present tells it which
  // rows the file has already supplied.
  if (std::any_of(std::begin(groups), std::end(groups), [](int32_t g) { return g == 0; }) &&
      S_insert_dbtuneTab_defaults_data(session, file_name, groups, failed_row, &present) != 0)
    return abort();
  // The commit ends the whole transaction, including work the caller did before the savepoint. If
  // it fails, the OCI error is stored before abort makes further database calls that could replace
  // it.
  if (db_oci_commit(session) != OCI_SUCCESS) {
    db_set_dbms_error(session, db_get_oci_error(session));
    return abort();
  }
  db_dbtune_param_list_free(&list);
  return 0;
}

}  // namespace

// On success the caller owns the prepared statement and must free it with db_sda_free; on failure
// it is freed here.
int db_dbtune_prepare_insert(DB_SESSION* session, DB_SDA* sda, const char* failure_text) {
  db_sda_init(session, sda);
  // One slot for each bind made in S_insert_dbtuneTab_row: three text inputs and two outputs. A
  // further placeholder in the statement needs this number raised.
  sda->bind_slots = 5;
  const int rc = db_sda_prepare_stmt(sda, kDbtuneInsertBlock);
  if (rc == 0) return 0;
  db_sda_free(sda);
  // A lost connection is reported under its own code and without the debug text, so callers can
  // tell it from a statement that failed to prepare.
  if (session->xerr.dbms_code == DB_ORA_NOT_CONNECTED || session->xerr.dbms_code == DB_ORA_INSTANCE_TERMINATED) {
    session->xerr.error_code = TQ_DBMS_CONNECTION_LOST;
    return TQ_DBMS_CONNECTION_LOST;
  }
  TQS_print_debug(stderr, "%s", failure_text);
  return rc;
}

// Binds, executes and checks one row on a statement from db_dbtune_prepare_insert. Failure can
// come from a bind, from the execute, or from the stored procedure, which reports through
// :sql_code although the call itself succeeded. The statement stays open in each case; the caller
// frees it.
int S_insert_dbtuneTab_row(DB_SESSION* session, DB_SDA* sda, const char* keyword,
                           const char* parameter_name, const char* config_string,
                           DBTUNE_FAILED_ROW* failed_row) {
  char key[DBTUNE_KEYWORD_SIZE + 1];
  char name[DBTUNE_KEYWORD_SIZE + 1];
  // Keyword and name are copied because they are changed to upper case in place. The configuration
  // text keeps its case.
  vek::db::store(key, sizeof key, keyword);
  vek::db::store(name, sizeof name, parameter_name);
  db_upper_identifier(session, key, static_cast<int32_t>(sizeof key));
  db_upper_identifier(session, name, static_cast<int32_t>(sizeof name));
  // Text longer than DBTUNE_CLAUSE_SIZE - 1 characters is cut to that length without an error.
  std::string config(config_string, std::min<std::size_t>(std::strlen(config_string),
                                                           DBTUNE_CLAUSE_SIZE - 1));
  int32_t sql_code = 0;
  char error_text[512] = {};
  uint16_t error_length = 0;
  int16_t not_null = 0;
  // The binds refer to buffers local to this call, so they are made anew for each row even though
  // the statement is reused. The length leaves out the terminator, as SQLT_CHR expects, and the
  // shared zero indicator marks the value as not null.
  auto bind_text = [&](const char* bind, char* value) {
    return db_sda_bind_by_name(sda, bind, value, static_cast<int32_t>(std::strlen(value)),
                               SQLT_CHR, &not_null, nullptr);
  };
  int rc = bind_text(":key", key);
  if (rc == 0) rc = bind_text(":param_name", name);
  if (rc == 0) rc = bind_text(":config_str", config.data());
  if (rc == 0)
    rc = db_sda_bind_by_name(sda, ":sql_code", &sql_code, sizeof sql_code, SQLT_INT, nullptr,
                             nullptr);
  if (rc == 0)
    rc = db_sda_bind_by_name(sda, ":error_string", error_text, sizeof error_text, SQLT_STR,
                             nullptr, &error_length);
  if (rc != 0) {
    db_set_dbms_error(session, db_sda_get_error(sda));
  } else if (db_sda_execute(sda, 1) != 0) {
    // The statement layer has stored the error; the result is its Oracle number.
    rc = db_sda_get_error(sda).ora_code;
    // The execute has failed, so a zero Oracle number must not be passed on as success.
    if (rc == 0) rc = TQ_DBMS_ERROR;
  } else if (sql_code != 0) {
    // Errors strictly between -20999 and -20000 carry the application's own code: -20025 gives
    // -20025 + 20000 = -25, with no database code. Any other number, such as -1, is kept as the
    // database code under TQ_DBMS_ERROR.
    if (sql_code < -20000 && sql_code > -20999) {
      session->xerr.error_code = sql_code + 20000;
      session->xerr.dbms_code = 0;
    } else {
      session->xerr.error_code = TQ_DBMS_ERROR;
      session->xerr.dbms_code = sql_code;
    }
    vek::db::store(session->xerr.message, sizeof session->xerr.message,
                   "Error executing stored procedure vek.dbtune_util.insert_dbtune");
    session->xerr.message2[0] = '\0';
    if (error_text[0] != '\0') {
      // Ends the text at the returned length, held to the last byte of the buffer, 511 at most.
      error_text[std::min<std::size_t>(error_length, sizeof error_text - 1)] = '\0';
      vek::db::store(session->xerr.message2, sizeof session->xerr.message2, error_text);
    }
    rc = session->xerr.error_code;
  }
  if (rc == 0) return 0;
  // The caller may pass no failed_row. The values stored are those that were bound: upper-case
  // keyword and name, and the configuration text after any cut.
  if (failed_row != nullptr) {
    vek::db::store(failed_row->keyword, sizeof failed_row->keyword, key);
    vek::db::store(failed_row->parameter_name, sizeof failed_row->parameter_name, name);
    vek::db::store(failed_row->config_string, sizeof failed_row->config_string, config.c_str());
  }
  TQS_print_debug(stderr, "Error inserting following data into DBTUNE table:\n");
  TQS_print_debug(stderr, "\tConfig keyword: %s\n", key);
  TQS_print_debug(stderr, "\tParameter name: %s\n", name);
  TQS_print_debug(stderr, "\tConfig String : %s\n", config.c_str());
  return rc;
}

// Sets the savepoint that the rollbacks below depend on, then runs the import. Null arguments are
// refused before the database is touched, and if the savepoint cannot be set there is nothing to
// roll back.
int db_copy_dbtune_FileToTable(DB_SESSION* session, const char* file_name,
                               DBTUNE_FAILED_ROW* failed_row, int table_existed) {
  if (session == nullptr || file_name == nullptr || failed_row == nullptr)
    return TQ_NULL_ARGUMENT;
  if (db_savepoint(session, kSavepoint) != 0) return TQ_DBMS_ERROR;
  // The vectors, strings and records used below can throw when memory runs out; this turns that
  // into a rollback and an error code, so the exception does not reach the caller.
  try {
    return S_import(session, file_name, failed_row, table_existed);
  } catch (const std::bad_alloc&) {
    S_abort_lines();
    S_rollback(session);
    return TQ_DBMS_ERROR;
  }
}
