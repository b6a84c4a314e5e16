// The SQL construct: one block of table pointers followed by the names they point at.
#include <cstdlib>

#include "vek/vek_codes.h"
#include "vekapi/tq_construct.h"

namespace {
// Builds and releases a construct as two heap blocks: the record, and one block that holds the
// pointer array with the name slots behind it, so a single free of tables releases all the names.
constexpr int32_t kMaxTables = 1024;
}

extern "C" {

int TQ_sql_construct_alloc(int32_t table_count, TQ_SQL_CONSTRUCT** construct) {
  if (construct == nullptr) return TQ_NULL_ARGUMENT;
  *construct = nullptr;
  if (table_count < 0 || table_count > kMaxTables) return TQ_INVALID_ARGUMENT;
  auto* c = static_cast<TQ_SQL_CONSTRUCT*>(std::calloc(1, sizeof(TQ_SQL_CONSTRUCT)));
  if (c == nullptr) return TQ_CLIENT_OUT_OF_MEMORY;
  if (table_count > 0) {
    std::size_t n = static_cast<std::size_t>(table_count);
    void* block = std::calloc(1, n * sizeof(char*) + n * TQ_CONSTRUCT_TABLE_ROOM);
    if (block == nullptr) {
      std::free(c);
      return TQ_CLIENT_OUT_OF_MEMORY;
    }
    c->tables = static_cast<char**>(block);
    // The slots start right behind the pointers: with 3 tables and 8-byte pointers they begin at
    // byte 24, and tables[2] points at byte 24 + 2 * 194 = 412.
    char* names = static_cast<char*>(block) + n * sizeof(char*);
    for (std::size_t k = 0; k < n; ++k) c->tables[k] = names + k * TQ_CONSTRUCT_TABLE_ROOM;
  }
  c->num_tables = table_count;
  *construct = c;
  return 0;
}

void TQ_sql_construct_free(TQ_SQL_CONSTRUCT* construct) {
  if (construct == nullptr) return;
  std::free(construct->tables);
  std::free(construct);
}

}  // extern "C"
