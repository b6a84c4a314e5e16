// Tokenizer of PL/SQL text for the translator.
#include "outside/oci8/plsql_lexer.h"

#include <cctype>

namespace vek::oci8::plsql {

namespace {

// Cuts PL/SQL text into tokens in one pass from left to right, then renames a FOUND that the unit
// declares itself. lex decides by the character at i which token starts there, pushes it and moves
// i past it; blanks and comments push nothing. Words and binds also carry an upper-case form from
// to_upper, which is what Token::is compares. A successful result ends with one End token, which
// lets readers look ahead by one.
bool word_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_'; }
// Digits, $ and # may continue a word but not start one; bind names use the same set.
bool word_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '$' || c == '#';
}
// The cast matters because toupper is undefined for negative char values, which bytes above 127
// can be.
std::string to_upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

// PL/pgSQL keeps its own FOUND in every routine: the translator reads it for SQL%FOUND and the
// cursor flags, so a unit's own variable or parameter named FOUND must not shadow it. Once the
// text declares one ("found NUMBER", "found IN OUT x%TYPE"), every plain FOUND (not after %)
// is renamed.
void rename_declared_found(std::vector<Token>& out) {
  static const char* const kTypes[] = {"NUMBER",  "INTEGER", "PLS_INTEGER", "BINARY_INTEGER",
                                       "BOOLEAN", "VARCHAR2", "VARCHAR",    "CHAR",
                                       "DATE",    "LONG",     "RAW",        "CONSTANT",
                                       "IN",      "OUT",      "ROWID",      "REAL"};
  bool declared = false;
  // Both neighbours are read, so the first and last tokens are left out.
  for (size_t i = 1; i + 1 < out.size() && !declared; ++i) {
    if (!out[i].is("FOUND")) continue;
    const Token& before = out[i - 1];
    // A declared name can only follow one of these, which keeps IF found THEN from counting.
    if (!(before.is("DECLARE") || before.is("IS") || before.is("AS") || before.punct(";") ||
          before.punct("(") || before.punct(","))) {
      continue;
    }
    const Token& next = out[i + 1];
    if (next.kind != Tok::Word) continue;
    for (const char* t : kTypes) declared = declared || next.upper == t;
    // a %TYPE or %ROWTYPE anchor: name% or owner.name%
    const bool anchor = i + 2 < out.size() && (out[i + 2].punct("%") || out[i + 2].punct("."));
    declared = declared || anchor;
  }
  if (!declared) return;
  for (size_t i = 0; i < out.size(); ++i) {
    // c%FOUND is an attribute and r.found a field, so both keep their name.
    if (out[i].is("FOUND") && !(i > 0 && (out[i - 1].punct("%") || out[i - 1].punct(".")))) {
      out[i].text = "found$v";
      out[i].upper = "FOUND$V";
    }
  }
}

}  // namespace

// On failure out holds the tokens read so far without an End, so callers must not use it.
bool lex(std::string_view s, std::vector<Token>& out, std::string& why) {
  out.clear();
  size_t i = 0;
  const size_t n = s.size();
  auto push = [&](Tok k, std::string text, std::string upper) {
    out.push_back(Token{k, std::move(text), std::move(upper)});
  };
  while (i < n) {
    const char c = s[i];
    if (std::isspace(static_cast<unsigned char>(c)) != 0) {
      ++i;
    } else if (c == '-' && i + 1 < n && s[i + 1] == '-') {
      while (i < n && s[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
      const size_t e = s.find("*/", i + 2);
      if (e == std::string_view::npos) {
        why = "unterminated comment";
        return false;
      }
      i = e + 2;
    } else if (c == '\'') {
      size_t j = i + 1;
      for (;;) {
        if (j >= n) {
          why = "unterminated string literal";
          return false;
        }
        if (s[j] == '\'') {
          // Two quotes in a row stand for one inside the literal: 'it''s' stays a single token.
          if (j + 1 < n && s[j + 1] == '\'') {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      push(Tok::String, std::string(s.substr(i, j + 1 - i)), {});
      i = j + 1;
    } else if (c == '"') {
      const size_t e = s.find('"', i + 1);
      if (e == std::string_view::npos) {
        why = "unterminated quoted name";
        return false;
      }
      std::string name(s.substr(i + 1, e - i - 1));
      // Case is kept in both forms. Being Quoted, a name such as "INTO" is never mistaken for the
      // keyword.
      push(Tok::Quoted, name, name);
      i = e + 1;
    } else if (c == ':' && i + 1 < n && s[i + 1] == ':') {
      push(Tok::Punct, "::", "::");
      i += 2;
    } else if (c == ':' && i + 1 < n && s[i + 1] == '=') {
      push(Tok::Punct, ":=", ":=");
      i += 2;
    } else if (c == ':' && i + 1 < n &&
               (word_start(s[i + 1]) || std::isdigit(static_cast<unsigned char>(s[i + 1])) != 0)) {
      size_t j = i + 1;
      while (j < n && word_char(s[j])) ++j;
      std::string name(s.substr(i + 1, j - i - 1));
      push(Tok::Bind, name, to_upper(name));
      i = j;
    } else if (word_start(c)) {
      size_t j = i;
      while (j < n && word_char(s[j])) ++j;
      std::string w(s.substr(i, j - i));
      push(Tok::Word, w, to_upper(w));
      i = j;
    } else if (std::isdigit(static_cast<unsigned char>(c)) != 0 ||
               (c == '.' && i + 1 < n && std::isdigit(static_cast<unsigned char>(s[i + 1])) != 0 &&
                (out.empty() || out.back().kind != Tok::Word))) {
      size_t j = i;
      // Stops ahead of a double dot, so the range 1..10 gives 1, .. and 10.
      while (j < n && (std::isdigit(static_cast<unsigned char>(s[j])) != 0 ||
                       (s[j] == '.' && !(j + 1 < n && s[j + 1] == '.')))) {
        ++j;
      }
      // An e counts as an exponent only when a digit or sign follows; otherwise it starts the next
      // word.
      if (j < n && (s[j] == 'e' || s[j] == 'E') && j + 1 < n &&
          (std::isdigit(static_cast<unsigned char>(s[j + 1])) != 0 || s[j + 1] == '-' ||
           s[j + 1] == '+')) {
        j += 2;
        while (j < n && std::isdigit(static_cast<unsigned char>(s[j])) != 0) ++j;
      }
      std::string num(s.substr(i, j - i));
      push(Tok::Number, num, num);
      i = j;
    } else {
      static constexpr std::string_view kTwo[] = {"||", "<=", ">=", "<>", "!=", "=>", "..", "**",
                                                  "<<", ">>"};
      // One character is the default, so an unknown byte becomes its own token and i still
      // advances. Pairs are tried first to keep <= whole.
      std::string p(1, c);
      for (std::string_view t : kTwo) {
        if (s.substr(i, 2) == t) {
          p = std::string(t);
          break;
        }
      }
      push(Tok::Punct, p, p);
      i += p.size();
    }
  }
  push(Tok::End, {}, {});
  rename_declared_found(out);
  return true;
}

}  // namespace vek::oci8::plsql
