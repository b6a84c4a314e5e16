// Calls of the stored package vek.layers_util and the srid finders the LAYERS writers use.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "dblayer/oci8/core/db_sda.h"
#include "dblayer/oci8/core/db_session.h"
#include "outside/vekgeom/vekgeom.h"
#include "vek/tq_layerinfo.h"

namespace vek::db {

// The values of one statement's binds, kept alive until it has run; NULL where asked.
class BindSet {
 public:
  explicit BindSet(DB_SDA* sda) : sda_(sda) {}
  int integer(const char* name, int32_t value, bool null = false);
  int real(const char* name, double value);
  // A text bound with its own length; null for an empty text when empty_is_null is set.
  int text(const char* name, const std::string& value, bool empty_is_null = false);
  // The first failing bind's Oracle number, or 0.
  int status() const { return status_; }

 private:
  struct Slot {
    int32_t i = 0;
    double d = 0;
    std::string s;
    int16_t indicator = 0;
  };
  Slot& next(const char* name);
  DB_SDA* sda_;
  std::deque<Slot> slots_;
  int status_ = 0;
};

// Runs a prepared "... :sql_code ... :error_string ..." block whose own binds are made.
// 0; -51 when the execution itself failed (the error in the session); else the block's
// :sql_code mapped: -20998 to -20001 give :sql_code + 20000 with DBMS code 0, any other gives
// -51 with it as DBMS code; message is "Error executing stored procedure " + procedure and
// message2 the block's :error_string. not_run (may be null) tells an execution that failed.
int run_package_block(DB_SESSION* session, DB_SDA* sda, const char* procedure,
                      bool* not_run = nullptr);

// Binds :falsex, :falsey, :xyunits, :falsez, :zunits, :falsem, :munits and :srtext ("UNKNOWN"
// for a reference without text). The first failing bind's Oracle number, or 0.
int bind_reference(BindSet& b, const COORDREF* coordref);

}  // namespace vek::db

// The OpenGIS geometry type of the flag word's shape bits (1 nil, 2 points, 4 and 8 lines,
// 0x10 areas, 0x40000 multipart): 0, 1/7, 3/9, 5/11, 6 for more than one group; 0 without bits.
int32_t db_layer_geometry_type(int32_t flags);

// The plain-SQL insert of a layer's LAYERS and GEOMETRY_COLUMNS rows (the LAYERS migration):
// commits on success; -86 for a blank table name, -19 for a layer id in use, -69, -51.
int DB_layers_def_insert(DB_SESSION* session, const TQ_LAYERINFO* layer);

// The srid of a row of VEK.spatial_references that matches the reference exactly (seven
// numbers and the text, "UNKNOWN" for none): 0; -1 when there is none; -51.
int db_select_srid(DB_SESSION* session, const COORDREF* coordref, int32_t* srid);
// A matching srid or a new row numbered max + 1 (1 for an empty table) under an exclusive
// lock of the table, with plain SQL; commits. 0 or a code.
int db_find_srid(DB_SESSION* session, const COORDREF* coordref, int32_t* srid);
// The same through vek.layers_util (lock_spatial_ref, insert_spatial_ref); commits nothing,
// the lock lasts until the caller's transaction ends.
int db_sp_find_srid(DB_SESSION* session, const COORDREF* coordref, int32_t* srid);
