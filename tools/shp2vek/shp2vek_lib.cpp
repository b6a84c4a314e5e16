// The shapefile loader's command: settings, options, banner, connection, the load and its
// summary. The exit status is 0 only after a load that did what was asked.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "outside/vekbase/vekbase.h"
#include "outside/vekfeat/vekfeat.h"
#include "tools/shp2vek/load_state.h"
#include "tools/shp2vek/loader_messages.h"

namespace shp2vek {

namespace {

// Runs the load command from start to exit status: it prepares code pages and locale, parses the
// options, connects, loads the shapefile and prints the counts. The options live in one static
// structure that is passed to each step and released at the end. A failed connection is reported
// here from the error structure that the connect call filled, as there is no connection to ask for
// details; for -51 that gives the DBMS code and its messages, otherwise the client API's text.
// Hints about a missing user or password follow unless no_login is set.
void report_connection_failure(const SHP_LOAD_OPTIONS& o, int status, const TQ_ERROR& error) {
  char text[512];
  if (o.user[0] != '\0')
    std::snprintf(text, sizeof text, "Unable to create a connection on server %s, for user %s.", o.server, o.user);
  else
    std::snprintf(text, sizeof text, "Unable to create a connection on server %s.", o.server);
  meschrC(text, 0);
  nonftlC("%1%", -1);
  if (status == -51) {
    std::snprintf(text, sizeof text, "Extended DBMS error code: %d", error.dbms_code);
    meschrC(text, 0);
    nonftlC("%1%", -1);
    for (const char* message : {error.message, error.message2}) {
      if (message[0] == '\0') continue;
      meschrC(message, 0);
      nonftlC("%1%", -1);
    }
  } else {
    char code_text[TQ_ERROR_TEXT_ROOM];
    if (TQ_error_get_string(status, code_text) != 0) std::snprintf(code_text, sizeof code_text, "***INVALID_ERROR_CODE***");
    mesintC(status);
    meschrC(code_text, 0);
    nonftlC("VEK Code (%1%): %2%.", -1);
  }
  if (o.no_login == 0) {
    if (o.user[0] == '\0') nonftlC("Try to connect as personal VEK, may need to specify DB_user_name.", -1);
    if (o.password[0] == '\0') nonftlC("Try to connect as personal VEK, may need to specify DB_user_password.", -1);
  }
}

}  // namespace

int shp2vek_main(int argc, char** argv) {
  char value[TQS_SETTING_ROOM];
  // CODEPGHOME is derived from VEKHOME only when it is not set itself: VEKHOME "/opt/vek" gives
  // "/opt/vek/locale/codepage". This comes before featinitC, so that the libraries start with the
  // variable in place.
  if (TQS_copy_env_var(value, "CODEPGHOME") != 0 && TQS_copy_env_var(value, "VEKHOME") == 0) {
    const std::string codepages = std::string(value) + "/locale/codepage";
    ::setenv("CODEPGHOME", codepages.c_str(), 0);
  }
  featinitC();
  setcpgC("OEM");
  std::setlocale(LC_CTYPE, "");
  cassenC(1);
  static SHP_LOAD_OPTIONS options;
  const int parsed = parse_load_options(SHP_COMMAND_LOAD, argc, argv, &options);
  if (parsed == 2) return 1;
  if (parsed == 1) {
    print_load_usage(argc, argv, &options);
    free_load_options(&options);
    return 1;
  }
  // The status is zeroed and the result not checked, as it serves the banner alone; a server that
  // cannot be reached is reported by the connect call below.
  TQ_INSTANCE_STATUS status{};
  TQ_instance_status(options.server, options.instance, &status);
  TQS_print_banner(stdout, status.release.description, "Shape to Layer Loading");
  TQ_CONNECTION* connection = nullptr;
  TQ_ERROR error{};
  // An instance typed by the user goes before the one in the options.
  const char* instance = options.typed_instance[0] != '\0' ? options.typed_instance : options.instance;
  const int connected = TQ_connection_create(options.server, instance, options.database, options.user,
                                             options.password, &error, &connection);
  // The password is needed for the connect call only, so it is wiped straight after it, before the
  // branches for success and failure.
  std::memset(options.password, 0, sizeof options.password);
  if (connected != 0) {
    report_connection_failure(options, connected, error);
    free_load_options(&options);
    return 1;
  }
  // -1 stands for a DBMS id not given: the connection is asked for it, and 1 is used if that
  // fails.
  if (options.dbms_id == -1) {
    int32_t id = 1;
    if (TQS_get_dbms_id(connection, &id) != 0) id = 1;
    options.dbms_id = id;
  }
  int32_t converted = 0;
  int32_t stored = 0;
  const int result = load_shapefile(connection, &options, &converted, &stored);
  // Counts are printed after a successful load only; after a failure the connection and options
  // are still freed and the exit status is 1.
  if (result == 0) {
    char text[64];
    std::snprintf(text, sizeof text, "%-10d features converted. ", converted);
    meschrC(text, 0);
    informC("%1%", -1);
    std::snprintf(text, sizeof text, "%-10d features stored. ", stored);
    meschrC(text, 0);
    informC("%1%", -1);
  }
  TQ_connection_free(connection);
  free_load_options(&options);
  return result == 0 ? 0 : 1;
}

}  // namespace shp2vek
