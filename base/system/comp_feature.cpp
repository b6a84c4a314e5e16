// The compressed shape buffer: sizing, coding and decoding a shape value with its Z and M
// values, annotation and CAD block. Encoding sizes everything first and writes only into room
// it has checked; decoding never reads past the buffer's capacity or its body length.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <span>

#include "base/system/result_codes.h"
#include "base/system/anno_internal.h"
#include "base/system/api_entry.h"
#include "base/system/comp_feature_internal.h"
#include "base/system/varlong.h"
#include "vek/tqs_shape.h"
#include "vek/tqs_validate.h"
#include "vek/vek_codes.h"

namespace {

using vek::tqs::encode_varlong;
using vek::tqs::varlong_size;
using vek::tqs::VarlongReader;

// Turns a shape record into one compact byte buffer and back. The buffer is an 8-byte header
// holding the body length and two flag bytes, then interleaved x and y values, then the Z, M,
// annotation and CAD sections that the flags announce. Compressing plans the exact size, makes
// room and then writes, turning the record's coordinate arrays into differences as it goes;
// uncompressing reads the sections in the same order and sums the differences back. The main
// shape's point count is not in the buffer, so numofpts in the record must be right before
// decoding or looking up a tail.
constexpr int32_t kHeaderSize = 8;
constexpr int32_t kBadShape = TQ_INVALID_SHAPE;
// The one 32-bit value that the sizing pass refuses, whether it is a first value or turns up as a
// difference.
constexpr int32_t kNoCoding = std::numeric_limits<int32_t>::min();
// Kept as 64 bits so that sizes can be summed and compared before they are narrowed to the
// record's 32-bit capacity.
constexpr int64_t kMaxSize = std::numeric_limits<int32_t>::max();
constexpr int32_t kDoublesSize = 4 * 8;
constexpr uint8_t kMaxContentFlags = 15;
constexpr uint8_t kMaxAnnoFlags = 63;

// Differences and running sums wrap modulo 2^32, so any two coordinates have a difference.
int32_t S_diff(int32_t value, int32_t previous) {
  // From 2000000000 to -2000000000 the difference wraps to 294967296, and S_sum brings the exact
  // value back. Signed arithmetic would be undefined here.
  return static_cast<int32_t>(static_cast<uint32_t>(value) - static_cast<uint32_t>(previous));
}
int32_t S_sum(int32_t value, int32_t previous) {
  return static_cast<int32_t>(static_cast<uint32_t>(value) + static_cast<uint32_t>(previous));
}

bool S_has(int32_t bits, int32_t bit) { return (bits & bit) != 0; }

// ---- Sizing -------------------------------------------------------------------------------

// Adds the coded size of a difference-coded sequence; false when a value has no coding.
template <typename Get>
bool S_size_sequence(int32_t n, Get get, int64_t& size) {
  int32_t previous = 0;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t value = get(i);
    // The first value is coded as it stands and the rest as differences: 100, 103, 101 is sized as
    // 100, 3, -2. This must stay in step with S_write_sequence, since the buffer is allocated from
    // this size.
    const int32_t coded = i == 0 ? value : S_diff(value, previous);
    if (coded == kNoCoding) return false;
    size += varlong_size(coded);
    previous = value;
  }
  return true;
}

bool S_arrays_hold(const FEATURE_STRUCT& shape) {
  if (shape.numofpts < 0) return false;
  // An empty shape is valid even without a point array; the loops over its points then do nothing.
  if (shape.numofpts == 0) return true;
  return shape.points != nullptr && shape.numofpts <= shape.alloc_pts;
}

// Coded size of the XY, Z (with_z) and M (with_m) sections of shape.
bool S_size_points(const FEATURE_STRUCT& shape, bool with_z, bool with_m, int64_t& size) {
  const int32_t n = shape.numofpts;
  const POINT* p = shape.points;
  // x and y are separate sequences interleaved in the buffer; their sizes simply add up.
  if (!S_size_sequence(n, [p](int32_t i) { return p[i].x; }, size)) return false;
  if (!S_size_sequence(n, [p](int32_t i) { return p[i].y; }, size)) return false;
  const int32_t* z = shape.z;
  const int32_t* m = shape.m;
  if (with_z && !S_size_sequence(n, [z](int32_t i) { return z[i]; }, size)) return false;
  if (with_m && !S_size_sequence(n, [m](int32_t i) { return m[i]; }, size)) return false;
  return true;
}

bool S_size_subshape(const FEATURE_STRUCT& shape, int64_t& size) {
  if (!S_arrays_hold(shape)) return false;
  size += varlong_size(shape.entity) + varlong_size(shape.numofpts);
  // An annotation shape carries Z and M whenever it has those arrays; the caller's bits select
  // sections of the main shape only.
  return S_size_points(shape, shape.z != nullptr, shape.m != nullptr, size);
}

// What S_plan settled and the writer follows. The body size leaves out the 8 header bytes, and
// content and anno_flags are stored as header bytes 5 and 6.
struct Plan {
  bool z = false, m = false, anno = false, cad = false;
  uint8_t content = 0;
  uint8_t anno_flags = 0;
  int64_t body = 0;
};

