// The stored raster as an image source: its row fetched through a query stream, its tiles
// through the tile walk, reassembled into strips of image rows with their mask bits.
#include "tools/vekraster/db_raster_source.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "tools/vekraster/command.h"

namespace vekraster {

namespace {

// The connection options of a specification, resolved and opened as a command does.
class SourceOptions : public Command {
 public:
  // Exists only to borrow the option members, resolve_connection and connect. No arguments are
  // passed, and execute is defined just because the base requires it.
  SourceOptions() : Command(0, nullptr) {}
  int execute() override { return 0; }
};

// Sets count bits from bit first on.
void set_bits(uint8_t* bits, int64_t first, int64_t count) {
  // Bits are numbered from the high end of each byte: first 6 and count 3 set the two lowest bits
  // of byte 0 and the highest bit of byte 1.
  for (int64_t k = first; k < first + count; ++k)
    bits[k >> 3] = static_cast<uint8_t>(bits[k >> 3] | (0x80u >> (k & 7)));
}

}  // namespace

DbRasterSource::DbRasterSource() = default;

// The column and the stream were built on the connection, so they are released before it.
DbRasterSource::~DbRasterSource() {
  strip_.reset();
  strip_mask_.reset();
  out_mask_.reset();
  tile_.reset();
  attr_.reset();
  column_.reset();
  stream_.reset();
  connection_.reset();
}

// Works once per object: as soon as connection_ exists, even after a failed connect, a second call
// is refused. On success the raster's row is fetched and its tile walk is started, so
// assemble_strip can read tiles straight away.
int DbRasterSource::open(const char* name) {
  if (connection_ != nullptr || name == nullptr || std::strlen(name) >= 512) return 0;
  words_.clear();
  const std::string text(name);
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t blank = text.find(' ', start);
    if (blank == std::string::npos) blank = text.size();
    // Runs of blanks yield no empty words: "-l T,R  -v 3" becomes four words. A value can
    // therefore not contain a blank itself.
    if (blank > start) words_.push_back(text.substr(start, blank - start));
    start = blank + 1;
  }
  if (words_.empty()) {
    std::printf("Error: no table,column specified.\n");
    return 0;
  }
  SourceOptions options;
  bool table_given = false;
  bool raster_given = false;
  int32_t raster_id = 0;
  // Words are taken in pairs, option then value. The joined form "-lT,R" that the command line
  // accepts is refused here, because an option word must be exactly two characters.
  for (std::size_t k = 0; k < words_.size(); k += 2) {
    const std::string& word = words_[k];
    if (word.size() != 2 || word[0] != '-') return 0;
    // The options keep this pointer, so words_ must not change until the connection is open.
    char* value = k + 1 < words_.size() ? words_[k + 1].data() : nullptr;
    const char letter = word[1];
    switch (letter) {
      case 'D': case 'i': case 'p': case 's': case 'u':
        if (value == nullptr) return 0;
        options.set_connection_option(letter, value);
        break;
      case 'l':
        if (value == nullptr || options.parse_table_column(value) == 0) {
          if (value == nullptr) std::printf("Error: invalid table,column specified.\n");
          return 0;
        }
        if (options.table()[0] == '\0' || options.column()[0] == '\0') {
          std::printf("Error: invalid table,column specified.\n");
          return 0;
        }
        table_given = true;
        break;
      case 'v':
        if (value == nullptr || parse_raster_id(value, &raster_id) == 0) return 0;
        raster_given = true;
        break;
      default:
        std::printf("illegal option -- %c\n\n", letter);
        return 0;
    }
  }
  if (!table_given) {
    std::printf("Error: no table,column specified.\n");
    return 0;
  }
  if (!raster_given) {
    std::printf("Error: No raster ID specified.\n");
    return 0;
  }
  // The password comes as for every command: -p, else VEKPASSWORD, else the prompt.
  if (options.resolve_connection() == 0) return 0;
  connection_ = std::make_unique<VekConnection>();
  if (options.connect(*connection_) == 0) return 0;
  column_ = std::make_unique<VekRasterColumn>(*connection_);
  if (column_->find(options.table(), options.column()) == 0) {
    std::printf("Error: raster layer %s.%s not found.\n", options.table(), options.column());
    return 0;
  }
  char table[256] = {};
  char column[64] = {};
  if (column_->raster_column_names(table, column) == 0) return 0;
  // The names come from the raster column and the ID has been parsed to a number, so no raw text
  // of the specification gets into the clause.
  const std::string where = std::string(column) + " = " + std::to_string(raster_id);
  stream_ = std::make_unique<VekStream>(*connection_);
  char* columns[] = {column};
  if (stream_->query(1, columns, table, where.c_str()) == 0 || stream_->execute() == 0 ||
      stream_->fetch() != 1)
    return 0;
  attr_ = std::make_unique<VekRasterAttr>(0);
  // The tile query has to follow the fetch and the attribute, and comes before the first
  // get_raster_tile.
  if (stream_->get_raster(1, *attr_) == 0 || stream_->query_raster_tiles() == 0) return 0;
  tile_ = std::make_unique<VekTileInfo>();
  if (tile_->handle() == nullptr) return 0;
  mode_ = 0;
  mask_ = 1;  // a stored raster's pixels always come with their mask bits
  return 1;
}

