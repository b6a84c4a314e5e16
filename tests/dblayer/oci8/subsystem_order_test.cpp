// The order of the database layer's folders (dblayer/oci8/README.md): every include line of
// dblayer/oci8 names a header of its own folder or of a folder below it, or is one of the
// exceptions listed in subsystem_order_exceptions.txt beside this file, a list that may only
// shrink.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kLayer = fs::path(VEK_SOURCE_DIR) / "dblayer" / "oci8";
const fs::path kExceptions =
    fs::path(VEK_SOURCE_DIR) / "tests" / "dblayer" / "oci8" / "subsystem_order_exceptions.txt";

// One include line: the including file and the included header, both relative to
// dblayer/oci8 ("core/db_stream.h search/search_query.h").
struct Include {
  std::string file;
  std::string header;
  std::string text() const { return file + " " + header; }
};

// The words of line, split at blanks.
std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Whether line is the README's order: indented, folder names joined by " < ".
bool is_order_line(const std::string& line, std::vector<std::string>* names) {
  if (line.empty() || line[0] != ' ') return false;
  const std::vector<std::string> w = words(line);
  if (w.size() < 3 || w.size() % 2 == 0) return false;
  names->clear();
  for (size_t i = 0; i < w.size(); ++i) {
    if (i % 2 == 1) {
      if (w[i] != "<") return false;
      continue;
    }
    if (w[i].find_first_not_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos) return false;
    names->push_back(w[i]);
  }
  return true;
}

// The folders from the lowest up, from the README's one line of names joined by " < ".
std::vector<std::string> readme_order() {
  std::ifstream in(kLayer / "README.md");
  std::vector<std::string> order;
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> names;
    if (!is_order_line(line, &names)) continue;
    EXPECT_TRUE(order.empty()) << "a second order line in the README: " << line;
    order = names;
  }
  return order;
}

// The header an include line names when it is one of dblayer/oci8 ("core/db_ora.h"), else "".
std::string included_header(const std::string& line) {
  const std::string prefix = "dblayer/oci8/";
  size_t i = line.find_first_not_of(" \t");
  if (i == std::string::npos || line[i] != '#') return "";
  i = line.find_first_not_of(" \t", i + 1);
  if (i == std::string::npos || line.compare(i, 7, "include") != 0) return "";
  i = line.find_first_not_of(" \t", i + 7);
  if (i == std::string::npos || line[i] != '"' || line.compare(i + 1, prefix.size(), prefix) != 0) {
    return "";
  }
  const size_t start = i + 1 + prefix.size();
  const size_t end = line.find('"', start);
  return end == std::string::npos ? "" : line.substr(start, end - start);
}

std::set<std::string> folders() {
  std::set<std::string> out;
  for (const auto& entry : fs::directory_iterator(kLayer)) {
    if (entry.is_directory()) out.insert(entry.path().filename().string());
  }
  return out;
}

// Every include of a dblayer/oci8 header by a file of dblayer/oci8, sorted.
std::vector<Include> includes() {
  std::vector<Include> out;
  for (const auto& entry : fs::recursive_directory_iterator(kLayer)) {
    if (!entry.is_regular_file()) continue;
    const std::string ext = entry.path().extension().string();
    if (ext != ".h" && ext != ".cpp") continue;
    const std::string file = fs::relative(entry.path(), kLayer).generic_string();
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) {
      if (std::string header = included_header(line); !header.empty()) {
        out.push_back({file, std::move(header)});
      }
    }
  }
  std::sort(out.begin(), out.end(),
            [](const Include& a, const Include& b) { return a.text() < b.text(); });
  return out;
}

std::string folder_of(const std::string& path) {
  const auto slash = path.find('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The include lines that go against the order: a header of a folder above the file's own.
std::set<std::string> against_order(const std::vector<std::string>& order) {
  std::map<std::string, size_t> rank;
  for (size_t i = 0; i < order.size(); ++i) rank[order[i]] = i;
  std::set<std::string> out;
  for (const Include& inc : includes()) {
    const auto from = rank.find(folder_of(inc.file));
    const auto to = rank.find(folder_of(inc.header));
    if (from == rank.end() || to == rank.end()) {
      ADD_FAILURE() << inc.text() << ": a folder the README's order does not name";
      continue;
    }
    if (to->second > from->second) out.insert(inc.text());
  }
  return out;
}

// The listed exceptions: one include a line, "#" starts a comment.
std::set<std::string> listed() {
  std::ifstream in(kExceptions);
  EXPECT_TRUE(in.good()) << "cannot read " << kExceptions;
  std::set<std::string> out;
  for (std::string line; std::getline(in, line);) {
    line = line.substr(0, line.find('#'));
    std::istringstream fields(line);
    std::string file, header, extra;
    if (!(fields >> file)) continue;
    EXPECT_TRUE(fields >> header && !(fields >> extra)) << "not \"file header\": " << line;
    EXPECT_TRUE(out.insert(file + " " + header).second) << "listed twice: " << line;
  }
  return out;
}

std::string lines(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& s : items) out += "  " + s + "\n";
  return out;
}

TEST(SubsystemOrder, TheReadmeNamesEveryFolderOnce) {
  const std::vector<std::string> order = readme_order();
  ASSERT_FALSE(order.empty()) << "no order line (\"    core < dbtune < ...\") in the README";
  const std::set<std::string> named(order.begin(), order.end());
  EXPECT_EQ(named.size(), order.size()) << "a folder named twice";
  EXPECT_EQ(named, folders());
  EXPECT_EQ(order.front(), "core");
}

TEST(SubsystemOrder, EveryIncludeKeepsTheOrderOrIsAListedException) {
  const std::vector<std::string> order = readme_order();
  ASSERT_FALSE(order.empty());
  const std::set<std::string> known = listed();
  std::vector<std::string> unlisted;
  for (const std::string& inc : against_order(order)) {
    if (known.count(inc) == 0) unlisted.push_back(inc);
  }
  EXPECT_TRUE(unlisted.empty())
      << "includes of a folder above the file's own (dblayer/oci8/README.md gives the order; "
         "move the code down, or pass what is needed in from above):\n"
      << lines(unlisted);
}

TEST(SubsystemOrder, EveryListedExceptionStillGoesAgainstTheOrder) {
  const std::vector<std::string> order = readme_order();
  ASSERT_FALSE(order.empty());
  const std::set<std::string> now = against_order(order);
  std::vector<std::string> stale;
  for (const std::string& inc : listed()) {
    if (now.count(inc) == 0) stale.push_back(inc);
  }
  EXPECT_TRUE(stale.empty())
      << "listed exceptions that are gone or keep the order now; take them off "
      << kExceptions.filename() << ":\n"
      << lines(stale);
}

}  // namespace
