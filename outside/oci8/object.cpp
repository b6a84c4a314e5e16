// Named types, objects, strings and collections in client memory, and the object binds and
// defines. A type is read once per environment from the database: a composite type is an
// object, a domain over an array a collection (MDSYS.SDO_GEOMETRY and its parts come from
// bootstrap/30_oci8_objects.sql). Values travel as PostgreSQL's row and array texts.
#include "outside/oci8/object.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "outside/oci8/api_support.h"

using namespace vek::oci8::api;

namespace vek::oci8 {

namespace {

// Type descriptors are built from the PostgreSQL catalog, and from them come the byte layout of
// object images and of the indicator structures beside them. ObjectCache owns the descriptors,
// images, collections and strings, while the program holds bare pointers to them and gives them
// back through the free and trim calls. A bind goes from load_object through object_bind_text to
// row or array text; a fetched value goes from store_object through object_define to the fill
// functions, which parse the text into the program's image. Both directions walk the same
// attribute list, so offsets, indicator offsets and field order must stay in step. A type has to
// be looked up before objects of it can be made, bound or defined.
constexpr size_t kNumberSize = sizeof(OCINumber);
constexpr size_t kPointerSize = sizeof(void*);

// Rounds v up to a multiple of a, which must not be zero: a pointer after one 22-byte number goes
// to (22 + 7) / 8 * 8 = 24.
size_t round_up(size_t v, size_t a) { return (v + a - 1) / a * a; }

sword bad_argument(OCIError* err, const char* what) {
  return fail(err, 21560,
              std::string("ORA-21560: argument ") + what + " is null, invalid, or out of range");
}

// One query on the catalog; the result is the caller's.
PGresult* catalog_query(Connection& c, const std::string& sql, const std::vector<std::string>& args,
                        Failure& f) {
  static const Translation kQuery = [] {
    Translation t;
    t.kind = StmtKind::kSelect;
    t.verb = "SELECT";
    return t;
  }();
  auto prepared = c.prepare(sql, kQuery, f);
  if (!prepared) return nullptr;
  // The query runs once, so there is one row of parameters, each passed as text. An oid is
  // therefore given as its decimal digits.
  std::vector<std::vector<Param>> rows(1);
  for (const std::string& a : args) {
    Param p;
    p.value = a;
    rows[0].push_back(p);
  }
  RunResult rr;
  if (!c.run(*prepared, rows, c.in_transaction(), false, kQuery, rr, f)) return nullptr;
  if (rr.results.empty()) return nullptr;
  PGresult* r = rr.results[0];
  // The result is taken out of rr so that the caller is its one holder; callers wrap it in Result,
  // which clears it on every return path.
  rr.results.erase(rr.results.begin());
  return r;
}

struct ResultCloser {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultCloser>;

std::string upper(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

// Numbers and nested objects lie inside the image itself, while strings and collections are held
// as pointers. The alignment, indicator and element helpers below make the same split, so a new
// kind has to be added to all of them.
size_t slot_size(const OCIType::Attr& a) {
  return a.kind == OCIType::Kind::kNumber   ? kNumberSize
         : a.kind == OCIType::Kind::kObject ? a.type->size
                                            : kPointerSize;
}
// A number is a plain byte array and can start at any address, so it never causes padding. A
// nested object brings the strictest alignment among its own members.
size_t slot_align(const OCIType::Attr& a) {
  return a.kind == OCIType::Kind::kNumber   ? 1
         : a.kind == OCIType::Kind::kObject ? a.type->align
                                            : kPointerSize;
}
// A nested object puts its whole indicator structure in line, its own indicator first; every other
// kind takes a single OCIInd.
size_t ind_size_of(const OCIType::Attr& a) {
  return a.kind == OCIType::Kind::kObject ? a.type->ind_size : sizeof(OCIInd);
}
size_t elem_size(const OCIType* coll) {
  return coll->elem_kind == OCIType::Kind::kNumber   ? kNumberSize
         : coll->elem_kind == OCIType::Kind::kObject ? coll->elem->size
                                                     : kPointerSize;
}
size_t elem_ind_size(const OCIType* coll) {
  return coll->elem_kind == OCIType::Kind::kObject ? coll->elem->ind_size : sizeof(OCIInd);
}

OCIInd* ind_at(void* ind, size_t offset) {
  return reinterpret_cast<OCIInd*>(static_cast<ub1*>(ind) + offset);
}

// Every indicator of an object's structure set to v.
void set_all_ind(const OCIType* t, void* ind, OCIInd v) {
  if (ind == nullptr) return;
  // Nested structures lie inside ind_size without gaps, so one flat pass over the indicators
  // reaches them as well.
  for (size_t k = 0; k < t->ind_size / sizeof(OCIInd); ++k) ind_at(ind, k * sizeof(OCIInd))[0] = v;
}

// ---------------------------------------------------------------------------------------
// PostgreSQL row and array texts.

// The fields of "(a,b,...)": nullopt for an unquoted empty field (NULL).
bool split_row(const std::string& s, std::vector<std::optional<std::string>>& out) {
  out.clear();
  if (s.size() < 2 || s.front() != '(' || s.back() != ')') return false;
  size_t i = 1;
  while (true) {
    // A separator where a field should begin means NULL, so (1,,3) gives 1, NULL, 3 and () gives
    // one NULL. A quoted empty field goes to the other branch and becomes an empty string.
    if (s[i] == ',' || s[i] == ')') {
      out.emplace_back(std::nullopt);
    } else {
      std::string v;
      while (i < s.size() - 1 && s[i] != ',') {
        if (s[i] == '"') {
          ++i;
          while (i < s.size()) {
            // Inside quotes a doubled quote stands for one quote character. This test must come
            // before the one for the closing quote, or the field would end at the first of the
            // pair.
            if (s[i] == '"' && i + 1 < s.size() && s[i + 1] == '"') {
              v.push_back('"');
              i += 2;
            } else if (s[i] == '"') {
              ++i;
              break;
            } else if (s[i] == '\\' && i + 1 < s.size()) {
              v.push_back(s[i + 1]);
              i += 2;
            } else {
              v.push_back(s[i++]);
            }
          }
        } else if (s[i] == '\\' && i + 1 < s.size()) {
          v.push_back(s[i + 1]);
          i += 2;
        } else {
          v.push_back(s[i++]);
        }
      }
      out.emplace_back(std::move(v));
    }
    if (i >= s.size() - 1) break;
    if (s[i] != ',') return false;
    ++i;
  }
  return true;
}

// The elements of "{a,b,...}": nullopt for NULL.
bool split_array(const std::string& s, std::vector<std::optional<std::string>>& out) {
  out.clear();
  if (s.size() < 2 || s.front() != '{' || s.back() != '}') return false;
  if (s.size() == 2) return true;
  size_t i = 1;
  while (i < s.size() - 1) {
    std::string v;
    bool quoted = false;
    if (s[i] == '"') {
      quoted = true;
      ++i;
      while (i < s.size() - 1 && s[i] != '"') {
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        v.push_back(s[i++]);
      }
      ++i;  // closing quote
    } else {
      while (i < s.size() - 1 && s[i] != ',') v.push_back(s[i++]);
    }
    // Only the bare word means NULL. A quoted \"NULL\" is the four-letter string, which is why the
    // quoting is remembered after the quotes are gone.
    if (!quoted && v == "NULL") {
      out.emplace_back(std::nullopt);
    } else {
      out.emplace_back(std::move(v));
    }
    if (i < s.size() - 1) {
      if (s[i] != ',') return false;
      ++i;
    }
  }
  return true;
}

// Backslash escapes are read back by both row and array input, so one helper serves both. Each
// level of nesting quotes the finished text of the level below, which escapes its quotes again:
// a\"b becomes \"a\\\"b\".
std::string quoted(const std::string& v) {
  std::string out = "\"";
  for (char ch : v) {
    if (ch == '"' || ch == '\\') out.push_back('\\');
    out.push_back(ch);
  }
  out.push_back('"');
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The cache.

ObjectCache::~ObjectCache() {
  // The slots are released while the images still exist, since the pointers to their strings and
  // collections are read from the image bytes. free_slots does not touch objects_, so the loop's
  // iterator stays valid.
  for (auto& [p, img] : objects_) free_slots(img.type, img.bytes.get());
  objects_.clear();
  collections_.clear();
  strings_.clear();
}

// The cache is made on first use and then shared by all work on this environment.
ObjectCache& objects_of(OCIEnv* env) {
  if (!env->objects) env->objects = std::make_shared<ObjectCache>();
  return *env->objects;
}

const OCIType* ObjectCache::type(Connection& c, const std::string& name, Failure& f) {
  // Names are cached in upper case, so differently cased spellings share one entry, and the query
  // lowers the key again to match PostgreSQL's folding of unquoted names.
  const std::string key = upper(name);
  if (auto it = by_name_.find(key); it != by_name_.end()) return it->second;
  // An unqualified name is found through the session's search path, else in MDSYS.
  Result r(catalog_query(
      c,
      "SELECT coalesce(pg_catalog.to_regtype(pg_catalog.lower($1)), "
      "CASE WHEN pg_catalog.strpos($1, '.') = 0 "
      "THEN pg_catalog.to_regtype('mdsys.' OPERATOR(pg_catalog.||) pg_catalog.lower($1)) END)::oid",
      {key}, f));
  if (!r) return nullptr;
  // to_regtype gives NULL for an unknown name instead of raising an error, so a missing type
  // arrives here as one row with a NULL. Failures are not cached, and a type created later can
  // still be found.
  if (PQntuples(r.get()) != 1 || PQgetisnull(r.get(), 0, 0) != 0) {
    f.ora = 4043;
    f.message = "ORA-04043: object " + key + " does not exist";
    return nullptr;
  }
  const Oid oid = static_cast<Oid>(std::strtoul(PQgetvalue(r.get(), 0, 0), nullptr, 10));
  const OCIType* t = load(c, oid, f);
  if (t != nullptr) by_name_[key] = t;
  return t;
}

// Reads the type behind oid: a composite type or a domain over an array.
const OCIType* ObjectCache::load(Connection& c, Oid oid, Failure& f) {
  // by_oid_ owns the descriptors and by_name_ only points at them. Two names for one type, or an
  // attribute type shared by several objects, therefore lead to the same descriptor.
  if (auto it = by_oid_.find(oid); it != by_oid_.end()) return it->second.get();
  Result r(catalog_query(
      c,
      "SELECT t.typname, n.nspname, t.typtype, t.typrelid, b.typcategory, b.typelem "
      "FROM pg_catalog.pg_type t JOIN pg_catalog.pg_namespace n ON n.oid = t.typnamespace "
      "LEFT JOIN pg_catalog.pg_type b ON b.oid = t.typbasetype WHERE t.oid = $1",
      {std::to_string(oid)}, f));
  if (!r) return nullptr;
  auto unsupported = [&]() -> const OCIType* {
    f.ora = 22303;
    f.message = "ORA-22303: type not found or not supported";
    return nullptr;
  };
  if (PQntuples(r.get()) != 1) return unsupported();
  auto t = std::make_unique<OCIType>();
  t->name = upper(PQgetvalue(r.get(), 0, 0));
  t->schema = upper(PQgetvalue(r.get(), 0, 1));
  t->pg_name = std::string(PQgetvalue(r.get(), 0, 1)) + "." + PQgetvalue(r.get(), 0, 0);
  const char kind = PQgetvalue(r.get(), 0, 2)[0];
  const Oid relid = static_cast<Oid>(std::strtoul(PQgetvalue(r.get(), 0, 3), nullptr, 10));
  // For a type that is not a domain the outer join finds no base type. libpq returns NULL columns
  // as empty text, so the category matches nothing and the element oid parses as 0.
  const std::string base_category = PQgetvalue(r.get(), 0, 4);
  const Oid elem = static_cast<Oid>(std::strtoul(PQgetvalue(r.get(), 0, 5), nullptr, 10));

  // The kind of an attribute or element type, and its own descriptor when it has one.
  auto classify = [&](Oid member, OCIType::Kind& k, const OCIType*& sub) -> bool {
    Result m(
        catalog_query(c,
                      "SELECT t.typtype, coalesce(b.typcategory, t.typcategory), "
                      "coalesce(b.typcategory = 'A', false) FROM pg_catalog.pg_type t "
                      "LEFT JOIN pg_catalog.pg_type b ON b.oid = t.typbasetype WHERE t.oid = $1",
                      {std::to_string(member)}, f));
    if (!m || PQntuples(m.get()) != 1) return false;
    const char tt = PQgetvalue(m.get(), 0, 0)[0];
    const char cat = PQgetvalue(m.get(), 0, 1)[0];
    const bool domain_array = PQgetvalue(m.get(), 0, 2)[0] == 't';
    sub = nullptr;
    // A composite type or array domain gets a full descriptor of its own through load, which also
    // caches it. Other members are sorted by PostgreSQL's type category, taken from the base type
    // for a domain; a category other than numeric or string, such as a date, makes the whole outer
    // type unsupported.
    if (tt == 'c' || domain_array) {
      sub = load(c, member, f);
      if (sub == nullptr) return false;
      k = tt == 'c' ? OCIType::Kind::kObject : OCIType::Kind::kCollection;
      return true;
    }
    if (cat == 'N') {
      k = OCIType::Kind::kNumber;
      return true;
    }
    if (cat == 'S') {
      k = OCIType::Kind::kString;
      return true;
    }
    return false;
  };

  if (kind == 'c') {
    t->code = OCI_TYPECODE_OBJECT;
    Result a(
        catalog_query(c,
                      "SELECT attname, atttypid FROM pg_catalog.pg_attribute "
                      "WHERE attrelid = $1 AND attnum > 0 AND NOT attisdropped ORDER BY attnum",
                      {std::to_string(relid)}, f));
    if (!a) return nullptr;
    // Indicator offset 0 is kept for the object as a whole, so the attributes start one OCIInd
    // later.
    size_t offset = 0, ind_offset = sizeof(OCIInd);
    for (int i = 0; i < PQntuples(a.get()); ++i) {
      OCIType::Attr at;
      at.name = upper(PQgetvalue(a.get(), i, 0));
      const Oid member = static_cast<Oid>(std::strtoul(PQgetvalue(a.get(), i, 1), nullptr, 10));
      // A failed query or nested load has already put its error in f, which is kept; the general
      // 22303 is used when nothing more exact is known.
      if (!classify(member, at.kind, at.type)) return f.ora != 0 ? nullptr : unsupported();
      // Offsets follow the C rules for structs, so a program's struct with the same members fits
      // the image. With 8-byte pointers and 2-byte indicators, a number and then a string get
      // offsets 0 and 24 and indicator offsets 2 and 4, for an image of 32 bytes and an indicator
      // structure of 6.
      offset = round_up(offset, slot_align(at));
      at.offset = offset;
      offset += slot_size(at);
      at.ind_offset = ind_offset;
      ind_offset += ind_size_of(at);
      t->align = std::max(t->align, slot_align(at));
      t->attrs.push_back(std::move(at));
    }
    t->size = round_up(offset, t->align);
    t->ind_size = ind_offset;
  } else if (kind == 'd' && base_category == "A") {
    t->code = OCI_TYPECODE_VARRAY;
    t->size = kPointerSize;
    t->align = kPointerSize;
    if (!classify(elem, t->elem_kind, t->elem)) return f.ora != 0 ? nullptr : unsupported();
  } else {
    return unsupported();
  }
  const OCIType* out = t.get();
  // The descriptor enters the cache once it is complete, so an error on the way leaves no
  // half-built type behind. Moving the unique_ptr does not move the descriptor, and out stays
  // valid.
  by_oid_[oid] = std::move(t);
  return out;
}

void* ObjectCache::new_object(const OCIType* t) {
  Image img;
  img.type = t;
  // A type without attributes still gets one byte, so its image has a real address to serve as the
  // key. That address is what the program holds and what free() looks up later.
  img.bytes = std::make_unique<ub1[]>(std::max<size_t>(t->size, 1));
  std::memset(img.bytes.get(), 0, t->size);
  void* p = img.bytes.get();
  objects_[p] = std::move(img);
  clear_slots(t, static_cast<ub1*>(p));
  return p;
}

// The zeroed bytes mean not null for every indicator in the block. free() does not look in
// indicators_, so releasing an object leaves its indicator structure in place.
ub1* ObjectCache::new_indicator(size_t bytes) {
  indicators_.push_back(std::make_unique<ub1[]>(std::max<size_t>(bytes, 1)));
  std::memset(indicators_.back().get(), 0, bytes);
  return indicators_.back().get();
}

OCIColl* ObjectCache::new_collection(const OCIType* t) {
  auto c = std::make_unique<OCIColl>();
  c->type = t;
  OCIColl* p = c.get();
  collections_[p] = std::move(c);
  return p;
}

OCIString* ObjectCache::new_string() {
  auto s = std::make_unique<OCIString>();
  OCIString* p = s.get();
  strings_[p] = std::move(s);
  return p;
}

// Only the start address of something made by this cache counts; a nested object inside an image
// or an element inside a collection is not found.
bool ObjectCache::owns(const void* p) const {
  return objects_.count(p) != 0 || collections_.count(p) != 0 || strings_.count(p) != 0;
}

// Gives every collection slot of an image an empty collection of its own (an image made
// here starts so, and a copied image must not share its source's collections).
void ObjectCache::clear_slots(const OCIType* t, ub1* image) {
  for (const OCIType::Attr& a : t->attrs) {
    ub1* slot = image + a.offset;
    if (a.kind == OCIType::Kind::kCollection) {
      // The old slot content is overwritten without being freed, so this is meant for a fresh
      // image and not for one already in use. Number slots are left alone and rely on the caller
      // having zeroed the bytes.
      OCIColl* c = new_collection(a.type);
      std::memcpy(slot, &c, sizeof c);
    } else if (a.kind == OCIType::Kind::kString) {
      std::memset(slot, 0, kPointerSize);
    } else if (a.kind == OCIType::Kind::kObject) {
      clear_slots(a.type, slot);
    }
  }
}

// Frees what the slots of an image hold (strings and collections made here).
void ObjectCache::free_slots(const OCIType* t, ub1* image) {
  for (const OCIType::Attr& a : t->attrs) {
    ub1* slot = image + a.offset;
    if (a.kind == OCIType::Kind::kObject) {
      free_slots(a.type, slot);
      continue;
    }
    if (a.kind == OCIType::Kind::kNumber) continue;
    void* p = nullptr;
    std::memcpy(&p, slot, sizeof p);
    if (p == nullptr) continue;
    if (a.kind == OCIType::Kind::kCollection) {
      // A pointer that this cache did not make is not found and so is not freed. The collection's
      // elements go first, because their strings live in the cache's own maps and would outlast
      // the collection. Erasing other entries on the way does not disturb this iterator.
      if (auto it = collections_.find(p); it != collections_.end()) {
        free_collection(it->second.get());
        collections_.erase(it);
      }
    } else {
      strings_.erase(p);
    }
    // With the slot set to null, a second pass over the same image finds nothing left to free.
    std::memset(slot, 0, sizeof p);
  }
}

// Empties the collection but keeps the OCIColl itself; callers erase it from collections_
// afterwards.
void ObjectCache::free_collection(OCIColl* c) { trim(c, c->elems.size()); }

// Removes up to n elements from the end, stopping early if the collection runs out. What an
// element points to is released before its bytes go, and elems and inds shrink together because
// other code uses one index for both.
void ObjectCache::trim(OCIColl* c, size_t n) {
  for (size_t k = 0; k < n && !c->elems.empty(); ++k) {
    ub1* e = c->elems.back().get();
    if (c->type->elem_kind == OCIType::Kind::kObject) {
      free_slots(c->type->elem, e);
    } else if (c->type->elem_kind == OCIType::Kind::kString) {
      void* p = nullptr;
      std::memcpy(&p, e, sizeof p);
      strings_.erase(p);
    }
    c->elems.pop_back();
    c->inds.pop_back();
  }
}

bool ObjectCache::free(void* p) {
  if (auto it = objects_.find(p); it != objects_.end()) {
    free_slots(it->second.type, it->second.bytes.get());
    objects_.erase(it);
    return true;
  }
  if (auto it = collections_.find(p); it != collections_.end()) {
    free_collection(it->second.get());
    collections_.erase(it);
    return true;
  }
  return strings_.erase(p) != 0;
}

// Copies an image deeply: strings and collections are copied into new ones.
void ObjectCache::copy_image(const OCIType* t, ub1* dst, const ub1* src) {
  // Pointers already in dst are overwritten without being released, so dst must be a new image.
  // src is only read and may lie in the program's own memory. A null string or collection pointer
  // stays null in the copy.
  for (const OCIType::Attr& a : t->attrs) {
    const ub1* from = src + a.offset;
    ub1* to = dst + a.offset;
    switch (a.kind) {
      case OCIType::Kind::kNumber:
        std::memcpy(to, from, kNumberSize);
        break;
      case OCIType::Kind::kObject:
        copy_image(a.type, to, from);
        break;
      case OCIType::Kind::kString: {
        const OCIString* s = nullptr;
        std::memcpy(&s, from, sizeof s);
        OCIString* copy = nullptr;
        if (s != nullptr) {
          copy = new_string();
          copy->value = s->value;
        }
        std::memcpy(to, &copy, sizeof copy);
        break;
      }
      case OCIType::Kind::kCollection: {
        const OCIColl* s = nullptr;
        std::memcpy(&s, from, sizeof s);
        OCIColl* copy = nullptr;
        if (s != nullptr) {
          copy = new_collection(a.type);
          for (size_t k = 0; k < s->elems.size(); ++k) {
            auto e = std::make_unique<ub1[]>(elem_size(a.type));
            if (a.type->elem_kind == OCIType::Kind::kObject) {
              std::memset(e.get(), 0, elem_size(a.type));
              copy_image(a.type->elem, e.get(), s->elems[k].get());
            } else {
              std::memcpy(e.get(), s->elems[k].get(), elem_size(a.type));
            }
            auto ind = std::make_unique<ub1[]>(elem_ind_size(a.type));
            std::memcpy(ind.get(), s->inds[k].get(), elem_ind_size(a.type));
            copy->elems.push_back(std::move(e));
            copy->inds.push_back(std::move(ind));
          }
        }
        std::memcpy(to, &copy, sizeof copy);
        break;
      }
    }
  }
}

// ---------------------------------------------------------------------------------------
// Values to and from text.

namespace {

// A zeroed slot has length 0 and counts as no value, while a stored zero has length 1. This lets
// NULL numbers be told apart even when there is no indicator structure.
bool number_is_set(const ub1* n) { return n[0] >= 1 && n[0] <= 21; }

std::optional<std::string> collection_text(const OCIColl* c);

// The row text of an object image; ind may be null (then only empty numbers and null
// pointers count as NULL).
std::string object_text(const OCIType* t, const ub1* image, const void* ind) {
  std::string out = "(";
  for (size_t k = 0; k < t->attrs.size(); ++k) {
    const OCIType::Attr& a = t->attrs[k];
    if (k > 0) out += ",";
    const bool null_ind =
        ind != nullptr && *reinterpret_cast<const OCIInd*>(static_cast<const ub1*>(ind) +
                                                           a.ind_offset) == OCI_IND_NULL;
    // The comma has been written already, so skipping the value leaves an empty field, which is
    // how a row text spells NULL. For a nested object the indicator tested is the first of its own
    // structure, the one for the object as a whole.
    if (null_ind) continue;
    const ub1* slot = image + a.offset;
    switch (a.kind) {
      case OCIType::Kind::kNumber:
        if (number_is_set(slot)) out += number_to_text(*reinterpret_cast<const OCINumber*>(slot));
        break;
      case OCIType::Kind::kObject:
        out += quoted(object_text(
            a.type, slot, ind == nullptr ? nullptr : static_cast<const ub1*>(ind) + a.ind_offset));
        break;
      case OCIType::Kind::kString: {
        const OCIString* s = nullptr;
        std::memcpy(&s, slot, sizeof s);
        // The quotes are written even around an empty string; without them the field would be read
        // as NULL.
        if (s != nullptr) out += quoted(s->value);
        break;
      }
      case OCIType::Kind::kCollection: {
        const OCIColl* c = nullptr;
        std::memcpy(&c, slot, sizeof c);
        if (c != nullptr) {
          // An empty collection becomes a quoted {} and so stays different from a NULL one. A
          // number object holding 5 and a collection of 1 and 2 comes out as (5,\"{1,2}\").
          if (auto text = collection_text(c)) out += quoted(*text);
        }
        break;
      }
    }
  }
  return out + ")";
}

std::optional<std::string> collection_text(const OCIColl* c) {
  std::string out = "{";
  for (size_t k = 0; k < c->elems.size(); ++k) {
    if (k > 0) out += ",";
    const ub1* e = c->elems[k].get();
    const OCIInd ind = *reinterpret_cast<const OCIInd*>(c->inds[k].get());
    // The first indicator of an element covers the element as a whole, whether it is a plain value
    // or an object. An array has no empty-field form for NULL, so the word itself is written.
    if (ind == OCI_IND_NULL) {
      out += "NULL";
      continue;
    }
    switch (c->type->elem_kind) {
      case OCIType::Kind::kNumber:
        out += number_is_set(e) ? number_to_text(*reinterpret_cast<const OCINumber*>(e)) : "NULL";
        break;
      case OCIType::Kind::kObject:
        out += quoted(object_text(c->type->elem, e, c->inds[k].get()));
        break;
      case OCIType::Kind::kString: {
        const OCIString* s = nullptr;
        std::memcpy(&s, e, sizeof s);
        out += s == nullptr ? "NULL" : quoted(s->value);
        break;
      }
      case OCIType::Kind::kCollection:
        out += "NULL";
        break;
    }
  }
  return out + "}";
}

int fill_collection(ObjectCache& cache, OCIColl* c, const std::string& text);

// Fills an image and its indicator structure (ind may be null) from a row text.
int fill_object(ObjectCache& cache, const OCIType* t, ub1* image, void* ind,
                const std::string& text) {
  std::vector<std::optional<std::string>> fields;
  // Fields are matched to attributes by position alone, so a different count means that the text
  // does not belong to this type. The functions here return 0 or an ORA number, and an error
  // further on leaves the earlier attributes already filled.
  if (!split_row(text, fields) || fields.size() != t->attrs.size()) return 932;
  if (ind != nullptr) *ind_at(ind, 0) = OCI_IND_NOTNULL;
  for (size_t k = 0; k < t->attrs.size(); ++k) {
    const OCIType::Attr& a = t->attrs[k];
    ub1* slot = image + a.offset;
    void* sub_ind = ind == nullptr ? nullptr : static_cast<ub1*>(ind) + a.ind_offset;
    const std::optional<std::string>& f = fields[k];
    switch (a.kind) {
      case OCIType::Kind::kNumber:
        // Zeroing first makes a NULL number read as unset and removes the digits of a value from
        // an earlier row.
        std::memset(slot, 0, kNumberSize);
        if (f && !number_from_text(*f, *reinterpret_cast<OCINumber*>(slot))) return 1722;
        if (sub_ind != nullptr) *ind_at(sub_ind, 0) = f ? OCI_IND_NOTNULL : OCI_IND_NULL;
        break;
      case OCIType::Kind::kObject:
        if (!f) {
          // A NULL nested object marks its own indicator and those of all its members.
          set_all_ind(a.type, sub_ind, OCI_IND_NULL);
        } else if (int rc = fill_object(cache, a.type, slot, sub_ind, *f); rc != 0) {
          return rc;
        }
        break;
      case OCIType::Kind::kString: {
        OCIString* s = nullptr;
        std::memcpy(&s, slot, sizeof s);
        if (f) {
          // A string already in the slot is reused, so a pointer the program kept from the last
          // fetch sees the new value. A new one is made just for an empty slot and belongs to the
          // cache.
          if (s == nullptr) {
            s = cache.new_string();
            std::memcpy(slot, &s, sizeof s);
          }
          s->value = *f;
        } else if (s != nullptr) {
          s->value.clear();
        }
        if (sub_ind != nullptr) *ind_at(sub_ind, 0) = f ? OCI_IND_NOTNULL : OCI_IND_NULL;
        break;
      }
      case OCIType::Kind::kCollection: {
        OCIColl* c = nullptr;
        std::memcpy(&c, slot, sizeof c);
        if (c == nullptr) {
          c = cache.new_collection(a.type);
          std::memcpy(slot, &c, sizeof c);
        }
        // A NULL collection is emptied by way of {}, so elements from an earlier row do not
        // remain; the indicator then tells NULL from empty.
        if (int rc = fill_collection(cache, c, f ? *f : "{}"); rc != 0) return rc;
        if (sub_ind != nullptr) *ind_at(sub_ind, 0) = f ? OCI_IND_NOTNULL : OCI_IND_NULL;
        break;
      }
    }
  }
  return 0;
}

int fill_collection(ObjectCache& cache, OCIColl* c, const std::string& text) {
  std::vector<std::optional<std::string>> elems;
  if (!split_array(text, elems)) return 932;
  // The old elements go only after the new text has been split, so text that is not an array
  // leaves the collection unchanged. A bad element later on leaves those before it in place.
  cache.trim(c, c->elems.size());
  const OCIType* t = c->type;
  for (const auto& v : elems) {
    auto e = std::make_unique<ub1[]>(elem_size(t));
    std::memset(e.get(), 0, elem_size(t));
    auto ind = std::make_unique<ub1[]>(elem_ind_size(t));
    std::memset(ind.get(), 0, elem_ind_size(t));
    if (!v) {
      if (t->elem_kind == OCIType::Kind::kObject) {
        set_all_ind(t->elem, ind.get(), OCI_IND_NULL);
      } else {
        *ind_at(ind.get(), 0) = OCI_IND_NULL;
      }
    } else if (t->elem_kind == OCIType::Kind::kNumber) {
      if (!number_from_text(*v, *reinterpret_cast<OCINumber*>(e.get()))) return 1722;
    } else if (t->elem_kind == OCIType::Kind::kObject) {
      // The element's collection slots need collections of their own before fill_object looks at
      // them. Once the element is in the list, trim can release whatever a failed fill leaves
      // behind.
      cache.clear_slots(t->elem, e.get());
      c->elems.push_back(std::move(e));  // owned before its slots are filled
      c->inds.push_back(std::move(ind));
      if (int rc = fill_object(cache, t->elem, c->elems.back().get(), c->inds.back().get(), *v);
          rc != 0) {
        return rc;
      }
      continue;
    } else if (t->elem_kind == OCIType::Kind::kString) {
      OCIString* s = cache.new_string();
      s->value = *v;
      std::memcpy(e.get(), &s, sizeof s);
    } else {
      return 932;
    }
    c->elems.push_back(std::move(e));
    c->inds.push_back(std::move(ind));
  }
  return 0;
}

// The type and the program's pointer slots of an object bind or define (SQLT_NTY).
template <typename H>
sword attach_object(H& h, OCIError* err, const OCIType* type, dvoid** pgvpp, dvoid** indpp) {
  // Shared by binds and defines. Only the addresses are kept here; the pointers behind them are
  // read at each execute or fetch, so the program's arrays must stay in place until then. indpp
  // may be null, which means no indicators.
  if (type == nullptr || type->magic != kMagic) return bad_argument(err, "type");
  if (pgvpp == nullptr) return bad_argument(err, "pgvpp");
  if (h.dty != SQLT_NTY) return fail(err, 932);
  h.obj_type = type;
  h.obj_value = pgvpp;
  h.obj_ind = indpp;
  clear(err);
  return OCI_SUCCESS;
}

OCIColl* as_collection(const void* p) {
  auto* c = static_cast<OCIColl*>(const_cast<void*>(p));
  // The check reads the memory behind p, so p must be null or point to readable memory. A wrong
  // kind of pointer is told by its magic value and comes back as null.
  return c != nullptr && c->magic == kMagic && c->type != nullptr ? c : nullptr;
}

}  // namespace

int object_bind_text(OCIEnv*, const OCIType* t, const void* value, const void* ind,
                     std::optional<std::string>& out) {
  out.reset();
  if (t == nullptr || t->magic != kMagic) return 21560;
  // Both a null pointer and a NULL first indicator leave out empty, which stands for SQL NULL, and
  // count as success. The indicator is tested before the value is looked at, so the value of a
  // NULL need not be valid.
  if (value == nullptr) return 0;
  if (ind != nullptr && *static_cast<const OCIInd*>(ind) == OCI_IND_NULL) return 0;
  if (t->code == OCI_TYPECODE_VARRAY) {
    const OCIColl* c = as_collection(value);
    if (c == nullptr) return 21560;
    out = collection_text(c);
    return 0;
  }
  out = object_text(t, static_cast<const ub1*>(value), ind);
  return 0;
}

int object_define(OCIEnv* env, const OCIType* t, void** value, void** ind, const char* text,
                  size_t n, bool is_null) {
  if (t == nullptr || t->magic != kMagic || value == nullptr) return 21560;
  ObjectCache& cache = objects_of(env);
  if (t->code == OCI_TYPECODE_VARRAY) {
    OCIColl* c = as_collection(*value);
    // A null pointer asks for a new collection, which is handed back through value and reused for
    // later rows. as_collection gives null for this case as well as for a foreign pointer, so the
    // test after it refuses just the foreign one.
    if (*value == nullptr) {
      c = cache.new_collection(t);
      *value = c;
    }
    if (c == nullptr) return 21560;
    if (ind != nullptr) {
      if (*ind == nullptr) *ind = cache.new_indicator(sizeof(OCIInd));
      *static_cast<OCIInd*>(*ind) = is_null ? OCI_IND_NULL : OCI_IND_NOTNULL;
    }
    return fill_collection(cache, c, is_null ? "{}" : std::string(text, n));
  }
  if (*value == nullptr) *value = cache.new_object(t);
  void* indicator = nullptr;
  if (ind != nullptr) {
    // An object needs its full indicator structure, sized by the type, where a collection above
    // needs a single OCIInd. A structure the program already supplied is filled in place.
    if (*ind == nullptr) *ind = cache.new_indicator(t->ind_size);
    indicator = *ind;
  }
  if (is_null) {
    set_all_ind(t, indicator, OCI_IND_NULL);
    return 0;
  }
  return fill_object(cache, t, static_cast<ub1*>(*value), indicator, std::string(text, n));
}

bool load_object(OCIBind& b, ub4 iter, Param& out, OCIError* err, sword& status) {
  out.binary = false;
  out.value.reset();
  if (b.obj_type == nullptr || b.obj_value == nullptr) {
    status = fail(err, 1008);
    return false;
  }
  // A skip of 0 means a tightly packed array of pointers. With a skip of 40, the pointer for
  // iteration 2 is read 80 bytes from the start.
  const size_t skip = b.skip_value != 0 ? b.skip_value : kPointerSize;
  void* value = *reinterpret_cast<void**>(reinterpret_cast<ub1*>(b.obj_value) + skip * iter);
  void* ind = nullptr;
  if (b.obj_ind != nullptr) {
    ind = *reinterpret_cast<void**>(reinterpret_cast<ub1*>(b.obj_ind) + kPointerSize * iter);
  }
  if (const int ora = object_bind_text(b.env, b.obj_type, value, ind, out.value); ora != 0) {
    status = fail(err, ora);
    return false;
  }
  return true;
}

int store_object(OCIDefine& d, ub4 row, const char* text, size_t n, bool is_null) {
  if (d.obj_type == nullptr || d.obj_value == nullptr) return 3115;
  const size_t skip = d.skip_value != 0 ? d.skip_value : kPointerSize;
  // The address of the program's pointer is passed on, not the pointer itself, so that
  // object_define can store a new object or indicator there.
  void** value = reinterpret_cast<void**>(reinterpret_cast<ub1*>(d.obj_value) + skip * row);
  void** ind =
      d.obj_ind == nullptr
          ? nullptr
          : reinterpret_cast<void**>(reinterpret_cast<ub1*>(d.obj_ind) + kPointerSize * row);
  return object_define(d.env, d.obj_type, value, ind, text, n, is_null);
}

sword describe_type(OCISvcCtx* svc, OCIError* err, const std::string& name, OCIDescribe& dsc) {
  Failure f;
  const OCIType* t = objects_of(dsc.env).type(*svc->session->conn, name, f);
  if (t == nullptr) return fail(err, f);
  auto p = std::make_unique<OCIParam>();
  p->htype = OCI_DTYPE_PARAM;
  p->env = dsc.env;
  p->ptype = OCI_PTYPE_TYPE;
  p->obj_name = t->name;
  p->obj_schema = t->schema;
  // The parameter refers to the descriptor in the environment's cache and does not own it; the
  // names are copied.
  p->tdo = t;
  dsc.table = std::move(p);
  return OCI_SUCCESS;
}

}  // namespace vek::oci8

using vek::oci8::bad_argument;
using vek::oci8::objects_of;

extern "C" {

OCI8_EXPORT sword OCITypeByName(OCIEnv* env, OCIError* err, const OCISvcCtx* svc,
                                const text* schema_name, ub4 s_length, const text* type_name,
                                ub4 t_length, const text*, ub4, OCIDuration, OCITypeGetOpt,
                                OCIType** tdo) {
  if (as<OCIEnv>(env, OCI_HTYPE_ENV) == nullptr ||
      as<OCISvcCtx>(svc, OCI_HTYPE_SVCCTX) == nullptr || type_name == nullptr || tdo == nullptr) {
    return OCI_INVALID_HANDLE;
  }
  return guarded(err, [&]() -> sword {
    clear(err);
    // The lookup may have to query the catalog, so a service context without an open session is
    // refused first.
    if (svc->session == nullptr || !svc->session->conn) return fail(err, 1012);
    std::string name;
    // A schema is joined to the name with a point, and a name with a point gets no second try in
    // MDSYS. Both parts are taken by length and need no terminating zero.
    if (schema_name != nullptr && s_length > 0) {
      name.assign(reinterpret_cast<const char*>(schema_name), s_length);
      name += ".";
    }
    name.append(reinterpret_cast<const char*>(type_name), t_length);
    vek::oci8::Failure f;
    const OCIType* t = objects_of(env).type(*svc->session->conn, name, f);
    if (t == nullptr) return fail(err, f);
    *tdo = const_cast<OCIType*>(t);
    return OCI_SUCCESS;
  });
}

// A type's reference is the type itself: pinning it gives the descriptor.
OCI8_EXPORT sword OCIObjectPin(OCIEnv* env, OCIError* err, OCIRef* object_ref, OCIComplexObject*,
                               OCIPinOpt, OCIDuration, OCILockOpt, dvoid** object) {
  if (as<OCIEnv>(env, OCI_HTYPE_ENV) == nullptr || object == nullptr) return OCI_INVALID_HANDLE;
  // The reference is cast straight to a descriptor, and the magic value is what tells whether it
  // really is one. Nothing is counted or locked, so pinning twice gives the same pointer.
  const auto* t = reinterpret_cast<const OCIType*>(object_ref);
  if (t == nullptr || t->magic != vek::oci8::kMagic) {
    return fail(err, 21710, "ORA-21710: argument is expecting a valid memory address of an object");
  }
  clear(err);
  *object = const_cast<OCIType*>(t);
  return OCI_SUCCESS;
}

OCI8_EXPORT sword OCIObjectNew(OCIEnv* env, OCIError* err, const OCISvcCtx*, OCITypeCode typecode,
                               OCIType* tdo, dvoid*, OCIDuration, boolean, dvoid** instance) {
  if (as<OCIEnv>(env, OCI_HTYPE_ENV) == nullptr || instance == nullptr) return OCI_INVALID_HANDLE;
  return guarded(err, [&]() -> sword {
    if (tdo == nullptr || tdo->magic != vek::oci8::kMagic) return bad_argument(err, "tdo");
    // The three collection codes are treated alike, since every collection type here is loaded as
    // a VARRAY. The code given must still agree with the type, or an object could be made where a
    // collection is expected.
    const bool collection = typecode == OCI_TYPECODE_VARRAY || typecode == OCI_TYPECODE_TABLE ||
                            typecode == OCI_TYPECODE_NAMEDCOLLECTION;
    if (collection && tdo->code == OCI_TYPECODE_VARRAY) {
      *instance = objects_of(env).new_collection(tdo);
    } else if (typecode == OCI_TYPECODE_OBJECT && tdo->code == OCI_TYPECODE_OBJECT) {
      *instance = objects_of(env).new_object(tdo);
    } else {
      return bad_argument(err, "typecode");
    }
    clear(err);
    return OCI_SUCCESS;
  });
}

OCI8_EXPORT sword OCIObjectFree(OCIEnv* env, OCIError* err, dvoid* instance, ub2) {
  if (as<OCIEnv>(env, OCI_HTYPE_ENV) == nullptr) return OCI_INVALID_HANDLE;
  // env->objects is tested directly, because objects_of would create a cache just to find it
  // empty. An address the cache does not know, including that of a type descriptor, gives 21710.
  if (instance == nullptr || !env->objects || !env->objects->free(instance)) {
    return fail(err, 21710, "ORA-21710: argument is expecting a valid memory address of an object");
  }
  clear(err);
  return OCI_SUCCESS;
}

OCI8_EXPORT text* OCIStringPtr(OCIEnv*, const OCIString* vs) {
  if (vs == nullptr || vs->magic != vek::oci8::kMagic) return nullptr;
  // The pointer leads into the string itself and holds until the string is assigned again or
  // freed.
  return reinterpret_cast<text*>(const_cast<char*>(vs->value.c_str()));
}

OCI8_EXPORT sword OCIStringAssignText(OCIEnv* env, OCIError* err, const text* rhs, ub4 rhs_len,
                                      OCIString** lhs) {
  if (as<OCIEnv>(env, OCI_HTYPE_ENV) == nullptr || lhs == nullptr) return OCI_INVALID_HANDLE;
  return guarded(err, [&]() -> sword {
    if (*lhs != nullptr && (*lhs)->magic != vek::oci8::kMagic) return bad_argument(err, "lhs");
    // An existing string is overwritten in place and keeps its address; a null one is created in
    // the cache and handed back. A null rhs gives an empty string whatever rhs_len says.
    if (*lhs == nullptr) *lhs = objects_of(env).new_string();
    (*lhs)->value.assign(reinterpret_cast<const char*>(rhs), rhs == nullptr ? 0 : rhs_len);
    clear(err);
    return OCI_SUCCESS;
  });
}

OCI8_EXPORT sword OCICollAppend(OCIEnv* env, OCIError* err, const dvoid* elem, const dvoid* elemind,
                                OCIColl* coll) {
  OCIColl* c = vek::oci8::as_collection(coll);
  if (as<OCIEnv>(env, OCI_HTYPE_ENV) == nullptr) return OCI_INVALID_HANDLE;
  if (c == nullptr) return bad_argument(err, "coll");
  if (elem == nullptr) return bad_argument(err, "elem");
  return guarded(err, [&]() -> sword {
    const OCIType* t = c->type;
    const size_t size = vek::oci8::elem_size(t);
    const size_t ind_size = vek::oci8::elem_ind_size(t);
    auto e = std::make_unique<ub1[]>(size);
    std::memset(e.get(), 0, size);
    auto ind = std::make_unique<ub1[]>(ind_size);
    std::memset(ind.get(), 0, ind_size);
    // Without an indicator the zeroed bytes stand, which marks the element and all its members as
    // not null.
    if (elemind != nullptr) std::memcpy(ind.get(), elemind, ind_size);
    vek::oci8::ObjectCache& cache = objects_of(env);
    switch (t->elem_kind) {
      case OCIType::Kind::kNumber:
        std::memcpy(e.get(), elem, size);
        break;
      case OCIType::Kind::kObject:
        // The program's image is copied with new strings and collections for its attributes, so
        // the program may go on using or free its own.
        cache.copy_image(t->elem, e.get(), static_cast<const ub1*>(elem));
        break;
      case OCIType::Kind::kString: {
        // the element is the string itself
        const auto* s = static_cast<const OCIString*>(elem);
        OCIString* copy = cache.new_string();
        copy->value = s->value;
        std::memcpy(e.get(), &copy, sizeof copy);
        break;
      }
      case OCIType::Kind::kCollection:
        return bad_argument(err, "elem");
    }
    // The element joins the collection as the last step, so an error before this leaves the
    // collection as it was.
    c->elems.push_back(std::move(e));
    c->inds.push_back(std::move(ind));
    clear(err);
    return OCI_SUCCESS;
  });
}

OCI8_EXPORT sword OCICollGetElem(OCIEnv*, OCIError* err, const OCIColl* coll, sb4 index,
                                 boolean* exists, dvoid** elem, dvoid** elemind) {
  const OCIColl* c = vek::oci8::as_collection(coll);
  if (c == nullptr) return bad_argument(err, "coll");
  if (exists == nullptr || elem == nullptr) return bad_argument(err, "exists");
  clear(err);
  // Indexes start at 0, and one outside the collection is no error: exists says so and the call
  // succeeds. The negative test comes first because the cast would turn -1 into a huge size.
  if (index < 0 || static_cast<size_t>(index) >= c->elems.size()) {
    *exists = 0;
    *elem = nullptr;
    if (elemind != nullptr) *elemind = nullptr;
    return OCI_SUCCESS;
  }
  *exists = 1;
  *elem = c->elems[static_cast<size_t>(index)].get();
  if (elemind != nullptr) *elemind = c->inds[static_cast<size_t>(index)].get();
  return OCI_SUCCESS;
}

OCI8_EXPORT sword OCICollSize(OCIEnv*, OCIError* err, const OCIColl* coll, sb4* size) {
  const OCIColl* c = vek::oci8::as_collection(coll);
  if (c == nullptr) return bad_argument(err, "coll");
  if (size == nullptr) return bad_argument(err, "size");
  clear(err);
  *size = static_cast<sb4>(c->elems.size());
  return OCI_SUCCESS;
}

OCI8_EXPORT sword OCICollTrim(OCIEnv* env, OCIError* err, sb4 trim_num, OCIColl* coll) {
  OCIColl* c = vek::oci8::as_collection(coll);
  if (c == nullptr) return bad_argument(err, "coll");
  // The whole request is refused when it is too large, so 5 from a collection of 3 removes
  // nothing, although ObjectCache::trim by itself would stop at empty.
  if (trim_num < 0 || static_cast<size_t>(trim_num) > c->elems.size()) {
    return fail(err, 22167,
                "ORA-22167: given trim size [" + std::to_string(trim_num) +
                    "] must be less than or equal to [" + std::to_string(c->elems.size()) + "]");
  }
  // The cache is needed to release the strings and collections the elements point to; without one,
  // just the element bytes and their indicators are dropped.
  if (env != nullptr && env->objects) {
    env->objects->trim(c, static_cast<size_t>(trim_num));
  } else {
    c->elems.resize(c->elems.size() - static_cast<size_t>(trim_num));
    c->inds.resize(c->inds.size() - static_cast<size_t>(trim_num));
  }
  clear(err);
  return OCI_SUCCESS;
}

OCI8_EXPORT sword OCIBindObject(OCIBind* bindp, OCIError* errhp, const OCIType* type, dvoid** pgvpp,
                                ub4*, dvoid** indpp, ub4*) {
  if (as<OCIBind>(bindp, OCI_HTYPE_BIND) == nullptr) return OCI_INVALID_HANDLE;
  // The two unnamed size arguments are ignored, since the type descriptor already gives the sizes.
  // The bind must have been made as SQLT_NTY beforehand, or this fails with 932.
  return vek::oci8::attach_object(*bindp, errhp, type, pgvpp, indpp);
}

OCI8_EXPORT sword OCIDefineObject(OCIDefine* defnp, OCIError* errhp, const OCIType* type,
                                  dvoid** pgvpp, ub4*, dvoid** indpp, ub4*) {
  if (as<OCIDefine>(defnp, OCI_HTYPE_DEFINE) == nullptr) return OCI_INVALID_HANDLE;
  return vek::oci8::attach_object(*defnp, errhp, type, pgvpp, indpp);
}

}  // extern "C"
