// Error reports and description printers of the shapefile loader.
#include "tools/shp2vek/loader_messages.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "outside/vekbase/vekbase.h"
#include "tools/shp2vek/column_map.h"
#include "vekapi/tq_api.h"
#include "tools/shp2vek/text.h"

namespace {

// Turns loader failures and the descriptions of shapefiles, fields and columns into base library
// messages. Connection and stream failures meet in one template, which writes the code with its
// text and, for a DBMS error, asks the handle for details through a callback. The connection kept
// here serves callers without a handle of their own, such as the conversion hook. It is borrowed
// and not freed here, so it must be replaced or cleared before its owner frees it if reports may
// follow. The printers queue their parameters first and then send the message that uses them, so
// that order must hold.
TQ_CONNECTION* g_connection = nullptr;

// Writes a finished text as one message of the given kind; the text travels as a parameter, so
// that a "%" in it (a DBMS message, a file name) is written as it stands.
void say(int kind, const std::string& text) {
  meschrC(text.c_str(), 0);
  switch (kind) {
    case 0: informC("%1%", -1); break;
    case 1: warnC("%1%", -1); break;
    default: nonftlC("%1%", -1); break;
  }
}

using shp2vek::format;

// A code the client API cannot explain gets a fixed marker, so the report still goes out with its
// number.
std::string code_text(int32_t code) {
  char text[TQ_ERROR_TEXT_ROOM];
  if (TQ_error_get_string(code, text) != 0) return "***INVALID_ERROR_CODE***";
  return text;
}

std::string trimmed(const char* text) { return std::string(text, trimmed_length(text)); }

// The common report; `separator` is ":" for a connection and "=" for a stream.
template <typename ReadExtended>
int32_t report(const char* separator, bool have_handle, ReadExtended read_extended, int32_t code, const char* text) {
  const std::string what = code_text(code);
  // A leading newline means that the text belongs after the DBMS details: it is left out of the
  // first line and sent last, without the newline. So "\nTable x" gives the code line, then the
  // extended messages if there are some, then "Table x".
  const bool trailing = text != nullptr && text[0] == '\n';
  if (text == nullptr || text[0] == '\0' || trailing)
    say(2, format("VEK Code (%d)%s %s ", code, separator, what.c_str()));
  else
    say(2, format("VEK Code (%d)%s %s  (%s) ", code, separator, what.c_str(), text));
  int32_t dbms_code = 0;
  // The DBMS is asked only for -51, and only through a handle. Without one this part is skipped
  // and the result stays 0, as it does when the details cannot be read.
  if (code == -51 && have_handle) {
    TQ_ERROR error{};
    const int status = read_extended(&error);
    if (status != 0) {
      say(2, format("  Underlying Database error, unable to get extended info : %ld ", static_cast<long>(status)));
    } else {
      say(2, format("Extended DBMS error code: %ld", static_cast<long>(error.dbms_code)));
      // Blanks and line ends after a DBMS text are cut off, and a text with nothing left sends no
      // message.
      for (const char* message : {static_cast<const char*>(error.message), static_cast<const char*>(error.message2)})
        if (trimmed_length(message) > 0) say(2, trimmed(message) + " ");
      dbms_code = error.dbms_code;
    }
  }
  if (trailing) say(2, text + 1);
  return dbms_code;
}

// Zero and negative counts show as a dash in the same three characters, so table columns stay
// aligned: 2 gives "  2" and 0 gives "  -".
std::string decimals_text(long decimals) { return decimals > 0 ? format("%3ld", decimals) : "  -"; }

void parameter_double(double value, int width) { mesdblC(value, width); }

}  // namespace

void set_report_connection(TQ_CONNECTION* connection) { g_connection = connection; }

int32_t report_connection_error(TQ_CONNECTION* connection, int32_t code, const char* text) {
  return report(":", connection != nullptr,
                [&](TQ_ERROR* e) { return TQ_connection_get_ext_error(connection, e); }, code, text);
}

int32_t report_stream_error(TQ_STREAM* stream, int32_t code, const char* text) {
  return report("=", stream != nullptr, [&](TQ_ERROR* e) { return TQ_stream_get_ext_error(stream, e); }, code,
                text);
}

// Can be called before a connection is set: the null pointer then makes the common report skip the
// DBMS details, even for -51.
int32_t report_error(int32_t code, const char* text) { return report_connection_error(g_connection, code, text); }

int conv_error_hook(FILE*, int code, const char* text) {
  report_error(code, text);
  return 0;
}

