// The typed operations of the native transports: every value as its native image over the
// two byte primitives of the concrete transport. Readers that allocate use the C allocator;
// their callers free with free(). A count or length a reader has no room for is refused and
// fails the transport, so the rest of the peer's message is never taken for a new one.
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/system/result_codes.h"
#include "base/system/native_images.h"
#include "base/system/string_block.h"
#include "base/system/transport.h"
#include "base/system/wire_shared.h"
#include "vek/tqs_validate.h"
#include "vek/vek_codes.h"

namespace vek::ch {

namespace {

// Encodes one value into a stack buffer of exactly N bytes and sends it with a single put(). No
// length or tag goes ahead of the image, so the peer must call the matching reader with the same N
// at the same point of the message. The byte count that put() returns is folded to 0 for success.
template <std::size_t N, typename T>
int put_image(NativeTransport& t, const T& v) {
  std::array<std::uint8_t, N> bytes;
  image::encode(v, bytes);
  return t.put(bytes.data(), N) < 0 ? -1 : 0;
}

// The counterpart of put_image. Decoding starts only after all N bytes have arrived, so a failed
// read leaves v as it was.
template <std::size_t N, typename T>
int get_image(NativeTransport& t, T& v) {
  std::array<std::uint8_t, N> bytes;
  if (t.get(bytes.data(), N) < 0) return -1;
  image::decode(bytes, v);
  return 0;
}

// Sends n images back to back without a count; the receiver has to know n from elsewhere. A null
// array is accepted as long as n is zero or negative, in which case nothing is sent and the result
// is 0.
template <std::size_t N, typename T>
int put_images(NativeTransport& t, const T* v, std::int32_t n) {
  if (n > 0 && v == nullptr) return -1;
  for (std::int32_t k = 0; k < n; ++k) {
    if (put_image<N>(t, v[k]) != 0) return -1;
  }
  return 0;
}

// Fills v in order and stops at the first failed read. Elements before that point already hold
// received values, so after -1 the array may be partly overwritten.
template <std::size_t N, typename T>
int get_images(NativeTransport& t, T* v, std::int32_t n) {
  if (n > 0 && v == nullptr) return -1;
  for (std::int32_t k = 0; k < n; ++k) {
    if (get_image<N>(t, v[k]) != 0) return -1;
  }
  return 0;
}

// The self-describing form: a 32-bit count, then the images. Three elements with N = 16 take 4 +
// 48 = 52 bytes. get_list reads this layout back.
template <std::size_t N, typename T>
int put_list(NativeTransport& t, const T* v, std::int32_t n) {
  if (t.write_long(n) != 0) return -1;
  return put_images<N>(t, v, n);
}

// The count of a list, refused when it is negative or above room.
int get_count(NativeTransport& t, std::int32_t* n, std::int32_t room) {
  std::int32_t count = 0;
  if (n == nullptr || t.read_long(&count) != 0) return -1;
  // The elements of a refused list are still on their way and cannot be stored, so the transport
  // is failed rather than left in the middle of a message. Because *n is assigned only after this
  // check, a refused count never reaches the caller.
  if (count < 0 || count > room) return t.refuse();
  *n = count;
  return 0;
}

// Here room is the number of elements v can hold. *n is set before the images are read, so after a
// failure it may name elements that never arrived; the return code has to be looked at first.
template <std::size_t N, typename T>
int get_list(NativeTransport& t, T* v, std::int32_t* n, std::int32_t room) {
  if (get_count(t, n, room) != 0) return -1;
  return get_images<N>(t, v, *n);
}

// A text whose length travels first; 0 for null or empty.
int put_counted_text(NativeTransport& t, const char* text) {
  // The length includes the terminating zero: "abc" is announced as 4 and followed by 4 bytes.
  // Null and "" both become length 0 with no bytes after it, so the receiver cannot tell them
  // apart.
  const std::size_t length = text == nullptr || *text == '\0' ? 0 : std::strlen(text) + 1;
  // Checked before the length is written, so a text that is too long fails without putting
  // anything on the wire. The limit is the one get_counted_text applies on the other side.
  if (length > static_cast<std::size_t>(kAllocatedTextRoom)) return -1;
  const auto n = static_cast<std::int32_t>(length);
  if (t.write_long(n) != 0) return -1;
  return n > 0 && t.put(text, n) < 0 ? -1 : 0;
}

// Reads a counted text into a new allocation (null for length 0). oom is the code for a
// failed allocation.
int get_counted_text(NativeTransport& t, char** out, int oom) {
  *out = nullptr;
  std::int32_t n = 0;
  if (t.read_long(&n) != 0) return -1;
  // The length comes from the peer and is bounded here before it is used as an allocation size. A
  // negative value has to be stopped too, since the cast to size_t would turn it into a huge one.
  if (n < 0 || n > kAllocatedTextRoom) return t.refuse();
  if (n == 0) return 0;
  auto* text = static_cast<char*>(std::calloc(static_cast<std::size_t>(n), 1));
  if (text == nullptr) return oom;
  // The allocation is handed to *out only after the read has succeeded. On a failure it is freed
  // here and the caller keeps the null set at the start, with nothing to release.
  if (t.get(text, n) < 0) {
    std::free(text);
    return -1;
  }
  // Overwrites the last received byte, normally the sender's own zero, so the text is terminated
  // whatever the peer sent. n is at least 1 here because length 0 has already returned.
  text[n - 1] = '\0';
  *out = text;
  return 0;
}

}  // namespace

// The gate through which the typed writers send their bytes. It gives n on success, 0 when there
// is nothing to send and -1 otherwise. A transfer shorter than n counts as a failure, so callers
// need only test for a negative result. The failed() test comes first, so even an empty write
// reports -1 on a failed transport.
int NativeTransport::put(const void* data, std::int32_t n) {
  if (failed()) return -1;
  if (n <= 0) return 0;
  return write_bytes(data, n) == n ? n : -1;
}

// Mirrors put(): all n bytes or -1. After a short read the buffer may hold part of the data, which
// is why the decoding readers look at the result before they touch the bytes.
int NativeTransport::get(void* buffer, std::int32_t n) {
  if (failed()) return -1;
  if (n <= 0) return 0;
  return read_bytes(buffer, n) == n ? n : -1;
}

// Marks the transport failed and returns -1, so a reader can write "return refuse()". It is meant
// for input that arrived intact but cannot be accepted: the unread rest of the message would
// otherwise be taken for the next value.
int NativeTransport::refuse() {
  mark_failed();
  return -1;
}

// Scalars: their bytes as they lie in memory.
int NativeTransport::write_long(std::int32_t v) { return put(&v, 4) < 0 ? -1 : 0; }
// A null target is rejected before any byte is consumed. The bytes go straight into the caller's
// variable with no change of byte order, so both peers must lay out their scalars alike.
int NativeTransport::read_long(std::int32_t* v) { return v == nullptr || get(v, 4) < 0 ? -1 : 0; }
int NativeTransport::write_ulong(std::uint32_t v) { return put(&v, 4) < 0 ? -1 : 0; }
int NativeTransport::read_ulong(std::uint32_t* v) { return v == nullptr || get(v, 4) < 0 ? -1 : 0; }
int NativeTransport::write_short(std::int16_t v) { return put(&v, 2) < 0 ? -1 : 0; }
int NativeTransport::read_short(std::int16_t* v) { return v == nullptr || get(v, 2) < 0 ? -1 : 0; }
int NativeTransport::write_float(float v) { return put(&v, 4) < 0 ? -1 : 0; }
int NativeTransport::read_float(float* v) { return v == nullptr || get(v, 4) < 0 ? -1 : 0; }
int NativeTransport::write_lfloat(double v) { return put(&v, 8) < 0 ? -1 : 0; }
int NativeTransport::read_lfloat(double* v) { return v == nullptr || get(v, 8) < 0 ? -1 : 0; }

// No count travels with the values, so both sides must already agree on n. An empty array is a
// success without touching the transport.
int NativeTransport::write_lfloat_array(const double* v, std::int32_t n) {
  if (n <= 0) return 0;
  // The limit is divided by the element size instead of multiplying n first. That keeps n * 8
  // below from overflowing 32 bits and holds the transfer within kAllocatedTextRoom bytes.
  if (v == nullptr || n > kAllocatedTextRoom / 8) return -1;
  return put(v, n * 8) < 0 ? -1 : 0;
}
int NativeTransport::read_lfloat_array(double* v, std::int32_t n) {
  if (n <= 0) return 0;
  if (v == nullptr || n > kAllocatedTextRoom / 8) return -1;
  return get(v, n * 8) < 0 ? -1 : 0;
}
int NativeTransport::write_fid_array(const std::int32_t* v, std::int32_t n) {
  if (n <= 0) return 0;
  if (v == nullptr || n > kAllocatedTextRoom / 4) return -1;
  return put(v, n * 4) < 0 ? -1 : 0;
}
// Works like read_lfloat_array with 4-byte elements: n is agreed beforehand, and a count above
// kAllocatedTextRoom / 4 is turned down before anything is read.
int NativeTransport::read_fid_array(std::int32_t* v, std::int32_t n) {
  if (n <= 0) return 0;
  if (v == nullptr || n > kAllocatedTextRoom / 4) return -1;
  return get(v, n * 4) < 0 ? -1 : 0;
}

// Unlike the two array forms above, this one sends its own 16-bit count first. Counts of 1, 2 and
// 3 make messages of 4, 6 and 8 bytes.
int NativeTransport::write_short_array(std::int16_t n, const std::int16_t* v) {
  if (n > 0 && v == nullptr) return -1;
  if (write_short(n) != 0) return -1;
  return n > 0 && put(v, n * 2) < 0 ? -1 : 0;
}
int NativeTransport::read_short_array(std::int16_t* n, std::int16_t* v, std::int32_t room) {
  std::int16_t count = 0;
  if (n == nullptr || read_short(&count) != 0) return -1;
  // By now the count has been consumed and its values are next on the wire, so a receiver that
  // cannot store them has to fail the transport. A zero or negative count passes, is stored in *n,
  // and no values are read.
  if (count > room || (count > 0 && v == nullptr)) return refuse();
  *n = count;
  return count > 0 && get(v, count * 2) < 0 ? -1 : 0;
}

// Null is an error here, whereas write_dynamic_string sends it as length 0. Callers that allow
// missing strings therefore pass "" in place of null.
int NativeTransport::write_string(const char* text) {
  if (text == nullptr) return -1;
  return put_counted_text(*this, text);
}
// Reads a counted text into the caller's buffer. room includes the terminating zero: "abc" travels
// as length 4 and needs a room of at least 4. Length 0 gives an empty string, and a longer text is
// refused rather than cut short.
int NativeTransport::read_string(char* buffer, std::int32_t room) {
  std::int32_t n = 0;
  if (buffer == nullptr || room <= 0 || read_long(&n) != 0) return -1;
  if (n < 0 || n > room) return refuse();
  if (n == 0) {
    buffer[0] = '\0';
    return 0;
  }
  if (get(buffer, n) < 0) return -1;
  // Ends the string inside the received length even if the peer's last byte was not zero.
  buffer[n - 1] = '\0';
  return 0;
}
int NativeTransport::write_dynamic_string(const char* text) {
  return put_counted_text(*this, text);
}
// On success *text is either null, for length 0, or a new allocation that the caller frees. A
// previous value of *text is overwritten without being freed, so the caller has to release it
// first.
int NativeTransport::read_dynamic_string(char** text) {
  if (text == nullptr) return -1;
  return get_counted_text(*this, text, vek::kOutOfMemory);
}

int NativeTransport::write_date(const TQ_DATETIME* v) {
  return v == nullptr ? -1 : put_image<image::kDateSize>(*this, *v);
}
int NativeTransport::read_date(TQ_DATETIME* v) {
  return v == nullptr ? -1 : get_image<image::kDateSize>(*this, *v);
}

// Raw bytes with neither length nor type in front. The receiver must call read_block with the same
// n, or everything after it is read from the wrong position.
int NativeTransport::write_block(const void* data, std::int32_t n) {
  if (n > 0 && data == nullptr) return -1;
  return put(data, n) < 0 ? -1 : 0;
}
int NativeTransport::read_block(void* buffer, std::int32_t n) {
  if (n > 0 && buffer == nullptr) return -1;
  return get(buffer, n) < 0 ? -1 : 0;
}

// A segment is two 32-bit words, length and last, followed by the bytes. A segment of 100 bytes
// takes 108 on the wire, an empty one just the 8 of its header. last is carried through unchanged
// and not interpreted here.
int NativeTransport::write_blob_seg(const void* data, std::int32_t length, std::int32_t last) {
  if (length > 0 && data == nullptr) return -1;
  if (write_long(length) != 0 || write_long(last) != 0) return -1;
  return length > 0 && put(data, length) < 0 ? -1 : 0;
}
int NativeTransport::read_blob_seg(void* buffer, std::int32_t* length, std::int32_t* last,
                                   std::int32_t room) {
  std::int32_t n = 0;
  std::int32_t flag = 0;
  if (length == nullptr || last == nullptr) return -1;
  if (read_long(&n) != 0 || read_long(&flag) != 0) return -1;
  // Both header words have been read by now, so a segment that does not fit leaves its bytes
  // unread and must fail the transport. The caller's length and last are assigned only after this
  // test.
  if (n < 0 || n > room || (n > 0 && buffer == nullptr)) return refuse();
  *length = n;
  *last = flag;
  return n > 0 && get(buffer, n) < 0 ? -1 : 0;
}
// The native form has no end marker after the segments. Nothing is sent or awaited and the
// arguments are ignored; the result only tells whether the transport has already failed.
int NativeTransport::write_blob_end(std::int32_t, std::int32_t) { return failed() ? -1 : 0; }
int NativeTransport::read_blob_end(std::int32_t, std::int32_t) { return failed() ? -1 : 0; }

int NativeTransport::write_envp(const ENVELOPE* v) {
  return v == nullptr ? -1 : put_image<image::kEnvelopeSize>(*this, *v);
}
int NativeTransport::read_envp(ENVELOPE* v) {
  return v == nullptr ? -1 : get_image<image::kEnvelopeSize>(*this, *v);
}
int NativeTransport::write_pt3d(const POINT3D* v) {
  return v == nullptr ? -1 : put_image<image::kPoint3dSize>(*this, *v);
}
int NativeTransport::read_pt3d(POINT3D* v) {
  return v == nullptr ? -1 : get_image<image::kPoint3dSize>(*this, *v);
}

int NativeTransport::write_release(const RELEASE* v) {
  return v == nullptr ? -1 : put_image<image::kReleaseSize>(*this, *v);
}
// older must match the form the peer sends, because the two images differ in size and nothing on
// the wire says which one is coming. A wrong choice would shift every later read.
int NativeTransport::read_release(RELEASE* v, bool older) {
  if (v == nullptr) return -1;
  if (!older) return get_image<image::kReleaseSize>(*this, *v);
  std::array<std::uint8_t, image::kReleaseOldSize> bytes;
  if (get(bytes.data(), image::kReleaseOldSize) < 0) return -1;
  image::decode_release_old(bytes, *v);
  return 0;
}

// SQL construct: table count, the names as strings, the clause length and the clause. The
// native form is the same for both peers.
int NativeTransport::write_construct(const TQ_SQL_CONSTRUCT* v, bool) {
  const std::int32_t count = v == nullptr ? 0 : v->num_tables;
  if (count > 0 && v->tables == nullptr) return -1;
  if (write_long(count) != 0) return -1;
  for (std::int32_t k = 0; k < count; ++k) {
    if (write_string(v->tables[k] == nullptr ? "" : v->tables[k]) != 0) return -1;
  }
  return put_counted_text(*this, v == nullptr ? nullptr : v->where_clause);
}
// Both pointers are cleared before the first read, so whatever happens they are null or point to
// something allocated here. Nothing is freed on failure: tables already received stay in v for the
// caller to release. Running out of memory gives TQ_SERVER_OUT_OF_MEMORY, which callers pass on as
// distinct from -1.
int NativeTransport::read_construct(TQ_SQL_CONSTRUCT* v, bool) {
  if (v == nullptr) return -1;
  v->tables = nullptr;
  v->where_clause = nullptr;
  if (get_count(*this, &v->num_tables, kRecordListRoom) != 0) return -1;
  if (v->num_tables > 0) {
    v->tables = alloc_string_block(v->num_tables, kConstructNameRoom);
    if (v->tables == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
    for (std::int32_t k = 0; k < v->num_tables; ++k) {
      if (read_string(v->tables[k], kConstructNameRoom) != 0) return -1;
    }
  }
  return get_counted_text(*this, &v->where_clause, TQ_SERVER_OUT_OF_MEMORY);
}

int NativeTransport::write_column_def(std::int16_t n, const TQ_COLUMN_DEF* v, bool older) {
  if (n > 0 && v == nullptr) return -1;
  if (write_short(n) != 0) return -1;
  // The buffer is sized for the current form and only its first size bytes are used, so the older
  // image must not be the larger one. The length of the span handed to encode is what tells it
  // which form to produce.
  const std::size_t size = older ? image::kColumnDefOldSize : image::kColumnDefSize;
  std::array<std::uint8_t, image::kColumnDefSize> bytes;
  for (std::int16_t k = 0; k < n; ++k) {
    image::encode(v[k], std::span(bytes).first(size));
    if (put(bytes.data(), static_cast<std::int32_t>(size)) < 0) return -1;
  }
  return 0;
}
int NativeTransport::read_column_def(std::int16_t* n, TQ_COLUMN_DEF** v, bool older) {
  if (n == nullptr || v == nullptr) return -1;
  *v = nullptr;
  if (read_short(n) != 0) return -1;
  if (*n <= 0) return 0;
  auto* defs =
      static_cast<TQ_COLUMN_DEF*>(std::calloc(static_cast<std::size_t>(*n), sizeof(TQ_COLUMN_DEF)));
  if (defs == nullptr) return vek::kOutOfMemory;
  *v = defs;
  const std::size_t size = older ? image::kColumnDefOldSize : image::kColumnDefSize;
  std::array<std::uint8_t, image::kColumnDefSize> bytes;
  for (std::int16_t k = 0; k < *n; ++k) {
    if (get(bytes.data(), static_cast<std::int32_t>(size)) < 0) return -1;
    image::decode(std::span(bytes).first(size), defs[k]);
  }
  return 0;
}

// Query information, field by field: columns, the SQL construct, query type, by-clause,
// hints, log-file name and the final word.
int NativeTransport::write_query_info(const TQ_QUERYINFO* v) {
  static const TQ_QUERYINFO kEmpty{};
  const TQ_QUERYINFO& q = v == nullptr ? kEmpty : *v;
  if ((q.num_columns > 0 && q.columns == nullptr) || (q.num_hints > 0 && q.hints == nullptr)) {
    return -1;
  }
  if (write_long(q.num_columns) != 0) return -1;
  for (std::int32_t k = 0; k < q.num_columns; ++k) {
    if (write_string(q.columns[k] == nullptr ? "" : q.columns[k]) != 0) return -1;
  }
  if (write_construct(q.construct, false) != 0) return -1;
  if (write_long(q.query_type) != 0) return -1;
  if (put_counted_text(*this, q.by_clause) != 0) return -1;
  if (write_long(q.num_hints) != 0) return -1;
  for (std::int32_t k = 0; k < q.num_hints; ++k) {
    if (write_string(q.hints[k] == nullptr ? "" : q.hints[k]) != 0) return -1;
  }
  if (put_counted_text(*this, q.logfile_name) != 0) return -1;
  return write_long(q.final_word);
}
// Must take the fields in exactly the order write_query_info sends them. All pointers are cleared
// first, and each allocation is stored in v as soon as it is made. After a failure the caller can
// release whatever v holds, since nothing is freed here.
int NativeTransport::read_query_info(TQ_QUERYINFO* v) {
  if (v == nullptr) return TQ_MISSING_QUERY_DESCRIPTION;
  v->columns = nullptr, v->construct = nullptr, v->by_clause = nullptr;
  v->hints = nullptr, v->logfile_name = nullptr;
  if (get_count(*this, &v->num_columns, kRecordListRoom) != 0) return -1;
  if (v->num_columns > 0) {
    v->columns = alloc_string_block(v->num_columns, kQueryColumnRoom);
    if (v->columns == nullptr) return vek::kOutOfMemory;
    for (std::int32_t k = 0; k < v->num_columns; ++k) {
      if (read_string(v->columns[k], kQueryColumnRoom) != 0) return -1;
    }
  }
  // The wire does not distinguish a missing construct from an empty one, so one is allocated in
  // either case. After a successful read construct is never null, though it may have no tables and
  // no clause.
  v->construct = static_cast<TQ_SQL_CONSTRUCT*>(std::calloc(1, sizeof(TQ_SQL_CONSTRUCT)));
  if (v->construct == nullptr) return -1;
  if (const int rc = read_construct(v->construct, false); rc != 0) return rc;
  if (read_long(&v->query_type) != 0) return -1;
  if (const int rc = get_counted_text(*this, &v->by_clause, TQ_SERVER_OUT_OF_MEMORY); rc != 0) {
    return rc;
  }
  if (get_count(*this, &v->num_hints, kRecordListRoom) != 0) return -1;
  if (v->num_hints > 0) {
    v->hints = alloc_string_block(v->num_hints, kQueryHintRoom);
    if (v->hints == nullptr) return vek::kOutOfMemory;
    for (std::int32_t k = 0; k < v->num_hints; ++k) {
      if (read_string(v->hints[k], kQueryHintRoom) != 0) return -1;
    }
  }
  if (const int rc = get_counted_text(*this, &v->logfile_name, TQ_SERVER_OUT_OF_MEMORY); rc != 0) {
    return rc;
  }
  return read_long(&v->final_word);
}

int NativeTransport::write_si_stats(const S_INDEX_STATS* v) {
  return v == nullptr ? -1 : put_image<image::kIndexStatsSize>(*this, *v);
}
int NativeTransport::read_si_stats(S_INDEX_STATS* v) {
  return v == nullptr ? -1 : get_image<image::kIndexStatsSize>(*this, *v);
}
int NativeTransport::write_layer_stats(const LAYER_STATS* v) {
  return v == nullptr ? -1 : put_image<image::kLayerStatsSize>(*this, *v);
}
int NativeTransport::read_layer_stats(LAYER_STATS* v) {
  return v == nullptr ? -1 : get_image<image::kLayerStatsSize>(*this, *v);
}

// Plain-image lists and their _n forms.
#define VEK_PLAIN_LIST(name, type, size)                                          \
  int NativeTransport::write_##name(const type* v, std::int32_t n) {              \
    return put_list<size>(*this, v, n);                                           \
  }                                                                               \
  int NativeTransport::read_##name(type* v, std::int32_t* n, std::int32_t room) { \
    return get_list<size>(*this, v, n, room);                                     \
  }                                                                               \
  int NativeTransport::write_##name##_n(const type* v, std::int32_t n) {          \
    return put_images<size>(*this, v, n);                                         \
  }                                                                               \
  int NativeTransport::read_##name##_n(type* v, std::int32_t n) {                 \
    return get_images<size>(*this, v, n);                                         \
  }
