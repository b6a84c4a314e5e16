// A peer's out-of-band row, read as a server reads a row too large for a stream buffer: the
// first bytes describe the receiving row (channel kind, extras, and per column its type and
// size), the rest is what the peer sent before it hung up. The reader stays inside each
// value's buffer, refuses a row of another width, and what a BLOB column's value carries
// follows as a direct blob. Buffers go with the row, whatever the reader answered.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vek/channel.h"
#include "vek/tqs_row_transfer.h"
#include "vek/tqs_shape.h"
#include "vek/vek_codes.h"
#include "vek/vek_types.h"

namespace {

constexpr std::size_t kMaxColumns = 12;

// What a receiving row's value buffers hold after a read: a string column's text ends inside
// its size + 1 bytes.
void check_values(const TQS_ROW_POINTERS& row) {
  for (std::int16_t k = 0; k < row.column_count; ++k) {
    if (row.indicators[k] != TQS_INDICATOR_VALUE || row.columns[k].column_type != TQ_STRING)
      continue;
    const auto room = static_cast<std::size_t>(row.columns[k].size) + 1;
    if (std::memchr(row.values[k], '\0', room) == nullptr) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > 1 << 15) return 0;
  const unsigned pick = data[0];
  const std::size_t columns = std::min<std::size_t>(data[1] % (kMaxColumns + 1), (size - 2) / 2);
  std::vector<TQ_COLUMN_DEF> defs(columns);
  for (std::size_t k = 0; k < columns; ++k) {
    // types 0 and 10 to 15 are outside the known ones
    defs[k].column_type = data[2 + 2 * k] % 16;
    defs[k].size = data[3 + 2 * k];
  }
  const std::size_t head = 2 + 2 * columns;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  const int peer = fds[0];
  int ours = fds[1];
  if (size > head) CH_writen(peer, data + head, static_cast<int>(size - head));
  shutdown(peer, SHUT_WR);
  const int type = (pick & 1) != 0 ? CH_XDR : CH_SOCKET;
  CHANNEL* ch = CH_create(type, (pick >> 1) & 1, &ours);
  if (ch != nullptr) {
    TQS_ROW_POINTERS row{};
    row.column_count = static_cast<std::int16_t>(columns);
    row.columns = defs.data();
    std::int32_t extras[3] = {};
    row.extra_count = static_cast<std::int16_t>((pick >> 2) % 4);
    row.extras = extras;
    // known types only: the allocation refuses the others, and the reader is then given
    // buffers the row owns itself
    bool known = true;
    for (const TQ_COLUMN_DEF& d : defs)
      known = known && d.column_type >= TQ_SMALLINT && d.column_type <= TQ_RASTER;
    std::vector<std::int16_t> indicators(columns + 1);
    std::vector<void*> values(columns + 1);
    std::vector<std::vector<std::uint8_t>> own(columns);
    int allocated = -1;
    if (known) {
      allocated = TQS_allocate_row_pointers(&row, (pick & 0x10) != 0 ? 64 : 0);
    } else {
      // room for any value, a compressed shape's record included
      const std::size_t room = sizeof(TQS_COMP_FEATURE) + sizeof(TQ_DATETIME) + 256;
      for (std::size_t k = 0; k < columns; ++k) {
        own[k].assign(room, 0);
        values[k] = own[k].data();
      }
      row.indicators = indicators.data();
      row.values = values.data();
    }
    if (!known || allocated == 0) {
      for (int round = 0; round < 2; ++round) {
        const int rc = TQS_read_out_of_band_row(ch, &row, known ? 1 : 0);
        if (rc != 0) break;
        check_values(row);
        // Per BLOB column with a value: its announced length, then the blob itself.
        for (std::int16_t k = 0; k < row.column_count; ++k) {
          if (row.indicators[k] != TQS_INDICATOR_VALUE || row.columns[k].column_type != TQ_BLOB)
            continue;
          std::int32_t length = 0;
          if (CH_read_long(ch, &length) != 0) break;
          auto* blob =
              static_cast<TQ_BLOB_INFO*>(row.buffers != nullptr ? row.buffers[k] : nullptr);
          if (blob == nullptr) break;
          const int preallocated = blob->data != nullptr && (pick & 0x20) != 0 ? 1 : 0;
          if (TQS_read_direct_blob(ch, preallocated, 0, -1, blob) == TQ_NET_FAILURE) break;
        }
      }
    }
    if (known) {
      TQS_free_row_pointers(&row);
    } else {
      for (std::size_t k = 0; k < columns; ++k) {
        if (defs[k].column_type == TQ_SHAPE)
          TQS_comp_feature_free(static_cast<TQS_COMP_FEATURE*>(values[k]));
      }
    }
  }
  CH_destroy(ch);
  close(peer);
  close(ours);
  return 0;
}
