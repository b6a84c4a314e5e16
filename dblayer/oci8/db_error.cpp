// The extended error records of sessions: reading an Oracle error from an OCI error handle,
// storing, extending and clearing the session's record and handing out copies. Stream
// records get their own operations with the stream record.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "dblayer/oci8/db_sda.h"
#include "dblayer/oci8/db_session.h"
#include "vek/tqs_debug.h"
#include "vek/vek_codes.h"

namespace vek::db {

// Copies at most capacity - 1 bytes and always terminates: "abcdef" into 5 bytes becomes "abcd". A
// null value stores an empty text, and a capacity of 0 writes nothing.
void store(char* field, std::size_t capacity, const char* value) {
  if (capacity == 0) return;
  const std::size_t n = value == nullptr ? 0 : std::min(std::strlen(value), capacity - 1);
  if (n > 0) std::memcpy(field, value, n);
  field[n] = '\0';
}

}  // namespace vek::db

DB_OCI_ERROR db_read_oci_error(OCIError* handle) {
  // Starts zeroed, so a null handle or a failed OCIErrorGet yields code 0 with an empty text.
  DB_OCI_ERROR error{};
  if (handle == nullptr) return error;
  sb4 code = 0;
  if (OCIErrorGet(handle, 1, nullptr, &code, reinterpret_cast<text*>(error.text),
                  sizeof error.text, OCI_HTYPE_ERROR) != OCI_SUCCESS) {
    error.text[0] = '\0';
    return error;
  }
  error.text[sizeof error.text - 1] = '\0';
  error.ora_code = code;
  return error;
}

// Reads the handle at the time of the call, so it belongs directly after the failing OCI call,
// before another call on the same handle replaces the error.
DB_OCI_ERROR db_get_oci_error(const DB_SESSION* session) {
  return db_read_oci_error(session == nullptr ? nullptr : session->err);
}

DB_OCI_ERROR db_sda_get_error(const DB_SDA* sda) {
  return db_read_oci_error(sda == nullptr ? nullptr : sda->err);
}

// The error is printed even when there is no session to store it in.
void db_set_dbms_error(DB_SESSION* session, const DB_OCI_ERROR& error) {
  TQS_print_debug(stderr, "VEK_Oracle Error: %d\n%s\n", error.ora_code, error.text);
  if (session == nullptr) return;
  vek::db::store(session->xerr.message, sizeof session->xerr.message, error.text);
  session->xerr.error_code = TQ_DBMS_ERROR;
  session->xerr.dbms_code = error.ora_code;
  // The second text is emptied so that one from an earlier error does not appear beside the new
  // message.
  session->xerr.message2[0] = '\0';
}

int db_append_xerr_text(DB_SESSION* session, const char* addition) {
  if (session == nullptr || addition == nullptr) return TQ_NULL_ARGUMENT;
  try {
    // The text is built in a separate string because the message is both source and target. "A"
    // with the addition "B" becomes "A(B)", cut to the field's size; the codes stay unchanged.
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
  if (session == nullptr) return;
  session->xerr.error_code = 0;
  session->xerr.dbms_code = 0;
  session->xerr.message[0] = '\0';
  session->xerr.message2[0] = '\0';
}

extern "C" void DB_instance_clear_xerr(DB_SESSION* session) { db_clear_xerr(session); }

// Hands out a copy, which later errors on the session do not change. A null session is reported in
// the error_code of an otherwise empty record.
extern "C" TQ_ERROR DB_instance_get_xerr(const DB_SESSION* session) {
  if (session == nullptr) {
    TQ_ERROR none{};
    none.error_code = TQ_NULL_ARGUMENT;
    return none;
  }
  return session->xerr;
}
