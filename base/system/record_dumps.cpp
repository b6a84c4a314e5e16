// Text dumps of wire records for the protocol trace. Fixed-size text fields of the records
// are printed up to their first zero or their size, whichever comes first, so a record from a
// peer that fills a field to the end never makes a dump read past it.
#include "base/system/record_dumps.h"

#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "vek/tqs_varlong.h"

namespace {

// A fixed text field as a string: up to its first zero, never past its size.
template <std::size_t N>
std::string field(const char (&text)[N]) {
  // The copy gains the terminating zero that a full field lacks: a char[4] holding abcd gives a
  // four-character string. Callers can pass its c_str() to %s directly, because the temporary
  // lives until the end of the calling statement.
  return std::string(text, strnlen(text, N));
}

std::string str(const char* text) { return text == nullptr ? std::string() : std::string(text); }

// The attribute names argument 2 as the format and 3 as the first value, so the compiler can check
// the calls whose format is a literal. This is why fixed-width integers are cast to long wherever
// the format says %ld.
[[gnu::format(printf, 2, 3)]] void put(FILE* out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(out, format, args);
  va_end(args);
}

// Turns a null indent into an empty one, so the dumps can pass the result to %s. The same helper
// also covers other optional texts, such as the axis name of a range and the letters to parse.
const char* ind(const char* indent) { return indent == nullptr ? "" : indent; }

// The nested indent of a dump's nested parts.
std::string nested(const char* indent) {
  // The nested indent is two columns wider than the outer one and made of blanks only: a single
  // tab becomes 8 + 2 = 10 blanks. Anything wider than 511 columns is cut to fit the buffer.
  char buffer[512];
  TQS_nested_indent(indent, buffer, sizeof buffer, 2);
  return buffer;
}

// The 64 bytes equal the most that TQS_format_date will use. When a time cannot be converted the
// buffer holds an empty text, so the dump line simply ends after its label.
std::string date_text(std::int64_t when) {
  char buffer[64];
  return TQS_format_date(when, buffer, sizeof buffer);
}

// "%.6lf" / "%.9f" without trailing zeros, keeping the digit after the point.
std::string trimmed(double value, int precision) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", precision, value);
  std::string text = buffer;
  const std::size_t point = text.find('.');
  // Text without a decimal point, such as inf or nan, has no zeros to strip and is returned as
  // printed.
  if (point == std::string::npos) return text;
  // The loop stops at point + 2, which protects the first digit after the point. With precision 6,
  // 2.5 is printed as 2.500000 and becomes 2.5, while 100 is printed as 100.000000 and becomes
  // 100.0.
  std::size_t end = text.size();
  while (end > point + 2 && text[end - 1] == '0') --end;
  text.resize(end);
  return text;
}

// Joins the texts with ", " (or the given separator).
std::string joined(const char* const* items, long count, const char* separator = ", ") {
  std::string text;
  // A null array gives an empty text whatever the count says. A null entry counts as empty text
  // but keeps its separator, so a, null, b gives "a, , b" and the positions of the others stay
  // visible.
  for (long k = 0; items != nullptr && k < count; ++k) {
    if (k > 0) text += separator;
    text += str(items[k]);
  }
  return text;
}

// The longest result, all four words with their separators, takes 30 characters, so 64 bytes hold
// it. A new word in TQS_privilege_text has to fit here as well.
std::string privileges(std::int32_t bits) {
  char buffer[64];
  return TQS_privilege_text(bits, buffer, sizeof buffer);
}

// The records of an array one after the other, an empty line between two of them when the
// dump asks for it.
template <typename T, typename F>
void each(FILE* out, const T* records, long count, bool separated, F&& dump) {
  // A null array is skipped even with a positive count, and a count of 0 or less runs no round.
  // The list dumps rely on this and do not test their arrays themselves.
  if (records == nullptr) return;
  for (long k = 0; k < count; ++k) {
    // The empty line goes before a record other than the first, so three records get two empty
    // lines and none trails the last.
    if (separated && k > 0) std::fputs("\n", out);
    dump(records[k]);
  }
}

constexpr const char* kDashes67 =
    "-------------------------------------------------------------------";

}  // namespace

