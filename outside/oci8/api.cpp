// The exported OCI functions of handles, attributes, errors, logon, describes and
// transactions: handle checks, argument checks, then the session's work. No C++ exception
// leaves a function of this file (nor of api_statement.cpp and api_bind.cpp, the statement
// and bind calls).
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <new>

#include "outside/oci8/connection.h"
#include "outside/oci8/handles.h"
#include "outside/oci8/oci.h"
#include "outside/oci8/api_support.h"
#include "outside/oci8/api_statement.h"
#include "outside/oci8/lob.h"
#include "outside/oci8/object.h"
#include "outside/oci8/piecewise.h"
#include "outside/oci8/plsql_seam.h"

using vek::oci8::ColumnDesc;
using vek::oci8::Connection;
using vek::oci8::Cursor;
using vek::oci8::Failure;
using vek::oci8::kMagic;
using vek::oci8::Param;
using vek::oci8::RunResult;
using vek::oci8::StmtKind;
using vek::oci8::ora_text;
using namespace vek::oci8::api;

// Extra user memory handed out by the allocation calls belongs to its handle. It came from calloc,
// so it goes back through free here, and a caller must not free it himself or use it after the
// handle is gone.
OCIHandleBase::~OCIHandleBase() {
  for (void* p : extra) std::free(p);
  magic = 0;
}

