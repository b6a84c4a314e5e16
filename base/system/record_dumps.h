// Text dumps of the records that cross a channel, for the protocol trace. Every dump writes
// its lines to an open stream, each line beginning with the caller's indent (null counts as
// empty), and changes nothing in the record; a null record, or a count of 0 or less, writes
// nothing. Write errors on the stream are ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "outside/vekgeom/vekgeom.h"
#include "vek/tq_column_def.h"
#include "vek/tq_filter.h"
#include "vek/tq_layerinfo.h"
#include "vek/tq_rasinfo.h"
#include "vek/tq_records.h"
#include "vek/tq_reginfo.h"
#include "vek/tq_wire_records.h"
#include "vek/tqs_loginfo.h"
#include "vek/tqs_shape.h"

extern "C" {

// Helpers of the dumps.

// The text in double quotes ("<null>" for none; past 1024 characters, the first 1024 and three
// points). The result lives in a buffer of the calling thread until its next call.
const char* TQS_quoted_text(const char* text);
// The time value (seconds since 1970) as local time in the "%c" form, at most 63 characters,
// into buffer (size bytes); returns buffer.
char* TQS_format_date(std::int64_t when, char* buffer, std::size_t size);
// The nested indent: blanks as wide as indent (a tab 8, any other character 1) plus extra;
// empty when that is 0 or less. Written into buffer (size bytes, cut to fit); returns the width.
int TQS_nested_indent(const char* indent, char* buffer, std::size_t size, int extra);
void TQS_print_bytes(FILE* out, const void* data, long length, long limit, const char* indent);
void TQS_print_text_buffer(FILE* out, const char* text, long length, long limit,
                           const char* indent);
void TQS_print_envelope(FILE* out, const TQ_ENVELOPE* envelope, const char* indent);
void TQS_print_range(FILE* out, const char* axis, double minimum, double maximum,
                     const char* indent);

// Name tables.
const char* TQS_entity_type_name(int entity);
// Letters of the layer flag word's entity bits into buffer (at least 16 bytes); returns buffer.
char* TQS_entity_letters(std::int32_t flags, char* buffer);
// The letters back to flag bits: 0, or -66 for a letter that names no bit.
int TQS_parse_entity_letters(const char* text, std::int32_t* flags);
// Storage words and privilege words into buffer (size bytes); both return buffer.
char* TQS_storage_type_text(std::int32_t flags, char* buffer, std::size_t size);
char* TQS_privilege_text(std::int32_t privileges, char* buffer, std::size_t size);
const char* TQS_column_type_name(int column_type);
const char* TQS_search_method_name(int method);
const char* TQS_locator_type_name(int type);
const char* TQS_application_name(int application_id);
// A spatial-index choice as a storage keyword value (named: the GRID0= style) into buffer.
char* TQS_spatial_index_text(int kind, double first, double second, double third, int named,
                             char* buffer, std::size_t size);

// The dumps.
void TQS_print_layer(FILE* out, const TQ_LAYERINFO* layers, long count, const char* indent);
void TQS_print_coordref(FILE* out, const COORDREF* coordref, const char* indent);
void TQS_print_column_defs(FILE* out, const TQ_COLUMN_DEF* columns, short count,
                           const char* indent);
void TQS_print_release(FILE* out, const RELEASE* release, const char* indent);
void TQS_print_compressed_feature(FILE* out, const TQS_COMP_FEATURE* feature, const char* indent);
void TQS_print_shape(FILE* out, const FEATURE_STRUCT* shape, const char* indent);
void TQS_print_sql_construct(FILE* out, const TQ_SQL_CONSTRUCT* construct, const char* indent);
void TQS_print_filters(FILE* out, const TQ_FILTER* filters, short count, const char* indent);
void TQS_print_query_info(FILE* out, const TQ_QUERYINFO* query, const char* indent);
void TQS_print_si_stats(FILE* out, const S_INDEX_STATS* stats, const char* indent);
void TQS_print_si_stats_report(FILE* out, const S_INDEX_STATS* stats, const double grid_sizes[3],
                               const char* indent);
void TQS_print_layer_stats(FILE* out, const LAYER_STATS* stats, const char* indent);
void TQS_print_layer_locks(FILE* out, const TQ_LAYER_LOCKS* locks, long count, const char* indent);
void TQS_print_metadata(FILE* out, const TQ_METADATAINFO* records, long count, const char* indent);
void TQS_print_registration(FILE* out, const TQ_REGINFO* records, long count, const char* indent);
void TQS_print_rastercolumn(FILE* out, const TQ_RASCOLINFO* records, long count,
                            const char* indent);
void TQS_print_rasterband(FILE* out, const TQ_RASBANDINFO* records, long count,
                          const char* indent);
void TQS_print_raster(FILE* out, const TQ_RASTERINFO* raster, const char* indent);
void TQS_print_rasconstraint(FILE* out, const TQ_RASCONSTRAINT* constraint, const char* indent);
void TQS_print_state(FILE* out, const TQ_STATEINFO* states, long count, const char* indent);
void TQS_print_version(FILE* out, const TQ_VERSIONINFO* versions, long count, const char* indent);
void TQS_print_input_desc(FILE* out, const TQ_INPUT_DESC* columns, short count,
                          const char* indent);
void TQS_print_logfile(FILE* out, const TQ_LOGINFO* logs, long count, const char* indent);
void TQS_print_index_defs(FILE* out, const TQ_INDEX_DEF* indexes, short count,
                          const char* indent);
void TQS_print_table_locks(FILE* out, const TQ_TABLE_LOCK* locks, long count, const char* indent);
void TQS_print_spatialref(FILE* out, const TQ_SPATIALREFINFO* records, long count,
                          const char* indent);
void TQS_print_locator(FILE* out, const TQ_LOCATORINFO* records, long count, const char* indent);
void TQS_print_object_locks(FILE* out, const TQ_OBJECTLOCKINFO* locks, long count,
                            const char* indent);
void TQS_print_version_locks(FILE* out, const TQ_VERSION_LOCK* locks, long count,
                             const char* indent);

}  // extern "C"