extern "C" {

// The result stays valid until the next call on the same thread, which reuses the buffer. Use at
// most one quoted text in a single print call; two would both show the text formatted last.
const char* TQS_quoted_text(const char* text) {
  // One buffer per thread: concurrent channels may trace at once.
  thread_local char buffer[1024 + 8];
  // The missing quotes tell a null pointer apart from a text that reads <null>, which would be
  // printed with quotes around it.
  if (text == nullptr) return "<null>";
  if (std::strlen(text) <= 1024) {
    std::snprintf(buffer, sizeof buffer, "\"%s\"", text);
  } else {
    // The precision stops the copy after 1024 characters. Two quotes, 1024 characters, three dots
    // and the zero make 1030 bytes, which the 1032-byte buffer holds. Raising the limit means
    // raising the buffer size as well.
    std::snprintf(buffer, sizeof buffer, "\"%-*.*s...\"", 1024, 1024, text);
  }
  return buffer;
}

char* TQS_format_date(std::int64_t when, char* buffer, std::size_t size) {
  if (buffer == nullptr || size == 0) return buffer;
  // The buffer becomes a valid empty text before anything can fail, so callers may print it
  // without looking at the outcome.
  buffer[0] = '\0';
  const std::time_t t = static_cast<std::time_t>(when);
  std::tm local{};
  // localtime_r fills the caller's own structure, whereas localtime would share one between
  // threads. It returns null when the year does not fit, and the empty text set above is then the
  // result.
  if (localtime_r(&t, &local) == nullptr) return buffer;
  // At most 64 bytes are used even if the caller offers more. strftime returns 0 when the text
  // does not fit and leaves the contents undefined, which is why the first byte is cleared again
  // in that case.
  const std::size_t room = size < 64 ? size : 64;
  // The locale's own date and time form, as the trace has always shown it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-y2k"
  if (std::strftime(buffer, room, "%c", &local) == 0) buffer[0] = '\0';
#pragma GCC diagnostic pop
  return buffer;
}

// Measures the indent in columns and writes that many blanks plus extra. A tab counts as 8
// wherever it stands, so a tab and a blank with extra 2 give 11. A null buffer is allowed and only
// returns the width.
int TQS_nested_indent(const char* indent, char* buffer, std::size_t size, int extra) {
  int width = extra;
  for (const char* p = ind(indent); *p != '\0'; ++p) width += *p == '\t' ? 8 : 1;
  if (buffer != nullptr && size > 0) {
    std::size_t n = width > 0 ? static_cast<std::size_t>(width) : 0;
    // One byte is kept for the terminating zero. Only the written blanks are cut; the returned
    // width stays the full one, so a caller can see that its buffer was too small.
    if (n > size - 1) n = size - 1;
    std::memset(buffer, ' ', n);
    buffer[n] = '\0';
  }
  // A negative extra can pull the sum below zero; the result is then 0, matching the empty text
  // written above.
  return width > 0 ? width : 0;
}

// Prints at most limit bytes but reports the full length too. With length 30 and limit 25 the
// first line shows [25/30], then come 50 hex digits and three dots. The length line is written
// before the null test, so a null pointer still shows the claimed size.
void TQS_print_bytes(FILE* out, const void* data, long length, long limit, const char* indent) {
  const long shown = length < limit ? length : limit;
  put(out, "%sBufferInfo:\t[%ld/%ld]\n", ind(indent), shown, length);
  if (data == nullptr) {
    put(out, "%sBufferInHex:\t<null>\n", ind(indent));
    return;
  }
  put(out, "%sBufferInHex:\t\"", ind(indent));
  // The bytes are read as unsigned so that 0xF0 prints as F0; a signed char would be extended to
  // int and print as FFFFFFF0.
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (long k = 0; k < shown; ++k) put(out, "%2.2X", bytes[k]);
  std::fputs(shown < length ? "...\"\n" : "\"\n", out);
}

// The text needs no terminating zero as long as length bytes are readable, since both formats
// bound the read by a precision. An earlier zero ends the output sooner.
void TQS_print_text_buffer(FILE* out, const char* text, long length, long limit,
                           const char* indent) {
  const long shown = length < limit ? length : limit;
  put(out, "%sBufferInfo:\t[%ld/%ld]\n", ind(indent), shown, length);
  if (text == nullptr) {
    put(out, "%sBufferText:\t<null>\n", ind(indent));
  } else if (shown < length) {
    // Width and precision are both the shown length, so a text that ends early is padded with
    // blanks and the dots stay in the same place.
    put(out, "%sBufferText:\t\"%-*.*s...\"\n", ind(indent), static_cast<int>(shown),
        static_cast<int>(shown), text);
  } else {
    // printf treats a negative precision as if none were given and would read on to the next zero,
    // so a negative length is turned into 0 and prints empty quotes.
    put(out, "%sBufferText:\t\"%.*s\"\n", ind(indent), static_cast<int>(length < 0 ? 0 : length),
        text);
  }
}

void TQS_print_envelope(FILE* out, const TQ_ENVELOPE* envelope, const char* indent) {
  if (envelope == nullptr) return;
  // The fixed width of 16 with five decimals keeps the X line and the Y line aligned under each
  // other.
  put(out, "%sMinX:%16.5lf, MaxX:%16.5lf\n", ind(indent), envelope->minx, envelope->maxx);
  put(out, "%sMinY:%16.5lf, MaxY:%16.5lf\n", ind(indent), envelope->miny, envelope->maxy);
}

// The axis name is put into both labels, so Z gives MinZ and MaxZ. The line has the same number
// format as the envelope lines and can follow them in a shape dump.
void TQS_print_range(FILE* out, const char* axis, double minimum, double maximum,
                     const char* indent) {
  put(out, "%sMin%s:%16.5lf, Max%s:%16.5lf\n", ind(indent), ind(axis), minimum, ind(axis),
      maximum);
}

// The multi-part codes are the simple ones plus 256: 2 is a line and 258 a multi-line, 8 an area
// and 264 a multi-area. The trailing blanks are part of the returned text and appear in the dumps,
// so comparing the result with a bare word fails.
const char* TQS_entity_type_name(int entity) {
  switch (entity) {
    case 0: return "Nil         ";
    case 1: return "Point       ";
    case 2: return "Line        ";
    case 4: return "Simple Line ";
    case 8: return "Area        ";
    case 257: return "Multi Point ";
    case 258: return "MultiLine   ";
    case 260: return "MultiSimpleLine";
    case 264: return "Multi Area  ";
    default: return "Unknown Type";
  }
}

namespace {
// One table of these pairs serves both the writer and the parser of entity letters, so a letter
// added to it works in both directions.
struct Letter {
  std::int32_t bit;
  char letter;
};
// The table order decides the order of the letters in the output, whatever order they were parsed
// in. Letters are case-sensitive: a stands for 16 and A for 0x200000.
constexpr Letter kLetters[] = {{1, 'n'},        {2, 'p'},        {4, 's'},       {8, 'l'},
                               {16, 'a'},       {0x200000, 'A'}, {0x400000, 'c'}, {0x10000, '3'},
                               {0x40000, '+'},  {0x80000, 'M'}};
}  // namespace

// There is no size argument: the buffer must hold one byte per table entry plus the zero, 11 bytes
// for the ten entries. Flags 0x40009 give nl+, from the bits 1, 8 and 0x40000.
char* TQS_entity_letters(std::int32_t flags, char* buffer) {
  char* p = buffer;
  for (const Letter& l : kLetters) {
    if ((flags & l.bit) != 0) *p++ = l.letter;
  }
  *p = '\0';
  return buffer;
}

// The reverse of TQS_entity_letters: nl+ gives 1 + 8 + 0x40000 = 0x40009. A repeated letter
// changes nothing, and a null or empty text gives 0.
int TQS_parse_entity_letters(const char* text, std::int32_t* flags) {
  std::int32_t bits = 0;
  for (const char* p = ind(text); *p != '\0'; ++p) {
    // N is handled apart from the table, so it is accepted here but not written back by
    // TQS_entity_letters. TQS_storage_type_text reports the same bit as Normalized.
    if (*p == 'N') {
      bits |= 0x800000;
      continue;
    }
    bool known = false;
    for (const Letter& l : kLetters) {
      if (l.letter == *p) {
        bits |= l.bit;
        known = true;
        break;
      }
    }
    // One unknown letter rejects the whole text, and *flags keeps its earlier value because it is
    // written only after the loop.
    if (!known) return -66;
  }
  // A null flags pointer turns the call into a plain check of the text.
  if (flags != nullptr) *flags = bits;
  return 0;
}

// Lists the set bits in table order, not in the order of their values. Bits outside the table and
// the test below it are ignored, so flags holding nothing but entity bits give Unknown.
char* TQS_storage_type_text(std::int32_t flags, char* buffer, std::size_t size) {
  static constexpr struct {
    std::int32_t bit;
    const char* word;
  } kWords[] = {{0x8000000, "Spatial"}, {0x1000000, "VEK_Binary"}, {0x10000000, "VEK_LOB"},
                {0x800000, "Normalized"}, {0x2000000, "WKB"}};
  std::string text;
  for (const auto& w : kWords) {
    if ((flags & w.bit) == 0) continue;
    if (!text.empty()) text += ", ";
    text += w.word;
  }
  if ((flags & 0x4000000) != 0) {
    if (!text.empty()) text += ", ";
    // The SQL bit is worded by the spatial bit beside it: 0xC000000 gives "Spatial, SQL_External",
    // while 0x4000000 alone gives "SQL".
    text += (flags & 0x8000000) != 0 ? "SQL_External" : "SQL";
  }
  if (text.empty()) text = "Unknown";
  std::snprintf(buffer, size, "%s", text.c_str());
  return buffer;
}

// The mask 6 gives "SELECT, UPDATE". Bit 1 has no word, so a mask of 1 yields <None> just as 0
// does. A buffer that is too small receives a cut but terminated text.
char* TQS_privilege_text(std::int32_t bits, char* buffer, std::size_t size) {
  static constexpr struct {
    std::int32_t bit;
    const char* word;
  } kWords[] = {{2, "SELECT"}, {4, "UPDATE"}, {8, "INSERT"}, {16, "DELETE"}};
  std::string text;
  for (const auto& w : kWords) {
    if ((bits & w.bit) == 0) continue;
    if (!text.empty()) text += ", ";
    text += w.word;
  }
  if (text.empty()) text = "<None>";
  std::snprintf(buffer, size, "%s", text.c_str());
  return buffer;
}

// The type code is the index, so the UNKNOWN entries from 9 to 19 are needed to keep TQ_POINT at
// 20 and TQ_GEOMETRY at 31. Removing one would shift the names after it.
const char* TQS_column_type_name(int column_type) {
  static constexpr const char* kNames[32] = {
      "UNKNOWN",        "TQ_SMALLINT",    "TQ_INTEGER",      "TQ_FLOAT",
      "TQ_DOUBLE",      "TQ_STRING",      "TQ_BLOB",         "TQ_DATE",
      "TQ_SHAPE",       "UNKNOWN",        "UNKNOWN",         "UNKNOWN",
      "UNKNOWN",        "UNKNOWN",        "UNKNOWN",         "UNKNOWN",
      "UNKNOWN",        "UNKNOWN",        "UNKNOWN",         "UNKNOWN",
      "TQ_POINT",       "TQ_CURVE",       "TQ_LINESTRING",   "TQ_SURFACE",
      "TQ_POLYGON",     "TQ_GEOMETRYCOLLECTION", "TQ_MULTISURFACE", "TQ_MULTICURVE",
      "TQ_MULTIPOINT",  "TQ_MULTILINESTRING",    "TQ_MULTIPOLYGON", "TQ_GEOMETRY"};
  // The code may come from a wire record and hold any value, so both ends are tested before it is
  // used as an index.
  if (column_type < 0 || column_type > 31) return "UNKNOWN";
  return kNames[column_type];
}

// The method number is the index here as well. Entry 16, SM_CBM, is the one for which
// TQS_print_filters adds the relation bytes, so the table and that test have to agree.
const char* TQS_search_method_name(int method) {
  static constexpr const char* kNames[17] = {"SM_ENVP",
                                             "SM_ENVP_BY_GRID",
                                             "SM_CP",
                                             "SM_LCROSS",
                                             "SM_COMMON",
                                             "SM_CP_OR_LCROSS",
                                             "SM_ET_OR_AI or SM_ET_OR_II",
                                             "SM_AI or SM_II",
                                             "SM_AI_NO_ET or SM_II_NO_ET",
                                             "SM_PC",
                                             "SM_SC",
                                             "SM_PC_NO_ET",
                                             "SM_SC_NO_ET",
                                             "SM_PIP",
                                             "",
                                             "SM_IDENTICAL",
                                             "SM_CBM"};
  if (method < 0 || method > 16) return "Unknown";
  return kNames[method];
}

const char* TQS_locator_type_name(int type) {
  switch (type) {
    case 0: return "TQ_LOCATOR_TEMPLATE";
    case 1: return "TQ_LOCATOR_VALIDATED";
    case 2: return "TQ_LOCATOR_DEFINED";
    default: return "Unknown";
  }
}

// Ids without a name of their own fall together under Other. TQS_print_object_locks prints the
// number next to the name, which keeps them apart in the trace.
const char* TQS_application_name(int application_id) {
  switch (application_id) {
    case 1: return "User";
    case 999: return "Orvanta Internal";
    case 1001: return "Strativa";
    default: return "Other";
  }
}

// The kind selects the index form and decides which of the three numbers are used: up to three
// grid sizes for 1, two values for -4, one for -3 and none for the rest. A non-zero named puts a
// key before each number. Numbers are printed with up to 15 significant digits.
char* TQS_spatial_index_text(int kind, double first, double second, double third, int named,
                             char* buffer, std::size_t size) {
  char text[256];
  switch (kind) {
    case 0: std::snprintf(text, sizeof text, "SPIDX_DBTUNE"); break;
    case 1:
      if (named != 0) {
        // Written as a negated comparison so that NaN also counts as no grid size. The named form
        // then consists of the bare keyword.
        if (!(first > 0)) {
          std::snprintf(text, sizeof text, "SPIDX_GRID");
        } else {
          // With grid sizes 100, 400 and 0 the named form gives SPIDX_GRID,GRID0=100,GRID1=400.
          // The third size is looked at only when the second is positive, so the numbered keys
          // have no gap.
          int n = std::snprintf(text, sizeof text, "SPIDX_GRID,GRID0=%*.*g", 1, 15, first);
          if (second > 0) {
            // The text is appended at offset n with the space that is left. A number in this
            // format takes at most about 22 characters, so the three sizes and their keys stay
            // well below 256 bytes and n remains inside the buffer.
            n += std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n),
                               ",GRID1=%*.*g", 1, 15, second);
            if (third > 0) {
              std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), ",GRID2=%*.*g",
                            1, 15, third);
            }
          }
        }
      } else {
        // The unnamed form prints the first size even when it is 0, because the values are told
        // apart by position: 100, 400 and 0 give SPIDX_GRID,100,400.
        int n = std::snprintf(text, sizeof text, "SPIDX_GRID,%*.*g", 1, 15, first);
        if (second > 0) {
          n += std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), ",%*.*g", 1,
                             15, second);
        }
        if (third > 0) {
          std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), ",%*.*g", 1, 15,
                        third);
        }
      }
      break;
    case -4:
      if (named != 0) {
        std::snprintf(text, sizeof text, "SPIDX_HYBRID,SDO_LEVEL=%*.*g,SDO_NUMTILES=%*.*g", 1, 15,
                      first, 1, 15, second);
      } else {
        std::snprintf(text, sizeof text, "SPIDX_HYBRID,%*.*g,%*.*g", 1, 15, first, 1, 15,
                      second);
      }
      break;
    case -3:
      // Both formats take the same arguments, width 1, precision 15 and the value, so the choice
      // can be made inside the call.
      std::snprintf(text, sizeof text, named != 0 ? "SPIDX_FIXED,SDO_LEVEL=%*.*g"
                                                  : "SPIDX_FIXED,%*.*g",
                    1, 15, first);
      break;
    case -2: std::snprintf(text, sizeof text, "SPIDX_RTREE"); break;
    case -1: std::snprintf(text, sizeof text, "SPIDX_NONE"); break;
    default: std::snprintf(text, sizeof text, "SPIDX_UNKNOWN"); break;
  }
  // The text is built in a local buffer first, so a small caller buffer only cuts the copy and the
  // appending above need not care about its size. With a null buffer the call returns null.
  if (buffer != nullptr && size > 0) std::snprintf(buffer, size, "%s", text);
  return buffer;
}

