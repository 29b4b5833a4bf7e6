#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "tarvox/base/small_sort.hpp"
#include "tarvox/collision/stop.hpp"
#include "tarvox/geometry/shapes.hpp"

namespace tarvox::collision {

//! Distance from point p to the triangle (p0, p1, p2).
double point_triangle_distance(const Eigen::Vector3d& p, const Eigen::Vector3d& p0,
                               const Eigen::Vector3d& p1, const Eigen::Vector3d& p2);

//! Distance between the segment [a, b] and the triangle (p0, p1, p2); zero when
//! they meet.
double segment_triangle_distance(const Eigen::Vector3d& a, const Eigen::Vector3d& b,
                                 const Eigen::Vector3d& p0, const Eigen::Vector3d& p1,
                                 const Eigen::Vector3d& p2);

//! A depth map as collision geometry: the surface z = depth over the grid, two
//! triangles per grid cell ((i, j), (i, j + 1), (i + 1, j) and (i + 1, j + 1),
//! (i + 1, j), (i, j + 1)); a triangle with a corner whose depth is beyond the
//! map's `max_depth` (or not finite) is left out. Grid point (i, j) lies at x
//! spread over the rows and y over the columns, both centred on the origin.
//!
//! A general triangle mesh (FCL's bounding-volume hierarchy) costs about 1.5 kB
//! and 7 us a grid point to build; this keeps the heights (8 bytes a point) and
//! a pyramid of height ranges over blocks of 8 x 8 cells (about 1/16 byte a
//! point), built in one pass. A query descends the pyramid, nearest block first,
//! and measures the triangles of the blocks that may be nearer than the best so
//! far: distances are exact, as for the mesh.
class HeightField {
public:
    using Triangle = std::array<Eigen::Vector3d, 3>;

    //! The map must be valid (Obstacle::validate).
    explicit HeightField(const DepthMap& map);

    //! True when no triangle is left.
    bool empty() const { return levels_.empty(); }
    //! Bounds of the triangles' corners (when not empty).
    const Eigen::Vector3d& lower() const { return lower_; }
    const Eigen::Vector3d& upper() const { return upper_; }
    //! The largest distance of a triangle's corner from the origin.
    double reach() const { return reach_; }

    //! Distance from the segment [a, b] to the surface; where every triangle is
    //! at least `bound` away, some value not below `bound`. Stops as soon as a
    //! triangle within `enough` is found (the value is then at most `enough`).
    double segment_distance(const Eigen::Vector3d& a, const Eigen::Vector3d& b, double bound,
                            double enough = -1.0) const;

    //! The least of `measure(triangle)` over the triangles, with the same
    //! meaning of `bound` and `enough`; `box_bound(centre, half)` must give a
    //! lower bound of `measure` for every triangle inside that axis-aligned box.
    //! Zero once StopWhen says stop (read before each block of 8 x 8 cells).
    template <class BoxBound, class Measure>
    double nearest(const BoxBound& box_bound, const Measure& measure, double bound,
                   double enough) const;

private:
    struct Range {
        double lo, hi;  // heights; lo > hi: nothing
    };
    std::size_t rows_{0}, cols_{0};
    double size_x_{0.0}, size_y_{0.0};
    std::vector<double> z_;                   // rows x cols; NaN where left out
    std::vector<std::vector<Range>> levels_;  // level 0: blocks of cells, then 2 x 2 of those
    std::vector<std::size_t> widths_;         // blocks per row of each level
    Eigen::Vector3d lower_{Eigen::Vector3d::Zero()}, upper_{Eigen::Vector3d::Zero()};
    double reach_{0.0};

