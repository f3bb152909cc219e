// The IncrementalParser type: its methods, and the borrow rules that refuse a
// call into an instance that a running call is using.
#include "incremental_parser.h"

#include <new>
#include <span>
#include <string>

#include "args.h"
#include "errors.h"
#include "module.h"
#include "nom_parser.h"
#include "nom_state.h"
#include "py_objects.h"
#include "py_ref.h"

namespace quorvex {

namespace {

using backend::nom_parser::NomParserState;
using backend::nom_parser::Spacing;

struct ParserObject {
  PyObject_HEAD NomParserState* state;
  // Access to the state held by running calls: 0 none, -1 exclusive, n > 0
  // shared by n calls. Python code can run while a call holds the state (the
  // codec error handler that the conversion of a chunk with a lone surrogate
  // calls) and may call back into the same instance.
  Py_ssize_t borrows;
};

ParserObject* as_parser(PyObject* self) noexcept { return reinterpret_cast<ParserObject*>(self); }

// Exclusive access for the whole of one call.
class ExclusiveAccess {
 public:
  explicit ExclusiveAccess(ParserObject* parser) noexcept : parser_(parser) {
    if (parser_->borrows != 0) {
      PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
      parser_ = nullptr;
      return;
    }
    parser_->borrows = -1;
  }
  ExclusiveAccess(const ExclusiveAccess&) = delete;
  ExclusiveAccess& operator=(const ExclusiveAccess&) = delete;
  ~ExclusiveAccess() {
    if (parser_ != nullptr) parser_->borrows = 0;
  }
  explicit operator bool() const noexcept { return parser_ != nullptr; }

 private:
  ParserObject* parser_;
};

// Shared access for the whole of one call.
class SharedAccess {
 public:
  explicit SharedAccess(ParserObject* parser) noexcept : parser_(parser) {
    if (parser_->borrows < 0) {
      PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
      parser_ = nullptr;
      return;
    }
    ++parser_->borrows;
  }
  SharedAccess(const SharedAccess&) = delete;
  SharedAccess& operator=(const SharedAccess&) = delete;
  ~SharedAccess() {
    if (parser_ != nullptr) --parser_->borrows;
  }
  explicit operator bool() const noexcept { return parser_ != nullptr; }

 private:
  ParserObject* parser_;
};

// IncrementalParser(*, dialect="nom", markers=(start, end)): the options of
// the whole stream, by keyword only.
bool stream_options(PyObject* args, PyObject* kwargs, backend::Syntax* syntax) noexcept {
  if (args != nullptr && PyTuple_Size(args) != 0) {
    PyErr_SetString(PyExc_TypeError, "IncrementalParser() takes no positional arguments");
    return false;
  }
  PyObject* dialect = nullptr;
  PyObject* markers = nullptr;
  Py_ssize_t position = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  while (kwargs != nullptr && PyDict_Next(kwargs, &position, &key, &value)) {
    if (PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, "dialect") == 0) {
      dialect = value;
    } else if (PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, "markers") == 0) {
      markers = value;
    } else {
      PyErr_Format(PyExc_TypeError, "IncrementalParser() got an unexpected keyword argument '%S'", key);
      return false;
    }
  }
  return syntax_arguments(dialect, markers, "IncrementalParser", syntax);
}

PyObject* parser_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  backend::Syntax syntax;
  if (!stream_options(args, kwargs, &syntax)) return nullptr;
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  Ref self(alloc(type, 0));
  if (!self) return nullptr;
  ParserObject* parser = as_parser(self.get());
  parser->borrows = 0;
  // The state copies the marker texts, borrowed from the arguments.
  parser->state = new (std::nothrow) NomParserState(syntax);
  if (parser->state == nullptr) return PyErr_NoMemory();
  return self.release();
}

void parser_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  delete as_parser(self)->state;
  auto free_slot = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_slot(self);
  Py_DECREF(type);
}

