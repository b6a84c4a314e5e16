// The XDR transport's composite values and the exported XDR_ operations that are not plain
// values: each travels in one record of its own (a shape filter's coordinate reference in
// one more), through the forms of base/system/xdr_values.h.
#include <cstring>

#include "base/system/xdr_internal.h"
#include "base/system/xdr_stream.h"
#include "base/system/xdr_values.h"

namespace {

template <typename T>
T* mut(const T* v) {
  return const_cast<T*>(v);
}

}  // namespace

int XDR_STREAM::write_construct(const TQ_SQL_CONSTRUCT* v, bool older) {
  return write_with([&]() -> bool { return vek::xdr::put_construct(&xdr, v, older); });
}
int XDR_STREAM::read_construct(TQ_SQL_CONSTRUCT* v, bool older) {
  return read_coded([&] { return vek::xdr::get_construct(&xdr, v, older); });
}
int XDR_STREAM::write_column_def(std::int16_t n, const TQ_COLUMN_DEF* v, bool older) {
  return write_with([&]() -> bool { return vek::xdr::put_column_defs(&xdr, n, v, older); });
}
int XDR_STREAM::read_column_def(std::int16_t* n, TQ_COLUMN_DEF** v, bool older) {
  return read_coded([&] { return vek::xdr::get_column_defs(&xdr, n, v, older); });
}
int XDR_STREAM::write_query_info(const TQ_QUERYINFO* v) {
  return write_with([&]() -> bool { return vek::xdr::put_query_info(&xdr, v); });
}
int XDR_STREAM::read_query_info(TQ_QUERYINFO* v) {
  if (v == nullptr) return TQ_MISSING_QUERY_DESCRIPTION;
  return read_coded([&] { return vek::xdr::get_query_info(&xdr, v); });
}
int XDR_STREAM::write_states(const TQ_STATEINFO* v, std::int32_t n) {
  return write_with([&]() -> bool { return vek::xdr::put_states(&xdr, v, n); });
}
int XDR_STREAM::read_states(TQ_STATEINFO* v, std::int32_t* n, std::int32_t room) {
  return read_coded([&] { return vek::xdr::get_states(&xdr, v, n, room); });
}
// A single state travels as a list of one.
int XDR_STREAM::write_state(const TQ_STATEINFO* v) { return write_states(v, 1); }
int XDR_STREAM::read_state(TQ_STATEINFO* v) {
  std::int32_t n = 0;
  return read_states(v, &n, 1);
}
int XDR_STREAM::write_locators(const TQ_LOCATORINFO* v, std::int32_t n) {
  return write_with([&]() -> bool { return vek::xdr::put_locators(&xdr, v, n); });
}
int XDR_STREAM::read_locators(TQ_LOCATORINFO* v, std::int32_t* n, std::int32_t room) {
  return read_coded([&] { return vek::xdr::get_locators(&xdr, v, n, room); });
}
int XDR_STREAM::write_locator(const TQ_LOCATORINFO* v) { return write_locators(v, 1); }
int XDR_STREAM::read_locator(TQ_LOCATORINFO* v) {
  std::int32_t n = 0;
  return read_locators(v, &n, 1);
}
int XDR_STREAM::writef(const FEATURE_STRUCT* v) {
  return write_with([&]() -> bool { return vek::xdr::put_shape(&xdr, v); });
}
int XDR_STREAM::readf(FEATURE_STRUCT* v, bool allocate) {
  return read_coded([&] { return vek::xdr::get_shape(&xdr, v, allocate); });
}
int XDR_STREAM::write_compressed_feature(const TQS_COMP_FEATURE* v) {
  return write_with([&]() -> bool { return vek::xdr::put_compressed_feature(&xdr, v); });
}
int XDR_STREAM::read_compressed_feature(TQS_COMP_FEATURE* v) {
  return read_coded([&] { return vek::xdr::get_compressed_feature(&xdr, v); });
}
int XDR_STREAM::write_input_desc(std::int16_t n, const TQ_INPUT_DESC* v) {
  return write_with([&]() -> bool { return vek::xdr::put_input_descs(&xdr, n, v); });
}
int XDR_STREAM::read_input_desc(std::int16_t* n, TQ_INPUT_DESC** v) {
  return read_coded([&] { return vek::xdr::get_input_descs(&xdr, n, v); });
}
int XDR_STREAM::write_index_def(std::int16_t n, const TQ_INDEX_DEF* v) {
  return write_with([&]() -> bool { return vek::xdr::put_index_defs(&xdr, n, v); });
}
int XDR_STREAM::read_index_def(std::int16_t* n, TQ_INDEX_DEF** v) {
  return read_coded([&] { return vek::xdr::get_index_defs(&xdr, n, v); });
}
int XDR_STREAM::write_filter_array(std::int16_t n, const TQ_FILTER* v, bool older) {
  return write_with([&]() -> bool { return vek::xdr::put_filters(&xdr, n, v, older, true); });
}
int XDR_STREAM::read_filter_array(std::int16_t* n, TQ_FILTER** v, bool older) {
  return read_coded([&] { return vek::xdr::get_filters(&xdr, n, v, older, true); });
}

