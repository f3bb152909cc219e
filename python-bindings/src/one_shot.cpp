// parse_tools, find_call_lists and calls_as_json: each runs an engine over the
// whole reply, building its result directly as it reads.
#include "one_shot.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "args.h"
#include "debug_text.h"
#include "errors.h"
#include "logos_parser.h"
#include "nom_parser.h"
#include "py_objects.h"
#include "py_ref.h"
#include "utf8.h"

namespace quorvex {

namespace {

using backend::nom_parser::Spacing;

constexpr std::string_view kUnsupportedEngine = "Unsupported engine: ";
constexpr std::string_view kParseError = "Parse error: ";

// The calls of the nom engine: a new list, or null with ValueError set for
// the engine's error.
PyObject* nom_calls(std::string_view source) {
  Ref calls(checked(PyList_New(0)));
  PythonBuilder builder(python_objects);
  const backend::nom_parser::grammar::EntryOutcome outcome =
      backend::nom_parser::grammar::parse(source, backend::Syntax{}, builder, calls);
  if (!outcome.failed) return calls.release();
  const backend::nom_parser::Failure failure{source.substr(outcome.failure.at), outcome.failure.code};
  std::string message(kParseError);
  backend::append_quoted(message, backend::nom_parser::error_text(failure));
  raise_text(PyExc_ValueError, message);
  return nullptr;
}

// The calls of the logos engine: a new list.
PyObject* logos_calls(std::string_view source) {
  Ref calls(checked(PyList_New(0)));
  PythonBuilder builder(python_objects);
  backend::logos_parser::reading::parse(source, builder, calls);
  return calls.release();
}

// Runs a reading that builds Python objects; a failure to create one becomes
// the internal failure, chained to its cause, and any other C++ exception its
// Python error.
template <class Reading>
PyObject* building(Reading&& reading) noexcept {
  return guarded([&] { return converting(reading); });
}

// Code-point indices of increasing byte offsets into UTF-8 text, counted in
// one pass: a character starts at every byte that is not a continuation byte.
class CodePointIndex {
 public:
  CodePointIndex(std::string_view text, bool ascii) noexcept : text_(text), ascii_(ascii) {}

  Py_ssize_t at(std::size_t offset) noexcept {
    if (ascii_) return static_cast<Py_ssize_t>(offset);
    const std::size_t bytes = offset - offset_;
    index_ += static_cast<Py_ssize_t>(bytes - backend::utf8::count_continuation_bytes(text_.data() + offset_, bytes));
    offset_ = offset;
    return index_;
  }

 private:
  std::string_view text_;
  bool ascii_;
  std::size_t offset_ = 0;  // index_ code points lie before this byte
  Py_ssize_t index_ = 0;
};

// A new (start, end, calls) tuple; takes calls over.
Ref span_tuple(Py_ssize_t start, Py_ssize_t end, Ref&& calls) {
  Ref span(checked(PyTuple_New(3)));
  // PyTuple_SetItem takes the item over, also when it fails.
  if (PyTuple_SetItem(span.get(), 0, checked(PyLong_FromSsize_t(start))) < 0 ||
      PyTuple_SetItem(span.get(), 1, checked(PyLong_FromSsize_t(end))) < 0 ||
      PyTuple_SetItem(span.get(), 2, calls.release()) < 0) {
    throw PythonError{};
  }
  return span;
}

// The call lists of the nom search in text, the UTF-8 form of source.
PyObject* call_lists(PyObject* source, std::string_view text, const backend::Syntax& syntax) {
  Ref lists(checked(PyList_New(0)));
  Ref calls(checked(PyList_New(0)));
  const Py_ssize_t length = PyUnicode_GetLength(source);
  if (length < 0) throw PythonError{};
  CodePointIndex index(text, static_cast<std::size_t>(length) == text.size());
  PythonBuilder builder(python_objects);
  backend::nom_parser::grammar::search_spans(text, syntax, builder, calls,
                                             [&](std::size_t start, std::size_t end, std::size_t) {
                                               // calls holds only this list's: the earlier ones are in lists.
                                               const Py_ssize_t first = index.at(start);
                                               Ref span = span_tuple(first, index.at(end), std::move(calls));
                                               if (PyList_Append(lists.get(), span.get()) < 0) throw PythonError{};
                                               calls = Ref(checked(PyList_New(0)));
                                             });
  return lists.release();
}

// JSON calls as a new list of (name, arguments) pairs.
Ref json_pairs(const std::vector<backend::JsonCall>& calls) {
  Ref list(checked(PyList_New(static_cast<Py_ssize_t>(calls.size()))));
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // PyList_SetItem takes the item over.
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i),
                   json_call_to_python(calls[i].name, calls[i].arguments).release());
  }
  return list;
}

