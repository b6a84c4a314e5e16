// XDR forms of the composite values the XDR transport moves: states with their lineages,
// locators with their properties, SQL constructs, column, input and index descriptions,
// search filters, query information, shapes with their point arrays and compressed features.
// Each encoder and decoder works on any XDR handle. Over the record stream `framed` is true
// and a shape filter's coordinate reference gets a record of its own; over memory there are
// no records. Decoders bound every count before they allocate and give 0, -1 or the code of
// the allocation that failed.
#pragma once

#include <rpc/types.h>
#include <rpc/xdr.h>

#include <cstdint>

#include "outside/vekgeom/vekgeom.h"
#include "vek/tq_column_def.h"
#include "vek/tq_filter.h"
#include "vek/tq_records.h"
#include "vek/tq_wire_records.h"
#include "vek/tqs_shape.h"
#include "vek/xdr_stream.h"

namespace vek::xdr {

// array(5000) of state records, then each one's lineage size and bytes. The decoder fills at
// most room records of v and allocates the lineages; on failure it frees those it made.
bool_t put_states(XDR* x, const TQ_STATEINFO* v, std::int32_t n);
int get_states(XDR* x, TQ_STATEINFO* v, std::int32_t* n, std::int32_t room);

// A count, then each locator with its properties. The decoder fills at most room records of
// v (keeping their tags) and allocates the property blocks; on failure it frees them.
bool_t put_locators(XDR* x, const TQ_LOCATORINFO* v, std::int32_t n);
int get_locators(XDR* x, TQ_LOCATORINFO* v, std::int32_t* n, std::int32_t room);

// The decoder allocates the name block and the clause (-12); a null construct is sent empty.
bool_t put_construct(XDR* x, const TQ_SQL_CONSTRUCT* v, bool older);
int get_construct(XDR* x, TQ_SQL_CONSTRUCT* v, bool older);

// Short-counted descriptions; the decoders allocate the array (-999) and hand it over at
// once, and a count of 0 or less gives a null array.
bool_t put_column_defs(XDR* x, std::int16_t n, const TQ_COLUMN_DEF* v, bool older);
int get_column_defs(XDR* x, std::int16_t* n, TQ_COLUMN_DEF** v, bool older);
bool_t put_input_descs(XDR* x, std::int16_t n, const TQ_INPUT_DESC* v);
int get_input_descs(XDR* x, std::int16_t* n, TQ_INPUT_DESC** v);
bool_t put_index_defs(XDR* x, std::int16_t n, const TQ_INDEX_DEF* v);
int get_index_defs(XDR* x, std::int16_t* n, TQ_INDEX_DEF** v);

// The decoder gives -259 for a null record, the code of TQS_allocate_string_array for its
// name arrays and -1 for its other allocations.
bool_t put_query_info(XDR* x, const TQ_QUERYINFO* v);
int get_query_info(XDR* x, TQ_QUERYINFO* v);

// The shape header, then the XY array and the Z and M arrays the sender has. The decoder
// keeps the receiver's pointers: with allocate it makes new arrays (-999), without it the
// receiver's arrays must hold the points; Z or M values without an array are dropped.
bool_t put_shape(XDR* x, const FEATURE_STRUCT* v);
int get_shape(XDR* x, FEATURE_STRUCT* v, bool allocate);

bool_t put_compressed_feature(XDR* x, const TQS_COMP_FEATURE* v);
int get_compressed_feature(XDR* x, TQS_COMP_FEATURE* v);

// The decoder allocates as CH_read_filter_array says and frees everything on failure.
bool_t put_filters(XDR* x, std::int16_t n, const TQ_FILTER* v, bool older, bool framed);
int get_filters(XDR* x, std::int16_t* n, TQ_FILTER** v, bool older, bool framed);

// Plain routines in the stream's direction: an id and a text of 511 characters; an id, names
// and five values.
bool_t id_text_form(XDR* x, XDR_ID_TEXT* v);
bool_t name_block_form(XDR* x, XDR_NAME_BLOCK* v);

}  // namespace vek::xdr
