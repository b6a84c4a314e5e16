// grant, revoke and rename of the raster command.
#include "tools/vekraster/table_commands.h"

#include <cstdio>

#include "tools/vekraster/getopt.h"

namespace vekraster {

int AccessCommand::execute() {
  const char* name = grant_ ? "grant" : "revoke";
  const char* options = grant_ ? "o:t:U:A:Ii:s:D:u:p:" : "o:t:U:A:i:s:D:u:p:";
  const char* table = nullptr;
  const char* grantee = nullptr;
  int32_t privileges = 0;
  int32_t inherit = 0;
  bool any = false;
  for (int c; (c = vekraster_getopt(argc_, argv_, options)) != -1;) {
    any = true;
    switch (c) {
      case 'A':
        if (parse_privileges(optarg, &privileges) == 0) {
          usage(name);
          return 0;
        }
        break;
      case 'I': inherit = 1; break;
      case 'U': grantee = optarg; break;
      case 't': table = optarg; break;
      case 'o': break;
      case '?': usage(name); return 0;
      default: set_connection_option(c, optarg); break;
    }
  }
  if (!any || table == nullptr) {
    std::printf("Error: no table name specified.\n");
    usage(name);
    return 0;
  }
  if (grantee == nullptr) {
    std::printf("Error: no user specified.\n");
    usage(name);
    return 0;
  }
  if (resolve_connection() == 0) {
    usage(name);
    return 0;
  }
  if (connect(connection_) == 0) return 0;
  int rc = 0;
  if (grant_) {
    std::printf("Grant privilege...\n");
    rc = connection_.grant_access(table, privileges, inherit, grantee);
  } else {
    std::printf("Revoke privilege...\n");
    rc = connection_.revoke_access(table, privileges, grantee);
  }
  std::printf("\n");
  return rc;
}

int AnalyzeCommand::execute() {
  const char* table = nullptr;
  const char* mode = nullptr;
  bool any = false;
  for (int c; (c = vekraster_getopt(argc_, argv_, "o:t:m:i:s:D:u:p:")) != -1;) {
    any = true;
    switch (c) {
      case 't': table = optarg; break;
      case 'm': mode = optarg; break;
      case 'o': break;
      case '?': usage("analyze"); return 0;
      default: set_connection_option(c, optarg); break;
    }
  }
  if (!any || table == nullptr) {
    std::printf("Error: no table name specified.\n");
    usage("analyze");
    return 0;
  }
  if (mode == nullptr) {
    std::printf("Error: no DBMS options specified.\n");
    usage("analyze");
    return 0;
  }
  if (resolve_connection() == 0) {
    usage("analyze");
    return 0;
  }
  if (connect(connection_) == 0) return 0;
  std::printf("Analyze DBMS table...\n");
  // Kind 64: the raster column's tables of the table.
  const int rc = connection_.update_dbms_stats(table, nullptr, mode, 64);
  std::printf("\n");
  return rc;
}

int RenameCommand::execute() {
  const char* source = nullptr;
  const char* target = nullptr;
  bool any = false;
  for (int c; (c = vekraster_getopt(argc_, argv_, "o:t:T:i:s:D:u:p:")) != -1;) {
    any = true;
    switch (c) {
      case 't': source = optarg; break;
      case 'T': target = optarg; break;
      case 'o': break;
      case '?': usage("rename"); return 0;
      default: set_connection_option(c, optarg); break;
    }
  }
  if (!any || source == nullptr) {
    std::printf("Error: no source table name specified.\n");
    usage("rename");
    return 0;
  }
  if (target == nullptr) {
    std::printf("Error: no target table name specified.\n");
    usage("rename");
    return 0;
  }
  if (resolve_connection() == 0) {
    usage("rename");
    return 0;
  }
  if (connect(connection_) == 0) return 0;
  std::printf("Rename DBMS table...\n");
  const int rc = connection_.rename_table(source, target);
  std::printf("\n");
  return rc;
}

}  // namespace vekraster
