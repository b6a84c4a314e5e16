// Named-type values over OCI: type descriptors, object instances, Oracle numbers, strings and
// collections, the object binds and defines of statement contexts, and the SDO_GEOMETRY
// objects of a session. Thin layers over one or two OCI calls each; failures are reported as
// OCI statuses and recorded by the callers.
#include <cstdlib>
#include <cstring>

#include "dblayer/oci8/core/db_geometry_object.h"
#include "dblayer/oci8/core/db_sda.h"
#include "dblayer/oci8/core/db_session.h"
#include "vek/vek_codes.h"

// Moves Oracle object values between C memory and a statement or session. A type is pinned first;
// its descriptor then goes to the object bind or define, or to the creation of an instance, whose
// numbers, strings and collections the small conversion calls read and fill. For SDO_GEOMETRY the
// session holds one lazily built block with four pinned types and one reusable object with its
// indicators. A fetched geometry is opened before it is read, which gives its element and ordinate
// counts, point flag and SRID.
static_assert(sizeof(DB_SDO_GEOMETRY_IND) == 9 * sizeof(OCIInd), "nine 16-bit indicators");
// OCI fills the indicator structure as a plain run of 16-bit values in attribute order, so padding
// or an extra field would shift every later indicator. The point takes four of the nine (its own
// atomic one and three coordinates), leaving five for the rest.
static_assert(sizeof(DB_SDO_POINT_TYPE_IND) == 8, "the point's indicators take 8 bytes");

