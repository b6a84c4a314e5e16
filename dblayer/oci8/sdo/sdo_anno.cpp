// Annotation and CAD values beside SDO_GEOMETRY objects; see sdo_anno.h.
#include "dblayer/oci8/sdo/sdo_anno.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "dblayer/oci8/core/db_stream.h"
#include "dblayer/oci8/feature/feature_arrays.h"
#include "dblayer/oci8/sdo/sdo_feature.h"
#include "dblayer/oci8/sdo/sdo_sqltype_stream.h"
#include "vek/tqs_debug.h"
#include "vek/tqs_varlong.h"
#include "vek/vek_codes.h"

namespace {

constexpr int32_t kNoAnnoColumns = 0x20;
constexpr int32_t kAnnoCad = 0x600000;
constexpr int32_t kHeader = 8;

// Whether CAD bytes (a varLONG count, then the bytes) open with the CAD marker.
bool S_genuine_cad(const unsigned char* block, int32_t length) {
  if (block == nullptr || length <= 0) return false;
  int32_t count = 0;
  const unsigned char* bytes = TQS_decode_varLONG(block, &count);
  // The count has to cover the four marker bytes, and they have to lie inside the block: with a
  // count coded in one byte, length must be at least 5.
  if (bytes == nullptr || count < 4 || bytes - block + 4 > length) return false;
  // Assembled byte by byte, lowest first, so the comparison depends on neither the host's byte
  // order nor the alignment of the CAD bytes.
  const uint32_t head = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                        static_cast<uint32_t>(bytes[2]) << 16 |
                        static_cast<uint32_t>(bytes[3]) << 24;
  return head == DB_SQLTYPE_CAD_MARKER;
}

}  // namespace

// The 0x20 bit overrules the other two: 0x400000 alone gives true, 0x400020 gives false.
bool db_sqltype_layer_has_anno(int32_t layer_flags) {
  return (layer_flags & kNoAnnoColumns) == 0 && (layer_flags & kAnnoCad) != 0;
}

int db_sqltype_anno_cad_value(const TQS_COMP_FEATURE& feature, std::string* value) {
  if (int rc = db_sqltype_anno_value(feature, value); rc != 0) return rc;
  // With an annotation the value is kept whatever its CAD bytes are; the marker test below fits
  // only a tail that starts with the CAD block.
  if (value->empty() || TQS_comp_feature_has_anno(&feature) != 0) return TQ_SUCCESS;
  // Without an annotation the tail is the CAD block alone.
  const auto* tail = reinterpret_cast<const unsigned char*>(value->data()) + kHeader;
  if (!S_genuine_cad(tail, static_cast<int32_t>(value->size()) - kHeader)) value->clear();
  return TQ_SUCCESS;
}

int db_sqltype_anno_columns_of(const TQS_COMP_FEATURE* shape, std::string* cad, char* label,
                               std::size_t text_size) {
  // Both results are emptied before anything can return, so a null shape or a failing call leaves
  // no label from an earlier row. With text_size 0 label is not written at all.
  cad->clear();
  if (text_size > 0) label[0] = '\0';
  if (shape == nullptr) return TQ_SUCCESS;
  if (int rc = db_sqltype_anno_cad_value(*shape, cad); rc != 0) return rc;
  if (shape->anno != nullptr && text_size > 0)
    std::snprintf(label, text_size, "%s", shape->anno->text);
  return TQ_SUCCESS;
}

// Rebuilds the buffer as header, geometry body, then the value's tail. The geometry is
// uncompressed and compressed again first, so that its body is coded without annotation and CAD
// before the tail is appended.
int db_sqltype_merge_anno_value(TQS_COMP_FEATURE* feature, int32_t layer_flags,
                                const unsigned char* value, int32_t length) {
  if (value == nullptr || length <= kHeader) return TQ_SUCCESS;
  if (feature->buffer == nullptr || feature->capacity < kHeader) return TQ_INVALID_SHAPE;
  // Absolute points again (compressing left differences in the arrays).
  if (int rc = TQS_feature_uncompress(1, feature); rc != 0)
    return rc == -999 ? TQ_SERVER_OUT_OF_MEMORY : rc;
  // Has to precede the Z and measure tests below, which are to go by the value's header and not by
  // the one the object was coded with.
  std::memcpy(feature->buffer, value, kHeader);
  // Bits are only taken away from here on: Z in the header does not add TQS_SHAPE_HAS_Z when the
  // layer lacks it.
  int32_t bits = layer_flags & ~kAnnoCad;
  if (TQS_comp_feature_has_3D(feature) == 0) bits &= ~TQS_SHAPE_HAS_Z;
  if (TQS_comp_feature_has_measure(feature) == 0) bits &= ~TQS_SHAPE_HAS_M;
  // Kept aside so that the feature leaves with the envelope it had before compression.
  const ENVELOPE envelope = feature->shape.envelope;
  if (int rc = TQS_feature_compress(feature, bits); rc != 0)
    return rc == -999 ? TQ_SERVER_OUT_OF_MEMORY : rc;
  feature->shape.envelope = envelope;
  const int32_t coded = TQS_get_compressed_buffer_size(feature);
  if (coded < kHeader) return TQ_INVALID_SHAPE;
  // coded and length each include a header and the result has one, so one is subtracted: 108 coded
  // bytes and a 58-byte value give 158. The 64-bit sum lets the limit test see the real size
  // instead of an overflow.
  const int64_t total = static_cast<int64_t>(coded) + length - kHeader;
  if (total > INT32_MAX - 1024) return TQ_INVALID_SHAPE;
  std::vector<unsigned char> body;
  try {
    // The body is copied out because the buffer is allocated anew below; b is likewise taken only
    // after that.
    body.assign(feature->buffer + kHeader, feature->buffer + coded);
  } catch (const std::bad_alloc&) {
    return TQ_SERVER_OUT_OF_MEMORY;
  }
  if (TQS_comp_feature_alloc_by_size(feature, bits, static_cast<int32_t>(total)) != 0)
    return TQ_SERVER_OUT_OF_MEMORY;
  // The value's header (content and annotation flags) with the body length of now.
  unsigned char* b = feature->buffer;
  std::memcpy(b, value, kHeader);
  // Clears the length field so that a shorter code leaves no old length bytes behind; the header's
  // last three bytes keep the value's flags. For a total of 158 the length written is 150.
  std::memset(b, 0, 5);
  TQS_encode_varLONG(static_cast<int32_t>(total - kHeader), b);
  std::memcpy(b + kHeader, body.data(), body.size());
  std::memcpy(b + kHeader + body.size(), value + kHeader,
              static_cast<std::size_t>(length - kHeader));
  return TQ_SUCCESS;
}