// Each use defines four methods. The plain pair sends a count ahead of the images and refuses more
// than room on reading; the _n pair moves just the images, for callers on both sides that already
// know n. The two must not be mixed: an _n reader would take the count for the start of the first
// image.
VEK_PLAIN_LIST(layer_locks, TQ_LAYER_LOCKS, image::kLayerLockSize)
VEK_PLAIN_LIST(table_locks, TQ_TABLE_LOCK, image::kTableLockSize)
VEK_PLAIN_LIST(version_locks, TQ_VERSION_LOCK, image::kTableLockSize)
VEK_PLAIN_LIST(object_locks, TQ_OBJECTLOCKINFO, image::kObjectLockSize)
VEK_PLAIN_LIST(metadata, TQ_METADATAINFO, image::kMetadataSize)
VEK_PLAIN_LIST(versions, TQ_VERSIONINFO, image::kVersionSize)
VEK_PLAIN_LIST(registrations, TQ_REGINFO, image::kRegistrationSize)
VEK_PLAIN_LIST(logfiles, TQ_LOGINFO, image::kLogfileSize)
#undef VEK_PLAIN_LIST

int NativeTransport::write_rasters_n(const TQ_RASTERINFO* v, std::int32_t n) {
  return put_images<image::kRasterInfoSize>(*this, v, n);
}
int NativeTransport::read_rasters_n(TQ_RASTERINFO* v, std::int32_t n) {
  return get_images<image::kRasterInfoSize>(*this, v, n);
}

