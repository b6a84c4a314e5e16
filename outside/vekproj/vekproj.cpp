// The projection engine's calls over PROJ. One PROJ context serves the process; every call
// that touches it holds one lock, so objects may be used from any thread.
#include "outside/vekproj/vekproj.h"

#include <dlfcn.h>
#include <proj.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

namespace {

constexpr int kLiveTag = 0x6a6f7250;  // "Proj"
constexpr int kDeadTag = 0x64616544;

enum class Kind { kCoordsys, kGeogtran };

// PROJ is loaded on the first use of the engine, not with the program: its libraries take
// most of a process's start, and most processes that carry this library never project.
#define VEK_PROJ_CALLS(X)             \
  X(proj_as_proj_string)              \
  X(proj_as_wkt)                      \
  X(proj_clone)                       \
  X(proj_context_create)              \
  X(proj_context_destroy)             \
  X(proj_create)                      \
  X(proj_create_crs_to_crs_from_pj)   \
  X(proj_create_from_database)        \
  X(proj_create_from_name)            \
  X(proj_create_from_wkt)             \
  X(proj_destroy)                     \
  X(proj_get_id_auth_name)            \
  X(proj_get_id_code)                 \
  X(proj_get_source_crs)              \
  X(proj_get_target_crs)              \
  X(proj_get_type)                    \
  X(proj_is_crs)                      \
  X(proj_is_equivalent_to_with_ctx)   \
  X(proj_list_destroy)                \
  X(proj_list_get)                    \
  X(proj_list_get_count)              \
  X(proj_log_func)                    \
  X(proj_normalize_for_visualization) \
  X(proj_trans_generic)

struct ProjCalls {
#define VEK_PROJ_FIELD(name) decltype(&::name) name = nullptr;
  VEK_PROJ_CALLS(VEK_PROJ_FIELD)
#undef VEK_PROJ_FIELD
  bool loaded = false;
};

ProjCalls load_proj() {
  ProjCalls calls;
  void* library = ::dlopen(VEK_PROJ_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return calls;
  bool all = true;
#define VEK_PROJ_RESOLVE(name)                                                  \
  calls.name = reinterpret_cast<decltype(calls.name)>(::dlsym(library, #name)); \
  all = all && calls.name != nullptr;
  VEK_PROJ_CALLS(VEK_PROJ_RESOLVE)
#undef VEK_PROJ_RESOLVE
  // The library stays loaded for the life of the process, as a linked one would.
  if (!all) return ProjCalls{};
  calls.loaded = true;
  return calls;
}

// Only reached through the engine, whose context exists only when PROJ loaded.
const ProjCalls& proj() {
  static const ProjCalls calls = load_proj();
  return calls;
}

struct Engine {
  std::mutex lock;
  PJ_CONTEXT* ctx = nullptr;

  Engine() {
    if (!proj().loaded) return;
    ctx = proj().proj_context_create();
    if (ctx != nullptr) {
      // Refused texts are an ordinary answer here, not a message for the user's terminal.
      proj().proj_log_func(ctx, nullptr, [](void*, int, const char*) {});
    }
  }
  ~Engine() {
    if (ctx != nullptr) proj().proj_context_destroy(ctx);
  }
};

Engine& engine() {
  static Engine e;
  return e;
}

}  // namespace

struct pe_object_t {
  int tag;
  Kind kind;
  PJ* pj;
  // The last point operation made from this system: to the system of serial to_serial
  // (through the transformation of serial via_serial, 0 for PROJ's choice). Serials are
  // never reused, so a released target cannot be mistaken for a new one.
  uint64_t serial = 0;
  uint64_t to_serial = 0, via_serial = 0;
  PJ* op = nullptr;
};

namespace {

bool live(const pe_object_t* o, Kind kind) {
  return o != nullptr && o->tag == kLiveTag && o->kind == kind && o->pj != nullptr;
}

uint64_t next_serial() {
  static uint64_t serial = 0;  // under the engine's lock
  return ++serial;
}

PE_OBJECT wrap(PJ* pj, Kind kind) {
  auto* o = new (std::nothrow) pe_object_t{kLiveTag, kind, pj};
  if (o != nullptr) o->serial = next_serial();
  if (o == nullptr) proj().proj_destroy(pj);
  return o;
}

void release(pe_object_t* o) {
  if (o == nullptr || o->tag != kLiveTag) return;
  {
    std::lock_guard<std::mutex> guard(engine().lock);
    proj().proj_destroy(o->pj);
    proj().proj_destroy(o->op);
  }
  o->op = nullptr;
  o->tag = kDeadTag;
  o->pj = nullptr;
  delete o;
}

bool is_transformation(const PJ* pj) {
  switch (proj().proj_get_type(pj)) {
    case PJ_TYPE_TRANSFORMATION:
    case PJ_TYPE_CONCATENATED_OPERATION:
    case PJ_TYPE_OTHER_COORDINATE_OPERATION:
      return true;
    default:
      return false;
  }
}

// How a coordinate-reference text reads: WKT (a keyword and its bracket), a PROJ string or
// PROJJSON, an authority code or URN ("EPSG:4326"), or else a plain name.
enum class TextForm { kWkt, kProjString, kCode, kName };

TextForm text_form(const char* text) {
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
  if (*p == '+' || *p == '{' || std::strncmp(p, "proj=", 5) == 0) return TextForm::kProjString;
  const char* q = p;
  while (std::isalnum(static_cast<unsigned char>(*q)) || *q == '_') ++q;
  const char* after = q;
  while (*after == ' ' || *after == '\t' || *after == '\n' || *after == '\r') ++after;
  if (q != p && (*after == '[' || *after == '(')) return TextForm::kWkt;
  if (q != p && *q == ':' && q[1] != '\0' && std::strpbrk(q, " \t\n\r") == nullptr)
    return TextForm::kCode;
  return TextForm::kName;
}

// The first coordinate system named exactly so, as PROJ orders them; null when none has the
// name. PROJ's own reading of a plain name would search the whole database for names like it,
// which takes a third of a second for a text that names nothing.
PJ* create_from_name(PJ_CONTEXT* ctx, const char* name) {
  const PJ_TYPE types[] = {PJ_TYPE_GEOGRAPHIC_2D_CRS, PJ_TYPE_GEOGRAPHIC_3D_CRS,
                           PJ_TYPE_PROJECTED_CRS,     PJ_TYPE_GEOCENTRIC_CRS,
                           PJ_TYPE_COMPOUND_CRS,      PJ_TYPE_VERTICAL_CRS};
  PJ_OBJ_LIST* found = proj().proj_create_from_name(ctx, nullptr, name, types,
                                                    sizeof types / sizeof types[0], 0, 1, nullptr);
  if (found == nullptr) return nullptr;
  PJ* pj = proj().proj_list_get_count(found) > 0 ? proj().proj_list_get(ctx, found, 0) : nullptr;
  proj().proj_list_destroy(found);
  return pj;
}

// The system a text names, read by its form: PROJ's general reader falls back to the
// database-wide name search for any text it cannot place, a broken WKT or code included.
PJ* create_from_text(PJ_CONTEXT* ctx, const char* text) {
  switch (text_form(text)) {
    case TextForm::kWkt:
      return proj().proj_create_from_wkt(ctx, text, nullptr, nullptr, nullptr);
    case TextForm::kProjString:
      return proj().proj_create(ctx, text);
    case TextForm::kCode: {
      const char* p = text;
      while (std::isspace(static_cast<unsigned char>(*p))) ++p;
      if (std::strncmp(p, "urn:ogc:def:", 12) == 0) return proj().proj_create(ctx, p);
      const char* colon = std::strchr(p, ':');
      const std::string authority(p, colon);
      const std::string code(colon + 1);
      const auto plain = [](const std::string& part) {
        for (char c : part) {
          if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
        }
        return !part.empty();
      };
      if (!plain(authority) || !plain(code)) return nullptr;
      return proj().proj_create_from_database(ctx, authority.c_str(), code.c_str(), PJ_CATEGORY_CRS,
                                              0, nullptr);
    }
    case TextForm::kName:
      break;
  }
  return create_from_name(ctx, text);
}

// A point operation from one system into another, longitude first in geographic systems:
// PROJ's choice of datum step, or the given transformation between its own source and
// target systems with the steps into and out of them around it.
PJ* normalized(PJ_CONTEXT* ctx, PJ* op) {
  if (op == nullptr) return nullptr;
  PJ* norm = proj().proj_normalize_for_visualization(ctx, op);
  proj().proj_destroy(op);
  return norm;
}

PJ* make_operation(PJ_CONTEXT* ctx, const PJ* from, const PJ* to, const PJ* via) {
  if (via == nullptr)
    return normalized(ctx, proj().proj_create_crs_to_crs_from_pj(ctx, from, to, nullptr, nullptr));
  PJ* src = proj().proj_get_source_crs(ctx, via);
  PJ* dst = proj().proj_get_target_crs(ctx, via);
  PJ* into =
      src != nullptr
          ? normalized(ctx, proj().proj_create_crs_to_crs_from_pj(ctx, from, src, nullptr, nullptr))
          : nullptr;
  PJ* step = normalized(ctx, proj().proj_clone(ctx, via));
  PJ* out =
      dst != nullptr
          ? normalized(ctx, proj().proj_create_crs_to_crs_from_pj(ctx, dst, to, nullptr, nullptr))
          : nullptr;
  proj().proj_destroy(src);
  proj().proj_destroy(dst);
  PJ* whole = nullptr;
  if (into != nullptr && step != nullptr && out != nullptr) {
    // One pipeline of the three steps, each written as PROJ's own text of it.
    std::string text = "+proj=pipeline";
    for (PJ* part : {into, step, out}) {
      const char* t = proj().proj_as_proj_string(ctx, part, PJ_PROJ_5, nullptr);
      if (t == nullptr) {
        text.clear();
        break;
      }
      std::string piece = t;
      // A step that is itself a pipeline joins as its steps.
      const std::string head = "+proj=pipeline";
      if (piece.rfind(head, 0) == 0) piece = piece.substr(head.size());
      else piece = " +step " + piece;
      text += piece;
    }
    if (!text.empty()) whole = proj().proj_create(ctx, text.c_str());
  }
  proj().proj_destroy(into);
  proj().proj_destroy(step);
  proj().proj_destroy(out);
  return whole;
}

}  // namespace

extern "C" {

PE_OBJECT pe_factory(int code) {
  if (code <= 0) return nullptr;
  Engine& e = engine();
  std::lock_guard<std::mutex> guard(e.lock);
  if (e.ctx == nullptr) return nullptr;
  char text[16];
  std::snprintf(text, sizeof text, "%d", code);
  PJ* pj = proj().proj_create_from_database(e.ctx, "EPSG", text, PJ_CATEGORY_CRS, 0, nullptr);
  if (pj != nullptr) return wrap(pj, Kind::kCoordsys);
  pj = proj().proj_create_from_database(e.ctx, "EPSG", text, PJ_CATEGORY_COORDINATE_OPERATION, 0,
                                        nullptr);
  if (pj == nullptr) return nullptr;
  if (!is_transformation(pj)) {
    proj().proj_destroy(pj);
    return nullptr;
  }
  return wrap(pj, Kind::kGeogtran);
}

int pe_factory_code(PE_OBJECT object) {
  if (!live(object, Kind::kCoordsys) && !live(object, Kind::kGeogtran)) return 0;
  std::lock_guard<std::mutex> guard(engine().lock);
  const char* auth = proj().proj_get_id_auth_name(object->pj, 0);
  const char* code = proj().proj_get_id_code(object->pj, 0);
  if (auth == nullptr || code == nullptr || std::strcmp(auth, "EPSG") != 0) return 0;
  const long v = std::strtol(code, nullptr, 10);
  return v > 0 && v <= 2147483647 ? static_cast<int>(v) : 0;
}

PE_COORDSYS pe_coordsys_from_string(const char* text) {
  if (text == nullptr || text[0] == '\0') return nullptr;
  Engine& e = engine();
  std::lock_guard<std::mutex> guard(e.lock);
  if (e.ctx == nullptr) return nullptr;
  PJ* pj = create_from_text(e.ctx, text);
  if (pj == nullptr) return nullptr;
  if (!proj().proj_is_crs(pj)) {
    proj().proj_destroy(pj);
    return nullptr;
  }
  return wrap(pj, Kind::kCoordsys);
}

int pe_coordsys_to_string(PE_COORDSYS coordsys, char* buffer) {
  if (buffer == nullptr) return -1;
  buffer[0] = '\0';
  if (!live(coordsys, Kind::kCoordsys)) return -1;
  Engine& e = engine();
  std::lock_guard<std::mutex> guard(e.lock);
  const char* const options[] = {"MULTILINE=NO", nullptr};
  const char* wkt = proj().proj_as_wkt(e.ctx, coordsys->pj, PJ_WKT1_ESRI, options);
  if (wkt == nullptr) wkt = proj().proj_as_wkt(e.ctx, coordsys->pj, PJ_WKT1_GDAL, options);
  if (wkt == nullptr) return -1;
  const size_t len = std::strlen(wkt);
  if (len + 1 > PE_BUFFER_SIZE) return -1;
  std::memcpy(buffer, wkt, len + 1);
  return static_cast<int>(len);
}

int pe_coordsys_eq(PE_COORDSYS a, PE_COORDSYS b) {
  if (!live(a, Kind::kCoordsys) || !live(b, Kind::kCoordsys)) return 0;
  if (a == b) return 1;
  Engine& e = engine();
  std::lock_guard<std::mutex> guard(e.lock);
  return proj().proj_is_equivalent_to_with_ctx(e.ctx, a->pj, b->pj,
                                               PJ_COMP_EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS) != 0;
}

int pe_coordsys_p(PE_OBJECT object) { return live(object, Kind::kCoordsys) ? 1 : 0; }

void pe_coordsys_del(PE_COORDSYS coordsys) {
  if (coordsys != nullptr && coordsys->kind == Kind::kCoordsys) release(coordsys);
}

int pe_geogtran_p(PE_OBJECT object) { return live(object, Kind::kGeogtran) ? 1 : 0; }

PE_GEOGTRAN pe_geogtran_clone(PE_GEOGTRAN geogtran) {
  if (!live(geogtran, Kind::kGeogtran)) return nullptr;
  Engine& e = engine();
  std::lock_guard<std::mutex> guard(e.lock);
  PJ* pj = proj().proj_clone(e.ctx, geogtran->pj);
  return pj != nullptr ? wrap(pj, Kind::kGeogtran) : nullptr;
}

void pe_geogtran_del(PE_GEOGTRAN geogtran) {
  if (geogtran != nullptr && geogtran->kind == Kind::kGeogtran) release(geogtran);
}

int pe_transform_points(PE_COORDSYS from, PE_COORDSYS to, int count, double* xy) {
  return pe_transform_points_by(from, to, nullptr, count, xy);
}

int pe_transform_points_by(PE_COORDSYS from, PE_COORDSYS to, PE_GEOGTRAN via, int count,
                           double* xy) {
  if (!live(from, Kind::kCoordsys) || !live(to, Kind::kCoordsys)) return -1;
  if (via != nullptr && !live(via, Kind::kGeogtran)) return -1;
  if (count < 0 || (count > 0 && xy == nullptr)) return -1;
  if (count == 0) return 0;
  Engine& e = engine();
  std::lock_guard<std::mutex> guard(e.lock);
  const uint64_t via_serial = via != nullptr ? via->serial : 0;
  if (from->op == nullptr || from->to_serial != to->serial || from->via_serial != via_serial) {
    PJ* op = make_operation(e.ctx, from->pj, to->pj, via != nullptr ? via->pj : nullptr);
    if (op == nullptr) return -1;
    proj().proj_destroy(from->op);
    from->op = op;
    from->to_serial = to->serial;
    from->via_serial = via_serial;
  }
  const size_t n = static_cast<size_t>(count);
  proj().proj_trans_generic(from->op, PJ_FWD, xy, 2 * sizeof(double), n, xy + 1, 2 * sizeof(double),
                            n, nullptr, 0, 0, nullptr, 0, 0);
  for (size_t i = 0; i < 2 * n; ++i) {
    if (!std::isfinite(xy[i]) || xy[i] == HUGE_VAL) return -2;
  }
  return 0;
}

}  // extern "C"
