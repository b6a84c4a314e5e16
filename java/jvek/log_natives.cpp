// Log files for Java: opened by name or through their descriptions (TQ_LOGINFO), filled,
// counted, combined and read back, and tied to a stream. A log file's descriptor is the
// server's 32-bit number, held by Java in a long.
#include <cstring>
#include <vector>

#include "com_kolv_vek_client_API.h"
#include "java/jvek/jni_support.h"
#include "vekapi/tq_api.h"
#include "vekapi/tq_log.h"
#include "vekapi/tq_loginfo_api.h"

using namespace vek::jvek;

namespace {

// The longest name, in bytes, taken from the client's name buffers; it serves table names as well.
// Each buffer is declared one byte larger and zero-filled, 227 bytes here, so a name that fills
// all 226 still has a zero after it. The client calls are given no size, so the room must not fall
// below what they write.
constexpr std::size_t kNameRoom = 226;
// The same rule for column names: 32 bytes of text in a buffer of 33.
constexpr std::size_t kColumnRoom = 32;

// Java's long is turned back into the client's pointer for the length of one call. Nothing here
// takes ownership, so the object stays alive until Java asks for it to be freed or closed.
TQ_CONNECTION* connection(jlong conn) { return object<TQ_CONNECTION>(conn); }
TQ_LOGINFO* loginfo(jlong info) { return object<TQ_LOGINFO>(info); }
// The opening natives widen the server's int32_t to a jlong, which keeps the sign, and this
// narrows it again, so a descriptor that came from them returns unchanged even when it is
// negative. It is a number and not a pointer, so it must never go through object<>.
int32_t descriptor(jlong log) { return static_cast<int32_t>(log); }

int open_by_name(JNIEnv* env, jlong conn, jstring logfile, jstring table, jint mode,
                 jboolean flag, jlongArray out) {
  // The out array is checked before the log is opened. The other way round, a bad array would
  // leave an open log whose descriptor nobody had received and nobody could close.
  if (const int rc = need(env, out, 1); rc != 0) return rc;
  const InText name(env, logfile), t(env, table);
  if (name.status() != 0) return name.status();
  if (t.status() != 0) return t.status();
  int32_t log = 0;
  const int rc = TQ_log_open(connection(conn), name.get(), t.get(), mode, flag ? 1 : 0, &log);
  if (rc == 0) {
    // SetLongArrayRegion reads eight bytes for an element, so the four-byte descriptor is first
    // widened into a jlong of its own. On failure out keeps what it held.
    const jlong handle = log;
    env->SetLongArrayRegion(out, 0, 1, &handle);
  }
  return rc;
}

// A count into out[0]; a negative result is the call's failure and leaves out alone.
int count_into(JNIEnv* env, jintArray out, jlong conn, jlong log,
               int (*count)(TQ_CONNECTION*, int32_t)) {
  if (const int rc = need(env, out, 1); rc != 0) return rc;
  // The client gives the count and the error code in one number, told apart by the sign. A result
  // of 12 puts 12 in out[0] and returns 0, an empty log puts 0 there and also returns 0, and a
  // negative number goes back to Java as the code.
  const int n = count(connection(conn), descriptor(log));
  if (n < 0) return n;
  const jint value = n;
  env->SetIntArrayRegion(out, 0, 1, &value);
  return 0;
}

// count ids from the start of ids; count must lie within the array.
int add_ids(JNIEnv* env, jlong conn, jlong log, jint count, jintArray ids) {
  if (ids == nullptr) return TQ_NULL_ARGUMENT;
  // The null test has to come first, because GetArrayLength may not be given a null array. An
  // array longer than count is accepted: with 10 ids and a count of 3 the first three are sent. A
  // count of 4 over 3 ids is refused here, before GetIntArrayRegion would raise a Java exception
  // for the range.
  if (count < 0 || env->GetArrayLength(ids) < count) return TQ_INVALID_ARGUMENT;
  // The ids are copied out of the Java array, so nothing in it is pinned or has to be released
  // during the client call. With a count of 0 the vector is empty and the copy is skipped, but the
  // client is still called, so the descriptor and connection get the client's own answer.
  std::vector<jint> buffer(static_cast<std::size_t>(count));
  if (count > 0) env->GetIntArrayRegion(ids, 0, count, buffer.data());
  // The cast below hands the buffer over without converting it, which works only while both types
  // have the same size. They can still be different types, since some platforms define jint as
  // long, and that is why a cast is needed at all.
  static_assert(sizeof(jint) == sizeof(int32_t));
  return TQ_log_add_id_list(connection(conn), descriptor(log), count,
                            reinterpret_cast<const int32_t*>(buffer.data()));
}

// Works on a name and not on a descriptor, so no log has to be opened through these natives first.
// The client is not called when the name cannot be converted.
int delete_log(JNIEnv* env, jlong conn, jstring name) {
  const InText n(env, name);
  if (n.status() != 0) return n.status();
  return TQ_log_delete(connection(conn), n.get());
}

// The envelope, then the lowest and highest Z: six doubles.
int extent(JNIEnv* env, jstring name, jobjectArray tables, jstring where, jdoubleArray out,
           jlong conn) {
  // All six places are demanded before any work is done, so a shorter array fails at once and is
  // never partly filled.
  if (const int rc = need(env, out, 6); rc != 0) return rc;
  const InText n(env, name);
  if (n.status() != 0) return n.status();
  // The tables and the where text become one query construct, which the client receives by
  // pointer. It is a local of this method and so outlives the call that uses it.
  const InConstruct construct(env, tables, where);
  if (construct.status() != 0) return construct.status();
  TQ_ENVELOPE envelope{};
  double low = 0, high = 0;
  const int rc =
      TQ_log_calculate_extent(connection(conn), n.get(), &envelope, &low, &high, construct.get());
  if (rc == 0) {
    // The order is fixed for the Java side: minx, miny, maxx, maxy, low, high. An envelope from
    // (0, 0) to (10, 20) with Z from 1 to 5 arrives as 0, 0, 10, 20, 1, 5. On failure none of the
    // six is written.
    const jdouble values[6] = {envelope.minx, envelope.miny, envelope.maxx,
                               envelope.maxy, low,           high};
    env->SetDoubleArrayRegion(out, 0, 6, values);
  }
  return rc;
}

// The sort's result goes to out[0] and is the native's result as well.
int sort(JNIEnv* env, jlong conn, jstring name, jintArray out) {
  if (const int rc = need(env, out, 1); rc != 0) return rc;
  const InText n(env, name);
  if (n.status() != 0) return n.status();
  // Held as a jint so that its address can go straight to SetIntArrayRegion. Unlike the other
  // helpers, this one writes out[0] for a failed client call too; only a bad array or an
  // unreadable name returns before out is touched.
  const jint rc = TQ_log_sort(connection(conn), n.get());
  env->SetIntArrayRegion(out, 0, 1, &rc);
  return rc;
}

// Both names are converted before either status is looked at, and the old name's failure is the
// one reported when both fail. The client sees the pair only when both are good.
int copy(JNIEnv* env, jlong conn, jstring old_name, jstring new_name) {
  const InText from(env, old_name), to(env, new_name);
  if (from.status() != 0) return from.status();
  if (to.status() != 0) return to.status();
  return TQ_log_copy(connection(conn), from.get(), to.get());
}

// One body for the eight natives that combine two logs into a third; they differ only in the
// operation constant they pass. The two source names keep their order on the way to the client,
// since a difference depends on which comes first.
int combine(JNIEnv* env, jlong conn, jstring name1, jstring name2, jstring result,
            int32_t operation) {
  const InText a(env, name1), b(env, name2), r(env, result);
  // The loop goes over addresses so that the texts themselves are not copied. The first failure in
  // the order name1, name2, result is returned, and the client is then not called.
  for (const InText* t : {&a, &b, &r})
    if (t->status() != 0) return t->status();
  return TQ_log_combine(connection(conn), a.get(), b.get(), r.get(), operation);
}

// The array is tested before the client is asked for a name, so no name is made that could not be
// delivered.
int make_name(JNIEnv* env, jlong conn, jobjectArray out) {
  if (const int rc = need(env, out, 1); rc != 0) return rc;
  char name[kNameRoom + 1] = {};
  const int rc = TQ_log_make_name(connection(conn), name);
  // Only a successful call's buffer is read. If the string cannot be put into the array,
  // kJniFailed replaces the client's 0, so Java does not take an unset element for a name.
  if (rc == 0 && !store_string(env, out, 0, field_text(name, kNameRoom))) return kJniFailed;
  return rc;
}

// Behind logClose, logFin, logsClose and logsFin alike, so it does not matter by which of them a
// log is closed. No record is kept here of what has been closed: each call passes the number on to
// the client.
int close_log(jlong conn, jlong log) { return TQ_log_close(connection(conn), descriptor(log)); }

// The names of a lookup's descriptions into list; the result is that of the last name read,
// or the lookup's own when it found none. A name that cannot be read is left out.
int add_names(ListOut& list, TQ_LOGINFO** infos, int32_t count, int rc) {
  // Set only when the Java list refuses a name, which ends the loop. A failure to read one name
  // from the client does not set it, and the loop goes on to the next description.
  bool failed = false;
  for (int32_t k = 0; k < count && !failed; ++k) {
    char name[kNameRoom + 1] = {};
    // rc is overwritten on each round. With three descriptions giving 0, -5 and 0, the list gets
    // the first and third names and the result is 0; with 0, 0 and -5 it gets the first two and
    // the result is -5.
    rc = TQ_loginfo_get_name(infos[k], name);
    if (rc == 0 && !list.add_text(field_text(name, kNameRoom))) failed = true;
  }
  // This helper takes over the lookup's array and releases it whether or not the list failed. That
  // is why the loop stops through a flag: a return inside it would skip this line.
  TQ_loginfo_free_list(infos, count);
  return failed ? kJniFailed : rc;
}

// A description's own code when it is not one (its predicates answer 0 for that too).
int check_info(jlong info) {
  int32_t id = 0;
  // The id is thrown away; only the call's code is wanted. It must be asked for before a predicate
  // is, as logiGetPersistence does.
  return TQ_loginfo_get_id(loginfo(info), &id);
}

// The client gives kind, table and column in one call, so a caller that wants one of them must
// still bring room for all three: kNameRoom + 1 bytes for table and kColumnRoom + 1 for column.
int target(jlong info, int32_t* kind, char* table, char* column) {
  return TQ_loginfo_get_target_object(loginfo(info), kind, table, column);
}

}  // namespace