// The single-record forms below are _n calls with n = 1. No count is sent, and a null record is
// rejected by the null test in the image helpers.
int NativeTransport::write_object_lock(const TQ_OBJECTLOCKINFO* v) {
  return write_object_locks_n(v, 1);
}
int NativeTransport::read_object_lock(TQ_OBJECTLOCKINFO* v) { return read_object_locks_n(v, 1); }
int NativeTransport::write_metadata_one(const TQ_METADATAINFO* v) { return write_metadata_n(v, 1); }
int NativeTransport::read_metadata_one(TQ_METADATAINFO* v) { return read_metadata_n(v, 1); }
int NativeTransport::write_version(const TQ_VERSIONINFO* v) { return write_versions_n(v, 1); }
int NativeTransport::read_version(TQ_VERSIONINFO* v) { return read_versions_n(v, 1); }
int NativeTransport::write_registration(const TQ_REGINFO* v) { return write_registrations_n(v, 1); }
int NativeTransport::read_registration(TQ_REGINFO* v) { return read_registrations_n(v, 1); }
int NativeTransport::write_logfile(const TQ_LOGINFO* v) { return write_logfiles_n(v, 1); }
int NativeTransport::read_logfile(TQ_LOGINFO* v) { return read_logfiles_n(v, 1); }
int NativeTransport::write_raster(const TQ_RASTERINFO* v) { return write_rasters_n(v, 1); }
int NativeTransport::read_raster(TQ_RASTERINFO* v) { return read_rasters_n(v, 1); }

