// Record checks, the spatial-index codec, dates, cell sizes, the string-array block, the
// banner and the assertion report. The spatial-index checks that need the geometry library
// live in spatial_index.cpp.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cctype>
#include <string>
#include <vector>

#include "base/system/raster_records.h"
#include "vek/tqs_validate.h"
#include "vek/vek_types.h"
#include "vek/vek_codes.h"

// Checks records before use, converts spatial-index settings between their forms, does calendar
// arithmetic, compares cell sizes and allocates or resets small structures. The functions keep no
// state between calls and mostly answer with a TQ_ code, the first failed check deciding which. A
// spatial index has three forms: a kind with p1 to p3, three packed grid sizes, and a text. One
// pair of functions converts between the first two, and the parse and decode pair between the
// first and the text.
extern "C" void _TQ_Assert(const char* expression, unsigned line) {
  // abort() need not flush stdio buffers, so pending output of the open streams is pushed out
  // before the report.
  std::fflush(nullptr);
  std::fprintf(stderr, "\n\nAssertion failed: %s line: %u\n\n",
               expression != nullptr ? expression : "", line);
  std::fflush(stderr);
  std::abort();
}

extern "C" void TQS_print_banner(FILE* stream, const char* release_description,
                                 const char* tool_name) {
  if (stream == nullptr) return;
  static constexpr const char* kRelease = "8.1.1";
  std::fputs("\n", stream);
  // The banner shows the description from the word Build onwards; without that word, or with a
  // null description, it shows the release alone.
  const char* build =
      release_description != nullptr ? std::strstr(release_description, "Build") : nullptr;
  if (build != nullptr) {
    std::fprintf(stream, "Orvanta \t %s \t  %s\n", kRelease, build);
  } else {
    std::fprintf(stream, "Orvanta \t %s \n", kRelease);
  }
  std::fprintf(stream, "%s \t Administration Utility\n", tool_name != nullptr ? tool_name : "");
  std::fputs("-----------------------------------------------------\n", stream);
}

// Unpacks the three-number form. A positive gsize1 is itself the first grid size; otherwise it
// holds the kind and the parameters move down one place, so for SPIDX_HYBRID gsize2 becomes p1 and
// gsize3 becomes p2. An array that names no kind leaves SPIDX_UNKNOWN and zeros in the outputs.
extern "C" int TQS_spatial_index_array_to_params(double gsize1, double gsize2, double gsize3,
                                                 int* kind, double* p1, double* p2,
                                                 double* p3) {
  if (kind == nullptr || p1 == nullptr || p2 == nullptr || p3 == nullptr) {
    return TQ_NULL_ARGUMENT;
  }
  *kind = SPIDX_UNKNOWN;
  *p1 = *p2 = *p3 = 0.0;
  if (gsize1 > 0.0) {
    *kind = SPIDX_GRID;
    *p1 = gsize1;
    *p2 = gsize2;
    *p3 = gsize3;
    return TQ_SUCCESS;
  }
  // Truncation toward zero; values below int range (or NaN) name no kind.
  if (!(gsize1 > -5.0)) return TQ_INVALID_INDEX_TYPE;
  switch (static_cast<int>(gsize1)) {
    case SPIDX_HYBRID:
      *kind = SPIDX_HYBRID;
      *p1 = gsize2;
      *p2 = gsize3;
      return TQ_SUCCESS;
    case SPIDX_FIXED:
      *kind = SPIDX_FIXED;
      *p1 = gsize2;
      return TQ_SUCCESS;
    case SPIDX_RTREE:
    case SPIDX_NONE:
    case SPIDX_DBTUNE:
      *kind = static_cast<int>(gsize1);
      return TQ_SUCCESS;
    default:
      return TQ_INVALID_INDEX_TYPE;
  }
}

