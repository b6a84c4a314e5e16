// The release texts base/system asks of the library it is linked into: in the raster client
// library they describe the library itself.
#include <cstdio>

#include "base/system/dbms_release.h"

extern "C" void DB_dbms_get_rev(char* release, char* build_date, char* build_number) {
  const int room = vek::tqs::kDbmsRevTextSize;
  if (release != nullptr) std::snprintf(release, room, "%s", "VEK raster client library");
  if (build_date != nullptr) std::snprintf(build_date, room, "%s %s", __DATE__, __TIME__);
  if (build_number != nullptr) std::snprintf(build_number, room, "%s", "81100");
}
