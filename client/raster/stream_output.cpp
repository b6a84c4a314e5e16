// A stream's output coordinate reference: the reference (and geographic transformation) its
// fetched shapes are delivered in, projected from their column's reference.
#include <cstring>

#include "client/raster/cl_stream.h"
#include "vek/vek_codes.h"
#include "vekapi/tq_coordref.h"
#include "vekapi/tq_guards.h"
#include "vekapi/tq_shape.h"

namespace {

// Stream kinds that refuse a new output reference while the stream is in state 2; check_output
// lets other kinds through in that state.
enum : int32_t { kInsert = 2, kSql = 7, kUpdateById = 8, kUpdateRow = 10, kUpdateWhere = 11 };

// Reports the first problem found, arguments before stream state. A null geogtran passes and means
// that no transformation is kept.
int check_output(const TQ_STREAM* stream, const COORDREF* coordref, PE_GEOGTRAN geogtran) {
  if (coordref == nullptr || !ZirCoordRefIsActive(coordref)) return TQ_INVALID_COORDREF_OBJECT;
  if (geogtran != nullptr && !pe_geogtran_p(geogtran)) return TQ_INVALID_GEOGTRAN_OBJECT;
  if (stream->state >= 3 && stream->state <= 5) return TQ_STREAM_IN_PROGRESS;
  if (stream->state == 2) {
    switch (stream->kind) {
      case kInsert:
      case kSql:
      case kUpdateById:
      case kUpdateRow:
      case kUpdateWhere:
        return TQ_INVALID_STREAM_OPERATION;
      default:
        break;
    }
  }
  return TQ_SUCCESS;
}

// Owns one shape, so each return of cl_stream_project_shape, early or late, releases what had been
// created by then.
struct Scratch {
  TQS_COMP_FEATURE* s = nullptr;
  ~Scratch() { TQ_shape_free(s); }
};

}  // namespace

int cl_stream_set_output_coordref(TQ_STREAM* stream, const COORDREF* coordref,
                                  PE_GEOGTRAN geogtran) {
  if (const int rc = TQS_stream_ok(stream); rc != 0) return rc;
  TQS_clear_stream_error(stream);
  int rc = check_output(stream, coordref, geogtran);
  // Both copies are finished before the stream is touched, so a failure leaves its earlier output
  // reference in force.
  COORDREF* copy = nullptr;
  PE_GEOGTRAN clone = nullptr;
  if (rc == TQ_SUCCESS) rc = TQ_coordref_create(&copy);
  if (rc == TQ_SUCCESS) rc = TQ_coordref_duplicate(coordref, copy);
  if (rc == TQ_SUCCESS && geogtran != nullptr) {
    clone = pe_geogtran_clone(geogtran);
    if (clone == nullptr) rc = TQ_CLIENT_OUT_OF_MEMORY;
  }
  // Cloning is the last step that can fail, so clone is null here and only copy needs freeing.
  if (rc != TQ_SUCCESS) {
    TQ_coordref_free(copy);
    return TQS_stream_return(stream, rc);
  }
  cl_stream_release_output_coordref(stream);
  stream->output_coordref = copy;
  stream->geog_transformation = clone;
  return TQS_stream_return(stream, TQ_SUCCESS);
}

// Nulling both pointers keeps a later release or projection from using freed objects, and makes
// cl_stream_project_shape leave shapes as fetched.
void cl_stream_release_output_coordref(TQ_STREAM* stream) {
  TQ_coordref_free(stream->output_coordref);
  stream->output_coordref = nullptr;
  pe_geogtran_del(static_cast<PE_GEOGTRAN>(stream->geog_transformation));
  stream->geog_transformation = nullptr;
}

int cl_stream_project_shape(TQ_STREAM* stream, int16_t column, FEATURE_STRUCT* shape) {
  if (stream->output_coordref == nullptr) return TQ_SUCCESS;
  // Columns count from 1: column 1 reads coordrefs[0].
  const COORDREF* from = stream->coordrefs != nullptr ? stream->coordrefs[column - 1] : nullptr;
  if (from == nullptr) return TQ_INVALID_COORDREF_OBJECT;
  // The fetched shape in its column's reference, projected into a shape of the output's.
  Scratch source, target;
  int rc = TQ_shape_create(from, &source.s);
  if (rc == TQ_SUCCESS) rc = TQ_shape_create(stream->output_coordref, &target.s);
  if (rc == TQ_SUCCESS) {
    // The scratch shape gets its own reference pointer back even if the copy failed, so it never
    // ends up holding the caller's.
    COORDREF* own = source.s->shape.coordref;
    rc = ZirShapeMemcpy(&source.s->shape, shape) == 0 ? TQ_SUCCESS : TQ_CLIENT_OUT_OF_MEMORY;
    source.s->shape.coordref = own;
  }
  if (rc == TQ_SUCCESS) {
    rc = TQ_shape_change_coordref(source.s, stream->output_coordref,
                                  static_cast<PE_GEOGTRAN>(stream->geog_transformation), target.s);
  }
  if (rc == TQ_SUCCESS) {
    // The caller's shape likewise keeps its reference object, whose contents are then overwritten
    // so that they agree with the projected coordinates. A shape without a reference receives the
    // coordinates alone.
    COORDREF* own = shape->coordref;
    rc = ZirShapeMemcpy(shape, &target.s->shape) == 0 ? TQ_SUCCESS : TQ_CLIENT_OUT_OF_MEMORY;
    shape->coordref = own;
    if (rc == TQ_SUCCESS && own != nullptr) {
      rc = SgCoordRefDuplicate(stream->output_coordref, own) == 0 ? TQ_SUCCESS
                                                                 : TQ_CLIENT_OUT_OF_MEMORY;
    }
  }
  return rc;
}
