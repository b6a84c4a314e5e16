// Band-sequential image files: header, data, mask and colour maps.
#include "tools/vekraster/bsq_source.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vekraster {

namespace {

// Reads and writes band-sequential images as a set of files whose names differ only in suffix. A
// reader calls open, then read_block hands out the rows of one band after another, unpacked,
// byte-swapped and with mask bits where needed, using the sizes read_header has checked. A writer
// calls create, passes rows to write_block in file order, and leaves the text files to close,
// since only then is it known whether the mask is needed. Write errors gather in failed_, which
// decides both the result of close and whether the destructor deletes the output.
struct PixelTypeName {
  const char* name;
  int32_t pixel_type;
};

// A code divided by 8 gives the bits of a pixel, which the reader and writer both rely on: 8 gives
// 1, 32 gives 4, 65 gives 8, 129 gives 16, 258 gives 32 and 512 gives 64. A new entry must keep to
// this.
constexpr PixelTypeName kHeaderPixelTypes[] = {
    {"1bit", 8},     {"4bit", 32},    {"int8", 65},     {"uint8", 64},  {"int16", 129},
    {"uint16", 128}, {"int32", 257},  {"uint32", 256},  {"float", 258}, {"double", 512},
};

const char* header_pixel_type_name(int32_t pixel_type) {
  for (const PixelTypeName& p : kHeaderPixelTypes)
    if (p.pixel_type == pixel_type) return p.name;
  return "unknown";
}

// Reads up to count bytes, across short reads: the bytes read, -1 on an error.
ssize_t read_full(int fd, uint8_t* into, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::read(fd, into + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    // End of file ends the loop with a short count, which callers compare with what they wanted to
    // detect a cut file.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

bool write_full(int fd, const void* from, std::size_t count) {
  const auto* bytes = static_cast<const uint8_t*>(from);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(fd, bytes + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as a failure, otherwise the loop could go round forever.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

int64_t row_bytes_of(int32_t columns, int32_t bits) {
  // Widened before multiplying so that wide rows do not overflow, then rounded up to whole bytes:
  // 10 columns of 1 bit take 2 bytes, 5 columns of 4 bits take 3.
  return (static_cast<int64_t>(columns) * bits + 7) / 8;
}

}  // namespace

BsqImageSource::BsqImageSource() : host_big_endian_(std::endian::native == std::endian::big) {}

BsqImageSource::~BsqImageSource() {
  // close comes first because it writes the header, colour map and world file and can itself set
  // failed_. Only then is it settled whether the files stay. The ".lut" file is not in the list,
  // as the writer makes none.
  close();
  if (mode_ == 1 && failed_) {
    remove_file(data_name_.c_str());
    remove_file(header_name_.c_str());
    remove_file(clr_name_.c_str());
    remove_file(world_file_name_.c_str());
    if (mask_written_) remove_file(mask_name_.c_str());
  }
}

bool BsqImageSource::make_names(const char* name) {
  // Without a dot there is no suffix to replace, so such a name is refused.
  if (name == nullptr || std::strchr(name, '.') == nullptr) return false;
  data_name_ = name;
  header_name_ = replace_suffix(data_name_, ".hdr");
  world_file_name_ = replace_suffix(data_name_, ".bqw");
  lut_name_ = replace_suffix(data_name_, ".lut");
  clr_name_ = replace_suffix(data_name_, ".clr");
  mask_name_ = replace_suffix(data_name_, ".mask");
  names_made_ = true;
  return true;
}

// An object serves one file only. names_made_ stays set even if the file cannot be opened, so a
// later open or create on the same object returns 0.
int BsqImageSource::open(const char* name) {
  if (names_made_ || data_fd_ >= 0 || !make_names(name)) return 0;
  data_fd_ = open_input_file(data_name_.c_str());
  if (data_fd_ < 0) return 0;
  mode_ = 0;
  return 1;
}

int BsqImageSource::create(const char* name) {
  if (names_made_ || data_fd_ >= 0 || !make_names(name)) return 0;
  data_fd_ = create_output_file(data_name_.c_str());
  if (data_fd_ < 0) return 0;
  // Mode 1 is what lets write_block and set_colormap work, and what makes close write the
  // accompanying files.
  mode_ = 1;
  return 1;
}

// Takes "KEY value" lines in any order. Keys are matched with their case, unknown ones are passed
// over, and a repeated key takes its last value. Missing sizes are derived afterwards, and the
// whole is checked before any of it is used for a buffer.
int BsqImageSource::read_header() {
  FILE* in = std::fopen(header_name_.c_str(), "rb");
  if (in == nullptr) {
    std::printf("Error: File %s not found!\n", header_name_.c_str());
    return 0;
  }
  int32_t pixel_type = 0;
  char line[80];
  while (std::fgets(line, sizeof line, in) != nullptr) {
    char key[80];
    char value[80];
    // The widths of 79 leave room for the terminator in the 80-byte buffers. A line with fewer
    // than two words is skipped.
    if (std::sscanf(line, "%79s %79s", key, value) != 2) continue;
    int number = 0;
    const bool is_number = std::sscanf(value, "%d", &number) == 1;
    if (std::strcmp(key, "BYTEORDER") == 0) {
      // Only the first letter is kept; read_block compares it with 'I' and 'M'.
      byte_order_ = value[0];
    } else if (std::strcmp(key, "NROWS") == 0 && is_number) {
      rows_ = number;
    } else if (std::strcmp(key, "NCOLS") == 0 && is_number) {
      columns_ = number;
    } else if (std::strcmp(key, "NBANDS") == 0 && is_number) {
      bands_ = number;
    } else if (std::strcmp(key, "NBITS") == 0 && is_number) {
      nbits_ = number;
    } else if (std::strcmp(key, "BANDROWBYTES") == 0 && is_number) {
      band_row_bytes_ = number;
    } else if (std::strcmp(key, "COLORMAP") == 0 && is_number) {
      colormap_count_ = number;
    } else if (std::strcmp(key, "MASK") == 0 && is_number) {
      mask_ = number != 0 ? 1 : 0;
    } else if (std::strcmp(key, "PIXELTYPE") == 0) {
      pixel_type = 0;
      for (const PixelTypeName& p : kHeaderPixelTypes)
        if (std::strcmp(p.name, value) == 0) pixel_type = p.pixel_type;
      if (pixel_type == 0) std::printf("Error: Invalid pixel type %s.\n", value);
    }
  }
  std::fclose(in);
  // With no usable PIXELTYPE the type follows from NBITS. With a PIXELTYPE but no NBITS, the depth
  // follows from the type, so "uint16" (128) gives 16.
  if (pixel_type == 0) pixel_type = pixel_type_of_depth(nbits_);
  if (pixel_type < 0) return 0;
  pixel_type_ = pixel_type;
  if (nbits_ == 0) nbits_ = pixel_type_ / 8;
  // The header is outside input: sizes the reader can trust before it allocates and reads.
  const int64_t packed = row_bytes_of(columns_, nbits_);
  // If packed does not fit 32 bits, the value cast here differs from it and the check below
  // refuses the header.
  if (band_row_bytes_ == 0) band_row_bytes_ = static_cast<int32_t>(packed);
  // 4-bit pixels may also be stored one to a byte. 100 columns then take 100 bytes a row in place
  // of 50, and read_block packs them.
  const bool unpacked_4bit = nbits_ == 4 && band_row_bytes_ == columns_;
  if (columns_ <= 0 || rows_ <= 0 || bands_ <= 0 || nbits_ != pixel_type_ / 8 ||
      colormap_count_ < 0 || colormap_count_ > 65536 ||
      (band_row_bytes_ != packed && !unpacked_4bit)) {
    std::printf("Error: Invalid BSQ header %s.\n", header_name_.c_str());
    return 0;
  }
  if (colormap_count_ >= 1) {
    // The colour model follows from what is there: a map named in the header gives 1, several
    // bands give 3, a single band gives 1 if a ".clr" file exists and 0 if not.
    color_model_ = 1;
  } else if (bands_ > 1) {
    color_model_ = 3;
  } else if (file_exists(clr_name_.c_str()) != 0) {
    // 256 is an upper bound here: get_colormap lowers it to the highest index the file really
    // lists.
    colormap_count_ = 256;
    color_model_ = 1;
  } else {
    color_model_ = 0;
  }
  if (mask_ != 0) {
    // Opened with the header so that read_block can step through the data and mask files together.
    mask_fd_ = open_input_file(mask_name_.c_str());
    if (mask_fd_ < 0) return 0;
  }
  return 1;
}

// Returns -1 on a read error. At the end of the last band it returns 0 with *data null and *length
// 0, so the caller must test the pointer. Data and mask point into this object's buffers and are
// overwritten by the next call.
int BsqImageSource::read_block(uint8_t** data, int32_t* length, uint8_t** mask,
                               int32_t* mask_length) {
  *data = nullptr;
  *length = 0;
  if (mask_ != 0) {
    *mask = nullptr;
    *mask_length = 0;
  }
  if (ensure_header() == 0) return -1;
  if (rows_per_block_ == 0) {
    // Packed rows of 1 and 4 bits are padded to a whole byte, and the code below works out their
    // length for a single row, so these depths must stay at one row a block.
    if (nbits_ == 1 || nbits_ == 4) {
      rows_per_block_ = 1;
    } else if (nbits_ >= 8 && nbits_ % 8 == 0) {
      rows_per_block_ = 5;
    } else {
      std::printf("Error: Un-supported pixel depth %d.\n", nbits_);
      return 0;
    }
    // The buffer holds the pixel rows and, behind them, one raw mask byte for each pixel;
    // mask_bits_ takes the same mask packed to bits.
    const auto buffer_size =
        static_cast<std::size_t>(rows_per_block_) * static_cast<std::size_t>(band_row_bytes_ + columns_);
    const auto mask_size =
        (static_cast<std::size_t>(rows_per_block_) * static_cast<std::size_t>(columns_) + 7) / 8;
    if (!buffer_.allocate(buffer_size) || !mask_bits_.allocate(mask_size)) {
      std::printf("Error: Out of memory!\n");
      return 0;
    }
  }
  if (read_band_ >= bands_) return 0;
  // The last block of a band is shorter, so no block crosses into the next band: 12 rows at 5 a
  // block come as 5, 5 and 2.
  const int32_t rows = std::min(rows_per_block_, rows_ - read_row_);
  const auto wanted = static_cast<std::size_t>(rows) * static_cast<std::size_t>(band_row_bytes_);
  const ssize_t got = read_full(data_fd_, buffer_.data(), wanted);
  if (got < 0) {
    std::printf("Error: Unable to read file %s\n", data_name_.c_str());
    std::printf("Error: %s\n", std::strerror(errno));
    return -1;
  }
  if (got == 0) return 0;
  // A block ends on a row: a file cut inside a row is refused, not delivered half.
  if (got % band_row_bytes_ != 0) {
    std::printf("Error: Invalid BSQ file size.\n");
    return -1;
  }
  const int32_t rows_read = static_cast<int32_t>(got / band_row_bytes_);
  int32_t delivered = static_cast<int32_t>(got);
  uint8_t* bytes = buffer_.data();
  if (nbits_ == 1) {
    delivered = static_cast<int32_t>(row_bytes_of(columns_, 1));
  } else if (nbits_ == 4 && band_row_bytes_ == columns_) {
    // Two bytes become one, the first pixel in the high half: 0x03 and 0x0A give 0x3A. Packing in
    // place works because the write position j / 2 never passes the read position. An odd last
    // pixel gets a low half of 0, so 5 pixels fill 3 bytes.
    for (int32_t j = 0; j < delivered; j += 2) {
      const auto high = static_cast<uint8_t>((bytes[j] & 0x0f) << 4);
      const auto low = static_cast<uint8_t>(j + 1 < delivered ? bytes[j + 1] & 0x0f : 0);
      bytes[j / 2] = static_cast<uint8_t>(high | low);
    }
    delivered = (delivered + 1) / 2;
  } else if (nbits_ > 8) {
    // Bytes are turned round only when the file's order is the opposite of the host's: 'I' on a
    // big-endian host, 'M' on a little-endian one.
    const bool swap = host_big_endian_ ? byte_order_ == 'I' : byte_order_ == 'M';
    const int32_t size = nbits_ / 8;
    if (swap) {
      for (int32_t k = 0; k < delivered; k += size) std::reverse(bytes + k, bytes + k + size);
    }
  }
  if (mask_ != 0) {
    // The mask bytes go behind the space for the full block, so they cannot overwrite pixel data.
    // Every data block takes rows times columns bytes from the mask file, which therefore runs
    // band after band like the data.
    uint8_t* mask_bytes = bytes + wanted;
    const auto mask_wanted =
        static_cast<std::size_t>(rows_read) * static_cast<std::size_t>(columns_);
    const ssize_t mask_got = read_full(mask_fd_, mask_bytes, mask_wanted);
    if (mask_got <= 0 || static_cast<std::size_t>(mask_got) != mask_wanted) {
      std::printf("Error: Invalid mask file size.\n");
      return -1;
    }
    // The bits below are only ever OR-ed in, so those of the previous block have to be cleared
    // first.
    std::memset(mask_bits_.data(), 0, mask_bits_.size());
    // The first pixel takes the top bit, and rows follow each other without padding. Pixel 10 sets
    // 0x20 in byte 1.
    for (ssize_t i = 0; i < mask_got; ++i)
      if (mask_bytes[i] != 0) mask_bits_.data()[i / 8] |= static_cast<uint8_t>(0x80u >> (i % 8));
    *mask = mask_bits_.data();
    *mask_length = static_cast<int32_t>((mask_got + 7) / 8);
  }
  read_row_ += rows_read;
  if (read_row_ >= rows_) {
    read_row_ = 0;
    ++read_band_;
  }
  *data = bytes;
  *length = delivered;
  return 0;
}

// For readers only. The map is loaded at the first call and kept, from the ".clr" text if that
// exists, else from the raw ".lut". Entries are three bytes each, which *entry_size 0 stands for.
// The pointer belongs to this object.
int BsqImageSource::get_colormap(int32_t* entry_size, int32_t* count, const void** data) {
  if (mode_ != 0 || entry_size == nullptr || count == nullptr || data == nullptr) return 0;
  if (ensure_header() == 0 || colormap_count_ == 0) return 0;
  if (!colormap_loaded_) {
    // Starts at zero, so an index the text file leaves out stays 0, 0, 0.
    std::vector<uint8_t> table(static_cast<std::size_t>(colormap_count_) * 3, 0);
    if (file_exists(clr_name_.c_str()) != 0) {
      FILE* in = std::fopen(clr_name_.c_str(), "rb");
      if (in == nullptr) {
        std::printf("Error: File %s not found!\n", clr_name_.c_str());
        return 0;
      }
      int highest = -1;
      char line[256];
      while (std::fgets(line, sizeof line, in) != nullptr) {
        if (line[0] == '\n' || line[0] == '#') continue;
        int index = 0;
        int rgb[3] = {};
        if (std::sscanf(line, "%d %d %d %d", &index, &rgb[0], &rgb[1], &rgb[2]) != 4) continue;
        // An index outside the table is passed over: it has no entry to go into.
        if (index < 0 || index >= colormap_count_) continue;
        for (int k = 0; k < 3; ++k)
          table[static_cast<std::size_t>(index) * 3 + static_cast<std::size_t>(k)] =
              static_cast<uint8_t>(std::clamp(rgb[k], 0, 255));
        highest = std::max(highest, index);
      }
      std::fclose(in);
      // The table is cut to the entries in use: a highest index of 15 leaves 16 entries, and a
      // file with no usable line leaves one, since the count must not fall to 0.
      if (highest < 255) {
        colormap_count_ = highest + 1 > 0 ? highest + 1 : 1;
        table.resize(static_cast<std::size_t>(colormap_count_) * 3);
      }
    } else {
      const int fd = open_input_file(lut_name_.c_str());
      if (fd < 0) return 0;
      const ssize_t got = read_full(fd, table.data(), table.size());
      uint8_t extra = 0;
      // The file must hold exactly three bytes an entry, 768 for 256 entries. Reading one byte
      // more shows whether it is too long.
      const bool exact = got == static_cast<ssize_t>(table.size()) && ::read(fd, &extra, 1) == 0;
      ::close(fd);
      if (!exact) {
        std::printf("Error: Invalid colormap data.\n");
        return 0;
      }
    }
    colormap_ = std::move(table);
    colormap_loaded_ = true;
  }
  *entry_size = 0;
  *count = colormap_count_;
  *data = colormap_.data();
  return 1;
}

// Only stores a copy; the ".clr" file is written at close. The colour model must already be 1.
// Entry size 0 means bytes and 1 means 16-bit values, which are scaled down: 65535 becomes 255 and
// 32768 becomes 127.
int BsqImageSource::set_colormap(int32_t entry_size, int32_t count, const void* data) {
  if (mode_ != 1 || color_model_ != 1 || (entry_size != 0 && entry_size != 1) || count <= 0 ||
      data == nullptr)
    return 0;
  std::vector<uint8_t> table(static_cast<std::size_t>(count) * 3);
  if (entry_size == 0) {
    std::memcpy(table.data(), data, table.size());
  } else {
    const auto* wide = static_cast<const uint16_t*>(data);
    for (std::size_t k = 0; k < table.size(); ++k)
      table[k] = static_cast<uint8_t>(wide[k] * 255 / 65535);
  }
  colormap_count_ = count;
  colormap_ = std::move(table);
  colormap_loaded_ = true;
  return 1;
}

// The column, row and band arguments are not used: data is appended as it comes, so the caller
// must keep file order. Rows must be full width and packed to whole bytes. Once a block has come
// with a mask, each later one needs one too, or the mask file would fall out of step with the
// data.
int BsqImageSource::write_block(int32_t, int32_t, int32_t, int32_t width, int32_t rows,
                                int32_t, const uint8_t* data, const uint8_t* mask) {
  if (mode_ != 1 || width != columns_ || data == nullptr || pixel_type_ <= 0 || rows <= 0 ||
      (mask_written_ && mask == nullptr))
    return 0;
  const auto bytes =
      static_cast<std::size_t>(rows) * static_cast<std::size_t>(row_bytes_of(columns_, pixel_type_ / 8));
  if (!write_full(data_fd_, data, bytes)) {
    failed_ = true;
    return 0;
  }
  if (mask == nullptr) return 1;
  // One byte a pixel, 1 for a pixel of the image.
  if (!mask_written_) {
    mask_fd_ = create_output_file(mask_name_.c_str());
    if (mask_fd_ < 0) {
      failed_ = true;
      return 0;
    }
    mask_written_ = true;
  }
  const std::size_t pixels = static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns_);
  std::vector<uint8_t> flags(pixels);
  for (std::size_t k = 0; k < pixels; ++k) {
    // The reverse of the packing in read_block: pixel 10 is read from byte 1, shifted right by 5.
    // A single 0 is enough to make close keep the mask file.
    flags[k] = static_cast<uint8_t>((static_cast<unsigned>(mask[k >> 3]) >> (7u - (k & 7u))) & 1u);
    if (flags[k] == 0) mask_invalid_ = true;
  }
  if (!write_full(mask_fd_, flags.data(), pixels)) {
    failed_ = true;
    return 0;
  }
  return 1;
}

// Writes the keys read_header looks for. The byte order is the host's, because write_block stores
// pixels as they lie in memory. Type 128 with 100 columns gives 16 bits and 200 bytes a row.
int BsqImageSource::write_header() {
  const int fd = create_output_file(header_name_.c_str());
  if (fd < 0) return 0;
  const int32_t nbits = pixel_type_ / 8;
  const auto row_bytes = static_cast<int32_t>(row_bytes_of(columns_, nbits));
  char text[512];
  const int length = std::snprintf(
      text, sizeof text,
      "BYTEORDER     \t%c\nLAYOUT        \tBSQ\nNROWS         \t%d\nNCOLS         \t%d\n"
      "NBANDS        \t%d\nNBITS         \t%d\nBANDROWBYTES  \t%d\nTOTALROWBYTES \t%d\n"
      "BANDGAPBYTES  \t0\nPIXELTYPE     \t%s\nCOLORMAP      \t%d\n",
      host_big_endian_ ? 'M' : 'I', rows_, columns_, bands_, nbits, row_bytes, row_bytes,
      header_pixel_type_name(pixel_type_), colormap_.empty() ? 0 : colormap_count_);
  bool ok = length > 0 && write_full(fd, text, static_cast<std::size_t>(length));
  // The MASK line must agree with close, which deletes a mask file without invalid pixels; a
  // reader fails if the line is there but the file is not.
  if (ok && mask_written_ && mask_invalid_) {
    static constexpr char kMaskLine[] = "MASK          \t1\n";
    ok = write_full(fd, kMaskLine, sizeof kMaskLine - 1);
  }
  ::close(fd);
  return ok ? 1 : 0;
}

int BsqImageSource::write_clr() {
  const int fd = create_output_file(clr_name_.c_str());
  if (fd < 0) return 0;
  std::string text;
  char line[64];
  for (int32_t k = 0; k < colormap_count_; ++k) {
    // Entries are red, green and blue in turn, so entry k starts at byte k * 3. The line has the
    // four numbers get_colormap scans for.
    const auto* e = &colormap_[static_cast<std::size_t>(k) * 3];
    std::snprintf(line, sizeof line, "%3d  %3d %3d %3d\n", k, e[0], e[1], e[2]);
    text += line;
  }
  const bool ok = write_full(fd, text.data(), text.size());
  ::close(fd);
  return ok ? 1 : 0;
}

int BsqImageSource::close() {
  if (closed_) return 1;
  // Set before the work, so that the destructor's call after an explicit close does not write the
  // files again.
  closed_ = true;
  if (data_fd_ >= 0) {
    // Delayed write errors can surface at close, so for a created file a failure here counts as a
    // failed write.
    if (::close(data_fd_) != 0 && mode_ == 1) failed_ = true;
    data_fd_ = -1;
  }
  if (mode_ == 1 && mask_fd_ >= 0) {
    if (::close(mask_fd_) != 0) failed_ = true;
    mask_fd_ = -1;
    // A mask in which every pixel belongs to the image says nothing.
    if (!mask_invalid_) remove_file(mask_name_.c_str());
  }
  if (mode_ == 1 && names_made_) {
    // The header waits until now because it depends on mask_invalid_ and the colour map. It is
    // tried even after a failure, the colour map and world file only if nothing has failed so far.
    if (write_header() == 0) failed_ = true;
    if (!failed_ && color_model_ == 1 && colormap_count_ > 0 && !colormap_.empty() &&
        write_clr() == 0)
      failed_ = true;
    if (!failed_ && write_world_file() == 0) failed_ = true;
  }
  // Only a reader still has the mask open here; the writer's was closed above.
  if (mask_fd_ >= 0) {
    ::close(mask_fd_);
    mask_fd_ = -1;
  }
  return failed_ ? 0 : 1;
}

}  // namespace vekraster
