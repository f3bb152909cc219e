// Builds the Python form directly while an engine reads, for the engines'
// builder templates (nom_grammar.h, logos_grammar.h).
#pragma once

#include <Python.h>

#include <cstddef>
#include <limits>
#include <string_view>

#include "convert.h"
#include "py_ref.h"

namespace quorvex {

// Thrown when the interpreter could not create an object; its error is set.
struct PythonError {};


inline PyObject* checked(PyObject* object) {
  if (object == nullptr) throw PythonError{};
  return object;
}

// Builds the Python form as the grammar reads: every value its tagged dict,
// every call its dict. A list or argument map is created at its first element.
struct PythonBuilder {
  using Value = Ref;
  using List = Ref;
  using Arguments = Ref;
  using Calls = Ref;

  static Value boolean(bool b) { return Ref(checked(tagged(backend::ValueKind::Bool, Py_NewRef(b ? Py_True : Py_False)))); }
  static Value number(double x) { return Ref(checked(tagged(backend::ValueKind::Number, PyFloat_FromDouble(x)))); }
  static Value string(std::string_view text) { return Ref(checked(tagged(backend::ValueKind::String, text_to_python(text)))); }
  static Value identifier(std::string_view text) {
    return Ref(checked(tagged(backend::ValueKind::Identifier, text_to_python(text))));
  }
  static Value empty() { return Ref(checked(tagged(backend::ValueKind::Empty, nullptr))); }
  static Value list(List&& items) {
    PyObject* payload = items ? items.release() : PyList_New(0);
    return Ref(checked(tagged(backend::ValueKind::List, payload)));
  }

  static void push(List& items, Value&& item) {
    if (!items) items = Ref(checked(PyList_New(0)));
    if (PyList_Append(items.get(), item.get()) < 0) throw PythonError{};
  }
  static std::size_t size(const List& items) {
    return items ? static_cast<std::size_t>(PyList_Size(items.get())) : 0;
  }
  static void truncate(List& items, std::size_t size) {
    if (items && PyList_SetSlice(items.get(), static_cast<Py_ssize_t>(size), std::numeric_limits<Py_ssize_t>::max(),
                                 nullptr) < 0) {
      throw PythonError{};
    }
  }

  static void add_argument(Arguments& arguments, std::string_view name, Value&& item) {
    if (!arguments) arguments = Ref(checked(PyDict_New()));
    Ref key(checked(name_to_python(name)));
    // A name stored again keeps its place and takes the new value.
    if (PyDict_SetItem(arguments.get(), key.get(), item.get()) < 0) throw PythonError{};
  }
  static void add_call(Calls& calls, std::string_view name, Arguments&& arguments) {
    PyObject* kwargs = arguments ? arguments.release() : PyDict_New();
    Ref call(checked(call_dict(name_to_python(name), kwargs)));
    if (PyList_Append(calls.get(), call.get()) < 0) throw PythonError{};
  }
};

}  // namespace quorvex
