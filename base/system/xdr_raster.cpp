// Raster records in XDR: the routines of the raster column, band and attribute records
// (docs/formats/xdr_records.md), and the XDR transport's raster members, each value one
// record. Every 32-bit long travels as xdr_int; counts are bounded before anything is
// allocated.
#include "base/system/xdr_raster.h"

#include <cstdlib>
#include <cstring>

#include "base/system/raster_records.h"
#include "base/system/result_codes.h"
#include "base/system/xdr_internal.h"
#include "base/system/xdr_stream.h"
#include "vek/channel_raster.h"
#include "vek/xdr_records.h"

namespace {

using vek::xdr::fixed_string;
using vek::xdr::put_long;
using vek::xdr::put_ulong;

// Codes raster column, band, attribute and constraint values, with one routine per record for both
// directions and stream members that wrap the routines in records. The _n members use one record
// per element, while the list members put a count and all elements into a single record, so the
// two kinds cannot read each other's output. A column's coordinate reference is coded apart from
// its record, by column_coordref. Decoders check a count before they use it as a loop limit or
// allocation size.
template <std::size_t W>
bool_t fixed(XDR* x, char (&field)[W]) {
  // The array's size serves as both width and bound: for a 32-byte field a decoder takes min(32,
  // 31) = 31 characters, which leaves room for the terminator.
  return fixed_string(x, field, W, static_cast<u_int>(W));
}

// The database name travels as all 32 bytes of its field behind a length word of 32; a
// decoder takes at most 32 bytes and keeps what precedes the first terminator, 31 at most.
bool_t database_name(XDR* x, char (&field)[32]) {
  switch (x->x_op) {
    case XDR_ENCODE: {
      // The length word and the opaque bytes together have the layout of an XDR string of 32
      // characters, which is how the decoder reads them. That makes 4 + 32 = 36 bytes, and as 32
      // is a multiple of 4 there is no padding.
      u_int length = sizeof field;
      return xdr_u_int(x, &length) && xdr_opaque(x, field, sizeof field);
    }
    case XDR_DECODE: {
      // One byte more than the field, because xdr_string writes a terminator after the up to 32
      // bytes it takes.
      char scratch[sizeof field + 1] = {};
      char* p = scratch;
      if (!xdr_string(x, &p, sizeof field)) return FALSE;
      // Stopping at 31 keeps the last byte of the field zero. A name of three letters followed by
      // zeros gives n = 3, and 32 bytes without a terminator give 31.
      const std::size_t n = strnlen(scratch, sizeof field - 1);
      // Clears the whole field first, so that nothing of a longer earlier name remains behind the
      // new one.
      std::memset(field, 0, sizeof field);
      std::memcpy(field, scratch, n);
      return TRUE;
    }
    case XDR_FREE:
      return TRUE;
  }
  return FALSE;
}

// Takes pointers to fields, so the order of the caller's array is the wire order, whatever the
// order in the record. The count n must match the array: an entry beyond it would silently not
// travel.
bool_t longs(XDR* x, std::int32_t* const* fields, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) {
    if (!put_long(x, fields[k])) return FALSE;
  }
  return TRUE;
}

// A list's count, refused above the list's bound or the caller's room.
bool_t list_count(XDR* x, std::int32_t& count, u_int max, std::int32_t room, bool has_array) {
  if (!put_long(x, &count)) return FALSE;
  if (count < 0 || static_cast<u_int>(count) > max || count > room) return FALSE;
  // An empty list needs no array; any other count does.
  return count == 0 || has_array;
}

// Encoding only reads the record, and the write members are the ones that use this cast.
template <typename T>
T* mut(const T* v) {
  return const_cast<T*>(v);
}

