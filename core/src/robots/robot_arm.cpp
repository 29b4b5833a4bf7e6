// RobotArm: construction, state, limits and attachments (kinematics:
// robot_arm_kinematics.cpp; the description: core/src/io/robot_json.cpp).

#include "tarvox/robots/robot_arm.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>

#include <Eigen/Geometry>

#include "robots/robot_arm_checks.hpp"
#include "tarvox/base/checks.hpp"
#include "tarvox/base/error.hpp"
#include "tarvox/robots/catalogue.hpp"

namespace tarvox {

using robots::detail::check_frame;
using robots::detail::check_position_limits;

namespace robots::detail {

void check_frame(const Frame& frame, const char* what) {
    // Frame::is_finite decides, so a single NaN or infinity anywhere in the frame throws; `what`
    // starts the message, so pass it as the subject of a sentence.
    if (!frame.is_finite()) {
        throw TarvoxError(errors::robot, std::string(what) + " holds a value that is not finite.");
    }
}

}  // namespace robots::detail

namespace {

// The solver of a model is analysed once and shared by every arm of that model;
// Solver::inverse is const and keeps no state between calls.
std::shared_ptr<const kinematics::Solver> model_solver(const robots::ModelData& data) {
    // Keyed by the address of the model data, not its content: two ModelData objects with equal
    // chains get separate solvers. An entry, once made, stays for the life of the program, and the
    // mutex serialises lookups from several threads.
    static std::mutex mutex;
    static std::map<const robots::ModelData*, std::shared_ptr<const kinematics::Solver>> solvers;
    const std::lock_guard lock(mutex);
    auto& solver = solvers[&data];
    if (!solver) solver = std::make_shared<const kinematics::Solver>(data.chain);
    return solver;
}

// The rotation that turns the z-axis into the direction of `v` (any unit vector).
Eigen::Matrix3d rotation_z_to(const Eigen::Vector3d& v) {
    return Eigen::Quaterniond::FromTwoVectors(Eigen::Vector3d::UnitZ(), v).toRotationMatrix();
}

// The tag that names the link of a link obstacle ("link=<index>").
constexpr const char* link_tag = "link";
// How far the base's capsule stays above its mounting plane. [m]
constexpr double base_clearance = 0.001;

// The capsule around the segment a-b (link frame) as an obstacle of link `link`.
Obstacle link_capsule(std::size_t link, const Eigen::Vector3d& a, const Eigen::Vector3d& b,
                      double radius) {
    // The pose sits at the midpoint with its z-axis along a to b. Example: a = (0, 0, 0), b = (0,
    // 0, 0.4) gives translation (0, 0, 0.2), the identity rotation and length 0.4. A segment
    // shorter than 1e-9 keeps the identity rotation, since it has no usable direction.
    const Eigen::Vector3d offset = b - a;
    const double length = offset.norm();
    Frame pose = Frame::Identity();
    pose.translation() = 0.5 * (a + b);
    if (length > 1e-9) pose.linear() = rotation_z_to(offset / length);
    // The index appears both in the name ('link_3') and in the tag ('link=3'); links_of reads only
    // the tag, so the tag decides which link the obstacle follows.
    const std::string index = std::to_string(link);
    return Obstacle("link_" + index,
                    Capsule{static_cast<float>(radius), static_cast<float>(length)}, pose, "c8c8c8",
                    0.0f, {std::string(link_tag) + "=" + index});
}

// A convex piece (link frame) as an obstacle of link `link`.
Obstacle link_convex(std::size_t link, const Convex& convex) {
    const std::string index = std::to_string(link);
    return Obstacle("link_" + index, convex, Frame::Identity(), "c8c8c8", 0.0f,
                    {std::string(link_tag) + "=" + index});
}

// The collision model of a model whose data has no fitted geometry: one capsule
// per link from its joint to the next joint (the flange for the last link) of
// the link's radius, with the ends of the base, and of the links that only
// turn about vertical axes with it (link 1 of most arms), lifted so that
// nothing of them reaches below the mounting plane (a table top at z = 0 never
// touches them). Made once per model and kept for the life of the program
// (arms point to it).
const robots::CollisionModel& tube_model(const robots::ModelData& data) {
    // The map entry is created empty before any check, so data whose radii throw leaves it empty
    // and a later call builds and checks again.
    static std::mutex mutex;
    static std::map<const robots::ModelData*, std::unique_ptr<robots::CollisionModel>> models;
    const std::lock_guard lock(mutex);
    auto& model = models[&data];
    if (model) return *model;
    // One link for the base plus one per joint: a chain of 6 joints needs 7 radii.
    const std::size_t links = data.chain.joints.size() + 1;
    const auto& radii = data.link_radii;
    if (radii.size() != links) {
        throw TarvoxError(errors::robot, "The data of model '" + data.name + "' has " +
                                             std::to_string(radii.size()) + " link radii for " +
                                             std::to_string(links) + " links.");
    }
    // The link frames at zero and the flange: the next link's origin seen from a
    // link is fixed in that link's frame (a serial chain), so one pose tells it.
    auto frames =
        data.chain.joint_frames(std::vector<double>(data.chain.degrees_of_freedom(), 0.0));
    // joint_frames gives one frame per joint and then the flange; with the base in front,
    // frames[i] is link i's frame and frames[i + 1] the next link's origin.
    frames.insert(frames.begin(), Frame::Identity());  // the base; the flange is last
    auto result = std::make_unique<robots::CollisionModel>();
    result->fitted = "link radii";
    result->source = "kinematic offsets and link radii";
    result->skips_touching_at_rest = true;
    bool level = true;  // every joint so far turns about a vertical axis
    for (std::size_t i = 0; i < links; ++i) {
        if (!std::isfinite(radii[i]) || radii[i] < 0.0) {
            throw TarvoxError(errors::robot, "A link radius must be finite and not negative.");
        }
        if (i > 0) {
            const auto& joint = data.chain.joints[i - 1];
            // The joint's axis in base axes. Once a joint is prismatic or its axis leaves ±z by
            // more than 1e-9, level is false for that link and every later one, since it is only
            // ever cleared.
            const Eigen::Vector3d axis = frames[i].linear() * joint.axis.normalized();
            level = level && joint.type != JointType::Prismatic &&
                    std::abs(std::abs(axis.z()) - 1.0) < 1e-9;
        }
        robots::CollisionCapsule capsule;
        // The far end is the next link's origin in this link's frame at the zero pose; the near
        // end, capsule.a, is left as CollisionCapsule sets it.
        capsule.b = (frames[i].inverse() * frames[i + 1]).translation();
        capsule.radius = radii[i];
        if (level) {
            // Lifted in the base frame: such a link keeps its height in every pose.
            const double lowest = radii[i] + base_clearance;
            Eigen::Vector3d a = frames[i] * capsule.a, b = frames[i] * capsule.b;
            a.z() = std::max(a.z(), lowest);
            b.z() = std::max(b.z(), lowest);
            capsule.a = frames[i].inverse() * a;
            capsule.b = frames[i].inverse() * b;
        }
        result->bodies.push_back({robots::CollisionPiece(capsule)});
    }
    // Stored only after every link passed its checks; the returned reference stays valid because
    // the map owns the model through a unique_ptr that is set only once.
    model = std::move(result);
    return *model;
}

}  // namespace

// ----------------------------------------------------------------- construction

RobotArm::RobotArm() = default;

// The solver comes first: it sets degrees_of_freedom, against which every limit vector is then
// checked; set_solver also refuses a mount frame that is not finite.
RobotArm::RobotArm(const robots::ModelData& data) {
    model = data.name;
    set_solver(model_solver(data), data.mount);
    const std::size_t dof = degrees_of_freedom;
    const auto require = [&](const std::vector<double>& values, const char* what) {
        if (values.size() != dof) {
            throw TarvoxError(errors::robot, "The data of model '" + data.name + "' has " +
                                                 std::to_string(values.size()) + " " + what +
                                                 " for " + std::to_string(dof) + " joints.");
        }
    };
    require(data.min_position, "minimum positions");
    require(data.max_position, "maximum positions");
    require(data.max_velocity, "velocity limits");
    require(data.max_acceleration, "acceleration limits");
    require(data.max_jerk, "jerk limits");
    min_position = data.min_position;
    max_position = data.max_position;
    max_velocity = data.max_velocity;
    max_acceleration = data.max_acceleration;
    max_jerk = data.max_jerk;
    // A default position of the wrong length, empty included, is not an error: zero is used,
    // clamped into each joint's range. Example: limits [0.5, 2] give 0.5, [-1, 2] give 0; a joint
    // whose minimum lies above its maximum keeps 0.
    if (data.default_position.size() == dof) {
        default_position = data.default_position;
    } else {
        // Zero, or the nearest value within the limits.
        default_position.assign(dof, 0.0);
        for (std::size_t i = 0; i < dof; ++i) {
            if (min_position[i] <= max_position[i]) {
                default_position[i] = std::clamp(0.0, min_position[i], max_position[i]);
            }
        }
    }
    // Taken before any speed scaling, so set_speed always scales the limits of the model data.
    store_default_limits();
    position_ = default_position;
    velocity_.assign(dof, 0.0);
    acceleration_.assign(dof, 0.0);
    // make_link_pieces keeps only a pointer to the model, so either source must outlive the arm;
    // tube_model's models are kept for the life of the program.
    if (data.collision) {
        make_link_pieces(*data.collision);
    } else {
        make_link_pieces(tube_model(data));
    }
    update_link_frames();
}

// The default copy shares the solver and the collision model with the source, while Robot's copy
// constructor gives the new arm its own id.
RobotArm::RobotArm(const RobotArm& other) = default;
RobotArm& RobotArm::operator=(const RobotArm& other) = default;
RobotArm::~RobotArm() = default;

std::shared_ptr<Robot> RobotArm::clone() const {
    // Owned by a shared_ptr from the start, so weak_from_this works on the copy, which
    // next_sub_robot and calculate_obstacles rely on.
    return std::shared_ptr<Robot>(new RobotArm(*this));
}

void RobotArm::set_chain(kinematics::Chain chain, const Frame& mount) {
    // The chain is validated before a solver is made from it. This solver is the arm's own, not a
    // model's cached one, and only what set_solver derives changes: limits, state and link
    // obstacles stay as they were.
    chain.validate();
    set_solver(std::make_shared<const kinematics::Solver>(std::move(chain)), mount);
}

void RobotArm::set_solver(std::shared_ptr<const kinematics::Solver> solver, const Frame& mount) {
    // Both checks run before any member changes, so a throw leaves the arm as it was.
    if (!solver) throw TarvoxError(errors::robot, "An arm needs a kinematic solver.");
    check_frame(mount, "The mount frame");
    const auto& chain = solver->chain();
    solver_ = std::move(solver);
    mount_ = mount;
    // number_joints counts every joint of the chain and fixes the number of links at number_joints
    // + 1; joint_types lists only the movable ones, in chain order.
    number_joints = chain.joints.size();
    degrees_of_freedom = chain.degrees_of_freedom();
    joint_types.clear();
    for (const auto& joint : chain.joints) {
        if (is_movable(joint.type)) joint_types.push_back(joint.type);
    }
}

void RobotArm::make_link_pieces(const robots::CollisionModel& model) {
    // One body per link, each a list of pieces. Each capsule or convex piece becomes an obstacle
    // tagged with its body's index, so a body of 3 pieces gives 3 obstacles following the same
    // link.
    if (model.bodies.size() != number_joints + 1) {
        throw TarvoxError(errors::robot, "The collision model has " +
                                             std::to_string(model.bodies.size()) +
                                             " bodies for an arm of " +
                                             std::to_string(number_joints + 1) + " links.");
    }
    std::vector<Obstacle> obstacles;
    for (std::size_t i = 0; i < model.bodies.size(); ++i) {
        for (const auto& piece : model.bodies[i]) {
            if (const auto* c = std::get_if<robots::CollisionCapsule>(&piece))
                obstacles.push_back(link_capsule(i, c->a, c->b, c->radius));
            else
                obstacles.push_back(link_convex(i, std::get<Convex>(piece)));
        }
    }
    link_obstacles = std::move(obstacles);
    collision_model_ = &model;
}

namespace {

// Whether a tag names the link of a link obstacle ("link=<i>", any case).
bool is_link_tag(const std::string& tag) {
    // The first four characters compare case-insensitively with 'link' and the fifth must be '='.
    // Example: 'Link=2' and 'LINK=0' match, 'link' and 'links=2' do not.
    const std::string_view key(link_tag);
    if (tag.size() <= key.size() || tag[key.size()] != '=') return false;
    for (std::size_t i = 0; i < key.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(tag[i])) != key[i]) return false;
    return true;
}

// The link of each obstacle of `obstacles` as the link obstacles of an arm of
// `links` links (see RobotArm::link_obstacles).
template <class List>
std::vector<std::size_t> links_of(const List& obstacles, std::size_t links) {
    // An obstacle with a link tag follows that link; one without follows the link of its own index
    // in the list, so an untagged list is read as one obstacle per link in order.
    std::vector<std::size_t> result;
    result.reserve(obstacles.size());
    for (std::size_t k = 0; k < obstacles.size(); ++k) {
        const Obstacle& obstacle = obstacles[k];
        const auto tagged = std::count_if(obstacle.tags.begin(), obstacle.tags.end(), is_link_tag);
        if (tagged > 1) {
            throw TarvoxError(errors::robot, "Link obstacle '" + obstacle.name + "' has " +
                                                 std::to_string(tagged) + " tags \"" + link_tag +
                                                 "=<link>\"; give it one.");
        }
        const auto tag = obstacle.get_parameter(link_tag);
        std::size_t link = k;
        if (tag) {
            const char* first = tag->data();
            const char* last = first + tag->size();
            // from_chars takes only unsigned digits and must consume the whole text. Example with
            // 7 links: '3' gives link 3; '3a', '-1' and '7' throw.
            const auto [end, ec] = std::from_chars(first, last, link);
            if (ec != std::errc() || end != last || link >= links) {
                throw TarvoxError(errors::robot, "Link obstacle '" + obstacle.name +
                                                     "' has the tag '" + link_tag + "=" + *tag +
                                                     "', but the arm's links are 0 to " +
                                                     std::to_string(links - 1) + ".");
            }
        } else if (link >= links) {
            throw TarvoxError(errors::robot,
                              "The arm has " + std::to_string(obstacles.size()) +
                                  " link obstacles but only " + std::to_string(links) +
                                  " links; link obstacle '" + obstacle.name +
                                  "' names no link (tag it \"" + link_tag +
                                  "=<link>\"; copies and pickles of an obstacle have no tags).");
        }
        result.push_back(link);
    }
    return result;
}

// A depth map is checked against the bodies that move, never against another
// depth map: a robot body may not be one.
void refuse_depth_map(const Obstacle& obstacle, const std::string& what) {
    if (obstacle.collision.get_if<DepthMap>()) {
        throw TarvoxError(errors::robot, what + " '" + obstacle.name +
                                             "' is a DepthMap; a robot's bodies cannot be depth "
                                             "maps (depth maps are not checked against each "
                                             "other).");
    }
}

// A body's safety margin is finite and not negative, as every obstacle's (a
// plan refuses any other): refused where the body is set, naming it.
void refuse_bad_margin(const Obstacle& obstacle, const std::string& what) {
    const float margin = obstacle.safety_margin;
    if (std::isfinite(margin) && margin >= 0.0f) return;
    std::ostringstream shown;
    shown << margin;
    throw TarvoxError(errors::robot, what + " '" + obstacle.name +
                                         "': the safety margin must be finite and not negative, "
                                         "not " +
                                         shown.str() + ".");
}

// The checks every body of the arm passes.
void check_body(const Obstacle& obstacle, const std::string& what) {
    refuse_depth_map(obstacle, what);
    refuse_bad_margin(obstacle, what);
}

}  // namespace

