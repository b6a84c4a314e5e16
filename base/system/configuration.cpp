// The listener's configuration file "valmond.defs" read into TQ_INSTANCE_CONFIG, and the
// small functions that fill or check one path of the record. The hosts own the record and
// use its values; this file only fills it.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "base/system/local_path.h"
#include "vek/tq_instance_config.h"
#include "vek/vek_codes.h"

namespace {

// Builds the configuration record in layers: built-in defaults, then paths from the environment,
// then the lines of the defaults file, which override both. Two tables tie key names to record
// fields, and reading a line and reporting missing keys both walk them. While lines are read, a
// Found record notes which keys gave a usable value, and the warnings are drawn from it
// afterwards. Last, the network block sizes are raised and ordered and the array buffer sizes are
// checked against their limit. The path functions at the end work on one path each and need no
// earlier read.
constexpr size_t kPathMax = TQ_INSTANCE_PATH_LEN - 1;
constexpr size_t kLineMax = 511;
constexpr const char* kDefaultTemp = "/tmp";
// Negative, so that callers can tell it from the positive errno values check_directory also
// returns.
constexpr int kNotUsable = -2;

// Which values a line may store in a numeric key.
enum class Accept { kNonzero, kNonzeroSigned, kZeroOrMore, kAnySigned };

// The member pointer lets one loop fill every numeric field. The accept rule decides both whether
// a minus sign is allowed and which numbers are stored.
struct NumericKey {
  const char* name;
  int32_t TQ_INSTANCE_CONFIG::*field;
  int32_t fallback;
  Accept accept;
};

using C = TQ_INSTANCE_CONFIG;

// An entry's position is also its index in Found::numeric. Names are matched as prefixes and the
// first match wins, so a new key that begins with another key's name must stand before it.
constexpr std::array<NumericKey, 26> kNumeric = {{
    {"CONNECTIONS", &C::maxConnections, 64, Accept::kNonzero},
    {"LOCKS", &C::maxLocks, 10000, Accept::kNonzero},
    {"STATELOCKS", &C::maxStateLocks, 10000, Accept::kNonzero},
    {"MAXTABLELOCKS", &C::maxTableLocks, 10000, Accept::kNonzero},
    {"OBJECTLOCKS", &C::maxObjectLocks, 10000, Accept::kNonzero},
    {"LAYERS", &C::maxLayers, 500, Accept::kNonzero},
    {"REGISTRATIONS", &C::maxRegistrations, 1000, Accept::kNonzero},
    {"RASTERCOLUMNS", &C::maxRasterColumns, 500, Accept::kNonzero},
    {"TIMEOUT", &C::childTimeout, 10, Accept::kNonzero},
    {"MINBUFSIZE", &C::minNetBlockSize, 16384, Accept::kNonzero},
    {"MAXBUFSIZE", &C::maxNetBlockSize, 32768, Accept::kNonzero},
    {"MINBUFOBJECTS", &C::minNetObjCount, 200, Accept::kNonzero},
    {"MAXBLOBSIZE", &C::maxBlobSize, 1000000, Accept::kNonzero},
    {"BLOBMEM", &C::maxMemBlob, 1000000, Accept::kNonzeroSigned},
    {"AUTOCOMMIT", &C::autoCommitFreq, 1000, Accept::kZeroOrMore},
    {"MAXINITIALFEATS", &C::maxInitFeats, 10000, Accept::kNonzeroSigned},
    {"MAXDISTINCT", &C::maxDistinct, 512, Accept::kZeroOrMore},
    {"MAXSTREAMS", &C::maxStreams, 25, Accept::kZeroOrMore},
    {"STREAMPOOLSIZE", &C::streamPoolSize, 3, Accept::kZeroOrMore},
    {"SHAPEPTSBUFSIZE", &C::shapePointBufSize, 400000, Accept::kZeroOrMore},
    {"ATTRBUFSIZE", &C::attributeBufSize, 50000, Accept::kZeroOrMore},
    {"BLOBBUFSIZE", &C::blobBufSize, 30000, Accept::kZeroOrMore},
    {"RASTERBUFSIZE", &C::rasterBufSize, 102400, Accept::kZeroOrMore},
    {"MAXARRAYSIZE", &C::maxArraySize, 100, Accept::kZeroOrMore},
    {"MAXARRAYBYTES", &C::maxArrayBytes, 550000, Accept::kZeroOrMore},
    {"MAXTIMEDIFF", &C::maxTimeDiff, -1, Accept::kAnySigned},
}};

// Must follow the entry whenever keys are added or removed above it; the handling of MAXBUFCOUNT
// depends on it.
constexpr size_t kMinBufObjects = 11;  // index of MINBUFOBJECTS in kNumeric

struct Switch {
  const char* name;
  int32_t TQ_INSTANCE_CONFIG::*field;
};

constexpr std::array<Switch, 3> kSwitches = {{
    {"STATECACHING", &C::stateCaching},
    {"TCPKEEPALIVE", &C::tcpKeepAlive},
    {"READONLY", &C::readOnly},
}};

// What the file gave, for the reports after reading.
struct Found {
  // A flag is set only when a value was stored, so a key whose line was refused is still reported
  // as missing.
  std::array<bool, kNumeric.size()> numeric{};
  std::array<bool, kSwitches.size()> switches{};
  bool temp = false;
  bool logs = false;
  bool maxbufcount = false;  // MINBUFOBJECTS holds a MAXBUFCOUNT value
};

// Stores text into a path field; false (field untouched) when it does not fit.
bool store(char (&field)[TQ_INSTANCE_PATH_LEN], std::string_view text) {
  // kPathMax is one less than the field, which leaves room for the terminator.
  if (text.size() > kPathMax) return false;
  std::memcpy(field, text.data(), text.size());
  field[text.size()] = '\0';
  return true;
}

bool signed_key(Accept a) { return a == Accept::kNonzeroSigned || a == Accept::kAnySigned; }

// numeric_value has already refused a minus sign on unsigned keys, so for kNonzero only zero is
// left to turn away here.
bool accepts(Accept a, int32_t v) {
  switch (a) {
    case Accept::kNonzero:
    case Accept::kNonzeroSigned:
      return v != 0;
    case Accept::kZeroOrMore:
      return v >= 0;
    case Accept::kAnySigned:
      return true;
  }
  return false;
}

// The number of a numeric key's line: the first run of digits after the name, negative when a
// '-' stands before it and the key takes a sign. nullopt when nothing is to be stored.
std::optional<int32_t> numeric_value(std::string_view rest, const char* name, Accept accept,
                                     bool quiet) {
  // Whatever stands between name and digits is skipped, and reading stops at the first non-digit:
  // "LOCKS = 200 rows" gives 200.
  const size_t d = rest.find_first_of("0123456789");
  if (d == std::string_view::npos) return std::nullopt;
  const bool minus = rest.substr(0, d).find('-') != std::string_view::npos;
  if (minus && !signed_key(accept)) {
    // A negative setting of an unsigned key is refused rather than read without its sign.
    if (!quiet) {
      std::fprintf(stderr, "read_configuration: WARNING: negative value for \"%s\" ignored\n",
                   name);
    }
    return std::nullopt;
  }
  int64_t v = 0;
  for (size_t i = d; i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i])); ++i) {
    v = v * 10 + (rest[i] - '0');
    // Stopping here keeps a long run of digits from overflowing int64_t. The limit is one above
    // INT32_MAX because -2147483648 is still a valid int32_t; without the minus sign, 2147483648
    // is refused by the range check below.
    if (v > static_cast<int64_t>(INT32_MAX) + 1) break;
  }
  if (minus) v = -v;
  if (v > INT32_MAX || v < INT32_MIN) {
    if (!quiet) {
      std::fprintf(stderr, "read_configuration: WARNING: value for \"%s\" out of range ignored\n",
                   name);
    }
    return std::nullopt;
  }
  return static_cast<int32_t>(v);
}

