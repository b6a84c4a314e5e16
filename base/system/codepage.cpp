// Code-page set-up: the system's ANSI and OEM pages, the catalogue, the decision whether to
// convert, the byte tables joined through a temporary hash table, and lead-byte tests.
// The converters themselves are in codepage_convert.cpp.
#include "base/system/codepage.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/system/api_entry.h"
#include "base/system/hash_file.h"
#include "base/system/local_path.h"
#include "base/system/temp_files.h"
#include "vek/vek_codes.h"

namespace vek::cp {
namespace {

// An id is a name's position in this list plus one, so "big5" is 1 and "1252", at index 39, is 40.
// The constants below and the 4 tested in CODEPAGE_isleadbyte repeat such positions by hand.
// Inserting or reordering names would shift those ids, so new names belong at the end.
constexpr std::array<std::string_view, 46> kNames = {
    "big5",  "tw_euc", "zh",    "sjis",  "jpn_euc", "ko",     "88591",  "88592",  "88593",  "88594",
    "88595", "88596",  "88597", "88598", "88599",   "885910", "885913", "885915", "roman8", "437",
    "850",   "851",    "852",   "855",   "857",     "860",    "861",    "862",    "863",    "864",
    "865",   "866",    "869",   "708",   "720",     "737",    "775",    "1250",   "1251",   "1252",
    "1253",  "1254",   "1255",  "1256",  "1257",    "1258"};

constexpr int32_t kBig5 = 1;
constexpr int32_t kTwEuc = 2;
constexpr int32_t kZh = 3;
constexpr int32_t kSjis = 4;
constexpr int32_t kJpnEuc = 5;
constexpr int32_t kKo = 6;
constexpr int32_t k88591 = 7;
constexpr int32_t k1252 = 40;

// The catalogue is read as a stream of words grouped in sevens, so line breaks in it carry no
// meaning. The column a caller passes is an index from 0 to 6 into one group.
constexpr size_t kCatalogueWords = 7;
constexpr size_t kCatalogueWordMax = 14;
constexpr size_t kTableWordMax = 15;

// The Taiwanese EUC page is tested first because its id, 2, also lies inside the double-byte range
// 0 to 6. Id 0, which id_of gives for an unknown name, counts as double-byte here.
int32_t kind_of(int32_t id) {
  if (id == kTwEuc) return CODEPAGE_EUC_TW;
  if (id >= 0 && id <= kKo) return CODEPAGE_DOUBLE_BYTE;
  return CODEPAGE_SINGLE_BYTE;
}

// Clearing the whole name and copying at most one byte less than its size keeps it
// zero-terminated; a longer name is cut.
void set_desc(CODEPAGE_DESC& cp, int32_t id, std::string_view name) {
  cp.id = id;
  cp.kind = kind_of(id);
  std::memset(cp.name, 0, sizeof cp.name);
  std::memcpy(cp.name, name.data(), std::min(name.size(), sizeof cp.name - 1));
}

// A code page number from a setting, else the default.
int32_t setting(const char* name, int32_t fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  char* end = nullptr;
  // strtol reports overflow only through errno, so an old value must be cleared first. Trailing
  // characters also reject the setting: "1252x" gives the fallback, as do 0, negative numbers and
  // anything above 65535.
  errno = 0;
  const long n = std::strtol(v, &end, 10);
  if (errno != 0 || *end != '\0' || n <= 0 || n > 65535) return fallback;
  return static_cast<int32_t>(n);
}

// The five Asian pages are matched before ansi is looked at, so they apply to both kinds of
// setting. After them each kind has its own accepted set and its own default: an ANSI 1251 becomes
// id 39, while an ANSI 850 falls back to 1252 and an OEM 1251 to 437.
void from_system_page(CODEPAGE_DESC& cp, int32_t number, bool ansi) {
  switch (number) {
    case 874:
      set_desc(cp, CODEPAGE_ID_TH, "th");
      return;
    case 932:
      set_desc(cp, kSjis, "sjis");
      return;
    case 936:
      set_desc(cp, kZh, "zh");
      return;
    case 949:
      set_desc(cp, kKo, "ko");
      return;
    case 950:
      set_desc(cp, kBig5, "big5");
      return;
    default:
      break;
  }
  const std::string digits = std::to_string(number);
  if (ansi) {
    if (number >= 1250 && number <= 1258) {
      set_desc(cp, id_of(digits), digits);
    } else {
      set_desc(cp, k1252, "1252");
    }
    return;
  }
  // Every number here also appears in kNames as text, so id_of cannot give 0 for it. A page added
  // here needs its name there too.
  static constexpr std::array<int32_t, 18> kOem = {437, 850, 851, 852, 855, 857, 860, 861, 862,
                                                   863, 864, 865, 866, 869, 708, 720, 737, 775};
  if (std::find(kOem.begin(), kOem.end(), number) != kOem.end()) {
    set_desc(cp, id_of(digits), digits);
  } else {
    set_desc(cp, id_of("437"), "437");
  }
}

// The size test comes first because std::equal reads as many characters from b as a holds. The
// casts matter since tolower is undefined for negative char values.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// This reads errno, so it has to be called straight after the failed open, before another library
// call can change it.
void print_open_failure() { std::fprintf(stderr, "OPEN: %s\n", std::strerror(errno)); }

// Looks the peer up in the catalogue. 0 with peer filled (id 0 when no record matches), or
// the catalogue failure code.
int find_peer(std::string_view peer_name, int32_t column, CODEPAGE_DESC& peer) {
  const char* home = std::getenv("VEKHOME");
  if (home == nullptr) return TQ_CODEPAGE_CATALOGUE_ERROR;
  std::ifstream in(sys::path_join(home, "locale", "codepage", "codepage.txt"));
  if (!in) {
    print_open_failure();
    return TQ_CODEPAGE_CATALOGUE_ERROR;
  }
  // Only the id is reset, which is enough for needs_conversion to answer no. A column outside the
  // record therefore ends as "no match" and not as an error, though only once the catalogue has
  // been opened.
  peer.id = 0;
  if (column < 0 || static_cast<size_t>(column) >= kCatalogueWords) return 0;
  std::array<std::string, kCatalogueWords> record;
  size_t filled = 0;
  std::string word;
  while (in >> word) {
    // Words are cut to 14 characters before the comparison, so a peer name longer than that can
    // never match.
    if (word.size() > kCatalogueWordMax) word.resize(kCatalogueWordMax);
    record[filled++] = word;
    // A record is compared only when all seven words are in; an incomplete one at the end of the
    // file is ignored. The first matching record wins, and its first word, whichever column
    // matched, names the page.
    if (filled < kCatalogueWords) continue;
    filled = 0;
    if (iequals(record[static_cast<size_t>(column)], peer_name)) {
      set_desc(peer, id_of(record[0]), record[0]);
      return 0;
    }
  }
  if (in.bad()) return TQ_CODEPAGE_CATALOGUE_ERROR;
  return 0;
}

bool partners(int32_t a, int32_t b) {
  return (a == kBig5 && b == kTwEuc) || (a == kTwEuc && b == kBig5) ||
         (a == kSjis && b == kJpnEuc) || (a == kJpnEuc && b == kSjis);
}

// The peer decides most cases. Chinese zh and Korean peers are never converted, and the other
// multi-byte peers only when the own page is the partner encoding of the same language. 88591 and
// 1252 count as equal, so text between them passes unchanged.
bool needs_conversion(const CODEPAGE_INFO& info) {
  const int32_t own = info.own.id;
  const int32_t peer = info.peer.id;
  if (peer == 0 || peer == own) return false;
  if (peer == kZh || peer == kKo) return false;
  if ((peer == kBig5 || peer == kTwEuc || peer == kSjis || peer == kJpnEuc) &&
      !partners(peer, own)) {
    return false;
  }
  if ((own == k88591 && peer == k1252) || (own == k1252 && peer == k88591)) return false;
  return true;
}

// One table file: entries of two words, byte (2 hex digits) and Unicode value (4 hex digits).
struct TableEntry {
  std::string byte;
  std::string unicode;
};

bool is_hex(std::string_view w, size_t digits) {
  return w.size() == digits && std::all_of(w.begin(), w.end(), [](char c) {
           return std::isxdigit(static_cast<unsigned char>(c)) != 0;
         });
}

// The hash table is searched with the digits as text, so "00E9" and "00e9" must be brought to one
// spelling or equal values would not meet.
std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Reads up to 128 entries; false (after printing) when the file cannot be opened or holds an
// entry that is not two hexadecimal words.
bool read_table_file(const std::string& path, std::vector<TableEntry>& entries) {
  std::ifstream in(path);
  if (!in) {
    print_open_failure();
    return false;
  }
  std::string b;
  std::string u;
  while (entries.size() < 128 && in >> b) {
    // The second word is read inside the test, so a file ending after a lone byte word is reported
    // as a bad entry. The number printed counts from 0.
    if (!(in >> u) || b.size() > kTableWordMax || u.size() > kTableWordMax || !is_hex(b, 2) ||
        !is_hex(u, 4)) {
      std::fprintf(stderr, "build_table: bad entry %zu in %s\n", entries.size(), path.c_str());
      return false;
    }
    entries.push_back({lowered(b), lowered(u)});
  }
  return !in.bad();
}

// A temporary hash table in a new file of the temporary directory.
struct TempTable {
  // Null until the open succeeds, so the destructor closes only a table that exists, on every
  // return path of build_table.
  ht::HTABLE* table = nullptr;
  ~TempTable() {
    if (table != nullptr) ht::htclose(table);
  }
};

}  // namespace

// The comparison is case-sensitive and exact; 0 means unknown, which is why ids start at 1.
int32_t id_of(std::string_view name) {
  const auto* it = std::find(kNames.begin(), kNames.end(), name);
  return it == kNames.end() ? 0 : static_cast<int32_t>(it - kNames.begin()) + 1;
}

// Joins two pages on their Unicode values: b's entries go into the hash table, then each entry of
// a looks up its value there. If entry 105 of a is "e9 00e9" and b holds "82 00e9", table[105]
// becomes 0x82, or 130. The table is left untouched until both files have been read.
bool build_table(const std::string& dir, std::string_view a, std::string_view b,
                 std::array<int32_t, 128>& table) {
  std::vector<TableEntry> b_entries;
  if (!read_table_file(sys::path_join(dir, std::string(b) + ".txt"), b_entries)) return false;

  const std::string temp_dir = sys::temp_directory();
  tqs::UniqueFile file = tqs::create_unique_file(temp_dir, "vek");
  const std::string& path = file.path;
  const int fd = file.descriptor;
  if (fd < 0) {
    std::fprintf(stderr, "build_table: mkstemp in \"%s\" failed: %s\n", temp_dir.c_str(),
                 std::strerror(file.error));
    return false;
  }
  TempTable temp;
  temp.table = ht::htopen_fd(fd, path.c_str(), 0, 4, 6, 180);
  if (temp.table == nullptr) {
    // No TempTable close will follow a failed open, so the new file is removed by hand.
    unlink(path.c_str());
    std::fprintf(stderr, "build_table: cannot make the hash table %s\n", path.c_str());
    return false;
  }
  for (const TableEntry& e : b_entries) {
    // A record is six characters without a terminator: four Unicode digits as the key, then two
    // byte digits. The entry "82 00e9" is stored as "00e982".
    std::array<char, 6> record{};
    std::memcpy(record.data(), e.unicode.data(), 4);
    std::memcpy(record.data() + 4, e.byte.data(), 2);
    // A Unicode value given twice keeps its first byte (the insert finds it present).
    if (ht::htsearch(temp.table, record.data(), ht::kHtInsert) < 0) {
      std::fprintf(stderr, "build_table: the hash table for %.*s is full\n",
                   static_cast<int>(b.size()), b.data());
      return false;
    }
  }

  std::vector<TableEntry> a_entries;
  if (!read_table_file(sys::path_join(dir, std::string(a) + ".txt"), a_entries)) return false;
  // Bytes a short file leaves out have no counterpart.
  table.fill('?');
  for (size_t i = 0; i < a_entries.size(); ++i) {
    std::array<char, 6> record{};
    std::memcpy(record.data(), a_entries[i].unicode.data(), 4);
    // A successful fetch fills the record from the table, so its last two characters, zero before
    // the call, then hold b's byte. The row is the entry's position in a's file; its own byte word
    // is not used.
    if (ht::htsearch(temp.table, record.data(), ht::kHtFetch) > 0) {
      const std::string hex(record.data() + 4, 2);
      table[i] = static_cast<int32_t>(std::strtol(hex.c_str(), nullptr, 16));
    } else {
      table[i] = '?';
    }
  }
  return true;
}

namespace {

// Runs in a fixed order: find the peer, decide on conversion, build tables for a single-byte own
// page, then choose the converters. info.own must be filled beforehand, since the decision and the
// converters both depend on it.
int setup(const char* peer_name, int32_t column, CODEPAGE_INFO& info, bool server) {
  std::string_view peer(peer_name);
  // Only the part after the last dot is looked up, so "xx.88591" is searched as "88591"; a name
  // without a dot is used whole.
  if (const size_t dot = peer.rfind('.'); dot != std::string_view::npos) {
    peer = peer.substr(dot + 1);
  }
  const int found = find_peer(peer, column, info.peer);
  if (found != 0) {
    info.convert = 0;
    return found;
  }
  info.convert = needs_conversion(info) ? 1 : 0;
  if (info.convert == 0) return 0;

  if (info.own.kind == CODEPAGE_SINGLE_BYTE) {
    // VEKHOME cannot be null here, because find_peer has already failed without it.
    const std::string dir = sys::path_join(std::getenv("VEKHOME"), "locale", "codepage");
    // The tables are built in local arrays and copied once all of them succeeded, so a failure
    // leaves those in info as they were. Only the server call builds the reverse direction.
    std::array<int32_t, 128> to_peer{};
    std::array<int32_t, 128> to_native{};
    if (!build_table(dir, info.own.name, info.peer.name, to_peer) ||
        (server && !build_table(dir, info.peer.name, info.own.name, to_native))) {
      info.convert = 0;
      return TQ_CODEPAGE_TABLE_ERROR;
    }
    std::copy(to_peer.begin(), to_peer.end(), info.to_peer_table);
    if (server) std::copy(to_native.begin(), to_native.end(), info.to_native_table);
  }
  // The own page alone selects the pair, and the two directions mirror each other: what a Big5
  // side uses towards its peer, an EUC side uses for its own text.
  switch (info.own.id) {
    case kBig5:
      info.to_peer = big5_to_euctw;
      info.to_native = euctw_to_big5;
      break;
    case kTwEuc:
      info.to_peer = euctw_to_big5;
      info.to_native = big5_to_euctw;
      break;
    case kSjis:
      info.to_peer = sjis_to_eucjp;
      info.to_native = eucjp_to_sjis;
      break;
    case kJpnEuc:
      info.to_peer = eucjp_to_sjis;
      info.to_native = sjis_to_eucjp;
      break;
    default:
      if (info.own.kind != CODEPAGE_SINGLE_BYTE) {
        // A multi-byte own page without converters of its own has nothing to convert with.
        info.convert = 0;
        return 0;
      }
      info.to_peer = table_convert;
      info.to_native = table_convert;
      break;
  }
  return 0;
}

}  // namespace
}  // namespace vek::cp

