// The runtime's entry to the PL/SQL translator (plsql.h): blocks and stored-program DDL, and
// the Oracle errors only PL/SQL decides.
#include "outside/oci8/plsql_seam.h"

#include "outside/oci8/plsql.h"

namespace vek::oci8 {

PlsqlTranslation translate_plsql(std::string_view text, std::string_view schema,
                                 const std::vector<PlsqlBind>& binds, bool is_block,
                                 const plsql::RoutineLookup& lookup) {
  return plsql::translate_for_runtime(text, schema, binds, is_block, lookup);
}

int plsql_error(std::string_view sqlstate, std::string_view server_message,
                std::string_view context, std::string_view call, std::string& message) {
  auto e = plsql::oracle_error(sqlstate, server_message, context, call);
  if (!e) return 0;
  message = e->text;
  return e->code;
}

}  // namespace vek::oci8
