// The raster command's image files: a band-sequential and a TIFF image read through the
// command's image sources (MB/s of pixels), and copied to a file of the same kind beside
// gdal_translate copying the same file to the same format; the ratio printed is copy
// throughput (command / gdal_translate; 1.0 is as fast). VEKBENCH_SMOKE=1 uses a small image.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "tools/vekraster/image_source.h"

namespace {

namespace fs = std::filesystem;
using vekraster::ImageSource;

// The sources report what they open on standard output: silenced while they work.
class Quiet {
 public:
  // Text already buffered is flushed first, so it reaches the real output and not /dev/null.
  Quiet() {
    std::fflush(stdout);
    saved_ = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::close(null);
  }
  // Flushing while descriptor 1 still points at /dev/null discards what the sources left in the
  // buffer; after the restoring dup2 it would show up on the real output.
  ~Quiet() {
    std::fflush(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
  }
  // A copy would restore and close the same saved descriptor a second time.
  Quiet(const Quiet&) = delete;
  Quiet& operator=(const Quiet&) = delete;

 private:
  int saved_ = -1;
};

struct Files {
  fs::path dir;
  int32_t columns = 0, rows = 0;
  std::size_t bytes = 0;  // pixel bytes of the image
};

// Built on the first call and shared from then on. The benchmark helpers call it before their
// timing loops, so making the images is not measured.
const Files& files() {
  static const Files f = [] {
    Files out;
    const bool smoke = std::getenv("VEKBENCH_SMOKE") != nullptr;
    out.columns = smoke ? 256 : 4096;
    out.rows = smoke ? 256 : 4096;
    out.dir = fs::temp_directory_path() / ("vekraster-bench-" + std::to_string(::getpid()));
    fs::create_directories(out.dir);
    std::vector<uint8_t> row(static_cast<std::size_t>(out.columns) * 2);
    // The fixed seed repeats the same pixels on each run; the generator carries on from one file
    // to the next, so the two images differ in content.
    std::mt19937 random(1);
    for (const char* name : {"image.bsq", "image.tif"}) {
      // Declared before the image, so it is destroyed after it and still covers the image's
      // destructor.
      Quiet quiet;
      std::unique_ptr<ImageSource> image =
          vekraster::create_image_source((out.dir / name).string().c_str());
      image->set_image_size(out.columns, out.rows, 1);
      // Type 128 matches the two bytes per pixel of the row buffer: copy_image divides the type by
      // 8 to get bits, and 128 / 8 = 16.
      image->set_pixel_type(128);
      for (int32_t r = 0; r < out.rows; ++r) {
        for (uint8_t& b : row) b = static_cast<uint8_t>(random());
        image->write_block(0, r, 0, out.columns, 1, 1, row.data(), nullptr);
      }
      image->close();
    }
    out.bytes = row.size() * static_cast<std::size_t>(out.rows);
    return out;
  }();
  return f;
}

// Reads every block of the image; with a target, writes them into a new image of its kind.
std::size_t copy_image(const std::string& from, const std::string& to) {
  Quiet quiet;
  std::unique_ptr<ImageSource> in = vekraster::open_image_source(from.c_str());
  int32_t columns = 0, rows = 0, bands = 0, type = 0;
  in->get_image_size(&columns, &rows, &bands);
  in->get_pixel_type(&type);
  std::unique_ptr<ImageSource> out;
  if (!to.empty()) {
    out = vekraster::create_image_source(to.c_str());
    out->set_image_size(columns, rows, bands);
    out->set_pixel_type(type);
  }
  // Bits per row, rounded up to whole bytes: 4096 columns of type 128 make 65,536 bits, so 8192
  // bytes. The product is taken in 64 bits because 32 would overflow from 16,777,216 columns of
  // that type.
  const auto row_bytes = static_cast<int32_t>((static_cast<int64_t>(columns) * type / 8 + 7) / 8);
  std::size_t total = 0;
  int32_t done = 0;
  for (;;) {
    uint8_t *data = nullptr, *mask = nullptr;
    int32_t length = 0, mask_length = 0;
    if (in->read_block(&data, &length, &mask, &mask_length) != 0 || length == 0) break;
    const int32_t n = length / row_bytes;
    // done counts rows through all bands in band order: with 4096 rows per band, done = 5000 is
    // row 904 of band 1. This needs each block to hold whole rows of a single band, since one
    // start row and one band describe it.
    if (out != nullptr) out->write_block(0, done % rows, done / rows, columns, n, 1, data, nullptr);
    done += n;
    total += static_cast<std::size_t>(length);
  }
  if (out != nullptr) out->close();
  return total;
}

void read_bench(benchmark::State& state, const char* name) {
  const Files& f = files();
  for (auto _ : state) benchmark::DoNotOptimize(copy_image((f.dir / name).string(), ""));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.bytes));
}

void copy_bench(benchmark::State& state, const char* name, const char* copy) {
  const Files& f = files();
  for (auto _ : state)
    benchmark::DoNotOptimize(copy_image((f.dir / name).string(), (f.dir / copy).string()));
  // Pixels count once per copy although they are both read and written, the same measure as in
  // gdal_bench.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.bytes));
}

void gdal_bench(benchmark::State& state, const char* name, const char* format, const char* copy) {
  const Files& f = files();
  // The quotes keep a temporary path with spaces in one argument. Each timed pass includes
  // starting the shell and the process.
  const std::string command = std::string("gdal_translate -q -of ") + format + " '" +
                              (f.dir / name).string() + "' '" + (f.dir / copy).string() + "'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("gdal_translate failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.bytes));
}

void BM_ReadBsq(benchmark::State& state) { read_bench(state, "image.bsq"); }
void BM_ReadTiff(benchmark::State& state) { read_bench(state, "image.tif"); }
void BM_CopyBsq(benchmark::State& state) { copy_bench(state, "image.bsq", "copy.bsq"); }
void BM_CopyTiff(benchmark::State& state) { copy_bench(state, "image.tif", "copy.tif"); }
// With a single band, line-interleaved and band-sequential pixels have the same layout, so the
// .bil output is comparable to copy.bsq.
void BM_GdalTranslateBsq(benchmark::State& state) {
  gdal_bench(state, "image.bsq", "EHdr", "gdal.bil");
}
void BM_GdalTranslateTiff(benchmark::State& state) {
  gdal_bench(state, "image.tif", "GTiff", "gdal.tif");
}
// UseRealTime also appends "/real_time" to the reported name, which main spells out in its pairs;
// without it here, the pair would no longer match.
BENCHMARK(BM_ReadBsq)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadTiff)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyBsq)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GdalTranslateBsq)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyTiff)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GdalTranslateTiff)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Real time: gdal_translate runs in a process of its own.
  const auto real = [](const char* name) { return std::string(name) + "/real_time"; };
  // The last two pairs set a read alone against a translation that also writes, so they compare
  // unequal work.
  vek::bench::RatioReporter reporter({{real("BM_CopyBsq"), real("BM_GdalTranslateBsq")},
                                      {real("BM_CopyTiff"), real("BM_GdalTranslateTiff")},
                                      {real("BM_ReadBsq"), real("BM_GdalTranslateBsq")},
                                      {real("BM_ReadTiff"), real("BM_GdalTranslateTiff")}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.ratios();
  benchmark::Shutdown();
  fs::remove_all(files().dir);
  return 0;
}
