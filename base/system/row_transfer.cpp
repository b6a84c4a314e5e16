// Row transfer by column type: the value buffers of a row record, out-of-band rows and
// direct blobs over the channel. Channel failures come back as -10 at once; the caller
// abandons the request, since the channel is then in the middle of a message.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "base/system/channel.h"
#include "vek/channel_shape.h"
#include "vek/tq_wire_records.h"
#include "vek/tqs_row_transfer.h"
#include "vek/tqs_shape.h"
#include "vek/vek_codes.h"

namespace {

// Makes, fills, sends and frees the value buffers of one row record, whose arrays run in parallel
// by column. Allocation stores a column's buffer in buffers, which owns it, and points values at
// it; values may be pointed elsewhere later, so freeing goes by buffers. An out-of-band row
// travels as its indicators, its extras and then its present values in column order. Column types
// and extra_count are not sent, so both ends must agree on them beforehand. Blob bytes travel
// apart from the row, as segments of at most 60000 bytes closed by an end record.
constexpr std::int32_t kSegment = 60000;
constexpr std::size_t kRasterAttrSize = 160;

// A plain range test, so it holds only while the type codes form one unbroken run from TQ_SMALLINT
// to TQ_RASTER.
bool known_type(std::int32_t type) { return type >= TQ_SMALLINT && type <= TQ_RASTER; }

// The zero-filled value buffer of one column, or null when memory runs out.
void* value_buffer(const TQ_COLUMN_DEF& column, std::int32_t blob_size) {
  switch (column.column_type) {
    case TQ_SMALLINT:
      return std::calloc(1, 2);
    case TQ_INTEGER:
    case TQ_FLOAT:
      return std::calloc(1, 4);
    case TQ_DOUBLE:
      return std::calloc(1, 8);
    case TQ_STRING:
      // A column of size 10 gets 11 bytes, the last for the terminator; a negative size counts as
      // 0 and still gets that one byte.
      return std::calloc(static_cast<std::size_t>(std::max(column.size, 0)) + 1, 1);
    case TQ_BLOB: {
      auto* blob = static_cast<TQ_BLOB_INFO*>(std::calloc(1, sizeof(TQ_BLOB_INFO)));
      // With a blob_size below 1 the record comes back with null data and length 0, and the data
      // is left for a later read to allocate.
      if (blob == nullptr || blob_size < 1) return blob;
      blob->data = static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(blob_size), 1));
      if (blob->data == nullptr) {
        std::free(blob);
        return nullptr;
      }
      // The length doubles as the room available: TQS_read_direct_blob takes it as the size of
      // preallocated data.
      blob->length = blob_size;
      return blob;
    }
    case TQ_DATE:
      return std::calloc(1, sizeof(TQ_DATETIME));
    case TQ_SHAPE:
      return std::calloc(1, sizeof(TQS_COMP_FEATURE));
    case TQ_RASTER:
      return std::calloc(1, kRasterAttrSize);
    default:
      // TQS_allocate_row_pointers tests the type first, so to it a null result can only mean that
      // memory ran out.
      return nullptr;
  }
}

// Folds any nonzero channel code into the one failure code that callers of these functions test
// for.
int net(int rc) { return rc == 0 ? 0 : TQ_NET_FAILURE; }

// Blocks SIGPIPE for this thread while it lives, so that a descriptor whose reader went
// away gives EPIPE instead of ending the process; a SIGPIPE raised meanwhile is consumed.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    // A SIGPIPE that was pending before the guard belongs to someone else, so the destructor must
    // not consume it.
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeGuard() {
    if (!was_pending_) {
      const timespec zero{0, 0};
      // The zero timeout makes this a poll. It has to run before the old mask returns, or the
      // pending signal would be delivered at that moment.
      while (sigtimedwait(&pipe_, nullptr, &zero) == SIGPIPE) {
      }
    }
    // Puts the saved mask back instead of unblocking SIGPIPE, so a thread that had it blocked
    // beforehand keeps it blocked.
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t pipe_{};
  sigset_t old_{};
  bool was_pending_ = false;
};