// Decides what the buffer will hold and its exact size; a product code.
int S_plan(const TQS_COMP_FEATURE& f, int32_t bits, Plan& plan) {
  const FEATURE_STRUCT& shape = f.shape;
  if (!S_arrays_hold(shape)) return kBadShape;
  // A section is written only when the caller asks for it and the record has it, so a requested
  // but absent part is left out without an error. S_plan changes nothing in the record, so a
  // refusal here leaves arrays and buffer as they were.
  plan.z = shape.z != nullptr && S_has(bits, TQS_SHAPE_HAS_Z);
  plan.m = shape.m != nullptr && S_has(bits, TQS_SHAPE_HAS_M);
  plan.anno = f.anno != nullptr && S_has(bits, TQS_SHAPE_HAS_ANNO);
  plan.cad = f.cad != nullptr && S_has(bits, TQS_SHAPE_HAS_CAD) && f.cad->size > 0;
  if (plan.cad && (f.cad->data == nullptr || f.cad->size > f.cad->capacity)) return kBadShape;
  if (!S_size_points(shape, plan.z, plan.m, plan.body)) return kBadShape;
  if (plan.z) plan.content |= TQS_CONTENT_Z;
  if (plan.m) plan.content |= TQS_CONTENT_M;
  if (plan.anno) {
    const TQ_ANNO& anno = *f.anno;
    // The annotation must be live before its members are followed, because its pointers are read
    // from here on.
    if (!vek::tqs::anno_live(&anno)) return TQ_ANNO_NOT_INITIALIZED;
    plan.content |= TQS_CONTENT_ANNO;
    for (int32_t v : anno.ints) {
      if (v == kNoCoding) return kBadShape;
      plan.body += varlong_size(v);
    }
    // The alignment flag is 0 or 1 and counts as one byte, so an annotation has 33 bytes here on
    // top of its three integers, the alignment and the shapes.
    plan.body += 1 + kDoublesSize;  // alignment flag and the four doubles
    if (anno.alignment != nullptr) plan.body += TQ_ANNO_ALIGNMENT_SIZE;
    if (anno.leader != nullptr) {
      if (!S_size_subshape(*anno.leader, plan.body)) return kBadShape;
      plan.anno_flags |= TQS_ANNO_LEADER;
      if (anno.leader->z != nullptr) plan.anno_flags |= TQS_ANNO_LEADER_Z;
      if (anno.leader->m != nullptr) plan.anno_flags |= TQS_ANNO_LEADER_M;
    }
    if (anno.placement != nullptr) {
      if (!S_size_subshape(*anno.placement, plan.body)) return kBadShape;
      plan.anno_flags |= TQS_ANNO_PLACEMENT;
      if (anno.placement->z != nullptr) plan.anno_flags |= TQS_ANNO_PLACEMENT_Z;
      if (anno.placement->m != nullptr) plan.anno_flags |= TQS_ANNO_PLACEMENT_M;
    }
  }
  if (plan.cad) {
    plan.content |= TQS_CONTENT_CAD;
    // The CAD data is stored raw behind its varLONG byte count, so both are added.
    plan.body += varlong_size(f.cad->size) + f.cad->size;
  }
  if (plan.body + kHeaderSize > kMaxSize) return kBadShape;
  return TQ_SUCCESS;
}

// Sets the buffer's capacity to exactly size bytes (zero-filled when new). On failure the
// record has no buffer.
int S_resize(TQS_COMP_FEATURE& f, int64_t size) {
  // Callers ask for at least 8 bytes, so size is never zero. Bytes that realloc adds to an
  // existing buffer are not cleared.
  void* grown = f.buffer == nullptr ? std::calloc(static_cast<size_t>(size), 1)
                                    : std::realloc(f.buffer, static_cast<size_t>(size));
  if (grown == nullptr) {
    // A failed realloc leaves the old block allocated, so it has to be freed before the pointer is
    // cleared.
    std::free(f.buffer);
    f.buffer = nullptr;
    f.capacity = 0;
    return vek::kOutOfMemory;
  }
  f.buffer = static_cast<unsigned char*>(grown);
  f.capacity = static_cast<int32_t>(size);
  return TQ_SUCCESS;
}

// ---- Encoding -----------------------------------------------------------------------------

// Writes a sequence difference-coded, leaving the differences in the array.
template <typename Ref>
uint8_t* S_write_sequence(int32_t n, Ref ref, uint8_t* out) {
  int32_t previous = 0;
  for (int32_t i = 0; i < n; ++i) {
    int32_t& slot = ref(i);
    // The original value is saved before the slot is overwritten, because the next difference is
    // taken from it and not from the stored difference.
    const int32_t value = slot;
    if (i > 0) slot = S_diff(value, previous);
    out = encode_varlong(slot, out);
    previous = value;
  }
  return out;
}

