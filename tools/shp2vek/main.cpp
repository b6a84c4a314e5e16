// shp2vek: loads a shapefile into a layer.
#include "tools/shp2vek/load_state.h"

int main(int argc, char** argv) { return shp2vek::shp2vek_main(argc, argv); }
