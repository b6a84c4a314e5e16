// The raster tile buffer: packing tiles (optionally into the encoded form), taking them out
// (optionally back into memory form), and the buffer's message on a link. The tile area and
// scratch area come from the work-buffer allocator and the zlib streams are made at first
// need; all live until RB_free.
#include "base/system/raster_buffer.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/system/pixel_codecs.h"
#include "base/system/pixel_type.h"
#include "base/system/result_codes.h"
#include "vek/tqs_compress.h"
#include "vek/tqs_debug.h"
#include "vek/vek_codes.h"

namespace vek::raster {
namespace {

// Copied as it stands, in host order, to the front of each tile in the area. data_length is the
// stored length of the data that follows, after any deflating, and must stay the first field:
// S_put patches it through length_field, and the send and receive loops read it as longs[0].
struct TileHeader {
  std::int32_t data_length;
  std::int32_t band_id;
  std::int32_t pixel_type;
  std::int32_t pixel_count;
  std::int32_t row;
  std::int32_t column;
  std::int32_t level;
};
// Also rules out padding, so the same bytes can be handled as a TileHeader or as an array of
// longs.
static_assert(sizeof(TileHeader) == kTileHeaderBytes, "a tile header is seven 4-byte integers");

std::int64_t S_used(const RB_BUFFER& b) {
  return b.tiles == nullptr ? 0 : static_cast<std::int64_t>(b.cursor - b.tiles);
}

// The bytes from the cursor to the end of the area. One cursor serves both directions: while
// putting this is the room left, while getting it bounds what may still be read.
std::int64_t S_free_bytes(const RB_BUFFER& b) { return b.buffer_size - S_used(b); }

int S_ensure_tiles(RB_BUFFER& b) {
  // A buffer of size 0 never gets an area. S_put then finds negative room and reports a full
  // buffer before it touches the null cursor.
  if (b.tiles != nullptr || b.buffer_size <= 0) return 0;
  b.tiles = static_cast<unsigned char*>(TQS_buffer_alloc(static_cast<std::size_t>(b.buffer_size)));
  if (b.tiles == nullptr) return vek::kOutOfMemory;
  b.cursor = b.tiles;
  b.length_field = nullptr;
  return 0;
}

int S_ensure_scratch(RB_BUFFER& b) {
  if (b.scratch != nullptr) return 0;
  // Without a size of its own, scratch gets the size of the tile area. The value is stored because
  // RB_free must hand the same size back to the allocator.
  if (b.scratch_size <= 0) b.scratch_size = b.buffer_size;
  b.scratch =
      static_cast<unsigned char*>(TQS_buffer_alloc(static_cast<std::size_t>(b.scratch_size)));
  return b.scratch == nullptr ? vek::kOutOfMemory : 0;
}

// The deflate worst case reserved for a compressed tile: length * 1.01 + 12.5, truncated.
std::int64_t S_deflate_reserve(std::int32_t length) {
  // A tile of 1000 bytes reserves 1010 + 12.5, cut to 1022 bytes.
  return static_cast<std::int64_t>(static_cast<double>(length) * 1.01 + 12.5);
}

// Appends one tile at the cursor. Without encode the bytes are stored as given, even if the type
// word carries compression code 1. The cursor and the count move only at the very end, so a
// refused tile leaves the earlier ones intact, and whatever was written past the cursor is simply
// overwritten by the next put.
int S_put(RB_BUFFER& b, const TQ_RASTILEINFO& tile, bool encode) {
  if (tile.band_id <= 0) return TQ_INVALID_RASTERBAND_ID;
  if (tile.data_length < 0) return TQ_INVALID_ARGUMENT;
  // A tile without data counts as success but is not stored, so tile_count stays the same.
  if (tile.data_length == 0) return 0;
  if (tile.pixel_data == nullptr) return TQ_NULL_ARGUMENT;
  if (const int rc = S_ensure_tiles(b); rc != 0) return rc;

  const int code = compression_of(tile.pixel_type);
  if (code != kCompressionNone && code != kCompressionZlib) {
    TQS_print_debug(stderr, "RB_put_tile: invalid compression type.\n");
    return TQ_INVALID_COMPRESSION_TYPE;
  }
  const bool compress = encode && code == kCompressionZlib;
  const int width = encode ? reorder_width(tile.pixel_type) : 0;
  const std::int64_t pixel_bytes = std::int64_t{tile.pixel_count} * width;
  // The pixels may be shorter than the data; the bytes after them are kept in their order. A width
  // of 0 means that nothing is reordered, and pixel_count is then stored unchecked.
  if (width > 0 && (tile.pixel_count < 0 || pixel_bytes > tile.data_length)) {
    return TQ_INVALID_ARGUMENT;
  }
  if (compress) {
    if (b.deflate_stream == nullptr) {
      if (const int rc = TQS_deflate_init(&b.deflate_stream); rc != 0) return rc;
    }
    if (const int rc = S_ensure_scratch(b); rc != 0) return rc;
  }

  // In an unused buffer of 32768 bytes the room is 32740. A plain tile of 32740 bytes just fits,
  // while a compressed one of that length reserves 33079 and is refused.
  const std::int64_t room = S_free_bytes(b) - kTileHeaderBytes;
  const std::int64_t needed = compress ? S_deflate_reserve(tile.data_length) : tile.data_length;
  if (needed > room) return TQ_BUFFER_FULL;

  const TileHeader header{tile.data_length, tile.band_id, tile.pixel_type, tile.pixel_count,
                          tile.row,         tile.column,  tile.level};
  unsigned char* const start = b.cursor;
  std::memcpy(start, &header, sizeof header);
  unsigned char* const data = start + kTileHeaderBytes;
  // Remembers where the length lies, as it may have to be replaced once the deflated size is
  // known.
  if (encode) b.length_field = start;

  const auto* source = static_cast<const unsigned char*>(tile.pixel_data);
  const auto length = static_cast<std::size_t>(tile.data_length);
  std::int32_t stored = tile.data_length;
  if (width > 0) {
    const auto pixels = static_cast<std::size_t>(tile.pixel_count);
    // Reversed pixels are written straight to their final place, so the caller's data stays
    // unchanged. If the tile is also compressed, this copy becomes the input for deflating. It
    // fits because the reserve is larger than the plain length.
    copy_reversed(data, source, pixels, width);
    const auto pixel_part = static_cast<std::size_t>(pixel_bytes);
    std::memcpy(data + pixel_part, source + pixel_part, length - pixel_part);
    source = data;
  } else if (!compress) {
    std::memcpy(data, source, length);
  }
  if (compress) {
    // Deflating goes to scratch because its input may be the very area where the result belongs.
    auto packed = static_cast<std::uint32_t>(b.scratch_size);
    const int rc = TQS_deflate_buffer(b.deflate_stream, b.scratch, &packed, source,
                                      static_cast<std::uint32_t>(tile.data_length));
    if (rc != 0) {
      TQS_print_debug(stderr, "TQS_deflate: %d\n", rc);
      b.length_field = nullptr;
      return TQ_FAILURE;
    }
    // The reserve is a rule of thumb; what does not fit is refused, never written past the end.
    if (packed > room) {
      b.length_field = nullptr;
      return TQ_BUFFER_FULL;
    }
    std::memcpy(data, b.scratch, packed);
    stored = static_cast<std::int32_t>(packed);
    // Replaces the memory length in the header with the deflated one, by which readers find the
    // next tile.
    std::memcpy(b.length_field, &stored, sizeof stored);
  }
  b.cursor = data + stored;
  b.length_field = nullptr;
  ++b.tile_count;
  return 0;
}

// Takes the tile at the cursor. On failure the cursor and the count stay put, so the next call
// meets the same tile again, and data_length is left at 0. The other fields of tile may already be
// filled in by then.
int S_get(RB_BUFFER& b, TQ_RASTILEINFO& tile, bool decode) {
  tile.data_length = 0;
  if (b.tile_count <= 0) return TQ_BUFFER_EMPTY;
  if (b.tiles == nullptr || S_free_bytes(b) < kTileHeaderBytes) {
    TQS_print_debug(stderr, "RB_get_tile: invalid tile length.\n");
    return TQ_FAILURE;
  }
  TileHeader header;
  std::memcpy(&header, b.cursor, sizeof header);
  const unsigned char* const data = b.cursor + kTileHeaderBytes;
  // The header may have come in over a link, so its length is checked against the bytes left
  // before anything is read by it.
  if (header.data_length < 0 || header.data_length > S_free_bytes(b) - kTileHeaderBytes) {
    TQS_print_debug(stderr, "RB_get_tile: invalid tile length.\n");
    return TQ_FAILURE;
  }
  tile.band_id = header.band_id;
  tile.pixel_type = header.pixel_type;
  tile.pixel_count = header.pixel_count;
  tile.row = header.row;
  tile.column = header.column;
  tile.level = header.level;

  auto* out = static_cast<unsigned char*>(tile.pixel_data);
  const std::int32_t capacity = b.buffer_size;  // what the caller's data area holds
  std::int32_t taken = header.data_length;
  // Hands out the stored form; the caller gets the deflated bytes and their length if the tile was
  // compressed.
  if (!decode) {
    std::memcpy(out, data, static_cast<std::size_t>(taken));
  } else {
    const int code = compression_of(header.pixel_type);
    if (code != kCompressionNone && code != kCompressionZlib) {
      TQS_print_debug(stderr, "RB_get_tile: invalid compression type.\n");
      return TQ_INVALID_COMPRESSION_TYPE;
    }
    if (code == kCompressionZlib) {
      if (b.inflate_stream == nullptr) {
        if (const int rc = TQS_inflate_init(&b.inflate_stream); rc != 0) return rc;
      }
      if (const int rc = S_ensure_scratch(b); rc != 0) return rc;
    }
    const int width = reorder_width(header.pixel_type);
    const unsigned char* pixels = data;
    if (code == kCompressionZlib) {
      // Pixels to reorder are inflated into scratch; others straight into the caller's area.
      unsigned char* target = width > 0 ? b.scratch : out;
      auto produced = static_cast<std::uint32_t>(width > 0 ? b.scratch_size : capacity);
      const int rc = TQS_inflate_buffer(b.inflate_stream, target, &produced, data,
                                        static_cast<std::uint32_t>(header.data_length));
      if (rc != 0) {
        TQS_print_debug(stderr, "TQS_inflate: %d\n", rc);
        return TQ_FAILURE;
      }
      // From here on taken is the inflated length, while header.data_length remains the stored
      // one.
      taken = static_cast<std::int32_t>(produced);
      pixels = target;
    }
    if (width > 0) {
      const std::int64_t pixel_bytes = std::int64_t{header.pixel_count} * width;
      // taken is compared with the capacity as well, because scratch can have a size different
      // from the tile area.
      if (header.pixel_count < 0 || pixel_bytes > taken || taken > capacity) {
        TQS_print_debug(stderr, "RB_get_tile: invalid tile length.\n");
        return TQ_FAILURE;
      }
      const auto pixel_part = static_cast<std::size_t>(pixel_bytes);
      copy_reversed(out, pixels, static_cast<std::size_t>(header.pixel_count), width);
      std::memcpy(out + pixel_part, pixels + pixel_part,
                  static_cast<std::size_t>(taken) - pixel_part);
    } else if (code == kCompressionNone) {
      std::memcpy(out, data, static_cast<std::size_t>(taken));
    }
  }
  tile.data_length = taken;
  // Moves on by the stored length, not by taken: a tile of 300 deflated bytes that inflates to
  // 1000 advances the cursor by 328.
  b.cursor += kTileHeaderBytes + header.data_length;
  --b.tile_count;
  return 0;
}

}  // namespace

// The message is status, last and tile_count, then for each tile its seven header longs and a
// block of data_length bytes. receive_buffer reads in exactly this order, so the two must be
// changed together. Sending starts at the front of the area and leaves the buffer as it was.
int send_buffer(RB_BUFFER& buffer, TileLink& link) {
  if (link.write_long(buffer.status) != 0 || link.write_long(buffer.last) != 0 ||
      link.write_long(buffer.tile_count) != 0) {
    return TQ_NET_FAILURE;
  }
  const unsigned char* at = buffer.tiles;
  // Without an area the end is null plus 0, and the first header check fails if tiles are claimed.
  const unsigned char* const end = buffer.tiles + (buffer.tiles ? buffer.buffer_size : 0);
  for (std::int32_t i = 0; i < buffer.tile_count; ++i) {
    std::int32_t longs[kTileHeaderLongs];
    if (end - at < kTileHeaderBytes) return TQ_NET_FAILURE;
    std::memcpy(longs, at, sizeof longs);
    // Keeps the walk inside the area before the length is used for the block and for the next
    // step.
    if (longs[0] < 0 || longs[0] > end - at - kTileHeaderBytes) return TQ_NET_FAILURE;
    for (const std::int32_t value : longs) {
      if (link.write_long(value) != 0) return TQ_NET_FAILURE;
    }
    at += kTileHeaderBytes;
    if (link.write_block(at, longs[0]) != 0) return TQ_NET_FAILURE;
    at += longs[0];
  }
  return link.flush() != 0 ? TQ_NET_FAILURE : 0;
}

// Fills the area from its start but does not move the cursor. RB_get_tile therefore begins at the
// first received tile only if the cursor stands at the front, as it does after the first
// allocation or RB_reset.
int receive_buffer(RB_BUFFER& buffer, TileLink& link) {
  if (const int rc = S_ensure_tiles(buffer); rc != 0) return rc;
  std::int32_t status = 0, last = 0, count = 0;
  if (link.read_long(status) != 0 || link.read_long(last) != 0 || link.read_long(count) != 0) {
    buffer.tile_count = 0;
    return TQ_NET_FAILURE;
  }
  buffer.status = status;
  buffer.last = last;
  // Stays 0 until the last tile has arrived, so a message that breaks off offers no tiles.
  buffer.tile_count = 0;
  // Every tile takes at least its header, so the count alone can pass the area.
  if (count < 0 || std::int64_t{count} * kTileHeaderBytes > buffer.buffer_size) {
    TQS_print_debug(stderr, "RB_receive_buffer: %d tiles do not fit %d bytes.\n", count,
                    buffer.buffer_size);
    return TQ_NET_FAILURE;
  }
  unsigned char* at = buffer.tiles;
  std::int64_t left = buffer.buffer_size;
  for (std::int32_t i = 0; i < count; ++i) {
    std::int32_t longs[kTileHeaderLongs];
    for (std::int32_t& value : longs) {
      if (link.read_long(value) != 0) return TQ_NET_FAILURE;
    }
    // left may drop below zero here; any length from 0 up is then larger than left and is refused
    // before the header is stored. With 10 bytes left, a further header gives -18, and even an
    // empty tile fails.
    left -= kTileHeaderBytes;
    if (longs[0] < 0 || longs[0] > left) {
      TQS_print_debug(stderr, "RB_receive_buffer: tile %d of %d bytes passes the buffer.\n", i,
                      longs[0]);
      return TQ_NET_FAILURE;
    }
    std::memcpy(at, longs, sizeof longs);
    at += kTileHeaderBytes;
    if (link.read_block(at, longs[0]) != 0) return TQ_NET_FAILURE;
    at += longs[0];
    left -= longs[0];
  }
  buffer.tile_count = count;
  return 0;
}

}  // namespace vek::raster

