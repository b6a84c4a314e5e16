// The client stream engine: set-ups, execute, fetch, getters, setters, buffered writes and
// the one-shot edits of a stream, over its connection's channel.
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/raster/cl_stream.h"
#include "client/raster/raster_load.h"
#include "client/raster/tile_walk.h"
#include "vek/channel.h"
#include "vek/channel_shape.h"
#include "vek/rb_buffer.h"
#include "vek/sb_buffer.h"
#include "vek/tqs_shape.h"
#include "vek/tqs_validate.h"
#include "vek/vek_codes.h"
#include "vekapi/tq_connection.h"
#include "vekapi/tq_coordref.h"
#include "vekapi/tq_guards.h"
#include "vekapi/tqs_coordsys.h"

namespace {

// Result codes the engine gives that have no name of their own in the system's list.
constexpr int kBindConflict = -32;
// The codes here go back to the caller as the result of an operation, through Call::end like those
// named in the system's list. A bound string longer than its column and a blob with a negative
// length both answer kBadValue.
constexpr int kBadValue = -41;
constexpr int kBlobTooLarge = -80;
constexpr int kNotBound = -90;
// Answered at execute time when a bound indicator holds something other than the null or the value
// mark; cl_stream_bind_input_column stores the indicator's address without reading it.
constexpr int kBadIndicator = -91;
constexpr int kUnknownStream = -107;
constexpr int kNoMasks = -130;
constexpr int kNotModifiable = -170;
constexpr int kSameState = -185;
// Streams on external files and server-side applications are not made by this library.
constexpr int kUnsupportedKind = -210;

constexpr int16_t kBlobTaken = 4;  // the indicator of a blob handed out of the current row
// 1,048,576 bytes. buffered_write weighs a row's blobs against this figure, so the size given to
// SB_init in reset_buffer and the limit in those checks have to stay the same constant.
constexpr int kBufferBytes = 1 << 20;
// The number of ids asked for in one range request. The server's answer decides how many are
// really granted, and ids still left when the stream is reset are dropped, so gaps in a table's
// ids are normal.
constexpr int kRowIdRange = 1000;
// What a row beside its blobs may take of a buffer, at most, for the blobs' room check.
constexpr int64_t kRowMargin = 64 * 1024;

// Request codes as they travel on the channel: start() writes one ahead of the stream id. The
// values belong to the protocol with the server, so they can't be renumbered or reused for
// tidiness.
enum Request : int32_t {
  kPrepareSql = 49,
  kExecuteSql = 50,
  kNextBuffer = 52,
  kQueryLayer = 53,
  kExecuteSpatialQuery = 54,
  kSetSpatialConstraints = 55,
  kQueryLogfile = 56,
  kFetchRow = 57,
  kSetLogFile = 58,
  kInsertTable = 59,
  kExecuteInsertTable = 60,
  kUpdateTable = 61,
  kExecuteUpdateTable = 62,
  kExecuteUpdateRow = 63,
  kSetRow = 64,
  kUpdateRowSetup = 65,
  kDeleteRow = 66,
  kSetWriteMode = 67,
  kFlushBufferedWrites = 68,
  kRowIdsGetRange = 83,
  kStreamCopyStateRows = 118,
  kStreamSetState = 119,
  kStreamRestoreRows = 120,
  kStreamDeleteByIds = 121,
  kStreamDeleteWhere = 122,
  kUpdateSdoDimTable = 166,
  kStreamEquivalenceRows = 123,
  kStreamUnequivalenceRows = 124,
  kUpdateOrdered = 204,
  kQueryWithInfo = 214,
};

// The first server release that takes a query's whole description in one request.
constexpr int32_t kQueryWithInfoRelease = 81000;
constexpr int kQueryInfoNotPrepared = -260;

// What the stream was set up for. The set-ups write it and execute, fetch, the setters and the
// buffered writes choose their path by it. cl_stream_execute tests for the range 0 to 11, so a new
// kind beyond that needs the test widened.
enum Kind : int32_t {
  kNone = 0,
  kSingleRow = 1,
  kInsert = 2,
  kExternalFile = 3,
  kQuery = 4,
  kLogfileQuery = 5,
  kNoColumns = 6,
  kSql = 7,
  kUpdateById = 8,
  kServerSide = 9,
  kUpdateRow = 10,
  kUpdateWhere = 11,
};

// Where a set-up stream stands; 0 and 1 are the idle values that idle() accepts. The order counts:
// cl_stream_set_logfile compares with >= kExecuted to refuse a stream that is executed, fetched or
// done.
enum State : int32_t { kPrepared = 2, kExecuted = 3, kFetched = 4, kDone = 5 };

// Per-column arrays indexed by column numbers (shorts and ints) as well as sizes.
template <typename T>
struct Columns : std::vector<T> {
  using std::vector<T>::vector;
  // An int16_t index promotes to int and so picks this overload without a cast at the call. There
  // is no range check: callers compare the caller's column number with defs.size() first.
  T& operator[](int k) { return std::vector<T>::operator[](static_cast<std::size_t>(k)); }
  const T& operator[](int k) const {
    return std::vector<T>::operator[](static_cast<std::size_t>(k));
  }
  // Declaring operator[] for int hides the vector's own versions, so the size_t forms have to be
  // given again for the loops that run to defs.size().
  T& operator[](std::size_t k) { return std::vector<T>::operator[](k); }
  const T& operator[](std::size_t k) const { return std::vector<T>::operator[](k); }
};

// What the engine keeps of a stream beside the handle's own fields.
struct Engine {
  // defs, flags, coordrefs, binds, blobs and taken run in parallel, one entry per column, indexed
  // from 0, while the callers' column numbers start at 1. make_row and the set-ups size them
  // together; a column added to one needs an entry in the others.
  Columns<TQ_COLUMN_DEF> defs;
  // Holds the column buffers, and its columns and shape_flags pointers lead into defs and flags.
  // Changing the size of either vector without running make_row again would leave those pointers
  // on released storage.
  TQS_ROW_POINTERS row{};
  Columns<int32_t> flags;
  Columns<COORDREF*> coordrefs;
  // The state of a bind tells who feeds the column: 0 nobody yet, 1 a getter or setter, 2 a
  // caller's variable. States 1 and 2 exclude each other and mixing them answers kBindConflict.
  Columns<TQS_COLUMN_BIND> binds;
  Columns<TQ_BLOB_INFO> blobs;  // blobs fetched with a row taken outside the buffer
  Columns<uint8_t> taken;       // a blob already handed out of the current row
  Columns<int32_t> masks;
  // The table's registration id from cl_stream_insert_table, 0 when the server's protocol sends
  // none. next_row_id names it when it asks for a range, and the last inserted id is refused
  // without it.
  int32_t registration = 0;
  // next_id is the id the coming insert will take and ids_left how many of the range remain,
  // next_id included. last_id is the one handed out most recently and has a meaning only once
  // gave_id is true.
  uint32_t next_id = 0;
  int32_t ids_left = 0;
  uint32_t last_id = 0;
  bool gave_id = false;
  bool buffered_rows = false;  // a buffered row waits in the stream buffer
  // Lives in the engine because bind_row_id stores its address in the last column's bind, and that
  // address is read at each later execute. A local variable would be gone by then.
  int16_t row_id_indicator = TQS_INDICATOR_VALUE;  // the bound row id of a row update

