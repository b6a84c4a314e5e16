// A layer's own tables (F<n>, S<n>) and indexes: the size estimate behind their storage
// clauses, and the steps other parts of the layer catalog call (the primary-key drop, the
// table locks).
#pragma once

#include <cstdint>
#include <string>

#include "dblayer/oci8/core/db_session.h"
#include "dblayer/oci8/dbtune/dbtune.h"
#include "vek/tq_layerinfo.h"

// Storage clauses computed from an expected feature count and an average point count, each
// " STORAGE (INITIAL %d NEXT %d)"; band is 1 to 4 by the estimated feature-table bytes.
struct DB_LAYER_SIZE_CLAUSES {
  int32_t band;
  std::string feature_table;
  std::string feature_index;  // the same for all three F<n> indexes
  std::string index_table;
  std::string index_ix1;
  std::string index_ix2;
};

// The estimate is formed in 64 bits; every size is then clamped to 2147483647 bytes.
DB_LAYER_SIZE_CLAUSES db_layer_size_clauses(int32_t feature_count, int32_t average_points);

// The statements that create a layer's F<n> and S<n> with their indexes, every object under
// the layer's owner; clauses from the estimate when feature_count is above 0, else the
// keyword's (when config holds rows). 0, or -196 for a flag word without a points type.
struct DB_LAYER_TABLE_DDL {
  std::string feature_table;
  std::string feature_indexes[3];  // F<n>_UK1, F<n>_AREA_IX2, F<n>_LEN_IX3
  std::string index_table;
  std::string index_indexes[2];    // S<n>_ix1, S<n>_ix2
};
int db_layer_table_ddl(const TQ_LAYERINFO& layer, int32_t feature_count, int32_t average_points,
                       const DBTUNE_LAYER_CONFIG& config, DB_LAYER_TABLE_DDL* out);

// The condition on F<n>.entity of an entity mask ("entity > 256", "entity = 1 OR entity =
// 257", ...); empty for a mask without entity bits.
std::string db_layer_entity_condition(int32_t entity_mask);

// Drops the primary key of a layer's feature table: 0, 2441 (it had none), or -51 after a
// rollback, with the Oracle number as DBMS code and "owner.F<n>_PK" appended to the message.
int db_drop_primary_constraint(DB_SESSION* session, int32_t layer_id);

// Locks owner.F<n> and owner.S<n>, then the business table, in exclusive mode without waiting
// (locks last until the next commit, rollback or DDL). 0; -21 while another session holds one;
// a missing table does not stop it; the lookup's code or -51.
int db_lock_layer_tables(DB_SESSION* session, int32_t layer_id);
