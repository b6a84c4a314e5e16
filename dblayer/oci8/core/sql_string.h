// SQL_STRING: the text buffer in which long generated statements are assembled, growing in
// steps of 2048 bytes or refusing text beyond a fixed capacity. Used by one builder at a time.
#pragma once

#include <cstdint>
#include <string>

struct SQL_STRING {
  char* text;         // terminated text; null until a growable buffer first grows
  uint32_t length;    // characters in text
  uint32_t capacity;  // bytes allocated (0 while there is no text)
  int32_t growable;   // not 0: appends grow the text; 0: a fixed buffer of capacity bytes
  int32_t pretty;     // not 0: sql_string_newline writes line breaks
  int32_t unchecked;  // not 0: the builder promises room; a text that does not fit is
                      // still refused or grown, never written past the capacity
};

// Sets up an empty growable buffer; pretty when "VEKPRETTYSQL" is in the environment.
void sql_string_init(SQL_STRING* buffer);
// Frees the text of a growable buffer and empties it (a fixed buffer's text is the
// builder's own and is left alone).
void sql_string_free(SQL_STRING* buffer);

// Appends text. A null or empty text changes nothing. 0; -250 when it does not fit a fixed
// buffer; -12 when growing fails; -65 for a null buffer. On failure the text is unchanged.
int sql_string_append(SQL_STRING* buffer, const char* text);
// Appends "\n" when the pretty flag is set: the append's result, or 0 without the flag.
int sql_string_newline(SQL_STRING* buffer);
// Appends the texts up to the terminating null, stopping at the first failure; when all
// went in, ends with sql_string_newline. 0 or the first failure.
int sql_string_append_list(SQL_STRING* buffer, ...);
// The buffer's text as a string (empty while it has none).
std::string sql_string_text(const SQL_STRING& buffer);
// text without a leading keyword (case-insensitive) and the blanks before it; text from its
// first non-blank when it does not start with the keyword, empty when it is all blanks.
std::string sql_text_after_keyword(const std::string& text, const char* keyword);

namespace vek::db {

// Frees a local SQL_STRING's text when the builder's scope ends.
class SqlStringGuard {
 public:
  explicit SqlStringGuard(SQL_STRING& buffer) : buffer_(buffer) {}
  ~SqlStringGuard() { sql_string_free(&buffer_); }
  SqlStringGuard(const SqlStringGuard&) = delete;
  SqlStringGuard& operator=(const SqlStringGuard&) = delete;

 private:
  SQL_STRING& buffer_;
};

}  // namespace vek::db
