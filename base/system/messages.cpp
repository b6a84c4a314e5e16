// Message catalogues: a file read whole into one block and indexed into error and warning
// entries that point into it. The caller owns the three blocks and frees them with free().
// Also the release record of the library.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/system/dbms_release.h"
#include "base/system/local_path.h"
#include "vek/tqs_messages.h"
#include "vek/vek_codes.h"

namespace {

// Reads a message file found under VEKHOME into one zero-terminated block and records where its
// entries begin, first errors and then warnings. read_message clears the caller's catalogue, load
// finds and reads the file, and index_text walks the block line by line, filling two List arrays
// whose pointers go into the catalogue only once the whole walk has succeeded. Because the entries
// point into the block, it has to outlive both arrays. TQS_get_release stands apart and fills a
// version record from fixed numbers and the text of DB_dbms_get_rev.
constexpr int32_t kErrorStep = 300;
constexpr int32_t kWarningStep = 15;

// A growable list of text positions in malloc'd memory, handed to the caller as it stands.
struct List {
  // The struct has no destructor, so whoever holds a List must free items or hand it on. After a
  // successful init or add, count is below capacity, which makes items[count] writable as an end
  // marker.
  char** items = nullptr;
  int32_t count = 0;
  int32_t capacity = 0;
  int32_t step = 0;

  bool init(int32_t grow_by) {
    step = grow_by;
    capacity = grow_by;
    items = static_cast<char**>(std::malloc(sizeof(char*) * static_cast<size_t>(capacity)));
    return items != nullptr;
  }
  // Stores p; grows when full so the end marker always has room.
  bool add(char* p) {
    // The store needs no check because the previous call left a free slot. With a step of 15, the
    // 15th add brings count to 15, equal to capacity, and the array grows to 30 at once.
    items[count++] = p;
    if (count < capacity) return true;
    auto* grown = static_cast<char**>(
        std::realloc(items, sizeof(char*) * static_cast<size_t>(capacity + step)));
    // A failed realloc leaves the old block in items, so the caller can still free it. The list is
    // then full and has no slot for an end marker.
    if (grown == nullptr) return false;
    items = grown;
    capacity += step;
    return true;
  }
};

// Looks only at the first 80 characters of the line, and stops at its newline, so a heading
// further down the text cannot match here.
bool opens_warnings(const char* line) {
  const char* end = std::strchr(line, '\n');
  const size_t len = end == nullptr ? std::strlen(line) : static_cast<size_t>(end - line);
  return std::string_view(line, len < 80 ? len : 80).find("WARNING MESSAGE") !=
         std::string_view::npos;
}

int index_text(MESSAGE_CATALOGUE& cat, size_t length) {
  // An empty file counts as success: the text block stays in the catalogue while both arrays
  // remain null with counts of 0.
  if (length == 0 || cat.text[0] == '\0') return 0;
  List errors;
  List warnings;
  // If the first init fails the second is not tried; warnings.items is then still null, and free
  // accepts null.
  if (!errors.init(kErrorStep) || !warnings.init(kWarningStep)) {
    std::free(errors.items);
    std::free(warnings.items);
    return TQ_SERVER_OUT_OF_MEMORY;
  }
  List* filling = &errors;
  bool ok = true;
  for (char* line = cat.text; ok && *line != '\0';) {
    if (*line == '#') {
      // Only the first matching heading switches lists. Once warnings are being filled, further
      // lines starting with # are skipped as comments.
      if (filling == &errors && opens_warnings(line)) {
        // The heading becomes the end marker of the errors, so the last error stops before the
        // warnings begin. It is not counted in error_count.
        errors.items[errors.count] = line;
        filling = &warnings;
      }
    } else if (*line != '+' && *line != ' ' && *line != '\n' && *line != '\r') {
      // Lines beginning with +, a space or a line end start no entry; their text stays in the
      // block behind the entry before them.
      ok = filling->add(line);
    }
    char* nl = std::strchr(line, '\n');
    // A last line without a newline moves to the terminator, which ends the loop.
    line = nl == nullptr ? line + std::strlen(line) : nl + 1;
  }
  if (!ok) {
    std::free(errors.items);
    std::free(warnings.items);
    return TQ_SERVER_OUT_OF_MEMORY;
  }
  char* end = cat.text + std::strlen(cat.text);
  filling->items[filling->count] = end;
  // Without a warnings heading the second list is empty, yet it still gets its marker, so both
  // arrays can be read up to items[count] in the same way.
  if (filling == &errors) warnings.items[0] = end;
  cat.errors = errors.items;
  cat.warnings = warnings.items;
  cat.error_count = errors.count;
  cat.warning_count = warnings.count;
  return 0;
}

// Returns 0 or a TQ code. The string work that may throw comes before the file is opened and
// memory is taken, so an exception leaves nothing to release.
int load(const char* name, const char* language, MESSAGE_CATALOGUE& cat) {
  const char* home = std::getenv("VEKHOME");
  if (home == nullptr) {
    std::fprintf(stderr, "Cannot locate VEKHOME\n");
    return TQ_FAILURE;
  }
  const std::string path =
      vek::sys::path_join(home, "locale", "msg", language, std::string(name) + "_error.msg");
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    std::fprintf(stderr, "Error getting file information %s", path.c_str());
    return TQ_MESSAGE_FILE_ERROR;
  }
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) {
    std::fprintf(stderr, "Error opening file %s", path.c_str());
    return TQ_MESSAGE_FILE_ERROR;
  }
  const auto size = static_cast<size_t>(st.st_size);
  // The extra byte holds the terminator, and it also keeps the request above zero for an empty
  // file.
  char* text = static_cast<char*>(std::calloc(size + 1, 1));
  if (text == nullptr) {
    std::fclose(f);
    return TQ_SERVER_OUT_OF_MEMORY;
  }
  const size_t got = std::fread(text, 1, size, f);
  // A short read is an error only if the end of the file was not reached. In text mode on Windows
  // each CR LF pair arrives as one character, so 1000 bytes with 20 such pairs give 980.
  if (got != size && std::feof(f) == 0) {
    std::fprintf(stderr, "error reading file %s\n", path.c_str());
    std::fclose(f);
    std::free(text);
    return TQ_MESSAGE_FILE_ERROR;
  }
  std::fclose(f);
  text[got] = '\0';
  cat.text = text;
  const int indexed = index_text(cat, got);
  // index_text has already freed its own arrays when it fails, so only the text block is left to
  // release.
  if (indexed != 0) {
    std::free(text);
    cat.text = nullptr;
  }
  return indexed;
}

}  // namespace

