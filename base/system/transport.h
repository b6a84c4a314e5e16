// The seam between the channel and its transports. The channel looks up the transport of
// its communication type and calls the operation of the same name on it; a transport
// overrides what it carries, and every operation it leaves alone fails with -1. The native
// transports (socket, and later the two memory transports) derive from NativeTransport,
// which carries every value as its native image over two byte primitives; the XDR
// transport derives from Transport directly. One thread at a time uses a transport.
#pragma once

#include <cstdint>

#include "outside/vekgeom/vekgeom.h"
#include "vek/tq_column_def.h"
#include "vek/tq_layerinfo.h"
#include "vek/tq_rasinfo.h"
#include "vek/tq_records.h"
#include "vek/tq_reginfo.h"
#include "vek/tq_wire_records.h"
#include "vek/tqs_loginfo.h"
#include "vek/tqs_shape.h"
#include "vek/vek_codes.h"
#include "vek/vek_types.h"

namespace vek::ch {

// The room that readers give each value whose bound the wire does not carry. A peer that
// announces more is refused with -1 and the transport is marked failed.
inline constexpr std::int32_t kStringRoom = 4097;        // 4096 characters and the terminator
inline constexpr std::int32_t kBlobSegmentRoom = 60000;  // the row transfer's segment
inline constexpr std::int32_t kShortArrayRoom = 32000;
inline constexpr std::int32_t kRecordListRoom = 5000;  // layers, states, versions, ...
inline constexpr std::int32_t kLockListRoom = 10000;   // lock lists, object locks
inline constexpr std::int32_t kBandListRoom = 20000;   // raster bands
inline constexpr std::int32_t kFidArrayRoom = 32000;
inline constexpr std::int32_t kAllocatedTextRoom = 1 << 20;  // dynamic strings, clauses, lineages
inline constexpr std::int32_t kShapePointRoom = 1 << 23;  // points of a shape read with allocation
inline constexpr std::int32_t kCompressedShapeRoom = 1 << 26;  // bytes of a compressed shape
// Fixed receiving buffers of the records that carry strings.
inline constexpr std::int32_t kConstructNameRoom = 194;
inline constexpr std::int32_t kQueryColumnRoom = 259;
inline constexpr std::int32_t kQueryHintRoom = 1024;
inline constexpr std::int32_t kIndexColumnRoom = 33;
inline constexpr std::int32_t kIndexNameRoom = 32;
inline constexpr std::int32_t kLocatorNameRoom = 33;
inline constexpr std::int32_t kLocatorValueRoom = 256;

// What a reader gives when it cannot allocate: the code the record readers share with a
// shared region that already exists.
inline constexpr int kReaderOutOfMemory = TQ_SHARED_REGION_EXISTS;

class Transport {
 public:
  Transport() = default;
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;
  virtual ~Transport() = default;

  // Once failed (a peer broke a bound), every later operation gives -1.
  bool failed() const noexcept { return failed_; }
  void mark_failed() noexcept { failed_ = true; }

  virtual int flush() { return -1; }
  virtual int data_waiting() { return -1; }

