// Argument binding for fast-call entries, in the interpreter's wording for
// built-in functions.
#pragma once

#include <Python.h>

#include <cstddef>
#include <span>
#include <string_view>

#include "syntax.h"

namespace quorvex {

// Binds positional arguments, then keywords, to the required parameters
// `names` (all accepted by position or keyword). On success out[i] holds a
// borrowed reference for each parameter. False with TypeError set otherwise.
bool bind_arguments(const char* function, const char* const* names, std::size_t count, PyObject* const* args,
                    Py_ssize_t nargs, PyObject* kwnames, PyObject** out) noexcept;
// The same with only the first `required` parameters required; an optional
// one not given is left null in out.
bool bind_arguments(const char* function, const char* const* names, std::size_t count, std::size_t required,
                    PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out) noexcept;

// The parameters of an entry: the first `positional` are taken by position
// or keyword, the others by keyword only; the first `required` must be given.
struct Signature {
  const char* function;
  const char* const* names;
  std::size_t count;
  std::size_t required;
  std::size_t positional;
};
bool bind_arguments(const Signature& signature, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    PyObject** out) noexcept;

// The UTF-8 text of a str argument, borrowed from the object (valid while it
// lives). False with TypeError (not a str) or the interpreter's
// UnicodeEncodeError (lone surrogates) set.
bool text_argument(PyObject* object, const char* function, const char* parameter, std::string_view* out) noexcept;

// The truth value of a bool argument (True or False, nothing else). False
// with TypeError set otherwise.
bool bool_argument(PyObject* object, const char* function, const char* parameter, bool* out) noexcept;

// Which of `choices` a str argument is: its index in out. False with
// TypeError (not a str) or ValueError (none of them) set otherwise.
bool choice_argument(PyObject* object, const char* function, const char* parameter,
                     std::span<const std::string_view> choices, std::size_t* out) noexcept;

// The two texts of a (start, end) pair of str, borrowed from it (valid while
// it lives). False with TypeError (not a tuple of two str) or ValueError (an
// empty text) set otherwise.
bool text_pair_argument(PyObject* object, const char* function, const char* parameter, std::string_view* first,
                        std::string_view* second) noexcept;

// The `dialect` ("nom" or "relaxed") and `markers` ((start, end)) options of
// the nom engine's entries, either null when not given; the marker texts are
// borrowed from the tuple. False with TypeError or ValueError set otherwise.
bool syntax_arguments(PyObject* dialect, PyObject* markers, const char* function, backend::Syntax* out) noexcept;

}  // namespace quorvex