extern "C" VEK_EXPORT int read_message(const char* name, const char* language,
                                       MESSAGE_CATALOGUE* catalogue) {
  if (name == nullptr || language == nullptr || catalogue == nullptr) return TQ_NULL_ARGUMENT;
  *catalogue = MESSAGE_CATALOGUE{};
  // Building the path can throw, and an exception must not cross the C interface.
  try {
    return load(name, language, *catalogue);
  } catch (...) {
    return TQ_SERVER_OUT_OF_MEMORY;
  }
}

// Returns the length of the description as stored, or 0 for a null record or a formatting failure.
extern "C" VEK_EXPORT int TQS_get_release(RELEASE* release) {
  if (release == nullptr) return 0;
  *release = RELEASE{};
  std::sscanf("8.1.1", "%d.%d.%d", &release->major, &release->minor, &release->bug_fix);
  release->release_number = 81100;
  char text[vek::tqs::kDbmsRevTextSize];
  char build_date[vek::tqs::kDbmsRevTextSize];
  char build_number[vek::tqs::kDbmsRevTextSize];
  DB_dbms_get_rev(text, build_date, build_number);
  // The build number is printed before the build date, although the call above delivers them the
  // other way round. snprintf cuts a long text to fit and returns the uncut length, which is why
  // the result is measured again with strlen.
  const int n = std::snprintf(release->description, sizeof release->description, "%s %s %s",
                              text, build_number, build_date);
  if (n < 0) return 0;
  return static_cast<int>(std::strlen(release->description));
}
