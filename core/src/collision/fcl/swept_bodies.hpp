#pragma once

// Bodies that one revolute joint alone turns (an arm's first link, and any
// body fixed to it): over a turn of that joint such a body sweeps a solid of
// revolution about the joint's axis, which most obstacles never come near.
// Per version of the obstacles, and per sector of the joint's value, the
// obstacles such a body may meet there are listed once; a check then tests
// those alone, with no walk over the obstacle tree for the body.

#include <cstdint>
#include <vector>

#include <fcl/narrowphase/collision_object.h>
#include <Eigen/Core>

#pragma GCC visibility push(hidden)
namespace tarvox::collision::detail {

struct SweptBody {
    // Sectors of a whole turn: the body's pieces move by at most `radius`
    // times half a sector's angle within one, a few millimetres for a first link.
    static constexpr std::size_t sectors = 64;
    // Obstacles near the whole sweep beyond which the body keeps to the walk
    // (a sector's list costs a distance per obstacle and piece to make).
    static constexpr std::size_t most = 64;
    // Joint values farther from zero keep to the walk (their sector is read
    // from the value, which is then rounded by more than the bounds allow for).
    static constexpr double largest = 16.0;

    std::size_t group{0};
    std::size_t value{0};  // the joint's value in the checked state (its index)
    // The joint's axis in the world, and the farthest any point of the body's
    // pieces lies from it; the pieces' extent along it (from `point`).
    Eigen::Vector3d point{Eigen::Vector3d::Zero()}, axis{Eigen::Vector3d::UnitZ()};
    double radius{0.0};
    double lowest{0.0}, highest{0.0};
    double margin{0.0};  // the largest margin of its pieces, the global one included

    // What follows holds for the obstacles as they were at `version`.
    bool ready{false};
    std::uint64_t version{0};
    bool usable{false};                        // else too many obstacles near: the walk
    std::vector<fcl::CollisionObjectd*> near;  // those the sweep may meet
    // Per sector, once asked for: those of `near` the body may meet there.
    std::vector<std::vector<fcl::CollisionObjectd*>> lists;
    std::vector<char> filled;
};

}  // namespace tarvox::collision::detail
#pragma GCC visibility pop
