// Raster column, stream and raster attribute wrappers of the raster command.
#include "tools/vekraster/raster_wrappers.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace vekraster {

namespace {

// Wraps the raster C API in objects that own its handles and turn its codes (0 for success) into 1
// for success and 0 after a printed message. A constructor that fails leaves its handle null, and
// the methods test for that before they use it. A column is found first, and its id then leads to
// a raster and its bands; rows go through a stream, which is set up by a query, insert, update or
// SQL text, then executed and fetched. Raster attributes are made either for loading or for
// reading, and their setters and getters each accept only one of the two.
constexpr int kNoCoordref = -278;

// The projection engine's object for a reference: by its code, else by its text.
PE_COORDSYS coordsys_of(const COORDREF* coordref) {
  // The result is a new object that the caller must release, as describe_raster_column does with
  // pe_coordsys_del. A code the engine cannot build falls through to the text.
  int32_t code = 0;
  if (TQ_coordref_get_id(coordref, &code) == 0 && code > 0) {
    if (PE_COORDSYS made = pe_factory(code); made != nullptr) return made;
  }
  char text[TQ_COORDREF_DESCRIPTION_SIZE] = {};
  // A failed call and an empty description both end in null, so the caller cannot tell them apart.
  if (TQ_coordref_get_description(coordref, text) != 0 || text[0] == '\0') return nullptr;
  return pe_coordsys_from_string(text);
}

// Sets a projection engine object on a reference: by its code, else by its text.
int set_coordsys(COORDREF* coordref, PE_COORDSYS coordsys) {
  // Only a positive code identifies a predefined system; anything else is carried over as text.
  const int code = pe_factory_code(coordsys);
  if (code > 0) return TQ_coordref_set_by_id(coordref, code);
  char text[PE_BUFFER_SIZE] = {};
  // A negative result means the text was not made, and it becomes TQ_FAILURE so that the caller
  // sees one kind of code.
  if (pe_coordsys_to_string(coordsys, text) < 0) return TQ_FAILURE;
  return TQ_coordref_set_by_description(coordref, text);
}

// The four statistics lines of every band, then an empty line; 1, or 0 after a printed
// failure.
int print_band_statistics(TQ_RASBANDINFO** bands, int count) {
  // With no bands only the closing empty line is printed, and the result is still 1. After a
  // failure the bands already printed stay on the output.
  for (int k = 0; k < count; ++k) {
    double min = 0, max = 0, mean = 0, stddev = 0;
    int rc = TQ_rasbandinfo_get_stats_min(bands[k], &min);
    // Each call runs only if the one before succeeded, so rc keeps the first failure and no
    // half-filled set of values is printed.
    if (rc == 0) rc = TQ_rasbandinfo_get_stats_max(bands[k], &max);
    if (rc == 0) rc = TQ_rasbandinfo_get_stats_mean(bands[k], &mean);
    if (rc == 0) rc = TQ_rasbandinfo_get_stats_stddev(bands[k], &stddev);
    if (rc != 0) {
      print_error("TQ_rasbandinfo_get_stats_min", rc);
      return 0;
    }
    std::printf("  min     : %28.10f\n  max     : %28.10f\n  mean    : %28.10f\n"
                "  std dev : %28.10f\n\n",
                min, max, mean, stddev);
  }
  std::printf("\n");
  return 1;
}

}  // namespace