// The cast to unsigned char is required, as iscntrl is undefined for negative values. Tabs and the
// carriage return of a CRLF line end count as separators, so "on\r" still reads as "on".
bool word_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u != ' ' && std::iscntrl(u) == 0;
}

// The word after a word key's name: blanks and control characters skipped, then the run up to
// the next blank or control character.
std::string_view word_value(std::string_view rest) {
  // Yields an empty view when nothing but separators follows the name. Other punctuation belongs
  // to the word, so word keys take their value after a blank, not after an equals sign.
  size_t b = 0;
  while (b < rest.size() && !word_char(rest[b])) ++b;
  size_t e = b;
  while (e < rest.size() && word_char(rest[e])) ++e;
  return rest.substr(b, e - b);
}

// Case does not matter, and every word outside these three means off, "1" included.
bool true_word(std::string_view w) {
  std::string lower(w);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "on" || lower == "yes" || lower == "true";
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// Applies one line to the record. The first matching key ends the search even if its value is
// refused, and the field then keeps its earlier value. When a key appears twice, the last accepted
// line wins.
void read_line(std::string_view line, TQ_INSTANCE_CONFIG& config, Found& found, bool quiet) {
  // The cut comes before any matching, so a path value cannot contain a '#'.
  if (const size_t hash = line.find('#'); hash != std::string_view::npos) {
    line = line.substr(0, hash);
  }
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);

  for (size_t k = 0; k < kNumeric.size(); ++k) {
    const NumericKey& key = kNumeric[k];
    if (!starts_with(line, key.name)) continue;
    const auto v = numeric_value(line.substr(std::strlen(key.name)), key.name, key.accept, quiet);
    if (v && accepts(key.accept, *v)) {
      config.*key.field = *v;
      found.numeric[k] = true;
      // The current name overrides a MAXBUFCOUNT value read earlier; together with the check
      // below, it wins in either order of lines.
      if (k == kMinBufObjects) found.maxbufcount = false;
    }
    return;
  }
  if (starts_with(line, "MAXBUFCOUNT")) {
    if (found.numeric[kMinBufObjects]) return;  // the current name wins
    const auto v = numeric_value(line.substr(11), "MAXBUFCOUNT", Accept::kNonzero, quiet);
    if (v && accepts(Accept::kNonzero, *v)) {
      config.minNetObjCount = *v;
      found.maxbufcount = true;
    }
    return;
  }
  for (size_t k = 0; k < kSwitches.size(); ++k) {
    if (!starts_with(line, kSwitches[k].name)) continue;
    const std::string_view w = word_value(line.substr(std::strlen(kSwitches[k].name)));
    if (!w.empty()) {
      // A switch line without a word changes nothing, while any word at all counts as a setting.
      config.*kSwitches[k].field = true_word(w) ? 1 : 0;
      found.switches[k] = true;
    }
    return;
  }
  if (starts_with(line, "TEMP")) {
    // Cleared first, so a TEMP line with no word, or one too long to fit, does not keep the path
    // taken from the environment.
    config.tmpPath[0] = '\0';
    const std::string_view w = word_value(line.substr(4));
    if (w.empty()) return;
    if (store(config.tmpPath, w)) {
      found.temp = true;
    } else if (!quiet) {
      std::fprintf(stderr, "read_configuration: WARNING: TEMP longer than %zu characters\n",
                   kPathMax);
    }
    return;
  }
  if (starts_with(line, "LOGS")) {
    // The text after LOGS is not read; the line only records that the key was present.
    store(config.logPath, "UNUSED");
    found.logs = true;
  }
}

