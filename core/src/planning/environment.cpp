/*
 * Holds a planning scene's robots, waypoints, cameras and obstacles behind one mutex, and answers
 * collision queries against them. Robots stay sorted by name and then insertion order, each paired
 * with a clone as its model, which joint-position updates change. Obstacles live in a list with an
 * address index, so an entry can be found and erased by pointer; each stores its prepared form,
 * which is also passed to model_put and announced to any synced Scenio client. Joint-space checks
 * take a checker from a cache (one per robot, plus a null key for all robots together) and call
 * is_valid after releasing the lock. Cartesian checks run inverse kinematics under the lock and
 * retry from random seeds.
 */
#include "tarvox/planning/environment.hpp"

#include <algorithm>
#include <cmath>
#include <list>
#include <random>
#include <sstream>

#include "planning/planner_access.hpp"
#include "tarvox/base/error.hpp"
#include "tarvox/robots/robot_arm.hpp"

namespace tarvox {
namespace {

// Category passed to every TarvoxError thrown in this file.
constexpr const char* kCategory = "environment";

// A margin, the global one or an obstacle's (then named by `obstacle`).
void check_margin(float margin, const Obstacle* obstacle = nullptr) {
    // The isfinite test is needed because NaN fails `margin < 0.0f` too; without it a NaN margin
    // would pass. Infinity is rejected here as well.
    if (!std::isfinite(margin) || margin < 0.0f) {
        std::ostringstream out;
        // The subject of the message is chosen by the caller: no obstacle gives the global
        // wording, an obstacle with an empty name gives the unnamed wording, and otherwise the
        // name is quoted.
        out << (!obstacle                ? std::string("The safety margin")
                : obstacle->name.empty() ? std::string("The safety margin of an unnamed obstacle")
                                         : "The safety margin of obstacle '" + obstacle->name + "'")
            << " must be finite and not negative, not " << margin << ".";
        throw TarvoxError(kCategory, out.str());
    }
}

// The global margin applies between every body and every obstacle and robot;
// a larger one than this is no margin but a mistake (a 1e6 m margin leaves
// no state free), and its grown boxes would lose all precision.
constexpr float kMaxGlobalMargin = 10.0f;

// The general check must run first: for NaN, `margin > kMaxGlobalMargin` is false, so the bound
// alone would let it through. Example: 10.0 passes, 10.5 throws.
void check_global_margin(float margin) {
    check_margin(margin);
    if (margin > kMaxGlobalMargin) {
        std::ostringstream out;
        out << "The global safety margin must be at most " << kMaxGlobalMargin << " m, not "
            << margin << " m.";
        throw TarvoxError(kCategory, out.str());
    }
}

// Exact string match, by linear search over the element's tags.
bool has_tag(const Element& element, const std::string& tag) {
    return std::find(element.tags.begin(), element.tags.end(), tag) != element.tags.end();
}

// The bodies of every arm of a robot: link obstacles that name their links, no
// depth map (RobotArm::check_bodies).
void check_bodies(const std::shared_ptr<Robot>& robot) {
    // arms_of yields the robot itself when it has no sub-robots, so a plain arm is checked as
    // well. Sub-robots that are not a RobotArm are skipped.
    for (const auto& sub : planning::arms_of(robot))
        if (const auto arm = std::dynamic_pointer_cast<const RobotArm>(sub)) arm->check_bodies();
}

// Rejects a frame whose matrix has any NaN or infinite entry, before it reaches inverse
// kinematics.
void check_frame(const Frame& frame, const char* what) {
    if (!frame.matrix().allFinite()) {
        throw TarvoxError(kCategory, std::string(what) + " holds a value that is not finite.");
    }
}

}  // namespace

// The margin and the null robot are both checked before any member is written.
Environment::Environment(std::shared_ptr<Robot> robot, float safety_margin) {
    check_global_margin(safety_margin);
    if (!robot) throw TarvoxError(kCategory, "An environment needs a robot, not None.");
    safety_margin_ = safety_margin;
    add_robot(std::move(robot));
}

// Every pointer is checked for null before any robot is added, so a set holding None adds none of
// its robots.
Environment::Environment(const std::set<std::shared_ptr<Robot>>& robots, float safety_margin) {
    check_global_margin(safety_margin);
    for (const auto& robot : robots) {
        if (!robot) throw TarvoxError(kCategory, "The robot set holds None.");
    }
    safety_margin_ = safety_margin;
    // The set is ordered by address; take the robots in a fixed order instead:
    // by name, and robots of one name by their ids (the order they were made in).
    std::vector<std::shared_ptr<Robot>> ordered(robots.begin(), robots.end());
    // Example: {"b", id 1}, {"a", id 5}, {"a", id 2} sort to a/2, a/5, b/1. add_robot's
    // upper_bound then appends each robot after the ones of equal name, so this order is kept.
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        return a->name != b->name ? a->name < b->name : a->id < b->id;
    });
    for (auto& robot : ordered) add_robot(std::move(robot));
}

