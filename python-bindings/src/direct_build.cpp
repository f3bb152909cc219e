#include "nom_to_python.h"

#include <limits>

#include "convert.h"
#include "nom_grammar.h"
#include "nom_parser.h"
#include "py_ref.h"

namespace quorvex {

namespace {

using backend::ValueKind;

// Thrown when the interpreter could not create an object; its error is set.
struct PythonError {};

PyObject* checked(PyObject* object) {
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

  static Value boolean(bool b) { return Ref(checked(tagged(ValueKind::Bool, Py_NewRef(b ? Py_True : Py_False)))); }
  static Value number(double x) { return Ref(checked(tagged(ValueKind::Number, PyFloat_FromDouble(x)))); }
  static Value string(std::string_view text) { return Ref(checked(tagged(ValueKind::String, text_to_python(text)))); }
  static Value identifier(std::string_view text) {
    return Ref(checked(tagged(ValueKind::Identifier, text_to_python(text))));
  }
  static Value empty() { return Ref(checked(tagged(ValueKind::Empty, nullptr))); }
  static Value list(List&& items) {
    PyObject* payload = items ? items.release() : PyList_New(0);
    return Ref(checked(tagged(ValueKind::List, payload)));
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

}  // namespace

PyObject* nom_to_python(std::string_view text, std::string* error) {
  error->clear();
  Ref calls(PyList_New(0));
  if (!calls) return nullptr;
  try {
    PythonBuilder builder;
    backend::nom_parser::grammar::search(text, 0, builder, calls);
  } catch (const PythonError&) {
    return nullptr;
  }
  if (PyList_Size(calls.get()) > 0) return calls.release();
  // No call anywhere: the text is read once more from its start, which
  // succeeds only for an empty call list there.
  auto at_start = backend::nom_parser::parse_python_nom(text);
  if (at_start) return calls.release();
  *error = backend::nom_parser::error_text(at_start.failure);
  return nullptr;
}

}  // namespace quorvex
