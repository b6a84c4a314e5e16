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

// A raster attribute for reading a fetched row's raster.
class VekRasterAttr {
 public:
  VekRasterAttr();
  ~VekRasterAttr();
  VekRasterAttr(const VekRasterAttr&) = delete;
  VekRasterAttr& operator=(const VekRasterAttr&) = delete;
  TQ_RASTERATTR* handle() const { return attr_; }
  // Prints the raster's listing (with extent, colour map and statistics when verbose).
  int describe_raster(bool verbose);

 private:
  TQ_RASTERATTR* attr_ = nullptr;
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

 private:
  TQ_STREAM* stream_ = nullptr;
  VekConnection& connection_;
};

}  // namespace vekraster
