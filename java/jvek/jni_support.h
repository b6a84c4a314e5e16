// What every native of the bridge shares: handles as Java longs, texts in and out, arrays
// checked before they are read or written, and the caller's lists. A JNI call that fails
// leaves its Java exception pending; the native then returns kJniFailed at once and the
// exception reaches the caller when the native returns.
#pragma once

#include <jni.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "vek/tq_column_def.h"
#include "vek/tq_wire_records.h"
#include "vek/vek_codes.h"

namespace vek::jvek {

// A JNI call failed (its exception is pending) or memory ran out.
inline constexpr int kJniFailed = TQ_CLIENT_OUT_OF_MEMORY;

// A client object as Java holds it: the whole pointer in a long.
template <typename T>
T* object(jlong value) {
  return reinterpret_cast<T*>(static_cast<std::intptr_t>(value));
}
inline jlong to_java(const void* pointer) {
  return static_cast<jlong>(reinterpret_cast<std::intptr_t>(pointer));
}

// 0 when array holds at least n elements; TQ_NULL_ARGUMENT for a null array,
// TQ_INVALID_ARGUMENT for a shorter one.
int need(JNIEnv* env, jarray array, jsize n);

// A creating call: create(&handle) made only when out has room, the new handle in out[0]
// only when it answered 0.
template <typename T, typename Create>
int new_handle(JNIEnv* env, jlongArray out, Create create) {
  if (const int rc = need(env, out, 1); rc != 0) return rc;
  T* handle = nullptr;
  const int rc = create(&handle);
  if (rc == 0) {
    const jlong value = to_java(handle);
    env->SetLongArrayRegion(out, 0, 1, &value);
  }
  return rc;
}

// Runs a native's body; running out of memory inside it answers kJniFailed.
template <typename Body>
int guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return kJniFailed;
  }
}

// A Java string as the client library's UTF-8 text (null for a null string). Java's
// characters are encoded as standard UTF-8: a supplementary character as four bytes, an
// unpaired surrogate as U+FFFD. A string holding U+0000 cannot be a C text: status() is
// TQ_INVALID_ARGUMENT then.
class InText {
 public:
  InText(JNIEnv* env, jstring text);
  const char* get() const { return null_ ? nullptr : text_.c_str(); }
  char* data() { return null_ ? nullptr : text_.data(); }
  std::string_view view() const { return text_; }
  int status() const { return status_; }

 private:
  std::string text_;
  bool null_ = true;
  int status_ = 0;
};

// The texts of a String[] and an array of pointers to them, for the client library's
// column lists. status() is TQ_NULL_ARGUMENT for a null array or element,
// TQ_INVALID_ARGUMENT for more than 32767 texts or a text with U+0000, kJniFailed when a
// JNI call failed.
class InTexts {
 public:
  InTexts(JNIEnv* env, jobjectArray texts);
  int status() const { return status_; }
  int16_t count() const { return static_cast<int16_t>(pointers_.size()); }
  char** pointers() { return pointers_.empty() ? nullptr : pointers_.data(); }
  const std::string& operator[](std::size_t k) const { return texts_[k]; }

 private:
  std::vector<std::string> texts_;
  std::vector<char*> pointers_;
  int status_ = 0;
};

// The SQL construct of a query: its tables' names copied in, its where clause pointing at a
// converted text. status() is the conversions' code, TQ_INVALID_ARGUMENT for a table name
// longer than a construct's room, or TQ_sql_construct_alloc's code.
class InConstruct {
 public:
  InConstruct(JNIEnv* env, jobjectArray tables, jstring where);
  ~InConstruct();
  InConstruct(const InConstruct&) = delete;
  InConstruct& operator=(const InConstruct&) = delete;
  int status() const { return status_; }
  const TQ_SQL_CONSTRUCT* get() const { return construct_; }

 private:
  InText where_;
  TQ_SQL_CONSTRUCT* construct_ = nullptr;
  int status_ = 0;
};

// A Java string of the bytes of a text from the client library: UTF-8 decoded, a byte that
// is not part of a valid UTF-8 sequence becoming U+FFFD. Null when the JNI call failed.
jstring new_string(JNIEnv* env, std::string_view bytes);
// The same for a text whose bytes are followed by a NUL: plain ASCII needs no copy then.
jstring new_string_terminated(JNIEnv* env, std::string_view bytes);
// Stores a new string of bytes in element k of out; false when a JNI call failed.
bool store_string(JNIEnv* env, jobjectArray out, jsize k, std::string_view bytes);
bool store_terminated_string(JNIEnv* env, jobjectArray out, jsize k, std::string_view bytes);

// The caller's list, filled through its "add" method.
class ListOut {
 public:
  ListOut(JNIEnv* env, jobject list);
  // TQ_NULL_ARGUMENT for a null list, kJniFailed when its add method was not found.
  int status() const { return status_; }
  bool add_text(std::string_view bytes);
  bool add_integer(int32_t value);
  // A 32-bit value as a java.lang.Long, sign-extended.
  bool add_long(int32_t value);
  // A Java object made by the caller; its local reference is deleted.
  bool add_object(jobject element) { return add(element); }

 private:
  bool add(jobject element);
  JNIEnv* env_;
  jobject list_;
  jmethodID add_ = nullptr;
  jclass integer_ = nullptr;
  jmethodID integer_new_ = nullptr;
  jclass long_ = nullptr;
  jmethodID long_new_ = nullptr;
  int status_ = 0;
};

// Appends a column description: its name, then Integers for type, size, decimal digits and
// nulls allowed. False when a JNI call failed.
bool add_column(ListOut& list, const TQ_COLUMN_DEF& column);

// The stored length of a text field: up to its first NUL, at most its room.
std::string_view field_text(const char* field, std::size_t room);

}  // namespace vek::jvek
