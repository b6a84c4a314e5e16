// The channel's protocol-trace hook. The channel calls it at every point where a trace
// entry belongs; until the protocol trace is built the hook opens no file, so every
// channel is untraced and the entry points do nothing.
#pragma once

#include <cstdint>
#include <string_view>

#include "vek/channel.h"

namespace vek::ch::trace {

// Fills the channel's trace file and flags from the environment. False when a trace file
// was asked for and could not be opened; tried then names the file.
bool open(CHANNEL& channel, std::string_view& tried);
void close(CHANNEL& channel);
void line(CHANNEL& channel, std::string_view text);
// The entry of one value (tag 'W' before a write, 'R' after a successful read).
void value(CHANNEL& channel, char tag, std::string_view operation);
// The entry of a request code, as the caller gave it.
void command(CHANNEL& channel, char tag, std::int32_t code);

}  // namespace vek::ch::trace
