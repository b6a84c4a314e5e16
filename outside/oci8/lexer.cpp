// Tokenizer of Oracle SQL text.
#include "outside/oci8/lexer.h"

#include <cctype>

namespace vek::oci8 {
namespace {

// Turns Oracle SQL text into a flat list of tokens in one forward pass, and joins such a list back
// into text. The scan skips blanks and comments, then picks a branch by the first character; each
// branch moves the index past its token and fills the fields for that kind, and a shared tail
// records the byte range. Joining works from the tokens alone, so the original spacing and
// comments do not come back.
bool word_start(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) != 0 || static_cast<unsigned char>(c) >= 0x80;
}
// Bytes from 0x80 up count as word characters through word_start, so a multi-byte UTF-8 name stays
// one word.
bool word_char(char c) {
  return word_start(c) || std::isdigit(static_cast<unsigned char>(c)) != 0 || c == '_' ||
         c == '$' || c == '#';
}
std::string to_upper(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

}  // namespace

std::vector<Token> lex(std::string_view s) {
  std::vector<Token> out;
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    const char c = s[i];
    if (std::isspace(static_cast<unsigned char>(c)) != 0) {
      ++i;
      continue;
    }
    // Tested before the operator branch, which would otherwise return the dashes as two tokens.
    // The newline is left for the blank skip above.
    if (c == '-' && i + 1 < n && s[i + 1] == '-') {
      while (i < n && s[i] != '\n') ++i;
      continue;
    }
    if (c == '/' && i + 1 < n && s[i + 1] == '*') {
      const size_t end = s.find("*/", i + 2);
      // A comment that is never closed swallows the rest of the text.
      i = end == std::string_view::npos ? n : end + 2;
      continue;
    }
    Token t;
    const size_t start = i;
    // The N prefix has to be caught before the word branch, or N'ab' would become the word N
    // followed by a literal.
    if (c == '\'' || ((c == 'n' || c == 'N') && i + 1 < n && s[i + 1] == '\'')) {
      if (c != '\'') ++i;
      ++i;
      std::string value;
      while (i < n) {
        if (s[i] == '\'') {
          // A doubled quote is content, not the end: 'it''s' gives the value it's, while text
          // keeps both quotes.
          if (i + 1 < n && s[i + 1] == '\'') {
            value += '\'';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        value += s[i++];
      }
      t.kind = Tok::kString;
      t.text = std::string(s.substr(start, i - start));
      // The prefix leaves text but not the range: N'ab' at offset 0 has the text 'ab' with begin 0
      // and end 5.
      if (c != '\'') t.text.erase(0, 1);
      t.value = std::move(value);
    } else if (c == '"') {
      ++i;
      while (i < n && s[i] != '"') ++i;
      if (i < n) ++i;
      t.kind = Tok::kQuoted;
      t.text = std::string(s.substr(start, i - start));
      t.value = t.text.size() >= 2 ? t.text.substr(1, t.text.size() - 2) : std::string();
    } else if (word_start(c) || c == '_') {
      while (i < n && word_char(s[i])) ++i;
      t.kind = Tok::kWord;
      t.text = std::string(s.substr(start, i - start));
      t.upper = to_upper(t.text);
    } else if (std::isdigit(static_cast<unsigned char>(c)) != 0 ||
               (c == '.' && i + 1 < n && std::isdigit(static_cast<unsigned char>(s[i + 1])) != 0)) {
      while (i < n && (std::isdigit(static_cast<unsigned char>(s[i])) != 0 || s[i] == '.')) ++i;
      // The exponent belongs to the number only when a digit or sign follows, so 1.5e-3 is one
      // token.
      if (i < n && (s[i] == 'e' || s[i] == 'E') && i + 1 < n &&
          (std::isdigit(static_cast<unsigned char>(s[i + 1])) != 0 || s[i + 1] == '+' ||
           s[i + 1] == '-')) {
        i += 2;
        while (i < n && std::isdigit(static_cast<unsigned char>(s[i])) != 0) ++i;
      }
      t.kind = Tok::kNumber;
      t.text = std::string(s.substr(start, i - start));
    } else if (c == ':' && i + 1 < n && (word_char(s[i + 1]) || s[i + 1] == '"')) {
      ++i;
      if (s[i] == '"') {
        ++i;
        while (i < n && s[i] != '"') ++i;
        // A quoted bind name keeps its case: :"Ab" gives Ab.
        t.upper = std::string(s.substr(start + 2, i - start - 2));
        if (i < n) ++i;
      } else {
        while (i < n && word_char(s[i])) ++i;
        t.upper = to_upper(s.substr(start + 1, i - start - 1));
      }
      t.kind = Tok::kBind;
      t.text = std::string(s.substr(start, i - start));
    } else {
      t.kind = Tok::kOp;
      // (+) with optional blanks inside is one token.
      if (c == '(') {
        // Looks ahead with j and k, so i is untouched when this is an ordinary parenthesis.
        size_t j = i + 1;
        while (j < n && std::isspace(static_cast<unsigned char>(s[j])) != 0) ++j;
        if (j < n && s[j] == '+') {
          size_t k = j + 1;
          while (k < n && std::isspace(static_cast<unsigned char>(s[k])) != 0) ++k;
          if (k < n && s[k] == ')') {
            t.text = "(+)";
            i = k + 1;
            t.begin = start;
            t.end = i;
            // Pushed here because the continue bypasses the shared tail.
            out.push_back(std::move(t));
            continue;
          }
        }
      }
      static constexpr std::string_view kTwo[] = {"||", "<=", ">=", "<>", "!=", "^=",
                                                   ":=", "=>", "**", "::"};
      bool two = false;
      if (i + 1 < n) {
        // Pairs are tried first, so <= is not split into < and =.
        for (std::string_view op : kTwo) {
          if (s.substr(i, 2) == op) {
            two = true;
            break;
          }
        }
      }
      t.text = std::string(s.substr(i, two ? 2 : 1));
      i += two ? 2 : 1;
    }
    t.begin = start;
    t.end = i;
    out.push_back(std::move(t));
  }
  return out;
}

std::string join_tokens(const std::vector<Token>& tokens) {
  std::string out;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    if (i > 0) {
      const Token& p = tokens[i - 1];
      // A parenthesis hugs a preceding name, as in COUNT(x), but not the listed keywords, as in IN
      // (1). Everything else gets a space, which also keeps two minus operators from joining into
      // a comment.
      const bool tight = p.op("(") || p.op(".") || t.op(")") || t.op(",") || t.op(".") ||
                         t.op(";") || p.op("::") || t.op("::") ||
                         (t.op("(") && (p.kind == Tok::kWord || p.kind == Tok::kQuoted) &&
                          !p.is("IN") && !p.is("AS") && !p.is("AND") && !p.is("OR") &&
                          !p.is("NOT") && !p.is("FROM") && !p.is("JOIN") && !p.is("ON") &&
                          !p.is("WHERE") && !p.is("SELECT") && !p.is("EXISTS") &&
                          !p.is("VALUES") && !p.is("ALL") && !p.is("ANY") && !p.is("SET") &&
                          !p.is("ADD") && !p.is("USING") && !p.is("THEN") && !p.is("ELSE") &&
                          !p.is("WHEN") && !p.is("UNION") && !p.is("EXCEPT") &&
                          !p.is("INTERSECT") && !p.is("BY") && !p.is("IS") && !p.is("LIKE"));
      if (!tight) out += ' ';
    }
    out += t.text;
  }
  return out;
}

}  // namespace vek::oci8
