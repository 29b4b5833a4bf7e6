// Native speed and success rate of the kinematics engine, per catalogue model
// and per solver family:
//   - FK: time per call of Chain::forward,
//   - IK: median time per call of Solver::inverse and its success rate over
//     random reachable targets (the flange pose of a random position within
//     the limits) with random references (another random position).
// A result counts as a success only if it lies within the limits and forward
// kinematics puts the flange within the solver's tolerances of the target.
//
// Usage: kinematics_bench [targets per model, default 10000] [model name ...]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tarvox/kinematics/kinematics.hpp"
#include "tarvox/robots/catalogue.hpp"

namespace {

using tarvox::Frame;
using tarvox::kinematics::Solver;
using Clock = std::chrono::steady_clock;

// Gives each solver family the label used in both the per-model table and the per-family summary;
// "?" is returned only for a value outside the three listed.
const char* family_name(Solver::Family f) {
    switch (f) {
        case Solver::Family::SphericalWrist:
            return "SphericalWrist";
        case Solver::Family::UniversalRobots:
            return "UniversalRobots";
        case Solver::Family::Numeric:
            return "Numeric";
    }
    return "?";
}

// One table row per model: fk_ns is the mean time of one forward call, the ik_* figures are in
// microseconds over every target (failed solves included), and success is a fraction in [0, 1].
struct Result {
    std::string name;
    Solver::Family family;
    std::size_t dof;
    double fk_ns;
    double ik_median_us;
    double ik_p95_us;
    double ik_max_us;
    double success;
};

// Each joint is drawn uniformly within its own limits, and min_position's size sets the joint
// count; the caller's generator is shared, so the draws depend on the order of calls.
std::vector<double> random_position(const tarvox::robots::ModelData& m, std::mt19937_64& rng) {
    std::vector<double> q(m.min_position.size());
    for (std::size_t i = 0; i < q.size(); ++i)
        q[i] = std::uniform_real_distribution<double>(m.min_position[i], m.max_position[i])(rng);
    return q;
}

Result measure(const std::string& name, const tarvox::robots::ModelData& m, int targets) {
    const Solver solver(m.chain);
    // A fixed seed per model: the 1000 pool draws come first, then two draws per target, so
    // results repeat across runs with the same target count.
    std::mt19937_64 rng(12345);

    // FK: a pool of positions, called in a loop.
    std::vector<std::vector<double>> pool;
    for (int i = 0; i < 1000; ++i) pool.push_back(random_position(m, rng));
    // The 1000-position pool is cycled over 200000 calls, and fk_ns is total time divided by
    // 200000, e.g. 40 ms gives 200 ns.
    const int fk_calls = 200000;
    double sink = 0.0;
    auto t0 = Clock::now();
    for (int i = 0; i < fk_calls; ++i)
        sink += m.chain.forward(pool[i % pool.size()]).translation().x();
    auto t1 = Clock::now();
    const double fk_ns = std::chrono::duration<double, std::nano>(t1 - t0).count() / fk_calls;
    // Summing a coordinate of every result and comparing it with an arbitrary constant makes the
    // loop's output observable, so the compiler cannot drop the forward calls.
    if (sink == 12345.678) std::puts("");  // keeps the loop

    std::vector<double> times;
    times.reserve(static_cast<std::size_t>(targets));
    int ok = 0;
    for (int i = 0; i < targets; ++i) {
        // The target is the flange pose of a position within the limits, so a solution always
        // exists; the reference is an unrelated position.
        const Frame target = m.chain.forward(random_position(m, rng));
        const std::vector<double> reference = random_position(m, rng);
        const auto s = Clock::now();
        const auto q = solver.inverse(target, reference, m.min_position, m.max_position);
        const auto e = Clock::now();
        // The time is stored before the result is checked, so failed solves weigh in the median,
        // p95 and max.
        times.push_back(std::chrono::duration<double, std::micro>(e - s).count());
        if (!q) continue;
        bool inside = true;
        for (std::size_t j = 0; j < q->size(); ++j)
            inside = inside && (*q)[j] >= m.min_position[j] && (*q)[j] <= m.max_position[j];
        const Frame f = m.chain.forward(*q);
        // A success needs every joint within limits, the position within
        // Solver::position_tolerance and the orientation within 1e-5.
        if (inside && f.translational_distance(target) <= Solver::position_tolerance &&
            f.angular_distance(target) <= 1e-5)
            ++ok;
    }
    std::sort(times.begin(), times.end());
    // Index floor(p·(n−1)) of the sorted times: with 10000 targets, p = 0.95 gives index 9497.
    // This needs at least one target, which main guarantees.
    const auto at = [&](double p) {
        return times[static_cast<std::size_t>(p * (times.size() - 1))];
    };
    return {name,     solver.family(), m.chain.degrees_of_freedom(),     fk_ns, at(0.5),
            at(0.95), times.back(),    static_cast<double>(ok) / targets};
}

}  // namespace

