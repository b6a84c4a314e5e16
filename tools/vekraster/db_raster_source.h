// A raster already stored in a raster column as the input of a load: "-l <table,column> -v
// <raster_id>" with optional connection options. The source opens its own connection,
// fetches the raster's row and attribute, walks its level-0 tiles band by band and hands out
// strips of image rows with their mask bits. It can only be read.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tools/vekraster/image_source.h"
#include "tools/vekraster/raster_wrappers.h"

namespace vekraster {

class DbRasterSource : public ImageSource {
 public:
  DbRasterSource();
  ~DbRasterSource() override;
  int read_block(uint8_t** data, int32_t* length, uint8_t** mask, int32_t* mask_length) override;
  int read_header() override;
  int read_world_file() override;
  int open(const char* name) override;
  int create(const char* name) override;
  int close() override;
  int get_colormap(int32_t* entry_size, int32_t* count, const void** data) override;

 private:
  int assemble_strip();

  LargeBuffer strip_;
  LargeBuffer strip_mask_;
  LargeBuffer out_mask_;
  std::unique_ptr<VekConnection> connection_;
  std::unique_ptr<VekRasterColumn> column_;
  std::unique_ptr<VekRasterAttr> attr_;
  std::unique_ptr<VekTileInfo> tile_;
  std::unique_ptr<VekStream> stream_;
  int32_t tile_width_ = 0, tile_height_ = 0;
  int32_t column_offset_ = 0, row_offset_ = 0;
  int32_t tile_columns_ = 0, tile_rows_ = 0;
  int32_t last_column_width_ = 0, last_row_height_ = 0;
  int32_t bits_ = 0, row_bytes_ = 0;
  int32_t tile_bytes_ = 0, tile_mask_bytes_ = 0;
  bool need_strip_ = true;
  bool ended_ = false;
  int32_t strip_index_ = 0;  // tile row of the current band the next strip comes from
  int32_t band_ = 0;
  int32_t first_row_ = 0;    // first strip row that belongs to the image
  int32_t rows_in_strip_ = 0;
  int32_t current_row_ = 0;  // next strip row to deliver (1- and 4-bit)
  int32_t colormap_entry_size_ = 0, colormap_count_ = 0;
  const void* colormap_data_ = nullptr;
  std::vector<std::string> words_;  // the specification's tokens, kept for the options
};

}  // namespace vekraster
