/*
 * Turns a depth map into a grid of heights and answers distance queries against the surface they
 * span. Depths that are not finite or lie beyond the map's maximum depth are kept as NaN. The
 * constructor builds a pyramid of height ranges: level 0 holds one range per block of kBlock x
 * kBlock cells, and each level above merges 2 x 2 blocks of the one below until one block remains.
 * The segment query passes `nearest` two measures: a distance to a box, as a lower bound, and the
 * exact distance to a triangle.
 */
#include "tarvox/collision/height_field.hpp"

#include <cmath>

#include <Eigen/Geometry>

#include "tarvox/collision/primitives.hpp"

namespace tarvox::collision {
namespace {

constexpr std::size_t kBlock = 8;  // cells a side of a block of the pyramid's lowest level

}  // namespace

double point_triangle_distance(const Eigen::Vector3d& p, const Eigen::Vector3d& p0,
                               const Eigen::Vector3d& p1, const Eigen::Vector3d& p2) {
    const Eigen::Vector3d ab = p1 - p0, ac = p2 - p0;
    if (ab.cross(ac).squaredNorm() == 0.0) {  // degenerate: its edges are all of it
        return std::min({point_segment_distance(p, p0, p1), point_segment_distance(p, p1, p2),
                         point_segment_distance(p, p2, p0)});
    }
    // The closest point by the Voronoi regions of the triangle (Ericson, Real-Time
    // Collision Detection, 5.1.5).
    const Eigen::Vector3d ap = p - p0;
    const double d1 = ab.dot(ap), d2 = ac.dot(ap);
    // p lies beyond p0 along both edges, so p0 itself is nearest.
    if (d1 <= 0.0 && d2 <= 0.0) return ap.norm();
    const Eigen::Vector3d bp = p - p1;
    const double d3 = ab.dot(bp), d4 = ac.dot(bp);
    if (d3 >= 0.0 && d4 <= d3) return bp.norm();
    const double vc = d1 * d4 - d3 * d2;
    // vc <= 0 puts p outside the triangle across edge p0p1, and within that edge's span; d1 / (d1
    // - d3) is its parameter along ab.
    if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0) return (p - (p0 + d1 / (d1 - d3) * ab)).norm();
    const Eigen::Vector3d cp = p - p2;
    const double d5 = ab.dot(cp), d6 = ac.dot(cp);
    if (d6 >= 0.0 && d5 <= d6) return cp.norm();
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0) return (p - (p0 + d2 / (d2 - d6) * ac)).norm();
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0.0 && d4 - d3 >= 0.0 && d5 - d6 >= 0.0) {
        const double w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
        return (p - (p1 + w * (p2 - p1))).norm();
    }
    // Interior: va, vb and vc are proportional to the barycentric weights. For p0 (0,0,0), p1
    // (1,0,0), p2 (0,1,0) and p (0.25,0.25,1), va = 0.5 and vb = vc = 0.25, so the foot is
    // (0.25,0.25,0) and the distance is 1.
    const double scale = 1.0 / (va + vb + vc);
    return (p - (p0 + ab * (vb * scale) + ac * (vc * scale))).norm();
}

double segment_triangle_distance(const Eigen::Vector3d& a, const Eigen::Vector3d& b,
                                 const Eigen::Vector3d& p0, const Eigen::Vector3d& p1,
                                 const Eigen::Vector3d& p2) {
    // Where the segment crosses the triangle's plane inside it, they meet;
    // otherwise the nearest points lie at an end of the segment or on an edge.
    const Eigen::Vector3d n = (p1 - p0).cross(p2 - p0);
    if (n.squaredNorm() > 0.0) {
        const double da = n.dot(a - p0), db = n.dot(b - p0);
        // The ends lie on opposite sides of the plane, or one lies on it. A segment inside the
        // plane (da = db = 0) falls through to the end and edge distances: these are zero when it
        // touches the triangle, because it then either ends inside it or crosses an edge.
        if (((da <= 0.0 && db >= 0.0) || (da >= 0.0 && db <= 0.0)) && da != db) {
            const Eigen::Vector3d q = a + (da / (da - db)) * (b - a);
            // q is inside when it lies on the inner side of all three edges, taking the edges in
            // order about n.
            if ((p1 - p0).cross(q - p0).dot(n) >= 0.0 && (p2 - p1).cross(q - p1).dot(n) >= 0.0 &&
                (p0 - p2).cross(q - p2).dot(n) >= 0.0)
                return 0.0;
        }
    }
    return std::min({point_triangle_distance(a, p0, p1, p2), point_triangle_distance(b, p0, p1, p2),
                     segment_segment_distance(a, b, p0, p1), segment_segment_distance(a, b, p1, p2),
                     segment_segment_distance(a, b, p2, p0)});
}