std::vector<std::size_t> RobotArm::link_obstacle_links() const {
    // Throws on a bad link tag, so a caller indexing link frames with the result can rely on every
    // entry lying below number_joints + 1.
    return links_of(link_obstacles, number_joints + 1);
}

void RobotArm::set_link_obstacles(std::vector<Obstacle> obstacles) {
    // Run only for its throws and its result dropped; together with the body checks it comes
    // before the move, so a refused list leaves the old one in place.
    links_of(obstacles, number_joints + 1);
    for (const auto& obstacle : obstacles) check_body(obstacle, "Link obstacle");
    link_obstacles = std::move(obstacles);
}

void RobotArm::check_bodies() const {
    // Returns nothing: it runs the setters' checks over every body the arm now holds and throws on
    // the first that fails.
    link_obstacle_links();
    for (const auto& obstacle : link_obstacles) check_body(obstacle, "Link obstacle");
    if (end_effector_) check_body(*end_effector_, "The end effector");
    if (item_) check_body(*item_, "The item");
}

void RobotArm::store_default_limits() {
    default_max_velocity_ = max_velocity;
    default_max_acceleration_ = max_acceleration;
    default_max_jerk_ = max_jerk;
}

void RobotArm::update_link_frames() {
    // Skipped while the position's length differs from the degrees of freedom, which
    // calculate_link_frames would refuse by throwing.
    if (position_.size() != degrees_of_freedom) return;
    auto frames = calculate_link_frames(position_);
    if (frames.size() == link_frames.size()) {
        // Same shape: update in place, so views of the frames follow the arm.
        for (std::size_t i = 0; i < frames.size(); ++i) link_frames[i] = frames[i];
    } else {
        link_frames = std::move(frames);
    }
}

