#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <Eigen/Core>

#include "tarvox/geometry/shapes.hpp"
#include "tarvox/kinematics/kinematics.hpp"

namespace tarvox {
class Robot;
}

namespace tarvox::robots {

//! A capsule piece of an arm's collision geometry: the capsule swept by a
//! sphere of `radius` along the segment a-b (a sphere when a == b), in its
//! link's frame.
struct CollisionCapsule {
    Eigen::Vector3d a{Eigen::Vector3d::Zero()};
    Eigen::Vector3d b{Eigen::Vector3d::Zero()};
    double radius{0.0};
};

//! One piece of an arm's collision geometry, in its link's frame: a capsule, or
//! a convex polytope (its hull's vertices, and its faces as triangles
//! outward-oriented, counter-clockwise seen from outside) that fits boxy links
//! (bases, flanges, housings) tighter than capsules can.
using CollisionPiece = std::variant<CollisionCapsule, Convex>;

//! The collision geometry of an arm as its model data gives it: a few pieces
//! (capsules or convex polytopes) per body that follow the physical link, and
//! the body pairs that self-collision checking skips.
struct CollisionModel {
    std::string fitted;  //!< "meshes" or "kinematic offsets"
    std::string source;  //!< where the numbers come from
    //! [base, link 1, ..., link n]: 1 to 10 pieces per body, each in the frame
    //! of its link (RobotArm::calculate_link_frames); the base's lie on or above
    //! the mounting plane (z >= 0 of the base frame; a convex piece's vertices
    //! at z >= 1 mm).
    std::vector<std::vector<CollisionPiece>> bodies;
    //! Body pairs (i < j) never checked against each other: found by sampling,
    //! they touch in every pose (joined links) or in none.
    std::vector<std::pair<std::size_t, std::size_t>> skip_pairs;
    //! True for the stand-in of an arm whose data has no fitted geometry (one
    //! capsule of the link's radius per link, "link_radii_m"): it has no sampled
    //! list, and the link pairs that touch at the default position are skipped.
    bool skips_touching_at_rest{false};

    //! Whether bodies i and j (in either order) are a skipped pair.
    bool skips(std::size_t i, std::size_t j) const {
        const std::pair<std::size_t, std::size_t> p = i < j ? std::pair{i, j} : std::pair{j, i};
        for (const auto& s : skip_pairs)
            if (s == p) return true;
        return false;
    }
};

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
    //! The fitted collision geometry; without it each link gets one capsule of
    //! its link radius (RobotArm).
    std::optional<CollisionModel> collision;
    double reach{0.0};  //!< maker's nominal reach, m (0 when unknown)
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