VekRasterColumn::VekRasterColumn(VekConnection& connection) : connection_(connection) {
  int rc = TQ_rascolinfo_create(&info_);
  if (rc != 0) {
    info_ = nullptr;
    print_error("TQ_rascolinfo_create", rc);
    return;
  }
  // Reached only with info_ made. If this call fails, info_ stays usable: find and id still work,
  // while the methods that need a coordinate reference return 0.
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

// On success info_ describes this column, and id, raster_column_names and the describing overload
// without an info argument all work from it. Call this before them.
int VekRasterColumn::find(const char* table, const char* column) {
  if (info_ == nullptr || connection_.handle() == nullptr) return 0;
  const int rc = TQ_rastercolumn_get_info_by_name(connection_.handle(), table, column, info_);
  if (rc == 0) return 1;
  // A missing column or a lack of rights is an ordinary answer here and gives 0 without a message;
  // other failures are printed.
  if (rc != TQ_RASTER_COLUMN_NOEXIST && rc != TQ_NO_PERMISSIONS)
    print_connection_error(connection_.handle(), "TQ_rastercolumn_get_info_by_name", rc);
  return 0;
}

// No room is passed for the two names, so the caller's buffers must hold the longest ones;
// describe_raster_column uses 256 bytes for the table and 64 for the column.
int VekRasterColumn::raster_column_names(char* table, char* column) {
  if (info_ == nullptr) return 0;
  const int rc = TQ_rascolinfo_get_raster_column(info_, table, column);
  if (rc != 0) print_error("TQ_rascolinfo_get_raster_column", rc);
  return rc == 0 ? 1 : 0;
}

// 0 stands for "no id" and comes without a message. VekRaster::read passes the value straight on,
// so a column should have been found first.
int32_t VekRasterColumn::id() {
  int value = 0;
  if (info_ == nullptr || TQ_rascolinfo_get_id(info_, &value) != 0) return 0;
  return value;
}

// Asks by fetching the reference, which overwrites coordref_. That field is scratch space shared
// with coordinate_system and describe_raster_column, so nothing may rely on its content between
// calls.
int VekRasterColumn::has_coordref() {
  if (info_ == nullptr || coordref_ == nullptr) return 0;
  return TQ_rascolinfo_get_coordref(info_, coordref_) != kNoCoordref ? 1 : 0;
}

int VekRasterColumn::coordinate_system(PE_COORDSYS* coordsys) {
  *coordsys = nullptr;
  if (info_ == nullptr || coordref_ == nullptr) return 0;
  const int rc = TQ_rascolinfo_get_coordref(info_, coordref_);
  // A column without a reference is a success with *coordsys null. The result is also 1 when
  // coordsys_of can build no object, so callers must test the pointer as well as the result. A
  // non-null object is theirs to release.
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
  // A separate description is built here, so info_ still holds the column found last and does not
  // move to the new one.
  TQ_RASCOLINFO* info = nullptr;
  COORDREF* coordref = nullptr;
  // Prints a failure under the given call name and returns whether the step succeeded. Through ok,
  // the first failure skips every later step but still reaches the release at the end.
  const auto step = [](const char* call, int rc) {
    if (rc != 0) print_error(call, rc);
    return rc == 0;
  };
  bool ok = step("TQ_rascolinfo_create", TQ_rascolinfo_create(&info));
  ok = ok && step("TQ_rascolinfo_set_raster_column",
                  TQ_rascolinfo_set_raster_column(info, table, column));
  // The reference is optional. Its three steps depend on each other, so && stops the chain before
  // an unmade or unset reference is attached to the column.
  if (ok && coordsys != nullptr) {
    ok = step("TQ_coordref_create", TQ_coordref_create(&coordref)) &&
         step("TQ_coordref_set_coordsys", set_coordsys(coordref, coordsys)) &&
         step("TQ_rascolinfo_set_coordref", TQ_rascolinfo_set_coordref(info, coordref));
  }
  // The settings from here on are passed only when given: a type of 0, a minimum id of 0 or less
  // and a null or empty text leave the library's own choice in place.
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
    // Everything above only fills the local description; this is the call that goes to the
    // connection, hence the message with connection details.
    const int rc = TQ_rastercolumn_create(connection_.handle(), info);
    if (rc != 0) print_connection_error(connection_.handle(), "TQ_rastercolumn_create", rc);
    ok = rc == 0;
  }
  // Released only after the create call has used them, and on the failing paths too.
  TQ_coordref_free(coordref);
  TQ_rascolinfo_free(info);
  return ok ? 1 : 0;
}