// States: all images, then each one's lineage length and bytes.
int NativeTransport::write_states_n(const TQ_STATEINFO* v, std::int32_t n) {
  if (put_images<image::kStateSize>(*this, v, n) != 0) return -1;
  for (std::int32_t k = 0; k < n; ++k) {
    const std::int32_t length = v[k].lineage == nullptr ? 0 : lineage_bytes(v[k].lineage);
    // A lineage that is present but measures 0 is an error. Sending it as length 0 would tell the
    // peer that the state has no lineage at all.
    if (v[k].lineage != nullptr && length == 0) return -1;
    if (write_long(length) != 0) return -1;
    if (length > 0 && put(v[k].lineage, length) < 0) return -1;
  }
  return 0;
}
int NativeTransport::read_states_n(TQ_STATEINFO* v, std::int32_t n) {
  if (get_images<image::kStateSize>(*this, v, n) != 0) return -1;
  // Clears every pointer before any lineage is read, because release() below frees all n of them
  // and must not meet a value from before this call. Earlier lineages are dropped without being
  // freed, so the caller releases them beforehand.
  for (std::int32_t k = 0; k < n; ++k) v[k].lineage = nullptr;
  // Undoes the whole list, including states that were already complete, so a failed read leaves no
  // lineage for the caller to free. The "return release(), x" lines run this first and then return
  // x. Entries not reached yet are null, which free() ignores.
  const auto release = [&] {
    for (std::int32_t k = 0; k < n; ++k) {
      std::free(v[k].lineage);
      v[k].lineage = nullptr;
    }
  };
  for (std::int32_t k = 0; k < n; ++k) {
    std::int32_t length = 0;
    if (read_long(&length) != 0) return release(), -1;
    if (length <= 0) continue;
    if (length > kAllocatedTextRoom) return release(), refuse();
    auto* lineage = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(length)));
    if (lineage == nullptr) return release(), vek::kOutOfMemory;
    // Stored before the read, so that release() also covers the allocation being filled.
    v[k].lineage = lineage;
    if (get(lineage, length) < 0) return release(), -1;
    // All the bytes have arrived, but the content must also agree with the received length. Code
    // that later measures the lineage from its own bytes would otherwise run past the allocation.
    if (!lineage_fits(lineage, length)) return release(), refuse();
  }
  return 0;
}
int NativeTransport::write_states(const TQ_STATEINFO* v, std::int32_t n) {
  if (write_long(n) != 0) return -1;
  return write_states_n(v, n);
}
int NativeTransport::read_states(TQ_STATEINFO* v, std::int32_t* n, std::int32_t room) {
  if (get_count(*this, n, room) != 0) return -1;
  return read_states_n(v, *n);
}
int NativeTransport::write_state(const TQ_STATEINFO* v) { return write_states_n(v, 1); }
int NativeTransport::read_state(TQ_STATEINFO* v) { return read_states_n(v, 1); }

