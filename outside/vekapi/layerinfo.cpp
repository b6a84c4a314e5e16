// The layer description object: a tagged TQ_LAYERINFO with a coordinate reference of its
// own, read and set field by field.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "outside/vekapi/names.h"
#include "vek/vek_codes.h"
#include "vekapi/tq_layerinfo_api.h"

using namespace vekapi;

namespace {

// The mark of a live object. It must stay equal to the literal that TQS_initialize_layerinfo
// compares with.
constexpr char kTag[4] = {'L', 'a', 'Y', '\0'};
constexpr char kFreedTag[4] = {'Y', 'a', 'L', '\0'};

int check(const TQ_LAYERINFO* li) { return tagged(li, kTag) ? 0 : kLayerInfoNotInitialized; }

// Checks the record first and the output pointers second, so a bad record is reported ahead of a
// null output. A call with the record alone picks the plain overload above, which is also what the
// first line of the body relies on.
template <typename... P>
int check(const TQ_LAYERINFO* li, const P*... out) {
  if (int rc = check(li); rc != 0) return rc;
  return ((out == nullptr) || ...) ? TQ_NULL_ARGUMENT : 0;
}

// Yields 1 or 0, and 0 also for a record that fails the check, so the callers cannot tell a clear
// flag from an invalid object.
int has_flag(const TQ_LAYERINFO* li, int32_t bit) {
  return check(li) == 0 && (li->layer_flags & bit) != 0;
}

// A nonzero value of on sets the bit and 0 clears it; the other bits of layer_flags stay as they
// are.
int set_flag(TQ_LAYERINFO* li, int32_t bit, int32_t on) {
  if (int rc = check(li); rc != 0) return rc;
  if (on != 0)
    li->layer_flags |= bit;
  else
    li->layer_flags &= ~bit;
  return 0;
}

// The text is released separately and before its owner. The pointer is cleared in between so that
// SgCoordRefFree does not meet a dangling one.
void free_coordref(COORDREF* c) {
  if (c == nullptr) return;
  std::free(c->srtext);
  c->srtext = nullptr;
  SgCoordRefFree(c);
}

}  // namespace