int VekRasterColumn::delete_column(const char* table, const char* column) {
  if (connection_.handle() == nullptr) return 0;
  const int rc = TQ_rastercolumn_delete(connection_.handle(), table, column);
  // A column that does not exist is already in the wanted state, so deleting it twice succeeds
  // both times.
  if (rc == TQ_RASTER_COLUMN_NOEXIST) return 1;
  if (rc != 0) print_connection_error(connection_.handle(), "TQ_rastercolumn_delete", rc);
  return rc == 0 ? 1 : 0;
}

int VekRasterColumn::truncate_column(const char* table, const char* column) {
  if (connection_.handle() == nullptr) return 0;
  const int rc = TQ_rastercolumn_truncate(connection_.handle(), table, column);
  // As in delete_column, a missing column counts as done: there are no rows to remove.
  if (rc == TQ_RASTER_COLUMN_NOEXIST) return 1;
  if (rc != 0) print_connection_error(connection_.handle(), "TQ_rastercolumn_truncate", rc);
  return rc == 0 ? 1 : 0;
}

// The text lives in privileges_, so the next call overwrites it; copy it to keep it. Names follow
// the table's order, not the bit values: 14 = 2 + 4 + 8 gives "SELECT, INSERT, UPDATE". Without a
// known bit the text is empty.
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

// The info may come from elsewhere than find, but coordref_ of this object is still used and
// overwritten. Lines are printed as the values arrive, so after a failure the first part of the
// description is already out.
int VekRasterColumn::describe_raster_column(TQ_RASCOLINFO* info, bool verbose) {
  if (info == nullptr || coordref_ == nullptr) return 0;
  const auto failed = [](const char* call, int rc) {
    if (rc != 0) print_error(call, rc);
    return rc != 0;
  };
  // Shared by the description and, further down, the creation keyword; each is printed before the
  // next call refills it.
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
  // Tested before failed, because a column without a reference is normal and must not print an
  // error.
  if (rc == kNoCoordref) {
    std::printf("Coordinate System ...........: <None>\n");
    return 1;
  }
  if (failed("TQ_rascolinfo_get_coordref", rc)) return 0;
  PE_COORDSYS coordsys = coordsys_of(coordref_);
  char wkt[PE_BUFFER_SIZE] = {};
  // Tries the forms in order: the full text only if verbose, then the numeric code, then
  // "user-defined". A verbose call whose text cannot be made therefore still shows the code. When
  // no form applies, the line is left out.
  if (verbose && coordsys != nullptr && pe_coordsys_to_string(coordsys, wkt) >= 0) {
    std::printf("Coordinate System ...........: %s\n", wkt);
  } else if (coordsys != nullptr && pe_factory_code(coordsys) != 0) {
    std::printf("Coordinate System ...........: %d\n", pe_factory_code(coordsys));
  } else if (coordsys != nullptr && pe_coordsys_p(coordsys) != 0) {
    std::printf("Coordinate System ...........: user-defined\n");
  }
  // coordsys_of made this object for us, so it ends here, after the last branch that reads it.
  pe_coordsys_del(coordsys);
  return 1;
}

// The flag decides for the object's whole life which half works: non-zero allows the setters, 0
// the getters. describe_raster does not look at it.
VekRasterAttr::VekRasterAttr(int loading) : loading_(loading) {
  const int rc = TQ_rasterattr_create(&attr_, loading);
  if (rc != 0) {
    attr_ = nullptr;
    print_error("TQ_rasterattr_create", rc);
  }
}

VekRasterAttr::~VekRasterAttr() {
  // A map handed out by get_colormap lives only as long as this object.
  if (colormap_ != nullptr) TQ_rasbandinfo_free_colormap(colormap_);
  TQ_rasterattr_free(attr_);
}

namespace {

// Turns the library's convention round: 0 for success becomes 1, any other code becomes 0 after
// its message.
int called(const char* call, int rc) {
  if (rc != 0) print_error(call, rc);
  return rc == 0 ? 1 : 0;
}

}  // namespace

// Like the other setters it refuses an attribute made for reading, without a message, so a 0 with
// no printed error points to the wrong kind of object.
int VekRasterAttr::set_image_size(int32_t width, int32_t height, int32_t bands) {
  if (attr_ == nullptr || loading_ == 0) return 0;
  return called("TQ_rasterattr_set_image_size",
                TQ_rasterattr_set_image_size(attr_, width, height, bands));
}

