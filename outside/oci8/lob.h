// LOB locators that know their row: a query with LOB defines runs with the row ids of the
// rows its LOB columns come from, so that a write through a locator reaches that row.
#pragma once

#include <libpq-fe.h>

#include <cstddef>

#include "outside/oci8/connection.h"
#include "outside/oci8/handles.h"

namespace vek::oci8 {

// The statement a query runs as: with a hidden row id per LOB define whose select-list item is
// a column of a table carrying row ids, else the query itself.
Prepared& lob_query(OCIStmt& s, Connection& c);
// After a LOB define of the cursor's row `row`, column `col` was stored in the locator at
// slot: records the table, column and row id it came from (or that it came from none).
void lob_locate(const OCIStmt& s, const OCIDefine& d, void* slot, size_t row, int col);

}  // namespace vek::oci8