  virtual int write_long(std::int32_t) { return -1; }
  virtual int read_long(std::int32_t*) { return -1; }
  virtual int write_ulong(std::uint32_t) { return -1; }
  virtual int read_ulong(std::uint32_t*) { return -1; }
  virtual int write_short(std::int16_t) { return -1; }
  virtual int read_short(std::int16_t*) { return -1; }
  virtual int write_float(float) { return -1; }
  virtual int read_float(float*) { return -1; }
  virtual int write_lfloat(double) { return -1; }
  virtual int read_lfloat(double*) { return -1; }
  virtual int write_lfloat_array(const double*, std::int32_t) { return -1; }
  virtual int read_lfloat_array(double*, std::int32_t) { return -1; }
  virtual int write_fid_array(const std::int32_t*, std::int32_t) { return -1; }
  virtual int read_fid_array(std::int32_t*, std::int32_t) { return -1; }
  virtual int write_short_array(std::int16_t, const std::int16_t*) { return -1; }
  // room: how many shorts the array holds.
  virtual int read_short_array(std::int16_t*, std::int16_t*, std::int32_t /*room*/) { return -1; }
  virtual int write_string(const char*) { return -1; }
  // room: the buffer's size in bytes, terminator included.
  virtual int read_string(char*, std::int32_t /*room*/) { return -1; }
  virtual int write_dynamic_string(const char*) { return -1; }
  virtual int read_dynamic_string(char**) { return -1; }
  virtual int write_date(const TQ_DATETIME*) { return -1; }
  virtual int read_date(TQ_DATETIME*) { return -1; }
  virtual int write_block(const void*, std::int32_t) { return -1; }
  virtual int read_block(void*, std::int32_t) { return -1; }
  virtual int write_blob_seg(const void*, std::int32_t, std::int32_t) { return -1; }
  // room: the buffer's size in bytes.
  virtual int read_blob_seg(void*, std::int32_t*, std::int32_t*, std::int32_t /*room*/) {
    return -1;
  }
  virtual int write_blob_end(std::int32_t, std::int32_t) { return -1; }
  virtual int read_blob_end(std::int32_t, std::int32_t) { return -1; }
  virtual int write_envp(const ENVELOPE*) { return -1; }
  virtual int read_envp(ENVELOPE*) { return -1; }
  virtual int write_pt3d(const POINT3D*) { return -1; }
  virtual int read_pt3d(POINT3D*) { return -1; }

  virtual int write_release(const RELEASE*) { return -1; }
  virtual int read_release(RELEASE*, bool /*older*/) { return -1; }
  virtual int write_construct(const TQ_SQL_CONSTRUCT*, bool /*older*/) { return -1; }
  virtual int read_construct(TQ_SQL_CONSTRUCT*, bool /*older*/) { return -1; }
  virtual int write_column_def(std::int16_t, const TQ_COLUMN_DEF*, bool /*older*/) { return -1; }
  virtual int read_column_def(std::int16_t*, TQ_COLUMN_DEF**, bool /*older*/) { return -1; }
  virtual int write_query_info(const TQ_QUERYINFO*) { return -1; }
  virtual int read_query_info(TQ_QUERYINFO*) { return -1; }
  virtual int write_si_stats(const S_INDEX_STATS*) { return -1; }
  virtual int read_si_stats(S_INDEX_STATS*) { return -1; }
  virtual int write_layer_stats(const LAYER_STATS*) { return -1; }
  virtual int read_layer_stats(LAYER_STATS*) { return -1; }

