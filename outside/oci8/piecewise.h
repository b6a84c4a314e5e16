// Piecewise input without callbacks (OCI_DATA_AT_EXEC): the execute asks for each piece of
// such a bind with OCI_NEED_DATA, the program names it with OCIStmtSetPieceInfo and executes
// again; the statement runs once the last piece of the last such bind is in.
#pragma once

#include "outside/oci8/connection.h"
#include "outside/oci8/handles.h"

namespace vek::oci8 {

// At the start of an execute: takes the piece handed over, then gives OCI_NEED_DATA while a
// piece is wanted, OCI_SUCCESS once every piecewise bind is complete, or an error.
sword collect_pieces(OCIStmt& s, OCIError* err);
// The value of a piecewise bind (one value for every iteration); false for other binds.
bool load_pieces(const OCIBind& b, Param& out);

}  // namespace vek::oci8