void TQS_print_coordref(FILE* out, const COORDREF* cr, const char* indent) {
  if (cr == nullptr) return;
  const char* in = ind(indent);
  double fx = 0, fy = 0, units = 0;
  // The getter's result decides whether the XY part is defined. The half unit and rounding fields
  // are read from the record only after it succeeded; otherwise the four lines are still printed,
  // with <None>, so the dump keeps its number of lines.
  if (SgCoordRefGetXY(cr, &fx, &fy, &units) != SG_SUCCESS) {
    put(out, "%sXY False Origin:       <None>\n", in);
    put(out, "%sXY System Units:       <None>\n", in);
    put(out, "%sXY Half SysUnit:       <None>\n", in);
    put(out, "%sXY Round:              <None>\n", in);
  } else {
    // The XY values go through trimmed, so an origin of -400 shows as -400.0, whereas the Z and
    // measure values below keep all their decimals.
    put(out, "%sXY False Origin:       %s, %s\n", in, trimmed(fx, 6).c_str(),
        trimmed(fy, 6).c_str());
    put(out, "%sXY System Units:       %s\n", in, trimmed(units, 6).c_str());
    put(out, "%sXY Half SysUnit:       %s\n", in, trimmed(cr->xyhalfsu, 9).c_str());
    put(out, "%sXY Round:              %s\n", in, trimmed(cr->xycround, 9).c_str());
  }
  double offset = 0;
  // units is reused for Z and again for measures. This is sound because its value is printed only
  // in the branch where the getter has just succeeded.
  if (SgCoordRefGetZ(cr, &offset, &units) != SG_SUCCESS) {
    put(out, "%sZ  Offset:             <None>\n", in);
    put(out, "%sZ  Units:              <None>\n", in);
    put(out, "%sZ  Half SysUnit:       <None>\n", in);
    put(out, "%sZ  Round:              <None>\n", in);
  } else {
    put(out, "%sZ  Offset:             %.6lf\n", in, offset);
    put(out, "%sZ  Units:              %.6lf\n", in, units);
    put(out, "%sZ  Half SysUnit:       %.9f\n", in, cr->zhalfsu);
    put(out, "%sZ  Round:              %.9f\n", in, cr->zcround);
  }
  if (SgCoordRefGetM(cr, &offset, &units) != SG_SUCCESS) {
    put(out, "%sMeasure Offset:        <None>\n", in);
    put(out, "%sMeasure Units:         <None>\n", in);
    put(out, "%sMeasure Half SysUnit:  <None>\n", in);
    put(out, "%sMeasure Round:         <None>\n", in);
  } else {
    put(out, "%sMeasure Offset:        %.6lf\n", in, offset);
    put(out, "%sMeasure Units:         %.6lf\n", in, units);
    put(out, "%sMeasure Half SysUnit:  %.9f\n", in, cr->mhalfsu);
    put(out, "%sMeasure Round:         %.9f\n", in, cr->mcround);
  }
  std::int32_t id = 0;
  // A failed getter counts as id 0, so the line is still printed; the trace does not tell a
  // missing id from a real 0. The spatial reference id below works the same way.
  if (SgCoordRefGetId(cr, &id) != SG_SUCCESS) id = 0;
  put(out, "%sCoordinate System ID:  %ld\n", in, static_cast<long>(id));
  std::string text;
  // The text stored in the record has priority. The library is asked for a description only when
  // that text is null or empty.
  if (cr->srtext != nullptr && cr->srtext[0] != '\0') {
    text = cr->srtext;
  } else {
    // One byte more than the library's text size, filled with zeros. If the description cannot be
    // had, text stays empty and the line below shows empty quotes.
    std::vector<char> description(SG_COORDREF_TEXT_SIZE + 1, '\0');
    if (SgCoordRefGetDescription(cr, description.data(),
                                 static_cast<std::int32_t>(description.size())) == SG_SUCCESS) {
      text = description.data();
    }
  }
  put(out, "%sCoordinate System:     \"%s\"\n", in, text.c_str());
  std::int32_t srid = 0;
  if (SgCoordRefGetSrId(cr, &srid) != SG_SUCCESS) srid = 0;
  put(out, "%sSpatial Reference ID:  %ld\n", in, static_cast<long>(srid));
}

