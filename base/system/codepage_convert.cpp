// The in-place converters of the code-page unit: byte tables, Shift_JIS <-> EUC-JP arithmetic
// and Big5-HKSCS <-> EUC-TW through a UCS-2 work area. Every converter keeps the result with
// its terminating zero inside the caller's capacity and drops a character that does not fit.
#include <array>
#include <cstring>
#include <new>
#include <span>
#include <vector>

#include "base/system/codepage.h"
#include "base/system/codepage_cjk_tables.h"

namespace vek::cp {
namespace {

// Rewrites a zero-terminated string from one byte encoding to another in the caller's own buffer.
// Single-byte pages go through a 128-entry table, and the two Japanese encodings are converted
// into each other by arithmetic on byte pairs. The Chinese pair first decodes the whole text to
// UCS-2 in a work area and then encodes it back over the source, using reverse tables that are
// built once and shared by later calls. What cannot be mapped becomes '?' on the table and UCS-2
// paths, while the Japanese paths copy bytes outside their ranges as they are.
constexpr uint16_t kReplacement = 0xFFFD;
// Cannot clash with a real place: the highest is plane index 3, cell 8835, which packs to 3 << 14
// | 8835 = 57987.
constexpr uint16_t kNoCns = 0xFFFF;
constexpr size_t kFixedWorkArea = 320;

// The text's length, never counting past the last byte that leaves room for the zero.
size_t bounded_length(const char* text, int32_t capacity) {
  if (capacity <= 0) return 0;
  const auto cap = static_cast<size_t>(capacity);
  const size_t n = strnlen(text, cap);
  // Without a zero inside the capacity n equals cap, and the last byte is left out of the count:
  // four characters in a capacity of 4 count as 3.
  return n == cap ? cap - 1 : n;
}

uint8_t byte_at(const char* text, size_t i) { return static_cast<uint8_t>(text[i]); }

// Output that never outgrows capacity - 1 bytes; put() refuses a character that would not fit.
class Output {
 public:
  Output(char* dest, size_t limit) : dest_(dest), limit_(limit) {}
  // Takes a character whole or not at all, so a multi-byte character is never cut in half. It does
  // not refuse further input once full, and a shorter character could still fit after a longer one
  // was dropped, so callers must stop at the first failure to keep the text free of gaps.
  bool put(std::span<const uint8_t> bytes) {
    if (len_ + bytes.size() > limit_) {
      full_ = true;
      return false;
    }
    std::memcpy(dest_ + len_, bytes.data(), bytes.size());
    len_ += bytes.size();
    return true;
  }
  bool put1(uint8_t b) { return put(std::span<const uint8_t>(&b, 1)); }
  bool full() const { return full_; }
  size_t size() const { return len_; }

