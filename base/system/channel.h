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
// Lists into the caller's array: a count above room is refused.
int read_state_list(CHANNEL* channel, std::span<TQ_STATEINFO> room, std::int32_t* count);
int read_version_list(CHANNEL* channel, std::span<TQ_VERSIONINFO> room, std::int32_t* count);
int read_locator_list(CHANNEL* channel, std::span<TQ_LOCATORINFO> room, std::int32_t* count);
int read_metadata_list(CHANNEL* channel, std::span<TQ_METADATAINFO> room, std::int32_t* count);
int read_object_lock_list(CHANNEL* channel, std::span<TQ_OBJECTLOCKINFO> room, std::int32_t* count);
int read_layer_locks_list(CHANNEL* channel, std::span<TQ_LAYER_LOCKS> room, std::int32_t* count);
int read_table_lock_list(CHANNEL* channel, std::span<TQ_TABLE_LOCK> room, std::int32_t* count);
int read_version_lock_list(CHANNEL* channel, std::span<TQ_VERSION_LOCK> room, std::int32_t* count);
int read_registration_list(CHANNEL* channel, std::span<TQ_REGINFO> room, std::int32_t* count);
int read_logfile_list(CHANNEL* channel, std::span<TQ_LOGINFO> room, std::int32_t* count);
int read_rastercolumn_list(CHANNEL* channel, std::span<TQ_RASCOLINFO> room, std::int32_t* count);
int read_rasterband_list(CHANNEL* channel, std::span<TQ_RASBANDINFO> room, std::int32_t* count);

}  // namespace vek::ch
