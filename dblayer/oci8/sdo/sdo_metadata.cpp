// Oracle Spatial geometry metadata rows. Table, column and owner names of reads and deletes go
// in as binds, never spliced into the text.
#include "dblayer/oci8/sdo/sdo_metadata.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/sdo/sdo_extent.h"
#include "outside/vekgeom/vekgeom.h"
#include "vek/db_layer.h"
#include "vek/tqs_debug.h"
#include "vek/vek_codes.h"

using vek::db::format;

namespace {

// The program's image of MDSYS.SDO_DIM_ELEMENT.
struct SdoDimElementImage {
  // Elements fetched from the collection are cast to this struct, so the fields must keep the
  // order and types of the Oracle type's attributes.
  OCIString* name;
  OCINumber lower, upper, tolerance;
};

// Null becomes an empty string, and text longer than the target is cut to fit with its terminator.
void copy_text(char* to, std::size_t capacity, const char* from) {
  std::snprintf(to, capacity, "%s", from != nullptr ? from : "");
}

// The release index to use: the given one, else the session's (read when not known yet).
int S_release(DB_SESSION* session, int32_t given, int32_t* index) {
  // A positive argument overrides the session's release for this call and is not stored in the
  // session. Zero or less means "ask the session".
  if (given > 0) {
    *index = given;
    return TQ_SUCCESS;
  }
  // The release is fetched only while the session's index is still zero or below; later calls
  // reuse the stored value.
  if (session->release_index <= 0) {
    if (int rc = db_get_dbms_release(session); rc != 0) return rc;
  }
  *index = session->release_index;
  return TQ_SUCCESS;
}

// The length is taken with strlen, so text must not be null; an empty string is bound with length
// 0. Text and numbers are bound by address, so they have to stay in place until the statement has
// run.
int S_bind_text(DB_SDA* sda, int32_t position, const char* text) {
  return db_sda_bind_by_pos(sda, position, const_cast<char*>(text),
                            static_cast<int32_t>(std::strlen(text)), SQLT_CHR, nullptr, nullptr);
}

// Same as S_bind_text, but for statements with named placeholders. The name must occur in the
// prepared text, or Oracle rejects the bind.
int S_bind_name(DB_SDA* sda, const char* name, const char* text) {
  return db_sda_bind_by_name(sda, name, const_cast<char*>(text),
                             static_cast<int32_t>(std::strlen(text)), SQLT_CHR, nullptr, nullptr);
}

}  // namespace

