#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tarvox/motions/point.hpp"
#include "tarvox/planning/camera.hpp"

namespace tarvox {

class Robot;
struct Obstacle;
class Trajectory;
struct PathCommand;

//! The client of the Scenio visualisation application.
//!
//! The client talks to the application through the local relay server, which
//! forwards messages between the application and every library client unchanged.
//!
//! Connection
//! ----------
//! A WebSocket connection to ws://HOST:PORT/library. HOST is the loopback address
//! 127.0.0.1 unless the environment variable TARVOX_SCENIO_HOST names another host;
//! PORT is the member `port`, which starts at TARVOX_SCENIO_PORT when that is set to
//! a number (read as the relay reads it) and at the relay's default 8768 otherwise.
//! Connecting is: TCP connect, WebSocket handshake, then a ping that must be answered
//! by a pong, all within the time-out given. The ping is needed because the relay
//! accepts the handshake and then closes a library client at once while no
//! application is connected.
//!
//! The client is connected while its WebSocket is open and the relay's last notice
//! did not report zero application connections. The client does not reconnect by
//! itself; when the application comes back (a notice with one or more connections)
//! an open WebSocket counts as connected again.
//!
//! Messages
//! --------
//! Every message is one WebSocket text frame holding one JSON object (UTF-8).
//!
//! Library to application, one message per action:
//!
//!     {"key": KEY, "commands": [COMMAND, ...]}
//!     COMMAND = {"data": DATA, "target": TARGET}
//!
//! "data" is left out when the command has no payload; "target" (the name of a
//! robot or camera) is left out when the command is meant for the last active robot
//! or camera. KEY and DATA of every action are listed with the builders of Events.
//!
//! A request (get_from_action) is an action with an "id" member:
//!
//!     {"key": "get-joint-position", "id": ID, "commands": [...]}
//!
//! ID is a string unique among all clients of one relay ("<random>-<sequence>"),
//! since the relay hands every application message to every library client.
//! The application answers with
//!
//!     {"key": RESULT_KEY, "id": ID, "reply": REPLY}
//!
//! where RESULT_KEY is the request key without its leading "get-" (for example
//! "joint-position") and REPLY is any JSON value; the getters expect an object
//! whose member "value" holds the answer. A reply counts only with the ID and the
//! result key of a request that is still waiting; every other message from the
//! application is ignored.
//!
//! Playback (EVENTS is a list of {"time": TIMING, "action": ACTION} in the order
//! of the Events container, ACTION an action message as above; SPEEDUP the member
//! `speedup`; ROBOT the target as for commands):
//!
//!     {"key": "run-events", "commands": [{"data": {"events": EVENTS, "speedup": SPEEDUP}}]}
//!     {"key": "run-trajectory", "commands": [{"data": {"trajectory": TRAJECTORY,
//!         "events": EVENTS, "loop_forever": BOOL, "speedup": SPEEDUP}, "target": ROBOT}]}
//!     {"key": "run-path-command", "commands": [{"data": {"path_command": PATH_COMMAND,
//!         "duration": SECONDS, "events": EVENTS, "loop_forever": BOOL,
//!         "speedup": SPEEDUP}, "target": ROBOT}]}
//!     {"key": "run-trajectories", "commands": [{"data": {"trajectories":
//!         [{"trajectory": TRAJECTORY, "robot": ROBOT or null}, ...],
//!         "events": EVENTS, "loop_forever": BOOL, "speedup": SPEEDUP}}]}
//!
//! The relay itself sends library clients {"key": "scenio-open", "connections": N}
//! and {"key": "scenio-close", "connections": N} when an application connection
//! opens or closes, N being the number of application connections left open.
//!
//! Waiting
//! -------
//! Every wait is bounded by the client's time-out (the one given to the
//! constructor or the last reconnect): connecting, handing a message to the
//! socket, and waiting for a reply. Sending while not connected returns false at
//! once. A request that is not answered in time, or whose connection drops while
//! it waits, throws TarvoxError (category "scenio").
//!
//! The client runs its own I/O thread, which reads every incoming message; the
//! destructor closes the connection and joins it.
class Scenio {
public:
    //! What the application is to do: a wire key and an ordered list of commands.
    struct Action {
        struct Command {
            //! The payload; empty for none. Shared between copies: it never changes.
            std::shared_ptr<const nlohmann::json> data;
            //! The name of the robot or camera addressed; empty for the last active one.
            std::optional<std::string> target;
        };

        std::string key;
        std::vector<Command> commands;

        //! An action without commands, to be filled by append_command.
        explicit Action(std::string key);
        //! An action with one command holding `data` and no target.
        Action(std::string key, nlohmann::json data);

