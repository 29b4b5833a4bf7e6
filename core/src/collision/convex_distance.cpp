#include "tarvox/collision/convex_distance.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>

#include <Eigen/Eigenvalues>
#include <Eigen/Geometry>

#include "tarvox/base/error.hpp"

namespace tarvox::collision {

using Eigen::Vector3d;

Hull::Hull(const std::vector<Eigen::Vector3d>& vertices,
           const std::vector<std::array<std::size_t, 3>>& triangles)
    : vertices_(vertices) {
    const std::size_t n = vertices.size();
    if (n == 0 || n > max_vertices) {
        throw TarvoxError("collision", "A hull for the distance search needs 1 to " +
                                           std::to_string(max_vertices) + " vertices, not " +
                                           std::to_string(n) + ".");
    }
    // The bounding box: along the principal directions or the frame's axes.
    {
        Eigen::Vector3d mean = Eigen::Vector3d::Zero();
        for (const auto& v : vertices) mean += v;
        mean /= double(n);
        Eigen::Matrix3d spread = Eigen::Matrix3d::Zero();
        for (const auto& v : vertices) spread += (v - mean) * (v - mean).transpose();
        const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(spread);
        Eigen::Matrix3d principal = solver.eigenvectors();
        if (!principal.allFinite() ||
            !((principal.transpose() * principal - Eigen::Matrix3d::Identity()).norm() < 1e-9))
            principal = Eigen::Matrix3d::Identity();
        double best_volume = std::numeric_limits<double>::infinity();
        for (const Eigen::Matrix3d& axes :
             {Eigen::Matrix3d(Eigen::Matrix3d::Identity()), principal}) {
            Eigen::Vector3d lo = Eigen::Vector3d::Constant(std::numeric_limits<double>::infinity());
            Eigen::Vector3d hi = -lo;
            for (const auto& v : vertices) {
                const Eigen::Vector3d local = axes.transpose() * v;
                lo = lo.cwiseMin(local);
                hi = hi.cwiseMax(local);
            }
            const Eigen::Vector3d half = 0.5 * (hi - lo);
            const double volume = half.prod();
            if (volume < best_volume || best_volume == std::numeric_limits<double>::infinity()) {
                best_volume = volume;
                box_rotation_ = axes;
                box_centre_ = axes * (0.5 * (lo + hi));
                box_half_ = half;
            }
        }
        // Room for the rounding of the corner's transform: every vertex then
        // lies inside, however the frames are multiplied out.
        const double scale = box_centre_.cwiseAbs().maxCoeff() + box_half_.maxCoeff();
        box_half_ = box_half_ * (1.0 + 1e-12) + Eigen::Vector3d::Constant(1e-12 * (1.0 + scale));
    }
    // The climb needs a closed convex surface over every vertex; anything
    // else (a flat hull too) is searched vertex by vertex.
    if (triangles.size() < 4) return;
    std::vector<std::pair<std::size_t, std::size_t>> edges;
    std::vector<std::pair<Eigen::Vector3d, double>> planes;  // outward normal, offset
    std::vector<bool> used(n, false);
    Eigen::Vector3d middle = Eigen::Vector3d::Zero();
    for (const auto& v : vertices) middle += v;
    middle /= double(n);
    double scale = 0.0;
    for (const auto& v : vertices) scale = std::max(scale, (v - middle).norm());
    for (const auto& t : triangles) {
        for (std::size_t k = 0; k < 3; ++k) {
            const std::size_t a = t[k], b = t[(k + 1) % 3];
            if (a >= n || b >= n || a == b) return;
            used[a] = true;
            edges.emplace_back(std::min(a, b), std::max(a, b));
        }
        const Eigen::Vector3d& a = vertices[t[0]];
        const Eigen::Vector3d normal = (vertices[t[1]] - a).cross(vertices[t[2]] - a);
        const double length = normal.norm();
        if (!(length > 1e-12 * scale * scale)) return;  // a sliver: its plane is unreliable
        Eigen::Vector3d outward = normal / length;
        if (outward.dot(middle - a) > 0.0) outward = -outward;
        // Every vertex behind the plane (coplanar ones to within rounding).
        for (const auto& v : vertices)
            if (outward.dot(v - a) > 1e-12 * scale) return;
        planes.emplace_back(outward, outward.dot(a));
    }
    if (std::find(used.begin(), used.end(), false) != used.end()) return;
    // Closed: every edge in exactly two triangles.
    std::sort(edges.begin(), edges.end());
    for (std::size_t i = 0; i < edges.size(); i += 2) {
        if (i + 1 >= edges.size() || edges[i] != edges[i + 1]) return;
        if (i + 2 < edges.size() && edges[i + 2] == edges[i]) return;
    }
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    set_core(planes, middle);
    // Faces in one plane (to within rounding) give it once, with the larger
    // offset: every vertex stays behind it.
    for (const auto& [normal, offset] : planes) {
        auto same = std::find_if(planes_.begin(), planes_.end(), [&](const auto& p) {
            return (p.first - normal).norm() < 1e-12 && std::abs(p.second - offset) < 1e-12 * scale;
        });
        if (same == planes_.end()) {
            planes_.emplace_back(normal, offset);
        } else {
            same->second = std::max(same->second, offset);
        }
    }
    first_.assign(n + 1, 0);
    for (const auto& [a, b] : edges) {
        ++first_[a + 1];
        ++first_[b + 1];
    }
    for (std::size_t i = 0; i < n; ++i) first_[i + 1] += first_[i];
    neighbours_.resize(first_[n]);
    std::vector<std::size_t> at(first_.begin(), first_.end() - 1);
    for (const auto& [a, b] : edges) {
        neighbours_[at[a]++] = b;
        neighbours_[at[b]++] = a;
    }
    // The start of a climb per cell of the cube map: the vertex farthest along
    // the cell's middle direction, found by a climb from the previous cell's
    // (neighbouring cells' answers lie close together).
    start_.assign(6 * cells * cells, 0);
    std::size_t previous = 0;
    for (std::size_t face = 0; face < 6; ++face) {
        for (std::size_t i = 0; i < cells; ++i) {
            for (std::size_t j = 0; j < cells; ++j) {
                Eigen::Vector3d d;
                const std::size_t k = face / 2;
                d[k] = face % 2 == 0 ? 1.0 : -1.0;
                d[(k + 1) % 3] = -1.0 + (2.0 * double(i) + 1.0) / double(cells);
                d[(k + 2) % 3] = -1.0 + (2.0 * double(j) + 1.0) / double(cells);
                previous = support_index(d, std::ptrdiff_t(previous));
                start_[cell_of(d)] = std::uint8_t(previous);
            }
        }
    }
}

void Hull::set_core(const std::vector<std::pair<Eigen::Vector3d, double>>& planes,
                    const Eigen::Vector3d& middle) {
    // Along the vertices' longest direction through their middle: the
    // segment middle +- t u is inside by min over the faces of (offset - the
    // farther end's height), and of the lengths tried the one whose capsule
    // has the largest section through its axis is kept.
    Eigen::Matrix3d spread = Eigen::Matrix3d::Zero();
    for (const auto& v : vertices_) spread += (v - middle) * (v - middle).transpose();
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(spread);
    const Eigen::Vector3d u = solver.eigenvectors().col(2);
    if (!u.allFinite()) return;
    double length = 0.0;
    for (const auto& v : vertices_) length = std::max(length, std::abs((v - middle).dot(u)));
    double best = 0.0;
    constexpr int tries = 10;
    for (int k = 0; k < tries; ++k) {
        const double t = length * double(k) / double(tries);
        double radius = std::numeric_limits<double>::infinity();
        for (const auto& [normal, offset] : planes)
            radius = std::min(radius, offset - normal.dot(middle) - t * std::abs(normal.dot(u)));
        // Kept a little inside, for the rounding of the poses it is put at.
        radius -= 1e-9 * (1.0 + middle.norm() + length);
        if (!(radius > 0.0)) break;
        const double section = radius * (M_PI * radius + 4.0 * t);
        if (section > best) {
            best = section;
            core_a_ = middle - t * u;
            core_b_ = middle + t * u;
            core_radius_ = radius;
        }
    }
}

std::size_t Hull::cell_of(const Eigen::Vector3d& d) {
    // (Every GJK step asks for a cell: one division, no index search.)
    const double ax = std::abs(d.x()), ay = std::abs(d.y()), az = std::abs(d.z());
    int k = 2;
    double top = az;
    if (ax >= ay && ax >= az) {
        k = 0;
        top = ax;
    } else if (ay >= az) {
        k = 1;
        top = ay;
    }
    if (!(top > 0.0)) return 0;
    const std::size_t face = 2 * std::size_t(k) + (d[k] < 0.0 ? 1 : 0);
    const double half = 0.5 * double(cells), scale = half / top;
    auto index = [&](double c) {
        const double u = c * scale + half;
        return std::min(cells - 1, std::size_t(std::max(0.0, u)));
    };
    const int u = k == 2 ? 0 : k + 1, v = k == 0 ? 2 : k - 1;
    return (face * cells + index(d[u])) * cells + index(d[v]);
}

std::size_t Hull::support_index(const Eigen::Vector3d& d, std::ptrdiff_t from) const {
    const std::size_t n = vertices_.size();
    if (neighbours_.empty()) {
        std::size_t best = 0;
        double top = vertices_[0].dot(d);
        for (std::size_t i = 1; i < n; ++i) {
            const double dot = vertices_[i].dot(d);
            if (dot > top) {
                top = dot;
                best = i;
            }
        }
        return best;
    }
    // From the given vertex or the cube map's, whichever lies farther along d
    // (a warm start from a pair's last search is usually the nearer, but not
    // after a pose changed much).
    std::size_t at = start_[cell_of(d)];
    double top = vertices_[at].dot(d);
    if (from >= 0 && std::size_t(from) < n) {
        const double there = vertices_[std::size_t(from)].dot(d);
        if (there > top) {
            top = there;
            at = std::size_t(from);
        }
    }
    // Each step goes strictly farther along d, so the climb ends.
    for (bool moved = true; moved;) {
        moved = false;
        const std::size_t here = at;
        for (std::size_t k = first_[here]; k < first_[here + 1]; ++k) {
            const std::size_t next = neighbours_[k];
            const double dot = vertices_[next].dot(d);
            if (dot > top) {
                top = dot;
                at = next;
                moved = true;
            }
        }
    }
    return at;
}

ConvexShape ConvexShape::of_hull(const Hull& hull, const Eigen::Matrix3d& rotation,
                                 const Eigen::Vector3d& translation) {
    ConvexShape s;
    s.type = Type::Hull;
    s.hull = &hull;
    s.rotation = rotation;
    s.translation = translation;
    return s;
}

ConvexShape ConvexShape::of_segment(const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
    ConvexShape s;
    s.type = Type::Segment;
    s.a = a;
    s.b = b;
    return s;
}

ConvexShape ConvexShape::of_box(const Eigen::Vector3d& half, const Eigen::Matrix3d& rotation,
                                const Eigen::Vector3d& translation) {
    ConvexShape s;
    s.type = Type::Box;
    s.half = half;
    s.rotation = rotation;
    s.translation = translation;
    return s;
}

ConvexShape ConvexShape::of_two_poses(const Hull* hull, const Eigen::Vector3d& a,
                                      const Eigen::Vector3d& b, const Eigen::Matrix3d& rotation,
                                      const Eigen::Vector3d& translation,
                                      const Eigen::Matrix3d& rotation2,
                                      const Eigen::Vector3d& translation2) {
    ConvexShape s;
    s.type = Type::TwoPoses;
    s.hull = hull;
    s.a = a;
    s.b = b;
    s.rotation = rotation;
    s.translation = translation;
    s.rotation2 = rotation2;
    s.translation2 = translation2;
    return s;
}

std::size_t ConvexShape::support_index(const Eigen::Vector3d& d) const {
    switch (type) {
        case Type::TwoPoses: {
            // The farther of the two poses' supports.
            const Vector3d d1 = rotation.transpose() * d, d2 = rotation2.transpose() * d;
            if (!hull) {
                const std::size_t i = d1.dot(b - a) > 0.0 ? 1 : 0;
                const std::size_t j = d2.dot(b - a) > 0.0 ? 1 : 0;
                const Vector3d& p = i ? b : a;
                const Vector3d& r = j ? b : a;
                return d1.dot(p) + translation.dot(d) >= d2.dot(r) + translation2.dot(d) ? i
                                                                                         : 2 + j;
            }
            const std::size_t i = hull->support_index(d1), j = hull->support_index(d2);
            return d1.dot(hull->vertex(i)) + translation.dot(d) >=
                           d2.dot(hull->vertex(j)) + translation2.dot(d)
                       ? i
                       : hull->size() + j;
        }
        case Type::Hull: {
            const std::size_t i = hull->support_index(rotation.transpose() * d, last);
            last = std::ptrdiff_t(i);
            return i;
        }
        case Type::Box: {
            const Vector3d local = rotation.transpose() * d;
            return (local.x() >= 0.0 ? 1u : 0u) | (local.y() >= 0.0 ? 2u : 0u) |
                   (local.z() >= 0.0 ? 4u : 0u);
        }
        case Type::Segment:
        default:
            return d.dot(b - a) > 0.0 ? 1 : 0;
    }
}

Eigen::Vector3d ConvexShape::point(std::size_t index) const {
    switch (type) {
        case Type::TwoPoses: {
            const std::size_t n = hull ? hull->size() : 2;
            const bool second = index >= n;
            const std::size_t i = second ? index - n : index;
            const Vector3d local = hull ? hull->vertex(i) : (i ? b : a);
            return second ? Vector3d(rotation2 * local + translation2)
                          : Vector3d(rotation * local + translation);
        }
        case Type::Hull:
            return rotation * hull->vertex(index) + translation;
        case Type::Box: {
            const Vector3d corner(index & 1u ? half.x() : -half.x(),
                                  index & 2u ? half.y() : -half.y(),
                                  index & 4u ? half.z() : -half.z());
            return rotation * corner + translation;
        }
        case Type::Segment:
        default:
            return index ? b : a;
    }
}

bool ConvexShape::has_point(std::size_t index) const {
    switch (type) {
        case Type::TwoPoses:
            return index < 2 * (hull ? hull->size() : 2);
        case Type::Hull:
            return index < hull->size();
        case Type::Box:
            return index < 8;
        case Type::Segment:
        default:
            return index < 2;
    }
}

namespace {

// The current simplex of points of the Minkowski difference x - y, each with
// the support indices (in x, in y) that made it.
struct Simplex {
    std::array<Vector3d, 4> w;
    std::array<std::array<std::uint8_t, 2>, 4> id{};
    int n{0};
    // Point `to` becomes point `from` of `other`.
    void take(int to, const Simplex& other, int from) {
        w[to] = other.w[from];
        id[to] = other.id[from];
    }
    void move(int to, int from) { take(to, *this, from); }
};

// The closest point to the origin of the segment s.w[0], s.w[1]; s keeps the
// points that span it.
Vector3d closest_on_segment(Simplex& s) {
    const Vector3d& A = s.w[0];
    const Vector3d ab = s.w[1] - A;
    const double length2 = ab.squaredNorm();
    const double t = length2 > 0.0 ? -A.dot(ab) / length2 : 0.0;
    if (t <= 0.0) {
        s.n = 1;
        return A;
    }
    if (t >= 1.0) {
        s.move(0, 1);
        s.n = 1;
        return s.w[0];
    }
    return A + t * ab;
}

// The closest point to the origin of the triangle s.w[0..2] (Ericson,
// Real-Time Collision Detection, 5.1.5, the query point at the origin); s
// keeps the points that span it.
Vector3d closest_on_triangle(Simplex& s) {
    const Vector3d A = s.w[0], B = s.w[1], C = s.w[2];
    const Vector3d ab = B - A, ac = C - A;
    const double d1 = -ab.dot(A), d2 = -ac.dot(A);
    if (d1 <= 0.0 && d2 <= 0.0) {
        s.n = 1;
        return A;
    }
    const double d3 = -ab.dot(B), d4 = -ac.dot(B);
    if (d3 >= 0.0 && d4 <= d3) {
        s.move(0, 1);
        s.n = 1;
        return B;
    }
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0) {
        const double t = d1 - d3 > 0.0 ? d1 / (d1 - d3) : 0.0;
        s.n = 2;
        return A + t * ab;
    }
    const double d5 = -ab.dot(C), d6 = -ac.dot(C);
    if (d6 >= 0.0 && d5 <= d6) {
        s.move(0, 2);
        s.n = 1;
        return C;
    }
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0) {
        const double t = d2 - d6 > 0.0 ? d2 / (d2 - d6) : 0.0;
        s.move(1, 2);
        s.n = 2;
        return A + t * ac;
    }
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0.0 && d4 - d3 >= 0.0 && d5 - d6 >= 0.0) {
        const double sum = (d4 - d3) + (d5 - d6);
        const double t = sum > 0.0 ? (d4 - d3) / sum : 0.0;
        s.move(0, 1);
        s.move(1, 2);
        s.n = 2;
        return B + t * (C - B);
    }
    const double sum = va + vb + vc;
    if (!(sum > 0.0)) {
        // A degenerate (flat) triangle: the best of its edges.
        Vector3d best_point = Vector3d::Zero();
        double best = std::numeric_limits<double>::infinity();
        Simplex kept;
        for (const auto& [i, j] : {std::pair{0, 1}, std::pair{0, 2}, std::pair{1, 2}}) {
            Simplex edge{};
            edge.take(0, s, i);
            edge.take(1, s, j);
            edge.n = 2;
            const Vector3d p = closest_on_segment(edge);
            if (p.squaredNorm() < best) {
                best = p.squaredNorm();
                best_point = p;
                kept = edge;
            }
        }
        s = kept;
        return best_point;
    }
    s.n = 3;
    return A + ab * (vb / sum) + ac * (vc / sum);
}

