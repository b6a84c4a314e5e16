// What the transport benchmarks share: a connected loopback TCP pair and the benchmark row of
// (int, double, 40-character string).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include "vek/tqs_row_transfer.h"

namespace vek::bench {

// A connected loopback TCP pair with Nagle off on both ends, as a request loop would use.
struct TcpPair {
  TcpPair() {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listener, 1);
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    client = socket(AF_INET, SOCK_STREAM, 0);
    connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    server = accept(listener, nullptr, nullptr);
    close(listener);
    const int one = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~TcpPair() {
    close(client);
    close(server);
  }
  TcpPair(const TcpPair&) = delete;
  TcpPair& operator=(const TcpPair&) = delete;
  int client = -1;
  int server = -1;
};

// A row of (int, double, 40-character string), every value present; with_extra adds one
// extra long after the columns.
struct BenchRow {
  explicit BenchRow(bool with_extra = false) {
    columns[0].column_type = TQ_INTEGER, columns[0].size = 4;
    columns[1].column_type = TQ_DOUBLE, columns[1].size = 8;
    columns[2].column_type = TQ_STRING, columns[2].size = 40;
    row.column_count = 3;
    row.columns = columns;
    TQS_allocate_row_pointers(&row, 0);
    if (with_extra) {
      row.extra_count = 1;
      row.extras = &extra;
    }
    for (int k = 0; k < 3; ++k) row.indicators[k] = TQS_INDICATOR_VALUE;
  }
  ~BenchRow() { TQS_free_row_pointers(&row); }
  BenchRow(const BenchRow&) = delete;
  BenchRow& operator=(const BenchRow&) = delete;
  TQ_COLUMN_DEF columns[3]{};
  TQS_ROW_POINTERS row{};
  std::int32_t extra = 0;
};

}  // namespace vek::bench
