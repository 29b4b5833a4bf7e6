// Native side of the planning benchmark (benchmarks/planning.py drives it).
// Reads cases from standard input, one per line, and prints one result line
// per case:
//
//   rest <n> <dt> {<start> <goal> <vmax> <amax> <jmax>} x n
//     -> "<duration> <valid>"   time-synchronised rest-to-rest motion; valid is
//        1 when its samples at dt pass validation (limits incl. jerk, exact ends)
//   path <n> <points> <dt> <vmax> <amax> <jmax> x n, then <points> x n positions
//     -> "<blended duration> <stopping duration> <valid> <seconds to plan>"
//        a polyline timed with blends at the via points against stopping at each
//
// Usage: planning_bench < cases.txt

#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tarvox/planning/time_parameterisation.hpp"
#include "tarvox/planning/validate.hpp"

namespace {

using namespace tarvox::planning;

void rest(std::istringstream& in) {
    std::size_t n = 0;
    double dt = 0.0;
    in >> n >> dt;
    Configuration start(n), goal(n);
    JointLimits limits;
    limits.max_velocity.resize(n);
    limits.max_acceleration.resize(n);
    limits.max_jerk.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        in >> start[i] >> goal[i] >> limits.max_velocity[i] >> limits.max_acceleration[i] >>
            limits.max_jerk[i];
    }
    const auto motion = SynchronisedMotion::plan(start, goal, limits);
    if (!motion) {
        std::printf("nan 0\n");
        return;
    }
    const auto samples = sample(*motion, dt, start, goal);
    if (!samples) {
        std::printf("%.17g 0 %s\n", motion->duration(), to_string(samples.error()).c_str());
        return;
    }
    const auto valid = validate(*samples, dt, start, goal, limits);
    std::printf("%.17g %d %s\n", motion->duration(), valid ? 1 : 0,
                valid ? "" : to_string(valid.error()).c_str());
}

void path(std::istringstream& in) {
    std::size_t n = 0, points = 0;
    double dt = 0.0;
    in >> n >> points >> dt;
    JointLimits limits;
    limits.max_velocity.resize(n);
    limits.max_acceleration.resize(n);
    limits.max_jerk.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        in >> limits.max_velocity[i] >> limits.max_acceleration[i] >> limits.max_jerk[i];
    }
    JointPath polyline(points, Configuration(n));
    for (auto& q : polyline) {
        for (double& x : q) in >> x;
    }
    const auto begin = std::chrono::steady_clock::now();
    const auto timed = BlendedPath::plan(polyline, limits);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    if (!timed) {
        std::printf("nan nan 0 0\n");
        return;
    }
    const auto samples = sample(*timed, dt, polyline.front(), polyline.back());
    const bool valid =
        samples && validate(*samples, dt, polyline.front(), polyline.back(), limits).has_value();
    std::printf("%.17g %.17g %d %.9g\n", timed->duration(), timed->stopping_duration(),
                valid ? 1 : 0, seconds);
}

}  // namespace

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string kind;
        in >> kind;
        if (kind == "rest") rest(in);
        else if (kind == "path") path(in);
        else if (!kind.empty()) std::printf("unknown\n");
        std::fflush(stdout);
    }
    return 0;
}
