// Registrations for Java: the client's TQ_REGINFO objects, made, read and changed, and the
// table registry's calls that register, alter, describe, list and unregister tables.
#include <ctime>
#include <vector>

#include "com_kolv_vek_client_API.h"
#include "java/jvek/jni_support.h"
#include "vekapi/tq_api.h"
#include "vekapi/tq_reginfo_api.h"
#include "vekapi/tq_registration.h"

using namespace vek::jvek;

namespace {

// Bytes of text for the names and texts read out of a registration. The buffers add one byte for
// the closing zero, so a description of 64 bytes is read into 65. The client getters take no size,
// so each room must go with its own getter.
constexpr std::size_t kTableRoom = 226;
constexpr std::size_t kDescriptionRoom = 64;
constexpr std::size_t kKeywordRoom = 32;
constexpr std::size_t kColumnRoom = 32;

TQ_CONNECTION* connection(jlong conn) { return object<TQ_CONNECTION>(conn); }
// Only reinterprets Java's long. The object belongs to whoever got it from regiNew, until regiFin.
TQ_REGINFO* reginfo(jlong info) { return object<TQ_REGINFO>(info); }

// Serves the getters that share this signature; the caller chooses one by passing the function.
// The value lands in a local first and is copied to out[0] only on success, so a failed call
// leaves the array alone.
int one_int(JNIEnv* env, jintArray out, jlong info, int (*get)(const TQ_REGINFO*, int32_t*)) {
  if (const int rc = need(env, out, 1); rc != 0) return rc;
  int32_t value = 0;
  const int rc = get(reginfo(info), &value);
  if (rc == 0) env->SetIntArrayRegion(out, 0, 1, &value);
  return rc;
}

// The room must be the one that belongs to the getter passed with it, as nothing else ties the two
// together. Because it is known only at run time, the buffer is a vector and not a local array,
// and callers run this inside guarded.
int one_text(JNIEnv* env, jobjectArray out, jlong info, std::size_t room,
             int (*get)(const TQ_REGINFO*, char*)) {
  if (const int rc = need(env, out, 1); rc != 0) return rc;
  std::vector<char> buffer(room + 1, '\0');
  const int rc = get(reginfo(info), buffer.data());
  // A string that cannot be stored turns the getter's 0 into kJniFailed, so success always means
  // that out[0] was set.
  if (rc == 0 && !store_string(env, out, 0, field_text(buffer.data(), room))) return kJniFailed;
  return rc;
}

// The setter runs only on text that was converted, so a failure there leaves the registration with
// its old value.
int set_text(JNIEnv* env, jstring text, jlong info, int (*set)(TQ_REGINFO*, const char*)) {
  const InText t(env, text);
  if (t.status() != 0) return t.status();
  return set(reginfo(info), t.get());
}

// A predicate's answer as 1 or 0 in out[0]. The predicates answer 0 for an object that is
// not one as well, so the object is asked for its id first: a bad one gets that call's code
// and out[0] stays as it was.
int predicate(JNIEnv* env, jintArray out, jlong info, int (*is)(const TQ_REGINFO*)) {
  if (const int rc = need(env, out, 1); rc != 0) return rc;
  int32_t id = 0;
  if (const int rc = TQ_reginfo_get_id(reginfo(info), &id); rc != 0) return rc;
  // Reduces any nonzero answer to 1, so Java can compare with 1 directly.
  const jint value = is(reginfo(info)) != 0 ? 1 : 0;
  env->SetIntArrayRegion(out, 0, 1, &value);
  return 0;
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_regiNew(JNIEnv* env, jclass,
                                                             jlongArray out) {
  // The array is checked first, because a registration created without a place for its handle
  // could never be freed.
  if (const int rc = need(env, out, 1); rc != 0) return rc;
  TQ_REGINFO* info = nullptr;
  const int rc = TQ_reginfo_create(&info);
  if (rc == 0) {
    const jlong handle = to_java(info);
    env->SetLongArrayRegion(out, 0, 1, &handle);
  }
  return rc;
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_regiFin(JNIEnv*, jclass, jlong info) {
  // The handle is dead after this, though Java still holds the number. The 0 returned does not
  // depend on the free call.
  TQ_reginfo_free(reginfo(info));
  return 0;
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_regiGetID(JNIEnv* env, jclass,
                                                               jintArray out, jlong info) {
  return one_int(env, out, info, TQ_reginfo_get_id);
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_regiGetAccess(JNIEnv* env, jclass,
                                                                   jintArray out, jlong info) {
  return one_int(env, out, info, TQ_reginfo_get_access);
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_regiGetMinID(JNIEnv* env, jclass,
                                                                  jintArray out, jlong info) {
  return one_int(env, out, info, TQ_reginfo_get_minimum_id);
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_regiSetMinID(JNIEnv*, jclass, jlong id,
                                                                  jlong info) {
  // Java passes the id as a long here but reads it back through an int array, and the client keeps
  // 32 bits, so only values that fit in an int come back as they were given.
  return TQ_reginfo_set_minimum_id(reginfo(info), static_cast<int32_t>(id));
}
// Seconds, minutes, hours, day of the month, month (0 to 11), years since 1900.
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_regiGetRegDate(JNIEnv* env, jclass,
                                                                    jintArray out, jlong info) {
  if (const int rc = need(env, out, 6); rc != 0) return rc;
  struct tm date {};
  const int rc = TQ_reginfo_get_reg_date(reginfo(info), &date);
  if (rc == 0) {
    // The fields go over as struct tm has them, with no adjustment: a month of 2 is March, and a
    // year of 104 stands for 1900 + 104 = 2004. The Java side has to convert them. The weekday,
    // day of the year and daylight saving fields are not passed on.
    const jint fields[6] = {date.tm_sec,  date.tm_min, date.tm_hour,
                            date.tm_mday, date.tm_mon, date.tm_year};
    env->SetIntArrayRegion(out, 0, 6, fields);
  }
  return rc;
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_regiGetDescr(JNIEnv* env, jclass,
                                                                  jobjectArray out, jlong info) {
  return guarded(
      [&] { return one_text(env, out, info, kDescriptionRoom, TQ_reginfo_get_description); });
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_regiSetDescr(JNIEnv* env, jclass,
                                                                  jstring text, jlong info) {
  return guarded([&] { return set_text(env, text, info, TQ_reginfo_set_description); });
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_regiGetKeyword(JNIEnv* env, jclass,
                                                                    jobjectArray out,
                                                                    jlong info) {
  return guarded(
      [&] { return one_text(env, out, info, kKeywordRoom, TQ_reginfo_get_creation_keyword); });
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_regiSetKeyword(JNIEnv* env, jclass,
                                                                    jstring keyword,
                                                                    jlong info) {
  return guarded([&] { return set_text(env, keyword, info, TQ_reginfo_set_creation_keyword); });
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_regiGetTableName(JNIEnv* env, jclass,
                                                                      jobjectArray out,
                                                                      jlong info) {
  return guarded(
      [&] { return one_text(env, out, info, kTableRoom, TQ_reginfo_get_table_name); });
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_regiSetTableName(JNIEnv* env, jclass,
                                                                      jstring table,
                                                                      jlong info) {
  return guarded([&] { return set_text(env, table, info, TQ_reginfo_set_table_name); });
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_regiGetRowIDColName(JNIEnv* env, jclass,
                                                                         jobjectArray out,
                                                                         jlong info) {
  return guarded([&] {
    if (const int rc = need(env, out, 1); rc != 0) return rc;
    char column[kColumnRoom + 1] = {};
    int32_t type = 0;
    // The client hands out the row id column's name and type together. This native keeps the name
    // and drops the type, and regiGetRowIDColType does the reverse, so reading both from Java
    // costs two calls.
    const int rc = TQ_reginfo_get_rowid_column(reginfo(info), column, &type);
    if (rc == 0 && !store_string(env, out, 0, field_text(column, kColumnRoom))) return kJniFailed;
    return rc;
  });
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_regiGetRowIDColType(JNIEnv* env, jclass,
                                                                         jintArray out,
                                                                         jlong info) {
  if (const int rc = need(env, out, 1); rc != 0) return rc;
  char column[kColumnRoom + 1] = {};
  int32_t type = 0;
  const int rc = TQ_reginfo_get_rowid_column(reginfo(info), column, &type);
  if (rc == 0) env->SetIntArrayRegion(out, 0, 1, &type);
  return rc;
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_regiSetRowIDCol(JNIEnv* env, jclass,
                                                                     jstring column, jlong type,
                                                                     jlong info) {
  return guarded([&] {
    const InText c(env, column);
    if (c.status() != 0) return c.status();
    // Name and type are set as a pair, so to change one of them the caller must pass the other
    // again. The type comes as a long and is cut to the client's 32 bits.
    return TQ_reginfo_set_rowid_column(reginfo(info), c.get(), static_cast<int32_t>(type));
  });
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_regiIsMV(JNIEnv* env, jclass, jintArray out,
                                                              jlong info) {
  return predicate(env, out, info, TQ_reginfo_is_multiversion);
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_regiHasLayer(JNIEnv* env, jclass,
                                                                  jintArray out, jlong info) {
  return predicate(env, out, info, TQ_reginfo_has_layer);
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_regiSetMV(JNIEnv*, jclass,
                                                               jboolean multiversion,
                                                               jlong info) {
  // Writes the flag that regiIsMV reads back, given to the client as exactly 1 or 0.
  return TQ_reginfo_set_multiversion(reginfo(info), multiversion ? 1 : 0);
}

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_regsCreate(JNIEnv*, jclass, jlong conn,
                                                                jlong info) {
  // Sends the registration to the server side through the connection; the object remains Java's to
  // free with regiFin.
  return TQ_registration_create(connection(conn), reginfo(info));
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_regsAlter(JNIEnv*, jclass, jlong conn,
                                                               jlong info) {
  return TQ_registration_alter(connection(conn), reginfo(info));
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_regsDelete(JNIEnv* env, jclass, jlong conn,
                                                                jstring table) {
  return guarded([&] {
    const InText t(env, table);
    if (t.status() != 0) return t.status();
    // Takes the table's name and no registration object, so any TQ_REGINFO that Java still holds
    // for the table must be freed separately.
    return TQ_registration_delete(connection(conn), t.get());
  });
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_regsGetInfo(JNIEnv* env, jclass,
                                                                 jlong conn, jlong info,
                                                                 jstring table) {
  return guarded([&] {
    const InText t(env, table);
    if (t.status() != 0) return t.status();
    // The client fills an object that already exists, so info must come from regiNew first. The
    // Java signature has info before table, while the client wants the table first.
    return TQ_registration_get_info(connection(conn), t.get(), reginfo(info));
  });
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_regsGetInfoByID(JNIEnv*, jclass, jlong conn,
                                                                     jlong info, jlong id) {
  // Does the same as regsGetInfo with a number in place of the name. There is no text to convert,
  // so it runs without guarded.
  return TQ_registration_get_info_by_id(connection(conn), static_cast<int32_t>(id),
                                        reginfo(info));
}
// The registered tables' names into list; the result is that of the last name read, or the
// list call's when there is none. A name that cannot be read is left out.
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_regsGetInfoList(JNIEnv* env, jclass,
                                                                     jlong conn,
                                                                     jobject list) {
  return guarded([&] {
    ListOut names(env, list);
    if (names.status() != 0) return names.status();
    TQ_REGINFO** infos = nullptr;
    int32_t count = 0;
    // Not const, because the loop below reuses it for each name. On failure the native returns
    // before the loop and the free call, so both work only on an array from a successful call.
    int rc = TQ_registration_get_info_list(connection(conn), &infos, &count);
    if (rc != 0) return rc;
    bool failed = false;
    // A list that refuses a name ends the loop through the flag and not by a return, so that the
    // array is still freed. A name the client cannot give only sets rc, and the next registration
    // is tried.
    for (int32_t k = 0; k < count && !failed; ++k) {
      char table[kTableRoom + 1] = {};
      rc = TQ_reginfo_get_table_name(infos[k], table);
      if (rc == 0 && !names.add_text(field_text(table, kTableRoom))) failed = true;
    }
    // The count comes first here, the reverse of TQ_loginfo_free_list. This releases the array
    // once the names have been handed to the list, so infos must not be used below.
    TQ_registration_free_info_list(count, infos);
    return failed ? kJniFailed : rc;
  });
}

}  // extern "C"
