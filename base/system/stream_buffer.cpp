// The stream buffer: rows and blob pieces packed as native images or XDR into one data
// buffer, and the frame that carries the buffer over a channel. Received bytes are never
// trusted: every length is checked against the received bytes before it is used.
#include "base/system/stream_buffer.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/system/channel.h"
#include "base/system/transport.h"
#include "base/system/xdr_internal.h"
#include "vek/tq_wire_records.h"
#include "vek/tqs_compress.h"
#include "vek/tqs_shape.h"
#include "vek/vek_codes.h"
#include "vek/vek_types.h"

namespace {

// Packs rows and blob pieces into one memory block on the insert side and takes them out again on
// the fetch side. A put tests the room, writes at cursor and then raises bytes_used to it;
// SB_receive_buffer fills a fetch buffer, whose values are read between cursor and end. A row's
// blobs follow its other values without column numbers, so they must be put in ascending column
// order. A blob that does not fit continues at the start of the next buffer, and
// partial_blob_column in the frame header names it.
constexpr std::size_t kBlobTable = 256;
// Nine 4-byte fields, the same nine that the XDR form sends one by one.
constexpr std::int32_t kDateImage = 36;

bool known_type(std::int32_t type) { return type >= TQ_SMALLINT && type <= TQ_RASTER; }

// The bytes missing to the next multiple of 4: 3 for a length of 5, and 0 for a length of 8.
std::int32_t pad4(std::int64_t n) { return static_cast<std::int32_t>((4 - n % 4) % 4); }

// Stops one short of the array's size, so the text and its terminator fit the room that read_shape
// offers, even if the array holds no terminator.
std::int32_t anno_length(const TQS_COMP_FEATURE& f) {
  return static_cast<std::int32_t>(strnlen(f.anno->text, TQ_ANNO_TEXT_SIZE - 1));
}

// An encoding stream spans the whole capacity, a decoding one just the received bytes. It
// therefore has to be rebuilt when the direction or end changes. Raw buffers have no stream.
void make_stream(SB_BUFFER& b) {
  if (b.encoding != SB_XDR || b.data == nullptr) return;
  if (b.xdr_made) xdr_destroy(&b.xdr);
  if (b.direction == SB_INSERT) {
    xdrmem_create(&b.xdr, reinterpret_cast<char*>(b.data), static_cast<u_int>(b.capacity),
                  XDR_ENCODE);
  } else {
    xdrmem_create(&b.xdr, reinterpret_cast<char*>(b.data), static_cast<u_int>(b.end), XDR_DECODE);
  }
  b.xdr_made = true;
}

// Only the entries of the row's blob columns are ever set.
void clear_positions(SB_BUFFER& b) {
  for (const std::int16_t c : b.row_blobs) {
    // SB_set_type may have rebuilt the table at its first size while row_blobs still names a
    // column beyond it.
    if (static_cast<std::size_t>(c) < b.blob_positions.size()) {
      b.blob_positions[static_cast<std::size_t>(c)] = -1;
    }
  }
  b.row_blobs.clear();
}

// Empties the buffer but keeps its memory, direction, encoding and limits. It also forgets the
// carried blobs, so SB_receive_buffer copies them beforehand.
void reset(SB_BUFFER& b) {
  b.status = 0;
  b.bytes_used = 0;
  b.object_count = 0;
  b.last = 0;
  b.out_of_band = 0;
  b.partial_blob_column = -1;
  b.reserved = 0;
  b.failed = false;
  b.carried.clear();
  if (b.data == nullptr) return;
  b.cursor = 0;
  b.end = 0;
  b.blob_slot = -1;
  if (b.encoding == SB_XDR) make_stream(b);
  if (b.direction == SB_FETCH) clear_positions(b);
}

// Makes the data buffer (and for XDR the stream, for a fetch buffer the blob table).
int ensure_data(SB_BUFFER& b) {
  if (b.data != nullptr) return 0;
  if (b.capacity > 0) {
    b.data = static_cast<std::uint8_t*>(TQS_buffer_alloc(static_cast<std::size_t>(b.capacity)));
    if (b.data == nullptr) {
      std::fprintf(stderr, "%s: errno = %d\n", "buffer_alloc stream buffer block", errno);
      return TQ_SHARED_REGION_EXISTS;
    }
  } else {
    // A buffer of no capacity still needs an address for its (empty) stream.
    b.data = static_cast<std::uint8_t*>(std::calloc(1, 1));
    if (b.data == nullptr) return TQ_SHARED_REGION_EXISTS;
  }
  b.cursor = b.end = 0;
  b.blob_slot = -1;
  if (b.direction == SB_FETCH) {
    try {
      // An entry of -1 means that the column's blob is not in this buffer.
      b.blob_positions.assign(kBlobTable, -1);
    } catch (const std::bad_alloc&) {
      if (b.capacity > 0) {
        TQS_buffer_free(b.data, static_cast<std::size_t>(b.capacity));
      } else {
        std::free(b.data);
      }
      b.data = nullptr;
      return TQ_SHARED_REGION_EXISTS;
    }
  }
  make_stream(b);
  return 0;
}

void free_data(SB_BUFFER& b) {
  if (b.data == nullptr) return;
  if (b.xdr_made) xdr_destroy(&b.xdr);
  b.xdr_made = false;
  // The capacity tells which allocator made the block, so it must not change while data exists.
  if (b.capacity > 0) {
    TQS_buffer_free(b.data, static_cast<std::size_t>(b.capacity));
  } else {
    std::free(b.data);
  }
  b.data = nullptr;
}

// ---- Room test ------------------------------------------------------------------------

// The bytes a row takes at most; -1 for a present column of unknown type.
std::int64_t row_size(const TQS_ROW_POINTERS& row, bool xdr) {
  std::int64_t size = static_cast<std::int64_t>(row.column_count) * (xdr ? 4 : 2) +
                      static_cast<std::int64_t>(std::max<std::int16_t>(row.extra_count, 0)) * 4;
  for (std::int16_t k = 0; k < row.column_count; ++k) {
    if (row.indicators[k] != TQS_INDICATOR_VALUE) continue;
    const void* value = row.values[k];
    switch (row.columns[k].column_type) {
      case TQ_SMALLINT:
        size += xdr ? 4 : 2;
        break;
      case TQ_INTEGER:
      case TQ_FLOAT:
      case TQ_RASTER:
        size += 4;
        break;
      case TQ_DOUBLE:
        size += 8;
        break;
      case TQ_STRING:
        if (value == nullptr) {
          size += xdr ? 8 : 4;
        } else {
          size += static_cast<std::int64_t>(std::strlen(static_cast<const char*>(value))) +
                  (xdr ? 13 : 9);
        }
        break;
      case TQ_DATE:
        size += xdr ? 40 : 36;
        break;
      case TQ_SHAPE: {
        const auto* f = static_cast<const TQS_COMP_FEATURE*>(value);
        if (f == nullptr) break;  // refused when written
        size += std::max(TQS_get_compressed_buffer_size(f), 0) + (xdr ? 20 : 14);
        // The text travels as a string does, so it takes a string's room.
        if (f->anno != nullptr) size += anno_length(*f) + (xdr ? 13 : 5);
        break;
      }
      case TQ_BLOB:
        // Blobs add nothing here, because SB_put_blob tests the room for each piece itself.
        break;
      default:
        std::fprintf(stderr, "S_stream_row_calc_size()::Invalid data column type (%ld)\n",
                     static_cast<long>(row.columns[k].column_type));
        // SB_put_row skips its room test on -1 and lets write_value refuse the column, after which
        // the row is rewound.
        return -1;
    }
  }
  return size;
}

// ---- Writing --------------------------------------------------------------------------

// XDR items are big-endian 4-byte words; the values are coded here directly on the data
// buffer, with the XDR stream's position kept at the cursor.
std::uint32_t to_xdr(std::uint32_t v) { return htonl(v); }
std::uint32_t from_xdr(std::uint32_t v) { return ntohl(v); }

// Appends values at the cursor of an insert buffer; a value that does not fit fails it.
class Writer {
 public:
  explicit Writer(SB_BUFFER& b) : b_(b), xdr_(b.encoding == SB_XDR) {}

