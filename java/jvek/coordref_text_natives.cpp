// Coordinate references read back and set by their texts and ranges: the system's code and
// description, the origins and units of XY, Z and measures, and the ranges they cover.
#include <vector>

#include "com_kolv_vek_client_API.h"
#include "java/jvek/jni_support.h"
#include "vekapi/tq_api.h"

using namespace vek::jvek;

namespace {

// The text and range natives share this step from Java's jlong to the client's pointer; the object
// must still be alive on the client side.
COORDREF* cref_of(jlong cref) { return object<COORDREF>(cref); }

// which 1: Z; 2: measures; any other: XY, whose units take three values and range four.
bool is_z_or_m(jint which) { return which == 1 || which == 2; }

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_crefGetCSysID(JNIEnv* env, jclass,
                                                                   jintArray out, jlong cref) {
  if (const int rc = need(env, out, 1); rc != 0) return rc;
  int32_t id = 0;
  const int rc = TQ_coordref_get_id(cref_of(cref), &id);
  // Element 0 is written only after a zero code, so a failed call leaves the caller's earlier
  // value and not the 0 that id starts with.
  if (rc == 0) env->SetIntArrayRegion(out, 0, 1, &id);
  return rc;
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_crefGetCSysDesc(JNIEnv* env, jclass,
                                                                     jobjectArray out,
                                                                     jlong cref) {
  return guarded([&] {
    if (const int rc = need(env, out, 1); rc != 0) return rc;
    // One char more than the description size, all zero, so the text has an end even if the client
    // fills the whole size. The vector keeps the buffer off the stack and frees it on each return.
    std::vector<char> text(TQ_COORDREF_DESCRIPTION_SIZE + 1, '\0');
    const int rc = TQ_coordref_get_description(cref_of(cref), text.data());
    // The client may succeed and the Java string still fail; kJniFailed tells the two apart.
    if (rc == 0 && !store_string(env, out, 0, field_text(text.data(), TQ_COORDREF_DESCRIPTION_SIZE)))
      return kJniFailed;
    return rc;
  });
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_crefSetCSysDesc(JNIEnv* env, jclass,
                                                                     jstring desc, jlong cref) {
  return guarded([&] {
    // The converted description must outlive the client call. Conversion errors return before the
    // coordinate reference is touched.
    const InText t(env, desc);
    if (t.status() != 0) return t.status();
    return TQ_coordref_set_by_description(cref_of(cref), t.get());
  });
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_crefGetUnit(JNIEnv* env, jclass, jint which,
                                                                 jdoubleArray out, jlong cref) {
  // The count must match the case chosen below: which 1 or 2 needs two doubles, which 0 or 7 falls
  // to XY and needs three.
  const jsize n = is_z_or_m(which) ? 2 : 3;
  if (const int rc = need(env, out, n); rc != 0) return rc;
  double v[3] = {};
  int rc = 0;
  switch (which) {
    case 1: rc = TQ_coordref_get_z(cref_of(cref), &v[0], &v[1]); break;
    case 2: rc = TQ_coordref_get_m(cref_of(cref), &v[0], &v[1]); break;
    default: rc = TQ_coordref_get_xy(cref_of(cref), &v[0], &v[1], &v[2]); break;
  }
  // Copies n values, not the whole of v, so for Z and measures the unused v[2] never reaches Java
  // and a two-element array is enough.
  if (rc == 0) env->SetDoubleArrayRegion(out, 0, n, v);
  return rc;
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_crefGetRange(JNIEnv* env, jclass, jint which,
                                                                  jdoubleArray out, jlong cref) {
  // A range is a low and a high value for Z or measures, but four numbers for XY, so an array
  // sized for crefGetUnit's three is too short here.
  const jsize n = is_z_or_m(which) ? 2 : 4;
  if (const int rc = need(env, out, n); rc != 0) return rc;
  double v[4] = {};
  int rc = 0;
  switch (which) {
    case 1: rc = TQ_coordref_get_z_range(cref_of(cref), &v[0], &v[1]); break;
    case 2: rc = TQ_coordref_get_m_range(cref_of(cref), &v[0], &v[1]); break;
    default: {
      TQ_ENVELOPE e{};
      rc = TQ_coordref_get_xy_envelope(cref_of(cref), &e);
      // Fixes the order Java sees: minx, miny, maxx, maxy. After an error these are copied to v as
      // well, but the test of rc below keeps them from the caller.
      v[0] = e.minx, v[1] = e.miny, v[2] = e.maxx, v[3] = e.maxy;
    }
  }
  if (rc == 0) env->SetDoubleArrayRegion(out, 0, n, v);
  return rc;
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_crefSetRange(JNIEnv* env, jclass, jint which,
                                                                  jdoubleArray in, jlong cref) {
  const jsize n = is_z_or_m(which) ? 2 : 4;
  if (const int rc = need(env, in, n); rc != 0) return rc;
  double v[4] = {};
  // in is known to hold n elements by now; asking for more than it has would raise a Java
  // exception.
  env->GetDoubleArrayRegion(in, 0, n, v);
  switch (which) {
    case 1: return TQ_coordref_set_z_by_range(cref_of(cref), v[0], v[1]);
    case 2: return TQ_coordref_set_m_by_range(cref_of(cref), v[0], v[1]);
    default: {
      // Filled by position, so the declaration order of TQ_ENVELOPE decides where each value goes.
      // It has to agree with the order crefGetRange writes if a range read there is to be set
      // again.
      const TQ_ENVELOPE e{v[0], v[1], v[2], v[3]};
      return TQ_coordref_set_xy_by_envelope(cref_of(cref), &e);
    }
  }
}

}  // extern "C"
