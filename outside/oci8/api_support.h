// What every file of exported OCI functions shares: handle checks, recording an Oracle error
// on an error handle, and the boundary that keeps C++ exceptions inside the library.
#pragma once

#include <exception>
#include <new>
#include <string>

#include "outside/oci8/connection.h"
#include "outside/oci8/errors.h"
#include "outside/oci8/handles.h"
#include "outside/oci8/oci.h"

namespace vek::oci8::api {

// The handle h as a T when it is a live handle of that type, else null.
template <typename T>
T* as(const void* h, ub4 type) {
  auto* b = static_cast<OCIHandleBase*>(const_cast<void*>(h));
  if (b == nullptr || b->magic != kMagic || b->htype != type) return nullptr;
  return static_cast<T*>(b);
}

inline bool valid(const void* h) {
  auto* b = static_cast<const OCIHandleBase*>(h);
  return b != nullptr && b->magic == kMagic;
}

inline sword fail(OCIError* e, int ora, const std::string& text, const char* state = "") {
  if (e != nullptr) {
    e->code = ora;
    e->text = text;
    e->sqlstate = state;
  }
  return OCI_ERROR;
}
inline sword fail(OCIError* e, int ora) { return fail(e, ora, ora_text(ora)); }
inline sword fail(OCIError* e, const Failure& f) {
  return fail(e, f.ora, f.message, f.sqlstate.c_str());
}
inline void clear(OCIError* e) {
  if (e != nullptr) {
    e->code = 0;
    e->text.clear();
  }
}

template <typename F>
sword guarded(OCIError* e, F&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return fail(e, 4030, "ORA-04030: out of process memory");
  } catch (const std::exception& x) {
    return fail(e, 600, std::string("ORA-00600: internal error code, arguments: [") + x.what() + "]");
  }
}

}  // namespace vek::oci8::api