// Stored rasters are only read through this class, so creating one is refused.
int DbRasterSource::create(const char*) { return 0; }

// Releases nothing; the destructor does that.
int DbRasterSource::close() { return 1; }

int DbRasterSource::read_header() {
  if (attr_ == nullptr) return 0;
  if (attr_->get_image_size(&columns_, &rows_, &column_offset_, &row_offset_, &bands_) == 0 ||
      attr_->get_tile_size(&tile_width_, &tile_height_) == 0 ||
      attr_->get_pixel_type(&pixel_type_) == 0)
    return 0;
  // The pixel type carries the depth in bits times eight: 64 gives 8 bits per pixel and 8 gives 1.
  bits_ = pixel_type_ / 8;
  if (attr_->has_colormap() != 0) {
    int32_t model = 0;
    if (attr_->get_colormap(&model, &colormap_entry_size_, &colormap_count_, &colormap_data_) ==
        0)
      return 0;
    if (model != 1 && model != 2) {
      std::printf("Error: Invalid colormap type.\n");
      return 0;
    }
    color_model_ = model;
  }
  mask_ = 1;
  return 1;
}

int DbRasterSource::read_world_file() {
  if (column_ == nullptr || attr_ == nullptr) return 0;
  // Without a coordinate reference on the column there is no extent to offer, and a load that asks
  // for one fails here.
  if (column_->has_coordref() == 0) {
    std::printf("Error: This data source does not have an extent.\n");
    return 0;
  }
  if (attr_->get_extent(extent_) == 0) {
    std::printf("Error: Unable to read the extent.\n");
    return 0;
  }
  return 1;
}

int DbRasterSource::get_colormap(int32_t* entry_size, int32_t* count, const void** data) {
  // No colormap is handed out while mode_ is 1. open sets mode_ to 0.
  if (mode_ == 1 || entry_size == nullptr || count == nullptr || data == nullptr ||
      has_colormap() == 0)
    return 0;
  *entry_size = colormap_entry_size_;
  *count = colormap_count_;
  *data = colormap_data_;
  return 1;
}

// The next strip of the current band: 1 with it, 0 at the end of the image, -1 after a
// printed failure.
int DbRasterSource::assemble_strip() {
  // Builds one tile row of one band from tile_columns_ consecutive tiles of the walk. It counts on
  // the tiles arriving left to right, top to bottom and band by band, since it tracks the position
  // only by its own counters and never asks a tile where it belongs.
  if (band_ >= bands_) return 0;
  // Tiles without data are skipped below, so clearing first leaves their pixels zero and their
  // mask bits off.
  std::memset(strip_.data(), 0, strip_.size());
  std::memset(strip_mask_.data(), 0, strip_mask_.size());
  for (int32_t c = 0; c < tile_columns_; ++c) {
    const int got = stream_->get_raster_tile(*tile_);
    if (got <= 0) return 0;  // a failed or finished walk ends the image
    const uint8_t* data = nullptr;
    int32_t length = 0;
    if (tile_->pixel_data(&data, &length) == 0) return -1;
    if (length <= 0 || data == nullptr) continue;
    // A length of exactly the pixel bytes means no mask was stored and all pixels count as valid.
    // Otherwise the mask follows the pixels, and the next test refuses a length too short for
    // both.
    const uint8_t* tile_mask = length == tile_bytes_ ? nullptr : data + tile_bytes_;
    if (tile_mask != nullptr && length < tile_bytes_ + tile_mask_bytes_) {
      std::printf("Error: Invalid tile data.\n");
      return -1;
    }
    // With 300 columns, offset 10 and tiles 128 wide, tile 0 gives its columns 10 to 127 to
    // destination 0, tile 1 gives 128 columns to 118, and tile 2 gives 54 columns to 246, ending
    // at 300.
    const int32_t first_column = c == 0 ? column_offset_ : 0;
    const int32_t end_column =
        c == tile_columns_ - 1 && last_column_width_ > 0 ? last_column_width_ : tile_width_;
    const int32_t destination = c == 0 ? 0 : c * tile_width_ - column_offset_;
    const int32_t count = end_column - first_column;
    if (count <= 0) continue;
    for (int32_t k = 0; k < tile_height_; ++k) {
      // All rows of the tile are copied, also those outside the image; the row range set at the
      // end hides them. from and destination count pixels, not bytes.
      const int64_t from = static_cast<int64_t>(k) * tile_width_ + first_column;
      if (copy_pixels(strip_.data() + static_cast<int64_t>(k) * row_bytes_, destination, data,
                      from, count, bits_) == 0)
        return -1;
      // Pixel rows start on byte boundaries in the strip, but mask rows are packed without
      // padding, so row k starts at bit k * columns_.
      const int64_t to = static_cast<int64_t>(k) * columns_ + destination;
      if (tile_mask == nullptr)
        set_bits(strip_mask_.data(), to, count);
      else
        copy_pixels(strip_mask_.data(), to, tile_mask, from, count, 1);
    }
  }
  // The rows of this tile row that lie inside the image.
  first_row_ = strip_index_ == 0 ? row_offset_ : 0;
  // With 200 rows, offset 20 and tiles 128 high, strip 0 holds rows 20 to 127, which is 108 rows,
  // and strip 1 holds rows 0 to 91, which is 92. A remainder of 0 means the last tile row is full.
  const int32_t end_row =
      strip_index_ == tile_rows_ - 1 && last_row_height_ > 0 ? last_row_height_ : tile_height_;
  rows_in_strip_ = end_row - first_row_;
  current_row_ = first_row_;
  if (++strip_index_ == tile_rows_) {
    strip_index_ = 0;
    ++band_;
  }
  return 1;
}

