// Oracle error numbers and texts, and the mapping of PostgreSQL failures onto them.
#pragma once

#include <string>
#include <string_view>

namespace vek::oci8 {

// "ORA-nnnnn: text" for an Oracle number; detail fills the text's one placeholder.
std::string ora_text(int ora, std::string_view detail = {});

struct ServerError {
  std::string sqlstate;
  std::string message;     // primary message
  std::string constraint;  // constraint name, when the server gives one
  std::string schema;
  std::string table;
  std::string column;
};

// The Oracle number for a failure of a statement of the given verb ("DROP INDEX", "INSERT",
// ...). A message that already starts with "ORA-nnnnn:" (raised by the stand-in's own server
// functions) gives that number.
int ora_for(const ServerError& e, std::string_view verb, std::string_view statement);

// The full text for a failure mapped to ora.
std::string ora_message(int ora, const ServerError& e);

}  // namespace vek::oci8