int conv_print_hook(FILE*, const char* text) {
  if (text == nullptr) return 0;
  std::string line = text;
  // One newline at the end is dropped because the text goes out as a message of its own; further
  // ones stay, so "a\n\n" is sent as "a\n".
  if (!line.empty() && line.back() == '\n') line.pop_back();
  say(2, line);
  return 0;
}

int not_83_name(const char* file_name) {
  meschrC(file_name != nullptr ? file_name : "", 0);
  nonftlC("%1% is not a legal shapefile name (not 8.3)", -1);
  return 1;
}

// Counts back over blanks, newlines and carriage returns at the end: "abc \r\n" gives 3 and a text
// of blanks gives 0. Tabs and leading blanks are kept, and null counts as empty.
size_t trimmed_length(const char* text) {
  if (text == nullptr) return 0;
  size_t n = std::strlen(text);
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\n' || text[n - 1] == '\r')) --n;
  return n;
}

int print_shape_stats(const SHAPE_FILE_DESC* description, int32_t nil_shapes, int32_t unverified,
                      int32_t least_points, int32_t most_points, int64_t total_points) {
  if (description == nullptr) return -65;
  const long shapes = description->shape_count;
  mesintC(nil_shapes);
  informC("Number of Nil Shapes:  %1%", -1);
  mesintC(unverified);
  informC("Unverified Shapes:     %1%", -1);
  // When nil shapes make up the whole file there is no minimum to show, so least_points is ignored
  // and 0 is printed. An empty file takes the same way, as 0 >= 0.
  mesintC(nil_shapes >= shapes ? 0 : least_points);
  informC("Minimum Shape Points:  %1%", -1);
  mesintC(most_points);
  informC("Maximum Shape Points:  %1%", -1);
  // The 64-bit total goes out as text, so its full range is printed whatever integer type mesintC
  // takes.
  meschrC(format("%" PRId64, total_points).c_str(), 0);
  informC("Total Shape Points:    %1%", -1);
  mesndcC(2);
  // The divisor is the file's shape count with nil shapes left in: 40 points in 10 shapes, 2 of
  // them nil, give 4 and not 5. An empty file gives 0 instead of a division by zero.
  parameter_double(shapes > 0 ? static_cast<double>(total_points) / static_cast<double>(shapes) : 0.0, 2);
  informC("Average Points/Shape:  %1,12%", -1);
  return 0;
}

int print_attribute_field(const SHAPE_ATTR_FIELD* field) {
  if (field == nullptr) return -65;
  char name[12];
  // The precision limits the read to 10 characters of the field name, and the copy is terminated
  // in any case.
  std::snprintf(name, sizeof name, "%.10s", field->name);
  say(0, format("%-10s     %c         %3d          %s  ", name, field->type, field->width,
                decimals_text(field->decimals).c_str()));
  return 0;
}

int print_attribute_fields(int32_t count, const SHAPE_ATTR_FIELD* fields) {
  mesintC(count);
  informC("Shape Attribute Columns: %1%", -1);
  // The count is checked before the pointer, so an empty list may come with a null pointer.
  if (count <= 0) return 0;
  if (fields == nullptr) return -65;
  informC("Name         Type       Width    Decimal Places", -1);
  informC("------------ ----       -----    --------------", -1);
  for (int32_t i = 0; i < count; ++i) print_attribute_field(&fields[i]);
  return 0;
}

int print_shapefile_description(const char* file_name, const SHAPE_FILE_DESC* d) {
  if (d == nullptr) return -65;
  meschrC(file_name != nullptr ? file_name : "", 0);
  informC("Shape File:            %1%", -1);
  mesintC(d->version);
  informC("Version:               %1%", -1);
  char page[64];
  GetCodePageC(page, d->code_page);
  meschrC(page, 0);
  informC("Codepage:              %1%", -1);
  meschrC(Shape_TypeName(d->shape_type), 0);
  informC("Type:                  %1%", -1);
  mesintC(d->shape_count);
  informC("Number of Shapes:      %1%", -1);
  // Equal bounds still count as an extent, as with a single point; a minimum above its maximum
  // means there is none, and no coordinates are queued.
  const bool extent = !(d->min_x > d->max_x || d->min_y > d->max_y);
  mesndcC(99);
  if (extent) parameter_double(d->min_x, 10), parameter_double(d->min_y, 10);
  informC("Extent:          minX: %1,20%  minY: %2,20%", -1);
  if (extent) parameter_double(d->max_x, 10), parameter_double(d->max_y, 10);
  informC("                 maxX: %1,20%  maxY: %2,20%", -1);
  const long type = d->shape_type;
  // The type number decides which ranges are shown: 15 prints Z and may print M, 25 may print M
  // but not Z, and 5 prints neither. M also needs a minimum that does not exceed its maximum.
  if (type >= 11 && type <= 18) {
    parameter_double(d->min_z, 10);
    parameter_double(d->max_z, 10);
    informC("                 minZ: %1,20%  maxZ: %2,20%", -1);
  }
  if (type >= 11 && type <= 28 && d->min_m <= d->max_m) {
    parameter_double(d->min_m, 10);
    parameter_double(d->max_m, 10);
    informC("                 minM: %1,20%  maxM: %2,20%", -1);
  }
  if (d->coordsys[0] != '\0') {
    meschrC(d->coordsys, 0);
    informC("Coordinate System: %1%", -1);
  }
  return 0;
}

