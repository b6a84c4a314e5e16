// The skeleton every raster command shares: the entry, the command table, the Command base
// (arguments, connection options with their environment defaults, value parsers, timer,
// coordinate-system check), the usage texts and the banner.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "outside/vekproj/vekproj.h"
#include "tools/vekraster/wrappers.h"

namespace vekraster {

// The base of all commands. One object runs one command in a process: construct, execute
// once, destroy.
class Command {
 public:
  // Keeps argc and argv (converted in place to the console's code page).
  Command(int argc, char** argv);
  virtual ~Command();
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  // 1 on success, 0 on failure (after its message).
  virtual int execute() = 0;

  // Connection options: 'D' database, 'i' instance, 'p' password, 's' server, 'u' user;
  // the value stays owned by the argument vector. Always 1.
  int set_connection_option(int letter, char* value);
  // "table,column" into the table and column members.
  int parse_table_column(const char* value);
  // Server, instance, user and password from the options, else the environment (else this
  // machine for the server; the password prompt for a user without one).
  int resolve_connection();
  // Opens the command's connection with the resolved options, printing the connect line.
  int connect(VekConnection& connection);

  void start_timer();
  void stop_timer();
  const char* elapsed_text() const { return elapsed_text_; }
  int32_t elapsed_seconds() const { return elapsed_; }

  const char* server() const { return server_; }
  const char* instance() const { return instance_; }
  // The instance as the client API takes it (a bare port number in its "port:N" form), or
  // null.
  const char* client_instance() const {
    return instance_ != nullptr ? client_instance_.c_str() : nullptr;
  }
  const char* database() const { return database_; }
  const char* user() const { return user_; }
  const char* table() const { return table_; }
  const char* column() const { return column_; }

 protected:
  char host_name_[256] = {};
  int argc_;
  char** argv_;
  const char* server_ = nullptr;
  const char* instance_ = nullptr;
  const char* database_ = nullptr;
  const char* user_ = nullptr;
  const char* password_ = nullptr;
  char table_[192] = {};
  char column_[32] = {};
  char name_column_[16] = {};
  int32_t start_time_ = 0;
  int32_t elapsed_ = 0;
  char elapsed_text_[80] = {};
  char prompted_password_[256] = {};
  std::string client_instance_;  // the instance as the client API takes it
};

// The -l value's check of a command that needs both parts: given, and neither part empty;
// false after its message.
bool table_and_column_given(const char* table, const char* column, bool given);

// The value parsers: 1 on success, 0 after their message.
int parse_tile_size(const char* text, int32_t* width, int32_t* height);
int parse_raster_id(const char* text, int32_t* id);
int parse_pyramid_level(const char* text, int32_t* level);
int parse_minimum_id(const char* text, int32_t* id);
// A projection id or "file=<projection file>" into a new coordinate system the caller
// deletes with pe_coordsys_del.
int parse_coordsys(const char* text, PE_COORDSYS* coordsys);
// 1 nearest, 2 bilinear, 3 bicubic (any case); 0 otherwise.
int parse_interpolation(const char* text);
// No value or exactly "rgb".
int check_color_model(const char* text);
// Settles a pyramid level and interpolation from the -L and -I values.
int check_pyramid(const char* text, int32_t* level, int32_t* interpolation);
// A comma list of SELECT, UPDATE, INSERT, DELETE (any case) into privilege bits.
int parse_privileges(const char* text, int32_t* bits);
// "hh:mm:ss" of seconds into text (80 bytes).
void format_elapsed(int32_t seconds, char* text);

void print_banner();
// The named command's usage (exact comparison), else the general usage.
void usage(const char* name);

// The command named by the -o value, or null after printing the general usage.
std::unique_ptr<Command> make_command(const char* name, int argc, char** argv);

}  // namespace vekraster