// ---------------------------------------------------------------------- checks

void RobotArm::check_joint_vector(const std::vector<double>& values, const char* what) const {
    tarvox::check_joint_vector(values, degrees_of_freedom, errors::robot, what);
}

namespace robots::detail {

void check_position_limits(const RobotArm& arm) {
    // Example: limits [-3.1, 3.1] pass; [2, 1] throws, naming the joint from 1, and a NaN or
    // infinite limit throws before the order is compared.
    const auto n = arm.degrees_of_freedom;
    if (arm.min_position.size() != n || arm.max_position.size() != n) {
        throw TarvoxError(errors::robot, "The position limits have " +
                                             std::to_string(arm.min_position.size()) + " and " +
                                             std::to_string(arm.max_position.size()) +
                                             " values, but the robot has " + std::to_string(n) +
                                             " degrees of freedom.");
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(arm.min_position[i]) || !std::isfinite(arm.max_position[i])) {
            throw TarvoxError(errors::robot, "The position limits of joint " +
                                                 std::to_string(i + 1) +
                                                 " must be finite numbers, not [" +
                                                 std::to_string(arm.min_position[i]) + ", " +
                                                 std::to_string(arm.max_position[i]) + "].");
        }
        if (arm.min_position[i] > arm.max_position[i]) {
            throw TarvoxError(errors::robot, "The position limits of joint " +
                                                 std::to_string(i + 1) + " are not a valid range.");
        }
    }
}

}  // namespace robots::detail

