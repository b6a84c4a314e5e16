// Shapes for Java beyond a stream's needs: their properties and measures, coordinates in and
// out, figures generated, parts, islands, points and paths edited, relations tested, and the
// set operations and searches that make new shapes. Every array the client library fills is
// sized from the shape before the call, so a short Java array is refused, never overrun.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "com_kolv_vek_client_API.h"
#include "java/jvek/jni_support.h"
#include "vekapi/tq_api.h"

using namespace vek::jvek;

namespace {

using Shape = TQS_COMP_FEATURE;

// Java holds a native shape as a long, and each handle in these natives becomes a pointer here or
// through object<> directly. All handles are plain jlongs, so the compiler cannot notice two of
// them swapped; the argument order in each native has to be kept with care.
Shape* shape_of(jlong shape) { return object<Shape>(shape); }

// Only modes 1 and 2 pass through; anything else, such as 3 or -1, becomes 0 before the library
// sees it, so an unknown mode from Java is read as 0 and gives no error.
int32_t turned_mode(jint mode) { return mode == 1 || mode == 2 ? mode : 0; }

// JNI does not allow GetArrayLength on null, so the test has to come first. A null array counts as
// empty here, which means a caller that must tell null from empty has to test for null itself, as
// check_points does for xy.
jsize length(JNIEnv* env, jarray array) { return array == nullptr ? 0 : env->GetArrayLength(array); }

// Shared by area, length and 3D length, which differ only in the getter passed in. The array is
// tested before the getter runs and written only on code 0, so after a failure out[0] still holds
// what Java put there.
int one_double(JNIEnv* env, jdoubleArray out, jlong shape, jint part,
               int (*get)(const Shape*, int32_t, double*)) {
  if (const int rc = need(env, out, 1); rc != 0) return rc;
  double v = 0;
  const int rc = get(shape_of(shape), part, &v);
  if (rc == 0) env->SetDoubleArrayRegion(out, 0, 1, &v);
  return rc;
}

// The two-value form of one_double, for the Z and measure ranges. The value the getter writes
// through its first pointer goes to element 0 and the other to element 1, both in one copy, so
// Java does not see half a range.
int range(JNIEnv* env, jdoubleArray out, jlong shape, jint part,
          int (*get)(const Shape*, int32_t, double*, double*)) {
  if (const int rc = need(env, out, 2); rc != 0) return rc;
  double v[2] = {};
  const int rc = get(shape_of(shape), part, &v[0], &v[1]);
  if (rc == 0) env->SetDoubleArrayRegion(out, 0, 2, v);
  return rc;
}

// A predicate's answer as 1 or 0; a shape that is not one gets its code instead (the
// predicates answer 0 for it too).
int predicate(JNIEnv* env, jintArray out, jlong shape, int (*is)(const Shape*)) {
  if (const int rc = need(env, out, 1); rc != 0) return rc;
  int32_t type = 0;
  if (const int rc = TQ_shape_get_type(shape_of(shape), &type); rc != 0) return rc;
  // The library's answer counts as yes for any nonzero value, so 4 would also reach Java as 1.
  const jint value = is(shape_of(shape)) != 0 ? 1 : 0;
  env->SetIntArrayRegion(out, 0, 1, &value);
  return 0;
}

// A relation of b to a as a Java boolean; when either is no shape the code comes back and
// out stays as it was.
int relation(JNIEnv* env, jlong a, jbooleanArray out, jlong b,
             int (*is)(const Shape*, const Shape*)) {
  if (const int rc = need(env, out, 1); rc != 0) return rc;
  int32_t type = 0;
  // The type itself is thrown away; the call serves only to learn whether the handle is a shape.
  // Shape a is tested first, so when both are bad it is a's code that Java gets.
  if (const int rc = TQ_shape_get_type(shape_of(a), &type); rc != 0) return rc;
  if (const int rc = TQ_shape_get_type(shape_of(b), &type); rc != 0) return rc;
  // The library is asked with b first and a second, the reverse of the Java argument order. For
  // equal or disjoint the order makes no difference, but for within and containing a swap would
  // turn the question round.
  const jboolean value = is(shape_of(b), shape_of(a)) != 0 ? JNI_TRUE : JNI_FALSE;
  env->SetBooleanArrayRegion(out, 0, 1, &value);
  return 0;
}

// The points of an XY array and the Z and measures beside it (null arrays give null).
struct PointsIn {
  // These vectors own copies of the Java data, so the pointers handed to the library are good only
  // while the PointsIn object lives. An absent z or m array leaves its vector empty.
  std::vector<SG_POINT> xy;
  std::vector<double> z, m;
  int32_t count = 0;
  // A constructor cannot return a code, so it leaves one here. Users must test status before they
  // touch the vectors: after an error these are empty, while count may already be set.
  int status = 0;
  PointsIn(JNIEnv* env, jdoubleArray xys, jdoubleArray zs, jdoubleArray ms) {
    if (xys == nullptr) {
      status = TQ_NULL_ARGUMENT;
      return;
    }
    // Whole pairs only: 7 doubles give 3 points and the last one is ignored. An empty array gives
    // 0 points and no error here.
    count = env->GetArrayLength(xys) / 2;
    // Z and measure arrays may be longer than the point count but not shorter. Testing this before
    // the copies below matters, because reading a region past an array's end raises a Java
    // exception instead of giving a code.
    if ((zs != nullptr && length(env, zs) < count) || (ms != nullptr && length(env, ms) < count)) {
      status = TQ_INVALID_ARGUMENT;
      return;
    }
    // The coordinates come over as one run of doubles and are then paired up, {1, 2, 3, 4}
    // becoming (1, 2) and (3, 4), so nothing here depends on how SG_POINT is laid out in memory.
    std::vector<double> flat(static_cast<std::size_t>(count) * 2);
    env->GetDoubleArrayRegion(xys, 0, count * 2, flat.data());
    xy.resize(static_cast<std::size_t>(count));
    for (std::size_t k = 0; k < xy.size(); ++k) xy[k] = SG_POINT{flat[2 * k], flat[2 * k + 1]};
    // Copies exactly count values, so surplus elements of a longer array are left out. For a null
    // array it returns before any JNI call and the vector stays empty.
    const auto take = [&](jdoubleArray a, std::vector<double>& v) {
      if (a == nullptr) return;
      v.resize(static_cast<std::size_t>(count));
      env->GetDoubleArrayRegion(a, 0, count, v.data());
    };
    take(zs, z);
    take(ms, m);
  }
};

// A null array gives an empty vector, the same as an array of length 0. Both jint and int32_t are
// signed 32-bit integers, so the elements are copied straight into the vector.
std::vector<int32_t> ints_of(JNIEnv* env, jintArray a) {
  std::vector<int32_t> out(static_cast<std::size_t>(length(env, a)));
  if (!out.empty()) env->GetIntArrayRegion(a, 0, static_cast<jsize>(out.size()), reinterpret_cast<jint*>(out.data()));
  return out;
}

using Generator = int (*)(int32_t, int32_t, const int32_t*, const SG_POINT*, const double*,
                          const double*, Shape*);

// Common path for lines, simple lines and polygons: copy the points, copy the offsets, then call
// the generator passed in. The number of parts is the length of the offsets array, so offsets {0,
// 4} with 16 doubles in xy calls make with 8 points and 2 parts. The offsets' values are not
// looked at here; judging them is left to the library.
int generate(JNIEnv* env, jintArray offsets, jdoubleArray xy, jdoubleArray z, jdoubleArray m,
             jlong shape, Generator make) {
  // ints_of would turn a null array into zero parts, so null has to be refused before it. An empty
  // array does go through, as 0 parts.
  if (offsets == nullptr) return TQ_NULL_ARGUMENT;
  const PointsIn p(env, xy, z, m);
  if (p.status != 0) return p.status;
  const std::vector<int32_t> parts = ints_of(env, offsets);
  // Whether Z or measures exist is decided by the Java arrays, not by the vectors: data() of an
  // empty vector need not be null, so the null is passed explicitly when the array was absent.
  return make(p.count, static_cast<int32_t>(parts.size()), parts.data(), p.xy.data(),
              z == nullptr ? nullptr : p.z.data(), m == nullptr ? nullptr : p.m.data(),
              shape_of(shape));
}

// Copies n points out of the buffers into the arrays that are not null.
void points_out(JNIEnv* env, const std::vector<SG_POINT>& points, const std::vector<double>& z,
                const std::vector<double>& m, jsize n, jdoubleArray xy, jdoubleArray zs,
                jdoubleArray ms) {
  // The reverse of the pairing in PointsIn: x goes to element 2k and y to 2k + 1. The buffers may
  // hold more than n points, since the callers allocate at least one, so n and not the vector size
  // sets how much is copied.
  std::vector<double> flat(static_cast<std::size_t>(n) * 2);
  for (std::size_t k = 0; k < static_cast<std::size_t>(n); ++k)
    flat[2 * k] = points[k].x, flat[2 * k + 1] = points[k].y;
  // Writes just the first 2n elements and leaves the rest of a longer array alone. The callers run
  // check_points beforehand; with a shorter array this call would raise a Java exception after the
  // shape had already been read.
  env->SetDoubleArrayRegion(xy, 0, n * 2, flat.data());
  if (zs != nullptr) env->SetDoubleArrayRegion(zs, 0, n, z.data());
  if (ms != nullptr) env->SetDoubleArrayRegion(ms, 0, n, m.data());
}

// The arrays for the shape's n points: xy of 2n and, when given, z and m of n.
int check_points(JNIEnv* env, int32_t n, jdoubleArray xy, jdoubleArray z, jdoubleArray m) {
  // Only xy is required. A null z or m means that Java does not want those values, and it passes
  // the check below.
  if (xy == nullptr) return TQ_NULL_ARGUMENT;
  // Halving the length instead of doubling n keeps the test free of overflow, and once it passes,
  // n * 2 is known to fit an array length. For n = 3, an xy of 6 or 7 doubles is enough, while 5
  // is refused because 5 / 2 is 2.
  if (length(env, xy) / 2 < n || (z != nullptr && length(env, z) < n) ||
      (m != nullptr && length(env, m) < n))
    return TQ_INVALID_ARGUMENT;
  return 0;
}

// Works in four steps: ask the shape for its counts, test every Java array against them, read into
// native buffers, then copy to Java. The Java arrays are written only after the library read has
// succeeded, so an error code from any earlier step leaves all of them as they were.
int all_coords(JNIEnv* env, jint mode, jintArray part_offsets, jintArray subpart_offsets,
               jdoubleArray xy, jdoubleArray z, jdoubleArray m, jlong shape) {
  int32_t parts = 0, subparts = 0, n = 0;
  if (const int rc = TQ_shape_get_num_parts(shape_of(shape), &parts, &subparts); rc != 0) return rc;
  // Part 0 and subpart 0 ask for the count over the whole shape. It must cover all that
  // TQ_shape_get_all_points writes, because the buffers below are sized from it.
  if (const int rc = TQ_shape_get_num_points(shape_of(shape), 0, 0, &n); rc != 0) return rc;
  if (const int rc = check_points(env, n, xy, z, m); rc != 0) return rc;
  // Either offsets array may be null independently of the other; one that is given needs an
  // element for each part or subpart.
  if ((part_offsets != nullptr && length(env, part_offsets) < parts) ||
      (subpart_offsets != nullptr && length(env, subpart_offsets) < subparts))
    return TQ_INVALID_ARGUMENT;
  // At least one element is allocated even when a count is 0, since an empty vector's data() may
  // be null. The library thus gets a real pointer for a shape without points or parts.
  std::vector<int32_t> po(static_cast<std::size_t>(std::max(parts, 1))),
      so(static_cast<std::size_t>(std::max(subparts, 1)));
  std::vector<SG_POINT> points(static_cast<std::size_t>(std::max(n, 1)));
  std::vector<double> zs(points.size()), ms(points.size());
  // The native buffers exist in any case, but those for arrays Java left out are passed as null,
  // so the library is not asked to fill them.
  const int rc = TQ_shape_get_all_points(shape_of(shape), turned_mode(mode),
                                         part_offsets != nullptr ? po.data() : nullptr,
                                         subpart_offsets != nullptr ? so.data() : nullptr,
                                         points.data(), z != nullptr ? zs.data() : nullptr,
                                         m != nullptr ? ms.data() : nullptr);
  if (rc != 0) return rc;
  // The counts from the shape, not the buffer sizes, limit the copies: with 0 parts the buffer
  // still has one element, and nothing of it reaches Java.
  if (part_offsets != nullptr)
    env->SetIntArrayRegion(part_offsets, 0, parts, reinterpret_cast<const jint*>(po.data()));
  if (subpart_offsets != nullptr)
    env->SetIntArrayRegion(subpart_offsets, 0, subparts, reinterpret_cast<const jint*>(so.data()));
  points_out(env, points, zs, ms, n, xy, z, m);
  return 0;
}

// A list of new shapes from the client library as a new long[] in out[0]; the shapes are
// Java's from then on. On a failure the shapes are freed.
int shapes_out(JNIEnv* env, jobjectArray out, int rc, int32_t count, Shape** list) {
  // The list is released together with its shapes before the code goes back. When the call failed
  // without setting anything, count is still 0 and list still null, as search set them.
  if (rc != 0) {
    TQ_shape_free_array(list, count);
    return rc;
  }
  // A search that finds nothing is a success: count 0 makes an empty long[], and out[0] is set to
  // that array, not to null.
  jlongArray handles = env->NewLongArray(count);
  // NewLongArray returns null with an OutOfMemoryError pending. No handle has reached Java at this
  // point, so the shapes still belong to this function and have to be freed here.
  if (handles == nullptr) {
    TQ_shape_free_array(list, count);
    return kJniFailed;
  }
  for (int32_t k = 0; k < count; ++k) {
    const jlong h = to_java(list[k]);
    env->SetLongArrayRegion(handles, k, 1, &h);
  }
  // Only the array of pointers is freed, and only after the loop has read it. The shapes
  // themselves live on behind the handles; TQ_shape_free_array here would leave Java with handles
  // to freed shapes.
  std::free(list);
  env->SetObjectArrayElement(out, 0, handles);
  // The element of out now keeps the long[] reachable, so the local reference is no longer needed
  // and can be given back at once.
  env->DeleteLocalRef(handles);
  // SetObjectArrayElement has no return value and reports trouble only as a pending Java
  // exception, for instance when the array's element type cannot hold a long[]. The check turns
  // that into a code.
  return env->ExceptionCheck() ? kJniFailed : 0;
}

// A call that makes a list of new shapes, its list into out[0].
template <typename Call>
int search(JNIEnv* env, jobjectArray out, Call call) {
  // The out array is tested before the call, so no list of shapes is made that would have nowhere
  // to go.
  if (const int rc = need(env, out, 1); rc != 0) return rc;
  int32_t count = 0;
  Shape** list = nullptr;
  // The callable gets the addresses of count and list and returns the library's code. There is no
  // early return on failure, because shapes_out handles both outcomes and must also see the list
  // of a failed call to free it.
  const int rc = call(&count, &list);
  return shapes_out(env, out, rc, count, list);
}

// Point records of four doubles each, from element 4 * first on.
std::vector<TQ_SHAPE_POINT> records(JNIEnv* env, jdoubleArray points, jsize first, jsize count) {
  // A negative count, such as the -1 that record_count gives for null, would turn into a huge size
  // when cast; the clamp makes it an empty vector instead.
  std::vector<TQ_SHAPE_POINT> out(static_cast<std::size_t>(std::max<jsize>(count, 0)));
  if (!out.empty()) {
    // The doubles are copied over the records as raw memory, which works only if a record is
    // exactly four doubles with no padding. A change to the struct's size stops the build here.
    static_assert(sizeof(TQ_SHAPE_POINT) == 4 * sizeof(double));
    // Both numbers are scaled from records to doubles: first 1 and count 2 would read elements 4
    // to 11. The array must be long enough for that, which the callers establish through need or
    // record_count.
    env->GetDoubleArrayRegion(points, first * 4, count * 4, reinterpret_cast<double*>(out.data()));
  }
  return out;
}

// The number of whole point records of an array; -1 for a null array.
jsize record_count(JNIEnv* env, jdoubleArray points) {
  // Left-over doubles are dropped, so 11 doubles count as 2 records. The -1 keeps a null array
  // apart from an empty one, which gives 0.
  return points == nullptr ? -1 : env->GetArrayLength(points) / 4;
}

}  // namespace