// Spatial references: one record each, the coordinate reference inside it; the list as
// array(5000).
int XDR_STREAM::write_spatialrefs_n(const TQ_SPATIALREFINFO* v, std::int32_t n) {
  if (n > 0 && v == nullptr) return -1;
  for (std::int32_t k = 0; k < n; ++k) {
    TQ_SPATIALREFINFO copy = v[k];
    if (write_with([&]() -> bool { return xdr_TQ_SPATIALREF(&xdr, &copy); }) != 0) return -1;
  }
  return 0;
}
int XDR_STREAM::read_spatialrefs_n(TQ_SPATIALREFINFO* v, std::int32_t n) {
  if (n > 0 && v == nullptr) return -1;
  for (std::int32_t k = 0; k < n; ++k) {
    if (read_with([&]() -> bool { return xdr_TQ_SPATIALREF(&xdr, &v[k]); }) != 0) return -1;
  }
  return 0;
}
int XDR_STREAM::write_spatialrefs(const TQ_SPATIALREFINFO* v, std::int32_t n) {
  return write_with([&]() -> bool {
    if (n < 0 || static_cast<u_int>(n) > vek::xdr::kRecordListMax || (n > 0 && v == nullptr)) {
      return false;
    }
    std::int32_t count = n;
    if (!vek::xdr::put_long(&xdr, &count)) return false;
    for (std::int32_t k = 0; k < n; ++k) {
      TQ_SPATIALREFINFO copy = v[k];
      if (!xdr_TQ_SPATIALREF(&xdr, &copy)) return false;
    }
    return true;
  });
}
int XDR_STREAM::read_spatialrefs(TQ_SPATIALREFINFO* v, std::int32_t* n, std::int32_t room) {
  return read_with([&]() -> bool {
    std::int32_t count = 0;
    if (!vek::xdr::put_long(&xdr, &count)) return false;
    if (count < 0 || static_cast<u_int>(count) > vek::xdr::kRecordListMax || count > room ||
        (count > 0 && v == nullptr)) {
      return false;
    }
    for (std::int32_t k = 0; k < count; ++k) {
      if (!xdr_TQ_SPATIALREF(&xdr, &v[k])) return false;
    }
    if (n != nullptr) *n = count;
    return true;
  });
}

namespace {

using vek::ch::kLockListRoom;
using vek::ch::kRecordListRoom;

}  // namespace

extern "C" {

// A record moved by its routine in one record of the stream.
#define VEK_XDR_RECORD(name, type, proc)                                               \
  int XDR_write_##name(XDR_STREAM* s, const type* v) {                                 \
    if (s == nullptr || v == nullptr) return -1;                                       \
    return s->write_with([&]() -> bool { return proc(&s->xdr, mut(v)); });              \
  }                                                                                    \
  int XDR_read_##name(XDR_STREAM* s, type* v) {                                        \
    if (s == nullptr || v == nullptr) return -1;                                       \
    return s->read_with([&]() -> bool { return proc(&s->xdr, v); });                    \
  }
