// The raster command's image commands: insert, update, mosaic, delete and import load or
// remove rasters; export writes one out to an image file; pyramid, stats and colormap change
// a stored raster.
#pragma once

#include <memory>

#include "tools/vekraster/command.h"
#include "tools/vekraster/image_source.h"
#include "tools/vekraster/raster_wrappers.h"

namespace vekraster {

// What a load takes from the command line.
struct LoadOptions {
  int32_t tile_width = 0, tile_height = 0;
  int32_t level = -255, interpolation = 0;
  bool compress = false;
  bool rgb = false;               // -C rgb
  bool ignore_colormap = false;   // -N
  bool remove_background = false; // -R
  bool mosaic = false;
  bool update = false;
  PE_COORDSYS coordsys = nullptr;
};

// The source switched and read, the attribute given the image's description, tiling,
// pyramid, colour map, extent and the pixel callback.
int prepare_load(ImageSource& source, const LoadOptions& options, VekRasterAttr& attr);
// The column's coordinate system must be the given one (or none with none).
int check_coordsys(VekRasterColumn& column, PE_COORDSYS coordsys);
// The row id that names the row whose raster column holds raster_id: its row-id column's
// value, or the raster id itself where the raster column names the rows.
int find_raster_row(VekConnection& connection, VekRasterColumn& column, const char* table,
                    int32_t raster_id, int32_t* row_id, bool* by_raster_column);

class InsertCommand : public Command {
 public:
  using Command::Command;
  ~InsertCommand() override;
  int execute() override;

 private:
  VekConnection connection_;
  std::unique_ptr<VekRasterColumn> raster_column_;
  std::unique_ptr<VekRasterAttr> attr_;
  std::unique_ptr<VekStream> stream_;
  std::unique_ptr<ImageSource> source_;
  PE_COORDSYS coordsys_ = nullptr;
};

// update, or mosaic with the mosaic flag.
class UpdateCommand : public Command {
 public:
  UpdateCommand(int argc, char** argv, bool mosaic) : Command(argc, argv), mosaic_(mosaic) {}
  ~UpdateCommand() override;
  int execute() override;

 private:
  bool mosaic_;
  VekConnection connection_;
  std::unique_ptr<VekRasterColumn> raster_column_;
  std::unique_ptr<VekRasterAttr> attr_;
  std::unique_ptr<VekStream> stream_;
  std::unique_ptr<ImageSource> source_;
  PE_COORDSYS coordsys_ = nullptr;
};

class DeleteCommand : public Command {
 public:
  using Command::Command;
  int execute() override;

 private:
  VekConnection connection_;
};

class ImportCommand : public Command {
 public:
  using Command::Command;
  ~ImportCommand() override;
  int execute() override;

 private:
  VekConnection connection_;
  std::unique_ptr<VekRasterColumn> raster_column_;
  std::unique_ptr<VekRasterAttr> attr_;
  std::unique_ptr<VekStream> stream_;
  std::unique_ptr<ImageSource> source_;
  PE_COORDSYS coordsys_ = nullptr;
  bool succeeded_ = false;
  bool table_created_ = false;
  bool column_created_ = false;
};

class ExportCommand : public Command {
 public:
  using Command::Command;
  ~ExportCommand() override;
  int execute() override;

 private:
  VekConnection connection_;
  std::unique_ptr<VekRasterColumn> raster_column_;
  std::unique_ptr<VekRasterAttr> attr_;
  std::unique_ptr<VekTileInfo> tile_;
  std::unique_ptr<VekStream> stream_;
  std::unique_ptr<ImageSource> target_;
  LargeBuffer strip_;
  LargeBuffer strip_mask_;  // the strip's mask bits, and those of its rows in the image
  LargeBuffer rows_mask_;
};

class PyramidCommand : public Command {
 public:
  using Command::Command;
  int execute() override;

 private:
  VekConnection connection_;
};

class StatsCommand : public Command {
 public:
  using Command::Command;
  int execute() override;

 private:
  VekConnection connection_;
};

class ColormapCommand : public Command {
 public:
  using Command::Command;
  int execute() override;

 private:
  VekConnection connection_;
  std::unique_ptr<ImageSource> source_;
};

}  // namespace vekraster
