// The trace hook's resting form: no trace file is ever opened, so nothing is written.
#include "base/system/channel_trace.h"

namespace vek::ch::trace {

bool open(CHANNEL& channel, std::string_view&) {
  channel.trace_file = nullptr;
  channel.trace_flags = 0;
  return true;
}

void close(CHANNEL& channel) {
  channel.trace_file = nullptr;
  channel.trace_flags = 0;
}

void line(CHANNEL&, std::string_view) {}
void value(CHANNEL&, char, std::string_view) {}
void command(CHANNEL&, char, std::int32_t) {}

}  // namespace vek::ch::trace
