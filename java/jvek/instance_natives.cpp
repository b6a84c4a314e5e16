// An instance for Java, without a connection: its configuration and status into the caller's
// objects, its locks, its server processes' statistics and its users as new Instance
// elements of the caller's list, and its start and control. The administrator's password is
// handed to the client library and kept nowhere.
#include <cstddef>

#include "com_kolv_vek_client_API.h"
#include "java/jvek/jni_support.h"
#include "vekapi/tq_api.h"
#include "vekapi/tq_instance.h"

using namespace vek::jvek;

namespace {

// Sets the fields of one object, each looked up by name; false when a lookup or a new
// string failed (its exception is pending).
class Fields {
 public:
  // Takes a local reference to the target's class, which the field lookups need. The target itself
  // is only borrowed and must outlive this object.
  Fields(JNIEnv* env, jobject target) : env_(env), target_(target) {
    class_ = env->GetObjectClass(target);
  }
  // Without this, read_list would leave one class reference per element until the native returns.
  // Deleting a local reference is allowed while an exception is pending.
  ~Fields() {
    if (class_ != nullptr) env_->DeleteLocalRef(class_);
  }
  // A copy would delete the same class reference twice.
  Fields(const Fields&) = delete;
  Fields& operator=(const Fields&) = delete;

  // False from the first failure on. Callers ask once at the end of a chain of setters, not after
  // each field.
  bool ok() const { return class_ != nullptr && ok_; }

  // Looks for a Java long, signature J, although the client's value has 32 bits. The sign is kept,
  // so -1 arrives as -1L. A field declared int in Java would not be found.
  Fields& number(const char* name, int32_t value) {
    if (jfieldID f = find(name, "J")) env_->SetLongField(target_, f, value);
    return *this;
  }
  // For fields declared short in Java; JNI matches the signature exactly, so a J lookup would miss
  // them.
  Fields& small(const char* name, int16_t value) {
    if (jfieldID f = find(name, "S")) env_->SetShortField(target_, f, value);
    return *this;
  }
  Fields& flag(const char* name, bool value) {
    if (jfieldID f = find(name, "Z")) env_->SetBooleanField(target_, f, value ? JNI_TRUE : JNI_FALSE);
    return *this;
  }
  // A fixed-width text field of the record, up to its first NUL.
  Fields& text(const char* name, const char* field, std::size_t room) {
    jfieldID f = find(name, "Ljava/lang/String;");
    if (f == nullptr) return *this;
    jstring s = new_string(env_, field_text(field, room));
    // The lookup worked but the string could not be made. Marking the object as failed turns the
    // remaining setters of the chain into no-ops.
    if (s == nullptr) {
      ok_ = false;
      return *this;
    }
    env_->SetObjectField(target_, f, s);
    // The target now refers to the string, so the local reference can go. A user record sets three
    // texts, so 100 users would otherwise leave 300 references behind.
    env_->DeleteLocalRef(s);
    return *this;
  }

