// The channel's protocol trace: one numbered text file per traced channel, holding the
// request codes and values that cross it. Whether a channel is traced, and what, is read
// from "VEKINTERCEPTLOC" and "VEKINTERCEPT" when the channel is made. The channel decides
// when an entry is due (its trace flags); this file writes it. The record bodies come from
// the record dumps (base/system/record_dumps.h).
//
// A trace file belongs to one channel and is written by the thread that uses the channel.
// The time and flush switches are one pair for the whole process (the last trace opened
// sets them, closing any trace clears them); they are atomics, so channels tracing at once
// in several threads share them safely. Write errors on a trace file are ignored.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/system/record_dumps.h"
#include "vek/channel.h"

namespace vek::ch::trace {

// Reads both variables and opens the channel's next trace file. 0 with *file null when
// "VEKINTERCEPTLOC" is unset or empty (the empty value prints a line to standard error);
// 0 with the file open for appending and its header written; -1 when the location cannot
// be used (its message on standard error), *path then holding the file's path once it was
// built, else empty.
int intercept_open(FILE** file, std::uint16_t* flags, std::string* path);
// The number after the highest "<base>.<number>" in directory, 1 when there is none.
int intercept_next_number(const std::string& directory, std::string_view base);
// The file header: path, mode line, local time, a dashed line.
void intercept_header(FILE* file, std::string_view path, std::uint16_t flags);
// Closes the file (null: nothing) and turns both process switches off.
void intercept_close(FILE* file);
// One plain line: the entry prefix and a blank before text when tag is given (not empty).
void intercept_line(FILE* file, std::string_view text, std::string_view tag);
// The entry prefix: "[tag]", or "[tag time]" while the time switch is on.
std::string intercept_tag(std::string_view tag);
// The current local time in format.
std::string intercept_time(const char* format);
// The entry of a request code: its name, or "Invalid_Command_Code" and the number.
void intercept_command(FILE* file, std::int32_t code, std::string_view tag);

// One value's entry: the prefix is built when the entry is made, each writer puts the
// header line and body of its value kind, and the file is flushed at the end of the entry
// while the flush switch is on. Array and list writers take the count as it travels; a
// null array writes the header alone.
class Entry {
 public:
  Entry(FILE* file, std::string_view tag);
  ~Entry();
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;

  void none() {}
  void long_value(std::int32_t v);
  void ulong_value(std::uint32_t v);
  void short_value(std::int16_t v);
  void short_array(std::int16_t n, const std::int16_t* v);
  void fid_array(const std::int32_t* v, std::int32_t n);
  void float_value(float v);
  void lfloat(double v);
  void lfloat_array(const double* v, std::int32_t n);
  void string(const char* text);
  void dynamic_string(const char* text);
  void date(const TQ_DATETIME* v);
  void block(const void* data, std::int32_t n);
  void blob_seg(const void* data, std::int32_t length, std::int32_t last);
  void blob_end(std::int32_t total, std::int32_t flush);
  void envelope(const ENVELOPE* v);
  void point3d(const POINT3D* v);
  void release(const RELEASE* v);
  void construct(const TQ_SQL_CONSTRUCT* v);
  void column_defs(std::int16_t n, const TQ_COLUMN_DEF* v);
  void query_info(const TQ_QUERYINFO* v);
  void si_stats(const S_INDEX_STATS* v);
  void layer_stats(const LAYER_STATS* v);
  void layer_locks(const TQ_LAYER_LOCKS* v, std::int32_t n);
  void table_locks(const TQ_TABLE_LOCK* v, std::int32_t n);
  void version_locks(const TQ_VERSION_LOCK* v, std::int32_t n);
  void object_locks(const TQ_OBJECTLOCKINFO* v, std::int32_t n);
  void metadata(const TQ_METADATAINFO* v);
  void metadata_list(const TQ_METADATAINFO* v, std::int32_t n);
  void registration(const TQ_REGINFO* v);
  void registration_list(const TQ_REGINFO* v, std::int32_t n);
  void logfile(const TQ_LOGINFO* v);
  void logfile_list(const TQ_LOGINFO* v, std::int32_t n);
  void state(const TQ_STATEINFO* v);
  void state_list(const TQ_STATEINFO* v, std::int32_t n);
  void version(const TQ_VERSIONINFO* v);
  void version_list(const TQ_VERSIONINFO* v, std::int32_t n);
  void locator(const TQ_LOCATORINFO* v);
  void locator_list(const TQ_LOCATORINFO* v, std::int32_t n);
  void feature(const FEATURE_STRUCT* v);
  void compressed_feature(const TQS_COMP_FEATURE* v);
  void filters(std::int16_t n, const TQ_FILTER* v);
  void coordref(const COORDREF* v);
  void layer(const TQ_LAYERINFO* v);
  void layer_list(const TQ_LAYERINFO* v, std::int32_t n);
  void spatialref(const TQ_SPATIALREFINFO* v);
  void spatialref_list(const TQ_SPATIALREFINFO* v, std::int32_t n);
  void raster(const TQ_RASTERINFO* v);
  void rasconstraint(const TQ_RASCONSTRAINT* v);
  void rastercolumn(const TQ_RASCOLINFO* v);
  void rastercolumn_list(const TQ_RASCOLINFO* v, std::int32_t n);
  void rasterband(const TQ_RASBANDINFO* v);
  void rasterband_list(const TQ_RASBANDINFO* v, std::int32_t n);
  void input_desc(std::int16_t n, const TQ_INPUT_DESC* v);
  void index_defs(std::int16_t n, const TQ_INDEX_DEF* v);

 private:
  // The header line: format with the prefix in place of its leading %s.
  [[gnu::format(printf, 2, 3)]] void head(const char* format, ...);

  FILE* file_;
  std::string prefix_;
};

}  // namespace vek::ch::trace
