// The stream buffer record behind the opaque SB_BUFFER of vek/sb_buffer.h; tests read it to
// see what a call changed.
#pragma once

#include <rpc/types.h>
#include <rpc/xdr.h>

#include <cstdint>
#include <vector>

#include "vek/sb_buffer.h"

struct SB_BUFFER {
  std::int32_t status = 0;      // the sender's status for this buffer
  std::int32_t bytes_used = 0;  // bytes of the data buffer holding rows and blob pieces
  std::int32_t object_count = 0;
  std::int16_t partial_blob_column = -1;  // the blob that continues past this buffer
  std::int32_t last = 0;
  std::int32_t out_of_band = 0;
  std::int32_t capacity = 0;
  std::int32_t threshold = 0;
  std::int32_t capacity_as_created = 0;
  std::int32_t object_limit = 0;
  std::int16_t direction = 0;
  std::uint8_t* data = nullptr;  // capacity bytes from TQS_buffer_alloc, made at first use
  // Offsets into data in both encodings: the next byte to write or read, the end of the
  // received bytes, and the 4-byte length word of the open blob (-1: none).
  std::int32_t cursor = 0;
  std::int32_t end = 0;
  std::int32_t blob_slot = -1;
  std::int32_t reserved = 0;
  std::int32_t encoding = SB_RAW;
  XDR xdr{};  // over the data buffer: the capacity to encode, the received bytes to decode
  bool xdr_made = false;
  // Fetch buffers: per column, the offset of the current row's blob length word, -1 when
  // that blob is not in the buffer. 256 entries, more for a wider row.
  std::vector<std::int32_t> blob_positions;

  // The blob columns whose entries above belong to the current row (or to the blobs that
  // continued into this buffer from the one before).
  std::vector<std::int16_t> row_blobs;
  // The blob columns whose blobs open the next buffer: those of the last row taken that were
  // not in this buffer, or that continue past it.
  std::vector<std::int16_t> carried;
  // A received row ran past its bytes: the rest of the buffer cannot be trusted.
  bool failed = false;
};
