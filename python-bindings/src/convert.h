// The Python form of a list of calls: a list of {"name": str, "kwargs": dict}
// dicts, each value a one-entry dict keyed by its variant, Empty the plain
// string "Empty".
#pragma once

#include <Python.h>

#include <vector>

#include "lib.h"

namespace quorvex {

// Creates the fixed keys once, at module initialisation. False with a Python
// error set on failure.
bool init_conversion() noexcept;

// A new list, or null with a Python error set. Every list and dict is new; the
// immutable key strings and "Empty" are shared between results.
PyObject* calls_to_python(const std::vector<backend::FunctionCall>& calls) noexcept;

}  // namespace quorvex
