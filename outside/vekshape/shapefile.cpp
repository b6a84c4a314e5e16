// Shapefiles: open, create, close, delete, describe, read and write records.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "outside/vekfeat/vekfeat.h"
#include "outside/vekshape/shape_internal.h"

namespace vekshape {

// ShapeFile_WriteSequential needs this because a record can carry a row laid out for another table
// than the one it is written to.
std::string convert_row(const RecordData& from, const RowLayout& to);

std::string existing_part(const std::string& base, const char* extension) {
  const std::string wanted = base + extension;
  char found[4096];
  if (vekfeat_find_file(wanted.c_str(), found, sizeof found) != 0) return {};
  return found;
}

namespace {

// Shared by all threads, unlike the last result, hence atomic.
std::atomic<SHAPE_NAME_ACTION> g_name_action{nullptr};

// The name without a ".shp" extension of any case.
std::string base_of(const char* name) {
  std::string base = name;
  // The length test keeps a bare ".shp" as it is, while "a/.shp" becomes "a/", which usable() then
  // refuses.
  if (base.size() > 4 && ::strcasecmp(base.c_str() + base.size() - 4, ".shp") == 0) base.resize(base.size() - 4);
  return base;
}

// A name this library can use: a base name that is not empty. Others go to the caller's action.
bool usable(const std::string& base) {
  const std::size_t slash = base.rfind('/');
  const std::string last = slash == std::string::npos ? base : base.substr(slash + 1);
  if (!last.empty()) return true;
  // The pointer is loaded once, so the action tested is the one called even if another thread
  // replaces it meanwhile. The name is refused whether or not an action is set.
  if (SHAPE_NAME_ACTION action = g_name_action.load()) action(base.c_str());
  return false;
}

// Types 11 to 18 have heights and may have measures as well; 21 to 28 may have measures only,
// which is why the two ranges overlap.
bool has_z(int type) { return type >= 11 && type <= 18; }
bool may_have_m(int type) { return type >= 11 && type <= 28; }

long read_version(const std::string& base) {
  const std::string name = existing_part(base, ".shp");
  std::FILE* f = std::fopen(name.c_str(), "rb");
  if (f == nullptr) return 1000;
  unsigned char header[32];
  long version = 1000;
  // The version is a little-endian number at bytes 28 to 31, put together by shifts so that the
  // host's byte order does not matter: E8 03 00 00 gives 232 + 3 * 256 = 1000. A file too short
  // for this keeps the default 1000.
  if (std::fread(header, 1, sizeof header, f) == sizeof header)
    version = header[28] | (header[29] << 8) | (header[30] << 16) | (static_cast<long>(header[31]) << 24);
  std::fclose(f);
  return version;
}

// Whether the file's records carry measures: the first record that is not nil tells.
int file_measures(File& file) {
  // The answer is remembered, so records are read for it at most once per open file. It is set to
  // 0 before the search, which is what remains when all records are nil or one cannot be read.
  if (file.measures >= 0) return file.measures;
  file.measures = 0;
  if (!may_have_m(file.shape_type)) return 0;
  for (int i = 0; i < file.entities; ++i) {
    SHPObject* object = SHPReadObject(file.shp, i);
    if (object == nullptr) break;
    const bool nil = object->nSHPType == SHPT_NULL || object->nVertices == 0;
    if (!nil) {
      // The flag alone is not enough: the record must also hold a value above -1e38, the same
      // limit Shape_IsNilMeasure uses.
      bool used = object->bMeasureIsUsed != 0;
      if (used && object->padfM != nullptr) {
        used = false;
        for (int k = 0; k < object->nVertices; ++k)
          if (object->padfM[k] > -1e38) used = true;
      }
      file.measures = used ? 1 : 0;
      SHPDestroyObject(object);
      break;
    }
    SHPDestroyObject(object);
  }
  return file.measures;
}

// The record of an open shapefile around shapelib's handle (closed again without memory).
File* adopt(SHPHandle shp, const std::string& base, int mode) {
  // Takes over the handle in both outcomes: on nullptr it is already closed and the error is set,
  // so callers just return.
  auto* file = new (std::nothrow) File;
  if (file == nullptr) {
    SHPClose(shp);
    fail(SHAPE_E_MEMORY);
    return nullptr;
  }
  file->shp = shp;
  file->base = base;
  file->mode = mode;
  return file;
}

}  // namespace
}  // namespace vekshape

using vekshape::File;

