// Native side of the low-level motion benchmark (benchmarks/low_level.py
// drives it). Reads cases from standard input, one per line:
//
//   <n> <synchronization 0-3> <control 0-1>
//       {<p0> <v0> <a0> <pf> <vf> <af> <vmax> <amax> <jmax>} x n
//
// and prints one line per case: "<duration> <ok> <microseconds> <violation>",
// duration -1 when no trajectory was found; ok is 1 when every joint's
// profile, integrated here phase by phase, ends at its goal (1e-8) and keeps
// its limits after the brake phases; violation is the largest relative excess
// over a limit found (0 when none); microseconds is the median of five
// calculations.
//
// Usage: low_level_bench < cases.txt

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tarvox/planning/online_trajectory.hpp"

namespace ol = tarvox::planning::online;

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        int n = 0, sync = 0, control = 0;
        in >> n >> sync >> control;
        ol::OnlineRequest r;
        r.synchronization = static_cast<ol::Synchronization>(sync);
        r.control = static_cast<ol::ControlInterface>(control);
        for (int i = 0; i < n; ++i) {
            double p0, v0, a0, pf, vf, af, vm, am, jm;
            in >> p0 >> v0 >> a0 >> pf >> vf >> af >> vm >> am >> jm;
            r.start_position.push_back(p0);
            r.start_velocity.push_back(v0);
            r.start_acceleration.push_back(a0);
            r.goal_position.push_back(pf);
            r.goal_velocity.push_back(vf);
            r.goal_acceleration.push_back(af);
            r.limits.max_velocity.push_back(vm);
            r.limits.max_acceleration.push_back(am);
            r.limits.max_jerk.push_back(jm);
        }
        std::vector<double> micros;
        tl::expected<ol::OnlineTrajectory, tarvox::planning::StageFailure> result =
            tl::unexpected(tarvox::planning::StageFailure::InvalidInput);
        for (int k = 0; k < 5; ++k) {
            const auto t0 = std::chrono::steady_clock::now();
            result = ol::plan_online(r);
            const auto t1 = std::chrono::steady_clock::now();
            micros.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        }
        std::sort(micros.begin(), micros.end());
        if (!result) {
            std::printf("-1 0 %.3f 0\n", micros[2]);
            continue;
        }
        bool ok = true;
        double violation = 0.0;
        const auto& leg = result->legs().back();
        for (int i = 0; i < n; ++i) {
            const ol::JointProfile& p = leg.joints[i];
            double x = r.start_position[i], v = r.start_velocity[i], a = r.start_acceleration[i];
            const double vm = r.limits.max_velocity[i], am = r.limits.max_acceleration[i],
                         jm = r.limits.max_jerk[i];
            for (std::size_t k = 0; k < p.phases().size(); ++k) {
                const double j = p.phases()[k].jerk, t = p.phases()[k].duration;
                const bool check = k >= p.brake_phases();
                if (check) {
                    violation = std::max(violation, std::abs(j) / jm - 1.0);
                    // Velocity extremum inside the phase.
                    if (j != 0.0 && control == 0) {
                        const double tx = -a / j;
                        if (tx > 0 && tx < t)
                            violation = std::max(violation,
                                                 std::abs(v + a * tx + j * tx * tx / 2) / vm - 1.0);
                    }
                }
                x += t * (v + t * (a / 2 + t * j / 6));
                v += t * (a + t * j / 2);
                a += t * j;
                if (check) {
                    violation = std::max(violation, std::abs(a) / am - 1.0);
                    if (control == 0) violation = std::max(violation, std::abs(v) / vm - 1.0);
                }
            }
            const double scale = 1.0 + std::abs(r.goal_position[i]);
            if ((control == 0 && std::abs(x - r.goal_position[i]) > 1e-8 * scale) ||
                std::abs(v - r.goal_velocity[i]) > 1e-8 * (1 + vm) ||
                std::abs(a - r.goal_acceleration[i]) > 1e-8 * (1 + am))
                ok = false;
        }
        if (violation > 1e-9) ok = false;
        std::printf("%.17g %d %.3f %.3g\n", result->duration(), ok ? 1 : 0, micros[2],
                    std::max(violation, 0.0));
    }
    return 0;
}