Environment::~Environment() = default;

// Bodies are checked before anything is stored. The entry pairs the caller's pointer, used for
// lookups by identity, with a clone used as the model that update_joint_position sets state on.
void Environment::add_robot(std::shared_ptr<Robot> robot) {
    check_bodies(robot);
    RobotEntry entry{robot, robot->clone()};
    // Keep the order by name, then insertion.
    auto at = std::upper_bound(
        robots_.begin(), robots_.end(), robot->name,
        [](const std::string& name, const RobotEntry& e) { return name < e.robot->name; });
    // upper_bound places a robot after every existing one of the same name. Example: with [a, c],
    // adding b gives [a, b, c], and adding another a gives [a, a', b, c].
    robots_.insert(at, std::move(entry));
}

// Runs the same validation as the setter without touching any state.
void Environment::check_safety_margin(float safety_margin) { check_global_margin(safety_margin); }

// Read under the lock because set_safety_margin may write it from another thread.
float Environment::safety_margin() const {
    std::lock_guard lock(mutex_);
    return safety_margin_;
}

// Validation runs before the lock, so a bad value throws with the old margin still in place.
// changed() follows the write while the lock is still held.
void Environment::set_safety_margin(float safety_margin) {
    check_global_margin(safety_margin);
    std::lock_guard lock(mutex_);
    safety_margin_ = safety_margin;
    changed();
}

// ------------------------------------------------------------------ robots

const Environment::RobotEntry& Environment::entry_of(const std::shared_ptr<Robot>& robot) const {
    // A null robot means "the only robot": this works only with exactly one entry, and zero or
    // several entries throw. Takes no lock of its own, so every caller here holds mutex_ first.
    if (!robot) {
        if (robots_.size() == 1) return robots_.front();
        throw TarvoxError(kCategory, robots_.empty()
                                         ? "The environment has no robot."
                                         : "The environment has " + std::to_string(robots_.size()) +
                                               " robots; name the robot.");
    }
    // Matched by pointer identity, not by name, so an equal robot object that was never added is
    // not found.
    for (const auto& entry : robots_)
        if (entry.robot == robot) return entry;
    throw TarvoxError(kCategory, "Robot '" + robot->name + "' is not in the environment.");
}

std::shared_ptr<Robot> Environment::get_robot(const std::string& name) const {
    std::lock_guard lock(mutex_);
    // An empty name falls back to the single-robot rule of entry_of. For duplicate names, the
    // first in sorted order wins.
    if (name.empty()) return entry_of(nullptr).robot;
    for (const auto& entry : robots_)
        if (entry.robot->name == name) return entry.robot;
    throw TarvoxError(kCategory, "No robot named '" + name + "' in the environment.");
}

// Returns the first tagged robot in name order, and nullptr rather than an error when none is
// tagged.
std::shared_ptr<Robot> Environment::get_robot_by_tag(const std::string& tag) const {
    std::lock_guard lock(mutex_);
    for (const auto& entry : robots_)
        if (has_tag(*entry.robot, tag)) return entry.robot;
    return nullptr;
}

