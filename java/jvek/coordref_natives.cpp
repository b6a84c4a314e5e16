// Coordinate references: made and freed, a coordinate system by its code, and the origins
// and units of XY, Z and measures.
#include "com_kolv_vek_client_API.h"
#include "java/jvek/jni_support.h"
#include "vekapi/tq_api.h"

using namespace vek::jvek;

namespace {

COORDREF* cref_of(jlong cref) { return object<COORDREF>(cref); }

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_crefNew(JNIEnv* env, jclass, jlongArray out) {
  return new_handle<COORDREF>(env, out, TQ_coordref_create);
}

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_crefFin(JNIEnv*, jclass, jlong cref) {
  TQ_coordref_free(cref_of(cref));
  return 0;
}

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_crefSetCSysID(JNIEnv*, jclass, jint id,
                                                                   jlong cref) {
  return TQ_coordref_set_by_id(cref_of(cref), id);
}

// which 1: Z origin and units; 2: measure origin and units; else X and Y origins and units.
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_crefSetUnit(JNIEnv* env, jclass, jint which,
                                                                 jdoubleArray values,
                                                                 jlong cref) {
  const jsize n = which == 1 || which == 2 ? 2 : 3;
  if (const int rc = need(env, values, n); rc != 0) return rc;
  jdouble v[3] = {};
  env->GetDoubleArrayRegion(values, 0, n, v);
  switch (which) {
    case 1: return TQ_coordref_set_z(cref_of(cref), v[0], v[1]);
    case 2: return TQ_coordref_set_m(cref_of(cref), v[0], v[1]);
    default: return TQ_coordref_set_xy(cref_of(cref), v[0], v[1], v[2]);
  }
}

}  // extern "C"
