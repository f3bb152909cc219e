// Argument binding and argument conversion for the fast-call entries.
#include "args.h"

#include <cstring>

#include "py_ref.h"

namespace quorvex {

bool bind_arguments(const char* function, const char* const* names, std::size_t count, PyObject* const* args,
                    Py_ssize_t nargs, PyObject* kwnames, PyObject** out) noexcept {
  return bind_arguments(function, names, count, count, args, nargs, kwnames, out);
}

bool bind_arguments(const char* function, const char* const* names, std::size_t count, std::size_t required,
                    PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out) noexcept {
  const auto expected = static_cast<Py_ssize_t>(count);
  if (nargs > expected) {
    if (count == 0) {
      PyErr_Format(PyExc_TypeError, "%s() takes no positional arguments", function);
    } else {
      PyErr_Format(PyExc_TypeError, "%s() takes %s %zd positional argument%s (%zd given)", function,
                   required == count ? "exactly" : "at most", expected, count == 1 ? "" : "s", nargs);
    }
    return false;
  }
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<Py_ssize_t>(i) < nargs ? args[i] : nullptr;
  const Py_ssize_t keyword_count = kwnames == nullptr ? 0 : PyTuple_Size(kwnames);
  if (keyword_count < 0) return false;
  for (Py_ssize_t k = 0; k < keyword_count; ++k) {
    PyObject* keyword = PyTuple_GetItem(kwnames, k);
    if (keyword == nullptr) return false;
    std::size_t match = count;
    for (std::size_t i = 0; i < count; ++i) {
      if (PyUnicode_CompareWithASCIIString(keyword, names[i]) == 0) {
        match = i;
        break;
      }
    }
    if (match == count) {
      PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%S'", function, keyword);
      return false;
    }
    if (out[match] != nullptr) {
      PyErr_Format(PyExc_TypeError, "argument for %s() given by name ('%s') and position (%zu)", function, names[match],
                   match + 1);
      return false;
    }
    out[match] = args[nargs + k];
  }
  for (std::size_t i = 0; i < required; ++i) {
    if (out[i] == nullptr) {
      PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s' (pos %zu)", function, names[i], i + 1);
      return false;
    }
  }
  return true;
}

bool text_argument(PyObject* object, const char* function, const char* parameter, std::string_view* out) noexcept {
  if (!PyUnicode_Check(object)) {
    Ref type_name(PyType_GetName(Py_TYPE(object)));
    if (!type_name) return false;
    PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be str, not %U", function, parameter, type_name.get());
    return false;
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(object, &size);
  if (data == nullptr) return false;
  *out = std::string_view(data, static_cast<std::size_t>(size));
  return true;
}

bool bool_argument(PyObject* object, const char* function, const char* parameter, bool* out) noexcept {
  if (!PyBool_Check(object)) {
    Ref type_name(PyType_GetName(Py_TYPE(object)));
    if (!type_name) return false;
    PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be bool, not %U", function, parameter, type_name.get());
    return false;
  }
  *out = object == Py_True;
  return true;
}

}  // namespace quorvex
