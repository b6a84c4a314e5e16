// Single values through an XDR stream over memory, as the stream buffer packs them. Each
// operation sets the direction it needs; the caller made the stream with xdrmem_create.
#include <cstring>
#include <vector>

#include "base/system/xdr_internal.h"
#include "vek/xdr_stream.h"

namespace {

// Moves single values between memory and an XDR stream, returning 0 on success and -1 for a null
// stream or a failed filter. The reads and writes turn the stream first, because one XDR filter
// serves both directions and goes by x_op; a stream set to XDR_FREE keeps that setting. Values
// carry no tags, so they must be read in the order and with the types they were written.
// XDRMEM_feature alone keeps the direction it finds.
void encoding(XDR* x) {
  if (x->x_op == XDR_DECODE) x->x_op = XDR_ENCODE;
}
void decoding(XDR* x) {
  if (x->x_op == XDR_ENCODE) x->x_op = XDR_DECODE;
}
int result(bool_t ok) { return ok ? 0 : -1; }

}  // namespace

extern "C" {

int XDRMEM_write_long(XDR* x, std::int32_t v) {
  if (x == nullptr) return -1;
  encoding(x);
  return result(vek::xdr::put_long(x, &v));
}
int XDRMEM_read_long(XDR* x, std::int32_t* v) {
  if (x == nullptr || v == nullptr) return -1;
  decoding(x);
  return result(vek::xdr::put_long(x, v));
}
int XDRMEM_write_ulong(XDR* x, std::uint32_t v) {
  if (x == nullptr) return -1;
  encoding(x);
  return result(vek::xdr::put_ulong(x, &v));
}
int XDRMEM_read_ulong(XDR* x, std::uint32_t* v) {
  if (x == nullptr || v == nullptr) return -1;
  decoding(x);
  return result(vek::xdr::put_ulong(x, v));
}
int XDRMEM_write_short(XDR* x, std::int16_t v) {
  if (x == nullptr) return -1;
  encoding(x);
  return result(xdr_short(x, &v));
}
int XDRMEM_read_short(XDR* x, std::int16_t* v) {
  if (x == nullptr || v == nullptr) return -1;
  decoding(x);
  return result(xdr_short(x, v));
}
int XDRMEM_write_float(XDR* x, float v) {
  if (x == nullptr) return -1;
  encoding(x);
  return result(xdr_float(x, &v));
}
int XDRMEM_read_float(XDR* x, float* v) {
  if (x == nullptr || v == nullptr) return -1;
  decoding(x);
  return result(xdr_float(x, v));
}
int XDRMEM_write_lfloat(XDR* x, double v) {
  if (x == nullptr) return -1;
  encoding(x);
  return result(xdr_double(x, &v));
}
int XDRMEM_read_lfloat(XDR* x, double* v) {
  if (x == nullptr || v == nullptr) return -1;
  decoding(x);
  return result(xdr_double(x, v));
}
int XDRMEM_write_string(XDR* x, const char* text) {
  if (x == nullptr) return -1;
  encoding(x);
  char* p = const_cast<char*>(text);
  return result(vek::xdr::text_string(x, &p, vek::xdr::kStringMax));
}
int XDRMEM_read_string(XDR* x, char* buffer) {
  if (x == nullptr || buffer == nullptr) return -1;
  decoding(x);
  // The size is fixed here and not given by the caller, so buffer must have room for kStringMax +
  // 1 bytes.
  return result(vek::xdr::fixed_string(x, buffer, vek::xdr::kStringMax + 1, vek::xdr::kStringMax));
}
int XDRMEM_write_date(XDR* x, const TQ_DATETIME* v) {
  if (x == nullptr || v == nullptr) return -1;
  encoding(x);
  // The filter takes a non-const pointer as it also decodes, so it works on a copy and the
  // caller's value stays const.
  TQ_DATETIME copy = *v;
  return result(xdr_TQ_DATE(x, &copy));
}
int XDRMEM_read_date(XDR* x, TQ_DATETIME* v) {
  if (x == nullptr || v == nullptr) return -1;
  decoding(x);
  // Clears what the caller had there, so nothing of an earlier value remains, even when the
  // decoding fails.
  std::memset(v, 0, sizeof *v);
  return result(xdr_TQ_DATE(x, v));
}
int XDRMEM_write_block(XDR* x, const void* data, std::int32_t n) {
  // A negative n would turn into a huge u_int (-1 becomes 4294967295). Null data is accepted only
  // with n == 0.
  if (x == nullptr || n < 0 || (n > 0 && data == nullptr)) return -1;
  encoding(x);
  return result(xdr_opaque(x, static_cast<char*>(const_cast<void*>(data)), static_cast<u_int>(n)));
}
int XDRMEM_read_block(XDR* x, void* data, std::int32_t n) {
  if (x == nullptr || n < 0 || (n > 0 && data == nullptr)) return -1;
  decoding(x);
  // The stream holds no length for the block, so n must equal the one written; XDR pads to four
  // bytes, so 5 bytes take up 8.
  return result(xdr_opaque(x, static_cast<char*>(data), static_cast<u_int>(n)));
}

// Runs in the stream's current direction, so the caller must set x_op beforehand. With no points
// it succeeds after the header and leaves the arrays untouched.
int XDRMEM_feature(FEATURE_STRUCT* shape, XDR* x) {
  if (shape == nullptr || x == nullptr) return -1;
  POINT* const points = shape->points;
  std::int32_t* const z = shape->z;
  std::int32_t* const m = shape->m;
  COORDREF* const coordref = shape->coordref;
  const u_int start = xdr_getpos(x);
  // Puts back the caller's array pointers and the stream position; other fields that the header
  // has already decoded keep their new values.
  auto fail = [&] {
    shape->points = points;
    shape->z = z;
    shape->m = m;
    shape->coordref = coordref;
    xdr_setpos(x, start);
    return -1;
  };
  if (!xdr_FEATURE_STRUCT(x, shape)) return fail();
  // After the header filter, these pointers only tell whether Z and M follow, so they are read
  // before the caller's own arrays are put back.
  const bool z_follows = shape->z != nullptr;
  const bool m_follows = shape->m != nullptr;
  shape->points = points;
  shape->z = z;
  shape->m = m;
  shape->coordref = coordref;
  const std::int32_t n = shape->numofpts;
  if (n != 0) {
    // A decoder fills the arrays the shape has: they must hold the points.
    if (n < 0 || points == nullptr) return fail();
    if (x->x_op == XDR_DECODE && n > shape->alloc_pts) return fail();
    if (!xdr_FEATURE_XYPTS(x, points, n)) return fail();
    if (z_follows) {
      if (!xdr_FEATURE_ZPTS(x, z, n)) return fail();
    } else if (x->x_op == XDR_DECODE && z != nullptr) {
      std::memset(z, 0, static_cast<std::size_t>(n) * sizeof *z);
    }
    if (m_follows) {
      if (!xdr_FEATURE_MVALS(x, m, n)) return fail();
    } else if (x->x_op == XDR_DECODE && m != nullptr) {
      std::memset(m, 0, static_cast<std::size_t>(n) * sizeof *m);
    }
  }
  return 0;
}

}  // extern "C"
