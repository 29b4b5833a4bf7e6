// Online trajectory generation: jerk-limited motions between arbitrary states.
//
// Written here rather than taken from a library: none of our dependencies
// offers jerk-limited trajectories from moving states (Ruckig is only a
// benchmark reference). The approach favours robustness over closed forms:
//
// * Every profile is a list of constant-jerk phases, built from two pieces:
//   a "velocity change" (jerk +-J, an acceleration plateau, jerk -+J) that
//   takes (v, a) to (v', a') ignoring position, solved in closed form for a
//   given jerk order, and a cruise (zero jerk).
// * Family A ("through rest of acceleration"): velocity change to a peak
//   velocity vp with zero acceleration, cruise at vp, velocity change to the
//   goal. Its duration without cruise is concave in vp. Shortest profile:
//   cruise at the velocity limit in closed form, else the distance equation
//   in vp, scanned on a few grid cells from both ends inwards (shorter end
//   first) until only longer profiles remain, roots refined by regula falsi.
//   Fixed duration: the cruise absorbs the time left; the vp that fit form
//   at most two intervals, on each of which the end position is monotone,
//   so the root is bracketed by the interval's ends.
// * Family B: three jerk pulses +-J, -+J, +-J, for motions whose
//   acceleration does not pass through zero where family A needs it (where
//   the middle pulse takes it through zero the profile is one of family
//   A's); the middle pulse's length is scanned, the others follow from a
//   linear equation. For the shortest profile also with the acceleration
//   held at its limit after the first or second pulse; for a fixed duration
//   with the acceleration held (anywhere) for the time left.
// * Velocity interface: two velocity changes in closed form (shortest), or a
//   plateau acceleration from a quadratic per region (fixed duration).
// * Every candidate is integrated phase by phase and kept only when it ends
//   at the goal (1e-9, scaled) and keeps the limits at every phase boundary
//   and velocity extremum; the shortest valid one wins.
// * A start that breaks the acceleration limit, or whose velocity is (or
//   cannot avoid becoming) above the velocity limit, is first brought back
//   within the limits as fast as the jerk allows (brake phases): the
//   acceleration to its limit, then jerk against the velocity (the
//   acceleration held at the opposite limit) until the velocity is back at
//   its limit; the profile proper starts there.
#include "tarvox/planning/online_trajectory.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <type_traits>
#include "tarvox/base/small_sort.hpp"