 private:
  jfieldID find(const char* name, const char* signature) {
    // After a failure an exception is pending, and most JNI calls are not allowed then. Returning
    // null here makes each later setter skip its work.
    if (!ok()) return nullptr;
    jfieldID f = env_->GetFieldID(class_, name, signature);
    // GetFieldID has thrown by now; the flag carries that to ok(), and the exception stays for
    // Java to see.
    if (f == nullptr) ok_ = false;
    return f;
  }
  JNIEnv* env_;
  jobject target_;
  jclass class_ = nullptr;
  bool ok_ = true;
};

// The two names that the natives in this document take first. Holding them together keeps both
// converted texts alive for as long as the client call needs their pointers.
struct Names {
  Names(JNIEnv* env, jstring s, jstring i) : server(env, s), instance(env, i) {}
  // When both texts are bad, the server's code wins.
  int status() const { return server.status() != 0 ? server.status() : instance.status(); }
  const InText server, instance;
};

// The strings are names of Java fields, resolved at run time. Renaming one on the Java side still
// compiles, but then the lookup fails and the native returns kJniFailed.
void fill(Fields& f, const TQ_INSTANCE_CONFIG& c) {
  f.number("maxConnections", c.maxConnections)
      .number("maxLocks", c.maxLocks)
      .number("childTimeout", c.childTimeout)
      .number("minNetBlockSize", c.minNetBlockSize)
      .number("maxNetBlockSize", c.maxNetBlockSize)
      .number("minNetObjCount", c.minNetObjCount)
      .number("maxMemDissolve", c.maxMemDissolve)
      .number("maxBlobSize", c.maxBlobSize)
      .number("maxMemBlob", c.maxMemBlob)
      .number("autoCommitFreq", c.autoCommitFreq)
      .number("maxInitFeats", c.maxInitFeats)
      .number("maxDistinct", c.maxDistinct)
      .number("maxStreams", c.maxStreams)
      .number("maxLayers", c.maxLayers)
      .number("shapePointBufSize", c.shapePointBufSize)
      .number("attributeBufSize", c.attributeBufSize)
      .number("blobBufSize", c.blobBufSize)
      .number("maxArraySize", c.maxArraySize)
      .number("maxArrayBytes", c.maxArrayBytes)
      .number("maxTimeDiff", c.maxTimeDiff)
      .number("dbmsID", c.dbmsID)
      .text("homePath", c.homePath, sizeof c.homePath)
      .text("logPath", c.logPath, sizeof c.logPath)
      .text("tmpPath", c.tmpPath, sizeof c.tmpPath);
}

// The nested release record is flattened into the same object: bug_fix goes to the field bug,
// description to desc and release_number to release.
void fill(Fields& f, const TQ_INSTANCE_STATUS& s) {
  f.number("connections", s.connections)
      .number("systemNode", s.systemNode)
      .number("major", s.release.major)
      .number("minor", s.release.minor)
      .number("bug", s.release.bug_fix)
      .text("desc", s.release.description, sizeof s.release.description)
      .number("release", s.release.release_number);
}

void fill(Fields& f, const TQ_INSTANCE_LOCK& l) {
  // layerID is the one short among these fields; pid and lockType are longs in Java.
  f.number("pid", l.pid).small("layerID", l.layerID).number("lockType", l.lockType);
}

// The eighth number (extraCount) stays in the client.
void fill(Fields& f, const TQ_INSTANCE_STATS& s) {
  f.number("pid", s.pid)
      .number("rCount", s.rCount)
      .number("wCount", s.wCount)
      .number("opCount", s.opCount)
      .number("numLocks", s.numLocks)
      .number("fbPartial", s.fbPartial)
      .number("fbCount", s.fbCount)
      .number("fbKBytes", s.fbKBytes);
}

void fill(Fields& f, const TQ_INSTANCE_USER& u) {
  // xdrNeeded is a number in the record and a boolean in Java: 0 gives false, any other value
  // true.
  f.number("svrpid", u.svrpid)
      .number("csTime", u.csTime)
      .flag("xdrNeeded", u.xdrNeeded != 0)
      .text("sysname", u.sysname, sizeof u.sysname)
      .text("nodename", u.nodename, sizeof u.nodename)
      .text("username", u.username, sizeof u.username);
}

// One record into the caller's object.
template <typename Record>
int read_record(JNIEnv* env, jstring server, jstring instance, jobject target,
                int (*read)(const char*, const char*, Record*)) {
  // The names are converted first, so a bad text is reported even when target is null as well.
  const Names n(env, server, instance);
  if (n.status() != 0) return n.status();
  if (target == nullptr) return TQ_NULL_ARGUMENT;
  Record record{};
  const int rc = read(n.server.get(), n.instance.get(), &record);
  // Nothing has been written to the target yet, so it keeps its old contents when the client call
  // fails.
  if (rc != 0) return rc;
  Fields f(env, target);
  fill(f, record);
  // Fields are set one after another in fill's order. If one fails, those before it already hold
  // new values, so the caller should not use the object after kJniFailed.
  return f.ok() ? 0 : kJniFailed;
}

// A list of records as new objects of element_class appended to the caller's list.
template <typename Record>
int read_list(JNIEnv* env, jstring server, jstring instance, jobject list,
              const char* element_class, int (*read)(const char*, const char*, Record**, int32_t*),
              void (*release)(Record*, int32_t)) {
  const Names n(env, server, instance);
  if (n.status() != 0) return n.status();
  // Finds the list's add method and refuses a null list before the client is asked for anything.
  ListOut out(env, list);
  if (out.status() != 0) return out.status();
  // Looked up before the read, so a missing class returns while there are no records to release
  // yet.
  jclass element = env->FindClass(element_class);
  if (element == nullptr) return kJniFailed;
  Record* records = nullptr;
  int32_t count = 0;
  int rc = read(n.server.get(), n.instance.get(), &records, &count);
  if (rc == 0) {
    // With a count of 0 the loop does not run, the list stays as it was and the result is 0.
    for (int32_t k = 0; k < count; ++k) {
      // Makes the object without running a constructor, so the Java class needs none that fits.
      // Fields that fill does not set keep Java's defaults, 0, false or null.
      jobject o = env->AllocObject(element);
      if (o == nullptr) {
        rc = kJniFailed;
        break;
      }
      Fields f(env, o);
      fill(f, records[k]);
      // The half-filled object is dropped and never reaches the list. Elements appended in earlier
      // rounds remain there: if the third of five fails, the list has gained two.
      if (!f.ok()) {
        env->DeleteLocalRef(o);
        rc = kJniFailed;
        break;
      }
      if (!out.add_object(o)) {
        rc = kJniFailed;
        break;
      }
    }
    // Reached by each way out of the loop, which is why failures above use break and not return.
    // The client's array is given back with the count it came with.
    release(records, count);
  }
  // Also runs with an exception pending, which JNI permits for this call.
  env->DeleteLocalRef(element);
  return rc;
}

// Common path of shutdown, pause, resume and the two kills; only operation and pid differ. The
// operation is carried out by the client call, and its code is returned.
int control(JNIEnv* env, jstring server, jstring instance, jstring password, int32_t operation,
            int32_t pid) {
  const Names n(env, server, instance);
  if (n.status() != 0) return n.status();
  // Converted after the names passed, so a bad server or instance name returns before the password
  // is read from Java at all. p goes out of scope with this call.
  const InText p(env, password);
  if (p.status() != 0) return p.status();
  return TQ_instance_control(n.server.get(), n.instance.get(), p.get(), operation, pid);
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_instanceGetConfig(JNIEnv* env, jclass,
                                                                       jstring server,
                                                                       jstring instance,
                                                                       jobject config) {
  return guarded([&] {
    // The record type picks the fill overload, and the reader's signature must use the same type.
    // config has to be an object with the field names listed in that overload.
    return read_record<TQ_INSTANCE_CONFIG>(env, server, instance, config,
                                           TQ_instance_configuration);
  });
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_instanceGetStatus(JNIEnv* env, jclass,
                                                                       jstring server,
                                                                       jstring instance,
                                                                       jobject status) {
  return guarded([&] {
    return read_record<TQ_INSTANCE_STATUS>(env, server, instance, status, TQ_instance_status);
  });
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_instanceGetLocks(JNIEnv* env, jclass,
                                                                      jstring server,
                                                                      jstring instance,
                                                                      jobject list) {
  return guarded([&] {
    // The class name is in JNI's form, with slashes and a $ before the nested class. A mismatch
    // shows only at run time, when FindClass returns null.
    return read_list<TQ_INSTANCE_LOCK>(env, server, instance, list,
                                       "com/kolv/vek/client/Instance$Locks",
                                       TQ_instance_get_locks, TQ_instance_free_locks);
  });
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_instanceGetStats(JNIEnv* env, jclass,
                                                                      jstring server,
                                                                      jstring instance,
                                                                      jobject list) {
  return guarded([&] {
    // Reader and release function belong together: the array that the first one allocates goes to
    // the second.
    return read_list<TQ_INSTANCE_STATS>(env, server, instance, list,
                                        "com/kolv/vek/client/Instance$Statistics",
                                        TQ_instance_get_statistics, TQ_instance_free_statistics);
  });
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_instanceGetUsers(JNIEnv* env, jclass,
                                                                      jstring server,
                                                                      jstring instance,
                                                                      jobject list) {
  return guarded([&] {
    return read_list<TQ_INSTANCE_USER>(env, server, instance, list,
                                       "com/kolv/vek/client/Instance$Users",
                                       TQ_instance_get_users, TQ_instance_free_users);
  });
}
// server and instance are not the client call's: the home names the installation.
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_instanceStart(JNIEnv* env, jclass,
                                                                   jstring server,
                                                                   jstring instance,
                                                                   jstring password,
                                                                   jstring home) {
  return guarded([&] {
    // Both names are still converted, so one holding U+0000 fails the start although neither is
    // passed on.
    const Names n(env, server, instance);
    if (n.status() != 0) return n.status();
    const InText p(env, password), h(env, home);
    if (p.status() != 0) return p.status();
    if (h.status() != 0) return h.status();
    // The client takes the home first and the password second, the reverse of the order in Java's
    // parameters.
    return TQ_instance_start(h.get(), p.get());
  });
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_instanceShutdown(JNIEnv* env, jclass,
                                                                      jstring server,
                                                                      jstring instance,
                                                                      jstring password) {
  // The pid argument has no target process for this operation, so 0 fills its place, as it does
  // for pause, resume and kill all.
  return guarded([&] { return control(env, server, instance, password, TQ_INSTANCE_SHUTDOWN, 0); });
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_instancePause(JNIEnv* env, jclass,
                                                                   jstring server,
                                                                   jstring instance,
                                                                   jstring password) {
  return guarded([&] { return control(env, server, instance, password, TQ_INSTANCE_PAUSE, 0); });
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_instanceResume(JNIEnv* env, jclass,
                                                                    jstring server,
                                                                    jstring instance,
                                                                    jstring password) {
  return guarded([&] { return control(env, server, instance, password, TQ_INSTANCE_RESUME, 0); });
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_instanceKill(JNIEnv* env, jclass,
                                                                  jstring server,
                                                                  jstring instance,
                                                                  jstring password, jlong pid) {
  return guarded([&] {
    // Java carries pids as long, which matches the J fields that fill writes. A pid taken from the
    // lock, statistics or user list began as 32 bits, so it comes back to the same number here.
    return control(env, server, instance, password, TQ_INSTANCE_KILL, static_cast<int32_t>(pid));
  });
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_instanceKillAll(JNIEnv* env, jclass,
                                                                     jstring server,
                                                                     jstring instance,
                                                                     jstring password) {
  return guarded([&] { return control(env, server, instance, password, TQ_INSTANCE_KILL_ALL, 0); });
}

}  // extern "C"
