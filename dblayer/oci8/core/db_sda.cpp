// The statement context: handles and slot arrays, prepare, binds, defines, describes,
// execute with its mapping of Oracle errors to product codes, fetch, pieces and LOB reads.
#include "dblayer/oci8/core/db_sda.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "dblayer/oci8/core/db_instance.h"
#include "vek/tqs_debug.h"
#include "vek/vek_codes.h"

namespace {

// Runs SQL through OCI on a reusable statement context that owns a statement handle, an error
// handle and growable arrays of bind and define slots. A context is initialised, then prepared,
// which creates the handles and slots it lacks; binds and defines fill slots, and execute and
// fetch follow. Failed statuses of these later steps go through db_sda_map_status, which turns
// them into Oracle numbers and leaves them in last_ora. OCI failures of prepare and execute are
// also recorded on the session and become product codes. The table describe and locator helpers
// work without a context and mostly return raw OCI statuses.
constexpr int kNameSize = 32;

// An invalid handle has no Oracle number: the pair carries the status and a text of our own.
DB_OCI_ERROR S_invalid_handle_error(const char* function) {
  DB_OCI_ERROR error{};
  error.ora_code = OCI_INVALID_HANDLE;
  // With function "db_sda_execute_stmt" the text reads "db_sda_execute_stmt::Invalid OCI handle
  // (-2)", since OCI_INVALID_HANDLE is -2.
  std::snprintf(error.text, sizeof error.text, "%s::Invalid OCI handle (%d)\n", function,
                OCI_INVALID_HANDLE);
  return error;
}

// Enlarges a slot array and zeroes the added tail, so new entries start as null pointers.
// new_count must exceed old_count, because their difference is the size of the cleared part.
// Growing from 4 to 10 entries of 8 bytes clears 48 bytes starting at byte 32.
bool S_grow(void** array, int32_t old_count, int32_t new_count, std::size_t element) {
  void* grown = std::realloc(*array, static_cast<std::size_t>(new_count) * element);
  // A failed realloc leaves the old block valid, and *array still points at it, so the context
  // keeps its slots and can free them later.
  if (grown == nullptr) return false;
  std::memset(static_cast<char*>(grown) + static_cast<std::size_t>(old_count) * element, 0,
              static_cast<std::size_t>(new_count - old_count) * element);
  *array = grown;
  return true;
}

int S_mode_of(int32_t mode) {
  switch (mode) {
    case DB_EXEC_COMMIT: return OCI_COMMIT_ON_SUCCESS;
    case DB_EXEC_DESCRIBE: return OCI_DESCRIBE_ONLY;
    case DB_EXEC_EXACT_FETCH: return OCI_EXACT_FETCH;
    // DB_EXEC_DDL also ends here: Oracle commits around DDL by itself, so no commit flag is
    // needed.
    default: return OCI_DEFAULT;
  }
}

// Several Oracle numbers share a product code: a missing sequence looks like a missing table, and
// a sequence not yet started looks like a name in use. A caller that must tell them apart can read
// last_ora, which execute has set by then.
int S_map_execute_error(int ora) {
  switch (ora) {
    case DB_ORA_COLUMN_NOT_FOUND: return TQ_COLUMN_NOEXIST;
    case DB_ORA_INVALID_OPERATOR: return TQ_INVALID_SQL;
    case DB_ORA_TABLE_NOT_FOUND: return TQ_TABLE_NOEXIST;
    case DB_ORA_NAME_IN_USE: return TQ_NAME_IN_USE;
    case DB_ORA_NO_PRIVILEGE: return TQ_NO_PERMISSIONS;
    case DB_ORA_TRANSACTION_STARTED: return TQ_TRANSACTION_STARTED;
    case DB_ORA_SEQUENCE_NOT_FOUND: return TQ_TABLE_NOEXIST;
    case DB_ORA_SEQUENCE_NOT_STARTED: return TQ_NAME_IN_USE;
    default: return TQ_DBMS_ERROR;
  }
}

// Reads one attribute of a parameter descriptor; 0 or the mapped status.
int S_param_attr(DB_SDA* sda, OCIParam* param, void* value, ub4* size, ub4 attr) {
  // Text attributes come back as a pointer plus a length in size; fixed-width attributes pass null
  // for size. The variable behind value must have the width OCI writes for that attribute.
  const sword status = OCIAttrGet(param, OCI_DTYPE_PARAM, value, size, attr, sda->err);
  return status == OCI_SUCCESS ? 0 : db_sda_map_status(sda, status);
}

}  // namespace

// Overwrites the whole context and releases nothing, so it suits a new context or one already
// emptied by db_sda_free; on a context in use the handles and arrays would leak.
void db_sda_init(DB_SESSION* session, DB_SDA* sda) {
  *sda = DB_SDA{};
  sda->session = session;
}

