// The encoded form of tile data: byte reversal of multi-byte pixels, shared by the block
// codec and the tile buffer. The block codec's entry points are in vek/tqs_raster.h.
#pragma once

#include <cstddef>

namespace vek::raster {

// Writes count pixels of width bytes from src to dest with each pixel's bytes reversed.
// dest and src are either the same buffer or do not overlap.
void copy_reversed(unsigned char* dest, const unsigned char* src, std::size_t count,
                   int width) noexcept;

}  // namespace vek::raster