int VekRasterAttr::set_tile_size(int32_t width, int32_t height) {
  if (attr_ == nullptr || loading_ == 0) return 0;
  return called("TQ_rasterattr_set_tile_size", TQ_rasterattr_set_tile_size(attr_, width, height));
}

int VekRasterAttr::set_pixel_type(int32_t type) {
  if (attr_ == nullptr || loading_ == 0) return 0;
  return called("TQ_rasterattr_set_pixel_type", TQ_rasterattr_set_pixel_type(attr_, type));
}

int VekRasterAttr::set_compression_type(int32_t type) {
  if (attr_ == nullptr || loading_ == 0) return 0;
  return called("TQ_rasterattr_set_compression_type",
                TQ_rasterattr_set_compression_type(attr_, type));
}

int VekRasterAttr::set_colormap(int32_t model, int32_t entry_size, int32_t count,
                                const void* data) {
  if (attr_ == nullptr || loading_ == 0) return 0;
  return called("TQ_rasterattr_set_colormap",
                TQ_rasterattr_set_colormap(attr_, model, entry_size, count, data));
}

// The user data go to the callback as its first argument. With pixel_callback they must be an
// ImageSource pointer, because it casts them back to that type.
int VekRasterAttr::set_callback(TQ_RASTER_CALLBACK callback, void* user_data) {
  if (attr_ == nullptr || loading_ == 0) return 0;
  return called("TQ_rasterattr_set_callback",
                TQ_rasterattr_set_callback(attr_, callback, user_data));
}

int VekRasterAttr::set_pyramid_info(int32_t level, int32_t skip, int32_t interpolation) {
  if (attr_ == nullptr || loading_ == 0) return 0;
  return called("TQ_rasterattr_set_pyramid_info",
                TQ_rasterattr_set_pyramid_info(attr_, level, skip, interpolation));
}

int VekRasterAttr::set_mosaic_mode(int32_t mode) {
  if (attr_ == nullptr || loading_ == 0) return 0;
  return called("TQ_rasterattr_set_mosaic_mode", TQ_rasterattr_set_mosaic_mode(attr_, mode));
}

int VekRasterAttr::set_mask_mode(int32_t mode) {
  if (attr_ == nullptr || loading_ == 0) return 0;
  return called("TQ_rasterattr_set_mask_mode", TQ_rasterattr_set_mask_mode(attr_, mode));
}

int VekRasterAttr::set_extent(const double extent[4]) {
  if (attr_ == nullptr || loading_ == 0) return 0;
  // Filled by position, so the order minx, miny, maxx, maxy has to match both the caller's array
  // and the envelope's fields.
  const TQ_ENVELOPE envelope{extent[0], extent[1], extent[2], extent[3]};
  return called("TQ_rasterattr_set_extent", TQ_rasterattr_set_extent(attr_, &envelope));
}

// Always asks for level 0, the last argument of the call, and also returns the offsets, which the
// three-value size call in describe_raster does not give.
int VekRasterAttr::get_image_size(int32_t* width, int32_t* height, int32_t* column_offset,
                                  int32_t* row_offset, int32_t* bands) {
  if (attr_ == nullptr || loading_ != 0) return 0;
  return called("TQ_rasterattr_get_image_size_by_level",
                TQ_rasterattr_get_image_size_by_level(attr_, width, height, column_offset,
                                                      row_offset, bands, 0));
}

int VekRasterAttr::get_tile_size(int32_t* width, int32_t* height) {
  if (attr_ == nullptr || loading_ != 0) return 0;
  return called("TQ_rasterattr_get_tile_size", TQ_rasterattr_get_tile_size(attr_, width, height));
}

int VekRasterAttr::get_pixel_type(int32_t* type) {
  if (attr_ == nullptr || loading_ != 0) return 0;
  return called("TQ_rasterattr_get_pixel_type", TQ_rasterattr_get_pixel_type(attr_, type));
}

