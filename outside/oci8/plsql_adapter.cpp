// The runtime's entry to the PL/SQL translator: OCI bind types to PostgreSQL parameter
// types, blocks and DDL to the shape the runtime's seam hands back.
#include "outside/oci8/oci.h"
#include "outside/oci8/plsql.h"
#include "outside/oci8/plsql_seam.h"

namespace vek::oci8::plsql {

std::string pg_type_of_oci(unsigned short oci_type) {
  switch (oci_type) {
    case SQLT_INT:
    case SQLT_UIN:
      return "integer";
    case SQLT_FLT:
      return "double precision";
    case SQLT_NUM:
    case SQLT_VNU:
      return "numeric";
    case SQLT_BIN:
    case SQLT_LBI:
    case SQLT_LVB:
    case SQLT_BLOB:
      return "bytea";
    case SQLT_DAT:
      return "timestamp(0)";
    default:  // character types, LONG, row ids, CLOB
      return "text";
  }
}

PlsqlTranslation translate_for_runtime(std::string_view text, std::string_view /*schema*/,
                                       const std::vector<PlsqlBind>& binds, bool is_block) {
  PlsqlTranslation out;
  if (is_block) {
    std::vector<Bind> spec;
    spec.reserve(binds.size());
    for (const PlsqlBind& b : binds) spec.push_back({b.name, pg_type_of_oci(b.oci_type) + (b.array ? "[]" : "")});
    auto r = translate_block(text, spec);
    if (!r.ok()) {
      out.ora = r.error.code;
      out.message = r.error.text;
      return out;
    }
    out.setup = r.value->create;
    out.call = r.value->call;
    // The limits of the table binds follow the binds, as literals.
    if (!r.value->table_binds.empty()) {
      out.call.pop_back();  // ")"
      for (const PlsqlBind& b : binds) {
        if (b.array) out.call += ", " + std::to_string(b.max_elements);
      }
      out.call += ")";
    }
    out.commits_at_top_level = r.value->commits;
    return out;
  }
  auto r = translate_ddl(text);
  if (!r.ok()) {
    out.ora = r.error.code;
    out.message = r.error.text;
    return out;
  }
  out.ddl = std::move(*r.value);
  return out;
}

}  // namespace vek::oci8::plsql