// What a step returns: every call reported so far, the calls of the lists
// this step read (in the Python form or with JSON arguments), or the pieces
// of the calls as they are read.
enum class StepResult { All, Added, AddedAsJson, Deltas };

// Refuses a step once the reply has ended, until reset().
bool accepting(const NomParserState& state) noexcept {
  if (!state.ended()) return true;
  raise_text(PyExc_ValueError, backend::nom_parser::ReplyEnded().what());
  return false;
}

constexpr std::string_view kSpacings[] = {"compact", "python"};

// (index, name or None, arguments or None) for each piece of feed_deltas.
PyObject* deltas_to_python(std::span<const NomParserState::Delta> deltas) {
  return converting([&] {
    Ref list(checked(PyList_New(static_cast<Py_ssize_t>(deltas.size()))));
    for (std::size_t i = 0; i < deltas.size(); ++i) {
      const NomParserState::Delta& delta = deltas[i];
      Ref index(checked(PyLong_FromSize_t(delta.index)));
      Ref name = delta.named ? Ref(checked(name_to_python(delta.name))) : Ref::borrow(Py_None);
      Ref arguments = delta.withdrawn ? Ref::borrow(Py_None) : Ref(checked(text_to_python(delta.arguments)));
      // PyTuple_Pack takes references of its own.
      PyObject* piece = checked(PyTuple_Pack(3, index.get(), name.get(), arguments.get()));
      PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), piece);  // takes the piece over
    }
    return list.release();
  });
}

// The calls of a step of feed_json: (name, arguments) pairs from the reading.
PyObject* json_to_python(const NomParserState& state, const NomParserState::Calls& added, Spacing spacing) {
  return converting([&] {
    Ref list(checked(PyList_New(static_cast<Py_ssize_t>(added.size()))));
    const std::vector<std::string>& json = state.json();
    for (std::size_t i = 0; i < added.size(); ++i) {
      backend::JsonCall call{added[i].name, json[i]};
      backend::nom_parser::respace(call, spacing);
      PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), json_call_to_python(call.name, call.arguments).release());
    }
    return list.release();
  });
}

// The step of parse_chunk, feed, feed_json and feed_deltas: appends chunk
// (the last chunk of the reply when `final` is given true) and returns the
// calls of `result`.
PyObject* step(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, const char* method,
               StepResult result) {
  static const char* const kNames[] = {"chunk", "final", "spacing"};
  const std::size_t count = result == StepResult::All ? 1 : result == StepResult::Added ? 2 : 3;
  PyObject* bound[3] = {nullptr, nullptr, nullptr};
  if (!bind_arguments(Signature{method, kNames, count, 1, count < 2 ? count : 2}, args, nargs, kwnames, bound)) {
    return nullptr;
  }
  ParserObject* parser = as_parser(self);
  ExclusiveAccess access(parser);
  if (!access) return nullptr;
  std::string_view chunk;
  if (!text_argument(bound[0], method, "chunk", &chunk)) return nullptr;
  bool final = false;
  if (bound[1] != nullptr && !bool_argument(bound[1], method, "final", &final)) return nullptr;
  std::size_t spacing = 0;
  if (bound[2] != nullptr && !choice_argument(bound[2], method, "spacing", kSpacings, &spacing)) return nullptr;
  const Spacing chosen = spacing == 0 ? Spacing::Compact : Spacing::Python;
  NomParserState& state = *parser->state;
  if (!accepting(state)) return nullptr;
  return guarded([&]() -> PyObject* {
    switch (result) {
      case StepResult::All: (void)state.feed(chunk, final); return calls_to_python(state.reported());
      case StepResult::Added: return calls_to_python(state.feed(chunk, final));
      case StepResult::AddedAsJson: {
        const NomParserState::Calls added = state.feed_json(chunk, final);
        return json_to_python(state, added, chosen);
      }
      case StepResult::Deltas: return deltas_to_python(state.feed_deltas(chunk, final, chosen));
    }
    return nullptr;
  });
}