extern "C" {

void ShapeFile_Not8Dot3_Action(SHAPE_NAME_ACTION action) { vekshape::g_name_action = action; }

// Mode 1 reads and mode 2 also allows writing. Only the shapes are opened here; dbf and layout
// stay null, so reads give no attribute row until a table is attached.
SHAPE_FILE* ShapeFile_Open(const char* name, int mode) {
  if (name == nullptr || (mode != 1 && mode != 2)) return vekshape::fail(SHAPE_E_ARGUMENT), nullptr;
  const std::string base = vekshape::base_of(name);
  if (!vekshape::usable(base)) return vekshape::fail(SHAPE_E_OPEN), nullptr;
  const std::string shp_name = vekshape::existing_part(base, ".shp");
  if (shp_name.empty()) return vekshape::fail(SHAPE_E_OPEN), nullptr;
  SHPHandle shp = SHPOpenLL(shp_name.c_str(), mode == 1 ? "rb" : "rb+", vekshape::quiet_hooks());
  // The file was found above, so a refusal by shapelib is reported as a format error rather than
  // as a missing file.
  if (shp == nullptr) return vekshape::fail(SHAPE_E_FORMAT), nullptr;
  File* file = vekshape::adopt(shp, base, mode);
  if (file == nullptr) return nullptr;
  SHPGetInfo(shp, &file->entities, &file->shape_type, nullptr, nullptr);
  file->version = vekshape::read_version(base);
  vekshape::succeed();
  return reinterpret_cast<SHAPE_FILE*>(file);
}

// Accepts the point, line, polygon and multipoint types only; nil and MultiPatch (31) are refused
// with SHAPE_E_TYPE.
SHAPE_FILE* ShapeFile_Create(const char* name, long shape_type) {
  if (name == nullptr) return vekshape::fail(SHAPE_E_ARGUMENT), nullptr;
  switch (shape_type) {
    case SHAPE_POINT: case SHAPE_ARC: case SHAPE_POLYGON: case SHAPE_MULTIPOINT:
    case SHAPE_POINTZ: case SHAPE_ARCZ: case SHAPE_POLYGONZ: case SHAPE_MULTIPOINTZ:
    case SHAPE_POINTM: case SHAPE_ARCM: case SHAPE_POLYGONM: case SHAPE_MULTIPOINTM: break;
    default: return vekshape::fail(SHAPE_E_TYPE), nullptr;
  }
  const std::string base = vekshape::base_of(name);
  if (!vekshape::usable(base)) return vekshape::fail(SHAPE_E_OPEN), nullptr;
  SHPHandle shp = SHPCreateLL((base + ".shp").c_str(), static_cast<int>(shape_type), vekshape::quiet_hooks());
  if (shp == nullptr) return vekshape::fail(SHAPE_E_OPEN), nullptr;
  // Mode 3 marks a newly created file: ShapeFile_ReadSequential refuses it, while
  // ShapeFile_WriteSequential refuses only mode 1.
  File* file = vekshape::adopt(shp, base, 3);
  if (file == nullptr) return nullptr;
  file->shape_type = static_cast<int>(shape_type);
  vekshape::succeed();
  return reinterpret_cast<SHAPE_FILE*>(file);
}

// The handle is invalid afterwards. Closing also lets shapelib write its pending headers, so a
// file being written is not complete before this call.
int ShapeFile_Close(SHAPE_FILE* handle) {
  auto* file = reinterpret_cast<File*>(handle);
  if (file == nullptr) return vekshape::fail(SHAPE_E_ARGUMENT);
  if (file->shp != nullptr) SHPClose(file->shp);
  if (file->dbf != nullptr) DBFClose(file->dbf);
  delete file;
  return vekshape::succeed();
}

// With 1 all five files go, with 2 only the attribute files. Files that do not exist are skipped,
// so deleting nothing succeeds. The first one that cannot be removed ends the call, with the
// earlier ones already gone.
int ShapeFile_Delete(const char* name, int what) {
  if (name == nullptr || (what != 1 && what != 2)) return vekshape::fail(SHAPE_E_ARGUMENT);
  const std::string base = vekshape::base_of(name);
  static const char* const all[] = {".shp", ".shx", ".dbf", ".prj", ".cpg"};
  static const char* const attributes[] = {".dbf", ".cpg"};
  const char* const* list = what == 1 ? all : attributes;
  // Must match the lengths of the two lists above.
  const int count = what == 1 ? 5 : 2;
  for (int i = 0; i < count; ++i) {
    const std::string part = vekshape::existing_part(base, list[i]);
    if (!part.empty() && ::unlink(part.c_str()) != 0) return vekshape::fail(SHAPE_E_WRITE);
  }
  return vekshape::succeed();
}

int ShapeFile_MetaData(SHAPE_FILE* handle, SHAPE_FILE_DESC* description) {
  auto* file = reinterpret_cast<File*>(handle);
  if (file == nullptr || description == nullptr) return vekshape::fail(SHAPE_E_ARGUMENT);
  // Clearing first means that heights of a flat file and the field data of a file without a table
  // read as 0 or null.
  std::memset(description, 0, sizeof *description);
  double min[4] = {0, 0, 0, 0};
  double max[4] = {0, 0, 0, 0};
  // Refreshes the stored record count too, which file_measures() below and
  // ShapeFile_ReadSequential use as their limit.
  SHPGetInfo(file->shp, &file->entities, &file->shape_type, min, max);
  description->version = file->version;
  description->shape_type = file->shape_type;
  description->shape_count = file->entities;
  description->min_x = min[0];
  description->min_y = min[1];
  description->max_x = max[0];
  description->max_y = max[1];
  if (vekshape::has_z(file->shape_type)) {
    description->min_z = min[2];
    description->max_z = max[2];
  }
  if (vekshape::file_measures(*file) == 1) {
    description->min_m = min[3];
    description->max_m = max[3];
  } else {
    description->min_m = 1.0;  // no measures: a minimum above the maximum
    description->max_m = 0.0;
  }
  if (file->layout != nullptr) {
    description->code_page = file->layout->code_page;
    description->field_count = static_cast<long>(file->layout->fields.size());
    // Points into the file's own layout, so it must not be freed or used after the file is closed.
    description->fields = file->layout->fields.empty() ? nullptr : file->layout->fields.data();
  }
  // A missing projection is no error here: the text is left empty, and the final succeed()
  // replaces the error this call recorded.
  if (ShapeCoordSys_Get(handle, description->coordsys) != 0) description->coordsys[0] = '\0';
  return vekshape::succeed();
}

int ShapeFile_IsNilMeasure(SHAPE_FILE* handle) {
  auto* file = reinterpret_cast<File*>(handle);
  if (file == nullptr) return 1;
  return vekshape::file_measures(*file) == 1 ? 0 : 1;
}

int ShapeFile_ReadSequential(SHAPE_FILE* handle, long* record_number, SHAPE_RECORD* shape) {
  auto* file = reinterpret_cast<File*>(handle);
  if (file == nullptr || shape == nullptr || shape->internal == nullptr || file->mode == 3)
    return vekshape::fail(SHAPE_E_ARGUMENT);
  if (file->next >= file->entities) return vekshape::fail(SHAPE_E_EOF);
  // Advances before reading, so a record that cannot be read is passed over and the next call goes
  // on behind it. At this point the caller's record still has its old contents.
  const int index = file->next++;
  SHPObject* object = SHPReadObject(file->shp, index);
  if (object == nullptr) return vekshape::fail(SHAPE_E_RECORD);
  vekshape::RecordData& d = vekshape::data(*shape);
  const int n = object->nSHPType == SHPT_NULL ? 0 : object->nVertices;
  shape->shape_type = object->nSHPType;
  d.xy.resize(static_cast<std::size_t>(n) * 2);
  for (int i = 0; i < n; ++i) {
    d.xy[2 * static_cast<std::size_t>(i)] = object->padfX[i];
    d.xy[2 * static_cast<std::size_t>(i) + 1] = object->padfY[i];
  }
  // Goes by the type of this record, not of the file, so a nil record in a Z file gets no heights.
  // Without values both ends of the range are null, which empties the vector.
  d.has_z = vekshape::has_z(object->nSHPType) && n > 0;
  d.z.assign(d.has_z ? object->padfZ : nullptr, d.has_z ? object->padfZ + n : nullptr);
  d.has_m = vekshape::may_have_m(object->nSHPType) && object->bMeasureIsUsed && object->padfM != nullptr && n > 0;
  d.m.assign(d.has_m ? object->padfM : nullptr, d.has_m ? object->padfM + n : nullptr);
  const int parts = n > 0 ? object->nParts : 0;
  d.parts.resize(static_cast<std::size_t>(parts));
  for (int p = 0; p < parts; ++p) d.parts[static_cast<std::size_t>(p)] = object->panPartStart[p];
  SHPDestroyObject(object);
  // The caller may reuse one record for many reads, so the previous row must go even when this
  // file has no table.
  d.layout.reset();
  d.row.clear();
  if (file->dbf != nullptr && index < DBFGetRecordCount(file->dbf)) {
    // The bytes belong to shapelib and change when it loads another row, so they are copied. A
    // failed read leaves the record without an attribute row.
    const char* tuple = DBFReadTuple(file->dbf, index);
    if (tuple != nullptr) {
      d.layout = file->layout;
      d.row.assign(tuple, static_cast<std::size_t>(file->layout->length));
    }
  } else if (file->dbf != nullptr) {
    d.layout = file->layout;  // a row the table lacks: every value NULL
  }
  vekshape::publish(*shape);
  // Numbers given to callers start at 1: the first record, index 0, is reported as 1.
  if (record_number != nullptr) *record_number = index + 1;
  return vekshape::succeed();
}

int ShapeFile_WriteSequential(SHAPE_FILE* handle, long* count, const SHAPE_RECORD* shape) {
  auto* file = reinterpret_cast<File*>(handle);
  if (file == nullptr || shape == nullptr || shape->internal == nullptr || file->mode == 1)
    return vekshape::fail(SHAPE_E_ARGUMENT);
  const bool nil = Shape_IsNil(shape);
  // The type must match the file's exactly, so a Polygon is refused by a PolygonZ file. Nil shapes
  // fit any file and are stored without points.
  if (!nil && shape->shape_type != file->shape_type) return vekshape::fail(SHAPE_E_TYPE);
  const int n = nil ? 0 : static_cast<int>(shape->point_count);
  // The record keeps x and y interleaved, but shapelib wants them in separate arrays.
  std::vector<double> x(static_cast<std::size_t>(n)), y(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    x[static_cast<std::size_t>(i)] = shape->xy[2 * i];
    y[static_cast<std::size_t>(i)] = shape->xy[2 * i + 1];
  }
  std::vector<int> parts(nil ? 0 : static_cast<std::size_t>(shape->part_count));
  for (std::size_t p = 0; p < parts.size(); ++p) parts[p] = static_cast<int>(shape->parts[p]);
  SHPObject* object = SHPCreateObject(nil ? SHPT_NULL : file->shape_type, -1, static_cast<int>(parts.size()),
                                      parts.empty() ? nullptr : parts.data(), nullptr, n, x.data(), y.data(),
                                      nil ? nullptr : shape->z, nil ? nullptr : shape->m);
  if (object == nullptr) return vekshape::fail(SHAPE_E_MEMORY);
  // The -1 appends the shape, and the result is its index. The attribute row below is written at
  // that same index, which keeps the two files in step.
  const int written = SHPWriteObject(file->shp, -1, object);
  SHPDestroyObject(object);
  if (written < 0) return vekshape::fail(SHAPE_E_WRITE);
  if (file->dbf != nullptr) {
    const std::string row = vekshape::convert_row(vekshape::data(*shape), *file->layout);
    if (!DBFWriteTuple(file->dbf, written, const_cast<char*>(row.data()))) return vekshape::fail(SHAPE_E_WRITE);
  }
  // Adds one to the caller's counter, which must hold a value beforehand, unlike the record number
  // that reading simply sets.
  if (count != nullptr) ++*count;
  return vekshape::succeed();
}

// The text buffer needs room for 1024 bytes: up to 1023 are read, plus the terminator. It is
// emptied before the file is looked for, so a missing file leaves an empty string.
int ShapeCoordSys_Get(SHAPE_FILE* handle, char* text) {
  auto* file = reinterpret_cast<File*>(handle);
  if (file == nullptr || text == nullptr) return vekshape::fail(SHAPE_E_ARGUMENT);
  text[0] = '\0';
  const std::string name = vekshape::existing_part(file->base, ".prj");
  if (name.empty()) return vekshape::fail(SHAPE_E_NO_PROJECTION);
  std::FILE* f = std::fopen(name.c_str(), "rb");
  if (f == nullptr) return vekshape::fail(SHAPE_E_OPEN);
  const std::size_t n = std::fread(text, 1, 1023, f);
  std::fclose(f);
  text[n] = '\0';
  // Only the first line is kept; if that is empty, the file counts as having no projection.
  text[std::strcspn(text, "\r\n")] = '\0';
  if (text[0] == '\0') return vekshape::fail(SHAPE_E_NO_PROJECTION);
  return vekshape::succeed();
}

}  // extern "C"
