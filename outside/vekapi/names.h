// Checks of the names and texts that the description objects and the table calls accept.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace vekapi {

inline constexpr int kLayerInfoNotInitialized = -2;
inline constexpr int kRegInfoNotInitialized = -189;
inline constexpr int kSpatialRefInfoNotInitialized = -257;
inline constexpr int kNotAnIdentifier = -322;

// A regular identifier of at most max_length characters: a letter first, then letters,
// digits, '_', '$' or '#'. Nothing else (no blank, quote, dot or semicolon) gets through.
bool is_identifier(std::string_view name, std::size_t max_length);

// "owner.table" or "table", each part an identifier fitting its field (owner_room and
// table_room bytes with the terminator). Fills the parts when they fit.
bool split_qualified_name(std::string_view name, char* owner, std::size_t owner_room, char* table,
                          std::size_t table_room);

// Copies text (null: empty) into a field of room bytes; false when it does not fit.
inline bool copy_text(char* field, std::size_t room, const char* text) {
  std::size_t n = text == nullptr ? 0 : std::strlen(text);
  if (n >= room) return false;
  if (n > 0) std::memcpy(field, text, n);
  field[n] = '\0';
  return true;
}

// Copies a fixed field, which may lack its terminator, into out of room bytes.
template <std::size_t N>
void copy_field(char* out, const char (&field)[N]) {
  std::size_t n = strnlen(field, N);
  if (n == N) n = N - 1;
  std::memcpy(out, field, n);
  out[n] = '\0';
}

// The tag check of a description object.
template <typename Record>
bool tagged(const Record* record, const char* tag) {
  return record != nullptr && std::memcmp(record->tag, tag, 4) == 0;
}

}  // namespace vekapi
