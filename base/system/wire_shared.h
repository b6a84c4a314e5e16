// Pieces of record handling that the native and the XDR transports share: the byte size of a
// state's lineage and the one block a search-filter reader hands out.
#pragma once

#include <cstdint>

#include "vek/tq_filter.h"

namespace vek::ch {

// The byte size of a varLONG-coded lineage of this process: its leading varLONG's value plus
// that varLONG's own size; 0 when the leading varLONG is malformed or names more than a
// reader would take.
std::int32_t lineage_bytes(const std::uint8_t* lineage);

// New XY arrays for n points and Z and M arrays as asked, set into the shape with room n;
// the shape's earlier pointers are replaced, not freed. 0, or -999 with the shape untouched.
int alloc_shape_arrays(FEATURE_STRUCT& shape, std::int32_t n, bool with_z, bool with_m);
// Frees the arrays alloc_shape_arrays set.
void free_shape_arrays(FEATURE_STRUCT& shape);

// Room of the compiled relation of a method-16 filter, terminator included.
inline constexpr std::int32_t kFilterRelationRoom = 256;
inline constexpr std::int32_t kRelationMethod = 16;

// One zeroed block of count filters followed by one relation slot per filter; free() releases
// it. Null when count is not above 0 or memory runs out.
TQ_FILTER* alloc_filter_block(std::int32_t count);
char* filter_relation_slot(TQ_FILTER* block, std::int32_t count, std::int32_t k);
// Releases what a filter reader made: each shape filter's shape (its arrays, buffer,
// coordinate reference and text, and the record), then the block. Null is ignored.
void free_filter_block(std::int32_t count, TQ_FILTER* block);

}  // namespace vek::ch
