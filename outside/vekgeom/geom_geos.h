// The bridge to GEOS: one context per thread, geometries built from a shape's integer
// arrays (system units taken as they are), and an owner for GEOS geometries.
#ifndef VEK_OUTSIDE_VEKGEOM_GEOM_GEOS_H
#define VEK_OUTSIDE_VEKGEOM_GEOM_GEOS_H

#include <geos_c.h>

#include <memory>

#include "outside/vekgeom/geom_internal.h"

namespace vek::geom {

// This thread's GEOS context (made on first use, finished when the thread ends).
GEOSContextHandle_t geos();

struct GeosDeleter {
  void operator()(GEOSGeometry* g) const { GEOSGeom_destroy_r(geos(), g); }
};
using GeosPtr = std::unique_ptr<GEOSGeometry, GeosDeleter>;

// The shape as a GEOS geometry: nil an empty collection, points a point or multipoint,
// lines a (multi)line string, areas a (multi)polygon (first ring of a part the shell). Null
// when GEOS refuses the points (a ring of fewer than 4 points, an unclosed ring).
GeosPtr to_geos(const FEATURE_STRUCT& shape);
// A GEOS geometry from one run of points: a line string, or a linear ring.
GeosPtr run_to_line(const POINT* p, int32_t count);
GeosPtr run_to_ring_polygon(const POINT* p, int32_t count);
// The lines of a shape: itself for lines, the ring boundaries for areas, null for points.
GeosPtr linear_form(const GEOSGeometry* g);

}  // namespace vek::geom

#endif
