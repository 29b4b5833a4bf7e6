#pragma once

#include <memory>

#include "tarvox/robots/robot.hpp"
#include "tarvox/robots/robot_arm.hpp"

namespace tarvox::robots {

//! A robot made of two arms. The arms are shared, not copied: a change made to an
//! arm through any holder is seen by the dual-arm robot. Its joint position is the
//! left arm's joints followed by the right arm's; its limits, joint types and
//! degrees of freedom are the two arms' one after the other.
class DualArm : public Robot {
public:
    //! The left arm of the robot.
    std::shared_ptr<RobotArm> left;
    //! The right arm of the robot.
    std::shared_ptr<RobotArm> right;

    //! A missing arm, or the same arm on both sides, is a TarvoxError.
    DualArm(std::shared_ptr<RobotArm> left, std::shared_ptr<RobotArm> right);
    ~DualArm() override;

    //! A deep copy: the copy has copies of both arms.
    std::shared_ptr<Robot> clone() const override;
    //! Left, then right, then nothing.
    std::shared_ptr<Robot> next_sub_robot(std::shared_ptr<Robot> previous) override;
    //! The left arm's control rate (or the right one's when the left has none).
    std::optional<double> get_control_rate() const override;
    std::uint64_t get_degrees_of_freedom() const override;
    std::vector<JointType> get_joint_types() const override;
    std::vector<double> get_default_position() const override;
    std::vector<double> get_position() const override;
    std::vector<double> get_velocity() const override;
    std::vector<double> get_acceleration() const override;
    void set_state(const std::vector<double>& position, const std::vector<double>& velocity = {},
                   const std::vector<double>& acceleration = {}) override;
    std::vector<double> get_min_position() const override;
    std::vector<double> get_max_position() const override;
    std::vector<double> get_max_velocity() const override;
    std::vector<double> get_max_acceleration() const override;
    std::vector<double> get_max_jerk() const override;
    bool is_within_limits(const std::vector<double>& position,
                          double tolerance = 1e-9) const override;
    std::vector<Obstacle> calculate_obstacles(const std::vector<double>& position) const override;
    //! Moves the robot and both arms with it (the arms keep their placement
    //! relative to the robot's base).
    void set_base(const Frame& base, const Frame& parent) override;
    //! Sets the speed factor of both arms.
    void set_speed(double speed) override;
    void to_json(nlohmann::json& json) const override;

    //! Splits a joint vector of the whole robot into the left and the right arm's
    //! shares; a length other than the degrees of freedom is a TarvoxError.
    std::pair<std::vector<double>, std::vector<double>> split(
        const std::vector<double>& values) const;

protected:
    DualArm(const DualArm& other);
};

}  // namespace tarvox::robots
