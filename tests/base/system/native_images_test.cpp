// Native record images against images written down independently, offset by offset, for
// every record the native transports carry: the encoder must give exactly these bytes and
// the decoder must give back the record from them.
#include "base/system/native_images.h"
#include "base/system/native_raster.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace vek::ch::image {
namespace {

// An expected image, built byte by byte in little-endian order.
class Expected {
 public:
  // All bytes start at zero, so every offset a test does not set is asserted to be zero in the
  // image, padding and null pointers included. The setters go through at(), so an offset beyond
  // the image throws instead of writing outside it.
  explicit Expected(std::size_t n) : bytes_(n, 0) {}
  Expected& u32(std::size_t at, std::uint32_t v) {
    // The lowest byte goes first whatever the machine's own order: 0x100100 becomes 00 01 10 00.
    for (std::size_t k = 0; k < 4; ++k) bytes_.at(at + k) = static_cast<std::uint8_t>(v >> (8 * k));
    return *this;
  }
  // The conversion to unsigned keeps the two's complement bits, so -2 is stored as FE FF FF FF.
  Expected& i32(std::size_t at, std::int32_t v) { return u32(at, static_cast<std::uint32_t>(v)); }
  Expected& i16(std::size_t at, std::int16_t v) {
    // The value is made unsigned before the shift, so no sign bits are carried in: -2 gives FE FF,
    // and the bytes after these two are untouched.
    const auto u = static_cast<std::uint16_t>(v);
    bytes_.at(at) = static_cast<std::uint8_t>(u),
    bytes_.at(at + 1) = static_cast<std::uint8_t>(u >> 8);
    return *this;
  }
  Expected& f64(std::size_t at, double v) {
    // The bit pattern of the double is stored low byte first: 1.5 is 0x3FF8000000000000, which
    // gives six zero bytes, then F8 3F.
    const auto u = std::bit_cast<std::uint64_t>(v);
    for (std::size_t k = 0; k < 8; ++k) bytes_.at(at + k) = static_cast<std::uint8_t>(u >> (8 * k));
    return *this;
  }
  Expected& text(std::size_t at, std::string_view s) {
    // No terminator is written; the zeros from the constructor end the text. A text as long as its
    // field therefore stays unterminated, which the last test relies on.
    for (std::size_t k = 0; k < s.size(); ++k) bytes_.at(at + k) = static_cast<std::uint8_t>(s[k]);
    return *this;
  }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

template <std::size_t N>
void copy_text(char (&field)[N], std::string_view s) {
  // The whole field is cleared first, and at most N - 1 characters are copied, so the field always
  // ends in a zero and holds nothing left over from before.
  std::memset(field, 0, N);
  std::memcpy(field, s.data(), std::min(s.size(), N - 1));
}

// Two comparisons against the same hand-written bytes: encoded checks the encoder alone, and
// reencoded checks the decoder, since a field it loses or misplaces comes out wrong when the
// record is encoded again.
struct Case {
  std::string name;
  std::vector<std::uint8_t> encoded;    // the encoder's image of the record
  std::vector<std::uint8_t> expected;   // the image written down by hand
  std::vector<std::uint8_t> reencoded;  // decode(expected), encoded again
};

// kept: the bytes of the receiver that a decoder leaves alone (tag words); the receiver is
// given the sender's values there so that the re-encoded image can be compared whole.
template <typename T>
Case make_case(std::string name, const T& value, const Expected& expected, std::size_t size,
               std::function<void(const T&, T&)> kept = {}) {
  // The image size comes from the library's constant and the expected size from the hand-written
  // number. Vectors of different length compare unequal, so a wrong constant shows as well.
  Case c{std::move(name), std::vector<std::uint8_t>(size), expected.bytes(),
         std::vector<std::uint8_t>(size)};
  encode(value, std::span(c.encoded));
  // The receiver starts zeroed, so a value can only reach the second image through decode or kept.
  // kept runs first, so whatever decode does write replaces what kept put there.
  T back{};
  if (kept) kept(value, back);
  decode(std::span<const std::uint8_t>(c.expected), back);
  encode(back, std::span(c.reencoded));
  return c;
}

template <typename T>
void keep_tag(const T& from, T& to) {
  // Four bytes are the three letters of the tag and its terminator.
  std::memcpy(to.tag, from.tag, 4);
}

// Builds one Case per record. Pointers do not travel: the image holds 1 where the record has a
// pointer and 0 where it is null, and what they point to is not part of it. Most fields get values
// that differ from their neighbours', so that two swapped fields show.
std::vector<Case> cases() {
  std::vector<Case> all;

  all.push_back(make_case("POINT3D", POINT3D{1, -2, 3}, Expected(12).i32(0, 1).i32(4, -2).i32(8, 3),
                          kPoint3dSize));
  all.push_back(make_case("ENVELOPE", ENVELOPE{10, 20, -30, 40},
                          Expected(16).i32(0, 10).i32(4, 20).i32(8, -30).i32(12, 40),
                          kEnvelopeSize));
  {
    const TQ_DATETIME d{1, 2, 3, 4, 5, 126, 6, 200, 1};
    Expected e(36);
    const std::int32_t fields[9] = {1, 2, 3, 4, 5, 126, 6, 200, 1};
    // Nine 32-bit fields without gaps: the last one starts at 4 * 8 = 32 and ends the 36-byte
    // image.
    for (std::size_t k = 0; k < 9; ++k) e.i32(4 * k, fields[k]);
    all.push_back(make_case("date", d, e, kDateSize));
  }
  {
    RELEASE r{};
    // The description takes the 96 bytes from 12 to 107, so the release number follows at 108.
    r.major = 9, r.minor = 1, r.bug_fix = 2, r.release_number = 91002;
    copy_text(r.description, "Release 9.1.2");
    all.push_back(make_case(
        "RELEASE", r,
        Expected(112).i32(0, 9).i32(4, 1).i32(8, 2).text(12, "Release 9.1.2").i32(108, 91002),
        kReleaseSize));
  }
  {
    S_INDEX_STATS s{};
    copy_text(s.table_name, "OWNER.ROADS");
    copy_text(s.spatial_column, "SHAPE");
    s.grid_levels = 3;
    // The levels start at 264 and take 52 bytes each, so the second starts at 316 and the third at
    // 368. Inside a level the groups start at 8 and grid_cells is at 44: levels[2].groups[7] is at
    // 368 + 8 + 7 * 4 = 404 and levels[2].grid_cells at 368 + 44 = 412.
    s.levels[0].features = 100, s.levels[0].features_in_one_cell = 7;
    s.levels[1].index_records = 250, s.levels[1].groups[0] = 11;
    s.levels[2].groups[7] = 5, s.levels[2].grid_cells = 64;
    all.push_back(make_case("S_INDEX_STATS", s,
                            Expected(420)
                                .text(0, "OWNER.ROADS")
                                .text(226, "SHAPE")
                                .i32(260, 3)
                                .i32(264, 100)
                                .i32(312, 7)
                                .i32(320, 250)
                                .i32(324, 11)
                                .i32(404, 5)
                                .i32(412, 64),
                            kIndexStatsSize));
  }
  {
    LAYER_STATS s{};
    s.layer_id = 7, s.point_count = 3, s.total_count = 11;
    // Doubles sit at multiples of eight. total_count ends at 44, so the envelope starts at 48 and
    // the four bytes between must be zero.
    s.envelope = TQ_ENVELOPE{1.5, 2.5, 3.5, 4.5};
    s.last_modified = 1700000000, s.min_fid = 1, s.max_points = 99;
    s.min_area = 0.25, s.average_length = 12.75;
    all.push_back(make_case("LAYER_STATS", s,
                            Expected(160)
                                .i32(0, 7)
                                .i32(8, 3)
                                .i32(40, 11)
                                .f64(48, 1.5)
                                .f64(56, 2.5)
                                .f64(64, 3.5)
                                .f64(72, 4.5)
                                .i32(80, 1700000000)
                                .i32(84, 1)
                                .i32(96, 99)
                                .f64(104, 0.25)
                                .f64(152, 12.75),
                            kLayerStatsSize));
  }
  {
    TQ_METADATAINFO m{};
    std::memcpy(m.tag, "MeT", 4);
    // 4000000000 does not fit a signed 32-bit integer, so the date has to pass through as
    // unsigned; its bytes are 00 28 6B EE.
    m.record_id = 42, m.object_type = 2, m.modification_date = 4000000000u;
    copy_text(m.object_name, "ROADS"), copy_text(m.object_owner, "GIS");
    copy_text(m.class_name, "CLS"), copy_text(m.property, "PROP");
    // Text fields are not aligned: the value field takes the 255 bytes from 268 to 522, so the
    // description starts at the odd offset 523. The next integer is aligned again, at 588.
    copy_text(m.value, "VALUE"), copy_text(m.description, "DESC");
    // The record type is spelled out wherever a kept function is passed, because the compiler
    // cannot deduce T through std::function from a lambda or a function name.
    all.push_back(make_case<TQ_METADATAINFO>("TQ_METADATAINFO", m,
                                             Expected(592)
                                                 .text(0, "MeT")
                                                 .i32(4, 42)
                                                 .text(8, "ROADS")
                                                 .text(168, "GIS")
                                                 .i32(200, 2)
                                                 .text(204, "CLS")
                                                 .text(236, "PROP")
                                                 .text(268, "VALUE")
                                                 .text(523, "DESC")
                                                 .u32(588, 4000000000u),
                                             kMetadataSize, keep_tag<TQ_METADATAINFO>));
  }
  {
    TQ_RASTERINFO r{};
    std::memcpy(r.tag, "RaT", 4);
    r.raster_id = 5, r.raster_column_id = 6;
    copy_text(r.description, "orthophoto");
    all.push_back(make_case<TQ_RASTERINFO>(
        "TQ_RASTERINFO", r, Expected(76).text(0, "RaT").i32(4, 5).i32(8, 6).text(12, "orthophoto"),
        kRasterInfoSize, keep_tag<TQ_RASTERINFO>));
  }
  {
    std::int32_t bands[2] = {1, 3};
    TQ_RASCONSTRAINT c{};
    std::memcpy(c.tag, "FtR", 4);
    // The numbers 1 and 3 in bands are not in the 40 bytes; only the count 2 at offset 8 and a 1
    // for the pointer are. The lambda below does not copy the tag, so the decoder has to bring it
    // back itself.
    c.pyramid_level = 2, c.band_count = 2, c.band_numbers = bands, c.envelope_set = 1;
    c.min_tile_column = 3, c.min_tile_row = 4, c.max_tile_column = 5, c.max_tile_row = 6;
    c.interleave = 1;
    all.push_back(make_case<TQ_RASCONSTRAINT>(
        "TQ_RASCONSTRAINT", c,
        Expected(40)
            .text(0, "FtR")
            .i32(4, 2)
            .i32(8, 2)
            .i32(12, 1)
            .i32(16, 1)
            .i32(20, 3)
            .i32(24, 4)
            .i32(28, 5)
            .i32(32, 6)
            .i32(36, 1),
        kRasConstraintSize, [&](const TQ_RASCONSTRAINT& from, TQ_RASCONSTRAINT& to) {
          to.band_numbers = from.band_numbers;  // a reader sets it after the image
        }));
  }
  {
    // Only the address of this empty COORDREF matters: it makes the last integer of the image, at
    // 380, a 1.
    COORDREF ref{};
    TQ_RASCOLINFO c{};
    std::memcpy(c.tag, "RaS", 4);
    c.raster_column_id = 7, c.creation_date = 1700000000, c.privileges = 30;
    c.minimum_id = 1, c.base_raster_column_id = 3, c.raster_column_mask = 0x100100;
    copy_text(c.description, "ortho"), copy_text(c.database_name, "DB");
    copy_text(c.owner, "GIS"), copy_text(c.table_name, "PARCELS");
    copy_text(c.raster_column, "IMAGE"), copy_text(c.config_keyword, "RASTER");
    c.coordref = &ref;
    Expected e(384);
    e.text(0, "RaS").i32(4, 7).text(8, "ortho").text(72, "DB").text(104, "GIS");
    e.text(136, "PARCELS").text(296, "IMAGE").i32(328, 1700000000).i32(332, 30);
    e.text(336, "RASTER").i32(368, 1).i32(372, 3).i32(376, 0x100100).i32(380, 1);
    all.push_back(make_case<TQ_RASCOLINFO>("TQ_RASCOLINFO", c, e, kRasColumnSize,
                                           [](const TQ_RASCOLINFO& from, TQ_RASCOLINFO& to) {
                                             keep_tag(from, to);
                                             // The decoder cannot make a pointer out of the 1 in
                                             // the image. Without this copy the record would be
                                             // encoded again with 0 at offset 380.
                                             to.coordref = from.coordref;
                                           }));
  }
  {
    // There is no connection behind this integer. Its address only serves as a non-null pointer,
    // for the 1 at offset 176, and must not be followed.
    int connection = 0;
    TQ_RASBANDINFO b{};
    std::memcpy(b.tag, "BnD", 4);
    b.band_id = 11, b.band_number = 2, b.creation_time = 100, b.modification_time = 200;
    // Both fields are packed words that travel as plain integers: the flags add up to 0x3A001 and
    // the pixel type to 0x400400, stored as 01 A0 03 00 and 00 04 40 00.
    b.band_flags = (3 << 16) | 0x8000 | 0x2000 | 1, b.pixel_type = (64 << 16) | (1 << 10);
    b.band_width = 1000, b.band_height = 600, b.tile_width = 128, b.tile_height = 64;
    b.tile_origin_x = 10.5, b.tile_origin_y = 20.25, b.raster_id = 5, b.raster_column_id = 7;
    b.extent = TQ_ENVELOPE{1, 2, 3, 4};
    copy_text(b.band_name, "red");
    b.connection = reinterpret_cast<TQ_CONNECTION*>(&connection);
    Expected e(184);
    e.text(0, "BnD").i32(4, 11).i32(8, 2).i32(12, 100).i32(16, 200);
    e.i32(20, (3 << 16) | 0x8000 | 0x2000 | 1).i32(24, (64 << 16) | (1 << 10));
    // tile_height ends at 44 and the next double needs a multiple of eight, so the tile origin
    // starts at 48.
    e.i32(28, 1000).i32(32, 600).i32(36, 128).i32(40, 64).f64(48, 10.5).f64(56, 20.25);
    e.i32(64, 5).i32(68, 7).f64(72, 1).f64(80, 2).f64(88, 3).f64(96, 4).text(104, "red");
    e.i32(176, 1);
    all.push_back(make_case<TQ_RASBANDINFO>("TQ_RASBANDINFO", b, e, kRasBandSize,
                                            [](const TQ_RASBANDINFO& from, TQ_RASBANDINFO& to) {
                                              keep_tag(from, to);
                                              to.connection = from.connection;
                                            }));
  }
  {
    // Serves as the target of both user_data and colormap; for the image it only counts that they
    // are not null.
    char colormap[10] = {};
    TQ_RASTERINFO info{};
    TQ_RASTERATTR a{};
    std::memcpy(a.tag, "AtR", 4);
    a.for_loading = 1, a.raster_column_id = 7, a.mask_mode = 1;
    // The callback is never called here. A lambda without captures converts to a function pointer,
    // which gives a non-null value to encode.
    a.callback = [](void*, void**, int*, void**, int*) { return 0; };
    a.user_data = colormap;
    a.tile_width = 128, a.tile_height = 64, a.image_width = 1000, a.image_height = 600;
    a.band_count = 3, a.pixel_type = 64, a.compression_type = 1, a.max_level = 4;
    a.skip_level_1 = 1, a.pyramid_set = 1, a.colormap_length = 10, a.colormap = colormap;
    a.interpolation = 2, a.raster_info = &info;
    a.extent = TQ_ENVELOPE{0.5, 1.5, 999.5, 600.5};
    a.tile_origin_x = 0.5, a.tile_origin_y = 600.5;
    Expected e(160);
    // Nine integers in this image are 1: five are plain fields set to 1, and four stand for the
    // pointers callback, user_data, colormap and raster_info. The length of the colormap, 10,
    // travels at offset 80, but its bytes do not.
    e.text(0, "AtR").i32(4, 1).i32(16, 7).i32(20, 1).i32(24, 1).i32(28, 1).i32(36, 128);
    e.i32(40, 64).i32(44, 1000).i32(48, 600).i32(52, 3).i32(56, 64).i32(60, 1).i32(64, 4);
    e.i32(68, 1).i32(76, 1).i32(80, 10).i32(84, 1).i32(88, 2).i32(100, 1);
    e.f64(112, 0.5).f64(120, 1.5).f64(128, 999.5).f64(136, 600.5).f64(144, 0.5).f64(152, 600.5);
    all.push_back(make_case<TQ_RASTERATTR>("TQ_RASTERATTR", a, e, kRasterAttrSize,
                                           [](const TQ_RASTERATTR& from, TQ_RASTERATTR& to) {
                                             // All four pointers have to be handed over; each one
                                             // left null would turn its 1 into 0 in the second
                                             // image.
                                             to.callback = from.callback;
                                             to.user_data = from.user_data;
                                             to.colormap = from.colormap;
                                             to.raster_info = from.raster_info;
                                           }));
  }
  {
    std::uint8_t lineage[4] = {0x03, 0x00, 0xA4, 0x01};
    TQ_STATEINFO s{};
    std::memcpy(s.tag, "StA", 4);
    // The image carries the length 2 at offset 48 and a 1 at 52 for the pointer, but none of the
    // lineage bytes.
    s.state_id = 200, s.creation_time = 1000, s.closing_time = 2000, s.lineage_length = 2;
    s.lineage = lineage;
    copy_text(s.owner, "EDITOR");
    all.push_back(make_case<TQ_STATEINFO>(
        "TQ_STATEINFO", s,
        Expected(56)
            .text(0, "StA")
            .i32(4, 200)
            .text(8, "EDITOR")
            .i32(40, 1000)
            .i32(44, 2000)
            .i32(48, 2)
            .i32(52, 1),
        kStateSize, [](const TQ_STATEINFO& from, TQ_STATEINFO& to) { to.lineage = from.lineage; }));
  }
  {
    // The counterpart with a null lineage: offset 52 has to be 0, and the tag is the only nonzero
    // content. Nothing is kept, so the tag must come back through the decoder.
    TQ_STATEINFO s{};
    std::memcpy(s.tag, "StA", 4);
    all.push_back(
        make_case("TQ_STATEINFO without lineage", s, Expected(56).text(0, "StA"), kStateSize));
  }
  {
    TQ_VERSIONINFO v{};
    std::memcpy(v.tag, "VeR", 4);
    copy_text(v.name, "DEFAULT"), copy_text(v.owner, "VEK");
    // The status has its top bit set, so it is written down with u32; its bytes are 01 00 00 80.
    v.version_id = 1, v.status = 0x80000001u, v.state_id = 300;
    copy_text(v.description, "main line"), copy_text(v.parent_name, "ROOT");
    copy_text(v.parent_owner, "SYS");
    v.parent_version_id = 9, v.creation_time = 1234;
    all.push_back(make_case("TQ_VERSIONINFO", v,
                            Expected(280)
                                .text(0, "VeR")
                                .text(4, "DEFAULT")
                                .text(68, "VEK")
                                .i32(100, 1)
                                .u32(104, 0x80000001u)
                                .i32(108, 300)
                                .text(112, "main line")
                                .text(176, "ROOT")
                                .text(240, "SYS")
                                .i32(272, 9)
                                .i32(276, 1234),
                            kVersionSize));
  }
  {
    char name[] = "color";
    char value[] = "red";
    // The names and values are arrays of one string each, to match property_count. The strings
    // stay out of the image, where the three ones from 172 on are the count and the two pointers.
    char* names[] = {name};
    char* values[] = {value};
    TQ_LOCATORINFO l{};
    std::memcpy(l.tag, "LoC", 4);
    l.locator_id = 17, l.type = 3, l.property_count = 1;
    l.property_names = names, l.property_values = values;
    copy_text(l.name, "loc"), copy_text(l.owner, "GIS"), copy_text(l.category, "cat");
    copy_text(l.description, "a locator");
    all.push_back(make_case<TQ_LOCATORINFO>(
        "TQ_LOCATORINFO", l,
        Expected(184)
            .text(0, "LoC")
            .i32(4, 17)
            .text(8, "loc")
            .text(40, "GIS")
            .text(72, "cat")
            .i32(104, 3)
            .text(108, "a locator")
            .i32(172, 1)
            .i32(176, 1)
            .i32(180, 1),
        kLocatorSize, [](const TQ_LOCATORINFO& from, TQ_LOCATORINFO& to) {
          keep_tag(from, to);
          to.property_names = from.property_names, to.property_values = from.property_values;
        }));
  }
  {
    TQ_LAYER_LOCKS l{};
    copy_text(l.user_name, "ANNA");
    // The lock type ends at 40, already a multiple of eight, so the area follows without a gap and
    // ends the image at 72.
    l.lock_type = 2, l.area = TQ_ENVELOPE{-1.0, -2.0, 1.0, 2.0};
    all.push_back(make_case(
        "TQ_LAYER_LOCKS", l,
        Expected(72).text(0, "ANNA").i32(36, 2).f64(40, -1.0).f64(48, -2.0).f64(56, 1.0).f64(64,
                                                                                             2.0),
        kLayerLockSize));
  }
  {
    TQ_TABLE_LOCK t{};
    copy_text(t.user_name, "BEN");
    t.lock_type = 1;
    all.push_back(
        make_case("TQ_TABLE_LOCK", t, Expected(40).text(0, "BEN").i32(36, 1), kTableLockSize));
    // A version lock has the same 40-byte layout as a table lock, a name at 0 and an integer at
    // 36, and is sized by the same constant.
    TQ_VERSION_LOCK v{};
    copy_text(v.user_name, "CAT");
    v.lock_mode = 4;
    all.push_back(
        make_case("TQ_VERSION_LOCK", v, Expected(40).text(0, "CAT").i32(36, 4), kTableLockSize));
  }
  {
    TQ_OBJECTLOCKINFO o{};
    o.reserved = 77, o.server_pid = 12345, o.object_id = 8, o.object_type = 9;
    // The lock type is a 16-bit field at 52. Its -2 must fill just two bytes, FE FF; 54 and 55
    // stay zero, so a sign extended to 32 bits would fail.
    o.application_id = 1001, o.lock_type = -2;
    copy_text(o.owner, "DAN");
    all.push_back(make_case("TQ_OBJECTLOCKINFO", o,
                            Expected(56)
                                .i32(0, 77)
                                .i32(4, 12345)
                                .text(8, "DAN")
                                .i32(40, 8)
                                .i32(44, 9)
                                .i32(48, 1001)
                                .i16(52, -2),
                            kObjectLockSize));
  }
  {
    TQ_COLUMN_DEF d{};
    copy_text(d.column_name, "NAME");
    // decimal_digits is 16 bits wide at 40, followed by two zero bytes, so nulls_allowed starts at
    // 44. row_id_type at 48 is 16 bits wide too and fills the image up to 52 with two more zeros.
    d.column_type = 5, d.size = 40, d.decimal_digits = -1, d.nulls_allowed = 1;
    d.row_id_type = 2;
    all.push_back(make_case(
        "TQ_COLUMN_DEF", d,
        Expected(52).text(0, "NAME").i32(32, 5).i32(36, 40).i16(40, -1).i32(44, 1).i16(48, 2),
        kColumnDefSize));
  }
  all.push_back(make_case("TQ_INPUT_DESC", TQ_INPUT_DESC{4, 8}, Expected(8).i32(0, 4).i32(4, 8),
                          kInputDescSize));
  {
    TQ_REGINFO r{};
    std::memcpy(r.tag, "ReG", 4);
    // A date above 2147483647, the largest signed 32-bit value, shows that it is carried as
    // unsigned.
    r.registration_id = 12, r.object_flags = 0x29, r.registration_date = 3000000000u;
    r.permissions = -1, r.minimum_id = 1;
    copy_text(r.owner, "GIS"), copy_text(r.table_name, "PARCELS");
    copy_text(r.rowid_column, "OBJECTID"), copy_text(r.description, "parcels");
    copy_text(r.config_keyword, "DEFAULTS"), copy_text(r.imv_view_name, "PARCELS_MV");
    all.push_back(make_case("TQ_REGINFO", r,
                            Expected(536)
                                .text(0, "ReG")
                                .i32(4, 12)
                                .text(40, "GIS")
                                .text(72, "PARCELS")
                                .text(232, "OBJECTID")
                                .text(264, "parcels")
                                .i32(328, 0x29)
                                .u32(332, 3000000000u)
                                .i32(336, -1)
                                .text(340, "DEFAULTS")
                                .u32(372, 1)
                                .text(376, "PARCELS_MV"),
                            kRegistrationSize));
    TQ_LOGINFO l{};
    std::memcpy(l.tag, "LoG", 4);
    copy_text(l.name, "GIS.MYLOG"), copy_text(l.target_table, "GIS.PARCELS");
    copy_text(l.target_column, "SHAPE");
    l.registration_id = 12, l.logfile_id = 3, l.logfile_data_id = 4, l.flags = 5;
    // The registration record from above is embedded whole, starting at 512. Each of its offsets
    // moves by that much: the owner from 40 to 552, the table from 72 to 584, the view name from
    // 376 to 888. The total is 512 + 536 = 1048 bytes, so a change to the registration layout
    // changes this image too.
    l.session_tag = 6, l.layer_id = 7, l.registration = r;
    all.push_back(make_case("TQ_LOGINFO", l,
                            Expected(1048)
                                .text(0, "LoG")
                                .text(4, "GIS.MYLOG")
                                .text(230, "GIS.PARCELS")
                                .text(456, "SHAPE")
                                .i32(488, 12)
                                .i32(492, 3)
                                .i32(496, 4)
                                .u32(500, 5)
                                .i32(504, 6)
                                .i32(508, 7)
                                .text(512, "ReG")
                                .i32(516, 12)
                                .text(552, "GIS")
                                .text(584, "PARCELS")
                                .text(744, "OBJECTID")
                                .text(776, "parcels")
                                .i32(840, 0x29)
                                .u32(844, 3000000000u)
                                .i32(848, -1)
                                .text(852, "DEFAULTS")
                                .u32(884, 1)
                                .text(888, "PARCELS_MV"),
                            kLogfileSize));
  }
  {
    char text[] = "GEOGCS";
    COORDREF r{};
    // The thirteen doubles lie without gaps from 8 to 111, in the order in which they are assigned
    // here. falsem is 0, so its place at 80 cannot be told from an unset one.
    r.tag = 0x11, r.reserved = 0, r.falsex = -180, r.falsey = -90, r.xyunits = 1e6;
    r.xycround = 1e-6, r.xyhalfsu = 5e-7, r.falsez = -1000, r.zunits = 10, r.zcround = 0.1;
    r.zhalfsu = 0.05, r.falsem = 0, r.munits = 100, r.mcround = 0.01, r.mhalfsu = 0.005;
    r.srtext = text, r.srid = 4326;
    Expected e(128);
    e.i32(0, 0x11).f64(8, -180).f64(16, -90).f64(24, 1e6).f64(32, 1e-6).f64(40, 5e-7);
    e.f64(48, -1000).f64(56, 10).f64(64, 0.1).f64(72, 0.05).f64(80, 0).f64(88, 100);
    e.f64(96, 0.01).f64(104, 0.005).i32(116, 1).i32(120, 4326);
    all.push_back(make_case<COORDREF>(
        "COORDREF", r, e, kCoordrefSize,
        [](const COORDREF& from, COORDREF& to) { to.tag = from.tag, to.srtext = from.srtext; }));
    TQ_LAYERINFO l{};
    std::memcpy(l.tag, "LaY", 4);
    l.layer_id = 3, l.envelope = TQ_ENVELOPE{1, 2, 3, 4};
    copy_text(l.description, "roads");
    // The third grid size would be at 120. Being zero it needs no entry in the expected image, and
    // the flags follow at 128.
    l.grid_sizes[0] = 1000, l.grid_sizes[1] = 5000, l.grid_sizes[2] = 0;
    l.layer_flags = 0x10000002;
    copy_text(l.database_name, "DB"), copy_text(l.owner, "GIS"), copy_text(l.table_name, "ROADS");
    copy_text(l.spatial_column, "SHAPE"), copy_text(l.config_keyword, "DEFAULTS");
    l.creation_date = 100, l.privileges = 30, l.optimal_array_size = 250, l.stats_date = 200;
    // The coordinate reference built above is used for its address only; it shows up as the 1 at
    // offset 440, next to the 1 of minimum_id at 436.
    l.minimum_id = 1, l.coordref = &r, l.layer_mask = 0x40, l.base_layer_id = 9;
    Expected le(456);
    le.text(0, "LaY").i32(4, 3).f64(8, 1).f64(16, 2).f64(24, 3).f64(32, 4).text(40, "roads");
    le.f64(104, 1000).f64(112, 5000).i32(128, 0x10000002).text(132, "DB").text(164, "GIS");
    le.text(196, "ROADS").text(356, "SHAPE").i32(388, 100).i32(392, 30).text(396, "DEFAULTS");
    le.i32(428, 250).i32(432, 200).i32(436, 1).i32(440, 1).i32(444, 0x40).i32(448, 9);
    all.push_back(make_case<TQ_LAYERINFO>("TQ_LAYERINFO", l, le, kLayerSize,
                                          [](const TQ_LAYERINFO& from, TQ_LAYERINFO& to) {
                                            keep_tag(from, to);
                                            to.coordref = from.coordref;
                                          }));
    TQ_SPATIALREFINFO sr{};
    std::memcpy(sr.tag, "SrF", 4);
    // Two identifiers travel: srid at 4 and auth_srid at 328. The reference behind coordref keeps
    // its own srid, which is not in this image.
    sr.srid = 7, sr.auth_srid = 4326, sr.coordref = &r;
    copy_text(sr.description, "wgs84"), copy_text(sr.auth_name, "EPSG");
    all.push_back(make_case<TQ_SPATIALREFINFO>(
        "TQ_SPATIALREFINFO", sr,
        Expected(336)
            .text(0, "SrF")
            .i32(4, 7)
            .text(8, "wgs84")
            .text(72, "EPSG")
            .i32(328, 4326)
            .i32(332, 1),
        kSpatialRefSize, [](const TQ_SPATIALREFINFO& from, TQ_SPATIALREFINFO& to) {
          keep_tag(from, to);
          to.coordref = from.coordref;
        }));
    // The points and z values are left out, because this image is the header of the shape alone.
    POINT pts[2] = {{1, 2}, {3, 4}};
    std::int32_t zs[2] = {5, 6};
    FEATURE_STRUCT f{};
    f.tag = 0x22, f.srid = 8, f.fid = 1001, f.numofpts = 2, f.entity = 2;
    f.envelope = ENVELOPE{1, 2, 3, 4}, f.minz = 5, f.maxz = 6, f.minm = 7, f.maxm = 8;
    // m is left null, so the three pointer places from 72 on read 1, 1, 0.
    f.area = 0.5, f.length = 2.75, f.points = pts, f.z = zs, f.alloc_pts = 2, f.calc_flags = 3;
    f.coordref = &r;
    Expected fe(96);
    // entity is a 16-bit value at 16. The envelope needs a multiple of four and starts at 20,
    // which leaves two zero bytes.
    fe.i32(0, 0x22).i32(4, 8).i32(8, 1001).i32(12, 2).i16(16, 2).i32(20, 1).i32(24, 2);
    fe.i32(28, 3).i32(32, 4).i32(36, 5).i32(40, 6).i32(44, 7).i32(48, 8).f64(56, 0.5);
    fe.f64(64, 2.75).i32(72, 1).i32(76, 1).i32(80, 0).i32(84, 2).i32(88, 3).i32(92, 1);
    all.push_back(make_case<FEATURE_STRUCT>("FEATURE_STRUCT header", f, fe, kShapeHeaderSize,
                                            [](const FEATURE_STRUCT& from, FEATURE_STRUCT& to) {
                                              to.tag = from.tag, to.points = from.points;
                                              to.z = from.z, to.m = from.m;
                                              // alloc_pts has to be copied although it is a plain
                                              // number: the encoder writes it at 84, but the
                                              // decoder does not take it over from the image.
                                              to.alloc_pts = from.alloc_pts;
                                              to.coordref = from.coordref;
                                            }));
  }
  return all;
}

TEST(NativeImages, EncodeToTheWrittenDownImagesAndDecodeBack) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    // EXPECT rather than ASSERT lets the loop go on, so one run reports every record that differs;
    // the trace gives its name.
    EXPECT_EQ(c.encoded, c.expected);
    EXPECT_EQ(c.reencoded, c.expected);
  }
}

