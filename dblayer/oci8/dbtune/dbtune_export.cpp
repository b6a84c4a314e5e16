// Export of the DBTUNE table to a dbtune file: one block per keyword, one line per row. The
// file is written beside the old one under a temporary name and replaces it only when every
// write succeeded.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "dblayer/oci8/dbtune/dbtune.h"
#include "vek/tqs_debug.h"
#include "vek/vek_codes.h"

namespace {

// Rows are read into a list that is freed when the export ends.
struct Rows {
  // Value-initialised, so the destructor hands an empty list to the free function when the export
  // returns before any row was fetched.
  DBTUNE_PARAM_LIST list{};
  ~Rows() { db_dbtune_param_list_free(&list); }
};

// The new file until it is renamed over the old one; removed when the export fails.
class NewFile {
 public:
  // The new file lies in the same directory as the target because rename() can't cross file
  // systems. The process id in the name keeps two processes that export to the same target from
  // writing into one file.
  explicit NewFile(std::string target)
      : target_(std::move(target)),
        path_(target_ + ".new." + std::to_string(static_cast<long>(getpid()))) {}
  // Covers every early return of the export: an unfinished file is closed and removed, and the old
  // file stays as it was. After commit() file_ is null, so the stream is not closed twice.
  ~NewFile() {
    if (file_ != nullptr) std::fclose(file_);
    if (!renamed_) unlink(path_.c_str());
  }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  bool open() {
    // O_EXCL below refuses an existing name, so a file left behind by an earlier process with the
    // same id has to go first.
    unlink(path_.c_str());
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    // The file keeps the permissions of the one it replaces.
    struct stat old {};
    // fchmod is not subject to the umask, so the old mode is taken over exactly. Without an old
    // file the new one has 0666 less the umask.
    if (stat(target_.c_str(), &old) == 0) fchmod(fd, old.st_mode & 07777);
    file_ = fdopen(fd, "w");
    // No stream owns the descriptor yet, so it has to be closed here or it would leak.
    if (file_ == nullptr) close(fd);
    return file_ != nullptr;
  }
  bool write(const char* text) {
    // A failure sticks: once ok_ is false nothing more is written and commit() refuses to rename.
    // That is why the export can ignore the result of each single write.
    ok_ = ok_ && std::fputs(text, file_) >= 0;
    return ok_;
  }
  // Flushes, closes and renames; false when any write failed.
  bool commit() {
    // The data is forced to disk before the rename, so the target name doesn't come to stand for a
    // file whose contents could still be lost.
    ok_ = ok_ && std::fflush(file_) == 0 && fsync(fileno(file_)) == 0;
    // The stream is closed even after a failed write, and a failing close counts as a write error
    // too, since buffered errors can surface there.
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!ok_ || !closed) return false;
    if (std::rename(path_.c_str(), target_.c_str()) != 0) return false;
    renamed_ = true;
    return true;
  }

 private:
  // Has to be declared before path_: members are initialised in declaration order, and path_ is
  // built from target_.
  std::string target_;
  std::string path_;
  FILE* file_ = nullptr;
  bool ok_ = true;
  bool renamed_ = false;
};

}  // namespace

