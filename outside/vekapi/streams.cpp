// Streams: their life on the server (create, close, delete, error record) and the stream
// engine's operations as the library's TQ_stream_ calls.
#include <cstring>
#include <vector>

#include "client/raster/cl_stream.h"
#include "outside/vekapi/api_internal.h"
#include "vek/channel.h"
#include "vek/vek_codes.h"
#include "vekapi/tq_guards.h"
#include "vekapi/tq_stream.h"

namespace {

// Runs the life of a stream over its connection's channel and passes the other stream calls on to
// the cl_stream_ engine. A lifecycle request sends a command code, then the stream's id once there
// is one, flushes, and reads a status that becomes the result. Creation builds the handle only
// after the server has given an id, then attaches it to the engine. Freeing goes the other way:
// server side, engine state, then memory. The stream keeps a plain pointer to its connection, so
// the connection must still be valid when a request is made.
enum : int32_t { kStreamError = 2, kCreateStream = 44, kDeleteStream = 45, kCloseStream = 46 };

// A request on the stream's id answered by a status alone.
int stream_request(TQ_STREAM* stream, int32_t code) {
  // Neither pointer is tested here, so callers run TQS_stream_ok first.
  CHANNEL* ch = stream->connection->channel;
  int rc = TQS_srvr_command(ch, code);
  int32_t status = 0;
  // The chain fixes the order on the wire: id, flush, status. A step that fails gives
  // TQ_NET_FAILURE, while a refusal by the server comes back as its own status, so callers can
  // tell the two apart.
  if (rc == 0)
    rc = CH_write_long(ch, stream->id) == 0 && CH_flush(ch) == 0 && CH_read_long(ch, &status) == 0
             ? status
             : TQ_NET_FAILURE;
  return rc;
}

// Cuts the text to fit and terminates it, which strncpy alone would not do for a long source: with
// room 8, "abcdefghij" becomes "abcdefg". The room must be at least 1, since room - 1 wraps around
// at 0.
void copy_text(char* to, std::size_t room, const char* from) {
  std::strncpy(to, from, room - 1);
  to[room - 1] = '\0';
}

}  // namespace