int VekRasterAttr::get_extent(double extent[4]) {
  if (attr_ == nullptr || loading_ != 0) return 0;
  TQ_ENVELOPE envelope{};
  // The envelope is a local, so a failed call leaves the caller's array as it was.
  if (called("TQ_rasterattr_get_extent", TQ_rasterattr_get_extent(attr_, &envelope)) == 0)
    return 0;
  extent[0] = envelope.minx;
  extent[1] = envelope.miny;
  extent[2] = envelope.maxx;
  extent[3] = envelope.maxy;
  return 1;
}

int VekRasterAttr::has_colormap() {
  if (attr_ == nullptr || loading_ != 0) return 0;
  TQ_RASBANDINFO* band = nullptr;
  // Only band 1 is asked, and its answer stands for the whole raster.
  if (called("TQ_rasterattr_get_rasterband_info",
             TQ_rasterattr_get_rasterband_info(attr_, &band, 1)) == 0)
    return 0;
  return TQ_rasbandinfo_has_colormap(band) != 0 ? 1 : 0;
}

int VekRasterAttr::get_colormap(int32_t* model, int32_t* entry_size, int32_t* count,
                                const void** data) {
  if (attr_ == nullptr || loading_ != 0) return 0;
  TQ_RASBANDINFO* band = nullptr;
  if (called("TQ_rasterattr_get_rasterband_info",
             TQ_rasterattr_get_rasterband_info(attr_, &band, 1)) == 0)
    return 0;
  // Releases the map of the previous call, so a pointer the caller kept from then is no longer
  // valid.
  if (colormap_ != nullptr) TQ_rasbandinfo_free_colormap(colormap_);
  // Cleared before the next call, which may fail: otherwise the destructor would free the old map
  // a second time.
  colormap_ = nullptr;
  if (called("TQ_rasbandinfo_get_colormap",
             TQ_rasbandinfo_get_colormap(band, model, entry_size, count, &colormap_)) == 0)
    return 0;
  *data = colormap_;
  return 1;
}

VekTileInfo::VekTileInfo() {
  const int rc = TQ_rastileinfo_create(&tile_);
  if (rc != 0) {
    tile_ = nullptr;
    print_error("TQ_rastileinfo_create", rc);
  }
}

VekTileInfo::~VekTileInfo() { TQ_rastileinfo_free(tile_); }

// Describes the tile last filled by VekStream::get_raster_tile; call that first and go on only if
// it returned 1.
int VekTileInfo::row_column(int32_t* row, int32_t* column) {
  if (tile_ == nullptr) return 0;
  return called("TQ_rastileinfo_get_rowcol", TQ_rastileinfo_get_rowcol(tile_, row, column));
}

int VekTileInfo::pixel_data(const uint8_t** data, int32_t* length) {
  if (tile_ == nullptr) return 0;
  // Locals of the library's types take the results, so the caller's pointer and length change only
  // on success. No copy is made: the caller gets the address the library returned.
  void* bytes = nullptr;
  int size = 0;
  if (called("TQ_rastileinfo_get_pixel_data", TQ_rastileinfo_get_pixel_data(tile_, &bytes, &size)) ==
      0)
    return 0;
  *data = static_cast<const uint8_t*>(bytes);
  *length = size;
  return 1;
}

VekRaster::VekRaster(VekConnection& connection) : connection_(connection) {
  const int rc = TQ_rasterinfo_create(&info_);
  if (rc != 0) {
    info_ = nullptr;
    print_error("TQ_rasterinfo_create", rc);
  }
}

VekRaster::~VekRaster() {
  free_bands();
  TQ_rasterinfo_free(info_);
}

// bands_ and count_ change together, since the release call needs the length of the list. Clearing
// both makes a repeated call harmless.
void VekRaster::free_bands() {
  if (bands_ != nullptr) TQ_rasterband_free_info_list(count_, bands_);
  bands_ = nullptr;
  count_ = 0;
}

