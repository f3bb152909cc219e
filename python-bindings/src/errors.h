// The module's exceptions and the boundary between the C++ code that builds a
// result and Python: failures, and the collector's pause.
#pragma once

#include <Python.h>

#include <exception>
#include <new>
#include <string_view>

namespace quorvex {

// The internal-failure exception type (derived directly from BaseException),
// created at module initialisation. Borrowed.
PyObject* internal_error_type() noexcept;
bool init_errors(PyObject* module) noexcept;

// Raises `type` with a message taken as UTF-8 of the given length (it may
// hold any character, NUL included).
void raise_text(PyObject* type, std::string_view message) noexcept;

// Turns the pending Python error of a failed conversion into the internal
// failure, chained to it.
void raise_conversion_failure() noexcept;

// Raises the Python form of the C++ exception being handled.
void raise_current_exception() noexcept;

// Pauses the cyclic garbage collector for its lifetime. A result is one
// growing tree of new containers, and each of them counts towards the next
// collection: beside a large heap, the collections in between walk the young
// tree again and again, and the old objects with it, for nothing, since no
// part of a result is garbage while it is built. Paused, the first collection
// after the call walks the tree once.
//
// The pause undoes only its own change: it enables the collector again only
// when it was the one that disabled it. So pauses nest (an entry called while
// another one has the collector paused finds it disabled and leaves it so),
// and a caller that disabled the collector finds it disabled. A build runs no
// Python code of its own accord; should some run all the same (the methods of
// a replaced InternalError, on a failure) and call gc.enable(), the collector
// runs for the rest of the call and stays on, while a gc.disable() by it, when
// the caller had the collector on, cannot be told from the pause and is
// undone with it. The GIL is held throughout, so no other thread sees the
// collector paused unless such code lets one run.
class CollectorPause {
 public:
  CollectorPause() noexcept : resume_(PyGC_Disable() != 0) {}
  CollectorPause(const CollectorPause&) = delete;
  CollectorPause& operator=(const CollectorPause&) = delete;
  ~CollectorPause() {
    if (resume_) PyGC_Enable();
  }

 private:
  bool resume_;
};

// Runs body, which builds a result, with the collector paused, and returns
// that result; any C++ exception becomes a Python error and a null result, so
// nothing escapes into the interpreter. Every entry that builds a result runs
// through here.
template <class Body>
PyObject* guarded(Body&& body) noexcept {
  const CollectorPause pause;
  try {
    return body();
  } catch (...) {
    raise_current_exception();
    return nullptr;
  }
}

}  // namespace quorvex
