// The Python form of a list of calls: a list of {"name": str, "kwargs": dict}
// dicts, each value a one-entry dict keyed by its variant, Empty the plain
// string "Empty".
#pragma once

#include <Python.h>

#include <span>
#include <string_view>

#include "lib.h"

namespace quorvex {

// Creates the fixed keys once, at module initialisation. False with a Python
// error set on failure.
bool init_conversion() noexcept;

// A new list, or null with a Python error set. Every list and dict is new; the
// immutable key strings and "Empty" are shared between results.
PyObject* calls_to_python(std::span<const backend::FunctionCall> calls) noexcept;
// The same, raising the internal-failure exception (chained to the cause)
// when the conversion fails.
PyObject* calls_to_python_or_raise(std::span<const backend::FunctionCall> calls) noexcept;

// The pieces of the Python form, for code that builds it directly. Each
// returns a new reference, or null with a Python error set.

// A str for a function or argument name, shared through a small cache.
PyObject* name_to_python(std::string_view name) noexcept;
// A new str holding the UTF-8 text.
PyObject* text_to_python(std::string_view text) noexcept;
// {tag: payload} for a value of the kind; takes over the payload reference
// (which may be null, for a failed creation). For Empty: the "Empty" str.
PyObject* tagged(backend::ValueKind kind, PyObject* payload) noexcept;
// {"name": name, "kwargs": kwargs}; takes over both references.
PyObject* call_dict(PyObject* name, PyObject* kwargs) noexcept;

}  // namespace quorvex
