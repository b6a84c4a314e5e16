// The 88 built-in dbtune rows in their six keywords, the presence flags that the import and
// the migration fill, and the writer of the rows those flags mark missing.
#include <strings.h>

#include <cstring>

#include "dblayer/oci8/dbtune/dbtune.h"
#include "vek/tqs_debug.h"
#include "vek/vek_codes.h"

namespace {

// The first stem of the shared storage clauses. Table clauses carry PCTUSED while index clauses
// leave it out, since Oracle takes no PCTUSED in CREATE INDEX; the index clauses end in NOLOGGING
// instead. Because many rows in kRows point at the same constant, an edit here changes the default
// of every row that names it.
constexpr const char* kTable =
    "PCTFREE 10 PCTUSED 90 INITRANS 4 STORAGE (FREELISTS 4 MINEXTENTS 1 PCTINCREASE 0)";
// Used by rows of the DEFAULTS, LOGFILE_DEFAULTS and NETWORK_DEFAULTS groups, so a change reaches
// beyond one keyword.
constexpr const char* kIndex =
    "PCTFREE 10 INITRANS 4 STORAGE (FREELISTS 4 MINEXTENTS 1 PCTINCREASE 0) NOLOGGING";
// Differs from kTable in setting MAXEXTENTS 200 and in the order of the STORAGE items. Only the
// RAS, BND, AUX and BLK table rows use it.
constexpr const char* kRasterTable =
    "PCTFREE 10 PCTUSED 90 INITRANS 4 STORAGE ( MINEXTENTS 1 MAXEXTENTS 200 PCTINCREASE 0 "
    "FREELISTS 4)";
constexpr const char* kRasterIndex =
    "PCTFREE 10 INITRANS 4 STORAGE ( MINEXTENTS 1 MAXEXTENTS 200 PCTINCREASE 0 FREELISTS 4) "
    "NOLOGGING";
// Leaves out MINEXTENTS, which kTable sets to 1. The two blanks before STORAGE are part of the
// text that is written to the table.
constexpr const char* kNetTable =
    "PCTFREE 10 PCTUSED 90 INITRANS 4  STORAGE (FREELISTS 4 PCTINCREASE 0)";
constexpr const char* kNetIndex =
    "PCTFREE 10 INITRANS 4 STORAGE (FREELISTS 4 PCTINCREASE 0) NOLOGGING";
// The same clause as kNetIndex except for a second blank before STORAGE. Only the B_INDEX_USER row
// of group 2 uses it; the same parameter in groups 3 and 4 takes kNetIndex.
constexpr const char* kNetUserIndex =
    "PCTFREE 10 INITRANS 4  STORAGE (FREELISTS 4 PCTINCREASE 0) NOLOGGING";
// The same clause as kNetTable with a single blank before STORAGE, used by the table rows of group
// 4.
constexpr const char* kDescTable =
    "PCTFREE 10 PCTUSED 90 INITRANS 4 STORAGE (FREELISTS 4 PCTINCREASE 0)";
// Used by the two B_INDEX rows of DATA_DICTIONARY. The other index rows of that group spell out
// their own extents.
constexpr const char* kDictIndex =
    "PCTFREE 10 INITRANS 4 STORAGE (FREELISTS 4 INITIAL 40K NEXT 40K MINEXTENTS 1 MAXEXTENTS "
    "200 PCTINCREASE 0) NOLOGGING";

// How a row's warning line is worded.
enum class Warning { kPlain, kNoBlank, kFile };

// One built-in row: where it belongs, what is written, which presence flag stands for it and how
// its absence is reported. The same parameter name occurs in several groups, so a row is
// identified by group and parameter together.
struct DefaultRow {
  // Index into kGroupKeyword and kGroupFirst, from 0 to DBTUNE_DEFAULT_GROUPS - 1.
  int group;
  const char* parameter;
  const char* value;
  // Index into DBTUNE_DEFAULTS_PRESENT::flag, which is not the row's position in kRows.
  // GEOMETRY_STORAGE is the second row but has flag 20, and BND_INDEX_COMPOSITE (26) is written
  // before BND_INDEX_ID (25). A row can be moved freely only if its flag moves with it and stays
  // inside its group's range in kGroupFirst.
  int flag;
  Warning warning;
};

// The position of each keyword is the group number used in kRows, so the order here, in kRows and
// in kGroupFirst has to change together.
constexpr const char* kGroupKeyword[DBTUNE_DEFAULT_GROUPS] = {
    "DEFAULTS", "LOGFILE_DEFAULTS", "NETWORK_DEFAULTS", "NETWORK_DEFAULTS::NETWORK",
    "NETWORK_DEFAULTS::DESC", "DATA_DICTIONARY"};

// One-letter forms of the warning kinds, so that a row of kRows fits on a line.
constexpr Warning P = Warning::kPlain;
constexpr Warning N = Warning::kNoBlank;
constexpr Warning F = Warning::kFile;

// In the order they are written.
constexpr DefaultRow kRows[DBTUNE_DEFAULT_ROWS] = {
    {0, "UI_TEXT", "", 0, P},
    {0, "GEOMETRY_STORAGE", "VEKBINARY", 20, P},
    {0, "ATTRIBUTE_BINARY", "LONGRAW", 21, P},
    {0, "B_STORAGE", kTable, 1, P},
    {0, "B_INDEX_ROWID", kIndex, 2, P},
    {0, "B_INDEX_SHAPE", kIndex, 3, N},
    {0, "B_INDEX_USER", kIndex, 4, P},
    {0, "F_STORAGE", kTable, 5, P},
    {0, "F_INDEX_FID", kIndex, 6, P},
    {0, "F_INDEX_AREA", kIndex, 7, P},
    {0, "F_INDEX_LEN", kIndex, 8, P},
    {0, "S_STORAGE", kTable, 9, P},
    {0, "S_INDEX_ALL", kIndex, 10, P},
    {0, "S_INDEX_SP_FID", kIndex, 11, P},
    {0, "A_STORAGE", kTable, 12, P},
    {0, "A_INDEX_ROWID", kIndex, 13, P},
    {0, "A_INDEX_SHAPE", kIndex, 14, P},
    {0, "A_INDEX_STATEID", kIndex, 15, P},
    {0, "A_INDEX_USER", kIndex, 16, P},
    {0, "D_STORAGE", kTable, 17, P},
    {0, "D_INDEX_STATE_ROWID", kIndex, 18, P},
    {0, "D_INDEX_DELETED_AT", kIndex, 19, P},
    {0, "RAS_STORAGE", kRasterTable, 22, F},
    {0, "RAS_INDEX_ID", kRasterIndex, 23, F},
    {0, "BND_STORAGE", kRasterTable, 24, F},
    {0, "BND_INDEX_COMPOSITE", kRasterIndex, 26, F},
    {0, "BND_INDEX_ID", kRasterIndex, 25, F},
    {0, "AUX_STORAGE", kRasterTable, 27, F},
    {0, "AUX_INDEX_COMPOSITE", kRasterIndex, 28, F},
    {0, "BLK_STORAGE", kRasterTable, 29, F},
    {0, "BLK_INDEX_COMPOSITE", kRasterIndex, 30, F},
    {1, "UI_TEXT", "", 31, P},
    {1, "LF_STORAGE", kTable, 32, P},
    {1, "LF_INDEXES", kIndex, 33, P},
    {1, "LD_STORAGE", kTable, 34, P},
    {1, "LD_INDEX_DATA_ID", kIndex, 35, P},
    {1, "LD_INDEX_ROWID", kIndex, 36, P},
    {2, "B_STORAGE", kNetTable, 37, P},
    {2, "B_INDEX_ROWID", kNetIndex, 38, P},
    {2, "B_INDEX_SHAPE", kNetIndex, 39, P},
    {2, "B_INDEX_USER", kNetUserIndex, 40, P},
    {2, "A_STORAGE", kNetTable, 41, P},
    {2, "A_INDEX_ROWID", kNetIndex, 42, P},
    {2, "A_INDEX_SHAPE", kNetIndex, 43, P},
    {2, "A_INDEX_STATEID", kNetIndex, 44, P},
    {2, "A_INDEX_USER", kNetIndex, 45, P},
    {2, "D_STORAGE", kNetTable, 46, P},
    {2, "D_INDEX_STATE_ROWID", kNetIndex, 47, P},
    {2, "D_INDEX_DELETED_AT", kNetIndex, 48, P},
    {2, "UI_NETWORK_TEXT", "The network default configuration", 56, P},
    {2, "COMMENT", "The base system initialization parameters for NETWORK_DEFAULTS", 57, P},
    {2, "F_STORAGE", kTable, 49, P},
    {2, "F_INDEX_FID", kIndex, 50, P},
    {2, "F_INDEX_AREA", kIndex, 51, P},
    {2, "F_INDEX_LEN", kIndex, 52, P},
    {2, "S_STORAGE", kTable, 53, P},
    {2, "S_INDEX_ALL", kIndex, 54, P},
    {2, "S_INDEX_SP_FID", kIndex, 55, P},
    {3, "B_STORAGE", kNetTable, 58, P},
    {3, "B_INDEX_ROWID", kNetIndex, 59, P},
    {3, "B_INDEX_USER", kNetIndex, 60, P},
    {3, "A_STORAGE", kNetTable, 61, P},
    {3, "A_INDEX_ROWID", kNetIndex, 62, P},
    {3, "A_INDEX_STATEID", kNetIndex, 63, P},
    {3, "A_INDEX_USER", kNetIndex, 64, P},
    {3, "D_STORAGE", kNetTable, 65, P},
    {3, "D_INDEX_STATE_ROWID", kNetIndex, 66, P},
    {3, "D_INDEX_DELETED_AT", kNetIndex, 67, P},
    {4, "B_STORAGE", kDescTable, 68, P},
    {4, "B_INDEX_ROWID", kNetIndex, 69, P},
    {4, "B_INDEX_USER", kNetIndex, 70, P},
    {4, "A_STORAGE", kDescTable, 71, P},
    {4, "A_INDEX_ROWID", kNetIndex, 72, P},
    {4, "A_INDEX_STATEID", kNetIndex, 73, P},
    {4, "A_INDEX_USER", kNetIndex, 74, P},
    {4, "D_STORAGE", kDescTable, 75, P},
    {4, "D_INDEX_STATE_ROWID", kNetIndex, 76, P},
    {4, "D_INDEX_DELETED_AT", kNetIndex, 77, P},
    {5, "B_STORAGE",
     "PCTFREE 10 PCTUSED 90 INITRANS 4 STORAGE (FREELISTS 4 INITIAL 40K NEXT 40K MINEXTENTS 1 "
     "MAXEXTENTS 200 PCTINCREASE 0)",
     78, P},
    {5, "B_INDEX_ROWID", kDictIndex, 80, P},
    {5, "B_INDEX_USER", kDictIndex, 79, P},
    {5, "STATE_LINEAGES_TABLE",
     "PCTFREE 10 INITRANS 4 STORAGE (FREELISTS 4 INITIAL 40M NEXT 10M MINEXTENTS 1 MAXEXTENTS "
     "200)",
     81, P},
    {5, "STATES_TABLE",
     "INITRANS 4 STORAGE (FREELISTS 4 INITIAL 8M NEXT 1M MINEXTENTS 1 MAXEXTENTS 200)", 82, P},
    {5, "STATES_INDEX",
     "INITRANS 5 STORAGE (FREELISTS 4 INITIAL 1M NEXT 128K MINEXTENTS 1 MAXEXTENTS 200) "
     "NOLOGGING",
     83, P},
    {5, "VERSIONS_TABLE",
     "INITRANS 4 STORAGE (FREELISTS 4 INITIAL 256K NEXT 128K MINEXTENTS 1 MAXEXTENTS 200)", 84,
     P},
    {5, "VERSIONS_INDEX",
     "INITRANS 4 STORAGE (FREELISTS 4 INITIAL 128K NEXT 128K MINEXTENTS 1 MAXEXTENTS 200) "
     "NOLOGGING",
     85, P},
    {5, "MVTABLES_MODIFIED_TABLE",
     "INITRANS 4 STORAGE (FREELISTS 4 INITIAL 2M NEXT 1M MINEXTENTS 1 MAXEXTENTS 200)", 86, N},
    {5, "MVTABLES_MODIFIED_INDEX",
     "INITRANS 4 STORAGE (FREELISTS 4 INITIAL  2M NEXT 1M MINEXTENTS 1 MAXEXTENTS 200) "
     "NOLOGGING",
     87, N},
};

// The first flag of each group and its size.
constexpr int kGroupFirst[DBTUNE_DEFAULT_GROUPS + 1] = {0, 31, 37, 58, 68, 78, 88};

}  // namespace

