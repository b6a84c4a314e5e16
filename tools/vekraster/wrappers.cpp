// Connection, table and instance wrappers of the raster command, and its error layout.
#include "tools/vekraster/wrappers.h"

#include <strings.h>

#include <cstdio>

namespace vekraster {

// Wraps the client library's connection, table and instance calls, turning their result codes into
// 1 or 0 and printing failures. The VekConnection methods share one handle that open sets and
// close clears, and the table operations return 0 silently while it is null. Failures go through
// print_error, followed by the DBMS's own code and message where a connection or stream can supply
// them. The functions at the end turn numeric codes into listing names.
const char* error_text(int code) {
  static char text[TQ_ERROR_TEXT_ROOM];
  // Cleared first because the buffer keeps the last call's text: if the library writes nothing for
  // this code, the empty string selects the fallback instead of showing a stale message.
  text[0] = '\0';
  TQ_error_get_string(code, text);
  if (text[0] == '\0') std::snprintf(text, sizeof text, "%s", "Error message not available");
  return text;
}

void print_error(const char* call, int code) {
  std::printf("Error: %s (%d)\n", call, code);
  std::printf("Error: %s\n", error_text(code));
}

namespace {

// Prints only when the code is the DBMS error, the record was fetched (fetched is 0) and it holds
// a nonzero DBMS code; otherwise the general error lines stand alone.
void print_dbms_details(int code, const TQ_ERROR& record, int fetched) {
  if (code != TQ_DBMS_ERROR || fetched != 0 || record.dbms_code == 0) return;
  std::printf("Error: DBMS error code (%d)\n", record.dbms_code);
  std::printf("Error: %s\n", record.message);
}

}  // namespace

void print_connection_error(TQ_CONNECTION* connection, const char* call, int code) {
  print_error(call, code);
  if (code != TQ_DBMS_ERROR || connection == nullptr) return;
  TQ_ERROR record{};
  // The record is passed by reference, so the fetch in the last argument has filled it before the
  // function body reads it. Passed by value, it could be copied while still zero.
  print_dbms_details(code, record, TQ_connection_get_ext_error(connection, &record));
}

void print_stream_error(TQ_STREAM* stream, const char* call, int code) {
  print_error(call, code);
  if (code != TQ_DBMS_ERROR || stream == nullptr) return;
  TQ_ERROR record{};
  print_dbms_details(code, record, TQ_stream_get_ext_error(stream, &record));
}

VekConnection::~VekConnection() { close(); }

void VekConnection::close() {
  TQ_connection_free(connection_);
  // Clearing the handle keeps the destructor from freeing the same connection again after an
  // explicit close, and lets open be used once more.
  connection_ = nullptr;
}

int VekConnection::open(const char* server, const char* instance, const char* database,
                        const char* user, const char* password) {
  // Refusing here keeps the live handle from being overwritten, which would leave the first
  // connection without an owner; it stays open and usable.
  if (connection_ != nullptr) {
    std::printf("VekConnection.open: can't open more than one connection.\n");
    return 0;
  }
  TQ_ERROR record{};
  const int rc =
      TQ_connection_create(server, instance, database, user, password, &record, &connection_);
  if (rc != 0) {
    connection_ = nullptr;
    // No connection exists to ask for DBMS details, so the plain form is used.
    print_error("TQ_connection_create", rc);
    return 0;
  }
  return 1;
}

// A 0 can mean no connection, a failed describe or no matching column, so it does not prove that
// the table exists.
int VekConnection::column_exists(const char* table, const char* name, int32_t type) {
  if (connection_ == nullptr) return 0;
  int16_t count = 0;
  TQ_COLUMN_DEF* columns = nullptr;
  const int rc = TQ_table_describe(connection_, table, &count, &columns);
  if (rc != 0) {
    if (rc != TQ_TABLE_NOEXIST) print_connection_error(connection_, "TQ_table_describe", rc);
    return 0;
  }
  int found = 0;
  // Both type and name must match: a column with the right name but another type does not count.
  // The found flag ends the loop instead of a return, so that the descriptions are still freed
  // below.
  for (int16_t k = 0; k < count && found == 0; ++k)
    if (columns[k].column_type == type && strcasecmp(columns[k].column_name, name) == 0) found = 1;
  TQ_table_free_descriptions(columns);
  return found;
}

int VekConnection::create_table(const char* table, int16_t count, const TQ_COLUMN_DEF* columns,
                                const char* keyword) {
  if (connection_ == nullptr) return 0;
  const int rc = TQ_table_create(connection_, table, count, columns, keyword);
  // A name already taken gets its own message and skips the general error layout; delete_table
  // does the same for a missing table.
  if (rc == TQ_NAME_IN_USE) {
    std::printf("Error: Table %s already exists.\n", table);
    return 0;
  }
  if (rc != 0) print_connection_error(connection_, "TQ_table_create", rc);
  return rc == 0 ? 1 : 0;
}

int VekConnection::delete_table(const char* table) {
  if (connection_ == nullptr) return 0;
  const int rc = TQ_table_delete(connection_, table);
  if (rc == TQ_TABLE_NOEXIST) {
    std::printf("Error: Table %s does not exist.\n", table);
    return 0;
  }
  if (rc != 0) print_connection_error(connection_, "TQ_table_delete", rc);
  return rc == 0 ? 1 : 0;
}

int VekConnection::grant_access(const char* table, int32_t privileges, int32_t inherit,
                                const char* user) {
  if (connection_ == nullptr) return 0;
  const int rc = TQ_table_grant_access(connection_, table, privileges, inherit, user);
  if (rc != 0) print_connection_error(connection_, "TQ_table_grant_access", rc);
  return rc == 0 ? 1 : 0;
}

int VekConnection::revoke_access(const char* table, int32_t privileges, const char* user) {
  if (connection_ == nullptr) return 0;
  const int rc = TQ_table_revoke_access(connection_, table, privileges, user);
  if (rc != 0) print_connection_error(connection_, "TQ_table_revoke_access", rc);
  return rc == 0 ? 1 : 0;
}

int VekConnection::rename_table(const char* table, const char* new_name) {
  if (connection_ == nullptr) return 0;
  const int rc = TQ_table_rename(connection_, table, new_name);
  if (rc != 0) print_connection_error(connection_, "TQ_table_rename", rc);
  return rc == 0 ? 1 : 0;
}

int VekConnection::update_dbms_stats(const char* table, const char* index, const char* mode,
                                     int32_t tables) {
  if (connection_ == nullptr) return 0;
  // The mode text is passed on unchecked, so a bad one shows up only through the result code.
  const int rc = TQ_table_update_dbms_stats(connection_, table, index, mode, tables);
  if (rc != 0) print_connection_error(connection_, "TQ_table_update_dbms_stats", rc);
  return rc == 0 ? 1 : 0;
}

int get_instance_configuration(const char* server, const char* instance,
                               TQ_INSTANCE_CONFIG* config) {
  const int rc = TQ_instance_configuration(server, instance, config);
  if (rc != 0) {
    print_error("TQ_instance_configuration", rc);
    return 0;
  }
  return 1;
}

// The returned names are string literals: callers may keep them but must not free them. A code
// outside the list is no error, so 66 gives "unknown".
const char* pixel_type_name(int32_t pixel_type) {
  switch (pixel_type) {
    case 8: return "1bit";
    case 32: return "4bit";
    case 64: return "uchar";
    case 65: return "char";
    case 128: return "ushort";
    case 129: return "short";
    case 256: return "ulong";
    case 257: return "long";
    case 258: return "float";
    case 512: return "double";
    default: return "unknown";
  }
}

const char* interpolation_name(int32_t interpolation) {
  switch (interpolation) {
    case 0: return "none";
    case 1: return "nearest";
    case 2: return "bilinear";
    case 3: return "bicubic";
    default: return "unknown";
  }
}

const char* compression_name(int32_t compression) {
  switch (compression) {
    case 0: return "none";
    case 1: return "lz77";
    default: return "unknown";
  }
}

}  // namespace vekraster