void TQS_print_layer(FILE* out, const TQ_LAYERINFO* layers, long count, const char* indent) {
  const char* in = ind(indent);
  // The nested indent is built once and kept in a named string, because its c_str() is used for
  // each record inside the lambda.
  const std::string inner = nested(indent);
  each(out, layers, count, false, [&](const TQ_LAYERINFO& l) {
    put(out, "%sLayer ID:              %ld\n", in, static_cast<long>(l.layer_id));
    put(out, "%sDescription:           %s\n", in, field(l.description).c_str());
    put(out, "%sDB name:               %s\n", in, field(l.database_name).c_str());
    put(out, "%sTable Owner:           %s\n", in, field(l.owner).c_str());
    put(out, "%sTable Name:            %s\n", in, field(l.table_name).c_str());
    put(out, "%sSpatial Column Name:   %s\n", in, field(l.spatial_column).c_str());
    put(out, "%sMinimum Shape ID:      %ld\n", in, static_cast<long>(l.minimum_id));
    put(out, "%sOptimal Array Size:    %ld\n", in, static_cast<long>(l.optimal_array_size));
    char grids[128];
    // The width of 10 pads the first size too, so the loop after this skips the leading blanks:
    // sizes 100, 0 and 0 start with 100 right after the label, while the other two keep their
    // padding. Three numbers of at most 22 characters and the separators fit in 128 bytes.
    std::snprintf(grids, sizeof grids, "%*.*g, %*.*g, %*.*g", 10, 15, l.grid_sizes[0], 10, 15,
                  l.grid_sizes[1], 10, 15, l.grid_sizes[2]);
    const char* g = grids;
    while (*g == ' ') ++g;
    put(out, "%sGrid Size 0, 1, 2:     %s\n", in, g);
    // TQS_entity_letters takes no size, so this array must stay larger than the letter table: ten
    // letters and a zero need 11 of the 16 bytes.
    char letters[16];
    char storage[128];
    put(out, "%sEntity Type:           %s\n", in, TQS_entity_letters(l.layer_flags, letters));
    put(out, "%sStorage Type:          %s\n", in,
        TQS_storage_type_text(l.layer_flags, storage, sizeof storage));
    put(out, "%sCreation Date:         %s\n", in, date_text(l.creation_date).c_str());
    // This bit has neither a letter nor a storage word, so this line is the one place in the layer
    // dump where it shows.
    put(out, "%sI/O Mode:              %s\n", in,
        (l.layer_flags & 0x100000) != 0 ? "LOAD-ONLY" : "NORMAL");
    put(out, "%sLayer Config. Keyword: %s\n", in, field(l.config_keyword).c_str());
    put(out, "%sUser Privileges:       %s\n", in, privileges(l.privileges).c_str());
    // A date of 0 stands for no statistics, so the line is left out; otherwise it would show the
    // start of the epoch.
    if (l.stats_date != 0) {
      put(out, "%sStats Date:            %s\n", in, date_text(l.stats_date).c_str());
    }
    put(out, "%sLayer Envelope:\n", in);
    TQS_print_envelope(out, &l.envelope, inner.c_str());
    // The heading is printed even when the layer has no coordinate reference; TQS_print_coordref
    // then adds nothing below it.
    put(out, "%sCoordRef:\n", in);
    TQS_print_coordref(out, l.coordref, inner.c_str());
  });
}

void TQS_print_column_defs(FILE* out, const TQ_COLUMN_DEF* columns, short count,
                           const char* indent) {
  // These tables have a heading and rules around the rows, so a null or empty list is caught
  // before the heading rather than by the row loop.
  if (columns == nullptr || count <= 0) return;
  const char* in = ind(indent);
  const char* dashes = "-------------------------------- ----------- ----- ---- -------- -----";
  put(out, "%s%s\n", in, "Name                                 Type    Width nDec  NULL?   RowID");
  put(out, "%s%s\n", in, dashes);
  for (short k = 0; k < count; ++k) {
    const TQ_COLUMN_DEF& c = columns[k];
    // A row id type outside the three known ones prints a question mark, so an unexpected code
    // from a peer is visible in the trace and not mistaken for none.
    const char* rowid = c.row_id_type == TQ_ROWID_VEK    ? "VEK "
                        : c.row_id_type == TQ_ROWID_USER ? "USER"
                        : c.row_id_type == TQ_ROWID_NONE ? "    "
                                                         : " ? ";
    // The widths are minimums. A name longer than 32 characters is printed in full and pushes the
    // rest of its row to the right.
    put(out, "%s%-32s %-11s%6ld%4d  %8s  %s\n", in, field(c.column_name).c_str(),
        TQS_column_type_name(c.column_type), static_cast<long>(c.size), c.decimal_digits,
        c.nulls_allowed != 0 ? "NULL" : "NOT NULL", rowid);
  }
  put(out, "%s%s\n", in, dashes);
}

void TQS_print_input_desc(FILE* out, const TQ_INPUT_DESC* columns, short count,
                          const char* indent) {
  if (columns == nullptr || count <= 0) return;
  const char* in = ind(indent);
  put(out, "%s%s\n", in, "   Type    Width ");
  put(out, "%s%s\n", in, "----------- ----- ");
  for (short k = 0; k < count; ++k) {
    put(out, "%s %-11s%6ld  \n", in, TQS_column_type_name(columns[k].column_type),
        static_cast<long>(columns[k].width));
  }
  put(out, "%s%s\n", in, "----------- ----- ");
}

void TQS_print_release(FILE* out, const RELEASE* r, const char* indent) {
  if (r == nullptr) return;
  const char* in = ind(indent);
  put(out, "%sRelease_Ver:  %d.%d.%d\t%d\n", in, r->major, r->minor, r->bug_fix,
      r->release_number);
  // The fixed field is copied before it is quoted, because TQS_quoted_text looks for a terminating
  // zero that a full field does not have. The record dumps below nest the two calls for the same
  // reason.
  put(out, "%sDescription:  %s\n", in, TQS_quoted_text(field(r->description).c_str()));
}

void TQS_print_compressed_feature(FILE* out, const TQS_COMP_FEATURE* f, const char* indent) {
  if (f == nullptr) return;
  const char* in = ind(indent);
  put(out, "%sFeature ID:     %ld\n", in, static_cast<long>(f->shape.fid));
  put(out, "%sNumOfPts:       %ld\n", in, static_cast<long>(f->shape.numofpts));
  put(out, "%sEntity:         %s\n", in, TQS_entity_type_name(f->shape.entity));
  put(out, "%sBuffer:\n", in);
  // At most 25 bytes are shown. The size computed from the record is passed as the full length, so
  // a longer buffer gets the dots and its real size in the [shown/length] line.
  TQS_print_bytes(out, f->buffer, TQS_get_compressed_buffer_size(f), 25, nested(indent).c_str());
  // Both the flag and the pointer are needed: the flag says that the feature has an annotation,
  // and the pointer may still be null.
  if (TQS_comp_feature_has_anno(f) != 0 && f->anno != nullptr) {
    put(out, "%sAnno Text:      %s\n", in, TQS_quoted_text(field(f->anno->text).c_str()));
  }
}

