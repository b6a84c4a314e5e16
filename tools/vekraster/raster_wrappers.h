// Wrappers of the raster client calls the column commands make: the raster column (lookup,
// creation, deletion, truncation and its description), a query stream that reads a
// column's rasters, and a raster attribute for reading with its listing. Each owns its
// handle, does nothing without it, and prints failed calls in the layout of wrappers.h.
#pragma once

#include <cstdint>

#include "outside/vekproj/vekproj.h"
#include "tools/vekraster/wrappers.h"
#include "vekras/tq_raster.h"

namespace vekraster {

// A raster column's description, filled by find.
class VekRasterColumn {
 public:
  explicit VekRasterColumn(VekConnection& connection);
  ~VekRasterColumn();
  VekRasterColumn(const VekRasterColumn&) = delete;
  VekRasterColumn& operator=(const VekRasterColumn&) = delete;

  // 1 when the column exists and its description is read; 0 when it does not (-226) or the
  // user may not see it (-25), without a message, and after other failures with one.
  int find(const char* table, const char* column);
  // The qualified table (256 bytes) and column (32 bytes) names.
  int raster_column_names(char* table, char* column);
  int32_t id();
  int has_coordref();
  // The column's coordinate system into *coordsys (null when it has none): 1, or 0 after a
  // printed failure. The caller deletes it with pe_coordsys_del.
  int coordinate_system(PE_COORDSYS* coordsys);
  // Creates the column on the server; every intermediate call's failure is printed.
  int create_raster_column(const char* table, const char* column, PE_COORDSYS coordsys,
                           int32_t stv_type, int32_t minimum_id, const char* keyword,
                           const char* description);
  // Deleting or truncating a column that is not there counts as done.
  int delete_column(const char* table, const char* column);
  int truncate_column(const char* table, const char* column);
  // Prints the description of the column read by find.
  int describe_raster_column(bool verbose);
  // The same of another column's description (an entry of a column list).
  int describe_raster_column(TQ_RASCOLINFO* info, bool verbose);
  // "SELECT, INSERT, DELETE, UPDATE" of the set bits, in that order.
  const char* privilege_text(int32_t privileges);

 private:
  TQ_RASCOLINFO* info_ = nullptr;
  COORDREF* coordref_ = nullptr;
  VekConnection& connection_;
  char privileges_[64] = {};
};

// A raster attribute: for reading a fetched row's raster, or (loading) describing an image
// about to be stored. Setters refuse a reading attribute and getters a loading one, both
// without a message.
class VekRasterAttr {
 public:
  explicit VekRasterAttr(int loading = 0);
  ~VekRasterAttr();
  VekRasterAttr(const VekRasterAttr&) = delete;
  VekRasterAttr& operator=(const VekRasterAttr&) = delete;
  TQ_RASTERATTR* handle() const { return attr_; }
  // Prints the raster's listing (with extent, colour map and statistics when verbose).
  int describe_raster(bool verbose);

  int set_image_size(int32_t width, int32_t height, int32_t bands);
  int set_tile_size(int32_t width, int32_t height);
  int set_pixel_type(int32_t type);
  int set_compression_type(int32_t type);
  int set_colormap(int32_t model, int32_t entry_size, int32_t count, const void* data);
  int set_callback(TQ_RASTER_CALLBACK callback, void* user_data);
  int set_pyramid_info(int32_t level, int32_t skip, int32_t interpolation);
  int set_mosaic_mode(int32_t mode);
  int set_mask_mode(int32_t mode);
  int set_extent(const double extent[4]);

  // Level 0's width, height, column and row offset within the first tile, and bands.
  int get_image_size(int32_t* width, int32_t* height, int32_t* column_offset,
                     int32_t* row_offset, int32_t* bands);
  int get_tile_size(int32_t* width, int32_t* height);
  int get_pixel_type(int32_t* type);
  int get_extent(double extent[4]);
  // The first band's colour map; the entries stay owned by the wrapper until the next call.
  int has_colormap();
  int get_colormap(int32_t* model, int32_t* entry_size, int32_t* count, const void** data);

 private:
  TQ_RASTERATTR* attr_ = nullptr;
  int loading_ = 0;
  void* colormap_ = nullptr;
};

// One tile of a tile query.
class VekTileInfo {
 public:
  VekTileInfo();
  ~VekTileInfo();
  VekTileInfo(const VekTileInfo&) = delete;
  VekTileInfo& operator=(const VekTileInfo&) = delete;
  TQ_RASTILEINFO* handle() const { return tile_; }
  int row_column(int32_t* row, int32_t* column);
  int pixel_data(const uint8_t** data, int32_t* length);

 private:
  TQ_RASTILEINFO* tile_ = nullptr;
};

class VekRasterColumn;

// A stored raster's description and its bands.
class VekRaster {
 public:
  explicit VekRaster(VekConnection& connection);
  ~VekRaster();
  VekRaster(const VekRaster&) = delete;
  VekRaster& operator=(const VekRaster&) = delete;
  // The raster of the column by its id, with its band list.
  int read(VekRasterColumn& column, int32_t raster_id);
  int alter_band(TQ_RASBANDINFO* band);
  int band_count() const { return count_; }
  TQ_RASBANDINFO* band(int k) const { return bands_[k]; }
  // The four statistics lines of every band, then an empty line.
  int print_statistics();
  // Has the server compute every band's statistics (bin function 1); stops at the first
  // failure.
  int compute_statistics(VekRasterColumn& column, int32_t raster_id);
  // The single band's colour map replaced (model 0: deleted).
  int replace_colormap(VekRasterColumn& column, int32_t raster_id, int32_t model,
                       int32_t entry_size, int32_t count, const void* data);

 private:
  void free_bands();
  VekConnection& connection_;
  TQ_RASTERINFO* info_ = nullptr;
  TQ_RASBANDINFO** bands_ = nullptr;
  int count_ = 0;
};

// A stream over the connection.
class VekStream {
 public:
  explicit VekStream(VekConnection& connection);
  ~VekStream();
  VekStream(const VekStream&) = delete;
  VekStream& operator=(const VekStream&) = delete;

  // A query of count columns of table with an optional where clause.
  int query(int16_t count, char** columns, const char* table, const char* where);
  int execute();
  // 1 with the next row, 0 without a message at the end of the rows (-4), -1 after a
  // printed failure (so a broken fetch never reads as the end).
  int fetch();
  int get_raster(int16_t column, VekRasterAttr& attr);
  int get_integer(int16_t column, int32_t* value);
  // The tile query of the fetched row's raster (level 0, every band).
  int query_raster_tiles();
  // 1 with the next tile, 0 without a message after the last (-4), -1 after a printed
  // failure.
  int get_raster_tile(VekTileInfo& tile);
  int insert_table(const char* table, int16_t count, char** columns);
  int update_row(const char* table, int32_t row_id, int16_t count, char** columns);
  // value null binds a NULL.
  int bind(int16_t column, void* value);
  int prepare_sql(const char* sql);
  int close();
  int last_inserted_raster_id(int32_t* id);
  int delete_row(const char* table, int32_t row_id);
  int delete_where(const char* table, const char* where);
  TQ_STREAM* handle() const { return stream_; }

 private:
  int16_t indicators_[8] = {};
  TQ_STREAM* stream_ = nullptr;
  VekConnection& connection_;
};

}  // namespace vekraster
