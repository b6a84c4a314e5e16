// Layers: list, create, alter, describe, grant and revoke, lock, measure, truncate and delete.
#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "com_kolv_vek_client_API.h"
#include "java/jvek/jni_support.h"
#include "vekapi/tq_api.h"

using namespace vek::jvek;

namespace {

// Turns Java's layer calls into calls of the client library's TQ_layer functions and answers with
// an int code, 0 for success. Natives that take Java texts or arrays check and convert them first,
// inside guarded, and reach the library only when that answered 0. Results meant for an array or a
// list pass through locals and are copied out only after the library succeeded. Connections and
// layer descriptions arrive as longs and are cast back to pointers unchecked, so Java must pass
// live ones. LayerName keeps both converted texts alive until the library call that points into
// them is over.
TQ_CONNECTION* connection(jlong conn) { return object<TQ_CONNECTION>(conn); }
TQ_LAYERINFO* info(jlong li) { return object<TQ_LAYERINFO>(li); }

// The client library's list of layer descriptions, freed with what the read gave.
struct LayerList {
  LayerList() = default;
  // Not copyable, because two copies would hand the same items to TQ_layer_free_info_list twice.
  LayerList(const LayerList&) = delete;
  LayerList& operator=(const LayerList&) = delete;
  // Runs on each way out of the scope that owns the list. After a read that stored nothing it
  // passes the initial 0 and null.
  ~LayerList() { TQ_layer_free_info_list(count, items); }
  TQ_LAYERINFO** items = nullptr;
  int32_t count = 0;
};

// A lock mode from Java: true shared, false exclusive.
int32_t lock_mode(jboolean shared) {
  // A jboolean is a byte here, so any non-zero value counts as shared.
  return shared ? TQ_LAYER_LOCK_SHARED : TQ_LAYER_LOCK_EXCLUSIVE;
}

// Most layer natives name their layer by table and spatial column.
struct LayerName {
  LayerName(JNIEnv* env, jstring t, jstring c) : table(env, t), column(env, c) {}
  // Members convert in declaration order, table then column, and the table's code wins when both
  // failed. A status of 0 does not mean a name was given: get() is still null for a null Java
  // string.
  int status() const { return table.status() != 0 ? table.status() : column.status(); }
  InText table;
  InText column;
};

// An area from Java: four doubles, minx, miny, maxx, maxy.
int read_envelope(JNIEnv* env, jdoubleArray values, TQ_ENVELOPE& area) {
  // need has to come first: it turns a null or short array into a code, so the region read below
  // stays in range and raises no exception.
  if (const int rc = need(env, values, 4); rc != 0) return rc;
  jdouble v[4] = {};
  env->GetDoubleArrayRegion(values, 0, 4, v);
  // Filled by position, so {1, 2, 5, 8} becomes minx 1, miny 2, maxx 5, maxy 8. Whether min lies
  // below max is not checked here.
  area = TQ_ENVELOPE{v[0], v[1], v[2], v[3]};
  return 0;
}

using AreaLock = int (*)(TQ_CONNECTION*, const char*, const char*, int32_t, const TQ_ENVELOPE*);

// Shared body of layersLockArea and layersModLock, whose library functions have the same signature
// and come in as call. The envelope is read before the names, so its code is the one answered when
// both are bad. area and name are locals and stay valid only for the duration of call.
int lock_area(JNIEnv* env, jstring table, jstring column, jdoubleArray envelope, jboolean mode,
              jlong conn, AreaLock call) {
  return guarded([&] {
    TQ_ENVELOPE area{};
    if (const int rc = read_envelope(env, envelope, area); rc != 0) return rc;
    const LayerName name(env, table, column);
    if (name.status() != 0) return name.status();
    return call(connection(conn), name.table.get(), name.column.get(), lock_mode(mode), &area);
  });
}

// The sixteen counts and ranges of a layer's statistics in record order; the envelope
// between them is not passed on.
std::array<jint, 16> stats_ints(const LAYER_STATS& s) {
  // The positions are what Java indexes by: 0 the layer id, 1 to 9 the counts by type, 10 the
  // total, 11 the last change, 12 and 13 the feature ids, 14 and 15 the points. A field added in
  // the middle would shift all later ones for the caller.
  return {s.layer_id,   s.nil_count,        s.point_count,       s.multipoint_count,
          s.line_count, s.multiline_count,  s.simple_line_count, s.multi_simple_line_count,
          s.area_count, s.multi_area_count, s.total_count,       s.last_modified,
          s.min_fid,    s.max_fid,          s.min_points,        s.max_points};
}

// Positions 0 and 1 are the area range, 2 and 3 the length range, 4 to 6 the averages. The size,
// 7, has to match the need check in layersStats.
std::array<jdouble, 7> stats_doubles(const LAYER_STATS& s) {
  return {s.min_area,       s.max_area,     s.min_length,    s.max_length,
          s.average_points, s.average_area, s.average_length};
}

// Thirteen values of one grid level, in record order.
std::array<jint, 13> grid_values(const TQ_GRID_STATS& g) {
  std::array<jint, 13> v{};
  v[0] = g.features;
  v[1] = g.index_records;
  // The groups start at index 2 and the next fixed value sits at 10, which leaves room for exactly
  // eight of them (2 + 8 = 10). A change to their number must move the three indexes below and the
  // size 13 with it.
  std::copy(std::begin(g.groups), std::end(g.groups), v.begin() + 2);
  v[10] = g.max_features_per_cell;
  v[11] = g.grid_cells;
  v[12] = g.features_in_one_cell;
  return v;
}

// Upper bound for the level index in layersIxStats. With it the longest answer is 1 + 3 * 13 = 40
// ints.
constexpr int kMaxGridLevels = 3;

}  // namespace

