#include <memory>
#include <vector>

#include <pybind11/stl.h>

#include "bindings/bindings.hpp"
#include "tarvox/motions/waypoint.hpp"

namespace tarvox::bindings {

namespace {

// The three-list form is built here, without the core's checks: an Element part
// as a default element has it, then copies of the three lists.
std::shared_ptr<Waypoint> make_waypoint_in_place(const std::vector<double>& position,
                                                 const std::vector<double>& velocity,
                                                 const std::vector<double>& acceleration) {
    auto waypoint = std::make_shared<Waypoint>();
    waypoint->origin = Frame::Identity();
    waypoint->position = position;
    waypoint->velocity = velocity;
    waypoint->acceleration = acceleration;
    return waypoint;
}

// The implicit conversion from a sequence of floats into Waypoint. It follows
// py::implicitly_convertible<std::vector<double>, Waypoint>() step by step, except
// for the source test: pybind11 3.1 loads a Python int as a double even with
// conversions off, while a joint list converts implicitly only when every item is
// a float. Hence this hand-written copy with its own strict test.
PyObject* waypoint_from_floats(PyObject* obj, PyTypeObject* type) {
    thread_local bool running = false;  // the conversion never re-enters itself
    if (running) return nullptr;
    running = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{running};

    if (!is_sequence_of_floats(obj)) return nullptr;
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

}  // namespace

bool is_sequence_of_floats(py::handle obj) {
    if (!obj || PySequence_Check(obj.ptr()) == 0 || PyUnicode_Check(obj.ptr()) ||
        PyBytes_Check(obj.ptr()))
        return false;
    const Py_ssize_t size = PySequence_Size(obj.ptr());
    if (size < 0) {
        PyErr_Clear();
        return false;
    }
    for (Py_ssize_t i = 0; i < size; ++i) {
        PyObject* item = PySequence_GetItem(obj.ptr(), i);
        if (item == nullptr) {
            PyErr_Clear();
            return false;
        }
        const bool is_float = PyFloat_Check(item) != 0;
        Py_DECREF(item);
        if (!is_float) return false;
    }
    return true;
}

void bind_waypoint(py::module_& m) {
    py::class_<Waypoint, Element, std::shared_ptr<Waypoint>>(
        m, "Waypoint",
        "//! A joint-space waypoint with possible position, velocity, and/or\n"
        "acceleration values. !\n\n"
        "The Waypoint class represents a point in the joint space of a robot\n"
        "with associated position, velocity, and acceleration values.")
        .def(py::init<const std::vector<double>&>(), py::arg("position"),
             "//! Construct a waypoint with given position and zero velocity and\n"
             "acceleration. !\n\n"
             "Parameter ``position``:\n"
             "    The joint position to initialize the waypoint.")
        .def(py::init<const std::vector<double>&, const std::vector<double>&>(),
             py::arg("position"), py::arg("velocity"),
             "//! Construct a waypoint with given position and velocity and zero\n"
             "acceleration. !\n\n"
             "Parameter ``position``:\n"
             "    The joint position to initialize the waypoint.\n\n"
             "Parameter ``velocity``:\n"
             "    The joint velocity to initialize the waypoint.")
        .def(py::init(&make_waypoint_in_place), py::arg("position"), py::arg("velocity"),
             py::arg("acceleration"))
        .def_readwrite("position", &Waypoint::position, "//! The joint position at the waypoint.")
        .def_readwrite("velocity", &Waypoint::velocity, "//! The joint velocity at the waypoint.")
        .def_readwrite("acceleration", &Waypoint::acceleration,
                       "//! The joint acceleration at the waypoint.")
        .def("is_within", &Waypoint::is_within, py::arg("other"))
        .def(py::pickle(
            [](const Waypoint& w) -> py::tuple {
                return py::make_tuple(w.position, w.velocity, w.acceleration);
            },
            [](const py::tuple& t) {
                // Read by position: a short tuple raises IndexError, extra items are ignored.
                auto position = t[0].cast<std::vector<double>>();
                auto velocity = t[1].cast<std::vector<double>>();
                auto acceleration = t[2].cast<std::vector<double>>();
                return make_waypoint_in_place(position, velocity, acceleration);
            }));

    // A sequence of floats where a Waypoint is taken: the one-argument constructor.
    auto* info = py::detail::get_type_info(typeid(Waypoint));
    if (info == nullptr) py::pybind11_fail("bind_waypoint: Waypoint is not registered");
    info->implicit_conversions.emplace_back(&waypoint_from_floats);
}

}  // namespace tarvox::bindings
