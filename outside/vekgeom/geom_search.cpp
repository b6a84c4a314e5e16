// The filter tests: envelope relation test, search comparison and the work kept per filter.
// A spec's work buffer (plain heap memory, freed by the caller) describes the filter shape
// and carries a serial number; the GEOS forms of the filter (geometry, prepared geometry,
// lines, vertex set) live in a small per-thread cache under that serial, so the caller's
// free() of the work buffer leaks nothing and a rebuilt entry is always correct.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "outside/vekgeom/geom_geos.h"

namespace vek::geom {

namespace {

// Decides whether a feature shape stands in a given spatial relation to a filter shape, cheaply by
// envelopes where possible and through GEOS otherwise. spec_work keeps this record in the spec's
// work buffer and renews it when the filter changes. envelope_answer then rules the relation out,
// confirms it or leaves it open, and only an open case, a matrix request or a request for relation
// bits goes on to forms_of, which finds or builds the thread's GEOS forms under the record's
// serial. Verdicts and relation bits are kept in the caller's mark, so a later call with the same
// mark can skip the work.
struct SpecWork {
  uint64_t serial;
  // Borrowed, not owned: it is compared with the spec's current shape to notice that the filter
  // was exchanged.
  const FEATURE_STRUCT* shape;
  int32_t numofpts;
  int32_t entity;
  ENVELOPE env;
  // Zero for a nil filter or one without a real point; env must not be read then.
  int32_t has_env;
  int32_t is_rect;  // a one-ring area that is exactly its envelope
};

// Starts at 1 because serial 0 marks an empty cache slot. It is shared by all threads, so a serial
// names one build of one filter in each thread's cache.
std::atomic<uint64_t> next_serial{1};

// The range test relies on the methods from SM_ENVP to SM_PIP having consecutive values; the other
// two lie outside that check and are named separately.
bool valid_method(int32_t method) {
  return (method >= SM_ENVP && method <= SM_PIP) || method == SM_IDENTICAL || method == SM_CBM;
}

// Demands five points that lie on envelope corners, with each step changing x or y but not both.
// The order (0,0), (1,1), (1,0), (0,1), (0,0) uses only corners but fails at its first step, which
// is diagonal. The entity is compared whole, so an area carrying the multi-part flag is not
// accepted. A flat envelope is refused because its corners coincide.
bool rectangle(const FEATURE_STRUCT& s, const ENVELOPE& e) {
  if (s.entity != SG_AREA_SHAPE || s.numofpts != 5 || s.points == nullptr) return false;
  if (e.minx == e.maxx || e.miny == e.maxy) return false;
  for (int32_t i = 0; i < 5; ++i) {
    const POINT& p = s.points[i];
    if ((p.x != e.minx && p.x != e.maxx) || (p.y != e.miny && p.y != e.maxy)) return false;
    if (i > 0) {
      const POINT& q = s.points[i - 1];
      if (p.x != q.x && p.y != q.y) return false;  // sides are axis-parallel
    }
  }
  return true;
}

// Returns the filter's record, reusing it while shape pointer, point count and entity are
// unchanged. Coordinates edited in place under the same three values are not noticed, so a caller
// who does that must free the work buffer and set it to null first.
int spec_work(SG_FEATURE_SPEC& spec, SpecWork*& out) {
  if (spec.shape == nullptr) return SG_INVALID_SHAPE_HANDLE;
  auto* w = static_cast<SpecWork*>(spec.work);
  if (w != nullptr && w->shape == spec.shape && w->numofpts == spec.shape->numofpts &&
      w->entity == spec.shape->entity) {
    out = w;
    return SG_SUCCESS;
  }
  if (w == nullptr) {
    // Allocated with calloc because the caller releases the buffer with plain free(); the record
    // must therefore never hold members that need a destructor.
    w = static_cast<SpecWork*>(std::calloc(1, sizeof(SpecWork)));
    if (w == nullptr) return SG_OUT_OF_MEMORY;
    spec.work = w;
  }
  const FEATURE_STRUCT& s = *spec.shape;
  // A fresh serial on each rebuild makes forms cached for the former filter unreachable in all
  // threads; their slots are cleared when their turn for reuse comes.
  w->serial = next_serial.fetch_add(1);
  w->shape = &s;
  w->numofpts = s.numofpts;
  w->entity = s.entity;
  // The envelope is computed from the points rather than taken from the shape's stored one, so it
  // does not depend on the shape's calc_flags.
  w->has_env = !SgShapeIsNil(&s) && compute_envelope(s, w->env);
  w->is_rect = w->has_env && rectangle(s, w->env);
  out = w;
  return SG_SUCCESS;
}

struct PreparedDeleter {
  void operator()(const GEOSPreparedGeometry* p) const { GEOSPreparedGeom_destroy_r(geos(), p); }
};
using PreparedPtr = std::unique_ptr<const GEOSPreparedGeometry, PreparedDeleter>;

// The GEOS forms of one filter. geom and prepared are built together by forms_of, while the lines
// and the vertex keys wait until a method needs them. Each prepared geometry is declared after the
// geometry it refers to, so member destruction also releases it first.
struct FilterForms {
  uint64_t serial = 0;
  GeosPtr geom;
  PreparedPtr prepared;
  // Says that the line form was tried, not that it exists: lines may still be null afterwards.
  bool lines_done = false;
  GeosPtr lines;
  PreparedPtr lines_prepared;
  bool vertices_done = false;
  std::vector<uint64_t> vertices;

