#include <pybind11/pybind11.h>

#include "module/module.hpp"
#include "tarvox/base/error.hpp"

namespace tarvox::module {

void bind_exceptions_module(py::module_& m) {
    auto exceptions = m.def_submodule("exceptions", "Exceptions sub-module of the Tarvox Library.");
    // Each registration puts its translator in front of the others, so the derived
    // type is tried first and a TarvoxLoadProjectError never arrives as TarvoxError.
    auto& base = py::register_exception<TarvoxError>(exceptions, "TarvoxError");
    py::register_exception<TarvoxLoadProjectError>(exceptions, "TarvoxLoadProjectError", base);
}

}  // namespace tarvox::module
