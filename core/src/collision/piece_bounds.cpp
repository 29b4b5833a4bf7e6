#include "tarvox/collision/piece_bounds.hpp"

#include <Eigen/Eigenvalues>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "tarvox/base/error.hpp"

namespace tarvox::collision {

namespace {

// The capsule along the unit axis u through c holding every vertex: its
// radius the largest distance of a vertex from the axis, its ends as near
// each other as every vertex still lies within the radius of the segment.
BoundingCapsule along(const std::vector<Eigen::Vector3d>& vertices, const Eigen::Vector3d& c,
                      const Eigen::Vector3d& u) {
    double radius2 = 0.0;
    for (const auto& v : vertices) {
        const Eigen::Vector3d d = v - c;
        radius2 = std::max(radius2, (d - d.dot(u) * u).squaredNorm());
    }
    // A vertex at s along the axis, rho from it, lies within the radius of
    // the axis points [s - h, s + h], h = sqrt(r^2 - rho^2): the segment must
    // reach each such interval.
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    for (const auto& v : vertices) {
        const Eigen::Vector3d d = v - c;
        const double s = d.dot(u);
        const double h = std::sqrt(std::max(0.0, radius2 - (d - s * u).squaredNorm()));
        low = std::min(low, s + h);
        high = std::max(high, s - h);
    }
    BoundingCapsule capsule;
    if (low <= high) {
        capsule.a = c + low * u;
        capsule.b = c + high * u;
        capsule.radius = std::sqrt(radius2);
    } else {
        // Shorter than wide: a sphere around the middle.
        capsule.a = capsule.b = c + 0.5 * (low + high) * u;
    }
    // Every vertex's own distance to the segment, so that rounding above
    // cannot leave one outside.
    for (const auto& v : vertices) {
        const Eigen::Vector3d ab = capsule.b - capsule.a;
        const double length2 = ab.squaredNorm();
        const double t =
            length2 > 0.0 ? std::clamp((v - capsule.a).dot(ab) / length2, 0.0, 1.0) : 0.0;
        capsule.radius = std::max(capsule.radius, (capsule.a + t * ab - v).norm());
    }
    const double scale = std::max(capsule.a.cwiseAbs().maxCoeff(), capsule.b.cwiseAbs().maxCoeff());
    capsule.radius = capsule.radius * (1.0 + 1e-12) + 1e-12 * (1.0 + scale);
    return capsule;
}

double volume(const BoundingCapsule& c) {
    const double r = c.radius;
    return std::numbers::pi * r * r * ((c.b - c.a).norm() + 4.0 / 3.0 * r);
}

}  // namespace

BoundingCapsule bounding_capsule(const std::vector<Eigen::Vector3d>& vertices) {
    if (vertices.empty()) throw TarvoxError("collision", "A bounding capsule needs vertices.");
    Eigen::Vector3d mean = Eigen::Vector3d::Zero();
    for (const auto& v : vertices) mean += v;
    mean /= double(vertices.size());
    Eigen::Matrix3d spread = Eigen::Matrix3d::Zero();
    for (const auto& v : vertices) spread += (v - mean) * (v - mean).transpose();
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(spread);
    BoundingCapsule best;
    double best_volume = std::numeric_limits<double>::infinity();
    for (int k = 0; k < 3; ++k) {
        Eigen::Vector3d u = solver.eigenvectors().col(k);
        if (!(u.norm() > 0.5)) u = Eigen::Vector3d::Unit(k);
        const BoundingCapsule c = along(vertices, mean, u.normalized());
        if (volume(c) < best_volume) {
            best_volume = volume(c);
            best = c;
        }
    }
    return best;
}

}  // namespace tarvox::collision
