// Opening and closing a database session: logon with retries while the database starts or
// stops, the administrator session and its password digest, the instance lock, the user
// name, the release index, and disconnecting. The caches that other parts keep in a session
// are released by those parts.
#include "dblayer/oci8/core/db_session.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>
#include <thread>

#include "base/system/api_entry.h"
#include "dblayer/oci8/core/db_geometry_object.h"
#include "dblayer/oci8/core/db_sda.h"
#include "dblayer/oci8/registry/registry.h"
#include "dblayer/oci8/registry/registry_log.h"
#include "dblayer/oci8/registry/registry_mvtable.h"
#include "vek/tqs_debug.h"
#include "vek/tqs_names.h"
#include "vek/vek_codes.h"

namespace vek::db {
namespace {

void S_sleep(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// The wait is a process-wide pointer shared by every session's logon. It starts as the real sleep,
// and set_connect_wait exchanges it.
ConnectWait g_connect_wait = S_sleep;

constexpr std::size_t kNlsLangMax = 118;
constexpr const char* kAdminUser = "VEK";

// SHA-256 over salt and text.
bool S_digest(const std::array<unsigned char, 16>& salt, const std::string& text,
              std::array<unsigned char, 32>& out) {
  // The order of salt then text is part of the stored value: the digest made at logon and the one
  // made for a later check must feed the same bytes in the same order, or a right password would
  // not match. The context is freed on the failing paths too, because the chain of calls stops at
  // the first failure and falls through to the free.
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) return false;
  unsigned int length = 0;
  const bool ok = EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 &&
                  EVP_DigestUpdate(ctx, salt.data(), salt.size()) == 1 &&
                  EVP_DigestUpdate(ctx, text.data(), text.size()) == 1 &&
                  EVP_DigestFinal_ex(ctx, out.data(), &length) == 1 && length == out.size();
  EVP_MD_CTX_free(ctx);
  return ok;
}

// The password must not be null, since it initialises a std::string. Both callers have ruled that
// out: one through S_open's argument check, the other by its own test. Storing and checking both
// go through here, so the letter case typed does not matter.
std::string S_upper(const char* password) {
  std::string upper = password;
  TQS_UpperCase(upper.data());
  return upper;
}

bool S_required_callbacks(const DB_HOST_CONFIG& config) {
  return config.process_info_callback != nullptr && config.process_lookup_callback != nullptr &&
         config.registration_callback != nullptr &&
         config.registration_by_id_callback != nullptr && config.rollback_callback != nullptr;
}

// Makes the environment first, because the four other handles are allocated from it. A failure
// returns at once and leaves the handles made so far in the session; S_free_handles releases them
// at the next db_connect or at db_disconnect.
sword S_init_handles(DB_SESSION* session) {
  sword status = OCIInitialize(OCI_OBJECT, nullptr, nullptr, nullptr, nullptr);
  if (status != OCI_SUCCESS) return status;
  if ((status = OCIEnvInit(&session->env, OCI_DEFAULT, 0, nullptr)) != OCI_SUCCESS)
    return status;
  if ((status = OCIHandleAlloc(session->env, reinterpret_cast<void**>(&session->err),
                               OCI_HTYPE_ERROR, 0, nullptr)) != OCI_SUCCESS)
    return status;
  if ((status = OCIHandleAlloc(session->env, reinterpret_cast<void**>(&session->srv),
                               OCI_HTYPE_SERVER, 0, nullptr)) != OCI_SUCCESS)
    return status;
  if ((status = OCIHandleAlloc(session->env, reinterpret_cast<void**>(&session->svc),
                               OCI_HTYPE_SVCCTX, 0, nullptr)) != OCI_SUCCESS)
    return status;
  return OCIHandleAlloc(session->env, reinterpret_cast<void**>(&session->usr),
                        OCI_HTYPE_SESSION, 0, nullptr);
}

// The environment goes last, as the parent of the other handles. Setting the pointers to null
// makes a second call harmless, which matters because db_connect calls this before every attempt,
// including the first, when nothing has been made.
void S_free_handles(DB_SESSION* session) {
  if (session->srv != nullptr) OCIHandleFree(session->srv, OCI_HTYPE_SERVER);
  if (session->svc != nullptr) OCIHandleFree(session->svc, OCI_HTYPE_SVCCTX);
  if (session->err != nullptr) OCIHandleFree(session->err, OCI_HTYPE_ERROR);
  if (session->usr != nullptr) OCIHandleFree(session->usr, OCI_HTYPE_SESSION);
  if (session->env != nullptr) OCIHandleFree(session->env, OCI_HTYPE_ENV);
  session->srv = nullptr;
  session->svc = nullptr;
  session->err = nullptr;
  session->usr = nullptr;
  session->env = nullptr;
}

// Once the record is allocated, *out keeps it even when a later step fails, so the caller can read
// the error stored in it and must still pass it to DB_instance_close. Only a rejected argument or
// a failed allocation leaves *out null.
int S_open(const char* instance, const char* user, const char* password,
           const DB_HOST_CONFIG* config, DB_SESSION** out) {
  *out = nullptr;
  if (instance == nullptr || user == nullptr || password == nullptr || config == nullptr ||
      !S_required_callbacks(*config))
    return TQ_NULL_ARGUMENT;
  // The instance text may carry a language setting after a semicolon, as in "name;setting". Only
  // the part behind the first semicolon is measured, and 118 characters still pass while 119 are
  // refused, before anything is allocated.
  if (const char* semicolon = std::strchr(instance, ';');
      semicolon != nullptr && std::strlen(semicolon + 1) > kNlsLangMax)
    return TQ_INVALID_ARGUMENT;

  DB_SESSION* session = new (std::nothrow) DB_SESSION{};
  if (session == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  *out = session;
  session->host_config = *config;

  // This has to come before db_connect, because the OCI environment takes its language and
  // character set from NLS_LANG when it is created. The variable belongs to the whole process and
  // stays set after the call.
  if (const char* semicolon = std::strchr(instance, ';'); semicolon != nullptr)
    setenv("NLS_LANG", semicolon + 1, 1);

  DB_OCI_ERROR result{};
  // Only the two codes for a database that is starting or not available lead to another attempt;
  // success and every other error leave the loop at once. With 25 attempts and 3000 ms after each,
  // a database that never comes up costs 75,000 ms of waiting.
  for (int attempt = 1; attempt <= kConnectAttempts; ++attempt) {
    result = db_connect(session, user, password);
    if (result.ora_code != DB_ORA_STARTING && result.ora_code != DB_ORA_NOT_AVAILABLE) break;
    // Every failed attempt waits, the last one too: a host's watchdog can count on the
    // whole of kConnectAttempts * kConnectWaitMs.
    g_connect_wait(kConnectWaitMs);
  }
  // A refused logon gets a code of its own, which DB_instance_open_as_dba relies on to report a
  // refused administrator.
  if (result.ora_code == DB_ORA_LOGON_DENIED || result.ora_code == DB_ORA_NULL_PASSWORD) {
    db_set_dbms_error(session, result);
    return TQ_LOGIN_NOT_ALLOWED;
  }
  // Negative codes arrive here too: when a handle cannot be made, db_connect puts the raw OCI
  // status in ora_code, so the test is for any value but 0.
  if (result.ora_code != 0) {
    TQS_print_debug(stderr, "DB_open_instance()::db_connect (OCI8) error: %d\n",
                    result.ora_code);
    db_set_dbms_error(session, result);
    return TQ_DBMS_ERROR;
  }

  // The name is cut to 31 characters before it is upper-cased in place; this is the form
  // DB_instance_get_current_user hands out.
  store(session->user_name, sizeof session->user_name, user);
  db_upper_identifier(session, session->user_name, sizeof session->user_name);
  if (config->autocommit_interval != 0)
    DB_trans_set_autocommit(session, config->autocommit_interval);
  // From here on the session is logged on. A failing cache or release query returns its code
  // without disconnecting, which is left to the caller's close.
  if (config->layer_cache_slots != 0) {
    if (int rc = db_layer_cache_create(session, config->layer_cache_slots); rc != 0) return rc;
  }
  if (int rc = db_get_dbms_release(session); rc != 0) return rc;
  TQS_print_debug(stderr, "Instance initialized for %s . . .\n", session->user_name);
  return TQ_SUCCESS;
}

}  // namespace

// Passing null puts the real sleep back, so the pointer is never null when S_open calls through
// it. A caller can restore the former wait with the returned value.
ConnectWait set_connect_wait(ConnectWait wait) {
  ConnectWait previous = g_connect_wait;
  g_connect_wait = wait != nullptr ? wait : S_sleep;
  return previous;
}

}  // namespace vek::db

DB_OCI_ERROR db_connect(DB_SESSION* session, const char* user, const char* password) {
  DB_OCI_ERROR error{};
  // Every attempt starts from new handles.
  vek::db::S_free_handles(session);
  // There may be no error handle to read at this point, so the pair carries the OCI status itself
  // with an empty text.
  if (sword status = vek::db::S_init_handles(session); status != OCI_SUCCESS) {
    error.ora_code = status;
    return error;
  }
  // The server must be attached and set in the service context before the session can begin on
  // that context.
  if (OCIServerAttach(session->srv, session->err, reinterpret_cast<const text*>(""), 0,
                      OCI_DEFAULT) != OCI_SUCCESS ||
      OCIAttrSet(session->svc, OCI_HTYPE_SVCCTX, session->srv, 0, OCI_ATTR_SERVER,
                 session->err) != OCI_SUCCESS)
    return db_get_oci_error(session);
  if (OCIAttrSet(session->usr, OCI_HTYPE_SESSION, const_cast<char*>(user),
                 static_cast<ub4>(std::strlen(user)), OCI_ATTR_USERNAME,
                 session->err) != OCI_SUCCESS ||
      OCIAttrSet(session->usr, OCI_HTYPE_SESSION, const_cast<char*>(password),
                 static_cast<ub4>(std::strlen(password)), OCI_ATTR_PASSWORD,
                 session->err) != OCI_SUCCESS)
    return db_get_oci_error(session);
  if (sword status = OCISessionBegin(session->svc, session->err, session->usr, OCI_CRED_RDBMS,
                                     static_cast<ub4>(session->session_mode));
      status != OCI_SUCCESS) {
    TQS_print_debug(stdout, "\tOCISessionBegin Error (%d)\n", status);
    return db_get_oci_error(session);
  }
  // The begun session is tied to the service context only now; statements run through svc need
  // this link to act as the logged-on user.
  if (OCIAttrSet(session->svc, OCI_HTYPE_SVCCTX, session->usr, 0, OCI_ATTR_SESSION,
                 session->err) != OCI_SUCCESS)
    return db_get_oci_error(session);
  return error;
}

void db_disconnect(DB_SESSION* session) {
  db_sdo_session_free(session);  // its objects go while the environment lives
  // S_init_handles makes err before srv, svc and usr, so a non-null handle here means there is
  // also an error handle to report through. The null tests let a session whose logon stopped early
  // be closed the same way.
  if (session->svc != nullptr && session->usr != nullptr &&
      OCISessionEnd(session->svc, session->err, session->usr, OCI_DEFAULT) != OCI_SUCCESS) {
    const DB_OCI_ERROR e = db_get_oci_error(session);
    TQS_print_debug(stderr, "db_disconnect::Error ending session: %d\n%s\n", e.ora_code, e.text);
  }
  if (session->srv != nullptr &&
      OCIServerDetach(session->srv, session->err, OCI_DEFAULT) != OCI_SUCCESS) {
    const DB_OCI_ERROR e = db_get_oci_error(session);
    TQS_print_debug(stderr, "db_disconnect::Error detaching server session: %d\n%s\n",
                    e.ora_code, e.text);
  }
  // The handles go last because both steps above, and the reading of their errors, still use them.
  vek::db::S_free_handles(session);
}

// The index is the table position plus one, so the order of the rows is part of the result and
// inserting a row would renumber those after it. Only a prefix is compared: "8.1.7.4.0" matches
// "8.1.7" and gives 8, "9.0.1.0.0" matches "9.0" and gives 10, and "9.2.0.1.0" matches nothing and
// gives 0.
int32_t db_release_index(const char* version) {
  static constexpr struct {
    const char* text;
    std::size_t compared;
  } kReleases[] = {{"8.0.4.0.0", 5}, {"8.0.5.0.0", 5}, {"8.0.6.0.0", 5}, {"8.1.0.0.0", 5},
                   {"8.1.3.0.0", 5}, {"8.1.5.0.0", 5}, {"8.1.6.0.0", 5}, {"8.1.7.0.0", 5},
                   {"8.2.0.0.0", 3}, {"9.0.0.0.0", 3}};
  for (std::size_t i = 0; i < std::size(kReleases); ++i) {
    if (std::strncmp(version, kReleases[i].text, kReleases[i].compared) == 0)
      return static_cast<int32_t>(i + 1);
  }
  return 0;
}

int db_get_dbms_release(DB_SESSION* session) {
  DB_SDA sda;
  db_sda_init(session, &sda);
  // One slot for each placeholder in the block; it is set after the init and before the prepare,
  // which needs the count.
  sda.bind_slots = 2;
  int rc = db_sda_prepare_stmt(&sda, "BEGIN dbms_utility.db_version (:version,:compatibility); END;");
  if (rc != 0) {
    db_sda_free(&sda);
    return rc;
  }
  char version[32] = {};
  char compatibility[32] = {};
  uint16_t version_length = 0;
  uint16_t compatibility_length = 0;
  rc = db_sda_bind_by_name(&sda, ":version", version, sizeof version, SQLT_STR, nullptr,
                           &version_length);
  if (rc == 0)
    rc = db_sda_bind_by_name(&sda, ":compatibility", compatibility, sizeof compatibility,
                             SQLT_STR, nullptr, &compatibility_length);
  // The binds give Oracle numbers and do not fill the session's record, unlike prepare and
  // execute, so the error is copied here, before the free releases the handle it is read from.
  if (rc != 0) {
    db_set_dbms_error(session, db_sda_get_error(&sda));
    db_sda_free(&sda);
    return TQ_DBMS_ERROR;
  }
  rc = db_sda_execute(&sda, 1);
  // The count is taken out before the free for the same reason.
  const int32_t rows = sda.row_count;
  db_sda_free(&sda);
  if (rc != 0) return TQ_DBMS_ERROR;  // the error is in the session's record
  // The returned length is capped at 31, the last index of the buffer, so a length of 9 ends the
  // text at index 9 and a length of 40 would end it at 31.
  version[std::min<std::size_t>(version_length, sizeof version - 1)] = '\0';
  compatibility[std::min<std::size_t>(compatibility_length, sizeof compatibility - 1)] = '\0';
  if (rows == 0) {
    TQS_print_debug(stderr, "db_get_dbms_release:: Cannot determine DBMS release using "
                            "SDO_ADMIN.sdo_version function.\n");
    return TQ_DBMS_ERROR;
  }
  // The session's index changes only for a release found in the table. The compatibility text
  // plays no part in the choice; it is bound because the procedure has two outputs.
  if (const int32_t index = db_release_index(version); index != 0) {
    session->release_index = index;
    return TQ_SUCCESS;
  }
  TQS_print_debug(stderr,
                  "db_get_dbms_release::Release %s is not supported by the current Orvanta "
                  "server.\n",
                  version);
  return TQ_DBMS_ERROR;
}

extern "C" {

int DB_instance_open(const char* instance, const char* user, const char* password,
                     const DB_HOST_CONFIG* config, DB_SESSION** session) {
  if (session == nullptr) return TQ_NULL_ARGUMENT;
  *session = nullptr;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    return vek::db::S_open(instance, user, password, config, session);
  });
}