// Copies the pointers so the caller can iterate without holding the lock.
std::vector<std::shared_ptr<Robot>> Environment::get_robots() const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<Robot>> result;
    for (const auto& entry : robots_) result.push_back(entry.robot);
    return result;
}

// After the client is swapped in, every current obstacle is sent through sync_added, so the new
// client starts from the full set.
void Environment::sync_with(std::shared_ptr<Scenio> client) {
    std::lock_guard lock(mutex_);
    scenio = std::move(client);
    for (const auto& entry : obstacles_) sync_added(*entry.obstacle);
}

// --------------------------------------------------------------- waypoints

namespace {

// The element of a waypoint, if its alternative is one.
const Element* element_of(const PointOrRegion& waypoint) {
    // Alternatives derived from Element yield their address inside the stored variant; the others
    // yield nullptr, so name and tag lookups skip them.
    return std::visit(
        [](const auto& value) -> const Element* {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_base_of_v<Element, T>) return &value;
            return nullptr;
        },
        waypoint);
}

}  // namespace

PointOrRegion Environment::get_waypoint(const std::string& name) const {
    std::lock_guard lock(mutex_);
    for (const auto& waypoint : waypoints_)
        if (const Element* e = element_of(waypoint); e && e->name == name) return waypoint;
    throw TarvoxError(kCategory, "No waypoint named '" + name + "' in the environment.");
}

std::optional<PointOrRegion> Environment::get_waypoint_by_tag(const std::string& tag) const {
    std::lock_guard lock(mutex_);
    for (const auto& waypoint : waypoints_)
        if (const Element* e = element_of(waypoint); e && has_tag(*e, tag)) return waypoint;
    return std::nullopt;
}

std::vector<PointOrRegion> Environment::get_waypoints_by_tag(const std::string& tag) const {
    std::lock_guard lock(mutex_);
    std::vector<PointOrRegion> result;
    for (const auto& waypoint : waypoints_)
        if (const Element* e = element_of(waypoint); e && has_tag(*e, tag))
            result.push_back(waypoint);
    return result;
}

std::vector<PointOrRegion> Environment::get_waypoints() const {
    std::lock_guard lock(mutex_);
    // Returns a copy of the whole list.
    return waypoints_;
}

void Environment::add_waypoint(const PointOrRegion& waypoint) {
    // Validated before the lock. No duplicate search is done, so adding the same waypoint twice
    // stores it twice.
    check_point(waypoint);
    std::lock_guard lock(mutex_);
    waypoints_.push_back(waypoint);
}

// ----------------------------------------------------------------- cameras

std::shared_ptr<Camera> Environment::get_camera(const std::string& name) const {
    std::lock_guard lock(mutex_);
    for (const auto& camera : cameras_)
        if (name.empty() || camera->name == name) return camera;
    // Reached with an empty name only when the list is empty.
    if (name.empty()) throw TarvoxError(kCategory, "The environment has no camera.");
    throw TarvoxError(kCategory, "No camera named '" + name + "' in the environment.");
}

std::shared_ptr<Camera> Environment::get_camera_by_tag(const std::string& tag) const {
    std::lock_guard lock(mutex_);
    for (const auto& camera : cameras_)
        if (has_tag(*camera, tag)) return camera;
    return nullptr;
}

std::vector<std::shared_ptr<Camera>> Environment::get_cameras_by_tag(const std::string& tag) const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<Camera>> result;
    for (const auto& camera : cameras_)
        if (has_tag(*camera, tag)) result.push_back(camera);
    return result;
}

std::vector<std::shared_ptr<Camera>> Environment::get_cameras() const {
    std::lock_guard lock(mutex_);
    return cameras_;
}

void Environment::add_camera(std::shared_ptr<Camera> camera) {
    if (!camera) throw TarvoxError(kCategory, "The camera to add is None.");
    std::lock_guard lock(mutex_);
    // A camera already present (same pointer) is ignored silently; a different camera with the
    // same name is still added.
    if (std::find(cameras_.begin(), cameras_.end(), camera) == cameras_.end())
        cameras_.push_back(std::move(camera));
}

// --------------------------------------------------------------- obstacles