void report_missing(const TQ_INSTANCE_CONFIG& config, const Found& found) {
  // Sets the order of the warnings and which keys get one: TIMEOUT, SHAPEPTSBUFSIZE and
  // BLOBBUFSIZE are not listed, so their defaults apply silently.
  static constexpr std::array<std::string_view, 27> kOrder = {
      "TEMP",         "LOCKS",          "STATELOCKS",    "MAXTABLELOCKS",   "OBJECTLOCKS",
      "LAYERS",       "REGISTRATIONS",  "RASTERCOLUMNS", "ATTRBUFSIZE",     "RASTERBUFSIZE",
      "MAXARRAYSIZE", "CONNECTIONS",    "MINBUFSIZE",    "MAXBUFSIZE",      "MINBUFOBJECTS",
      "MAXBLOBSIZE",  "BLOBMEM",        "AUTOCOMMIT",    "MAXINITIALFEATS", "MAXDISTINCT",
      "MAXSTREAMS",   "STREAMPOOLSIZE", "MAXARRAYBYTES", "STATECACHING",    "TCPKEEPALIVE",
      "READONLY",     "MAXTIMEDIFF"};
  auto missing = [](std::string_view name) {
    std::fprintf(stderr, "WARNING: Parameter \"%.*s\" not found in defaults file!\n",
                 static_cast<int>(name.size()), name.data());
  };
  for (const std::string_view name : kOrder) {
    const std::string n(name);
    if (name == "TEMP") {
      if (found.temp) continue;
      missing(name);
      std::fprintf(stderr, "WARNING: Setting %s to \"%s\"\n", n.c_str(), config.tmpPath);
      continue;
    }
    bool is_switch = false;
    for (size_t k = 0; k < kSwitches.size(); ++k) {
      if (name != kSwitches[k].name) continue;
      is_switch = true;
      if (!found.switches[k]) {
        missing(name);
        std::fprintf(stderr, "WARNING: Setting %s to \"%s\"\n", n.c_str(),
                     name == "STATECACHING" ? "TRUE" : "FALSE");
      }
    }
    if (is_switch) continue;
    for (size_t k = 0; k < kNumeric.size(); ++k) {
      if (name != kNumeric[k].name || found.numeric[k]) continue;
      missing(name);
      // Here the field holds the number from MAXBUFCOUNT, not the default, so the message names
      // that source.
      if (k == kMinBufObjects && found.maxbufcount) {
        std::fprintf(stderr, "WARNING: taking value %d from obsolete parameter \"%s\"\n",
                     config.minNetObjCount, "MAXBUFCOUNT");
      } else {
        std::fprintf(stderr, "WARNING: Setting %s to \"%d\"\n", n.c_str(),
                     config.*kNumeric[k].field);
      }
    }
  }
  // Only a warning; both values stay as read.
  if (config.maxRegistrations < config.maxLayers) {
    std::fprintf(stderr, "WARNING: LAYERS (%d) is larger than REGISTRATIONS (%d)!\n",
                 config.maxLayers, config.maxRegistrations);
    std::fprintf(stderr, "WARNING: Every layer requires a registration number!\n");
  }
}

