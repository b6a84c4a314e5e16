// Helpers the annotation object shares with the compressed shape codec.
#pragma once

#include "base/system/result_codes.h"
#include "vek/tqs_anno.h"
#include "vek/vek_codes.h"

namespace vek::tqs {

// True for a live annotation (tag "AnO").
bool anno_live(const TQ_ANNO* anno);
// Frees shape (null allowed) and clears the reference.
void free_shape(FEATURE_STRUCT*& shape);
// target (created when null) becomes an independent copy of source; a product code.
int copy_shape(const FEATURE_STRUCT* source, FEATURE_STRUCT*& target);
// Frees the annotation's shapes and alignment block and clears the references; the tag and
// the object stay.
void release_anno_contents(TQ_ANNO& anno);

}  // namespace vek::tqs