// The closest point to the origin of the tetrahedron s.w[0..3] (Ericson 5.1.6);
// s keeps the points that span it. False when the origin is inside (or on) it.
bool closest_on_tetrahedron(Simplex& s, Vector3d& point) {
    static constexpr std::array<std::array<int, 4>, 4> faces{
        {{0, 1, 2, 3}, {0, 2, 3, 1}, {0, 3, 1, 2}, {1, 3, 2, 0}}};
    double best = std::numeric_limits<double>::infinity();
    Simplex kept;
    bool outside_any = false;
    for (const auto& f : faces) {
        const Vector3d& A = s.w[f[0]];
        const Vector3d n = (s.w[f[1]] - A).cross(s.w[f[2]] - A);
        const double origin_side = -A.dot(n);
        const double opposite_side = (s.w[f[3]] - A).dot(n);
        // Outside this face's plane, or the tetrahedron is flat there.
        if (origin_side * opposite_side > 0.0) continue;
        if (origin_side == 0.0 && opposite_side != 0.0) continue;  // on the face: inside
        outside_any = true;
        Simplex face;
        for (int k = 0; k < 3; ++k) face.take(k, s, f[std::size_t(k)]);
        face.n = 3;
        const Vector3d p = closest_on_triangle(face);
        if (p.squaredNorm() < best) {
            best = p.squaredNorm();
            point = p;
            kept = face;
        }
    }
    if (!outside_any) return false;
    s = kept;
    return true;
}