// Reads one row and copies the Oracle collection into plain names and doubles, so the filled
// record no longer depends on the statement or on any Oracle object. The caller's metadata is
// reliable only when 0 is returned, because its collection pointers are reset before the row is
// known to exist.
int db_sqltype_select_sdo_geom_metadata(DB_SESSION* session, const char* owner,
                                        const char* table, const char* column,
                                        int32_t release_index, DB_SDO_GEOM_METADATA* metadata) {
  if (session == nullptr || owner == nullptr || table == nullptr || column == nullptr ||
      metadata == nullptr) {
    return TQ_NULL_ARGUMENT;
  }
  int32_t release = 0;
  if (int rc = S_release(session, release_index, &release); rc != 0) return rc;
  // The comparison ignores case, so "gis" and "GIS" count as the same user. The result selects the
  // source, the WHERE clause and whether :owner is bound, and these three must agree.
  const bool own = strcasecmp(owner, session->user_name) == 0;
  const char* source = release <= 6 ? "SDO_GEOM_METADATA"
                       : own        ? "USER_SDO_GEOM_METADATA"
                                    : "ALL_SDO_GEOM_METADATA";
  // Below release index 8 a blank fills the slot, so the select list has three columns and the
  // fourth define further down has to be skipped as well.
  const char* srid_column = release >= 8 ? ",srid" : " ";
  // The USER_ view has no OWNER column, since it shows only the current user's rows; the owner
  // condition is therefore added only for another user's table.
  const std::string sql =
      own ? format("SELECT table_name,column_name,diminfo %s FROM %s             WHERE "
                   "TABLE_NAME = :table_name AND COLUMN_NAME = :column_name",
                   srid_column, source)
          : format("SELECT table_name,column_name,diminfo %s FROM %s             WHERE OWNER = "
                   ":owner AND TABLE_NAME = :table_name AND COLUMN_NAME = :column_name",
                   srid_column, source);
  vek::db::SdaGuard g(session);
  // Sized for the largest variant: owner, table and column as binds, and table, column, diminfo
  // and srid as defines.
  g.sda.bind_slots = 3;
  g.sda.define_slots = 4;
  // Shared exit for failures of the type lookup, the defines and the binds: the statement's Oracle
  // error is copied to the session and the caller gets the general code. A failed prepare returns
  // its own code instead.
  auto bind_error = [&](int rc) {
    TQS_print_debug(stderr, "db_sqltype_select_sdo_geom_metadata Bind Error (%d)\n", rc);
    db_set_dbms_error(session, db_sda_get_error(&g.sda));
    return TQ_DBMS_ERROR;
  };
  if (int rc = db_sda_prepare_stmt(&g.sda, sql.c_str()); rc != 0) {
    TQS_print_debug(stderr, "db_sqltype_select_sdo_geom_metadata Bind Error (%d)\n", rc);
    return rc;
  }
  OCIType* dim_array_type = nullptr;
  if (int rc = db_type_pin(session, "MDSYS.SDO_DIM_ARRAY", &dim_array_type); rc != 0) {
    return bind_error(rc);
  }
  char table_out[32] = {};
  char column_out[32] = {};
  int32_t srid = 0;
  // Starts as "null", so the srid counts only when the fetch has set the indicator.
  int16_t srid_ind = -1;
  // Cleared before the define, so that the free at the end can tell a fetched collection from
  // none.
  metadata->dim_array = nullptr;
  metadata->dim_array_ind = nullptr;
  int rc = db_sda_define_by_pos(&g.sda, 1, table_out, sizeof table_out, SQLT_STR, nullptr,
                                nullptr, nullptr);
  if (rc == 0) {
    rc = db_sda_define_by_pos(&g.sda, 2, column_out, sizeof column_out, SQLT_STR, nullptr,
                              nullptr, nullptr);
  }
  if (rc == 0) {
    rc = db_sda_define_object(&g.sda, 3, dim_array_type,
                              reinterpret_cast<void**>(&metadata->dim_array), SQLT_NTY,
                              &metadata->dim_array_ind);
  }
  // Must use the same release test as srid_column; defining a fourth column on a three-column
  // query would fail.
  if (rc == 0 && release >= 8) {
    rc = db_sda_define_by_pos(&g.sda, 4, &srid, sizeof srid, SQLT_INT, &srid_ind, nullptr,
                              nullptr);
  }
  // The placeholder exists only in the other-user text, so the bind depends on the same flag.
  if (rc == 0 && !own) rc = S_bind_name(&g.sda, ":owner", owner);
  if (rc == 0) rc = S_bind_name(&g.sda, ":table_name", table);
  if (rc == 0) rc = S_bind_name(&g.sda, ":column_name", column);
  if (rc != 0) return bind_error(rc);
  // Only the end of rows means "no row": any other failure is reported as the failure it is.
  rc = db_sda_execute(&g.sda, 1);
  if (rc == DB_ORA_NO_DATA) return TQ_SDO_METADATA_NOT_FOUND;
  if (rc != 0) {
    TQS_print_debug(stderr,
                    "Table %s column %s does not exist in the local SDO_GEOM_METADATA table\n",
                    table, column);
    // The execution left its Oracle error in the session's record.
    session->xerr.error_code = TQ_DBMS_ERROR;
    return TQ_DBMS_ERROR;
  }
  copy_text(metadata->owner, sizeof metadata->owner, owner);
  copy_text(metadata->table_name, sizeof metadata->table_name, table_out);
  copy_text(metadata->column_name, sizeof metadata->column_name, column_out);
  // A NULL srid is recorded as 0, which the insert turns back into NULL, so a read followed by a
  // write keeps it.
  metadata->srid = release >= 8 && srid_ind != -1 ? srid : 0;
  // Zeroing first leaves unused dimensions, and those whose name is null, with empty names and
  // zero values.
  std::memset(metadata->dims, 0, sizeof metadata->dims);
  metadata->dim_count = 0;
  int32_t size = 0;
  if (metadata->dim_array != nullptr) db_coll_size(session, metadata->dim_array, &size);
  // The record holds four dimensions, so further elements of a longer array are not read.
  for (int32_t k = 0; k < size && k < 4; ++k) {
    int exists = 0;
    void* element = nullptr;
    // The first element that cannot be read ends the loop. dim_count then covers just the unbroken
    // run before it: if element 2 is missing, the count stays at 2.
    if (db_coll_get_elem(session, metadata->dim_array, k, &exists, &element) != 0 || !exists) {
      break;
    }
    const auto* e = static_cast<const SdoDimElementImage*>(element);
    DB_SDO_DIM_ELEMENT& d = metadata->dims[k];
    if (e->name != nullptr) db_string_get(session, d.name, sizeof d.name, e->name);
    db_number_to_double(session, &e->lower, &d.lower);
    db_number_to_double(session, &e->upper, &d.upper);
    db_number_to_double(session, &e->tolerance, &d.tolerance);
    metadata->dim_count = k + 1;
  }
  // Freed only after the names and numbers have been copied out. The pointers are then nulled so
  // the record never carries a dangling reference to its caller.
  if (metadata->dim_array != nullptr) db_object_free(session, metadata->dim_array);
  metadata->dim_array = nullptr;
  metadata->dim_array_ind = nullptr;
  return TQ_SUCCESS;
}