// Locators: all images, then each one's property names and values as strings.
int NativeTransport::write_locators_n(const TQ_LOCATORINFO* v, std::int32_t n) {
  if (put_images<image::kLocatorSize>(*this, v, n) != 0) return -1;
  for (std::int32_t k = 0; k < n; ++k) {
    const TQ_LOCATORINFO& l = v[k];
    if (l.property_count > 0 && (l.property_names == nullptr || l.property_values == nullptr)) {
      return -1;
    }
    for (std::int32_t p = 0; p < l.property_count; ++p) {
      if (write_string(l.property_names[p] == nullptr ? "" : l.property_names[p]) != 0 ||
          write_string(l.property_values[p] == nullptr ? "" : l.property_values[p]) != 0) {
        return -1;
      }
    }
  }
  return 0;
}
int NativeTransport::read_locators_n(TQ_LOCATORINFO* v, std::int32_t n) {
  if (n > 0 && v == nullptr) return -1;
  // The receiver's tags stay; its property pointers are replaced.
  std::array<std::uint8_t, image::kLocatorSize> bytes;
  for (std::int32_t k = 0; k < n; ++k) {
    if (get(bytes.data(), image::kLocatorSize) < 0) return -1;
    image::decode(bytes, v[k]);
  }
  // Nulls all pointers before the first string is read, so that release() frees only what this
  // call allocated. Blocks the records held earlier are not freed here.
  for (std::int32_t k = 0; k < n; ++k) v[k].property_names = v[k].property_values = nullptr;
  // A string block is released by one free() of its pointer array; the strings are not freed one
  // by one. After a failure the pointers are null while property_count keeps its received value,
  // so the count must not be used to index them.
  const auto release = [&] {
    for (std::int32_t k = 0; k < n; ++k) {
      std::free(v[k].property_names);
      std::free(v[k].property_values);
      v[k].property_names = v[k].property_values = nullptr;
    }
  };
  for (std::int32_t k = 0; k < n; ++k) {
    TQ_LOCATORINFO& l = v[k];
    if (l.property_count <= 0) continue;
    if (l.property_count > kRecordListRoom) return release(), refuse();
    l.property_names = alloc_string_block(l.property_count, kLocatorNameRoom);
    l.property_values = alloc_string_block(l.property_count, kLocatorValueRoom);
    // Both results are stored in the record before either is tested. If only one allocation
    // worked, release() still finds and frees it.
    if (l.property_names == nullptr || l.property_values == nullptr) {
      return release(), vek::kOutOfMemory;
    }
    for (std::int32_t p = 0; p < l.property_count; ++p) {
      if (read_string(l.property_names[p], kLocatorNameRoom) != 0 ||
          read_string(l.property_values[p], kLocatorValueRoom) != 0) {
        return release(), -1;
      }
    }
  }
  return 0;
}
int NativeTransport::write_locators(const TQ_LOCATORINFO* v, std::int32_t n) {
  if (write_long(n) != 0) return -1;
  return write_locators_n(v, n);
}
int NativeTransport::read_locators(TQ_LOCATORINFO* v, std::int32_t* n, std::int32_t room) {
  if (get_count(*this, n, room) != 0) return -1;
  return read_locators_n(v, *n);
}
int NativeTransport::write_locator(const TQ_LOCATORINFO* v) { return write_locators_n(v, 1); }
int NativeTransport::read_locator(TQ_LOCATORINFO* v) { return read_locators_n(v, 1); }

// The band numbers follow the image without a count of their own, since the reader uses band_count
// from the image. With three bands, 12 bytes come after it. The band limit is tested before
// anything is sent and is the same one the reader enforces.
int NativeTransport::write_rasconstraint(const TQ_RASCONSTRAINT* v) {
  if (v == nullptr) return -1;
  if (v->band_count > 0 && (v->band_numbers == nullptr || v->band_count > kFidArrayRoom)) {
    return -1;
  }
  if (put_image<image::kRasConstraintSize>(*this, *v) != 0) return -1;
  return v->band_count > 0 && put(v->band_numbers, v->band_count * 4) < 0 ? -1 : 0;
}
// *v receives the new record before anything is read, so the caller owns it even when the result
// is not 0 and has to free it together with any band_numbers. Only a failed first allocation
// leaves *v null.
int NativeTransport::read_rasconstraint(TQ_RASCONSTRAINT** v) {
  if (v == nullptr) return -1;
  auto* c = static_cast<TQ_RASCONSTRAINT*>(std::calloc(1, sizeof(TQ_RASCONSTRAINT)));
  *v = c;
  if (c == nullptr) return vek::kOutOfMemory;
  if (get_image<image::kRasConstraintSize>(*this, *c) != 0) return -1;
  if (c->band_count <= 0) return 0;
  if (c->band_count > kFidArrayRoom) return refuse();
  c->band_numbers =
      static_cast<std::int32_t*>(std::calloc(static_cast<std::size_t>(c->band_count), 4));
  if (c->band_numbers == nullptr) return vek::kOutOfMemory;
  return get(c->band_numbers, c->band_count * 4) < 0 ? -1 : 0;
}

int NativeTransport::write_input_desc(std::int16_t n, const TQ_INPUT_DESC* v) {
  if (write_short(n) != 0) return -1;
  return put_images<image::kInputDescSize>(*this, v, n);
}
// A zero or negative count is a success with *v null. Otherwise the array belongs to the caller
// from the moment it is allocated, even if reading its images then fails.
int NativeTransport::read_input_desc(std::int16_t* n, TQ_INPUT_DESC** v) {
  if (n == nullptr || v == nullptr) return -1;
  *v = nullptr;
  if (read_short(n) != 0) return -1;
  if (*n <= 0) return 0;
  auto* descs =
      static_cast<TQ_INPUT_DESC*>(std::calloc(static_cast<std::size_t>(*n), sizeof(TQ_INPUT_DESC)));
  if (descs == nullptr) return vek::kOutOfMemory;
  *v = descs;
  return get_images<image::kInputDescSize>(*this, descs, *n);
}

