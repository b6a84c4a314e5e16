// The raster catalogue over a connection: raster columns, bands and rasters made, altered,
// read, listed, granted and deleted, and a band's statistics and colour map fetched. Each
// call is one request: the connection's ok guard, its error record cleared, the call's own
// checks, the code and arguments, the status long and, after 0, the reply; every exit after
// the guard through the return guard.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/system/channel.h"
#include "client/raster/include/vekras/tq_raster.h"
#include "client/raster/raster_internal.h"
#include "outside/vekgeom/vekgeom.h"
#include "vek/channel.h"
#include "vek/channel_raster.h"
#include "vek/tqs_raster.h"
#include "vek/tqs_validate.h"
#include "vekapi/tq_guards.h"

using namespace vekras;

namespace {

// These numbers go out as the first word of a request, so each one is part of the protocol:
// changing or reusing a value changes what the server is asked to do.
enum : int32_t {
  kRasterColumnAlter = 129,
  kRasterColumnCreate = 130,
  kRasterColumnDelete = 131,
  kRasterColumnGetById = 132,
  kRasterColumnGetByName = 133,
  kRasterColumnGetList = 134,
  kRasterColumnGrantAccess = 135,
  kRasterColumnRevokeAccess = 136,
  kRasterBandAlter = 137,
  kRasterBandCreate = 138,
  kRasterBandDelete = 139,
  kRasterBandGetById = 140,
  kRasterBandGetList = 141,
  kRasterCreate = 142,
  kRasterDelete = 143,
  kRasterGetById = 144,
  kRasterAddBand = 145,
  kRasterDropBand = 146,
  kRasterBandGetStats = 209,
  kRasterBandGetColorMap = 210,
};

// Sent where a raster id is expected in the band list request, so that one request code serves
// both the listing for a whole column and the listing for a single raster.
constexpr int32_t kAllRasters = -1;
// The colour map serializer's own code for a failed allocation. serialize_colormap turns it into
// the client's out of memory code, so the raw -999 does not reach a caller.
constexpr int kSerializerOutOfMemory = -999;
// The largest serialized band object a reply may announce.
constexpr int32_t kLargestObject = 256 * 1024 * 1024;

// One request on a connection.
class Call {
 public:
  // The error record is cleared only once the guard accepts the connection, so a refused call
  // leaves the previous error as it was. Each caller must test refused() first and, if it is set,
  // return guard() without going through end().
  explicit Call(TQ_CONNECTION* connection) : connection_(connection) {
    rc_ = TQS_connection_ok(connection);
    if (rc_ == 0) TQS_clear_connection_error(connection);
  }
  // The guard's refusal, returned unchanged.
  bool refused() const { return rc_ != 0; }
  int guard() const { return rc_; }
  // Dereferences the connection, so it may be used only after refused() has returned false.
  CHANNEL* ch() const { return connection_->channel; }
  TQ_CONNECTION* connection() const { return connection_; }

  // The request code, then send(channel); false when the channel fails.
  template <typename Send>
  int request(int32_t code, Send send) {
    // A failure to send the code is returned unchanged, while a false from send becomes
    // TQ_NET_FAILURE whatever the cause. A caller that needs the finer code has to capture it
    // inside its lambda, as the band alter does.
    if (const int rc = TQS_srvr_command(ch(), code); rc != 0) return rc;
    return send(ch()) ? 0 : TQ_NET_FAILURE;
  }
  // The end of the message and the server's status.
  int status() {
    // The flush has to come before the read: until the buffered request is pushed out, the server
    // may have nothing to answer and the read would wait. A nonzero status from the server is
    // handed back as it is, and callers read a reply only after 0.
    int32_t status = 0;
    if (CH_flush(ch()) != 0 || CH_read_long(ch(), &status) != 0) return TQ_NET_FAILURE;
    return status;
  }
  // The usual round trip, request then status. Calls that have work to do between the two, such as
  // releasing a copy or substituting an error code, use request() and status() separately.
  template <typename Send>
  int exchange(int32_t code, Send send) {
    int rc = request(code, send);
    return rc == 0 ? status() : rc;
  }
  // Takes the final code through the return guard, and its result is what the caller must return.
  // It is called once on each path after the guard has accepted the connection.
  int end(int rc) { return TQS_connection_return(connection_, rc); }

