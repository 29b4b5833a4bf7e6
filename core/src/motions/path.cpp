#include "tarvox/motions/path.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <sstream>
#include <string>

#include "tarvox/base/error.hpp"

namespace tarvox {

namespace {

const char* const category = "path";

// Distances below this count as zero: a circle this small or a leg this short
// has no direction that can be trusted.
constexpr double tiny_length = 1e-9;

void check_finite(const Frame& frame, const char* what) {
    if (!frame.matrix().allFinite())
        throw TarvoxError(category, std::string(what) + " must hold finite values.");
}

void check_finite(double value, const char* what) {
    if (!std::isfinite(value)) throw TarvoxError(category, std::string(what) + " must be finite.");
}

// A number as a message shows it: six significant digits, no trailing zeros.
std::string text(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

Eigen::Vector3d vector_of(const std::array<double, 3>& a) { return {a[0], a[1], a[2]}; }

Eigen::Quaterniond rotation_of(const Frame& frame) {
    return Eigen::Quaterniond(Eigen::Matrix3d(frame.linear())).normalized();
}

Frame make_frame(const Eigen::Quaterniond& rotation, const Eigen::Vector3d& translation) {
    Frame f;
    f.linear() = rotation.toRotationMatrix();
    f.translation() = translation;
    return f;
}

// A length that overflows (finite but huge coordinates or angles) is refused
// rather than handed on as infinity.
double finite_length(double length) {
    if (!std::isfinite(length))
        throw TarvoxError(category, "The length of a path segment must be finite.");
    return length;
}

double clamped(double s, double length) {
    check_finite(s, "The path parameter");
    return std::clamp(s, 0.0, length);
}

}  // namespace

PathSegment::~PathSegment() = default;

// ------------------------------------------------------------------ LinearPath

LinearPath::LinearPath(const Frame& start, const Frame& goal) : start(start), goal(goal) {
    length();  // checks the values
}

LinearPath::~LinearPath() = default;

double LinearPath::length() const {
    check_finite(start, "The start pose");
    check_finite(goal, "The goal pose");
    return finite_length(start.translational_distance(goal));
}

Frame LinearPath::position(double s) const {
    const double l = length();
    const double u = clamped(s, l);
    return start.interpolate(l > 0.0 ? u / l : 0.0, goal);
}

Eigen::Vector3d LinearPath::tangent(double s) const {
    const double l = length();
    clamped(s, l);  // checks s
    if (l == 0.0) return Eigen::Vector3d::Zero();
    return (goal.translation() - start.translation()) / l;
}

// ---------------------------------------------------------------- CircularPath

// The arc in numbers: the start position, split into the part along the axis
// (which stays) and the radial part (which turns).
struct CircularPath::Geometry {
    Eigen::Vector3d on_axis;  // the circle's center: the start's foot on the axis
    Eigen::Vector3d radial;   // from that center to the start position
    Eigen::Vector3d axis;     // unit normal
    double radius;
};

CircularPath::Geometry CircularPath::geometry() const {
    check_finite(start, "The start pose");
    check_finite(theta, "The angle theta");
    const Eigen::Vector3d c = vector_of(center), n = vector_of(normal);
    if (!c.allFinite()) throw TarvoxError(category, "The center must hold finite values.");
    if (!n.allFinite()) throw TarvoxError(category, "The normal must hold finite values.");
    const double n_norm = n.norm();
    if (!(n_norm > 0.0)) throw TarvoxError(category, "The normal must not be zero.");
    const Eigen::Vector3d axis = n / n_norm;
    const Eigen::Vector3d v = start.translation() - c;
    const Eigen::Vector3d foot = c + axis * axis.dot(v);
    const Eigen::Vector3d radial = start.translation() - foot;
    const double radius = radial.norm();
    if (!(radius > tiny_length))
        throw TarvoxError(category,
                          "The start position lies on the axis of the circle (radius 0).");
    return {foot, radial, axis, radius};
}

CircularPath::CircularPath(const Frame& start, double theta, const std::array<double, 3>& center,
                           const std::array<double, 3>& normal,
                           bool keep_tool_to_surface_orientation)
    : start(start),
      theta(theta),
      center(center),
      normal(normal),
      keep_tool_to_surface_orientation(keep_tool_to_surface_orientation) {
    length();  // checks the values
}

CircularPath::CircularPath(const Frame& start, const Frame& goal,
                           const std::array<double, 3>& center,
                           bool keep_tool_to_surface_orientation)
    : start(start),
      center(center),
      keep_tool_to_surface_orientation(keep_tool_to_surface_orientation) {
    check_finite(start, "The start pose");
    check_finite(goal, "The goal pose");
    const Eigen::Vector3d c = vector_of(center);
    if (!c.allFinite()) throw TarvoxError(category, "The center must hold finite values.");
    const Eigen::Vector3d a = start.translation() - c, b = goal.translation() - c;
    const double ra = a.norm(), rb = b.norm();
    if (!(ra > tiny_length) || !(rb > tiny_length))
        throw TarvoxError(category, "The start and goal positions must differ from the center.");
    if (std::abs(ra - rb) > std::max(1e-6, 1e-6 * std::max(ra, rb)))
        throw TarvoxError(category,
                          "The goal position must lie on the circle through the start position "
                          "about the center.");
    const Eigen::Vector3d cross = a.cross(b);
    const double sin_angle = cross.norm() / (ra * rb);
    const double cos_angle = a.dot(b) / (ra * rb);
    // Coincident start and goal, or start and goal on opposite sides of the
    // center: the three points lie on one line and fix no plane.
    if (!(sin_angle > 1e-9))
        throw TarvoxError(category,
                          "The start, goal and center must not lie on one line (no plane for "
                          "the arc).");
    normal = {cross.x() / cross.norm(), cross.y() / cross.norm(), cross.z() / cross.norm()};
    theta = std::atan2(sin_angle, cos_angle);
    geometry();
}

CircularPath::~CircularPath() = default;

double CircularPath::radius() const { return geometry().radius; }

double CircularPath::length() const { return finite_length(std::abs(theta) * geometry().radius); }

namespace {

// The correction of a blend's orientation, h(u) at u = s / length: a polynomial
// of degree 6 per component with h = 0 at u = 0, 1/2 and 1, and the given first
// and second derivatives (in u) at both ends, as the sum of its basis
// polynomials for those four conditions (coefficients from u^1 up).
Eigen::Vector3d blend_correction(double u, const Eigen::Vector3d& first0,
                                 const Eigen::Vector3d& first1, const Eigen::Vector3d& second0,
                                 const Eigen::Vector3d& second1) {
    auto poly = [u](const std::array<double, 6>& c) {
        double sum = 0.0;
        for (std::size_t k = c.size(); k-- > 0;) sum = sum * u + c[k];
        return sum * u;
    };
    return poly({1.0, 0.0, -16.0, 38.0, -33.0, 10.0}) * first0 +
           poly({0.0, 0.0, 6.0, -23.0, 27.0, -10.0}) * first1 +
           poly({0.0, 0.5, -2.5, 4.5, -3.5, 1.0}) * second0 +
           poly({0.0, 0.0, -0.5, 2.0, -2.5, 1.0}) * second1;
}

Eigen::Quaterniond rotation_by(const Eigen::Vector3d& rotation_vector) {
    const double angle = rotation_vector.norm();
    if (!(angle > 0.0)) return Eigen::Quaterniond::Identity();
    return Eigen::Quaterniond(Eigen::AngleAxisd(angle, rotation_vector / angle));
}

}  // namespace

Frame CircularPath::position(double s) const {
    const Geometry g = geometry();
    const double l = length();
    const double along = clamped(s, l);
    const double phi = std::copysign(along / g.radius, theta);
    const Eigen::AngleAxisd turn(phi, g.axis);
    const Eigen::Quaterniond q0 = rotation_of(start);
    Eigen::Quaterniond q = keep_tool_to_surface_orientation ? Eigen::Quaterniond(turn) * q0 : q0;
    if (blend_rates && l > 0.0) {
        const auto& [rate0, rate1] = *blend_rates;
        if (!rate0.allFinite() || !rate1.allFinite())
            throw TarvoxError(category, "The rates of turn of a blend must be finite.");
        // With R = exp(h) B (B the plain rule, turning at the constant rate w),
        // the rate of turn is h' + w and its derivative h'' + h' x w where h = 0.
        const Eigen::Vector3d w =
            keep_tool_to_surface_orientation
                ? Eigen::Vector3d(std::copysign(1.0, theta) / g.radius * g.axis)
                : Eigen::Vector3d::Zero();
        const Eigen::Vector3d h = blend_correction(along / l, l * (rate0 - w), l * (rate1 - w),
                                                   l * l * w.cross(rate0), l * l * w.cross(rate1));
        q = rotation_by(h) * q;
    }
    return make_frame(q, g.on_axis + turn * g.radial);
}

Eigen::Vector3d CircularPath::tangent(double s) const {
    const Geometry g = geometry();
    const double l = length();
    const double phi = std::copysign(clamped(s, l) / g.radius, theta);
    if (l == 0.0) return Eigen::Vector3d::Zero();
    const Eigen::Vector3d r = Eigen::AngleAxisd(phi, g.axis) * g.radial;
    return (theta > 0 ? 1.0 : -1.0) * g.axis.cross(r) / g.radius;
}

// ------------------------------------------------------------------------ Path

Path::Path(std::shared_ptr<LinearPath> segment) {
    if (!segment) throw TarvoxError(category, "A path segment must not be None.");
    length = segment->length();
    segments.push_back(std::move(segment));
}

Path::Path(std::shared_ptr<CircularPath> segment) {
    if (!segment) throw TarvoxError(category, "A path segment must not be None.");
    length = segment->length();
    segments.push_back(std::move(segment));
}

Path Path::operator+(const Path& other) const {
    Path result = *this;
    result += other;
    return result;
}

void Path::operator+=(const Path& other) {
    // Copied first: `other` may be this path.
    const std::vector<std::shared_ptr<PathSegment>> added = other.segments;
    const double added_length = other.length;
    // Refused, as a single segment of overflowing length is, before anything changes.
    if (!std::isfinite(length + added_length))
        throw TarvoxError(category, "The length of a path must be finite; adding a path of " +
                                        std::to_string(added_length) + " m to one of " +
                                        std::to_string(length) + " m overflows.");
    segments.insert(segments.end(), added.begin(), added.end());
    length += added_length;
}

std::vector<double> Path::cumulative_lengths() const {
    std::vector<double> ends;
    ends.reserve(segments.size());
    double total = 0.0;
    for (const auto& segment : segments) {
        if (!segment) throw TarvoxError(category, "A path segment must not be None.");
        total += segment->length();
        ends.push_back(total);
    }
    return ends;
}

Frame Path::position(double s) const {
    if (segments.empty()) throw TarvoxError(category, "The path has no segments.");
    check_finite(s, "The path parameter");
    const std::vector<double> ends = cumulative_lengths();
    const double total = ends.back();
    const double tolerance = 1e-9 * std::max(1.0, total);
    if (s < -tolerance || s > total + tolerance)
        throw TarvoxError(
            category, "The path parameter " + text(s) + " lies outside [0, " + text(total) + "].");
    s = std::clamp(s, 0.0, total);
    const auto i =
        static_cast<std::size_t>(std::lower_bound(ends.begin(), ends.end(), s) - ends.begin());
    const std::size_t k = std::min(i, segments.size() - 1);
    const double begin = k == 0 ? 0.0 : ends[k - 1];
    return segments[k]->position(s - begin);
}

std::vector<Frame> Path::sample_positions(double velocity, double delta_time) const {
    if (!std::isfinite(velocity) || !(velocity > 0.0))
        throw TarvoxError(category, "The velocity must be positive and finite.");
    if (!std::isfinite(delta_time) || !(delta_time > 0.0))
        throw TarvoxError(category, "The time step must be positive and finite.");
    const double step = velocity * delta_time;
    if (!std::isfinite(step) || !(step > 0.0))
        throw TarvoxError(category, "The sampling step must be positive and finite.");
    if (segments.empty()) return {};

    const std::vector<double> ends = cumulative_lengths();
    const double total = ends.back();
    const double tolerance = 1e-9 * std::max(1.0, total);
    const double steps = std::floor(total / step);
    if (!(steps + 2.0 <= static_cast<double>(max_samples)))
        throw TarvoxError(category, "Sampling the path at a step of " + text(step) +
                                        " m would take more than " + std::to_string(max_samples) +
                                        " poses.");
    const auto n = static_cast<std::size_t>(steps);

    // The parameters: k * step, with the end itself last (instead of a last
    // step that lands within rounding of it).
    std::vector<double> parameters;
    parameters.reserve(n + 2);
    for (std::size_t k = 0; k <= n; ++k) parameters.push_back(std::min(k * step, total));
    if (total - parameters.back() > tolerance)
        parameters.push_back(total);
    else
        parameters.back() = total;

    std::vector<Frame> samples;
    samples.reserve(parameters.size());
    std::size_t k = 0;
    for (const double s : parameters) {
        while (k + 1 < segments.size() && ends[k] < s) ++k;
        const double begin = k == 0 ? 0.0 : ends[k - 1];
        samples.push_back(segments[k]->position(s - begin));
    }
    return samples;
}

// ------------------------------------------------------------- from_waypoints

Path Path::from_waypoints(const std::vector<Frame>& waypoints,
                          const std::optional<double>& blend_radius,
                          bool keep_tool_to_surface_orientation) {
    if (waypoints.size() < 2) throw TarvoxError(category, "A path needs at least two waypoints.");
    for (const Frame& w : waypoints) check_finite(w, "Every waypoint");
    if (blend_radius && (!std::isfinite(*blend_radius) || *blend_radius < 0.0))
        throw TarvoxError(category, "The blend radius must be finite and not negative.");
    const double r = blend_radius.value_or(0.0);

    Path path;
    const std::size_t n = waypoints.size();
    if (r == 0.0) {
        for (std::size_t i = 0; i + 1 < n; ++i)
            path += Path(std::make_shared<LinearPath>(waypoints[i], waypoints[i + 1]));
        return path;
    }

    // Legs between consecutive waypoints: unit direction and length.
    std::vector<Eigen::Vector3d> direction(n - 1);
    std::vector<double> leg(n - 1);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const Eigen::Vector3d d = waypoints[i + 1].translation() - waypoints[i].translation();
        leg[i] = d.norm();
        // A leg that meets a corner needs a direction for the blend; a path of
        // one leg has no corner.
        if (!(leg[i] > tiny_length) && n > 2)
            throw TarvoxError(category, "Consecutive waypoints " + std::to_string(i) + " and " +
                                            std::to_string(i + 1) +
                                            " lie at one place; a blend needs a direction.");
        direction[i] = leg[i] > tiny_length ? Eigen::Vector3d(d / leg[i]) : Eigen::Vector3d::Zero();
    }

