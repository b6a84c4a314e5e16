// The option reader: each argument vector runs in a fresh child process, since the scan can
// never restart; the child writes each result and getopt's own messages to one pipe.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "vek/vek_getopt.h"

namespace {

// Runs getopt over args (args[0] is the program name) in a child; returns its transcript:
// one "<letter>[=<optarg>]" line per call, getopt's messages where they were printed.
std::string transcript(const std::vector<std::string>& args, const char* options) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int argc = static_cast<int>(args.size());
    for (int i = 0; i < 20; ++i) {
      const int c = getopt(argc, argv.data(), options);
      if (c == -1) {
        std::printf("end\n");
        break;
      }
      std::printf("%c%s%s\n", c, optarg ? "=" : "", optarg ? optarg : "");
    }
    std::fflush(stdout);
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buf[512];
  ssize_t n = 0;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return out;
}

struct Case {
  const char* name;
  std::vector<std::string> args;
  const char* options;
  const char* want;
};

TEST(Getopt, ArgumentVectors) {
  const Case cases[] = {
      {"values", {"prog", "-o", "list", "-t", "tab"}, "o:t:", "o=list\nt=tab\nend\n"},
      {"plain word after a flag is passed over",
       {"prog", "-v", "word", "-o", "x"},
       "vo:",
       "v\no=x\nend\n"},
      {"negative number as a value", {"prog", "-o", "-5", "-v"}, "o:v", "o=-5\nv\nend\n"},
      {"option-looking value is read again", {"prog", "-o", "-x"}, "o:x", "o=-x\nx\nend\n"},
      {"plain word where an option belongs",
       {"prog", "list", "-v"},
       "v",
       "illegal option -- list \n\n?=-v\nv\nend\n"},
      {"two letters in one argument",
       {"prog", "-ab", "-a"},
       "ab",
       "a\nillegal option -- -ab \n\n?=-a\na\nend\n"},
      {"letter not in the options",
       {"prog", "-z", "-a"},
       "a",
       "illegal option -- z \n\n?=-a\na\nend\n"},
      {"missing value", {"prog", "-o"}, "o:", "prog:option requires an argument -- o \n?\nend\n"},
      {"lone dash", {"prog", "-", "-a"}, "a", "illegal option -- - \n\n?=-a\na\nend\n"},
      {"colon is never a letter", {"prog", "-:"}, "a:", "illegal option -- : \n\n?\nend\n"},
      {"no arguments", {"prog"}, "a", "end\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(transcript(c.args, c.options), c.want);
  }
}

}  // namespace
