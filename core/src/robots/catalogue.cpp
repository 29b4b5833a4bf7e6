// The robot model catalogue, read from the model data compiled into the library
// (core/data/catalogue.json; the rules for values the data lacks are in
// core/data/LIMITS.md).

#include "tarvox/robots/catalogue.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <string>

#include <nlohmann/json.hpp>

#include "robots/catalogue_data.hpp"
#include "tarvox/base/error.hpp"
#include "tarvox/base/limits.hpp"

namespace tarvox::robots {
namespace {

using json = nlohmann::ordered_json;

// The one entry whose data holds two arms under "arms": load keeps its sides apart in left and
// right instead of listing it in names and models, and fails when either side is missing.
constexpr const char* kDualArm = "ABBYuMiIRB14000";

// Always throws; every error about one entry, whatever its source, comes out with that entry's
// name in front.
[[noreturn]] void fail(const std::string& model, const std::string& what) {
    throw TarvoxError(errors::robot, "The model data of '" + model + "' is invalid: " + what);
}

// Both lists must hold exactly three values, passed to Frame::from_euler in their written order.
Frame pose(const json& origin_xyz, const json& origin_rpy) {
    const auto x = origin_xyz.get<std::vector<double>>();
    const auto r = origin_rpy.get<std::vector<double>>();
    if (x.size() != 3 || r.size() != 3) throw std::invalid_argument("origin needs three values");
    return Frame::from_euler(x[0], x[1], x[2], r[0], r[1], r[2]);
}

// Only these four exact spellings are accepted; anything else throws, which load turns into an
// error naming the model.
JointType joint_type(const std::string& type) {
    if (type == "revolute") return JointType::Revolute;
    if (type == "continuous") return JointType::Continuous;
    if (type == "prismatic") return JointType::Prismatic;
    if (type == "fixed") return JointType::Fixed;
    throw std::invalid_argument("unknown joint type '" + type + "'");
}

// Rejects a list of any other length and any infinite or NaN coordinate.
Eigen::Vector3d point(const json& xyz) {
    const auto v = xyz.get<std::vector<double>>();
    if (v.size() != 3) throw std::invalid_argument("a point needs three values");
    const Eigen::Vector3d p(v[0], v[1], v[2]);
    if (!p.allFinite()) throw std::invalid_argument("a point holds a value that is not finite");
    return p;
}

// The most vertices of a convex piece: enough for a housing's hull, few enough
// that a narrow-phase query on it stays cheap.
constexpr std::size_t max_convex_vertices = 128;
// The most pieces of one body: a fork or a recessed housing needs several hulls
// to leave its gaps free; each piece is one more narrow-phase query per pair.
constexpr std::size_t max_pieces_per_body = 10;
// How far a convex piece of the base stays above its mounting plane. [m]
constexpr double base_floor = 0.001;

// For the base, the capsule's lowest surface point is the lower end's z minus the radius; with
// ends at z 0.05 and 0.2 and radius 0.06 that is -0.01, below the plane, so it is refused, while
// touching the plane passes within 1e-9.
CollisionCapsule capsule_piece(const json& piece, bool base) {
    CollisionCapsule c{point(piece.at("a")), point(piece.at("b")),
                       piece.at("radius").get<double>()};
    if (!std::isfinite(c.radius) || c.radius <= 0.0)
        throw std::invalid_argument("collision: a capsule radius must be positive");
    // The base stands on its mounting plane: nothing of it may reach below.
    if (base && std::min(c.a.z(), c.b.z()) - c.radius < -1e-9)
        throw std::invalid_argument("collision: the base reaches below its mounting plane");
    return c;
}

// A convex piece: its hull's vertices and outward triangles, as the data tool
// writes them (the hull itself is not recomputed here).
Convex convex_piece(const json& piece, bool base) {
    // Both keys must exist; at() throws otherwise, and load reports that as invalid model data.
    const json& vertices = piece.at("vertices");
    const json& triangles = piece.at("triangles");
    if (!vertices.is_array() || vertices.size() < 4 || vertices.size() > max_convex_vertices)
        throw std::invalid_argument("collision: a convex piece needs 4 to " +
                                    std::to_string(max_convex_vertices) + " vertices");
    std::vector<Eigen::Vector3d> points;
    for (const json& v : vertices) {
        points.push_back(point(v));
        // Base vertices must stay at least base_floor above the plane (a vertex at z 0.0005 is
        // refused), stricter than a capsule, which may touch it.
        if (base && points.back().z() < base_floor - 1e-9)
            throw std::invalid_argument("collision: the base reaches below its mounting plane");
    }
    if (!triangles.is_array() || triangles.size() < 4)
        throw std::invalid_argument("collision: a convex piece needs at least 4 triangles");
    std::vector<Convex::Triangle> faces;
    for (const json& t : triangles) {
        // Unsigned integers only: a negative or fractional index would be
        // converted silently.
        if (!t.is_array() || t.size() != 3 ||
            !std::all_of(t.begin(), t.end(), [](const json& i) { return i.is_number_unsigned(); }))
            throw std::invalid_argument("collision: a triangle needs three vertex indices");
        Convex::Triangle face;
        for (std::size_t k = 0; k < 3; ++k) {
            face[k] = t[k].get<std::size_t>();
            // An index must name one of this piece's own vertices; with 8 vertices, 8 is already
            // out of range.
            if (face[k] >= points.size())
                throw std::invalid_argument(
                    "collision: a triangle index is beyond the convex piece's last vertex");
        }
        // A triangle naming one vertex twice has no area and no outward direction, so it is
        // refused.
        if (face[0] == face[1] || face[1] == face[2] || face[0] == face[2])
            throw std::invalid_argument("collision: a triangle names one vertex twice");
        faces.push_back(face);
    }
    return Convex(std::move(points), std::move(faces));
}

// The "collision" entry of an arm: pieces (capsules or convex) per body and the
// skipped body pairs.
CollisionModel collision_model(const json& data, std::size_t joints) {
    CollisionModel model;
    model.fitted = data.at("fitted").get<std::string>();
    model.source = data.at("source").get<std::string>();
    const json& bodies = data.at("bodies");
    // Body 0 is the base and body i sits after joint i, counting fixed joints too; the base flag
    // below is set for index 0 only.
    if (!bodies.is_array() || bodies.size() != joints + 1)
        throw std::invalid_argument("collision: bodies needs one entry per body (joints + 1)");
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        const json& body = bodies[i];
        if (!body.is_array() || body.empty() || body.size() > max_pieces_per_body)
            throw std::invalid_argument("collision: body " + std::to_string(i) + " needs 1 to " +
                                        std::to_string(max_pieces_per_body) +
                                        " pieces (capsules or convex)");
        auto& pieces = model.bodies.emplace_back();
        for (const json& piece : body) {
            if (!piece.is_object())
                throw std::invalid_argument("collision: a piece must be an object");
            // The kind is told by which keys appear: a piece with keys of both kinds or of neither
            // is refused, and a missing key of the chosen kind makes at() throw.
            const bool capsule =
                piece.contains("a") || piece.contains("b") || piece.contains("radius");
            const bool convex = piece.contains("vertices") || piece.contains("triangles");
            if (capsule == convex)
                throw std::invalid_argument(
                    "collision: a piece is either a capsule (a, b, radius) or convex "
                    "(vertices, triangles)");
            if (capsule)
                pieces.emplace_back(capsule_piece(piece, i == 0));
            else
                pieces.emplace_back(convex_piece(piece, i == 0));
        }
    }
    for (const json& pair : data.at("skip_pairs")) {
        const auto ij = pair.get<std::vector<std::size_t>>();
        // A pair needs i < j and j at most the joint count: with 6 joints, [0, 1] and [5, 6] pass
        // while [1, 1], [2, 1] and [0, 7] are refused.
        if (ij.size() != 2 || ij[0] >= ij[1] || ij[1] > joints)
            throw std::invalid_argument("collision: a skipped pair needs two body indices i < j");
        const std::pair<std::size_t, std::size_t> p{ij[0], ij[1]};
        if (std::find(model.skip_pairs.begin(), model.skip_pairs.end(), p) !=
            model.skip_pairs.end())
            throw std::invalid_argument("collision: a skipped pair is listed twice");
        model.skip_pairs.push_back(p);
    }
    return model;
}

}  // namespace