int DbRasterSource::read_block(uint8_t** data, int32_t* length, uint8_t** mask,
                               int32_t* mask_length) {
  *data = nullptr;
  *length = 0;
  *mask = nullptr;
  *mask_length = 0;
  // Returns 0 both for data and for the end; at the end *data stays null and *length 0. Failures
  // are negative. The pointers lead into this object's buffers, which later calls overwrite, so
  // the caller must use a block before asking for the next.
  if (ensure_header() == 0) return -1;
  if (ended_) return 0;
  // The geometry and buffers are set up on the first call only; an allocated strip marks that as
  // done.
  if (strip_.data() == nullptr) {
    if (bits_ % 8 != 0 && bits_ != 1 && bits_ != 4) {
      std::printf("Error: Unsupported pixel depth %d.\n", bits_);
      return -1;
    }
    if (tile_width_ <= 0 || tile_height_ <= 0 || columns_ <= 0 || rows_ <= 0) {
      std::printf("Error: Invalid raster size.\n");
      return -1;
    }
    tile_columns_ = (tile_width_ + columns_ + column_offset_ - 1) / tile_width_;
    tile_rows_ = (tile_height_ + rows_ + row_offset_ - 1) / tile_height_;
    last_column_width_ = (columns_ + column_offset_) % tile_width_;
    last_row_height_ = (rows_ + row_offset_) % tile_height_;
    row_bytes_ = static_cast<int32_t>((static_cast<int64_t>(columns_) * bits_ + 7) / 8);
    tile_bytes_ = static_cast<int32_t>(
        (static_cast<int64_t>(tile_height_) * bits_ * tile_width_ + 7) / 8);
    tile_mask_bytes_ = static_cast<int32_t>((static_cast<int64_t>(tile_width_) * tile_height_ + 7) / 8);
    const auto strip_bytes = static_cast<std::size_t>(static_cast<int64_t>(tile_height_) * row_bytes_);
    // The second term reserves one extra mask row behind the strip's own bits, used below as
    // scratch space for depths under 8.
    const auto mask_bytes = static_cast<std::size_t>(
        (static_cast<int64_t>(columns_) * tile_height_ + 7) / 8 + (columns_ + 7) / 8);
    if (!strip_.allocate(strip_bytes) || !strip_mask_.allocate(mask_bytes) ||
        !out_mask_.allocate(mask_bytes)) {
      std::printf("Error: Out of memory!\n");
      return -13;
    }
  }
  if (need_strip_) {
    const int got = assemble_strip();
    if (got < 0) return -1;
    if (got == 0) {
      ended_ = true;
      return 0;
    }
    need_strip_ = false;
  }
  const int32_t mask_row_bytes = (columns_ + 7) / 8;
  if (bits_ < 8) {
    // One row at a time, its mask bits after the strip's.
    uint8_t* row_mask = strip_mask_.data() + strip_mask_.size() - mask_row_bytes;
    std::memset(row_mask, 0, static_cast<std::size_t>(mask_row_bytes));
    // Row 1 of a 300-column image starts at bit 300, the middle of byte 37, so its bits are
    // shifted to start at bit 0.
    copy_pixels(row_mask, 0, strip_mask_.data(), static_cast<int64_t>(current_row_) * columns_,
                columns_, 1);
    *data = strip_.data() + static_cast<int64_t>(current_row_) * row_bytes_;
    *length = row_bytes_;
    *mask = row_mask;
    *mask_length = mask_row_bytes;
    if (++current_row_ == first_row_ + rows_in_strip_) need_strip_ = true;
    return 0;
  }
  // For whole-byte pixels the entire strip goes out at once, with its mask bits packed from bit 0
  // and no padding between rows.
  const int64_t bits = static_cast<int64_t>(columns_) * rows_in_strip_;
  std::memset(out_mask_.data(), 0, out_mask_.size());
  copy_pixels(out_mask_.data(), 0, strip_mask_.data(), static_cast<int64_t>(first_row_) * columns_,
              bits, 1);
  *data = strip_.data() + static_cast<int64_t>(first_row_) * row_bytes_;
  *length = row_bytes_ * rows_in_strip_;
  *mask = out_mask_.data();
  *mask_length = static_cast<int32_t>((bits + 7) / 8);
  need_strip_ = true;
  return 0;
}

}  // namespace vekraster
