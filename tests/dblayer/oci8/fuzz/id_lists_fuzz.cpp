// Id lists from a client: a text of ids parsed into a bind list, and a statement whose first
// "<column> IN (" literal list becomes bind variables. The first byte splits the rest into
// the column name and the text. Every id handed out names a bind, and each bind's name fits
// its buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dblayer/oci8/core/db_query.h"

namespace {

void check(std::int32_t count, char** names) {
  for (std::int32_t k = 0; names != nullptr && k < count; ++k) {
    if (names[k] == nullptr || std::memchr(names[k], '\0', 10) == nullptr) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 1 << 16) return 0;
  const std::size_t cut = std::min<std::size_t>(data[0] % 80, size - 1);
  const std::string column(reinterpret_cast<const char*>(data + 1), cut);
  const std::string list_text(reinterpret_cast<const char*>(data + 1 + cut), size - 1 - cut);

  std::int32_t count = 0;
  std::int32_t* ids = nullptr;
  char** names = nullptr;
  if (db_parse_id_list(list_text.c_str(), &count, &ids, &names) == 0) check(count, names);
  db_free_bind_list(&ids, names, count);

  count = 0, ids = nullptr, names = nullptr;
  char* rewritten = nullptr;
  if (db_bind_in_list(list_text.c_str(), column.c_str(), &count, &ids, &names, &rewritten) == 0 &&
      rewritten != nullptr) {
    check(count, names);
  }
  std::free(rewritten);
  db_free_bind_list(&ids, names, count);
  return 0;
}
