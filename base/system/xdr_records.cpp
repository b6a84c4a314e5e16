// XDR routines of the wire records. Every routine moves its fields strictly in wire order
// and stops at the first primitive that fails. A C long is 64 bits here, so no 32-bit
// value ever goes through xdr_long: longs are xdr_int, unsigned longs xdr_u_int.
#include "vek/xdr_records.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/system/xdr_internal.h"

namespace vek::xdr {

// Gives each wire record one routine that encodes, decodes or frees according to the handle's
// x_op. Record routines chain smaller ones down to put_long, fixed_string, text_string and the
// library's primitives, so the order of the calls is the wire format and reordering them breaks
// the exchange with peers. Several longer forms call a shorter one first and append their own
// fields. Values whose signedness differs from the wire's go through a local that is copied back
// after decoding. Nothing is rolled back: a failed decode leaves the fields already read in the
// record.
bool_t put_long(XDR* x, std::int32_t* v) { return xdr_int(x, v); }
bool_t put_ulong(XDR* x, std::uint32_t* v) { return xdr_u_int(x, v); }

bool_t fixed_string(XDR* x, char* field, std::size_t width, u_int bound) {
  // With a width of 0, width - 1 below would wrap around to a huge limit.
  if (width == 0) return FALSE;
  switch (x->x_op) {
    case XDR_ENCODE: {
      // The field need not hold a terminator: send what precedes the first one, or all of it.
      std::string text(field, strnlen(field, width));
      // The copy is what supplies a terminator: xdr_string measures its text with strlen and would
      // run past a field that is filled to its last byte. A text longer than bound makes the
      // encoding fail; it is not cut.
      char* p = text.data();
      return xdr_string(x, &p, bound);
    }
    case XDR_DECODE: {
      char* p = field;
      // A 64-byte field with bound 64 takes min(64, 63) = 63 characters. A longer string from the
      // peer fails the decode, and bytes behind the new terminator keep their old contents.
      return xdr_string(x, &p, std::min<u_int>(bound, static_cast<u_int>(width - 1)));
    }
    case XDR_FREE:
      return TRUE;  // the field is part of the record
  }
  return FALSE;
}

// When decoding, a non-null pointer is written through in place, so it must have room for bound
// characters and a terminator. When freeing, xdr_string releases the text and sets the pointer to
// null.
bool_t text_string(XDR* x, char** text, u_int bound) {
  if (x->x_op == XDR_ENCODE && *text == nullptr) {
    // A local buffer stands for the missing text, so the record's pointer stays null and the peer
    // receives a string of length 0.
    char empty[1] = {'\0'};
    char* p = empty;
    return xdr_string(x, &p, bound);
  }
  return xdr_string(x, text, bound);
}

}  // namespace vek::xdr

using vek::xdr::fixed_string;
using vek::xdr::put_long;
using vek::xdr::put_ulong;
using vek::xdr::text_string;

namespace {

template <std::size_t W>
bool_t fixed(XDR* x, char (&field)[W], u_int bound) {
  return fixed_string(x, field, W, bound);
}

// Moves n consecutive longs with no count on the wire; both ends must know n.
bool_t longs(XDR* x, std::int32_t* v, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (!put_long(x, &v[i])) return FALSE;
  }
  return TRUE;
}

template <typename T>
void* slot_word(u_int w) {
  // Turns a presence word into a pointer value that can be compared with null but must not be
  // dereferenced.
  return reinterpret_cast<T*>(static_cast<std::uintptr_t>(w));
}

