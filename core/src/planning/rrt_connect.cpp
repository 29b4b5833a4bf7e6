#include "tarvox/planning/rrt_connect.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include "tarvox/collision/checker.hpp"

namespace tarvox::planning {

namespace {

double distance_squared(const Configuration& a, const Configuration& b) {
    double sum = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
    return sum;
}

// One search tree; node 0 is its root. Nearest neighbours by a linear scan:
// trees stay at a few thousand nodes within the budgets used, where a scan
// over contiguous memory is as fast as a k-d tree.
struct Tree {
    std::vector<Configuration> nodes;
    std::vector<std::size_t> parent;

    std::size_t nearest(const Configuration& q) const {
        std::size_t best = 0;
        double best_distance = std::numeric_limits<double>::infinity();
        for (std::size_t k = 0; k < nodes.size(); ++k) {
            const double d = distance_squared(nodes[k], q);
            if (d < best_distance) {
                best_distance = d;
                best = k;
            }
        }
        return best;
    }

    std::size_t add(Configuration q, std::size_t from) {
        nodes.push_back(std::move(q));
        parent.push_back(from);
        return nodes.size() - 1;
    }

    // Configurations from the root to node k.
    JointPath branch(std::size_t k) const {
        JointPath out;
        while (true) {
            out.push_back(nodes[k]);
            if (k == 0) break;
            k = parent[k];
        }
        std::reverse(out.begin(), out.end());
        return out;
    }
};

bool segment_free(const collision::Checker& checker, const RrtSettings& settings,
                  const Configuration& a, const Configuration& b) {
    return settings.certified
               ? checker.is_segment_valid(a, b, settings.collision_resolution)
               : checker.is_segment_valid_sampled(a, b, settings.collision_resolution);
}

enum class Extension { Trapped, Advanced, Reached };

class Search {
public:
    Search(const collision::Checker& checker, const RrtSettings& settings)
        : checker_(checker), settings_(settings) {}

    bool spent() {
        ++steps_;
        if (steps_ > settings_.max_steps) return true;
        // Reading the clock every step costs little next to the segment checks.
        return settings_.deadline.expired();
    }

    // One step of `tree` towards `target`; the new node's index in `added`.
    Extension extend(Tree& tree, const Configuration& target, std::size_t& added) {
        const std::size_t near = tree.nearest(target);
        const Configuration& from = tree.nodes[near];
        const double d = std::sqrt(distance_squared(from, target));
        Configuration q = target;
        bool reached = true;
        if (d > settings_.steering) {
            reached = false;
            const double s = settings_.steering / d;
            for (std::size_t i = 0; i < q.size(); ++i) q[i] = from[i] + s * (target[i] - from[i]);
        }
        if (d == 0.0) {
            added = near;
            return Extension::Reached;
        }
        if (!segment_free(checker_, settings_, from, q)) {
            return Extension::Trapped;
        }
        added = tree.add(std::move(q), near);
        return reached ? Extension::Reached : Extension::Advanced;
    }

    std::size_t steps_ = 0;

private:
    const collision::Checker& checker_;
    const RrtSettings& settings_;
};

}  // namespace

std::optional<JointPath> newest_certified(const collision::Checker& checker,
                                          const std::vector<JointPath>& versions, double max_step,
                                          const Deadline& deadline) {
    for (auto it = versions.rbegin(); it != versions.rend(); ++it) {
        // A version the same as the newer one that failed (a stage that
        // changed nothing) fails again.
        if (it != versions.rbegin() && *it == *std::prev(it)) continue;
        bool certified = !it->empty();
        for (std::size_t k = 1; certified && k < it->size(); ++k) {
            if (deadline.expired()) return std::nullopt;
            certified = checker.is_segment_valid((*it)[k - 1], (*it)[k], max_step);
        }
        if (!certified) continue;
        JointPath kept = *it;
        if (it != versions.rbegin()) {
            // The newer versions, shortened with sampled checks, failed: the one
            // kept has none of their shortening (a raw search path has a vertex
            // at every tree node, and the timing a blend at each). Drop every
            // vertex whose neighbours a certified segment joins, greedily from
            // the start; each new edge is certified, so the path stays so.
            std::size_t i = 0;
            while (i + 2 < kept.size()) {
                if (deadline.expired()) return std::nullopt;
                if (checker.is_segment_valid(kept[i], kept[i + 2], max_step))
                    kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(i) + 1);
                else
                    ++i;
            }
        }
        return kept;
    }
    return std::nullopt;
}

double path_length(const JointPath& path) {
    double sum = 0.0;
    for (std::size_t k = 1; k < path.size(); ++k)
        sum += std::sqrt(distance_squared(path[k - 1], path[k]));
    return sum;
}

tl::expected<JointPath, StageFailure> rrt_connect(
    const collision::Checker& checker, const Configuration& start, const Configuration& goal,
    const Configuration& lower, const Configuration& upper, const RrtSettings& settings,
    std::mt19937_64& random) {
    const std::size_t n = checker.dimension();
    if (start.size() != n || goal.size() != n || lower.size() != n || upper.size() != n ||
        !all_finite(start) || !all_finite(goal) || !all_finite(lower) || !all_finite(upper) ||
        !(settings.steering > 0.0) || !std::isfinite(settings.steering) ||
        !(settings.collision_resolution > 0.0) || !std::isfinite(settings.collision_resolution)) {
        return tl::unexpected(StageFailure::InvalidInput);
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (!(lower[i] <= upper[i])) return tl::unexpected(StageFailure::InvalidInput);
    }
    if (settings.deadline.expired()) return tl::unexpected(StageFailure::PathNotFound);
    if (!checker.is_valid(start)) return tl::unexpected(StageFailure::StartInCollision);
    if (!checker.is_valid(goal)) return tl::unexpected(StageFailure::GoalInCollision);
    if (settings.deadline.expired()) return tl::unexpected(StageFailure::PathNotFound);
    if (segment_free(checker, settings, start, goal)) {
        if (start == goal) return JointPath{start};
        return JointPath{start, goal};
    }

    Tree from_start{{start}, {0}};
    Tree from_goal{{goal}, {0}};
    Tree* a = &from_start;
    Tree* b = &from_goal;
    Search search(checker, settings);
    std::vector<std::uniform_real_distribution<double>> uniform;
    for (std::size_t i = 0; i < n; ++i) uniform.emplace_back(lower[i], upper[i]);
    Configuration target(n);
    while (!search.spent()) {
        for (std::size_t i = 0; i < n; ++i) target[i] = uniform[i](random);
        std::size_t added = 0;
        if (search.extend(*a, target, added) != Extension::Trapped) {
            // Connect the other tree to the new node, step by step.
            const Configuration reached_node = a->nodes[added];
            std::size_t other = 0;
            Extension step = Extension::Advanced;
            while (step == Extension::Advanced && !search.spent()) {
                step = search.extend(*b, reached_node, other);
            }
            if (step == Extension::Reached) {
                JointPath first = a->branch(added);
                JointPath second = b->branch(other);
                if (a != &from_start) std::swap(first, second);
                // first runs start -> meeting node, second goal -> meeting node.
                second.pop_back();
                first.insert(first.end(), second.rbegin(), second.rend());
                return first;
            }
        }
        std::swap(a, b);
    }
    return tl::unexpected(StageFailure::PathNotFound);
}

}  // namespace tarvox::planning
