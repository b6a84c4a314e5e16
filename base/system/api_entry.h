// The boundary of every exported function: no C++ exception crosses into C callers.
#pragma once

#include <exception>
#include <new>
#include <utility>

namespace vek {

// Runs body and returns its result; an exception becomes on_exception, and bad_alloc
// becomes out_of_memory. Use in exported entry points after the argument checks.
template <typename Body>
int api_entry(int out_of_memory, int on_exception, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (const std::bad_alloc&) {
    return out_of_memory;
  } catch (...) {
    return on_exception;
  }
}

}  // namespace vek