namespace tarvox::planning::online {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

KinematicState integrate(const KinematicState& s, double jerk, double t) {
    return {s.position + t * (s.velocity + t * (s.acceleration / 2.0 + t * jerk / 6.0)),
            s.velocity + t * (s.acceleration + t * jerk / 2.0), s.acceleration + t * jerk};
}

double sum_durations(const std::vector<Phase>& phases, std::size_t from = 0) {
    double total = 0.0;
    for (std::size_t i = from; i < phases.size(); ++i) total += phases[i].duration;
    return total;
}

// A velocity change from (v0, a0) to (v1, a1): jerk s*J, plateau, -s*J.
struct VelocityChange {
    std::array<Phase, 3> phases;
    double duration = 0.0;
};

std::optional<VelocityChange> velocity_change(double v0, double a0, double v1, double a1, double s,
                                              double amax, double jerk) {
    const double sj = s * jerk;
    const double x = (2.0 * sj * (v1 - v0) + a0 * a0 + a1 * a1) / 2.0;
    if (x < -1e-12 * (a0 * a0 + a1 * a1 + 1e-300)) return std::nullopt;
    const double root = std::sqrt(std::max(x, 0.0));
    // The peak must lie beyond both ends in the direction s; the smaller one is faster.
    const double lowest = std::max(s * a0, s * a1);
    double peak = kInf;
    for (double c : {-root, root}) {
        if (c >= lowest - 1e-12 * (1.0 + root)) peak = std::min(peak, std::max(c, lowest));
    }
    if (peak == kInf) return std::nullopt;
    double plateau = 0.0;
    if (peak > amax) {
        peak = amax;
        const double ramps = (2.0 * amax * amax - a0 * a0 - a1 * a1) / (2.0 * jerk);
        plateau = (s * (v1 - v0) - ramps) / amax;
        if (plateau < -1e-12) return std::nullopt;
        plateau = std::max(plateau, 0.0);
    }
    const double ap = s * peak;
    VelocityChange out;
    out.phases[0] = {std::max((ap - a0) / sj, 0.0), sj};
    out.phases[1] = {plateau, 0.0};
    out.phases[2] = {std::max((ap - a1) / sj, 0.0), -sj};
    out.duration = out.phases[0].duration + plateau + out.phases[2].duration;
    return out;
}

double displacement(double v0, double a0, const std::array<Phase, 3>& phases) {
    KinematicState s{0.0, v0, a0};
    for (const auto& p : phases) s = integrate(s, p.jerk, p.duration);
    return s.position;
}

struct Limits {
    double v, a, j;
    double inv_a = 1.0 / a, inv_j = 1.0 / j;  // for the scans' hot loops
};

// Integrates the phases from `start`; true when they end at `goal` and keep
// the limits (from phase `checked_from` on).
bool valid(const KinematicState& start, const std::vector<Phase>& phases, std::size_t checked_from,
           const KinematicState& goal, const Limits& lim, bool position) {
    KinematicState s = start;
    const double vtol = 1e-9 * lim.v + 1e-12, atol = 1e-9 * lim.a + 1e-12;
    for (std::size_t i = 0; i < phases.size(); ++i) {
        const Phase& p = phases[i];
        if (!(p.duration >= 0.0) || !std::isfinite(p.duration)) return false;
        const bool check = i >= checked_from;
        if (check && position && p.jerk != 0.0) {
            const double tx = -s.acceleration / p.jerk;  // velocity extremum
            if (tx > 0.0 && tx < p.duration &&
                std::abs(integrate(s, p.jerk, tx).velocity) > lim.v + vtol)
                return false;
        }
        s = integrate(s, p.jerk, p.duration);
        if (check && (std::abs(s.acceleration) > lim.a + atol ||
                      (position && std::abs(s.velocity) > lim.v + vtol)))
            return false;
    }
    const double scale = 1.0 + std::abs(goal.position) + std::abs(start.position);
    if (std::abs(s.velocity - goal.velocity) > 1e-9 * (1.0 + lim.v)) return false;
    if (std::abs(s.acceleration - goal.acceleration) > 1e-9 * (1.0 + lim.a)) return false;
    if (position && std::abs(s.position - goal.position) > 1e-9 * scale) return false;
    return true;
}

// Brake phases that bring `s` within the limits; updates `s`.
std::vector<Phase> brake(KinematicState& s, const Limits& lim, bool position) {
    std::vector<Phase> out;
    if (std::abs(s.acceleration) > lim.a) {
        const double j = s.acceleration > 0 ? -lim.j : lim.j;
        const double t = (std::abs(s.acceleration) - lim.a) / lim.j;
        out.push_back({t, j});
        s = integrate(s, j, t);
        s.acceleration = std::copysign(lim.a, s.acceleration);
    }
    if (!position) return out;
    const double v_stop = s.velocity + s.acceleration * std::abs(s.acceleration) / (2.0 * lim.j);
    const double eps = 1e-12 * lim.v;
    if (std::abs(s.velocity) > lim.v + eps || std::abs(v_stop) > lim.v + eps) {
        const double side = std::abs(v_stop) > lim.v + eps ? std::copysign(1.0, v_stop)
                                                           : std::copysign(1.0, s.velocity);
        const KinematicState before = s;
        const std::size_t kept = out.size();
        // Jerk against the velocity until it is back at the limit, the
        // acceleration stopping at the opposite limit (then held). The brake
        // ends there, the acceleration still pointing back inwards.
        const double w = side * s.velocity, c = side * s.acceleration;  // along `side`
        const double to_limit = std::max((c + lim.a) / lim.j, 0.0);
        const double disc = c * c + 2.0 * lim.j * (w - lim.v);
        const double crossing = disc >= 0.0 ? (c + std::sqrt(disc)) / lim.j : 0.0;
        const double j = -side * lim.j;
        if (crossing <= to_limit) {
            out.push_back({crossing, j});
            s = integrate(s, j, crossing);
            s.velocity = side * lim.v;
        } else {
            if (to_limit > 0.0) out.push_back({to_limit, j});
            s = integrate(s, j, to_limit);
            s.acceleration = -side * lim.a;
            const double hold = std::max((side * s.velocity - lim.v) / lim.a, 0.0);
            if (hold > 0.0) out.push_back({hold, 0.0});
            s = integrate(s, 0.0, hold);
            s.velocity = side * lim.v;
        }
        // Where the jerk is too low for that acceleration to be taken back
        // before the opposite velocity limit, brake to the limit at zero
        // acceleration instead (slower, but a state the limits allow).
        const double then = s.velocity + s.acceleration * std::abs(s.acceleration) / (2.0 * lim.j);
        if (std::abs(then) > lim.v + eps) {
            s = before;
            out.resize(kept);
            const double target = side * lim.v;
            std::optional<VelocityChange> best;
            for (double order : {-side, side}) {
                auto vc =
                    velocity_change(s.velocity, s.acceleration, target, 0.0, order, lim.a, lim.j);
                if (vc && (!best || vc->duration < best->duration)) best = vc;
            }
            if (best) {
                for (const auto& p : best->phases) {
                    if (p.duration > 0.0) out.push_back(p);
                    s = integrate(s, p.jerk, p.duration);
                }
                s.velocity = target;
                s.acceleration = 0.0;
            }
        }
    }
    return out;
}

// One evaluation of family A at peak velocity vp with jerk orders sa, sb.
struct Through {
    std::optional<VelocityChange> first, second;
    double distance = 0.0;  // without cruise
    double duration = 0.0;  // without cruise
    bool ok = false;
};

Through through(const KinematicState& s, const KinematicState& g, double vp, double sa, double sb,
                const Limits& lim) {
    Through out;
    out.first = velocity_change(s.velocity, s.acceleration, vp, 0.0, sa, lim.a, lim.j);
    if (!out.first) return out;
    out.second = velocity_change(vp, 0.0, g.velocity, g.acceleration, sb, lim.a, lim.j);
    if (!out.second) return out;
    out.distance = displacement(s.velocity, s.acceleration, out.first->phases) +
                   displacement(vp, 0.0, out.second->phases);
    out.duration = out.first->duration + out.second->duration;
    out.ok = true;
    return out;
}

// Displacement and duration of the velocity change velocity_change() builds
// (the same cases, the same rounding guards), without building its phases:
// the root scans evaluate this many times.
inline bool change_terms(double v0, double a0, double v1, double a1, double s, const Limits& lim,
                         double& distance, double& duration) {
    const double amax = lim.a, jerk = lim.j;
    const double x = s * jerk * (v1 - v0) + (a0 * a0 + a1 * a1) / 2.0;
    if (x < -1e-12 * (a0 * a0 + a1 * a1 + 1e-300)) return false;
    const double root = std::sqrt(std::max(x, 0.0));
    const double c0 = s * a0, c1 = s * a1;  // along s
    const double lowest = std::max(c0, c1), reach = lowest - 1e-12 * (1.0 + root);
    double peak;
    if (-root >= reach) {
        peak = std::max(-root, lowest);
    } else if (root >= reach) {
        peak = std::max(root, lowest);
    } else {
        return false;
    }
    double plateau = 0.0;
    if (peak > amax) {
        peak = amax;
        const double ramps = (2.0 * amax * amax - a0 * a0 - a1 * a1) * (0.5 * lim.inv_j);
        plateau = (s * (v1 - v0) - ramps) * lim.inv_a;
        if (plateau < -1e-12) return false;
        plateau = std::max(plateau, 0.0);
    }
    const double ta = std::max((peak - c0) * lim.inv_j, 0.0);
    const double tc = std::max((peak - c1) * lim.inv_j, 0.0);
    // Integrated along s: ramp up, plateau, ramp down.
    double w = s * v0, c = c0;
    double d = ta * (w + ta * (c / 2.0 + ta * jerk / 6.0));
    w += ta * (c + ta * jerk / 2.0);
    c += ta * jerk;
    d += plateau * (w + plateau * c / 2.0);
    w += plateau * c;
    d += tc * (w + tc * (c / 2.0 - tc * jerk / 6.0));
    distance = s * d;
    duration = ta + plateau + tc;
    return true;
}

// Distance and duration of family A at peak velocity vp (no cruise), as through() gives them.
inline bool through_terms(const KinematicState& s, const KinematicState& g, double vp, double sa,
                          double sb, const Limits& lim, double& distance, double& duration) {
    double d1, t1, d2, t2;
    if (!change_terms(s.velocity, s.acceleration, vp, 0.0, sa, lim, d1, t1)) return false;
    if (!change_terms(vp, 0.0, g.velocity, g.acceleration, sb, lim, d2, t2)) return false;
    distance = d1 + d2;
    duration = t1 + t2;
    return true;
}

// Family A's phases after `prefix` into `out` (whose storage is reused).
void assemble(std::vector<Phase>& out, const std::vector<Phase>& prefix, const Through& th,
              double cruise) {
    out.reserve(prefix.size() + 7);
    out.assign(prefix.begin(), prefix.end());
    for (const auto& p : th.first->phases)
        if (p.duration > 0.0) out.push_back(p);
    if (cruise > 0.0) out.push_back({cruise, 0.0});
    for (const auto& p : th.second->phases)
        if (p.duration > 0.0) out.push_back(p);
}

constexpr int kGrid = 12;
constexpr int kBisect = 80;

// Finds vp in [lo, hi] where f changes sign (f returns nullopt outside its
// domain); calls `found(vp)` for each refined root, in increasing order.
// A root of f in [a, b] where f(a) = fa and f(b) = fb differ in sign:
// regula falsi with the Illinois modification (superlinear, bracketing).
template <class F>
std::optional<double> refine(double a, double b, double fa, double fb, const F& f) {
    int side = 0;
    for (int k = 0; k < kBisect; ++k) {
        double m = (a * fb - b * fa) / (fb - fa);
        if (!(m > a && m < b)) m = 0.5 * (a + b);
        if (m <= a || m >= b) break;
        const std::optional<double> fm = f(m);
        if (!fm) return std::nullopt;
        if (*fm == 0.0) return m;
        if ((*fm < 0.0) == (fa < 0.0)) {
            a = m;
            fa = *fm;
            if (side == -1) fb /= 2.0;
            side = -1;
        } else {
            b = m;
            fb = *fm;
            if (side == 1) fa /= 2.0;
            side = 1;
        }
        if (b - a <= 4e-16 * std::max(std::abs(a), std::abs(b))) break;
    }
    return std::abs(fa) < std::abs(fb) ? a : b;
}

// The end of f's domain between `inside` (where f is defined) and `outside`.
template <class F>
double domain_edge(double inside, double outside, const F& f) {
    // To 1e-11 of the cell: a root closer to the edge than that is not lost,
    // the bracket [edge, other end] still holds it unless f folds back there.
    const double tol = 1e-11 * std::abs(outside - inside);
    for (int k = 0; k < kBisect && std::abs(outside - inside) > tol; ++k) {
        const double m = 0.5 * (inside + outside);
        if (m == inside || m == outside) break;
        (f(m) ? inside : outside) = m;
    }
    return inside;
}

// The same edge located on a continuous `margin` of the domain (<= 0 inside,
// cheaper than f and meeting zero at its edge), by regula falsi (Illinois):
// a few steps instead of some forty halvings.
template <class M>
double margin_edge(double inside, double outside, double m_in, double m_out, const M& margin) {
    const double tol = 1e-11 * std::abs(outside - inside);
    int side = 0;
    for (int k = 0; k < kBisect && std::abs(outside - inside) > tol; ++k) {
        double x = (inside * m_out - outside * m_in) / (m_out - m_in);
        const double mid = 0.5 * (inside + outside);
        if (!(std::abs(x - inside) < std::abs(outside - inside) &&
              std::abs(x - outside) < std::abs(outside - inside)))
            x = mid;
        if (x == inside || x == outside) break;
        const double mx = margin(x);
        if (mx <= 0.0) {
            inside = x;
            m_in = mx;
            if (side == -1) m_out /= 2.0;
            side = -1;
        } else {
            outside = x;
            m_out = mx;
            if (side == 1) m_in /= 2.0;
            side = 1;
        }
    }
    return inside;
}

// No margin known: domain edges by bisection on f.
struct NoMargin {
    double operator()(double) const { return 0.0; }
};

// The end of f's domain between `inside` and `outside`: on the margin when
// one is given and it agrees, else by bisection.
template <class F, class M>
double find_edge(double inside, double outside, const F& f, const M& margin) {
    if constexpr (!std::is_same_v<M, NoMargin>) {
        const double m_in = margin(inside), m_out = margin(outside);
        if (m_in <= 0.0 && m_out > 0.0) {
            const double edge = margin_edge(inside, outside, m_in, m_out, margin);
            if (f(edge)) return edge;
            // Rounding between the margin and f: a little further inside.
            for (double step = 1e-10; step < 0.1; step *= 16.0) {
                const double x = edge + (inside - edge) * step;
                if (f(x)) return x;
            }
        }
    }
    return domain_edge(inside, outside, f);
}

// One cell [a, b] of a scan: the domain's edges in it, then its root, if any.
template <class F, class Found, class M>
void scan_cell(double a, double b, std::optional<double> fa, std::optional<double> fb, const F& f,
               const Found& found, const M& margin) {
    if (fa && !fb) {
        b = find_edge(a, b, f, margin);
        fb = f(b);
    } else if (!fa && fb) {
        a = find_edge(b, a, f, margin);
        fa = f(a);
    }
    if (fa && fb && ((*fa < 0.0) != (*fb < 0.0))) {
        if (auto root = refine(a, b, *fa, *fb, f)) found(*root);
    } else if (fa && fb && *fb == 0.0) {
        found(b);
    }
}

// Finds x in [lo, hi] where f changes sign (f returns nullopt outside its
// domain, whose ends inside a grid cell are located first); calls
// `found(x)` for each refined root, in increasing order.
template <class F, class Found, class M = NoMargin>
void scan_roots(double lo, double hi, const F& f, const Found& found, int grid = kGrid,
                const bool* stop = nullptr, const M& margin = M()) {
    double prev_x = lo;
    std::optional<double> prev = f(lo);
    if (prev && *prev == 0.0) found(lo);
    for (int i = 1; i <= grid && !(stop && *stop); ++i) {
        const double x = lo + (hi - lo) * i / grid;
        const std::optional<double> cur = f(x);
        scan_cell(prev_x, x, prev, cur, f, found, margin);
        prev_x = x;
        prev = cur;
    }
}

// scan_roots() for a shortest profile whose duration (`duration(x)`, cheap
// next to f) is concave in x: on a cell it is at least the smaller of its
// ends' values. The cells are taken from both ends inwards, the shorter end
// first, and the scan stops once neither end reached is shorter than
// `*bound` (updated by `found`); the same cells and roots as scan_roots(),
// the ones skipped could only give longer profiles.
template <class F, class Found>
void scan_roots_shortest(double lo, double hi, const F& f, const Found& found, const double* bound,
                         int grid = kGrid) {
    struct End {
        double x;
        std::optional<double> f;
        double t;  // duration, -inf where unknown
    };
    auto at = [&](double x) {
        End e{x, std::nullopt, -kInf};
        e.f = f(x, e.t);
        return e;
    };
    End left = at(lo), right = at(hi);
    if (left.f && *left.f == 0.0) found(lo);
    int i = 0, j = grid;
    while (i < j && std::min(left.t, right.t) < *bound) {
        const auto plain = [&](double x) {
            double t;
            return f(x, t);
        };
        if (i + 1 == j) {
            scan_cell(left.x, right.x, left.f, right.f, plain, found, NoMargin());
            break;
        }
        if (left.t <= right.t) {
            const End next = at(lo + (hi - lo) * (i + 1) / grid);
            scan_cell(left.x, next.x, left.f, next.f, plain, found, NoMargin());
            left = next;
            ++i;
        } else {
            const End next = at(lo + (hi - lo) * (j - 1) / grid);
            scan_cell(next.x, right.x, next.f, right.f, plain, found, NoMargin());
            right = next;
            --j;
        }
    }
}

// A quadratic in u through three of its values: family B's end velocities
// are quadratics in the scanned pulse length, so the domain margins below
// are fitted once per scan and then cost a few flops each.
struct Quadratic {
    double c0 = 0.0, c1 = 0.0, c2 = 0.0;
    double operator()(double u) const { return c0 + u * (c1 + u * c2); }
};

template <class F>
Quadratic fit_quadratic(double a, double b, const F& f) {
    const double m = 0.5 * (a + b), fa = f(a), fm = f(m), fb = f(b);
    const double d1 = (fm - fa) / (m - a), d2 = (fb - fm) / (b - m), c2 = (d2 - d1) / (b - a);
    return {fa - d1 * a + c2 * a * m, d1 - c2 * (a + m), c2};
}

// Smallest |q| on [a, b] (at the ends, or at q's vertex or a root inside).
double smallest_magnitude(const Quadratic& q, double a, double b) {
    double low = std::min(std::abs(q(a)), std::abs(q(b)));
    auto at = [&](double x) {
        if (x > a && x < b) low = std::min(low, std::abs(q(x)));
    };
    if (q.c2 != 0.0) {
        at(-q.c1 / (2.0 * q.c2));
        const double disc = q.c1 * q.c1 - 4.0 * q.c2 * q.c0;
        if (disc >= 0.0) {
            const double h = -0.5 * (q.c1 + std::copysign(std::sqrt(disc), q.c1));
            if (h != 0.0) {
                at(h / q.c2);
                at(q.c0 / h);
            }
        }
    } else if (q.c1 != 0.0) {
        at(-q.c0 / q.c1);
    }
    return low;
}

// Family B: pulses s*J (t1), -s*J (t2), s*J (t3), with a hold of the
// acceleration (zero jerk, `hold` long) before pulse `where` (0..3) when the
// duration is fixed (`rest` >= 0: the time left after the brake phases).
void three_pulses(const KinematicState& s, const KinematicState& g, const Limits& lim,
                  const std::vector<Phase>& prefix, const KinematicState& origin, double rest,
                  std::optional<JointProfile>& best) {
    const bool fixed = rest >= 0.0;
    std::vector<Phase> ph;
    bool keep = false;  // solve() leaves its phases in `ph`
    for (int where = 0; where < (fixed ? 4 : 1); ++where) {
        for (double sg : {-1.0, 1.0}) {
            // Where the middle pulse takes the acceleration through zero the
            // profile is one of family A's (orders sg, -sg): without a hold
            // it does whenever sg a0 >= 0 >= sg af.
            if (!fixed && sg * s.acceleration >= 0.0 && sg * g.acceleration <= 0.0) continue;
            const double sj = sg * lim.j;
            const double k = (g.acceleration - s.acceleration) / sj;
            const double t2_lo = std::max(0.0, -k);
            double t2_hi =
                fixed ? (rest - k) / 2.0 : t2_lo + 2.0 * (2.0 * lim.a / lim.j + lim.v / lim.a);
            // The duration is k + 2 t2: nothing beyond the best one found is of use.
            if (best) t2_hi = std::min(t2_hi, (best->duration() - sum_durations(prefix) - k) / 2.0);
            if (!(t2_hi >= t2_lo)) continue;
            auto pulses = [&](double t1, double t2, double t3, double hold,
                              std::vector<Phase>& ph) {
                ph.clear();
                const Phase list[3] = {{t1, sj}, {t2, -sj}, {t3, sj}};
                for (int i = 0; i < 3; ++i) {
                    if (where == i && hold > 0.0) ph.push_back({hold, 0.0});
                    ph.push_back(list[i]);
                }
                if (where == 3 && hold > 0.0) ph.push_back({hold, 0.0});
            };
            // Given t2: t1 + t3 = m, and the end velocity is linear in t1 (the
            // t1^2 terms of the first and third pulse cancel): solve, then the
            // position residual.
            auto end_at = [&](double t1, double t2, double m, double hold) {
                KinematicState x{0.0, s.velocity, s.acceleration};
                const double times[3] = {t1, t2, m - t1}, jerks[3] = {sj, -sj, sj};
                for (int i = 0; i < 3; ++i) {
                    if (where == i) x = integrate(x, 0.0, hold);
                    x = integrate(x, jerks[i], times[i]);
                }
                if (where == 3) x = integrate(x, 0.0, hold);
                return x;
            };
            // t2 has a solution t1 in [0, m] where the end velocities at both
            // ends differ in sign: their product is the domain's margin.
            auto end_velocity = [&](double t2, bool late) {
                const double m = k + t2;
                const double hold = fixed ? std::max(rest - m - t2, 0.0) : 0.0;
                return end_at(late ? m : 0.0, t2, m, hold).velocity - g.velocity;
            };
            Quadratic early_end, late_end;
            if (t2_hi > t2_lo) {
                early_end =
                    fit_quadratic(t2_lo, t2_hi, [&](double t2) { return end_velocity(t2, false); });
                late_end =
                    fit_quadratic(t2_lo, t2_hi, [&](double t2) { return end_velocity(t2, true); });
            }
            auto margin = [&](double t2) {
                if (k + t2 < 0.0) return 1.0;
                return early_end(t2) * late_end(t2);
            };
            // Without a hold the acceleration swings by J t2 in the middle
            // pulse, so t2 <= 2 amax / J; where neither end velocity comes
            // near zero up to there and both have the same sign, no profile
            // of this scan reaches the goal velocity within the limits.
            if (!fixed && t2_hi > t2_lo) {
                const double reach = std::min(t2_hi, 2.0 * lim.a / lim.j * (1.0 + 1e-9));
                if (reach < t2_lo) continue;
                const double tiny =
                    1e-9 * (std::abs(early_end(t2_lo)) + std::abs(late_end(t2_lo)) +
                            std::abs(early_end(reach)) + std::abs(late_end(reach))) +
                    1e-300;
                if (smallest_magnitude(early_end, t2_lo, reach) > tiny &&
                    smallest_magnitude(late_end, t2_lo, reach) > tiny &&
                    (early_end(t2_lo) < 0.0) == (late_end(t2_lo) < 0.0))
                    continue;
            }
            auto solve = [&](double t2) -> std::optional<double> {
                const double m = k + t2;
                const double hold = fixed ? std::max(rest - m - t2, 0.0) : 0.0;
                if (m < 0.0) return std::nullopt;
                auto end = [&](double t1) { return end_at(t1, t2, m, hold); };
                // The scan uses the fitted end velocities, a root's phases the integrated ones.
                const bool exact = keep || !(t2_hi > t2_lo);
                const double f0 = exact ? end(0.0).velocity - g.velocity : early_end(t2);
                const double f1 = exact ? end(m).velocity - g.velocity : late_end(t2);
                double x;
                if (f1 == f0) {
                    if (f0 != 0.0) return std::nullopt;
                    x = 0.0;
                } else {
                    x = f0 / (f0 - f1);
                }
                // (Room for the fit's rounding; valid() checks the end state.)
                if (!(x >= -1e-9 && x <= 1.0 + 1e-9)) return std::nullopt;
                x = std::clamp(x, 0.0, 1.0);
                if (keep) pulses(x * m, t2, m - x * m, hold, ph);
                return end(x * m).position - (g.position - s.position);
            };
            bool done = false;
            scan_roots(
                t2_lo, t2_hi, solve,
                [&](double t2) {
                    if (done) return;
                    keep = true;  // the phases of this root
                    const bool solved = solve(t2).has_value();
                    keep = false;
                    if (!solved) return;
                    std::vector<Phase> phases;
                    phases.reserve(prefix.size() + ph.size());
                    phases.assign(prefix.begin(), prefix.end());
                    for (const auto& p : ph)
                        if (p.duration > 0.0) phases.push_back(p);
                    const double total = sum_durations(phases);
                    if (best && total >= best->duration()) return;
                    if (valid(origin, phases, prefix.size(), g, lim, true)) {
                        best = JointProfile(origin, std::move(phases), prefix.size());
                        done = true;
                    }
                },
                fixed ? kGrid : 6, &done, margin);
            if (fixed && best) return;
        }
    }
}

// Family B with an acceleration plateau at the limit (shortest only): pulses
// s*J, -s*J, s*J where the acceleration is held at +-amax after pulse
// `where` (1: after the first, at s*amax; 2: after the second, at -s*amax).
// The free pulse length is scanned; the plateau follows from the velocity
// (linear in it), the position gives the residual.
void three_pulses_plateau(const KinematicState& s, const KinematicState& g, const Limits& lim,
                          const std::vector<Phase>& prefix, const KinematicState& origin,
                          std::optional<JointProfile>& best) {
    for (int where = 1; where <= 2; ++where) {
        for (double sg : {-1.0, 1.0}) {
            // As in three_pulses(): the middle pulse takes the acceleration
            // through zero (family A, a plateau in one velocity change)
            // whenever it ends at sg af <= 0 (after the held +sg amax) or
            // starts at sg a0 >= 0 (before the held -sg amax).
            if (where == 1 ? sg * g.acceleration <= 0.0 : sg * s.acceleration >= 0.0) continue;
            const double sj = sg * lim.j;
            const double k = (g.acceleration - s.acceleration) / sj;
            const double held = where == 1 ? sg * lim.a : -sg * lim.a;
            double hi = 2.0 * (2.0 * lim.a / lim.j + lim.v / lim.a);
            if (best) hi = std::min(hi, best->duration() - sum_durations(prefix));
            // The pulses' lengths are linear in u: where they are not
            // negative, and where their sum k + 2 t2 leaves the best one found
            // ahead (the hold only adds to it).
            const double c = (held - s.acceleration) / sj;
            double lo = 0.0;
            if (where == 1) {
                if (c < -1e-12 * (1.0 + std::abs(k))) continue;
                lo = std::max(lo, c - k);
                if (best) hi = std::min(hi, (best->duration() - sum_durations(prefix) - k) / 2.0);
            } else {
                if (k - c < -1e-12 * (1.0 + std::abs(k))) continue;
                lo = std::max(lo, c);
                if (best)
                    hi = std::min(hi,
                                  (best->duration() - sum_durations(prefix) - k + 2.0 * c) / 2.0);
            }
            // A little room for rounding at the ends.
            lo = std::max(0.0, lo - 1e-12 * (1.0 + std::abs(lo)));
            hi += 1e-12 * (1.0 + std::abs(hi));
            if (!(lo <= hi)) continue;
            std::array<Phase, 4> ph;
            // u: t2 (where 1) or t1 (where 2).
            auto build = [&](double u) -> std::optional<double> {
                double t1, t2;
                if (where == 1) {
                    t1 = (held - s.acceleration) / sj;
                    t2 = u;
                } else {
                    t1 = u;
                    t2 = t1 + (s.acceleration - held) / sj;
                }
                const double t3 = k - t1 + t2;
                if (t1 < 0.0 || t2 < 0.0 || t3 < 0.0) return std::nullopt;
                const Phase pulses[3] = {{t1, sj}, {t2, -sj}, {t3, sj}};
                KinematicState x{0.0, s.velocity, s.acceleration};
                for (const auto& p : pulses) x = integrate(x, p.jerk, p.duration);
                const double hold = (g.velocity - x.velocity) / held;
                if (hold < 0.0) return std::nullopt;
                std::size_t n = 0;
                for (int i = 0; i < 3; ++i) {
                    ph[n++] = pulses[i];
                    if (i + 1 == where) ph[n++] = {hold, 0.0};
                }
                KinematicState y{0.0, s.velocity, s.acceleration};
                for (const auto& p : ph) y = integrate(y, p.jerk, p.duration);
                return y.position - (g.position - s.position);
            };
            // Every pulse and the hold not negative (the hold is a quadratic in u).
            auto pulse_lengths = [&](double u, double& t1, double& t2, double& t3) {
                if (where == 1) {
                    t1 = (held - s.acceleration) / sj;
                    t2 = u;
                } else {
                    t1 = u;
                    t2 = t1 + (s.acceleration - held) / sj;
                }
                t3 = k - t1 + t2;
            };
            const Quadratic hold_at = fit_quadratic(lo, hi > lo ? hi : lo + 1.0, [&](double u) {
                double t1, t2, t3;
                pulse_lengths(u, t1, t2, t3);
                KinematicState x{0.0, s.velocity, s.acceleration};
                x = integrate(x, sj, t1);
                x = integrate(x, -sj, t2);
                x = integrate(x, sj, t3);
                return (g.velocity - x.velocity) / held;
            });
            auto margin = [&](double u) {
                double t1, t2, t3;
                pulse_lengths(u, t1, t2, t3);
                return std::max({-t1, -t2, -t3, -hold_at(u)});
            };
            // The acceleration stays within its limit where the second pulse
            // swings it from sg amax by J u (where 1) or the first takes it
            // from a0 by J u (where 2): with no hold of zero or more up to
            // there, no profile of this scan keeps the limits (the scan
            // itself keeps its range: its grid finds the roots it found).
            if (hi > lo) {
                const double reach =
                    std::min(hi, (where == 1 ? 2.0 * lim.a : lim.a - sg * s.acceleration) / lim.j *
                                     (1.0 + 1e-9));
                if (reach < lo) continue;
                double most = std::max(hold_at(lo), hold_at(reach));
                if (hold_at.c2 < 0.0) {
                    const double vertex = -hold_at.c1 / (2.0 * hold_at.c2);
                    if (vertex > lo && vertex < reach) most = std::max(most, hold_at(vertex));
                }
                const double tiny = 1e-9 * (std::abs(hold_at(lo)) + std::abs(hold_at(hi)));
                if (most < -tiny) continue;
            }
            bool done = false;
            scan_roots(
                lo, hi, build,
                [&](double u) {
                    if (done || !build(u)) return;
                    std::vector<Phase> phases;
                    phases.reserve(prefix.size() + ph.size());
                    phases.assign(prefix.begin(), prefix.end());
                    for (const auto& p : ph)
                        if (p.duration > 0.0) phases.push_back(p);
                    if (best && sum_durations(phases) >= best->duration()) return;
                    if (valid(origin, phases, prefix.size(), g, lim, true)) {
                        best = JointProfile(origin, std::move(phases), prefix.size());
                        done = true;
                    }
                },
                6, &done, margin);
        }
    }
}

Limits limits_of(const JointProblem& p) { return {p.max_velocity, p.max_acceleration, p.max_jerk}; }

// Velocity interface: from (v, a) to (vf, af), acceleration and jerk limits only.
std::optional<JointProfile> velocity_profile(const JointProblem& problem, double duration) {
    const Limits lim = limits_of(problem);
    KinematicState s = problem.start;
    std::vector<Phase> prefix = brake(s, lim, false);
    const KinematicState& g = problem.goal;
    std::optional<JointProfile> best;
    auto consider = [&](std::vector<Phase> phases) {
        KinematicState goal = g;
        if (!valid(problem.start, phases, prefix.size(), goal, lim, false)) return;
        const double total = sum_durations(phases);
        if (!best || total < best->duration())
            best = JointProfile(problem.start, std::move(phases), prefix.size());
    };
    const double rest = duration - sum_durations(prefix);
    if (duration < 0.0) {
        for (double order : {-1.0, 1.0}) {
            auto vc = velocity_change(s.velocity, s.acceleration, g.velocity, g.acceleration, order,
                                      lim.a, lim.j);
            if (!vc) continue;
            std::vector<Phase> phases = prefix;
            for (const auto& p : vc->phases)
                if (p.duration > 0.0) phases.push_back(p);
            consider(std::move(phases));
        }
        return best;
    }
    if (rest < -1e-12) return std::nullopt;
    // Fixed duration: ramp to a plateau ap, hold, ramp to af; find ap.
    auto build = [&](double ap, std::vector<Phase>& phases) -> std::optional<double> {
        const double t1 = std::abs(ap - s.acceleration) / lim.j;
        const double t3 = std::abs(ap - g.acceleration) / lim.j;
        const double t2 = rest - t1 - t3;
        if (t2 < 0.0) return std::nullopt;
        phases = prefix;
        phases.push_back({t1, ap >= s.acceleration ? lim.j : -lim.j});
        phases.push_back({t2, 0.0});
        phases.push_back({t3, g.acceleration >= ap ? lim.j : -lim.j});
        KinematicState x = s;
        for (std::size_t i = prefix.size(); i < phases.size(); ++i)
            x = integrate(x, phases[i].jerk, phases[i].duration);
        return x.velocity - g.velocity;
    };
    // Where the ramps' directions are fixed (between the breakpoints a0 and
    // af) the velocity gained is a quadratic in ap:
    //   ap rest - (s1 (ap - a0)^2 + s3 (ap - af)^2) / 2J,
    // s1, s3 the signs of ap - a0 and ap - af: its roots are the candidates,
    // tried in increasing ap.
    const double a0 = s.acceleration, af = g.acceleration, dv = g.velocity - s.velocity;
    const double cuts[4] = {-lim.a, std::clamp(std::min(a0, af), -lim.a, lim.a),
                            std::clamp(std::max(a0, af), -lim.a, lim.a), lim.a};
    std::vector<Phase> phases;
    for (int r = 0; r < 3 && !best; ++r) {
        const double p = cuts[r], q = cuts[r + 1];
        if (!(p <= q)) continue;
        const double mid = 0.5 * (p + q);
        const double s1 = mid >= a0 ? 1.0 : -1.0, s3 = mid >= af ? 1.0 : -1.0;
        const double qa = -(s1 + s3) * (0.5 * lim.inv_j);
        const double qb = rest + (s1 * a0 + s3 * af) * lim.inv_j;
        const double qc = -(s1 * a0 * a0 + s3 * af * af) * (0.5 * lim.inv_j) - dv;
        double roots[2];
        int n = 0;
        if (qa == 0.0) {
            if (qb != 0.0) roots[n++] = -qc / qb;
        } else {
            const double disc = qb * qb - 4.0 * qa * qc;
            if (disc >= 0.0) {
                const double h = -0.5 * (qb + std::copysign(std::sqrt(disc), qb));
                roots[n++] = h / qa;
                if (h != 0.0) roots[n++] = qc / h;
                if (n == 2 && roots[0] > roots[1]) std::swap(roots[0], roots[1]);
            }
        }
        const double pad = 1e-12 * lim.a;
        for (int i = 0; i < n && !best; ++i) {
            if (!(roots[i] >= p - pad && roots[i] <= q + pad)) continue;
            const double ap = std::clamp(roots[i], p, q);
            if (build(ap, phases)) consider(phases);
        }
    }
    return best;
}

// Position interface; duration < 0: shortest.
std::optional<JointProfile> position_profile(const JointProblem& problem, double duration) {
    const Limits lim = limits_of(problem);
    KinematicState s = problem.start;
    std::vector<Phase> prefix = brake(s, lim, true);
    const KinematicState& g = problem.goal;
    const double distance = g.position - s.position;
    const double braked = sum_durations(prefix);
    std::optional<JointProfile> best;
    std::vector<Phase> scratch;  // candidates' phases
    auto consider = [&](const std::vector<Phase>& phases) {
        const double total = sum_durations(phases);
        if (best && total >= best->duration()) return;
        if (!valid(problem.start, phases, prefix.size(), g, lim, true)) return;
        best = JointProfile(problem.start, phases, prefix.size());
    };
    auto consider_through = [&](const Through& th, double cruise) {
        assemble(scratch, prefix, th, cruise);
        consider(scratch);
    };
    const double vmax = lim.v;
    // The four jerk orders, each with its interval of peak velocities and a
    // lower bound on its duration there (the first velocity change takes
    // longer as sa vp grows, the second as sb vp falls): the orders are tried
    // from the lowest bound on, and skipped once the bound rules them out.
    struct Order {
        double sa, sb, lo, hi, bound;
    };
    std::array<Order, 4> orders;
    std::size_t n_orders = 0;
    for (double sa : {-1.0, 1.0}) {
        for (double sb : {-1.0, 1.0}) {
            // Where both velocity changes exist: the first needs
            // sa (vp - v0) >= (2 L^2 - a0^2) / 2J with L = max(sa a0, 0), the
            // second sb (vf - vp) >= (2 L'^2 - af^2) / 2J with L' = max(sb af, 0).
            double lo = -vmax, hi = vmax;
            const double la = std::max(sa * s.acceleration, 0.0);
            const double a0 = s.acceleration, af = g.acceleration;
            const double ea = s.velocity + sa * (2.0 * la * la - a0 * a0) / (2.0 * lim.j);
            const double lb = std::max(sb * g.acceleration, 0.0);
            const double eb = g.velocity - sb * (2.0 * lb * lb - af * af) / (2.0 * lim.j);
            (sa > 0 ? lo : hi) = sa > 0 ? std::max(lo, ea) : std::min(hi, ea);
            (sb > 0 ? hi : lo) = sb > 0 ? std::min(hi, eb) : std::max(lo, eb);
            // Round the ends inwards onto the domain (rounding of the bounds).
            const double pad = 1e-13 * (vmax + std::abs(s.velocity) + std::abs(g.velocity));
            if (lo > -vmax) lo += pad;
            if (hi < vmax) hi -= pad;
            if (!(lo <= hi)) continue;
            double d, t1 = 0.0, t2 = 0.0;
            if (!change_terms(s.velocity, s.acceleration, sa > 0 ? lo : hi, 0.0, sa, lim, d, t1))
                t1 = 0.0;
            if (!change_terms(sb > 0 ? hi : lo, 0.0, g.velocity, g.acceleration, sb, lim, d, t2))
                t2 = 0.0;
            const double bound = t1 + t2 - 1e-12 * (1.0 + braked);
            orders[n_orders++] = {sa, sb, lo, hi, braked + std::max(bound, 0.0)};
        }
    }
    small_sort(orders.begin(), orders.begin() + n_orders,
               [](const Order& x, const Order& y) { return x.bound < y.bound; });
    for (std::size_t k = 0; k < n_orders; ++k) {
        const double sa = orders[k].sa, sb = orders[k].sb, lo = orders[k].lo, hi = orders[k].hi;
        if (duration < 0.0) {
            if (best && orders[k].bound >= best->duration()) break;
            // Cruise at either velocity limit.
            for (double vp : {-vmax, vmax}) {
                if (vp < lo || vp > hi) continue;
                const Through th = through(s, g, vp, sa, sb, lim);
                if (!th.ok) continue;
                const double cruise = (distance - th.distance) / vp;
                if (cruise >= 0.0) consider_through(th, cruise);
            }
            // No cruise: the distance alone fixes vp. The duration is
            // concave in vp (each velocity change's is concave in its
            // velocity step: a square root, continued by its tangent once the
            // acceleration plateau begins): the scan stops once it can only
            // find longer profiles than the best one. The distance has few
            // turns in vp (mostly none for opposite orders, where the
            // duration is monotone): a few grid cells separate its roots
            // (on 10^5 random problems a single cell found the same optima).
            double bound = best ? best->duration() - braked : kInf;
            scan_roots_shortest(
                lo, hi,
                [&](double vp, double& t) -> std::optional<double> {
                    double d;
                    if (!through_terms(s, g, vp, sa, sb, lim, d, t)) return std::nullopt;
                    return d - distance;
                },
                [&](double vp) {
                    const Through th = through(s, g, vp, sa, sb, lim);
                    if (th.ok) consider_through(th, 0.0);
                    if (best) bound = best->duration() - braked;
                },
                &bound, sa == sb ? kGrid / 2 : kGrid / 4);
        } else {
            const double rest = duration - braked;
            if (rest < -1e-12) return std::nullopt;
            if (orders[k].bound > duration * (1.0 + 1e-12) + 1e-12) break;
            // The duration without cruise is concave in vp (see above), the
            // largest where both velocity changes have the same peak
            // acceleration (same orders) or at the end the first change
            // grows to (opposite orders). The peak velocities whose profile
            // fits in the time left are therefore at most two intervals, one
            // at each end, and on each the end position (the cruise taking
            // up the time left) grows with vp: one root at most, bracketed
            // by the interval's ends.
            auto residual = [&](double vp) -> std::optional<double> {
                double d, t;
                if (!through_terms(s, g, vp, sa, sb, lim, d, t) || t > rest) return std::nullopt;
                return d + vp * (rest - t) - distance;
            };
            auto fit_at = [&](double vp, double left) {
                const Through th = through(s, g, vp, sa, sb, lim);
                if (th.ok) consider_through(th, std::max(left - th.duration, 0.0));
            };
            auto span = [&](double vp) {
                double d, t;
                return through_terms(s, g, vp, sa, sb, lim, d, t) ? t : kInf;
            };
            auto over = [&](double vp) { return span(vp) - rest; };
            double top = sa > 0.0 ? hi : lo;
            if (sa == sb) {
                const double a0 = s.acceleration, af = g.acceleration;
                top = std::clamp(
                    0.5 * (s.velocity + g.velocity) + sa * (af * af - a0 * a0) * (0.25 * lim.inv_j),
                    lo, hi);
            }
            std::array<std::pair<double, double>, 2> pieces;
            std::size_t n_pieces = 0;
            const double over_top = over(top);
            if (over_top <= 0.0) {
                pieces[n_pieces++] = {lo, hi};
            } else {
                const double over_lo = over(lo), over_hi = over(hi);
                if (over_lo <= 0.0)
                    pieces[n_pieces++] = {lo, margin_edge(lo, top, over_lo, over_top, over)};
                if (over_hi <= 0.0)
                    pieces[n_pieces++] = {margin_edge(hi, top, over_hi, over_top, over), hi};
            }
            for (std::size_t i = 0; i < n_pieces && !best; ++i) {
                const double a = pieces[i].first, b = pieces[i].second;
                const std::optional<double> fa = residual(a), fb = residual(b);
                if (!fa || !fb) continue;
                std::optional<double> root;
                if (*fa == 0.0) {
                    root = a;
                } else if (*fb == 0.0) {
                    root = b;
                } else if ((*fa < 0.0) != (*fb < 0.0)) {
                    root = refine(a, b, *fa, *fb, residual);
                }
                if (root) fit_at(*root, rest);
            }
            if (best) return best;
        }
    }
    // From zero to zero acceleration, three pulses pass zero acceleration in
    // the middle one: family A holds them already (the shortest ones).
    if (duration >= 0.0 || s.acceleration != 0.0 || g.acceleration != 0.0) {
        three_pulses(s, g, lim, prefix, problem.start, duration < 0.0 ? -1.0 : duration - braked,
                     best);
        if (duration < 0.0) three_pulses_plateau(s, g, lim, prefix, problem.start, best);
    }
    return best;
}

bool finite_state(const KinematicState& s) {
    return std::isfinite(s.position) && std::isfinite(s.velocity) && std::isfinite(s.acceleration);
}

}  // namespace

