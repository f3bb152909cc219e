// Pieces of the module that its init entry assembles.
#pragma once

#include <Python.h>

namespace quorvex {

// Adds `object` to the module under `name` and appends the name to __all__.
bool add_public(PyObject* module, const char* name, PyObject* object) noexcept;

}  // namespace quorvex