PyObject* parse_chunk(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return step(self, args, nargs, kwnames, "parse_chunk", StepResult::All);
}

PyObject* feed(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return step(self, args, nargs, kwnames, "feed", StepResult::Added);
}

PyObject* feed_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return step(self, args, nargs, kwnames, "feed_json", StepResult::AddedAsJson);
}

PyObject* feed_deltas(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return step(self, args, nargs, kwnames, "feed_deltas", StepResult::Deltas);
}

PyObject* take_text(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const kNames[] = {"final"};
  PyObject* bound[1];
  if (!bind_arguments("take_text", kNames, 1, 0, args, nargs, kwnames, bound)) return nullptr;
  bool final = false;
  if (bound[0] != nullptr && !bool_argument(bound[0], "take_text", "final", &final)) return nullptr;
  ParserObject* parser = as_parser(self);
  ExclusiveAccess access(parser);
  if (!access) return nullptr;
  return guarded([&]() -> PyObject* {
    NomParserState& state = *parser->state;
    // The end of the reply is its last step: what it reads is not text.
    if (final) state.finish();
    std::string text;
    state.peek_text(text);
    PyObject* taken = text_to_python(text);
    // Taken only once it is passed on: a failure here loses no text.
    if (taken != nullptr) state.take_text();
    return taken;
  });
}

PyObject* reset(PyObject* self, PyObject* /*unused*/) {
  ParserObject* parser = as_parser(self);
  ExclusiveAccess access(parser);
  if (!access) return nullptr;
  parser->state->reset();
  Py_RETURN_NONE;
}

PyObject* get_parsed_functions(PyObject* self, PyObject* /*unused*/) {
  ParserObject* parser = as_parser(self);
  SharedAccess access(parser);
  if (!access) return nullptr;
  return guarded([&]() -> PyObject* { return calls_to_python(parser->state->reported()); });
}

PyMethodDef parser_methods[] = {
    {"parse_chunk", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(parse_chunk)),
     METH_FASTCALL | METH_KEYWORDS, "parse_chunk($self, chunk)\n--\n\n"},
    {"feed", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(feed)), METH_FASTCALL | METH_KEYWORDS,
     "feed($self, chunk, final=False)\n--\n\n"},
    {"feed_json", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(feed_json)), METH_FASTCALL | METH_KEYWORDS,
     "feed_json($self, chunk, final=False, *, spacing='compact')\n--\n\n"},
    {"feed_deltas", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(feed_deltas)),
     METH_FASTCALL | METH_KEYWORDS, "feed_deltas($self, chunk, final=False, *, spacing='compact')\n--\n\n"},
    {"take_text", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(take_text)), METH_FASTCALL | METH_KEYWORDS,
     "take_text($self, final=False)\n--\n\n"},
    {"reset", reset, METH_NOARGS, "reset($self)\n--\n\n"},
    {"get_parsed_functions", get_parsed_functions, METH_NOARGS, "get_parsed_functions($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot parser_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(parser_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(parser_dealloc)},
    {Py_tp_methods, parser_methods},
    {Py_tp_doc,
     const_cast<char*>("IncrementalParser(*, dialect='nom', markers=('<|python_start|>', '<|python_end|>'))\n--\n\n")},
    {0, nullptr},
};

// The module prefix gives the class its __module__; without it the
// interpreter warns on every import that the type has none.
PyType_Spec parser_spec = {
    "quorvex_native.IncrementalParser",
    static_cast<int>(sizeof(ParserObject)),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
    parser_slots,
};

}  // namespace

bool add_incremental_parser(PyObject* module) noexcept {
  Ref type(PyType_FromSpec(&parser_spec));
  return type && add_public(module, "IncrementalParser", type.get());
}

}  // namespace quorvex