// Runs the full unpacking into throwaway parameters, so both functions accept the same arrays and
// give the same codes.
extern "C" int TQS_spatial_index_array_to_kind(int* kind, double gsize1, double gsize2,
                                               double gsize3) {
  if (kind == nullptr) return TQ_NULL_ARGUMENT;
  double p1 = 0, p2 = 0, p3 = 0;
  return TQS_spatial_index_array_to_params(gsize1, gsize2, gsize3, kind, &p1, &p2, &p3);
}

// The inverse of TQS_spatial_index_array_to_params: grid sizes go in unchanged, while another kind
// puts its own code into gsize1 and shifts its parameters up one place. Unused places, and all
// three for an unknown kind, are 0.
extern "C" int TQS_spatial_index_params_to_array(int kind, double p1, double p2, double p3,
                                                 double* gsize1, double* gsize2,
                                                 double* gsize3) {
  if (gsize1 == nullptr || gsize2 == nullptr || gsize3 == nullptr) return TQ_NULL_ARGUMENT;
  *gsize1 = *gsize2 = *gsize3 = 0.0;
  switch (kind) {
    case SPIDX_GRID:
      *gsize1 = p1;
      *gsize2 = p2;
      *gsize3 = p3;
      return TQ_SUCCESS;
    case SPIDX_HYBRID:
      *gsize1 = SPIDX_HYBRID;
      *gsize2 = p1;
      *gsize3 = p2;
      return TQ_SUCCESS;
    case SPIDX_FIXED:
      *gsize1 = SPIDX_FIXED;
      *gsize2 = p1;
      return TQ_SUCCESS;
    case SPIDX_RTREE:
    case SPIDX_NONE:
    case SPIDX_DBTUNE:
      *gsize1 = kind;
      return TQ_SUCCESS;
    default:
      return TQ_INVALID_INDEX_TYPE;
  }
}

extern "C" int TQS_verify_registration(const TQ_REGINFO* registration) {
  if (registration == nullptr) return TQ_NULL_ARGUMENT;
  if (registration->table_name[0] == '\0') return TQ_TABLE_NOEXIST;
  // The row id column is required only when the flag says there is one; without the flag its name
  // is not looked at.
  if ((registration->object_flags & TQ_REG_ROWID_COLUMN) != 0 &&
      registration->rowid_column[0] == '\0') {
    return TQ_COLUMN_NOEXIST;
  }
  return TQ_SUCCESS;
}

extern "C" int TQS_verify_version(const TQ_VERSIONINFO* version) {
  if (version == nullptr) return TQ_NULL_ARGUMENT;
  if (version->name[0] == '\0') return TQ_INVALID_VERSION_NAME;
  if (version->state_id < 0) return TQ_INVALID_STATEID;
  return TQ_SUCCESS;
}

extern "C" int TQS_verify_locator(const TQ_LOCATORINFO* locator) {
  if (locator == nullptr) return TQ_NULL_ARGUMENT;
  if (locator->name[0] == '\0') return TQ_INVALID_LOCATOR_NAME;
  if (locator->category[0] == '\0') return TQ_INVALID_LOCATOR_CATEGORY;
  if (locator->type < 0 || locator->type > 2) return TQ_INVALID_LOCATOR_TYPE;
  // A property_count of 0 or less skips the loop, so null arrays pass then. With a positive count
  // a missing array reads as null entries and is refused. An empty value is accepted, an empty
  // name is not.
  for (int32_t i = 0; i < locator->property_count; ++i) {
    const char* name = locator->property_names != nullptr ? locator->property_names[i] : nullptr;
    const char* value =
        locator->property_values != nullptr ? locator->property_values[i] : nullptr;
    if (name == nullptr || name[0] == '\0' || value == nullptr) return TQ_INVALID_ARGUMENT;
  }
  return TQ_SUCCESS;
}