// Writes all n bytes to the descriptor; false after a short write or an error.
bool write_all(int descriptor, const std::uint8_t* data, std::int32_t n) {
  const SigpipeGuard guard;
  while (n > 0) {
    const ssize_t w = write(descriptor, data, static_cast<std::size_t>(n));
    if (w < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as a failure too; otherwise the loop could spin without making
    // progress.
    if (w <= 0) return false;
    data += w;
    n -= static_cast<std::int32_t>(w);
  }
  return true;
}

}  // namespace

// Starts by freeing what the record already holds, so its pointers must be null or come from an
// earlier call, and columns and column_count must still describe the old buffers. On failure the
// parts made so far stay in the record for TQS_free_row_pointers.
extern "C" int TQS_allocate_row_pointers(TQS_ROW_POINTERS* row, int32_t blob_size) {
  if (row == nullptr) return TQ_NULL_ARGUMENT;
  TQS_free_row_pointers(row);
  const auto n = static_cast<std::size_t>(std::max<std::int16_t>(row->column_count, 0));
  if (n > 0 && row->columns == nullptr) return TQ_NULL_ARGUMENT;
  // At least one element is asked for, since calloc of 0 bytes may give null and a row without
  // columns would then look like a lack of memory.
  row->indicators = static_cast<std::int16_t*>(std::calloc(std::max<std::size_t>(n, 1), 2));
  row->values = static_cast<void**>(std::calloc(std::max<std::size_t>(n, 1), sizeof(void*)));
  row->buffers = static_cast<void**>(std::calloc(std::max<std::size_t>(n, 1), sizeof(void*)));
  if (row->indicators == nullptr || row->values == nullptr || row->buffers == nullptr) {
    return TQ_SHARED_REGION_EXISTS;
  }
  for (std::size_t k = 0; k < n; ++k) {
    const TQ_COLUMN_DEF& column = row->columns[k];
    if (!known_type(column.column_type)) return TQ_INVALID_DATA_TYPE;
    row->buffers[k] = value_buffer(column, blob_size);
    if (row->buffers[k] == nullptr) return TQ_SHARED_REGION_EXISTS;
    // Both arrays start with the same pointer. SB_get_row may repoint values into its stream
    // buffer, while buffers keeps the column's own memory reachable.
    row->values[k] = row->buffers[k];
  }
  return 0;
}

// Frees what buffers owns and not what values points at, since those may differ. The columns,
// extras and shape_flags are left to the caller, and a second call finds nulls and does nothing.
extern "C" void TQS_free_row_pointers(TQS_ROW_POINTERS* row) {
  if (row == nullptr) return;
  std::free(row->indicators);
  row->indicators = nullptr;
  std::free(row->values);
  row->values = nullptr;
  if (row->buffers == nullptr) return;
  for (std::int16_t k = 0; k < row->column_count; ++k) {
    void* buffer = row->buffers[k];
    // After an allocation that stopped halfway, the remaining entries are still null from calloc.
    if (buffer == nullptr) continue;
    // The column type decides what hangs below a buffer, so columns must be unchanged since the
    // allocation, or the blob's data would be lost.
    if (row->columns != nullptr && row->columns[k].column_type == TQ_BLOB) {
      std::free(static_cast<TQ_BLOB_INFO*>(buffer)->data);
    }
    if (row->columns != nullptr && row->columns[k].column_type == TQ_SHAPE) {
      TQS_comp_feature_free(static_cast<TQS_COMP_FEATURE*>(buffer));
    }
    std::free(buffer);
    row->buffers[k] = nullptr;
  }
  std::free(row->buffers);
  row->buffers = nullptr;
}

