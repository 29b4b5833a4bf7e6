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

//! Whether obj is a dict (or of a dict subclass) keyed by robots whose values all
//! pass is_value, judged without converting anything.
bool is_robot_dict(py::handle obj, bool (*is_value)(py::handle));

//! The sources of the implicit conversions from a dict into MultiRobotPoint and
//! MultiRobotLinearSection (tag types, they carry no value). Their casters admit
//! only a dict keyed by robots whose values are, for points, float lists (no
//! integers: pybind11 3.1 would load them as floats), waypoints or Cartesian
//! waypoints, and for sections, sections; the conversion then calls the class
//! with the dict, and a failing call means "not convertible".
struct PointDict {};
struct SectionDict {};

}  // namespace tarvox::bindings::robot_map_detail

namespace pybind11::detail {

template <class Value>
struct type_caster<tarvox::bindings::robot_map_detail::RobotKeyedArg<Value>> {
    using Map = tarvox::points::RobotKeyedMap<Value>;
    using Type = tarvox::bindings::robot_map_detail::RobotKeyedArg<Value>;

    bool load(handle src, bool convert) {
        // pybind11 reads a dict's items as borrowed references while loading
        // them, and loading a value may run Python code (a value's __len__ or
        // __getitem__) that changes or clears the dict: a copy of our own holds
        // every key and value until the load ends. (A mapping that is not a dict
        // is read into a new dict by pybind11 already.)
        object source = reinterpret_borrow<object>(src);
        if (PyDict_Check(src.ptr()) != 0) {
            source = reinterpret_steal<object>(PyDict_Copy(src.ptr()));
            if (!source) throw error_already_set();
        }
        make_caster<Map> map;
        if (!map.load(source, convert)) return false;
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

template <>
struct type_caster<tarvox::bindings::robot_map_detail::PointDict> {
    PYBIND11_TYPE_CASTER(tarvox::bindings::robot_map_detail::PointDict, const_name("dict"));

    bool load(handle src, bool) {
        return tarvox::bindings::robot_map_detail::is_robot_dict(src, [](handle value) {
            return tarvox::bindings::is_sequence_of_floats(value) ||
                   isinstance<tarvox::Waypoint>(value) ||
                   isinstance<tarvox::CartesianWaypoint>(value);
        });
    }
    static handle cast(const tarvox::bindings::robot_map_detail::PointDict&, return_value_policy,
                       handle) {
        return none().release();
    }
};

template <>
struct type_caster<tarvox::bindings::robot_map_detail::SectionDict> {
    PYBIND11_TYPE_CASTER(tarvox::bindings::robot_map_detail::SectionDict, const_name("dict"));

    bool load(handle src, bool) {
        return tarvox::bindings::robot_map_detail::is_robot_dict(
            src, [](handle value) { return isinstance<tarvox::LinearSection>(value); });
    }
    static handle cast(const tarvox::bindings::robot_map_detail::SectionDict&, return_value_policy,
                       handle) {
        return none().release();
    }
};

}  // namespace pybind11::detail

namespace tarvox::bindings::robot_map_detail {

bool is_robot_dict(py::handle obj, bool (*is_value)(py::handle)) {
    if (!obj || PyDict_Check(obj.ptr()) == 0) return false;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(obj.ptr(), &pos, &key, &value) != 0) {
        // is_value may run the value's Python code, which may change the dict
        // and so drop its references to the key and the value: hold them.
        const auto held_key = py::reinterpret_borrow<py::object>(key);
        const auto held_value = py::reinterpret_borrow<py::object>(value);
        if (!py::isinstance<Robot>(held_key) || !is_value(held_value)) return false;
    }
    return true;
}

}  // namespace tarvox::bindings::robot_map_detail

namespace tarvox::bindings {

using robot_map_detail::RobotKeyedArg;

void bind_multi_robot_point(py::module_& m) {
    py::class_<MultiRobotPoint>(m, "MultiRobotPoint")
        .def(py::init([](const RobotKeyedArg<points::RobotPoint>& arg) {
                 return MultiRobotPoint(arg.map);
             }),
             py::arg("map"));
    py::implicitly_convertible<robot_map_detail::PointDict, MultiRobotPoint>();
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
    py::implicitly_convertible<robot_map_detail::SectionDict, MultiRobotLinearSection>();
}

}  // namespace tarvox::bindings
