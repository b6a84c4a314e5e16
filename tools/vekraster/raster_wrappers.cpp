// Raster column, stream and raster attribute wrappers of the raster command.
#include "tools/vekraster/raster_wrappers.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace vekraster {

namespace {

constexpr int kNoCoordref = -278;

// The projection engine's object for a reference: by its code, else by its text.
PE_COORDSYS coordsys_of(const COORDREF* coordref) {
  int32_t code = 0;
  if (TQ_coordref_get_id(coordref, &code) == 0 && code > 0) {
    if (PE_COORDSYS made = pe_factory(code); made != nullptr) return made;
  }
  char text[TQ_COORDREF_DESCRIPTION_SIZE] = {};
  if (TQ_coordref_get_description(coordref, text) != 0 || text[0] == '\0') return nullptr;
  return pe_coordsys_from_string(text);
}

// Sets a projection engine object on a reference: by its code, else by its text.
int set_coordsys(COORDREF* coordref, PE_COORDSYS coordsys) {
  const int code = pe_factory_code(coordsys);
  if (code > 0) return TQ_coordref_set_by_id(coordref, code);
  char text[PE_BUFFER_SIZE] = {};
  if (pe_coordsys_to_string(coordsys, text) < 0) return TQ_FAILURE;
  return TQ_coordref_set_by_description(coordref, text);
}

}  // namespace

VekRasterColumn::VekRasterColumn(VekConnection& connection) : connection_(connection) {
  int rc = TQ_rascolinfo_create(&info_);
  if (rc != 0) {
    info_ = nullptr;
    print_error("TQ_rascolinfo_create", rc);
    return;
  }
  rc = TQ_coordref_create(&coordref_);
  if (rc != 0) {
    coordref_ = nullptr;
    print_error("TQ_coordref_create", rc);
  }
}

VekRasterColumn::~VekRasterColumn() {
  TQ_coordref_free(coordref_);
  TQ_rascolinfo_free(info_);
}

int VekRasterColumn::find(const char* table, const char* column) {
  if (info_ == nullptr || connection_.handle() == nullptr) return 0;
  const int rc = TQ_rastercolumn_get_info_by_name(connection_.handle(), table, column, info_);
  if (rc == 0) return 1;
  if (rc != TQ_RASTER_COLUMN_NOEXIST && rc != TQ_NO_PERMISSIONS)
    print_connection_error(connection_.handle(), "TQ_rastercolumn_get_info_by_name", rc);
  return 0;
}

int VekRasterColumn::raster_column_names(char* table, char* column) {
  if (info_ == nullptr) return 0;
  const int rc = TQ_rascolinfo_get_raster_column(info_, table, column);
  if (rc != 0) print_error("TQ_rascolinfo_get_raster_column", rc);
  return rc == 0 ? 1 : 0;
}

int32_t VekRasterColumn::id() {
  int value = 0;
  if (info_ == nullptr || TQ_rascolinfo_get_id(info_, &value) != 0) return 0;
  return value;
}

int VekRasterColumn::has_coordref() {
  if (info_ == nullptr || coordref_ == nullptr) return 0;
  return TQ_rascolinfo_get_coordref(info_, coordref_) != kNoCoordref ? 1 : 0;
}

int VekRasterColumn::coordinate_system(PE_COORDSYS* coordsys) {
  *coordsys = nullptr;
  if (info_ == nullptr || coordref_ == nullptr) return 0;
  const int rc = TQ_rascolinfo_get_coordref(info_, coordref_);
  if (rc == kNoCoordref) return 1;
  if (rc != 0) {
    print_error("TQ_rascolinfo_get_coordref", rc);
    return 0;
  }
  *coordsys = coordsys_of(coordref_);
  return 1;
}

