// Playback: trajectories, path commands and events sent for Scenio to run.
#include <string>

#include <nlohmann/json.hpp>

#include "tarvox/planning/path_command.hpp"
#include "tarvox/planning/trajectory.hpp"
#include "tarvox/robots/robot.hpp"
#include "tarvox/scenio/scenio.hpp"

namespace tarvox {
namespace {

using json = nlohmann::json;

// Trajectory gives its JSON as text, so the text is parsed back into a value; the trajectory then
// nests as an object inside the command instead of as a quoted string.
json trajectory_json(const Trajectory& trajectory) { return json::parse(trajectory.to_json()); }

// Builds {"start": ..., "segments": [...]} with one object per segment, in the path command's
// order; with no segments, "segments" is an empty array rather than null.
json path_command_json(const PathCommand& path_command) {
    json segments = json::array();
    for (const auto& segment : path_command.segments) {
        segments.push_back({{"goal", segment.goal},
                            {"blending", segment.blending},
                            {"max_speed", segment.max_speed},
                            {"is_cartesian_linear", segment.is_cartesian_linear}});
    }
    return {{"start", path_command.start}, {"segments", std::move(segments)}};
}

}  // namespace

// Wraps one trajectory in a "run-trajectory" action whose single command is tied to the given
// robot. The command carries this Scenio's speedup value as it is at call time. The result is
// whatever run_action reports.
bool Scenio::run_trajectory(const Trajectory& trajectory, const Events& events, bool loop_forever,
                            std::shared_ptr<Robot> robot) const {
    Action action("run-trajectory");
    action.append_command({{"trajectory", trajectory_json(trajectory)},
                           {"events", events.to_json()},
                           {"loop_forever", loop_forever},
                           {"speedup", speedup}},
                          robot);
    return run_action(action);
}

bool Scenio::run_path_command(const PathCommand& path_command, double duration,
                              const Events& events, bool loop_forever,
                              std::shared_ptr<Robot> robot) const {
    // Same shape as run_trajectory, with the path command and the duration it is to take in place
    // of a trajectory.
    Action action("run-path-command");
    action.append_command({{"path_command", path_command_json(path_command)},
                           {"duration", duration},
                           {"events", events.to_json()},
                           {"loop_forever", loop_forever},
                           {"speedup", speedup}},
                          robot);
    return run_action(action);
}

bool Scenio::run_trajectories(
    const std::vector<std::pair<Trajectory, std::shared_ptr<Robot>>>& trajectories,
    const Events& events, bool loop_forever) const {
    // One entry per pair, in input order, each holding its robot's name; a null robot is sent as
    // JSON null rather than skipped, so the list keeps the input's length.
    json list = json::array();
    for (const auto& [trajectory, robot] : trajectories) {
        list.push_back({{"trajectory", trajectory_json(trajectory)},
                        {"robot", robot ? json(robot->name) : json(nullptr)}});
    }
    // Unlike the single-robot calls, no robot is passed to the action, since each entry names its
    // own robot.
    return run_action(Action("run-trajectories", json{{"trajectories", std::move(list)},
                                                      {"events", events.to_json()},
                                                      {"loop_forever", loop_forever},
                                                      {"speedup", speedup}}));
}

}  // namespace tarvox
