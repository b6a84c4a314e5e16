// The loader's option parser and usage.
#include "tools/shp2vek/load_options.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "outside/vekbase/vekbase.h"
#include "vek/tqs_validate.h"
#include "vek/vek_getopt.h"
#include "vekapi/tq_api.h"
#include "tools/shp2vek/text.h"

namespace {

// Turns the command line of the two shapefile commands into a filled options structure and prints
// the loader's help. parse_load_options sets the defaults and then runs getopt, handing each
// letter to Parser::option, which stores values and notes what was given. Parser::complete runs
// once after that: it fills gaps from the parsed instance text, the environment and the server,
// then checks the combination for the command. Bad values are printed and remembered rather than
// ending the parse, so one run can report several. print_load_usage reads the same structure, and
// free_load_options releases the memory it owns.
const char* const kOperationNames[] = {"Not_Set", "Create", "Init", "Append", "Read", "Describe", "List", "Stats"};

// Copies a value into a field of the options, cut to the field's room.
using shp2vek::put;

// A setting from the parsed instance text's list, else from the environment.
template <std::size_t N>
bool setting(char (&field)[N], const char* name, int32_t count, char** settings) {
  char value[TQS_SETTING_ROOM];
  // The list is asked only when it has entries, so callers pass a count of 0 to go straight to the
  // environment. When neither source has the name, the field is left as it was and the caller
  // decides whether that is an error.
  if ((count > 0 && TQS_copy_env_var_from_list(value, name, count, settings) == 0) ||
      TQS_copy_env_var(value, name) == 0) {
    put(field, value);
    return true;
  }
  return false;
}

// A case-insensitive prefix of word, of one character at least.
bool abbreviates(const char* value, const char* word) {
  // "A" and "app" both match "append", while "appends" does not, since 7 characters exceed 6. The
  // lower bound matters because a comparison over 0 characters reports equality, which would make
  // an empty value match the first word tried. One letter is enough, so words tested in the same
  // chain need different first letters or a deliberate order.
  const std::size_t n = std::strlen(value);
  return n >= 1 && n <= std::strlen(word) && ::strncasecmp(value, word, n) == 0;
}

// The minimum of 6 is the 5 characters of "file=" plus at least one for the name, so a bare
// "file=" is refused and callers may use value + 5 as a non-empty name.
bool file_value(const char* value) { return std::strlen(value) >= 6 && ::strncasecmp(value, "file=", 5) == 0; }

// Reads a whole number that must fill the entire value and fit an int32_t. The format is only
// compared with "%u" to choose between the non-negative and the signed reading. On failure *out
// keeps its earlier content.
bool one_long(const char* value, const char* format, int32_t* out) {
  // Catches trailing text: "12" converts one item and passes, while "12x" also fills this
  // character, so sscanf returns 2 and the value is refused.
  char extra;
  long v = 0;
  unsigned long u = 0;
  if (std::strcmp(format, "%u") == 0) {
    // For "-5", %lu yields a wrapped value far above 0x7fffffff, so the upper limit turns it away
    // as well. Zero passes here, which is why the callers test for <= 0 themselves.
    if (std::sscanf(value, "%lu%c", &u, &extra) != 1 || u > 0x7fffffffUL) return false;
    *out = static_cast<int32_t>(u);
    return true;
  }
  if (std::sscanf(value, "%ld%c", &v, &extra) != 1 || v < INT32_MIN || v > INT32_MAX) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

// "offset,scale" of -z and -m: 0 when good.
bool offset_scale(const char* value, double* offset, double* scale) {
  // True when both numbers were read, as in "0,100". Each number is stored as soon as it converts,
  // so after a failure the offset may already have changed.
  return std::sscanf(value, "%lf,%lf", offset, scale) == 2;
}

// Holds what must survive between the per-letter calls to option() and the final complete(). The
// options structure belongs to the caller; the parser only keeps a pointer to it and must not
// outlive it.
struct Parser {
  Parser(int command_, int argc_, char** argv_, SHP_LOAD_OPTIONS* options)
      : command(command_), argc(argc_), argv(argv_), o(options) {}
  int command;
  int argc;
  char** argv;
  SHP_LOAD_OPTIONS* o;
  // Set by any bad value and never cleared. complete() reads it to decide whether to ask for a
  // password and what to return.
  bool error = false;
  // The given flags record that a letter appeared, which the stored fields cannot always show: an
  // empty -S leaves the description looking untouched. complete() uses them to refuse options and
  // to keep typed values from being replaced by fallbacks.
  bool mask_given = false;
  bool g_given = false, G_given = false, k_given = false, S_given = false, c_given = false, I_given = false,
       r_given = false, v_given = false, t_given = false, w_given = false, L_given = false;
  bool instance_given = false, password_given = false, user_given = false, server_given = false,
       database_given = false;
  // Only the name is kept while options are being read. The file is opened in complete(), because
  // a -v that comes after -a still has to affect the reading.
  std::string attribute_file;

  // Replaces the projection text with the first line of the named file, at most 1024 characters,
  // without its line ending. On failure the previous text stays in place and the caller reports
  // the error.
  bool read_projection_file(const char* name) {
    std::FILE* file = std::fopen(name, "r");
    if (file == nullptr) {
      meschrC(name, 0);
      warnC("Unable to open %1%", -1);
      return false;
    }
    char* text = static_cast<char*>(std::calloc(1025, 1));
    if (text == nullptr) {
      std::fclose(file);
      warnC("Unable to allocate projection string memory.", -1);
      return false;
    }
    // An empty file gives an empty string, not a null pointer. complete() tests the pointer, so
    // such a file still counts as a given -G.
    if (std::fgets(text, 1025, file) == nullptr) text[0] = '\0';
    std::fclose(file);
    text[std::strcspn(text, "\r\n")] = '\0';
    // Releases the text of an earlier -G, so repeating the option does not leak. This comes after
    // all the failure exits, which therefore leave the old text valid.
    std::free(o->projection_text);
    o->projection_text = text;
    return true;
  }

  // Prints to stdout and lets parsing go on, so later options are still examined. Callers that
  // must stop have to return by themselves.
  void fail(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    error = true;
  }

  int option(int letter, const char* value);
  int complete();
};

// Handles one letter from getopt. Returns 0 to go on, 1 to stop because help was asked for, and 2
// when memory ran out; parse_load_options passes a nonzero result straight to its caller. A bad
// value still returns 0 and shows only in the error flag.
int Parser::option(int letter, const char* value) {
  // Room for one message; snprintf cuts a message that holds an overlong value.
  char text[1024];
  switch (letter) {
    case 'a':
      if (abbreviates(value, "none")) {
        o->attribute_mode = SHP_ATTR_NONE;
      } else if (abbreviates(value, "all")) {
        o->attribute_mode = SHP_ATTR_ALL;
      } else if (file_value(value)) {
        o->attribute_mode = SHP_ATTR_FILE;
        // Skips the 5 characters of "file=", so "file=cols.txt" leaves "cols.txt".
        attribute_file = value + 5;
      } else {
        std::snprintf(text, sizeof text, "\tError, Invalid -a option \"%s\"\n", value);
        fail(text);
      }
      break;
    case 'c':
      c_given = true;
      if (!one_long(value, "%d", &o->commit_interval)) {
        std::snprintf(text, sizeof text, "\tError, Invalid -c option value: \"%s\"\n", value);
        fail(text);
      } else if (o->commit_interval <= 99) {
        // This is only a warning. A value of 0 is accepted, and complete() may then replace it
        // with the server's commit frequency when loading.
        std::fputs("\tWARNING: Small commit interval may affect performance.\n", stdout);
      }
      break;
    case 'D':
      database_given = true;
      put(o->database, value);
      break;
    case 'e':
      mask_given = true;
      put(o->entity_mask, value);
      break;
    case 'f': put(o->shapefile, value); break;
    case 'g': {
      g_given = true;
      int kind = 0;
      double p[3] = {0, 0, 0};
      // Two steps joined by ||: the text is parsed into a kind and three numbers, and only if that
      // works are they converted into the grid fields. The kind is stored only when both return 0,
      // so a failure keeps the default of -5.
      if (TQS_parse_spatial_index_parameters(stdout, value, &kind, &p[0], &p[1], &p[2]) != 0 ||
          TQS_spatial_index_params_to_array(kind, p[0], p[1], p[2], &o->grid[0], &o->grid[1], &o->grid[2]) != 0) {
        std::snprintf(text, sizeof text, "\tError, Invalid (-g) Spatial Index Specification: \"%s\"\n", value);
        fail(text);
      } else {
        o->spatial_index_kind = kind;
      }
      break;
    }
    case 'G':
      G_given = true;
      if (file_value(value)) {
        if (!read_projection_file(value + 5)) {
          std::snprintf(text, sizeof text, "\tError, reading projection file \"%s\"\n", value + 5);
          fail(text);
        }
      } else if (!one_long(value, "%d", &o->projection_id)) {
        o->projection_id = 0;
        std::snprintf(text, sizeof text, "\tError, Invalid (-G) Projection ID specification: \"%s\"\n", value);
        fail(text);
      }
      break;
    case 'h':
    case 'H':
      o->help_requested = 1;
      return 1;
    case 'i': put(o->instance, value); instance_given = true; break;
    case 'I':
      I_given = true;
      o->buffered_inserts = 0;
      break;
    case 'k':
      k_given = true;
      put(o->keyword, value);
      break;
    case 'l': {
      const char* comma = std::strchr(value, ',');
      // Exactly one comma is required: "roads,shape" gives table "roads" and column "shape", while
      // "roads" and "a,b,c" are refused. Either side may still be empty here; complete() catches
      // that where the names are needed.
      if (comma == nullptr || std::strchr(comma + 1, ',') != nullptr) {
        std::snprintf(text, sizeof text, "\tError, Invalid (-l) table,column Specification: \"%s\"\n", value);
        fail(text);
      } else {
        std::snprintf(o->table, sizeof o->table, "%.*s", static_cast<int>(comma - value), value);
        put(o->spatial_column, comma + 1);
      }
      break;
    }
    case 'L':
      L_given = true;
      put(o->log_file, value);
      // Switches from layer mode to log file mode. In complete() this makes an unload ask for the
      // log file instead of the table and column, and makes a load refuse -L.
      o->layer_mode = 0;
      break;
    case 'm':
    case 'z': {
      // Both letters share one branch; the pointers choose the fields, so a change to the checks
      // applies to -m and -z alike.
      double* offset = letter == 'm' ? &o->m_offset : &o->z_offset;
      double* scale = letter == 'm' ? &o->m_scale : &o->z_scale;
      const char* name = letter == 'm' ? "m" : "z";
      if (!offset_scale(value, offset, scale)) {
        std::snprintf(text, sizeof text, "\tError, Invalid (-%s) %soffset,%sscale Specification: %s\n", name, name,
                      name, value);
        fail(text);
      } else if (*scale < 1.0) {
        std::snprintf(text, sizeof text, "\tError: Invalid (-%s) %sscale value %lf\n", name, name, *scale);
        fail(text);
      }
      (letter == 'm' ? o->m_given : o->z_given) = 1;
      break;
    }
    case 'M':
      if (!one_long(value, "%u", &o->minimum_id)) {
        std::snprintf(text, sizeof text, "\tError, Invalid -M option value: \"%s\"\n", value);
        fail(text);
      } else if (o->minimum_id <= 0) {
        // Reached by a value that is a number but not positive, in practice 0, since negative text
        // is already refused by one_long.
        std::snprintf(text, sizeof text, "\tError, Invalid (-M) layer minimum ID %d\n", o->minimum_id);
        fail(text);
      }
      break;
    case 'o':
      if (abbreviates(value, "append")) {
        o->operation = SHP_OP_APPEND;
      } else if (abbreviates(value, "init")) {
        o->operation = SHP_OP_INIT;
      } else if (abbreviates(value, "create")) {
        o->operation = SHP_OP_CREATE;
      } else {
        std::snprintf(text, sizeof text, "\tError, Invalid -o operation \"%s\"\n", value);
        fail(text);
      }
      break;
    case 'p':
      // Refused rather than cut like the other text values: a shortened password would be stored
      // without notice and then simply be the wrong one. The limit leaves room for the terminating
      // zero.
      if (std::strlen(value) >= sizeof o->password) {
        fail("\tError, Invalid -p option value: the password is too long.\n");
      } else {
        put(o->password, value);
        password_given = true;
      }
      break;
    case 'r':
      r_given = true;
      put(o->reject_shapefile, value);
      break;
    case 'R':
      if (!one_long(value, "%u", &o->srid)) {
        std::snprintf(text, sizeof text, "\tError, Invalid -R option value: \"%s\"\n", value);
        fail(text);
      } else if (o->srid <= 0) {
        std::snprintf(text, sizeof text, "\tError, Invalid (-R) SRID %d\n", o->srid);
        fail(text);
      }
      break;
    case 's':
      server_given = true;
      put(o->server, value);
      break;
    case 'S':
      S_given = true;
      put(o->description, value);
      break;
    case 't': {
      t_given = true;
      const std::string v = value;
      // True if the letter occurs anywhere in the value, in either case; adding 32 turns an ASCII
      // capital into its small letter.
      auto holds = [&](char a) { return v.find(a) != std::string::npos || v.find(static_cast<char>(a + 32)) != std::string::npos; };
      auto begins = [&](const char* w) { return ::strncasecmp(value, w, std::strlen(w)) == 0; };
      auto exactly = [&](const char* w) { return ::strcasecmp(value, w) == 0; };
      int32_t type = 0;
      // The suffix is compared exactly here because "multipoint" itself contains an M, so
      // holds('M') would be true for the plain type too. The base codes are 1, 3, 5 and 8, with 10
      // added for Z and 20 for M: "multipointz" gives 18, and "multipoint" with any other ending
      // gives 8.
      if (begins("multipoint") || begins("multipnt")) {
        type = exactly("multipointz") || exactly("multipntz") ? 18 : exactly("multipointm") || exactly("multipntm") ? 28 : 8;
      } else if (begins("point") || begins("pnt")) {
        // Neither "point" nor "pnt" contains a Z or M, so searching the whole value is enough:
        // "pointz" gives 11 and "PointM" gives 21. Z is tested first and wins if both letters
        // appear.
        type = holds('Z') ? 11 : holds('M') ? 21 : 1;
      } else if (begins("arc")) {
        type = exactly("arcz") ? 13 : exactly("arcm") ? 23 : 3;
      } else if (begins("polygon") || begins("poly")) {
        type = holds('Z') ? 15 : holds('M') ? 25 : 5;
      }
      if (type == 0) {
        std::snprintf(text, sizeof text, "\tError, Invalid (-t) shapefile type \"%s\".\n", value);
        fail(text);
      }
      o->shapefile_type = type;
      break;
    }
    case 'u':
      user_given = true;
      put(o->user, value);
      break;
    case 'v':
      v_given = true;
      o->verbose = 1;
      break;
    case 'V': put(o->version_name, value); break;
    case 'w': {
      w_given = true;
      // A repeated -w replaces the earlier clause. The clause has no fixed field size, so it lives
      // on the heap until free_load_options.
      std::free(o->where_clause);
      o->where_clause = static_cast<char*>(std::malloc(std::strlen(value) + 1));
      if (o->where_clause == nullptr) {
        warnC("Unable to allocate memory for parsing WhereClause.", -1);
        return 2;
      }
      std::strcpy(o->where_clause, value);
      const std::size_t n = std::strlen(value);
      // An opening single quote without a closing one suggests that the command line was split at
      // blanks inside the clause: 'a = 1' would arrive here as just 'a. The n < 2 test handles a
      // lone quote, which would otherwise count as its own closing one. Despite the wording of the
      // message, this fails the parse.
      if (value[0] == '\'' && (n < 2 || value[n - 1] != '\'')) {
        std::fputs("WARNING: use double quotes for where_clause string.\n", stderr);
        std::fprintf(stderr, "Last option parsed was \"-w %s\"\n", value);
        error = true;
      }
      break;
    }
    case 'x': {
      o->x_given = 1;
      double x = 0, y = 0, s = 0;
      // The three-number form is tried first because the two-number pattern would also match its
      // beginning. The offsets are stored before the scale is judged.
      if (std::sscanf(value, "%lf,%lf,%lf", &x, &y, &s) == 3) {
        o->x_offset = x;
        o->y_offset = y;
        if (s >= 1.0) {
          o->xy_scale = s;
        } else if (s == -99.9) {
          o->exact_xy_scale = 1;
          o->xy_scale = -1.0;
        } else {
          std::snprintf(text, sizeof text, "\tError, Invalid (-x) xoffset,yoffset,xyscale Specification: %s\n", value);
          fail(text);
          std::snprintf(text, sizeof text, "\tError: Invalid (-x) xyscale value %lf\n", s);
          fail(text);
        }
      } else {
        // With offsets alone, as in "10,20", the scale becomes -1.0 instead of the default 1.0, so
        // a missing scale differs from one typed as 1.
        o->xy_scale = -1.0;
        if (std::sscanf(value, "%lf,%lf", &x, &y) == 2) {
          o->x_offset = x;
          o->y_offset = y;
        } else {
          std::snprintf(text, sizeof text, "\tError, Invalid (-x) xoffset,yoffset Specification: %s\n", value);
          fail(text);
        }
      }
      break;
    }
    case '?': {
      // getopt returns '?' both for a typed -? and for a letter it does not know. Looking for a
      // question mark in the arguments tells the two apart: with one present this is a request for
      // help, otherwise an error.
      for (int i = 1; i < argc; ++i)
        if (std::strchr(argv[i], '?') != nullptr) {
          o->help_requested = 1;
          return 1;
        }
      error = true;
      break;
    }
    default:
      error = true;
      break;
  }
  return 0;
}

}  // namespace

// Always fills the target, trying VEKSERVER, then the machine's own name, then "localhost". The
// result is -1 only for that last resort, so a caller may report the problem and still use the
// name.
int default_server(char* target, size_t size) {
  char value[TQS_SETTING_ROOM];
  if (TQS_copy_env_var(value, "VEKSERVER") == 0 && value[0] != '\0') {
    std::snprintf(target, size, "%s", value);
    return 0;
  }
  char host[64];
  if (::gethostname(host, sizeof host) == 0) {
    // gethostname need not terminate a name it had to cut, so the last byte is forced to zero
    // before the text is read.
    host[sizeof host - 1] = '\0';
    std::snprintf(target, size, "%s", host);
    return 0;
  }
  std::snprintf(target, size, "%s", "localhost");
  return -1;
}

namespace {

// Runs after all letters are read, since its checks depend on combinations and must not depend on
// the order typed. Returns 0 when the options can be used and 1 after any error. The order inside
// matters: the instance text supplies the server, the server supplies the configuration, and both
// decide whether a login is needed before user and password are checked.
int Parser::complete() {
  char text[1024];
  SHP_LOAD_OPTIONS& opt = *o;
  const bool load = command == SHP_COMMAND_LOAD;
  if (opt.attribute_mode == SHP_ATTR_FILE) {
    // The suffix settings are made before the read. The not-null suffix is switched on only for a
    // load, which also reads the file in a different domain than an unload.
    set_index_suffix(0);
    set_notnull_suffix(load ? 1 : 0);
    if (conv_list_read_file(load ? CONV_DOMAIN_CLIENT : CONV_DOMAIN_DBASE, 1, attribute_file.c_str(), &opt.conv_list,
                            opt.verbose) != 0) {
      std::snprintf(text, sizeof text, "\tError, reading column specification file \"%s\"\n", attribute_file.c_str());
      fail(text);
    }
  }
  if (opt.shapefile[0] == '\0') fail("\tError, ShapeFile (-f) must ALWAYS be specified!\n");

  char kind[TQS_SETTING_ROOM] = "";
  char server[TQS_SETTING_ROOM] = "";
  char instance[TQS_SETTING_ROOM] = "";
  char database[TQS_SETTING_ROOM] = "";
  int32_t count = 0;
  char** settings = nullptr;
  if (instance_given) {
    int32_t instance_kind = 0;
    if (TQS_parse_url_string(opt.instance, kind, server, instance, database, &count, &settings, &instance_kind, 0) !=
        0) {
      fail("\tError, Not able to parse instance string.\n");
      // Keeps a bad instance text from also producing complaints about a missing user; the run
      // already fails.
      opt.no_login = 1;
    } else {
      opt.instance_parsed = 1;
      opt.instance_kind = instance_kind;
      // The text as typed must be saved first, because the next line overwrites opt.instance with
      // the part taken out of it.
      put(opt.typed_instance, opt.instance);
      put(opt.instance, instance);
      if (instance_kind == 1 && (::strcasecmp(kind, "JET") == 0 || ::strcasecmp(kind, "ACCESS") == 0 ||
                                 ::strcasecmp(kind, "SQLSERVER") == 0))
        opt.no_login = 1;
    }
  } else {
    // Without -i the name comes from VEKINSTANCE alone. If that is missing too, the instance stays
    // empty, which is not an error.
    setting(opt.instance, "VEKINSTANCE", 0, nullptr);
  }
  // Order of preference: -s, then the server named in the instance text, then default_server.
  if (!server_given) {
    if (opt.instance_parsed != 0 && server[0] != '\0') {
      put(opt.server, server);
    } else if (default_server(opt.server, sizeof opt.server) != 0) {
      std::fputs("\tError getting local Hostname ...\n", stdout);
    }
  }
  // The server is asked only when the instance text named no kind and its instance_kind is 0.
  if (kind[0] == '\0' && opt.instance_kind == 0 && opt.server[0] != '\0') {
    const int status = TQ_instance_configuration(opt.server, opt.instance, &opt.instance_config);
    if (status != 0) {
      // An unreachable configuration is reported but does not set the error flag; the parse goes
      // on with dbms_id 1 and no login required.
      opt.dbms_id = 1;
      opt.no_login = 1;
      std::printf("\tError getting instance configuration for host \"%s\"  (error %d) ... ", opt.server, status);
    } else {
      opt.dbms_id = opt.instance_config.dbmsID;
      if (opt.dbms_id == 5 || opt.dbms_id == 10) opt.no_login = 1;
      // Only a load takes over the server's commit frequency, and only when the interval is still
      // 0, so a nonzero -c wins.
      if (load && opt.commit_interval == 0) opt.commit_interval = opt.instance_config.autoCommitFreq;
    }
  }
  // The order of the tests matters: a typed -u stops the chain before setting() could overwrite
  // it, and the lookup still runs when no login is needed, so a known user is filled in without
  // being demanded.
  if (!user_given && !setting(opt.user, "VEKUSER", count, settings) && opt.no_login == 0)
    fail("\tError, User name must be specified!\n");
  // A typed -D wins, then the database from the instance text, then VEKDATABASE. For the SQLSERVER
  // kind the parsed database is passed over and only the environment is tried.
  if (!database_given) {
    if (opt.instance_parsed != 0 && database[0] != '\0' && ::strcasecmp(kind, "SQLSERVER") != 0)
      put(opt.database, database);
    else
      setting(opt.database, "VEKDATABASE", 0, nullptr);
  }

  if (load) {
    if (opt.attribute_mode == SHP_ATTR_UNSET) opt.attribute_mode = SHP_ATTR_NONE;
    if (opt.operation == SHP_OP_NOT_SET) opt.operation = SHP_OP_APPEND;
    if (opt.table[0] == '\0') fail("\tError, Layer table (-l) must be specified!\n");
    if (opt.spatial_column[0] == '\0') fail("\tError, Layer spatial column (-l) must be specified!\n");
    if (opt.operation == SHP_OP_CREATE) {
      // The mask is decoded only when -e was typed; without it nothing is checked and the field
      // stays empty.
      if (mask_given && TQS_decode_entity_mask(opt.entity_mask) == 0) {
        std::snprintf(text, sizeof text, "\tError, Invalid entity type detected in \"%s\" ", opt.entity_mask);
        fail(text);
      }
      // An existing reference ID cannot be combined with options that describe a reference system,
      // so each one given is reported separately.
      if (opt.srid > 0) {
        const std::pair<bool, const char*> clashes[] = {{opt.x_given != 0, "-x"},
                                                        {opt.z_given != 0, "-z"},
                                                        {opt.m_given != 0, "-m"},
                                                        {opt.projection_id != 0 || opt.projection_text != nullptr, "-G"}};
        for (auto [given, name] : clashes)
          if (given) {
            std::snprintf(text, sizeof text, "\tError, The %s option is in conflict with -R option.\n", name);
            fail(text);
          }
      }
    } else if (opt.operation == SHP_OP_INIT || opt.operation == SHP_OP_APPEND) {
      if (opt.operation == SHP_OP_INIT && opt.version_name[0] != '\0')
        fail("\tError. INIT operation on versioned data is not allowed.\n");
      // These options are accepted only when a layer is created. Several rows test stored values
      // against the defaults of parse_load_options, so a changed default must be changed here too;
      // typing -M 1, for example, looks the same as leaving -M out.
      const std::pair<bool, const char*> refused[] = {
          {mask_given, "-e"},
          {opt.spatial_index_kind != -5 && opt.grid[0] != 0.0, "-g"},
          {opt.projection_id != 0 || opt.projection_text != nullptr, "-G"},
          {k_given, "-k"},
          {opt.m_given != 0, "-m"},
          {opt.minimum_id != 1, "-M"},
          {opt.srid != 0, "-R"},
          {S_given, "-S"},
          {opt.x_given != 0, "-x"},
          {opt.z_given != 0, "-z"}};
      for (auto [given, name] : refused)
        if (given) {
          // The operation is used directly as an index, so kOperationNames must stay in the order
          // of the SHP_OP values.
          std::snprintf(text, sizeof text, "\tError, The %s option is not allowed for %s operation.\n", name,
                        kOperationNames[opt.operation]);
          fail(text);
        }
    } else {
      std::snprintf(text, sizeof text, "\tError, %s operation, Invalid for shp2vek command.\n",
                    kOperationNames[opt.operation >= 0 && opt.operation <= 7 ? opt.operation : 0]);
      fail(text);
    }
    // -L is recognised by layer_mode, which only that option sets to 0.
    const std::pair<bool, const char*> unload_only[] = {{opt.layer_mode == 0, "-L"}, {t_given, "-t"}, {w_given, "-w"}};
    for (auto [given, name] : unload_only)
      if (given) {
        std::snprintf(text, sizeof text, "\tError, The %s option is not allowed for the shp2vek command.\n", name);
        fail(text);
      }
  } else {
    // The default differs from the load: an unload takes all attributes, and asking for none is an
    // error.
    if (opt.attribute_mode == SHP_ATTR_UNSET) opt.attribute_mode = SHP_ATTR_ALL;
    else if (opt.attribute_mode == SHP_ATTR_NONE) fail("\tError, Invalid option value: -a NONE \n");
    // For an unload, create and init are the same operation from here on.
    if (opt.operation == SHP_OP_CREATE) opt.operation = SHP_OP_INIT;
    if (opt.shapefile_type == 0) fail("\tError, ShapeFile type (-t) must be specified!\n");
    // Layer mode needs a table and a column, log file mode only the log file, so the two sets of
    // checks exclude each other.
    if (opt.layer_mode != 0) {
      if (opt.table[0] == '\0') fail("\tError, Layer table (-l) must be specified!\n");
      if (opt.spatial_column[0] == '\0') fail("\tError, Layer spatial column (-l) must be specified!\n");
    } else if (opt.log_file[0] == '\0') {
      fail("\tError, LogFile (-L) must be specified!\n");
    }
    const std::pair<bool, const char*> refused[] = {
        {mask_given, "-e"}, {g_given, "-g"}, {k_given, "-k"}, {opt.minimum_id != 1, "-M"}, {S_given, "-S"},
        {opt.srid != 0, "-R"}, {opt.x_given != 0, "-x"}, {opt.z_given != 0, "-z"}, {opt.m_given != 0, "-m"},
        {G_given, "-G"}, {c_given, "-c"}, {I_given, "-I"}, {r_given, "-r"}, {v_given, "-v"}};
    for (auto [given, name] : refused) {
      if (!given) continue;
      std::snprintf(text, sizeof text, "\tError, The %s option is not allowed for vek2shp  command.\n", name);
      fail(text);
    }
  }
  if (error) std::fputs("\n", stdout);

  // Left until last and skipped after an error, so nobody is asked for a password for a run that
  // will not start.
  if (!error && !password_given) {
    const bool have = setting(opt.password, "VEKPASSWORD", count, settings);
    const bool login = opt.no_login == 0;
    // The prompt appears only if neither the instance settings nor VEKPASSWORD supplied a value,
    // and either a user is known or a login is required.
    if (!have && (opt.user[0] != '\0' || login)) {
      std::fputs("Enter DBMS User Password: ", stdout);
      // The prompt has no line end, so it could otherwise stay in the output buffer while the
      // program waits for input.
      std::fflush(stdout);
      // A failed read may leave part of the input behind; clearing it makes the test below treat
      // it as no password.
      if (TQS_get_password(opt.password, static_cast<int32_t>(sizeof opt.password)) != 0) opt.password[0] = '\0';
      std::fputs("\n", stdout);
    }
    // An empty password is an error only where a login is required; otherwise it is left empty.
    if (opt.password[0] == '\0' && login) {
      std::fputs("\tError: Database user password must be specified.", stdout);
      error = true;
    }
  }
  // The settings list and its strings belong to this method. They are used up to the password
  // lookup, so an early return added above would have to free them as well.
  for (int32_t i = 0; i < count; ++i) std::free(settings[i]);
  std::free(settings);
  return error ? 1 : 0;
}

}  // namespace

// Returns 0 when the options are ready, 1 when the caller should show usage or an error was
// printed, and 2 for a null structure or when memory for the -w clause ran out.
int parse_load_options(int command, int argc, char** argv, SHP_LOAD_OPTIONS* options) {
  if (options == nullptr) return 2;
  // Clears pointers without freeing them, so a structure that was used before must go through
  // free_load_options first. Clearing before the argument count is checked means that even an
  // early return leaves null pointers behind.
  std::memset(options, 0, sizeof *options);
  SHP_LOAD_OPTIONS& o = *options;
  // The limits count the program name, so an unload may have 24 arguments and a load 44.
  const int limit = command == SHP_COMMAND_UNLOAD ? 25 : 45;
  if (argc > limit) std::fputs("\tError, too many arguments. \n", stdout);
  // Two arguments can never make a complete command, so an argc of 3 is refused before any letter
  // is read. An argc of 2 passes for now, so that a lone -h can be recognised.
  if (argc < 2 || argc > limit || argc == 3) return 1;
  // The fields whose default is not zero, or is named by a constant, are set after the memset.
  // complete() compares against several of them to tell whether an option was used.
  o.operation = SHP_OP_NOT_SET;
  o.attribute_mode = SHP_ATTR_UNSET;
  o.spatial_index_kind = -5;
  o.dbms_id = -1;
  o.minimum_id = 1;
  o.buffered_inserts = 1;
  o.layer_mode = 1;
  o.xy_scale = o.z_scale = o.m_scale = 1.0;

  Parser parser(command, argc, argv, options);
  // Counts the words used up, starting with the program name. "shp2vek -o append -v" gives 1 + 2 +
  // 1 = 4, equal to argc, so nothing is left over.
  int words = 1;
  int letter;
  while ((letter = getopt(argc, argv, "ha:c:D:e:f:g:G:i:k:l:L:m:M:o:p:r:R:s:S:t:u:V:w:x:z:HhIv?")) != -1) {
    ++words;
    const char* value = optarg;
    if (value != nullptr) ++words;
    // A letter without a value is passed as an empty string, so option() never has to test for
    // null.
    const int result = parser.option(letter, value != nullptr ? value : "");
    if (result != 0) return result;
  }
  // Stray words end the parse before complete(), so no server is contacted and no password is
  // asked for.
  if (words < argc) {
    std::fputs("Unable to process all command input arguments...\n", stdout);
    for (int i = words; i < argc; ++i) std::printf("\t\"%s\"\n", argv[i]);
    return 1;
  }
  // A single option other than a help request cannot describe a load, so the caller is sent to the
  // usage text.
  if (argc == 2) return 1;
  if (parser.password_given)
    std::fputs("WARNING: a password given with -p can be seen by other users of this machine; "
               "set VEKPASSWORD or answer the prompt instead.\n",
               stderr);
  return parser.complete();
}

// Accepts null. The two text pointers are reset after being freed, so freeing them again does
// nothing. Both come from malloc or calloc, which is why std::free is used.
void free_load_options(SHP_LOAD_OPTIONS* options) {
  if (options == nullptr) return;
  std::free(options->where_clause);
  options->where_clause = nullptr;
  std::free(options->projection_text);
  options->projection_text = nullptr;
  conv_list_free(&options->conv_list);
}

namespace {

void lines(std::initializer_list<const char*> texts) {
  // The text is passed as an argument to "%s", not as the format, so a percent sign in it would
  // print as it is.
  for (const char* t : texts) std::printf("%s\n", t);
}

// With login true, -u is shown as required; otherwise it stands in brackets as optional. The other
// two synopses follow the same rule.
void append_synopsis(bool login) {
  lines({"shp2vek -o append  -l <table,column> [-V <version_name>] -f <shape_file> [-I]",
         "                  [-a {none | all | file=<file_name>}] [-r <reject_shpfile>]",
         "                  [-c <commit_interval>] [-i <service>] [-s <server_name>]",
         login ? "                  [-D <database>] -u <DB_User_name> [-p <DB_User_password>]"
               : "                  [-D <database>] [-u <DB_User_name>] [-p <DB_User_password>]",
         login ? "                  [-v] " : "                  [-V] "});
  std::printf("\n");
}

void init_synopsis(bool login) {
  lines({"shp2vek -o init    -l <table,column>  -f <shape_file>  [-I] [-v] ",
         "                  [-a {none | all | file=<file_name>}] [-r <reject_shpfile>]",
         "                  [-c <commit_interval>] [-i <service>] [-s <server_name>]",
         login ? "                  [-D <database>] -u <DB_User_name> [-p <DB_User_password>] "
               : "                  [-D <database>] [-u <DB_User_name>] [-p <DB_User_password>] "});
  std::printf("\n");
}

void create_synopsis(bool login) {
  lines({"shp2vek -o create  -l <table,column> [-V <version_name>] -f <shape_file> [-I]",
         "                  [Spatial_Index] [{-R <SRID> | [Spatial_Ref_Opts]}] ",
         "                  [-S <layer_description_str>] [-v] ",
         "                  [-e <entity_mask>] [-k <config_keyword>] [-M <minimum_ID>] ",
         "                  [-a {none | all | file=<file_name>}] [-r <reject_shpfile>] ",
         "                  [-c <commit_interval>] [-i <service>] [-s <server_name>] ",
         login ? "                  [-D <database>] -u <DB_User_name> [-p <DB_User_password>] "
               : "                  [-D <database>] [-u <DB_User_name>] [-p <DB_User_password>] "});
  std::printf("\n");
}

void definitions() {
  // 33 blanks is the width of everything before the first alternative in the [Spatial_Index] line,
  // so the others line up beneath it. Changing that line's beginning means changing this number.
  const std::string indent(33, ' ');
  lines({"Where [Spatial_Ref_Opts] := [-x <xoffset,yoffset,xyscale>] ",
         "                            [-z <zoffset,zscale>]  [-m <moffset,mscale>] ",
         "                            [-G {<projection_ID> | file=<proj_file_name>}] ", ""});
  std::printf("      [Spatial_Index]    := [-g {<grid_sz0>[,<grid_sz1>[,<grid_sz2>]] |\n");
  for (const char* alternative : {"GRID,<grid_sz0>[,<grid_sz1>[,<grid_sz2>]] |", "DBTUNE | ", "NONE | ", "RTREE | ",
                                  "FIXED,<sdo_level> | ", "HYBRID,<sdo_level>,<sdo_num_tiles>}] "})
    std::printf("%s%s\n", indent.c_str(), alternative);
  std::printf("\n");
}

// One entry of the help text: the option in 9 columns after 8 blanks, its continuation lines
// from column 17.
void help_entry(const char* option, std::initializer_list<const char*> texts) {
  bool first = true;
  for (const char* t : texts) {
    // 8 blanks plus 9 columns make the 17 used for continuation lines, so the two formats must
    // change together. An option name longer than 9 characters would push its first line out of
    // step.
    if (first) std::printf("        %-9s%s\n", option, t);
    else std::printf("%17s%s\n", "", t);
    first = false;
  }
}

void help_text() {
  std::printf("\nOperation: \n");
  help_entry("append", {"Add these features to any existing features already in the ", "layer."});
  help_entry("create", {"Creates a new Orvanta layer and imports features into the new",
                        "layer. An error is returned if the layer already exists. "});
  help_entry("init", {"Deletes all of the features of an existing layer before ",
                      "importing new features. This is not allowed on Orvanta ", "versioned data."});
  std::printf("\nOptions: \n");
  help_entry("-a", {"Attribute mode: ", "none  --  Do not load any attributes ",
                    "all   --  Load all attribute columns. If no attribute table ",
                    "exists for the layer, one will be created. ",
                    "If one exists, then incoming schema must be union ",
                    "compatible with existing table if the APPEND ", "option is used. ",
                    "file=<file_name> --  File containing lines of the form: ",
                    "<shpCol> [vekCol] [type] [size] [nDecs] [NOT_NULL]", "The shpCol selects the column to be output; ",
                    "the vekCol is the new name to be specified. "});
  help_entry("-c", {"Commit rate (default: AUTOCOMMIT from $VEKHOME/etc/valmond.defs)"});
  help_entry("-D", {"Database name "});
  help_entry("-e", {"Entity Types Allowed (npsla3+M) "});
  help_entry("-f", {"Input Shape file name "});
  help_entry("-g", {"Layer spatial index type and parameters ", "GRID,<grid_sz0,grid_sz1,grid_sz2> or ",
                    "<grid_sz0,grid_sz1,grid_sz2> -- Create multi-level grid index.",
                    "grid_sz1, grid_sz2 are optional. ", "DBTUNE                 -- Use DBTUNE parameters to index. ",
                    "NONE                   -- No spatial index is created. ",
                    "RTREE                  -- Create Rtree index. ",
                    "FIXED,<level>          -- Create fixed Quadtree index. ",
                    "HYBRID,<level,n_tiles> -- Create hybrid Quadtree index. "});
  help_entry("-G", {"Projection specifier (default: shapefile's projection if exist)",
                    "<projection_ID>        -- Projection ID ", "file=<proj_file_name>  -- File containing projection ",
                    "description string "});
  help_entry("-h", {"Print description of options "});
  help_entry("-i", {"Orvanta instance on which to operate "});
  help_entry("-I", {"Disable buffered Inserts (default: ON) "});
  help_entry("-k", {"Layer Configuration keyword (default: DEFAULTS) "});
  help_entry("-l", {"Map Layer table and spatial column name "});
  help_entry("-m", {"Measure offset, Measure scale (default: 0.0, 1.0)"});
  help_entry("-M", {"Layer's minimum ID (default: 1) "});
  help_entry("-o", {"Operation "});
  help_entry("-p", {"DB User password "});
  help_entry("-r", {"Reject Shape file name for rejected shapes "});
  help_entry("-R", {"Spatial Reference ID (SRID) "});
  help_entry("-s", {"Server host name (default: the local machine) "});
  help_entry("-S", {"Map Layer description string "});
  help_entry("-u", {"DB User name "});
  help_entry("-v", {"Verbose diagnostic output "});
  help_entry("-V", {"Orvanta Version name. If specified then data will be inserted", "into the version."});
  help_entry("-x", {"xoffset,yoffset,xyscale (default: 0.0, 0.0, 1.0) "});
  help_entry("-z", {"zoffset,zscale (default: 0.0, 1.0)"});
}

}  // namespace

// May be called with null options or after a parse that stopped early. An empty server name is
// filled in within the caller's own structure. If complete() never ran, no_login is still 0, so
// the synopses show -u as required.
void print_load_usage(int argc, char** argv, SHP_LOAD_OPTIONS* options) {
  SHP_LOAD_OPTIONS empty{};
  SHP_LOAD_OPTIONS& o = options != nullptr ? *options : empty;
  if (o.server[0] == '\0') default_server(o.server, sizeof o.server);
  // Zeroed beforehand because the result of the status call is not checked, and the banner reads
  // the release description either way.
  TQ_INSTANCE_STATUS status{};
  TQ_instance_status(o.server, o.instance, &status);
  TQS_print_banner(stdout, status.release.description, "Shape to Layer Loading");
  const bool login = o.no_login == 0;
  // A help request or a bare command gets every synopsis; the long option descriptions are added
  // only for the help request.
  if (o.help_requested != 0 || argc < 2) {
    std::printf("shp2vek -h \n\n");
    append_synopsis(login);
    init_synopsis(login);
    create_synopsis(login);
    definitions();
    if (o.help_requested != 0) help_text();
    return;
  }
  bool named = false;
  auto names = [&](const char* operation) {
    // Searches for the operation's full name inside each argument, so "-oappend" is found as well
    // as a separate "append". A shortened "-o app" is not, and leads to the general line below.
    for (int i = 1; i < argc; ++i)
      if (argv[i] != nullptr && std::strstr(argv[i], operation) != nullptr) return true;
    return false;
  };
  // The comma joins both actions under the one if. The three tests are independent, so more than
  // one synopsis can be printed.
  if (names("append")) append_synopsis(login), named = true;
  if (names("init")) init_synopsis(login), named = true;
  if (names("create")) create_synopsis(login), named = true;
  if (!named) std::printf("shp2vek  -o { append | init | create }\n");
  std::printf("shp2vek -h \n");
  std::printf("shp2vek -? \n");
}
