// Entry point of the extension. PYBIND11_MODULE gives the multi-phase
// definition: its init function refuses interpreters other than the one the
// module was compiled for, the create slot hands back a module that is already
// initialised in this interpreter, and the exec slot runs the body once and
// turns any failure into ImportError.
//
// PyInit_tarvox itself comes first and refuses sub-interpreters: the module's
// native state (the core's logger and registries, pybind11's type records) is
// per-process and bound to the main interpreter, and in CPython 3.10 the first
// thing pybind11 does there (taking the GIL through PyGILState for the main
// interpreter's thread state) deadlocks the importing thread. The rename below
// makes PYBIND11_MODULE define its init function under another name, which
// PyInit_tarvox calls once the interpreter is known to be the main one.
#include "module/module.hpp"

#define PyInit_tarvox tarvox_pybind11_init
PYBIND11_MODULE(tarvox, m) { tarvox::module::bind_module(m); }
#undef PyInit_tarvox

extern "C" PYBIND11_EXPORT PyObject* PyInit_tarvox() {
    if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
        PyErr_SetString(PyExc_ImportError,
                        "tarvox cannot be imported in a sub-interpreter: its native state is "
                        "per-process and belongs to the main interpreter");
        return nullptr;
    }
    return tarvox_pybind11_init();
}
