// Log files over the connection.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "outside/vekapi/api_internal.h"
#include "outside/vekapi/request_call.h"
#include "vekapi/tq_log.h"
#include "vekapi/tq_loginfo_api.h"

using namespace vekapi;

namespace {

// Request codes that tell the server which call follows. They are part of the protocol, so the
// values must not be renumbered or closed up.
enum : int32_t {
  kOpenLog = 15,
  kCloseLog = 16,
  kDeleteLog = 17,
  kLogId = 18,
  kLogIdList = 19,
  kSortLog = 33,
  kLogCount = 34,
  kGetFeatureType = 6,
  kGetFeatureTypeByName = 7,
  kGetEnvelopeByLog = 36,
  kCombineLogs = 39,
  kCopyLog = 40,
  kMakeLogName = 41,
  kLogOpenByLoginfo = 150,
  kLogGetByName = 151,
  kLogGetByOwner = 152,
  kLogGetByTable = 153,
  kLogGetOpenLoginfo = 154,
  kLogCreate = 155,
  kLogAlter = 156,
  kLogCountIds = 157,
  kLogGetIdList = 158,
};

// What one id list of the transport carries (the server refuses a longer one).
constexpr int32_t kIdsAtOnce = 262144;
// The smaller limit applies when the connection's xdr field is nonzero; see ids_at_once.
constexpr int32_t kXdrIdsAtOnce = 32000;
constexpr int32_t kMaxRecords = 5000;

// Tells whether the caller passed an initialized object. The calls that write into or send a
// caller's TQ_LOGINFO test this before they contact the server.
bool live(const TQ_LOGINFO* loginfo) {
  return loginfo != nullptr && std::memcmp(loginfo->tag, TQ_LOGINFO_TAG, 4) == 0;
}

// A log-file name or table name: present and within its field.
int name_check(const char* name) {
  if (name == nullptr) return TQ_NULL_ARGUMENT;
  // strnlen returns TQ_LOG_NAME_SIZE when it finds no terminator within the field, so that result
  // means too long. The longest accepted name has TQ_LOG_NAME_SIZE - 1 characters.
  const std::size_t n = strnlen(name, TQ_LOG_NAME_SIZE);
  return n == 0 || n == TQ_LOG_NAME_SIZE ? TQ_INVALID_ARGUMENT : 0;
}

// A null connection, or one without its own part, falls back to the larger limit and is not
// dereferenced here.
int32_t ids_at_once(const TQ_CONNECTION* connection) {
  return connection != nullptr && connection->own != nullptr && connection->own->xdr != 0
             ? kXdrIdsAtOnce
             : kIdsAtOnce;
}

// The channel calls return 0 on success; this turns that into true, so the request writers can be
// chained with && and stop at the first failure.
bool send_string(CHANNEL* ch, const char* text) { return CH_write_string(ch, text) == 0; }

// Covers the requests whose arguments are one or two names and which read nothing back. A null b
// means the second string is not sent at all, which differs from sending an empty one.
int by_names(TQ_CONNECTION* connection, int32_t code, const char* a, const char* b) {
  return request_call(connection, code, [&](CHANNEL* ch) {
    return send_string(ch, a) && (b == nullptr || send_string(ch, b));
  });
}

// The record the server keeps of an open log file.
int open_record(TQ_CONNECTION* connection, int32_t log, TQ_LOGINFO* record) {
  return request_call(
      connection, kLogGetOpenLoginfo, [&](CHANNEL* ch) { return CH_write_long(ch, log) == 0; },
      [&](CHANNEL* ch) { return CH_read_logfile(ch, record) == 0; });
}

// Records read off the wire become live objects; the object keeps its tag.
void take_record(TQ_LOGINFO* loginfo, const TQ_LOGINFO& record) {
  *loginfo = record;
  std::memcpy(loginfo->tag, TQ_LOGINFO_TAG, 4);
}

// Fetches the records into a temporary array and then turns them into separately created objects.
// The caller's list and count are set after the last object exists, so a failure leaves both
// unchanged. On success the caller owns the list and its objects.
int read_list(TQ_CONNECTION* connection, int32_t code, const char* owner, const char* table,
              TQ_LOGINFO*** list, int32_t* count) {
  std::vector<TQ_LOGINFO> records(kMaxRecords);
  int32_t n = 0;
  int rc = request_call(
      connection, code,
      [&](CHANNEL* ch) {
        // A null owner travels as an empty string, because the request has a fixed place for it.
        // The table is sent just for the request that expects one.
        return send_string(ch, owner == nullptr ? "" : owner) &&
               (table == nullptr || send_string(ch, table));
      },
      [&](CHANNEL* ch) {
        return CH_read_logfile_list(ch, records.data(), &n) == 0 && n >= 0 && n <= kMaxRecords;
      });
  if (rc != 0) return rc;
  // The extra zeroed entry keeps the allocation non-empty when no record matches, so a null result
  // can be read as out of memory. It also leaves a null pointer after the last object.
  auto** out =
      static_cast<TQ_LOGINFO**>(std::calloc(static_cast<std::size_t>(n) + 1, sizeof(TQ_LOGINFO*)));
  if (out == nullptr) return TQ_CLIENT_OUT_OF_MEMORY;
  for (int32_t k = 0; k < n; ++k) {
    if (TQ_loginfo_create(&out[k]) != 0) {
      // Entry k could not be created, so k is exactly the number of objects made so far.
      TQ_loginfo_free_list(out, k);
      return TQ_CLIENT_OUT_OF_MEMORY;
    }
    take_record(out[k], records[static_cast<std::size_t>(k)]);
  }
  *list = out;
  *count = n;
  return 0;
}

// A layer record with a coordinate reference of its own, whose text the reader allocates.
struct Layer {
  TQ_LAYERINFO info{};
  // A constructor cannot return the failure, so it shows up as a null coordref, which layer_of
  // checks before it uses the record.
  Layer() { SgCoordRefCreate(&info.coordref); }
  ~Layer() {
    if (info.coordref == nullptr) return;
    // The text was allocated by the reader and is released before the reference that points to it,
    // with the pointer cleared in between.
    std::free(info.coordref->srtext);
    info.coordref->srtext = nullptr;
    SgCoordRefFree(info.coordref);
  }
  // A copy would share the coordref pointer, and both destructors would then free it.
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;
};

// The layer of a log file: its own, or for row ids the one layer of its table.
int layer_of(TQ_CONNECTION* connection, const TQ_LOGINFO& log, Layer* layer) {
  if (layer->info.coordref == nullptr) return TQ_CLIENT_OUT_OF_MEMORY;
  const auto read = [&](CHANNEL* ch) { return CH_read_layer(ch, &layer->info) == 0; };
  // A positive layer id identifies the layer directly. Otherwise the table and spatial column
  // stored with the log are used, and a log without a table has no layer to find.
  if (log.layer_id > 0) {
    return request_call(
        connection, kGetFeatureType,
        [&](CHANNEL* ch) { return CH_write_long(ch, log.layer_id) == 0; }, read);
  }
  if (log.target_table[0] == '\0') return TQ_LAYER_NOEXIST;
  return request_call(
      connection, kGetFeatureTypeByName,
      [&](CHANNEL* ch) {
        return send_string(ch, log.target_table) && send_string(ch, log.target_column);
      },
      read);
}

}  // namespace

