// Search and fetch on NORMALIZED layers. Each filter shape is written as a small layer of its
// own (a query window: four tables in the session user's schema), tiled by the server's
// tiler, and the search joins the layer's tile index with the windows' tile codes. The rows
// of each candidate are read in ascending id order, rebuilt into a shape, tested against the
// filters, and handed out as compressed features. Windows live as long as the stream: a close
// empties them, the next search fills them again without DDL, and the stream's end drops them.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/core/db_ora.h"
#include "dblayer/oci8/core/db_session.h"
#include "dblayer/oci8/core/db_stream.h"
#include "dblayer/oci8/dbtune/dbtune.h"
#include "dblayer/oci8/feature/feature_arrays.h"
#include "dblayer/oci8/sdo/sdo_norm_stream.h"
#include "dblayer/oci8/sdo/sdo_normalized.h"
#include "vek/db_instance.h"
#include "vek/db_session.h"
#include "vek/db_table.h"
#include "vek/tqs_debug.h"
#include "vek/tqs_filter.h"
#include "vek/tqs_row_transfer.h"
#include "vek/tqs_validate.h"
#include "vek/vek_codes.h"

using vek::db::format;

namespace {

constexpr int32_t kWindowPairs = 125;
constexpr int32_t kWindowOrdcnt = 250;
constexpr int32_t kLinesAllowed = 4;
constexpr int32_t kSimpleLinesAllowed = 8;

std::atomic<int32_t> g_window_streams{0};


std::string S_user(const DB_SESSION* session) {
  char user[32] = {};
  DB_instance_get_current_user(session, user);
  return user;
}

int S_failed(DB_STREAM* stream, DB_SDA* sda, const char* caller, const char* what) {
  return db_sdo_statement_failed(stream, sda, caller, what, false);
}

// ---- Query windows ------------------------------------------------------------------------

// The name of window n of this stream. A token of the process (its whole id: the clean-up
// below tells ended processes by it) and of the stream keeps two streams, or two servers of
// one user, apart; with ids of up to 22 bits the longest derived name (<w>_SDOINDEX) stays
// within 30 characters.
std::string S_window_name(DB_STREAM* stream, int32_t n) {
  if (stream->sdo.window_token == 0) stream->sdo.window_token = ++g_window_streams;
  return format("VEKQW_%X_%X_%d", static_cast<unsigned>(getpid()),
                static_cast<unsigned>(stream->sdo.window_token) & 0xFFFu, n);
}

// Whether process pid has ended: it is gone, or it has exited and waits for its parent to
// collect its status (it answers signals but never runs again). A process of another user
// that refuses the signal is running.
bool S_process_ended(pid_t pid) {
  if (pid <= 1 || pid == getpid()) return false;
  if (kill(pid, 0) != 0) return errno == ESRCH;
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  FILE* f = std::fopen(path, "r");
  if (f == nullptr) return false;
  char stat[512] = {};
  const std::size_t n = std::fread(stat, 1, sizeof stat - 1, f);
  std::fclose(f);
  stat[n] = '\0';
  // "pid (name) state ...": the name may hold parentheses, the state follows the last one.
  const char* close = std::strrchr(stat, ')');
  return close != nullptr && close[1] == ' ' && (close[2] == 'Z' || close[2] == 'X');
}

// Windows left by servers that ended without dropping them (their process is gone).
void S_drop_dead_windows(DB_STREAM* stream) {
  if (stream->sdo.dead_windows_checked != 0) return;
  stream->sdo.dead_windows_checked = 1;
  DB_SESSION* session = stream->session;
  vek::db::SdaGuard g(session);
  g.sda.define_slots = 1;
  if (db_sda_prepare_stmt(&g.sda, "SELECT table_name FROM user_tables WHERE table_name LIKE "
                                  "'VEKQW\\_%\\_SDOLAYER' ESCAPE '\\'") != 0) {
    db_clear_xerr(session);
    return;
  }
  char names[50][64] = {};
  if (db_sda_define_by_pos(&g.sda, 1, names, 64, SQLT_STR, nullptr, nullptr, nullptr) != 0) return;
  std::vector<std::string> dead;
  int rc = db_sda_execute_stmt(&g.sda, 50, DB_EXEC_NORMAL);
  int32_t seen = 0;
  while (rc == 0 || rc == DB_ORA_NO_DATA) {
    const int32_t total = db_sda_get_row_count(&g.sda);
    for (int32_t i = seen; i < total; ++i) {
      unsigned pid = 0;
      const char* name = names[i - seen];
      if (std::sscanf(name, "VEKQW_%X_", &pid) == 1 && S_process_ended(static_cast<pid_t>(pid))) {
        std::string w(name);
        dead.push_back(w.substr(0, w.size() - std::strlen("_SDOLAYER")));
      }
    }
    seen = total;
    if (rc == DB_ORA_NO_DATA) break;
    rc = db_sda_fetch_stmt(&g.sda, 50);
    if (rc != 0 && rc != DB_ORA_NO_DATA) break;
  }
  const TQ_ERROR saved = session->xerr;
  for (const std::string& w : dead) {
    for (const char* suffix : {"_SDOLAYER", "_SDODIM", "_SDOINDEX", "_SDOGEOM"})
      DB_table_drop(session, (w + suffix).c_str());
  }
  session->xerr = saved;
}

// The kept statements of window n, made on first use.
DB_SDO_INFO::WindowInsert& S_window_slot(DB_SDO_INFO& info, int32_t n) {
  if (info.window_inserts.size() <= static_cast<std::size_t>(n))
    info.window_inserts.resize(static_cast<std::size_t>(n) + 1);
  std::unique_ptr<DB_SDO_INFO::WindowInsert>& slot =
      info.window_inserts[static_cast<std::size_t>(n)];
  if (slot == nullptr) slot = std::make_unique<DB_SDO_INFO::WindowInsert>();
  return *slot;
}

// Rows a window table may hold deleted before its next emptying truncates it instead.
constexpr int64_t kDeletedRowsBeforeTruncate = 4096;

// Empties table t (0 _SDOLAYER, 1 _SDODIM, 2 _SDOGEOM, 3 _SDOINDEX) of window n (named w) for
// the next fill. Its rows are deleted by a statement kept with the window: a truncation is DDL,
// which costs more than the fill itself and makes every statement on the table, the search
// included, plan again. The fill is committed outside a user transaction, so the deleted rows
// are soon pruned; but a long transaction elsewhere keeps them, and every later fill and
// search would read them again, so once a table has deleted more rows than the bound since its
// last truncation (and outside a user transaction, whose caller's work a truncation would
// commit) it is truncated.
int S_empty_window_table(DB_STREAM* stream, DB_SDO_INFO& info, int32_t n, const std::string& w,
                         int t) {
  static const char* const kSuffixes[] = {"_SDOLAYER", "_SDODIM", "_SDOGEOM", "_SDOINDEX"};
  DB_SESSION* session = stream->session;
  DB_SDO_INFO::WindowInsert& slot = S_window_slot(info, n);
  const std::string table = w + kSuffixes[t];
  if (db_trans_user_active(session) == 0 && slot.deleted_rows[t] >= kDeletedRowsBeforeTruncate) {
    if (int rc = DB_table_truncate(session, table.c_str()); rc != 0) {
      db_stream_copy_xerr(session, stream);
      return rc < 0 ? rc : TQ_DBMS_ERROR;
    }
    slot.deleted_rows[t] = 0;
    return TQ_SUCCESS;
  }
  DB_SDA& sda = slot.empty_sda[t];
  if (slot.empty_prepared[t] == 0) {
    db_sda_free(&sda);
    db_sda_init(session, &sda);
    if (db_stream_prepare_stmt(stream, &sda, format("DELETE FROM %s", table.c_str()).c_str()) != 0)
      return TQ_DBMS_ERROR;
    slot.empty_prepared[t] = 1;
  }
  if (db_sda_execute_stmt(&sda, 1, DB_EXEC_NORMAL) != 0) {
    const int rc = S_failed(stream, &sda, "S_empty_window_table", "Execute");
    slot.empty_prepared[t] = 0;
    db_sda_free(&sda);
    return rc;
  }
  slot.deleted_rows[t] += db_sda_get_row_count(&sda);
  return TQ_SUCCESS;
}

int S_insert_window_rows(DB_STREAM* stream, const DB_SDO_INFO& info, const std::string& w) {
  DB_SESSION* session = stream->session;
  std::string sql = format("INSERT INTO %s_SDOLAYER  VALUES( %d, %d, '%s' )", w.c_str(), kWindowOrdcnt,
                           info.level, info.verify != 0 ? "TRUE" : "FALSE");
  if (int rc = db_sda_execute_immediate(session, sql.c_str(), 0, DB_EXEC_NORMAL); rc != 0) {
    db_stream_copy_xerr(session, stream);
    return TQ_DBMS_ERROR;
  }
  for (int i = 0; i < 2; ++i) {
    vek::db::SdaGuard g(session);
    g.sda.bind_slots = 4;
    sql = format("INSERT INTO %s_SDODIM VALUES( :n, :lb, :ub, :tolerance, '%s' )", w.c_str(),
                 info.dim_number[i] == 1 ? "X" : "Y");
    int32_t number = info.dim_number[i];
    double lb = info.dim_lower[i], ub = info.dim_upper[i], tolerance = info.dim_tolerance[i];
    if (db_sda_prepare_stmt(&g.sda, sql.c_str()) != 0 ||
        db_sda_bind_by_name(&g.sda, ":n", &number, 4, SQLT_INT, nullptr, nullptr) != 0 ||
        db_sda_bind_by_name(&g.sda, ":lb", &lb, 8, SQLT_FLT, nullptr, nullptr) != 0 ||
        db_sda_bind_by_name(&g.sda, ":ub", &ub, 8, SQLT_FLT, nullptr, nullptr) != 0 ||
        db_sda_bind_by_name(&g.sda, ":tolerance", &tolerance, 8, SQLT_FLT, nullptr, nullptr) != 0 ||
        db_sda_execute_stmt(&g.sda, 1, DB_EXEC_NORMAL) != 0) {
      db_stream_copy_xerr(session, stream);
      return TQ_DBMS_ERROR;
    }
  }
  return TQ_SUCCESS;
}

// The values of a window's _SDOLAYER and _SDODIM rows for the layer's loaded parameters.
DB_SDO_INFO::WindowRows S_window_rows(const DB_SDO_INFO& info) {
  DB_SDO_INFO::WindowRows r;
  r.level = info.level;
  r.verify = info.verify != 0 ? 1 : 0;
  for (int i = 0; i < 2; ++i) {
    r.number[i] = info.dim_number[i];
    r.lower[i] = info.dim_lower[i];
    r.upper[i] = info.dim_upper[i];
    r.tolerance[i] = info.dim_tolerance[i];
  }
  return r;
}

int S_create_window_layer(DB_STREAM* stream, DB_SDO_INFO& info, const std::string& w,
                          int32_t average_points) {
  DB_SESSION* session = stream->session;
  if (int rc = db_sdo_GetDimensionInfo(stream, db_sdo_table_name(*stream->layer, "_SDODIM").c_str());
      rc != 0)
    return rc;
  DBTUNE_LAYER_CONFIG config{};
  config.hit_count = 1;
  const int xi = info.dim_number[0] == 1 ? 0 : 1;
  config.DIM_X_LOWER = info.dim_lower[xi];
  config.DIM_X_UPPER = info.dim_upper[xi];
  config.DIM_Y_LOWER = info.dim_lower[1 - xi];
  config.DIM_Y_UPPER = info.dim_upper[1 - xi];
  config.DIM_TOLERANCE = info.dim_tolerance[0];
  config.ORDCNT = kWindowOrdcnt;
  config.TESSELLATION = info.level;
  config.VERIFY_GEOMETRY = info.verify;
  config.dim_status = 0;
  const int32_t plain = stream->layer->layer_flags & ~(DB_SDO_HAS_Z | DB_SDO_HAS_M);
  int32_t size_class = 0;
  auto undo = [&](int rc, int made) {
    db_stream_copy_xerr(session, stream);
    const TQ_ERROR saved = session->xerr;
    const char* suffixes[] = {"_SDOGEOM", "_SDOLAYER", "_SDODIM"};
    for (int i = 0; i < made; ++i) DB_table_drop(session, (w + suffixes[i]).c_str());
    session->xerr = saved;
    return rc;
  };
  if (int rc = S_create_sdogeom_table(session, w.c_str(), plain, 10, average_points, &config,
                                      &size_class, 0, kWindowOrdcnt);
      rc != 0)
    return undo(rc, 0);
  if (int rc = S_create_sdolayer_table(session, w.c_str(), kWindowOrdcnt, &config); rc != 0)
    return undo(rc, 1);
  if (int rc = db_sda_execute_immediate(
          session,
          format("UPDATE %s_SDOLAYER SET sdo_ordcnt = %d, sdo_level = %d", w.c_str(), kWindowOrdcnt, info.level)
              .c_str(),
          0, DB_EXEC_NORMAL);
      rc != 0)
    return undo(TQ_DBMS_ERROR, 2);
  if (int rc = S_create_sdodim_table(session, w.c_str(), &config); rc != 0) return undo(rc, 2);
  if (int rc = S_create_sdoindex_table(session, w.c_str(), 100, 0, &config, size_class); rc != 0)
    return undo(rc, 3);
  return TQ_SUCCESS;
}

// Binds :SDO_X<i> and :SDO_Y<i> (i = 1 .. pairs) of a window's statement to the window's
// coordinate cells, each pair with its indicator.
bool S_bind_window_pairs(DB_SDA* sda, DB_SDO_INFO::WindowInsert& ins, int32_t pairs) {
  for (int32_t i = 0; i < pairs; ++i) {
    if (db_sda_bind_by_name(sda, format(":SDO_X%d", i + 1).c_str(), &ins.x[i], 8, SQLT_FLT,
                            &ins.ind[i], nullptr) != 0 ||
        db_sda_bind_by_name(sda, format(":SDO_Y%d", i + 1).c_str(), &ins.y[i], 8, SQLT_FLT,
                            &ins.ind[i], nullptr) != 0)
      return false;
  }
  return true;
}

// The points of a filter shape in stored order (separators left out), in coordinates.
int S_window_points(DB_STREAM* stream, const FEATURE_STRUCT& shape, std::vector<SG_POINT>& points) {
  std::vector<POINT> kept;
  kept.reserve(static_cast<std::size_t>(std::max(shape.numofpts, 0)));
  for (int32_t i = 0; i < shape.numofpts; ++i)
    if (!(shape.points[i].x == -1 && shape.points[i].y == 0)) kept.push_back(shape.points[i]);
  points.assign(kept.size(), SG_POINT{});
  if (!kept.empty() &&
      ZirSimplePointsToPlane(stream->layer->coordref, static_cast<int32_t>(kept.size()), 0,
                             kept.data(), nullptr, nullptr, points.data(), nullptr, nullptr) != 0)
    return TQ_INVALID_SHAPE;
  return TQ_SUCCESS;
}

// Pairs a refill in one call binds: its row takes the shape's pairs, rounded up to a multiple of
// eight (so that a window has few forms of the call), and leaves the other columns NULL.
constexpr int32_t kOneCallPairStep = 8;
constexpr int32_t kOneCallPairs = 32;

// Refills window n (named w), whose layer and dimension rows stay, with filter shape f in one
// server call: the old geometry rows and tiles are deleted, the shape is written as geometry id
// 1 in one row and the window is tiled, as the separate statements of a first fill do it. The
// call is prepared for the window's current number of pairs and kept. A shape of more than 32
// points takes the separate statements (1 when it does, with nothing done).
int S_refill_window_in_one_call(DB_STREAM* stream, DB_SDO_INFO& info, int32_t n,
                                const std::string& w, const TQ_FILTER& filter, int32_t* id_cell) {
  DB_SESSION* session = stream->session;
  const FEATURE_STRUCT& shape = filter.shape->shape;
  std::vector<SG_POINT> points;
  if (int rc = S_window_points(stream, shape, points); rc != 0) return rc;
  const auto count = static_cast<int32_t>(points.size());
  if (count > kOneCallPairs) return 1;
  DB_SDO_INFO::WindowInsert& ins = S_window_slot(info, n);
  const int32_t pairs =
      std::max(kOneCallPairStep, (count + kOneCallPairStep - 1) / kOneCallPairStep * kOneCallPairStep);
  if (ins.refill_prepared != 0 && ins.refill_pairs != pairs) {
    db_sda_free(&ins.refill_sda);
    ins.refill_prepared = 0;
  }
  if (ins.refill_prepared == 0) {
    std::string columns = "SDO_GID, SDO_ESEQ, SDO_ETYPE, SDO_SEQ";
    std::string values = ":sdo_gid, :sdo_eseq, :sdo_etype, :sdo_seq";
    for (int32_t i = 1; i <= pairs; ++i) {
      columns += format(", SDO_X%d, SDO_Y%d", i, i);
      values += format(", :SDO_X%d, :SDO_Y%d", i, i);
    }
    const std::string sql = format(
        "BEGIN DELETE FROM %s_SDOGEOM; :geom_rows := SQL%%ROWCOUNT; DELETE FROM %s_SDOINDEX; "
        ":index_rows := SQL%%ROWCOUNT; INSERT INTO %s_SDOGEOM (%s) VALUES (%s); "
        "MDSYS.SDO_ADMIN.POPULATE_INDEX_FIXED (:layer, :sdo_level, FALSE, FALSE, FALSE); END;",
        w.c_str(), w.c_str(), w.c_str(), columns.c_str(), values.c_str());
    db_sda_free(&ins.refill_sda);
    db_sda_init(session, &ins.refill_sda);
    ins.refill_sda.bind_slots = 8 + 2 * pairs;
    if (db_stream_prepare_stmt(stream, &ins.refill_sda, sql.c_str()) != 0) return TQ_DBMS_ERROR;
    std::snprintf(ins.refill_layer, sizeof ins.refill_layer, "%s", w.c_str());
    DB_SDA* sda = &ins.refill_sda;
    bool ok =
        db_sda_bind_by_name(sda, ":geom_rows", &ins.refill_rows[0], 4, SQLT_INT, nullptr,
                            nullptr) == 0 &&
        db_sda_bind_by_name(sda, ":index_rows", &ins.refill_rows[1], 4, SQLT_INT, nullptr,
                            nullptr) == 0 &&
        db_sda_bind_by_name(sda, ":sdo_gid", &ins.gid, 4, SQLT_INT, nullptr, nullptr) == 0 &&
        db_sda_bind_by_name(sda, ":sdo_eseq", &ins.eseq, 4, SQLT_INT, nullptr, nullptr) == 0 &&
        db_sda_bind_by_name(sda, ":sdo_etype", &ins.etype, 4, SQLT_INT, nullptr, nullptr) == 0 &&
        db_sda_bind_by_name(sda, ":sdo_seq", &ins.seq, 4, SQLT_INT, nullptr, nullptr) == 0 &&
        db_sda_bind_by_name(sda, ":layer", ins.refill_layer,
                            static_cast<int32_t>(std::strlen(ins.refill_layer) + 1), SQLT_STR,
                            nullptr, nullptr) == 0 &&
        db_sda_bind_by_name(sda, ":sdo_level", &ins.refill_level, 4, SQLT_INT, nullptr, nullptr) ==
            0;
    ok = ok && S_bind_window_pairs(sda, ins, pairs);
    if (!ok) {
      const int rc = S_failed(stream, sda, "S_refill_window_in_one_call", "Bind");
      db_sda_free(sda);
      return rc;
    }
    ins.refill_prepared = 1;
    ins.refill_pairs = pairs;
  }
  *id_cell = 1;
  ins.gid = 1;
  ins.eseq = 0;
  ins.seq = 0;
  ins.etype = db_sdo_etype_of_entity(shape.entity);
  ins.refill_level = info.level;
  ins.refill_rows[0] = ins.refill_rows[1] = 0;
  for (int32_t p = 0; p < pairs; ++p) {
    ins.ind[p] = p < count ? 0 : -1;
    if (p < count) {
      ins.x[p] = points[static_cast<std::size_t>(p)].x;
      ins.y[p] = points[static_cast<std::size_t>(p)].y;
    }
  }
  if (db_sda_execute_stmt(&ins.refill_sda, 1, DB_EXEC_NORMAL) != 0) {
    const int rc = S_failed(stream, &ins.refill_sda, "S_refill_window_in_one_call", "Execute");
    ins.refill_prepared = 0;
    db_sda_free(&ins.refill_sda);
    return rc;
  }
  ins.deleted_rows[2] += ins.refill_rows[0];
  ins.deleted_rows[3] += ins.refill_rows[1];
  return TQ_SUCCESS;
}

// Writes filter shape f as geometry id 1 of window n (named w) and tiles it. The window's
// insert is prepared by its first fill and executed again by the later ones.
int S_BuildUserWindowLayer(DB_STREAM* stream, DB_SDO_INFO& info, int32_t n, const std::string& w,
                           const TQ_FILTER& filter, int32_t* id_cell) {
  DB_SESSION* session = stream->session;
  const FEATURE_STRUCT& shape = filter.shape->shape;
  DB_SDO_INFO::WindowInsert& ins = S_window_slot(info, n);
  ins.etype = db_sdo_etype_of_entity(shape.entity);
  if (ins.prepared == 0) {
    std::string sql = format(
        "INSERT INTO %s_SDOGEOM VALUES (:sdo_gid, :sdo_eseq, :sdo_etype, :sdo_seq, ", w.c_str());
    for (int32_t i = 1; i <= kWindowPairs; ++i) sql += format(" :SDO_X%d,:SDO_Y%d,", i, i);
    sql.back() = ')';
    db_sda_free(&ins.sda);
    db_sda_init(session, &ins.sda);
    ins.sda.bind_slots = 4 + 2 * kWindowPairs;
    if (db_stream_prepare_stmt(stream, &ins.sda, sql.c_str()) != 0) return TQ_DBMS_ERROR;
    bool ok =
        db_sda_bind_by_name(&ins.sda, ":sdo_gid", &ins.gid, 4, SQLT_INT, nullptr, nullptr) == 0 &&
        db_sda_bind_by_name(&ins.sda, ":sdo_eseq", &ins.eseq, 4, SQLT_INT, nullptr, nullptr) == 0 &&
        db_sda_bind_by_name(&ins.sda, ":sdo_etype", &ins.etype, 4, SQLT_INT, nullptr, nullptr) ==
            0 &&
        db_sda_bind_by_name(&ins.sda, ":sdo_seq", &ins.seq, 4, SQLT_INT, nullptr, nullptr) == 0;
    ok = ok && S_bind_window_pairs(&ins.sda, ins, kWindowPairs);
    if (!ok) {
      const int rc = S_failed(stream, &ins.sda, "S_BuildUserWindowLayer", "Bind");
      db_sda_free(&ins.sda);
      return rc;
    }
    ins.prepared = 1;
  }
  std::vector<SG_POINT> points;
  if (int rc = S_window_points(stream, shape, points); rc != 0) return rc;
  *id_cell = 1;
  ins.gid = 1;
  ins.eseq = 0;
  ins.seq = 0;
  const auto count = static_cast<int32_t>(points.size());
  int32_t at = 0;
  do {
    const int32_t take = std::min(kWindowPairs, count - at);
    // Pairs after the last one used are NULL: the tiler reads no vertex there.
    for (int32_t p = 0; p < kWindowPairs; ++p) {
      ins.ind[p] = p < take ? 0 : -1;
      if (p < take) {
        ins.x[p] = points[static_cast<std::size_t>(at + p)].x;
        ins.y[p] = points[static_cast<std::size_t>(at + p)].y;
      }
    }
    if (db_sda_execute_stmt(&ins.sda, 1, DB_EXEC_NORMAL) != 0) {
      const int rc = S_failed(stream, &ins.sda, "S_BuildUserWindowLayer", "Execute");
      ins.prepared = 0;
      db_sda_free(&ins.sda);
      return rc;
    }
    ++ins.seq;
    at += take;
    if (take == kWindowPairs && at < count) --at;
  } while (at < count);
  if (int rc = db_sdo_PopulateIndexFixed(session, w.c_str(), info.level, 0); rc != 0) {
    db_stream_copy_xerr(session, stream);
    return rc;
  }
  return TQ_SUCCESS;
}

// Window n's tables exist (made 1) or are gone (0); windows_created counts those that exist.
void S_set_window_made(DB_SDO_INFO& info, int32_t n, uint8_t made) {
  info.window_made[static_cast<std::size_t>(n)] = made;
  info.windows_created = static_cast<int32_t>(
      std::count(info.window_made.begin(), info.window_made.end(), uint8_t{1}));
}

}  // namespace