TEST(NativeImages, OlderColumnDefinitionHasNoRowIdTypeAndReadsAsNone) {
  TQ_COLUMN_DEF d{};
  copy_text(d.column_name, "ID");
  // row_id_type is set to show that it gets lost: it belongs at offset 48, just past the end of
  // the older image.
  d.column_type = 2, d.size = 4, d.nulls_allowed = 0, d.row_id_type = 1;
  // The length of the buffer is what selects the older layout; the encode call is the same as for
  // the current one.
  std::vector<std::uint8_t> image(kColumnDefOldSize);
  encode(d, std::span(image));
  EXPECT_EQ(image, Expected(48).text(0, "ID").i32(32, 2).i32(36, 4).bytes());
  TQ_COLUMN_DEF back{};
  // Starts from a value other than none, so the check below proves that the decoder writes the
  // field and does not merely leave it alone.
  back.row_id_type = 1;
  decode(std::span<const std::uint8_t>(image), back);
  EXPECT_EQ(back.row_id_type, TQ_ROWID_NONE);
  EXPECT_STREQ(back.column_name, "ID");
}

TEST(NativeImages, OlderReleaseMovesItsFieldsIntoTheCurrentRecord) {
  // In the older layout the description takes 64 bytes, from 12 to 75, and the release number
  // follows at 76 instead of 108. The two layouts agree only up to the start of the text.
  const auto old =
      Expected(80).i32(0, 3).i32(4, 2).i32(8, 1).text(12, "Old release").i32(76, 30201);
  RELEASE r;
  // Filling the record with a visible character exposes every byte the decoder leaves unwritten.
  std::memset(&r, 'x', sizeof r);
  decode_release_old(std::span<const std::uint8_t>(old.bytes()), r);
  EXPECT_EQ(r.major, 3);
  EXPECT_EQ(r.minor, 2);
  EXPECT_EQ(r.bug_fix, 1);
  EXPECT_STREQ(r.description, "Old release");
  // The last byte of the longer current field lies beyond the 64 bytes that were sent, so it is
  // zero only if the decoder clears the rest of the field.
  EXPECT_EQ(r.description[95], '\0');
  EXPECT_EQ(r.release_number, 30201);
}

