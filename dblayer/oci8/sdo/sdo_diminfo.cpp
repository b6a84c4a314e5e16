// A layer's coordinate reference and envelope from the dimensions of its geometry metadata.
#include "dblayer/oci8/sdo/sdo_diminfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dblayer/oci8/sdo/sdo_extent.h"
#include "outside/vekgeom/vekgeom.h"
#include "vek/tqs_debug.h"
#include "vek/tqs_validate.h"
#include "vek/vek_codes.h"

namespace {

constexpr double kPlane = 2147483647.0;
constexpr double kDefaultTolerance = 0.0005;
constexpr int32_t kHasZ = 0x10000;
constexpr int32_t kHasM = 0x80000;

}  // namespace

int db_sqltype_set_coordref_from_diminfo(DB_SESSION* session, const DB_SDO_GEOM_METADATA* metadata,
                                         TQ_LAYERINFO* layer) {
  if (metadata == nullptr || layer == nullptr || layer->coordref == nullptr)
    return TQ_NULL_ARGUMENT;
  if (metadata->dim_count < 2) return TQ_INVALID_ARGUMENT;
  // The bounds may give way to the column's own extent below.
  DB_SDO_DIM_ELEMENT x = metadata->dims[0];
  DB_SDO_DIM_ELEMENT y = metadata->dims[1];

  double falsez = 0.0;
  double falsem = 0.0;
  int32_t next = 2;
  if (metadata->dim_count > 2 && (layer->layer_flags & kHasZ) != 0)
    falsez = metadata->dims[next++].lower;
  if (next < metadata->dim_count && (layer->layer_flags & kHasM) != 0)
    falsem = metadata->dims[next].lower;

  // A degenerate row (upper bound not above lower) counts as one unit wide rather than
  // dividing by zero.
  double range = std::max(x.upper - x.lower, y.upper - y.lower);
  if (!(range > 0.0)) range = 1.0;
  double tolerance = std::min(x.tolerance, y.tolerance);
  if (tolerance <= 0.0) tolerance = kDefaultTolerance;

  double units = kPlane / (range * 6.0);
  for (int k = 5; k >= 1 && tolerance * units < 1.0; --k) units = kPlane / (range * k);
  if (tolerance * units < 1.0) {
    // No factor gives a unit the tolerance covers: the plane is fitted to the shapes the
    // column really holds, and the tolerance no longer decides.
    TQ_ENVELOPE extent{};
    if (int rc = db_sqltype_column_extent(session, metadata->owner, metadata->table_name,
                                          metadata->column_name, &extent);
        rc != 0)
      return rc;
    // An empty column has no extent: the row's own bounds stay.
    if (extent.minx <= extent.maxx && extent.miny <= extent.maxy) {
      x.lower = extent.minx;
      x.upper = extent.maxx;
      y.lower = extent.miny;
      y.upper = extent.maxy;
      range = std::max(x.upper - x.lower, y.upper - y.lower);
      if (!(range > 0.0)) range = 1.0;
    }
    units = 0.0;
    while (units < 1.0) {
      for (int k = 5; k >= 1; --k) {
        units = kPlane / (range * k);
        if (units >= 1.0) break;
      }
      range *= 0.75;
    }
  }
  layer->envelope.minx = x.lower;
  layer->envelope.maxx = x.upper;
  layer->envelope.miny = y.lower;
  layer->envelope.maxy = y.upper;
  const double digit = std::fmod(std::trunc(units), 10.0);
  if (digit != 0.0) units = std::trunc(units - digit);
  if (units == 0.0) units = 1.0;

  COORDREF* c = layer->coordref;
  int rc = SgCoordRefSetXY(c, x.lower, y.lower, units);
  if (rc == 0) rc = SgCoordRefSetZ(c, falsez, 1.0);
  if (rc == 0) rc = SgCoordRefSetM(c, falsem, 1.0);
  if (rc != 0) return TQS_map_shape_error_to_vek(rc);
  if (c->srtext != nullptr && c->srtext[0] == '\0') std::strcpy(c->srtext, "UNKNOWN");
  return TQ_SUCCESS;
}