  // Lists: a count, then the records. Readers fill at most room records of the caller's
  // array and refuse a longer list.
  virtual int write_layer_locks(const TQ_LAYER_LOCKS*, std::int32_t) { return -1; }
  virtual int read_layer_locks(TQ_LAYER_LOCKS*, std::int32_t*, std::int32_t /*room*/) { return -1; }
  virtual int write_table_locks(const TQ_TABLE_LOCK*, std::int32_t) { return -1; }
  virtual int read_table_locks(TQ_TABLE_LOCK*, std::int32_t*, std::int32_t) { return -1; }
  virtual int write_version_locks(const TQ_VERSION_LOCK*, std::int32_t) { return -1; }
  virtual int read_version_locks(TQ_VERSION_LOCK*, std::int32_t*, std::int32_t) { return -1; }
  virtual int write_object_locks(const TQ_OBJECTLOCKINFO*, std::int32_t) { return -1; }
  virtual int read_object_locks(TQ_OBJECTLOCKINFO*, std::int32_t*, std::int32_t) { return -1; }
  virtual int write_metadata(const TQ_METADATAINFO*, std::int32_t) { return -1; }
  virtual int read_metadata(TQ_METADATAINFO*, std::int32_t*, std::int32_t) { return -1; }
  virtual int write_states(const TQ_STATEINFO*, std::int32_t) { return -1; }
  virtual int read_states(TQ_STATEINFO*, std::int32_t*, std::int32_t) { return -1; }
  virtual int write_versions(const TQ_VERSIONINFO*, std::int32_t) { return -1; }
  virtual int read_versions(TQ_VERSIONINFO*, std::int32_t*, std::int32_t) { return -1; }
  virtual int write_locators(const TQ_LOCATORINFO*, std::int32_t) { return -1; }
  virtual int read_locators(TQ_LOCATORINFO*, std::int32_t*, std::int32_t) { return -1; }
  // Single records of the list kinds: no count travels on the native transports, so these
  // are separate from the list members (a transport may carry them as a list of one).
  virtual int write_registrations(const TQ_REGINFO*, std::int32_t) { return -1; }
  virtual int read_registrations(TQ_REGINFO*, std::int32_t*, std::int32_t) { return -1; }
  virtual int write_logfiles(const TQ_LOGINFO*, std::int32_t) { return -1; }
  virtual int read_logfiles(TQ_LOGINFO*, std::int32_t*, std::int32_t) { return -1; }
  virtual int write_registration(const TQ_REGINFO*) { return -1; }
  virtual int read_registration(TQ_REGINFO*) { return -1; }
  virtual int write_logfile(const TQ_LOGINFO*) { return -1; }
  virtual int read_logfile(TQ_LOGINFO*) { return -1; }
  virtual int write_object_lock(const TQ_OBJECTLOCKINFO*) { return -1; }
  virtual int read_object_lock(TQ_OBJECTLOCKINFO*) { return -1; }
  virtual int write_metadata_one(const TQ_METADATAINFO*) { return -1; }
  virtual int read_metadata_one(TQ_METADATAINFO*) { return -1; }
  virtual int write_state(const TQ_STATEINFO*) { return -1; }
  virtual int read_state(TQ_STATEINFO*) { return -1; }
  virtual int write_version(const TQ_VERSIONINFO*) { return -1; }
  virtual int read_version(TQ_VERSIONINFO*) { return -1; }
  virtual int write_locator(const TQ_LOCATORINFO*) { return -1; }
  virtual int read_locator(TQ_LOCATORINFO*) { return -1; }

  // Shapes and coordinate references; older: the older image without the srid.
  virtual int writef(const FEATURE_STRUCT*) { return -1; }
  virtual int readf(FEATURE_STRUCT*, bool /*allocate*/) { return -1; }
  virtual int write_compressed_feature(const TQS_COMP_FEATURE*) { return -1; }
  virtual int read_compressed_feature(TQS_COMP_FEATURE*) { return -1; }
  virtual int write_coordref(const COORDREF*, bool /*older*/) { return -1; }
  virtual int read_coordref(COORDREF*, bool /*older*/) { return -1; }
  // Layers one by one (n records, no count) or as a list; each with its coordinate reference.
  virtual int write_layers_n(const TQ_LAYERINFO*, std::int32_t, bool /*older*/) { return -1; }
  virtual int read_layers_n(TQ_LAYERINFO*, std::int32_t, bool /*older*/) { return -1; }
  virtual int write_layers(const TQ_LAYERINFO*, std::int32_t, bool /*older*/) { return -1; }
  virtual int read_layers(TQ_LAYERINFO*, std::int32_t*, std::int32_t, bool /*older*/) { return -1; }
  virtual int write_spatialrefs_n(const TQ_SPATIALREFINFO*, std::int32_t) { return -1; }
  virtual int read_spatialrefs_n(TQ_SPATIALREFINFO*, std::int32_t) { return -1; }
  virtual int write_spatialrefs(const TQ_SPATIALREFINFO*, std::int32_t) { return -1; }
  virtual int read_spatialrefs(TQ_SPATIALREFINFO*, std::int32_t*, std::int32_t) { return -1; }
  virtual int write_raster(const TQ_RASTERINFO*) { return -1; }
  virtual int read_raster(TQ_RASTERINFO*) { return -1; }
  virtual int write_rasconstraint(const TQ_RASCONSTRAINT*) { return -1; }
  virtual int read_rasconstraint(TQ_RASCONSTRAINT**) { return -1; }
  // Raster columns (each with its coordinate reference when it has one) and raster bands,
  // n records without a count or as a list; the raster attribute.
  virtual int write_rastercolumns_n(const TQ_RASCOLINFO*, std::int32_t) { return -1; }
  virtual int read_rastercolumns_n(TQ_RASCOLINFO*, std::int32_t) { return -1; }
  virtual int write_rastercolumns(const TQ_RASCOLINFO*, std::int32_t) { return -1; }
  virtual int read_rastercolumns(TQ_RASCOLINFO*, std::int32_t*, std::int32_t) { return -1; }
  virtual int write_rasterbands_n(const TQ_RASBANDINFO*, std::int32_t) { return -1; }
  virtual int read_rasterbands_n(TQ_RASBANDINFO*, std::int32_t) { return -1; }
  virtual int write_rasterbands(const TQ_RASBANDINFO*, std::int32_t) { return -1; }
  virtual int read_rasterbands(TQ_RASBANDINFO*, std::int32_t*, std::int32_t) { return -1; }
  virtual int write_rasterattr(const TQ_RASTERATTR*) { return -1; }
  virtual int read_rasterattr(TQ_RASTERATTR*) { return -1; }
  virtual int write_input_desc(std::int16_t, const TQ_INPUT_DESC*) { return -1; }
  virtual int read_input_desc(std::int16_t*, TQ_INPUT_DESC**) { return -1; }
  virtual int write_index_def(std::int16_t, const TQ_INDEX_DEF*) { return -1; }
  virtual int read_index_def(std::int16_t*, TQ_INDEX_DEF**) { return -1; }

