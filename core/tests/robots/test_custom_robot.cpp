/*
 * Tests how a kinematic chain is read from URDF files and text, and how a CustomRobot is built
 * from joint types, link frames and axes. The URDF tests pick a base link and an end link and
 * check the joints between them, their limits, and error messages that name both the file and the
 * reason. The robot tests check forward kinematics against closed forms, velocity against a finite
 * difference, cloning and child chains, and a robot loaded from URDF through inverse kinematics.
 * Fixture files are read from the urdf folder under TARVOX_TEST_DATA_DIR.
 */
#include <gtest/gtest.h>

#include "error_message.hpp"

#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tarvox/base/error.hpp"
#include "tarvox/robots/custom_robot.hpp"
#include "tarvox/robots/urdf.hpp"

namespace {

namespace fs = std::filesystem;
using tarvox::JointType;
using tarvox::robots::parse_urdf_chain;
using tarvox::robots::read_urdf_chain;

// An empty name gives the fixture folder itself, which the error test uses for the directory case.
fs::path fixture(const std::string& name) { return fs::path(TARVOX_TEST_DATA_DIR) / "urdf" / name; }

template <class F>
std::string error_of(F&& call) {
    // Runs the call through tarvox_error_message with the category "urdf" and returns its text,
    // which the tests search for the file name and the reason.
    return tarvox_error_message("urdf", call);
}

void expect_frame(const tarvox::Frame& f, const Eigen::Vector3d& p, const Eigen::Matrix3d& r) {
    // isApprox is relative, so for a zero expected translation it would pass only an exact zero;
    // the second test accepts a norm below 1e-12 instead.
    EXPECT_TRUE(f.translation().isApprox(p, 1e-12) ||
                (p.isZero() && f.translation().norm() < 1e-12))
        << f.translation().transpose();
    // Rotations are compared relatively, and a rotation matrix is never zero.
    EXPECT_TRUE(f.linear().isApprox(r, 1e-12)) << f.linear();
}

}  // namespace

TEST(CustomRobotUrdf, ThreeJointArmBetweenDefaultLinks) {
    // Chain from base_link to flange: three revolute joints and the fixed flange joint.
    const auto chain = read_urdf_chain(fixture("three_joint_arm.urdf"), "base_link", "flange");
    EXPECT_EQ(chain.robot_name, "three_joint_arm");
    ASSERT_EQ(chain.joints.size(), 4u);  // the joint above base_link is not part of the chain

    const std::vector<std::string> names{"joint_1", "joint_2", "joint_3", "flange_joint"};
    const std::vector<JointType> types{JointType::Revolute, JointType::Revolute,
                                       JointType::Revolute, JointType::Fixed};
    const std::vector<Eigen::Vector3d> origins{{0, 0, 0.5}, {0, 0, 0.1}, {0.4, 0, 0}, {0.3, 0, 0}};
    const std::vector<Eigen::Vector3d> axes{{0, 0, 1}, {0, 1, 0}, {0, 1, 0}, {0, 0, 1}};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(chain.joints[i].name, names[i]);
        EXPECT_EQ(chain.joints[i].type, types[i]);
        EXPECT_TRUE(chain.joints[i].axis.isApprox(axes[i]));
        // Only the fixed flange joint carries a rotation, a quarter turn about y.
        const Eigen::Matrix3d r =
            i == 3 ? Eigen::AngleAxisd(std::numbers::pi / 2, Eigen::Vector3d::UnitY()).matrix()
                   : Eigen::Matrix3d::Identity();
        expect_frame(chain.joints[i].origin, origins[i], r);
    }
    // Limits are kept only for movable joints: four joints but three entries.
    EXPECT_EQ(chain.min_position, (std::vector<double>{-3.0, -2.0, -2.5}));
    EXPECT_EQ(chain.max_position, (std::vector<double>{3.0, 2.5, 2.0}));
    // max_velocity entries are optional; these three are all given in the file.
    ASSERT_EQ(chain.max_velocity.size(), 3u);
    EXPECT_EQ(chain.max_velocity[0], 2.0);
    EXPECT_EQ(chain.max_velocity[1], 1.5);
    EXPECT_EQ(chain.max_velocity[2], 3.0);
}

