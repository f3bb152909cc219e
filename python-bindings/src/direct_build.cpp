#include "direct_build.h"

#include "logos_grammar.h"
#include "nom_reader.h"
#include "nom_parser.h"
#include "py_ref.h"
#include "python_builder.h"

namespace quorvex {

PyObject* nom_to_python(std::string_view text, std::string* error) {
  error->clear();
  Ref calls(PyList_New(0));
  if (!calls) return nullptr;
  try {
    PythonBuilder builder;
    backend::nom_parser::grammar::search(text, builder, calls);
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

PyObject* logos_to_python(std::string_view text) {
  Ref calls(PyList_New(0));
  if (!calls) return nullptr;
  try {
    PythonBuilder builder;
    backend::logos_parser::reading::read_calls<PythonBuilder, false>(text, builder, calls);
  } catch (const PythonError&) {
    return nullptr;
  }
  return calls.release();
}

}  // namespace quorvex