extern "C" int TQS_verify_column_defs(int32_t count, const TQ_COLUMN_DEF* defs) {
  if (count <= 0) return TQ_INVALID_ARGUMENT;
  if (defs == nullptr) return TQ_NULL_ARGUMENT;
  for (int32_t i = 0; i < count; ++i) {
    const TQ_COLUMN_DEF& def = defs[i];
    // strnlen keeps the scan inside the array even when the name fills it without a terminator.
    const size_t length = strnlen(def.column_name, sizeof def.column_name);
    if (length < 1 || def.size < 0) return TQ_INVALID_COLUMN_DEF;
    if (def.column_type < TQ_SMALLINT || def.column_type > TQ_SHAPE) return TQ_INVALID_TYPE;
  }
  return TQ_SUCCESS;
}

// Gives the caller a heap copy to release with free(). The outputs are written only on success, so
// a failed call leaves the caller's old pointer and count as they were.
extern "C" int TQS_copy_column_defs(int32_t count, const TQ_COLUMN_DEF* defs,
                                    int32_t* out_count, TQ_COLUMN_DEF** out_defs) {
  if (count <= 0) return TQ_INVALID_ARGUMENT;
  if (defs == nullptr || out_count == nullptr || out_defs == nullptr) return TQ_NULL_ARGUMENT;
  auto* copy = static_cast<TQ_COLUMN_DEF*>(
      std::calloc(static_cast<size_t>(count), sizeof(TQ_COLUMN_DEF)));
  if (copy == nullptr) return TQ_CLIENT_OUT_OF_MEMORY;
  std::memcpy(copy, defs, static_cast<size_t>(count) * sizeof(TQ_COLUMN_DEF));
  *out_defs = copy;
  *out_count = count;
  return TQ_SUCCESS;
}

extern "C" int TQS_raster_present(const TQS_ROW_POINTERS* row) {
  if (row == nullptr || row->columns == nullptr || row->indicators == nullptr) return 0;
  for (int i = 0; i < row->column_count; ++i) {
    // The indicator is tested as well as the type, so a raster column whose row holds no value
    // does not count as present.
    if (row->indicators[i] == TQS_INDICATOR_VALUE && row->columns[i].column_type == TQ_RASTER) {
      return 1;
    }
  }
  return 0;
}

extern "C" int TQS_verify_rasterinfo(const TQ_RASTERINFO* raster) {
  if (raster == nullptr) return TQ_NULL_ARGUMENT;
  if (raster->raster_id <= 0) return TQ_INVALID_RASTER_NUMBER;
  if (raster->raster_column_id <= 0) return TQ_INVALID_RASTER_COLUMN_NUMBER;
  return TQ_SUCCESS;
}

extern "C" int TQS_verify_rascolinfo(const TQ_RASCOLINFO* column) {
  if (column == nullptr) return TQ_NULL_ARGUMENT;
  if (column->table_name[0] == '\0') return TQ_TABLE_NOEXIST;
  if (column->raster_column[0] == '\0') return TQ_COLUMN_NOEXIST;
  // A null coordinate reference is allowed; one that is given must be active.
  if (column->coordref != nullptr && ZirCoordRefIsActive(column->coordref) == 0) {
    return TQ_INVALID_COORDREF_OBJECT;
  }
  return TQ_SUCCESS;
}

extern "C" int TQS_verify_rasbandinfo(const TQ_RASBANDINFO* band) {
  if (band == nullptr) return TQ_NULL_ARGUMENT;
  if (band->raster_column_id <= 0) return TQ_INVALID_RASTER_COLUMN_NUMBER;
  const bool stats_flag = (band->band_flags & TQ_BAND_HAS_STATS) != 0;
  // Flag and pointer must agree in both directions: a flag without statistics fails, and so do
  // statistics without the flag. The test applies only when the dirty bit marks them as changed.
  // The colormap below follows the same rule.
  if ((band->dirty & TQ_BAND_STATS_CHANGED) != 0 && stats_flag != (band->stats != nullptr)) {
    return TQ_RASBANDINFO_NOT_INITIALIZED;
  }
  const bool colormap_flag = (band->band_flags & TQ_BAND_HAS_COLORMAP) != 0;
  if ((band->dirty & TQ_BAND_COLORMAP_CHANGED) != 0 &&
      colormap_flag != (band->colormap != nullptr)) {
    return TQ_RASBANDINFO_NOT_INITIALIZED;
  }
  return TQ_SUCCESS;
}

