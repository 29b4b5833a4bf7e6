// Forward and inverse kinematics of serial chains, on hand-built chains and on
// every catalogue arm.

#include <gtest/gtest.h>

#include "error_message.hpp"

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "robots/catalogue_data.hpp"
#include "tarvox/base/error.hpp"
#include "tarvox/kinematics/kinematics.hpp"
#include "tarvox/robots/catalogue.hpp"

namespace {

using Eigen::Vector3d;
using tarvox::Frame;
using tarvox::JointType;
using tarvox::TarvoxError;
using tarvox::kinematics::Chain;
using tarvox::kinematics::Joint;
using tarvox::kinematics::Solver;
using tarvox::robots::ModelData;
using Family = Solver::Family;

constexpr double kPi = std::numbers::pi;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Every arm the catalogue knows: the 43 single arms and the two YuMi arms.
std::vector<std::pair<std::string, const ModelData*>> all_arms() {
    std::vector<std::pair<std::string, const ModelData*>> arms;
    for (const auto& n : tarvox::robots::catalogue_names())
        arms.emplace_back(n, &tarvox::robots::catalogue_model(n));
    // The YuMi arms are not catalogue names; they come from yumi_arm under ".left"/".right" names,
    // which raw_arm maps back to the raw JSON.
    arms.emplace_back("ABBYuMiIRB14000.left", &tarvox::robots::yumi_arm(true));
    arms.emplace_back("ABBYuMiIRB14000.right", &tarvox::robots::yumi_arm(false));
    return arms;
}

// Each joint is drawn uniformly between its limits. The vector's length follows min_position, not
// the chain.
std::vector<double> random_position(const ModelData& m, std::mt19937_64& rng) {
    std::vector<double> q(m.min_position.size());
    for (std::size_t i = 0; i < q.size(); ++i)
        q[i] = std::uniform_real_distribution<double>(m.min_position[i], m.max_position[i])(rng);
    return q;
}

template <class F>
std::string kinematics_error(F&& call) {
    // tarvox_error_message returns an empty string when the call throws nothing or something else,
    // so callers check for a non-empty message.
    return tarvox_error_message("kinematics", call);
}

// Builds a joint whose origin is a translation plus roll-pitch-yaw angles; every other Joint field
// keeps its default.
Joint joint(JointType type, Vector3d xyz, Vector3d axis, Vector3d rpy = Vector3d::Zero()) {
    Joint j;
    j.name = "j";
    j.type = type;
    j.origin = Frame::from_euler(xyz.x(), xyz.y(), xyz.z(), rpy.x(), rpy.y(), rpy.z());
    j.axis = axis;
    return j;
}

// --------------------------------------------------------------- an independent FK
// Composes the transforms of the model data text with Eigen's own transform
// types, without the chain code: T = prod Translation(xyz) RPY(rpy) AngleAxis(q, axis).
Eigen::Isometry3d rpy_pose(const nlohmann::json& xyz, const nlohmann::json& rpy) {
    // translate and rotate post-multiply, giving T(xyz)·Rz·Ry·Rx: the fixed-axis roll-pitch-yaw
    // order that from_euler is tested for.
    Eigen::Isometry3d t = Eigen::Isometry3d::Identity();
    t.translate(Vector3d(xyz[0].get<double>(), xyz[1].get<double>(), xyz[2].get<double>()));
    t.rotate(Eigen::AngleAxisd(rpy[2].get<double>(), Vector3d::UnitZ()));
    t.rotate(Eigen::AngleAxisd(rpy[1].get<double>(), Vector3d::UnitY()));
    t.rotate(Eigen::AngleAxisd(rpy[0].get<double>(), Vector3d::UnitX()));
    return t;
}

const nlohmann::json& raw_data() {
    static const nlohmann::json data =
        nlohmann::json::parse(tarvox::robots::detail::catalogue_json);
    return data;
}

const nlohmann::json& raw_arm(const std::string& name) {
    if (name == "ABBYuMiIRB14000.left")
        return raw_data().at("ABBYuMiIRB14000").at("arms").at("left");
    if (name == "ABBYuMiIRB14000.right")
        return raw_data().at("ABBYuMiIRB14000").at("arms").at("right");
    return raw_data().at(name);
}

// Every joint is applied as a rotation of one q value about its normalised axis, after its origin.
// q.at throws if q has fewer values than there are joints.
Eigen::Isometry3d independent_fk(const nlohmann::json& arm, const std::vector<double>& q) {
    Eigen::Isometry3d t = Eigen::Isometry3d::Identity();
    std::size_t k = 0;
    for (const auto& j : arm.at("joints")) {
        t = t * rpy_pose(j.at("origin_xyz"), j.at("origin_rpy"));
        const Vector3d axis(j["axis"][0].get<double>(), j["axis"][1].get<double>(),
                            j["axis"][2].get<double>());
        t.rotate(Eigen::AngleAxisd(q.at(k++), axis.normalized()));
    }
    return t * rpy_pose(arm.at("flange").at("origin_xyz"), arm.at("flange").at("origin_rpy"));
}

void expect_near(const Frame& f, const Eigen::Isometry3d& g, double tol, const std::string& what) {
    // Translations are compared by distance, rotations by the largest absolute entry difference.
    EXPECT_LT((f.translation() - g.translation()).norm(), tol) << what;
    EXPECT_LT((f.linear() - g.linear()).cwiseAbs().maxCoeff(), tol) << what;
}

// ============================================================ Chain

TEST(KinematicsChain, ForwardOfAHandBuiltChainWithEveryJointType) {
    Chain c;
    c.joints = {joint(JointType::Revolute, {0, 0, 1}, {0, 0, 1}),
                joint(JointType::Fixed, {1, 0, 0}, {0, 0, 0}),  // a fixed joint may have any axis
                joint(JointType::Prismatic, {0, 0, 0}, {0, 0, 2}),  // axes need not be unit
                joint(JointType::Continuous, {0.5, 0, 0}, {1, 0, 0})};
    c.flange = Frame::from_translation(0, 0, 0.1);
    // The fixed joint takes no value, so four joints give three degrees of freedom.
    EXPECT_EQ(c.degrees_of_freedom(), 3u);
    EXPECT_NO_THROW(c.validate());

    // q1 = 90 deg turns the arm to +y; the slider rises 0.3; the last joint rolls
    // the flange offset (0, 0, 0.1) about the arm's direction (+y in base).
    const Frame f = c.forward({kPi / 2, 0.3, kPi / 2});
    // Trace: Rz(90°) at (0,0,1); the fixed offset (1,0,0) becomes (0,1,0), giving (0,1,1). The
    // slide along the normalised axis adds 0.3, giving (0,1,1.3). Offset (0.5,0,0) becomes
    // (0,0.5,0), giving (0,1.5,1.3). Rx(90°) sends the flange's (0,0,0.1) to (0,-0.1,0), which Rz
    // turns into (0.1,0,0). Total: (0.1,1.5,1.3).
    EXPECT_TRUE(f.translation().isApprox(Vector3d(0.1, 1.5, 1.3), 1e-12))
        << f.translation().transpose();
    const Eigen::Matrix3d expected = (Eigen::AngleAxisd(kPi / 2, Vector3d::UnitZ()) *
                                      Eigen::AngleAxisd(kPi / 2, Vector3d::UnitX()))
                                         .toRotationMatrix();
    EXPECT_TRUE(f.linear().isApprox(expected, 1e-12));

    const auto frames = c.joint_frames({kPi / 2, 0.3, kPi / 2});
    // There is one frame per joint plus the flange. Each joint frame already includes that joint's
    // motion, as the slider's 0.3 in frames[2] shows.
    ASSERT_EQ(frames.size(), c.joints.size() + 1);
    EXPECT_TRUE(frames[0].translation().isApprox(Vector3d(0, 0, 1), 1e-12));
    EXPECT_TRUE(frames[1].translation().isApprox(Vector3d(0, 1, 1), 1e-12));
    EXPECT_TRUE(frames[2].translation().isApprox(Vector3d(0, 1, 1.3), 1e-12));
    EXPECT_TRUE(frames.back().isApprox(f, 1e-12));
}

TEST(KinematicsChain, RefusesUnusableChainsAndPositions) {
    Chain good;
    good.joints = {joint(JointType::Revolute, {0, 0, 1}, {0, 0, 1}),
                   joint(JointType::Revolute, {1, 0, 0}, {0, 1, 0})};
    struct Case {
        const char* what;
        std::function<void()> call;
    };
    // Each case corrupts one field of a two-joint chain or passes a bad position to validate,
    // forward, joint_frames, jacobian or the Solver constructor. Each must throw a kinematics
    // error.
    const std::vector<Case> cases = {
        {"zero axis",
         [&] {
             Chain c = good;
             c.joints[1].axis.setZero();
             c.validate();
         }},
        {"zero axis in forward",
         [&] {
             Chain c = good;
             c.joints[1].axis.setZero();
             c.forward({0, 0});
         }},
        {"zero axis in solver",
         [&] {
             Chain c = good;
             c.joints[0].axis.setZero();
             Solver s(c);
         }},
        {"NaN axis",
         [&] {
             Chain c = good;
             c.joints[0].axis.x() = kNaN;
             c.validate();
         }},
        {"NaN origin",
         [&] {
             Chain c = good;
             c.joints[1].origin.translation().x() = kNaN;
             c.validate();
         }},
        {"NaN origin in forward",
         [&] {
             Chain c = good;
             c.joints[1].origin.translation().x() = kNaN;
             c.forward({0, 0});
         }},
        {"sheared origin",
         [&] {
             Chain c = good;
             // One off-diagonal entry makes the rotation part non-orthonormal, which a rigid joint
             // frame cannot be.
             c.joints[0].origin.matrix()(0, 1) = 0.5;
             c.validate();
         }},
        {"NaN flange",
         [&] {
             Chain c = good;
             c.flange.translation().z() = kNaN;
             Solver s(c);
         }},
        {"short position", [&] { good.forward({0}); }},
        {"long position",
         [&] {
             // Three values for a two-joint chain is refused just as one value is.
             good.joint_frames({0, 0, 0});
         }},
        {"NaN position",
         [&] {
             good.forward({0, kNaN});
         }},
        {"infinite position",
         [&] {
             good.jacobian({INFINITY, 0});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(kinematics_error(c.call).empty());
    }
}

TEST(KinematicsChain, FlangeAtZeroMatchesTheModelNotes) {
    // Flange position and z-axis at q = 0 as the model data's notes report them.
    struct Case {
        const char* name;
        Vector3d p, z;
    };
    // For the UR arms the flange z-axis at zero points along -y.
    const Vector3d X(1, 0, 0), Z(0, 0, 1), down(0, 0, -1), ur(0, -1, 0);
    const Case cases[] = {
        {"ABBGoFaCRB1500010", {0.888, 0.0, 1.297}, X},
        {"ABBIRB1200590", {0.533, 0.0, 0.8891}, X},
        {"ABBIRB1200770", {0.433, 0.0, 0.7911}, X},
        {"ABBIRB1300714", {0.915, 0.0, 1.159}, X},
        {"ABBIRB130010115", {0.665, 0.0, 1.159}, X},
        {"ABBIRB1600612", {0.815, 0.0, 0.9615}, X},
        {"ABBIRB260012185", {1.03, 0.0, 1.46}, X},
        {"ABBIRB460060205", {1.27, 0.0, 1.57}, X},
        {"ABBIRB5720125300", {2.0425, 0.0, 1.99}, X},
        {"ABBIRB6640185280", {1.912, 0.0, 2.055}, X},
        {"ABBIRB6700150320", {2.1125, 0.0, 2.26}, X},
        {"ABBIRB6700155285", {1.9125, 0.0, 2.105}, X},
        {"ABBIRB6740240320", {2.1125, 0.0, 2.26}, X},
        {"DoosanP3020", {0.0, 0.2079, 2.4243}, Z},
        {"FanucCRX30iA", {0.93, -0.185, 1.32}, X},
        {"FanucLR10iA10", {0.62, 0.0, 0.995}, X},
        {"FanucLRMate200iD7L", {0.55, 0.0, 0.805}, X},
        {"FanucM20iB25", {1.04, 0.0, 1.675}, X},
        {"FanucM20iD25", {1.055, 0.0, 1.48}, X},
        {"FanucM710iC45M", {1.62, 0.0, 1.885}, X},
        {"FanucM710iC50", {1.341, 0.0, 1.605}, X},
        {"FanucM710iD50M", {1.62, 0.0, 1.885}, X},
        {"FlexivRizon4", {0.096, -0.113, 1.255}, X},
        {"FlexivRizon4S", {0.139, -0.113, 1.255}, X},
        {"FlexivRizon10", {0.096, -0.113, 1.405}, X},
        {"FlexivRizon10S", {0.139, -0.113, 1.405}, X},
        {"FrankaPanda", {0.088, 0.0, 0.926}, down},
        {"KinovaGen37DoF", {0.0, -0.0249, 1.1874}, Z},
        {"KukaIiwa7", {0.0, 0.0, 1.266}, Z},
        {"KukaKR6R700sixx", {0.785, 0.0, 0.435}, X},
        {"KukaKR70R2100", {2.285, 0.0, 0.625}, X},
        {"MecademicMeca500", {0.19, 0.0, 0.308}, X},
        {"UfactoryXArm7", {0.206, 0.0, 0.1205}, down},
        {"UniversalUR5e", {-0.8172, -0.2329, 0.0628}, ur},
        {"UniversalUR10", {-1.1843, -0.2561, 0.0116}, ur},
        {"UniversalUR10e", {-1.1843, -0.2907, 0.0609}, ur},
        {"UniversalUR20", {-1.5907, -0.3553, 0.077}, ur},
        {"YaskawaGP12", {0.895, 0.0, 1.264}, X},
        {"YaskawaGP50", {1.345, 0.0, 1.62}, X},
        {"YaskawaGP180", {1.775, 0.0, 2.1}, X},
        {"YaskawaGP180120", {2.14, 0.0, 2.1}, X},
        {"YaskawaHC10", {0.0, 0.162, 0.345}, down},
        {"YaskawaHC20", {1.08, 0.0, 1.2}, X},
    };
    // The count of 43 makes an arm left out of the table show up as a failure.
    ASSERT_EQ(std::size(cases), 43u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ModelData& m = tarvox::robots::catalogue_model(c.name);
        const Frame f = m.chain.forward(std::vector<double>(m.chain.degrees_of_freedom(), 0.0));
        EXPECT_LT((f.translation() - c.p).norm(), 1e-4) << f.translation().transpose();
        // Positions get 1e-4 for the rounding of the listed figures; the axis direction is held to
        // 1e-9.
        EXPECT_LT((f.linear().col(2) - c.z).norm(), 1e-9) << f.linear().col(2).transpose();
    }
    // YuMi: in the robot's base frame (mount included), given to 4 decimals.
    const struct {
        bool left;
        Vector3d p, z;
    } yumi[] = {{true, {0.5686, -0.005, 0.4136}, {0.5716, -0.617, -0.541}},
                {false, {0.5685, 0.0059, 0.4146}, {0.5713, 0.6198, -0.5381}}};
    for (const auto& c : yumi) {
        const ModelData& m = tarvox::robots::yumi_arm(c.left);
        // The mount places the seven-joint chain in the robot's base frame.
        const Frame f = m.mount * m.chain.forward(std::vector<double>(7, 0.0));
        EXPECT_LT((f.translation() - c.p).norm(), 2e-4) << f.translation().transpose();
        EXPECT_LT((f.linear().col(2) - c.z).norm(), 2e-3) << f.linear().col(2).transpose();
    }
}

TEST(KinematicsChain, StretchedPosesMatchHandNumbers) {
    struct Case {
        const char* name;
        std::vector<double> q;
        Vector3d p, z;
    };
    const Case cases[] = {
        // KUKA: A2 = -90 deg puts the upper arm vertical; the forearm and wrist
        // (0.035 up, 0.365 + 0.08 along) then point straight up.
        {"KukaKR6R700sixx",
         {0, -kPi / 2, 0, 0, 0, 0},
         {0.025 - 0.035, 0, 0.4 + 0.315 + 0.445},
         {0, 0, 1}},
        // ABB: q2 = 90 deg lays the upper arm (0.448) forward; forearm and wrist
        // (0.042 forward, 0.451 + 0.082 down) hang below.
        {"ABBIRB1200590", {0, kPi / 2, 0, 0, 0, 0}, {0.448 + 0.042, 0, 0.3991 - 0.533}, {0, 0, -1}},
        // UR: q2 = -90 deg raises the arm straight up; the lateral offsets stay.
        {"UniversalUR5e",
         {0, -kPi / 2, 0, 0, 0, 0},
         {-0.0997, -0.1333 - 0.0996, 0.1625 + 0.425 + 0.3922},
         {0, -1, 0}},
        // Franka: joint 2 at 90 deg lays the whole arm forward: the zero pose's
        // shoulder-to-flange vector (0.088, 0, 0.593) turns into (0.593, 0, -0.088).
        {"FrankaPanda", {0, kPi / 2, 0, 0, 0, 0, 0}, {0.593, 0, 0.333 - 0.088}, {-1, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ModelData& m = tarvox::robots::catalogue_model(c.name);
        const Frame f = m.chain.forward(c.q);
        // Hand-summed link lengths are exact, so these poses are held to 1e-9.
        EXPECT_LT((f.translation() - c.p).norm(), 1e-9) << f.translation().transpose();
        EXPECT_LT((f.linear().col(2) - c.z).norm(), 1e-9) << f.linear().col(2).transpose();
    }
}

TEST(KinematicsChain, ForwardAgreesWithAnIndependentComposition) {
    // A fixed seed makes the 20 positions per arm repeatable. Agreement to 1e-12 with
    // independent_fk checks the origin and axis conventions.
    std::mt19937_64 rng(3);
    for (const auto& [name, m] : all_arms()) {
        SCOPED_TRACE(name);
        const auto& raw = raw_arm(name);
        for (int i = 0; i < 20; ++i) {
            const auto q = random_position(*m, rng);
            const Frame f = m->chain.forward(q);
            expect_near(f, independent_fk(raw, q), 1e-12, "forward");
            const auto frames = m->chain.joint_frames(q);
            ASSERT_EQ(frames.size(), m->chain.joints.size() + 1);
            EXPECT_TRUE(frames.back().isApprox(f, 1e-12));
        }
    }
}

TEST(KinematicsChain, JacobianMatchesFiniteDifferences) {
    std::mt19937_64 rng(4);
    std::vector<std::pair<std::string, const ModelData*>> arms = all_arms();
    // A chain with a prismatic and a fixed joint as well.
    ModelData slider;
    // The prismatic axis (1, 0, 1) is not unit length, and a fixed joint sits between moving ones.
    // The Jacobian must therefore give 3 columns for 4 joints.
    slider.chain.joints = {joint(JointType::Revolute, {0, 0, 0.3}, {0, 0, 1}),
                           joint(JointType::Prismatic, {0.2, 0, 0}, {1, 0, 1}, {0.3, 0, 0}),
                           joint(JointType::Fixed, {0, 0.1, 0}, {0, 0, 1}, {0, 0.4, 0}),
                           joint(JointType::Revolute, {0, 0, 0.2}, {0, 1, 0})};
    slider.chain.flange = Frame::from_euler(0.1, 0, 0.05, 0, 0, 0.7);
    slider.min_position = {-3, -0.5, -3};
    slider.max_position = {3, 0.5, 3};
    arms.emplace_back("slider", &slider);
    // Central differences err by about h² ≈ 1e-12 times the third derivative, far below the 1e-7
    // tolerance.
    const double h = 1e-6;
    for (const auto& [name, m] : arms) {
        SCOPED_TRACE(name);
        for (int i = 0; i < 5; ++i) {
            const auto q = random_position(*m, rng);
            const Eigen::MatrixXd J = m->chain.jacobian(q);
            ASSERT_EQ(J.rows(), 6);
            ASSERT_EQ(J.cols(), static_cast<Eigen::Index>(q.size()));
            for (std::size_t k = 0; k < q.size(); ++k) {
                auto qp = q, qm = q;
                qp[k] += h;
                qm[k] -= h;
                const Frame fp = m->chain.forward(qp), fm = m->chain.forward(qm);
                const Vector3d v = (fp.translation() - fm.translation()) / (2 * h);
                // fp·fmᵀ is the rotation increment in base coordinates; axis times angle over 2h
                // approximates the angular velocity, so the angular rows are expected in the base
                // frame.
                const Eigen::AngleAxisd d(fp.linear() * fm.linear().transpose());
                const Vector3d w = d.axis() * d.angle() / (2 * h);
                const auto c = static_cast<Eigen::Index>(k);
                EXPECT_LT((J.block<3, 1>(0, c) - v).norm(), 1e-7) << "column " << k;
                EXPECT_LT((J.block<3, 1>(3, c) - w).norm(), 1e-7) << "column " << k;
            }
        }
    }
}

// ============================================================ Solver

// Turns joint i's frame by `angle` about a skew direction and compensates in
// its axis and in the next origin: the same arm with other joint frames.
void reframe(Chain& c, std::size_t i, double angle) {
    const Eigen::Matrix3d turn =
        Eigen::AngleAxisd(angle, Vector3d(1, 2, 3).normalized()).toRotationMatrix();
    // Right-multiplying by turn rotates the joint's own frame. The axis is re-expressed with
    // turnᵀ, so it points the same way in the base.
    c.joints[i].origin.linear() = c.joints[i].origin.linear() * turn;
    c.joints[i].axis = turn.transpose() * c.joints[i].axis;
    Frame undo;
    // undo applies turnᵀ ahead of the next origin, or the flange. Because turn·Rot(turnᵀ·a,
    // q)·turnᵀ = Rot(a, q), forward kinematics stay the same for every q.
    undo.linear() = turn.transpose();
    if (i + 1 < c.joints.size())
        c.joints[i + 1].origin = undo * c.joints[i + 1].origin;
    else
        c.flange = undo * c.flange;
}

TEST(KinematicsSolver, FamilyFollowsTheGeometry) {
    const std::map<std::string, Family> expected = {
        {"ABBGoFaCRB1500010", Family::Numeric},  // wrist axes offset by 80 mm
        {"DoosanP3020", Family::Numeric},        // five joints
        {"FanucCRX30iA", Family::Numeric},       // lateral wrist offset
        {"YaskawaHC10", Family::Numeric},        // lateral wrist offset
        {"FlexivRizon4", Family::Numeric},
        {"FlexivRizon4S", Family::Numeric},
        {"FlexivRizon10", Family::Numeric},
        {"FlexivRizon10S", Family::Numeric},
        {"FrankaPanda", Family::Numeric},
        {"KinovaGen37DoF", Family::Numeric},
        {"KukaIiwa7", Family::Numeric},
        {"UfactoryXArm7", Family::Numeric},
        {"ABBYuMiIRB14000.left", Family::Numeric},
        {"ABBYuMiIRB14000.right", Family::Numeric},
        {"UniversalUR5e", Family::UniversalRobots},
        {"UniversalUR10", Family::UniversalRobots},
        {"UniversalUR10e", Family::UniversalRobots},
        {"UniversalUR20", Family::UniversalRobots},
    };
    for (const auto& [name, m] : all_arms()) {
        const auto it = expected.find(name);
        // Any arm that is not listed must be classified as a spherical wrist.
        const Family want = it == expected.end() ? Family::SphericalWrist : it->second;
        EXPECT_EQ(Solver(m->chain).family(), want) << name;
    }
}

TEST(KinematicsSolver, FamilyIsFoundWhateverTheFramesAndSigns) {
    // The KR 6 re-expressed: the base turned and tilted, joint frames rotated
    // about their own axes, the first axis flipped (with its values): still a
    // spherical wrist, and its solutions still reproduce the target.
    Chain c = tarvox::robots::catalogue_model("KukaKR6R700sixx").chain;
    // Pre-multiplying the first origin moves and tilts the whole arm in the base, so the family
    // must be found from the geometry, not from alignment with the base axes.
    c.joints[0].origin = Frame::from_euler(0.1, -0.2, 0.3, 0.4, -0.3, 1.0) * c.joints[0].origin;
    // Flipping the axis gives the same arm with that joint's sign reversed.
    c.joints[0].axis = -c.joints[0].axis;
    // Joints 1 to 5 are reframed by different angles, from 0.8 to 2.0 rad.
    for (std::size_t i = 1; i < 6; ++i) reframe(c, i, 0.5 + 0.3 * static_cast<double>(i));
    const Solver s(c);
    EXPECT_EQ(s.family(), Family::SphericalWrist);
    const ModelData& m = tarvox::robots::catalogue_model("KukaKR6R700sixx");
    std::mt19937_64 rng(5);
    for (int i = 0; i < 50; ++i) {
        auto q = random_position(m, rng);
        const Frame target = c.forward(q);
        // Targets come from the reframed chain itself, so each one is reachable. The reference is
        // an unrelated random position.
        const auto r = s.inverse(target, random_position(m, rng), m.min_position, m.max_position);
        ASSERT_TRUE(r.has_value());
        EXPECT_LT(c.forward(*r).translational_distance(target), 1e-6);
        EXPECT_LT(c.forward(*r).angular_distance(target), 1e-6);
    }

    // A UR-type arm whose joint frames are rotated is still a UR-type arm; one
    // whose wrist axes 5 and 6 do not meet is not.
    Chain ur = tarvox::robots::catalogue_model("UniversalUR10e").chain;
    // The reframing angles run from 1.1 rad for joint 0 down to 0.1 rad for joint 5.
    for (std::size_t i = 0; i < 6; ++i) reframe(ur, i, 1.1 - 0.2 * static_cast<double>(i));
    EXPECT_EQ(Solver(ur).family(), Family::UniversalRobots);
    const ModelData& m10 = tarvox::robots::catalogue_model("UniversalUR10e");
    for (int i = 0; i < 20; ++i) {
        const Frame target = ur.forward(random_position(m10, rng));
        const auto r = Solver(ur).inverse(target, random_position(m10, rng), m10.min_position,
                                          m10.max_position);
        ASSERT_TRUE(r.has_value());
        EXPECT_LT(ur.forward(*r).translational_distance(target), 1e-6);
    }
    // A 1 cm shift along the last origin's local z is enough to drop the arm to the numeric
    // family.
    ur.joints[5].origin.translation().z() += 0.01;
    EXPECT_EQ(Solver(ur).family(), Family::Numeric);
}

TEST(KinematicsSolver, RoundTripsOnRandomPositionsOfEveryArm) {
    std::mt19937_64 rng(6);
    const int trials = 100;
    for (const auto& [name, m] : all_arms()) {
        SCOPED_TRACE(name);
        const Solver solver(m->chain);
        // Only the closed-form families are held to the nearest-solution check and to solving
        // every trial.
        const bool closed = solver.family() != Family::Numeric;
        int solved = 0;
        for (int i = 0; i < trials; ++i) {
            const auto q = random_position(*m, rng);
            const auto reference = random_position(*m, rng);
            const Frame target = m->chain.forward(q);
            const auto r = solver.inverse(target, reference, m->min_position, m->max_position);
            if (!r) continue;
            ++solved;
            ASSERT_EQ(r->size(), q.size());
            for (std::size_t k = 0; k < q.size(); ++k) {
                EXPECT_GE((*r)[k], m->min_position[k]);
                EXPECT_LE((*r)[k], m->max_position[k]);
            }
            const Frame f = m->chain.forward(*r);
            EXPECT_LE(f.translational_distance(target), Solver::position_tolerance);
            EXPECT_LE(f.angular_distance(target), 2 * Solver::orientation_tolerance);
            if (closed) {
                // q itself is one of the solutions, so the answer is no farther away.
                double dr = 0, dq = 0;
                for (std::size_t k = 0; k < q.size(); ++k) {
                    // Squared joint-space distances from the reference to the answer and to the
                    // original q.
                    dr += std::pow((*r)[k] - reference[k], 2);
                    dq += std::pow(q[k] - reference[k], 2);
                }
                EXPECT_LE(dr, dq + 1e-9);
            }
        }
        // The closed forms enumerate every solution; the numeric solver may
        // rarely give up on a reachable pose (about 1 in 2000 in the benchmark).
        EXPECT_GE(solved, closed ? trials : trials - 2);
    }
}

TEST(KinematicsSolver, ThePositionItselfComesBackWhenGivenAsReference) {
    std::mt19937_64 rng(7);
    for (const auto& [name, m] : all_arms()) {
        SCOPED_TRACE(name);
        const Solver solver(m->chain);
        std::vector<std::vector<double>> positions = {m->default_position};  // often singular
        for (int i = 0; i < 20; ++i) positions.push_back(random_position(*m, rng));
        // Joint 5 at zero lines up axes 4 and 6 of the six-axis arms: only the
        // sum of joints 4 and 6 is defined, the reference decides the split.
        auto wrist = random_position(*m, rng);
        // Clamping 0 into the limits puts joint index 4 at zero, or as near to zero as its limits
        // allow.
        wrist[4] = std::clamp(0.0, m->min_position[4], m->max_position[4]);
        positions.push_back(wrist);
        for (const auto& q : positions) {
            // With q itself as the reference, the answer must be q to 1e-6. This holds even where
            // the split between wrist joints is free.
            const auto r = solver.inverse(m->chain.forward(q), q, m->min_position, m->max_position);
            ASSERT_TRUE(r.has_value());
            for (std::size_t k = 0; k < q.size(); ++k)
                EXPECT_NEAR((*r)[k], q[k], 1e-6) << "joint " << k;
        }
    }
}

TEST(KinematicsSolver, WholeTurnsBringTheAnswerNearTheReference) {
    const ModelData& m = tarvox::robots::catalogue_model("UniversalUR5e");  // +-2 pi on most joints
    const Solver solver(m.chain);
    const std::vector<double> q = {-0.5, -1.2, 1.0, -0.7, 1.1, 0.3};
    auto reference = q;
    // Whole turns on joints 0 and 5 leave the pose unchanged. The test expects these shifted
    // values back, as they are the nearest equivalent to the reference within the limits.
    reference[0] += 2 * kPi;
    reference[5] -= 2 * kPi;
    const auto r = solver.inverse(m.chain.forward(q), reference, m.min_position, m.max_position);
    ASSERT_TRUE(r.has_value());
    for (std::size_t k = 0; k < q.size(); ++k) EXPECT_NEAR((*r)[k], reference[k], 1e-9);

    // With a narrower limit the turn is not allowed and the value stays.
    auto lo = m.min_position, hi = m.max_position;
    // Capping joint 0 at 1.0 rad excludes -0.5 + 2π ≈ 5.78, so the answer falls back to -0.5.
    hi[0] = 1.0;
    const auto s = solver.inverse(m.chain.forward(q), reference, lo, hi);
    ASSERT_TRUE(s.has_value());
    EXPECT_NEAR((*s)[0], q[0], 1e-9);
}

TEST(KinematicsSolver, AtAWristSingularityTheReferenceSplitsTheWristTurn) {
    // Axes 4 and 6 of the KR 6 coincide at q5 = 0: only q4 + q6 = 0.3 is fixed.
    const ModelData& m = tarvox::robots::catalogue_model("KukaKR6R700sixx");
    const Solver solver(m.chain);
    const std::vector<double> q = {0.2, -1.0, 0.5, 0.7, 0.0, -0.4};
    auto reference = q;
    reference[3] = -0.5;
    const auto r = solver.inverse(m.chain.forward(q), reference, m.min_position, m.max_position);
    ASSERT_TRUE(r.has_value());
    // With the reference's joint index 3 at -0.5, the answer keeps it there, and joint index 5
    // takes 0.3 + 0.5 = 0.8.
    const std::vector<double> expected = {0.2, -1.0, 0.5, -0.5, 0.0, 0.8};
    for (std::size_t k = 0; k < 6; ++k) EXPECT_NEAR((*r)[k], expected[k], 1e-6) << "joint " << k;
}

TEST(KinematicsSolver, NothingForUnreachableTargets) {
    std::mt19937_64 rng(8);
    for (const char* name :
         {"KukaKR6R700sixx", "UniversalUR10", "FrankaPanda", "DoosanP3020", "YaskawaHC10"}) {
        SCOPED_TRACE(name);
        const ModelData& m = tarvox::robots::catalogue_model(name);
        const Solver solver(m.chain);
        const auto q = random_position(m, rng);
        // Moving the pose 3·reach + 1 along base x puts it well beyond the arm's stated reach.
        const Frame far = Frame::from_translation(3 * m.reach + 1.0, 0, 0) * m.chain.forward(q);
        EXPECT_FALSE(solver.inverse(far, q, m.min_position, m.max_position).has_value());
        // Reachable in the full range, but not within limits narrowed around
        // another position.
        auto lo = m.min_position, hi = m.max_position;
        const auto elsewhere = m.default_position;
        // Both limits collapse to the default position, so that is the only admissible position.
        for (std::size_t k = 0; k < lo.size(); ++k) lo[k] = hi[k] = elsewhere[k];
        // Arms whose default flange lies within 1 mm of the target are skipped, since the
        // collapsed range might still reach it.
        if (m.chain.forward(elsewhere).translational_distance(m.chain.forward(q)) > 1e-3)
            EXPECT_FALSE(solver.inverse(m.chain.forward(q), q, lo, hi).has_value());
    }
    // The five-joint arm reaches a position, but not every orientation there.
    const ModelData& p3020 = tarvox::robots::catalogue_model("DoosanP3020");
    const std::vector<double> q = {0.3, 0.4, 0.8, 0.2, 0.1};
    // Right-multiplying rolls the reachable pose by 0.5 rad about its own x-axis.
    const Frame tilted = p3020.chain.forward(q) * Frame::from_euler(0, 0, 0, 0.5, 0, 0);
    EXPECT_FALSE(
        Solver(p3020.chain).inverse(tilted, q, p3020.min_position, p3020.max_position).has_value());
}

TEST(KinematicsSolver, RefusesBadInput) {
    const ModelData& m = tarvox::robots::catalogue_model("YaskawaGP12");
    const Solver s(m.chain);
    const Frame target = m.chain.forward(m.default_position);
    const auto q = m.default_position;
    auto with = [](std::vector<double> v, std::size_t i, double x) {
        v[i] = x;
        return v;
    };
    auto short_of = [](std::vector<double> v) {
        v.pop_back();
        return v;
    };
    Frame nan_target = target;
    nan_target.translation().y() = kNaN;
    Frame sheared = target;
    // Scaling the rotation block by 1.5 makes it non-orthonormal.
    sheared.matrix().block<3, 3>(0, 0) *= 1.5;
    Frame mirrored = target;
    // Negating one column gives determinant -1: an orthonormal reflection that no rotation
    // matches.
    mirrored.matrix().col(0) *= -1.0;
    struct Case {
        const char* what;
        std::function<void()> call;
    };
    // Each case breaks one argument of inverse: a reference or limit vector of the wrong length or
    // with a non-finite value, a minimum above its maximum, or a NaN, sheared or mirrored target.
    // Each must throw instead of returning no solution.
    const std::vector<Case> cases = {
        {"short reference",
         [&] { s.inverse(target, short_of(q), m.min_position, m.max_position); }},
        {"long reference",
         [&] {
             auto r = q;
             r.push_back(0);
             s.inverse(target, r, m.min_position, m.max_position);
         }},
        {"NaN reference",
         [&] { s.inverse(target, with(q, 2, kNaN), m.min_position, m.max_position); }},
        {"short minimum", [&] { s.inverse(target, q, short_of(m.min_position), m.max_position); }},
        {"short maximum", [&] { s.inverse(target, q, m.min_position, {}); }},
        {"infinite maximum",
         [&] { s.inverse(target, q, m.min_position, with(m.max_position, 0, INFINITY)); }},
        {"minimum above maximum",
         [&] { s.inverse(target, q, with(m.min_position, 1, 3.0), m.max_position); }},
        {"NaN target", [&] { s.inverse(nan_target, q, m.min_position, m.max_position); }},
        {"sheared target", [&] { s.inverse(sheared, q, m.min_position, m.max_position); }},
        {"mirrored target", [&] { s.inverse(mirrored, q, m.min_position, m.max_position); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(kinematics_error(c.call).empty());
    }
}

TEST(KinematicsSolver, CopiesAnswerAlike) {
    const ModelData& m = tarvox::robots::catalogue_model("FrankaPanda");
    Solver a(m.chain);
    const Solver b(a);
    Solver c(tarvox::robots::catalogue_model("UniversalUR5e").chain);
    // Assignment over a solver of another family must bring across the Franka chain and its
    // numeric family.
    c = a;
    EXPECT_EQ(c.family(), Family::Numeric);
    EXPECT_EQ(c.chain().joints.size(), 7u);
    std::mt19937_64 rng(9);
    const Frame target = m.chain.forward(random_position(m, rng));
    const auto ref = random_position(m, rng);
    const auto ra = a.inverse(target, ref, m.min_position, m.max_position);
    ASSERT_TRUE(ra.has_value());
    // EXPECT_EQ on the optional vectors requires bit-identical answers from the original, the copy
    // and the assigned solver.
    EXPECT_EQ(ra, b.inverse(target, ref, m.min_position, m.max_position));
    EXPECT_EQ(ra, c.inverse(target, ref, m.min_position, m.max_position));  // deterministic too
}

// ============================================================ reach

enum class Measure {
    WristRadius,     // max distance J1 axis -> J5 frame, J2/J3 varied
    FlangeRadius,    // max distance J1 axis -> flange, J2.. varied
    ShoulderFlange,  // max distance J2 frame -> flange, J2.. varied
    ShoulderWrist,   // max distance J2 frame -> J6 frame, J2..J5 varied
};

double measure(const ModelData& m, Measure kind, const std::vector<double>& q) {
    const auto frames = m.chain.joint_frames(q);
    // Joint frames at zero give the first axis in base coordinates: frame 0's rotation times joint
    // 0's normalised axis, passing through frame 0's origin.
    const auto zero = m.chain.joint_frames(std::vector<double>(q.size(), 0.0));
    const Vector3d axis1 = zero[0].linear() * m.chain.joints[0].axis.normalized();
    const Vector3d on1 = zero[0].translation();
    const auto from_axis1 = [&](const Vector3d& x) {
        const Vector3d d = x - on1;
        // Distance to that line: remove the component along the axis, then take the norm.
        return (d - axis1 * axis1.dot(d)).norm();
    };
    // frames[1] belongs to J2, frames[4] to J5, frames[5] to J6, and frames.back() is the flange.
    switch (kind) {
        case Measure::WristRadius:
            return from_axis1(frames[4].translation());
        case Measure::FlangeRadius:
            return from_axis1(frames.back().translation());
        case Measure::ShoulderFlange:
            return (frames.back().translation() - frames[1].translation()).norm();
        case Measure::ShoulderWrist:
            return (frames[5].translation() - frames[1].translation()).norm();
    }
    return 0;
}

// Maximum of the measure over the joints it depends on: random sampling, then
// a pattern search from the best samples.
double max_reach(const ModelData& m, Measure kind) {
    std::vector<std::size_t> vary;
    const std::size_t n = m.min_position.size();
    // WristRadius varies indices 1 and 2, ShoulderWrist indices 1 to 4, and the others every index
    // from 1. Joint 0 stays at zero because turning about axis 1 leaves each measure unchanged.
    const std::size_t last = kind == Measure::WristRadius     ? 3
                             : kind == Measure::ShoulderWrist ? 5
                                                              : n;
    for (std::size_t i = 1; i < last; ++i) vary.push_back(i);
    std::mt19937_64 rng(10);
    std::vector<std::pair<double, std::vector<double>>> samples;
    // A fixed seed over 3000 samples makes the maximum repeatable.
    for (int s = 0; s < 3000; ++s) {
        std::vector<double> q(n, 0.0);
        for (std::size_t i : vary)
            q[i] =
                std::uniform_real_distribution<double>(m.min_position[i], m.max_position[i])(rng);
        samples.emplace_back(measure(m, kind, q), q);
    }
    // Samples are sorted largest first, and the 8 best seed the local search.
    std::sort(samples.begin(), samples.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    double best = 0.0;
    for (int s = 0; s < 8; ++s) {
        auto [value, q] = samples[s];
        // Pattern search: try ±step on each varied joint, clamped to its limits, and keep any gain
        // above 1e-12. Once no move helps, halve the step, going from 0.2 down below 1e-7.
        for (double step = 0.2; step > 1e-7; step *= 0.5) {
            bool improved = true;
            while (improved) {
                improved = false;
                for (std::size_t i : vary)
                    for (double dir : {1.0, -1.0}) {
                        auto t = q;
                        t[i] = std::clamp(t[i] + dir * step, m.min_position[i], m.max_position[i]);
                        const double v = measure(m, kind, t);
                        if (v > value + 1e-12) {
                            value = v;
                            q = t;
                            improved = true;
                        }
                    }
            }
        }
        best = std::max(best, value);
    }
    return best;
}

TEST(KinematicsReach, MaximumReachOfTheChainAgreesWithTheMaker) {
    struct Case {
        const char* name;
        Measure kind;  // the maker's definition of reach
        double chain;  // the reach the model notes computed from the chain
        bool agrees;   // the maker's figure agrees within 2 %
    };
    const auto W = Measure::WristRadius, F = Measure::FlangeRadius, SF = Measure::ShoulderFlange,
               SW = Measure::ShoulderWrist;
    const Case cases[] = {
        {"ABBGoFaCRB1500010", W, 1.5034, true},
        {"ABBIRB1200590", W, 0.9010, true},
        {"ABBIRB1200770", W, 0.7035, true},
        {"ABBIRB1300714", W, 1.4012, true},
        {"ABBIRB130010115", W, 1.1519, true},
        // ABB rounds the IRB 1600's 1.225 m wrist-centre reach to "1.2" (+2.1 %).
        {"ABBIRB1600612", W, 1.2250, false},
        {"ABBIRB260012185", W, 1.8533, true},
        {"ABBIRB460060205", W, 2.0508, true},
        {"ABBIRB5720125300", W, 2.9954, true},
        {"ABBIRB6640185280", W, 2.7974, true},
        {"ABBIRB6700150320", W, 3.2001, true},
        {"ABBIRB6700155285", W, 2.8475, true},
        {"ABBIRB6740240320", W, 3.2001, true},
        {"DoosanP3020", SF, 2.0302, true},
        {"FanucCRX30iA", SF, 1.8982, true},
        {"FanucLR10iA10", W, 1.1012, true},
        {"FanucLRMate200iD7L", W, 0.9115, true},
        {"FanucM20iB25", W, 1.8533, true},
        {"FanucM20iD25", W, 1.8306, true},
        {"FanucM710iC45M", W, 2.6061, true},
        {"FanucM710iC50", W, 2.0501, true},
        {"FanucM710iD50M", W, 2.6061, true},
        {"FlexivRizon4", SW, 0.7913, true},
        {"FlexivRizon4S", SW, 0.7913, true},
        // Flexiv's kinematics file does not reproduce the marketed 1.2 m (-27 %, unresolved).
        {"FlexivRizon10", SW, 0.8708, false},
        {"FlexivRizon10S", SW, 0.8708, false},
        {"FrankaPanda", SF, 0.8579, true},
        {"KinovaGen37DoF", SF, 0.9028, true},
        {"KukaIiwa7", SW, 0.8000, true},
        {"KukaKR6R700sixx", W, 0.7067, true},
        {"KukaKR70R2100", W, 2.1012, true},
        {"MecademicMeca500", F, 0.3309, true},
        // UFACTORY's 0.70 m lies between the wrist point (0.649 m) and the flange (0.772 m).
        {"UfactoryXArm7", SW, 0.6488, false},
        // UR's published reach is no single geometric measure (see the UR check below).
        {"UniversalUR5e", SF, 0.9689, false},
        {"UniversalUR10", SF, 1.3435, false},
        {"UniversalUR10e", SF, 1.3642, false},
        {"UniversalUR20", SF, 1.8251, false},
        {"YaskawaGP12", W, 1.4395, true},
        {"YaskawaGP50", W, 2.0613, true},
        {"YaskawaGP180", W, 2.7020, true},
        {"YaskawaGP180120", W, 3.0589, true},
        {"YaskawaHC10", W, 1.2109, true},
        {"YaskawaHC20", W, 1.7000, true},
    };
    ASSERT_EQ(std::size(cases), 43u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ModelData& m = tarvox::robots::catalogue_model(c.name);
        const double reach = max_reach(m, c.kind);
        // The sampled maximum must match the chain figure within 0.3 %. Where agrees is set, it
        // must also match the maker's published reach within 2 %.
        EXPECT_NEAR(reach, c.chain, 0.003 * c.chain);
        if (c.agrees) EXPECT_NEAR(reach, m.reach, 0.02 * m.reach) << "maker's reach " << m.reach;
    }
    // For the UR10, UR10e and UR20 UR's figure is a2 + a3 + d5.
    for (const char* name : {"UniversalUR10", "UniversalUR10e", "UniversalUR20"}) {
        const ModelData& m = tarvox::robots::catalogue_model(name);
        const auto& j = m.chain.joints;
        // From the chain: the length of joint index 2's origin offset, |x| of index 3's, and the
        // length of index 4's.
        const double sum = j[2].origin.translation().norm() +
                           std::abs(j[3].origin.translation().x()) +
                           j[4].origin.translation().norm();
        EXPECT_NEAR(sum, m.reach, 0.005 * m.reach) << name;
    }
}

}  // namespace
