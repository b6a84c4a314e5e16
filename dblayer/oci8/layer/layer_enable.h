// The spatial enabling's steps other parts call: the trigger switches of the load-only mode
// and the raster columns, and the cascade trigger's text.
#pragma once

#include <cstdint>
#include <string>

#include "dblayer/oci8/core/db_session.h"
#include "vek/tq_layerinfo.h"

// "ALTER TRIGGER [owner.]<prefix>_<id> DISABLE" / "ENABLE" (owner null or empty: the
// session's schema). 0 (a missing trigger too), or -51 with the Oracle number.
int db_disable_user_trigger(DB_SESSION* session, const char* owner, const char* prefix,
                            int32_t id);
int db_enable_user_trigger(DB_SESSION* session, const char* owner, const char* prefix,
                           int32_t id);

// The CREATE OR REPLACE TRIGGER text of the layer's cascade trigger.
std::string db_layer_trigger_text(const TQ_LAYERINFO& layer);
