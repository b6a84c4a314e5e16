// The records behind the OCI handles and descriptors, and the connection that a user session
// holds. One thread at a time uses a session and everything allocated under it.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "outside/oci8/cursor.h"
#include "outside/oci8/oci.h"
#include "outside/oci8/translate.h"

namespace vek::oci8 {

constexpr ub4 kMagic = 0x0C18A5E1u;

struct ColumnDesc {
  std::string name;  // Oracle spelling
  ub2 type = 1;      // Oracle internal type code
  ub2 size = 0;
  sb2 precision = 0;
  sb1 scale = 0;
  ub1 nullable = 1;
  std::string type_name;
  std::string schema_name;
  Oid pg_type = 0;
};

// A server-side prepared statement, shared by the statement handles of a session.
struct Prepared {
  std::string name;
  std::string sql;              // the PostgreSQL text (describes of derived columns read it)
  std::set<std::string> names;  // the names of the text it was made from (invalidation)
  // an INSERT ... VALUES: its multi-row forms by number of rows, made as array executes need them
  mutable std::map<size_t, std::shared_ptr<Prepared>> row_forms;
  int nparams = 0;
  std::vector<Oid> param_types;
  std::vector<Oid> column_types;
  std::vector<ColumnDesc> columns;  // filled on first describe
  bool described = false;
  PGresult* desc = nullptr;
  ~Prepared() {
    if (desc != nullptr) PQclear(desc);
  }
};

class Connection;
class ObjectCache;  // the objects, collections and strings of an environment (object.cpp)

}  // namespace vek::oci8

struct OCIHandleBase {
  ub4 magic = vek::oci8::kMagic;
  ub4 htype = 0;
  OCIEnv* env = nullptr;
  std::vector<void*> extra;  // xtramem_sz blocks handed to the caller
  virtual ~OCIHandleBase();
};

struct OCIError : OCIHandleBase {
  sb4 code = 0;
  std::string text;
  std::string sqlstate;
};

struct OCIEnv : OCIHandleBase {
  ub4 mode = 0;
  OCISession* last_session = nullptr;  // statements prepare on it (OCIStmtPrepare has no context)
  OCIError own_error;
  std::shared_ptr<vek::oci8::ObjectCache> objects;  // made on first use
};

struct OCIServer : OCIHandleBase {
  bool attached = false;
};

struct OCISession : OCIHandleBase {
  std::string user;
  std::string password;
  bool user_set = false;
  bool password_set = false;
  std::unique_ptr<vek::oci8::Connection> conn;
};

struct OCISvcCtx : OCIHandleBase {
  OCIServer* server = nullptr;
  OCISession* session = nullptr;
};

struct OCITrans : OCIHandleBase {};

struct OCIBind : OCIHandleBase {
  OCIStmt* stmt = nullptr;
  std::string name;  // upper-case without colon; empty for bind by position
  ub4 position = 0;
  void* value = nullptr;
  sb4 size = 0;
  ub2 dty = 0;
  void* ind = nullptr;
  ub2* alen = nullptr;
  ub2* rcode = nullptr;
  ub4 maxarr = 0;
  ub4* curele = nullptr;
  ub4 mode = 0;
  ub4 skip_value = 0, skip_ind = 0, skip_len = 0, skip_rc = 0;
  dvoid* in_ctx = nullptr;
  OCICallbackInBind in_cb = nullptr;
  dvoid* out_ctx = nullptr;
  OCICallbackOutBind out_cb = nullptr;
  // OCIBindObject: the type and the program's object and indicator pointer slots.
  const OCIType* obj_type = nullptr;
  void** obj_value = nullptr;
  void** obj_ind = nullptr;
  // OCI_DATA_AT_EXEC without callbacks: the pieces handed over so far for this execute.
  std::string pieces;
  bool pieces_null = false;
  bool pieces_done = false;
};

struct OCIDefine : OCIHandleBase {
  OCIStmt* stmt = nullptr;
  ub4 position = 0;
  void* value = nullptr;
  sb4 size = 0;
  ub2 dty = 0;
  void* ind = nullptr;
  ub2* rlen = nullptr;
  ub2* rcode = nullptr;
  ub4 mode = 0;
  ub4 skip_value = 0, skip_ind = 0, skip_len = 0, skip_rc = 0;
  // OCIDefineObject: the type and the program's object and indicator pointer slots.
  const OCIType* obj_type = nullptr;
  void** obj_value = nullptr;
  void** obj_ind = nullptr;
};

struct OCIParam : OCIHandleBase {
  ub1 ptype = OCI_PTYPE_COL;
  vek::oci8::ColumnDesc col;
  std::vector<std::unique_ptr<OCIParam>> list;  // a table's column list / list entries
  OCIParam* columns = nullptr;                  // a table: its list parameter
  std::string obj_name, obj_schema;
  ub2 position = 0;
  const OCIType* tdo = nullptr;  // a described type
};

struct OCIDescribe : OCIHandleBase {
  std::unique_ptr<OCIParam> table;
};

struct OCILobLocator : OCIHandleBase {
  std::string data;
  bool is_clob = false;
  bool empty = true;
  size_t read_pos = 0;  // next offset of a streaming read
  // The row the value came from, when the query named a table column: writes go there.
  Oid table = 0;
  int column = 0;
  std::string rowid;
};

struct OCIStmt : OCIHandleBase {
  std::string text;  // Oracle text as prepared
  std::shared_ptr<const vek::oci8::Translation> tr;
  std::shared_ptr<vek::oci8::Prepared> prepared;
  OCISession* session = nullptr;
  std::vector<std::unique_ptr<OCIBind>> binds;
  std::vector<std::unique_ptr<OCIDefine>> defines;
  std::vector<std::unique_ptr<OCIParam>> params;  // select-list descriptors handed out
  std::unique_ptr<vek::oci8::Cursor> cursor;  // the rows of the executed query
  int next_row = 0;
  ub4 row_count = 0;
  bool executed = false;
  bool fetch_done = false;
  bool deferred = false;  // parameter types come from the binds, prepared at execute
  unsigned long generation = 0;  // DDL generation the translation was made under
  // Piecewise fetch of a dynamic define (LONG RAW): the column waiting for its pieces.
  OCIDefine* piece_define = nullptr;
  size_t piece_offset = 0;
  ub1 piece_kind = OCI_FIRST_PIECE;
  std::string piece_value;  // the value being handed out in pieces, decoded once
  void* piece_buf = nullptr;
  ub4* piece_alen = nullptr;
  sb2* piece_ind = nullptr;
  ub2* piece_rcode = nullptr;
  bool piece_ready = false;  // the caller handed a buffer for the next piece
  // Piecewise input (OCI_DATA_AT_EXEC without callbacks): the bind whose piece is wanted,
  // and what OCIStmtSetPieceInfo handed over for it.
  OCIBind* piece_bind = nullptr;
  ub1 in_piece_kind = OCI_FIRST_PIECE;
  const void* in_piece_buf = nullptr;
  ub4* in_piece_alen = nullptr;
  ub1 in_piece = OCI_ONE_PIECE;
  const sb2* in_piece_ind = nullptr;
  bool in_piece_ready = false;
  // A query with LOB defines runs with the row ids of their rows added (lob.cpp).
  std::shared_ptr<vek::oci8::Prepared> lob_prepared;
  std::shared_ptr<vek::oci8::Prepared> lob_base;  // the query lob_prepared was made for
  std::vector<int> lob_rowid_column;  // per define position - 1: result column, or -1
  std::vector<Oid> lob_table;          // per define position - 1: the column's table, or 0
  std::vector<int> lob_column;         // and its column number there
};
