// A peer's bytes on a real socket, read through the channel as a server would: the first byte
// sets up the channel (socket or framed XDR transport, current or older protocol, or a bare
// socket stream with or without buffers) and picks the readers; the rest is what the peer
// sent before it hung up. Readers stay inside their rooms and fail rather than wait once the
// bytes run out; what a reader handed out, even when it failed, the caller frees.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/system/wire_shared.h"
#include "vek/channel.h"
#include "vek/channel_shape.h"
#include "vek/tqs_anno.h"

namespace {

// Room the channel's list readers may fill.
constexpr std::size_t kListRoom = 5000;

void free_construct(TQ_SQL_CONSTRUCT& c) { std::free(c.tables), std::free(c.where_clause); }

void channel_reads(CHANNEL* ch, unsigned which) {
  switch (which % 10) {
    case 0: {
      std::int32_t code = 0;
      while (CH_read_command(ch, &code) == 0) {
      }
      break;
    }
    case 1: {
      char text[4097];
      char* dynamic = nullptr;
      if (CH_read_string(ch, text) == 0 && CH_read_dynamic_string(ch, &dynamic) == 0) {
        std::int16_t n = 0, shorts[32000];
        CH_read_short_array(ch, &n, shorts);
      }
      std::free(dynamic);
      break;
    }
    case 2: {
      std::vector<std::uint8_t> segment(60000);
      std::int32_t length = 0, last = 0;
      while (CH_read_blob_seg(ch, segment.data(), &length, &last) == 0 && last == 0) {
      }
      break;
    }
    case 3: {
      FEATURE_STRUCT shape{};
      if (CH_readf(ch, &shape, 1) == 0) std::free(shape.points), std::free(shape.z), std::free(shape.m);
      break;
    }
    case 4: {
      std::vector<TQ_STATEINFO> states(kListRoom);
      std::int32_t n = 0;
      const bool read = CH_read_state_list(ch, states.data(), &n) == 0;
      for (TQ_STATEINFO& s : states) {
        // A lineage handed out holds what its leading length names.
        if (read && s.lineage != nullptr && vek::ch::lineage_bytes(s.lineage) <= 0) __builtin_trap();
        std::free(s.lineage);
      }
      break;
    }
    case 5: {
      TQ_SQL_CONSTRUCT c{};
      CH_read_construct(ch, &c);
      free_construct(c);
      TQ_QUERYINFO q{};
      CH_read_query_info(ch, &q);
      std::free(q.columns), std::free(q.by_clause), std::free(q.hints), std::free(q.logfile_name);
      if (q.construct != nullptr) free_construct(*q.construct);
      std::free(q.construct);
      break;
    }
    case 6: {
      std::int16_t n = 0;
      TQ_FILTER* filters = nullptr;
      if (CH_read_filter_array(ch, &n, &filters) == 0) vek::ch::free_filter_block(n, filters);
      break;
    }
    case 7: {
      TQS_COMP_FEATURE f{};
      TQS_anno_create(&f.anno);
      CH_read_compressed_feature(ch, &f);
      TQS_comp_feature_free(&f);
      break;
    }
    case 8: {
      std::int16_t n = 0;
      TQ_COLUMN_DEF* defs = nullptr;
      CH_read_column_def(ch, &n, &defs);
      std::free(defs);
      TQ_INDEX_DEF* index = nullptr;
      CH_read_index_def(ch, &n, &index);
      for (std::int16_t k = 0; index != nullptr && k < n; ++k) {
        std::free(index[k].column_names), std::free(index[k].ascending);
      }
      std::free(index);
      break;
    }
    default: {
      std::vector<TQ_LOCATORINFO> locators(kListRoom);
      std::int32_t n = 0;
      CH_read_locator_list(ch, locators.data(), &n);
      for (TQ_LOCATORINFO& l : locators) std::free(l.property_names), std::free(l.property_values);
      break;
    }
  }
}

void stream_reads(SO_STREAM* so, unsigned which) {
  switch (which % 4) {
    case 0: {
      char text[4097];
      char* dynamic = nullptr;
      std::int32_t v = 0;
      while (SO_read_long(so, &v) == 0 && SO_read_string(so, text) == 0 &&
             SO_read_dynamic_string(so, &dynamic) == 0) {
        std::free(dynamic);
        dynamic = nullptr;
      }
      std::free(dynamic);
      break;
    }
    case 1: {
      FEATURE_STRUCT shape{};
      if (SO_readf(so, &shape, 1) == 0) std::free(shape.points), std::free(shape.z), std::free(shape.m);
      break;
    }
    case 2: {
      std::int16_t n = 0;
      TQ_FILTER* filters = nullptr;
      if (SO_read_filter_array_old(so, &n, &filters) == 0) vek::ch::free_filter_block(n, filters);
      break;
    }
    default: {
      std::vector<std::uint8_t> segment(60000);
      std::int32_t length = 0, last = 0;
      SO_read_blob_seg(so, segment.data(), &length, &last);
      double values[64];
      SO_read_lfloat_array(so, values, 64);
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The peer's bytes must fit the socket's buffer: they are all sent before any read.
  if (size < 1 || size > 1 << 15) return 0;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  int peer = fds[0], ours = fds[1];
  if (size > 1) CH_writen(peer, data + 1, static_cast<int>(size - 1));
  shutdown(peer, SHUT_WR);
  const unsigned pick = data[0];
  if ((pick & 0x80) != 0) {
    SO_STREAM* so = (pick & 0x40) != 0 ? SO_create(&ours, 4096, 8192) : SO_create(&ours, 0, 0);
    if (so != nullptr) stream_reads(so, pick & 0x3F);
    SO_destroy(so);
  } else {
    const int type = (pick & 1) != 0 ? CH_XDR : CH_SOCKET;
    CHANNEL* ch = CH_create(type, (pick >> 1) & 1, &ours);
    if (ch != nullptr) {
      for (int round = 0; round < 3; ++round) channel_reads(ch, pick >> 2);
    }
    CH_destroy(ch);
  }
  close(peer);
  close(ours);
  return 0;
}