// Writes x and y in turn: points (10,20) and (13,18) go out as 10, 20, 3, -2, and the array is
// left holding the same numbers. Compressing the record again without restoring it first would
// code differences of differences.
uint8_t* S_write_points(FEATURE_STRUCT& shape, bool with_z, bool with_m, uint8_t* out) {
  const int32_t n = shape.numofpts;
  POINT* p = shape.points;
  POINT previous{0, 0};
  for (int32_t i = 0; i < n; ++i) {
    const POINT value = p[i];
    if (i > 0) {
      p[i].x = S_diff(value.x, previous.x);
      p[i].y = S_diff(value.y, previous.y);
    }
    out = encode_varlong(p[i].x, out);
    out = encode_varlong(p[i].y, out);
    previous = value;
  }
  int32_t* z = shape.z;
  int32_t* m = shape.m;
  if (with_z) out = S_write_sequence(n, [z](int32_t i) -> int32_t& { return z[i]; }, out);
  if (with_m) out = S_write_sequence(n, [m](int32_t i) -> int32_t& { return m[i]; }, out);
  return out;
}

// Differences arrays that are not written, so that a record always ends up holding
// differences in every array it has.
void S_difference_in_place(int32_t n, int32_t* values) {
  if (values == nullptr) return;
  // Runs from the end so that values[i - 1] is still an original: 5, 7, 4 becomes 5, 2, -3. Going
  // forward would subtract a difference already made.
  for (int32_t i = n - 1; i >= 1; --i) values[i] = S_diff(values[i], values[i - 1]);
}

template <typename T>
uint8_t* S_write_le(T value, uint8_t* out) {
  using U = std::make_unsigned_t<T>;
  // Shifting the unsigned form gives the low byte first on a host of either byte order and keeps
  // sign bits out.
  const U bits = static_cast<U>(value);
  for (size_t i = 0; i < sizeof(T); ++i) *out++ = static_cast<uint8_t>(bits >> (8 * i));
  return out;
}

uint8_t* S_write_double(double value, uint8_t* out) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return S_write_le(bits, out);
}

// Goes field by field, so padding in the structure never reaches the buffer. The bytes must add up
// to TQ_ANNO_ALIGNMENT_SIZE, which S_plan counts and S_read_anno takes, and S_read_alignment must
// keep this field order.
uint8_t* S_write_alignment(const TQ_ANNO_ALIGNMENT& a, uint8_t* out) {
  out = S_write_le(a.value1, out);
  out = S_write_le(a.value2, out);
  for (int16_t v : a.table1) out = S_write_le(v, out);
  for (int16_t v : a.table2) out = S_write_le(v, out);
  out = S_write_double(a.double1, out);
  return S_write_double(a.double2, out);
}

uint8_t* S_write_subshape(FEATURE_STRUCT& shape, uint8_t* out) {
  // Unlike the main shape, an annotation shape stores its entity and point count in the body, so
  // S_read_subshape can size it from the buffer alone.
  out = encode_varlong(shape.entity, out);
  out = encode_varlong(shape.numofpts, out);
  return S_write_points(shape, shape.z != nullptr, shape.m != nullptr, out);
}

uint8_t* S_write_anno(TQ_ANNO& anno, uint8_t* out) {
  // The order is integers, alignment flag, alignment, doubles, leader, placement. S_read_anno
  // reads by position, so the two must change together.
  for (int32_t v : anno.ints) out = encode_varlong(v, out);
  out = encode_varlong(anno.alignment != nullptr ? 1 : 0, out);
  if (anno.alignment != nullptr) out = S_write_alignment(*anno.alignment, out);
  for (double d : anno.doubles) out = S_write_double(d, out);
  if (anno.leader != nullptr) out = S_write_subshape(*anno.leader, out);
  if (anno.placement != nullptr) out = S_write_subshape(*anno.placement, out);
  return out;
}

// ---- Decoding -----------------------------------------------------------------------------

template <typename T>
T S_read_le(const uint8_t* in) {
  using U = std::make_unsigned_t<T>;
  U bits = 0;
  // Each byte is widened to U before the shift; a plain int could not be shifted far enough for
  // the upper bytes of a 64-bit value.
  for (size_t i = 0; i < sizeof(T); ++i) bits = static_cast<U>(bits | (static_cast<U>(in[i]) << (8 * i)));
  return static_cast<T>(bits);
}

double S_read_double(const uint8_t* in) {
  const uint64_t bits = S_read_le<uint64_t>(in);
  double value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

void S_read_alignment(std::span<const uint8_t> in, TQ_ANNO_ALIGNMENT& a) {
  const uint8_t* p = in.data();
  a.value1 = S_read_le<int32_t>(p);
  a.value2 = S_read_le<int32_t>(p + 4);
  p += 8;
  for (int16_t& v : a.table1) { v = S_read_le<int16_t>(p); p += 2; }
  for (int16_t& v : a.table2) { v = S_read_le<int16_t>(p); p += 2; }
  a.double1 = S_read_double(p);
  a.double2 = S_read_double(p + 8);
}

// Reads n varLONGs into values (or drops them when values is null).
bool S_read_values(VarlongReader& r, int32_t n, int32_t* values) {
  int32_t v = 0;
  for (int32_t i = 0; i < n; ++i) {
    // The reader has to move even when the values are dropped, since sections carry no offsets and
    // the next one starts where this one ends.
    if (!r.read(v)) return false;
    if (values != nullptr) values[i] = v;
  }
  return true;
}

bool S_read_points(VarlongReader& r, int32_t n, POINT* points) {
  int32_t x = 0, y = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (!r.read(x) || !r.read(y)) return false;
    // Stores the coded differences as read; S_running_sum turns them into coordinates once the
    // sections have been read.
    if (points != nullptr) points[i] = POINT{x, y};
  }
  return true;
}

