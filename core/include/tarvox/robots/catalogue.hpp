#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tarvox/kinematics/kinematics.hpp"

namespace tarvox {
class Robot;
}

namespace tarvox::robots {

//! Everything the library knows of one catalogue arm (or one arm of a two-armed robot),
//! read from the model data compiled into the library (core/data/catalogue.json).
//! Values the data lacks follow the rules of core/data/LIMITS.md: continuous joints
//! get the range [-2 pi, 2 pi]; acceleration = 4/s x velocity limit and jerk =
//! 25/s x acceleration limit unless published (Franka); the default position is 0
//! per joint where the range holds 0, else the middle of the range.
struct ModelData {
    std::string name;   //!< class name, e.g. "UniversalUR5e"
    std::string maker;  //!< e.g. "Universal Robots"
    std::string model;  //!< maker's designation
    kinematics::Chain chain;
    Frame mount;  //!< pose of the chain's base in the robot base (identity for single arms)
    std::vector<double> min_position, max_position;
    std::vector<double> max_velocity, max_acceleration, max_jerk;
    std::vector<double> default_position;
    std::vector<double> link_radii;  //!< [base, link 1, ..., link n]
    double reach{0.0};               //!< maker's nominal reach, m (0 when unknown)
};

//! Names of the 43 single-arm catalogue models, in catalogue order.
const std::vector<std::string>& catalogue_names();
//! The data of a single-arm model; TarvoxError (category "robot") for an unknown name.
//! The reference stays valid for the life of the program.
const ModelData& catalogue_model(const std::string& name);
//! A new robot of the named model: a single-arm catalogue model or "ABBYuMiIRB14000".
//! An unknown name is a TarvoxError (category "robot"). Robot::from_model calls it.
std::shared_ptr<Robot> make_model(const std::string& model);
//! The left and right arm of the two-armed ABB YuMi IRB 14000 (name
//! "ABBYuMiIRB14000", 7 joints each, `mount` = the arm's seat on the body).
const ModelData& yumi_arm(bool left);

}  // namespace tarvox::robots
