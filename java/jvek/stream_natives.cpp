// Streams: queries and their fetch, single rows, inserts, updates, deletes, column values of
// every type, NULLs and spatial constraints.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "com_kolv_vek_client_API.h"
#include "java/jvek/jni_support.h"
#include "vek/tqs_host.h"
#include "vekapi/tq_api.h"

using namespace vek::jvek;

namespace {

// The answer Java gets for a NULL value and after the last row.
constexpr int kNoValue = 1000;

TQ_STREAM* stream_of(jlong stream) { return object<TQ_STREAM>(stream); }
// The stream calls take the FEATURE_STRUCT inside a TQS_COMP_FEATURE, so this returns the address
// of that member, which lives only as long as the shape itself. Handle 0 must stay a null pointer,
// and taking a member's address through a null pointer would not ensure that.
FEATURE_STRUCT* shape_of(jlong shape) {
  auto* s = object<TQS_COMP_FEATURE>(shape);
  return s == nullptr ? nullptr : &s->shape;
}

// Changes only TQ_NULL_VALUE. Java therefore sees 0 with a value in out, 1000 for NULL with out
// untouched, and any other number as the engine's own status.
int value_status(int rc) { return rc == TQ_NULL_VALUE ? kNoValue : rc; }

// A getter of a scalar column value: out[0] on 0.
template <typename Value, typename Array, typename Get, typename Set>
int get_value(JNIEnv* env, jshort column, Array out, jlong stream, Get get, Set set) {
  // Value is not deducible, so the caller names it, and it must be the type that both get writes
  // and set reads. The set argument is a pointer to a JNIEnv member such as SetDoubleArrayRegion,
  // which lets one body serve the four scalar types. The room in out is checked first, so the
  // getter is not called when there is nowhere to put the result.
  if (const int rc = need(env, out, 1); rc != 0) return rc;
  Value value{};
  const int rc = get(stream_of(stream), column, &value);
  if (rc == 0) (env->*set)(out, 0, 1, &value);
  return value_status(rc);
}

// A stream call with a list of column names.
template <typename Call>
int with_columns(JNIEnv* env, jobjectArray columns, Call call) {
  return guarded([&] {
    // The list lives in this frame until call returns, so the pointers it hands out stay valid for
    // the whole engine call. The lambdas passed in convert their other texts afterwards, so a bad
    // column list is reported before a bad table name.
    InTexts c(env, columns);
    if (c.status() != 0) return c.status();
    return call(c);
  });
}

// Copies text into a fixed filter field, cut to the field's room.
template <std::size_t N>
void store_cut(char (&field)[N], const std::string& text) {
  // One byte is kept back for the terminator. With a field of 32 bytes and a text of 40, n is 31
  // and the NUL goes to field[31]; a text of 5 bytes is copied whole with the NUL at field[5]. The
  // count is in bytes, not characters.
  const std::size_t n = std::min(text.size(), N - 1);
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_streamNew(JNIEnv* env, jclass, jlong conn,
                                                               jlongArray out) {
  // The stream is made on the connection behind conn, and its handle goes to Java through out, as
  // with shapeNew.
  return new_handle<TQ_STREAM>(env, out, [&](TQ_STREAM** s) {
    return TQ_stream_create(object<TQ_CONNECTION>(conn), s);
  });
}

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_streamFin(JNIEnv*, jclass, jlong stream) {
  return TQ_stream_free(stream_of(stream));
}

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_streamClose(JNIEnv*, jclass, jboolean reset,
                                                                 jlong stream) {
  // The engine takes an int flag, so any nonzero jboolean becomes exactly 1.
  return TQ_stream_close(stream_of(stream), reset ? 1 : 0);
}

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_streamFlush(JNIEnv*, jclass, jlong stream) {
  return TQ_stream_flush_buffered_writes(stream_of(stream));
}

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_streamSetWriteMode(JNIEnv*, jclass,
                                                                        jboolean buffered,
                                                                        jlong stream) {
  return TQ_stream_set_write_mode(stream_of(stream), buffered ? 1 : 0);
}

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_streamPrepareSql(JNIEnv* env, jclass,
                                                                      jstring sql,
                                                                      jlong stream) {
  return guarded([&] {
    // The object must outlive the engine call, since get() points to text that it manages. Its
    // status is tested before the text is used; the same pattern returns in each method that takes
    // a string.
    const InText s(env, sql);
    if (s.status() != 0) return s.status();
    return TQ_stream_prepare_sql(stream_of(stream), s.get());
  });
}

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_streamQuery(JNIEnv* env, jclass,
                                                                 jobjectArray columns,
                                                                 jobjectArray tables,
                                                                 jstring where, jlong stream) {
  return with_columns(env, columns, [&](InTexts& c) {
    // Joins the tables and the where text into the one argument the query takes. It is built
    // inside the lambda so that it and the column list are both alive during the call.
    const InConstruct construct(env, tables, where);
    if (construct.status() != 0) return construct.status();
    return TQ_stream_query(stream_of(stream), c.count(), c.pointers(), construct.get());
  });
}

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_streamDelRow(JNIEnv* env, jclass,
                                                                  jstring table, jint id,
                                                                  jlong stream) {
  return guarded([&] {
    const InText t(env, table);
    if (t.status() != 0) return t.status();
    // The row is chosen by its id alone, with no where text, so this path needs no column list and
    // uses guarded directly.
    return TQ_stream_delete_row(stream_of(stream), t.get(), id);
  });
}

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_streamFetchRow(JNIEnv* env, jclass,
                                                                    jstring table, jint id,
                                                                    jobjectArray columns,
                                                                    jlong stream) {
  return with_columns(env, columns, [&](InTexts& c) {
    const InText t(env, table);
    if (t.status() != 0) return t.status();
    // Works like streamQuery but names a single row by table and id instead of a construct.
    return TQ_stream_fetch_row(stream_of(stream), t.get(), id, c.count(), c.pointers());
  });
}

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_streamInsertTable(JNIEnv* env, jclass,
                                                                       jstring table,
                                                                       jobjectArray columns,
                                                                       jlong stream) {
  return with_columns(env, columns, [&](InTexts& c) {
    const InText t(env, table);
    if (t.status() != 0) return t.status();
    // Only names pass here. The values go in through the streamSet methods, which address a column
    // by number, and streamExecute is a separate call.
    return TQ_stream_insert_table(stream_of(stream), t.get(), c.count(), c.pointers());
  });
}

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_streamUpdateTable(JNIEnv* env, jclass,
                                                                       jstring table,
                                                                       jobjectArray columns,
                                                                       jstring where,
                                                                       jlong stream) {
  return with_columns(env, columns, [&](InTexts& c) {
    // Both texts are converted before either status is read, so when both fail the table's status
    // is the one Java gets.
    const InText t(env, table), w(env, where);
    if (t.status() != 0) return t.status();
    if (w.status() != 0) return w.status();
    return TQ_stream_update_table(stream_of(stream), t.get(), c.count(), c.pointers(), w.get());
  });
}

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_streamExecute(JNIEnv*, jclass,
                                                                   jlong stream) {
  return TQ_stream_execute(stream_of(stream));
}

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_streamFetch(JNIEnv*, jclass, jlong stream) {
  const int rc = TQ_stream_fetch(stream_of(stream));
  // The end of the rows shares the number 1000 with a NULL value. Java tells them apart by the
  // method that answered: here it means no more rows, from a getter it means NULL.
  return rc == TQ_FINISHED ? kNoValue : rc;
}

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_streamColumnCount(JNIEnv* env, jclass,
                                                                       jintArray out,
                                                                       jlong stream) {
  if (const int rc = need(env, out, 1); rc != 0) return rc;
  int16_t count = 0;
  const int rc = TQ_stream_num_result_columns(stream_of(stream), &count);
  if (rc == 0) {
    // The engine writes a 16-bit count while the Java array holds 32-bit elements. The copy widens
    // it; handing over the address of count itself would make JNI read past it.
    const jint value = count;
    env->SetIntArrayRegion(out, 0, 1, &value);
  }
  return rc;
}

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_streamDescribeColumn(JNIEnv* env, jclass,
                                                                          jshort column,
                                                                          jobject list,
                                                                          jlong stream) {
  return guarded([&] {
    // The target list is checked before the engine is asked, so a list that cannot be used costs
    // no describe call.
    ListOut out(env, list);
    if (out.status() != 0) return out.status();
    TQ_COLUMN_DEF d{};
    const int rc = TQ_stream_describe_column(stream_of(stream), column, &d);
    // The column is added only after a successful describe. If adding fails, kJniFailed replaces
    // the 0, because Java would otherwise take the list as complete.
    if (rc == 0 && !add_column(out, d)) return kJniFailed;
    return rc;
  });
}

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_streamGetDouble(JNIEnv* env, jclass,
                                                                     jshort column,
                                                                     jdoubleArray out,
                                                                     jlong stream) {
  return get_value<jdouble>(env, column, out, stream, TQ_stream_get_double,
                            &JNIEnv::SetDoubleArrayRegion);
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_streamGetFloat(JNIEnv* env, jclass,
                                                                    jshort column,
                                                                    jfloatArray out,
                                                                    jlong stream) {
  return get_value<jfloat>(env, column, out, stream, TQ_stream_get_float,
                           &JNIEnv::SetFloatArrayRegion);
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_streamGetInteger(JNIEnv* env, jclass,
                                                                      jshort column,
                                                                      jintArray out,
                                                                      jlong stream) {
  // The same variable is written by the engine and read by SetIntArrayRegion, so int32_t and jint
  // have to be the same type for this to compile.
  return get_value<int32_t>(env, column, out, stream, TQ_stream_get_integer,
                            &JNIEnv::SetIntArrayRegion);
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_streamGetSmallint(JNIEnv* env, jclass,
                                                                       jshort column,
                                                                       jshortArray out,
                                                                       jlong stream) {
  return get_value<int16_t>(env, column, out, stream, TQ_stream_get_smallint,
                            &JNIEnv::SetShortArrayRegion);
}

// out[0..5]: seconds, minutes, hours, day, month (0-11), year (since 1900).
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_streamGetDate(JNIEnv* env, jclass,
                                                                   jshort column, jintArray out,
                                                                   jlong stream) {
  if (const int rc = need(env, out, 6); rc != 0) return rc;
  TQ_DATETIME t{};
  const int rc = TQ_stream_get_date(stream_of(stream), column, &t);
  if (rc == 0) {
    // For 5 March 2024, 14:30:00 the array gets 0, 30, 14, 5, 2, 124. Java has to add 1 to the
    // month and 1900 to the year. Weekday, day of the year and the daylight saving flag are not
    // handed on.
    const jint values[6] = {t.tm_sec, t.tm_min, t.tm_hour, t.tm_mday, t.tm_mon, t.tm_year};
    env->SetIntArrayRegion(out, 0, 6, values);
  }
  return value_status(rc);
}

// The value buffer has the column's size and its terminator: as long as the longest value.
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_streamGetString(JNIEnv* env, jclass,
                                                                     jshort column,
                                                                     jobjectArray out,
                                                                     jlong stream) {
  return guarded([&] {
    if (const int rc = need(env, out, 1); rc != 0) return rc;
    TQ_STREAM* s = stream_of(stream);
    TQ_COLUMN_DEF d{};
    // The getter receives no buffer length, so the size must be known from the column's
    // description before the buffer is chosen.
    if (const int rc = TQ_stream_describe_column(s, column, &d); rc != 0) return rc;
    // The value, its terminator and one more NUL that always ends the buffer.
    const std::size_t room = static_cast<std::size_t>(std::max(d.size, 0)) + 1;
    // Most of the work is to avoid a heap allocation for short columns. A size of 254 gives room
    // 255 and needs 256 bytes, which just fits; a size of 255 needs 257 and goes to the vector. A
    // negative size counts as 0, so room is at least 1.
    char small[256];
    std::vector<char> large;
    char* buffer = small;
    if (room + 1 > sizeof small) {
      large.resize(room + 1);
      buffer = large.data();
    }
    // The first NUL makes the buffer an empty text if the getter writes nothing. The second sits
    // one place beyond the value and its own terminator, so a value that fills the column still
    // ends inside the buffer.
    buffer[0] = '\0';
    buffer[room] = '\0';
    const int rc = TQ_stream_get_string(s, column, buffer);
    // The string is stored only on 0, so for NULL or an error out[0] keeps its old element. A
    // failed store must not be reported as 0, hence kJniFailed.
    if (rc == 0 && !store_terminated_string(env, out, 0, field_text(buffer, room)))
      return kJniFailed;
    return value_status(rc);
  });
}

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_streamGetBlob(JNIEnv* env, jclass,
                                                                   jshort column,
                                                                   jobjectArray out,
                                                                   jlong stream) {
  if (const int rc = need(env, out, 1); rc != 0) return rc;
  // Starts empty so that the free at the end gets a null pointer, which std::free ignores, if the
  // getter fails without setting data.
  TQ_BLOB_INFO blob{};
  int rc = TQ_stream_get_blob(stream_of(stream), column, &blob);
  if (rc == 0) {
    // A length of 0 or less yields an empty Java array with status 0. That differs from NULL,
    // which answers 1000 and leaves out[0] alone.
    const jsize n = std::max(blob.length, 0);
    jbyteArray bytes = env->NewByteArray(n);
    // NewByteArray returns null with a Java exception pending. The code sets rc instead of
    // returning here, so that the engine's buffer is still freed below.
    if (bytes == nullptr) {
      rc = kJniFailed;
    } else {
      env->SetByteArrayRegion(bytes, 0, n, reinterpret_cast<const jbyte*>(blob.data));
      env->SetObjectArrayElement(out, 0, bytes);
      env->DeleteLocalRef(bytes);
      // Storing the element can throw, for example if the array's element type does not accept a
      // byte[]. DeleteLocalRef is allowed while an exception is pending, so it may come before
      // this test.
      if (env->ExceptionCheck()) rc = kJniFailed;
    }
  }
  // The getter's buffer belongs to this method and is released on each path after the getter ran,
  // once the bytes have been copied into the Java array.
  std::free(blob.data);
  return value_status(rc);
}

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_streamGetShape(JNIEnv*, jclass, jshort column,
                                                                    jlong shape, jlong stream) {
  // The engine fills a shape that Java already holds, made for instance by shapeNew. No new handle
  // is created, and whatever the caller does with that shape later sees the fetched value.
  return value_status(TQ_stream_get_shape(stream_of(stream), column, shape_of(shape)));
}

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_streamSetDouble(JNIEnv*, jclass,
                                                                     jshort column, jdouble value,
                                                                     jlong stream) {
  // The setters take the address of the value because a null pointer in the same place means NULL,
  // which is how streamSetNull uses them.
  return TQ_stream_set_double(stream_of(stream), column, &value);
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_streamSetFloat(JNIEnv*, jclass, jshort column,
                                                                    jfloat value, jlong stream) {
  return TQ_stream_set_float(stream_of(stream), column, &value);
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_streamSetInteger(JNIEnv*, jclass,
                                                                      jshort column, jint value,
                                                                      jlong stream) {
  // The copy gives the exact pointer type the engine call wants, whatever integer type jint is on
  // the platform.
  const int32_t v = value;
  return TQ_stream_set_integer(stream_of(stream), column, &v);
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_streamSetSmallint(JNIEnv*, jclass,
                                                                       jshort column,
                                                                       jshort value,
                                                                       jlong stream) {
  const int16_t v = value;
  return TQ_stream_set_smallint(stream_of(stream), column, &v);
}

// milliseconds since 1970-01-01 00:00 UTC, truncated to whole seconds, as local time.
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_streamSetDate(JNIEnv*, jclass, jshort column,
                                                                   jlong milliseconds,
                                                                   jlong stream) {
  // Integer division drops toward zero: 1999 becomes 1, and -1500 becomes -1 rather than -2, so
  // times before 1970 are rounded up to the later second.
  const time_t seconds = static_cast<time_t>(milliseconds / 1000);
  TQS_TM local{};
  if (const int rc = TQS_localtime(&seconds, &local); rc != 0) return rc;
  // The fields are set by position, so their order must follow the declaration of TQ_DATETIME.
  // Unlike streamGetDate, this passes all nine, including the daylight saving flag that the local
  // time conversion found.
  const TQ_DATETIME t{local.tm_sec,  local.tm_min,  local.tm_hour,
                      local.tm_mday, local.tm_mon,  local.tm_year,
                      local.tm_wday, local.tm_yday, local.tm_isdst};
  return TQ_stream_set_date(stream_of(stream), column, &t);
}

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_streamSetString(JNIEnv* env, jclass,
                                                                     jshort column, jstring value,
                                                                     jlong stream) {
  return guarded([&] {
    // A null string is refused rather than stored as NULL; for that Java calls streamSetNull with
    // type 5. The int{} keeps one return type for the whole lambda.
    if (value == nullptr) return int{TQ_NULL_ARGUMENT};
    const InText v(env, value);
    if (v.status() != 0) return v.status();
    return TQ_stream_set_string(stream_of(stream), column, v.get());
  });
}

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_streamSetBlob(JNIEnv* env, jclass,
                                                                   jshort column,
                                                                   jbyteArray value,
                                                                   jlong stream) {
  if (value == nullptr) return TQ_NULL_ARGUMENT;
  // JNI may hand out a copy or the array's own memory, and either must be given back, so no return
  // may be added between here and the release.
  jbyte* bytes = env->GetByteArrayElements(value, nullptr);
  if (bytes == nullptr) return kJniFailed;
  const TQ_BLOB_INFO blob{env->GetArrayLength(value), reinterpret_cast<uint8_t*>(bytes)};
  const int rc = TQ_stream_set_blob(stream_of(stream), column, &blob);
  // Must follow the engine call, since blob.data points into these bytes. JNI_ABORT skips copying
  // them back to the Java array, as they were only read.
  env->ReleaseByteArrayElements(value, bytes, JNI_ABORT);
  return rc;
}

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_streamSetShape(JNIEnv*, jclass, jshort column,
                                                                    jlong shape, jlong stream) {
  // Without this test handle 0 would turn into a null pointer in shape_of and set the column to
  // NULL, the same call that streamSetNull makes for type 8.
  if (shape == 0) return TQ_NULL_ARGUMENT;
  return TQ_stream_set_shape(stream_of(stream), column, shape_of(shape));
}

// NULL for a column of the Java type code: 1 smallint, 2 integer, 3 float, 4 double,
// 5 string, 6 blob, 7 date, 8 shape.
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_streamSetNull(JNIEnv*, jclass, jshort column,
                                                                   jint type, jlong stream) {
  TQ_STREAM* s = stream_of(stream);
  // Each case passes a null value pointer to the setter of that type, so the code must match the
  // column as the typed setters would. An unknown code returns before the stream is touched.
  switch (type) {
    case 1: return TQ_stream_set_smallint(s, column, nullptr);
    case 2: return TQ_stream_set_integer(s, column, nullptr);
    case 3: return TQ_stream_set_float(s, column, nullptr);
    case 4: return TQ_stream_set_double(s, column, nullptr);
    case 5: return TQ_stream_set_string(s, column, nullptr);
    case 6: return TQ_stream_set_blob(s, column, nullptr);
    case 7: return TQ_stream_set_date(s, column, nullptr);
    case 8: return TQ_stream_set_shape(s, column, nullptr);
    default: return TQ_INVALID_TYPE;
  }
}

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_streamIsClosed(JNIEnv* env, jclass,
                                                                    jintArray out,
                                                                    jlong stream) {
  if (const int rc = need(env, out, 1); rc != 0) return rc;
  // Only an answer of 1 counts as open. An answer of 0 or any other number is reported as closed,
  // and the method itself still returns 0.
  const jint closed = TQ_stream_in_progress(stream_of(stream)) == 1 ? 0 : 1;
  env->SetIntArrayRegion(out, 0, 1, &closed);
  return 0;
}

// The masks of the fetched row, one per filter of the query's constraint, from out[0] on;
// out must hold them all.
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_streamSpaMasks(JNIEnv* env, jclass,
                                                                   jintArray out, jlong stream) {
  TQ_STREAM* s = stream_of(stream);
  // The count is read from the stream's current row, because out has to be checked before the
  // masks are fetched. A null stream counts as 0 here and is left to the engine call to answer.
  const jsize count = s != nullptr && s->row.mask_count > 0 ? s->row.mask_count : 0;
  if (const int rc = need(env, out, std::max<jsize>(count, 1)); rc != 0) return rc;
  return guarded([&] {
    // With three filters this holds 3 masks and out needs 3 elements. With none it still has one
    // element, so the engine gets a real pointer, and out must have one element too although
    // nothing is copied into it.
    std::vector<jint> masks(static_cast<std::size_t>(std::max<jsize>(count, 1)));
    const int rc = TQ_stream_get_spatial_masks(s, masks.data());
    if (rc == 0) env->SetIntArrayRegion(out, 0, count, masks.data());
    return rc;
  });
}

// Filter j: table and spatial column (cut to their fields), method and truth, then either
// the shape shapes[j] (isShape[j]) or the feature ids[j] of idTables[j]. A null tables array
// clears the constraints. Each array must hold an element for every filter that reads it.
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_streamSpaCon(
    JNIEnv* env, jclass, jobjectArray tables, jobjectArray columns, jintArray methods,
    jbooleanArray truths, jlongArray shapes, jobjectArray idTables, jintArray ids,
    jbooleanArray isShape, jshort searchOrder, jboolean calculateMasks, jlong stream) {
  // Decided before any other argument is looked at, so the remaining arrays may be null when
  // constraints are cleared.
  if (tables == nullptr) return TQ_stream_set_spatial_constraints(stream_of(stream), 3, 0, 0, nullptr);
  return guarded([&] {
    const InTexts t(env, tables), c(env, columns);
    if (t.status() != 0) return t.status();
    if (c.status() != 0) return c.status();
    const jsize n = t.count();
    // The number of tables sets the number of filters. Extra columns are ignored, but fewer
    // columns would make c[j] below run past the list.
    if (c.count() < n) return int{TQ_INVALID_ARGUMENT};
    // These three are read for each filter, so they need the full n elements. The casts give the
    // loop's list a single element type.
    for (jarray a : {static_cast<jarray>(methods), static_cast<jarray>(truths),
                     static_cast<jarray>(isShape)})
      if (const int rc = need(env, a, n); rc != 0) return rc;
    const auto count = static_cast<std::size_t>(n);
    // The extra element keeps data() a real pointer even when n is 0; it is never used as a
    // filter.
    std::vector<jint> method(count + 1);
    std::vector<jboolean> truth(count + 1), by_shape(count + 1);
    env->GetIntArrayRegion(methods, 0, n, method.data());
    env->GetBooleanArrayRegion(truths, 0, n, truth.data());
    env->GetBooleanArrayRegion(isShape, 0, n, by_shape.data());
    // The shapes and the id arrays are read up to the last filter that uses them.
    jsize shape_end = 0, id_end = 0;
    // The conditional picks which variable is assigned. With isShape true, false, true, shape_end
    // ends at 3 and id_end at 2, so shapes needs three elements and the id arrays two. If no
    // filter uses a kind, its end stays 0 and its arrays may be null.
    for (jsize j = 0; j < n; ++j) (by_shape[static_cast<std::size_t>(j)] ? shape_end : id_end) = j + 1;
    if (shape_end > 0)
      if (const int rc = need(env, shapes, shape_end); rc != 0) return rc;
    std::vector<jlong> shape(count + 1);
    std::vector<jint> id(count + 1);
    std::vector<std::string> id_table(count);
    if (shape_end > 0) env->GetLongArrayRegion(shapes, 0, shape_end, shape.data());
    if (id_end > 0) {
      for (jarray a : {static_cast<jarray>(idTables), static_cast<jarray>(ids)})
        if (const int rc = need(env, a, id_end); rc != 0) return rc;
      env->GetIntArrayRegion(ids, 0, id_end, id.data());
      for (jsize j = 0; j < id_end; ++j) {
        // Skipped before the element is fetched, so idTables may hold null at the places of shape
        // filters.
        if (by_shape[static_cast<std::size_t>(j)]) continue;
        auto e = static_cast<jstring>(env->GetObjectArrayElement(idTables, j));
        if (env->ExceptionCheck()) return kJniFailed;
        if (e == nullptr) return int{TQ_NULL_ARGUMENT};
        const InText text(env, e);
        // Local references otherwise last until the native method returns, so a long filter list
        // would pile them up.
        env->DeleteLocalRef(e);
        if (text.status() != 0) return text.status();
        // A copy is needed because text ends with this round, while the name is used only when the
        // filters are filled in.
        id_table[static_cast<std::size_t>(j)] = std::string(text.view());
      }
    }
    std::vector<TQ_FILTER> filters(count);
    for (std::size_t j = 0; j < count; ++j) {
      TQ_FILTER& f = filters[j];
      store_cut(f.table, t[j]);
      store_cut(f.spatial_column, c[j]);
      f.search_method = method[j];
      f.truth = truth[j] ? 1 : 0;
      if (by_shape[j]) {
        f.filter_type = TQ_FILTER_SHAPE;
        // A filter takes the whole TQS_COMP_FEATURE, not the inner shape that shape_of gives to
        // the column calls. It holds just the pointer, so the Java side must keep the shape alive
        // during the call.
        f.shape = object<TQS_COMP_FEATURE>(shape[j]);
      } else {
        f.filter_type = TQ_FILTER_FEATURE_ID;
        f.fid = id[j];
        store_cut(f.id_table, id_table[j]);
      }
    }
    // An empty tables array ends here with count 0 and a null list, like the clearing call above,
    // but with the caller's own search order and mask flag.
    return TQ_stream_set_spatial_constraints(stream_of(stream), searchOrder,
                                             calculateMasks ? 1 : 0, static_cast<int16_t>(n),
                                             filters.empty() ? nullptr : filters.data());
  });
}

}  // extern "C"