// Index definitions, field by field: column count, each column's name and ascending flag,
// the index name and the unique flag.
int NativeTransport::write_index_def(std::int16_t n, const TQ_INDEX_DEF* v) {
  if (n > 0 && v == nullptr) return -1;
  if (write_short(n) != 0) return -1;
  for (std::int16_t k = 0; k < n; ++k) {
    const TQ_INDEX_DEF& d = v[k];
    if (d.column_count > 0 && (d.column_names == nullptr || d.ascending == nullptr)) return -1;
    if (write_short(d.column_count) != 0) return -1;
    for (std::int16_t c = 0; c < d.column_count; ++c) {
      if (write_string(d.column_names[c] == nullptr ? "" : d.column_names[c]) != 0 ||
          write_long(d.ascending[c]) != 0) {
        return -1;
      }
    }
    // Copies the name into a zeroed buffer, leaving out the last byte. write_string measures with
    // strlen, and this gives it a terminator even when index_name fills its whole field.
    char name[kIndexNameRoom] = {};
    std::memcpy(name, d.index_name, sizeof name - 1);
    if (write_string(name) != 0 || write_long(d.unique) != 0) return -1;
  }
  return 0;
}
int NativeTransport::read_index_def(std::int16_t* n, TQ_INDEX_DEF** v) {
  if (n == nullptr || v == nullptr) return -1;
  *v = nullptr;
  if (read_short(n) != 0) return -1;
  if (*n <= 0) return 0;
  auto* defs =
      static_cast<TQ_INDEX_DEF*>(std::calloc(static_cast<std::size_t>(*n), sizeof(TQ_INDEX_DEF)));
  if (defs == nullptr) return vek::kOutOfMemory;
  *v = defs;
  for (std::int16_t k = 0; k < *n; ++k) {
    TQ_INDEX_DEF& d = defs[k];
    if (read_short(&d.column_count) != 0) return -1;
    if (d.column_count > 0) {
      d.column_names = alloc_string_block(d.column_count, kIndexColumnRoom);
      d.ascending = static_cast<std::int32_t*>(
          std::calloc(static_cast<std::size_t>(d.column_count), sizeof(std::int32_t)));
      if (d.column_names == nullptr || d.ascending == nullptr) return vek::kOutOfMemory;
      for (std::int16_t c = 0; c < d.column_count; ++c) {
        if (read_string(d.column_names[c], kIndexColumnRoom) != 0 ||
            read_long(&d.ascending[c]) != 0) {
          return -1;
        }
      }
    }
    if (read_string(d.index_name, kIndexNameRoom) != 0 || read_long(&d.unique) != 0) return -1;
  }
  return 0;
}

namespace {

// Returns -1 so that a caller can log and fail in one statement.
int report(const char* what) {
  std::fprintf(stderr, "%s: errno = %d\n", what, errno);
  return -1;
}

// Reads n 32-bit values and drops them.
int skip_values(NativeTransport& t, std::int32_t n) {
  std::array<std::int32_t, 1024> scratch;
  while (n > 0) {
    const std::int32_t take = std::min<std::int32_t>(n, scratch.size());
    if (t.get(scratch.data(), take * 4) < 0) return -1;
    n -= take;
  }
  return 0;
}

// The Z and M values after a shape's XY pairs: into the arrays there are, dropped where the
// receiver has none, zeros where the peer sends none.
int read_shape_values(NativeTransport& t, FEATURE_STRUCT& v, bool z_follows, bool m_follows) {
  const std::int32_t n = v.numofpts;
  // Covers four cases for one array. Values that follow are stored, or skipped when there is no
  // array; if none follow, an existing array is zeroed so that it keeps no values from an earlier
  // shape. Both callers have already limited n to kShapePointRoom.
  const auto values = [&](std::int32_t* array, bool follows) {
    if (follows) return array != nullptr ? (t.get(array, n * 4) < 0 ? -1 : 0) : skip_values(t, n);
    if (array != nullptr) std::memset(array, 0, static_cast<std::size_t>(n) * 4);
    return 0;
  };
  // Z comes before M, the order in which write_shape_points sends them.
  if (values(v.z, z_follows) != 0) return -1;
  return values(v.m, m_follows);
}

}  // namespace

// Uncompressed shapes: the 96-byte header, then XY pairs, Z and M values as they exist.
int NativeTransport::writef(const FEATURE_STRUCT* v) {
  if (v == nullptr) return -1;
  std::array<std::uint8_t, image::kShapeHeaderSize> bytes;
  image::encode(*v, bytes);
  if (put(bytes.data(), image::kShapeHeaderSize) < 0) return report("WRITE FEAT");
  return write_shape_points(v);
}

// Sends the arrays without any header; the peer has to know the point count and which values
// follow. Three points with both Z and M take 24 + 12 + 12 = 48 bytes. A shape without points
// sends nothing.
int NativeTransport::write_shape_points(const FEATURE_STRUCT* v) {
  if (v == nullptr) return -1;
  const std::int32_t n = v->numofpts;
  if (n == 0) return 0;
  if (n < 0 || n > kShapePointRoom || v->points == nullptr) return -1;
  if (put(v->points, n * 8) < 0) return report("WRITE XY PTS");
  if (v->z != nullptr && put(v->z, n * 4) < 0) return report("WRITE Z PTS");
  if (v->m != nullptr && put(v->m, n * 4) < 0) return report("WRITE M VALS");
  return 0;
}

// Reads a shape in one of two ways. Without allocate the points go into the arrays v already has,
// limited by alloc_pts; with allocate, receive_shape_arrays provides new ones and reads the XY
// pairs through the callback. In both cases the header replaces the other fields of v, even if the
// points then fail.
int NativeTransport::readf(FEATURE_STRUCT* v, bool allocate) {
  if (v == nullptr) return -1;
  // The receiver's own words, put back on every path.
  POINT* const points = v->points;
  std::int32_t* const z = v->z;
  std::int32_t* const m = v->m;
  COORDREF* const coordref = v->coordref;
  const std::int32_t tag = v->tag;
  const std::int32_t room = v->alloc_pts;
  const auto restore = [&] {
    v->points = points, v->z = z, v->m = m, v->alloc_pts = room;
    v->coordref = coordref, v->tag = tag;
  };
  std::array<std::uint8_t, image::kShapeHeaderSize> bytes;
  if (get(bytes.data(), image::kShapeHeaderSize) < 0) return restore(), -1;
  image::decode(bytes, *v);
  // Has to come before the points are read: read_shape_points checks n against the receiver's own
  // alloc_pts and writes through its own pointers, not through what the header decoded to.
  restore();
  // Taken from the raw header, because v->z and v->m are the receiver's pointers again and say
  // nothing about what the peer sends.
  const bool z_follows = image::header_has_z(bytes);
  const bool m_follows = image::header_has_m(bytes);
  const std::int32_t n = v->numofpts;
  if (n == 0) return 0;
  if (n < 0 || n > kShapePointRoom) return refuse();
  if (!allocate) return read_shape_points(v, z_follows, m_follows);
  const auto read_xy = [&](POINT* at, std::int32_t k) { return get(at, k * 8) >= 0; };
  if (const int rc = receive_shape_arrays(*v, n, z_follows, m_follows, read_xy); rc != 0) {
    return restore(), rc;
  }
  const int rc = read_shape_values(*this, *v, z_follows, m_follows);
  if (rc != 0) {
    // The order matters. The new arrays are freed while v still points to them; restoring first
    // would lose them and free the receiver's own arrays instead.
    free_shape_arrays(*v);
    restore();
  }
  return rc;
}

