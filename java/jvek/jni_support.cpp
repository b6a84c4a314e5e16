/*
 * Converts strings and checks arguments between Java and the client library. Incoming strings
 * become UTF-8 held by InText, InTexts or InConstruct, whose status must be tested before their
 * contents are used. Outgoing bytes are cut at their NUL by field_text, decoded by new_string and
 * put into an array or, through ListOut, a Java list. Bad arguments give the client's own codes,
 * while a failed JNI call gives kJniFailed or false.
 */
#include "java/jvek/jni_support.h"

#include <cstring>

#include "vekapi/tq_construct.h"

namespace vek::jvek {

namespace {

// Stands in for input that has no valid code point, in both directions.
constexpr char32_t kReplacement = 0xFFFD;

// Writes one to four bytes by the size of c. U+20AC takes the third branch: 0xE2, 0x82, 0xAC.
// Callers must have replaced surrogates before.
void put_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// UTF-16 code units into UTF-8; false when a unit is U+0000.
bool encode(const jchar* units, std::size_t n, std::string& out) {
  out.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    char32_t c = units[k];
    if (c == 0) return false;
    if (c >= 0xD800 && c <= 0xDBFF && k + 1 < n && units[k + 1] >= 0xDC00 &&
        units[k + 1] <= 0xDFFF) {
      // Joins a pair into one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The
      // extra ++k skips the low half.
      c = 0x10000 + ((c - 0xD800) << 10) + (char32_t{units[k + 1]} - 0xDC00);
      ++k;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // A surrogate without its partner cannot be written in UTF-8.
      c = kReplacement;
    }
    put_utf8(out, c);
  }
  return true;
}

// The code point of a valid UTF-8 sequence at bytes[k] (k advanced past it), or U+FFFD for
// one byte that starts none (k advanced by one).
char32_t decode_one(std::string_view bytes, std::size_t& k) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = b(k);
  std::size_t length = 0;
  char32_t c = 0, least = 0;
  if (lead < 0x80) {
    ++k;
    return lead;
  }
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, c = lead & 0x1Fu, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, c = lead & 0x0Fu, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, c = lead & 0x07u, least = 0x10000;
  } else {
    ++k;
    return kReplacement;
  }
  // A sequence cut off at the end costs one byte, and decoding goes on with the next.
  if (k + length > bytes.size()) {
    ++k;
    return kReplacement;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if ((b(k + i) & 0xC0) != 0x80) {
      ++k;
      return kReplacement;
    }
    c = (c << 6) | (b(k + i) & 0x3Fu);
  }
  // Rejects overlong forms, such as E0 80 80, which yields 0 and is below 0x800, as well as
  // surrogates and values past Unicode's end.
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++k;
    return kReplacement;
  }
  k += length;
  return c;
}

// NUL counts as not plain, because NewStringUTF would stop there; such bytes take the decoding
// path.
bool plain_ascii(std::string_view bytes) {
  for (const char c : bytes)
    if (static_cast<unsigned char>(c) >= 0x80 || c == '\0') return false;
  return true;
}

}  // namespace

int need(JNIEnv* env, jarray array, jsize n) {
  if (array == nullptr) return TQ_NULL_ARGUMENT;
  return env->GetArrayLength(array) < n ? TQ_INVALID_ARGUMENT : 0;
}

InText::InText(JNIEnv* env, jstring text) {
  // Null is no error: status stays unset, and null_ records the difference from an empty string.
  if (text == nullptr) return;
  null_ = false;
  // Read before the critical section, inside which other JNI calls are not allowed.
  const jsize n = env->GetStringLength(text);
  const jchar* units = env->GetStringCritical(text, nullptr);
  if (units == nullptr) {
    status_ = kJniFailed;
    return;
  }
  bool ok = false;
  try {
    ok = encode(units, static_cast<std::size_t>(n), text_);
  } catch (const std::bad_alloc&) {
    // The string must be released before the exception leaves, or the critical section would stay
    // open.
    env->ReleaseStringCritical(text, units);
    throw;
  }
  env->ReleaseStringCritical(text, units);
  if (!ok) status_ = TQ_INVALID_ARGUMENT;
}

InTexts::InTexts(JNIEnv* env, jobjectArray texts) {
  if (texts == nullptr) {
    status_ = TQ_NULL_ARGUMENT;
    return;
  }
  const jsize n = env->GetArrayLength(texts);
  // The count is later handled as int16_t, so 32768 elements are refused.
  if (n > INT16_MAX) {
    status_ = TQ_INVALID_ARGUMENT;
    return;
  }
  texts_.reserve(static_cast<std::size_t>(n));
  for (jsize k = 0; k < n; ++k) {
    auto element = static_cast<jstring>(env->GetObjectArrayElement(texts, k));
    if (env->ExceptionCheck()) {
      status_ = kJniFailed;
      return;
    }
    if (element == nullptr) {
      status_ = TQ_NULL_ARGUMENT;
      return;
    }
    InText text(env, element);
    // Frees the reference in each round so that a long array does not fill the local reference
    // table.
    env->DeleteLocalRef(element);
    if (text.status() != 0) {
      status_ = text.status();
      return;
    }
    texts_.emplace_back(text.view());
  }
  // Taken only when texts_ is complete, since growth could move the strings and leave stale
  // pointers.
  pointers_.reserve(texts_.size());
  for (std::string& t : texts_) pointers_.push_back(t.data());
}