int DB_instance_open_as_dba(const char* password, const DB_HOST_CONFIG* config,
                            DB_SESSION** session) {
  if (session == nullptr) return TQ_NULL_ARGUMENT;
  *session = nullptr;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    // The fixed instance text has no semicolon, so this logon leaves NLS_LANG alone.
    int rc = vek::db::S_open("vek", vek::db::kAdminUser, password, config, session);
    if (rc == TQ_LOGIN_NOT_ALLOWED) return static_cast<int>(TQ_ADMIN_LOGIN_NOT_ALLOWED);
    if (rc != 0) return rc;
    // A new random salt is drawn at each open. The administrator flag is set only after the digest
    // is complete, because DB_instance_check_dba_password takes the flag as proof that there is a
    // digest to compare with.
    DB_PASSWORD_DIGEST& digest = (*session)->administrator_password_digest;
    if (RAND_bytes(digest.salt.data(), static_cast<int>(digest.salt.size())) != 1 ||
        !vek::db::S_digest(digest.salt, vek::db::S_upper(password), digest.digest))
      return static_cast<int>(TQ_FAILURE);
    (*session)->administrator = 1;
    return static_cast<int>(TQ_SUCCESS);
  });
}

int DB_instance_close(DB_SESSION* session) {
  TQS_print_debug(stderr, "In DB_close_instance...\n");
  if (session == nullptr) return TQ_SUCCESS;
  // Everything kept in the session is released before db_disconnect, since statements and scans
  // depend on the session's handles, which are gone afterwards.
  db_session_free_buffers(session);
  db_layer_cache_free(session);
  db_old_state_scan_free(session);
  db_version_scans_free(session);
  db_mark_modified_free(session);
  db_registry_scan_free(session);
  db_metadata_scan_free(session);
  db_log_release_all(session);
  db_disconnect(session);
  // OPENSSL_cleanse is used because a plain memset just before the delete could be optimised away.
  OPENSSL_cleanse(&session->administrator_password_digest,
                  sizeof session->administrator_password_digest);
  delete session;
  return TQ_SUCCESS;
}

