// DB_SDA, the statement context through which every statement of the database layer runs:
// prepare, bind, define, describe, execute, fetch, piecewise transfer and LOB reads. A
// context belongs to its caller (often embedded at the start of a larger record) and is used
// by the thread that uses its session.
//
// Results come in three kinds, and each declaration says which it gives:
//   Oracle: 0, or a positive Oracle number (DB_ORA_NO_DATA, DB_ORA_TABLE_NOT_FOUND, ...;
//           DB_ORA_NEED_DATA for a piece), read from the context's error handle;
//   product: 0, or a negative product code of vek/vek_codes.def (-51 with the error in the
//           session's record, -12, -66, and the mapped ones);
//   OCI:    0, or a raw OCI status (OCI_INVALID_HANDLE -2, OCI_ERROR -1) where a call has no
//           error handle to read yet.
// db_sda_map_status is the one place that turns an OCI status into an Oracle number, and
// db_sda_status_code the one that turns an OCI status into a product code.
#pragma once

#include <cstdint>

#include "dblayer/oci8/core/db_ora.h"
#include "dblayer/oci8/core/db_session.h"
#include "outside/oci8/oci.h"

enum {
  DB_EXEC_COMMIT = 1,
  DB_EXEC_NORMAL = 2,
  DB_EXEC_DDL = 3,
  DB_EXEC_DESCRIBE = 4,
  DB_EXEC_EXACT_FETCH = 5,
  DB_EXEC_DEFAULT = 6
};

struct DB_SDA {
  OCIStmt* stmt;
  OCIBind** binds;
  int32_t bind_slots;            // set by the caller before prepare
  int32_t bind_slots_allocated;
  int32_t bind_count;            // binds by name since the last execute or prepare
  OCIDefine** defines;
  int32_t define_slots;          // set by the caller, or by the first column describe
  int32_t define_slots_allocated;
  OCIError* err;
  int32_t last_ora;
  int32_t row_count;
  char** bind_names;             // 32-byte placeholder names, one per slot
  int32_t executed;
  DB_SESSION* session;
};

struct DB_COLUMN_DESC {
  uint16_t data_size;
  uint16_t data_type;
  char name[32];
  uint32_t name_length;
  int16_t precision;
  int16_t scale;
  uint8_t nullable;
  char type_name[32];
  char schema_name[32];
  uint16_t charset_id;
  uint8_t charset_form;
};

// Life cycle. free releases everything but keeps the session; a zeroed context is harmless.
void db_sda_init(DB_SESSION* session, DB_SDA* sda);
// Product: 0, -12; or OCI: the status of a handle that could not be made (-2 without a
// session).
int db_sda_alloc(DB_SDA* sda);
// Product: 0, -12.
int db_sda_alloc_binds(DB_SDA* sda);
int db_sda_alloc_defines(DB_SDA* sda);
// Product: 0, -12, or -51 with the error in the session's record (also for a context whose
// handles cannot be made).
int db_sda_prepare_stmt(DB_SDA* sda, const char* sql);
void db_sda_free(DB_SDA* sda);
void db_sda_free_handles(DB_SDA* sda);
void db_sda_close(DB_SDA* sda);

DB_OCI_ERROR db_sda_get_error(const DB_SDA* sda);

// Binds: Oracle, or -66 (a name not among the slots, or beyond bind_slots: nothing bound).
int db_sda_bind_by_name(DB_SDA* sda, const char* name, void* value, int32_t size, uint16_t type,
                        void* indicator, uint16_t* length);
int db_sda_bind_by_pos(DB_SDA* sda, int32_t position, void* value, int32_t size, uint16_t type,
                       void* indicator, uint16_t* length);
// Dynamic binds: sda must be the sda member of a vek::db::SdaWithCallbackState, whose state
// both callbacks receive as their context.
int db_sda_bind_dynamic(DB_SDA* sda, const char* name, void* value, int32_t size, uint16_t type,
                        void* unused, OCICallbackInBind in_callback,
                        OCICallbackOutBind out_callback);
int db_sda_bind_array(DB_SDA* sda, const char* name, void* value, int32_t size, uint16_t type,
                      void* indicators, uint16_t* lengths, uint32_t max_length,
                      uint32_t* current_length, uint32_t skip, uint16_t* return_codes);
// The slot of a name, or -1 when it has none and none can be given.
int db_sda_bind_slot(DB_SDA* sda, const char* name);
void db_sda_reset_binds(DB_SDA* sda);

// Defines: Oracle, or -66 for a position outside the define slots.
int db_sda_define_by_pos(DB_SDA* sda, int32_t position, void* value, int32_t size,
                         uint16_t type, void* indicator, uint16_t* returned_length,
                         uint16_t* return_code);
int db_sda_define_array(DB_SDA* sda, int32_t position, void* value, int32_t size, uint16_t type,
                        void* indicators, uint16_t* lengths, uint32_t skip,
                        uint16_t* return_codes);

// Describe of select-list item position (describe position 1 first). Oracle (1007 not a
// SELECT), or -12.
int db_sda_describe_column(DB_SDA* sda, DB_COLUMN_DESC* desc, int32_t position);
// New array (free with delete[]) of the columns of owner.table. OCI: the status of the first
// failing call; or -12.
int db_describe_table(DB_SESSION* session, const char* owner, const char* table,
                      DB_COLUMN_DESC** columns, int32_t* count);