    // One corner per inner waypoint: where its arc leaves the incoming leg
    // (before) and joins the outgoing one (after), with the orientations there.
    struct Corner {
        Eigen::Vector3d before, after;
        Eigen::Quaterniond turn_in, turn_out;
        std::shared_ptr<CircularPath> arc;  // empty where the path goes straight on
    };
    std::vector<Corner> corners(n);  // entries 0 and n - 1 stay unused
    for (std::size_t i = 1; i + 1 < n; ++i) {
        const Eigen::Vector3d& d1 = direction[i - 1];
        const Eigen::Vector3d& d2 = direction[i];
        const Eigen::Vector3d p = waypoints[i].translation();
        const Eigen::Quaterniond q = rotation_of(waypoints[i]);
        const Eigen::Vector3d cross = d1.cross(d2);
        const double angle = std::atan2(cross.norm(), d1.dot(d2));  // turning angle in [0, pi]
        Corner& c = corners[i];
        c.before = c.after = p;
        c.turn_in = c.turn_out = q;
        if (angle < 1e-9) continue;  // straight on: the legs already meet tangentially
        if (angle > std::numbers::pi - 1e-9)
            throw TarvoxError(category, "The path turns back on itself at waypoint " +
                                            std::to_string(i) + "; no blend can join the legs.");
        const Eigen::Vector3d axis = cross.normalized();
        const double half_tan = std::tan(angle / 2.0);
        // The arc touches each leg at distance cut from the corner; it may use at
        // most half of each neighbouring leg, the rest being shared with the
        // blend at the leg's other end.
        const double cut = std::min({r * half_tan, leg[i - 1] / 2.0, leg[i] / 2.0});
        const double radius = cut / half_tan;
        c.before = p - cut * d1;
        c.after = p + cut * d2;
        if (keep_tool_to_surface_orientation) {
            c.turn_in = Eigen::Quaterniond(Eigen::AngleAxisd(-angle / 2.0, axis)) * q;
            c.turn_out = Eigen::Quaterniond(Eigen::AngleAxisd(angle / 2.0, axis)) * q;
        }
        // Where the blend before used up the leg between them, no straight
        // segment is left to turn the tool from one corner's orientation to the
        // next one's (a turn in place, which no tool speed can follow): this arc
        // starts with the orientation the previous one ends with, and the next
        // straight segment makes up the difference.
        if (const Corner& previous = corners[i - 1];
            i > 1 && previous.arc && (c.before - previous.after).norm() <= tiny_length) {
            c.turn_in = previous.turn_out;
            c.turn_out = keep_tool_to_surface_orientation
                             ? Eigen::Quaterniond(Eigen::AngleAxisd(angle, axis)) * c.turn_in
                             : c.turn_in;
        }
        const Eigen::Vector3d center = c.before + radius * axis.cross(d1);
        c.arc = std::make_shared<CircularPath>(
            make_frame(c.turn_in, c.before), angle, std::array{center.x(), center.y(), center.z()},
            std::array{axis.x(), axis.y(), axis.z()}, keep_tool_to_surface_orientation);
    }