  bool put_long(std::int32_t v) { return word(static_cast<std::uint32_t>(v)); }
  bool put_ulong(std::uint32_t v) { return word(v); }
  bool put_short(std::int16_t v) {
    // XDR has no 2-byte item, so the value is sign-extended to a full word: -2 becomes 0xFFFFFFFE.
    if (xdr_) return word(static_cast<std::uint32_t>(static_cast<std::int32_t>(v)));
    return raw(&v, 2);
  }
  bool put_float(float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return word(bits);
  }
  bool put_double(double v) {
    if (!xdr_) return raw(&v, 8);
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    // XDR sends the high word first, and get_double joins the two in the same order.
    return word(static_cast<std::uint32_t>(bits >> 32)) && word(static_cast<std::uint32_t>(bits));
  }
  // A text of n characters: its length with the terminator, then the text (XDR: a string of
  // at most 4096 characters).
  bool put_text(const char* text, std::int32_t n) {
    if (!put_long(n + 1)) return false;
    if (xdr_) {
      if (n > vek::xdr::kStringMax) return false;
      return word(static_cast<std::uint32_t>(n)) && padded(text, n);
    }
    if (n + 1 > b_.capacity - b_.cursor) return false;
    std::memcpy(b_.data + b_.cursor, text, static_cast<std::size_t>(n));
    // The terminator is written separately, so text need not have one at position n, as with an
    // annotation that fills its array.
    b_.data[b_.cursor + n] = 0;
    b_.cursor += n + 1;
    return true;
  }
  // The text of a null string value: length 0 (XDR: and an empty string).
  bool put_no_text() { return put_long(0) && (!xdr_ || word(0)); }
  bool put_date(const TQ_DATETIME& v) {
    if (!xdr_) return raw(&v, kDateImage);
    const std::int32_t fields[9] = {v.tm_sec, v.tm_min, v.tm_hour,
                                    v.tm_mday, v.tm_mon, v.tm_year, v.tm_wday, v.tm_yday,
                                    v.tm_isdst};
    for (const std::int32_t f : fields) {
      if (!put_long(f)) return false;
    }
    return true;
  }
  // Opaque bytes: XDR pads them to a multiple of 4.
  bool put_opaque(const void* data, std::int32_t n) { return xdr_ ? padded(data, n) : raw(data, n); }
  // Bytes without padding (blob pieces).
  bool put_bytes(const void* data, std::int32_t n) { return raw(data, n); }

 private:
  bool word(std::uint32_t v) {
    // Comparing with the remaining room, instead of adding to the cursor, keeps the test free of
    // overflow.
    if (4 > b_.capacity - b_.cursor) return false;
    if (xdr_) v = to_xdr(v);
    std::memcpy(b_.data + b_.cursor, &v, 4);
    b_.cursor += 4;
    return true;
  }
  bool raw(const void* data, std::int32_t n) {
    if (n > b_.capacity - b_.cursor) return false;
    if (n > 0) std::memcpy(b_.data + b_.cursor, data, static_cast<std::size_t>(n));
    b_.cursor += n;
    return true;
  }
  bool padded(const void* data, std::int32_t n) {
    const std::int32_t pad = pad4(n);
    // Data and padding are tested together, so an item is written whole or not at all.
    if (n > b_.capacity - b_.cursor - pad) return false;
    if (n > 0) std::memcpy(b_.data + b_.cursor, data, static_cast<std::size_t>(n));
    // Zeroed so that old contents of the buffer do not travel as padding.
    std::memset(b_.data + b_.cursor + n, 0, static_cast<std::size_t>(pad));
    b_.cursor += n + pad;
    return true;
  }

