#pragma once

// Which bodies of an arm are joined, so that their pairs are never checked.

#include <cstddef>
#include <vector>

#include "tarvox/robots/robot_arm.hpp"

#pragma GCC visibility push(hidden)
namespace tarvox::collision::detail {

// Which bodies of an arm are joined directly: next to each other along the arm
// (links 0..n, the end effector, the item), or with only absent bodies and, for
// an arm without model data, links of zero length (whose two joint origins
// coincide at every position) between them: such bodies meet at their joint in
// every pose.
struct JoinedBodies {
    std::vector<bool> passable;  // per body along the arm
    bool directly(std::size_t i, std::size_t j) const {
        for (std::size_t k = i + 1; k < j; ++k)
            if (!passable[k]) return false;
        return true;
    }
};

JoinedBodies joined_bodies(const RobotArm& arm, const std::vector<bool>& present);

}  // namespace tarvox::collision::detail
#pragma GCC visibility pop
