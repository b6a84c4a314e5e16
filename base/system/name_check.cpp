// Name checks and case mapping: code-page aware mapping that steps over multi-byte
// characters, plain mapping in the process locale, trimming and the name-character check.
#include <cctype>
#include <cstring>
#include <string_view>

#include "vek/tqs_names.h"

namespace {

// Changes case in place, trims blanks and checks names, working on zero-terminated strings. The
// exported mapping functions choose upper or lower as the map and pass it to map_in_codepage,
// which applies it to single-byte characters and steps over longer ones; the Cpg pair goes through
// map_through_own, which adds a conversion before and after where one is needed. The two plain
// functions apply the same maps to each byte without looking at a code page. Case itself follows
// the C locale of the process in all of them.
template <typename Map>
char* map_in_codepage(char* s, const CODEPAGE_DESC* cp, Map map) {
  if (s == nullptr) return s;
  if (cp == nullptr || cp->kind == CODEPAGE_SINGLE_BYTE) {
    for (char* p = s; *p != '\0'; ++p) *p = map(*p);
    return s;
  }
  const size_t n = std::strlen(s);
  for (size_t i = 0; i < n; ++i) {
    // The last byte has no successor, so 0 is passed in place of reading on.
    const int next = i + 1 < n ? static_cast<unsigned char>(s[i + 1]) : 0;
    // The answer is the number of bytes to step over: 0 maps this byte, 1 skips a two-byte
    // character, anything else skips four bytes. With a lead byte at 2 and an answer of 1, i
    // becomes 3 and the loop carries on at 4. A character cut off at the end pushes i past n,
    // which ends the loop.
    switch (CODEPAGE_isleadbyte(cp, static_cast<unsigned char>(s[i]), next)) {
      case 0:
        s[i] = map(s[i]);
        break;
      case 1:
        i += 1;
        break;
      default:
        i += 3;
        break;
    }
  }
  return s;
}

// The cast matters: the ctype functions are undefined for negative values, which bytes from 128 up
// would give where char is signed.
char upper(char c) {
  const auto u = static_cast<unsigned char>(c);
  return std::islower(u) != 0 ? static_cast<char>(std::toupper(u)) : c;
}

char lower(char c) {
  const auto u = static_cast<unsigned char>(c);
  return std::isupper(u) != 0 ? static_cast<char>(std::tolower(u)) : c;
}

// A null info leaves the string unmapped, unlike a null code page in map_in_codepage, which maps
// byte by byte.
template <typename Map>
char* map_through_own(char* s, int32_t capacity, const CODEPAGE_INFO* info, Map map) {
  if (s == nullptr || info == nullptr) return s;
  if (info->convert == 0) return map_in_codepage(s, &info->own, map);
  // The mapping has to sit between the two conversions, because info->own describes the string
  // only in that state. capacity gives both conversions the room of the buffer, as a converted
  // string may differ in length.
  CODEPAGE_tonative(s, capacity, info);
  map_in_codepage(s, &info->own, map);
  CODEPAGE_tocpg(s, capacity, info);
  return s;
}

// A carriage return does not count as blank, so it also stops the trimming.
bool is_blank(char c) { return c == ' ' || c == '\n' || c == '\t'; }

// The set is spelled out so that the check does not change with the locale, as isalnum would.
constexpr std::string_view kNameChars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";

}  // namespace

extern "C" {

VEK_EXPORT char* TQS_ToUpper(char* string, const CODEPAGE_DESC* cp) {
  return map_in_codepage(string, cp, upper);
}

VEK_EXPORT char* TQS_ToLower(char* string, const CODEPAGE_DESC* cp) {
  return map_in_codepage(string, cp, lower);
}

VEK_EXPORT char* TQS_CpgToUpper(char* string, int32_t capacity, const CODEPAGE_INFO* info) {
  return map_through_own(string, capacity, info, upper);
}

VEK_EXPORT char* TQS_CpgToLower(char* string, int32_t capacity, const CODEPAGE_INFO* info) {
  return map_through_own(string, capacity, info, lower);
}

VEK_EXPORT char* TQS_UpperCase(char* string) {
  if (string == nullptr) return string;
  for (char* p = string; *p != '\0'; ++p) *p = upper(*p);
  return string;
}

VEK_EXPORT char* TQS_LowerCase(char* string) {
  if (string == nullptr) return string;
  for (char* p = string; *p != '\0'; ++p) *p = lower(*p);
  return string;
}

// Cuts the end first, then moves the rest to the front. For a blank, ab, a blank and a newline, n
// drops from 5 to 3, start is 1, and 3 bytes move, the last being the terminator. A string of
// blanks alone becomes empty at the first cut.
VEK_EXPORT char* TQS_RemoveSpaces(char* string) {
  if (string == nullptr) return string;
  size_t n = std::strlen(string);
  while (n > 0 && is_blank(string[n - 1])) --n;
  string[n] = '\0';
  size_t start = 0;
  while (start < n && is_blank(string[start])) ++start;
  // Source and target overlap, which memmove allows and memcpy does not.
  if (start > 0) std::memmove(string, string + start, n - start + 1);
  return string;
}

// Returns 0 for an acceptable name and -1 otherwise. The limits of 32 and 14 count bytes, so
// multi-byte characters use up more than one.
VEK_EXPORT int TQS_name_check(const char* name, int32_t kind) {
  if (name == nullptr || *name == '\0') return -1;
  const size_t limit = kind == 1 ? 32 : 14;
  const size_t n = std::strlen(name);
  if (n > limit) return -1;
  for (size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    // Only kind 1 lets bytes from 128 up through, which admits non-ASCII names without checking
    // their characters.
    if (kind == 1 && c >= 128) continue;
    if (kNameChars.find(static_cast<char>(c)) == std::string_view::npos) return -1;
  }
  return 0;
}

}  // extern "C"
