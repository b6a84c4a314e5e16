// Named types in client memory: type descriptors read from the database's composite types and
// array domains, object images laid out as C lays out the program's structs, collections,
// strings, and the conversion of images to and from PostgreSQL's text form for object binds
// and defines.
#pragma once

#include <libpq-fe.h>

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "outside/oci8/connection.h"
#include "outside/oci8/handles.h"
#include "outside/oci8/oci.h"

// A type descriptor. Objects: an image with one slot per attribute at its C offset (numbers
// 22 bytes in place, embedded objects in place, strings and collections as pointers) and an
// indicator structure (the object's own indicator, then one per attribute, embedded objects
// with their own structure in place). Collections: the element kind and type.
struct OCIType {
  enum class Kind { kNumber, kString, kObject, kCollection };
  struct Attr {
    std::string name;
    Kind kind = Kind::kNumber;
    const OCIType* type = nullptr;  // embedded object or collection
    size_t offset = 0;              // in the image
    size_t ind_offset = 0;          // in the indicator structure
  };
  ub4 magic = vek::oci8::kMagic;
  std::string schema, name;  // Oracle spelling
  std::string pg_name;       // as SQL names it
  OCITypeCode code = 0;      // OCI_TYPECODE_OBJECT or OCI_TYPECODE_VARRAY
  std::vector<Attr> attrs;   // objects
  size_t size = 0;           // image bytes (objects)
  size_t align = 1;
  size_t ind_size = 0;             // indicator structure bytes (objects)
  Kind elem_kind = Kind::kNumber;  // collections
  const OCIType* elem = nullptr;   // collections of objects
};

struct OCIString {
  ub4 magic = vek::oci8::kMagic;
  std::string value;
};

struct OCIColl {
  ub4 magic = vek::oci8::kMagic;
  const OCIType* type = nullptr;
  // Each element in its own block, so addresses handed out stay valid while it exists.
  std::vector<std::unique_ptr<ub1[]>> elems;
  std::vector<std::unique_ptr<ub1[]>> inds;
};

namespace vek::oci8 {

// Everything the object calls allocated in one environment; freed with it.
class ObjectCache {
 public:
  ~ObjectCache();
  // The descriptor of "SCHEMA.NAME" (or "NAME" in the session's schema), read from the
  // database on first use; null with f filled when there is no such type.
  const OCIType* type(Connection& c, const std::string& name, Failure& f);

  void* new_object(const OCIType* t);  // zeroed image, its collections made empty
  ub1* new_indicator(size_t bytes);    // zeroed, lives as long as the cache
  OCIColl* new_collection(const OCIType* t);
  OCIString* new_string();
  bool owns(const void* p) const;
  bool is_object(const void* p) const { return objects_.count(p) != 0; }
  // Frees an object (with the strings and collections its slots hold), a collection or a
  // string; false when p is none of them.
  bool free(void* p);
  // Removes the last n elements of a collection with what they hold.
  void trim(OCIColl* c, size_t n);

  // Image and indicator slots of an object defined or bound by the program.
  void clear_slots(const OCIType* t, ub1* image);
  void copy_image(const OCIType* t, ub1* dst, const ub1* src);

 private:
  const OCIType* load(Connection& c, Oid oid, Failure& f);
  void free_slots(const OCIType* t, ub1* image);
  void free_collection(OCIColl* c);

  std::map<std::string, const OCIType*> by_name_;
  std::map<Oid, std::unique_ptr<OCIType>> by_oid_;
  struct Image {
    const OCIType* type = nullptr;
    std::unique_ptr<ub1[]> bytes;
  };
  std::map<const void*, Image> objects_;            // images from new_object
  std::vector<std::unique_ptr<ub1[]>> indicators_;  // indicator structures made for defines
  std::map<const void*, std::unique_ptr<OCIColl>> collections_;
  std::map<const void*, std::unique_ptr<OCIString>> strings_;
};

ObjectCache& objects_of(OCIEnv* env);

// A bind of a named type: its parameter value for one iteration (false with status set).
bool load_object(OCIBind& b, ub4 iter, Param& out, OCIError* err, sword& status);
// A define of a named type: fills row's object. 0 or an Oracle number.
int store_object(OCIDefine& d, ub4 row, const char* text, size_t n, bool is_null);
// OCIDescribeAny of a type name: the describe handle's parameter carries the type.
sword describe_type(OCISvcCtx* svc, OCIError* err, const std::string& name, OCIDescribe& dsc);

// The PostgreSQL text of a bound object, collection or null (nullopt). 0 or an Oracle number.
int object_bind_text(OCIEnv* env, const OCIType* t, const void* value, const void* ind,
                     std::optional<std::string>& out);
// Fills a defined object from its PostgreSQL text (null when is_null): the image and the
// indicator structure, allocating what the program left null. 0 or an Oracle number.
int object_define(OCIEnv* env, const OCIType* t, void** value, void** ind, const char* text,
                  size_t n, bool is_null);

// Oracle numbers and decimal text: false when the text is no number or out of range.
bool number_from_text(const std::string& text, OCINumber& n);
std::string number_to_text(const OCINumber& n);

}  // namespace vek::oci8