// On success nothing is committed, since the table lock lasts only as long as the transaction: a
// later commit or rollback gives it up. A host that sets skip_instance_lock gets success without
// any lock being taken.
int DB_instance_lock(DB_SESSION* session) {
  if (session == nullptr) return TQ_NULL_ARGUMENT;
  if (session->host_config.skip_instance_lock != 0) return TQ_SUCCESS;
  // NOWAIT makes a lock held elsewhere come back at once as the busy error instead of blocking.
  // With print at 0, a failure returns its Oracle number, which the tests below need.
  const int ora = db_sda_execute_immediate(session, "LOCK TABLE VERSION IN EXCLUSIVE MODE NOWAIT",
                                           0, DB_EXEC_NORMAL);
  if (ora == 0) return TQ_SUCCESS;
  if (ora == DB_ORA_TABLE_NOT_FOUND || ora == DB_ORA_NO_DATA) return TQ_FAILURE;
  // Ends the transaction before the failure is reported. The code returned still comes from the
  // lock attempt, as the commit's own status is not looked at.
  db_commit(session);
  return ora == DB_ORA_RESOURCE_BUSY ? TQ_LOCK_CONFLICT : TQ_DBMS_ERROR;
}

// This checks the form only and does not log on. In an Oracle logon text "@" introduces the
// database name, so a password containing it is refused; an empty one passes.
int DB_instance_check_password(const char* password) {
  if (password == nullptr || std::strchr(password, '@') != nullptr) return TQ_LOGIN_NOT_ALLOWED;
  return TQ_SUCCESS;
}