namespace vek::sys {

// An empty variable counts as unset and the next is tried. The directory is not checked here;
// build_table finds out when it creates its file.
std::string temp_directory() {
  for (const char* name : {"VEKTMP", "TEMP", "TMP"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return v;
  }
  return "/tmp";
}

}  // namespace vek::sys

extern "C" {

VEK_EXPORT void CODEPAGE_get(CODEPAGE_DESC* cp, int32_t ansi) {
  if (cp == nullptr) return;
  if (ansi != 0) {
    vek::cp::from_system_page(*cp, vek::cp::setting("VEKANSICP", 1252), true);
  } else {
    vek::cp::from_system_page(*cp, vek::cp::setting("VEKOEMCP", 437), false);
  }
}

// Unlike CODEPAGE_svrcpginit, this takes the own page from info->own, so the caller has to fill
// that first, for instance with CODEPAGE_get.
VEK_EXPORT int CODEPAGE_valmoncpginit(const char* peer_name, int32_t column, CODEPAGE_INFO* info) {
  if (peer_name == nullptr || info == nullptr) return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_CODEPAGE_TABLE_ERROR, TQ_CODEPAGE_TABLE_ERROR,
                        [&] { return vek::cp::setup(peer_name, column, *info, false); });
}

VEK_EXPORT int CODEPAGE_svrcpginit(const char* peer_name, CODEPAGE_DESC own, int32_t column,
                                   CODEPAGE_INFO* info) {
  if (peer_name == nullptr || info == nullptr) return TQ_NULL_ARGUMENT;
  info->own = own;
  return vek::api_entry(TQ_CODEPAGE_TABLE_ERROR, TQ_CODEPAGE_TABLE_ERROR,
                        [&] { return vek::cp::setup(peer_name, column, *info, true); });
}

// Without a converter the text stays as it is. The table is passed for every kind of page,
// although setup fills it only for single-byte ones.
VEK_EXPORT void CODEPAGE_tocpg(char* text, int32_t capacity, const CODEPAGE_INFO* info) {
  if (text == nullptr || info == nullptr || info->to_peer == nullptr) return;
  info->to_peer(text, capacity, info->to_peer_table);
}

VEK_EXPORT void CODEPAGE_tonative(char* text, int32_t capacity, const CODEPAGE_INFO* info) {
  if (text == nullptr || info == nullptr || info->to_native == nullptr) return;
  info->to_native(text, capacity, info->to_native_table);
}

// Returns 0 for a byte that stands alone, 1 for a lead byte and 2 for the longer Taiwanese EUC
// form, the only case where next matters.
VEK_EXPORT int CODEPAGE_isleadbyte(const CODEPAGE_DESC* cp, int32_t byte, int32_t next) {
  if (cp == nullptr) return 0;
  // A plain char may arrive sign-extended: -125 becomes 0x83 again through the mask.
  const int32_t b = byte & 0xFF;
  if (b < 0x80 || cp->kind == CODEPAGE_SINGLE_BYTE) return 0;
  if (cp->kind == CODEPAGE_DOUBLE_BYTE) {
    // Id 4 is Shift-JIS, where 0xA0 to 0xDF are single characters: 0xB1 gives 0 but 0x83 gives 1.
    // For the other double-byte pages every byte from 0x80 up leads.
    return cp->id == 4 && b >= 0xA0 && b <= 0xDF ? 0 : 1;
  }
  if (cp->kind == CODEPAGE_EUC_TW) {
    const int32_t n = next & 0xFF;
    return b == 0x8E && (n == 0xA2 || n == 0xAE) ? 2 : 1;
  }
  return 0;
}

}  // extern "C"
