// The Command base of the raster command: arguments, connection options and their
// defaults, the connect line, the timer and the value parsers.
#include "tools/vekraster/command.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/vekraster/platform.h"
#include "vekapi/tqs_client.h"

namespace vekraster {

namespace {

// Copies text into a fixed member: false when it does not fit.
template <std::size_t N>
bool store(char (&target)[N], const char* text) {
  // N counts the terminating zero, so a 32-byte member takes at most 31 characters. A longer text
  // is refused before anything is copied, and the target keeps its old content.
  const std::size_t length = std::strlen(text);
  if (length >= N) return false;
  std::memcpy(target, text, length + 1);
  return true;
}

// A variable that is set but empty counts as not set, so resolve_connection goes on to its next
// default.
const char* environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? value : nullptr;
}

// A whole decimal integer ("%d" that reads the full text, blanks around allowed).
bool read_int(const char* text, int32_t* value) {
  // parse_coordsys hands its text on without a null check, so null is answered here. On failure
  // the caller's value stays as it was.
  if (text == nullptr) return false;
  int v = 0;
  int used = 0;
  if (std::sscanf(text, " %d %n", &v, &used) != 1) return false;
  *value = v;
  return true;
}

}  // namespace

Command::Command(int argc, char** argv) : argc_(argc), argv_(argv) {
  store(name_column_, "NAME");
  // With argc 0 the loop never touches argv, which lets SourceOptions in db_raster_source.cpp pass
  // a null vector.
  for (int k = 0; k < argc_; ++k)
    if (argv_[k] != nullptr) platform::char_to_oem(argv_[k], std::strlen(argv_[k]));
  platform::set_file_apis_to_oem();
}

Command::~Command() = default;

// Keeps the pointer, not a copy, so the value must outlive the command. A repeated option replaces
// the earlier one, and other letters are ignored.
int Command::set_connection_option(int letter, char* value) {
  switch (letter) {
    case 'D': database_ = value; break;
    case 'i': instance_ = value; break;
    case 'p': password_ = value; break;
    case 's': server_ = value; break;
    case 'u': user_ = value; break;
    default: break;
  }
  return 1;
}

// Splits in place: "ROADS,IMG" goes whole into table_, the comma becomes the terminator, and "IMG"
// is copied to column_. The whole text must therefore fit table_, not just the table part. Only
// the first comma splits. An empty part passes here and is caught later by table_and_column_given.
int Command::parse_table_column(const char* value) {
  // A value that cannot fit the members is refused like one without its parts.
  if (!store(table_, value)) {
    table_[0] = '\0';
    std::printf("Error: invalid table,column specified.\n");
    return 0;
  }
  char* comma = std::strchr(table_, ',');
  if (comma == nullptr) {
    std::printf("Error: invalid table,column specified.\n");
    return 0;
  }
  *comma = '\0';
  if (!store(column_, comma + 1)) {
    table_[0] = '\0';
    column_[0] = '\0';
    std::printf("Error: invalid table,column specified.\n");
    return 0;
  }
  return 1;
}

// Must run before connect, which prints and passes on server_. Options win over the environment.
// The order matters: the user has to be settled before a missing password can lead to the prompt.
int Command::resolve_connection() {
  if (server_ == nullptr) server_ = environment("VEKSERVER");
  if (server_ == nullptr) {
    if (!platform::host_name(host_name_, sizeof host_name_)) {
      std::printf("Error: could not read the local host name.\n");
      return 0;
    }
    // Points into this object's own buffer, so the name lives as long as the command.
    server_ = host_name_;
  }
  if (instance_ == nullptr) instance_ = environment("VEKINSTANCE");
  if (instance_ != nullptr) {
    client_instance_ = instance_;
    // An instance that begins with a digit is taken as a port: "5000" becomes "port:5000" for the
    // client. instance_ keeps the text as typed, because connect chooses its message by it.
    if (instance_[0] >= '0' && instance_[0] <= '9') client_instance_ = "port:" + client_instance_;
  }
  if (user_ == nullptr) user_ = environment("VEKUSER");
  if (password_ == nullptr) password_ = environment("VEKPASSWORD");
  if (user_ != nullptr && password_ == nullptr) {
    // As the other commands: the prompt, without echo, when neither -p nor the environment
    // gives the password.
    if (TQS_get_password(prompted_password_, sizeof prompted_password_) == 0 &&
        prompted_password_[0] != '\0')
      password_ = prompted_password_;
  }
  if (user_ != nullptr) {
    if (password_ == nullptr) {
      std::printf("Error: no database password specified.\n");
      return 0;
    }
    return 1;
  }
  // A password without a user is refused. With neither, the login is accepted only when the
  // instance's configuration can be read and reports dbmsID 5; connect then says "current user".
  if (password_ != nullptr) {
    std::printf("Error: no database user specified.\n");
    return 0;
  }
  TQ_INSTANCE_CONFIG config{};
  if (get_instance_configuration(server_, client_instance(), &config) != 0 && config.dbmsID == 5)
    return 1;
  std::printf("Error: no database user specified.\n");
  return 0;
}

