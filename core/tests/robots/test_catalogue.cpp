// The model catalogue against the model data it is read from.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "robots/catalogue_data.hpp"
#include "tarvox/base/error.hpp"
#include "tarvox/robots/catalogue.hpp"

namespace {

using tarvox::JointType;
using tarvox::robots::CollisionCapsule;
using tarvox::robots::ModelData;
using json = nlohmann::ordered_json;

// Continuous joints are expected to get a range of exactly one full turn either way, whatever
// lower and upper the data holds.
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// The embedded text is parsed once, on the first call, and the same object is returned after that;
// ordered_json keeps the keys in the text's order, which the names test compares against.
const json& raw_data() {
    static const json data = json::parse(tarvox::robots::detail::catalogue_json);
    return data;
}

// Checks one arm's data against its raw entry (joints, flange, link radii) and
// the rules of core/data/LIMITS.md.
void expect_arm_matches(const ModelData& m, const json& raw) {
    // ASSERT rather than EXPECT: a helper returns on a failed ASSERT, so the loop below never
    // indexes past the shorter list.
    const auto& joints = raw.at("joints");
    ASSERT_EQ(m.chain.joints.size(), joints.size());
    const std::size_t n = joints.size();
    // Checked apart from the joint count, so the data's own "dof" field must agree with the chain
    // built from it.
    EXPECT_EQ(m.chain.degrees_of_freedom(), raw.at("dof").get<std::size_t>());
    // Every per-joint vector must hold n entries before the loop reads index i from each of them.
    for (const auto* v : {&m.min_position, &m.max_position, &m.max_velocity, &m.max_acceleration,
                          &m.max_jerk, &m.default_position})
        ASSERT_EQ(v->size(), n);
    for (std::size_t i = 0; i < n; ++i) {
        // Joints are numbered from 1 in the trace, not from 0.
        SCOPED_TRACE("joint " + std::to_string(i + 1));
        const auto& j = joints[i];
        const auto& k = m.chain.joints[i];
        EXPECT_EQ(k.name, j.at("name").get<std::string>());
        const std::string type = j.at("type").get<std::string>();
        // Any type other than "continuous" is expected to read as Revolute, so every catalogue arm
        // may hold only these two kinds of joint.
        EXPECT_EQ(k.type, type == "continuous" ? JointType::Continuous : JointType::Revolute);
        for (int a = 0; a < 3; ++a) {
            // Exact equality: the data's origin and axis values must be carried into the chain
            // unchanged, not recomputed.
            EXPECT_EQ(k.origin.translation()[a], j["origin_xyz"][a].get<double>());
            EXPECT_EQ(k.axis[a], j["axis"][a].get<double>());
        }
        // A continuous joint's range is fixed; any other joint takes lower and upper from the data
        // as they stand.
        if (type == "continuous") {
            EXPECT_EQ(m.min_position[i], -kTwoPi);
            EXPECT_EQ(m.max_position[i], kTwoPi);
        } else {
            EXPECT_EQ(m.min_position[i], j.at("lower").get<double>());
            EXPECT_EQ(m.max_position[i], j.at("upper").get<double>());
        }
        const double v = j.at("max_velocity").get<double>();
        EXPECT_EQ(m.max_velocity[i], v);
        // When the data holds null, the expected limit is four times the velocity limit: v = 2
        // gives 8. EXPECT_DOUBLE_EQ allows for rounding in that product.
        const double a =
            j["max_acceleration"].is_null() ? 4.0 * v : j["max_acceleration"].get<double>();
        EXPECT_DOUBLE_EQ(m.max_acceleration[i], a);
        // A null jerk defaults to 25 times the acceleration, which may itself be derived: v = 2
        // with both null gives 8 and then 200.
        EXPECT_DOUBLE_EQ(m.max_jerk[i],
                         j["max_jerk"].is_null() ? 25.0 * a : j["max_jerk"].get<double>());
        // Default position: zero where the range holds it, else the middle of the range.
        const double lo = m.min_position[i], hi = m.max_position[i];
        // For example, a range of -1 to 2 holds zero and gives 0, while -3.0718 to -0.0698
        // excludes it and gives the middle, -1.5708. The two checks after this confirm that the
        // default lies within the range.
        EXPECT_EQ(m.default_position[i], lo <= 0.0 && 0.0 <= hi ? 0.0 : 0.5 * (lo + hi));
        EXPECT_GE(m.default_position[i], lo);
        EXPECT_LE(m.default_position[i], hi);
    }
    // The collision geometry, where the data has it: piece by piece.
    ASSERT_EQ(m.collision.has_value(), raw.contains("collision"));
    // Pieces are checked only when the data has collision geometry, which the line above ties to
    // the model's own.
    if (m.collision) {
        const auto& bodies = raw.at("collision").at("bodies");
        // Each body holds its own list of pieces, and the bodies keep the data's order.
        ASSERT_EQ(m.collision->bodies.size(), bodies.size());
        for (std::size_t i = 0; i < bodies.size(); ++i) {
            ASSERT_EQ(m.collision->bodies[i].size(), bodies[i].size());
            for (std::size_t k = 0; k < bodies[i].size(); ++k) {
                const json& piece = bodies[i][k];
                // A piece with "vertices" must read as a Convex; any other piece must read as a
                // capsule.
                if (piece.contains("vertices")) {
                    // get_if gives null when the variant holds the other kind, and the ASSERT
                    // stops before that null is dereferenced.
                    const auto* c = std::get_if<tarvox::Convex>(&m.collision->bodies[i][k]);
                    ASSERT_TRUE(c);
                    ASSERT_EQ(c->vertices.size(), piece["vertices"].size());
                    for (std::size_t v = 0; v < c->vertices.size(); ++v)
                        for (int a = 0; a < 3; ++a)
                            EXPECT_EQ(c->vertices[v][a], piece["vertices"][v][a].get<double>());
                    // Triangles are triples of vertex indices, compared index by index.
                    ASSERT_EQ(c->triangles.size(), piece["triangles"].size());
                    for (std::size_t t = 0; t < c->triangles.size(); ++t)
                        for (int a = 0; a < 3; ++a)
                            EXPECT_EQ(c->triangles[t][a],
                                      piece["triangles"][t][a].get<std::size_t>());
                    // Skips the capsule checks below, which would fail on a convex piece.
                    continue;
                }
                const auto* c = std::get_if<CollisionCapsule>(&m.collision->bodies[i][k]);
                ASSERT_TRUE(c);
                EXPECT_EQ(c->radius, piece.at("radius").get<double>());
                for (int a = 0; a < 3; ++a) {
                    EXPECT_EQ(c->a[a], piece["a"][a].get<double>());
                    EXPECT_EQ(c->b[a], piece["b"][a].get<double>());
                }
            }
        }
        // Only the number of skip pairs is compared here; their contents are checked in the
        // collision reading tests.
        EXPECT_EQ(m.collision->skip_pairs.size(), raw["collision"]["skip_pairs"].size());
    }
    // Radii are copied as is, one more than the joint count: seven joints give eight radii.
    EXPECT_EQ(m.link_radii, raw.at("link_radii_m").get<std::vector<double>>());
    EXPECT_EQ(m.link_radii.size(), n + 1);
    for (int a = 0; a < 3; ++a)
        EXPECT_EQ(m.chain.flange.translation()[a], raw["flange"]["origin_xyz"][a].get<double>());
    // The chain's own consistency check must accept every arm built from the catalogue data.
    EXPECT_NO_THROW(m.chain.validate());
}

// The order is part of the contract: catalogue_names must list the models in the data's order, not
// sorted.
TEST(Catalogue, NamesAreTheFortyThreeModelsInCatalogueOrder) {
    const std::vector<std::string> expected = {
        "ABBGoFaCRB1500010",  "ABBIRB1200590",    "ABBIRB1200770",    "ABBIRB1300714",
        "ABBIRB130010115",    "ABBIRB1600612",    "ABBIRB260012185",  "ABBIRB460060205",
        "ABBIRB5720125300",   "ABBIRB6640185280", "ABBIRB6700150320", "ABBIRB6700155285",
        "ABBIRB6740240320",   "DoosanP3020",      "FanucCRX30iA",     "FanucLR10iA10",
        "FanucLRMate200iD7L", "FanucM20iB25",     "FanucM20iD25",     "FanucM710iC45M",
        "FanucM710iC50",      "FanucM710iD50M",   "FlexivRizon4",     "FlexivRizon4S",
        "FlexivRizon10",      "FlexivRizon10S",   "FrankaPanda",      "KinovaGen37DoF",
        "KukaIiwa7",          "KukaKR6R700sixx",  "KukaKR70R2100",    "MecademicMeca500",
        "UfactoryXArm7",      "UniversalUR5e",    "UniversalUR10",    "UniversalUR10e",
        "UniversalUR20",      "YaskawaGP12",      "YaskawaGP50",      "YaskawaGP180",
        "YaskawaGP180120",    "YaskawaHC10",      "YaskawaHC20",
    };
    // Whole-vector equality also catches a missing, extra or reordered name.
    EXPECT_EQ(tarvox::robots::catalogue_names(), expected);
    // The data holds exactly these, plus the two-armed YuMi.
    std::vector<std::string> keys;
    // The two-armed entry is left out here, since it is not reachable by name and is read through
    // yumi_arm instead.
    for (const auto& [key, value] : raw_data().items())
        if (key != "ABBYuMiIRB14000") keys.push_back(key);
    EXPECT_EQ(keys, expected);
    EXPECT_TRUE(raw_data().contains("ABBYuMiIRB14000"));
}

// Checks every model named by the catalogue against its raw entry, field by field, plus the arm
// checks of the helper above.
TEST(Catalogue, EveryModelMatchesItsData) {
    for (const auto& name : tarvox::robots::catalogue_names()) {
        SCOPED_TRACE(name);
        // catalogue_model returns a reference; the address check at the end of the loop shows a
        // second call yields the same object.
        const ModelData& m = tarvox::robots::catalogue_model(name);
        const json& raw = raw_data().at(name);
        EXPECT_EQ(m.name, name);
        EXPECT_EQ(m.maker, raw.at("maker").get<std::string>());
        EXPECT_EQ(m.model, raw.at("model").get<std::string>());
        EXPECT_EQ(m.reach, raw.at("reach_m").get<double>());
        // A precision of 0 turns isApprox into exact equality, so catalogue arms must be mounted
        // at the identity.
        EXPECT_TRUE(m.mount.isApprox(tarvox::Frame::Identity(), 0.0));
        expect_arm_matches(m, raw);
        // The same address on a second lookup shows the models are built once and kept, not
        // rebuilt on each call.
        EXPECT_EQ(&tarvox::robots::catalogue_model(name), &m);  // one copy, read once
    }
}

// Where the data gives acceleration and jerk, they are kept as given instead of the 4x and 25x
// defaults.
TEST(Catalogue, PublishedAccelerationAndJerkAreKept) {
    const ModelData& panda = tarvox::robots::catalogue_model("FrankaPanda");
    // Exact comparison: any derived value in place of the data would fail here.
    EXPECT_EQ(panda.max_acceleration, (std::vector<double>{15, 7.5, 10, 12.5, 15, 20, 20}));
    EXPECT_EQ(panda.max_jerk, (std::vector<double>{7500, 3750, 5000, 6250, 7500, 10000, 10000}));
    // Joint 4's range excludes zero: the default takes the middle of the range.
    EXPECT_NEAR(panda.default_position[3], 0.5 * (-3.0718 - 0.0698), 1e-12);

    // One model holds both kinds of joint, so both branches of the type reading are used.
    const ModelData& gen3 = tarvox::robots::catalogue_model("KinovaGen37DoF");
    EXPECT_EQ(gen3.chain.joints[0].type, JointType::Continuous);
    EXPECT_EQ(gen3.chain.joints[1].type, JointType::Revolute);
}

// The two-armed entry keeps each arm under "arms", with its own mount; name, maker and model come
// from the top level of the entry.
TEST(Catalogue, YuMiArmsMatchTheirData) {
    const json& yumi = raw_data().at("ABBYuMiIRB14000");
    for (bool left : {true, false}) {
        SCOPED_TRACE(left ? "left" : "right");
        // The bool picks the arm: true for left, false for right.
        const ModelData& m = tarvox::robots::yumi_arm(left);
        const json& raw = yumi.at("arms").at(left ? "left" : "right");
        EXPECT_EQ(m.name, "ABBYuMiIRB14000");
        EXPECT_EQ(m.maker, "ABB");
        EXPECT_EQ(m.model, yumi.at("model").get<std::string>());
        // Each arm is a separate 7-dof chain, not one chain for both arms.
        EXPECT_EQ(m.chain.degrees_of_freedom(), 7u);
        // Unlike catalogue arms, whose mounts are the identity, each arm here takes its mount
        // translation from its own entry.
        for (int a = 0; a < 3; ++a)
            EXPECT_EQ(m.mount.translation()[a], raw["mount"]["origin_xyz"][a].get<double>());
        expect_arm_matches(m, raw);
    }
    // The arms sit left (+y) and right (-y) of the body.
    EXPECT_GT(tarvox::robots::yumi_arm(true).mount.translation().y(), 0.0);
    // The signs of y show the bool is not swapped: true really gives the +y arm.
    EXPECT_LT(tarvox::robots::yumi_arm(false).mount.translation().y(), 0.0);
}

// With a joint count of 2, read_collision_model needs exactly three bodies: the base and one per
// joint.
TEST(Catalogue, CollisionEntriesAreReadOrRefused) {
    // A two-joint arm: bodies 0 (the base), 1 and 2.
    const std::string two_capsules =
        R"([{"a": [0, 0, 0.06], "b": [0, 0, 0.2], "radius": 0.05}],)"
        R"( [{"a": [0, 0, 0], "b": [0.3, 0, 0], "radius": 0.04},)"
        R"(  {"a": [0, -0.05, 0], "b": [0, 0.05, 0], "radius": 0.06}],)"
        R"( [{"a": [0, 0, 0], "b": [0, 0, 0], "radius": 0.03}])";
    // Builds a full collision entry from the body list and the skip_pairs text; the other fields
    // are fixed.
    const auto entry = [](const std::string& bodies, const std::string& pairs) {
        return R"({"fitted": "meshes", "source": "test", "bodies": [)" + bodies +
               R"(], "skip_pairs": )" + pairs + "}";
    };
    // The entry's second body holds two capsules, and its skip pairs link bodies 0 and 1, and 1
    // and 2.
    const auto model =
        tarvox::robots::detail::read_collision_model(entry(two_capsules, "[[0, 1], [1, 2]]"), 2);
    ASSERT_EQ(model.bodies.size(), 3u);
    EXPECT_EQ(model.bodies[1].size(), 2u);
    EXPECT_EQ(std::get<CollisionCapsule>(model.bodies[1][0]).b, Eigen::Vector3d(0.3, 0, 0));
    EXPECT_EQ(std::get<CollisionCapsule>(model.bodies[1][1]).radius, 0.06);
    // The data lists [1, 2], yet skips(2, 1) holds, so the lookup takes a pair in either order;
    // [0, 2] was never listed.
    EXPECT_TRUE(model.skips(2, 1));
    EXPECT_FALSE(model.skips(0, 2));

    // A capsule whose ends coincide, a sphere of radius 0.1 at height 0.5, well above the mounting
    // plane for a base.
    const std::string sphere = R"({"a": [0, 0, 0.5], "b": [0, 0, 0.5], "radius": 0.1})";
    // Six capsules make one body.
    const auto six = tarvox::robots::detail::read_collision_model(
        entry("[" + sphere + "], [" + sphere + "], [" + sphere + "," + sphere + "," + sphere + "," +
                  sphere + "," + sphere + "," + sphere + "]",
              "[]"),
        2);
    // Six pieces in one body are accepted; eleven are refused below.
    EXPECT_EQ(six.bodies[2].size(), 6u);
    struct Case {
        const char* what;
        std::string text;
    };
    // One sphere plus these ten makes eleven pieces, one over the limit of ten.
    std::string ten_more;
    for (int k = 0; k < 10; ++k) ten_more += "," + sphere;
    // Each case breaks one rule. For the low base, a capsule at z = 0.05 with radius 0.06 reaches
    // down to -0.01. Pairs must list the lower index first, differ from each other, name an
    // existing body and appear once, and skip_pairs must be present.
    const Case refused[] = {
        {"two bodies for two joints", entry("[" + sphere + "], [" + sphere + "]", "[]")},
        {"a body of eleven capsules",
         entry("[" + sphere + "], [" + sphere + "], [" + sphere + ten_more + "]", "[]")},
        {"an empty body", entry("[" + sphere + "], [], [" + sphere + "]", "[]")},
        {"a base below its mounting plane",
         entry(R"([{"a": [0, 0, 0.05], "b": [0, 0, 0.2], "radius": 0.06}], [)" + sphere + "], [" +
                   sphere + "]",
               "[]")},
        {"a radius of zero",
         entry("[" + sphere + R"(], [{"a": [0, 0, 0], "b": [0, 0, 1], "radius": 0}], [)" + sphere +
                   "]",
               "[]")},
        {"a point of two values",
         entry("[" + sphere + R"(], [{"a": [0, 0], "b": [0, 0, 1], "radius": 0.1}], [)" + sphere +
                   "]",
               "[]")},
        {"a pair in the wrong order", entry(two_capsules, "[[1, 0]]")},
        {"a pair with itself", entry(two_capsules, "[[1, 1]]")},
        {"a pair beyond the last body", entry(two_capsules, "[[1, 3]]")},
        {"a pair listed twice", entry(two_capsules, "[[0, 1], [0, 1]]")},
        {"no skip_pairs",
         R"({"fitted": "meshes", "source": "test", "bodies": [)" + two_capsules + "]}"},
    };
    // Any exception counts here; the convex test below also checks the message.
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_ANY_THROW(tarvox::robots::detail::read_collision_model(c.text, 2));
    }
}

