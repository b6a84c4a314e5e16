// The texts of a versioned table's multiversion view and of its three INSTEAD OF triggers,
// made on demand from the registration, its layer and the adds table's column names; the
// caller executes them. Nothing is kept between calls.
#pragma once

#include <cstdint>

#include "vek/db_session.h"
#include "vek/tq_layerinfo.h"
#include "vek/tq_reginfo.h"

enum { DB_IMV_INSERT = 0, DB_IMV_DELETE = 1, DB_IMV_UPDATE = 2 };

// The view's CREATE OR REPLACE text over the adds table's columns (VEK_STATE_ID among them).
// capacity 0 or less makes a new text in *out that the caller frees (also after a
// failure); above 0 fills the caller's buffer of that size (-250 beyond capacity - 2
// characters); INT32_MAX promises room. 0, -65, -250 or -12.
int db_sql_gen_imv_view(DB_SESSION* session, const TQ_REGINFO* reginfo, char** columns,
                        int16_t column_count, int32_t capacity, char** out);
// One trigger's text, kind DB_IMV_INSERT, _DELETE or _UPDATE; layer null for a table without
// one. Another kind makes no text and gives 0. Results as the view's.
int db_sql_gen_imv_trigger(DB_SESSION* session, const TQ_REGINFO* reginfo,
                           const TQ_LAYERINFO* layer, char** columns, int16_t column_count,
                           int32_t kind, int32_t capacity, char** out);
