// The client's coordinate references over the geometry library's records and the
// projection engine's coordinate systems.
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "shape_internal.h"
#include "vek/vek_codes.h"
#include "vekapi/tq_coordref.h"

namespace {

using namespace vekapi::shape;

// Wraps the geometry library's COORDREF so that its text and its projection object change
// together. Calls on a live reference check the handle first, then either hand the work to the
// library and translate its code with map, or read the record's fields themselves. The setters
// that take a code, a text or an object all end in adopt, which stores both parts. Readers of the
// system go by the text, through a locked cache of at most 64 parsed systems shared by all
// references.
int check_ref(const COORDREF* c) {
  return c != nullptr && ZirCoordRefIsActive(c) ? TQ_SUCCESS : TQ_INVALID_COORDREF_OBJECT;
}

// The text goes into the holder's buffer; the projection object replaces the old one.
int adopt(COORDREF* c, PE_COORDSYS cs, const char* text) {
  // adopt owns cs from here on: it either stores it or deletes it, so a caller must not release it
  // afterwards. The size check runs before the first write, so a refused text leaves the old text
  // and object in place.
  const size_t n = std::strlen(text);
  if (n + 1 > TQ_COORDREF_DESCRIPTION_SIZE || c->srtext == nullptr) {
    pe_coordsys_del(cs);
    return TQ_INVALID_COORDSYS_DESC;
  }
  std::memcpy(c->srtext, text, n + 1);
  // The old object goes only after the new text is in place; from then on the reference alone
  // holds cs.
  pe_coordsys_del(static_cast<PE_COORDSYS>(c->coordsys));
  c->coordsys = cs;
  c->srid = 0;
  return TQ_SUCCESS;
}

// Finest units with which span fits the plane's 2147483647 system units.
double units_for(double span) { return static_cast<double>(SG_MAX_SYSTEM_UNIT) / span; }

int top_of(double origin, double units, double* max) {
  // The negated comparison also refuses NaN, which a plain units <= 0.0 would let through. With
  // origin -400 and units 1000 the top is -400 + 2147483.647 = 2147083.647.
  if (!(units > 0.0)) return TQ_INVALID_SYSTEM_UNITS;
  *max = origin + static_cast<double>(SG_MAX_SYSTEM_UNIT) / units;
  return TQ_SUCCESS;
}

}  // namespace