namespace {

// After a failed fill of window n (named w): CLEAN_WINDOW drops the window's tables, and the
// next search makes them again.
void S_drop_failed_window(DB_STREAM* stream, DB_SDO_INFO& info, int32_t n, const std::string& w) {
  db_sdo_CleanWindow(stream, w.c_str(), 0);
  S_set_window_made(info, n, 0);
  info.window_rows_kept.clear();
  if (static_cast<std::size_t>(n) < info.window_inserts.size())
    info.window_inserts[static_cast<std::size_t>(n)].reset();
}

}  // namespace

int db_sdo_CleanWindow(DB_STREAM* stream, const char* window, int32_t report) {
  vek::db::SdaGuard g(stream->session);
  g.sda.bind_slots = 1;
  char name[64] = {};
  std::snprintf(name, sizeof name, "%s", window);
  if (db_sda_prepare_stmt(&g.sda, "BEGIN MDSYS.SDO_WINDOW.CLEAN_WINDOW (:layer); END;") == 0 &&
      db_sda_bind_by_name(&g.sda, ":layer", name, static_cast<int32_t>(std::strlen(name) + 1), SQLT_STR,
                          nullptr, nullptr) == 0 &&
      db_sda_execute_stmt(&g.sda, 1, DB_EXEC_NORMAL) == 0)
    return TQ_SUCCESS;
  if (report != 0) return S_failed(stream, &g.sda, "db_sdo_CleanWindow", "Execute");
  return TQ_DBMS_ERROR;
}

