// insert, update, mosaic, delete, import, export, pyramid, stats and colormap of the raster
// command.
#include "tools/vekraster/image_commands.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "tools/vekraster/bsq_source.h"
#include "tools/vekraster/getopt.h"
#include "vekapi/tq_registration.h"
#include "vekapi/tq_reginfo_api.h"

namespace vekraster {

// A null coordsys matches only a column that has neither a coordinate system nor a coordinate
// reference. The column's own system is handed over for this call to delete, which happens before
// the verdict so that both outcomes free it.
int check_coordsys(VekRasterColumn& column, PE_COORDSYS coordsys) {
  PE_COORDSYS own = nullptr;
  if (column.coordinate_system(&own) == 0) return 0;
  bool same = false;
  if (coordsys == nullptr)
    same = own == nullptr && column.has_coordref() == 0;
  else
    same = own != nullptr && pe_coordsys_eq(coordsys, own) != 0;
  pe_coordsys_del(own);
  if (!same) {
    std::printf("Error: Different coordinate systems!\n");
    return 0;
  }
  return 1;
}

// Finds the business row of a raster in two steps: the registration tells which column holds row
// IDs, then a query on the raster column's value fetches the row. With a row ID column *row_id is
// that row's ID and *by_raster_column is false. Without one *row_id repeats the raster ID and the
// flag is true.
int find_raster_row(VekConnection& connection, VekRasterColumn& column, const char* table,
                    int32_t raster_id, int32_t* row_id, bool* by_raster_column) {
  char qualified[256] = {};
  char raster_column[64] = {};
  if (column.raster_column_names(qualified, raster_column) == 0) return 0;
  char rowid_column[64] = {};
  int32_t rowid_type = TQ_REGINFO_ROWID_NONE;
  TQ_REGINFO* reg = nullptr;
  int rc = TQ_reginfo_create(&reg);
  if (rc != 0) {
    print_error("TQ_reginfo_create", rc);
    return 0;
  }
  rc = TQ_registration_get_info(connection.handle(), table, reg);
  if (rc == 0) rc = TQ_reginfo_get_rowid_column(reg, rowid_column, &rowid_type);
  // Freed before rc is tested, so the failure path does not leak it.
  TQ_reginfo_free(reg);
  if (rc != 0) {
    print_connection_error(connection.handle(), "TQ_registration_get_info", rc);
    return 0;
  }
  // The where clause is the system's own text: the catalogue's column name and a number.
  const std::string where = std::string(raster_column) + " = " + std::to_string(raster_id);
  const bool keyed = rowid_type != TQ_REGINFO_ROWID_NONE && rowid_column[0] != '\0';
  VekStream stream(connection);
  // Without a row ID column the query selects the raster column itself; the fetch then serves only
  // to prove that the row exists.
  char* columns[] = {keyed ? rowid_column : raster_column};
  if (stream.query(1, columns, qualified, where.c_str()) == 0 || stream.execute() == 0)
    return 0;
  const int fetched = stream.fetch();
  if (fetched < 0) return 0;
  if (fetched == 0) {
    std::printf("Error: raster not found!\n");
    return 0;
  }
  *by_raster_column = !keyed;
  if (!keyed) {
    *row_id = raster_id;
    return 1;
  }
  return stream.get_integer(1, row_id);
}

// Carries everything the load needs from the source to the attribute. The source's modes are set
// first, so the questions about size, pixel type, mask and colormap are put to it in the mode it
// is loaded with.
int prepare_load(ImageSource& source, const LoadOptions& options, VekRasterAttr& attr) {
  if (options.rgb && source.set_rgb_mode(1) == 0) return 0;
  if (options.remove_background && source.set_mask_mode(1) == 0) return 0;
  int32_t columns = 0, rows = 0, bands = 0, pixel_type = 0;
  if (source.get_image_size(&columns, &rows, &bands) == 0 ||
      source.get_pixel_type(&pixel_type) == 0)
    return 0;
  if (attr.handle() == nullptr || attr.set_image_size(columns, rows, bands) == 0) return 0;
  // A mosaic goes into an existing raster, so neither tile size nor compression is set for it.
  if (!options.mosaic && attr.set_tile_size(options.tile_width, options.tile_height) == 0)
    return 0;
  // The attribute gets the source's address for the pixel callback, so the source must stay alive
  // until the stream has executed. The commands keep it as a member for that reason.
  if (attr.set_pixel_type(pixel_type) == 0 ||
      attr.set_pyramid_info(options.level, 0, options.interpolation) == 0 ||
      attr.set_callback(pixel_callback, &source) == 0)
    return 0;
  if (options.mosaic && attr.set_mosaic_mode(1) == 0) return 0;
  if (!options.mosaic && options.compress && attr.set_compression_type(1) == 0) return 0;
  if (source.has_mask() != 0 && attr.set_mask_mode(1) == 0) return 0;
  // The source's colormap is left out when -C rgb or -N was given. Only models 1 and 2 can be
  // stored; another model stops the load.
  if (!options.rgb && !options.ignore_colormap && source.has_colormap() != 0) {
    int32_t model = 0;
    if (source.get_color_model(&model) == 0) return 0;
    if (model != 1 && model != 2) {
      if (options.update) std::printf("Error: No colormap found.\n");
      return 0;
    }
    int32_t entry_size = 0, count = 0;
    const void* data = nullptr;
    if (source.get_colormap(&entry_size, &count, &data) == 0 ||
        attr.set_colormap(model, entry_size, count, data) == 0)
      return 0;
  }
  // The extent is needed only with a coordinate system; a load without one never asks the source
  // for it.
  if (options.coordsys != nullptr) {
    double extent[4] = {};
    if (source.get_extent(extent) == 0 || attr.set_extent(extent) == 0) return 0;
  }
  return 1;
}

// ---- insert ---------------------------------------------------------------------------------

namespace {

// The option values of the load commands.
struct LoadArguments {
  const char* file = nullptr;
  const char* name = nullptr;
  const char* color_model = nullptr;
  const char* interpolation = nullptr;
  // Only tells whether -v was given, since any number, 0 included, can be in raster_id.
  const char* raster_text = nullptr;
  int32_t raster_id = 0;
  bool table_given = false;
  LoadOptions load;
};

// An option letter the load commands share: 1 taken, 0 refused after its message, -1 none of
// them.
int take_load_option(Command& command, int c, LoadArguments& a, PE_COORDSYS* coordsys) {
  // The option string of each command decides which of these letters can arrive. A -1 lets the
  // caller try the letter as one of its connection options.
  switch (c) {
    case 'c': a.load.compress = true; return 1;
    case 'N': a.load.ignore_colormap = true; return 1;
    case 'R': a.load.remove_background = true; return 1;
    case 'f': a.file = optarg; return 1;
    case 'C': a.color_model = optarg; return 1;
    case 'n': a.name = optarg; return 1;
    case 'I': a.interpolation = optarg; return 1;
    case 'l': a.table_given = true; return command.parse_table_column(optarg);
    case 't': return parse_tile_size(optarg, &a.load.tile_width, &a.load.tile_height);
    case 'L': return parse_pyramid_level(optarg, &a.load.level);
    case 'v': a.raster_text = optarg; return parse_raster_id(optarg, &a.raster_id);
    case 'G':
      // A repeated -G must first delete the system of the earlier one. The last one belongs to the
      // command, whose destructor deletes it.
      pe_coordsys_del(*coordsys);
      *coordsys = nullptr;
      return parse_coordsys(optarg, coordsys);
    default: return -1;
  }
}

// The checks after the options, in the commands' order; false after the message and the
// usage.
bool load_checks(Command& command, LoadArguments& a, const char* name, bool needs_raster) {
  // The first failing check stops the rest, so one message precedes the usage. Table, column and
  // raster ID are tested before resolve_connection, so a command line lacking them never reaches
  // the password prompt.
  bool ok = table_and_column_given(command.table(), command.column(), a.table_given);
  if (ok && needs_raster && a.raster_text == nullptr) {
    std::printf("Error: No raster ID specified.\n");
    ok = false;
  }
  ok = ok && command.resolve_connection() != 0 &&
       check_pyramid(a.interpolation, &a.load.level, &a.load.interpolation) != 0 &&
       check_color_model(a.color_model) != 0;
  if (ok && a.file == nullptr) {
    std::printf("Error: no input file specified.\n");
    ok = false;
  }
  if (!ok) {
    usage(name);
    return false;
  }
  // One bad dimension resets both: "-t 256,0" ends as 128 by 128, not 256 by 128.
  if (a.load.tile_width <= 0 || a.load.tile_height <= 0) a.load.tile_width = a.load.tile_height = 128;
  // check_color_model has already refused everything but "rgb", so the mere presence of -C
  // switches RGB on.
  a.load.rgb = a.color_model != nullptr;
  return true;
}

}  // namespace


InsertCommand::~InsertCommand() { pe_coordsys_del(coordsys_); }

// Parses and checks the options, opens the file, connects, finds the raster column, fills the
// attribute from the source and inserts one row. Each step relies on those before it, and a
// failure returns 0 at once; the members clean up.
int InsertCommand::execute() {
  LoadArguments a;
  for (int c; (c = vekraster_getopt(argc_, argv_, "o:cNRf:C:n:l:t:G:s:i:D:u:p:I:L:")) != -1;) {
    // The -o value names the command and was used to choose this class, so it is skipped here.
    if (c == 'o') continue;
    const int taken = c == '?' ? 0 : take_load_option(*this, c, a, &coordsys_);
    if (taken == 0) {
      usage("insert");
      return 0;
    }
    if (taken < 0) set_connection_option(c, optarg);
  }
  if (!load_checks(*this, a, "insert", false)) return 0;
  LoadOptions& load = a.load;
  load.coordsys = coordsys_;
  const char* file = a.file;
  const char* name = a.name != nullptr ? a.name : file;
  source_ = open_image_source(file);
  // The file is opened before the connection, so an unreadable file ends the command without
  // contacting the server.
  if (source_ == nullptr || connect(connection_) == 0) return 0;
  raster_column_ = std::make_unique<VekRasterColumn>(connection_);
  if (raster_column_->find(table_, column_) == 0) {
    std::printf("\nError: raster layer %s.%s not found.\n", table_, column_);
    return 0;
  }
  // Without -G this passes only for a column that has no coordinate system either; a georeferenced
  // column needs a matching -G.
  if (check_coordsys(*raster_column_, coordsys_) == 0) return 0;
  attr_ = std::make_unique<VekRasterAttr>(1);
  if (prepare_load(*source_, load, *attr_) == 0) return 0;
  stream_ = std::make_unique<VekStream>(connection_);
  char image_name[66] = {};
  // Longer names are cut to 65 characters, the width that import gives the name column.
  std::snprintf(image_name, sizeof image_name, "%s", name);
  char* columns[] = {name_column_, column_};
  // The table may belong to the user and lack a string column NAME. The load then goes on without
  // the name instead of failing.
  bool named = connection_.column_exists(table_, name_column_, TQ_STRING) != 0;
  if (named) {
    if (stream_->insert_table(table_, 2, columns) == 0 || stream_->bind(1, image_name) == 0 ||
        stream_->bind(2, attr_->handle()) == 0)
      return 0;
  } else {
    std::printf("\nWarning: column %s.%s not found.\nWarning: image name ignored.\n\n", table_,
                name_column_);
    // columns + 1 skips the name, which moves the raster from bind position 2 to position 1.
    if (stream_->insert_table(table_, 1, columns + 1) == 0 ||
        stream_->bind(1, attr_->handle()) == 0)
      return 0;
  }
  start_timer();
  // The pixels are pulled from source_ through the callback while this runs, so source_ and attr_
  // must not be released earlier.
  if (stream_->execute() == 0) return 0;
  stop_timer();
  int32_t raster_id = 0;
  if (stream_->last_inserted_raster_id(&raster_id) == 0) return 0;
  std::printf("Raster ID : %d\n\n", raster_id);
  std::printf("Total Time: %s\n\n", elapsed_text());
  return 1;
}

// ---- update and mosaic ----------------------------------------------------------------------

UpdateCommand::~UpdateCommand() { pe_coordsys_del(coordsys_); }

// Serves both update and mosaic. They differ in the options accepted, in where the coordinate
// system comes from and in what prepare_load sets.
int UpdateCommand::execute() {
  const char* command = mosaic_ ? "mosaic" : "update";
  // mosaic does not accept -c, -t or -G: compression and tile size are not set for it, and the
  // coordinate system comes from the column.
  const char* options =
      mosaic_ ? "o:NRf:C:n:l:s:i:D:u:p:I:L:v:" : "o:cNRf:C:n:l:t:G:s:i:D:u:p:I:L:v:";
  LoadArguments a;
  a.load.mosaic = mosaic_;
  // Makes prepare_load report an unusable colormap model, which insert and import pass over
  // without a message.
  a.load.update = true;
  for (int c; (c = vekraster_getopt(argc_, argv_, options)) != -1;) {
    if (c == 'o') continue;
    const int taken = c == '?' ? 0 : take_load_option(*this, c, a, &coordsys_);
    if (taken == 0) {
      usage(command);
      return 0;
    }
    if (taken < 0) set_connection_option(c, optarg);
  }
  if (!load_checks(*this, a, command, true)) return 0;
  LoadOptions& load = a.load;
  const char* file = a.file;
  const char* name = a.name;
  const int32_t raster_id = a.raster_id;
  if (connect(connection_) == 0) return 0;
  raster_column_ = std::make_unique<VekRasterColumn>(connection_);
  if (raster_column_->find(table_, column_) == 0) {
    std::printf("Error: raster layer %s.%s not found.\n", table_, column_);
    return 0;
  }
  if (mosaic_) {
    // Cannot overwrite a system from -G, because mosaic's option string has no such letter. From
    // here on the destructor deletes the column's system.
    if (raster_column_->coordinate_system(&coordsys_) == 0) return 0;
    if (coordsys_ == nullptr) {
      std::printf("Error: This operation requires a coordinate system.\n");
      return 0;
    }
  } else if (check_coordsys(*raster_column_, coordsys_) == 0) {
    return 0;
  }
  // Set only now, since mosaic has just learned its system from the column. prepare_load reads it
  // to decide about the extent.
  load.coordsys = coordsys_;
  source_ = open_image_source(file);
  if (source_ == nullptr) return 0;
  attr_ = std::make_unique<VekRasterAttr>(1);
  if (prepare_load(*source_, load, *attr_) == 0) return 0;
  // The row is the one whose raster column holds the raster, found by that value.
  int32_t row_id = 0;
  bool by_raster_column = false;
  if (find_raster_row(connection_, *raster_column_, table_, raster_id, &row_id, &by_raster_column) == 0)
    return 0;
  stream_ = std::make_unique<VekStream>(connection_);
  char image_name[66] = {};
  if (name != nullptr) std::snprintf(image_name, sizeof image_name, "%s", name);
  char* columns[] = {name_column_, column_};
  bool named = false;
  // Unlike insert, a missing -n does not fall back to the file name: the stored name is left as it
  // is, and the NAME column is not even looked for.
  if (name != nullptr) {
    named = connection_.column_exists(table_, name_column_, TQ_STRING) != 0;
    if (!named)
      std::printf("\nWarning: column %s.%s not found.\nWarning: image name ignored.\n\n", table_,
                  name_column_);
  }
  // With a name, the raster is bound second; without one, columns + 1 makes it the only column and
  // it is bound first.
  if (named) {
    if (stream_->update_row(table_, row_id, 2, columns) == 0 ||
        stream_->bind(1, image_name) == 0 || stream_->bind(2, attr_->handle()) == 0)
      return 0;
  } else if (stream_->update_row(table_, row_id, 1, columns + 1) == 0 ||
             stream_->bind(1, attr_->handle()) == 0) {
    return 0;
  }
  start_timer();
  if (stream_->execute() == 0) return 0;
  stop_timer();
  std::printf("Raster ID : %d\n\n", raster_id);
  std::printf("Total Time: %s\n\n", elapsed_text());
  return 1;
}

// ---- delete ---------------------------------------------------------------------------------

namespace {

// The -l and -v options of the commands that name one stored raster, with the connection
// options; false after the message and the usage.
bool raster_options(Command& command, int argc, char** argv, const char* name,
                    const char* options, int32_t* raster_id) {
  // Shared by delete and stats. It also resolves the connection, so after true the caller can go
  // straight to connect. The number goes to *raster_id, while raster_text only records that -v was
  // given.
  bool table_given = false;
  const char* raster_text = nullptr;
  for (int c; (c = vekraster_getopt(argc, argv, options)) != -1;) {
    switch (c) {
      case 'l':
        table_given = true;
        if (command.parse_table_column(optarg) == 0) {
          usage(name);
          return false;
        }
        break;
      case 'v':
        raster_text = optarg;
        if (parse_raster_id(optarg, raster_id) == 0) {
          usage(name);
          return false;
        }
        break;
      case 'o': break;
      case '?': usage(name); return false;
      default: command.set_connection_option(c, optarg); break;
    }
  }
  if (!table_and_column_given(command.table(), command.column(), table_given)) {
    usage(name);
    return false;
  }
  if (raster_text == nullptr) {
    std::printf("Error: No raster ID specified.\n");
    usage(name);
    return false;
  }
  if (command.resolve_connection() == 0) {
    usage(name);
    return false;
  }
  return true;
}

}  // namespace

// Looks up the row first, because the way to delete it depends on whether the table has a row ID
// column.
int DeleteCommand::execute() {
  int32_t raster_id = 0;
  if (!raster_options(*this, argc_, argv_, "delete", "o:l:v:s:i:D:u:p:", &raster_id)) return 0;
  if (connect(connection_) == 0) return 0;
  VekRasterColumn column(connection_);
  if (column.find(table_, column_) == 0) {
    std::printf("Error: raster layer %s.%s not found.\n", table_, column_);
    return 0;
  }
  int32_t row_id = 0;
  bool by_raster_column = false;
  if (find_raster_row(connection_, column, table_, raster_id, &row_id, &by_raster_column) == 0)
    return 0;
  VekStream stream(connection_);
  if (by_raster_column) {
    // The raster column names the rows: the row goes by that value, and the raster with it.
    char qualified[256] = {};
    char name[64] = {};
    if (column.raster_column_names(qualified, name) == 0) return 0;
    const std::string where = std::string(name) + " = " + std::to_string(raster_id);
    if (stream.delete_where(table_, where.c_str()) == 0) return 0;
  } else {
    // The raster first (the column set to NULL), then exactly its row.
    char* columns[] = {column_};
    // The same stream does both jobs, so it is closed after the update before it deletes the row.
    // If clearing the raster fails, the chain stops and the row remains.
    if (stream.update_row(table_, row_id, 1, columns) == 0 || stream.bind(1, nullptr) == 0 ||
        stream.execute() == 0 || stream.close() == 0 || stream.delete_row(table_, row_id) == 0)
      return 0;
  }
  std::printf("Raster ID : %d\n", raster_id);
  std::printf("Deleted.\n\n");
  return 1;
}

// ---- import ---------------------------------------------------------------------------------

ImportCommand::~ImportCommand() {
  // The stream, attribute and source are released first, so that nothing still works on the table
  // when it is dropped. connection_ is a member and is destroyed only after this body, so the
  // clean-up calls can still use it.
  pe_coordsys_del(coordsys_);
  coordsys_ = nullptr;
  source_.reset();
  attr_.reset();
  stream_.reset();
  // Only what this command made goes when the import failed: its raster column first, so that
  // the catalogue keeps no column of a table that is gone, then its table.
  if (!succeeded_ && column_created_) raster_column_->delete_column(table_, column_);
  raster_column_.reset();
  if (!succeeded_ && table_created_) connection_.delete_table(table_);
}

// Creates a table with only the name column, adds the raster column to it and then inserts the
// image as its first row. The flags set along the way tell the destructor how much to undo.
int ImportCommand::execute() {
  const char* keyword = nullptr;
  const char* description = nullptr;
  // Stays -1 without -M. parse_minimum_id accepts only values from 1 up, so the two cannot be
  // confused.
  int32_t minimum_id = -1;
  bool dataset = false;
  LoadArguments a;
  for (int c;
       (c = vekraster_getopt(argc_, argv_, "o:l:f:cgNRC:n:M:G:k:S:L:I:t:i:s:D:u:p:")) != -1;) {
    // Starts as taken, so import's own letters need no result; only the parsers and the shared
    // options can change it.
    int taken = 1;
    switch (c) {
      case 'o': break;
      case 'g': dataset = true; break;
      case 'k': keyword = optarg; break;
      case 'S': description = optarg; break;
      case 'M': taken = parse_minimum_id(optarg, &minimum_id); break;
      case '?': taken = 0; break;
      default: taken = take_load_option(*this, c, a, &coordsys_); break;
    }
    if (taken == 0) {
      usage("import");
      return 0;
    }
    if (taken < 0) set_connection_option(c, optarg);
  }
  if (!load_checks(*this, a, "import", false)) return 0;
  LoadOptions& load = a.load;
  load.coordsys = coordsys_;
  const char* file = a.file;
  const char* name = a.name;
  // With -g a fixed name is stored and -n is ignored. Otherwise the name is the -n value, or the
  // file argument as typed.
  const char* image_name = dataset ? "KOLV_VEKRASTERDATASET" : name != nullptr ? name : file;
  source_ = open_image_source(file);
  if (source_ == nullptr || connect(connection_) == 0) return 0;
  std::printf("Creating user table: %s\n", table_);
  TQ_COLUMN_DEF definition{};
  std::snprintf(definition.column_name, sizeof definition.column_name, "%s", name_column_);
  definition.column_type = TQ_STRING;
  // Matches name_value below, which holds 65 characters and the terminator.
  definition.size = 65;
  definition.nulls_allowed = dataset ? 0 : 1;
  if (connection_.create_table(table_, 1, &definition, nullptr) == 0) return 0;
  // Set only after the table was really created. If create_table fails, for instance because the
  // name is taken, the destructor must not delete a table that was there before.
  table_created_ = true;
  std::printf("Creating raster layer: %s.%s\n", table_, column_);
  raster_column_ = std::make_unique<VekRasterColumn>(connection_);
  const int created = raster_column_->create_raster_column(table_, column_, coordsys_, dataset ? 1 : 0,
                                                    minimum_id, keyword, description);
  // Printed before the result is tested, so the progress output ends the same way on failure.
  std::printf("\n");
  if (created == 0) return 0;
  // Tells the destructor to remove the raster column before the table.
  column_created_ = true;
  attr_ = std::make_unique<VekRasterAttr>(1);
  if (prepare_load(*source_, load, *attr_) == 0) return 0;
  stream_ = std::make_unique<VekStream>(connection_);
  char name_value[66] = {};
  std::snprintf(name_value, sizeof name_value, "%s", image_name);
  char* columns[] = {name_column_, column_};
  if (stream_->insert_table(table_, 2, columns) == 0 || stream_->bind(1, name_value) == 0 ||
      stream_->bind(2, attr_->handle()) == 0)
    return 0;
  start_timer();
  if (stream_->execute() == 0) return 0;
  stop_timer();
  int32_t raster_id = 0;
  if (stream_->last_inserted_raster_id(&raster_id) == 0) return 0;
  std::printf("Raster ID : %d\n\n", raster_id);
  std::printf("Total Time: %s\n\n", elapsed_text());
  // Set last, so a failure in any step after the creation, even in reading back the raster ID,
  // removes the column and the table again.
  succeeded_ = true;
  return 1;
}

// ---- export ---------------------------------------------------------------------------------

ExportCommand::~ExportCommand() {
  target_.reset();
  strip_.reset();
}

// Reads the stored raster tile by tile, reassembles each tile row into a strip of image rows and
// writes that strip to the target. The tiles come in walk order, so the loops must run band, tile
// row, tile column, and each pass must take exactly one tile.
int ExportCommand::execute() {
  const char* file = nullptr;
  bool table_given = false;
  const char* raster_text = nullptr;
  int32_t raster_id = 0;
  for (int c; (c = vekraster_getopt(argc_, argv_, "o:f:l:v:s:i:D:u:p:")) != -1;) {
    switch (c) {
      case 'f': file = optarg; break;
      case 'l':
        table_given = true;
        if (parse_table_column(optarg) == 0) {
          usage("export");
          return 0;
        }
        break;
      case 'v':
        raster_text = optarg;
        if (parse_raster_id(optarg, &raster_id) == 0) {
          usage("export");
          return 0;
        }
        break;
      case 'o': break;
      case '?': usage("export"); return 0;
      default: set_connection_option(c, optarg); break;
    }
  }
  if (!table_and_column_given(table_, column_, table_given)) {
    usage("export");
    return 0;
  }
  if (raster_text == nullptr) {
    std::printf("Error: No raster ID specified.\n");
    usage("export");
    return 0;
  }
  if (resolve_connection() == 0) {
    usage("export");
    return 0;
  }
  if (file == nullptr) {
    std::printf("Error: no image file specified.\n");
    usage("export");
    return 0;
  }
  if (connect(connection_) == 0) return 0;
  raster_column_ = std::make_unique<VekRasterColumn>(connection_);
  if (raster_column_->find(table_, column_) == 0) {
    std::printf("Error: raster layer %s.%s not found.\n", table_, column_);
    return 0;
  }
  std::printf("Exporting...\n");
  char qualified[256] = {};
  char name[64] = {};
  if (raster_column_->raster_column_names(qualified, name) == 0) return 0;
  const std::string where = std::string(name) + " = " + std::to_string(raster_id);
  stream_ = std::make_unique<VekStream>(connection_);
  char* columns[] = {name};
  // Exactly one row has to come back, since the attribute and the tiles are read from the row just
  // fetched.
  if (stream_->query(1, columns, qualified, where.c_str()) == 0 || stream_->execute() == 0 ||
      stream_->fetch() != 1)
    return 0;
  // Built with 0 for an attribute that is read from a row; the load commands pass 1 for one they
  // fill.
  attr_ = std::make_unique<VekRasterAttr>(0);
  if (stream_->get_raster(1, *attr_) == 0 || stream_->query_raster_tiles() == 0) return 0;
  start_timer();
  int32_t width = 0, height = 0, column_offset = 0, row_offset = 0, bands = 0;
  int32_t tile_width = 0, tile_height = 0, pixel_type = 0;
  if (attr_->get_image_size(&width, &height, &column_offset, &row_offset, &bands) == 0 ||
      attr_->get_tile_size(&tile_width, &tile_height) == 0 ||
      attr_->get_pixel_type(&pixel_type) == 0)
    return 0;
  const int32_t bits = pixel_type / 8;
  // Tested before the target is created and before the divisions by the tile size below.
  if (tile_width <= 0 || tile_height <= 0 || width <= 0 || height <= 0) {
    std::printf("Error: Invalid raster size.\n");
    return 0;
  }
  target_ = create_image_source(file);
  if (target_ == nullptr) return 0;
  // Extent, size, pixel type and colormap all go to the target before the first write_block.
  if (raster_column_->has_coordref() != 0) {
    double extent[4] = {};
    if (attr_->get_extent(extent) == 0 || target_->set_extent(extent) == 0) return 0;
  }
  if (target_->set_image_size(width, height, bands) == 0 ||
      target_->set_pixel_type(pixel_type) == 0)
    return 0;
  if (attr_->has_colormap() != 0) {
    int32_t model = 0, entry_size = 0, count = 0;
    const void* data = nullptr;
    if (attr_->get_colormap(&model, &entry_size, &count, &data) == 0) return 0;
    if (model != 1 && model != 2) {
      std::printf("Error: Invalid colormap type.\n");
      return 0;
    }
    if (target_->set_color_model(model) == 0 ||
        target_->set_colormap(entry_size, count, data) == 0)
      return 0;
  }
  // Rounds up to whole tiles. Width 512 with offset 0 and 256-wide tiles gives 767 / 256 = 2 tile
  // columns and a last width of 512 % 256 = 0, which the loops read as a full tile. Width 500 also
  // gives 2, with a last width of 244.
  const int32_t tile_columns = (tile_width + width + column_offset - 1) / tile_width;
  const int32_t tile_rows = (tile_height + height + row_offset - 1) / tile_height;
  const int64_t row_bytes = (static_cast<int64_t>(bits) * width + 7) / 8;
  const int32_t last_column_width = (width + column_offset) % tile_width;
  const int32_t last_row_height = (height + row_offset) % tile_height;
  // A band-sequential target keeps the mask of the pixels beside them.
  const bool with_mask = dynamic_cast<BsqImageSource*>(target_.get()) != nullptr;
  const auto mask_bytes =
      static_cast<std::size_t>((static_cast<int64_t>(tile_height) * width + 7) / 8);
  // The two mask buffers are allocated only for a target that takes a mask; the code below touches
  // them only under with_mask.
  if (!strip_.allocate(static_cast<std::size_t>(tile_height * row_bytes)) ||
      (with_mask && (!strip_mask_.allocate(mask_bytes) || !rows_mask_.allocate(mask_bytes)))) {
    std::printf("Error: Out of memory!\n");
    return 0;
  }
  const int64_t tile_bytes = (static_cast<int64_t>(tile_width) * tile_height * bits + 7) / 8;
  const int64_t tile_mask_bytes = (static_cast<int64_t>(tile_width) * tile_height + 7) / 8;
  tile_ = std::make_unique<VekTileInfo>();
  if (tile_->handle() == nullptr) return 0;
  for (int32_t b = 0; b < bands; ++b) {
    for (int32_t j = 0; j < tile_rows; ++j) {
      // Cleared for each tile row, so that a tile without data leaves zeros and not pixels of the
      // strip before.
      std::memset(strip_.data(), 0, strip_.size());
      if (with_mask) std::memset(strip_mask_.data(), 0, strip_mask_.size());
      for (int32_t c = 0; c < tile_columns; ++c) {
        // Here a walk that ends early is an error, because the loop bounds say that another tile
        // is due; otherwise the exported file would be incomplete.
        if (stream_->get_raster_tile(*tile_) != 1) {
          std::printf("Error: Unable to read the raster's tiles.\n");
          return 0;
        }
        const uint8_t* data = nullptr;
        int32_t length = 0;
        if (tile_->pixel_data(&data, &length) == 0) return 0;
        if (length <= 0 || data == nullptr) continue;
        const int32_t first_column = c == 0 ? column_offset : 0;
        const int32_t end_column =
            c == tile_columns - 1 && last_column_width > 0 ? last_column_width : tile_width;
        // The first tile loses its leading column_offset columns, so the later ones move left by
        // as much: with offset 10 and width 128, tile 2 starts at 2 * 128 - 10 = 246.
        const int32_t destination = c == 0 ? 0 : c * tile_width - column_offset;
        // Pixel data of exactly tile_bytes has no mask behind it, and all its pixels are valid. A
        // length in between is refused, so no read goes past the tile's data.
        const uint8_t* tile_mask = length == tile_bytes ? nullptr : data + tile_bytes;
        if (tile_mask != nullptr && length < tile_bytes + tile_mask_bytes) {
          std::printf("Error: Invalid tile data.\n");
          return 0;
        }
        for (int32_t k = 0; k < tile_height && end_column > first_column; ++k) {
          const int64_t from = static_cast<int64_t>(k) * tile_width + first_column;
          const int32_t count = end_column - first_column;
          if (copy_pixels(strip_.data() + k * row_bytes, destination, data, from, count, bits) ==
              0)
            return 0;
          if (!with_mask) continue;
          const int64_t to = static_cast<int64_t>(k) * width + destination;
          if (tile_mask != nullptr) {
            copy_pixels(strip_mask_.data(), to, tile_mask, from, count, 1);
          } else {
            // A tile without a mask marks its pixels as valid one by one, the high bit of a byte
            // standing for its first pixel.
            for (int64_t p = to; p < to + count; ++p)
              strip_mask_.data()[p >> 3] =
                  static_cast<uint8_t>(strip_mask_.data()[p >> 3] | (0x80u >> (p & 7)));
          }
        }
      }
      const int32_t first = j == 0 ? row_offset : 0;
      const int32_t end =
          j == tile_rows - 1 && last_row_height > 0 ? last_row_height : tile_height;
      // With height 200, offset 20 and tiles 128 high, the first strip writes its rows 20 to 127
      // at image row 0, and the second its rows 0 to 91 at 128 - 20 = 108, which makes 200 rows.
      const int32_t image_row = j == 0 ? 0 : j * tile_height - row_offset;
      if (end <= first) continue;
      const uint8_t* mask = nullptr;
      if (with_mask) {
        // The first image row can start in the middle of a byte of the strip mask, so the bits are
        // repacked to start at bit 0, as the strip pointer passed along starts at the first image
        // row.
        std::memset(rows_mask_.data(), 0, rows_mask_.size());
        copy_pixels(rows_mask_.data(), 0, strip_mask_.data(), static_cast<int64_t>(first) * width,
                    static_cast<int64_t>(end - first) * width, 1);
        mask = rows_mask_.data();
      }
      if (target_->write_block(0, image_row, b, width, end - first, 1,
                               strip_.data() + first * row_bytes, mask) == 0)
        return 0;
    }
  }
  // The result counts: if the target cannot be closed properly, the export fails although all
  // blocks were written.
  if (target_->close() == 0) return 0;
  stop_timer();
  std::printf("Raster ID : %d\n\n", raster_id);
  std::printf("Total Time: %s\n\n", elapsed_text());
  return 1;
}

// ---- pyramid, stats, colormap ---------------------------------------------------------------

int PyramidCommand::execute() {
  bool table_given = false;
  const char* raster_text = nullptr;
  const char* interpolation_text = nullptr;
  // -255 stands for a missing -L. check_pyramid turns it into level 0 with interpolation 0, even
  // when -I named a method.
  int32_t raster_id = 0, level = -255, interpolation = 0;
  for (int c; (c = vekraster_getopt(argc_, argv_, "o:l:s:i:D:u:p:I:L:v:")) != -1;) {
    switch (c) {
      case 'l':
        table_given = true;
        if (parse_table_column(optarg) == 0) {
          usage("pyramid");
          return 0;
        }
        break;
      case 'v':
        raster_text = optarg;
        if (parse_raster_id(optarg, &raster_id) == 0) {
          usage("pyramid");
          return 0;
        }
        break;
      case 'I': interpolation_text = optarg; break;
      case 'L':
        if (parse_pyramid_level(optarg, &level) == 0) {
          usage("pyramid");
          return 0;
        }
        break;
      case 'o': break;
      case '?': usage("pyramid"); return 0;
      default: set_connection_option(c, optarg); break;
    }
  }
  if (!table_and_column_given(table_, column_, table_given)) {
    usage("pyramid");
    return 0;
  }
  if (raster_text == nullptr) {
    std::printf("Error: No raster ID specified.\n");
    usage("pyramid");
    return 0;
  }
  if (resolve_connection() == 0 || check_pyramid(interpolation_text, &level, &interpolation) == 0) {
    usage("pyramid");
    return 0;
  }
  if (connect(connection_) == 0) return 0;
  // Only the pyramid settings are filled in, with no size, pixel type or callback, so the update
  // brings no new pixels.
  VekRasterAttr attr(1);
  if (attr.handle() == nullptr || attr.set_pyramid_info(level, 0, interpolation) == 0) return 0;
  // The row is found by its raster column's value.
  VekRasterColumn column(connection_);
  if (column.find(table_, column_) == 0) {
    std::printf("Error: raster layer %s.%s not found.\n", table_, column_);
    return 0;
  }
  int32_t row_id = 0;
  bool by_raster_column = false;
  if (find_raster_row(connection_, column, table_, raster_id, &row_id, &by_raster_column) == 0)
    return 0;
  VekStream stream(connection_);
  char* columns[] = {column_};
  // Updates just the raster column of the row found above, with the attribute as its value.
  if (stream.update_row(table_, row_id, 1, columns) == 0 || stream.bind(1, attr.handle()) == 0)
    return 0;
  std::printf("Updating pyramid...\n");
  start_timer();
  if (stream.execute() == 0) return 0;
  stop_timer();
  std::printf("Raster ID : %d\n\n", raster_id);
  std::printf("Total Time: %s\n\n", elapsed_text());
  return 1;
}

int StatsCommand::execute() {
  int32_t raster_id = 0;
  if (!raster_options(*this, argc_, argv_, "stats", "o:l:v:s:i:D:u:p:", &raster_id)) return 0;
  if (connect(connection_) == 0) return 0;
  VekRasterColumn column(connection_);
  if (column.find(table_, column_) == 0) {
    std::printf("Error: raster layer %s.%s not found.\n", table_, column_);
    return 0;
  }
  std::printf("Calculating statistics...\n");
  start_timer();
  VekRaster raster(connection_);
  // The statistics are computed on the stored raster first and then read back for printing, so
  // read must follow. The timer covers the computation only.
  if (raster.compute_statistics(column, raster_id) == 0) return 0;
  stop_timer();
  if (raster.read(column, raster_id) == 0 || raster.print_statistics() == 0) return 0;
  std::printf("Raster ID : %d\n\n", raster_id);
  std::printf("Total Time: %s\n\n", elapsed_text());
  return 1;
}

// Replaces the colormap of one stored raster with that of an image file, or with -d passes an
// empty one. The raster is addressed by its ID through the column, so no row lookup is needed.
int ColormapCommand::execute() {
  bool table_given = false;
  bool remove = false;
  const char* file = nullptr;
  const char* raster_text = nullptr;
  int32_t raster_id = 0;
  for (int c; (c = vekraster_getopt(argc_, argv_, "o:l:t:s:i:D:u:p:df:v:")) != -1;) {
    switch (c) {
      case 'l':
        table_given = true;
        if (parse_table_column(optarg) == 0) {
          usage("colormap");
          return 0;
        }
        break;
      case 'v':
        raster_text = optarg;
        if (parse_raster_id(optarg, &raster_id) == 0) {
          usage("colormap");
          return 0;
        }
        break;
      case 'd': remove = true; break;
      case 'f': file = optarg; break;
      case 't': break;  // taken with its value for the callers that pass it; it changes nothing
      case 'o': break;
      case '?': usage("colormap"); return 0;
      default: set_connection_option(c, optarg); break;
    }
  }
  if (!table_and_column_given(table_, column_, table_given)) {
    usage("colormap");
    return 0;
  }
  if (raster_text == nullptr) {
    std::printf("Error: No raster ID specified.\n");
    usage("colormap");
    return 0;
  }
  if (resolve_connection() == 0) {
    usage("colormap");
    return 0;
  }
  // -f is required only without -d. When both are given, -d wins and the file is never opened.
  if (!remove && file == nullptr) {
    std::printf("Error: no input file specified.\n");
    usage("colormap");
    return 0;
  }
  if (connect(connection_) == 0) return 0;
  VekRasterColumn column(connection_);
  if (column.find(table_, column_) == 0) {
    std::printf("Error: raster layer %s.%s not found.\n", table_, column_);
    return 0;
  }
  // With -d these stay zero and null, and that is what replace_colormap receives.
  int32_t model = 0, entry_size = 0, count = 0;
  const void* data = nullptr;
  if (!remove) {
    source_ = open_image_source(file);
    if (source_ == nullptr) return 0;
    // A file without a colormap, or with a model other than 1 or 2, is refused before anything in
    // the database changes.
    if (source_->has_colormap() == 0 || source_->get_color_model(&model) == 0 ||
        (model != 1 && model != 2)) {
      std::printf("Error: No colormap found.\n");
      return 0;
    }
    // data is obtained from source_, which is a member and therefore still alive when
    // replace_colormap uses it.
    if (source_->get_colormap(&entry_size, &count, &data) == 0) return 0;
  }
  VekRaster raster(connection_);
  if (raster.replace_colormap(column, raster_id, model, entry_size, count, data) == 0) return 0;
  std::printf("Colormap updated.\n\n");
  return 1;
}

}  // namespace vekraster
