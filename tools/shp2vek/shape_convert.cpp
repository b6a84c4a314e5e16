// Shapefile records into client API shapes: the shape generation buffer, the conversion of a
// record (or of each of its parts) with the repairs the layer's entity types allow, and the
// pending single-part shapes of a load with a reject file.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "outside/vekbase/vekbase.h"

#include "tools/shp2vek/load_state.h"

namespace shp2vek {

namespace {

// Turns shapefile records into client API shapes and inserts them, queues them for later or
// rejects them. A record's points go into a shared generation buffer, the buffer generates a
// shape, and for multipart layers the parts are joined in the bound shape before it is stored. The
// functions work on the one load state: bound carries the result, while spare, accumulator,
// rebuilt and holding are work shapes that calls overwrite. Inner steps return 42 for a failure
// and leave the real code in last_error. The constants here are bits of the layer flags and choose
// which repairs are tried.
constexpr int32_t kNilAllowed = 1;
constexpr int32_t kLines = 4;
constexpr int32_t kSimpleLines = 8;
constexpr int32_t kMultipart = 0x40000;

// Guards the buffer functions against a null pointer or a buffer whose tag is not set; they return
// -65 in that case, or 0 where the result is a yes or no.
bool tagged(const ShapeGenBuffer* b) { return b != nullptr && std::memcmp(b->tag, "SGB", 4) == 0; }

bool is_point_record(long type) {
  return type == 1 || type == 8 || type == 11 || type == 18 || type == 21 || type == 28;
}
bool is_line_record(long type) { return type == 3 || type == 13 || type == 23; }
bool is_polygon_record(long type) { return type == 5 || type == 15 || type == 25; }

int32_t flags() { return state().layer_flags; }

// Declared ahead because build_shape and the callback it hands to Shape_BreakUp call each other.
int build_shape(SHAPE_RECORD* record);
int build_part(SHAPE_RECORD* part) { return build_shape(part); }

// Callback that gathers the broken-up parts in one buffer without a reset between them, unlike
// build_shape, which resets the buffer and generates a shape for each part.
int collect_part(SHAPE_RECORD* part) {
  ++state().collect_depth;
  return shape_gen_add(&state().generation, part);
}

// Adds a later part to the bound shape. The client library's TQS_any_connections says
// whether connections are open, which they always are during a load: it is no refusal here,
// or no shape of several parts could ever be stored.
int add_part_guarded(TQS_COMP_FEATURE* part, TQS_COMP_FEATURE* target) {
  if (part == nullptr || target == nullptr) return -134;
  return TQS_map_shape_error_to_client(SgShapeAddPart(&part->shape, &target->shape, 0));
}

// A simple line made a line in place, through the spare shape.
int simple_to_line(TQS_COMP_FEATURE* shape) {
  // A shape of another kind is left as it is and counts as success, so callers need not check
  // first. The conversion goes through the spare shape, whose former contents are lost.
  if (!TQ_shape_is_simple_line(shape)) return 0;
  LoadState& s = state();
  int status = TQ_shape_as_line(shape, s.spare);
  if (status == 0) status = TQ_shape_duplicate(s.spare, shape);
  return status;
}

// Picks the generator by record type. Lines go through the simple line generator when the layer
// takes simple lines, and fall back to plain lines when it takes those too; a type that is no
// point, line or polygon gives -35.
int generate(const ShapeGenBuffer& buffer, long type, TQS_COMP_FEATURE* target) {
  if (is_point_record(type)) return shape_gen_point(&buffer, target);
  if (is_line_record(type)) {
    if ((flags() & kSimpleLines) != 0) {
      // Simple line generation may succeed and yet drop points where the line runs back on itself.
      // So when the buffer shows a backtrack, the points before and after are compared: A, B, A, C
      // is 4 points, and a result with 3 counts as a loss.
      const bool backtrack = shape_gen_has_backtrack(&buffer) != 0;
      int32_t before = 0;
      shape_gen_point_count(&buffer, &before);
      int status = shape_gen_simple_line(&buffer, target);
      bool counted = false;
      if (status == 0 && backtrack) {
        int32_t points = 0;
        TQ_shape_get_num_points(target, 0, 0, &points);
        counted = points < before;
      }
      // If plain lines are allowed, the line is generated again from the untouched buffer and
      // keeps its points; otherwise a loss of points becomes error -155.
      if ((flags() & kLines) != 0) {
        if (is_validation_error(status) || counted) status = shape_gen_line(&buffer, target);
      } else if (counted) {
        status = -155;
      }
      return status;
    }
    return shape_gen_line(&buffer, target);
  }
  if (is_polygon_record(type)) return shape_gen_polygon(&buffer, target);
  return -35;
}

// Second attempt at a polygon that failed validation: its rings are generated as lines and
// TQ_shape_build makes the target from them. It overwrites the generation buffer and the rebuilt
// shape. The result is 0 or 42, with the actual code in *error.
int rebuild_polygon(SHAPE_RECORD* record, TQS_COMP_FEATURE* target, int32_t* error) {
  LoadState& s = state();
  s.first_call = true;
  shape_gen_reset(&s.generation);
  int status;
  if ((flags() & kMultipart) != 0) {
    s.collect_depth = 0;
    status = Shape_BreakUp(record, collect_part);
  } else {
    status = shape_gen_add(&s.generation, record);
  }
  if (status == 0) status = shape_gen_line(&s.generation, s.rebuilt);
  if (status == 0) status = TQ_shape_build(s.rebuilt, 2, 0, 0, target);
  if (status != 0) {
    if (error != nullptr) *error = status;
    return 42;
  }
  return 0;
}

int build_shape(SHAPE_RECORD* record) {
  LoadState& s = state();
  const long type = record->shape_type;
  // The outer call for a multipart layer breaks the record up and comes back here once per part.
  // breakup_depth above 0 keeps those inner calls out of this branch, even after rebuild_polygon
  // has set first_call again. Types 1 and 8 are built directly.
  if (s.first_call && (flags() & kMultipart) != 0 && type != 1 && type != 8 && s.breakup_depth == 0) {
    s.first_call = false;
    s.breakup_depth = 1;
    int status = Shape_BreakUp(record, build_part);
    s.breakup_depth = 0;
    if (status == 0) {
      // The joined shape is generated anew as its own kind, through the spare shape, so that the
      // result is checked as a whole and not just part by part.
      if (TQ_shape_is_polygon(s.bound)) {
        status = TQ_shape_as_polygon(s.bound, s.spare);
      } else if (TQ_shape_is_line(s.bound)) {
        status = TQ_shape_as_line(s.bound, s.spare);
      } else if (TQ_shape_is_point(s.bound)) {
        status = TQ_shape_as_point(s.bound, s.spare);
      } else if (TQ_shape_is_simple_line(s.bound)) {
        // The accumulator is free once the parts are joined, so it keeps a copy from which a line
        // can be made if the simple line fails validation.
        TQ_shape_duplicate(s.bound, s.accumulator);  // the copy taken before
        status = TQ_shape_as_simple_line(s.bound, s.spare);
        if (is_validation_error(status) && (flags() & kLines) != 0) status = TQ_shape_as_line(s.accumulator, s.spare);
      }
      if (status == 0) status = TQ_shape_duplicate(s.spare, s.bound);
    }
    if (status != 0) {
      // A code recorded by the part that failed is kept, as the status from Shape_BreakUp may say
      // less.
      if (s.last_error == 0) s.last_error = status;
      return 42;
    }
    return 0;
  }
  s.first_call = false;
  // Parts of a break-up are numbered from 1: the depth starts at 1, so the first part gets 1 and
  // leaves 2 for the next.
  if (s.breakup_depth > 0) s.part = s.breakup_depth++;
  else ++s.part;
  shape_gen_reset(&s.generation);
  int status = shape_gen_add(&s.generation, record);
  // A nil bound shape means that nothing has been stored for this record yet, so the first part is
  // generated straight into it. Later parts go into the accumulator and are added afterwards.
  // convert_shape must therefore make the bound shape nil before each record.
  const bool first = TQ_shape_is_nil(s.bound) != 0;
  TQS_COMP_FEATURE* target = first ? s.bound : s.accumulator;
  if (status == 0) {
    status = generate(s.generation, type, target);
    if (is_polygon_record(type) && is_validation_error(status) && (flags() & kMultipart) != 0 && type != 1 &&
        type != 8) {
      int32_t error = 0;
      if (rebuild_polygon(record, target, &error) == 0) status = 0;
    }
  }
  if (status == 0 && !first) {
    status = add_part_guarded(s.accumulator, s.bound);
    // The bound shape and the new part may not fit together as simple lines. Where the layer takes
    // lines, both are made lines and the addition is tried once more.
    if ((is_validation_error(status) || status == -136) && (flags() & kLines) != 0) {
      status = simple_to_line(s.bound);
      if (status == 0) status = simple_to_line(s.accumulator);
      if (status == 0) status = add_part_guarded(s.accumulator, s.bound);
    }
  }
  if (status != 0) {
    s.last_error = status;
    return 42;
  }
  return 0;
}

// Copies the shape into the next free slot. Slots are reused after pending_count is set back, so
// pending.size() is the room and pending_count the number in use.
int queue_pending_shape(TQS_COMP_FEATURE* shape) {
  LoadState& s = state();
  if (s.pending_count >= static_cast<int32_t>(s.pending.size())) {
    // The list grows by 50 slots at a time: from the single slot it starts with, the second shape
    // brings it to 51.
    const std::size_t grown = s.pending.size() + 50;
    while (s.pending.size() < grown) {
      TQS_COMP_FEATURE* slot = nullptr;
      if (TQ_shape_create(s.coordref, &slot) != 0 || slot == nullptr) return -13;
      TQ_shape_make_nil(slot);
      s.pending.push_back(slot);
    }
  }
  return TQ_shape_duplicate(shape, s.pending[static_cast<std::size_t>(s.pending_count++)]);
}

// Inserts the bound shape now, or keeps it for after the record with a reject file in split mode.
int insert_or_queue(TQS_COMP_FEATURE* shape) {
  LoadState& s = state();
  if (s.reject_open && s.split) return queue_pending_shape(shape);
  // insert_feature takes no shape but works on the bound one, so another shape has to be copied
  // there first.
  if (shape != s.bound) {
    if (const int status = TQ_shape_duplicate(shape, s.bound); status != 0) return status;
  }
  const int status = insert_feature();
  return status == -1001 ? 0 : status;
}

int split_into_parts(TQS_COMP_FEATURE* shape, bool split) {
  LoadState& s = state();
  int32_t parts = 0, subparts = 0;
  TQ_shape_get_num_parts(shape, &parts, &subparts);
  if (parts < 1) return -135;
  if (!split) return insert_or_queue(shape);
  TQS_COMP_FEATURE* source = shape;
  // The loop clears the bound shape for each part, which would destroy the source if they were the
  // same. The holding shape is created at first need and then kept for later records.
  if (shape == s.bound) {
    if (s.holding == nullptr && TQ_shape_create(s.coordref, &s.holding) != 0) return -13;
    if (const int status = TQ_shape_duplicate(shape, s.holding); status != 0) return status;
    source = s.holding;
  }
  for (int32_t p = 1; p <= parts; ++p) {
    TQ_shape_make_nil(s.bound);
    int status = TQ_shape_generate_from_part(source, p, s.bound);
    if (status == 0) status = s.reject_open ? queue_pending_shape(s.bound) : insert_feature();
    if (status == -1001) status = 0;
    if (status != 0) return status;
  }
  return 0;
}

}  // namespace

int shape_gen_create(ShapeGenBuffer* buffer) {
  if (buffer == nullptr) return -65;
  *buffer = ShapeGenBuffer{};
  return 0;
}

// Wanted flags have to be set before the growth, which sizes the Z and M arrays by them. Capacity
// goes to 0 along with the cleared arrays; otherwise the growth would take the old capacity as
// enough and leave them empty.
int shape_gen_setup(ShapeGenBuffer* buffer, int32_t capacity, int32_t z_wanted, int32_t m_wanted) {
  if (!tagged(buffer)) return -65;
  buffer->xy.clear();
  buffer->z.clear();
  buffer->m.clear();
  buffer->offsets.clear();
  buffer->capacity = 0;
  buffer->z_wanted = z_wanted;
  buffer->m_wanted = m_wanted;
  const int status = shape_gen_grow(buffer, capacity);
  shape_gen_reset(buffer);
  return status;
}

int shape_gen_reset(ShapeGenBuffer* buffer) {
  if (!tagged(buffer)) return -65;
  buffer->shapes = buffer->used = buffer->parts = 0;
  buffer->z_present = buffer->m_present = 0;
  return 0;
}

// Grows but never shrinks, and keeps the points already stored, which lets several records gather
// in one buffer. Failed allocations become -13, and capacity is raised only after the arrays have
// their new size.
int shape_gen_grow(ShapeGenBuffer* buffer, int32_t capacity) {
  if (!tagged(buffer)) return -65;
  if (capacity <= 0 || capacity <= buffer->capacity) return 0;
  try {
    const auto n = static_cast<std::size_t>(capacity);
    buffer->xy.resize(n);
    if (buffer->z_wanted != 0) buffer->z.resize(n);
    if (buffer->m_wanted != 0) buffer->m.resize(n);
    buffer->offsets.resize(n);
  } catch (...) {
    return -13;
  }
  buffer->capacity = capacity;
  return 0;
}

namespace {

// Twice the signed area of the ring [first, end) of xy: above 0 when it turns
// counter-clockwise.
double ring_turn(const double* xy, int32_t first, int32_t end) {
  // The closing edge is not added, so a ring has to repeat its first point at the end. The square
  // (0,0), (1,0), (1,1), (0,1), (0,0) gives 2.
  double sum = 0;
  for (int32_t k = first; k + 1 < end; ++k)
    sum += xy[2 * k] * xy[2 * (k + 1) + 1] - xy[2 * (k + 1)] * xy[2 * k + 1];
  return sum;
}

}  // namespace

int shape_gen_add(ShapeGenBuffer* buffer, const SHAPE_RECORD* record) {
  if (!tagged(buffer) || record == nullptr) return -65;
  const int32_t n = static_cast<int32_t>(record->point_count);
  // Growth comes before the first write, since the arrays are indexed below without further
  // checks.
  if (const int status = shape_gen_grow(buffer, buffer->used + n + 5); status != 0) return status;
  const long type = record->shape_type;
  const bool take_z = buffer->z_wanted != 0 && record->z != nullptr && type >= 11 && type <= 18;
  const bool take_m = buffer->m_wanted != 0 && Shape_IsNilMeasure(record) == 0;
  if (take_z) buffer->z_present = 1;
  if (take_m) buffer->m_present = 1;
  const int32_t base = buffer->used;
  // A record with points but no part list counts as one part from point 0; one without points adds
  // no part.
  const int32_t parts = record->part_count > 0 ? static_cast<int32_t>(record->part_count) : (n > 0 ? 1 : 0);
  for (int32_t p = 0; p < parts; ++p) {
    const int32_t first = record->part_count > 0 ? static_cast<int32_t>(record->parts[p]) : 0;
    const int32_t end = p + 1 < parts ? static_cast<int32_t>(record->parts[p + 1]) : n;
    // A polygon's part holds its outer ring and the holes after it: a ring that turns
    // counter-clockwise in the file (a hole) goes on in the part before it.
    const bool hole = is_polygon_record(type) && p > 0 && ring_turn(record->xy, first, end) > 0;
    // Offsets count from the start of the buffer, not of the record: with 10 points already
    // stored, a part starting at point 4 gets 14. The first ring always opens a part, whatever its
    // direction.
    if (!hole) buffer->offsets[static_cast<std::size_t>(buffer->parts++)] = base + first;
    for (int32_t i = first; i < end; ++i) {
      // Polygon rings go in reverse order of the file's points.
      const int32_t from = is_polygon_record(type) ? end - 1 - (i - first) : i;
      // For a ring from 5 to 9, place 5 takes point 8 and place 8 takes point 5. The ring keeps
      // its place in the buffer, so its offset stays right.
      const auto at = static_cast<std::size_t>(base + i);
      buffer->xy[at] = SG_POINT{record->xy[2 * from], record->xy[2 * from + 1]};
      // Points without a Z or measure get 0.0 or -1.0, so that the arrays stay in step with xy
      // when records with and without them share the buffer.
      if (buffer->z_wanted != 0) buffer->z[at] = take_z ? record->z[from] : 0.0;
      if (buffer->m_wanted != 0) buffer->m[at] = take_m ? record->m[from] : -1.0;
    }
  }
  buffer->used += n;
  ++buffer->shapes;
  return 0;
}

int shape_gen_point_count(const ShapeGenBuffer* buffer, int32_t* count) {
  if (!tagged(buffer) || count == nullptr) return -65;
  *count = buffer->used;
  return 0;
}

// Looks for a point equal to the one two places before it, as in A, B, A. Parts are not told
// apart, so a match is a hint that generate confirms by counting points.
int shape_gen_has_backtrack(const ShapeGenBuffer* buffer) {
  if (!tagged(buffer) || buffer->used < 3) return 0;
  for (int32_t i = 0; i + 2 < buffer->used; ++i) {
    const SG_POINT& a = buffer->xy[static_cast<std::size_t>(i)];
    const SG_POINT& b = buffer->xy[static_cast<std::size_t>(i + 2)];
    if (a.x == b.x && a.y == b.y) return 1;
  }
  return 0;
}

int shape_gen_point(const ShapeGenBuffer* buffer, TQS_COMP_FEATURE* shape) {
  if (!tagged(buffer)) return -65;
  return TQ_shape_generate_point(buffer->used, buffer->xy.data(), buffer->z_in_use(), buffer->m_in_use(), shape);
}

int shape_gen_line(const ShapeGenBuffer* buffer, TQS_COMP_FEATURE* shape) {
  if (!tagged(buffer)) return -65;
  return TQ_shape_generate_line(buffer->used, buffer->parts, buffer->offsets.data(), buffer->xy.data(),
                                buffer->z_in_use(), buffer->m_in_use(), shape);
}

int shape_gen_simple_line(const ShapeGenBuffer* buffer, TQS_COMP_FEATURE* shape) {
  if (!tagged(buffer)) return -65;
  return TQ_shape_generate_simple_line(buffer->used, buffer->parts, buffer->offsets.data(), buffer->xy.data(),
                                       buffer->z_in_use(), buffer->m_in_use(), shape);
}

int shape_gen_polygon(const ShapeGenBuffer* buffer, TQS_COMP_FEATURE* shape) {
  if (!tagged(buffer)) return -65;
  return TQ_shape_generate_polygon(buffer->used, buffer->parts, buffer->offsets.data(), buffer->xy.data(),
                                   buffer->z_in_use(), buffer->m_in_use(), shape);
}

// Converts one record and stores, queues or rejects the result. With split set, a failed record
// goes to reject_shape and the call still returns 0, so the load goes on; without it the result is
// 42 and the code is in last_error.
int convert_shape(SHAPE_RECORD* record) {
  LoadState& s = state();
  s.last_error = 0;
  s.saved_validation = 0;
  // What the last record left has to go first: build_shape reads a nil bound shape as the start of
  // a record and first_call as leave to break it up.
  TQ_shape_make_nil(s.bound);
  s.first_call = true;
  int status = 0;
  const long type = record->shape_type;
  if (Shape_IsNil(record)) {
    if ((flags() & kNilAllowed) != 0) status = insert_or_queue(s.bound);
    else status = -35;
  } else if (is_polygon_record(type)) {
    if (build_shape(record) != 0) {
      status = s.last_error;
      if (is_validation_error(status)) {
        // The validation error is kept because a failed rebuild brings a code of its own, while
        // the one reported should tell what was wrong with the record.
        s.saved_validation = status;
        int32_t error = 0;
        // In split mode the rebuilt polygon goes into the spare shape, as split_into_parts uses
        // the bound shape for the single parts.
        if (s.split) {
          status = rebuild_polygon(record, s.spare, &error) == 0 ? split_into_parts(s.spare, true) : error;
        } else {
          status = rebuild_polygon(record, s.bound, &error) == 0 ? insert_or_queue(s.bound) : error;
        }
      }
    } else if (s.reject_open && s.split) {
      // A shape whose type has bit 0x100 is queued part by part, another one as a whole.
      int32_t kind = 0;
      TQ_shape_get_type(s.bound, &kind);
      status = (kind & 0x100) != 0 ? split_into_parts(s.bound, true) : queue_pending_shape(s.bound);
    } else {
      status = insert_or_queue(s.bound);
    }
  } else {
    status = build_shape(record) != 0 ? s.last_error : insert_or_queue(s.bound);
  }
  if (status == -1001) status = 0;
  if (status == 0) return 0;
  s.last_error = s.saved_validation != 0 ? s.saved_validation : status;
  if (s.split) {
    reject_shape(record, s.last_error);
    return 0;
  }
  return 42;
}

// Starts the list with one nil slot and nothing in use; queue_pending_shape adds more when needed.
// The coordinate reference in the state has to be set before.
int alloc_pending_shapes() {
  LoadState& s = state();
  TQS_COMP_FEATURE* slot = nullptr;
  const int status = TQ_shape_create(s.coordref, &slot);
  if (status != 0 || slot == nullptr) {
    nonftlC("Unable to allocate feature array memory.", -1);
    return status != 0 ? status : -13;
  }
  TQ_shape_make_nil(slot);
  s.pending.assign(1, slot);
  s.pending_count = 0;
  return 0;
}

// Releases the slots in use and the spare ones alike, and leaves an empty list, so a second call
// does nothing.
void free_pending_shapes() {
  LoadState& s = state();
  if (!s.pending.empty()) {
    // The client API frees the array itself as well: hand it a copy of its own kind.
    auto** shapes = static_cast<TQS_COMP_FEATURE**>(std::malloc(s.pending.size() * sizeof(TQS_COMP_FEATURE*)));
    if (shapes != nullptr) {
      std::copy(s.pending.begin(), s.pending.end(), shapes);
      TQ_shape_free_array(shapes, static_cast<int32_t>(s.pending.size()));
    }
  }
  s.pending.clear();
  s.pending_count = 0;
}

}  // namespace shp2vek