 private:
  bool failed_ = false;
};

// Carries every value as its native image (docs/formats/native_images.md) over the two
// byte primitives of a concrete transport.
class NativeTransport : public Transport {
 public:
  // Both give n when all n bytes moved, -1 otherwise.
  virtual int write_bytes(const void* data, std::int32_t n) = 0;
  virtual int read_bytes(void* buffer, std::int32_t n) = 0;

  int write_long(std::int32_t v) override;
  int read_long(std::int32_t* v) override;
  int write_ulong(std::uint32_t v) override;
  int read_ulong(std::uint32_t* v) override;
  int write_short(std::int16_t v) override;
  int read_short(std::int16_t* v) override;
  int write_float(float v) override;
  int read_float(float* v) override;
  int write_lfloat(double v) override;
  int read_lfloat(double* v) override;
  int write_lfloat_array(const double* v, std::int32_t n) override;
  int read_lfloat_array(double* v, std::int32_t n) override;
  int write_fid_array(const std::int32_t* v, std::int32_t n) override;
  int read_fid_array(std::int32_t* v, std::int32_t n) override;
  int write_short_array(std::int16_t n, const std::int16_t* v) override;
  int read_short_array(std::int16_t* n, std::int16_t* v, std::int32_t room) override;
  int write_string(const char* text) override;
  int read_string(char* buffer, std::int32_t room) override;
  int write_dynamic_string(const char* text) override;
  int read_dynamic_string(char** text) override;
  int write_date(const TQ_DATETIME* v) override;
  int read_date(TQ_DATETIME* v) override;
  int write_block(const void* data, std::int32_t n) override;
  int read_block(void* buffer, std::int32_t n) override;
  int write_blob_seg(const void* data, std::int32_t length, std::int32_t last) override;
  int read_blob_seg(void* buffer, std::int32_t* length, std::int32_t* last,
                    std::int32_t room) override;
  int write_blob_end(std::int32_t total, std::int32_t flag) override;
  int read_blob_end(std::int32_t total, std::int32_t flag) override;
  int write_envp(const ENVELOPE* v) override;
  int read_envp(ENVELOPE* v) override;
  int write_pt3d(const POINT3D* v) override;
  int read_pt3d(POINT3D* v) override;

  int write_release(const RELEASE* v) override;
  int read_release(RELEASE* v, bool older) override;
  int write_construct(const TQ_SQL_CONSTRUCT* v, bool older) override;
  int read_construct(TQ_SQL_CONSTRUCT* v, bool older) override;
  int write_column_def(std::int16_t n, const TQ_COLUMN_DEF* v, bool older) override;
  int read_column_def(std::int16_t* n, TQ_COLUMN_DEF** v, bool older) override;
  int write_query_info(const TQ_QUERYINFO* v) override;
  int read_query_info(TQ_QUERYINFO* v) override;
  int write_si_stats(const S_INDEX_STATS* v) override;
  int read_si_stats(S_INDEX_STATS* v) override;
  int write_layer_stats(const LAYER_STATS* v) override;
  int read_layer_stats(LAYER_STATS* v) override;

