// What the statement file shares with the other files of exported functions: a statement's
// bind by name, and the prepare of a text whose parameter types come from its binds.
#pragma once

#include <string>

#include "outside/oci8/handles.h"
#include "outside/oci8/oci.h"

namespace vek::oci8::api {

// The statement's bind of that (upper-case) name, or null.
OCIBind* find_bind(OCIStmt* s, const std::string& name);

// Prepares a statement whose prepare waited for its binds' types (a no-op for the others);
// false with status set when it fails.
bool prepare_deferred(OCIStmt* s, OCIError* err, sword& status);

}  // namespace vek::oci8::api
