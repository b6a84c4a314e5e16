// Attribute tables: opening and creating them, field checks, values of a record's row, code
// pages.
#include <iconv.h>
#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "outside/vekshape/shape_internal.h"

namespace vekshape {

// Packs fields without gaps: each offset is the length reached before its field is added. With
// widths 10 and 5, the second field starts 10 bytes after the first and length grows by 15. Fields
// must therefore be added in table order.
void RowLayout::add(const SHAPE_ATTR_FIELD& field) {
  fields.push_back(field);
  offsets.push_back(length);
  length += field.width;
}

// Compares names without regard to case. When names repeat, the first one wins; -1 means no such
// field.
int RowLayout::find(const char* name) const {
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (::strcasecmp(fields[i].name, name) == 0) return static_cast<int>(i);
  return -1;
}

// Maps the table's code page text to a Windows code page number. 0 means none was recognised,
// which to_utf8 treats as a cue to test for UTF-8 and then fall back to 1252.
long code_page_of(const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  if (std::strncmp(text, "LDID/", 5) == 0) {
    // The id after the slash is read as decimal while most labels are hexadecimal, so "LDID/87"
    // matches 0x57 and gives 1252.
    switch (std::atoi(text + 5)) {
      case 1: return 437;
      case 2: return 850;
      case 3: case 0x57: case 0x58: case 0x59: return 1252;
      case 0x64: return 852;
      case 0x65: return 866;
      case 0x66: return 865;
      case 0x67: return 861;
      case 0x6A: return 737;
      case 0x6B: return 857;
      case 0x7D: return 1255;
      case 0x7E: return 1256;
      case 0xC8: return 1250;
      case 0xC9: return 1251;
      case 0xCA: return 1254;
      case 0xCB: return 1253;
      case 0xCC: return 1257;
      default: return 0;
    }
  }
  // Blanks and line ends are dropped and letters raised to capitals, so "utf-8" followed by a line
  // break still matches below.
  std::string t;
  for (const char* p = text; *p != '\0'; ++p)
    if (*p != ' ' && *p != '\r' && *p != '\n' && *p != '\t') t += static_cast<char>(std::toupper(*p));
  if (t == "UTF-8" || t == "UTF8" || t == "65001") return 65001;
  if (t.rfind("ISO-8859-", 0) == 0 || t.rfind("ISO8859-", 0) == 0 || t.rfind("ISO88591", 0) == 0) {
    // The part number follows the last hyphen: "ISO-8859-2" gives 2 and so 28592, the Windows
    // number for that part.
    const int n = std::atoi(t.c_str() + t.rfind('-') + 1);
    return n == 15 ? 28605 : (n > 0 && n < 16 ? 28590 + n : 0);
  }
  // Other names are reduced to the number that starts at their first digit, so "CP1251" and "ANSI
  // 1251" both give 1251.
  std::size_t digits = t.find_first_of("0123456789");
  if (digits == std::string::npos) return 0;
  return std::atol(t.c_str() + digits);
}

namespace {

std::string decimal(long value) {
  char text[24];
  // snprintf returns the number of characters written, which becomes the string's length. 24 bytes
  // hold the longest 64-bit value, 20 characters with its sign, and the terminator.
  return std::string(text, static_cast<std::size_t>(std::snprintf(text, sizeof text, "%ld", value)));
}

bool valid_utf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // The high bits of the lead byte tell how many continuation bytes follow: 0xC3 >> 5 is 6, so
    // one. 9 marks a byte that cannot start a character.
    const std::size_t extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 9;
    // A sequence that runs past the end of the string is refused here, before the loop below would
    // read its missing bytes.
    if (extra == 9 || i + extra >= s.size()) return extra == 0;
    for (std::size_t k = 1; k <= extra; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += extra + 1;
  }
  return true;
}

std::string iconv_name(long code_page) {
  // Turns the 28591 to 28605 range back into the ISO part number, 28592 becoming "ISO-8859-2";
  // other pages take iconv's CP names, such as "CP1252".
  if (code_page >= 28591 && code_page <= 28605) return "ISO-8859-" + decimal(code_page == 28605 ? 15 : code_page - 28590);
  return "CP" + decimal(code_page);
}

}  // namespace

