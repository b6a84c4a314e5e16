// Far-East mapping tables generated from the system's converters (scripts/gen-codepages):
// Big5-HKSCS and CNS 11643 planes 1, 2, 3 and 15 to UCS-2, and the reverse lookups built
// from them on first use.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vek::cp {

// Big5: rows for lead bytes 0x88..0xFE (row 0x8C is empty), 157 trail bytes each:
// 0x40..0x7E, then 0xA1..0xFE. 0 is no mapping.
inline constexpr int kBig5FirstLead = 0x88;
inline constexpr int kBig5Trails = 157;
extern const uint16_t kBig5ToUcs[];
extern const size_t kBig5ToUcsCount;
extern const uint16_t kBig5ReverseSkips[];
extern const size_t kBig5ReverseSkipsCount;

// CNS 11643: 4 planes (1, 2, 3, 15) of 94 x 94 cells, row-major from 0xA1 0xA1.
inline constexpr int kCnsPlanes = 4;
inline constexpr int kCnsCells = 94 * 94;
extern const uint16_t kCnsToUcs[];
extern const size_t kCnsToUcsCount;
extern const uint16_t kCnsReverseSkips[];  // plane index << 14 | cell
extern const size_t kCnsReverseSkipsCount;

// UCS-2 to Big5 code (0: none) and to CNS place (plane index << 14 | cell; 0xFFFF: none).
const uint16_t* big5_from_ucs();
const uint16_t* cns_from_ucs();

}  // namespace vek::cp
