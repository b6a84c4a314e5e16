// The full rebuild of a layer's grid index table S<n> from its feature table F<n>, and the
// report of what S<n> holds per grid level. The rebuild empties S<n> and drops its indexes
// first (the caller re-creates them), reads the feature envelopes ahead, writes index rows 100
// at a time and commits as it goes; any failure after the emptying leaves S<n> empty again.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/system/api_entry.h"
#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/core/db_ora.h"
#include "dblayer/oci8/search/search_grid.h"
#include "vek/db_layer_tables.h"
#include "vek/tqs_debug.h"
#include "vek/tqs_validate.h"
#include "vek/vek_codes.h"

namespace {

using vek::db::format;

constexpr int32_t kBatch = 100;
constexpr int32_t kRowsPerCommit = 2500;
constexpr int32_t kFeaturesPerCommit = 10000;
constexpr int32_t kProgressStep = 500;

// The rebuild's own insert: the statement, whether it is prepared, and 100 rows of arrays.
struct S_REBUILD {
  DB_SDA sda;
  int32_t prepared;
  int32_t fid[kBatch];
  int32_t gx[kBatch];
  int32_t gy[kBatch];
  int32_t eminx[kBatch];
  int32_t eminy[kBatch];
  int32_t emaxx[kBatch];
  int32_t emaxy[kBatch];
  int32_t count;
  int32_t rows_since_commit;

