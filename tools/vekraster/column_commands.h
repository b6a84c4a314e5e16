// The raster command's raster column commands: add, drop (also of a business table),
// truncate, describe and list.
#pragma once

#include "tools/vekraster/command.h"
#include "tools/vekraster/raster_wrappers.h"

namespace vekraster {

class AddCommand : public Command {
 public:
  using Command::Command;
  ~AddCommand() override;
  int execute() override;

 private:
  VekConnection connection_;
  PE_COORDSYS coordsys_ = nullptr;
};

// drop, or truncate with the truncate flag.
class DropCommand : public Command {
 public:
  DropCommand(int argc, char** argv, bool truncate) : Command(argc, argv), truncate_(truncate) {}
  int execute() override;

 private:
  bool truncate_;
  VekConnection connection_;
};

class DescribeCommand : public Command {
 public:
  using Command::Command;
  int execute() override;

 private:
  VekConnection connection_;
  bool verbose_ = false;
};

class ListCommand : public Command {
 public:
  using Command::Command;
  int execute() override;

 private:
  VekConnection connection_;
  bool verbose_ = false;
};

}  // namespace vekraster
