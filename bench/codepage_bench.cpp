// Code-page conversion of identifiers: 1 000 000 identifiers of 30 bytes per iteration through
// the byte table, Shift_JIS <-> EUC-JP and Big5 <-> EUC-TW (through UCS-2).
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "base/system/codepage.h"

namespace {

// Times in-place conversion of short identifiers between code pages. Each benchmark builds its
// pool of 1024 identifiers before the timed loop, from lead and trail byte ranges that suit its
// source encoding, and hands it to run with a converter. The loop cycles through the pool, copying
// each identifier into one fixed buffer first, so the copy is part of the measured time.
constexpr int kIdentifiers = 1000000;
constexpr size_t kLength = 30;
constexpr int32_t kCapacity = 64;

using Converter = void (*)(char*, int32_t, const int32_t*);

// A pool of distinct identifiers built from two-byte characters (or single high bytes).
std::vector<std::string> pool(int lead_lo, int lead_hi, int trail_lo, int trail_hi, bool two) {
  std::vector<std::string> out;
  // Lead and trail carry on from one identifier to the next, so neighbours in the pool differ.
  int lead = lead_lo;
  int trail = trail_lo;
  for (int n = 0; n < 1024; ++n) {
    std::string id;
    // Pairs end exactly at 30 bytes. An odd kLength would overshoot by one, and the copy in run
    // would then lose the terminator.
    while (id.size() < kLength) {
      if (two) {
        id += static_cast<char>(lead);
        id += static_cast<char>(trail);
        if (++trail > trail_hi) {
          trail = trail_lo;
          if (++lead > lead_hi) lead = lead_lo;
        }
      } else {
        // With n = 0 this gives 'A', 0x81, 0x82, then 'D': every third byte is ASCII, the others
        // are high.
        const auto k = static_cast<size_t>(n) + id.size();
        id += static_cast<char>(id.size() % 3 == 0 ? 'A' + static_cast<int>(k % 26)
                                                   : 0x80 + static_cast<int>(k % 128));
      }
    }
    out.push_back(id);
  }
  return out;
}

void run(benchmark::State& state, const std::vector<std::string>& ids, Converter convert,
         const int32_t* table) {
  std::array<char, kCapacity> buf{};
  for (auto _ : state) {
    for (int i = 0; i < kIdentifiers; ++i) {
      // The mask works as a modulo only because the pool size, 1024, is a power of two.
      const std::string& id = ids[static_cast<size_t>(i) & 1023];
      // The converter overwrites the buffer, so each call needs a fresh copy, terminator included.
      std::memcpy(buf.data(), id.c_str(), kLength + 1);
      convert(buf.data(), kCapacity, table);
      benchmark::DoNotOptimize(buf.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kIdentifiers);
  state.SetBytesProcessed(state.iterations() * kIdentifiers * static_cast<int64_t>(kLength));
}

void BM_Table(benchmark::State& state) {
  std::array<int32_t, 128> table{};
  // 7 and 128 share no factor, so the entries are a permutation of 0x80 to 0xFF; entry 20 is 0x80
  // + 140 % 128 = 0x8C.
  for (int i = 0; i < 128; ++i) table[static_cast<size_t>(i)] = 0x80 + (i * 7) % 128;
  run(state, pool(0, 0, 0, 0, false), vek::cp::table_convert, table.data());
}

void BM_SjisToEucJp(benchmark::State& state) {
  run(state, pool(0x88, 0x9F, 0x40, 0x7E, true), vek::cp::sjis_to_eucjp, nullptr);
}

void BM_EucJpToSjis(benchmark::State& state) {
  run(state, pool(0xB0, 0xCF, 0xA1, 0xFE, true), vek::cp::eucjp_to_sjis, nullptr);
}

void BM_Big5ToEucTw(benchmark::State& state) {
  run(state, pool(0xA4, 0xC6, 0x40, 0x7E, true), vek::cp::big5_to_euctw, nullptr);
}

void BM_EucTwToBig5(benchmark::State& state) {
  // These leads need no 0x8E prefix, so each character is two bytes long.
  run(state, pool(0xC4, 0xFD, 0xA1, 0xFE, true), vek::cp::euctw_to_big5, nullptr);
}

BENCHMARK(BM_Table)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SjisToEucJp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EucJpToSjis)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Big5ToEucTw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EucTwToBig5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