// Loads the raster and replaces the band list the other methods work on. The column must have been
// found, since its id selects the raster. If the raster itself cannot be read, the old bands stay
// in place.
int VekRaster::read(VekRasterColumn& column, int32_t raster_id) {
  if (info_ == nullptr || connection_.handle() == nullptr) return 0;
  int rc = TQ_raster_get_info_by_id(connection_.handle(), column.id(), raster_id, info_);
  if (rc != 0) {
    print_connection_error(connection_.handle(), "TQ_raster_get_info_by_id", rc);
    return 0;
  }
  // Must come before the next call, which writes over bands_ and would lose the old list.
  free_bands();
  int count = 0;
  rc = TQ_raster_get_bands(connection_.handle(), info_, &bands_, &count);
  if (rc != 0) {
    // Drops whatever the failed call left, so free_bands does not release it. count_ is already 0
    // from the step above.
    bands_ = nullptr;
    print_connection_error(connection_.handle(), "TQ_raster_get_bands", rc);
    return 0;
  }
  count_ = count;
  return 1;
}

// Changes made to a band info stay local until this call sends them. The band must come from the
// current list, because the next read releases it.
int VekRaster::alter_band(TQ_RASBANDINFO* band) {
  if (connection_.handle() == nullptr || band == nullptr) return 0;
  const int rc = TQ_rasterband_alter(connection_.handle(), band);
  if (rc != 0) print_connection_error(connection_.handle(), "TQ_rasterband_alter", rc);
  return rc == 0 ? 1 : 0;
}

// Prints what the last read loaded. Without bands only an empty line appears.
int VekRaster::print_statistics() { return print_band_statistics(bands_, count_); }

// Gives each band a bin function and sends it off, stopping at the first failure, when earlier
// bands have already been sent. The band list is not read back afterwards, so call read again
// before print_statistics.
int VekRaster::compute_statistics(VekRasterColumn& column, int32_t raster_id) {
  if (read(column, raster_id) == 0) return 0;
  for (int k = 0; k < count_; ++k) {
    if (called("TQ_rasbandinfo_set_bin_function",
               TQ_rasbandinfo_set_bin_function(bands_[k], 1, 0, nullptr)) == 0 ||
        alter_band(bands_[k]) == 0)
      return 0;
  }
  return 1;
}

int VekRaster::replace_colormap(VekRasterColumn& column, int32_t raster_id, int32_t model,
                                int32_t entry_size, int32_t count, const void* data) {
  if (read(column, raster_id) == 0) return 0;
  // The map is set on bands_[0], so exactly one band is required; the first test also keeps the
  // index valid for an empty list.
  if (count_ < 1) {
    std::printf("Error: No raster bands found.\n");
    return 0;
  }
  if (count_ > 1) {
    std::printf("Error: not allowed on multi-band raster.\n");
    return 0;
  }
  int type = 0;
  if (called("TQ_rasbandinfo_get_pixel_type", TQ_rasbandinfo_get_pixel_type(bands_[0], &type)) ==
      0)
    return 0;
  // Accepts 1-bit, 4-bit and unsigned 8-bit pixels only: signed 8-bit (65) and all deeper types
  // are refused before anything is changed.
  if (type != 8 && type != 32 && type != 64) {
    std::printf("Error: colormap not allowed with current pixel type.\n");
    return 0;
  }
  if (called("TQ_rasbandinfo_set_colormap",
             TQ_rasbandinfo_set_colormap(bands_[0], model, entry_size, count, data)) == 0)
    return 0;
  return alter_band(bands_[0]);
}

