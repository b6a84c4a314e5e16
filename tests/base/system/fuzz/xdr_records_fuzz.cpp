// The XDR record decoders over any bytes: the first byte picks the record, the rest is the
// wire. Each record sits between guard bytes that no decoder may touch; decoded texts are
// released afterwards, and a decoded record encodes again.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "xdr_guarded.h"

using vek::fuzz::decode;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t pick = data[0];
  ++data;
  --size;
  switch (pick % 20) {
    case 0: decode<req4io>(data, size, xdr_req4io); break;
    case 1: decode<req4io_ext>(data, size, xdr_req4io_ext); break;
    case 2: decode<open_res>(data, size, xdr_open_res); break;
    case 3: decode<COORDREF>(data, size, xdr_COORDREF); break;
    case 4: decode<TQ_LAYERINFO>(data, size, xdr_LAYER); break;
    case 5: decode<RELEASE>(data, size, xdr_RELEASE); break;
    case 6: decode<S_INDEX_STATS>(data, size, xdr_S_INDEX_STATS); break;
    case 7: decode<LAYER_STATS>(data, size, xdr_LAYER_STATS); break;
    case 8: decode<TQ_INSTANCE_CONFIG>(data, size, xdr_TQ_INSTANCE_CONFIG); break;
    case 9: decode<TQ_INSTANCE_CONFIG>(data, size, xdr_TQ_INSTANCE_CONFIG_older); break;
    case 10: decode<TQ_INSTANCE_STATUS>(data, size, xdr_TQ_INSTANCE_STATUS); break;
    case 11: decode<TQ_INSTANCE_USER>(data, size, xdr_TQ_INSTANCE_USER); break;
    case 12: decode<TQ_LAYER_LOCKS>(data, size, xdr_TQ_LAYER_LOCKS); break;
    case 13: decode<TQ_OBJECTLOCKINFO>(data, size, xdr_TQ_OBJECT_LOCK); break;
    case 14: decode<TQ_REGINFO>(data, size, xdr_REGISTRATION); break;
    case 15: decode<TQ_METADATAINFO>(data, size, xdr_TQ_METADATAINFO); break;
    case 16: decode<TQ_LOGINFO>(data, size, xdr_LOGFILE); break;
    case 17: decode<TQ_STATEINFO>(data, size, xdr_STATE); break;
    case 18: decode<TQ_VERSIONINFO>(data, size, xdr_VERSION); break;
    default: decode<TQ_RASTERINFO>(data, size, xdr_TQ_RASTERINFO); break;
  }
  return 0;
}
