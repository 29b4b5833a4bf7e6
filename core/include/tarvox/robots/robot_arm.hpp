#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "tarvox/base/shared.hpp"
#include "tarvox/geometry/frame.hpp"
#include "tarvox/geometry/obstacle.hpp"
#include "tarvox/geometry/twist.hpp"
#include "tarvox/kinematics/kinematics.hpp"
#include "tarvox/robots/joint_type.hpp"
#include "tarvox/robots/robot.hpp"

namespace tarvox {

struct CartesianWaypoint;

namespace robots {
struct ModelData;
struct CollisionModel;
}  // namespace robots

//! A single serial robot arm: a chain of joints from its base to its flange, with
//! limits, a default position, a collision body around each link, an optional
//! end effector (at the flange) and item (at the TCP), and forward and inverse
//! kinematics.
//!
//! Frames: the arm's base is its pose in the world; the chain starts at
//! `base * mount` (the mount is the identity for a single arm and the arm's
//! seat on the body for an arm of a two-armed robot); the TCP is
//! `flange * flange_to_tcp`.
//!
//! Subclasses with a kinematic description of their own override the protected
//! kinematics hooks (forward_flange, forward_link_frames, flange_jacobian,
//! inverse_flange); everything else (TCP, velocities, link placement, IK in world
//! coordinates) is computed from them.
class RobotArm : public Robot, public std::enable_shared_from_this<RobotArm> {
protected:
    //! The transformation from the flange to the TCP.
    Frame flange_to_tcp_{Frame::Identity()};

public:
    //! The (optional) default control rate. [Hz]
    std::optional<double> control_rate;
    //! The degrees of freedom (or number of axis) of the robot.
    std::uint64_t degrees_of_freedom{0};
    //! The number of joints with links in between (fixed joints included).
    std::uint64_t number_joints{0};
    std::vector<JointType> joint_types;
    //! The default robot position - used for initializing the current robot position.
    std::vector<double> default_position;
    //! The collision geometry of the links, several obstacles per link.
    //!
    //! Each obstacle belongs to one link (an index into link_frames: 0 the base,
    //! i the link moved by joint i) and its origin is its pose in that link's
    //! frame. The link is named by the tag "link=<i>"; an obstacle without that
    //! tag belongs to the link at its own position in the list (so a list of one
    //! obstacle per link, base first, needs no tags). A catalogue arm lists the
    //! pieces of its model data link by link, one obstacle per piece: a
    //! Capsule, or a Convex polytope (vertices in the link's frame, origin the
    //! identity), each named "link_<i>" and tagged "link=<i>"; where the data
    //! has no fitted geometry, one capsule per link of the link's radius
    //! between its joints stands in.
    //!
    //! The base never reaches below its mounting plane (z = 0 of link frame 0),
    //! and it is not checked against obstacles: no motion moves it, so such a
    //! contact (a robot standing on a table) is the cell's layout, the same in
    //! every pose. It is checked against the arm's own links and other robots.
    //!
    //! Self-collision: the model data lists the link pairs that are never
    //! checked against each other (found by sampling: they touch in every pose,
    //! or in none). A link whose obstacles are no longer the model's pieces
    //! (changed, added or removed) keeps of those pairs only the ones that
    //! touch at the default position (joined links). The safety margin of a
    //! body (a link obstacle, the end effector, the item) keeps obstacles,
    //! other robots and the other arm of a two-armed robot away from it, but
    //! not the arm's own bodies: within one arm the bodies are checked without
    //! margins. An arm's links stay closer to each other than a margin in many
    //! poses, and a tool sits on the wrist: a margin there would make the arm
    //! collide with itself where the real arm moves freely. A margin does not
    //! change which link pairs are skipped. A body's margin is finite and not
    //! negative (the setters and check_bodies refuse any other). Besides,
    //! bodies joined directly (next to each other along the arm, with only
    //! absent bodies between them) are never checked against each other; arms
    //! without model data (CustomRobot, URDF arms) follow that rule alone, with
    //! links of zero length (coinciding joint origins) counted as absent. The
    //! stand-in capsules have no sampled list: their links are skipped where
    //! they touch at the default position.
    SharedList<Obstacle> link_obstacles;
    //! Position limits [rad]: finite, one per joint, min <= max. They may be
    //! assigned freely; whatever uses them (set_state, is_within_limits,
    //! inverse kinematics) refuses limits that break the rule with TarvoxError.
    std::vector<double> min_position;
    std::vector<double> max_position;
    std::vector<double> max_velocity;      // [rad/s]
    std::vector<double> max_acceleration;  // [rad/s^2]
    std::vector<double> max_jerk;          // [rad/s^3]
    //! The world frame of each link at the current position: [base, link 1, ..., link n].
    SharedList<Frame> link_frames;

