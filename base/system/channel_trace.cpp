// The protocol trace: choosing and opening a channel's numbered trace file, its header,
// and the entries of request codes and values. The channel decides when an entry is due;
// the record bodies are the record dumps.
#include "base/system/channel_trace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <ctime>

#include "base/system/command_names.h"
#include "base/system/paths.h"

namespace vek::ch::trace {

namespace {

// The process switches: set by the last trace opened, cleared when any trace closes.
std::atomic<bool> g_time_stamps{false};
// Shared by every trace in the process, not kept per channel.
std::atomic<bool> g_flush{false};
// Points only at the two constants below, which live as long as the program, so readers need no
// lock or copy.
std::atomic<const char*> g_time_format{nullptr};

constexpr const char kHoursMinutesSeconds[] = "%H:%M:%S";
constexpr const char kMinutesSeconds[] = "%M:%S";

void flush_if_asked(FILE* file) {
  // Without the flush switch, entries wait in the stdio buffer and can be lost if the process
  // dies.
  if (g_flush.load(std::memory_order_relaxed)) std::fflush(file);
}

// The local date and time in the fixed 24-character form, English names whatever the
// locale: "Thu Dec 17 09:35:55 2026".
std::string fixed_local_time() {
  // Own name tables keep the text English, since strftime names would follow the locale.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) return {};
  char text[64];
  // The day is padded to width 3, which supplies its separating space: the 5th prints as two
  // spaces and a 5. The length thus stays 24 for any four-digit year. The unsigned modulo keeps
  // the table index in range whatever the field holds.
  std::snprintf(text, sizeof text, "%.3s %.3s%3d %.2d:%.2d:%.2d %d",
                kDays[static_cast<unsigned>(local.tm_wday) % 7],
                kMonths[static_cast<unsigned>(local.tm_mon) % 12], local.tm_mday,
                local.tm_hour, local.tm_min, local.tm_sec, local.tm_year + 1900);
  return text;
}

// The flags the letters of "VEKINTERCEPT" ask for; sets the process switches they name.
std::uint16_t parse_modes(const char* letters) {
  // An unset or empty variable asks for commands, reads and writes, without times or flushing.
  if (letters == nullptr || *letters == '\0') {
    return CH_TRACE_COMMANDS | CH_TRACE_READS | CH_TRACE_WRITES;
  }
  std::uint16_t flags = 0;
  for (const char* p = letters; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    // A letter given twice sets its flag once.
    switch (std::toupper(c)) {
      case 'C': flags |= CH_TRACE_COMMANDS; break;
      case 'F':
        flags |= CH_TRACE_FLUSH;
        g_flush.store(true);
        break;
      case 'R': flags |= CH_TRACE_READS; break;
      case 'T':
        flags |= CH_TRACE_TIMES;
        // The case of the letter counts only here: "T" stamps hours, minutes and seconds, "t"
        // minutes and seconds. The format is stored before the switch that makes intercept_tag use
        // it.
        g_time_format.store(std::islower(c) != 0 ? kMinutesSeconds : kHoursMinutesSeconds);
        g_time_stamps.store(true);
        break;
      case 'W': flags |= CH_TRACE_WRITES; break;
      default: break;
    }
  }
  // Times and flushing alone would give a trace with no entries, so "t" or "F" on its own also
  // turns commands on.
  if ((flags & (CH_TRACE_READS | CH_TRACE_WRITES | CH_TRACE_COMMANDS)) == 0) {
    flags |= CH_TRACE_COMMANDS;
  }
  return flags;
}

std::string numbered_name(std::string_view base, int number) {
  char digits[16];
  // Pads to at least three digits: 7 gives ".007", while 1000 gives ".1000". The largest int needs
  // 12 bytes with dot and terminator, so the buffer holds any number.
  std::snprintf(digits, sizeof digits, ".%.3d", number);
  return std::string(base) + digits;
}

// Creates path new, readable by its owner alone, and opens it for appending. Null with
// errno set when the path is taken or cannot be made.
FILE* create_new(const std::string& path) {
  // O_CREAT with O_EXCL makes the existence test and the creation one step, so two processes
  // cannot both take the same name. O_CLOEXEC keeps the descriptor out of programs started later.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  FILE* file = ::fdopen(fd, "a+");
  if (file == nullptr) {
    // close may change errno, and the caller decides on it whether to try the next number.
    const int saved = errno;
    ::close(fd);
    errno = saved;
  }
  return file;
}

}  // namespace

// Returns 0 both when a trace was opened and when none was asked for, and *file tells the two
// apart. -1 means a trace was wanted but could not be made; path then holds the last name tried,
// or is empty if the directory was refused.
int intercept_open(FILE** file, std::uint16_t* flags, std::string* path) {
  *file = nullptr;
  *flags = 0;
  path->clear();
  // The switches are process-wide, so settings from an earlier trace would otherwise carry over
  // into this one.
  g_time_stamps.store(false);
  g_flush.store(false);
  g_time_format.store(nullptr);

  const char* location = std::getenv("VEKINTERCEPTLOC");
  if (location == nullptr) return 0;
  if (*location == '\0') {
    std::fputs("VEKINTERCEPTLOC not set.\n", stderr);
    return 0;
  }
  // Read after the location test, so no switch is set when tracing is off.
  const std::uint16_t modes = parse_modes(std::getenv("VEKINTERCEPT"));

  // Either separator ends the directory; without one the file goes to the current one.
  const std::string_view where(location);
  const std::size_t cut = where.find_last_of("/\\");
  std::string directory = "./";
  std::string_view base = where;
  if (cut != std::string_view::npos) {
    // A separator in front alone names the root.
    directory = std::string(where.substr(0, cut == 0 ? 1 : cut));
    base = where.substr(cut + 1);
    struct stat info {};
    // Checked up front to give a clear message. The directory is not created.
    if (::stat(directory.c_str(), &info) != 0) {
      std::fprintf(stderr, "%s not found.\n", directory.c_str());
      return -1;
    }
    if (!S_ISDIR(info.st_mode)) {
      std::fprintf(stderr, "%s is not a directory.\n", directory.c_str());
      return -1;
    }
  }

  // The file is made new: a number that another process took since the directory was
  // listed moves this trace to the next one.
  FILE* opened = nullptr;
  // The listing only suggests a starting number; create_new settles who gets it.
  for (int number = intercept_next_number(directory, base);; ++number) {
    *path = vek::tqs::path_join(directory, numbered_name(base, number));
    opened = create_new(*path);
    // errno has a meaning only after a failed create, which the order of the tests respects. Any
    // error but EEXIST would repeat for every number, so it ends the loop, and the INT_MAX test
    // stops before ++number could overflow.
    if (opened != nullptr || errno != EEXIST || number == INT_MAX) break;
  }
  if (opened == nullptr) {
    // errno is still that of the failed create here; later output calls might change it.
    std::fprintf(stderr, "%s: errno = %d\n", "FOPEN INTERCEPT", errno);
    std::fprintf(stderr, "INTERCEPT FILE: %s\n", path->c_str());
    return -1;
  }
  *file = opened;
  *flags = modes;
  // Comes after the modes are parsed, so the header is itself flushed when flushing was asked for.
  intercept_header(opened, *path, modes);
  return 0;
}

// Finds the highest number in use and returns the next one, so gaps are not refilled: with
// trace.001 and trace.007 present, base "trace" gives 8.
int intercept_next_number(const std::string& directory, std::string_view base) {
  int highest = 0;
  DIR* listing = ::opendir(directory.c_str());
  // An unreadable directory counts as empty. If creating a file there fails as well, the caller
  // reports it.
  if (listing == nullptr) return 1;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name(entry->d_name);
    // At least one character must follow the dot. The size test comes first, which keeps
    // name[base.size()] inside the name.
    if (name.size() <= base.size() + 1 || name.substr(0, base.size()) != base ||
        name[base.size()] != '.') {
      continue;
    }
    long long number = 0;
    bool digits = false;
    for (std::size_t k = base.size() + 1; k < name.size(); ++k) {
      const char c = name[k];
      // Reading stops at the first other character, so "trace.012.old" still counts as number 12.
      if (c < '0' || c > '9') break;
      digits = true;
      number = number * 10 + (c - '0');
      // Past the largest number whose successor still fits: not a trace number.
      if (number >= INT_MAX) break;
    }
    // Requires a digit, so "trace.log" is ignored. The highest accepted value is INT_MAX - 1, and
    // the sum below still fits an int.
    if (digits && number < INT_MAX && number > highest) highest = static_cast<int>(number);
  }
  ::closedir(listing);
  return highest + 1;
}