// Builds the statement text first, then binds strictly in the order in which the placeholders
// appear in it. Any change to the column list or to the text needs the same change in the bind
// sequence.
int db_sqltype_insert_sdo_geom_metadata(DB_SESSION* session, const DB_SDO_GEOM_METADATA* metadata,
                                        int32_t release_index) {
  if (session == nullptr || metadata == nullptr) return TQ_NULL_ARGUMENT;
  int32_t release = 0;
  if (int rc = S_release(session, release_index, &release); rc != 0) return rc;
  const bool with_srid = release >= 8;
  // The srid takes :3 when present, which moves every dimension placeholder up by one. Both texts
  // hold two complete elements, for X and Y.
  std::string values =
      with_srid ? ":1,:2,:3,MDSYS.SDO_DIM_ARRAY(MDSYS.SDO_DIM_ELEMENT(:4,:5,:6,:7),"
                  "MDSYS.SDO_DIM_ELEMENT(:8,:9,:10,:11))"
                : ":1,:2,MDSYS.SDO_DIM_ARRAY(MDSYS.SDO_DIM_ELEMENT(:3,:4,:5,:6),"
                  "MDSYS.SDO_DIM_ELEMENT(:7,:8,:9,:10))";
  // The text always contains two elements, so even a record with dim_count 0 binds two; the upper
  // limit is the size of dims.
  const int32_t dims = std::max(2, std::min(4, metadata->dim_count));
  // Further elements go inside the array, after the second one (only the array's closing
  // parenthesis is cut), and number their placeholders on from the last one: the release-8
  // text already uses :11, and the same name twice would be one value.
  int32_t placeholder = with_srid ? 12 : 11;
  for (int32_t k = 2; k < dims; ++k) {
    // With srid and three dimensions, the final ")" is removed, the element with :12 to :15 is
    // added and the ")" is put back. A fourth dimension would then start at :16.
    values.pop_back();
    values = format("%s ,MDSYS.SDO_DIM_ELEMENT(:%d,:%d,:%d,:%d)", values.c_str(), placeholder,
                    placeholder + 1, placeholder + 2, placeholder + 3) +
             ")";
    placeholder += 4;
  }
  const std::string sql =
      format("INSERT INTO %s (%s) VALUES (%s)",
             release <= 6 ? "SDO_GEOM_METADATA" : "USER_SDO_GEOM_METADATA",
             with_srid ? "table_name,column_name,srid,diminfo" : "table_name,column_name,diminfo",
             values.c_str());
  vek::db::SdaGuard g(session);
  // Two names, the srid and four values per dimension: 11 slots for two dimensions, 19 for four.
  // Without srid one slot stays unused.
  g.sda.bind_slots = 3 + 4 * dims;
  if (int rc = db_sda_prepare_stmt(&g.sda, sql.c_str()); rc != 0) return rc;
  // Advances with each bind, so the optional srid shifts the dimensions without separate numbering
  // for the two texts.
  int32_t position = 1;
  int rc = S_bind_text(&g.sda, position++, metadata->table_name);
  if (rc == 0) rc = S_bind_text(&g.sda, position++, metadata->column_name);
  int32_t srid = metadata->srid;
  // The indicator -1 sends NULL, so zero and negative srids are never stored as numbers.
  int16_t srid_ind = metadata->srid > 0 ? 0 : -1;
  if (rc == 0 && with_srid) {
    rc = db_sda_bind_by_pos(&g.sda, position++, &srid, sizeof srid, SQLT_INT, &srid_ind,
                            nullptr);
  }
  for (int32_t k = 0; k < dims && rc == 0; ++k) {
    // A reference, not a copy: the addresses bound below point into the caller's record, which
    // remains in place until the execution. A local copy would be gone by then.
    const DB_SDO_DIM_ELEMENT& d = metadata->dims[k];
    rc = S_bind_text(&g.sda, position++, d.name);
    // Lower, upper, tolerance is the attribute order of MDSYS.SDO_DIM_ELEMENT after the name.
    for (const double* v : {&d.lower, &d.upper, &d.tolerance}) {
      if (rc == 0) {
        rc = db_sda_bind_by_pos(&g.sda, position++, const_cast<double*>(v), sizeof(double),
                                SQLT_FLT, nullptr, nullptr);
      }
    }
  }
  if (rc != 0) {
    TQS_print_debug(stderr, "db_sqltype_insert_sdo_geom_metadata Bind Error (%d)\n", rc);
    db_set_dbms_error(session, db_sda_get_error(&g.sda));
    return TQ_DBMS_ERROR;
  }
  return db_sda_execute(&g.sda, 1);
}