VEK_XDR_RECORD(tq_instance_status, TQ_INSTANCE_STATUS, xdr_TQ_INSTANCE_STATUS)
VEK_XDR_RECORD(tq_instance_stats, TQ_INSTANCE_STATS, xdr_TQ_INSTANCE_STATS)
VEK_XDR_RECORD(tq_instance_user, TQ_INSTANCE_USER, xdr_TQ_INSTANCE_USER)
VEK_XDR_RECORD(tq_instance_lock, TQ_INSTANCE_LOCK, xdr_TQ_INSTANCE_LOCK)
VEK_XDR_RECORD(tq_instance_state_lock, TQ_INSTANCE_STATE_LOCK, xdr_TQ_INSTANCE_STATE_LOCK)
VEK_XDR_RECORD(tq_instance_table_lock, TQ_INSTANCE_TABLE_LOCK, xdr_TQ_INSTANCE_TABLE_LOCK)
VEK_XDR_RECORD(tq_instance_version_lock, TQ_INSTANCE_VERSION_LOCK,
               xdr_TQ_INSTANCE_VERSION_LOCK)
VEK_XDR_RECORD(id_text, XDR_ID_TEXT, vek::xdr::id_text_form)
VEK_XDR_RECORD(name_block, XDR_NAME_BLOCK, vek::xdr::name_block_form)
#undef VEK_XDR_RECORD

// Operations that hand their arguments to the transport member of the same meaning.
#define VEK_XDR_PAIR(wname, wparams, wcall, rname, rparams, rcall) \
  int XDR_##wname wparams { return s == nullptr ? -1 : s->wcall; } \
  int XDR_##rname rparams { return s == nullptr ? -1 : s->rcall; }

VEK_XDR_PAIR(write_fid_array, (XDR_STREAM * s, const int32_t* v, int32_t n),
             write_fid_array(v, n), read_fid_array, (XDR_STREAM * s, int32_t* v, int32_t n),
             read_fid_array(v, n))
VEK_XDR_PAIR(write_lfloat_array, (XDR_STREAM * s, const double* v, int32_t n),
             write_lfloat_array(v, n), read_lfloat_array, (XDR_STREAM * s, double* v, int32_t n),
             read_lfloat_array(v, n))
VEK_XDR_PAIR(write_short_array, (XDR_STREAM * s, int16_t n, const int16_t* v),
             write_short_array(n, v), read_short_array, (XDR_STREAM * s, int16_t* n, int16_t* v),
             read_short_array(n, v, vek::ch::kShortArrayRoom))
VEK_XDR_PAIR(write_envp, (XDR_STREAM * s, const ENVELOPE* v), write_envp(v), read_envp,
             (XDR_STREAM * s, ENVELOPE* v), read_envp(v))
VEK_XDR_PAIR(write_pt3d, (XDR_STREAM * s, const POINT3D* v), write_pt3d(v), read_pt3d,
             (XDR_STREAM * s, POINT3D* v), read_pt3d(v))
VEK_XDR_PAIR(writef, (XDR_STREAM * s, const FEATURE_STRUCT* v), writef(v), readf,
             (XDR_STREAM * s, FEATURE_STRUCT* v, int allocate), readf(v, allocate != 0))
VEK_XDR_PAIR(write_compressed_feature, (XDR_STREAM * s, const TQS_COMP_FEATURE* v),
             write_compressed_feature(v), read_compressed_feature,
             (XDR_STREAM * s, TQS_COMP_FEATURE* v), read_compressed_feature(v))
VEK_XDR_PAIR(write_layer, (XDR_STREAM * s, const TQ_LAYERINFO* v), write_layers_n(v, 1, false),
             read_layer, (XDR_STREAM * s, TQ_LAYERINFO* v), read_layers_n(v, 1, false))
VEK_XDR_PAIR(write_layer_old, (XDR_STREAM * s, const TQ_LAYERINFO* v),
             write_layers_n(v, 1, true), read_layer_old, (XDR_STREAM * s, TQ_LAYERINFO* v),
             read_layers_n(v, 1, true))
VEK_XDR_PAIR(write_layer_list, (XDR_STREAM * s, const TQ_LAYERINFO* v, int32_t n),
             write_layers(v, n, false), read_layer_list,
             (XDR_STREAM * s, TQ_LAYERINFO* v, int32_t* n),
             read_layers(v, n, kRecordListRoom, false))
VEK_XDR_PAIR(write_layer_list_old, (XDR_STREAM * s, const TQ_LAYERINFO* v, int32_t n),
             write_layers(v, n, true), read_layer_list_old,
             (XDR_STREAM * s, TQ_LAYERINFO* v, int32_t* n),
             read_layers(v, n, kRecordListRoom, true))
VEK_XDR_PAIR(write_tq_si_stats, (XDR_STREAM * s, const S_INDEX_STATS* v), write_si_stats(v),
             read_tq_si_stats, (XDR_STREAM * s, S_INDEX_STATS* v), read_si_stats(v))