// The presence long of a column's coordinate reference, then the reference when it has one.
// A decoder makes or releases the receiver's reference as the presence long says; a reference
// that cannot be made leaves its code in rc.
bool_t column_coordref(XDR* x, TQ_RASCOLINFO& column, int& rc) {
  // This value matters to an encoder; a decoder overwrites it with the peer's word.
  std::int32_t present = column.coordref != nullptr ? 1 : 0;
  if (!put_long(x, &present)) return FALSE;
  if (x->x_op == XDR_DECODE) {
    if (present == 0) {
      // xdr_TQ_RASCOLINFO does not touch coordref, so the pointer handled here is the one the
      // receiver's column held before the read. It must therefore be set to a valid reference or
      // to null beforehand.
      vek::tqs::release_coordref(column);
      return TRUE;
    }
    // The routine's own result can only say that it failed, so the reason goes out through rc,
    // which the read members prefer to their plain failure value.
    rc = vek::tqs::ensure_coordref(column);
    if (rc != 0) return FALSE;
  }
  return present == 0 || xdr_COORDREF(x, column.coordref);
}

}  // namespace

extern "C" {

bool_t xdr_TQ_RASCOLINFO(XDR* x, TQ_RASCOLINFO* v) {
  // The wire has an unsigned word where the record has a signed one, so the value goes through a
  // local that is copied back once the whole record has decoded.
  std::uint32_t minimum_id = static_cast<std::uint32_t>(v->minimum_id);
  std::int32_t* tail[] = {&v->base_raster_column_id, &v->raster_column_mask};
  const bool_t ok = put_long(x, &v->raster_column_id) && fixed(x, v->description) &&
                    database_name(x, v->database_name) && fixed(x, v->owner) &&
                    fixed(x, v->table_name) && fixed(x, v->raster_column) &&
                    put_long(x, &v->creation_date) && put_long(x, &v->privileges) &&
                    fixed(x, v->config_keyword) && put_ulong(x, &minimum_id) &&
                    longs(x, tail, 2);
  if (ok && x->x_op == XDR_DECODE) v->minimum_id = static_cast<std::int32_t>(minimum_id);
  return ok;
}

bool_t xdr_TQ_RASBANDINFO(XDR* x, TQ_RASBANDINFO* v) {
  std::int32_t* head[] = {&v->band_id,    &v->band_number, &v->creation_time,
                          &v->modification_time, &v->band_flags, &v->pixel_type,
                          &v->band_width, &v->band_height, &v->tile_width,
                          &v->tile_height};
  const bool_t ok = longs(x, head, 10) && xdr_double(x, &v->tile_origin_x) &&
                    xdr_double(x, &v->tile_origin_y) && put_long(x, &v->raster_id) &&
                    put_long(x, &v->raster_column_id) && xdr_TQ_ENVELOPE(x, &v->extent) &&
                    fixed(x, v->band_name);
  // The wire carries none of these three, so the receiver's old values would otherwise look like
  // part of the new band. A receiver that owns the old statistics or colour map must keep its own
  // pointers to them before reading.
  if (ok && x->x_op == XDR_DECODE) v->stats = nullptr, v->colormap = nullptr, v->dirty = 0;
  return ok;
}

bool_t xdr_TQ_RASTERATTR(XDR* x, TQ_RASTERATTR* v) {
  std::int32_t* head[] = {&v->for_loading,     &v->mosaic_mode, &v->raster_id,
                          &v->tile_width,      &v->tile_height, &v->image_width,
                          &v->image_height,    &v->band_count,  &v->pixel_type,
                          &v->compression_type, &v->max_level,  &v->colormap_length};
  std::int32_t* tail[] = {&v->skip_level_1, &v->pyramid_set, &v->delete_area,
                          &v->interpolation};
  // The counts 12 and 4 belong to the arrays above and must change with them. The envelope travels
  // as doubles between the two groups of longs.
  return longs(x, head, 12) && xdr_TQ_ENVELOPE(x, &v->extent) && longs(x, tail, 4);
}

}  // extern "C"

