// Helpers the XDR record routines, the XDR transport and the in-memory family share.
#pragma once

#include <rpc/types.h>
#include <rpc/xdr.h>

#include <cstddef>
#include <cstdint>

namespace vek::xdr {

// Bounds a decoder checks before it allocates.
inline constexpr std::int32_t kStringMax = 4096;       // strings and dynamic strings
inline constexpr std::int32_t kTextMax = 1 << 20;      // coordinate-reference texts
inline constexpr std::int32_t kShapePointMax = 1 << 23;  // points of one shape
inline constexpr u_int kRecordListMax = 5000;
inline constexpr u_int kLockListMax = 10000;
inline constexpr u_int kBandListMax = 20000;
inline constexpr u_int kFidArrayMax = 32000;

// A 32-bit long or unsigned long: always a 4-byte XDR int, never the C long routines.
bool_t put_long(XDR* x, std::int32_t* v);
bool_t put_ulong(XDR* x, std::uint32_t* v);
// A string of at most bound characters into a fixed field of width bytes: a decoder takes
// at most min(bound, width - 1) characters, so the terminator always fits.
bool_t fixed_string(XDR* x, char* field, std::size_t width, u_int bound);
// A text pointer: encoding sends a null text as an empty one; decoding allocates when null.
bool_t text_string(XDR* x, char** text, u_int bound);

}  // namespace vek::xdr
