// Oracle numbers in their 22-byte form: a length byte, an exponent byte (sign and power of
// 100), then up to 20 base-100 digits (positive: digit + 1; negative: 101 - digit, ended by
// 102 when shorter than 20). Converted through decimal text, so integers stay exact and a
// double goes in as its shortest round-trip decimal.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "outside/oci8/api_support.h"
#include "outside/oci8/object.h"

using namespace vek::oci8::api;

namespace vek::oci8 {

namespace {

// Two functions carry the conversions: number_from_text parses decimal text, lines its digits up
// in pairs around the point and packs them, and number_to_text unpacks the bytes into plain
// decimal text without an exponent. The exported calls sit on top and add argument checks, size
// dispatch and range checks, so a change to the packing needs a matching change in the unpacking.
// An integer goes in through std::to_string and comes out through strtoll or strtoull, a real
// through std::to_chars and strtof or strtod.
constexpr int kMaxDigits = 20;  // base-100 mantissa digits
// Within these limits the exponent byte never crosses the sign bit: a positive number gets 0xC1 -
// 65 = 0x80 up to 0xC1 + 62 = 0xFF, a negative one 0x3E - 62 = 0x00 up to 0x3E + 65 = 0x7F.
constexpr int kMinExponent = -65;
constexpr int kMaxExponent = 62;

void set_zero(OCINumber& n) {
  std::memset(n.OCINumberPart, 0, sizeof n.OCINumberPart);
  n.OCINumberPart[0] = 1;
  n.OCINumberPart[1] = 0x80;
}

}  // namespace

// Returns false for text that is not one whole number or is too large; n is written after the last
// of those checks, so a failed call leaves it as it was. 123.45 gives digits 12345 and point 3, is
// padded to 012345, and becomes the pairs 1, 23, 45 with exponent 1, stored as 4, 0xC2, 2, 24, 46.
bool number_from_text(const std::string& text, OCINumber& n) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  std::string digits;  // all decimal digits, point removed
  long point = -1;     // digits before the point
  bool any = false;
  for (; i < text.size(); ++i) {
    const char ch = text[i];
    if (ch >= '0' && ch <= '9') {
      digits.push_back(ch);
      any = true;
    } else if (ch == '.' && point < 0) {
      point = static_cast<long>(digits.size());
    } else {
      break;
    }
  }
  if (!any) return false;
  if (point < 0) point = static_cast<long>(digits.size());
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    char* end = nullptr;
    // strtol also takes the plus sign that to_chars writes, as in 1e+23. The bound of 1000 keeps
    // point small and turns away the value strtol returns on overflow.
    const long e = std::strtol(text.c_str() + i + 1, &end, 10);
    if (end == text.c_str() + i + 1 || e > 1000 || e < -1000) return false;
    point += e;
    i = static_cast<size_t>(end - text.c_str());
  }
  while (i < text.size() && text[i] == ' ') ++i;
  if (i != text.size()) return false;
  // Align on base-100 pairs around the point.
  const size_t lead = static_cast<size_t>(((point % 2) + 2) % 2);
  // The double remainder makes lead 0 or 1 for a negative point too: -3 gives -1, then 1. point +
  // lead is then even, so the division for int_pairs is exact on either side of zero.
  std::string aligned(lead, '0');
  aligned += digits;
  const long int_pairs = (point + static_cast<long>(lead)) / 2;
  if (aligned.size() % 2 != 0) aligned.push_back('0');
  std::vector<int> pairs;
  for (size_t k = 0; k < aligned.size(); k += 2) {
    pairs.push_back((aligned[k] - '0') * 10 + (aligned[k + 1] - '0'));
  }
  long exponent = int_pairs - 1;
  size_t first = 0;
  // The first stored digit must not be zero, so each zero pair dropped lowers the exponent: 0.001
  // starts as 0, 0, 10 with exponent 0 and ends as 10 with exponent -2.
  while (first < pairs.size() && pairs[first] == 0) {
    ++first;
    --exponent;
  }
  if (first == pairs.size()) {
    set_zero(n);
    return true;
  }
  std::vector<int> m(pairs.begin() + static_cast<long>(first), pairs.end());
  if (m.size() > kMaxDigits) {
    const bool up = m[kMaxDigits] >= 50;
    m.resize(kMaxDigits);
    // The carry runs leftward and stops at the first digit that stays under 100. When all twenty
    // were 99 they become 1 followed by zeros and the exponent grows by one, so the range check
    // has to come after this loop.
    for (size_t k = m.size(); up && k-- > 0;) {
      if (++m[k] < 100) break;
      m[k] = 0;
      if (k == 0) {
        m.insert(m.begin(), 1);
        m.pop_back();
        ++exponent;
      }
    }
  }
  while (!m.empty() && m.back() == 0) m.pop_back();
  if (exponent > kMaxExponent) return false;
  if (exponent < kMinExponent) {
    set_zero(n);  // below the smallest number: zero
    return true;
  }
  std::memset(n.OCINumberPart, 0, sizeof n.OCINumberPart);
  ub1* b = n.OCINumberPart;
  size_t len = 1;
  if (negative) {
    b[1] = static_cast<ub1>(0x3E - exponent);
    for (int d : m) b[++len] = static_cast<ub1>(101 - d);
    if (m.size() < kMaxDigits) b[++len] = 102;
  } else {
    b[1] = static_cast<ub1>(0xC1 + exponent);
    for (int d : m) b[++len] = static_cast<ub1>(d + 1);
  }
  b[0] = static_cast<ub1>(len);
  return true;
}