std::shared_ptr<Obstacle> Environment::get_obstacle(const std::string& name) const {
    std::lock_guard lock(mutex_);
    // Among obstacles of equal name, the first added is returned.
    for (const auto& entry : obstacles_)
        if (entry.obstacle->name == name) return entry.obstacle;
    throw TarvoxError(kCategory, "No obstacle named '" + name + "' in the environment.");
}

std::vector<std::shared_ptr<Obstacle>> Environment::get_obstacles_by_tag(
    const std::string& tag) const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<Obstacle>> result;
    for (const auto& entry : obstacles_)
        if (has_tag(*entry.obstacle, tag)) result.push_back(entry.obstacle);
    return result;
}

std::vector<std::shared_ptr<Obstacle>> Environment::get_obstacles() const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<Obstacle>> result;
    for (const auto& entry : obstacles_) result.push_back(entry.obstacle);
    return result;
}

std::shared_ptr<Obstacle> Environment::add_obstacle(std::shared_ptr<Obstacle> obstacle) {
    if (!obstacle) throw TarvoxError(kCategory, "The obstacle to add is None.");
    // The margin is checked with the obstacle's name before the lock is taken.
    check_margin(obstacle->safety_margin, obstacle.get());
    std::lock_guard lock(mutex_);
    // Adding the same pointer again returns it without preparing or syncing it a second time.
    if (obstacle_index_.count(obstacle.get())) return obstacle;
    // If prepare throws, nothing has been stored yet, so the environment is left unchanged.
    auto compiled = prepare(*obstacle);  // checks it
    model_put(obstacle.get(), compiled);
    obstacles_.push_back({obstacle, std::move(compiled)});
    // The index keeps a list iterator; std::list iterators stay valid when other entries are
    // inserted or erased, which is what lets removal go by address.
    obstacle_index_.emplace(obstacle.get(), std::prev(obstacles_.end()));
    // The client is told only after the obstacle is fully stored.
    sync_added(*obstacle);
    return obstacle;
}

std::shared_ptr<Obstacle> Environment::add_shape(std::string name, Obstacle::Geometry geometry,
                                                 const Frame& origin, const std::string& color,
                                                 float safety_margin) {
    // Checked here with the global wording, before an Obstacle is built; add_obstacle checks it
    // again under the obstacle's own name.
    check_margin(safety_margin);
    return add_obstacle(std::make_shared<Obstacle>(std::move(name), std::move(geometry), origin,
                                                   color, safety_margin));
}

// For each shape, defines an unnamed overload (empty name) and a named one; both forward to
// add_shape, which turns the shape into an Obstacle::Geometry.
#define TARVOX_ADD_SHAPE(Shape)                                                                   \
    std::shared_ptr<Obstacle> Environment::add_obstacle(const Shape& object, const Frame& origin, \
                                                        const std::string& color, float margin) { \
        return add_shape("", object, origin, color, margin);                                      \
    }                                                                                             \
    std::shared_ptr<Obstacle> Environment::add_obstacle(const std::string& name,                  \
                                                        const Shape& object, const Frame& origin, \
                                                        const std::string& color, float margin) { \
        return add_shape(name, object, origin, color, margin);                                    \
    }
TARVOX_ADD_SHAPE(Box)
TARVOX_ADD_SHAPE(Capsule)
TARVOX_ADD_SHAPE(Cylinder)
TARVOX_ADD_SHAPE(DepthMap)
TARVOX_ADD_SHAPE(MeshFile)
TARVOX_ADD_SHAPE(PointCloud)
TARVOX_ADD_SHAPE(Sphere)
#undef TARVOX_ADD_SHAPE

void Environment::remove_obstacle(const std::shared_ptr<Obstacle>& obstacle) {
    if (!obstacle) throw TarvoxError(kCategory, "The obstacle to remove is None.");
    std::lock_guard lock(mutex_);
    auto at = obstacle_index_.find(obstacle.get());
    if (at == obstacle_index_.end()) {
        throw TarvoxError(kCategory,
                          "Obstacle '" + obstacle->name + "' is not in the environment.");
    }
    // Erased through the stored iterator, with no search over the list; the client is synced only
    // after the erase.
    erase_entry(at->second);
    sync_removed(*obstacle);
}

