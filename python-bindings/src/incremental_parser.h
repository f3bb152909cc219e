// The IncrementalParser class: one streamed reply, fed chunk by chunk.
#pragma once

#include <Python.h>

namespace quorvex {

// Creates the type and adds it to the module (and to __all__).
bool add_incremental_parser(PyObject* module) noexcept;

}  // namespace quorvex