extern "C" {

// log: by name.

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_logNew(JNIEnv* env, jclass, jlong conn,
                                                            jstring logfile, jstring table,
                                                            jint mode, jboolean flag,
                                                            jlongArray out) {
  // Natives that convert text, fill a list or use a vector do their work in a lambda handed to
  // guarded. Those that pass only numbers and handles, or write a plain number array, call
  // straight through. A native that gains a text parameter should move to the first kind.
  return guarded([&] { return open_by_name(env, conn, logfile, table, mode, flag, out); });
}
// Java finds these functions by name: package, class and method are spelled out in it. Renaming
// one, or changing its parameters without changing the Java declaration, breaks the call at run
// time and not necessarily the build.
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_logClose(JNIEnv*, jclass, jlong conn,
                                                              jlong log) {
  return close_log(conn, log);
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_logFin(JNIEnv*, jclass, jlong conn,
                                                            jlong log) {
  return close_log(conn, log);
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_logCount(JNIEnv* env, jclass, jlong conn,
                                                              jintArray out, jlong log) {
  // Here out stands before log, while logsCount has them the other way round. Both orders belong
  // to the Java declarations; count_into takes them in one order of its own.
  return count_into(env, out, conn, log, TQ_log_count);
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_logAddFeature(JNIEnv*, jclass, jlong conn,
                                                                   jlong log, jint id) {
  // A single id goes directly to the client, with no array to copy or measure. Many ids are better
  // sent through logAddFeatures, which makes one client call for the whole batch.
  return TQ_log_add_id(connection(conn), descriptor(log), id);
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_logAddFeatures(JNIEnv* env, jclass,
                                                                    jlong conn, jlong log,
                                                                    jint count, jintArray ids) {
  return guarded([&] { return add_ids(env, conn, log, count, ids); });
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_logDelete(JNIEnv* env, jclass, jlong conn,
                                                               jstring name) {
  return guarded([&] { return delete_log(env, conn, name); });
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_logExtent(JNIEnv* env, jclass, jstring name,
                                                               jobjectArray tables,
                                                               jstring where, jdoubleArray out,
                                                               jlong conn) {
  // The connection comes last in this native's Java signature, unlike its neighbours. Both it and
  // the other handles are plain longs, so the compiler would not notice two of them swapped.
  return guarded([&] { return extent(env, name, tables, where, out, conn); });
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_logSort(JNIEnv* env, jclass, jlong conn,
                                                             jstring name, jintArray out) {
  return guarded([&] { return sort(env, conn, name, out); });
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_logCopy(JNIEnv* env, jclass, jlong conn,
                                                             jstring oldName, jstring newName) {
  return guarded([&] { return copy(env, conn, oldName, newName); });
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_logIntersect(JNIEnv* env, jclass,
                                                                  jlong conn, jstring name1,
                                                                  jstring name2,
                                                                  jstring result) {
  return guarded([&] { return combine(env, conn, name1, name2, result, TQ_LOG_INTERSECTION); });
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_logUnion(JNIEnv* env, jclass, jlong conn,
                                                              jstring name1, jstring name2,
                                                              jstring result) {
  return guarded([&] { return combine(env, conn, name1, name2, result, TQ_LOG_UNION); });
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_logDifference(JNIEnv* env, jclass,
                                                                   jlong conn, jstring name1,
                                                                   jstring name2,
                                                                   jstring result) {
  return guarded([&] { return combine(env, conn, name1, name2, result, TQ_LOG_DIFFERENCE); });
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_logSymmetricalDifference(
    JNIEnv* env, jclass, jlong conn, jstring name1, jstring name2, jstring result) {
  return guarded(
      [&] { return combine(env, conn, name1, name2, result, TQ_LOG_SYMMETRIC_DIFFERENCE); });
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_logMakeName(JNIEnv* env, jclass, jlong conn,
                                                                 jobjectArray out) {
  return guarded([&] { return make_name(env, conn, out); });
}

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_streamQueryLogfile(
    JNIEnv* env, jclass, jstring name, jobjectArray columns, jobjectArray tables, jstring where,
    jlong stream) {
  return guarded([&] {
    // Name, columns and construct are converted in turn, and the first that fails ends the native
    // before the stream is touched. All are locals of the lambda, so the pointers taken from them
    // hold until the client call returns.
    const InText n(env, name);
    if (n.status() != 0) return n.status();
    InTexts c(env, columns);
    if (c.status() != 0) return c.status();
    const InConstruct construct(env, tables, where);
    if (construct.status() != 0) return construct.status();
    return TQ_stream_query_logfile(object<TQ_STREAM>(stream), n.get(), c.count(), c.pointers(),
                                   construct.get());
  });
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_streamSetLogfile(JNIEnv*, jclass,
                                                                      jlong stream, jlong log,
                                                                      jboolean flag) {
  // A jboolean is a byte, so it is turned into exactly 1 or 0 for the client's int.
  return TQ_stream_set_logfile(object<TQ_STREAM>(stream), descriptor(log), flag ? 1 : 0);
}

// logi: descriptions.

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_logiNew(JNIEnv* env, jclass,
                                                             jlongArray out) {
  // Checked before the description is created, since an object whose address could not be handed
  // over could never be freed.
  if (const int rc = need(env, out, 1); rc != 0) return rc;
  TQ_LOGINFO* info = nullptr;
  const int rc = TQ_loginfo_create(&info);
  if (rc == 0) {
    // From here Java holds the only copy of the pointer and must give it to logiFin in the end; no
    // native in this group frees it on its own.
    const jlong handle = to_java(info);
    env->SetLongArrayRegion(out, 0, 1, &handle);
  }
  return rc;
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_logiFin(JNIEnv*, jclass, jlong info) {
  // The free call's outcome is not passed on, so Java gets 0 every time. The long it holds is
  // stale afterwards and must not be given to another native.
  TQ_loginfo_free(loginfo(info));
  return 0;
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_logiGetID(JNIEnv* env, jclass,
                                                               jlongArray out, jlong info) {
  if (const int rc = need(env, out, 1); rc != 0) return rc;
  int32_t id = 0;
  const int rc = TQ_loginfo_get_id(loginfo(info), &id);
  if (rc == 0) {
    // Java takes this id as a long, so it is widened first. The registration natives hand their id
    // out in an int array instead.
    const jlong value = id;
    env->SetLongArrayRegion(out, 0, 1, &value);
  }
  return rc;
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_logiGetName(JNIEnv* env, jclass,
                                                                 jobjectArray out, jlong info) {
  return guarded([&] {
    if (const int rc = need(env, out, 1); rc != 0) return rc;
    char name[kNameRoom + 1] = {};
    const int rc = TQ_loginfo_get_name(loginfo(info), name);
    if (rc == 0 && !store_string(env, out, 0, field_text(name, kNameRoom))) return kJniFailed;
    return rc;
  });
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_logiSetName(JNIEnv* env, jclass,
                                                                 jstring name, jlong info) {
  return guarded([&] {
    const InText n(env, name);
    if (n.status() != 0) return n.status();
    return TQ_loginfo_set_name(loginfo(info), n.get());
  });
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_logiGetPersistence(JNIEnv* env, jclass,
                                                                        jintArray out,
                                                                        jlong info) {
  if (const int rc = need(env, out, 1); rc != 0) return rc;
  // Without this step a bad description would look like one that is merely not persistent, because
  // the predicate answers 0 for both. With it, Java gets the error code and out[0] is left alone.
  if (const int rc = check_info(info); rc != 0) return rc;
  // Any nonzero answer counts as yes and becomes exactly 1.
  const jint value = TQ_loginfo_is_persistent(loginfo(info)) != 0 ? 1 : 0;
  env->SetIntArrayRegion(out, 0, 1, &value);
  return 0;
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_logiSetPersistence(JNIEnv*, jclass,
                                                                        jboolean persistent,
                                                                        jlong info) {
  return TQ_loginfo_set_persistence(loginfo(info), persistent ? 1 : 0);
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_logiGetType(JNIEnv* env, jclass,
                                                                 jintArray out, jlong info) {
  if (const int rc = need(env, out, 1); rc != 0) return rc;
  int32_t kind = 0;
  // Only the kind is wanted, but the client call fills both texts as well, so both need their full
  // room. They are dropped on return.
  char table[kNameRoom + 1] = {}, column[kColumnRoom + 1] = {};
  const int rc = target(info, &kind, table, column);
  if (rc == 0) env->SetIntArrayRegion(out, 0, 1, &kind);
  return rc;
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_logiGetTableName(JNIEnv* env, jclass,
                                                                      jobjectArray out,
                                                                      jlong info) {
  return guarded([&] {
    if (const int rc = need(env, out, 1); rc != 0) return rc;
    int32_t kind = 0;
    char table[kNameRoom + 1] = {}, column[kColumnRoom + 1] = {};
    const int rc = target(info, &kind, table, column);
    // The table name is delivered whatever the kind is; only the column depends on it.
    if (rc == 0 && !store_string(env, out, 0, field_text(table, kNameRoom))) return kJniFailed;
    return rc;
  });
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_logiGetSpatialCol(JNIEnv* env, jclass,
                                                                       jobjectArray out,
                                                                       jlong info) {
  return guarded([&] {
    if (const int rc = need(env, out, 1); rc != 0) return rc;
    int32_t kind = 0;
    char table[kNameRoom + 1] = {}, column[kColumnRoom + 1] = {};
    const int rc = target(info, &kind, table, column);
    // A column is delivered only for a layer target. For another kind the native still returns 0
    // but leaves out[0] untouched, so a caller has to look at logiGetType, or at what it put in
    // the array beforehand, to tell the two apart.
    if (rc == 0 && kind == TQ_LOGINFO_TARGET_LAYER &&
        !store_string(env, out, 0, field_text(column, kColumnRoom)))
      return kJniFailed;
    return rc;
  });
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_logiSetTargetObject(JNIEnv* env, jclass,
                                                                         jint kind,
                                                                         jstring table,
                                                                         jstring column,
                                                                         jlong info) {
  return guarded([&] {
    const InText t(env, table);
    if (t.status() != 0) return t.status();
    // For a target that is not a layer the column argument is not even converted, so whatever Java
    // passed there cannot make the call fail, and the client gets a null pointer. For a layer it
    // must convert like the table name.
    if (kind != TQ_LOGINFO_TARGET_LAYER)
      return TQ_loginfo_set_target_object(loginfo(info), kind, t.get(), nullptr);
    const InText c(env, column);
    if (c.status() != 0) return c.status();
    return TQ_loginfo_set_target_object(loginfo(info), kind, t.get(), c.get());
  });
}

// logs: through descriptions.

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_logsCreate(JNIEnv*, jclass, jlong conn,
                                                                jlong info) {
  // The description is only lent to the client here; Java still has to release it with logiFin.
  return TQ_log_create(connection(conn), loginfo(info));
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_logsAlter(JNIEnv*, jclass, jlong conn,
                                                               jlong info) {
  return TQ_log_alter(connection(conn), loginfo(info));
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_logsOpen(JNIEnv* env, jclass, jlong conn,
                                                              jlong info, jint mode,
                                                              jlongArray out) {
  if (const int rc = need(env, out, 1); rc != 0) return rc;
  int32_t log = 0;
  // Does the work of logNew with a description in place of the two names. The descriptor it gives
  // is of the same sort, so the natives that add, count and close take it either way.
  const int rc = TQ_log_open_log(connection(conn), loginfo(info), mode, &log);
  if (rc == 0) {
    const jlong handle = log;
    env->SetLongArrayRegion(out, 0, 1, &handle);
  }
  return rc;
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_logsClose(JNIEnv*, jclass, jlong conn,
                                                               jlong log) {
  return close_log(conn, log);
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_logsFin(JNIEnv*, jclass, jlong conn,
                                                             jlong log) {
  return close_log(conn, log);
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_logsGetByName(JNIEnv* env, jclass,
                                                                   jlong conn, jstring name,
                                                                   jlong info) {
  return guarded([&] {
    const InText n(env, name);
    if (n.status() != 0) return n.status();
    // The client fills a description that the caller already owns, so info must come from logiNew
    // beforehand. No new object is made, and nothing has to be freed here.
    return TQ_log_get_by_name(connection(conn), n.get(), loginfo(info));
  });
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_logsGetByOwner(JNIEnv* env, jclass,
                                                                    jlong conn, jstring owner,
                                                                    jobject list) {
  return guarded([&] {
    const InText o(env, owner);
    if (o.status() != 0) return o.status();
    // The Java list is checked before the lookup, so the client does not allocate an array that
    // has nowhere to go.
    ListOut names(env, list);
    if (names.status() != 0) return names.status();
    TQ_LOGINFO** infos = nullptr;
    int32_t count = 0;
    const int rc = TQ_log_get_by_owner(connection(conn), o.get(), &infos, &count);
    if (rc != 0) return rc;
    // Only a successful lookup gets this far, and add_names both reads the array and frees it. It
    // must not be touched again after this call.
    return add_names(names, infos, count, rc);
  });
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_logsGetByTable(JNIEnv* env, jclass,
                                                                    jlong conn, jstring owner,
                                                                    jstring table,
                                                                    jobject list) {
  return guarded([&] {
    const InText o(env, owner), t(env, table);
    if (o.status() != 0) return o.status();
    if (t.status() != 0) return t.status();
    // As in logsGetByOwner, everything that can fail on the Java side is settled before the client
    // allocates its result.
    ListOut names(env, list);
    if (names.status() != 0) return names.status();
    TQ_LOGINFO** infos = nullptr;
    int32_t count = 0;
    const int rc = TQ_log_get_by_table(connection(conn), o.get(), t.get(), &infos, &count);
    if (rc != 0) return rc;
    return add_names(names, infos, count, rc);
  });
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_logsGetIDList(JNIEnv* env, jclass,
                                                                   jlong conn, jlong log,
                                                                   jint max, jobject list) {
  return guarded([&] {
    // The test comes before the buffer is sized: -1 cast to size_t and raised by 1 would wrap to
    // an empty buffer. The int{} gives this return the same type as the others, which a lambda
    // with a deduced result requires.
    if (max < 0) return int{TQ_INVALID_ARGUMENT};
    ListOut ids(env, list);
    if (ids.status() != 0) return ids.status();
    // The cast is made before the addition, so the largest jint does not overflow. The extra
    // element also means that a max of 0 still gives the client a real address.
    std::vector<int32_t> buffer(static_cast<std::size_t>(max) + 1);
    int32_t count = 0;
    const int rc = TQ_log_get_id_list(connection(conn), descriptor(log), max, &count,
                                      buffer.data());
    if (rc != 0) return rc;
    // The client's count becomes the loop's bound, so it is held to what was asked for. With a max
    // of 10 the buffer has 11 elements, and a count of 12 would read past its end.
    if (count < 0 || count > max) return int{TQ_INVALID_ARGUMENT};
    for (int32_t k = 0; k < count; ++k)
      if (!ids.add_long(buffer[static_cast<std::size_t>(k)])) return kJniFailed;
    return 0;
  });
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_logsCount(JNIEnv* env, jclass, jlong conn,
                                                               jlong log, jintArray out) {
  // The log and logs families share their helpers, so a change to count_into, add_ids, copy,
  // combine and the like reaches both sets of Java methods.
  return count_into(env, out, conn, log, TQ_log_count);
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_logsCountIDs(JNIEnv* env, jclass,
                                                                  jlong conn, jlong log,
                                                                  jintArray out) {
  // TQ_log_count_ids has the same signature as TQ_log_count and is read by the same rule: a
  // negative result is a code, anything else a count.
  return count_into(env, out, conn, log, TQ_log_count_ids);
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_logsAddFeature(JNIEnv*, jclass, jlong conn,
                                                                    jlong log, jint id) {
  return TQ_log_add_id(connection(conn), descriptor(log), id);
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_logsAddFeatures(JNIEnv* env, jclass,
                                                                     jlong conn, jlong log,
                                                                     jint count,
                                                                     jintArray ids) {
  return guarded([&] { return add_ids(env, conn, log, count, ids); });
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_logsDelete(JNIEnv* env, jclass, jlong conn,
                                                                jstring name) {
  return guarded([&] { return delete_log(env, conn, name); });
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_logsCopy(JNIEnv* env, jclass, jlong conn,
                                                              jstring oldName,
                                                              jstring newName) {
  return guarded([&] { return copy(env, conn, oldName, newName); });
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_logsExtent(JNIEnv* env, jclass,
                                                                jstring name,
                                                                jobjectArray tables,
                                                                jstring where,
                                                                jdoubleArray out, jlong conn) {
  return guarded([&] { return extent(env, name, tables, where, out, conn); });
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_logsSort(JNIEnv* env, jclass, jlong conn,
                                                              jstring name, jintArray out) {
  return guarded([&] { return sort(env, conn, name, out); });
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_logsIntersect(JNIEnv* env, jclass,
                                                                   jlong conn, jstring name1,
                                                                   jstring name2,
                                                                   jstring result) {
  return guarded([&] { return combine(env, conn, name1, name2, result, TQ_LOG_INTERSECTION); });
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_logsUnion(JNIEnv* env, jclass, jlong conn,
                                                               jstring name1, jstring name2,
                                                               jstring result) {
  return guarded([&] { return combine(env, conn, name1, name2, result, TQ_LOG_UNION); });
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_logsDifference(JNIEnv* env, jclass,
                                                                    jlong conn, jstring name1,
                                                                    jstring name2,
                                                                    jstring result) {
  return guarded([&] { return combine(env, conn, name1, name2, result, TQ_LOG_DIFFERENCE); });
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_logsSymmetricalDifference(
    JNIEnv* env, jclass, jlong conn, jstring name1, jstring name2, jstring result) {
  return guarded(
      [&] { return combine(env, conn, name1, name2, result, TQ_LOG_SYMMETRIC_DIFFERENCE); });
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_logsMakeName(JNIEnv* env, jclass,
                                                                  jlong conn,
                                                                  jobjectArray out) {
  return guarded([&] { return make_name(env, conn, out); });
}

}  // extern "C"