    //! An arm built from model data: chain, limits, default position, link
    //! obstacles from the link radii, and the model name.
    explicit RobotArm(const robots::ModelData& data);
    ~RobotArm() override;

    // Robot
    std::shared_ptr<Robot> clone() const override;
    std::shared_ptr<Robot> next_sub_robot(std::shared_ptr<Robot> previous) override;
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
    void set_base(const Frame& base, const Frame& parent) override;
    void set_speed(double speed) override;
    void to_json(nlohmann::json& json) const override;

    //! Get the (optional) end effector attached to the robot's flange.
    virtual std::optional<Obstacle> get_end_effector() const;
    //! Attaches an end effector at the flange (its origin is relative to the
    //! flange); an empty optional removes it. TarvoxError (naming it) for a
    //! depth map, a non-finite origin or a margin that is not finite or is
    //! negative; the arm keeps its end effector then. set_item alike.
    virtual void set_end_effector(std::optional<Obstacle> end_effector);
    //! An (optional) obstacle attached to the robot's TCP.
    virtual std::optional<Obstacle> get_item() const;
    //! Attaches an item at the TCP (its origin is relative to the TCP); an empty
    //! optional removes it.
    virtual void set_item(std::optional<Obstacle> item);
    //! The TCP frame at the current position, in world coordinates.
    virtual Frame get_tcp_position() const;
    //! The Cartesian velocity of the TCP at the current state (world axes).
    virtual Twist get_tcp_velocity() const;
    //! The Cartesian acceleration of the TCP at the current state (world axes).
    virtual Twist get_tcp_acceleration() const;

    //! A copy of the transformation from the flange to the TCP.
    Frame get_flange_to_tcp() const { return flange_to_tcp_; }
    //! The frame of the TCP at the current position.
    Frame tcp() const { return get_tcp_position(); }

    //! Sets the flange-to-TCP transformation; a non-finite frame is a TarvoxError.
    void set_flange_to_tcp(const Frame& flange_to_tcp);

    //! Forward kinematics: the world frame of the TCP at `joint_position`.
    Frame calculate_tcp(const std::vector<double>& joint_position);
    //! The norm of the TCP's linear velocity [m/s] at the given position and joint velocity.
    double calculate_tcp_speed(const std::vector<double>& joint_position,
                               const std::vector<double>& joint_velocity);
    //! The angle [rad] between the TCP's z-axis and `target` (world coordinates);
    //! a zero or non-finite target is a TarvoxError.
    double calculate_orientation_deviation(const std::vector<double>& joint_position,
                                           const std::array<double, 3>& target);
    //! Joint position for a Cartesian waypoint (its frame and, if any, its
    //! reference configuration); nothing when no solution within the limits exists.
    std::optional<std::vector<double>> inverse_kinematics(const CartesianWaypoint& waypoint);
    //! Joint position whose TCP is at `tcp` (world coordinates), nearest to the
    //! reference configuration (the current position when empty); nothing when no
    //! solution within the limits exists.
    std::optional<std::vector<double>> inverse_kinematics(
        const Frame& tcp, const std::optional<std::vector<double>>& reference_config);

    //! The link (index into link_frames) of each of link_obstacles (see there);
    //! TarvoxError for a tag "link=<i>" that names no link of the arm, an
    //! obstacle with more than one such tag, or an untagged obstacle at a
    //! position beyond the last link.
    std::vector<std::size_t> link_obstacle_links() const;
    //! Replaces link_obstacles after the checks of check_bodies (each obstacle
    //! names a link, none is a depth map, every margin is finite and not
    //! negative); on a TarvoxError the arm keeps its obstacles.
    void set_link_obstacles(std::vector<Obstacle> obstacles);
    //! Throws TarvoxError (naming the obstacle) unless every link obstacle
    //! names a link (link_obstacle_links) and no body of the arm (link
    //! obstacle, end effector, item) is a DepthMap (depth maps are checked
    //! against the bodies that move, never against each other) or has a
    //! safety margin that is not finite or is negative.
    void check_bodies() const;
    //! The collision geometry of the model data the arm was made from (pieces
    //! per link and skipped link pairs); null for an arm without one.
    const robots::CollisionModel* collision_model() const { return collision_model_; }

