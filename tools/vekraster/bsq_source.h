// Band-sequential image files: the raw pixels (".bsq"), their text header (".hdr"), world
// file (".bqw"), colour maps (".clr" text, ".lut" raw) and mask (".mask", one byte a pixel).
#pragma once

#include <string>
#include <vector>

#include "tools/vekraster/image_source.h"

namespace vekraster {

// Reads block by block (five rows of a band for 8 bits and more, one row for 1 and 4 bits)
// or, created, writes rows band after band (with their mask bits when given: the ".mask" file
// stays only when a pixel is invalid) and the header, colour map and world file at close. A write that failed removes what it wrote when the source is destroyed.
class BsqImageSource : public ImageSource {
 public:
  BsqImageSource();
  ~BsqImageSource() override;

  int read_block(uint8_t** data, int32_t* length, uint8_t** mask, int32_t* mask_length) override;
  int read_header() override;
  int open(const char* name) override;
  int create(const char* name) override;
  int close() override;
  int write_block(int32_t column, int32_t row, int32_t band, int32_t width, int32_t rows,
                  int32_t one, const uint8_t* data, const uint8_t* mask) override;
  int get_colormap(int32_t* entry_size, int32_t* count, const void** data) override;
  int set_colormap(int32_t entry_size, int32_t count, const void* data) override;

 private:
  bool make_names(const char* name);
  int write_header();
  int write_clr();

  bool host_big_endian_;
  LargeBuffer buffer_;
  LargeBuffer mask_bits_;
  int32_t rows_per_block_ = 0;
  bool names_made_ = false;
  std::string data_name_, header_name_, lut_name_, clr_name_, mask_name_;
  char byte_order_ = 'I';
  int data_fd_ = -1;
  int mask_fd_ = -1;
  int32_t nbits_ = 0;
  int32_t band_row_bytes_ = 0;
  int32_t colormap_count_ = 0;
  std::vector<uint8_t> colormap_;
  bool colormap_loaded_ = false;
  bool failed_ = false;
  bool closed_ = false;
  bool mask_written_ = false;  // a writer was given mask bits
  bool mask_invalid_ = false;  // and one of them marked a pixel outside the image
  // Where the reader stands: the band and its next row (a block never spans two bands).
  int32_t read_band_ = 0;
  int32_t read_row_ = 0;
};

}  // namespace vekraster
