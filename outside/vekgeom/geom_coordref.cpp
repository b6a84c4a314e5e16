// Coordinate references and the conversions between coordinates and system units.
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "outside/vekgeom/geom_internal.h"

namespace vek::geom {

// Keeps the false origin and units of the x/y, z and m axes in a COORDREF and uses them to map
// plane coordinates to int32 system units and back. The setters check their input, then store
// origin and units together with the rounding values derived from them. Setters and getters demand
// the tag that init_coordref writes, while the batch conversions at the end ask only for a
// non-null reference. All arithmetic on single values goes through ZirValueToSystem and
// ZirValueToPlane, so points and envelopes round alike. The text buffer belongs to one COORDREF
// and is never shared by copying its pointer.
void init_coordref(COORDREF& c) {
  // Both pointers are saved across the memset; without this the text buffer would leak and the
  // coordsys link would be lost.
  char* text = c.srtext;
  void* coordsys = c.coordsys;
  std::memset(&c, 0, sizeof c);
  c.tag = kCoordRefTag;
  c.coordsys = coordsys;
  c.srtext = text;
  c.xyunits = c.zunits = c.munits = 1.0;
  // With units of 1.0 the step is 1.0 and the half step 0.5.
  c.xycround = c.zcround = c.mcround = ZirCalcCRound(1.0);
  c.xyhalfsu = c.zhalfsu = c.mhalfsu = ZirCalcHalfSU(c.xycround);
}

// The buffer never drops below SG_COORDREF_TEXT_SIZE bytes, however short the text. If realloc
// fails, the old buffer and its text stay in place. Since realloc may move the block, text must
// not point into c.srtext.
int store_text(COORDREF& c, const char* text) {
  const size_t len = std::strlen(text);
  const size_t need = len + 1 > SG_COORDREF_TEXT_SIZE ? len + 1 : SG_COORDREF_TEXT_SIZE;
  char* buffer = static_cast<char*>(std::realloc(c.srtext, need));
  if (buffer == nullptr) return SG_OUT_OF_MEMORY;
  c.srtext = buffer;
  std::memcpy(buffer, text, len + 1);
  return SG_SUCCESS;
}

// Releases the text buffer along with the structure, whereas SgCoordRefFree releases the structure
// alone.
void free_owned_coordref(COORDREF* c) {
  if (c == nullptr) return;
  std::free(c->srtext);
  c->tag = kDeadTag;
  std::free(c);
}

namespace {

// Written so that NaN fails as well as zero, negative and infinite units; the upper bound is the
// largest int32.
bool units_ok(double units) { return units > 0.0 && units <= 2147483647.0; }

// The view points into text, so text must outlive it. Null gives an empty view.
std::string_view trimmed(const char* text) {
  if (text == nullptr) return {};
  std::string_view v(text);
  while (!v.empty() && std::isspace(static_cast<unsigned char>(v.front()))) v.remove_prefix(1);
  while (!v.empty() && std::isspace(static_cast<unsigned char>(v.back()))) v.remove_suffix(1);
  return v;
}

// Ignores case and outer white space, so " epsg:4326 " equals "EPSG:4326"; null and blank text
// count as equal. The length is passed to the comparison because a trimmed view need not end at a
// terminator.
bool same_text(const char* a, const char* b) {
  const std::string_view x = trimmed(a);
  const std::string_view y = trimmed(b);
  if (x.size() != y.size()) return false;
  return x.empty() || strncasecmp(x.data(), y.data(), x.size()) == 0;
}

// Finest power of ten for which span coordinate units fit the plane.
double units_for_span(double span) {
  // Zero, negative and NaN spans all land here.
  if (!(span > 0.0)) return 1.0;
  const double limit = 2147483647.0 / span;
  // A span of 540 gives a limit of about 3976821, whose logarithm 6.6 is floored to 6, so units
  // are 1000000. The loop below catches a power that rounding has pushed over the limit.
  double units = std::pow(10.0, std::floor(std::log10(limit)));
  while (units > limit) units /= 10.0;
  return units;
}

int convert_value(double origin, double units, double value, int32_t* out) {
  return ZirValueToSystem(origin, units, value, out);
}

}  // namespace
}  // namespace vek::geom

using namespace vek::geom;