// The Z or M values of a shape: into the array, or through a scratch array when there is none.
bool_t long_vector(XDR* x, std::int32_t* values, std::int32_t n) {
  // The casts to unsigned below would turn a negative count into a huge one.
  if (n < 0) return FALSE;
  if (values != nullptr) {
    return xdr_vector(x, reinterpret_cast<char*>(values), static_cast<u_int>(n),
                      sizeof(std::int32_t), reinterpret_cast<xdrproc_t>(xdr_int));
  }
  // The bound matters on this path because the scratch array is allocated here: at most 8388608
  // values of 4 bytes, or 32 MiB. With an array given, the caller answers for its room.
  if (n > vek::xdr::kShapePointMax) return FALSE;
  // Zero-filled, so encoding without an array sends n zeros; decoding reads the peer's n values
  // and drops them, which leaves the stream at the next field.
  std::vector<std::int32_t> scratch(static_cast<std::size_t>(n), 0);
  return xdr_vector(x, reinterpret_cast<char*>(scratch.data()), static_cast<u_int>(n),
                    sizeof(std::int32_t), reinterpret_cast<xdrproc_t>(xdr_int));
}

}  // namespace

extern "C" {

bool_t xdr_const_char(XDR* x, char* c) {
  // Each character takes a whole 4-byte int and is widened with its sign: byte 0xE9 travels as
  // -23, and -23 & 0xff gives 0xE9 again.
  int v = static_cast<signed char>(*c);
  if (!xdr_int(x, &v)) return FALSE;
  if (x->x_op == XDR_DECODE) *c = static_cast<char>(v & 0xff);
  return TRUE;
}

bool_t xdr_id_type(XDR* x, std::int32_t* id) { return put_long(x, id); }

bool_t xdr_client_user_info(XDR* x, client_user_info* v) {
  return text_string(x, &v->first, XDR_REQUEST_TEXT_MAX) &&
         text_string(x, &v->second, XDR_REQUEST_TEXT_MAX);
}

// Decoding allocates the texts whose pointers are null, so the record should start out with null
// pointers. After a failure partway, the texts already decoded are still in the record, and a pass
// with XDR_FREE releases them.
bool_t xdr_req4io(XDR* x, req4io* v) {
  if (!put_long(x, &v->request_id)) return FALSE;
  for (char*& t : v->texts) {
    if (!text_string(x, &t, XDR_REQUEST_TEXT_MAX)) return FALSE;
  }
  return put_long(x, &v->flags) && xdr_client_user_info(x, &v->user) &&
         put_long(x, &v->release);
}

bool_t xdr_req4io_ext(XDR* x, req4io_ext* v) {
  if (!put_long(x, &v->request_id)) return FALSE;
  for (char*& t : v->texts) {
    if (!text_string(x, &t, XDR_REQUEST_TEXT_MAX)) return FALSE;
  }
  // The fifth text has a bound of its own, and second_long goes before first_long on the wire.
  return text_string(x, &v->fifth_text, XDR_REQUEST_EXT_TEXT_MAX) &&
         put_long(x, &v->second_long) && put_long(x, &v->first_long) &&
         put_long(x, &v->flags) && xdr_client_user_info(x, &v->user) &&
         put_long(x, &v->release);
}

// Nine longs, 36 bytes in all. The longer form begins with the same bytes, so a field added here
// would shift everything that follows in both.
bool_t xdr_open_res_old(XDR* x, open_res* v) {
  return put_long(x, &v->status) && longs(x, v->ids, 3) && longs(x, v->values, 5);
}

bool_t xdr_open_res(XDR* x, open_res* v) {
  // The messages are strings, not fixed blocks, so the size of this form varies with their text.
  return xdr_open_res_old(x, v) && put_long(x, &v->error_code) &&
         put_long(x, &v->dbms_error) && fixed(x, v->message, 512) && fixed(x, v->message2, 512);
}

// Also the element routine of xdr_FEATURE_XYPTS: a point takes 8 bytes, x before y.
bool_t xdr_POINT(XDR* x, POINT* v) { return put_long(x, &v->x) && put_long(x, &v->y); }

bool_t xdr_ENVELOPE(XDR* x, ENVELOPE* v) {
  return put_long(x, &v->minx) && put_long(x, &v->miny) && put_long(x, &v->maxx) &&
         put_long(x, &v->maxy);
}

// Four doubles, 32 bytes, where xdr_ENVELOPE has four longs in 16; the two are not interchangeable
// on the wire.
bool_t xdr_TQ_ENVELOPE(XDR* x, TQ_ENVELOPE* v) {
  return xdr_double(x, &v->minx) && xdr_double(x, &v->miny) && xdr_double(x, &v->maxx) &&
         xdr_double(x, &v->maxy);
}

bool_t xdr_POINT3D(XDR* x, POINT3D* v) {
  return put_long(x, &v->x) && put_long(x, &v->y) && put_long(x, &v->z);
}

// Moves the fixed part of a shape. The arrays and the coordinate reference are only announced
// here, by one presence word each, and their contents have to be moved by separate calls.
bool_t xdr_FEATURE_STRUCT(XDR* x, FEATURE_STRUCT* v) {
  std::uint32_t fid = static_cast<std::uint32_t>(v->fid);
  if (!put_long(x, &v->srid) || !put_ulong(x, &fid) || !put_long(x, &v->numofpts) ||
      !xdr_short(x, &v->entity) || !xdr_ENVELOPE(x, &v->envelope) || !put_long(x, &v->minz) ||
      !put_long(x, &v->maxz) || !put_long(x, &v->minm) || !put_long(x, &v->maxm) ||
      !xdr_double(x, &v->area) || !xdr_double(x, &v->length)) {
    return FALSE;
  }
  // A set pointer is sent as 1 and a null one as 0, so no address leaves the process.
  u_int words[4] = {v->points != nullptr ? 1u : 0u, v->z != nullptr ? 1u : 0u,
                    v->m != nullptr ? 1u : 0u, v->coordref != nullptr ? 1u : 0u};
  for (u_int& w : words) {
    if (!xdr_u_int(x, &w)) return FALSE;
  }
  if (x->x_op == XDR_DECODE) {
    v->fid = static_cast<std::int32_t>(fid);
    // After decoding, these four pointers are marks: a word of 1 becomes a pointer of value 1. The
    // receiver must save its own pointers before the call and replace the marks with real arrays
    // or null before anything reads or frees them.
    v->points = static_cast<POINT*>(slot_word<POINT>(words[0]));
    v->z = static_cast<std::int32_t*>(slot_word<std::int32_t>(words[1]));
    v->m = static_cast<std::int32_t*>(slot_word<std::int32_t>(words[2]));
    v->coordref = static_cast<COORDREF*>(slot_word<COORDREF>(words[3]));
  }
  return TRUE;
}

bool_t xdr_FEATURE_XYPTS(XDR* x, POINT* points, std::int32_t n) {
  // Unlike the Z and M values, the points have no scratch path, so a null array fails. No count
  // travels with them: n has to come from elsewhere, such as the numofpts decoded before.
  if (points == nullptr || n < 0) return FALSE;
  return xdr_vector(x, reinterpret_cast<char*>(points), static_cast<u_int>(n), sizeof(POINT),
                    reinterpret_cast<xdrproc_t>(xdr_POINT));
}

// A null array is allowed here and for the measures: the values are then sent as zeros or read and
// dropped.
bool_t xdr_FEATURE_ZPTS(XDR* x, std::int32_t* z, std::int32_t n) { return long_vector(x, z, n); }
bool_t xdr_FEATURE_MVALS(XDR* x, std::int32_t* m, std::int32_t n) { return long_vector(x, m, n); }

bool_t xdr_COORDREF_old(XDR* x, COORDREF* v) {
  double* d[] = {&v->falsex,   &v->falsey,  &v->falsez,  &v->falsem,  &v->xyunits,
                 &v->zunits,   &v->munits,  &v->xycround, &v->zcround, &v->mcround,
                 &v->xyhalfsu, &v->zhalfsu, &v->mhalfsu};
  for (double* p : d) {
    if (!xdr_double(x, p)) return FALSE;
  }
  std::int32_t length = 0;
  // Only an encoder measures the text; for a null text the length stays 0.
  if (x->x_op == XDR_ENCODE && v->srtext != nullptr) {
    const std::size_t n = std::strlen(v->srtext);
    if (n > static_cast<std::size_t>(vek::xdr::kTextMax)) return FALSE;
    length = static_cast<std::int32_t>(n);
  }
  // The text's length goes out as a long of its own, ahead of the length word that xdr_string
  // adds. A text of 5 characters travels as 5, then 5 again, then 5 bytes and 3 of padding.
  if (!put_long(x, &length)) return FALSE;
  // Tested before the length, which is still 0 when freeing and would otherwise end the routine
  // with the text unreleased.
  if (x->x_op == XDR_FREE) {
    std::free(v->srtext);
    v->srtext = nullptr;
    return TRUE;
  }
  // A length of 0 means that no string follows, not even an empty one.
  if (length == 0) return TRUE;
  if (x->x_op == XDR_DECODE) {
    // The length is the peer's, so it is checked before it becomes an allocation size.
    if (length < 0 || length > vek::xdr::kTextMax) return FALSE;
    // The old text must come from malloc or be null. If realloc fails, the old block stays valid
    // and remains in the record, because the pointer is replaced only after the test.
    void* grown = std::realloc(v->srtext, static_cast<std::size_t>(length) + 1);
    if (grown == nullptr) return FALSE;
    v->srtext = static_cast<char*>(grown);
    v->srtext[0] = '\0';  // a text cut short still ends
    v->srtext[length] = '\0';
    // The announced length is also the limit, so the string cannot outgrow the length + 1 bytes
    // just reserved.
    return xdr_string(x, &v->srtext, static_cast<u_int>(length));
  }
  return xdr_string(x, &v->srtext, static_cast<u_int>(length) + 1);
}

// The srid comes after the text, so its offset varies with the text's length.
bool_t xdr_COORDREF(XDR* x, COORDREF* v) { return xdr_COORDREF_old(x, v) && put_long(x, &v->srid); }

bool_t xdr_LAYER_old(XDR* x, TQ_LAYERINFO* v) {
  // An identifier of -1 travels as 4294967295 and becomes -1 again after decoding; the four bytes
  // are the same either way.
  std::uint32_t min_id = static_cast<std::uint32_t>(v->minimum_id);
  const bool_t ok =
      put_long(x, &v->layer_id) && fixed(x, v->description, 64) &&
      xdr_double(x, &v->grid_sizes[0]) && xdr_double(x, &v->grid_sizes[1]) &&
      xdr_double(x, &v->grid_sizes[2]) && xdr_TQ_ENVELOPE(x, &v->envelope) &&
      put_long(x, &v->layer_flags) && fixed(x, v->database_name, 32) &&
      fixed(x, v->table_name, 160) && fixed(x, v->owner, 32) && fixed(x, v->spatial_column, 32) &&
      put_long(x, &v->creation_date) && put_long(x, &v->privileges) &&
      fixed(x, v->config_keyword, 32) && put_long(x, &v->optimal_array_size) &&
      put_long(x, &v->stats_date) && put_ulong(x, &min_id);
  // Copied back only when every field arrived, so a failed decode keeps the receiver's earlier
  // minimum_id.
  if (ok && x->x_op == XDR_DECODE) v->minimum_id = static_cast<std::int32_t>(min_id);
  return ok;
}

bool_t xdr_LAYER(XDR* x, TQ_LAYERINFO* v) {
  // The two extra longs come after everything in the old form, so the old form is an exact prefix
  // of this one.
  return xdr_LAYER_old(x, v) && put_long(x, &v->layer_mask) && put_long(x, &v->base_layer_id);
}

bool_t xdr_RELEASE(XDR* x, RELEASE* v) {
  if (!put_long(x, &v->major) || !put_long(x, &v->minor) || !put_long(x, &v->bug_fix)) {
    return FALSE;
  }
  // The version travels first because it selects the form of the description; a decoder branches
  // on the number it has just read. Below 4 the description is 64 characters of 4 bytes each, 256
  // bytes without a length word; from 4 on it is an ordinary string.
  if (v->major < 4) {
    if (!xdr_vector(x, v->description, 64, sizeof(char),
                    reinterpret_cast<xdrproc_t>(xdr_const_char))) {
      return FALSE;
    }
  } else if (!fixed(x, v->description, 96)) {
    return FALSE;
  }
  return put_long(x, &v->release_number);
}

// Thirteen longs, 52 bytes: two counts, the eight groups and three closing values.
bool_t xdr_TQ_GRID_STATS(XDR* x, TQ_GRID_STATS* v) {
  return put_long(x, &v->features) && put_long(x, &v->index_records) &&
         longs(x, v->groups, 8) && put_long(x, &v->max_features_per_cell) &&
         put_long(x, &v->grid_cells) && put_long(x, &v->features_in_one_cell);
}

bool_t xdr_S_INDEX_STATS(XDR* x, S_INDEX_STATS* v) {
  // All three levels travel whatever grid_levels says, so the reader need not look at it to stay
  // in step.
  return fixed(x, v->table_name, 226) && fixed(x, v->spatial_column, 32) &&
         put_long(x, &v->grid_levels) && xdr_TQ_GRID_STATS(x, &v->levels[0]) &&
         xdr_TQ_GRID_STATS(x, &v->levels[1]) && xdr_TQ_GRID_STATS(x, &v->levels[2]);
}

// The array fixes the order of the eleven leading counts; the envelope and the remaining extremes
// and averages follow, areas and lengths as doubles.
bool_t xdr_LAYER_STATS(XDR* x, LAYER_STATS* v) {
  std::int32_t* counts[] = {&v->layer_id,   &v->nil_count,          &v->point_count,
                            &v->multipoint_count, &v->line_count,   &v->multiline_count,
                            &v->simple_line_count, &v->multi_simple_line_count,
                            &v->area_count, &v->multi_area_count,   &v->total_count};
  for (std::int32_t* p : counts) {
    if (!put_long(x, p)) return FALSE;
  }
  return xdr_TQ_ENVELOPE(x, &v->envelope) && put_long(x, &v->last_modified) &&
         put_long(x, &v->min_fid) && put_long(x, &v->max_fid) && put_long(x, &v->min_points) &&
         put_long(x, &v->max_points) && xdr_double(x, &v->min_area) &&
         xdr_double(x, &v->max_area) && xdr_double(x, &v->min_length) &&
         xdr_double(x, &v->max_length) && xdr_double(x, &v->average_points) &&
         xdr_double(x, &v->average_area) && xdr_double(x, &v->average_length);
}

}  // extern "C"

