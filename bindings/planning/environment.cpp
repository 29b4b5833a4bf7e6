/*
 * Makes the planning Environment usable from Python: construction from one robot or a set of
 * robots with a global safety margin, and lookups of robots, waypoints, obstacles and cameras by
 * name or tag. It also covers adding and removing obstacles, refreshing the collision model, and
 * checking collisions or collision-free inverse kinematics. Each docstring is assembled at
 * registration by doc, which joins a brief line, parameter sections and a returns section. The
 * fourteen shape-specific add_obstacle overloads come from two templates, with and without a
 * leading name. pybind11 tries the overloads of a name in the order they are registered here, so
 * reordering the def calls can change which overload a call reaches.
 */
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/stl.h>

#include "bindings/motions/point_caster.hpp"

#include "bindings/bindings.hpp"
#include "tarvox/planning/environment.hpp"
#include "tarvox/scenio/scenio.hpp"

namespace tarvox::bindings {
namespace {

using Params = std::vector<std::pair<const char*, const char*>>;

// A member docstring: the brief text, then one section per parameter and the
// returns section, separated by blank lines.
std::string doc(const char* brief, const Params& params, const char* returns = nullptr) {
    // Starts from the brief text alone, so a call with no parameters and no returns text gives
    // back just the brief.
    std::string text = brief;
    // Each pair adds a section in list order; for example doc("B", {{"tag", "T"}}, "R") yields B,
    // a blank line, then Parameter ``tag``: with T on the next line indented by four spaces, a
    // blank line, then Returns: with R indented the same way.
    for (const auto& [name, description] : params) {
        text += std::string("\n\nParameter ``") + name + "``:\n    " + description;
    }
    // A null returns pointer, the default, leaves the returns section out, as for the remove and
    // update methods below.
    if (returns) text += std::string("\n\nReturns:\n    ") + returns;
    return text;
}

// Texts shared by every shape overload and placed into each of their docstrings by shape_doc.
const char* const kOrigin =
    "The initial pose of the obstacle in the environment (default is Frame::Identity())";
const char* const kColor = "The color of the obstacle in hexadecimal format (default is 000000)";
const char* const kMargin = "The safety margin around the obstacle (default is 0.0)";
const char* const kAdded = "A shared pointer to the added obstacle";

// Sections are pushed in the same order as the py::arg list of the matching template, with name
// first only when named is true, so each docstring lists parameters as the signature takes them.
std::string shape_doc(const char* brief, const char* object, bool named) {
    Params params;
    if (named) params.emplace_back("name", "The name to assign to the obstacle");
    params.emplace_back("object", object);
    params.emplace_back("origin", kOrigin);
    params.emplace_back("color", kColor);
    params.emplace_back("safety_margin", kMargin);
    // All fourteen shape overloads get the same returns text, kAdded.
    return doc(brief, params, kAdded);
}

// One unnamed add_obstacle overload per shape type; because the lambda takes a const Shape&,
// pybind11 reaches an instantiation only when the object argument converts to that shape, which
// keeps the seven of them apart.
template <class Shape>
void def_shape(py::class_<Environment, std::shared_ptr<Environment>>& cls, const char* brief,
               const char* object) {
    // The lambda forwards to the core, with color defaulting to the string 000000 and
    // safety_margin to 0.0; the margin is a float on this path, so a Python float is narrowed to
    // single precision.
    cls.def(
        "add_obstacle",
        [](Environment& env, const Shape& shape, const Frame& origin, const std::string& color,
           float margin) { return env.add_obstacle(shape, origin, color, margin); },
        py::arg("object"), frame_arg("origin"), py::arg("color") = "000000",
        py::arg("safety_margin") = 0.0, shape_doc(brief, object, false).c_str());
}

// Same as def_shape but with a leading name string; a call whose first positional argument is a
// shape object does not fit here, since pybind11's string caster rejects it.
template <class Shape>
void def_named_shape(py::class_<Environment, std::shared_ptr<Environment>>& cls, const char* brief,
                     const char* object) {
    cls.def(
        "add_obstacle",
        [](Environment& env, const std::string& name, const Shape& shape, const Frame& origin,
           const std::string& color,
           float margin) { return env.add_obstacle(name, shape, origin, color, margin); },
        py::arg("name"), py::arg("object"), frame_arg("origin"), py::arg("color") = "000000",
        py::arg("safety_margin") = 0.0, shape_doc(brief, object, true).c_str());
}

}  // namespace

// Registers the whole Environment class on the module.
void bind_environment(py::module_& m) {
    // This exact class_ type, with its shared_ptr holder, is the one that def_shape and
    // def_named_shape take by reference.
    py::class_<Environment, std::shared_ptr<Environment>> cls(m, "Environment", "");
    // Reused by both constructors so that they describe the margin alike.
    const char* const margin_text = "The global safety margin for collision checking [m]";
    // Single-robot constructor; safety_margin defaults to 0.0 and is taken as a float.
    cls.def(py::init<std::shared_ptr<Robot>, float>(), py::arg("robot"),
            py::arg("safety_margin") = 0.0,
            doc("//! Create an environment with a controllable robot !",
                {{"robot", "The robot to add to the environment"}, {"safety_margin", margin_text}})
                .c_str());
    // pybind11's set caster accepts a Python set or frozenset but not a list; the resulting
    // std::set orders the robots by pointer value, not by the order given.
    cls.def(
        py::init<const std::set<std::shared_ptr<Robot>>&, float>(), py::arg("robots"),
        py::arg("safety_margin") = 0.0,
        doc("//! Create an environment with multiple robots !",
            {{"robots", "The robots to add to the environment"}, {"safety_margin", margin_text}})
            .c_str());
    // Read and written by hand so that an empty client is None even before the
    // Scenio class is registered (it comes near the end of the module body).
    cls.def_property(
        "scenio",
        [](const Environment& env) -> py::object {
            // An empty pointer becomes None without asking pybind11 for a Scenio caster.
            if (!env.scenio) return py::none();
            return py::cast(env.scenio);
        },
        [](Environment& env, const py::object& value) {
            // None clears the client; any other object must cast to a Scenio holder, otherwise
            // pybind11 raises a cast error before the assignment and the old client stays.
            env.scenio = value.is_none() ? nullptr : value.cast<std::shared_ptr<Scenio>>();
        },
        "");
    // Exposed as a property so that writes from Python go through set_safety_margin instead of a
    // plain field.
    cls.def_property("safety_margin", &Environment::safety_margin, &Environment::set_safety_margin,
                     doc("//! Environment's global safety margin for collision checking [m] !", {},
                         "The global safety margin for collision checking [m]")
                         .c_str());
    // The default of `scenio` is no client at all: a string, which no client
    // converts from, so a call without it fails like any other non-client.
    cls.def("sync_with", &Environment::sync_with, py::arg("scenio") = "",
            "//! Sync with a Scenio instance for visualization. This will reload\n"
            "dynamic obstacles on Scenio open.");
    // The empty-name default lets a single-robot environment be queried with no argument, as the
    // docstring describes.
    cls.def(
        "get_robot", &Environment::get_robot, py::arg("name") = "",
        doc("//! Get the robot with the given name from the environment. !\n\n"
            "If there is only a single robot in the environment, the default empty name "
            "argument will return this robot. Otherwise throws an error if no robot with "
            "the name exists.",
            {{"name", "The name of the robot to retrieve"}}, "The shared pointer to a robot object")
            .c_str());
    // The tag and name lookups from here on map straight to the core methods; their results are
    // converted by pybind11's casters, with std containers handled by pybind11/stl.h included
    // above.
    cls.def("get_robot_by_tag", &Environment::get_robot_by_tag, py::arg("tag"),
            doc("//! Get the robot within the environment given a tag. If multiple\n"
                "robots have the same tag, the first one to be found is returned. !",
                {{"tag", "The tag of the robot to retrieve"}},
                "The robot with the tag, or none if no robot has the tag")
                .c_str());
    cls.def("get_robots", &Environment::get_robots,
            doc("//! Get all robots within the environment !", {},
                "The shared pointers of the robots in the environment")
                .c_str());
    cls.def(
        "get_waypoint", &Environment::get_waypoint, py::arg("name"),
        doc("//! Get the waypoint with the given name from the environment. Throws\n"
            "an error if no waypoint with the name exists. !",
            {{"name", "The name of the waypoint to retrieve"}}, "The waypoint with the given name")
            .c_str());
    cls.def("get_waypoint_by_tag", &Environment::get_waypoint_by_tag, py::arg("tag"),
            doc("//! Get a waypoint within the environment given a tag. If multiple\n"
                "waypoints have the same tag, the first one to be found is returned. !",
                {{"tag", "The tag of the waypoint to retrieve"}},
                "An optional waypoint, empty if no waypoint has the tag")
                .c_str());
    cls.def(
        "get_waypoints_by_tag", &Environment::get_waypoints_by_tag, py::arg("tag"),
        doc("//! Get all waypoints within the environment given a tag. !",
            {{"tag", "The tag of the waypoints to retrieve"}}, "The waypoints that carry the tag")
            .c_str());
    cls.def("get_waypoints", &Environment::get_waypoints,
            doc("//! Get all waypoints within the environment !\n\n"
                "Retrieves all waypoints present in the environment.",
                {}, "All waypoints in the environment")
                .c_str());
    cls.def("get_obstacle", &Environment::get_obstacle, py::arg("name"),
            doc("//! Get the obstacle with the given name from the environment. Throws\n"
                "an error if no obstacle with the name exists. !",
                {{"name", "The name of the obstacle to retrieve"}},
                "The shared pointer to the obstacle object")
                .c_str());
    cls.def("get_obstacles_by_tag", &Environment::get_obstacles_by_tag, py::arg("tag"),
            doc("//! Get all obstacles within the environment that carry the given tag.\n!",
                {{"tag", "The tag of the obstacles to retrieve"}},
                "The shared pointers to the obstacles that carry the tag")
                .c_str());
    cls.def("get_obstacles", &Environment::get_obstacles,
            doc("//! Get all obstacles within the environment !\n\n"
                "Retrieves all obstacles present in the environment.",
                {}, "All obstacles in the environment")
                .c_str());
    // Empty-string default like get_robot; per the returns text, an empty name yields a default
    // camera.
    cls.def("get_camera", &Environment::get_camera, py::arg("name") = "",
            doc("//! Get a camera from the environment !",
                {{"name",
                  "The name of the camera to retrieve (optional). An empty string "
                  "retrieves a camera without a specific name"}},
                "The camera with the given name, or a default camera if the name is empty")
                .c_str());
    cls.def("get_camera_by_tag", &Environment::get_camera_by_tag, py::arg("tag"),
            doc("//! Get the camera within the environment given a tag. If multiple\n"
                "cameras have the same tag, the first one to be found is returned. !",
                {{"tag", "The tag of the camera to retrieve"}},
                "The camera with the tag, or none if no camera has the tag")
                .c_str());
    cls.def("get_cameras_by_tag", &Environment::get_cameras_by_tag, py::arg("tag"),
            doc("//! Get all cameras within the environment that carry the given tag. !",
                {{"tag", "The tag of the cameras to retrieve"}},
                "The shared pointers to the cameras that carry the tag")
                .c_str());

    // Registered before every shape overload, so an argument that is already an Obstacle reaches
    // this one first and, per its returns text, the same object comes back.
    cls.def("add_obstacle",
            py::overload_cast<std::shared_ptr<Obstacle>>(&Environment::add_obstacle),
            py::arg("obstacle"),
            doc("//! Add an obstacle to the environment (and returns the pointer to it)\n!",
                {{"obstacle", "The obstacle to add to the environment"}},
                "The shared pointer to the added obstacle, the one that was given")
                .c_str());
    // The seven unnamed shape overloads; each passes the shape, origin, color and margin on to the
    // core.
    def_shape<Box>(cls, "//! Add a box-shaped obstacle to the environment !",
                   "The box-shaped obstacle to add");
    def_shape<Capsule>(cls, "//! Add a capsule-shaped obstacle to the environment !",
                       "The capsule-shaped obstacle to add");
    def_shape<Cylinder>(cls, "//! Add a cylinder-shaped obstacle to the environment !",
                        "The cylinder-shaped obstacle to add");
    def_shape<DepthMap>(cls, "//! Add a depth map-shaped obstacle to the environment !",
                        "The depth map-shaped obstacle to add");
    def_shape<MeshFile>(cls, "//! Add a file obstacle to the environment !",
                        "The file obstacle to add");
    def_shape<PointCloud>(cls, "//! Add a point cloud obstacle to the environment !",
                          "The point cloud obstacle to add");
    def_shape<Sphere>(cls, "//! Add a sphere-shaped obstacle to the environment !",
                      "The sphere-shaped obstacle to add");
    // The named overloads come after all unnamed ones, so in each pass a call is tried against
    // every unnamed form before any named one.
    def_named_shape<Box>(cls, "//! Add an obstacle with a name to the environment !",
                         "The obstacle to add, of a specific type such as Box or Capsule");
    def_named_shape<Capsule>(cls,
                             "//! Overload for adding an obstacle with a name and various shapes !",
                             "The obstacle to add, of a specific type such as Capsule or Convex");
    def_named_shape<Cylinder>(cls,
                              "//! Add a cylinder-shaped obstacle with a name to the environment !",
                              "The cylinder-shaped obstacle to add");
    def_named_shape<DepthMap>(
        cls, "//! Add a depth map-shaped obstacle with a name to the environment !",
        "The depth map-shaped obstacle to add");
    def_named_shape<MeshFile>(cls, "//! Add a file obstacle with a name to the environment !",
                              "The file obstacle to add");
    def_named_shape<PointCloud>(cls,
                                "//! Add a point cloud obstacle with a name to the environment !",
                                "The point cloud obstacle to add");
    def_named_shape<Sphere>(cls,
                            "//! Add a sphere-shaped obstacle with a name to the environment !",
                            "The sphere-shaped obstacle to add");

    // Removal by obstacle handle, registered ahead of the name overload, so a str argument fails
    // here and falls through to the next one.
    cls.def("remove_obstacle",
            py::overload_cast<const std::shared_ptr<Obstacle>&>(&Environment::remove_obstacle),
            py::arg("obstacle"),
            doc("//! Removes the given obstacles from the environment and from all\n"
                "collision checking. !",
                {{"obstacle", "The obstacle to remove from the environment"}})
                .c_str());
    // Removal by name drops every obstacle that carries the name, not just the first.
    cls.def("remove_obstacle", py::overload_cast<const std::string&>(&Environment::remove_obstacle),
            py::arg("name"),
            doc("//! Removes all obstacles with the given name from the environment and\n"
                "from all collision checking. !",
                {{"name", "The name of the obstacle to remove"}})
                .c_str());
    // Bound without a docstring.
    cls.def("remove_obstacles_by_tag", &Environment::remove_obstacles_by_tag, py::arg("tag"));
    // With no argument the robot is None, which reaches the core as an empty pointer; the
    // docstring says the default robot is then used.
    cls.def("update_robot", &Environment::update_robot, py::arg("robot") = py::none(),
            doc("//! Updates the given robot (or the default one if none was given) for\n"
                "the internal collision checking. !",
                {{"robot", "The robot to update the collision model for"}})
                .c_str());
    cls.def("update_fixed_obstacles", &Environment::update_fixed_obstacles,
            "//! Updates all fixed obstacles for the internal collision checking.\n"
            "This should be called after changing e.g. the position or size of an\n"
            "obstacle.");
    cls.def("update_depth_map", &Environment::update_depth_map, py::arg("obstacle"),
            doc("//! Updates the depths matrix of a given depth map obstacle for the\n"
                "internal collision checking. !",
                {{"obstacle", "The obstacle to update the depths map"}})
                .c_str());
    cls.def("update_point_cloud", &Environment::update_point_cloud, py::arg("obstacle"),
            doc("//! Updates the point cloud of a given point cloud obstacle for the\n"
                "internal collision checking. !",
                {{"obstacle", "The obstacle to update the point cloud"}})
                .c_str());
    // Static, so it is called on the class and needs no environment instance.
    cls.def_static(
        "carve_point_cloud",
        [](std::shared_ptr<Obstacle> point_cloud, const std::shared_ptr<Obstacle>& obstacle) {
            // The core may replace the handle it is given; the caller keeps its own.
            Environment::carve_point_cloud(point_cloud, obstacle);
        },
        py::arg("point_cloud"), py::arg("obstacle"),
        doc("//! Carves (subtracts) an obstacle from a point cloud. !\n\n"
            "This function removes all points of the point cloud that are in collision with "
            "the obstacle. The point cloud is modified in place; the collision model is not "
            "updated, call update_point_cloud() afterwards to use the carved cloud.",
            {{"point_cloud", "The point cloud to carve from"},
             {"obstacle", "The obstacle to carve"}})
            .c_str());
    cls.def("update_joint_position", &Environment::update_joint_position, py::arg("robot"),
            py::arg("joint_position"),
            doc("//! Updates the joint position of the given robot for the internal\n"
                "collision checking. !",
                {{"robot", "The robot to update the joint position for"},
                 {"joint_position", "The new joint position to set for the robot"}})
                .c_str());

    // Return texts shared by the six check_collision overloads: one for joint-position checks, one
    // for the Cartesian and pose checks.
    const char* const collision_returns =
        "True if the joint position is in collision, false otherwise";
    const char* const ik_returns =
        "True if a collision-free inverse kinematics exists, false otherwise";
    // First of six check_collision overloads; py::const_ picks the const member function, and the
    // forms that take a robot are registered first.
    cls.def("check_collision",
            py::overload_cast<const std::shared_ptr<Robot>&, const std::vector<double>&>(
                &Environment::check_collision, py::const_),
            py::arg("robot"), py::arg("joint_position"),
            doc("//! Check if a joint position is in collision !",
                {{"robot", "The robot to check the joint position for"},
                 {"joint_position", "The joint position to check"}},
                collision_returns)
                .c_str());
    // The same joint check without a robot argument, so a call with a single list of joint values
    // lands here.
    cls.def(
        "check_collision",
        py::overload_cast<const std::vector<double>&>(&Environment::check_collision, py::const_),
        py::arg("joint_position"),
        doc("//! Check if a joint position is in collision !",
            {{"joint_position", "The joint position to check"}}, collision_returns)
            .c_str());
    // Registered before the Frame form, so in each pass an object that could convert to both
    // CartesianWaypoint and Frame goes to this overload.
    cls.def("check_collision",
            py::overload_cast<const std::shared_ptr<Robot>&, const CartesianWaypoint&>(
                &Environment::check_collision, py::const_),
            py::arg("robot"), py::arg("waypoint"),
            doc("//! Check if there exists a collision-free inverse kinematics for the\n"
                "Cartesian position !",
                {{"robot", "The robot to check the Cartesian position for"},
                 {"waypoint", "The Cartesian position to check"}},
                ik_returns)
                .c_str());
    // reference_config defaults to None, which becomes an empty optional; a list of numbers given
    // instead is converted to a vector.
    cls.def(
        "check_collision",
        py::overload_cast<const std::shared_ptr<Robot>&, const Frame&,
                          const std::optional<std::vector<double>>&>(&Environment::check_collision,
                                                                     py::const_),
        py::arg("robot"), py::arg("tcp"), py::arg("reference_config") = py::none(),
        doc("//! Check if there exists a collision-free inverse kinematics for the\n"
            "given robot and end-effector pose !",
            {{"robot", "The robot to check the end-effector pose for"},
             {"tcp", "The end-effector pose (transformation) to check"},
             {"reference_config", "Optional reference configuration for the inverse kinematics"}},
            ik_returns)
            .c_str());
    // Robot-less counterpart of the CartesianWaypoint check above.
    cls.def("check_collision",
            py::overload_cast<const CartesianWaypoint&>(&Environment::check_collision, py::const_),
            py::arg("waypoint"),
            doc("//! Check if there exists a collision-free inverse kinematics for the\n"
                "Cartesian position !",
                {{"waypoint", "The Cartesian position to check"}}, ik_returns)
                .c_str());
    // Robot-less counterpart of the pose check, with the same None default for reference_config.
    cls.def(
        "check_collision",
        py::overload_cast<const Frame&, const std::optional<std::vector<double>>&>(
            &Environment::check_collision, py::const_),
        py::arg("tcp"), py::arg("reference_config") = py::none(),
        doc("//! Check if there exists a collision-free inverse kinematics for the\n"
            "given end-effector pose !",
            {{"tcp", "The end-effector pose (transformation) to check"},
             {"reference_config", "Optional reference configuration for the inverse kinematics"}},
            ik_returns)
            .c_str());
    // joint_position comes first and robot defaults to None, the reverse of the robot-first order
    // in check_collision; per the returns text, an empty optional means no collision-free position
    // was found, and it reaches Python as None.
    cls.def("get_collision_free_joint_position_nearby",
            &Environment::get_collision_free_joint_position_nearby, py::arg("joint_position"),
            py::arg("robot") = py::none(),
            doc("//! Calculate a collision free joint position close to the reference\n"
                "position. !",
                {{"joint_position", "The reference position"},
                 {"robot", "The robot to calculate the collision free joint position for"}},
                "An optional joint position, empty if no collision free joint position was "
                "found")
                .c_str());
}

}  // namespace tarvox::bindings