// -------------------------------------------------------------- Robot operations

std::shared_ptr<Robot> RobotArm::next_sub_robot(std::shared_ptr<Robot> previous) {
    // The arm is its own only sub-robot: a null previous yields the arm, any other ends the walk
    // with nullptr. An arm not owned by a shared_ptr yields nullptr at once.
    if (previous) return nullptr;
    return weak_from_this().lock();
}

std::optional<double> RobotArm::get_control_rate() const { return control_rate; }
std::uint64_t RobotArm::get_degrees_of_freedom() const { return degrees_of_freedom; }
std::vector<JointType> RobotArm::get_joint_types() const { return joint_types; }
std::vector<double> RobotArm::get_default_position() const { return default_position; }
std::vector<double> RobotArm::get_position() const { return position_; }
std::vector<double> RobotArm::get_velocity() const { return velocity_; }
std::vector<double> RobotArm::get_acceleration() const { return acceleration_; }
std::vector<double> RobotArm::get_min_position() const { return min_position; }
std::vector<double> RobotArm::get_max_position() const { return max_position; }
std::vector<double> RobotArm::get_max_velocity() const { return max_velocity; }
std::vector<double> RobotArm::get_max_acceleration() const { return max_acceleration; }
std::vector<double> RobotArm::get_max_jerk() const { return max_jerk; }