VEK_XDR_PAIR(write_tq_layer_stats, (XDR_STREAM * s, const LAYER_STATS* v), write_layer_stats(v),
             read_tq_layer_stats, (XDR_STREAM * s, LAYER_STATS* v), read_layer_stats(v))
VEK_XDR_PAIR(write_tq_layer_locks_list, (XDR_STREAM * s, const TQ_LAYER_LOCKS* v, int32_t n),
             write_layer_locks(v, n), read_tq_layer_locks_list,
             (XDR_STREAM * s, TQ_LAYER_LOCKS* v, int32_t* n),
             read_layer_locks(v, n, kLockListRoom))
VEK_XDR_PAIR(write_tq_table_lock_list, (XDR_STREAM * s, const TQ_TABLE_LOCK* v, int32_t n),
             write_table_locks(v, n), read_tq_table_lock_list,
             (XDR_STREAM * s, TQ_TABLE_LOCK* v, int32_t* n),
             read_table_locks(v, n, kLockListRoom))
VEK_XDR_PAIR(write_tq_version_lock_list, (XDR_STREAM * s, const TQ_VERSION_LOCK* v, int32_t n),
             write_version_locks(v, n), read_tq_version_lock_list,
             (XDR_STREAM * s, TQ_VERSION_LOCK* v, int32_t* n),
             read_version_locks(v, n, kLockListRoom))
VEK_XDR_PAIR(write_object_lock, (XDR_STREAM * s, const TQ_OBJECTLOCKINFO* v),
             write_object_lock(v), read_object_lock, (XDR_STREAM * s, TQ_OBJECTLOCKINFO* v),
             read_object_lock(v))
VEK_XDR_PAIR(write_object_lock_list, (XDR_STREAM * s, const TQ_OBJECTLOCKINFO* v, int32_t n),
             write_object_locks(v, n), read_object_lock_list,
             (XDR_STREAM * s, TQ_OBJECTLOCKINFO* v, int32_t* n),
             read_object_locks(v, n, kLockListRoom))
VEK_XDR_PAIR(write_registration_list, (XDR_STREAM * s, const TQ_REGINFO* v, int32_t n),
             write_registrations(v, n), read_registration_list,
             (XDR_STREAM * s, TQ_REGINFO* v, int32_t* n),
             read_registrations(v, n, kRecordListRoom))
VEK_XDR_PAIR(write_metadata, (XDR_STREAM * s, const TQ_METADATAINFO* v), write_metadata_one(v),
             read_metadata, (XDR_STREAM * s, TQ_METADATAINFO* v), read_metadata_one(v))
VEK_XDR_PAIR(write_metadata_list, (XDR_STREAM * s, const TQ_METADATAINFO* v, int32_t n),
             write_metadata(v, n), read_metadata_list,
             (XDR_STREAM * s, TQ_METADATAINFO* v, int32_t* n),
             read_metadata(v, n, kRecordListRoom))
VEK_XDR_PAIR(write_spatialref, (XDR_STREAM * s, const TQ_SPATIALREFINFO* v),
             write_spatialrefs_n(v, 1), read_spatialref, (XDR_STREAM * s, TQ_SPATIALREFINFO* v),
             read_spatialrefs_n(v, 1))
VEK_XDR_PAIR(write_spatialref_list, (XDR_STREAM * s, const TQ_SPATIALREFINFO* v, int32_t n),
             write_spatialrefs(v, n), read_spatialref_list,
             (XDR_STREAM * s, TQ_SPATIALREFINFO* v, int32_t* n),
             read_spatialrefs(v, n, kRecordListRoom))
VEK_XDR_PAIR(write_logfile, (XDR_STREAM * s, const TQ_LOGINFO* v), write_logfile(v),
             read_logfile, (XDR_STREAM * s, TQ_LOGINFO* v), read_logfile(v))
VEK_XDR_PAIR(write_logfile_list, (XDR_STREAM * s, const TQ_LOGINFO* v, int32_t n),
             write_logfiles(v, n), read_logfile_list,
             (XDR_STREAM * s, TQ_LOGINFO* v, int32_t* n), read_logfiles(v, n, kRecordListRoom))