// Raster columns: one record per column, or one record for a whole list (the records, then
// each one's presence long and coordinate reference).
int XDR_STREAM::write_rastercolumns_n(const TQ_RASCOLINFO* v, std::int32_t n) {
  if (n > 0 && v == nullptr) return -1;
  for (std::int32_t i = 0; i < n; ++i) {
    int rc = 0;
    TQ_RASCOLINFO copy = v[i];
    if (write_with([&]() -> bool {
          return xdr_TQ_RASCOLINFO(&xdr, &copy) && column_coordref(&xdr, copy, rc);
        }) != 0) {
      return -1;
    }
  }
  return 0;
}
int XDR_STREAM::read_rastercolumns_n(TQ_RASCOLINFO* v, std::int32_t n) {
  if (n > 0 && v == nullptr) return -1;
  for (std::int32_t i = 0; i < n; ++i) {
    int rc = 0;
    if (read_with([&]() -> bool {
          return xdr_TQ_RASCOLINFO(&xdr, &v[i]) && column_coordref(&xdr, v[i], rc);
        }) != 0) {
      // A reference that could not be made reports its own code; every other failure is -1.
      // Columns read before this one stay filled.
      return rc != 0 ? rc : -1;
    }
  }
  return 0;
}
int XDR_STREAM::write_rastercolumns(const TQ_RASCOLINFO* v, std::int32_t n) {
  if (n < 0 || static_cast<u_int>(n) > vek::xdr::kRecordListMax || (n > 0 && v == nullptr)) {
    return -1;
  }
  int rc = 0;
  return write_with([&]() -> bool {
    std::int32_t count = n;
    if (!put_long(&xdr, &count)) return FALSE;
    for (std::int32_t i = 0; i < n; ++i) {
      if (!xdr_TQ_RASCOLINFO(&xdr, mut(&v[i]))) return FALSE;
    }
    // A second pass, because the references follow all the records. Two columns travel as count,
    // record 0, record 1, presence and reference 0, presence and reference 1, and the reader loops
    // in the same way.
    for (std::int32_t i = 0; i < n; ++i) {
      if (!column_coordref(&xdr, *mut(&v[i]), rc)) return FALSE;
    }
    return TRUE;
  });
}
int XDR_STREAM::read_rastercolumns(TQ_RASCOLINFO* v, std::int32_t* n, std::int32_t room) {
  int rc = 0;
  const int result = read_with([&]() -> bool {
    std::int32_t count = 0;
    if (!list_count(&xdr, count, vek::xdr::kRecordListMax, room, v != nullptr)) return FALSE;
    for (std::int32_t i = 0; i < count; ++i) {
      if (!xdr_TQ_RASCOLINFO(&xdr, &v[i])) return FALSE;
    }
    for (std::int32_t i = 0; i < count; ++i) {
      if (!column_coordref(&xdr, v[i], rc)) return FALSE;
    }
    if (n != nullptr) *n = count;
    return TRUE;
  });
  // The code in rc replaces the result only when the read failed.
  return result != 0 && rc != 0 ? rc : result;
}

int XDR_STREAM::write_rasterbands_n(const TQ_RASBANDINFO* v, std::int32_t n) {
  if (n > 0 && v == nullptr) return -1;
  for (std::int32_t i = 0; i < n; ++i) {
    if (write_with([&]() -> bool { return xdr_TQ_RASBANDINFO(&xdr, mut(&v[i])); }) != 0) {
      return -1;
    }
  }
  return 0;
}
int XDR_STREAM::read_rasterbands_n(TQ_RASBANDINFO* v, std::int32_t n) {
  if (n > 0 && v == nullptr) return -1;
  for (std::int32_t i = 0; i < n; ++i) {
    if (read_with([&]() -> bool { return xdr_TQ_RASBANDINFO(&xdr, &v[i]); }) != 0) return -1;
  }
  return 0;
}
int XDR_STREAM::write_rasterbands(const TQ_RASBANDINFO* v, std::int32_t n) {
  if (n < 0 || static_cast<u_int>(n) > vek::xdr::kBandListMax || (n > 0 && v == nullptr)) {
    return -1;
  }
  return write_with([&]() -> bool {
    std::int32_t count = n;
    if (!put_long(&xdr, &count)) return FALSE;
    for (std::int32_t i = 0; i < n; ++i) {
      // The routine's resetting of pointers happens only while decoding, so the caller's const
      // bands stay unchanged.
      if (!xdr_TQ_RASBANDINFO(&xdr, mut(&v[i]))) return FALSE;
    }
    return TRUE;
  });
}
int XDR_STREAM::read_rasterbands(TQ_RASBANDINFO* v, std::int32_t* n, std::int32_t room) {
  return read_with([&]() -> bool {
    std::int32_t count = 0;
    // The band list has its own bound, 20000, the same one the writer checks.
    if (!list_count(&xdr, count, vek::xdr::kBandListMax, room, v != nullptr)) return FALSE;
    for (std::int32_t i = 0; i < count; ++i) {
      if (!xdr_TQ_RASBANDINFO(&xdr, &v[i])) return FALSE;
    }
    if (n != nullptr) *n = count;
    return TRUE;
  });
}

