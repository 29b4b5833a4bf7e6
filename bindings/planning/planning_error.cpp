#include <string>

#include "bindings/bindings.hpp"
#include "tarvox/planning/planning_error.hpp"

namespace tarvox::bindings {

void bind_return_code(py::module_& m) {
    using utils::ReturnCode;
    py::class_<ReturnCode>(m, "ReturnCode", "//! A return code with a string description")
        .def_property_readonly(
            "code", [](const ReturnCode& r) { return r.code; }, "")
        .def_property_readonly(
            "description", [](const ReturnCode& r) { return r.description; }, "")
        .def(
            "__lt__", [](const ReturnCode& a, const ReturnCode& b) { return a < b; },
            py::is_operator(), py::arg("other"))
        .def(
            "__gt__", [](const ReturnCode& a, const ReturnCode& b) { return a > b; },
            py::is_operator(), py::arg("other"))
        .def(
            "__le__", [](const ReturnCode& a, const ReturnCode& b) { return a <= b; },
            py::is_operator(), py::arg("other"))
        .def(
            "__ge__", [](const ReturnCode& a, const ReturnCode& b) { return a >= b; },
            py::is_operator(), py::arg("other"))
        .def(
            "__eq__", [](const ReturnCode& a, const ReturnCode& b) { return a == b; },
            py::is_operator(), py::arg("other"))
        .def(
            "__ne__", [](const ReturnCode& a, const ReturnCode& b) { return a != b; },
            py::is_operator(), py::arg("other"))
        .def("__bool__", [](const ReturnCode& r) { return static_cast<bool>(r); })
        .def("__repr__", [](const ReturnCode& r) {
            return "[" + std::to_string(r.code) + "] " + r.description;
        });
}

void bind_planning_error(py::module_& m) {
    py::class_<PlanningError, utils::ReturnCode> cls(
        m, "PlanningError", "//! Represents the possible outcomes of a trajectory calculation");
    // pybind11's static properties cannot carry a docstring of their own under
    // Python 3.10 (their type has no instance dictionary, and its class-level
    // __doc__ shadows the property's), so each attribute is re-made as an
    // instance of a plain subclass of that type, which has one. Reading and the
    // refusal to assign stay pybind11's.
    py::object documented;
    // Each attribute refers to the core's own value; its docstring is a copy of
    // that value's description, read now.
    auto attribute = [&](const char* name, const PlanningError& value) {
        const std::string description = value.description;
        cls.def_readonly_static(name, &value, description.c_str());
        const py::object made = cls.attr("__dict__")[name];
        if (!documented)
            documented =
                py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type))(
                    "pybind11_documented_static_property", py::make_tuple(py::type::of(made)),
                    py::dict());
        py::object attribute = documented(made.attr("fget"), py::none(), py::none(), description);
        attribute.attr("__doc__") = description;
        cls.attr(name) = attribute;
    };
    attribute("Success", PlanningError::Success);
    attribute("Internal", PlanningError::Internal);
    attribute("NotSupported", PlanningError::NotSupported);
    attribute("MotionNotFound", PlanningError::MotionNotFound);
    attribute("WaypointRegionMismatch", PlanningError::WaypointRegionMismatch);
    attribute("DegreesOfFreedom", PlanningError::DegreesOfFreedom);
    attribute("PathNotFound", PlanningError::PathNotFound);
    attribute("InverseKinematics", PlanningError::InverseKinematics);
    attribute("JointLimitsExceeded", PlanningError::JointLimitsExceeded);
    attribute("GoalOutsideLimits", PlanningError::GoalOutsideLimits);
    attribute("Collision", PlanningError::Collision);
}

}  // namespace tarvox::bindings