void Environment::remove_obstacle(const std::string& name) {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<Obstacle>> removed;
    // `next` is taken before erase_entry so the loop never advances from an erased iterator. Every
    // obstacle of that name is removed, not just the first.
    for (auto at = obstacles_.begin(); at != obstacles_.end();) {
        auto next = std::next(at);
        if (at->obstacle->name == name) {
            removed.push_back(at->obstacle);
            erase_entry(at);
        }
        at = next;
    }
    // When nothing matched, the call throws and no sync is sent.
    if (removed.empty()) {
        throw TarvoxError(kCategory, "No obstacle named '" + name + "' in the environment.");
    }
    // Syncs run after all erasures, one per removed obstacle.
    for (const auto& obstacle : removed) sync_removed(*obstacle);
}

void Environment::remove_obstacles_by_tag(const std::string& tag) {
    std::lock_guard lock(mutex_);
    // Unlike removal by name, no match is not an error, and sync_removed_tag is sent in any case.
    for (auto at = obstacles_.begin(); at != obstacles_.end();) {
        auto next = std::next(at);
        if (has_tag(*at->obstacle, tag)) erase_entry(at);
        at = next;
    }
    sync_removed_tag(tag);
}

// ---------------------------------------------------------------- updates

void Environment::update_robot(const std::shared_ptr<Robot>& robot) {
    std::lock_guard lock(mutex_);
    // entry_of is const and returns a const reference; the entry itself is owned by the non-const
    // robots_, so writing through it here is allowed.
    auto& entry = const_cast<RobotEntry&>(entry_of(robot));
    // Bodies are checked before the model is replaced, so a failing robot keeps its old model.
    check_bodies(entry.robot);
    // The model becomes a new clone of the robot, so any state set earlier through
    // update_joint_position is replaced.
    entry.model = entry.robot->clone();
    changed();
    sync_robot(entry.robot);
}

void Environment::update_fixed_obstacles() {
    std::lock_guard lock(mutex_);
    // Everything is checked and prepared before anything is taken over.
    std::vector<std::shared_ptr<const collision::CompiledObstacle>> compiled;
    compiled.reserve(obstacles_.size());
    // First pass: prepare every obstacle. If any throws, no entry has been changed yet.
    for (const auto& entry : obstacles_) {
        check_margin(entry.obstacle->safety_margin, entry.obstacle.get());
        compiled.push_back(prepare(*entry.obstacle));
    }
    // Dropped after every preparation has succeeded.
    obstacle_set_ = nullptr;  // a new one: every obstacle changes
    changed();
    std::size_t i = 0;
    // The compiled results are in obstacles_ order, because both loops walk the same list.
    for (auto& entry : obstacles_) entry.compiled = std::move(compiled[i++]);
    // Called once, after every entry holds its new form.
    model_put_all();
}

template <class Shape>
void Environment::update_snapshot(const std::shared_ptr<Obstacle>& obstacle, const char* kind) {
    // The null and shape-kind checks run before the lock; only obstacles of the given shape kind
    // are accepted.
    if (!obstacle) throw TarvoxError(kCategory, std::string("The ") + kind + " to update is None.");
    if (!obstacle->collision.get_if<Shape>()) {
        throw TarvoxError(kCategory, "Obstacle '" + obstacle->name + "' is not a " + kind + ".");
    }
    std::lock_guard lock(mutex_);
    auto at = obstacle_index_.find(obstacle.get());
    if (at != obstacle_index_.end()) {
        // Re-prepares the same obstacle object after the caller has changed its data; if this
        // throws, the old compiled form stays.
        auto compiled = prepare(*obstacle);  // checks it
        model_put(obstacle.get(), compiled);
        at->second->compiled = std::move(compiled);
        return;
    }
    throw TarvoxError(kCategory, "Obstacle '" + obstacle->name + "' is not in the environment.");
}

void Environment::update_depth_map(const std::shared_ptr<Obstacle>& obstacle) {
    update_snapshot<DepthMap>(obstacle, "depth map");
}