    //! The same as calculate_tcp, for a const arm.
    Frame forward_kinematics(const std::vector<double>& joint_position) const;
    //! The world frames of the links [base, link 1, ..., link n] at `joint_position`.
    std::vector<Frame> calculate_link_frames(const std::vector<double>& joint_position) const;
    //! The TCP Jacobian in world axes (rows vx, vy, vz, wx, wy, wz; one column per
    //! degree of freedom) at `joint_position`.
    Eigen::MatrixXd calculate_tcp_jacobian(const std::vector<double>& joint_position) const;
    //! The TCP twist J(q)*qd at the given position and joint velocity (world axes).
    Twist calculate_tcp_velocity(const std::vector<double>& joint_position,
                                 const std::vector<double>& joint_velocity) const;
    //! The TCP acceleration J(q)*qdd + dJ/dt(q, qd)*qd (world axes).
    Twist calculate_tcp_acceleration(const std::vector<double>& joint_position,
                                     const std::vector<double>& joint_velocity,
                                     const std::vector<double>& joint_acceleration) const;

    //! The kinematic chain and its solver (empty for an arm whose subclass brings
    //! its own kinematics).
    std::shared_ptr<const kinematics::Solver> solver() const { return solver_; }
    //! The pose of the chain's base relative to the arm's base.
    const Frame& mount() const { return mount_; }

    //! Recomputes link_frames at the current position. set_base and set_state do
    //! it themselves; call it after changing `origin` directly.
    void update_link_frames();

    //! Throws TarvoxError unless `values` has one finite value per degree of freedom.
    void check_joint_vector(const std::vector<double>& values, const char* what) const;

protected:
    //! An empty arm; a subclass fills it (set_chain, the limits, the links).
    RobotArm();
    RobotArm(const RobotArm& other);
    RobotArm& operator=(const RobotArm& other);

    // Kinematics hooks. All frames are relative to the arm's base; `q` has been
    // checked (one finite value per degree of freedom) before a hook is called.

    //! The flange frame at `q`.
    virtual Frame forward_flange(const std::vector<double>& q) const;
    //! The frames of the links [base, link 1, ..., link n] (n = number_joints) at `q`.
    virtual std::vector<Frame> forward_link_frames(const std::vector<double>& q) const;
    //! The geometric Jacobian of the flange (rows vx, vy, vz, wx, wy, wz in the
    //! arm's base axes, reference point the flange origin) at `q`.
    virtual Eigen::MatrixXd flange_jacobian(const std::vector<double>& q) const;
    //! Joint values that put the flange at `flange`, within the position limits,
    //! nearest to `reference`; nothing when unreachable. The limits have been
    //! checked to have one finite value per degree of freedom.
    virtual std::optional<std::vector<double>> inverse_flange(
        const Frame& flange, const std::vector<double>& reference) const;

    //! Uses `chain` (after `mount`) for the kinematics hooks and sets
    //! degrees_of_freedom, number_joints and joint_types from it.
    void set_chain(kinematics::Chain chain, const Frame& mount = Frame::Identity());
    //! Uses an already analysed solver (shared between arms of one model).
    void set_solver(std::shared_ptr<const kinematics::Solver> solver,
                    const Frame& mount = Frame::Identity());
    //! The link obstacles from the pieces of a collision model (which must
    //! outlive the arm): one obstacle per piece (a Capsule, or a Convex in the
    //! link's frame), tagged with its link; and remembers the model.
    void make_link_pieces(const robots::CollisionModel& model);
    //! Remembers the current velocity, acceleration and jerk limits as the
    //! defaults that set_speed scales.
    void store_default_limits();
    std::shared_ptr<const kinematics::Solver> solver_;
    Frame mount_{Frame::Identity()};

    std::vector<double> position_;
    std::vector<double> velocity_;
    std::vector<double> acceleration_;

    //! Model data that outlives every arm (the catalogue's), or null.
    const robots::CollisionModel* collision_model_{nullptr};

    std::optional<Obstacle> end_effector_;
    std::optional<Obstacle> item_;

    std::vector<double> default_max_velocity_;
    std::vector<double> default_max_acceleration_;
    std::vector<double> default_max_jerk_;
};

}  // namespace tarvox
