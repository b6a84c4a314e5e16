// The channel over loopback TCP: round trips of a minimal request (command, one long, a
// status reply) and 100 000 out-of-band rows of (int, double, 40-character string), each
// on the socket and the XDR transports, beside bare send/recv of the same bytes, so the cost
// of the channel and of XDR shows as a ratio.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

#include "bench/bench_loopback.h"
#include "vek/channel.h"
#include "vek/tqs_row_transfer.h"

namespace {

using vek::bench::BenchRow;
using vek::bench::TcpPair;

constexpr std::int32_t kStop = 23;  // the peer's loop ends on this request

// Argument: the channel's communication type (0 socket, 1 XDR).
void BM_RoundTripChannel(benchmark::State& state) {
  const int type = static_cast<int>(state.range(0));
  TcpPair tcp;
  std::thread peer([&] {
    CHANNEL* ch = CH_create(type, 0, &tcp.server);
    for (;;) {
      std::int32_t code = 0, arg = 0;
      if (CH_read_command(ch, &code) != 0 || code == kStop) break;
      CH_read_long(ch, &arg);
      CH_write_long(ch, 0);
      CH_flush(ch);
    }
    CH_destroy(ch);
  });
  CHANNEL* ch = CH_create(type, 0, &tcp.client);
  for (auto _ : state) {
    CH_write_command(ch, 57);
    CH_write_long(ch, 42);
    std::int32_t status = -1;
    if (CH_read_long(ch, &status) != 0 || status != 0) {
      state.SkipWithError("round trip failed");
      break;
    }
  }
  CH_write_command(ch, kStop);
  CH_flush(ch);
  peer.join();
  CH_destroy(ch);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RoundTripChannel)->Arg(0)->Arg(1)->UseRealTime();

void BM_RoundTripBare(benchmark::State& state) {
  TcpPair tcp;
  std::thread peer([&] {
    for (;;) {
      std::int32_t request[2];
      if (CH_readn(tcp.server, request, 8) != 8 || request[0] == kStop) break;
      const std::int32_t status = 0;
      CH_writen(tcp.server, &status, 4);
    }
  });
  for (auto _ : state) {
    const std::int32_t request[2] = {57, 42};
    CH_writen(tcp.client, request, 8);
    std::int32_t status = -1;
    if (CH_readn(tcp.client, &status, 4) != 4) state.SkipWithError("round trip failed");
  }
  const std::int32_t stop[2] = {kStop, 0};
  CH_writen(tcp.client, stop, 8);
  peer.join();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RoundTripBare)->UseRealTime();

constexpr int kRows = 100000;

// Argument: the channel's communication type (0 socket, 1 XDR).
void BM_RowsChannel(benchmark::State& state) {
  const int type = static_cast<int>(state.range(0));
  TcpPair tcp;
  std::thread reader([&] {
    CHANNEL* ch = CH_create(type, 0, &tcp.server);
    BenchRow in(true);
    for (;;) {
      std::int32_t rows = 0;
      if (CH_read_long(ch, &rows) != 0 || rows == 0) break;
      for (int k = 0; k < rows; ++k) TQS_read_out_of_band_row(ch, &in.row, 1);
      CH_write_long(ch, 0);
      CH_flush(ch);
    }
    CH_destroy(ch);
  });
  CHANNEL* ch = CH_create(type, 0, &tcp.client);
  BenchRow out(true);
  *static_cast<std::int32_t*>(out.row.values[0]) = 123456;
  *static_cast<double*>(out.row.values[1]) = 3.14159;
  std::memset(out.row.values[2], 'a', 40);
  bool failed = false;
  for (auto _ : state) {
    CH_write_long(ch, kRows);
    for (int k = 0; k < kRows && !failed; ++k) {
      out.extra = k;
      failed = TQS_write_out_of_band_row(ch, &out.row) != 0;
    }
    std::int32_t ack = -1;
    if (failed || CH_read_long(ch, &ack) != 0) {
      state.SkipWithError("rows failed");
      break;
    }
  }
  CH_write_long(ch, 0);
  CH_flush(ch);
  reader.join();
  CH_destroy(ch);
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_RowsChannel)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same bytes per row as the channel sends (indicator array, the extra long, int, double,
// string length and 41 bytes), one send per row as the row transfer's flush makes.
void BM_RowsBare(benchmark::State& state) {
  TcpPair tcp;
  std::vector<std::uint8_t> image;
  const auto put = [&](const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    image.insert(image.end(), b, b + n);
  };
  const std::int16_t indicators[4] = {3, 2, 2, 2};
  const std::int32_t extra = 0, value = 123456, length = 41;
  const double d = 3.14159;
  const std::string text(40, 'a');
  put(indicators, 8), put(&extra, 4), put(&value, 4), put(&d, 8), put(&length, 4);
  put(text.c_str(), 41);
  const int row_bytes = static_cast<int>(image.size());
  std::thread reader([&] {
    std::vector<std::uint8_t> in(image.size());
    for (;;) {
      std::int32_t rows = 0;
      if (CH_readn(tcp.server, &rows, 4) != 4 || rows == 0) break;
      for (int k = 0; k < rows; ++k) CH_readn(tcp.server, in.data(), row_bytes);
      const std::int32_t ack = 0;
      CH_writen(tcp.server, &ack, 4);
    }
  });
  for (auto _ : state) {
    const std::int32_t rows = kRows;
    CH_writen(tcp.client, &rows, 4);
    for (int k = 0; k < kRows; ++k) CH_writen(tcp.client, image.data(), row_bytes);
    std::int32_t ack = -1;
    CH_readn(tcp.client, &ack, 4);
  }
  const std::int32_t stop = 0;
  CH_writen(tcp.client, &stop, 4);
  reader.join();
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_RowsBare)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
