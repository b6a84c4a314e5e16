// The runtime's entry to the PL/SQL translator: OCI bind types to PostgreSQL parameter
// types, blocks and DDL to the shape the runtime's seam hands back, and the array form of
// PL/SQL-table binds.
#include "outside/oci8/oci.h"
#include "outside/oci8/plsql.h"
#include "outside/oci8/plsql_seam.h"

namespace vek::oci8::plsql {

// Both the parameter declarations and the casts in the call come from this choice. Types not
// listed travel as text.
std::string pg_type_of_oci(unsigned short oci_type) {
  switch (oci_type) {
    case SQLT_INT:
    case SQLT_UIN:
      return "integer";
    case SQLT_FLT:
      return "double precision";
    case SQLT_NUM:
    case SQLT_VNU:
      return "numeric";
    case SQLT_BIN:
    case SQLT_LBI:
    case SQLT_LVB:
    case SQLT_BLOB:
      return "bytea";
    case SQLT_DAT:
      return "timestamp(0)";
    default:  // character types, LONG, row ids, CLOB
      return "text";
  }
}

// The outcome shows in the fields: a failure sets ora and message and returns early, a block fills
// setup, call and commits_at_top_level, and DDL fills ddl alone.
PlsqlTranslation translate_for_runtime(std::string_view text, std::string_view /*schema*/,
                                       const std::vector<PlsqlBind>& binds, bool is_block) {
  PlsqlTranslation out;
  if (is_block) {
    std::vector<Bind> spec;
    spec.reserve(binds.size());
    for (const PlsqlBind& b : binds) {
      // A type given with the bind wins over the one derived from its OCI type.
      const std::string type = b.pg_type.empty() ? pg_type_of_oci(b.oci_type) : b.pg_type;
      // The "[]" suffix is what translate_block looks for when it adds a limit parameter.
      spec.push_back({b.name, type + (b.array ? "[]" : "")});
    }
    auto r = translate_block(text, spec);
    if (!r.ok()) {
      out.ora = r.error.code;
      out.message = r.error.text;
      return out;
    }
    out.setup = r.value->create;
    out.call = r.value->call;
    // The limits of the table binds follow the binds, as literals.
    if (!r.value->table_binds.empty()) {
      // The closing parenthesis is reopened to add the limits: "CALL p($1::integer[])" with a
      // maximum of 10 becomes "CALL p($1::integer[], 10)". They must follow bind order, as the
      // trailing parameters do.
      out.call.pop_back();  // ")"
      for (const PlsqlBind& b : binds) {
        if (b.array) out.call += ", " + std::to_string(b.max_elements);
      }
      out.call += ")";
    }
    out.commits_at_top_level = r.value->commits;
    return out;
  }
  auto r = translate_ddl(text);
  if (!r.ok()) {
    out.ora = r.error.code;
    out.message = r.error.text;
    return out;
  }
  out.ddl = std::move(*r.value);
  return out;
}

}  // namespace vek::oci8::plsql

namespace vek::oci8 {

// Every non-null element is quoted, so commas, braces, empty strings and the word NULL survive as
// text. The elements a,b and null and x"y give {"a,b",NULL,"x\"y"}.
std::string plsql_array_literal(const std::vector<std::optional<std::string>>& elements) {
  std::string r = "{";
  for (size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) r += ',';
    if (!elements[i]) {
      r += "NULL";
      continue;
    }
    r += '"';
    for (char c : *elements[i]) {
      if (c == '"' || c == '\\') r += '\\';
      r += c;
    }
    r += '"';
  }
  return r + "}";
}

// Reverses plsql_array_literal and also reads unquoted elements. A null text counts as an empty
// table; after a false result the vector may hold the elements read so far.
bool plsql_array_elements(const char* text, std::vector<std::optional<std::string>>& elements) {
  elements.clear();
  if (text == nullptr) return true;
  std::string_view s(text);
  if (!s.empty() && s.front() == '[') {  // explicit bounds: "[0:2]={...}"
    const size_t eq = s.find('=');
    if (eq == std::string_view::npos) return false;
    s.remove_prefix(eq + 1);
  }
  if (s.size() < 2 || s.front() != '{' || s.back() != '}') return false;
  s = s.substr(1, s.size() - 2);
  // Without this, "{}" would yield one empty element.
  if (s.empty()) return true;
  size_t i = 0;
  while (i <= s.size()) {
    std::string v;
    bool quoted = false;
    if (i < s.size() && s[i] == '{') return false;  // more than one dimension
    if (i < s.size() && s[i] == '"') {
      quoted = true;
      for (++i; i < s.size() && s[i] != '"'; ++i) {
        // Steps over the backslash so that the next character is taken literally, even a quote.
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        v += s[i];
      }
      // The closing quote was never found.
      if (i >= s.size()) return false;
      ++i;
    } else {
      while (i < s.size() && s[i] != ',') v += s[i++];
    }
    // Quoted "NULL" is a four-letter string; unquoted it is a null element.
    if (!quoted && (v == "NULL" || v == "null")) {
      elements.emplace_back(std::nullopt);
    } else {
      elements.emplace_back(std::move(v));
    }
    if (i >= s.size()) break;
    // After a closing quote nothing but a comma may follow.
    if (s[i] != ',') return false;
    ++i;
  }
  return true;
}

namespace {

// The element type of an array type the server returns (int4[] -> int4).
unsigned array_element_type(unsigned array_type) {
  // array type, element type: int4, int8, int2, text, varchar, bpchar, float8, float4,
  // numeric, bytea, timestamp, timestamptz, date
  static constexpr unsigned kTypes[][2] = {{1007, 23},   {1016, 20},  {1005, 21},   {1009, 25},  {1015, 1043},
                                           {1014, 1042}, {1022, 701}, {1021, 700},  {1231, 1700}, {1001, 17},
                                           {1115, 1114}, {1185, 1184}, {1182, 1082}};
  for (const auto& t : kTypes) {
    if (t[0] == array_type) return t[1];
  }
  // An unlisted type is passed on as it came.
  return array_type;
}

}  // namespace

std::string plsql_array_range_text() { return std::string(plsql::kTableRangeText); }

// Parsing and the size check come before the first store call, so on failure nothing is stored and
// count keeps its value. Returns 0 or the Oracle error number, with message set just for errors.
int plsql_write_array(const char* text, unsigned array_type, unsigned max, unsigned* count,
                      std::string& message,
                      const std::function<void(unsigned, const std::optional<std::string>&, unsigned)>& store) {
  std::vector<std::optional<std::string>> elements;
  if (!plsql_array_elements(text, elements)) {
    message = "ORA-06502: PL/SQL: numeric or value error: not a PL/SQL table";
    return 6502;
  }
  // Exactly max elements still fit.
  if (elements.size() > max) {
    message = plsql_array_range_text();
    return 6513;
  }
  const unsigned type = array_element_type(array_type);
  // Indexes passed to store start at 0, and null elements are passed on as well.
  for (size_t k = 0; k < elements.size(); ++k) store(static_cast<unsigned>(k), elements[k], type);
  if (count != nullptr) *count = static_cast<unsigned>(elements.size());
  return 0;
}

}  // namespace vek::oci8
