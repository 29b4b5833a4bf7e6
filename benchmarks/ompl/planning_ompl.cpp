// OMPL comparison of the planning stages (benchmarks/planning_ompl.py compiles
// and drives it; OMPL is a benchmark-only dependency, never part of the build).
//
// Usage: planning_ompl <model> <scene> <runs> <seed>
//
// Builds one obstacle scene around a catalogue arm whose base swings by 2 rad
// (table, shelf or narrow passage, placed where the tool centre point passes
// half way, so the straight joint-space segment is blocked), then plans the
// same start and goal <runs> times with
//   ours: rrt_connect, shortcut, optimise (exploring with the sampled segment
//         check), certification of the newest version that passes (else all
//         again with certified checks, as the Planner does), BlendedPath with
//         checked blends, sampling and validation, and
//   ompl: RRT-Connect and SimpleSetup::simplifySolution, on a
//         RealVectorStateSpace with the joint limits, whose validity checker is
//         the same FclChecker::is_valid and whose motions are checked every
//         0.01 rad (longest valid segment fraction = 0.01 / maximum extent).
// OMPL's simplified path is then timed by our BlendedPath (checked blends), so
// both trajectories come from the same parameterisation.
//
// Prints "skip <reason>" when the scene does not block the straight segment,
// else "cost <us per is_valid> <us per clearance> ..." (averaged over states
// scattered around the straight segment), then one line per run and planner:
//   <planner> <ok> <seconds> <duration> <dense> <bounded> <traj hits>
// ok: a path came out (and, for ours, a validated trajectory); seconds:
// planning time (ours incl. timing and validation; OMPL's solve+simplify
// only); duration: of the timed trajectory (nan when none); dense: 1 when a
// state of the path collides when re-checked every 0.001 rad (per joint);
// bounded: 1 when a segment fails Checker::is_segment_valid (clearance
// bounded, certain); traj hits: states of the timed trajectory in collision
// when sampled every 0.1 ms. Ours adds its stage times (s): RRT-Connect,
// shortcut, optimise, timing, sampling and validation; OMPL its solve and
// simplification times as SimpleSetup measures them; both end with the
// number of is_valid and of clearance checks the planner made.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <ompl/base/ScopedState.h>
#include <ompl/base/SpaceInformation.h>
#include <ompl/base/spaces/RealVectorStateSpace.h>
#include <ompl/geometric/SimpleSetup.h>
#include <ompl/geometric/planners/rrt/RRTConnect.h>
#include <ompl/util/Console.h>
#include <ompl/util/RandomNumbers.h>

#include "tarvox/collision/fcl_checker.hpp"
#include "tarvox/planning/rrt_connect.hpp"
#include "tarvox/planning/shortcut.hpp"
#include "tarvox/planning/time_parameterisation.hpp"
#include "tarvox/planning/validate.hpp"
#include "tarvox/robots/robot.hpp"
#include "tarvox/robots/robot_arm.hpp"

namespace {

using namespace tarvox::planning;
namespace ob = ompl::base;
namespace og = ompl::geometric;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point begin) {
    return std::chrono::duration<double>(Clock::now() - begin).count();
}

// A box in the frame whose x axis points from the base to the tool centre
// point (radial), y along the swing (tangent), z up, origin at the base.
tarvox::Obstacle box(double yaw, double r, double t, double z, double sr, double st, double sz) {
    tarvox::Frame frame = tarvox::Frame::Identity();
    frame.rotate(Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()));
    frame.translate(Eigen::Vector3d(r, t, z));
    return tarvox::Obstacle(
        tarvox::Box{static_cast<float>(sr), static_cast<float>(st), static_cast<float>(sz)}, frame,
        "000000", 0.0f);
}

