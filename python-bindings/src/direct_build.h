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

// The Python form of the calls that the logos engine finds in text: a new
// list, or null with a Python error set.
PyObject* logos_to_python(std::string_view text);

}  // namespace quorvex
