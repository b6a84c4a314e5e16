// TIFF image files through the run-time loaded libtiff.
#include "tools/vekraster/tiff_source.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vekraster {

namespace {

constexpr const char* kTiffLibrary = "libtiff.so.6";

enum : uint32_t {
  kImageWidth = 256,
  kImageLength = 257,
  kBitsPerSample = 258,
  kPhotometric = 262,
  kSamplesPerPixel = 277,
  kRowsPerStrip = 278,
  kPlanarConfig = 284,
  kColorMap = 320,
  kSampleFormat = 339,
};

__attribute__((format(printf, 2, 0))) void tiff_error_hook(const char* module, const char* format,
                                                           va_list arguments) {
  if (module != nullptr) std::fprintf(stderr, "%s: ", module);
  std::vfprintf(stderr, format, arguments);
  std::fprintf(stderr, ".\n");
}

template <typename F>
bool bind(ImageSource& source, const char* name, F* target) {
  void* function = source.get_library_function(name);
  if (function == nullptr) return false;
  *target = reinterpret_cast<F>(function);
  return true;
}

}  // namespace

TiffImageSource::~TiffImageSource() {
  close();
  if (mode_ == 1 && failed_) {
    remove_file(image_name_.c_str());
    remove_file(world_file_name_.c_str());
  }
}

int TiffImageSource::load_library() {
  if (load_shared_library(kTiffLibrary) == 0) return 0;
  Entries& e = tiff_calls_;
  if (!bind(*this, "TIFFOpen", &e.open) || !bind(*this, "TIFFClose", &e.close) ||
      !bind(*this, "TIFFGetField", &e.get_field) ||
      !bind(*this, "TIFFReadScanline", &e.read_scanline) ||
      !bind(*this, "TIFFScanlineSize", &e.scanline_size) ||
      !bind(*this, "TIFFSetField", &e.set_field) ||
      !bind(*this, "TIFFWriteScanline", &e.write_scanline) ||
      !bind(*this, "TIFFSetErrorHandler", &e.set_error_handler))
    return 0;
  return e.set_error_handler(tiff_error_hook) != nullptr ? 1 : 0;
}

int TiffImageSource::start(const char* name, const char* how) {
  if (names_made_ || tiff_ != nullptr) return 0;
  if (load_library() == 0) return 0;
  if (name == nullptr || std::strchr(name, '.') == nullptr) return 0;
  image_name_ = name;
  world_file_name_ = replace_suffix(image_name_, ".tfw");
  mask_name_ = replace_suffix(image_name_, ".mask");
  names_made_ = true;
  tiff_ = tiff_calls_.open(name, how);
  return tiff_ != nullptr ? 1 : 0;
}

int TiffImageSource::open(const char* name) {
  if (start(name, "r") == 0) return 0;
  mode_ = 0;
  return 1;
}

int TiffImageSource::create(const char* name) {
  if (start(name, "w") == 0) return 0;
  mode_ = 1;
  return 1;
}

int TiffImageSource::read_header() {
  if (tiff_ == nullptr) return 0;
  const Entries& t = tiff_calls_;
  uint32_t width = 0;
  uint32_t length = 0;
  if (t.get_field(tiff_, kImageWidth, &width) == 0 || t.get_field(tiff_, kImageLength, &length) == 0)
    return 0;
  if (width == 0 || length == 0 || width > INT32_MAX || length > INT32_MAX) return 0;
  columns_ = static_cast<int32_t>(width);
  rows_ = static_cast<int32_t>(length);
  uint16_t bits = 1;
  t.get_field(tiff_, kBitsPerSample, &bits);
  bits_per_sample_ = bits;
  uint16_t samples = 1;
  if (t.get_field(tiff_, kSamplesPerPixel, &samples) == 0) samples = 1;
  // Signed and floating-point samples are told by the sample format, not by the depth.
  uint16_t format = 1;
  if (t.get_field(tiff_, kSampleFormat, &format) == 0) format = 1;
  sample_format_ = format;
  if (bits == 1) {
    bands_ = 1;
    color_model_ = 0;
  } else {
    uint16_t photometric = 0;
    if (t.get_field(tiff_, kPhotometric, &photometric) == 0) return 0;
    switch (photometric) {
      case 0:
      case 1:
        bands_ = 1;
        color_model_ = 0;
        break;
      case 2: {
        uint16_t planar = 1;
        if (t.get_field(tiff_, kPlanarConfig, &planar) == 0) planar = 1;
        planar_config_ = planar;
        if (samples != 3) {
          std::printf("Error: Unsupported samples per pixel: %d\n", samples);
          return 0;
        }
        if (bits < 8) {
          std::printf("Error: Unsuported pixel dpeth for RGB color images: %d\n", bits);
          return 0;
        }
        bands_ = 3;
        color_model_ = 3;
        break;
      }
      case 3:
        if (bits > 16) {
          std::printf("Error: Un-supported pixel depth %d.\n", bits);
          return 0;
        }
        palette_count_ = 1 << bits;
        bands_ = 1;
        color_model_ = 1;
        break;
      default:
        std::printf("Error: unknown photometric value: %d\n", photometric);
        return 0;
    }
  }
  // One band read from sample 0 of an interleaved row would mix the samples.
  if (bands_ == 1 && samples != 1) {
    std::printf("Error: Unsupported samples per pixel: %d\n", samples);
    return 0;
  }
  int32_t pixel_type = pixel_type_of_depth(bits);
  if (pixel_type < 0) return 0;
  if (format == 2 && (bits == 8 || bits == 16 || bits == 32)) pixel_type += 1;
  if (format == 3) {
    if (bits == 32) {
      pixel_type = 258;
    } else if (bits != 64) {
      std::printf("Error: Un-supported pixel depth %d.\n", bits);
      return 0;
    }
  }
  pixel_type_ = pixel_type;
  if (file_exists(mask_name_.c_str()) != 0) {
    mask_ = 1;
    mask_fd_ = open_input_file(mask_name_.c_str());
    if (mask_fd_ < 0) return 0;
  }
  return 1;
}

