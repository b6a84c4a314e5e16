// The exported OCI functions: handle checks, argument checks, then the session and statement
// work. No C++ exception leaves a function of this file.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <new>

#include "outside/oci8/connection.h"
#include "outside/oci8/handles.h"
#include "outside/oci8/oci.h"
#include "outside/oci8/api_support.h"
#include "outside/oci8/lob.h"
#include "outside/oci8/object.h"
#include "outside/oci8/piecewise.h"
#include "outside/oci8/plsql_seam.h"

using vek::oci8::ColumnDesc;
using vek::oci8::Connection;
using vek::oci8::Cursor;
using vek::oci8::Failure;
using vek::oci8::kMagic;
using vek::oci8::Param;
using vek::oci8::RunResult;
using vek::oci8::StmtKind;
using vek::oci8::ora_text;
using namespace vek::oci8::api;

OCIHandleBase::~OCIHandleBase() {
  for (void* p : extra) std::free(p);
  magic = 0;
}

namespace {

constexpr Oid kBytea = 17;
constexpr Oid kNumeric = 1700;
constexpr Oid kTimestamp = 1114;
constexpr Oid kTimestampTz = 1184;
constexpr Oid kDate = 1082;

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// ---------------------------------------------------------------------------------------
// Value conversion between OCI buffers and PostgreSQL text.

std::string format_double(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// Oracle writes numbers without trailing zeros and without a leading zero before the point.
std::string oracle_number_text(std::string s) {
  if (s.find('.') != std::string::npos && s.find('e') == std::string::npos &&
      s.find('E') == std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  if (s.rfind("0.", 0) == 0) s.erase(0, 1);
  if (s.rfind("-0.", 0) == 0) s.erase(1, 1);
  if (s.empty() || s == "-") s = "0";
  return s;
}

std::string oracle_date_text(const std::string& iso) {
  static const char* const kMon[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                     "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  int y = 0, m = 0, d = 0;
  if (std::sscanf(iso.c_str(), "%d-%d-%d", &y, &m, &d) != 3 || m < 1 || m > 12) return iso;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d-%s-%02d", d, kMon[m - 1], ((y % 100) + 100) % 100);
  return buf;
}

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

std::string bytea_bytes(const char* v, size_t n) {
  if (n >= 2 && v[0] == '\\' && v[1] == 'x') {
    std::string out;
    out.reserve((n - 2) / 2);
    for (size_t i = 2; i + 1 < n; i += 2) {
      out.push_back(static_cast<char>(hexval(v[i]) * 16 + hexval(v[i + 1])));
    }
    return out;
  }
  return std::string(v, n);
}

struct Target {
  void* buf = nullptr;
  sb4 cap = 0;
  ub2 dty = 0;
  sb2* ind = nullptr;
  ub2* len16 = nullptr;
  ub4* len32 = nullptr;
  ub2* rcode = nullptr;
};

void set_len(const Target& t, size_t n) {
  if (t.len16 != nullptr) *t.len16 = static_cast<ub2>(n > 65535 ? 65535 : n);
  if (t.len32 != nullptr) *t.len32 = static_cast<ub4>(n);
}

// Stores one value; returns 0, 1405 (NULL without indicator), 1406 (truncated), or an error.
int store(const Target& t, const char* v, size_t n, bool is_null, Oid type) {
  if (t.rcode != nullptr) *t.rcode = 0;
  if (is_null) {
    if (t.ind != nullptr) {
      *t.ind = -1;
      set_len(t, 0);
      return 0;
    }
    if (t.rcode != nullptr) *t.rcode = 1405;
    return 1405;
  }
  if (t.ind != nullptr) *t.ind = 0;
  auto put_bytes = [&](const std::string& s, bool terminate) {
    // a terminated value needs a byte for its terminator: a buffer of 0 bytes takes nothing
    const size_t cap = t.cap < 0 ? 0 : static_cast<size_t>(t.cap);
    const size_t room = terminate ? (cap > 0 ? cap - 1 : 0) : cap;
    const size_t k = std::min(room, s.size());
    if (t.buf != nullptr && k > 0) std::memcpy(t.buf, s.data(), k);
    if (terminate && t.cap > 0) static_cast<char*>(t.buf)[k] = '\0';
    set_len(t, k);
    if (k < s.size()) {
      if (t.ind != nullptr) *t.ind = s.size() > 32767 ? sb2{-2} : static_cast<sb2>(s.size());
      if (t.rcode != nullptr) *t.rcode = 1406;
      return 1406;
    }
    return 0;
  };
  switch (t.dty) {
    case SQLT_STR:
    case SQLT_CHR:
    case SQLT_AFC:
    case SQLT_VCS:
    case SQLT_LNG:
    case SQLT_RID: {
      std::string s(v, n);
      if (type == kNumeric) s = oracle_number_text(s);
      if (type == kTimestamp || type == kTimestampTz || type == kDate) s = oracle_date_text(s);
      if (type == kBytea) {
        std::string b = bytea_bytes(v, n), hex;
        static const char* kHex = "0123456789ABCDEF";
        for (char ch : b) {
          const auto c = static_cast<unsigned char>(ch);
          hex += kHex[c >> 4];
          hex += kHex[c & 15];
        }
        s = hex;
      }
      if (t.dty == SQLT_AFC && s.size() < static_cast<size_t>(std::max(t.cap, 0))) {
        s.resize(static_cast<size_t>(t.cap), ' ');
      }
      return put_bytes(s, t.dty == SQLT_STR);
    }
    case SQLT_INT:
    case SQLT_UIN: {
      const std::string s(v, n);
      // the value rounded to an integer, as a signed and as an unsigned 64-bit one
      long long x = 0;
      unsigned long long ux = 0;
      bool fits_signed = true, fits_unsigned = true;
      if (s.find_first_of(".eE") == std::string::npos) {
        errno = 0;
        x = std::strtoll(s.c_str(), nullptr, 10);  // exact, also beyond 2^53
        fits_signed = errno != ERANGE;
        const bool negative = fits_signed ? x < 0 : s.find('-') != std::string::npos;
        errno = 0;
        ux = std::strtoull(s.c_str(), nullptr, 10);
        fits_unsigned = !negative && errno != ERANGE;
      } else {
        const double r = std::round(std::strtod(s.c_str(), nullptr));
        fits_signed = r >= -0x1p63 && r < 0x1p63;
        fits_unsigned = r > -1 && r < 0x1p64;
        if (fits_signed) x = static_cast<long long>(r);
        if (fits_unsigned) ux = static_cast<unsigned long long>(r);
      }
      bool overflow = !fits_signed;
      switch (t.cap) {
        case 1:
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
      const double d = std::strtod(std::string(v, n).c_str(), nullptr);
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
      std::sscanf(std::string(v, n).c_str(), "%d-%d-%d %d:%d:%lf", &y, &mo, &d, &h, &mi, &sec);
      if (t.cap < 7) return 3115;
      auto* b = static_cast<ub1*>(t.buf);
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
      return put_bytes(type == kBytea ? bytea_bytes(v, n) : std::string(v, n), false);
    case SQLT_BLOB:
    case SQLT_CLOB: {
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
      piece = OCI_ONE_PIECE;
      const sb4 rc = b.in_cb(b.in_ctx, &b, iter, 0, &buf, &alen, &piece, &indp);
      if (rc != OCI_CONTINUE) {
        status = fail(err, 1008);
        return false;
      }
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
    if (b.dty == SQLT_BIN || b.dty == SQLT_LBI || b.dty == SQLT_LVB || b.dty == SQLT_BLOB) {
      out.value = all;
      out.binary = true;
      return true;
    }
    out.value = all;
    if (b.dty == SQLT_STR) out.value = std::string(all.c_str());
    if (out.value->empty()) out.value.reset();
    return true;
  }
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
  if (ind != nullptr && *ind == -1) {
    out.value.reset();
    return true;
  }
  const char* p = static_cast<const char*>(base);
  out.binary = false;
  switch (b.dty) {
    case SQLT_STR: {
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
      if (b.dty == SQLT_VCS && p != nullptr) {
        n = *reinterpret_cast<const ub2*>(p);
        p += 2;
      }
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
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", (u[0] - 100) * 100 + (u[1] - 100),
                    u[2], u[3], u[4] - 1, u[5] - 1, u[6] - 1);
      out.value = buf;
      return true;
    }
    case SQLT_BIN:
    case SQLT_LBI:
    case SQLT_LVB: {
      size_t n = have_len ? len : static_cast<size_t>(std::max(size, 0));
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
    if (b.out_cb(b.out_ctx, &b, iter, index, &buf, &alenp, &piece, &indp, &rcodep) !=
        OCI_CONTINUE) {
      return 0;
    }
    t.buf = buf;
    t.cap = alenp != nullptr ? static_cast<sb4>(*alenp) : b.size;
    t.len32 = alenp;
    t.ind = static_cast<sb2*>(indp);
    t.rcode = rcodep;
    return store(t, v, n, is_null, type);
  }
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

// ---------------------------------------------------------------------------------------
// Statements.

OCIBind* find_bind(OCIStmt* s, const std::string& name) {
  for (auto& b : s->binds) {
    if (b->name == name) return b.get();
  }
  return nullptr;
}

// Hands the next piece of the waiting dynamic define to the caller's buffer.
sword next_piece(OCIStmt* s, OCIError* err) {
  if (!s->piece_ready) return fail(err, 1002);
  OCIDefine& d = *s->piece_define;
  const int row = s->next_row;
  const int col = static_cast<int>(d.position) - 1;
  s->piece_ready = false;
  const Cursor& cur = *s->cursor;
  const auto at = static_cast<size_t>(row);
  if (cur.null(at, col)) {
    if (s->piece_ind != nullptr) *s->piece_ind = -1;
    if (s->piece_alen != nullptr) *s->piece_alen = 0;
  } else {
    const std::string v = cur.type(col) == kBytea
                              ? bytea_bytes(cur.value(at, col), cur.length(at, col))
                              : std::string(cur.value(at, col), cur.length(at, col));
    const size_t room = s->piece_alen != nullptr ? *s->piece_alen : 0;
    const size_t n = std::min(room, v.size() - std::min(v.size(), s->piece_offset));
    if (n > 0 && s->piece_buf != nullptr) {
      std::memcpy(s->piece_buf, v.data() + s->piece_offset, n);
    }
    s->piece_offset += n;
    if (s->piece_alen != nullptr) *s->piece_alen = static_cast<ub4>(n);
    if (s->piece_ind != nullptr) *s->piece_ind = 0;
    if (s->piece_offset < v.size()) {
      s->piece_kind = OCI_NEXT_PIECE;
      return OCI_NEED_DATA;
    }
  }
  if (s->piece_rcode != nullptr) *s->piece_rcode = 0;
  s->piece_define = nullptr;
  s->next_row += 1;
  s->row_count += 1;
  return OCI_SUCCESS;
}

// Delivers up to nrows rows from the result into the defines.
sword deliver(OCIStmt* s, OCIError* err, ub4 nrows) {
  if (!s->cursor) return fail(err, 1002);
  if (s->piece_define != nullptr) return next_piece(s, err);
  Cursor& cur = *s->cursor;
  const int ncols = cur.fields();
  Failure f;
  const long avail = cur.ensure(static_cast<size_t>(s->next_row), nrows, f);
  if (avail < 0) return fail(err, f);
  const ub4 n = static_cast<ub4>(avail);
  bool warn = false;
  for (auto& d : s->defines) {
    if (d != nullptr && static_cast<int>(d->position) > ncols) return fail(err, 1007);
  }
  for (ub4 i = 0; i < n; ++i) {
    const int row = s->next_row + static_cast<int>(i);
    OCIDefine* dynamic = nullptr;
    for (auto& dp : s->defines) {
      if (dp == nullptr) continue;
      OCIDefine& d = *dp;
      if ((d.mode & OCI_DYNAMIC_FETCH) != 0) {
        dynamic = &d;  // delivered in pieces once the other columns are in
        continue;
      }
      const int col = static_cast<int>(d.position) - 1;
      Target t;
      t.dty = d.dty;
      t.cap = d.size;
      const size_t vskip = d.skip_value != 0 ? d.skip_value : static_cast<size_t>(std::max(d.size, 0));
      t.buf = static_cast<char*>(d.value) + vskip * i;
      if (d.dty == SQLT_BLOB || d.dty == SQLT_CLOB) {
        t.buf = static_cast<char*>(d.value) +
                (d.skip_value != 0 ? d.skip_value : sizeof(OCILobLocator*)) * i;
      }
      if (d.ind != nullptr) {
        t.ind = reinterpret_cast<sb2*>(static_cast<char*>(d.ind) +
                                       (d.skip_ind != 0 ? d.skip_ind : sizeof(sb2)) * i);
      }
      if (d.rlen != nullptr) {
        t.len16 = reinterpret_cast<ub2*>(reinterpret_cast<char*>(d.rlen) +
                                         (d.skip_len != 0 ? d.skip_len : sizeof(ub2)) * i);
      }
      if (d.rcode != nullptr) {
        t.rcode = reinterpret_cast<ub2*>(reinterpret_cast<char*>(d.rcode) +
                                         (d.skip_rc != 0 ? d.skip_rc : sizeof(ub2)) * i);
      }
      const auto at = static_cast<size_t>(row);
      const char* v = cur.value(at, col);
      const size_t vlen = cur.length(at, col);
      const bool vnull = cur.null(at, col);
      const int rc = d.dty == SQLT_NTY ? vek::oci8::store_object(d, i, v, vlen, vnull)
                                       : store(t, v, vlen, vnull, cur.type(col));
      if (rc == 0 && (d.dty == SQLT_BLOB || d.dty == SQLT_CLOB)) {
        vek::oci8::lob_locate(*s, d, t.buf, at, col);
      }
      if (rc == 1405 || rc == 1406) {
        warn = true;
      } else if (rc != 0) {
        s->next_row = row;
        return fail(err, rc);
      }
    }
    if (dynamic != nullptr) {
      // rows before this one are complete; this one waits for its pieces
      s->next_row = row;
      s->row_count += i;
      s->piece_define = dynamic;
      s->piece_offset = 0;
      s->piece_kind = OCI_FIRST_PIECE;
      s->piece_ready = false;
      return OCI_NEED_DATA;
    }
  }
  s->next_row += static_cast<int>(n);
  s->row_count += n;
  if (n < nrows) {
    s->fetch_done = true;
    return fail(err, 1403) == OCI_ERROR ? OCI_NO_DATA : OCI_NO_DATA;
  }
  if (warn) {
    fail(err, 24345);
    return OCI_SUCCESS_WITH_INFO;
  }
  return OCI_SUCCESS;
}

bool prepare_on(OCIStmt* s, OCISession* ses, OCIError* err, sword& status) {
  s->session = ses;
  s->prepared.reset();
  s->tr.reset();
  if (ses == nullptr || !ses->conn) {
    status = fail(err, 1012);
    return false;
  }
  s->tr = ses->conn->translation(s->text);
  s->generation = Connection::generation();
  const StmtKind k = s->tr->kind;
  if ((k == StmtKind::kSelect || k == StmtKind::kInsert || k == StmtKind::kUpdate ||
       k == StmtKind::kDelete) &&
      !s->tr->statements.empty()) {
    Failure f;
    s->deferred = false;
    s->prepared = ses->conn->prepare(s->tr->statements[0], *s->tr, f);
    if (!s->prepared) {
      // the server cannot type the parameters alone: prepare again when the binds are known
      if (f.sqlstate == "42725" || f.sqlstate == "42P18" || f.sqlstate == "42883") {
        s->deferred = true;
        return true;
      }
      status = fail(err, f);
      return false;
    }
  }
  return true;
}

// The PostgreSQL type a bind's OCI type stands for.
Oid pg_type_of(ub2 dty) {
  switch (dty) {
    case SQLT_INT:
    case SQLT_UIN:
      return 1700;  // numeric
    case SQLT_FLT:
      return 701;
    case SQLT_DAT:
      return 1114;
    case SQLT_BIN:
    case SQLT_LBI:
    case SQLT_LVB:
    case SQLT_BLOB:
      return 17;
    default:
      return 25;  // text
  }
}

bool prepare_deferred(OCIStmt* s, OCIError* err, sword& status) {
  if (!s->deferred) return true;
  std::vector<Oid> types;
  for (const std::string& name : s->tr->params) {
    const OCIBind* b = find_bind(s, name);
    if (b == nullptr) {
      status = fail(err, 1008);
      return false;
    }
    types.push_back(pg_type_of(b->dty));
  }
  Failure f;
  s->prepared = s->session->conn->prepare(s->tr->statements[0], *s->tr, f, &types);
  if (!s->prepared) {
    status = fail(err, f);
    return false;
  }
  return true;
}

// The parameter rows of an execute: one per iteration.
bool params_of(OCIStmt* s, ub4 iters, ub4 rowoff, std::vector<std::vector<Param>>& rows,
               OCIError* err, sword& status) {
  const auto& names = s->tr->params;
  std::vector<OCIBind*> binds(names.size(), nullptr);
  for (size_t k = 0; k < names.size(); ++k) {
    binds[k] = find_bind(s, names[k]);
    if (binds[k] == nullptr) {
      status = fail(err, 1008);
      return false;
    }
  }
  rows.assign(iters, std::vector<Param>(names.size()));
  for (ub4 it = 0; it < iters; ++it) {
    for (size_t k = 0; k < names.size(); ++k) {
      if (!load(*binds[k], rowoff + it, rows[it][k], err, status)) return false;
    }
  }
  return true;
}

sword execute_plsql(OCIStmt* s, OCISession* ses, OCIError* err) {
  std::vector<vek::oci8::PlsqlBind> binds;
  const bool block = s->tr->oci_type == OCI_STMT_BEGIN || s->tr->oci_type == OCI_STMT_DECLARE;
  std::vector<OCIBind*> handles;
  // The value of element k of a bind in text form (binary values as hex "\\x...").
  auto text_of = [&](OCIBind& b, ub4 k, std::optional<std::string>& v, sword& status) {
    Param p;
    if (!load(b, k, p, err, status)) return false;
    v = p.value;
    if (p.value && p.binary) {
      static const char* kHex = "0123456789abcdef";
      std::string hex = "\\x";
      for (char ch : *p.value) {
        const auto c = static_cast<unsigned char>(ch);
        hex += kHex[c >> 4];
        hex += kHex[c & 15];
      }
      v = hex;
    }
    return true;
  };
  for (const std::string& name : s->tr->params) {
    OCIBind* b = find_bind(s, name);
    if (b == nullptr) return fail(err, 1008);
    sword status = OCI_SUCCESS;
    vek::oci8::PlsqlBind pb;
    pb.name = name;
    pb.oci_type = b->dty;
    if (b->maxarr > 0 && b->curele != nullptr) {  // a PL/SQL table: its current elements
      if (*b->curele > b->maxarr) return fail(err, 6513, vek::oci8::plsql_array_range_text());
      std::vector<std::optional<std::string>> elements(*b->curele);
      for (ub4 k = 0; k < *b->curele; ++k) {
        if (!text_of(*b, k, elements[k], status)) return status;
      }
      pb.array = true;
      pb.max_elements = b->maxarr;
      pb.value = vek::oci8::plsql_array_literal(elements);
    } else if (!text_of(*b, 0, pb.value, status)) {
      return status;
    }
    binds.push_back(std::move(pb));
    handles.push_back(b);
  }
  vek::oci8::PlsqlTranslation pt =
      vek::oci8::translate_plsql(s->text, ses->conn->schema(), binds, block);
  if (pt.ora != 0) return fail(err, pt.ora, pt.message);
  Connection& c = *ses->conn;
  Failure f;
  if (!block) {
    if (!c.run_ddl(pt.ddl, *s->tr, f)) return fail(err, f);
    return OCI_SUCCESS;
  }
  // PL/SQL decides some errors itself (compile errors, application errors)
  auto plsql_fail = [&](Failure& failure) {
    std::string text;
    const int ora = vek::oci8::plsql_error(failure.sqlstate, failure.server_message,
                                           failure.server_context, pt.call, text);
    if (ora != 0) return fail(err, ora, text);
    return fail(err, failure);
  };
  std::string setup_key;
  for (const std::string& sql : pt.setup) setup_key += sql + ";";
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!c.block_ready(setup_key)) {
      for (const std::string& sql : pt.setup) {
        if (!c.run_simple(sql, false, *s->tr, f)) return plsql_fail(f);
      }
      c.set_block_ready(setup_key, true);
    }
    if (pt.commits_at_top_level && !c.commit(f)) return fail(err, f);
    auto prep = c.prepare(pt.call, *s->tr, f);
    if (!prep) {
      // the routine went with a rolled-back transaction: make it again, once
      if (attempt == 0 && f.sqlstate == "42883") {
        c.set_block_ready(setup_key, false);
        continue;
      }
      return plsql_fail(f);
    }
    std::vector<std::vector<Param>> rows(1);
    for (const auto& b : binds) {
      Param p;
      p.value = b.value;
      rows[0].push_back(p);
    }
    RunResult rr;
    if (!c.run(*prep, rows, !pt.commits_at_top_level, false, *s->tr, rr, f)) {
      if (attempt == 0 && f.sqlstate == "42883" &&
          f.server_message.find("vek_blk_") != std::string::npos) {
        c.set_block_ready(setup_key, false);
        continue;
      }
      return plsql_fail(f);
    }
    if (!rr.results.empty() && PQntuples(rr.results[0]) == 1) {
      PGresult* r = rr.results[0];
      std::string text;
      for (size_t k = 0; k < handles.size() && static_cast<int>(k) < PQnfields(r); ++k) {
        const int col = static_cast<int>(k);
        if (binds[k].array) {
          OCIBind& b = *handles[k];
          const int ora = vek::oci8::plsql_write_array(
              PQgetisnull(r, 0, col) != 0 ? nullptr : PQgetvalue(r, 0, col), PQftype(r, col),
              b.maxarr, b.curele, text,
              [&](ub4 e, const std::optional<std::string>& v, unsigned type) {
                write_back(b, e, 0, v ? v->data() : "", v ? v->size() : 0, !v, type);
              });
          if (ora != 0) return fail(err, ora, text);
          continue;
        }
        write_back(*handles[k], 0, 0, PQgetvalue(r, 0, col),
                   static_cast<size_t>(PQgetlength(r, 0, col)), PQgetisnull(r, 0, col) != 0,
                   PQftype(r, col));
      }
    }
    s->row_count = 1;
    return OCI_SUCCESS;
  }
  return fail(err, f);
}

sword execute(OCISvcCtx* svc, OCIStmt* s, OCIError* err, ub4 iters, ub4 rowoff, ub4 mode) {
  OCISession* ses = svc->session;
  if (ses == nullptr || !ses->conn) return fail(err, 1012);
  Connection& c = *ses->conn;
  if (s->tr == nullptr) return fail(err, 24337, "ORA-24337: statement handle not prepared");
  sword status = OCI_SUCCESS;
  // another session, or DDL since the prepare (the text may read differently now)
  if ((s->session != ses || s->generation != Connection::generation()) &&
      !prepare_on(s, ses, err, status)) {
    return status;
  }
  if (sword st = vek::oci8::collect_pieces(*s, err); st != OCI_SUCCESS) return st;
  s->cursor.reset();
  s->next_row = 0;
  s->row_count = 0;
  s->fetch_done = false;
  s->piece_define = nullptr;
  const vek::oci8::Translation& t = *s->tr;
  if (!prepare_deferred(s, err, status)) return status;
  int warning = 0;
  if (int ora = Connection::injected_fault(s->text); ora != 0) {
    if (ora == 24344 || ora == 24347) {
      warning = ora;
    } else {
      return fail(err, ora);
    }
  }
  Failure f;
  const bool commit = (mode & OCI_COMMIT_ON_SUCCESS) != 0;
  switch (t.kind) {
    case StmtKind::kSelect: {
      if ((mode & OCI_DESCRIBE_ONLY) != 0) {
        if (!c.describe(*s->prepared, f)) return fail(err, f);
        s->executed = true;
        return OCI_SUCCESS;
      }
      std::vector<std::vector<Param>> rows;
      if (!params_of(s, 1, 0, rows, err, status)) return status;
      const bool for_update = t.statements[0].find("FOR UPDATE") != std::string::npos ||
                              t.statements[0].find("for update") != std::string::npos;
      vek::oci8::Prepared& query = vek::oci8::lob_query(*s, c);
      if (for_update || (commit && c.in_transaction())) {
        // rows locked at open, or a commit right after: read whole
        RunResult rr;
        if (!c.run(query, rows, c.in_transaction() || for_update, commit, t, rr, f)) {
          return fail(err, f);
        }
        PGresult* r = rr.results.empty() ? nullptr : rr.results[0];
        if (!rr.results.empty()) rr.results.erase(rr.results.begin());
        s->cursor = std::make_unique<Cursor>(r, query.column_types);
      } else {
        s->cursor = c.stream(query, rows[0], s->tr, f);
        if (!s->cursor) return fail(err, f);
      }
      s->executed = true;
      if (iters > 0) {
        sword st = deliver(s, err, iters);
        if ((mode & OCI_EXACT_FETCH) != 0 && (st == OCI_SUCCESS || st == OCI_SUCCESS_WITH_INFO) &&
            s->cursor->ensure(iters, 1, f) > 0) {
          return fail(err, 1422);
        }
        if (st != OCI_SUCCESS) return st;
      }
      break;
    }
    case StmtKind::kInsert:
    case StmtKind::kUpdate:
    case StmtKind::kDelete: {
      if (iters == 0) return fail(err, 24333, "ORA-24333: zero iteration count");
      if ((mode & OCI_DESCRIBE_ONLY) != 0) return OCI_SUCCESS;
      std::vector<std::vector<Param>> rows;
      if (!params_of(s, iters, rowoff, rows, err, status)) return status;
      RunResult rr;
      const bool ok = c.run(*s->prepared, rows, true, commit, t, rr, f);
      s->row_count = static_cast<ub4>(rr.affected);
      s->executed = true;
      // RETURNING ... INTO: each iteration's rows go to the output binds
      for (size_t it = 0; it < rr.results.size() && !t.returning.empty(); ++it) {
        PGresult* r = rr.results[it];
        for (size_t k = 0; k < t.returning.size(); ++k) {
          OCIBind* b = find_bind(s, t.returning[k]);
          if (b == nullptr || static_cast<int>(k) >= PQnfields(r)) continue;
          for (int row = 0; row < PQntuples(r); ++row) {
            const int col = static_cast<int>(k);
            write_back(*b, static_cast<ub4>(it), static_cast<ub4>(row), PQgetvalue(r, row, col),
                       static_cast<size_t>(PQgetlength(r, row, col)),
                       PQgetisnull(r, row, col) != 0, PQftype(r, col));
          }
        }
      }
      if (!ok) return fail(err, f);
      break;
    }
    case StmtKind::kDdl:
      if ((mode & OCI_DESCRIBE_ONLY) != 0) return OCI_SUCCESS;
      if (!c.run_ddl(t.statements, t, f)) return fail(err, f);
      break;
    case StmtKind::kPlsql:
      if ((mode & OCI_DESCRIBE_ONLY) != 0) return OCI_SUCCESS;
      status = execute_plsql(s, ses, err);
      if (status != OCI_SUCCESS) return status;
      if (commit && !c.commit(f)) return fail(err, f);
      break;
    case StmtKind::kCommit:
      if (!c.commit(f)) return fail(err, f);
      break;
    case StmtKind::kRollback:
      if (!c.rollback(f)) return fail(err, f);
      break;
    case StmtKind::kSavepoint:
      if (!c.savepoint(t.savepoint, f)) return fail(err, f);
      break;
    case StmtKind::kRollbackTo:
      if (!c.rollback_to(t.savepoint, f)) return fail(err, f);
      break;
    case StmtKind::kSetTransaction:
      if (!t.use_rollback_segment.empty()) {
        if (c.transaction_ran()) return fail(err, 1453);
        break;
      }
      if (!c.run_simple(t.statements[0], true, t, f)) return fail(err, f);
      break;
    case StmtKind::kLock:
    case StmtKind::kOther:
      if (!t.statements.empty() && !c.run_simple(t.statements[0], t.kind == StmtKind::kLock, t, f)) {
        return fail(err, f);
      }
      if (commit && !c.commit(f)) return fail(err, f);
      break;
  }
  s->executed = true;
  if (warning != 0) {
    fail(err, warning);
    return OCI_SUCCESS_WITH_INFO;
  }
  return OCI_SUCCESS;
}

// Parameter descriptor of select-list item pos.
sword select_param(OCIStmt* s, OCIError* err, OCIParam** out, ub4 pos) {
  sword status = OCI_SUCCESS;
  if (s->tr && !prepare_deferred(s, err, status)) return status;
  if (!s->prepared || s->tr->kind != StmtKind::kSelect) return fail(err, 1007);
  Failure f;
  if (!s->session->conn->describe(*s->prepared, f)) return fail(err, f);
  if (pos < 1 || pos > s->prepared->columns.size()) return fail(err, 1007);
  auto p = std::make_unique<OCIParam>();
  p->htype = OCI_DTYPE_PARAM;
  p->env = s->env;
  p->col = s->prepared->columns[pos - 1];
  p->position = static_cast<ub2>(pos);
  *out = p.get();
  s->params.push_back(std::move(p));
  return OCI_SUCCESS;
}

template <typename T>
void put(dvoid* dst, ub4* sizep, T v) {
  std::memcpy(dst, &v, sizeof v);
  if (sizep != nullptr) *sizep = sizeof v;
}

void put_text(dvoid* dst, ub4* sizep, const std::string& s) {
  *static_cast<const text**>(dst) = reinterpret_cast<const text*>(s.c_str());
  if (sizep != nullptr) *sizep = static_cast<ub4>(s.size());
}

sword param_attr(const OCIParam* p, dvoid* dst, ub4* sizep, ub4 attr, OCIError* err) {
  const ColumnDesc& c = p->col;
  switch (attr) {
    case OCI_ATTR_DATA_SIZE: put<ub2>(dst, sizep, c.size); return OCI_SUCCESS;
    case OCI_ATTR_DATA_TYPE: put<ub2>(dst, sizep, c.type); return OCI_SUCCESS;
    case OCI_ATTR_NAME: put_text(dst, sizep, p->ptype == OCI_PTYPE_COL ? c.name : p->obj_name); return OCI_SUCCESS;
    case OCI_ATTR_PRECISION: put<sb2>(dst, sizep, c.precision); return OCI_SUCCESS;
    case OCI_ATTR_SCALE: put<sb1>(dst, sizep, c.scale); return OCI_SUCCESS;
    case OCI_ATTR_IS_NULL: put<ub1>(dst, sizep, c.nullable); return OCI_SUCCESS;
    case OCI_ATTR_TYPE_NAME: put_text(dst, sizep, c.type_name); return OCI_SUCCESS;
    case OCI_ATTR_SCHEMA_NAME: put_text(dst, sizep, p->ptype == OCI_PTYPE_COL ? c.schema_name : p->obj_schema); return OCI_SUCCESS;
    case OCI_ATTR_CHARSET_ID: put<ub2>(dst, sizep, c.type == 1 || c.type == 96 ? 873 : 0); return OCI_SUCCESS;
    case OCI_ATTR_CHARSET_FORM: put<ub1>(dst, sizep, c.type == 1 || c.type == 96 ? 1 : 0); return OCI_SUCCESS;
    case OCI_ATTR_POSITION: put<ub2>(dst, sizep, p->position); return OCI_SUCCESS;
    case OCI_ATTR_PTYPE: put<ub1>(dst, sizep, p->ptype); return OCI_SUCCESS;
    case OCI_ATTR_NUM_COLS: {
      const OCIParam* list = p->columns != nullptr ? p->columns : p;
      put<ub2>(dst, sizep, static_cast<ub2>(list->list.size()));
      return OCI_SUCCESS;
    }
    case OCI_ATTR_LIST_COLUMNS:
      if (p->columns == nullptr) return fail(err, 24328, "ORA-24328: illegal attribute value");
      *static_cast<OCIParam**>(dst) = p->columns;
      return OCI_SUCCESS;
    case OCI_ATTR_OBJ_NAME: put_text(dst, sizep, p->obj_name); return OCI_SUCCESS;
    case OCI_ATTR_REF_TDO:
      if (p->tdo == nullptr) return fail(err, 24328, "ORA-24328: illegal attribute value");
      *static_cast<const OCIType**>(dst) = p->tdo;  // a type's reference is the type
      return OCI_SUCCESS;
    case OCI_ATTR_OBJ_SCHEMA: put_text(dst, sizep, p->obj_schema); return OCI_SUCCESS;
    default:
      return fail(err, 24315, "ORA-24315: illegal attribute type");
  }
}

sword unimplemented(OCIError* err) { return fail(err, 3001); }

}  // namespace

// ---------------------------------------------------------------------------------------
// Exported functions.

extern "C" {

OCI8_EXPORT sword OCIInitialize(ub4, dvoid*, dvoid* (*)(dvoid*, size_t),
                                dvoid* (*)(dvoid*, dvoid*, size_t), void (*)(dvoid*, dvoid*)) {
  return OCI_SUCCESS;
}

OCI8_EXPORT sword OCIEnvInit(OCIEnv** envp, ub4 mode, size_t xtramem_sz, dvoid** usrmempp) {
  if (envp == nullptr) return OCI_INVALID_HANDLE;
  auto* e = new (std::nothrow) OCIEnv();
  if (e == nullptr) return OCI_ERROR;
  e->htype = OCI_HTYPE_ENV;
  e->env = e;
  e->mode = mode;
  e->own_error.htype = OCI_HTYPE_ERROR;
  if (xtramem_sz > 0 && usrmempp != nullptr) {
    *usrmempp = std::calloc(1, xtramem_sz);
    e->extra.push_back(*usrmempp);
  }
  *envp = e;
  return OCI_SUCCESS;
}

OCI8_EXPORT sword OCIHandleAlloc(const dvoid* parenth, dvoid** hndlpp, ub4 type,
                                 size_t xtramem_sz, dvoid** usrmempp) {
  if (!valid(parenth) || hndlpp == nullptr) return OCI_INVALID_HANDLE;
  OCIEnv* env = static_cast<const OCIHandleBase*>(parenth)->env;
  OCIHandleBase* h = nullptr;
  try {
    switch (type) {
      case OCI_HTYPE_ERROR: h = new OCIError(); break;
      case OCI_HTYPE_SVCCTX: h = new OCISvcCtx(); break;
      case OCI_HTYPE_STMT: h = new OCIStmt(); break;
      case OCI_HTYPE_DESCRIBE: h = new OCIDescribe(); break;
      case OCI_HTYPE_SERVER: h = new OCIServer(); break;
      case OCI_HTYPE_SESSION: h = new OCISession(); break;
      case OCI_HTYPE_TRANS: h = new OCITrans(); break;
      default: return OCI_INVALID_HANDLE;
    }
  } catch (const std::bad_alloc&) {
    return OCI_ERROR;
  }
  h->htype = type;
  h->env = env;
  if (xtramem_sz > 0 && usrmempp != nullptr) {
    *usrmempp = std::calloc(1, xtramem_sz);
    h->extra.push_back(*usrmempp);
  }
  *hndlpp = h;
  return OCI_SUCCESS;
}

OCI8_EXPORT sword OCIHandleFree(dvoid* hndlp, ub4 type) {
  auto* h = static_cast<OCIHandleBase*>(hndlp);
  if (!valid(h) || h->htype != type) return OCI_INVALID_HANDLE;
  if (type == OCI_HTYPE_SESSION && h->env != nullptr && h->env->last_session == hndlp) {
    h->env->last_session = nullptr;
  }
  if (type == OCI_HTYPE_BIND || type == OCI_HTYPE_DEFINE) return OCI_SUCCESS;  // owned by stmt
  delete h;
  return OCI_SUCCESS;
}

OCI8_EXPORT sword OCIDescriptorAlloc(const dvoid* parenth, dvoid** descpp, ub4 type,
                                     size_t xtramem_sz, dvoid** usrmempp) {
  if (!valid(parenth) || descpp == nullptr) return OCI_INVALID_HANDLE;
  OCIHandleBase* h = nullptr;
  switch (type) {
    case OCI_DTYPE_LOB:
    case OCI_DTYPE_ROWID:
      h = new (std::nothrow) OCILobLocator();
      break;
    case OCI_DTYPE_SNAP:
    case OCI_DTYPE_PARAM:
      h = new (std::nothrow) OCIParam();
      break;
    default:
      return OCI_INVALID_HANDLE;
  }
  if (h == nullptr) return OCI_ERROR;
  h->htype = type;
  h->env = static_cast<const OCIHandleBase*>(parenth)->env;
  if (xtramem_sz > 0 && usrmempp != nullptr) {
    *usrmempp = std::calloc(1, xtramem_sz);
    h->extra.push_back(*usrmempp);
  }
  *descpp = h;
  return OCI_SUCCESS;
}

OCI8_EXPORT sword OCIDescriptorFree(dvoid* descp, ub4 type) {
  auto* h = static_cast<OCIHandleBase*>(descp);
  if (!valid(h) || h->htype != type) return OCI_INVALID_HANDLE;
  if (type == OCI_DTYPE_PARAM) return OCI_SUCCESS;  // owned by the statement or describe
  delete h;
  return OCI_SUCCESS;
}

OCI8_EXPORT sword OCIAttrSet(dvoid* trgthndlp, ub4 trghndltyp, dvoid* attributep, ub4 size,
                             ub4 attrtype, OCIError* errhp) {
  if (!valid(trgthndlp)) return OCI_INVALID_HANDLE;
  return guarded(errhp, [&]() -> sword {
    switch (trghndltyp) {
      case OCI_HTYPE_SVCCTX: {
        auto* svc = as<OCISvcCtx>(trgthndlp, OCI_HTYPE_SVCCTX);
        if (svc == nullptr) return OCI_INVALID_HANDLE;
        if (attrtype == OCI_ATTR_SERVER) {
          svc->server = as<OCIServer>(attributep, OCI_HTYPE_SERVER);
        } else if (attrtype == OCI_ATTR_SESSION) {
          svc->session = as<OCISession>(attributep, OCI_HTYPE_SESSION);
        } else if (attrtype != OCI_ATTR_TRANS) {
          return fail(errhp, 24315, "ORA-24315: illegal attribute type");
        }
        return OCI_SUCCESS;
      }
      case OCI_HTYPE_SESSION: {
        auto* ses = as<OCISession>(trgthndlp, OCI_HTYPE_SESSION);
        if (ses == nullptr) return OCI_INVALID_HANDLE;
        const char* p = static_cast<const char*>(attributep);
        std::string v = p == nullptr ? std::string() : std::string(p, size);
        if (attrtype == OCI_ATTR_USERNAME) {
          ses->user = v;
          ses->user_set = true;
        } else if (attrtype == OCI_ATTR_PASSWORD) {
          ses->password = v;
          ses->password_set = true;
        } else {
          return fail(errhp, 24315, "ORA-24315: illegal attribute type");
        }
        return OCI_SUCCESS;
      }
      case OCI_HTYPE_STMT:
        return OCI_SUCCESS;  // prefetch settings: every row is fetched at execute
      case OCI_DTYPE_LOB: {
        auto* loc = as<OCILobLocator>(trgthndlp, OCI_DTYPE_LOB);
        if (loc == nullptr) return OCI_INVALID_HANDLE;
        if (attrtype == OCI_ATTR_LOBEMPTY) {
          loc->data.clear();
          loc->empty = true;
          loc->table = 0;
          loc->rowid.clear();
        }
        return OCI_SUCCESS;
      }
      default:
        return OCI_SUCCESS;
    }
  });
}

OCI8_EXPORT sword OCIAttrGet(const dvoid* trgthndlp, ub4 trghndltyp, dvoid* attributep,
                             ub4* sizep, ub4 attrtype, OCIError* errhp) {
  if (!valid(trgthndlp) || attributep == nullptr) return OCI_INVALID_HANDLE;
  return guarded(errhp, [&]() -> sword {
    switch (trghndltyp) {
      case OCI_HTYPE_STMT: {
        auto* s = as<OCIStmt>(trgthndlp, OCI_HTYPE_STMT);
        if (s == nullptr) return OCI_INVALID_HANDLE;
        if (attrtype == OCI_ATTR_STMT_TYPE) {
          put<ub2>(attributep, sizep, static_cast<ub2>(s->tr ? s->tr->oci_type : 0));
        } else if (attrtype == OCI_ATTR_ROW_COUNT) {
          put<ub4>(attributep, sizep, s->row_count);
        } else if (attrtype == OCI_ATTR_PARAM_COUNT) {
          ub4 n = 0;
          if (s->prepared && s->prepared->desc != nullptr) {
            n = static_cast<ub4>(PQnfields(s->prepared->desc));
          }
          put<ub4>(attributep, sizep, n);
        } else if (attrtype == OCI_ATTR_SQLFNCODE) {
          put<ub2>(attributep, sizep, static_cast<ub2>(s->tr ? s->tr->oci_type : 0));
        } else {
          return fail(errhp, 24315, "ORA-24315: illegal attribute type");
        }
        return OCI_SUCCESS;
      }
      case OCI_DTYPE_PARAM: {
        auto* p = as<OCIParam>(trgthndlp, OCI_DTYPE_PARAM);
        if (p == nullptr) return OCI_INVALID_HANDLE;
        return param_attr(p, attributep, sizep, attrtype, errhp);
      }
      case OCI_HTYPE_DESCRIBE: {
        auto* d = as<OCIDescribe>(trgthndlp, OCI_HTYPE_DESCRIBE);
        if (d == nullptr) return OCI_INVALID_HANDLE;
        if (attrtype != OCI_ATTR_PARAM || !d->table) return fail(errhp, 24315, "ORA-24315: illegal attribute type");
        *static_cast<OCIParam**>(attributep) = d->table.get();
        return OCI_SUCCESS;
      }
      case OCI_HTYPE_SVCCTX: {
        auto* svc = as<OCISvcCtx>(trgthndlp, OCI_HTYPE_SVCCTX);
        if (svc == nullptr) return OCI_INVALID_HANDLE;
        if (attrtype == OCI_ATTR_SERVER) *static_cast<OCIServer**>(attributep) = svc->server;
        else if (attrtype == OCI_ATTR_SESSION) *static_cast<OCISession**>(attributep) = svc->session;
        else if (attrtype == OCI_ATTR_ENV) *static_cast<OCIEnv**>(attributep) = svc->env;
        else return fail(errhp, 24315, "ORA-24315: illegal attribute type");
        return OCI_SUCCESS;
      }
      case OCI_HTYPE_SESSION: {
        auto* ses = as<OCISession>(trgthndlp, OCI_HTYPE_SESSION);
        if (ses == nullptr) return OCI_INVALID_HANDLE;
        if (attrtype != OCI_ATTR_USERNAME) return fail(errhp, 24315, "ORA-24315: illegal attribute type");
        put_text(attributep, sizep, ses->user);
        return OCI_SUCCESS;
      }
      default:
        return fail(errhp, 24315, "ORA-24315: illegal attribute type");
    }
  });
}

OCI8_EXPORT sword OCIParamGet(const dvoid* hndlp, ub4 htype, OCIError* errhp, dvoid** parmdpp,
                              ub4 pos) {
  if (!valid(hndlp) || parmdpp == nullptr) return OCI_INVALID_HANDLE;
  return guarded(errhp, [&]() -> sword {
    if (htype == OCI_HTYPE_STMT) {
      auto* s = as<OCIStmt>(hndlp, OCI_HTYPE_STMT);
      if (s == nullptr) return OCI_INVALID_HANDLE;
      OCIParam* p = nullptr;
      sword st = select_param(s, errhp, &p, pos);
      *parmdpp = p;
      return st;
    }
    if (htype == OCI_DTYPE_PARAM) {
      auto* list = as<OCIParam>(hndlp, OCI_DTYPE_PARAM);
      if (list == nullptr) return OCI_INVALID_HANDLE;
      if (pos < 1 || pos > list->list.size()) return fail(errhp, 24334, "ORA-24334: no descriptor for this position");
      *parmdpp = list->list[pos - 1].get();
      return OCI_SUCCESS;
    }
    return OCI_INVALID_HANDLE;
  });
}

OCI8_EXPORT sword OCIErrorGet(dvoid* hndlp, ub4 recordno, text* sqlstate, sb4* errcodep,
                              text* bufp, ub4 bufsiz, ub4 type) {
  const OCIError* e = nullptr;
  if (type == OCI_HTYPE_ERROR) {
    e = as<OCIError>(hndlp, OCI_HTYPE_ERROR);
  } else if (type == OCI_HTYPE_ENV) {
    auto* env = as<OCIEnv>(hndlp, OCI_HTYPE_ENV);
    if (env != nullptr) e = &env->own_error;
  }
  if (e == nullptr) return OCI_INVALID_HANDLE;
  if (recordno != 1 || e->code == 0) return OCI_NO_DATA;
  if (errcodep != nullptr) *errcodep = e->code;
  if (sqlstate != nullptr) std::memcpy(sqlstate, "HY000", 6);
  if (bufp != nullptr && bufsiz > 0) {
    const size_t n = std::min<size_t>(e->text.size(), bufsiz - 1);
    std::memcpy(bufp, e->text.data(), n);
    bufp[n] = '\0';
  }
  return OCI_SUCCESS;
}

OCI8_EXPORT sword OCIServerAttach(OCIServer* srvhp, OCIError* errhp, const text*, sb4, ub4) {
  if (as<OCIServer>(srvhp, OCI_HTYPE_SERVER) == nullptr) return OCI_INVALID_HANDLE;
  clear(errhp);
  srvhp->attached = true;
  return OCI_SUCCESS;
}

OCI8_EXPORT sword OCIServerDetach(OCIServer* srvhp, OCIError* errhp, ub4) {
  if (as<OCIServer>(srvhp, OCI_HTYPE_SERVER) == nullptr) return OCI_INVALID_HANDLE;
  if (!srvhp->attached) return fail(errhp, 24324, "ORA-24324: service handle not initialized");
  srvhp->attached = false;
  return OCI_SUCCESS;
}

OCI8_EXPORT sword OCISessionBegin(OCISvcCtx* svchp, OCIError* errhp, OCISession* usrhp,
                                  ub4 credt, ub4) {
  if (as<OCISvcCtx>(svchp, OCI_HTYPE_SVCCTX) == nullptr ||
      as<OCISession>(usrhp, OCI_HTYPE_SESSION) == nullptr) {
    return OCI_INVALID_HANDLE;
  }
  return guarded(errhp, [&]() -> sword {
    if (svchp->server == nullptr || !svchp->server->attached) {
      return fail(errhp, 24324, "ORA-24324: service handle not initialized");
    }
    if (credt != OCI_CRED_RDBMS) return fail(errhp, 1017);
    if (!usrhp->user_set || usrhp->user.empty()) return fail(errhp, 1017);
    Failure f;
    usrhp->conn = Connection::open(usrhp->user, usrhp->password, f);
    if (!usrhp->conn) return fail(errhp, f);
    usrhp->env->last_session = usrhp;
    svchp->session = usrhp;
    return OCI_SUCCESS;
  });
}

OCI8_EXPORT sword OCISessionEnd(OCISvcCtx* svchp, OCIError* errhp, OCISession* usrhp, ub4) {
  if (as<OCISvcCtx>(svchp, OCI_HTYPE_SVCCTX) == nullptr) return OCI_INVALID_HANDLE;
  OCISession* ses = usrhp != nullptr ? as<OCISession>(usrhp, OCI_HTYPE_SESSION) : svchp->session;
  if (ses == nullptr) return OCI_INVALID_HANDLE;
  if (!ses->conn) return fail(errhp, 1012);
  // A session that ends normally commits its work, as Oracle does.
  Failure f;
  const bool ok = ses->conn->broken() || ses->conn->commit(f);
  ses->conn.reset();
  if (ses->env != nullptr && ses->env->last_session == ses) ses->env->last_session = nullptr;
  return ok ? OCI_SUCCESS : fail(errhp, f);
}

OCI8_EXPORT sword OCIStmtPrepare(OCIStmt* stmtp, OCIError* errhp, const text* stmt, ub4 stmt_len,
                                 ub4, ub4) {
  if (as<OCIStmt>(stmtp, OCI_HTYPE_STMT) == nullptr) return OCI_INVALID_HANDLE;
  if (stmt == nullptr) return fail(errhp, 900);
  return guarded(errhp, [&]() -> sword {
    clear(errhp);
    stmtp->text.assign(reinterpret_cast<const char*>(stmt), stmt_len);
    stmtp->binds.clear();
    stmtp->defines.clear();
    stmtp->params.clear();
    stmtp->cursor.reset();
    stmtp->executed = false;
    stmtp->row_count = 0;
    stmtp->piece_define = nullptr;
    stmtp->piece_bind = nullptr;
    sword status = OCI_SUCCESS;
    if (!prepare_on(stmtp, stmtp->env->last_session, errhp, status)) return status;
    return OCI_SUCCESS;
  });
}

OCI8_EXPORT sword OCIStmtExecute(OCISvcCtx* svchp, OCIStmt* stmtp, OCIError* errhp, ub4 iters,
                                 ub4 rowoff, const OCISnapshot*, OCISnapshot*, ub4 mode) {
  if (as<OCISvcCtx>(svchp, OCI_HTYPE_SVCCTX) == nullptr ||
      as<OCIStmt>(stmtp, OCI_HTYPE_STMT) == nullptr) {
    return OCI_INVALID_HANDLE;
  }
  return guarded(errhp, [&]() -> sword {
    clear(errhp);
    return execute(svchp, stmtp, errhp, iters, rowoff, mode);
  });
}

OCI8_EXPORT sword OCIStmtFetch(OCIStmt* stmtp, OCIError* errhp, ub4 nrows, ub2, ub4) {
  if (as<OCIStmt>(stmtp, OCI_HTYPE_STMT) == nullptr) return OCI_INVALID_HANDLE;
  return guarded(errhp, [&]() -> sword {
    clear(errhp);
    if (nrows == 0) {  // cancels the cursor
      stmtp->cursor.reset();
      return OCI_SUCCESS;
    }
    return deliver(stmtp, errhp, nrows);
  });
}

namespace {

sword bind_common(OCIStmt* s, OCIBind** bindp, OCIError* err, const std::string& name,
                  ub4 position, dvoid* valuep, sb4 value_sz, ub2 dty, dvoid* indp, ub2* alenp,
                  ub2* rcodep, ub4 maxarr, ub4* curelep, ub4 mode) {
  if (bindp == nullptr) return OCI_INVALID_HANDLE;
  if (!s->tr) return fail(err, 24337, "ORA-24337: statement handle not prepared");
  const auto& params = s->tr->params;
  const auto& returning = s->tr->returning;
  if (std::find(params.begin(), params.end(), name) == params.end() &&
      std::find(returning.begin(), returning.end(), name) == returning.end()) {
    return fail(err, 1036);
  }
  OCIBind* b = find_bind(s, name);
  if (b == nullptr) {
    auto nb = std::make_unique<OCIBind>();
    nb->htype = OCI_HTYPE_BIND;
    nb->env = s->env;
    nb->stmt = s;
    nb->name = name;
    b = nb.get();
    s->binds.push_back(std::move(nb));
  }
  b->position = position;
  b->value = valuep;
  b->size = value_sz;
  b->dty = dty;
  b->ind = indp;
  b->alen = alenp;
  b->rcode = rcodep;
  b->maxarr = maxarr;
  b->curele = curelep;
  b->mode = mode;
  b->skip_value = b->skip_ind = b->skip_len = b->skip_rc = 0;
  b->in_cb = nullptr;
  b->out_cb = nullptr;
  *bindp = b;
  return OCI_SUCCESS;
}

std::string bind_name(const text* placeholder, sb4 len) {
  std::string n(reinterpret_cast<const char*>(placeholder), static_cast<size_t>(std::max(len, 0)));
  if (!n.empty() && n[0] == ':') n.erase(0, 1);
  if (n.size() >= 2 && n.front() == '"') return n.substr(1, n.size() - 2);
  return upper(n);
}

}  // namespace

OCI8_EXPORT sword OCIBindByPos(OCIStmt* stmtp, OCIBind** bindp, OCIError* errhp, ub4 position,
                               dvoid* valuep, sb4 value_sz, ub2 dty, dvoid* indp, ub2* alenp,
                               ub2* rcodep, ub4 maxarr_len, ub4* curelep, ub4 mode) {
  if (as<OCIStmt>(stmtp, OCI_HTYPE_STMT) == nullptr) return OCI_INVALID_HANDLE;
  return guarded(errhp, [&]() -> sword {
    if (!stmtp->tr) return fail(errhp, 24337, "ORA-24337: statement handle not prepared");
    const auto& occ = stmtp->tr->occurrences;
    if (position < 1 || position > occ.size()) return fail(errhp, 1036);
    const int k = occ[position - 1];
    std::string name;
    if (k >= 0) {
      name = stmtp->tr->params[static_cast<size_t>(k)];
    } else {
      // a RETURNING ... INTO placeholder: the n-th of them in text order
      size_t nth = 0;
      for (ub4 i = 0; i + 1 < position; ++i) nth += occ[i] < 0 ? 1u : 0u;
      if (nth >= stmtp->tr->returning.size()) return fail(errhp, 1036);
      name = stmtp->tr->returning[nth];
    }
    return bind_common(stmtp, bindp, errhp, name, position, valuep, value_sz, dty, indp, alenp,
                       rcodep, maxarr_len, curelep, mode);
  });
}

OCI8_EXPORT sword OCIBindByName(OCIStmt* stmtp, OCIBind** bindp, OCIError* errhp,
                                const text* placeholder, sb4 placeh_len, dvoid* valuep,
                                sb4 value_sz, ub2 dty, dvoid* indp, ub2* alenp, ub2* rcodep,
                                ub4 maxarr_len, ub4* curelep, ub4 mode) {
  if (as<OCIStmt>(stmtp, OCI_HTYPE_STMT) == nullptr || placeholder == nullptr) {
    return OCI_INVALID_HANDLE;
  }
  return guarded(errhp, [&]() -> sword {
    return bind_common(stmtp, bindp, errhp, bind_name(placeholder, placeh_len), 0, valuep,
                       value_sz, dty, indp, alenp, rcodep, maxarr_len, curelep, mode);
  });
}

OCI8_EXPORT sword OCIBindDynamic(OCIBind* bindp, OCIError*, dvoid* ictxp, OCICallbackInBind icbfp,
                                 dvoid* octxp, OCICallbackOutBind ocbfp) {
  if (as<OCIBind>(bindp, OCI_HTYPE_BIND) == nullptr) return OCI_INVALID_HANDLE;
  bindp->in_ctx = ictxp;
  bindp->in_cb = icbfp;
  bindp->out_ctx = octxp;
  bindp->out_cb = ocbfp;
  return OCI_SUCCESS;
}

OCI8_EXPORT sword OCIBindArrayOfStruct(OCIBind* bindp, OCIError*, ub4 pvskip, ub4 indskip,
                                       ub4 alskip, ub4 rcskip) {
  if (as<OCIBind>(bindp, OCI_HTYPE_BIND) == nullptr) return OCI_INVALID_HANDLE;
  bindp->skip_value = pvskip;
  bindp->skip_ind = indskip;
  bindp->skip_len = alskip;
  bindp->skip_rc = rcskip;
  return OCI_SUCCESS;
}

OCI8_EXPORT sword OCIDefineByPos(OCIStmt* stmtp, OCIDefine** defnp, OCIError* errhp, ub4 position,
                                 dvoid* valuep, sb4 value_sz, ub2 dty, dvoid* indp, ub2* rlenp,
                                 ub2* rcodep, ub4 mode) {
  if (as<OCIStmt>(stmtp, OCI_HTYPE_STMT) == nullptr || defnp == nullptr) {
    return OCI_INVALID_HANDLE;
  }
  return guarded(errhp, [&]() -> sword {
    if (position < 1) return fail(errhp, 1007);
    if (stmtp->defines.size() < position) stmtp->defines.resize(position);
    auto& slot = stmtp->defines[position - 1];
    if (!slot) {
      slot = std::make_unique<OCIDefine>();
      slot->htype = OCI_HTYPE_DEFINE;
      slot->env = stmtp->env;
      slot->stmt = stmtp;
    }
    OCIDefine& d = *slot;
    d.position = position;
    d.value = valuep;
    d.size = value_sz;
    d.dty = dty;
    d.ind = indp;
    d.rlen = rlenp;
    d.rcode = rcodep;
    d.mode = mode;
    d.skip_value = d.skip_ind = d.skip_len = d.skip_rc = 0;
    *defnp = &d;
    return OCI_SUCCESS;
  });
}

OCI8_EXPORT sword OCIDefineArrayOfStruct(OCIDefine* defnp, OCIError*, ub4 pvskip, ub4 indskip,
                                         ub4 rlskip, ub4 rcskip) {
  if (as<OCIDefine>(defnp, OCI_HTYPE_DEFINE) == nullptr) return OCI_INVALID_HANDLE;
  defnp->skip_value = pvskip;
  defnp->skip_ind = indskip;
  defnp->skip_len = rlskip;
  defnp->skip_rc = rcskip;
  return OCI_SUCCESS;
}

OCI8_EXPORT sword OCIDescribeAny(OCISvcCtx* svchp, OCIError* errhp, dvoid* objptr,
                                 ub4 objnm_len, ub1 objptr_typ, ub1, ub1 objtyp,
                                 OCIDescribe* dschp) {
  if (as<OCISvcCtx>(svchp, OCI_HTYPE_SVCCTX) == nullptr ||
      as<OCIDescribe>(dschp, OCI_HTYPE_DESCRIBE) == nullptr || objptr == nullptr) {
    return OCI_INVALID_HANDLE;
  }
  return guarded(errhp, [&]() -> sword {
    clear(errhp);
    if (svchp->session == nullptr || !svchp->session->conn) return fail(errhp, 1012);
    if (objptr_typ != OCI_OTYPE_NAME) return unimplemented(errhp);
    if (objtyp == OCI_PTYPE_TYPE) {
      return vek::oci8::describe_type(
          svchp, errhp, std::string(static_cast<const char*>(objptr), objnm_len), *dschp);
    }
    if (objtyp != OCI_PTYPE_TABLE && objtyp != OCI_PTYPE_VIEW && objtyp != OCI_PTYPE_UNK) {
      return unimplemented(errhp);
    }
    const std::string name(static_cast<const char*>(objptr), objnm_len);
    std::vector<ColumnDesc> cols;
    std::string owner, table;
    Failure f;
    if (!svchp->session->conn->describe_table(name, cols, owner, table, f)) return fail(errhp, f);
    auto t = std::make_unique<OCIParam>();
    t->htype = OCI_DTYPE_PARAM;
    t->env = dschp->env;
    t->ptype = OCI_PTYPE_TABLE;
    t->obj_name = table;
    t->obj_schema = owner;
    auto list = std::make_unique<OCIParam>();
    list->htype = OCI_DTYPE_PARAM;
    list->env = dschp->env;
    list->ptype = OCI_PTYPE_LIST;
    for (size_t i = 0; i < cols.size(); ++i) {
      auto c = std::make_unique<OCIParam>();
      c->htype = OCI_DTYPE_PARAM;
      c->env = dschp->env;
      c->ptype = OCI_PTYPE_COL;
      c->col = cols[i];
      c->position = static_cast<ub2>(i + 1);
      list->list.push_back(std::move(c));
    }
    t->columns = list.get();
    t->list.push_back(std::move(list));
    dschp->table = std::move(t);
    return OCI_SUCCESS;
  });
}

OCI8_EXPORT sword OCITransCommit(OCISvcCtx* svchp, OCIError* errhp, ub4) {
  if (as<OCISvcCtx>(svchp, OCI_HTYPE_SVCCTX) == nullptr) return OCI_INVALID_HANDLE;
  return guarded(errhp, [&]() -> sword {
    clear(errhp);
    if (svchp->session == nullptr || !svchp->session->conn) return fail(errhp, 1012);
    Failure f;
    return svchp->session->conn->commit(f) ? OCI_SUCCESS : fail(errhp, f);
  });
}

OCI8_EXPORT sword OCITransRollback(OCISvcCtx* svchp, OCIError* errhp, ub4) {
  if (as<OCISvcCtx>(svchp, OCI_HTYPE_SVCCTX) == nullptr) return OCI_INVALID_HANDLE;
  return guarded(errhp, [&]() -> sword {
    clear(errhp);
    if (svchp->session == nullptr || !svchp->session->conn) return fail(errhp, 1012);
    Failure f;
    return svchp->session->conn->rollback(f) ? OCI_SUCCESS : fail(errhp, f);
  });
}

}  // extern "C"
