// The raster command's entry and its command table.
#include "tools/vekraster/vekraster_lib.h"

#include <cstdio>
#include <cstring>

#include "tools/vekraster/column_commands.h"
#include "tools/vekraster/command.h"
#include "tools/vekraster/image_commands.h"
#include "tools/vekraster/table_commands.h"

namespace vekraster {

// Turns a command line into one command object and runs it. run_vekraster takes the word after the
// first "-o", make_command maps it to a class, and the object receives the whole argc and argv. A
// missing or unknown name prints the general usage and yields null, which the caller must check.
std::unique_ptr<Command> make_command(const char* name, int argc, char** argv) {
  if (name == nullptr) {
    usage(nullptr);
    return nullptr;
  }
  const auto is = [name](const char* candidate) { return std::strcmp(name, candidate) == 0; };
  if (is("add")) return std::make_unique<AddCommand>(argc, argv);
  // Drop and truncate share a class, as do update and mosaic, and grant and revoke; the last
  // argument tells them apart.
  if (is("drop")) return std::make_unique<DropCommand>(argc, argv, false);
  if (is("truncate")) return std::make_unique<DropCommand>(argc, argv, true);
  if (is("describe")) return std::make_unique<DescribeCommand>(argc, argv);
  if (is("list")) return std::make_unique<ListCommand>(argc, argv);
  if (is("insert")) return std::make_unique<InsertCommand>(argc, argv);
  if (is("delete")) return std::make_unique<DeleteCommand>(argc, argv);
  if (is("update")) return std::make_unique<UpdateCommand>(argc, argv, false);
  if (is("mosaic")) return std::make_unique<UpdateCommand>(argc, argv, true);
  if (is("pyramid")) return std::make_unique<PyramidCommand>(argc, argv);
  if (is("stats")) return std::make_unique<StatsCommand>(argc, argv);
  if (is("export")) return std::make_unique<ExportCommand>(argc, argv);
  if (is("import")) return std::make_unique<ImportCommand>(argc, argv);
  if (is("grant")) return std::make_unique<AccessCommand>(argc, argv, true);
  if (is("revoke")) return std::make_unique<AccessCommand>(argc, argv, false);
  if (is("analyze")) return std::make_unique<AnalyzeCommand>(argc, argv);
  if (is("rename")) return std::make_unique<RenameCommand>(argc, argv);
  if (is("colormap")) return std::make_unique<ColormapCommand>(argc, argv);
  usage(nullptr);
  return nullptr;
}

int run_vekraster(int argc, char** argv) {
  const char* name = nullptr;
  for (int k = 1; k < argc; ++k) {
    if (std::strcmp(argv[k], "-o") == 0) {
      // With "-o" as the last word there is no name: for argc 2 and k 1, k + 1 is not below 2, so
      // name stays null and the general usage follows.
      name = k + 1 < argc ? argv[k + 1] : nullptr;
      break;
    }
  }
  std::unique_ptr<Command> command = make_command(name, argc, argv);
  if (command == nullptr) return -1;
  std::printf("\n");
  const int ok = command->execute();
  // Destroyed before the closing line, so whatever the command's destructor does or prints comes
  // ahead of "Complete..." or "Incomplete...".
  command.reset();
  // execute answers nonzero for success, the reverse of the exit code returned here.
  if (ok != 0) {
    std::printf("Complete...\n");
    return 0;
  }
  std::printf("Incomplete...\n");
  return -1;
}

}  // namespace vekraster
