// The socket transport's exported typed members: the socket rows of
// base/system/channel_ops.def, each handing its arguments to the stream's native operation.
#include "base/system/so_stream.h"
#include "vek/channel.h"
#include "vek/channel_raster.h"
#include "vek/channel_shape.h"

#define VEK_SOCKET_OP(name, params, call) \
  extern "C" int SO_##name params { return s == nullptr ? -1 : s->call; }
#include "base/system/channel_ops.def"