JointProfile::JointProfile(KinematicState start, std::vector<Phase> phases,
                           std::size_t brake_phases)
    : start_(start),
      phases_(std::move(phases)),
      brake_phases_(brake_phases),
      duration_(sum_durations(phases_)) {}

KinematicState JointProfile::at(double t) const {
    KinematicState s = start_;
    t = std::clamp(t, 0.0, duration_);
    for (const auto& p : phases_) {
        if (t <= p.duration) return integrate(s, p.jerk, t);
        s = integrate(s, p.jerk, p.duration);
        t -= p.duration;
    }
    return s;
}

namespace {

// A joint at rest that is to stay at rest where it is (in a leg of a motion
// through intermediate positions that moves the others): standing still is
// its profile, of any duration. The profile families below all move.
bool stays(const JointProblem& problem) {
    return problem.start.velocity == 0.0 && problem.start.acceleration == 0.0 &&
           problem.goal.velocity == 0.0 && problem.goal.acceleration == 0.0 &&
           (problem.control == ControlInterface::Velocity ||
            problem.start.position == problem.goal.position);
}

JointProfile standing(const JointProblem& problem, double duration) {
    std::vector<Phase> phases;
    if (duration > 0.0) phases.push_back({duration, 0.0});
    return JointProfile(problem.start, std::move(phases));
}

}  // namespace