// The owner is ignored because the USER_ view covers only the connected user's rows; the session
// must therefore belong to the table's owner for the row to be found.
int db_sqltype_delete_sdo_geom_metadata(DB_SESSION* session, const char* /*owner*/,
                                        const char* table, const char* column,
                                        int32_t release_index) {
  if (session == nullptr || table == nullptr || column == nullptr) return TQ_NULL_ARGUMENT;
  int32_t release = 0;
  if (int rc = S_release(session, release_index, &release); rc != 0) return rc;
  const std::string sql =
      format("DELETE FROM %s WHERE table_name = :table_name AND column_name = :column_name",
             release <= 6 ? "SDO_GEOM_METADATA" : "USER_SDO_GEOM_METADATA");
  vek::db::SdaGuard g(session);
  g.sda.bind_slots = 2;
  // A missing table can already show up at the prepare, and it means there is nothing to delete.
  // When no Oracle number was recorded, the prepare's own code is returned, so the failure is not
  // mistaken for 0.
  if (int rc = db_sda_prepare_stmt(&g.sda, sql.c_str()); rc != 0) {
    const int ora = db_sda_get_error(&g.sda).ora_code;
    return ora == DB_ORA_TABLE_NOT_FOUND ? TQ_SUCCESS : (ora != 0 ? ora : rc);
  }
  int rc = S_bind_name(&g.sda, ":table_name", table);
  if (rc == 0) rc = S_bind_name(&g.sda, ":column_name", column);
  if (rc != 0) return rc;
  rc = db_sda_execute(&g.sda, 1);
  // Deleting a row that is not there counts as success, which lets the replacement work for a
  // first insert too.
  if (rc == 0 || rc == DB_ORA_NO_DATA) return TQ_SUCCESS;
  const int ora = db_sda_get_error(&g.sda).ora_code;
  return ora == DB_ORA_TABLE_NOT_FOUND ? TQ_SUCCESS : ora;
}

// The record's own table and column names are the key of the delete, so a caller that has changed
// table_name replaces the row under the new name and leaves the old one alone. If the insert
// fails, the deleted row is not put back here.
int db_sdo_geom_metadata_replace(DB_SESSION* session, const DB_SDO_GEOM_METADATA* metadata,
                                 int32_t release_index) {
  if (session == nullptr || metadata == nullptr) return TQ_NULL_ARGUMENT;
  if (int rc = db_sqltype_delete_sdo_geom_metadata(session, metadata->owner, metadata->table_name,
                                                   metadata->column_name, release_index);
      rc != 0) {
    return rc;
  }
  return db_sqltype_insert_sdo_geom_metadata(session, metadata, release_index);
}