  void clear() {
    lines_prepared.reset();
    lines.reset();
    prepared.reset();
    geom.reset();
    vertices.clear();
    lines_done = vertices_done = false;
    serial = 0;
  }
};

struct FormCache {
  std::array<FilterForms, 16> slots;
  // The slot to be overwritten next; it runs from 0 to 15 and then starts again at 0.
  size_t next = 0;
  // The thread's GEOS context is made first, so it ends after this cache (thread-local
  // objects end in the reverse order of their making).
  FormCache() { static_cast<void>(geos()); }
  // Prepared geometries refer to their geometry: release them first, while GEOS lives.
  ~FormCache() {
    for (FilterForms& f : slots) f.clear();
  }
};

// One cache per thread, so its slots need no lock and its geometries stay with the GEOS context
// they were made in.
FormCache& cache() {
  thread_local FormCache c;
  return c;
}

// Packs a point into one sortable number, x in the upper half and y in the lower: (1, 2) becomes
// 0x0000000100000002. Going through uint32_t first keeps a negative y from spreading its sign bits
// over the x half.
uint64_t key(const POINT& p) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(p.x)) << 32) | static_cast<uint32_t>(p.y);
}

// Leaves the keys sorted and without duplicates, as the binary search in common_vertex requires.
// Separators are skipped, since they are no vertices.
void vertex_keys(const FEATURE_STRUCT& s, std::vector<uint64_t>& keys) {
  keys.clear();
  for (int32_t i = 0; i < s.numofpts; ++i) {
    if (!is_separator(s.points[i])) keys.push_back(key(s.points[i]));
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
}

// Looks the serial up and, on a miss, builds into the next slot in turn, whatever that slot held.
// The returned pointer stays good only until later misses on this thread come round to the same
// slot, so it must not be kept across calls.
int forms_of(const SpecWork& w, const FEATURE_STRUCT& filter, FilterForms*& out) {
  FormCache& c = cache();
  for (FilterForms& f : c.slots) {
    if (f.serial == w.serial) {
      out = &f;
      return SG_SUCCESS;
    }
  }
  FilterForms& f = c.slots[c.next];
  c.next = (c.next + 1) % c.slots.size();
  f.clear();
  f.geom = to_geos(filter);
  if (f.geom == nullptr) return SG_INVALID_SHAPE;
  f.prepared.reset(GEOSPrepare_r(geos(), f.geom.get()));
  if (f.prepared == nullptr) {
    f.clear();
    return SG_INVALID_SHAPE;
  }
  // Set last, so a slot whose build stopped half-way keeps serial 0 and is not found by a later
  // lookup.
  f.serial = w.serial;
  out = &f;
  return SG_SUCCESS;
}

// Builds the line form on first use and returns null when there is none. The flag is set before
// the attempt, so a filter without a line form is not tried again for each feature.
const GEOSPreparedGeometry* filter_lines(FilterForms& f) {
  if (!f.lines_done) {
    f.lines_done = true;
    f.lines = linear_form(f.geom.get());
    if (f.lines != nullptr) f.lines_prepared.reset(GEOSPrepare_r(geos(), f.lines.get()));
  }
  return f.lines_prepared.get();
}

// Touching counts as meeting: envelopes that share just an edge or a corner return true.
bool meet(const ENVELOPE& a, const ENVELOPE& b) {
  return !(a.minx > b.maxx || a.miny > b.maxy || a.maxx < b.minx || a.maxy < b.miny);
}

bool inside(const ENVELOPE& a, const ENVELOPE& b) {  // a within b
  return a.minx >= b.minx && a.miny >= b.miny && a.maxx <= b.maxx && a.maxy <= b.maxy;
}

bool strictly_inside(const ENVELOPE& a, const ENVELOPE& b) {
  return a.minx > b.minx && a.miny > b.miny && a.maxx < b.maxx && a.maxy < b.maxy;
}

bool same(const ENVELOPE& a, const ENVELOPE& b) {
  return a.minx == b.minx && a.miny == b.miny && a.maxx == b.maxx && a.maxy == b.maxy;
}

// What the envelopes alone say: 0 cannot hold, 1 undecided, 4096 holds.
int envelope_answer(const SpecWork& w, const ENVELOPE& r, int32_t method) {
  if (method == SM_CBM) return SG_ENVP_UNDECIDED;
  if (!w.has_env) return SG_ENVP_CANNOT_HOLD;
  const ENVELOPE& e = w.env;
  if (!meet(r, e)) return SG_ENVP_CANNOT_HOLD;
  switch (method) {
    case SM_ENVP:
    case SM_ENVP_BY_GRID:
      return SG_ENVP_HOLDS;
    case SM_SC:
    case SM_SC_NO_ET:
      if (!inside(r, e)) return SG_ENVP_CANNOT_HOLD;
      break;
    case SM_PC:
    case SM_PC_NO_ET:
      if (!inside(e, r)) return SG_ENVP_CANNOT_HOLD;
      break;
    case SM_IDENTICAL:
      if (!same(r, e)) return SG_ENVP_CANNOT_HOLD;
      break;
    default:
      break;
  }
  // Up to here envelopes could only exclude, or confirm the pure envelope methods. Confirming more
  // from the feature's envelope needs a filter that fills its own envelope.
  if (!w.is_rect) return SG_ENVP_UNDECIDED;
  // The filter is exactly its envelope: a feature whose envelope lies in it lies in it.
  switch (method) {
    case SM_ET_OR_AI:
    case SM_SC:
      return inside(r, e) ? SG_ENVP_HOLDS : SG_ENVP_UNDECIDED;
    case SM_AI:
    case SM_AI_NO_ET:
    case SM_SC_NO_ET:
      // These methods exclude or restrict contact with the filter's edge, so the feature's
      // envelope must stay clear of it. For a filter from 0 to 10, a feature envelope from 0 to 5
      // remains undecided, while one from 1 to 5 holds.
      return strictly_inside(r, e) ? SG_ENVP_HOLDS : SG_ENVP_UNDECIDED;
    default:
      return SG_ENVP_UNDECIDED;
  }
}

int truth(char c) {  // GEOS answers 1 true, 0 false, 2 failure
  return c == 1 ? 1 : (c == 0 ? 0 : -1);
}

bool pointlike(int32_t entity) { return kind_of(entity) == SG_POINT_SHAPE; }
bool area(int32_t entity) { return kind_of(entity) == SG_AREA_SHAPE; }

// Folds the linear kinds into one, so a line and a simple line can still be found identical.
int family(int32_t entity) {
  const int k = kind_of(entity);
  return is_linear_kind(k) ? SG_LINE_SHAPE : k;
}

// Tests for a shared vertex by exact coordinates, without GEOS. The filter's keys are built once
// per cache entry, so each feature costs one binary search per point.
int common_vertex(FilterForms& f, const FEATURE_STRUCT& filter, const FEATURE_STRUCT& shape) {
  if (!f.vertices_done) {
    vertex_keys(filter, f.vertices);
    f.vertices_done = true;
  }
  for (int32_t i = 0; i < shape.numofpts; ++i) {
    const POINT& p = shape.points[i];
    if (!is_separator(p) && std::binary_search(f.vertices.begin(), f.vertices.end(), key(p))) {
      return 1;
    }
  }
  return 0;
}

// Compares line forms, so areas take part with whatever linear_form makes of them. A side without
// a line form answers 0, not a failure.
int lines_cross(FilterForms& f, const GEOSGeometry* g) {
  const GEOSPreparedGeometry* lines = filter_lines(f);
  if (lines == nullptr) return 0;
  GeosPtr other = linear_form(g);
  if (other == nullptr) return 0;
  return truth(GEOSPreparedCrosses_r(geos(), lines, other.get()));
}

int pattern(const GEOSGeometry* a, const GEOSGeometry* b, const char* p) {
  return truth(GEOSRelatePattern_r(geos(), a, b, p));
}

// 1 holds, 0 does not, -1 GEOS failed. Envelopes are already known to allow the relation.
int exact(FilterForms& f, const FEATURE_STRUCT& filter, const FEATURE_STRUCT& shape,
          const GEOSGeometry* g, int32_t method) {
  const GEOSPreparedGeometry* p = f.prepared.get();
  GEOSContextHandle_t h = geos();
  switch (method) {
    case SM_CP:
      return common_vertex(f, filter, shape);
    case SM_LCROSS:
      return lines_cross(f, g);
    case SM_COMMON: {
      if (filter_lines(f) == nullptr) return 0;
      GeosPtr other = linear_form(g);
      // The first cell is interior against interior, and the 1 demands a shared stretch of line;
      // lines that only cross at a point give 0 there.
      return other == nullptr ? 0 : pattern(f.lines.get(), other.get(), "1********");
    }
    case SM_CP_OR_LCROSS:
      return common_vertex(f, filter, shape) == 1 ? 1 : lines_cross(f, g);
    case SM_ET_OR_AI:
      return truth(GEOSPreparedIntersects_r(h, p, g));
    case SM_AI: {
      const int meets = truth(GEOSPreparedIntersects_r(h, p, g));
      if (meets != 1) return meets;
      const int touches = truth(GEOSPreparedTouches_r(h, p, g));
      // Interiors meet exactly when the shapes intersect without merely touching, hence the
      // inverted answer; a GEOS failure passes through as -1.
      return touches < 0 ? -1 : 1 - touches;
    }
    case SM_AI_NO_ET:
      // Interiors must meet and the two boundaries must have no point in common.
      return pattern(f.geom.get(), g, "T***F****");
    case SM_PC:
      return truth(GEOSPreparedCoveredBy_r(h, p, g));
    case SM_SC:
      return truth(GEOSPreparedCovers_r(h, p, g));
    case SM_PC_NO_ET:
      // The filter lies within the feature: its interior and its boundary both avoid the feature's
      // boundary and exterior.
      return pattern(f.geom.get(), g, "TFF*FF***");
    case SM_SC_NO_ET:
      return truth(GEOSPreparedContainsProperly_r(h, p, g));
    case SM_PIP:
      // Exactly one side must be points and the other an area; whichever is the area has to cover
      // the points, and a point on its edge counts.
      if (pointlike(filter.entity) && area(shape.entity)) {
        return truth(GEOSPreparedCoveredBy_r(h, p, g));
      }
      if (pointlike(shape.entity) && area(filter.entity)) {
        return truth(GEOSPreparedCovers_r(h, p, g));
      }
      return 0;
    case SM_IDENTICAL:
      if (family(filter.entity) != family(shape.entity)) return 0;
      return truth(GEOSEquals_r(h, f.geom.get(), g));
    default:
      return 1;  // SM_CBM: the relation text decides
  }
}

// Turns the nine matrix cells into mark bits. For "212FF1FF2" cell 0 is set, so the shapes
// intersect; cells 6 and 7 are F, so no part of the feature leaves the filter and it is inside;
// cell 2 is set, so the filter is not inside the feature and the two are not equal.
int32_t relation_bits(const char* matrix, bool envelopes_meet) {
  auto set = [&](int i) { return matrix[i] != 'F'; };
  int32_t bits = SG_MARK_RELATION_BITS;
  if (envelopes_meet) bits |= SG_MARK_ENVELOPES_MEET;
  if (set(0) || set(1) || set(3) || set(4)) bits |= SG_MARK_INTERSECT;
  if (set(0)) bits |= SG_MARK_INTERIORS_MEET;
  if (set(4)) bits |= SG_MARK_BOUNDARIES_MEET;
  // Rows: filter interior, boundary, exterior; columns: feature interior, boundary, exterior.
  const bool feature_inside = !set(6) && !set(7) && (bits & SG_MARK_INTERSECT) != 0;
  const bool filter_inside = !set(2) && !set(5) && (bits & SG_MARK_INTERSECT) != 0;
  if (feature_inside) bits |= SG_MARK_FEATURE_INSIDE;
  if (filter_inside) bits |= SG_MARK_FILTER_INSIDE;
  if (feature_inside && filter_inside) bits |= SG_MARK_EQUAL;
  return bits;
}

}  // namespace
}  // namespace vek::geom

