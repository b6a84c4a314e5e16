// The raster tile buffer's message on a link: what it needs of a channel (longs, raw blocks
// and the end of a message) and the walk that writes or reads the whole buffer. The exported
// RB_ functions are declared in vek/rb_buffer.h.
#pragma once

#include <cstdint>

#include "vek/rb_buffer.h"

namespace vek::raster {

// The channel operations a buffer message uses; each returns 0 or non-zero on failure.
class TileLink {
 public:
  virtual ~TileLink() = default;
  virtual int write_long(std::int32_t value) = 0;
  virtual int read_long(std::int32_t& value) = 0;
  virtual int write_block(const void* data, int length) = 0;
  virtual int read_block(void* data, int length) = 0;
  virtual int flush() = 0;
};

inline constexpr int kTileHeaderLongs = 7;
inline constexpr int kTileHeaderBytes = kTileHeaderLongs * 4;

// Writes status, last flag, tile count, then each tile's seven header longs and its data
// block, then flushes. 0, or -10 when any operation fails.
int send_buffer(RB_BUFFER& buffer, TileLink& link);

// Reads one message into the tile area from its start (allocating it when missing). 0; -999
// when the area cannot be had; -10 when an operation fails or the message would pass the end
// of the tile area (a negative tile count or data length, or tiles that do not fit).
int receive_buffer(RB_BUFFER& buffer, TileLink& link);

}  // namespace vek::raster