void Environment::update_point_cloud(const std::shared_ptr<Obstacle>& obstacle) {
    update_snapshot<PointCloud>(obstacle, "point cloud");
}

void Environment::update_joint_position(const std::shared_ptr<Robot>& robot,
                                        const std::vector<double>& joint_position) {
    if (!robot) throw TarvoxError(kCategory, "The robot to update is None.");
    std::lock_guard lock(mutex_);
    auto& entry = const_cast<RobotEntry&>(entry_of(robot));
    // The state goes into the cloned model, not into the caller's robot; the sync still passes the
    // caller's pointer.
    entry.model->set_state(joint_position);  // checks length and values
    changed();
    sync_joint_position(entry.robot, joint_position);
}

// ------------------------------------------------------------------ checks

std::shared_ptr<collision::Checker> Environment::checker_for(const RobotEntry& entry) const {
    // A linear cache keyed by robot address: each robot's checker is built once and reused. Must
    // be called under mutex_. Robot keys are never null, so they cannot collide with the null key
    // that check_collision uses for all robots.
    const Robot* key = entry.robot.get();
    for (const auto& [robot, checker] : cache_)
        if (robot == key) return checker;
    std::shared_ptr<collision::Checker> checker = build_checker({&entry});
    cache_.emplace_back(key, checker);
    return checker;
}

// Like entry_of, but returns nullptr instead of throwing.
const Environment::RobotEntry* Environment::find_entry(const std::shared_ptr<Robot>& robot) const {
    for (const auto& entry : robots_)
        if (entry.robot == robot) return &entry;
    return nullptr;
}

std::vector<const Environment::RobotEntry*> Environment::robots_made_of(
    const std::shared_ptr<Robot>& robot) const {
    // Decides whether `robot` is made exactly of whole environment robots, comparing arms by
    // pointer. A null robot, or one that is itself in the environment, gives an empty result.
    if (!robot || find_entry(robot)) return {};
    const auto arms = planning::arms_of(robot);
    std::vector<const RobotEntry*> made_of;
    std::size_t found = 0;
    for (const auto& entry : robots_) {
        const auto own = planning::arms_of(entry.robot);
        std::size_t shared = 0;
        for (const auto& arm : own)
            if (std::find(arms.begin(), arms.end(), arm) != arms.end()) ++shared;
        if (shared == 0) continue;
        // Example: environment robots R1 with arms {a, b} and R2 with {c}. The composite {a, b, c}
        // gives [R1, R2]. The composite {a, c} shares only 1 of R1's 2 arms, so it gives an empty
        // result.
        if (shared != own.size()) return {};  // a robot split: the rest of it would be nowhere
        made_of.push_back(&entry);
        found += shared;
    }
    // Example: the composite {a, b, d} finds 2 arms, which is not 3, so it gives an empty result.
    if (found != arms.size()) return {};
    return made_of;
}

bool Environment::is_made_of_robots(const std::shared_ptr<Robot>& robot) const {
    std::lock_guard lock(mutex_);
    return !robots_made_of(robot).empty();
}

// Builds a fresh checker on every call; it is never cached, and the caller owns it.
std::unique_ptr<collision::Checker> Environment::make_checker(
    const std::vector<std::shared_ptr<Robot>>& robots,
    const std::vector<std::shared_ptr<Robot>>& left_out) const {
    std::lock_guard lock(mutex_);
    std::vector<const RobotEntry*> planned, held_out;
    // Entries of the robots made of the environment's arms (a list keeps their addresses).
    std::list<RobotEntry> taken_in;
    for (const auto& robot : robots) {
        if (!robot) throw TarvoxError(kCategory, "A robot to plan for is None.");
        if (const auto* entry = find_entry(robot)) {
            planned.push_back(entry);
            continue;
        }
        const auto made_of = robots_made_of(robot);
        // Called only for its error: the robot is non-null and not in robots_, so this throws "not
        // in the environment".
        if (made_of.empty()) entry_of(robot);  // throws: not in the environment
        planned.push_back(&taken_in.emplace_back(RobotEntry{robot, robot->clone()}));
        // The environment robots that make up the composite are added to held_out.
        held_out.insert(held_out.end(), made_of.begin(), made_of.end());
    }
    for (const auto& robot : left_out)
        if (const auto* entry = find_entry(robot)) held_out.push_back(entry);
    return build_checker(planned, held_out);
}

