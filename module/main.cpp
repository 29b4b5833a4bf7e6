// Entry point of the extension. PYBIND11_MODULE gives the multi-phase
// definition: PyInit_tarvox refuses interpreters other than the one the module
// was compiled for, the create slot hands back a module that is already
// initialised in this interpreter, and the exec slot runs the body once and
// turns any failure into ImportError.
#include "module/module.hpp"

PYBIND11_MODULE(tarvox, m) { tarvox::module::bind_module(m); }