void intercept_header(FILE* file, std::string_view path, std::uint16_t flags) {
  if (file == nullptr) return;
  std::string mode;
  if ((flags & CH_TRACE_COMMANDS) != 0) mode += "Command Name,";
  if ((flags & CH_TRACE_READS) != 0) mode += " Read,";
  if ((flags & CH_TRACE_WRITES) != 0) mode += " Write,";
  if ((flags & CH_TRACE_TIMES) != 0) mode += " Time,";
  if ((flags & CH_TRACE_FLUSH) != 0) mode += " Flush,";
  // Each part ends in a comma, so the last one is dropped: commands and reads together show as
  // "Command Name, Read". The emptiness test is needed because pop_back on an empty string is
  // undefined.
  if (!mode.empty()) mode.pop_back();
  const std::string shown = path.empty() ? std::string("<null>") : std::string(path);
  std::fprintf(file, "File:  %s\n", shown.c_str());
  std::fprintf(file, "Mode:  %s\n", mode.c_str());
  std::fprintf(file, "Time:  %s\n", fixed_local_time().c_str());
  std::fprintf(file, "%s\n\n", std::string(74, '-').c_str());
  flush_if_asked(file);
}

void intercept_close(FILE* file) {
  if (file != nullptr) std::fclose(file);
  // g_time_format keeps its value, as intercept_tag looks at it only while time stamps are on.
  g_time_stamps.store(false);
  g_flush.store(false);
}

