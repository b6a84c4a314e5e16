// The column conversion list: definitions parsed in four type domains, read from a file, kept,
// printed.
#include "tools/shp2vek/conv_list.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "vek/tqs_names.h"
#include "vekapi/tq_error.h"

namespace {

// Parses column conversion definitions, keeps them in a growable list keyed by source column name,
// and prints them. conv_list_read_file drives the whole path: each line is split into a source
// name and a definition, col_def_parse turns the definition into an entry with the help of
// col_type_parse, and conv_list_add stores it. All printing and error text passes through two
// replaceable hooks, which with the two suffix switches are process-wide state without locking. A
// list has to go through conv_list_init before entries are added, and conv_list_free releases what
// it owns.
int default_print(FILE* file, const char* text) {
  FILE* out = file != nullptr ? file : stderr;
  std::fputs(text, out);
  return std::fflush(out) == 0 ? 0 : -1;
}

int default_error(FILE* file, int code, const char* text) {
  FILE* out = file != nullptr ? file : stderr;
  char code_text[512];
  if (TQ_error_get_string(code, code_text) != 0) std::snprintf(code_text, sizeof code_text, "%s", "***INVALID_ERROR_CODE***");
  if (text == nullptr || *text == '\0') {
    std::fprintf(out, "Error Code (%d): %s \n", code, code_text);
  } else if (text[0] == '\n') {
    // A leading newline asks for the code on a line of its own with the text below it;
    // conv_list_read_file builds its messages this way.
    std::fprintf(out, "Error Code (%d): %s \n", code, code_text);
    std::fprintf(out, "%s \n", text + 1);
  } else {
    std::fprintf(out, "Error Code (%d): %s  (%s) \n", code, code_text, text);
  }
  return std::fflush(out) == 0 ? 0 : -1;
}

CONV_PRINT_HOOK g_print = default_print;
CONV_ERROR_HOOK g_error = default_error;
// These two switches only affect what col_def_text writes; parsing still accepts and stores both
// keywords when they are off.
bool g_index_suffix = true;
bool g_notnull_suffix = true;

struct TypeWord {
  const char* word;
  int32_t code;
};

// Type words of each domain in the order they are tried; a word matches when it is a
// case-insensitive prefix of one of them. Domain 2's "N..." rule is handled apart.
const std::vector<TypeWord>& words_of(int32_t domain) {
  // The dBASE codes are the ASCII values of the field letters, 67 being 'C', so a parsed type
  // compares directly with a field's type letter.
  static const std::vector<TypeWord> dbase = {{"CHARACTER", 67}, {"CHR", 67}, {"NUMBER", 78}, {"NUMERIC", 78},
                                              {"FLT", 70}, {"FLOAT", 70}, {"DATE", 68}, {"LOGICAL", 76}};
  static const std::vector<TypeWord> info = {{"BINARY", 5}, {"FLT", 6}, {"FLOAT", 6}, {"CHR", 2},
                                             {"CHARACTER", 2}, {"DATE", 1}, {"N", 4}, {"INTEGER", 3}};
  static const std::vector<TypeWord> client = {{"INTEGER", 2}, {"LONG", 2}, {"DBL", 4}, {"DOUBLE", 4},
                                               {"FLT", 3}, {"FLOAT", 3}, {"SMALLINT", 1}, {"SINT", 1},
                                               {"STRING", 5}, {"DATE", 7}, {"BLOB", 6}};
  static const std::vector<TypeWord> generic = {{"INTEGER", 2}, {"LONG", 2}, {"DBL", 4}, {"DOUBLE", 4},
                                                {"FLT", 3}, {"FLOAT", 3}, {"SINT", 1}, {"SMALLINT", 1},
                                                {"STRING", 5}, {"CHARACTER", 5}, {"DATE", 7}, {"BLOB", 6},
                                                {"LOGIGAL", 10}};
  static const std::vector<TypeWord> none;
  switch (domain) {
    case CONV_DOMAIN_DBASE: return dbase;
    case CONV_DOMAIN_INFO: return info;
    case CONV_DOMAIN_CLIENT: return client;
    case CONV_DOMAIN_GENERIC: return generic;
    default: return none;
  }
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ::strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// Brackets, commas and dots separate just as blanks do, so "double(10,2)", "double 10 2" and
// "double 10.2" all split into the same three words.
bool is_separator(char c) {
  return c == ' ' || c == '\t' || c == '.' || c == ',' || c == '(' || c == ')' || c == '\n' || c == '\r';
}

std::vector<std::string> split_words(const char* text) {
  std::vector<std::string> words;
  std::string word;
  for (const char* p = text; *p != '\0'; ++p) {
    if (is_separator(*p)) {
      if (!word.empty()) words.push_back(word), word.clear();
    } else {
      word += *p;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

bool is_comment_start(std::string_view word) { return word.rfind("/*", 0) == 0 || word.rfind('#', 0) == 0; }

// A sign or a letter makes this false, so "-5" is never taken as a width or decimals.
bool all_digits(const std::string& word) {
  return !word.empty() && word.find_first_not_of("0123456789") == std::string::npos;
}

// A width or decimals word: -56 when it does not fit a 32-bit value.
int parse_number(const std::string& word, int32_t* value) {
  // strtol reports overflow through errno and does not clear it on success, so an older value has
  // to be reset first.
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(word.c_str(), &end, 10);
  if (end == word.c_str() || *end != '\0' || errno == ERANGE || v > INT32_MAX) return -56;
  *value = static_cast<int32_t>(v);
  return 0;
}

enum class Keyword { None, NotNull, Null, Index };

// Matches by the start of the word, so "INDEXED" counts as Index and "NULLABLE" as Null.
Keyword keyword_of(const std::string& word) {
  for (const char* k : {"NOT_NULL", "NOTNULL", "!NULL"})
    if (starts_with_nocase(word, k)) return Keyword::NotNull;
  if (starts_with_nocase(word, "NULL")) return Keyword::Null;
  for (const char* k : {"INDEX", "INDX", "IDX"})
    if (starts_with_nocase(word, k)) return Keyword::Index;
  return Keyword::None;
}

int report(FILE* file, int code, const std::string& text) { return g_error(file, code, text.c_str()); }

}  // namespace

int conv_print(FILE* file, const char* format, ...) {
  // Text beyond 511 characters is cut before the hook sees it.
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return g_print(file, buffer);
}

int conv_error(FILE* file, int code, const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return report(file, code, buffer);
}

// Passing null puts the default output back, so a hook can be removed without knowing the previous
// one.
void set_print_hook(CONV_PRINT_HOOK hook) { g_print = hook != nullptr ? hook : default_print; }
void set_error_hook(CONV_ERROR_HOOK hook) { g_error = hook != nullptr ? hook : default_error; }
void set_index_suffix(int on) { g_index_suffix = on != 0; }
void set_notnull_suffix(int on) { g_notnull_suffix = on != 0; }

// Drops the domain's prefix, then returns the code of the first listed word that starts with what
// is left; 0 means no match. Abbreviations therefore depend on list order: in the generic domain
// "D" gives DBL, code 4, and "DA" is needed to reach DATE, code 7.
int32_t col_type_parse(int32_t domain, const char* word) {
  if (word == nullptr || *word == '\0') return 0;
  std::string_view w(word);
  static const char* const prefixes[] = {nullptr, "DB_", "INFO_", "TQ_", "TBL_"};
  if (domain >= 1 && domain <= 4) {
    // The prefix is removed only when something follows it. An empty remainder would count as the
    // start of every word and match the first one.
    if (starts_with_nocase(w, prefixes[domain]) && w.size() > std::strlen(prefixes[domain]))
      w.remove_prefix(std::strlen(prefixes[domain]));
    else if (domain == CONV_DOMAIN_GENERIC && starts_with_nocase(w, "TB_") && w.size() > 3)
      w.remove_prefix(3);
  }
  for (const TypeWord& t : words_of(domain)) {
    if (domain == CONV_DOMAIN_INFO && t.code == 4) {
      // In this domain any word beginning with N is code 4, whatever follows, so the usual prefix
      // comparison is skipped.
      if (std::toupper(static_cast<unsigned char>(w[0])) == 'N') return 4;
      continue;
    }
    if (w.size() <= std::strlen(t.word) && ::strncasecmp(w.data(), t.word, w.size()) == 0) return t.code;
  }
  return 0;
}

// Returns static text that must not be freed. An unset or unknown type still gives printable text,
// with -53 in status, so callers can print without checking.
const char* col_type_name(const COL_CONV_ENTRY* entry, int* status) {
  if (status != nullptr) *status = 0;
  if (entry == nullptr || entry->type == 0) {
    if (status != nullptr) *status = -53;
    return "ColType_NotSet";
  }
  const int32_t t = entry->type;
  const char* name = nullptr;
  switch (entry->domain) {
    case CONV_DOMAIN_DBASE:
      switch (t) {
        case 'B': return "B";
        case 'C': return "C";
        case 'D': return "D";
        case 'F': return "F";
        case 'G': return "G";
        case 'L': return "L";
        case 'M': return "M";
        case 'N': return "N";
        default: name = "dBASE_ColType_Unknown";
      }
      break;
    case CONV_DOMAIN_INFO: {
      static const char* const names[] = {"D", "C", "I", "N", "B", "F"};
      if (t >= 1 && t <= 6) return names[t - 1];
      name = "INFO_ColTyp_Unknown";
      break;
    }
    case CONV_DOMAIN_CLIENT: {
      static const char* const basic[] = {"TQ_SMALLINT", "TQ_INTEGER", "TQ_FLOAT", "TQ_DOUBLE",
                                          "TQ_STRING", "TQ_BLOB", "TQ_DATE", "TQ_SHAPE"};
      static const char* const spatial[] = {"TQ_POINT", "TQ_CURVE", "TQ_LINESTRING", "TQ_SURFACE",
                                            "TQ_POLYGON", "TQ_GEOMETRYCOLLECTION", "TQ_MULTISURFACE",
                                            "TQ_MULTICURVE", "TQ_MULTIPOINT", "TQ_MULTILINESTRING",
                                            "TQ_MULTIPOLYGON", "TQ_GEOMETRY"};
      if (t >= 1 && t <= 8) return basic[t - 1];
      // The spatial codes start at 20, so 21 gives spatial[1], "TQ_CURVE"; codes 9 to 19 have no
      // name here.
      if (t >= 20 && t <= 31) return spatial[t - 20];
      name = "TQ_ColType_Unknown";
      break;
    }
    case CONV_DOMAIN_GENERIC: {
      static const char* const basic[] = {"SMALLINT", "INTEGER", "FLOAT", "DOUBLE", "STRING", "BLOB", "DATE"};
      static const char* const more[] = {"LOGICAL", "DECIMAL", "NUMERIC"};
      if (t >= 1 && t <= 7) return basic[t - 1];
      if (t >= 10 && t <= 12) return more[t - 10];
      name = "Generic_ColType_UnKnown";
      break;
    }
    default:
      name = "TQ_ColType_Unknown";
  }
  if (status != nullptr) *status = -53;
  return name;
}

// Reads "name type width decimals keywords", where everything after the name is optional.
// given_parts ends as words * 10 + parts, with parts 1 for a name, 2 with a type, 3 with a width
// and 4 with decimals. "POP TQ_STRING 25 NotNull" gives 43: four words, three parts. The entry is
// cleared first, so after a failure it may be partly filled.
int col_def_parse(int32_t domain, int32_t loader, const char* text, COL_CONV_ENTRY* entry, int) {
  if (entry == nullptr) return -65;
  int32_t parse_domain = domain;
  if (loader != 0) {
    // Only a nonzero loader lets the caller's domain choose the type words; otherwise the generic
    // ones are used whatever domain was passed.
    if (domain != CONV_DOMAIN_DBASE && domain != CONV_DOMAIN_CLIENT && domain != CONV_DOMAIN_INFO) return -66;
  } else {
    parse_domain = CONV_DOMAIN_GENERIC;
  }
  std::memset(entry, 0, sizeof *entry);
  entry->domain = parse_domain;
  // Marks decimals as not given, since 0 is a valid count.
  entry->decimals = -1;
  entry->nulls_allowed = 1;
  if (text == nullptr) return 0;
  const char* start = text;
  while (*start == ' ' || *start == '\t') ++start;
  if (is_comment_start(start)) {
    // One word and no parts: apply_conv_entry leaves the column alone on seeing this.
    entry->given_parts = 10;
    return 0;
  }
  const std::vector<std::string> words = split_words(text);
  if (words.empty()) return 0;
  std::size_t next = 0;
  // The new name; a quoted one runs on to its closing quote, its words joined by one blank.
  std::string name = words[next++];
  if (name[0] == '"' || name[0] == '\'') {
    const char quote = name[0];
    name.erase(0, 1);
    // The test on empty covers a quote standing alone as a word, where back() would have no
    // character to read.
    while (name.empty() || name.back() != quote) {
      if (next >= words.size()) return -1;  // no closing quote
      name += ' ';
      name += words[next++];
    }
    name.pop_back();
  }
  // Refuses a name that would not fit with its terminator instead of cutting it, since a shortened
  // name could denote another column.
  if (name.empty() || name.size() >= sizeof entry->new_name) return -1;
  std::memcpy(entry->new_name, name.c_str(), name.size() + 1);
  int words_taken = 1;
  int parts = 1;
  std::string held;  // a word that is no type of the domain
  if (next < words.size()) {
    const std::string& word = words[next];
    if (is_comment_start(word)) {
      entry->given_parts = static_cast<int16_t>(words_taken * 10 + parts);
      return 0;
    }
    const int32_t type = col_type_parse(parse_domain, word.c_str());
    ++next;
    if (type != 0) {
      entry->type = type;
      parts = 2;
      ++words_taken;
      // Decimals are looked for only after a width, so a single number is always the width.
      if (next < words.size() && all_digits(words[next])) {
        if (parse_number(words[next], &entry->width) != 0) return -56;
        entry->written_width = entry->width;
        ++next;
        ++words_taken;
        parts = 3;
        if (next < words.size() && all_digits(words[next])) {
          if (parse_number(words[next], &entry->decimals) != 0) return -56;
          ++next;
          ++words_taken;
          parts = 4;
        }
      }
      if (parse_domain == CONV_DOMAIN_INFO && parts >= 3) {
        // Turns the written width into a byte size: a BINARY of width 4 becomes 2 and one of width
        // 5 becomes 4. written_width keeps the number as typed.
        if (type == 5) entry->width = entry->width < 5 ? 2 : 4;
        if (type == 6) entry->width = entry->width < 7 ? 4 : 8;
      }
    } else {
      held = word;
      --next;  // the held word opens the keyword part
    }
  }
  bool null_taken = false;
  bool index_taken = false;
  int keywords = 0;
  while (next < words.size()) {
    const Keyword k = keyword_of(words[next]);
    if (k == Keyword::None) break;
    if (k == Keyword::Index) {
      // A second keyword of the same kind ends the keyword part; the same holds for the null
      // keywords below.
      if (index_taken) break;
      index_taken = true;
      entry->index = 1;
    } else {
      if (null_taken) break;
      null_taken = true;
      entry->nulls_allowed = k == Keyword::NotNull ? 0 : 1;
    }
    ++next;
    ++keywords;
  }
  // The word after the name was neither a type nor a keyword. "POP FOO" fails here, while "POP
  // NotNull" passes and gives 21.
  if (!held.empty() && keywords == 0) return -53;
  words_taken += keywords;
  // Whatever is left over, such as a trailing comment, counts as one word however long it is.
  if (next < words.size()) ++words_taken;
  entry->given_parts = static_cast<int16_t>(words_taken * 10 + parts);
  if (loader != 0 && domain == CONV_DOMAIN_INFO) return -56;
  return 0;
}

// Form 4 gives "POP TQ_DOUBLE(10,2) NotNull" and always includes the name; the other forms give
// "POP,TQ_DOUBLE,10,2,NotNull", with the name only when asked for. The result comes from malloc
// and the caller frees it; null for a null entry or when memory runs out.
char* col_def_text(int with_name, const COL_CONV_ENTRY* entry, int form) {
  if (entry == nullptr) return nullptr;
  const int parts = entry->given_parts % 10;
  std::string text;
  int status = 0;
  if (form == 4) {
    text = entry->new_name;
    if (parts >= 2) {
      text += ' ';
      text += col_type_name(entry, &status);
      if (parts >= 4) text += "(" + std::to_string(entry->width) + "," + std::to_string(entry->decimals) + ")";
      else if (parts >= 3) text += "(" + std::to_string(entry->width) + ")";
    }
    if (entry->nulls_allowed == 0 && g_notnull_suffix) text += " NotNull";
    if (entry->index != 0 && g_index_suffix) text += " Index";
  } else {
    std::vector<std::string> items;
    if (with_name != 0) items.emplace_back(entry->new_name);
    if (parts >= 2) items.emplace_back(col_type_name(entry, &status));
    if (parts >= 3) items.push_back(std::to_string(entry->width));
    if (parts >= 4) items.push_back(std::to_string(entry->decimals));
    if (entry->nulls_allowed == 0 && g_notnull_suffix) items.emplace_back("NotNull");
    if (entry->index != 0 && g_index_suffix) items.emplace_back("Index");
    for (std::size_t i = 0; i < items.size(); ++i) text += (i == 0 ? "" : ",") + items[i];
  }
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// Overwrites the structure without freeing anything, so a list already in use has to go through
// conv_list_free first. A capacity below 1 is raised to 1.
int conv_list_init(COL_CONV_LIST* list, int32_t capacity) {
  if (list == nullptr) return -65;
  std::memset(list, 0, sizeof *list);
  if (capacity < 1) capacity = 1;
  const auto n = static_cast<std::size_t>(capacity);
  list->source_names = static_cast<char**>(std::calloc(n, sizeof(char*)));
  list->entries = static_cast<COL_CONV_ENTRY*>(std::calloc(n, sizeof(COL_CONV_ENTRY)));
  list->names = static_cast<char**>(std::calloc(n, sizeof(char*)));
  if (list->source_names == nullptr || list->entries == nullptr || list->names == nullptr) {
    conv_list_free(list);
    return -13;
  }
  list->capacity = capacity;
  // names[i] points into entries[i] and owns nothing, which is why conv_list_free releases only
  // the array of pointers.
  for (int32_t i = 0; i < capacity; ++i) list->names[i] = list->entries[i].new_name;
  return 0;
}

// Never shrinks. On failure the whole list is freed, including the entries it held, and -13 is
// returned. Pointers into entries or names that were taken earlier are stale after a successful
// growth.
int conv_list_grow(COL_CONV_LIST* list, int32_t capacity) {
  if (list == nullptr) return -65;
  if (capacity <= list->capacity) return 0;
  const auto n = static_cast<std::size_t>(capacity);
  auto* sources = static_cast<char**>(std::realloc(list->source_names, n * sizeof(char*)));
  // Each result is stored at once: a successful realloc has already released the old block, and
  // the cleanup below must free the new one.
  if (sources != nullptr) list->source_names = sources;
  auto* entries = sources == nullptr ? nullptr
                                     : static_cast<COL_CONV_ENTRY*>(std::realloc(list->entries, n * sizeof(COL_CONV_ENTRY)));
  if (entries != nullptr) list->entries = entries;
  auto* names = entries == nullptr ? nullptr : static_cast<char**>(std::realloc(list->names, n * sizeof(char*)));
  if (names == nullptr) {
    conv_list_free(list);
    return -13;
  }
  list->names = names;
  for (int32_t i = list->capacity; i < capacity; ++i) {
    list->source_names[i] = nullptr;
    std::memset(&list->entries[i], 0, sizeof(COL_CONV_ENTRY));
  }
  // The new capacity must be set before the refresh, which runs up to it. The refresh is needed
  // because realloc may have moved the entries that names points into.
  list->capacity = capacity;
  conv_list_refresh_names(list);
  return 0;
}

// Resets pointers and counts, so a second call does nothing harmful; conv_list_read_file relies on
// this when a failed growth has already freed the list.
void conv_list_free(COL_CONV_LIST* list) {
  if (list == nullptr) return;
  if (list->source_names != nullptr)
    for (int32_t i = 0; i < list->count; ++i) std::free(list->source_names[i]);
  std::free(list->source_names);
  std::free(list->entries);
  std::free(list->names);
  list->source_names = nullptr;
  list->entries = nullptr;
  list->names = nullptr;
  list->count = 0;
  list->capacity = 0;
  list->domain = 0;
}

int conv_list_refresh_names(COL_CONV_LIST* list) {
  if (list == nullptr || list->names == nullptr) return -65;
  for (int32_t i = 0; i < list->capacity; ++i) list->names[i] = list->entries[i].new_name;
  return 0;
}

int conv_list_longest_name(const COL_CONV_LIST* list, int32_t* length) {
  if (list == nullptr || length == nullptr) return -65;
  std::size_t longest = 0;
  for (int32_t i = 0; i < list->count; ++i) longest = std::max(longest, std::strlen(list->entries[i].new_name));
  *length = static_cast<int32_t>(longest);
  return 0;
}

// Stores a copy of the entry under a source name compared without regard to case. A repeated name
// replaces the earlier entry in its place, and the first spelling of the source name stays. An
// entry without a new name takes the source name.
int conv_list_add(COL_CONV_LIST* list, const char* source_name, const COL_CONV_ENTRY* entry, int verbose) {
  if (list == nullptr || source_name == nullptr || entry == nullptr) return -65;
  // The source name may have to serve as the new name, so it must fit that buffer too.
  if (std::strlen(source_name) >= sizeof entry->new_name) return -1;
  for (int32_t i = 0; i < list->count; ++i) {
    if (::strcasecmp(list->source_names[i], source_name) != 0) continue;
    conv_print(nullptr, "Duplicate selection column '%s', overwrite earlier column definition. \n", source_name);
    if (verbose != 0) {
      char* before = col_def_text(1, &list->entries[i], 1);
      char* after = col_def_text(1, entry, 1);
      char from[512];
      std::snprintf(from, sizeof from, "\tFrom %s", before != nullptr ? before : "");
      conv_print(nullptr, "%s to %s \n\n", from, after != nullptr ? after : "");
      std::free(before);
      std::free(after);
    }
    list->entries[i] = *entry;
    if (list->entries[i].new_name[0] == '\0')
      std::snprintf(list->entries[i].new_name, sizeof list->entries[i].new_name, "%s", source_name);
    return 0;
  }
  // Room is added ten at a time, so a list that starts at 20 grows to 30 when the 21st entry
  // arrives.
  if (list->count >= list->capacity && conv_list_grow(list, list->capacity + 10) != 0) return -1;
  char* copy = static_cast<char*>(std::malloc(std::strlen(source_name) + 1));
  if (copy == nullptr) return -13;
  std::strcpy(copy, source_name);
  const int32_t i = list->count;
  list->source_names[i] = copy;
  list->entries[i] = *entry;
  if (list->entries[i].new_name[0] == '\0')
    std::snprintf(list->entries[i].new_name, sizeof list->entries[i].new_name, "%s", source_name);
  list->names[i] = list->entries[i].new_name;
  ++list->count;
  return 0;
}

int conv_list_print_entry(const COL_CONV_LIST* list, int32_t index, int mode) {
  if (list == nullptr) return -65;
  if (index < 0 || index >= list->count) return -66;
  const COL_CONV_ENTRY& e = list->entries[index];
  // Mode 3 prints aligned columns with both the effective and the written width; other modes are
  // passed on as the form for col_def_text.
  if (mode == 3) {
    int status = 0;
    return conv_print(nullptr, "%-20s--> %-16s %-12s %4d%4d %2d %s \n", list->source_names[index], e.new_name,
                      col_type_name(&e, &status), e.width, e.written_width, e.decimals,
                      e.nulls_allowed == 0 ? "NOT_NULL" : "");
  }
  char* text = col_def_text(1, &e, mode);
  const int result = conv_print(nullptr, "%s --> %s \n", list->source_names[index], text != nullptr ? text : "");
  std::free(text);
  return result;
}

int conv_list_print(const COL_CONV_LIST* list, int mode) {
  if (list == nullptr) return -65;
  for (int32_t i = 0; i < list->count; ++i) conv_list_print_entry(list, i, mode);
  return 0;
}

namespace {

// An end line: "/*" then blanks or asterisks, or "#" then blanks or "#", then EXIT, END or STOP.
bool is_end_line(const char* line) {
  while (*line == ' ' || *line == '\t') ++line;
  const char* p;
  if (line[0] == '/' && line[1] == '*') {
    p = line + 2;
    while (*p == ' ' || *p == '\t' || *p == '*') ++p;
  } else if (line[0] == '#') {
    p = line + 1;
    while (*p == ' ' || *p == '\t' || *p == '#') ++p;
  } else {
    return false;
  }
  for (const char* word : {"EXIT", "END", "STOP"})
    if (::strncasecmp(p, word, std::strlen(word)) == 0) return true;
  return false;
}

}  // namespace

// The list is initialised here, so the caller passes one that owns nothing. On success the caller
// frees it; on a failure it has already been freed. Any bad line gives up the whole file, and a
// file without entries also gives -1.
int conv_list_read_file(int32_t domain, int32_t loader, const char* file_name, COL_CONV_LIST* list, int verbose) {
  if (file_name == nullptr || list == nullptr) return -65;
  FILE* file = std::fopen(file_name, "r");
  if (file == nullptr) return -79;
  int status = conv_list_init(list, 20);
  if (status != 0) {
    std::fclose(file);
    return status;
  }
  list->domain = domain;
  list->loader = loader;
  char line[1024];
  int number = 0;
  while (std::fgets(line, sizeof line, file) != nullptr) {
    ++number;
    // The rest of an overlong line is skipped, as the next fgets would otherwise take it for a new
    // definition.
    if (std::strchr(line, '\n') == nullptr && !std::feof(file)) {  // longer than a line may be
      int c;
      while ((c = std::fgetc(file)) != EOF && c != '\n') {
      }
    }
    // Tested before the comment check, because end lines are themselves comments and would be
    // skipped. Only the start of the word is compared, so "# ENDING" also stops the reading.
    if (is_end_line(line)) break;
    const char* start = line;
    while (*start == ' ' || *start == '\t') ++start;
    if (is_comment_start(start)) continue;
    char word[1024];
    char rest[1024];
    // With just one word on the line sscanf returns 1 and leaves rest unwritten, so it must
    // already be an empty string.
    rest[0] = '\0';
    if (std::sscanf(line, "%1023s%1023[^\n]", word, rest) < 1) continue;
    TQS_RemoveSpaces(rest);
    COL_CONV_ENTRY entry;
    status = col_def_parse(domain, loader, rest, &entry, verbose);
    if (status != 0) {
      conv_error(nullptr, status, "\nLine%3d: Error in parsing ColDef string.\n  \"%s\" ", number, rest);
      // The detailed code goes into the message only; the caller gets -1 for parse and add errors
      // alike.
      status = -1;
      break;
    }
    status = conv_list_add(list, word, &entry, verbose);
    if (status != 0) {
      conv_error(nullptr, status, "\nLine%3d: Error adding ColDef into ConvList.\n  \"%s\" ", number, rest);
      status = -1;
      break;
    }
  }
  std::fclose(file);
  if (status == 0 && list->count == 0) status = -1;
  if (status != 0) conv_list_free(list);
  return status;
}
