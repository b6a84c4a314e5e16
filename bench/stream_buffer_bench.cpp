// A fetch through stream buffers over loopback TCP: 100 000 rows of (int, double, 40-character
// string) put into 32 KB buffers, sent, received and taken, in raw and XDR encoding, beside
// bare send/recv of the same bytes in the same pieces, so the cost of packing and taking rows
// shows as a ratio of the bytes per second.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

#include "bench/bench_loopback.h"
#include "vek/channel.h"
#include "vek/sb_buffer.h"
#include "vek/tqs_row_transfer.h"
#include "vek/vek_codes.h"
#include "vek/vek_types.h"

namespace {

using vek::bench::BenchRow;
using vek::bench::TcpPair;

constexpr int kRows = 100000;
constexpr int kCapacity = 32768;

// The server side: fills and sends buffers of kRows rows; returns the data bytes sent and
// the sizes of the buffers.
std::int64_t send_rows(CHANNEL* ch, int encoding, std::vector<int>* sizes) {
  SB_BUFFER* out = nullptr;
  SB_init(SB_INSERT, 0, kCapacity, 0, encoding, &out);
  BenchRow row;
  *static_cast<std::int32_t*>(row.row.values[0]) = 123456;
  *static_cast<double*>(row.row.values[1]) = 3.14159;
  std::memset(row.row.values[2], 'a', 40);
  std::int64_t bytes = 0;
  for (int k = 0; k < kRows; ++k) {
    *static_cast<std::int32_t*>(row.row.values[0]) = k;
    if (SB_put_row(&row.row, 0, out) == TQ_BUFFER_FULL) {
      bytes += SB_get_bytes_used(out);
      if (sizes != nullptr) sizes->push_back(SB_get_bytes_used(out));
      SB_send_buffer(ch, out);
      SB_reset(out);
      SB_put_row(&row.row, 0, out);
    }
  }
  SB_set_last_buffer(out);
  bytes += SB_get_bytes_used(out);
  if (sizes != nullptr) sizes->push_back(SB_get_bytes_used(out));
  SB_send_buffer(ch, out);
  SB_free(out);
  return bytes;
}

// Argument: the encoding (0 raw, 1 XDR); the channel is of the matching transport.
void BM_FetchStreamBuffer(benchmark::State& state) {
  const int encoding = static_cast<int>(state.range(0));
  TcpPair tcp;
  std::int64_t bytes = 0;
  std::thread server([&] {
    CHANNEL* ch = CH_create(encoding == SB_XDR ? CH_XDR : CH_SOCKET, 0, &tcp.server);
    for (;;) {
      std::int32_t go = 0;
      if (CH_read_long(ch, &go) != 0 || go == 0) break;
      bytes = send_rows(ch, encoding, nullptr);
    }
    CH_destroy(ch);
  });
  CHANNEL* ch = CH_create(encoding == SB_XDR ? CH_XDR : CH_SOCKET, 0, &tcp.client);
  SB_BUFFER* in = nullptr;
  SB_init(SB_FETCH, 0, kCapacity, 0, encoding, &in);
  BenchRow row;
  std::int64_t sum = 0;
  for (auto _ : state) {
    CH_write_long(ch, 1);
    CH_flush(ch);
    int rows = 0;
    for (;;) {
      const int rc = SB_get_row(in, &row.row);
      if (rc == TQ_BUFFER_EMPTY) {
        if (SB_receive_buffer(ch, in) != 0) break;
        continue;
      }
      if (rc != 0) break;
      std::int32_t v;
      std::memcpy(&v, row.row.values[0], 4);
      sum += v;
      ++rows;
    }
    if (rows != kRows) {
      state.SkipWithError("fetch failed");
      break;
    }
    SB_reset(in);
  }
  benchmark::DoNotOptimize(sum);
  CH_write_long(ch, 0);
  CH_flush(ch);
  server.join();
  CH_destroy(ch);
  SB_free(in);
  state.SetBytesProcessed(state.iterations() * bytes);
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_FetchStreamBuffer)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Packing and taking alone, without the connection: the rows go into an insert buffer, its
// bytes are copied into a fetch buffer as a receive would, and the rows are taken again.
void BM_PackTake(benchmark::State& state) {
  const int encoding = static_cast<int>(state.range(0));
  int fds[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
  const int wanted = 1 << 20;
  setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &wanted, sizeof wanted);
  setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &wanted, sizeof wanted);
  CHANNEL* out_ch = CH_create(CH_SOCKET, 0, &fds[0]);
  CHANNEL* in_ch = CH_create(CH_SOCKET, 0, &fds[1]);
  SB_BUFFER* out = nullptr;
  SB_BUFFER* in = nullptr;
  SB_init(SB_INSERT, 0, kCapacity, 0, encoding, &out);
  SB_init(SB_FETCH, 0, kCapacity, 0, encoding, &in);
  BenchRow row, got;
  std::memset(row.row.values[2], 'a', 40);
  std::int64_t sum = 0;
  for (auto _ : state) {
    int taken = 0;
    for (int k = 0; k < kRows;) {
      *static_cast<std::int32_t*>(row.row.values[0]) = k;
      if (SB_put_row(&row.row, 0, out) == 0) {
        ++k;
        if (k < kRows) continue;
      }
      SB_send_buffer(out_ch, out);
      SB_reset(out);
      SB_receive_buffer(in_ch, in);
      while (SB_get_row(in, &got.row) == 0) {
        std::int32_t v;
        std::memcpy(&v, got.row.values[0], 4);
        sum += v;
        ++taken;
      }
    }
    if (taken != kRows) {
      state.SkipWithError("rows lost");
      break;
    }
  }
  benchmark::DoNotOptimize(sum);
  SB_free(out), SB_free(in);
  CH_destroy(out_ch), CH_destroy(in_ch);
  close(fds[0]), close(fds[1]);
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_PackTake)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The bytes of the encoding given as the argument, in the same pieces, over bare send/recv.
void BM_FetchBare(benchmark::State& state) {
  const int encoding = static_cast<int>(state.range(0));
  TcpPair tcp;
  std::vector<int> sizes;
  {
    int fds[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    CHANNEL* sink = CH_create(CH_SOCKET, 0, &fds[0]);
    std::thread drain([&] {
      std::vector<char> scratch(1 << 16);
      while (recv(fds[1], scratch.data(), scratch.size(), 0) > 0) {
      }
    });
    send_rows(sink, encoding, &sizes);
    CH_destroy(sink);
    shutdown(fds[0], SHUT_WR);
    drain.join();
    close(fds[0]), close(fds[1]);
  }
  std::int64_t bytes = 0;
  for (const int n : sizes) bytes += n;
  std::vector<char> block(kCapacity, 'a');
  std::thread server([&] {
    for (;;) {
      std::int32_t go = 0;
      if (CH_readn(tcp.server, &go, 4) != 4 || go == 0) break;
      for (const int n : sizes) CH_writen(tcp.server, block.data(), n);
    }
  });
  std::vector<char> in(kCapacity);
  for (auto _ : state) {
    const std::int32_t go = 1;
    CH_writen(tcp.client, &go, 4);
    for (const int n : sizes) {
      if (CH_readn(tcp.client, in.data(), n) != n) state.SkipWithError("recv failed");
    }
  }
  const std::int32_t stop = 0;
  CH_writen(tcp.client, &stop, 4);
  server.join();
  state.SetBytesProcessed(state.iterations() * bytes);
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_FetchBare)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