TEST(NativeImages, OlderLayerAndCoordinateReferenceDecodeTheAddedFieldsAsZero) {
  TQ_LAYERINFO l{};
  // Both added fields start nonzero, so that reading zero afterwards means the decoder reset them.
  l.layer_mask = 5, l.base_layer_id = 6;
  // The older image is 448 bytes against 456 now. base_layer_id is at 448 in the current layout,
  // so reading it from here would run past the end.
  const auto layer = Expected(448).i32(4, 12).i32(436, 1);
  decode(std::span<const std::uint8_t>(layer.bytes()), l);
  EXPECT_EQ(l.layer_id, 12);
  EXPECT_EQ(l.layer_mask, 0);
  EXPECT_EQ(l.base_layer_id, 0);
  COORDREF r{};
  r.srid = 4326;
  // The current layout has srid at 120, exactly where this older image stops; xyunits keeps its
  // offset 24.
  const auto ref = Expected(120).f64(24, 100.0);
  decode(std::span<const std::uint8_t>(ref.bytes()), r);
  EXPECT_EQ(r.xyunits, 100.0);
  EXPECT_EQ(r.srid, 0);
}

TEST(NativeImages, UnterminatedTextFromAPeerIsCutInsideItsField) {
  // The two texts fill their fields to the last byte: 64 characters from 4 to 67 and 32 from 68 to
  // 99. There is no zero between them, so a plain copy would let the name run on into the owner.
  auto image =
      Expected(280).text(0, "VeR").text(4, std::string(64, 'n')).text(68, std::string(32, 'o'));
  TQ_VERSIONINFO v{};
  decode(std::span<const std::uint8_t>(image.bytes()), v);
  // The last byte of each field is given up for the terminator, which leaves 64 - 1 and 32 - 1
  // characters.
  EXPECT_EQ(std::strlen(v.name), 63u);
  EXPECT_EQ(std::strlen(v.owner), 31u);
}

}  // namespace
}  // namespace vek::ch::image
