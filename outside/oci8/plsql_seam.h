// The one place where the runtime hands PL/SQL texts (anonymous blocks, stored-program DDL) to
// their translator, and the shape of what comes back.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vek::oci8 {

// One bind of a block, in bind order: its name (upper-case, no colon), its OCI external type
// and its current value in PostgreSQL text form (nullopt is NULL; binary types are hex "\x..").
// A PL/SQL-table bind (a maximum array length and a current-length address) has array set;
// its value is plsql_array_literal of its elements, and the block sees a table of oci_type.
struct PlsqlBind {
  std::string name;
  unsigned short oci_type = 0;
  std::string pg_type;  // an object bind: its type as SQL names it (else from oci_type)
  std::optional<std::string> value;
  bool array = false;
  unsigned max_elements = 0;  // of a table: the most elements the caller's arrays hold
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

// The PostgreSQL array text of a PL/SQL-table bind's elements (each in the text form of a
// scalar bind, nullopt for an element whose indicator is -1): {"1",NULL,"3"}.
std::string plsql_array_literal(const std::vector<std::optional<std::string>>& elements);

// The elements of an array the block hands back, in index order (a NULL array has none).
// False when the text is not a one-dimensional array.
bool plsql_array_elements(const char* text, std::vector<std::optional<std::string>>& elements);

// Hands an array the block returned (its text, nullptr for NULL, and its server type) to a
// PL/SQL-table bind that holds up to max elements: store(k, value, element type) for each
// element in index order, then *count (when given) becomes the element count. Returns 0,
// or 6513 with its text when the array has more elements than the bind holds (nothing is
// stored then).
int plsql_write_array(const char* text, unsigned array_type, unsigned max, unsigned* count,
                      std::string& message,
                      const std::function<void(unsigned, const std::optional<std::string>&, unsigned)>& store);

// "ORA-06513: ...": a current length beyond the bind's maximum, or more elements than it holds.
std::string plsql_array_range_text();

}  // namespace vek::oci8