extern "C" {

// Two texts per layer, its table and then its spatial column. Nothing is appended unless
// every layer's names could be read.
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_layersList(JNIEnv* env, jclass, jobject list,
                                                               jlong conn) {
  return guarded([&] {
    ListOut out(env, list);
    // The list is tested before the library is asked, so a null list costs no read.
    if (out.status() != 0) return out.status();
    LayerList layers;
    // The library writes straight into the members of layers, so its destructor frees whatever was
    // stored, also when rc is not 0.
    int rc = TQ_layer_get_info_list(connection(conn), &layers.items, &layers.count);
    std::vector<std::pair<std::string, std::string>> names;
    // The rc test skips the loop after a failed read and ends it at the first layer whose names
    // cannot be read.
    for (int32_t k = 0; rc == 0 && k < layers.count; ++k) {
      // One byte more than the room, zeroed anew for each layer, so a name that fills its room
      // still ends in a NUL.
      char table[TQ_QUALIFIED_TABLE_NAME_ROOM + 1] = {};
      char column[TQ_COLUMN_NAME_ROOM + 1] = {};
      rc = TQ_layerinfo_get_spatial_column(layers.items[k], table, column);
      if (rc == 0)
        names.emplace_back(std::string(field_text(table, sizeof table)),
                           std::string(field_text(column, sizeof column)));
    }
    if (rc != 0) return rc;
    // Two layers give four entries: table, column, table, column. A failed add stops at once
    // because its Java exception is pending; entries added before it stay in the list.
    for (const auto& [table, column] : names)
      if (!out.add_text(table) || !out.add_text(column)) return kJniFailed;
    return 0;
  });
}

// out[0..3]: the extent of the features the where clause selects; out[4] and out[5] the two
// further values the client library gives.
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_layersExtent(JNIEnv* env, jclass, jstring table,
                                                                 jstring column,
                                                                 jobjectArray tables, jstring where,
                                                                 jdoubleArray out, jlong conn) {
  return guarded([&] {
    // Six doubles are required before any library work, so an extent is not computed for an array
    // that cannot take it.
    if (const int rc = need(env, out, 6); rc != 0) return rc;
    const LayerName name(env, table, column);
    if (name.status() != 0) return name.status();
    // Has to be a named local that outlives the library call: the construct's where clause points
    // at text that this object owns.
    const InConstruct construct(env, tables, where);
    if (construct.status() != 0) return construct.status();
    TQ_ENVELOPE extent{};
    double first = 0, second = 0;
    const int rc = TQ_layer_calculate_extent(connection(conn), name.table.get(), name.column.get(),
                                             0, &extent, &first, &second, construct.get());
    // On failure out keeps its old contents, since only this branch writes to it.
    if (rc == 0) {
      const jdouble values[6] = {extent.minx, extent.miny, extent.maxx, extent.maxy, first, second};
      env->SetDoubleArrayRegion(out, 0, 6, values);
    }
    return rc;
  });
}

// The user is converted only after both names succeeded, so a bad layer name is reported ahead of
// a bad user. The privileges go to the library unchanged, and inherit is reduced to 1 or 0.
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_layersGrant(JNIEnv* env, jclass, jstring table,
                                                                jstring column, jstring user,
                                                                jint privileges, jboolean inherit,
                                                                jlong conn) {
  return guarded([&] {
    const LayerName name(env, table, column);
    if (name.status() != 0) return name.status();
    const InText u(env, user);
    if (u.status() != 0) return u.status();
    return TQ_layer_grant_access(connection(conn), name.table.get(), name.column.get(), privileges,
                                 inherit ? 1 : 0, u.get());
  });
}

// Takes the same steps as layersGrant but has no inherit flag to pass.
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_layersRevoke(JNIEnv* env, jclass, jstring table,
                                                                 jstring column, jstring user,
                                                                 jint privileges, jlong conn) {
  return guarded([&] {
    const LayerName name(env, table, column);
    if (name.status() != 0) return name.status();
    const InText u(env, user);
    if (u.status() != 0) return u.status();
    return TQ_layer_revoke_access(connection(conn), name.table.get(), name.column.get(), privileges,
                                  u.get());
  });
}

// first and second are the storage estimates of the new layer (features, points each).
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_layersCreate(JNIEnv*, jclass, jlong li,
                                                                 jint first, jint second,
                                                                 jlong conn) {
  // No Java text or array is converted here, so nothing needs guarded. li is a description made by
  // liNew and filled through the liSet natives; the two estimates keep their order.
  return TQ_layer_create(connection(conn), info(li), first, second);
}

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_layersAlter(JNIEnv*, jclass, jlong li,
                                                                jlong conn) {
  // Takes no table or column, so whatever tells the library which layer to change has to be in the
  // description already.
  return TQ_layer_alter(connection(conn), info(li));
}

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_layersTruncate(JNIEnv* env, jclass,
                                                                   jstring table, jstring column,
                                                                   jlong conn) {
  return guarded([&] {
    const LayerName name(env, table, column);
    if (name.status() != 0) return name.status();
    return TQ_layer_truncate(connection(conn), name.table.get(), name.column.get());
  });
}

// Works by name only. A description that Java holds for the layer is not touched and still has to
// be freed with liFin.
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_layersDel(JNIEnv* env, jclass, jstring table,
                                                              jstring column, jlong conn) {
  return guarded([&] {
    const LayerName name(env, table, column);
    if (name.status() != 0) return name.status();
    return TQ_layer_delete(connection(conn), name.table.get(), name.column.get());
  });
}

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_layersLock(JNIEnv* env, jclass, jstring table,
                                                               jstring column, jboolean mode,
                                                               jlong conn) {
  return guarded([&] {
    const LayerName name(env, table, column);
    if (name.status() != 0) return name.status();
    // Passes no area, in contrast to layersLockArea, and answers the library's code as it is.
    return TQ_layer_lock(connection(conn), name.table.get(), name.column.get(), lock_mode(mode));
  });
}

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_layersLockArea(JNIEnv* env, jclass,
                                                                   jstring table, jstring column,
                                                                   jdoubleArray envelope,
                                                                   jboolean mode, jlong conn) {
  // Differs from layersModLock only in the library function handed to lock_area.
  return lock_area(env, table, column, envelope, mode, conn, TQ_layer_lock_area);
}

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_layersModLock(JNIEnv* env, jclass,
                                                                  jstring table, jstring column,
                                                                  jdoubleArray envelope,
                                                                  jboolean mode, jlong conn) {
  return lock_area(env, table, column, envelope, mode, conn, TQ_layer_modify_lock);
}

// Neither mode nor area is passed: the same call serves after a shared and after an exclusive
// lock.
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_layersUnlock(JNIEnv* env, jclass, jstring table,
                                                                 jstring column, jlong conn) {
  return guarded([&] {
    const LayerName name(env, table, column);
    if (name.status() != 0) return name.status();
    return TQ_layer_free_lock(connection(conn), name.table.get(), name.column.get());
  });
}

// li is the output: the library fills an object that liNew must have made before, and Java then
// reads it with the liGet natives.
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_layersInfo1(JNIEnv*, jclass, jint id, jlong li,
                                                                jlong conn) {
  return TQ_layer_get_info_by_id(connection(conn), id, info(li));
}

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_layersInfo2(JNIEnv* env, jclass, jstring table,
                                                                jstring column, jlong li,
                                                                jlong conn) {
  return guarded([&] {
    const LayerName name(env, table, column);
    if (name.status() != 0) return name.status();
    // Fills the caller's existing description as layersInfo1 does, but finds the layer by its
    // names.
    return TQ_layer_get_info(connection(conn), name.table.get(), name.column.get(), info(li));
  });
}

// ints[0..15]: the layer id, the feature counts by type and in all, the last change, the
// feature id range and the point count range; doubles[0..6]: the area and length ranges and
// the averages of points, area and length.
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_layersStats(JNIEnv* env, jclass, jstring table,
                                                                jstring column, jintArray ints,
                                                                jdoubleArray doubles, jlong conn) {
  return guarded([&] {
    // Both arrays are checked before the read, so a short second one cannot leave the first one
    // filled alone. 16 and 7 must stay equal to the sizes of stats_ints and stats_doubles.
    if (const int rc = need(env, ints, 16); rc != 0) return rc;
    if (const int rc = need(env, doubles, 7); rc != 0) return rc;
    const LayerName name(env, table, column);
    if (name.status() != 0) return name.status();
    LAYER_STATS stats{};
    const int rc =
        TQ_layer_get_statistics(connection(conn), name.table.get(), name.column.get(), &stats);
    if (rc == 0) {
      const auto i = stats_ints(stats);
      const auto d = stats_doubles(stats);
      env->SetIntArrayRegion(ints, 0, static_cast<jsize>(i.size()), i.data());
      env->SetDoubleArrayRegion(doubles, 0, static_cast<jsize>(d.size()), d.data());
    }
    return rc;
  });
}

// out[0]: the number of grid levels; then thirteen values per level. The array must hold
// them all: one too short for the levels the layer has answers -66 and is left as it was.
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_layersIxStats(JNIEnv* env, jclass,
                                                                  jstring table, jstring column,
                                                                  jintArray out, jlong conn) {
  return guarded([&] {
    // Proves only that out exists and can take the count. The full length is known after the read
    // and is checked further down.
    if (const int rc = need(env, out, 1); rc != 0) return rc;
    const LayerName name(env, table, column);
    if (name.status() != 0) return name.status();
    S_INDEX_STATS stats{};
    const int rc =
        TQ_layer_get_si_statistics(connection(conn), name.table.get(), name.column.get(), &stats);
    if (rc != 0) return rc;
    // Keeps the index into stats.levels between 0 and 2: a count of 5 becomes 3, a negative one 0.
    // The clamped number is also the one reported in out[0].
    const int levels = std::clamp(stats.grid_levels, 0, kMaxGridLevels);
    // The braces make a vector of one element holding levels; parentheses would make one of that
    // many zeros.
    std::vector<jint> values{levels};
    for (int k = 0; k < levels; ++k) {
      const auto v = grid_values(stats.levels[k]);
      values.insert(values.end(), v.begin(), v.end());
    }
    const auto n = static_cast<jsize>(values.size());
    // Two levels need 1 + 2 * 13 = 27 elements, with level k starting at 1 + 13 * k, so the second
    // at 14. The check precedes the only write, which is what leaves a short array untouched.
    if (const int short_rc = need(env, out, n); short_rc != 0) return short_rc;
    env->SetIntArrayRegion(out, 0, n, values.data());
    return 0;
  });
}

}  // extern "C"