void intercept_line(FILE* file, std::string_view text, std::string_view tag) {
  if (file == nullptr) return;
  std::string line;
  // A line without a tag carries no brackets or time, which is how CH_create writes its extra
  // header lines.
  if (!tag.empty()) {
    line = intercept_tag(tag);
    line += ' ';
  }
  line += text;
  // Only a call with neither tag nor text writes nothing; a tag alone still gives a line.
  if (!line.empty()) {
    line += '\n';
    // The line is built first and written in one call, and fwrite does not interpret percent signs
    // in the text.
    std::fwrite(line.data(), 1, line.size(), file);
  }
  flush_if_asked(file);
}

std::string intercept_tag(std::string_view tag) {
  std::string prefix = "[";
  prefix += tag;
  // Gives "[W]" without time stamps and, for example, "[W 09:35:55]" with them.
  if (g_time_stamps.load(std::memory_order_relaxed)) {
    const char* format = g_time_format.load(std::memory_order_relaxed);
    prefix += ' ';
    // Switch and format are separate atomics, so the switch may be seen on with no format in
    // place. The long form then serves as the default.
    prefix += intercept_time(format == nullptr ? kHoursMinutesSeconds : format);
  }
  prefix += ']';
  return prefix;
}

std::string intercept_time(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  char text[32];
  // The result is empty when the time cannot be had, and the tag then shows a space before its
  // closing bracket.
  if (format == nullptr || localtime_r(&now, &local) == nullptr) return {};
  // format is one of the two time formats of this file.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  if (std::strftime(text, sizeof text, format, &local) == 0) return {};
#pragma GCC diagnostic pop
  return text;
}

void intercept_command(FILE* file, std::int32_t code, std::string_view tag) {
  if (file == nullptr) return;
  const std::string prefix = intercept_tag(tag);
  std::fprintf(file, "%s\n", std::string(40, '=').c_str());
  // The range test protects the index into COMMAND_NAMES. Codes read from a peer arrive here
  // unchecked, and one outside the table is printed as a number.
  if (code >= 0 && code < VEK_COMMAND_COUNT) {
    std::fprintf(file, "%s Command:      %s\n", prefix.c_str(), COMMAND_NAMES[code]);
  } else {
    std::fprintf(file, "%s Command:      Invalid_Command_Code %d\n", prefix.c_str(), code);
  }
  flush_if_asked(file);
}

// Value entries.

namespace {

constexpr const char kIndent[] = "\t";
// Shared by block and blob_seg, so a change affects both kinds of entry.
constexpr long kBytesShown = 25;

const char* yes_no(std::int32_t v) { return v != 0 ? "Yes" : "No"; }

}  // namespace

// The prefix is made once, so the time shown is that of construction: before the transfer for a
// write, after it for a read.
Entry::Entry(FILE* file, std::string_view tag) : file_(file), prefix_(intercept_tag(tag)) {}

Entry::~Entry() {
  // Flushes once per entry, after the last of its lines, instead of after each piece.
  if (file_ != nullptr) flush_if_asked(file_);
}