VEK_XDR_PAIR(write_state, (XDR_STREAM * s, const TQ_STATEINFO* v), write_state(v), read_state,
             (XDR_STREAM * s, TQ_STATEINFO* v), read_state(v))
VEK_XDR_PAIR(write_state_list, (XDR_STREAM * s, const TQ_STATEINFO* v, int32_t n),
             write_states(v, n), read_state_list, (XDR_STREAM * s, TQ_STATEINFO* v, int32_t* n),
             read_states(v, n, kRecordListRoom))
VEK_XDR_PAIR(write_version, (XDR_STREAM * s, const TQ_VERSIONINFO* v), write_version(v),
             read_version, (XDR_STREAM * s, TQ_VERSIONINFO* v), read_version(v))
VEK_XDR_PAIR(write_version_list, (XDR_STREAM * s, const TQ_VERSIONINFO* v, int32_t n),
             write_versions(v, n), read_version_list,
             (XDR_STREAM * s, TQ_VERSIONINFO* v, int32_t* n),
             read_versions(v, n, kRecordListRoom))
VEK_XDR_PAIR(write_locator, (XDR_STREAM * s, const TQ_LOCATORINFO* v), write_locator(v),
             read_locator, (XDR_STREAM * s, TQ_LOCATORINFO* v), read_locator(v))
VEK_XDR_PAIR(write_locator_list, (XDR_STREAM * s, const TQ_LOCATORINFO* v, int32_t n),
             write_locators(v, n), read_locator_list,
             (XDR_STREAM * s, TQ_LOCATORINFO* v, int32_t* n),
             read_locators(v, n, kRecordListRoom))
VEK_XDR_PAIR(write_construct, (XDR_STREAM * s, const TQ_SQL_CONSTRUCT* v),
             write_construct(v, false), read_construct, (XDR_STREAM * s, TQ_SQL_CONSTRUCT* v),
             read_construct(v, false))
VEK_XDR_PAIR(write_construct_old, (XDR_STREAM * s, const TQ_SQL_CONSTRUCT* v),
             write_construct(v, true), read_construct_old, (XDR_STREAM * s, TQ_SQL_CONSTRUCT* v),
             read_construct(v, true))
VEK_XDR_PAIR(write_column_def, (XDR_STREAM * s, int16_t n, const TQ_COLUMN_DEF* v),
             write_column_def(n, v, false), read_column_def,
             (XDR_STREAM * s, int16_t* n, TQ_COLUMN_DEF** v), read_column_def(n, v, false))
VEK_XDR_PAIR(write_column_def_old, (XDR_STREAM * s, int16_t n, const TQ_COLUMN_DEF* v),
             write_column_def(n, v, true), read_column_def_old,
             (XDR_STREAM * s, int16_t* n, TQ_COLUMN_DEF** v), read_column_def(n, v, true))
VEK_XDR_PAIR(write_filter_array, (XDR_STREAM * s, int16_t n, const TQ_FILTER* v),
             write_filter_array(n, v, false), read_filter_array,
             (XDR_STREAM * s, int16_t* n, TQ_FILTER** v), read_filter_array(n, v, false))
VEK_XDR_PAIR(write_filter_array_old, (XDR_STREAM * s, int16_t n, const TQ_FILTER* v),
             write_filter_array(n, v, true), read_filter_array_old,
             (XDR_STREAM * s, int16_t* n, TQ_FILTER** v), read_filter_array(n, v, true))
VEK_XDR_PAIR(write_input_desc, (XDR_STREAM * s, int16_t n, const TQ_INPUT_DESC* v),
             write_input_desc(n, v), read_input_desc,
             (XDR_STREAM * s, int16_t* n, TQ_INPUT_DESC** v), read_input_desc(n, v))
VEK_XDR_PAIR(write_index_def, (XDR_STREAM * s, int16_t n, const TQ_INDEX_DEF* v),
             write_index_def(n, v), read_index_def,
             (XDR_STREAM * s, int16_t* n, TQ_INDEX_DEF** v), read_index_def(n, v))
#undef VEK_XDR_PAIR

int XDR_write_query_info(XDR_STREAM* s, const TQ_QUERYINFO* v) {
  return s == nullptr ? -1 : s->write_query_info(v);
}
int XDR_read_query_info(XDR_STREAM* s, TQ_QUERYINFO* v) {
  return s == nullptr ? -1 : s->read_query_info(v);
}

}  // extern "C"
