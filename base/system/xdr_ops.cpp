// The XDR transport's composite values and the exported XDR_ operations that are not plain
// values: each travels in one record of its own (a shape filter's coordinate reference in
// one more), through the forms of base/system/xdr_values.h.
#include <cstring>

#include "base/system/xdr_internal.h"
#include "base/system/wire_shared.h"
#include "base/system/xdr_stream.h"
#include "base/system/xdr_values.h"
#include "vek/channel_raster.h"

namespace {

// Moves the XDR transport's composite values by handing write_with, read_with or read_coded a
// small body that runs one coding routine on the stream's xdr handle. The wrapper deals with the
// record around the body, so the body itself codes fields and nothing else. Shape reading also
// puts the receiver's arrays back after a failure, and the spatial-reference members loop over
// their lists here. The C functions at the end reach the same wrappers through a stream pointer
// and answer -1 when it is null.
template <typename T>
T* mut(const T* v) {
  // The XDR routines serve both directions and therefore take writable pointers; the cast is used
  // by the write operations, where the routine encodes.
  return const_cast<T*>(v);
}

}  // namespace

int XDR_STREAM::write_construct(const TQ_SQL_CONSTRUCT* v, bool older) {
  return write_with([&]() -> bool { return vek::xdr::put_construct(&xdr, v, older); });
}
// The older flag goes straight to the form and nothing here compares it with the peer's, so reader
// and writer must be given the same value.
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
  // Answered before the stream is touched, so the peer's record is still waiting to be read after
  // this return.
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
  // The list form needs somewhere to put its count; the caller of the single form gets just the
  // result code.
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
  if (v == nullptr) return -1;
  // Kept because the read may put new arrays into the shape. Afterwards an unchanged points
  // pointer means that the arrays are still the receiver's own and must not be freed.
  POINT* const points = v->points;
  std::int32_t* const z = v->z;
  std::int32_t* const m = v->m;
  const std::int32_t room = v->alloc_pts;
  const int rc = read_coded([&] { return vek::xdr::get_shape(&xdr, v, allocate); });
  // A record that ends badly after its points were read hands nothing out: the arrays made
  // for it go, and the receiver's own come back.
  if (rc != 0 && allocate && v->points != points) {
    // Freeing comes before the restore, since free_shape_arrays releases what the shape points at.
    // With arrays A before the read and B made during it, B goes and A returns together with its
    // alloc_pts; the other order would release A.
    vek::ch::free_shape_arrays(*v);
    v->points = points, v->z = z, v->m = m, v->alloc_pts = room;
  }
  // On success the new arrays stay in the shape and the earlier ones are not freed here, so a
  // receiver that owned some must still hold its own pointer to them.
  return rc;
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
int XDR_STREAM::write_filters(std::int16_t n, const TQ_FILTER* v, bool older) {
  return write_with([&]() -> bool { return vek::xdr::put_filters(&xdr, n, v, older, true); });
}
int XDR_STREAM::read_filters(std::int16_t* n, TQ_FILTER** v, bool older) {
  return read_coded([&] { return vek::xdr::get_filters(&xdr, n, v, older, true); });
}

// Spatial references: one record each, the coordinate reference inside it; the list as
// array(5000).
int XDR_STREAM::write_spatialrefs_n(const TQ_SPATIALREFINFO* v, std::int32_t n) {
  // A null list is accepted when n is 0 or less: the loop then does not run and the result is 0.
  if (n > 0 && v == nullptr) return -1;
  for (std::int32_t k = 0; k < n; ++k) {
    // The routine wants a writable record, so the const entry is copied first.
    TQ_SPATIALREFINFO copy = v[k];
    // Each entry is a record of its own, so a failure at the third entry comes after two records
    // were already written.
    if (write_with([&]() -> bool { return xdr_TQ_SPATIALREF(&xdr, &copy); }) != 0) return -1;
  }
  return 0;
}
int XDR_STREAM::read_spatialrefs_n(TQ_SPATIALREFINFO* v, std::int32_t n) {
  if (n > 0 && v == nullptr) return -1;
  for (std::int32_t k = 0; k < n; ++k) {
    // Every v[k] must already have its coordref set, because xdr_TQ_SPATIALREF refuses a null one
    // instead of making it.
    if (read_with([&]() -> bool { return xdr_TQ_SPATIALREF(&xdr, &v[k]); }) != 0) return -1;
  }
  return 0;
}
int XDR_STREAM::write_spatialrefs(const TQ_SPATIALREFINFO* v, std::int32_t n) {
  return write_with([&]() -> bool {
    // The sign is tested before the cast to unsigned. A list of 5000 passes and one of 5001 is
    // refused before its count is coded.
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
    // The peer's count is checked against the list bound and the caller's room before any entry is
    // decoded: with room 10, a count of 11 fails and v stays as it was.
    if (count < 0 || static_cast<u_int>(count) > vek::xdr::kRecordListMax || count > room ||
        (count > 0 && v == nullptr)) {
      return false;
    }
    for (std::int32_t k = 0; k < count; ++k) {
      if (!xdr_TQ_SPATIALREF(&xdr, &v[k])) return false;
    }
    // Set once all entries are in, so a failed read leaves the caller's count unchanged, although
    // entries decoded before the failure stay in v.
    if (n != nullptr) *n = count;
    return true;
  });
}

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
// Each row makes a pair such as XDR_write_tq_instance_lock and XDR_read_tq_instance_lock. Both
// test the stream and the record for null before a record is begun, and both use the same routine,
// which keeps the two directions in one field order.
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

// The XDR rows of base/system/channel_ops.def: each hands its arguments to the stream.
#define VEK_XDR_OP(name, params, call) \
  int XDR_##name params { return s == nullptr ? -1 : s->call; }
#include "base/system/channel_ops.def"

}  // extern "C"
