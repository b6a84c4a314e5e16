// Runs the installed table command as a user does: a process of its own against a listener,
// with its environment, standard input, and its standard output, standard error and exit
// status read back (times, ids and the banner masked).
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace vek::test::vektable {

struct Result {
  std::string out, err;
  int status = -1;
};

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The text after each mark up to the line's end, replaced by what.
inline std::string mask_rest_of_line(std::string text, const std::string& mark,
                                     const std::string& what) {
  for (std::size_t at = text.find(mark); at != std::string::npos;
       at = text.find(mark, at + mark.size() + what.size())) {
    const std::size_t from = at + mark.size();
    const std::size_t end = text.find('\n', from);
    text.replace(from, (end == std::string::npos ? text.size() : end) - from, what);
  }
  return text;
}

// The banner, registration dates and ids as fixed marks.
inline std::string masked(std::string text) {
  const std::string tail = "Attribute \t Administration Utility\n";
  for (std::size_t at; (at = text.find("\nOrvanta ")) != std::string::npos;) {
    const std::size_t t = text.find(tail, at);
    const std::size_t rule = t == std::string::npos ? t : text.find('\n', t + tail.size());
    if (rule == std::string::npos) break;
    text.replace(at, rule + 1 - at, "<banner>\n");
  }
  text = mask_rest_of_line(text, "Registration Date      : ", "<date>");
  return mask_rest_of_line(text, "Registration Id        : ", "<id>");
}

// Runs program with args; env holds NAME=VALUE to set and NAME alone to unset, over the
// process's own environment.
inline Result run(const std::filesystem::path& program, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env, const std::string& input,
                  const std::filesystem::path& scratch) {
  const auto in_path = scratch / "vektable.in";
  const auto out_path = scratch / "vektable.out";
  const auto err_path = scratch / "vektable.err";
  std::ofstream(in_path) << input;
  const pid_t pid = fork();
  if (pid == 0) {
    for (const auto& [name, value] : env) {
      if (value == "<unset>") {
        unsetenv(name.c_str());
      } else {
        setenv(name.c_str(), value.c_str(), 1);
      }
    }
    const int in = ::open(in_path.c_str(), O_RDONLY);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<std::string> words{"vektable"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  Result r;
  r.out = masked(slurp(out_path));
  r.err = slurp(err_path);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// True when the client API library this program links carries the call.
inline bool carried(const char* call) { return dlsym(RTLD_DEFAULT, call) != nullptr; }

// Replaces every {name} of text by its value.
inline std::string filled(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& [name, value] : values) {
    const std::string mark = "{" + name + "}";
    for (std::size_t at; (at = text.find(mark)) != std::string::npos;)
      text.replace(at, mark.size(), value);
  }
  return text;
}

}  // namespace vek::test::vektable