extern "C" {

// Handles and properties.

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeCopy(JNIEnv*, jclass, jlong a, jlong b) {
  return TQ_shape_duplicate(shape_of(a), shape_of(b));
}
// Java passes the COORDREF first and the shape second, while the library takes the shape first.
// The annotation getter and setter below cross their handles in the same way.
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeGetCoordRef(JNIEnv*, jclass, jlong a,
                                                                      jlong b) {
  return TQ_shape_get_coordref(shape_of(b), object<COORDREF>(a));
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeChangeCoordRef(JNIEnv*, jclass, jlong a,
                                                                         jlong b, jlong c) {
  // Here a and c are the shapes and b is the COORDREF. The library's third argument is fixed at
  // null, so Java has no way to supply it.
  return TQ_shape_change_coordref(shape_of(a), object<COORDREF>(b), nullptr, shape_of(c));
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeGetAnno(JNIEnv*, jclass, jlong a,
                                                                  jlong b) {
  return TQ_shape_get_anno(shape_of(b), object<TQ_ANNO>(a));
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeSetAnno(JNIEnv*, jclass, jlong a,
                                                                  jlong b) {
  return TQ_shape_set_anno(shape_of(b), object<TQ_ANNO>(a));
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeGenNil(JNIEnv*, jclass, jlong shape) {
  return TQ_shape_make_nil(shape_of(shape));
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeAllPartCounts(JNIEnv* env, jclass,
                                                                        jintArray parts,
                                                                        jintArray subparts,
                                                                        jlong shape) {
  // Both arrays are tested before the shape is asked, so a short second array cannot leave the
  // first one already filled.
  if (const int rc = need(env, parts, 1); rc != 0) return rc;
  if (const int rc = need(env, subparts, 1); rc != 0) return rc;
  int32_t p = 0, s = 0;
  const int rc = TQ_shape_get_num_parts(shape_of(shape), &p, &s);
  if (rc == 0) {
    env->SetIntArrayRegion(parts, 0, 1, &p);
    env->SetIntArrayRegion(subparts, 0, 1, &s);
  }
  return rc;
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapePartCount(JNIEnv* env, jclass,
                                                                    jintArray out, jlong shape) {
  if (const int rc = need(env, out, 1); rc != 0) return rc;
  int32_t p = 0;
  // Null in place of the second pointer tells the library that the subpart count is not wanted.
  const int rc = TQ_shape_get_num_parts(shape_of(shape), &p, nullptr);
  if (rc == 0) env->SetIntArrayRegion(out, 0, 1, &p);
  return rc;
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeSubpartCount(JNIEnv* env, jclass,
                                                                       jint part, jintArray out,
                                                                       jlong shape) {
  if (const int rc = need(env, out, 1); rc != 0) return rc;
  int32_t n = 0;
  // The part number goes to the library as Java gave it. No range is tested here, and an error
  // code from the library leaves out untouched.
  const int rc = TQ_shape_get_num_subparts(shape_of(shape), part, &n);
  if (rc == 0) env->SetIntArrayRegion(out, 0, 1, &n);
  return rc;
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapePointCount(JNIEnv* env, jclass,
                                                                     jint part, jint subpart,
                                                                     jintArray out, jlong shape) {
  if (const int rc = need(env, out, 1); rc != 0) return rc;
  int32_t n = 0;
  const int rc = TQ_shape_get_num_points(shape_of(shape), part, subpart, &n);
  if (rc == 0) env->SetIntArrayRegion(out, 0, 1, &n);
  return rc;
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeType(JNIEnv* env, jclass, jintArray out,
                                                               jlong shape) {
  if (const int rc = need(env, out, 1); rc != 0) return rc;
  int32_t t = 0;
  const int rc = TQ_shape_get_type(shape_of(shape), &t);
  if (rc == 0) env->SetIntArrayRegion(out, 0, 1, &t);
  return rc;
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeIs3D(JNIEnv* env, jclass, jintArray out,
                                                               jlong shape) {
  // The three property tests answer with 1 or 0 in an int array, unlike the relation tests further
  // down, which fill a boolean array.
  return predicate(env, out, shape, TQ_shape_is_3D);
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeIsMeas(JNIEnv* env, jclass,
                                                                 jintArray out, jlong shape) {
  return predicate(env, out, shape, TQ_shape_is_measured);
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeIsAnno(JNIEnv* env, jclass,
                                                                 jintArray out, jlong shape) {
  return predicate(env, out, shape, TQ_shape_has_anno);
}

// Measures.

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeArea(JNIEnv* env, jclass, jint part,
                                                               jdoubleArray out, jlong shape) {
  return one_double(env, out, shape, part, TQ_shape_get_area);
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeLength(JNIEnv* env, jclass, jint part,
                                                                 jdoubleArray out, jlong shape) {
  return one_double(env, out, shape, part, TQ_shape_get_length);
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shape3dLength(JNIEnv* env, jclass, jint part,
                                                                   jdoubleArray out,
                                                                   jlong shape) {
  return one_double(env, out, shape, part, TQ_shape_get_3D_length);
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeZRange(JNIEnv* env, jclass, jint part,
                                                                 jdoubleArray out, jlong shape) {
  return range(env, out, shape, part, TQ_shape_get_Zrange);
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeMRange(JNIEnv* env, jclass, jint part,
                                                                 jdoubleArray out, jlong shape) {
  return range(env, out, shape, part, TQ_shape_get_Mrange);
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeLabel(JNIEnv* env, jclass,
                                                                jdoubleArray out, jlong shape) {
  // Two elements are needed because the label point is returned as x in element 0 and y in element
  // 1.
  if (const int rc = need(env, out, 2); rc != 0) return rc;
  SG_POINT p{};
  const int rc = TQ_shape_generate_label_point(shape_of(shape), &p);
  if (rc == 0) {
    const double v[2] = {p.x, p.y};
    env->SetDoubleArrayRegion(out, 0, 2, v);
  }
  return rc;
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeDistance(JNIEnv* env, jclass, jlong a,
                                                                   jboolean flag,
                                                                   jdoubleArray out, jlong b) {
  if (const int rc = need(env, out, 1); rc != 0) return rc;
  double d = 0;
  // Shape b goes first and a second, as in relation. The Java boolean is turned into 1 or 0 for
  // the library's last argument.
  const int rc = TQ_shape_calculate_distance(shape_of(b), shape_of(a), &d, flag ? 1 : 0);
  if (rc == 0) env->SetDoubleArrayRegion(out, 0, 1, &d);
  return rc;
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeFindRel(JNIEnv* env, jclass, jlong a,
                                                                  jintArray out, jlong b) {
  if (const int rc = need(env, out, 1); rc != 0) return rc;
  int32_t r = 0;
  // Unlike the yes or no relations, this one hands the library's integer to Java unchanged, in an
  // int array. The shapes are again passed with b first.
  const int rc = TQ_shape_find_relation(shape_of(b), shape_of(a), &r);
  if (rc == 0) env->SetIntArrayRegion(out, 0, 1, &r);
  return rc;
}

// Coordinates out.

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeAllCoordsAndOffsets(
    JNIEnv* env, jclass, jint mode, jintArray partOffsets, jintArray subpartOffsets,
    jdoubleArray xy, jdoubleArray z, jdoubleArray m, jlong shape) {
  // all_coords allocates vectors, which can throw, and a C++ exception must not leave a native
  // method for the JVM. The natives here that build vectors therefore run their body through
  // guarded, while those with only fixed local arrays do not.
  return guarded([&] { return all_coords(env, mode, partOffsets, subpartOffsets, xy, z, m, shape); });
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeAllCoords(JNIEnv* env, jclass, jint mode,
                                                                    jdoubleArray xy,
                                                                    jdoubleArray z,
                                                                    jdoubleArray m,
                                                                    jlong shape) {
  // The same read as shapeAllCoordsAndOffsets. Null offsets arrays skip both their length test and
  // their copy.
  return guarded([&] { return all_coords(env, mode, nullptr, nullptr, xy, z, m, shape); });
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeCoords(JNIEnv* env, jclass, jint part,
                                                                 jint mode, jdoubleArray xy,
                                                                 jdoubleArray z, jdoubleArray m,
                                                                 jlong shape) {
  return guarded([&] {
    int32_t n = 0;
    // The one-part counterpart of all_coords: this count covers a single part, so Java's arrays
    // need room for that part's points only and not for the whole shape's.
    if (const int rc = TQ_shape_get_num_points(shape_of(shape), part, 0, &n); rc != 0) return rc;
    if (const int rc = check_points(env, n, xy, z, m); rc != 0) return rc;
    std::vector<SG_POINT> points(static_cast<std::size_t>(std::max(n, 1)));
    std::vector<double> zs(points.size()), ms(points.size());
    const int rc = TQ_shape_get_points(shape_of(shape), part, turned_mode(mode), 0, points.data(),
                                       z != nullptr ? zs.data() : nullptr,
                                       m != nullptr ? ms.data() : nullptr);
    // As in all_coords, the Java arrays change only when the read succeeded.
    if (rc == 0) points_out(env, points, zs, ms, n, xy, z, m);
    return rc;
  });
}

// Generating shapes.

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeGenPoint(JNIEnv* env, jclass,
                                                                   jdoubleArray xy,
                                                                   jdoubleArray z,
                                                                   jdoubleArray m, jlong shape) {
  return guarded([&] {
    // Points have no parts array, so this native builds PointsIn itself instead of going through
    // generate. The point count comes from the xy length: 6 doubles pass 3 points to a single
    // call.
    const PointsIn p(env, xy, z, m);
    if (p.status != 0) return p.status;
    return TQ_shape_generate_point(p.count, p.xy.data(), z == nullptr ? nullptr : p.z.data(),
                                   m == nullptr ? nullptr : p.m.data(), shape_of(shape));
  });
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeGenLine(JNIEnv* env, jclass,
                                                                  jintArray partOffsets,
                                                                  jdoubleArray xy,
                                                                  jdoubleArray z,
                                                                  jdoubleArray m, jlong shape) {
  // The offsets array is required even for a line of one part; an array with a single element then
  // gives a part count of 1.
  return guarded([&] { return generate(env, partOffsets, xy, z, m, shape, TQ_shape_generate_line); });
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeGenSimpleLine(JNIEnv* env, jclass,
                                                                        jintArray partOffsets,
                                                                        jdoubleArray xy,
                                                                        jdoubleArray z,
                                                                        jdoubleArray m,
                                                                        jlong shape) {
  return guarded(
      [&] { return generate(env, partOffsets, xy, z, m, shape, TQ_shape_generate_simple_line); });
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeGenPolygon(JNIEnv* env, jclass,
                                                                     jintArray partOffsets,
                                                                     jdoubleArray xy,
                                                                     jdoubleArray z,
                                                                     jdoubleArray m,
                                                                     jlong shape) {
  return guarded(
      [&] { return generate(env, partOffsets, xy, z, m, shape, TQ_shape_generate_polygon); });
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeGenCircle(JNIEnv* env, jclass,
                                                                    jdoubleArray v, jint k,
                                                                    jlong shape) {
  // The array packs the centre and one further double, so {10, 20, 5} reaches the library as the
  // point (10, 20) and the value 5. Elements after the third are ignored.
  if (const int rc = need(env, v, 3); rc != 0) return rc;
  double d[3] = {};
  env->GetDoubleArrayRegion(v, 0, 3, d);
  return TQ_shape_generate_circle(SG_POINT{d[0], d[1]}, d[2], k, shape_of(shape));
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeGenEllipse(JNIEnv* env, jclass,
                                                                     jdoubleArray v, jint k,
                                                                     jlong shape) {
  // Five doubles: the first two form the centre, and the other three follow as separate arguments
  // in array order.
  if (const int rc = need(env, v, 5); rc != 0) return rc;
  double d[5] = {};
  env->GetDoubleArrayRegion(v, 0, 5, d);
  return TQ_shape_generate_ellipse(SG_POINT{d[0], d[1]}, d[2], d[3], d[4], k, shape_of(shape));
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeGenBuffer(JNIEnv*, jclass, jlong a,
                                                                    jdouble d, jint k, jlong b) {
  return TQ_shape_generate_buffer(shape_of(a), d, k, shape_of(b));
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeGenHull(JNIEnv*, jclass, jlong a,
                                                                  jlong b) {
  return TQ_shape_generate_convex_hull(shape_of(a), shape_of(b));
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeGenFromPart(JNIEnv*, jclass, jlong a,
                                                                      jint part, jlong b) {
  return TQ_shape_generate_from_part(shape_of(a), part, shape_of(b));
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeAsPoint(JNIEnv*, jclass, jlong a,
                                                                  jlong b) {
  return TQ_shape_as_point(shape_of(a), shape_of(b));
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeAsLine(JNIEnv*, jclass, jlong a, jlong b) {
  return TQ_shape_as_line(shape_of(a), shape_of(b));
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeAsSimpleLine(JNIEnv*, jclass, jlong a,
                                                                       jlong b) {
  return TQ_shape_as_simple_line(shape_of(a), shape_of(b));
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeAsPolygon(JNIEnv*, jclass, jlong a,
                                                                    jlong b) {
  return TQ_shape_as_polygon(shape_of(a), shape_of(b));
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeClip(JNIEnv* env, jclass, jlong a,
                                                               jdoubleArray envelope, jlong b) {
  if (const int rc = need(env, envelope, 4); rc != 0) return rc;
  double v[4] = {};
  env->GetDoubleArrayRegion(envelope, 0, 4, v);
  // The four doubles fill TQ_ENVELOPE in the order its members are declared, so Java's array must
  // use that same order. The values are neither sorted nor compared here.
  const TQ_ENVELOPE e{v[0], v[1], v[2], v[3]};
  return TQ_shape_clip(shape_of(a), &e, shape_of(b));
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeBuild(JNIEnv*, jclass, jlong a, jint k,
                                                                jboolean f1, jboolean f2,
                                                                jboolean f3, jlong b) {
  // f2 sets bit 0 and f3 sets bit 1, so both true give 3 and f3 alone gives 2. f1 is not part of
  // this mask; it travels as its own argument.
  const int32_t flags = (f2 ? 1 : 0) | (f3 ? 2 : 0);
  return TQ_shape_build(shape_of(a), k, f1 ? 1 : 0, flags, shape_of(b));
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeFilterCoords(JNIEnv*, jclass, jlong a,
                                                                       jdouble d, jlong b) {
  return TQ_shape_filter_coordinates(shape_of(a), d, shape_of(b));
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeInterpolate(JNIEnv*, jclass, jlong a,
                                                                      jdouble d, jlong b) {
  return TQ_shape_interpolate_by_measures(shape_of(a), d, shape_of(b));
}

// Editing.

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeAddPart(JNIEnv*, jclass, jlong a,
                                                                  jlong b) {
  return TQ_shape_add_part(shape_of(a), shape_of(b));
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeInsPart(JNIEnv*, jclass, jlong a, jint k,
                                                                  jlong b) {
  return TQ_shape_insert_part(shape_of(a), k, shape_of(b));
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeRepPart(JNIEnv*, jclass, jlong a, jint k,
                                                                  jlong b) {
  return TQ_shape_replace_part(shape_of(a), k, shape_of(b));
}
// Java names the part first and the shape last, whereas the library wants the shape first.
// Inserting and replacing a part keep the Java order unchanged.
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeDelPart(JNIEnv*, jclass, jint part,
                                                                  jlong shape) {
  return TQ_shape_delete_part(shape_of(shape), part);
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeAddIsland(JNIEnv* env, jclass,
                                                                    jdoubleArray points,
                                                                    jlong shape) {
  return guarded([&] {
    const jsize n = record_count(env, points);
    // The braces make the constant a plain int. A lambda without a stated return type must deduce
    // the same type from each of its returns, and the others give the int that the library call
    // returns.
    if (n < 0) return int{TQ_NULL_ARGUMENT};
    const auto r = records(env, points, 0, n);
    // An empty array is not refused here: it reaches the library with a count of 0, and the
    // library's code goes back to Java.
    return TQ_shape_add_island(shape_of(shape), r.data(), n);
  });
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeDelIsland(JNIEnv* env, jclass,
                                                                    jdoubleArray point,
                                                                    jlong shape) {
  // The point is given as a plain x and y pair, not as one of the four-double records that the
  // neighbouring point edits use.
  if (const int rc = need(env, point, 2); rc != 0) return rc;
  double v[2] = {};
  env->GetDoubleArrayRegion(point, 0, 2, v);
  const SG_POINT p{v[0], v[1]};
  return TQ_shape_delete_island(shape_of(shape), &p);
}
// The first record is the line's new end; the others the points on the way there.
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeExtLine(JNIEnv* env, jclass,
                                                                  jdoubleArray points,
                                                                  jlong shape) {
  return guarded([&] {
    const jsize n = record_count(env, points);
    if (n < 0) return int{TQ_NULL_ARGUMENT};
    // At least one whole record is needed because r[0] is used below. An array of 3 doubles holds
    // none and is refused just like an empty one.
    if (n < 1) return int{TQ_INVALID_ARGUMENT};
    const auto r = records(env, points, 0, n);
    // With 12 doubles, n is 3: r[0] is the new end, and r[1] and r[2] go along as 2 points on the
    // way. With a single record r[1] does not exist, so null and 0 are passed instead.
    return TQ_shape_extend_line(shape_of(shape), &r[0], n > 1 ? &r[1] : nullptr, n - 1);
  });
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeDelPoint(JNIEnv* env, jclass,
                                                                   jdoubleArray point,
                                                                   jlong shape) {
  return guarded([&] {
    // One record is four doubles, so 4 is the least length, and further elements are not read. The
    // test must come before records, which does not check the array itself.
    if (const int rc = need(env, point, 4); rc != 0) return rc;
    const auto r = records(env, point, 0, 1);
    return TQ_shape_delete_point(shape_of(shape), &r[0]);
  });
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeMovePoint(JNIEnv* env, jclass,
                                                                    jdoubleArray points,
                                                                    jlong shape) {
  return guarded([&] {
    // Two records, hence 8 doubles. They are passed on in array order, so swapping them on the
    // Java side would swap their roles in the move.
    if (const int rc = need(env, points, 8); rc != 0) return rc;
    const auto r = records(env, points, 0, 2);
    return TQ_shape_move_point(shape_of(shape), &r[0], &r[1]);
  });
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeDelPath(JNIEnv* env, jclass,
                                                                  jdoubleArray points,
                                                                  jlong shape) {
  return guarded([&] {
    // Three records of four doubles make 12. Only the first three are read, even from a longer
    // array.
    if (const int rc = need(env, points, 12); rc != 0) return rc;
    const auto r = records(env, points, 0, 3);
    return TQ_shape_delete_path(shape_of(shape), &r[0], &r[1], &r[2]);
  });
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeRepPathArc(JNIEnv* env, jclass,
                                                                     jdoubleArray points, jint i,
                                                                     jint j, jint k,
                                                                     jlong shape) {
  return guarded([&] {
    if (const int rc = need(env, points, 12); rc != 0) return rc;
    const auto r = records(env, points, 0, 3);
    // The same three leading records as in shapeDelPath; the integers i, j and k follow them in
    // Java's order, unchecked here.
    return TQ_shape_replace_path_with_arc(shape_of(shape), &r[0], &r[1], &r[2], i, j, k);
  });
}
// Three records name the path; any further ones replace it.
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeChangePath(JNIEnv* env, jclass,
                                                                     jdoubleArray points,
                                                                     jlong shape) {
  return guarded([&] {
    // Twelve doubles guarantee n is at least 3, so r[0] to r[2] exist and n - 3 below cannot be
    // negative. It also refuses a null array before record_count would return -1.
    if (const int rc = need(env, points, 12); rc != 0) return rc;
    const jsize n = record_count(env, points);
    const auto r = records(env, points, 0, n);
    // For 20 doubles n is 5, so the replacement starts at r[3] with a count of 2. For exactly 12
    // there is no r[3] to point at, and the library gets null and 0.
    return TQ_shape_change_path(shape_of(shape), &r[0], &r[1], &r[2], n > 3 ? &r[3] : nullptr,
                                n - 3);
  });
}

// Relations.

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeIsTouching(JNIEnv* env, jclass, jlong a,
                                                                     jbooleanArray out, jlong b) {
  return relation(env, a, out, b, TQ_shape_is_touching);
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeIsWithin(JNIEnv* env, jclass, jlong a,
                                                                   jbooleanArray out, jlong b) {
  // Because relation passes b first, the answer is whether b lies within a, not a within b.
  return relation(env, a, out, b, TQ_shape_is_within);
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeIsOverlapping(JNIEnv* env, jclass,
                                                                        jlong a,
                                                                        jbooleanArray out,
                                                                        jlong b) {
  return relation(env, a, out, b, TQ_shape_is_overlapping);
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeIsEqual(JNIEnv* env, jclass, jlong a,
                                                                  jbooleanArray out, jlong b) {
  return relation(env, a, out, b, TQ_shape_is_equal);
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeIsDisjoint(JNIEnv* env, jclass, jlong a,
                                                                     jbooleanArray out, jlong b) {
  return relation(env, a, out, b, TQ_shape_is_disjoint);
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeIsCrossing(JNIEnv* env, jclass, jlong a,
                                                                     jbooleanArray out, jlong b) {
  return relation(env, a, out, b, TQ_shape_is_crossing);
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeIsContaining(JNIEnv* env, jclass,
                                                                       jlong a,
                                                                       jbooleanArray out,
                                                                       jlong b) {
  // This asks whether b contains a. It mirrors shapeIsWithin: calling that one with the two
  // handles exchanged puts the same question from the other side.
  return relation(env, a, out, b, TQ_shape_is_containing);
}

// Set operations and searches.

JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeUnion(JNIEnv*, jclass, jlong a, jlong b,
                                                                jlong c) {
  // The three set operations with a single result take an existing shape c to write into, while
  // the calls from shapeIntersect on make new shapes and return them in an array.
  return TQ_shape_union(shape_of(a), shape_of(b), shape_of(c));
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeDiff(JNIEnv*, jclass, jlong a, jlong b,
                                                               jlong c) {
  // The order of a and b counts for a difference, unlike for a union or a symmetrical difference,
  // so it must stay as Java gave it.
  return TQ_shape_difference(shape_of(a), shape_of(b), shape_of(c));
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeSymDiff(JNIEnv*, jclass, jlong a,
                                                                  jlong b, jlong c) {
  return TQ_shape_symmetrical_difference(shape_of(a), shape_of(b), shape_of(c));
}
// The shared region can fall into pieces of different kinds, as when two polygons overlap in one
// place and only touch at a corner elsewhere. The result is therefore a list of shapes and not one
// target shape.
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeIntersect(JNIEnv* env, jclass, jlong a,
                                                                    jobjectArray out, jlong b) {
  return search(env, out, [&](int32_t* count, Shape*** list) {
    return TQ_shape_intersect(shape_of(b), shape_of(a), count, list);
  });
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeOverlay(JNIEnv* env, jclass, jlong a,
                                                                  jlong b, jlong c,
                                                                  jobjectArray out, jlong d) {
  return search(env, out, [&](int32_t* count, Shape*** list) {
    // The library's order differs from Java's: d comes first, then a, and the two outputs are
    // interleaved with b and c. All four handles have the same pointer type, so a mix-up here
    // would still compile.
    return TQ_shape_overlay(shape_of(d), shape_of(a), count, shape_of(b), list, shape_of(c));
  });
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeFindAlong(JNIEnv* env, jclass,
                                                                    jobjectArray out, jdouble v,
                                                                    jlong shape) {
  return search(env, out, [&](int32_t* count, Shape*** list) {
    return TQ_shape_find_along(shape_of(shape), v, count, list);
  });
}
JNIEXPORT jint JNICALL Java_com_kolv_vek_client_API_shapeFindBetween(JNIEnv* env, jclass,
                                                                      jobjectArray out,
                                                                      jdouble from, jdouble to,
                                                                      jlong shape) {
  return search(env, out, [&](int32_t* count, Shape*** list) {
    // from and to are passed on as given; they are neither sorted nor compared here. As with the
    // other searches, Java owns each shape whose handle it receives.
    return TQ_shape_find_between(shape_of(shape), from, to, count, list);
  });
}

}  // extern "C"
