/*
 * DualArm joins two distinct arms into one robot whose joint vectors are the left arm's values
 * followed by the right arm's. Getters concatenate the two arms' vectors. Setters and checks split
 * a vector by the left arm's degree-of-freedom count and forward each part to its arm. Copies
 * clone both arms, and moving the base moves both arms rigidly.
 */
#include "tarvox/robots/dual_arm.hpp"

#include "tarvox/base/error.hpp"

namespace tarvox::robots {

namespace {

// first is taken by value, so the result is built in that copy.
template <class T>
std::vector<T> joined(std::vector<T> first, const std::vector<T>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

}  // namespace

// Null arms are rejected, and so is the same object given as both arms.
DualArm::DualArm(std::shared_ptr<RobotArm> left_arm, std::shared_ptr<RobotArm> right_arm)
    : left(std::move(left_arm)), right(std::move(right_arm)) {
    if (!left || !right) {
        throw TarvoxError(errors::robot, "A dual-arm robot needs both a left and a right arm.");
    }
    if (left == right) {
        throw TarvoxError(errors::robot,
                          "A dual-arm robot needs two different arms, not the same arm twice.");
    }
    model = "DualArm";
}

// Each copy owns its own clones of both arms. The cast assumes each clone is a RobotArm.
DualArm::DualArm(const DualArm& other)
    : Robot(other),
      left(std::static_pointer_cast<RobotArm>(other.left->clone())),
      right(std::static_pointer_cast<RobotArm>(other.right->clone())) {}

DualArm::~DualArm() = default;

std::shared_ptr<Robot> DualArm::clone() const { return std::shared_ptr<Robot>(new DualArm(*this)); }

// Iteration goes null to left, left to right, and right or any other robot to null.
std::shared_ptr<Robot> DualArm::next_sub_robot(std::shared_ptr<Robot> previous) {
    if (!previous) return left;
    if (previous == left) return right;
    return nullptr;
}

// Uses the left arm's rate if it has one, otherwise the right arm's.
std::optional<double> DualArm::get_control_rate() const {
    auto rate = left->get_control_rate();
    return rate ? rate : right->get_control_rate();
}

std::uint64_t DualArm::get_degrees_of_freedom() const {
    return left->get_degrees_of_freedom() + right->get_degrees_of_freedom();
}

std::vector<JointType> DualArm::get_joint_types() const {
    return joined(left->get_joint_types(), right->get_joint_types());
}

std::vector<double> DualArm::get_default_position() const {
    return joined(left->get_default_position(), right->get_default_position());
}
std::vector<double> DualArm::get_position() const {
    return joined(left->get_position(), right->get_position());
}
std::vector<double> DualArm::get_velocity() const {
    return joined(left->get_velocity(), right->get_velocity());
}
std::vector<double> DualArm::get_acceleration() const {
    return joined(left->get_acceleration(), right->get_acceleration());
}
std::vector<double> DualArm::get_min_position() const {
    return joined(left->get_min_position(), right->get_min_position());
}
std::vector<double> DualArm::get_max_position() const {
    return joined(left->get_max_position(), right->get_max_position());
}
std::vector<double> DualArm::get_max_velocity() const {
    return joined(left->get_max_velocity(), right->get_max_velocity());
}
std::vector<double> DualArm::get_max_acceleration() const {
    return joined(left->get_max_acceleration(), right->get_max_acceleration());
}
std::vector<double> DualArm::get_max_jerk() const {
    return joined(left->get_max_jerk(), right->get_max_jerk());
}

// Example: with 7 left and 6 right degrees of freedom, 13 values split into the first 7 and the
// last 6. Any other size throws.
std::pair<std::vector<double>, std::vector<double>> DualArm::split(
    const std::vector<double>& values) const {
    const std::size_t n_left = left->get_degrees_of_freedom();
    const std::size_t n_right = right->get_degrees_of_freedom();
    if (values.size() != n_left + n_right) {
        throw TarvoxError(errors::robot, "The joint vector has " + std::to_string(values.size()) +
                                             " values, but the robot has " +
                                             std::to_string(n_left + n_right) +
                                             " degrees of freedom.");
    }
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(n_left);
    return {std::vector<double>(values.begin(), middle), std::vector<double>(middle, values.end())};
}

void DualArm::set_state(const std::vector<double>& position, const std::vector<double>& velocity,
                        const std::vector<double>& acceleration) {
    const auto [p_left, p_right] = split(position);
    std::vector<double> v_left, v_right, a_left, a_right;
    // An empty velocity or acceleration is passed on as empty to each arm.
    if (!velocity.empty()) std::tie(v_left, v_right) = split(velocity);
    if (!acceleration.empty()) std::tie(a_left, a_right) = split(acceleration);
    // Check both arms' shares before changing either.
    left->check_joint_vector(p_left, "The joint position");
    right->check_joint_vector(p_right, "The joint position");
    for (const auto* part : {&v_left, &a_left}) {
        if (!part->empty()) left->check_joint_vector(*part, "The joint vector");
    }
    for (const auto* part : {&v_right, &a_right}) {
        if (!part->empty()) right->check_joint_vector(*part, "The joint vector");
    }
    left->set_state(p_left, v_left, a_left);
    right->set_state(p_right, v_right, a_right);
}

bool DualArm::is_within_limits(const std::vector<double>& position, double tolerance) const {
    // A wrong size returns false here instead of letting split throw.
    if (position.size() != get_degrees_of_freedom()) return false;
    const auto [p_left, p_right] = split(position);
    return left->is_within_limits(p_left, tolerance) && right->is_within_limits(p_right, tolerance);
}

std::vector<Obstacle> DualArm::calculate_obstacles(const std::vector<double>& position) const {
    const auto [p_left, p_right] = split(position);
    return joined(left->calculate_obstacles(p_left), right->calculate_obstacles(p_right));
}

void DualArm::set_base(const Frame& base, const Frame& parent) {
    // Rejects a non-finite result before changing either arm or origin.
    const Frame world = parent * base;
    if (!world.matrix().allFinite()) {
        throw TarvoxError(errors::robot, "The base frame holds a value that is not finite.");
    }
    // Each arm keeps its placement relative to the robot's base.
    const Frame motion = world * origin.inverse();
    left->set_base(motion * left->base(), Frame::Identity());
    right->set_base(motion * right->base(), Frame::Identity());
    origin = world;
}

void DualArm::set_speed(double speed) {
    // The left arm checks the factor before anything changes.
    left->set_speed(speed);
    right->set_speed(speed);
}

}  // namespace tarvox::robots
