// Coordinate references read from the channel get their projection objects again; those to
// be sent carry their text.
#include <cstdlib>
#include <cstring>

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

int TQS_prepare_coordsys_for_transmission(COORDREF* coordref, char** attached) {
  if (coordref == nullptr || attached == nullptr) return TQ_NULL_ARGUMENT;
  *attached = nullptr;
  if (ZirCoordRefIsActive(coordref) == 0) return TQ_INVALID_COORDREF_OBJECT;
  // A reference's own text, empty or not, travels as it stands.
  if (coordref->srtext != nullptr || coordref->coordsys == nullptr) return 0;
  char text[PE_BUFFER_SIZE];
  if (pe_coordsys_to_string(static_cast<PE_COORDSYS>(coordref->coordsys), text) < 0)
    return TQ_INVALID_COORDREF_OBJECT;
  *attached = strdup(text);
  if (*attached == nullptr) return TQ_CLIENT_OUT_OF_MEMORY;
  coordref->srtext = *attached;
  return 0;
}

}  // extern "C"
