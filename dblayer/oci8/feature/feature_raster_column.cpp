// The raster column a stream's columns name, among the raster columns of the stream's tables:
// the stream keeps its owner, table, column, id and position for the tile writes and fetches.
#include <cstring>
#include <string>

#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/core/db_stream.h"
#include "dblayer/oci8/layer/layer_info.h"
#include "dblayer/oci8/raster/raster_column.h"
#include "vek/vek_codes.h"

namespace {

// Tables whose registration lacks this bit in object_flags are passed over before their raster
// column is looked up.
constexpr int32_t kRegRaster = 0x40;

// A "*" accepts whatever raster column the table has. Other names must agree in case too, since
// strcmp is used.
bool S_column_matches(const char* column, const TQ_RASCOLINFO& info) {
  return std::strcmp(column, "*") == 0 || std::strcmp(column, info.raster_column) == 0;
}

}  // namespace

// 1 and the position of the first column name that denotes the raster column, else 0.
int db_stream_find_raster_column(DB_STREAM* stream, const TQ_RASCOLINFO* info,
                                 int32_t column_count, char** column_names, const char* table,
                                 int32_t* position) {
  DB_SESSION* session = stream->session;
  char owner[DB_OWNER_SIZE] = {};
  char name[DB_TABLE_SIZE] = {};
  db_parse_table_name(session, table, session->user_name, nullptr, owner, name);
  for (int32_t i = 0; i < column_count; ++i) {
    if (column_names[i] == nullptr) continue;
    char database[DB_OWNER_SIZE] = {};
    char o[DB_OWNER_SIZE] = {};
    char t[DB_TABLE_SIZE] = {};
    char c[DB_COLUMN_SIZE] = {};
    // Without a default owner an unqualified name leaves the owner empty.
    db_parse_column_name(session, column_names[i], "", database, o, t, c);
    bool match = false;
    // The more a name is qualified, the more has to agree: owner, table and column here, then
    // table and column, then the column alone. With names {"ID", "*"} and a raster column RASTER,
    // "ID" fails, "*" matches, and the position is 1.
    if (o[0] != '\0') {
      match = db_table_names_equal(o, t, nullptr, info->owner, info->table_name, nullptr) &&
              S_column_matches(c, *info);
    } else if (t[0] != '\0') {
      match = std::strcmp(t, info->table_name) == 0 && S_column_matches(c, *info);
    } else {
      match = S_column_matches(c, *info);
    }
    if (match) {
      *position = i;
      return 1;
    }
  }
  return 0;
}

int db_stream_resolve_raster_column(DB_STREAM* stream, int32_t column_count, char** column_names,
                                    int32_t table_count, char** table_names, int32_t privilege) {
  DB_SESSION* session = stream->session;
  DB_STREAM_RASTER& r = stream->raster;
  // The reset comes before the session test, so even a stream without a session ends with id 0 and
  // position -1, which stand for no raster column.
  r.owner[0] = r.table[0] = r.column[0] = '\0';
  r.raster_column_id = 0;
  r.column_position = -1;
  r.bytes_since_commit = 0;
  // 1,048,576 bytes; S_insert_tile counts tile bytes up to this before it calls the commit
  // control.
  r.commit_threshold = 0x100000;
  if (session == nullptr) return TQ_SUCCESS;
  bool found = false;
  for (int32_t t = 0; t < table_count; ++t) {
    if (table_names[t] == nullptr) continue;
    TQ_REGINFO reg{};
    // A table that has no readable registration is skipped, not reported as an error.
    if (db_get_table_registration(session, table_names[t], &reg) != 0) continue;
    if ((reg.object_flags & kRegRaster) == 0) continue;
    TQ_RASCOLINFO info{};
    const int rc = DB_rastercolumn_get_info_by_name(session, stream, table_names[t], nullptr,
                                                    session->user_name, &info);
    if (rc == TQ_RASTER_COLUMN_NOEXIST) continue;
    if (rc != 0) return rc;
    int32_t position = -1;
    if (db_stream_find_raster_column(stream, &info, column_count, column_names, table_names[t],
                                     &position) == 0)
      continue;
    const int rights = db_rastercolumn_get_permissions(session, session->user_name, &info);
    // A negative value is an error code and goes back as it is; otherwise the value is a bit mask.
    if (rights < 0) return rights;
    // One shared bit is enough. This is tested only for a raster column the stream names, so
    // rights on other tables' rasters don't matter.
    if ((rights & privilege) == 0) return TQ_NO_PERMISSIONS;
    // A stream can hold one raster column. On this error the fields still hold the first match.
    if (found) return TQ_MULTIPLE_RASTER_COLUMNS;
    found = true;
    vek::db::store(r.owner, sizeof r.owner, info.owner);
    vek::db::store(r.table, sizeof r.table, info.table_name);
    vek::db::store(r.column, sizeof r.column, info.raster_column);
    r.raster_column_id = info.raster_column_id;
    r.column_position = position;
  }
  // Finding none is also success; column_position is then still -1.
  return TQ_SUCCESS;
}
