// The layer of a create: its description and coordinate reference from the options and the
// shapefile, the business table, the layer and its registration; the table's columns.
#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "outside/vekbase/vekbase.h"
#include "outside/vekproj/vekproj.h"
#include "tools/shp2vek/column_map.h"
#include "tools/shp2vek/load_state.h"
#include "tools/shp2vek/loader_messages.h"
#include "tools/shp2vek/text.h"

namespace shp2vek {

namespace {

// "<label> =<value in 12 columns> ".
void announce(const char* label, double value, int precision) {
  // The label is padded to 15 characters and the value to 12, so announce("Set X_offset", -121, 0)
  // gives "Set X_offset", three blanks, "=", eight blanks, "-121" and a closing blank.
  char text[128];
  std::snprintf(text, sizeof text, "%-15s=%12.*f ", label, precision, value);
  meschrC(text, 0);
  nonftlC("%1%", -1);
}

bool z_type(long type) { return type == 11 || type == 13 || type == 15 || type == 18; }
// Measures count when the type can carry them (the Z types as well as the M types 21, 23, 25 and
// 28) and the file's measure range is not inverted. A range of a single value, such as 5 to 5,
// still counts.
bool m_counts(const SHAPE_FILE_DESC& d) {
  const long t = d.shape_type;
  const bool m_type = z_type(t) || t == 21 || t == 23 || t == 25 || t == 28;
  return m_type && d.min_m <= d.max_m;
}

// The first grid size for a range, at least 256 system units.
double first_grid_size(double range, const COORDREF* coordref) {
  // A range of 1000 gives ceil(15.625) = 16. At 100 units per coordinate that is 1600 system units
  // and stays; at 10 units it is 160, below 256, so the size becomes ceil(25.6) = 26. A range of 0
  // also ends at this lower bound.
  double size = std::ceil(range / 64.0);
  if (size * coordref->xyunits < 256.0) size = std::ceil(256.0 / coordref->xyunits);
  return size;
}

}  // namespace

// Builds the layer's entity bits from a shapefile type: 2, 12 or 16 for points, lines and
// polygons, plus 0x40000 for multipoints, 0x10000 for Z types and 0x80000 when measures count.
// Type 15 with measures gives 0x10 + 0x10000 + 0x80000 = 0x90010. A type outside the list gives 0,
// which shares no bit with any mask and so fails the compatibility tests made with it.
int32_t shape_type_entity_mask(int32_t shape_type, int with_measures) {
  const bool m = with_measures != 0;
  switch (shape_type) {
    case 1: return 2;
    case 3: return 12;
    case 5: return 16;
    case 8: return 0x40002;
    case 11: return m ? 0x90002 : 0x10002;
    case 13: return m ? 0x9000c : 0x1000c;
    case 15: return m ? 0x90010 : 0x10010;
    case 18: return m ? 0xd0002 : 0x50002;
    case 21: return m ? 0x80002 : 2;
    case 23: return m ? 0x8000c : 12;
    case 25: return m ? 0x80010 : 16;
    case 28: return m ? 0xc0002 : 0x40002;
    default: return 0;
  }
}

// Fills the layer description for a create and writes the offsets and scale it chooses back into
// the options. The steps depend on each other: entity mask first, then grid choice, coordinate
// reference, computed grid size, and last the range and index checks that need the finished
// reference. Returns 0 or a negative code; -139 means the shapefile's extent does not fit the
// reference.
int setup_layer_info(TQ_CONNECTION* connection, SHP_LOAD_OPTIONS* o, const SHAPE_FILE_DESC* d, TQ_LAYERINFO* layer) {
  // The caller's coordinate reference stays: the cleared record's own one goes.
  COORDREF* kept = layer->coordref;
  // The pointer is taken out before the record is reset, so the reset has no hold on the reference
  // that is put back below.
  layer->coordref = nullptr;
  init_layerinfo(*layer);
  if (kept != nullptr) {
    TQ_coordref_free(layer->coordref);
    layer->coordref = kept;
  }
  if (layer->coordref == nullptr) {
    if (const int status = TQ_coordref_create(&layer->coordref); status != 0) return status;
  }
  COORDREF* cr = layer->coordref;
  auto fail = [&](int code) {
    TQ_coordref_free(layer->coordref);
    layer->coordref = nullptr;
    return code;
  };
  // The measure bit depends on the file's range as well as its type: a type 13 file with an
  // inverted measure range gives 0x1000c, not 0x9000c.
  const int32_t input_mask = shape_type_entity_mask(static_cast<int32_t>(d->shape_type), m_counts(*d));
  int32_t mask;
  if (o->entity_mask[0] != '\0') {
    // One shared bit is enough. Input 0x1000c and a given mask of 12 share 12 and pass; input 16
    // and a mask of 12 share nothing and end in -29.
    mask = TQS_decode_entity_mask(o->entity_mask);
    if ((mask & input_mask) == 0) {
      meschrC(o->table, 0);
      nonftlC("Layer %1% is incompatible with the input shape file type..", -1);
      return fail(-29);
    }
  } else {
    // With no mask given the layer also accepts multipart shapes. load_rows tests this 0x40000 bit
    // and then keeps such shapes whole instead of breaking them up.
    mask = input_mask | 0x40000;
  }
  layer->layer_flags |= mask;
  // A layer without a version name starts with the load-only bit; load_rows or Cleanup takes it
  // back to normal mode after the load.
  if (o->version_name[0] == '\0') layer->layer_flags |= 0x100000;
  const int32_t dbms = o->dbms_id;
  // Database 1 uses grid sizes unless the 0x8000000 layer flag is set, databases 2 and 7 do not
  // use them, and the others do. This decides both whether a size is computed and whether given
  // sizes are checked.
  const bool gets_grid = dbms == 1 ? (layer->layer_flags & 0x8000000) == 0 : !(dbms == 2 || dbms == 7);
  bool compute_grid = false;
  // Kind -5 with three zero sizes means that nothing was chosen, so the size is computed later,
  // once the coordinate reference is known. In the other cases the option values are copied as
  // they are.
  if (o->spatial_index_kind == -5 && o->grid[0] == 0 && o->grid[1] == 0 && o->grid[2] == 0) {
    compute_grid = gets_grid;
    if ((layer->layer_flags & 0x8000000) != 0) layer->grid_sizes[0] = layer->grid_sizes[1] = layer->grid_sizes[2] = 0;
  } else {
    for (int i = 0; i < 3; ++i) layer->grid_sizes[i] = o->grid[i];
    // A size of 0 is not in use and is skipped. Sizes 10, 30, 90 pass; 10, 20 fail because 20 is
    // below 3 * 10.
    if (o->spatial_index_kind == 1 && o->grid[0] > 0 && gets_grid &&
        ((o->grid[1] > 0 && o->grid[1] < 3 * o->grid[0]) || (o->grid[2] > 0 && o->grid[2] < 3 * o->grid[1]))) {
      informC("Error, Invalid Grid Size: 2nd and 3rd sizes must be", -1);
      informC("at least 3 times larger than the previous grid size.", -1);
      return fail(-33);
    }
  }
  const bool m_range = m_counts(*d);
  double range = 0;
  // Without an SRID the reference is put together from the options and the file's extent. With
  // one, the server's stored reference is used and the offset and scale options play no part.
  if (o->srid == 0) {
    if (o->projection_id != 0) {
      PE_OBJECT projection = pe_factory(o->projection_id);
      if (projection == nullptr || !pe_coordsys_p(projection)) return fail(-142);
      const int status = TQ_coordref_set_coordsys(cr, static_cast<PE_COORDSYS>(projection));
      // The projection object is deleted before the status is looked at, so it is released whether
      // or not setting it worked.
      pe_coordsys_del(static_cast<PE_COORDSYS>(projection));
      if (status != 0) return fail(status);
    } else if (o->projection_text != nullptr && o->projection_text[0] != '\0') {
      if (const int status = TQ_coordref_set_by_description(cr, o->projection_text); status != 0) return fail(status);
    }
    // Rounding down keeps the smallest coordinate at or above the offset: a minimum of -120.4
    // gives an offset of -121.
    if (o->x_given == 0) {
      o->x_offset = std::floor(d->min_x);
      o->y_offset = std::floor(d->min_y);
      announce("Set X_offset", o->x_offset, 0);
      announce("Set Y_offset", o->y_offset, 0);
    }
    // The span is measured from the offset and not from the file's minimum, because system units
    // are counted from the offset.
    range = std::max(d->max_x - o->x_offset, d->max_y - o->y_offset);
    // A given scale is kept only when the offsets were given too and the scale is at least 1;
    // otherwise it is replaced here.
    if (!(o->x_given != 0 && o->xy_scale >= 1.0)) {
      double scale;
      if (dbms == 7) {
        scale = 100.0;
      } else {
        // The largest whole scale that keeps the range within 31 bits, then cut to its leading
        // digit unless the exact scale was asked for. A range of 360 gives 5965232; with e = 6 and
        // p = 1000000 this becomes 5000000. The upper limit matters for ranges below 1, where the
        // quotient would exceed 2147483647.
        const double full = range > 0 ? std::floor(2147483647.0 / range) : 2147483647.0;
        auto m = static_cast<int64_t>(std::min(full, 2147483647.0));
        if (o->exact_xy_scale == 0) {
          const int64_t e = m > 0 ? static_cast<int64_t>(std::floor(std::log10(static_cast<double>(m)))) : 0;
          int64_t p = 1;
          for (int64_t k = 0; k < e; ++k) p *= 10;
          m = (m / p) * p;
        }
        scale = static_cast<double>(m);
      }
      o->xy_scale = scale;
      announce("Set XY_scale", o->xy_scale, 0);
    }
    TQ_coordref_set_xy(cr, o->x_offset, o->y_offset, o->xy_scale);
    // The offset comes from the file only for a Z type with a real spread of heights; the scale
    // stays the option's. Equal minimum and maximum leave the option's offset, unlike the measure
    // test below, which accepts a single value.
    if (z_type(d->shape_type) && o->z_given == 0 && d->min_z < d->max_z) {
      o->z_offset = std::floor(d->min_z);
      if (o->z_offset != 0) {
        announce("Set Z_offset", o->z_offset, 0);
        announce("Set Z_scale", o->z_scale, 0);
      }
    }
    TQ_coordref_set_z(cr, o->z_offset, o->z_scale);
    if (m_range && o->m_given == 0) {
      o->m_offset = std::floor(d->min_m);
      if (o->m_offset != 0) {
        announce("Set M_offset", o->m_offset, 0);
        announce("Set M_scale", o->m_scale, 0);
      }
    }
    TQ_coordref_set_m(cr, o->m_offset, o->m_scale);
    // first_grid_size reads xyunits from the reference, so this has to follow TQ_coordref_set_xy.
    if (compute_grid) {
      layer->grid_sizes[0] = first_grid_size(range, cr);
      layer->grid_sizes[1] = layer->grid_sizes[2] = 0;
      announce("Set Grid Size0", layer->grid_sizes[0], 0);
    }
  } else {
    TQ_SPATIALREFINFO* reference = nullptr;
    // Each call runs only if the one before it worked, and the info object is released before the
    // status is examined, so success and failure share one release.
    int status = TQ_spatialrefinfo_create(&reference);
    if (status == 0) status = TQ_spatialref_get_info(connection, o->srid, reference);
    if (status == 0) status = TQ_spatialrefinfo_get_coordref(reference, cr);
    TQ_spatialrefinfo_free(reference);
    if (status != 0) {
      char text[96];
      std::snprintf(text, sizeof text, "\nError in getting spatial reference info for SRID %d.", o->srid);
      report_error(status, text);
      return fail(status);
    }
    if (compute_grid) {
      // Here the span starts at the stored reference's own origin, since that is what the layer's
      // system units count from.
      range = std::max(d->max_x - cr->falsex, d->max_y - cr->falsey);
      layer->grid_sizes[0] = first_grid_size(range, cr);
      layer->grid_sizes[1] = layer->grid_sizes[2] = 0;
      announce("Set Grid Size0", layer->grid_sizes[0], 0);
    }
  }
  int32_t system = 0;
  // All four bounds must convert to system units. This catches a given offset, scale or SRID that
  // cannot hold the file before any table is created; create_load_layer answers -139 with advice
  // on the options.
  if (ZirValueToSystem(cr->falsex, cr->xyunits, d->min_x, &system) != 0 ||
      ZirValueToSystem(cr->falsex, cr->xyunits, d->max_x, &system) != 0 ||
      ZirValueToSystem(cr->falsey, cr->xyunits, d->min_y, &system) != 0 ||
      ZirValueToSystem(cr->falsey, cr->xyunits, d->max_y, &system) != 0)
    return fail(-139);
  int kind = 0;
  double p[3] = {0, 0, 0};
  // The index parameters are read back from the layer record, so the check covers given and
  // computed grid sizes alike, against the finished reference.
  int status = TQS_layerinfo_get_spatial_index(layer, &kind, &p[0], &p[1], &p[2], 0);
  if (status == 0) status = TQS_verify_spatial_index_parameters(kind, p[0], p[1], p[2], cr);
  if (status != 0) return fail(status);
  layer->privileges = 30;
  put(layer->description, o->description);
  put(layer->config_keyword, o->keyword[0] != '\0' ? o->keyword : "DEFAULTS");
  layer->minimum_id = o->minimum_id;
  put(layer->table_name, o->table);
  put(layer->owner, o->user);
  put(layer->spatial_column, o->spatial_column);
  return 0;
}

// Creates the table, then the layer, then its registration, and tells through stage how far it
// came: 1 description ready, 2 table made, 3 layer made, 4 registration handled. The caller
// deletes the table from stage 2 on if the load stops early. Returns 0, -1 when the message is
// already written, -1012 when the layer exists without its spatial index, or an unreported code
// from setting the envelope.
int create_load_layer(LoadContext& c, TQ_LAYERINFO* layer, const SHAPE_FILE_DESC* d, int32_t column_count,
                      TQ_COLUMN_DEF* columns, int32_t* stage) {
  *stage = 0;
  SHP_LOAD_OPTIONS* o = c.options;
  int status = setup_layer_info(c.connection, o, d, layer);
  if (status != 0) {
    if (status == -139) {
      nonftlC("WARNING: Resulting corridor would exceed valid coordinate range", -1);
      nonftlC("The input ShapeFile in its entirety will not fit into the current layer.", -1);
      nonftlC("Use these options -x, -z, -m to adjust the output layer's window.", -1);
    } else {
      nonftlC("Error in setting up VEK Layer structure.", -1);
      report_error(status, "");
    }
    return -1;
  }
  *stage = 1;
  state().coordref = layer->coordref;
  // The last definition is the spatial column, which is left out of the table when there are
  // attributes: three fields give four definitions and a table of three columns. Without
  // attributes the table is created with the spatial column alone.
  const int32_t table_columns = column_count >= 2 ? column_count - 1 : column_count;
  status = TQ_table_create(c.connection, c.table, static_cast<int16_t>(table_columns), columns, layer->config_keyword);
  if (status != 0) {
    char text[512];
    // Only a keyword from the options is blamed. When the layer runs on "DEFAULTS", the same code
    // falls through to the general message.
    if (status == -87 && o->keyword[0] != '\0') {
      meschrC(o->keyword, 0);
      nonftlC("Layer configuration keyword \"%1%\" was not found in the dbtune table.", -1);
    } else if (status == -51) {
      nonftlC("WARNING: underlying database error.", -1);
      std::snprintf(text, sizeof text, "\nNot able to create business table %s", c.table);
      report_error(status, text);
    } else if (status == -66 && column_count > 256) {
      std::snprintf(text, sizeof text, "Exceeded %d, max columns per table allow. Input %d columns. ", 256, column_count);
      meschrC(text, 0);
      nonftlC("%1%", -1);
    } else {
      std::snprintf(text, sizeof text, "\nNot able to create business table %s", c.table);
      report_error(status, text);
    }
    return -1;
  }
  *stage = 2;
  TQ_ENVELOPE envelope{d->min_x, d->min_y, d->max_x, d->max_y};
  if (status = TQ_layerinfo_set_envelope(layer, &envelope); status != 0) return status;
  int result = 0;
  status = TQ_layer_create(c.connection, layer, 0, 0);
  if (status == -87 || status == -88) {
    meschrC(layer->config_keyword, 0);
    nonftlC("Layer configuration keyword \"%1%\" not found in the dbtune table.", -1);
    return -1;
  }
  // The layer is there and can take rows, so the work goes on and -1012 is returned at the end.
  // load_shapefile accepts that code, and load_rows then leaves the layer load-only.
  if (status == -1012) {
    int kind = 0;
    double p[3] = {0, 0, 0};
    char text[128] = "";
    TQS_layerinfo_get_spatial_index(layer, &kind, &p[0], &p[1], &p[2], 0);
    TQS_decode_spatial_index_parameters(kind, p, 1, text);
    meschrC(text, 0);
    nonftlC("Spatial index not created:  %1% ", -1);
    result = -1012;
  } else if (status == -318) {
    nonftlC("Layer does not support the spatial index type specified.", -1);
    return -1;
  } else if (status == -19) {
    *stage = 1;
    // With the stage back at 1 the caller does not delete the table.
    meschrC(c.table, 0);
    nonftlC("Layer \"%1%\" already exists.", -1);
    return -1;
  } else if (status != 0) {
    report_error(status, "\nError in TQ_layer_create.");
    return -1;
  }
  *stage = 3;
  // Reads the record back from the server; load_shapefile takes the layer's flags and id from it
  // afterwards.
  status = TQ_layer_get_info(c.connection, c.table, c.column, layer);
  if (status != 0) {
    report_error(status, "Not able to get layer info.");
    return -1;
  }
  TQ_REGINFO* registration = nullptr;
  status = TQ_reginfo_create(&registration);
  int32_t registration_id = 0;
  if (status == 0) status = TQ_registration_get_info(c.connection, c.table, registration);
  if (status == 0) status = TQ_reginfo_get_id(registration, &registration_id);
  // A load into a version needs a multiversion table with a row id column, so the registration is
  // altered before any row goes in. Code -88 is let through below, and the table then stays as it
  // was created.
  if (status == 0 && o->version_name[0] != '\0') {
    TQ_reginfo_set_rowid_column(registration, c.rowid_column[0] != '\0' ? c.rowid_column : "ROW_ID", 1);
    TQ_reginfo_set_multiversion(registration, 1);
    if (const int altered = TQ_registration_alter(c.connection, registration); altered != 0) {
      report_error(altered, "\nError in registration_alter");
      TQ_reginfo_free(registration);
      return -1;
    }
  } else if (status != 0 && status != -88) {
    char text[256];
    std::snprintf(text, sizeof text, "\nError in getting registration info for \"%s\"", c.table);
    report_error(status, text);
    TQ_reginfo_free(registration);
    return -1;
  }
  TQ_reginfo_free(registration);
  *stage = 4;
  return result;
}

// Makes one definition per field in field order and puts the spatial column last, which is the
// order create_load_layer counts on. The array is handed over before the first step that can fail,
// so the caller releases it with free() on failure as well.
int build_column_defs(LoadContext& c, SHP_LOAD_OPTIONS* o, int32_t field_count, const SHAPE_ATTR_FIELD* fields,
                      int32_t* count, TQ_COLUMN_DEF** definitions, int32_t shapefile_mask) {
  if (o == nullptr || count == nullptr || definitions == nullptr || (field_count > 0 && fields == nullptr)) return -65;
  auto* defs = static_cast<TQ_COLUMN_DEF*>(std::calloc(static_cast<std::size_t>(field_count) + 1, sizeof(TQ_COLUMN_DEF)));
  if (defs == nullptr) return -13;
  *definitions = defs;
  COL_CONV_LIST* list = &o->conv_list;
  int32_t width = 0;
  conv_list_longest_name(list, &width);
  bool failed = false;
  for (int32_t i = 0; i < field_count; ++i) {
    // Names are matched by position, so the conversion list must be in the same order as the
    // fields; a field past the list's end gets no new name.
    const char* name = i < list->count ? list->names[i] : nullptr;
    const int status = field_to_column_def(name, &fields[i], &defs[i]);
    // Code -292 stops at once. Other failures are only noted, so the remaining fields are still
    // converted before -292 is returned at the end.
    if (status == -292) return -292;
    if (status != 0) failed = true;
    if (i < list->count) {
      if (const int applied = apply_conv_entry(&list->entries[i], &defs[i], width, 1); applied != 0) return applied;
    }
  }
  TQ_COLUMN_DEF& spatial = defs[field_count];
  put(spatial.column_name, o->spatial_column);
  spatial.nulls_allowed = 1;
  const int32_t dbms = c.dbms_id;
  if (dbms == 7 || dbms == 8) {
    RELEASE release{};
    if (const int status = TQ_connection_get_release(c.connection, &release); status != 0) return status;
    // Before release 81000 the spatial column takes a type derived from the entity mask, the same
    // mask setup_layer_info arrives at from the options or the shapefile. From that release on it
    // is an integer.
    if (release.release_number < 81000) {
      const int32_t mask = o->entity_mask[0] != '\0' ? TQS_decode_entity_mask(o->entity_mask) : shapefile_mask | 0x40000;
      int32_t type = 0;
      TQS_eflags_to_geo_type(mask, &type);
      spatial.column_type = type;
    } else {
      spatial.column_type = TQ_INTEGER;
    }
  } else {
    spatial.column_type = TQ_INTEGER;
    if (dbms == 1) spatial.size = 38;
  }
  *count = field_count + 1;
  return failed ? -292 : 0;
}

// Describes the table without its TQ_ROW_ID column. Later definitions move down one place: A,
// TQ_ROW_ID, B becomes A, B with a count of 2. The array itself is not reallocated, so the caller
// still releases it as one description. On failure the count is left untouched.
int describe_business_table(TQ_CONNECTION* connection, const char* table, int32_t* count, TQ_COLUMN_DEF** definitions) {
  int16_t n = 0;
  const int status = TQ_table_describe(connection, table, &n, definitions);
  if (status != 0) return status;
  *count = n;
  for (int32_t i = 0; i < *count; ++i) {
    if (::strcasecmp((*definitions)[i].column_name, "TQ_ROW_ID") != 0) continue;
    for (int32_t k = i; k + 1 < *count; ++k) (*definitions)[k] = (*definitions)[k + 1];
    --*count;
    break;
  }
  return 0;
}

}  // namespace shp2vek
