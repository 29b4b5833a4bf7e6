#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tarvox/geometry/element.hpp"
#include "tarvox/geometry/frame.hpp"
#include "tarvox/robots/joint_type.hpp"

namespace tarvox {

struct Obstacle;

//! The common base of every robot the planner can drive: a single arm, a
//! two-armed robot, a custom arm or a catalogue model.
//!
//! A robot's joint position is one vector over all its degrees of freedom; a
//! robot made of several arms (its sub-robots) lists the arms' joints one arm
//! after the other, in the order of next_sub_robot().
//!
//! The order of the virtual operations is part of the interface: bindings and
//! the visualisation client call them through the virtual table.
class Robot : public Element {
public:
    //! An identifier unique among the robots of this process (a copy gets a new one).
    std::uint64_t id;
    //! The model name of the robot.
    std::string model;

    virtual ~Robot();

    //! A deep copy of the robot, of its own most-derived type.
    virtual std::shared_ptr<Robot> clone() const = 0;

    //! The sub-robot that follows `previous`; an empty pointer asks for the first.
    //! Empty after the last. An arm is its own only sub-robot.
    virtual std::shared_ptr<Robot> next_sub_robot(std::shared_ptr<Robot> previous) = 0;
    //! The default control rate in Hz, if the robot has one.
    virtual std::optional<double> get_control_rate() const = 0;
    virtual std::uint64_t get_degrees_of_freedom() const = 0;
    virtual std::vector<JointType> get_joint_types() const = 0;

    //! The default position, one value per degree of freedom.
    virtual std::vector<double> get_default_position() const = 0;
    //! The current joint position, velocity and acceleration.
    virtual std::vector<double> get_position() const = 0;
    virtual std::vector<double> get_velocity() const = 0;
    virtual std::vector<double> get_acceleration() const = 0;
    //! Sets the current state; velocity and acceleration may be empty (zero).
    //! A length other than the degrees of freedom or a non-finite value: TarvoxError.
    virtual void set_state(const std::vector<double>& position,
                           const std::vector<double>& velocity = {},
                           const std::vector<double>& acceleration = {}) = 0;

    virtual std::vector<double> get_min_position() const = 0;
    virtual std::vector<double> get_max_position() const = 0;
    virtual std::vector<double> get_max_velocity() const = 0;
    virtual std::vector<double> get_max_acceleration() const = 0;
    virtual std::vector<double> get_max_jerk() const = 0;

    //! True when `position` has one finite value per degree of freedom, each within
    //! the position limits (with the given tolerance).
    virtual bool is_within_limits(const std::vector<double>& position,
                                  double tolerance = 1e-9) const = 0;
    //! The robot's collision bodies at `position`, each with its world pose as
    //! origin: link obstacles, then the end effector and the item of each arm.
    virtual std::vector<Obstacle> calculate_obstacles(
        const std::vector<double>& position) const = 0;

    //! Places the robot: its base becomes `parent * base` (in world coordinates).
    //! An arm of a multi-arm robot moves with it.
    virtual void set_base(const Frame& base, const Frame& parent) = 0;
    //! Sets the velocity, acceleration and jerk limits to a factor in (0, 1] of
    //! their default (maximum) values. A non-finite factor or one outside (0, 1]
    //! is a TarvoxError.
    virtual void set_speed(double speed) = 0;
    //! Writes the robot's description (for the visualisation) into `json`.
    virtual void to_json(nlohmann::json& json) const = 0;

    //! A non-finite origin is a TarvoxError (the robot keeps its pose).
    void set_origin(const Frame& new_origin) override;

    //! The robot's base pose in world coordinates: the element's origin.
    Frame base() const { return origin; }

    //! A new robot of the named model: a catalogue arm or "ABBYuMiIRB14000".
    //! An unknown name is a TarvoxError.
    static std::shared_ptr<Robot> from_model(const std::string& model);

protected:
    Robot();
    Robot(const Robot& other);
    Robot& operator=(const Robot& other);
};

}  // namespace tarvox