// The first characters of instance_ select the message only; the open call gets client_instance()
// in each case. The blank line is printed whether or not the open succeeded, and the open's result
// is returned.
int Command::connect(VekConnection& connection) {
  std::string login = user_ != nullptr ? std::string("user ") + user_ : "current user";
  if (instance_ == nullptr) {
    std::printf("Connecting to server %s, default instance, as %s\n", server_, login.c_str());
  } else if (instance_[0] >= '0' && instance_[0] <= '9') {
    std::printf("Connecting to server %s, port %s, as %s\n", server_, instance_, login.c_str());
  } else if (std::strncmp(instance_, "vek:", 4) == 0) {
    std::printf("Connecting to datasource %s, as %s\n", instance_, login.c_str());
  } else {
    std::printf("Connecting to server %s, instance %s, as %s\n", server_, instance_,
                login.c_str());
  }
  const int rc = connection.open(server_, client_instance(), database_, user_, password_);
  std::printf("\n");
  return rc;
}

void Command::start_timer() { start_time_ = static_cast<int32_t>(std::time(nullptr)); }

void Command::stop_timer() {
  // Needs start_timer first. The clock counts whole seconds, so a run shorter than one second can
  // show 00:00:00.
  elapsed_ = static_cast<int32_t>(std::time(nullptr)) - start_time_;
  format_elapsed(elapsed_, elapsed_text_);
}

// 3725 seconds give 3725 / 3600 = 1, 62 % 60 = 2 and 3725 % 60 = 5, so "01:02:05". Hours do not
// wrap at a day: 90000 seconds give "25:00:00".
void format_elapsed(int32_t seconds, char* text) {
  std::snprintf(text, 80, "%02d:%02d:%02d", seconds / 3600, seconds / 60 % 60,
                seconds % 60);
}

// The given flag separates an option that never came from one that came with an empty part, so
// that each gets its own message.
bool table_and_column_given(const char* table, const char* column, bool given) {
  if (!given) {
    std::printf("Error: no table,column specified.\n");
    return false;
  }
  if (table[0] == '\0' || column[0] == '\0') {
    std::printf("Error: invalid table,column specified.\n");
    return false;
  }
  return true;
}

// Checks only that two numbers are there, not their range; load_checks replaces sizes of zero or
// less. The outputs change only on success.
int parse_tile_size(const char* text, int32_t* width, int32_t* height) {
  int w = 0;
  int h = 0;
  if (text == nullptr || std::sscanf(text, "%d,%d", &w, &h) != 2) {
    std::printf("Error: Invalid tile width/height specified.\n");
    return 0;
  }
  *width = w;
  *height = h;
  return 1;
}

int parse_raster_id(const char* text, int32_t* id) {
  if (!read_int(text, id)) {
    std::printf("Error: Invalid raster ID specified.\n");
    return 0;
  }
  return 1;
}

int parse_pyramid_level(const char* text, int32_t* level) {
  if (!read_int(text, level)) {
    std::printf("Error: Invalid pyramid level specified.\n");
    return 0;
  }
  return 1;
}

