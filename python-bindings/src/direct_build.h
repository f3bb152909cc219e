// The engines building the Python form directly, without the call model in
// between.
#pragma once

#include <Python.h>

#include <string>
#include <string_view>

namespace quorvex {

// The Python form of the calls that the nom engine finds in text: a new list.
// Null when the engine reports an error text (then in *error, no Python error
// set) or when an object could not be created (then a Python error is set and
// *error is empty).
PyObject* nom_to_python(std::string_view text, std::string* error);

// The call lists of the nom search in text, as a new list of
// (start, end, calls) tuples with str indices into `source`, the str that
// text is the UTF-8 form of; null with a Python error set when an object could
// not be created.
PyObject* call_lists_to_python(PyObject* source, std::string_view text);

// The Python form of the calls that the logos engine finds in text: a new
// list, or null with a Python error set.
PyObject* logos_to_python(std::string_view text);

}  // namespace quorvex
