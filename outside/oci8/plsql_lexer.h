// The token stream of PL/SQL text: words, quoted names, numbers, string literals, binds and
// operators; comments and optimizer hints are dropped. Used only by the PL/SQL translator.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vek::oci8::plsql {

enum class Tok { Word, Quoted, Number, String, Bind, Punct, End };

struct Token {
  Tok kind = Tok::End;
  std::string text;   // as written (a String keeps its quotes, a Bind its name without ':')
  std::string upper;  // Word and Bind upper-cased; Punct as written
  bool is(std::string_view word) const { return kind == Tok::Word && upper == word; }
  bool punct(std::string_view p) const { return kind == Tok::Punct && text == p; }
};

// Splits text into tokens ending with one Tok::End. Returns false (with why) for an
// unterminated literal or comment.
bool lex(std::string_view text, std::vector<Token>& out, std::string& why);

}  // namespace vek::oci8::plsql
