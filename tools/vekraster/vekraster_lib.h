// The raster command as a callable library: run_vekraster is the program's whole work.
#pragma once

namespace vekraster {

// Runs the command line (argv[0] the program's name): 0 after "Complete...", -1 after
// "Incomplete..." or the general usage. Output goes to standard output, the option
// parser's and libtiff's complaints to standard error.
int run_vekraster(int argc, char** argv);

}  // namespace vekraster
