// Images the raster command reads and writes: the common base of band-sequential files,
// TIFF files and stored rasters (size, bands, pixel type, colour model, extent, modes, world
// files, the pixel callback of a raster load), the factory that picks a class from a name,
// and the small utilities the sources share (large buffers, bit-packed pixel runs, the
// depth-to-pixel-type table, files, the run-time library loader).
//
// Pixel types are the raster API's: 8 1-bit, 32 4-bit, 64 unsigned and 65 signed 8-bit, 128
// and 129 16-bit, 256 and 257 32-bit, 258 32-bit float, 512 64-bit float; bits per pixel =
// pixel type / 8. A block is whole rows of one band, bit-packed first pixel in the most
// significant bits, each row starting on a byte; mask bits are one a pixel, packed across
// rows, most significant first, 1 for a valid pixel. One thread uses a source at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vekraster {

// Colour maps cross the interface as an entry size (0 one byte a component, 1 two bytes, in
// host order), an entry count and the entries as consecutive red, green, blue components.
class ImageSource {
 public:
  ImageSource() = default;
  virtual ~ImageSource();
  ImageSource(const ImageSource&) = delete;
  ImageSource& operator=(const ImageSource&) = delete;

  // The next block: 0 with *length 0 at the end of the image, 0 with a block, negative
  // after a printed error. The data stay owned by the source until the next call.
  virtual int read_block(uint8_t** data, int32_t* length, uint8_t** mask,
                         int32_t* mask_length) = 0;
  virtual int read_header() = 0;
  // Reads the extent from the world file: 1, or 0 after its message.
  virtual int read_world_file();
  virtual int load_library();
  virtual int open(const char* name) = 0;
  virtual int create(const char* name) = 0;
  virtual int close() = 0;
  virtual int has_mask();
  // Writes rows rows of one band (width must equal the columns, one must be 1, mask none).
  virtual int write_block(int32_t column, int32_t row, int32_t band, int32_t width, int32_t rows,
                          int32_t one, const uint8_t* data, const uint8_t* mask);
  virtual int get_colormap(int32_t* entry_size, int32_t* count, const void** data);
  virtual int set_colormap(int32_t entry_size, int32_t count, const void* data);
  virtual int has_colormap();
  virtual int set_rgb_mode(int on);
  virtual int set_mask_mode(int on);

  // Getters (0 in write mode; each reads the header first).
  int get_image_size(int32_t* columns, int32_t* rows, int32_t* bands);
  int get_pixel_type(int32_t* pixel_type);
  int get_color_model(int32_t* color_model);
  // minx, miny, maxx, maxy: the centres of the first and last pixels.
  int get_extent(double extent[4]);
  // Setters (write mode only).
  int set_image_size(int32_t columns, int32_t rows, int32_t bands);
  int set_pixel_type(int32_t pixel_type);
  int set_extent(const double extent[4]);
  int set_color_model(int32_t color_model);

  // Reads the header once, printing the image's size and pixel type.
  int ensure_header();
  // Writes the world file of the extent (nothing when all four values are 0).
  int write_world_file();

  // The library loader of the source: 1, or 0 after its message.
  int load_shared_library(const char* name);
  void* get_library_function(const char* name);
  void unload_shared_library();

  int32_t mode() const { return mode_; }

 protected:
  int32_t color_model_ = 0;
  int32_t pixel_type_ = 0;
  int32_t columns_ = 0;
  int32_t rows_ = 0;
  int32_t bands_ = 0;
  int32_t header_read_ = 0;
  int32_t mode_ = 0;  // 0 opened for reading, 1 created for writing
  int32_t mask_ = 0;
  int32_t mask_mode_ = 0;
  int32_t rgb_mode_ = 0;
  double extent_[4] = {0, 0, 0, 0};
  std::string world_file_name_;
  void* library_ = nullptr;
};

// The class the name asks for ("-l ..." a stored raster, ".bsq" band-sequential, ".tif" or
// ".tiff" TIFF, extensions without regard to case), or null after its message.
std::unique_ptr<ImageSource> make_image_source(const char* name);
// The factory, then open (create); null when either fails.
std::unique_ptr<ImageSource> open_image_source(const char* name);
std::unique_ptr<ImageSource> create_image_source(const char* name);

// The raster load's pixel callback (a TQ_RASTER_CALLBACK with the source as its user data):
// the source's next block.
int pixel_callback(void* source, void** data, int* length, void** mask, int* mask_length);

// Large buffers: zeroed heap up to 4095 bytes, whole pages above; released by the same size.
void* large_alloc(std::size_t size);
void large_free(void* block, std::size_t size);

// A large_alloc block that remembers its size.
class LargeBuffer {
 public:
  LargeBuffer() = default;
  ~LargeBuffer() { reset(); }
  LargeBuffer(const LargeBuffer&) = delete;
  LargeBuffer& operator=(const LargeBuffer&) = delete;
  // A new zeroed block of size bytes (the old one released): false when none is left.
  bool allocate(std::size_t size);
  void reset();
  uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// Copies count pixels of bits bits from pixel s of source to pixel d of destination:
// byte moves for whole-byte depths, bit by bit below 8 bits. 0 (after its message) for a
// depth above 7 that is no multiple of 8.
int copy_pixels(uint8_t* destination, int64_t d, const uint8_t* source, int64_t s, int64_t count,
                int32_t bits);
// 1 → 8, 4 → 32, 8 → 64, 16 → 128, 32 → 256, 64 → 512; -1 after its message.
int32_t pixel_type_of_depth(int32_t bits);

// File utilities: descriptors of open(2), -1 after their message.
int file_exists(const char* name);
int open_input_file(const char* name);
int create_output_file(const char* name);
int remove_file(const char* name);

// The name with its extension (from the last ".") replaced by suffix.
std::string replace_suffix(const std::string& name, const char* suffix);

}  // namespace vekraster