void S_running_sum(int32_t n, int32_t* values) {
  if (values == nullptr) return;
  // Runs forward so that values[i - 1] is already a full value: 5, 2, -3 becomes 5, 7, 4, undoing
  // S_difference_in_place.
  for (int32_t i = 1; i < n; ++i) values[i] = S_sum(values[i], values[i - 1]);
}

void S_running_sum(int32_t n, POINT* points) {
  for (int32_t i = 1; i < n; ++i) {
    points[i].x = S_sum(points[i].x, points[i - 1].x);
    points[i].y = S_sum(points[i].y, points[i - 1].y);
  }
}

void S_fill(int32_t n, int32_t* values, int32_t value) {
  if (values != nullptr) std::fill(values, values + n, value);
}

// Whether n points, each of at least `per_point` bytes, can still be in the reader. Checked
// before anything is allocated for them.
bool S_room_for(const VarlongReader& r, int32_t n, int per_point) {
  // A varLONG takes at least one byte, so 1000 points with Z need 3000 bytes or more. The product
  // is taken in 64 bits, so a huge count from the buffer cannot wrap to a small one.
  return n >= 0 && static_cast<uint64_t>(n) * static_cast<uint64_t>(per_point) <= r.remaining();
}

// One annotation shape: into *slot (created when null) or, with slot null, read over.
int S_read_subshape(VarlongReader& r, bool with_z, bool with_m, FEATURE_STRUCT** slot) {
  int32_t entity = 0, n = 0;
  if (!r.read(entity) || !r.read(n)) return kBadShape;
  // The entity is narrowed to 16 bits further down, so a value that would change in the cast is
  // refused.
  if (entity < std::numeric_limits<int16_t>::min() || entity > std::numeric_limits<int16_t>::max()) {
    return kBadShape;
  }
  if (!S_room_for(r, n, 2 + (with_z ? 1 : 0) + (with_m ? 1 : 0))) return kBadShape;
  if (slot == nullptr) {
    // Without a slot the values are still walked one by one, because the length of a varLONG is
    // known only by reading it.
    return S_read_points(r, n, nullptr) && S_read_values(r, with_z ? n : 0, nullptr) &&
                   S_read_values(r, with_m ? n : 0, nullptr)
               ? TQ_SUCCESS
               : kBadShape;
  }
  if (*slot == nullptr) {
    const int rc = SgShapeCreate(nullptr, slot);
    if (rc != SG_SUCCESS) {
      *slot = nullptr;
      return TQS_map_shape_error_to_vek(rc);
    }
  }
  FEATURE_STRUCT& shape = **slot;
  const int rc = ZirShapeAllocate(&shape, n, with_z ? 1 : 0, with_m ? 1 : 0);
  if (rc != SG_SUCCESS) return TQS_map_shape_error_to_vek(rc);
  shape.numofpts = n;
  shape.entity = static_cast<int16_t>(entity);
  if (!S_read_points(r, n, shape.points)) return kBadShape;
  if (with_z) {
    if (!S_read_values(r, n, shape.z)) return kBadShape;
  } else {
    S_fill(n, shape.z, 0);
  }
  if (with_m) {
    if (!S_read_values(r, n, shape.m)) return kBadShape;
  } else {
    // A measure array the record already has is filled with -1 when the buffer holds none, while Z
    // falls back to 0.
    S_fill(n, shape.m, -1);
  }
  if (n > 0) {
    S_running_sum(n, shape.points);
    S_running_sum(n, shape.z);
    // Only measures that were read are summed; summing the -1 filler would give -1, -2, -3. The Z
    // filler is 0, so summing it changes nothing.
    if (with_m) S_running_sum(n, shape.m);
  }
  return TQ_SUCCESS;
}

