// The module's exceptions and the boundary between C++ failures and Python.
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

// Runs body and returns its result; any C++ exception becomes a Python error
// and a null result, so nothing escapes into the interpreter.
template <class Body>
PyObject* guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    raise_current_exception();
    return nullptr;
  }
}

}  // namespace quorvex
