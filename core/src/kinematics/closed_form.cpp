// Closed-form inverse kinematics of 6R arms with a spherical wrist or with the
// Universal Robots layout. Written by hand: no installed library offers an
// analytic solver that works from a URDF-style chain (the sub-problems below
// follow Murray, Li and Sastry, "A Mathematical Introduction to Robotic
// Manipulation", ch. 3.3).

#include <algorithm>
#include <cmath>

#include "kinematics/solver_detail.hpp"

namespace tarvox::kinematics::detail {
namespace {

using Vec3 = Eigen::Vector3d;
using Mat3 = Eigen::Matrix3d;

constexpr double kGeometryTolerance = 1e-9;  // m, and for unit directions
constexpr double kDegenerate = 1e-9;         // length below which a projection is "zero"
constexpr double kTrigSlack = 1e-9;          // |cos| up to 1 + slack counts as 1

bool parallel(const Vec3& a, const Vec3& b) { return a.cross(b).norm() < kGeometryTolerance; }

double line_point_distance(const Screw& s, const Vec3& x) {
    const Vec3 d = x - s.p;
    return (d - s.w * s.w.dot(d)).norm();
}

// Closest point between two non-parallel lines (midpoint) and their distance.
double line_line(const Screw& a, const Screw& b, Vec3& point) {
    const Vec3 r = a.p - b.p;
    const double ab = a.w.dot(b.w);
    const double den = 1.0 - ab * ab;
    const double s = (ab * b.w.dot(r) - a.w.dot(r)) / den;
    const double t = (b.w.dot(r) - ab * a.w.dot(r)) / den;
    const Vec3 pa = a.p + s * a.w, pb = b.p + t * b.w;
    point = 0.5 * (pa + pb);
    return (pa - pb).norm();
}

// Rigid motion exp(xi q) of a revolute joint.
Rigid twist_motion(const Screw& s, double q) {
    Rigid m;
    m.R = axis_rotation(s.w, q);
    m.p = s.p - m.R * s.p;
    return m;
}

// Sub-problem 1: the angle that turns p about the axis onto q (their
// projections). False when a projection is too short to define the angle.
bool rotate_onto(const Vec3& w, const Vec3& r, const Vec3& p, const Vec3& q, double& angle) {
    const Vec3 u = p - r, v = q - r;
    const Vec3 up = u - w * w.dot(u), vp = v - w * w.dot(v);
    if (up.norm() < kDegenerate || vp.norm() < kDegenerate) return false;
    angle = std::atan2(w.dot(up.cross(vp)), up.dot(vp));
    return true;
}

// Solutions x of A cos x + B sin x = D. Returns the count (0, 1 or 2), or -1
// when A = B = 0 (every x solves it if D = 0; `consistent` tells).
int solve_trig(double A, double B, double D, double scale, double out[2], bool& consistent) {
    const double r = std::hypot(A, B);
    if (r < kDegenerate * scale) {
        consistent = std::abs(D) < 1e-7 * scale;
        return -1;
    }
    double c = D / r;
    if (c > 1.0 + kTrigSlack || c < -1.0 - kTrigSlack) return 0;
    c = std::clamp(c, -1.0, 1.0);
    const double phi = std::atan2(B, A);
    const double a = std::acos(c);
    out[0] = phi + a;
    out[1] = phi - a;
    return a == 0.0 ? 1 : 2;
}

// Sub-problem 3: angles that rotate p about the axis so that its distance
// from q becomes delta.
int rotate_to_distance(const Screw& s, const Vec3& p, const Vec3& q, double delta, double out[2]) {
    const Vec3 u = p - s.p, v = q - s.p;
    const Vec3 up = u - s.w * s.w.dot(u), vp = v - s.w * s.w.dot(v);
    const double nu = up.norm(), nv = vp.norm();
    if (nu < kDegenerate || nv < kDegenerate) return 0;
    const double h = s.w.dot(p - q);
    double d2 = delta * delta - h * h;
    if (d2 < 0.0) {
        if (d2 < -1e-12) return 0;
        d2 = 0.0;
    }
    double c = (nu * nu + nv * nv - d2) / (2.0 * nu * nv);
    if (c > 1.0 + kTrigSlack || c < -1.0 - kTrigSlack) return 0;
    c = std::clamp(c, -1.0, 1.0);
    const double theta0 = std::atan2(s.w.dot(up.cross(vp)), up.dot(vp));
    const double a = std::acos(c);
    out[0] = theta0 + a;
    out[1] = theta0 - a;
    return a == 0.0 ? 1 : 2;
}

// Solutions q1 of  w2 . exp(-xi1 q1) y = c  (the plane that joints 2.. keep).
int solve_base(const Screw& s1, const Vec3& w2, const Vec3& y, double c, double ref, double out[2],
               bool& singular) {
    const Vec3 a = y - s1.p;
    const double w12 = s1.w.dot(w2);
    const double wa = s1.w.dot(a);
    const double A = w2.dot(a) - wa * w12;
    const double B = -w2.dot(s1.w.cross(a));
    const double D = c - w2.dot(s1.p) - wa * w12;
    bool consistent = false;
    const int n = solve_trig(A, B, D, 1.0 + a.norm(), out, consistent);
    if (n >= 0) return n;
    if (!consistent) return 0;
    singular = true;
    out[0] = ref;
    return 1;
}

Vec3 any_perpendicular(const Vec3& w) {
    const Vec3 t = std::abs(w.x()) < 0.9 ? Vec3::UnitX() : Vec3::UnitY();
    return w.cross(t).normalized();
}

// Angle of the rotation R about the unit axis w (R is assumed to be one).
double angle_about(const Vec3& w, const Vec3& perp, const Mat3& R) {
    double angle = 0.0;
    rotate_onto(w, Vec3::Zero(), perp, R * perp, angle);
    return angle;
}

}  // namespace

ClosedForm ClosedForm::analyse(const CompiledChain& chain) {
    ClosedForm cf;
    if (chain.dof() != 6) return cf;
    for (const auto& l : chain.links)
        if (l.prismatic) return cf;
    Rigid T;
    for (std::size_t i = 0; i < 6; ++i) {
        T = T * chain.links[i].origin;
        cf.axes[i] = Screw{(T.R * chain.links[i].axis).normalized(), T.p};
    }
    cf.home = T * chain.tail;
    cf.home_inverse = cf.home.inverse();
    const auto& s = cf.axes;
    const auto distinct = [](const Screw& a, const Screw& b) {
        return line_point_distance(a, b.p) > kGeometryTolerance;
    };
    if (parallel(s[0].w, s[1].w) || !parallel(s[1].w, s[2].w) || !distinct(s[1], s[2])) return cf;

    // Spherical wrist: axes 4, 5, 6 meet in one point.
    if (!parallel(s[3].w, s[4].w) && !parallel(s[4].w, s[5].w)) {
        Vec3 centre;
        if (line_line(s[3], s[4], centre) < kGeometryTolerance &&
            line_point_distance(s[5], centre) < kGeometryTolerance &&
            line_point_distance(s[2], centre) > kGeometryTolerance) {
            cf.kind = Kind::SphericalWrist;
            cf.centre = centre;
            cf.perp6 = any_perpendicular(s[5].w);
            cf.perp4 = any_perpendicular(s[3].w);
            return cf;
        }
    }
    // Universal Robots: axes 2, 3, 4 parallel, axes 5 and 6 meet.
    if (parallel(s[1].w, s[3].w) && distinct(s[2], s[3]) && !parallel(s[4].w, s[1].w) &&
        !parallel(s[4].w, s[5].w)) {
        Vec3 centre;
        if (line_line(s[4], s[5], centre) < kGeometryTolerance) {
            const Vec3& w2 = s[1].w;
            const Vec3& w5 = s[4].w;
            const Vec3& w6 = s[5].w;
            const double A = w2.dot(w6) - w5.dot(w6) * w5.dot(w2);
            const double B = w2.dot(w5.cross(w6));
            if (std::hypot(A, B) > 1e-6) {
                cf.kind = Kind::UniversalRobots;
                cf.centre = centre;
                cf.perp6 = any_perpendicular(s[5].w);
                cf.perp4 = any_perpendicular(s[3].w);
            }
        }
    }
    return cf;
}

namespace {

// The spherical wrist: angles (q4, q5) with exp(a q4) exp(b q5) u = v (sub-problem 2);
// at most two. Where axis 6 lines up with axis 4 only q4 + q6 is defined: q4 is
// then taken from `q4_reference` and `singular` is set.
int solve_wrist(const Vec3& a, const Vec3& b, const Vec3& u, const Vec3& v, double q4_reference,
                std::array<std::array<double, 2>, 2>& wrist, bool& singular) {
    int nw = 0;
    if ((v - a * a.dot(v)).norm() < 1e-9) {
        singular = true;
        const double q4 = q4_reference;
        const Vec3 wv = axis_rotation(a, q4).transpose() * v;
        double q5 = 0.0;
        if (std::abs(b.dot(u) - b.dot(wv)) < 1e-9 && rotate_onto(b, Vec3::Zero(), u, wv, q5))
            wrist[nw++] = {q4, q5};
        return nw;
    }
    const double ab = a.dot(b);
    const double den = ab * ab - 1.0;
    const double alpha = (ab * b.dot(u) - a.dot(v)) / den;
    const double beta = (ab * a.dot(v) - b.dot(u)) / den;
    const Vec3 axb = a.cross(b);
    double g2 =
        (u.squaredNorm() - alpha * alpha - beta * beta - 2 * alpha * beta * ab) / axb.squaredNorm();
    if (g2 < 0.0) {
        if (g2 < -1e-10) return 0;
        g2 = 0.0;
    }
    const double gamma = std::sqrt(g2);
    for (double sign : {1.0, -1.0}) {
        const Vec3 z = alpha * a + beta * b + sign * gamma * axb;
        double q4 = 0.0, q5 = 0.0;
        if (!rotate_onto(b, Vec3::Zero(), u, z, q5)) continue;
        if (!rotate_onto(a, Vec3::Zero(), z, v, q4)) continue;
        wrist[nw++] = {q4, q5};
        if (gamma == 0.0) break;
    }
    return nw;
}

// Joints 2 and 3 (parallel axes): the angle pairs (q2, q3), at most two, that
// carry the point p, which joint 3 moves, onto P. Where q2 is free (p on axis 2)
// it keeps `q2_reference` and `singular` is set.
int solve_elbow(const std::array<Screw, 6>& s, const Vec3& p, const Vec3& P, double q2_reference,
                std::array<std::array<double, 2>, 2>& out, bool& singular) {
    double q3s[2];
    const int n3 = rotate_to_distance(s[2], p, s[1].p, (P - s[1].p).norm(), q3s);
    for (int i3 = 0; i3 < n3; ++i3) {
        const Vec3 X = axis_rotation(s[2].w, q3s[i3]) * (p - s[2].p) + s[2].p;
        double q2 = q2_reference;
        if (!rotate_onto(s[1].w, s[1].p, X, P, q2)) singular = true;
        out[i3] = {q2, q3s[i3]};
    }
    return n3;
}

}  // namespace

int ClosedForm::solve(const Rigid& target, const double* ref, std::array<Solution, 8>& out,
                      bool& singular) const {
    if (kind == Kind::None) return 0;
    // Joint 1 first (both layouts keep the point `centre` in a plane of axis 2),
    // then the rest of the arm by its layout, at most four solutions per q1.
    const Rigid g = target * home_inverse;
    const Vec3 y = g * centre;
    const Vec3& w2 = axes[1].w;
    double q1s[2];
    const int n1 = solve_base(axes[0], w2, y, w2.dot(centre), ref[0], q1s, singular);
    int count = 0;
    for (int i1 = 0; i1 < n1; ++i1) {
        Solution* rest = out.data() + count;
        count += kind == Kind::SphericalWrist
                     ? solve_spherical_wrist(g, y, q1s[i1], ref, rest, singular)
                     : solve_universal_robots(g, q1s[i1], ref, rest, singular);
    }
    return count;
}

int ClosedForm::solve_spherical_wrist(const Rigid& g, const Vec3& y, double q1, const double* ref,
                                      Solution* out, bool& singular) const {
    const auto& s = axes;
    int count = 0;
    const Mat3 R1 = axis_rotation(s[0].w, q1);
    const Vec3 P = R1.transpose() * (y - s[0].p) + s[0].p;
    std::array<std::array<double, 2>, 2> elbow{};
    const int n23 = solve_elbow(s, centre, P, ref[1], elbow, singular);
    for (int i23 = 0; i23 < n23; ++i23) {
        const double q2 = elbow[i23][0], q3 = elbow[i23][1];
        const Mat3 R3 = axis_rotation(s[2].w, q3);
        const Mat3 R2 = axis_rotation(s[1].w, q2);
        const Mat3 R456 = (R1 * R2 * R3).transpose() * g.R;

        // Wrist: exp(w4 q4) exp(w5 q5) w6 = R456 w6.
        const Vec3& a = s[3].w;
        const Vec3& b = s[4].w;
        std::array<std::array<double, 2>, 2> wrist{};
        const int nw = solve_wrist(a, b, s[5].w, R456 * s[5].w, ref[3], wrist, singular);
        for (int iw = 0; iw < nw; ++iw) {
            const double q4 = wrist[iw][0], q5 = wrist[iw][1];
            const Mat3 R6 = (axis_rotation(a, q4) * axis_rotation(b, q5)).transpose() * R456;
            const double q6 = angle_about(s[5].w, perp6, R6);
            out[count++] = {q1, q2, q3, q4, q5, q6};
        }
    }
    return count;
}

int ClosedForm::solve_universal_robots(const Rigid& g, double q1, const double* ref, Solution* out,
                                       bool& singular) const {
    const auto& s = axes;
    const Vec3& w2 = s[1].w;
    const Vec3& w5 = s[4].w;
    const Vec3& w6 = s[5].w;
    int count = 0;
    const Rigid E1inv = twist_motion(s[0], -q1);
    const Mat3 Rp = E1inv.R * g.R;  // exp(w2 theta) exp(w5 q5) exp(w6 q6)
    const double d = w2.dot(Rp * w6);
    const double k = w5.dot(w6) * w5.dot(w2);
    double q5s[2];
    bool consistent = false;
    const int n5 = solve_trig(w2.dot(w6) - k, w2.dot(w5.cross(w6)), d - k, 1.0, q5s, consistent);
    for (int i5 = 0; i5 < n5; ++i5) {
        const double q5 = q5s[i5];
        const Vec3 a = axis_rotation(w5, q5).transpose() * w2;
        const Vec3 b = Rp.transpose() * w2;
        double q6 = ref[5];
        double minus_q6 = 0.0;
        if (rotate_onto(w6, Vec3::Zero(), a, b, minus_q6))
            q6 = -minus_q6;
        else
            singular = true;
        const Rigid G4 = E1inv * g * twist_motion(s[5], -q6) * twist_motion(s[4], -q5);
        const Vec3 P = G4 * s[3].p;
        std::array<std::array<double, 2>, 2> elbow{};
        const int n23 = solve_elbow(s, s[3].p, P, ref[1], elbow, singular);
        for (int i23 = 0; i23 < n23; ++i23) {
            const double q2 = elbow[i23][0], q3 = elbow[i23][1];
            const Mat3 R3 = axis_rotation(s[2].w, q3);
            const Mat3 R4 = (axis_rotation(s[1].w, q2) * R3).transpose() * G4.R;
            const double q4 = angle_about(s[3].w, perp4, R4);
            out[count++] = {q1, q2, q3, q4, q5, q6};
        }
    }
    return count;
}

}  // namespace tarvox::kinematics::detail
