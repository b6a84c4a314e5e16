// Business tables: list, describe, create, indexes, delete and privileges.
#include <algorithm>
#include <memory>

#include "com_kolv_vek_client_API.h"
#include "java/jvek/jni_support.h"
#include "vekapi/tq_api.h"

using namespace vek::jvek;

namespace {

// Carries Java calls on business tables to the TQ_ functions of the C library. Each entry point
// runs its body inside guarded, converts its Java arguments through wrappers and returns the first
// non-zero status before the library is called. The library's own result then becomes the Java
// return value. Lists and numbers go back through a list or array the caller supplies, and
// whatever the library allocated for them is freed before the entry point returns. The jlong
// handle becomes the library's connection pointer through the small helper below.
TQ_CONNECTION* connection(jlong conn) { return object<TQ_CONNECTION>(conn); }

}  // namespace

namespace vek::jvek {

// Five list elements per column: the name, then Integers for type, size, decimal digits and
// nulls allowed.
bool add_column(ListOut& list, const TQ_COLUMN_DEF& d) {
  // The chain stops at the first failed add, so a failure can leave part of a column's five
  // elements in the list. Callers treat false as the end of the whole listing.
  return list.add_text(field_text(d.column_name, sizeof d.column_name)) &&
         list.add_integer(d.column_type) && list.add_integer(d.size) &&
         list.add_integer(d.decimal_digits) && list.add_integer(d.nulls_allowed);
}

}  // namespace vek::jvek

