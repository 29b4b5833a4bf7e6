// Throws the library's native errors across a shared-object boundary, so the
// tests can check how the tarvox module translates them.
#include <pybind11/pybind11.h>

#include <stdexcept>

#include "tarvox/error.hpp"

namespace py = pybind11;

PYBIND11_MODULE(_tarvox_testing, m) {
    m.def("throw_tarvox_error", [](const std::string& category, const std::string& message) {
        throw tarvox::TarvoxError(category, message);
    });
    m.def("throw_load_project_error", [](const std::string& category, const std::string& message) {
        throw tarvox::TarvoxLoadProjectError(category, message);
    });
    m.def("throw_runtime_error",
          [](const std::string& message) { throw std::runtime_error(message); });
}