void TQS_print_shape(FILE* out, const FEATURE_STRUCT* shape, const char* indent) {
  if (shape == nullptr) return;
  // The library marks the active shape in the record itself; the dump works on a copy of the
  // header so that it changes nothing in the caller's record.
  FEATURE_STRUCT active = *shape;
  // This failure ends the dump without a message; the later ones write a line that names what
  // could not be read.
  if (ZirShapeSetActive(&active) != SG_SUCCESS) return;
  const char* in = ind(indent);
  const std::string inner = nested(indent);
  const bool has_z = SgShapeIs3D(&active) != 0;
  const bool has_m = SgShapeIsMeasured(&active) != 0;
  std::int32_t parts = 0, subparts = 0, points = 0;
  // The counts and the extent are fetched before the first shape line is printed, so a failure
  // here leaves just the error line. A failure further down leaves the part of the dump already
  // written in front of its message.
  int rc = SgShapeGetNumParts(&active, &parts, &subparts);
  if (rc != SG_SUCCESS) {
    put(out, "Error (%d): Cannot get the number of parts for the feature\n", rc);
    return;
  }
  if (SgShapeGetNumPoints(&active, 0, 0, &points) != SG_SUCCESS) {
    std::fputs("Cannot get the number of points for the feature\n", out);
    return;
  }
  TQ_ENVELOPE extent{};
  if (SgShapeGetExtent(&active, &extent) != SG_SUCCESS) {
    std::fputs("Cannot get the feature type\n", out);
    return;
  }
  put(out, "%sFeature Number:        %ld\n", in, static_cast<long>(active.fid));
  put(out, "%sFeature Entity Type:   %s\n", in, TQS_entity_type_name(active.entity));
  put(out, "%sNumber of Points:      %ld\n", in, static_cast<long>(points));
  put(out, "%sFeature Envelope:\n", in);
  TQS_print_envelope(out, &extent, inner.c_str());
  // has_z and has_m are taken once from the active copy and control the range line, the ordinate
  // array, the heading and the row format. All of these must use the same flag, or the columns
  // would no longer match.
  if (has_z) {
    double lo = 0, hi = 0;
    if (SgShapeGetZRange(&active, &lo, &hi) != SG_SUCCESS) {
      std::fputs("Cannot get the Z coordinate value\n", out);
      return;
    }
    TQS_print_range(out, "Z", lo, hi, inner.c_str());
  }
  if (has_m) {
    double lo = 0, hi = 0;
    if (SgShapeGetMRange(&active, &lo, &hi) != SG_SUCCESS) {
      std::fputs("Cannot get the measure value\n", out);
      return;
    }
    TQS_print_range(out, "M", lo, hi, inner.c_str());
  }
  double length = 0;
  if (SgShapeGetLength(&active, &length) != SG_SUCCESS) {
    std::fputs("Cannot get the length or perimeter\n", out);
    return;
  }
  // The mask drops the 256 that marks multi-part entities: 264 becomes 8 and is treated as an
  // area, 260 becomes 4 and is treated as a line. Points leave neither and get no length line.
  const int kind = active.entity & 0xff;
  if (kind == 8) {
    double area = 0;
    if (SgShapeGetArea(&active, &area) != SG_SUCCESS) {
      std::fputs("Cannot get the area of the feature\n", out);
      return;
    }
    put(out, "%sPolygon Perimeter:     %15.5f\n", in, length);
    // For areas the length fetched above is printed as the perimeter, and the area is asked for
    // only in this branch.
    put(out, "%sPolygon Area:          %15.5f\n", in, area);
  } else if (kind == 2 || kind == 4) {
    put(out, "%sLine Length:           %15.5f\n", in, length);
  }
  // The counts are signed, so negative ones are turned into 0 before they become sizes; converted
  // directly, -1 would ask for an enormous array.
  const std::size_t n = points > 0 ? static_cast<std::size_t>(points) : 0;
  const std::size_t np = parts > 0 ? static_cast<std::size_t>(parts) : 0;
  // The extra element keeps the size above zero for a shape without points. The nothrow form
  // returns null on failure, so the dump can report it and return instead of letting an exception
  // leave a C function.
  std::unique_ptr<SG_POINT[]> xy(new (std::nothrow) SG_POINT[n + 1]);
  if (!xy) {
    std::fputs("Error: Fail to allocate points array\n", out);
    return;
  }
  std::unique_ptr<double[]> z;
  if (has_z) {
    z.reset(new (std::nothrow) double[n + 1]);
    if (!z) {
      std::fputs("Error: Fail to allocate Z coordinates array\n", out);
      return;
    }
  }
  std::unique_ptr<double[]> m;
  if (has_m) {
    m.reset(new (std::nothrow) double[n + 1]);
    if (!m) {
      std::fputs("Error: Fail to allocate measure values array\n", out);
      return;
    }
  }
  // The arrays belong to unique_ptr objects, so the early returns from here on release whatever
  // was allocated before.
  std::unique_ptr<std::int32_t[]> offsets(new (std::nothrow) std::int32_t[np + 1]);
  if (!offsets) {
    std::fputs("Error: Fail to allocate parts offset array\n", out);
    return;
  }
  // For a shape without Z or measures the matching pointer is still null and is passed as such,
  // telling the library that these values are not wanted. The null before the points skips the
  // subpart offsets.
  if (SgShapeGetAllPoints(&active, 0, offsets.get(), nullptr, xy.get(), z.get(), m.get()) !=
      SG_SUCCESS) {
    std::fputs("Fail to get points\n", out);
    return;
  }
  // Each optional column adds 15 dashes, and so does the distance column: a plain shape gets 48 +
  // 15 = 63, one with Z and measures 93.
  std::string dashes(std::size_t{48} + (has_z ? 15U : 0U) + (has_m ? 15U : 0U) + 15U, '-');
  put(out, "%s\n", dashes.c_str());
  std::string heading = "Point          X                Y               ";
  if (has_z) heading += "Z              ";
  if (has_m) heading += "M              ";
  heading += "2D Distance \n";
  std::fputs(heading.c_str(), out);
  put(out, "%s\n", dashes.c_str());
  for (std::size_t k = 0; k < n; ++k) {
    put(out, "%5u  %15.5f  %15.5f", static_cast<unsigned>(k + 1), xy[k].x, xy[k].y);
    if (has_z) put(out, "  %15.5f", z[k]);
    if (has_m) put(out, "  %15.5f", m[k]);
    // The first point has no predecessor, so its distance cell is left out. The distance uses X
    // and Y alone: from (0, 0) to (3, 4) it is 5.000, whatever the Z values are. Neighbours in the
    // array are compared without regard to part boundaries.
    if (k > 0) {
      put(out, "  %15.3f", std::hypot(xy[k].x - xy[k - 1].x, xy[k].y - xy[k - 1].y));
    }
    std::fputs("\n", out);
  }
  std::fputs("\n", out);
}

void TQS_print_sql_construct(FILE* out, const TQ_SQL_CONSTRUCT* c, const char* indent) {
  if (c == nullptr) return;
  const char* in = ind(indent);
  put(out, "%sSQL_Construct: [%d]\n", in, c->num_tables);
  // The table count limits how many names are read, so the array must hold at least that many
  // entries. A null array leaves the line empty after its label.
  put(out, "%sTables:        %s\n", in, joined(c->tables, c->num_tables).c_str());
  put(out, "%sWhereClause:   %s\n", in, TQS_quoted_text(c->where_clause));
}

void TQS_print_filters(FILE* out, const TQ_FILTER* filters, short count, const char* indent) {
  const char* in = ind(indent);
  const std::string inner = nested(indent);
  each(out, filters, count, false, [&](const TQ_FILTER& f) {
    put(out, "%sTable:        %s\n", in, field(f.table).c_str());
    put(out, "%sColumn:       %s\n", in, field(f.spatial_column).c_str());
    put(out, "%sSearchMethod: %s\n", in, TQS_search_method_name(f.search_method));
    put(out, "%sTruth:        Must%sPass\n", in, f.truth != 0 ? " " : "NOT");
    // The branch selects which member of the filter is read. A type that is neither of the two
    // prints no type line, and neither the shape nor the id is touched.
    if (f.filter_type == TQ_FILTER_SHAPE) {
      put(out, "%sFilterType:   TQ_SHAPE_FILTER\n", in);
      put(out, "%sFilterShape:\n", inner.c_str());
      // A shape filter without a shape prints its heading alone; the pointer has to be tested here
      // because the address of its inner member is taken.
      if (f.shape != nullptr) TQS_print_shape(out, &f.shape->shape, inner.c_str());
    } else if (f.filter_type == TQ_FILTER_FEATURE_ID) {
      put(out, "%sFilterType:   TQ_ID_FILTER\n", in);
      put(out, "%sFilterID:     %ld\n", inner.c_str(), static_cast<long>(f.fid));
      put(out, "%sFilterTable:  %s\n", inner.c_str(), field(f.id_table).c_str());
    }
    if (f.search_method == 16) {
      put(out, "%sCBM Object:   [", in);
      const char* rel = f.compiled_relation == nullptr ? "" : f.compiled_relation;
      // The relation is read up to its first zero byte, so a zero inside it would end the list. A
      // null pointer becomes an empty text and prints [].
      for (std::size_t k = 0; rel[k] != '\0'; ++k) {
        // The cast shows each byte as 0 to 255: the bytes 1 and 200 print as [1,200], while a
        // signed char would show -56 for the second.
        put(out, k == 0 ? "%d" : ",%d", static_cast<unsigned char>(rel[k]));
      }
      std::fputs("]\n", out);
    }
  });
}

void TQS_print_query_info(FILE* out, const TQ_QUERYINFO* q, const char* indent) {
  if (q == nullptr) return;
  const char* in = ind(indent);
  put(out, "%sNum Columns:   %d\n", in, q->num_columns);
  put(out, "%sColumns:       %s\n", in, joined(q->columns, q->num_columns).c_str());
  // The construct is printed at the same indent as the query, so its lines read as part of the
  // query's own; a null construct adds none.
  TQS_print_sql_construct(out, q->construct, indent);
  put(out, "%sQuery Type:    %d\n", in, q->query_type);
  put(out, "%sByClause: %s\n", in, TQS_quoted_text(q->by_clause));
  put(out, "%sNum Hints:     %d\n", in, q->num_hints);
  put(out, "%sHints:         %s\n", in, joined(q->hints, q->num_hints).c_str());
  put(out, "%sLogfile:       %s\n", in, TQS_quoted_text(q->logfile_name));
}