// Never reports failure: when the converter cannot be opened or rejects a byte, the caller gets
// the original bytes back.
std::string to_utf8(const std::string& bytes, long code_page) {
  bool ascii = true;
  for (char c : bytes)
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
  if (ascii || code_page == 65001) return bytes;
  if (code_page == 0) {
    if (valid_utf8(bytes)) return bytes;
    code_page = 1252;  // a table that names no code page and is not UTF-8: Western European
  }
  iconv_t cd = ::iconv_open("UTF-8", iconv_name(code_page).c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return bytes;
  // A UTF-8 character takes at most four bytes, so four per input byte leaves room for text in a
  // single-byte page.
  std::string out(bytes.size() * 4 + 4, '\0');
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  char* put = out.data();
  std::size_t out_left = out.size();
  const std::size_t done = ::iconv(cd, &in, &in_left, &put, &out_left);
  ::iconv_close(cd);
  // One byte that cannot be converted discards the partial output, so the result is not half
  // converted.
  if (done == static_cast<std::size_t>(-1)) return bytes;
  // iconv lowers out_left as it writes, so the difference is the number of bytes produced.
  out.resize(out.size() - out_left);
  return out;
}

}  // namespace vekshape

namespace {

std::string trim(std::string s) {
  const std::size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  const std::size_t e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

}  // namespace

extern "C" {

int ShapeAttribute_Open(SHAPE_FILE* handle) {
  auto* file = reinterpret_cast<vekshape::File*>(handle);
  if (file == nullptr) return vekshape::fail(SHAPE_E_ARGUMENT);
  // A second call keeps the table and layout already attached to the handle.
  if (file->dbf != nullptr) return vekshape::succeed();
  const std::string name = vekshape::existing_part(file->base, ".dbf");
  if (name.empty()) return vekshape::fail(SHAPE_E_OPEN);
  DBFHandle dbf = DBFOpenLL(name.c_str(), file->mode == 1 ? "rb" : "rb+", vekshape::quiet_hooks());
  if (dbf == nullptr) return vekshape::fail(SHAPE_E_FORMAT);
  auto layout = std::make_shared<vekshape::RowLayout>();
  const int count = DBFGetFieldCount(dbf);
  for (int i = 0; i < count; ++i) {
    SHAPE_ATTR_FIELD field{};
    int width = 0;
    int decimals = 0;
    DBFGetFieldInfo(dbf, i, field.name, &width, &decimals);
    // The native type letter is kept because reading, checking and converting values all switch on
    // it.
    field.type = DBFGetNativeFieldType(dbf, i);
    field.width = static_cast<unsigned char>(width);
    field.decimals = static_cast<unsigned char>(decimals);
    layout->add(field);
  }
  // Values are later cut from the raw row by these offsets. If the widths do not add up to the
  // record length the table declares, the offsets would point at the wrong bytes, so the table is
  // refused.
  if (layout->length != dbf->nRecordLength) {
    DBFClose(dbf);
    return vekshape::fail(SHAPE_E_FORMAT);
  }
  layout->code_page = vekshape::code_page_of(DBFGetCodePage(dbf));
  // The handle is changed only after every check has passed, so a failed open leaves it as it was.
  file->dbf = dbf;
  file->layout = std::move(layout);
  return vekshape::succeed();
}

// Returns 1 for a usable definition and 0 otherwise; the second argument is ignored.
int ShapeAttribute_Verify(const SHAPE_ATTR_FIELD* field, int) {
  if (field == nullptr) return 0;
  const std::size_t length = strnlen(field->name, sizeof field->name);
  // A DBF field name has 11 bytes including its terminator, hence ten characters at most.
  if (length == 0 || length > 10) return 0;
  for (std::size_t i = 0; i < length; ++i)
    if (static_cast<unsigned char>(field->name[i]) <= ' ') return 0;
  switch (field->type) {
    case 'C': return field->width >= 1 && field->width <= 254 && field->decimals == 0;
    case 'N':
    case 'F':
      // A fraction needs room for the point and one digit before it: width 5 allows 3 decimals, as
      // in 1.234, but not 4.
      return field->width >= 1 && field->width <= 20 &&
             (field->decimals == 0 || field->decimals + 2 <= field->width);
    case 'D': return field->width == 8 && field->decimals == 0;
    case 'L': return field->width == 1 && field->decimals == 0;
    default: return 0;
  }
}

int ShapeAttribute_Create(SHAPE_FILE* handle, long count, const SHAPE_ATTR_FIELD* fields, int) {
  auto* file = reinterpret_cast<vekshape::File*>(handle);
  if (file == nullptr || count < 0 || (count > 0 && fields == nullptr)) return vekshape::fail(SHAPE_E_ARGUMENT);
  if (file->mode != 3) return vekshape::fail(SHAPE_E_ARGUMENT);
  // All definitions are checked before an existing table is closed and replaced, so a bad one
  // costs no data.
  for (long i = 0; i < count; ++i)
    if (!ShapeAttribute_Verify(&fields[i], 2)) return vekshape::fail(SHAPE_E_FIELD_WRITE);
  if (file->dbf != nullptr) {
    DBFClose(file->dbf);
    file->dbf = nullptr;
  }
  const std::string name = file->base + ".dbf";
  DBFHandle dbf = DBFCreateLL(name.c_str(), "UTF-8", vekshape::quiet_hooks());
  if (dbf == nullptr) return vekshape::fail(SHAPE_E_OPEN);
  auto layout = std::make_shared<vekshape::RowLayout>();
  // Must agree with the code page given to DBFCreateLL above, since convert_row decides by this
  // value whether to convert text to UTF-8.
  layout->code_page = 65001;
  for (long i = 0; i < count; ++i) {
    SHAPE_ATTR_FIELD field = fields[i];
    field.name[10] = '\0';
    if (DBFAddNativeFieldType(dbf, field.name, field.type, field.width, field.decimals) < 0) {
      DBFClose(dbf);
      return vekshape::fail(SHAPE_E_FIELD_WRITE);
    }
    layout->add(field);
  }
  file->dbf = dbf;
  file->layout = std::move(layout);
  return vekshape::succeed();
}

// Field numbers start at 1. An empty or unreadable value is reported as SHAPE_E_NULL_VALUE, with
// the type already filled in.
int ShapeAttribute_GetColumn(const SHAPE_RECORD* shape, long field, SHAPE_ATTR_VALUE* value) {
  if (shape == nullptr || shape->internal == nullptr || value == nullptr) return vekshape::fail(SHAPE_E_ARGUMENT);
  const vekshape::RecordData& d = vekshape::data(*shape);
  if (d.layout == nullptr) return vekshape::fail(SHAPE_E_NO_ATTRIBUTES);
  if (field < 1 || field > static_cast<long>(d.layout->fields.size())) return vekshape::fail(SHAPE_E_FIELD);
  const std::size_t i = static_cast<std::size_t>(field - 1);
  const SHAPE_ATTR_FIELD& f = d.layout->fields[i];
  // Clearing comes before the null checks, so a failed read leaves no value from an earlier call.
  std::memset(value, 0, sizeof *value);
  value->type = f.type;
  if (d.row.size() < static_cast<std::size_t>(d.layout->length)) return vekshape::fail(SHAPE_E_NULL_VALUE);
  const std::string raw = d.row.substr(static_cast<std::size_t>(d.layout->offsets[i]), f.width);
  const std::string text = trim(raw);
  switch (f.type) {
    case 'C': {
      // Only trailing spaces are padding; leading ones belong to the text, which is why raw is
      // used here and not the trimmed copy.
      std::string kept = raw.substr(0, raw.find_last_not_of(' ') == std::string::npos ? 0 : raw.find_last_not_of(' ') + 1);
      kept = kept.substr(0, kept.find('\0'));
      if (kept.empty()) return vekshape::fail(SHAPE_E_NULL_VALUE);
      const std::string utf8 = vekshape::to_utf8(kept, d.layout->code_page);
      std::snprintf(value->text, sizeof value->text, "%s", utf8.c_str());
      return vekshape::succeed();
    }
    case 'N':
    case 'F': {
      // Asterisks are the NULL form that convert_row writes for numbers.
      if (text.empty() || text[0] == '*') return vekshape::fail(SHAPE_E_NULL_VALUE);
      char* end = nullptr;
      // strtod sets errno on a range error but does not clear it, so an old ERANGE would otherwise
      // reject a good number.
      errno = 0;
      const double v = std::strtod(text.c_str(), &end);
      // The whole text must be a number: "12a" stops at the letter and counts as null.
      if (end == text.c_str() || *end != '\0' || errno == ERANGE) return vekshape::fail(SHAPE_E_NULL_VALUE);
      value->number = v;
      std::snprintf(value->text, sizeof value->text, "%s", text.c_str());
      return vekshape::succeed();
    }
    case 'D': {
      if (text.empty() || text == "00000000") return vekshape::fail(SHAPE_E_NULL_VALUE);
      if (text.size() != 8 || text.find_first_not_of("0123456789") != std::string::npos)
        return vekshape::fail(SHAPE_E_NULL_VALUE);
      // Dates are stored as year, month, day: "20240315" splits into 2024, 3 and 15.
      value->year = std::atoi(text.substr(0, 4).c_str());
      value->month = std::atoi(text.substr(4, 2).c_str());
      value->day = std::atoi(text.substr(6, 2).c_str());
      if (value->month < 1 || value->month > 12 || value->day < 1 || value->day > 31)
        return vekshape::fail(SHAPE_E_NULL_VALUE);
      std::snprintf(value->text, sizeof value->text, "%s", text.c_str());
      return vekshape::succeed();
    }
    case 'L': {
      if (text.empty()) return vekshape::fail(SHAPE_E_NULL_VALUE);
      switch (text[0]) {
        case 'T': case 't': case 'Y': case 'y': value->logical = 1; break;
        case 'F': case 'f': case 'N': case 'n': value->logical = 0; break;
        // An unknown logical succeeds with 2, so a logical that convert_row filled with '?' reads
        // back as 2, not as a null value.
        case '?': value->logical = 2; break;
        default: return vekshape::fail(SHAPE_E_NULL_VALUE);
      }
      value->text[0] = text[0];
      return vekshape::succeed();
    }
    default:
      return vekshape::fail(SHAPE_E_NULL_VALUE);
  }
}

}  // extern "C"

namespace vekshape {

// The row written for a record into a table of layout `to`: each field from the field of the same
// name in the record's row, else NULL in the form that field type takes.
std::string convert_row(const RecordData& from, const RowLayout& to) {
  // Bytes that no field covers stay spaces.
  std::string row(static_cast<std::size_t>(to.length), ' ');
  for (std::size_t i = 0; i < to.fields.size(); ++i) {
    const SHAPE_ATTR_FIELD& f = to.fields[i];
    const std::size_t at = static_cast<std::size_t>(to.offsets[i]);
    std::string value;
    bool have = false;
    if (from.layout != nullptr && from.row.size() >= static_cast<std::size_t>(from.layout->length)) {
      // The same position is tried first, which spares the name search when both tables have the
      // same field order.
      int source = static_cast<std::size_t>(i) < from.layout->fields.size() &&
                           ::strcasecmp(from.layout->fields[i].name, f.name) == 0
                       ? static_cast<int>(i)
                       : from.layout->find(f.name);
      if (source >= 0) {
        const SHAPE_ATTR_FIELD& s = from.layout->fields[static_cast<std::size_t>(source)];
        value = from.row.substr(static_cast<std::size_t>(from.layout->offsets[static_cast<std::size_t>(source)]), s.width);
        have = true;
        if (f.type == 'C') {
          value = value.substr(0, value.find_last_not_of(' ') == std::string::npos ? 0 : value.find_last_not_of(' ') + 1);
          // Conversion comes before the width check because it can lengthen the text: one accented
          // letter in 1252 becomes two bytes.
          if (to.code_page == 65001) value = to_utf8(value, from.layout->code_page);
          if (value.size() > f.width) {
            // Steps back while the first dropped byte is a continuation byte, so no character is
            // split. For "abcé" in width 4, byte 4 is the second half of é, so the cut moves to 3
            // and "abc" is padded.
            std::size_t cut = f.width;
            while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
            value.resize(cut);
          }
          value.resize(f.width, ' ');
        } else if (s.width != f.width) {
          value = trim(value);
          // A value too long for the new width becomes NULL rather than losing digits: "12345"
          // into width 4 is written as "****". Shorter values are aligned to the right.
          if (value.size() > f.width) have = false;
          else value = std::string(f.width - value.size(), ' ') + value;
        }
      }
    }
    if (!have) {
      switch (f.type) {
        case 'N': case 'F': value.assign(f.width, '*'); break;
        case 'D': value.assign(f.width, '0'); break;
        case 'L': value.assign(f.width, '?'); break;
        default: value.assign(f.width, ' '); break;
      }
    }
    // Each path above leaves value exactly f.width bytes long, so the replacement keeps the row's
    // length and the later offsets valid.
    row.replace(at, f.width, value);
  }
  return row;
}

}  // namespace vekshape