// The annotation block: into anno or, with anno null, read over.
int S_read_anno(VarlongReader& r, uint8_t flags, TQ_ANNO* anno) {
  int32_t ints[3] = {};
  int32_t aligned = 0;
  for (int32_t& v : ints) {
    if (!r.read(v)) return kBadShape;
  }
  if (!r.read(aligned) || (aligned != 0 && aligned != 1)) return kBadShape;
  std::span<const uint8_t> alignment, doubles;
  if (aligned == 1 && !r.take(TQ_ANNO_ALIGNMENT_SIZE, alignment)) return kBadShape;
  if (!r.take(kDoublesSize, doubles)) return kBadShape;
  // The fixed part has been read into locals by now, so a buffer that breaks off inside it leaves
  // the annotation unchanged. A failure in one of the shapes below comes after these fields have
  // been replaced.
  if (anno != nullptr) {
    std::copy(std::begin(ints), std::end(ints), anno->ints);
    if (aligned == 1) {
      if (anno->alignment == nullptr && TQS_anno_alignment_alloc(&anno->alignment) != 0) {
        return vek::kOutOfMemory;
      }
      S_read_alignment(alignment, *anno->alignment);
    } else {
      // The record's alignment is released when the buffer has none, so that an earlier value does
      // not outlive the decode.
      TQS_anno_alignment_free(&anno->alignment);
    }
    for (int i = 0; i < 4; ++i) anno->doubles[i] = S_read_double(doubles.data() + 8 * i);
  }
  const struct {
    uint8_t present, z, m;
    FEATURE_STRUCT** slot;
  } shapes[] = {
      {TQS_ANNO_LEADER, TQS_ANNO_LEADER_Z, TQS_ANNO_LEADER_M,
       anno != nullptr ? &anno->leader : nullptr},
      {TQS_ANNO_PLACEMENT, TQS_ANNO_PLACEMENT_Z, TQS_ANNO_PLACEMENT_M,
       anno != nullptr ? &anno->placement : nullptr},
  };
  // The leader comes before the placement, as in S_write_anno. The Z and M flags of a shape count
  // only when its present flag is set.
  for (const auto& s : shapes) {
    if ((flags & s.present) != 0) {
      const int rc = S_read_subshape(r, (flags & s.z) != 0, (flags & s.m) != 0, s.slot);
      if (rc != TQ_SUCCESS) return rc;
    } else if (s.slot != nullptr) {
      // A shape left in the record from before is released when the buffer does not hold it.
      vek::tqs::free_shape(*s.slot);
    }
  }
  return TQ_SUCCESS;
}

// The CAD block: into cad or, with cad null, read over.
int S_read_cad(VarlongReader& r, TQ_CAD* cad) {
  int32_t count = 0;
  std::span<const uint8_t> bytes;
  // The count is checked against the bytes left before anything is allocated, so a damaged count
  // cannot ask for more memory than the buffer itself justifies.
  if (!r.read(count) || count < 0 || !r.take(static_cast<size_t>(count), bytes)) {
    return kBadShape;
  }
  if (cad == nullptr) return TQ_SUCCESS;
  // The block only grows; a larger one stays in place and only size tells how much of it is in
  // use.
  if (count > cad->capacity) {
    void* grown = cad->capacity == 0 || cad->data == nullptr
                      ? std::calloc(static_cast<size_t>(count), 1)
                      : std::realloc(cad->data, static_cast<size_t>(count));
    if (grown == nullptr) {
      std::free(cad->data);
      cad->data = nullptr;
      cad->capacity = 0;
      cad->size = 0;
      return vek::kOutOfMemory;
    }
    cad->data = static_cast<unsigned char*>(grown);
    cad->capacity = count;
  }
  // With a count of zero data may be null, and memcpy must not be given a null pointer even for no
  // bytes.
  if (count > 0) std::memcpy(cad->data, bytes.data(), bytes.size());
  cad->size = count;
  return TQ_SUCCESS;
}

// The bytes of a buffer that hold its header and body, and its two flag bytes.
struct Header {
  std::span<const uint8_t> bytes;
  uint8_t content = 0;
  uint8_t anno_flags = 0;
};

int S_read_header(std::span<const uint8_t> buffer, Header& h) {
  if (buffer.size() < static_cast<size_t>(kHeaderSize)) return kBadShape;
  // The length may use only bytes 0 to 4, so a damaged varLONG cannot run on into the flag byte at
  // 5.
  VarlongReader length_reader(buffer.first(5));
  int32_t body = 0;
  if (!length_reader.read(body) || body < 0 ||
      static_cast<size_t>(body) > buffer.size() - kHeaderSize) {
    return kBadShape;
  }
  // Cuts the span at the end of the body, so readers built on it never see spare capacity: a body
  // of 20 in a 100-byte buffer gives 28 bytes.
  h.bytes = buffer.first(static_cast<size_t>(body) + kHeaderSize);
  h.content = buffer[5];
  h.anno_flags = buffer[6];
  if (h.content > kMaxContentFlags || h.anno_flags > kMaxAnnoFlags) return kBadShape;
  return TQ_SUCCESS;
}

// Positions r after the point sections of n points.
bool S_skip_points(VarlongReader& r, const Header& h, int32_t n) {
  if (n < 0) return false;
  // With n taken from the record, a count that differs from the one used when compressing would
  // leave the reader at the wrong place.
  return S_read_points(r, n, nullptr) &&
         S_read_values(r, (h.content & TQS_CONTENT_Z) != 0 ? n : 0, nullptr) &&
         S_read_values(r, (h.content & TQS_CONTENT_M) != 0 ? n : 0, nullptr);
}

std::span<const uint8_t> S_buffer_of(const TQS_COMP_FEATURE& f) {
  // A record without a buffer gives an empty span, which S_read_header refuses as too short.
  if (f.buffer == nullptr || f.capacity <= 0) return {};
  return {f.buffer, static_cast<size_t>(f.capacity)};
}