HeightField::HeightField(const DepthMap& map) {
    rows_ = map.depths.size();
    cols_ = rows_ ? map.depths.front().size() : 0;
    size_x_ = map.x;
    size_y_ = map.y;
    z_.resize(rows_ * cols_);
    const double max_depth = map.max_depth;
    for (std::size_t i = 0; i < rows_; ++i) {
        for (std::size_t j = 0; j < cols_; ++j) {
            const double d = map.depths[i][j];
            z_[i * cols_ + j] =
                std::isfinite(d) && d <= max_depth ? d : std::numeric_limits<double>::quiet_NaN();
        }
    }
    // With fewer than two rows or columns there are no cells, so there are no triangles and no
    // pyramid.
    if (rows_ < 2 || cols_ < 2) return;
    // Level 0: the height range of each block's triangles; then each level
    // joins 2 x 2 blocks of the one below, up to a single block.
    const std::size_t block_rows = (rows_ - 2) / kBlock + 1, block_cols = (cols_ - 2) / kBlock + 1;
    const Range none{std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()};
    std::vector<Range> base(block_rows * block_cols, none);
    bool any = false;
    lower_ = Eigen::Vector3d::Constant(std::numeric_limits<double>::infinity());
    upper_ = -lower_;
    // Besides the block's range, each vertex widens the whole field's box and reach_, its largest
    // distance from the origin.
    auto take = [&](Range& r, std::size_t i, std::size_t j) {
        const Eigen::Vector3d v = vertex(i, j);
        r.lo = std::min(r.lo, v.z());
        r.hi = std::max(r.hi, v.z());
        lower_ = lower_.cwiseMin(v);
        upper_ = upper_.cwiseMax(v);
        reach_ = std::max(reach_, v.norm());
    };
    for (std::size_t i = 0; i + 1 < rows_; ++i) {
        for (std::size_t j = 0; j + 1 < cols_; ++j) {
            Range& r = base[(i / kBlock) * block_cols + j / kBlock];
            // Each cell holds up to two triangles: the lower one at corner (i, j) and the upper
            // one at corner (i+1, j+1).
            if (has_lower(i, j)) {
                take(r, i, j), take(r, i, j + 1), take(r, i + 1, j);
                any = true;
            }
            if (has_upper(i, j)) {
                take(r, i + 1, j + 1), take(r, i + 1, j), take(r, i, j + 1);
                any = true;
            }
        }
    }
    // No triangle anywhere: the box collapses to the origin and levels_ stays empty.
    if (!any) {
        lower_ = upper_ = Eigen::Vector3d::Zero();
        return;
    }
    std::size_t height = block_rows, width = block_cols;
    levels_.push_back(std::move(base));
    widths_.push_back(width);
    // For example, 5 x 3 blocks become 3 x 2, then 2 x 1, then 1 x 1; widths_ keeps each level's
    // width so that it can be indexed.
    while (height > 1 || width > 1) {
        const std::size_t h = (height + 1) / 2, w = (width + 1) / 2;
        std::vector<Range> next(h * w, none);
        const auto& below = levels_.back();
        for (std::size_t i = 0; i < height; ++i) {
            for (std::size_t j = 0; j < width; ++j) {
                Range& r = next[(i / 2) * w + j / 2];
                r.lo = std::min(r.lo, below[i * width + j].lo);
                r.hi = std::max(r.hi, below[i * width + j].hi);
            }
        }
        levels_.push_back(std::move(next));
        widths_.push_back(w);
        height = h;
        width = w;
    }
}

double HeightField::x(std::size_t i) const {
    // Rows are spread evenly over [-size_x/2, size_x/2]. With 3 rows and size_x = 2 they fall at
    // -1, 0 and 1.
    return rows_ > 1 ? -0.5 * size_x_ + size_x_ * double(i) / double(rows_ - 1) : 0.0;
}

double HeightField::y(std::size_t j) const {
    return cols_ > 1 ? -0.5 * size_y_ + size_y_ * double(j) / double(cols_ - 1) : 0.0;
}

void HeightField::cells(std::size_t level, std::size_t bi, std::size_t bj, std::size_t& i0,
                        std::size_t& i1, std::size_t& j0, std::size_t& j1) const {
    // At a given level a block spans kBlock << level cells a side, and the last block is clipped
    // to the rows_ - 1 by cols_ - 1 cells. For example, at level 1 block 1 covers rows 16 up to
    // min(32, rows_ - 1).
    const std::size_t span = kBlock << level;
    i0 = bi * span;
    j0 = bj * span;
    i1 = std::min(i0 + span, rows_ - 1);
    j1 = std::min(j0 + span, cols_ - 1);
}

double HeightField::segment_distance(const Eigen::Vector3d& a, const Eigen::Vector3d& b,
                                     double bound, double enough) const {
    return nearest(
        [&](const Eigen::Vector3d& centre, const Eigen::Vector3d& half) {
            // The segment is shifted to the box's centre, so the box is taken as centred at the
            // origin with half sizes `half`.
            return segment_box_distance(a - centre, b - centre, half);
        },
        [&](const Triangle& t) { return segment_triangle_distance(a, b, t[0], t[1], t[2]); }, bound,
        enough);
}

}  // namespace tarvox::collision
