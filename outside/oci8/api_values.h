// Value conversion between the caller's OCI buffers and PostgreSQL text, shared by the
// statement and bind files: a bind's value for one iteration, and a fetched or returned value
// into a define or output bind.
#pragma once

#include <string>

#include "outside/oci8/connection.h"
#include "outside/oci8/cursor.h"
#include "outside/oci8/handles.h"
#include "outside/oci8/oci.h"

namespace vek::oci8::api {

inline constexpr Oid kBytea = 17;
inline constexpr Oid kRawBytea = Cursor::kRawBytea;  // a bytea value as its bytes
inline constexpr Oid kNumeric = 1700;
inline constexpr Oid kTimestamp = 1114;
inline constexpr Oid kTimestampTz = 1184;
inline constexpr Oid kDate = 1082;

std::string upper(std::string s);

// The bytes of a bytea value in the server's hex text form ("\\x0a0b"); other text as it is.
std::string bytea_bytes(const char* v, size_t n);

// Where one value goes: the caller's buffer, indicator, length and return code.
struct Target {
  void* buf = nullptr;
  sb4 cap = 0;
  ub2 dty = 0;
  sb2* ind = nullptr;
  ub2* len16 = nullptr;
  ub4* len32 = nullptr;
  ub2* rcode = nullptr;
};

// Stores one value; returns 0, 1405 (NULL without indicator), 1406 (truncated), or an error.
int store(const Target& t, const char* v, size_t n, bool is_null, Oid type);

// The parameter value of a bind for one iteration.
bool load(OCIBind& b, ub4 iter, Param& out, OCIError* err, sword& status);

// Writes a returned value into an output bind (RETURNING ... INTO, or a block's IN OUT bind).
int write_back(OCIBind& b, ub4 iter, ub4 index, const char* v, size_t n, bool is_null, Oid type);

}  // namespace vek::oci8::api
