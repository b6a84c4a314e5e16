// The raster command's business-table commands: grant, revoke, analyze and rename.
#pragma once

#include "tools/vekraster/command.h"

namespace vekraster {

// grant (with the grant flag) and revoke: privileges on a table to or from a user.
class AccessCommand : public Command {
 public:
  AccessCommand(int argc, char** argv, bool grant) : Command(argc, argv), grant_(grant) {}
  int execute() override;

 private:
  bool grant_;
  VekConnection connection_;
};

// analyze: optimizer statistics of a table's raster tables in the DBMS's mode.
class AnalyzeCommand : public Command {
 public:
  using Command::Command;
  int execute() override;

 private:
  VekConnection connection_;
};

// rename: a table under a new name.
class RenameCommand : public Command {
 public:
  using Command::Command;
  int execute() override;

 private:
  VekConnection connection_;
};

}  // namespace vekraster