int VekRasterColumn::create_raster_column(const char* table, const char* column,
                                          PE_COORDSYS coordsys, int32_t stv_type,
                                          int32_t minimum_id, const char* keyword,
                                          const char* description) {
  if (info_ == nullptr || connection_.handle() == nullptr) return 0;
  TQ_RASCOLINFO* info = nullptr;
  COORDREF* coordref = nullptr;
  const auto step = [](const char* call, int rc) {
    if (rc != 0) print_error(call, rc);
    return rc == 0;
  };
  bool ok = step("TQ_rascolinfo_create", TQ_rascolinfo_create(&info));
  ok = ok && step("TQ_rascolinfo_set_raster_column",
                  TQ_rascolinfo_set_raster_column(info, table, column));
  if (ok && coordsys != nullptr) {
    ok = step("TQ_coordref_create", TQ_coordref_create(&coordref)) &&
         step("TQ_coordref_set_coordsys", set_coordsys(coordref, coordsys)) &&
         step("TQ_rascolinfo_set_coordref", TQ_rascolinfo_set_coordref(info, coordref));
  }
  if (ok && stv_type != 0)
    ok = step("TQ_rascolinfo_set_stvtype", TQ_rascolinfo_set_stvtype(info, stv_type));
  if (ok && minimum_id > 0)
    ok = step("TQ_rascolinfo_set_minimum_id", TQ_rascolinfo_set_minimum_id(info, minimum_id));
  if (ok && keyword != nullptr && keyword[0] != '\0')
    ok = step("TQ_rascolinfo_set_creation_keyword",
              TQ_rascolinfo_set_creation_keyword(info, keyword));
  if (ok && description != nullptr && description[0] != '\0')
    ok = step("TQ_rascolinfo_set_description", TQ_rascolinfo_set_description(info, description));
  if (ok) {
    const int rc = TQ_rastercolumn_create(connection_.handle(), info);
    if (rc != 0) print_connection_error(connection_.handle(), "TQ_rastercolumn_create", rc);
    ok = rc == 0;
  }
  TQ_coordref_free(coordref);
  TQ_rascolinfo_free(info);
  return ok ? 1 : 0;
}

int VekRasterColumn::delete_column(const char* table, const char* column) {
  if (connection_.handle() == nullptr) return 0;
  const int rc = TQ_rastercolumn_delete(connection_.handle(), table, column);
  if (rc == TQ_RASTER_COLUMN_NOEXIST) return 1;
  if (rc != 0) print_connection_error(connection_.handle(), "TQ_rastercolumn_delete", rc);
  return rc == 0 ? 1 : 0;
}

int VekRasterColumn::truncate_column(const char* table, const char* column) {
  if (connection_.handle() == nullptr) return 0;
  const int rc = TQ_rastercolumn_truncate(connection_.handle(), table, column);
  if (rc == TQ_RASTER_COLUMN_NOEXIST) return 1;
  if (rc != 0) print_connection_error(connection_.handle(), "TQ_rastercolumn_truncate", rc);
  return rc == 0 ? 1 : 0;
}

const char* VekRasterColumn::privilege_text(int32_t privileges) {
  privileges_[0] = '\0';
  std::string text;
  const std::pair<int32_t, const char*> names[] = {
      {2, "SELECT"}, {8, "INSERT"}, {16, "DELETE"}, {4, "UPDATE"}};
  for (const auto& [bit, name] : names) {
    if ((privileges & bit) == 0) continue;
    if (!text.empty()) text += ", ";
    text += name;
  }
  std::snprintf(privileges_, sizeof privileges_, "%s", text.c_str());
  return privileges_;
}

int VekRasterColumn::describe_raster_column(bool verbose) {
  return describe_raster_column(info_, verbose);
}

