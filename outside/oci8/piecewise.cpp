// Piecewise transfer: input pieces of OCI_DATA_AT_EXEC binds, and the piece bookkeeping of
// both directions (the output pieces of a dynamic define are delivered by the fetch).
#include "outside/oci8/piecewise.h"

#include "outside/oci8/api_support.h"

using namespace vek::oci8::api;

namespace vek::oci8 {

namespace {

// A bind with an input callback is left out even when it has OCI_DATA_AT_EXEC, so both conditions
// must hold before the statement stops for pieces.
bool piecewise(const OCIBind& b) { return (b.mode & OCI_DATA_AT_EXEC) != 0 && b.in_cb == nullptr; }

bool binary(ub2 dty) {
  return dty == SQLT_BIN || dty == SQLT_LBI || dty == SQLT_LVB || dty == SQLT_BLOB;
}

}  // namespace

// The state between calls lives in the statement: a null piece_bind means a new execute, otherwise
// the call continues the bind that asked last. Three pieces for one bind take four calls: the
// first asks for OCI_FIRST_PIECE, the next two append and ask for OCI_NEXT_PIECE, and the fourth
// appends OCI_LAST_PIECE and succeeds.
sword collect_pieces(OCIStmt& s, OCIError* err) {
  if (s.piece_bind == nullptr) {
    // a new execute: every piecewise bind starts empty
    for (auto& b : s.binds) {
      if (!piecewise(*b)) continue;
      b->pieces.clear();
      b->pieces_null = false;
      b->pieces_done = false;
    }
  } else {
    OCIBind& b = *s.piece_bind;
    if (!s.in_piece_ready) {
      // Dropping the bind makes the following execute start over with empty pieces.
      s.piece_bind = nullptr;
      return fail(err, 3129, "ORA-03129: the next piece to be inserted is required");
    }
    // Consumed once, so executing again without a new OCIStmtSetPieceInfo cannot append the same
    // buffer twice.
    s.in_piece_ready = false;
    if (s.in_piece_ind != nullptr && *s.in_piece_ind == -1) {
      // One null indicator makes the whole value NULL, whatever earlier pieces brought.
      b.pieces_null = true;
    } else if (s.in_piece_buf != nullptr && s.in_piece_alen != nullptr) {
      // Buffer and length are read here, not when they were named, so both must stay valid until
      // this execute.
      b.pieces.append(static_cast<const char*>(s.in_piece_buf), *s.in_piece_alen);
    }
    if (s.in_piece == OCI_LAST_PIECE || s.in_piece == OCI_ONE_PIECE) {
      b.pieces_done = true;
    } else {
      s.in_piece_kind = OCI_NEXT_PIECE;
      return OCI_NEED_DATA;
    }
  }
  for (auto& b : s.binds) {
    // Binds are served one at a time in the order of s.binds.
    if (piecewise(*b) && !b->pieces_done) {
      s.piece_bind = b.get();
      s.in_piece_kind = OCI_FIRST_PIECE;
      return OCI_NEED_DATA;
    }
  }
  s.piece_bind = nullptr;
  return OCI_SUCCESS;
}

bool load_pieces(const OCIBind& b, Param& out) {
  if (!piecewise(b)) return false;
  out.binary = binary(b.dty);
  // An empty binary value stays an empty value; for the other types it becomes NULL.
  if (b.pieces_null || (b.pieces.empty() && !out.binary)) {
    out.value.reset();  // '' is NULL
  } else {
    out.value = b.pieces;
  }
  return true;
}

}  // namespace vek::oci8

extern "C" {

OCI8_EXPORT sword OCIStmtGetPieceInfo(OCIStmt* stmtp, OCIError* errhp, dvoid** hndlpp, ub4* typep,
                                      ub1* in_outp, ub4* iterp, ub4* idxp, ub1* piecep) {
  if (as<OCIStmt>(stmtp, OCI_HTYPE_STMT) == nullptr) return OCI_INVALID_HANDLE;
  // A waiting input bind takes precedence over a waiting define.
  const bool input = stmtp->piece_bind != nullptr;
  if (!input && stmtp->piece_define == nullptr) return fail(errhp, 1002);
  if (hndlpp != nullptr) {
    *hndlpp =
        input ? static_cast<void*>(stmtp->piece_bind) : static_cast<void*>(stmtp->piece_define);
  }
  if (typep != nullptr) *typep = input ? OCI_HTYPE_BIND : OCI_HTYPE_DEFINE;
  if (in_outp != nullptr) *in_outp = input ? OCI_PARAM_IN : OCI_PARAM_OUT;
  if (iterp != nullptr) *iterp = 0;
  if (idxp != nullptr) *idxp = 0;
  if (piecep != nullptr) *piecep = input ? stmtp->in_piece_kind : stmtp->piece_kind;
  return OCI_SUCCESS;
}

OCI8_EXPORT sword OCIStmtSetPieceInfo(dvoid* hndlp, ub4 type, OCIError* errhp, const dvoid* bufp,
                                      ub4* alenp, ub1 piece, const dvoid* indp, ub2* rcodep) {
  if (type == OCI_HTYPE_BIND) {
    auto* b = as<OCIBind>(hndlp, OCI_HTYPE_BIND);
    if (b == nullptr) return OCI_INVALID_HANDLE;
    OCIStmt* s = b->stmt;
    // Pieces are accepted just for the bind the statement is waiting on.
    if (s == nullptr || s->piece_bind != b) return fail(errhp, 1002);
    s->in_piece_buf = bufp;
    s->in_piece_alen = alenp;
    s->in_piece = piece;
    s->in_piece_ind = static_cast<const sb2*>(indp);
    s->in_piece_ready = true;
    return OCI_SUCCESS;
  }
  auto* d = as<OCIDefine>(hndlp, OCI_HTYPE_DEFINE);
  if (d == nullptr || type != OCI_HTYPE_DEFINE) return OCI_INVALID_HANDLE;
  OCIStmt* s = d->stmt;
  if (s == nullptr || s->piece_define != d) return fail(errhp, 1002);
  // The const is cast away because output pieces are written through these pointers.
  s->piece_buf = const_cast<dvoid*>(bufp);
  s->piece_alen = alenp;
  s->piece_ind = static_cast<sb2*>(const_cast<dvoid*>(indp));
  s->piece_rcode = rcodep;
  s->piece_ready = true;
  return OCI_SUCCESS;
}

}  // extern "C"