extern "C" {

// Makes a tagged record that owns its own coordinate reference. A given coordref must be active
// and is duplicated, so the caller keeps ownership of it; with null the record keeps the freshly
// created one. The output is set to null first, so later failures leave no stale pointer behind.
int TQ_layerinfo_create(const COORDREF* coordref, TQ_LAYERINFO** layerinfo) {
  if (layerinfo == nullptr) return TQ_NULL_ARGUMENT;
  *layerinfo = nullptr;
  if (coordref != nullptr && ZirCoordRefIsActive(coordref) == 0) return TQ_INVALID_COORDREF_OBJECT;
  auto* li = static_cast<TQ_LAYERINFO*>(std::calloc(1, sizeof(TQ_LAYERINFO)));
  if (li == nullptr) return TQ_CLIENT_OUT_OF_MEMORY;
  COORDREF* c = nullptr;
  if (SgCoordRefCreate(&c) != 0 || c == nullptr) {
    // The failure paths release the parts by hand, because TQ_layerinfo_free ignores a record
    // whose tag has not been written yet.
    std::free(li);
    return TQ_CLIENT_OUT_OF_MEMORY;
  }
  if (coordref != nullptr && SgCoordRefDuplicate(coordref, c) != 0) {
    free_coordref(c);
    std::free(li);
    return TQ_CLIENT_OUT_OF_MEMORY;
  }
  std::memcpy(li->tag, kTag, 4);
  // calloc leaves 0, which lies below the lower bound that TQ_layerinfo_set_minimum_id enforces.
  li->minimum_id = 1;
  li->coordref = c;
  *layerinfo = li;
  return 0;
}

// Null and untagged records are ignored without an error. The coordinate reference goes first,
// since the record holds the pointer to it.
void TQ_layerinfo_free(TQ_LAYERINFO* layerinfo) {
  if (layerinfo == nullptr || check(layerinfo) != 0) return;
  free_coordref(layerinfo->coordref);
  std::memcpy(layerinfo->tag, kFreedTag, 4);
  std::free(layerinfo);
}

int TQ_layerinfo_has_anno(const TQ_LAYERINFO* li) { return has_flag(li, TQ_LAYER_FLAG_ANNO); }
int TQ_layerinfo_has_cad(const TQ_LAYERINFO* li) { return has_flag(li, TQ_LAYER_FLAG_CAD); }
int TQ_layerinfo_is_in_load_mode(const TQ_LAYERINFO* li) {
  return has_flag(li, TQ_LAYER_FLAG_LOAD_ONLY);
}
int TQ_layerinfo_is_measured(const TQ_LAYERINFO* li) {
  return has_flag(li, TQ_LAYER_FLAG_MEASURED);
}
int TQ_layerinfo_is_3D(const TQ_LAYERINFO* li) { return has_flag(li, TQ_LAYER_FLAG_3D); }

int TQ_layerinfo_set_anno(TQ_LAYERINFO* li, int32_t on) {
  return set_flag(li, TQ_LAYER_FLAG_ANNO, on);
}
int TQ_layerinfo_set_cad(TQ_LAYERINFO* li, int32_t on) {
  return set_flag(li, TQ_LAYER_FLAG_CAD, on);
}
int TQ_layerinfo_set_load_mode(TQ_LAYERINFO* li, int32_t on) {
  return set_flag(li, TQ_LAYER_FLAG_LOAD_ONLY, on);
}
int TQ_layerinfo_set_measured(TQ_LAYERINFO* li, int32_t on) {
  return set_flag(li, TQ_LAYER_FLAG_MEASURED, on);
}
int TQ_layerinfo_set_3D(TQ_LAYERINFO* li, int32_t on) { return set_flag(li, TQ_LAYER_FLAG_3D, on); }

int TQ_layerinfo_get_access(const TQ_LAYERINFO* li, int32_t* privileges) {
  if (int rc = check(li, privileges); rc != 0) return rc;
  *privileges = li->privileges;
  return 0;
}

// Copies into an object the caller has already created; the record's own reference is not handed
// out, so the caller may free its copy independently.
int TQ_layerinfo_get_coordref(const TQ_LAYERINFO* li, COORDREF* coordref) {
  if (int rc = check(li, coordref); rc != 0) return rc;
  if (ZirCoordRefIsActive(coordref) == 0 || li->coordref == nullptr)
    return TQ_INVALID_COORDREF_OBJECT;
  return SgCoordRefDuplicate(li->coordref, coordref) == 0 ? 0 : TQ_CLIENT_OUT_OF_MEMORY;
}

// Overwrites the contents of the record's own reference and keeps the object itself, so the
// pointer in the record stays the same and the caller still owns its argument.
int TQ_layerinfo_set_coordref(TQ_LAYERINFO* li, const COORDREF* coordref) {
  if (int rc = check(li, coordref); rc != 0) return rc;
  if (ZirCoordRefIsActive(coordref) == 0 || li->coordref == nullptr)
    return TQ_INVALID_COORDREF_OBJECT;
  return SgCoordRefDuplicate(coordref, li->coordref) == 0 ? 0 : TQ_CLIENT_OUT_OF_MEMORY;
}

// The call takes no buffer length, so keyword must have room for the whole config_keyword field.
int TQ_layerinfo_get_creation_keyword(const TQ_LAYERINFO* li, char* keyword) {
  if (int rc = check(li, keyword); rc != 0) return rc;
  copy_field(keyword, li->config_keyword);
  return 0;
}

int TQ_layerinfo_set_creation_keyword(TQ_LAYERINFO* li, const char* keyword) {
  if (int rc = check(li); rc != 0) return rc;
  // Null and empty keywords pass by the identifier test and go straight to copy_text; other text
  // must be an identifier.
  if (keyword != nullptr && *keyword != '\0' && !is_identifier(keyword, 31))
    return TQ_INVALID_ARGUMENT;
  return copy_text(li->config_keyword, sizeof li->config_keyword, keyword) ? 0
                                                                           : TQ_INVALID_ARGUMENT;
}

int TQ_layerinfo_get_description(const TQ_LAYERINFO* li, char* description) {
  if (int rc = check(li, description); rc != 0) return rc;
  copy_field(description, li->description);
  return 0;
}

// Unlike the keyword, the description may be free text. A refusal by copy_text comes back as an
// invalid argument.
int TQ_layerinfo_set_description(TQ_LAYERINFO* li, const char* description) {
  if (int rc = check(li); rc != 0) return rc;
  return copy_text(li->description, sizeof li->description, description) ? 0 : TQ_INVALID_ARGUMENT;
}

int TQ_layerinfo_get_envelope(const TQ_LAYERINFO* li, TQ_ENVELOPE* envelope) {
  if (int rc = check(li, envelope); rc != 0) return rc;
  *envelope = li->envelope;
  return 0;
}

// Equal bounds are accepted, so an envelope shrunk to a point such as 5, 5, 5, 5 is valid. The
// copy follows the test, so a refused envelope leaves the stored one in place.
int TQ_layerinfo_set_envelope(TQ_LAYERINFO* li, const TQ_ENVELOPE* envelope) {
  if (int rc = check(li, envelope); rc != 0) return rc;
  // Written so that a NaN fails as well.
  if (!(envelope->minx <= envelope->maxx) || !(envelope->miny <= envelope->maxy))
    return TQ_INVALID_ENVELOPE;
  li->envelope = *envelope;
  return 0;
}

int TQ_layerinfo_get_id(const TQ_LAYERINFO* li, int32_t* layer_id) {
  if (int rc = check(li, layer_id); rc != 0) return rc;
  *layer_id = li->layer_id;
  return 0;
}

int TQ_layerinfo_get_minimum_id(const TQ_LAYERINFO* li, int32_t* minimum_id) {
  if (int rc = check(li, minimum_id); rc != 0) return rc;
  *minimum_id = li->minimum_id;
  return 0;
}

// The lowest accepted value is 1, which is also the default of a new record.
int TQ_layerinfo_set_minimum_id(TQ_LAYERINFO* li, int32_t minimum_id) {
  if (int rc = check(li); rc != 0) return rc;
  if (minimum_id < 1) return TQ_INVALID_ARGUMENT;
  li->minimum_id = minimum_id;
  return 0;
}

// The shape types share layer_flags with the other layer flags, so the mask strips whatever lies
// outside the shape bits.
int TQ_layerinfo_get_shape_types(const TQ_LAYERINFO* li, int32_t* mask) {
  if (int rc = check(li, mask); rc != 0) return rc;
  *mask = li->layer_flags & TQ_SHAPE_TYPE_MASK;
  return 0;
}

int TQ_layerinfo_set_shape_types(TQ_LAYERINFO* li, int32_t mask) {
  if (int rc = check(li); rc != 0) return rc;
  // An empty mask is refused, and so is one with a bit outside the shape types, which would
  // otherwise change an unrelated layer flag.
  if (mask == 0 || (mask & ~TQ_SHAPE_TYPE_MASK) != 0) return TQ_INVALID_ENTITY_TYPE;
  // Replaces the old shape types instead of adding to them, and keeps the remaining flags.
  li->layer_flags = (li->layer_flags & ~TQ_SHAPE_TYPE_MASK) | mask;
  return 0;
}

int TQ_layerinfo_get_creation_date(const TQ_LAYERINFO* li, struct tm* date) {
  if (int rc = check(li, date); rc != 0) return rc;
  // The cast through uint32_t reads the stored seconds as unsigned. Dates after January 2038,
  // which are negative as int32_t, thus stay in the future: a stored -1 becomes 4294967295, in the
  // year 2106, and not a moment before 1970.
  std::time_t t = static_cast<std::time_t>(static_cast<uint32_t>(li->creation_date));
  // The conversion goes to a local first, so the caller's struct stays untouched if it fails. The
  // result is in the local time zone of the process.
  struct tm out {};
  if (localtime_r(&t, &out) == nullptr) return TQ_FAILURE;
  *date = out;
  return 0;
}

int TQ_layerinfo_get_grid_sizes(const TQ_LAYERINFO* li, double* first, double* second,
                                double* third) {
  if (int rc = check(li, first, second, third); rc != 0) return rc;
  *first = li->grid_sizes[0];
  *second = li->grid_sizes[1];
  *third = li->grid_sizes[2];
  return 0;
}

// Grid levels must grow strictly, and 0 marks an unused second or third level. 10, 40, 160 and 10,
// 40, 0 pass; 10, 0, 160 fails because the third level needs a second, and 10, 10, 0 fails because
// the second is not larger. A NaN fails these comparisons too.
int TQ_layerinfo_set_grid_sizes(TQ_LAYERINFO* li, double first, double second, double third) {
  if (int rc = check(li); rc != 0) return rc;
  bool ok = first > 0.0 && (second == 0.0 || second > first) &&
            (third == 0.0 || (second > 0.0 && third > second));
  if (!ok) return TQ_INVALID_GRID_SIZE;
  li->grid_sizes[0] = first;
  li->grid_sizes[1] = second;
  li->grid_sizes[2] = third;
  return 0;
}

// Gives the table as "owner.table", or as the bare table name when no owner is stored. The table
// buffer must hold TQ_QUALIFIED_TABLE_NAME_ROOM bytes and the column buffer the whole
// spatial_column field.
int TQ_layerinfo_get_spatial_column(const TQ_LAYERINFO* li, char* table, char* column) {
  if (int rc = check(li, table, column); rc != 0) return rc;
  char owner[sizeof li->owner];
  char name[sizeof li->table_name];
  copy_field(owner, li->owner);
  copy_field(name, li->table_name);
  if (owner[0] != '\0')
    std::snprintf(table, TQ_QUALIFIED_TABLE_NAME_ROOM, "%s.%s", owner, name);
  else
    std::snprintf(table, TQ_QUALIFIED_TABLE_NAME_ROOM, "%s", name);
  copy_field(column, li->spatial_column);
  return 0;
}

int TQ_layerinfo_set_spatial_column(TQ_LAYERINFO* li, const char* table, const char* column) {
  if (int rc = check(li, table, column); rc != 0) return rc;
  if (*table == '\0') return TQ_INVALID_LAYER_NAME;
  // The limit leaves one byte of the field for the terminator.
  if (!is_identifier(column, sizeof li->spatial_column - 1)) return TQ_INVALID_SPATIAL_COLUMN;
  // The name is split into locals of the same sizes as the fields, and the record is changed after
  // the last check has passed. A refused name therefore leaves the old owner, table and column
  // together.
  char owner[sizeof li->owner];
  char name[sizeof li->table_name];
  if (!split_qualified_name(table, owner, sizeof owner, name, sizeof name)) return kNotAnIdentifier;
  std::memcpy(li->owner, owner, sizeof owner);
  std::memcpy(li->table_name, name, sizeof name);
  copy_text(li->spatial_column, sizeof li->spatial_column, column);
  return 0;
}

// Both pointers must be non-null, although the buffer size comes back as 0.
int TQ_layerinfo_get_array_size(const TQ_LAYERINFO* li, int32_t* array_size, int32_t* buffer_size) {
  if (int rc = check(li, array_size, buffer_size); rc != 0) return rc;
  *array_size = li->optimal_array_size;
  *buffer_size = 0;  // the server sizes the array's buffer; the record does not keep it
  return 0;
}

int TQ_layerinfo_set_array_size(TQ_LAYERINFO* li, int32_t array_size) {
  if (int rc = check(li); rc != 0) return rc;
  // Zero is accepted and equals the value of a newly created record; negative sizes are refused.
  if (array_size < 0) return TQ_INVALID_ARGUMENT;
  li->optimal_array_size = array_size;
  return 0;
}

}  // extern "C"