int S_locate_tail(const TQS_COMP_FEATURE* f, bool cad_only, const unsigned char** position,
                  int32_t* length) {
  if (f == nullptr || position == nullptr || length == nullptr) return TQ_NULL_ARGUMENT;
  *position = nullptr;
  *length = 0;
  Header h;
  const int rc = S_read_header(S_buffer_of(*f), h);
  if (rc != TQ_SUCCESS) return rc;
  // With neither block present the call succeeds with a null position and a length of 0, so
  // callers must look at the length.
  if ((h.content & (TQS_CONTENT_ANNO | TQS_CONTENT_CAD)) == 0) return TQ_SUCCESS;
  VarlongReader r(h.bytes, kHeaderSize);
  if (!S_skip_points(r, h, f->shape.numofpts)) return kBadShape;
  // When both blocks are present the annotation comes first, and it has to be parsed to find where
  // the CAD block starts.
  if (cad_only && (h.content & TQS_CONTENT_ANNO) != 0 && (h.content & TQS_CONTENT_CAD) != 0) {
    const int skipped = S_read_anno(r, h.anno_flags, nullptr);
    if (skipped != TQ_SUCCESS) return skipped;
  }
  *position = f->buffer + r.pos();
  *length = static_cast<int32_t>(h.bytes.size() - r.pos());
  // The position points into the record's own buffer and stays good only until that buffer is
  // resized, rewritten or freed.
  return TQ_SUCCESS;
}

bool S_flag(const TQS_COMP_FEATURE* f, uint8_t flag) {
  // Looks at the flag byte alone, without checking the header. A buffer just created by S_resize
  // is zero-filled and so shows no flags.
  return f != nullptr && f->buffer != nullptr && f->capacity > 5 && (f->buffer[5] & flag) != 0;
}

}  // namespace

namespace vek::tqs {

int uncompress(TQS_COMP_FEATURE& f, std::span<const uint8_t> buffer, bool skip) {
  Header h;
  int rc = S_read_header(buffer, h);
  if (rc != TQ_SUCCESS) return rc;
  const bool has_z = (h.content & TQS_CONTENT_Z) != 0;
  const bool has_m = (h.content & TQS_CONTENT_M) != 0;
  const int32_t n = f.shape.numofpts;
  VarlongReader r(h.bytes, kHeaderSize);
  // Comes before ZirShapeAllocate so that a point count too large for the body is refused without
  // allocating.
  if (!S_room_for(r, n, 2 + (has_z ? 1 : 0) + (has_m ? 1 : 0))) return kBadShape;

  rc = ZirShapeAllocate(&f.shape, n, has_z ? 1 : 0, has_m ? 1 : 0);
  if (rc != SG_SUCCESS) return TQS_map_shape_error_to_vek(rc);
  FEATURE_STRUCT& shape = f.shape;
  if (!S_read_points(r, n, shape.points)) return kBadShape;

  // With skip set, or with a block missing from the buffer, the record's annotation or CAD data
  // stays as it was.
  const bool decode_anno = (h.content & TQS_CONTENT_ANNO) != 0 && !skip;
  const bool decode_cad = (h.content & TQS_CONTENT_CAD) != 0 && !skip;
  const bool m_wanted = has_m && shape.m != nullptr;
  if (has_z) {
    // Z is read when it is wanted or when something behind it is; if neither holds, decoding can
    // stop after the points. With shape.z null the values are only passed over.
    if (shape.z != nullptr || m_wanted || decode_anno || decode_cad) {
      if (!S_read_values(r, n, shape.z)) return kBadShape;
    }
  } else {
    S_fill(n, shape.z, 0);
  }
  if (has_m) {
    if (shape.m != nullptr || decode_anno || decode_cad) {
      if (!S_read_values(r, n, shape.m)) return kBadShape;
    }
  } else {
    S_fill(n, shape.m, -1);
  }
  if (n > 0) {
    S_running_sum(n, shape.points);
    S_running_sum(n, shape.z);
    // Left out when the array holds the -1 filler, which a running sum would turn into -1, -2, -3.
    if (has_m) S_running_sum(n, shape.m);
  }

  if (decode_anno) {
    if (f.anno != nullptr && !anno_live(f.anno)) return TQ_ANNO_NOT_INITIALIZED;
    // With no annotation record the block is still read over if CAD data follows, because that is
    // the only way to reach it.
    if (f.anno != nullptr || decode_cad) {
      rc = S_read_anno(r, h.anno_flags, f.anno);
      if (rc != TQ_SUCCESS) return rc;
    }
  }
  // A null cad is accepted: the block is then checked and passed over.
  if (decode_cad) return S_read_cad(r, f.cad);
  return TQ_SUCCESS;
}

}  // namespace vek::tqs