TEST(CustomRobotUrdf, ChainMayStartAboveTheArmOrEndInside) {
    // Starting at world adds the fixed joint above the arm, yet the limits still have three
    // entries, one per movable joint.
    const auto from_world = read_urdf_chain(fixture("three_joint_arm.urdf"), "world", "flange");
    ASSERT_EQ(from_world.joints.size(), 5u);
    EXPECT_EQ(from_world.joints[0].name, "world_to_base");
    EXPECT_EQ(from_world.joints[0].type, JointType::Fixed);
    EXPECT_EQ(from_world.min_position.size(), 3u);

    // A chain inside the arm: from link_1 to link_3 are joint_2 and joint_3 only.
    const auto inner = read_urdf_chain(fixture("three_joint_arm.urdf"), "link_1", "link_3");
    ASSERT_EQ(inner.joints.size(), 2u);
    EXPECT_EQ(inner.joints[0].name, "joint_2");
    EXPECT_EQ(inner.joints[1].name, "joint_3");
}

TEST(CustomRobotUrdf, FixedContinuousAndPrismaticJoints) {
    const auto chain = read_urdf_chain(fixture("mixed_joints.urdf"), "root", "tool");
    ASSERT_EQ(chain.joints.size(), 4u);  // the side branch to "camera" is left out
    EXPECT_EQ(chain.joints[0].name, "spin");
    EXPECT_EQ(chain.joints[0].type, JointType::Continuous);
    EXPECT_EQ(chain.joints[1].name, "offset");
    EXPECT_EQ(chain.joints[1].type, JointType::Fixed);
    EXPECT_EQ(chain.joints[2].name, "slide");
    EXPECT_EQ(chain.joints[2].type, JointType::Prismatic);
    EXPECT_EQ(chain.joints[3].name, "wrist");
    EXPECT_EQ(chain.joints[3].type, JointType::Revolute);

    // The axis "2 0 0" is kept as a unit vector; the origin keeps its rotation.
    EXPECT_TRUE(chain.joints[2].axis.isApprox(Eigen::Vector3d::UnitX()));
    expect_frame(chain.joints[2].origin, {0, 0, 0.05},
                 Eigen::AngleAxisd(std::numbers::pi / 2, Eigen::Vector3d::UnitZ()).matrix());

    constexpr double inf = std::numeric_limits<double>::infinity();
    // The movable joints are spin, slide and wrist: the continuous spin gets an infinite range,
    // slide runs 0 to 0.4, and wrist runs -1 to 1.
    EXPECT_EQ(chain.min_position, (std::vector<double>{-inf, 0.0, -1.0}));
    EXPECT_EQ(chain.max_position, (std::vector<double>{inf, 0.4, 1.0}));
    ASSERT_EQ(chain.max_velocity.size(), 3u);
    EXPECT_FALSE(chain.max_velocity[0].has_value());  // no <limit> at all
    EXPECT_EQ(chain.max_velocity[1], 0.25);
    EXPECT_FALSE(chain.max_velocity[2].has_value());  // velocity="0" means not given
}