  SB_BUFFER& b_;
  bool xdr_;
};

// Writes the id, point count, entity, annotation text if there is one, length and bytes, in the
// order read_shape takes them. Nothing on the wire says whether a text is present, so the
// receiving record must have an annotation exactly when this one does.
bool write_shape(Writer& w, const TQS_COMP_FEATURE& f) {
  const std::int32_t length = TQS_get_compressed_buffer_size(&f);
  // The size that the shape reports must lie within its allocated buffer, or bytes beyond it would
  // be copied.
  if (length < 0 || length > f.capacity || (length > 0 && f.buffer == nullptr)) return false;
  if (!w.put_ulong(static_cast<std::uint32_t>(f.shape.fid)) || !w.put_long(f.shape.numofpts) ||
      !w.put_short(f.shape.entity)) {
    return false;
  }
  if (f.anno != nullptr && !w.put_text(f.anno->text, anno_length(f))) return false;
  return w.put_long(length) && w.put_opaque(f.buffer, length);
}

// 0, or -1 for an unknown type (with its message), -65 for a missing value, -10.
int write_value(Writer& w, const TQ_COLUMN_DEF& column, const void* value) {
  if (value == nullptr && column.column_type != TQ_STRING) return TQ_NULL_ARGUMENT;
  bool ok = true;
  switch (column.column_type) {
    case TQ_SMALLINT: {
      std::int16_t v;
      // Copied with memcpy because a value pointer may be unaligned, for instance when a raw fetch
      // left it pointing into packed data.
      std::memcpy(&v, value, sizeof v);
      ok = w.put_short(v);
      break;
    }
    case TQ_INTEGER:
    case TQ_RASTER: {  // a raster travels as the first word of its value
      std::int32_t v;
      std::memcpy(&v, value, sizeof v);
      ok = w.put_long(v);
      break;
    }
    case TQ_FLOAT: {
      float v;
      std::memcpy(&v, value, sizeof v);
      ok = w.put_float(v);
      break;
    }
    case TQ_DOUBLE: {
      double v;
      std::memcpy(&v, value, sizeof v);
      ok = w.put_double(v);
      break;
    }
    case TQ_STRING:
      if (value == nullptr) {
        ok = w.put_no_text();
      } else {
        const auto* text = static_cast<const char*>(value);
        const std::size_t n = std::strlen(text);
        // Keeps n + 1, the length with its terminator, within 32 bits.
        ok = n < static_cast<std::size_t>(INT32_MAX - 1) &&
             w.put_text(text, static_cast<std::int32_t>(n));
      }
      break;
    case TQ_DATE: {
      TQ_DATETIME v;
      std::memcpy(&v, value, sizeof v);
      ok = w.put_date(v);
      break;
    }
    case TQ_SHAPE:
      ok = write_shape(w, *static_cast<const TQS_COMP_FEATURE*>(value));
      break;
    default:
      std::fprintf(stderr, "SB_put_row()::Invalid data column type (%ld)\n",
                   static_cast<long>(column.column_type));
      return TQ_FAILURE;
  }
  return ok ? 0 : TQ_NET_FAILURE;
}

// Keeps the XDR stream's position at the cursor.
void sync(SB_BUFFER& b) {
  if (b.encoding == SB_XDR && b.xdr_made) xdr_setpos(&b.xdr, static_cast<u_int>(b.cursor));
}

// Back to a cursor an unfinished put started from.
void rewind(SB_BUFFER& b, std::int32_t to) {
  b.cursor = to;
  sync(b);
}

// Closes the open blob: its length into its slot (XDR after the padding, whose room the
// pieces kept).
bool close_blob(SB_BUFFER& b) {
  const std::int32_t length = b.cursor - b.blob_slot - 4;
  std::uint32_t word = static_cast<std::uint32_t>(length);
  if (b.encoding == SB_XDR) {
    const std::int32_t pad = pad4(length);
    if (pad > b.capacity - b.cursor) return false;
    std::memset(b.data + b.cursor, 0, static_cast<std::size_t>(pad));
    b.cursor += pad;
    // The stored length leaves out the padding, which the reader works out again from it.
    word = to_xdr(word);
  }
  std::memcpy(b.data + b.blob_slot, &word, 4);
  b.blob_slot = -1;
  // Counts the padding too, so that it is sent and the next item starts behind it.
  b.bytes_used = b.cursor;
  sync(b);
  return true;
}

// ---- Reading --------------------------------------------------------------------------

// Takes values from the received bytes of a fetch buffer; nothing is read past them.
class Reader {
 public:
  // Bounded by end and not by capacity, so leftovers from an earlier, longer frame are out of
  // reach. A failed get may leave the cursor partway through a value.
  explicit Reader(SB_BUFFER& b) : b_(b), xdr_(b.encoding == SB_XDR) {}

