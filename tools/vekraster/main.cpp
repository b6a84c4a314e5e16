// vekraster: raster columns and images of an instance from the command line.
#include <cstdio>

#include "tools/vekraster/vekraster_lib.h"

int main(int argc, char** argv) {
  const int status = vekraster::run_vekraster(argc, argv);
  std::fflush(stdout);
  // A failure exits with 1: the library's -1 would reach the shell as 255.
  return status == 0 ? 0 : 1;
}
