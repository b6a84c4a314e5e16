// The shape decoder over a byte span, for callers (and the fuzz target) that hold the bytes
// apart from a record's buffer.
#pragma once

#include <cstdint>
#include <span>

#include "vek/tqs_shape.h"

namespace vek::tqs {

// Decodes buffer into f as TQS_feature_uncompress does with f's own buffer; never reads
// outside buffer.
int uncompress(TQS_COMP_FEATURE& f, std::span<const uint8_t> buffer, bool skip);

}  // namespace vek::tqs
