// The parts of the listener handshake that tests reach without a listener: the instance's
// name and port, the attempt count, and the frame bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vek::listener {

// The largest reply body: the current reply with both messages at their bound.
inline constexpr std::size_t kReplyRoom = 4 + 3 * 4 + 5 * 4 + 4 + 4 + 2 * (4 + 512);

// The argument when not empty, else "VEKINSTANCE", else "kolv_vek"; *is_default tells
// whether the name is "kolv_vek".
std::string instance_name(const char* instance, bool* is_default);
// The name's TCP port in network order; a default name without an entry gets 5151 when
// default_port is set. 0 or -102.
int instance_port(const std::string& name, bool is_default, bool default_port,
                  std::uint16_t* port);
// "VEKATTEMPTS" when it reads as a number above 0 (0x: hexadecimal, 0: octal), else 4.
int attempts();

}  // namespace vek::listener