// The three input binds are the row; :sql_code and :error_string are the result. The handler
// catches every server exception, so a failed insert comes back as a code in :sql_code while the
// block itself ends normally. Whoever executes it has to look at :sql_code and not just at the
// result of the execute call. :error_string is assigned only in the handler.
const char kDbtuneInsertBlock[] =
    "BEGIN vek.dbtune_util.insert_dbtune (:key,:param_name,:config_str); :sql_code := "
    "vek.vek_util.TQ_SUCCESS; EXCEPTION WHEN OTHERS THEN :sql_code := SQLCODE; :error_string "
    ":= SQLERRM; END;";

// The group indexes the array directly with no range check, so it has to be 0 to
// DBTUNE_DEFAULT_GROUPS - 1.
const char* db_dbtune_group_keyword(int group) { return kGroupKeyword[group]; }

// Maps a parameter name met in a group to the flag to set for it. With prefix true the given name
// only has to begin with the row's name: in group 1, "LF_STORAGE_OLD" gives 32 with prefix and -1
// without. Case is ignored either way.
int db_dbtune_default_flag(int group, const char* parameter, bool prefix) {
  for (const DefaultRow& row : kRows) {
    if (row.group != group) continue;
    const bool match = prefix ? strncasecmp(parameter, row.parameter,
                                            std::strlen(row.parameter)) == 0
                              : strcasecmp(parameter, row.parameter) == 0;
    if (match) return row.flag;
  }
  // The name is no built-in row of this group. The caller has to test for -1 before using the
  // result as an index into the flags.
  return -1;
}

