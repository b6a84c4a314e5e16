// Layer descriptions: the client's TQ_LAYERINFO objects, made, read and changed for Java.
#include <cstring>

#include "com_kolv_vek_client_API.h"
#include "java/jvek/jni_support.h"
#include "vekapi/tq_api.h"

using namespace vek::jvek;

namespace {

// Makes, reads, changes and frees the client library's layer descriptions, each held by Java as a
// long. liNew creates one, the getters and setters work on it, and liFin ends it, after which the
// long must not be used again. Getters that answer through an array check it first, read into a
// local and copy out only when the library answered 0; predicate, one_int and one_text share that
// path for single values. Setters bring their input into the library's form and return its code.
// No native here takes a connection: the layer natives pass these objects to the library together
// with one.
TQ_LAYERINFO* info(jlong li) { return object<TQ_LAYERINFO>(li); }

// A predicate's answer as 1 or 0 in out[0]. The predicates answer 0 for an object that is
// not one as well, so the object is asked for its id first: a bad one gets that call's code
// and out[0] stays as it was.
int predicate(JNIEnv* env, jintArray out, jlong li, int (*is)(const TQ_LAYERINFO*)) {
  if (const int rc = need(env, out, 1); rc != 0) return rc;
  // The id itself is thrown away; only the call's code matters, as the proof that li is a layer
  // description.
  int32_t id = 0;
  if (const int rc = TQ_layerinfo_get_id(info(li), &id); rc != 0) return rc;
  // Any non-zero answer becomes 1, so Java can compare with 1.
  const jint value = is(info(li)) != 0 ? 1 : 0;
  env->SetIntArrayRegion(out, 0, 1, &value);
  return 0;
}

// Fetches a single int through the getter given as get. out is written only on success, so after
// an error code the caller still finds its old value there. Nothing is allocated, which is why the
// natives built on it do without guarded.
int one_int(JNIEnv* env, jintArray out, jlong li,
            int (*get)(const TQ_LAYERINFO*, int32_t*)) {
  if (const int rc = need(env, out, 1); rc != 0) return rc;
  int32_t value = 0;
  const int rc = get(info(li), &value);
  if (rc == 0) env->SetIntArrayRegion(out, 0, 1, &value);
  return rc;
}

// A text getter: the object's text into a buffer of its room, then out[0].
int one_text(JNIEnv* env, jobjectArray out, jlong li, std::size_t room,
             int (*get)(const TQ_LAYERINFO*, char*)) {
  if (const int rc = need(env, out, 1); rc != 0) return rc;
  // The getter is told no size, so room must be the full room of the text it writes. The extra
  // zeroed byte ends a text that fills it. The vector can run out of memory, so callers wrap this
  // function in guarded.
  std::vector<char> buffer(room + 1, '\0');
  const int rc = get(info(li), buffer.data());
  // field_text cuts at the first NUL, so a two-letter text is stored with length 2 and not with
  // the padding. A getter's failure is answered with its own code, a failed store with kJniFailed.
  if (rc == 0 && !store_string(env, out, 0, field_text(buffer.data(), room))) return kJniFailed;
  return rc;
}

// Converts text, then passes it to the setter given as set. The pointer from t.get() is valid only
// until this function returns, and it is null for a null Java string, which is left to the setter
// to judge. The conversion allocates, so callers use guarded.
int set_text(JNIEnv* env, jstring text, jlong li, int (*set)(TQ_LAYERINFO*, const char*)) {
  const InText t(env, text);
  if (t.status() != 0) return t.status();
  return set(info(li), t.get());
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_liNew(JNIEnv* env, jclass, jlongArray out) {
  // new_handle checks out before it calls create, so no object is made that Java could not get
  // hold of. The lambda supplies the library's extra first argument, since create receives only
  // the handle's address.
  return new_handle<TQ_LAYERINFO>(
      env, out, [](TQ_LAYERINFO** li) { return TQ_layerinfo_create(nullptr, li); });
}

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_liFin(JNIEnv*, jclass, jlong li) {
  // Takes the object away for good. The answer is 0 whatever was passed, so it tells Java nothing
  // about the handle.
  TQ_layerinfo_free(info(li));
  return 0;
}

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_liIsAnno(JNIEnv* env, jclass, jintArray out,
                                                              jlong li) {
  // The five yes-or-no natives from here on differ only in the function given to predicate, and so
  // share its check of li and its 1 or 0.
  return predicate(env, out, li, TQ_layerinfo_has_anno);
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_liIsCAD(JNIEnv* env, jclass, jintArray out,
                                                             jlong li) {
  return predicate(env, out, li, TQ_layerinfo_has_cad);
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_liIsLO(JNIEnv* env, jclass, jintArray out,
                                                            jlong li) {
  return predicate(env, out, li, TQ_layerinfo_is_in_load_mode);
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_liIsMeas(JNIEnv* env, jclass, jintArray out,
                                                              jlong li) {
  return predicate(env, out, li, TQ_layerinfo_is_measured);
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_liIs3D(JNIEnv* env, jclass, jintArray out,
                                                            jlong li) {
  return predicate(env, out, li, TQ_layerinfo_is_3D);
}

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_liSetAnno(JNIEnv*, jclass, jint flag,
                                                               jlong li) {
  // Java may pass any int: 7 reaches the library as 1, and only 0 clears the flag. The four
  // setters that follow reduce their flag in the same way.
  return TQ_layerinfo_set_anno(info(li), flag != 0 ? 1 : 0);
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_liSetCAD(JNIEnv*, jclass, jint flag,
                                                              jlong li) {
  return TQ_layerinfo_set_cad(info(li), flag != 0 ? 1 : 0);
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_liSetLO(JNIEnv*, jclass, jint flag,
                                                             jlong li) {
  return TQ_layerinfo_set_load_mode(info(li), flag != 0 ? 1 : 0);
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_liSetMeas(JNIEnv*, jclass, jint flag,
                                                               jlong li) {
  return TQ_layerinfo_set_measured(info(li), flag != 0 ? 1 : 0);
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_liSet3D(JNIEnv*, jclass, jint flag,
                                                             jlong li) {
  return TQ_layerinfo_set_3D(info(li), flag != 0 ? 1 : 0);
}

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_liGetPriv(JNIEnv* env, jclass, jintArray out,
                                                               jlong li) {
  // The access value is handed over as one int, with no bits picked out or renamed on the way.
  return one_int(env, out, li, TQ_layerinfo_get_access);
}

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_liGetCoordRef(JNIEnv*, jclass,
                                                                   jlong coordref, jlong li) {
  // coordref is the destination: Java passes an object that already exists, and no new handle is
  // made. The two longs look alike to the compiler in Java, so swapping them would cast each to
  // the wrong type.
  return TQ_layerinfo_get_coordref(info(li), object<COORDREF>(coordref));
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_liSetCoordRef(JNIEnv*, jclass,
                                                                   jlong coordref, jlong li) {
  // Here coordref is the source, seen through a pointer to const, and li is the object that
  // changes.
  return TQ_layerinfo_set_coordref(info(li), object<const COORDREF>(coordref));
}

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_liGetConfKey(JNIEnv* env, jclass,
                                                                  jobjectArray out, jlong li) {
  return guarded([&] {
    // The room has to be the one belonging to this getter, because one_text sizes its buffer from
    // it and the getter cannot see that size.
    return one_text(env, out, li, TQ_CONFIG_KEYWORD_ROOM, TQ_layerinfo_get_creation_keyword);
  });
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_liSetConfKey(JNIEnv* env, jclass,
                                                                  jstring keyword, jlong li) {
  return guarded([&] { return set_text(env, keyword, li, TQ_layerinfo_set_creation_keyword); });
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_liGetDescr(JNIEnv* env, jclass,
                                                                jobjectArray out, jlong li) {
  return guarded([&] {
    // Uses the description's own room; borrowing the keyword's constant would size the buffer for
    // a different text.
    return one_text(env, out, li, TQ_DESCRIPTION_ROOM, TQ_layerinfo_get_description);
  });
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_liSetDescr(JNIEnv* env, jclass,
                                                                jstring description, jlong li) {
  return guarded([&] { return set_text(env, description, li, TQ_layerinfo_set_description); });
}

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_liGetExt(JNIEnv* env, jclass,
                                                              jdoubleArray out, jlong li) {
  // The array check must precede the write below, which covers elements 0 to 3.
  if (const int rc = need(env, out, 4); rc != 0) return rc;
  TQ_ENVELOPE e{};
  const int rc = TQ_layerinfo_get_envelope(info(li), &e);
  if (rc == 0) {
    // The same order that liSetExt reads, so an array filled here can be passed back unchanged.
    const jdouble values[4] = {e.minx, e.miny, e.maxx, e.maxy};
    env->SetDoubleArrayRegion(out, 0, 4, values);
  }
  return rc;
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_liSetExt(JNIEnv* env, jclass,
                                                              jdoubleArray envelope, jlong li) {
  if (const int rc = need(env, envelope, 4); rc != 0) return rc;
  jdouble v[4] = {};
  env->GetDoubleArrayRegion(envelope, 0, 4, v);
  // Built by position from minx, miny, maxx, maxy. All four are replaced together, and their order
  // is not compared here.
  const TQ_ENVELOPE e{v[0], v[1], v[2], v[3]};
  return TQ_layerinfo_set_envelope(info(li), &e);
}

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_liGetID(JNIEnv* env, jclass, jintArray out,
                                                             jlong li) {
  // The same library call that predicate uses to test an object.
  return one_int(env, out, li, TQ_layerinfo_get_id);
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_liGetMinID(JNIEnv* env, jclass,
                                                                jintArray out, jlong li) {
  return one_int(env, out, li, TQ_layerinfo_get_minimum_id);
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_liSetMinID(JNIEnv*, jclass, jint id,
                                                                jlong li) {
  // The id is passed on as given; a refusal, if there is one, comes back as the library's code.
  return TQ_layerinfo_set_minimum_id(info(li), id);
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_liGetTypes(JNIEnv* env, jclass,
                                                                jintArray out, jlong li) {
  return one_int(env, out, li, TQ_layerinfo_get_shape_types);
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_liSetTypes(JNIEnv*, jclass, jint mask,
                                                                jlong li) {
  // The mask goes through whole, so it replaces the set of types in one call. To add a type, read
  // the mask with liGetTypes and combine it first.
  return TQ_layerinfo_set_shape_types(info(li), mask);
}

// The creation date: seconds, minutes, hours, day, month (0-11), year (since 1900).
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_liGetCreDate(JNIEnv* env, jclass,
                                                                  jintArray out, jlong li) {
  if (const int rc = need(env, out, 6); rc != 0) return rc;
  struct tm date{};
  const int rc = TQ_layerinfo_get_creation_date(info(li), &date);
  if (rc == 0) {
    // Fields keep the conventions of struct tm: 15 June 2010, 12:30:00 arrives as 0, 30, 12, 15,
    // 5, 110. Java has to add 1 to the month and 1900 to the year.
    const jint values[6] = {date.tm_sec,  date.tm_min, date.tm_hour,
                            date.tm_mday, date.tm_mon, date.tm_year};
    env->SetIntArrayRegion(out, 0, 6, values);
  }
  return rc;
}

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_liGetGrids(JNIEnv* env, jclass,
                                                                jdoubleArray out, jlong li) {
  if (const int rc = need(env, out, 3); rc != 0) return rc;
  jdouble g[3] = {};
  // The library writes straight into the local g, so a failed call cannot leave the caller's array
  // half changed.
  const int rc = TQ_layerinfo_get_grid_sizes(info(li), &g[0], &g[1], &g[2]);
  if (rc == 0) env->SetDoubleArrayRegion(out, 0, 3, g);
  return rc;
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_liSetGrids(JNIEnv* env, jclass,
                                                                jdoubleArray sizes, jlong li) {
  if (const int rc = need(env, sizes, 3); rc != 0) return rc;
  jdouble g[3] = {};
  env->GetDoubleArrayRegion(sizes, 0, 3, g);
  // All three sizes are set at once. To change one, read the others with liGetGrids and send them
  // back with it.
  return TQ_layerinfo_set_grid_sizes(info(li), g[0], g[1], g[2]);
}

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_liGetSpaCol(JNIEnv* env, jclass,
                                                                 jobjectArray out, jlong li) {
  return guarded([&] {
    // Two elements are needed, for the table and then the column, the order in which layersList
    // gives its pairs.
    if (const int rc = need(env, out, 2); rc != 0) return rc;
    char table[TQ_QUALIFIED_TABLE_NAME_ROOM + 1] = {};
    char column[TQ_COLUMN_NAME_ROOM + 1] = {};
    const int rc = TQ_layerinfo_get_spatial_column(info(li), table, column);
    // The || stops after a failed first store, because no further string should be made while its
    // exception is pending. If the second one fails, out[0] already holds the table.
    if (rc == 0 &&
        (!store_string(env, out, 0, field_text(table, TQ_QUALIFIED_TABLE_NAME_ROOM)) ||
         !store_string(env, out, 1, field_text(column, TQ_COLUMN_NAME_ROOM))))
      return kJniFailed;
    return rc;
  });
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_liSetSpaCol(JNIEnv* env, jclass,
                                                                 jstring table, jstring column,
                                                                 jlong li) {
  return guarded([&] {
    // Both texts must stay alive up to the set call. When both are bad, the table's code is the
    // one answered.
    const InText t(env, table), c(env, column);
    if (t.status() != 0) return t.status();
    if (c.status() != 0) return c.status();
    return TQ_layerinfo_set_spatial_column(info(li), t.get(), c.get());
  });
}

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_liGetArr(JNIEnv* env, jclass, jintArray out,
                                                              jlong li) {
  if (const int rc = need(env, out, 1); rc != 0) return rc;
  // The getter fills two values and needs a place for each, but only array_size is passed on to
  // Java.
  int32_t array_size = 0, buffer_size = 0;
  const int rc = TQ_layerinfo_get_array_size(info(li), &array_size, &buffer_size);
  if (rc == 0) env->SetIntArrayRegion(out, 0, 1, &array_size);
  return rc;
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_liSetArr(JNIEnv*, jclass, jint size,
                                                              jlong li) {
  // Sets the array size alone; the buffer size that the getter also reads has no counterpart among
  // these arguments.
  return TQ_layerinfo_set_array_size(info(li), size);
}

}  // extern "C"