int VekRasterColumn::describe_raster_column(TQ_RASCOLINFO* info, bool verbose) {
  if (info == nullptr || coordref_ == nullptr) return 0;
  const auto failed = [](const char* call, int rc) {
    if (rc != 0) print_error(call, rc);
    return rc != 0;
  };
  char text[1024] = {};
  if (failed("TQ_rascolinfo_get_description", TQ_rascolinfo_get_description(info, text)))
    return 0;
  std::printf("Raster Layer Description ....: %s\n", text[0] != '\0' ? text : "<None>");
  char table[256] = {};
  char column[64] = {};
  if (failed("TQ_rascolinfo_get_raster_column",
             TQ_rascolinfo_get_raster_column(info, table, column)))
    return 0;
  std::printf("Table Name ..................: %s\n", table);
  std::printf("Raster Column ...............: %s\n", column);
  int value = 0;
  if (failed("TQ_rascolinfo_get_id", TQ_rascolinfo_get_id(info, &value))) return 0;
  std::printf("Raster Layer ID .............: %d\n", value);
  if (failed("TQ_rascolinfo_get_minimum_id", TQ_rascolinfo_get_minimum_id(info, &value)))
    return 0;
  std::printf("Minimum Raster ID ...........: %d\n", value);
  struct tm created {};
  if (failed("TQ_rascolinfo_get_creation_date", TQ_rascolinfo_get_creation_date(info, &created)))
    return 0;
  char date[64] = {};
  std::strftime(date, sizeof date, "%a %b %e %H:%M:%S %Y", &created);
  std::printf("Creation Date ...............: %s\n", date);
  if (failed("TQ_rascolinfo_get_access", TQ_rascolinfo_get_access(info, &value))) return 0;
  std::printf("User Privileges .............: %s\n", privilege_text(value));
  if (failed("TQ_rascolinfo_get_creation_keyword",
             TQ_rascolinfo_get_creation_keyword(info, text)))
    return 0;
  std::printf("Raster Layer Configuration ..: %s\n", text);
  const int rc = TQ_rascolinfo_get_coordref(info, coordref_);
  if (rc == kNoCoordref) {
    std::printf("Coordinate System ...........: <None>\n");
    return 1;
  }
  if (failed("TQ_rascolinfo_get_coordref", rc)) return 0;
  PE_COORDSYS coordsys = coordsys_of(coordref_);
  char wkt[PE_BUFFER_SIZE] = {};
  if (verbose && coordsys != nullptr && pe_coordsys_to_string(coordsys, wkt) >= 0) {
    std::printf("Coordinate System ...........: %s\n", wkt);
  } else if (coordsys != nullptr && pe_factory_code(coordsys) != 0) {
    std::printf("Coordinate System ...........: %d\n", pe_factory_code(coordsys));
  } else if (coordsys != nullptr && pe_coordsys_p(coordsys) != 0) {
    std::printf("Coordinate System ...........: user-defined\n");
  }
  pe_coordsys_del(coordsys);
  return 1;
}

VekRasterAttr::VekRasterAttr() {
  const int rc = TQ_rasterattr_create(&attr_, 0);
  if (rc != 0) {
    attr_ = nullptr;
    print_error("TQ_rasterattr_create", rc);
  }
}

VekRasterAttr::~VekRasterAttr() { TQ_rasterattr_free(attr_); }

int VekRasterAttr::describe_raster(bool verbose) {
  if (attr_ == nullptr) return 0;
  const auto failed = [](const char* call, int rc) {
    if (rc != 0) print_error(call, rc);
    return rc != 0;
  };
  int id = 0;
  if (failed("TQ_rasterattr_get_raster_id", TQ_rasterattr_get_raster_id(attr_, &id))) return 0;
  std::printf("Raster ID ...................: %d\n", id);
  int width = 0, height = 0, bands = 0;
  if (failed("TQ_rasterattr_get_image_size",
             TQ_rasterattr_get_image_size(attr_, &width, &height, &bands)))
    return 0;
  std::printf("Raster Dimension ............: %d, %d, %d\n", width, height, bands);
  if (failed("TQ_rasterattr_get_tile_size", TQ_rasterattr_get_tile_size(attr_, &width, &height)))
    return 0;
  std::printf("Raster Tile Dimension .......: %d, %d\n", width, height);
  int type = 0;
  if (failed("TQ_rasterattr_get_pixel_type", TQ_rasterattr_get_pixel_type(attr_, &type)))
    return 0;
  std::printf("Pixel Type ..................: %s\n", pixel_type_name(type));
  if (failed("TQ_rasterattr_get_compression_type",
             TQ_rasterattr_get_compression_type(attr_, &type)))
    return 0;
  std::printf("Compression .................: %s\n", compression_name(type));
  int level = 0, skip = 0, interpolation = 0;
  if (failed("TQ_rasterattr_get_pyramid_info",
             TQ_rasterattr_get_pyramid_info(attr_, &level, &skip, &interpolation)))
    return 0;
  std::printf("Image Pyramid ...............: %d, false, %s\n", level,
              interpolation_name(interpolation));
  if (!verbose) return 1;
  TQ_ENVELOPE extent{};
  const int rc = TQ_rasterattr_get_extent(attr_, &extent);
  if (rc == kNoCoordref) {
    std::printf("Extent ......................: <NONE>\n");
  } else if (failed("TQ_rasterattr_get_extent", rc)) {
    return 0;
  } else {
    std::printf("Extent ......................: \n");
    std::printf("  minx    : %32.14f\n", extent.minx);
    std::printf("  miny    : %32.14f\n", extent.miny);
    std::printf("  maxx    : %32.14f\n", extent.maxx);
    std::printf("  maxy    : %32.14f\n", extent.maxy);
  }
  TQ_RASBANDINFO** list = nullptr;
  int count = 0;
  if (failed("TQ_rasterattr_get_rasterband_info_list",
             TQ_rasterattr_get_rasterband_info_list(attr_, &list, &count)))
    return 0;
  // The list belongs to the attribute.
  if (count == 1 && TQ_rasbandinfo_has_colormap(list[0]) != 0) {
    int model = 0, entry_size = 0, entries = 0;
    void* data = nullptr;
    if (failed("TQ_rasbandinfo_get_colormap",
               TQ_rasbandinfo_get_colormap(list[0], &model, &entry_size, &entries, &data)))
      return 0;
    TQ_rasbandinfo_free_colormap(data);
    std::printf("Colormap ....................: %s%s%d\n", model == 1 ? "rgb, " : "rgba, ",
                entry_size == 1 ? "ushort, " : "uchar, ", entries);
  }
  bool all_stats = count > 0;
  for (int k = 0; k < count; ++k) all_stats = all_stats && TQ_rasbandinfo_has_stats(list[k]) != 0;
  if (!all_stats) {
    std::printf("Statistics ..................: <NONE>\n");
    return 1;
  }
  std::printf("Statistics ..................: \n");
  for (int k = 0; k < count; ++k) {
    double min = 0, max = 0, mean = 0, stddev = 0;
    if (TQ_rasbandinfo_get_stats_min(list[k], &min) != 0 ||
        TQ_rasbandinfo_get_stats_max(list[k], &max) != 0 ||
        TQ_rasbandinfo_get_stats_mean(list[k], &mean) != 0 ||
        TQ_rasbandinfo_get_stats_stddev(list[k], &stddev) != 0) {
      print_error("TQ_rasbandinfo_get_stats_min", TQ_FAILURE);
      return 0;
    }
    std::printf("  min     : %28.10f\n  max     : %28.10f\n  mean    : %28.10f\n"
                "  std dev : %28.10f\n\n",
                min, max, mean, stddev);
  }
  std::printf("\n");
  return 1;
}