// Starts the entry: the prefix, then the formatted text. The format must bring its own newline,
// which short_array leaves out to continue on the same line.
void Entry::head(const char* format, ...) {
  if (file_ == nullptr) return;
  // Written with fputs, outside the format, so a percent sign in the prefix is not taken for a
  // conversion.
  std::fputs(prefix_.c_str(), file_);
  va_list args;
  va_start(args, format);
  std::vfprintf(file_, format, args);
  va_end(args);
}

// The cast makes the argument match %ld, since std::int32_t need not be long and a mismatch in a
// variadic call is undefined.
void Entry::long_value(std::int32_t v) { head(" Long:         %ld\n", static_cast<long>(v)); }
void Entry::ulong_value(std::uint32_t v) {
  head(" ULong:        %lu\n", static_cast<unsigned long>(v));
}
void Entry::short_value(std::int16_t v) { head(" Short:        %d\n", v); }
void Entry::float_value(float v) { head(" Float:        %.6f\n", static_cast<double>(v)); }
void Entry::lfloat(double v) { head(" LFloat:       %.12f\n", v); }

void Entry::short_array(std::int16_t n, const std::int16_t* v) {
  head(" ShortArray:   [%d] ", n);
  if (file_ == nullptr) return;
  // Values follow the count on one line, as in "[3] 1, 2, 3". A null array prints the count alone,
  // and the newline below ends the line in either case.
  for (int k = 0; v != nullptr && k < n; ++k) std::fprintf(file_, k == 0 ? "%d" : ", %d", v[k]);
  std::fputc('\n', file_);
}

void Entry::fid_array(const std::int32_t* v, std::int32_t n) {
  head(" FID array:    [%ld]\n", static_cast<long>(n));
  // The heading already ended its line, so a null array can stop here. The values go on a line of
  // their own, which is blank when n is 0.
  if (file_ == nullptr || v == nullptr) return;
  for (std::int32_t k = 0; k < n; ++k) {
    std::fprintf(file_, k == 0 ? "%ld" : ", %ld", static_cast<long>(v[k]));
  }
  std::fputc('\n', file_);
}

void Entry::lfloat_array(const double* v, std::int32_t n) {
  // Same layout as fid_array, with the 12 decimals that lfloat uses.
  head(" LFLOAT array:    [%ld]\n", static_cast<long>(n));
  if (file_ == nullptr || v == nullptr) return;
  for (std::int32_t k = 0; k < n; ++k) std::fprintf(file_, k == 0 ? "%.12f" : ", %.12f", v[k]);
  std::fputc('\n', file_);
}

void Entry::string(const char* text) { head(" String:       %s\n", TQS_quoted_text(text)); }
void Entry::dynamic_string(const char* text) {
  head(" Dynamic_Str:  %s\n", TQS_quoted_text(text));
}

void Entry::date(const TQ_DATETIME* v) {
  char text[32] = "";
  if (v != nullptr) {
    // Value-initialized and filled field by field, so members of std::tm that TQ_DATETIME does not
    // supply stay zero.
    std::tm when{};
    when.tm_sec = v->tm_sec;
    when.tm_min = v->tm_min;
    when.tm_hour = v->tm_hour;
    when.tm_mday = v->tm_mday;
    when.tm_mon = v->tm_mon;
    when.tm_year = v->tm_year;
    when.tm_wday = v->tm_wday;
    when.tm_yday = v->tm_yday;
    when.tm_isdst = v->tm_isdst;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-y2k"
    // A return of 0 means the text did not fit, and the buffer is then unspecified, so it is
    // emptied. Unlike the header's time, %c follows the locale and may differ in length.
    if (std::strftime(text, sizeof text, "%c", &when) == 0) text[0] = '\0';
#pragma GCC diagnostic pop
  }
  head(" Date:         %s\n", text);
}

void Entry::block(const void* data, std::int32_t n) {
  head(" Block:\n");
  if (file_ != nullptr) TQS_print_bytes(file_, data, n, kBytesShown, kIndent);
}

void Entry::blob_seg(const void* data, std::int32_t length, std::int32_t last) {
  head(" Blob_Segment:\n");
  // head tests the file for itself, but the calls below use file_ directly and need their own
  // test.
  if (file_ == nullptr) return;
  TQS_print_bytes(file_, data, length, kBytesShown, kIndent);
  std::fprintf(file_, "\tLast Seg.:\t%s\n", yes_no(last));
}