extern "C" int TQS_comp_feature_alloc(TQS_COMP_FEATURE* feature, int32_t n, int32_t bits,
                                      int32_t allocate_arrays) {
  if (feature == nullptr) return TQ_NULL_ARGUMENT;
  if (n < 0) return TQ_INVALID_ARGUMENT;
  const bool z = S_has(bits, TQS_SHAPE_HAS_Z), m = S_has(bits, TQS_SHAPE_HAS_M);
  // Only the value 1 allocates the point arrays; with any other value just the buffer is prepared.
  if (allocate_arrays == 1) {
    const int rc = ZirShapeAllocate(&feature->shape, n, z ? 1 : 0, m ? 1 : 0);
    if (rc != SG_SUCCESS) return TQS_map_shape_error_to_vek(rc);
  }
  // Worst case of the body: 5 bytes a varLONG, 72 for the annotation block without its
  // shapes' points, 5 for the CAD count.
  const auto need_for = [&](int64_t points) {
    int64_t need = 10 * points;
    if (z) need += 5 * points;
    if (m) need += 5 * points;
    if (S_has(bits, TQS_SHAPE_HAS_ANNO)) need += 72;
    return need;
  };
  // For 10 points with Z the need is 100 + 50 = 150 bytes. A buffer that already holds this much
  // is kept as it is.
  const int64_t need = need_for(n) + (S_has(bits, TQS_SHAPE_HAS_CAD) ? 5 : 0);
  if (feature->buffer != nullptr && feature->capacity >= need) return TQ_SUCCESS;
  // Adds room for 50 more points, so 10 points with Z get 600 + 300 = 900 bytes. The extra is at
  // least 500 bytes and so covers the 5 for the CAD count, which is not added again. The count is
  // widened first so that n + 50 cannot overflow.
  const int64_t size = need_for(static_cast<int64_t>(n) + 50);
  if (size > kMaxSize) return TQ_INVALID_ARGUMENT;
  return S_resize(*feature, size);
}

extern "C" int TQS_comp_feature_alloc_by_size(TQS_COMP_FEATURE* feature, int32_t bits,
                                              int32_t size) {
  if (feature == nullptr) return TQ_NULL_ARGUMENT;
  if (size < 0) return TQ_INVALID_ARGUMENT;
  if (feature->buffer != nullptr && feature->capacity >= size) return TQ_SUCCESS;
  // Leaves headroom so that slowly growing requests do not reallocate each time: 1000 bytes with Z
  // and M become 2000.
  int64_t grown = static_cast<int64_t>(size) + 500;
  if (S_has(bits, TQS_SHAPE_HAS_Z)) grown += 250;
  if (S_has(bits, TQS_SHAPE_HAS_M)) grown += 250;
  if (grown > kMaxSize) return TQ_INVALID_ARGUMENT;
  return S_resize(*feature, grown);
}

// Frees what the record points to but not the record itself, which stays with the caller. The
// pointers and counts are reset, so a second call finds nothing left to free.
extern "C" void TQS_comp_feature_free(TQS_COMP_FEATURE* feature) {
  if (feature == nullptr) return;
  FEATURE_STRUCT& shape = feature->shape;
  std::free(shape.points);
  std::free(shape.z);
  std::free(shape.m);
  shape.points = nullptr;
  shape.z = nullptr;
  shape.m = nullptr;
  shape.numofpts = 0;
  shape.alloc_pts = 0;
  std::free(feature->buffer);
  feature->buffer = nullptr;
  feature->capacity = 0;
  if (feature->anno != nullptr) {
    // Released directly: the record owns it, so no released tag is written.
    vek::tqs::release_anno_contents(*feature->anno);
    std::free(feature->anno);
    feature->anno = nullptr;
  }
  if (feature->cad != nullptr) {
    std::free(feature->cad->data);
    std::free(feature->cad);
    feature->cad = nullptr;
  }
}

extern "C" int TQS_feature_compress(TQS_COMP_FEATURE* feature, int32_t bits) {
  if (feature == nullptr) return TQ_NULL_ARGUMENT;
  TQS_COMP_FEATURE& f = *feature;
  Plan plan;
  // Planning has to finish before the first write, because writing replaces the coordinates with
  // differences and there is no way back on an error. Everything S_plan can refuse is therefore
  // refused while the record is still intact.
  int rc = S_plan(f, bits, plan);
  if (rc != TQ_SUCCESS) return rc;
  const int64_t total = plan.body + kHeaderSize;
  // A larger buffer is kept, so its capacity can exceed the image; the length in the header tells
  // where the image ends.
  if (f.buffer == nullptr || f.capacity < total) {
    rc = S_resize(f, total);
    if (rc != TQ_SUCCESS) return rc;
  }
  FEATURE_STRUCT& shape = f.shape;
  uint8_t* out = S_write_points(shape, plan.z, plan.m, f.buffer + kHeaderSize);
  // Z and M arrays that are not written are difference-coded all the same.
  if (!plan.z) S_difference_in_place(shape.numofpts, shape.z);
  if (!plan.m) S_difference_in_place(shape.numofpts, shape.m);
  if (plan.anno) out = S_write_anno(*f.anno, out);
  if (plan.cad) {
    out = encode_varlong(f.cad->size, out);
    std::memcpy(out, f.cad->data, static_cast<size_t>(f.cad->size));
    out += f.cad->size;
  }
  // Bytes 1-4 and 7 carry nothing; they are cleared so that the stored image depends only on
  // the shape.
  std::memset(f.buffer, 0, kHeaderSize);
  // The length takes at most 5 bytes and so ends before the flag byte at 5. It counts the body
  // only, without the header.
  encode_varlong(static_cast<int32_t>(plan.body), f.buffer);
  f.buffer[5] = plan.content;
  f.buffer[6] = plan.anno_flags;
  // Compares the bytes written with the planned size, so a sizing function that no longer matches
  // its writer shows up as TQ_FAILURE. By then the arrays already hold differences.
  return out - f.buffer == total ? TQ_SUCCESS : TQ_FAILURE;
}

