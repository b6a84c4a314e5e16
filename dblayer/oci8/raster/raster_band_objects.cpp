// A band's auxiliary objects in VEK_AUX_<n>, one LONG RAW row per (band, type): its tile mask
// (type 1, a serialized bitmap of one bit per level-0 tile), its statistics (type 2) and its
// colour map (type 3), stored, replaced, deleted and read. The serialized forms are the raster
// codecs' (base/system); here they are bytes.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/system/api_entry.h"
#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/core/db_ora.h"
#include "dblayer/oci8/raster/raster_column.h"
#include "vek/tqs_debug.h"
#include "vek/tqs_raster.h"
#include "vek/vek_codes.h"

using vek::db::format;

namespace {

using vek::db::SdaGuard;
using namespace vek::db::raster;

// These values go into the type column and tell one band's rows apart. The serialized-object
// functions at the end accept only 2 and 3, so a mask can be reached only through the two bitmap
// functions.
constexpr int32_t kMask = 1, kStats = 2, kColormap = 3;
// The codecs' out-of-memory result (they share the client library's numbering).
constexpr int kSerializerOutOfMemory = TQ_SHARED_REGION_EXISTS;

// Both kinds of buffer held here end in std::free: the blobs the serializers hand out and the
// blocks this code gets from calloc. A buffer allocated with new must not be put into S_BYTES.
struct S_FREE {
  void operator()(void* p) const { std::free(p); }
};
using S_BYTES = std::unique_ptr<unsigned char, S_FREE>;

// Passes the variable's address with a fixed size of 4 and no indicator, so a null cannot be
// bound. Callers bind their own by-value parameters, which live until after the execute; keep it
// that way when adding a bind. A failure is stored in the session before the code is returned.
int S_bind_int(DB_SESSION* session, DB_SDA* sda, const char* name, int32_t* value) {
  if (db_sda_bind_by_name(sda, name, value, 4, SQLT_INT, nullptr, nullptr) == 0) return 0;
  db_set_dbms_error(session, db_sda_get_error(sda));
  return TQ_DBMS_ERROR;
}

// Whether the band has a row of the type: 0 and found, or a code.
int S_exists(DB_SESSION* session, const std::string& aux, int32_t band_id, int32_t type,
             bool* found) {
  *found = false;
  SdaGuard g(session);
  // The slot counts match the two binds and the one define below and are set before the prepare;
  // change them together with the statement.
  g.sda.bind_slots = 2;
  g.sda.define_slots = 1;
  const std::string sql =
      "SELECT rasterband_id FROM " + aux + " WHERE rasterband_id = :rasterband_id AND type = :type";
  if (int rc = db_sda_prepare_stmt(&g.sda, sql.c_str()); rc != 0) return rc;
  int32_t id = 0;
  int16_t indicator = 0;
  if (int rc = S_bind_int(session, &g.sda, ":rasterband_id", &band_id); rc != 0) return rc;
  if (int rc = S_bind_int(session, &g.sda, ":type", &type); rc != 0) return rc;
  if (db_sda_define_by_pos(&g.sda, 1, &id, 4, SQLT_INT, &indicator, nullptr, nullptr) != 0) {
    db_set_dbms_error(session, db_sda_get_error(&g.sda));
    return TQ_DBMS_ERROR;
  }
  // The execute also delivers the first row into id, so no separate fetch follows.
  const int rc = db_sda_execute(&g.sda, 1);
  // A missing row is a normal answer here: found stays false and S_store goes on to insert.
  if (rc == DB_ORA_NO_DATA) return TQ_SUCCESS;
  if (rc != 0) return TQ_DBMS_ERROR;
  *found = indicator != -1 && id > 0;
  return TQ_SUCCESS;
}

// Inserts or replaces one object; commits when asked.
int S_store(DB_SESSION* session, int32_t column_id, int32_t band_id, int32_t type,
            const void* bytes, int32_t length, bool commit, const char* message) {
  const std::string aux = aux_table(session, column_id);
  bool found = false;
  // The lookup and the write are two statements. If another session inserts the same band and type
  // in between, the INSERT chosen here meets the unique key, which is reported below as
  // TQ_RASTERBAND_EXISTS.
  if (int rc = S_exists(session, aux, band_id, type, &found); rc != 0) return rc;
  // The placeholders come in a different order in the two statements. That does no harm because
  // they are bound by name, so one set of binds serves both.
  const std::string sql =
      found ? "UPDATE " + aux + " SET object = :object WHERE rasterband_id = :rasterband_id AND "
                                "type = :type"
            : "INSERT INTO " + aux +
                  " (rasterband_id, type, object) VALUES (:rasterband_id, :type, :object)";
  SdaGuard g(session);
  g.sda.bind_slots = 3;
  if (int rc = db_sda_prepare_stmt(&g.sda, sql.c_str()); rc != 0) return rc;
  if (int rc = S_bind_int(session, &g.sda, ":rasterband_id", &band_id); rc != 0) return rc;
  if (int rc = S_bind_int(session, &g.sda, ":type", &type); rc != 0) return rc;
  // The object is bound whole, as one LONG RAW value of length bytes. The const_cast is needed
  // only because the bind call takes a non-const pointer; both statements use the object as input.
  if (db_sda_bind_by_name(&g.sda, ":object", const_cast<void*>(bytes), length, SQLT_LBI, nullptr,
                          nullptr) != 0) {
    db_set_dbms_error(session, db_sda_get_error(&g.sda));
    return TQ_DBMS_ERROR;
  }
  // Without commit the statement runs in normal mode, and ending the transaction is left to the
  // caller. With it, the mode comes from db_raster_exec_mode, the same as for the mask delete.
  if (db_sda_execute_stmt(&g.sda, 1, commit ? db_raster_exec_mode(session) : DB_EXEC_NORMAL) == 0)
    return TQ_SUCCESS;
  if (last_ora(session) == DB_ORA_UNIQUE_VIOLATED) {
    session->xerr.error_code = TQ_RASTERBAND_EXISTS;
    return TQ_RASTERBAND_EXISTS;
  }
  TQS_print_debug(stderr, "%s OCI Execute error (%d).\n", message, last_ora(session));
  session->xerr.error_code = TQ_DBMS_ERROR;
  return TQ_DBMS_ERROR;
}

// A null bitmap removes the stored mask; any other is serialized and then inserted or replaced
// through S_store. Unlike the statistics, a mask write offers the caller no choice about the
// commit: it is always requested.
int S_set_mask(DB_SESSION* session, const TQ_RASBANDINFO& band, const TQS_RASTER_BITMAP* bitmap) {
  const int32_t column_id = band.raster_column_id;
  if (bitmap == nullptr) {
    const std::string sql = format("DELETE FROM %s WHERE rasterband_id = %d AND type = %d",
                                   aux_table(session, column_id).c_str(), band.band_id, kMask);
    return db_sda_execute_immediate(session, sql.c_str(), 1, db_raster_exec_mode(session)) == 0
               ? TQ_SUCCESS
               : TQ_DBMS_ERROR;
  }
  void* blob = nullptr;
  int length = 0;
  const int rc = TQS_raster_bitmap_serialize(bitmap, &blob, &length);
  // Ownership is taken before the result is checked, so a blob is freed on each return below, and
  // a null one is harmless.
  S_BYTES owned(static_cast<unsigned char*>(blob));
  // The codec's out-of-memory number means something else among the server codes, so it is
  // translated; other codec results pass through unchanged.
  if (rc == kSerializerOutOfMemory) return TQ_SERVER_OUT_OF_MEMORY;
  if (rc != 0) return rc;
  return S_store(session, column_id, band.band_id, kMask, owned.get(), length, true,
                 "DB_rasterband_set_bitmap_mask()");
}

// Fetches the object of the type into buffer (capacity bytes): 0 (truncated tells whether it
// was cut), 1403, or -51 with the error stored.
int S_fetch(DB_SESSION* session, int32_t column_id, int32_t band_id, int32_t type,
            unsigned char* buffer, int32_t capacity, bool* truncated, bool* null) {
  *truncated = false;
  *null = false;
  SdaGuard g(session);
  g.sda.bind_slots = 2;
  g.sda.define_slots = 1;
  const std::string sql = "SELECT object FROM " + aux_table(session, column_id) +
                          " WHERE rasterband_id = :rasterband_id AND type = :type";
  if (int rc = db_sda_prepare_stmt(&g.sda, sql.c_str()); rc != 0) return rc;
  if (int rc = S_bind_int(session, &g.sda, ":rasterband_id", &band_id); rc != 0) return rc;
  if (int rc = S_bind_int(session, &g.sda, ":type", &type); rc != 0) return rc;
  int16_t indicator = 0;
  if (db_sda_define_by_pos(&g.sda, 1, buffer, capacity, SQLT_LBI, &indicator, nullptr,
                           nullptr) != 0) {
    db_set_dbms_error(session, db_sda_get_error(&g.sda));
    return TQ_DBMS_ERROR;
  }
  const int rc = db_sda_execute(&g.sda, 1);
  // The missing row is passed on untranslated because the callers differ: S_get_mask treats it as
  // success without a mask, S_get_object as an error.
  if (rc == DB_ORA_NO_DATA) return rc;
  if (rc != 0) return TQ_DBMS_ERROR;
  *truncated = g.sda.last_ora == DB_ORA_TRUNCATED;
  *null = indicator == -1;
  return TQ_SUCCESS;
}

// The expected size comes from the band's level-0 tile grid, not from the stored row. Success with
// a null bitmap means the band has no mask; columns and rows are filled in even then.
int S_get_mask(DB_SESSION* session, const TQ_RASBANDINFO& band, TQS_RASTER_BITMAP** bitmap,
               int32_t* columns, int32_t* rows) {
  *bitmap = nullptr;
  TileGrid grid;
  if (int rc = band_tile_grid(band, &grid); rc != 0) return rc;
  *columns = level_columns(grid, 0);
  *rows = level_rows(grid, 0);
  const int length = TQS_raster_bitmap_get_serialized_length(*columns, *rows);
  if (length <= 0) return TQ_INVALID_RASTERBAND_MASK;
  S_BYTES buffer(static_cast<unsigned char*>(std::calloc(static_cast<std::size_t>(length), 1)));
  if (!buffer) return TQ_SERVER_OUT_OF_MEMORY;
  bool truncated = false, null = false;
  const int rc = S_fetch(session, band.raster_column_id, band.band_id, kMask, buffer.get(),
                         length, &truncated, &null);
  if (rc == DB_ORA_NO_DATA || (rc == 0 && null)) return TQ_SUCCESS;
  if (rc != 0) {
    TQS_print_debug(stderr, "DB_rasterband_get_bitmap_mask() OCI error (%d).\n",
                    last_ora(session));
    return TQ_DBMS_ERROR;
  }
  // An object longer than the grid calls for cannot be this band's mask, so it is refused instead
  // of being read in part.
  if (truncated) return TQ_INVALID_RASTERBAND_MASK;
  *bitmap = TQS_raster_bitmap_deserialize(buffer.get(), length, *columns, *rows);
  return *bitmap != nullptr ? TQ_SUCCESS : TQ_INVALID_RASTERBAND_MASK;
}

// Reads into a buffer of a first-guess size and, if the object was cut, once more into one of the
// right size. On success the caller owns the calloc block. The length returned is the buffer's
// size: a statistics object of 300 bytes comes back with length 4164, its tail still zero from
// calloc.
int S_get_object(DB_SESSION* session, int32_t column_id, int32_t band_id, int32_t type,
                 void** object, int32_t* length) {
  int32_t capacity = type == kStats ? 4164 : 4116;
  S_BYTES buffer(static_cast<unsigned char*>(std::calloc(static_cast<std::size_t>(capacity), 1)));
  if (!buffer) return TQ_SERVER_OUT_OF_MEMORY;
  // For a missing row the session gets DB_ORA_NO_DATA as its dbms_code, which lets a caller tell
  // it from other failures, since the return value is TQ_DBMS_ERROR either way.
  const auto failure = [&](int rc) {
    if (rc == DB_ORA_NO_DATA) {
      session->xerr.error_code = TQ_DBMS_ERROR;
      session->xerr.dbms_code = DB_ORA_NO_DATA;
    }
    TQS_print_debug(stderr, "DB_rasterband_get_serialized_object() OCI error (%d).\n",
                    last_ora(session));
    return TQ_DBMS_ERROR;
  };
  bool truncated = false, null = false;
  int rc = S_fetch(session, column_id, band_id, type, buffer.get(), capacity, &truncated, &null);
  if (rc != 0) return failure(rc);
  if (truncated) {
    // The full length is read from the start of the object, which survives the cut. With a
    // capacity of 4164 and a total of 6000, a 6000-byte buffer replaces the first and the fetch is
    // repeated.
    const int total = TQS_rasterband_get_serialized_length(buffer.get());
    // A cut object must be longer than the buffer, so a smaller total contradicts the truncation
    // and the length cannot be used.
    if (total <= capacity) return failure(TQ_DBMS_ERROR);
    capacity = total;
    buffer.reset(static_cast<unsigned char*>(std::calloc(static_cast<std::size_t>(capacity), 1)));
    if (!buffer) return TQ_SERVER_OUT_OF_MEMORY;
    rc = S_fetch(session, column_id, band_id, type, buffer.get(), capacity, &truncated, &null);
    if (rc != 0) return failure(rc);
  }
  *object = buffer.release();
  *length = capacity;
  return TQ_SUCCESS;
}

int S_set_stats(DB_SESSION* session, const TQ_RASBANDINFO& band, int commit) {
  void* blob = nullptr;
  int length = 0;
  const int rc = TQS_rasterband_stats_serialize(band.stats, &blob, &length);
  S_BYTES owned(static_cast<unsigned char*>(blob));
  if (rc == kSerializerOutOfMemory) return TQ_SERVER_OUT_OF_MEMORY;
  if (rc != 0) return rc;
  // Goes through the public function, which checks for an empty blob and clears the session's
  // error; that is why DB_rasterband_set_stats does not clear it itself.
  return DB_rasterband_set_serialized_object(session, band.raster_column_id, band.band_id, kStats,
                                             owned.get(), length, commit);
}

}  // namespace