std::string number_to_text(const OCINumber& n) {
  const ub1* b = n.OCINumberPart;
  const size_t len = b[0];
  // An unset length reads as zero here, so a caller that must tell NULL apart has to check first.
  // 0x80 alone does not mean zero: a positive number with exponent -65 has the same byte but a
  // longer length.
  if (len < 1 || len > 21 || (len == 1 && b[1] == 0x80)) return "0";
  const bool negative = (b[1] & 0x80) == 0;
  const long exponent = negative ? 0x3E - static_cast<long>(b[1]) : static_cast<long>(b[1]) - 0xC1;
  std::vector<int> m;
  for (size_t k = 2; k <= len; ++k) {
    if (negative && b[k] == 102) break;
    m.push_back(negative ? 101 - b[k] : b[k] - 1);
  }
  std::string digits;
  for (int d : m) {
    digits.push_back(static_cast<char>('0' + d / 10));
    digits.push_back(static_cast<char>('0' + d % 10));
  }
  // Digits 012345 with exponent 1 give point 4, so the text splits into 0123 and 45 and reads
  // 123.45 once the outer zeros are stripped.
  const long point = 2 * (exponent + 1);  // digits before the point
  std::string int_part, frac_part;
  if (point <= 0) {
    int_part = "0";
    frac_part = std::string(static_cast<size_t>(-point), '0') + digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    int_part = digits + std::string(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    int_part = digits.substr(0, static_cast<size_t>(point));
    frac_part = digits.substr(static_cast<size_t>(point));
  }
  const size_t nz = int_part.find_first_not_of('0');
  int_part = nz == std::string::npos ? "0" : int_part.substr(nz);
  while (!frac_part.empty() && frac_part.back() == '0') frac_part.pop_back();
  std::string out = negative ? "-" : "";
  out += int_part;
  if (!frac_part.empty()) out += "." + frac_part;
  return out;
}

}  // namespace vek::oci8

namespace {

sword overflow(OCIError* err) { return fail(err, 22053, "ORA-22053: overflow error"); }

// std::in_range compares by value whatever the signs, so -1 is refused for an unsigned T instead
// of wrapping. memcpy lets rsl be unaligned.
template <typename T, typename V>
sword put_int(V v, dvoid* rsl, OCIError* err) {
  if (!std::in_range<T>(v)) return overflow(err);
  const T out = static_cast<T>(v);
  std::memcpy(rsl, &out, sizeof out);
  return OCI_SUCCESS;
}

// v into an integer of len bytes, signed or not; 22053 when it does not fit.
template <typename V>
sword put_sized(V v, uword len, bool is_signed, dvoid* rsl, OCIError* err) {
  switch (len) {
    case 1:
      return is_signed ? put_int<int8_t>(v, rsl, err) : put_int<uint8_t>(v, rsl, err);
    case 2:
      return is_signed ? put_int<int16_t>(v, rsl, err) : put_int<uint16_t>(v, rsl, err);
    case 4:
      return is_signed ? put_int<int32_t>(v, rsl, err) : put_int<uint32_t>(v, rsl, err);
    case 8:
      return is_signed ? put_int<int64_t>(v, rsl, err) : put_int<uint64_t>(v, rsl, err);
    default:
      return fail(err, 21560, "ORA-21560: argument rsl_length is null, invalid, or out of range");
  }
}

}  // namespace

