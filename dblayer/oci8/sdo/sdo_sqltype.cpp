// Geometry-column checks on Oracle column descriptions.
#include "dblayer/oci8/sdo/sdo_sqltype.h"

#include <strings.h>

#include <string>

int db_sqltype_is_sdo_geometry(DB_COLUMN_DESC column) {
  // The description is passed by value, so terminators can be set in the copy: a name that fills
  // its whole array is cut by one character.
  column.type_name[sizeof column.type_name - 1] = '\0';
  column.schema_name[sizeof column.schema_name - 1] = '\0';
  std::string name;
  if (column.schema_name[0] != '\0') {
    name = column.schema_name;
    name += '.';
  }
  name += column.type_name;
  return strcasecmp(name.c_str(), "MDSYS.SDO_GEOMETRY") == 0 ? 1 : 0;
}
