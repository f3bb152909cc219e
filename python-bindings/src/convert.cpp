#include "convert.h"

#include <cstdint>
#include <cstring>

#include "py_ref.h"

namespace quorvex {

namespace {

struct FixedKeys {
  PyObject* name = nullptr;
  PyObject* kwargs = nullptr;
  PyObject* tag[7] = {};  // one per ValueKind, in discriminant order
  PyObject* empty = nullptr;
};

// Created once per process (the module is single-phase and refuses a second
// interpreter) and never released: the module keeps no other state.
FixedKeys keys;

PyObject* make_text(const std::string& text) noexcept {
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// Argument names and function names repeat across calls and replies. Their
// str objects are kept in a small direct-mapped table and shared between
// results: a str is immutable, so no caller can tell, and a shared key also
// brings its cached hash to every dict it is stored in.
class NameCache {
 public:
  // A new reference to a str with the text, or null with a Python error set.
  PyObject* get(const std::string& text) noexcept {
    const std::size_t size = text.size();
    if (size == 0 || size > kMaxLength) return make_text(text);
    Slot& slot = slots_[slot_of(text)];
    if (slot.object != nullptr && slot.size == size && std::memcmp(slot.bytes, text.data(), size) == 0) {
      return Py_NewRef(slot.object);
    }
    PyObject* made = make_text(text);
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

  static std::size_t slot_of(const std::string& text) noexcept {
    // FNV-1a over the bytes: names are short, and a collision only costs a
    // new str.
    std::uint32_t hash = 2166136261u;
    for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    return (hash ^ (hash >> 15)) & (kSlots - 1);
  }

  Slot slots_[kSlots];
};

NameCache names;

PyObject* call_to_python(const backend::FunctionCall& call) noexcept;

PyObject* value_to_python(const backend::Value& value) noexcept {
  using backend::ValueKind;
  if (value.kind() == ValueKind::Empty) return Py_NewRef(keys.empty);
  Ref payload;
  switch (value.kind()) {
    case ValueKind::Bool:
      payload = Ref::borrow(value.as_bool() ? Py_True : Py_False);
      break;
    case ValueKind::Number:
      payload = Ref(PyFloat_FromDouble(value.as_number()));
      break;
    case ValueKind::String:
    case ValueKind::Identifier:
      payload = Ref(make_text(value.as_text()));
      break;
    case ValueKind::List: {
      const backend::Value::List& items = value.as_list();
      payload = Ref(PyList_New(static_cast<Py_ssize_t>(items.size())));
      if (!payload) return nullptr;
      for (std::size_t i = 0; i < items.size(); ++i) {
        PyObject* item = value_to_python(items[i]);
        // PyList_SetItem steals the item, also on failure.
        if (item == nullptr || PyList_SetItem(payload.get(), static_cast<Py_ssize_t>(i), item) < 0) return nullptr;
      }
      break;
    }
    case ValueKind::FunctionCall:
      payload = Ref(call_to_python(value.as_call()));
      break;
    case ValueKind::Empty:
      break;
  }
  if (!payload) return nullptr;
  Ref tagged(PyDict_New());
  if (!tagged || PyDict_SetItem(tagged.get(), keys.tag[static_cast<int>(value.kind())], payload.get()) < 0) {
    return nullptr;
  }
  return tagged.release();
}

PyObject* call_to_python(const backend::FunctionCall& call) noexcept {
  Ref dict(PyDict_New());
  Ref name(names.get(call.name));
  Ref kwargs(PyDict_New());
  if (!dict || !name || !kwargs) return nullptr;
  for (const auto& [key, value] : call.kwargs) {
    Ref py_key(names.get(key));
    if (!py_key) return nullptr;
    Ref py_value(value_to_python(value));
    if (!py_value || PyDict_SetItem(kwargs.get(), py_key.get(), py_value.get()) < 0) return nullptr;
  }
  if (PyDict_SetItem(dict.get(), keys.name, name.get()) < 0 ||
      PyDict_SetItem(dict.get(), keys.kwargs, kwargs.get()) < 0) {
    return nullptr;
  }
  return dict.release();
}

}  // namespace

bool init_conversion() noexcept {
  if (keys.name != nullptr) return true;
  static const char* const kTagNames[7] = {"Bool", "Number", "String", "Identifier", "Empty", "List", "FunctionCall"};
  FixedKeys made;
  made.name = PyUnicode_InternFromString("name");
  made.kwargs = PyUnicode_InternFromString("kwargs");
  bool ok = made.name != nullptr && made.kwargs != nullptr;
  for (int i = 0; i < 7 && ok; ++i) {
    made.tag[i] = PyUnicode_InternFromString(kTagNames[i]);
    ok = made.tag[i] != nullptr;
  }
  if (ok) made.empty = Py_NewRef(made.tag[static_cast<int>(backend::ValueKind::Empty)]);
  if (!ok) {
    Py_XDECREF(made.name);
    Py_XDECREF(made.kwargs);
    for (PyObject* tag : made.tag) Py_XDECREF(tag);
    return false;
  }
  keys = made;
  return true;
}

PyObject* calls_to_python(const std::vector<backend::FunctionCall>& calls) noexcept {
  Ref list(PyList_New(static_cast<Py_ssize_t>(calls.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    PyObject* item = call_to_python(calls[i]);
    if (item == nullptr || PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item) < 0) return nullptr;
  }
  return list.release();
}

}  // namespace quorvex