using namespace vek::geom;

extern "C" {

// Returns either an error code or the three-way envelope answer in the same int, so a caller has
// to tell the two apart by value. It creates the spec's work buffer if there is none yet.
int SgSearchEnvelopeTest(SG_FEATURE_SPEC* spec, const ENVELOPE* envelope, int32_t method) {
  return guarded([&]() -> int {
    if (spec == nullptr || envelope == nullptr) return SG_INVALID_POINTER;
    if (!valid_method(method)) return SG_INVALID_SEARCH_METHOD;
    SpecWork* w = nullptr;
    if (int rc = spec_work(*spec, w); rc != SG_SUCCESS) return rc;
    return envelope_answer(*w, *envelope, method);
  });
}

// Returns 0 when the relation holds and 1 when it does not, the reverse of the internal holds
// value. For SM_CBM it returns 0 once the matrix is available, and SgRelationEvaluate gives the
// verdict later.
int SgSearchCompare(SG_FEATURE_SPEC* spec, const FEATURE_STRUCT* shape, int32_t method,
                    int32_t* mark, SG_RESULT_AREA* result, int32_t option) {
  return guarded([&]() -> int {
    if (spec == nullptr) return SG_INVALID_POINTER;
    if (shape == nullptr) return SG_INVALID_SHAPE_HANDLE;
    if (!valid_method(method)) return SG_INVALID_SEARCH_METHOD;
    if (option != 0 && option != 1) return SG_INVALID_PARAM_VALUE;
    if (shape->numofpts < 0 || (shape->numofpts > 0 && shape->points == nullptr)) {
      return SG_INVALID_SHAPE;
    }
    const bool want_bits = option == 1 && (mark == nullptr || (*mark & SG_MARK_RELATION_BITS) == 0);
    // A verdict already in the mark is reused without touching the geometry. It is not tied to a
    // method or a filter, so the caller must clear the mark before using it for another pair or
    // test.
    if (mark != nullptr && (*mark & SG_MARK_DECIDED) != 0 && method != SM_CBM && !want_bits) {
      return (*mark & SG_MARK_HOLDS) != 0 ? 0 : 1;
    }
    SpecWork* w = nullptr;
    if (int rc = spec_work(*spec, w); rc != SG_SUCCESS) return rc;
    ENVELOPE fe{0, 0, 0, 0};
    const bool has_fe = !SgShapeIsNil(shape) && shape_envelope(*shape, fe);
    const int by_envelope = has_fe ? envelope_answer(*w, fe, method) : SG_ENVP_CANNOT_HOLD;
    int holds = by_envelope == SG_ENVP_HOLDS ? 1 : 0;
    const bool need_geometry = (by_envelope == SG_ENVP_UNDECIDED) || method == SM_CBM || want_bits;
    if (need_geometry && w->has_env) {
      FilterForms* f = nullptr;
      if (int rc = forms_of(*w, *spec->shape, f); rc != SG_SUCCESS) return rc;
      GeosPtr g = to_geos(*shape);
      if (g == nullptr) return SG_INVALID_SHAPE;
      if (by_envelope == SG_ENVP_UNDECIDED) {
        holds = exact(*f, *spec->shape, *shape, g.get(), method);
        if (holds < 0) return SG_INVALID_SHAPE;
      }
      if (method == SM_CBM || option == 1) {
        // The filter is the first operand, which fixes the matrix rows to the filter;
        // relation_bits depends on that order.
        char* matrix = GEOSRelate_r(geos(), f->geom.get(), g.get());
        if (matrix == nullptr) return SG_INVALID_SHAPE;
        if (result != nullptr) {
          // Only nine cells are copied, so clearing first keeps remains of an earlier result out
          // of the rest of the array.
          std::memset(result->matrix, 0, sizeof result->matrix);
          std::memcpy(result->matrix, matrix, 9);
          result->flags |= SG_RESULT_MATRIX;
        }
        if (mark != nullptr && want_bits) {
          *mark |= relation_bits(matrix, has_fe && meet(fe, w->env));
        }
        // The string belongs to this function and must go back through GEOS; a new return between
        // the relate call and here would leak it.
        GEOSFree_r(geos(), matrix);
      }
    } else if (method == SM_CBM && result != nullptr) {
      // A nil filter or feature: nothing meets anything.
      std::memcpy(result->matrix, "FFFFFFFF2", 10);
      result->flags |= SG_RESULT_MATRIX;
    }
    // Leaves before the verdict is stored, so the mark does not claim a decision that the relation
    // text has yet to make.
    if (method == SM_CBM) return 0;
    if (mark != nullptr && (*mark & SG_MARK_DECIDED) == 0) {
      *mark |= SG_MARK_DECIDED | (holds ? SG_MARK_HOLDS : 0);
    }
    return holds ? 0 : 1;
  });
}

}  // extern "C"