// Works without the database, by hashing the offered password with the salt stored at logon. A
// session not opened through DB_instance_open_as_dba gets TQ_FAILURE, which keeps it apart from a
// wrong password.
int DB_instance_check_dba_password(const DB_SESSION* session, const char* password) {
  if (session == nullptr || session->administrator == 0) return TQ_FAILURE;
  if (password == nullptr) return TQ_ADMIN_LOGIN_NOT_ALLOWED;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    const DB_PASSWORD_DIGEST& stored = session->administrator_password_digest;
    std::array<unsigned char, 32> offered{};
    if (!vek::db::S_digest(stored.salt, vek::db::S_upper(password), offered))
      return static_cast<int>(TQ_FAILURE);
    // CRYPTO_memcmp takes the same time wherever the first difference lies, unlike memcmp.
    return CRYPTO_memcmp(offered.data(), stored.digest.data(), offered.size()) == 0
               ? static_cast<int>(TQ_SUCCESS)
               : static_cast<int>(TQ_ADMIN_LOGIN_NOT_ALLOWED);
  });
}

// Compares the name given, not the session's own user: "vek" and "Vek" give 1, null and the empty
// text give 0.
int DB_instance_user_is_vek_admin(const DB_SESSION* /*session*/, const char* user) {
  return user != nullptr && user[0] != '\0' && strcasecmp(user, vek::db::kAdminUser) == 0 ? 1
                                                                                         : 0;
}

int DB_instance_get_real_user(void) { return TQ_SUCCESS; }

// The buffer must hold 32 bytes, the size of the session's field; with a null session it is left
// untouched.
void DB_instance_get_current_user(const DB_SESSION* session, char* buffer) {
  if (session == nullptr || buffer == nullptr) return;
  vek::db::store(buffer, sizeof session->user_name, session->user_name);
}

// Four bytes are three letters and the terminator. A longer administrator name would be cut to
// three unless the size here and in the function below grew with it, along with the callers'
// buffers.
void DB_instance_get_admin_user(const DB_SESSION* /*session*/, char* buffer) {
  if (buffer != nullptr) vek::db::store(buffer, 4, vek::db::kAdminUser);
}

int DB_instance_get_admin_database(const DB_SESSION* /*session*/, char* buffer) {
  if (buffer != nullptr) vek::db::store(buffer, 4, vek::db::kAdminUser);
  return TQ_SUCCESS;
}

}  // extern "C"
