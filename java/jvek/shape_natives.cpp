// Shapes: made and freed, generated as rectangles, and measured by their extent.
#include "com_kolv_vek_client_API.h"
#include "java/jvek/jni_support.h"
#include "vekapi/tq_api.h"

using namespace vek::jvek;

extern "C" {

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeNew(JNIEnv* env, jclass,
                                                              jlongArray out) {
  // The lambda only fills in the address it is given. The new shape reaches Java as a jlong in
  // out, and that number is what the other methods here take as shape.
  return new_handle<TQS_COMP_FEATURE>(
      env, out, [](TQS_COMP_FEATURE** shape) { return TQ_shape_create(nullptr, shape); });
}

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeFin(JNIEnv*, jclass, jlong shape) {
  // The free call gives no status to pass on, so the answer is 0 in every case. Java's own copy of
  // the handle keeps its old number and must not be used again.
  TQ_shape_free(object<TQS_COMP_FEATURE>(shape));
  return 0;
}

// envelope: minx, miny, maxx, maxy.
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeGenRect(JNIEnv* env, jclass,
                                                                  jdoubleArray envelope,
                                                                  jlong shape) {
  // Checked before the copy, because GetDoubleArrayRegion on a shorter array throws and would
  // leave v at zeros, which would then go on as a rectangle.
  if (const int rc = need(env, envelope, 4); rc != 0) return rc;
  jdouble v[4] = {};
  env->GetDoubleArrayRegion(envelope, 0, 4, v);
  const TQ_ENVELOPE e{v[0], v[1], v[2], v[3]};
  return TQ_shape_generate_rectangle(&e, object<TQS_COMP_FEATURE>(shape));
}

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeExtent(JNIEnv* env, jclass, jint part,
                                                                 jdoubleArray out, jlong shape) {
  if (const int rc = need(env, out, 4); rc != 0) return rc;
  TQ_ENVELOPE e{};
  const int rc = TQ_shape_get_extent(object<TQS_COMP_FEATURE>(shape), part, &e);
  // On failure out keeps its old contents, so Java must look at the status before it reads the
  // four values.
  if (rc == 0) {
    const jdouble values[4] = {e.minx, e.miny, e.maxx, e.maxy};
    env->SetDoubleArrayRegion(out, 0, 4, values);
  }
  return rc;
}

}  // extern "C"

extern "C" {

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeSetCoordRef(JNIEnv*, jclass, jlong cref,
                                                                      jlong shape) {
  return TQ_shape_set_coordref(object<TQS_COMP_FEATURE>(shape), object<const COORDREF>(cref));
}

}  // extern "C"