 private:
  TQ_CONNECTION* connection_;
  int rc_ = 0;
};

bool send_long(CHANNEL* ch, int32_t v) { return CH_write_long(ch, v) == 0; }
bool send_string(CHANNEL* ch, const char* s) { return CH_write_string(ch, s) == 0; }

// A table and column name of a delete or a lookup: the table 1 to table_max characters, the
// column 1 to 31.
int check_names(const char* table, const char* column, std::size_t table_max) {
  // Null is reported apart from a bad length, and is tested first because strlen needs a real
  // string. Lengths are in bytes: a column name of 31 passes, one of 32 or an empty one is
  // refused.
  if (table == nullptr || column == nullptr) return TQ_NULL_ARGUMENT;
  const std::size_t t = std::strlen(table), c = std::strlen(column);
  if (t == 0 || t > table_max || c == 0 || c >= 32) return TQ_INVALID_ARGUMENT;
  return 0;
}

// The serialized colour map of a band that has one, or nothing.
struct Serialized {
  // Owned memory from the C allocator. The struct can still be copied by the language, and a copy
  // would free the blob twice, so it is passed only by pointer or reference.
  void* blob = nullptr;
  int length = 0;
  ~Serialized() { std::free(blob); }
};
int serialize_colormap(const TQ_RASBANDINFO* band, Serialized* out) {
  // A band without a map is no error: the blob stays null and the length 0, which send_blob then
  // announces as an empty object.
  if (band->colormap == nullptr) return 0;
  const int rc = TQS_rasterband_colormap_serialize(band->colormap, &out->blob, &out->length);
  return rc == kSerializerOutOfMemory ? TQ_CLIENT_OUT_OF_MEMORY : rc;
}

bool send_blob(CHANNEL* ch, const Serialized& s) {
  // The length word goes out even when it is 0, because the receiver needs it to know that no
  // bytes follow. The block write is skipped for an empty blob, which has a null pointer.
  return CH_write_long(ch, s.length) == 0 && (s.length == 0 || CH_write_block(ch, s.blob, s.length) == 0);
}

// A band list's records: band tag, empty extent, the call's connection.
void prepare_bands(TQ_RASBANDINFO** list, int32_t n) {
  for (int32_t k = 0; k < n; ++k) init_band(list[k]);
}

void free_column_list(int32_t count, TQ_RASCOLINFO** list) {
  // An empty listing hands out a null list and a count of 0, so freeing its result does nothing
  // here.
  if (count <= 0 || list == nullptr) return;
  for (int32_t k = 0; k < count; ++k) {
    // Each coordinate reference is a separate object and must go before the block that holds the
    // pointers to it.
    free_coordref(list[k]->coordref);
    list[k]->coordref = nullptr;
  }
  // One free covers the pointer table and the records, which allocate_list hands out together.
  std::free(list);
}

// A band list after its status: the count, then the list (which carries its own count). A
// list that cannot be allocated is still read off the channel record by record.
int read_band_list(Call& c, TQ_RASBANDINFO*** list, int* count) {
  int32_t n = 0;
  // The count comes off the wire, so a negative one is treated as a broken reply before it can
  // size an allocation.
  if (CH_read_long(c.ch(), &n) != 0 || n < 0) return TQ_NET_FAILURE;
  if (n == 0) {
    // The list's own count follows even when the outer count is 0. It has to be consumed, or it
    // would be taken for the start of the next reply, and anything but 0 contradicts the outer
    // count.
    int32_t inner = 0;
    return CH_read_long(c.ch(), &inner) == 0 && inner == 0 ? 0 : TQ_NET_FAILURE;
  }
  TQ_RASBANDINFO** bands = allocate_list<TQ_RASBANDINFO>(n);
  if (bands == nullptr) {
    int32_t inner = 0;
    if (CH_read_long(c.ch(), &inner) != 0) return TQ_NET_FAILURE;
    // One scratch record takes every entry in turn. Reading them all keeps the channel aligned
    // with the next request, so the connection stays usable after the out of memory return.
    TQ_RASBANDINFO scratch{};
    for (int32_t k = 0; k < inner; ++k) {
      if (CH_read_rasterband(c.ch(), &scratch) != 0) return TQ_NET_FAILURE;
    }
    return TQ_CLIENT_OUT_OF_MEMORY;
  }
  // The records are put in their initial state before the read, so that the reader works on
  // initialised bands.
  prepare_bands(bands, n);
  int32_t got = 0;
  // The records lie next to each other from bands[0], which lets the reader fill them as one span
  // of n. Fewer entries than announced counts as a failure: with n of 5 and got of 4 the whole
  // list is dropped.
  if (vek::ch::read_rasterband_list(c.ch(), std::span<TQ_RASBANDINFO>(bands[0], static_cast<std::size_t>(n)),
                                    &got) != 0 ||
      got != n) {
    std::free(bands);
    return TQ_NET_FAILURE;
  }
  // Done after the read, so these values stand over whatever the reader stored. The connection is
  // what fetch_band_stats and fetch_band_colormap later send their requests on.
  for (int32_t k = 0; k < n; ++k) {
    write_tag(bands[k], kBandTag);
    bands[k]->connection = c.connection();
  }
  *list = bands;
  *count = n;
  // The caller's list and count are assigned only on this path. On the others they keep the null
  // and 0 that both callers set before the request.
  return 0;
}

// A band object's bytes after its status: the length, then the bytes.
int read_object(Call& c, std::vector<unsigned char>* bytes) {
  int32_t n = 0;
  // The announced length is bounded before the buffer is sized, so a corrupt word cannot ask for a
  // huge allocation. The limit is 268435456 bytes, and a length exactly equal to it still passes.
  if (CH_read_long(c.ch(), &n) != 0 || n < 0 || n > kLargestObject) return TQ_NET_FAILURE;
  try {
    bytes->resize(static_cast<std::size_t>(n));
  } catch (const std::bad_alloc&) {
    return TQ_CLIENT_OUT_OF_MEMORY;
  }
  return n == 0 || CH_read_block(c.ch(), bytes->data(), n) == 0 ? 0 : TQ_NET_FAILURE;
}

// Shared by the statistics and the colour map, which differ only in request code and in how the
// bytes are rebuilt. The request goes out on the connection stored in the band, so the band must
// have been filled by one of the info calls first. Rebuild runs only when the whole object has
// arrived, and its code becomes the result of the call.
template <typename Rebuild>
int fetch_band_object(TQ_RASBANDINFO* band, int32_t code, Rebuild rebuild) {
  Call c(band->connection);
  if (c.refused()) return c.guard();
  int rc = c.exchange(code, [&](CHANNEL* ch) {
    return send_long(ch, band->raster_column_id) && send_long(ch, band->band_id);
  });
  std::vector<unsigned char> bytes;
  if (rc == 0) rc = read_object(c, &bytes);
  if (rc == 0) rc = rebuild(bytes);
  return c.end(rc);
}

}  // namespace

