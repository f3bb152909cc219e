// The Python form of calls (backend internal/python_form.h) over Python
// objects: what parse_tools and the streaming methods return.
#pragma once

#include <Python.h>

#include <cstddef>
#include <limits>
#include <span>
#include <string_view>

#include "errors.h"
#include "lib.h"
#include "nom_state.h"
#include "py_ref.h"
#include "python_form.h"

namespace quorvex {

// Thrown when the interpreter could not create an object; its error is set.
struct PythonError {};

inline PyObject* checked(PyObject* object) {
  if (object == nullptr) throw PythonError{};
  return object;
}

// Runs a body that builds Python objects and returns its result; a failure to
// create one becomes the internal failure, chained to its cause. Other C++
// exceptions pass through (guarded(), errors.h, takes them).
template <class Body>
PyObject* converting(Body&& body) {
  try {
    return body();
  } catch (const PythonError&) {
    raise_conversion_failure();
    return nullptr;
  }
}

// The keys of the form as interned str objects, created once by
// init_python_form() and never released: the module keeps no other state.
extern PyObject* form_keys[backend::kFormKeyCount];

// A new str holding the UTF-8 text, or null with a Python error set.
inline PyObject* text_to_python(std::string_view text) noexcept {
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// A str for a function or argument name, shared through a small cache: a new
// reference, or null with a Python error set.
PyObject* name_to_python(std::string_view name) noexcept;

// Python objects as the target of the form. Every list and dict is new; the
// key strings, "Empty" and cached names are shared, which no caller can tell
// (a str is immutable). A list or map is created at its first element.
struct PyObjects {
  using Object = Ref;
  using List = Ref;
  using Map = Ref;

  static Ref text(std::string_view text) { return Ref(checked(text_to_python(text))); }
  static Ref name(std::string_view name) { return Ref(checked(name_to_python(name))); }
  static Ref number(double x) { return Ref(checked(PyFloat_FromDouble(x))); }
  static Ref truth(bool b) { return Ref::borrow(b ? Py_True : Py_False); }
  static Ref key_text(backend::FormKey key) { return Ref::borrow(form_keys[static_cast<std::size_t>(key)]); }

  static Ref entry(backend::FormKey key, Ref&& payload) {
    Ref dict(checked(PyDict_New()));
    if (PyDict_SetItem(dict.get(), form_keys[static_cast<std::size_t>(key)], payload.get()) < 0) throw PythonError{};
    return dict;
  }
  static Ref record(backend::FormKey first_key, Ref&& first, backend::FormKey second_key, Ref&& second) {
    Ref dict(checked(PyDict_New()));
    if (PyDict_SetItem(dict.get(), form_keys[static_cast<std::size_t>(first_key)], first.get()) < 0 ||
        PyDict_SetItem(dict.get(), form_keys[static_cast<std::size_t>(second_key)], second.get()) < 0) {
      throw PythonError{};
    }
    return dict;
  }

  static void append(Ref& list, Ref&& item) {
    if (!list) list = Ref(checked(PyList_New(0)));
    if (PyList_Append(list.get(), item.get()) < 0) throw PythonError{};
  }
  static Ref finish_list(Ref&& list) { return list ? std::move(list) : Ref(checked(PyList_New(0))); }
  static std::size_t size(const Ref& list) { return list ? static_cast<std::size_t>(PyList_Size(list.get())) : 0; }
  static void truncate(Ref& list, std::size_t size) {
    if (list && PyList_SetSlice(list.get(), static_cast<Py_ssize_t>(size), std::numeric_limits<Py_ssize_t>::max(),
                                nullptr) < 0) {
      throw PythonError{};
    }
  }

  // A name stored again keeps its place and takes the new value.
  static void set(Ref& map, Ref&& key, Ref&& value) {
    if (!map) map = Ref(checked(PyDict_New()));
    if (PyDict_SetItem(map.get(), key.get(), value.get()) < 0) throw PythonError{};
  }
  static Ref finish_map(Ref&& map) { return map ? std::move(map) : Ref(checked(PyDict_New())); }
};

static_assert(backend::FormTarget<PyObjects>);
using PythonBuilder = backend::FormBuilder<PyObjects>;
static_assert(backend::ModelBuilder<PythonBuilder>);

// The one target every builder of the module builds over.
extern PyObjects python_objects;

// Creates the keys once, at module initialisation. False with a Python error
// set on failure.
bool init_python_form() noexcept;

// (name, arguments) for a call with JSON arguments: a new tuple of two str.
Ref json_call_to_python(std::string_view name, std::string_view arguments);

// The Python form of calls of the call model: a new list, or null with the
// internal-failure exception set (chained to the cause) when an object could
// not be created.
PyObject* calls_to_python(const backend::nom_parser::NomParserState::Calls& calls);

}  // namespace quorvex