  ~Engine() { clear(); }
  // The row is released first, while defs and flags that it points into still stand. Row id
  // bookkeeping is not touched here: a set-up clears the columns through this method, whereas
  // cl_stream_reset and cl_stream_insert_table look after the ids.
  void clear() {
    TQS_free_row_pointers(&row);
    row = TQS_ROW_POINTERS{};
    for (COORDREF* c : coordrefs) TQ_coordref_free(c);  // text, projection object, record
    coordrefs.clear();
    for (TQ_BLOB_INFO& b : blobs) std::free(b.data);
    blobs.clear();
    defs.clear();
    flags.clear();
    binds.clear();
    taken.clear();
    masks.clear();
  }
};

// Guards the map itself, not the engines in it. Attach, detach and engine_of hold it just for the
// lookup or change, so work on a stream runs without this lock.
std::mutex engines_mutex;
// A static inside the function, built on first use, so it does not depend on the order in which
// other static objects are set up. Callers take engines_mutex before calling.
std::map<TQ_STREAM*, std::unique_ptr<Engine>>& engines() {
  static std::map<TQ_STREAM*, std::unique_ptr<Engine>> all;
  return all;
}

// The pointer stays good after the lock is released, even when other streams are attached, because
// the map owns engines through unique_ptr and moves no engine. It ends with cl_stream_detach of
// the same stream.
Engine* engine_of(TQ_STREAM* stream) {
  std::lock_guard<std::mutex> guard(engines_mutex);
  auto it = engines().find(stream);
  return it == engines().end() ? nullptr : it->second.get();
}

// The handle's view of the engine's row.
void publish(TQ_STREAM* s, Engine& e) {
  // The handle gets plain pointers into the engine's vectors, not copies. They go stale as soon as
  // a vector is assigned or cleared, so Call::end publishes again after each operation that
  // reached the engine. Empty vectors are shown as null.
  s->row.column_count = static_cast<int16_t>(e.defs.size());
  s->row.column_defs = e.defs.empty() ? nullptr : e.defs.data();
  s->row.indicators = e.row.indicators;
  s->row.values = e.row.values;
  s->row.buffers = e.row.buffers;
  s->row.shape_flags = e.flags.empty() ? nullptr : e.flags.data();
  s->row.mask_count = static_cast<int32_t>(e.masks.size());
  s->row.spatial_masks = e.masks.empty() ? nullptr : e.masks.data();
  s->coordrefs = e.coordrefs.empty() ? nullptr : e.coordrefs.data();
  s->binds = e.binds.empty() ? nullptr : e.binds.data();
}

// The set-ups ask for this before they write to the channel. cl_stream_reset brings a used stream
// back to state 1; without it, a second set-up on the same stream answers TQ_STREAM_IN_PROGRESS.
bool idle(const TQ_STREAM* s) { return s->state == 0 || s->state == 1; }

// The frame of an operation: the guard and the cleared error record.
struct Call {
  TQ_STREAM* s;
  Engine* e = nullptr;
  int rc = 0;
  // When TQS_stream_ok refuses the handle, its code is kept as it is and neither the error record
  // nor the engine is touched. Callers test ok() and return rc directly in that case, since end()
  // is meant for operations that got past this point.
  explicit Call(TQ_STREAM* stream) : s(stream) {
    rc = TQS_stream_ok(stream);
    if (rc != 0) return;
    TQS_clear_stream_error(stream);
    e = engine_of(stream);
    if (e == nullptr) rc = TQS_stream_return(stream, kUnknownStream);
  }
  bool ok() const { return rc == 0; }
  // The single way out of an operation: the handle's view is refreshed before the result is handed
  // to TQS_stream_return, on failure as well, because a set-up that broke off half way may already
  // have replaced the columns.
  int end(int result) {
    if (e != nullptr) publish(s, *e);
    return TQS_stream_return(s, result);
  }
  CHANNEL* ch() const { return s->connection->channel; }
};

// Lets a chain of channel writes joined with && become one result: the first failed write stops
// the chain, and the whole of it counts as TQ_NET_FAILURE.
int net(bool ok) { return ok ? 0 : TQ_NET_FAILURE; }

// The request code and the stream id.
int start(Call& c, int32_t code) {
  // Opens a request. The arguments follow through the CH_write calls, in the order the server
  // reads them, and status() closes the request. Checks belong before this call, because once the
  // code is written the server expects the rest.
  if (const int rc = TQS_srvr_command(c.ch(), code); rc != 0) return rc;
  return net(CH_write_long(c.ch(), c.s->id) == 0);
}

// Ends the arguments and reads the status.
int status(Call& c) {
  int32_t st = 0;
  // The flush comes first: the request may still sit in the channel's buffer, and reading for an
  // answer to something not yet sent would wait for nothing. 0 means success; other values are
  // passed up as the operation's result.
  if (CH_flush(c.ch()) != 0 || CH_read_long(c.ch(), &st) != 0) return TQ_NET_FAILURE;
  return st;
}

int check_names(int16_t count, char** names) {
  // names[0] is read before count is looked at, so callers rule out a count below 1 beforehand. A
  // missing name answers TQ_NULL_ARGUMENT, an empty one TQ_INVALID_ARGUMENT.
  if (names == nullptr || names[0] == nullptr) return TQ_NULL_ARGUMENT;
  for (int16_t k = 0; k < count; ++k) {
    if (names[k] == nullptr) return TQ_NULL_ARGUMENT;
    if (names[k][0] == '\0') return TQ_INVALID_ARGUMENT;
  }
  return 0;
}

bool write_names(CHANNEL* ch, int16_t count, char** names) {
  // The count goes ahead as a short so that the server knows how many strings to read. The names
  // must have passed check_names, since they are written without another test.
  if (CH_write_short(ch, count) != 0) return false;
  for (int16_t k = 0; k < count; ++k)
    if (CH_write_dynamic_string(ch, names[k]) != 0) return false;
  return true;
}

// The limit counts the terminating zero: with 227 a name of 226 characters passes and one of 227
// is refused, and with 194 the longest name is 193 characters.
int check_table(const char* table, std::size_t limit) {
  if (table == nullptr) return TQ_NULL_ARGUMENT;
  const std::size_t n = std::strlen(table);
  return n == 0 || n >= limit ? TQ_INVALID_ARGUMENT : 0;
}

// Row value buffers for the engine's column definitions; every column starts NULL.
int make_row(TQ_STREAM* s, Engine& e) {
  // The old row goes before the new one is laid out, and e.defs and e.flags must already have
  // their final size because the row takes their addresses. Binds and taken marks start afresh
  // too, so binds made for an earlier set-up do not carry over.
  TQS_free_row_pointers(&e.row);
  e.row = TQS_ROW_POINTERS{};
  e.row.column_count = static_cast<int16_t>(e.defs.size());
  e.row.columns = e.defs.data();
  e.row.shape_flags = e.flags.data();
  if (TQS_allocate_row_pointers(&e.row, 0) != 0) return TQ_CLIENT_OUT_OF_MEMORY;
  for (int16_t k = 0; k < e.row.column_count; ++k) {
    // values normally points at the column's own buffer. Bound blobs and rasters, and blobs read
    // outside the stream buffer, redirect it for one row, which is why it is kept apart from
    // buffers.
    e.row.values[k] = e.row.buffers[k];
    e.row.indicators[k] = TQS_INDICATOR_NULL;
  }
  e.binds.assign(e.defs.size(), TQS_COLUMN_BIND{});
  e.blobs.assign(e.defs.size(), TQ_BLOB_INFO{});
  e.taken.assign(e.defs.size(), 0);
  publish(s, e);
  return 0;
}

// Column definitions, then per shape column its flag word and coordinate reference and, for
// a query, per raster column its id. Writing set-ups send the raster column id first.
int read_columns(Call& c, bool writing, bool raster_ids) {
  Engine& e = *c.e;
  // Runs after the server accepted the set-up. The reads follow the order on the channel exactly:
  // definitions, the raster id for writers, then the extras of each column in turn. Skipping one
  // would shift the meaning of what is read next.
  e.clear();
  int16_t count = 0;
  TQ_COLUMN_DEF* defs = nullptr;
  if (CH_read_column_def(c.ch(), &count, &defs) != 0) return TQ_NET_FAILURE;
  // The definitions are copied into the engine and the array the channel call allocated is freed
  // at once, so the two flags and coordref vectors below can be sized from defs.
  e.defs.assign(defs, defs + count);
  std::free(defs);
  c.s->raster_column_id = 0;
  if (writing && CH_read_long(c.ch(), &c.s->raster_column_id) != 0) return TQ_NET_FAILURE;
  e.flags.assign(e.defs.size(), 0);
  e.coordrefs.assign(e.defs.size(), nullptr);
  for (std::size_t k = 0; k < e.defs.size(); ++k) {
    if (e.defs[k].column_type == TQ_SHAPE) {
      if (CH_read_long(c.ch(), &e.flags[k]) != 0) return TQ_NET_FAILURE;
      if (SgCoordRefCreate(&e.coordrefs[k]) != 0) return TQ_CLIENT_OUT_OF_MEMORY;
      if (CH_read_coordref(c.ch(), e.coordrefs[k]) != 0) return TQ_NET_FAILURE;
      if (const int rc = TQS_rebuild_transmitted_coordsys(e.coordrefs[k]); rc != 0) return rc;
    } else if (raster_ids && e.defs[k].column_type == TQ_RASTER) {
      // The handle has room for one raster column id. If a query names several raster columns, the
      // id read last stays.
      if (CH_read_long(c.ch(), &c.s->raster_column_id) != 0) return TQ_NET_FAILURE;
    }
  }
  return make_row(c.s, e);
}

int reset_buffer(TQ_STREAM* s, int direction) {
  // The buffer is made on first need and kept for the stream's later set-ups; after that it is
  // just emptied and turned to the wanted direction. Its encoding is fixed when it is made,
  // following whether the channel uses XDR.
  if (s->stream_buffer == nullptr) {
    const int encoding = CH_is_xdr(s->connection->channel) != 0 ? SB_XDR : SB_RAW;
    if (SB_init(direction, kBufferBytes / 2, kBufferBytes, 0, encoding, &s->stream_buffer) != 0)
      return TQ_CLIENT_OUT_OF_MEMORY;
  }
  SB_reset(s->stream_buffer);
  return SB_set_type(s->stream_buffer, direction) == 0 ? 0 : TQ_CLIENT_OUT_OF_MEMORY;
}

// The blobs that follow a row read outside the stream buffer.
int read_row_blobs(Call& c) {
  Engine& e = *c.e;
  for (int16_t k = 0; k < e.row.column_count; ++k) {
    if (e.defs[k].column_type != TQ_BLOB || e.row.indicators[k] != TQS_INDICATOR_VALUE) continue;
    int32_t length = 0;
    // The length is read to keep in step with the channel and then left aside:
    // TQS_read_direct_blob fills the record, its length included.
    if (CH_read_long(c.ch(), &length) != 0) return TQ_NET_FAILURE;
    std::free(e.blobs[k].data);
    e.blobs[k] = TQ_BLOB_INFO{};
    if (TQS_read_direct_blob(c.ch(), 0, 0, -1, &e.blobs[k]) != 0) return TQ_NET_FAILURE;
    // Pointing the value at the engine's blob record is also a mark: cl_stream_get_blob compares
    // this address to tell a blob already in memory from one still lying in the stream buffer.
    e.row.values[k] = &e.blobs[k];
  }
  return 0;
}

int read_out_of_band(Call& c) {
  // The blobs of the previous row taken this way are released before the next row is read. Getters
  // hand out copies, so nothing the caller holds points at them.
  for (TQ_BLOB_INFO& b : c.e->blobs) {
    std::free(b.data);
    b = TQ_BLOB_INFO{};
  }
  if (TQS_read_out_of_band_row(c.ch(), &c.e->row, 1) != 0) return TQ_NET_FAILURE;
  return read_row_blobs(c);
}

// ---- checks shared by getters and setters ------------------------------------------------

int getter_check(Call& c, int16_t column, int32_t type, const void* out) {
  if (out == nullptr) return TQ_NULL_ARGUMENT;
  // Values can be read only from a fetched row. The caller's column number starts at 1, so for
  // three columns 1 to 3 pass and become the indexes 0 to 2.
  if (c.s->state != kFetched) return TQ_WRONG_STREAM_MODE;
  if (column < 1 || column > static_cast<int16_t>(c.e->defs.size())) return TQ_INVALID_ARGUMENT;
  const int k = column - 1;
  if (c.e->defs[k].column_type != type) return TQ_INVALID_COLUMN_TYPE;
  if (c.e->binds[k].state == 2) return kBindConflict;
  // Reading a column through a getter claims it like a setter does, so a later bind of that column
  // answers kBindConflict until a set-up or a reset renews the binds.
  if (c.e->binds[k].state == 0) c.e->binds[k].state = 1;
  // A blob already taken (4) is not NULL: its getter answers that it was taken.
  if (c.e->row.indicators[k] != TQS_INDICATOR_VALUE && c.e->row.indicators[k] != kBlobTaken)
    return TQ_NULL_VALUE;
  return 0;
}

bool writing_kind(int32_t kind) {
  // kServerSide is not among them, though the write mode, flush and bind operations accept that
  // kind in their own tests.
  return kind == kInsert || kind == kUpdateById || kind == kUpdateRow || kind == kUpdateWhere;
}

int setter_check(Call& c, int16_t column, int32_t type) {
  // Executed is allowed besides prepared so that an insert or row update stream can be filled
  // again for its next row. On a stream with an external layer just inserts take values.
  if (c.s->state != kPrepared && c.s->state != kExecuted) return TQ_WRONG_STREAM_MODE;
  if (!writing_kind(c.s->kind)) return TQ_INVALID_STREAM_OPERATION;
  if (c.s->external_layer != nullptr && c.s->kind != kInsert) return TQ_INVALID_STREAM_OPERATION;
  if (column < 1 || column > static_cast<int16_t>(c.e->defs.size())) return TQ_INVALID_ARGUMENT;
  const TQ_COLUMN_DEF& def = c.e->defs[column - 1];
  if (def.column_type != type) return TQ_INVALID_COLUMN_TYPE;
  if (c.e->binds[column - 1].state == 2) return kBindConflict;
  // A row id column kept by the system can't be set through a setter. On an insert its value comes
  // from next_row_id when the column is left alone or is bound with a null indicator.
  if (def.row_id_type == TQ_ROWID_VEK) return kNotModifiable;
  return 0;
}

void mark_set(Engine& e, int k) {
  // Setters call this after the value is in the column's buffer, since from here on the row counts
  // it as present. State 1 makes execute_row accept the column and consume_setters empty it
  // afterwards.
  e.row.indicators[k] = TQS_INDICATOR_VALUE;
  e.row.values[k] = e.row.buffers[k];
  if (e.binds[k].state == 0) e.binds[k].state = 1;
}

// An explicit null still counts as feeding the column: without the change to state 1, execute_row
// would answer kNotBound for it.
void mark_null(Engine& e, int k) {
  e.row.indicators[k] = TQS_INDICATOR_NULL;
  if (e.binds[k].state == 0) e.binds[k].state = 1;
}

// A caller's shape into the column's compressed record.
int shape_to_row(Engine& e, int k, const FEATURE_STRUCT* shape) {
  if (shape == nullptr || ZirShapeIsActive(shape) == 0) return TQ_INVALID_SHAPE_OBJECT;
  // References are compared only when both sides have one; a shape without a reference is taken as
  // it is. The column's own reference stays in e.coordrefs, and the copy in the row carries none.
  if (shape->coordref != nullptr && e.coordrefs[k] != nullptr &&
      SgCoordRefIsEqual(shape->coordref, e.coordrefs[k]) == 0)
    return TQ_INCOMPATIBLE_COORDREFS;
  auto* f = static_cast<TQS_COMP_FEATURE*>(e.row.buffers[k]);
  const int32_t bits = e.flags[k] & (TQS_SHAPE_HAS_Z | TQS_SHAPE_HAS_M);
  // Room is made for the shape's number of points with the Z and M values the column's flag word
  // allows, then the shape is copied and compressed in place. The caller's shape is not changed
  // and may be released once this returns.
  if (TQS_comp_feature_alloc(f, shape->numofpts, bits, 1) != 0) return TQ_CLIENT_OUT_OF_MEMORY;
  if (ZirShapeMemcpy(&f->shape, shape) != 0) return TQ_CLIENT_OUT_OF_MEMORY;
  f->shape.coordref = nullptr;
  const int rc = TQS_feature_compress(f, bits);
  if (rc != 0) return rc == -999 ? TQ_CLIENT_OUT_OF_MEMORY : rc;
  return 0;
}

int blob_value(const TQ_CONNECTION* connection, const TQ_BLOB_INFO* blob) {
  // A length of 0 passes even without data, and the callers turn it into NULL. A max_blob_size of
  // 0 or less sets no limit here.
  if (blob->length < 0 || (blob->length > 0 && blob->data == nullptr)) return kBadValue;
  if (connection->max_blob_size > 0 && blob->length > connection->max_blob_size)
    return kBlobTooLarge;
  return 0;
}

// ---- row ids --------------------------------------------------------------------------------

int next_row_id(Call& c, int k) {
  Engine& e = *c.e;
  // Ids are taken from the server in ranges so that not every insert costs an extra round trip. If
  // the answer is 5001 with a count of 1000, the next thousand inserts get 5001 to 6000 and the
  // one after that asks again.
  if (e.ids_left <= 0) {
    int rc = TQS_srvr_command(c.ch(), kRowIdsGetRange);
    // This is a complete request with its own status, on the same channel as the row. It therefore
    // has to be finished before execute_row starts the insert request, which is why the columns
    // are prepared first.
    if (rc != 0) return rc;
    if (CH_write_long(c.ch(), e.registration) != 0 || CH_write_long(c.ch(), kRowIdRange) != 0)
      return TQ_NET_FAILURE;
    if ((rc = status(c)) != 0) return rc;
    int32_t count = 0;
    if (CH_read_ulong(c.ch(), &e.next_id) != 0 || CH_read_long(c.ch(), &count) != 0)
      return TQ_NET_FAILURE;
    if (count <= 0) return TQ_INVALID_ARGUMENT;
    e.ids_left = count;
  }
  const int32_t id = static_cast<int32_t>(e.next_id);
  if (e.defs[k].column_type == TQ_SMALLINT) {
    const auto v = static_cast<int16_t>(id);
    std::memcpy(e.row.buffers[k], &v, 2);
  } else {
    std::memcpy(e.row.buffers[k], &id, 4);
  }
  e.row.values[k] = e.row.buffers[k];
  e.row.indicators[k] = TQS_INDICATOR_VALUE;
  e.last_id = e.next_id;
  e.gave_id = true;
  ++e.next_id;
  --e.ids_left;
  // The handle shows the state of the range after this id was taken, for readers of the stream's
  // own fields.
  c.s->next_row_id = static_cast<int32_t>(e.next_id);
  c.s->row_ids_left = e.ids_left;
  return 0;
}

// A bound column's value into the row.
int take_bound(Call& c, int k) {
  Engine& e = *c.e;
  const TQS_COLUMN_BIND& b = e.binds[k];
  // The indicator and the value are read now and not when they were bound, so a caller can bind
  // once, change the variables and execute again for the next row.
  const int16_t ind = *b.indicator;
  if (ind != TQS_INDICATOR_NULL && ind != TQS_INDICATOR_VALUE) return kBadIndicator;
  const TQ_COLUMN_DEF& def = e.defs[k];
  if (ind == TQS_INDICATOR_NULL) {
    // A null indicator on the system's row id column of an insert means that the next id is
    // wanted. With a value indicator the caller's own id goes into the row, and last_id does not
    // change.
    if (c.s->kind == kInsert && def.row_id_type == TQ_ROWID_VEK) return next_row_id(c, k);
    e.row.indicators[k] = TQS_INDICATOR_NULL;
    return 0;
  }
  if (b.value == nullptr) return TQ_NULL_ARGUMENT;
  e.row.indicators[k] = TQS_INDICATOR_VALUE;
  e.row.values[k] = e.row.buffers[k];
  switch (def.column_type) {
    case TQ_SMALLINT: std::memcpy(e.row.buffers[k], b.value, 2); break;
    case TQ_INTEGER:
    case TQ_FLOAT: std::memcpy(e.row.buffers[k], b.value, 4); break;
    case TQ_DOUBLE: std::memcpy(e.row.buffers[k], b.value, 8); break;
    case TQ_DATE: std::memcpy(e.row.buffers[k], b.value, sizeof(TQ_DATETIME)); break;
    case TQ_STRING: {
      const auto* text = static_cast<const char*>(b.value);
      const std::size_t n = std::strlen(text);
      // The size counts characters without the terminating zero: a column of size 10 takes ten
      // characters and eleven bytes are copied. A longer text is refused, not cut.
      if (n > static_cast<std::size_t>(def.size)) return kBadValue;
      std::memcpy(e.row.buffers[k], text, n + 1);
      break;
    }
    case TQ_BLOB: {
      auto* blob = static_cast<TQ_BLOB_INFO*>(b.value);
      if (const int rc = blob_value(c.s->connection, blob); rc != 0) return rc;
      if (blob->length == 0) {
        e.row.indicators[k] = TQS_INDICATOR_NULL;
      } else {
        // The blob is not copied: the row points at the caller's record, so its data must stay in
        // place until this execute has written the row to the buffer or the channel.
        e.row.values[k] = blob;
      }
      break;
    }
    case TQ_SHAPE:
      return shape_to_row(e, k, static_cast<const FEATURE_STRUCT*>(b.value));
    case TQ_RASTER: {
      // The attribute stays the caller's; its pixels follow the row (raster_load.cpp).
      auto* attr = static_cast<TQ_RASTERATTR*>(b.value);
      if (const int rc = cl_raster_check_value(c.s->kind, attr); rc != 0) return rc;
      e.row.values[k] = attr;
      break;
    }
    default: return TQ_INVALID_STREAM_OPERATION;
  }
  return 0;
}

// Setters are consumed by the row they went into.
void consume_setters(Engine& e) {
  for (int16_t k = 0; k < e.row.column_count; ++k) {
    // Bound columns, state 2, keep their binds from row to row. Columns fed by setters go back to
    // 0, so if columns 1 and 2 were set for the first row and only column 1 for the second, that
    // execute answers kNotBound for column 2.
    if (e.binds[k].state != 1) continue;
    if (e.defs[k].column_type == TQ_BLOB) {
      auto* own = static_cast<TQ_BLOB_INFO*>(e.row.buffers[k]);
      // The blob here is the copy cl_stream_set_blob made, owned by the row. Blobs of bound
      // columns belong to the caller and are left out by the state test above.
      std::free(own->data);
      *own = TQ_BLOB_INFO{};
    }
    e.row.indicators[k] = TQS_INDICATOR_NULL;
    e.row.values[k] = e.row.buffers[k];
    e.binds[k].state = 0;
  }
}

int send_row_blobs(CHANNEL* ch, Engine& e) {
  for (int16_t k = 0; k < e.row.column_count; ++k) {
    // Null blobs send nothing, not even a length, since the row that went ahead already carries
    // their indicators. read_row_blobs applies the same test on the way in.
    if (e.defs[k].column_type != TQ_BLOB || e.row.indicators[k] != TQS_INDICATOR_VALUE) continue;
    auto* blob = static_cast<TQ_BLOB_INFO*>(e.row.values[k]);
    if (CH_write_long(ch, blob->length) != 0 || TQS_write_direct_blob(ch, blob) != 0)
      return TQ_NET_FAILURE;
  }
  return 0;
}

// A full buffer goes to the server: request, stream id, status, the buffer.
int send_full_buffer(Call& c, int32_t code) {
  int rc = start(c, code);
  // The server's answer comes before the buffer: only after a zero status does it expect the rows.
  // When it refuses, the buffer is not emptied here and the code goes back to the caller.
  if (rc == 0) rc = status(c);
  if (rc != 0) return rc;
  if (SB_send_buffer(c.ch(), c.s->stream_buffer) != 0) return TQ_NET_FAILURE;
  SB_reset(c.s->stream_buffer);
  return 0;
}

// The room a row's blobs take in a stream buffer (their lengths and padding included).
int64_t blob_room(const Engine& e) {
  int64_t room = 0;
  for (int16_t k = 0; k < e.row.column_count; ++k) {
    if (e.defs[k].column_type != TQ_BLOB || e.row.indicators[k] != TQS_INDICATOR_VALUE) continue;
    // Eight bytes per blob are added for length and padding, so blobs of 100 and 50 bytes count as
    // 108 + 58 = 166. A row without blobs gives 0 and skips the room check.
    room += static_cast<const TQ_BLOB_INFO*>(e.row.values[k])->length + 8;
  }
  return room;
}

// A row outside the stream buffer: what is buffered goes first, then the request, its
// status, a frame that says out of band and the row with its blobs.
int out_of_band_write(Call& c, int32_t code) {
  SB_BUFFER* sb = c.s->stream_buffer;
  // Sending the waiting rows first keeps rows arriving in the order they were executed. An empty
  // buffer is not sent, which saves a round trip.
  if (SB_get_object_count(sb) > 0)
    if (const int rc = send_full_buffer(c, code); rc != 0) return rc;
  int rc = start(c, code);
  if (rc == 0) rc = status(c);
  if (rc != 0) return rc;
  SB_reset(sb);
  // A buffer too small for any row turns out-of-band at the first one.
  SB_BUFFER* frame = nullptr;
  const int encoding = CH_is_xdr(c.ch()) != 0 ? SB_XDR : SB_RAW;
  if (SB_init(SB_INSERT, 0, 1, 0, encoding, &frame) != 0) return TQ_CLIENT_OUT_OF_MEMORY;
  // Here -3003 is the wanted answer: the frame is made too small on purpose, so that SB_put_row
  // marks it as out of band, and the marked frame tells the server to read the row straight from
  // the channel. Another answer means no such frame exists.
  const bool framed = SB_put_row(&c.e->row, 0, frame) == -3003 && SB_send_buffer(c.ch(), frame) == 0;
  SB_free(frame);
  if (!framed) return TQ_NET_FAILURE;
  const int oob = TQS_write_out_of_band_row(c.ch(), &c.e->row);
  // -3004 says the row was written but its blobs are still to come; they follow in column order.
  // The final status is not read here: a later request or the flush reports on the rows.
  if (oob == -3004 && send_row_blobs(c.ch(), *c.e) != 0) return TQ_NET_FAILURE;
  if (oob != 0 && oob != -3004) return TQ_NET_FAILURE;
  if (CH_flush(c.ch()) != 0) return TQ_NET_FAILURE;
  c.e->buffered_rows = true;
  return 0;
}

int buffered_write(Call& c, int32_t code) {
  Engine& e = *c.e;
  SB_BUFFER* sb = c.s->stream_buffer;
  // A blob does not continue from one buffer into the next on the server's side: a row
  // whose blobs do not fit what is left goes into the next buffer, and a row whose blobs
  // fill a buffer travels outside it.
  const int64_t blobs = blob_room(e);
  if (blobs > 0) {
    // With a margin of 65,536 bytes, blobs that take more than 983,040 bytes go outside the
    // buffer; for a row with one blob that is a length above 983,032.
    if (blobs + kRowMargin > kBufferBytes) return out_of_band_write(c, code);
    // With 600,000 bytes used and blobs of 400,000, the sum with the margin is 1,065,536 and
    // passes 1,048,576, so the waiting rows are sent and this row opens the next buffer. A buffer
    // without rows is not sent, since that would gain no room.
    if (SB_get_bytes_used(sb) + blobs + kRowMargin > kBufferBytes && SB_get_object_count(sb) > 0)
      if (const int rc = send_full_buffer(c, code); rc != 0) return rc;
  }
  int rc = SB_put_row(&e.row, 1, sb);
  // -3001 means the row does not fit what is left. The buffer goes out and the row is tried once
  // more on the empty one; a second refusal ends with -1 instead of looping.
  if (rc == -3001) {
    if ((rc = send_full_buffer(c, code)) != 0) return rc;
    rc = SB_put_row(&e.row, 1, sb);
    if (rc == -3001) return -1;
  }
  // The row is in the buffer and waits for its blobs. They are added in column order, each as a
  // single last piece, before another row may be put.
  if (rc == -3004) {
    for (int16_t k = 0; k < e.row.column_count; ++k) {
      if (e.defs[k].column_type != TQ_BLOB || e.row.indicators[k] != TQS_INDICATOR_VALUE) continue;
      const auto* blob = static_cast<const TQ_BLOB_INFO*>(e.row.values[k]);
      rc = SB_put_blob(blob->length, blob->data, k, SB_LAST_PIECE, sb);
      // The room was checked above; a row beside its blobs larger than the margin leaves a
      // blob that cannot be closed, and the buffer is given up with the failure.
      if (rc == -3001) {
        SB_reset(sb);
        return kBlobTooLarge;
      }
      if (rc != 0) return rc == -999 ? TQ_CLIENT_OUT_OF_MEMORY : rc;
    }
    rc = 0;
  }
  // Too large for any buffer: the row on its own, outside the buffer.
  if (rc == -3003) {
    SB_reset(sb);
    return out_of_band_write(c, code);
  }
  if (rc == 0) e.buffered_rows = true;
  return rc == -999 ? TQ_CLIENT_OUT_OF_MEMORY : rc;
}

// The load attribute of the row's raster column when it holds one.
TQ_RASTERATTR* raster_value(const Engine& e) {
  // Finds the first raster column that holds a value. Its value pointer leads to the caller's
  // attribute, placed there by take_bound.
  if (TQS_raster_present(&e.row) == 0) return nullptr;
  for (int16_t k = 0; k < e.row.column_count; ++k)
    if (e.defs[k].column_type == TQ_RASTER && e.row.indicators[k] == TQS_INDICATOR_VALUE)
      return static_cast<TQ_RASTERATTR*>(e.row.values[k]);
  return nullptr;
}

int execute_row(Call& c, int32_t code) {
  Engine& e = *c.e;
  // The row is completed before a request for it is started. A failure in this loop or in the row
  // id check below returns without consuming the setters, so the caller can supply what is missing
  // and execute again.
  for (int16_t k = 0; k < e.row.column_count; ++k) {
    int rc = 0;
    // Bound values are copied in now and setter values are already there. An untouched column is
    // an error, except for the system's row id on an insert, which gets the next id.
    switch (e.binds[k].state) {
      case 2: rc = take_bound(c, k); break;
      case 1: break;
      default:
        if (c.s->kind == kInsert && e.defs[k].row_id_type == TQ_ROWID_VEK)
          rc = next_row_id(c, k);
        else
          rc = kNotBound;
    }
    if (rc != 0) return rc;
  }
  if (c.s->kind == kUpdateRow) {
    // The last column of a row update is the row id that bind_row_id tied to the caller's
    // variable. It must be above 0: with the variable still at 0 the call answers
    // TQ_INVALID_ARGUMENT and nothing is sent.
    const int last = e.row.column_count - 1;
    int32_t id = 0;
    if (last >= 0) std::memcpy(&id, e.row.values[last], 4);
    if (last < 0 || e.row.indicators[last] != TQS_INDICATOR_VALUE || id <= 0)
      return TQ_INVALID_ARGUMENT;
  }
  // Only inserts, row updates and server-side streams can be buffered, the kinds
  // cl_stream_set_write_mode accepts. A buffered row may return 0 without having reached the
  // server, and its error can then show up at a later execute or at the flush.
  const bool buffered = c.s->write_mode == 1 &&
                        (c.s->kind == kInsert || c.s->kind == kServerSide || c.s->kind == kUpdateRow);
  TQ_RASTERATTR* raster = raster_value(e);
  int rc = 0;
  if (buffered && raster != nullptr) {
    // A raster's tiles follow its own row; a buffer of rows has no room for them.
    rc = TQ_INVALID_STREAM_OPERATION;
  } else if (buffered) {
    rc = buffered_write(c, code);
  } else {
    rc = start(c, code);
    if (rc == 0) {
      // Unbuffered, the row follows its request directly. The order on the channel is row, blobs,
      // raster tiles, and then the one status for the whole of it.
      const int oob = TQS_write_out_of_band_row(c.ch(), &e.row);
      if (oob == -3004) {
        rc = send_row_blobs(c.ch(), e);
      } else if (oob != 0) {
        rc = oob == TQ_NET_FAILURE ? TQ_NET_FAILURE : oob;
      }
      if (rc == 0 && raster != nullptr && c.s->kind != kServerSide) {
        rc = cl_raster_load(c.s, c.s->kind, raster);
        // After a failed load the server closes the request with one more status.
        if (rc != 0 && rc != TQ_NET_FAILURE) {
          int32_t answer = 0;
          if (CH_flush(c.ch()) != 0 || CH_read_long(c.ch(), &answer) != 0) rc = TQ_NET_FAILURE;
        }
        // The server's closing status was read just above, so this path must leave before status()
        // below, which would wait for an answer that isn't coming.
        if (rc != 0) {
          consume_setters(e);
          return rc;
        }
      }
      if (rc == 0) rc = status(c);
      // An update by id names a single row, so having updated none means that the row does not
      // exist. For an update with a where text the plain code is kept.
      if (rc == TQ_NO_ROWS_UPDATED && c.s->kind == kUpdateById) rc = TQ_ROW_NOT_FOUND;
    }
  }
  consume_setters(e);
  return rc;
}

int close_columns_for_writing(Call& c, int32_t kind) {
  // The common end of the writing set-ups. Write mode starts unbuffered after each one, so
  // buffering has to be asked for again.
  int rc = read_columns(c, true, false);
  if (rc != 0) return rc;
  // Only these two kinds can be buffered later, so only they need the stream buffer turned to
  // inserting. Kind and state are set last, after the steps that can fail.
  if (kind == kInsert || kind == kUpdateRow)
    if ((rc = reset_buffer(c.s, SB_INSERT)) != 0) return rc;
  c.s->kind = kind;
  c.s->state = kPrepared;
  c.s->write_mode = 0;
  c.e->buffered_rows = false;
  return 0;
}

// The next row of a query stream.
int next_row(Call& c) {
  Engine& e = *c.e;
  SB_BUFFER* sb = c.s->stream_buffer;
  for (;;) {
    // A row read outside the buffer leaves blob values pointing at e.blobs. They are turned back
    // to the column buffers before the next row is unpacked.
    for (int16_t k = 0; k < e.row.column_count; ++k) e.row.values[k] = e.row.buffers[k];
    const int got = SB_get_row(sb, &e.row);
    if (got == 0) break;
    if (got == -3003) {
      // The frame held that one row; the next fetch asks for the next buffer.
      const int rc = read_out_of_band(c);
      SB_reset(sb);
      return rc;
    }
    if (got == TQ_FINISHED) return TQ_FINISHED;
    // -3002 says the buffer has no further row. The loop then asks for the next one, unless this
    // buffer was marked as the last, in which case the result is TQ_FINISHED without another
    // request.
    if (got != -3002) return got == -999 ? TQ_CLIENT_OUT_OF_MEMORY : got;
    if (SB_is_last(sb) != 0) return TQ_FINISHED;
    int rc = start(c, kNextBuffer);
    if (rc == 0) rc = status(c);
    if (rc != 0) return rc;
    SB_reset(sb);
    if ((rc = SB_receive_buffer(c.ch(), sb)) != 0) return rc == -999 ? TQ_CLIENT_OUT_OF_MEMORY : rc;
    // An empty buffer ends the rows, but an out-of-band frame can look empty as well. The second
    // test keeps such a frame, so that SB_get_row can report -3003 on the next turn.
    if (SB_is_empty(sb) != 0 && SB_is_out_of_band(sb) == 0) return TQ_FINISHED;
  }
  return 0;
}

}  // namespace