void Entry::blob_end(std::int32_t total, std::int32_t flush) {
  head(" Blob End:     [%ld]\n", static_cast<long>(total));
  if (file_ != nullptr) std::fprintf(file_, "\tFlush:\t%s\n", yes_no(flush));
}

void Entry::envelope(const ENVELOPE* v) {
  head(" Envelope:\n");
  if (file_ == nullptr || v == nullptr) return;
  // Filled by position, so the order must match the members of TQ_ENVELOPE. The conversion to
  // double lets both envelope types share one dump.
  const TQ_ENVELOPE lines{static_cast<double>(v->minx), static_cast<double>(v->miny),
                          static_cast<double>(v->maxx), static_cast<double>(v->maxy)};
  TQS_print_envelope(file_, &lines, kIndent);
}

void Entry::point3d(const POINT3D* v) {
  head(" Point3D:\n");
  // A null point leaves just the heading in the trace.
  if (file_ == nullptr || v == nullptr) return;
  std::fprintf(file_, "\tX:\t%ld\n", static_cast<long>(v->x));
  std::fprintf(file_, "\tY:\t%ld\n", static_cast<long>(v->y));
  std::fprintf(file_, "\tZ:\t%ld\n", static_cast<long>(v->z));
}

// The entries whose body is one record dump, or a list dump with its count.
#define VEK_TRACE_RECORD(member, type, header, dump) \
  void Entry::member(const type* v) {                \
    head(header);                                    \
    if (file_ != nullptr) dump;                      \
  }
// The pointer comes before the count, both here and in the dump. The header must contain exactly
// one %d, because it is used as the format for n.
#define VEK_TRACE_LIST(member, type, header, dump)        \
  void Entry::member(const type* v, std::int32_t n) {     \
    head(header, static_cast<int>(n));                    \
    if (file_ != nullptr) dump(file_, v, n, kIndent);     \
  }
// The count comes first and is 16-bit. The dump is skipped for a null table or a count of zero or
// less, while the heading still shows the count.
#define VEK_TRACE_TABLE(member, type, header, dump)                          \
  void Entry::member(std::int16_t n, const type* v) {                        \
    head(header, n);                                                         \
    if (file_ != nullptr && n > 0 && v != nullptr) dump(file_, v, n, kIndent); \
  }

// Each line defines one Entry member. The dump is a whole call, as some dumps take a count of 1
// and others none, and its commas do not split the macro argument because they sit inside
// parentheses. The header serves as a format without arguments, so it must not contain a percent
// sign.
VEK_TRACE_RECORD(release, RELEASE, " Release:\n", TQS_print_release(file_, v, kIndent))
VEK_TRACE_RECORD(construct, TQ_SQL_CONSTRUCT, " SQL Construct:\n",
                 TQS_print_sql_construct(file_, v, kIndent))
VEK_TRACE_RECORD(query_info, TQ_QUERYINFO, " Query Info: \n",
                 TQS_print_query_info(file_, v, kIndent))
VEK_TRACE_RECORD(si_stats, S_INDEX_STATS, " Spatial Index Statistics:\n",
                 TQS_print_si_stats(file_, v, kIndent))
VEK_TRACE_RECORD(layer_stats, LAYER_STATS, " Layer Stats:\n",
                 TQS_print_layer_stats(file_, v, kIndent))
VEK_TRACE_RECORD(metadata, TQ_METADATAINFO, " Metadata Record:\n",
                 TQS_print_metadata(file_, v, 1, kIndent))
VEK_TRACE_RECORD(registration, TQ_REGINFO, " Registration:\n",
                 TQS_print_registration(file_, v, 1, kIndent))
VEK_TRACE_RECORD(logfile, TQ_LOGINFO, " Logfile:\n", TQS_print_logfile(file_, v, 1, kIndent))
VEK_TRACE_RECORD(state, TQ_STATEINFO, " State:\n", TQS_print_state(file_, v, 1, kIndent))
VEK_TRACE_RECORD(version, TQ_VERSIONINFO, " Version:\n",
                 TQS_print_version(file_, v, 1, kIndent))
// The locator's entry carries the metadata header, as peers' traces have always shown it.
VEK_TRACE_RECORD(locator, TQ_LOCATORINFO, " Metadata Record:\n",
                 TQS_print_locator(file_, v, 1, kIndent))