        //! Appends a command with `data`, targeted at the robot's or camera's name
        //! (no target for an empty handle).
        Action& append_command(nlohmann::json data, const std::shared_ptr<Robot>& robot);
        Action& append_command(nlohmann::json data, const std::shared_ptr<Camera>& camera);

        //! The action as a JSON message object ({"key", "commands"}).
        nlohmann::json to_json() const;
        //! The message text sent for the action.
        std::string to_message() const;
    };

    //! Actions ordered by their timing; equal timings keep their insertion order
    //! (a NaN timing sorts after every number). Its static members build the
    //! actions that the client's scene-editing methods send.
    struct Events {
        struct TimingOrder {
            bool operator()(double a, double b) const;
        };
        std::multimap<double, Action, TimingOrder> actions;

        //! Adds a copy of `action` at `timing`, after the actions of equal timing.
        void insert(double timing, const Action& action);
        //! The list of {"time", "action"} objects, in order.
        nlohmann::json to_json() const;

        //! "set-joint-position": without a robot one command with every value; with a
        //! robot one command per sub-robot, targeted at it, with its share of the
        //! values in order. Too few values for the sub-robots is a TarvoxError.
        static Action set_joint_position(const std::vector<double>& joint_position,
                                         const std::shared_ptr<Robot>& robot = nullptr);
        //! "set-end-effector": the obstacle's JSON, or null to clear.
        static Action set_end_effector(const std::optional<Obstacle>& obstacle,
                                       const std::shared_ptr<Robot>& robot = nullptr);
        //! "set-item": as set_end_effector.
        static Action set_item(const std::optional<Obstacle>& obstacle,
                               const std::shared_ptr<Robot>& robot = nullptr);
        //! "set-material": material + "Material", or "material" when empty.
        static Action set_material(const std::string& material,
                                   const std::shared_ptr<Robot>& robot = nullptr);
        //! "add-robot": the robot's own description. An empty handle is a TarvoxError.
        static Action add_robot(const std::shared_ptr<Robot>& robot);
        //! "add-robot-path": {"points", "name" (if any), "color" (if any), "stroke"
        //! (if > 0), "arrow_size" (if >= 0, else 0)}.
        static Action add_robot_path(const std::vector<std::vector<double>>& points,
                                     const std::shared_ptr<Robot>& robot = nullptr,
                                     const std::string& name = "", const std::string& color = "",
                                     float stroke = -1.0f, float arrow_size = 1.0f);
        //! "remove-robot-path": the path name.
        static Action remove_robot_path(const std::shared_ptr<Robot>& robot,
                                        const std::string& name);
        //! "add-obstacle", "update-obstacle": the obstacle's JSON; "remove-obstacle": its name.
        static Action add_obstacle(const Obstacle& obstacle);
        static Action update_obstacle(const Obstacle& obstacle);
        static Action remove_obstacle(const Obstacle& obstacle);
        //! "add-waypoint": the point's JSON, {"type": "joint" | "waypoint" |
        //! "cartesian_waypoint" | "multi_robot_point" | "region" | "cartesian_region", ...}.
        static Action add_waypoint(const PointOrRegion& point);
        //! "remove-by-tag" (both), "remove-by-name": the text.
        static Action remove_obstacles_by_tag(const std::string& tag);
        static Action remove_by_name(const std::string& name);
        static Action remove_by_tag(const std::string& tag);
        //! "set-io-signal": {"name", "value"}, value an integer or a float number.
        static Action set_io_signal(const std::string& name, std::variant<int, float> value,
                                    const std::shared_ptr<Robot>& robot = nullptr);
        //! "set-camera-image": the encoded image text.
        static Action set_camera_image_encoded(const std::string& image,
                                               const std::shared_ptr<Camera>& camera);
        //! "set-camera-depth-map": {"depths", "x", "y"}.
        static Action set_camera_depth_map(const std::vector<std::vector<double>>& depths, float x,
                                           float y,
                                           const std::shared_ptr<Camera>& camera = nullptr);
        //! "set-camera-point-cloud": {"points"}.
        static Action set_camera_point_cloud(const std::vector<double>& points,
                                             const std::shared_ptr<Camera>& camera = nullptr);
        //! "add-camera" (no target), "update-camera" and "remove-camera" (targeted at
        //! the camera): the camera's JSON. An empty handle is a TarvoxError.
        static Action add_camera(const std::shared_ptr<Camera>& camera);
        static Action update_camera(const std::shared_ptr<Camera>& camera);
        static Action remove_camera(const std::shared_ptr<Camera>& camera);
    };

    //! Connects at once when `auto_connect` is set, waiting at most `timeout` seconds;
    //! a failed connection leaves the client disconnected (see reconnect).
    explicit Scenio(bool auto_sync = true, bool auto_connect = true, double timeout = 3.0);
    ~Scenio();
    Scenio(const Scenio&) = delete;
    Scenio& operator=(const Scenio&) = delete;