// Returns 0 when the record is usable, also when the file cannot be opened. The defaults and the
// temp path are set before the home path is looked up, so they are in place even when that step
// fails.
int read_file(TQ_INSTANCE_CONFIG& config, bool quiet) {
  for (const NumericKey& key : kNumeric) config.*key.field = key.fallback;
  config.stateCaching = 1;
  config.tcpKeepAlive = 0;
  config.readOnly = 0;

  bool temp_set = false;
  for (const char* name : {"VEKTMP", "TEMP", "TMP"}) {
    const char* v = std::getenv(name);
    // A value too long for the field is passed over and the next variable is tried; /tmp is the
    // last resort.
    if (v != nullptr && store(config.tmpPath, v)) {
      temp_set = true;
      break;
    }
  }
  if (!temp_set) store(config.tmpPath, kDefaultTemp);

  // The caller may hand in a record whose home path has no terminator; the bounded scan finds that
  // without reading past the field.
  if (strnlen(config.homePath, TQ_INSTANCE_PATH_LEN) == TQ_INSTANCE_PATH_LEN) {
    config.homePath[0] = '\0';  // not a text: treated as empty
  }
  // A home path already in the record takes precedence over VEKHOME.
  if (config.homePath[0] == '\0') {
    const char* home = std::getenv("VEKHOME");
    if (home == nullptr) return TQ_FAILURE;
    if (!store(config.homePath, home)) {
      std::fprintf(stderr, "read_configuration: VEKHOME longer than %zu characters\n", kPathMax);
      config.homePath[0] = '\0';
      return TQ_FAILURE;
    }
  }

  const std::string path = vek::sys::path_join(config.homePath, "etc", "valmond.defs");
  std::ifstream in(path);
  // The size adjustments below are skipped on this way out, which is fine for the defaults: 16384
  // and 32768 are above 4096 and in order.
  if (!in) {
    std::fprintf(stderr, "OPEN: %s\n", std::strerror(errno));
    std::fprintf(stderr, "Warning: Couldn't open %s file.\n", path.c_str());
    std::fprintf(stderr, "Using default values.\n");
    return 0;
  }
  Found found;
  std::string line;
  while (std::getline(in, line)) {
    // Lines hold at most 511 characters; the rest of a longer one is not read.
    if (line.size() > kLineMax) line.resize(kLineMax);
    read_line(line, config, found, quiet);
  }
  in.close();

  if (!quiet) {
    // In quiet mode without a LOGS line the log path is left as the caller had it.
    if (!found.logs) store(config.logPath, "UNUSED");
    report_missing(config, found);
  }
  if (config.minNetBlockSize < 4096) config.minNetBlockSize = 4096;
  // The maximum is raised to 12288, not 4096, and the swap then restores the order. With
  // MINBUFSIZE 16384 and MAXBUFSIZE 2000, the maximum becomes 12288 and the swap leaves 12288 as
  // minimum and 16384 as maximum.
  if (config.maxNetBlockSize < 4096) config.maxNetBlockSize = 12288;
  if (config.maxNetBlockSize < config.minNetBlockSize) {
    std::swap(config.maxNetBlockSize, config.minNetBlockSize);
  }
  if (!quiet) {
    // Added in 64 bits because two int32_t values could overflow. The defaults pass: 400000 +
    // 50000 = 450000, against a limit of 550000. Quiet callers skip this check and get 0.
    const int64_t sum = static_cast<int64_t>(config.shapePointBufSize) + config.attributeBufSize;
    if (sum > config.maxArrayBytes) {
      std::fprintf(stderr, "\nERROR: Invalid array buffer sizes.\n");
      std::fprintf(stderr, "\t Array buffer sizes (%lld) exceed MAXARRAYBYTES(%d).\n",
                   static_cast<long long>(sum), config.maxArrayBytes);
      return TQ_FAILURE;
    }
  }
  return 0;
}