int main(int argc, char** argv) {
    int targets = 10000;
    std::vector<std::string> only;
    // atoi gives 0 for a non-number, which the clamp turns into 1 target.
    if (argc > 1) targets = std::max(1, std::atoi(argv[1]));
    // Any further arguments keep only models whose names match exactly.
    for (int i = 2; i < argc; ++i) only.emplace_back(argv[i]);

    std::vector<std::pair<std::string, const tarvox::robots::ModelData*>> models;
    for (const auto& n : tarvox::robots::catalogue_names())
        models.emplace_back(n, &tarvox::robots::catalogue_model(n));
    // Both YuMi arms are measured after the catalogue, under names of their own.
    models.emplace_back("ABBYuMiIRB14000.left", &tarvox::robots::yumi_arm(true));
    models.emplace_back("ABBYuMiIRB14000.right", &tarvox::robots::yumi_arm(false));

    std::printf(
        "targets per model: %d (reachable: flange pose of a random position within the limits;\n"
        "reference: another random position). Targets: FK <= 1 us, closed-form IK <= 10 us,\n"
        "numeric IK median <= 100 us, success >= 99.5 %%.\n\n",
        targets);
    std::printf("%-22s %-16s %3s %8s %12s %10s %10s %9s\n", "model", "family", "dof", "FK ns",
                "IK median us", "IK p95 us", "IK max us", "success");
    std::vector<Result> results;
    for (const auto& [name, m] : models) {
        if (!only.empty() && std::find(only.begin(), only.end(), name) == only.end()) continue;
        const Result r = measure(name, *m, targets);
        results.push_back(r);
        const bool closed = r.family != Solver::Family::Numeric;
        // A row is flagged if FK exceeds 1000 ns, the IK median exceeds 10 us for closed-form
        // families or 100 us for Numeric, or success falls below 99.5 %.
        const bool below =
            r.fk_ns > 1000.0 || r.ik_median_us > (closed ? 10.0 : 100.0) || r.success < 0.995;
        std::printf("%-22s %-16s %3zu %8.0f %12.2f %10.2f %10.1f %8.2f%%%s\n", r.name.c_str(),
                    family_name(r.family), r.dof, r.fk_ns, r.ik_median_us, r.ik_p95_us, r.ik_max_us,
                    100.0 * r.success, below ? "  BELOW TARGET" : "");
        std::fflush(stdout);
    }

    std::printf("\nper family (median over models of the per-model figures; success pooled):\n");
    // The pointers into results stay valid because results does not grow after the measuring loop.
    std::map<Solver::Family, std::vector<const Result*>> by_family;
    for (const auto& r : results) by_family[r.family].push_back(&r);
    for (auto& [family, rs] : by_family) {
        std::vector<double> fk, ik;
        double success = 0.0;
        for (const Result* r : rs) {
            fk.push_back(r->fk_ns);
            ik.push_back(r->ik_median_us);
            success += r->success;
        }
        std::sort(fk.begin(), fk.end());
        std::sort(ik.begin(), ik.end());
        // The middle element after sorting is the median; for an even count it is the upper of the
        // two middle ones. Averaging the per-model fractions equals pooling because every model
        // uses the same number of targets.
        std::printf("%-16s models %2zu  FK %6.0f ns  IK median %8.2f us  success %7.3f%%\n",
                    family_name(family), rs.size(), fk[fk.size() / 2], ik[ik.size() / 2],
                    100.0 * success / rs.size());
    }
    return 0;
}