void db_sqltype_set_anno_text(TQS_COMP_FEATURE* feature, const char* value, std::size_t length) {
  if (feature == nullptr || feature->anno == nullptr) return;
  char* label = feature->anno->text;
  if (value == nullptr) {
    label[0] = '\0';
    return;
  }
  // The copy ends at the first NUL, at length or at TQ_ANNO_TEXT_SIZE - 1, whichever comes first,
  // so an unterminated cell is not read past its end and the terminator still fits.
  const std::size_t n =
      strnlen(value, length < TQ_ANNO_TEXT_SIZE - 1 ? length : TQ_ANNO_TEXT_SIZE - 1);
  std::memcpy(label, value, n);
  label[n] = '\0';
}

// Merges the BLOB into the buffer first, then sets the text. A NULL or unselected BLOB skips only
// its own part, while a failed read or merge returns before the text is touched.
int db_sqltype_fetch_anno_columns(DB_STREAM* stream, TQS_COMP_FEATURE* feature) {
  const DB_ATTR_ARRAYS* a = stream->fetch;
  const TQ_LAYERINFO* layer = stream->layer;
  if (a == nullptr || layer == nullptr || feature == nullptr || a->current_row < 0 ||
      !db_sqltype_layer_has_anno(layer->layer_flags))
    return TQ_SUCCESS;
  const auto r = static_cast<std::size_t>(a->current_row);
  const int32_t cad = a->anno_cad_column;
  if (cad >= 0 && cad < static_cast<int32_t>(a->values.size())) {
    const auto k = static_cast<std::size_t>(cad);
    if (a->indicators[k][r] != -1 && a->types[k] == SQLT_BLOB && a->values[k] != nullptr) {
      // LOB columns come one row at a time: the column's one locator holds this row's value.
      OCILobLocator* locator = static_cast<OCILobLocator**>(a->values[k])[0];
      DB_SDA* sda = &stream->query.stmt;
      auto failed = [&](const char* what, int code) {
        TQS_print_debug(stderr, "%s (%d)\n", what, code);
        db_stream_set_dbms_error(stream, db_sda_get_error(sda));
        return TQ_DBMS_ERROR;
      };
      uint32_t length = 0;
      if (int status = db_lob_get_length(stream->session, locator, &length); status != 0)
        return failed("db_sqltype_fetch_anno_columns::OCILobGetLength error", status);
      if (length > static_cast<uint32_t>(kHeader)) {
        std::vector<unsigned char> value;
        try {
          value.resize(length);
        } catch (const std::bad_alloc&) {
          return TQ_SERVER_OUT_OF_MEMORY;
        }
        uint32_t amount = length;
        sda->last_ora = 0;
        const int ora = db_sda_lob_read(sda, locator, value.data(), length, 1, &amount);
        // A short read counts as a failure even when ora is 0, since a truncated value would
        // otherwise be merged as if it were whole.
        if (ora != 0 || amount != length)
          return failed("db_sqltype_fetch_anno_columns::OCILobRead error", ora);
        if (int rc = db_sqltype_merge_anno_value(feature, layer->layer_flags, value.data(),
                                                 static_cast<int32_t>(length));
            rc != 0)
          return rc;
      }
    }
  }
  const int32_t text_column = a->anno_text_column;
  if (text_column >= 0 && text_column < static_cast<int32_t>(a->values.size())) {
    const auto k = static_cast<std::size_t>(text_column);
    const auto size = static_cast<std::size_t>(a->sizes[k]);
    // Cells lie size bytes apart in one block: with size 256, row 3 starts at byte 768.
    const char* cell = static_cast<const char*>(a->values[k]) + r * size;
    // The null pointer makes db_sqltype_set_anno_text empty the label, so a NULL column does not
    // keep text already there.
    if (a->indicators[k][r] == -1 || a->types[k] != SQLT_STR) cell = nullptr;
    db_sqltype_set_anno_text(feature, cell, size);
  }
  return TQ_SUCCESS;
}
