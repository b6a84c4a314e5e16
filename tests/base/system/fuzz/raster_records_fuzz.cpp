// The raster record readers over peer bytes: the first byte picks the native readers of
// raster columns, bands, attributes and constraints (even) or an XDR record routine (odd);
// the rest is what the peer sent. Readers must stay inside their room, and whatever they
// made (coordinate references, band numbers) must be releasable afterwards.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "base/system/raster_records.h"
#include "base/system/xdr_raster.h"
#include "memory_transport.h"
#include "vek/tqs_validate.h"
#include "xdr_guarded.h"

namespace {

void read_native(vek::fuzz::MemoryTransport& t) {
  TQ_RASCOLINFO columns[2]{};
  std::int32_t n = 0;
  t.read_rastercolumns(columns, &n, 2);
  for (auto& c : columns) vek::tqs::release_coordref(c);
  TQ_RASBANDINFO bands[3]{};
  t.read_rasterbands(bands, &n, 3);
  TQ_RASTERATTR attr{};
  t.read_rasterattr(&attr);
  TQ_RASCONSTRAINT* constraint = nullptr;
  t.read_rasconstraint(&constraint);
  TQS_rasconstraint_free(constraint);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t pick = data[0];
  if (pick % 2 == 0) {
    vek::fuzz::MemoryTransport t(std::span(data + 1, size - 1));
    for (int k = 0; k < 3 && !t.failed(); ++k) read_native(t);
    return 0;
  }
  switch (pick / 2 % 3) {
    case 0: vek::fuzz::decode<TQ_RASCOLINFO>(data + 1, size - 1, xdr_TQ_RASCOLINFO); break;
    case 1: vek::fuzz::decode<TQ_RASBANDINFO>(data + 1, size - 1, xdr_TQ_RASBANDINFO); break;
    default: vek::fuzz::decode<TQ_RASTERATTR>(data + 1, size - 1, xdr_TQ_RASTERATTR); break;
  }
  return 0;
}
