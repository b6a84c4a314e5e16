// SDO_GEOMETRY values of a stream: the objects a statement binds (inserts, updates, search
// windows) and defines (fetches), and the conversions between them and the stream's
// compressed feature through the shape buffer form of sdo_geometry.h.
//
// Ordinates travel per vertex as X, Y, then Z when the layer has Z and M when it has measures,
// whatever form the shape buffer conversion chose for the record; a fetched value is read the
// same way. Curves keep their fetched form: a fetched geometry with arcs leaves its shape
// buffer as the feature's CAD bytes (without the CAD marker), and a write of that feature
// converts those bytes again instead of the densified shape.
#include "dblayer/oci8/sdo/sdo_sqltype_stream.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "dblayer/oci8/core/db_session.h"
#include "dblayer/oci8/core/db_stream.h"
#include "dblayer/oci8/dbtune/dbtune.h"
#include "dblayer/oci8/feature/feature_insert.h"
#include "dblayer/oci8/sdo/sdo_feature.h"
#include "dblayer/oci8/sdo/sdo_metadata.h"
#include "dblayer/oci8/search/search_query.h"
#include "vek/tqs_debug.h"
#include "vek/tqs_validate.h"
#include "vek/vek_codes.h"

namespace {

// Layer flag bits that decide how many values a vertex has in the database: 2, plus 1 for each of
// the two bits that is set.
constexpr int32_t kLayerZ = 0x10000;
constexpr int32_t kLayerM = 0x80000;
// Taken out of the layer flags before a feature is allocated or compressed here, so that the flags
// promise no annotation or CAD data that is not supplied.
constexpr int32_t kAnnoCad = 0x600000;
// What db_geometry_object_open reports for a row without a geometry; db_sqltype_copy_feature_row
// turns it into a nil shape.
constexpr int32_t kNoGeometry = -999;
// OCI type codes for db_object_new: 108 creates the point objects, 247 the element and ordinate
// arrays.
constexpr uint16_t kTypeCodeObject = 108;
constexpr uint16_t kTypeCodeVarray = 247;

// Polygon, multipolygon and multipoint: S_read_elements moves the measures of these kinds out of
// the ordinates into an array of their own.
bool S_polygon_or_multipoint(int32_t kind) { return kind == 3 || kind == 7 || kind == 5; }

// The scratch buffer only grows and keeps its contents. When realloc fails, the old block and its
// capacity are still valid and stay with the stream.
int S_grow_scratch(DB_SQLTYPE_ARRAYS& b, int32_t size) {
  if (size <= b.scratch_capacity && b.scratch != nullptr) return 0;
  void* grown = std::realloc(b.scratch, static_cast<std::size_t>(size));
  if (grown == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  b.scratch = grown;
  b.scratch_capacity = size;
  return 0;
}

// The values of vertex v of a record as the shape buffer conversion laid it out.
struct Vertex {
  double x = 0, y = 0, z = 0, m = 0;
};

// Works out where a record keeps the values of a vertex, so that at() can return them in one form.
// The type is the dimension times 1000 plus the kind: 3002 is kind 2 with three values per vertex.
// The record itself is not kept, so at() must be given the same one.
struct RecordLayout {
  int32_t kind = 0;
  int32_t stride = 2;
  bool z = false;
  bool m = false;
  bool m_array = false;
  int32_t vertices = 0;

  explicit RecordLayout(const sdoGEOMETRY& g) {
    kind = g.type % 1000;
    const int32_t dim = g.type / 1000;
    const bool polygon = kind == 3 || kind == 7;
    // For a point the two flags alone give the stride; the dimension in its type is not used.
    if (kind == 1) {
      z = g.has_z != 0;
      m = g.has_measures != 0;
      stride = 2 + (z ? 1 : 0) + (m ? 1 : 0);
    } else if (kind == 5) {
      // A multipoint has Z only as type 3005, and its measures count only when they come in their
      // own array.
      z = g.type == 3005;
      stride = z ? 3 : 2;
      m = m_array = g.has_measures != 0 && g.measures != nullptr;
    } else {
      stride = dim < 2 ? 2 : dim;
      m_array = g.has_measures != 0 && g.measures != nullptr;
      m = g.has_measures != 0 && (m_array || dim >= 3);
      // A third value can be Z or a measure. A 3002 record with measures and no measure array has
      // X, Y, M; a 4002 record has X, Y, Z, M; a 3003 record with a measure array has X, Y, Z, and
      // its M comes from the array.
      z = dim == 4 || (dim == 3 && (polygon || !m));
    }
    // Whole vertices only: ordinates left over at the end are not counted.
    vertices = stride > 0 ? g.ordinate_count / stride : 0;
  }
  // v is not checked and must be below vertices. A value the record lacks comes back as 0.
  Vertex at(const sdoGEOMETRY& g, int32_t v) const {
    const double* o = g.ordinates + static_cast<std::ptrdiff_t>(v) * stride;
    Vertex out;
    out.x = o[0];
    out.y = o[1];
    if (z) out.z = o[2];
    if (m) out.m = m_array ? g.measures[v] : o[stride - 1];
    return out;
  }
};

// 16-bit indicator in the first bytes of a 4-byte slot.
void S_set_indicator(int32_t& slot, OCIInd value) {
  slot = 0;
  // Copying the bytes puts the indicator at the slot's own address on any byte order; assigning
  // the number to the int would leave it in the last two bytes on a big-endian host.
  std::memcpy(&slot, &value, sizeof value);
}

// Rewrites one record into the row's bind slots, going from the record's stride to the layer's: Z
// or M that only the layer has goes out as 0, and what only the record has is dropped. Values are
// appended, so both collections of the row must be empty on entry; db_sqltype_buffer_feature
// clears them.
int S_fill_bind_objects(DB_STREAM* stream, DB_SQLTYPE_ARRAYS& b, const sdoGEOMETRY& g,
                        int32_t row) {
  DB_SESSION* session = stream->session;
  const auto r = static_cast<std::size_t>(row);
  const RecordLayout in(g);
  const int32_t out_stride = 2 + b.has_z + b.has_m;
  const int32_t kind = in.kind;
  DB_SDO_POINT_TYPE_IND& pind = b.point_ind[r];
  // Everything except the type starts as NULL and becomes NOT NULL only once it is filled, so
  // neither a nil shape nor a conversion that stops halfway marks unfilled parts as present.
  pind = DB_SDO_POINT_TYPE_IND{OCI_IND_NULL, OCI_IND_NULL, OCI_IND_NULL, OCI_IND_NULL};
  S_set_indicator(b.elem_info_ind[r], OCI_IND_NULL);
  S_set_indicator(b.ordinates_ind[r], OCI_IND_NULL);
  b.srid_indicators[r] = OCI_IND_NULL;
  b.gtype_indicators[r] = OCI_IND_NOTNULL;
  // A nil shape is stored by its type alone, without point, elements or ordinates.
  if (kind == 0 || g.type < 1000) {
    b.gtypes[r] = g.type;
    return 0;
  }
  b.gtypes[r] = out_stride * 1000 + kind;
  // Must match the statement text: point_form says that the text has :point in place of the two
  // arrays. Windows bind the arrays even for a point.
  if (kind == 1 && b.point_form != 0 && b.window == 0) {
    // A point record may hold its position in the ordinates or, when it has none, in the separate
    // point fields.
    const Vertex p = g.ordinate_count > 0 ? in.at(g, 0) : Vertex{g.point_x, g.point_y, g.point_z, 0};
    DB_SDO_POINT_TYPE& point = *b.points[r];
    int rc = db_number_from_double(session, p.x, &point.x);
    if (rc == 0) rc = db_number_from_double(session, p.y, &point.y);
    if (rc == 0 && b.has_z != 0 && in.z) rc = db_number_from_double(session, p.z, &point.z);
    if (rc != 0) return rc;
    pind = DB_SDO_POINT_TYPE_IND{OCI_IND_NOTNULL, OCI_IND_NOTNULL, OCI_IND_NOTNULL,
                                 static_cast<OCIInd>(b.has_z != 0 && in.z ? OCI_IND_NOTNULL
                                                                          : OCI_IND_NULL)};
    // Replaces the type set above, which counts the measure as a dimension: a point of a layer
    // with M but no Z would be 3001 there and is 2001 here, since the point object has no place
    // for a measure.
    b.gtypes[r] = (b.has_z != 0 ? 3000 : 2000) + 1;
    return 0;
  }
  OCIColl* elem = b.elem_info[r];
  OCIColl* ords = b.ordinates[r];
  for (int32_t e = 0; e < g.element_count; ++e) {
    const int32_t* t = g.elements + 3 * e;
    // Offsets are positions in the ordinates, counted from 1, so they change with the stride. A
    // ring that starts at 11 with two values per vertex is at vertex 5 and starts at 16 with
    // three: (11 - 1) / 2 * 3 + 1.
    const int32_t offset = (t[0] - 1) / in.stride * out_stride + 1;
    const int32_t values[3] = {offset, t[1], t[2]};
    TQS_print_debug(stderr, "(%d,%d,%d) ", offset, t[1], t[2]);
    for (int32_t v : values) {
      OCINumber n{};
      int rc = db_number_from_int(session, v, 1, &n);
      if (rc == 0) rc = db_coll_append(session, n, elem);
      if (rc != 0) return rc;
    }
  }
  for (int32_t v = 0; v < in.vertices; ++v) {
    const Vertex p = in.at(g, v);
    double values[4] = {p.x, p.y, 0, 0};
    // The third value is Z when the layer has Z, else M when it has only M, which is the order
    // S_read_elements expects on the way back.
    int32_t count = 2;
    if (b.has_z != 0) values[count++] = p.z;
    if (b.has_m != 0) values[count++] = p.m;
    for (int32_t k = 0; k < count; ++k) {
      OCINumber n{};
      int rc = db_number_from_double(session, values[k], &n);
      if (rc == 0) rc = db_coll_append(session, n, ords);
      if (rc != 0) return rc;
    }
  }
  TQS_print_debug(stderr, "Coords: %d\n", in.vertices * out_stride);
  // Marked as present only now that every append has succeeded.
  S_set_indicator(b.elem_info_ind[r], OCI_IND_NOTNULL);
  S_set_indicator(b.ordinates_ind[r], OCI_IND_NOTNULL);
  return 0;
}

// The elements and ordinates of an opened object read into g: element type 0 dropped with
// its ordinates; polygons and multipoints with measures keep them in the measures array.
int S_read_elements(DB_SESSION* session, DB_SQLTYPE_ARRAYS& b, const DB_SDO_OBJECT_BLOCK& block,
                    int32_t kind, sdoGEOMETRY& g) {
  // The number of values per vertex follows from the layer's flags, not from the dimension in the
  // stored type.
  const int32_t stride = 2 + b.has_z + b.has_m;
  // Elements come as triples of offset, type and interpretation; one or two numbers left over at
  // the end are ignored.
  const int32_t triples = block.elem_count / 3;
  std::vector<int32_t> elements(static_cast<std::size_t>(triples) * 3);
  for (int32_t i = 0; i < triples * 3; ++i) {
    int exists = 0;
    void* element = nullptr;
    int rc = db_coll_get_elem(session, block.object->sdo_elem_info, i, &exists, &element);
    // A NULL inside either array makes the whole value invalid, because leaving it out would shift
    // all that follows.
    if (rc == 0 && exists == 0) rc = TQ_INVALID_SHAPE;
    if (rc == 0) rc = db_number_to_int(session, static_cast<OCINumber*>(element), 1,
                                       &elements[static_cast<std::size_t>(i)]);
    if (rc != 0) return rc;
  }
  std::vector<double> ordinates(static_cast<std::size_t>(block.ordinate_count));
  for (int32_t i = 0; i < block.ordinate_count; ++i) {
    int exists = 0;
    void* element = nullptr;
    int rc = db_coll_get_elem(session, block.object->sdo_ordinates, i, &exists, &element);
    if (rc == 0 && exists == 0) rc = TQ_INVALID_SHAPE;
    if (rc == 0) rc = db_number_to_double(session, static_cast<OCINumber*>(element),
                                          &ordinates[static_cast<std::size_t>(i)]);
    if (rc != 0) return rc;
  }
  // Element type 0 goes with its ordinates; later offsets move down by what was skipped.
  std::vector<int32_t> kept_elements;
  std::vector<double> kept;
  for (int32_t e = 0; e < triples; ++e) {
    const int32_t* t = elements.data() + 3 * e;
    const int32_t from = t[0] - 1;
    // An element reaches to the start of the next one, the last to the end of the ordinates. The
    // head of a compound element shares its offset with its first part, as in (1,1005,2),(1,2,1),
    // and so gets an empty range.
    const int32_t to = e + 1 < triples ? t[3] - 1 : block.ordinate_count;
    // Tested before type 0 is skipped, so offsets of dropped elements must be in range and in
    // order as well.
    if (from < 0 || to > block.ordinate_count || to < from) return TQ_INVALID_SHAPE;
    if (t[1] == 0) continue;
    // The new offset is where the kept ordinates end so far. With (1,0,6000),(7,1003,1) the six
    // ordinates of the first element are dropped, and the ring becomes (1,1003,1).
    kept_elements.insert(kept_elements.end(),
                         {static_cast<int32_t>(kept.size()) + 1, t[1], t[2]});
    kept.insert(kept.end(), ordinates.begin() + from, ordinates.begin() + to);
  }
  const bool split = b.has_m != 0 && S_polygon_or_multipoint(kind);
  const int32_t out_stride = split ? stride - 1 : stride;
  const auto vertices = static_cast<int32_t>(kept.size()) / stride;
  // The spare entries keep the sizes above zero, since calloc of nothing may return null and would
  // look like missing memory. Arrays that were allocated before a failure belong to g and go with
  // its next clearing.
  g.elements = static_cast<int32_t*>(std::calloc(kept_elements.size() + 3, sizeof(int32_t)));
  g.ordinates = static_cast<double*>(std::calloc(kept.size() + 4, sizeof(double)));
  if (split) g.measures = static_cast<double*>(std::calloc(static_cast<std::size_t>(vertices) + 1, sizeof(double)));
  if (g.elements == nullptr || g.ordinates == nullptr || (split && g.measures == nullptr))
    return TQ_SERVER_OUT_OF_MEMORY;
  g.element_count = static_cast<int32_t>(kept_elements.size() / 3);
  g.element_capacity = g.element_count + 1;
  for (int32_t e = 0; e < g.element_count; ++e) {
    const auto i = static_cast<std::size_t>(e) * 3;
    // Taking the measure out shortens the stride. In a polygon with Z and M an offset of 21 with
    // four values per vertex becomes 16 with three.
    g.elements[i] = (kept_elements[i] - 1) / stride * out_stride + 1;
    g.elements[i + 1] = kept_elements[i + 1];
    g.elements[i + 2] = kept_elements[i + 2];
  }
  int32_t n = 0;
  for (int32_t v = 0; v < vertices; ++v) {
    const double* o = kept.data() + static_cast<std::ptrdiff_t>(v) * stride;
    for (int32_t k = 0; k < out_stride; ++k) g.ordinates[n++] = o[k];
    // The measure is the last value of the vertex, whether or not Z comes before it.
    if (split) g.measures[v] = o[stride - 1];
  }
  g.ordinate_count = n;
  g.ordinate_capacity = static_cast<int32_t>(kept.size()) + 4;
  // A polygon with Z and M is therefore 3003 with a separate measure array, while a line with both
  // stays 4002 with the measure among its ordinates.
  g.type = out_stride * 1000 + kind;
  g.has_z = b.has_z;
  g.has_measures = b.has_m;
  return 0;
}

// Makes the stream's one record ready for the next row: the arrays are freed and all fields return
// to their defaults, except the SRID, which carries over from row to row.
void S_clear_record(sdoGEOMETRY& g) {
  std::free(g.elements);
  std::free(g.ordinates);
  std::free(g.measures);
  std::free(g.ids);
  const int32_t srid = g.srid;
  g = sdoGEOMETRY{};
  g.srid = srid;
}

// The curved shape buffer as the feature's CAD bytes (tag "CaD").
int S_keep_curve_buffer(TQS_COMP_FEATURE* feature, const void* buffer, int32_t size) {
  // The block is created once and then reused for later rows; the bytes are copied, so the buffer
  // stays the caller's.
  if (feature->cad == nullptr) {
    feature->cad = static_cast<TQ_CAD*>(std::calloc(1, sizeof(TQ_CAD)));
    if (feature->cad == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  }
  TQ_CAD& cad = *feature->cad;
  std::memcpy(cad.tag, TQ_CAD_TAG, sizeof cad.tag);
  if (size > cad.capacity) {
    void* grown = std::realloc(cad.data, static_cast<std::size_t>(size));
    if (grown == nullptr) {
      // The old bytes are given up as well, so a failed growth leaves an empty block and not the
      // curve of an earlier row.
      cad.capacity = 0;
      cad.size = 0;
      std::free(cad.data);
      cad.data = nullptr;
      return kNoGeometry;
    }
    cad.data = static_cast<unsigned char*>(grown);
    cad.capacity = size;
  }
  std::memcpy(cad.data, buffer, static_cast<std::size_t>(size));
  cad.size = size;
  return 0;
}

}  // namespace

// Created on first use and owned by the stream until db_sqltype_free_stream. Null means that
// memory ran out.
DB_SQLTYPE_ARRAYS* db_sqltype_arrays(DB_STREAM* stream) {
  if (stream->feature.sdo_buffers == nullptr)
    stream->feature.sdo_buffers = new (std::nothrow) DB_SQLTYPE_ARRAYS();
  return static_cast<DB_SQLTYPE_ARRAYS*>(stream->feature.sdo_buffers);
}

// Needs the session to be still usable: collections and points were made by OCI and are released
// through it, while the outer geometry structs and indicators came from calloc and go back with
// free. One index serves both lists because db_sqltype_init_fetch grows them together.
void db_sqltype_free_stream(DB_STREAM* stream) {
  auto* b = static_cast<DB_SQLTYPE_ARRAYS*>(stream->feature.sdo_buffers);
  if (b == nullptr) return;
  DB_SESSION* session = stream->session;
  for (std::size_t i = 0; i < b->objects.size(); ++i) {
    if (DB_SDO_GEOMETRY* o = b->objects[i]; o != nullptr) {
      for (OCIArray* c : {o->sdo_elem_info, o->sdo_ordinates})
        if (c != nullptr) db_object_free(session, c);
      std::free(o);
    }
    std::free(b->indicators[i]);
  }
  for (auto* list : {&b->elem_info, &b->ordinates})
    for (OCIArray* c : *list)
      if (c != nullptr) db_object_free(session, c);
  for (DB_SDO_POINT_TYPE* p : b->points)
    if (p != nullptr) db_object_free(session, p);
  std::free(b->scratch);
  sdoGEOMETRY_Free(b->fetched);
  SgShapeFree(b->shape);
  delete b;
  // With the pointer reset a second call does nothing, and a later use of the stream starts with
  // fresh buffers.
  stream->feature.sdo_buffers = nullptr;
}

// Drops the dimension from a stored type: 2003 gives 3, 3007 gives 7 and 4002 gives 2. Below
// release index 7, or for a type under 2000, the number is taken as the kind already.
int32_t db_sqltype_gtype_kind(int32_t gtype, int32_t release_index) {
  if (release_index >= 7 && gtype >= 2000) {
    if (gtype < 3000) return gtype - 2000;
    if (gtype < 4000) return gtype - 3000;
    return gtype - 4000;
  }
  return gtype;
}

// The names end in 1, the suffix db_sqltype_bind_columns uses; :point has no suffix.
const char* db_sqltype_constructor(bool point_form) {
  return point_form ? "MDSYS.SDO_GEOMETRY(:gtype1,:srid1,:point,NULL,NULL)"
                    : "MDSYS.SDO_GEOMETRY(:gtype1,:srid1,NULL,:elem_info1,:ordinates1)";
}

int db_sqltype_append_geometry_constructor(DB_STREAM* stream, std::string& sql) {
  DB_SQLTYPE_ARRAYS* b = db_sqltype_arrays(stream);
  if (b == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  const bool point_form = stream->layer != nullptr && (stream->layer->layer_flags & 0x869001D) == 0;
  // Remembered because the binding and the filling of rows have to follow the form that is written
  // into the statement here. Without a layer the array form is used.
  b->point_form = point_form ? 1 : 0;
  sql += db_sqltype_constructor(point_form);
  return 0;
}

bool db_sqltype_insert_uses_point_form(int32_t layer_flags) {
  return (layer_flags & 0x6c001d) == 0;
}

// Can be called again for the same stream: what exists is kept and only gaps are filled. A larger
// row count may move the pointer arrays that db_sqltype_define_column hands to OCI, so the define
// belongs after this call.
int db_sqltype_init_fetch(DB_STREAM* stream, int32_t rows) {
  DB_SQLTYPE_ARRAYS* bp = db_sqltype_arrays(stream);
  if (bp == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  DB_SQLTYPE_ARRAYS& b = *bp;
  DB_SESSION* session = stream->session;
  if (int rc = db_sdo_session_get(session, &b.types); rc != 0) return rc;
  const auto n = static_cast<std::size_t>(rows < 1 ? 1 : rows);
  if (b.objects.size() < n) {
    b.objects.resize(n, nullptr);
    b.indicators.resize(n, nullptr);
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (b.objects[i] == nullptr)
      b.objects[i] = static_cast<DB_SDO_GEOMETRY*>(std::calloc(1, sizeof(DB_SDO_GEOMETRY)));
    if (b.indicators[i] == nullptr)
      b.indicators[i] = static_cast<DB_SDO_GEOMETRY_IND*>(std::calloc(1, sizeof(DB_SDO_GEOMETRY_IND)));
    if (b.objects[i] == nullptr || b.indicators[i] == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  }
  const TQ_LAYERINFO* layer = stream->layer;
  if (layer != nullptr && layer->coordref != nullptr) {
    // A shape left from a layer with another coordinate reference cannot take this layer's points
    // and is replaced.
    if (b.shape != nullptr && b.shape->coordref != nullptr &&
        SgCoordRefIsEqual(b.shape->coordref, layer->coordref) == 0) {
      SgShapeFree(b.shape);
      b.shape = nullptr;
    }
    if (b.shape == nullptr && SgShapeCreate(layer->coordref, &b.shape) != 0)
      return TQ_SERVER_OUT_OF_MEMORY;
  }
  // The release is asked for once per session and then kept with the stream, where it decides how
  // stored types are read.
  if (b.release == 0) {
    if (session->release_index == 0) {
      if (int rc = db_get_dbms_release(session); rc != 0) return rc;
    }
    b.release = session->release_index;
  }
  // -1 stands for not read yet. When the configuration cannot be read it stays -1, and the next
  // call tries again.
  if (layer != nullptr && b.verify == -1) {
    DBTUNE_LAYER_CONFIG config{};
    if (db_dbtune_get_layer_config(session, &config,
                                   layer->config_keyword[0] != '\0' ? layer->config_keyword
                                                                    : "DEFAULTS") == 0)
      b.verify = config.SDO_VERIFY;
  }
  if (b.fetched == nullptr) {
    b.fetched = sdoGEOMETRY_Create();
    if (b.fetched == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  }
  // The arrays may be longer from an earlier call, so rows are checked against this count and not
  // against the array size.
  b.fetch_rows = static_cast<int32_t>(n);
  b.fetch_ready = 1;
  return 0;
}

int db_sqltype_define_column(DB_STREAM* stream, DB_SDA* sda, int32_t position) {
  DB_SQLTYPE_ARRAYS* b = db_sqltype_arrays(stream);
  // Refused until db_sqltype_init_fetch has run, because the object type and the pointers used
  // below come from it.
  if (b == nullptr || b->fetch_ready == 0 || b->types == nullptr) return TQ_INVALID_ARGUMENT;
  return db_sda_define_object(sda, position, b->types->geometry_type,
                              reinterpret_cast<void**>(b->objects.data()), SQLT_NTY,
                              reinterpret_cast<void**>(b->indicators.data()));
}

// Prepares the slots for a batch of rows and must run before the columns are bound and before a
// row is buffered. Objects from an earlier batch are kept and only emptied.
int db_sqltype_init_bind(DB_STREAM* stream, int32_t rows) {
  DB_SQLTYPE_ARRAYS* bp = db_sqltype_arrays(stream);
  if (bp == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  DB_SQLTYPE_ARRAYS& b = *bp;
  DB_SESSION* session = stream->session;
  if (int rc = db_sdo_session_get(session, &b.types); rc != 0) return rc;
  const TQ_LAYERINFO* layer = stream->layer;
  b.has_z = layer != nullptr && (layer->layer_flags & kLayerZ) != 0 ? 1 : 0;
  b.has_m = layer != nullptr && (layer->layer_flags & kLayerM) != 0 ? 1 : 0;
  if (b.bind_ready != 0) {
    for (std::size_t i = 0; i < b.elem_info.size(); ++i) {
      if (int rc = db_coll_clear(session, b.elem_info[i]); rc != 0) return rc;
      if (int rc = db_coll_clear(session, b.ordinates[i]); rc != 0) return rc;
    }
  }
  const auto n = static_cast<std::size_t>(rows < 1 ? 1 : rows);
  try {
    // The arrays always grow together, so the length of gtypes stands for all of them.
    if (b.gtypes.size() < n) {
      b.gtypes.resize(n, 0);
      b.gtype_indicators.resize(n, OCI_IND_NULL);
      b.srids.resize(n, 0);
      b.srid_indicators.resize(n, OCI_IND_NULL);
      b.elem_info_ind.resize(n, 0);
      b.ordinates_ind.resize(n, 0);
      b.point_ind.resize(n, DB_SDO_POINT_TYPE_IND{});
      b.elem_info.resize(n, nullptr);
      b.ordinates.resize(n, nullptr);
      b.points.resize(n, nullptr);
    }
    // Pointer slots for the object binds, one per row.
    b.elem_info_ind_slots.resize(b.elem_info_ind.size());
    b.ordinates_ind_slots.resize(b.ordinates_ind.size());
    b.point_ind_slots.resize(b.point_ind.size());
  } catch (const std::bad_alloc&) {
    return TQ_SERVER_OUT_OF_MEMORY;
  }
  // Goes over all slots, not just the n asked for. An object counts as missing while its pointer
  // is null, so a call that failed partway is picked up where it stopped.
  for (std::size_t i = 0; i < b.gtypes.size(); ++i) {
    if (b.points[i] == nullptr) {
      if (int rc = db_object_new(session, b.types->point_type, kTypeCodeObject,
                                 reinterpret_cast<void**>(&b.points[i]));
          rc != 0)
        return rc;
    }
    if (b.elem_info[i] == nullptr) {
      if (int rc = db_object_new(session, b.types->elem_info_type, kTypeCodeVarray,
                                 reinterpret_cast<void**>(&b.elem_info[i]));
          rc != 0)
        return rc;
    }
    if (b.ordinates[i] == nullptr) {
      if (int rc = db_object_new(session, b.types->ordinate_type, kTypeCodeVarray,
                                 reinterpret_cast<void**>(&b.ordinates[i]));
          rc != 0)
        return rc;
    }
    // Set anew on every call, since growing the vectors may have moved the indicators that these
    // slots point to.
    b.elem_info_ind_slots[i] = &b.elem_info_ind[i];
    b.ordinates_ind_slots[i] = &b.ordinates_ind[i];
    b.point_ind_slots[i] = &b.point_ind[i];
  }
  if (b.release == 0) {
    if (session->release_index == 0) {
      if (int rc = db_get_dbms_release(session); rc != 0) return rc;
    }
    b.release = session->release_index;
  }
  // For layers with either of these flag bits the SRID comes from the column's entry in the
  // spatial metadata and applies to every row. A missing entry or an SRID of 0 or less leaves 0,
  // and the rows are then written with a NULL SRID.
  b.column_srid = 0;
  if (layer != nullptr && (layer->layer_flags & (0x8000000 | 0x4000000)) != 0) {
    DB_SDO_GEOM_METADATA metadata{};
    std::string table, column;
    db_sqltype_layer_geometry_column(*layer, &table, &column);
    const int rc = db_sqltype_select_sdo_geom_metadata(session, layer->owner, table.c_str(),
                                                       column.c_str(), b.release, &metadata);
    if (rc == 0) b.column_srid = metadata.srid > 0 ? metadata.srid : 0;
    else if (rc != TQ_SDO_METADATA_NOT_FOUND) return rc;
  }
  b.bind_rows = static_cast<int32_t>(n);
  b.bind_ready = 1;
  return 0;
}

int db_sqltype_bind_columns(DB_STREAM* stream, DB_SDA* sda) {
  return db_sqltype_bind_columns_as(stream, sda, '1');
}

// Binds the stream's one set of arrays under the names that end in copy: with '2' they are
// :gtype2, :srid2, :elem_info2 and :ordinates2. A statement that repeats the geometry can thus
// share the values among its copies.
int db_sqltype_bind_columns_as(DB_STREAM* stream, DB_SDA* sda, char copy) {
  DB_SQLTYPE_ARRAYS* b = db_sqltype_arrays(stream);
  if (b == nullptr || b->bind_ready == 0) return TQ_INVALID_ARGUMENT;
  auto failed = [&] {
    // The error is read before the statement is freed, because it comes from the statement.
    const DB_OCI_ERROR error = db_sda_get_error(sda);
    TQS_print_debug(stderr, "db_sqltype_bind_columns Bind Error (%d)\n", error.ora_code);
    db_stream_set_dbms_error(stream, error);
    db_sda_free(sda);
    return TQ_DBMS_ERROR;
  };
  const auto name = [copy](const char* stem) { return std::string(stem) + copy; };
  if (db_sda_bind_by_name(sda, name(":gtype").c_str(), b->gtypes.data(), 4, SQLT_INT,
                          b->gtype_indicators.data(), nullptr) != 0 ||
      db_sda_bind_by_name(sda, name(":srid").c_str(), b->srids.data(), 4, SQLT_INT,
                          b->srid_indicators.data(), nullptr) != 0)
    return failed();
  // The same test as in S_fill_bind_objects, so that what is bound is also what gets filled.
  if (b->point_form != 0 && b->window == 0) {
    if (db_sda_bind_object(sda, ":point", b->types->point_type,
                           reinterpret_cast<void**>(b->points.data()), SQLT_NTY,
                           b->point_ind_slots.data()) != 0)
      return failed();
    return 0;
  }
  if (db_sda_bind_object(sda, name(":elem_info").c_str(), b->types->elem_info_type,
                         reinterpret_cast<void**>(b->elem_info.data()), SQLT_NTY,
                         b->elem_info_ind_slots.data()) != 0 ||
      db_sda_bind_object(sda, name(":ordinates").c_str(), b->types->ordinate_type,
                         reinterpret_cast<void**>(b->ordinates.data()), SQLT_NTY,
                         b->ordinates_ind_slots.data()) != 0)
    return failed();
  return 0;
}

// Carries one feature into bind row row: points uncompressed, shape buffer made or taken from the
// kept curve, buffer turned into a geometry record, record spread over the row's slots. The extent
// and the SRID follow once the row is filled.
int db_sqltype_buffer_feature(DB_STREAM* stream, TQS_COMP_FEATURE* feature, int32_t row) {
  DB_SQLTYPE_ARRAYS* bp = db_sqltype_arrays(stream);
  if (bp == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  DB_SQLTYPE_ARRAYS& b = *bp;
  if (b.bind_ready == 0 || row < 0 || row >= b.bind_rows) return TQ_INVALID_ARGUMENT;
  const TQ_LAYERINFO* layer = stream->layer;
  DB_SESSION* session = stream->session;
  FEATURE_STRUCT& shape = feature->shape;
  // The shape's points as the buffer holds them (the caller's arrays may hold differences).
  if (feature->buffer != nullptr && feature->capacity > 0) {
    const int rc = TQS_feature_uncompress(1, feature);
    if (rc == -999) return TQ_SERVER_OUT_OF_MEMORY;
    if (rc != 0) return rc;
  }
  const void* source = nullptr;
  int32_t size = 0;
  if (TQS_comp_feature_buffer_has_cad(feature) != 0) {
    const unsigned char* at = nullptr;
    int32_t length = 0;
    if (TQS_get_compressed_cad(feature, &at, &length) == 0 && at != nullptr) {
      int32_t count = 0;
      const unsigned char* bytes = TQS_decode_varLONG(at, &count);
      uint32_t head = 0;
      // The first four bytes tell the two uses of the CAD bytes apart: real CAD data begins with
      // the marker, a kept shape buffer does not. Fewer than four bytes count as neither, and the
      // shape itself is converted.
      if (count >= 4) std::memcpy(&head, bytes, sizeof head);
      if (count >= 4 && head != DB_SQLTYPE_CAD_MARKER) {
        // A shape buffer kept from a fetch: its own (curved) form is written again.
        if (int rc = S_grow_scratch(b, count); rc != 0) return rc;
        // Copied before the feature's CAD block is touched, so the conversion below reads from the
        // scratch buffer whatever the next call does to the feature's own storage.
        std::memcpy(b.scratch, bytes, static_cast<std::size_t>(count));
        if (int rc = S_keep_curve_buffer(feature, bytes, count); rc != 0) return rc;
        source = b.scratch;
        size = count;
      }
    }
  }
  if (source == nullptr) {
    COORDREF* own = shape.coordref;
    // The layer's coordinate reference is lent to the shape for the conversion, and the shape's
    // own is put back before any return.
    shape.coordref = layer != nullptr ? layer->coordref : own;
    int rc = SgShapeGetBinarySize(&shape, &size);
    // A failed growth is recast as -999, so that one variable carries only shape library codes
    // until they are mapped below.
    if (rc == 0) rc = S_grow_scratch(b, size) == 0 ? 0 : -999;
    if (rc == 0) rc = SgShapeToBinaryByteOrder(&shape, SG_HOST_ORDER, b.scratch_capacity, b.scratch, &size);
    shape.coordref = own;
    if (rc == -999) return TQ_SERVER_OUT_OF_MEMORY;
    if (rc != 0) return TQS_map_shape_error_to_vek(rc);
    source = b.scratch;
  }
  sdoGEOMETRY* g = sdoGEOMETRY_FromShapeBuffer(source, size, b.has_z, b.has_m);
  if (g == nullptr) {
    TQS_print_debug(stderr, "db_sqltype_buffer_feature::Error generating SdoGEOMETRY,\n");
    return TQ_INVALID_GEOMETRY_TYPE;
  }
  const auto r = static_cast<std::size_t>(row);
  b.collections_used = 1;
  // Emptied here as well as in db_sqltype_init_bind, so a row can be buffered twice within one
  // batch without its values adding up.
  int rc = db_coll_clear(session, b.elem_info[r]);
  if (rc == 0) rc = db_coll_clear(session, b.ordinates[r]);
  if (rc == 0) rc = S_fill_bind_objects(stream, b, *g, row);
  sdoGEOMETRY_Free(g);
  // Negative codes are the layer's own; a positive one is an Oracle number and becomes
  // TQ_DBMS_ERROR.
  if (rc != 0) return rc < 0 ? rc : TQ_DBMS_ERROR;
  // Only shapes with points widen the stream's envelope, and they are measured in the layer's
  // coordinate reference.
  if (shape.numofpts > 0 && layer != nullptr && layer->coordref != nullptr) {
    COORDREF* own = shape.coordref;
    shape.coordref = layer->coordref;
    TQ_ENVELOPE e{};
    if (SgShapeGetExtent(&shape, &e) == 0) db_stream_union_envelope(stream, e.minx, e.miny, e.maxx, e.maxy);
    shape.coordref = own;
  }
  // Has to come after S_fill_bind_objects, which sets the SRID indicator to NULL.
  if (b.column_srid > 0) {
    b.srids[r] = b.column_srid;
    b.srid_indicators[r] = OCI_IND_NOTNULL;
  } else {
    b.srid_indicators[r] = OCI_IND_NULL;
  }
  return 0;
}

// Only the indicators change. The values of an earlier shape stay in the slots, but Oracle ignores
// a bind whose indicator says NULL.
int db_sqltype_set_null_row(DB_STREAM* stream, int32_t row) {
  DB_SQLTYPE_ARRAYS* b = db_sqltype_arrays(stream);
  if (b == nullptr || b->bind_ready == 0 || row < 0 || row >= b->bind_rows) return TQ_INVALID_ARGUMENT;
  const auto r = static_cast<std::size_t>(row);
  b->gtype_indicators[r] = OCI_IND_NULL;
  b->srid_indicators[r] = OCI_IND_NULL;
  b->point_ind[r] = DB_SDO_POINT_TYPE_IND{OCI_IND_NULL, OCI_IND_NULL, OCI_IND_NULL, OCI_IND_NULL};
  S_set_indicator(b->elem_info_ind[r], OCI_IND_NULL);
  S_set_indicator(b->ordinates_ind[r], OCI_IND_NULL);
  return 0;
}

int db_sqltype_get_gtype(DB_SESSION* session, const DB_SQLTYPE_ARRAYS& block, int32_t row,
                         int32_t* kind) {
  const auto r = static_cast<std::size_t>(row);
  int32_t gtype = 0;
  // A NULL type leaves gtype at 0, which means kind 0, a nil shape.
  if (db_is_null_indicator(&block.indicators[r]->sdo_gtype) == 0) {
    if (int rc = db_number_to_int(session, &block.objects[r]->sdo_gtype, 1, &gtype); rc != 0)
      return rc;
  }
  // The record keeps the type as stored, dimension included, while the caller gets the bare kind.
  if (block.fetched != nullptr) block.fetched->type = gtype;
  *kind = db_sqltype_gtype_kind(gtype, block.release);
  return 0;
}

// Turns fetched row row into the stream's shape and, when compression is on and a feature is
// given, into that feature. The object is read into the shared record, converted to a shape buffer
// in scratch and loaded from there. Each call overwrites record, scratch and shape, so a row must
// be used before the next one is copied.
int db_sqltype_copy_feature_row(DB_STREAM* stream, int32_t row, TQS_COMP_FEATURE* feature,
                                int32_t fid, int32_t* null_object) {
  DB_SQLTYPE_ARRAYS* bp = db_sqltype_arrays(stream);
  if (bp == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  DB_SQLTYPE_ARRAYS& b = *bp;
  DB_SESSION* session = stream->session;
  const TQ_LAYERINFO* layer = stream->layer;
  if (b.fetch_ready == 0 || row < 0 || row >= b.fetch_rows || layer == nullptr || b.shape == nullptr)
    return TQ_INVALID_ARGUMENT;
  const int32_t flags = layer->layer_flags;
  b.has_z = (flags & kLayerZ) != 0 ? 1 : 0;
  b.has_m = (flags & kLayerM) != 0 ? 1 : 0;
  const int32_t verify = (flags & 0x20) != 0 || b.verify != 0 ? 1 : 0;
  (void)verify;  // the shape buffer conversion checks every record it reads
  const auto r = static_cast<std::size_t>(row);
  sdoGEOMETRY& g = *b.fetched;
  // Done before anything is read, so that a NULL row cannot show the elements of the row before
  // it.
  S_clear_record(g);
  DB_SDO_OBJECT_BLOCK block{};
  block.shape = &g;
  int rc = db_geometry_object_open(session, &block, b.objects[r], b.indicators[r]);
  // NULL, or every attribute NULL as the writers store a NULL shape.
  const DB_SDO_GEOMETRY_IND& ind = *b.indicators[r];
  *null_object = db_is_null_indicator(&ind.atomic) != 0 ||
                         (rc == kNoGeometry && db_is_null_indicator(&ind.sdo_gtype) != 0)
                     ? 1
                     : 0;
  int32_t kind = 0;
  if (rc == 0) rc = db_sqltype_get_gtype(session, b, row, &kind);
  if (rc == kNoGeometry) {
    // NULL, or stored as a nil shape: a nil shape, never what an earlier row held.
    kind = 0;
    rc = 0;
  }
  if (rc != 0) return rc < 0 ? rc : TQ_DBMS_ERROR;
  if (kind == 0) {
    g.type = 2000;
  } else if (kind == 1 && db_is_null_indicator(&ind.sdo_point.atomic) == 0) {
    const DB_SDO_GEOMETRY& o = *b.objects[r];
    // Coordinates that are NULL keep the 0 from the clearing above.
    if (ind.sdo_point.x != OCI_IND_NULL) db_number_to_double(session, &o.sdo_point.x, &g.point_x);
    if (ind.sdo_point.y != OCI_IND_NULL) db_number_to_double(session, &o.sdo_point.y, &g.point_y);
    if (b.has_z != 0 && ind.sdo_point.z != OCI_IND_NULL)
      db_number_to_double(session, &o.sdo_point.z, &g.point_z);
    g.has_z = b.has_z;
    g.type = b.has_z != 0 ? 3001 : 2001;
  } else {
    if (int read = S_read_elements(session, b, block, kind, g); read != 0) return read;
  }
  // Here the first four ordinates are taken as minx, miny, maxx, maxy: 1, 2, 5, 6 widens the
  // envelope to cover 1 to 5 and 2 to 6. Rows with fewer ordinates add nothing, and no shape is
  // built.
  if (b.envelope_only != 0) {
    if (g.ordinate_count >= 4)
      db_stream_union_envelope(stream, g.ordinates[0], g.ordinates[1], g.ordinates[2], g.ordinates[3]);
    return 0;
  }
  b.shape_size = 0;
  b.shape_word = 0;
  int32_t orientation = 0;
  // Buffer and capacity go in by address because the conversion may enlarge the buffer, so no
  // older pointer to scratch may be used after this call.
  if (int conv = sdoGEOMETRY_ToShapeBuffer(&g, &b.scratch_capacity, &b.scratch, &b.shape_size,
                                           &b.shape_word, &orientation);
      conv != 0)
    return conv;
  if (b.shape_size < 4) {
    // A value no shape form holds (a collection) reads as a nil shape.
    if (int grow = S_grow_scratch(b, 4); grow != 0) return grow;
    std::memset(b.scratch, 0, 4);
    b.shape_size = 4;
    b.shape_word = 0;
  }
  const bool curves = (b.shape_word & DB_SQLTYPE_CURVES) != 0;
  void* densified = nullptr;
  int32_t densified_size = 0;
  // The shape is loaded from a copy whose arcs have become points, while scratch keeps the arcs
  // for the feature's CAD block. When no densified copy comes back, the buffer is loaded as it is.
  if (curves) densified = db_sqltype_densify_curves(b.scratch, b.shape_size, &densified_size);
  int shape_rc = densified != nullptr
                     ? SgShapeFromBinaryByteOrder(b.shape, SG_HOST_ORDER, densified_size, densified)
                     : SgShapeFromBinaryByteOrder(b.shape, SG_HOST_ORDER, b.shape_size, b.scratch);
  std::free(densified);
  if (shape_rc == 0 && b.shape->entity == SG_MULTI_POINT_SHAPE) shape_rc = ZirNvelop(b.shape);
  if (shape_rc != 0) {
    stream->xerr.error_code = TQS_map_shape_error_to_vek(shape_rc);
    return stream->xerr.error_code;
  }
  b.shape->fid = fid;
  // Without compression the result is b.shape alone, and the feature is left as it was.
  if (b.compress == 0 || feature == nullptr) return 0;
  int32_t bits = flags;
  if (curves) {
    if (int kept = S_keep_curve_buffer(feature, b.scratch, b.shape_size); kept != 0) return kept;
    // The curve is the CAD block; an annotation comes from beside the object, if at all.
    bits = (bits & ~kAnnoCad) | TQS_SHAPE_HAS_CAD;
  } else {
    bits &= ~kAnnoCad;
  }
  if (TQS_comp_feature_alloc(feature, b.shape->numofpts, bits, 1) != 0) return TQ_SERVER_OUT_OF_MEMORY;
  if (ZirShapeMemcpy(&feature->shape, b.shape) != 0) return TQ_SERVER_OUT_OF_MEMORY;
  feature->shape.fid = fid;
  // Saved and put back around the compression, so the feature ends with the envelope of the loaded
  // shape whatever the compression leaves there.
  const ENVELOPE envelope = feature->shape.envelope;
  if (int c = TQS_feature_compress(feature, bits); c != 0) return c;
  feature->shape.envelope = envelope;
  return 0;
}

namespace {

// Lets unset query parts be joined like empty ones.
std::string S_text(const SQL_STRING& s) { return s.text != nullptr ? s.text : ""; }

// The window as a feature of the layer: an area filter as it is, any other filter shape as
// the rectangle of its envelope (a point as the point).
int S_window_feature(DB_STREAM* stream, const TQ_FILTER& filter, TQS_COMP_FEATURE& window) {
  const TQ_LAYERINFO* layer = stream->layer;
  const TQS_COMP_FEATURE* shape = filter.shape;
  if (filter.filter_type != TQ_FILTER_SHAPE || shape == nullptr) return TQ_INVALID_FILTER_TYPE;
  const int32_t bits = layer->layer_flags & ~kAnnoCad;
  const int32_t size = shape->buffer != nullptr ? TQS_get_compressed_buffer_size(shape) : 0;
  if (size > 0) {
    // Whatever is allocated in window stays there on an error too; the caller frees it in both
    // cases.
    if (int rc = TQS_comp_feature_alloc(&window, shape->shape.numofpts, bits, 1); rc != 0) return rc;
    if (int rc = TQS_comp_feature_alloc_by_size(&window, bits, size); rc != 0) return rc;
    std::memcpy(window.buffer, shape->buffer, static_cast<std::size_t>(size));
    // The buffer holds the points; their count and the entity type travel beside it.
    window.shape.numofpts = shape->shape.numofpts;
    window.shape.entity = shape->shape.entity;
    // The points are needed in the open to test the entity and to work out an envelope below; the
    // buffer alone does not give them.
    if (int rc = TQS_feature_uncompress(1, &window); rc != 0)
      return rc == -999 ? TQ_SERVER_OUT_OF_MEMORY : rc;
  } else {
    // A filter shape given without its compressed form: its points are as they stand.
    if (int rc = TQS_comp_feature_alloc(&window, shape->shape.numofpts, bits, 1); rc != 0) return rc;
    if (ZirShapeMemcpy(&window.shape, &shape->shape) != 0) return TQ_SERVER_OUT_OF_MEMORY;
  }
  const int32_t entity = window.shape.entity & 0xff;
  if (entity == SG_AREA_SHAPE || entity == SG_POINT_SHAPE || window.shape.numofpts == 0) {
    // The conversion reads the compressed form.
    const ENVELOPE e = window.shape.envelope;
    const int rc = TQS_feature_compress(&window, bits);
    window.shape.envelope = e;
    return rc;
  }
  // A line from (1,1) to (4,3) thus searches the whole box from 1,1 to 4,3, not just what touches
  // the line.
  if (int rc = ZirNvelop(&window.shape); rc != 0) return TQS_map_shape_error_to_vek(rc);
  const ENVELOPE e = window.shape.envelope;
  TQ_ENVELOPE box{};
  // The envelope holds the shape's internal values, while the rectangle is generated from plane
  // coordinates. The last argument picks the axis, 1 for x and 2 for y.
  db_value_to_plane(e.minx, &box.minx, layer->coordref, 1);
  db_value_to_plane(e.miny, &box.miny, layer->coordref, 2);
  db_value_to_plane(e.maxx, &box.maxx, layer->coordref, 1);
  db_value_to_plane(e.maxy, &box.maxy, layer->coordref, 2);
  FEATURE_STRUCT* rectangle = nullptr;
  if (SgShapeCreate(layer->coordref, &rectangle) != 0) return TQ_SERVER_OUT_OF_MEMORY;
  int rc = SgShapeGenerateRectangle(&box, rectangle);
  if (rc == 0) rc = TQS_comp_feature_alloc(&window, rectangle->numofpts, bits, 1);
  if (rc == 0) rc = ZirShapeMemcpy(&window.shape, rectangle);
  if (rc == 0) rc = TQS_feature_compress(&window, bits);
  // Reached whether or not a step failed, since each step runs only when those before it returned
  // 0.
  SgShapeFree(rectangle);
  return rc;
}

}  // namespace

// Builds the attribute query again with the search window added to its WHERE, prepares it in place
// of the stream's statement and binds the window. Where it returns success early for a shape-only
// query, nothing is prepared here.
int db_sqltype_prepare_window_query(DB_STREAM* stream) {
  const TQ_LAYERINFO* layer = stream->layer;
  if (layer == nullptr || stream->filters.block.count <= 0) return TQ_INVALID_ARGUMENT;
  const bool versioned = stream->mv_spec != nullptr && stream->mv_spec->entry_count > 0;
  if (versioned) {
    // An entry means that the layer's own table is versioned, and such a query has a text of its
    // own.
    if (const int32_t entry = db_sqltype_layer_spec_entry(stream); entry >= 0) {
      // A shape-only query of a feature-table layer reads the state's rows by its feature query.
      if ((layer->layer_flags & 0x8000000) == 0 && stream->attributes.shape_only != 0)
        return TQ_SUCCESS;
      return db_sqltype_prepare_versioned_window(stream, entry);
    }
    // Only other tables of the query are versioned: their texts are in the FROM list.
  }
  DB_STREAM_QUERY& q = stream->query;
  // A shape-only query reads F<n> alone: its feature query takes the window.
  if ((layer->layer_flags & 0x8000000) == 0 && stream->attributes.shape_only != 0)
    return TQ_SUCCESS;
  std::string sql;
  if ((layer->layer_flags & 0x8000000) != 0) {
    const std::string where = S_text(q.where);
    sql = S_text(q.select) + S_text(q.from);
    // The window joins an existing condition with AND or opens the WHERE itself, so the text works
    // with and without a condition from the caller.
    sql += where.empty() ? std::string(" WHERE ") : where + " AND ";
    sql += db_sqltype_window_condition(std::string(layer->owner) + "." + layer->table_name + "." +
                                       layer->spatial_column);
  } else {
    // A feature-table layer: the statement that joins F<n> under the spatial column's name,
    // as an inner join (a row without a feature has nothing in the window), so that the
    // filter on F<n> can drive the join.
    if (stream->query_method != DB_QUERY_ATTRIBUTES_WITH_SHAPES ||
        q.select_features.text == nullptr)
      return TQ_INVALID_QUERY_METHOD;
    const std::string where = S_text(q.where);
    const std::string s = layer->spatial_column;
    sql = S_text(q.select_features) + S_text(q.from);
    sql += where.empty() ? std::string(" WHERE ") : where + " AND ";
    sql += db_sqltype_window_condition(s + ".points") + " AND " + s + ".FID = " + layer->owner +
           "." + layer->table_name + "." + s;
  }
  const char* by = stream->queryinfo != nullptr ? stream->queryinfo->by_clause : nullptr;
  // Comes last because ordering and grouping clauses must follow the complete WHERE.
  if (by != nullptr && by[0] != '\0') sql += std::string(" ") + by;
  // The statement may hold an earlier query. It is freed and set up afresh before the slot count,
  // which has to be in place when the text is prepared.
  db_sda_free(&q.stmt);
  db_sda_init(stream->session, &q.stmt);
  // Four for the window (type, SRID, elements and ordinates) and one for the state id.
  q.stmt.bind_slots = 5;
  if (int rc = db_stream_prepare_stmt(stream, &q.stmt, sql.c_str()); rc != 0) return rc;
  // The stream's copy of the full text is replaced too, so that it matches the statement that was
  // prepared.
  sql_string_free(&q.whole);
  sql_string_init(&q.whole);
  q.whole.pretty = 0;
  if (sql_string_append(&q.whole, sql.c_str()) != 0) return TQ_SERVER_OUT_OF_MEMORY;
  if (int rc = db_sqltype_bind_window(stream, &q.stmt); rc != 0) return rc;
  if (versioned && q.bind_state_id != 0) {
    const int rc = db_sda_bind_by_name(&q.stmt, ":state_id1", &stream->mv_spec->source_state_id, 4,
                                       SQLT_INT, nullptr, nullptr);
    // Oracle reports 1036 when a statement has no placeholder of that name. A text without
    // :state_id1 is accepted, and other errors end the query.
    if (rc != 0 && rc != 1036 && rc != TQ_INVALID_ARGUMENT) {
      db_stream_set_dbms_error(stream, db_sda_get_error(&q.stmt));
      db_sda_free(&q.stmt);
      return TQ_DBMS_ERROR;
    }
  }
  return TQ_SUCCESS;
}

int db_sqltype_bind_window(DB_STREAM* stream, DB_SDA* sda, const char* copies) {
  if (stream->layer == nullptr || stream->filters.block.count <= 0) return TQ_INVALID_ARGUMENT;
  DB_SQLTYPE_ARRAYS* b = db_sqltype_arrays(stream);
  if (b == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  // Both must be set before the window is buffered and bound: a point window would otherwise go
  // into the point object, while the window condition is bound through the element and ordinate
  // arrays.
  b->window = 1;
  b->point_form = 0;
  if (int rc = db_sqltype_init_bind(stream, 1); rc != 0) return rc;
  TQS_COMP_FEATURE window{};
  // The first filter alone becomes the window, in bind row 0, the one row asked for above.
  int rc = S_window_feature(stream, stream->filters.block.filters[0], window);
  if (rc == 0) rc = db_sqltype_buffer_feature(stream, &window, 0);
  // Freed on success as well: the row's slots hold converted copies, so nothing bound points into
  // the window feature.
  TQS_comp_feature_free(&window);
  // Each character is the suffix of one set of names: with "12" the same window is bound to
  // :gtype1 and :gtype2 and their companions. The first failure ends the loop, and an empty text
  // binds nothing.
  for (const char* copy = copies; rc == 0 && copy != nullptr && *copy != '\0'; ++copy)
    rc = db_sqltype_bind_columns_as(stream, sda, *copy);
  return rc;
}
