// Owned parts of the raster records: coordinate references of raster columns and the band
// lists of raster attributes.
#include "base/system/raster_records.h"

#include <cstdlib>

#include "outside/vekgeom/vekgeom.h"
#include "vek/tqs_validate.h"

namespace vek::tqs {

// The new reference is stored in the column only after creation succeeded, so a failure leaves the
// pointer null and a later call can try again.
int ensure_coordref(TQ_RASCOLINFO& column) {
  if (column.coordref != nullptr) return 0;
  COORDREF* made = nullptr;
  const int rc = SgCoordRefCreate(&made);
  if (rc != SG_SUCCESS) return TQS_map_shape_error_to_vek(rc);
  column.coordref = made;
  return 0;
}

void release_coordref(TQ_RASCOLINFO& column) {
  if (column.coordref == nullptr) return;
  // The text is released with free, so srtext must be null or come from the C allocator. Clearing
  // it next keeps SgCoordRefFree from meeting a dangling pointer.
  std::free(column.coordref->srtext);
  column.coordref->srtext = nullptr;
  SgCoordRefFree(column.coordref);
  column.coordref = nullptr;
}

void free_band_list(TQ_RASBANDINFO** bands, int count) {
  if (bands == nullptr) return;
  for (int i = 0; i < count; ++i) {
    if (bands[i] == nullptr) continue;
    // Only these two parts are released per entry; the entry itself gets no free of its own.
    TQS_rasterband_stats_free(bands[i]->stats);
    TQS_rasterband_colormap_free(bands[i]->colormap);
    bands[i]->stats = nullptr;
    bands[i]->colormap = nullptr;
  }
  std::free(bands);
}

}  // namespace vek::tqs