  int write_layer_locks(const TQ_LAYER_LOCKS* v, std::int32_t n) override;
  int read_layer_locks(TQ_LAYER_LOCKS* v, std::int32_t* n, std::int32_t room) override;
  int write_table_locks(const TQ_TABLE_LOCK* v, std::int32_t n) override;
  int read_table_locks(TQ_TABLE_LOCK* v, std::int32_t* n, std::int32_t room) override;
  int write_version_locks(const TQ_VERSION_LOCK* v, std::int32_t n) override;
  int read_version_locks(TQ_VERSION_LOCK* v, std::int32_t* n, std::int32_t room) override;
  int write_object_locks(const TQ_OBJECTLOCKINFO* v, std::int32_t n) override;
  int read_object_locks(TQ_OBJECTLOCKINFO* v, std::int32_t* n, std::int32_t room) override;
  int write_metadata(const TQ_METADATAINFO* v, std::int32_t n) override;
  int read_metadata(TQ_METADATAINFO* v, std::int32_t* n, std::int32_t room) override;
  int write_states(const TQ_STATEINFO* v, std::int32_t n) override;
  int read_states(TQ_STATEINFO* v, std::int32_t* n, std::int32_t room) override;
  int write_versions(const TQ_VERSIONINFO* v, std::int32_t n) override;
  int read_versions(TQ_VERSIONINFO* v, std::int32_t* n, std::int32_t room) override;
  int write_locators(const TQ_LOCATORINFO* v, std::int32_t n) override;
  int read_locators(TQ_LOCATORINFO* v, std::int32_t* n, std::int32_t room) override;
  int write_registrations(const TQ_REGINFO* v, std::int32_t n) override;
  int read_registrations(TQ_REGINFO* v, std::int32_t* n, std::int32_t room) override;
  int write_logfiles(const TQ_LOGINFO* v, std::int32_t n) override;
  int read_logfiles(TQ_LOGINFO* v, std::int32_t* n, std::int32_t room) override;
  int write_registration(const TQ_REGINFO* v) override;
  int read_registration(TQ_REGINFO* v) override;
  int write_logfile(const TQ_LOGINFO* v) override;
  int read_logfile(TQ_LOGINFO* v) override;
  int write_object_lock(const TQ_OBJECTLOCKINFO* v) override;
  int read_object_lock(TQ_OBJECTLOCKINFO* v) override;
  int write_metadata_one(const TQ_METADATAINFO* v) override;
  int read_metadata_one(TQ_METADATAINFO* v) override;
  int write_state(const TQ_STATEINFO* v) override;
  int read_state(TQ_STATEINFO* v) override;
  int write_version(const TQ_VERSIONINFO* v) override;
  int read_version(TQ_VERSIONINFO* v) override;
  int write_locator(const TQ_LOCATORINFO* v) override;
  int read_locator(TQ_LOCATORINFO* v) override;

