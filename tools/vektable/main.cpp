// The table command's program: everything it does is vektable_run's.
#include "tools/vektable/vektable.h"

int main(int argc, char** argv) { return vek::vektable::vektable_run(argc, argv); }
