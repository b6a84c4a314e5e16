// The client's shape edits and measure searches: parts, islands, points and paths edited in
// coordinates and generated again through the checked generators; kind conversion; finding
// along and between measures and filling unknown measures. Every edit leaves the shape as it
// was when the edited form fails the checks.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include "shape_internal.h"
#include "vek/vek_codes.h"

namespace {

using namespace vekapi::shape;

// One run of points (a line's part, a ring) with its Z and M values.
struct Run {
  // The three vectors run in parallel: index i in p, z and m is one vertex. Code that adds or
  // drops a point must do so in all three, since flatten and the interpolation index them
  // together.
  std::vector<SG_POINT> p;
  std::vector<double> z, m;
  size_t size() const { return p.size(); }
};
// A part: a line's or point's one run, or an area's rings (the outer ring first).
using Part = std::vector<Run>;

// A shape in coordinates split into parts and runs.
struct Body {
  // A nil kind goes with an empty parts list. Callers that let a nil shape grow must set a kind
  // first, because store_body refuses points under a nil kind.
  int32_t kind = SG_NIL_SHAPE;  // SG_*_SHAPE without the multi-part bit
  // These flags alone decide whether Z and M are written back. The runs carry values for both
  // either way, filled with defaults where the shape had none.
  bool has_z = false, has_m = false;
  std::vector<Part> parts;
};

// Turns the flat arrays into nested parts and runs. The ring and part arrays hold start offsets,
// so the point count is appended to each as the end of the last entry. With parts {0, 10}, rings
// {0, 5, 10} and 14 points, part one gets points 0-4 and 5-9 as two runs, and part two gets 10-13.
int read_body(const FEATURE_STRUCT& shape, Body& b) {
  Coordinates c;
  if (int rc = read_coordinates(shape, true, c); rc != TQ_SUCCESS) return rc;
  // The mask leaves the low byte of the entity, so a single-part and a multi-part shape of one
  // kind compare as equal in the edits below.
  b.kind = SgShapeIsNil(&shape) ? SG_NIL_SHAPE : shape.entity & 0xff;
  b.has_z = shape.z != nullptr;
  b.has_m = shape.m != nullptr;
  b.parts.clear();
  const size_t n = c.points.size();
  std::vector<int32_t> rings = c.rings;
  rings.push_back(static_cast<int32_t>(n));
  std::vector<int32_t> parts = c.parts;
  parts.push_back(static_cast<int32_t>(n));
  size_t r = 0;
  for (size_t k = 0; k + 1 < parts.size(); ++k) {
    Part part;
    // r is not reset between parts: rings are in point order, so each part takes up where the one
    // before it stopped. A ring belongs to the part when it starts before the next part does.
    while (r + 1 < rings.size() && rings[r] < parts[k + 1]) {
      Run run;
      for (auto i = static_cast<size_t>(rings[r]); i < static_cast<size_t>(rings[r + 1]); ++i) {
        run.p.push_back(c.points[i]);
        run.z.push_back(c.z.empty() ? 0.0 : c.z[i]);
        run.m.push_back(c.m.empty() ? -1.0 : c.m[i]);
      }
      part.push_back(std::move(run));
      ++r;
    }
    b.parts.push_back(std::move(part));
  }
  return TQ_SUCCESS;
}

// The reverse of read_body. Each start offset is taken from the point count before the run's
// points are appended, and z or m stays empty when its flag is off, which store_body passes on as
// a null pointer.
Coordinates flatten(const Body& b) {
  Coordinates c;
  for (const Part& part : b.parts) {
    c.parts.push_back(static_cast<int32_t>(c.points.size()));
    for (const Run& run : part) {
      c.rings.push_back(static_cast<int32_t>(c.points.size()));
      c.points.insert(c.points.end(), run.p.begin(), run.p.end());
      if (b.has_z) c.z.insert(c.z.end(), run.z.begin(), run.z.end());
      if (b.has_m) c.m.insert(c.m.end(), run.m.begin(), run.m.end());
    }
  }
  return c;
}

// The body generated into target through the checked generator of its kind; a body without
// parts makes target nil. target keeps what it held when the checks refuse.
int store_body(const Body& b, TQS_COMP_FEATURE* target) {
  const Coordinates c = flatten(b);
  const auto n = static_cast<int32_t>(c.points.size());
  const auto parts = static_cast<int32_t>(c.parts.size());
  const double* z = c.z.empty() ? nullptr : c.z.data();
  const double* m = c.m.empty() ? nullptr : c.m.data();
  // The generators write into a scratch shape of target's own reference. Target is touched only
  // after they succeed, so a refused edit leaves its coordinates alone.
  FEATURE_STRUCT* scratch = nullptr;
  if (int rc = SgShapeCreate(target->shape.coordref, &scratch); rc != SG_SUCCESS) return map(rc);
  int rc = SG_SUCCESS;
  // The test is on points, not parts: a body whose runs have all been emptied also becomes nil,
  // whatever its kind, and never reaches the generator of that kind.
  if (n == 0) {
    rc = SgSubShapeGeneratePoint(0, nullptr, nullptr, nullptr, scratch);
  } else {
    switch (b.kind) {
      case SG_POINT_SHAPE:
        rc = SgShapeGeneratePoint(n, c.points.data(), z, m, scratch);
        break;
      case SG_LINE_SHAPE:
        rc = SgShapeGenerateLine(n, parts, c.parts.data(), c.points.data(), z, m, scratch);
        break;
      case SG_SIMPLE_LINE_SHAPE:
        rc = SgShapeGenerateSimpleLine(n, parts, c.parts.data(), c.points.data(), z, m, scratch);
        break;
      case SG_AREA_SHAPE:
        rc = SgShapeGeneratePolygon(n, parts, c.parts.data(), c.points.data(), z, m, scratch);
        break;
      default:
        rc = SG_INVALID_ENTITY_TYPE;
    }
  }
  if (rc == SG_SUCCESS) {
    // The feature id belongs to the target and not to the coordinates, so it is saved before the
    // copy and put back after it, on success and on failure alike.
    const int32_t fid = target->shape.fid;
    rc = SgShapeDuplicate(scratch, &target->shape);
    target->shape.fid = fid;
  }
  SgShapeFree(scratch);
  return map(rc);
}

// Half a system unit in coordinates: two points closer than that are one point.
double tolerance(const TQS_COMP_FEATURE* shape) {
  const double units = shape->shape.coordref->xyunits;
  return units > 0.0 ? 0.5 / units : 0.0;
}

// The two axes are compared separately and the limit itself still counts as equal, so the matching
// zone is a square around the point, not a circle.
bool same(const SG_POINT& a, double x, double y, double tol) {
  return std::fabs(a.x - x) <= tol && std::fabs(a.y - y) <= tol;
}

bool is_area(const Body& b) { return b.kind == SG_AREA_SHAPE; }
bool is_linear(const Body& b) {
  return b.kind == SG_LINE_SHAPE || b.kind == SG_SIMPLE_LINE_SHAPE;
}

// A ring without its closing point, and closed again.
void open_ring(Run& r) {
  if (r.size() > 1) {
    r.p.pop_back();
    r.z.pop_back();
    r.m.pop_back();
  }
}
// The closing point takes the first point's Z and M as well as its position. An empty ring stays
// empty, so a ring that lost all its points can be passed in.
void close_ring(Run& r) {
  if (r.size() == 0) return;
  r.p.push_back(r.p.front());
  r.z.push_back(r.z.front());
  r.m.push_back(r.m.front());
}

// Point i of a run as a part of its own.
Part point_part(const Run& r, size_t i) {
  Run one;
  one.p = {r.p[i]};
  one.z = {r.z[i]};
  one.m = {r.m[i]};
  return {one};
}

// Z and M are stored whether or not the body uses them. They reach the shape only if has_z or
// has_m is set when the body is flattened.
void push(Run& r, const TQ_SHAPE_POINT& q) {
  r.p.push_back({q.x, q.y});
  r.z.push_back(q.z);
  r.m.push_back(q.m);
}

// Values the other body lacks: Z 0 and measures -1, as a shape read without them gets.
void widen(Body& b, bool z, bool m) {
  b.has_z = b.has_z || z;
  b.has_m = b.has_m || m;
}

// Both shapes live, of one reference (-138) and, unless target is nil, of one kind (-136).
int check_parts(const TQS_COMP_FEATURE* part, const TQS_COMP_FEATURE* shape, Body& pb, Body& sb) {
  if (int rc = check(part); rc != TQ_SUCCESS) return rc;
  if (int rc = check(shape); rc != TQ_SUCCESS) return rc;
  if (!SgCoordRefIsEqual(part->shape.coordref, shape->shape.coordref)) {
    return TQ_INCOMPATIBLE_COORDREFS;
  }
  if (int rc = read_body(part->shape, pb); rc != TQ_SUCCESS) return rc;
  if (int rc = read_body(shape->shape, sb); rc != TQ_SUCCESS) return rc;
  if (pb.kind == SG_NIL_SHAPE) return TQ_INVALID_SHAPE;
  // A nil shape takes on the kind of the part, so a first part can be put into an empty shape. A
  // nil part is refused just before this.
  if (sb.kind == SG_NIL_SHAPE) {
    sb.kind = pb.kind;
  } else if (sb.kind != pb.kind) {
    return TQ_INCOMPATIBLE_SHAPES;
  }
  // Only the shape's body needs widening: it is the one stored, and the part's runs are copied
  // into it with their defaults. A part without Z put into a shape with Z gets Z 0.
  widen(sb, pb.has_z, pb.has_m);
  return TQ_SUCCESS;
}

// Where a run holds point (x, y) as a vertex: its index, or -1.
long find_vertex(const Run& r, double x, double y, double tol) {
  for (size_t i = 0; i < r.size(); ++i) {
    if (same(r.p[i], x, y, tol)) return static_cast<long>(i);
  }
  return -1;
}

// A path of a run from vertex p0 through vertex p1 to vertex p2: the indices strictly
// between its ends, in order from p0 to p2. Rings are searched open, both ways round.
struct Path {
  // Points into the parts of the body given to find_path, so that body must outlive the path and
  // its list of parts must not change before replace_path has run.
  Part* part = nullptr;
  size_t run = 0;
  // When set, the indices below count in the ring without its closing point, and replace_path has
  // to open the ring before using them.
  bool ring = false;
  std::vector<size_t> inner;  // indices strictly between the ends, from p0 towards p2
  // The indices of p0 and p2. On a line from may be greater than to, when the path was given
  // against the order of the run.
  size_t from = 0, to = 0;
};

// Looks through the runs for the first that holds all three points as distinct vertices with p1 on
// a way from p0 to p2. The search works on copies, so the body is unchanged whether or not a path
// is found.
int find_path(Body& b, const TQ_SHAPE_POINT* p0, const TQ_SHAPE_POINT* p1,
              const TQ_SHAPE_POINT* p2, double tol, Path& out) {
  if (p0 == nullptr || p1 == nullptr || p2 == nullptr) return TQ_NULL_ARGUMENT;
  if (!is_linear(b) && !is_area(b)) return TQ_INVALID_ENTITY_TYPE;
  for (Part& part : b.parts) {
    for (size_t k = 0; k < part.size(); ++k) {
      Run r = part[k];
      const bool ring = is_area(b);
      if (ring) open_ring(r);
      const long i0 = find_vertex(r, p0->x, p0->y, tol), i1 = find_vertex(r, p1->x, p1->y, tol),
                 i2 = find_vertex(r, p2->x, p2->y, tol);
      if (i0 < 0 || i1 < 0 || i2 < 0 || i0 == i2 || i1 == i0 || i1 == i2) continue;
      const auto n = static_cast<long>(r.size());
      for (const int step : {1, -1}) {
        // A line can only be walked from p0 straight towards p2. The other direction would wrap
        // round the end of the run, which has meaning only on a ring.
        if (!ring && ((step == 1) != (i2 > i0))) continue;
        std::vector<size_t> inner;
        bool through = false;
        // Adding n before the remainder keeps the index from going negative when walking
        // backwards: from 0 with step -1 in a ring of 5 it gives 4. Walking forwards from 4 gives
        // 0, so a path may cross the ring's starting point.
        for (long i = (i0 + step + n) % n; i != i2; i = (i + step + n) % n) {
          inner.push_back(static_cast<size_t>(i));
          through = through || i == i1;
        }
        // On a ring, p1 lies on exactly one of the two ways between the ends, so this test picks
        // the side the caller meant.
        if (!through) continue;
        out = Path{&part, k, ring, std::move(inner), static_cast<size_t>(i0),
                   static_cast<size_t>(i2)};
        return TQ_SUCCESS;
      }
    }
  }
  return TQ_PATH_NOT_FOUND;
}

// The path's inner points replaced by the given points (in order from p0 to p2).
void replace_path(const Path& path, const std::vector<TQ_SHAPE_POINT>& with) {
  Run r = (*path.part)[path.run];
  if (path.ring) open_ring(r);
  const size_t n = r.size();
  // Walk from p0 to p2 the way the path goes, then the rest of the run as it was.
  Run out;
  const auto copy = [&](size_t i) {
    out.p.push_back(r.p[i]);
    out.z.push_back(r.z[i]);
    out.m.push_back(r.m[i]);
  };
  if (!path.ring) {
    // The run keeps its own order, so a path given backwards has its new points put in reversed.
    // In a run of vertices 0 to 5 with a path from 4 to 1, the result is 0, 1, the new points from
    // last to first, then 4, 5.
    const size_t lo = std::min(path.from, path.to), hi = std::max(path.from, path.to);
    for (size_t i = 0; i <= lo; ++i) copy(i);
    if (path.from < path.to) {
      for (const TQ_SHAPE_POINT& q : with) push(out, q);
    } else {
      for (auto q = with.rbegin(); q != with.rend(); ++q) push(out, *q);
    }
    for (size_t i = hi; i < n; ++i) copy(i);
  } else {
    // The ring starts again at p0: p0, the new points, p2, then p2's way back round to p0.
    copy(path.from);
    for (const TQ_SHAPE_POINT& q : with) push(out, q);
    // The first inner vertex tells which way the path went round. In an open ring of 5 with from
    // 4, to 1 and inner {0}, 0 equals (4 + 1) % 5, so the way is forward and vertices 1, 2 and 3
    // follow the new points.
    const bool forward = path.inner.empty() ? (path.to == (path.from + 1) % n)
                                            : path.inner.front() == (path.from + 1) % n;
    // A step of n - 1 is one step back modulo n and keeps the unsigned index from going below
    // zero. When the path went backwards, the ring comes out in the opposite order to before.
    const size_t step = forward ? 1 : n - 1;
    for (size_t i = path.to; i != path.from; i = (i + step) % n) copy(i);
    close_ring(out);
  }
  (*path.part)[path.run] = std::move(out);
}

// Point-in-ring by crossings (on the boundary counts as inside).
bool inside(const Run& ring, double x, double y) {
  bool in = false;
  for (size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
    const SG_POINT &a = ring.p[i], &b = ring.p[j];
    // The first test passes only when the edge's ends lie on different sides of y. Level edges and
    // the zero-length one of a closed ring drop out there, so the division never has a zero
    // divisor.
    if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x) in = !in;
  }
  return in;
}

