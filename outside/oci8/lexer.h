// Tokens of Oracle SQL text: words, quoted identifiers, literals, binds and operators. Comments
// and optimizer hints are dropped; the translator works on the tokens only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vek::oci8 {

enum class Tok {
  kWord,    // unquoted identifier or keyword; `upper` holds it upper-cased
  kQuoted,  // "quoted identifier"; `text` holds it with its quotes
  kString,  // 'literal'; `text` holds it with its quotes, `value` the content
  kNumber,
  kBind,    // :name or :1; `upper` holds the name upper-cased without the colon
  kOp,      // punctuation and operators: ( ) , . ; || <= (+) ...
};

struct Token {
  Tok kind = Tok::kOp;
  std::string text;
  std::string upper;
  std::string value;
  size_t begin = 0, end = 0;  // where it stands in the text lexed
  bool is(std::string_view word) const { return kind == Tok::kWord && upper == word; }
  bool op(std::string_view o) const { return kind == Tok::kOp && text == o; }
};

// Splits text into tokens. An unterminated literal or quoted identifier ends the text; the
// server then reports the syntax error.
std::vector<Token> lex(std::string_view sql);

// Joins tokens into text with single spaces where tokens need them.
std::string join_tokens(const std::vector<Token>& tokens);

}  // namespace vek::oci8
