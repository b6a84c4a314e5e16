// Annotation for Java: the client's TQ_ANNO objects, made, copied, read and changed, with
// their leader and placement shapes.
#include "com_kolv_vek_client_API.h"
#include "java/jvek/jni_support.h"
#include "vekapi/tq_anno.h"
#include "vekapi/tq_api.h"

using namespace vek::jvek;

namespace {

// Number of bytes searched for the end of an annotation's text. The buffer in annoGetText is one
// char longer and zeroed, so 257 chars are set up and at most 256 reach Java.
constexpr std::size_t kTextRoom = 256;

// Java keeps an annotation as the jlong that annoNew stored, and the natives turn it back into a
// pointer here. A handle is usable from annoNew until annoFin.
TQ_ANNO* anno_of(jlong anno) { return object<TQ_ANNO>(anno); }
// Leader and placement shapes arrive as jlong handles too, so the compiler cannot notice an
// annotation handle passed here by mistake.
TQS_COMP_FEATURE* shape_of(jlong shape) { return object<TQS_COMP_FEATURE>(shape); }

// Shared body of the integer getters: get writes to a local, and out[0] changes only when get
// returns 0. After an error Java's array still holds its old value.
int one_int(JNIEnv* env, jintArray out, jlong anno, int (*get)(const TQ_ANNO*, int32_t*)) {
  // Tested before the client call: a null out gives TQ_NULL_ARGUMENT, an empty one
  // TQ_INVALID_ARGUMENT, and get is not run.
  if (const int rc = need(env, out, 1); rc != 0) return rc;
  int32_t value = 0;
  const int rc = get(anno_of(anno), &value);
  if (rc == 0) env->SetIntArrayRegion(out, 0, 1, &value);
  return rc;
}

// The same pattern for getters of two doubles. They land in out[0] and out[1] in the order of
// get's pointers; further elements of a longer array stay as they were.
int pair_out(JNIEnv* env, jdoubleArray out, jlong anno,
             int (*get)(const TQ_ANNO*, double*, double*)) {
  if (const int rc = need(env, out, 2); rc != 0) return rc;
  double v[2] = {};
  const int rc = get(anno_of(anno), &v[0], &v[1]);
  if (rc == 0) env->SetDoubleArrayRegion(out, 0, 2, v);
  return rc;
}

// Counterpart of pair_out: in[0] and in[1] become the first and second value of set, so {1.5, 2.0}
// leads to set(anno, 1.5, 2.0). An array of one element is refused before set runs.
int pair_in(JNIEnv* env, jdoubleArray in, jlong anno, int (*set)(TQ_ANNO*, double, double)) {
  if (const int rc = need(env, in, 2); rc != 0) return rc;
  double v[2] = {};
  env->GetDoubleArrayRegion(in, 0, 2, v);
  return set(anno_of(anno), v[0], v[1]);
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_annoNew(JNIEnv* env, jclass, jlongArray out) {
  if (const int rc = need(env, out, 1); rc != 0) return rc;
  TQ_ANNO* anno = nullptr;
  const int rc = TQ_anno_create(&anno);
  // The handle is stored only on success, and out was tested before the create call so that a new
  // annotation has a place to go. From here on Java owns it and must end it with annoFin.
  if (rc == 0) {
    const jlong handle = to_java(anno);
    env->SetLongArrayRegion(out, 0, 1, &handle);
  }
  return rc;
}
// The jlong on the Java side keeps its value after this call, so the caller has to drop it: the
// annotation behind it is gone.
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_annoFin(JNIEnv*, jclass, jlong anno) {
  TQ_anno_free(anno_of(anno));
  return 0;
}
// b becomes a copy of a.
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_annoCopy(JNIEnv*, jclass, jlong a, jlong b) {
  // Both annotations must exist already. The call returns only a code and hands out no new handle,
  // so a caller makes b with annoNew first.
  return TQ_anno_duplicate(anno_of(a), anno_of(b));
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_annoGetJust(JNIEnv* env, jclass,
                                                                 jintArray out, jlong anno) {
  return one_int(env, out, anno, TQ_anno_get_justification);
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_annoSetJust(JNIEnv*, jclass, jint v,
                                                                 jlong anno) {
  // v goes on unchanged, with no range test on this side, and the client's code is returned as it
  // is.
  return TQ_anno_set_justification(anno_of(anno), v);
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_annoGetLevel(JNIEnv* env, jclass,
                                                                  jintArray out, jlong anno) {
  return one_int(env, out, anno, TQ_anno_get_level);
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_annoSetLevel(JNIEnv*, jclass, jint v,
                                                                  jlong anno) {
  return TQ_anno_set_level(anno_of(anno), v);
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_annoGetSymbol(JNIEnv* env, jclass,
                                                                   jintArray out, jlong anno) {
  return one_int(env, out, anno, TQ_anno_get_symbol);
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_annoSetSymbol(JNIEnv*, jclass, jint v,
                                                                   jlong anno) {
  return TQ_anno_set_symbol(anno_of(anno), v);
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_annoGetOffset(JNIEnv* env, jclass,
                                                                   jdoubleArray out,
                                                                   jlong anno) {
  return pair_out(env, out, anno, TQ_anno_get_offset);
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_annoSetOffset(JNIEnv* env, jclass,
                                                                   jdoubleArray in, jlong anno) {
  return pair_in(env, in, anno, TQ_anno_set_offset);
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_annoGetTextSize(JNIEnv* env, jclass,
                                                                     jdoubleArray out,
                                                                     jlong anno) {
  // The text size is a pair like the offset, so out needs room for two doubles.
  return pair_out(env, out, anno, TQ_anno_get_text_size);
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_annoSetTextSize(JNIEnv* env, jclass,
                                                                     jdoubleArray in,
                                                                     jlong anno) {
  return pair_in(env, in, anno, TQ_anno_set_text_size);
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_annoGetText(JNIEnv* env, jclass,
                                                                 jobjectArray out, jlong anno) {
  return guarded([&] {
    if (const int rc = need(env, out, 1); rc != 0) return rc;
    char text[kTextRoom + 1] = {};
    const int rc = TQ_anno_get_text(anno_of(anno), text);
    // Success of the client call is not enough: making or storing the Java string can fail as
    // well, and then kJniFailed replaces rc.
    if (rc == 0 && !store_string(env, out, 0, field_text(text, kTextRoom))) return kJniFailed;
    return rc;
  });
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_annoSetText(JNIEnv* env, jclass,
                                                                 jstring text, jlong anno) {
  return guarded([&] {
    // t owns the converted text and has to live through the client call. A text holding U+0000
    // stops at the status test with TQ_INVALID_ARGUMENT, as a C string would end there early.
    const InText t(env, text);
    if (t.status() != 0) return t.status();
    return TQ_anno_set_text(anno_of(anno), t.get());
  });
}
// a is the shape, b the annotation.
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_annoGetLeader(JNIEnv*, jclass, jlong a,
                                                                   jlong b) {
  // The order turns around: Java gives the shape first, the client takes the annotation first. The
  // shape behind a must exist before the call, since no handle is passed back.
  return TQ_anno_get_leader(anno_of(b), shape_of(a));
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_annoSetLeader(JNIEnv*, jclass, jlong a,
                                                                   jlong b) {
  return TQ_anno_set_leader(anno_of(b), shape_of(a));
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_annoGetPlacement(JNIEnv*, jclass, jlong a,
                                                                      jlong b) {
  // Same turn of arguments as for the leader. Swapping a and b would still compile, both being
  // jlong.
  return TQ_anno_get_placement(anno_of(b), shape_of(a));
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_annoSetPlacement(JNIEnv*, jclass, jlong a,
                                                                      jlong b) {
  return TQ_anno_set_placement(anno_of(b), shape_of(a));
}

}  // extern "C"
