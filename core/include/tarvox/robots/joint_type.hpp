#pragma once

#include <cstdint>

namespace tarvox {

//! Kind of a joint of a kinematic chain.
enum class JointType : std::int32_t {
    Revolute = 0,    //!< rotates about its axis within position limits
    Continuous = 1,  //!< rotates about its axis without position limits
    Prismatic = 2,   //!< slides along its axis
    Fixed = 3,       //!< does not move
};

//! Whether `type` is one of the kinds above (a value converted from an integer may not be).
constexpr bool is_joint_type(JointType type) {
    return type == JointType::Revolute || type == JointType::Continuous ||
           type == JointType::Prismatic || type == JointType::Fixed;
}

//! Whether a joint of this kind moves (is a degree of freedom).
constexpr bool is_movable(JointType type) { return type != JointType::Fixed; }

}  // namespace tarvox
