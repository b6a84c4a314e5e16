// GEOS context per thread and the conversion of shapes into GEOS geometries. The points
// go through one reused buffer per thread, so a conversion allocates only what GEOS keeps.
#include "outside/vekgeom/geom_geos.h"

#include <vector>

namespace vek::geom {

namespace {

// Scratch state for one thread. A conversion nests its use: to_geos walks parts and fills geoms
// while polygon_of refills rings and holes and sequence refills coords. Each level needs its own
// vector, and code called inside those loops must not touch a vector that an outer level is still
// using.
struct ThreadContext {
  GEOSContextHandle_t handle = GEOS_init_r();
  std::vector<double> coords;
  std::vector<Run> parts;
  std::vector<Run> rings;
  std::vector<GEOSGeometry*> geoms;
  std::vector<GEOSGeometry*> holes;
  ~ThreadContext() { GEOS_finish_r(handle); }
};

// A function-local thread_local is built on the thread's first call, so GEOS_init_r runs only on
// threads that reach this code.
ThreadContext& context() {
  thread_local ThreadContext t;
  return t;
}

// The context is passed along: each thread-local lookup in a shared library costs a call.
GEOSCoordSequence* sequence(ThreadContext& t, const POINT* p, int32_t count) {
  // GEOS reads interleaved pairs: points (1,2) and (3,4) become 1, 2, 3, 4. Shrinking keeps the
  // capacity, so later conversions seldom allocate.
  t.coords.resize(static_cast<size_t>(count) * 2);
  for (int32_t i = 0; i < count; ++i) {
    t.coords[2 * static_cast<size_t>(i)] = p[i].x;
    t.coords[2 * static_cast<size_t>(i) + 1] = p[i].y;
  }
  // GEOS copies the buffer, which is why the next call may overwrite coords. The two zeros say
  // that there is no Z and no M.
  return GEOSCoordSeq_copyFromBuffer_r(t.handle, t.coords.data(), static_cast<unsigned int>(count),
                                       0, 0);
}

GEOSGeometry* ring(ThreadContext& t, const POINT* p, int32_t count) {
  // The smallest closed ring is a triangle with its first point repeated: A, B, C, A.
  if (count < 4) return nullptr;
  GEOSCoordSequence* seq = sequence(t, p, count);
  return seq != nullptr ? GEOSGeom_createLinearRing_r(t.handle, seq) : nullptr;
}

void destroy_all(std::vector<GEOSGeometry*>& list) {
  for (GEOSGeometry* g : list) GEOSGeom_destroy_r(geos(), g);
  list.clear();
}

// A collection of the given type from the list, which it takes (the list is emptied).
GEOSGeometry* collect(int type, std::vector<GEOSGeometry*>& list) {
  GEOSGeometry* g = GEOSGeom_createCollection_r(geos(), type, list.data(),
                                                static_cast<unsigned int>(list.size()));
  if (g == nullptr) destroy_all(list);
  // After success the collection owns the geometries, so the pointers are only forgotten;
  // destroying them here would free them twice.
  list.clear();
  return g;
}

// Builds one area part: ring 0 is the shell and the later rings are holes. One refused ring
// refuses the whole part, and the rings made so far are destroyed, since nothing owns them before
// createPolygon takes them.
GEOSGeometry* polygon_of(ThreadContext& t, const FEATURE_STRUCT& shape, Run part) {
  split_rings(shape, part, t.rings);
  if (t.rings.empty()) return nullptr;
  GEOSGeometry* shell = nullptr;
  t.holes.clear();
  for (size_t r = 0; r < t.rings.size(); ++r) {
    GEOSGeometry* g = ring(t, shape.points + t.rings[r].begin, t.rings[r].count);
    if (g == nullptr) {
      if (shell != nullptr) GEOSGeom_destroy_r(t.handle, shell);
      destroy_all(t.holes);
      return nullptr;
    }
    if (r == 0) {
      shell = g;
    } else {
      t.holes.push_back(g);
    }
  }
  GEOSGeometry* poly = GEOSGeom_createPolygon_r(t.handle, shell, t.holes.data(),
                                                static_cast<unsigned int>(t.holes.size()));
  // The holes belong to GEOS by now, so the list is emptied without destroying them.
  t.holes.clear();
  return poly;
}

// Meant for a list of one geometry: further entries would be forgotten without being destroyed.
GeosPtr take_first(std::vector<GEOSGeometry*>& list) {
  GeosPtr g(list[0]);
  list.clear();
  return g;
}

}  // namespace

GEOSContextHandle_t geos() { return context().handle; }

GeosPtr run_to_line(const POINT* p, int32_t count) {
  if (count < 2) return nullptr;
  ThreadContext& t = context();
  GEOSCoordSequence* seq = sequence(t, p, count);
  return GeosPtr(seq != nullptr ? GEOSGeom_createLineString_r(t.handle, seq) : nullptr);
}

// One closed run as a polygon without holes; the polygon takes over the ring.
GeosPtr run_to_ring_polygon(const POINT* p, int32_t count) {
  ThreadContext& t = context();
  GEOSGeometry* r = ring(t, p, count);
  if (r == nullptr) return nullptr;
  return GeosPtr(GEOSGeom_createPolygon_r(t.handle, r, nullptr, 0));
}

GeosPtr to_geos(const FEATURE_STRUCT& shape) {
  ThreadContext& t = context();
  if (SgShapeIsNil(&shape) || shape.points == nullptr) {
    // An empty collection rather than null lets a nil shape take part in GEOS operations, while
    // null stays reserved for refused input.
    return GeosPtr(GEOSGeom_createEmptyCollection_r(t.handle, GEOS_GEOMETRYCOLLECTION));
  }
  split_parts(shape, t.parts);
  const std::vector<Run>& parts = t.parts;
  const int k = kind_of(shape.entity);
  // The flag alone is enough: a multi-part entity with a single part still becomes a multi
  // geometry of one.
  const bool multi = is_multi(shape.entity) || parts.size() > 1;
  std::vector<GEOSGeometry*>& list = t.geoms;
  list.clear();
  if (k == SG_POINT_SHAPE) {
    for (const Run& part : parts) {
      for (int32_t i = 0; i < part.count; ++i) {
        const POINT& p = shape.points[part.begin + i];
        list.push_back(GEOSGeom_createPointFromXY_r(t.handle, p.x, p.y));
      }
    }
    // Points are judged by the number of points, not parts, because one part may hold several: a
    // single run of 3 points gives a multipoint.
    if (list.size() == 1 && !is_multi(shape.entity)) return take_first(list);
    return GeosPtr(collect(GEOS_MULTIPOINT, list));
  }
  if (is_linear_kind(k)) {
    for (const Run& part : parts) {
      GeosPtr line = run_to_line(shape.points + part.begin, part.count);
      if (line == nullptr) {
        destroy_all(list);
        return nullptr;
      }
      // The raw list takes ownership here, so from now on the failure path has to call
      // destroy_all.
      list.push_back(line.release());
    }
    if (!multi) return take_first(list);
    return GeosPtr(collect(GEOS_MULTILINESTRING, list));
  }
  if (k == SG_AREA_SHAPE) {
    for (const Run& part : parts) {
      GEOSGeometry* poly = polygon_of(t, shape, part);
      if (poly == nullptr) {
        destroy_all(list);
        return nullptr;
      }
      list.push_back(poly);
    }
    if (!multi) return take_first(list);
    return GeosPtr(collect(GEOS_MULTIPOLYGON, list));
  }
  return nullptr;
}

// The result is a geometry of its own, independent of g, hence the clone for lines. Other types,
// including the empty collection of a nil shape, give null.
GeosPtr linear_form(const GEOSGeometry* g) {
  const int type = GEOSGeomTypeId_r(geos(), g);
  if (type == GEOS_LINESTRING || type == GEOS_MULTILINESTRING) {
    return GeosPtr(GEOSGeom_clone_r(geos(), g));
  }
  if (type == GEOS_POLYGON || type == GEOS_MULTIPOLYGON) return GeosPtr(GEOSBoundary_r(geos(), g));
  return nullptr;
}

}  // namespace vek::geom
