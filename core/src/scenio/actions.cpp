// The Scenio actions: what each builder puts on the wire.
#include <cmath>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "tarvox/base/error.hpp"
#include "tarvox/geometry/obstacle.hpp"
#include "tarvox/io/json.hpp"
#include "tarvox/robots/robot.hpp"
#include "tarvox/scenio/scenio.hpp"

namespace tarvox {
namespace {

using json = nlohmann::json;
using Action = Scenio::Action;
using Events = Scenio::Events;

// Error category used for every exception the action builders throw.
constexpr const char* category = "scenio";

// Builds the array element by element, so an empty vector still gives an empty JSON array, and
// each value is stored as a JSON float.
json float_array(const std::vector<double>& values) {
    json array = json::array();
    for (double value : values) array.push_back(value);
    return array;
}

// Nested form of float_array: a two-row input becomes [[a,b,c],[d,e,f]]. Rows of unequal length
// are kept as they are.
json float_rows(const std::vector<std::vector<double>>& rows) {
    json array = json::array();
    for (const auto& row : rows) array.push_back(float_array(row));
    return array;
}

// An absent obstacle becomes JSON null. The command still carries a data member, whose value is
// null, rather than leaving it out.
json obstacle_json(const std::optional<Obstacle>& obstacle) {
    return obstacle ? json(*obstacle) : json(nullptr);
}

// Throws on a null camera before anything is serialised. The builder name only labels the message,
// e.g. "add_camera needs a camera".
json camera_json(const std::shared_ptr<Camera>& camera, const char* builder) {
    if (!camera) throw TarvoxError(category, std::string(builder) + " needs a camera");
    json data;
    to_json(data, *camera);
    return data;
}

}  // namespace

// An action with no commands; the builders add them with append_command.
Action::Action(std::string key) : key(std::move(key)) {}

// A single command with no target. The payload is held through a shared pointer to const JSON, so
// copies of the action share it instead of duplicating it.
Action::Action(std::string key, json data) : key(std::move(key)) {
    commands.push_back({std::make_shared<const json>(std::move(data)), std::nullopt});
}

// A null robot leaves the command without a target; otherwise the robot's name is the target.
// Returns the action so calls can be chained.
Action& Action::append_command(json data, const std::shared_ptr<Robot>& robot) {
    commands.push_back({std::make_shared<const json>(std::move(data)),
                        robot ? std::optional<std::string>(robot->name) : std::nullopt});
    return *this;
}

// Camera counterpart of the robot overload: the command is targeted by the camera's name, or
// untargeted for a null camera.
Action& Action::append_command(json data, const std::shared_ptr<Camera>& camera) {
    commands.push_back({std::make_shared<const json>(std::move(data)),
                        camera ? std::optional<std::string>(camera->name) : std::nullopt});
    return *this;
}

// Each command becomes an object with only the members it has. Data is left out when its pointer
// is empty and target when there is none, e.g.
// {"key":"remove-by-name","commands":[{"data":"box"}]}.
json Action::to_json() const {
    json list = json::array();
    for (const auto& command : commands) {
        json entry = json::object();
        if (command.data) entry["data"] = *command.data;
        if (command.target) entry["target"] = *command.target;
        list.push_back(std::move(entry));
    }
    return {{"key", key}, {"commands", std::move(list)}};
}

// Compact single-line dump of to_json; this text is what the client sends.
std::string Action::to_message() const { return to_json().dump(); }

// Orders NaN after every number. For example, 1 before NaN is true, NaN before 1 is false, and two
// NaNs are equivalent, so NaN timings collect at the end without breaking the multimap's ordering.
bool Events::TimingOrder::operator()(double a, double b) const {
    return a < b || (!std::isnan(a) && std::isnan(b));
}

// The action is copied into the map, so later changes to the caller's action do not reach these
// events.
void Events::insert(double timing, const Action& action) {
    // A multimap inserts after the entries of an equal key.
    actions.emplace(timing, action);
}

// Lists the events in timing order, each as {"time": t, "action": {...}}. With nlohmann a NaN time
// is dumped as null.
json Events::to_json() const {
    json list = json::array();
    for (const auto& [timing, action] : actions) {
        list.push_back({{"time", timing}, {"action", action.to_json()}});
    }
    return list;
}

// Without a robot, the whole vector goes as one untargeted command. With a robot, it is cut into
// consecutive slices, one per sub-robot in next_sub_robot order, each targeted at that sub-robot.
// For sub-robots with 6 and 1 degrees of freedom, values 0–5 go to the first and value 6 to the
// second; any values past the total are not sent.
Action Events::set_joint_position(const std::vector<double>& joint_position,
                                  const std::shared_ptr<Robot>& robot) {
    if (!robot) return Action("set-joint-position", float_array(joint_position));
    Action action("set-joint-position");
    std::size_t offset = 0;
    for (auto sub = robot->next_sub_robot(nullptr); sub; sub = robot->next_sub_robot(sub)) {
        const std::size_t n = sub->get_degrees_of_freedom();
        // Checked before slicing so the iterator range never runs past the end. For example, 6
        // values for sub-robots of 6 and 1 degrees of freedom fail at the second, which needs 7.
        if (joint_position.size() < offset + n) {
            throw TarvoxError(
                category, "set_joint_position: " + std::to_string(joint_position.size()) +
                              " values are too few for robot '" + robot->name +
                              "', whose sub-robots need at least " + std::to_string(offset + n));
        }
        action.append_command(
            float_array({joint_position.begin() + static_cast<std::ptrdiff_t>(offset),
                         joint_position.begin() + static_cast<std::ptrdiff_t>(offset + n)}),
            sub);
        offset += n;
    }
    return action;
}

Action Events::set_end_effector(const std::optional<Obstacle>& obstacle,
                                const std::shared_ptr<Robot>& robot) {
    Action action("set-end-effector");
    action.append_command(obstacle_json(obstacle), robot);
    return action;
}

Action Events::set_item(const std::optional<Obstacle>& obstacle,
                        const std::shared_ptr<Robot>& robot) {
    Action action("set-item");
    action.append_command(obstacle_json(obstacle), robot);
    return action;
}

Action Events::set_material(const std::string& material, const std::shared_ptr<Robot>& robot) {
    Action action("set-material");
    // An empty name sends "material"; otherwise the suffix is appended, so "steel" becomes
    // "steelMaterial".
    action.append_command(material.empty() ? std::string("material") : material + "Material",
                          robot);
    return action;
}

// Throws on a null robot. The payload is whatever Robot::to_json writes, sent as one untargeted
// command.
Action Events::add_robot(const std::shared_ptr<Robot>& robot) {
    if (!robot) throw TarvoxError(category, "add_robot needs a robot");
    json description;  // null; the robot fills it
    robot->to_json(description);
    return Action("add-robot", std::move(description));
}

Action Events::add_robot_path(const std::vector<std::vector<double>>& points,
                              const std::shared_ptr<Robot>& robot, const std::string& name,
                              const std::string& color, float stroke, float arrow_size) {
    // Optional members are written only when set. An empty name or colour, or a stroke that is
    // zero, negative or NaN, is left out.
    json data = {{"points", float_rows(points)}};
    if (!name.empty()) data["name"] = name;
    if (!color.empty()) data["color"] = color;
    if (stroke > 0.0f) data["stroke"] = static_cast<double>(stroke);
    // The arrow size is always present; a negative or NaN size is sent as 0.
    data["arrow_size"] = arrow_size >= 0.0f ? static_cast<double>(arrow_size) : 0.0;
    Action action("add-robot-path");
    action.append_command(std::move(data), robot);
    return action;
}

Action Events::remove_robot_path(const std::shared_ptr<Robot>& robot, const std::string& name) {
    Action action("remove-robot-path");
    // The path is identified by name alone, sent as a bare JSON string, which is empty when no
    // name is given.
    action.append_command(name, robot);
    return action;
}

// Add and update send the same full obstacle description; only the key differs.
Action Events::add_obstacle(const Obstacle& obstacle) {
    return Action("add-obstacle", json(obstacle));
}

Action Events::update_obstacle(const Obstacle& obstacle) {
    return Action("update-obstacle", json(obstacle));
}

// Removal sends only the obstacle's name, as a bare string.
Action Events::remove_obstacle(const Obstacle& obstacle) {
    return Action("remove-obstacle", obstacle.name);
}

// Produces exactly the same message as remove_by_tag.
Action Events::remove_obstacles_by_tag(const std::string& tag) { return remove_by_tag(tag); }

Action Events::remove_by_name(const std::string& name) { return Action("remove-by-name", name); }

Action Events::remove_by_tag(const std::string& tag) { return Action("remove-by-tag", tag); }

Action Events::set_io_signal(const std::string& name, std::variant<int, float> value,
                             const std::shared_ptr<Robot>& robot) {
    json data = {{"name", name}};
    // An int stays a JSON integer, while a float is widened to double and written as a JSON float,
    // so 1 gives 1 and 1.0f gives 1.0.
    if (const int* integer = std::get_if<int>(&value)) {
        data["value"] = *integer;
    } else {
        data["value"] = static_cast<double>(std::get<float>(value));
    }
    Action action("set-io-signal");
    action.append_command(std::move(data), robot);
    return action;
}

Action Events::set_camera_image_encoded(const std::string& image,
                                        const std::shared_ptr<Camera>& camera) {
    // The already-encoded image string is sent unchanged as the command's data, targeted at the
    // camera.
    Action action("set-camera-image");
    action.append_command(image, camera);
    return action;
}

Action Events::set_camera_depth_map(const std::vector<std::vector<double>>& depths, float x,
                                    float y, const std::shared_ptr<Camera>& camera) {
    Action action("set-camera-depth-map");
    // The depths go as rows, and x and y are widened from float to double.
    action.append_command({{"depths", float_rows(depths)},
                           {"x", static_cast<double>(x)},
                           {"y", static_cast<double>(y)}},
                          camera);
    return action;
}

Action Events::set_camera_point_cloud(const std::vector<double>& points,
                                      const std::shared_ptr<Camera>& camera) {
    Action action("set-camera-point-cloud");
    // The flat point list is sent unchanged; nothing here groups it into triples or checks its
    // length.
    action.append_command({{"points", float_array(points)}}, camera);
    return action;
}

Action Events::add_camera(const std::shared_ptr<Camera>& camera) {
    // Unlike update and remove, which also target the camera by name, add-camera carries no
    // target. All three throw on a null camera because camera_json runs first.
    return Action("add-camera", camera_json(camera, "add_camera"));
}

Action Events::update_camera(const std::shared_ptr<Camera>& camera) {
    Action action("update-camera");
    action.append_command(camera_json(camera, "update_camera"), camera);
    return action;
}

Action Events::remove_camera(const std::shared_ptr<Camera>& camera) {
    Action action("remove-camera");
    action.append_command(camera_json(camera, "remove_camera"), camera);
    return action;
}

}  // namespace tarvox
