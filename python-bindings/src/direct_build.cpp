#include "direct_build.h"

#include <bit>
#include <cstdint>
#include <cstring>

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

namespace {

// Code-point indices of increasing byte offsets into UTF-8 text, counted in
// one pass: a character starts at every byte that is not a continuation byte.
class CodePointIndex {
 public:
  CodePointIndex(std::string_view text, bool ascii) noexcept : text_(text), ascii_(ascii) {}

  Py_ssize_t at(std::size_t offset) noexcept {
    if (ascii_) return static_cast<Py_ssize_t>(offset);
    const std::size_t from = offset_;
    std::size_t continuations = 0;
    for (; offset_ + 8 <= offset; offset_ += 8) {
      std::uint64_t word;
      std::memcpy(&word, text_.data() + offset_, 8);
      // 10xxxxxx: the high bit set and the next one clear.
      continuations += static_cast<std::size_t>(std::popcount(word & ~(word << 1) & 0x8080808080808080ULL));
    }
    for (; offset_ < offset; ++offset_) continuations += (static_cast<unsigned char>(text_[offset_]) & 0xC0) == 0x80;
    index_ += static_cast<Py_ssize_t>(offset - from - continuations);
    return index_;
  }

 private:
  std::string_view text_;
  bool ascii_;
  std::size_t offset_ = 0;  // index_ code points lie before this byte
  Py_ssize_t index_ = 0;
};

}  // namespace

PyObject* call_lists_to_python(PyObject* source, std::string_view text) {
  Ref lists(PyList_New(0));
  Ref calls(PyList_New(0));
  const Py_ssize_t length = PyUnicode_GetLength(source);
  if (!lists || !calls || length < 0) return nullptr;
  CodePointIndex index(text, static_cast<std::size_t>(length) == text.size());
  try {
    PythonBuilder builder;
    backend::nom_parser::grammar::search(text, builder, calls, [&](std::size_t start, std::size_t end, std::size_t) {
      // calls holds only the calls of this list: the earlier ones are in lists.
      if (PyList_Size(calls.get()) == 0) return;
      const Py_ssize_t first = index.at(start);
      const Py_ssize_t last = index.at(end);
      Ref span(checked(Py_BuildValue("(nnO)", first, last, calls.get())));
      if (PyList_Append(lists.get(), span.get()) < 0) throw PythonError{};
      calls = Ref(checked(PyList_New(0)));
    });
  } catch (const PythonError&) {
    return nullptr;
  }
  return lists.release();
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