// Each bound is settled in two steps: a fallback from the coordinate reference or the envelope,
// then the keyword's value over it where one is set. Nothing is written to the database; the
// caller inserts the record.
int db_sqltype_build_sdo_geom_metadata(DB_SESSION* session, const TQ_LAYERINFO* layer,
                                       const DBTUNE_LAYER_CONFIG* config, int use_coordref,
                                       DB_SDO_GEOM_METADATA* metadata) {
  if (layer == nullptr || config == nullptr || metadata == nullptr) return TQ_NULL_ARGUMENT;
  std::memset(metadata, 0, sizeof *metadata);
  copy_text(metadata->owner, sizeof metadata->owner, layer->owner);
  copy_text(metadata->table_name, sizeof metadata->table_name, layer->table_name);
  copy_text(metadata->column_name, sizeof metadata->column_name, layer->spatial_column);
  // The keyword's Oracle srid, checked against the layer's coordinate system; the check writes
  // the srid to use (the keyword's when both systems agree).
  if (config->SDO_SRID != 0) {
    // Set beforehand so that the keyword's srid stands unless the check writes another. A failed
    // check returns with the dimensions still zeroed.
    metadata->srid = config->SDO_SRID;
    if (int rc =
            db_sqltype_validate_spatial_ref_text(session, layer, config->SDO_SRID, &metadata->srid);
        rc != 0)
      return rc;
  }
  // The extent: from the coordinate reference or from the envelope.
  double x0 = 0, x1 = 0, y0 = 0, y1 = 0, z0 = 0, z1 = 0, m0 = 0, m1 = 0;
  const COORDREF* c = layer->coordref;
  if (use_coordref != 0) {
    if (c != nullptr) {
      // 2147483647 is the largest signed 32-bit integer; divided by the units it gives the width
      // the coordinate grid can cover. With xyunits 1000 that is 2147483.647, so falsex -400 gives
      // an upper bound of 2147083.647. Zero units give width 0 instead of a division by zero.
      const double span = c->xyunits > 0 ? 2147483647.0 / c->xyunits : 0;
      x0 = c->falsex;
      y0 = c->falsey;
      // At one unit or less with an offset above 1, the upper bound is held at the integer limit:
      // xyunits 1 and falsex 500 give 2147483647, not 2147484147.
      x1 = c->xyunits <= 1 && c->falsex > 1 ? 2147483647.0 : c->falsex + span;
      y1 = c->xyunits <= 1 && c->falsey > 1 ? 2147483647.0 : c->falsey + span;
    }
  } else {
    x0 = layer->envelope.minx;
    x1 = layer->envelope.maxx;
    y0 = layer->envelope.miny;
    y1 = layer->envelope.maxy;
  }
  // Z and M ranges come from the coordinate reference even when X and Y come from the envelope.
  // Without a reference they stay 0 to 0 unless the keyword sets them.
  if (c != nullptr) {
    z0 = c->falsez;
    z1 = c->falsez + (c->zunits > 0 ? 2147483647.0 / c->zunits : 0);
    m0 = c->falsem;
    m1 = c->falsem + (c->munits > 0 ? 2147483647.0 / c->munits : 0);
  }
  // Decided value by value, so a keyword that sets only the lower bound is combined with the
  // fallback's upper bound.
  auto pick = [](double keyword, double fallback) { return keyword != -1.0 ? keyword : fallback; };
  auto fill = [&](DB_SDO_DIM_ELEMENT& d, const char* name, const char* default_name, double lb,
                  double ub, double tolerance, double lo, double hi, double default_tolerance) {
    copy_text(d.name, sizeof d.name, name[0] != '\0' ? name : default_name);
    d.lower = pick(lb, lo);
    d.upper = pick(ub, hi);
    d.tolerance = pick(tolerance, default_tolerance);
  };
  fill(metadata->dims[0], config->SDO_DIMNAME_1, "", config->SDO_LB_1, config->SDO_UB_1,
       config->SDO_TOLERANCE_1, x0, x1, 0.0005);
  fill(metadata->dims[1], config->SDO_DIMNAME_2, "", config->SDO_LB_2, config->SDO_UB_2,
       config->SDO_TOLERANCE_2, y0, y1, 0.0005);
  // From here the count doubles as the index of the next free dimension.
  metadata->dim_count = 2;
  if ((layer->layer_flags & 0x10000) != 0) {
    fill(metadata->dims[metadata->dim_count++], config->SDO_DIMNAME_3, "DEFAULT_3D",
         config->SDO_LB_3, config->SDO_UB_3, config->SDO_TOLERANCE_3, z0, z1, 0.00005);
  }
  // M takes the next free slot but always the keyword's fourth parameter set: a layer with M and
  // no Z has M in dims[2], filled from SDO_LB_4 and SDO_UB_4, with dim_count 3.
  if ((layer->layer_flags & 0x80000) != 0) {
    fill(metadata->dims[metadata->dim_count++], config->SDO_DIMNAME_4, "M", config->SDO_LB_4,
         config->SDO_UB_4, config->SDO_TOLERANCE_4, m0, m1, 0.00005);
  }
  // Tells callers whether X and Y came wholly from the keyword; a single missing bound makes it 0.
  metadata->keyword_bounds = config->SDO_LB_1 != -1.0 && config->SDO_UB_1 != -1.0 &&
                                     config->SDO_LB_2 != -1.0 && config->SDO_UB_2 != -1.0
                                 ? 1
                                 : 0;
  return TQ_SUCCESS;
}