void RobotArm::set_state(const std::vector<double>& position, const std::vector<double>& velocity,
                         const std::vector<double>& acceleration) {
    // Every vector is checked before any is stored, so a refused call changes nothing.
    check_joint_vector(position, "The joint position");
    if (!velocity.empty()) check_joint_vector(velocity, "The joint velocity");
    if (!acceleration.empty()) check_joint_vector(acceleration, "The joint acceleration");
    position_ = position;
    // An empty velocity or acceleration stands for rest: zeros of the arm's length.
    velocity_ = velocity.empty() ? std::vector<double>(degrees_of_freedom, 0.0) : velocity;
    acceleration_ =
        acceleration.empty() ? std::vector<double>(degrees_of_freedom, 0.0) : acceleration;
    update_link_frames();
}

bool RobotArm::is_within_limits(const std::vector<double>& position, double tolerance) const {
    // Broken limits throw here, while a position of the wrong length only answers false. The
    // tolerance widens both ends: with minimum -1 and tolerance 0.01, -1.005 is within and -1.02
    // is not; NaN never is.
    check_position_limits(*this);
    if (position.size() != degrees_of_freedom) return false;
    for (std::size_t i = 0; i < position.size(); ++i) {
        if (!std::isfinite(position[i]) || position[i] < min_position[i] - tolerance ||
            position[i] > max_position[i] + tolerance) {
            return false;
        }
    }
    return true;
}

