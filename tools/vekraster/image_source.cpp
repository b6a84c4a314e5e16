// The image source base, its factory and the utilities the sources share.
#include "tools/vekraster/image_source.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/vekraster/bsq_source.h"
#include "tools/vekraster/db_raster_source.h"
#include "tools/vekraster/platform.h"
#include "tools/vekraster/tiff_source.h"
#include "tools/vekraster/wrappers.h"

namespace vekraster {

namespace {

// Holds the state and checks common to the image classes and picks a class from a name. mode_
// splits the calls: the getters work while reading and pull in the header on first use, the
// setters work only while writing. A world file turns pixel counts into an extent and back, so
// columns_ and rows_ must be known before either direction. The buffer, pixel-run and file helpers
// keep no source state.
constexpr std::size_t kHeapLimit = 4095;

}  // namespace

// A derived class's destructor has already run by now, so functions it took from the library are
// still loaded during its own cleanup unless it unloads them itself.
ImageSource::~ImageSource() { unload_shared_library(); }

// The lines are the x step, two terms that are skipped, the y step, then x and y of the first
// pixel's centre. The header must be read first, as get_extent does; extent_ changes only once all
// checks have passed.
int ImageSource::read_world_file() {
  FILE* in = std::fopen(world_file_name_.c_str(), "rb");
  if (in == nullptr) {
    std::printf("Error: File %s not found!\n", world_file_name_.c_str());
    return 0;
  }
  double values[6] = {};
  bool ok = true;
  int lines = 0;
  char line[80];
  for (; lines < 6 && std::fgets(line, sizeof line, in) != nullptr; ++lines) {
    // A bad number only clears ok and the counting goes on, so a short file is reported as short
    // even if it also holds a bad line.
    if (lines == 0 || lines >= 3) ok = ok && std::sscanf(line, "%lf", &values[lines]) == 1;
    // The rest of an overlong line belongs to it.
    while (std::strchr(line, '\n') == nullptr && std::fgets(line, sizeof line, in) != nullptr) {
    }
  }
  std::fclose(in);
  // A file without all six lines gives no extent rather than a repeated value.
  if (lines < 6) {
    std::printf("Error: read_world_file: %s holds fewer than six lines.\n",
                world_file_name_.c_str());
    return 0;
  }
  if (!ok) {
    std::printf("Error: read_world_file: %s holds a line that is no number.\n",
                world_file_name_.c_str());
    return 0;
  }
  extent_[0] = values[4];
  extent_[3] = values[5];
  // Steps run between pixel centres, so n pixels span n - 1 steps: 101 columns of step 2 from x 10
  // end at 10 + 100 * 2 = 210. With a y step of -2, 51 rows from 500 put miny at 400.
  extent_[2] = extent_[0] + (columns_ - 1) * values[0];
  extent_[1] = extent_[3] + (rows_ - 1) * values[3];
  return 1;
}

int ImageSource::load_library() { return 0; }

int ImageSource::has_mask() { return mask_ != 0 || mask_mode_ != 0 ? 1 : 0; }

int ImageSource::write_block(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                             const uint8_t*, const uint8_t*) {
  return 0;
}

int ImageSource::get_colormap(int32_t*, int32_t*, const void**) { return 0; }

int ImageSource::set_colormap(int32_t, int32_t, const void*) { return 0; }

int ImageSource::has_colormap() {
  if (mode_ != 0 || ensure_header() == 0) return 0;
  return color_model_ == 1 || color_model_ == 2 ? 1 : 0;
}

// The base can only switch the mode off; a class that delivers RGB has to override this. While
// rgb_mode_ is set, the getters report 3 bands of type 64.
int ImageSource::set_rgb_mode(int on) {
  if (on != 0) {
    std::printf("Error: Unable to swtich to RGB mode.\n");
    return 0;
  }
  rgb_mode_ = 0;
  return 1;
}

int ImageSource::set_mask_mode(int on) {
  if (on != 0) {
    std::printf("Error: Unable to switch to MASK mode.\n");
    return 0;
  }
  mask_mode_ = 0;
  return 1;
}

int ImageSource::ensure_header() {
  if (mode_ != 0) return 0;
  // The flag is set only after read_header succeeds, so a failed read is tried again by the next
  // getter.
  if (header_read_ == 0) {
    if (read_header() == 0) return 0;
    header_read_ = 1;
    std::printf("Image Dimension..............: %d, %d, %d\nPixel Type...................: %s\n",
                columns_, rows_, bands_, pixel_type_name(pixel_type_));
  }
  return 1;
}

int ImageSource::get_image_size(int32_t* columns, int32_t* rows, int32_t* bands) {
  if (mode_ != 0 || ensure_header() == 0) return 0;
  *columns = columns_;
  *rows = rows_;
  *bands = rgb_mode_ != 0 ? 3 : bands_;
  return 1;
}

int ImageSource::get_pixel_type(int32_t* pixel_type) {
  if (mode_ != 0 || ensure_header() == 0) return 0;
  *pixel_type = rgb_mode_ != 0 ? 64 : pixel_type_;
  return 1;
}

int ImageSource::get_color_model(int32_t* color_model) {
  if (mode_ != 0 || ensure_header() == 0) return 0;
  *color_model = color_model_;
  return 1;
}

int ImageSource::get_extent(double extent[4]) {
  if (mode_ != 0 || ensure_header() == 0 || read_world_file() == 0) return 0;
  std::memcpy(extent, extent_, sizeof extent_);
  std::printf("Image Extent.................: %.14f, %.14f, %.14f, %.14f\n", extent_[0],
              extent_[1], extent_[2], extent_[3]);
  return 1;
}

int ImageSource::set_image_size(int32_t columns, int32_t rows, int32_t bands) {
  if (mode_ == 0) return 0;
  columns_ = columns;
  rows_ = rows;
  bands_ = bands;
  return 1;
}

int ImageSource::set_pixel_type(int32_t pixel_type) {
  if (mode_ == 0) return 0;
  pixel_type_ = pixel_type;
  return 1;
}

int ImageSource::set_extent(const double extent[4]) {
  if (mode_ == 0) return 0;
  std::memcpy(extent_, extent, sizeof extent_);
  return 1;
}

int ImageSource::set_color_model(int32_t color_model) {
  if (mode_ == 0) return 0;
  color_model_ = color_model;
  return 1;
}

int ImageSource::write_world_file() {
  // Four zeros count as an unset extent: that is a success, and no file is created or truncated.
  if (extent_[0] == 0 && extent_[1] == 0 && extent_[2] == 0 && extent_[3] == 0) return 1;
  // An image one pixel wide (or high) has no spread on that axis: its pixels are taken as
  // square, and a single pixel as one unit, so the file never holds a division by zero.
  double width = columns_ > 1 ? (extent_[2] - extent_[0]) / (columns_ - 1) : 0;
  // The inverse of read_world_file: 51 rows from 400 to 500 give 100 / 50 = 2, written below as -2
  // because rows run down from maxy.
  double height = rows_ > 1 ? (extent_[3] - extent_[1]) / (rows_ - 1) : 0;
  // The width is settled first because the height may copy it: one column by 51 rows takes the row
  // height, and a single pixel ends with 1 and 1.
  if (columns_ <= 1) width = rows_ > 1 ? height : 1;
  if (rows_ <= 1) height = width;
  const int fd = create_output_file(world_file_name_.c_str());
  if (fd < 0) return 0;
  char text[6 * 40];
  const int length = std::snprintf(text, sizeof text,
                                   "%35.14f\n%35.14f\n%35.14f\n%35.14f\n%35.14f\n%35.14f\n", width,
                                   0.0, 0.0, -height, extent_[0], extent_[3]);
  // Six lines of 36 characters take 216 of the 240 bytes, but a very large number widens its line.
  // snprintf then returns the full length it needed, and the test refuses the cut text.
  const bool ok = length > 0 && length < static_cast<int>(sizeof text) &&
                  ::write(fd, text, static_cast<std::size_t>(length)) == length;
  ::close(fd);
  if (!ok) std::printf("Error: cannot create file %s!\n", world_file_name_.c_str());
  return ok ? 1 : 0;
}

int ImageSource::load_shared_library(const char* name) {
  if (library_ != nullptr) {
    std::printf("Error: The specified shared library has already been loaded.\n");
    return 0;
  }
  std::string why;
  library_ = platform::load_library(name, &why);
  if (library_ == nullptr) {
    std::printf("Error: Failed to load shared library: %s\n", name);
    return 0;
  }
  return 1;
}

void* ImageSource::get_library_function(const char* name) {
  if (library_ == nullptr) {
    std::printf("Error: shared library not loaded!\n");
    return nullptr;
  }
  void* function = platform::library_function(library_, name);
  if (function == nullptr) std::printf("Error: Failed to load function: %s\n", name);
  return function;
}

void ImageSource::unload_shared_library() {
  if (library_ == nullptr) return;
  if (!platform::free_library(library_)) std::printf("Error: Failed to unload the shared object.\n");
  // Cleared even when unloading failed, so the destructor does not try the same handle again.
  library_ = nullptr;
}

std::unique_ptr<ImageSource> make_image_source(const char* name) {
  if (name == nullptr) return nullptr;
  // A stored raster is named by its options, which may hold dots of their own (a qualified
  // table, a dotted server): it is recognised before any extension.
  if (std::strncmp(name, "-l ", 3) == 0) return std::make_unique<DbRasterSource>();
  const char* dot = std::strrchr(name, '.');
  if (dot == nullptr) {
    std::printf("Error: Unknown raster format.\n");
    return nullptr;
  }
  if (strcasecmp(dot, ".bsq") == 0) return std::make_unique<BsqImageSource>();
  if (strcasecmp(dot, ".tif") == 0 || strcasecmp(dot, ".tiff") == 0)
    return std::make_unique<TiffImageSource>();
  std::printf("Error: Un-supported raster format.\n");
  return nullptr;
}

std::unique_ptr<ImageSource> open_image_source(const char* name) {
  std::unique_ptr<ImageSource> source = make_image_source(name);
  if (source != nullptr && source->open(name) == 0) source.reset();
  return source;
}

std::unique_ptr<ImageSource> create_image_source(const char* name) {
  std::unique_ptr<ImageSource> source = make_image_source(name);
  if (source != nullptr && source->create(name) == 0) source.reset();
  return source;
}

int pixel_callback(void* source, void** data, int* length, void** mask, int* mask_length) {
  uint8_t* block = nullptr;
  uint8_t* bits = nullptr;
  // The user data must have been an ImageSource pointer when it became void*, since this cast
  // cannot adjust any other address. The locals start null, so the load sees null when read_block
  // sets nothing.
  const int rc = static_cast<ImageSource*>(source)->read_block(&block, length, &bits, mask_length);
  *data = block;
  *mask = bits;
  return rc;
}

void* large_alloc(std::size_t size) {
  if (size == 0) return nullptr;
  // 4095 bytes still come from the heap, 4096 from pages. calloc matches the zeroed pages, so
  // callers get cleared memory either way.
  if (size <= kHeapLimit) return std::calloc(1, size);
  return platform::page_alloc(size);
}

void large_free(void* block, std::size_t size) {
  if (block == nullptr) return;
  // Must be the same test on the same size as in large_alloc, or a page block would reach free.
  if (size <= kHeapLimit) {
    std::free(block);
  } else {
    platform::page_free(block, size);
  }
}

// The old block goes first, so its bytes are lost even when the new one cannot be had. A size of 0
// succeeds with data() null.
bool LargeBuffer::allocate(std::size_t size) {
  reset();
  data_ = static_cast<uint8_t*>(large_alloc(size));
  if (data_ == nullptr) return size == 0;
  size_ = size;
  return true;
}

void LargeBuffer::reset() {
  large_free(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

int copy_pixels(uint8_t* destination, int64_t d, const uint8_t* source, int64_t s, int64_t count,
                int32_t bits) {
  if (count <= 0) return 1;
  if (bits % 8 == 0) {
    const int64_t bytes = bits / 8;
    std::memmove(destination + d * bytes, source + s * bytes,
                 static_cast<std::size_t>(count * bytes));
    return 1;
  }
  if (bits > 7) {
    std::printf("Error: Un-supported pixel depth: %d.\n", bits);
    return 0;
  }
  // From here positions count bits. For 4-bit pixels with s = d = 1 and count = 5, from = to = 4
  // and left = 20: four single bits reach offset 8, then two whole bytes finish the run.
  int64_t from = s * bits;
  int64_t to = d * bits;
  int64_t left = count * bits;
  while (left > 0) {
    // Needs both offsets on a byte. If they differ modulo 8 they never get there together, and the
    // whole run goes bit by bit.
    if (from % 8 == 0 && to % 8 == 0 && left >= 8) {
      const int64_t bytes = left / 8;
      std::memmove(destination + to / 8, source + from / 8, static_cast<std::size_t>(bytes));
      from += bytes * 8;
      to += bytes * 8;
      left -= bytes * 8;
      continue;
    }
    // Offset 10 is byte 1 with mask 0x80 >> 2 = 0x20. Only that bit of the target changes, so
    // pixels next to the run survive.
    const auto from_mask = static_cast<uint8_t>(0x80u >> (from % 8));
    const auto to_mask = static_cast<uint8_t>(0x80u >> (to % 8));
    uint8_t& target = destination[to / 8];
    if ((source[from / 8] & from_mask) != 0) {
      target = static_cast<uint8_t>(target | to_mask);
    } else {
      target = static_cast<uint8_t>(target & ~to_mask);
    }
    ++from;
    ++to;
    --left;
  }
  return 1;
}

// Where several types share a depth, one is fixed: 8 bits give unsigned 64, never 65, and 32 bits
// give 256, never the float 258.
int32_t pixel_type_of_depth(int32_t bits) {
  switch (bits) {
    case 1: return 8;
    case 4: return 32;
    case 8: return 64;
    case 16: return 128;
    case 32: return 256;
    case 64: return 512;
    default:
      std::printf("Error: Un-supported pixel depth %d.\n", bits);
      return -1;
  }
}

int file_exists(const char* name) {
  if (name == nullptr) {
    std::printf("Error: No filename specified.\n");
    return 0;
  }
  struct stat status {};
  return ::stat(name, &status) == 0 ? 1 : 0;
}

int open_input_file(const char* name) {
  if (name == nullptr) {
    std::printf("Error: No filename specified.\n");
    return -1;
  }
  const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::printf("Error: File %s not found!\n", name);
    return -1;
  }
  std::printf("Opening file %s...\n", name);
  return fd;
}

int create_output_file(const char* name) {
  if (name == nullptr) {
    std::printf("Error: No filename specified.\n");
    return -1;
  }
  // An existing file is emptied at once and keeps its permissions; 0600 applies only to a file
  // made here.
  const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::printf("Error: cannot create file %s!\n", name);
    return -1;
  }
  std::printf("Creating file %s...\n", name);
  return fd;
}

int remove_file(const char* name) { return name != nullptr && ::unlink(name) == 0 ? 1 : 0; }

std::string replace_suffix(const std::string& name, const char* suffix) {
  // From the last dot: for the four-character extensions the same as replacing the last
  // four characters, and right for ".tiff" too.
  const std::size_t dot = name.rfind('.');
  // "scan.tiff" with ".tfw" becomes "scan.tfw"; a name without a dot is kept whole and the suffix
  // appended.
  return name.substr(0, dot == std::string::npos ? name.size() : dot) + suffix;
}

}  // namespace vekraster