// Returns TQ_BLOB_VALUES_FOLLOW when a present blob column means that the caller still has to send
// its bytes, and 0 when the row is complete.
extern "C" int TQS_write_out_of_band_row(CHANNEL* channel, TQS_ROW_POINTERS* row) {
  if (channel == nullptr || row == nullptr) return TQ_NULL_ARGUMENT;
  const std::int16_t n = row->column_count;
  if (n > 0 && (row->columns == nullptr || row->indicators == nullptr || row->values == nullptr)) {
    return TQ_NULL_ARGUMENT;
  }
  if (row->extra_count > 0 && row->extras == nullptr) return TQ_NULL_ARGUMENT;
  // Refuse a row with an unknown column type before any of it is sent.
  for (std::int16_t k = 0; k < n; ++k) {
    if (row->indicators[k] == TQS_INDICATOR_VALUE && !known_type(row->columns[k].column_type)) {
      return TQ_INVALID_DATA_TYPE;
    }
  }
  if (CH_write_short_array(channel, n, row->indicators) != 0) return TQ_NET_FAILURE;
  for (std::int16_t k = 0; k < row->extra_count; ++k) {
    // The count of extras is not sent: the reader takes as many as its own extra_count says, so a
    // difference would shift the values that follow.
    if (CH_write_long(channel, row->extras[k]) != 0) return TQ_NET_FAILURE;
  }
  bool blob_pending = false;
  for (std::int16_t k = 0; k < n; ++k) {
    // A column without a value takes no bytes; the indicator sent earlier tells the reader to skip
    // it.
    if (row->indicators[k] != TQS_INDICATOR_VALUE) continue;
    const void* value = row->values[k];
    const std::int32_t type = row->columns[k].column_type;
    // Blobs and rasters may be null here because their values are not looked at in this function.
    if (value == nullptr && type != TQ_BLOB && type != TQ_RASTER) return TQ_NULL_ARGUMENT;
    int rc = 0;
    switch (type) {
      case TQ_SMALLINT:
        rc = CH_write_short(channel, *static_cast<const std::int16_t*>(value));
        break;
      case TQ_INTEGER:
        rc = CH_write_long(channel, *static_cast<const std::int32_t*>(value));
        break;
      case TQ_FLOAT:
        rc = CH_write_float(channel, *static_cast<const float*>(value));
        break;
      case TQ_DOUBLE:
        rc = CH_write_lfloat(channel, *static_cast<const double*>(value));
        break;
      case TQ_STRING:
        rc = CH_write_string(channel, static_cast<const char*>(value));
        break;
      case TQ_DATE:
        rc = CH_write_date(channel, static_cast<const TQ_DATETIME*>(value));
        break;
      case TQ_SHAPE:
        rc = CH_write_compressed_feature(channel, static_cast<const TQS_COMP_FEATURE*>(value));
        break;
      case TQ_BLOB:
        blob_pending = true;
        break;
      default:  // rasters travel apart from the row
        break;
    }
    if (rc != 0) return TQ_NET_FAILURE;
  }
  // Without the flush the end of the row could stay in the write buffer while the peer waits for
  // it.
  if (CH_flush(channel) != 0) return TQ_NET_FAILURE;
  return blob_pending ? TQ_BLOB_VALUES_FOLLOW : 0;
}