extern "C" {

int DB_rasterband_set_bitmap_mask(DB_SESSION* session, const TQ_RASBANDINFO* band,
                                  const TQS_RASTER_BITMAP* bitmap) {
  // The bitmap is left out of this check because null is a valid request to delete the mask.
  if (session == nullptr || band == nullptr) return TQ_NULL_ARGUMENT;
  db_clear_xerr(session);
  // The work builds strings and can throw, and an exception must not cross the C interface;
  // api_entry is given the codes to return for out of memory and for other failures.
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return S_set_mask(session, *band, bitmap); });
}

int DB_rasterband_get_bitmap_mask(DB_SESSION* session, const TQ_RASBANDINFO* band,
                                  TQS_RASTER_BITMAP** bitmap, int32_t* columns, int32_t* rows) {
  if (session == nullptr || band == nullptr || bitmap == nullptr || columns == nullptr ||
      rows == nullptr)
    return TQ_NULL_ARGUMENT;
  db_clear_xerr(session);
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return S_get_mask(session, *band, bitmap, columns, rows); });
}

int DB_rasterband_set_stats(DB_SESSION* session, const TQ_RASBANDINFO* band, int commit) {
  if (session == nullptr || band == nullptr) return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return S_set_stats(session, *band, commit); });
}

int DB_rasterband_get_serialized_object(DB_SESSION* session, int32_t rastercolumn_id,
                                        int32_t rasterband_id, int32_t type, void** object,
                                        int32_t* length) {
  if (session == nullptr) return TQ_NULL_ARGUMENT;
  if (type != kStats && type != kColormap) return TQ_INVALID_ARGUMENT;
  // Once the arguments pass, both outputs are reset, and S_get_object sets them only at its end,
  // so after a later failure they are null and 0.
  if (object == nullptr || length == nullptr) return TQ_NULL_ARGUMENT;
  *object = nullptr;
  *length = 0;
  db_clear_xerr(session);
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    return S_get_object(session, rastercolumn_id, rasterband_id, type, object, length);
  });
}

int DB_rasterband_set_serialized_object(DB_SESSION* session, int32_t rastercolumn_id,
                                        int32_t rasterband_id, int32_t type, const void* object,
                                        int32_t length, int commit) {
  if (session == nullptr) return TQ_NULL_ARGUMENT;
  if (type != kStats && type != kColormap) return TQ_INVALID_ARGUMENT;
  // An empty object is refused with the same code as a null one; this function cannot be used to
  // delete a row.
  if (object == nullptr || length <= 0) return TQ_NULL_ARGUMENT;
  db_clear_xerr(session);
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    return S_store(session, rastercolumn_id, rasterband_id, type, object, length, commit != 0,
                   "DB_rasterband_set_serialized_object()");
  });
}

}  // extern "C"
