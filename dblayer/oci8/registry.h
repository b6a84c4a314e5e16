// The table registry's session state and internal steps; the exported operations are in
// vek/db_registry.h.
#pragma once

#include <cstdint>

#include "dblayer/oci8/db_session.h"
#include "vek/db_registry.h"

// Frees the session's registry scan (statement and fetch buffer); nothing without one.
void db_registry_scan_free(DB_SESSION* session);

// Forgets the states in which the registered table was modified, through the registry
// package; the writers' results.
int db_registry_clear_modified(DB_SESSION* session, int32_t registration_id);