InConstruct::InConstruct(JNIEnv* env, jobjectArray tables, jstring where) : where_(env, where) {
  const InTexts names(env, tables);
  if ((status_ = names.status()) != 0 || (status_ = where_.status()) != 0) return;
  // A name must be shorter than the room, which leaves one byte for the NUL copied below.
  for (int16_t k = 0; k < names.count(); ++k)
    if (names[static_cast<std::size_t>(k)].size() >= TQ_CONSTRUCT_TABLE_ROOM) {
      status_ = TQ_INVALID_ARGUMENT;
      return;
    }
  if ((status_ = TQ_sql_construct_alloc(names.count(), &construct_)) != 0) return;
  construct_->num_tables = names.count();
  for (int16_t k = 0; k < names.count(); ++k) {
    const std::string& name = names[static_cast<std::size_t>(k)];
    std::memcpy(construct_->tables[k], name.c_str(), name.size() + 1);
  }
  // Borrowed from where_, which therefore has to live as long as the construct.
  construct_->where_clause = where_.data();
}

InConstruct::~InConstruct() {
  if (construct_ == nullptr) return;
  // Cleared first, so the free call never sees a buffer that where_ owns.
  construct_->where_clause = nullptr;
  TQ_sql_construct_free(construct_);
}

jstring new_string_terminated(JNIEnv* env, std::string_view bytes) {
  // Passes the view's pointer without a copy, so a NUL must follow its last byte.
  if (plain_ascii(bytes)) return env->NewStringUTF(bytes.data());
  return new_string(env, bytes);
}

jstring new_string(JNIEnv* env, std::string_view bytes) {
  if (plain_ascii(bytes)) return env->NewStringUTF(std::string(bytes).c_str());
  std::vector<jchar> units;
  units.reserve(bytes.size());
  for (std::size_t k = 0; k < bytes.size();) {
    const char32_t c = decode_one(bytes, k);
    // Java needs two units here: 0x1F600 minus 0x10000 is 0xF600, giving D83D and DE00.
    if (c >= 0x10000) {
      units.push_back(static_cast<jchar>(0xD800 + ((c - 0x10000) >> 10)));
      units.push_back(static_cast<jchar>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      units.push_back(static_cast<jchar>(c));
    }
  }
  return env->NewString(units.data(), static_cast<jsize>(units.size()));
}

namespace {

// Consumes s. A null s means the string was never made, and the array is not touched.
bool store(JNIEnv* env, jobjectArray out, jsize k, jstring s) {
  if (s == nullptr) return false;
  env->SetObjectArrayElement(out, k, s);
  env->DeleteLocalRef(s);
  return !env->ExceptionCheck();
}

}  // namespace

bool store_string(JNIEnv* env, jobjectArray out, jsize k, std::string_view bytes) {
  return store(env, out, k, new_string(env, bytes));
}

bool store_terminated_string(JNIEnv* env, jobjectArray out, jsize k, std::string_view bytes) {
  return store(env, out, k, new_string_terminated(env, bytes));
}

ListOut::ListOut(JNIEnv* env, jobject list) : env_(env), list_(list) {
  if (list == nullptr) {
    status_ = TQ_NULL_ARGUMENT;
    return;
  }
  jclass c = env->GetObjectClass(list);
  if (c == nullptr) {
    status_ = kJniFailed;
    return;
  }
  // The method ID stays usable without the class reference, as the list keeps its class loaded.
  add_ = env->GetMethodID(c, "add", "(Ljava/lang/Object;)Z");
  env->DeleteLocalRef(c);
  if (add_ == nullptr) status_ = kJniFailed;
}

// Consumes the element's reference, even when add throws. The boolean from add is ignored; only an
// exception counts as failure.
bool ListOut::add(jobject element) {
  if (element == nullptr) return false;
  env_->CallBooleanMethod(list_, add_, element);
  env_->DeleteLocalRef(element);
  return !env_->ExceptionCheck();
}

bool ListOut::add_text(std::string_view bytes) { return add(new_string(env_, bytes)); }

bool ListOut::add_integer(int32_t value) {
  // Class and constructor are looked up at the first number and reused for the rest of the list.
  if (integer_ == nullptr) {
    integer_ = env_->FindClass("java/lang/Integer");
    if (integer_ == nullptr) return false;
    integer_new_ = env_->GetMethodID(integer_, "<init>", "(I)V");
    if (integer_new_ == nullptr) return false;
  }
  return add(env_->NewObject(integer_, integer_new_, static_cast<jint>(value)));
}

bool ListOut::add_long(int32_t value) {
  if (long_ == nullptr) {
    long_ = env_->FindClass("java/lang/Long");
    if (long_ == nullptr) return false;
    long_new_ = env_->GetMethodID(long_, "<init>", "(J)V");
    if (long_new_ == nullptr) return false;
  }
  // The 32-bit value is widened with its sign into a Java Long.
  return add(env_->NewObject(long_, long_new_, static_cast<jlong>(value)));
}

std::string_view field_text(const char* field, std::size_t room) {
  // The view points into field and copies nothing, so field must outlive it. Without a NUL the
  // length is room.
  return {field, strnlen(field, room)};
}

}  // namespace vek::jvek