// The call lists of the nom search with their calls as calls_as_json gives
// them.
PyObject* json_call_lists(PyObject* source, std::string_view text, Spacing spacing, const backend::Syntax& syntax) {
  const std::vector<backend::nom_parser::JsonCallList> found =
      backend::nom_parser::find_json_call_lists(text, spacing, syntax);
  Ref lists(checked(PyList_New(0)));
  const Py_ssize_t length = PyUnicode_GetLength(source);
  if (length < 0) throw PythonError{};
  CodePointIndex index(text, static_cast<std::size_t>(length) == text.size());
  for (const backend::nom_parser::JsonCallList& list : found) {
    const Py_ssize_t start = index.at(list.start);
    Ref span = span_tuple(start, index.at(list.end), json_pairs(list.calls));
    if (PyList_Append(lists.get(), span.get()) < 0) throw PythonError{};
  }
  return lists.release();
}

// The options that choose the form of the calls.
constexpr std::string_view kForms[] = {"model", "json"};
constexpr std::string_view kSpacings[] = {"compact", "python"};

bool spacing_option(PyObject* object, const char* function, Spacing* out) {
  std::size_t index = 0;
  if (object != nullptr && !choice_argument(object, function, "spacing", kSpacings, &index)) return false;
  *out = index == 0 ? Spacing::Compact : Spacing::Python;
  return true;
}

}  // namespace

PyObject* parse_tools(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const kNames[] = {"source", "engine"};
  PyObject* bound[2];
  if (!bind_arguments("parse_tools", kNames, 2, args, nargs, kwnames, bound)) return nullptr;
  std::string_view source;
  std::string_view engine;
  if (!text_argument(bound[0], "parse_tools", "source", &source) ||
      !text_argument(bound[1], "parse_tools", "engine", &engine)) {
    return nullptr;
  }
  if (engine == "nom") return building([&] { return nom_calls(source); });
  if (engine == "logos") return building([&] { return logos_calls(source); });
  return guarded([&]() -> PyObject* {
    std::string message(kUnsupportedEngine);
    message += engine;
    raise_text(PyExc_ValueError, message);
    return nullptr;
  });
}

PyObject* find_call_lists(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const kNames[] = {"source", "form", "spacing", "dialect", "markers"};
  constexpr Signature kSignature{"find_call_lists", kNames, 5, 1, 1};
  PyObject* bound[5] = {};
  std::string_view source;
  std::size_t form = 0;
  Spacing spacing = Spacing::Compact;
  backend::Syntax syntax;
  if (!bind_arguments(kSignature, args, nargs, kwnames, bound) ||
      !text_argument(bound[0], kSignature.function, "source", &source) ||
      (bound[1] != nullptr && !choice_argument(bound[1], kSignature.function, "form", kForms, &form)) ||
      !spacing_option(bound[2], kSignature.function, &spacing) ||
      !syntax_arguments(bound[3], bound[4], kSignature.function, &syntax)) {
    return nullptr;
  }
  if (form == 0 && bound[2] != nullptr) {
    PyErr_SetString(PyExc_ValueError, "find_call_lists() argument 'spacing' applies to form='json' only");
    return nullptr;
  }
  if (form == 0) return building([&] { return call_lists(bound[0], source, syntax); });
  return building([&] { return json_call_lists(bound[0], source, spacing, syntax); });
}

PyObject* calls_as_json(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const kNames[] = {"source", "spacing", "dialect", "markers"};
  constexpr Signature kSignature{"calls_as_json", kNames, 4, 1, 1};
  PyObject* bound[4] = {};
  std::string_view source;
  Spacing spacing = Spacing::Compact;
  backend::Syntax syntax;
  if (!bind_arguments(kSignature, args, nargs, kwnames, bound) ||
      !text_argument(bound[0], kSignature.function, "source", &source) ||
      !spacing_option(bound[1], kSignature.function, &spacing) ||
      !syntax_arguments(bound[2], bound[3], kSignature.function, &syntax)) {
    return nullptr;
  }
  return building([&] { return json_pairs(backend::nom_parser::calls_as_json(source, spacing, syntax)).release(); });
}

}  // namespace quorvex