std::optional<JointProfile> time_optimal(const JointProblem& problem) {
    if (!finite_state(problem.start) || !finite_state(problem.goal)) return std::nullopt;
    if (stays(problem)) return standing(problem, 0.0);
    return problem.control == ControlInterface::Position ? position_profile(problem, -1.0)
                                                         : velocity_profile(problem, -1.0);
}

std::optional<JointProfile> with_duration(const JointProblem& problem, double duration) {
    if (!finite_state(problem.start) || !finite_state(problem.goal) || !(duration >= 0.0) ||
        !std::isfinite(duration))
        return std::nullopt;
    if (stays(problem)) return standing(problem, duration);
    return problem.control == ControlInterface::Position ? position_profile(problem, duration)
                                                         : velocity_profile(problem, duration);
}

namespace {

bool has_motion_goal(const std::vector<JointProblem>& problems) {
    for (const auto& p : problems)
        if (p.goal.velocity != 0.0 || p.goal.acceleration != 0.0) return true;
    return false;
}

double round_up(double t, double dt) { return std::ceil(t / dt - 1e-9) * dt; }

// A profile of exactly `duration`, reusing the shortest one when it already is that long.
std::optional<JointProfile> fit(const JointProblem& problem, const JointProfile& fastest,
                                double duration) {
    if (std::abs(duration - fastest.duration()) <= 1e-12 * std::max(1.0, duration)) return fastest;
    if (duration < fastest.duration()) return std::nullopt;
    return with_duration(problem, duration);
}

// The earliest duration >= `from` that every given joint can take exactly.
std::optional<double> earliest_common(const std::vector<JointProblem>& problems,
                                      const std::vector<JointProfile>& fastest, double from,
                                      bool discrete, double dt, std::vector<JointProfile>& out) {
    auto all_fit = [&](double t, std::vector<JointProfile>& profiles) {
        profiles.clear();
        for (std::size_t i = 0; i < problems.size(); ++i) {
            auto p = fit(problems[i], fastest[i], t);
            if (!p) return false;
            profiles.push_back(std::move(*p));
        }
        return true;
    };
    if (discrete) {
        const double first = round_up(from, dt);
        for (int k = 0; k < 100000; ++k) {
            const double t = first + k * dt;
            if (all_fit(t, out)) return t;
        }
        return std::nullopt;
    }
    if (all_fit(from, out)) return from;
    // A blocked interval: step up until a duration fits, then close in on its start.
    double bad = from, step = std::max(1e-9, 1e-6 * from), good = kInf;
    std::vector<JointProfile> trial;
    for (int k = 0; k < 80 && good == kInf; ++k, step *= 2.0) {
        if (all_fit(bad + step, trial)) {
            good = bad + step;
            out = trial;
        } else {
            bad += step;
        }
    }
    if (good == kInf) return std::nullopt;
    for (int k = 0; k < 50 && good - bad > 1e-12 * good; ++k) {
        const double mid = 0.5 * (bad + good);
        if (all_fit(mid, trial)) {
            good = mid;
            out = trial;
        } else {
            bad = mid;
        }
    }
    return good;
}

// Phase synchronisation: every joint moves along one direction, in
// proportion; possible when the distance, start and goal velocities and
// accelerations are all parallel to one direction. Empty when they are not or
// when the proportional motion is slower than `duration` allows.
std::optional<std::vector<JointProfile>> phase_synchronised(
    const std::vector<JointProblem>& problems, double duration, bool exact) {
    const std::size_t n = problems.size();
    const bool position = problems[0].control == ControlInterface::Position;
    std::vector<double> dir(n, 0.0);
    // The direction: the largest of the vectors involved.
    std::array<std::vector<double>, 5> vecs;
    for (auto& v : vecs) v.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto& p = problems[i];
        vecs[0][i] = position ? p.goal.position - p.start.position : 0.0;
        vecs[1][i] = p.start.velocity;
        vecs[2][i] = p.start.acceleration;
        vecs[3][i] = p.goal.velocity;
        vecs[4][i] = p.goal.acceleration;
    }
    auto norm = [](const std::vector<double>& v) {
        double s = 0.0;
        for (double x : v) s += x * x;
        return std::sqrt(s);
    };
    double best = 0.0;
    for (const auto& v : vecs) {
        const double nv = norm(v);
        if (nv > best) {
            best = nv;
            for (std::size_t i = 0; i < n; ++i) dir[i] = v[i] / nv;
        }
    }
    if (best == 0.0) return std::nullopt;
    std::array<double, 5> along{};
    for (std::size_t k = 0; k < 5; ++k) {
        double dot = 0.0;
        for (std::size_t i = 0; i < n; ++i) dot += vecs[k][i] * dir[i];
        along[k] = dot;
        for (std::size_t i = 0; i < n; ++i) {
            if (std::abs(vecs[k][i] - dot * dir[i]) > 1e-12 * (1.0 + norm(vecs[k])))
                return std::nullopt;
        }
    }
    JointProblem scalar;
    scalar.control = problems[0].control;
    scalar.max_velocity = scalar.max_acceleration = scalar.max_jerk = kInf;
    for (std::size_t i = 0; i < n; ++i) {
        const double u = std::abs(dir[i]);
        if (u == 0.0) continue;
        scalar.max_velocity = std::min(scalar.max_velocity, problems[i].max_velocity / u);
        scalar.max_acceleration =
            std::min(scalar.max_acceleration, problems[i].max_acceleration / u);
        scalar.max_jerk = std::min(scalar.max_jerk, problems[i].max_jerk / u);
    }
    scalar.start = {0.0, along[1], along[2]};
    scalar.goal = {along[0], along[3], along[4]};
    std::optional<JointProfile> line = time_optimal(scalar);
    if (!line || line->duration() > duration * (1.0 + 1e-12) + 1e-12) return std::nullopt;
    if (exact) {
        auto longer = fit(scalar, *line, duration);
        if (!longer) return std::nullopt;
        line = std::move(longer);
    }
    std::vector<JointProfile> out;
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<Phase> phases = line->phases();
        for (auto& p : phases) p.jerk *= dir[i];
        JointProfile profile(problems[i].start, std::move(phases), line->brake_phases());
        const Limits lim = limits_of(problems[i]);
        if (!valid(problems[i].start, profile.phases(), profile.brake_phases(), problems[i].goal,
                   lim, position))
            return std::nullopt;
        out.push_back(std::move(profile));
    }
    return out;
}