extern "C" {

int TQ_stream_create(TQ_CONNECTION* connection, TQ_STREAM** stream) {
  // Past this test the output is nulled at once, so a later failure leaves the caller with null
  // and not an old pointer.
  if (stream == nullptr) return TQ_NULL_ARGUMENT;
  *stream = nullptr;
  if (const int rc = TQS_connection_ok(connection); rc != 0) return rc;
  TQS_clear_connection_error(connection);
  CHANNEL* ch = connection->channel;
  int rc = TQS_srvr_command(ch, kCreateStream);
  int32_t status = 0, id = 0;
  // No id exists yet, so the command is followed directly by the flush, unlike in stream_request.
  if (rc == 0)
    rc = CH_flush(ch) == 0 && CH_read_long(ch, &status) == 0 ? status : TQ_NET_FAILURE;
  // The id is read only after a zero status; a refusal ends with the status.
  if (rc == 0 && CH_read_long(ch, &id) != 0) rc = TQ_NET_FAILURE;
  if (rc == 0) {
    auto* s = new TQ_STREAM{};
    s->own = new tq_stream_private{};
    s->id = id;
    s->connection = connection;
    // State 1 lies outside the range TQ_stream_in_progress tests, so a new stream is reported as
    // idle.
    s->state = 1;
    // The engine gets the stream only once its private part, id and connection are in place.
    cl_stream_attach(s);
    *stream = s;
  }
  // A failed create has no stream to carry the error, so the result goes through the connection.
  return TQS_connection_return(connection, rc);
}

int TQ_stream_free(TQ_STREAM* stream) {
  if (stream == nullptr || stream->own == nullptr) return vekapi::kStreamNotFound;
  // The server's side goes when it can; the handle goes in any case.
  if (TQS_stream_ok(stream) == 0) {
    TQS_clear_stream_error(stream);
    // The outcome of the delete request is not returned: once the handle is found, the caller gets
    // 0 even if the server could not be reached.
    TQS_stream_return(stream, stream_request(stream, kDeleteStream));
  }
  // These three calls still need the stream, so they come before the deletes, and own goes before
  // the stream that points to it.
  cl_stream_reset(stream);
  cl_stream_release_output_coordref(stream);
  cl_stream_detach(stream);
  delete stream->own;
  delete stream;
  return 0;
}

// The second argument has no effect; the local reset depends on the server's answer alone.
int TQ_stream_close(TQ_STREAM* stream, int32_t /*reset*/) {
  if (const int rc = TQS_stream_ok(stream); rc != 0) return rc;
  TQS_clear_stream_error(stream);
  const int rc = stream_request(stream, kCloseStream);
  // Any answer from the server, even a refusal, resets the local state. After a network failure it
  // is kept.
  if (rc != TQ_NET_FAILURE) cl_stream_reset(stream);
  return TQS_stream_return(stream, rc);
}

int TQ_stream_in_progress(TQ_STREAM* stream) {
  // A missing stream is reported as not in progress, since the result is a yes or no and has no
  // place for an error code.
  if (stream == nullptr || stream->own == nullptr) return 0;
  // States 2, 3 and 4 give 1; 1 or 5 gives 0.
  return stream->state >= 2 && stream->state <= 4 ? 1 : 0;
}

int TQ_stream_get_ext_error(TQ_STREAM* stream, TQ_ERROR* error) {
  if (error == nullptr) return TQ_NULL_ARGUMENT;
  // The stream's error is not cleared after this check, as it is in TQ_stream_close, because it is
  // what the caller is asking about.
  if (const int rc = TQS_stream_ok(stream); rc != 0) return rc;
  CHANNEL* ch = stream->connection->channel;
  int rc = TQS_srvr_command(ch, kStreamError);
  int32_t status = 0;
  if (rc == 0)
    rc = CH_write_long(ch, stream->id) == 0 && CH_flush(ch) == 0 && CH_read_long(ch, &status) == 0
             ? status
             : TQ_NET_FAILURE;
  if (rc == 0) {
    int32_t code = 0, dbms = 0;
    // Each buffer holds 4096 characters and a terminator. CH_read_string is given no size, so they
    // must not be made smaller without knowing what the channel can deliver.
    std::vector<char> m(4097, '\0'), m2(4097, '\0');
    // The caller's record is written only when all four values have arrived, so a broken reply
    // leaves it as it was.
    if (CH_read_long(ch, &code) == 0 && CH_read_long(ch, &dbms) == 0 &&
        CH_read_string(ch, m.data()) == 0 && CH_read_string(ch, m2.data()) == 0) {
      *error = TQ_ERROR{};
      error->error_code = code;
      error->dbms_code = dbms;
      // The received text can be longer than the record's field, in which case it is cut.
      copy_text(error->message, sizeof error->message, m.data());
      copy_text(error->message2, sizeof error->message2, m2.data());
    } else {
      rc = TQ_NET_FAILURE;
    }
  }
  // The record of the call asked about stays as it was.
  if (rc == 0) return TQS_connection_return(stream->connection, 0);
  return TQS_stream_return(stream, rc);
}

// From here on each call hands its arguments unchanged to the engine function of the matching name
// and returns its result. Nothing is checked on the way, so a null stream or a bad column number
// is for the engine to judge.
int TQ_stream_query(TQ_STREAM* s, int16_t n, char** c, const TQ_SQL_CONSTRUCT* q) {
  return cl_stream_query(s, n, c, q);
}
int TQ_stream_query_logfile(TQ_STREAM* s, const char* l, int16_t n, char** c,
                            const TQ_SQL_CONSTRUCT* q) {
  return cl_stream_query_logfile(s, l, n, c, q);
}
int TQ_stream_query_with_info(TQ_STREAM* s, const TQ_QUERYINFO* q) { return cl_stream_query_with_info(s, q); }
int TQ_stream_prepare_sql(TQ_STREAM* s, const char* sql) { return cl_stream_prepare_sql(s, sql); }
int TQ_stream_fetch_row(TQ_STREAM* s, const char* t, int32_t id, int16_t n, char** c) {
  return cl_stream_fetch_row(s, t, id, n, c);
}
int TQ_stream_set_spatial_constraints(TQ_STREAM* s, int16_t order, int32_t masks, int16_t n,
                                      const TQ_FILTER* f) {
  return cl_stream_set_spatial_constraints(s, order, masks, n, f);
}
int TQ_stream_get_spatial_masks(TQ_STREAM* s, int32_t* m) { return cl_stream_get_spatial_masks(s, m); }
int TQ_stream_num_result_columns(TQ_STREAM* s, int16_t* n) { return cl_stream_num_result_columns(s, n); }
int TQ_stream_describe_column(TQ_STREAM* s, int16_t k, TQ_COLUMN_DEF* d) {
  return cl_stream_describe_column(s, k, d);
}
int TQ_stream_execute(TQ_STREAM* s) { return cl_stream_execute(s); }
int TQ_stream_fetch(TQ_STREAM* s) { return cl_stream_fetch(s); }
int TQ_stream_get_smallint(TQ_STREAM* s, int16_t k, int16_t* v) { return cl_stream_get_smallint(s, k, v); }
int TQ_stream_get_integer(TQ_STREAM* s, int16_t k, int32_t* v) { return cl_stream_get_integer(s, k, v); }
int TQ_stream_get_float(TQ_STREAM* s, int16_t k, float* v) { return cl_stream_get_float(s, k, v); }
int TQ_stream_get_double(TQ_STREAM* s, int16_t k, double* v) { return cl_stream_get_double(s, k, v); }
// No length travels with the buffer, so the caller must bring enough room for the value.
int TQ_stream_get_string(TQ_STREAM* s, int16_t k, char* v) { return cl_stream_get_string(s, k, v); }
int TQ_stream_get_date(TQ_STREAM* s, int16_t k, TQ_DATETIME* v) { return cl_stream_get_date(s, k, v); }
int TQ_stream_get_shape(TQ_STREAM* s, int16_t k, FEATURE_STRUCT* v) { return cl_stream_get_shape(s, k, v); }
int TQ_stream_get_blob(TQ_STREAM* s, int16_t k, TQ_BLOB_INFO* v) { return cl_stream_get_blob(s, k, v); }
int TQ_stream_set_logfile(TQ_STREAM* s, int32_t id, int32_t only) { return cl_stream_set_logfile(s, id, only); }
int TQ_stream_set_state(TQ_STREAM* s, int32_t st, int32_t diff, int32_t kind) {
  return cl_stream_set_state(s, st, diff, kind);
}
int TQ_stream_insert_table(TQ_STREAM* s, const char* t, int16_t n, char** c) {
  return cl_stream_insert_table(s, t, n, c);
}
int TQ_stream_update_table(TQ_STREAM* s, const char* t, int16_t n, char** c, const char* w) {
  return cl_stream_update_table(s, t, n, c, w);
}
int TQ_stream_update_by_id(TQ_STREAM* s, const char* t, int32_t id, int16_t n, char** c) {
  return cl_stream_update_by_id(s, t, id, n, c);
}
// The id goes by pointer here and by value in TQ_stream_update_by_id, so only this form lets the
// engine write to it.
int TQ_stream_update_row(TQ_STREAM* s, const char* t, int32_t* id, int16_t n, char** c) {
  return cl_stream_update_row(s, t, id, n, c);
}
// Here m counts the ids and n the columns. Integers convert silently, so swapping the two would
// still compile.
int TQ_stream_update_ordered(TQ_STREAM* s, const char* t, int32_t* id, const int32_t* ids,
                             int32_t m, int16_t n, char** c) {
  return cl_stream_update_ordered(s, t, id, ids, m, n, c);
}
int TQ_stream_copy_state_rows(TQ_STREAM* s, const char* t, const int32_t* ids, int32_t n) {
  return cl_stream_copy_state_rows(s, t, ids, n);
}
int TQ_stream_restore_rows(TQ_STREAM* s, const char* t, const int32_t* ids, int32_t n) {
  return cl_stream_restore_rows(s, t, ids, n);
}
int TQ_stream_equivalence_rows(TQ_STREAM* s, const char* t, const int32_t* ids, int32_t n, int16_t v) {
  return cl_stream_equivalence_rows(s, t, ids, n, v);
}
int TQ_stream_unequivalence_rows(TQ_STREAM* s, const char* t, const int32_t* ids, int32_t n,
                                 int16_t v) {
  return cl_stream_unequivalence_rows(s, t, ids, n, v);
}
int TQ_stream_delete_row(TQ_STREAM* s, const char* t, int32_t id) { return cl_stream_delete_row(s, t, id); }
int TQ_stream_delete_where(TQ_STREAM* s, const char* t, const char* w) { return cl_stream_delete_where(s, t, w); }
int TQ_stream_update_sdodim_table(TQ_STREAM* s, const char* t) { return cl_stream_update_sdodim_table(s, t); }
int TQ_stream_delete_by_ids(TQ_STREAM* s, const char* t, const int32_t* ids, int32_t n) {
  return cl_stream_delete_by_ids(s, t, ids, n);
}
// Even the numeric setters take a pointer, so a null reaches the engine as null and is not turned
// into a number here.
int TQ_stream_set_smallint(TQ_STREAM* s, int16_t k, const int16_t* v) { return cl_stream_set_smallint(s, k, v); }
int TQ_stream_set_integer(TQ_STREAM* s, int16_t k, const int32_t* v) { return cl_stream_set_integer(s, k, v); }
int TQ_stream_set_float(TQ_STREAM* s, int16_t k, const float* v) { return cl_stream_set_float(s, k, v); }
int TQ_stream_set_double(TQ_STREAM* s, int16_t k, const double* v) { return cl_stream_set_double(s, k, v); }
int TQ_stream_set_string(TQ_STREAM* s, int16_t k, const char* v) { return cl_stream_set_string(s, k, v); }
int TQ_stream_set_date(TQ_STREAM* s, int16_t k, const TQ_DATETIME* v) { return cl_stream_set_date(s, k, v); }
int TQ_stream_set_blob(TQ_STREAM* s, int16_t k, const TQ_BLOB_INFO* v) { return cl_stream_set_blob(s, k, v); }
int TQ_stream_set_shape(TQ_STREAM* s, int16_t k, const FEATURE_STRUCT* v) { return cl_stream_set_shape(s, k, v); }
int TQ_stream_set_output_coordref(TQ_STREAM* s, const COORDREF* c, PE_GEOGTRAN g) { return cl_stream_set_output_coordref(s, c, g); }
// Both addresses are passed on as they are, and the void pointer means the compiler cannot match
// the variable's type to the column.
int TQ_stream_bind_input_column(TQ_STREAM* s, int16_t k, void* v, int16_t* i) {
  return cl_stream_bind_input_column(s, k, v, i);
}
int TQ_stream_set_write_mode(TQ_STREAM* s, int32_t b) { return cl_stream_set_write_mode(s, b); }
int TQ_stream_flush_buffered_writes(TQ_STREAM* s) { return cl_stream_flush_buffered_writes(s); }
int TQ_stream_last_inserted_row_id(TQ_STREAM* s, int32_t* id) { return cl_stream_last_inserted_row_id(s, id); }

}  // extern "C"
