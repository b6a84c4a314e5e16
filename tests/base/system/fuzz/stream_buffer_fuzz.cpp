// Feeds peer frames to a fetch stream buffer. The first byte picks the encoding; the rest is
// what the peer sent: frames of a row of every column type. Rows and blobs must be taken
// within the received bytes, whatever the frames say.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "vek/channel.h"
#include "vek/sb_buffer.h"
#include "vek/tqs_row_transfer.h"
#include "vek/tqs_shape.h"
#include "vek/vek_codes.h"
#include "vek/vek_types.h"

namespace {

// Only the string column below passes a size; the others leave it at 0.
TQ_COLUMN_DEF column(std::int32_t type, std::int32_t size = 0) {
  TQ_COLUMN_DEF c{};
  c.column_type = type;
  c.size = size;
  return c;
}

}  // namespace

// One thread plays both ends of a socket pair: it writes the whole input, closes the sending side,
// then reads rows back through the channel. Nothing drains the socket during the write.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 60000) return 0;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  // The larger send buffer, with the size cap above, keeps the blocking write from waiting for a
  // reader that would never come.
  const int wanted = 1 << 20;
  setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &wanted, sizeof wanted);
  if (size > 1 && write(fds[0], data + 1, size - 1) != static_cast<ssize_t>(size - 1)) {
    close(fds[0]), close(fds[1]);
    return 0;
  }
  // End of stream after the last byte makes a receive that wants more fail instead of blocking.
  shutdown(fds[0], SHUT_WR);
  CHANNEL* channel = CH_create(CH_SOCKET, 0, &fds[1]);
  SB_BUFFER* buffer = nullptr;
  SB_init(SB_FETCH, 0, 4096, 0, (data[0] & 1) != 0 ? SB_XDR : SB_RAW, &buffer);
  // The order matters: index 6 is the shape and 8 and 9 are the blobs, and the code below uses
  // those numbers.
  std::vector<TQ_COLUMN_DEF> columns = {
      column(TQ_SMALLINT), column(TQ_INTEGER), column(TQ_FLOAT), column(TQ_DOUBLE),
      column(TQ_STRING, 40), column(TQ_DATE), column(TQ_SHAPE), column(TQ_RASTER),
      column(TQ_BLOB), column(TQ_BLOB)};
  std::int32_t extra = 0;
  TQS_ROW_POINTERS row{};
  row.column_count = static_cast<std::int16_t>(columns.size());
  row.columns = columns.data();
  row.extra_count = 1;
  row.extras = &extra;
  if (channel != nullptr && buffer != nullptr && TQS_allocate_row_pointers(&row, 0) == 0 &&
      TQS_anno_create(&static_cast<TQS_COMP_FEATURE*>(row.buffers[6])->anno) == 0) {
    int rc = SB_receive_buffer(channel, buffer);
    // Refills count as steps too, so the input cannot keep the loop running past 200.
    for (int step = 0; step < 200 && rc == 0; ++step) {
      rc = SB_get_row(buffer, &row);
      if (rc == TQ_BUFFER_EMPTY) {
        rc = SB_receive_buffer(channel, buffer);
        continue;
      }
      for (std::int16_t k = 8; k < 10 && rc == 0; ++k) {
        TQ_BLOB_INFO blob{0, nullptr};
        const int got = SB_get_blob(buffer, &row, k, &blob);
        std::free(blob.data);
        // The refill serves the next column or row; this blob is not asked for again. A failed
        // receive sets rc and ends both loops.
        if (got == TQ_BLOB_NOT_IN_BUFFER) rc = SB_receive_buffer(channel, buffer);
      }
    }
  }
  TQS_free_row_pointers(&row);
  SB_free(buffer);
  CH_destroy(channel);
  close(fds[0]), close(fds[1]);
  return 0;
}
