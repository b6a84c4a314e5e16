// A kept hash-table file found on disk: its header (with this file's own path put in, so that
// the table is reopened rather than made anew) and pages come from the input. Lookups, walks
// along chains and inserts stay inside the pages, and closing writes the table back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/system/hash_file.h"
#include "scratch_home.h"

using namespace vek::ht;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 18) return 0;
  vek::fuzz::ScratchHome& home = vek::fuzz::ScratchHome::get();
  const std::string path = home.path() + "/table.ht";
  std::vector<std::uint8_t> bytes(data, data + size);
  if (bytes.size() < kHtPathSize) bytes.resize(kHtPathSize);
  std::fill(bytes.begin(), bytes.begin() + kHtPathSize, 0);
  std::memcpy(bytes.data(), path.data(), std::min(path.size(), kHtPathSize - 1));
  home.write("table.ht", bytes.data(), bytes.size());

  HTABLE* t = htopen(path.c_str(), kHtOpenExisting | kHtKeep | kHtDuplicates, 4, 12, 180);
  if (t == nullptr) return 0;
  const HtHeader& h = htheader(t);
  std::vector<std::uint8_t> record(static_cast<std::size_t>(std::max(h.record_length, 16)), 0);
  // Keys from the input's tail, found, fetched along their chain, and inserted.
  for (std::size_t k = 0; k < 8 && k * 4 + 4 <= size; ++k) {
    std::memcpy(record.data(), data + size - 4 * (k + 1), 4);
    htsearch(t, record.data(), kHtFind);
    for (int step = 0; step < 4 && htsearch(t, record.data(), kHtFetch) > 0; ++step) {
    }
    htsearch(t, record.data(), kHtFindOrInsert);
    std::memcpy(record.data(), &k, sizeof(std::int32_t));
    htsearch(t, record.data(), kHtFetchBySlot);
    htsearch(t, record.data(), kHtNext);
  }
  htclose(t);
  return 0;
}