// Each case must name the file in quotes and give the reason; base and end links are checked for
// being present and for one lying below the other.
TEST(CustomRobotUrdf, ErrorsNameTheFileAndTheReason) {
    struct Case {
        std::string file, base, end, reason;
    };
    const std::vector<Case> cases{
        {"no_such_file.urdf", "base_link", "flange", "the file does not exist"},
        {"", "base_link", "flange", "the path is a directory"},  // the fixture folder itself
        {"malformed.urdf", "base_link", "flange", "not a valid URDF description"},
        {"missing_link.urdf", "base_link", "flange", "not a valid URDF description"},
        {"floating_joint.urdf", "base_link", "flange",
         "joint 'free_flyer' in the chain is floating"},
        {"planar_joint.urdf", "base_link", "flange", "joint 'table' in the chain is planar"},
        {"zero_axis.urdf", "base_link", "flange", "joint 'joint_1' has a zero or non-finite axis"},
        {"three_joint_arm.urdf", "base", "flange", "base link 'base' is not in the description"},
        {"three_joint_arm.urdf", "base_link", "tool0",
         "end link 'tool0' is not in the description"},
        {"three_joint_arm.urdf", "link_2", "link_1",
         "end link 'link_1' does not lie below base link 'link_2'"},
        {"three_joint_arm.urdf", "flange", "flange",
         "end link 'flange' does not lie below base link 'flange'"},
        {"mixed_joints.urdf", "link_b", "camera",
         "end link 'camera' does not lie below base link 'link_b'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + " " + c.base + " " + c.end);
        const auto path = fixture(c.file);
        const auto message = error_of([&] { read_urdf_chain(path, c.base, c.end); });
        // The file must appear wrapped in single quotes.
        EXPECT_NE(message.find("'" + path.string() + "'"), std::string::npos) << message;
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    }
}

TEST(CustomRobotUrdf, ParserReasonIsPassedOn) {
    // urdfdom's own complaint (here: a link that no joint may name) is part of the message.
    const auto message =
        error_of([] { read_urdf_chain(fixture("missing_link.urdf"), "base_link", "flange"); });
    // Only checks that the parser's text naming link_1 reaches the message.
    EXPECT_NE(message.find("link_1"), std::string::npos) << message;
}

TEST(CustomRobotUrdf, BadNumbersInATextAreRejected) {
    // Builds a URDF text with one revolute joint, putting the given origin and limit attributes in
    // place.
    const auto arm = [](const std::string& origin, const std::string& limit) {
        return "<robot name='r'><link name='base_link'/><link name='flange'/>"
               "<joint name='j' type='revolute'><parent link='base_link'/><child link='flange'/>"
               "<origin xyz='" +
               origin +
               "'/><axis xyz='0 0 1'/>"
               "<limit " +
               limit + " effort='1' velocity='1'/></joint></robot>";
    };
    // A good origin and range give one joint, so each failure below comes from the changed value
    // alone.
    EXPECT_EQ(parse_urdf_chain(arm("0 0 1", "lower='-1' upper='1'"), "base_link", "flange", "text")
                  .joints.size(),
              1u);
    // NaN, an infinite coordinate, a reversed range, a NaN limit and an origin of two values must
    // all be refused.
    for (const auto& [origin, limit] :
         std::vector<std::pair<std::string, std::string>>{{"nan 0 1", "lower='-1' upper='1'"},
                                                          {"0 inf 1", "lower='-1' upper='1'"},
                                                          {"0 0 1", "lower='1' upper='-1'"},
                                                          {"0 0 1", "lower='nan' upper='1'"},
                                                          {"0 0", "lower='-1' upper='1'"}}) {
        SCOPED_TRACE(origin + " / " + limit);
        const auto message =
            error_of([&] { parse_urdf_chain(arm(origin, limit), "base_link", "flange", "text"); });
        // rfind with position 0 only matches at the start, so this checks the message begins with
        // that prefix.
        EXPECT_EQ(message.rfind("cannot load URDF text: ", 0), 0u) << message;
    }
    // Empty text is refused as not a valid description.
    EXPECT_NE(error_of([] {
                  parse_urdf_chain("", "base_link", "flange", "text");
              }).find("not a valid URDF description"),
              std::string::npos);
}

// ------------------------------------------------------------------ the robot

namespace {

using tarvox::Frame;
using tarvox::robots::CustomRobot;

// Column about z (height 0.5), shoulder about y (0.1 higher), elbow about y
// (0.4 ahead); the flange is the elbow's frame.
std::shared_ptr<CustomRobot> three_joint_arm() {
    auto robot = std::make_shared<CustomRobot>(
        std::vector<JointType>{JointType::Revolute, JointType::Revolute, JointType::Revolute});
    // One frame per joint, each applied before that joint turns about its axis.
    robot->link_translations =
        std::vector<Frame>{Frame::from_translation(0, 0, 0.5), Frame::from_translation(0, 0, 0.1),
                           Frame::from_translation(0.4, 0, 0)};
    robot->joint_axes = {{0, 0, 1}, {0, 1, 0}, {0, 1, 0}};
    return robot;
}

// Closed form of the elbow position: the arm's length of 0.4 tilts by q2 about y, which lowers it
// for positive q2, then turns by q1 about z, on top of the height of 0.6. q3 plays no part, since
// the flange is the elbow's frame. For example, q2 = 0 gives (0.4 cos q1, 0.4 sin q1, 0.6).
Eigen::Vector3d elbow(double q1, double q2) {
    return {0.4 * std::cos(q2) * std::cos(q1), 0.4 * std::cos(q2) * std::sin(q1),
            0.6 - 0.4 * std::sin(q2)};
}

}  // namespace

TEST(CustomRobot, ForwardKinematicsFollowsTheDescription) {
    auto robot = three_joint_arm();
    const std::vector<double> q{0.3, -0.7, 1.1};
    EXPECT_TRUE(robot->calculate_tcp(q).translation().isApprox(elbow(0.3, -0.7), 1e-12));

    // Every change of the lists is seen by the next call (no stale cache).
    robot->joint_axes[1] = {0, -1, 0};
    EXPECT_TRUE(robot->calculate_tcp(q).translation().isApprox(elbow(0.3, 0.7), 1e-12));
    // Changing a frame in place must also be seen; the column is now 1.5 high, so z is 1.6 minus
    // the tilt.
    robot->link_translations[0] = Frame::from_translation(0, 0, 1.5);  // in place
    EXPECT_NEAR(robot->calculate_tcp(q).translation().z(), 1.6 - 0.4 * std::sin(0.7), 1e-12);
    // Swapped maps: joint 0 takes dof 1 and joint 1 takes dof 0, so the shoulder about -y turns by
    // 0.3 and raises z to 1.6 + 0.4 sin 0.3.
    robot->map_joints_to_dofs = {1, 0, 2};
    robot->map_dofs_to_joints = {1, 0, 2};
    // The shoulder (axis -y) now takes q[0].
    EXPECT_NEAR(robot->calculate_tcp(q).translation().z(), 1.6 + 0.4 * std::sin(0.3), 1e-12);
}

TEST(CustomRobot, JacobianMatchesAFiniteDifference) {
    // Four joints with a fixed one among them, which takes no dof.
    auto robot = std::make_shared<CustomRobot>(std::vector<JointType>{
        JointType::Revolute, JointType::Fixed, JointType::Prismatic, JointType::Revolute});
    robot->link_translations = std::vector<Frame>{
        Frame::from_translation(0, 0, 0.5), Frame::from_euler(0.1, 0, 0, 0, 0, 1.0),
        Frame::from_translation(0.2, 0, 0), Frame::from_translation(0, 0.1, 0)};
    // The fixed joint's axis is zero, and the prismatic axis (1, 1, 0) is not a unit vector.
    robot->joint_axes = {{0, 0, 1}, {0, 0, 0}, {1, 1, 0}, {1, 0, 0}};
    // Joint 0 takes q[2], joint 2 takes q[0], joint 3 takes q[1], and -1 marks the fixed joint;
    // map_dofs_to_joints is the inverse.
    robot->map_joints_to_dofs = {2, -1, 0, 1};  // a dof order other than the joint order
    robot->map_dofs_to_joints = {2, 3, 0};
    const std::vector<double> q{0.2, -0.4, 0.9}, qd{0.3, -0.2, 0.5};
    const auto twist = robot->calculate_tcp_velocity(q, qd);
    // A central difference along qd, (p(q + h qd) - p(q - h qd)) / 2h, approximates the TCP's
    // linear velocity with error of order h squared.
    const double h = 1e-6;
    std::vector<double> ahead(q), behind(q);
    for (std::size_t i = 0; i < q.size(); ++i) {
        ahead[i] += h * qd[i];
        behind[i] -= h * qd[i];
    }
    const Eigen::Vector3d v =
        (robot->calculate_tcp(ahead).translation() - robot->calculate_tcp(behind).translation()) /
        (2 * h);
    EXPECT_TRUE(twist.linear().isApprox(v, 1e-6))
        << twist.linear().transpose() << " / " << v.transpose();
    // Types are listed in dof order: dof 0 is joint 2, dof 1 is joint 3 and dof 2 is joint 0.
    EXPECT_EQ(
        robot->get_joint_types(),
        (std::vector<JointType>{JointType::Prismatic, JointType::Revolute, JointType::Revolute}));
    // Four joints give five frames.
    EXPECT_EQ(robot->calculate_link_frames(q).size(), 5u);
}

TEST(CustomRobot, CloneIsIndependent) {
    auto robot = three_joint_arm();
    robot->set_child(three_joint_arm());
    // The clone must come back as a CustomRobot with its own copy of the child, not a shared
    // pointer.
    auto copy = std::dynamic_pointer_cast<CustomRobot>(robot->clone());
    ASSERT_TRUE(copy);
    ASSERT_TRUE(copy->child);
    EXPECT_NE(copy->child, robot->child);
    // Changing the original after cloning must leave the copy's flange at 0.4 along x.
    robot->link_translations[2] = Frame::from_translation(1.0, 0, 0);
    const std::vector<double> q{0, 0, 0};
    EXPECT_NEAR(copy->calculate_tcp(q).translation().x(), 0.4, 1e-12);
    EXPECT_NEAR(robot->calculate_tcp(q).translation().x(), 1.0, 1e-12);
}

TEST(CustomRobot, ChildrenMayNotLoop) {
    auto a = three_joint_arm(), b = three_joint_arm();
    // set_child refuses a robot as its own child and a chain that would lead back to itself, and a
    // refused call leaves the child unset.
    EXPECT_THROW(a->set_child(a), tarvox::TarvoxError);
    a->set_child(b);
    EXPECT_THROW(b->set_child(a), tarvox::TarvoxError);
    EXPECT_EQ(b->child, nullptr);
    // A loop made behind the setter's back is still caught where children are walked.
    b->child = a;
    EXPECT_THROW(a->check_children(), tarvox::TarvoxError);
    EXPECT_THROW(a->clone(), tarvox::TarvoxError);
    nlohmann::json json;
    EXPECT_THROW(a->to_json(json), tarvox::TarvoxError);
    // Two shared_ptrs pointing at each other would never be freed.
    b->child = nullptr;  // break the loop, so that both can be freed
    // With the loop broken, to_json writes the child's model, three joint names and the TCP as 16
    // numbers.
    a->to_json(json);
    EXPECT_EQ(json["child"]["model"], "CustomRobot");
    EXPECT_EQ(json["joint_names"].size(), 3u);
    EXPECT_EQ(json["tcp"].size(), 16u);
}

TEST(CustomRobot, EmptyJointListIsAnError) {
    // A robot needs at least one joint.
    EXPECT_THROW(CustomRobot(std::vector<JointType>{}), tarvox::TarvoxError);
}

TEST(CustomRobot, OnlyFixedJoints) {
    auto robot =
        std::make_shared<CustomRobot>(std::vector<JointType>{JointType::Fixed, JointType::Fixed});
    robot->link_translations =
        std::vector<Frame>{Frame::from_translation(0, 0, 1), Frame::from_translation(1, 0, 0)};
    EXPECT_EQ(robot->degrees_of_freedom, 0u);
    // With no dofs, the TCP is the sum of the fixed translations, (1, 0, 1).
    EXPECT_TRUE(robot->calculate_tcp({}).translation().isApprox(Eigen::Vector3d(1, 0, 1)));
    // With nothing to move, IK succeeds only at that one pose and fails anywhere else.
    EXPECT_TRUE(
        robot->inverse_kinematics(Frame::from_translation(1, 0, 1), std::nullopt).has_value());
    EXPECT_FALSE(
        robot->inverse_kinematics(Frame::from_translation(2, 0, 1), std::nullopt).has_value());
}

TEST(CustomRobot, LoadedFromUrdf) {
    const auto robot = CustomRobot::load_from_urdf_file(fixture("three_joint_arm.urdf"));
    EXPECT_EQ(robot->model, "three_joint_arm");
    EXPECT_EQ(robot->degrees_of_freedom, 3u);
    EXPECT_EQ(robot->number_joints, 4u);
    // The fixed flange joint maps to -1 and takes no dof.
    EXPECT_EQ(robot->map_joints_to_dofs, (std::vector<std::int32_t>{0, 1, 2, -1}));
    const std::vector<double> q{0.3, -0.7, 1.1};
    const Frame tcp = robot->calculate_tcp(q);
    // The flange lies 0.3 ahead of the elbow, turned by q1 about z and by q2 + q3 = 0.4 about y.
    const Eigen::Vector3d expected =
        elbow(0.3, -0.7) + Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitZ()) *
                               Eigen::AngleAxisd(0.4, Eigen::Vector3d::UnitY()) *
                               Eigen::Vector3d(0.3, 0, 0);
    EXPECT_TRUE(tcp.translation().isApprox(expected, 1e-12)) << tcp.translation().transpose();
    // IK is seeded near the known q; only the TCP position is checked, within 1e-6, not the joint
    // values.
    const auto solution = robot->inverse_kinematics(tcp, std::vector<double>{0.25, -0.6, 1.0});
    ASSERT_TRUE(solution.has_value());
    EXPECT_LT(robot->calculate_tcp(*solution).translational_distance(tcp), 1e-6);
}