// The JSON of a convex box from lo to hi: its eight corners (corner k has
// x of hi when bit 0 of k is set, y for bit 1, z for bit 2) and twelve
// outward triangles.
std::string convex_box(const Eigen::Vector3d& lo, const Eigen::Vector3d& hi) {
    // Corners go into one JSON list, with a comma before every corner but the first.
    std::string vertices;
    for (int k = 0; k < 8; ++k) {
        // For example, k = 5 sets bits 0 and 2 and gives (hi.x, lo.y, hi.z); k = 0 is lo and k = 7
        // is hi.
        const Eigen::Vector3d v((k & 1) ? hi.x() : lo.x(), (k & 2) ? hi.y() : lo.y(),
                                (k & 4) ? hi.z() : lo.z());
        // std::to_string writes six decimals, so 0.0009 survives as 0.000900; finer values would
        // be rounded in the text.
        vertices += (k ? ", [" : "[") + std::to_string(v.x()) + ", " + std::to_string(v.y()) +
                    ", " + std::to_string(v.z()) + "]";
    }
    // The twelve triangles are fixed, two per face, and index the corner layout above.
    return R"({"vertices": [)" + vertices +
           R"(], "triangles": [[0, 4, 6], [0, 6, 2], [1, 3, 7], [1, 7, 5], [0, 1, 5], [0, 5, 4],)"
           R"( [2, 6, 7], [2, 7, 3], [0, 2, 3], [0, 3, 1], [4, 5, 7], [4, 7, 6]]})";
}