int db_sda_alloc_binds(DB_SDA* sda) {
  // The count restarts even when no slot has to be added, so a fresh prepare numbers its binds
  // from slot 0 again.
  sda->bind_count = 0;
  if (sda->bind_slots <= sda->bind_slots_allocated) return 0;
  void* binds = sda->binds;
  if (!S_grow(&binds, sda->bind_slots_allocated, sda->bind_slots, sizeof(OCIBind*)))
    return TQ_SERVER_OUT_OF_MEMORY;
  // The grown array is stored at once because realloc may have moved it. If a later step fails,
  // bind_slots_allocated still has the old value, and the next call grows and clears from there.
  sda->binds = static_cast<OCIBind**>(binds);
  void* names = sda->bind_names;
  if (!S_grow(&names, sda->bind_slots_allocated, sda->bind_slots, sizeof(char*)))
    return TQ_SERVER_OUT_OF_MEMORY;
  sda->bind_names = static_cast<char**>(names);
  // The slot count grows only by names that really have their buffer.
  for (int32_t i = sda->bind_slots_allocated; i < sda->bind_slots; ++i) {
    // Each name buffer holds 31 characters and a terminator. calloc makes it an empty string,
    // which db_sda_bind_slot takes as a free slot once the statement has run.
    sda->bind_names[i] = static_cast<char*>(std::calloc(kNameSize, 1));
    if (sda->bind_names[i] == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
    sda->bind_slots_allocated = i + 1;
  }
  return 0;
}

int db_sda_alloc_defines(DB_SDA* sda) {
  // The array does not shrink: a statement with fewer columns keeps the larger one, and
  // define_slots_allocated remains the limit that defines are checked against.
  if (sda->define_slots <= sda->define_slots_allocated) return 0;
  void* defines = sda->defines;
  if (!S_grow(&defines, sda->define_slots_allocated, sda->define_slots, sizeof(OCIDefine*)))
    return TQ_SERVER_OUT_OF_MEMORY;
  sda->defines = static_cast<OCIDefine**>(defines);
  sda->define_slots_allocated = sda->define_slots;
  return 0;
}

// Brings the context up to the slot counts requested in bind_slots and define_slots, then creates
// the handles. Prepare calls it each time, so a context that already has enough slots and a
// statement handle passes through without new allocations.
int db_sda_alloc(DB_SDA* sda) {
  if (sda->bind_slots != 0) {
    if (int rc = db_sda_alloc_binds(sda); rc != 0) return rc;
  }
  if (sda->define_slots != 0) {
    if (int rc = db_sda_alloc_defines(sda); rc != 0) return rc;
  }
  if (sda->stmt == nullptr) {
    if (sda->session == nullptr) return OCI_INVALID_HANDLE;
    sword status = OCIHandleAlloc(sda->session->env, reinterpret_cast<void**>(&sda->stmt),
                                  OCI_HTYPE_STMT, 0, nullptr);
    if (status != OCI_SUCCESS) return status;
    status = OCIHandleAlloc(sda->session->env, reinterpret_cast<void**>(&sda->err),
                            OCI_HTYPE_ERROR, 0, nullptr);
    if (status != OCI_SUCCESS) return status;
  }
  return 0;
}

// Parses nothing on the server: OCIStmtPrepare associates the text with the handle, and errors
// such as an unknown table surface at execute or describe. Clearing last_ora and row_count first
// keeps results of the previous statement from being read as this one's.
int db_sda_prepare_stmt(DB_SDA* sda, const char* sql) {
  sda->last_ora = 0;
  sda->row_count = 0;
  // The context's own allocation gives -12 or the OCI status of a handle it could not make;
  // the status becomes the product's code here, as every failure of a prepare does.
  if (int rc = db_sda_alloc(sda); rc != 0) {
    // Out of memory goes back unchanged and is not recorded on the session; other allocation
    // failures are OCI statuses and take the db_sda_status_code route.
    return rc == TQ_SERVER_OUT_OF_MEMORY ? rc
                                         : db_sda_status_code(sda, rc, "db_sda_prepare_stmt");
  }
  const sword status =
      OCIStmtPrepare(sda->stmt, sda->err, reinterpret_cast<const text*>(sql),
                     static_cast<ub4>(std::strlen(sql)), OCI_NTV_SYNTAX, OCI_DEFAULT);
  if (status == OCI_SUCCESS) return 0;
  TQS_print_debug(stderr, "db_sda_prepare_stmt: Error parsing SQL statement: %s.\n",
                  vek::db::echo_text(sql));
  return db_sda_status_code(sda, status, "db_sda_prepare_stmt");
}

// Records the failure on the session and returns TQ_DBMS_ERROR whatever the status was, so the
// detail has to be read from the session. Without a usable error handle there is nothing to ask
// OCI for, hence the substitute record.
int db_sda_status_code(DB_SDA* sda, int status, const char* function) {
  const DB_OCI_ERROR error = status == OCI_INVALID_HANDLE || sda->err == nullptr
                                 ? S_invalid_handle_error(function)
                                 : db_sda_get_error(sda);
  TQS_print_debug(stderr, "db_stream_prepare_stmt::db_sda_prepare_stmt: OCIStmtPrepare Error (%d).\n",
                  error.ora_code);
  db_set_dbms_error(sda->session, error);
  return TQ_DBMS_ERROR;
}

void db_sda_free_handles(DB_SDA* sda) {
  if (sda->stmt != nullptr) OCIHandleFree(sda->stmt, OCI_HTYPE_STMT);
  if (sda->err != nullptr) OCIHandleFree(sda->err, OCI_HTYPE_ERROR);
  // Null pointers make a second call harmless and tell db_sda_alloc to create new handles at the
  // next prepare.
  sda->stmt = nullptr;
  sda->err = nullptr;
}

// Gives up the OCI handles but keeps the slot arrays and names, so the context can be prepared
// again without growing them; db_sda_free releases those too.
void db_sda_close(DB_SDA* sda) {
  db_sda_free_handles(sda);
  sda->last_ora = 0;
  sda->row_count = 0;
}

void db_sda_free(DB_SDA* sda) {
  if (sda == nullptr) return;
  std::free(sda->binds);
  if (sda->bind_names != nullptr) {
    // The loop stops at bind_slots_allocated because that count covers exactly the entries whose
    // buffer was obtained, even after an allocation that failed halfway.
    for (int32_t i = 0; i < sda->bind_slots_allocated; ++i) std::free(sda->bind_names[i]);
  }
  std::free(sda->bind_names);
  std::free(sda->defines);
  db_sda_free_handles(sda);
  DB_SESSION* session = sda->session;
  *sda = DB_SDA{};
  // The session is not owned here and survives the reset, which leaves the context ready for
  // another prepare.
  sda->session = session;
}

// Turns a status other than OCI_SUCCESS into an Oracle number and stores it in last_ora. "Need
// data" and "no data" are statuses of their own and get fixed numbers; the rest is read from the
// error handle. The result can be 0 when the handle holds no record, which execute relies on for
// OCI_SUCCESS_WITH_INFO.
int db_sda_map_status(DB_SDA* sda, int status) {
  // An invalid handle is returned as it is and last_ora keeps its value, since there is no Oracle
  // number to store.
  if (status == OCI_INVALID_HANDLE) return status;
  if (status == OCI_NEED_DATA) return sda->last_ora = DB_ORA_NEED_DATA;
  if (status == OCI_NO_DATA) return sda->last_ora = DB_ORA_NO_DATA;
  int ora = db_sda_get_error(sda).ora_code;
  // Both truncation numbers are folded into one, so execute and fetch have a single value to test
  // when they let truncation pass.
  if (ora == DB_ORA_NULL_TRUNCATED) ora = DB_ORA_TRUNCATED;
  return sda->last_ora = ora;
}

// Finds the slot for a bind name, ignoring case, or claims one; returns -1 when none is left.
// Binding :a, :b and :c before the first execute gives slots 0, 1 and 2. Execute then sets
// bind_count to 0 and executed to 1, so binding :B again searches the allocated slots and finds
// slot 1.
int db_sda_bind_slot(DB_SDA* sda, const char* name) {
  // Before the first execute, names at or past bind_count may be left over from an earlier
  // statement, so they must not match. Afterwards bind_count has been reset and says nothing about
  // which names are in use.
  const int32_t searched = sda->executed != 0 ? sda->bind_slots_allocated : sda->bind_count;
  for (int32_t i = 0; i < searched && i < sda->bind_slots_allocated; ++i) {
    if (strcasecmp(sda->bind_names[i], name) == 0) return i;
  }
  // A new name takes the next slot before the first execute, the first empty one after it;
  // past the allocated slots it is refused.
  int32_t slot = -1;
  if (sda->executed == 0) {
    if (sda->bind_count < sda->bind_slots_allocated) slot = sda->bind_count;
  } else {
    for (int32_t i = 0; i < sda->bind_slots_allocated; ++i) {
      if (sda->bind_names[i][0] == '\0') {
        slot = i;
        break;
      }
    }
  }
  if (slot >= 0) vek::db::store(sda->bind_names[slot], kNameSize, name);
  return slot;
}

// Empties the names and returns to numbering from slot 0, as for a context that has not executed.
// Without it, names of an executed statement keep their slots and continue to match. The buffers
// and bind handles stay allocated.
void db_sda_reset_binds(DB_SDA* sda) {
  for (int32_t i = 0; i < sda->bind_slots_allocated; ++i) sda->bind_names[i][0] = '\0';
  sda->bind_count = 0;
  sda->executed = 0;
}

namespace {

// Binds name in its slot; on success the slot's handle is in *bind.
int S_bind_named(DB_SDA* sda, const char* name, void* value, int32_t size, uint16_t type,
                 void* indicator, uint16_t* length, uint16_t* return_codes, uint32_t max_length,
                 uint32_t* current_length, ub4 mode, OCIBind** bind) {
  // The name must fit its slot buffer with the terminator, so 31 characters pass and 32 are
  // refused before any slot is claimed.
  if (name == nullptr || std::strlen(name) >= kNameSize) return TQ_INVALID_ARGUMENT;
  const int slot = db_sda_bind_slot(sda, name);
  if (slot < 0) return TQ_INVALID_ARGUMENT;
  const sword status = OCIBindByName(
      sda->stmt, &sda->binds[slot], sda->err, reinterpret_cast<const text*>(name),
      static_cast<sb4>(std::strlen(name)), value, size, type, indicator, length, return_codes,
      max_length, current_length, mode);
  // Returning before the count is raised means that, before the first execute, a failed bind does
  // not use up its slot: the next new name takes the same one.
  if (status != OCI_SUCCESS) return db_sda_map_status(sda, status);
  // A name bound again before the execute reuses its slot and is counted once.
  if (slot == sda->bind_count) ++sda->bind_count;
  *bind = sda->binds[slot];
  return 0;
}

}  // namespace

int db_sda_bind_by_name(DB_SDA* sda, const char* name, void* value, int32_t size, uint16_t type,
                        void* indicator, uint16_t* length) {
  OCIBind* bind = nullptr;
  return S_bind_named(sda, name, value, size, type, indicator, length, nullptr, 0, nullptr,
                      OCI_DEFAULT, &bind);
}

// Positions start at 1 and map to slot position - 1. No name is stored and bind_count is
// untouched, so a later bind by name does not see this slot as taken; mixing both styles on one
// statement can make them share a slot.
int db_sda_bind_by_pos(DB_SDA* sda, int32_t position, void* value, int32_t size, uint16_t type,
                       void* indicator, uint16_t* length) {
  if (position < 1 || position > sda->bind_slots_allocated) return TQ_INVALID_ARGUMENT;
  const sword status =
      OCIBindByPos(sda->stmt, &sda->binds[position - 1], sda->err, static_cast<ub4>(position),
                   value, size, type, indicator, length, nullptr, 0, nullptr, OCI_DEFAULT);
  return status == OCI_SUCCESS ? 0 : db_sda_map_status(sda, status);
}

// Binds a value whose data is supplied or received through callbacks while the statement executes.
// The named bind must come first, because OCIBindDynamic attaches the callbacks to the handle it
// yields. Both callbacks get the same context pointer, obtained from db_sda_callback_state.
int db_sda_bind_dynamic(DB_SDA* sda, const char* name, void* value, int32_t size, uint16_t type,
                        void* /*unused*/, OCICallbackInBind in_callback,
                        OCICallbackOutBind out_callback) {
  OCIBind* bind = nullptr;
  if (int rc = S_bind_named(sda, name, value, size, type, nullptr, nullptr, nullptr, 0, nullptr,
                            OCI_DATA_AT_EXEC, &bind);
      rc != 0)
    return rc;
  void* context = vek::db::db_sda_callback_state(sda);
  const sword status =
      OCIBindDynamic(bind, sda->err, context, in_callback, context, out_callback);
  return status == OCI_SUCCESS ? 0 : db_sda_map_status(sda, status);
}

int db_sda_bind_array(DB_SDA* sda, const char* name, void* value, int32_t size, uint16_t type,
                      void* indicators, uint16_t* lengths, uint32_t max_length,
                      uint32_t* current_length, uint32_t skip, uint16_t* return_codes) {
  OCIBind* bind = nullptr;
  if (int rc = S_bind_named(sda, name, value, size, type, indicators, lengths, return_codes,
                            max_length, current_length, OCI_DEFAULT, &bind);
      rc != 0)
    return rc;
  // Strides are set when skip, max_length and current_length are all given; otherwise the bind
  // stays as OCIBindByName made it. With skip 40, element 3 has its value at byte 120 and its
  // indicator and length at byte 6 of their arrays, as those are 2-byte entries.
  if (skip != 0 && max_length != 0 && current_length != nullptr) {
    const sword status = OCIBindArrayOfStruct(bind, sda->err, skip, indicators ? 2 : 0,
                                              lengths ? 2 : 0, 0);
    if (status != OCI_SUCCESS) return db_sda_map_status(sda, status);
  }
  return 0;
}

int db_sda_define_by_pos(DB_SDA* sda, int32_t position, void* value, int32_t size,
                         uint16_t type, void* indicator, uint16_t* returned_length,
                         uint16_t* return_code) {
  // Requires slots from a prepare with define_slots set, or from describing column 1, which sizes
  // the array to the select list.
  if (position < 1 || position > sda->define_slots_allocated) return TQ_INVALID_ARGUMENT;
  ub4 mode = OCI_DEFAULT;
  // A long binary column with size 0 is fetched in pieces. OCI is given the largest signed 32-bit
  // size as an upper bound and no real buffer; the fetch then returns DB_ORA_NEED_DATA, and
  // db_sda_set_piece supplies a buffer for each piece.
  if (type == SQLT_LBI && size == 0) {
    mode = OCI_DYNAMIC_FETCH;
    size = 2147483647;
  }
  const sword status =
      OCIDefineByPos(sda->stmt, &sda->defines[position - 1], sda->err,
                     static_cast<ub4>(position), value, size, type, indicator, returned_length,
                     return_code, mode);
  return status == OCI_SUCCESS ? 0 : db_sda_map_status(sda, status);
}

int db_sda_define_array(DB_SDA* sda, int32_t position, void* value, int32_t size, uint16_t type,
                        void* indicators, uint16_t* lengths, uint32_t skip,
                        uint16_t* return_codes) {
  if (int rc = db_sda_define_by_pos(sda, position, value, size, type, indicators, lengths,
                                    return_codes);
      rc != 0)
    return rc;
  // The stride applies to a define handle that already exists, so the plain define has to succeed
  // first. Indicators and lengths advance by 2 bytes per row, values by skip bytes.
  const sword status = OCIDefineArrayOfStruct(sda->defines[position - 1], sda->err, skip,
                                              indicators ? 2 : 0, lengths ? 2 : 0, 0);
  return status == OCI_SUCCESS ? 0 : db_sda_map_status(sda, status);
}

// Describes one select-list column, counted from 1. Column 1 must be asked for first, since that
// call makes the server describe the statement and sizes the define slots; later positions read
// what it left on the statement handle. Statements other than queries get
// DB_ORA_NOT_IN_SELECT_LIST.
int db_sda_describe_column(DB_SDA* sda, DB_COLUMN_DESC* desc, int32_t position) {
  *desc = DB_COLUMN_DESC{};
  ub2 type = 0;
  sword status = OCIAttrGet(sda->stmt, OCI_HTYPE_STMT, &type, nullptr, OCI_ATTR_STMT_TYPE,
                            sda->err);
  if (status != OCI_SUCCESS) return status;
  if (type != OCI_STMT_SELECT) return DB_ORA_NOT_IN_SELECT_LIST;
  if (position == 1) {
    // Describe-only mode with zero iterations obtains the column list without running the query,
    // so no rows are produced and no defines are needed yet.
    status = OCIStmtExecute(sda->session->svc, sda->stmt, sda->err, 0, 0, nullptr, nullptr,
                            OCI_DESCRIBE_ONLY);
    if (status != OCI_SUCCESS) return db_sda_map_status(sda, status);
    ub4 items = 0;
    status = OCIAttrGet(sda->stmt, OCI_HTYPE_STMT, &items, nullptr, OCI_ATTR_PARAM_COUNT,
                        sda->err);
    if (status != OCI_SUCCESS) return db_sda_map_status(sda, status);
    sda->define_slots = static_cast<int32_t>(items);
    if (db_sda_alloc_defines(sda) != 0) return TQ_SERVER_OUT_OF_MEMORY;
  }
  OCIParam* param = nullptr;
  status = OCIParamGet(sda->stmt, OCI_HTYPE_STMT, sda->err, reinterpret_cast<void**>(&param),
                       static_cast<ub4>(position));
  if (status != OCI_SUCCESS) return db_sda_map_status(sda, status);
  text* name = nullptr;
  ub4 name_length = 0;
  text* type_name = nullptr;
  ub4 type_name_length = 0;
  text* schema_name = nullptr;
  ub4 schema_name_length = 0;
  // OCI writes the scale as one signed byte. The local has that exact width, and the later
  // assignment carries a negative scale over with its sign.
  sb1 scale = 0;
  ub2 charset_id = 0;
  ub1 charset_form = 0;
  // Each read runs only while rc is still 0, so the first failure is the one reported.
  int rc = S_param_attr(sda, param, &desc->data_size, nullptr, OCI_ATTR_DATA_SIZE);
  if (rc == 0) rc = S_param_attr(sda, param, &desc->data_type, nullptr, OCI_ATTR_DATA_TYPE);
  if (rc == 0) rc = S_param_attr(sda, param, &name, &name_length, OCI_ATTR_NAME);
  if (rc == 0) rc = S_param_attr(sda, param, &desc->nullable, nullptr, OCI_ATTR_IS_NULL);
  if (rc == 0) rc = S_param_attr(sda, param, &desc->precision, nullptr, OCI_ATTR_PRECISION);
  if (rc == 0) rc = S_param_attr(sda, param, &scale, nullptr, OCI_ATTR_SCALE);
  if (rc == 0)
    rc = S_param_attr(sda, param, &type_name, &type_name_length, OCI_ATTR_TYPE_NAME);
  if (rc == 0)
    rc = S_param_attr(sda, param, &schema_name, &schema_name_length, OCI_ATTR_SCHEMA_NAME);
  if (rc == 0) rc = S_param_attr(sda, param, &charset_id, nullptr, OCI_ATTR_CHARSET_ID);
  if (rc == 0) rc = S_param_attr(sda, param, &charset_form, nullptr, OCI_ATTR_CHARSET_FORM);
  OCIDescriptorFree(param, OCI_DTYPE_PARAM);
  if (rc != 0) return rc;
  desc->scale = scale;
  desc->name_length = name_length;
  auto copy = [](char* field, const text* value, ub4 length) {
    if (value == nullptr || length == 0) return;
    // Names are cut to 31 characters to fit the field, while name_length keeps the full length. A
    // 40-character name gives 31 characters and a name_length of 40, so name_length must not be
    // used to index the field.
    const std::size_t n = std::min<std::size_t>(length, kNameSize - 1);
    std::memcpy(field, value, n);
    field[n] = '\0';
  };
  copy(desc->name, name, name_length);
  copy(desc->type_name, type_name, type_name_length);
  copy(desc->schema_name, schema_name, schema_name_length);
  // A zero means OCI reported no character set, and the value that DB_COLUMN_DESC starts with is
  // kept.
  if (charset_id != 0) desc->charset_id = charset_id;
  if (charset_form != 0) desc->charset_form = charset_form;
  return 0;
}

// Describes a table's columns without a statement, using the session's own error handle. On
// success the caller owns the array in *columns and must release it with delete[]; on failure the
// outputs stay null and 0. Errors come back as OCI statuses or TQ_SERVER_OUT_OF_MEMORY, not as
// Oracle numbers.
int db_describe_table(DB_SESSION* session, const char* owner, const char* table,
                      DB_COLUMN_DESC** columns, int32_t* count) {
  *columns = nullptr;
  *count = 0;
  char object[80];
  std::snprintf(object, sizeof object, "%s.%s", owner, table);
  OCIDescribe* describe = nullptr;
  sword status = OCIHandleAlloc(session->env, reinterpret_cast<void**>(&describe),
                                OCI_HTYPE_DESCRIBE, 0, nullptr);
  if (status != OCI_SUCCESS) return status;
  OCIError* err = session->err;
  DB_COLUMN_DESC* result = nullptr;
  ub2 column_count = 0;
  // The steps sit in a lambda so that each early return still reaches the one place below that
  // frees the describe handle and, on failure, the array.
  auto run = [&]() -> sword {
    sword s = OCIDescribeAny(session->svc, err, object, static_cast<ub4>(std::strlen(object)),
                             OCI_OTYPE_NAME, 0, OCI_PTYPE_TABLE, describe);
    if (s != OCI_SUCCESS) return s;
    OCIParam* param = nullptr;
    s = OCIAttrGet(describe, OCI_HTYPE_DESCRIBE, &param, nullptr, OCI_ATTR_PARAM, err);
    if (s != OCI_SUCCESS) return s;
    s = OCIAttrGet(param, OCI_DTYPE_PARAM, &column_count, nullptr, OCI_ATTR_NUM_COLS, err);
    if (s != OCI_SUCCESS) return s;
    OCIParam* list = nullptr;
    s = OCIAttrGet(param, OCI_DTYPE_PARAM, &list, nullptr, OCI_ATTR_LIST_COLUMNS, err);
    if (s != OCI_SUCCESS) return s;
    // At least one element is allocated, so a count of zero still yields a valid array. The
    // trailing parentheses value-initialise the entries, and fields that OCI leaves empty keep
    // their starting values.
    result = new (std::nothrow) DB_COLUMN_DESC[column_count == 0 ? 1 : column_count]();
    if (result == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
    for (ub4 i = 1; i <= column_count; ++i) {
      OCIParam* column = nullptr;
      // OCI numbers columns from 1, the array from 0: column 1 lands in result[0].
      s = OCIParamGet(list, OCI_DTYPE_PARAM, err, reinterpret_cast<void**>(&column), i);
      if (s != OCI_SUCCESS) return s;
      DB_COLUMN_DESC& d = result[i - 1];
      text* name = nullptr;
      ub4 name_length = 0;
      text* type_name = nullptr;
      ub4 type_name_length = 0;
      text* schema_name = nullptr;
      ub4 schema_name_length = 0;
      sb1 scale = 0;
      auto get = [&](void* value, ub4* size, ub4 attr) {
        return OCIAttrGet(column, OCI_DTYPE_PARAM, value, size, attr, err);
      };
      if ((s = get(&d.data_size, nullptr, OCI_ATTR_DATA_SIZE)) != OCI_SUCCESS ||
          (s = get(&d.data_type, nullptr, OCI_ATTR_DATA_TYPE)) != OCI_SUCCESS ||
          (s = get(&name, &name_length, OCI_ATTR_NAME)) != OCI_SUCCESS ||
          (s = get(&d.nullable, nullptr, OCI_ATTR_IS_NULL)) != OCI_SUCCESS ||
          (s = get(&d.precision, nullptr, OCI_ATTR_PRECISION)) != OCI_SUCCESS ||
          (s = get(&scale, nullptr, OCI_ATTR_SCALE)) != OCI_SUCCESS ||
          (s = get(&type_name, &type_name_length, OCI_ATTR_TYPE_NAME)) != OCI_SUCCESS ||
          (s = get(&schema_name, &schema_name_length, OCI_ATTR_SCHEMA_NAME)) != OCI_SUCCESS ||
          (s = get(&d.charset_id, nullptr, OCI_ATTR_CHARSET_ID)) != OCI_SUCCESS ||
          (s = get(&d.charset_form, nullptr, OCI_ATTR_CHARSET_FORM)) != OCI_SUCCESS)
        return s;
      d.scale = scale;
      d.name_length = name_length;
      auto copy = [](char* field, const text* value, ub4 length) {
        if (value == nullptr || length == 0) return;
        const std::size_t n = std::min<std::size_t>(length, kNameSize - 1);
        std::memcpy(field, value, n);
        field[n] = '\0';
      };
      copy(d.name, name, name_length);
      copy(d.type_name, type_name, type_name_length);
      copy(d.schema_name, schema_name, schema_name_length);
    }
    return OCI_SUCCESS;
  };
  status = run();
  const sword freed = OCIHandleFree(describe, OCI_HTYPE_DESCRIBE);
  if (status != OCI_SUCCESS) {
    delete[] result;
    return status;
  }
  *columns = result;
  *count = column_count;
  // The columns have been handed over by now, so a status other than OCI_SUCCESS from freeing the
  // handle reaches the caller together with a filled array.
  return freed;
}

// Executes the prepared statement and sorts the outcome three ways: success or truncation gives 0,
// no data and null in an aggregate return their own numbers but count as executed, and anything
// else is recorded on the session and returned as a product code. The third kind returns early and
// leaves bind_count and executed alone, so names bound so far keep their slots for another try.
int db_sda_execute_stmt(DB_SDA* sda, uint32_t iterations, int32_t mode) {
  sda->last_ora = 0;
  if (mode == DB_EXEC_DESCRIBE) iterations = 0;
  DB_SESSION* session = sda->session;
  const sword status =
      OCIStmtExecute(session->svc, sda->stmt, sda->err, iterations, 0, nullptr, nullptr,
                     static_cast<ub4>(S_mode_of(mode)));
  int result = 0;
  if (status != OCI_SUCCESS) {
    const int mapped = db_sda_map_status(sda, status);
    // Success with information but no error record on the handle is a plain success.
    if (mapped == 0 && status == OCI_SUCCESS_WITH_INFO) {
      result = 0;
    } else if (mapped == DB_ORA_NO_DATA || mapped == DB_ORA_TRUNCATED || mapped == DB_ORA_NULL_IN_AGGREGATE) {
      // Truncation is reported as success, yet last_ora still holds DB_ORA_TRUNCATED for a caller
      // that wants to know.
      result = mapped == DB_ORA_TRUNCATED ? 0 : mapped;
    } else if (status == OCI_INVALID_HANDLE) {
      db_set_dbms_error(session,
                        S_invalid_handle_error("db_sda_execute_stmt"));
      return TQ_DBMS_ERROR;
    } else {
      // The error is read again because db_sda_map_status passes on just a number, while the
      // session needs the text as well.
      const DB_OCI_ERROR error = db_sda_get_error(sda);
      const int code = S_map_execute_error(error.ora_code);
      if (code == TQ_DBMS_ERROR)
        TQS_print_debug(stderr, "db_sda_execute_stmt::OCIStmtExecute (%d)\n.", mapped);
      db_set_dbms_error(session, error);
      return code;
    }
  }
  // Both modes end the current transaction, DDL through Oracle's implicit commit. A rollback
  // segment choice lasts for one transaction, so this call belongs after the execute and not
  // before it.
  if (mode == DB_EXEC_COMMIT || mode == DB_EXEC_DDL) db_use_rollback_segment(session);
  ub2 type = 0;
  // Statement types outside this list, such as DDL, have no meaningful row count and keep the 0
  // that prepare stored.
  if (OCIAttrGet(sda->stmt, OCI_HTYPE_STMT, &type, nullptr, OCI_ATTR_STMT_TYPE, sda->err) ==
          OCI_SUCCESS &&
      (type == OCI_STMT_SELECT || type == OCI_STMT_UPDATE || type == OCI_STMT_DELETE ||
       type == OCI_STMT_INSERT || type == OCI_STMT_BEGIN || type == OCI_STMT_DECLARE)) {
    sda->row_count = db_sda_get_row_count(sda);
  }
  // These two go together: from here on names are looked up over the allocated slots, so a value
  // can be bound again by name without a new prepare.
  sda->bind_count = 0;
  sda->executed = 1;
  return result;
}

int db_sda_execute(DB_SDA* sda, uint32_t iterations) {
  return db_sda_execute_stmt(sda, iterations, DB_EXEC_DEFAULT);
}

// Runs one statement on a temporary context and frees it on each path. Results that are not
// negative go back as they are, such as a no-data number. For a negative result, a nonzero print
// echoes the SQL and returns TQ_DBMS_ERROR; otherwise the Oracle number is returned when there is
// one. Out of memory from the prepare passes through unchanged.
int db_sda_execute_immediate(DB_SESSION* session, const char* sql, int print, int32_t mode) {
  DB_SDA sda;
  db_sda_init(session, &sda);
  int result = db_sda_prepare_stmt(&sda, sql);
  if (result == TQ_DBMS_ERROR) {
    result = db_sda_get_error(&sda).ora_code;
    // An invalid handle leaves no Oracle number on the context.
    if (result == 0) result = TQ_DBMS_ERROR;
  } else if (result == 0) {
    // A statement that is not a query runs once; a query fetches nothing here.
    ub2 type = 0;
    OCIAttrGet(sda.stmt, OCI_HTYPE_STMT, &type, nullptr, OCI_ATTR_STMT_TYPE, sda.err);
    result = db_sda_execute_stmt(&sda, type == OCI_STMT_SELECT ? 0 : 1, mode);
    if (result < 0) {
      if (print != 0) {
        TQS_print_debug(stderr, "SQL Stmt: <%s>\n", vek::db::echo_text(sql));
        result = TQ_DBMS_ERROR;
      } else {
        // The number has to be read before db_sda_free below, which releases the error handle that
        // holds it.
        const int ora = db_sda_get_error(&sda).ora_code;
        result = ora != 0 ? ora : TQ_DBMS_ERROR;
      }
    }
  }
  db_sda_free(&sda);
  return result;
}

// Fetches up to rows rows into the defined buffers. OCI reports no data when fewer rows than
// requested remain, so that result can still come with rows. For a query row_count is a running
// total: fetching 250 rows by 100 gives 100, 200, then 250 together with DB_ORA_NO_DATA, and the
// caller subtracts the previous total to find the last 50.
int db_sda_fetch_stmt(DB_SDA* sda, uint32_t rows) {
  sda->last_ora = 0;
  const sword status = OCIStmtFetch(sda->stmt, sda->err, rows, OCI_FETCH_NEXT, OCI_DEFAULT);
  int result = 0;
  if (status != OCI_SUCCESS) {
    result = db_sda_map_status(sda, status);
    // As in execute, a value cut to its buffer does not fail the fetch; last_ora keeps the
    // truncation number.
    if (result == DB_ORA_TRUNCATED) result = 0;
  }
  if (result == 0 || result == DB_ORA_NEED_DATA || result == DB_ORA_NO_DATA)
    sda->row_count = db_sda_get_row_count(sda);
  return result;
}

// Returns 0 when the attribute cannot be read, so 0 does not prove that no row was touched.
int32_t db_sda_get_row_count(DB_SDA* sda) {
  ub4 rows = 0;
  if (OCIAttrGet(sda->stmt, OCI_HTYPE_STMT, &rows, nullptr, OCI_ATTR_ROW_COUNT, sda->err) !=
      OCI_SUCCESS)
    return 0;
  return static_cast<int32_t>(rows);
}

// Supplies the buffer for the next piece after a call has returned DB_ORA_NEED_DATA; the caller
// then repeats that call to move the data. OCI keeps the addresses given here, so the buffer,
// length, indicator and return code must stay valid until then. Failures return the raw OCI
// status, with the Oracle number in last_ora.
int db_sda_set_piece(DB_SDA* sda, void* buffer, uint32_t length, void* indicator,
                     uint32_t* length_address, uint16_t* return_code) {
  void* handle = nullptr;
  ub4 type = 0;
  ub1 direction = 0;
  ub4 iteration = 0;
  ub4 index = 0;
  ub1 piece = 0;
  sword status = OCIStmtGetPieceInfo(sda->stmt, sda->err, &handle, &type, &direction,
                                     &iteration, &index, &piece);
  if (status != OCI_SUCCESS) {
    db_sda_map_status(sda, status);
    return status;
  }
  *length_address = length;
  // The length goes in as the buffer's capacity and is replaced by the actual size once the piece
  // arrives. Handle, type and piece are handed back just as OCI reported them.
  status = OCIStmtSetPieceInfo(handle, type, sda->err, buffer, length_address, piece, indicator,
                               return_code);
  if (status != OCI_SUCCESS) {
    db_sda_map_status(sda, status);
    return status;
  }
  return 0;
}

// Reads a LOB in one bounded call or as a stream. An incoming *amount of 0 starts a stream to the
// end of the LOB; any other value is replaced by buffer_size. Streaming a 10000-byte BLOB into
// 4096 bytes returns DB_ORA_NEED_DATA twice with 4096 in *amount, then 0 with 1808.
int db_sda_lob_read(DB_SDA* sda, OCILobLocator* locator, void* buffer, uint32_t buffer_size,
                    uint32_t offset, uint32_t* amount) {
  // A call after a 99 continues the streaming read, whatever amount the last piece left.
  const bool streaming = *amount == 0 || sda->last_ora == DB_ORA_NEED_DATA;
  *amount = streaming ? 0 : buffer_size;
  const sword status = OCILobRead(sda->session->svc, sda->err, locator, amount, offset, buffer,
                                  buffer_size, nullptr, nullptr, 0, 0);
  if (status == OCI_SUCCESS) {
    // Clearing last_ora ends the stream; otherwise the next call with a nonzero amount would be
    // taken for another piece.
    sda->last_ora = 0;
    return 0;
  }
  return db_sda_map_status(sda, status);
}

// Writes the data as a single piece, so the buffer must hold everything that *amount asks for. OCI
// replaces *amount with what was written.
int db_sda_lob_write(DB_SDA* sda, OCILobLocator* locator, void* buffer, uint32_t buffer_length,
                     uint32_t offset, uint32_t* amount) {
  const sword status = OCILobWrite(sda->session->svc, sda->err, locator, amount, offset, buffer,
                                   buffer_length, OCI_ONE_PIECE, nullptr, nullptr, 0, 0);
  return status == OCI_SUCCESS ? 0 : db_sda_map_status(sda, status);
}

// Creates count LOB locators and marks them empty. On a failure after the array exists, *locators
// keeps it with the locators made so far, and the caller must still pass it to
// db_lob_locators_free. calloc leaves the remaining entries null, which that function skips.
int db_lob_locators_alloc(DB_SESSION* session, OCILobLocator*** locators, int32_t count) {
  *locators = static_cast<OCILobLocator**>(
      std::calloc(count > 0 ? static_cast<std::size_t>(count) : 1, sizeof(OCILobLocator*)));
  if (*locators == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  for (int32_t i = 0; i < count; ++i) {
    sword status = OCIDescriptorAlloc(session->env, reinterpret_cast<void**>(&(*locators)[i]),
                                      OCI_DTYPE_LOB, 0, nullptr);
    if (status != OCI_SUCCESS) return status;
  }
  return db_lob_locators_reset(session, *locators, count);
}

// Marks each locator as an empty LOB, so that binding it in an insert or update stores an empty
// value that can be written to afterwards. It stops at the first failure, leaving later locators
// as they were.
int db_lob_locators_reset(DB_SESSION* session, OCILobLocator** locators, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    ub4 empty = 0;
    const sword status = OCIAttrSet(locators[i], OCI_DTYPE_LOB, &empty, 0, OCI_ATTR_LOBEMPTY,
                                    session->err);
    if (status != OCI_SUCCESS) return status;
  }
  return 0;
}

int db_lob_locators_free(OCILobLocator** locators, int32_t count) {
  if (locators == nullptr) return 0;
  for (int32_t i = 0; i < count; ++i) {
    if (locators[i] == nullptr) continue;
    const sword status = OCIDescriptorFree(locators[i], OCI_DTYPE_LOB);
    if (status != OCI_SUCCESS) return status;
    // Clearing the entry makes the function repeatable: if a later locator fails, the array itself
    // is kept, and another call skips those already freed.
    locators[i] = nullptr;
  }
  std::free(locators);
  return 0;
}

// OCI reports the length in characters for character LOBs and in bytes for binary ones.
int db_lob_get_length(DB_SESSION* session, OCILobLocator* locator, uint32_t* length) {
  return OCILobGetLength(session->svc, session->err, locator, length);
}

int db_lob_copy(DB_SESSION* session, OCILobLocator* source, OCILobLocator* destination,
                uint32_t amount, uint32_t source_offset, uint32_t destination_offset) {
  // OCILobCopy takes the destination before the source, for locators and offsets alike, which is
  // the reverse of this function's parameters. Offsets start at 1.
  return OCILobCopy(session->svc, session->err, destination, source, amount, destination_offset,
                    source_offset);
}