// Needs numofpts and the two flags from a header read earlier. Too many points for alloc_pts is a
// refusal and not a plain error, since the points are already on the wire.
int NativeTransport::read_shape_points(FEATURE_STRUCT* v, bool z_follows, bool m_follows) {
  if (v == nullptr) return -1;
  const std::int32_t n = v->numofpts;
  if (n == 0) return 0;
  // The receiver's arrays must hold the points the peer sends.
  if (n < 0 || n > kShapePointRoom || v->points == nullptr || n > v->alloc_pts) return refuse();
  if (get(v->points, n * 8) < 0) return -1;
  return read_shape_values(*this, *v, z_follows, m_follows);
}

// Compressed features: feature id, point count, entity-type word and buffer length, the
// buffer, then the annotation text when the shape has annotation.
int NativeTransport::write_compressed_feature(const TQS_COMP_FEATURE* v) {
  if (v == nullptr) return -1;
  if (write_long(v->shape.fid) != 0 || write_long(v->shape.numofpts) != 0 ||
      write_long(v->shape.entity) != 0) {
    return -1;
  }
  // The length is measured from the feature itself and must lie within the buffer's capacity, or
  // put() would read beyond the buffer.
  const std::int32_t length = TQS_get_compressed_buffer_size(v);
  if (length < 0 || length > v->capacity) return -1;
  if (write_long(length) != 0) return report("WRITE COMPRESSED FEATURE BUFFER SIZE");
  if (length > 0 && put(v->buffer, length) < 0) return report("WRITE COMPRESSED FEATURE BUFFER");
  if (TQS_comp_feature_has_anno(v) == 0) return 0;
  // The copy leaves out the last byte of a zeroed buffer, so the text is terminated and never
  // longer than the TQ_ANNO_TEXT_SIZE the reader allows.
  char text[TQ_ANNO_TEXT_SIZE] = {};
  std::memcpy(text, v->anno->text, sizeof text - 1);
  return write_string(text);
}

// Reuses v's buffer from one feature to the next. The buffer must be null or come from the C
// allocator, since it may be passed to realloc().
int NativeTransport::read_compressed_feature(TQS_COMP_FEATURE* v) {
  if (v == nullptr) return -1;
  std::int32_t fid = 0, points = 0, entity = 0, length = 0;
  if (read_long(&fid) != 0 || read_long(&points) != 0 || read_long(&entity) != 0) return -1;
  v->shape.fid = fid, v->shape.numofpts = points;
  v->shape.entity = static_cast<std::int16_t>(entity);
  if (read_long(&length) != 0) return -1;
  if (length < 0 || length > kCompressedShapeRoom) return refuse();
  bool has_anno = false;
  if (length > 0) {
    // Grows the buffer only when it is missing or too small: a capacity of 500 is kept for 300
    // bytes and becomes 800 for 800 bytes. If realloc() fails, the old buffer and its capacity
    // remain valid in v.
    if (v->buffer == nullptr || v->capacity < length) {
      void* grown = std::realloc(v->buffer, static_cast<std::size_t>(length));
      if (grown == nullptr) return vek::kOutOfMemory;
      v->buffer = static_cast<unsigned char*>(grown);
      v->capacity = length;
    }
    if (get(v->buffer, length) < 0) return -1;
    // No flag for the annotation is sent separately; it is a bit in byte 5 of the buffer, hence
    // the test for more than five bytes. The answer must match the writer's, because it decides
    // whether one more string is read.
    has_anno = length > 5 && (v->buffer[5] & TQS_CONTENT_ANNO) != 0;
  }
  if (!has_anno) {
    // Empties the text so that a reused feature does not keep the annotation of the one before.
    if (v->anno != nullptr) v->anno->text[0] = '\0';
    return 0;
  }
  // A receiver without an annotation object still takes the text off the wire.
  char dropped[TQ_ANNO_TEXT_SIZE];
  return read_string(v->anno != nullptr ? v->anno->text : dropped, TQ_ANNO_TEXT_SIZE);
}

// Coordinate references: the image, then the description as a dynamic string.
int NativeTransport::write_coordref(const COORDREF* v, bool older) {
  if (v == nullptr) return -1;
  std::array<std::uint8_t, image::kCoordrefSize> bytes;
  const std::size_t size = older ? image::kCoordrefOldSize : image::kCoordrefSize;
  image::encode(*v, std::span(bytes).first(size));
  if (put(bytes.data(), static_cast<std::int32_t>(size)) < 0) return -1;
  return write_dynamic_string(v->srtext);
}

int NativeTransport::read_coordref(COORDREF* v, bool older) {
  if (v == nullptr) return -1;
  // The old description is freed and nulled before anything is read, so a failure leaves no
  // dangling pointer. srtext must therefore be null or a C allocation on entry; an uninitialised
  // COORDREF cannot be passed.
  std::free(v->srtext);
  v->srtext = nullptr;
  std::array<std::uint8_t, image::kCoordrefSize> bytes;
  const std::size_t size = older ? image::kCoordrefOldSize : image::kCoordrefSize;
  if (get(bytes.data(), static_cast<std::int32_t>(size)) < 0) return -1;
  image::decode(std::span(bytes).first(size), *v);
  // Running out of memory is reported as plain -1 here, so callers of read_coordref see only 0 or
  // -1.
  return read_dynamic_string(&v->srtext) == 0 ? 0 : -1;
}

// Layers: per layer its image, then its coordinate reference, both in the peer's form.
int NativeTransport::write_layers_n(const TQ_LAYERINFO* v, std::int32_t n, bool older) {
  if (n > 0 && v == nullptr) return -1;
  std::array<std::uint8_t, image::kLayerSize> bytes;
  const std::size_t size = older ? image::kLayerOldSize : image::kLayerSize;
  for (std::int32_t k = 0; k < n; ++k) {
    if (v[k].coordref == nullptr) return -1;
    image::encode(v[k], std::span(bytes).first(size));
    if (put(bytes.data(), static_cast<std::int32_t>(size)) < 0) return -1;
    if (write_coordref(v[k].coordref, older) != 0) return -1;
  }
  return 0;
}
int NativeTransport::read_layers_n(TQ_LAYERINFO* v, std::int32_t n, bool older) {
  if (n > 0 && v == nullptr) return -1;
  std::array<std::uint8_t, image::kLayerSize> bytes;
  const std::size_t size = older ? image::kLayerOldSize : image::kLayerSize;
  for (std::int32_t k = 0; k < n; ++k) {
    // The receiver supplies a COORDREF for every layer before the call; none is created here. The
    // pointer is used again after the decode, so decoding a layer must leave it alone.
    if (v[k].coordref == nullptr) return -1;
    if (get(bytes.data(), static_cast<std::int32_t>(size)) < 0) return -1;
    image::decode(std::span(bytes).first(size), v[k]);
    if (read_coordref(v[k].coordref, older) != 0) return -1;
  }
  return 0;
}
int NativeTransport::write_layers(const TQ_LAYERINFO* v, std::int32_t n, bool older) {
  if (write_long(n) != 0) return -1;
  return write_layers_n(v, n, older);
}
int NativeTransport::read_layers(TQ_LAYERINFO* v, std::int32_t* n, std::int32_t room, bool older) {
  if (get_count(*this, n, room) != 0) return -1;
  return read_layers_n(v, *n, older);
}