extern "C" {

int TQ_coordref_create(COORDREF** coordref) {
  if (coordref == nullptr) return TQ_NULL_ARGUMENT;
  COORDREF* c = new_coordref();
  if (c == nullptr) return TQ_CLIENT_OUT_OF_MEMORY;
  *coordref = c;
  return TQ_SUCCESS;
}

void TQ_coordref_free(COORDREF* coordref) { free_coordref(coordref); }

int TQ_coordref_reset(COORDREF* coordref) {
  if (int rc = check_ref(coordref); rc != TQ_SUCCESS) return rc;
  // The object is released and its field cleared before the library resets the record, so the
  // record does not keep a pointer to a deleted object.
  pe_coordsys_del(static_cast<PE_COORDSYS>(coordref->coordsys));
  coordref->coordsys = nullptr;
  return map(ZirCoordRefReset(coordref));
}

int TQ_coordref_set_by_id(COORDREF* coordref, int32_t id) {
  if (int rc = check_ref(coordref); rc != TQ_SUCCESS) return rc;
  PE_OBJECT cs = pe_factory(id);
  if (cs == nullptr) return TQ_INVALID_COORDSYS_ID;
  // A code can name another kind of object, such as a transformation; it is released here before
  // the code is refused.
  if (!pe_coordsys_p(cs)) {
    pe_geogtran_del(cs);
    return TQ_INVALID_COORDSYS_ID;
  }
  char text[PE_BUFFER_SIZE];
  if (pe_coordsys_to_string(cs, text) < 0) {
    pe_coordsys_del(cs);
    return TQ_INVALID_COORDSYS_ID;
  }
  // The text alone may not carry the code: the system made from the code stands for it.
  if (PE_OBJECT coded = pe_factory(id); coded != nullptr) remember_coordsys(text, coded);
  return adopt(coordref, cs, text);
}

int TQ_coordref_set_by_description(COORDREF* coordref, const char* description) {
  if (int rc = check_ref(coordref); rc != TQ_SUCCESS) return rc;
  if (description == nullptr) return TQ_NULL_ARGUMENT;
  // The text is parsed before anything is changed, so one that names no system leaves the
  // reference as it was.
  PE_COORDSYS cs = pe_coordsys_from_string(description);
  if (cs == nullptr) return TQ_INVALID_COORDSYS_DESC;
  return adopt(coordref, cs, description);
}

// Looks the text up in the cache and asks the engine for the code of the object found there. After
// TQ_coordref_set_by_id that is normally the coded object it remembered, so the code comes back
// even if the text does not carry it.
int TQ_coordref_get_id(const COORDREF* coordref, int32_t* id) {
  if (int rc = check_ref(coordref); rc != TQ_SUCCESS) return rc;
  if (id == nullptr) return TQ_NULL_ARGUMENT;
  // The text tells the system: a reference copied from elsewhere carries its text only, and
  // its projection object may be one made for an earlier text.
  const std::shared_ptr<pe_object_t> cs = coordsys_of_text(coordref->srtext);
  *id = cs != nullptr ? pe_factory_code(cs.get()) : 0;
  return TQ_SUCCESS;
}

int TQ_coordref_get_description(const COORDREF* coordref, char* buffer) {
  if (int rc = check_ref(coordref); rc != TQ_SUCCESS) return rc;
  if (buffer == nullptr) return TQ_NULL_ARGUMENT;
  return map(SgCoordRefGetDescription(coordref, buffer, TQ_COORDREF_DESCRIPTION_SIZE));
}

int TQ_coordref_set_xy(COORDREF* coordref, double falsex, double falsey, double xyunits) {
  if (int rc = check_ref(coordref); rc != TQ_SUCCESS) return rc;
  return map(SgCoordRefSetXY(coordref, falsex, falsey, xyunits));
}
int TQ_coordref_get_xy(const COORDREF* coordref, double* falsex, double* falsey, double* xyunits) {
  if (int rc = check_ref(coordref); rc != TQ_SUCCESS) return rc;
  if (falsex == nullptr || falsey == nullptr || xyunits == nullptr) return TQ_NULL_ARGUMENT;
  return map(SgCoordRefGetXY(coordref, falsex, falsey, xyunits));
}
int TQ_coordref_set_z(COORDREF* coordref, double falsez, double zunits) {
  if (int rc = check_ref(coordref); rc != TQ_SUCCESS) return rc;
  return map(SgCoordRefSetZ(coordref, falsez, zunits));
}
int TQ_coordref_get_z(const COORDREF* coordref, double* falsez, double* zunits) {
  if (int rc = check_ref(coordref); rc != TQ_SUCCESS) return rc;
  if (falsez == nullptr || zunits == nullptr) return TQ_NULL_ARGUMENT;
  return map(SgCoordRefGetZ(coordref, falsez, zunits));
}
int TQ_coordref_set_m(COORDREF* coordref, double falsem, double munits) {
  if (int rc = check_ref(coordref); rc != TQ_SUCCESS) return rc;
  return map(SgCoordRefSetM(coordref, falsem, munits));
}
int TQ_coordref_get_m(const COORDREF* coordref, double* falsem, double* munits) {
  if (int rc = check_ref(coordref); rc != TQ_SUCCESS) return rc;
  if (falsem == nullptr || munits == nullptr) return TQ_NULL_ARGUMENT;
  return map(SgCoordRefGetM(coordref, falsem, munits));
}

int TQ_coordref_set_xy_by_envelope(COORDREF* coordref, const TQ_ENVELOPE* envelope) {
  if (int rc = check_ref(coordref); rc != TQ_SUCCESS) return rc;
  if (envelope == nullptr) return TQ_NULL_ARGUMENT;
  return map(SgCoordRefSetXYByEnvelope(coordref, envelope));
}

int TQ_coordref_get_xy_envelope(const COORDREF* coordref, TQ_ENVELOPE* envelope) {
  if (int rc = check_ref(coordref); rc != TQ_SUCCESS) return rc;
  if (envelope == nullptr) return TQ_NULL_ARGUMENT;
  // One xyunits serves both axes, so the plane covers a square: units of 1000 give 2147483.647 on
  // each side. The result is built in a local, so a failure leaves the caller's envelope alone.
  TQ_ENVELOPE e{coordref->falsex, coordref->falsey, 0.0, 0.0};
  if (int rc = top_of(coordref->falsex, coordref->xyunits, &e.maxx); rc != TQ_SUCCESS) return rc;
  if (int rc = top_of(coordref->falsey, coordref->xyunits, &e.maxy); rc != TQ_SUCCESS) return rc;
  *envelope = e;
  return TQ_SUCCESS;
}

int TQ_coordref_set_z_by_range(COORDREF* coordref, double min, double max) {
  if (int rc = check_ref(coordref); rc != TQ_SUCCESS) return rc;
  // An infinite bound has to be refused here: its span would be infinite and the units would come
  // out as 0.
  if (!std::isfinite(min) || !std::isfinite(max) || !(min < max)) return TQ_INVALID_ARGUMENT;
  // For -100 to 900 the span is 1000 and the units are 2147483.647, so 900 lands on system unit
  // 2147483647, the last one.
  return map(SgCoordRefSetZ(coordref, min, units_for(max - min)));
}
int TQ_coordref_get_z_range(const COORDREF* coordref, double* min, double* max) {
  if (int rc = check_ref(coordref); rc != TQ_SUCCESS) return rc;
  if (min == nullptr || max == nullptr) return TQ_NULL_ARGUMENT;
  double top = 0.0;
  // The top is worked out before either out-value is written, so bad units leave both untouched.
  if (int rc = top_of(coordref->falsez, coordref->zunits, &top); rc != TQ_SUCCESS) return rc;
  *min = coordref->falsez;
  *max = top;
  return TQ_SUCCESS;
}
int TQ_coordref_set_m_by_range(COORDREF* coordref, double min, double max) {
  if (int rc = check_ref(coordref); rc != TQ_SUCCESS) return rc;
  if (!std::isfinite(min) || !std::isfinite(max) || !(min < max)) return TQ_INVALID_ARGUMENT;
  // Measures use the same arithmetic as heights but have their own origin and units, so setting
  // one leaves the other as it was.
  return map(SgCoordRefSetM(coordref, min, units_for(max - min)));
}
int TQ_coordref_get_m_range(const COORDREF* coordref, double* min, double* max) {
  if (int rc = check_ref(coordref); rc != TQ_SUCCESS) return rc;
  if (min == nullptr || max == nullptr) return TQ_NULL_ARGUMENT;
  double top = 0.0;
  if (int rc = top_of(coordref->falsem, coordref->munits, &top); rc != TQ_SUCCESS) return rc;
  *min = coordref->falsem;
  *max = top;
  return TQ_SUCCESS;
}

// The answer is 1 or 0, not an error code: a null or dead reference equals nothing, not even
// itself.
int TQ_coordref_is_equal(const COORDREF* a, const COORDREF* b) {
  return check_ref(a) == TQ_SUCCESS && check_ref(b) == TQ_SUCCESS && SgCoordRefIsEqual(a, b) ? 1
                                                                                             : 0;
}

}  // extern "C"