// ---- life -----------------------------------------------------------------------------------

int cl_stream_attach(TQ_STREAM* stream) {
  std::lock_guard<std::mutex> guard(engines_mutex);
  // Assigning replaces an engine that may still be kept under the same address, so a handle made
  // where an earlier one lay starts with nothing of it.
  engines()[stream] = std::make_unique<Engine>();
  return 0;
}

void cl_stream_detach(TQ_STREAM* stream) {
  // Declared outside the locked block so that the engine is destroyed at the end of the function:
  // the lock is free again by then, and the handle's pointers into the engine have been cleared.
  std::unique_ptr<Engine> gone;
  {
    std::lock_guard<std::mutex> guard(engines_mutex);
    auto it = engines().find(stream);
    if (it == engines().end()) return;
    gone = std::move(it->second);
    engines().erase(it);
  }
  if (stream->stream_buffer != nullptr) SB_free(stream->stream_buffer);
  stream->stream_buffer = nullptr;
  // Tiles belong to the handle and not to the engine, so destroying the engine would not release
  // them.
  cl_stream_release_tiles(stream);
  stream->row = TQS_STREAM_ROW{};
  stream->coordrefs = nullptr;
  stream->binds = nullptr;
}

void cl_stream_reset(TQ_STREAM* stream) {
  Engine* e = engine_of(stream);
  if (e == nullptr) return;
  // Brings the client side back to idle for another set-up without a request to the server. The
  // stream buffer is emptied but kept, and the ids left of a range are given up.
  e->clear();
  e->registration = 0;
  e->ids_left = 0;
  e->gave_id = false;
  e->buffered_rows = false;
  stream->kind = kNone;
  stream->state = 1;
  stream->write_mode = 0;
  stream->logfile_only = 0;
  stream->raster_column_id = 0;
  stream->next_row_id = 0;
  stream->row_ids_left = 0;
  stream->insert_registration_id = 0;
  if (stream->stream_buffer != nullptr) SB_reset(stream->stream_buffer);
  publish(stream, *e);
}