extern "C" {

// Opens a log by name through a temporary description object, so the caller needs none. The record
// that the server returns is dropped with that object; callers who want it use TQ_log_open_log.
int TQ_log_open(TQ_CONNECTION* connection, const char* name, const char* table, int32_t mode,
                int32_t persistent, int32_t* log) {
  if (log == nullptr) return TQ_NULL_ARGUMENT;
  if (int rc = name_check(name); rc != 0) return rc;
  TQ_LOGINFO* info = nullptr;
  if (int rc = TQ_loginfo_create(&info); rc != 0) return rc;
  // From here on failures are carried in rc instead of returned, so that the object is freed on
  // each path. A step runs only if the ones before it succeeded, and a null or empty table skips
  // the target.
  int rc = TQ_loginfo_set_name(info, name);
  if (rc == 0 && table != nullptr && *table != '\0')
    rc = TQ_loginfo_set_target_object(info, TQ_LOGINFO_TARGET_TABLE, table, nullptr);
  if (rc == 0) rc = TQ_loginfo_set_persistence(info, persistent);
  if (rc == 0) rc = TQ_log_open_log(connection, info, mode, log);
  TQ_loginfo_free(info);
  return rc;
}

// Sends the description and the open mode, and gets back a descriptor together with the server's
// record of the log. On success the caller's object is overwritten with that record, so it may
// differ from what was passed in.
int TQ_log_open_log(TQ_CONNECTION* connection, TQ_LOGINFO* loginfo, int32_t mode, int32_t* log) {
  if (!live(loginfo)) return TQ_LOG_NOT_INITIALIZED;
  if (log == nullptr) return TQ_NULL_ARGUMENT;
  // The range test relies on the open modes being consecutive, from TQ_LOG_OPEN_READ to
  // TQ_LOG_OPEN_CREATE.
  if (mode < TQ_LOG_OPEN_READ || mode > TQ_LOG_OPEN_CREATE) return TQ_INVALID_ARGUMENT;
  // The reply is read into locals, so one that breaks off halfway changes neither loginfo nor
  // *log.
  int32_t descriptor = 0;
  TQ_LOGINFO record{};
  const int rc = request_call(
      connection, kLogOpenByLoginfo,
      [&](CHANNEL* ch) {
        return CH_write_logfile(ch, loginfo) == 0 && CH_write_long(ch, mode) == 0;
      },
      [&](CHANNEL* ch) {
        return CH_read_long(ch, &descriptor) == 0 && CH_read_logfile(ch, &record) == 0;
      });
  if (rc != 0) return rc;
  take_record(loginfo, record);
  *log = descriptor;
  return 0;
}

int TQ_log_close(TQ_CONNECTION* connection, int32_t log) {
  return request_call(connection, kCloseLog,
                      [&](CHANNEL* ch) { return CH_write_long(ch, log) == 0; });
}

// On success loginfo is replaced by the record the server sends back; on failure it keeps the
// caller's values.
int TQ_log_create(TQ_CONNECTION* connection, TQ_LOGINFO* loginfo) {
  if (!live(loginfo)) return TQ_LOG_NOT_INITIALIZED;
  TQ_LOGINFO record{};
  const int rc = request_call(
      connection, kLogCreate, [&](CHANNEL* ch) { return CH_write_logfile(ch, loginfo) == 0; },
      [&](CHANNEL* ch) { return CH_read_logfile(ch, &record) == 0; });
  if (rc == 0) take_record(loginfo, record);
  return rc;
}

// Unlike creation, this reads no record back, so the object stays exactly as the caller filled it.
int TQ_log_alter(TQ_CONNECTION* connection, const TQ_LOGINFO* loginfo) {
  if (!live(loginfo)) return TQ_LOG_NOT_INITIALIZED;
  return request_call(connection, kLogAlter,
                      [&](CHANNEL* ch) { return CH_write_logfile(ch, loginfo) == 0; });
}

int TQ_log_delete(TQ_CONNECTION* connection, const char* name) {
  if (int rc = name_check(name); rc != 0) return rc;
  return by_names(connection, kDeleteLog, name, nullptr);
}

int TQ_log_add_id(TQ_CONNECTION* connection, int32_t log, int32_t id) {
  return request_call(connection, kLogId, [&](CHANNEL* ch) {
    return CH_write_long(ch, log) == 0 && CH_write_long(ch, id) == 0;
  });
}

// Splits a long list into requests the transport can carry. With the limit of 262144, a count of
// 600000 goes out as 262144, 262144 and 75712; with 32000, a count of 70000 goes out as 32000,
// 32000 and 6000.
int TQ_log_add_id_list(TQ_CONNECTION* connection, int32_t log, int32_t count, const int32_t* ids) {
  if (count < 0) return TQ_INVALID_ARGUMENT;
  if (ids == nullptr && count > 0) return TQ_NULL_ARGUMENT;
  if (count == 0) return 0;  // nothing to add (the server takes no empty list)
  const int32_t step = ids_at_once(connection);
  int32_t done = 0;
  do {
    const int32_t n = std::min(step, count - done);
    const int rc = request_call(connection, kLogIdList, [&](CHANNEL* ch) {
      return CH_write_long(ch, log) == 0 && CH_write_long(ch, n) == 0 &&
             (n == 0 || CH_write_fid_array(ch, ids + done, n) == 0);
    });
    // Blocks sent before the failure are not taken back here, so after an error the log may
    // already hold the first part of the list.
    if (rc != 0) return rc;
    done += n;
  } while (done < count);
  return 0;
}

// Collects up to max ids with repeated requests. Each one names the log and the room left but no
// offset, so the loop depends on the server continuing where the last answer ended. ids may be
// null if max is 0.
int TQ_log_get_id_list(TQ_CONNECTION* connection, int32_t log, int32_t max, int32_t* count,
                       int32_t* ids) {
  if (count == nullptr || (ids == nullptr && max > 0)) return TQ_NULL_ARGUMENT;
  if (max < 0) return TQ_INVALID_ARGUMENT;
  *count = 0;
  if (max == 0) return 0;
  int32_t got = 0;
  int rc = 0;
  // The server answers at most one array of the transport at a time.
  while (got < max) {
    int32_t n = 0;
    rc = request_call(
        connection, kLogGetIdList,
        [&](CHANNEL* ch) {
          return CH_write_long(ch, log) == 0 && CH_write_long(ch, max - got) == 0;
        },
        [&](CHANNEL* ch) {
          // The length is checked against the room left before the array is read, so an answer
          // longer than requested fails the call instead of running past ids.
          return CH_read_long(ch, &n) == 0 && n >= 0 && n <= max - got &&
                 (n == 0 || CH_read_fid_array(ch, ids + got, n) == 0);
        });
    if (rc != 0) break;
    got += n;
    // An empty answer ends the loop; without this it would ask again forever, since got no longer
    // grows.
    if (n == 0) break;
  }
  *count = got;
  // Running out of ids after some have arrived is a normal end. TQ_FINISHED reaches the caller
  // when there was nothing to read. After other errors *count still tells how many ids arrived.
  if (rc == TQ_FINISHED && got > 0) return 0;
  return rc;
}

// The count request takes a name and not a descriptor, so the record of the open log is fetched
// first. The count and an error code share the return value.
int TQ_log_count(TQ_CONNECTION* connection, int32_t log) {
  TQ_LOGINFO record{};
  if (int rc = open_record(connection, log, &record); rc != 0) return rc;
  int32_t count = 0;
  const int rc = request_call(
      connection, kLogCount, [&](CHANNEL* ch) { return send_string(ch, record.name); },
      [&](CHANNEL* ch) { return CH_read_long(ch, &count) == 0; });
  return rc != 0 ? rc : count;
}

// Works like TQ_log_count but hands the fetched record back whole, since this request expects the
// description and not just the name.
int TQ_log_count_ids(TQ_CONNECTION* connection, int32_t log) {
  TQ_LOGINFO record{};
  if (int rc = open_record(connection, log, &record); rc != 0) return rc;
  int32_t count = 0;
  const int rc = request_call(
      connection, kLogCountIds, [&](CHANNEL* ch) { return CH_write_logfile(ch, &record) == 0; },
      [&](CHANNEL* ch) { return CH_read_long(ch, &count) == 0; });
  return rc != 0 ? rc : count;
}

int TQ_log_sort(TQ_CONNECTION* connection, const char* name) {
  if (int rc = name_check(name); rc != 0) return rc;
  // The reply carries a count, which is read here and not passed on.
  int32_t count = 0;
  return request_call(
      connection, kSortLog, [&](CHANNEL* ch) { return send_string(ch, name); },
      [&](CHANNEL* ch) { return CH_read_long(ch, &count) == 0; });
}

// Both names are checked before the request goes out, so a bad target does not reach the server.
int TQ_log_copy(TQ_CONNECTION* connection, const char* source, const char* target) {
  if (int rc = name_check(source); rc != 0) return rc;
  if (int rc = name_check(target); rc != 0) return rc;
  return by_names(connection, kCopyLog, source, target);
}

// Combines two logs into a third one named by result. The inner return leaves the function at the
// first bad name, and the operation check relies on the codes being consecutive.
int TQ_log_combine(TQ_CONNECTION* connection, const char* first, const char* second,
                   const char* result, int32_t operation) {
  for (const char* name : {first, second, result})
    if (int rc = name_check(name); rc != 0) return rc;
  if (operation < TQ_LOG_INTERSECTION || operation > TQ_LOG_SYMMETRIC_DIFFERENCE)
    return TQ_INVALID_ARGUMENT;
  int32_t count = 0;
  return request_call(
      connection, kCombineLogs,
      [&](CHANNEL* ch) {
        return send_string(ch, first) && send_string(ch, second) && send_string(ch, result) &&
               CH_write_long(ch, operation) == 0;
      },
      [&](CHANNEL* ch) { return CH_read_long(ch, &count) == 0; });
}

int TQ_log_make_name(TQ_CONNECTION* connection, char* name) {
  if (name == nullptr) return TQ_NULL_ARGUMENT;
  std::vector<char> text(4097, '\0');
  const int rc = request_call(
      connection, kMakeLogName, [](CHANNEL*) { return true; },
      [&](CHANNEL* ch) { return CH_read_string(ch, text.data()) == 0; });
  if (rc != 0) return rc;
  // A name that would not fit with its terminator counts as a broken reply. The check makes the
  // copy below fit a buffer of TQ_LOG_NAME_SIZE bytes, which the caller must provide.
  if (std::strlen(text.data()) >= TQ_LOG_NAME_SIZE) return TQ_NET_FAILURE;
  std::strcpy(name, text.data());
  return 0;
}

// The object must already be initialized, because this call fills it and does not create it. It is
// overwritten once the whole record has been read.
int TQ_log_get_by_name(TQ_CONNECTION* connection, const char* name, TQ_LOGINFO* loginfo) {
  if (!live(loginfo)) return TQ_LOG_NOT_INITIALIZED;
  if (int rc = name_check(name); rc != 0) return rc;
  TQ_LOGINFO record{};
  const int rc = request_call(
      connection, kLogGetByName, [&](CHANNEL* ch) { return send_string(ch, name); },
      [&](CHANNEL* ch) { return CH_read_logfile(ch, &record) == 0; });
  if (rc == 0) take_record(loginfo, record);
  return rc;
}

// A null owner is accepted here and sent as an empty string by read_list.
int TQ_log_get_by_owner(TQ_CONNECTION* connection, const char* owner, TQ_LOGINFO*** list,
                        int32_t* count) {
  if (list == nullptr || count == nullptr) return TQ_NULL_ARGUMENT;
  return read_list(connection, kLogGetByOwner, owner, nullptr, list, count);
}

int TQ_log_get_by_table(TQ_CONNECTION* connection, const char* owner, const char* table,
                        TQ_LOGINFO*** list, int32_t* count) {
  if (list == nullptr || count == nullptr) return TQ_NULL_ARGUMENT;
  // The table name is required and checked for length, while the owner may be null.
  if (int rc = name_check(table); rc != 0) return rc;
  return read_list(connection, kLogGetByTable, owner, table, list, count);
}

// Needs three requests in order: the log record by name, the layer it belongs to, and then the
// extent, which is asked for with the layer's id. The three outputs are written together at the
// end, so a failure leaves them unchanged.
int TQ_log_calculate_extent(TQ_CONNECTION* connection, const char* name, TQ_ENVELOPE* envelope,
                            double* min_z, double* max_z, const TQ_SQL_CONSTRUCT* construct) {
  if (envelope == nullptr || min_z == nullptr || max_z == nullptr) return TQ_NULL_ARGUMENT;
  if (int rc = name_check(name); rc != 0) return rc;
  TQ_LOGINFO log{};
  int rc = request_call(
      connection, kLogGetByName, [&](CHANNEL* ch) { return send_string(ch, name); },
      [&](CHANNEL* ch) { return CH_read_logfile(ch, &log) == 0; });
  // Declared before the error checks so that its destructor releases the coordinate reference on
  // the returns below. The reference is needed until the corners have been converted.
  Layer layer;
  if (rc == 0) rc = layer_of(connection, log, &layer);
  if (rc != 0) return rc;
  // The server reads the where clause alone: the tables are the layer's.
  TQ_SQL_CONSTRUCT where{};
  if (construct != nullptr) where.where_clause = construct->where_clause;
  ENVELOPE system{};
  double z[2] = {};
  rc = request_call(
      connection, kGetEnvelopeByLog,
      [&](CHANNEL* ch) {
        return CH_write_long(ch, layer.info.layer_id) == 0 && send_string(ch, name) &&
               CH_write_construct(ch, &where) == 0;
      },
      [&](CHANNEL* ch) {
        return CH_read_envp(ch, &system) == 0 && CH_read_lfloat(ch, &z[0]) == 0 &&
               CH_read_lfloat(ch, &z[1]) == 0;
      });
  if (rc != 0) return rc;
  // The default has its minimum of 1 above its maximum of 0 on both axes, which marks an empty
  // extent. TQ_layerinfo_set_envelope would refuse such an envelope, so callers should test for it
  // before storing it.
  TQ_ENVELOPE out{1.0, 1.0, 0.0, 0.0};
  // An inverted envelope from the server means there is nothing to convert, and the default stays.
  if (system.minx <= system.maxx && system.miny <= system.maxy) {
    // The server answers in the layer's system units. The lower left and upper right corners are
    // enough to carry the box over to plane coordinates through the layer's own reference. The z
    // bounds are passed on as read.
    const POINT corners[2] = {{system.minx, system.miny}, {system.maxx, system.maxy}};
    SG_POINT plane[2] = {};
    if (ZirSimplePointsToPlane(layer.info.coordref, 2, 0, corners, nullptr, nullptr, plane, nullptr,
                               nullptr) != 0)
      return TQ_INVALID_ARGUMENT;
    out = TQ_ENVELOPE{plane[0].x, plane[0].y, plane[1].x, plane[1].y};
  }
  *envelope = out;
  *min_z = z[0];
  *max_z = z[1];
  return 0;
}

}  // extern "C"