int XDR_STREAM::write_rasterattr(const TQ_RASTERATTR* v) {
  return write_with([&]() -> bool { return v != nullptr && xdr_TQ_RASTERATTR(&xdr, mut(v)); });
}
int XDR_STREAM::read_rasterattr(TQ_RASTERATTR* v) {
  return read_with([&]() -> bool { return v != nullptr && xdr_TQ_RASTERATTR(&xdr, v); });
}

// Raster constraint: level, band count and band numbers, the envelope flag and, when set,
// the tile window, then the interleave.
int XDR_STREAM::write_rasconstraint(const TQ_RASCONSTRAINT* v) {
  if (v == nullptr) return -1;
  // A negative count is sent as it is but with no numbers after it, and the reader likewise
  // expects numbers only when the count is above 0.
  const std::int32_t bands = v->band_count > 0 ? v->band_count : 0;
  if (bands > 0 && (v->band_numbers == nullptr ||
                    static_cast<u_int>(bands) > vek::xdr::kFidArrayMax)) {
    return -1;
  }
  TQ_RASCONSTRAINT c = *v;
  return write_with([&]() -> bool {
    std::int32_t* window[] = {&c.min_tile_column, &c.min_tile_row, &c.max_tile_column,
                              &c.max_tile_row};
    if (!put_long(&xdr, &c.pyramid_level) || !put_long(&xdr, &c.band_count)) return FALSE;
    for (std::int32_t i = 0; i < bands; ++i) {
      if (!put_long(&xdr, &c.band_numbers[i])) return FALSE;
    }
    if (!xdr_int(&xdr, &c.envelope_set)) return FALSE;
    // Without the flag the interleave follows at once, so the reader has to test the flag it has
    // just decoded to stay in step.
    if (c.envelope_set != 0 && !longs(&xdr, window, 4)) return FALSE;
    return put_long(&xdr, &c.interleave);
  });
}
int XDR_STREAM::read_rasconstraint(TQ_RASCONSTRAINT** v) {
  if (v == nullptr) return -1;
  // Zeroed memory makes parts that do not travel read as a null band list and a zero window. The
  // block is handed out before reading and is not freed here on failure, so the caller must
  // release it and its band_numbers in either case.
  auto* c = static_cast<TQ_RASCONSTRAINT*>(std::calloc(1, sizeof(TQ_RASCONSTRAINT)));
  *v = c;
  if (c == nullptr) return vek::kOutOfMemory;
  bool out_of_memory = false;
  const int result = read_with([&]() -> bool {
    std::int32_t* window[] = {&c->min_tile_column, &c->min_tile_row, &c->max_tile_column,
                              &c->max_tile_row};
    if (!put_long(&xdr, &c->pyramid_level) || !put_long(&xdr, &c->band_count)) return FALSE;
    if (c->band_count > 0) {
      // Checked before the allocation, so a peer's count can reserve at most 32000 * 4 = 128000
      // bytes.
      if (static_cast<u_int>(c->band_count) > vek::xdr::kFidArrayMax) return FALSE;
      c->band_numbers = static_cast<std::int32_t*>(
          std::calloc(static_cast<std::size_t>(c->band_count), sizeof(std::int32_t)));
      // The assignment sets the flag and its negation makes the body fail, so that the last line
      // can tell lack of memory from a bad record.
      if (c->band_numbers == nullptr) return !(out_of_memory = true);
      for (std::int32_t i = 0; i < c->band_count; ++i) {
        if (!put_long(&xdr, &c->band_numbers[i])) return FALSE;
      }
    }
    if (!xdr_int(&xdr, &c->envelope_set)) return FALSE;
    if (c->envelope_set != 0 && !longs(&xdr, window, 4)) return FALSE;
    return put_long(&xdr, &c->interleave);
  });
  return out_of_memory ? vek::kOutOfMemory : result;
}