namespace vekapi::shape {

namespace {

// A handful of systems serve a program; texts past the bound are read afresh each time.
constexpr size_t kKept = 64;
// Held for each lookup and insertion in the map, but not while a text is parsed.
std::mutex kept_lock;
// The map is made on first use, so it does not depend on the order in which globals are
// initialised. The transparent std::less<> lets find and count take a string_view without building
// a string.
std::map<std::string, std::shared_ptr<pe_object_t>, std::less<>>& kept_systems() {
  static std::map<std::string, std::shared_ptr<pe_object_t>, std::less<>> kept;
  return kept;
}

}  // namespace

// Takes ownership of coordsys at once, so it is deleted on return when the map is full and the
// text is new. A known text has its entry replaced even at the bound; whoever still holds the old
// object keeps it alive through the shared pointer.
void remember_coordsys(const char* text, PE_COORDSYS coordsys) {
  std::shared_ptr<pe_object_t> held(coordsys, [](pe_object_t* o) { pe_coordsys_del(o); });
  std::lock_guard<std::mutex> guard(kept_lock);
  auto& kept = kept_systems();
  if (kept.size() < kKept || kept.count(std::string_view(text)) != 0) kept.insert_or_assign(text, std::move(held));
}

std::shared_ptr<pe_object_t> coordsys_of_text(const char* text) {
  if (text == nullptr || text[0] == '\0') return nullptr;
  auto& kept = kept_systems();
  {
    std::lock_guard<std::mutex> guard(kept_lock);
    if (auto it = kept.find(std::string_view(text)); it != kept.end()) return it->second;
  }
  // Parsing runs without the lock, so two threads may parse the same text at once; each then
  // returns a usable object.
  PE_COORDSYS cs = pe_coordsys_from_string(text);
  if (cs == nullptr) return nullptr;
  std::shared_ptr<pe_object_t> made(cs, [](pe_object_t* o) { pe_coordsys_del(o); });
  std::lock_guard<std::mutex> guard(kept_lock);
  // emplace does not replace an entry that another thread stored meanwhile, so a coded system from
  // remember_coordsys stays. When the map is full, the object lives only as long as the caller's
  // pointer.
  if (kept.size() < kKept) kept.emplace(text, made);
  return made;
}

int copy_coordref(const COORDREF* source, COORDREF* target) {
  if (source == target) return TQ_SUCCESS;
  const auto text = [](const COORDREF* c) { return c->srtext != nullptr ? c->srtext : ""; };
  // The texts must be compared before the copy, which gives the target the source's text.
  const bool same_system = std::strcmp(text(source), text(target)) == 0;
  if (int rc = map(SgCoordRefDuplicate(source, target)); rc != TQ_SUCCESS) return rc;
  // With equal texts the target's object still fits and is kept. Otherwise it belongs to the
  // former text and is dropped; later readers work from the new text.
  if (!same_system) {
    pe_coordsys_del(static_cast<PE_COORDSYS>(target->coordsys));
    target->coordsys = nullptr;
  }
  return TQ_SUCCESS;
}

}  // namespace vekapi::shape

