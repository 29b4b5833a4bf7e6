#pragma once

// A collision checker for tests: a point robot in R^n among spheres and
// axis-aligned boxes, with the exact clearance (Euclidean distance to the
// nearest obstacle) and motion bound 1 per joint (the point moves |dq|_2 <=
// sum |dq_i|). Independent of the FCL checker.

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <vector>

#include "tarvox/collision/checker.hpp"

namespace tarvox::planning::testing {

struct Sphere {
    std::vector<double> centre;
    double radius;
};

struct Box {
    std::vector<double> lower;
    std::vector<double> upper;
};

class PointChecker : public collision::Checker {
public:
    explicit PointChecker(std::size_t dimension, std::vector<Sphere> spheres = {},
                          std::vector<Box> boxes = {})
        : dimension_(dimension), spheres_(std::move(spheres)), boxes_(std::move(boxes)) {}

    std::size_t dimension() const override { return dimension_; }
    bool is_valid(std::span<const double> q) const override { return clearance(q) > 0.0; }
    double clearance(std::span<const double> q) const override {
        ++queries;
        double best = std::numeric_limits<double>::infinity();
        for (const Sphere& s : spheres_) {
            double sum = 0.0;
            for (std::size_t i = 0; i < dimension_; ++i) {
                sum += (q[i] - s.centre[i]) * (q[i] - s.centre[i]);
            }
            best = std::min(best, std::sqrt(sum) - s.radius);
        }
        for (const Box& b : boxes_) {
            // Signed distance to an axis-aligned box.
            double outside = 0.0;
            double inside = -std::numeric_limits<double>::infinity();
            for (std::size_t i = 0; i < dimension_; ++i) {
                const double d = std::max(b.lower[i] - q[i], q[i] - b.upper[i]);
                if (d > 0.0) outside += d * d;
                inside = std::max(inside, std::min(d, 0.0));
            }
            best = std::min(best, outside > 0.0 ? std::sqrt(outside) : inside);
        }
        return best;
    }
    std::vector<double> motion_bound() const override {
        return std::vector<double>(dimension_, 1.0);
    }

    mutable std::size_t queries = 0;

private:
    std::size_t dimension_;
    std::vector<Sphere> spheres_;
    std::vector<Box> boxes_;
};

//! True when the straight segment is free at a fine fixed resolution (an
//! independent re-check of what the planner claims).
inline bool densely_free(const collision::Checker& checker, const std::vector<double>& a,
                         const std::vector<double>& b, double resolution = 1e-4) {
    double length = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) length = std::max(length, std::abs(b[i] - a[i]));
    const int steps = std::max(1, static_cast<int>(std::ceil(length / resolution)));
    std::vector<double> q(a.size());
    for (int k = 0; k <= steps; ++k) {
        const double s = static_cast<double>(k) / steps;
        for (std::size_t i = 0; i < a.size(); ++i) q[i] = a[i] + s * (b[i] - a[i]);
        if (!(checker.clearance(q) > 0.0)) return false;
    }
    return true;
}

}  // namespace tarvox::planning::testing