 private:
  char* dest_;
  size_t limit_;
  size_t len_ = 0;
  bool full_ = false;
};

bool in_range(uint8_t b, uint8_t lo, uint8_t hi) { return b >= lo && b <= hi; }

// Closes the gap between the two trail ranges: 0x40..0x7E gives 0..62 and 0xA1..0xFE gives
// 63..156, matching the 157 columns of a table row.
int big5_trail_index(uint8_t t) {
  if (in_range(t, 0x40, 0x7E)) return t - 0x40;
  if (in_range(t, 0xA1, 0xFE)) return 63 + (t - 0xA1);
  return -1;
}

bool big5_lead(uint8_t b) { return in_range(b, 0x88, 0xFE) && b != 0x8C; }

// Decoders fill work with one UCS-2 character per character of the text.
size_t decode_big5(const char* text, size_t n, uint16_t* work) {
  size_t out = 0;
  for (size_t i = 0; i < n;) {
    const uint8_t b = byte_at(text, i);
    if (b < 0x80) {
      work[out++] = b;
      ++i;
      continue;
    }
    // A lead byte that ends the text gets -1 here, so the byte after the text is never taken as
    // its trail.
    const int trail = i + 1 < n ? big5_trail_index(byte_at(text, i + 1)) : -1;
    if (!big5_lead(b) || trail < 0) {
      // Only the bad byte is consumed, so an ASCII byte behind it survives: 0x80 0x41 gives the
      // replacement and then 'A'.
      work[out++] = kReplacement;
      ++i;
      continue;
    }
    // Lead 0xA4 with trail 0x40 is row 28, column 0, so entry 28 * 157 = 4396. The checks above
    // keep the index inside the table's rows.
    const uint16_t u = kBig5ToUcs[static_cast<size_t>((b - kBig5FirstLead) * kBig5Trails + trail)];
    work[out++] = u != 0 ? u : kReplacement;
    i += 2;
  }
  return out;
}

bool euc_byte(uint8_t b) { return in_range(b, 0xA1, 0xFE); }

// Plane bytes after 0x8E: planes 1, 2, 3 and 15 (written 0xB0 here).
int euctw_plane_index(uint8_t p) {
  switch (p) {
    case 0xA1:
      return 0;
    case 0xA2:
      return 1;
    case 0xA3:
      return 2;
    case 0xB0:
      return 3;
    default:
      return -1;
  }
}

constexpr std::array<uint8_t, 4> kPlaneBytes = {0xA1, 0xA2, 0xA3, 0xB0};

uint16_t cns_lookup(int plane, uint8_t row, uint8_t col) {
  // Both bytes must already have passed euc_byte: 0xA4 0xA3 is cell 3 * 94 + 2 = 284, and the
  // largest pair gives 8835, the last cell of a plane.
  const size_t cell = static_cast<size_t>((row - 0xA1) * 94 + (col - 0xA1));
  const uint16_t u = kCnsToUcs[static_cast<size_t>(plane) * kCnsCells + cell];
  return u != 0 ? u : kReplacement;
}

size_t decode_euctw(const char* text, size_t n, uint16_t* work) {
  size_t out = 0;
  for (size_t i = 0; i < n;) {
    const uint8_t b = byte_at(text, i);
    if (b < 0x80) {
      work[out++] = b;
      ++i;
    } else if (euc_byte(b) && i + 1 < n && euc_byte(byte_at(text, i + 1))) {
      work[out++] = cns_lookup(0, b, byte_at(text, i + 1));
      i += 2;
    } else if (b == 0x8E && i + 3 < n && euctw_plane_index(byte_at(text, i + 1)) >= 0 &&
               euc_byte(byte_at(text, i + 2)) && euc_byte(byte_at(text, i + 3))) {
      // Plane 1 is accepted in this four-byte form as well as in the two-byte one; encode_euctw
      // writes it back in two bytes.
      work[out++] = cns_lookup(euctw_plane_index(byte_at(text, i + 1)), byte_at(text, i + 2),
                               byte_at(text, i + 3));
      i += 4;
    } else {
      work[out++] = kReplacement;
      ++i;
    }
  }
  return out;
}

void encode_big5(std::span<const uint16_t> work, Output& out) {
  const uint16_t* rev = big5_from_ucs();
  for (const uint16_t u : work) {
    bool ok = false;
    // ASCII has to be handled before the lookup, because the reverse tables leave entries below
    // 0x80 empty and would turn it into '?'.
    if (u < 0x80) {
      ok = out.put1(static_cast<uint8_t>(u));
    } else if (rev[u] != 0) {
      const std::array<uint8_t, 2> two = {static_cast<uint8_t>(rev[u] >> 8),
                                          static_cast<uint8_t>(rev[u])};
      ok = out.put(two);
    } else {
      ok = out.put1('?');
    }
    if (!ok) return;
  }
}

void encode_euctw(std::span<const uint16_t> work, Output& out) {
  const uint16_t* rev = cns_from_ucs();
  for (const uint16_t u : work) {
    bool ok = false;
    if (u < 0x80) {
      ok = out.put1(static_cast<uint8_t>(u));
    } else if (rev[u] != kNoCns) {
      // Unpacks the place built in cns_from_ucs: 0x405F is plane index 1, cell 95, so row and
      // column are both 0xA1 + 1 and the bytes are 0x8E 0xA2 0xA2 0xA2.
      const int plane = rev[u] >> 14;
      const int cell = rev[u] & 0x3FFF;
      const auto row = static_cast<uint8_t>(0xA1 + cell / 94);
      const auto col = static_cast<uint8_t>(0xA1 + cell % 94);
      if (plane == 0) {
        const std::array<uint8_t, 2> two = {row, col};
        ok = out.put(two);
      } else {
        const std::array<uint8_t, 4> four = {0x8E, kPlaneBytes[static_cast<size_t>(plane)], row,
                                             col};
        ok = out.put(four);
      }
    } else {
      ok = out.put1('?');
    }
    if (!ok) return;
  }
}

// Runs decode then encode through a UCS-2 work area of capacity characters: a fixed area
// below 320, an allocated one from 320 on. Out of memory leaves the text unchanged.
template <typename Decode, typename Encode>
void through_ucs2(char* text, int32_t capacity, Decode decode, Encode encode) {
  if (text == nullptr || capacity <= 0) return;
  const size_t n = bounded_length(text, capacity);
  const auto cap = static_cast<size_t>(capacity);
  std::array<uint16_t, kFixedWorkArea> fixed;
  std::vector<uint16_t> allocated;
  uint16_t* work = fixed.data();
  if (cap >= kFixedWorkArea) {
    try {
      allocated.resize(cap);
    } catch (const std::bad_alloc&) {
      return;
    }
    work = allocated.data();
  }
  // A decoder writes at most one character per input byte and n is at most cap - 1, so the work
  // area cannot overflow.
  const size_t chars = decode(text, n, work);
  // Encoding writes over the text it was decoded from, which is no longer read.
  Output out(text, cap - 1);
  encode(std::span<const uint16_t>(work, chars), out);
  text[out.size()] = '\0';
}

}  // namespace

const uint16_t* big5_from_ucs() {
  // Built by the first call and kept until the program ends; the language makes concurrent first
  // calls wait for the one build.
  static const std::vector<uint16_t> table = [] {
    std::vector<uint16_t> rev(65536, 0);
    std::vector<bool> skip(65536, false);
    for (size_t i = 0; i < kBig5ReverseSkipsCount; ++i) skip[kBig5ReverseSkips[i]] = true;
    for (int lead = kBig5FirstLead; lead <= 0xFE; ++lead) {
      for (int t = 0; t < kBig5Trails; ++t) {
        const uint16_t u =
            kBig5ToUcs[static_cast<size_t>((lead - kBig5FirstLead) * kBig5Trails + t)];
        const int trail = t < 63 ? 0x40 + t : 0xA1 + (t - 63);
        const auto code = static_cast<uint16_t>(lead << 8 | trail);
        // The scan runs upward and a filled entry is kept, so of several codes for one character
        // the lowest that is not in the skip list wins. The replacement character is left out so
        // that undecodable input ends as '?'.
        if (u >= 0x80 && u != kReplacement && !skip[code] && rev[u] == 0) rev[u] = code;
      }
    }
    return rev;
  }();
  return table.data();
}

const uint16_t* cns_from_ucs() {
  static const std::vector<uint16_t> table = [] {
    std::vector<uint16_t> rev(65536, kNoCns);
    std::vector<bool> skip(65536, false);
    for (size_t i = 0; i < kCnsReverseSkipsCount; ++i) skip[kCnsReverseSkips[i]] = true;
    for (int plane = 0; plane < kCnsPlanes; ++plane) {
      for (int cell = 0; cell < kCnsCells; ++cell) {
        const uint16_t u = kCnsToUcs[static_cast<size_t>(plane * kCnsCells + cell)];
        const auto place = static_cast<uint16_t>(plane << 14 | cell);
        // Planes are scanned in order, so a character found in several planes gets its place in
        // the earliest, unless the skip list rules that place out.
        if (u >= 0x80 && u != kReplacement && !skip[place] && rev[u] == kNoCns) rev[u] = place;
      }
    }
    return rev;
  }();
  return table.data();
}

void table_convert(char* text, int32_t capacity, const int32_t* table) {
  if (text == nullptr || table == nullptr || capacity <= 0) return;
  const size_t n = bounded_length(text, capacity);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = byte_at(text, i);
    if (b < 0x80) continue;
    // The table is indexed from byte 0x80, so it needs all 128 entries. One byte replaces one byte
    // and the length stays the same.
    const auto mapped = static_cast<uint8_t>(table[b - 0x80] & 0xFF);
    // A zero entry would end the text early; such a byte has no counterpart.
    text[i] = static_cast<char>(mapped != 0 ? mapped : '?');
  }
}

