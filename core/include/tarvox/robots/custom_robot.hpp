#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>
#include <vector>

#include "tarvox/base/limits.hpp"
#include "tarvox/geometry/frame.hpp"
#include "tarvox/kinematics/kinematics.hpp"
#include "tarvox/robots/joint_type.hpp"
#include "tarvox/robots/robot_arm.hpp"

namespace tarvox::robots {

//! A custom robot arm that can be loaded from a URDF file.
//!
//! The arm is described by one entry per joint (fixed joints included) in
//! `link_translations`, `joint_axes`, `joint_names` and `joint_types`, and by
//! the two index maps between joints and degrees of freedom. Joint i's frame is
//! `frame(i-1) * link_translations[i] * motion_i`, where frame(-1) is the arm's
//! base and motion_i is a rotation about (revolute, continuous) or a translation
//! along (prismatic) `joint_axes[i]` by the joint value
//! `q[map_joints_to_dofs[i]]`; a joint that maps to -1 does not move. The flange
//! is the last joint's frame.
//!
//! The kinematics always use the description as it stands: replacing a list
//! changes the result of the next call. A description that does not fit
//! together (lists of different lengths, an index out of range, maps that are
//! not inverse to each other, a fixed joint with a degree of freedom, a zero or
//! non-finite axis of a moving joint, a non-finite link transform) is a
//! TarvoxError (category "custom_robot") when it is used.
//!
//! Limits of an arm built from joint types (one value per degree of freedom):
//! revolute [-pi, pi] rad, continuous [-2 pi, 2 pi] rad (bounded, so that
//! planners can sample it), prismatic [-1, 1] m; velocity pi rad/s or 1 m/s. A
//! URDF file supplies position and velocity limits (velocity where it gives one
//! above zero, the default otherwise; continuous joints keep [-2 pi, 2 pi]).
//! Acceleration and jerk limits are not part of either description; they follow
//! the rule of the model catalogue (tarvox/base/limits.hpp). The default position
//! is 0 for each degree of freedom, moved into its limits.
//!
//! `joint_types` lists every joint, fixed ones included; get_joint_types(), like
//! that of every other arm, lists the types of the degrees of freedom in order.
class CustomRobot : public RobotArm {
public:
    static constexpr double default_revolute_limit = std::numbers::pi;
    static constexpr double default_continuous_limit = limits::continuous_range;
    static constexpr double default_prismatic_limit = 1.0;
    static constexpr double default_revolute_velocity = std::numbers::pi;
    static constexpr double default_prismatic_velocity = 1.0;

    //! Possible child robot.
    std::shared_ptr<RobotArm> child;
    //! The transform of each joint relative to the previous joint's frame (the
    //! arm's base for the first joint).
    SharedList<Frame> link_translations;
    //! Axes of the joints in the robot.
    std::vector<std::array<double, 3>> joint_axes;
    //! Names of the joints in the robot.
    std::vector<std::string> joint_names;
    //! Names of the joints corresponding to a specific joint
    //! configuration.
    std::vector<std::string> config_joint_names;
    //! For each joint its degree of freedom, -1 for a joint that does not move.
    std::vector<std::int32_t> map_joints_to_dofs;
    //! For each degree of freedom its joint.
    std::vector<std::int32_t> map_dofs_to_joints;

    //! An arm with one joint per entry: identity link transforms, z axes, names
    //! "joint_1", "joint_2", ..., a degree of freedom for each joint that is not
    //! Fixed, and the default limits above. An empty list is a TarvoxError.
    explicit CustomRobot(const std::vector<JointType>& joint_types);
    CustomRobot(const CustomRobot& other);
    ~CustomRobot() override;

    //! Load the robot from a URDF file.
    //!
    //! Loads a custom robot from a *.urdf file, and sets the robot arm to the
    //! kinematic chain between the given base_link and the end_link (every
    //! joint between them, fixed ones included; the movable ones are the
    //! degrees of freedom and make up config_joint_names). The model name is the
    //! URDF robot's name. Errors: see read_urdf_chain (robots/urdf.hpp).
    static std::shared_ptr<CustomRobot> load_from_urdf_file(
        const std::filesystem::path& file, const std::string& base_link = "base_link",
        const std::string& end_link = "flange");

    //! Sets (or, with an empty pointer, clears) the child robot. A child that is
    //! this robot, or whose own children lead back to it, is a TarvoxError and
    //! leaves the child unchanged.
    void set_child(std::shared_ptr<RobotArm> new_child);
    //! Throws TarvoxError when the chain of children starting at this robot loops.
    void check_children() const;

    //! Throws TarvoxError unless the description fits together (see above).
    void check_description() const;

    std::shared_ptr<Robot> clone() const override;
    std::vector<JointType> get_joint_types() const override;
    //! The arm's description (see RobotArm), with the TCP, the joint names and,
    //! if there is one, the child's description under "child".
    void to_json(nlohmann::json& json) const override;

protected:
    Frame forward_flange(const std::vector<double>& q) const override;
    std::vector<Frame> forward_link_frames(const std::vector<double>& q) const override;
    Eigen::MatrixXd flange_jacobian(const std::vector<double>& q) const override;
    std::optional<std::vector<double>> inverse_flange(
        const Frame& flange, const std::vector<double>& reference) const override;

private:
    struct Kinematics;
    //! The chain derived from the current description; rebuilt when the
    //! description differs from the one it was derived from.
    std::shared_ptr<const Kinematics> kinematics() const;
    std::vector<double> to_chain_order(const std::vector<double>& values,
                                       const Kinematics& kin) const;

    void set_default_limits();

    mutable std::mutex cache_mutex_;
    mutable std::shared_ptr<const Kinematics> cache_;
};

}  // namespace tarvox::robots
