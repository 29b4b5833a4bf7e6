/*
 * Tests PathCommand: segment lengths are Euclidean distances in joint space, and `from_trajectory`
 * builds a command from a sampled trajectory's waypoints. It also checks that
 * DynamicRobotTrajectory keeps its own trajectory storage. `through` builds the test trajectories
 * with one sample per second. Calls that must be refused are passed to `tarvox_error_message`
 * together with a tag.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "error_message.hpp"
#include "tarvox/planning/dynamic_robot_trajectory.hpp"
#include "tarvox/planning/path_command.hpp"

using tarvox::Config;
using tarvox::PathCommand;
using tarvox::SegmentCommand;
using tarvox::Trajectory;

namespace {

// Sample i lies at time i seconds with zero acceleration, and the duration is the last time. At
// least one position is needed, since the joint count is read from the first.
Trajectory through(const std::vector<Config>& positions, const std::vector<Config>& velocities) {
    Trajectory t(positions.front().size());
    for (std::size_t i = 0; i < positions.size(); ++i) {
        t.times.push_back(static_cast<double>(i));
        t.positions.push_back(positions[i]);
        t.velocities.push_back(velocities[i]);
        t.accelerations.push_back(Config(t.degrees_of_freedom, 0.0));
    }
    t.duration = t.times.back();
    return t;
}

}  // namespace

TEST(PathCommand, LengthsAreEuclideanInJointSpace) {
    PathCommand command;
    command.start = {0.0, 0.0};
    // (0,0) to (3,4) is 5. Repeating the goal adds 0, and the return to the origin adds 5, giving
    // 5, 5, 10.
    command.segments = std::vector<SegmentCommand>{{{3.0, 4.0}}, {{3.0, 4.0}}, {{0.0, 0.0}}};
    EXPECT_EQ(command.get_cumulative_lengths(), (std::vector<double>{5.0, 5.0, 10.0}));
    EXPECT_EQ(command.get_length(), 10.0);

    // With no segments there are no lengths and the total is zero.
    PathCommand empty;
    EXPECT_TRUE(empty.get_cumulative_lengths().empty());
    EXPECT_EQ(empty.get_length(), 0.0);

    // A goal with the wrong joint count is refused, as is one containing NaN.
    command.segments[1].goal = {1.0};
    tarvox_error_message("path_command", [&] { command.get_length(); });
    command.segments[1].goal = {1.0, std::numeric_limits<double>::quiet_NaN()};
    tarvox_error_message("path_command", [&] { command.get_cumulative_lengths(); });
}

TEST(PathCommand, FromTrajectoryUsesTheSparseWaypoints) {
    // Three legs of 1, 2 and 1 rad over 2, 2 and 1 s: mean speeds 0.5, 1 and 1;
    // the samples' peak speeds are 1, 2 and 0.
    const Trajectory t = through({{0, 0}, {0.5, 0}, {1, 0}, {1, 1}, {1, 2}, {0, 2}},
                                 {{0, 0}, {1, 0}, {0, 0}, {0, 2}, {0, 0}, {0, 0}});
    // The kept waypoints are where the samples turn: (1,0), (1,2) and (0,2). The midpoints (0.5,0)
    // and (1,1) lie on straight runs and are dropped.
    const PathCommand command = PathCommand::from_trajectory(t, {1e-9, 1e-9});
    EXPECT_EQ(command.start, (Config{0, 0}));
    ASSERT_EQ(command.segments.size(), 3u);
    EXPECT_EQ(command.segments[0].goal, (Config{1, 0}));
    EXPECT_EQ(command.segments[1].goal, (Config{1, 2}));
    EXPECT_EQ(command.segments[2].goal, (Config{0, 2}));
    EXPECT_EQ(command.segments[0].max_speed, 0.5);
    EXPECT_EQ(command.segments[1].max_speed, 1.0);
    EXPECT_EQ(command.segments[2].max_speed, 0.5);  // its mean speed: no sample moves
    // A segment's blending equals the Euclidean norm of the per-joint tolerances; the final
    // segment gets none.
    EXPECT_DOUBLE_EQ(command.segments[0].blending, std::hypot(1e-9, 1e-9));
    EXPECT_EQ(command.segments[2].blending, 0.0);

    // Samples that never move still give one segment, with max_speed 1.
    const PathCommand still = PathCommand::from_trajectory(
        through({{1, 2}, {1, 2}, {1, 2}}, {{0, 0}, {0, 0}, {0, 0}}), {0.1, 0.1});
    ASSERT_EQ(still.segments.size(), 1u);
    EXPECT_EQ(still.segments[0].max_speed, 1.0);

    // One sample gives the start alone and no segments.
    const PathCommand single = PathCommand::from_trajectory(through({{1, 2}}, {{0, 0}}), {0, 0});
    EXPECT_EQ(single.start, (Config{1, 2}));
    EXPECT_TRUE(single.segments.empty());
    // An empty trajectory is refused, and a tolerance with the wrong joint count is refused under
    // a separate tag.
    tarvox_error_message("path_command", [] {
        PathCommand::from_trajectory(Trajectory(2), {0.1, 0.1});
    });
    tarvox_error_message("trajectory", [&] { PathCommand::from_trajectory(t, {0.1}); });
}

TEST(DynamicRobotTrajectory, HoldsItsOwnCopy) {
    Trajectory t = through({{0.0}, {1.0}}, {{0.0}, {0.0}});
    // The trajectory is copied in, so renaming the caller's trajectory leaves the held id empty.
    tarvox::DynamicRobotTrajectory dynamic(t, nullptr, 1.5);
    t.id = "changed";
    EXPECT_EQ(dynamic.trajectory->id, "");
    EXPECT_EQ(dynamic.time_offset, 1.5);
    // A holder of the storage keeps a valid trajectory after a replacement.
    const auto held = dynamic.trajectory.storage();
    dynamic.trajectory = Trajectory(3);
    EXPECT_EQ(held->size(), 2u);
    EXPECT_EQ(dynamic.trajectory->degrees_of_freedom, 3u);
}
