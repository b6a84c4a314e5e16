// An in-memory model of one versioned table: base rows, a tree of states in which only
// states without children are edited, and per state the rows it sees with the state that
// wrote each row's version. It writes the same edits as plain SQL into the business, adds and
// deletes tables, and says which rows each query kind must yield for a pair of states.
//
//   VersionModel m("VT", "A9", "D9");
//   m.add_base(1, 10);  int s = m.add_state(0, 5);  m.update(s, 1, 11, &sql);
//   auto rows = m.expected(2, s, 0);   // the state view of s
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vek::test {

class VersionModel {
 public:
  struct Version {
    int32_t state;  // the state that wrote this version, 0 for a base row
    int32_t value;
  };
  using Rows = std::map<int32_t, Version>;        // row id -> the live version
  using Result = std::vector<std::pair<int32_t, int32_t>>;  // (row id, value), sorted

  VersionModel(std::string business, std::string adds, std::string deletes)
      : business_(std::move(business)), adds_(std::move(adds)), deletes_(std::move(deletes)) {
    views_[0] = {};
    parents_[0] = 0;
  }

  // A base row; the INSERT into the business table goes to sql.
  void add_base(int32_t row, int32_t value, std::vector<std::string>* sql) {
    views_[0][row] = {0, value};
    sql->push_back("INSERT INTO " + business_ + " (R, V) VALUES (" + n(row) + ", " + n(value) +
                   ")");
  }

  // A child of parent with the given id (greater than every id so far); the parent is not
  // edited afterwards.
  void add_state(int32_t parent, int32_t id) {
    views_[id] = views_.at(parent);
    parents_[id] = parent;
    has_children_.insert(parent);
  }
  bool editable(int32_t state) const { return state != 0 && has_children_.count(state) == 0; }
  std::vector<int32_t> states() const {
    std::vector<int32_t> out;
    for (const auto& [id, rows] : views_) out.push_back(id);
    return out;
  }
  const Rows& view(int32_t state) const { return views_.at(state); }

  void insert(int32_t state, int32_t row, int32_t value, std::vector<std::string>* sql) {
    views_[state][row] = {state, value};
    sql->push_back(adds_insert(row, value, state));
  }

  void update(int32_t state, int32_t row, int32_t value, std::vector<std::string>* sql) {
    Version& v = views_[state].at(row);
    if (v.state == state) {
      sql->push_back("UPDATE " + adds_ + " SET V = " + n(value) + " WHERE R = " + n(row) +
                     " AND VEK_STATE_ID = " + n(state));
    } else {
      sql->push_back(deletes_insert(v.state, row, state));
      sql->push_back(adds_insert(row, value, state));
    }
    v = {state, value};
  }

  void erase(int32_t state, int32_t row, std::vector<std::string>* sql) {
    const Version v = views_[state].at(row);
    if (v.state == state)
      sql->push_back("DELETE FROM " + adds_ + " WHERE R = " + n(row) + " AND VEK_STATE_ID = " +
                     n(state));
    else
      sql->push_back(deletes_insert(v.state, row, state));
    views_[state].erase(row);
  }

  // The state and its ancestors, root first.
  std::vector<int32_t> lineage(int32_t state) const {
    std::vector<int32_t> out{state};
    while (out.back() != 0) out.push_back(parents_.at(out.back()));
    std::reverse(out.begin(), out.end());
    return out;
  }
  // The states of x's lineage after the deepest state it shares with y.
  std::set<int32_t> after_common(int32_t x, int32_t y) const {
    const std::vector<int32_t> lx = lineage(x);
    const std::vector<int32_t> ly = lineage(y);
    std::size_t i = 0;
    while (i < lx.size() && i < ly.size() && lx[i] == ly[i]) ++i;
    return {lx.begin() + static_cast<std::ptrdiff_t>(i), lx.end()};
  }
  int32_t common(int32_t x, int32_t y) const {
    const std::vector<int32_t> lx = lineage(x);
    const std::vector<int32_t> ly = lineage(y);
    std::size_t i = 0;
    while (i < lx.size() && i < ly.size() && lx[i] == ly[i]) ++i;
    return lx[i - 1];
  }

  // The rows query kind k yields for source x and difference y; nullopt when the kind needs
  // a sub-lineage that the pair lacks (the two lie on one line of descent).
  std::optional<Result> expected(int kind, int32_t x, int32_t y) const {
    const std::set<int32_t> s1 = after_common(x, y);
    const std::set<int32_t> s2 = after_common(y, x);
    const bool need_s1 = kind >= 6 && kind <= 9;
    const bool need_s2 = kind == 4 || kind == 5 || kind == 7;
    if ((need_s1 && s1.empty()) || (need_s2 && s2.empty())) return std::nullopt;
    const Rows& vx = view(x);
    const Rows& vy = view(y);
    const Rows& vc = view(common(x, y));
    Result out;
    for (const auto& [row, v] : vx) {
      const bool source_changed = s1.count(v.state) != 0;
      const bool in_common = vc.count(row) != 0;
      const auto y_version = vy.find(row);
      const bool in_y = y_version != vy.end();
      const bool y_changed = in_y && s2.count(y_version->second.state) != 0;
      bool keep = false;
      switch (kind) {
        case 2: case 3: keep = true; break;
        case 4: keep = !source_changed && y_changed; break;
        case 5: keep = !source_changed && !in_y; break;
        case 6: keep = source_changed && in_common && in_y && !y_changed; break;
        case 7: keep = source_changed && in_common && y_changed; break;
        case 8: keep = source_changed && in_common && !in_y; break;
        case 9: keep = !in_common; break;
        case 11: keep = v.state != 0; break;
        default: break;
      }
      if (keep) out.emplace_back(row, v.value);
    }
    return out;
  }

 private:
  static std::string n(int32_t v) { return std::to_string(v); }
  std::string adds_insert(int32_t row, int32_t value, int32_t state) const {
    return "INSERT INTO " + adds_ + " (R, V, VEK_STATE_ID) VALUES (" + n(row) + ", " +
           n(value) + ", " + n(state) + ")";
  }
  std::string deletes_insert(int32_t version_state, int32_t row, int32_t at) const {
    return "INSERT INTO " + deletes_ + " (VEK_STATE_ID, VEK_DELETES_ROW_ID, DELETED_AT) VALUES (" +
           n(version_state) + ", " + n(row) + ", " + n(at) + ")";
  }

  std::string business_, adds_, deletes_;
  std::map<int32_t, Rows> views_;
  std::map<int32_t, int32_t> parents_;
  std::set<int32_t> has_children_;
};

}  // namespace vek::test