struct LegPlan {
    OnlineLeg leg;
    bool fell_back = false;
};

std::optional<LegPlan> plan_leg(const std::vector<JointProblem>& problems, Synchronization sync,
                                bool discrete, double dt, double minimum) {
    const std::size_t n = problems.size();
    std::vector<JointProfile> fastest;
    double slowest = 0.0;
    for (const auto& p : problems) {
        auto profile = time_optimal(p);
        if (!profile) return std::nullopt;
        slowest = std::max(slowest, profile->duration());
        fastest.push_back(std::move(*profile));
    }
    if (sync == Synchronization::TimeIfNecessary)
        sync = has_motion_goal(problems) ? Synchronization::Time : Synchronization::None;
    LegPlan out;
    if (sync == Synchronization::None) {
        for (std::size_t i = 0; i < n; ++i) {
            std::vector<JointProfile> one;
            auto t = earliest_common({problems[i]}, {fastest[i]},
                                     std::max(fastest[i].duration(), minimum), discrete, dt, one);
            if (!t) return std::nullopt;
            out.leg.duration = std::max(out.leg.duration, *t);
            out.leg.joints.push_back(std::move(one[0]));
        }
        return out;
    }
    double target = std::max(slowest, minimum);
    if (discrete) target = round_up(target, dt);
    if (sync == Synchronization::Phase) {
        const bool exact = target > slowest;
        if (auto joints = phase_synchronised(problems, target, exact)) {
            out.leg.joints = std::move(*joints);
            out.leg.duration = out.leg.joints[0].duration();
            return out;
        }
        out.fell_back = true;
    }
    auto t = earliest_common(problems, fastest, target, discrete, dt, out.leg.joints);
    if (!t) return std::nullopt;
    out.leg.duration = *t;
    return out;
}

