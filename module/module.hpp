#pragma once

#include <pybind11/pybind11.h>

namespace tarvox::module {

namespace py = pybind11;

//! Fills a fresh module object with the whole Python surface, in its fixed order.
void bind_module(py::module_& m);

//! Guards every class registered in `m` (and its submodules) against use of an
//! instance that was never initialised, and lets it pickle at every protocol.
void guard_classes(py::module_& m);

//! The `exceptions` submodule with TarvoxError and TarvoxLoadProjectError.
void bind_exceptions_module(py::module_& m);

//! The `drivers` submodule with RobotDriverType and load_robot_driver.
void bind_drivers_module(py::module_& m);

}  // namespace tarvox::module