// ---- queries --------------------------------------------------------------------------------

namespace {

int check_query(int16_t count, char** columns, const TQ_SQL_CONSTRUCT* construct) {
  // Checked before check_names, which relies on a count of at least 1. A null table list answers
  // TQ_INVALID_ARGUMENT, but a null name inside the list TQ_NULL_ARGUMENT.
  if (count < 1 || count > 256) return TQ_INVALID_ARGUMENT;
  if (columns == nullptr || columns[0] == nullptr) return TQ_NULL_ARGUMENT;
  if (construct == nullptr) return TQ_NULL_ARGUMENT;
  if (construct->num_tables < 1 || construct->tables == nullptr) return TQ_INVALID_ARGUMENT;
  for (int32_t k = 0; k < construct->num_tables; ++k) {
    if (construct->tables[k] == nullptr) return TQ_NULL_ARGUMENT;
    if (construct->tables[k][0] == '\0') return TQ_INVALID_ARGUMENT;
  }
  return check_names(count, columns);
}

int after_query(Call& c, int32_t kind, bool raster_ids) {
  // raster_ids must match what the server sends for the request that ran: plain queries and
  // queries by description carry an id per raster column, the logfile query does not. A wrong
  // value would put the reads out of step.
  int rc = read_columns(c, false, raster_ids);
  if (rc == 0) rc = reset_buffer(c.s, SB_FETCH);
  if (rc != 0) return rc;
  c.s->kind = kind;
  c.s->state = kPrepared;
  return 0;
}

}  // namespace

int cl_stream_query(TQ_STREAM* stream, int16_t count, char** columns,
                    const TQ_SQL_CONSTRUCT* construct) {
  Call c(stream);
  if (!c.ok()) return c.rc;
  // The pattern of the set-ups: rc carries the first failure and the steps after it are skipped.
  // Since arguments and state are checked ahead of start(), a refused call writes nothing to the
  // channel and leaves the stream as it was.
  int rc = check_query(count, columns, construct);
  if (rc == 0 && !idle(stream)) rc = TQ_STREAM_IN_PROGRESS;
  if (rc == 0) rc = start(c, kQueryLayer);
  if (rc == 0)
    rc = net(write_names(c.ch(), count, columns) && CH_write_construct(c.ch(), construct) == 0);
  if (rc == 0) rc = status(c);
  if (rc == 0) rc = after_query(c, kQuery, true);
  return c.end(rc);
}