extern "C" int TQS_read_out_of_band_row(CHANNEL* channel, TQS_ROW_POINTERS* row,
                                        int use_own_buffers) {
  if (channel == nullptr || row == nullptr) return TQ_NULL_ARGUMENT;
  if (row->column_count > 0 &&
      (row->columns == nullptr || row->indicators == nullptr || row->values == nullptr)) {
    return TQ_NULL_ARGUMENT;
  }
  if (row->extra_count > 0 && row->extras == nullptr) return TQ_NULL_ARGUMENT;
  // Bounds the indicators the channel may store, whatever count the sender announces; a negative
  // column count gives no room.
  const auto room = static_cast<std::size_t>(std::max<std::int16_t>(row->column_count, 0));
  std::int16_t count = 0;
  if (vek::ch::read_short_array(channel, &count, std::span(row->indicators, room)) != 0) {
    return TQ_NET_FAILURE;
  }
  // A row of another width is refused too: the record's buffers are made and freed by its
  // column count, which must stay as it is.
  if (count != row->column_count) {
    if (vek::ch::Transport* t = vek::ch::transport_of(channel); t != nullptr) t->mark_failed();
    return TQ_NET_FAILURE;
  }
  for (std::int16_t k = 0; k < row->extra_count; ++k) {
    if (CH_read_long(channel, &row->extras[k]) != 0) return TQ_NET_FAILURE;
  }
  for (std::int16_t k = 0; k < count; ++k) {
    if (row->indicators[k] != TQS_INDICATOR_VALUE) continue;
    const TQ_COLUMN_DEF& column = row->columns[k];
    if (!known_type(column.column_type)) return TQ_INVALID_DATA_TYPE;
    // An earlier SB_get_row may have left values pointing into a stream buffer or at null. With
    // use_own_buffers set to 1 they return to the record's own memory; otherwise the value goes
    // where the caller pointed it.
    if (use_own_buffers == 1 && row->buffers != nullptr) row->values[k] = row->buffers[k];
    void* value = row->values[k];
    // These carry no bytes in the row. The test comes after the repointing, so a blob column's
    // value still reaches its own blob record.
    if (column.column_type == TQ_BLOB || column.column_type == TQ_RASTER) continue;
    if (value == nullptr) return TQ_NULL_ARGUMENT;
    int rc = 0;
    switch (column.column_type) {
      case TQ_SMALLINT:
        rc = CH_read_short(channel, static_cast<std::int16_t*>(value));
        break;
      case TQ_INTEGER:
        rc = CH_read_long(channel, static_cast<std::int32_t*>(value));
        break;
      case TQ_FLOAT:
        rc = CH_read_float(channel, static_cast<float*>(value));
        break;
      case TQ_DOUBLE:
        rc = CH_read_lfloat(channel, static_cast<double*>(value));
        break;
      case TQ_STRING:
        // The room matches what value_buffer allocates, size + 1 bytes, so a caller who supplies
        // the buffer must provide as much.
        rc = vek::ch::read_string(
            channel, std::span(static_cast<char*>(value),
                               static_cast<std::size_t>(std::max(column.size, 0)) + 1));
        break;
      case TQ_DATE:
        rc = CH_read_date(channel, static_cast<TQ_DATETIME*>(value));
        break;
      case TQ_SHAPE:
        rc = CH_read_compressed_feature(channel, static_cast<TQS_COMP_FEATURE*>(value));
        break;
      default:
        break;
    }
    if (rc != 0) return TQ_NET_FAILURE;
  }
  return 0;
}

// A blob of 150000 bytes goes as 60000, 60000 and a last segment of 30000. One of exactly 60000 is
// a single last segment, and an empty or negative length gives one empty last segment, so the
// reader's loop always gets its last flag.
extern "C" int TQS_write_direct_blob(CHANNEL* channel, TQ_BLOB_INFO* blob) {
  if (channel == nullptr || blob == nullptr) return TQ_NULL_ARGUMENT;
  const std::int32_t total = std::max(blob->length, 0);
  if (total > 0 && blob->data == nullptr) return TQ_NULL_ARGUMENT;
  std::int32_t offset = 0;
  while (total - offset > kSegment) {
    if (CH_write_blob_seg(channel, blob->data + offset, kSegment, 0) != 0) return TQ_NET_FAILURE;
    offset += kSegment;
  }
  // For an empty blob data may be null, so no offset is added to it.
  const std::uint8_t* rest = total > 0 ? blob->data + offset : nullptr;
  if (CH_write_blob_seg(channel, rest, total - offset, 1) != 0) return TQ_NET_FAILURE;
  return net(CH_write_blob_end(channel, total, 1));
}

