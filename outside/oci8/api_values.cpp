// Value conversion between OCI buffers and PostgreSQL text: the OCI types a define or bind
// may have, numbers and dates in Oracle's text forms, LOB locators and objects.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "outside/oci8/api_values.h"
#include "outside/oci8/api_support.h"
#include "outside/oci8/lob.h"
#include "outside/oci8/object.h"
#include "outside/oci8/piecewise.h"

namespace vek::oci8::api {
namespace {

// Seventeen significant digits are enough for any double to survive the trip through text, at the
// price of forms such as 0.10000000000000001 for 0.1.
std::string format_double(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// Oracle writes numbers without trailing zeros and without a leading zero before the point.
std::string oracle_number_text(std::string s) {
  // Zeros are stripped only behind a decimal point, so 100 keeps its zeros while 1.500 becomes 1.5
  // and 2.000 becomes 2. Text with an exponent is left alone, since its last zeros may belong to
  // the exponent, as in 1.5e10.
  if (s.find('.') != std::string::npos && s.find('e') == std::string::npos &&
      s.find('E') == std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  // 0.5 becomes .5 here, and the next line turns -0.5 into -.5; a plain 0 has no point and is
  // kept.
  if (s.rfind("0.", 0) == 0) s.erase(0, 1);
  if (s.rfind("-0.", 0) == 0) s.erase(1, 1);
  // Stripping can use up the whole text, as with .0, and a number must still have a digit.
  if (s.empty() || s == "-") s = "0";
  return s;
}

// Gives DD-MON-YY and drops the time of day: 2024-03-05 14:07:09 becomes 05-MAR-24. Text that does
// not start with three numbers joined by dashes, or whose month is outside 1 to 12, comes back
// unchanged.
std::string oracle_date_text(const std::string& iso) {
  static const char* const kMon[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                     "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  int y = 0, m = 0, d = 0;
  if (std::sscanf(iso.c_str(), "%d-%d-%d", &y, &m, &d) != 3 || m < 1 || m > 12) return iso;
  char buf[32];
  // The double modulo keeps the two-digit year within 0 to 99 even when y is negative.
  std::snprintf(buf, sizeof buf, "%02d-%s-%02d", d, kMon[m - 1], ((y % 100) + 100) % 100);
  return buf;
}

// The value of each hex digit; -1 for the other characters.
struct HexTable {
  signed char v[256];
  HexTable() {
    for (int c = 0; c < 256; ++c) v[c] = -1;
    for (int c = 0; c < 10; ++c) v['0' + c] = static_cast<signed char>(c);
    for (int c = 0; c < 6; ++c) {
      v['a' + c] = static_cast<signed char>(10 + c);
      v['A' + c] = static_cast<signed char>(10 + c);
    }
  }
};
// Filled once during static initialization and only read afterwards.
const HexTable kHexValue;

// A character that is no hex digit counts as 0, so malformed input still decodes to the expected
// number of bytes. The cast to unsigned char keeps the index within 0 to 255 where char is signed.
int hexval(char c) {
  const int v = kHexValue.v[static_cast<unsigned char>(c)];
  return v < 0 ? 0 : v;
}

// Reports a length through whichever of the two pointers is set. The 16-bit one stops at 65535
// instead of wrapping around to a small number.
void set_len(const Target& t, size_t n) {
  if (t.len16 != nullptr) *t.len16 = static_cast<ub2>(n > 65535 ? 65535 : n);
  if (t.len32 != nullptr) *t.len32 = static_cast<ub4>(n);
}

}  // namespace

std::string upper(std::string s) {
  // toupper is undefined for negative values other than EOF, hence the cast to unsigned char
  // first.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Decodes the \x hex form, so \x4142 gives the two bytes AB; an odd last digit is dropped. Text
// without the prefix is taken as the bytes themselves.
std::string bytea_bytes(const char* v, size_t n) {
  if (n >= 2 && v[0] == '\\' && v[1] == 'x') {
    std::string out((n - 2) / 2, '\0');
    char* o = out.data();
    for (size_t i = 2; i + 1 < n; i += 2) {
      *o++ = static_cast<char>(hexval(v[i]) * 16 + hexval(v[i + 1]));
    }
    return out;
  }
  return std::string(v, n);
}

// Stores one value; returns 0, 1405 (NULL without indicator), 1406 (truncated), or an error.
int store(const Target& t, const char* v, size_t n, bool is_null, Oid type) {
  // Cleared first, so a code left from an earlier row cannot be mistaken for this one's.
  if (t.rcode != nullptr) *t.rcode = 0;
  if (is_null) {
    // With an indicator, NULL is a normal result: the indicator says -1, the length is 0 and the
    // buffer keeps its old contents. Without one the caller has no other way to learn of it, so
    // 1405 is returned.
    if (t.ind != nullptr) {
      *t.ind = -1;
      set_len(t, 0);
      return 0;
    }
    if (t.rcode != nullptr) *t.rcode = 1405;
    return 1405;
  }
  if (t.ind != nullptr) *t.ind = 0;
  auto put_raw = [&](const char* data, size_t size, bool terminate) {
    // a terminated value needs a byte for its terminator: a buffer of 0 bytes takes nothing
    const size_t cap = t.cap < 0 ? 0 : static_cast<size_t>(t.cap);
    // A terminated value in a buffer of 10 bytes has room for 9, which also keeps the terminator
    // written below inside the buffer.
    const size_t room = terminate ? (cap > 0 ? cap - 1 : 0) : cap;
    const size_t k = std::min(room, size);
    if (t.buf != nullptr && k > 0) std::memcpy(t.buf, data, k);
    if (terminate && t.cap > 0) static_cast<char*>(t.buf)[k] = '\0';
    // The length is the number of bytes stored, without the terminator, also when the value was
    // cut.
    set_len(t, k);
    if (k < size) {
      // On truncation the indicator carries the full length: 12 bytes into a buffer of 5 give 12.
      // A length above 32767 does not fit an sb2 and is shown as -2.
      if (t.ind != nullptr) *t.ind = size > 32767 ? sb2{-2} : static_cast<sb2>(size);
      if (t.rcode != nullptr) *t.rcode = 1406;
      return 1406;
    }
    return 0;
  };
  auto put_bytes = [&](const std::string& s, bool terminate) {
    return put_raw(s.data(), s.size(), terminate);
  };
  switch (t.dty) {
    case SQLT_STR:
    case SQLT_CHR:
    case SQLT_AFC:
    case SQLT_VCS:
    case SQLT_LNG:
    case SQLT_RID: {
      std::string s(v, n);
      // Numbers and dates take Oracle's look only for character targets; the numeric and date
      // cases below parse the server's text directly.
      if (type == kNumeric) s = oracle_number_text(s);
      if (type == kTimestamp || type == kTimestampTz || type == kDate) s = oracle_date_text(s);
      // Binary data in a character target becomes upper-case hex, two characters per byte. kBytea
      // arrives in the server's text form and is decoded first, while kRawBytea already holds the
      // bytes.
      if (type == kBytea || type == kRawBytea) {
        std::string b = type == kBytea ? bytea_bytes(v, n) : std::string(v, n), hex;
        static const char* kHex = "0123456789ABCDEF";
        for (char ch : b) {
          const auto c = static_cast<unsigned char>(ch);
          hex += kHex[c >> 4];
          hex += kHex[c & 15];
        }
        s = hex;
      }
      // Fixed-length CHAR is padded with blanks to the full buffer, so its reported length is the
      // capacity. A longer value is left for put_raw to truncate.
      if (t.dty == SQLT_AFC && s.size() < static_cast<size_t>(std::max(t.cap, 0))) {
        s.resize(static_cast<size_t>(t.cap), ' ');
      }
      return put_bytes(s, t.dty == SQLT_STR);
    }
    case SQLT_INT:
    case SQLT_UIN: {
      // the value rounded to an integer, as a signed and as an unsigned 64-bit one
      long long x = 0;
      // Kept apart from x because values from 2^63 up to 2^64 - 1 fit only the unsigned form.
      unsigned long long ux = 0;
      bool fits_signed = true, fits_unsigned = true;
      // plain digits, the server's usual text, read in place
      const auto plain = std::from_chars(v, v + n, x);
      // The whole text must be consumed: for 12.5 the parse stops at the point, and the branches
      // below take over.
      if (plain.ec == std::errc() && plain.ptr == v + n) {
        ux = static_cast<unsigned long long>(x);
        fits_unsigned = x >= 0;
      } else if (const std::string s(v, n); s.find_first_of(".eE") == std::string::npos) {
        // strtoll sets errno on overflow but does not clear it on success, so it must be zeroed
        // before each call.
        errno = 0;
        x = std::strtoll(s.c_str(), nullptr, 10);  // exact, also beyond 2^53
        fits_signed = errno != ERANGE;
        // strtoull accepts a minus sign and wraps, turning -1 into 18446744073709551615 without an
        // error, so the sign has to be checked separately.
        const bool negative = fits_signed ? x < 0 : s.find('-') != std::string::npos;
        errno = 0;
        ux = std::strtoull(s.c_str(), nullptr, 10);
        fits_unsigned = !negative && errno != ERANGE;
      } else {
        // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
        const double r = std::round(std::strtod(s.c_str(), nullptr));
        // Converting an out-of-range double to an integer is undefined, so both ranges are tested
        // before the casts. The upper bounds are exclusive, as 2^63 and 2^64 are exactly
        // representable doubles but one too large for the integers.
        fits_signed = r >= -0x1p63 && r < 0x1p63;
        fits_unsigned = r > -1 && r < 0x1p64;
        if (fits_signed) x = static_cast<long long>(r);
        if (fits_unsigned) ux = static_cast<unsigned long long>(r);
      }
      bool overflow = !fits_signed;
      switch (t.cap) {
        case 1:
          // The same value can fit one type and not the other: 200 overflows a one-byte SQLT_INT
          // but not a SQLT_UIN. The low bytes are stored even on overflow, and 1455 tells the
          // caller.
          overflow = overflow || (t.dty == SQLT_INT ? (x < -128 || x > 127) : (x < 0 || x > 255));
          *static_cast<sb1*>(t.buf) = static_cast<sb1>(x);
          break;
        case 2:
          overflow =
              overflow || (t.dty == SQLT_INT ? (x < -32768 || x > 32767) : (x < 0 || x > 65535));
          *static_cast<sb2*>(t.buf) = static_cast<sb2>(x);
          break;
        case 4:
          overflow = overflow || (t.dty == SQLT_INT ? (x < INT32_MIN || x > INT32_MAX)
                                                    : (x < 0 || x > UINT32_MAX));
          *static_cast<sb4*>(t.buf) = static_cast<sb4>(x);
          break;
        case 8:
          if (t.dty == SQLT_INT) {
            std::memcpy(t.buf, &x, 8);
          } else {
            // Replaces the signed verdict, since 18446744073709551615 overflows x yet is a valid
            // eight-byte SQLT_UIN.
            overflow = !fits_unsigned;
            std::memcpy(t.buf, &ux, 8);
          }
          break;
        default:
          return 3115;
      }
      set_len(t, static_cast<size_t>(t.cap));
      return overflow ? 1455 : 0;
    }
    case SQLT_FLT: {
      // read in place (correctly rounded, as strtod); other texts go through strtod
      double d = 0;
      const auto read = std::from_chars(v, v + n, d);
      if (read.ec != std::errc() || read.ptr != v + n)
        d = std::strtod(std::string(v, n).c_str(), nullptr);
      // The buffer size alone chooses between float and double; other sizes are refused before
      // anything is written.
      if (t.cap == 4) {
        *static_cast<float*>(t.buf) = static_cast<float>(d);
      } else if (t.cap == 8) {
        std::memcpy(t.buf, &d, 8);
      } else {
        return 3115;
      }
      set_len(t, static_cast<size_t>(t.cap));
      return 0;
    }
    case SQLT_DAT: {
      int y = 0, mo = 0, d = 0, h = 0, mi = 0;
      double sec = 0;
      // Fields missing from the text stay 0, so a plain date gets midnight.
      std::sscanf(std::string(v, n).c_str(), "%d-%d-%d %d:%d:%lf", &y, &mo, &d, &h, &mi, &sec);
      if (t.cap < 7) return 3115;
      auto* b = static_cast<ub1*>(t.buf);
      // Oracle's seven-byte date adds 100 to century and year and 1 to hour, minute and second.
      // 2024-03-05 14:07:09.6 is stored as 120, 124, 3, 5, 15, 8, 10, the fraction being cut off.
      b[0] = static_cast<ub1>(y / 100 + 100);
      b[1] = static_cast<ub1>(y % 100 + 100);
      b[2] = static_cast<ub1>(mo);
      b[3] = static_cast<ub1>(d);
      b[4] = static_cast<ub1>(h + 1);
      b[5] = static_cast<ub1>(mi + 1);
      b[6] = static_cast<ub1>(static_cast<int>(sec) + 1);
      set_len(t, 7);
      return 0;
    }
    case SQLT_BIN:
    case SQLT_LBI:
    case SQLT_LVB:
      if (type == kBytea) return put_bytes(bytea_bytes(v, n), false);
      return put_raw(v, n, false);
    case SQLT_BLOB:
    case SQLT_CLOB: {
      // For LOBs the buffer holds a pointer to a locator, not data. The locator must already
      // exist; its content is replaced whole and its read position goes back to 0, as the old one
      // belonged to the previous content.
      auto* loc = *static_cast<OCILobLocator**>(t.buf);
      if (loc == nullptr || loc->magic != kMagic) return 3115;
      loc->data = type == kBytea ? bytea_bytes(v, n) : std::string(v, n);
      loc->is_clob = t.dty == SQLT_CLOB;
      loc->empty = false;
      loc->read_pos = 0;
      return 0;
    }
    default:
      return 3115;
  }
}

// The parameter value of a bind for one iteration.
bool load(OCIBind& b, ub4 iter, Param& out, OCIError* err, sword& status) {
  // Piecewise data takes precedence: when load_pieces returns true, neither the bind's type nor
  // its callback or buffer is looked at here.
  if (vek::oci8::load_pieces(b, out)) return true;
  if (b.dty == SQLT_NTY) return vek::oci8::load_object(b, iter, out, err, status);
  const void* base = b.value;
  sb4 size = b.size;
  const sb2* ind = nullptr;
  ub4 len = 0;
  bool have_len = false;
  if (b.in_cb != nullptr) {
    dvoid* buf = nullptr;
    ub4 alen = 0;
    ub1 piece = OCI_ONE_PIECE;
    dvoid* indp = nullptr;
    std::string all;
    for (int guard = 0; guard < 100000; ++guard) {
      // Reset on each turn, so a callback that leaves the piece untouched counts as having
      // delivered everything and ends the loop.
      piece = OCI_ONE_PIECE;
      const sb4 rc = b.in_cb(b.in_ctx, &b, iter, 0, &buf, &alen, &piece, &indp);
      if (rc != OCI_CONTINUE) {
        status = fail(err, 1008);
        return false;
      }
      // A NULL indicator on any piece makes the whole value NULL and discards the pieces already
      // collected.
      if (indp != nullptr && *static_cast<sb2*>(indp) == -1) {
        out.value.reset();
        return true;
      }
      if (buf != nullptr) all.append(static_cast<const char*>(buf), alen);
      if (piece == OCI_ONE_PIECE || piece == OCI_LAST_PIECE) break;
    }
    base = all.data();
    size = static_cast<sb4>(all.size());
    len = static_cast<ub4>(all.size());
    have_len = true;
    // Binary data returns before the check for emptiness below, so zero bytes stay an empty value,
    // whereas empty text becomes NULL.
    if (b.dty == SQLT_BIN || b.dty == SQLT_LBI || b.dty == SQLT_LVB || b.dty == SQLT_BLOB) {
      out.value = all;
      out.binary = true;
      return true;
    }
    out.value = all;
    // Going through c_str cuts the text at its first NUL byte, so a terminator counted in the
    // piece length is not sent along.
    if (b.dty == SQLT_STR) out.value = std::string(all.c_str());
    if (out.value->empty()) out.value.reset();
    return true;
  }
  // The stride is the caller's skip when one is set, as for a field inside an array of structs,
  // else the element size: with size 20, iteration 3 starts at byte 60. Indicators and lengths
  // below follow the same scheme with their own skips.
  const size_t vskip = b.skip_value != 0 ? b.skip_value : static_cast<size_t>(std::max(size, 0));
  base = static_cast<const char*>(base) + vskip * iter;
  if (b.ind != nullptr) {
    ind = reinterpret_cast<const sb2*>(static_cast<const char*>(b.ind) +
                                       (b.skip_ind != 0 ? b.skip_ind : sizeof(sb2)) * iter);
  }
  if (b.alen != nullptr) {
    len = *reinterpret_cast<const ub2*>(reinterpret_cast<const char*>(b.alen) +
                                        (b.skip_len != 0 ? b.skip_len : sizeof(ub2)) * iter);
    have_len = true;
  }
  // Tested before the buffer is read, because a NULL element may hold leftover or uninitialized
  // data.
  if (ind != nullptr && *ind == -1) {
    out.value.reset();
    return true;
  }
  const char* p = static_cast<const char*>(base);
  out.binary = false;
  switch (b.dty) {
    case SQLT_STR: {
      // The search for the terminator is bounded by the bind's size, so a value that fills its
      // buffer without one is still read correctly.
      const size_t n = p == nullptr ? 0 : strnlen(p, static_cast<size_t>(std::max(size, 0)));
      if (n == 0) {
        out.value.reset();  // '' is NULL
      } else {
        out.value = std::string(p, n);
      }
      return true;
    }
    case SQLT_CHR:
    case SQLT_AFC:
    case SQLT_VCS:
    case SQLT_LNG:
    case SQLT_RID: {
      size_t n = have_len ? len : static_cast<size_t>(std::max(size, 0));
      // SQLT_VCS starts with its own two-byte length, which overrides both the length array and
      // the bind's size.
      if (b.dty == SQLT_VCS && p != nullptr) {
        n = *reinterpret_cast<const ub2*>(p);
        p += 2;
      }
      // A zero length means NULL for these types too, as Oracle does not tell '' from NULL.
      if (n == 0 || p == nullptr) {
        out.value.reset();
      } else {
        out.value = std::string(p, n);
      }
      return true;
    }
    case SQLT_INT: {
      long long x = 0;
      if (size == 1) x = *reinterpret_cast<const sb1*>(p);
      else if (size == 2) x = *reinterpret_cast<const sb2*>(p);
      else if (size == 4) x = *reinterpret_cast<const sb4*>(p);
      else if (size == 8) std::memcpy(&x, p, 8);
      else {
        status = fail(err, 3115);
        return false;
      }
      out.value = std::to_string(x);
      return true;
    }
    // Read through unsigned types, so a one-byte 255 is sent as 255 and not as -1.
    case SQLT_UIN: {
      unsigned long long x = 0;
      if (size == 1) x = *reinterpret_cast<const ub1*>(p);
      else if (size == 2) x = *reinterpret_cast<const ub2*>(p);
      else if (size == 4) x = *reinterpret_cast<const ub4*>(p);
      else if (size == 8) std::memcpy(&x, p, 8);
      else {
        status = fail(err, 3115);
        return false;
      }
      out.value = std::to_string(x);
      return true;
    }
    case SQLT_FLT: {
      double d = 0;
      if (size == 4) d = *reinterpret_cast<const float*>(p);
      else if (size == 8) std::memcpy(&d, p, 8);
      else {
        status = fail(err, 3115);
        return false;
      }
      out.value = format_double(d);
      return true;
    }
    case SQLT_DAT: {
      const auto* u = reinterpret_cast<const ub1*>(p);
      char buf[40];
      // Undoes the offsets that store applies to SQLT_DAT: 120, 124, 3, 5, 15, 8, 10 reads as
      // 2024-03-05 14:07:09.
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", (u[0] - 100) * 100 + (u[1] - 100),
                    u[2], u[3], u[4] - 1, u[5] - 1, u[6] - 1);
      out.value = buf;
      return true;
    }
    case SQLT_BIN:
    case SQLT_LBI:
    case SQLT_LVB: {
      size_t n = have_len ? len : static_cast<size_t>(std::max(size, 0));
      // SQLT_LVB carries a four-byte length in front of its data, where SQLT_VCS has two.
      if (b.dty == SQLT_LVB && p != nullptr) {
        n = static_cast<size_t>(*reinterpret_cast<const ub4*>(p));
        p += 4;
      }
      if (n == 0) {
        out.value.reset();
      } else {
        out.value = std::string(p, n);
        out.binary = true;
      }
      return true;
    }
    case SQLT_BLOB:
    case SQLT_CLOB: {
      auto* loc = *reinterpret_cast<OCILobLocator* const*>(p);
      if (loc == nullptr || loc->magic != kMagic) {
        status = fail(err, 3115);
        return false;
      }
      // The locator's content is passed on at any length, so an empty LOB does not turn into NULL.
      // Only a BLOB is marked binary.
      out.value = loc->data;
      out.binary = b.dty == SQLT_BLOB;
      return true;
    }
    default:
      status = fail(err, 3115);
      return false;
  }
}

// Writes a returned value into an output bind (RETURNING ... INTO, or a block's IN OUT bind).
int write_back(OCIBind& b, ub4 iter, ub4 index, const char* v, size_t n, bool is_null, Oid type) {
  // Objects are filled attribute by attribute elsewhere and do not pass through store.
  if (b.dty == SQLT_NTY && b.obj_value != nullptr) {
    return vek::oci8::object_define(b.env, b.obj_type, b.obj_value, b.obj_ind, v, n, is_null);
  }
  Target t;
  t.dty = b.dty;
  if (b.out_cb != nullptr) {
    dvoid* buf = nullptr;
    ub4* alenp = nullptr;
    ub1 piece = OCI_ONE_PIECE;
    dvoid* indp = nullptr;
    ub2* rcodep = nullptr;
    // The callback names the place for this iteration and row index. Any answer but OCI_CONTINUE
    // skips the value, and 0 is returned as for a stored one.
    if (b.out_cb(b.out_ctx, &b, iter, index, &buf, &alenp, &piece, &indp, &rcodep) !=
        OCI_CONTINUE) {
      return 0;
    }
    t.buf = buf;
    // The callback's length is used in both directions: it is read here as the capacity, then
    // store overwrites it with the length written.
    t.cap = alenp != nullptr ? static_cast<sb4>(*alenp) : b.size;
    t.len32 = alenp;
    t.ind = static_cast<sb2*>(indp);
    t.rcode = rcodep;
    return store(t, v, n, is_null, type);
  }
  // The strides match those in load, so an IN OUT bind gets its result in the same element its
  // input was read from.
  const size_t vskip = b.skip_value != 0 ? b.skip_value : static_cast<size_t>(std::max(b.size, 0));
  t.buf = static_cast<char*>(b.value) + vskip * iter;
  t.cap = b.size;
  if (b.ind != nullptr) {
    t.ind = reinterpret_cast<sb2*>(static_cast<char*>(b.ind) +
                                   (b.skip_ind != 0 ? b.skip_ind : sizeof(sb2)) * iter);
  }
  if (b.alen != nullptr) {
    t.len16 = reinterpret_cast<ub2*>(reinterpret_cast<char*>(b.alen) +
                                     (b.skip_len != 0 ? b.skip_len : sizeof(ub2)) * iter);
  }
  if (b.rcode != nullptr) {
    t.rcode = reinterpret_cast<ub2*>(reinterpret_cast<char*>(b.rcode) +
                                     (b.skip_rc != 0 ? b.skip_rc : sizeof(ub2)) * iter);
  }
  return store(t, v, n, is_null, type);
}

}  // namespace vek::oci8::api