    //! Whether an environment holding this client sends its changes on its own.
    bool auto_sync;
    //! The relay's port used by the next connection.
    int port;
    //! Playback speed factor sent with events and trajectories.
    double speedup{1.0};

    //! Closes the connection, if any, and connects again within `timeout` seconds.
    bool reconnect(double timeout = 3.0);
    bool is_connected() const;

    //! Sends an action; true once it is handed to the connection, false when not
    //! connected or when the connection fails meanwhile.
    bool run_action(const Action& action) const;
    bool run_events(const Events& events) const;
    bool run_trajectory(const Trajectory& trajectory, const Events& events = {},
                        bool loop_forever = false, std::shared_ptr<Robot> robot = nullptr) const;
    bool run_path_command(const PathCommand& path_command, double duration,
                          const Events& events = {}, bool loop_forever = false,
                          std::shared_ptr<Robot> robot = nullptr) const;
    bool run_trajectories(
        const std::vector<std::pair<Trajectory, std::shared_ptr<Robot>>>& trajectories,
        const Events& events = {}, bool loop_forever = false) const;

    //! Sends `action` as a request and returns the application's reply (the "reply"
    //! member of its answer). Not connected, no answer in time or a dropped
    //! connection: TarvoxError (category "scenio").
    nlohmann::json get_from_action(const Action& action, const std::string& result_key) const;

    // Scene editing: each sends the action of the Events builder of the same name.
    bool set_joint_position(const std::vector<double>& joint_position,
                            const std::shared_ptr<Robot>& robot = nullptr) const;
    bool set_end_effector(const std::optional<Obstacle>& obstacle,
                          const std::shared_ptr<Robot>& robot = nullptr) const;
    bool set_item(const std::optional<Obstacle>& obstacle,
                  const std::shared_ptr<Robot>& robot = nullptr) const;
    bool set_material(const std::string& material,
                      const std::shared_ptr<Robot>& robot = nullptr) const;
    bool add_robot(const std::shared_ptr<Robot>& robot) const;
    bool add_robot_path(const std::vector<std::vector<double>>& points,
                        const std::shared_ptr<Robot>& robot = nullptr, const std::string& name = "",
                        const std::string& color = "", float stroke = -1.0f,
                        float arrow_size = 1.0f) const;
    bool remove_robot_path(const std::shared_ptr<Robot>& robot, const std::string& name) const;
    bool add_obstacle(const Obstacle& obstacle) const;
    bool update_obstacle(const Obstacle& obstacle) const;
    bool remove_obstacle(const Obstacle& obstacle) const;
    bool add_waypoint(const PointOrRegion& point) const;
    bool remove_obstacles_by_tag(const std::string& tag) const;
    bool remove_by_name(const std::string& name) const;
    bool remove_by_tag(const std::string& tag) const;
    bool set_io_signal(const std::string& name, std::variant<int, float> value,
                       const std::shared_ptr<Robot>& robot = nullptr) const;
    bool set_camera_image_encoded(const std::string& image,
                                  const std::shared_ptr<Camera>& camera) const;
    bool set_camera_depth_map(const std::vector<std::vector<double>>& depths, float x, float y,
                              const std::shared_ptr<Camera>& camera = nullptr) const;
    bool set_camera_point_cloud(const std::vector<double>& points,
                                const std::shared_ptr<Camera>& camera = nullptr) const;
    bool add_camera(const std::shared_ptr<Camera>& camera) const;
    bool update_camera(const std::shared_ptr<Camera>& camera) const;
    bool remove_camera(const std::shared_ptr<Camera>& camera) const;

    //! Asks the application for the robot's (or the last active robot's) joint
    //! position ("get-joint-position", answered as "joint-position"). The reply must
    //! be an object whose "value" is an array of numbers; other shapes throw the
    //! JSON library's type errors, a reply without "value" a TarvoxError.
    std::vector<double> get_joint_position(const std::shared_ptr<Robot>& robot = nullptr) const;
    //! Asks for a camera image ("get-camera-color-image" for Color, else
    //! "get-camera-depth-image"); the reply's "value" must be a string.
    std::string get_camera_image_encoded(CameraStream stream,
                                         const std::shared_ptr<Camera>& camera = nullptr) const;
    //! Sends "reset".
    bool reset() const;

    //! Closes the connections of every client of this process and stops their I/O
    //! threads, for the end of the process (before static destructors run). The
    //! clients stay valid objects; they report being disconnected, send nothing and
    //! do not connect again.
    static void shut_down_all();

private:
    struct Connection;
    std::shared_ptr<Connection> connection_;
};

}  // namespace tarvox
