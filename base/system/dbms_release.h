// What base/system takes from the database layer of the library it is linked into: the
// release texts of the DBMS, for the library's release record. base/system includes no
// header of that layer; the sizes here are the ones the layer's public header gives its
// callers (a test holds the two together).
#pragma once

#include "vek/vek_export.h"

namespace vek::tqs {

// Each of the three texts, terminator included.
inline constexpr int kDbmsRevTextSize = 64;

}  // namespace vek::tqs

// Fills the DBMS's release text, build date and build number (kDbmsRevTextSize bytes each).
extern "C" VEK_EXPORT void DB_dbms_get_rev(char* release, char* build_date, char* build_number);