int db_sdo_CreateUserQueryWindow(DB_STREAM* stream, int32_t count) {
  DB_SESSION* session = stream->session;
  DB_SDO_INFO* info = db_sdo_info(stream);
  if (info == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  if (int rc = db_sdo_LoadLayerInfo(stream); rc != 0) return rc;
  const TQ_LAYERINFO* layer = stream->layer;
  if (layer->config_keyword[0] != '\0') {
    DBTUNE_LAYER_CONFIG config{};
    if (int rc = db_dbtune_get_layer_config(session, &config, layer->config_keyword); rc != 0) return rc;
    if (config.hit_count < vek::db::kHitCountFound) {
      TQS_print_debug(stderr, "db_sdo_CreateUserQueryWindow() Invalid Layer Configuration keyword '%s'.\n",
                      layer->config_keyword);
      return TQ_DBTUNE_KEYWORD_EMPTY;
    }
  }
  S_drop_dead_windows(stream);
  DB_STREAM_SDO& sdo = stream->sdo;
  const int32_t existing = sdo.window_names != nullptr ? sdo.window_count : 0;
  if (existing < count) {
    auto** names = static_cast<char**>(std::calloc(static_cast<std::size_t>(count), sizeof(char*)));
    if (names == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
    for (int32_t i = 0; i < existing; ++i) names[i] = sdo.window_names[i];
    for (int32_t i = existing; i < count; ++i) {
      names[i] = static_cast<char*>(std::calloc(160, 1));
      if (names[i] == nullptr) {
        for (int32_t k = existing; k < i; ++k) std::free(names[k]);
        std::free(names);
        return TQ_SERVER_OUT_OF_MEMORY;
      }
    }
    std::free(sdo.window_names);
    sdo.window_names = names;
    sdo.window_count = count;
  }
  info->window_ids.assign(static_cast<std::size_t>(std::max(count, sdo.window_count)), 0);
  info->windows_exist = 1;
  sdo.windows_made = 1;
  for (int32_t i = 0; i < count; ++i) {
    const std::string w = S_window_name(stream, i + 1);
    std::snprintf(sdo.window_names[i], 160, "%s", w.c_str());
    const TQ_FILTER& filter = stream->filters.block.filters[i];
    if (filter.shape == nullptr) return TQ_INVALID_ARGUMENT;
    int rc = 0;
    if (info->window_made.size() < static_cast<std::size_t>(count))
      info->window_made.resize(static_cast<std::size_t>(count), 0);
    if (info->window_made[static_cast<std::size_t>(i)] != 0) {
      rc = db_sdo_GetDimensionInfo(stream, db_sdo_table_name(*layer, "_SDODIM").c_str());
      const DB_SDO_INFO::WindowRows wanted = S_window_rows(*info);
      if (info->window_rows_kept.size() < static_cast<std::size_t>(count))
        info->window_rows_kept.resize(static_cast<std::size_t>(count), 0);
      uint8_t& kept = info->window_rows_kept[static_cast<std::size_t>(i)];
      if (kept != 0 && !(wanted == info->window_rows)) kept = 0;
      // A close that left the rows (a close of the stream's edits only) leaves them here; the
      // layer and dimension rows stay when they hold what would be written again.
      // With its layer and dimension rows in place and no truncation due, a window is
      // refilled in one call.
      const DB_SDO_INFO::WindowInsert& slot = S_window_slot(*info, i);
      const bool truncate_due = db_trans_user_active(session) == 0 &&
                                (slot.deleted_rows[2] >= kDeletedRowsBeforeTruncate ||
                                 slot.deleted_rows[3] >= kDeletedRowsBeforeTruncate);
      if (rc == 0 && info->windows_emptied == 0 && kept != 0 && !truncate_due) {
        rc = S_refill_window_in_one_call(stream, *info, i, w, filter,
                                         &info->window_ids[static_cast<std::size_t>(i)]);
        if (rc == 0) continue;
        if (rc < 0) {
          S_drop_failed_window(stream, *info, i, w);
          return rc;
        }
        rc = 0;  // a shape of many points: the separate statements below
      }
      if (rc == 0 && info->windows_emptied == 0) {
        // The layer and dimension rows (tables 0 and 1) may stay.
        for (int t = kept != 0 ? 2 : 0; t < 4 && rc == 0; ++t)
          rc = S_empty_window_table(stream, *info, i, w, t);
      } else {
        kept = 0;
      }
      if (rc == 0 && kept == 0) {
        rc = S_insert_window_rows(stream, *info, w);
        if (rc == 0) {
          // Every window kept holds the rows of one set of values.
          if (!(wanted == info->window_rows))
            std::fill(info->window_rows_kept.begin(), info->window_rows_kept.end(), 0);
          info->window_rows = wanted;
          kept = 1;
        }
      }
    } else {
      rc = S_create_window_layer(stream, *info, w, filter.shape->shape.numofpts);
      if (rc == 0) S_set_window_made(*info, i, 1);
    }
    if (rc == 0) {
      rc = S_BuildUserWindowLayer(stream, *info, i, w, filter,
                                  &info->window_ids[static_cast<std::size_t>(i)]);
      if (rc != 0) S_drop_failed_window(stream, *info, i, w);
    }
    if (rc != 0) return rc;
  }
  info->windows_emptied = 0;
  // Outside a user transaction the windows' rows are committed, as the system's other writes
  // are: a session that only searches would otherwise stay in one transaction, whose deleted
  // window rows every later search of the stream reads again.
  if (int rc = DB_trans_updt_commit(session); rc != 0) {
    db_stream_copy_xerr(session, stream);
    return rc;
  }
  return TQ_SUCCESS;
}

int db_sdo_PrepareSpatialQuery(DB_STREAM* stream, int32_t count) {
  DB_SDO_INFO& info = *stream->sdo.info;
  const TQ_LAYERINFO* layer = stream->layer;
  const int32_t pairs = info.ordcnt / 2;
  stream->query_method = 3;
  std::string select = "SELECT " + db_sdo_geometry_select_list(layer, pairs);
  select += format(" FROM %s WHERE SDO_GID IN (", db_sdo_table_name(*layer, "_SDOGEOM").c_str());
  const std::string user = S_user(stream->session);
  std::string sub = format("SELECT DISTINCT A.SDO_GID FROM %s A, ", db_sdo_table_name(*layer, "_SDOINDEX").c_str());
  for (int32_t k = 0; k < count; ++k) sub += format("%s.%s_SDOINDEX B%d,", user.c_str(), stream->sdo.window_names[k], k);
  sub.pop_back();
  std::string condition = " WHERE ";
  for (int32_t k = 0; k < count; ++k) condition += format(" A.SDO_CODE = B%d.SDO_CODE AND ", k);
  for (int32_t k = 0; k < count; ++k) condition += format("B%d.SDO_GID = :build_win_%d AND ", k, k);
  condition.resize(condition.size() - 5);
  condition += ")";
  const std::string sql = format("%s%s %s %s", select.c_str(), sub.c_str(), condition.c_str(),
                                 " ORDER BY SDO_GID, SDO_ESEQ, SDO_SEQ");
  db_sda_free(&info.fetch_sda);
  db_sda_init(stream->session, &info.fetch_sda);
  info.fetch_sda.bind_slots = count;
  info.fetch_sda.define_slots = 4 + pairs * (2 + (db_sdo_has_z(layer) ? 1 : 0) + (db_sdo_has_m(layer) ? 1 : 0));
  if (int rc = db_stream_prepare_stmt(stream, &info.fetch_sda, sql.c_str()); rc != 0) return rc;
  for (int32_t k = 0; k < count; ++k) {
    if (db_sda_bind_by_name(&info.fetch_sda, format(":build_win_%d", k).c_str(),
                            &info.window_ids[static_cast<std::size_t>(k)], 4, SQLT_INT, nullptr, nullptr) != 0)
      return S_failed(stream, &info.fetch_sda, "db_sdo_PrepareSpatialQuery", "Bind");
  }
  info.fetch_executed = 0;
  return TQ_SUCCESS;
}

int db_sdo_InitSpatialSearch(DB_STREAM* stream) {
  const int32_t count = stream->filters.block.count;
  if (count <= 0) return TQ_INVALID_ARGUMENT;
  if (int rc = db_sdo_CreateUserQueryWindow(stream, count); rc != 0) return rc;
  if (int rc = db_sdo_PrepareSpatialQuery(stream, count); rc != 0) return rc;
  DB_SDO_INFO& info = *stream->sdo.info;
  info.batch_fetched = 0;
  info.search_prepared = 1;
  info.fidlist_ready = info.attr_rows = info.delivered = 0;
  return TQ_SUCCESS;
}

int db_sdo_start_search(DB_STREAM* stream) {
  if (int rc = db_sdo_InitSpatialSearch(stream); rc != 0) return rc;
  return db_sdo_InitGeometryFetch(stream);
}

int db_sdo_BindGeometryColumns(DB_STREAM* stream, int32_t pairs) {
  DB_SDO_INFO& info = *stream->sdo.info;
  DB_SDA* sda = &info.fetch_sda;
  bool ok = db_sda_define_by_pos(sda, 1, info.gid.data(), 4, SQLT_INT, nullptr, nullptr, nullptr) == 0 &&
            db_sda_define_by_pos(sda, 2, info.eseq.data(), 4, SQLT_INT, nullptr, nullptr, nullptr) == 0 &&
            db_sda_define_by_pos(sda, 3, info.seq.data(), 4, SQLT_INT, nullptr, nullptr, nullptr) == 0 &&
            db_sda_define_by_pos(sda, 4, info.etype.data(), 4, SQLT_INT, nullptr, nullptr, nullptr) == 0;
  int32_t position = 5;
  for (int32_t i = 0; ok && i < pairs; ++i) {
    const auto p = static_cast<std::size_t>(i);
    ok = db_sda_define_by_pos(sda, position++, info.x[p].data(), 8, SQLT_FLT, info.xy_ind[p].data(),
                              nullptr, nullptr) == 0 &&
         db_sda_define_by_pos(sda, position++, info.y[p].data(), 8, SQLT_FLT, info.xy_ind[p].data(),
                              nullptr, nullptr) == 0;
    if (ok && !info.zv.empty())
      ok = db_sda_define_by_pos(sda, position++, info.zv[p].data(), 8, SQLT_FLT, info.z_ind[p].data(),
                                nullptr, nullptr) == 0;
    if (ok && !info.mv.empty())
      ok = db_sda_define_by_pos(sda, position++, info.mv[p].data(), 8, SQLT_FLT, info.m_ind[p].data(),
                                nullptr, nullptr) == 0;
  }
  if (!ok) {
    const int rc = S_failed(stream, sda, "db_sdo_BindGeometryColumns", "Bind");
    db_sda_free(sda);
    return rc;
  }
  return TQ_SUCCESS;
}

int db_sdo_InitGeometryFetch(DB_STREAM* stream) {
  if (int rc = db_sdo_init_insert_buffers(stream); rc != 0) return rc;
  DB_SDO_INFO& info = *stream->sdo.info;
  const auto rows = static_cast<std::size_t>(info.rows_per_array);
  if (info.slot_map.size() < rows) info.slot_map.assign(rows, 0);
  if (info.accepted.size() < rows) info.accepted.assign(rows, 0);
  while (info.fetch_shapes.size() < rows) {
    FEATURE_STRUCT* shape = nullptr;
    if (SgShapeCreate(stream->layer->coordref, &shape) != 0) return TQ_SERVER_OUT_OF_MEMORY;
    info.fetch_shapes.push_back(shape);
  }
  for (FEATURE_STRUCT* shape : info.fetch_shapes)
    if (shape->coordref != nullptr && stream->layer->coordref != nullptr)
      SgCoordRefDuplicate(stream->layer->coordref, shape->coordref);
  info.rows_fetched = info.rows_left = 0;
  info.at_end = 0;
  info.tested = info.current_slot = info.next_slot = 0;
  info.part.rows = 0;
  info.fetch_allocated = 1;
  if (info.search_prepared != 0) return db_sdo_BindGeometryColumns(stream, info.ordcnt / 2);
  return TQ_SUCCESS;
}

int db_sdo_PrepareGeometryFetch(DB_STREAM* stream, int32_t count) {
  DB_SDO_INFO& info = *stream->sdo.info;
  const TQ_LAYERINFO* layer = stream->layer;
  const int32_t pairs = info.ordcnt / 2;
  const std::string geom = db_sdo_table_name(*layer, "_SDOGEOM");
  const std::string hint = count < 0 ? format("/*+ FULL (%s) */", geom.c_str())
                                     : format("/*+ INDEX(%s %s_GEOM_) */", geom.c_str(), layer->table_name);
  std::string sql = format("SELECT %s %s", hint.c_str(), db_sdo_geometry_select_list(layer, pairs).c_str());
  sql += format(" FROM %s", geom.c_str());
  if (count >= 0) {
    sql += " WHERE SDO_GID IN (";
    for (int32_t i = 1; i <= std::max(count, 1); ++i) sql += format("%s:fid%d", i > 1 ? "," : "", i);
    sql += ")";
  }
  sql += " ORDER BY SDO_GID, SDO_ESEQ, SDO_SEQ";
  db_sda_free(&info.fetch_sda);
  db_sda_init(stream->session, &info.fetch_sda);
  info.fetch_sda.bind_slots = std::max(count, 1);
  info.fetch_sda.define_slots = 4 + pairs * (2 + (db_sdo_has_z(layer) ? 1 : 0) + (db_sdo_has_m(layer) ? 1 : 0));
  if (int rc = db_stream_prepare_stmt(stream, &info.fetch_sda, sql.c_str()); rc != 0) return rc;
  info.rows_fetched = info.rows_left = 0;
  info.at_end = 0;
  info.fetch_executed = 0;
  if (int rc = db_sdo_BindGeometryColumns(stream, pairs); rc != 0) return rc;
  if (count >= 0) {
    info.fetch_ids.assign(static_cast<std::size_t>(std::max(count, 1)), 0);
    for (int32_t i = 0; i < count; ++i) info.fetch_ids[static_cast<std::size_t>(i)] = info.accepted[static_cast<std::size_t>(i)];
    for (int32_t i = 1; i <= std::max(count, 1); ++i) {
      if (db_sda_bind_by_name(&info.fetch_sda, format(":fid%d", i).c_str(),
                              &info.fetch_ids[static_cast<std::size_t>(i - 1)], 4, SQLT_INT, nullptr,
                              nullptr) != 0)
        return S_failed(stream, &info.fetch_sda, "db_sdo_PrepareGeometryFetch", "Bind");
    }
  }
  return TQ_SUCCESS;
}

namespace {

// Makes fetched rows available: 0 with rows left (or the end still ahead), -4 at the end.
int S_sdo_ensure_rows(DB_STREAM* stream, DB_SDO_INFO& info) {
  if (info.rows_left > 0) return TQ_SUCCESS;
  if (info.at_end != 0) return TQ_FINISHED;
  const auto rows = static_cast<uint32_t>(info.rows_per_array);
  int rc = 0;
  const int32_t before = info.fetch_executed != 0 ? db_sda_get_row_count(&info.fetch_sda) : 0;
  if (info.fetch_executed == 0) {
    rc = db_sda_execute_stmt(&info.fetch_sda, rows, DB_EXEC_NORMAL);
    info.fetch_executed = 1;
    if (rc != 0 && rc != DB_ORA_NO_DATA) {
      db_stream_copy_xerr(stream->session, stream);
      return TQ_DBMS_ERROR;
    }
  } else {
    rc = db_sda_fetch_stmt(&info.fetch_sda, rows);
    if (rc != 0 && rc != DB_ORA_NO_DATA) {
      db_stream_set_dbms_error(stream, db_sda_get_error(&info.fetch_sda));
      return TQ_DBMS_ERROR;
    }
  }
  const int32_t total = db_sda_get_row_count(&info.fetch_sda);
  info.rows_fetched = total - before;
  info.rows_left = info.rows_fetched;
  if (rc == DB_ORA_NO_DATA || info.rows_fetched < info.rows_per_array) info.at_end = 1;
  return info.rows_left > 0 ? TQ_SUCCESS : TQ_FINISHED;
}

// True when point p lies inside the closed ring.
bool S_inside(const SG_POINT& p, const SG_POINT* ring, int32_t n) {
  bool in = false;
  for (int32_t i = 0, j = n - 1; i < n; j = i++) {
    if ((ring[i].y > p.y) != (ring[j].y > p.y) &&
        p.x < (ring[j].x - ring[i].x) * (p.y - ring[i].y) / (ring[j].y - ring[i].y) + ring[i].x)
      in = !in;
  }
  return in;
}

int S_sdo_make_shape(DB_STREAM* stream, DB_SDO_INFO& info, FEATURE_STRUCT* shape, int32_t type,
                     int32_t points, const std::vector<int32_t>& offsets) {
  DB_SDO_PART& part = info.part;
  const int32_t flags = stream->layer->layer_flags;
  const double* z = part.has_z != 0 ? part.z.data() : nullptr;
  const double* m = part.has_m != 0 ? part.m.data() : nullptr;
  const bool verify = info.verify != 0;
  if (ZirShapeAllocate(shape, std::max(points, 1) + static_cast<int32_t>(offsets.size()), z != nullptr,
                       m != nullptr) != 0)
    return SG_OUT_OF_MEMORY;
  const auto parts = static_cast<int32_t>(offsets.size());
  int rc = 0;
  if (type == 1) {
    rc = verify ? SgShapeGeneratePoint(points, part.points.data(), z, m, shape)
                : SgSubShapeGeneratePoint(points, part.points.data(), z, m, shape);
  } else if (type == 2) {
    if ((flags & (kLinesAllowed | kSimpleLinesAllowed)) == 0) return SG_INVALID_ENTITY_TYPE;
    if (verify) {
      rc = SgShapeGenerateSimpleLine(points, parts, offsets.data(), part.points.data(), z, m, shape);
      if (rc != 0) rc = SgShapeGenerateLine(points, parts, offsets.data(), part.points.data(), z, m, shape);
    } else {
      rc = SgSubGenerateLinearShape(points, parts, offsets.data(), part.points.data(), z, m, 4, shape);
      if (rc != 0)
        rc = SgSubGenerateLinearShape(points, parts, offsets.data(), part.points.data(), z, m, 2, shape);
    }
  } else if (type == 3) {
    rc = verify ? SgShapeGeneratePolygon(points, parts, offsets.data(), part.points.data(), z, m, shape)
                : SgSubShapeGeneratePolygon(points, parts, offsets.data(), part.points.data(), z, m, shape);
  } else {
    return SG_INVALID_ENTITY_TYPE;
  }
  if (rc == 0 && !verify) {
    rc = ZirShapeVerify(shape);
    if (rc == SG_SELF_INTERSECTING && (flags & kLinesAllowed) != 0) rc = 0;
  }
  return rc;
}

}  // namespace

int db_sdo_ConvertGeometrytoShape(DB_STREAM* stream, int32_t first_row) {
  DB_SDO_INFO& info = *stream->sdo.info;
  DB_SDO_PART& part = info.part;
  const int32_t pairs = info.ordcnt / 2;
  int32_t r = first_row;
  const int32_t id = info.gid[static_cast<std::size_t>(r)];
  const int32_t type = info.etype[static_cast<std::size_t>(r)];
  part.has_z = !info.z_ind.empty() && info.z_ind[0][static_cast<std::size_t>(r)] == 0 ? 1 : 0;
  part.has_m = !info.m_ind.empty() && info.m_ind[0][static_cast<std::size_t>(r)] == 0 ? 1 : 0;
  // Element starts (in points), taken over the rows of this id, across fetched arrays.
  std::vector<int32_t> elements{0};
  int32_t i = 0;
  int32_t e = info.eseq[static_cast<std::size_t>(r)];
  bool first = true;
  while (true) {
    const auto rr = static_cast<std::size_t>(r);
    if (info.gid[rr] != id) break;
    const bool new_element = info.eseq[rr] != e;
    if (new_element) {
      if (i > 0) elements.push_back(i);
      e = info.eseq[rr];
    }
    int32_t p = !first && !new_element && i > 0 ? 1 : 0;  // a continued row repeats its first pair
    first = false;
    for (; p < pairs; ++p) {
      const auto pp = static_cast<std::size_t>(p);
      if (info.xy_ind[pp][rr] == -1) break;
      if (part.points.size() <= static_cast<std::size_t>(i)) {
        part.points.resize(static_cast<std::size_t>(i) + 64);
        part.z.resize(part.points.size());
        part.m.resize(part.points.size());
      }
      part.points[static_cast<std::size_t>(i)] = SG_POINT{info.x[pp][rr], info.y[pp][rr]};
      if (part.z.size() < part.points.size()) part.z.resize(part.points.size());
      if (part.m.size() < part.points.size()) part.m.resize(part.points.size());
      part.z[static_cast<std::size_t>(i)] = !info.zv.empty() && info.z_ind[pp][rr] == 0 ? info.zv[pp][rr] : 0.0;
      part.m[static_cast<std::size_t>(i)] = !info.mv.empty() && info.m_ind[pp][rr] == 0 ? info.mv[pp][rr] : 0.0;
      ++i;
    }
    --info.rows_left;
    ++r;
    if (info.rows_left > 0) continue;
    // The feature may go on in the next array.
    const int rc = S_sdo_ensure_rows(stream, info);
    if (rc == TQ_FINISHED) break;
    if (rc != 0) return rc;
    r = 0;
  }
  // Points: one element each. Lines: each element a part. Areas: each ring is a hole of the
  // part before when it lies inside that part's outer ring, else the outer ring of a new part.
  std::vector<int32_t> offsets;
  if (type == 1) {
    offsets.push_back(0);
  } else if (type == 3) {
    int32_t outer = 0, outer_count = 0;
    for (std::size_t k = 0; k < elements.size(); ++k) {
      const int32_t start = elements[k];
      const int32_t end = k + 1 < elements.size() ? elements[k + 1] : i;
      if (k == 0 || !S_inside(part.points[static_cast<std::size_t>(start)],
                              part.points.data() + outer, outer_count)) {
        offsets.push_back(start);
        outer = start;
        outer_count = end - start;
      }
    }
  } else {
    offsets = elements;
  }
  const int32_t slot = info.current_slot;
  FEATURE_STRUCT* shape = info.fetch_shapes[static_cast<std::size_t>(slot)];
  const int rc = S_sdo_make_shape(stream, info, shape, type, i, offsets);
  if (rc != 0) {
    TQS_print_debug(stderr, "db_sdo_ConvertGeometrytoShape:: Invalid Shape Fid: %d\n", id);
    const int code = TQS_map_shape_error_to_vek(rc);
    stream->xerr.error_code = code;
    return code;
  }
  shape->fid = id;
  return TQ_SUCCESS;
}

namespace {

// Tests the shape in slot s against the filters: its accepted-id entry is its id or -1, and
// the slot's mark row holds the decisions.
int S_sdo_test_shape(DB_STREAM* stream, DB_SDO_INFO& info, int32_t s) {
  FEATURE_STRUCT* shape = info.fetch_shapes[static_cast<std::size_t>(s)];
  TQS_FILTER_BLOCK& block = stream->filters.block;
  int32_t id = shape->fid;
  if (block.count > 0) {
    const auto count = static_cast<std::size_t>(block.count);
    if (info.marks.size() < info.fetch_shapes.size() * count)
      info.marks.assign(info.fetch_shapes.size() * count, 0);
    int32_t* marks = info.marks.data() + static_cast<std::size_t>(s) * count;
    std::fill(marks, marks + count, 0);
    ZirShapeSetCalcFlags(shape);
    const TQS_INDEX_ROW row{id, 0, 0, shape->envelope};
    int32_t passed = 0, out = 0;
    int rc = TQS_test_envelopes(1, &row, &block, &marks, &passed, &out);
    if (rc != 0 || passed == 0) {
      id = -1;
    } else {
      TQS_COMP_FEATURE feature{};
      feature.shape = *shape;
      rc = TQS_test_features(1, &feature, &shape->envelope, 0, &block, &marks, &passed, &out);
      if (rc == TQ_SERVER_OUT_OF_MEMORY || rc == -999) return TQ_SERVER_OUT_OF_MEMORY;
      if (rc != 0) return rc;
      if (passed == 0) id = -1;
    }
  }
  info.accepted[static_cast<std::size_t>(info.tested)] = id;
  info.slot_map[static_cast<std::size_t>(info.tested)] = s;
  ++info.tested;
  return TQ_SUCCESS;
}

int S_sdo_fill_batch(DB_STREAM* stream, DB_SDO_INFO& info) {
  info.tested = info.current_slot = info.next_slot = 0;
  info.batch_fetched = 1;
  std::fill(info.accepted.begin(), info.accepted.end(), 0);
  const auto slots = static_cast<int32_t>(info.fetch_shapes.size());
  while (info.current_slot < slots && info.tested < info.rows_per_array) {
    const int rc = S_sdo_ensure_rows(stream, info);
    if (rc == TQ_FINISHED) return info.tested > 0 ? TQ_SUCCESS : TQ_FINISHED;
    if (rc != 0) return rc;
    const int32_t row = info.rows_fetched - info.rows_left;
    if (int c = db_sdo_ConvertGeometrytoShape(stream, row); c != 0 && c != TQ_FINISHED) return c;
    if (int t = S_sdo_test_shape(stream, info, info.current_slot); t != 0) return t;
    ++info.current_slot;
  }
  return TQ_SUCCESS;
}

// Copies the next accepted shape of the batch (with want above 0, the accepted shape of that
// id) into the stream's current feature.
int S_sdo_next_accepted(DB_STREAM* stream, DB_SDO_INFO& info, int32_t* filter_results,
                        int32_t want = 0) {
  int32_t at = -1;
  if (want > 0) {
    for (int32_t i = 0; i < info.tested && at < 0; ++i)
      if (info.accepted[static_cast<std::size_t>(i)] == want) at = i;
    if (at < 0) return TQ_FINISHED;
  } else {
    while (info.next_slot < info.tested &&
           info.accepted[static_cast<std::size_t>(info.next_slot)] == -1)
      ++info.next_slot;
    if (info.next_slot >= info.tested) return TQ_FINISHED;
    at = info.next_slot++;
  }
  const int32_t s = info.slot_map[static_cast<std::size_t>(at)];
  FEATURE_STRUCT* shape = info.fetch_shapes[static_cast<std::size_t>(s)];
  TQS_COMP_FEATURE* current = db_stream_current_feature(stream);
  if (current == nullptr) return TQ_NULL_ARGUMENT;
  const int32_t flags = stream->layer->layer_flags;
  if (TQS_comp_feature_alloc(current, shape->numofpts, flags, 1) != 0) return TQ_SERVER_OUT_OF_MEMORY;
  if (ZirShapeMemcpy(&current->shape, shape) != 0) return TQ_SERVER_OUT_OF_MEMORY;
  if (int rc = TQS_feature_compress(current, flags); rc != 0) return rc;
  current->shape.fid = shape->fid;
  const auto count = static_cast<std::size_t>(std::max<int16_t>(stream->filters.block.count, 0));
  if (filter_results != nullptr && count > 0 && info.marks.size() >= (static_cast<std::size_t>(s) + 1) * count) {
    int32_t* row = info.marks.data() + static_cast<std::size_t>(s) * count;
    std::memcpy(filter_results, row, sizeof(int32_t) * count);
    std::fill(row, row + count, 0);
  }
  return TQ_SUCCESS;
}

}  // namespace

namespace {

// The shape column's place among the caller's values, or -1 when the caller did not list it.
int32_t S_listed_shape_column(const DB_STREAM* stream) {
  const DB_ATTR_ARRAYS* a = stream->fetch;
  if (a == nullptr || stream->query.id_column_appended != 0) return -1;
  return a->shape_column >= 0 && a->shape_column < a->column_count ? a->shape_column : -1;
}

// Runs the attribute query for the accepted ids of the batch just tested: 0 with its rows to
// read, -4 when the batch accepted nothing.
int S_sdo_batch_attribute_rows(DB_STREAM* stream, DB_SDO_INFO& info, void** values) {
  DB_ATTR_ARRAYS& a = *stream->fetch;
  DB_FEATURE_ARRAYS* f = db_feature_arrays(stream);
  if (f == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  const auto size = static_cast<std::size_t>(
      std::clamp(stream->options.array_size, 1, static_cast<int32_t>(DB_STREAM_MAX_ARRAY_SIZE)));
  if (info.attr_ids.size() < size) info.attr_ids.assign(size, 0);
  int32_t n = 0;
  for (int32_t i = 0; i < info.tested && static_cast<std::size_t>(n) < size; ++i)
    if (const int32_t id = info.accepted[static_cast<std::size_t>(i)]; id > 0)
      info.attr_ids[static_cast<std::size_t>(n++)] = id;
  if (n == 0) return TQ_FINISHED;
  // Ids past the batch's are 0, which names no feature.
  std::fill(info.attr_ids.begin() + n, info.attr_ids.end(), 0);
  f->fid_list_count = n;
  // The id-list statement replaces the query's own: its first batch defines it.
  if (info.fidlist_ready == 0) a.defined_count = 0;
  if (int rc = db_execute_fidlist_query(stream, info.fidlist_ready != 0 ? 0 : 1,
                                        info.attr_ids.data(), values);
      rc != 0)
    return rc;
  info.fidlist_ready = 1;
  a.rows_in_batch = a.rows_fetched = a.rows_left = a.end_status = 0;
  info.attr_rows = 1;
  return TQ_SUCCESS;
}

// The next row of a search whose attribute rows come by id list: each attribute row with the
// accepted shape of its feature, a further row of the feature handed out last without it.
int S_sdo_fetch_attribute_row(DB_STREAM* stream, DB_SDO_INFO& info, void** values,
                              int16_t* indicators, int32_t* filter_results) {
  const int32_t shape_column = S_listed_shape_column(stream);
  for (;;) {
    if (info.batch_fetched != 0 && info.attr_rows != 0) {
      const int rc = db_fetch_attr_row(stream, values, indicators);
      if (rc == 0) {
        const int32_t fid = db_array_get_row_fid(stream);
        if (fid > 0 && fid == info.delivered) {
          if (shape_column >= 0 && indicators != nullptr)
            indicators[shape_column] = TQS_INDICATOR_SHAPE_NOT_SENT;
          return TQ_SUCCESS;
        }
        const int found = S_sdo_next_accepted(stream, info, filter_results, fid);
        if (found == TQ_FINISHED) continue;  // a row of no accepted feature of this batch
        if (found != 0) return found;
        info.delivered = fid;
        if (shape_column >= 0 && indicators != nullptr)
          indicators[shape_column] = TQS_INDICATOR_VALUE;
        return TQ_SUCCESS;
      }
      if (rc != TQ_FINISHED) return rc;
      info.attr_rows = 0;
    }
    int rc = S_sdo_fill_batch(stream, info);
    if (rc == 0) {
      rc = S_sdo_batch_attribute_rows(stream, info, values);
      if (rc == TQ_FINISHED) continue;
    }
    if (rc != 0) {
      db_sda_free(&stream->query.stmt);
      db_sda_free(&info.fetch_sda);
      return rc;
    }
  }
}

}  // namespace

int db_sdo_FetchRow(DB_STREAM* stream, void** values, int16_t* indicators, int32_t* filter_results) {
  DB_SDO_INFO* info = stream->sdo.info;
  if (info == nullptr || info->fetch_allocated == 0) return TQ_INVALID_ARGUMENT;
  if (stream->fetch != nullptr && stream->fetch->by_id_list != 0 && stream->attributes.shape_only == 0)
    return S_sdo_fetch_attribute_row(stream, *info, values, indicators, filter_results);
  for (;;) {
    if (info->batch_fetched != 0) {
      const int rc = S_sdo_next_accepted(stream, *info, filter_results);
      if (rc == 0) {
        if (indicators != nullptr) indicators[0] = 2;
        return TQ_SUCCESS;
      }
      if (rc != TQ_FINISHED) return rc;
    }
    const int rc = S_sdo_fill_batch(stream, *info);
    if (rc != 0) {
      db_sda_free(&info->fetch_sda);
      return rc;
    }
  }
}

int db_sdo_GetCompressedFeature(DB_STREAM* stream, int16_t* indicator) {
  DB_SDO_INFO& info = *stream->sdo.info;
  const int rc = S_sdo_ensure_rows(stream, info);
  if (rc != 0) return rc;
  info.current_slot = 0;
  if (int c = db_sdo_ConvertGeometrytoShape(stream, info.rows_fetched - info.rows_left); c != 0) return c;
  info.accepted[0] = info.fetch_shapes[0]->fid;
  info.slot_map[0] = 0;
  info.tested = 1;
  info.next_slot = 0;
  if (int c = S_sdo_next_accepted(stream, info, nullptr); c != 0) return c;
  if (indicator != nullptr) *indicator = 2;
  return TQ_SUCCESS;
}

int db_sdo_prepare_id_fetch(DB_STREAM* stream, const int32_t* ids, int32_t count) {
  DB_SDO_INFO* info = db_sdo_info(stream);
  if (info == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  if (info->fetch_allocated == 0) {
    if (int rc = db_sdo_InitGeometryFetch(stream); rc != 0) return rc;
  }
  if (info->accepted.size() < static_cast<std::size_t>(count))
    info->accepted.resize(static_cast<std::size_t>(count), 0);
  std::copy(ids, ids + count, info->accepted.begin());
  return db_sdo_PrepareGeometryFetch(stream, count);
}

int db_sdo_fetch_feature(DB_STREAM* stream, int32_t want, int16_t* indicator) {
  DB_SDO_INFO* info = stream->sdo.info;
  if (info == nullptr || info->fetch_allocated == 0) return TQ_INVALID_ARGUMENT;
  for (;;) {
    const int rc = S_sdo_ensure_rows(stream, *info);
    if (rc != 0) {
      if (indicator != nullptr) *indicator = TQS_INDICATOR_NULL;
      return rc;
    }
    const int32_t next = info->gid[static_cast<std::size_t>(info->rows_fetched - info->rows_left)];
    if (want < 0 || next == want) return db_sdo_GetCompressedFeature(stream, indicator);
    if (next > want) {
      // The feature has no geometry rows: its rows stay for the next id asked for.
      if (indicator != nullptr) *indicator = TQS_INDICATOR_NULL;
      return TQ_SUCCESS;
    }
    // Rows of an id that no attribute row asks for any more.
    info->current_slot = 0;
    if (int c = db_sdo_ConvertGeometrytoShape(stream, info->rows_fetched - info->rows_left);
        c != 0 && c != TQ_FINISHED)
      return c;
  }
}

void db_sdo_free_fetch_buffers(DB_STREAM* stream) {
  DB_SDO_INFO* info = stream->sdo.info;
  if (info == nullptr) return;
  for (FEATURE_STRUCT* s : info->fetch_shapes) SgShapeFree(s);
  info->fetch_shapes.clear();
  info->slot_map.clear();
  info->accepted.clear();
  info->fetch_allocated = 0;
}

// ---- Window release ----------------------------------------------------------------------------

int db_sdo_ReleaseQueryWindows(DB_STREAM* stream, int32_t count, int32_t release) {
  DB_STREAM_SDO& sdo = stream->sdo;
  DB_SESSION* session = stream->session;
  const std::string user = session != nullptr ? S_user(session) : std::string();
  const TQ_ERROR saved = session != nullptr ? session->xerr : TQ_ERROR{};
  for (int32_t i = 0; session != nullptr && i < count && sdo.window_names != nullptr; ++i) {
    const char* w = sdo.window_names[i];
    if (w == nullptr || w[0] == '\0') continue;
    // A window whose failed fill dropped its tables has nothing left to release.
    if (sdo.info != nullptr && static_cast<std::size_t>(i) < sdo.info->window_made.size() &&
        sdo.info->window_made[static_cast<std::size_t>(i)] == 0)
      continue;
    if (release != 0) {
      for (const char* suffix : {"_SDOLAYER", "_SDODIM", "_SDOINDEX", "_SDOGEOM"})
        DB_table_drop(session, format("%s.%s%s", user.c_str(), w, suffix).c_str());
    } else {
      for (const char* suffix : {"_SDOLAYER", "_SDODIM", "_SDOGEOM", "_SDOINDEX"})
        DB_table_truncate(session, format("%s.%s%s", user.c_str(), w, suffix).c_str());
      if (sdo.info != nullptr && static_cast<std::size_t>(i) < sdo.info->window_inserts.size() &&
          sdo.info->window_inserts[static_cast<std::size_t>(i)] != nullptr) {
        int64_t* deleted = sdo.info->window_inserts[static_cast<std::size_t>(i)]->deleted_rows;
        std::fill(deleted, deleted + 4, int64_t{0});
      }
    }
  }
  if (session != nullptr) session->xerr = saved;
  if (sdo.info != nullptr && session != nullptr) {
    sdo.info->windows_emptied = 1;
    sdo.info->window_rows_kept.clear();
  }
  if (release != 0) {
    if (sdo.window_names != nullptr) {
      for (int32_t i = 0; i < sdo.window_count; ++i) std::free(sdo.window_names[i]);
      std::free(sdo.window_names);
    }
    sdo.window_names = nullptr;
    sdo.window_count = 0;
    sdo.windows_made = 0;
    if (sdo.info != nullptr) {
      sdo.info->window_inserts.clear();
      sdo.info->windows_created = 0;
      sdo.info->window_made.clear();
      sdo.info->windows_exist = 0;
      sdo.info->window_ids.clear();
    }
  }
  if (sdo.info != nullptr) sdo.info->search_prepared = 0;
  return TQ_SUCCESS;
}

void db_sdo_DropQueryWindows(DB_STREAM* stream) {
  db_sdo_ReleaseQueryWindows(stream, stream->sdo.window_count, 1);
}