  DB_SPIX_ROWS rows() {
    return DB_SPIX_ROWS{fid, gx, gy, eminx, eminy, emaxx, emaxy, count, kBatch};
  }
};

void S_progress(int quiet, const std::string& line) {
  if (quiet != 0) return;
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

std::string S_spix_table(DB_SESSION* session, int32_t layer_id) {
  char table[DB_NAME_SIZE] = {};
  db_spatial_index_table_name(session, nullptr, layer_id, table, sizeof table);
  return table;
}

void S_record_error(DB_SESSION* session, const DB_SDA& sda) {
  db_set_dbms_error(session, db_sda_get_error(&sda));
}

// Empties S<n> with the session's error record kept as it was on success. 0 (1403 too), -20
// for a missing table, or -51.
int S_delete_all_spix_recs(DB_SESSION* session, int32_t layer_id) {
  const TQ_ERROR saved = session->xerr;
  vek::db::SdaGuard g(session);
  const std::string sql = "TRUNCATE TABLE " + S_spix_table(session, layer_id) + " DROP STORAGE";
  int rc = db_sda_prepare_stmt(&g.sda, sql.c_str());
  if (rc == 0) rc = db_sda_execute_stmt(&g.sda, 1, DB_EXEC_DDL);
  const int ora = g.sda.last_ora;
  if (rc == 0 || rc == DB_ORA_NO_DATA) {
    session->xerr = saved;
    return TQ_SUCCESS;
  }
  if (ora == 942) return TQ_LAYER_NOEXIST;
  TQS_print_debug(stderr, "S_delete_all_spix_recs(%d) Error (%d)\n", layer_id, ora);
  S_record_error(session, g.sda);
  return TQ_DBMS_ERROR;
}

int S_execute_insert(DB_SESSION* session, S_REBUILD& r) {
  if (r.count == 0) return TQ_SUCCESS;
  if (db_sda_execute(&r.sda, static_cast<uint32_t>(r.count)) != 0) {
    const DB_OCI_ERROR error = db_sda_get_error(&r.sda);
    db_sda_free(&r.sda);
    r.prepared = 0;
    TQS_print_debug(stderr, "S_execute_insert Execute Error (%d)\n", error.ora_code);
    db_set_dbms_error(session, error);
    return TQ_DBMS_ERROR;
  }
  r.rows_since_commit += r.count;
  r.count = 0;
  if (r.rows_since_commit >= kRowsPerCommit) {
    // Keeps the rollback bounded; a failed commit here is caught by the next one.
    DB_trans_updt_commit(session);
    r.rows_since_commit = 0;
  }
  return TQ_SUCCESS;
}

int S_insert_spix_array(DB_SESSION* session, int32_t layer_id, int32_t n, const int32_t* fids,
                        const int32_t* eminx, const int32_t* eminy, const int32_t* emaxx,
                        const int32_t* emaxy, const int32_t grid[3], S_REBUILD& r) {
  if (r.prepared == 0) {
    const std::string sql = "INSERT INTO " + S_spix_table(session, layer_id) +
                            " VALUES ( :fid, :gx, :gy, :eminx, :eminy, :emaxx, :emaxy )";
    db_sda_init(session, &r.sda);
    r.sda.bind_slots = 7;
    if (int rc = db_sda_prepare_stmt(&r.sda, sql.c_str()); rc != 0) return rc;
    DB_SPIX_ROWS rows = r.rows();
    if (db_spix_bind_rows(&r.sda, &rows) != 0) {
      const DB_OCI_ERROR error = db_sda_get_error(&r.sda);
      db_sda_free(&r.sda);
      TQS_print_debug(stderr, "S_insert_spix_array Execute Error (%d)\n", error.ora_code);
      db_set_dbms_error(session, error);
      return TQ_DBMS_ERROR;
    }
    r.prepared = 1;
    r.rows_since_commit = 0;
  }
  for (int32_t i = 0; i < n; ++i) {
    if (eminx[i] > emaxx[i]) continue;
    DB_SPIX_CELLS cells{};
    const ENVELOPE e{eminx[i], eminy[i], emaxx[i], emaxy[i]};
    if (int rc = db_spix_feature_cells(grid, e, &cells); rc != 0) return rc;
    for (int32_t gx = cells.min_x; gx <= cells.max_x; ++gx) {
      for (int32_t gy = cells.min_y; gy <= cells.max_y; ++gy) {
        const int32_t k = r.count++;
        r.fid[k] = fids[i];
        r.gx[k] = gx;
        r.gy[k] = gy;
        r.eminx[k] = e.minx;
        r.eminy[k] = e.miny;
        r.emaxx[k] = e.maxx;
        r.emaxy[k] = e.maxy;
        if (r.count == kBatch) {
          if (int rc = S_execute_insert(session, r); rc != 0) return rc;
        }
      }
    }
  }
  return TQ_SUCCESS;
}

// The source cursor over F<n>: fid and the four envelope doubles, 100 rows per fetch. The
// rows come in fid order, so that a cursor reopened after "where fid > last" continues
// exactly where the lost one stopped.
struct S_SOURCE {
  DB_SDA sda;
  int32_t fid[kBatch];
  double eminx[kBatch];
  double eminy[kBatch];
  double emaxx[kBatch];
  double emaxy[kBatch];
};

// Prepares, defines and executes the source statement. 0 or 1403 (the end came with the
// first rows), else the failing call's result with the error in sda.
int S_open_source(DB_SESSION* session, S_SOURCE& s, const std::string& sql) {
  db_sda_free(&s.sda);
  db_sda_init(session, &s.sda);
  s.sda.define_slots = 5;
  if (int rc = db_sda_prepare_stmt(&s.sda, sql.c_str()); rc != 0) return rc;
  int rc = db_sda_define_by_pos(&s.sda, 1, s.fid, 4, SQLT_INT, nullptr, nullptr, nullptr);
  double* columns[] = {s.eminx, s.eminy, s.emaxx, s.emaxy};
  for (int i = 0; rc == 0 && i < 4; ++i)
    rc = db_sda_define_by_pos(&s.sda, i + 2, columns[i], 8, SQLT_FLT, nullptr, nullptr, nullptr);
  if (rc != 0) return rc;
  return db_sda_execute(&s.sda, kBatch);
}

int S_source_failure(DB_SESSION* session, S_SOURCE& s, S_REBUILD& r) {
  const DB_OCI_ERROR error = db_sda_get_error(&s.sda);
  db_sda_free(&s.sda);
  db_sda_free(&r.sda);
  TQS_print_debug(stderr, "DB_layer_generate_spix Error (%d)\n", error.ora_code);
  db_set_dbms_error(session, error);
  return TQ_DBMS_ERROR;
}

// A feature of the source as the rebuild writes it: fid and its envelope in system units.
struct S_FEATURE {
  int32_t fid;
  int32_t minx, miny, maxx, maxy;
};

// Source rows held before the first index rows are written. While the source cursor is open,
// any other statement of the session makes the database interface take every row still to
// come into memory at once; reading ahead keeps the cursor's own rows few (they are freed as
// they are fetched). Beyond this many features the rest streams as before.
constexpr std::size_t kReadAhead = 1'000'000;

// Writes the features read so far in batches of kBatch, with the progress lines and the
// commit every kFeaturesPerCommit features; *written counts over the whole rebuild.
int S_write_features(DB_SESSION* session, const TQ_LAYERINFO& layer, int quiet,
                     std::vector<S_FEATURE>& pending, int32_t* written, S_REBUILD& r) {
  const int32_t id = layer.layer_id;
  int32_t fid[kBatch], sx1[kBatch], sy1[kBatch], sx2[kBatch], sy2[kBatch];
  for (std::size_t at = 0; at < pending.size(); at += kBatch) {
    const auto batch =
        static_cast<int32_t>(std::min<std::size_t>(kBatch, pending.size() - at));
    for (int32_t i = 0; i < batch; ++i) {
      const S_FEATURE& f = pending[at + static_cast<std::size_t>(i)];
      fid[i] = f.fid;
      sx1[i] = f.minx;
      sy1[i] = f.miny;
      sx2[i] = f.maxx;
      sy2[i] = f.maxy;
    }
    *written += batch;
    if (*written % kProgressStep == 0)
      S_progress(quiet, format("Generated Spatial Index for %d feature(s)\n", *written));
    int32_t grid[3] = {};
    int rc = db_spix_grid_to_system(&layer, grid);
    if (rc == 0) rc = S_insert_spix_array(session, id, batch, fid, sx1, sy1, sx2, sy2, grid, r);
    if (rc != 0) {
      if (rc == TQ_GRID_SIZE_TOO_SMALL) {
        TQS_print_debug(stderr, "Error (%d), Spatial Index grid size is too small\n", rc);
        TQS_print_debug(stderr, "Inserting Spatial Index Records for layer %d\n", id);
      } else {
        TQS_print_debug(stderr, "Error (%d), Inserting Spatial Index Records for layer %d\n", rc,
                        id);
      }
      return rc;
    }
    if (*written % kFeaturesPerCommit == 0) {
      if (int commit = DB_trans_updt_commit(session); commit != 0) {
        TQS_print_debug(stderr, "Error (%d), Performing incremental commit\n", commit);
        return commit;
      }
    }
  }
  pending.clear();
  return TQ_SUCCESS;
}

int S_generate(DB_SESSION* session, const TQ_LAYERINFO& layer, int quiet) {
  const int32_t id = layer.layer_id;
  S_progress(quiet, "Removing Old Spatial Index Records . . .\n");
  if (int rc = S_delete_all_spix_recs(session, id); rc != 0) return rc;
  if (int rc = DB_layer_disable_spix_indices(session, id); rc != 0) return rc;

  int kind = 0;
  double p[3] = {};
  if (int rc = TQS_layerinfo_get_spatial_index(&layer, &kind, &p[0], &p[1], &p[2], 0); rc != 0)
    return rc;
  if (kind == -1) return TQ_SUCCESS;

  char feature[DB_NAME_SIZE] = {};
  db_layer_feature_table_name(&layer, feature, sizeof feature, 1);
  const std::string base = format("SELECT fid, eminx, eminy, emaxx, emaxy from %s", feature);
  const COORDREF& ref = *layer.coordref;

  auto source = std::make_unique<S_SOURCE>();
  auto rebuild = std::make_unique<S_REBUILD>();
  std::memset(source.get(), 0, sizeof *source);
  std::memset(rebuild.get(), 0, sizeof *rebuild);
  S_SOURCE& s = *source;
  S_REBUILD& r = *rebuild;
  db_sda_init(session, &s.sda);
  db_sda_init(session, &r.sda);
  auto fail = [&](int rc) {
    db_sda_free(&s.sda);
    db_sda_free(&r.sda);
    S_delete_all_spix_recs(session, id);
    return rc;
  };

  std::vector<S_FEATURE> pending;
  int32_t features = 0;  // read
  int32_t written = 0;
  int32_t batch = kBatch;
  int32_t seen = 0;  // rows the current cursor returned up to the previous pass
  bool opened = false;
  bool at_end = false;
  bool have_last = false;
  int32_t last_fid = 0;
  while (batch == kBatch) {
    if (!at_end) {
      int rc = opened ? db_sda_fetch_stmt(&s.sda, kBatch)
                      : S_open_source(session, s, base + " ORDER BY fid");
      opened = true;
      if (rc != 0 && rc != DB_ORA_NO_DATA && s.sda.last_ora == DB_ORA_SNAPSHOT_TOO_OLD) {
        const std::string rest =
            have_last ? format("%s where fid > %d", base.c_str(), last_fid) : base;
        rc = S_open_source(session, s, rest + " ORDER BY fid");
        seen = 0;
      }
      if (rc == DB_ORA_NO_DATA) {
        at_end = true;
      } else if (rc != 0) {
        return S_source_failure(session, s, r);
      }
    }
    const int32_t total = db_sda_get_row_count(&s.sda);
    batch = total - seen;
    seen = total;
    features += batch;
    if (batch < 1) break;
    for (int32_t i = 0; i < batch; ++i) {
      pending.push_back({s.fid[i], db_spix_value_to_system(s.eminx[i], ref.falsex, ref.xyunits),
                         db_spix_value_to_system(s.eminy[i], ref.falsey, ref.xyunits),
                         db_spix_value_to_system(s.emaxx[i], ref.falsex, ref.xyunits),
                         db_spix_value_to_system(s.emaxy[i], ref.falsey, ref.xyunits)});
    }
    last_fid = s.fid[batch - 1];
    have_last = true;
    if (pending.size() >= kReadAhead) {
      if (int rc = S_write_features(session, layer, quiet, pending, &written, r); rc != 0)
        return fail(rc);
    }
  }
  db_sda_free(&s.sda);
  if (int rc = S_write_features(session, layer, quiet, pending, &written, r); rc != 0)
    return fail(rc);

  int rc = S_execute_insert(session, r);
  db_sda_free(&r.sda);
  if (rc == 0) {
    if (int commit = DB_trans_updt_commit(session); commit != 0) {
      TQS_print_debug(stderr, "Error (%d), Performing commit\n", commit);
      S_delete_all_spix_recs(session, id);
      return commit;
    }
    S_progress(quiet, format("Generated Spatial Index for %d feature(s)\n", features));
  } else {
    S_delete_all_spix_recs(session, id);
  }
  return rc;
}

// ---- Statistics ------------------------------------------------------------------------

void S_count_row(const int32_t row[6], int level, const int32_t grid[3], TQ_GRID_STATS& stats) {
  ++stats.index_records;
  const int32_t g = grid[level - 1];
  if (g <= 0) return;  // a level whose grid size is now 0: rows and cells only
  const int32_t offset = DB_SPIX_LEVEL_OFFSETS[level - 1];
  const int32_t gx = row[0], gy = row[1];
  const int32_t x1 = row[2] / g, y1 = row[3] / g, x2 = row[4] / g, y2 = row[5] / g;
  const int64_t covered = (static_cast<int64_t>(x2) - x1 + 1) * (static_cast<int64_t>(y2) - y1 + 1);
  const bool first = (gx == x1 && gy == y1) ||
                     (gx <= std::max(x1, x1 + offset) && gy <= std::max(y1, y1 + offset));
  if (!first) return;
  ++stats.features;
  if (covered > 4) {
    ++stats.groups[1];
  } else {
    ++stats.groups[0];
    if (covered == 1) ++stats.features_in_one_cell;
  }
  constexpr int64_t kOver[] = {10, 25, 50, 100, 250, 500};
  for (int i = 0; i < 6; ++i) {
    if (covered > kOver[i]) ++stats.groups[2 + i];
  }
}

int S_level_of(int32_t gx) { return gx < 0x1000000 ? 1 : gx < 0x2000000 ? 2 : 3; }

int S_sp_stats(DB_SESSION* session, const TQ_LAYERINFO& layer, S_INDEX_STATS& out) {
  std::memset(&out, 0, sizeof out);
  int32_t grid[3] = {};
  if (int rc = db_spix_grid_to_system(&layer, grid); rc != 0) return rc;
  const std::string sql = "SELECT gx,gy,eminx,eminy,emaxx,emaxy FROM " +
                          S_spix_table(session, layer.layer_id) + " ORDER BY gx,gy";
  vek::db::SdaGuard g(session);
  g.sda.define_slots = 6;
  if (int rc = db_sda_prepare_stmt(&g.sda, sql.c_str()); rc != 0) return rc;
  int32_t row[6] = {};
  for (int i = 0; i < 6; ++i) {
    if (db_sda_define_by_pos(&g.sda, i + 1, &row[i], 4, SQLT_INT, nullptr, nullptr, nullptr) !=
        0) {
      const DB_OCI_ERROR error = db_sda_get_error(&g.sda);
      TQS_print_debug(stderr, "DB_layer_sp_stats Error (%d)\n", error.ora_code);
      db_set_dbms_error(session, error);
      return TQ_DBMS_ERROR;
    }
  }
  int32_t cell_x = -1, cell_y = -1, in_cell = 0, level = 1;
  for (bool first_call = true;; first_call = false) {
    const int rc = first_call ? db_sda_execute(&g.sda, 1) : db_sda_fetch_stmt(&g.sda, 1);
    const bool end = rc == DB_ORA_NO_DATA;
    if (rc != 0 && !end) {
      const DB_OCI_ERROR error = db_sda_get_error(&g.sda);
      TQS_print_debug(stderr, "DB_layer_sp_stats(%d) Fetch Error (%d)\n", layer.layer_id,
                      error.ora_code);
      db_set_dbms_error(session, error);
      return TQ_DBMS_ERROR;
    }
    const int32_t gx = end ? -1 : row[0];
    const int32_t gy = end ? -1 : row[1];
    if (gx != cell_x || gy != cell_y) {
      TQ_GRID_STATS& previous = out.levels[level - 1];
      if (in_cell > previous.max_features_per_cell) previous.max_features_per_cell = in_cell;
      if (end) break;
      level = S_level_of(gx);
      ++out.levels[level - 1].grid_cells;
      cell_x = gx;
      cell_y = gy;
      in_cell = 1;
    } else {
      ++in_cell;
    }
    S_count_row(row, level, grid, out.levels[level - 1]);
  }
  char table[DB_NAME_SIZE] = {};
  db_layer_qualified_name(&layer, table, sizeof table);
  vek::db::store(out.table_name, sizeof out.table_name, table);
  vek::db::store(out.spatial_column, sizeof out.spatial_column, layer.spatial_column);
  out.grid_levels = 1 + (layer.grid_sizes[1] != 0.0 ? 1 : 0) + (layer.grid_sizes[2] != 0.0 ? 1 : 0);
  return TQ_SUCCESS;
}

}  // namespace

extern "C" {

int DB_layer_generate_spix(DB_SESSION* session, const TQ_LAYERINFO* layer, int quiet) {
  if (session == nullptr || layer == nullptr || layer->coordref == nullptr)
    return TQ_NULL_ARGUMENT;
  db_clear_xerr(session);
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return S_generate(session, *layer, quiet); });
}

int DB_layer_sp_stats(DB_SESSION* session, const TQ_LAYERINFO* layer, S_INDEX_STATS* stats) {
  if (session == nullptr || layer == nullptr || stats == nullptr) return TQ_NULL_ARGUMENT;
  db_clear_xerr(session);
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return S_sp_stats(session, *layer, *stats); });
}

}  // extern "C"