// Returns the structure to its starting values and releases the bands it owns. It reads band_count
// and bands first, so both must already hold valid values; raw memory cannot be passed.
extern "C" void TQS_rasterattr_reset(TQ_RASTERATTR* attr) {
  if (attr == nullptr) return;
  attr->raster_id = 0;
  attr->raster_column_id = 0;
  attr->callback = nullptr;
  attr->user_data = nullptr;
  attr->tile_width = attr->tile_height = 0;
  attr->image_width = attr->image_height = 0;
  attr->pixel_type = 0;
  attr->compression_type = -1;
  attr->max_level = -1;
  attr->connection = nullptr;
  attr->raster_info_fetched = 0;
  // The list has to go before the two fields are cleared, since freeing it needs both the pointer
  // and the count.
  if (attr->band_count > 0) vek::tqs::free_band_list(attr->bands, attr->band_count);
  attr->bands = nullptr;
  attr->band_count = 0;
  attr->extent = TQ_ENVELOPE{2147483647.0, 2147483647.0, 0.0, 0.0};
  attr->tile_origin_x = attr->tile_origin_y = 0.0;
}

// Both the structure and its band_numbers must come from the malloc family. The array goes first
// because its pointer lives in the structure.
extern "C" void TQS_rasconstraint_free(TQ_RASCONSTRAINT* constraint) {
  if (constraint == nullptr) return;
  std::free(constraint->band_numbers);
  std::free(constraint);
}

// Overwrites the pointers without freeing what they held, so it suits a new structure; on a used
// one the owner must release the contents beforehand.
extern "C" void TQS_initialize_queryinfo(TQ_QUERYINFO* info) {
  if (info == nullptr) return;
  info->num_columns = 0;
  info->columns = nullptr;
  info->construct = nullptr;
  info->query_type = 4;
  info->by_clause = nullptr;
  info->num_hints = 0;
  info->hints = nullptr;
  info->logfile_name = nullptr;
  info->final_word = 0;
}

extern "C" int TQS_is_leap_year(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0 ? 1 : 0;
}

