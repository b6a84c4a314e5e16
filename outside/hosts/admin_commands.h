// The command codes that follow an administrative request to the listener
// (docs/protocol/requests.md, "Administrative commands").
#pragma once

#include <cstdint>

namespace vek::hosts {

enum : std::int32_t {
  kAdminPing = 0,
  kAdminConfiguration = 601,
  kAdminStatus = 602,
  kAdminUsers = 603,
  kAdminStatistics = 604,
  kAdminLocks = 605,
  kAdminStart = 606,
  kAdminControl = 607,
};

}  // namespace vek::hosts
