// The SQL text buffer: appends with growth in 2048-byte steps, or refusal at a fixed
// capacity, and the optional line breaks of readable generated SQL.
#include "dblayer/oci8/core/sql_string.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "vek/vek_codes.h"

namespace {
constexpr uint64_t kStep = 2048;
}

// Allocates nothing; the first append does. The fields are overwritten without being read, so a
// buffer that still owns text must be freed first or that text leaks.
void sql_string_init(SQL_STRING* buffer) {
  if (buffer == nullptr) return;
  buffer->text = nullptr;
  buffer->length = 0;
  buffer->capacity = 0;
  buffer->growable = 1;
  buffer->pretty = std::getenv("VEKPRETTYSQL") != nullptr ? 1 : 0;
  buffer->unchecked = 0;
}

// The growable and pretty flags survive, so the buffer can be filled again, and a second call is
// harmless because the pointer is null by then.
void sql_string_free(SQL_STRING* buffer) {
  if (buffer == nullptr || buffer->growable == 0) return;
  std::free(buffer->text);
  buffer->text = nullptr;
  buffer->length = 0;
  buffer->capacity = 0;
}

int sql_string_append(SQL_STRING* buffer, const char* text) {
  if (buffer == nullptr) return TQ_NULL_ARGUMENT;
  if (text == nullptr || *text == '\0') return TQ_SUCCESS;
  const size_t n = std::strlen(text);
  const uint64_t needed = uint64_t{buffer->length} + n;  // plus the terminator: must be < capacity
  // The unchecked flag saves nothing worth an overrun: every append is measured.
  if (needed >= buffer->capacity || buffer->text == nullptr) {
    if (buffer->growable == 0) return TQ_TEXT_BUFFER_TOO_SMALL;
    // Rounds up to the next multiple of 2048 above needed, which keeps a byte for the terminator:
    // 2047 characters get 2048 bytes, 2048 get 4096.
    const uint64_t capacity = (needed + kStep) / kStep * kStep;
    if (capacity > UINT32_MAX) return TQ_SERVER_OUT_OF_MEMORY;
    // A failed realloc leaves the old block valid and still owned by the buffer. A successful one
    // may move it, so text must not point into this buffer.
    auto* grown = static_cast<char*>(std::realloc(buffer->text, capacity));
    if (grown == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
    if (buffer->capacity == 0) grown[0] = '\0';
    buffer->text = grown;
    buffer->capacity = static_cast<uint32_t>(capacity);
  }
  // The extra byte copies the terminator.
  std::memcpy(buffer->text + buffer->length, text, n + 1);
  buffer->length = static_cast<uint32_t>(needed);
  return TQ_SUCCESS;
}

int sql_string_newline(SQL_STRING* buffer) {
  if (buffer == nullptr) return TQ_NULL_ARGUMENT;
  return buffer->pretty != 0 ? sql_string_append(buffer, "\n") : TQ_SUCCESS;
}

int sql_string_append_list(SQL_STRING* buffer, ...) {
  va_list texts;
  va_start(texts, buffer);
  int rc = TQ_SUCCESS;
  // The list must end with a null char pointer; without it va_arg reads past the arguments.
  while (const char* text = va_arg(texts, const char*)) {
    rc = sql_string_append(buffer, text);
    if (rc != TQ_SUCCESS) break;
  }
  va_end(texts);
  return rc != TQ_SUCCESS ? rc : sql_string_newline(buffer);
}

std::string sql_string_text(const SQL_STRING& buffer) {
  return buffer.text != nullptr ? buffer.text : "";
}

std::string sql_text_after_keyword(const std::string& text, const char* keyword) {
  std::size_t i = text.find_first_not_of(" \t\n");
  if (i == std::string::npos) return "";
  const std::size_t n = std::strlen(keyword);
  // The keyword is compared as a plain prefix, and blanks behind it stay: "  where a=1" without
  // "WHERE" gives " a=1".
  if (text.size() - i >= n && strncasecmp(text.c_str() + i, keyword, n) == 0) i += n;
  return text.substr(i);
}