extern "C" {

// The size of one system unit in coordinate units: 100 units give 0.01, and ZirCalcHalfSU makes
// 0.005 of that. Units that are not positive give 0 instead of a division by zero.
double ZirCalcCRound(double units) { return units > 0.0 ? 1.0 / units : 0.0; }

double ZirCalcHalfSU(double round) { return round / 2.0; }

int SgCoordRefCreate(COORDREF** coordref) {
  if (coordref == nullptr) return SG_INVALID_POINTER;
  auto* c = static_cast<COORDREF*>(std::calloc(1, sizeof(COORDREF)));
  if (c == nullptr) return SG_OUT_OF_MEMORY;
  // calloc has left srtext and coordsys null, and init_coordref carries those nulls over.
  init_coordref(*c);
  *coordref = c;
  return SG_SUCCESS;
}

void SgCoordRefFree(COORDREF* coordref) {
  if (coordref == nullptr) return;
  coordref->tag = kDeadTag;
  std::free(coordref);
}

// Copies everything except the target's tag, coordsys and text pointer, so the two references
// never share a buffer and an inactive target stays inactive.
int SgCoordRefDuplicate(const COORDREF* source, COORDREF* target) {
  if (source == nullptr || target == nullptr) return SG_INVALID_COORDREF;
  if (source == target) return SG_SUCCESS;
  if (source->srtext != nullptr && source->srtext[0] != '\0') {
    // The text goes first because it is the step that can fail; on failure the target's other
    // fields are still untouched.
    if (int rc = store_text(*target, source->srtext); rc != SG_SUCCESS) return rc;
  } else if (target->srtext != nullptr) {
    target->srtext[0] = '\0';
  }
  const int32_t tag = target->tag;
  void* coordsys = target->coordsys;
  // Read after store_text, which may have moved the buffer.
  char* text = target->srtext;
  std::memcpy(target, source, sizeof *target);
  target->tag = tag;
  target->coordsys = coordsys;
  target->srtext = text;
  return SG_SUCCESS;
}

// Origins and units must match exactly, without tolerance. The rounding values follow from the
// units and are not compared, nor is srid. Null equals nothing, not even another null.
int SgCoordRefIsEqual(const COORDREF* a, const COORDREF* b) {
  if (a == nullptr || b == nullptr) return 0;
  if (a == b) return 1;
  return a->falsex == b->falsex && a->falsey == b->falsey && a->xyunits == b->xyunits &&
         a->falsez == b->falsez && a->zunits == b->zunits && a->falsem == b->falsem &&
         a->munits == b->munits && same_text(a->srtext, b->srtext);
}

int ZirCoordRefIsActive(const COORDREF* coordref) {
  return coordref != nullptr && coordref->tag == kCoordRefTag;
}

// Does not ask for an active tag, so it can also prepare a structure that never had one. In that
// case srtext must already be null or a writable buffer, because init_coordref keeps it.
int ZirCoordRefReset(COORDREF* coordref) {
  if (coordref == nullptr) return SG_INVALID_COORDREF;
  init_coordref(*coordref);
  if (coordref->srtext != nullptr) coordref->srtext[0] = '\0';
  return SG_SUCCESS;
}

int SgCoordRefSetXY(COORDREF* coordref, double falsex, double falsey, double xyunits) {
  if (!ZirCoordRefIsActive(coordref)) return SG_INVALID_COORDREF;
  // All checks come before the first write, so a refused call leaves the old values whole.
  if (!units_ok(xyunits)) return SG_INVALID_SYSTEM_UNITS;
  if (!std::isfinite(falsex) || !std::isfinite(falsey)) return SG_INVALID_PARAM_VALUE;
  coordref->falsex = falsex;
  coordref->falsey = falsey;
  coordref->xyunits = xyunits;
  // The step and half step must change together with the units, or they would describe the
  // previous scale.
  coordref->xycround = ZirCalcCRound(xyunits);
  coordref->xyhalfsu = ZirCalcHalfSU(coordref->xycround);
  return SG_SUCCESS;
}

int SgCoordRefSetXYByEnvelope(COORDREF* coordref, const TQ_ENVELOPE* envelope) {
  if (!ZirCoordRefIsActive(coordref)) return SG_INVALID_COORDREF;
  if (envelope == nullptr) return SG_INVALID_POINTER;
  const TQ_ENVELOPE& e = *envelope;
  // The negated comparisons refuse NaN as well as reversed bounds.
  if (!(e.minx <= e.maxx) || !(e.miny <= e.maxy) || !std::isfinite(e.minx) ||
      !std::isfinite(e.maxx) || !std::isfinite(e.miny) || !std::isfinite(e.maxy)) {
    return SG_INVALID_ENVELOPE;
  }
  // A quarter of the extent as room on every side, so that data a little beyond the
  // envelope still fits; the units are the finest power of ten that holds the whole.
  double span = e.maxx - e.minx > e.maxy - e.miny ? e.maxx - e.minx : e.maxy - e.miny;
  // An envelope that is a single point gets a span of 1: the point (5, 5) leads to a false origin
  // of (4.75, 4.75) and units of 1e9.
  if (span <= 0.0) span = 1.0;
  const double margin = span / 4.0;
  // The larger side sets one scale for both axes. For -180..180 by -90..90 the span is 360 and the
  // margin 90, so 540 must fit: units become 1000000 and the false origin (-270, -180).
  const double units = units_for_span(span + 2.0 * margin);
  // Finite bounds can still lie so far apart that the span overflows to infinity; units_for_span
  // then returns 0, which is refused here.
  if (!units_ok(units)) return SG_INVALID_SYSTEM_UNITS;
  return SgCoordRefSetXY(coordref, e.minx - margin, e.miny - margin, units);
}

int SgCoordRefGetXY(const COORDREF* coordref, double* falsex, double* falsey, double* xyunits) {
  if (!ZirCoordRefIsActive(coordref)) return SG_INVALID_COORDREF;
  // Checked together before any output is written, so a failed call changes none of them.
  if (falsex == nullptr || falsey == nullptr || xyunits == nullptr) return SG_INVALID_POINTER;
  *falsex = coordref->falsex;
  *falsey = coordref->falsey;
  *xyunits = coordref->xyunits;
  return SG_SUCCESS;
}

// Follows the order of SgCoordRefSetXY: check everything, store, then derive the step and half
// step from the new units.
int SgCoordRefSetZ(COORDREF* coordref, double falsez, double zunits) {
  if (!ZirCoordRefIsActive(coordref)) return SG_INVALID_COORDREF;
  if (!units_ok(zunits)) return SG_INVALID_SYSTEM_UNITS;
  if (!std::isfinite(falsez)) return SG_INVALID_PARAM_VALUE;
  coordref->falsez = falsez;
  coordref->zunits = zunits;
  coordref->zcround = ZirCalcCRound(zunits);
  coordref->zhalfsu = ZirCalcHalfSU(coordref->zcround);
  return SG_SUCCESS;
}

int SgCoordRefGetZ(const COORDREF* coordref, double* falsez, double* zunits) {
  if (!ZirCoordRefIsActive(coordref)) return SG_INVALID_COORDREF;
  if (falsez == nullptr || zunits == nullptr) return SG_INVALID_POINTER;
  *falsez = coordref->falsez;
  *zunits = coordref->zunits;
  return SG_SUCCESS;
}

// Measures have their own origin and units, independent of x/y and z.
int SgCoordRefSetM(COORDREF* coordref, double falsem, double munits) {
  if (!ZirCoordRefIsActive(coordref)) return SG_INVALID_COORDREF;
  if (!units_ok(munits)) return SG_INVALID_SYSTEM_UNITS;
  if (!std::isfinite(falsem)) return SG_INVALID_PARAM_VALUE;
  coordref->falsem = falsem;
  coordref->munits = munits;
  coordref->mcround = ZirCalcCRound(munits);
  coordref->mhalfsu = ZirCalcHalfSU(coordref->mcround);
  return SG_SUCCESS;
}

int SgCoordRefGetM(const COORDREF* coordref, double* falsem, double* munits) {
  if (!ZirCoordRefIsActive(coordref)) return SG_INVALID_COORDREF;
  if (falsem == nullptr || munits == nullptr) return SG_INVALID_POINTER;
  *falsem = coordref->falsem;
  *munits = coordref->munits;
  return SG_SUCCESS;
}

// Reads the number out of the text. An id of 0 with SG_SUCCESS means that no EPSG number was
// found.
int SgCoordRefGetId(const COORDREF* coordref, int32_t* id) {
  if (!ZirCoordRefIsActive(coordref)) return SG_INVALID_COORDREF;
  if (id == nullptr) return SG_INVALID_POINTER;
  *id = 0;
  const char* text = coordref->srtext;
  if (text == nullptr) return SG_SUCCESS;
  // "EPSG:n", or the last top-level authority of a WKT text: AUTHORITY["EPSG","n"] (WKT1)
  // or ID["EPSG",n] (WKT2); the root's authority comes last in both.
  std::string_view t(text);
  // The prefix matches in any case, and at least one character must follow it.
  if (t.size() > 5 && strncasecmp(t.data(), "EPSG:", 5) == 0) {
    *id = static_cast<int32_t>(std::strtol(t.data() + 5, nullptr, 10));
    return SG_SUCCESS;
  }
  size_t best = std::string_view::npos;
  for (const char* key : {"AUTHORITY[\"EPSG\",", "ID[\"EPSG\","}) {
    // rfind gives the last match of each key, and the later of the two wins; best then points just
    // past the key.
    const size_t at = t.rfind(key);
    if (at != std::string_view::npos && (best == std::string_view::npos || at > best)) {
      best = at + std::strlen(key);
    }
  }
  if (best == std::string_view::npos) return SG_SUCCESS;
  size_t i = best;
  while (i < t.size() && (t[i] == '"' || t[i] == ' ')) ++i;
  // For AUTHORITY["EPSG","4326"] the loop has skipped the opening quote, and strtol reads 4326 and
  // stops at the closing one. Text that is not a number yields 0 and leaves the id at 0.
  long v = std::strtol(t.data() + i, nullptr, 10);
  if (v > 0 && v <= 2147483647) *id = static_cast<int32_t>(v);
  return SG_SUCCESS;
}

// Returns the stored srid field and does not look at the text, unlike SgCoordRefGetId.
int SgCoordRefGetSrId(const COORDREF* coordref, int32_t* srid) {
  if (!ZirCoordRefIsActive(coordref)) return SG_INVALID_COORDREF;
  if (srid == nullptr) return SG_INVALID_POINTER;
  *srid = coordref->srid;
  return SG_SUCCESS;
}

int SgCoordRefGetDescription(const COORDREF* coordref, char* buffer, int32_t size) {
  if (!ZirCoordRefIsActive(coordref)) return SG_INVALID_COORDREF;
  if (buffer == nullptr || size <= 0) return SG_INVALID_POINTER;
  const char* text = coordref->srtext != nullptr ? coordref->srtext : "";
  const size_t len = std::strlen(text);
  // The size includes the terminator: a text of 10 characters needs 11 bytes. A text that does not
  // fit is not cut short; the caller gets an empty string and SG_TEXT_TOO_LONG.
  if (len + 1 > static_cast<size_t>(size)) {
    buffer[0] = '\0';
    return SG_TEXT_TOO_LONG;
  }
  std::memcpy(buffer, text, len + 1);
  return SG_SUCCESS;
}

// Rounds to the nearest system unit. With origin 10 and units 10, the value 12.36 becomes 23.6,
// plus 0.5 is 24.1, stored as 24. Values below the origin are refused, not clamped.
int ZirValueToSystem(double false_origin, double units, double value, int32_t* system) {
  if (system == nullptr) return SG_INVALID_POINTER;
  if (!(units > 0.0)) return SG_INVALID_SYSTEM_UNITS;
  if (!(value >= false_origin)) return SG_COORD_OUT_OF_BOUNDS;  // NaN included
  const double v = (value - false_origin) * units + 0.5;
  // Must come before the cast, since converting a double outside the int32 range is undefined. The
  // largest result is 2147483647.
  if (!(v < 2147483648.0)) return SG_COORD_OUT_OF_BOUNDS;
  *system = static_cast<int32_t>(v);  // truncation toward zero; v is not negative here
  return SG_SUCCESS;
}

int ZirValueToPlane(double false_origin, double units, double /*round*/, double /*halfsu*/,
                    int32_t system, double* value) {
  if (value == nullptr) return SG_INVALID_POINTER;
  if (!(units > 0.0)) return SG_INVALID_SYSTEM_UNITS;
  *value = false_origin + static_cast<double>(system) / units;
  return SG_SUCCESS;
}

// Converts z only when both z and outz are given, and m likewise; otherwise that axis is skipped
// without an error. A count of 0 succeeds even with null arrays.
int ZirSimplePointsToPlane(const COORDREF* coordref, int32_t count, int32_t flags,
                           const POINT* points, const int32_t* z, const int32_t* m, SG_POINT* out,
                           double* outz, double* outm) {
  if (coordref == nullptr) return SG_INVALID_COORDREF;
  if (flags != 0 || count < 0) return SG_INVALID_PARAM_VALUE;
  if (count > 0 && (points == nullptr || out == nullptr)) return SG_INVALID_POINTER;
  const COORDREF& c = *coordref;
  for (int32_t i = 0; i < count; ++i) {
    int rc = ZirValueToPlane(c.falsex, c.xyunits, c.xycround, c.xyhalfsu, points[i].x, &out[i].x);
    if (rc == SG_SUCCESS) {
      rc = ZirValueToPlane(c.falsey, c.xyunits, c.xycround, c.xyhalfsu, points[i].y, &out[i].y);
    }
    if (rc == SG_SUCCESS && z != nullptr && outz != nullptr) {
      rc = ZirValueToPlane(c.falsez, c.zunits, c.zcround, c.zhalfsu, z[i], &outz[i]);
    }
    if (rc == SG_SUCCESS && m != nullptr && outm != nullptr) {
      rc = ZirValueToPlane(c.falsem, c.munits, c.mcround, c.mhalfsu, m[i], &outm[i]);
    }
    if (rc != SG_SUCCESS) return rc;
  }
  return SG_SUCCESS;
}

// Stops at the first value that does not fit, when earlier points have already been written to
// out. Callers that need all or nothing must convert into a buffer of their own, as
// build_from_coordinates does.
int ZirSimplePointsToSystem(const COORDREF* coordref, int32_t count, int32_t flags,
                            const SG_POINT* points, const double* z, const double* m, POINT* out,
                            int32_t* outz, int32_t* outm) {
  if (coordref == nullptr) return SG_INVALID_COORDREF;
  if (flags != 0 || count < 0) return SG_INVALID_PARAM_VALUE;
  if (count > 0 && (points == nullptr || out == nullptr)) return SG_INVALID_POINTER;
  const COORDREF& c = *coordref;
  for (int32_t i = 0; i < count; ++i) {
    int rc = convert_value(c.falsex, c.xyunits, points[i].x, &out[i].x);
    if (rc == SG_SUCCESS) rc = convert_value(c.falsey, c.xyunits, points[i].y, &out[i].y);
    if (rc == SG_SUCCESS && z != nullptr && outz != nullptr) {
      rc = convert_value(c.falsez, c.zunits, z[i], &outz[i]);
    }
    if (rc == SG_SUCCESS && m != nullptr && outm != nullptr) {
      rc = convert_value(c.falsem, c.munits, m[i], &outm[i]);
    }
    if (rc != SG_SUCCESS) return rc;
  }
  return SG_SUCCESS;
}

int ZirEnvelopeToSystem(const COORDREF* coordref, const TQ_ENVELOPE* in, ENVELOPE* out) {
  if (coordref == nullptr) return SG_INVALID_COORDREF;
  if (in == nullptr || out == nullptr) return SG_INVALID_POINTER;
  if (!(in->minx <= in->maxx) || !(in->miny <= in->maxy)) return SG_INVALID_ENVELOPE;
  const COORDREF& c = *coordref;
  // The divisions below depend on this.
  if (!(c.xyunits > 0.0)) return SG_INVALID_SYSTEM_UNITS;
  // Clip to the plane: the part of a window outside it can hold no shape.
  const double top_x = c.falsex + 2147483647.0 / c.xyunits;
  // The highest coordinate that still has a system value: origin 0 with units 100 gives
  // 21474836.47.
  const double top_y = c.falsey + 2147483647.0 / c.xyunits;
  // Refuses a window wholly outside the plane; one that merely touches its edge goes on.
  if (in->maxx < c.falsex || in->maxy < c.falsey || in->minx > top_x || in->miny > top_y) {
    return SG_COORD_OUT_OF_BOUNDS;
  }
  // Also brings infinite bounds back to the plane's edge, so an unbounded window converts.
  auto clip = [](double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); };
  // Filled locally so that out stays unchanged if a conversion fails.
  ENVELOPE e;
  int rc = convert_value(c.falsex, c.xyunits, clip(in->minx, c.falsex, top_x), &e.minx);
  if (rc == SG_SUCCESS) {
    rc = convert_value(c.falsey, c.xyunits, clip(in->miny, c.falsey, top_y), &e.miny);
  }
  if (rc == SG_SUCCESS) {
    rc = convert_value(c.falsex, c.xyunits, clip(in->maxx, c.falsex, top_x), &e.maxx);
  }
  if (rc == SG_SUCCESS) {
    rc = convert_value(c.falsey, c.xyunits, clip(in->maxy, c.falsey, top_y), &e.maxy);
  }
  if (rc != SG_SUCCESS) return rc;
  *out = e;
  return SG_SUCCESS;
}

}  // extern "C"