namespace {

// Parameter descriptor of select-list item pos.
sword select_param(OCIStmt* s, OCIError* err, OCIParam** out, ub4 pos) {
  sword status = OCI_SUCCESS;
  // The prepare of a translated statement may still be pending. The columns are known only after
  // it has run, so it is made up for here; on failure the return code comes back in status.
  if (s->tr && !prepare_deferred(s, err, status)) return status;
  // The kind is read through s->tr only after prepared has been tested. A statement without a
  // select list gets the same error, 1007, as a position outside the list.
  if (!s->prepared || s->tr->kind != StmtKind::kSelect) return fail(err, 1007);
  Failure f;
  // This fills the column list, so it has to come before the range check on the next line.
  if (!s->session->conn->describe(*s->prepared, f)) return fail(err, f);
  // Positions count from 1: with three columns, 1 to 3 pass and become indexes 0 to 2, while 0 and
  // 4 give 1007.
  if (pos < 1 || pos > s->prepared->columns.size()) return fail(err, 1007);
  auto p = std::make_unique<OCIParam>();
  p->htype = OCI_DTYPE_PARAM;
  p->env = s->env;
  p->col = s->prepared->columns[pos - 1];
  p->position = static_cast<ub2>(pos);
  *out = p.get();
  // The statement owns the descriptor and the caller only borrows the pointer. Each call adds a
  // new one, so asking twice for the same position gives two separate descriptors.
  s->params.push_back(std::move(p));
  return OCI_SUCCESS;
}

// Writes exactly sizeof(T) bytes, so the caller's variable must have that width. The calls name T
// explicitly because the type of the source field may be wider or narrower than the type the
// attribute is read with. The size is optional, the destination is not.
template <typename T>
void put(dvoid* dst, ub4* sizep, T v) {
  std::memcpy(dst, &v, sizeof v);
  if (sizep != nullptr) *sizep = sizeof v;
}

// Hands out a pointer into the string itself, not a copy: it holds until the string changes or its
// handle is freed. The size leaves out the closing zero, so a name of four characters reports 4.
void put_text(dvoid* dst, ub4* sizep, const std::string& s) {
  *static_cast<const text**>(dst) = reinterpret_cast<const text*>(s.c_str());
  if (sizep != nullptr) *sizep = static_cast<ub4>(s.size());
}

// One descriptor class stands for columns, column lists and tables. The fields that carry meaning
// depend on how it was filled, and most attributes are returned as stored without a check that
// they suit the kind.
sword param_attr(const OCIParam* p, dvoid* dst, ub4* sizep, ub4 attr, OCIError* err) {
  const ColumnDesc& c = p->col;
  switch (attr) {
    case OCI_ATTR_DATA_SIZE: put<ub2>(dst, sizep, c.size); return OCI_SUCCESS;
    case OCI_ATTR_DATA_TYPE: put<ub2>(dst, sizep, c.type); return OCI_SUCCESS;
    // A column takes its name from the column description, anything else from obj_name.
    // select_param sets no ptype, so the value an OCIParam starts with decides the branch for
    // select-list items; the schema name below depends on it too.
    case OCI_ATTR_NAME: put_text(dst, sizep, p->ptype == OCI_PTYPE_COL ? c.name : p->obj_name); return OCI_SUCCESS;
    case OCI_ATTR_PRECISION: put<sb2>(dst, sizep, c.precision); return OCI_SUCCESS;
    case OCI_ATTR_SCALE: put<sb1>(dst, sizep, c.scale); return OCI_SUCCESS;
    case OCI_ATTR_IS_NULL: put<ub1>(dst, sizep, c.nullable); return OCI_SUCCESS;
    case OCI_ATTR_TYPE_NAME: put_text(dst, sizep, c.type_name); return OCI_SUCCESS;
    case OCI_ATTR_SCHEMA_NAME: put_text(dst, sizep, p->ptype == OCI_PTYPE_COL ? c.schema_name : p->obj_schema); return OCI_SUCCESS;
    // Only types 1 and 96 report a character set. The character set form on the next line uses the
    // same test, so the two have to change together.
    case OCI_ATTR_CHARSET_ID: put<ub2>(dst, sizep, c.type == 1 || c.type == 96 ? 873 : 0); return OCI_SUCCESS;
    case OCI_ATTR_CHARSET_FORM: put<ub1>(dst, sizep, c.type == 1 || c.type == 96 ? 1 : 0); return OCI_SUCCESS;
    case OCI_ATTR_POSITION: put<ub2>(dst, sizep, p->position); return OCI_SUCCESS;
    case OCI_ATTR_PTYPE: put<ub1>(dst, sizep, p->ptype); return OCI_SUCCESS;
    // Works on a table descriptor and on the list itself. For a table of four columns, the table's
    // own list holds one entry, the column list, so the count must be taken through columns, which
    // gives 4.
    case OCI_ATTR_NUM_COLS: {
      const OCIParam* list = p->columns != nullptr ? p->columns : p;
      put<ub2>(dst, sizep, static_cast<ub2>(list->list.size()));
      return OCI_SUCCESS;
    }
    // The list returned here is the handle to pass to OCIParamGet for the single columns. It stays
    // owned by the table descriptor.
    case OCI_ATTR_LIST_COLUMNS:
      if (p->columns == nullptr) return fail(err, 24328, "ORA-24328: illegal attribute value");
      *static_cast<OCIParam**>(dst) = p->columns;
      return OCI_SUCCESS;
    case OCI_ATTR_OBJ_NAME: put_text(dst, sizep, p->obj_name); return OCI_SUCCESS;
    case OCI_ATTR_REF_TDO:
      if (p->tdo == nullptr) return fail(err, 24328, "ORA-24328: illegal attribute value");
      *static_cast<const OCIType**>(dst) = p->tdo;  // a type's reference is the type
      return OCI_SUCCESS;
    case OCI_ATTR_OBJ_SCHEMA: put_text(dst, sizep, p->obj_schema); return OCI_SUCCESS;
    default:
      return fail(err, 24315, "ORA-24315: illegal attribute type");
  }
}

sword unimplemented(OCIError* err) { return fail(err, 3001); }

}  // namespace

// ---------------------------------------------------------------------------------------
// Exported functions.