int print_column_def(const TQ_COLUMN_DEF* definition) {
  if (definition == nullptr) return -65;
  static const char* const names[] = {"TQ_SMALLINT", "TQ_INTEGER", "TQ_FLOAT", "TQ_DOUBLE",
                                      "TQ_STRING", "TQ_BLOB", "TQ_DATE", "TQ_SHAPE"};
  const int32_t t = definition->column_type;
  // The table follows the type codes from 1, so code 5 picks names[4], "TQ_STRING"; a code outside
  // 1 to 8 leaves the column blank.
  const char* type = t >= 1 && t <= 8 ? names[t - 1] : "";
  say(0, format("%-32s %-11s %6ld      %s       %-8s", definition->column_name, type,
                static_cast<long>(definition->size), decimals_text(definition->decimal_digits).c_str(),
                definition->nulls_allowed != 0 ? " " : "NOT NULL"));
  return 0;
}

int print_column_defs(int32_t count, const TQ_COLUMN_DEF* definitions) {
  say(0, format("VEK Attribute Columns: %d ", count));
  if (count <= 0) return 0;
  if (definitions == nullptr) return -1;
  informC("Name                                 Type     Width Decimal Places  NULL?  ", -1);
  informC("-------------------------------- ----------- ------ -------------- --------", -1);
  for (int32_t i = 0; i < count; ++i) print_column_def(&definitions[i]);
  return 0;
}

int print_fields_as_columns(int32_t count, const SHAPE_ATTR_FIELD* fields, char* const* names) {
  if (count > 0 && fields == nullptr) return -65;
  TQ_COLUMN_DEF* definitions = count > 0 ? new TQ_COLUMN_DEF[static_cast<size_t>(count)] : nullptr;
  for (int32_t i = 0; i < count; ++i) {
    // The fields are converted before the first line is printed, so one that fails ends the call
    // with its status and leaves no partial table.
    const int status = field_to_column_def(names != nullptr ? names[i] : nullptr, &fields[i], &definitions[i]);
    if (status != 0) {
      delete[] definitions;
      return status;
    }
  }
  const int result = print_column_defs(count, definitions);
  delete[] definitions;
  return result;
}

// Meant to be called in a loop: each call moves *cursor past the piece it copied, until the text
// is used up and the result is 0. piece needs room for width + 1 characters.
int wrap_text_piece(const char** cursor, const char* breaks, size_t width, char* piece, size_t* length) {
  if (cursor == nullptr || *cursor == nullptr || **cursor == '\0' || piece == nullptr) return 0;
  const char* text = *cursor;
  const size_t n = std::strlen(text);
  if (n <= width) {
    std::memcpy(piece, text, n + 1);
    if (length != nullptr) *length = n;
    *cursor = text + n;
    return 1;
  }
  size_t cut = width;
  // Searches back from the full width for the last break character, which stays at the end of the
  // piece. With width 10 and a blank as break, "hello world foo" gives "hello " and then "world
  // foo". Without a break in reach the piece is cut at the full width.
  for (size_t i = width; i > 0; --i) {
    if (breaks != nullptr && std::strchr(breaks, text[i - 1]) != nullptr) {
      cut = i;
      break;
    }
  }
  std::memcpy(piece, text, cut);
  piece[cut] = '\0';
  if (length != nullptr) *length = cut;
  *cursor = text + cut;
  return 1;
}

// The result holds at most 8191 characters; a longer text is cut there.
std::string shp2vek::format(const char* pattern, ...) {
  char buffer[8192];
  va_list args;
  va_start(args, pattern);
  std::vsnprintf(buffer, sizeof buffer, pattern, args);
  va_end(args);
  return buffer;
}
