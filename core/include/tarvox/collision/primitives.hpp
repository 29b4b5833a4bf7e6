#pragma once

// Closed-form distances between the primitive shapes that robot bodies and most
// obstacles are made of. FCL answers the same questions through its general
// narrow phase (GJK/EPA); these are several times faster for the pairs that
// dominate a check (link capsule against sphere, box and capsule) and are
// tested against FCL in core/tests/collision/.

#include <Eigen/Core>

namespace tarvox::collision {

//! Distance from point p to the segment [a, b].
double point_segment_distance(const Eigen::Vector3d& p, const Eigen::Vector3d& a,
                              const Eigen::Vector3d& b);

//! Distance between the segments [p0, p1] and [q0, q1].
double segment_segment_distance(const Eigen::Vector3d& p0, const Eigen::Vector3d& p1,
                                const Eigen::Vector3d& q0, const Eigen::Vector3d& q1);

//! Distance from point p to the axis-aligned box [-half, half] (zero inside).
double point_box_distance(const Eigen::Vector3d& p, const Eigen::Vector3d& half);

//! Distance from the segment [a, b] to the axis-aligned box [-half, half] (zero
//! when they meet). Both ends are given in the box's own frame.
double segment_box_distance(const Eigen::Vector3d& a, const Eigen::Vector3d& b,
                            const Eigen::Vector3d& half);

//! Whether the segment [a, b] meets the axis-aligned box [-half, half] grown
//! by `radius` along each axis (ends in the box's frame): false when it does
//! not come within `radius` of [-half, half]; true also for some segments
//! that pass its edges and corners farther off. A filter a few times cheaper
//! than segment_box_within, where an exact test follows.
bool segment_box_may_be_within(const Eigen::Vector3d& a, const Eigen::Vector3d& b,
                               const Eigen::Vector3d& half, double radius);

//! Whether the segment [a, b] comes within `radius` of the axis-aligned box
//! [-half, half] (ends in the box's frame); the same answer as
//! segment_box_distance(a, b, half) <= radius, faster for the clear cases.
bool segment_box_within(const Eigen::Vector3d& a, const Eigen::Vector3d& b,
                        const Eigen::Vector3d& half, double radius);

}  // namespace tarvox::collision