extern "C" {

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_tablesList(JNIEnv* env, jclass,
                                                                jobject list, jlong conn) {
  return guarded([&] {
    // The list is checked before the library is asked, so a bad list returns early with no names
    // to free.
    ListOut out(env, list);
    if (out.status() != 0) return out.status();
    int32_t count = 0;
    char** names = nullptr;
    const int rc = TQ_table_list(connection(conn),
                                 TQ_SELECT_PRIVILEGE | TQ_UPDATE_PRIVILEGE |
                                     TQ_INSERT_PRIVILEGE | TQ_DELETE_PRIVILEGE,
                                 &count, &names);
    if (rc != 0) return rc;
    bool ok = true;
    // A failed add ends the loop instead of returning, because the names must still be freed
    // below.
    for (int32_t k = 0; k < count && ok; ++k) ok = out.add_text(names[k]);
    TQ_table_free_list(count, names);
    // The library succeeded by this point, so the only failure left to report is one from filling
    // the Java list.
    return ok ? 0 : kJniFailed;
  });
}

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_tablesDescribe(JNIEnv* env, jclass,
                                                                    jstring table, jobject list,
                                                                    jlong conn) {
  return guarded([&] {
    const InText t(env, table);
    if (t.status() != 0) return t.status();
    ListOut out(env, list);
    if (out.status() != 0) return out.status();
    int16_t count = 0;
    TQ_COLUMN_DEF* columns = nullptr;
    const int rc = TQ_table_describe(connection(conn), t.get(), &count, &columns);
    if (rc != 0) return rc;
    bool ok = true;
    // Column k starts 5 * k elements after the first one added here: for three columns the call
    // adds 15 elements, with the names at offsets 0, 5 and 10.
    for (int16_t k = 0; k < count && ok; ++k) ok = add_column(out, columns[k]);
    // Runs after a failed add too, since the loop only stops early and does not return.
    TQ_table_free_descriptions(columns);
    return ok ? 0 : kJniFailed;
  });
}

// The four int arrays give each column's type, size, decimal digits and nulls allowed; each
// must hold a value for every name.
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_tablesCreate(
    JNIEnv* env, jclass, jstring table, jstring keyword, jobjectArray names, jintArray types,
    jintArray sizes, jintArray decimals, jintArray nullable, jlong conn) {
  return guarded([&] {
    const InText t(env, table), k(env, keyword);
    if (t.status() != 0) return t.status();
    if (k.status() != 0) return k.status();
    const InTexts n(env, names);
    if (n.status() != 0) return n.status();
    const jsize count = n.count();
    // The number of names sets the length the four arrays must cover. This has to come before the
    // region copies, which raise a Java exception when asked for more elements than an array has.
    for (jintArray a : {types, sizes, decimals, nullable})
      if (const int rc = need(env, a, count); rc != 0) return rc;
    // One spare element keeps data() pointing at real storage even when there are no names.
    std::vector<jint> type(static_cast<std::size_t>(count) + 1), size(type.size()),
        digits(type.size()), nulls(type.size());
    env->GetIntArrayRegion(types, 0, count, type.data());
    env->GetIntArrayRegion(sizes, 0, count, size.data());
    env->GetIntArrayRegion(decimals, 0, count, digits.data());
    env->GetIntArrayRegion(nullable, 0, count, nulls.data());
    // The elements start value-initialised, and the name copy below relies on those zeros for its
    // terminator.
    std::vector<TQ_COLUMN_DEF> defs(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < defs.size(); ++i) {
      const std::string& name = n[i];
      // A name as long as the field is refused too, because std::copy writes no closing zero. In a
      // 32-byte field, 31 characters would be the longest name accepted.
      if (name.size() >= sizeof defs[i].column_name) return int{TQ_INVALID_ARGUMENT};
      std::copy(name.begin(), name.end(), defs[i].column_name);
      defs[i].column_type = type[i];
      defs[i].size = size[i];
      defs[i].decimal_digits = static_cast<int16_t>(digits[i]);
      // Any non-zero Java value counts as nulls allowed and is stored as 1.
      defs[i].nulls_allowed = nulls[i] != 0 ? 1 : 0;
    }
    return TQ_table_create(connection(conn), t.get(), n.count(), defs.data(), k.get());
  });
}

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_tablesCreateIndex(
    JNIEnv* env, jclass, jstring table, jstring column, jstring index, jboolean unique,
    jboolean second, jstring keyword, jlong conn) {
  return guarded([&] {
    const InText t(env, table), c(env, column), i(env, index), k(env, keyword);
    // The first failure is returned in the order table, column, index, keyword, whichever others
    // failed as well.
    for (const InText* x : {&t, &c, &i, &k})
      if (x->status() != 0) return x->status();
    // The library's argument order differs from the Java one: both flags come before the index
    // name, so keep the positions when editing.
    return TQ_table_create_index(connection(conn), t.get(), c.get(), unique ? 1 : 0,
                                 second ? 1 : 0, i.get(), k.get());
  });
}

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_tablesDel(JNIEnv* env, jclass, jstring table,
                                                               jlong conn) {
  return guarded([&] {
    const InText t(env, table);
    if (t.status() != 0) return t.status();
    return TQ_table_delete(connection(conn), t.get());
  });
}

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_tablesDelIndex(JNIEnv* env, jclass,
                                                                    jstring table, jstring index,
                                                                    jlong conn) {
  return guarded([&] {
    const InText t(env, table), i(env, index);
    if (t.status() != 0) return t.status();
    if (i.status() != 0) return i.status();
    return TQ_table_delete_index(connection(conn), t.get(), i.get());
  });
}

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_tablesPermissions(JNIEnv* env, jclass,
                                                                       jstring table,
                                                                       jintArray out,
                                                                       jlong conn) {
  return guarded([&] {
    // Checked before the query so that a mask, once obtained, has an element to go into.
    if (const int rc = need(env, out, 1); rc != 0) return rc;
    const InText t(env, table);
    if (t.status() != 0) return t.status();
    int32_t mask = 0;
    const int rc = TQ_table_get_permissions(connection(conn), t.get(), &mask);
    // On failure the caller's array keeps its old content, so Java must look at the result before
    // reading the mask.
    if (rc == 0) env->SetIntArrayRegion(out, 0, 1, &mask);
    return rc;
  });
}

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_tablesTruncate(JNIEnv* env, jclass,
                                                                    jstring table, jlong conn) {
  return guarded([&] {
    const InText t(env, table);
    if (t.status() != 0) return t.status();
    return TQ_table_truncate(connection(conn), t.get());
  });
}

// out[0..4]: the row count, the minimum, the maximum, the average and the standard deviation
// of the column over the rows the tables and the where clause select.
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_tablesStats(JNIEnv* env, jclass,
                                                                 jstring column,
                                                                 jobjectArray tables,
                                                                 jstring where,
                                                                 jdoubleArray out, jlong conn) {
  return guarded([&] {
    if (const int rc = need(env, out, 5); rc != 0) return rc;
    const InText c(env, column);
    if (c.status() != 0) return c.status();
    // The construct is a local of this body, so the pointer passed below stays valid through the
    // whole calculation.
    const InConstruct construct(env, tables, where);
    if (construct.status() != 0) return construct.status();
    // Starts null so that the test and the release below have a defined value even if the call
    // sets nothing.
    TQ_TABLE_STATS* stats = nullptr;
    const int rc = TQ_table_calculate_stats(
        connection(conn), c.get(),
        TQ_STATS_MIN | TQ_STATS_AVG | TQ_STATS_MAX | TQ_STATS_STDDEV | TQ_STATS_COUNT,
        construct.get(), 0, &stats);
    if (rc == 0 && stats != nullptr) {
      // The order here is the contract with Java and differs from the order of the flags above:
      // the maximum comes before the average. The row count is widened to double to share the
      // array.
      const jdouble values[5] = {static_cast<double>(stats->row_count), stats->minimum,
                                 stats->maximum, stats->average, stats->std_deviation};
      env->SetDoubleArrayRegion(out, 0, 5, values);
    }
    TQ_table_free_stats(stats);
    return rc;
  });
}

}  // extern "C"
