// What the state and lineage code shares: the encoded lineage of a state record read back
// into ids, and the reading of "VEKTHRESHOLD".
#pragma once

#include <cstdint>
#include <vector>

#include "vek/tq_records.h"

namespace vek::db {

// The threshold a "VEKTHRESHOLD" value gives: 0 when null, not a decimal integer after
// blanks, or negative; the integer at its start otherwise, at most 999.
int32_t parse_threshold(const char* value);

// The state's ancestor ids, root first. 0; -65 for a missing lineage; -66 when the encoding
// does not hold lineage_length ids within its byte count.
int decode_lineage(const TQ_STATEINFO& state, std::vector<int32_t>* ids);

}  // namespace vek::db
