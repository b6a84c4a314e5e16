// The one place where the runtime hands PL/SQL texts (anonymous blocks, stored-program DDL) to
// their translator, and the shape of what comes back.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vek::oci8 {

// One bind of a block, in bind order: its name (upper-case, no colon), its OCI external type
// and its current value in PostgreSQL text form (nullopt is NULL; binary types are hex "\x..").
struct PlsqlBind {
  std::string name;
  unsigned short oci_type = 0;
  std::optional<std::string> value;
};

struct PlsqlTranslation {
  int ora = 0;          // non-zero: the text is refused with this Oracle number
  std::string message;  // "ORA-nnnnn: ..." when ora is non-zero
  // For a block: statements that create the per-session routine (one INOUT parameter per bind,
  // in bind order), and the call that returns every bind's value as one row ($1.. are the
  // binds' values in bind order).
  std::vector<std::string> setup;
  std::string call;
  bool commits_at_top_level = false;  // run the call outside a transaction block
  // For DDL (CREATE PACKAGE ..., CREATE TRIGGER ...): the statements to run, in order.
  std::vector<std::string> ddl;
};

// Translates a PL/SQL text for the session whose current schema is schema.
PlsqlTranslation translate_plsql(std::string_view text, std::string_view schema,
                                 const std::vector<PlsqlBind>& binds, bool is_block);

// The Oracle error of a failed block call (or of its set-up), when PL/SQL decides it (a compile
// error is 6550, raise_application_error gives its own number); 0 leaves the mapping of the
// server's failure as for any statement. message receives the full "ORA-nnnnn: ..." text.
int plsql_error(std::string_view sqlstate, std::string_view server_message,
                std::string_view context, std::string_view call, std::string& message);

}  // namespace vek::oci8