KinematicState extrapolate(const JointProfile& profile, double t) {
    if (t <= profile.duration()) return profile.at(t);
    KinematicState s = profile.end();
    return integrate(s, 0.0, t - profile.duration());
}

bool sized(const Configuration& v, std::size_t n, bool may_be_empty) {
    return (v.size() == n || (may_be_empty && v.empty())) && all_finite(v);
}

}  // namespace

void OnlineTrajectory::state(double t, Configuration& position, Configuration& velocity,
                             Configuration& acceleration) const {
    position.assign(dimension_, 0.0);
    velocity.assign(dimension_, 0.0);
    acceleration.assign(dimension_, 0.0);
    t = std::clamp(t, 0.0, duration_);
    std::size_t k = 0;
    while (k + 1 < legs_.size() && t > legs_[k].duration) {
        t -= legs_[k].duration;
        ++k;
    }
    if (legs_.empty()) return;
    for (std::size_t i = 0; i < dimension_; ++i) {
        const KinematicState s = extrapolate(legs_[k].joints[i], std::min(t, legs_[k].duration));
        position[i] = s.position;
        velocity[i] = s.velocity;
        acceleration[i] = s.acceleration;
    }
}

void OnlineTrajectory::goal(Configuration& position, Configuration& velocity,
                            Configuration& acceleration) const {
    position = goal_position_;
    velocity = goal_velocity_;
    acceleration = goal_acceleration_;
}

