// The module's functions that read a whole reply at once.
#pragma once

#include <Python.h>

namespace quorvex {

// parse_tools(source, engine): the calls of the engine chosen by its key.
PyObject* parse_tools(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// find_call_lists(source): the call lists of the nom search, each as a
// (start, end, calls) tuple with str indices.
PyObject* find_call_lists(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// calls_as_json(source): the calls of parse_tools(source, "nom") as
// (name, arguments) pairs with the arguments as JSON text; [] where that
// raises.
PyObject* calls_as_json(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace quorvex
