// The channel inside the library: the transport lookup and the readers that take the room
// of the caller's storage, for callers that know it (row transfer, raster tile buffer,
// stream buffer). The exported CH_ readers are these with the room fixed per place.
#pragma once

#include <cstdint>
#include <span>

#include "base/system/transport.h"
#include "vek/channel.h"

namespace vek::ch {

// The transport of the channel's type, or null (no channel, an unknown type, or a type
// whose transport is not attached).
Transport* transport_of(CHANNEL* channel);

// A string into room; a longer one is refused (-1) and fails the channel.
int read_string(CHANNEL* channel, std::span<char> room);
// A short array into room.
int read_short_array(CHANNEL* channel, std::int16_t* count, std::span<std::int16_t> room);
// One blob segment into room.
int read_blob_seg(CHANNEL* channel, std::span<std::uint8_t> room, std::int32_t* length,
                  std::int32_t* last);
// Lists into the caller's array: a count above room is refused (the room-list rows of
// base/system/channel_ops.def).
#define VEK_CHANNEL_ROOM_LIST(name, type, member, entry) \
  int name(CHANNEL* channel, std::span<type> room, std::int32_t* count);
#include "base/system/channel_ops.def"

}  // namespace vek::ch