// Works in three modes: into memory when descriptor is negative and discard is 0, to the
// descriptor when it is 0 or more and discard is 0, and otherwise the bytes are dropped. Unless
// data is preallocated, blob->data must be null or heap memory, because it is freed or
// reallocated.
extern "C" int TQS_read_direct_blob(CHANNEL* channel, int preallocated, int discard, int descriptor,
                                    TQ_BLOB_INFO* blob) {
  if (channel == nullptr || blob == nullptr) return TQ_NULL_ARGUMENT;
  if (preallocated != 0 && blob->data == nullptr) return TQ_NULL_ARGUMENT;
  const bool to_memory = descriptor < 0 && discard == 0;
  // Preallocated data holds what its length says on entry; 0 or less is no room.
  const std::int32_t room_size = preallocated != 0 ? std::max(blob->length, 0) : 0;
  if (!to_memory && preallocated == 0) {
    std::free(blob->data);
    // One segment's worth is enough here, because each segment is written out or dropped before
    // the next overwrites it.
    blob->data = static_cast<std::uint8_t*>(std::calloc(kSegment, 1));
    if (blob->data == nullptr) return TQ_SHARED_REGION_EXISTS;
  }
  // Segments that do not fit the caller's room are taken off the channel through this, so
  // that the connection stays in step.
  std::vector<std::uint8_t> scratch;
  int result = 0;
  std::int32_t total = 0;
  std::int32_t last = 0;
  while (last == 0) {
    std::span<std::uint8_t> room;
    bool into_scratch = false;
    if (to_memory && preallocated == 0) {
      // Each pass makes room for a full segment behind the bytes already held, since the length is
      // known only after the read. The first pass works on null data too, as realloc then acts
      // like malloc.
      const auto grown = static_cast<std::size_t>(total) + kSegment;
      auto* data = static_cast<std::uint8_t*>(std::realloc(blob->data, grown));
      if (data == nullptr) return TQ_SHARED_REGION_EXISTS;
      blob->data = data;
      room = std::span(data + total, static_cast<std::size_t>(kSegment));
    } else {
      const std::int32_t offset = to_memory ? total : 0;
      const std::int32_t left = preallocated != 0 ? room_size - offset : kSegment;
      // A direct read needs room for a whole segment. With 100000 bytes of room the first segment
      // goes straight in; 40000 are left, so the second goes through scratch and is copied to
      // offset 60000 if it has at most 40000 bytes.
      if (result == 0 && left >= kSegment) {
        room = std::span(blob->data + offset, static_cast<std::size_t>(kSegment));
      } else {
        scratch.resize(kSegment);
        room = std::span(scratch);
        into_scratch = true;
      }
    }
    std::int32_t length = 0;
    if (vek::ch::read_blob_seg(channel, room, &length, &last) != 0) return TQ_NET_FAILURE;
    // Tested by subtraction before the sum is formed, so that total cannot overflow.
    if (total > INT32_MAX - length) return TQ_NET_FAILURE;
    if (into_scratch && result == 0) {
      const std::int32_t offset = to_memory ? total : 0;
      if (preallocated != 0 && length > room_size - offset) {
        result = to_memory ? TQ_INVALID_ARGUMENT : result;
      }
      if (result == 0 && to_memory) {
        std::memcpy(blob->data + offset, scratch.data(), static_cast<std::size_t>(length));
      }
    }
    total += length;
    if (descriptor >= 0 && discard == 0 && result == 0) {
      const std::uint8_t* bytes = into_scratch ? scratch.data() : blob->data;
      // A failed write is remembered rather than returned at once: the loop goes on taking
      // segments, with no more writes, so that the channel reaches the end of the blob.
      if (!write_all(descriptor, bytes, length)) result = TQ_FILE_WRITE_FAILED;
    }
  }
  if (CH_read_blob_end(channel, total, 1) != 0) return TQ_NET_FAILURE;
  // A blob too long for the caller's room leaves the record as it was.
  if (result != TQ_INVALID_ARGUMENT) blob->length = total;
  return result;
}