void TQS_print_si_stats(FILE* out, const S_INDEX_STATS* s, const char* indent) {
  if (s == nullptr) return;
  const char* in = ind(indent);
  const std::string inner = nested(indent);
  const char* ni = inner.c_str();
  put(out, "%sTable:        %s\n", in, field(s->table_name).c_str());
  put(out, "%sColumn:       %s\n", in, field(s->spatial_column).c_str());
  put(out, "%snSpIdxGrids:  %ld\n", in, static_cast<long>(s->grid_levels));
  // All three levels are printed whatever grid_levels says, so unused ones show the values left in
  // the record. The report version below leaves levels out by grid size instead.
  for (unsigned level = 0; level < 3; ++level) {
    const TQ_GRID_STATS& g = s->levels[level];
    put(out, "%sLevel:        %1u\n", in, level + 1);
    put(out, "%sIndexRecords: %ld\n", ni, static_cast<long>(g.index_records));
    put(out, "%sFeatures:     %ld\n", ni, static_cast<long>(g.features));
    put(out, "%sMax FPG:      %ld\n", ni, static_cast<long>(g.max_features_per_cell));
    put(out, "%sGrid Cells:   %ld\n", ni, static_cast<long>(g.grid_cells));
    put(out, "%sFeasInside:   %ld\n", ni, static_cast<long>(g.features_in_one_cell));
    put(out, "%sGroupCounts:  %6d %6d %6d %6d %6d %6d %6d %6d\n", ni, g.groups[0], g.groups[1],
        g.groups[2], g.groups[3], g.groups[4], g.groups[5], g.groups[6], g.groups[7]);
  }
}

void TQS_print_si_stats_report(FILE* out, const S_INDEX_STATS* s, const double grid_sizes[3],
                               const char* indent) {
  if (s == nullptr || grid_sizes == nullptr) return;
  const char* in = ind(indent);
  // A zero on either side gives 0.00, which avoids a division by zero. For example, 300 grid
  // records over 120 features give 2.50.
  const auto ratio = [](double a, double b) { return a == 0 || b == 0 ? 0.0 : a / b; };
  put(out, "%sTable:        %s\n", in, field(s->table_name).c_str());
  put(out, "%sColumn:       %s\n", in, field(s->spatial_column).c_str());
  put(out, "%snSpIdxGrids:  %ld\n", in, static_cast<long>(s->grid_levels));
  for (unsigned level = 0; level < 3; ++level) {
    // A grid size of 0 marks an unused level, which is skipped completely. The level number
    // printed below still follows the position, so sizes 100, 0, 400 show levels 1 and 3.
    if (grid_sizes[level] == 0) continue;
    const TQ_GRID_STATS& g = s->levels[level];
    put(out, "%sLevel %1u,   Grid Size %0.*g\n", in, level + 1, 15, grid_sizes[level]);
    put(out, "%s%s\n", in, kDashes67);
    put(out, "%s%s %-7d\n", in, "Grid Records:          ", g.index_records);
    put(out, "%s%s %-7d\n", in, "Feature Records:       ", g.features);
    put(out, "%s%s %5.2f\n", in, "Grids/Feature Ratio:   ", ratio(g.index_records, g.features));
    put(out, "%s%s %5.2f\n", in, "Avg. Features per Grid:", ratio(g.index_records, g.grid_cells));
    put(out, "%s%s %-5d\n", in, "Max. Features per Grid:", g.max_features_per_cell);
    // The label contains a percent sign, which is harmless because it is passed as an argument to
    // %s and not as the format itself.
    put(out, "%s%s %5.2f\n", in, "% of Features Wholly Inside 1 Grid:",
        ratio(g.features_in_one_cell, g.features) * 100.0);
    put(out, "%s%s\n", in, kDashes67);
    put(out, "%s%s\n", in, "              Spatial Index Record Count By Group                  ");
    put(out, "%s%s\n", in, "Grids:      <=4    >4    >10    >25    >50    >100   >250   >500   ");
    put(out, "%s%s\n", in, "---------- ------ ------ ------ ------ ------ ------ ------ ------ ");
    put(out, "%sFeatures: %6d %6d %6d %6d %6d %6d %6d %6d \n", in, g.groups[0], g.groups[1],
        g.groups[2], g.groups[3], g.groups[4], g.groups[5], g.groups[6], g.groups[7]);
    // Zero features would divide by zero below, so 1 takes their place; the percentages are then 0
    // as long as the group counts are 0 too.
    const int divisor = g.features == 0 ? 1 : g.features;
    int pct[8];
    for (int k = 0; k < 8; ++k) {
      // The product is formed in 64 bits, since 30,000,000 * 100 does not fit a 32-bit int. The
      // division drops the fraction, so 2 of 3 features show as 66% and a row can add up to less
      // than 100.
      pct[k] = static_cast<int>(static_cast<long long>(g.groups[k]) * 100 / divisor);
    }
    // The doubled signs print one percent sign each, here in a real format string, unlike the
    // label above.
    put(out, "%s%% Total:  %6d%%%6d%%%6d%%%6d%%%6d%%%6d%%%6d%%%6d%% \n", in, pct[0], pct[1],
        pct[2], pct[3], pct[4], pct[5], pct[6], pct[7]);
    put(out, "%s%s\n\n", in, kDashes67);
  }
}

void TQS_print_layer_stats(FILE* out, const LAYER_STATS* s, const char* indent) {
  if (s == nullptr) return;
  const char* in = ind(indent);
  put(out, "%sLayer ID:           %d\n", in, s->layer_id);
  put(out, "%s# NILs:             %d\n", in, s->nil_count);
  put(out, "%s# Points:           %d\n", in, s->point_count);
  put(out, "%s# MultiPoints:      %d\n", in, s->multipoint_count);
  put(out, "%s# Lines:            %d\n", in, s->line_count);
  put(out, "%s# MultiLines:       %d\n", in, s->multiline_count);
  put(out, "%s# SimpleLines:      %d\n", in, s->simple_line_count);
  put(out, "%s# MultiSimpleLines: %d\n", in, s->multi_simple_line_count);
  put(out, "%s# Areas:            %d\n", in, s->area_count);
  put(out, "%s# MultiAreas:       %d\n", in, s->multi_area_count);
  put(out, "%s# Total Features:   %d\n", in, s->total_count);
  put(out, "%sLast Modified:      %s\n", in, date_text(s->last_modified).c_str());
  put(out, "%sMin FID:            %d\n", in, s->min_fid);
  put(out, "%sMax FID:            %d\n", in, s->max_fid);
  put(out, "%sMin Points:         %d\n", in, s->min_points);
  put(out, "%sMax Points:         %d\n", in, s->max_points);
  put(out, "%sMin Area:           %15.5f\n", in, s->min_area);
  put(out, "%sMax Area:           %15.5f\n", in, s->max_area);
  put(out, "%sMin Length:         %15.5f\n", in, s->min_length);
  put(out, "%sMax Length:         %15.5f\n", in, s->max_length);
  put(out, "%sAvg. Points:        %15.5f\n", in, s->average_points);
  put(out, "%sAvg. Area:          %15.5f\n", in, s->average_area);
  put(out, "%sAvg. Length:        %15.5f\n", in, s->average_length);
  put(out, "%sLayer Envelope:\n", in);
  // The temporary string from nested lives until this call returns, so its c_str() can be passed
  // without a named copy.
  TQS_print_envelope(out, &s->envelope, nested(indent).c_str());
}

void TQS_print_layer_locks(FILE* out, const TQ_LAYER_LOCKS* locks, long count, const char* indent) {
  const char* in = ind(indent);
  const std::string inner = nested(indent);
  // Lock records follow each other without an empty line, as the false argument asks; the User
  // Name line marks where the next one starts.
  each(out, locks, count, false, [&](const TQ_LAYER_LOCKS& l) {
    put(out, "%sUser Name:  %s\n", in, field(l.user_name).c_str());
    put(out, "%sLock Type:  %ld\n", in, static_cast<long>(l.lock_type));
    put(out, "%sLock Envelope:\n", in);
    TQS_print_envelope(out, &l.area, inner.c_str());
  });
}

void TQS_print_table_locks(FILE* out, const TQ_TABLE_LOCK* locks, long count, const char* indent) {
  const char* in = ind(indent);
  each(out, locks, count, false, [&](const TQ_TABLE_LOCK& l) {
    put(out, "%sUser Name:  %s\n", in, field(l.user_name).c_str());
    put(out, "%sLock Type:  %ld\n", in, static_cast<long>(l.lock_type));
  });
}

