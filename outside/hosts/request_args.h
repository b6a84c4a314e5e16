// A request's arguments as the request table describes them: read from a channel into
// values a handler takes by position. The records the server's handlers use are kept; any
// other record is read, released and not kept.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vek/channel.h"
#include "vek/tq_column_def.h"
#include "vek/tq_filter.h"
#include "vek/tq_layerinfo.h"
#include "vek/tq_rasinfo.h"
#include "vek/tq_records.h"
#include "vek/tq_wire_records.h"
#include "vek/tq_reginfo.h"
#include "vek/tqs_loginfo.h"

namespace vek::hosts {

// One row of the request table.
struct RequestRow {
  int32_t code;
  const char* name;
  const char* arguments;
  const char* reply;
  int served;  // 1: valwork carries it; 0: it answers -88
};

// The table's row of code, or null outside the table.
const RequestRow* request_row(int32_t code);
int request_count();

// One value; the field its letter uses is set.
struct Value {
  char letter = 0;
  int32_t l = 0;  // l, u, h, and the count of a list
  double d = 0;   // f, d
  std::string s;  // s, t
  std::vector<std::string> names;  // n, T
  std::vector<int32_t> ids;        // i
  std::vector<uint8_t> bytes;      // b
  std::vector<TQ_COLUMN_DEF> columns;  // c
  TQ_REGINFO registration{};           // R
  TQ_LOGINFO logfile{};                // G
  TQ_STATEINFO state{};                // S (its lineage bytes in bytes, the pointer null)
  TQ_VERSIONINFO version{};            // V
  TQ_OBJECTLOCKINFO object_lock{};     // O
  std::shared_ptr<TQ_LAYERINFO> layer;  // L, with its coordinate reference
  std::shared_ptr<TQ_QUERYINFO> query;  // Q, and q as the construct of a query description
  std::shared_ptr<TQ_FILTER> filters;   // F: l filters
  std::shared_ptr<TQ_RASCOLINFO> raster_column;  // C, with its coordinate reference
  TQ_RASBANDINFO raster_band{};                  // B
  TQ_RASTERINFO raster{};                        // Z
  std::shared_ptr<TQ_RASCONSTRAINT> constraint;  // Y, with its band numbers
  std::shared_ptr<TQ_SPATIALREFINFO> spatialref;  // X, with its coordinate reference
  std::vector<TQ_METADATAINFO> metadata;          // M: one record; *M: the list
  std::shared_ptr<TQ_INDEX_DEF> indexes;          // N: l definitions
  std::shared_ptr<TQ_LOCATORINFO> locator;        // K, with its property blocks
};

// A request's values. The same Args may serve request after request: a value is cleared of
// what its last request left before it is read again, and its records are zeroed only when
// its letter reads one.
struct Args {
  std::vector<Value> values;  // the first count are this request's
  std::size_t count = 0;
  // Not 0 when a value was above its bound and read over: the request's answer, without its
  // handler (the connection stays in step).
  int refused = 0;
  const Value& operator[](std::size_t k) const { return values[k]; }
};

// The most ids one list argument carries: what one array of the transport takes. A request
// with a longer list answers -66.
inline constexpr int32_t kIdsAtOnce = 262144;
inline constexpr int32_t kXdrIdsAtOnce = 32000;
// The largest block a request carries.
inline constexpr int32_t kLargestBlock = 64 << 20;

// Reads a block of n bytes into bytes, which grows as the bytes arrive on a native channel (a
// length alone takes no room; an XDR block is one record and takes its room at once): 0, or
// the channel's result.
int read_block_growing(CHANNEL* channel, int32_t n, std::vector<uint8_t>* bytes);

// Reads the values of letters from the channel: 0, or the failed operation's result (the
// connection cannot go on then). Stream-shaped values (w, x, r) read nothing. A list of ids
// above kIdsAtOnce (kXdrIdsAtOnce on an XDR channel) is read over and sets args->refused.
int read_args(CHANNEL* channel, const char* letters, Args* args);

}  // namespace vek::hosts