Samples OnlineTrajectory::sample(double delta_time) const {
    Configuration start, v, a;
    state(0.0, start, v, a);
    auto out = planning::sample(*this, delta_time, start, goal_position_);
    if (!out) return {};
    out->velocity.assign(out->size() - 1, goal_velocity_);
    out->acceleration.assign(out->size() - 1, goal_acceleration_);
    if (!legs_.empty()) {
        for (std::size_t i = 0; i < dimension_; ++i) {
            const KinematicState& s = legs_[0].joints[i].start();
            out->velocity.front()[i] = s.velocity;
            out->acceleration.front()[i] = s.acceleration;
        }
    }
    return std::move(*out);
}

tl::expected<OnlineTrajectory, StageFailure> plan_online(const OnlineRequest& r) {
    const std::size_t n = r.start_position.size();
    const bool position = r.control == ControlInterface::Position;
    if (n == 0 || !r.limits.is_valid(n) || !sized(r.start_position, n, false) ||
        !sized(r.start_velocity, n, true) || !sized(r.start_acceleration, n, true) ||
        !sized(r.goal_position, n, !position) || !sized(r.goal_velocity, n, true) ||
        !sized(r.goal_acceleration, n, true) || !(r.delta_time > 0.0) ||
        !std::isfinite(r.delta_time) ||
        (r.minimum_duration && !(*r.minimum_duration >= 0.0 && std::isfinite(*r.minimum_duration))))
        return tl::unexpected(StageFailure::InvalidInput);
    for (const auto& via : r.intermediate_positions)
        if (!sized(via, n, false)) return tl::unexpected(StageFailure::InvalidInput);
    auto at = [](const Configuration& v, std::size_t i) { return v.empty() ? 0.0 : v[i]; };
    for (std::size_t i = 0; i < n; ++i) {
        if (std::abs(at(r.goal_acceleration, i)) > r.limits.max_acceleration[i])
            return tl::unexpected(StageFailure::AccelerationLimit);
        if (position && std::abs(at(r.goal_velocity, i)) > r.limits.max_velocity[i])
            return tl::unexpected(StageFailure::VelocityLimit);
    }
    // Legs: start -> each intermediate position (at rest) -> goal.
    std::vector<std::vector<JointProblem>> legs;
    std::vector<KinematicState> from(n);
    for (std::size_t i = 0; i < n; ++i)
        from[i] = {r.start_position[i], at(r.start_velocity, i), at(r.start_acceleration, i)};
    auto add_leg = [&](const std::vector<KinematicState>& to) {
        std::vector<JointProblem> leg(n);
        for (std::size_t i = 0; i < n; ++i) {
            leg[i] = {from[i],
                      to[i],
                      r.limits.max_velocity[i],
                      r.limits.max_acceleration[i],
                      r.limits.max_jerk[i],
                      r.control};
        }
        legs.push_back(std::move(leg));
        from = to;
    };
    if (position) {
        for (const auto& via : r.intermediate_positions) {
            std::vector<KinematicState> to(n);
            for (std::size_t i = 0; i < n; ++i) to[i] = {via[i], 0.0, 0.0};
            add_leg(to);
        }
    }
    std::vector<KinematicState> goal(n);
    for (std::size_t i = 0; i < n; ++i)
        goal[i] = {position ? r.goal_position[i] : 0.0, at(r.goal_velocity, i),
                   at(r.goal_acceleration, i)};
    add_leg(goal);

    const bool discrete = r.discretization == DurationDiscretization::Discrete;
    const double minimum = r.minimum_duration.value_or(0.0);
    OnlineTrajectory out;
    out.dimension_ = n;
    std::vector<double> minima(legs.size(), 0.0);
    if (legs.size() == 1) minima[0] = minimum;
    for (int pass = 0; pass < 2; ++pass) {
        out.legs_.clear();
        out.phase_fell_back_ = false;
        out.duration_ = 0.0;
        for (std::size_t k = 0; k < legs.size(); ++k) {
            auto leg = plan_leg(legs[k], r.synchronization, discrete, r.delta_time, minima[k]);
            if (!leg) return tl::unexpected(StageFailure::VelocityLimit);
            out.phase_fell_back_ = out.phase_fell_back_ || leg->fell_back;
            out.duration_ += leg->leg.duration;
            out.legs_.push_back(std::move(leg->leg));
        }
        // Several legs shorter than the minimum: stretch each in proportion.
        if (pass == 1 || legs.size() == 1 || out.duration_ >= minimum) break;
        for (std::size_t k = 0; k < legs.size(); ++k)
            minima[k] = out.legs_[k].duration * minimum / out.duration_;
    }
    // The goal state: exact where a joint's profile ends with the motion.
    out.goal_position_.resize(n);
    out.goal_velocity_.resize(n);
    out.goal_acceleration_.resize(n);
    const OnlineLeg& last = out.legs_.back();
    for (std::size_t i = 0; i < n; ++i) {
        KinematicState s = extrapolate(last.joints[i], last.duration);
        if (last.joints[i].duration() >= last.duration * (1.0 - 1e-12)) {
            s.velocity = goal[i].velocity;
            s.acceleration = goal[i].acceleration;
            if (position) s.position = goal[i].position;
        }
        out.goal_position_[i] = s.position;
        out.goal_velocity_[i] = s.velocity;
        out.goal_acceleration_[i] = s.acceleration;
    }
    return out;
}

}  // namespace tarvox::planning::online