void TQS_print_version_locks(FILE* out, const TQ_VERSION_LOCK* locks, long count,
                             const char* indent) {
  const char* in = ind(indent);
  each(out, locks, count, false, [&](const TQ_VERSION_LOCK& l) {
    put(out, "%sUser Name:  %s\n", in, field(l.user_name).c_str());
    put(out, "%sLock Mode:  %ld\n", in, static_cast<long>(l.lock_mode));
  });
}

void TQS_print_object_locks(FILE* out, const TQ_OBJECTLOCKINFO* locks, long count,
                            const char* indent) {
  const char* in = ind(indent);
  each(out, locks, count, false, [&](const TQ_OBJECTLOCKINFO& l) {
    put(out, "%sServer pid:    %ld\n", in, static_cast<long>(l.server_pid));
    put(out, "%sOwner:         %s\n", in, field(l.owner).c_str());
    put(out, "%sObject Id:     %ld\n", in, static_cast<long>(l.object_id));
    put(out, "%sObject Type:   %ld\n", in, static_cast<long>(l.object_type));
    // The name and the number are printed together because several ids share the name Other.
    put(out, "%sApplication:   %s (%ld)\n", in, TQS_application_name(l.application_id),
        static_cast<long>(l.application_id));
    put(out, "%sLock Type:     %d\n", in, l.lock_type);
  });
}

void TQS_print_metadata(FILE* out, const TQ_METADATAINFO* records, long count, const char* indent) {
  const char* in = ind(indent);
  // Metadata records are separated by an empty line, so the true argument matters when a list
  // holds more than one record.
  each(out, records, count, true, [&](const TQ_METADATAINFO& r) {
    put(out, "%sRecord ID:        %d\n", in, r.record_id);
    put(out, "%sObjectName:       %s\n", in, TQS_quoted_text(field(r.object_name).c_str()));
    put(out, "%sObjectOwner:      %s\n", in, TQS_quoted_text(field(r.object_owner).c_str()));
    put(out, "%sObjectType:       %d\n", in, r.object_type);
    put(out, "%sClassName:        %s\n", in, TQS_quoted_text(field(r.class_name).c_str()));
    put(out, "%sProperty:         %s\n", in, TQS_quoted_text(field(r.property).c_str()));
    put(out, "%sValue:            %s\n", in, TQS_quoted_text(field(r.value).c_str()));
    put(out, "%sDescription:      %s\n", in, TQS_quoted_text(field(r.description).c_str()));
    put(out, "%sDate modified:    %s\n", in, date_text(r.modification_date).c_str());
  });
}

void TQS_print_registration(FILE* out, const TQ_REGINFO* records, long count, const char* indent) {
  const char* in = ind(indent);
  each(out, records, count, true, [&](const TQ_REGINFO& r) {
    put(out, "%sDataBaseName:     %s\n", in, field(r.database_name).c_str());
    put(out, "%sOwner:            %s\n", in, field(r.owner).c_str());
    put(out, "%sTableName:        %s\n", in, TQS_quoted_text(field(r.table_name).c_str()));
    put(out, "%sRegistration ID:  %d\n", in, r.registration_id);
    put(out, "%sRowIdColumn:      %s\n", in, TQS_quoted_text(field(r.rowid_column).c_str()));
    const std::int32_t flags = r.object_flags;
    // Who maintains the row id, row locking and the minimum id are printed only for tables with a
    // row id column; without that flag the whole group is left out.
    if ((flags & TQ_REG_ROWID_COLUMN) != 0) {
      // Both formats contain one %s for the indent, so the flag can choose between them without
      // changing the arguments. The row lock line does the same.
      put(out, (flags & TQ_REG_ROWID_BY_VEK) != 0 ? "%sRowIdType:        VEK Maintained \n"
                                                  : "%sRowIdType:        User Maintained \n",
          in);
      put(out, (flags & TQ_REG_ROW_LOCKING) != 0 ? "%sRow Lock:         Enable \n"
                                                 : "%sRow Lock:         Not Enable \n",
          in);
      put(out, "%sMinimum_ID:       %d\n", in, static_cast<int>(r.minimum_id));
    }
    const std::string view = field(r.imv_view_name);
    std::string dependents;
    // The list grows with the flags: a versioned layer table with a view gives "Layer,
    // Multiversion Table, IMV View", and a table with neither flag prints None.
    if ((flags & TQ_REG_LAYER_TABLE) != 0) dependents = "Layer";
    if ((flags & TQ_REG_MULTIVERSION) != 0) {
      if (!dependents.empty()) dependents += ", ";
      dependents += "Multiversion Table";
      // The view counts only for a multiversion table. The name line below repeats both tests, so
      // a name left in the record of another table does not appear.
      if (!view.empty()) dependents += ", IMV View";
    }
    put(out, "%sDependent_Obj:    %s\n", in, dependents.empty() ? "None" : dependents.c_str());
    if ((flags & TQ_REG_MULTIVERSION) != 0 && !view.empty()) {
      put(out, "%sIMVViewName:      %s\n", in, TQS_quoted_text(view.c_str()));
    }
    put(out, "%sRegistrationDate: %s\n", in, date_text(r.registration_date).c_str());
    put(out, "%sPrivileges:       %s\n", in, privileges(r.permissions).c_str());
    put(out, "%sConfigKeyword:    %s\n", in, TQS_quoted_text(field(r.config_keyword).c_str()));
  });
}

void TQS_print_rastercolumn(FILE* out, const TQ_RASCOLINFO* records, long count,
                            const char* indent) {
  const char* in = ind(indent);
  // The column's coordinate reference is not printed here, unlike in the layer and spatial
  // reference dumps.
  each(out, records, count, true, [&](const TQ_RASCOLINFO& r) {
    put(out, "%sDataBaseName:     %s\n", in, field(r.database_name).c_str());
    put(out, "%sOwner:            %s\n", in, field(r.owner).c_str());
    put(out, "%sTableName:        %s\n", in, TQS_quoted_text(field(r.table_name).c_str()));
    put(out, "%sRasterColumn ID:  %d\n", in, r.raster_column_id);
    put(out, "%sRasterColumnName: %s\n", in, TQS_quoted_text(field(r.raster_column).c_str()));
    put(out, "%sCreation Date:    %s\n", in, date_text(r.creation_date).c_str());
    put(out, "%sPrivileges:       %s\n", in, privileges(r.privileges).c_str());
    put(out, "%sConfigKeyword:    %s\n", in, TQS_quoted_text(field(r.config_keyword).c_str()));
  });
}

void TQS_print_rasterband(FILE* out, const TQ_RASBANDINFO* records, long count,
                          const char* indent) {
  const char* in = ind(indent);
  // Only plain values are printed. The statistics and the colour map, which free_band_list
  // releases, are left out, so this dump does not follow those pointers.
  each(out, records, count, true, [&](const TQ_RASBANDINFO& b) {
    put(out, "%sRasterBand ID:    %d\n", in, b.band_id);
    put(out, "%sSequenceNumber:   %d\n", in, b.band_number);
    put(out, "%sBandWidth:        %d\n", in, b.band_width);
    put(out, "%sBandHeight:       %d\n", in, b.band_height);
    put(out, "%sBlockWidth:       %d\n", in, b.tile_width);
    put(out, "%sBlockHeight:      %d\n", in, b.tile_height);
    put(out, "%sRaster ID:        %d\n", in, b.raster_id);
    put(out, "%sRasterColumn ID:  %d\n", in, b.raster_column_id);
    put(out, "%sCreation Date:    %s\n", in, date_text(b.creation_time).c_str());
    put(out, "%sLast Modified:    %s\n", in, date_text(b.modification_time).c_str());
  });
}

void TQS_print_raster(FILE* out, const TQ_RASTERINFO* r, const char* indent) {
  if (r == nullptr) return;
  const char* in = ind(indent);
  put(out, "%sRaster ID:        %d\n", in, r->raster_id);
  put(out, "%sRasterColumn ID:  %d\n", in, r->raster_column_id);
  put(out, "%sDescription:      %s\n", in, TQS_quoted_text(field(r->description).c_str()));
  // A single record does not go through the list helper, so the empty line after it is written
  // here, even when nothing follows.
  std::fputs("\n", out);
}