extern "C" int TQS_feature_uncompress(int32_t skip, TQS_COMP_FEATURE* feature) {
  if (feature == nullptr) return TQ_NULL_ARGUMENT;
  return vek::api_entry(vek::kOutOfMemory, TQ_FAILURE, [&] {
    // Only a skip of exactly 1 leaves out the annotation and CAD blocks; any other value decodes
    // them.
    return vek::tqs::uncompress(*feature, S_buffer_of(*feature), skip == 1);
  });
}

extern "C" int TQS_calc_notransmit_fields(TQS_COMP_FEATURE* feature) {
  if (feature == nullptr) return TQ_NULL_ARGUMENT;
  FEATURE_STRUCT& shape = feature->shape;
  int rc = SG_SUCCESS;
  double value = 0;
  // Area, length and envelope are not part of the compressed buffer and are worked out from the
  // points instead. They need real coordinates, so this belongs after uncompressing, not after
  // compressing. The low byte of the entity selects the case, and kinds not listed get only the
  // envelope.
  switch (shape.entity & 0xFF) {
    case SG_NIL_SHAPE:
    case SG_POINT_SHAPE:
      shape.area = 0;
      shape.length = 0;
      break;
    case SG_LINE_SHAPE:
    case SG_SIMPLE_LINE_SHAPE:
      rc = ZirShapeCalcLength(&shape, &value);
      if (rc == SG_SUCCESS) rc = ZirShapeSetLengthFlag(&shape, 1);
      shape.area = 0;
      break;
    case SG_AREA_SHAPE:
      rc = ZirShapeCalcArea(&shape, &value);
      // Each step runs only if the one before succeeded, so rc keeps the first failure and the
      // length is not marked as calculated after an error.
      if (rc == SG_SUCCESS) {
        shape.calc_flags |= SG_CALC_AREA;
        rc = ZirShapeCalcLength(&shape, &value);
      }
      if (rc == SG_SUCCESS) rc = ZirShapeSetLengthFlag(&shape, 1);
      break;
    default:
      break;
  }
  // Runs even when the length or area failed; the earlier error still takes precedence in the
  // result.
  const int envelope = ZirNvelop(&shape);
  if (envelope == SG_SUCCESS) shape.calc_flags |= SG_CALC_ENVELOPE;
  // A failed length or area is reported too, not only a failed envelope.
  return TQS_map_shape_error_to_vek(rc != SG_SUCCESS ? rc : envelope);
}

extern "C" int32_t TQS_get_compressed_buffer_size(const TQS_COMP_FEATURE* feature) {
  if (feature == nullptr || feature->buffer == nullptr) return 0;
  Header h;
  const int rc = S_read_header(S_buffer_of(*feature), h);
  // Gives header plus body, not the capacity. A header that does not hold up yields a product code
  // in place of a size, so callers must tell the two apart.
  return rc == TQ_SUCCESS ? static_cast<int32_t>(h.bytes.size()) : rc;
}

extern "C" int TQS_get_compressed_anno_cad(const TQS_COMP_FEATURE* feature,
                                           const unsigned char** position, int32_t* length) {
  return S_locate_tail(feature, false, position, length);
}

extern "C" int TQS_get_compressed_cad(const TQS_COMP_FEATURE* feature,
                                      const unsigned char** position, int32_t* length) {
  return S_locate_tail(feature, true, position, length);
}

extern "C" int TQS_comp_feature_has_anno(const TQS_COMP_FEATURE* feature) {
  // Needs both the flag in the buffer and the record's own annotation, since uncompressing with
  // skip can leave a flagged block undecoded.
  return S_flag(feature, TQS_CONTENT_ANNO) && feature->anno != nullptr ? 1 : 0;
}

extern "C" int TQS_comp_feature_has_cad(const TQS_COMP_FEATURE* feature) {
  return S_flag(feature, TQS_CONTENT_CAD) && feature->cad != nullptr && feature->cad->size != 0
             ? 1
             : 0;
}

extern "C" int TQS_comp_feature_buffer_has_cad(const TQS_COMP_FEATURE* feature) {
  // Asks the buffer alone, so it can answer 1 where TQS_comp_feature_has_cad answers 0 because the
  // block was never decoded into the record.
  return S_flag(feature, TQS_CONTENT_CAD) ? 1 : 0;
}

extern "C" int TQS_comp_feature_has_3D(const TQS_COMP_FEATURE* feature) {
  // The array alone is not enough: a record can have a Z array that was merely filled with zeros
  // because the buffer held no Z.
  return S_flag(feature, TQS_CONTENT_Z) && feature->shape.z != nullptr ? 1 : 0;
}

extern "C" int TQS_comp_feature_has_measure(const TQS_COMP_FEATURE* feature) {
  // Here too the flag separates measures that were stored from an array holding only the -1
  // filler.
  return S_flag(feature, TQS_CONTENT_M) && feature->shape.m != nullptr ? 1 : 0;
}
