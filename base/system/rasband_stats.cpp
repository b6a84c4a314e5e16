// Band statistics and their serialized form: a big-endian blob led by its total length.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "base/system/result_codes.h"
#include "base/system/band_blob.h"
#include "vek/tqs_debug.h"
#include "vek/tqs_raster.h"
#include "vek/vek_codes.h"

namespace {

constexpr int kExplicitBins = 5;                    // bin function with explicit boundaries
// 4 + 4 * 8 + 4 + 4 = 44 bytes come before the arrays.
constexpr std::int64_t kFixedBytes = 44;            // length, four doubles, function, count

// Allocates room for at least one double, so that a count of 0 still gives a non-null pointer and
// null can only mean that memory ran out.
double* S_doubles(std::int64_t count) {
  return static_cast<double*>(
      std::malloc(static_cast<std::size_t>(count > 0 ? count : 1) * sizeof(double)));
}

// Reports a malformed blob and frees whatever has been built so far. The record starts zeroed, so
// arrays not yet allocated are null and freeing them does nothing.
TQS_RASBAND_STATS* S_refuse(TQS_RASBAND_STATS* stats) {
  TQS_print_debug(stderr, "TQS_rasterband_stats_deserialize: invalid length.\n");
  TQS_rasterband_stats_free(stats);
  return nullptr;
}

}  // namespace

extern "C" {

int TQS_rasterband_stats_serialize(const TQS_RASBAND_STATS* stats, void** blob, int* length) {
  if (blob != nullptr) *blob = nullptr;
  if (length != nullptr) *length = 0;
  if (stats == nullptr || blob == nullptr || length == nullptr || stats->histogram == nullptr) {
    return TQ_NULL_ARGUMENT;
  }
  const bool explicit_bins = stats->bin_function == kExplicitBins;
  // Boundaries are needed for the explicit bin function only; for the others the pointer is
  // ignored.
  if (explicit_bins && stats->bin_boundaries == nullptr) return TQ_NULL_ARGUMENT;
  const std::int64_t n = stats->bin_count;
  // Explicit bins need at least one bin, or the boundary count n - 1 would be negative.
  if (n < 0 || (explicit_bins && n < 1)) return TQ_INVALID_ARGUMENT;
  // n bins have n - 1 boundaries between them. Ten explicit bins take 44 + 80 + 72 = 196 bytes;
  // with another bin function they take 124.
  const std::int64_t size = kFixedBytes + 8 * n + (explicit_bins ? 8 * (n - 1) : 0);
  if (size > INT32_MAX) return TQ_INVALID_ARGUMENT;
  auto* out = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(size)));
  if (out == nullptr) return vek::kOutOfMemory;
  vek::raster::BlobWriter w(out);
  // A placeholder for the total length, which is known and written over it only after the arrays.
  w.i32(0);
  w.f64(stats->minimum);
  w.f64(stats->maximum);
  w.f64(stats->mean);
  w.f64(stats->stddev);
  w.i32(stats->bin_function);
  w.i32(stats->bin_count);
  // Boundaries go before the histogram, and the deserializer must read them in the same order.
  if (explicit_bins) {
    for (std::int64_t i = 0; i < n - 1; ++i) w.f64(stats->bin_boundaries[i]);
  }
  for (std::int64_t i = 0; i < n; ++i) w.f64(stats->histogram[i]);
  vek::raster::BlobWriter(out).i32(static_cast<std::int32_t>(w.written()));
  *blob = out;
  *length = static_cast<int>(w.written());
  return 0;
}

TQS_RASBAND_STATS* TQS_rasterband_stats_deserialize(const void* blob, int length) {
  if (blob == nullptr || length < 4) return S_refuse(nullptr);
  vek::raster::BlobReader r(static_cast<const unsigned char*>(blob),
                            static_cast<std::size_t>(length));
  std::int32_t total = 0;
  // The result can be ignored, as length has been checked to cover these four bytes.
  r.i32(total);
  if (total > length) return S_refuse(nullptr);
  auto* stats = static_cast<TQS_RASBAND_STATS*>(std::calloc(1, sizeof(TQS_RASBAND_STATS)));
  if (stats == nullptr) return nullptr;
  if (!r.f64(stats->minimum) || !r.f64(stats->maximum) || !r.f64(stats->mean) ||
      !r.f64(stats->stddev) || !r.i32(stats->bin_function) || !r.i32(stats->bin_count)) {
    return S_refuse(stats);
  }
  const std::int64_t n = stats->bin_count;
  const bool explicit_bins = stats->bin_function == kExplicitBins;
  // Applies the serializer's own limits to the bin count, which comes from the blob and sizes both
  // arrays below.
  if (n < 0 || (explicit_bins && n < 1)) return S_refuse(stats);
  // Check the arrays against the bytes before allocating them.
  const std::int64_t array_bytes = 8 * n + (explicit_bins ? 8 * (n - 1) : 0);
  if (!r.fits(static_cast<std::uint64_t>(array_bytes))) return S_refuse(stats);
  if (explicit_bins) {
    // A single explicit bin has no boundaries, yet the pointer is still set, so the result can be
    // serialized again.
    stats->bin_boundaries = S_doubles(n - 1);
    if (stats->bin_boundaries == nullptr) {
      TQS_rasterband_stats_free(stats);
      return nullptr;
    }
    for (std::int64_t i = 0; i < n - 1; ++i) r.f64(stats->bin_boundaries[i]);
  }
  stats->histogram = S_doubles(n);
  if (stats->histogram == nullptr) {
    TQS_rasterband_stats_free(stats);
    return nullptr;
  }
  for (std::int64_t i = 0; i < n; ++i) r.f64(stats->histogram[i]);
  // The arrays must use up the blob exactly; surplus bytes are refused.
  if (!r.at_end()) return S_refuse(stats);
  return stats;
}

// Accepts a half-built record, which the failure paths of the deserializer rely on.
void TQS_rasterband_stats_free(TQS_RASBAND_STATS* stats) {
  if (stats == nullptr) return;
  std::free(stats->bin_boundaries);
  std::free(stats->histogram);
  std::free(stats);
}

// Reads the leading big-endian total, so it serves the statistics and the colour map blobs alike.
// No length is passed in, so the caller must provide at least four readable bytes. Bitmap blobs
// start with a little-endian bit count and have their own length function.
int TQS_rasterband_get_serialized_length(const void* blob) {
  if (blob == nullptr) return 0;
  std::int32_t total = 0;
  vek::raster::BlobReader(static_cast<const unsigned char*>(blob), 4).i32(total);
  return total;
}

}  // extern "C"
