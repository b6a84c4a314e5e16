// Relation texts of search method 16: compilation into a zero-ended byte program and its
// evaluation against the DE-9IM matrix that the search comparison left in the result area.
//
// Language (letters in any case, blanks between tokens):
//   expr    := term { ("OR" | "|") term }
//   term    := factor { ("AND" | "&") factor }
//   factor  := ("NOT" | "!") factor | "(" expr ")" | pattern
//   pattern := nine characters of T F * 0 1 2, optionally in single or double quotes
// The compiled form is '#' followed by the program in postfix order: each pattern as its
// nine upper-case characters, '&', '|' and '!' for the operators.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "outside/vekgeom/geom_internal.h"

namespace vek::geom {

namespace {

constexpr char kCompiledMark = '#';

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  bool compile(std::string& out) {
    out.assign(1, kCompiledMark);
    if (!expr(out)) return false;
    skip_blanks();
    return at_ == text_.size();
  }

 private:
  void skip_blanks() {
    while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
  }

  // A keyword ends where a letter, digit or pattern character would not continue it.
  bool keyword(std::string_view word) {
    skip_blanks();
    if (text_.size() - at_ < word.size()) return false;
    if (strncasecmp(text_.data() + at_, word.data(), word.size()) != 0) return false;
    const size_t end = at_ + word.size();
    if (end < text_.size()) {
      const char c = text_[end];
      if (std::isalnum(static_cast<unsigned char>(c)) || c == '*') return false;
    }
    at_ = end;
    return true;
  }

  bool symbol(char c) {
    skip_blanks();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }

  bool expr(std::string& out) {
    if (!term(out)) return false;
    while (keyword("OR") || symbol('|')) {
      if (!term(out)) return false;
      out.push_back('|');
    }
    return true;
  }

  bool term(std::string& out) {
    if (!factor(out)) return false;
    while (keyword("AND") || symbol('&')) {
      if (!factor(out)) return false;
      out.push_back('&');
    }
    return true;
  }

  bool factor(std::string& out) {
    if (++depth_ > 64) return false;
    bool ok;
    if (keyword("NOT") || symbol('!')) {
      ok = factor(out);
      if (ok) out.push_back('!');
    } else if (symbol('(')) {
      ok = expr(out) && symbol(')');
    } else {
      ok = pattern(out);
    }
    --depth_;
    return ok;
  }

  bool pattern(std::string& out) {
    skip_blanks();
    char quote = 0;
    if (at_ < text_.size() && (text_[at_] == '\'' || text_[at_] == '"')) quote = text_[at_++];
    if (text_.size() - at_ < 9) return false;
    for (size_t i = 0; i < 9; ++i) {
      const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(text_[at_ + i])));
      if (std::strchr("TF*012", c) == nullptr) return false;
      out.push_back(c);
    }
    at_ += 9;
    if (quote != 0) {
      if (at_ >= text_.size() || text_[at_] != quote) return false;
      ++at_;
    }
    return true;
  }

  std::string_view text_;
  size_t at_ = 0;
  int depth_ = 0;
};

bool cell_matches(char want, char have) {
  switch (want) {
    case '*':
      return true;
    case 'T':
      return have == '0' || have == '1' || have == '2';
    default:
      return want == have;
  }
}

// Runs a compiled program (after its mark): 1, 0, or -1 for a malformed program.
int run(std::string_view program, const char* matrix) {
  std::vector<bool> stack;
  size_t i = 0;
  while (i < program.size()) {
    const char c = program[i];
    if (c == '&' || c == '|') {
      if (stack.size() < 2) return -1;
      const bool b = stack.back();
      stack.pop_back();
      const bool a = stack.back();
      stack.back() = c == '&' ? (a && b) : (a || b);
      ++i;
    } else if (c == '!') {
      if (stack.empty()) return -1;
      stack.back() = !stack.back();
      ++i;
    } else {
      if (program.size() - i < 9) return -1;
      bool ok = true;
      for (size_t k = 0; k < 9; ++k) {
        const char want = program[i + k];
        if (std::strchr("TF*012", want) == nullptr) return -1;
        ok = ok && cell_matches(want, matrix[k]);
      }
      stack.push_back(ok);
      i += 9;
    }
  }
  if (stack.size() != 1) return -1;
  return stack.back() ? 1 : 0;
}

}  // namespace
}  // namespace vek::geom

using namespace vek::geom;

extern "C" {

int SgCompareCompile(const char* relation, char** compiled) {
  return guarded([&]() -> int {
    if (compiled == nullptr) return SG_INVALID_POINTER;
    *compiled = nullptr;
    if (relation == nullptr) return SG_INVALID_POINTER;
    std::string program;
    if (!Parser(relation).compile(program)) return SG_RELATION_SYNTAX_ERROR;
    char* out = static_cast<char*>(std::malloc(program.size() + 1));
    if (out == nullptr) return SG_OUT_OF_MEMORY;
    std::memcpy(out, program.c_str(), program.size() + 1);
    *compiled = out;
    return SG_SUCCESS;
  });
}

int SgRelationEvaluate(int32_t filter_entity, int32_t feature_entity, int32_t* mark,
                       const SG_RESULT_AREA* result, const char* relation) {
  return guarded([&]() -> int {
    if (relation == nullptr) return SG_INVALID_POINTER;
    if (!is_known_entity(filter_entity) || !is_known_entity(feature_entity)) {
      return SG_INVALID_ENTITY_TYPE;
    }
    if (result == nullptr || (result->flags & SG_RESULT_MATRIX) == 0) return SG_INVALID_PARAM_VALUE;
    std::string program;
    if (relation[0] == kCompiledMark) {
      program.assign(relation + 1);
    } else {
      if (!Parser(relation).compile(program)) return SG_RELATION_SYNTAX_ERROR;
      program.erase(0, 1);
    }
    const int holds = run(program, result->matrix);
    if (holds < 0) return SG_RELATION_SYNTAX_ERROR;
    if (mark != nullptr) {
      *mark = (*mark & ~(SG_MARK_HOLDS | SG_MARK_DECIDED)) | SG_MARK_DECIDED |
              (holds ? SG_MARK_HOLDS : 0);
    }
    return holds;
  });
}

}  // extern "C"