VekStream::VekStream(VekConnection& connection) : connection_(connection) {
  if (connection_.handle() == nullptr) return;
  const int rc = TQ_stream_create(connection_.handle(), &stream_);
  if (rc != 0) {
    stream_ = nullptr;
    print_connection_error(connection_.handle(), "TQ_stream_create", rc);
  }
}

VekStream::~VekStream() {
  if (stream_ != nullptr) TQ_stream_free(stream_);
}

int VekStream::query(int16_t count, char** columns, const char* table, const char* where) {
  if (stream_ == nullptr) return 0;
  TQ_SQL_CONSTRUCT* construct = nullptr;
  int rc = TQ_sql_construct_alloc(1, &construct);
  if (rc != 0) {
    print_error("TQ_sql_construct_alloc", rc);
    return 0;
  }
  construct->num_tables = 1;
  std::snprintf(construct->tables[0], TQ_CONSTRUCT_TABLE_ROOM, "%s", table);
  std::string clause = where != nullptr ? where : "";
  construct->where_clause = where != nullptr ? clause.data() : nullptr;
  rc = TQ_stream_query(stream_, count, columns, construct);
  construct->where_clause = nullptr;
  TQ_sql_construct_free(construct);
  if (rc != 0) print_stream_error(stream_, "TQ_stream_query", rc);
  return rc == 0 ? 1 : 0;
}

int VekStream::execute() {
  if (stream_ == nullptr) return 0;
  const int rc = TQ_stream_execute(stream_);
  if (rc != 0) print_stream_error(stream_, "TQ_stream_execute", rc);
  return rc == 0 ? 1 : 0;
}

int VekStream::fetch() {
  if (stream_ == nullptr) return -1;
  const int rc = TQ_stream_fetch(stream_);
  if (rc == TQ_FINISHED) return 0;
  if (rc != 0) {
    print_stream_error(stream_, "TQ_stream_fetch", rc);
    return -1;
  }
  return 1;
}

int VekStream::get_raster(int16_t column, VekRasterAttr& attr) {
  if (stream_ == nullptr || attr.handle() == nullptr) return 0;
  const int rc = TQ_stream_get_raster(stream_, column, attr.handle());
  if (rc != 0) print_stream_error(stream_, "TQ_stream_get_raster", rc);
  return rc == 0 ? 1 : 0;
}

}  // namespace vekraster