// Shapes handed out in a malloc'd list; on failure nothing is handed out.
int hand_out(std::vector<TQS_COMP_FEATURE*>& made, int rc, int32_t* count,
             TQS_COMP_FEATURE*** list) {
  if (rc == TQ_SUCCESS && !made.empty()) {
    auto* out = static_cast<TQS_COMP_FEATURE**>(std::malloc(sizeof(TQS_COMP_FEATURE*) * made.size()));
    if (out == nullptr) {
      rc = TQ_CLIENT_OUT_OF_MEMORY;
    } else {
      std::copy(made.begin(), made.end(), out);
      *count = static_cast<int32_t>(made.size());
      *list = out;
      return TQ_SUCCESS;
    }
  }
  for (TQS_COMP_FEATURE* s : made) TQ_shape_free(s);
  if (rc == TQ_SUCCESS) {
    *count = 0;
    *list = nullptr;
  }
  return rc;
}

// A new shape of source's reference holding body.
int new_from_body(const TQS_COMP_FEATURE* source, const Body& body,
                  std::vector<TQS_COMP_FEATURE*>& made) {
  TQS_COMP_FEATURE* s = nullptr;
  if (int rc = TQ_shape_create(source->shape.coordref, &s); rc != TQ_SUCCESS) return rc;
  // Listed before it is filled, so that when store_body fails the shape is still freed by hand_out
  // along with the others.
  made.push_back(s);
  return store_body(body, s);
}

