// The quorvex_native module: its init entry, its functions and its names.
#include <Python.h>

#include <cstdint>

#include "errors.h"
#include "incremental_parser.h"
#include "module.h"
#include "one_shot.h"
#include "py_objects.h"
#include "py_ref.h"

static_assert(Py_LIMITED_API == 0x030B0000, "the module targets the 3.11 stable ABI");

namespace quorvex {

namespace {

PyMethodDef module_methods[] = {
    {"parse_tools", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(parse_tools)),
     METH_FASTCALL | METH_KEYWORDS, "parse_tools(source, engine)\n--\n\n"},
    // Beyond the names of __all__: the reply's call lists with their places,
    // and its calls with JSON arguments.
    {"find_call_lists", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(find_call_lists)),
     METH_FASTCALL | METH_KEYWORDS,
     "find_call_lists(source, *, form='model', spacing='compact', dialect='nom', "
     "markers=('<|python_start|>', '<|python_end|>'))\n--\n\n"},
    {"calls_as_json", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(calls_as_json)),
     METH_FASTCALL | METH_KEYWORDS,
     "calls_as_json(source, *, spacing='compact', dialect='nom', markers=('<|python_start|>', "
     "'<|python_end|>'))\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// Single-phase: one module object for the process. m_size is 0, not -1, so
// that a second interpreter calls the init entry again (instead of copying
// the first module's dict) and the entry can refuse it.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "quorvex_native", "", 0, module_methods, nullptr, nullptr, nullptr, nullptr,
};

PyObject* the_module = nullptr;
constexpr std::int64_t kMainInterpreter = 0;

PyObject* create_module() {
  Ref module(PyModule_Create(&module_def));
  if (!module) return nullptr;
  if (!init_errors(module.get()) || !init_python_form()) return nullptr;
  Ref function(PyObject_GetAttrString(module.get(), "parse_tools"));
  if (!function || !add_public(module.get(), "parse_tools", function.get())) return nullptr;
  if (!add_incremental_parser(module.get())) return nullptr;
  return module.release();
}

}  // namespace

bool add_public(PyObject* module, const char* name, PyObject* object) noexcept {
  Ref all(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
    PyErr_Clear();
    all = Ref(PyList_New(0));
    if (!all || PyModule_AddObjectRef(module, "__all__", all.get()) < 0) return false;
  }
  if (PyModule_AddObjectRef(module, name, object) < 0) return false;
  Ref text(PyUnicode_FromString(name));
  return text && PyList_Append(all.get(), text.get()) == 0;
}

}  // namespace quorvex

PyMODINIT_FUNC PyInit_quorvex_native(void) {
  using namespace quorvex;
  const std::int64_t interpreter = PyInterpreterState_GetID(PyInterpreterState_Get());
  if (interpreter < 0) return nullptr;
  // The one module object belongs to the main interpreter (its id is 0):
  // were a subinterpreter allowed to create it, the main interpreter could
  // never import the module afterwards.
  if (interpreter != kMainInterpreter) {
    PyErr_SetString(PyExc_ImportError, "quorvex_native cannot be loaded in a subinterpreter");
    return nullptr;
  }
  if (the_module != nullptr) return Py_NewRef(the_module);
  PyObject* module = guarded([] { return create_module(); });
  if (module == nullptr) return nullptr;
  the_module = Py_NewRef(module);
  return module;
}
