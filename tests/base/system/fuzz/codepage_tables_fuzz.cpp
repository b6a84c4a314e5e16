// Code-page files as an installation may carry them: the first byte splits the rest into the
// catalogue "codepage.txt" and two table files; the catalogue lookup and the table builder
// read them, and a built table holds bytes only.
#include <array>
#include <cstddef>
#include <cstdint>

#include "base/system/codepage.h"
#include "scratch_home.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > 1 << 16) return 0;
  vek::fuzz::ScratchHome& home = vek::fuzz::ScratchHome::get();
  const std::size_t rest = size - 1;
  const std::size_t cut = rest * data[0] / 255;
  const std::uint8_t* body = data + 1;
  home.write("locale/codepage/codepage.txt", body, cut / 2);
  home.write("locale/codepage/pa.txt", body + cut / 2, cut - cut / 2);
  home.write("locale/codepage/pb.txt", body + cut, rest - cut);
  std::array<std::int32_t, 128> table{};
  if (vek::cp::build_table(home.path() + "/locale/codepage", "pa", "pb", table)) {
    for (std::int32_t v : table) {
      if (v < 0 || v > 0xFF) __builtin_trap();
    }
  }
  CODEPAGE_INFO info{};
  CODEPAGE_get(&info.own, 1);
  CODEPAGE_svrcpginit("host.Big5", info.own, 4, &info);
  CODEPAGE_svrcpginit("host.pa", info.own, 0, &info);
  return 0;
}