    for (std::size_t i = 0; i + 1 < n; ++i) {
        const bool first = i == 0, last = i + 2 == n;
        const Frame from = first ? waypoints[0] : make_frame(corners[i].turn_out, corners[i].after);
        const Frame to =
            last ? waypoints[n - 1] : make_frame(corners[i + 1].turn_in, corners[i + 1].before);
        // Two blends may use up a whole leg; what is left of it is dropped when
        // it neither moves nor turns the tool.
        if (from.translational_distance(to) > tiny_length || from.angular_distance(to) > 1e-12)
            path += Path(std::make_shared<LinearPath>(from, to));
        if (!last && corners[i + 1].arc) path += Path(corners[i + 1].arc);
    }

    // Each arc takes over the rate of turn of its neighbours: a straight
    // segment turns at a constant rate (slerp), a neighbouring arc meets it
    // halfway between their own rates.
    auto own_rate = [](const CircularPath& arc) -> Eigen::Vector3d {
        if (!arc.keep_tool_to_surface_orientation) return Eigen::Vector3d::Zero();
        const Eigen::Vector3d axis = vector_of(arc.normal).normalized();
        return std::copysign(1.0, arc.theta) / arc.radius() * axis;
    };
    auto line_rate = [](const LinearPath& line) -> Eigen::Vector3d {
        const double l = line.length();
        if (!(l > 0.0)) return Eigen::Vector3d::Zero();
        const Eigen::AngleAxisd turn(rotation_of(line.goal) * rotation_of(line.start).inverse());
        // The shorter way round, as slerp turns.
        const double angle =
            turn.angle() > std::numbers::pi ? turn.angle() - 2.0 * std::numbers::pi : turn.angle();
        return angle / l * turn.axis();
    };
    const auto& segments = path.segments;
    for (std::size_t k = 0; k < segments.size(); ++k) {
        auto* arc = dynamic_cast<CircularPath*>(segments[k].get());
        if (!arc) continue;
        auto neighbour_rate = [&](std::size_t j) -> Eigen::Vector3d {
            if (const auto* line = dynamic_cast<const LinearPath*>(segments[j].get()))
                return line_rate(*line);
            return 0.5 * (own_rate(*arc) +
                          own_rate(*dynamic_cast<const CircularPath*>(segments[j].get())));
        };
        arc->blend_rates =
            std::array{k > 0 ? neighbour_rate(k - 1) : own_rate(*arc),
                       k + 1 < segments.size() ? neighbour_rate(k + 1) : own_rate(*arc)};
    }
    return path;
}

}  // namespace tarvox