    double x(std::size_t i) const;
    double y(std::size_t j) const;
    Eigen::Vector3d vertex(std::size_t i, std::size_t j) const {
        return {x(i), y(j), z_[i * cols_ + j]};
    }
    bool usable(std::size_t i, std::size_t j) const {
        return z_[i * cols_ + j] == z_[i * cols_ + j];
    }
    bool has_lower(std::size_t i, std::size_t j) const {
        return usable(i, j) && usable(i, j + 1) && usable(i + 1, j);
    }
    bool has_upper(std::size_t i, std::size_t j) const {
        return usable(i + 1, j + 1) && usable(i + 1, j) && usable(i, j + 1);
    }
    //! The cells of a block: [i0, i1) x [j0, j1).
    void cells(std::size_t level, std::size_t bi, std::size_t bj, std::size_t& i0, std::size_t& i1,
               std::size_t& j0, std::size_t& j1) const;
};

template <class BoxBound, class Measure>
double HeightField::nearest(const BoxBound& box_bound, const Measure& measure, double bound,
                            double enough) const {
    double best = bound;
    if (empty()) return best;
    // The box of a block's (or a cell's) triangles: its x and y span and the
    // height range of its corners.
    auto box_of = [&](std::size_t i0, std::size_t i1, std::size_t j0, std::size_t j1,
                      const Range& r, Eigen::Vector3d& centre, Eigen::Vector3d& half) {
        const Eigen::Vector3d lo(x(i0), y(j0), r.lo), hi(x(i1), y(j1), r.hi);
        centre = 0.5 * (lo + hi);
        half = 0.5 * (hi - lo);
    };
    auto visit = [&](auto&& self, std::size_t level, std::size_t bi, std::size_t bj) -> void {
        if (best <= enough) return;
        const Range& r = levels_[level][bi * widths_[level] + bj];
        if (r.lo > r.hi) return;
        std::size_t i0, i1, j0, j1;
        cells(level, bi, bj, i0, i1, j0, j1);
        Eigen::Vector3d centre, half;
        box_of(i0, i1, j0, j1, r, centre, half);
        if (box_bound(centre, half) >= best) return;
        if (level == 0) {
            // A spent budget ends the query between blocks, on the safe side.
            if (StopWhen::requested()) {
                best = 0.0;
                return;
            }
            for (std::size_t i = i0; i < i1; ++i) {
                for (std::size_t j = j0; j < j1; ++j) {
                    const bool lower = has_lower(i, j), upper = has_upper(i, j);
                    if (!lower && !upper) continue;
                    Range cell{std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity()};
                    for (std::size_t di = 0; di < 2; ++di)
                        for (std::size_t dj = 0; dj < 2; ++dj)
                            if (usable(i + di, j + dj)) {
                                cell.lo = std::min(cell.lo, z_[(i + di) * cols_ + j + dj]);
                                cell.hi = std::max(cell.hi, z_[(i + di) * cols_ + j + dj]);
                            }
                    box_of(i, i + 1, j, j + 1, cell, centre, half);
                    if (box_bound(centre, half) >= best) continue;
                    if (lower)
                        best = std::min(best, measure(Triangle{vertex(i, j), vertex(i, j + 1),
                                                               vertex(i + 1, j)}));
                    if (best <= enough) return;
                    if (upper)
                        best =
                            std::min(best, measure(Triangle{vertex(i + 1, j + 1), vertex(i + 1, j),
                                                            vertex(i, j + 1)}));
                    if (best <= enough) return;
                }
            }
            return;
        }
        // The (up to) four blocks below, nearest first.
        std::array<std::pair<double, std::pair<std::size_t, std::size_t>>, 4> order;
        std::size_t count = 0;
        const std::size_t below = level - 1;
        const std::size_t rows_below = levels_[below].size() / widths_[below];
        for (std::size_t di = 0; di < 2; ++di) {
            for (std::size_t dj = 0; dj < 2; ++dj) {
                const std::size_t ci = 2 * bi + di, cj = 2 * bj + dj;
                if (ci >= rows_below || cj >= widths_[below]) continue;
                const Range& cr = levels_[below][ci * widths_[below] + cj];
                if (cr.lo > cr.hi) continue;
                std::size_t a0, a1, b0, b1;
                cells(below, ci, cj, a0, a1, b0, b1);
                box_of(a0, a1, b0, b1, cr, centre, half);
                order[count++] = {box_bound(centre, half), {ci, cj}};
            }
        }
        small_sort(order.begin(), order.begin() + count,
                   [](const auto& p, const auto& q) { return p.first < q.first; });
        for (std::size_t k = 0; k < count; ++k) {
            if (order[k].first >= best || best <= enough) break;
            self(self, below, order[k].second.first, order[k].second.second);
        }
    };
    visit(visit, levels_.size() - 1, 0, 0);
    return best;
}

}  // namespace tarvox::collision
