// Argument binding and argument conversion for the fast-call entries.
#include "args.h"

#include <cstring>
#include <span>
#include <string>

#include "py_ref.h"

namespace quorvex {

// Shorthand for a function whose parameters are all required; it passes count as required too.
bool bind_arguments(const char* function, const char* const* names, std::size_t count, PyObject* const* args,
                    Py_ssize_t nargs, PyObject* kwnames, PyObject** out) noexcept {
  return bind_arguments(function, names, count, count, args, nargs, kwnames, out);
}

// Here the parameters from required on may be left out, and all of them may be given by position.
bool bind_arguments(const char* function, const char* const* names, std::size_t count, std::size_t required,
                    PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out) noexcept {
  return bind_arguments(Signature{function, names, count, required, count}, args, nargs, kwnames, out);
}

// Fills out, which needs room for count entries, with the pointers from args, taking no new
// references. A parameter that was not given stays null. On false a Python exception is set and
// out may be partly filled.
bool bind_arguments(const Signature& signature, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    PyObject** out) noexcept {
  // The names bind by position, so their order has to follow the members of Signature.
  const auto [function, names, count, required, positional] = signature;
  const auto expected = static_cast<Py_ssize_t>(positional);
  if (nargs > expected) {
    if (positional == 0) {
      PyErr_Format(PyExc_TypeError, "%s() takes no positional arguments", function);
    } else {
      // With one required parameter of two positional ones and three values given, this reads
      // "takes at most 2 positional arguments (3 given)".
      PyErr_Format(PyExc_TypeError, "%s() takes %s %zd positional argument%s (%zd given)", function,
                   required == positional ? "exactly" : "at most", expected, positional == 1 ? "" : "s", nargs);
    }
    return false;
  }
  // The null entries matter below: they tell a free parameter from one already bound, and a
  // missing one from one given.
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<Py_ssize_t>(i) < nargs ? args[i] : nullptr;
  const Py_ssize_t keyword_count = kwnames == nullptr ? 0 : PyTuple_Size(kwnames);
  if (keyword_count < 0) return false;
  for (Py_ssize_t k = 0; k < keyword_count; ++k) {
    PyObject* keyword = PyTuple_GetItem(kwnames, k);
    if (keyword == nullptr) return false;
    // count is no valid index, so it stands for "no parameter of this name".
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
    // This catches a name that repeats a positional value: with one positional argument, naming
    // the first parameter finds its entry taken.
    if (out[match] != nullptr) {
      PyErr_Format(PyExc_TypeError, "argument for %s() given by name ('%s') and position (%zu)", function, names[match],
                   match + 1);
      return false;
    }
    // Keyword values follow the positional ones in args, in the order of kwnames: with nargs 2,
    // the first keyword's value is args[2].
    out[match] = args[nargs + k];
  }
  // Required parameters come first in names, so checking that prefix is enough; later entries may
  // stay null for the caller to default.
  for (std::size_t i = 0; i < required; ++i) {
    if (out[i] == nullptr) {
      PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s' (pos %zu)", function, names[i], i + 1);
      return false;
    }
  }
  return true;
}

// The view points into the UTF-8 text that the str object itself holds, so it is valid only while
// that object lives.
bool text_argument(PyObject* object, const char* function, const char* parameter, std::string_view* out) noexcept {
  if (!PyUnicode_Check(object)) {
    Ref type_name(PyType_GetName(Py_TYPE(object)));
    if (!type_name) return false;
    PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be str, not %U", function, parameter, type_name.get());
    return false;
  }
  Py_ssize_t size = 0;
  // The size comes back separately, so a NUL inside the text does not cut it short. A str with a
  // lone surrogate has no UTF-8 form and fails here with UnicodeEncodeError set.
  const char* data = PyUnicode_AsUTF8AndSize(object, &size);
  if (data == nullptr) return false;
  *out = std::string_view(data, static_cast<std::size_t>(size));
  return true;
}

// Only True and False pass; an int such as 1 is refused, with no test of truthiness.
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

// On success out receives the position of the matching text in choices, so the caller's meaning of
// the index depends on their order.
bool choice_argument(PyObject* object, const char* function, const char* parameter,
                     std::span<const std::string_view> choices, std::size_t* out) noexcept {
  std::string_view text;
  if (!text_argument(object, function, parameter, &text)) {
    // A str that cannot be encoded equals none of the choices, so its error gives way to the
    // ValueError below. Other failures, such as the TypeError for a non-str, go to the caller as
    // they are.
    if (PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) {
      PyErr_Clear();
    } else {
      return false;
    }
  } else {
    std::size_t index = 0;
    for (const std::string_view choice : choices) {
      if (text == choice) {
        *out = index;
        return true;
      }
      ++index;
    }
  }
  // Two choices nom and relaxed are listed as 'nom', 'relaxed'.
  std::string message;
  for (const std::string_view choice : choices) {
    message += message.empty() ? "'" : ", '";
    message += choice;
    message += '\'';
  }
  PyErr_Format(PyExc_ValueError, "%s() argument '%s' must be one of %s, not %R", function, parameter, message.c_str(),
               object);
  return false;
}

bool text_pair_argument(PyObject* object, const char* function, const char* parameter, std::string_view* first,
                        std::string_view* second) noexcept {
  // The order of the tests counts: the items are fetched only once the object is known to be a
  // tuple of size two.
  if (!PyTuple_Check(object) || PyTuple_Size(object) != 2 || !PyUnicode_Check(PyTuple_GetItem(object, 0)) ||
      !PyUnicode_Check(PyTuple_GetItem(object, 1))) {
    Ref type_name(PyType_GetName(Py_TYPE(object)));
    if (!type_name) return false;
    PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be a tuple of two str, not %U", function, parameter,
                 type_name.get());
    return false;
  }
  // The tuple keeps both str objects alive, so the views last as long as the caller holds the
  // tuple. If the second conversion fails, first has already been written.
  if (!text_argument(PyTuple_GetItem(object, 0), function, parameter, first) ||
      !text_argument(PyTuple_GetItem(object, 1), function, parameter, second)) {
    return false;
  }
  if (first->empty() || second->empty()) {
    PyErr_Format(PyExc_ValueError, "%s() argument '%s' must hold two texts that are not empty", function, parameter);
    return false;
  }
  return true;
}

// A null dialect or markers means the argument was not given and selects the default. On false an
// exception is set, though out may already be changed.
bool syntax_arguments(PyObject* dialect, PyObject* markers, const char* function, backend::Syntax* out) noexcept {
  static constexpr std::string_view kDialects[] = {"nom", "relaxed"};
  std::size_t index = 0;
  if (dialect != nullptr && !choice_argument(dialect, function, "dialect", kDialects, &index)) return false;
  // Index 0 is both the entry "nom" and the value kept when no dialect was given, so reordering
  // kDialects would change the default as well.
  out->dialect = index == 0 ? backend::Dialect::Nom : backend::Dialect::Relaxed;
  out->markers = backend::kPythonMarkers;
  if (markers == nullptr) return true;
  if (!text_pair_argument(markers, function, "markers", &out->markers.start, &out->markers.end)) return false;
  // A null result means the markers are acceptable; otherwise the text becomes the end of the
  // ValueError's message.
  if (const char* problem = backend::marker_problem(out->markers)) {
    PyErr_Format(PyExc_ValueError, "%s() argument 'markers': %s", function, problem);
    return false;
  }
  return true;
}

}  // namespace quorvex
