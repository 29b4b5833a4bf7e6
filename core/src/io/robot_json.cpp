// The descriptions robots write of themselves (the virtual Robot::to_json), next
// to the JSON of frames and obstacles they are made of.

#include <cstdint>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "tarvox/io/json.hpp"
#include "tarvox/robots/custom_robot.hpp"
#include "tarvox/robots/dual_arm.hpp"
#include "tarvox/robots/robot_arm.hpp"

namespace tarvox {
namespace {

std::string joint_type_name(JointType type) {
    switch (type) {
        case JointType::Revolute:
            return "revolute";
        case JointType::Continuous:
            return "continuous";
        case JointType::Prismatic:
            return "prismatic";
        case JointType::Fixed:
            return "fixed";
    }
    // This is reached only for a value that matches none of the four enumerators.
    return "unknown";
}

// What every robot's description begins with.
nlohmann::json robot_header(const Robot& robot, const char* kind, std::uint64_t dof) {
    // The header is a fresh object. Each to_json assigns it over the whole output and then adds
    // its own keys, so anything previously in the output is discarded.
    nlohmann::json json = nlohmann::json::object();
    json["kind"] = kind;
    json["id"] = robot.id;
    json["name"] = robot.name;
    json["model"] = robot.model;
    json["base"] = matrix_json(robot.origin);
    json["degrees_of_freedom"] = dof;
    return json;
}

}  // namespace

void RobotArm::to_json(nlohmann::json& json) const {
    json = robot_header(*this, "arm", degrees_of_freedom);
    json["number_joints"] = number_joints;
    auto types = nlohmann::json::array();
    for (auto type : joint_types) types.push_back(joint_type_name(type));
    json["joint_types"] = std::move(types);
    // The position and its limits are written as stored, with no check against degrees_of_freedom.
    json["position"] = position_;
    json["min_position"] = min_position;
    json["max_position"] = max_position;
    auto frames = nlohmann::json::array();
    for (const auto& frame : link_frames) frames.push_back(matrix_json(frame));
    json["link_frames"] = std::move(frames);
    auto obstacles = nlohmann::json::array();
    // Each link obstacle goes through to_json(Obstacle), which throws if the obstacle holds a
    // non-finite shape, origin or safety margin.
    for (const auto& obstacle : link_obstacles) obstacles.push_back(nlohmann::json(obstacle));
    json["link_obstacles"] = std::move(obstacles);
    json["flange_to_tcp"] = matrix_json(flange_to_tcp_);
    json["end_effector"] = end_effector_ ? nlohmann::json(*end_effector_) : nlohmann::json(nullptr);
    json["item"] = item_ ? nlohmann::json(*item_) : nlohmann::json(nullptr);
    // The tool pose is added only when the position has one value per degree of freedom and a
    // solver is set. It is the base origin composed with the flange pose at that position and then
    // the flange-to-tool offset.
    if (position_.size() == degrees_of_freedom && solver_) {
        json["tcp"] = matrix_json(origin * forward_flange(position_) * flange_to_tcp_);
    }
}

namespace robots {

void DualArm::to_json(nlohmann::json& json) const {
    // The header's degrees of freedom come from get_degrees_of_freedom, and each arm then adds its
    // full description, left first and right second.
    json = robot_header(*this, "dual_arm", get_degrees_of_freedom());
    nlohmann::json left_json, right_json;
    left->to_json(left_json);
    right->to_json(right_json);
    json["arms"] = nlohmann::json::array({std::move(left_json), std::move(right_json)});
}

void CustomRobot::to_json(nlohmann::json& json) const {
    RobotArm::to_json(json);
    json["joint_names"] = joint_names;
    // This overwrites any "tcp" from RobotArm::to_json using get_tcp_position, and it is guarded
    // only by the position length, not by solver_.
    if (position_.size() == degrees_of_freedom) {
        json["tcp"] = matrix_json(get_tcp_position());
    }
    if (child) {
        check_children();
        nlohmann::json description;
        // A child robot's description is nested whole under "child", after check_children has run.
        child->to_json(description);
        json["child"] = std::move(description);
    }
}

}  // namespace robots
}  // namespace tarvox
