#include "tarvox/collision/joint_table.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>

#include <Eigen/Geometry>

#include "tarvox/base/error.hpp"
#include "tarvox/collision/primitives.hpp"

namespace tarvox::collision {

namespace {

using Eigen::Vector3d;

// Sides of a sweep's prism: its polygon's corners lie 1/cos(pi/sides) out, so
// the prism holds the circle with 0.9 % to spare.
constexpr std::size_t sides = 24;

// Distances beyond this are kept as this (a check meets pairs farther apart
// through their bounding volumes already).
constexpr double enough = 0.1;

// The points of a piece (a hull's vertices, a round piece's axis ends) in its
// link's frame, and what the points leave out (the round piece's radius).
std::vector<Vector3d> points_of(const LinkPiece& p, double& grow) {
    std::vector<Vector3d> points;
    if (p.hull) {
        grow = 0.0;
        for (std::size_t i = 0; i < p.hull->size(); ++i)
            points.push_back(p.rotation * p.hull->vertex(i) + p.translation);
    } else {
        grow = p.radius;
        points = {p.a, p.b};
    }
    return points;
}

// Distance of p from the line through the origin along the unit axis u.
double off_axis(const Vector3d& p, const Vector3d& u) { return (p - p.dot(u) * u).norm(); }

// A prism round the axis of `joint` (in the frame of the link before it) that
// holds every place the piece (in the frame of the link after it) takes as the
// joint turns: a regular polygon about the axis, reaching past the piece's
// farthest point from it, from the piece's lowest to its highest point along
// it.
std::shared_ptr<const Hull> swept_prism(const LinkPiece& piece, const JointFrame& joint) {
    double grow = 0.0;
    const auto points = points_of(piece, grow);
    const Vector3d& u = joint.axis;
    double low = std::numeric_limits<double>::infinity(), high = -low, reach = 0.0;
    for (const auto& p : points) {
        low = std::min(low, p.dot(u) - grow);
        high = std::max(high, p.dot(u) + grow);
        reach = std::max(reach, off_axis(p, u) + grow);
    }
    reach = reach / std::cos(M_PI / double(sides)) * (1.0 + 1e-12) + 1e-12;
    // Two directions across the axis.
    const Vector3d e1 = u.unitOrthogonal(), e2 = u.cross(e1);
    std::vector<Vector3d> vertices;
    for (const double level : {low, high}) {
        for (std::size_t k = 0; k < sides; ++k) {
            const double angle = 2.0 * M_PI * double(k) / double(sides);
            const Vector3d local =
                level * u + reach * (std::cos(angle) * e1 + std::sin(angle) * e2);
            vertices.push_back(joint.rotation * local + joint.translation);
        }
    }
    // Its surface, for the support search's climb: the two caps as fans and
    // the sides as two triangles each.
    std::vector<std::array<std::size_t, 3>> triangles;
    for (std::size_t k = 1; k + 1 < sides; ++k) {
        triangles.push_back({0, k + 1, k});
        triangles.push_back({sides, sides + k, sides + k + 1});
    }
    for (std::size_t k = 0; k < sides; ++k) {
        const std::size_t next = (k + 1) % sides;
        triangles.push_back({k, next, sides + next});
        triangles.push_back({k, sides + next, sides + k});
    }
    return std::make_shared<const Hull>(vertices, triangles);
}

ConvexShape shape_of(const LinkPiece& p, const Eigen::Matrix3d& R, const Vector3d& t) {
    if (p.hull) return ConvexShape::of_hull(*p.hull, R * p.rotation, R * p.translation + t);
    return ConvexShape::of_segment(R * p.a + t, R * p.b + t);
}

// The piece (given in a frame K) with K at two poses: the hull of both.
ConvexShape at_two_poses(const LinkPiece& p, const Eigen::Matrix3d& R1, const Vector3d& t1,
                         const Eigen::Matrix3d& R2, const Vector3d& t2) {
    if (p.hull)
        return ConvexShape::of_two_poses(p.hull.get(), p.a, p.b, R1 * p.rotation,
                                         R1 * p.translation + t1, R2 * p.rotation,
                                         R2 * p.translation + t2);
    return ConvexShape::of_two_poses(nullptr, p.a, p.b, R1, t1, R2, t2);
}

// How far a point `reach` from an axis strays from the chord of its arc as
// it turns from -h to h about it: the hull of a piece at those two turns
// holds every place it takes between to within this.
double chord_sagitta(double reach, double h) {
    const double s = std::sin(0.5 * h);
    return 2.0 * reach * s * s * (1.0 + 1e-9) + 1e-12;
}

// A piece as a certificate of overlap tests points against it: a hull's
// face planes at a pose, or a round piece's axis and radius.
struct Solid {
    const Hull* hull{nullptr};
    Eigen::Matrix3d rotation{Eigen::Matrix3d::Identity()};
    Vector3d translation{Vector3d::Zero()};
    Vector3d a{Vector3d::Zero()}, b{Vector3d::Zero()};
    double radius{0.0};
};

// The piece (given in a frame K) in a frame in which K is at (R, t).
Solid solid_of(const LinkPiece& p, const Eigen::Matrix3d& R, const Vector3d& t) {
    Solid s;
    if (p.hull) {
        s.hull = p.hull.get();
        s.rotation = R * p.rotation;
        s.translation = R * p.translation + t;
    } else {
        s.a = R * p.a + t;
        s.b = R * p.b + t;
        s.radius = p.radius;
    }
    return s;
}

// Where a point c of a certificate's frame goes in a solid's frame: to
// q = M c + m (M a rotation), turned about the unit axis u through q's origin
// by every angle in [lo, hi] (less than half a turn). That arc lies in the
// triangle of its ends and the point where the tangents at its ends meet (on
// its middle angle, at its radius over the cosine of half its angle): the
// solid, convex, holds the arc when it holds those three points, each an
// affine map of c, L[k] c + l[k].
struct Arc {
    Eigen::Matrix3d M;
    Vector3d m, u;
    double middle{0.0};
    std::array<Eigen::Matrix3d, 3> L;
    std::array<Vector3d, 3> l;
    Solid solid;
};

Arc arc_of(const Eigen::Matrix3d& M, const Vector3d& m, const Vector3d& u, double lo, double hi,
           const Solid& solid) {
    const Eigen::Matrix3d axial = u * u.transpose();
    const Eigen::Matrix3d across = Eigen::Matrix3d::Identity() - axial;
    const auto turn = [&](double angle) { return Eigen::AngleAxisd(angle, u).toRotationMatrix(); };
    Arc arc{M, m, u, 0.5 * (lo + hi), {}, {}, solid};
    const std::array<Eigen::Matrix3d, 3> T{
        turn(lo), turn(hi), axial + turn(arc.middle) * across / std::cos(0.5 * (hi - lo))};
    for (std::size_t k = 0; k < 3; ++k) {
        arc.L[k] = T[k] * M;
        arc.l[k] = T[k] * m;
    }
    return arc;
}

// The point of the segment [a, b] nearest p.
Vector3d nearest_on(const Vector3d& p, const Vector3d& a, const Vector3d& b) {
    const Vector3d ab = b - a;
    const double length2 = ab.squaredNorm();
    const double t = length2 > 0.0 ? std::clamp((p - a).dot(ab) / length2, 0.0, 1.0) : 0.0;
    return a + t * ab;
}

// Whether a point c is found whose arcs both solids hold with `inside` to
// spare everywhere (every point of the arcs at least that far inside). Each
// constraint's slack (a plane's, a round piece's, linearised where c is) is
// affine in c, and the least slack, concave, is raised by Newton's method on
// its smooth stand-in -mu log sum exp(-slack / mu) (at most mu log n below
// it), mu shrinking as it converges; it starts between the pieces' cores
// (Hull::core_a, a round piece's axis) at the arcs' middle angles. The answer
// is only ever true for a point whose slacks, computed as they are, all
// reach `inside`.
bool overlap_point(const std::array<Arc, 2>& arcs, double inside) {
    struct Row {
        Vector3d g;  // slack: h - g.dot(c)
        double h;
    };
    std::vector<Row> rows;
    std::array<Vector3d, 2> core_a, core_b;
    std::size_t rounds = 0;
    for (std::size_t n = 0; n < 2; ++n) {
        const Arc& arc = arcs[n];
        const Solid& solid = arc.solid;
        if (solid.hull) {
            for (const auto& [normal, offset] : solid.hull->planes()) {
                const Vector3d N = solid.rotation * normal;
                const double O = offset + N.dot(solid.translation);
                for (std::size_t k = 0; k < 3; ++k)
                    rows.push_back({arc.L[k].transpose() * N, O - N.dot(arc.l[k])});
            }
        } else {
            rounds += 3;
        }
        const Vector3d a = solid.hull
                               ? Vector3d(solid.rotation * solid.hull->core_a() + solid.translation)
                               : solid.a;
        const Vector3d b = solid.hull
                               ? Vector3d(solid.rotation * solid.hull->core_b() + solid.translation)
                               : solid.b;
        // The core's points in the certificate's frame at the middle angle.
        const Eigen::Matrix3d back =
            arc.M.transpose() * Eigen::AngleAxisd(-arc.middle, arc.u).toRotationMatrix();
        core_a[n] = back * a - arc.M.transpose() * arc.m;
        core_b[n] = back * b - arc.M.transpose() * arc.m;
    }
    std::size_t planes = rows.size();
    rows.resize(planes + rounds);
    // The round pieces' rows, linearised at c: the slack r - |p - nearest|
    // and its gradient.
    auto linearise = [&](const Vector3d& c) {
        std::size_t at = planes;
        for (const Arc& arc : arcs) {
            if (arc.solid.hull) continue;
            for (std::size_t k = 0; k < 3; ++k, ++at) {
                const Vector3d p = arc.L[k] * c + arc.l[k];
                const Vector3d off = p - nearest_on(p, arc.solid.a, arc.solid.b);
                const double length = off.norm();
                const Vector3d g =
                    length > 0.0 ? Vector3d(arc.L[k].transpose() * off / length) : Vector3d::Zero();
                rows[at] = {g, arc.solid.radius - length + g.dot(c)};
            }
        }
    };
    // The least slack at c, and the smooth stand-in with its gradient and
    // (less its sign, over mu) Hessian.
    auto least = [&](const Vector3d& c) {
        double worst = std::numeric_limits<double>::infinity();
        for (const Row& row : rows) worst = std::min(worst, row.h - row.g.dot(c));
        return worst;
    };
    auto smooth = [&](const Vector3d& c, double mu, Vector3d* gradient, Eigen::Matrix3d* spread) {
        const double worst = least(c);
        double sum = 0.0;
        Vector3d mean = Vector3d::Zero();
        Eigen::Matrix3d second = Eigen::Matrix3d::Zero();
        for (const Row& row : rows) {
            // (A slack far above the least weighs nothing.)
            const double above = (row.h - row.g.dot(c) - worst) / mu;
            if (above > 40.0) continue;
            const double w = std::exp(-above);
            sum += w;
            if (gradient) {
                mean += w * row.g;
                second += w * row.g * row.g.transpose();
            }
        }
        if (gradient) {
            mean /= sum;
            *gradient = -mean;
            *spread = second / sum - mean * mean.transpose();
        }
        return worst - mu * std::log(sum);
    };
    // The cores' nearest points (alternating projections), and between them.
    Vector3d p = 0.5 * (core_a[0] + core_b[0]), q = p;
    for (int k = 0; k < 4; ++k) {
        q = nearest_on(p, core_a[1], core_b[1]);
        p = nearest_on(q, core_a[0], core_b[0]);
    }
    Vector3d c = 0.5 * (p + q);
    // The search meets the planes near c only (a step moves c by at most
    // `longest`): those far from it join when a point found falls short of
    // them.
    const double longest = 0.05, far = 0.05;
    const std::vector<Row> all(rows.begin(), rows.begin() + std::ptrdiff_t(planes));
    auto near = [&](const Vector3d& c) {
        std::vector<Row> kept;
        for (const Row& row : all)
            if (row.h - row.g.dot(c) < far) kept.push_back(row);
        planes = kept.size();
        kept.resize(planes + rounds);
        rows = std::move(kept);
        linearise(c);
    };
    auto holds = [&](const Vector3d& c) {
        for (const Row& row : all)
            if (row.h - row.g.dot(c) < inside) return false;
        return true;
    };
    near(c);
    double mu = 1e-3;
    for (int step = 0; step < 60; ++step) {
        linearise(c);
        if (least(c) >= inside) {
            if (holds(c)) return true;
            near(c);
            continue;
        }
        Vector3d gradient;
        Eigen::Matrix3d spread;
        const double here = smooth(c, mu, &gradient, &spread);
        // The Newton step mu spread^-1 gradient (spread kept invertible),
        // shortened until the stand-in grows.
        spread += Eigen::Matrix3d::Identity() * (1e-9 + 1e-6 * spread.trace());
        Vector3d move = mu * spread.ldlt().solve(gradient);
        if (!move.allFinite()) return false;
        if (move.norm() > longest) move *= longest / move.norm();
        bool better = false;
        for (int halve = 0; halve < 20; ++halve, move *= 0.5) {
            better = smooth(c + move, mu, nullptr, nullptr) > here;
            if (better) break;
        }
        if (better) c += move;
        // Closer to the least slack once the step gets short; none is to be
        // had where even the stand-in's top (nearly reached then) leaves
        // the least slack short of `inside`.
        if (!better || move.norm() < 0.1 * mu) {
            if (here + mu * std::log(double(rows.size())) < inside) return false;
            mu *= 0.25;
        }
        if (mu < 1e-9) break;
    }
    linearise(c);
    return least(c) >= inside && holds(c);
}

}  // namespace

JointTable::JointTable(const std::vector<LinkPiece>& first, const JointFrame& joint, double lower,
                       double upper, const std::vector<LinkPiece>& second,
                       const std::optional<JointFrame>& sweep_second,
                       const std::optional<JointFrame>& sweep_first)
    : joint_(joint), lower_(lower) {
    if (!std::isfinite(lower) || !std::isfinite(upper) || !(lower <= upper)) {
        throw TarvoxError("collision",
                          "A joint's range for a table of bounds must be finite and "
                          "not empty.");
    }
    // The hulls asked about stay alive with the table: shared() tells tables
    // apart by their addresses, which another hull must not take over.
    for (const auto* pieces : {&first, &second})
        for (const LinkPiece& piece : *pieces)
            if (piece.hull) inputs_.push_back(piece.hull);
    for (const LinkPiece& piece : first) {
        if (!sweep_first) {
            first_.push_back(piece);
            continue;
        }
        JointFrame sweep = *sweep_first;
        sweep.axis.normalize();
        LinkPiece p;
        p.hull = swept_prism(piece, sweep);
        first_.push_back(p);
    }
    joint_.axis.normalize();
    for (const LinkPiece& piece : second) {
        Moving m;
        if (sweep_second) {
            JointFrame sweep = *sweep_second;
            sweep.axis.normalize();
            m.piece.hull = swept_prism(piece, sweep);
        } else {
            m.piece = piece;
        }
        double grow = 0.0;
        for (const auto& p : points_of(m.piece, grow))
            m.reach = std::max(m.reach, off_axis(p, joint_.axis) + grow);
        m.ball = ball_of(m.piece);
        second_.push_back(m);
    }
    for (const LinkPiece& piece : first_) {
        first_balls_.push_back(ball_of(piece));
        // Its farthest point from the joint's axis (seen from the joint's frame).
        double grow = 0.0, reach = 0.0;
        for (const auto& p : points_of(piece, grow))
            reach = std::max(reach, off_axis(joint_.rotation.transpose() * (p - joint_.translation),
                                             joint_.axis) +
                                        grow);
        first_reach_.push_back(reach);
    }
    count_ = std::size_t(std::ceil((upper - lower) / step)) + 1;
    spacing_ = count_ > 1 ? (upper - lower) / double(count_ - 1) : 0.0;
    row_ = 1 + first_.size() * second_.size();
    if (row_ - 1 > std::numeric_limits<std::uint16_t>::max())
        throw TarvoxError("collision", "Too many pairs of pieces for a table of bounds.");
    values_.assign(count_ * row_, 0.0);
    order_.assign(count_ * (row_ - 1), 0);
    ready_ = std::make_unique<std::atomic<bool>[]>(count_);
    for (std::size_t k = 0; k < count_; ++k) ready_[k].store(false, std::memory_order_relaxed);
    if (bool(sweep_first) != bool(sweep_second)) {
        first_swept_ = bool(sweep_first);
        swept_ = first_swept_ ? first : second;
        sweep_ = first_swept_ ? *sweep_first : *sweep_second;
        sweep_.axis.normalize();
        // A point r from the axis leaves the chord of its arc over a sector by
        // at most r (1 - cos(half the sector's angle)).
        const double sag = (1.0 - std::cos(M_PI / double(sectors))) * (1.0 + 1e-9);
        for (const LinkPiece& piece : swept_) {
            double grow = 0.0, reach = 0.0;
            for (const auto& p : points_of(piece, grow))
                reach = std::max(reach, off_axis(p, sweep_.axis));
            sagitta_.push_back(reach * sag + 1e-12);
        }
        sector_rows_ = std::make_unique<std::atomic<std::atomic<float>*>[]>(count_);
        for (std::size_t k = 0; k < count_; ++k)
            sector_rows_[k].store(nullptr, std::memory_order_relaxed);
    }
}

JointTable::~JointTable() {
    if (!sector_rows_) return;
    for (std::size_t k = 0; k < count_; ++k) delete[] sector_rows_[k].load();
}

namespace {

// The bytes of what makes a table (its hulls by address: a kept table holds
// them, so no other hull takes their place).
void append(std::string& key, const void* data, std::size_t size) {
    key.append(static_cast<const char*>(data), size);
}
void append(std::string& key, const LinkPiece& p) {
    const Hull* hull = p.hull.get();
    append(key, &hull, sizeof hull);
    append(key, p.rotation.data(), 9 * sizeof(double));
    append(key, p.translation.data(), 3 * sizeof(double));
    append(key, p.a.data(), 3 * sizeof(double));
    append(key, p.b.data(), 3 * sizeof(double));
    append(key, &p.radius, sizeof p.radius);
}
void append(std::string& key, const JointFrame& f) {
    append(key, f.rotation.data(), 9 * sizeof(double));
    append(key, f.translation.data(), 3 * sizeof(double));
    append(key, f.axis.data(), 3 * sizeof(double));
}

}  // namespace

std::shared_ptr<const JointTable> JointTable::shared(const std::vector<LinkPiece>& first,
                                                     const JointFrame& joint, double lower,
                                                     double upper,
                                                     const std::vector<LinkPiece>& second,
                                                     const std::optional<JointFrame>& sweep_second,
                                                     const std::optional<JointFrame>& sweep_first) {
    std::string key;
    for (const auto* pieces : {&first, &second}) {
        const std::size_t n = pieces->size();
        append(key, &n, sizeof n);
        for (const auto& p : *pieces) append(key, p);
    }
    append(key, joint);
    append(key, &lower, sizeof lower);
    append(key, &upper, sizeof upper);
    for (const auto* sweep : {&sweep_second, &sweep_first}) {
        const char sweeps = *sweep ? 1 : 0;
        append(key, &sweeps, 1);
        if (*sweep) append(key, **sweep);
    }
    // A kept table is a few dozen to a hundred kilobytes.
    constexpr std::size_t capacity = 64;
    static std::mutex mutex;
    static std::unordered_map<std::string, std::shared_ptr<const JointTable>> kept;
    {
        std::lock_guard lock(mutex);
        if (auto at = kept.find(key); at != kept.end()) return at->second;
    }
    auto table = std::make_shared<const JointTable>(first, joint, lower, upper, second,
                                                    sweep_second, sweep_first);
    std::lock_guard lock(mutex);
    if (kept.size() >= capacity) kept.clear();
    return kept.emplace(std::move(key), std::move(table)).first->second;
}

JointTable::Ball JointTable::ball_of(const LinkPiece& piece) {
    double grow = 0.0;
    const auto points = points_of(piece, grow);
    Vector3d lo = points.front(), hi = points.front();
    for (const auto& p : points) {
        lo = lo.cwiseMin(p);
        hi = hi.cwiseMax(p);
    }
    Ball ball;
    ball.centre = 0.5 * (lo + hi);
    for (const auto& p : points) ball.radius = std::max(ball.radius, (p - ball.centre).norm());
    ball.radius = ball.radius * (1.0 + 1e-12) + grow + 1e-12;
    return ball;
}

double JointTable::reach_from_axis(const std::vector<LinkPiece>& pieces, const JointFrame& axis) {
    const Vector3d u = axis.axis.normalized();
    double reach = 0.0;
    for (const LinkPiece& piece : pieces) {
        double grow = 0.0;
        for (const auto& p : points_of(piece, grow))
            reach = std::max(
                reach, off_axis(axis.rotation.transpose() * (p - axis.translation), u) + grow);
    }
    return reach;
}

std::size_t JointTable::node_of(double value) const {
    const double at = spacing_ > 0.0 ? (value - lower_) / spacing_ : value - lower_;
    // Also false for NaN.
    if (!(at >= -0.5 && at <= double(count_) - 0.5)) return count_;
    return std::min(count_ - 1, std::size_t(at + 0.5));
}

JointTable::Bounds JointTable::bounds_at(double value, bool fill) const {
    const std::size_t node = node_of(value);
    if (node >= count_) return {};
    double* row = &values_[node * row_];
    std::uint16_t* order = order_.data() + node * (row_ - 1);
    if (!ready_[node].load(std::memory_order_acquire)) {
        if (!fill) return {};
        std::lock_guard lock(fill_);
        if (!ready_[node].load(std::memory_order_relaxed)) {
            compute(node, row);
            for (std::size_t k = 0; k + 1 < row_; ++k) order[k] = std::uint16_t(k);
            std::stable_sort(order, order + (row_ - 1), [&](std::uint16_t a, std::uint16_t b) {
                return row[1 + a] < row[1 + b];
            });
            ready_[node].store(true, std::memory_order_release);
        }
    }
    return {row, order};
}

Eigen::Matrix3d JointTable::node_rotation(std::size_t node, double offset) const {
    const double value = lower_ + double(node) * spacing_ + offset;
    return joint_.rotation * Eigen::AngleAxisd(value, joint_.axis).toRotationMatrix();
}

double JointTable::half_step() const {
    // (A little more, for the rounding of the value a check finds its node by.)
    return 0.5 * spacing_ * (1.0 + 1e-9) + 1e-12;
}

void JointTable::compute(std::size_t node, double* row) const {
    const Eigen::Matrix3d R = node_rotation(node);
    const Vector3d& t = joint_.translation;
    const double h = half_step();
    // The second body at the ends of the node's half steps: the hull of both
    // holds it in between to within the sagitta of its arc, far less than
    // the arc itself (a piece a metre from the axis strays 12 micrometres
    // from the chord where it moves 5 mm).
    const Eigen::Matrix3d R1 = node_rotation(node, -h), R2 = node_rotation(node, h);
    double least = std::numeric_limits<double>::infinity();
    for (std::size_t j = 0; j < second_.size(); ++j) {
        const Moving& m = second_[j];
        // A bounding ball at the node's value moves by up to this.
        const double slack = m.reach * h;
        const double sagitta = chord_sagitta(m.reach, h);
        const ConvexShape y = at_two_poses(m.piece, R1, t, R2, t);
        const Vector3d centre = R * m.ball.centre + t;
        for (std::size_t i = 0; i < first_.size(); ++i) {
            const LinkPiece& f = first_[i];
            const double radii = f.radius + m.piece.radius;
            const double apart =
                (centre - first_balls_[i].centre).norm() - first_balls_[i].radius - m.ball.radius;
            // Rounding of the frames: a micrometre less.
            double bound = enough - 1e-6;
            if (apart - slack < enough) {
                const ConvexShape x = shape_of(f, Eigen::Matrix3d::Identity(), Vector3d::Zero());
                Vector3d direction = Vector3d::Zero();
                // GJK's lower bound holds whether or not it settled.
                const double d =
                    convex_distance(x, y, direction, -1.0, enough + sagitta + radii).lower - radii;
                bound = std::min(std::max(0.0, d), enough) - sagitta - 1e-6;
            }
            row[1 + i * second_.size() + j] = bound;
            least = std::min(least, bound);
        }
    }
    row[0] = least;
}

JointTable::Sector JointTable::sector_at(double value, double swept, bool fill) const {
    Sector found;
    const std::size_t pairs = row_ - 1;
    if (swept_.empty() || !std::isfinite(swept)) return found;
    const std::size_t node = node_of(value);
    if (node >= count_) return found;
    const double turn = 2.0 * M_PI;
    const double angle = swept - turn * std::floor(swept / turn);
    const std::size_t sector =
        std::min(sectors - 1, std::size_t(std::max(0.0, angle / turn * double(sectors))));
    std::atomic<float>* rows = sector_rows_[node].load(std::memory_order_acquire);
    if (!rows) {
        if (!fill) return found;
        auto* fresh = new std::atomic<float>[sectors * pairs];
        for (std::size_t k = 0; k < sectors * pairs; ++k)
            fresh[k].store(std::numeric_limits<float>::quiet_NaN(), std::memory_order_relaxed);
        // Another thread may have put its rows in first: then those stay.
        if (sector_rows_[node].compare_exchange_strong(rows, fresh, std::memory_order_acq_rel)) {
            rows = fresh;
        } else {
            delete[] fresh;
        }
    }
    found.table_ = this;
    found.row_ = rows + sector * pairs;
    found.pairs_ = pairs;
    found.node_ = node;
    found.sector_ = sector;
    return found;
}

double JointTable::Sector::compute(std::size_t pair) const {
    // Two threads may both compute it: they find the same value.
    const float bound = table_->compute_sector(node_, sector_, pair);
    row_[pair].store(bound, std::memory_order_relaxed);
    return double(bound);
}

float JointTable::compute_sector(std::size_t node, std::size_t sector, std::size_t pair) const {
    const std::size_t i = pair / second_.size(), j = pair % second_.size();
    const Vector3d& t = joint_.translation;
    const double h = half_step();
    // The table's joint at the ends of the node's half steps.
    const Eigen::Matrix3d R1 = node_rotation(node, -h), R2 = node_rotation(node, h);
    // The swept piece at the sector's two ends, in the frame after the sweep's
    // joint turns it: the first body's (F) when it is the swept one, else the
    // second's (after the table's joint).
    const std::size_t k = first_swept_ ? i : j;
    const LinkPiece& piece = swept_[k];
    const double step = 2.0 * M_PI / double(sectors);
    auto pose = [&](double angle, Eigen::Matrix3d& rotation, Vector3d& translation) {
        const Eigen::Matrix3d turn =
            sweep_.rotation * Eigen::AngleAxisd(angle, sweep_.axis).toRotationMatrix();
        // A hull's pose, or the frame a round piece's ends are given in.
        rotation = piece.hull ? Eigen::Matrix3d(turn * piece.rotation) : turn;
        translation = piece.hull ? Vector3d(turn * piece.translation + sweep_.translation)
                                 : sweep_.translation;
    };
    Eigen::Matrix3d P1, P2;
    Vector3d p1, p2;
    pose(double(sector) * step, P1, p1);
    pose(double(sector + 1) * step, P2, p2);
    const ConvexShape swept =
        ConvexShape::of_two_poses(piece.hull.get(), piece.a, piece.b, P1, p1, P2, p2);
    // The other piece in that frame at both ends of the node's half step,
    // and how far it strays from their hull in between: the second body's
    // piece in F (at R, t), or the first body's in the frame after the
    // table's joint (F there at R^T, -R^T t).
    const ConvexShape other = first_swept_
                                  ? at_two_poses(second_[j].piece, R1, t, R2, t)
                                  : at_two_poses(first_[i], R1.transpose(), -(R1.transpose() * t),
                                                 R2.transpose(), -(R2.transpose() * t));
    const double sagitta = chord_sagitta(first_swept_ ? second_[j].reach : first_reach_[i], h);
    const double radii = piece.radius + (first_swept_ ? second_[j].piece.radius : first_[i].radius);
    Vector3d direction = Vector3d::Zero();
    const double d =
        convex_distance(swept, other, direction, -1.0, enough + sagitta + radii).lower - radii;
    if (d <= 0.0 && overlaps_throughout(node, sector, i, j)) return -0.0f;
    const double bound = std::min(std::max(0.0, d), enough) - sagitta_[k] - sagitta - 1e-6;
    // Rounded down to a float.
    float rounded = float(bound);
    if (double(rounded) > bound)
        rounded = std::nextafter(rounded, -std::numeric_limits<float>::infinity());
    return rounded;
}

bool JointTable::overlaps_throughout(std::size_t node, std::size_t sector, std::size_t i,
                                     std::size_t j) const {
    const LinkPiece& swept = swept_[first_swept_ ? i : j];
    const LinkPiece& other = first_swept_ ? second_[j].piece : first_[i];
    for (const LinkPiece* p : {&swept, &other})
        if (p->hull && p->hull->planes().empty()) return false;
    const Eigen::Matrix3d R = node_rotation(node);
    const Vector3d& t = joint_.translation;
    const Eigen::Matrix3d S = sweep_.rotation;
    const Vector3d& s = sweep_.translation;
    // The values of the node's half step, and the sector's turns (a little
    // wider, for the rounding of the angle a check finds its sector by).
    const double h = half_step();
    const double step = 2.0 * M_PI / double(sectors), wider = 1e-9;
    const double lo = double(sector) * step - wider, hi = double(sector + 1) * step + wider;
    const Eigen::Matrix3d I = Eigen::Matrix3d::Identity();
    // The point sought stays in one frame: the swept piece's frame turns
    // about the sweep's axis against it, the other piece's about the
    // table's joint axis. With the first body swept, that frame is the
    // first body's (F): the swept piece is in the frame after the sweep's
    // joint (at S, s in F), the other in the frame after the table's joint
    // (at R, t in F at the node's value). Else it is the frame after the
    // table's joint (G): the first body's piece is in F (at R^T, -R^T t in G
    // at the node's value), the swept one after the sweep's joint (at S, s
    // in G).
    const Arc swept_arc = arc_of(S.transpose(), -(S.transpose() * s), sweep_.axis, -hi, -lo,
                                 solid_of(swept, I, Vector3d::Zero()));
    const Arc other_arc = first_swept_
                              ? arc_of(R.transpose(), -(R.transpose() * t), joint_.axis, -h, h,
                                       solid_of(other, I, Vector3d::Zero()))
                              : arc_of(I, Vector3d::Zero(), joint_.axis, -h, h,
                                       solid_of(other, R.transpose(), -(R.transpose() * t)));
    // Inside by two micrometres: the frames a check places the bodies by
    // are rounded otherwise than these.
    return overlap_point({swept_arc, other_arc}, 2e-6);
}

}  // namespace tarvox::collision