extern "C" {

// The mode and the caller's memory functions are accepted but not kept: handles come from new and
// extra memory from calloc, whatever is passed here.
OCI8_EXPORT sword OCIInitialize(ub4, dvoid*, dvoid* (*)(dvoid*, size_t),
                                dvoid* (*)(dvoid*, dvoid*, size_t), void (*)(dvoid*, dvoid*)) {
  return OCI_SUCCESS;
}

OCI8_EXPORT sword OCIEnvInit(OCIEnv** envp, ub4 mode, size_t xtramem_sz, dvoid** usrmempp) {
  if (envp == nullptr) return OCI_INVALID_HANDLE;
  auto* e = new (std::nothrow) OCIEnv();
  if (e == nullptr) return OCI_ERROR;
  e->htype = OCI_HTYPE_ENV;
  // The environment is its own environment, so OCIHandleAlloc and OCIDescriptorAlloc can read env
  // from any parent without asking whether it is the environment or a handle below it.
  e->env = e;
  e->mode = mode;
  // This error handle is a member of the environment and never passes through OCIHandleAlloc, so
  // its type is set here. OCIErrorGet reads it when called with an environment.
  e->own_error.htype = OCI_HTYPE_ERROR;
  if (xtramem_sz > 0 && usrmempp != nullptr) {
    *usrmempp = std::calloc(1, xtramem_sz);
    e->extra.push_back(*usrmempp);
  }
  *envp = e;
  return OCI_SUCCESS;
}

// Any valid handle can be the parent: the new one merely takes over its environment. No link to
// the parent is kept, so each handle has to be freed by its own call.
OCI8_EXPORT sword OCIHandleAlloc(const dvoid* parenth, dvoid** hndlpp, ub4 type,
                                 size_t xtramem_sz, dvoid** usrmempp) {
  if (!valid(parenth) || hndlpp == nullptr) return OCI_INVALID_HANDLE;
  OCIEnv* env = static_cast<const OCIHandleBase*>(parenth)->env;
  OCIHandleBase* h = nullptr;
  try {
    // Bind and define handles are refused here, since they belong to a statement and OCIHandleFree
    // leaves them to it.
    switch (type) {
      case OCI_HTYPE_ERROR: h = new OCIError(); break;
      case OCI_HTYPE_SVCCTX: h = new OCISvcCtx(); break;
      case OCI_HTYPE_STMT: h = new OCIStmt(); break;
      case OCI_HTYPE_DESCRIBE: h = new OCIDescribe(); break;
      case OCI_HTYPE_SERVER: h = new OCIServer(); break;
      case OCI_HTYPE_SESSION: h = new OCISession(); break;
      case OCI_HTYPE_TRANS: h = new OCITrans(); break;
      default: return OCI_INVALID_HANDLE;
    }
  } catch (const std::bad_alloc&) {
    // There is no error handle among the arguments, so the return code is all the caller learns.
    return OCI_ERROR;
  }
  // The type recorded here is what OCIHandleFree compares with its argument before it deletes
  // anything.
  h->htype = type;
  h->env = env;
  if (xtramem_sz > 0 && usrmempp != nullptr) {
    *usrmempp = std::calloc(1, xtramem_sz);
    h->extra.push_back(*usrmempp);
  }
  *hndlpp = h;
  return OCI_SUCCESS;
}

OCI8_EXPORT sword OCIHandleFree(dvoid* hndlp, ub4 type) {
  auto* h = static_cast<OCIHandleBase*>(hndlp);
  if (!valid(h) || h->htype != type) return OCI_INVALID_HANDLE;
  // OCISessionBegin leaves a pointer to the session in the environment. It is cleared before the
  // delete, or it would point to freed memory.
  if (type == OCI_HTYPE_SESSION && h->env != nullptr && h->env->last_session == hndlp) {
    h->env->last_session = nullptr;
  }
  if (type == OCI_HTYPE_BIND || type == OCI_HTYPE_DEFINE) return OCI_SUCCESS;  // owned by stmt
  delete h;
  return OCI_SUCCESS;
}

OCI8_EXPORT sword OCIDescriptorAlloc(const dvoid* parenth, dvoid** descpp, ub4 type,
                                     size_t xtramem_sz, dvoid** usrmempp) {
  if (!valid(parenth) || descpp == nullptr) return OCI_INVALID_HANDLE;
  OCIHandleBase* h = nullptr;
  // Four descriptor types share two classes, so the class alone does not tell them apart. The type
  // stored below does: a rowid descriptor freed as a LOB is refused with OCI_INVALID_HANDLE.
  switch (type) {
    case OCI_DTYPE_LOB:
    case OCI_DTYPE_ROWID:
      h = new (std::nothrow) OCILobLocator();
      break;
    case OCI_DTYPE_SNAP:
    case OCI_DTYPE_PARAM:
      h = new (std::nothrow) OCIParam();
      break;
    default:
      return OCI_INVALID_HANDLE;
  }
  if (h == nullptr) return OCI_ERROR;
  h->htype = type;
  h->env = static_cast<const OCIHandleBase*>(parenth)->env;
  if (xtramem_sz > 0 && usrmempp != nullptr) {
    *usrmempp = std::calloc(1, xtramem_sz);
    h->extra.push_back(*usrmempp);
  }
  *descpp = h;
  return OCI_SUCCESS;
}

OCI8_EXPORT sword OCIDescriptorFree(dvoid* descp, ub4 type) {
  auto* h = static_cast<OCIHandleBase*>(descp);
  if (!valid(h) || h->htype != type) return OCI_INVALID_HANDLE;
  if (type == OCI_DTYPE_PARAM) return OCI_SUCCESS;  // owned by the statement or describe
  delete h;
  return OCI_SUCCESS;
}

OCI8_EXPORT sword OCIAttrSet(dvoid* trgthndlp, ub4 trghndltyp, dvoid* attributep, ub4 size,
                             ub4 attrtype, OCIError* errhp) {
  if (!valid(trgthndlp)) return OCI_INVALID_HANDLE;
  return guarded(errhp, [&]() -> sword {
    switch (trghndltyp) {
      // The service context only borrows the server and the session, so both must outlive their
      // use through it. A null attribute removes the link. A transaction handle is accepted
      // without being stored; commit and rollback work on the session's connection.
      case OCI_HTYPE_SVCCTX: {
        auto* svc = as<OCISvcCtx>(trgthndlp, OCI_HTYPE_SVCCTX);
        if (svc == nullptr) return OCI_INVALID_HANDLE;
        if (attrtype == OCI_ATTR_SERVER) {
          svc->server = as<OCIServer>(attributep, OCI_HTYPE_SERVER);
        } else if (attrtype == OCI_ATTR_SESSION) {
          svc->session = as<OCISession>(attributep, OCI_HTYPE_SESSION);
        } else if (attrtype != OCI_ATTR_TRANS) {
          return fail(errhp, 24315, "ORA-24315: illegal attribute type");
        }
        return OCI_SUCCESS;
      }
      case OCI_HTYPE_SESSION: {
        auto* ses = as<OCISession>(trgthndlp, OCI_HTYPE_SESSION);
        if (ses == nullptr) return OCI_INVALID_HANDLE;
        const char* p = static_cast<const char*>(attributep);
        // The value is copied by its byte count, so it needs no closing zero and the caller may
        // reuse his buffer at once. A null pointer gives an empty string, whatever the size says.
        std::string v = p == nullptr ? std::string() : std::string(p, size);
        if (attrtype == OCI_ATTR_USERNAME) {
          // The flag records that a name was given, even an empty one. OCISessionBegin asks for
          // both the flag and a name that is not empty.
          ses->user = v;
          ses->user_set = true;
        } else if (attrtype == OCI_ATTR_PASSWORD) {
          ses->password = v;
          ses->password_set = true;
        } else {
          return fail(errhp, 24315, "ORA-24315: illegal attribute type");
        }
        return OCI_SUCCESS;
      }
      case OCI_HTYPE_STMT:
        return OCI_SUCCESS;  // prefetch settings: every row is fetched at execute
      case OCI_DTYPE_LOB: {
        auto* loc = as<OCILobLocator>(trgthndlp, OCI_DTYPE_LOB);
        if (loc == nullptr) return OCI_INVALID_HANDLE;
        // Setting the locator empty also drops its table and rowid, so it no longer refers to a
        // stored row. Other attributes of a locator are accepted without effect.
        if (attrtype == OCI_ATTR_LOBEMPTY) {
          loc->data.clear();
          loc->empty = true;
          loc->table = 0;
          loc->rowid.clear();
        }
        return OCI_SUCCESS;
      }
      // Settings on the remaining handle types are accepted and ignored, so success does not show
      // that a value was stored.
      default:
        return OCI_SUCCESS;
    }
  });
}

OCI8_EXPORT sword OCIAttrGet(const dvoid* trgthndlp, ub4 trghndltyp, dvoid* attributep,
                             ub4* sizep, ub4 attrtype, OCIError* errhp) {
  if (!valid(trgthndlp) || attributep == nullptr) return OCI_INVALID_HANDLE;
  return guarded(errhp, [&]() -> sword {
    switch (trghndltyp) {
      case OCI_HTYPE_STMT: {
        auto* s = as<OCIStmt>(trgthndlp, OCI_HTYPE_STMT);
        if (s == nullptr) return OCI_INVALID_HANDLE;
        // A statement with no translated text yet reports type 0. The function code further down
        // returns the same value.
        if (attrtype == OCI_ATTR_STMT_TYPE) {
          put<ub2>(attributep, sizep, static_cast<ub2>(s->tr ? s->tr->oci_type : 0));
        } else if (attrtype == OCI_ATTR_ROW_COUNT) {
          put<ub4>(attributep, sizep, s->row_count);
        } else if (attrtype == OCI_ATTR_PARAM_COUNT) {
          ub4 n = 0;
          // Counts the fields of the describe result already at hand. Unlike select_param, this
          // runs neither a pending prepare nor a describe, so the count is 0 until one of them has
          // produced a result.
          if (s->prepared && s->prepared->desc != nullptr) {
            n = static_cast<ub4>(PQnfields(s->prepared->desc));
          }
          put<ub4>(attributep, sizep, n);
        } else if (attrtype == OCI_ATTR_SQLFNCODE) {
          put<ub2>(attributep, sizep, static_cast<ub2>(s->tr ? s->tr->oci_type : 0));
        } else {
          return fail(errhp, 24315, "ORA-24315: illegal attribute type");
        }
        return OCI_SUCCESS;
      }
      case OCI_DTYPE_PARAM: {
        auto* p = as<OCIParam>(trgthndlp, OCI_DTYPE_PARAM);
        if (p == nullptr) return OCI_INVALID_HANDLE;
        return param_attr(p, attributep, sizep, attrtype, errhp);
      }
      case OCI_HTYPE_DESCRIBE: {
        auto* d = as<OCIDescribe>(trgthndlp, OCI_HTYPE_DESCRIBE);
        if (d == nullptr) return OCI_INVALID_HANDLE;
        // The pointer belongs to the describe handle. A later successful table describe on that
        // handle replaces the whole tree, and pointers taken from the old one end with it.
        if (attrtype != OCI_ATTR_PARAM || !d->table) return fail(errhp, 24315, "ORA-24315: illegal attribute type");
        *static_cast<OCIParam**>(attributep) = d->table.get();
        return OCI_SUCCESS;
      }
      case OCI_HTYPE_SVCCTX: {
        auto* svc = as<OCISvcCtx>(trgthndlp, OCI_HTYPE_SVCCTX);
        if (svc == nullptr) return OCI_INVALID_HANDLE;
        // These come back as borrowed handle pointers, null where nothing was set, and sizep is
        // left untouched.
        if (attrtype == OCI_ATTR_SERVER) *static_cast<OCIServer**>(attributep) = svc->server;
        else if (attrtype == OCI_ATTR_SESSION) *static_cast<OCISession**>(attributep) = svc->session;
        else if (attrtype == OCI_ATTR_ENV) *static_cast<OCIEnv**>(attributep) = svc->env;
        else return fail(errhp, 24315, "ORA-24315: illegal attribute type");
        return OCI_SUCCESS;
      }
      case OCI_HTYPE_SESSION: {
        auto* ses = as<OCISession>(trgthndlp, OCI_HTYPE_SESSION);
        if (ses == nullptr) return OCI_INVALID_HANDLE;
        // The user name is the only attribute that can be read back; a request for the password
        // ends in the error.
        if (attrtype != OCI_ATTR_USERNAME) return fail(errhp, 24315, "ORA-24315: illegal attribute type");
        put_text(attributep, sizep, ses->user);
        return OCI_SUCCESS;
      }
      default:
        return fail(errhp, 24315, "ORA-24315: illegal attribute type");
    }
  });
}

OCI8_EXPORT sword OCIParamGet(const dvoid* hndlp, ub4 htype, OCIError* errhp, dvoid** parmdpp,
                              ub4 pos) {
  if (!valid(hndlp) || parmdpp == nullptr) return OCI_INVALID_HANDLE;
  return guarded(errhp, [&]() -> sword {
    if (htype == OCI_HTYPE_STMT) {
      auto* s = as<OCIStmt>(hndlp, OCI_HTYPE_STMT);
      if (s == nullptr) return OCI_INVALID_HANDLE;
      // Starts as null, so the caller's pointer is null after a failed call instead of keeping an
      // old value.
      OCIParam* p = nullptr;
      sword st = select_param(s, errhp, &p, pos);
      *parmdpp = p;
      return st;
    }
    if (htype == OCI_DTYPE_PARAM) {
      auto* list = as<OCIParam>(hndlp, OCI_DTYPE_PARAM);
      if (list == nullptr) return OCI_INVALID_HANDLE;
      // Unlike the statement branch, nothing is created here: the same position returns the same
      // descriptor each time. With four columns, position 5 gives 24334.
      if (pos < 1 || pos > list->list.size()) return fail(errhp, 24334, "ORA-24334: no descriptor for this position");
      *parmdpp = list->list[pos - 1].get();
      return OCI_SUCCESS;
    }
    return OCI_INVALID_HANDLE;
  });
}

OCI8_EXPORT sword OCIErrorGet(dvoid* hndlp, ub4 recordno, text* sqlstate, sb4* errcodep,
                              text* bufp, ub4 bufsiz, ub4 type) {
  const OCIError* e = nullptr;
  if (type == OCI_HTYPE_ERROR) {
    e = as<OCIError>(hndlp, OCI_HTYPE_ERROR);
  } else if (type == OCI_HTYPE_ENV) {
    auto* env = as<OCIEnv>(hndlp, OCI_HTYPE_ENV);
    if (env != nullptr) e = &env->own_error;
  }
  if (e == nullptr) return OCI_INVALID_HANDLE;
  // A handle keeps one error at most. A caller who loops over record numbers gets it at 1 and
  // OCI_NO_DATA at 2; a handle without an error answers OCI_NO_DATA at once.
  if (recordno != 1 || e->code == 0) return OCI_NO_DATA;
  if (errcodep != nullptr) *errcodep = e->code;
  // Five characters and the closing zero, so the caller's buffer needs six bytes. The state is the
  // same for every error; only the code and the text tell errors apart.
  if (sqlstate != nullptr) std::memcpy(sqlstate, "HY000", 6);
  if (bufp != nullptr && bufsiz > 0) {
    // Longer texts are cut to leave room for the zero: a buffer of 10 takes at most 9 characters.
    // The test for bufsiz above 0 keeps the subtraction from wrapping around.
    const size_t n = std::min<size_t>(e->text.size(), bufsiz - 1);
    std::memcpy(bufp, e->text.data(), n);
    bufp[n] = '\0';
  }
  return OCI_SUCCESS;
}

// Nothing is contacted yet and the database name is ignored. Attaching only sets the flag that
// OCISessionBegin requires; the connection is opened there.
OCI8_EXPORT sword OCIServerAttach(OCIServer* srvhp, OCIError* errhp, const text*, sb4, ub4) {
  if (as<OCIServer>(srvhp, OCI_HTYPE_SERVER) == nullptr) return OCI_INVALID_HANDLE;
  clear(errhp);
  srvhp->attached = true;
  return OCI_SUCCESS;
}

OCI8_EXPORT sword OCIServerDetach(OCIServer* srvhp, OCIError* errhp, ub4) {
  if (as<OCIServer>(srvhp, OCI_HTYPE_SERVER) == nullptr) return OCI_INVALID_HANDLE;
  // Detaching only takes the flag back, so a second detach gives 24324. A session that is already
  // open keeps its connection.
  if (!srvhp->attached) return fail(errhp, 24324, "ORA-24324: service handle not initialized");
  srvhp->attached = false;
  return OCI_SUCCESS;
}

OCI8_EXPORT sword OCISessionBegin(OCISvcCtx* svchp, OCIError* errhp, OCISession* usrhp,
                                  ub4 credt, ub4) {
  if (as<OCISvcCtx>(svchp, OCI_HTYPE_SVCCTX) == nullptr ||
      as<OCISession>(usrhp, OCI_HTYPE_SESSION) == nullptr) {
    return OCI_INVALID_HANDLE;
  }
  return guarded(errhp, [&]() -> sword {
    if (svchp->server == nullptr || !svchp->server->attached) {
      return fail(errhp, 24324, "ORA-24324: service handle not initialized");
    }
    // Only a logon with user name and password is supported. Other credential kinds get the same
    // 1017 as a missing user name, before any connection is tried.
    if (credt != OCI_CRED_RDBMS) return fail(errhp, 1017);
    if (!usrhp->user_set || usrhp->user.empty()) return fail(errhp, 1017);
    Failure f;
    usrhp->conn = Connection::open(usrhp->user, usrhp->password, f);
    if (!usrhp->conn) return fail(errhp, f);
    // Reached only after the connection is open, so a failed logon changes neither the environment
    // nor the service context. Linking the session here spares the caller a separate OCIAttrSet
    // for it.
    usrhp->env->last_session = usrhp;
    svchp->session = usrhp;
    return OCI_SUCCESS;
  });
}

OCI8_EXPORT sword OCISessionEnd(OCISvcCtx* svchp, OCIError* errhp, OCISession* usrhp, ub4) {
  if (as<OCISvcCtx>(svchp, OCI_HTYPE_SVCCTX) == nullptr) return OCI_INVALID_HANDLE;
  // Without a session argument, the one linked to the service context is ended.
  OCISession* ses = usrhp != nullptr ? as<OCISession>(usrhp, OCI_HTYPE_SESSION) : svchp->session;
  if (ses == nullptr) return OCI_INVALID_HANDLE;
  if (!ses->conn) return fail(errhp, 1012);
  // A session that ends normally commits its work, as Oracle does.
  Failure f;
  // On a broken connection no commit is attempted and the end counts as a success. Otherwise a
  // failed commit is kept in f and reported after the cleanup.
  const bool ok = ses->conn->broken() || ses->conn->commit(f);
  // The connection goes even when the commit failed, so the call cannot be repeated. The service
  // context still points to the session, and later calls see the missing connection and answer
  // 1012.
  ses->conn.reset();
  if (ses->env != nullptr && ses->env->last_session == ses) ses->env->last_session = nullptr;
  return ok ? OCI_SUCCESS : fail(errhp, f);
}

OCI8_EXPORT sword OCIDescribeAny(OCISvcCtx* svchp, OCIError* errhp, dvoid* objptr,
                                 ub4 objnm_len, ub1 objptr_typ, ub1, ub1 objtyp,
                                 OCIDescribe* dschp) {
  if (as<OCISvcCtx>(svchp, OCI_HTYPE_SVCCTX) == nullptr ||
      as<OCIDescribe>(dschp, OCI_HTYPE_DESCRIBE) == nullptr || objptr == nullptr) {
    return OCI_INVALID_HANDLE;
  }
  return guarded(errhp, [&]() -> sword {
    clear(errhp);
    if (svchp->session == nullptr || !svchp->session->conn) return fail(errhp, 1012);
    // Objects can be described by name only, not through a reference or a pointer to a type
    // descriptor.
    if (objptr_typ != OCI_OTYPE_NAME) return unimplemented(errhp);
    if (objtyp == OCI_PTYPE_TYPE) {
      return vek::oci8::describe_type(
          svchp, errhp, std::string(static_cast<const char*>(objptr), objnm_len), *dschp);
    }
    // An object of unknown kind is looked up as a table or view.
    if (objtyp != OCI_PTYPE_TABLE && objtyp != OCI_PTYPE_VIEW && objtyp != OCI_PTYPE_UNK) {
      return unimplemented(errhp);
    }
    const std::string name(static_cast<const char*>(objptr), objnm_len);
    std::vector<ColumnDesc> cols;
    std::string owner, table;
    Failure f;
    if (!svchp->session->conn->describe_table(name, cols, owner, table, f)) return fail(errhp, f);
    // Builds a tree of three levels: the table owns the column list, and the list owns one
    // descriptor per column. OCIAttrGet hands out the table, its list-of-columns attribute gives
    // the list, and OCIParamGet picks the columns from it.
    auto t = std::make_unique<OCIParam>();
    t->htype = OCI_DTYPE_PARAM;
    t->env = dschp->env;
    t->ptype = OCI_PTYPE_TABLE;
    t->obj_name = table;
    t->obj_schema = owner;
    auto list = std::make_unique<OCIParam>();
    list->htype = OCI_DTYPE_PARAM;
    list->env = dschp->env;
    list->ptype = OCI_PTYPE_LIST;
    for (size_t i = 0; i < cols.size(); ++i) {
      auto c = std::make_unique<OCIParam>();
      c->htype = OCI_DTYPE_PARAM;
      c->env = dschp->env;
      c->ptype = OCI_PTYPE_COL;
      c->col = cols[i];
      // The first column, at i = 0, gets position 1, matching the position OCIParamGet expects for
      // it.
      c->position = static_cast<ub2>(i + 1);
      list->list.push_back(std::move(c));
    }
    // The plain pointer has to be taken before the move on the next line, which leaves list empty.
    // It stays valid because the list object itself does not move, only its ownership.
    t->columns = list.get();
    t->list.push_back(std::move(list));
    // Stored last, so a table describe that fails on the way leaves the handle's earlier result in
    // place.
    dschp->table = std::move(t);
    return OCI_SUCCESS;
  });
}

OCI8_EXPORT sword OCITransCommit(OCISvcCtx* svchp, OCIError* errhp, ub4) {
  if (as<OCISvcCtx>(svchp, OCI_HTYPE_SVCCTX) == nullptr) return OCI_INVALID_HANDLE;
  return guarded(errhp, [&]() -> sword {
    // An error left by an earlier call is removed first, so OCIErrorGet cannot report it after
    // this call succeeds.
    clear(errhp);
    if (svchp->session == nullptr || !svchp->session->conn) return fail(errhp, 1012);
    Failure f;
    return svchp->session->conn->commit(f) ? OCI_SUCCESS : fail(errhp, f);
  });
}

// Runs beside a call of another thread on the same session: it reads the session's handles
// only and sends the cancel request over a connection of its own.
OCI8_EXPORT sword OCIBreak(dvoid* hndlp, OCIError* errhp) {
  OCISvcCtx* svchp = as<OCISvcCtx>(hndlp, OCI_HTYPE_SVCCTX);
  if (svchp == nullptr) return OCI_INVALID_HANDLE;
  if (svchp->session == nullptr || !svchp->session->conn) return fail(errhp, 1012);
  // A cancel request that could not be sent returns OCI_ERROR without recording a message in
  // errhp. Success means the request went out, not that the running call has already stopped.
  return svchp->session->conn->cancel() ? OCI_SUCCESS : OCI_ERROR;
}

OCI8_EXPORT sword OCITransRollback(OCISvcCtx* svchp, OCIError* errhp, ub4) {
  if (as<OCISvcCtx>(svchp, OCI_HTYPE_SVCCTX) == nullptr) return OCI_INVALID_HANDLE;
  return guarded(errhp, [&]() -> sword {
    clear(errhp);
    // A session that never logged on and one already ended look alike here: both lack a connection
    // and give 1012. After a rollback the connection stays open for further work.
    if (svchp->session == nullptr || !svchp->session->conn) return fail(errhp, 1012);
    Failure f;
    return svchp->session->conn->rollback(f) ? OCI_SUCCESS : fail(errhp, f);
  });
}

}  // extern "C"
