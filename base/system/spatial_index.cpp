// Spatial-index parameter checks that need the geometry library: the grid-size rules of the
// grid index, the per-kind parameter rules and a layer's index as its record holds it.
#include <cstdint>
#include <cstdlib>

#include "vek/tqs_validate.h"
#include "vek/vek_codes.h"

namespace {

// Checks the parameters of a layer's spatial index against the rules of its kind. Grid sizes are
// converted to system units first and compared there, while the other kinds need only sign or zero
// tests. The layer functions decode the three stored grid sizes into a kind and parameters, and on
// request pass those through the same checks.
constexpr int64_t kMinGridSize = 256;
constexpr int64_t kMaxGridSize = 2147483647;

// Only the scale enters the conversion, with 0.0 as the origin, because a grid size is a length
// and not a position. On failure out stays unchanged.
bool S_to_system(double units, double size, int64_t& out) {
  int32_t system = 0;
  if (ZirValueToSystem(0.0, units, size, &system) != SG_SUCCESS) return false;
  out = system;
  return true;
}

// Both limits are allowed. The 64-bit type matters to the caller, since three times the largest
// size is 6442450941, beyond 32 bits.
bool S_in_range(int64_t size) { return size >= kMinGridSize && size <= kMaxGridSize; }

}  // namespace

// The first size is required; 0 in the second or third means that level is unused, and a third
// needs a second. Each level must be at least three times the one before: 1000, 3000 and 9000
// system units pass, while 1000 and 2999 do not.
extern "C" int TQS_verify_grid_sizes(const COORDREF* coordref, double gsize1, double gsize2,
                                     double gsize3) {
  if (coordref == nullptr) return TQ_NULL_ARGUMENT;
  if (gsize1 == 0.0) return TQ_INVALID_GRID_SIZE;
  double falsex = 0, falsey = 0, units = 0;
  if (SgCoordRefGetXY(coordref, &falsex, &falsey, &units) != SG_SUCCESS) {
    return TQ_INVALID_GRID_SIZE;
  }
  int64_t s1 = 0, s2 = 0, s3 = 0;
  if (!S_to_system(units, gsize1, s1) || !S_in_range(s1)) return TQ_INVALID_GRID_SIZE;
  if (gsize2 != 0.0) {
    if (!S_to_system(units, gsize2, s2) || !S_in_range(s2) || s2 < 3 * s1) {
      return TQ_INVALID_GRID_SIZE;
    }
  }
  if (gsize3 != 0.0) {
    if (gsize2 == 0.0) return TQ_INVALID_GRID_SIZE;
    if (!S_to_system(units, gsize3, s3) || !S_in_range(s3) || s3 < 3 * s2) {
      return TQ_INVALID_GRID_SIZE;
    }
  }
  return TQ_SUCCESS;
}

// The grid kind is the one that leaves the switch and needs a coordinate reference; parameters
// that a kind does not test are ignored.
extern "C" int TQS_verify_spatial_index_parameters(int kind, double p1, double p2, double p3,
                                                   const COORDREF* coordref) {
  switch (kind) {
    case SPIDX_HYBRID:
      return p1 < 0 || p2 < 0 ? TQ_INVALID_INDEX_PARAM : TQ_SUCCESS;
    case SPIDX_FIXED:
      return p1 < 0 ? TQ_INVALID_INDEX_PARAM : TQ_SUCCESS;
    case SPIDX_RTREE:
    case SPIDX_NONE:
      return TQ_SUCCESS;
    case SPIDX_DBTUNE:
      return p1 != 0 || p2 != 0 || p3 != 0 ? TQ_INVALID_INDEX_PARAM : TQ_SUCCESS;
    case SPIDX_GRID:
      break;
    default:
      return TQ_INVALID_INDEX_TYPE;
  }
  // Without a caller's reference a new one stands in for the grid check. It is kept in created so
  // that just this one is freed, after the check has used it.
  COORDREF* created = nullptr;
  if (coordref == nullptr) {
    const int rc = SgCoordRefCreate(&created);
    if (rc != SG_SUCCESS) return TQS_map_shape_error_to_vek(rc);
    coordref = created;
  }
  const int rc = ZirCoordRefIsActive(coordref) == 0
                     ? TQ_INVALID_COORDREF_OBJECT
                     : TQS_verify_grid_sizes(coordref, p1, p2, p3);
  if (created != nullptr) {
    std::free(created->srtext);
    SgCoordRefFree(created);
  }
  return rc;
}

// With verify 0 the decoded values come back unchecked. Otherwise kind and the three parameters
// are read again here, so those pointers must not be null.
extern "C" int TQS_layerinfo_get_spatial_index(const TQ_LAYERINFO* layer, int* kind, double* p1,
                                               double* p2, double* p3, int verify) {
  if (layer == nullptr) return TQ_NULL_ARGUMENT;
  const double* g = layer->grid_sizes;
  const int rc = TQS_spatial_index_array_to_params(g[0], g[1], g[2], kind, p1, p2, p3);
  if (rc != TQ_SUCCESS || verify == 0) return rc;
  // The decoded parameters of this kind are always 0: the stored values themselves count.
  if (*kind == SPIDX_DBTUNE) {
    return g[1] != 0.0 || g[2] != 0.0 ? TQ_INVALID_INDEX_PARAM : TQ_SUCCESS;
  }
  return TQS_verify_spatial_index_parameters(*kind, *p1, *p2, *p3, layer->coordref);
}

extern "C" int TQS_layerinfo_get_spatial_index_kind(const TQ_LAYERINFO* layer, int* kind) {
  if (layer == nullptr) return TQ_NULL_ARGUMENT;
  return TQS_spatial_index_array_to_kind(kind, layer->grid_sizes[0], layer->grid_sizes[1],
                                         layer->grid_sizes[2]);
}
