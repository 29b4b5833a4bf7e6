#include <map>
#include <memory>
#include <utility>

#include <pybind11/stl.h>

#include "bindings/bindings.hpp"
#include "bindings/motions/point_caster.hpp"
#include "tarvox/motions/linear_section.hpp"
#include "tarvox/motions/point.hpp"
#include "tarvox/robots/robot.hpp"

namespace tarvox::bindings::robot_map_detail {

//! The argument of the MultiRobotPoint and MultiRobotLinearSection constructors:
//! a map keyed by robot objects, loaded by pybind11's map caster (a dict, or a
//! mapping that supports item access and has items(), or a
//! collections.abc.Mapping), whose keys must all be robots.
template <class Value>
struct RobotKeyedArg {
    points::RobotKeyedMap<Value> map;
};

}  // namespace tarvox::bindings::robot_map_detail

namespace pybind11::detail {

template <class Value>
struct type_caster<tarvox::bindings::robot_map_detail::RobotKeyedArg<Value>> {
    using Map = tarvox::points::RobotKeyedMap<Value>;
    using Type = tarvox::bindings::robot_map_detail::RobotKeyedArg<Value>;

    bool load(handle src, bool convert) {
        make_caster<Map> map;
        if (!map.load(src, convert)) return false;
        Map& loaded = cast_op<Map&>(map);
        // With conversions pybind11 loads a None key as an empty robot handle,
        // which has no name to store the value under: such a key does not fit,
        // like any other key that is not a robot.
        for (const auto& entry : loaded)
            if (!entry.first) return false;
        value.map = std::move(loaded);
        return true;
    }

    // Robot is registered after MultiRobotPoint, so pybind11 would write the native
    // type name into the signature; the key is named as Python sees it instead.
    PYBIND11_TYPE_CASTER(Type, io_name("collections.abc.Mapping", "dict") + const_name("[") +
                                   const_name("tarvox.Robot") + const_name(", ") +
                                   make_caster<Value>::name + const_name("]"));
};

}  // namespace pybind11::detail

namespace tarvox::bindings {

namespace {

using robot_map_detail::RobotKeyedArg;

bool is_point_value(py::handle value) {
    return is_sequence_of_floats(value) || py::isinstance<Waypoint>(value) ||
           py::isinstance<CartesianWaypoint>(value);
}

bool is_section_value(py::handle value) { return py::isinstance<LinearSection>(value); }

// Whether obj is a dict (or of a dict subclass) keyed by robots whose values all
// pass IsValue, judged without converting anything.
template <bool (*IsValue)(py::handle)>
bool is_robot_dict(PyObject* obj) {
    if (PyDict_Check(obj) == 0) return false;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(obj, &pos, &key, &value) != 0) {
        if (!py::isinstance<Robot>(key) || !IsValue(value)) return false;
    }
    return true;
}

// The implicit conversion from a dict keyed by robots into a robot map class:
// the class is called with the dict; an error of that call means "not
// convertible". Written out (instead of py::implicitly_convertible) because the
// source test must not convert: pybind11 3.1 would load integer lists as float
// lists, and it would take any mapping, where only a dict of robots to values of
// the exact kinds converts.
template <bool (*IsValue)(py::handle)>
PyObject* from_robot_dict(PyObject* obj, PyTypeObject* type) {
    thread_local bool running = false;  // one conversion never re-enters itself
    if (running) return nullptr;
    running = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{running};

    if (!is_robot_dict<IsValue>(obj)) return nullptr;
    PyObject* args = PyTuple_Pack(1, obj);
    if (args == nullptr) {
        PyErr_Clear();
        return nullptr;
    }
    PyObject* result = PyObject_Call(reinterpret_cast<PyObject*>(type), args, nullptr);
    Py_DECREF(args);
    if (result == nullptr) PyErr_Clear();
    return result;
}

template <class T>
void add_conversion(PyObject* (*convert)(PyObject*, PyTypeObject*)) {
    auto* info = py::detail::get_type_info(typeid(T));
    if (info == nullptr) py::pybind11_fail("robot map conversion: class is not registered");
    info->implicit_conversions.emplace_back(convert);
}

}  // namespace

void bind_multi_robot_point(py::module_& m) {
    py::class_<MultiRobotPoint>(m, "MultiRobotPoint")
        .def(py::init([](const RobotKeyedArg<points::RobotPoint>& arg) {
                 return MultiRobotPoint(arg.map);
             }),
             py::arg("map"));
    add_conversion<MultiRobotPoint>(&from_robot_dict<&is_point_value>);
}

void bind_multi_robot_linear_section(py::module_& m) {
    py::class_<MultiRobotLinearSection>(
        m, "MultiRobotLinearSection",
        "//! Represents a mapping of robot arms and Cartesian section for\n"
        "either the approach to the goal or the retraction from the start.")
        .def(py::init([](const RobotKeyedArg<LinearSection>& arg) {
                 return MultiRobotLinearSection(arg.map);
             }),
             py::arg("map"));
    add_conversion<MultiRobotLinearSection>(&from_robot_dict<&is_section_value>);
}

}  // namespace tarvox::bindings