// Checks convex pieces, alone and mixed with capsules in one body, and that each bad piece is
// refused with its own message.
TEST(Catalogue, ConvexPiecesAreReadOrRefused) {
    // Only the base and body 1 vary; body 2 is always one capsule, and the skip pair [0, 1] is
    // always valid.
    const auto entry = [](const std::string& base, const std::string& link1) {
        return R"({"fitted": "meshes", "source": "test", "bodies": [[)" + base + "], [" + link1 +
               R"(], [{"a": [0, 0, 0], "b": [0, 0, 0.1], "radius": 0.03}]], "skip_pairs": [[0, 1]]})";
    };
    // The base's bottom sits at 1 mm and is accepted, while the refused cases below put it at 0
    // and at 0.9 mm.
    const std::string base = convex_box({-0.1, -0.1, 0.001}, {0.1, 0.1, 0.15});
    const std::string capsule = R"({"a": [0, 0, 0], "b": [0.3, 0, 0], "radius": 0.04})";
    // Four vertices and four triangles, the smallest counts a convex piece may have.
    const std::string tetrahedron =
        R"({"vertices": [[0, 0, 0], [0.1, 0, 0], [0, 0.1, 0], [0, 0, 0.1]],)"
        R"( "triangles": [[0, 2, 1], [0, 1, 3], [0, 3, 2], [1, 2, 3]]})";

    // A convex base; a link of a capsule and a convex piece, in the data's order.
    const auto model =
        tarvox::robots::detail::read_collision_model(entry(base, capsule + ", " + tetrahedron), 2);
    ASSERT_EQ(model.bodies.size(), 3u);
    // The base's only piece must read as a Convex.
    const auto* box = std::get_if<tarvox::Convex>(&model.bodies[0][0]);
    ASSERT_TRUE(box);
    ASSERT_EQ(box->vertices.size(), 8u);
    // Vertex 0 is the lo corner and vertex 7 the hi corner, by the bit layout of convex_box.
    EXPECT_EQ(box->vertices[0], Eigen::Vector3d(-0.1, -0.1, 0.001));
    EXPECT_EQ(box->vertices[7], Eigen::Vector3d(0.1, 0.1, 0.15));
    ASSERT_EQ(box->triangles.size(), 12u);
    // The last triangle is kept exactly as given, not reordered.
    EXPECT_EQ(box->triangles[11], (tarvox::Convex::Triangle{4, 7, 6}));
    ASSERT_EQ(model.bodies[1].size(), 2u);
    EXPECT_EQ(std::get<CollisionCapsule>(model.bodies[1][0]).radius, 0.04);
    // The second piece of body 1 is the tetrahedron: the data's order of pieces is kept.
    const auto* tetra = std::get_if<tarvox::Convex>(&model.bodies[1][1]);
    ASSERT_TRUE(tetra);
    EXPECT_EQ(tetra->vertices[3], Eigen::Vector3d(0, 0, 0.1));
    EXPECT_EQ(tetra->triangles[0], (tarvox::Convex::Triangle{0, 2, 1}));
    // Ten pieces of both kinds make one body.
    const auto pieces = [&](int n) {
        // Pieces alternate, a capsule first and a tetrahedron at each odd k, so pieces(10) holds
        // five of each and pieces(11) six capsules and five tetrahedra.
        std::string out = capsule;
        for (int k = 1; k < n; ++k) out += "," + (k % 2 ? tetrahedron : capsule);
        return out;
    };
    // Ten pieces of mixed kinds is the largest body accepted.
    EXPECT_EQ(
        tarvox::robots::detail::read_collision_model(entry(base, pieces(10)), 2).bodies[1].size(),
        10u);

    // A convex piece of `vertices` (each [x, y, z] given as text) and the
    // tetrahedron's triangles, or of the given triangles.
    const auto convex = [](const std::string& vertices, const std::string& triangles =
                                                            "[[0, 2, 1], [0, 1, 3], [0, 3, 2], "
                                                            "[1, 2, 3]]") {
        // The default triangles are the tetrahedron's, so only the vertices change unless
        // triangles are given.
        return R"({"vertices": )" + vertices + R"(, "triangles": )" + triangles + "}";
    };
    // A valid set of four vertices, used where only the triangles are to be wrong.
    const std::string four = "[[0, 0, 0], [0.1, 0, 0], [0, 0.1, 0], [0, 0, 0.1]]";
    std::string many = "[[0, 0, 0]";
    // The origin plus 128 points along x gives 129 vertices, one over the limit of 128.
    for (int k = 1; k < 129; ++k) many += ", [" + std::to_string(0.001 * k) + ", 0, 0]";
    many += "]";
    // Each refused case names the text its error message must contain.
    const struct {
        const char* what;
        std::string base, link1;
        const char* message;
    } refused[] = {
        {"three vertices", base, convex("[[0, 0, 0], [0.1, 0, 0], [0, 0.1, 0]]"),
         "a convex piece needs 4 to 128 vertices"},
        {"129 vertices", base, convex(many), "a convex piece needs 4 to 128 vertices"},
        {"vertices not a list", base, convex("{}"), "a convex piece needs 4 to 128 vertices"},
        {"a vertex of two values", base, convex("[[0, 0, 0], [0.1, 0, 0], [0, 0.1, 0], [0, 0]]"),
         "a point needs three values"},
        {"three triangles", base, convex(four, "[[0, 2, 1], [0, 1, 3], [0, 3, 2]]"),
         "a convex piece needs at least 4 triangles"},
        {"an index beyond the last vertex", base,
         convex(four, "[[0, 2, 1], [0, 1, 3], [0, 3, 2], [1, 2, 4]]"),
         "a triangle index is beyond the convex piece's last vertex"},
        {"a negative index", base, convex(four, "[[0, 2, 1], [0, 1, 3], [0, 3, 2], [1, 2, -1]]"),
         "a triangle needs three vertex indices"},
        {"a fractional index", base, convex(four, "[[0, 2, 1], [0, 1, 3], [0, 3, 2], [1, 2, 0.5]]"),
         "a triangle needs three vertex indices"},
        {"a triangle of two indices", base,
         convex(four, "[[0, 2, 1], [0, 1, 3], [0, 3, 2], [1, 2]]"),
         "a triangle needs three vertex indices"},
        {"a repeated index", base, convex(four, "[[0, 2, 1], [0, 1, 3], [0, 3, 2], [1, 2, 1]]"),
         "a triangle names one vertex twice"},
        {"a capsule and a convex piece in one", base,
         R"({"a": [0, 0, 0], "b": [0.3, 0, 0], "radius": 0.04, "vertices": )" + four +
             R"(, "triangles": [[0, 2, 1], [0, 1, 3], [0, 3, 2], [1, 2, 3]]})",
         "a piece is either a capsule (a, b, radius) or convex (vertices, triangles)"},
        {"a convex piece with a radius", base, convex(four).insert(1, R"("radius": 0.01, )"),
         "a piece is either a capsule (a, b, radius) or convex (vertices, triangles)"},
        {"neither kind", base, R"({"centre": [0, 0, 0]})",
         "a piece is either a capsule (a, b, radius) or convex (vertices, triangles)"},
        {"a base vertex on the mounting plane", convex_box({-0.1, -0.1, 0.0}, {0.1, 0.1, 0.15}),
         capsule, "the base reaches below its mounting plane"},
        {"a base vertex below 1 mm", convex_box({-0.1, -0.1, 0.0009}, {0.1, 0.1, 0.15}), capsule,
         "the base reaches below its mounting plane"},
        {"a base capsule below its mounting plane",
         R"({"a": [0, 0, 0.05], "b": [0, 0, 0.2], "radius": 0.06})", capsule,
         "the base reaches below its mounting plane"},
        {"eleven pieces of both kinds", base, pieces(11), "body 1 needs 1 to 10 pieces"},
        {"no piece", base, "", "body 1 needs 1 to 10 pieces"},
    };
    // An accepted entry is a failure; a std::invalid_argument must contain the case's message, and
    // any other exception escapes and fails the test.
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        try {
            tarvox::robots::detail::read_collision_model(entry(c.base, c.link1), 2);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

// Lookup is exact: an empty name, a trailing space, another case, or the two-armed entry all fail
// like an unknown name.
TEST(Catalogue, UnknownModelIsARobotError) {
    for (const char* name : {"", "FrankaPanda ", "frankapanda", "ABBYuMiIRB14000", "NoSuchRobot"}) {
        try {
            tarvox::robots::catalogue_model(name);
            ADD_FAILURE() << "no error for '" << name << "'";
        } catch (const tarvox::TarvoxError& e) {
            // The error must carry the category "robot" and repeat the requested name in its
            // message.
            EXPECT_EQ(e.category, "robot");
            EXPECT_NE(e.message.find(name), std::string::npos);
        }
    }
}

}  // namespace
