// Oracle Spatial tables taken over as layers: discovery of the geometry columns that are not
// layers yet, and their registration through vek.sdo_util.register_layer.
//
// Owner, table and column of a discovered row come from the dictionary: each must be a plain
// identifier before it is written into a probe, and is written double-quoted, as stored, so a
// mixed-case table is probed under its own name.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/system/api_entry.h"
#include "dblayer/oci8/core/db_coldefs.h"
#include "dblayer/oci8/core/db_geometry_object.h"
#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/core/db_ora.h"
#include "dblayer/oci8/layer/layer_rows.h"
#include "dblayer/oci8/sdo/sdo_diminfo.h"
#include "dblayer/oci8/sdo/sdo_extent.h"
#include "dblayer/oci8/sdo/sdo_metadata.h"
#include "dblayer/oci8/sdo/sdo_sqltype_stream.h"
#include "outside/vekgeom/vekgeom.h"
#include "vek/db_layer_sdo.h"
#include "vek/tqs_debug.h"
#include "vek/vek_codes.h"

using vek::db::format;

namespace {

// Finds geometry columns that Oracle's metadata lists but the layer table does not, turns usable
// ones into layer records, and registers a given record through a PL/SQL package. S_discover
// drives the first half: one query collects candidates, odd names and feature tables drop out, a
// probe of the first row gives the geometry type, and that type plus the column's metadata fill
// the next slot of the caller's arrays. Registration is a separate call on one record, so the
// caller decides which discovered records to pass on. The probes share the session's geometry
// object, so a result has to be read before the next probe. Failures that only mean "not a
// candidate" put the earlier session error back.
constexpr int32_t kBatch = 20;
constexpr int32_t kSdoColumn = 0x8000000;
constexpr int32_t kHasZ = 0x10000;
// The Z bit 0x10000 and the M bit 0x80000 together.
constexpr int32_t kHasZM = 0x90000;
constexpr int32_t kMultipart = 0x40000;
constexpr int32_t kNoAnnoColumns = 0x20;
constexpr int32_t kCadData = 0x400000;

// One candidate column rather than one table: a table with two geometry columns gives two of
// these, and each can become its own layer.
struct Found {
  std::string owner, table, column;
};

// The geometry columns that are no layer, delta tables left out: at most room rows.
int S_unregistered_columns(DB_SESSION* session, int32_t room, std::vector<Found>& rows) {
  // The NOT IN list joins two sets: columns already in LAYERS, and tables whose name starts with A
  // and whose dimension info holds the delta marker. The "%" argument puts a literal percent sign
  // into the LIKE pattern, since a bare one in the format text would be read as a conversion.
  const std::string sql = format(
      "SELECT m.owner,m.table_name,m.column_name FROM %s m           WHERE "
      "(m.owner,m.table_name,m.column_name) NOT IN           ((SELECT "
      "l.owner,l.table_name,l.spatial_column FROM %s.LAYERS l)            UNION ALL (SELECT "
      "md.owner,md.table_name,md.column_name            FROM %s md, table(md.diminfo) d      "
      "      WHERE md.table_name LIKE 'A%s' AND d.sdo_dimname = '%s'))",
      "ALL_SDO_GEOM_METADATA", "VEK", "ALL_SDO_GEOM_METADATA", "%", kSdoDeltaTableMarker);
  vek::db::SdaGuard g(session);
  g.sda.define_slots = 3;
  if (int rc = db_sda_prepare_stmt(&g.sda, sql.c_str()); rc != 0) return rc;
  // Column-wise arrays: names[k][r] is column k of row r in the current batch. SQLT_STR values end
  // in a null byte, so 32 bytes hold at most 31 characters.
  char names[3][kBatch][32] = {};
  for (int32_t k = 0; k < 3; ++k) {
    if (int rc = db_sda_define_array(&g.sda, k + 1, names[k], 32, SQLT_STR, nullptr, nullptr, 32,
                                     nullptr);
        rc != 0) {
      TQS_print_debug(stderr, " DB_layer_register_spatial_tables:: OCI Bind error (%d).\n", rc);
      db_set_dbms_error(session, db_sda_get_error(&g.sda));
      return TQ_DBMS_ERROR;
    }
  }
  // Rows handled so far. The statement's row count is cumulative over fetches, so the size of a
  // batch is the new total minus this.
  int32_t seen = 0;
  for (bool first = true;; first = false) {
    // The same buffers serve every batch, so they are cleared to keep a value of the previous
    // batch from showing through.
    std::memset(names, 0, sizeof names);
    // The execute already brings the first batch, and later rounds only fetch. No-data is not an
    // error here, because the last, partly filled batch can arrive together with it.
    const int rc = first ? db_sda_execute(&g.sda, kBatch) : db_sda_fetch_stmt(&g.sda, kBatch);
    if (rc != 0 && rc != DB_ORA_NO_DATA) {
      TQS_print_debug(stderr,
                      first ? "S_get_non_registered_spatial_tables::OCI Exec/Fetch error (%d).\n"
                            : "S_get_non_registered_spatial_tables::OCI Fetch error (%d).\n",
                      rc > 0 ? rc : session->xerr.dbms_code);
      // A positive code is an Oracle status not yet in the session's record, so it is copied
      // there; with a negative one the code already in the record is what gets printed.
      if (rc > 0) db_set_dbms_error(session, db_sda_get_error(&g.sda));
      return TQ_DBMS_ERROR;
    }
    const int32_t total = db_sda_get_row_count(&g.sda);
    for (int32_t r = 0; r < total - seen && static_cast<int32_t>(rows.size()) < room; ++r)
      rows.push_back({names[0][r], names[1][r], names[2][r]});
    // A short batch ends the loop. With 45 rows the totals run 20, 40, 45, and the last round
    // brings 5 and stops. With exactly 40 the second batch is full, so a third fetch is made and
    // adds nothing.
    const bool full = total - seen == kBatch;
    seen = total;
    if (!full || rc == DB_ORA_NO_DATA || static_cast<int32_t>(rows.size()) >= room) break;
  }
  return TQ_SUCCESS;
}

// "F" and digits only.
bool S_feature_table_name(const std::string& table) {
  // At least one digit must follow the letter: "F12" and "f7" pass, "F" and "F1A" do not. Both
  // cases are accepted because names arrive as the dictionary stores them.
  if (table.size() < 2 || (table[0] != 'F' && table[0] != 'f')) return false;
  for (std::size_t i = 1; i < table.size(); ++i)
    if (std::isdigit(static_cast<unsigned char>(table[i])) == 0) return false;
  return true;
}

// Whether owner.table has the columns of the system's feature tables.
bool S_is_feature_table(DB_SESSION* session, const Found& f) {
  // The test is whether this select list can be described: one missing column makes the statement
  // fail, which counts as no. The statement is described only, so no row is read.
  const std::string sql =
      format("SELECT %s FROM \"%s\".\"%s\"",
             "fid,numofpts,entity,eminx,eminy,emaxx,emaxy,eminz,emaxz,min_measure,max_measure,area,"
             "len,points",
             f.owner.c_str(), f.table.c_str());
  // Failure is an ordinary answer here, so the session's error record is saved and put back,
  // whichever way the test goes.
  const TQ_ERROR kept = session->xerr;
  vek::db::SdaGuard g(session);
  const bool yes = db_sda_prepare_stmt(&g.sda, sql.c_str()) == 0 &&
                   db_sda_execute_stmt(&g.sda, 0, DB_EXEC_DESCRIBE) == 0;
  session->xerr = kept;
  return yes;
}

// Probes the table's first row: 1 with its SDO_GTYPE in *gtype, 0 when the table is missing,
// empty or not visible, or a failure.
int S_probe(DB_SESSION* session, DB_SDO_SESSION* sdo, const Found& f, int32_t* gtype) {
  *gtype = 0;
  const std::string sql = format("SELECT \"%s\" FROM \"%s\".\"%s\" WHERE ROWNUM = 1",
                                 f.column.c_str(), f.owner.c_str(), f.table.c_str());
  vek::db::SdaGuard g(session);
  g.sda.define_slots = 1;
  const TQ_ERROR kept = session->xerr;
  int rc = db_sda_prepare_stmt(&g.sda, sql.c_str());
  if (rc != 0) {
    // A missing table may be reported at prepare or only at execute, so both places test for it
    // and turn it into "pass over" with the earlier error restored.
    const int ora = db_sda_get_error(&g.sda).ora_code;
    if (ora == DB_ORA_TABLE_NOT_FOUND || ora == DB_ORA_NO_DATA) {
      session->xerr = kept;
      return 0;
    }
    TQS_print_debug(stderr, "S_get_non_registered_spatial_tables::OCI Exec/Fetch error (%d).\n",
                    ora);
    return rc;
  }
  // The define receives the addresses of these two pointers, so they must stay in scope until the
  // execute. They start at the session's object and indicator, and the code below reads the row
  // from there, not through these locals.
  void* object = sdo->object;
  void* indicator = sdo->indicator;
  rc = db_sda_define_object(&g.sda, 1, sdo->geometry_type, &object, SQLT_NTY, &indicator);
  if (rc != 0) {
    TQS_print_debug(stderr, " DB_layer_register_spatial_tables:: OCI Bind error (%d).\n", rc);
    db_set_dbms_error(session, db_sda_get_error(&g.sda));
    return TQ_DBMS_ERROR;
  }
  rc = db_sda_execute(&g.sda, 1);
  // An empty table ends as no-data. It is passed over because there is no shape to take a geometry
  // type from.
  if (rc == DB_ORA_NO_DATA || (rc != 0 && session->xerr.dbms_code == DB_ORA_TABLE_NOT_FOUND)) {
    session->xerr = kept;
    return 0;
  }
  if (rc != 0) {
    TQS_print_debug(stderr, "S_get_non_registered_spatial_tables::OCI Exec/Fetch error (%d).\n",
                    session->xerr.dbms_code);
    return rc;
  }
  if (db_sda_get_row_count(&g.sda) < 1) return 0;
  DB_SDO_OBJECT_BLOCK block{};
  const int opened = db_geometry_object_open(session, &block, sdo->object, sdo->indicator);
  // The code -999 does not stop the probe; the indicator tests below then decide whether there is
  // a type to read.
  if (opened != 0 && opened != -999) return TQ_DBMS_ERROR;
  // The indicator of the whole object is tested before that of its attribute, and the number is
  // converted only when neither is null. A null shape or a failed conversion leaves *gtype at 0
  // and still returns 1, so a table whose first shape is null remains a candidate.
  if (db_is_null_indicator(&sdo->indicator->atomic) == 0 &&
      db_is_null_indicator(&sdo->indicator->sdo_gtype) == 0 &&
      db_number_to_int(session, &sdo->object->sdo_gtype, 1, gtype) != 0)
    *gtype = 0;
  return 1;
}

// Builds the layer flags from the geometry type of a single row. The thousands of an Oracle type
// give the dimensions: 2001 adds nothing, 3002 adds Z, 4003 adds Z and M. For example, 3003 with
// kind 3 gives 0x8450030: the column bit, Z, 0x10 and the three bits added at the end.
int32_t S_flags_of(int32_t gtype, int32_t release) {
  int32_t flags = kSdoColumn;
  if (gtype >= 3000 && gtype < 4000) flags |= kHasZ;
  if (gtype > 4000) flags |= kHasZM;
  switch (db_sqltype_gtype_kind(gtype, release)) {
    case 1:
    case 5:
      flags |= 2;
      break;
    case 2:
    case 6:
      flags |= 4;
      break;
    case 3:
    case 7:
      flags |= 0x10;
      break;
    default:
      break;
  }
  // Multipart is set whatever the probed row holds, since one row does not tell whether later rows
  // have several parts.
  return flags | kMultipart | kNoAnnoColumns | kCadData;
}

// Fills the record of one probed table: 1 when filled, 0 when passed over, or an error.
int S_describe(DB_SESSION* session, const Found& f, int32_t gtype, TQ_LAYERINFO* layer) {
  // The coordinate reference and its text buffer belong to the caller and hang on the record by
  // pointer. They are saved before the record is wiped and attached again afterwards; otherwise
  // the results below would have nowhere to go.
  COORDREF* coordref = layer->coordref;
  char* text = coordref->srtext;
  *layer = TQ_LAYERINFO{};
  layer->coordref = coordref;
  ZirCoordRefReset(coordref);
  coordref->srtext = text;
  if (text != nullptr) text[0] = '\0';
  layer->layer_flags = S_flags_of(gtype, session->release_index);
  DB_SDO_GEOM_METADATA md{};
  int rc = db_sqltype_select_sdo_geom_metadata(session, f.owner.c_str(), f.table.c_str(),
                                               f.column.c_str(), session->release_index, &md);
  // No metadata means the column is passed over. The slot has been reset by then but is not
  // counted, so S_discover gives it to the next candidate.
  if (rc == TQ_SDO_METADATA_NOT_FOUND) return 0;
  if (rc != 0) return rc;
  vek::db::store(layer->owner, sizeof layer->owner, f.owner.c_str());
  vek::db::store(layer->table_name, sizeof layer->table_name, f.table.c_str());
  vek::db::store(layer->spatial_column, sizeof layer->spatial_column, f.column.c_str());
  // Needs the record's coordinate reference attached again, and runs before the text is stored
  // below.
  if (rc = db_sqltype_set_coordref_from_diminfo(session, &md, layer); rc != 0) return rc;
  // The Oracle coordinate system's text when Oracle knows the srid; else none.
  char srs[SG_COORDREF_TEXT_SIZE] = {};
  if (md.srid > 0) {
    rc = db_sqltype_select_cs_srs_text(session, md.srid, srs, sizeof srs);
    // An srid Oracle has no text for is no failure: the error is cleared and the text left empty,
    // which ends as "UNKNOWN" below.
    if (rc == TQ_SPATIALREF_NOEXIST) {
      db_clear_xerr(session);
      srs[0] = '\0';
    } else if (rc != 0) {
      return rc;
    }
  }
  // The bound is a constant, not the size of the buffer behind the pointer, so a caller that
  // supplies its own srtext must give it SG_COORDREF_TEXT_SIZE bytes.
  if (text != nullptr) vek::db::store(text, SG_COORDREF_TEXT_SIZE, srs);
  // The check is handed the layer, not the text, so the text has to be in the record before it
  // runs.
  if (text != nullptr && srs[0] != '\0') {
    // Oracle's text stands only when it names a coordinate system (the record then holds that
    // very system, so nothing else changes); the check leaves the record's own srid otherwise.
    int32_t srid = md.srid;
    if (rc = db_sqltype_validate_spatial_ref_text(session, layer, md.srid, &srid); rc != 0)
      return rc;
    if (srid != md.srid) srs[0] = '\0';
  }
  // Reached with an empty text in three ways: no positive srid, an srid without text, or a text
  // the check did not confirm.
  if (text != nullptr && srs[0] == '\0') vek::db::store(text, SG_COORDREF_TEXT_SIZE, "UNKNOWN");
  // This goes by the dimension count of the metadata, while the Z and M flags come from the probed
  // row's type, so the two can differ. A two-dimensional table ROADS is described as "Oracle
  // Spatial 2D ROADS", one with three dimensions as "Oracle Spatial 2D with Elevation".
  const char* with = md.dim_count >= 4   ? "with Elevation and Measure"
                     : md.dim_count == 3 ? "with Elevation"
                                         : f.table.c_str();
  vek::db::store(layer->description, sizeof layer->description,
                 format("Oracle Spatial 2D %s", with).c_str());
  vek::db::store(layer->config_keyword, sizeof layer->config_keyword, "DEFAULTS");
  layer->minimum_id = 1;
  return 1;
}

// On entry *count is the room in the arrays, on return the number of records filled. It is raised
// after each finished record, so after an error the first *count records are still complete.
int S_discover(DB_SESSION* session, TQ_LAYERINFO* layers, COORDREF* coordrefs, char (*texts)[1024],
               int32_t* count) {
  const int32_t room = *count;
  *count = 0;
  if (room <= 0) return TQ_SUCCESS;
  // The release picks how geometry types and metadata are read further down, so it must be known
  // before the first candidate.
  if (session->release_index <= 0) {
    if (int rc = db_get_dbms_release(session); rc != 0) return rc;
  }
  std::vector<Found> rows;
  // The room limits the candidates, not the results: with room for 10 and 3 of the 10 candidates
  // passed over, *count ends at 7 even if more columns are waiting.
  if (int rc = S_unregistered_columns(session, room, rows); rc != 0) return rc;
  DB_SDO_SESSION* sdo = nullptr;
  if (int rc = db_sdo_session_get(session, &sdo); rc != 0)
    return rc == TQ_SERVER_OUT_OF_MEMORY ? rc : TQ_DBMS_ERROR;
  int32_t filled = 0;
  for (const Found& f : rows) {
    if (db_is_sql_identifier(f.owner.c_str()) == 0 || db_is_sql_identifier(f.table.c_str()) == 0 ||
        db_is_sql_identifier(f.column.c_str()) == 0) {
      TQS_print_debug(stderr,
                      "DB_layer_discover_spatial_tables: %s.%s.%s is not a plain name, "
                      "passed over.\n",
                      f.owner.c_str(), f.table.c_str(), f.column.c_str());
      continue;
    }
    // The name test comes first because it costs no statement. Both must hold, so a user's own
    // table called F12 with other columns is still considered.
    if (S_feature_table_name(f.table) && S_is_feature_table(session, f)) continue;
    int32_t gtype = 0;
    const int probed = S_probe(session, sdo, f, &gtype);
    if (probed < 0) return probed;
    if (probed == 0) continue;
    // filled moves on only after success, so the records stay contiguous however many candidates
    // are passed over.
    TQ_LAYERINFO* layer = &layers[filled];
    // Slot 0 keeps the coordinate reference the caller attached to layers[0]. Later slots get
    // theirs, with a text buffer, from the parallel arrays at the same index.
    if (filled > 0) {
      layer->coordref = &coordrefs[filled];
      coordrefs[filled].srtext = texts[filled];
    }
    const int described = S_describe(session, f, gtype, layer);
    if (described < 0) return described;
    if (described == 0) continue;
    ++filled;
    *count = filled;
  }
  return TQ_SUCCESS;
}

// Cuts blanks, tabs and line ends from both ends and keeps inner ones: " ROADS " has its first
// kept character at 1 and its last at 5, so 5 characters remain. A text of blanks alone gives an
// empty string.
std::string S_trimmed(const char* text) {
  std::string s = text;
  const std::size_t first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  const std::size_t last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

// Works on copies of both records, so the creation date, owner, table and flags set here do not
// reach the caller. The registration takes its names, description and keyword from the layer, so
// the two always describe the same table.
int S_register(DB_SESSION* session, const TQ_LAYERINFO& given, TQ_REGINFO registration) {
  TQ_LAYERINFO layer = given;
  const auto now = static_cast<int32_t>(std::time(nullptr));
  vek::db::store(registration.owner, sizeof registration.owner, layer.owner);
  vek::db::store(registration.table_name, sizeof registration.table_name, layer.table_name);
  vek::db::store(registration.description, sizeof registration.description, layer.description);
  vek::db::store(registration.config_keyword, sizeof registration.config_keyword,
                 layer.config_keyword);
  if (layer.database_name[0] != '\0')
    vek::db::store(registration.database_name, sizeof registration.database_name,
                   layer.database_name);
  // Added to the flags the caller passed, so a rowid column flag among them survives and is
  // honoured below.
  registration.object_flags |= TQ_REG_LAYER_TABLE;
  registration.registration_date = static_cast<uint32_t>(now);
  registration.minimum_id = 1;

  db_clear_xerr(session);
  // The trimmed name is what all the table name binds use. A blank name is refused here, before
  // the srid lookup and the block.
  const std::string table = S_trimmed(layer.table_name);
  if (table.empty()) return TQ_INVALID_LAYER_NAME;
  layer.creation_date = now;
  int32_t srid = 0;
  // The srid comes from the layer's coordinate reference and goes into both the layer and the
  // geometry column record.
  if (int rc = db_sp_find_srid(session, layer.coordref, &srid); rc != 0) return rc;

  // Fills three package records from binds and passes them to the package in one call. The handler
  // catches every exception and hands its code and text back through :sql_code and :error_string,
  // so a failed registration shows in those values rather than as a failed execute.
  static const char kBlock[] =
      "DECLARE layer         vek.layers_util.layer_record_t; gcol          "
      "vek.layers_util.geocol_record_t;registration  vek.registry_util.registration_record_t; "
      "BEGIN layer.layer_id                 := :layer_id; layer.description              := "
      ":l_description; layer.database_name            := :database_name; layer.table_name    "
      "           := :l_table_name; layer.owner                    := :l_owner; "
      "layer.spatial_column           := :spatial_column; layer.eflags                   := "
      ":eflags; layer.layer_mask               := :layer_mask; layer.gsize1                   "
      ":= :gsize1; layer.gsize2                   := :gsize2; layer.gsize3                   "
      ":= :gsize3; layer.minx                     := :minx; layer.miny                     := "
      ":miny; layer.maxx                     := :maxx; layer.maxy                     := :maxy; "
      "layer.cdate                    := :cdate; layer.layer_config             := "
      ":layer_config; layer.optimal_array_size       := :optimal_array_size; layer.stats_date "
      "              := :stats_date; layer.minimum_id               := :l_minimum_id; "
      "layer.srid                     := :srid; layer.base_layer_id            := "
      ":base_layer_id; gcol.f_table_catalog           := :f_table_catalog;gcol.f_table_schema "
      "           := :f_table_schema;gcol.f_table_name              := "
      ":f_table_name;gcol.f_geometry_column         := :f_geometry_column;gcol.g_table_catalog "
      "          := :g_table_catalog;gcol.g_table_schema            := "
      ":g_table_schema;gcol.g_table_name              := :gcol_table_name;gcol.storage_type   "
      "           := :storage_type;gcol.geometry_type             := "
      ":geometry_type;gcol.coord_dimension           := :coord_dimension;gcol.max_ppr         "
      "          := :max_ppr;gcol.srid                      := "
      ":gcol_srid;registration.registration_id   := :registration_id; registration.table_name "
      "       := :tr_table_name; registration.owner             := :tr_owner; "
      "registration.rowid_column      := :rowid_column; registration.description       := "
      ":tr_description; registration.object_flags      := :object_flags; "
      "registration.registration_date := :registration_date; registration.config_keyword    := "
      ":config_keyword; registration.minimum_id        := :tr_minimum_id; "
      "registration.imv_view_name     := :imv_view_name; vek.sdo_util.register_layer "
      "(layer,gcol,registration); :sql_code := vek.vek_util.TQ_SUCCESS; EXCEPTION WHEN OTHERS "
      "THEN :sql_code := SQLCODE; :error_string := SQLERRM; END;";
  vek::db::SdaGuard g(session);
  // The 44 values bound below plus :sql_code and :error_string make 46, so 47 slots suffice. Binds
  // added to the block must be counted here too.
  g.sda.bind_slots = 47;
  if (int rc = db_sda_prepare_stmt(&g.sda, kBlock); rc != 0) return TQ_DBMS_ERROR;
  vek::db::BindSet b(&g.sda);
  // Decides whether the registration names a rowid column; without the flag the column is sent
  // empty, whatever the record holds.
  const bool rowid = (registration.object_flags & TQ_REG_ROWID_COLUMN) != 0;
  const std::string description = layer.description;
  const std::string database = layer.database_name;
  b.integer(":layer_id", layer.layer_id);
  b.text(":l_description", description, true);
  b.text(":database_name", database, true);
  b.text(":l_table_name", table);
  b.text(":l_owner", layer.owner);
  b.text(":spatial_column", layer.spatial_column);
  b.integer(":eflags", layer.layer_flags);
  b.integer(":layer_mask", layer.layer_mask);
  b.real(":gsize1", layer.grid_sizes[0]);
  b.real(":gsize2", layer.grid_sizes[1]);
  b.real(":gsize3", layer.grid_sizes[2]);
  b.real(":minx", layer.envelope.minx);
  b.real(":miny", layer.envelope.miny);
  b.real(":maxx", layer.envelope.maxx);
  b.real(":maxy", layer.envelope.maxy);
  b.integer(":cdate", layer.creation_date);
  b.text(":layer_config", layer.config_keyword, true);
  // The last argument sends a null in place of the number, so a zero array size is stored as not
  // given.
  b.integer(":optimal_array_size", layer.optimal_array_size, layer.optimal_array_size == 0);
  b.integer(":stats_date", 0, true);
  b.integer(":l_minimum_id", layer.minimum_id);
  b.integer(":srid", srid);
  b.integer(":base_layer_id", layer.base_layer_id);
  b.text(":f_table_catalog", database, true);
  b.text(":f_table_schema", layer.owner);
  b.text(":f_table_name", table);
  b.text(":f_geometry_column", layer.spatial_column);
  b.text(":g_table_catalog", database, true);
  b.text(":g_table_schema", layer.owner);
  b.text(":gcol_table_name", table);
  b.integer(":storage_type", 2);
  // Derived from the shape bits in the layer flags, so it follows what S_flags_of set for a
  // discovered layer.
  b.integer(":geometry_type", db_layer_geometry_type(layer.layer_flags));
  b.integer(":coord_dimension", 0, true);
  b.integer(":max_ppr", 0, true);
  b.integer(":gcol_srid", srid);
  b.integer(":registration_id", registration.registration_id);
  b.text(":tr_table_name", table);
  b.text(":tr_owner", layer.owner);
  b.text(":rowid_column", rowid ? registration.rowid_column : "", true);
  b.text(":tr_description", description, true);
  b.integer(":object_flags", registration.object_flags);
  b.integer(":registration_date", static_cast<int32_t>(registration.registration_date));
  b.text(":config_keyword", registration.config_keyword, true);
  // The registration's minimum id has a meaning only with a rowid column, and is null without one.
  b.integer(":tr_minimum_id", 1, !rowid);
  b.text(":imv_view_name", registration.imv_view_name, true);
  // The bind calls above are not tested one by one; their outcome is asked for once, and this must
  // happen before the block runs.
  if (b.status() != 0) {
    db_set_dbms_error(session, db_sda_get_error(&g.sda));
    return TQ_DBMS_ERROR;
  }
  bool not_run = false;
  const int rc =
      vek::db::run_package_block(session, &g.sda, "vek.sdo_util.register_layer", &not_run);
  if (rc != 0 && !not_run) {
    // Only a block that really ran is logged. Package errors are raised as -20000 plus a product
    // code, so -212 is printed beside -20212; for the general database error the Oracle code comes
    // from the session's record.
    const int32_t sql_code = rc == TQ_DBMS_ERROR ? session->xerr.dbms_code : rc - 20000;
    TQS_print_debug(stderr, "Error Auto-Registering %s.%s (%d,%d)\n", layer.owner, table.c_str(),
                    rc, sql_code);
    if (session->xerr.message2[0] != '\0')
      TQS_print_debug(stderr, "Error text: %s\n", session->xerr.message2);
  }
  return rc;
}

}  // namespace

extern "C" {

// Fills up to *count records. With a positive *count, layers[0] must already have a coordinate
// reference, while the other slots need none. The count pointer is tested before it is read, and a
// count of 0 or less returns success with no records.
int DB_layer_discover_spatial_tables(DB_SESSION* session, TQ_LAYERINFO* layers, COORDREF* coordrefs,
                                     char (*texts)[1024], int32_t* count) {
  if (session == nullptr || layers == nullptr || coordrefs == nullptr || texts == nullptr ||
      count == nullptr || (*count > 0 && layers[0].coordref == nullptr))
    return TQ_NULL_ARGUMENT;
  db_clear_xerr(session);
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return S_discover(session, layers, coordrefs, texts, count); });
}

// The layer is only read and the registration comes by value, so neither changes for the caller;
// the coordinate reference is required because the srid is looked up from it.
int DB_layer_register_spatial_table(DB_SESSION* session, const TQ_LAYERINFO* layer,
                                    TQ_REGINFO registration) {
  if (session == nullptr || layer == nullptr || layer->coordref == nullptr) return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return S_register(session, *layer, registration); });
}

}  // extern "C"