extern "C" {

OCI8_EXPORT sword OCINumberFromInt(OCIError* err, const dvoid* inum, uword inum_length,
                                   uword inum_s_flag, OCINumber* number) {
  if (inum == nullptr || number == nullptr)
    return fail(err, 21560, "ORA-21560: argument is null, invalid, or out of range");
  std::string digits;
  const bool is_signed = (inum_s_flag & OCI_NUMBER_SIGNED) != 0;
  switch (inum_length) {
    case 1:
      digits = is_signed ? std::to_string(*static_cast<const sb1*>(inum))
                         : std::to_string(*static_cast<const ub1*>(inum));
      break;
    case 2:
      digits = is_signed ? std::to_string(*static_cast<const sb2*>(inum))
                         : std::to_string(*static_cast<const ub2*>(inum));
      break;
    case 4:
      digits = is_signed ? std::to_string(*static_cast<const sb4*>(inum))
                         : std::to_string(*static_cast<const ub4*>(inum));
      break;
    case 8: {
      if (is_signed) {
        int64_t v = 0;
        std::memcpy(&v, inum, 8);
        digits = std::to_string(v);
      } else {
        uint64_t v = 0;
        std::memcpy(&v, inum, 8);
        digits = std::to_string(v);
      }
      break;
    }
    default:
      return fail(err, 21560, "ORA-21560: argument inum_length is null, invalid, or out of range");
  }
  return vek::oci8::number_from_text(digits, *number) ? OCI_SUCCESS : overflow(err);
}

OCI8_EXPORT sword OCINumberToInt(OCIError* err, const OCINumber* number, uword rsl_length,
                                 uword rsl_flag, dvoid* rsl) {
  if (number == nullptr || rsl == nullptr) {
    return fail(err, 21560, "ORA-21560: argument is null, invalid, or out of range");
  }
  // the integer part, toward zero
  std::string digits = vek::oci8::number_to_text(*number);
  if (const size_t dot = digits.find('.'); dot != std::string::npos) digits.resize(dot);
  // -0.5 is cut to -0; dropping the sign sends it down the unsigned path as plain zero.
  if (digits == "-0" || digits == "-") digits = "0";
  const bool is_signed = (rsl_flag & OCI_NUMBER_SIGNED) != 0;
  // The strto functions set errno on overflow but do not reset it, so an old ERANGE would
  // otherwise look like a new one. Values without a sign go through strtoull to reach the upper
  // half of the unsigned 64-bit range.
  errno = 0;
  if (digits[0] == '-') {
    const long long v = std::strtoll(digits.c_str(), nullptr, 10);
    return errno == ERANGE ? overflow(err) : put_sized(v, rsl_length, is_signed, rsl, err);
  }
  const unsigned long long v = std::strtoull(digits.c_str(), nullptr, 10);
  return errno == ERANGE ? overflow(err) : put_sized(v, rsl_length, is_signed, rsl, err);
}

OCI8_EXPORT sword OCINumberFromReal(OCIError* err, const dvoid* rnum, uword rnum_length,
                                    OCINumber* number) {
  if (rnum == nullptr || number == nullptr)
    return fail(err, 21560, "ORA-21560: argument is null, invalid, or out of range");
  char buf[512];
  std::to_chars_result r{};
  if (rnum_length == sizeof(float)) {
    float v = 0;
    std::memcpy(&v, rnum, sizeof v);
    if (!std::isfinite(v)) return overflow(err);
    // The float overload writes 0.1f as 0.1; widening to double first would bring in digits the
    // float never had.
    r = std::to_chars(buf, buf + sizeof buf, v);
  } else if (rnum_length == sizeof(double)) {
    double v = 0;
    std::memcpy(&v, rnum, sizeof v);
    if (!std::isfinite(v)) return overflow(err);
    r = std::to_chars(buf, buf + sizeof buf, v);
  } else {
    return fail(err, 21560, "ORA-21560: argument rnum_length is null, invalid, or out of range");
  }
  if (r.ec != std::errc()) return overflow(err);
  // A finite value of 1e126 or more ends in 22053, while one too small for the format is stored as
  // zero and succeeds.
  return vek::oci8::number_from_text(std::string(buf, r.ptr), *number) ? OCI_SUCCESS
                                                                       : overflow(err);
}

OCI8_EXPORT sword OCINumberToReal(OCIError* err, const OCINumber* number, uword rsl_length,
                                  dvoid* rsl) {
  if (number == nullptr || rsl == nullptr)
    return fail(err, 21560, "ORA-21560: argument is null, invalid, or out of range");
  const std::string digits = vek::oci8::number_to_text(*number);
  if (rsl_length == sizeof(float)) {
    const float v = std::strtof(digits.c_str(), nullptr);
    std::memcpy(rsl, &v, sizeof v);
    return OCI_SUCCESS;
  }
  if (rsl_length == sizeof(double)) {
    const double v = std::strtod(digits.c_str(), nullptr);
    std::memcpy(rsl, &v, sizeof v);
    return OCI_SUCCESS;
  }
  return fail(err, 21560, "ORA-21560: argument rsl_length is null, invalid, or out of range");
}

}  // extern "C"
