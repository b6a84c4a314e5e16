// The socket transport's exported typed members: each hands its arguments to the stream's
// native operation of the same name.
#include "base/system/so_stream.h"
#include "vek/channel.h"
#include "vek/channel_shape.h"

extern "C" int SO_write_long(SO_STREAM* stream, int32_t v) {
  return stream == nullptr ? -1 : stream->write_long(v);
}
extern "C" int SO_read_long(SO_STREAM* stream, int32_t* v) {
  return stream == nullptr ? -1 : stream->read_long(v);
}
extern "C" int SO_write_ulong(SO_STREAM* stream, uint32_t v) {
  return stream == nullptr ? -1 : stream->write_ulong(v);
}
extern "C" int SO_read_ulong(SO_STREAM* stream, uint32_t* v) {
  return stream == nullptr ? -1 : stream->read_ulong(v);
}
extern "C" int SO_write_short(SO_STREAM* stream, int16_t v) {
  return stream == nullptr ? -1 : stream->write_short(v);
}
extern "C" int SO_read_short(SO_STREAM* stream, int16_t* v) {
  return stream == nullptr ? -1 : stream->read_short(v);
}
extern "C" int SO_write_float(SO_STREAM* stream, float v) {
  return stream == nullptr ? -1 : stream->write_float(v);
}
extern "C" int SO_read_float(SO_STREAM* stream, float* v) {
  return stream == nullptr ? -1 : stream->read_float(v);
}
extern "C" int SO_write_lfloat(SO_STREAM* stream, double v) {
  return stream == nullptr ? -1 : stream->write_lfloat(v);
}
extern "C" int SO_read_lfloat(SO_STREAM* stream, double* v) {
  return stream == nullptr ? -1 : stream->read_lfloat(v);
}
extern "C" int SO_write_lfloat_array(SO_STREAM* stream, const double* v, int32_t n) {
  return stream == nullptr ? -1 : stream->write_lfloat_array(v, n);
}
extern "C" int SO_read_lfloat_array(SO_STREAM* stream, double* v, int32_t n) {
  return stream == nullptr ? -1 : stream->read_lfloat_array(v, n);
}
extern "C" int SO_write_fid_array(SO_STREAM* stream, const int32_t* v, int32_t n) {
  return stream == nullptr ? -1 : stream->write_fid_array(v, n);
}
extern "C" int SO_read_fid_array(SO_STREAM* stream, int32_t* v, int32_t n) {
  return stream == nullptr ? -1 : stream->read_fid_array(v, n);
}
extern "C" int SO_write_short_array(SO_STREAM* stream, int16_t n, const int16_t* v) {
  return stream == nullptr ? -1 : stream->write_short_array(n, v);
}
extern "C" int SO_read_short_array(SO_STREAM* stream, int16_t* n, int16_t* v) {
  return stream == nullptr ? -1 : stream->read_short_array(n, v, vek::ch::kShortArrayRoom);
}
extern "C" int SO_write_string(SO_STREAM* stream, const char* text) {
  return stream == nullptr ? -1 : stream->write_string(text);
}
extern "C" int SO_read_string(SO_STREAM* stream, char* buffer) {
  return stream == nullptr ? -1 : stream->read_string(buffer, vek::ch::kStringRoom);
}
extern "C" int SO_write_dynamic_string(SO_STREAM* stream, const char* text) {
  return stream == nullptr ? -1 : stream->write_dynamic_string(text);
}
extern "C" int SO_read_dynamic_string(SO_STREAM* stream, char** text) {
  return stream == nullptr ? -1 : stream->read_dynamic_string(text);
}
extern "C" int SO_write_date(SO_STREAM* stream, const TQ_DATETIME* v) {
  return stream == nullptr ? -1 : stream->write_date(v);
}
extern "C" int SO_read_date(SO_STREAM* stream, TQ_DATETIME* v) {
  return stream == nullptr ? -1 : stream->read_date(v);
}
extern "C" int SO_write_block(SO_STREAM* stream, const void* data, int32_t n) {
  return stream == nullptr ? -1 : stream->write_block(data, n);
}
extern "C" int SO_read_block(SO_STREAM* stream, void* buffer, int32_t n) {
  return stream == nullptr ? -1 : stream->read_block(buffer, n);
}
extern "C" int SO_write_blob_seg(SO_STREAM* stream, const void* data, int32_t length,
                                 int32_t last) {
  return stream == nullptr ? -1 : stream->write_blob_seg(data, length, last);
}
extern "C" int SO_read_blob_seg(SO_STREAM* stream, void* buffer, int32_t* length, int32_t* last) {
  return stream == nullptr ? -1
                           : stream->read_blob_seg(buffer, length, last, vek::ch::kBlobSegmentRoom);
}
extern "C" int SO_write_blob_end(SO_STREAM* stream, int32_t total, int32_t flag) {
  return stream == nullptr ? -1 : stream->write_blob_end(total, flag);
}
extern "C" int SO_read_blob_end(SO_STREAM* stream, int32_t total, int32_t flag) {
  return stream == nullptr ? -1 : stream->read_blob_end(total, flag);
}
extern "C" int SO_write_envp(SO_STREAM* stream, const ENVELOPE* v) {
  return stream == nullptr ? -1 : stream->write_envp(v);
}
extern "C" int SO_read_envp(SO_STREAM* stream, ENVELOPE* v) {
  return stream == nullptr ? -1 : stream->read_envp(v);
}
extern "C" int SO_write_pt3d(SO_STREAM* stream, const POINT3D* v) {
  return stream == nullptr ? -1 : stream->write_pt3d(v);
}
extern "C" int SO_read_pt3d(SO_STREAM* stream, POINT3D* v) {
  return stream == nullptr ? -1 : stream->read_pt3d(v);
}
extern "C" int SO_writef(SO_STREAM* stream, const struct FEATURE_STRUCT* v) {
  return stream == nullptr ? -1 : stream->writef(v);
}
extern "C" int SO_readf(SO_STREAM* stream, struct FEATURE_STRUCT* v, int allocate) {
  return stream == nullptr ? -1 : stream->readf(v, allocate != 0);
}
extern "C" int SO_write_coordref(SO_STREAM* stream, const struct COORDREF* v) {
  return stream == nullptr ? -1 : stream->write_coordref(v, false);
}
extern "C" int SO_read_coordref(SO_STREAM* stream, struct COORDREF* v) {
  return stream == nullptr ? -1 : stream->read_coordref(v, false);
}
extern "C" int SO_write_coordref_old(SO_STREAM* stream, const struct COORDREF* v) {
  return stream == nullptr ? -1 : stream->write_coordref(v, true);
}
extern "C" int SO_read_coordref_old(SO_STREAM* stream, struct COORDREF* v) {
  return stream == nullptr ? -1 : stream->read_coordref(v, true);
}
extern "C" int SO_write_layer(SO_STREAM* stream, const TQ_LAYERINFO* v) {
  return stream == nullptr ? -1 : stream->write_layers_n(v, 1, false);
}
extern "C" int SO_read_layer(SO_STREAM* stream, TQ_LAYERINFO* v) {
  return stream == nullptr ? -1 : stream->read_layers_n(v, 1, false);
}
extern "C" int SO_write_layer_n(SO_STREAM* stream, const TQ_LAYERINFO* v, int32_t n) {
  return stream == nullptr ? -1 : stream->write_layers_n(v, n, false);
}
extern "C" int SO_read_layer_n(SO_STREAM* stream, TQ_LAYERINFO* v, int32_t n) {
  return stream == nullptr ? -1 : stream->read_layers_n(v, n, false);
}
extern "C" int SO_write_layer_list(SO_STREAM* stream, const TQ_LAYERINFO* v, int32_t n) {
  return stream == nullptr ? -1 : stream->write_layers(v, n, false);
}
extern "C" int SO_read_layer_list(SO_STREAM* stream, TQ_LAYERINFO* v, int32_t* n) {
  return stream == nullptr ? -1 : stream->read_layers(v, n, vek::ch::kRecordListRoom, false);
}
extern "C" int SO_write_layer_old(SO_STREAM* stream, const TQ_LAYERINFO* v) {
  return stream == nullptr ? -1 : stream->write_layers_n(v, 1, true);
}
extern "C" int SO_read_layer_old(SO_STREAM* stream, TQ_LAYERINFO* v) {
  return stream == nullptr ? -1 : stream->read_layers_n(v, 1, true);
}
extern "C" int SO_write_layer_n_old(SO_STREAM* stream, const TQ_LAYERINFO* v, int32_t n) {
  return stream == nullptr ? -1 : stream->write_layers_n(v, n, true);
}
extern "C" int SO_read_layer_n_old(SO_STREAM* stream, TQ_LAYERINFO* v, int32_t n) {
  return stream == nullptr ? -1 : stream->read_layers_n(v, n, true);
}
extern "C" int SO_write_layer_list_old(SO_STREAM* stream, const TQ_LAYERINFO* v, int32_t n) {
  return stream == nullptr ? -1 : stream->write_layers(v, n, true);
}
extern "C" int SO_read_layer_list_old(SO_STREAM* stream, TQ_LAYERINFO* v, int32_t* n) {
  return stream == nullptr ? -1 : stream->read_layers(v, n, vek::ch::kRecordListRoom, true);
}
extern "C" int SO_write_release(SO_STREAM* stream, const RELEASE* v) {
  return stream == nullptr ? -1 : stream->write_release(v);
}
extern "C" int SO_read_release(SO_STREAM* stream, RELEASE* v) {
  return stream == nullptr ? -1 : stream->read_release(v, false);
}
extern "C" int SO_read_release_old(SO_STREAM* stream, RELEASE* v) {
  return stream == nullptr ? -1 : stream->read_release(v, true);
}
extern "C" int SO_write_tq_si_stats(SO_STREAM* stream, const S_INDEX_STATS* v) {
  return stream == nullptr ? -1 : stream->write_si_stats(v);
}
extern "C" int SO_read_tq_si_stats(SO_STREAM* stream, S_INDEX_STATS* v) {
  return stream == nullptr ? -1 : stream->read_si_stats(v);
}
extern "C" int SO_write_tq_layer_stats(SO_STREAM* stream, const LAYER_STATS* v) {
  return stream == nullptr ? -1 : stream->write_layer_stats(v);
}
extern "C" int SO_read_tq_layer_stats(SO_STREAM* stream, LAYER_STATS* v) {
  return stream == nullptr ? -1 : stream->read_layer_stats(v);
}
extern "C" int SO_write_spatialref(SO_STREAM* stream, const TQ_SPATIALREFINFO* v) {
  return stream == nullptr ? -1 : stream->write_spatialrefs_n(v, 1);
}
extern "C" int SO_read_spatialref(SO_STREAM* stream, TQ_SPATIALREFINFO* v) {
  return stream == nullptr ? -1 : stream->read_spatialrefs_n(v, 1);
}
extern "C" int SO_write_spatialref_n(SO_STREAM* stream, const TQ_SPATIALREFINFO* v, int32_t n) {
  return stream == nullptr ? -1 : stream->write_spatialrefs_n(v, n);
}
extern "C" int SO_read_spatialref_n(SO_STREAM* stream, TQ_SPATIALREFINFO* v, int32_t n) {
  return stream == nullptr ? -1 : stream->read_spatialrefs_n(v, n);
}
extern "C" int SO_write_spatialref_list(SO_STREAM* stream, const TQ_SPATIALREFINFO* v, int32_t n) {
  return stream == nullptr ? -1 : stream->write_spatialrefs(v, n);
}
extern "C" int SO_read_spatialref_list(SO_STREAM* stream, TQ_SPATIALREFINFO* v, int32_t* n) {
  return stream == nullptr ? -1 : stream->read_spatialrefs(v, n, vek::ch::kRecordListRoom);
}
extern "C" int SO_write_metadata(SO_STREAM* stream, const TQ_METADATAINFO* v) {
  return stream == nullptr ? -1 : stream->write_metadata_n(v, 1);
}
extern "C" int SO_read_metadata(SO_STREAM* stream, TQ_METADATAINFO* v) {
  return stream == nullptr ? -1 : stream->read_metadata_n(v, 1);
}
extern "C" int SO_write_metadata_n(SO_STREAM* stream, const TQ_METADATAINFO* v, int32_t n) {
  return stream == nullptr ? -1 : stream->write_metadata_n(v, n);
}
extern "C" int SO_read_metadata_n(SO_STREAM* stream, TQ_METADATAINFO* v, int32_t n) {
  return stream == nullptr ? -1 : stream->read_metadata_n(v, n);
}
extern "C" int SO_write_metadata_list(SO_STREAM* stream, const TQ_METADATAINFO* v, int32_t n) {
  return stream == nullptr ? -1 : stream->write_metadata(v, n);
}
extern "C" int SO_read_metadata_list(SO_STREAM* stream, TQ_METADATAINFO* v, int32_t* n) {
  return stream == nullptr ? -1 : stream->read_metadata(v, n, vek::ch::kRecordListRoom);
}
extern "C" int SO_write_registration(SO_STREAM* stream, const TQ_REGINFO* v) {
  return stream == nullptr ? -1 : stream->write_registrations_n(v, 1);
}
extern "C" int SO_read_registration(SO_STREAM* stream, TQ_REGINFO* v) {
  return stream == nullptr ? -1 : stream->read_registrations_n(v, 1);
}
extern "C" int SO_write_registration_n(SO_STREAM* stream, const TQ_REGINFO* v, int32_t n) {
  return stream == nullptr ? -1 : stream->write_registrations_n(v, n);
}
extern "C" int SO_read_registration_n(SO_STREAM* stream, TQ_REGINFO* v, int32_t n) {
  return stream == nullptr ? -1 : stream->read_registrations_n(v, n);
}
extern "C" int SO_write_registration_list(SO_STREAM* stream, const TQ_REGINFO* v, int32_t n) {
  return stream == nullptr ? -1 : stream->write_registrations(v, n);
}
extern "C" int SO_read_registration_list(SO_STREAM* stream, TQ_REGINFO* v, int32_t* n) {
  return stream == nullptr ? -1 : stream->read_registrations(v, n, vek::ch::kRecordListRoom);
}
extern "C" int SO_write_state(SO_STREAM* stream, const TQ_STATEINFO* v) {
  return stream == nullptr ? -1 : stream->write_states_n(v, 1);
}
extern "C" int SO_read_state(SO_STREAM* stream, TQ_STATEINFO* v) {
  return stream == nullptr ? -1 : stream->read_states_n(v, 1);
}
extern "C" int SO_write_state_n(SO_STREAM* stream, const TQ_STATEINFO* v, int32_t n) {
  return stream == nullptr ? -1 : stream->write_states_n(v, n);
}
extern "C" int SO_read_state_n(SO_STREAM* stream, TQ_STATEINFO* v, int32_t n) {
  return stream == nullptr ? -1 : stream->read_states_n(v, n);
}
extern "C" int SO_write_state_list(SO_STREAM* stream, const TQ_STATEINFO* v, int32_t n) {
  return stream == nullptr ? -1 : stream->write_states(v, n);
}
extern "C" int SO_read_state_list(SO_STREAM* stream, TQ_STATEINFO* v, int32_t* n) {
  return stream == nullptr ? -1 : stream->read_states(v, n, vek::ch::kRecordListRoom);
}
extern "C" int SO_write_version(SO_STREAM* stream, const TQ_VERSIONINFO* v) {
  return stream == nullptr ? -1 : stream->write_versions_n(v, 1);
}
extern "C" int SO_read_version(SO_STREAM* stream, TQ_VERSIONINFO* v) {
  return stream == nullptr ? -1 : stream->read_versions_n(v, 1);
}
extern "C" int SO_write_version_n(SO_STREAM* stream, const TQ_VERSIONINFO* v, int32_t n) {
  return stream == nullptr ? -1 : stream->write_versions_n(v, n);
}
extern "C" int SO_read_version_n(SO_STREAM* stream, TQ_VERSIONINFO* v, int32_t n) {
  return stream == nullptr ? -1 : stream->read_versions_n(v, n);
}
extern "C" int SO_write_version_list(SO_STREAM* stream, const TQ_VERSIONINFO* v, int32_t n) {
  return stream == nullptr ? -1 : stream->write_versions(v, n);
}
extern "C" int SO_read_version_list(SO_STREAM* stream, TQ_VERSIONINFO* v, int32_t* n) {
  return stream == nullptr ? -1 : stream->read_versions(v, n, vek::ch::kRecordListRoom);
}
extern "C" int SO_write_logfile(SO_STREAM* stream, const TQ_LOGINFO* v) {
  return stream == nullptr ? -1 : stream->write_logfiles_n(v, 1);
}
extern "C" int SO_read_logfile(SO_STREAM* stream, TQ_LOGINFO* v) {
  return stream == nullptr ? -1 : stream->read_logfiles_n(v, 1);
}
extern "C" int SO_write_logfile_n(SO_STREAM* stream, const TQ_LOGINFO* v, int32_t n) {
  return stream == nullptr ? -1 : stream->write_logfiles_n(v, n);
}
extern "C" int SO_read_logfile_n(SO_STREAM* stream, TQ_LOGINFO* v, int32_t n) {
  return stream == nullptr ? -1 : stream->read_logfiles_n(v, n);
}
extern "C" int SO_write_logfile_list(SO_STREAM* stream, const TQ_LOGINFO* v, int32_t n) {
  return stream == nullptr ? -1 : stream->write_logfiles(v, n);
}
extern "C" int SO_read_logfile_list(SO_STREAM* stream, TQ_LOGINFO* v, int32_t* n) {
  return stream == nullptr ? -1 : stream->read_logfiles(v, n, vek::ch::kRecordListRoom);
}
extern "C" int SO_write_locator(SO_STREAM* stream, const TQ_LOCATORINFO* v) {
  return stream == nullptr ? -1 : stream->write_locators_n(v, 1);
}
extern "C" int SO_read_locator(SO_STREAM* stream, TQ_LOCATORINFO* v) {
  return stream == nullptr ? -1 : stream->read_locators_n(v, 1);
}
extern "C" int SO_write_locator_n(SO_STREAM* stream, const TQ_LOCATORINFO* v, int32_t n) {
  return stream == nullptr ? -1 : stream->write_locators_n(v, n);
}
extern "C" int SO_read_locator_n(SO_STREAM* stream, TQ_LOCATORINFO* v, int32_t n) {
  return stream == nullptr ? -1 : stream->read_locators_n(v, n);
}
extern "C" int SO_write_locator_list(SO_STREAM* stream, const TQ_LOCATORINFO* v, int32_t n) {
  return stream == nullptr ? -1 : stream->write_locators(v, n);
}
extern "C" int SO_read_locator_list(SO_STREAM* stream, TQ_LOCATORINFO* v, int32_t* n) {
  return stream == nullptr ? -1 : stream->read_locators(v, n, vek::ch::kRecordListRoom);
}
extern "C" int SO_write_object_lock(SO_STREAM* stream, const TQ_OBJECTLOCKINFO* v) {
  return stream == nullptr ? -1 : stream->write_object_locks_n(v, 1);
}
extern "C" int SO_read_object_lock(SO_STREAM* stream, TQ_OBJECTLOCKINFO* v) {
  return stream == nullptr ? -1 : stream->read_object_locks_n(v, 1);
}
extern "C" int SO_write_object_lock_n(SO_STREAM* stream, const TQ_OBJECTLOCKINFO* v, int32_t n) {
  return stream == nullptr ? -1 : stream->write_object_locks_n(v, n);
}
extern "C" int SO_read_object_lock_n(SO_STREAM* stream, TQ_OBJECTLOCKINFO* v, int32_t n) {
  return stream == nullptr ? -1 : stream->read_object_locks_n(v, n);
}
extern "C" int SO_write_object_lock_list(SO_STREAM* stream, const TQ_OBJECTLOCKINFO* v, int32_t n) {
  return stream == nullptr ? -1 : stream->write_object_locks(v, n);
}
extern "C" int SO_read_object_lock_list(SO_STREAM* stream, TQ_OBJECTLOCKINFO* v, int32_t* n) {
  return stream == nullptr ? -1 : stream->read_object_locks(v, n, vek::ch::kLockListRoom);
}
extern "C" int SO_write_tq_layer_locks_n(SO_STREAM* stream, const TQ_LAYER_LOCKS* v, int32_t n) {
  return stream == nullptr ? -1 : stream->write_layer_locks_n(v, n);
}
extern "C" int SO_read_tq_layer_locks_n(SO_STREAM* stream, TQ_LAYER_LOCKS* v, int32_t n) {
  return stream == nullptr ? -1 : stream->read_layer_locks_n(v, n);
}
extern "C" int SO_write_tq_layer_locks_list(SO_STREAM* stream, const TQ_LAYER_LOCKS* v, int32_t n) {
  return stream == nullptr ? -1 : stream->write_layer_locks(v, n);
}
extern "C" int SO_read_tq_layer_locks_list(SO_STREAM* stream, TQ_LAYER_LOCKS* v, int32_t* n) {
  return stream == nullptr ? -1 : stream->read_layer_locks(v, n, vek::ch::kLockListRoom);
}
extern "C" int SO_write_tq_table_lock_n(SO_STREAM* stream, const TQ_TABLE_LOCK* v, int32_t n) {
  return stream == nullptr ? -1 : stream->write_table_locks_n(v, n);
}
extern "C" int SO_read_tq_table_lock_n(SO_STREAM* stream, TQ_TABLE_LOCK* v, int32_t n) {
  return stream == nullptr ? -1 : stream->read_table_locks_n(v, n);
}
extern "C" int SO_write_tq_table_lock_list(SO_STREAM* stream, const TQ_TABLE_LOCK* v, int32_t n) {
  return stream == nullptr ? -1 : stream->write_table_locks(v, n);
}
extern "C" int SO_read_tq_table_lock_list(SO_STREAM* stream, TQ_TABLE_LOCK* v, int32_t* n) {
  return stream == nullptr ? -1 : stream->read_table_locks(v, n, vek::ch::kLockListRoom);
}
extern "C" int SO_write_tq_version_lock_n(SO_STREAM* stream, const TQ_VERSION_LOCK* v, int32_t n) {
  return stream == nullptr ? -1 : stream->write_version_locks_n(v, n);
}
extern "C" int SO_read_tq_version_lock_n(SO_STREAM* stream, TQ_VERSION_LOCK* v, int32_t n) {
  return stream == nullptr ? -1 : stream->read_version_locks_n(v, n);
}
extern "C" int SO_write_tq_version_lock_list(SO_STREAM* stream, const TQ_VERSION_LOCK* v,
                                             int32_t n) {
  return stream == nullptr ? -1 : stream->write_version_locks(v, n);
}
extern "C" int SO_read_tq_version_lock_list(SO_STREAM* stream, TQ_VERSION_LOCK* v, int32_t* n) {
  return stream == nullptr ? -1 : stream->read_version_locks(v, n, vek::ch::kLockListRoom);
}
extern "C" int SO_write_raster(SO_STREAM* stream, const TQ_RASTERINFO* v) {
  return stream == nullptr ? -1 : stream->write_rasters_n(v, 1);
}
extern "C" int SO_read_raster(SO_STREAM* stream, TQ_RASTERINFO* v) {
  return stream == nullptr ? -1 : stream->read_rasters_n(v, 1);
}
extern "C" int SO_write_raster_n(SO_STREAM* stream, const TQ_RASTERINFO* v, int32_t n) {
  return stream == nullptr ? -1 : stream->write_rasters_n(v, n);
}
extern "C" int SO_read_raster_n(SO_STREAM* stream, TQ_RASTERINFO* v, int32_t n) {
  return stream == nullptr ? -1 : stream->read_rasters_n(v, n);
}
extern "C" int SO_write_rasconstraint(SO_STREAM* stream, const TQ_RASCONSTRAINT* v) {
  return stream == nullptr ? -1 : stream->write_rasconstraint(v);
}
extern "C" int SO_read_rasconstraint(SO_STREAM* stream, TQ_RASCONSTRAINT** v) {
  return stream == nullptr ? -1 : stream->read_rasconstraint(v);
}
extern "C" int SO_write_column_def(SO_STREAM* stream, int16_t n, const TQ_COLUMN_DEF* v) {
  return stream == nullptr ? -1 : stream->write_column_def(n, v, false);
}
extern "C" int SO_read_column_def(SO_STREAM* stream, int16_t* n, TQ_COLUMN_DEF** v) {
  return stream == nullptr ? -1 : stream->read_column_def(n, v, false);
}
extern "C" int SO_write_column_def_old(SO_STREAM* stream, int16_t n, const TQ_COLUMN_DEF* v) {
  return stream == nullptr ? -1 : stream->write_column_def(n, v, true);
}
extern "C" int SO_read_column_def_old(SO_STREAM* stream, int16_t* n, TQ_COLUMN_DEF** v) {
  return stream == nullptr ? -1 : stream->read_column_def(n, v, true);
}
extern "C" int SO_write_construct(SO_STREAM* stream, const TQ_SQL_CONSTRUCT* v) {
  return stream == nullptr ? -1 : stream->write_construct(v, false);
}
extern "C" int SO_read_construct(SO_STREAM* stream, TQ_SQL_CONSTRUCT* v) {
  return stream == nullptr ? -1 : stream->read_construct(v, false);
}
extern "C" int SO_write_query_info(SO_STREAM* stream, const TQ_QUERYINFO* v) {
  return stream == nullptr ? -1 : stream->write_query_info(v);
}
extern "C" int SO_read_query_info(SO_STREAM* stream, TQ_QUERYINFO* v) {
  return stream == nullptr ? -1 : stream->read_query_info(v);
}
extern "C" int SO_write_input_desc(SO_STREAM* stream, int16_t n, const TQ_INPUT_DESC* v) {
  return stream == nullptr ? -1 : stream->write_input_desc(n, v);
}
extern "C" int SO_read_input_desc(SO_STREAM* stream, int16_t* n, TQ_INPUT_DESC** v) {
  return stream == nullptr ? -1 : stream->read_input_desc(n, v);
}
extern "C" int SO_write_index_def(SO_STREAM* stream, int16_t n, const TQ_INDEX_DEF* v) {
  return stream == nullptr ? -1 : stream->write_index_def(n, v);
}
extern "C" int SO_read_index_def(SO_STREAM* stream, int16_t* n, TQ_INDEX_DEF** v) {
  return stream == nullptr ? -1 : stream->read_index_def(n, v);
}
extern "C" int SO_write_compressed_feature(SO_STREAM* stream, const TQS_COMP_FEATURE* v) {
  return stream == nullptr ? -1 : stream->write_compressed_feature(v);
}
extern "C" int SO_read_compressed_feature(SO_STREAM* stream, TQS_COMP_FEATURE* v) {
  return stream == nullptr ? -1 : stream->read_compressed_feature(v);
}
extern "C" int SO_write_filter_array(SO_STREAM* stream, int16_t n, const TQ_FILTER* v) {
  return stream == nullptr ? -1 : stream->write_filter_array(n, v, false);
}
extern "C" int SO_read_filter_array(SO_STREAM* stream, int16_t* n, TQ_FILTER** v) {
  return stream == nullptr ? -1 : stream->read_filter_array(n, v, false);
}
extern "C" int SO_write_filter_array_old(SO_STREAM* stream, int16_t n, const TQ_FILTER* v) {
  return stream == nullptr ? -1 : stream->write_filter_array(n, v, true);
}
extern "C" int SO_read_filter_array_old(SO_STREAM* stream, int16_t* n, TQ_FILTER** v) {
  return stream == nullptr ? -1 : stream->read_filter_array(n, v, true);
}
