// The Oracle error map of the feature and version paths, Oracle DATE conversion and the
// build number text of the library's release.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "dblayer/oci8/core/db_session.h"

// The product code of an Oracle number (1403 -4, 955 -89, 904/920 -42, 942 -20, 1405/1430
// -4, 1418 -64, 0 0, else -51; only 1403 and 955 count with their sign). The positive number
// goes into the session's DBMS code.
int db_map_dbms_error(DB_SESSION* session, int32_t ora);

// Oracle's 7-byte DATE (century + 100, year + 100, month, day, hour + 1, minute + 1,
// second + 1) and the broken-down time.
void db_date_to_tm(const unsigned char* date, struct tm* out);
void db_tm_to_date(const struct tm* in, unsigned char* date);

// " Build " and the minor part of the revision the library embeds.
std::string db_build_number_text();
