#include "tarvox/planning/shortcut.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>

#include "tarvox/collision/checker.hpp"
#include "tarvox/planning/time_parameterisation.hpp"

namespace tarvox::planning {

namespace {

bool expired(const Deadline& deadline) { return deadline.expired(); }

double segment_length(const Configuration& a, const Configuration& b) {
    double sum = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt(sum);
}

Configuration interpolate(const Configuration& a, const Configuration& b, double s) {
    Configuration q(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) q[i] = a[i] + s * (b[i] - a[i]);
    return q;
}

// Drops repeated vertices and vertices on the straight line between their
// neighbours (the path's shape does not change, so nothing needs checking).
void drop_collinear(JointPath& path) {
    if (path.size() < 3) return;
    JointPath out{path.front()};
    for (std::size_t k = 1; k + 1 < path.size(); ++k) {
        const Configuration& a = out.back();
        const Configuration& b = path[k];
        const Configuration& c = path[k + 1];
        const double ab = segment_length(a, b);
        const double bc = segment_length(b, c);
        const double ac = segment_length(a, c);
        if (ab == 0.0 || ab + bc - ac <= 1e-12 * std::max(1.0, ac)) continue;
        out.push_back(b);
    }
    if (segment_length(out.back(), path.back()) > 0.0 || out.size() == 1)
        out.push_back(path.back());
    path = std::move(out);
}

template <class Settings>
bool segment_free(const collision::Checker& checker, const Settings& settings,
                  const Configuration& a, const Configuration& b) {
    return settings.certified
               ? checker.is_segment_valid(a, b, settings.collision_resolution)
               : checker.is_segment_valid_sampled(a, b, settings.collision_resolution);
}

// Drops every vertex whose neighbours see each other directly (one pass, from
// the start): each via point costs the timing a blend, so a path of fewer
// vertices is quicker to time and usually quicker to run. Random shortcuts
// between points inside segments cannot do this, since each adds two vertices.
template <class Settings>
void drop_needless(const collision::Checker& checker, const Settings& settings, JointPath& path) {
    std::size_t i = 0;
    while (i + 2 < path.size()) {
        if (expired(settings.deadline)) return;
        if (segment_free(checker, settings, path[i], path[i + 2]))
            path.erase(path.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        else
            ++i;
    }
}

}  // namespace

JointPath shortcut(const collision::Checker& checker, JointPath path,
                   const ShortcutSettings& settings, std::mt19937_64& random) {
    drop_collinear(path);
    if (!(settings.collision_resolution > 0.0) || !std::isfinite(settings.collision_resolution)) {
        return path;
    }
    drop_needless(checker, settings, path);
    for (std::size_t attempt = 0; attempt < settings.attempts && path.size() > 2; ++attempt) {
        if (expired(settings.deadline) || (settings.stop && settings.stop(path))) break;
        std::vector<double> cumulative{0.0};
        for (std::size_t k = 1; k < path.size(); ++k) {
            cumulative.push_back(cumulative.back() + segment_length(path[k - 1], path[k]));
        }
        const double total = cumulative.back();
        if (!(total > 0.0)) break;
        std::uniform_real_distribution<double> along(0.0, total);
        double u = along(random), v = along(random);
        if (u > v) std::swap(u, v);
        // Segment index of each point: cumulative[i] <= x < cumulative[i+1].
        const auto segment_of = [&](double x) {
            const auto it = std::upper_bound(cumulative.begin(), cumulative.end(), x);
            return std::min<std::size_t>(static_cast<std::size_t>(it - cumulative.begin()) - 1,
                                         path.size() - 2);
        };
        const std::size_t i = segment_of(u);
        const std::size_t j = segment_of(v);
        if (i == j) continue;
        const auto point = [&](std::size_t k, double x) {
            const double length = cumulative[k + 1] - cumulative[k];
            return length > 0.0 ? interpolate(path[k], path[k + 1], (x - cumulative[k]) / length)
                                : path[k];
        };
        const Configuration a = point(i, u);
        const Configuration b = point(j, v);
        if (!segment_free(checker, settings, a, b)) continue;
        JointPath next(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        next.push_back(a);
        next.push_back(b);
        next.insert(next.end(), path.begin() + static_cast<std::ptrdiff_t>(j) + 1, path.end());
        drop_collinear(next);
        path = std::move(next);
    }
    drop_needless(checker, settings, path);
    return path;
}

PathLoss duration_and_length_loss(const JointLimits& limits, double length_weight) {
    // A quicker estimate than the final parameterisation (time-optimal
    // segment profiles only, a coarser start grid, and starts refined only to
    // 1/128 of its spacing, which the benchmarks show costs no trajectory
    // duration): the loss is evaluated at every optimisation step.
    BlendOptions quick;
    quick.lookahead = false;
    quick.variants = false;
    quick.candidates = 16;
    quick.refinements = 7;
    //
    // The optimisation moves one vertex per step, so a path evaluated here
    // mostly differs from one of the last two evaluated (the kept one and the
    // last trial) in a single vertex: its plan is redone only from there on
    // (`BlendedPath::replan`).
    struct Timed {
        JointPath path;
        BlendedPath plan;
    };
    struct Recent {
        std::array<std::optional<Timed>, 2> timed;
    };
    auto recent = std::make_shared<Recent>();
    return [limits, length_weight, quick, recent](const JointPath& path) {
        // The recent plan whose path shares the most vertices with this one.
        // It is kept, and the plan found here replaces the other one.
        std::size_t used = 2, best_shared = 0;
        for (std::size_t r = 0; r < recent->timed.size(); ++r) {
            const auto& t = recent->timed[r];
            if (!t || t->path.size() != path.size()) continue;
            std::size_t shared = 0;
            for (std::size_t v = 0; v < path.size(); ++v) shared += t->path[v] == path[v];
            if (shared > best_shared) {
                best_shared = shared;
                used = r;
            }
        }
        auto timed = used < 2 ? recent->timed[used]->plan.replan(recent->timed[used]->path, path,
                                                                 limits, quick)
                              : BlendedPath::plan(path, limits, quick);
        if (!timed) return std::numeric_limits<double>::infinity();
        const double value = timed->duration() + length_weight * path_length(path);
        recent->timed[used == 0 ? 1 : 0] = Timed{path, std::move(*timed)};
        return value;
    };
}

JointPath optimise(const collision::Checker& checker, JointPath path, const Configuration& lower,
                   const Configuration& upper, const PathLoss& loss,
                   const OptimiseSettings& settings, std::mt19937_64& random) {
    if (path.size() < 3) return path;
    const std::size_t n = path.front().size();
    // Settings that would make NaN configurations leave the path as it is.
    if (lower.size() != n || upper.size() != n || !(settings.initial_perturbation_scale >= 0.0) ||
        !std::isfinite(settings.initial_perturbation_scale) ||
        !(settings.perturbation_scale_change >= 0.0) ||
        !std::isfinite(settings.perturbation_scale_change) ||
        !(settings.collision_resolution > 0.0) || !std::isfinite(settings.collision_resolution)) {
        return path;
    }
    // Stopped already: the loss of a path of many vertices costs a timing.
    const auto stopped = [&] {
        return expired(settings.deadline) || (settings.stop && settings.stop(path));
    };
    if (stopped()) return path;
    double best = loss(path);
    double scale = settings.initial_perturbation_scale;
    std::size_t since_improvement = 0;
    std::size_t since_meaningful = 0;
    std::normal_distribution<double> normal(0.0, 1.0);
    for (std::size_t step = 0; step < settings.max_steps; ++step) {
        if (since_meaningful >= settings.max_break_steps || stopped()) break;
        std::uniform_int_distribution<std::size_t> pick(1, path.size() - 2);
        const std::size_t k = pick(random);
        Configuration q = path[k];
        for (std::size_t i = 0; i < n; ++i) {
            q[i] = std::clamp(q[i] + scale * normal(random), lower[i], upper[i]);
        }
        bool improved = false;
        // The loss first: most steps do not lower it, and then the two segment
        // checks are not needed (the step is kept when both hold either way).
        std::swap(path[k], q);
        const double value = loss(path);
        if (value < best && segment_free(checker, settings, path[k - 1], path[k]) &&
            segment_free(checker, settings, path[k], path[k + 1])) {
            improved = true;
            if (best - value > settings.meaningful_loss_improvement * std::abs(best)) {
                since_meaningful = 0;
            } else {
                ++since_meaningful;
            }
            best = value;
        } else {
            std::swap(path[k], q);  // undo
        }
        if (improved) {
            since_improvement = 0;
        } else {
            ++since_meaningful;
            if (++since_improvement >= settings.perturbation_change_steps) {
                scale *= settings.perturbation_scale_change;
                since_improvement = 0;
            }
        }
    }
    return path;
}

}  // namespace tarvox::planning