int cl_stream_query_logfile(TQ_STREAM* stream, const char* logfile, int16_t count,
                            char** columns, const TQ_SQL_CONSTRUCT* construct) {
  Call c(stream);
  if (!c.ok()) return c.rc;
  int rc = 0;
  if (logfile == nullptr) {
    // The logfile's name may have 1 to 256 characters and is sent ahead of the columns and the
    // construct. The rest is cl_stream_query with another request code and kind.
    rc = TQ_NULL_ARGUMENT;
  } else if (logfile[0] == '\0' || std::strlen(logfile) > 256 || count < 1 || count > 256) {
    rc = TQ_INVALID_ARGUMENT;
  }
  if (rc == 0) rc = check_query(count, columns, construct);
  if (rc == 0 && !idle(stream)) rc = TQ_STREAM_IN_PROGRESS;
  if (rc == 0) rc = start(c, kQueryLogfile);
  if (rc == 0)
    rc = net(CH_write_dynamic_string(c.ch(), logfile) == 0 && write_names(c.ch(), count, columns) &&
             CH_write_construct(c.ch(), construct) == 0);
  if (rc == 0) rc = status(c);
  if (rc == 0) rc = after_query(c, kLogfileQuery, false);
  return c.end(rc);
}

int cl_stream_prepare_sql(TQ_STREAM* stream, const char* sql) {
  Call c(stream);
  if (!c.ok()) return c.rc;
  int rc = sql == nullptr ? TQ_NULL_ARGUMENT : sql[0] == '\0' ? TQ_INVALID_ARGUMENT : 0;
  if (rc == 0 && !idle(stream)) rc = TQ_STREAM_IN_PROGRESS;
  if (rc == 0) rc = start(c, kPrepareSql);
  if (rc == 0) rc = net(CH_write_dynamic_string(c.ch(), sql) == 0);
  if (rc == 0) rc = status(c);
  if (rc == 0) {
    Engine& e = *c.e;
    // Unlike read_columns, nothing but the definitions follows here: flag words and coordinate
    // references stay at 0 and null even for a shape column. A statement without a result gives no
    // columns, and a fetch then answers TQ_NOT_A_SELECT.
    e.clear();
    int16_t n = 0;
    TQ_COLUMN_DEF* defs = nullptr;
    rc = net(CH_read_column_def(c.ch(), &n, &defs) == 0);
    if (rc == 0) {
      e.defs.assign(defs, defs + n);
      e.flags.assign(e.defs.size(), 0);
      e.coordrefs.assign(e.defs.size(), nullptr);
      rc = make_row(stream, e);
    }
    std::free(defs);
    if (rc == 0) rc = reset_buffer(stream, SB_FETCH);
    if (rc == 0) {
      stream->kind = kSql;
      stream->state = kPrepared;
    }
  }
  return c.end(rc);
}

int cl_stream_fetch_row(TQ_STREAM* stream, const char* table, int32_t row_id, int16_t count,
                        char** columns) {
  Call c(stream);
  if (!c.ok()) return c.rc;
  int rc = 0;
  if (row_id <= 0 || count < 1 || count > 256) {
    rc = TQ_INVALID_ARGUMENT;
  } else {
    rc = check_table(table, 227);
  }
  if (rc == 0) rc = check_names(count, columns);
  if (rc == 0 && !idle(stream)) rc = TQ_STREAM_IN_PROGRESS;
  if (rc == 0) rc = start(c, kFetchRow);
  if (rc == 0)
    rc = net(CH_write_string(c.ch(), table) == 0 && CH_write_long(c.ch(), row_id) == 0 &&
             write_names(c.ch(), count, columns));
  if (rc == 0) rc = status(c);
  if (rc == 0) rc = read_columns(c, false, false);
  // The row comes with the same answer as the column definitions, so there is no execute and no
  // fetch: the stream goes straight to kFetched and the getters work at once. With logfile_only
  // set no row is read and the stream is done.
  if (rc == 0 && stream->logfile_only == 0) rc = read_out_of_band(c);
  if (rc == 0) {
    stream->kind = kSingleRow;
    stream->state = stream->logfile_only != 0 ? kDone : kFetched;
  }
  return c.end(rc);
}

int cl_stream_set_spatial_constraints(TQ_STREAM* stream, int16_t search_order,
                                      int32_t masks_wanted, int16_t count,
                                      const TQ_FILTER* filters) {
  Call c(stream);
  if (!c.ok()) return c.rc;
  int rc = 0;
  if (count < 0 || (masks_wanted != 0 && masks_wanted != 1)) {
    rc = TQ_INVALID_ARGUMENT;
  } else if (count > 0 && filters == nullptr) {
    rc = TQ_NULL_ARGUMENT;
  } else if (search_order < 1 || search_order > 3) {
    rc = TQ_INVALID_ARGUMENT;
  }
  for (int16_t k = 0; rc == 0 && k < count; ++k) {
    const TQ_FILTER& f = filters[k];
    // A filter names both its table and its spatial column or neither. Filters that name a layer
    // have to agree with the first one, whatever the letter case; when the first names none, this
    // comparison is skipped.
    if ((f.table[0] == '\0') != (f.spatial_column[0] == '\0')) {
      rc = TQ_INVALID_ARGUMENT;
      break;
    }
    if (f.table[0] != '\0' && filters[0].table[0] != '\0' &&
        (strcasecmp(f.table, filters[0].table) != 0 ||
         strcasecmp(f.spatial_column, filters[0].spatial_column) != 0)) {
      rc = TQ_LAYER_MISMATCH;
      break;
    }
    // Method 16 works from a relation text, so the text must be there, and an old-protocol
    // connection refuses it. Methods 0 to 13, 15 and 16 go on to the shape or id checks; others,
    // 14 among them, answer TQ_INVALID_SEARCH_METHOD.
    if (f.search_method == 16) {
      if (CH_is_old_protocol(c.ch()) != 0) rc = TQ_REFUSED;
      else if (f.relation_text == nullptr) rc = TQ_NULL_ARGUMENT;
      if (rc != 0) break;
    }
    if ((f.search_method >= 0 && f.search_method <= 13) || f.search_method == 15 ||
        f.search_method == 16) {
      if (f.filter_type == TQ_FILTER_SHAPE) {
        if (f.shape == nullptr) rc = TQ_NULL_ARGUMENT;
        else if (ZirShapeIsActive(&f.shape->shape) == 0 && SgShapeIsNil(&f.shape->shape) != 0)
          rc = TQ_INVALID_SHAPE_OBJECT;
      } else if (f.filter_type == TQ_FILTER_FEATURE_ID) {
        if (f.fid <= 0) rc = TQ_ROW_NOT_FOUND;
        else if (f.id_table[0] == '\0') rc = -28;
      } else {
        rc = TQ_INVALID_FILTER_TYPE;
      }
    } else {
      rc = TQ_INVALID_SEARCH_METHOD;
    }
  }
  // Constraints are taken on an idle stream or on a prepared query, that is, before execution. An
  // executed or fetched stream answers that it is in progress, and one that is done
  // TQ_WRONG_STREAM_MODE.
  if (rc == 0 && !idle(stream)) {
    if (stream->state == kExecuted || stream->state == kFetched) rc = TQ_STREAM_IN_PROGRESS;
    else if (stream->state == kPrepared)
      rc = stream->kind == kQuery || stream->kind == kLogfileQuery ? 0 : TQ_INVALID_STREAM_OPERATION;
    else rc = TQ_WRONG_STREAM_MODE;
  }
  if (rc == 0) rc = start(c, kSetSpatialConstraints);
  if (rc == 0)
    rc = net(CH_write_short(c.ch(), search_order) == 0 && CH_write_long(c.ch(), masks_wanted) == 0 &&
             CH_write_filter_array(c.ch(), count, filters) == 0);
  if (rc == 0) rc = status(c);
  if (rc == 0) {
    // One mask per filter, starting at 0, and none when the caller did not ask for them. Call::end
    // then puts the new array into the handle.
    c.e->masks.clear();
    if (count > 0 && masks_wanted != 0) c.e->masks.assign(static_cast<std::size_t>(count), 0);
  }
  return c.end(rc);
}

int cl_stream_num_result_columns(TQ_STREAM* stream, int16_t* count) {
  Call c(stream);
  if (!c.ok()) return c.rc;
  int rc = count == nullptr ? TQ_NULL_ARGUMENT : idle(stream) ? TQ_WRONG_STREAM_MODE : 0;
  // A set-up stream without columns, such as a prepared statement that returns nothing, is told
  // apart from an idle one: the first answers TQ_NOT_A_SELECT, the second TQ_WRONG_STREAM_MODE.
  if (rc == 0 && (stream->kind == kNoColumns || c.e->defs.empty())) rc = TQ_NOT_A_SELECT;
  if (rc == 0) *count = static_cast<int16_t>(c.e->defs.size());
  return c.end(rc);
}

int cl_stream_describe_column(TQ_STREAM* stream, int16_t column, TQ_COLUMN_DEF* def) {
  Call c(stream);
  if (!c.ok()) return c.rc;
  int rc = def == nullptr ? TQ_NULL_ARGUMENT : idle(stream) ? TQ_WRONG_STREAM_MODE : 0;
  if (rc == 0 && (stream->kind == kNoColumns || c.e->defs.empty())) rc = TQ_NOT_A_SELECT;
  if (rc == 0 && (column < 1 || column > static_cast<int16_t>(c.e->defs.size())))
    rc = TQ_INVALID_ARGUMENT;
  if (rc == 0) *def = c.e->defs[column - 1];
  return c.end(rc);
}

int cl_stream_execute(TQ_STREAM* stream) {
  Call c(stream);
  if (!c.ok()) return c.rc;
  int rc = 0;
  const int32_t kind = stream->kind;
  const int32_t state = stream->state;
  // Chooses the request by kind and state. Inserts and row updates may run again from kExecuted,
  // one row per call, while queries, statements and the other updates run once per set-up. A
  // failure leaves the state as it was.
  if (stream->external_layer != nullptr && kind != kInsert && kind != kExternalFile) {
    rc = TQ_INVALID_STREAM_OPERATION;
  } else if (kind == kExternalFile || kind == kServerSide) {
    rc = kUnsupportedKind;
  } else if (kind == kInsert && (state == kPrepared || state == kExecuted)) {
    rc = execute_row(c, kExecuteInsertTable);
  } else if ((kind == kQuery || kind == kLogfileQuery) && state == kPrepared) {
    rc = start(c, kExecuteSpatialQuery);
    if (rc == 0) rc = status(c);
    if (rc == 0) {
      // When the result goes only to the logfile there is nothing to fetch, so the stream is done
      // at once. This is why the branch returns ahead of the common step to kExecuted.
      stream->state = stream->logfile_only != 0 ? kDone : kExecuted;
      return c.end(0);
    }
  } else if (kind == kSql && state == kPrepared) {
    rc = start(c, kExecuteSql);
    if (rc == 0) rc = status(c);
  } else if ((kind == kUpdateById || kind == kUpdateWhere) && state == kPrepared) {
    rc = execute_row(c, kExecuteUpdateTable);
  } else if (kind == kUpdateRow && (state == kPrepared || state == kExecuted)) {
    rc = execute_row(c, kExecuteUpdateRow);
  } else if (kind == kNoColumns || (kind >= 0 && kind <= 11)) {
    // A known kind in a state that fits none of the branches above, for instance a query executed
    // twice or a stream that was never set up.
    rc = TQ_WRONG_STREAM_MODE;
  } else {
    rc = kUnknownStream;
  }
  if (rc == 0) stream->state = kExecuted;
  return c.end(rc);
}

