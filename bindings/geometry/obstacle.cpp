/*
 * Exposes Obstacle to Python with fourteen constructor overloads, one with and one without a name
 * for each of seven shapes, plus properties, cloning methods and pickling. Reading collision
 * returns views into the obstacle's shared geometry storage. Pickling instead copies the geometry,
 * so the state does not depend on the obstacle. bind_obstacle registers the class.
 * bind_obstacle_conversions lets a bare shape stand in for an Obstacle, and it needs Obstacle to
 * be registered already.
 */
#include <memory>
#include <type_traits>

#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>
#include <pybind11/typing.h>

#include "bindings/bindings.hpp"
#include "bindings/common/view.hpp"
#include "tarvox/geometry/obstacle.hpp"
#include "tarvox/robots/robot.hpp"

namespace tarvox::bindings {
namespace {

using Geometry = Obstacle::Geometry;
using CollisionObject = py::typing::Union<Box, Capsule, Convex, py::typing::List<Convex>, Cylinder,
                                          DepthMap, MeshFile, PointCloud, Sphere>;

// The shape of the obstacle as a view into the obstacle's geometry storage (see
// bindings/common/view.hpp): replacing the obstacle's geometry makes new storage,
// so an old view goes on reading the old shape instead of freed or re-typed memory.
CollisionObject get_collision(Obstacle& obstacle) {
    // The Python object of `obstacle` (already registered: it is the caller's self).
    const py::object self = py::cast(&obstacle, py::return_value_policy::reference);
    // The shared_ptr is taken once, before visiting. Every view made in this call, including each
    // element of a convex list, therefore shares this one storage object, and the views stay
    // consistent with each other.
    const std::shared_ptr<Geometry> storage = obstacle.collision.storage();
    // std::visit dispatches on the alternative the variant holds now. The result is wrapped in
    // CollisionObject so that the Python signature shows the union of shape types.
    return CollisionObject(std::visit(
        [&](auto& shape) -> py::object {
            using T = std::decay_t<decltype(shape)>;
            // ConvexVector is the only alternative handled as a container, so it maps to
            // List[Convex] in the union rather than to a single view.
            if constexpr (std::is_same_v<T, Obstacle::ConvexVector>) {
                py::list list;  // a new list on every read; its elements are views
                // Each element view refers to its own Convex inside the stored vector and keeps
                // the whole storage alive. Appending to or removing from the returned list leaves
                // the obstacle unchanged.
                for (auto& convex : shape) list.append(view_of(convex, storage, self));
                return list;
            } else {
                // Every other alternative comes back as one view into the value held by the
                // variant.
                return view_of(shape, storage, self);
            }
        },
        *storage));
}

// Unlike get_collision, this returns an independent object. py::cast of a const lvalue reference
// uses pybind11's automatic policy, which copies. The pickled state therefore shares no storage
// with the obstacle, and a ConvexVector becomes a list of copied Convex objects through stl.h.
py::object geometry_copy(const Geometry& geometry) {
    return std::visit([](const auto& shape) { return py::cast(shape); }, geometry);
}

// Registers one constructor that takes a Shape by const reference. named decides whether name
// comes first. The factory returns a shared_ptr to match the class's holder type.
template <class Shape>
void add_constructors(py::class_<Obstacle, Element, std::shared_ptr<Obstacle>>& cls, bool named) {
    if (named) {
        cls.def(
            py::init([](std::string name, const Shape& collision, const Frame& origin,
                        std::string color, float safety_margin, std::vector<std::string> tags) {
                // The name, color and tags arrive by value from pybind11's conversion and are
                // moved into the Obstacle rather than copied again.
                return std::make_shared<Obstacle>(std::move(name), collision, origin,
                                                  std::move(color), safety_margin, std::move(tags));
            }),
            py::arg("name"), py::arg("collision"), frame_arg("origin"), py::arg("color") = "000000",
            py::arg("safety_margin") = 0.0, py::arg("tags") = std::vector<std::string>{});
    } else {
        cls.def(py::init([](const Shape& collision, const Frame& origin, std::string color,
                            float safety_margin, std::vector<std::string> tags) {
                    return std::make_shared<Obstacle>(collision, origin, std::move(color),
                                                      safety_margin, std::move(tags));
                }),
                py::arg("collision"), frame_arg("origin"), py::arg("color") = "000000",
                py::arg("safety_margin") = 0.0, py::arg("tags") = std::vector<std::string>{});
    }
}

// Two fold expressions register all unnamed forms before any named form, and pybind11 tries
// overloads in registration order. Example: Obstacle("wall", Sphere(0.5), f) fails all seven
// unnamed forms, because "wall" is no shape. It then fails named Box through named Cylinder,
// PointCloud and the rest in the list order, until named Sphere matches.
template <class... Shapes>
void add_all_constructors(py::class_<Obstacle, Element, std::shared_ptr<Obstacle>>& cls) {
    (add_constructors<Shapes>(cls, false), ...);
    (add_constructors<Shapes>(cls, true), ...);
}

}  // namespace

void bind_obstacle(py::module_& m) {
    // Element must already be registered when this runs, because pybind11 looks up the base type
    // while it creates the class.
    py::class_<Obstacle, Element, std::shared_ptr<Obstacle>> cls(m, "Obstacle", "");
    add_all_constructors<Box, Capsule, Cylinder, DepthMap, MeshFile, PointCloud, Sphere>(cls);
    cls.def_readwrite(
        "color", &Obstacle::color,
        "//! The hex-string representation of the obstacle\u2019s color, without the\n"
        "leading #. !\n\n"
        "This string defines the color of the obstacle for visualization\n"
        "purposes, formatted as a hex code (e.g., \"FF5733\" for orange). */");
    // Both accessors are cpp_functions marked is_method, so each receives the obstacle as self.
    // The setter takes Geometry by value, and stl.h's variant caster converts the Python shape by
    // trying the variant's alternatives in order.
    cls.def_property("collision", py::cpp_function(&get_collision, py::is_method(cls)),
                     py::cpp_function(
                         [](Obstacle& self, Geometry geometry) {
                             // The argument is fully converted before it replaces the old geometry,
                             // so a failed assignment leaves the old one in place.
                             self.collision = std::move(geometry);
                         },
                         py::is_method(cls)),
                     "//! The object for collision checking (and/or visualization). !\n\n"
                     "This variant holds the geometric representation of the obstacle. It\n"
                     "can be any of the supported shapes, including Box, Capsule, Convex,\n"
                     "ConvexVector, Cylinder, DepthMap, PointCloud or Sphere. */");
    cls.def_readwrite("for_visual", &Obstacle::for_visual,
                      "//! Whether this obstacle is used for visualization. !\n\n"
                      "If true, the obstacle will be rendered in the environment's\n"
                      "visualization in Scenio. By default, this is set to true. */");
    cls.def_readwrite("for_collision", &Obstacle::for_collision,
                      "//! Whether this obstacle is used for collision checking. !\n\n"
                      "If true, the obstacle will be considered in collision detection\n"
                      "calculations. By default, this is set to true. */");
    // The pickle code below treats this field as a float, so a value set from Python is narrowed
    // to 32 bits.
    cls.def_readwrite("safety_margin", &Obstacle::safety_margin,
                      "//! An additional obstacle-specific safety margin for collision\n"
                      "checking (on top of the environment's global safety margin). !\n\n"
                      "This margin adds an extra buffer around the obstacle during collision\n"
                      "detection. It is specific to this obstacle and is added on top of any\n"
                      "global safety margins. */");
    // The obstacle holds its robot weakly: once the robot is gone this reads None.
    // A robot that is alive comes back as the Python object that already wraps it,
    // or as a new one of its most-derived registered class sharing the robot.
    cls.def_property_readonly(
        "robot", py::cpp_function([](const Obstacle& self) { return self.robot.lock(); },
                                  py::is_method(cls)));
    cls.def("with_origin", &Obstacle::with_origin, py::arg("origin"),
            "//! Clone the current obstacle and set the new origin. !\n\n"
            "Creates a copy of the current obstacle and updates its origin to the\n"
            "provided frame. This function is useful for creating modified versions\n"
            "of an obstacle without altering the original object.\n\n"
            "Parameter ``origin``:\n    The new pose (origin) for the cloned obstacle.\n\n"
            "Returns:\n    Obstacle A new Obstacle instance with the updated origin.");
    cls.def("with_name", &Obstacle::with_name, py::arg("name"),
            "//! Clone the current obstacle and update some parameters. !\n\n"
            "Creates a copy of the current obstacle and updates its name. This\n"
            "function is useful for creating modified versions of an obstacle\n"
            "without altering the original object.\n\n"
            "Parameter ``name``:\n    The new name for the cloned obstacle.");
    // The state is a 7-tuple: name, color, geometry, origin, for_visual, for_collision and
    // safety_margin. Both lambdas index it by position, so any change to one must be mirrored in
    // the other.
    cls.def(py::pickle(
        [](const Obstacle& o) -> py::tuple {
            // Frame(o.origin) builds a separate Frame value. safety_margin widens to double
            // exactly, and narrowing it back in setstate gives the same float, so 0.05f returns
            // bit for bit.
            return py::make_tuple(o.name, o.color, geometry_copy(o.collision.value()),
                                  Frame(o.origin), o.for_visual, o.for_collision,
                                  static_cast<double>(o.safety_margin));
        },
        [](const py::tuple& state) {
            // The object starts default-constructed, so any member that the tuple does not carry
            // keeps its default value.
            Obstacle o;
            o.name = state[0].cast<std::string>();
            o.color = state[1].cast<std::string>();
            // Each cast throws on an item of the wrong type, which aborts the unpickle before any
            // object is returned.
            o.collision = state[2].cast<Geometry>();
            o.origin = state[3].cast<Frame>();
            o.for_visual = state[4].cast<bool>();
            o.for_collision = state[5].cast<bool>();
            o.safety_margin = static_cast<float>(state[6].cast<double>());
            // The obstacle is returned by value, and pybind11 moves it into the holder of the new
            // Python object.
            return o;
        }));
}

// Lets Python pass a bare shape wherever an Obstacle is expected. pybind11 builds the Obstacle by
// calling the Obstacle type with the shape as its only argument. implicitly_convertible looks up
// the target type and fails if it is unregistered, so bind_obstacle must run first.
void bind_obstacle_conversions(py::module_&) {
    py::implicitly_convertible<Box, Obstacle>();
    py::implicitly_convertible<Capsule, Obstacle>();
    py::implicitly_convertible<Cylinder, Obstacle>();
    py::implicitly_convertible<DepthMap, Obstacle>();
    py::implicitly_convertible<MeshFile, Obstacle>();
    py::implicitly_convertible<PointCloud, Obstacle>();
    py::implicitly_convertible<Sphere, Obstacle>();
}

}  // namespace tarvox::bindings
