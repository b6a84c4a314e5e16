// The command line's option reader: classic getopt over the command's option string, with
// its own process-wide scan state.
#pragma once

namespace vekraster {

extern int optind;   // next argument to scan; 1 at the start
extern char* optarg; // the value of the last option that takes one
extern int optopt;   // the last option letter read
extern int opterr;   // non-zero: complaints go to standard error (initially 1)

// The next option letter of argv, '?' for an illegal option or a missing value (after the
// complaint on standard error when opterr is set), -1 at the end of the options: at the
// first argument that does not begin with "-", at a lone "-" (not consumed) or after "--".
// Letters without a value may be grouped ("-cNR"); a value follows its letter directly or
// is the next argument.
int vekraster_getopt(int argc, char* const argv[], const char* options);

// Rewinds the scan to the first argument (for a second parse in one process).
void reset_getopt();

}  // namespace vekraster