int cl_stream_fetch(TQ_STREAM* stream) {
  Call c(stream);
  if (!c.ok()) return c.rc;
  int rc = 0;
  const int32_t kind = stream->kind;
  if (stream->state != kExecuted && stream->state != kFetched) {
    rc = TQ_WRONG_STREAM_MODE;
  } else if (kind == kInsert || kind == kUpdateRow || kind == kUpdateWhere) {
    rc = TQ_INVALID_STREAM_OPERATION;
  } else if (kind == kSql && c.e->defs.empty()) {
    rc = TQ_NOT_A_SELECT;
  } else if (kind == kQuery || kind == kLogfileQuery || kind == kSql) {
    rc = next_row(c);
    if (rc == 0) {
      // What was taken from the last row no longer counts: blobs can be taken again, and the tile
      // query and the raster buffer start over for the new row.
      std::fill(c.e->taken.begin(), c.e->taken.end(), 0);
      stream->tile_query = 0;
      if (stream->raster_buffer != nullptr) RB_reset(stream->raster_buffer);
    }
  } else if (kind == kExternalFile || kind == kServerSide) {
    rc = kUnsupportedKind;
  } else {
    rc = kUnknownStream;
  }
  // The end of the rows counts as well: after TQ_FINISHED the stream is done and a further fetch
  // answers TQ_WRONG_STREAM_MODE.
  stream->state = rc == 0 ? kFetched : kDone;
  return c.end(rc);
}

// The getters for fixed sizes differ in type and byte count alone. The value is copied with memcpy
// from wherever the row points, and the caller's variable is left alone unless the check passed.
#define VEK_GETTER(name, ctype, type, bytes)                                    \
  int name(TQ_STREAM* stream, int16_t column, ctype* value) {                   \
    Call c(stream);                                                             \
    if (!c.ok()) return c.rc;                                                   \
    const int rc = getter_check(c, column, type, value);                        \
    if (rc == 0) std::memcpy(value, c.e->row.values[column - 1], bytes);        \
    return c.end(rc);                                                           \
  }
VEK_GETTER(cl_stream_get_smallint, int16_t, TQ_SMALLINT, 2)
VEK_GETTER(cl_stream_get_integer, int32_t, TQ_INTEGER, 4)
VEK_GETTER(cl_stream_get_float, float, TQ_FLOAT, 4)
VEK_GETTER(cl_stream_get_double, double, TQ_DOUBLE, 8)
VEK_GETTER(cl_stream_get_date, TQ_DATETIME, TQ_DATE, sizeof(TQ_DATETIME))
#undef VEK_GETTER

int cl_stream_get_string(TQ_STREAM* stream, int16_t column, char* value) {
  Call c(stream);
  if (!c.ok()) return c.rc;
  const int rc = getter_check(c, column, TQ_STRING, value);
  if (rc == 0) {
    const auto* text = static_cast<const char*>(c.e->row.values[column - 1]);
    // The search for the end stops at the column's size, so a text that fills its buffer needs no
    // terminator. The caller needs size + 1 bytes: for size 10, at most ten characters and the
    // zero.
    const std::size_t n = strnlen(text, static_cast<std::size_t>(c.e->defs[column - 1].size));
    std::memcpy(value, text, n);
    value[n] = '\0';
  }
  return c.end(rc);
}

int cl_stream_get_shape(TQ_STREAM* stream, int16_t column, FEATURE_STRUCT* shape) {
  Call c(stream);
  if (!c.ok()) return c.rc;
  int rc = getter_check(c, column, TQ_SHAPE, shape);
  if (rc == 0 && ZirShapeIsActive(shape) == 0) rc = TQ_INVALID_SHAPE_OBJECT;
  if (rc == 0) {
    const int k = column - 1;
    auto* f = static_cast<TQS_COMP_FEATURE*>(c.e->row.values[k]);
    // The row keeps the shape compressed. It is expanded in the row's own record, the fields that
    // do not travel are computed, and then it is copied into the caller's shape, which has to be
    // an active one.
    rc = TQS_feature_uncompress(1, f);
    if (rc == 0) rc = TQS_calc_notransmit_fields(f);
    if (rc == 0) {
      // The caller's shape keeps its own coordinate reference object across the copy; otherwise it
      // would share the row's pointer. The column's reference is then duplicated into that object
      // when both exist, ahead of the projection step that follows.
      COORDREF* own = shape->coordref;
      rc = ZirShapeMemcpy(shape, &f->shape);
      shape->coordref = own;
      if (rc == 0 && own != nullptr && c.e->coordrefs[k] != nullptr)
        rc = SgCoordRefDuplicate(c.e->coordrefs[k], own);
    }
    if (rc == 0) rc = cl_stream_project_shape(stream, column, shape);
    if (rc == -999) rc = TQ_CLIENT_OUT_OF_MEMORY;
  }
  return c.end(rc);
}

int cl_stream_get_blob(TQ_STREAM* stream, int16_t column, TQ_BLOB_INFO* blob) {
  Call c(stream);
  if (!c.ok()) return c.rc;
  int rc = getter_check(c, column, TQ_BLOB, blob);
  const int k = column - 1;
  // A blob can be taken once per fetched row. getter_check lets the taken mark pass so that a
  // second call gets this answer and not TQ_NULL_VALUE.
  if (rc == 0 && c.e->taken[k] != 0) rc = TQ_WRONG_STREAM_MODE;
  if (rc == 0) {
    TQ_BLOB_INFO got{};
    // A blob already in memory is copied, since the engine or the row keeps its own until the next
    // row or reset. One that is still in the stream buffer is read out by SB_get_blob. In both
    // cases the caller receives data of its own.
    if (c.e->row.values[k] == &c.e->blobs[k] || stream->kind == kSingleRow) {
      const auto* have = static_cast<const TQ_BLOB_INFO*>(c.e->row.values[k]);
      got.length = have->length;
      if (got.length > 0) {
        got.data = static_cast<uint8_t*>(std::malloc(static_cast<std::size_t>(got.length)));
        if (got.data == nullptr) rc = TQ_CLIENT_OUT_OF_MEMORY;
        else std::memcpy(got.data, have->data, static_cast<std::size_t>(got.length));
      }
    } else {
      rc = SB_get_blob(stream->stream_buffer, &c.e->row, static_cast<int16_t>(k), &got);
      if (rc == -999) rc = TQ_CLIENT_OUT_OF_MEMORY;
    }
    if (rc == 0 && got.length == 0) {
      std::free(got.data);
      // An empty blob is reported as NULL, matching the setters, which store a length of 0 as
      // NULL. The indicator is changed too, so a repeated call gets the same answer from
      // getter_check.
      c.e->row.indicators[k] = TQS_INDICATOR_NULL;
      rc = TQ_NULL_VALUE;
    }
    if (rc == 0) {
      *blob = got;
      c.e->taken[k] = 1;
      c.e->row.indicators[k] = kBlobTaken;
    }
  }
  return c.end(rc);
}

int cl_stream_set_logfile(TQ_STREAM* stream, int32_t logfile_id, int32_t logfile_only) {
  Call c(stream);
  if (!c.ok()) return c.rc;
  int rc = 0;
  const int32_t kind = stream->kind;
  // May come before a set-up or between set-up and execute. A logfile as the sole target makes no
  // sense for a stream that writes, so that is refused, and a prepared SQL statement takes no
  // logfile at this point.
  if (logfile_id < 0) {
    rc = TQ_INVALID_ARGUMENT;
  } else if (stream->state >= kExecuted) {
    rc = TQ_STREAM_IN_PROGRESS;
  } else if (stream->state == kPrepared && logfile_only != 0 && writing_kind(kind)) {
    rc = TQ_INVALID_ARGUMENT;
  } else if (stream->state == kPrepared && kind == kSql) {
    rc = TQ_INVALID_STREAM_OPERATION;
  }
  if (rc == 0) rc = start(c, kSetLogFile);
  if (rc == 0) rc = net(CH_write_long(c.ch(), logfile_id) == 0 && CH_write_long(c.ch(), logfile_only) == 0);
  if (rc == 0) rc = status(c);
  // Kept on the handle for later steps: execute and cl_stream_fetch_row look at it to decide
  // whether rows will follow.
  if (rc == 0) stream->logfile_only = logfile_only;
  return c.end(rc);
}

int cl_stream_set_state(TQ_STREAM* stream, int32_t state_id, int32_t difference_state_id,
                        int32_t difference_kind) {
  Call c(stream);
  if (!c.ok()) return c.rc;
  int rc = 0;
  // -2 is the one negative state id let through. A difference needs a kind from 1 to 6 and a
  // second state that is not negative and not the same as the first; with kind 0 the second id is
  // ignored and -1 is sent in its place.
  if (state_id < 0 && state_id != -2) {
    rc = TQ_INVALID_STATEID;
  } else if (difference_kind < 0 || difference_kind > 6) {
    rc = TQ_INVALID_ARGUMENT;
  } else if (difference_kind != 0 && difference_state_id < 0) {
    rc = TQ_INVALID_STATEID;
  } else if (difference_kind != 0 && difference_state_id == state_id) {
    rc = kSameState;
  } else if (!idle(stream)) {
    rc = TQ_STREAM_IN_PROGRESS;
  }
  if (rc == 0) rc = start(c, kStreamSetState);
  if (rc == 0)
    rc = net(CH_write_long(c.ch(), state_id) == 0 &&
             CH_write_long(c.ch(), difference_kind == 0 ? -1 : difference_state_id) == 0 &&
             CH_write_long(c.ch(), difference_kind) == 0);
  if (rc == 0) rc = status(c);
  return c.end(rc);
}

// ---- writes ---------------------------------------------------------------------------------

int cl_stream_insert_table(TQ_STREAM* stream, const char* table, int16_t count, char** columns) {
  Call c(stream);
  if (!c.ok()) return c.rc;
  int rc = table == nullptr || columns == nullptr ? TQ_NULL_ARGUMENT : 0;
  if (rc == 0) rc = check_table(table, 194);
  if (rc == 0 && count <= 0) rc = TQ_INVALID_ARGUMENT;
  if (rc == 0) rc = check_names(count, columns);
  if (rc == 0 && !idle(stream)) rc = TQ_STREAM_IN_PROGRESS;
  if (rc == 0) rc = start(c, kInsertTable);
  if (rc == 0)
    rc = net(CH_write_dynamic_string(c.ch(), table) == 0 && write_names(c.ch(), count, columns));
  if (rc == 0) rc = status(c);
  // A newer protocol sends the registration id between the status and the column definitions, so
  // it is read here, before close_columns_for_writing. With an old one it stays 0, and
  // cl_stream_last_inserted_row_id answers TQ_TABLE_NOT_REGISTERED.
  int32_t registration = 0;
  if (rc == 0 && CH_is_old_protocol(c.ch()) == 0)
    rc = net(CH_read_long(c.ch(), &registration) == 0);
  if (rc == 0) rc = close_columns_for_writing(c, kInsert);
  if (rc == 0) {
    // Ids left from another table's range must not go into this one, so the range is emptied and
    // the first insert that needs an id asks for a new one.
    c.e->registration = registration;
    c.e->ids_left = 0;
    c.e->gave_id = false;
    stream->insert_registration_id = registration;
    stream->row_ids_left = 0;
  }
  return c.end(rc);
}

int cl_stream_update_table(TQ_STREAM* stream, const char* table, int16_t count, char** columns,
                           const char* where) {
  Call c(stream);
  if (!c.ok()) return c.rc;
  int rc = table == nullptr || columns == nullptr ? TQ_NULL_ARGUMENT : 0;
  if (rc == 0) rc = check_table(table, 194);
  if (rc == 0 && count <= 0) rc = TQ_INVALID_ARGUMENT;
  if (rc == 0) rc = check_names(count, columns);
  // The server reads an empty where text as every row of the table: such an update is only
  // made on an explicit condition of the caller's.
  if (rc == 0 && (where == nullptr || where[0] == '\0')) rc = TQ_INVALID_ARGUMENT;
  if (rc == 0 && !idle(stream)) rc = TQ_STREAM_IN_PROGRESS;
  if (rc == 0) rc = start(c, kUpdateTable);
  if (rc == 0)
    rc = net(CH_write_dynamic_string(c.ch(), table) == 0 && write_names(c.ch(), count, columns) &&
             CH_write_dynamic_string(c.ch(), where) == 0);
  if (rc == 0) rc = status(c);
  if (rc == 0) rc = close_columns_for_writing(c, kUpdateWhere);
  return c.end(rc);
}

