// Pieces of record handling that the native and the XDR transports share: the byte size of a
// state's lineage and the one block a search-filter reader hands out.
#pragma once

#include <cstdint>
#include <functional>

#include "vek/tq_filter.h"

namespace vek::ch {

// The byte size of a varLONG-coded lineage of this process: its leading varLONG's value plus
// that varLONG's own size; 0 when the leading varLONG is malformed or names more than a
// reader would take.
std::int32_t lineage_bytes(const std::uint8_t* lineage);
// True when the length bytes a peer sent hold exactly one lineage: a well-formed leading
// varLONG read within them whose lineage_bytes size is length. A lineage that names more
// bytes than arrived would be read past its end by every later user.
bool lineage_fits(const std::uint8_t* lineage, std::int32_t length);

// The points of a shape taken as they arrive: the n XY pairs go into an array that grows a
// step at a time while read_xy(at, count) fills it, so that a count the peer does not follow
// with points reserves at most one step; the Z and M arrays (as asked, n values each) come once
// the pairs are in. 0 with the arrays set into the shape with room n (earlier pointers are
// replaced, not freed); -1 when read_xy fails, -999 when memory runs out, and then nothing
// stays allocated and the shape is untouched.
int receive_shape_arrays(FEATURE_STRUCT& shape, std::int32_t n, bool with_z, bool with_m,
                         const std::function<bool(POINT*, std::int32_t)>& read_xy);
// Frees the arrays receive_shape_arrays set.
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