std::vector<Obstacle> RobotArm::calculate_obstacles(const std::vector<double>& position) const {
    // Throws on a position of the wrong length, and through link_obstacle_links on a bad tag,
    // before anything is built.
    const auto frames = calculate_link_frames(position);
    const auto links = link_obstacle_links();
    // The method is const, so the cast gives the obstacles a mutable owner; with no shared_ptr
    // owning the arm, owner is null.
    const auto owner = std::const_pointer_cast<RobotArm>(weak_from_this().lock());
    std::vector<Obstacle> result;
    result.reserve(link_obstacles.size() + 2);
    for (std::size_t i = 0; i < link_obstacles.size(); ++i) {
        // Each obstacle's origin is a pose in its link's frame, carried into the world by that
        // link's frame.
        result.push_back(
            link_obstacles[i].with_origin(frames.at(links[i]) * link_obstacles[i].origin));
    }
    // The end effector hangs at the flange, the item at the TCP, flange_to_tcp_ further on; each
    // is then offset by its own origin.
    const Frame flange = origin * forward_flange(position);
    if (end_effector_) result.push_back(end_effector_->with_origin(flange * end_effector_->origin));
    if (item_) result.push_back(item_->with_origin(flange * flange_to_tcp_ * item_->origin));
    for (auto& obstacle : result) obstacle.robot = owner;
    return result;
}

void RobotArm::set_base(const Frame& base, const Frame& parent) {
    check_frame(base, "The base frame");
    check_frame(parent, "The parent frame");
    origin = parent * base;
    update_link_frames();
}

void RobotArm::set_speed(double speed) {
    if (!std::isfinite(speed) || speed <= 0.0 || speed > 1.0) {
        throw TarvoxError(errors::robot,
                          "The speed factor must be a finite number in (0, 1], not " +
                              std::to_string(speed) + ".");
    }
    // Scales the stored defaults, never the current limits, so calls do not compound. Example: a
    // default velocity of 2.0 with speed 0.5 gives 1.0, and a second call with 0.5 gives 1.0
    // again.
    const auto scaled = [speed](const std::vector<double>& values) {
        std::vector<double> result(values);
        for (double& value : result) value *= speed;
        return result;
    };
    max_velocity = scaled(default_max_velocity_);
    max_acceleration = scaled(default_max_acceleration_);
    max_jerk = scaled(default_max_jerk_);
}

// ------------------------------------------------------------------ attachments

std::optional<Obstacle> RobotArm::get_end_effector() const { return end_effector_; }

void RobotArm::set_end_effector(std::optional<Obstacle> end_effector) {
    // An empty optional removes the end effector without checks; a given one needs a finite origin
    // and must pass the body checks before it replaces the old one.
    if (end_effector) {
        check_frame(end_effector->origin, "The end effector's origin");
        check_body(*end_effector, "The end effector");
    }
    end_effector_ = std::move(end_effector);
}

std::optional<Obstacle> RobotArm::get_item() const { return item_; }

void RobotArm::set_item(std::optional<Obstacle> item) {
    // As with the end effector: empty removes the item, anything else is checked first.
    if (item) {
        check_frame(item->origin, "The item's origin");
        check_body(*item, "The item");
    }
    item_ = std::move(item);
}

void RobotArm::set_flange_to_tcp(const Frame& flange_to_tcp) {
    // forward_kinematics, inverse_kinematics and the item's placement all use this frame, so a
    // frame that is not finite is refused here.
    check_frame(flange_to_tcp, "The flange-to-TCP frame");
    flange_to_tcp_ = flange_to_tcp;
}

}  // namespace tarvox
