// The Python objects of the form: the fixed keys, the cache of names, and
// the conversion of results of the call model.
#include "py_objects.h"

#include <cstdint>
#include <cstring>

#include "errors.h"
#include "model_walk.h"

namespace quorvex {

PyObject* form_keys[backend::kFormKeyCount] = {};
PyObjects python_objects;

namespace {

// Argument names and function names repeat across calls and replies. Their
// str objects are kept in a small direct-mapped table and shared between
// results: a str is immutable, so no caller can tell, and a shared key also
// brings its cached hash to every dict it is stored in.
class NameCache {
 public:
  // A new reference to a str with the text, or null with a Python error set.
  PyObject* get(std::string_view text) noexcept {
    const std::size_t size = text.size();
    if (size == 0 || size > kMaxLength) return text_to_python(text);
    Slot& slot = slots_[slot_of(text)];
    if (slot.object != nullptr && slot.size == size && std::memcmp(slot.bytes, text.data(), size) == 0) {
      return Py_NewRef(slot.object);
    }
    PyObject* made = text_to_python(text);
    if (made == nullptr) return nullptr;
    PyObject* evicted = slot.object;
    slot.object = Py_NewRef(made);
    Py_XDECREF(evicted);
    slot.size = static_cast<std::uint8_t>(size);
    std::memcpy(slot.bytes, text.data(), size);
    return made;
  }

 private:
  static constexpr std::size_t kMaxLength = 31;
  static constexpr std::size_t kSlots = 1024;

  struct Slot {
    PyObject* object = nullptr;
    std::uint8_t size = 0;
    char bytes[kMaxLength];
  };

  static std::size_t slot_of(std::string_view text) noexcept {
    // FNV-1a over the bytes: names are short, and a collision only costs a
    // new str.
    std::uint32_t hash = 2166136261u;
    for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    return (hash ^ (hash >> 15)) & (kSlots - 1);
  }

  Slot slots_[kSlots];
};

NameCache names;

}  // namespace

PyObject* name_to_python(std::string_view name) noexcept { return names.get(name); }

bool init_python_form() noexcept {
  if (form_keys[0] != nullptr) return true;
  PyObject* made[backend::kFormKeyCount] = {};
  for (std::size_t i = 0; i < backend::kFormKeyCount; ++i) {
    const std::string_view key = backend::form_key_text(static_cast<backend::FormKey>(i));
    made[i] = PyUnicode_FromStringAndSize(key.data(), static_cast<Py_ssize_t>(key.size()));
    if (made[i] != nullptr) PyUnicode_InternInPlace(&made[i]);
    if (made[i] == nullptr) {
      for (PyObject* key_object : made) Py_XDECREF(key_object);
      return false;
    }
  }
  std::memcpy(form_keys, made, sizeof made);
  return true;
}

Ref json_call_to_python(std::string_view name, std::string_view arguments) {
  Ref pair(checked(PyTuple_New(2)));
  // PyTuple_SetItem takes the item over, also when it fails.
  if (PyTuple_SetItem(pair.get(), 0, checked(name_to_python(name))) < 0 ||
      PyTuple_SetItem(pair.get(), 1, checked(text_to_python(arguments))) < 0) {
    throw PythonError{};
  }
  return pair;
}

PyObject* calls_to_python(const backend::nom_parser::NomParserState::Calls& calls) {
  return converting([&] {
    Ref list(checked(PyList_New(static_cast<Py_ssize_t>(0))));
    PythonBuilder builder(python_objects);
    backend::add_calls(calls, builder, list);
    return list.release();
  });
}

}  // namespace quorvex
