// Coordinate references read from the channel get their projection objects again.
#include "outside/vekproj/vekproj.h"
#include "vek/vek_codes.h"
#include "vekapi/tqs_coordsys.h"

extern "C" {

int TQS_rebuild_transmitted_coordsys(COORDREF* coordref) {
  if (coordref == nullptr) return TQ_NULL_ARGUMENT;
  if (ZirCoordRefIsActive(coordref) == 0) return TQ_INVALID_COORDREF_OBJECT;
  pe_coordsys_del(static_cast<PE_COORDSYS>(coordref->coordsys));
  coordref->coordsys = nullptr;
  if (coordref->srtext != nullptr && coordref->srtext[0] != '\0')
    coordref->coordsys = pe_coordsys_from_string(coordref->srtext);
  return 0;
}

}  // extern "C"
