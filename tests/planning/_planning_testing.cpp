// Test-only helpers for the planning tests: planning results of every kind (the
// planner is not needed to see how they cross to Python), return codes with any
// code and description, and a stored result read without being consumed.
// Built into the testing folder of a build tree; never installed.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>
#include <vector>

#include "bindings/planning/expected.hpp"
#include "tarvox/planning/planning_error.hpp"
#include "tarvox/planning/trajectory.hpp"

namespace py = pybind11;

namespace {

tarvox::Trajectory trajectory(std::size_t dofs, const std::string& id) {
    tarvox::Trajectory t(dofs);
    t.id = id;
    return t;
}

template <class Code>
Code code(std::int32_t value, const std::string& description) {
    Code result;
    result.code = value;
    result.description = description;
    return result;
}

}  // namespace

PYBIND11_MODULE(_tarvox_planning_testing, m) {
    py::module_::import("tarvox");

    m.def("return_code", &code<tarvox::utils::ReturnCode>, py::arg("code"), py::arg("description"));
    m.def("planning_error", &code<tarvox::PlanningError>, py::arg("code"), py::arg("description"));
    m.def("plan",
          [](std::size_t dofs, const std::string& id) -> tarvox::Expected<tarvox::Trajectory> {
              return trajectory(dofs, id);
          });
    m.def("plan_many", [](std::size_t count) -> tarvox::Expected<std::vector<tarvox::Trajectory>> {
        std::vector<tarvox::Trajectory> result;
        for (std::size_t i = 0; i < count; ++i) result.push_back(trajectory(2, std::to_string(i)));
        return result;
    });
    m.def("fail", [](std::int32_t value) -> tarvox::Expected<tarvox::Trajectory> {
        for (const tarvox::PlanningError* e :
             {&tarvox::PlanningError::Success, &tarvox::PlanningError::Internal,
              &tarvox::PlanningError::PathNotFound, &tarvox::PlanningError::Collision})
            if (e->code == value) return tl::make_unexpected(*e);
        return tl::make_unexpected(code<tarvox::PlanningError>(value, "other"));
    });

    // A result stored here and handed out by constant reference: copied, never consumed.
    static tarvox::Expected<tarvox::Trajectory> stored = trajectory(3, "stored");
    static tarvox::Expected<tarvox::Trajectory> stored_error =
        tl::make_unexpected(tarvox::PlanningError::Collision);
    m.def("stored", [](bool failed) -> const tarvox::Expected<tarvox::Trajectory>& {
        return failed ? stored_error : stored;
    });
    m.def("stored_id", [] { return stored->id; });
}