std::vector<tarvox::Obstacle> make_scene(const std::string& kind, const Eigen::Vector3d& tcp) {
    const double yaw = std::atan2(tcp.y(), tcp.x());
    const double r = std::hypot(tcp.x(), tcp.y());
    const double z = tcp.z();
    std::vector<tarvox::Obstacle> out;
    if (kind == "table") {
        // A table top at the height of the tool, on four legs down to the floor.
        const double top = z, lr = 0.9, lt = 0.5;
        const double rc = r + 0.15;
        out.push_back(box(yaw, rc, 0.0, top, lr, lt, 0.04));
        for (double sr : {-1.0, 1.0}) {
            for (double st : {-1.0, 1.0}) {
                const double h = top + 1.0;  // the legs reach 1 m below the base
                out.push_back(box(yaw, rc + sr * (lr / 2 - 0.03), st * (lt / 2 - 0.03), top - h / 2,
                                  0.04, 0.04, h));
            }
        }
    } else if (kind == "shelf") {
        // A shelf open towards the base, the tool half way inside its middle
        // compartment: the swing enters through a side panel.
        const double depth = 0.4, width = 0.6, rc = r + 0.1;
        for (double dz : {-0.18, 0.18, 0.5})
            out.push_back(box(yaw, rc, 0.0, z + dz, depth, width, 0.02));
        for (double st : {-1.0, 1.0})
            out.push_back(box(yaw, rc, st * width / 2, z + 0.1, depth, 0.02, 1.2));
        out.push_back(box(yaw, rc + depth / 2, 0.0, z + 0.1, 0.02, width, 1.2));
    } else if (kind == "passage") {
        // A thin wall across the swing with a 0.3 m high slit above the tool:
        // the arm has to lift its tool and forearm through the slit.
        const double lo = z + 0.08, hi = lo + 0.3, r0 = 0.25, r1 = 1.4;
        out.push_back(box(yaw, (r0 + r1) / 2, 0.0, (lo - 1.0) / 2, r1 - r0, 0.04, lo + 1.0));
        out.push_back(box(yaw, (r0 + r1) / 2, 0.0, hi + 0.5, r1 - r0, 0.04, 1.0));
    }
    return out;
}

// Forwards to a checker and counts the checks of each kind made through it.
class CountingChecker final : public tarvox::collision::Checker {
public:
    explicit CountingChecker(const Checker& inner) : inner_(inner) {}
    std::size_t dimension() const override { return inner_.dimension(); }
    bool is_valid(std::span<const double> q) const override {
        ++valid_calls;
        return inner_.is_valid(q);
    }
    double clearance(std::span<const double> q) const override {
        ++clearance_calls;
        return inner_.clearance(q);
    }
    double clearance_up_to(std::span<const double> q, double enough) const override {
        ++clearance_calls;
        return inner_.clearance_up_to(q, enough);
    }
    std::vector<double> motion_bound() const override { return inner_.motion_bound(); }
    std::string counts() {
        const std::string out =
            " " + std::to_string(valid_calls) + " " + std::to_string(clearance_calls);
        valid_calls = clearance_calls = 0;
        return out;
    }
    mutable std::size_t valid_calls = 0, clearance_calls = 0;

private:
    const Checker& inner_;
};

bool path_collides_dense(const tarvox::collision::Checker& checker, const JointPath& path,
                         double step) {
    for (std::size_t k = 0; k + 1 < path.size(); ++k) {
        const auto& a = path[k];
        const auto& b = path[k + 1];
        double longest = 0.0;
        for (std::size_t i = 0; i < a.size(); ++i)
            longest = std::max(longest, std::abs(b[i] - a[i]));
        const auto steps = static_cast<std::size_t>(std::ceil(longest / step));
        Configuration q(a.size());
        for (std::size_t s = 0; s <= std::max<std::size_t>(steps, 1); ++s) {
            const double f = steps ? double(s) / double(steps) : 0.0;
            for (std::size_t i = 0; i < a.size(); ++i) q[i] = a[i] + f * (b[i] - a[i]);
            if (!checker.is_valid(q)) return true;
        }
    }
    return false;
}

bool path_fails_bounded(const tarvox::collision::Checker& checker, const JointPath& path) {
    for (std::size_t k = 0; k + 1 < path.size(); ++k) {
        if (!checker.is_segment_valid(path[k], path[k + 1], 0.01)) return true;
    }
    return false;
}

int trajectory_hits(const tarvox::collision::Checker& checker, const JointTrajectory& trajectory) {
    int hits = 0;
    for (double t = 0.0; t <= trajectory.duration(); t += 1e-4) {
        if (!checker.is_valid(trajectory.position(t))) ++hits;
    }
    return hits;
}