// Needs only a filled attribute, whichever way it was made. Each value is printed as soon as it is
// read, so a failure ends the description after the lines already shown. The short form stops
// after the pyramid line.
int VekRasterAttr::describe_raster(bool verbose) {
  if (attr_ == nullptr) return 0;
  const auto failed = [](const char* call, int rc) {
    if (rc != 0) print_error(call, rc);
    return rc != 0;
  };
  int id = 0;
  if (failed("TQ_rasterattr_get_raster_id", TQ_rasterattr_get_raster_id(attr_, &id))) return 0;
  std::printf("Raster ID ...................: %d\n", id);
  // width and height are used again for the tile size below, once the image size has been printed.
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
  // No extent is reported by the same code as a missing coordinate reference. It is tested first
  // so that it prints <NONE> and the description goes on.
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
    // Only the model, the entry size and the count are printed, so the entries are released at
    // once.
    TQ_rasbandinfo_free_colormap(data);
    // An entry size of 1 means two-byte components, printed as ushort; 0 means one byte.
    std::printf("Colormap ....................: %s%s%d\n", model == 1 ? "rgb, " : "rgba, ",
                entry_size == 1 ? "ushort, " : "uchar, ", entries);
  }
  // Starts false for an empty list. A single band without statistics switches the whole section to
  // <NONE>, because print_band_statistics would stop with an error at that band.
  bool all_stats = count > 0;
  for (int k = 0; k < count; ++k) all_stats = all_stats && TQ_rasbandinfo_has_stats(list[k]) != 0;
  if (!all_stats) {
    std::printf("Statistics ..................: <NONE>\n");
    return 1;
  }
  std::printf("Statistics ..................: \n");
  return print_band_statistics(list, count);
}

// Without a connection the stream stays null and nothing is printed; the methods then report
// failure by their return value.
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

// Selects from one table; a null where means no condition. It only sets the query up: execute and
// then fetch must follow before values can be read.
int VekStream::query(int16_t count, char** columns, const char* table, const char* where) {
  if (stream_ == nullptr) return 0;
  TQ_SQL_CONSTRUCT* construct = nullptr;
  int rc = TQ_sql_construct_alloc(1, &construct);
  if (rc != 0) {
    print_error("TQ_sql_construct_alloc", rc);
    return 0;
  }
  construct->num_tables = 1;
  // Copies at most the room the construct has for a name, terminator included; a longer table name
  // is cut.
  std::snprintf(construct->tables[0], TQ_CONSTRUCT_TABLE_ROOM, "%s", table);
  // A local copy gives the construct the writable text its field asks for. It has to outlive the
  // query call below, so it is declared at this level and not inside a branch.
  std::string clause = where != nullptr ? where : "";
  construct->where_clause = where != nullptr ? clause.data() : nullptr;
  rc = TQ_stream_query(stream_, count, columns, construct);
  // The field points into clause, which this function owns, so it is cleared before the construct
  // is given back for release.
  construct->where_clause = nullptr;
  TQ_sql_construct_free(construct);
  if (rc != 0) print_stream_error(stream_, "TQ_stream_query", rc);
  return rc == 0 ? 1 : 0;
}

// Runs what query, insert_table, update_row or prepare_sql has set up, so one of them must come
// first, and any bind calls before this.
int VekStream::execute() {
  if (stream_ == nullptr) return 0;
  const int rc = TQ_stream_execute(stream_);
  if (rc != 0) print_stream_error(stream_, "TQ_stream_execute", rc);
  return rc == 0 ? 1 : 0;
}

// Unlike most methods here, 0 is no failure: 1 is a row, 0 the end, -1 a failure. A loop on
// fetch() > 0 stops for both, so check for -1 afterwards.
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

// To read values from attr afterwards it must have been made with loading 0, as its getters refuse
// any other.
int VekStream::get_raster(int16_t column, VekRasterAttr& attr) {
  if (stream_ == nullptr || attr.handle() == nullptr) return 0;
  const int rc = TQ_stream_get_raster(stream_, column, attr.handle());
  if (rc != 0) print_stream_error(stream_, "TQ_stream_get_raster", rc);
  return rc == 0 ? 1 : 0;
}

int VekStream::get_integer(int16_t column, int32_t* value) {
  if (stream_ == nullptr) return 0;
  const int rc = TQ_stream_get_integer(stream_, column, value);
  if (rc != 0) print_stream_error(stream_, "TQ_stream_get_integer", rc);
  return rc == 0 ? 1 : 0;
}

// Starts the tiles of the raster in the current row, with no constraint (null). Follow it with
// get_raster_tile until that returns 0.
int VekStream::query_raster_tiles() {
  if (stream_ == nullptr) return 0;
  const int rc = TQ_stream_query_raster_tile(stream_, nullptr);
  if (rc != 0) print_stream_error(stream_, "TQ_stream_query_raster_tile", rc);
  return rc == 0 ? 1 : 0;
}