namespace {

// The buffer's message on a connection's channel.
class ChannelLink final : public vek::raster::TileLink {
 public:
  // Keeps the pointer without owning it; the channel must outlive the link, which lasts for one
  // send or receive call.
  explicit ChannelLink(CHANNEL* channel) : channel_(channel) {}
  int write_long(std::int32_t value) override { return CH_write_long(channel_, value); }
  int read_long(std::int32_t& value) override { return CH_read_long(channel_, &value); }
  // Empty blocks are skipped here and in read_block alike, so both ends agree that nothing is
  // transferred.
  int write_block(const void* data, int length) override {
    return length == 0 ? 0 : CH_write_block(channel_, data, length);
  }
  int read_block(void* data, int length) override {
    return length == 0 ? 0 : CH_read_block(channel_, data, length);
  }
  int flush() override { return CH_flush(channel_); }

 private:
  CHANNEL* channel_;
};

}  // namespace

extern "C" {

// Allocates just the record. It is zeroed because the null pointers in it tell the later calls
// which areas and streams still have to be made. On failure *buffer keeps its value.
int RB_init(RB_BUFFER** buffer, int buffer_size) {
  if (buffer == nullptr) return TQ_NULL_ARGUMENT;
  if (buffer_size < 0) return TQ_INVALID_ARGUMENT;
  auto* b = static_cast<RB_BUFFER*>(std::calloc(1, sizeof(RB_BUFFER)));
  if (b == nullptr) return vek::kOutOfMemory;
  b->buffer_size = buffer_size;
  *buffer = b;
  return 0;
}

// Releases the areas with the sizes they were allocated with, so neither size may change while its
// area exists. The caller's pointer is set to null, which makes a second call harmless.
void RB_free(RB_BUFFER** buffer) {
  if (buffer == nullptr || *buffer == nullptr) return;
  RB_BUFFER* b = *buffer;
  if (b->tiles != nullptr && b->buffer_size > 0) {
    TQS_buffer_free(b->tiles, static_cast<std::size_t>(b->buffer_size));
  }
  if (b->scratch != nullptr && b->scratch_size > 0) {
    TQS_buffer_free(b->scratch, static_cast<std::size_t>(b->scratch_size));
  }
  if (b->deflate_stream != nullptr) TQS_deflate_end(b->deflate_stream);
  if (b->inflate_stream != nullptr) TQS_inflate_end(b->inflate_stream);
  std::free(b);
  *buffer = nullptr;
}

// Makes the buffer ready for another round of puts or for a receive, keeping its areas and streams
// for reuse. Stored tiles are not erased, but the next ones overwrite them.
int RB_reset(RB_BUFFER* buffer) {
  if (buffer == nullptr) return TQ_NULL_ARGUMENT;
  buffer->status = 0;
  buffer->last = 0;
  buffer->tile_count = 0;
  buffer->cursor = buffer->tiles;
  buffer->length_field = nullptr;
  return 0;
}

// A null buffer counts as empty.
int RB_is_empty(const RB_BUFFER* buffer) {
  return buffer == nullptr || buffer->tile_count == 0 ? 1 : 0;
}
int RB_get_num_tiles(const RB_BUFFER* buffer) { return buffer == nullptr ? 0 : buffer->tile_count; }
int RB_is_last(const RB_BUFFER* buffer) { return buffer == nullptr ? 0 : buffer->last; }
// The mark travels with the buffer's message and stays until RB_reset or a receive replaces it.
int RB_set_last(RB_BUFFER* buffer) {
  if (buffer == nullptr) return TQ_NULL_ARGUMENT;
  buffer->last = 1;
  return 0;
}
int RB_get_buffer_size(const RB_BUFFER* buffer) {
  return buffer == nullptr ? 0 : buffer->buffer_size;
}
// Stores a code for the receiver, which gets it through RB_get_error after the message has
// arrived; it does not stop tiles from being put or sent.
int RB_set_error(RB_BUFFER* buffer, int code) {
  if (buffer == nullptr) return TQ_NULL_ARGUMENT;
  buffer->status = code;
  return 0;
}
int RB_get_error(const RB_BUFFER* buffer) {
  return buffer == nullptr ? TQ_NULL_ARGUMENT : buffer->status;
}

// pixel_data is not checked here because S_put accepts null for a tile of length 0.
int RB_put_tile(RB_BUFFER* buffer, TQ_RASTILEINFO* tile, int encode) {
  if (buffer == nullptr || tile == nullptr) return TQ_NULL_ARGUMENT;
  return vek::raster::S_put(*buffer, *tile, encode != 0);
}

int RB_send_buffer(RB_BUFFER* buffer, CHANNEL* channel) {
  if (buffer == nullptr || channel == nullptr) return TQ_NULL_ARGUMENT;
  ChannelLink link(channel);
  return vek::raster::send_buffer(*buffer, link);
}

int RB_receive_buffer(RB_BUFFER* buffer, CHANNEL* channel) {
  if (buffer == nullptr || channel == nullptr) return TQ_NULL_ARGUMENT;
  ChannelLink link(channel);
  return vek::raster::receive_buffer(*buffer, link);
}

// pixel_data must point to at least RB_get_buffer_size bytes, as S_get takes that as its capacity.
// data_length is purely an output and need not be set.
int RB_get_tile(RB_BUFFER* buffer, TQ_RASTILEINFO* tile, int decode) {
  if (buffer == nullptr || tile == nullptr || tile->pixel_data == nullptr) {
    return TQ_NULL_ARGUMENT;
  }
  return vek::raster::S_get(*buffer, *tile, decode != 0);
}

}  // extern "C"
