// GRANT and REVOKE texts run for the layer and table code, with their Oracle numbers mapped.
#include "dblayer/oci8/layer/layer_grants.h"

#include "dblayer/oci8/core/db_sda.h"
#include "vek/vek_codes.h"

int db_execute_grant(DB_SESSION* session, const char* sql, int ignore_errors) {
  const int ora = db_sda_execute_immediate(session, sql, 0, DB_EXEC_DEFAULT);
  if (ora == 0 || ignore_errors != 0) return TQ_SUCCESS;
  switch (ora) {
    case 942:
    case 1031: return TQ_NO_PERMISSIONS;
    case 1917: return TQ_LOGIN_NOT_ALLOWED;
    case 1927: return TQ_GRANT_REFUSED;
    case 1749: return 1749;
    default:
      // The statement layer stored the DBMS error; a code without an Oracle number keeps it.
      if (ora > 0) session->xerr.dbms_code = ora;
      session->xerr.error_code = TQ_DBMS_ERROR;
      return TQ_DBMS_ERROR;
  }
}
