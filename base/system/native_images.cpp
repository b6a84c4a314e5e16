// Field-by-field encoders and decoders of the native record images. Offsets are those of
// the images (docs/formats/native_images.md), not of the in-memory records.
#include "base/system/native_images.h"

namespace vek::ch::image {

// Translates records to and from fixed byte images, one encode and decode pair per record type. An
// encoder wraps the target in Out, which clears it before the fields are stored at their offsets;
// the decoder reads the same offsets through In, so a change to one side needs the same change on
// the other. Most pairs cut the span to the image size, and the caller must supply at least that
// many bytes because first does not check. Four pairs (column, coordinate reference, layer and
// filter) use the whole span instead, and its size selects the older or the current form.
void encode(const POINT3D& v, Bytes out) {
  Out o(out.first(kPoint3dSize));
  o.i32(0, v.x), o.i32(4, v.y), o.i32(8, v.z);
}
void decode(ConstBytes in, POINT3D& v) {
  In i(in.first(kPoint3dSize));
  v.x = i.i32(0), v.y = i.i32(4), v.z = i.i32(8);
}

// These corners are four 32-bit integers, 16 bytes in all; the envelope helpers of Out and In
// handle the double version of 32 bytes.
void encode(const ENVELOPE& v, Bytes out) {
  Out o(out.first(kEnvelopeSize));
  o.i32(0, v.minx), o.i32(4, v.miny), o.i32(8, v.maxx), o.i32(12, v.maxy);
}
void decode(ConstBytes in, ENVELOPE& v) {
  In i(in.first(kEnvelopeSize));
  v.minx = i.i32(0), v.miny = i.i32(4), v.maxx = i.i32(8), v.maxy = i.i32(12);
}

void encode(const TQ_DATETIME& v, Bytes out) {
  Out o(out.first(kDateSize));
  // The order of this array is the layout: entry k lies at 4 * k, so tm_year, entry 5, is at 20.
  // Reordering it changes the image.
  const std::int32_t fields[9] = {v.tm_sec,  v.tm_min,  v.tm_hour, v.tm_mday, v.tm_mon,
                                  v.tm_year, v.tm_wday, v.tm_yday, v.tm_isdst};
  for (std::size_t k = 0; k < 9; ++k) o.i32(4 * k, fields[k]);
}
void decode(ConstBytes in, TQ_DATETIME& v) {
  In i(in.first(kDateSize));
  // Holds pointers in the encoder's order, so one loop can store the words into separate members.
  std::int32_t* fields[9] = {&v.tm_sec,  &v.tm_min,  &v.tm_hour, &v.tm_mday, &v.tm_mon,
                             &v.tm_year, &v.tm_wday, &v.tm_yday, &v.tm_isdst};
  for (std::size_t k = 0; k < 9; ++k) *fields[k] = i.i32(4 * k);
}

// The description fills bytes 12 to 107, which puts the release number at 108 and ends the image
// at 112.
void encode(const RELEASE& v, Bytes out) {
  Out o(out.first(kReleaseSize));
  o.i32(0, v.major), o.i32(4, v.minor), o.i32(8, v.bug_fix);
  o.bytes(12, v.description, 96);
  o.i32(108, v.release_number);
}
void decode(ConstBytes in, RELEASE& v) {
  In i(in.first(kReleaseSize));
  v.major = i.i32(0), v.minor = i.i32(4), v.bug_fix = i.i32(8);
  i.text(12, v.description, 96);
  v.release_number = i.i32(108);
}
// Differs from the current form in the description, 64 bytes in place of 96, which moves the
// release number to 76.
void decode_release_old(ConstBytes in, RELEASE& v) {
  In i(in.first(kReleaseOldSize));
  v.major = i.i32(0), v.minor = i.i32(4), v.bug_fix = i.i32(8);
  // Only 64 bytes are copied below, so without this the rest of the field would keep what the
  // receiver held before.
  std::memset(v.description, 0, sizeof v.description);
  i.text(12, v.description, 64);
  v.release_number = i.i32(76);
}

namespace {
// Each level takes 13 words, or 52 bytes: 264 + 52 = 316, 316 + 52 = 368, and 368 + 52 = 420, the
// size of the image.
constexpr std::size_t kGridStatsAt[3] = {264, 316, 368};

// Writes one level relative to at. The eight groups cover at + 8 to at + 39, so the next word is
// at + 40.
void encode_grid(Out& o, std::size_t at, const TQ_GRID_STATS& g) {
  o.i32(at, g.features), o.i32(at + 4, g.index_records);
  for (std::size_t k = 0; k < 8; ++k) o.i32(at + 8 + 4 * k, g.groups[k]);
  o.i32(at + 40, g.max_features_per_cell), o.i32(at + 44, g.grid_cells);
  o.i32(at + 48, g.features_in_one_cell);
}
void decode_grid(const In& i, std::size_t at, TQ_GRID_STATS& g) {
  g.features = i.i32(at), g.index_records = i.i32(at + 4);
  for (std::size_t k = 0; k < 8; ++k) g.groups[k] = i.i32(at + 8 + 4 * k);
  g.max_features_per_cell = i.i32(at + 40), g.grid_cells = i.i32(at + 44);
  g.features_in_one_cell = i.i32(at + 48);
}
}  // namespace

// The two texts end at 258 and grid_levels starts at 260, leaving two zero bytes that align it.
void encode(const S_INDEX_STATS& v, Bytes out) {
  Out o(out.first(kIndexStatsSize));
  o.bytes(0, v.table_name, 226), o.bytes(226, v.spatial_column, 32);
  o.i32(260, v.grid_levels);
  // All three levels are written whatever grid_levels says, so the image keeps its fixed size.
  for (std::size_t k = 0; k < 3; ++k) encode_grid(o, kGridStatsAt[k], v.levels[k]);
}
void decode(ConstBytes in, S_INDEX_STATS& v) {
  In i(in.first(kIndexStatsSize));
  i.text(0, v.table_name, 226), i.text(226, v.spatial_column, 32);
  v.grid_levels = i.i32(260);
  for (std::size_t k = 0; k < 3; ++k) decode_grid(i, kGridStatsAt[k], v.levels[k]);
}

void encode(const LAYER_STATS& v, Bytes out) {
  Out o(out.first(kLayerStatsSize));
  // The eleven words end at 44. The envelope starts at 48 so that its doubles lie on a multiple of
  // 8, and bytes 44 to 47 stay zero.
  const std::int32_t counts[11] = {
      v.layer_id,   v.nil_count,        v.point_count,       v.multipoint_count,
      v.line_count, v.multiline_count,  v.simple_line_count, v.multi_simple_line_count,
      v.area_count, v.multi_area_count, v.total_count};
  for (std::size_t k = 0; k < 11; ++k) o.i32(4 * k, counts[k]);
  o.envelope(48, v.envelope);
  o.i32(80, v.last_modified), o.i32(84, v.min_fid), o.i32(88, v.max_fid);
  o.i32(92, v.min_points), o.i32(96, v.max_points);
  const double measures[7] = {v.min_area,       v.max_area,     v.min_length,    v.max_length,
                              v.average_points, v.average_area, v.average_length};
  // The words before end at 100, and the doubles begin at 104 for alignment. The last, k = 6, lies
  // at 152 and closes the image at 160.
  for (std::size_t k = 0; k < 7; ++k) o.f64(104 + 8 * k, measures[k]);
}
void decode(ConstBytes in, LAYER_STATS& v) {
  In i(in.first(kLayerStatsSize));
  std::int32_t* counts[11] = {
      &v.layer_id,   &v.nil_count,        &v.point_count,       &v.multipoint_count,
      &v.line_count, &v.multiline_count,  &v.simple_line_count, &v.multi_simple_line_count,
      &v.area_count, &v.multi_area_count, &v.total_count};
  for (std::size_t k = 0; k < 11; ++k) *counts[k] = i.i32(4 * k);
  v.envelope = i.envelope(48);
  v.last_modified = i.i32(80), v.min_fid = i.i32(84), v.max_fid = i.i32(88);
  v.min_points = i.i32(92), v.max_points = i.i32(96);
  // Must list the members in the same order as measures in the encoder; since they are all
  // doubles, a swap would compile and exchange values silently.
  double* measures[7] = {&v.min_area,       &v.max_area,     &v.min_length,    &v.max_length,
                         &v.average_points, &v.average_area, &v.average_length};
  for (std::size_t k = 0; k < 7; ++k) *measures[k] = i.f64(104 + 8 * k);
}

void encode(const TQ_METADATAINFO& v, Bytes out) {
  Out o(out.first(kMetadataSize));
  o.bytes(0, v.tag, 4);
  o.i32(4, v.record_id);
  o.bytes(8, v.object_name, 160), o.bytes(168, v.object_owner, 32);
  o.i32(200, v.object_type);
  // value has an odd length of 255, so description starts at 523. That offset is unaligned, which
  // does no harm as fields are copied bytewise; one zero byte at 587 then brings the date to 588.
  o.bytes(204, v.class_name, 32), o.bytes(236, v.property, 32), o.bytes(268, v.value, 255);
  o.bytes(523, v.description, 64);
  o.u32(588, v.modification_date);
}
// The tag bytes at 0 are skipped on purpose, so the record must have its tag before or get it from
// the caller.
void decode(ConstBytes in, TQ_METADATAINFO& v) {
  In i(in.first(kMetadataSize));
  v.record_id = i.i32(4);
  i.text(8, v.object_name, 160), i.text(168, v.object_owner, 32);
  v.object_type = i.i32(200);
  i.text(204, v.class_name, 32), i.text(236, v.property, 32), i.text(268, v.value, 255);
  i.text(523, v.description, 64);
  v.modification_date = i.u32(588);
}

void encode(const TQ_RASTERINFO& v, Bytes out) {
  Out o(out.first(kRasterInfoSize));
  o.bytes(0, v.tag, 4);
  o.i32(4, v.raster_id), o.i32(8, v.raster_column_id);
  o.bytes(12, v.description, 64);
}
void decode(ConstBytes in, TQ_RASTERINFO& v) {
  In i(in.first(kRasterInfoSize));
  v.raster_id = i.i32(4), v.raster_column_id = i.i32(8);
  i.text(12, v.description, 64);
}

// Slot 12 only tells whether band_numbers was set. The decoder does not read it, so a caller who
// needs that answer must take it from the image.
void encode(const TQ_RASCONSTRAINT& v, Bytes out) {
  Out o(out.first(kRasConstraintSize));
  o.bytes(0, v.tag, 4);
  o.i32(4, v.pyramid_level), o.i32(8, v.band_count);
  o.presence(12, v.band_numbers);
  o.i32(16, v.envelope_set);
  o.i32(20, v.min_tile_column), o.i32(24, v.min_tile_row);
  o.i32(28, v.max_tile_column), o.i32(32, v.max_tile_row);
  o.i32(36, v.interleave);
}
// Unlike the metadata and raster decoders, this one takes the tag from the image. band_count is
// replaced while band_numbers is not, so until the caller fills the array the two may not match.
void decode(ConstBytes in, TQ_RASCONSTRAINT& v) {
  In i(in.first(kRasConstraintSize));
  i.bytes(0, v.tag, 4);
  v.pyramid_level = i.i32(4), v.band_count = i.i32(8);
  v.envelope_set = i.i32(16);
  v.min_tile_column = i.i32(20), v.min_tile_row = i.i32(24);
  v.max_tile_column = i.i32(28), v.max_tile_row = i.i32(32);
  v.interleave = i.i32(36);
}

// The owner ends at 40, followed by three words and the lineage slot at 52, which closes the image
// at 56.
void encode(const TQ_STATEINFO& v, Bytes out) {
  Out o(out.first(kStateSize));
  o.bytes(0, v.tag, 4);
  o.i32(4, v.state_id);
  o.bytes(8, v.owner, 32);
  o.i32(40, v.creation_time), o.i32(44, v.closing_time), o.i32(48, v.lineage_length);
  o.presence(52, v.lineage);
}
void decode(ConstBytes in, TQ_STATEINFO& v) {
  In i(in.first(kStateSize));
  i.bytes(0, v.tag, 4);
  v.state_id = i.i32(4);
  i.text(8, v.owner, 32);
  // lineage_length now describes the sender's lineage, not whatever the receiver's pointer refers
  // to.
  v.creation_time = i.i32(40), v.closing_time = i.i32(44), v.lineage_length = i.i32(48);
}

// The fields follow one another without padding: the parent texts run from 176 to 271, and the two
// last words end at 280. status is unsigned, unlike the words around it.
void encode(const TQ_VERSIONINFO& v, Bytes out) {
  Out o(out.first(kVersionSize));
  o.bytes(0, v.tag, 4);
  o.bytes(4, v.name, 64), o.bytes(68, v.owner, 32);
  o.i32(100, v.version_id), o.u32(104, v.status), o.i32(108, v.state_id);
  o.bytes(112, v.description, 64), o.bytes(176, v.parent_name, 64);
  o.bytes(240, v.parent_owner, 32);
  o.i32(272, v.parent_version_id), o.i32(276, v.creation_time);
}
void decode(ConstBytes in, TQ_VERSIONINFO& v) {
  In i(in.first(kVersionSize));
  i.bytes(0, v.tag, 4);
  i.text(4, v.name, 64), i.text(68, v.owner, 32);
  v.version_id = i.i32(100), v.status = i.u32(104), v.state_id = i.i32(108);
  i.text(112, v.description, 64), i.text(176, v.parent_name, 64);
  i.text(240, v.parent_owner, 32);
  v.parent_version_id = i.i32(272), v.creation_time = i.i32(276);
}

void encode(const TQ_LOCATORINFO& v, Bytes out) {
  Out o(out.first(kLocatorSize));
  o.bytes(0, v.tag, 4);
  o.i32(4, v.locator_id);
  o.bytes(8, v.name, 32), o.bytes(40, v.owner, 32), o.bytes(72, v.category, 32);
  o.i32(104, v.type);
  o.bytes(108, v.description, 64);
  // One count serves both property arrays, whose presence is sent separately at 176 and 180.
  o.i32(172, v.property_count);
  o.presence(176, v.property_names), o.presence(180, v.property_values);
}
void decode(ConstBytes in, TQ_LOCATORINFO& v) {
  In i(in.first(kLocatorSize));
  v.locator_id = i.i32(4);
  i.text(8, v.name, 32), i.text(40, v.owner, 32), i.text(72, v.category, 32);
  v.type = i.i32(104);
  i.text(108, v.description, 64);
  // The count changes while both array pointers stay, so the caller has to provide arrays for the
  // new count before using them.
  v.property_count = i.i32(172);
}

// The first 40 bytes match the table lock image; the area follows as four doubles, 40 + 32 = 72.
void encode(const TQ_LAYER_LOCKS& v, Bytes out) {
  Out o(out.first(kLayerLockSize));
  o.bytes(0, v.user_name, 36), o.i32(36, v.lock_type), o.envelope(40, v.area);
}
void decode(ConstBytes in, TQ_LAYER_LOCKS& v) {
  In i(in.first(kLayerLockSize));
  i.text(0, v.user_name, 36), v.lock_type = i.i32(36), v.area = i.envelope(40);
}

void encode(const TQ_TABLE_LOCK& v, Bytes out) {
  Out o(out.first(kTableLockSize));
  o.bytes(0, v.user_name, 36), o.i32(36, v.lock_type);
}
void decode(ConstBytes in, TQ_TABLE_LOCK& v) {
  In i(in.first(kTableLockSize));
  i.text(0, v.user_name, 36), v.lock_type = i.i32(36);
}

// Shares the 40-byte size and offsets of the table lock, with lock_mode in the place of lock_type.
// Changing kTableLockSize therefore affects both records.
void encode(const TQ_VERSION_LOCK& v, Bytes out) {
  Out o(out.first(kTableLockSize));
  o.bytes(0, v.user_name, 36), o.i32(36, v.lock_mode);
}
void decode(ConstBytes in, TQ_VERSION_LOCK& v) {
  In i(in.first(kTableLockSize));
  i.text(0, v.user_name, 36), v.lock_mode = i.i32(36);
}

void encode(const TQ_OBJECTLOCKINFO& v, Bytes out) {
  Out o(out.first(kObjectLockSize));
  o.i32(0, v.reserved), o.i32(4, v.server_pid);
  o.bytes(8, v.owner, 32);
  o.i32(40, v.object_id), o.i32(44, v.object_type), o.i32(48, v.application_id);
  // A 2-byte value in the last word; bytes 54 and 55 stay zero and fill the image up to 56.
  o.i16(52, v.lock_type);
}
void decode(ConstBytes in, TQ_OBJECTLOCKINFO& v) {
  In i(in.first(kObjectLockSize));
  v.reserved = i.i32(0), v.server_pid = i.i32(4);
  i.text(8, v.owner, 32);
  v.object_id = i.i32(40), v.object_type = i.i32(44), v.application_id = i.i32(48);
  v.lock_type = i.i16(52);
}

void encode(const TQ_COLUMN_DEF& v, Bytes out) {
  // Takes the whole span, and clears all of it, so the caller must pass exactly the size of the
  // form it wants.
  Out o(out);
  o.bytes(0, v.column_name, 32);
  o.i32(32, v.column_type), o.i32(36, v.size), o.i16(40, v.decimal_digits);
  o.i32(44, v.nulls_allowed);
  // A span of 48 bytes ends just where this field would begin, so the test also keeps the write
  // inside the image.
  if (out.size() >= kColumnDefSize) o.i16(48, v.row_id_type);
}
void decode(ConstBytes in, TQ_COLUMN_DEF& v) {
  In i(in);
  i.text(0, v.column_name, 32);
  v.column_type = i.i32(32), v.size = i.i32(36), v.decimal_digits = i.i16(40);
  v.nulls_allowed = i.i32(44);
  // The braces give both branches the type std::int16_t and would reject a constant that does not
  // fit.
  v.row_id_type = in.size() >= kColumnDefSize ? i.i16(48) : std::int16_t{TQ_ROWID_NONE};
}

void encode(const TQ_INPUT_DESC& v, Bytes out) {
  Out o(out.first(kInputDescSize));
  o.i32(0, v.column_type), o.i32(4, v.width);
}
void decode(ConstBytes in, TQ_INPUT_DESC& v) {
  In i(in.first(kInputDescSize));
  v.column_type = i.i32(0), v.width = i.i32(4);
}

// Bytes 8 to 327 hold five texts back to back, and the last text runs from 376 to 535, so moving
// or widening one field shifts those after it.
void encode(const TQ_REGINFO& v, Bytes out) {
  Out o(out.first(kRegistrationSize));
  o.bytes(0, v.tag, 4);
  o.i32(4, v.registration_id);
  o.bytes(8, v.database_name, 32), o.bytes(40, v.owner, 32), o.bytes(72, v.table_name, 160);
  o.bytes(232, v.rowid_column, 32), o.bytes(264, v.description, 64);
  o.i32(328, v.object_flags), o.u32(332, v.registration_date), o.i32(336, v.permissions);
  o.bytes(340, v.config_keyword, 32);
  o.u32(372, v.minimum_id);
  o.bytes(376, v.imv_view_name, 160);
}
// Replaces the tag along with the other fields, so a receiver that needs its own must save it
// first.
void decode(ConstBytes in, TQ_REGINFO& v) {
  In i(in.first(kRegistrationSize));
  i.bytes(0, v.tag, 4);
  v.registration_id = i.i32(4);
  i.text(8, v.database_name, 32), i.text(40, v.owner, 32), i.text(72, v.table_name, 160);
  i.text(232, v.rowid_column, 32), i.text(264, v.description, 64);
  v.object_flags = i.i32(328), v.registration_date = i.u32(332), v.permissions = i.i32(336);
  i.text(340, v.config_keyword, 32);
  v.minimum_id = i.u32(372);
  i.text(376, v.imv_view_name, 160);
}

void encode(const TQ_LOGINFO& v, Bytes out) {
  Out o(out.first(kLogfileSize));
  o.bytes(0, v.tag, 4);
  o.bytes(4, v.name, 226), o.bytes(230, v.target_table, 226), o.bytes(456, v.target_column, 32);
  o.i32(488, v.registration_id), o.i32(492, v.logfile_id), o.i32(496, v.logfile_data_id);
  o.u32(500, v.flags), o.i32(504, v.session_tag), o.i32(508, v.layer_id);
  // The registration's image is embedded whole, and 512 + 536 = 1048 is the full size. The inner
  // encoder clears only its own part, and this must come after the outer Out, whose constructor
  // clears everything.
  encode(v.registration, out.subspan(512, kRegistrationSize));
}
void decode(ConstBytes in, TQ_LOGINFO& v) {
  In i(in.first(kLogfileSize));
  i.bytes(0, v.tag, 4);
  i.text(4, v.name, 226), i.text(230, v.target_table, 226), i.text(456, v.target_column, 32);
  v.registration_id = i.i32(488), v.logfile_id = i.i32(492), v.logfile_data_id = i.i32(496);
  v.flags = i.u32(500), v.session_tag = i.i32(504), v.layer_id = i.i32(508);
  // Uses the registration decoder unchanged, so the inner tag comes from the image as well.
  decode(in.subspan(512, kRegistrationSize), v.registration);
}

void encode(const COORDREF& v, Bytes out) {
  Out o(out);
  o.i32(0, v.tag);
  // The order of this array fixes the layout: entry k lies at 8 + 8 * k, from falsex at 8 to
  // mhalfsu at 104. The word at 112 is left zero.
  const double values[13] = {v.falsex, v.falsey,  v.xyunits, v.xycround, v.xyhalfsu,
                             v.falsez, v.zunits,  v.zcround, v.zhalfsu,  v.falsem,
                             v.munits, v.mcround, v.mhalfsu};
  for (std::size_t k = 0; k < 13; ++k) o.f64(8 + 8 * k, values[k]);
  o.presence(116, v.srtext);
  // In the longer form srid lies at 120 and bytes 124 to 127 stay zero. The older image ends at
  // 120, right after the presence slot.
  if (out.size() >= kCoordrefSize) o.i32(120, v.srid);
}
void decode(ConstBytes in, COORDREF& v) {
  In i(in);
  double* values[13] = {&v.falsex, &v.falsey,  &v.xyunits, &v.xycround, &v.xyhalfsu,
                        &v.falsez, &v.zunits,  &v.zcround, &v.zhalfsu,  &v.falsem,
                        &v.munits, &v.mcround, &v.mhalfsu};
  for (std::size_t k = 0; k < 13; ++k) *values[k] = i.f64(8 + 8 * k);
  // Assigned in both cases, so a record used again does not keep the srid of an earlier decode.
  v.srid = in.size() >= kCoordrefSize ? i.i32(120) : 0;
}

// The span's size decides the form, and Out clears the whole of it, so it should be exactly one of
// the two layer sizes.
void encode(const TQ_LAYERINFO& v, Bytes out) {
  Out o(out);
  o.bytes(0, v.tag, 4);
  o.i32(4, v.layer_id);
  o.envelope(8, v.envelope);
  o.bytes(40, v.description, 64);
  // The description ends at 104, already a multiple of 8, so the three grid sizes need no padding
  // before them.
  o.f64(104, v.grid_sizes[0]), o.f64(112, v.grid_sizes[1]), o.f64(120, v.grid_sizes[2]);
  o.i32(128, v.layer_flags);
  o.bytes(132, v.database_name, 32), o.bytes(164, v.owner, 32), o.bytes(196, v.table_name, 160);
  o.bytes(356, v.spatial_column, 32);
  o.i32(388, v.creation_date), o.i32(392, v.privileges);
  o.bytes(396, v.config_keyword, 32);
  o.i32(428, v.optimal_array_size), o.i32(432, v.stats_date), o.i32(436, v.minimum_id);
  o.presence(440, v.coordref);
  // The word at 444 lies inside the older 448-byte image as well, but there it stays zero; both
  // fields belong to the longer form alone.
  if (out.size() >= kLayerSize) o.i32(444, v.layer_mask), o.i32(448, v.base_layer_id);
}
void decode(ConstBytes in, TQ_LAYERINFO& v) {
  In i(in);
  v.layer_id = i.i32(4);
  v.envelope = i.envelope(8);
  i.text(40, v.description, 64);
  v.grid_sizes[0] = i.f64(104), v.grid_sizes[1] = i.f64(112), v.grid_sizes[2] = i.f64(120);
  v.layer_flags = i.i32(128);
  i.text(132, v.database_name, 32), i.text(164, v.owner, 32), i.text(196, v.table_name, 160);
  i.text(356, v.spatial_column, 32);
  v.creation_date = i.i32(388), v.privileges = i.i32(392);
  i.text(396, v.config_keyword, 32);
  v.optimal_array_size = i.i32(428), v.stats_date = i.i32(432), v.minimum_id = i.i32(436);
  // The same size test as in the encoder. Reading 444 from an older image would stay in bounds,
  // yet the word carries no layer mask there.
  const bool current = in.size() >= kLayerSize;
  v.layer_mask = current ? i.i32(444) : 0;
  v.base_layer_id = current ? i.i32(448) : 0;
}

// auth_name takes 256 bytes from 72, which puts auth_srid at 328 and the presence slot at 332, the
// last word of 336.
void encode(const TQ_SPATIALREFINFO& v, Bytes out) {
  Out o(out.first(kSpatialRefSize));
  o.bytes(0, v.tag, 4);
  o.i32(4, v.srid);
  o.bytes(8, v.description, 64), o.bytes(72, v.auth_name, 256);
  o.i32(328, v.auth_srid);
  o.presence(332, v.coordref);
}
void decode(ConstBytes in, TQ_SPATIALREFINFO& v) {
  In i(in.first(kSpatialRefSize));
  v.srid = i.i32(4);
  i.text(8, v.description, 64), i.text(72, v.auth_name, 256);
  v.auth_srid = i.i32(328);
}

void encode(const FEATURE_STRUCT& v, Bytes out) {
  Out o(out.first(kShapeHeaderSize));
  o.i32(0, v.tag), o.i32(4, v.srid), o.i32(8, v.fid), o.i32(12, v.numofpts);
  o.i16(16, v.entity), o.i16(18, v.reserved);
  // Written word by word because this envelope holds 32-bit integers; o.envelope would store
  // doubles and run over the fields behind it.
  o.i32(20, v.envelope.minx), o.i32(24, v.envelope.miny);
  o.i32(28, v.envelope.maxx), o.i32(32, v.envelope.maxy);
  o.i32(36, v.minz), o.i32(40, v.maxz), o.i32(44, v.minm), o.i32(48, v.maxm);
  // The words before end at 52, and bytes 52 to 55 stay zero so that area starts on a multiple of
  // 8.
  o.f64(56, v.area), o.f64(64, v.length);
  o.presence(72, v.points), o.presence(76, v.z), o.presence(80, v.m);
  o.i32(84, v.alloc_pts), o.i32(88, v.calc_flags);
  o.presence(92, v.coordref);
}
// numofpts comes from the image while alloc_pts, sent at 84, is not taken over. The caller has to
// compare the received count with its own room before storing points.
void decode(ConstBytes in, FEATURE_STRUCT& v) {
  In i(in.first(kShapeHeaderSize));
  v.srid = i.i32(4), v.fid = i.i32(8), v.numofpts = i.i32(12);
  v.entity = i.i16(16), v.reserved = i.i16(18);
  // The brace list fills the members in their declared order, so it depends on ENVELOPE declaring
  // minx, miny, maxx, maxy.
  v.envelope = ENVELOPE{i.i32(20), i.i32(24), i.i32(28), i.i32(32)};
  v.minz = i.i32(36), v.maxz = i.i32(40), v.minm = i.i32(44), v.maxm = i.i32(48);
  v.area = i.f64(56), v.length = i.f64(64);
  v.calc_flags = i.i32(88);
}
void encode(const TQ_FILTER& v, Bytes out) {
  Out o(out);
  o.bytes(0, v.table, 226), o.bytes(226, v.spatial_column, 32);
  o.i32(260, v.filter_type);
  // One slot has two meanings, and filter_type at 260 tells the reader which one applies.
  if (v.filter_type == TQ_FILTER_SHAPE) {
    o.presence(264, v.shape);
  } else {
    o.i32(264, v.fid);
  }
  o.bytes(268, v.id_table, 226);
  o.i32(496, v.search_method), o.i32(500, v.truth);
  // Both slots start at 504, where the older image ends, so the test keeps the writes in bounds.
  if (out.size() >= kFilterSize) o.presence(504, v.relation_text), o.presence(508, v.compiled_relation);
}
void decode(ConstBytes in, TQ_FILTER& v) {
  In i(in);
  i.text(0, v.table, 226), i.text(226, v.spatial_column, 32);
  // Must be set before the next statement, which uses it to interpret the slot at 264.
  v.filter_type = i.i32(260);
  // For a shape filter the slot holds a presence word, so fid becomes 0; otherwise a present shape
  // would look like feature id 1.
  v.fid = v.filter_type == TQ_FILTER_SHAPE ? 0 : i.i32(264);
  i.text(268, v.id_table, 226);
  v.search_method = i.i32(496), v.truth = i.i32(500);
}
// Reads the raw header because decode does not report the array slots. Any nonzero word counts as
// present, and the span must hold the full 96 bytes.
bool header_has_z(ConstBytes in) { return In(in.first(kShapeHeaderSize)).i32(76) != 0; }
bool header_has_m(ConstBytes in) { return In(in.first(kShapeHeaderSize)).i32(80) != 0; }

}  // namespace vek::ch::image