// Well above rounding: two distances this close count as one.
double tolerance(double distance) { return 1e-9 + 1e-9 * distance; }

}  // namespace

ConvexDistance convex_distance(const ConvexShape& x, const ConvexShape& y,
                               Eigen::Vector3d& direction, double below, double above,
                               SupportPairs* pairs) {
    constexpr int max_iterations = 64;
    ConvexDistance result;
    Simplex s;
    // The point of x - y farthest along -v, as the simplex's point k.
    auto support = [&](const Vector3d& v, int k) {
        const std::size_t i = x.support_index(-v), j = y.support_index(v);
        s.w[std::size_t(k)] = x.point(i) - y.point(j);
        s.id[std::size_t(k)] = {std::uint8_t(i), std::uint8_t(j)};
        return s.w[std::size_t(k)];
    };
    // The simplex the search ends with, for the pair's next search.
    auto keep = [&] {
        if (!pairs) return;
        pairs->count = s.n;
        pairs->index = s.id;
    };
    // The shapes overlap: a distance of zero, settled.
    auto overlap = [&] {
        result.lower = 0.0;
        result.upper = 0.0;
        result.settled = true;
        keep();
        return result;
    };
    // Every point p of x - y has p.v >= w.v: a lower bound of |p| (less a
    // picometre and the rounding of the product: a climb over a surface whose
    // coplanar vertices are coplanar to within rounding may stop that close
    // below the farthest vertex).
    auto bound_from = [](const Vector3d& v, double norm, const Vector3d& w) {
        return v.dot(w) / norm - 1e-12 * (1.0 + w.cwiseAbs().sum());
    };
    Vector3d v = direction;
    if (!v.allFinite() || !(v.squaredNorm() > 0.0)) v = Vector3d::UnitX();
    bool resumed = false;
    if (pairs && pairs->count > 0 && pairs->count <= 4) {
        // The last simplex's support points where the shapes are now: a point
        // of x - y near the nearest, when the pair has moved little.
        resumed = true;
        for (int k = 0; k < pairs->count && resumed; ++k) {
            const auto [i, j] = pairs->index[std::size_t(k)];
            resumed = x.has_point(i) && y.has_point(j);
            if (resumed) {
                s.w[std::size_t(k)] = x.point(i) - y.point(j);
                s.id[std::size_t(k)] = {i, j};
            }
        }
        s.n = resumed ? pairs->count : 0;
        if (resumed) {
            if (s.n == 1) {
                v = s.w[0];
            } else if (s.n == 2) {
                v = closest_on_segment(s);
            } else if (s.n == 3) {
                v = closest_on_triangle(s);
            } else if (!closest_on_tetrahedron(s, v)) {
                return overlap();  // points of x - y around the origin
            }
        }
    }
    if (!resumed) {
        support(v, 0);
        s.n = 1;
        result.lower = std::max(0.0, bound_from(v, v.norm(), s.w[0]));
        if (result.lower > above) {
            result.settled = true;
            keep();
            return result;
        }
        v = s.w[0];
    }
    for (int iteration = 0; iteration < max_iterations; ++iteration) {
        const double vv = v.squaredNorm();
        result.upper = std::sqrt(vv);
        if (result.upper <= below || result.upper - result.lower <= tolerance(result.upper)) {
            result.settled = true;
            break;
        }
        const Vector3d w = support(v, s.n);
        result.lower = std::max(result.lower, bound_from(v, result.upper, w));
        if (result.lower > above || result.upper - result.lower <= tolerance(result.upper)) {
            result.settled = true;
            break;
        }
        // A point found before: no progress left (rounding).
        bool known = false;
        for (int k = 0; k < s.n; ++k) known = known || s.w[k] == w;
        if (known) break;
        ++s.n;
        Vector3d next;
        if (s.n == 2) {
            next = closest_on_segment(s);
        } else if (s.n == 3) {
            next = closest_on_triangle(s);
        } else if (!closest_on_tetrahedron(s, next)) {
            return overlap();  // the origin is inside
        }
        if (next.squaredNorm() >= vv) break;  // no progress (rounding)
        v = next;
    }
    if (!result.settled) {
        result.upper = std::min(result.upper, v.norm());
        result.settled = result.upper - result.lower <= tolerance(result.upper);
    }
    if (v.squaredNorm() > 0.0 && v.allFinite()) direction = v;
    keep();
    return result;
}

WarmStart& warm_start(const void* x, const void* y) {
    struct Slot {
        const void* x{nullptr};
        const void* y{nullptr};
        WarmStart start;
    };
    constexpr std::size_t slots = 1024;
    thread_local std::array<Slot, slots> table;
    const auto a = reinterpret_cast<std::uintptr_t>(x);
    const auto b = reinterpret_cast<std::uintptr_t>(y);
    const std::uint64_t hash = (a * 0x9E3779B97F4A7C15ull) ^ (b * 0xC2B2AE3D27D4EB4Full);
    Slot& slot = table[(hash >> 40) % slots];
    if (slot.x != x || slot.y != y) {
        slot.x = x;
        slot.y = y;
        slot.start = WarmStart{};
    }
    return slot.start;
}

}  // namespace tarvox::collision
