// Compiled by the transport_rows tests, never run: a native transport that carries its two
// byte primitives and, with VEK_WITH_CONTROLS, the two control rows of the operation table.
// Without them the class lacks operations of the table and must not build.
#include <cstdint>

#include "base/system/transport.h"

namespace {

class Probe final : public vek::ch::NativeTransport {
 public:
  int write_bytes(const void*, std::int32_t n) override { return n; }
  int read_bytes(void*, std::int32_t n) override { return n; }
#ifdef VEK_WITH_CONTROLS
  int flush() override { return 0; }
  int data_waiting() override { return 0; }
#endif
};

}  // namespace

int vek_transport_rows_check() {
  Probe probe;
  return probe.write_long(1);
}
