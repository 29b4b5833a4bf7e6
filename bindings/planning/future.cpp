#include <chrono>
#include <future>

#include <pybind11/stl.h>

#include "bindings/bindings.hpp"
#include "bindings/planning/expected.hpp"
#include "tarvox/planning/planner.hpp"

namespace tarvox::bindings {

namespace {

using Future = FutureExpectedTrajectory;

// A handle without a result slot fails as the standard library's futures do.
const Future& with_state(const Future& future) {
    if (!future.valid()) throw std::future_error(std::future_errc::no_state);
    return future;
}

// The held result, waited for with the interpreter lock held: the core fills
// the slot from its own thread without needing the lock.
const Expected<Trajectory>& result(const Future& future) { return with_state(future).get(); }

}  // namespace

void bind_future_expected_trajectory(py::module_& m) {
    py::class_<Future>(m, "FutureExpectedTrajectory", py::module_local())
        .def("get", &result)
        .def("wait", [](const Future& future) { with_state(future).wait(); })
        .def("__await__", [](const Future& future) { return Future(future); })
        .def("__next__", [](const Future& future) -> py::object {
            if (with_state(future).wait_for(std::chrono::seconds(0)) != std::future_status::ready)
                return py::none();
            py::object value = py::cast(result(future));
            PyErr_SetObject(PyExc_StopIteration, py::handle(PyExc_StopIteration)(value).ptr());
            throw py::error_already_set();
        });
}

}  // namespace tarvox::bindings