// Same alternation as the layers, but without an older form: the coordinate reference always goes
// out in the current one.
int NativeTransport::write_spatialrefs_n(const TQ_SPATIALREFINFO* v, std::int32_t n) {
  if (n > 0 && v == nullptr) return -1;
  for (std::int32_t k = 0; k < n; ++k) {
    if (v[k].coordref == nullptr) return -1;
    if (put_image<image::kSpatialRefSize>(*this, v[k]) != 0) return -1;
    if (write_coordref(v[k].coordref, false) != 0) return -1;
  }
  return 0;
}
int NativeTransport::read_spatialrefs_n(TQ_SPATIALREFINFO* v, std::int32_t n) {
  if (n > 0 && v == nullptr) return -1;
  for (std::int32_t k = 0; k < n; ++k) {
    if (v[k].coordref == nullptr) return -1;
    if (get_image<image::kSpatialRefSize>(*this, v[k]) != 0) return -1;
    if (read_coordref(v[k].coordref, false) != 0) return -1;
  }
  return 0;
}
int NativeTransport::write_spatialrefs(const TQ_SPATIALREFINFO* v, std::int32_t n) {
  if (write_long(n) != 0) return -1;
  return write_spatialrefs_n(v, n);
}
int NativeTransport::read_spatialrefs(TQ_SPATIALREFINFO* v, std::int32_t* n, std::int32_t room) {
  if (get_count(*this, n, room) != 0) return -1;
  return read_spatialrefs_n(v, *n);
}

// Search filters: the count, every record (with the compiled relation of a method-16 filter
// right after its record; the older form has neither), then each shape filter's shape and
// its coordinate reference in the peer's form.
int NativeTransport::write_filters(std::int16_t n, const TQ_FILTER* v, bool older) {
  if (n > 0 && v == nullptr) return -1;
  // Looks at every shape filter before the count is written. A missing shape or coordinate
  // reference then fails the call with nothing sent, not after the records are out.
  for (std::int16_t k = 0; k < n; ++k) {
    if (v[k].filter_type == TQ_FILTER_SHAPE &&
        (v[k].shape == nullptr || v[k].shape->shape.coordref == nullptr)) {
      return -1;
    }
  }
  if (write_short(n) != 0) return -1;
  // Record form and coordinate reference form are chosen separately. When current_filter_records()
  // holds, a peer marked older still gets full-size records and relations, while its coordinate
  // references further down stay in the older form. read_filters must reach the same choice.
  const bool older_records = older && !current_filter_records();
  const std::size_t size = older_records ? image::kFilterOldSize : image::kFilterSize;
  std::array<std::uint8_t, image::kFilterSize> bytes;
  for (std::int16_t k = 0; k < n; ++k) {
    image::encode(v[k], std::span(bytes).first(size));
    if (put(bytes.data(), static_cast<std::int32_t>(size)) < 0) return -1;
    if (!older_records && v[k].search_method == kRelationMethod) {
      const char* relation = v[k].compiled_relation == nullptr ? "" : v[k].compiled_relation;
      if (write_string(relation) != 0) return -1;
    }
  }
  // A second pass, because the reader learns from the records which filters have a shape. With
  // filters of kinds shape, other, shape, the order is three records, shape 0, shape 2.
  for (std::int16_t k = 0; k < n; ++k) {
    if (v[k].filter_type != TQ_FILTER_SHAPE) continue;
    if (writef(&v[k].shape->shape) != 0) return -1;
    if (write_coordref(v[k].shape->shape.coordref, older) != 0) return -1;
  }
  return 0;
}

// Builds the whole list privately and sets *v only at the end. On a failure after the count has
// arrived, the block is freed, *n is 0 and *v stays null, so the caller has nothing to release.
int NativeTransport::read_filters(std::int16_t* n, TQ_FILTER** v, bool older) {
  if (n == nullptr || v == nullptr) return -1;
  *v = nullptr;
  std::int16_t count = 0;
  if (read_short(&count) != 0) return -1;
  *n = count;
  if (count <= 0) return 0;
  TQ_FILTER* block = alloc_filter_block(count);
  if (block == nullptr) return vek::kOutOfMemory;
  const auto fail = [&](int rc) {
    free_filter_block(count, block);
    *n = 0;
    return rc;
  };
  const bool older_records = older && !current_filter_records();
  const std::size_t size = older_records ? image::kFilterOldSize : image::kFilterSize;
  std::array<std::uint8_t, image::kFilterSize> bytes;
  for (std::int16_t k = 0; k < count; ++k) {
    if (get(bytes.data(), static_cast<std::int32_t>(size)) < 0) return fail(-1);
    image::decode(std::span(bytes).first(size), block[k]);
    if (!older_records && block[k].search_method == kRelationMethod) {
      // The relation is stored in a slot belonging to the filter block, not in an allocation of
      // its own, so it must not be freed separately. Its length is limited by kFilterRelationRoom.
      char* slot = filter_relation_slot(block, count, k);
      if (read_string(slot, kFilterRelationRoom) != 0) return fail(-1);
      block[k].compiled_relation = slot;
    }
  }
  for (std::int16_t k = 0; k < count; ++k) {
    if (block[k].filter_type != TQ_FILTER_SHAPE) continue;
    auto* shape = static_cast<TQS_COMP_FEATURE*>(std::calloc(1, sizeof(TQS_COMP_FEATURE)));
    if (shape == nullptr) return fail(vek::kOutOfMemory);
    // Attached to the block at once, so that the failure path can reach it through the block. The
    // zero fill matters as well: readf saves and restores the pointers it finds, and they have to
    // be null.
    block[k].shape = shape;
    if (const int rc = readf(&shape->shape, true); rc != 0) return fail(rc);
    // readf does not carry a coordinate reference, so one is created here for read_coordref to
    // fill. An error from the shape library is translated to this program's own codes before it is
    // returned.
    if (const int rc = SgCoordRefCreate(&shape->shape.coordref); rc != 0) {
      return fail(TQS_map_shape_error_to_vek(rc));
    }
    if (read_coordref(shape->shape.coordref, older) != 0) return fail(-1);
  }
  *v = block;
  return 0;
}

}  // namespace vek::ch
