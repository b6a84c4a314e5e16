// Business tables of the stream tests and benchmarks, made over the wire by the requests the
// table and registration calls send: a row-id column ID the system numbers, registered, and
// a layer on SHAPE when asked for.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "vek/channel.h"
#include "vek/tq_layerinfo.h"
#include "vek/tq_reginfo.h"
#include "vek/vek_codes.h"
#include "vekapi/tq_guards.h"
#include "vekapi/tq_handles.h"

namespace vek::test::api {

enum : int32_t { kLayerCreate = 3, kTableCreate = 24, kRegistrationCreate = 77 };

template <typename Arguments>
inline int call(TQ_CONNECTION* c, int32_t code, Arguments arguments) {
  CHANNEL* ch = c->channel;
  if (TQS_srvr_command(ch, code) != 0 || !arguments(ch)) return TQ_NET_FAILURE;
  int32_t status = 0;
  return CH_flush(ch) == 0 && CH_read_long(ch, &status) == 0 ? status : TQ_NET_FAILURE;
}

inline TQ_COLUMN_DEF column(const char* name, int32_t type, int32_t size, int32_t nulls) {
  TQ_COLUMN_DEF d{};
  std::strcpy(d.column_name, name);
  d.column_type = type;
  d.size = size;
  d.nulls_allowed = nulls;
  return d;
}

// A business table with a row-id column ID the system numbers, registered; with a layer on
// its SHAPE column when asked for (coordinates are system units, or those of ref when given).
// 0 or the failing code.
inline int make_table(TQ_CONNECTION* c, const std::string& table,
                      std::vector<TQ_COLUMN_DEF> columns, bool layer,
                      const COORDREF* ref = nullptr) {
  int rc = call(c, kTableCreate, [&](CHANNEL* ch) {
    return CH_write_string(ch, table.c_str()) == 0 &&
           CH_write_column_def(ch, static_cast<int16_t>(columns.size()), columns.data()) == 0 &&
           CH_write_string(ch, "") == 0 && CH_write_long(ch, 0) == 0;
  });
  if (rc != 0) return rc;
  TQ_REGINFO reg{};
  std::memcpy(reg.tag, "ReG", 4);
  std::strcpy(reg.owner, "VEK");
  std::strcpy(reg.table_name, table.c_str());
  std::strcpy(reg.rowid_column, "ID");
  reg.object_flags = TQ_REG_ROWID_COLUMN | TQ_REG_ROWID_BY_VEK;
  reg.minimum_id = 1;
  rc = call(c, kRegistrationCreate, [&](CHANNEL* ch) { return CH_write_registration(ch, &reg) == 0; });
  int32_t id = 0;
  if (rc != 0) return rc;
  if (CH_read_long(c->channel, &id) != 0) return TQ_NET_FAILURE;
  if (!layer) return 0;
  TQ_LAYERINFO info{};
  std::memcpy(info.tag, "LaY", 4);
  std::strcpy(info.owner, "VEK");
  std::strcpy(info.table_name, table.c_str());
  std::strcpy(info.spatial_column, "SHAPE");
  info.layer_flags = 0x1000000 | 0x2 | 0x4;  // areas and lines
  info.grid_sizes[0] = 20000.0;
  info.minimum_id = 1;
  SgCoordRefCreate(&info.coordref);
  std::vector<char> text(SG_COORDREF_TEXT_SIZE, '\0');
  info.coordref->srtext = text.data();
  SgCoordRefSetXY(info.coordref, 0.0, 0.0, 1.0);
  if (ref != nullptr) {
    std::strncpy(text.data(), ref->srtext, text.size() - 1);
    SgCoordRefSetXY(info.coordref, ref->falsex, ref->falsey, ref->xyunits);
  }
  rc = call(c, kLayerCreate, [&](CHANNEL* ch) { return CH_write_layer(ch, &info) == 0; });
  info.coordref->srtext = nullptr;
  SgCoordRefFree(info.coordref);
  if (rc != 0) return rc;
  return CH_read_long(c->channel, &id) == 0 ? 0 : TQ_NET_FAILURE;
}

}  // namespace vek::test::api