  bool get_long(std::int32_t* v) {
    std::uint32_t u;
    if (!word(&u)) return false;
    *v = static_cast<std::int32_t>(u);
    return true;
  }
  bool get_ulong(std::uint32_t* v) { return word(v); }
  bool get_short(std::int16_t* v) {
    if (!xdr_) return raw(v, 2);
    std::uint32_t u;
    if (!word(&u)) return false;
    *v = static_cast<std::int16_t>(static_cast<std::int32_t>(u));
    return true;
  }
  bool get_float(float* v) {
    std::uint32_t u;
    if (!word(&u)) return false;
    std::memcpy(v, &u, 4);
    return true;
  }
  bool get_double(double* v) {
    if (!xdr_) return raw(v, 8);
    std::uint32_t high, low;
    if (!word(&high) || !word(&low)) return false;
    const std::uint64_t bits = (static_cast<std::uint64_t>(high) << 32) | low;
    std::memcpy(v, &bits, 8);
    return true;
  }
  bool get_date(TQ_DATETIME* v) {
    if (!xdr_) return raw(v, kDateImage);
    // The order must match the array in put_date, as the fields have no names on the wire.
    std::int32_t* fields[9] = {&v->tm_sec,  &v->tm_min,  &v->tm_hour, &v->tm_mday, &v->tm_mon,
                               &v->tm_year, &v->tm_wday, &v->tm_yday, &v->tm_isdst};
    for (std::int32_t* f : fields) {
      if (!get_long(f)) return false;
    }
    return true;
  }
  // A text into room bytes (its terminator included); a longer one fails.
  bool get_text(char* room, std::int32_t width) {
    std::int32_t length = 0;
    // The length includes the terminator, so a text that fills width bytes exactly is still
    // accepted.
    if (!get_long(&length) || length < 0 || length > width) return false;
    if (xdr_) {
      std::uint32_t n = 0;
      // XDR sends the string's own count as a second word. It is tested on its own, because it is
      // what sizes the copy, and one byte of room stays for the terminator.
      if (!word(&n) || n > static_cast<std::uint32_t>(vek::xdr::kStringMax) ||
          n > static_cast<std::uint32_t>(width - 1)) {
        return false;
      }
      const auto count = static_cast<std::int32_t>(n);
      if (count + pad4(count) > left()) return false;
      std::memcpy(room, b_.data + b_.cursor, static_cast<std::size_t>(count));
      room[count] = '\0';
      b_.cursor += count + pad4(count);
      return true;
    }
    if (length == 0) {
      room[0] = '\0';
      return true;
    }
    if (!raw(room, length)) return false;
    // Raw text brings its terminator along; without one in its last byte, later string calls would
    // run past the buffer.
    return room[length - 1] == '\0';
  }
  // Raw only: the text in place (its terminator checked); a null string is an empty text.
  bool point_text(const char** text) {
    std::int32_t length = 0;
    if (!get_long(&length) || length < 0 || length > left()) return false;
    if (length == 0) {
      *text = "";
      return true;
    }
    const auto* at = reinterpret_cast<const char*>(b_.data + b_.cursor);
    // The text is used where it lies, so the terminator must be found inside the received bytes
    // before the pointer is given out.
    if (at[length - 1] != '\0') return false;
    *text = at;
    b_.cursor += length;
    return true;
  }
  // Raw only: steps over n bytes, giving where they start.
  bool point(void** at, std::int32_t n) {
    if (n > left()) return false;
    *at = b_.data + b_.cursor;
    b_.cursor += n;
    return true;
  }
  bool get_opaque(void* room, std::int32_t n) {
    const std::int32_t pad = xdr_ ? pad4(n) : 0;
    // The padding has to be present as well, or the cursor could step beyond end.
    if (n > left() - pad) return false;
    if (n > 0) std::memcpy(room, b_.data + b_.cursor, static_cast<std::size_t>(n));
    b_.cursor += n + pad;
    return true;
  }
  std::int32_t left() const { return b_.end - b_.cursor; }

 private:
  bool word(std::uint32_t* v) {
    if (4 > left()) return false;
    std::memcpy(v, b_.data + b_.cursor, 4);
    if (xdr_) *v = from_xdr(*v);
    b_.cursor += 4;
    return true;
  }
  bool raw(void* v, std::int32_t n) {
    if (n > left()) return false;
    std::memcpy(v, b_.data + b_.cursor, static_cast<std::size_t>(n));
    b_.cursor += n;
    return true;
  }