// Refills the same tile object on each call, so use its data before the next one. The results are
// those of fetch: 1, 0 at the end, -1 on failure.
int VekStream::get_raster_tile(VekTileInfo& tile) {
  if (stream_ == nullptr || tile.handle() == nullptr) return -1;
  const int rc = TQ_stream_get_raster_tile(stream_, tile.handle());
  if (rc == TQ_FINISHED) return 0;
  if (rc != 0) {
    print_stream_error(stream_, "TQ_stream_get_raster_tile", rc);
    return -1;
  }
  return 1;
}

// Names the columns in order; bind then takes their positions, counted from 1, and execute sends
// the row.
int VekStream::insert_table(const char* table, int16_t count, char** columns) {
  if (stream_ == nullptr) return 0;
  const int rc = TQ_stream_insert_table(stream_, table, count, columns);
  if (rc != 0) print_stream_error(stream_, "TQ_stream_insert_table", rc);
  return rc == 0 ? 1 : 0;
}

int VekStream::update_row(const char* table, int32_t row_id, int16_t count, char** columns) {
  if (stream_ == nullptr) return 0;
  // The one row of the id, set up once.
  const int rc = TQ_stream_update_by_id(stream_, table, row_id, count, columns);
  if (rc != 0) print_stream_error(stream_, "TQ_stream_update_by_id", rc);
  return rc == 0 ? 1 : 0;
}

// Positions count from 1, so column 1 uses indicators_[0]. A position outside the array gives 0
// without a message. A null value is bound as a null column.
int VekStream::bind(int16_t column, void* value) {
  if (stream_ == nullptr || column < 1 ||
      column > static_cast<int16_t>(sizeof indicators_ / sizeof indicators_[0]))
    return 0;
  // The indicator lives in the object because its address goes to the library; a local would be
  // gone once this call returns, before execute runs.
  int16_t* indicator = &indicators_[column - 1];
  *indicator = value != nullptr ? 2 : 1;
  const int rc = TQ_stream_bind_input_column(stream_, column, value, indicator);
  if (rc != 0) print_stream_error(stream_, "TQ_stream_bind_input_column", rc);
  return rc == 0 ? 1 : 0;
}

int VekStream::prepare_sql(const char* sql) {
  if (stream_ == nullptr) return 0;
  const int rc = TQ_stream_prepare_sql(stream_, sql);
  if (rc != 0) print_stream_error(stream_, "TQ_stream_prepare_sql", rc);
  return rc == 0 ? 1 : 0;
}

// Ends the current statement but keeps the stream itself, which the destructor frees.
int VekStream::close() {
  if (stream_ == nullptr) return 0;
  const int rc = TQ_stream_close(stream_, 1);
  if (rc != 0) print_stream_error(stream_, "TQ_stream_close", rc);
  return rc == 0 ? 1 : 0;
}

// Meaningful after an insert of a raster has been executed. *id is written only on success.
int VekStream::last_inserted_raster_id(int32_t* id) {
  if (stream_ == nullptr) return 0;
  int value = 0;
  const int rc = TQ_stream_last_inserted_raster_id(stream_, &value);
  if (rc != 0) {
    print_stream_error(stream_, "TQ_stream_last_inserted_raster_id", rc);
    return 0;
  }
  *id = value;
  return 1;
}

int VekStream::delete_row(const char* table, int32_t row_id) {
  if (stream_ == nullptr) return 0;
  const int rc = TQ_stream_delete_row(stream_, table, row_id);
  if (rc != 0) print_stream_error(stream_, "TQ_stream_delete_row", rc);
  return rc == 0 ? 1 : 0;
}

// The condition goes to the library as given, so an error in its text shows up as a stream error
// here.
int VekStream::delete_where(const char* table, const char* where) {
  if (stream_ == nullptr) return 0;
  const int rc = TQ_stream_delete_where(stream_, table, where);
  if (rc != 0) print_stream_error(stream_, "TQ_stream_delete_where", rc);
  return rc == 0 ? 1 : 0;
}

}  // namespace vekraster