// Applies the same rules to standalone text, but its parse and json errors reach the caller as
// they are, without the model name load adds.
CollisionModel detail::read_collision_model(const std::string& text, std::size_t joints) {
    return collision_model(json::parse(text), joints);
}

namespace {

// Fills chain, limits, default position and link radii from a joint list.
void fill_arm(ModelData& m, const json& arm) {
    // Every joint, fixed ones too, goes into the chain, while limits and default positions are
    // appended only for movable ones, so those vectors are indexed by movable joint.
    const json& joints = arm.at("joints");
    const json& flange = arm.at("flange");
    const json& radii = arm.at("link_radii_m");
    for (const json& j : joints) {
        kinematics::Joint joint;
        joint.name = j.at("name").get<std::string>();
        joint.type = joint_type(j.at("type").get<std::string>());
        joint.origin = pose(j.at("origin_xyz"), j.at("origin_rpy"));
        const auto axis = j.at("axis").get<std::vector<double>>();
        if (axis.size() != 3) throw std::invalid_argument("axis needs three values");
        joint.axis = Eigen::Vector3d(axis[0], axis[1], axis[2]);
        m.chain.joints.push_back(joint);
        if (!is_movable(joint.type)) continue;

        // A continuous joint reads no lower or upper and gets the symmetric range
        // limits::continuous_range.
        double lo = -limits::continuous_range, hi = limits::continuous_range;
        if (joint.type != JointType::Continuous) {
            lo = j.at("lower").get<double>();
            hi = j.at("upper").get<double>();
        }
        // Written negated so that a NaN bound, for which every comparison is false, is refused as
        // well.
        if (!(lo <= hi))
            throw std::invalid_argument("joint '" + joint.name + "' has lower > upper");
        const double v = j.at("max_velocity").get<double>();
        // A missing or non-numeric entry falls back to a value derived from the velocity limit,
        // and the jerk likewise from the acceleration.
        const double a = j.value("max_acceleration", json()).is_number()
                             ? j.at("max_acceleration").get<double>()
                             : limits::default_acceleration(v);
        const double k = j.value("max_jerk", json()).is_number() ? j.at("max_jerk").get<double>()
                                                                 : limits::default_jerk(a);
        // The negated form also rejects NaN limits, not only zero and negative ones.
        if (!(v > 0.0 && a > 0.0 && k > 0.0))
            throw std::invalid_argument("joint '" + joint.name + "' has a non-positive limit");
        m.min_position.push_back(lo);
        m.max_position.push_back(hi);
        m.max_velocity.push_back(v);
        m.max_acceleration.push_back(a);
        m.max_jerk.push_back(k);
        // Zero when the range holds it, otherwise the middle: for [0.2, 1.0] the default is 0.6.
        m.default_position.push_back(lo <= 0.0 && 0.0 <= hi ? 0.0 : 0.5 * (lo + hi));
    }
    m.chain.flange = pose(flange.at("origin_xyz"), flange.at("origin_rpy"));
    m.link_radii = radii.get<std::vector<double>>();
    // One radius per body, like the collision bodies: a chain of 6 joints needs 7 radii.
    if (m.link_radii.size() != m.chain.joints.size() + 1)
        throw std::invalid_argument("link_radii_m needs one value per body (joints + 1)");
    m.chain.validate();
    // The collision model is optional; without the key the model keeps whatever collision value
    // ModelData starts with.
    if (arm.contains("collision"))
        m.collision = collision_model(arm.at("collision"), m.chain.joints.size());
}

// names keeps the data's order, since ordered_json iterates keys as written; models serves lookups
// by name, and left and right hold the sides of kDualArm.
struct Catalogue {
    std::vector<std::string> names;
    std::map<std::string, ModelData> models;
    ModelData left, right;
};

Catalogue load() {
    Catalogue c;
    const json data = json::parse(detail::catalogue_json);
    // The first entry that fails aborts the whole load, since fail always throws.
    for (const auto& [name, entry] : data.items()) {
        try {
            ModelData m;
            m.name = name;
            m.maker = entry.at("maker").get<std::string>();
            m.model = entry.at("model").get<std::string>();
            m.reach = entry.value("reach_m", json()).is_number() ? entry.at("reach_m").get<double>()
                                                                 : 0.0;
            if (name == kDualArm) {
                for (const char* side : {"left", "right"}) {
                    const json& arm = entry.at("arms").at(side);
                    // Each side starts from a copy of the shared maker, model and reach, then adds
                    // its own mount, chain and limits.
                    ModelData a = m;
                    a.mount =
                        pose(arm.at("mount").at("origin_xyz"), arm.at("mount").at("origin_rpy"));
                    fill_arm(a, arm);
                    if (a.chain.degrees_of_freedom() != arm.at("dof").get<std::size_t>())
                        throw std::invalid_argument("dof does not match the joints");
                    (std::string(side) == "left" ? c.left : c.right) = std::move(a);
                }
                continue;
            }
            fill_arm(m, entry);
            if (m.chain.degrees_of_freedom() != entry.at("dof").get<std::size_t>())
                throw std::invalid_argument("dof does not match the joints");
            c.names.push_back(name);
            c.models.emplace(name, std::move(m));
        } catch (const TarvoxError& e) {
            fail(name, e.message);
        } catch (const std::exception& e) {
            fail(name, e.what());
        }
    }
    if (c.left.chain.joints.empty() || c.right.chain.joints.empty())
        fail(kDualArm, "the two arms are missing");
    return c;
}

const Catalogue& catalogue() {
    // If load throws, the static is left uninitialized and the next call tries again, throwing the
    // same error.
    static const Catalogue c = load();  // parsed once, on first use (thread-safe)
    return c;
}

}  // namespace

// In the order the entries appear in the data, excluding kDualArm.
const std::vector<std::string>& catalogue_names() { return catalogue().names; }

// Throws for any name not in models, kDualArm included, since its arms are kept apart.
const ModelData& catalogue_model(const std::string& name) {
    const auto& models = catalogue().models;
    const auto it = models.find(name);
    if (it == models.end()) throw TarvoxError(errors::robot, "Unknown robot model '" + name + "'.");
    return it->second;
}

// Returns a reference into the static catalogue, valid for the rest of the program; the first call
// may throw if the data is invalid.
const ModelData& yumi_arm(bool left) { return left ? catalogue().left : catalogue().right; }

}  // namespace tarvox::robots
