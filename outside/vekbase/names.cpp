// File names, code-page names, case sensitivity and the loader's allocation calls.
#include "outside/vekbase/vekbase.h"
#include "outside/vekbase/decimal.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

// Builds file names and code-page names in buffers of the caller and gives the loader its
// allocation calls over the C heap. The file-name calls find the parts with folder_end and
// extension_dot, build the whole result in a string and leave through put, which alone checks the
// room. They work on the text only; apart from anameC asking for the working folder, they do not
// look at the disk.
std::atomic<int> g_case_sensitive{1};

int put(const std::string& value, char* out, size_t size) {
  // The size must cover the terminating zero, so "roads" needs 6. As value is a separate string,
  // out may be the very buffer the name came from.
  if (out == nullptr || value.size() + 1 > size) return -1;
  std::memcpy(out, value.c_str(), value.size() + 1);
  return 0;
}

// The position just past the folder part ("/" included), 0 without one.
std::size_t folder_end(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? 0 : slash + 1;
}

// The position of the extension's dot within the last component, npos without one. A leading
// dot (".profile") is part of the name, not an extension.
std::size_t extension_dot(std::string_view name) {
  const std::size_t start = folder_end(name);
  const std::size_t dot = name.rfind('.');
  // In "a.b/c" the dot at 1 lies before the last component, which starts at 4, and so belongs to
  // the folder. In ".profile" both positions are 0.
  if (dot == std::string_view::npos || dot <= start) return std::string_view::npos;
  return dot;
}

}  // namespace

extern "C" {

int setcpgC(const char* name) { return name == nullptr ? -1 : 0; }

int GetCodePageC(char* text, long code_page) {
  if (text == nullptr) return -1;
  std::string name;
  switch (code_page) {
    case 0: name = "none"; break;
    case 65001: name = "UTF-8"; break;
    case 437: case 737: case 850: case 852: case 855: case 857: case 860: case 861: case 862:
    case 863: case 864: case 865: case 866: case 869: case 874:
      name = "OEM " + vekbase::decimal(code_page); break;
    case 1250: case 1251: case 1252: case 1253: case 1254: case 1255: case 1256: case 1257:
    case 1258:
      name = "ANSI " + vekbase::decimal(code_page); break;
    case 28591: case 28592: case 28595: case 28597: case 28599: case 28605:
      // The part number is the distance from 28590, so 28592 gives "ISO-8859-2".
      name = "ISO-8859-" + vekbase::decimal(code_page == 28605 ? 15 : code_page - 28590); break;
    default: name = "Code page " + vekbase::decimal(code_page); break;
  }
  // The longest text is "Code page " with a number of 20 characters, which makes 31 bytes with its
  // zero.
  std::snprintf(text, 32, "%s", name.c_str());
  return 0;
}

int cassenC(int sensitive) {
  g_case_sensitive = sensitive != 0;
  return 0;
}

// A relative name is put behind the working folder as it stands: "." and ".." are not resolved,
// and the file need not exist.
int anameC(const char* name, char* out, size_t size) {
  if (name == nullptr || *name == '\0') return -1;
  if (name[0] == '/') return put(name, out, size);
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) return -1;
  std::string joined = cwd;
  if (joined.empty() || joined.back() != '/') joined += '/';
  return put(joined + name, out, size);
}

int edirC(const char* name, char* out, size_t size) {
  if (name == nullptr) return -1;
  const std::string_view n(name);
  return put(std::string(n.substr(0, folder_end(n))), out, size);
}

int enameC(const char* name, char* out, size_t size) {
  if (name == nullptr) return -1;
  const std::string_view n(name);
  const std::size_t start = folder_end(n);
  const std::size_t dot = extension_dot(n);
  // For "dir/roads.shp" start is 4 and dot is 9, which leaves the five characters "roads".
  return put(std::string(n.substr(start, dot == std::string_view::npos ? n.npos : dot - start)), out, size);
}

int eextndC(const char* name, const char* ext, char* out, size_t size) {
  if (name == nullptr || ext == nullptr) return -1;
  const std::string_view n(name);
  const std::size_t dot = extension_dot(n);
  // Without an extension dot is npos, and the whole name is kept. An empty ext strips the
  // extension, and "dbf" works like ".dbf".
  std::string result(n.substr(0, dot));
  if (*ext != '\0' && *ext != '.') result += '.';
  result += ext;
  return put(result, out, size);
}

// Leading slashes of name are dropped only behind a folder: "a/" and "/b" give "a/b", while an
// empty folder leaves "/b" absolute. An empty name adds no slash.
int ejoinC(const char* folder, const char* name, char* out, size_t size) {
  if (folder == nullptr || name == nullptr) return -1;
  std::string result = folder;
  std::string_view rest(name);
  while (!rest.empty() && rest.front() == '/' && !result.empty()) rest.remove_prefix(1);
  if (!result.empty() && result.back() != '/' && !rest.empty()) result += '/';
  result += rest;
  return put(result, out, size);
}

// Only the bytes A to Z change, whatever the locale, so multi-byte UTF-8 characters stay whole.
void chrlowC(char* text) {
  if (text == nullptr) return;
  for (; *text != '\0'; ++text)
    if (*text >= 'A' && *text <= 'Z') *text = static_cast<char>(*text - 'A' + 'a');
}

// A size of 0 still asks for one byte, so a null result means that the allocation failed.
void* AI_Alloc(size_t size) { return std::calloc(1, size == 0 ? 1 : size); }

// The copy belongs to the caller, who releases it with AI_Free.
char* AI_StrDup(const char* text) {
  if (text == nullptr) return nullptr;
  const std::size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(n));
  if (copy != nullptr) std::memcpy(copy, text, n);
  return copy;
}

void AI_Free(void* memory) { std::free(memory); }

}  // extern "C"
