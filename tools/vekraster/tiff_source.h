// TIFF image files through libtiff, loaded by name each time a source is opened or created
// (never linked): grey, palette and three-band images of 1 to 64 bits a sample, their world
// file (".tfw") and an optional mask (".mask", one byte a pixel).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/vekraster/image_source.h"

namespace vekraster {

// Reads one row a call, band after band (a palette image also as three RGB bands, a rotated
// scan with its dark border masked out), or, created, writes the tags on the first block
// and then scan lines. A write that failed removes the image and its world file when the
// source is destroyed.
class TiffImageSource : public ImageSource {
 public:
  TiffImageSource() = default;
  ~TiffImageSource() override;

  int read_block(uint8_t** data, int32_t* length, uint8_t** mask, int32_t* mask_length) override;
  int read_header() override;
  int load_library() override;
  int open(const char* name) override;
  int create(const char* name) override;
  int close() override;
  int write_block(int32_t column, int32_t row, int32_t band, int32_t width, int32_t rows,
                  int32_t one, const uint8_t* data, const uint8_t* mask) override;
  int get_colormap(int32_t* entry_size, int32_t* count, const void** data) override;
  int set_colormap(int32_t entry_size, int32_t count, const void* data) override;
  int set_rgb_mode(int on) override;
  int set_mask_mode(int on) override;

 private:
  using Handle = void*;
  using ErrorHandler = void (*)(const char*, const char*, va_list);
  struct Entries {
    Handle (*open)(const char*, const char*) = nullptr;
    void (*close)(Handle) = nullptr;
    int (*get_field)(Handle, uint32_t, ...) = nullptr;
    int (*read_scanline)(Handle, void*, uint32_t, uint16_t) = nullptr;
    int64_t (*scanline_size)(Handle) = nullptr;
    int (*set_field)(Handle, uint32_t, ...) = nullptr;
    int (*write_scanline)(Handle, void*, uint32_t, uint16_t) = nullptr;
    ErrorHandler (*set_error_handler)(ErrorHandler) = nullptr;
  };

  int start(const char* name, const char* how);
  int write_tags();
  int read_mask_row(uint8_t* bytes, int32_t* mask_length, uint8_t** mask);

  LargeBuffer buffer_;
  LargeBuffer mask_bits_;
  int32_t current_row_ = 0;
  uint16_t bits_per_sample_ = 0;
  uint16_t sample_format_ = 1;
  int32_t palette_count_ = 0;
  uint16_t planar_config_ = 1;
  uint16_t current_band_ = 0;
  int mask_fd_ = -1;
  Handle tiff_ = nullptr;
  bool names_made_ = false;
  std::string image_name_, mask_name_;
  std::vector<uint16_t> colormap_;  // read: interleaved; written: red, green, blue arrays
  std::vector<uint8_t> lookup_;
  bool failed_ = false;
  bool header_written_ = false;
  Entries tiff_calls_;
};

}  // namespace vekraster
