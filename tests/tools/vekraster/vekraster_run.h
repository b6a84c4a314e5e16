// Runs the raster command as a child: its standard output, standard error and exit status.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vek/tq_column_def.h"

namespace vek::test::raster {

// A failed spawn leaves status at -1 and a child ended by a signal sets it to -1, so neither can
// be mistaken for a normal exit, which is 0 to 255.
struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

// A file that cannot be opened reads as an empty string, so a failed spawn that left no files
// still gives a result.
inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The program with args (after its name), environment as this process's with the changes
// given ("NAME=VALUE" sets, "NAME" unsets), and standard input from /dev/null.
inline Result vekraster(const std::vector<std::string>& args,
                        const std::vector<std::string>& environment = {}) {
  Result r;
  // The process id keeps test processes that run at once apart. Within one process the names
  // repeat, so two calls must not overlap.
  const std::string base = std::filesystem::temp_directory_path() /
                           ("vekraster-run-" + std::to_string(::getpid()));
  const std::string out = base + ".out", err = base + ".err";
  std::vector<std::string> words{"vekraster"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of words, so words must be complete before this loop and must
  // outlive the spawn.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    bool changed = false;
    for (const std::string& c : environment) {
      const std::string name = c.substr(0, c.find('='));
      // The equals sign is part of the match: a change to VEKUSER drops VEKUSER=a but keeps
      // VEKUSERS=a.
      if (entry.compare(0, name.size() + 1, name + "=") == 0) changed = true;
    }
    if (!changed) env.push_back(entry);
  }
  // A bare NAME has already dropped its inherited entry above and adds nothing here.
  for (const std::string& c : environment)
    if (c.find('=') != std::string::npos) env.push_back(c);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  // posix_spawn returns an error number, not -1, on failure; there is then no child to wait for.
  if (posix_spawn(&pid, VEK_VEKRASTER, &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  r.out = slurp(out);
  r.err = slurp(err);
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return r;
}

// A shell command's standard output and error together, and its exit status.
struct Ran {
  int status = -1;
  std::string out;
};

inline Ran run(const std::string& command) {
  Ran r;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return r;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) r.out.append(buffer, n);
  // pclose waits for the shell and gives a wait status, which needs the same decoding as the one
  // from waitpid.
  const int status = ::pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// A nullable column definition of a business table.
inline TQ_COLUMN_DEF table_column(const char* name, int32_t type, int32_t size) {
  // Zeroed first, so fields not set below are 0. snprintf cuts a name too long for column_name and
  // still ends it with a zero byte.
  TQ_COLUMN_DEF c{};
  std::snprintf(c.column_name, sizeof c.column_name, "%s", name);
  c.column_type = type;
  c.size = size;
  c.nulls_allowed = 1;
  return c;
}

}  // namespace vek::test::raster