// Tells the export which values to put in quotes. The parser reads each of these names in a form
// that accepts an opening quote. Names outside the list, such as numbers and tablespaces, are
// written bare.
int S_dbtune_param_is_quoted(const char* name) {
  static constexpr const char* kQuoted[] = {
      "F_STORAGE", "F_INDEX_FID", "F_INDEX_AREA", "F_INDEX_LEN", "F_INDEX_1", "S_STORAGE",
      "S_INDEX_ALL", "S_INDEX_SP_FID", "S_INDEX_1", "S_INDEX_2", "B_STORAGE", "B_INDEX_ROWID",
      "B_INDEX_SHAPE", "B_INDEX_USER", "B_INDEX_1", "A_STORAGE", "A_INDEX_ROWID",
      "A_INDEX_SHAPE", "A_INDEX_STATEID", "A_INDEX_USER", "A_INDEX_1", "A_INDEX_2",
      "D_STORAGE", "D_INDEX_STATE_ROWID", "D_INDEX_DELETED_AT", "D_INDEX_1", "D_INDEX_2",
      "SDO_INDEX_SHAPE", "SDO_INDEX_1", "LF_STORAGE", "LF_INDEXES", "LD_STORAGE",
      "LD_INDEX_DATA_ID", "LD_INDEX_ROWID", "LD_INDEX_1", "LD_INDEX_2", "RAS_STORAGE",
      "RAS_INDEX_ID", "RAS_INDEX_1", "BND_STORAGE", "BND_INDEX_ID", "BND_INDEX_COMPOSITE",
      "BND_INDEX_1", "BND_INDEX_2", "AUX_STORAGE", "AUX_INDEX_COMPOSITE", "AUX_INDEX_1",
      "BLK_STORAGE", "BLK_INDEX_COMPOSITE", "BLK_INDEX_1", "STATES_TABLE", "STATES_INDEX",
      "STATE_LINEAGES_TABLE", "VERSIONS_TABLE", "VERSIONS_INDEX", "MVTABLES_MODIFIED_TABLE",
      "MVTABLES_MODIFIED_INDEX", "COMMENT", "UI_TEXT", "UI_NETWORK_TEXT",
      "COMPRESS_ROLLBACK_SEGMENT", "GEOMETRY_STORAGE", "ATTRIBUTE_BINARY", "SDO_DIMNAME_1",
      "SDO_DIMNAME_2", "SDO_DIMNAME_3", "SDO_DIMNAME_4", "SDO_VERIFY", "SDO_INDEX",
      "SDO_LAYER_GTYPE", "VERIFY_GEOMETRY"};
  static_assert(std::size(kQuoted) == 71);
  if (name == nullptr) return 0;
  for (const char* q : kQuoted) {
    if (strcasecmp(name, q) == 0) return 1;
  }
  return 0;
}

int db_copy_dbtune_TableToFile(DB_SESSION* session, const char* file_name) {
  if (session == nullptr || file_name == nullptr) return TQ_NULL_ARGUMENT;
  char path[4096];
  int refused = 0;
  if (!db_dbtune_file_path(file_name, path, sizeof path, &refused)) {
    // A nonzero refused means the file name itself was rejected; otherwise the installation
    // directory is not set.
    if (refused != 0) return refused;
    TQS_print_debug(stderr, "db_copy_dbtune_TableToFile() EV_vek_dir Read Error.\n");
    return TQ_DBTUNE_FILE_NOT_READABLE;
  }
  // Opened before the rows are fetched, so an unwritable directory is reported without reading the
  // table.
  NewFile out(path);
  if (!out.open()) {
    TQS_print_debug(stderr, "db_copy_dbtune_TableToFile() Error Opening DBTUNE file.\n");
    TQS_print_debug(stderr, "OPEN DBTUNE\n");
    return TQ_DBTUNE_FILE_NOT_WRITABLE;
  }
  Rows rows;
  if (const int rc = db_dbtune_fetch_rows(session, nullptr, nullptr, &rows.list,
                                          DBTUNE_FETCH_ALL);
      rc != 0)
    return rc;
  const DBTUNE_PARAM_LIST& l = rows.list;
  char line[DBTUNE_LINE_SIZE];
  // A block ends where the keyword differs from the row before, ignoring case. Rows of one keyword
  // therefore have to be adjacent in the list; a keyword that came back later would open a second
  // block.
  for (int32_t i = 0; i < l.count; ++i) {
    if (i == 0) {
      std::snprintf(line, sizeof line, "##%s\n", l.keyword[0]);
      out.write(line);
    } else if (strcasecmp(l.keyword[i], l.keyword[i - 1]) != 0) {
      std::snprintf(line, sizeof line, "%s\n\n##%s\n", "END", l.keyword[i]);
      out.write(line);
    }
    if (S_dbtune_param_is_quoted(l.parameter_name[i]) != 0)
      std::snprintf(line, sizeof line, "%s\t\"%s\"\n", l.parameter_name[i], l.config_string[i]);
    else
      std::snprintf(line, sizeof line, "%s\t%s\n", l.parameter_name[i], l.config_string[i]);
    out.write(line);
  }
  // Closes the last block, which no change of keyword follows. An empty table gives an empty file
  // without an END.
  if (l.count > 0) out.write("END\n");
  if (!out.commit()) {
    TQS_print_debug(stderr, "db_copy_dbtune_TableToFile() write of %s failed: %s\n", path,
                    std::strerror(errno));
    return TQ_FILE_WRITE_FAILED;
  }
  return 0;
}
