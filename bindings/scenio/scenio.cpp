/*
 * Exposes Scenio, the client for Scenio Live, to Python together with its nested Action and Events
 * types. Events offers static builders that only return an Action, and each has a Scenio method of
 * the same name with the same arguments. Both sets draw on shared argument descriptions and the
 * doc helper, so their docstrings match. Events objects collect actions by timing and are passed
 * to run_trajectory, run_path_command, run_trajectories and run_events. Action and Events must be
 * registered before the Scenio methods that default to Events(), and an atexit hook shuts down all
 * open clients.
 */
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <pybind11/stl.h>

#include "bindings/bindings.hpp"
#include "bindings/motions/point_caster.hpp"
#include "tarvox/geometry/obstacle.hpp"
#include "tarvox/planning/camera.hpp"
#include "tarvox/planning/path_command.hpp"
#include "tarvox/planning/trajectory.hpp"
#include "tarvox/robots/robot.hpp"
#include "tarvox/scenio/scenio.hpp"

namespace tarvox::bindings {
namespace {

using Action = Scenio::Action;
using Events = Scenio::Events;
using RobotPtr = std::shared_ptr<Robot>;
using CameraPtr = std::shared_ptr<Camera>;

// A docstring: the brief, then one block per parameter and a "Returns:" block.
std::string doc(const std::string& brief,
                std::initializer_list<std::pair<const char*, const char*>> parameters,
                const char* returns = nullptr) {
    // Worked example: doc("B", {{"x", "d"}}, "r") yields B, a blank line, Parameter ``x``: with d
    // on the next line indented four spaces, a blank line, then Returns: with r indented beneath
    // it.
    std::string text = brief;
    // Parameters appear in the order given; an empty list adds nothing, as happens for
    // is_connected.
    for (const auto& [name, description] : parameters) {
        text += std::string("\n\nParameter ``") + name + "``:\n    " + description;
    }
    // A null returns, the default, leaves out the Returns block; the scene-editing methods rely on
    // this, since they pass no third argument.
    if (returns != nullptr) text += std::string("\n\nReturns:\n    ") + returns;
    return text;
}

// Argument descriptions shared by the builders and the client methods.
constexpr const char* optional_robot_joint = "Optional robot to set the joint position for.";
constexpr const char* optional_obstacle = "Optional obstacle to be set.";
constexpr const char* optional_obstacle_robot = "Optional robot associated with the obstacle.";
constexpr const char* material_text = "The material to be set.";
constexpr const char* material_robot = "Optional robot associated with the material.";
constexpr const char* path_points = "The points defining the path.";
constexpr const char* path_robot = "Optional robot associated with the path.";
constexpr const char* path_name = "Optional name for the path.";
constexpr const char* path_color = "Optional color for the path visualization.";
constexpr const char* path_stroke = "Optional stroke width for the path visualization.";
constexpr const char* path_arrow = "Optional size of arrow for end of path";
constexpr const char* io_name = "The name of the I/O signal.";
constexpr const char* io_value = "The value to be set for the I/O signal.";
constexpr const char* io_robot = "Optional robot associated with the I/O signal.";
constexpr const char* image_text = "The encoded image to be set.";
constexpr const char* image_camera = "Optional camera associated with the image.";
constexpr const char* depths_text = "The depth map data.";
constexpr const char* depths_x = "Size of the depth map along the x-axis.";
constexpr const char* depths_y = "Size of the depth map along the y-axis.";
constexpr const char* depths_camera = "Optional camera associated with the depth map.";

// The arguments of robot and camera handles: None gives an empty handle where the
// robot or camera is optional; where the action is written from the object itself,
// None does not fit (TypeError from overload resolution, nothing built or sent).
py::arg_v optional_robot() { return py::arg("robot") = py::none(); }
py::arg_v optional_camera() { return py::arg("camera") = py::none(); }
// none(false) makes pybind11 reject None for this argument before any call, and with no default
// the argument must always be given.
py::arg required_robot() { return py::arg("robot").none(false); }
py::arg required_camera() { return py::arg("camera").none(false); }

// Action gets only a class and docstring, with no constructor or methods bound, so Python obtains
// actions from the Events builders and passes them back as they are.
void bind_action(py::class_<Scenio, std::shared_ptr<Scenio>>& scenio) {
    py::class_<Action>(scenio, "Action",
                       "//! An action that can be performed in Tarvox Scenio. !\n\n"
                       "The `Action` class represents an action in Tarvox Scenio, such as\n"
                       "setting a robot's joint position, adding an obstacle, or manipulating\n"
                       "the environment. An action can contain multiple commands, allowing for\n"
                       "complex interactions in Scenio.");
}

void bind_events(py::class_<Scenio, std::shared_ptr<Scenio>>& scenio) {
    static constexpr const char* events_doc =
        "//! A container that maps a specific timing to one or multiple\n"
        "actions. The static methods of this class do not change the\n"
        "visualization in Tarvox Scenio immediately, but only return an action\n"
        "that can be executed later (e.g. alongside a trajectory). !\n\n"
        "The `Events` struct allows for scheduling actions in Tarvox Scenio at\n"
        "specific times. Static methods are provided to create various actions,\n"
        "which can be executed later.";
    // Nested in Scenio, so Python names it Scenio.Events, which matches the default text used in
    // bind_scenio.
    py::class_<Events> cls(scenio, "Events", events_doc);
    // The no-argument constructor reuses the class docstring.
    cls.def(py::init<>(), events_doc);

    // Each builder below is a static method; when robot is omitted, the None default reaches the
    // builder as an empty handle, which the docstrings say stands for the last active robot.
    cls.def_static(
        "set_joint_position", &Events::set_joint_position, py::arg("joint_position"),
        optional_robot(),
        doc("//! Returns an action that sets the joint position of the given robot,\n"
            "or the last active robot instead. !",
            {{"joint_position", "The desired joint position."}, {"robot", optional_robot_joint}},
            "The action that sets the joint position.")
            .c_str());
    cls.def_static("set_end_effector", &Events::set_end_effector, py::arg("obstacle"),
                   optional_robot(),
                   doc("//! Returns an action that sets the end-effector obstacle of the given\n"
                       "robot, or the last active robot instead. !",
                       {{"obstacle", optional_obstacle}, {"robot", optional_obstacle_robot}},
                       "The action that sets the end-effector obstacle.")
                       .c_str());
    cls.def_static("set_item", &Events::set_item, py::arg("obstacle"), optional_robot(),
                   doc("//! Returns an action that sets the item obstacle of the given robot,\n"
                       "or the last active robot instead. !",
                       {{"obstacle", optional_obstacle}, {"robot", optional_obstacle_robot}},
                       "The action that sets the item obstacle.")
                       .c_str());
    cls.def_static("set_material", &Events::set_material, py::arg("material"), optional_robot(),
                   doc("//! Returns an action that sets the material of the given robot, or\n"
                       "the last active robot instead. !",
                       {{"material", material_text}, {"robot", material_robot}},
                       "The action that sets the material.")
                       .c_str());
    cls.def_static("add_robot", &Events::add_robot, required_robot(),
                   doc("//! Returns an action that adds the given robot to the environment. !",
                       {{"robot", "The robot to be added."}}, "The action that adds the robot.")
                       .c_str());
    // The defaults are an empty name and color, a stroke of -1.0 and an arrow size of 1.0; arg_v
    // converts each to a Python value once, at definition.
    cls.def_static("add_robot_path", &Events::add_robot_path, py::arg("points"), optional_robot(),
                   py::arg("name") = "", py::arg("color") = "", py::arg("stroke") = -1.0f,
                   py::arg("arrow_size") = 1.0f,
                   doc("//! Returns an action that adds a visualization of a path for the\n"
                       "given robot. !",
                       {{"points", path_points},
                        {"robot", path_robot},
                        {"name", path_name},
                        {"color", path_color},
                        {"stroke", path_stroke},
                        {"arrow_size", path_arrow}},
                       "The action that adds the path visualization.")
                       .c_str());
    // remove_robot_path has no default for robot, so both robot and name must be passed.
    cls.def_static("remove_robot_path", &Events::remove_robot_path, py::arg("robot"),
                   py::arg("name"),
                   doc("//! Returns an action that removes a visualization of a named path for\n"
                       "the given robot. !",
                       {{"robot", "The robot associated with the path."},
                        {"name", "The name of the path to be removed."}},
                       "The action that removes the path visualization.")
                       .c_str());
    cls.def_static(
        "add_obstacle", &Events::add_obstacle, py::arg("obstacle"),
        doc("//! Returns an action that adds the given obstacle to the environment.\n!",
            {{"obstacle", "The obstacle to be added."}}, "The action that adds the obstacle.")
            .c_str());
    cls.def_static("add_waypoint", &Events::add_waypoint, py::arg("point"),
                   doc("//! Returns an action that adds the given Cartesian waypoint to the\n"
                       "environment. !",
                       {{"point", "The Cartesian waypoint to be added."}},
                       "The action that adds the waypoint.")
                       .c_str());
    // The built action targets the obstacle whose name matches that of the given obstacle.
    cls.def_static(
        "update_obstacle", &Events::update_obstacle, py::arg("obstacle"),
        doc("//! Returns an action that updates the obstacle with the same name. !",
            {{"obstacle", "The obstacle to be updated."}}, "The action that updates the obstacle.")
            .c_str());
    cls.def_static(
        "remove_obstacle", &Events::remove_obstacle, py::arg("obstacle"),
        doc("//! Returns an action that removes the given obstacle (by name) from\n"
            "the environment. !",
            {{"obstacle", "The obstacle to be removed."}}, "The action that removes the obstacle.")
            .c_str());
    // remove_obstacles_by_tag is limited to obstacles, while remove_by_tag below covers any
    // element that carries the tag.
    cls.def_static("remove_obstacles_by_tag", &Events::remove_obstacles_by_tag, py::arg("tag"),
                   doc("//! Returns an action that removes the obstacles containing the tag\n"
                       "from the environment. !",
                       {{"tag", "The tag to be removed."}}, "The action that removes the obstacle.")
                       .c_str());
    // remove_by_name acts on every element with that name, not only on obstacles.
    cls.def_static(
        "remove_by_name", &Events::remove_by_name, py::arg("name"),
        doc("//! Returns an action that removes the elements of the given name from\n"
            "the environment. !",
            {{"name", "The name to be removed."}}, "The action that removes the obstacle.")
            .c_str());
    cls.def_static("remove_by_tag", &Events::remove_by_tag, py::arg("tag"),
                   doc("//! Returns an action that removes the elements containing the tag\n"
                       "from the environment. !",
                       {{"tag", "The tag to be removed."}}, "The action that removes the obstacle.")
                       .c_str());
    // robot comes last, after name and value, so it can be left out and default to None.
    cls.def_static("set_io_signal", &Events::set_io_signal, py::arg("name"), py::arg("value"),
                   optional_robot(),
                   doc("//! Returns an action that sets an I/O signal of the given robot, or\n"
                       "the last active robot instead. !",
                       {{"name", io_name}, {"value", io_value}, {"robot", io_robot}},
                       "The action that sets the I/O signal.")
                       .c_str());
    cls.def_static("set_camera_image_encoded", &Events::set_camera_image_encoded, py::arg("image"),
                   py::arg("camera"),
                   doc("//! Returns an action that sets an image for a camera encoded as a\n"
                       "string. !",
                       {{"image", image_text}, {"camera", image_camera}},
                       "The action that sets the camera image.")
                       .c_str());
    cls.def_static(
        "set_camera_depth_map", &Events::set_camera_depth_map, py::arg("depths"), py::arg("x"),
        py::arg("y"), optional_camera(),
        doc("//! Returns an action that sets the depth map visualization of a\n"
            "camera. !",
            {{"depths", depths_text}, {"x", depths_x}, {"y", depths_y}, {"camera", depths_camera}},
            "The action that sets the camera depth map.")
            .c_str());
    // add_camera, update_camera and remove_camera all take the camera through required_camera,
    // with no default.
    cls.def_static("add_camera", &Events::add_camera, required_camera(),
                   doc("//! Returns an action that adds a camera. !",
                       {{"camera", "The camera to be added."}}, "The action that adds the camera.")
                       .c_str());
    cls.def_static(
        "update_camera", &Events::update_camera, required_camera(),
        doc("//! Returns an action that updates a camera with the same name. !",
            {{"camera", "The camera to be updated."}}, "The action that updates the camera.")
            .c_str());
    cls.def_static(
        "remove_camera", &Events::remove_camera, required_camera(),
        doc("//! Returns an action that removes a camera. !",
            {{"camera", "The camera to be removed."}}, "The action that removes the camera.")
            .c_str());

    // events[timing] = action: a copy inserted after the actions of equal timing.
    cls.def("__setitem__", [](Events& events, double timing, const Action& action) {
        // events[2.5] = action calls insert(2.5, action); an int timing such as 2 is converted to
        // a double by pybind11.
        events.insert(timing, action);
    });
}

// The scene-editing methods: each sends the action of its Events builder.
void bind_scene_editing(py::class_<Scenio, std::shared_ptr<Scenio>>& cls) {
    // Each method here takes the same arguments and defaults as the matching Events builder; their
    // docstrings have no Returns block because doc gets no third argument.
    cls.def(
        "set_joint_position", &Scenio::set_joint_position, py::arg("joint_position"),
        optional_robot(),
        doc("//! Sets the joint position of the given robot, or the last active\nrobot "
            "instead. !",
            {{"joint_position", "The desired joint position."}, {"robot", optional_robot_joint}})
            .c_str());
    cls.def("set_end_effector", &Scenio::set_end_effector, py::arg("obstacle"), optional_robot(),
            doc("//! Sets the end-effector of the given robot, or the last active robot\ninstead. "
                "!",
                {{"obstacle", optional_obstacle}, {"robot", optional_obstacle_robot}})
                .c_str());
    cls.def("set_item", &Scenio::set_item, py::arg("obstacle"), optional_robot(),
            doc("//! Sets the item obstacle of the given robot, or the last active\nrobot "
                "instead. !",
                {{"obstacle", optional_obstacle}, {"robot", optional_obstacle_robot}})
                .c_str());
    cls.def("set_material", &Scenio::set_material, py::arg("material"), optional_robot(),
            doc("//! Sets the material of the given robot, or the last active robot\ninstead. !",
                {{"material", material_text}, {"robot", material_robot}})
                .c_str());
    // Like its Events builder, add_robot refuses None for robot.
    cls.def(
        "add_robot", &Scenio::add_robot, required_robot(),
        doc("//! Adds the given robot to the environment. !", {{"robot", "The robot to be added."}})
            .c_str());
    cls.def("add_robot_path", &Scenio::add_robot_path, py::arg("points"), optional_robot(),
            py::arg("name") = "", py::arg("color") = "", py::arg("stroke") = -1.0f,
            py::arg("arrow_size") = 1.0f,
            doc("//! Adds a visualization of a path for the given robot. !",
                {{"points", path_points},
                 {"robot", path_robot},
                 {"name", path_name},
                 {"color", path_color},
                 {"stroke", path_stroke},
                 {"arrow_size", path_arrow}})
                .c_str());
    cls.def("remove_robot_path", &Scenio::remove_robot_path, py::arg("robot"), py::arg("name"),
            doc("//! Removes a named visualization of a path for the given robot. !",
                {{"robot", "The robot associated with the path."},
                 {"name", "The name of the path to be removed."}})
                .c_str());
    cls.def("add_obstacle", &Scenio::add_obstacle, py::arg("obstacle"),
            doc("//! Adds the given obstacle to the environment. !",
                {{"obstacle", "The obstacle to be added."}})
                .c_str());
    cls.def("add_waypoint", &Scenio::add_waypoint, py::arg("point"),
            doc("//! Adds the given Cartesian waypoint to the environment. !",
                {{"point", "The Cartesian waypoint to be added."}})
                .c_str());
    cls.def("update_obstacle", &Scenio::update_obstacle, py::arg("obstacle"),
            doc("//! Updates the obstacle with the same name. !",
                {{"obstacle", "The obstacle to be updated."}})
                .c_str());
    cls.def("remove_obstacle", &Scenio::remove_obstacle, py::arg("obstacle"),
            doc("//! Removes the given obstacle (by name) from the environment. !",
                {{"obstacle", "The obstacle to be removed."}})
                .c_str());
    cls.def("remove_obstacles_by_tag", &Scenio::remove_obstacles_by_tag, py::arg("tag"),
            doc("//! Removes the obstacles containing the tag from the environment. !",
                {{"tag", "The tag to be removed."}})
                .c_str());
    cls.def("remove_by_name", &Scenio::remove_by_name, py::arg("name"),
            doc("//! Removes the elements of the given name from the environment. !",
                {{"name", "The name to be removed."}})
                .c_str());
    cls.def("remove_by_tag", &Scenio::remove_by_tag, py::arg("tag"),
            doc("//! Removes the elements containing the tag from the environment. !",
                {{"tag", "The tag to be removed."}})
                .c_str());
    cls.def("set_io_signal", &Scenio::set_io_signal, py::arg("name"), py::arg("value"),
            optional_robot(),
            doc("//! Sets an I/O signal of the given robot, or the last active robot\ninstead. !",
                {{"name", io_name}, {"value", io_value}, {"robot", io_robot}})
                .c_str());
    cls.def("set_camera_image_encoded", &Scenio::set_camera_image_encoded, py::arg("image"),
            py::arg("camera"),
            doc("//! Sets an image for a camera encoded as a string. !",
                {{"image", image_text}, {"camera", image_camera}})
                .c_str());
    cls.def(
        "set_camera_depth_map", &Scenio::set_camera_depth_map, py::arg("depths"), py::arg("x"),
        py::arg("y"), optional_camera(),
        doc("//! Sets the depth map visualization of a camera. !",
            {{"depths", depths_text}, {"x", depths_x}, {"y", depths_y}, {"camera", depths_camera}})
            .c_str());
    // set_camera_point_cloud is the one method in this group with no Events builder bound above.
    cls.def("set_camera_point_cloud", &Scenio::set_camera_point_cloud, py::arg("points"),
            optional_camera(),
            doc("//! Sets the point cloud visualization of a camera. !",
                {{"points", "The point cloud data."},
                 {"camera", "Optional camera associated with the point cloud."}})
                .c_str());
    // The three camera methods at the end refuse None, as required_camera specifies.
    cls.def("add_camera", &Scenio::add_camera, required_camera(),
            doc("//! Adds a camera in Tarvox Scenio. !", {{"camera", "The camera to be added."}})
                .c_str());
    cls.def("update_camera", &Scenio::update_camera, required_camera(),
            doc("//! Updates the camera with the same name in Tarvox Scenio. !",
                {{"camera", "The camera to be updated."}})
                .c_str());
    cls.def(
        "remove_camera", &Scenio::remove_camera, required_camera(),
        doc("//! Removes a camera in Tarvox Scenio. !", {{"camera", "The camera to be removed."}})
            .c_str());
}

}  // namespace

// Registration order matters: CameraStream is added to m first, then Scenio, then Action and
// Events inside it, and only then the methods whose defaults build an Events object.
void bind_scenio(py::module_& m) {
    bind_camera_stream(m);

    py::class_<Scenio, std::shared_ptr<Scenio>> cls(m, "Scenio", "");
    bind_action(cls);
    bind_events(cls);

    static constexpr const char* events_text = "The events to be run at the specified timings.";
    static constexpr const char* loop_text = "Whether to loop the visualization forever.";
    static constexpr const char* robot_text = "Optional robot to run the trajectory for.";

    // The factory lambda builds the client with make_shared so the result matches the shared_ptr
    // holder. With the defaults it syncs automatically, connects automatically and uses a
    // connection timeout of 3.0.
    cls.def(py::init([](bool auto_sync, bool auto_connect, double timeout) {
                return std::make_shared<Scenio>(auto_sync, auto_connect, timeout);
            }),
            py::arg("auto_sync") = true, py::arg("auto_connect") = true, py::arg("timeout") = 3.0,
            doc("//! Interface Tarvox Scenio via code. Connects to Tarvox Scenio\n"
                "automatically - please make sure to enable the Scenio Live feature in\n"
                "the Tarvox Scenio settings. !",
                {{"auto_sync",
                  "Whether to sync changes of the environment to Scenio Live\n"
                  "    automatically. Only a subset of commands are supported right now,\n"
                  "    including: Environment::add_obstacle,\n"
                  "    Environment::remove_obstacle, Environment::update_joint_position,\n"
                  "    RobotArm::set_end_effector, RobotArm::set_item"},
                 {"auto_connect", "Whether to connect to Scenio Live automatically."},
                 {"timeout", "The timeout for connecting to Scenio Live."}})
                .c_str());
    // reconnect uses the same 3.0 timeout default as the constructor and returns whether it
    // succeeded.
    cls.def("reconnect", &Scenio::reconnect, py::arg("timeout") = 3.0,
            doc("//! Reconnect to Scenio Live !",
                {{"timeout", "The timeout for reconnecting to Scenio Live."}},
                "Whether the reconnection was successful.")
                .c_str());
    // port and speedup are plain member writes, so no method runs when they are assigned.
    cls.def_readwrite("port", &Scenio::port, "//! Port of the websocket connection");
    cls.def_readwrite("speedup", &Scenio::speedup,
                      "//! A factor to speed up or slow down running trajectories or events.");
    // Read-only; each access calls Scenio::is_connected, so each read gives the state at that
    // moment.
    cls.def_property_readonly("is_connected", &Scenio::is_connected,
                              doc("//! Whether the library is connected to Scenio Live !", {},
                                  "Whether the library is connected to Scenio Live.")
                                  .c_str());
    bind_scene_editing(cls);
    // run_action takes an Action from an Events builder, and its result tells whether the action
    // was sent.
    cls.def(
        "run_action", &Scenio::run_action, py::arg("action"),
        doc("//! Run the given action in Tarvox Scenio. !", {{"action", "The action to be run."}},
            "Was the action successfully sent to Scenio?")
            .c_str());
    // arg_v converts Events() to a Python object once, here, which requires Events to be
    // registered above; the third argument is the text shown for the default in signatures. Every
    // call that omits events receives that one stored object.
    cls.def("run_trajectory", &Scenio::run_trajectory, py::arg("trajectory"),
            py::arg_v("events", Events(), "Scenio.Events()"), py::arg("loop_forever") = false,
            optional_robot(),
            doc("//! Runs a trajectory for the given robot (or the last active robot)\n"
                "in Tarvox Scenio, alongside the events at the specified timings.\n"
                "Optionally, the visualization can be looped. !",
                {{"trajectory", "The trajectory to be run."},
                 {"events", events_text},
                 {"loop_forever", loop_text},
                 {"robot", robot_text}})
                .c_str());
    // run_path_command adds a required duration for the resulting trajectory; events, loop_forever
    // and robot have the same defaults as in run_trajectory.
    cls.def("run_path_command", &Scenio::run_path_command, py::arg("path_command"),
            py::arg("duration"), py::arg_v("events", Events(), "Scenio.Events()"),
            py::arg("loop_forever") = false, optional_robot(),
            doc("//! Visualize a path command for the given robot (or the last active\n"
                "robot) in Tarvox Scenio, alongside the events at the specified\n"
                "timings. Optionally, the visualization can be looped. !",
                {{"path_command", "The path command to be run."},
                 {"duration", "The duration of the resulting trajectory."},
                 {"events", events_text},
                 {"loop_forever", loop_text},
                 {"robot", robot_text}})
                .c_str());
    // run_trajectories takes no robot argument, because each trajectory comes paired with its
    // robot.
    cls.def("run_trajectories", &Scenio::run_trajectories, py::arg("trajectories"),
            py::arg_v("events", Events(), "Scenio.Events()"), py::arg("loop_forever") = false,
            doc("//! Runs multiple trajectories for different robots in parallel,\n"
                "alongside the events at the specified timings. Optionally, the\n"
                "visualization can be looped. !",
                {{"trajectories", "Pairs of trajectories per robot to be run."},
                 {"events", events_text},
                 {"loop_forever", loop_text}})
                .c_str());
    // run_events has no default for events, so the events must be given.
    cls.def("run_events", &Scenio::run_events, py::arg("events"),
            doc("//! Run the events at the specified timings in Tarvox Scenio. !",
                {{"events", events_text}})
                .c_str());
    // When robot is omitted, the None default reaches get_joint_position as an empty handle.
    cls.def("get_joint_position", &Scenio::get_joint_position, optional_robot(),
            doc("//! Get the joint position of a robot. !",
                {{"robot", "Optional robot to get the joint position for."}},
                "The joint position of the robot.")
                .c_str());
    // stream is a CameraStream value, Color or Depth, from the enum registered at the start of
    // bind_scenio.
    cls.def("get_camera_image_encoded", &Scenio::get_camera_image_encoded, py::arg("stream"),
            optional_camera(),
            doc("//! Get an image from a camera encoded as a string. !",
                {{"stream", "The type of camera stream to get."},
                 {"camera", "Optional camera to get the image from."}},
                "The encoded image from the camera.")
                .c_str());
    // reset takes only self, so its docstring is given directly rather than built with doc.
    cls.def("reset", &Scenio::reset,
            "//! Resets the environment to the state before a trajectory or events\n"
            "were run. In particular, it removes all obstacles there were added\n"
            "dynamically.");

    // Clients still open when the interpreter ends stop their I/O threads before the
    // process's static destructors run.
    py::module_::import("atexit").attr("register")(
        py::cpp_function([] { Scenio::shut_down_all(); }));
}

}  // namespace tarvox::bindings