// The base table's row must exist already, since a failed read, including "no row", is returned as
// it is. The copy is inserted without deleting first, so a delta table that already has a row is
// not replaced.
int db_sqltype_insert_delta_sdo_geom_metadata(DB_SESSION* session, const TQ_REGINFO* registration,
                                              const char* delta_table, int32_t /*unused*/,
                                              int32_t release_index) {
  if (session == nullptr || registration == nullptr || delta_table == nullptr) {
    return TQ_NULL_ARGUMENT;
  }
  TQ_LAYERINFO* layer = nullptr;
  if (int rc = DB_layer_get_info_by_table_name(session, nullptr, registration->table_name, nullptr,
                                               registration->owner, &layer);
      rc != 0) {
    return rc;
  }
  DB_SDO_GEOM_METADATA md{};
  if (int rc = db_sqltype_select_sdo_geom_metadata(session, layer->owner, layer->table_name,
                                                   layer->spatial_column, release_index, &md);
      rc != 0) {
    return rc;
  }
  // Just the table name and the first two dimension names change, so the delta row keeps the base
  // layer's bounds, tolerances and srid.
  copy_text(md.table_name, sizeof md.table_name, delta_table);
  copy_text(md.dims[0].name, sizeof md.dims[0].name, kSdoDeltaTableMarker);
  copy_text(md.dims[1].name, sizeof md.dims[1].name, kSdoDeltaTableMarker);
  return db_sqltype_insert_sdo_geom_metadata(session, &md, release_index);
}

int db_sdo_geom_metadata_table_create(DB_SESSION* session) {
  if (session == nullptr) return TQ_NULL_ARGUMENT;
  const std::string sql = format("%s%s%s%s", "CREATE TABLE sdo_geom_metadata ",
                                 "(table_name VARCHAR2(32), ", "column_name VARCHAR2(32), ",
                                 "diminfo MDSYS.SDO_DIM_ARRAY)");
  const int rc = db_sda_execute_immediate(session, sql.c_str(), 0, DB_EXEC_DEFAULT);
  // Oracle reports a name in use for any existing object of that name, so repeated calls succeed
  // and the existing table is left as it is.
  if (rc == 0 || rc == DB_ORA_NAME_IN_USE) return TQ_SUCCESS;
  TQS_print_debug(stderr, "Error creating SDO_GEOM_METATADATA table\n");
  return rc;
}

int db_layer_delete_feature_sdo_geom_metadata(DB_SESSION* session, int32_t layer_id,
                                              int32_t release_index) {
  if (session == nullptr) return TQ_NULL_ARGUMENT;
  TQ_LAYERINFO* layer = nullptr;
  // A layer that cannot be read is treated as having no row to delete, so cleanup can continue.
  if (DB_layer_get_info(session, nullptr, layer_id, &layer) != 0 || layer == nullptr) {
    return TQ_SUCCESS;
  }
  // the geometry lives in the business table: there is no feature-table row
  if ((layer->layer_flags & 0x8000000) != 0) return TQ_SUCCESS;
  char feature[DB_NAME_SIZE] = {};
  db_feature_table_name(session, nullptr, layer_id, feature, sizeof feature);
  // The generated name may carry an owner. "GIS.F12" is split into GIS and F12, while a plain
  // "F12" takes the layer's owner; the metadata stores the table name without the owner.
  const char* dot = std::strchr(feature, '.');
  const std::string owner = dot != nullptr ? std::string(feature, static_cast<std::size_t>(dot - feature)) : std::string(layer->owner);
  const std::string table = dot != nullptr ? std::string(dot + 1) : feature;
  // The result is dropped on purpose of the contract: this function returns 0 even when the delete
  // fails.
  db_sqltype_delete_sdo_geom_metadata(session, owner.c_str(), table.c_str(), "POINTS",
                                      release_index);
  return TQ_SUCCESS;
}