int parse_minimum_id(const char* text, int32_t* id) {
  int32_t value = 0;
  if (!read_int(text, &value)) {
    std::printf("Error: Invalid minimum ID specified.\n");
    return 0;
  }
  // IDs start at 1. The caller's value is written only after this test, so import's -1 for "not
  // given" survives a refusal.
  if (value <= 0) {
    std::printf("Error: Invalid minimum ID value.\n");
    return 0;
  }
  *id = value;
  return 1;
}

int parse_coordsys(const char* text, PE_COORDSYS* coordsys) {
  *coordsys = nullptr;
  // The output is cleared first, so a caller can delete it after any failure without meeting a
  // stale pointer. The minimum length of 6 demands at least one character after "file=".
  const std::size_t length = text != nullptr ? std::strlen(text) : 0;
  int32_t id = 0;
  const bool number = read_int(text, &id);
  if (number || length < 6 || std::strncmp(text, "file=", 5) != 0) {
    if (!number || id < 1) {
      std::printf("Error: Invalid coordinate system specified.\n");
      return 0;
    }
    *coordsys = pe_factory(id);
  } else {
    const char* file = text + 5;
    FILE* in = std::fopen(file, "rb");
    if (in == nullptr) {
      std::printf("Error: Unable to open projection file %s\n", file);
      return 0;
    }
    // Only the first line of the file is used, up to 1023 characters, and its line end is cut off
    // before the text is parsed.
    char line[1024];
    const bool read = std::fgets(line, sizeof line, in) != nullptr;
    std::fclose(in);
    if (!read) {
      std::printf("Error: Unable to read projection file %s\n", file);
      return 0;
    }
    line[std::strcspn(line, "\r\n")] = '\0';
    *coordsys = pe_coordsys_from_string(line);
  }
  if (*coordsys == nullptr) {
    std::printf("Error: Unable to create coordinate system.\n");
    return 0;
  }
  return 1;
}

int parse_interpolation(const char* text) {
  if (text == nullptr) return 0;
  if (strcasecmp(text, "nearest") == 0) return 1;
  if (strcasecmp(text, "bilinear") == 0) return 2;
  if (strcasecmp(text, "bicubic") == 0) return 3;
  return 0;
}

int check_color_model(const char* text) {
  if (text == nullptr || std::strcmp(text, "rgb") == 0) return 1;
  std::printf("Error: Invalid Color Model.\n");
  return 0;
}

// Level -1 passes through, and other negative levels become 0. Level 3 without -I ends with
// interpolation 1, nearest. Level 0 always ends with interpolation 0, and an unknown -I name is
// then no error.
int check_pyramid(const char* text, int32_t* level, int32_t* interpolation) {
  if (*level < 0 && *level != -1) *level = 0;
  if (text != nullptr) {
    *interpolation = parse_interpolation(text);
    if ((*level > 0 || *level == -1) && *interpolation == 0) {
      std::printf("Error: Invalid interpolation type.\n");
      return 0;
    }
  }
  if (*level == 0) {
    *interpolation = 0;
  } else if (*interpolation == 0) {
    *interpolation = 1;
  }
  return 1;
}

int parse_privileges(const char* text, int32_t* bits) {
  if (text == nullptr || std::strlen(text) >= 128) return 0;
  std::string words(text);
  int32_t result = 0;
  std::size_t start = 0;
  // "select,INSERT" gives 2 | 8 = 10. An empty word, as after a trailing comma, matches nothing
  // and is refused. The bits are collected in result and merged into the caller's only at the end,
  // so a bad word leaves those untouched.
  while (true) {
    const std::size_t comma = words.find(',', start);
    const std::string word = words.substr(start, comma == std::string::npos ? comma : comma - start);
    if (strcasecmp(word.c_str(), "SELECT") == 0) {
      result |= 2;
    } else if (strcasecmp(word.c_str(), "UPDATE") == 0) {
      result |= 4;
    } else if (strcasecmp(word.c_str(), "INSERT") == 0) {
      result |= 8;
    } else if (strcasecmp(word.c_str(), "DELETE") == 0) {
      result |= 16;
    } else {
      std::printf("Error: invalid access privilege.\n");
      return 0;
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  *bits |= result;
  return 1;
}

}  // namespace vekraster
