// The column-definition text of create (-d): "name type[(size[,digits])] [NULL|NOT NULL]",
// definitions separated by commas outside parentheses. Nothing here reaches the server; the
// client API checks the names again.
#include <strings.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "tools/vektable/vektable.h"

namespace vek::vektable {
namespace {

// Turns a text such as "id INTEGER NOT NULL, name STRING(40)" into a list of TQ_COLUMN_DEF
// records. parse_column_definitions drops an outer quote, cuts the text at its top-level commas
// and hands each piece to parse_one, which separates name, type, size and null clause and fills
// the record only once all of them are good. The helpers answer bad input with an empty optional,
// parse_one turns that into false, and the first false ends the whole parse. The pieces are views
// into the caller's text and carry no terminator, so lengths are always compared or passed along.
struct TypeName {
  const char* name;
  int32_t code;
  bool st;  // accepted only where the DBMS has the spatial types
};

// The declared length must equal the number of entries: a spare slot would hold a null name, which
// type_code hands to strlen.
constexpr std::array<TypeName, 19> kTypes{{{"SMALLINT", 1, false},
                                           {"INTEGER", 2, false},
                                           {"FLOAT", 3, false},
                                           {"DOUBLE", 4, false},
                                           {"STRING", 5, false},
                                           {"BLOB", 6, false},
                                           {"DATE", 7, false},
                                           {"ST_Point", 20, true},
                                           {"ST_Curve", 21, true},
                                           {"ST_LineString", 22, true},
                                           {"ST_Surface", 23, true},
                                           {"ST_Polygon", 24, true},
                                           {"ST_GeometryCollection", 25, true},
                                           {"ST_MultiSurface", 26, true},
                                           {"ST_MultiCurve", 27, true},
                                           {"ST_MultiPoint", 28, true},
                                           {"ST_MultiLineString", 29, true},
                                           {"ST_MultiPolygon", 30, true},
                                           {"ST_Geometry", 31, true}}};

// Also the most bytes parse_one copies into column_name, so it must stay within that field's room.
constexpr std::size_t kMaxColumnName = 31;

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string_view skip_blanks(std::string_view t) {
  while (!t.empty() && blank(t.front())) t.remove_prefix(1);
  return t;
}

std::optional<int32_t> type_code(std::string_view name, bool accept_st_types) {
  for (const TypeName& t : kTypes) {
    // A spatial name that is not accepted ends up like an unknown one, so the caller sees a single
    // kind of failure.
    if (t.st && !accept_st_types) continue;
    // Comparing the lengths first keeps "INT" from matching "INTEGER" and keeps strncasecmp inside
    // the view.
    if (name.size() == std::strlen(t.name) &&
        strncasecmp(name.data(), t.name, name.size()) == 0) {
      return t.code;
    }
  }
  return std::nullopt;
}

// A decimal integer with leading blanks and nothing but blanks after it.
std::optional<int32_t> number(std::string_view t) {
  t = skip_blanks(t);
  while (!t.empty() && blank(t.back())) t.remove_suffix(1);
  // Without this test an empty text, as in "STRING()", would pass the checks below and count as 0.
  if (t.empty()) return std::nullopt;
  // strtol needs a terminated string, which a view into the definition is not.
  const std::string text(t);
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  // "12x" fails because the scan stops at the x; a value beyond 32 bits fails by errno or by the
  // range test, depending on the width of long.
  if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(v);
}

bool word_is(std::string_view w, const char* expected) {
  return w.size() == std::strlen(expected) && strncasecmp(w.data(), expected, w.size()) == 0;
}

// The null clause: nothing or NULL allow nulls, NOT or NOT NULL forbid them.
std::optional<int32_t> null_clause(std::string_view rest) {
  std::vector<std::string_view> words;
  for (rest = skip_blanks(rest); !rest.empty(); rest = skip_blanks(rest)) {
    std::size_t n = 0;
    while (n < rest.size() && !blank(rest[n])) ++n;
    words.push_back(rest.substr(0, n));
    rest.remove_prefix(n);
  }
  if (words.empty()) return 1;
  if (words.size() == 1 && word_is(words[0], "NULL")) return 1;
  if (words.size() == 1 && word_is(words[0], "NOT")) return 0;
  if (words.size() == 2 && word_is(words[0], "NOT") && word_is(words[1], "NULL")) return 0;
  // Any other wording is an error, for example "NULL NULL" or "NOT NULL UNIQUE".
  return std::nullopt;
}

// Traced on "price DOUBLE(10,2) NOT NULL": the name is "price", the type "DOUBLE", the numbers
// give size 10 and digits 2, and the remaining " NOT NULL" gives nulls_allowed 0.
bool parse_one(std::string_view def, bool accept_st_types, TQ_COLUMN_DEF& out) {
  def = skip_blanks(def);
  const std::size_t name_end = def.find_first_of(" \t");
  // A name with nothing after it has no type; this also rejects the empty piece left by a doubled
  // or trailing comma.
  if (name_end == std::string_view::npos) return false;
  const std::string_view name = def.substr(0, name_end);
  if (name.empty() || name.size() > kMaxColumnName) return false;
  std::string_view rest = def.substr(name_end);
  std::string_view type;
  int32_t size = 0;
  int32_t digits = 0;
  const std::size_t open = rest.find('(');
  if (open != std::string_view::npos) {
    const std::size_t close_before = rest.find(')');
    // Rejects a closing parenthesis ahead of the opening one. With no closing one at all, find
    // gives npos, which passes here and fails at the next search.
    if (close_before < open) return false;
    // The type runs up to the parenthesis; a blank before it leaves an unknown type name.
    type = skip_blanks(rest.substr(0, open));
    const std::size_t close = rest.find(')', open);
    if (close == std::string_view::npos) return false;
    std::string_view inside = rest.substr(open + 1, close - open - 1);
    std::vector<std::string_view> numbers;
    for (std::size_t comma; (comma = inside.find(',')) != std::string_view::npos;) {
      numbers.push_back(inside.substr(0, comma));
      inside.remove_prefix(comma + 1);
    }
    numbers.push_back(inside);
    if (numbers.size() > 2) return false;
    const std::optional<int32_t> s = number(numbers[0]);
    if (!s) return false;
    size = *s;
    if (numbers.size() == 2) {
      const std::optional<int32_t> d = number(numbers[1]);
      // The digits end up in a 16-bit field, so the range is checked before the cast below could
      // cut the value.
      if (!d || *d < INT16_MIN || *d > INT16_MAX) return false;
      digits = *d;
    }
    rest = rest.substr(close + 1);
  } else {
    rest = skip_blanks(rest);
    std::size_t n = 0;
    while (n < rest.size() && !blank(rest[n])) ++n;
    type = rest.substr(0, n);
    rest.remove_prefix(n);
  }
  const std::optional<int32_t> nulls = null_clause(rest);
  if (!nulls) return false;
  const std::optional<int32_t> code = type_code(type, accept_st_types);
  if (!code) return false;
  // Nothing is written to out before this point, so a rejected definition leaves it as it was.
  out = TQ_COLUMN_DEF{};
  // memcpy adds no terminator; the zero bytes after the name come from the reset just above.
  std::memcpy(out.column_name, name.data(), name.size());
  out.column_type = *code;
  out.size = size;
  out.decimal_digits = static_cast<int16_t>(digits);
  out.nulls_allowed = *nulls;
  out.row_id_type = 0;
  return true;
}

}  // namespace

// On false, out may still hold the definitions that preceded the bad one, so use it only after
// true.
bool parse_column_definitions(std::string_view text, bool accept_st_types,
                              std::vector<TQ_COLUMN_DEF>& out) {
  out.clear();
  if (!text.empty() && (text.front() == '\'' || text.front() == '"')) {
    text.remove_prefix(1);
    if (!text.empty()) text.remove_suffix(1);
  }
  // Split at the commas that lie outside a definition's parentheses.
  int depth = 0;
  std::size_t start = 0;
  // Runs one step past the end, where a made-up comma closes the last definition.
  for (std::size_t k = 0; k <= text.size(); ++k) {
    const char c = k < text.size() ? text[k] : ',';
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth > 0) --depth;
    } else if (c == ',' && (depth == 0 || k == text.size())) {
      TQ_COLUMN_DEF def{};
      if (!parse_one(text.substr(start, k - start), accept_st_types, def)) return false;
      out.push_back(def);
      start = k + 1;
      depth = 0;
    }
  }
  return !out.empty();
}

}  // namespace vek::vektable