  SB_BUFFER& b_;
  bool xdr_;
};

// The shape record is reused from row to row, so fields that are not sent are cleared and the
// buffer is sized for each shape.
int read_shape(Reader& r, TQS_COMP_FEATURE& f, std::int32_t flags) {
  std::uint32_t fid = 0;
  std::int32_t points = 0;
  std::int16_t entity = 0;
  if (!r.get_ulong(&fid) || !r.get_long(&points) || !r.get_short(&entity)) return TQ_NET_FAILURE;
  f.shape.fid = static_cast<std::int32_t>(fid);
  f.shape.numofpts = points;
  f.shape.entity = entity;
  if (f.anno != nullptr && !r.get_text(f.anno->text, TQ_ANNO_TEXT_SIZE)) return TQ_NET_FAILURE;
  // The wire does not carry these; stale ones from the record's last shape must not stay.
  f.shape.envelope = ENVELOPE{};
  f.shape.minz = f.shape.maxz = f.shape.minm = f.shape.maxm = 0;
  f.shape.area = 0;
  f.shape.length = 0;
  std::int32_t length = 0;
  // Testing against the remaining bytes before allocating keeps a false length from asking for a
  // huge block.
  if (!r.get_long(&length) || length < 0 || length > r.left()) return TQ_NET_FAILURE;
  if (length > 0) {
    const int rc = TQS_comp_feature_alloc_by_size(&f, flags, length);
    if (rc != 0) return rc;
  }
  return r.get_opaque(f.buffer, length) ? 0 : TQ_NET_FAILURE;
}

// One present value: raw values are pointed at in place, XDR values decoded into the
// column's buffer; shapes go into the column's shape record in both.
int read_value(SB_BUFFER& b, Reader& r, const TQS_ROW_POINTERS& row, std::int16_t k) {
  const TQ_COLUMN_DEF& column = row.columns[k];
  const bool xdr = b.encoding == SB_XDR;
  void* own = row.buffers != nullptr ? row.buffers[k] : nullptr;
  if ((xdr || column.column_type == TQ_SHAPE) && own == nullptr) return TQ_NULL_ARGUMENT;
  // A reference to the row's entry, so the assignments below repoint the record itself.
  void*& value = row.values[k];
  // Shared by the types of fixed size. Raw steps over raw_size bytes and points at them; XDR runs
  // decode into the column's own buffer.
  auto fixed = [&](std::int32_t raw_size, auto&& decode) {
    if (!xdr) return r.point(&value, raw_size) ? 0 : TQ_NET_FAILURE;
    value = own;
    return decode() ? 0 : TQ_NET_FAILURE;
  };
  switch (column.column_type) {
    case TQ_SMALLINT:
      return fixed(2, [&] { return r.get_short(static_cast<std::int16_t*>(own)); });
    case TQ_INTEGER:
    case TQ_RASTER:
      return fixed(4, [&] { return r.get_long(static_cast<std::int32_t*>(own)); });
    case TQ_FLOAT:
      return fixed(4, [&] { return r.get_float(static_cast<float*>(own)); });
    case TQ_DOUBLE:
      return fixed(8, [&] { return r.get_double(static_cast<double*>(own)); });
    case TQ_DATE:
      return fixed(kDateImage, [&] { return r.get_date(static_cast<TQ_DATETIME*>(own)); });
    case TQ_STRING: {
      if (!xdr) {
        const char* text = nullptr;
        if (!r.point_text(&text)) return TQ_NET_FAILURE;
        // The constness is dropped to fit the record, but a null string gives a literal here, so
        // the value must not be written through or freed.
        value = const_cast<char*>(text);
        return 0;
      }
      value = own;
      // The same size + 1 bytes that TQS_allocate_row_pointers gives a string column.
      const std::int32_t width = std::max(column.size, 0) + 1;
      return r.get_text(static_cast<char*>(own), width) ? 0 : TQ_NET_FAILURE;
    }
    case TQ_SHAPE: {
      value = own;
      const std::int32_t flags = row.shape_flags != nullptr ? row.shape_flags[k] : 0;
      return read_shape(r, *static_cast<TQS_COMP_FEATURE*>(own), flags);
    }
    default:
      std::fprintf(stderr, "SB_get_row()::Invalid data column type (%ld)\n",
                   static_cast<long>(column.column_type));
      return TQ_FAILURE;
  }
}

// The blob length word at an offset of the received bytes.
std::int32_t blob_length_at(const SB_BUFFER& b, std::int32_t at) {
  std::int32_t v;
  std::memcpy(&v, b.data + at, 4);
  return b.encoding == SB_XDR ? static_cast<std::int32_t>(ntohl(static_cast<std::uint32_t>(v))) : v;
}

// Notes where the blob at the cursor starts and steps over it; false when it runs past the
// received bytes.
bool take_blob(SB_BUFFER& b, std::int16_t column) {
  if (b.end - b.cursor < 4) return false;
  const std::int32_t at = b.cursor;
  const std::int32_t length = blob_length_at(b, at);
  // Summed in 64 bits so that a huge length cannot wrap around and pass the test. An XDR blob of 5
  // bytes spans 4 + 5 + 3 = 12.
  const std::int64_t span = 4 + static_cast<std::int64_t>(length) +
                            (b.encoding == SB_XDR ? pad4(length) : 0);
  if (length < 0 || span > b.end - at) return false;
  b.blob_positions[static_cast<std::size_t>(column)] = at;
  b.cursor = at + static_cast<std::int32_t>(span);
  sync(b);
  return true;
}

// After the buffer's last row: the blobs that open the next buffer.
void note_carried(SB_BUFFER& b) {
  b.carried.clear();
  for (const std::int16_t c : b.row_blobs) {
    if (b.blob_positions[static_cast<std::size_t>(c)] < 0 || c == b.partial_blob_column) {
      b.carried.push_back(c);
    }
  }
}

// The flag stays until the next reset, so later gets fail at once instead of reading on from a
// wrong position.
int refuse_row(SB_BUFFER& b) {
  b.failed = true;
  return TQ_NET_FAILURE;
}

// Marks the transport as failed too, because the position within the channel's bytes can no longer
// be relied on.
int fail_channel(CHANNEL* channel) {
  if (vek::ch::Transport* t = vek::ch::transport_of(channel); t != nullptr) t->mark_failed();
  return TQ_NET_FAILURE;
}

// A row without columns needs no arrays.
bool row_complete(const TQS_ROW_POINTERS* row) {
  return row->column_count <= 0 ||
         (row->columns != nullptr && row->indicators != nullptr && row->values != nullptr);
}

}  // namespace