void TQS_print_rasconstraint(FILE* out, const TQ_RASCONSTRAINT* c, const char* indent) {
  if (c == nullptr) return;
  const char* in = ind(indent);
  put(out, "%sLevel of Detail:  %d\n", in, c->pyramid_level);
  put(out, "%sNumber of Bands:  %d\n", in, c->band_count);
  // The count is printed above even when the band list is null; the loop then runs no round, so
  // the count can stand without numbers.
  for (int k = 0; c->band_numbers != nullptr && k < c->band_count; ++k) {
    // The first band carries the label and the later ones are indented beneath it, one per line.
    // Both formats take the indent and the number.
    put(out, k == 0 ? "%sBand Number:      %d\n" : "%s                  %d\n", in,
        c->band_numbers[k]);
  }
  put(out, "%sMin Column:       %d\n", in, c->min_tile_column);
  put(out, "%sMin Row:          %d\n", in, c->min_tile_row);
  put(out, "%sMax Column:       %d\n", in, c->max_tile_column);
  put(out, "%sMax Row:          %d\n", in, c->max_tile_row);
  std::fputs("\n", out);
}

void TQS_print_state(FILE* out, const TQ_STATEINFO* states, long count, const char* indent) {
  const char* in = ind(indent);
  each(out, states, count, false, [&](const TQ_STATEINFO& s) {
    put(out, "%sState ID:       %d\n", in, s.state_id);
    put(out, "%sOwner:          %s\n", in, field(s.owner).c_str());
    // A closing time of 0 marks an open state. The same test decides further down whether the
    // closing time line appears.
    put(out, "%sStatus:         %s\n", in, s.closing_time != 0 ? "Closed" : "Open");
    put(out, "%sCreationTime:   %s\n", in, date_text(s.creation_time).c_str());
    if (s.closing_time != 0) {
      put(out, "%sClosingTime:    %s\n", in, date_text(s.closing_time).c_str());
    }
    put(out, "%sLineageLength:  %d\n", in, s.lineage_length);
    if (s.lineage == nullptr) {
      put(out, "%sLineage:        <null>\n", in);
      // This leaves the lambda for the current record only; the list goes on with the next state.
      return;
    }
    // The encoded lineage: its byte length, then the ids, each a varLONG. Decoding stops at
    // the byte length, so a lineage whose count claims more ids than it holds stops short.
    std::int32_t bytes = 0;
    // The decoder returns the position after the value it read, or null when it fails. Both the
    // length and the ids are read this way, so the null test has to come before the position is
    // used again.
    const unsigned char* pos = TQS_decode_varLONG(s.lineage, &bytes);
    // The end is counted from the start of the lineage, length field included, and not from the
    // position after that field.
    const unsigned char* end = pos == nullptr ? nullptr : s.lineage + bytes;
    std::string ids;
    for (std::int32_t k = 0; pos != nullptr && k < s.lineage_length && pos < end; ++k) {
      std::int32_t id = 0;
      pos = TQS_decode_varLONG(pos, &id);
      // A failed decode ends the list, but the ids collected so far are still printed.
      if (pos == nullptr) break;
      if (k > 0) ids += ", ";
      ids += std::to_string(id);
    }
    put(out, "%sLineage:        %s\n", in, ids.c_str());
  });
}

void TQS_print_version(FILE* out, const TQ_VERSIONINFO* versions, long count, const char* indent) {
  const char* in = ind(indent);
  each(out, versions, count, false, [&](const TQ_VERSIONINFO& v) {
    put(out, "%sName:           %s\n", in, field(v.name).c_str());
    put(out, "%sOwner:          %s\n", in, field(v.owner).c_str());
    put(out, "%sVersion ID:     %d\n", in, v.version_id);
    // The bits are tested in order, so a status of 3 shows Public; with neither bit set the
    // version is Private.
    put(out, "%sStatus:         %s\n", in,
        (v.status & 1) != 0 ? "Public" : (v.status & 2) != 0 ? "Protected" : "Private");
    put(out, "%sState ID:       %d\n", in, v.state_id);
    put(out, "%sDescription:    %s\n", in, field(v.description).c_str());
    put(out, "%sParent Name:    %s\n", in, field(v.parent_name).c_str());
    put(out, "%sParent Owner:   %s\n", in, field(v.parent_owner).c_str());
    put(out, "%sParent Version ID:%d\n", in, v.parent_version_id);
    put(out, "%sCreation Time:  %s\n", in, date_text(v.creation_time).c_str());
  });
}

void TQS_print_logfile(FILE* out, const TQ_LOGINFO* logs, long count, const char* indent) {
  const char* in = ind(indent);
  each(out, logs, count, false, [&](const TQ_LOGINFO& l) {
    put(out, "%sLogfile name:          %s\n", in, field(l.name).c_str());
    put(out, "%sLogfile ID:            %ld\n", in, static_cast<long>(l.logfile_id));
    // The flags hold independent bits: 5 is a persistent logfile for a layer, 4 a temporary one,
    // and 0 a temporary one for a table.
    put(out, "%sTableOrLayer:          %s\n", in, (l.flags & 4) != 0 ? "LAYER" : "TABLE");
    put(out, "%sTable Name:            %s\n", in, field(l.target_table).c_str());
    put(out, "%sSpatial Column:        %s\n", in, field(l.target_column).c_str());
    put(out, "%sPersistence:           %s\n", in, (l.flags & 1) != 0 ? "PERSISTENT" : "TEMPORARY");
    put(out, "%sSession ID:            %ld\n", in, static_cast<long>(l.session_tag));
  });
}

void TQS_print_index_defs(FILE* out, const TQ_INDEX_DEF* indexes, short count,
                          const char* indent) {
  if (indexes == nullptr || count <= 0) return;
  const char* in = ind(indent);
  for (short k = 0; k < count; ++k) {
    const TQ_INDEX_DEF& d = indexes[k];
    put(out, "%sINDEX :%s\n", in, field(d.index_name).c_str());
    // The outer indent is printed twice to nest these lines, so they move in only as far as the
    // index line itself does; with an empty indent they start in the same column.
    put(out, "%s%sColumns : %s\n", in, in, joined(d.column_names, d.column_count, ",").c_str());
    put(out, "%s%sUnique: %s\n", in, in, d.unique != 0 ? "TRUE" : "FALSE");
    std::string flags;
    // The directions are listed in column order, so the second word belongs to the second name
    // above. A null array leaves the list empty while the names are still shown.
    for (int c = 0; d.ascending != nullptr && c < d.column_count; ++c) {
      if (c > 0) flags += ",";
      flags += d.ascending[c] != 0 ? "TRUE" : "FALSE";
    }
    put(out, "%s%sAscending: %s\n", in, in, flags.c_str());
  }
}

void TQS_print_spatialref(FILE* out, const TQ_SPATIALREFINFO* records, long count,
                          const char* indent) {
  const char* in = ind(indent);
  const std::string inner = nested(indent);
  each(out, records, count, false, [&](const TQ_SPATIALREFINFO& r) {
    put(out, "%sSpatial Ref ID:        %ld\n", in, static_cast<long>(r.srid));
    put(out, "%sDescription:           %s\n", in, field(r.description).c_str());
    put(out, "%sAuthority Name:        %s\n", in, field(r.auth_name).c_str());
    put(out, "%sAuthority SRID:        %ld\n", in, static_cast<long>(r.auth_srid));
    put(out, "%sCoordRef:\n", in);
    // A null reference adds nothing, so the heading above then stands alone.
    TQS_print_coordref(out, r.coordref, inner.c_str());
  });
}

void TQS_print_locator(FILE* out, const TQ_LOCATORINFO* records, long count, const char* indent) {
  const char* in = ind(indent);
  each(out, records, count, true, [&](const TQ_LOCATORINFO& l) {
    put(out, "%sLocator ID:        %d\n", in, l.locator_id);
    put(out, "%sName:              %s\n", in, TQS_quoted_text(field(l.name).c_str()));
    put(out, "%sOwner:             %s\n", in, TQS_quoted_text(field(l.owner).c_str()));
    put(out, "%sCategory           %s\n", in, TQS_quoted_text(field(l.category).c_str()));
    put(out, "%stype:              %s\n", in, TQS_locator_type_name(l.type));
    put(out, "%sDescription:       %s\n", in, TQS_quoted_text(field(l.description).c_str()));
    put(out, "%snum_properties:    %d\n\n", in, l.property_count);
    for (int k = 0; k < l.property_count; ++k) {
      // Names and values are parallel arrays read by the same index. Either may be null as a
      // whole, in which case <null> is shown for that side and the other is still printed.
      const char* name = l.property_names == nullptr ? nullptr : l.property_names[k];
      const char* value = l.property_values == nullptr ? nullptr : l.property_values[k];
      // The name and the value need separate calls: both texts pass through the same thread
      // buffer, so a single call would print one of them twice.
      put(out, "%sProperties:        %s\n", in, TQS_quoted_text(name));
      put(out, "%sValues:            %s\n\n", in, TQS_quoted_text(value));
    }
  });
}

}  // extern "C"