void report(const char* planner, bool ok, double seconds, const tarvox::collision::Checker& checker,
            const JointPath* path, const JointLimits& limits, const std::string& stages = "") {
    if (!path) {
        std::printf("%s 0 %.6f nan 0 0 0%s\n", planner, seconds, stages.c_str());
        return;
    }
    BlendOptions options;
    options.checker = &checker;
    const auto timed = BlendedPath::plan(*path, limits, options);
    const int dense = path_collides_dense(checker, *path, 0.001) ? 1 : 0;
    const int bounded = path_fails_bounded(checker, *path) ? 1 : 0;
    if (!timed) {
        std::printf("%s %d %.6f nan %d %d 0%s\n", planner, ok ? 1 : 0, seconds, dense, bounded,
                    stages.c_str());
        return;
    }
    std::printf("%s %d %.6f %.6f %d %d %d%s\n", planner, ok ? 1 : 0, seconds, timed->duration(),
                dense, bounded, trajectory_hits(checker, *timed), stages.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: planning_ompl <model> <scene> <runs> <seed>\n");
        return 2;
    }
    const std::string model = argv[1], kind = argv[2];
    const int runs = std::stoi(argv[3]);
    const auto seed = static_cast<std::uint64_t>(std::stoull(argv[4]));
    ompl::msg::setLogLevel(ompl::msg::LOG_ERROR);
    ompl::RNG::setSeed(static_cast<std::uint_fast32_t>(seed + 1));

    auto robot = std::dynamic_pointer_cast<tarvox::RobotArm>(tarvox::Robot::from_model(model));
    if (!robot) {
        std::printf("skip not an arm\n");
        return 0;
    }
    Configuration start = robot->get_default_position();
    if (start.size() == 6) start = {0.0, -1.2, 1.5, -1.8, -1.57, 0.0};
    if (start.size() == 7) start = {0.0, -0.3, 0.0, -2.0, 0.0, 1.8, 0.8};
    Configuration goal = start, middle = start;
    start[0] = -1.0;
    goal[0] = 1.0;
    tarvox::collision::Scene scene;
    scene.robots = {robot};
    scene.obstacles = make_scene(kind, robot->calculate_tcp(middle).translation());
    if (scene.obstacles.empty()) {
        std::printf("skip unknown scene\n");
        return 0;
    }
    scene.safety_margin = 0.005f;
    const tarvox::collision::FclChecker checker(scene);
    // Both planners check through this one; the re-checks use `checker` directly.
    CountingChecker counted(checker);
    if (!checker.is_valid(start) || !checker.is_valid(goal)) {
        std::printf("skip start or goal in collision\n");
        return 0;
    }
    if (checker.is_segment_valid(start, goal, 0.05)) {
        std::printf("skip scene not blocking\n");
        return 0;
    }
    JointLimits limits;
    limits.max_velocity = robot->max_velocity;
    limits.max_acceleration = robot->max_acceleration;
    limits.max_jerk = robot->max_jerk;
    limits.min_position = robot->min_position;
    limits.max_position = robot->max_position;
    const std::size_t n = start.size();

    // OMPL set up once; every run clears the planner and plans again.
    auto space = std::make_shared<ob::RealVectorStateSpace>(static_cast<unsigned>(n));
    ob::RealVectorBounds bounds(static_cast<unsigned>(n));
    for (std::size_t i = 0; i < n; ++i) {
        bounds.setLow(static_cast<unsigned>(i), limits.min_position[i]);
        bounds.setHigh(static_cast<unsigned>(i), limits.max_position[i]);
    }
    space->setBounds(bounds);
    og::SimpleSetup setup(space);
    setup.setStateValidityChecker([&counted, n](const ob::State* state) {
        const double* values = state->as<ob::RealVectorStateSpace::StateType>()->values;
        return counted.is_valid(std::span<const double>(values, n));
    });
    setup.getSpaceInformation()->setStateValidityCheckingResolution(0.01 /
                                                                    space->getMaximumExtent());
    setup.setPlanner(std::make_shared<og::RRTConnect>(setup.getSpaceInformation()));
    ob::ScopedState<> from(space), to(space);
    for (std::size_t i = 0; i < n; ++i) {
        from[i] = start[i];
        to[i] = goal[i];
    }
    setup.setStartAndGoalStates(from, to);
    setup.setup();

    {
        // The cost of one check of each kind, at states near the straight
        // segment (where both planners spend most of their checks).
        std::mt19937_64 random(seed);
        std::normal_distribution<double> noise(0.0, 0.3);
        std::vector<Configuration> states(2000, start);
        for (std::size_t k = 0; k < states.size(); ++k) {
            for (std::size_t i = 0; i < n; ++i) {
                const double f = double(k) / double(states.size());
                states[k][i] = std::clamp(start[i] + f * (goal[i] - start[i]) + noise(random),
                                          limits.min_position[i], limits.max_position[i]);
            }
        }
        int free = 0;
        double sum = 0.0;
        auto begin = Clock::now();
        for (const auto& q : states) free += checker.is_valid(q) ? 1 : 0;
        const double valid_seconds = seconds_since(begin);
        begin = Clock::now();
        for (const auto& q : states) sum += checker.clearance(q);
        const double clearance_seconds = seconds_since(begin);
        std::printf("cost %.3f %.3f %d %g\n", 1e6 * valid_seconds / double(states.size()),
                    1e6 * clearance_seconds / double(states.size()), free, sum);
    }

    const double dt = 0.004;
    for (int run = 0; run < runs; ++run) {
        {
            counted.counts();
            const auto begin = Clock::now();
            std::mt19937_64 random(seed * 1000 + static_cast<std::uint64_t>(run));
            RrtSettings rrt;
            rrt.deadline = begin + std::chrono::seconds(10);
            // As the Planner does: explore with the sampled segment check,
            // certify the path kept, and when no version can be certified plan
            // again with certified checks throughout.
            Clock::time_point t_path, t_shortcut;
            const auto versions = [&](bool certified) -> std::optional<std::vector<JointPath>> {
                rrt.certified = certified;
                const auto path = rrt_connect(counted, start, goal, limits.min_position,
                                              limits.max_position, rrt, random);
                if (!path) return std::nullopt;
                t_path = Clock::now();
                ShortcutSettings shortcut_settings;
                shortcut_settings.certified = certified;
                JointPath shorter = shortcut(counted, *path, shortcut_settings, random);
                const JointPath shortcut_path = shorter;
                t_shortcut = Clock::now();
                OptimiseSettings optimise_settings;
                optimise_settings.max_steps = 60;
                optimise_settings.certified = certified;
                shorter =
                    optimise(counted, shorter, limits.min_position, limits.max_position,
                             duration_and_length_loss(limits, 0.1), optimise_settings, random);
                return std::vector<JointPath>{*path, shortcut_path, shorter};
            };
            auto found = versions(false);
            std::optional<JointPath> kept;
            if (found) kept = newest_certified(counted, *found, rrt.collision_resolution);
            if (found && !kept) {
                found = versions(true);
                if (found) kept = found->back();
            }
            if (!kept) {
                const double s = seconds_since(begin);
                report("ours", false, s, checker, nullptr, limits,
                       " " + std::to_string(s) + " 0 0 0 0" + counted.counts());
            } else {
                const JointPath shorter = *kept;
                const auto t_optimise = Clock::now();
                BlendOptions options;
                options.checker = &counted;
                const auto timed = BlendedPath::plan(shorter, limits, options);
                const auto t_timed = Clock::now();
                bool ok = false;
                if (timed && kept) {
                    const auto samples = sample(*timed, dt, start, goal);
                    ok = samples &&
                         validate(*samples, dt, start, goal, limits, &counted, {}, &*timed)
                             .has_value();
                }
                const auto end = Clock::now();
                const auto span = [](auto a, auto b) {
                    return std::to_string(std::chrono::duration<double>(b - a).count());
                };
                const double total = std::chrono::duration<double>(end - begin).count();
                report("ours", ok, total, checker, &shorter, limits,
                       " " + span(begin, t_path) + " " + span(t_path, t_shortcut) + " " +
                           span(t_shortcut, t_optimise) + " " + span(t_optimise, t_timed) + " " +
                           span(t_timed, end) + counted.counts());
            }
        }
        {
            setup.clear();
            counted.counts();
            const auto begin = Clock::now();
            const auto solved = setup.solve(10.0);
            const bool exact = solved == ob::PlannerStatus::EXACT_SOLUTION;
            if (exact) setup.simplifySolution();
            const double seconds = seconds_since(begin);
            if (!exact) {
                report("ompl", false, seconds, checker, nullptr, limits,
                       " " + std::to_string(seconds) + " 0" + counted.counts());
                continue;
            }
            JointPath path;
            for (const ob::State* state : setup.getSolutionPath().getStates()) {
                const double* values = state->as<ob::RealVectorStateSpace::StateType>()->values;
                path.emplace_back(values, values + n);
            }
            report("ompl", true, seconds, checker, &path, limits,
                   " " + std::to_string(setup.getLastPlanComputationTime()) + " " +
                       std::to_string(setup.getLastSimplificationTime()) + counted.counts());
        }
        std::fflush(stdout);
    }
    return 0;
}
