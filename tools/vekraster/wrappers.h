// The raster command's wrappers of client calls: each owns its handle, does nothing on a
// missing one, and prints a failed call in one layout ("Error: <call> (<code>)" and the
// code's text, with the DBMS's code and text after -51 where the connection is known).
// Operations answer 1 on success and 0 on failure unless said otherwise; none ends the
// program.
#pragma once

#include <cstdint>

#include "vek/vek_codes.h"
#include "vekapi/tq_api.h"

namespace vekraster {

// The text of a result code ("Error message not available" for a code without one), in a
// static buffer that the next call overwrites.
const char* error_text(int code);
// "Error: <call> (<code>)" and "Error: <text>".
void print_error(const char* call, int code);
// print_error, then after -51 the DBMS's code and first message when the connection's
// (stream's) error record holds them.
void print_connection_error(TQ_CONNECTION* connection, const char* call, int code);
void print_stream_error(TQ_STREAM* stream, const char* call, int code);

// A connection, opened once and released by the destructor (or close).
class VekConnection {
 public:
  VekConnection() = default;
  ~VekConnection();
  VekConnection(const VekConnection&) = delete;
  VekConnection& operator=(const VekConnection&) = delete;

  // Connects; a second open is refused with a message.
  int open(const char* server, const char* instance, const char* database, const char* user,
           const char* password);
  void close();
  TQ_CONNECTION* handle() const { return connection_; }

  // Business tables over the connection.
  // 1 when the table has a column of that type whose name equals name without regard to
  // case; 0 otherwise (a missing table without a message).
  int column_exists(const char* table, const char* name, int32_t type);
  int create_table(const char* table, int16_t count, const TQ_COLUMN_DEF* columns,
                   const char* keyword);
  int delete_table(const char* table);
  int grant_access(const char* table, int32_t privileges, int32_t inherit, const char* user);
  int revoke_access(const char* table, int32_t privileges, const char* user);
  int rename_table(const char* table, const char* new_name);
  int update_dbms_stats(const char* table, const char* index, const char* mode, int32_t tables);

 private:
  TQ_CONNECTION* connection_ = nullptr;
};

// The instance's configuration without a connection: 1 with *config filled.
int get_instance_configuration(const char* server, const char* instance,
                               TQ_INSTANCE_CONFIG* config);

// Listing names of a pixel type, an interpolation and a compression ("unknown" otherwise).
const char* pixel_type_name(int32_t pixel_type);
const char* interpolation_name(int32_t interpolation);
const char* compression_name(int32_t compression);

}  // namespace vekraster