void sjis_to_eucjp(char* text, int32_t capacity, const int32_t* /*table*/) {
  if (text == nullptr || capacity <= 0) return;
  const size_t n = bounded_length(text, capacity);
  const auto cap = static_cast<size_t>(capacity);
  // The output needs its own area: a one-byte katakana becomes two bytes, so writing in place
  // would overtake bytes not yet read.
  std::array<char, kFixedWorkArea> fixed;
  std::vector<char> allocated;
  char* dest = fixed.data();
  if (cap > kFixedWorkArea) {
    try {
      allocated.resize(cap);
    } catch (const std::bad_alloc&) {
      return;
    }
    dest = allocated.data();
  }
  Output out(dest, cap - 1);
  // The results of put() are ignored below because this condition ends the loop after the first
  // character that did not fit.
  for (size_t i = 0; i < n && !out.full();) {
    const uint8_t s1 = byte_at(text, i);
    if (in_range(s1, 0x81, 0x9F) || in_range(s1, 0xE0, 0xEA)) {
      if (i + 1 >= n) break;  // a lead byte without its trail byte is dropped
      const int s2 = byte_at(text, i + 1);
      // Each lead byte covers two EUC rows, and a trail from 0x9F on selects the second. 0x82 0xA0
      // gives (0x82 - 0x70) * 2 = 0x24 and 0xA0 - 0x7E = 0x22, so 0xA4 0xA2; 0x83 0x41 gives 0x25
      // and 0x22, so 0xA5 0xA2. Leads from 0xE0 use 0xB0 to skip the katakana range.
      const int e1 = ((s1 - (s1 <= 0x9F ? 0x70 : 0xB0)) * 2 - (s2 < 0x9F ? 1 : 0)) + 0x80;
      const int e2 = s2 - (s2 >= 0x9F ? 0x7E : s2 > 0x7F ? 0x20 : 0x1F) + 0x80;
      const std::array<uint8_t, 2> two = {static_cast<uint8_t>(e1), static_cast<uint8_t>(e2)};
      out.put(two);
      i += 2;
    } else if (in_range(s1, 0xA0, 0xDF)) {
      const std::array<uint8_t, 2> two = {0x8E, s1};
      out.put(two);
      ++i;
    } else {
      out.put1(s1);
      ++i;
    }
  }
  std::memcpy(text, dest, out.size());
  text[out.size()] = '\0';
}

