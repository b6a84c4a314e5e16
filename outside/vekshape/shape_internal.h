// What the parts of the shapefile library share: the layout of an attribute row, the record's
// hidden data, the open file and the thread's last result.
#ifndef OUTSIDE_VEKSHAPE_SHAPE_INTERNAL_H
#define OUTSIDE_VEKSHAPE_SHAPE_INTERNAL_H

#include <shapefil.h>

#include <memory>
#include <string>
#include <vector>

#include "outside/vekshape/vekshape.h"

namespace vekshape {

// Field positions in a raw attribute row (the deletion mark at 0, then the fields in order).
struct RowLayout {
  std::vector<SHAPE_ATTR_FIELD> fields;
  std::vector<int> offsets;
  int length = 1;
  long code_page = 0;  // 0 unknown, 65001 UTF-8, else the table's code page

  void add(const SHAPE_ATTR_FIELD& field);
  int find(const char* name) const;  // index of the field, -1 when none (case-insensitive)
};

// What a SHAPE_RECORD owns behind its public arrays.
struct RecordData {
  std::vector<double> xy, z, m;
  std::vector<long> parts;
  bool has_z = false;
  bool has_m = false;
  std::shared_ptr<const RowLayout> layout;  // null: no attribute row
  std::string row;
};

struct File {
  SHPHandle shp = nullptr;
  DBFHandle dbf = nullptr;
  std::string base;  // the name without ".shp"
  int mode = 1;
  int shape_type = 0;
  int entities = 0;
  int next = 0;  // next record to read, from 0
  long version = 1000;
  std::shared_ptr<RowLayout> layout;  // null until an attribute table is open
  int measures = -1;                  // -1 unknown, 0 none, 1 present
};

// shapelib's file hooks with its error reports silenced: the reason travels as our result.
SAHooks* quiet_hooks();

// Sets the thread's last result and returns it.
int fail(int code);
int succeed();

// Makes the record's public fields point at its data again.
void publish(SHAPE_RECORD& record);
RecordData& data(const SHAPE_RECORD& record);

// The existing name of base + extension, whatever the extension's case; "" when none.
std::string existing_part(const std::string& base, const char* extension);

// Code pages: the number a .cpg text or a table's language byte names, and the text of a row's
// field in UTF-8.
long code_page_of(const char* dbf_code_page);
std::string to_utf8(const std::string& bytes, long code_page);

}  // namespace vekshape

#endif
