// CAD objects and blob values of the client.
#include <cstdlib>
#include <cstring>

#include "vek/vek_codes.h"
#include "vekapi/tq_cad.h"

extern "C" {

// Allocates and releases CAD objects on the C heap: a new one is all zeroes except its tag, and
// the blob call frees only the data, leaving the caller's record empty for reuse.
int TQ_cad_create(TQ_CAD** cad) {
  if (cad == nullptr) return TQ_NULL_ARGUMENT;
  auto* c = static_cast<TQ_CAD*>(std::calloc(1, sizeof(TQ_CAD)));
  if (c == nullptr) return TQ_CLIENT_OUT_OF_MEMORY;
  std::memcpy(c->tag, "CaD", 4);
  *cad = c;
  return TQ_SUCCESS;
}

void TQ_cad_free(TQ_CAD* cad) {
  if (cad == nullptr) return;
  std::free(cad->data);
  std::free(cad);
}

void TQ_blob_free(TQ_BLOB_INFO* blob) {
  if (blob == nullptr) return;
  std::free(blob->data);
  blob->data = nullptr;
  blob->length = 0;
}

}  // extern "C"