extern "C" {

// The threshold may not exceed the capacity, and an object_limit of 0 means no limit. The data
// memory is not made here but at first use, so running out of it shows up in a later call.
int SB_init(int direction, int threshold, int capacity, int object_limit, int encoding,
            SB_BUFFER** buffer) {
  if (threshold < 0 || capacity < 0 || object_limit < 0 || capacity < threshold ||
      buffer == nullptr || (direction != SB_FETCH && direction != SB_INSERT) ||
      (encoding != SB_RAW && encoding != SB_XDR)) {
    return TQ_INVALID_ARGUMENT;
  }
  auto* b = new (std::nothrow) SB_BUFFER;
  if (b == nullptr) return TQ_SHARED_REGION_EXISTS;
  b->direction = static_cast<std::int16_t>(direction);
  b->threshold = threshold;
  b->capacity = capacity;
  b->capacity_as_created = capacity;
  b->object_limit = object_limit;
  b->encoding = encoding;
  *buffer = b;
  return 0;
}

void SB_free(SB_BUFFER* buffer) {
  if (buffer == nullptr) return;
  free_data(*buffer);
  delete buffer;
}

int SB_reset(SB_BUFFER* buffer) {
  if (buffer == nullptr) return TQ_INVALID_ARGUMENT;
  reset(*buffer);
  return 0;
}

// Works on an empty buffer only. The data block is kept, so turning to fetch must make the blob
// table here: ensure_data returns early once data exists.
int SB_set_type(SB_BUFFER* buffer, int direction) {
  if (buffer == nullptr || (direction != SB_FETCH && direction != SB_INSERT)) {
    return TQ_INVALID_ARGUMENT;
  }
  if (buffer->bytes_used != 0) return TQ_FAILURE;
  if (buffer->direction == direction) return 0;
  if (direction == SB_FETCH && buffer->data != nullptr) {
    try {
      buffer->blob_positions.assign(kBlobTable, -1);
    } catch (const std::bad_alloc&) {
      return TQ_SHARED_REGION_EXISTS;
    }
  } else {
    buffer->blob_positions = {};
  }
  buffer->direction = static_cast<std::int16_t>(direction);
  // Comes after the new direction is set, since the XDR stream is rebuilt for encoding or decoding
  // according to it.
  reset(*buffer);
  return 0;
}

int SB_set_last_buffer(SB_BUFFER* buffer) {
  if (buffer == nullptr) return TQ_INVALID_ARGUMENT;
  if (buffer->direction != SB_INSERT) return TQ_WRONG_BUFFER_DIRECTION;
  buffer->last = 1;
  return 0;
}

int SB_set_error(SB_BUFFER* buffer, int code) {
  if (buffer == nullptr) return TQ_INVALID_ARGUMENT;
  if (buffer->direction != SB_INSERT) return TQ_WRONG_BUFFER_DIRECTION;
  // A nonzero status makes SB_send_buffer send just that status, and SB_receive_buffer returns it
  // as its result.
  buffer->status = code;
  return 0;
}

int SB_is_out_of_band(const SB_BUFFER* buffer) { return buffer ? buffer->out_of_band : 0; }
int SB_is_last(const SB_BUFFER* buffer) { return buffer ? buffer->last : 0; }
int SB_is_empty(const SB_BUFFER* buffer) { return buffer && buffer->object_count == 0 ? 1 : 0; }
int16_t SB_get_partial_blob_column_id(const SB_BUFFER* buffer) {
  return buffer ? buffer->partial_blob_column : static_cast<std::int16_t>(-1);
}
int SB_get_object_count(const SB_BUFFER* buffer) { return buffer ? buffer->object_count : 0; }
int SB_get_bytes_used(const SB_BUFFER* buffer) { return buffer ? buffer->bytes_used : 0; }

// Adds a whole row or nothing. TQ_BUFFER_FULL means the row may fit after this buffer has been
// sent and reset, while TQ_OUT_OF_BAND means it is too large even for an empty one and must go by
// itself.
int SB_put_row(TQS_ROW_POINTERS* row, int limited, SB_BUFFER* buffer) {
  if (row == nullptr || buffer == nullptr || !row_complete(row) ||
      (row->extra_count > 0 && row->extras == nullptr)) {
    return TQ_INVALID_ARGUMENT;
  }
  SB_BUFFER& b = *buffer;
  if (b.direction != SB_INSERT) return TQ_WRONG_BUFFER_DIRECTION;
  if (const int rc = ensure_data(b); rc != 0) return rc;
  // A row cannot start while a blob is still open.
  if (b.blob_slot >= 0 || (b.partial_blob_column >= 0 && b.bytes_used > 0)) return TQ_BUFFER_FULL;
  const std::int64_t size = row_size(*row, b.encoding == SB_XDR);
  // The size is an upper bound, so a row that would just fit can still be turned away.
  if (size >= 0 && size > b.capacity - b.bytes_used) {
    if (b.bytes_used == 0 && b.object_count == 0) {
      b.out_of_band = 1;
      return TQ_OUT_OF_BAND;
    }
    return TQ_BUFFER_FULL;
  }
  if (limited != 0 &&
      (b.bytes_used > b.threshold || (b.object_limit > 0 && b.object_count >= b.object_limit))) {
    return TQ_BUFFER_FULL;
  }
  const std::int32_t start = b.cursor;
  Writer w(b);
  bool ok = true;
  // All indicators go ahead of the values, so the reader knows which columns have bytes before it
  // reaches them.
  for (std::int16_t k = 0; k < row->column_count && ok; ++k) ok = w.put_short(row->indicators[k]);
  for (std::int16_t k = 0; k < row->extra_count && ok; ++k) ok = w.put_long(row->extras[k]);
  bool blobs = false;
  int rc = ok ? 0 : TQ_NET_FAILURE;
  for (std::int16_t k = 0; k < row->column_count && rc == 0; ++k) {
    if (row->indicators[k] != TQS_INDICATOR_VALUE) continue;
    if (row->columns[k].column_type == TQ_BLOB) {
      // Blob bytes come after the row through SB_put_blob; the return code below asks the caller
      // for them.
      blobs = true;
      continue;
    }
    rc = write_value(w, row->columns[k], row->values[k]);
  }
  if (rc != 0) {
    rewind(b, start);
    return rc;
  }
  b.bytes_used = b.cursor;
  sync(b);
  ++b.object_count;
  return blobs ? TQ_BLOB_VALUES_FOLLOW : 0;
}

// The first piece reserves a length word, later pieces append, and the last one fills the word in.
// A piece is taken whole or refused whole, so after TQ_BUFFER_FULL the caller repeats the same
// piece in the next buffer.
int SB_put_blob(int32_t length, const void* data, int16_t column, int16_t part,
                SB_BUFFER* buffer) {
  if (buffer == nullptr || length < 0 || (data == nullptr && length > 0 && part != SB_LAST_PIECE)) {
    return TQ_INVALID_ARGUMENT;
  }
  SB_BUFFER& b = *buffer;
  if (b.direction != SB_INSERT) return TQ_WRONG_BUFFER_DIRECTION;
  if (const int rc = ensure_data(b); rc != 0) return rc;
  const bool open = b.blob_slot >= 0;
  const bool continuing = open && column == b.partial_blob_column;
  // One blob must be finished before another column's begins.
  if (open && !continuing) return TQ_INVALID_ARGUMENT;
  // This buffer's part of the column's blob was closed by a piece that did not fit.
  if (!open && b.partial_blob_column >= 0) return TQ_BUFFER_FULL;
  // A last piece without data just closes the blob, which helps when the end is noticed only after
  // the final bytes were put.
  if (data == nullptr) length = 0;
  // XDR also keeps room for the padding that closing the blob may need.
  const std::int64_t so_far = continuing ? b.cursor - b.blob_slot - 4 : 0;
  std::int64_t needed = static_cast<std::int64_t>(length) + (continuing ? 0 : 4);
  // Depends on the blob's total length, not the piece's: with 6 bytes held and 3 more, the total
  // of 9 needs 3 bytes of padding, so 6 are needed in all.
  if (b.encoding == SB_XDR) needed += pad4(so_far + length);
  if (needed > b.capacity - b.bytes_used) {
    if (b.object_count > 0 || b.bytes_used > 0) {
      // The rest opens the next buffer: the receiver learns it from the partial column.
      b.partial_blob_column = column;
      // Closing gives the part in this buffer its own length and padding, so the receiver can take
      // it as a complete item.
      if (continuing && !close_blob(b)) return TQ_NET_FAILURE;
    }
    return TQ_BUFFER_FULL;
  }
  Writer w(b);
  if (!continuing) {
    b.partial_blob_column = column;
    b.blob_slot = b.cursor;
    // A placeholder, since the length is not known until close_blob.
    if (!w.put_long(0)) return TQ_NET_FAILURE;
  }
  if (!w.put_bytes(data, length)) return TQ_NET_FAILURE;
  b.bytes_used = b.cursor;
  sync(b);
  if (part == SB_LAST_PIECE) {
    if (!close_blob(b)) return TQ_NET_FAILURE;
    // Clearing the column marks the blob as complete; until then it would be announced as
    // continuing in the next buffer.
    b.partial_blob_column = -1;
  }
  return 0;
}

// Takes the indicators, the extras, the plain values and then the row's blobs, in the order they
// were put. TQ_BUFFER_EMPTY asks for another receive, while TQ_FINISHED says that this was the
// last buffer.
int SB_get_row(SB_BUFFER* buffer, TQS_ROW_POINTERS* row) {
  if (buffer == nullptr || row == nullptr || !row_complete(row) ||
      (row->extra_count > 0 && row->extras == nullptr)) {
    return TQ_INVALID_ARGUMENT;
  }
  SB_BUFFER& b = *buffer;
  if (b.direction != SB_FETCH) return TQ_WRONG_BUFFER_DIRECTION;
  if (b.failed) return TQ_NET_FAILURE;
  if (b.out_of_band != 0) return TQ_OUT_OF_BAND;
  if (b.object_count == 0) return b.last != 0 ? TQ_FINISHED : TQ_BUFFER_EMPTY;
  if (b.data == nullptr) return refuse_row(b);
  for (std::int16_t k = 0; k < row->column_count; ++k) {
    // The types are tested before anything is taken, so an unknown one leaves the buffer where it
    // was.
    if (!known_type(row->columns[k].column_type)) {
      std::fprintf(stderr, "SB_get_row()::Invalid data column type (%ld)\n",
                   static_cast<long>(row->columns[k].column_type));
      return TQ_FAILURE;
    }
  }
  const auto n = static_cast<std::size_t>(std::max<std::int16_t>(row->column_count, 0));
  // Tables wider than the first size need more entries, because take_blob stores by column number.
  if (b.blob_positions.size() < n) b.blob_positions.resize(n, -1);
  clear_positions(b);
  Reader r(b);
  for (std::size_t k = 0; k < n; ++k) {
    if (!r.get_short(&row->indicators[k])) return refuse_row(b);
  }
  for (std::int16_t k = 0; k < row->extra_count; ++k) {
    if (!r.get_long(&row->extras[k])) return refuse_row(b);
  }
  for (std::int16_t k = 0; k < row->column_count; ++k) {
    const std::int16_t indicator = row->indicators[k];
    const std::int32_t type = row->columns[k].column_type;
    if (type == TQ_BLOB) {
      // Just noted here: the blobs lie behind all the other values, so they are located after this
      // loop.
      if (indicator == TQS_INDICATOR_VALUE) b.row_blobs.push_back(k);
      row->values[k] = nullptr;
      continue;
    }
    if (indicator == TQS_INDICATOR_NULL) {
      row->values[k] = nullptr;
      continue;
    }
    if (indicator != TQS_INDICATOR_VALUE) continue;  // a shape that was not sent
    const int rc = read_value(b, r, *row, k);
    if (rc == TQ_NET_FAILURE) return refuse_row(b);
    if (rc != 0) return rc;
  }
  for (const std::int16_t c : b.row_blobs) {
    if (b.cursor >= b.end) break;  // the rest of the row's blobs open the next buffer
    if (!take_blob(b, c)) return refuse_row(b);
    if (b.encoding == SB_RAW) {
      // Points at the blob's 4-byte length word, with its bytes behind it. For XDR the value stays
      // null and the blob is reached through SB_get_blob.
      row->values[c] = b.data + b.blob_positions[static_cast<std::size_t>(c)];
    }
  }
  sync(b);
  --b.object_count;
  // The count has already gone down, so this runs for the last row alone, the one whose blobs can
  // run on into the next buffer.
  if (b.object_count == 0) note_carried(b);
  return 0;
}

// Copies one blob of the current row. When a blob continues, the caller receives the next buffer
// and calls again with the same row, before the next SB_get_row clears the positions.
int SB_get_blob(SB_BUFFER* buffer, TQS_ROW_POINTERS* row, int16_t column, TQ_BLOB_INFO* blob) {
  if (buffer == nullptr || row == nullptr || blob == nullptr || !row_complete(row) ||
      column < 0 || column >= row->column_count) {
    return TQ_INVALID_ARGUMENT;
  }
  SB_BUFFER& b = *buffer;
  if (b.direction != SB_FETCH) return TQ_WRONG_BUFFER_DIRECTION;
  if (row->indicators[column] == TQS_INDICATOR_NULL) return TQ_NULL_VALUE;
  if (row->columns[column].column_type != TQ_BLOB) return TQ_INVALID_COLUMN_TYPE;
  if (b.failed) return TQ_NET_FAILURE;
  const auto c = static_cast<std::size_t>(column);
  if (b.out_of_band != 0 || c >= b.blob_positions.size() || b.blob_positions[c] < 0) {
    blob->length = 0;
    return TQ_BLOB_NOT_IN_BUFFER;
  }
  // Checked against the received bytes when the row was taken.
  const std::int32_t at = b.blob_positions[c];
  const std::int32_t length = blob_length_at(b, at);
  if (blob->data == nullptr) {
    // The extra byte keeps the request above 0, so an empty blob still gets non-null data. The
    // block comes from malloc and is the caller's to free.
    blob->data = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(length) + 1));
    if (blob->data == nullptr) return TQ_SHARED_REGION_EXISTS;
  } else if (length > blob->length) {
    return TQ_INVALID_ARGUMENT;
  }
  if (length > 0) std::memcpy(blob->data, b.data + at + 4, static_cast<std::size_t>(length));
  blob->length = length;
  // Here the code comes with bytes: this part has been copied and the rest opens the next buffer.
  // That applies only once the buffer's last row has been taken.
  return b.object_count == 0 && column == b.partial_blob_column ? TQ_BLOB_NOT_IN_BUFFER : 0;
}