namespace {

// The 27 limits in wire order (the order of the client-side record, not of ours).
bool_t config_limits(XDR* x, TQ_INSTANCE_CONFIG* v) {
  // Entries may not be sorted or grouped anew: a peer would then store one limit under another's
  // name without any error, since all of them are plain longs.
  std::int32_t* f[] = {&v->maxConnections, &v->maxLocks,          &v->maxStateLocks,
                       &v->maxTableLocks,  &v->maxObjectLocks,    &v->childTimeout,
                       &v->minNetBlockSize, &v->maxNetBlockSize,  &v->minNetObjCount,
                       &v->maxMemDissolve, &v->maxBlobSize,       &v->maxMemBlob,
                       &v->autoCommitFreq, &v->maxInitFeats,      &v->maxDistinct,
                       &v->maxStreams,     &v->streamPoolSize,    &v->maxLayers,
                       &v->maxRegistrations, &v->maxRasterColumns, &v->shapePointBufSize,
                       &v->attributeBufSize, &v->blobBufSize,     &v->rasterBufSize,
                       &v->maxArraySize,   &v->maxArrayBytes,     &v->maxTimeDiff};
  for (std::int32_t* p : f) {
    if (!put_long(x, p)) return FALSE;
  }
  return TRUE;
}

bool_t config_paths(XDR* x, TQ_INSTANCE_CONFIG* v) {
  return fixed(x, v->homePath, 512) && fixed(x, v->logPath, 512) && fixed(x, v->tmpPath, 512);
}

}  // namespace

