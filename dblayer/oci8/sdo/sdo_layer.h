// What the stream query needs of a NORMALIZED layer's own catalogue row.
#pragma once

struct DB_STREAM;

// Loads the layer's SDOLAYER row (ordinate count, level, verify flag) into the stream once;
// later calls return at once.
int db_sdo_LoadLayerInfo(DB_STREAM* stream);