// Sends the status, bytes used, row count, partial column, last flag and out-of-band flag, then
// the data. The buffer is not emptied, so the caller resets it before filling it again.
int SB_send_buffer(CHANNEL* channel, SB_BUFFER* buffer) {
  if (channel == nullptr || buffer == nullptr) return TQ_INVALID_ARGUMENT;
  const SB_BUFFER& b = *buffer;
  if (CH_write_long(channel, b.status) != 0) return TQ_NET_FAILURE;
  // An error frame ends after its status, and the receiver stops reading at the same point.
  if (b.status != 0) return CH_flush(channel) == 0 ? 0 : TQ_NET_FAILURE;
  if (CH_write_long(channel, b.bytes_used) != 0 || CH_write_long(channel, b.object_count) != 0 ||
      CH_write_short(channel, b.partial_blob_column) != 0 || CH_write_long(channel, b.last) != 0 ||
      CH_write_long(channel, b.out_of_band) != 0) {
    return TQ_NET_FAILURE;
  }
  // A header-only frame goes out with what follows it (the out-of-band row, or the read).
  if (b.out_of_band != 0 || b.bytes_used <= 0) return 0;
  if (CH_write_block(channel, b.data, b.bytes_used) != 0) return TQ_NET_FAILURE;
  return CH_flush(channel) == 0 ? 0 : TQ_NET_FAILURE;
}