void eucjp_to_sjis(char* text, int32_t capacity, const int32_t* /*table*/) {
  if (text == nullptr || capacity <= 0) return;
  const size_t n = bounded_length(text, capacity);
  // Never longer than the input, so the output can overwrite the text as it goes.
  size_t o = 0;
  for (size_t i = 0; i < n;) {
    const uint8_t b = byte_at(text, i);
    if (in_range(b, 0xA1, 0xF4)) {
      if (i + 1 >= n) break;  // a lead byte without its trail byte is dropped
      const int j1 = b - 0x80;
      const int j2 = byte_at(text, i + 1) - 0x80;
      // Reverses the arithmetic of sjis_to_eucjp: 0xA4 0xA2 has j1 = 0x24 and j2 = 0x22, giving
      // 0x12 + 0x70 = 0x82 and, for an even row, 0x22 + 0x7E = 0xA0. In odd rows the offset
      // changes above 0x5F so that no trail byte becomes 0x7F.
      const int s1 = ((j1 + 1) >> 1) + (j1 > 0x5E ? 0xB0 : 0x70);
      const int s2 = j2 + (j1 % 2 == 0 ? 0x7E : j2 > 0x5F ? 0x20 : 0x1F);
      text[o++] = static_cast<char>(static_cast<uint8_t>(s1));
      text[o++] = static_cast<char>(static_cast<uint8_t>(s2));
      i += 2;
    } else if (b == 0x8E) {
      if (i + 1 >= n) break;
      // Dropping the 0x8E prefix shrinks two bytes to one, which only widens the gap between
      // reading and writing.
      text[o++] = text[i + 1];
      i += 2;
    } else {
      text[o++] = text[i++];
    }
  }
  text[o] = '\0';
}

void big5_to_euctw(char* text, int32_t capacity, const int32_t* /*table*/) {
  // A two-byte Big5 character can need four bytes in EUC-TW, so the result can outgrow the text
  // and lose its tail when the capacity is short.
  through_ucs2(text, capacity, decode_big5, encode_euctw);
}

void euctw_to_big5(char* text, int32_t capacity, const int32_t* /*table*/) {
  through_ucs2(text, capacity, decode_euctw, encode_big5);
}

}  // namespace vek::cp