  int writef(const FEATURE_STRUCT* v) override;
  int readf(FEATURE_STRUCT* v, bool allocate) override;
  int write_compressed_feature(const TQS_COMP_FEATURE* v) override;
  int read_compressed_feature(TQS_COMP_FEATURE* v) override;
  int write_coordref(const COORDREF* v, bool older) override;
  int read_coordref(COORDREF* v, bool older) override;
  int write_layers_n(const TQ_LAYERINFO* v, std::int32_t n, bool older) override;
  int read_layers_n(TQ_LAYERINFO* v, std::int32_t n, bool older) override;
  int write_layers(const TQ_LAYERINFO* v, std::int32_t n, bool older) override;
  int read_layers(TQ_LAYERINFO* v, std::int32_t* n, std::int32_t room, bool older) override;
  int write_spatialrefs_n(const TQ_SPATIALREFINFO* v, std::int32_t n) override;
  int read_spatialrefs_n(TQ_SPATIALREFINFO* v, std::int32_t n) override;
  int write_spatialrefs(const TQ_SPATIALREFINFO* v, std::int32_t n) override;
  int read_spatialrefs(TQ_SPATIALREFINFO* v, std::int32_t* n, std::int32_t room) override;
  // The point arrays of a shape whose header was just moved.
  int write_shape_points(const FEATURE_STRUCT& v);
  int read_shape_points(FEATURE_STRUCT& v, bool z_follows, bool m_follows);
  int write_raster(const TQ_RASTERINFO* v) override;
  int read_raster(TQ_RASTERINFO* v) override;
  int write_rasconstraint(const TQ_RASCONSTRAINT* v) override;
  int read_rasconstraint(TQ_RASCONSTRAINT** v) override;
  int write_rastercolumns_n(const TQ_RASCOLINFO* v, std::int32_t n) override;
  int read_rastercolumns_n(TQ_RASCOLINFO* v, std::int32_t n) override;
  int write_rastercolumns(const TQ_RASCOLINFO* v, std::int32_t n) override;
  int read_rastercolumns(TQ_RASCOLINFO* v, std::int32_t* n, std::int32_t room) override;
  int write_rasterbands_n(const TQ_RASBANDINFO* v, std::int32_t n) override;
  int read_rasterbands_n(TQ_RASBANDINFO* v, std::int32_t n) override;
  int write_rasterbands(const TQ_RASBANDINFO* v, std::int32_t n) override;
  int read_rasterbands(TQ_RASBANDINFO* v, std::int32_t* n, std::int32_t room) override;
  int write_rasterattr(const TQ_RASTERATTR* v) override;
  int read_rasterattr(TQ_RASTERATTR* v) override;
  int write_input_desc(std::int16_t n, const TQ_INPUT_DESC* v) override;
  int read_input_desc(std::int16_t* n, TQ_INPUT_DESC** v) override;
  int write_index_def(std::int16_t n, const TQ_INDEX_DEF* v) override;
  int read_index_def(std::int16_t* n, TQ_INDEX_DEF** v) override;

  // The _n forms: n records that both sides count; no count travels.
  int write_states_n(const TQ_STATEINFO* v, std::int32_t n);
  int read_states_n(TQ_STATEINFO* v, std::int32_t n);
  int write_locators_n(const TQ_LOCATORINFO* v, std::int32_t n);
  int read_locators_n(TQ_LOCATORINFO* v, std::int32_t n);
  int write_versions_n(const TQ_VERSIONINFO* v, std::int32_t n);
  int read_versions_n(TQ_VERSIONINFO* v, std::int32_t n);
  int write_metadata_n(const TQ_METADATAINFO* v, std::int32_t n);
  int read_metadata_n(TQ_METADATAINFO* v, std::int32_t n);
  int write_object_locks_n(const TQ_OBJECTLOCKINFO* v, std::int32_t n);
  int read_object_locks_n(TQ_OBJECTLOCKINFO* v, std::int32_t n);
  int write_layer_locks_n(const TQ_LAYER_LOCKS* v, std::int32_t n);
  int read_layer_locks_n(TQ_LAYER_LOCKS* v, std::int32_t n);
  int write_table_locks_n(const TQ_TABLE_LOCK* v, std::int32_t n);
  int read_table_locks_n(TQ_TABLE_LOCK* v, std::int32_t n);
  int write_version_locks_n(const TQ_VERSION_LOCK* v, std::int32_t n);
  int read_version_locks_n(TQ_VERSION_LOCK* v, std::int32_t n);
  int write_registrations_n(const TQ_REGINFO* v, std::int32_t n);
  int read_registrations_n(TQ_REGINFO* v, std::int32_t n);
  int write_logfiles_n(const TQ_LOGINFO* v, std::int32_t n);
  int read_logfiles_n(TQ_LOGINFO* v, std::int32_t n);
  int write_rasters_n(const TQ_RASTERINFO* v, std::int32_t n);
  int read_rasters_n(TQ_RASTERINFO* v, std::int32_t n);

 public:
  // All n bytes, or -1; -1 at once once the transport has failed.
  int put(const void* data, std::int32_t n);
  int get(void* buffer, std::int32_t n);
  // Refuses a count the reader has no room for: -1 and the transport is failed.
  int refuse();
};

}  // namespace vek::ch