// Replaces the contents of a fetch buffer, so raw values taken from the previous frame become
// invalid.
int SB_receive_buffer(CHANNEL* channel, SB_BUFFER* buffer) {
  if (channel == nullptr || buffer == nullptr) return TQ_INVALID_ARGUMENT;
  SB_BUFFER& b = *buffer;
  if (b.direction != SB_FETCH) return TQ_WRONG_BUFFER_DIRECTION;
  // Copied before the reset clears it. After an out-of-band frame nothing is carried, since that
  // row came whole over the channel.
  const std::vector<std::int16_t> carried = b.out_of_band != 0 ? std::vector<std::int16_t>{}
                                                                : b.carried;
  reset(b);
  if (const int rc = ensure_data(b); rc != 0) return rc;
  std::int32_t status = 0, used = 0, count = 0, last = 0, out_of_band = 0;
  std::int16_t partial = -1;
  if (CH_read_long(channel, &status) != 0) return TQ_NET_FAILURE;
  if (status != 0) {
    b.status = status;
    return status;
  }
  if (CH_read_long(channel, &used) != 0 || CH_read_long(channel, &count) != 0 ||
      CH_read_short(channel, &partial) != 0 || CH_read_long(channel, &last) != 0 ||
      CH_read_long(channel, &out_of_band) != 0) {
    return TQ_NET_FAILURE;
  }
  // The block that follows is sized by the sender: one the buffer cannot hold leaves the
  // stream out of step.
  if (used < 0 || used > b.capacity || count < 0 || partial < -1) return fail_channel(channel);
  b.bytes_used = used;
  b.object_count = count;
  b.partial_blob_column = partial;
  b.last = last;
  b.out_of_band = out_of_band;
  if (out_of_band == 0 && used > 0) {
    if (CH_read_block(channel, b.data, used) != 0) return TQ_NET_FAILURE;
    // Set only once the block has arrived in full, so after a failed read there are no bytes to
    // take.
    b.end = used;
  }
  // Repeated after the one in reset, which covered 0 bytes, so that the XDR stream now spans the
  // new data.
  make_stream(b);
  if (out_of_band != 0) return 0;
  // The blobs the last buffer's last row left open come first.
  for (const std::int16_t c : carried) {
    // A frame may end before all carried blobs have begun; those keep position -1 and are carried
    // again below.
    if (b.cursor >= b.end) break;
    if (b.blob_positions.size() <= static_cast<std::size_t>(c)) {
      b.blob_positions.resize(static_cast<std::size_t>(c) + 1, -1);
    }
    if (!take_blob(b, c)) {
      b.failed = true;
      return fail_channel(channel);
    }
  }
  // Makes the carried blobs count as the current row's, so the next SB_get_row clears their
  // positions.
  b.row_blobs = carried;
  // A frame may hold blob pieces and no row at all. No SB_get_row would then note what is still
  // open, so a blob spanning three frames relies on this call in the second.
  if (b.object_count == 0) note_carried(b);
  return 0;
}

}  // extern "C"
