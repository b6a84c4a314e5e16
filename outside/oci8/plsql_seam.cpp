// PL/SQL is not translated yet: every block and stored-program DDL is refused as a compile
// error, so callers see the error path they handle for a broken block.
#include "outside/oci8/plsql_seam.h"

#include "outside/oci8/errors.h"

namespace vek::oci8 {

PlsqlTranslation translate_plsql(std::string_view, std::string_view,
                                 const std::vector<PlsqlBind>&, bool) {
  PlsqlTranslation t;
  t.ora = 6550;
  t.message = ora_text(6550, "PLS-00103: PL/SQL is not supported by this database stand-in yet");
  return t;
}

}  // namespace vek::oci8