bool Environment::check_collision(const std::shared_ptr<Robot>& robot,
                                  const std::vector<double>& joint_position) const {
    if (!robot) throw TarvoxError(kCategory, "The robot to check is None.");
    std::shared_ptr<collision::Checker> checker;
    {
        std::lock_guard lock(mutex_);
        // The checker is taken under the lock; is_valid then runs after the lock is released,
        // while the shared_ptr keeps the checker alive.
        checker = checker_for(entry_of(robot));
    }
    return !checker->is_valid(joint_position);
}

bool Environment::check_collision(const std::vector<double>& joint_position) const {
    std::shared_ptr<collision::Checker> checker;
    {
        std::lock_guard lock(mutex_);
        // With one robot, this reuses that robot's own checker. With several, one combined checker
        // is built once and cached under the null key.
        if (robots_.size() == 1) {
            checker = checker_for(robots_.front());
        } else {
            for (const auto& [key, cached] : cache_)
                if (key == nullptr) checker = cached;
            if (!checker) {
                std::vector<const RobotEntry*> all;
                for (const auto& entry : robots_) all.push_back(&entry);
                checker = build_checker(all);
                cache_.emplace_back(nullptr, checker);
            }
        }
    }
    return !checker->is_valid(joint_position);
}

bool Environment::cartesian_free(const RobotEntry& entry, const Frame& tcp,
                                 const std::optional<std::vector<double>>& reference) const {
    check_frame(tcp, "The pose");
    // Only a single RobotArm model can take a pose; other robots throw.
    auto arm = std::dynamic_pointer_cast<RobotArm>(entry.model);
    if (!arm) {
        throw TarvoxError(kCategory, "Robot '" + entry.robot->name +
                                         "' is not a single arm; check its joint positions.");
    }
    if (reference) arm->check_joint_vector(*reference, "The reference configuration");
    const auto checker = checker_for(entry);
    // First tries the inverse-kinematics solution nearest the reference, or with no reference at
    // all. A solution that passes is_valid makes the pose free.
    if (auto q = arm->inverse_kinematics(tcp, reference); q && checker->is_valid(*q)) return true;
    // The nearest solution collides: look for others from spread-out references
    // (a fixed seed, so the answer does not change from call to call).
    std::mt19937 rng(20261214);
    const auto lo = arm->get_min_position();
    const auto hi = arm->get_max_position();
    std::vector<double> seed(lo.size());
    // Up to 48 more attempts, each seeded uniformly within the joint limits; infinite limits
    // become ±2π. The fixed seed makes the same pose give the same answer every time. A false
    // result means none of the tried solutions was free.
    for (int attempt = 0; attempt < 48; ++attempt) {
        for (std::size_t i = 0; i < seed.size(); ++i) {
            const double a = std::isfinite(lo[i]) ? lo[i] : -2.0 * M_PI;
            const double b = std::isfinite(hi[i]) ? hi[i] : 2.0 * M_PI;
            seed[i] = std::uniform_real_distribution<double>(a, b)(rng);
        }
        if (auto q = arm->inverse_kinematics(tcp, seed); q && checker->is_valid(*q)) return true;
    }
    return false;
}

bool Environment::check_collision(const std::shared_ptr<Robot>& robot,
                                  const CartesianWaypoint& waypoint) const {
    if (!robot) throw TarvoxError(kCategory, "The robot to check is None.");
    // The lock is held for the whole search, since cartesian_free reads the model and the checker
    // cache.
    std::lock_guard lock(mutex_);
    return cartesian_free(entry_of(robot), waypoint.position, waypoint.reference_config);
}

