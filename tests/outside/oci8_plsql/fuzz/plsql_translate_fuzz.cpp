// Any text for the PL/SQL translator: as a block with a bind or two, as stored-program DDL,
// and through the runtime's road; the first byte picks the binds. Whatever it makes of the
// text, it stays inside it and never throws.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "outside/oci8/plsql.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 1 << 16) return 0;
  const std::uint8_t pick = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  using vek::oci8::plsql::Bind;
  std::vector<Bind> binds;
  if ((pick & 1) != 0) binds.push_back({"A", "integer"});
  if ((pick & 2) != 0) binds.push_back({"B", "text"});
  if ((pick & 4) != 0) binds.push_back({"T", "integer[]"});
  const auto block = vek::oci8::plsql::translate_block(text, binds);
  (void)block;
  if (vek::oci8::plsql::is_plsql_ddl(text)) {
    const auto ddl = vek::oci8::plsql::translate_ddl(text);
    (void)ddl;
  }
  vek::oci8::plsql::oracle_error("P0001", text, text, "pg_temp.vek_blk_0");
  return 0;
}