// Derives the per-group summary that S_insert_dbtuneTab_defaults_data takes, so it has to run
// after the last flag has been set.
void db_dbtune_group_flags(const DBTUNE_DEFAULTS_PRESENT* present,
                           int32_t group_complete[DBTUNE_DEFAULT_GROUPS]) {
  for (int g = 0; g < DBTUNE_DEFAULT_GROUPS; ++g) {
    group_complete[g] = 1;
    // A group's flags are contiguous, from its own first flag up to the next group's. Group 1
    // covers 31 to 36, and a single zero among those six makes the group incomplete. The extra
    // last entry, 88, closes the range of group 5.
    for (int f = kGroupFirst[g]; f < kGroupFirst[g + 1]; ++f) {
      if (present->flag[f] == 0) group_complete[g] = 0;
    }
  }
}

int S_insert_dbtuneTab_defaults_data(DB_SESSION* session, const char* source,
                                     const int32_t group_complete[DBTUNE_DEFAULT_GROUPS],
                                     DBTUNE_FAILED_ROW* failed_row,
                                     const DBTUNE_DEFAULTS_PRESENT* present) {
  // The insert is prepared once, and the same descriptor then serves each row written below.
  DB_SDA sda;
  if (const int rc = db_dbtune_prepare_insert(
          session, &sda, "S_insert_dbtuneTab_defaults_data OCI oparse error.\n");
      rc != 0)
    return rc;
  for (const DefaultRow& row : kRows) {
    // A group marked complete is passed over whole, whatever its single flags say. In the other
    // groups only the rows with a zero flag are inserted, so values that were already present are
    // left alone.
    if (group_complete[row.group] != 0 || present->flag[row.flag] != 0) continue;
    const char* keyword = kGroupKeyword[row.group];
    // The warning kind changes only the text: kFile puts "File " before the source, and kNoBlank
    // drops the blank that otherwise follows the full stop.
    TQS_print_debug(stderr,
                    "WARNING: %s%s does not contain %s config parameter '%s'.%s\n\t Inserting "
                    "the default values.\n",
                    row.warning == Warning::kFile ? "File " : "", source, keyword,
                    row.parameter, row.warning == Warning::kNoBlank ? "" : " ");
    const int rc =
        S_insert_dbtuneTab_row(session, &sda, keyword, row.parameter, row.value, failed_row);
    if (rc != 0) {
      // The row writer has left the row's error in the session's record.
      TQS_print_debug(stderr,
                      "S_insert_dbtuneTab_defaults_data(): Error insert data to DBTUNE table.\n");
      // The first failing row ends the run. Rows inserted before it are not undone here.
      db_sda_free(&sda);
      return rc;
    }
  }
  db_sda_free(&sda);
  return 0;
}
