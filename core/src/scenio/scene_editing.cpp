// The client's scene-editing methods and requests: each builds its action (the
// Events builders) and sends it.
#include <string>

#include <nlohmann/json.hpp>

#include "tarvox/base/error.hpp"
#include "tarvox/geometry/obstacle.hpp"
#include "tarvox/robots/robot.hpp"
#include "tarvox/scenio/scenio.hpp"

namespace tarvox {
namespace {

using json = nlohmann::json;

// The member "value" of a reply. A reply that is not an object fails with the
// JSON library's own type error (its operator[] on a constant value); an object
// without "value" is refused here rather than read.
const json& reply_value(const json& reply, const std::string& result_key) {
    if (!reply.is_object()) return reply["value"];  // throws type_error 305
    // The key is looked up with find rather than operator[] because, on a constant object, the
    // library's operator[] with a missing key is undefined behaviour rather than a thrown error.
    const auto value = reply.find("value");
    if (value == reply.end()) {
        // The message names the result key the caller asked for, so a missing "value" in the
        // joint-position reply reads as the reply of Scenio for "joint-position".
        throw TarvoxError("scenio",
                          "The reply of Scenio for \"" + result_key + "\" has no member \"value\"");
    }
    // A reference into `reply` is returned, so the caller must keep the reply alive while it
    // converts the value; the getters below hold it in a local constant.
    return *value;
}

}  // namespace

// Each setter, adder and remover here hands its arguments unchanged to the matching Events builder
// and returns whatever run_action reports for the built action.
bool Scenio::set_joint_position(const std::vector<double>& joint_position,
                                const std::shared_ptr<Robot>& robot) const {
    return run_action(Events::set_joint_position(joint_position, robot));
}

bool Scenio::set_end_effector(const std::optional<Obstacle>& obstacle,
                              const std::shared_ptr<Robot>& robot) const {
    return run_action(Events::set_end_effector(obstacle, robot));
}

bool Scenio::set_item(const std::optional<Obstacle>& obstacle,
                      const std::shared_ptr<Robot>& robot) const {
    return run_action(Events::set_item(obstacle, robot));
}

bool Scenio::set_material(const std::string& material, const std::shared_ptr<Robot>& robot) const {
    return run_action(Events::set_material(material, robot));
}

bool Scenio::add_robot(const std::shared_ptr<Robot>& robot) const {
    return run_action(Events::add_robot(robot));
}

// The points, name, colour, stroke and arrow size reach the builder as given; this method checks
// none of them.
bool Scenio::add_robot_path(const std::vector<std::vector<double>>& points,
                            const std::shared_ptr<Robot>& robot, const std::string& name,
                            const std::string& color, float stroke, float arrow_size) const {
    return run_action(Events::add_robot_path(points, robot, name, color, stroke, arrow_size));
}

bool Scenio::remove_robot_path(const std::shared_ptr<Robot>& robot, const std::string& name) const {
    return run_action(Events::remove_robot_path(robot, name));
}

bool Scenio::add_obstacle(const Obstacle& obstacle) const {
    return run_action(Events::add_obstacle(obstacle));
}

bool Scenio::update_obstacle(const Obstacle& obstacle) const {
    return run_action(Events::update_obstacle(obstacle));
}

bool Scenio::remove_obstacle(const Obstacle& obstacle) const {
    return run_action(Events::remove_obstacle(obstacle));
}

bool Scenio::remove_obstacles_by_tag(const std::string& tag) const {
    return run_action(Events::remove_obstacles_by_tag(tag));
}

bool Scenio::remove_by_name(const std::string& name) const {
    return run_action(Events::remove_by_name(name));
}

bool Scenio::remove_by_tag(const std::string& tag) const {
    return run_action(Events::remove_by_tag(tag));
}

// Both alternatives of the variant, int or float, are passed on unchanged; the builder decides how
// each is written.
bool Scenio::set_io_signal(const std::string& name, std::variant<int, float> value,
                           const std::shared_ptr<Robot>& robot) const {
    return run_action(Events::set_io_signal(name, value, robot));
}

bool Scenio::set_camera_image_encoded(const std::string& image,
                                      const std::shared_ptr<Camera>& camera) const {
    return run_action(Events::set_camera_image_encoded(image, camera));
}

// The depth rows and the x and y floats go to the builder as they are, in that order, with the
// camera last.
bool Scenio::set_camera_depth_map(const std::vector<std::vector<double>>& depths, float x, float y,
                                  const std::shared_ptr<Camera>& camera) const {
    return run_action(Events::set_camera_depth_map(depths, x, y, camera));
}

bool Scenio::set_camera_point_cloud(const std::vector<double>& points,
                                    const std::shared_ptr<Camera>& camera) const {
    return run_action(Events::set_camera_point_cloud(points, camera));
}

bool Scenio::add_camera(const std::shared_ptr<Camera>& camera) const {
    return run_action(Events::add_camera(camera));
}

bool Scenio::update_camera(const std::shared_ptr<Camera>& camera) const {
    return run_action(Events::update_camera(camera));
}

bool Scenio::remove_camera(const std::shared_ptr<Camera>& camera) const {
    return run_action(Events::remove_camera(camera));
}

// An action named "get-joint-position" carries one command with an empty string and the robot; the
// reply awaited under "joint-position" must hold an array of numbers in "value", or the JSON
// conversion throws.
std::vector<double> Scenio::get_joint_position(const std::shared_ptr<Robot>& robot) const {
    Action action("get-joint-position");
    action.append_command(std::string(), robot);
    const json reply = get_from_action(action, "joint-position");
    return reply_value(reply, "joint-position").get<std::vector<double>>();
}

std::string Scenio::get_camera_image_encoded(CameraStream stream,
                                             const std::shared_ptr<Camera>& camera) const {
    // Only CameraStream::Color selects the colour image; every other stream value falls to the
    // depth image.
    const bool color = stream == CameraStream::Color;
    const std::string result_key = color ? "camera-color-image" : "camera-depth-image";
    // The action name is built from the result key, so Color gives the action
    // "get-camera-color-image" awaiting "camera-color-image", and any other stream gives
    // "get-camera-depth-image" awaiting "camera-depth-image".
    Action action("get-" + result_key);
    action.append_command(std::string(), camera);
    const json reply = get_from_action(action, result_key);
    // The value must be a JSON string, or conversion throws the library's type error.
    return reply_value(reply, result_key).get<std::string>();
}

// Unlike the methods above, reset builds its action directly, named "reset" with an empty string,
// without an Events builder.
bool Scenio::reset() const { return run_action(Action("reset", std::string())); }

}  // namespace tarvox