bool Environment::check_collision(const std::shared_ptr<Robot>& robot, const Frame& tcp,
                                  const std::optional<std::vector<double>>& reference) const {
    if (!robot) throw TarvoxError(kCategory, "The robot to check is None.");
    std::lock_guard lock(mutex_);
    return cartesian_free(entry_of(robot), tcp, reference);
}

bool Environment::check_collision(const CartesianWaypoint& waypoint) const {
    std::lock_guard lock(mutex_);
    // With no robot named, the environment must hold exactly one robot.
    return cartesian_free(entry_of(nullptr), waypoint.position, waypoint.reference_config);
}

bool Environment::check_collision(const Frame& tcp,
                                  const std::optional<std::vector<double>>& reference) const {
    std::lock_guard lock(mutex_);
    return cartesian_free(entry_of(nullptr), tcp, reference);
}

std::optional<std::vector<double>> Environment::get_collision_free_joint_position_nearby(
    const std::vector<double>& joint_position, const std::shared_ptr<Robot>& robot) const {
    std::shared_ptr<collision::Checker> checker;
    std::vector<double> lo, hi;
    {
        std::lock_guard lock(mutex_);
        // A null robot selects the only robot, as in entry_of.
        const RobotEntry& entry = entry_of(robot);
        checker = checker_for(entry);
        lo = entry.model->get_min_position();
        hi = entry.model->get_max_position();
    }
    const std::size_t n = joint_position.size();
    // is_valid checks the length and the values before anything else.
    const bool free = checker->is_valid(joint_position);
    bool inside = true;
    // The input counts as inside its limits only if every joint lies within [lo, hi], bounds
    // included.
    for (std::size_t i = 0; i < n; ++i)
        inside = inside && joint_position[i] >= lo[i] && joint_position[i] <= hi[i];
    // A free input that is within its limits is returned unchanged.
    if (free && inside) return joint_position;
    // Shells of growing radius around the reference; within a shell the
    // candidates are tried nearest first. A fixed seed keeps answers stable.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::vector<std::pair<double, std::vector<double>>> candidates;
    // Radii run 0.02, 0.026, 0.0338 and so on, up to 0.02·1.3^28 ≈ 31; the next, about 40.3, ends
    // the loop. That makes 29 shells of 96 candidates each, at most 2784 checks.
    for (double radius = 0.02; radius < 40.0; radius *= 1.3) {
        candidates.clear();
        for (int k = 0; k < 96; ++k) {
            std::vector<double> q(n);
            double d2 = 0.0;
            for (std::size_t i = 0; i < n; ++i) {
                const double a = std::isfinite(lo[i]) ? lo[i] : joint_position[i] - 2.0 * M_PI;
                const double b = std::isfinite(hi[i]) ? hi[i] : joint_position[i] + 2.0 * M_PI;
                // Each joint moves by up to ±radius on its own, so the shell is a cube, not a
                // sphere. Joints with infinite limits are clamped to the input ±2π.
                q[i] = std::clamp(joint_position[i] + radius * unit(rng), a, b);
                // The distance is measured after clamping, so a candidate pulled back to a limit
                // sorts as nearer.
                d2 += (q[i] - joint_position[i]) * (q[i] - joint_position[i]);
            }
            candidates.emplace_back(d2, std::move(q));
        }
        std::sort(candidates.begin(), candidates.end(),
                  [](const auto& x, const auto& y) { return x.first < y.first; });
        // The first valid candidate in distance order is returned; larger shells are tried only if
        // none passes.
        for (const auto& [d2, q] : candidates)
            if (checker->is_valid(q)) return q;
    }
    // No free candidate was found in any shell.
    return std::nullopt;
}

std::vector<std::shared_ptr<Robot>> planning::arms_of(const std::shared_ptr<Robot>& robot) {
    std::vector<std::shared_ptr<Robot>> arms;
    // Walks next_sub_robot from nullptr until it returns null, stopping after 64 arms.
    for (auto arm = robot->next_sub_robot(nullptr); arm && arms.size() < 64;
         arm = robot->next_sub_robot(arm))
        arms.push_back(arm);
    // A robot without sub-robots counts as its own single arm.
    if (arms.empty()) arms.push_back(robot);
    return arms;
}

}  // namespace tarvox
