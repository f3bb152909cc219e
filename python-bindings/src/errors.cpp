// The internal-failure exception and the mapping of C++ failures to Python.
#include "errors.h"

#include <string>

#include "py_ref.h"

namespace quorvex {

namespace {
// Null until init_errors has run; afterwards this variable keeps its own reference, which is what
// internal_error_type lends out.
PyObject* internal_error = nullptr;
}

PyObject* internal_error_type() noexcept { return internal_error; }

bool init_errors(PyObject* module) noexcept {
  // A repeated call skips creation and adds the same type object again, so handlers holding it
  // keep matching.
  if (internal_error == nullptr) {
    internal_error = PyErr_NewExceptionWithDoc(
        "quorvex_native.InternalError",
        "An internal invariant of quorvex_native broke, or a result could not be converted into Python objects.\n"
        "Derived from BaseException so that handlers for Exception do not swallow it.",
        PyExc_BaseException, nullptr);
    if (internal_error == nullptr) return false;
  }
  return PyModule_AddObjectRef(module, "InternalError", internal_error) == 0;
}

void raise_text(PyObject* type, std::string_view message) noexcept {
  Ref text(PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
  // If the message is not valid UTF-8, the decoding error stays set instead of `type`.
  if (text) PyErr_SetObject(type, text.get());
}

void raise_conversion_failure() noexcept {
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  // Fetching can yield a bare type and message; normalizing makes value an instance, which str()
  // and the cause link below need.
  PyErr_NormalizeException(&type, &value, &traceback);
  Ref cause_type(type), cause(value), cause_traceback(traceback);
  Ref description(cause ? PyObject_Str(cause.get()) : nullptr);
  if (description && PyUnicode_GetLength(description.get()) == 0) {
    // An error without a message, such as the MemoryError of an exhausted
    // heap, is described by its type.
    description = Ref(PyType_GetName(Py_TYPE(cause.get())));
  }
  // Reached when no error was pending or str() itself failed; the latter's error is dropped here.
  if (!description) {
    PyErr_Clear();
    description = Ref(PyUnicode_FromString("unknown error"));
    if (!description) return;
  }
  // A MemoryError without text gives "conversion into Python objects failed: MemoryError".
  Ref message(PyUnicode_FromFormat("conversion into Python objects failed: %U", description.get()));
  if (!message) return;
  Ref error(PyObject_CallFunctionObjArgs(internal_error, message.get(), nullptr));
  if (!error) return;
  if (cause) {
    // The fetch split the traceback from the exception, so it is put back before chaining.
    if (cause_traceback) PyException_SetTraceback(cause.get(), cause_traceback.get());
    PyException_SetCause(error.get(), cause.release());  // steals
  }
  PyErr_SetObject(internal_error, error.get());
}

void raise_current_exception() noexcept {
  try {
    // Rethrowing needs an exception in flight: outside a catch block this would terminate the
    // process.
    throw;
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    raise_text(internal_error, e.what());
  } catch (...) {
    raise_text(internal_error, "unknown internal failure");
  }
}

}  // namespace quorvex
