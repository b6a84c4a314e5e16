// The extended error records of sessions and streams: reading an Oracle error from an OCI
// error handle, storing, extending, copying and clearing the records and handing out copies.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "base/system/fixed_text.h"
#include "dblayer/oci8/core/db_sda.h"
#include "dblayer/oci8/core/db_session.h"
#include "dblayer/oci8/core/db_stream.h"
#include "vek/tqs_debug.h"
#include "vek/vek_codes.h"

namespace vek::db {

// A null value is stored as empty text, so callers can pass on a message that may be missing. Text
// longer than the field is shortened to fit rather than refused.
void store(char* field, std::size_t capacity, const char* value) {
  vek::tqs::store_text(field, capacity, value == nullptr ? std::string_view() : value,
                       vek::tqs::TooLong::kCut);
}

}  // namespace vek::db

namespace {

// The product code is TQ_DBMS_ERROR whatever Oracle reported; the Oracle number itself goes into
// dbms_code. The second message is emptied so that no text of an earlier error stays beside the
// new one.
void S_store(TQ_ERROR& record, const DB_OCI_ERROR& error) {
  vek::db::store(record.message, sizeof record.message, error.text);
  record.error_code = TQ_DBMS_ERROR;
  record.dbms_code = error.ora_code;
  record.message2[0] = '\0';
}

void S_clear(TQ_ERROR& record) {
  record.error_code = 0;
  record.dbms_code = 0;
  record.message[0] = '\0';
  record.message2[0] = '\0';
}

// The getters return a record by value and have no other way to report a null argument, so the
// code travels inside an otherwise zeroed record.
TQ_ERROR S_null_record() {
  TQ_ERROR none{};
  none.error_code = TQ_NULL_ARGUMENT;
  return none;
}

}  // namespace

DB_OCI_ERROR db_read_oci_error(OCIError* handle) {
  DB_OCI_ERROR error{};
  if (handle == nullptr) return error;
  sb4 code = 0;
  // Asks for the first diagnostic record of the handle. When there is none, or the call fails, the
  // result has number 0 and empty text.
  if (OCIErrorGet(handle, 1, nullptr, &code, reinterpret_cast<text*>(error.text),
                  sizeof error.text, OCI_HTYPE_ERROR) != OCI_SUCCESS) {
    error.text[0] = '\0';
    return error;
  }
  error.text[sizeof error.text - 1] = '\0';
  error.ora_code = code;
  return error;
}

DB_OCI_ERROR db_get_oci_error(const DB_SESSION* session) {
  return db_read_oci_error(session == nullptr ? nullptr : session->err);
}

DB_OCI_ERROR db_sda_get_error(const DB_SDA* sda) {
  return db_read_oci_error(sda == nullptr ? nullptr : sda->err);
}

// The debug line is printed even without a session; only the storing is skipped.
void db_set_dbms_error(DB_SESSION* session, const DB_OCI_ERROR& error) {
  TQS_print_debug(stderr, "VEK_Oracle Error: %d\n%s\n", error.ora_code, error.text);
  if (session != nullptr) S_store(session->xerr, error);
}

void db_stream_set_dbms_error(DB_STREAM* stream, const DB_OCI_ERROR& error) {
  TQS_print_debug(stderr, "VEK_Oracle Error: %d\n%s\n", error.ora_code, error.text);
  if (stream != nullptr) S_store(stream->xerr, error);
}

// The whole record is replaced, so a cleared session record also clears the stream's.
void db_stream_copy_xerr(const DB_SESSION* session, DB_STREAM* stream) {
  if (session != nullptr && stream != nullptr) stream->xerr = session->xerr;
}

// Puts the addition in parentheses after the stored message: "no table" and "ROADS" give "no
// table(ROADS)". Both codes stay as they were. The text is combined in a separate string because
// the field is source and target at once.
int db_append_xerr_text(DB_SESSION* session, const char* addition) {
  if (session == nullptr || addition == nullptr) return TQ_NULL_ARGUMENT;
  try {
    std::string combined = session->xerr.message;
    combined += '(';
    combined += addition;
    combined += ')';
    vek::db::store(session->xerr.message, sizeof session->xerr.message, combined.c_str());
  } catch (const std::bad_alloc&) {
    return TQ_SERVER_OUT_OF_MEMORY;
  }
  return TQ_SUCCESS;
}

void db_clear_xerr(DB_SESSION* session) {
  if (session != nullptr) S_clear(session->xerr);
}

extern "C" void DB_instance_clear_xerr(DB_SESSION* session) { db_clear_xerr(session); }

extern "C" TQ_ERROR DB_instance_get_xerr(const DB_SESSION* session) {
  return session != nullptr ? session->xerr : S_null_record();
}

extern "C" TQ_ERROR DB_stream_get_xerr(const DB_STREAM* stream) {
  return stream != nullptr ? stream->xerr : S_null_record();
}

extern "C" void DB_stream_clear_xerr(DB_STREAM* stream) {
  if (stream != nullptr) S_clear(stream->xerr);
}