// Linear interpolation of a run's point, Z and M at fraction t of segment i, i + 1.
void lerp_into(const Run& r, size_t i, double t, Run& out) {
  const auto mix = [t](double a, double b) { return a + (b - a) * t; };
  out.p.push_back({mix(r.p[i].x, r.p[i + 1].x), mix(r.p[i].y, r.p[i + 1].y)});
  out.z.push_back(mix(r.z[i], r.z[i + 1]));
  out.m.push_back(mix(r.m[i], r.m[i + 1]));
}

// Compares only with the last point already in out. This merges a vertex with a computed crossing
// that falls on the same place, and keeps the first one's Z and M.
void push_unique(Run& out, const Run& from, size_t i, double tol) {
  if (out.size() > 0 && same(out.p.back(), from.p[i].x, from.p[i].y, tol)) return;
  out.p.push_back(from.p[i]);
  out.z.push_back(from.z[i]);
  out.m.push_back(from.m[i]);
}

int measured_body(const TQS_COMP_FEATURE* shape, Body& b) {
  if (int rc = check(shape); rc != TQ_SUCCESS) return rc;
  if (!SgShapeIsMeasured(&shape->shape)) return TQ_INVALID_MEASURE_COUNT;
  return read_body(shape->shape, b);
}

int as_kind(const TQS_COMP_FEATURE* source, int32_t kind, TQS_COMP_FEATURE* target) {
  if (int rc = check(source); rc != TQ_SUCCESS) return rc;
  if (int rc = check(target); rc != TQ_SUCCESS) return rc;
  Body b;
  if (int rc = read_body(source->shape, b); rc != TQ_SUCCESS) return rc;
  const int32_t from = b.kind;
  // A nil source or one already of the wanted kind goes through with its coordinates untouched.
  // Line to simple line and back enters none of the branches inside either: only the kind changes,
  // and the generator decides whether the coordinates suit it.
  if (from != SG_NIL_SHAPE && from != kind) {
    if (kind == SG_POINT_SHAPE) {
      // Every vertex a point; the closing point of a ring is the ring's first.
      Body points;
      points.kind = SG_POINT_SHAPE;
      points.has_z = b.has_z;
      points.has_m = b.has_m;
      for (Part& part : b.parts) {
        for (Run& r : part) {
          // Without this a ring A B C A would give the point A twice.
          if (from == SG_AREA_SHAPE) open_ring(r);
          for (size_t i = 0; i < r.size(); ++i) points.parts.push_back(point_part(r, i));
        }
      }
      b = std::move(points);
    } else if (from == SG_POINT_SHAPE) {
      // The points in order as one run.
      Run all;
      for (const Part& part : b.parts) {
        for (const Run& r : part) {
          all.p.insert(all.p.end(), r.p.begin(), r.p.end());
          all.z.insert(all.z.end(), r.z.begin(), r.z.end());
          all.m.insert(all.m.end(), r.m.begin(), r.m.end());
        }
      }
      // Compared with a tolerance of 0, so a ring counts as closed only when its ends are exactly
      // equal. Front and back exist here, since the source is not nil.
      if (kind == SG_AREA_SHAPE && !same(all.p.front(), all.p.back().x, all.p.back().y, 0.0)) {
        close_ring(all);
      }
      b.parts = {{all}};
    } else if (kind == SG_AREA_SHAPE) {
      // Each line part a ring of its own, closed when it is not.
      for (Part& part : b.parts) {
        for (Run& r : part) {
          if (r.size() > 0 && !same(r.p.front(), r.p.back().x, r.p.back().y, 0.0)) close_ring(r);
        }
      }
    } else if (from == SG_AREA_SHAPE) {
      // Each ring a line part of its own.
      std::vector<Part> lines;
      for (Part& part : b.parts)
        for (Run& r : part) lines.push_back({r});
      b.parts = std::move(lines);
    }
  }
  b.kind = from == SG_NIL_SHAPE ? SG_NIL_SHAPE : kind;
  // The reference has to change before store_body runs, because the scratch shape is created from
  // target's reference and the coordinates in b are in source's. With source and target the same
  // shape there is nothing to change.
  if (source != target && !SgCoordRefIsEqual(source->shape.coordref, target->shape.coordref)) {
    if (int rc = map(SgCoordRefDuplicate(source->shape.coordref, target->shape.coordref));
        rc != TQ_SUCCESS) {
      return rc;
    }
  }
  return store_body(b, target);
}

}  // namespace