// Returns 0 for a directory that can be read and written, the errno of a failed stat, or
// kNotUsable. The path must be terminated and writable, since a trailing separator is removed in
// the caller's own buffer.
int check_directory(char* path, bool quiet) {
  const size_t n = std::strlen(path);
  // One trailing separator goes; a lone "/" stays the root.
  if (n > 1 && (path[n - 1] == '/' || path[n - 1] == '\\')) path[n - 1] = '\0';
  struct stat st {};
  if (stat(path, &st) != 0) {
    // Saved at once, because the printing that follows may change errno.
    const int err = errno;
    if (!quiet) std::fprintf(stderr, "%s: %s\n", path, std::strerror(err));
    return err;
  }
  if (S_ISDIR(st.st_mode) && access(path, R_OK | W_OK) == 0) return 0;
  if (!quiet) {
    if (!S_ISDIR(st.st_mode)) {
      std::fprintf(stderr, "%s, NOT A DIRECTORY!\n", path);
    } else {
      std::fprintf(stderr, "Insufficient access to %s\n", path);
    }
  }
  return kNotUsable;
}

}  // namespace

extern "C" {

VEK_EXPORT int read_configuration(TQ_INSTANCE_CONFIG* config, int32_t quiet) {
  if (config == nullptr) return TQ_NULL_ARGUMENT;
  // The strings and the file stream can throw, and an exception must not leave through the C
  // interface.
  try {
    return read_file(*config, quiet != 0);
  } catch (...) {
    return TQ_FAILURE;
  }
}

VEK_EXPORT int get_home_path(TQ_INSTANCE_CONFIG* config) {
  if (config == nullptr) return TQ_NULL_ARGUMENT;
  const char* home = std::getenv("VEKHOME");
  // store leaves the field untouched when the text does not fit, so it is cleared here; a failed
  // call never leaves an old home path behind.
  if (home == nullptr || !store(config->homePath, home)) {
    config->homePath[0] = '\0';
    return TQ_FAILURE;
  }
  return 0;
}

VEK_EXPORT int get_log_path(TQ_INSTANCE_CONFIG* config) {
  if (config == nullptr) return TQ_NULL_ARGUMENT;
  store(config->logPath, "UNUSED");
  return 0;
}

VEK_EXPORT int get_tmp_path(TQ_INSTANCE_CONFIG* config) {
  if (config == nullptr) return TQ_NULL_ARGUMENT;
  const char* tmp = std::getenv("VEKTMP");
  // Looks at VEKTMP alone, without the TEMP and TMP fallbacks of read_file. An unset or overlong
  // value still returns 0, with the default stored and a warning printed.
  if (tmp == nullptr || !store(config->tmpPath, tmp)) {
    std::fprintf(stderr, "WARNING: %s: Setting temp directory to  %s\n", "VEKTMP", kDefaultTemp);
    store(config->tmpPath, kDefaultTemp);
  }
  return 0;
}

VEK_EXPORT int validate_path(char* path, int32_t quiet) {
  if (path == nullptr) return TQ_NULL_ARGUMENT;
  return check_directory(path, quiet != 0);
}

VEK_EXPORT int validate_read_only_path(char* path, int32_t quiet) {
  if (path == nullptr) return TQ_NULL_ARGUMENT;
  return check_directory(path, quiet != 0);
}

}  // extern "C"