// Execute. Product (mapped from the Oracle number, with the error in the session's record),
// except two outcomes that are no failure and come back as their Oracle numbers: 1403 (a
// query with rows wanted found none) and 24347 (a null in an aggregate).
int db_sda_execute_stmt(DB_SDA* sda, uint32_t iterations, int32_t mode);
int db_sda_execute(DB_SDA* sda, uint32_t iterations);
// One-shot prepare and execute. Oracle: a failed prepare gives its Oracle number, a failed
// execute its Oracle number too unless print is set; then product: -51 (after
// "SQL Stmt: <%s>\n"). -12 when the context cannot be made.
int db_sda_execute_immediate(DB_SESSION* session, const char* sql, int print, int32_t mode);
// Fetch. Oracle: 0, 1403 (end of data), 99 (a piece is needed) or the failure's number;
// nothing is stored in the session's record.
int db_sda_fetch_stmt(DB_SDA* sda, uint32_t rows);
int32_t db_sda_get_row_count(DB_SDA* sda);
int db_sda_set_piece(DB_SDA* sda, void* buffer, uint32_t length, void* indicator,
                     uint32_t* length_address, uint16_t* return_code);
// Oracle: the number behind a failed call's OCI status (99 need data, 1403 no data, 24345
// read as 1406, else the error handle's), kept in last_ora. OCI: an invalid handle stays -2.
int db_sda_map_status(DB_SDA* sda, int status);
// Product: -51 for a failed call's OCI status, its error (or the invalid-handle text naming
// function) in the session's record.
int db_sda_status_code(DB_SDA* sda, int status, const char* function);

// LOBs through a context. Oracle: 0 (last or only piece), 99 (another piece follows) or the
// failure's number.
int db_sda_lob_read(DB_SDA* sda, OCILobLocator* locator, void* buffer, uint32_t buffer_size,
                    uint32_t offset, uint32_t* amount);
int db_sda_lob_write(DB_SDA* sda, OCILobLocator* locator, void* buffer, uint32_t buffer_length,
                     uint32_t offset, uint32_t* amount);
// Session-level LOB services: OCI statuses (0 success), -12 out of memory.
int db_lob_locators_alloc(DB_SESSION* session, OCILobLocator*** locators, int32_t count);
int db_lob_locators_reset(DB_SESSION* session, OCILobLocator** locators, int32_t count);
int db_lob_locators_free(OCILobLocator** locators, int32_t count);
int db_lob_get_length(DB_SESSION* session, OCILobLocator* locator, uint32_t* length);
int db_lob_copy(DB_SESSION* session, OCILobLocator* source, OCILobLocator* destination,
                uint32_t amount, uint32_t source_offset, uint32_t destination_offset);

// Named-type binds and defines: the object and its indicator structure are attached to the
// slot (binds) or position (defines). 0, -66, or the mapped status.
int db_sda_bind_object(DB_SDA* sda, const char* name, OCIType* type, void** object,
                       uint16_t sql_type, void** indicator);
int db_sda_define_object(DB_SDA* sda, int32_t position, OCIType* type, void** object,
                         uint16_t sql_type, void** indicator);

// Objects, numbers, strings and collections on the session's handles: OCI statuses.
int db_type_pin(DB_SESSION* session, const char* type_name, OCIType** type);
int db_object_new(DB_SESSION* session, OCIType* type, uint16_t type_code, void** object);
int db_object_free(DB_SESSION* session, void* object);
int db_number_from_int(DB_SESSION* session, int32_t value, int is_signed, OCINumber* number);
int db_number_to_int(DB_SESSION* session, const OCINumber* number, int is_signed,
                     int32_t* value);
int db_number_from_float(DB_SESSION* session, float value, OCINumber* number);
int db_number_to_float(DB_SESSION* session, const OCINumber* number, float* value);
int db_number_from_double(DB_SESSION* session, double value, OCINumber* number);
int db_number_to_double(DB_SESSION* session, const OCINumber* number, double* value);
// Copies the string's text into destination (capacity bytes, cut to fit); 0 or -65.
int db_string_get(DB_SESSION* session, char* destination, std::size_t capacity,
                  const OCIString* string);
int db_string_assign(DB_SESSION* session, const char* value, OCIString** string);
int db_coll_append(DB_SESSION* session, OCINumber number, OCIColl* collection);
int db_coll_append_elem(DB_SESSION* session, const void* element, OCIColl* collection);
int db_coll_clear(DB_SESSION* session, OCIColl* collection);
int db_coll_size(DB_SESSION* session, const OCIColl* collection, int32_t* size);
int db_coll_get_elem(DB_SESSION* session, const OCIColl* collection, int32_t index,
                     int* exists, void** element);
// 1 when the indicator is -1 (null), else 0.
int db_is_null_indicator(const int16_t* indicator);

namespace vek::db {

// A statement context that frees itself with the scope.
struct SdaGuard {
  explicit SdaGuard(DB_SESSION* session) { db_sda_init(session, &sda); }
  ~SdaGuard() { db_sda_free(&sda); }
  SdaGuard(const SdaGuard&) = delete;
  SdaGuard& operator=(const SdaGuard&) = delete;
  DB_SDA sda;
};

// The record of a statement with dynamic binds: the context, and right behind it the state
// its bind callbacks receive (db_sda_callback_state finds it from the context).
template <typename State>
struct SdaWithCallbackState {
  static_assert(sizeof(DB_SDA) % alignof(State) == 0,
                "the callback state must follow the context without padding");
  DB_SDA sda;
  State state;
};

// The callback state behind a context that is the sda member of an SdaWithCallbackState.
inline void* db_sda_callback_state(DB_SDA* sda) {
  return reinterpret_cast<unsigned char*>(sda) + sizeof(DB_SDA);
}

}  // namespace vek::db