// Gives 0 for Sunday to 6 for Saturday by counting the year's days and leap days modulo 7. For 1
// March 2024 the sum is 2024 + 506 - 20 + 5 - 6 + 2 + 1 - 1 = 2511, which leaves 5, a Friday. The
// month is checked, the day is not.
extern "C" int TQS_get_day_of_week(int month, int day, int year) {
  static constexpr int kOffset[12] = {6, 2, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  if (month < 1 || month > 12) return TQ_INVALID_ARGUMENT;
  const int64_t c = static_cast<int64_t>(year) + year / 4 - year / 100 + year / 400 - 6 +
                    kOffset[month - 1] + day - 1;
  // The remainder of a negative sum is negative in C++, so 7 is added and the remainder taken
  // again to stay within 0 to 6.
  int64_t r = ((c % 7) + 7) % 7;
  // The year's terms already count its leap day, which January and February have not reached, so
  // those months step back one day. 1 January 2000 sums to 2485, remainder 0, and becomes 6, a
  // Saturday.
  if (month <= 2 && TQS_is_leap_year(year) != 0) r = (r + 6) % 7;
  return static_cast<int>(r);
}

extern "C" int TQS_get_day_of_year(int month, int day, int year) {
  static constexpr int kLength[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return TQ_INVALID_ARGUMENT;
  int days = day;
  for (int m = 1; m < month; ++m) days += kLength[m - 1];
  // The table gives February 29 days, so later months of a common year lose one: 1 March 2023 is 1
  // + 31 + 29 - 1 = 60.
  if (TQS_is_leap_year(year) == 0 && month > 2) --days;
  return days;
}

// Compares two cell sizes with a tolerance that grows with the magnitude of the numbers involved,
// because a double keeps only about 15 significant digits. Sizes that are zero, negative or NaN
// are never equal, not even to themselves.
extern "C" int TQS_cell_size_equal(double a, double b, double reference) {
  if (!(a > 0.0) || !(b > 0.0)) return 0;
  if (a == b) return 1;
  const double r = std::fabs(reference);
  double digits;
  if (a >= 1.0) {
    const double x = r < 1.0 ? a : std::fmax(a, r);
    // The larger of a and the reference sets the scale: a = 1000 with a reference of 5000000 gives
    // 13 - 6 = 7 digits, a tolerance of 1e-7. With a reference below 1 it would be 1e-10.
    digits = 13.0 - std::floor(std::log10(x));
  } else {
    // For a size below 1 the reference alone counts: 250 gives 11 digits, and a reference below 1
    // gives 14.
    digits = r < 1.0 ? 14.0 : 13.0 - std::floor(std::log10(r));
  }
  return std::fabs(a - b) < std::pow(10.0, -digits) ? 1 : 0;
}

// Builds pointers and texts in one block, which a single free() of the array releases. With 8-byte
// pointers, 3 texts of width 10 take 54 bytes and the first text starts at byte 24. The width must
// include room for a terminator, and the texts' bytes are not initialized.
extern "C" int TQS_allocate_string_array(char*** array, int count, int width) {
  if (array == nullptr) return TQ_NULL_ARGUMENT;
  if (count <= 0 || width <= 0) return TQ_INVALID_ARGUMENT;
  // Pointers are sizeof(char*) bytes here, so the block is count x (width + sizeof(char*)).
  const size_t n = static_cast<size_t>(count);
  const size_t w = static_cast<size_t>(width);
  auto* block = static_cast<char**>(std::malloc(n * (w + sizeof(char*))));
  if (block == nullptr) return TQ_FAILURE;
  char* strings = reinterpret_cast<char*>(block + n);
  for (size_t i = 0; i < n; ++i) block[i] = strings + i * w;
  *array = block;
  return TQ_SUCCESS;
}

namespace {

// The numbers of a spatial-index text after its word; false for one that is not a number.
bool index_numbers(const std::vector<std::string>& items, std::size_t first, std::vector<double>& out) {
  for (std::size_t i = first; i < items.size(); ++i) {
    char* end = nullptr;
    const double v = std::strtod(items[i].c_str(), &end);
    // strtod stops at the terminator of an empty string too, so emptiness needs its own test. The
    // finite test refuses words such as inf and nan, which strtod accepts.
    if (items[i].empty() || *end != '\0' || !std::isfinite(v)) return false;
    out.push_back(v);
  }
  return true;
}

// Fifteen significant digits print 0.1 as 0.1 rather than as its long binary expansion, and %g
// drops trailing zeros.
std::string format_number(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

}  // namespace

// Reads a comma-separated text such as "grid, 100, 400" in any letter case, or bare grid sizes
// such as "100,400". Messages go to out unless it is null. On a refused text the parameters are 0
// and kind is left alone.
extern "C" int TQS_parse_spatial_index_parameters(FILE* out, const char* text, int* kind, double* p1,
                                                  double* p2, double* p3) {
  if (text == nullptr || kind == nullptr || p1 == nullptr || p2 == nullptr || p3 == nullptr)
    return TQ_NULL_ARGUMENT;
  *p1 = *p2 = *p3 = 0.0;
  std::vector<std::string> items;
  std::string item;
  // The terminator closes an item just as a comma does, so the last item is stored before the loop
  // ends and even an empty text yields one empty item.
  for (const char* c = text;; ++c) {
    if (*c == ',' || *c == '\0') {
      const std::size_t b = item.find_first_not_of(" \t");
      const std::size_t e = item.find_last_not_of(" \t");
      items.push_back(b == std::string::npos ? std::string() : item.substr(b, e - b + 1));
      item.clear();
      if (*c == '\0') break;
    } else {
      item += *c;
    }
  }
  std::string word = items.empty() ? std::string() : items[0];
  for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Kind {
    const char* word;
    int kind;
    std::size_t least, most;  // parameters
  };
  static const Kind kinds[] = {{"GRID", SPIDX_GRID, 1, 3},   {"DBTUNE", SPIDX_DBTUNE, 0, 0},
                               {"NONE", SPIDX_NONE, 0, 0},   {"RTREE", SPIDX_RTREE, 0, 0},
                               {"FIXED", SPIDX_FIXED, 1, 1}, {"HYBRID", SPIDX_HYBRID, 2, 2}};
  const Kind* found = nullptr;
  std::size_t first = 1;
  for (const Kind& k : kinds)
    if (word == k.word) found = &k;
  if (found == nullptr) {
    char* end = nullptr;
    std::strtod(word.c_str(), &end);
    // A first item that is a number means grid sizes without the word, so first becomes 0 and that
    // item is counted as a parameter.
    if (word.empty() || *end != '\0') {
      if (out != nullptr) std::fprintf(out, "\tUnknown spatial index type \"%s\".\n", items.empty() ? "" : items[0].c_str());
      return TQ_INVALID_INDEX_TYPE;
    }
    found = &kinds[0];  // grid sizes without the word
    first = 0;
  }
  std::vector<double> values;
  const std::size_t given = items.size() - first;
  // The count check also protects the copy below: no kind allows more than 3 values, the size of
  // p.
  if (!index_numbers(items, first, values) || given < found->least || given > found->most) {
    if (out != nullptr) std::fprintf(out, "\tInvalid parameters for spatial index type %s.\n", found->word);
    return TQ_INVALID_INDEX_PARAM;
  }
  *kind = found->kind;
  double* p[] = {p1, p2, p3};
  for (std::size_t i = 0; i < values.size(); ++i) *p[i] = values[i];
  return TQ_SUCCESS;
}

// Writes the text form that TQS_parse_spatial_index_parameters reads. Null parameters count as
// zeros, and an unknown kind gives an empty text.
extern "C" int TQS_decode_spatial_index_parameters(int kind, const double* parameters, int form, char* text) {
  if (text == nullptr) return TQ_NULL_ARGUMENT;
  const double none[3] = {0, 0, 0};
  const double* p = parameters != nullptr ? parameters : none;
  std::string out;
  std::size_t count = 0;
  switch (kind) {
    case SPIDX_GRID: out = "GRID"; count = 3; break;
    case SPIDX_DBTUNE: out = "DBTUNE"; break;
    case SPIDX_NONE: out = "NONE"; break;
    case SPIDX_RTREE: out = "RTREE"; break;
    case SPIDX_FIXED: out = "FIXED"; count = 1; break;
    case SPIDX_HYBRID: out = "HYBRID"; count = 2; break;
    default: text[0] = '\0'; return TQ_INVALID_INDEX_TYPE;
  }
  // Form 1 drops trailing zero sizes but keeps the first: 100, 0, 0 becomes "GRID,100", while 100,
  // 0, 5 keeps all three.
  if (form == 1 && kind == SPIDX_GRID)
    while (count > 1 && p[count - 1] == 0.0) --count;
  for (std::size_t i = 0; i < count; ++i) out += "," + format_number(p[i]);
  // The caller's buffer must hold 96 bytes. The longest text, a grid with three 22-character
  // numbers, needs 73 characters and the terminator.
  std::snprintf(text, 96, "%s", out.c_str());
  return TQ_SUCCESS;
}
