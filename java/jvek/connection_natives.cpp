// Connections: connect and release, the server's release record and its clock.
#include <cstdio>

#include "com_kolv_vek_client_API.h"
#include "java/jvek/jni_support.h"
#include "vekapi/tq_api.h"

using namespace vek::jvek;

namespace {

// Turns the jlong stored by connectionNew back into its pointer. The value is good until
// connectionFin.
TQ_CONNECTION* connection(jlong conn) { return object<TQ_CONNECTION>(conn); }

// Reads the release record and hands one of its numbers to Java.
template <typename Field>
int release_number(JNIEnv* env, jintArray out, jlong conn, Field field) {
  // An unusable out is refused before the client is asked, so a null or empty array costs no call.
  if (const int rc = need(env, out, 1); rc != 0) return rc;
  RELEASE release{};
  const int rc = TQ_connection_get_release(connection(conn), &release);
  if (rc == 0) {
    // field picks one member from the filled record. It runs only after a zero code, so a failed
    // call never passes the zeros of the empty record off as a release number.
    const jint value = field(release);
    env->SetIntArrayRegion(out, 0, 1, &value);
  }
  return rc;
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_connectionNew(JNIEnv* env, jclass,
                                                                   jstring server,
                                                                   jstring instance,
                                                                   jstring database, jstring user,
                                                                   jstring password,
                                                                   jlongArray out) {
  const int result = guarded([&] {
    // Tested before connecting, so that no connection is opened whose handle could not be stored.
    if (const int rc = need(env, out, 1); rc != 0) return rc;
    // All five texts are converted before the first status is looked at, and they stay alive until
    // the lambda returns, which covers the create call that uses their pointers.
    const InText s(env, server), i(env, instance), d(env, database), u(env, user),
        p(env, password);
    // The first failing text in the order server, instance, database, user, password decides the
    // code. A null string sets no error status in InText, so it is not refused here.
    for (const InText* t : {&s, &i, &d, &u, &p})
      if (t->status() != 0) return t->status();
    TQ_ERROR error{};
    TQ_CONNECTION* c = nullptr;
    int rc = TQ_connection_create(s.get(), i.get(), d.get(), u.get(), p.get(), &error, &c);
    if (rc != 0) return rc;
    const jlong handle = to_java(c);
    env->SetLongArrayRegion(out, 0, 1, &handle);
    // Every connection made here gets the same lock policy, and the code of this step becomes the
    // result of the whole call.
    return TQ_connection_set_concurrency(c, TQ_LOCK_WAIT_POLICY);
  });
  std::fprintf(stderr, "Java_com_kolv_vek_client_API_connectionNew: ok=%d\n", result);
  return result;
}

// The caller must not use the jlong again after this; its value in Java does not change.
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_connectionFin(JNIEnv*, jclass, jlong conn) {
  TQ_connection_free(connection(conn));
  return 0;
}

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_connectionRelMajor(JNIEnv* env, jclass,
                                                                        jintArray out,
                                                                        jlong conn) {
  // Each of the number natives fetches the whole record again and keeps one member, so reading
  // major, minor, fix and release takes four client calls.
  return release_number(env, out, conn, [](const RELEASE& r) { return r.major; });
}

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_connectionRelMinor(JNIEnv* env, jclass,
                                                                        jintArray out,
                                                                        jlong conn) {
  return release_number(env, out, conn, [](const RELEASE& r) { return r.minor; });
}

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_connectionRelFix(JNIEnv* env, jclass,
                                                                      jintArray out, jlong conn) {
  return release_number(env, out, conn, [](const RELEASE& r) { return r.bug_fix; });
}

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_connectionRelRelease(JNIEnv* env, jclass,
                                                                          jintArray out,
                                                                          jlong conn) {
  return release_number(env, out, conn, [](const RELEASE& r) { return r.release_number; });
}

// The description's bytes without its NUL, into out from element 0; an out shorter than the
// description gets nothing and TQ_INVALID_ARGUMENT.
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_connectionRelDescription(JNIEnv* env, jclass,
                                                                              jbyteArray out,
                                                                              jlong conn) {
  // Only null can be tested this early. The length needed is known once the description has been
  // read, so need runs later with the real size.
  if (out == nullptr) return TQ_NULL_ARGUMENT;
  RELEASE release{};
  const int rc = TQ_connection_get_release(connection(conn), &release);
  if (rc != 0) return rc;
  // The search for the NUL stops at the size of the field, so a description that fills it
  // completely is still read within its bounds.
  const std::string_view text = field_text(release.description, sizeof release.description);
  const auto n = static_cast<jsize>(text.size());
  // A description of 20 bytes needs an array of at least 20. In a longer one the elements from
  // index 20 on are left alone, and no NUL is added, so a zeroed array lets the caller find the
  // end.
  if (const int room = need(env, out, n); room != 0) return room;
  env->SetByteArrayRegion(out, 0, n, reinterpret_cast<const jbyte*>(text.data()));
  return 0;
}

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_connectionServerTime(JNIEnv*, jclass,
                                                                          jlong conn) {
  return TQ_connection_get_server_time(connection(conn));
}

}  // extern "C"