VEK_TRACE_RECORD(feature, FEATURE_STRUCT, " Feature:\n", TQS_print_shape(file_, v, kIndent))
VEK_TRACE_RECORD(compressed_feature, TQS_COMP_FEATURE, " Compress_feat:\n",
                 TQS_print_compressed_feature(file_, v, kIndent))
VEK_TRACE_RECORD(coordref, COORDREF, " CoordRef:\n", TQS_print_coordref(file_, v, kIndent))
VEK_TRACE_RECORD(layer, TQ_LAYERINFO, " Layer:\n", TQS_print_layer(file_, v, 1, kIndent))
VEK_TRACE_RECORD(spatialref, TQ_SPATIALREFINFO, " SpatialRef:\n",
                 TQS_print_spatialref(file_, v, 1, kIndent))
VEK_TRACE_RECORD(raster, TQ_RASTERINFO, " Raster:\n", TQS_print_raster(file_, v, kIndent))
VEK_TRACE_RECORD(rasconstraint, TQ_RASCONSTRAINT, " Raster Constraint:\n",
                 TQS_print_rasconstraint(file_, v, kIndent))
VEK_TRACE_RECORD(rastercolumn, TQ_RASCOLINFO, " Raster Column:\n",
                 TQS_print_rastercolumn(file_, v, 1, kIndent))
VEK_TRACE_RECORD(rasterband, TQ_RASBANDINFO, " Raster Band:\n",
                 TQS_print_rasterband(file_, v, 1, kIndent))

VEK_TRACE_LIST(layer_locks, TQ_LAYER_LOCKS, " Layer Locks:  [%d]\n", TQS_print_layer_locks)
VEK_TRACE_LIST(table_locks, TQ_TABLE_LOCK, " Table Locks:  [%d]\n", TQS_print_table_locks)
VEK_TRACE_LIST(version_locks, TQ_VERSION_LOCK, " Version Locks:  [%d]\n",
               TQS_print_version_locks)
VEK_TRACE_LIST(object_locks, TQ_OBJECTLOCKINFO, " Object Locks:  [%d]\n",
               TQS_print_object_locks)
VEK_TRACE_LIST(metadata_list, TQ_METADATAINFO, " Metadata Record List:  [%d]\n",
               TQS_print_metadata)
VEK_TRACE_LIST(registration_list, TQ_REGINFO, " Regist_List:  [%d]\n", TQS_print_registration)
VEK_TRACE_LIST(logfile_list, TQ_LOGINFO, " Logfile_List:  [%d]\n", TQS_print_logfile)
VEK_TRACE_LIST(state_list, TQ_STATEINFO, " StateList:  [%d]\n", TQS_print_state)
VEK_TRACE_LIST(version_list, TQ_VERSIONINFO, " VersionList:  [%d]\n", TQS_print_version)
VEK_TRACE_LIST(locator_list, TQ_LOCATORINFO, " Locator  Record List:  [%d]\n",
               TQS_print_locator)
VEK_TRACE_LIST(layer_list, TQ_LAYERINFO, " Layer List:   [%d]\n", TQS_print_layer)
VEK_TRACE_LIST(spatialref_list, TQ_SPATIALREFINFO, " SpatialRef_List:  [%d]\n",
               TQS_print_spatialref)
VEK_TRACE_LIST(rastercolumn_list, TQ_RASCOLINFO, " Raster Column List:  [%d]\n",
               TQS_print_rastercolumn)
VEK_TRACE_LIST(rasterband_list, TQ_RASBANDINFO, " Raster Band List:  [%d]\n",
               TQS_print_rasterband)

VEK_TRACE_TABLE(column_defs, TQ_COLUMN_DEF, " Col_Defines:  [%d]\n", TQS_print_column_defs)
VEK_TRACE_TABLE(input_desc, TQ_INPUT_DESC, " Col_Defines:  [%d]\n", TQS_print_input_desc)
VEK_TRACE_TABLE(index_defs, TQ_INDEX_DEF, " INDEX_Defines:  [%d]\n", TQS_print_index_defs)

#undef VEK_TRACE_RECORD
#undef VEK_TRACE_LIST
#undef VEK_TRACE_TABLE

void Entry::filters(std::int16_t n, const TQ_FILTER* v) {
  // Written out rather than made by the table macro because the dump also runs for an empty or
  // null array, leaving those cases to TQS_print_filters.
  head(" Filter Array: [%d]\n", n);
  if (file_ != nullptr) TQS_print_filters(file_, v, n, kIndent);
}

}  // namespace vek::ch::trace