namespace vekras {

int fetch_band_stats(TQ_RASBANDINFO* band) {
  return fetch_band_object(band, kRasterBandGetStats, [&](const std::vector<unsigned char>& b) {
    TQS_RASBAND_STATS* stats =
        TQS_rasterband_stats_deserialize(b.data(), static_cast<int>(b.size()));
    // A null from the deserializer means the bytes did not form valid statistics. The band is
    // assigned only after this test, so a failed fetch leaves its pointer as it was.
    if (stats == nullptr) return static_cast<int>(kBadStats);
    band->stats = stats;
    return 0;
  });
}

int fetch_band_colormap(TQ_RASBANDINFO* band) {
  return fetch_band_object(band, kRasterBandGetColorMap, [&](const std::vector<unsigned char>& b) {
    TQS_RASBAND_COLORMAP* map =
        TQS_rasterband_colormap_deserialize(b.data(), static_cast<int>(b.size()));
    // Same rule as for the statistics: the band's map pointer changes only when a map was really
    // built.
    if (map == nullptr) return static_cast<int>(kBadColormap);
    band->colormap = map;
    return 0;
  });
}

}  // namespace vekras

extern "C" {

// ---- raster columns -------------------------------------------------------------------------

// The server gets a copy, so that the caller's record and coordinate reference never change.
int TQ_rastercolumn_create(TQ_CONNECTION* connection, const TQ_RASCOLINFO* column) {
  Call c(connection);
  if (c.refused()) return c.guard();
  if (!tagged(column, kColumnTag)) return c.end(kColumnNotInitialized);
  // A shallow copy: its coordref still points at the caller's object until it is replaced below,
  // before the copy is verified or sent.
  TQ_RASCOLINFO copy = *column;
  COORDREF* ref = nullptr;
  if (column->coordref != nullptr) {
    if (ZirCoordRefIsActive(column->coordref) == 0) return c.end(TQ_INVALID_COORDREF_OBJECT);
    // Create and duplicate are separate steps, so a failed duplicate leaves a reference already
    // made, which is released before returning. Either failure is reported as out of memory.
    if (SgCoordRefCreate(&ref) != 0 || SgCoordRefDuplicate(column->coordref, ref) != 0) {
      free_coordref(ref);
      return c.end(TQ_CLIENT_OUT_OF_MEMORY);
    }
  }
  // Null when the column has no coordinate reference, so the copy never shares the caller's.
  copy.coordref = ref;
  int rc = TQS_verify_rascolinfo(&copy);
  if (rc == 0) {
    rc = c.request(kRasterColumnCreate, [&](CHANNEL* ch) { return CH_write_rastercolumn(ch, &copy) == 0; });
  }
  // The one release for a failed check, a failed send and a good send alike. It can come before
  // the status because the record has already been written to the channel.
  free_coordref(ref);
  if (rc == 0) rc = c.status();
  return c.end(rc);
}

int TQ_rastercolumn_alter(TQ_CONNECTION* connection, const TQ_RASCOLINFO* column) {
  Call c(connection);
  if (c.refused()) return c.guard();
  if (!tagged(column, kColumnTag)) return c.end(kColumnNotInitialized);
  // Unlike the create, this verifies and sends the caller's record directly, without a copy.
  int rc = TQS_verify_rascolinfo(column);
  if (rc == 0) {
    rc = c.exchange(kRasterColumnAlter,
                    [&](CHANNEL* ch) { return CH_write_rastercolumn(ch, column) == 0; });
  }
  return c.end(rc);
}

namespace {
// Delete and truncate share one request code, and only the last word tells them apart: 1 from
// TQ_rastercolumn_delete, 0 from TQ_rastercolumn_truncate.
int column_delete(TQ_CONNECTION* connection, const char* table, const char* column, int32_t all) {
  Call c(connection);
  if (c.refused()) return c.guard();
  int rc = check_names(table, column, 225);
  if (rc == 0) {
    rc = c.exchange(kRasterColumnDelete, [&](CHANNEL* ch) {
      return send_string(ch, table) && send_string(ch, column) && send_long(ch, all);
    });
  }
  return c.end(rc);
}

// A column record after its status, into the caller's object.
int read_column(Call& c, TQ_RASCOLINFO* info) {
  if (CH_read_rastercolumn(c.ch(), info) != 0) return TQ_NET_FAILURE;
  // Tagged again after the read, so the object still passes the tagged() test when it is handed to
  // a later call.
  write_tag(info, kColumnTag);
  return 0;
}
}  // namespace

int TQ_rastercolumn_delete(TQ_CONNECTION* connection, const char* table, const char* column) {
  return column_delete(connection, table, column, 1);
}

int TQ_rastercolumn_truncate(TQ_CONNECTION* connection, const char* table, const char* column) {
  return column_delete(connection, table, column, 0);
}

int TQ_rastercolumn_get_info_by_id(TQ_CONNECTION* connection, int id, TQ_RASCOLINFO* column) {
  Call c(connection);
  if (c.refused()) return c.guard();
  // The object is an output, yet it must already carry its tag: the test keeps the reader from
  // filling memory that was never set up as a column record.
  if (!tagged(column, kColumnTag)) return c.end(kColumnNotInitialized);
  if (id <= 0) return c.end(TQ_INVALID_RASTER_COLUMN_NUMBER);
  int rc = c.exchange(kRasterColumnGetById, [&](CHANNEL* ch) { return send_long(ch, id); });
  if (rc == 0) rc = read_column(c, column);
  return c.end(rc);
}

int TQ_rastercolumn_get_info_by_name(TQ_CONNECTION* connection, const char* table,
                                     const char* column, TQ_RASCOLINFO* info) {
  Call c(connection);
  if (c.refused()) return c.guard();
  if (!tagged(info, kColumnTag)) return c.end(kColumnNotInitialized);
  int rc = check_names(table, column, 225);
  if (rc == 0) {
    rc = c.exchange(kRasterColumnGetByName,
                    [&](CHANNEL* ch) { return send_string(ch, table) && send_string(ch, column); });
  }
  if (rc == 0) rc = read_column(c, info);
  return c.end(rc);
}

int TQ_rastercolumn_get_info_list(TQ_CONNECTION* connection, TQ_RASCOLINFO*** list, int* count) {
  Call c(connection);
  if (c.refused()) return c.guard();
  if (list == nullptr || count == nullptr) return c.end(TQ_NULL_ARGUMENT);
  *list = nullptr;
  *count = 0;
  // The request has no arguments, so the lambda writes nothing and the message is the code alone.
  int rc = c.exchange(kRasterColumnGetList, [](CHANNEL*) { return true; });
  int32_t n = 0;
  if (rc == 0 && (CH_read_long(c.ch(), &n) != 0 || n < 0)) rc = TQ_NET_FAILURE;
  if (rc != 0) return c.end(rc);
  if (n == 0) {
    int32_t inner = 0;
    return c.end(CH_read_long(c.ch(), &inner) == 0 && inner == 0 ? 0 : TQ_NET_FAILURE);
  }
  TQ_RASCOLINFO** columns = allocate_list<TQ_RASCOLINFO>(n);
  if (columns == nullptr) {
    int32_t inner = 0;
    if (CH_read_long(c.ch(), &inner) != 0) return c.end(TQ_NET_FAILURE);
    TQ_RASCOLINFO scratch{};
    // The reply is drained record by record so that the next request does not read leftovers. The
    // coordinate reference held by the scratch record is released on both ways out.
    for (int32_t k = 0; k < inner; ++k) {
      if (CH_read_rastercolumn(c.ch(), &scratch) != 0) {
        free_coordref(scratch.coordref);
        return c.end(TQ_NET_FAILURE);
      }
    }
    free_coordref(scratch.coordref);
    return c.end(TQ_CLIENT_OUT_OF_MEMORY);
  }
  // Set before the read as starting values for the records; the tag is written once more
  // afterwards.
  for (int32_t k = 0; k < n; ++k) {
    write_tag(columns[k], kColumnTag);
    columns[k]->minimum_id = 1;
  }
  int32_t got = 0;
  if (vek::ch::read_rastercolumn_list(
          c.ch(), std::span<TQ_RASCOLINFO>(columns[0], static_cast<std::size_t>(n)), &got) != 0 ||
      got != n) {
    // A read that failed midway may already have given some records a coordinate reference, so the
    // list goes through the full release and not a plain free.
    free_column_list(n, columns);
    return c.end(TQ_NET_FAILURE);
  }
  for (int32_t k = 0; k < n; ++k) write_tag(columns[k], kColumnTag);
  *list = columns;
  *count = n;
  return c.end(rc);
}

namespace {
int check_grant(const char* table, const char* column, const char* user) {
  // The user is tested for null together with the names, so a null user is reported as such even
  // when a name also has a bad length.
  if (table == nullptr || column == nullptr || user == nullptr) return TQ_NULL_ARGUMENT;
  if (const int rc = check_names(table, column, 225); rc != 0) return rc;
  const std::size_t u = std::strlen(user);
  return u == 0 || u >= 32 ? TQ_INVALID_ARGUMENT : 0;
}
}  // namespace

int TQ_rastercolumn_grant_access(TQ_CONNECTION* connection, const char* table, const char* column,
                                 int privileges, int grant_option, const char* user) {
  Call c(connection);
  if (c.refused()) return c.guard();
  int rc = check_grant(table, column, user);
  if (rc == 0) {
    rc = c.exchange(kRasterColumnGrantAccess, [&](CHANNEL* ch) {
      // The order of the fields is the wire format: the option sits between the privileges and the
      // user. Both numbers are passed on as given, and their meaning is left to the server.
      return send_string(ch, table) && send_string(ch, column) && send_long(ch, privileges) &&
             send_long(ch, grant_option) && send_string(ch, user);
    });
  }
  return c.end(rc);
}

int TQ_rastercolumn_revoke_access(TQ_CONNECTION* connection, const char* table, const char* column,
                                  int privileges, const char* user) {
  Call c(connection);
  if (c.refused()) return c.guard();
  int rc = check_grant(table, column, user);
  if (rc == 0) {
    rc = c.exchange(kRasterColumnRevokeAccess, [&](CHANNEL* ch) {
      // The same layout as the grant but without the option word, so the two senders cannot be
      // merged without a branch.
      return send_string(ch, table) && send_string(ch, column) && send_long(ch, privileges) &&
             send_string(ch, user);
    });
  }
  return c.end(rc);
}

void TQ_rastercolumn_free_info_list(int count, TQ_RASCOLINFO** list) { free_column_list(count, list); }

// ---- bands ----------------------------------------------------------------------------------

namespace {
int band_ok(const TQ_RASBANDINFO* band) {
  // The tag is tested first, so the verifier is not run on a record that was never initialised.
  return tagged(band, kBandTag) ? TQS_verify_rasbandinfo(band) : TQ_RASBANDINFO_NOT_INITIALIZED;
}

// 1-, 4- and 8-bit bands count their pixels in bins of function 2 only; the others never.
int check_bin_function(const TQ_RASBANDINFO* band) {
  // Statistics that are not marked as changed, or are absent, are not checked at all.
  if ((band->dirty & TQ_BAND_STATS_CHANGED) == 0 || band->stats == nullptr) return 0;
  const int function = band->stats->bin_function;
  if (function == 1) return 0;
  // The type sits in the upper 16 bits, and the cast to unsigned keeps the shift from extending a
  // sign. A pixel_type of 0x00400000 gives 64, which counts as small: function 2 passes and
  // function 3 is refused. For a type of 0x00100000, which gives 16, it is the other way round.
  // Function 1 has already been accepted for every type.
  const int type = static_cast<int>(static_cast<uint32_t>(band->pixel_type) >> 16);
  const bool small = type == 8 || type == 32 || type == 64 || type == 65;
  return small == (function == 2) ? 0 : kBadBinFunction;
}
}  // namespace

int TQ_rasterband_create(TQ_CONNECTION* connection, TQ_RASBANDINFO* band, int* band_id) {
  Call c(connection);
  if (c.refused()) return c.guard();
  if (band_id == nullptr) return c.end(TQ_NULL_ARGUMENT);
  int rc = band_ok(band);
  Serialized map;
  const bool with_map = rc == 0 && (band->band_flags & TQ_BAND_HAS_COLORMAP) != 0;
  // Serialized before the first byte of the request is written, so a failure here ends the call
  // with the channel untouched.
  if (with_map) rc = serialize_colormap(band, &map);
  if (rc == 0) {
    rc = c.exchange(kRasterBandCreate, [&](CHANNEL* ch) {
      return CH_write_rasterband(ch, band) == 0 && (!with_map || send_blob(ch, map));
    });
  }
  // The new id follows the status as a separate word, and the caller's variable is written only
  // when both have arrived.
  int32_t id = 0;
  if (rc == 0 && CH_read_long(c.ch(), &id) != 0) rc = TQ_NET_FAILURE;
  if (rc == 0) *band_id = id;
  return c.end(rc);
}

int TQ_rasterband_alter(TQ_CONNECTION* connection, TQ_RASBANDINFO* band) {
  Call c(connection);
  if (c.refused()) return c.guard();
  int rc = band_ok(band);
  if (rc == 0) rc = check_bin_function(band);
  Serialized map;
  // The map is sent only if it is both marked as changed and flagged as present. A changed map on
  // a band whose flag is off goes out as the dirty bits alone, with no blob.
  const bool with_map = rc == 0 && (band->dirty & TQ_BAND_COLORMAP_CHANGED) != 0 &&
                        (band->band_flags & TQ_BAND_HAS_COLORMAP) != 0;
  if (with_map) rc = serialize_colormap(band, &map);
  const bool with_stats = rc == 0 && (band->dirty & TQ_BAND_STATS_CHANGED) != 0 &&
                          (band->band_flags & TQ_BAND_HAS_STATS) != 0 && band->stats != nullptr;
  // Keeps the array writer's own code, which request() would otherwise flatten into
  // TQ_NET_FAILURE.
  int array_rc = 0;
  if (rc == 0) {
    rc = c.request(kRasterBandAlter, [&](CHANNEL* ch) {
      // The dirty mask follows the band record and precedes the optional parts, then come the map
      // and the statistics in that order.
      if (CH_write_rasterband(ch, band) != 0 || !send_long(ch, band->dirty)) return false;
      if (with_map && !send_blob(ch, map)) return false;
      if (!with_stats) return true;
      const TQS_RASBAND_STATS& s = *band->stats;
      if (!send_long(ch, s.bin_function) || !send_long(ch, s.bin_count)) return false;
      // Only function 5 carries explicit boundaries, and they lie between bins, so there is one
      // fewer than the bins: a count of 4 sends 3 values. A count of 1 has none, and the array is
      // left out.
      if (s.bin_function == 5 && s.bin_count >= 2) {
        array_rc = CH_write_lfloat_array(ch, s.bin_boundaries, s.bin_count - 1);
        return array_rc == 0;
      }
      return true;
    });
    if (array_rc != 0) rc = array_rc;
  }
  if (rc == 0) rc = c.status();
  return c.end(rc);
}

int TQ_rasterband_delete(TQ_CONNECTION* connection, const TQ_RASBANDINFO* band) {
  Call c(connection);
  if (c.refused()) return c.guard();
  // The whole record is verified, although only its column and band ids are sent.
  int rc = band_ok(band);
  if (rc == 0) {
    rc = c.exchange(kRasterBandDelete, [&](CHANNEL* ch) {
      return send_long(ch, band->raster_column_id) && send_long(ch, band->band_id);
    });
  }
  return c.end(rc);
}

int TQ_rasterband_get_info_by_id(TQ_CONNECTION* connection, int rascol_id, int band_id,
                                 TQ_RASBANDINFO* band) {
  Call c(connection);
  if (c.refused()) return c.guard();
  if (!tagged(band, kBandTag)) return c.end(TQ_RASBANDINFO_NOT_INITIALIZED);
  if (rascol_id <= 0) return c.end(TQ_INVALID_RASTER_COLUMN_NUMBER);
  if (band_id <= 0) return c.end(TQ_INVALID_RASTERBAND_ID);
  int rc = c.exchange(kRasterBandGetById, [&](CHANNEL* ch) {
    return send_long(ch, rascol_id) && send_long(ch, band_id);
  });
  if (rc == 0 && CH_read_rasterband(c.ch(), band) != 0) rc = TQ_NET_FAILURE;
  if (rc == 0) {
    // Set only after a good read. The stored connection is the one later statistics and colour map
    // fetches will use, so it must outlive them.
    write_tag(band, kBandTag);
    band->connection = connection;
  }
  return c.end(rc);
}

int TQ_rasterband_get_info_list(TQ_CONNECTION* connection, int rascol_id, TQ_RASBANDINFO*** list,
                                int* count) {
  Call c(connection);
  if (c.refused()) return c.guard();
  // Both refusals come before the outputs are reset, so a bad argument leaves the caller's list
  // and count untouched.
  if (list == nullptr || count == nullptr) return c.end(TQ_NULL_ARGUMENT);
  if (rascol_id <= 0) return c.end(TQ_INVALID_RASTER_COLUMN_NUMBER);
  *list = nullptr;
  *count = 0;
  int rc = c.exchange(kRasterBandGetList, [&](CHANNEL* ch) {
    return send_long(ch, rascol_id) && send_long(ch, kAllRasters);
  });
  if (rc == 0) rc = read_band_list(c, list, count);
  return c.end(rc);
}

void TQ_rasterband_free_info_list(int count, TQ_RASBANDINFO** list) {
  if (count <= 0 || list == nullptr) return;
  // Objects hanging off each band are released first, while the list that leads to them still
  // exists.
  for (int k = 0; k < count; ++k) release_band_objects(list[k]);
  std::free(list);
}

// ---- rasters --------------------------------------------------------------------------------

namespace {
int raster_ok(const TQ_RASTERINFO* raster) {
  // Tag first, contents second, as for bands.
  return tagged(raster, kRasterTag) ? TQS_verify_rasterinfo(raster) : kRasterNotInitialized;
}
}  // namespace

int TQ_raster_create(TQ_CONNECTION* connection, const TQ_RASTERINFO* raster, int* raster_id) {
  Call c(connection);
  if (c.refused()) return c.guard();
  if (raster_id == nullptr) return c.end(TQ_NULL_ARGUMENT);
  int rc = raster_ok(raster);
  // A raster without an id yet gets one from the server; its column must still be named.
  if (rc == TQ_INVALID_RASTER_NUMBER)
    rc = raster->raster_column_id > 0 ? 0 : TQ_INVALID_RASTER_COLUMN_NUMBER;
  if (rc == 0) rc = c.exchange(kRasterCreate, [&](CHANNEL* ch) { return CH_write_raster(ch, raster) == 0; });
  int32_t id = 0;
  // As with a new band, the id is a word of its own after the status, and *raster_id keeps its old
  // value on any failure.
  if (rc == 0 && CH_read_long(c.ch(), &id) != 0) rc = TQ_NET_FAILURE;
  if (rc == 0) *raster_id = id;
  return c.end(rc);
}

int TQ_raster_delete(TQ_CONNECTION* connection, const TQ_RASTERINFO* raster) {
  Call c(connection);
  if (c.refused()) return c.guard();
  int rc = raster_ok(raster);
  if (rc == 0) {
    rc = c.exchange(kRasterDelete, [&](CHANNEL* ch) {
      return send_long(ch, raster->raster_column_id) && send_long(ch, raster->raster_id);
    });
  }
  return c.end(rc);
}

int TQ_raster_get_info_by_id(TQ_CONNECTION* connection, int rascol_id, int raster_id,
                             TQ_RASTERINFO* raster) {
  Call c(connection);
  if (c.refused()) return c.guard();
  if (!tagged(raster, kRasterTag)) return c.end(kRasterNotInitialized);
  if (rascol_id <= 0) return c.end(TQ_INVALID_RASTER_COLUMN_NUMBER);
  if (raster_id <= 0) return c.end(TQ_INVALID_RASTER_NUMBER);
  int rc = c.exchange(kRasterGetById, [&](CHANNEL* ch) {
    return send_long(ch, rascol_id) && send_long(ch, raster_id);
  });
  if (rc == 0 && CH_read_raster(c.ch(), raster) != 0) rc = TQ_NET_FAILURE;
  if (rc == 0) write_tag(raster, kRasterTag);
  return c.end(rc);
}

int TQ_raster_get_bands(TQ_CONNECTION* connection, const TQ_RASTERINFO* raster,
                        TQ_RASBANDINFO*** list, int* count) {
  Call c(connection);
  if (c.refused()) return c.guard();
  int rc = raster_ok(raster);
  // The raster is judged before the output pointers, so an invalid raster is reported even when
  // the pointers are null too.
  if (rc == 0 && (list == nullptr || count == nullptr)) rc = TQ_NULL_ARGUMENT;
  if (rc != 0) return c.end(rc);
  *list = nullptr;
  *count = 0;
  // The same request code as the listing for a whole column, with a real raster id in place of
  // kAllRasters.
  rc = c.exchange(kRasterBandGetList, [&](CHANNEL* ch) {
    return send_long(ch, raster->raster_column_id) && send_long(ch, raster->raster_id);
  });
  if (rc == 0) rc = read_band_list(c, list, count);
  return c.end(rc);
}

namespace {
int band_of_raster(TQ_CONNECTION* connection, const TQ_RASTERINFO* raster,
                   const TQ_RASBANDINFO* band, int32_t code) {
  Call c(connection);
  if (c.refused()) return c.guard();
  int rc = raster_ok(raster);
  if (rc == 0) rc = band_ok(band);
  // Add and drop both require the band and the raster to belong to the same raster column.
  if (rc == 0 && band->raster_column_id != raster->raster_column_id)
    rc = TQ_INVALID_RASTER_COLUMN_NUMBER;
  // Only a drop compares raster ids, and a band with raster id 0 is let through. With the band on
  // raster 7 and the call naming raster 9, a drop is refused here while an add is sent to the
  // server.
  if (rc == 0 && code == kRasterDropBand && band->raster_id != 0 &&
      band->raster_id != raster->raster_id)
    rc = TQ_INVALID_RASTER_NUMBER;
  if (rc == 0) {
    rc = c.exchange(code, [&](CHANNEL* ch) {
      // Column, band, raster is the order on the wire for both codes, though the function takes
      // the raster first.
      return send_long(ch, band->raster_column_id) && send_long(ch, band->band_id) &&
             send_long(ch, raster->raster_id);
    });
  }
  return c.end(rc);
}
}  // namespace

int TQ_raster_add_band(TQ_CONNECTION* connection, const TQ_RASTERINFO* raster,
                       const TQ_RASBANDINFO* band) {
  return band_of_raster(connection, raster, band, kRasterAddBand);
}

int TQ_raster_drop_band(TQ_CONNECTION* connection, const TQ_RASTERINFO* raster,
                        const TQ_RASBANDINFO* band) {
  return band_of_raster(connection, raster, band, kRasterDropBand);
}

}  // extern "C"
