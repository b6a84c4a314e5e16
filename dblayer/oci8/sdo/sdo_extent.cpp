// Oracle Spatial extents of SDO_GEOMETRY layers and Oracle's coordinate-system texts. Names
// that go into the literal arguments of SDO_TUNE.EXTENT_OF are plain identifiers, with any
// quote doubled, so they stay inside their literal.
#include "dblayer/oci8/sdo/sdo_extent.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dblayer/oci8/core/db_coldefs.h"
#include "dblayer/oci8/core/db_geometry_object.h"
#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/layer/layer_catalog.h"
#include "dblayer/oci8/layer/layer_info.h"
#include "outside/vekgeom/vekgeom.h"
#include "outside/vekproj/vekproj.h"
#include "vek/db_catalog.h"
#include "vek/tqs_debug.h"
#include "vek/vek_codes.h"

using vek::db::format;

namespace {

// Asks the server for the rectangle around a column's shapes and brings a layer's spatial
// reference into line with a coordinate system Oracle knows. Both extent paths receive the result
// in the object the session keeps for SDO_GEOMETRY values, and S_read_rectangle turns its
// ordinates into an envelope. One path selects from DUAL; the other creates a procedure, calls it
// and drops it again. The validation compares parsed coordinate systems, then writes the spatial
// reference, and touches the layer cache last.
constexpr double kStart = 2147483647.0;

// The text as the inside of a single-quoted literal.
std::string S_literal(const std::string& text) {
  // A quote would end the literal, so it is written twice: O'X becomes O''X.
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

// The minimum starts above the maximum, so an envelope that was not filled can be told from a real
// rectangle, even from that of a single point.
void S_start(TQ_ENVELOPE* envelope) {
  envelope->minx = kStart;
  envelope->miny = kStart;
  envelope->maxx = 0.0;
  envelope->maxy = 0.0;
}

// The first four ordinates of the fetched extent object into *envelope; a NULL or empty
// object leaves it as it is. 0 or the status of a collection call.
int S_read_rectangle(DB_SESSION* session, const DB_SDO_GEOMETRY* object,
                     const DB_SDO_GEOMETRY_IND* indicator, TQ_ENVELOPE* envelope) {
  // The indicators are looked at first, because the ordinates of a NULL object are not to be sized
  // or read.
  if (db_is_null_indicator(&indicator->atomic) != 0 ||
      db_is_null_indicator(&indicator->sdo_ordinates) != 0 || object->sdo_ordinates == nullptr)
    return 0;
  int32_t size = 0;
  if (int rc = db_coll_size(session, object->sdo_ordinates, &size); rc != 0) return rc;
  if (size < 4) return 0;
  // The values are gathered here first, so a failure at the third ordinate does not leave a
  // half-changed envelope.
  double v[4] = {};
  for (int32_t k = 0; k < 4; ++k) {
    int exists = 0;
    void* element = nullptr;
    // A missing element comes with status 0, so it is turned into TQ_FAILURE; otherwise the loop
    // would read a null element.
    if (int rc = db_coll_get_elem(session, object->sdo_ordinates, k, &exists, &element);
        rc != 0 || exists == 0)
      return rc != 0 ? rc : TQ_FAILURE;
    if (int rc = db_number_to_double(session, static_cast<const OCINumber*>(element), &v[k]);
        rc != 0)
      return rc;
  }
  // The ordinates hold the lower corner, then the upper: 10, 20, 30, 40 gives minx 10, miny 20,
  // maxx 30, maxy 40.
  envelope->minx = v[0];
  envelope->miny = v[1];
  envelope->maxx = v[2];
  envelope->maxy = v[3];
  return 0;
}

void S_zero(double* min_z, double* max_z) {
  if (min_z != nullptr) *min_z = 0.0;
  if (max_z != nullptr) *max_z = 0.0;
}

}  // namespace

// The three names become part of the statement text, so they are checked as identifiers before
// anything else is done with them. A refused argument leaves *envelope untouched; after the checks
// it holds the start envelope until a rectangle has been read whole.
int db_sqltype_column_extent(DB_SESSION* session, const char* owner, const char* table,
                             const char* column, TQ_ENVELOPE* envelope) {
  if (session == nullptr || owner == nullptr || table == nullptr || column == nullptr ||
      envelope == nullptr)
    return TQ_NULL_ARGUMENT;
  if (db_is_sql_identifier(owner) == 0 || db_is_sql_identifier(table) == 0 ||
      db_is_sql_identifier(column) == 0)
    return TQ_INVALID_SPATIAL_COLUMN;
  S_start(envelope);
  const std::string sql =
      format("SELECT MDSYS.SDO_TUNE.extent_of('%s.%s','%s') FROM DUAL", S_literal(owner).c_str(),
             S_literal(table).c_str(), S_literal(column).c_str());
  DB_SDO_SESSION* sdo = nullptr;
  // Running out of memory keeps its own code; other failures of this step are reported as a
  // database error.
  if (int rc = db_sdo_session_get(session, &sdo); rc != 0)
    return rc == TQ_SERVER_OUT_OF_MEMORY ? rc : TQ_DBMS_ERROR;
  vek::db::SdaGuard g(session);
  g.sda.define_slots = 1;
  if (int rc = db_sda_prepare_stmt(&g.sda, sql.c_str()); rc != 0) return TQ_DBMS_ERROR;
  // The define takes the addresses of these two local pointers, so they have to live until the
  // execute. The rectangle is then read through sdo, from the object they point to.
  void* object = sdo->object;
  void* indicator = sdo->indicator;
  if (int rc = db_sda_define_object(&g.sda, 1, sdo->geometry_type, &object, SQLT_NTY, &indicator);
      rc != 0) {
    // The define's error sits in the statement, so it is copied to the session, where the caller
    // looks after TQ_DBMS_ERROR.
    db_set_dbms_error(session, db_sda_get_error(&g.sda));
    return TQ_DBMS_ERROR;
  }
  const int rc = db_sda_execute(&g.sda, 1);
  // No row counts as no shape: success, with the start envelope still in place.
  if (rc == DB_ORA_NO_DATA) return TQ_SUCCESS;
  if (rc != 0) return TQ_DBMS_ERROR;
  if (S_read_rectangle(session, sdo->object, sdo->indicator, envelope) != 0) {
    db_set_dbms_error(session, db_get_oci_error(session));
    return TQ_DBMS_ERROR;
  }
  return TQ_SUCCESS;
}

// Works on a local envelope, so *envelope changes on success alone, unlike in
// db_sqltype_column_extent, which resets it early.
int db_sqltype_calc_layer_envelope(DB_SESSION* session, const TQ_LAYERINFO* layer,
                                   const void* /*unused*/, TQ_ENVELOPE* envelope, double* min_z,
                                   double* max_z) {
  if (session == nullptr || layer == nullptr || envelope == nullptr) return TQ_NULL_ARGUMENT;
  TQ_ENVELOPE extent{};
  if (int rc = db_sqltype_column_extent(session, layer->owner, layer->table_name,
                                        layer->spatial_column, &extent);
      rc != 0)
    return rc;
  *envelope = extent;
  S_zero(min_z, max_z);
  return TQ_SUCCESS;
}

// Creates a procedure with an OUT parameter, binds the session's object to it, runs it and reads
// the object. Once the procedure exists there is no early return until it has been dropped;
// failures are kept in result meanwhile. *envelope is written at the very end.
int db_sqltype_get_layer_envp(DB_SESSION* session, const TQ_LAYERINFO* layer, TQ_ENVELOPE* envelope,
                              double* min_z, double* max_z) {
  if (session == nullptr || layer == nullptr || envelope == nullptr) return TQ_NULL_ARGUMENT;
  // The objects of such a layer are the feature table's POINTS column.
  char feature[DB_NAME_SIZE] = {};
  if (int rc = db_layer_feature_table_name(layer, feature, sizeof feature, 1); rc != 0) return rc;
  // The name goes into the body of the procedure, so it must have the form of a table name.
  if (db_is_sql_table_name(feature) == 0) return TQ_INVALID_ARGUMENT;
  // The process id keeps apart the procedures of processes that run at the same time on one
  // machine: process 4711 uses vek_sdo_get_layer_extent_4711.
  const int pid = static_cast<int>(getpid());
  const std::string create = format(
      "CREATE  PROCEDURE                 vek_sdo_get_layer_extent_%d (envp OUT "
      "mdsys.SDO_GEOMETRY)                  AS BEGIN  envp := mdsys.SDO_TUNE.EXTENT_OF('%s','%s'); "
      "END;",
      pid, S_literal(feature).c_str(), "POINTS");
  const std::string call = format("BEGIN vek_sdo_get_layer_extent_%d (:envp_geom); End;", pid);
  const std::string drop = format("drop PROCEDURE vek_sdo_get_layer_extent_%d", pid);
  // Nothing has been created when this fails, so it can return at once. A positive status is
  // Oracle's own error number and is kept as the dbms code.
  if (int rc = db_sda_execute_immediate(session, create.c_str(), 0, DB_EXEC_DDL); rc != 0) {
    TQS_print_debug(stderr, "db_sqltype_get_layer_envp OCI Create Procedure Error (%d).\n", rc);
    if (rc > 0) session->xerr.dbms_code = rc;
    session->xerr.error_code = TQ_DBMS_ERROR;
    return TQ_DBMS_ERROR;
  }
  TQ_ENVELOPE extent{};
  S_start(&extent);
  int result = TQ_SUCCESS;
  DB_SDO_SESSION* sdo = nullptr;
  if (int got = db_sdo_session_get(session, &sdo); got != 0) {
    result = got == TQ_SERVER_OUT_OF_MEMORY ? got : TQ_DBMS_ERROR;
  } else {
    // The guard belongs to this block, so it is gone before the procedure its statement calls is
    // dropped.
    vek::db::SdaGuard g(session);
    g.sda.bind_slots = 1;
    void* object = sdo->object;
    void* indicator = sdo->indicator;
    int rc = db_sda_prepare_stmt(&g.sda, call.c_str());
    if (rc == 0) {
      rc = db_sda_bind_object(&g.sda, ":envp_geom", sdo->geometry_type, &object, SQLT_NTY,
                              &indicator);
      if (rc != 0) db_set_dbms_error(session, db_sda_get_error(&g.sda));
      if (rc == 0) rc = db_sda_execute(&g.sda, 1);
      if (rc == 0 && S_read_rectangle(session, sdo->object, sdo->indicator, &extent) != 0) {
        db_set_dbms_error(session, db_get_oci_error(session));
        rc = TQ_DBMS_ERROR;
      }
    }
    if (rc != 0) result = TQ_DBMS_ERROR;
  }
  // A procedure left behind is no failure of the extent.
  const TQ_ERROR kept = session->xerr;
  if (int rc = db_sda_execute_immediate(session, drop.c_str(), 0, DB_EXEC_DDL); rc != 0)
    TQS_print_debug(stderr, "Error dropping procedure vek_sdo_get_layer_extent_%d (%d).\n", pid, 1);
  // The drop may have changed the error record; putting the saved one back keeps the error of the
  // call, or the clean record of a success.
  session->xerr = kept;
  if (result != 0) return result;
  *envelope = extent;
  S_zero(min_z, max_z);
  return TQ_SUCCESS;
}

// *wkt is emptied before the query, so failures leave an empty string. A row whose wktext is NULL
// also gives an empty string, but with TQ_SUCCESS.
int db_sqltype_select_cs_srs_text(DB_SESSION* session, int32_t srid, char* wkt,
                                  std::size_t capacity) {
  if (session == nullptr || wkt == nullptr || capacity == 0) return TQ_NULL_ARGUMENT;
  wkt[0] = '\0';
  vek::db::SdaGuard g(session);
  g.sda.bind_slots = 1;
  g.sda.define_slots = 1;
  if (int rc = db_sda_prepare_stmt(&g.sda, "SELECT wktext from MDSYS.CS_SRS WHERE srid = :id");
      rc != 0)
    return rc;
  // The define below gets one byte less than the buffer, so the last byte stays zero and ends the
  // text.
  char wktext[2048] = {};
  int16_t ind = 0;
  // The bind keeps this address and the value is read at the execute, so id has to live until
  // then.
  int32_t id = srid;
  int rc =
      db_sda_define_by_pos(&g.sda, 1, wktext, sizeof wktext - 1, SQLT_STR, &ind, nullptr, nullptr);
  if (rc == 0) rc = db_sda_bind_by_name(&g.sda, ":id", &id, sizeof id, SQLT_INT, nullptr, nullptr);
  if (rc != 0) {
    db_set_dbms_error(session, db_sda_get_error(&g.sda));
    return TQ_DBMS_ERROR;
  }
  rc = db_sda_execute(&g.sda, 1);
  if (rc == DB_ORA_NO_DATA) return TQ_SPATIALREF_NOEXIST;
  if (rc != 0) return rc;
  // Indicator -1 marks a NULL column.
  if (ind != -1) vek::db::store(wkt, capacity, wktext);
  return TQ_SUCCESS;
}

namespace {

// A spatial reference record read by DB_spatial_ref_get_info, released with its text.
struct SpatialRefRecord {
  TQ_SPATIALREFINFO info{};
  SpatialRefRecord() = default;
  // A copy would free the same coordref a second time.
  SpatialRefRecord(const SpatialRefRecord&) = delete;
  SpatialRefRecord& operator=(const SpatialRefRecord&) = delete;
  ~SpatialRefRecord() {
    if (info.coordref == nullptr) return;
    // The text is released on its own and its pointer cleared, so SgCoordRefFree meets no pointer
    // to freed memory.
    std::free(info.coordref->srtext);
    info.coordref->srtext = nullptr;
    SgCoordRefFree(info.coordref);
  }
};

// Owns a coordinate system parsed from text; object is null when there was no text or it could not
// be parsed, which callers test before comparing.
struct Coordsys {
  PE_COORDSYS object = nullptr;
  explicit Coordsys(const char* wkt)
      : object(wkt != nullptr ? pe_coordsys_from_string(wkt) : nullptr) {}
  Coordsys(const Coordsys&) = delete;
  Coordsys& operator=(const Coordsys&) = delete;
  ~Coordsys() { pe_coordsys_del(object); }
};

// Release indexes outside the three cases, 9 among them, give ORACLE000.
const char* S_authority(int32_t release_index) {
  switch (release_index) {
    case 7:
      return "ORACLE816";
    case 8:
      return "ORACLE817";
    case 10:
      return "ORACLE900";
    default:
      return "ORACLE000";
  }
}

int32_t S_layer_srid(const TQ_LAYERINFO* layer) {
  return layer->coordref != nullptr ? layer->coordref->srid : 0;
}

}  // namespace

// When both systems agree *out_srid is not written, so the caller sets it beforehand. An srid
// Oracle cannot supply or that cannot be parsed is a success with the layer's own srid.
int db_sqltype_validate_spatial_ref_text(DB_SESSION* session, const TQ_LAYERINFO* layer,
                                         int32_t sdo_srid, int32_t* out_srid) {
  if (session == nullptr || layer == nullptr || out_srid == nullptr) return TQ_NULL_ARGUMENT;
  char wkt[SG_COORDREF_TEXT_SIZE] = {};
  int rc = db_sqltype_select_cs_srs_text(session, sdo_srid, wkt, sizeof wkt);
  if (rc == TQ_SPATIALREF_NOEXIST) {
    // The unknown srid is no failure here, so the error the query recorded is removed.
    db_clear_xerr(session);
    TQS_print_debug(stderr,
                    "db_sqltype_validate_spatial_ref_text::DBTune SDO_SRID (%d) does not exits in "
                    "mdsys.CS_SRS\n",
                    sdo_srid);
    TQS_print_debug(stderr, "Using input projection...\n");
    *out_srid = S_layer_srid(layer);
    return TQ_SUCCESS;
  }
  if (rc != 0) return rc;
  const Coordsys oracle(wkt);
  if (oracle.object == nullptr) {
    TQS_print_debug(
        stderr,
        "db_sqltype_validate_spatial_ref_text::DBTune SDO_SRID (%d) cannot be validated "
        "(pe_coordsys_from_string\n",
        sdo_srid);
    TQS_print_debug(stderr, "Using input projection...\n");
    *out_srid = S_layer_srid(layer);
    return TQ_SUCCESS;
  }
  const Coordsys own(layer->coordref != nullptr ? layer->coordref->srtext : nullptr);
  // The parsed systems are compared, not the strings. A layer without a usable text of its own
  // goes on and takes Oracle's.
  if (own.object != nullptr && pe_coordsys_eq(oracle.object, own.object) != 0) return TQ_SUCCESS;

  // The layer's spatial reference takes Oracle's coordinate system.
  SpatialRefRecord ref;
  if (rc = DB_spatial_ref_get_info(session, S_layer_srid(layer), &ref.info); rc != 0) return rc;
  // Fills the release index that S_authority needs on the next line.
  if (rc = db_get_dbms_release(session); rc != 0) return rc;
  vek::db::store(ref.info.auth_name, sizeof ref.info.auth_name,
                 S_authority(session->release_index));
  ref.info.auth_srid = sdo_srid;
  // The text is copied with SG_COORDREF_TEXT_SIZE as its limit, so a new block gets that size;
  // calloc matches the free in the destructor.
  if (ref.info.coordref->srtext == nullptr) {
    ref.info.coordref->srtext = static_cast<char*>(std::calloc(SG_COORDREF_TEXT_SIZE, 1));
    if (ref.info.coordref->srtext == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  }
  vek::db::store(ref.info.coordref->srtext, SG_COORDREF_TEXT_SIZE, wkt);
  int32_t users = 0;
  if (rc = db_spatial_ref_count_layers(session, ref.info.srid, &users); rc != 0) return rc;
  // Altering a reference moves every layer that uses it. With three users a new reference is added
  // and the other two keep theirs; the same happens with none.
  if (users == 1) {
    rc = DB_spatial_ref_alter(session, &ref.info);
  } else {
    rc = DB_spatial_ref_create(session, &ref.info);
    // A reference that is already there serves as well as a new one.
    if (rc == TQ_SPATIALREF_EXISTS) rc = TQ_SUCCESS;
  }
  if (rc != 0) return rc;
  *out_srid = sdo_srid;
  // A layer the session has not cached yet reads the new reference when it is first looked up.
  if (db_layer_cache_has_layer(session, layer->database_name, layer->owner, layer->table_name,
                               layer->spatial_column) == 0)
    return TQ_SUCCESS;
  return db_layer_cache_reload(session, nullptr, layer->layer_id);
}
