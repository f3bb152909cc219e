#include "convert.h"

#include <cstdint>
#include <cstring>

#include "errors.h"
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

PyObject* make_text(std::string_view text) noexcept {
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// Argument names and function names repeat across calls and replies. Their
// str objects are kept in a small direct-mapped table and shared between
// results: a str is immutable, so no caller can tell, and a shared key also
// brings its cached hash to every dict it is stored in.
class NameCache {
 public:
  // A new reference to a str with the text, or null with a Python error set.
  PyObject* get(std::string_view text) noexcept {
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

PyObject* call_to_python(const backend::FunctionCall& call) noexcept;

PyObject* value_to_python(const backend::Value& value) noexcept {
  using backend::ValueKind;
  switch (value.kind()) {
    case ValueKind::Bool:
      return tagged(ValueKind::Bool, Py_NewRef(value.as_bool() ? Py_True : Py_False));
    case ValueKind::Number:
      return tagged(ValueKind::Number, PyFloat_FromDouble(value.as_number()));
    case ValueKind::String:
    case ValueKind::Identifier:
      return tagged(value.kind(), make_text(value.as_text()));
    case ValueKind::Empty:
      return Py_NewRef(keys.empty);
    case ValueKind::List: {
      const backend::Value::List& items = value.as_list();
      Ref list(PyList_New(static_cast<Py_ssize_t>(items.size())));
      if (!list) return nullptr;
      for (std::size_t i = 0; i < items.size(); ++i) {
        PyObject* item = value_to_python(items[i]);
        // PyList_SetItem steals the item, also on failure.
        if (item == nullptr || PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item) < 0) return nullptr;
      }
      return tagged(ValueKind::List, list.release());
    }
    case ValueKind::FunctionCall:
      return tagged(ValueKind::FunctionCall, call_to_python(value.as_call()));
  }
  return nullptr;
}

PyObject* call_to_python(const backend::FunctionCall& call) noexcept {
  Ref kwargs(PyDict_New());
  if (!kwargs) return nullptr;
  for (const auto& [key, value] : call.kwargs) {
    Ref py_key(names.get(key));
    if (!py_key) return nullptr;
    Ref py_value(value_to_python(value));
    if (!py_value || PyDict_SetItem(kwargs.get(), py_key.get(), py_value.get()) < 0) return nullptr;
  }
  return call_dict(names.get(call.name), kwargs.release());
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

PyObject* calls_to_python(std::span<const backend::FunctionCall> calls) noexcept {
  Ref list(PyList_New(static_cast<Py_ssize_t>(calls.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    PyObject* item = call_to_python(calls[i]);
    if (item == nullptr || PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item) < 0) return nullptr;
  }
  return list.release();
}

PyObject* calls_to_python_or_raise(std::span<const backend::FunctionCall> calls) noexcept {
  PyObject* result = calls_to_python(calls);
  if (result == nullptr) raise_conversion_failure();
  return result;
}

PyObject* name_to_python(std::string_view name) noexcept { return names.get(name); }

PyObject* text_to_python(std::string_view text) noexcept { return make_text(text); }

PyObject* tagged(backend::ValueKind kind, PyObject* payload) noexcept {
  Ref owned(payload);
  if (kind == backend::ValueKind::Empty) return Py_NewRef(keys.empty);
  if (!owned) return nullptr;
  Ref dict(PyDict_New());
  if (!dict || PyDict_SetItem(dict.get(), keys.tag[static_cast<int>(kind)], owned.get()) < 0) return nullptr;
  return dict.release();
}

PyObject* call_dict(PyObject* name, PyObject* kwargs) noexcept {
  Ref owned_name(name);
  Ref owned_kwargs(kwargs);
  if (!owned_name || !owned_kwargs) return nullptr;
  Ref dict(PyDict_New());
  if (!dict || PyDict_SetItem(dict.get(), keys.name, owned_name.get()) < 0 ||
      PyDict_SetItem(dict.get(), keys.kwargs, owned_kwargs.get()) < 0) {
    return nullptr;
  }
  return dict.release();
}

}  // namespace quorvex
