// The bind and define calls: by name and position, arrays of structs, dynamic binds.
#include <algorithm>

#include "outside/oci8/api_statement.h"
#include "outside/oci8/api_support.h"
#include "outside/oci8/api_values.h"

using namespace vek::oci8::api;

extern "C" {

namespace {

// Both bind calls end here once they have a placeholder name. The name is the key: binding a name
// again updates the handle already on the statement, so pointers handed out earlier stay valid,
// and a name used at several positions has one bind whose last call wins.
sword bind_common(OCIStmt* s, OCIBind** bindp, OCIError* err, const std::string& name,
                  ub4 position, dvoid* valuep, sb4 value_sz, ub2 dty, dvoid* indp, ub2* alenp,
                  ub2* rcodep, ub4 maxarr, ub4* curelep, ub4 mode) {
  if (bindp == nullptr) return OCI_INVALID_HANDLE;
  if (!s->tr) return fail(err, 24337, "ORA-24337: statement handle not prepared");
  const auto& params = s->tr->params;
  const auto& returning = s->tr->returning;
  // A name must be either an input parameter or a RETURNING ... INTO target of the translated
  // text. Anything else is refused with ORA-01036 before a handle is made, so *bindp stays
  // untouched.
  if (std::find(params.begin(), params.end(), name) == params.end() &&
      std::find(returning.begin(), returning.end(), name) == returning.end()) {
    return fail(err, 1036);
  }
  OCIBind* b = find_bind(s, name);
  if (b == nullptr) {
    auto nb = std::make_unique<OCIBind>();
    nb->htype = OCI_HTYPE_BIND;
    nb->env = s->env;
    nb->stmt = s;
    nb->name = name;
    b = nb.get();
    // The statement owns the handle from here on; b stays usable after the move because only the
    // unique_ptr changes hands, not the object.
    s->binds.push_back(std::move(nb));
  }
  b->position = position;
  b->value = valuep;
  b->size = value_sz;
  b->dty = dty;
  b->ind = indp;
  b->alen = alenp;
  b->rcode = rcodep;
  b->maxarr = maxarr;
  b->curele = curelep;
  b->mode = mode;
  // A rebind drops the strides and callbacks of the previous one, so OCIBindArrayOfStruct and
  // OCIBindDynamic have to be called after each bind, not before it.
  b->skip_value = b->skip_ind = b->skip_len = b->skip_rc = 0;
  b->in_cb = nullptr;
  b->out_cb = nullptr;
  *bindp = b;
  return OCI_SUCCESS;
}

// Brings a caller's placeholder into the form the translation's names are compared in: the colon
// goes, a quoted name loses its quotes but keeps its case, and other names are upper-cased. So
// ":emp" becomes EMP and ":\"Emp\"" becomes Emp. A negative length counts as zero.
std::string bind_name(const text* placeholder, sb4 len) {
  std::string n(reinterpret_cast<const char*>(placeholder), static_cast<size_t>(std::max(len, 0)));
  if (!n.empty() && n[0] == ':') n.erase(0, 1);
  if (n.size() >= 2 && n.front() == '"') return n.substr(1, n.size() - 2);
  return upper(n);
}

}  // namespace

OCI8_EXPORT sword OCIBindByPos(OCIStmt* stmtp, OCIBind** bindp, OCIError* errhp, ub4 position,
                               dvoid* valuep, sb4 value_sz, ub2 dty, dvoid* indp, ub2* alenp,
                               ub2* rcodep, ub4 maxarr_len, ub4* curelep, ub4 mode) {
  if (as<OCIStmt>(stmtp, OCI_HTYPE_STMT) == nullptr) return OCI_INVALID_HANDLE;
  return guarded(errhp, [&]() -> sword {
    if (!stmtp->tr) return fail(errhp, 24337, "ORA-24337: statement handle not prepared");
    const auto& occ = stmtp->tr->occurrences;
    if (position < 1 || position > occ.size()) return fail(errhp, 1036);
    // Positions count from 1 over the placeholders in the text. An entry of zero or more is an
    // index into params; a negative one marks a RETURNING target, which carries no index.
    const int k = occ[position - 1];
    std::string name;
    if (k >= 0) {
      name = stmtp->tr->params[static_cast<size_t>(k)];
    } else {
      // a RETURNING ... INTO placeholder: the n-th of them in text order
      size_t nth = 0;
      // Counts the negative entries before this position. With occurrences 0, -1, 1, -1 and
      // position 4, the loop sees the first three, finds one negative, and picks returning[1].
      for (ub4 i = 0; i + 1 < position; ++i) nth += occ[i] < 0 ? 1u : 0u;
      if (nth >= stmtp->tr->returning.size()) return fail(errhp, 1036);
      name = stmtp->tr->returning[nth];
    }
    return bind_common(stmtp, bindp, errhp, name, position, valuep, value_sz, dty, indp, alenp,
                       rcodep, maxarr_len, curelep, mode);
  });
}

OCI8_EXPORT sword OCIBindByName(OCIStmt* stmtp, OCIBind** bindp, OCIError* errhp,
                                const text* placeholder, sb4 placeh_len, dvoid* valuep,
                                sb4 value_sz, ub2 dty, dvoid* indp, ub2* alenp, ub2* rcodep,
                                ub4 maxarr_len, ub4* curelep, ub4 mode) {
  if (as<OCIStmt>(stmtp, OCI_HTYPE_STMT) == nullptr || placeholder == nullptr) {
    return OCI_INVALID_HANDLE;
  }
  return guarded(errhp, [&]() -> sword {
    // The position is stored as 0, which no bind by position can have, as those start at 1.
    return bind_common(stmtp, bindp, errhp, bind_name(placeholder, placeh_len), 0, valuep,
                       value_sz, dty, indp, alenp, rcodep, maxarr_len, curelep, mode);
  });
}

OCI8_EXPORT sword OCIBindDynamic(OCIBind* bindp, OCIError*, dvoid* ictxp, OCICallbackInBind icbfp,
                                 dvoid* octxp, OCICallbackOutBind ocbfp) {
  if (as<OCIBind>(bindp, OCI_HTYPE_BIND) == nullptr) return OCI_INVALID_HANDLE;
  // Only stores the pointers, so the handle must already come from a bind call; a later rebind
  // clears both callbacks again.
  bindp->in_ctx = ictxp;
  bindp->in_cb = icbfp;
  bindp->out_ctx = octxp;
  bindp->out_cb = ocbfp;
  return OCI_SUCCESS;
}

OCI8_EXPORT sword OCIBindArrayOfStruct(OCIBind* bindp, OCIError*, ub4 pvskip, ub4 indskip,
                                       ub4 alskip, ub4 rcskip) {
  if (as<OCIBind>(bindp, OCI_HTYPE_BIND) == nullptr) return OCI_INVALID_HANDLE;
  bindp->skip_value = pvskip;
  bindp->skip_ind = indskip;
  bindp->skip_len = alskip;
  bindp->skip_rc = rcskip;
  return OCI_SUCCESS;
}

OCI8_EXPORT sword OCIDefineByPos(OCIStmt* stmtp, OCIDefine** defnp, OCIError* errhp, ub4 position,
                                 dvoid* valuep, sb4 value_sz, ub2 dty, dvoid* indp, ub2* rlenp,
                                 ub2* rcodep, ub4 mode) {
  if (as<OCIStmt>(stmtp, OCI_HTYPE_STMT) == nullptr || defnp == nullptr) {
    return OCI_INVALID_HANDLE;
  }
  return guarded(errhp, [&]() -> sword {
    if (position < 1) return fail(errhp, 1007);
    // Slot n-1 belongs to position n, so defining position 3 first leaves two null slots that the
    // fetch skips. Growing the vector moves the unique_ptrs and not the defines, so handles given
    // out before stay valid. A position beyond the select list is only noticed at fetch.
    if (stmtp->defines.size() < position) stmtp->defines.resize(position);
    auto& slot = stmtp->defines[position - 1];
    if (!slot) {
      slot = std::make_unique<OCIDefine>();
      slot->htype = OCI_HTYPE_DEFINE;
      slot->env = stmtp->env;
      slot->stmt = stmtp;
    }
    OCIDefine& d = *slot;
    d.position = position;
    d.value = valuep;
    d.size = value_sz;
    d.dty = dty;
    d.ind = indp;
    d.rlen = rlenp;
    d.rcode = rcodep;
    d.mode = mode;
    // Defining a position again falls back to packed buffers, so OCIDefineArrayOfStruct must
    // follow each define.
    d.skip_value = d.skip_ind = d.skip_len = d.skip_rc = 0;
    *defnp = &d;
    return OCI_SUCCESS;
  });
}

OCI8_EXPORT sword OCIDefineArrayOfStruct(OCIDefine* defnp, OCIError*, ub4 pvskip, ub4 indskip,
                                         ub4 rlskip, ub4 rcskip) {
  if (as<OCIDefine>(defnp, OCI_HTYPE_DEFINE) == nullptr) return OCI_INVALID_HANDLE;
  // Strides in bytes from one row's slot to the next: 40 for a field inside an array of 40-byte
  // structs. Zero means packed, and the fetch then uses the element's own size.
  defnp->skip_value = pvskip;
  defnp->skip_ind = indskip;
  defnp->skip_len = rlskip;
  defnp->skip_rc = rcskip;
  return OCI_SUCCESS;
}

}  // extern "C"