int cl_stream_update_by_id(TQ_STREAM* stream, const char* table, int32_t row_id, int16_t count,
                           char** columns) {
  Call c(stream);
  if (!c.ok()) return c.rc;
  int rc = table == nullptr || columns == nullptr ? TQ_NULL_ARGUMENT : 0;
  if (rc == 0) rc = check_table(table, 227);
  if (rc == 0 && (row_id <= 0 || count <= 0)) rc = TQ_INVALID_ARGUMENT;
  if (rc == 0) rc = check_names(count, columns);
  // Column names may have up to 259 characters. The test stands before start(), like the others,
  // so that a name too long costs no request.
  for (int16_t k = 0; rc == 0 && k < count; ++k)
    if (std::strlen(columns[k]) >= 260) rc = TQ_INVALID_ARGUMENT;
  if (rc == 0 && !idle(stream)) rc = TQ_STREAM_IN_PROGRESS;
  if (rc == 0) rc = start(c, kSetRow);
  if (rc == 0)
    rc = net(CH_write_string(c.ch(), table) == 0 && CH_write_long(c.ch(), row_id) == 0 &&
             write_names(c.ch(), count, columns));
  if (rc == 0) rc = status(c);
  if (rc == 0) rc = close_columns_for_writing(c, kUpdateById);
  return c.end(rc);
}

int cl_stream_delete_row(TQ_STREAM* stream, const char* table, int32_t row_id) {
  Call c(stream);
  if (!c.ok()) return c.rc;
  int rc = check_table(table, 227);
  if (rc == 0 && row_id <= 0) rc = TQ_INVALID_ARGUMENT;
  if (rc == 0 && !idle(stream)) rc = TQ_STREAM_IN_PROGRESS;
  if (rc == 0) rc = start(c, kDeleteRow);
  if (rc == 0) rc = net(CH_write_string(c.ch(), table) == 0 && CH_write_long(c.ch(), row_id) == 0);
  if (rc == 0) rc = status(c);
  // The delete is finished with this one exchange. The stream stays idle and can take another
  // set-up without a reset.
  if (rc == 0) stream->kind = kNone;
  return c.end(rc);
}

int cl_stream_delete_where(TQ_STREAM* stream, const char* table, const char* where) {
  Call c(stream);
  if (!c.ok()) return c.rc;
  int rc = check_table(table, 227);
  // An empty where text deletes every row on the server: refused here, so that only an
  // explicit condition empties a table.
  if (rc == 0 && (where == nullptr || where[0] == '\0')) rc = TQ_INVALID_ARGUMENT;
  if (rc == 0 && !idle(stream)) rc = TQ_STREAM_IN_PROGRESS;
  if (rc == 0) rc = start(c, kStreamDeleteWhere);
  if (rc == 0)
    rc = net(CH_write_string(c.ch(), table) == 0 && CH_write_dynamic_string(c.ch(), where) == 0);
  if (rc == 0) rc = status(c);
  if (rc == 0) stream->kind = kNone;
  return c.end(rc);
}

// Widens the dimension bounds of a NORMALIZED layer's table by what this stream wrote.
int cl_stream_update_sdodim_table(TQ_STREAM* stream, const char* table) {
  Call c(stream);
  if (!c.ok()) return c.rc;
  if (table == nullptr) return c.end(TQ_NULL_ARGUMENT);
  if (table[0] == '\0') return c.end(TQ_LAYER_NOEXIST);
  // There is no idle test here, unlike the set-ups: the call concerns what the stream has written,
  // so it must work while an insert is still prepared or executed.
  int rc = start(c, kUpdateSdoDimTable);
  if (rc == 0) rc = net(CH_write_dynamic_string(c.ch(), table) == 0);
  if (rc == 0) rc = status(c);
  return c.end(rc);
}

int cl_stream_delete_by_ids(TQ_STREAM* stream, const char* table, const int32_t* ids,
                            int32_t count) {
  Call c(stream);
  if (!c.ok()) return c.rc;
  int rc = check_table(table, 227);
  if (rc == 0 && ids == nullptr) rc = TQ_NULL_ARGUMENT;
  if (rc == 0 && count <= 0) rc = TQ_INVALID_ARGUMENT;
  if (rc == 0 && !idle(stream)) rc = TQ_STREAM_IN_PROGRESS;
  if (rc == 0) rc = start(c, kStreamDeleteByIds);
  // The count is sent ahead of the array so that the server knows its length. The ids themselves
  // are not looked at here, whereas check_state_rows refuses ids of 0 or below.
  if (rc == 0)
    rc = net(CH_write_string(c.ch(), table) == 0 && CH_write_long(c.ch(), count) == 0 &&
             CH_write_fid_array(c.ch(), ids, count) == 0);
  if (rc == 0) rc = status(c);
  if (rc == 0) stream->kind = kNone;
  return c.end(rc);
}

// A null value pointer sets the column to NULL and is not an error. Otherwise the value is copied
// into the row, so the caller's variable is free again after the call, unlike with a bind.
#define VEK_SETTER(name, ctype, type, bytes)                                    \
  int name(TQ_STREAM* stream, int16_t column, const ctype* value) {             \
    Call c(stream);                                                             \
    if (!c.ok()) return c.rc;                                                   \
    const int rc = setter_check(c, column, type);                               \
    if (rc == 0 && value == nullptr) mark_null(*c.e, column - 1);               \
    if (rc == 0 && value != nullptr) {                                          \
      std::memcpy(c.e->row.buffers[column - 1], value, bytes);                  \
      mark_set(*c.e, column - 1);                                               \
    }                                                                           \
    return c.end(rc);                                                           \
  }
VEK_SETTER(cl_stream_set_smallint, int16_t, TQ_SMALLINT, 2)
VEK_SETTER(cl_stream_set_integer, int32_t, TQ_INTEGER, 4)
VEK_SETTER(cl_stream_set_float, float, TQ_FLOAT, 4)
VEK_SETTER(cl_stream_set_double, double, TQ_DOUBLE, 8)
VEK_SETTER(cl_stream_set_date, TQ_DATETIME, TQ_DATE, sizeof(TQ_DATETIME))
#undef VEK_SETTER

int cl_stream_set_string(TQ_STREAM* stream, int16_t column, const char* value) {
  Call c(stream);
  if (!c.ok()) return c.rc;
  int rc = setter_check(c, column, TQ_STRING);
  if (rc == 0 && value == nullptr) mark_null(*c.e, column - 1);
  if (rc == 0 && value != nullptr) {
    const std::size_t n = std::strlen(value);
    // The same rule as for bound texts: size 10 takes ten characters plus the zero. A text that is
    // too long is refused and the column keeps what it had before.
    if (n > static_cast<std::size_t>(c.e->defs[column - 1].size)) {
      rc = kBadValue;
    } else {
      std::memcpy(c.e->row.buffers[column - 1], value, n + 1);
      mark_set(*c.e, column - 1);
    }
  }
  return c.end(rc);
}

int cl_stream_set_blob(TQ_STREAM* stream, int16_t column, const TQ_BLOB_INFO* value) {
  Call c(stream);
  if (!c.ok()) return c.rc;
  int rc = setter_check(c, column, TQ_BLOB);
  const int k = column - 1;
  if (rc == 0) {
    auto* own = static_cast<TQ_BLOB_INFO*>(c.e->row.buffers[k]);
    // The new value is checked before the old copy is freed, so a refused blob leaves the earlier
    // one in place. The data is copied, and the row owns the copy until consume_setters or the
    // next value releases it.
    if (value != nullptr) rc = blob_value(stream->connection, value);
    if (rc == 0) {
      std::free(own->data);
      *own = TQ_BLOB_INFO{};
      if (value == nullptr || value->length == 0) {
        mark_null(*c.e, k);
      } else {
        own->data = static_cast<uint8_t*>(std::malloc(static_cast<std::size_t>(value->length)));
        if (own->data == nullptr) {
          rc = TQ_CLIENT_OUT_OF_MEMORY;
        } else {
          std::memcpy(own->data, value->data, static_cast<std::size_t>(value->length));
          own->length = value->length;
          mark_set(*c.e, k);
        }
      }
    }
  }
  return c.end(rc);
}

int cl_stream_set_shape(TQ_STREAM* stream, int16_t column, const FEATURE_STRUCT* value) {
  Call c(stream);
  if (!c.ok()) return c.rc;
  int rc = setter_check(c, column, TQ_SHAPE);
  if (rc == 0 && value == nullptr) mark_null(*c.e, column - 1);
  if (rc == 0 && value != nullptr) {
    rc = shape_to_row(*c.e, column - 1, value);
    // Marked only after the shape was compressed into the row, so a shape that fails does not
    // count as the column's value.
    if (rc == 0) mark_set(*c.e, column - 1);
  }
  return c.end(rc);
}

int cl_stream_bind_input_column(TQ_STREAM* stream, int16_t column, void* value,
                                int16_t* indicator) {
  Call c(stream);
  if (!c.ok()) return c.rc;
  int rc = 0;
  const int32_t kind = stream->kind;
  int16_t last = static_cast<int16_t>(c.e->defs.size());
  // The last column of a row update is the row id already bound by bind_row_id and is not open to
  // the caller. With two named columns there are three definitions, and only 1 and 2 can be bound.
  if (kind == kUpdateRow) --last;
  if (stream->state != kPrepared && stream->state != kExecuted) {
    rc = TQ_WRONG_STREAM_MODE;
  } else if (!writing_kind(kind) && kind != kServerSide) {
    rc = TQ_INVALID_STREAM_OPERATION;
  } else if (kind == kServerSide && stream->server_side != 0) {
    rc = TQ_INVALID_STREAM_OPERATION;
  } else if (stream->external_layer != nullptr && kind != kInsert) {
    rc = TQ_INVALID_STREAM_OPERATION;
  } else if (column < 1 || column > last) {
    rc = TQ_INVALID_ARGUMENT;
  } else if (indicator == nullptr) {
    rc = TQ_NULL_ARGUMENT;
  } else if (c.e->defs[column - 1].column_type == TQ_SHAPE && value != nullptr &&
             ZirShapeIsActive(static_cast<const FEATURE_STRUCT*>(value)) == 0) {
    rc = TQ_INVALID_SHAPE_OBJECT;
  } else if (c.e->binds[column - 1].state == 1) {
    rc = kBindConflict;
  }
  // Only the addresses are kept; take_bound reads them at each execute, so both variables must
  // live as long as the bind is used. Binding a bound column again replaces the addresses, while
  // one that holds a setter's value is refused above.
  if (rc == 0) c.e->binds[column - 1] = TQS_COLUMN_BIND{2, value, indicator};
  return c.end(rc);
}

int cl_stream_set_write_mode(TQ_STREAM* stream, int32_t buffered) {
  Call c(stream);
  if (!c.ok()) return c.rc;
  const int32_t kind = stream->kind;
  int rc = stream->state != kPrepared ? TQ_WRONG_STREAM_MODE
           : kind != kInsert && kind != kServerSide && kind != kUpdateRow
               ? TQ_INVALID_STREAM_OPERATION
               : 0;
  const int32_t mode = buffered != 0 ? 1 : 0;
  // Possible only before the first row, so no rows can be waiting when the mode changes. Asking
  // for the mode already in force sends nothing and succeeds.
  if (rc == 0 && mode != stream->write_mode) {
    rc = start(c, kSetWriteMode);
    if (rc == 0) rc = net(CH_write_long(c.ch(), mode) == 0);
    if (rc == 0) rc = status(c);
    if (rc == 0) stream->write_mode = mode;
  }
  return c.end(rc);
}