extern "C" {

// Limits, then paths, then single settings. The current form calls this one and adds
// extraSetting3, so new settings belong at the end of that form and not here.
bool_t xdr_TQ_INSTANCE_CONFIG_old(XDR* x, TQ_INSTANCE_CONFIG* v) {
  return config_limits(x, v) && config_paths(x, v) && put_long(x, &v->dbmsID) &&
         put_long(x, &v->stateCaching) && put_long(x, &v->extraSetting1) &&
         xdr_int(x, &v->tcpKeepAlive) && xdr_int(x, &v->extraSetting2);
}

bool_t xdr_TQ_INSTANCE_CONFIG(XDR* x, TQ_INSTANCE_CONFIG* v) {
  return xdr_TQ_INSTANCE_CONFIG_old(x, v) && xdr_int(x, &v->extraSetting3);
}

// Not a prefix of the later forms: it has 20 limits instead of 27, and the missing ones lie
// between the others. It therefore needs its own list and cannot share config_limits.
bool_t xdr_TQ_INSTANCE_CONFIG_older(XDR* x, TQ_INSTANCE_CONFIG* v) {
  std::int32_t* f[] = {&v->maxConnections,  &v->maxLocks,       &v->childTimeout,
                       &v->minNetBlockSize, &v->maxNetBlockSize, &v->minNetObjCount,
                       &v->maxMemDissolve,  &v->maxBlobSize,    &v->maxMemBlob,
                       &v->autoCommitFreq,  &v->maxInitFeats,   &v->maxDistinct,
                       &v->maxStreams,      &v->maxLayers,      &v->shapePointBufSize,
                       &v->attributeBufSize, &v->blobBufSize,   &v->maxArraySize,
                       &v->maxArrayBytes,   &v->maxTimeDiff};
  for (std::int32_t* p : f) {
    if (!put_long(x, p)) return FALSE;
  }
  if (!config_paths(x, v) || !put_long(x, &v->dbmsID) || !put_long(x, &v->stateCaching)) {
    return FALSE;
  }
  // These six fields are not part of this form; zeroing them replaces whatever the receiver's
  // record held before.
  if (x->x_op == XDR_DECODE) {
    v->maxStateLocks = 0;
    v->maxTableLocks = 0;
    v->streamPoolSize = 0;
    v->maxRegistrations = 0;
    v->extraSetting1 = 0;
    v->tcpKeepAlive = 0;
  }
  return TRUE;
}

// Starts with the release record, so the size of the status also depends on the major version
// sent.
bool_t xdr_TQ_INSTANCE_STATUS(XDR* x, TQ_INSTANCE_STATUS* v) {
  return xdr_RELEASE(x, &v->release) && put_long(x, &v->connections) &&
         put_long(x, &v->systemNode);
}

bool_t xdr_TQ_INSTANCE_USER(XDR* x, TQ_INSTANCE_USER* v) {
  return put_long(x, &v->svrpid) && put_long(x, &v->csTime) && xdr_int(x, &v->xdrNeeded) &&
         fixed(x, v->sysname, 512) && fixed(x, v->nodename, 512) && fixed(x, v->username, 512);
}

bool_t xdr_TQ_INSTANCE_STATS(XDR* x, TQ_INSTANCE_STATS* v) {
  return put_long(x, &v->pid) && put_long(x, &v->rCount) && put_long(x, &v->wCount) &&
         put_long(x, &v->opCount) && put_long(x, &v->numLocks) && put_long(x, &v->fbPartial) &&
         put_long(x, &v->fbCount) && put_long(x, &v->extraCount) && put_long(x, &v->fbKBytes);
}

bool_t xdr_TQ_INSTANCE_LOCK(XDR* x, TQ_INSTANCE_LOCK* v) {
  // xdr_short puts the 16-bit layerID into a full 4-byte word, so the record takes 12 bytes.
  return put_long(x, &v->pid) && xdr_short(x, &v->layerID) && put_long(x, &v->lockType);
}

// The lock type is a short here and a long in xdr_TQ_INSTANCE_LOCK. The table and version lock
// routines forward to this one, so a change to its fields changes all three on the wire.
bool_t xdr_TQ_INSTANCE_STATE_LOCK(XDR* x, TQ_INSTANCE_STATE_LOCK* v) {
  return put_long(x, &v->pid) && put_long(x, &v->id) && xdr_short(x, &v->lockType);
}
bool_t xdr_TQ_INSTANCE_TABLE_LOCK(XDR* x, TQ_INSTANCE_TABLE_LOCK* v) {
  return xdr_TQ_INSTANCE_STATE_LOCK(x, v);
}
bool_t xdr_TQ_INSTANCE_VERSION_LOCK(XDR* x, TQ_INSTANCE_VERSION_LOCK* v) {
  return xdr_TQ_INSTANCE_STATE_LOCK(x, v);
}

bool_t xdr_TQ_DATE(XDR* x, TQ_DATETIME* v) {
  // Nine ints in the field order of the C library's struct tm, 36 bytes, with no conversion of
  // year or month.
  return xdr_int(x, &v->tm_sec) && xdr_int(x, &v->tm_min) && xdr_int(x, &v->tm_hour) &&
         xdr_int(x, &v->tm_mday) && xdr_int(x, &v->tm_mon) && xdr_int(x, &v->tm_year) &&
         xdr_int(x, &v->tm_wday) && xdr_int(x, &v->tm_yday) && xdr_int(x, &v->tm_isdst);
}

bool_t xdr_TQ_LAYER_LOCKS(XDR* x, TQ_LAYER_LOCKS* v) {
  return fixed(x, v->user_name, 36) && put_long(x, &v->lock_type) &&
         xdr_TQ_ENVELOPE(x, &v->area);
}

bool_t xdr_TQ_TABLE_LOCK(XDR* x, TQ_TABLE_LOCK* v) {
  return fixed(x, v->user_name, 36) && put_long(x, &v->lock_type);
}

bool_t xdr_TQ_VERSION_LOCK(XDR* x, TQ_VERSION_LOCK* v) {
  return fixed(x, v->user_name, 36) && put_long(x, &v->lock_mode);
}

bool_t xdr_TQ_OBJECT_LOCK(XDR* x, TQ_OBJECTLOCKINFO* v) {
  // The owner string sits between the longs, so the offsets of the later fields depend on its
  // length.
  return put_long(x, &v->server_pid) && fixed(x, v->owner, 32) && put_long(x, &v->object_id) &&
         put_long(x, &v->object_type) && put_long(x, &v->application_id) &&
         xdr_short(x, &v->lock_type);
}

// Also embedded at the end of xdr_LOGFILE, so a field added here lengthens the log file record as
// well.
bool_t xdr_REGISTRATION(XDR* x, TQ_REGINFO* v) {
  return put_long(x, &v->registration_id) && fixed(x, v->database_name, 32) &&
         fixed(x, v->table_name, 160) && fixed(x, v->owner, 32) &&
         fixed(x, v->rowid_column, 32) && fixed(x, v->description, 64) &&
         fixed(x, v->config_keyword, 32) && put_long(x, &v->object_flags) &&
         put_ulong(x, &v->registration_date) && put_long(x, &v->permissions) &&
         put_ulong(x, &v->minimum_id) && fixed(x, v->imv_view_name, 160);
}

bool_t xdr_TQ_METADATAINFO(XDR* x, TQ_METADATAINFO* v) {
  return put_long(x, &v->record_id) && fixed(x, v->object_name, 160) &&
         fixed(x, v->object_owner, 32) && put_long(x, &v->object_type) &&
         fixed(x, v->class_name, 32) && fixed(x, v->property, 32) && fixed(x, v->value, 255) &&
         fixed(x, v->description, 64) && put_ulong(x, &v->modification_date);
}

bool_t xdr_TQ_SPATIALREF(XDR* x, TQ_SPATIALREFINFO* v) {
  // Tested in every direction: an encoder has nothing to send without a reference, and a decoder
  // needs the receiver to supply one, since none is made here.
  if (v->coordref == nullptr) return FALSE;
  return put_long(x, &v->srid) && fixed(x, v->description, 64) && fixed(x, v->auth_name, 256) &&
         put_long(x, &v->auth_srid) && xdr_COORDREF(x, v->coordref);
}

bool_t xdr_LOGFILE(XDR* x, TQ_LOGINFO* v) {
  std::uint32_t tag = static_cast<std::uint32_t>(v->session_tag);
  std::int32_t flags = static_cast<std::int32_t>(v->flags);
  const bool_t ok = fixed(x, v->name, 226) && fixed(x, v->target_table, 226) &&
                    fixed(x, v->target_column, 32) && put_long(x, &v->logfile_id) &&
                    put_long(x, &v->logfile_data_id) && put_long(x, &flags) &&
                    put_ulong(x, &tag) && put_long(x, &v->layer_id) &&
                    put_long(x, &v->registration_id) && xdr_REGISTRATION(x, &v->registration);
  // Runs even when a field failed. The locals start from the record's own values, so one that was
  // not reached is put back unchanged.
  if (x->x_op == XDR_DECODE) {
    v->session_tag = static_cast<std::int32_t>(tag);
    v->flags = static_cast<std::uint32_t>(flags);
  }
  return ok;
}

bool_t xdr_STATE(XDR* x, TQ_STATEINFO* v) {
  std::uint32_t created = static_cast<std::uint32_t>(v->creation_time);
  std::uint32_t closed = static_cast<std::uint32_t>(v->closing_time);
  // Only the lineage's length travels in this record, not the lineage itself.
  const bool_t ok = put_long(x, &v->state_id) && fixed(x, v->owner, 32) &&
                    put_ulong(x, &created) && put_ulong(x, &closed) &&
                    put_long(x, &v->lineage_length);
  if (x->x_op == XDR_DECODE) {
    v->creation_time = static_cast<std::int32_t>(created);
    v->closing_time = static_cast<std::int32_t>(closed);
  }
  return ok;
}

bool_t xdr_VERSION(XDR* x, TQ_VERSIONINFO* v) {
  std::uint32_t created = static_cast<std::uint32_t>(v->creation_time);
  const bool_t ok = fixed(x, v->name, 64) && fixed(x, v->owner, 32) &&
                    put_long(x, &v->version_id) && put_ulong(x, &v->status) &&
                    put_long(x, &v->state_id) && fixed(x, v->description, 64) &&
                    fixed(x, v->parent_name, 64) && fixed(x, v->parent_owner, 32) &&
                    put_long(x, &v->parent_version_id) && put_ulong(x, &created);
  // As the local began as the old creation time, a decode that fails earlier leaves the field as
  // it was.
  if (x->x_op == XDR_DECODE) v->creation_time = static_cast<std::int32_t>(created);
  return ok;
}

bool_t xdr_TQ_RASTERINFO(XDR* x, TQ_RASTERINFO* v) {
  return put_long(x, &v->raster_id) && put_long(x, &v->raster_column_id) &&
         fixed(x, v->description, 64);
}

}  // extern "C"
