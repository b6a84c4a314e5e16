// The process's temporary files: kept directory, new private files, their clean-up.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "tests/support/test_support.h"
#include "vek/tqs_sort.h"
#include "vek/vek_codes.h"

namespace {

namespace fs = std::filesystem;

// Runs the temporary-file calls against the real file system. Initialisation sets the directory
// and an error cell, opening then yields a path and a descriptor, and cleanup takes both back.
// That directory and cell are state shared across the process, so a test that opens files
// initialises them first.
TEST(TemporaryFiles, OpenMakesDistinctPrivateFilesThatCleanupRemoves) {
  vek::test::TempDir dir;
  const std::string directory = dir.path().string();
  int error = 0;
  EXPECT_EQ(initialize_temporary_files(directory.c_str(), &error), directory.c_str());
  char* first = nullptr;
  char* second = nullptr;
  int fd1 = -1;
  int fd2 = -1;
  // With an empty mask the 0600 checked below has to come from the open call itself. A mask of 077
  // would turn even a 0666 request into 0600 and hide the difference.
  const mode_t old_mask = umask(0);
  ASSERT_EQ(open_temporary_file(&first, &fd1), 0);
  ASSERT_EQ(open_temporary_file(&second, &fd2), 0);
  umask(old_mask);
  EXPECT_STRNE(first, second);
  EXPECT_EQ(fs::path(first).parent_path(), dir.path());
  EXPECT_EQ(fs::path(first).filename().string().rfind("vek", 0), 0u);
  struct stat st {};
  ASSERT_EQ(fstat(fd1, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(write(fd1, "abc", 3), 3);
  char back[3] = {};
  EXPECT_EQ(pread(fd1, back, 3, 0), 3);  // open for reading too
  const std::string first_path = first;
  cleanup_temporary_file(first, fd1);
  cleanup_temporary_file(second, fd2);
  EXPECT_FALSE(fs::exists(first_path));
  EXPECT_TRUE(fs::is_empty(dir.path()));
  EXPECT_EQ(error, 0);
}

TEST(TemporaryFiles, FailureGivesMinus59AndTheSystemErrorInTheCell) {
  int error = 0;
  // Both outputs start with values that are neither null nor -1, so the checks below show that
  // failure resets them.
  char* path = reinterpret_cast<char*>(1);
  int fd = 7;
  initialize_temporary_files("/nonexistent/temp/dir", &error);
  EXPECT_EQ(open_temporary_file(&path, &fd), TQ_TEMP_IO_ERROR);
  EXPECT_EQ(path, nullptr);
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(error, ENOENT);

  initialize_temporary_files(nullptr, &error);  // nothing kept
  error = 0;
  EXPECT_EQ(open_temporary_file(&path, &fd), TQ_TEMP_IO_ERROR);
  EXPECT_EQ(error, EINVAL);
  EXPECT_EQ(open_temporary_file(nullptr, &fd), TQ_NULL_ARGUMENT);
}

TEST(TemporaryFiles, CleanupWithoutPathOnlyCloses) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  cleanup_temporary_file(nullptr, fds[0]);
  // A second close failing with EBADF shows that cleanup already closed the read end. The write
  // end still belongs to the test.
  errno = 0;
  EXPECT_EQ(close(fds[0]), -1);
  EXPECT_EQ(errno, EBADF);
  close(fds[1]);
}

}  // namespace