// Binds in two steps: the placeholder by name with no buffer, then the object type and addresses
// on the same bind handle. OCI keeps the addresses of the object and indicator pointers, so those
// variables must stay alive until the statement has executed.
int db_sda_bind_object(DB_SDA* sda, const char* name, OCIType* type, void** object,
                       uint16_t sql_type, void** indicator) {
  // A name of 31 characters still passes; 32 is refused.
  if (name == nullptr || std::strlen(name) >= 32) return TQ_INVALID_ARGUMENT;
  const int slot = db_sda_bind_slot(sda, name);
  if (slot < 0) return TQ_INVALID_ARGUMENT;
  sword status = OCIBindByName(sda->stmt, &sda->binds[slot], sda->err,
                               reinterpret_cast<const text*>(name),
                               static_cast<sb4>(std::strlen(name)), nullptr, 0, sql_type, nullptr,
                               nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
  if (status != OCI_SUCCESS) return db_sda_map_status(sda, status);
  // A slot equal to the count is a new one, while a lower slot rebinds a known name and leaves the
  // count alone. The count grows before the object step, so the slot stays taken even if that step
  // fails.
  if (slot == sda->bind_count) ++sda->bind_count;
  // Object binds take the session's error handle.
  status = OCIBindObject(sda->binds[slot], sda->session->err, type, object, nullptr, indicator,
                         nullptr);
  return status == OCI_SUCCESS ? 0 : db_sda_map_status(sda, status);
}

// The position counts from 1, while the define handles are stored from 0. The plain define must
// come first because it sets up the handle that the object define extends.
int db_sda_define_object(DB_SDA* sda, int32_t position, OCIType* type, void** object,
                         uint16_t sql_type, void** indicator) {
  if (int rc = db_sda_define_by_pos(sda, position, nullptr, 0, sql_type, nullptr, nullptr,
                                    nullptr);
      rc != 0)
    return rc;
  const sword status = OCIDefineObject(sda->defines[position - 1], sda->session->err, type,
                                       object, nullptr, indicator, nullptr);
  return status == OCI_SUCCESS ? 0 : db_sda_map_status(sda, status);
}

// Goes from the type name to a describe handle, its parameter, the reference to the type
// descriptor and finally the pinned descriptor. Each step runs only if the one before gave
// OCI_SUCCESS, and the first other status is returned.
int db_type_pin(DB_SESSION* session, const char* type_name, OCIType** type) {
  *type = nullptr;
  OCIDescribe* describe = nullptr;
  sword status = OCIHandleAlloc(session->env, reinterpret_cast<void**>(&describe),
                                OCI_HTYPE_DESCRIBE, 0, nullptr);
  if (status != OCI_SUCCESS) return status;
  status = OCIDescribeAny(session->svc, session->err, const_cast<char*>(type_name),
                          static_cast<ub4>(std::strlen(type_name)), OCI_OTYPE_NAME, 0,
                          OCI_PTYPE_TYPE, describe);
  OCIParam* param = nullptr;
  OCIRef* ref = nullptr;
  if (status == OCI_SUCCESS)
    status = OCIAttrGet(describe, OCI_HTYPE_DESCRIBE, &param, nullptr, OCI_ATTR_PARAM,
                        session->err);
  if (status == OCI_SUCCESS)
    status = OCIAttrGet(param, OCI_DTYPE_PARAM, &ref, nullptr, OCI_ATTR_REF_TDO, session->err);
  if (status == OCI_SUCCESS)
    status = OCIObjectPin(session->env, session->err, ref, nullptr, OCI_PIN_ANY,
                          OCI_DURATION_SESSION, OCI_LOCK_NONE, reinterpret_cast<void**>(type));
  // Reached on success and failure alike. The parameter belongs to the describe handle, so the
  // handle can go only after the reference has been pinned; the pin itself lasts for the session.
  OCIHandleFree(describe, OCI_HTYPE_DESCRIBE);
  return status;
}

int db_object_new(DB_SESSION* session, OCIType* type, uint16_t type_code, void** object) {
  return OCIObjectNew(session->env, session->err, session->svc, type_code, type, nullptr,
                      OCI_DURATION_SESSION, 0, object);
}

// The force option frees the instance even if it is still pinned or marked as changed.
int db_object_free(DB_SESSION* session, void* object) {
  return OCIObjectFree(session->env, session->err, object, OCI_OBJECTFREE_FORCE);
}

// With is_signed 0 the same 32 bits are read as unsigned, so -1 becomes 4294967295.
int db_number_from_int(DB_SESSION* session, int32_t value, int is_signed, OCINumber* number) {
  return OCINumberFromInt(session->err, &value, sizeof value,
                          is_signed ? OCI_NUMBER_SIGNED : OCI_NUMBER_UNSIGNED, number);
}

// Unsigned results come back as a bit pattern: 3000000000 is stored as -1294967296. A number
// outside the chosen 32-bit range gives an error status.
int db_number_to_int(DB_SESSION* session, const OCINumber* number, int is_signed,
                     int32_t* value) {
  return OCINumberToInt(session->err, number, sizeof *value,
                        is_signed ? OCI_NUMBER_SIGNED : OCI_NUMBER_UNSIGNED, value);
}

// The size passed tells OCI which C type it reads: four bytes here, eight in the double version.
int db_number_from_float(DB_SESSION* session, float value, OCINumber* number) {
  return OCINumberFromReal(session->err, &value, sizeof value, number);
}

int db_number_to_float(DB_SESSION* session, const OCINumber* number, float* value) {
  return OCINumberToReal(session->err, number, sizeof *value, value);
}

int db_number_from_double(DB_SESSION* session, double value, OCINumber* number) {
  return OCINumberFromReal(session->err, &value, sizeof value, number);
}

int db_number_to_double(DB_SESSION* session, const OCINumber* number, double* value) {
  return OCINumberToReal(session->err, number, sizeof *value, value);
}

// OCIStringPtr returns a pointer into the string object, so the text is copied out. Without a text
// the destination stays untouched.
int db_string_get(DB_SESSION* session, char* destination, std::size_t capacity,
                  const OCIString* string) {
  const text* value = OCIStringPtr(session->env, string);
  if (value == nullptr) return TQ_NULL_ARGUMENT;
  vek::db::store(destination, capacity, reinterpret_cast<const char*>(value));
  return 0;
}

// The string is passed by address because OCI may resize it and change the pointer.
int db_string_assign(DB_SESSION* session, const char* value, OCIString** string) {
  return OCIStringAssignText(session->env, session->err, reinterpret_cast<const text*>(value),
                             static_cast<ub4>(std::strlen(value)), string);
}

// The number is taken by value so that its address can be given to OCI, which copies the element
// into the collection.
int db_coll_append(DB_SESSION* session, OCINumber number, OCIColl* collection) {
  return OCICollAppend(session->env, session->err, &number, nullptr, collection);
}

int db_coll_append_elem(DB_SESSION* session, const void* element, OCIColl* collection) {
  return OCICollAppend(session->env, session->err, element, nullptr, collection);
}

// Trims as many elements from the end as the collection holds, so it becomes empty but stays
// allocated for reuse.
int db_coll_clear(DB_SESSION* session, OCIColl* collection) {
  sb4 size = 0;
  sword status = OCICollSize(session->env, session->err, collection, &size);
  if (status != OCI_SUCCESS || size == 0) return status;
  return OCICollTrim(session->env, session->err, size, collection);
}

int db_coll_size(DB_SESSION* session, const OCIColl* collection, int32_t* size) {
  return OCICollSize(session->env, session->err, collection, size);
}

// The index counts from 0. The element pointer leads into the collection and is not a copy; exists
// must be checked before it is used.
int db_coll_get_elem(DB_SESSION* session, const OCIColl* collection, int32_t index,
                     int* exists, void** element) {
  return OCICollGetElem(session->env, session->err, collection, index, exists, element,
                        nullptr);
}

// Only OCI_IND_NULL (-1) counts as null; a missing indicator means a value is present.
int db_is_null_indicator(const int16_t* indicator) {
  return indicator != nullptr && *indicator == OCI_IND_NULL ? 1 : 0;
}

namespace {

constexpr int kNoGeometry = -999;  // the value is null or holds nothing to read

}  // namespace

// Built on first use and then shared by later calls. The block is attached to the session only
// when complete, so after a failure *sdo is null and the next call starts again.
int db_sdo_session_get(DB_SESSION* session, DB_SDO_SESSION** sdo) {
  *sdo = session->sdo;
  if (*sdo != nullptr) return 0;
  auto* block = static_cast<DB_SDO_SESSION*>(std::calloc(1, sizeof(DB_SDO_SESSION)));
  if (block == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  int status = db_type_pin(session, "MDSYS.SDO_GEOMETRY", &block->geometry_type);
  if (status == 0) status = db_type_pin(session, "MDSYS.SDO_POINT_TYPE", &block->point_type);
  if (status == 0) {
    status = db_type_pin(session, "MDSYS.SDO_ELEM_INFO_ARRAY", &block->elem_info_type);
  }
  if (status == 0) {
    status = db_type_pin(session, "MDSYS.SDO_ORDINATE_ARRAY", &block->ordinate_type);
  }
  if (status == 0) {
    // a zeroed image: the first fetch into it makes its collections
    block->object = static_cast<DB_SDO_GEOMETRY*>(std::calloc(1, sizeof(DB_SDO_GEOMETRY)));
    block->indicator =
        static_cast<DB_SDO_GEOMETRY_IND*>(std::calloc(1, sizeof(DB_SDO_GEOMETRY_IND)));
    if (block->object == nullptr || block->indicator == nullptr) status = TQ_SERVER_OUT_OF_MEMORY;
  }
  if (status != 0) {
    // The block was zeroed, so parts not yet allocated are null and can be passed to free.
    std::free(block->object);
    std::free(block->indicator);
    std::free(block);
    return status;
  }
  session->sdo = block;
  *sdo = block;
  return 0;
}

// Must run while the session's OCI handles are still valid, since the collections belong to OCI
// and are freed through them. The object image and indicators came from calloc and go back through
// free. Clearing the pointer makes a second call do nothing.
void db_sdo_session_free(DB_SESSION* session) {
  DB_SDO_SESSION* block = session->sdo;
  if (block == nullptr) return;
  if (block->object != nullptr) {
    for (OCIArray* collection : {block->object->sdo_elem_info, block->object->sdo_ordinates}) {
      if (collection != nullptr) db_object_free(session, collection);
    }
    std::free(block->object);
  }
  std::free(block->indicator);
  std::free(block);
  session->sdo = nullptr;
}

// Returns 0 for a readable geometry, -999 for a null or empty one, or else the status of a failed
// size call. Three element-info numbers with ten ordinates give counts 3 and 10 and no point flag;
// a value with only a point gives counts 0 and the flag 1.
int db_geometry_object_open(DB_SESSION* session, DB_SDO_OBJECT_BLOCK* block,
                            DB_SDO_GEOMETRY* object, DB_SDO_GEOMETRY_IND* indicator) {
  block->object = object;
  block->indicator = indicator;
  block->point_flag = 0;
  block->elem_count = 0;
  block->ordinate_count = 0;
  if (db_is_null_indicator(&indicator->atomic)) return kNoGeometry;
  const bool no_elem_info = db_is_null_indicator(&indicator->sdo_elem_info) != 0;
  const bool no_point = db_is_null_indicator(&indicator->sdo_point.atomic) != 0;
  // Element info takes precedence: when it is present, the point is ignored even if it is filled.
  if (!no_elem_info) {
    if (int status = db_coll_size(session, object->sdo_elem_info, &block->elem_count);
        status != 0)
      return status;
    if (int status = db_coll_size(session, object->sdo_ordinates, &block->ordinate_count);
        status != 0)
      return status;
  } else if (!no_point) {
    block->point_flag = 1;
  }
  int32_t srid = 0;
  if (!db_is_null_indicator(&indicator->sdo_srid) &&
      db_number_to_int(session, &object->sdo_srid, 0, &srid) != 0) {
    srid = 0;  // not a 32-bit unsigned number: no SRID
  }
  // Set before the emptiness test, so an empty geometry that is not atomically null still passes
  // on its SRID. An atomically null one returns earlier and leaves the shape's SRID as it was.
  if (block->shape != nullptr) block->shape->srid = srid;
  if (no_elem_info && no_point) return kNoGeometry;
  // Catches collections that are present but hold no elements.
  return block->elem_count != 0 || block->ordinate_count != 0 || block->point_flag != 0
             ? 0
             : kNoGeometry;
}
