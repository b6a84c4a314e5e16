// Annotation and CAD beside an SDO_GEOMETRY object. The object holds the geometry; the rest of
// the feature's compressed buffer (its annotation block and CAD bytes) travels beside it: in
// the business table's TQ_ANNO_CAD_DATA (BLOB) and TQ_ANNO_TEXT columns of a column layer, or
// in F<n>'s anno (LONG RAW) and anno_text columns of a feature-table layer. The value is the
// feature's 8-byte buffer header followed by that annotation-and-CAD tail.
#pragma once

#include <cstdint>
#include <string>

#include "vek/tqs_shape.h"

// Whether a layer with this flag word keeps annotation or CAD beside its objects (0x200000
// or 0x400000, and not 0x20).
bool db_sqltype_layer_has_anno(int32_t layer_flags);

// The TQ_ANNO_CAD_DATA value of a feature of a column layer: its header followed by its
// annotation-and-CAD tail; empty when it has no tail, and when the tail is only a curve kept
// from an earlier fetch (no annotation object, CAD bytes without the CAD marker), which the
// object itself carries. 0 or -12.
int db_sqltype_anno_cad_value(const TQS_COMP_FEATURE& feature, std::string* value);

// The annotation column values of a shape written as an object: *cad its TQ_ANNO_CAD_DATA
// value (db_sqltype_anno_cad_value), label its annotation text cut to text_size - 1 bytes;
// both empty for a null shape or one without. 0 or -12.
int db_sqltype_anno_columns_of(const TQS_COMP_FEATURE* shape, std::string* cad, char* label,
                               std::size_t text_size);

// Completes a fetched feature (its shape coded from the object) with an anno value: the
// shape is coded again without annotation and CAD, Z and measures as the value's header
// says, and the value's annotation-and-CAD blocks follow it under that header (its body
// length set to the new length). A value of 8 bytes or fewer leaves the feature as it is.
// 0, -12, -27 for a value whose header is malformed, or a compression code.
int db_sqltype_merge_anno_value(TQS_COMP_FEATURE* feature, int32_t layer_flags,
                                const unsigned char* value, int32_t length);

// The feature's annotation text becomes text (length bytes, cut to the annotation's size),
// or empty for a NULL value (text null); nothing without an annotation object.
void db_sqltype_set_anno_text(TQS_COMP_FEATURE* feature, const char* text, std::size_t length);

struct DB_STREAM;

// The annotation columns of the current attribute row of a column layer's query, merged into
// the feature just fetched from the row's object: the bytes of TQ_ANNO_CAD_DATA (read through
// its locator) complete the buffer, TQ_ANNO_TEXT becomes the annotation's text. Nothing for
// a layer without annotation or CAD or columns not selected. 0, -12, -51 with the error in
// the stream's record, or the merge's code.
int db_sqltype_fetch_anno_columns(DB_STREAM* stream, TQS_COMP_FEATURE* feature);