int TiffImageSource::read_mask_row(uint8_t* bytes, int32_t* mask_length, uint8_t** mask) {
  if (mask_fd_ < 0 && mask_mode_ == 0) return 0;
  uint8_t* mask_bits = mask_bits_.data();
  std::memset(mask_bits, 0, mask_bits_.size());
  const auto set = [mask_bits](int32_t i) {
    mask_bits[i / 8] = static_cast<uint8_t>(mask_bits[i / 8] | (0x80u >> (i % 8)));
  };
  const auto clear = [mask_bits](int32_t i) {
    mask_bits[i / 8] = static_cast<uint8_t>(mask_bits[i / 8] & ~(0x80u >> (i % 8)));
  };
  if (mask_fd_ >= 0) {
    uint8_t* from = buffer_.data() + buffer_.size() - static_cast<std::size_t>(columns_);
    std::size_t done = 0;
    const auto wanted = static_cast<std::size_t>(columns_);
    while (done < wanted) {
      const ssize_t n = ::read(mask_fd_, from + done, wanted - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    if (done != wanted) {
      std::printf("Error: Invalid mask file size.\n");
      return -1;
    }
    for (int32_t i = 0; i < columns_; ++i)
      if (from[i] != 0) set(i);
  } else {
    if (bits_per_sample_ != 8) return -1;
    for (int32_t i = 0; i < columns_; ++i) set(i);
    int32_t first = 0;
    while (first < columns_ && bytes[first] <= 10) clear(first++);
    for (int32_t i = columns_ - 1; i >= first && bytes[i] <= 10; --i) clear(i);
  }
  *mask = mask_bits;
  *mask_length = (columns_ + 7) / 8;
  return 0;
}

int TiffImageSource::read_block(uint8_t** data, int32_t* length, uint8_t** mask,
                                int32_t* mask_length) {
  *data = nullptr;
  *length = 0;
  *mask = nullptr;
  *mask_length = 0;
  if (ensure_header() == 0) return -1;
  const Entries& t = tiff_calls_;
  if (buffer_.data() == nullptr) {
    const int64_t scanline = t.scanline_size(tiff_);
    if (scanline <= 0) return -1;
    const auto size = static_cast<std::size_t>(scanline) +
                      static_cast<std::size_t>(columns_) * (rgb_mode_ != 0 ? 3 : 2);
    if (!buffer_.allocate(size) ||
        !mask_bits_.allocate(static_cast<std::size_t>(columns_ + 7) / 8)) {
      std::printf("Error: Out of memory!\n");
      return 0;
    }
  }
  uint8_t* bytes = buffer_.data();
  const auto next_row = [this] {
    if (++current_row_ >= rows_) {
      current_row_ = 0;
      ++current_band_;
      if (mask_fd_ >= 0) ::lseek(mask_fd_, 0, SEEK_SET);
    }
  };
  const auto read_row = [&](void* into, uint16_t sample) {
    if (t.read_scanline(tiff_, into, static_cast<uint32_t>(current_row_), sample) < 0) {
      std::printf("Error: Unable to read file %s\n", image_name_.c_str());
      return false;
    }
    return true;
  };
  int32_t delivered = 0;
  if (rgb_mode_ != 0) {
    if (current_band_ >= 3) return 0;
    uint8_t* row = bytes + columns_;
    if (!read_row(row, 0)) return -1;
    if (lookup_.empty()) {
      int32_t entry_size = 0;
      int32_t count = 0;
      const void* table = nullptr;
      if (get_colormap(&entry_size, &count, &table) == 0) {
        std::printf("Error: Unable to read colormap in file %s\n", image_name_.c_str());
        return -1;
      }
      const auto* wide = static_cast<const uint16_t*>(table);
      lookup_.resize(static_cast<std::size_t>(count) * 3);
      for (std::size_t k = 0; k < lookup_.size(); ++k)
        lookup_[k] = static_cast<uint8_t>(wide[k] * 255 / 65535);
    }
    const auto band = static_cast<std::size_t>(current_band_);
    if (bits_per_sample_ == 8) {
      for (int32_t j = 0; j < columns_; ++j)
        bytes[j] = lookup_[static_cast<std::size_t>(row[j]) * 3 + band];
    } else if (bits_per_sample_ == 4) {
      for (int32_t j = 0; j < columns_; ++j) {
        const uint8_t pair = row[j / 2];
        const auto index = static_cast<std::size_t>(j % 2 == 0 ? pair >> 4 : pair & 0x0f);
        bytes[j] = lookup_[index * 3 + band];
      }
    } else {
      std::printf("Error: Invalid pixel depth (%d).\n", bits_per_sample_);
      return -1;
    }
    delivered = columns_;
  } else if (bands_ == 1) {
    if (current_band_ >= 1) return 0;
    if (!read_row(bytes, 0)) return -1;
    delivered = static_cast<int32_t>((static_cast<int64_t>(bits_per_sample_) * columns_ + 7) / 8);
  } else if (bands_ == 3) {
    if (current_band_ >= 3) return 0;
    if (!read_row(bytes, current_band_)) return -1;
    const int32_t size = bits_per_sample_ / 8;
    if (planar_config_ == 1) {
      for (int32_t i = 0; i < columns_; ++i)
        std::memmove(bytes + static_cast<std::ptrdiff_t>(i) * size,
                     bytes + (3 * static_cast<std::ptrdiff_t>(i) + current_band_) * size,
                     static_cast<std::size_t>(size));
    }
    delivered = size * columns_;
  } else {
    return -1;
  }
  const int masked = read_mask_row(bytes, mask_length, mask);
  if (masked < 0) return -1;
  next_row();
  *data = bytes;
  *length = delivered;
  return 0;
}

int TiffImageSource::get_colormap(int32_t* entry_size, int32_t* count, const void** data) {
  if (mode_ != 0 || entry_size == nullptr || count == nullptr || data == nullptr) return 0;
  if (ensure_header() == 0 || palette_count_ == 0) return 0;
  if (colormap_.empty()) {
    uint16_t* red = nullptr;
    uint16_t* green = nullptr;
    uint16_t* blue = nullptr;
    if (tiff_calls_.get_field(tiff_, kColorMap, &red, &green, &blue) == 0 || red == nullptr ||
        green == nullptr || blue == nullptr)
      return 0;
    const auto n = static_cast<std::size_t>(palette_count_);
    colormap_.resize(n * 3);
    for (std::size_t k = 0; k < n; ++k) {
      colormap_[k * 3] = red[k];
      colormap_[k * 3 + 1] = green[k];
      colormap_[k * 3 + 2] = blue[k];
    }
  }
  *entry_size = 1;
  *count = palette_count_;
  *data = colormap_.data();
  return 1;
}

int TiffImageSource::set_colormap(int32_t entry_size, int32_t count, const void* data) {
  if (mode_ != 1 || color_model_ != 1 || (entry_size != 0 && entry_size != 1) || count <= 0 ||
      data == nullptr)
    return 0;
  const auto n = static_cast<std::size_t>(count);
  std::vector<uint16_t> arrays(n * 3);
  for (std::size_t k = 0; k < n; ++k) {
    for (std::size_t c = 0; c < 3; ++c) {
      const uint16_t value = entry_size == 1
                                 ? static_cast<const uint16_t*>(data)[k * 3 + c]
                                 : static_cast<uint16_t>(static_cast<const uint8_t*>(data)[k * 3 + c] * 257);
      arrays[c * n + k] = value;
    }
  }
  palette_count_ = count;
  colormap_ = std::move(arrays);
  return 1;
}

int TiffImageSource::set_rgb_mode(int on) {
  if (mode_ != 0 || ensure_header() == 0) return 0;
  if (on == 0) {
    rgb_mode_ = 0;
    return 1;
  }
  if (color_model_ != 1 || (bits_per_sample_ != 4 && bits_per_sample_ != 8)) return 0;
  rgb_mode_ = 1;
  return 1;
}

int TiffImageSource::set_mask_mode(int on) {
  if (mode_ != 0 || ensure_header() == 0) return 0;
  if (on == 0) {
    mask_mode_ = 0;
    return 1;
  }
  if (bits_per_sample_ != 8) return 0;
  mask_mode_ = 1;
  return 1;
}

int TiffImageSource::write_tags() {
  if (mode_ != 1) return 0;
  const Entries& t = tiff_calls_;
  const int bits = pixel_type_ / 8;
  // The sample format marks signed and floating-point samples, so they read back as written.
  int format = 1;
  if (pixel_type_ == 65 || pixel_type_ == 129 || pixel_type_ == 257) format = 2;
  if (pixel_type_ == 258 || pixel_type_ == 512) format = 3;
  bool ok = t.set_field(tiff_, kImageWidth, static_cast<uint32_t>(columns_)) != 0 &&
            t.set_field(tiff_, kImageLength, static_cast<uint32_t>(rows_)) != 0 &&
            t.set_field(tiff_, kBitsPerSample, bits) != 0 &&
            t.set_field(tiff_, kSampleFormat, format) != 0;
  if (!ok) return 0;
  if (bands_ == 1) {
    if (color_model_ == 1 && palette_count_ > 0 && !colormap_.empty() && bits <= 16) {
      // The file's colour map has an entry for every value of the depth: entries the image
      // does not name are black rather than read past the given table.
      const auto given = static_cast<std::size_t>(palette_count_);
      const std::size_t full = std::size_t{1} << bits;
      std::vector<uint16_t> arrays(full * 3, 0);
      for (std::size_t c = 0; c < 3; ++c)
        for (std::size_t k = 0; k < given && k < full; ++k)
          arrays[c * full + k] = colormap_[c * given + k];
      ok = t.set_field(tiff_, kPhotometric, 3) != 0 &&
           t.set_field(tiff_, kColorMap, arrays.data(), arrays.data() + full,
                       arrays.data() + 2 * full) != 0;
    } else {
      ok = t.set_field(tiff_, kPhotometric, 1) != 0;
    }
    ok = ok && t.set_field(tiff_, kPlanarConfig, 1) != 0;
  } else if (bands_ == 3) {
    ok = t.set_field(tiff_, kPlanarConfig, 2) != 0 && t.set_field(tiff_, kPhotometric, 2) != 0;
  } else {
    std::printf("Error: Unsupported samples per pixel: %d\n", bands_);
    return 0;
  }
  ok = ok && t.set_field(tiff_, kSamplesPerPixel, bands_) != 0 &&
       t.set_field(tiff_, kRowsPerStrip, static_cast<uint32_t>(1)) != 0;
  if (!ok || write_world_file() == 0) return 0;
  header_written_ = true;
  return 1;
}

int TiffImageSource::write_block(int32_t, int32_t row, int32_t band, int32_t width, int32_t rows,
                                 int32_t one, const uint8_t* data, const uint8_t* mask) {
  if (mode_ != 1 || width != columns_ || one != 1 || mask != nullptr || data == nullptr ||
      pixel_type_ <= 0 || band < 0 || band >= bands_ || row < 0 || rows <= 0 || row + rows > rows_)
    return 0;
  if (!header_written_ && write_tags() == 0) {
    failed_ = true;
    return 0;
  }
  const auto row_bytes = static_cast<std::size_t>(
      (static_cast<int64_t>(pixel_type_ / 8) * columns_ + 7) / 8);
  // libtiff takes a writable buffer; it does not change the pixels it is given.
  auto* bytes = const_cast<uint8_t*>(data);
  for (int32_t i = 0; i < rows; ++i, bytes += row_bytes) {
    if (tiff_calls_.write_scanline(tiff_, bytes, static_cast<uint32_t>(row + i),
                                   static_cast<uint16_t>(band)) < 0) {
      failed_ = true;
      return 0;
    }
  }
  return 1;
}

int TiffImageSource::close() {
  if (tiff_ != nullptr) {
    tiff_calls_.close(tiff_);
    tiff_ = nullptr;
  }
  if (mask_fd_ >= 0) {
    ::close(mask_fd_);
    mask_fd_ = -1;
  }
  return 1;
}

}  // namespace vekraster