extern "C" {

// Releases the lists given out by hand_out: each shape first, then the array, which came from
// malloc. A null list, as given for no results, is accepted.
void TQ_shape_free_array(TQS_COMP_FEATURE** shapes, int32_t count) {
  if (shapes == nullptr) return;
  for (int32_t i = 0; i < count; ++i) TQ_shape_free(shapes[i]);
  std::free(shapes);
}

int TQ_shape_as_point(const TQS_COMP_FEATURE* source, TQS_COMP_FEATURE* target) {
  return as_kind(source, SG_POINT_SHAPE, target);
}
int TQ_shape_as_line(const TQS_COMP_FEATURE* source, TQS_COMP_FEATURE* target) {
  return as_kind(source, SG_LINE_SHAPE, target);
}
int TQ_shape_as_simple_line(const TQS_COMP_FEATURE* source, TQS_COMP_FEATURE* target) {
  return as_kind(source, SG_SIMPLE_LINE_SHAPE, target);
}
int TQ_shape_as_polygon(const TQS_COMP_FEATURE* source, TQS_COMP_FEATURE* target) {
  return as_kind(source, SG_AREA_SHAPE, target);
}

// Positions count from 1, and one past the last part appends: with two parts, before may be 1, 2
// or 3. All parts of a multi-part argument go in together, in their order. The same shape may be
// given twice, since both are read into bodies first.
int TQ_shape_insert_part(const TQS_COMP_FEATURE* part, int32_t before, TQS_COMP_FEATURE* shape) {
  Body pb, sb;
  if (int rc = check_parts(part, shape, pb, sb); rc != TQ_SUCCESS) return rc;
  if (before < 1 || static_cast<size_t>(before) > sb.parts.size() + 1) return TQ_INVALID_PART_NUMBER;
  sb.parts.insert(sb.parts.begin() + (before - 1), pb.parts.begin(), pb.parts.end());
  return store_body(sb, shape);
}

// One part goes out and all parts of the argument come in at its place, so replacing part 2 of 3
// with a two-part shape leaves 4 parts. A nil shape has no part to replace, and any number is
// refused.
int TQ_shape_replace_part(const TQS_COMP_FEATURE* part, int32_t number, TQS_COMP_FEATURE* shape) {
  Body pb, sb;
  if (int rc = check_parts(part, shape, pb, sb); rc != TQ_SUCCESS) return rc;
  if (number < 1 || static_cast<size_t>(number) > sb.parts.size()) return TQ_INVALID_PART_NUMBER;
  const auto at = sb.parts.erase(sb.parts.begin() + (number - 1));
  sb.parts.insert(at, pb.parts.begin(), pb.parts.end());
  return store_body(sb, shape);
}

// Deleting the only part leaves a body without points, which store_body turns into a nil shape.
int TQ_shape_delete_part(TQS_COMP_FEATURE* shape, int32_t number) {
  if (int rc = check(shape); rc != TQ_SUCCESS) return rc;
  Body b;
  if (int rc = read_body(shape->shape, b); rc != TQ_SUCCESS) return rc;
  if (number < 1 || static_cast<size_t>(number) > b.parts.size()) return TQ_INVALID_PART_NUMBER;
  b.parts.erase(b.parts.begin() + (number - 1));
  return store_body(b, shape);
}

// The ring may be given open or closed, with at least three points. A nil shape becomes an area.
// The Z and M of the points are kept only if the shape already has such values.
int TQ_shape_add_island(TQS_COMP_FEATURE* shape, const TQ_SHAPE_POINT* points, int32_t count) {
  if (int rc = check(shape); rc != TQ_SUCCESS) return rc;
  if (points == nullptr) return TQ_NULL_ARGUMENT;
  if (count < 3) return TQ_TOO_FEW_POINTS;
  Body b;
  if (int rc = read_body(shape->shape, b); rc != TQ_SUCCESS) return rc;
  if (b.kind == SG_NIL_SHAPE) b.kind = SG_AREA_SHAPE;
  if (!is_area(b)) return TQ_INCOMPATIBLE_SHAPES;
  Run ring;
  for (int32_t i = 0; i < count; ++i) push(ring, points[i]);
  if (!same(ring.p.front(), ring.p.back().x, ring.p.back().y, tolerance(shape))) close_ring(ring);
  // Inside a part's outer ring (and in none of its holes) it is a hole of that part; else a
  // part of its own.
  const SG_POINT probe = ring.p.front();
  for (Part& part : b.parts) {
    if (!inside(part.front(), probe.x, probe.y)) continue;
    bool in_hole = false;
    for (size_t h = 1; h < part.size(); ++h) in_hole = in_hole || inside(part[h], probe.x, probe.y);
    // A point in a hole is outside this part, but it may still lie in a later one, for instance an
    // area standing inside the hole. The search goes on, and the ring becomes a new part if no
    // part takes it.
    if (in_hole) continue;
    part.push_back(std::move(ring));
    return store_body(b, shape);
  }
  b.parts.push_back({std::move(ring)});
  return store_body(b, shape);
}

// Parts are tried in order and the first whose outer ring holds the point settles the matter. Its
// holes are tested before the part itself is removed, and removing the last part leaves a nil
// shape.
int TQ_shape_delete_island(TQS_COMP_FEATURE* shape, const SG_POINT* point) {
  if (int rc = check(shape); rc != TQ_SUCCESS) return rc;
  if (point == nullptr) return TQ_NULL_ARGUMENT;
  Body b;
  if (int rc = read_body(shape->shape, b); rc != TQ_SUCCESS) return rc;
  if (!is_area(b)) return TQ_INCOMPATIBLE_SHAPES;
  // The innermost ring about the point: a hole goes alone, an outer ring with its part.
  for (size_t k = 0; k < b.parts.size(); ++k) {
    Part& part = b.parts[k];
    if (!inside(part.front(), point->x, point->y)) continue;
    for (size_t h = 1; h < part.size(); ++h) {
      if (inside(part[h], point->x, point->y)) {
        part.erase(part.begin() + static_cast<long>(h));
        return store_body(b, shape);
      }
    }
    b.parts.erase(b.parts.begin() + static_cast<long>(k));
    return store_body(b, shape);
  }
  return TQ_POINT_NOEXIST;
}

// Extends the first part that starts or ends at the given point. With a count of 0, points may be
// null and the line is stored again with the same points.
int TQ_shape_extend_line(TQS_COMP_FEATURE* shape, const TQ_SHAPE_POINT* end,
                         const TQ_SHAPE_POINT* points, int32_t count) {
  if (int rc = check(shape); rc != TQ_SUCCESS) return rc;
  if (end == nullptr) return TQ_NULL_ARGUMENT;
  if (count < 0) return TQ_INVALID_ARGUMENT;
  if (count > 0 && points == nullptr) return TQ_NULL_ARGUMENT;
  Body b;
  if (int rc = read_body(shape->shape, b); rc != TQ_SUCCESS) return rc;
  if (!is_linear(b)) return TQ_INCOMPATIBLE_SHAPES;
  const double tol = tolerance(shape);
  for (Part& part : b.parts) {
    Run& r = part.front();
    // The end is tried before the start, so a part that begins and ends at the same place grows at
    // its end.
    if (same(r.p.back(), end->x, end->y, tol)) {
      for (int32_t i = 0; i < count; ++i) push(r, points[i]);
      return store_body(b, shape);
    }
    if (same(r.p.front(), end->x, end->y, tol)) {
      // Points added before the start, the first of them next to it.
      Run ahead;
      // Filled from last to first: points {A, B} give B, A and then the old line, which leaves A
      // beside the old start.
      for (int32_t i = count - 1; i >= 0; --i) push(ahead, points[i]);
      ahead.p.insert(ahead.p.end(), r.p.begin(), r.p.end());
      ahead.z.insert(ahead.z.end(), r.z.begin(), r.z.end());
      ahead.m.insert(ahead.m.end(), r.m.begin(), r.m.end());
      r = std::move(ahead);
      return store_body(b, shape);
    }
  }
  return TQ_INVALID_END_POINT;
}

// Removes every vertex at the place, in all parts and rings, not just the first one found.
int TQ_shape_delete_point(TQS_COMP_FEATURE* shape, const TQ_SHAPE_POINT* point) {
  if (int rc = check(shape); rc != TQ_SUCCESS) return rc;
  if (point == nullptr) return TQ_NULL_ARGUMENT;
  Body b;
  if (int rc = read_body(shape->shape, b); rc != TQ_SUCCESS) return rc;
  const double tol = tolerance(shape);
  bool found = false;
  for (auto part = b.parts.begin(); part != b.parts.end();) {
    for (Run& r : *part) {
      // Opened first so that the start of a ring and its closing copy go as one. Deleting A from A
      // B C D A leaves B C D, which is closed again as B C D B.
      if (is_area(b)) open_ring(r);
      Run kept;
      for (size_t i = 0; i < r.size(); ++i) {
        if (same(r.p[i], point->x, point->y, tol)) {
          found = true;
          continue;
        }
        kept.p.push_back(r.p[i]);
        kept.z.push_back(r.z[i]);
        kept.m.push_back(r.m[i]);
      }
      r = std::move(kept);
      if (is_area(b)) close_ring(r);
    }
    // A point part whose point went is gone; other parts stand for the checks to judge.
    if (b.kind == SG_POINT_SHAPE && part->front().size() == 0) {
      // erase returns the part after the removed one, so the iterator is advanced only in the
      // other branch.
      part = b.parts.erase(part);
    } else {
      ++part;
    }
  }
  if (!found) return TQ_POINT_NOEXIST;
  return store_body(b, shape);
}

// Moves every vertex at the place, so a corner shared by several parts stays shared. Each one
// takes Z and M from the new point too.
int TQ_shape_move_point(TQS_COMP_FEATURE* shape, const TQ_SHAPE_POINT* from,
                        const TQ_SHAPE_POINT* to) {
  if (int rc = check(shape); rc != TQ_SUCCESS) return rc;
  if (from == nullptr || to == nullptr) return TQ_NULL_ARGUMENT;
  Body b;
  if (int rc = read_body(shape->shape, b); rc != TQ_SUCCESS) return rc;
  const double tol = tolerance(shape);
  bool found = false;
  for (Part& part : b.parts) {
    for (Run& r : part) {
      // The ring is left closed here: its first point and its closing copy both match and move
      // together, so it stays closed.
      for (size_t i = 0; i < r.size(); ++i) {
        if (!same(r.p[i], from->x, from->y, tol)) continue;
        found = true;
        r.p[i] = {to->x, to->y};
        r.z[i] = to->z;
        r.m[i] = to->m;
      }
    }
  }
  if (!found) return TQ_POINT_NOEXIST;
  return store_body(b, shape);
}

int TQ_shape_delete_path(TQS_COMP_FEATURE* shape, const TQ_SHAPE_POINT* start,
                         const TQ_SHAPE_POINT* through, const TQ_SHAPE_POINT* end) {
  if (int rc = check(shape); rc != TQ_SUCCESS) return rc;
  Body b;
  if (int rc = read_body(shape->shape, b); rc != TQ_SUCCESS) return rc;
  Path path;
  if (int rc = find_path(b, start, through, end, tolerance(shape), path); rc != TQ_SUCCESS) {
    return rc;
  }
  // With nothing put in, the two end vertices become neighbours. On a line of vertices 0 to 5, a
  // path from 1 to 4 leaves 0, 1, 4, 5.
  replace_path(path, {});
  return store_body(b, shape);
}

// The new points are given in order from start to end, whichever way the line itself runs. A count
// of 0 has the same effect as TQ_shape_delete_path.
int TQ_shape_change_path(TQS_COMP_FEATURE* shape, const TQ_SHAPE_POINT* start,
                         const TQ_SHAPE_POINT* through, const TQ_SHAPE_POINT* end,
                         const TQ_SHAPE_POINT* points, int32_t count) {
  if (int rc = check(shape); rc != TQ_SUCCESS) return rc;
  if (count < 0) return TQ_INVALID_ARGUMENT;
  if (count > 0 && points == nullptr) return TQ_NULL_ARGUMENT;
  Body b;
  if (int rc = read_body(shape->shape, b); rc != TQ_SUCCESS) return rc;
  Path path;
  if (int rc = find_path(b, start, through, end, tolerance(shape), path); rc != TQ_SUCCESS) {
    return rc;
  }
  replace_path(path, std::vector<TQ_SHAPE_POINT>(points, points + count));
  return store_body(b, shape);
}

// The path's inner vertices give way to points on the circle through the three given points. The
// ends stay as vertices; the middle point only shapes the arc and need not be a vertex of the
// result.
int TQ_shape_replace_path_with_arc(TQS_COMP_FEATURE* shape, const TQ_SHAPE_POINT* start,
                                   const TQ_SHAPE_POINT* through, const TQ_SHAPE_POINT* end,
                                   int32_t segments, int32_t reserved1, int32_t reserved2) {
  if (int rc = check(shape); rc != TQ_SUCCESS) return rc;
  if (start == nullptr || through == nullptr || end == nullptr) return TQ_NULL_ARGUMENT;
  if (segments < 2 || reserved1 != 0 || reserved2 != 0) return TQ_INVALID_ARGUMENT;
  Body b;
  if (int rc = read_body(shape->shape, b); rc != TQ_SUCCESS) return rc;
  Path path;
  if (int rc = find_path(b, start, through, end, tolerance(shape), path); rc != TQ_SUCCESS) {
    return rc;
  }
  // The circle through the three points.
  const double ax = start->x, ay = start->y, bx = through->x, by = through->y, cx = end->x,
               cy = end->y;
  // Four times the signed area of the triangle, so it nears 0 when the points lie on one line and
  // no circle fits. For (1, 0), (0, 1) and (-1, 0) it is 4, and the centre comes out as (0, 0)
  // with radius 1.
  const double d = 2.0 * (ax * (by - cy) + bx * (cy - ay) + cx * (ay - by));
  if (std::fabs(d) < 1e-12) return TQ_INVALID_RADIUS;
  const double a2 = ax * ax + ay * ay, b2 = bx * bx + by * by, c2 = cx * cx + cy * cy;
  const double ux = (a2 * (by - cy) + b2 * (cy - ay) + c2 * (ay - by)) / d;
  const double uy = (a2 * (cx - bx) + b2 * (ax - cx) + c2 * (bx - ax)) / d;
  const double radius = std::hypot(ax - ux, ay - uy);
  // Sweep from start to end the way that passes through the middle point.
  const double t0 = std::atan2(ay - uy, ax - ux), t1 = std::atan2(by - uy, bx - ux),
               t2 = std::atan2(cy - uy, cx - ux);
  // The counter-clockwise turn between two angles, brought to 0 or above, so that turns measured
  // from the same start can be compared.
  const auto ccw = [](double from, double to) {
    double v = to - from;
    while (v < 0) v += 2.0 * M_PI;
    return v;
  };
  double sweep = ccw(t0, t2);
  // If the middle point comes later than the end going counter-clockwise, the arc must run
  // clockwise. From (1, 0) through (0, -1) to (-1, 0), the middle is at 3π/2 and the end at π, so
  // the sweep becomes -π.
  if (ccw(t0, t1) > sweep) sweep -= 2.0 * M_PI;
  std::vector<TQ_SHAPE_POINT> arc;
  // Yields segments - 1 points, because replace_path keeps both ends. A half circle in 4 segments
  // gets points at 45, 90 and 135 degrees, with Z and M shared out evenly between the ends.
  for (int32_t i = 1; i < segments; ++i) {
    const double f = static_cast<double>(i) / segments;
    const double t = t0 + sweep * f;
    arc.push_back({ux + radius * std::cos(t), uy + radius * std::sin(t),
                   start->z + (end->z - start->z) * f, start->m + (end->m - start->m) * f});
  }
  replace_path(path, arc);
  return store_body(b, shape);
}

// Tries each relation in turn and gathers those that hold. The result is written only after all
// have been answered, so an error leaves it alone.
int TQ_shape_find_relation(const TQS_COMP_FEATURE* a, const TQS_COMP_FEATURE* b,
                           int32_t* relations) {
  if (relations == nullptr) return TQ_NULL_ARGUMENT;
  int32_t bits = 0;
  for (int32_t which = SG_RELATE_TOUCHES; which <= SG_RELATE_CONTAINS; ++which) {
    const int r = TQ_shape_relate(a, b, which);
    if (r < 0) return r;
    // Relation number w sets bit w - 1, so relation 3 adds 4 to the result.
    if (r == 1) bits |= 1 << (which - 1);
  }
  *relations = bits;
  return TQ_SUCCESS;
}

int TQ_shape_overlay(const TQS_COMP_FEATURE* a, const TQS_COMP_FEATURE* b, int32_t* count,
                     TQS_COMP_FEATURE* a_only, TQS_COMP_FEATURE*** common,
                     TQS_COMP_FEATURE* b_only) {
  if (int rc = check(a); rc != TQ_SUCCESS) return rc;
  if (int rc = check(b); rc != TQ_SUCCESS) return rc;
  if (!SgCoordRefIsEqual(a->shape.coordref, b->shape.coordref)) return TQ_INCOMPATIBLE_COORDREFS;
  if (count == nullptr || common == nullptr) return TQ_NULL_ARGUMENT;
  if (int rc = check(a_only); rc != TQ_SUCCESS) return rc;
  if (int rc = check(b_only); rc != TQ_SUCCESS) return rc;
  // The second difference reads a and b after a_only has been written. An output that was also an
  // input would change what is compared, and one shape for both outputs would lose the first
  // result.
  if (a_only == b_only || a_only == a || a_only == b || b_only == a || b_only == b) {
    return TQ_INVALID_ARGUMENT;
  }
  int32_t n = 0;
  TQS_COMP_FEATURE** list = nullptr;
  if (int rc = TQ_shape_intersect(a, b, &n, &list); rc != TQ_SUCCESS) return rc;
  int rc = TQ_shape_difference(a, b, a_only);
  if (rc == TQ_SUCCESS) rc = TQ_shape_difference(b, a, b_only);
  if (rc != TQ_SUCCESS) {
    // The common shapes were made first and are owned here until the end, so a failed difference
    // must free them. count and common are set only once all three steps have succeeded.
    TQ_shape_free_array(list, n);
    return rc;
  }
  *count = n;
  *common = list;
  return TQ_SUCCESS;
}

// Gives one point shape for each part that reaches the measure, holding all its hits. Parts
// without a hit add nothing, so success with a count of 0 is possible.
int TQ_shape_find_along(const TQS_COMP_FEATURE* shape, double measure, int32_t* count,
                        TQS_COMP_FEATURE*** list) {
  if (count == nullptr || list == nullptr) return TQ_NULL_ARGUMENT;
  Body b;
  if (int rc = measured_body(shape, b); rc != TQ_SUCCESS) return rc;
  if (!std::isfinite(measure)) return TQ_INVALID_ARGUMENT;
  const double munits = shape->shape.coordref->munits;
  // Half a measure unit, by the same rule as for coordinates: munits of 1000 give 0.0005.
  const double mtol = munits > 0.0 ? 0.5 / munits : 0.0, tol = tolerance(shape);
  std::vector<TQS_COMP_FEATURE*> made;
  int rc = TQ_SUCCESS;
  for (const Part& part : b.parts) {
    Run hits;
    for (const Run& r : part) {
      // A run of points has no segments to interpolate, so only its own vertices are compared.
      if (b.kind == SG_POINT_SHAPE || r.size() == 1) {
        for (size_t i = 0; i < r.size(); ++i)
          if (std::fabs(r.m[i] - measure) <= mtol) push_unique(hits, r, i, tol);
        continue;
      }
      for (size_t i = 0; i + 1 < r.size(); ++i) {
        const double m0 = r.m[i], m1 = r.m[i + 1];
        if (std::fabs(m0 - measure) <= mtol) push_unique(hits, r, i, tol);
        // Strictly between the ends, so m1 - m0 cannot be 0 in the division below. For measures 10
        // and 20 and a wanted 12.5, t is 0.25. Vertices that match are handled by the tests before
        // and after.
        if ((m0 < measure && measure < m1) || (m1 < measure && measure < m0)) {
          Run one;
          lerp_into(r, i, (measure - m0) / (m1 - m0), one);
          push_unique(hits, one, 0, tol);
        }
        // Each segment tests only its first vertex, which leaves the run's last one to be tested
        // here.
        if (i + 2 == r.size() && std::fabs(m1 - measure) <= mtol) push_unique(hits, r, i + 1, tol);
      }
    }
    if (hits.size() == 0) continue;
    Body found;
    found.kind = SG_POINT_SHAPE;
    found.has_z = b.has_z;
    found.has_m = true;
    for (size_t i = 0; i < hits.size(); ++i) found.parts.push_back(point_part(hits, i));
    if ((rc = new_from_body(shape, found, made)) != TQ_SUCCESS) break;
  }
  return hand_out(made, rc, count, list);
}

// The limits may come in either order. Each part with something in the range gives one shape, and
// separate stretches of that part become parts of the shape.
int TQ_shape_find_between(const TQS_COMP_FEATURE* shape, double from, double to, int32_t* count,
                          TQS_COMP_FEATURE*** list) {
  if (count == nullptr || list == nullptr) return TQ_NULL_ARGUMENT;
  Body b;
  if (int rc = measured_body(shape, b); rc != TQ_SUCCESS) return rc;
  if (!std::isfinite(from) || !std::isfinite(to)) return TQ_INVALID_ARGUMENT;
  if (from > to) std::swap(from, to);
  const double munits = shape->shape.coordref->munits;
  const double mtol = munits > 0.0 ? 0.5 / munits : 0.0, tol = tolerance(shape);
  // Vertices are let in half a unit beyond the limits, while the cuts below are made at the limits
  // themselves.
  const auto within = [&](double m) { return m >= from - mtol && m <= to + mtol; };
  std::vector<TQS_COMP_FEATURE*> made;
  int rc = TQ_SUCCESS;
  for (const Part& part : b.parts) {
    Body found;
    found.has_z = b.has_z;
    found.has_m = true;
    if (b.kind == SG_POINT_SHAPE) {
      found.kind = SG_POINT_SHAPE;
      for (const Run& r : part) {
        for (size_t i = 0; i < r.size(); ++i) {
          if (within(r.m[i])) found.parts.push_back(point_part(r, i));
        }
      }
    } else {
      // The stretches of each run whose measures lie in the range, as line parts.
      found.kind = b.kind == SG_AREA_SHAPE ? SG_LINE_SHAPE : b.kind;
      for (const Run& r : part) {
        Run piece;
        const auto close_piece = [&]() {
          // A line needs two points. A run that only touches the range at one place therefore
          // yields nothing.
          if (piece.size() >= 2) found.parts.push_back({piece});
          piece = Run{};
        };
        for (size_t i = 0; i + 1 < r.size(); ++i) {
          const double m0 = r.m[i], m1 = r.m[i + 1];
          if (within(m0)) push_unique(piece, r, i, tol);
          // Where the segment enters or leaves the range, in order along it.
          // Each cut with whether the segment leaves the range there: past the top while
          // rising, past the bottom while falling.
          std::vector<std::pair<double, bool>> cuts;
          for (const double edge : {from, to}) {
            if ((m0 < edge && edge < m1) || (m1 < edge && edge < m0)) {
              // For measures 0 to 100 and a range of 20 to 60 the cuts are 0.2, entering, and 0.6,
              // leaving. Falling from 100 to 0 they are 0.8, leaving, and 0.4, entering.
              cuts.emplace_back((edge - m0) / (m1 - m0), edge == to ? m1 > m0 : m1 < m0);
            }
          }
          // On a falling segment the cuts are found in reverse, and handling the leaving one first
          // would close the piece before it began.
          std::sort(cuts.begin(), cuts.end());
          for (const auto& [t, leaving] : cuts) {
            Run one;
            lerp_into(r, i, t, one);
            push_unique(piece, one, 0, tol);
            if (leaving) close_piece();
          }
          // Catches a segment that starts on a limit and runs outwards. It has no cut strictly
          // inside it, so without this the piece would go on to the next vertex in range.
          if (!within(m1)) close_piece();
        }
        // The loop adds only the first vertex of each segment, so the run's last vertex is added
        // here before the final piece is closed.
        if (r.size() > 0 && within(r.m.back())) push_unique(piece, r, r.size() - 1, tol);
        close_piece();
      }
    }
    if (found.parts.empty()) continue;
    if ((rc = new_from_body(shape, found, made)) != TQ_SUCCESS) break;
  }
  return hand_out(made, rc, count, list);
}

// Unknown measures before the first known one or after the last known one in a run stay as they
// are, since they have nothing on one side to interpolate from. Point shapes are copied unchanged.
int TQ_shape_interpolate_by_measures(const TQS_COMP_FEATURE* source, double unknown,
                                     TQS_COMP_FEATURE* target) {
  if (int rc = check(target); rc != TQ_SUCCESS) return rc;
  Body b;
  if (int rc = measured_body(source, b); rc != TQ_SUCCESS) return rc;
  if (!std::isfinite(unknown)) return TQ_INVALID_ARGUMENT;
  const double munits = source->shape.coordref->munits;
  const double mtol = munits > 0.0 ? 0.5 / munits : 0.0;
  const auto is_unknown = [&](double m) { return std::fabs(m - unknown) <= mtol; };
  if (b.kind != SG_POINT_SHAPE) {
    for (Part& part : b.parts) {
      for (Run& r : part) {
        // Distance along the run to every vertex.
        std::vector<double> along(r.size(), 0.0);
        for (size_t i = 1; i < r.size(); ++i) {
          along[i] = along[i - 1] + std::hypot(r.p[i].x - r.p[i - 1].x, r.p[i].y - r.p[i - 1].y);
        }
        long known = -1;
        for (size_t i = 0; i < r.size(); ++i) {
          if (is_unknown(r.m[i])) continue;
          // Unknown measures between two known ones take their share of the distance.
          if (known >= 0 && static_cast<size_t>(known) + 1 < i) {
            const auto k = static_cast<size_t>(known);
            const double span = along[i] - along[k];
            for (size_t j = k + 1; j < i; ++j) {
              // With measures 0 and 100 at the ends and unknown vertices at 25 and 50 of a
              // distance of 100, they get 25 and 50. When all the points coincide the span is 0,
              // and the unknown ones take the earlier known measure.
              const double f = span > 0.0 ? (along[j] - along[k]) / span : 0.0;
              r.m[j] = r.m[k] + (r.m[i] - r.m[k]) * f;
            }
          }
          known = static_cast<long>(i);
        }
      }
    }
  }
  // As in as_kind, target takes source's reference before the body is stored, because store_body
  // generates in target's reference.
  if (source != target && !SgCoordRefIsEqual(source->shape.coordref, target->shape.coordref)) {
    if (int rc = map(SgCoordRefDuplicate(source->shape.coordref, target->shape.coordref));
        rc != TQ_SUCCESS) {
      return rc;
    }
  }
  return store_body(b, target);
}

// The tolerance goes to SgShapeSimplify as it was given. This function checks only the two shapes
// and leaves the judging of the value to that call.
int TQ_shape_filter_coordinates(const TQS_COMP_FEATURE* source, double tolerance_units,
                                TQS_COMP_FEATURE* target) {
  if (int rc = check(source); rc != TQ_SUCCESS) return rc;
  if (int rc = check(target); rc != TQ_SUCCESS) return rc;
  return map(SgShapeSimplify(&source->shape, tolerance_units, &target->shape));
}

int TQ_shape_build(const TQS_COMP_FEATURE* source, int32_t kind, int32_t node, int32_t flags,
                   TQS_COMP_FEATURE* target) {
  if (int rc = check(source); rc != TQ_SUCCESS) return rc;
  if (int rc = check(target); rc != TQ_SUCCESS) return rc;
  // Kind 1 builds lines and 2 builds areas; other numbers are refused before the call. Any
  // non-zero node counts as 1, while flags are passed on unchanged.
  const int32_t built = kind == 2 ? SG_AREA_SHAPE : kind == 1 ? SG_LINE_SHAPE : -1;
  if (built < 0) return TQ_INVALID_ARGUMENT;
  return map(SgShapeBuild(&source->shape, built, node != 0 ? 1 : 0, flags, &target->shape));
}

}  // extern "C"