int cl_stream_flush_buffered_writes(TQ_STREAM* stream) {
  Call c(stream);
  if (!c.ok()) return c.rc;
  const int32_t kind = stream->kind;
  if ((kind != kInsert && kind != kServerSide && kind != kUpdateRow) || stream->write_mode != 1)
    return c.end(TQ_INVALID_STREAM_OPERATION);
  // Still prepared means that no row has been executed yet, so there is nothing to send and the
  // call succeeds. Rows that went into the buffer reach the server at the latest through this
  // request, so it belongs after the last execute.
  if (stream->state == kPrepared) return c.end(0);
  if (stream->state != kExecuted) return c.end(TQ_WRONG_STREAM_MODE);
  int rc = TQS_srvr_command(c.ch(), kFlushBufferedWrites);
  if (rc == 0) rc = net(CH_write_long(c.ch(), stream->id) == 0);
  if (rc == 0) {
    int32_t first = 0, result = 0;
    // The buffer follows whatever the first status says; the second status is the result.
    const bool ok = CH_flush(c.ch()) == 0 && CH_read_long(c.ch(), &first) == 0 &&
                    SB_send_buffer(c.ch(), stream->stream_buffer) == 0;
    // The buffer is emptied whether or not the server accepted its rows. After an error they are
    // not kept for another try, and the caller has to execute them again.
    SB_reset(stream->stream_buffer);
    rc = ok && CH_read_long(c.ch(), &result) == 0 ? result : TQ_NET_FAILURE;
    c.e->buffered_rows = false;
  }
  return c.end(rc);
}

int cl_stream_last_inserted_row_id(TQ_STREAM* stream, int32_t* row_id) {
  Call c(stream);
  if (!c.ok()) return c.rc;
  int rc = row_id == nullptr ? TQ_NULL_ARGUMENT : 0;
  if (rc == 0 && stream->state != kPrepared && stream->state != kExecuted) rc = TQ_WRONG_STREAM_MODE;
  if (rc == 0 && stream->kind != kInsert) rc = TQ_INVALID_STREAM_OPERATION;
  if (rc == 0 && c.e->registration <= 0) rc = TQ_TABLE_NOT_REGISTERED;
  if (rc == 0) {
    // At least one column has to be a row id kept by the system. Without one the table's ids come
    // from the caller and there is none of the engine's to report.
    bool system_ids = false;
    for (const TQ_COLUMN_DEF& d : c.e->defs) system_ids = system_ids || d.row_id_type == TQ_ROWID_VEK;
    if (!system_ids) rc = TQ_ROWID_NOT_BY_VEK;
  }
  // Before the first id is handed out there is no last one. An insert whose id the caller supplied
  // through a bind does not count here.
  if (rc == 0 && !c.e->gave_id) rc = TQ_WRONG_STREAM_MODE;
  if (rc == 0) *row_id = static_cast<int32_t>(c.e->last_id);
  return c.end(rc);
}

// ---- row updates, state rows and queries by description ---------------------------------

namespace {

int check_edit_names(int16_t count, char** columns) {
  if (count <= 0) return TQ_INVALID_ARGUMENT;
  int rc = check_names(count, columns);
  for (int16_t k = 0; rc == 0 && k < count; ++k)
    if (std::strlen(columns[k]) >= 260) rc = TQ_INVALID_ARGUMENT;
  return rc;
}

// After UpdateRow and UpdateOrdered: the column after the named ones is the row id, bound to
// the caller's variable with a value indicator.
int bind_row_id(Call& c, int32_t* row_id) {
  int rc = close_columns_for_writing(c, kUpdateRow);
  if (rc != 0) return rc;
  // Without a column there is no place for the row id, and the index below would fall outside the
  // binds.
  if (c.e->defs.empty()) return TQ_INVALID_ARGUMENT;
  c.e->row_id_indicator = TQS_INDICATOR_VALUE;
  // Written straight into the binds, because cl_stream_bind_input_column refuses this column. The
  // caller's variable must outlive the stream's executes: its value at each one chooses the row to
  // update.
  c.e->binds[c.e->defs.size() - 1] = TQS_COLUMN_BIND{2, row_id, &c.e->row_id_indicator};
  return 0;
}

int check_state_rows(const char* table, const int32_t* ids, int32_t count) {
  if (table == nullptr || ids == nullptr) return TQ_NULL_ARGUMENT;
  const std::size_t n = std::strlen(table);
  if (n == 0 || n > 226 || count <= 0) return TQ_INVALID_ARGUMENT;
  // One id of 0 or below refuses the whole list before the request is started, so the server
  // doesn't get part of it.
  for (int32_t k = 0; k < count; ++k)
    if (ids[k] <= 0) return TQ_INVALID_ARGUMENT;
  return 0;
}

// The shared body of the four edits on a state's rows, which differ in request code and in one
// optional short. A null value pointer leaves that short off the channel, as the copy and restore
// requests need.
int state_rows(TQ_STREAM* stream, int32_t code, const char* table, const int32_t* ids,
               int32_t count, const int16_t* value) {
  Call c(stream);
  if (!c.ok()) return c.rc;
  int rc = check_state_rows(table, ids, count);
  if (rc == 0 && !idle(stream)) rc = TQ_STREAM_IN_PROGRESS;
  if (rc == 0) rc = start(c, code);
  if (rc == 0)
    rc = net(CH_write_string(c.ch(), table) == 0 && CH_write_long(c.ch(), count) == 0 &&
             CH_write_fid_array(c.ch(), ids, count) == 0 &&
             (value == nullptr || CH_write_short(c.ch(), *value) == 0));
  if (rc == 0) rc = status(c);
  return c.end(rc);
}

// A description the server can run: its columns and its tables named.
int check_query_info(const TQ_QUERYINFO* info) {
  // Catches arguments that are malformed. A description that is well formed but lacks its tables
  // is left to query_info_prepared, so that it gets the code of its own, kQueryInfoNotPrepared.
  if (info == nullptr) return TQ_NULL_ARGUMENT;
  if (info->num_columns < 1 || info->num_columns > 256) return TQ_INVALID_ARGUMENT;
  if (info->columns == nullptr) return TQ_NULL_ARGUMENT;
  for (int32_t k = 0; k < info->num_columns; ++k) {
    if (info->columns[k] == nullptr) return TQ_NULL_ARGUMENT;
    if (info->columns[k][0] == '\0') return TQ_INVALID_ARGUMENT;
  }
  return 0;
}

bool query_info_prepared(const TQ_QUERYINFO* info) {
  const TQ_SQL_CONSTRUCT* q = info->construct;
  if (q == nullptr || q->num_tables < 1 || q->tables == nullptr) return false;
  for (int32_t k = 0; k < q->num_tables; ++k)
    if (q->tables[k] == nullptr || q->tables[k][0] == '\0') return false;
  return true;
}

}  // namespace

int cl_stream_update_row(TQ_STREAM* stream, const char* table, int32_t* row_id, int16_t count,
                         char** columns) {
  Call c(stream);
  if (!c.ok()) return c.rc;
  int rc = table == nullptr || row_id == nullptr || columns == nullptr ? TQ_NULL_ARGUMENT : 0;
  if (rc == 0) rc = check_table(table, 227);
  if (rc == 0) rc = check_edit_names(count, columns);
  if (rc == 0 && !idle(stream)) rc = TQ_STREAM_IN_PROGRESS;
  if (rc == 0) rc = start(c, kUpdateRowSetup);
  if (rc == 0)
    rc = net(CH_write_string(c.ch(), table) == 0 && write_names(c.ch(), count, columns));
  if (rc == 0) rc = status(c);
  // The columns that come back include one more than the caller named, the row id. From here each
  // execute updates the row whose id stands in the caller's variable.
  if (rc == 0) rc = bind_row_id(c, row_id);
  return c.end(rc);
}

int cl_stream_update_ordered(TQ_STREAM* stream, const char* table, int32_t* row_id,
                             const int32_t* ids, int32_t id_count, int16_t count,
                             char** columns) {
  Call c(stream);
  if (!c.ok()) return c.rc;
  int rc = table == nullptr || row_id == nullptr || ids == nullptr || columns == nullptr
               ? TQ_NULL_ARGUMENT
               : 0;
  if (rc == 0 && (id_count <= 0 || table[0] == '\0' || std::strlen(table) > 226))
    rc = TQ_INVALID_ARGUMENT;
  if (rc == 0) rc = check_edit_names(count, columns);
  if (rc == 0 && !idle(stream)) rc = TQ_STREAM_IN_PROGRESS;
  if (rc == 0) rc = start(c, kUpdateOrdered);
  if (rc == 0)
    rc = net(CH_write_string(c.ch(), table) == 0 && CH_write_long(c.ch(), id_count) == 0 &&
             CH_write_fid_array(c.ch(), ids, id_count) == 0 &&
             write_names(c.ch(), count, columns));
  if (rc == 0) rc = status(c);
  if (rc == 0) rc = bind_row_id(c, row_id);
  return c.end(rc);
}

int cl_stream_copy_state_rows(TQ_STREAM* stream, const char* table, const int32_t* ids,
                              int32_t count) {
  return state_rows(stream, kStreamCopyStateRows, table, ids, count, nullptr);
}

int cl_stream_restore_rows(TQ_STREAM* stream, const char* table, const int32_t* ids,
                           int32_t count) {
  return state_rows(stream, kStreamRestoreRows, table, ids, count, nullptr);
}

int cl_stream_equivalence_rows(TQ_STREAM* stream, const char* table, const int32_t* ids,
                               int32_t count, int16_t value) {
  return state_rows(stream, kStreamEquivalenceRows, table, ids, count, &value);
}

int cl_stream_unequivalence_rows(TQ_STREAM* stream, const char* table, const int32_t* ids,
                                 int32_t count, int16_t value) {
  return state_rows(stream, kStreamUnequivalenceRows, table, ids, count, &value);
}

int cl_stream_query_with_info(TQ_STREAM* stream, const TQ_QUERYINFO* info) {
  {
    // This first frame is for the checks only and closes before the release is asked for. The
    // calls below open a frame of their own, so the two do not overlap on the same stream.
    Call c(stream);
    if (!c.ok()) return c.rc;
    int rc = check_query_info(info);
    if (rc == 0 && !query_info_prepared(info)) rc = kQueryInfoNotPrepared;
    if (rc == 0 && !idle(stream)) rc = TQ_STREAM_IN_PROGRESS;
    if (rc != 0) return c.end(rc);
  }
  RELEASE release{};
  if (const int rc = TQ_connection_get_release(stream->connection, &release); rc != 0) return rc;
  const bool logfile = info->logfile_name != nullptr && info->logfile_name[0] != '\0';
  auto** names = info->columns;
  const auto count = static_cast<int16_t>(info->num_columns);
  // A release below 81000 does not know the single request, so the query is sent in the older
  // form. Only the logfile's name, the columns and the construct are passed on that way.
  if (release.release_number < kQueryWithInfoRelease) {
    return logfile ? cl_stream_query_logfile(stream, info->logfile_name, count, names, info->construct)
                   : cl_stream_query(stream, count, names, info->construct);
  }
  Call c(stream);
  if (!c.ok()) return c.rc;
  int rc = start(c, kQueryWithInfo);
  if (rc == 0) rc = net(CH_write_query_info(c.ch(), info) == 0);
  if (rc == 0) rc = status(c);
  // The new request sends raster column ids with a logfile query too, so raster_ids is true for
  // both kinds, unlike in cl_stream_query_logfile.
  if (rc == 0) rc = after_query(c, logfile ? kLogfileQuery : kQuery, true);
  return c.end(rc);
}