extern "C" {

int TQ_coordref_duplicate(const COORDREF* source, COORDREF* target) {
  if (int rc = check_ref(source); rc != TQ_SUCCESS) return rc;
  if (int rc = check_ref(target); rc != TQ_SUCCESS) return rc;
  return copy_coordref(source, target);
}

int TQ_coordref_get_coordsys(const COORDREF* coordref, PE_COORDSYS* coordsys) {
  if (int rc = check_ref(coordref); rc != TQ_SUCCESS) return rc;
  if (coordsys == nullptr) return TQ_NULL_ARGUMENT;
  const std::shared_ptr<pe_object_t> cs = coordsys_of_text(coordref->srtext);
  if (cs == nullptr) return TQ_INVALID_COORDSYS_DESC;
  // The caller's own object: by its code when it has one, else read from the text.
  const int code = pe_factory_code(cs.get());
  // The cached object is shared and must not be handed out, so a fresh one is made.
  PE_OBJECT made = code > 0 ? pe_factory(code) : nullptr;
  if (made != nullptr && !pe_coordsys_p(made)) {
    pe_geogtran_del(made);
    made = nullptr;
  }
  if (made == nullptr) made = pe_coordsys_from_string(coordref->srtext);
  // The same text has just yielded a system, so a failure here is reported as lack of memory.
  if (made == nullptr) return TQ_CLIENT_OUT_OF_MEMORY;
  *coordsys = made;
  return TQ_SUCCESS;
}

int TQ_coordref_set_coordsys(COORDREF* coordref, PE_COORDSYS coordsys) {
  if (int rc = check_ref(coordref); rc != TQ_SUCCESS) return rc;
  if (coordsys == nullptr || !pe_coordsys_p(coordsys)) return TQ_INVALID_COORDSYS_DESC;
  const int code = pe_factory_code(coordsys);
  // A system with a code takes the route by code, which also puts the coded object into the cache.
  if (code > 0) return TQ_coordref_set_by_id(coordref, code);
  char text[PE_BUFFER_SIZE];
  if (pe_coordsys_to_string(coordsys, text) < 0) return TQ_INVALID_COORDSYS_DESC;
  // adopt keeps what it is given, so the reference gets its own object, made by way of the text,
  // and the caller's stays the caller's.
  PE_COORDSYS own = pe_coordsys_from_string(text);
  if (own == nullptr) return TQ_INVALID_COORDSYS_DESC;
  return adopt(coordref, own, text);
}

}  // extern "C"