// Oracle commits the open transaction when it runs DDL, so the rollback on failure cannot be
// relied on to undo the caller's earlier changes.
int db_layer_drop_feature_sdo_index(DB_SESSION* session, int32_t layer_id) {
  if (session == nullptr) return TQ_NULL_ARGUMENT;
  char feature[DB_NAME_SIZE] = {};
  db_feature_table_name(session, nullptr, layer_id, feature, sizeof feature);
  std::string sql = format("DROP INDEX %s_sql_ix1", feature);
  int rc = db_sda_execute_immediate(session, sql.c_str(), 0, DB_EXEC_DDL);
  // The index may have either of two names. The second is tried only when the first does not
  // exist; any other error ends the search, and both names missing counts as success.
  if (rc == DB_ORA_INDEX_NOT_FOUND) {
    sql = format("DROP INDEX x1_%s", feature);
    rc = db_sda_execute_immediate(session, sql.c_str(), 0, DB_EXEC_DDL);
    if (rc == DB_ORA_INDEX_NOT_FOUND) rc = 0;
  }
  if (rc == 0) return TQ_SUCCESS;
  TQS_print_debug(stderr, "DB_layer_disable_spix_indices ExImmed Error (%d)\n", rc);
  // Holds the raw Oracle number, since the return value says only that the drop failed.
  session->xerr.error_code = rc;
  db_rollback_notify(session);
  return TQ_FAILURE;
}

// Changes the caller's record in place and leaves positive values alone, so calling it twice has
// no further effect.
void db_sdo_index_defaults(DBTUNE_LAYER_CONFIG* config) {
  if (config == nullptr) return;
  if (config->SDO_LEVEL <= 0) config->SDO_LEVEL = 6;
  if (config->SDO_COMMIT_INTERVAL <= 0) config->SDO_COMMIT_INTERVAL = 100;
  if (config->SDO_MAXLEVEL <= 0) config->SDO_MAXLEVEL = 30;
}

int db_sqltype_ensure_layer_sdo_geom_metadata(DB_SESSION* session, const TQ_LAYERINFO& layer,
                                              const DBTUNE_LAYER_CONFIG& config, bool* inserted) {
  // Set before any return, so the caller can test it after a failure as well.
  if (inserted != nullptr) *inserted = false;
  DB_SDO_GEOM_METADATA metadata{};
  int rc = db_sqltype_select_sdo_geom_metadata(session, layer.owner, layer.table_name,
                                               layer.spatial_column, 0, &metadata);
  // Both a found row and a real error leave here. An existing row is accepted as it is and not
  // compared with the layer's present extent.
  if (rc != TQ_SDO_METADATA_NOT_FOUND) return rc;
  db_clear_xerr(session);
  // Zero width or height is enough to count as empty: 0 to 100 by 5 to 5 takes its bounds from the
  // coordinate reference, as a flat envelope gives no usable range in Y.
  const bool empty =
      layer.envelope.maxx <= layer.envelope.minx || layer.envelope.maxy <= layer.envelope.miny;
  rc = db_sqltype_build_sdo_geom_metadata(session, &layer, &config, empty ? 1 : 0, &metadata);
  if (rc == 0) rc = db_sqltype_insert_sdo_geom_metadata(session, &metadata, 0);
  // True only after the insert has succeeded, so the caller can limit
  // db_sqltype_undo_inserted_metadata to rows this call added.
  if (rc == 0 && inserted != nullptr) *inserted = true;
  return rc;
}

void db_sqltype_undo_inserted_metadata(DB_SESSION* session, const char* owner, const char* table,
                                       const char* column, int32_t release_index) {
  // A full copy, because the delete and the commit may overwrite the session's record of the error
  // the caller still has to report. The session must not be null.
  const TQ_ERROR saved = session->xerr;
  // The commit covers everything open in the session, not just this delete, and is skipped when
  // the delete fails.
  if (db_sqltype_delete_sdo_geom_metadata(session, owner, table, column, release_index) == 0)
    db_commit(session);
  session->xerr = saved;
}
