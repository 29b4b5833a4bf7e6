// JSON of frames, shapes and obstacles (tarvox/io/json.hpp).

#include "tarvox/io/json.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "tarvox/base/error.hpp"
#include "tarvox/geometry/frame.hpp"

namespace tarvox {
namespace {

using json = nlohmann::json;

// A false value that depends on T, so the static_assert in geometry_to_json fails only when the
// visitor is instantiated for a geometry alternative that has no branch of its own.
template <class>
inline constexpr bool always_false = false;

// nlohmann's get<T>() converts any number to any arithmetic type with a plain
// cast: a fractional index is truncated, one beyond the target's range is
// undefined behaviour, and a fixed-size array takes the first N items of a
// longer list. Values read from a document go through these checks instead.
[[noreturn]] void malformed(const std::string& what) {
    // Every shape-level check reports through this TarvoxError in the obstacle category. The catch
    // in from_json(Obstacle) gives nlohmann's own exceptions the same prefix, so a reader sees one
    // kind of message for both.
    throw TarvoxError(errors::obstacle, "Malformed obstacle document: " + what);
}

double number(const json& j) {
    // Strings, booleans, null, lists and objects are refused. Any of nlohmann's three number kinds
    // (signed, unsigned, floating) is accepted and converted to double.
    if (!j.is_number()) malformed("expected a number, got " + j.dump());
    return j.get<double>();
}

float float32(const json& j) {
    const double value = number(j);
    // Only finite doubles are range-checked, so a non-finite double reaching here is cast as it
    // is. For example, 1e39 is refused, while 3e38 passes because it is below the float maximum of
    // about 3.4e38.
    if (std::isfinite(value) && std::abs(value) > std::numeric_limits<float>::max())
        malformed(j.dump() + " is beyond the range of a 32-bit float");
    return static_cast<float>(value);
}

std::size_t index(const json& j) {
    // Non-negative integers are parsed as unsigned; fractions and integers
    // beyond 64 bits as floating point numbers.
    if (!j.is_number_unsigned())
        malformed("an index must be a non-negative integer, got " + j.dump());
    // By this point the value was parsed as an unsigned integer. So 2 passes, while 2.0 (a float),
    // -1 (a signed integer) and "2" are all refused.
    return j.get<std::size_t>();
}

template <std::size_t N, class T = double>
std::array<T, N> numbers(const json& j) {
    // The length must match exactly, unlike get<std::array>. With N = 3, both [1, 2] and [1, 2, 3,
    // 4] are refused.
    if (!j.is_array() || j.size() != N)
        malformed("expected a list of " + std::to_string(N) + " numbers, got " + j.dump());
    std::array<T, N> result{};
    for (std::size_t i = 0; i < N; ++i) {
        // The element type is chosen at compile time: float elements get the 32-bit range check,
        // and anything else is read as a plain double.
        if constexpr (std::is_same_v<T, float>)
            result[i] = float32(j[i]);
        else
            result[i] = number(j[i]);
    }
    return result;
}

template <class T, class Read>
std::vector<T> list(const json& j, Read read) {
    if (!j.is_array()) malformed("expected a list, got " + j.dump());
    std::vector<T> result;
    result.reserve(j.size());
    // The reader runs on each item in order. The first failure throws, so no partial vector is
    // returned.
    for (const auto& item : j) result.push_back(read(item));
    return result;
}

json file_reference_to_json(const FileReference& r) {
    // An absent scale is written as null. scale_from_json treats both null and a missing key as no
    // scale, so either form reads back the same.
    return {{"path", r.path.string()}, {"scale", r.scale ? json(*r.scale) : json(nullptr)}};
}

std::optional<float> scale_from_json(const json& j) {
    // A scale that is present must be a number within float range; strings or lists are refused by
    // float32.
    if (!j.contains("scale") || j.at("scale").is_null()) return std::nullopt;
    return float32(j.at("scale"));
}

json convex_to_json(const Convex& c) {
    json vertices = json::array(), triangles = json::array();
    for (const auto& v : c.vertices) vertices.push_back({v.x(), v.y(), v.z()});
    for (const auto& t : c.triangles) triangles.push_back({t[0], t[1], t[2]});
    // The key names and layout match what convex_from_json reads back.
    return {{"type", "convex"}, {"vertices", vertices}, {"triangles", triangles}};
}

Convex convex_from_json(const json& j) {
    auto vertices = list<Eigen::Vector3d>(j.at("vertices"), [](const json& v) {
        const auto p = numbers<3>(v);
        return Eigen::Vector3d(p[0], p[1], p[2]);
    });
    auto triangles = list<Convex::Triangle>(j.at("triangles"), [](const json& t) {
        if (!t.is_array() || t.size() != 3)
            malformed("a triangle needs three indices, got " + t.dump());
        // Each index is only checked to be a non-negative integer here. It is not compared against
        // the number of vertices read above.
        return Convex::Triangle{index(t[0]), index(t[1]), index(t[2])};
    });
    return Convex(std::move(vertices), std::move(triangles));
}

Obstacle::Geometry geometry_from_json(const json& j) {
    // A missing "type" or a non-string type raises a json::exception, which from_json(Obstacle)
    // rewraps as a malformed-document error. The type names match the ones written by
    // geometry_to_json.
    const auto type = j.at("type").get<std::string>();
    if (type == "box") return Box{float32(j.at("x")), float32(j.at("y")), float32(j.at("z"))};
    if (type == "capsule") return Capsule{float32(j.at("radius")), float32(j.at("length"))};
    if (type == "convex") return convex_from_json(j);
    if (type == "convex_vector") {
        Obstacle::ConvexVector pieces;
        for (const auto& piece : j.at("pieces")) pieces.push_back(convex_from_json(piece));
        return pieces;
    }
    if (type == "cylinder") return Cylinder{float32(j.at("radius")), float32(j.at("length"))};
    if (type == "depth_map") {
        auto depths = list<std::vector<double>>(
            j.at("depths"), [](const json& row) { return list<double>(row, number); });
        return DepthMap{std::move(depths), float32(j.at("x")), float32(j.at("y")),
                        float32(j.at("max_depth"))};
    }
    if (type == "mesh_file") {
        const auto& visual = j.at("visual");
        const auto& collision = j.at("collision");
        MeshFile mesh(visual.at("path").get<std::string>(), collision.at("path").get<std::string>(),
                      scale_from_json(collision));
        // Defaults to false when the key is absent. nlohmann's value() throws a type error when
        // the key is present but holds something other than a boolean.
        mesh.inside_project = j.value("inside_project", false);
        return mesh;
    }
    if (type == "point_cloud")
        return PointCloud{list<std::array<float, 3>>(j.at("points"), numbers<3, float>),
                          number(j.at("resolution"))};
    if (type == "sphere") return Sphere{float32(j.at("radius"))};
    // This error is a TarvoxError rather than a json::exception, so it passes through the catch in
    // from_json(Obstacle) unchanged.
    throw TarvoxError(errors::obstacle, "Unknown geometry type \"" + type + "\".");
}

}  // namespace

void to_json(json& j, const Frame& frame) {
    const auto q = frame.to_quaternion();
    const Eigen::Vector3d t = frame.translation();
    // The quaternion's four components are written in the order to_quaternion returns them, and
    // from_json hands them back to from_quaternion in that same order.
    j = {{"position", {t.x(), t.y(), t.z()}}, {"quaternion", {q[0], q[1], q[2], q[3]}}};
}

void from_json(const json& j, Frame& frame) {
    // Both lists must have exact lengths, so a position of four numbers or a quaternion of three
    // is refused rather than truncated.
    const auto p = numbers<3>(j.at("position"));
    const auto q = numbers<4>(j.at("quaternion"));
    frame = Frame::from_quaternion(p[0], p[1], p[2], q[0], q[1], q[2], q[3]);
}

json matrix_json(const Frame& frame) {
    const auto m = frame.to_matrix();
    // The matrix is flattened in the iteration order of the value returned by to_matrix. The robot
    // descriptions use this for base, link and tool poses.
    return json(std::vector<double>(m.begin(), m.end()));
}

void geometry_to_json(json& out, const Obstacle::Geometry& geometry) {
    // There is one branch per geometry alternative. Adding an alternative to the variant without a
    // branch here stops compilation at the static_assert.
    out = std::visit(
        [](const auto& g) -> json {
            using T = std::decay_t<decltype(g)>;
            if constexpr (std::is_same_v<T, Box>) {
                return {{"type", "box"}, {"x", g.x}, {"y", g.y}, {"z", g.z}};
            } else if constexpr (std::is_same_v<T, Capsule>) {
                return {{"type", "capsule"}, {"radius", g.radius}, {"length", g.length}};
            } else if constexpr (std::is_same_v<T, Convex>) {
                return convex_to_json(g);
            } else if constexpr (std::is_same_v<T, Obstacle::ConvexVector>) {
                json pieces = json::array();
                for (const auto& c : g) pieces.push_back(convex_to_json(c));
                return {{"type", "convex_vector"}, {"pieces", pieces}};
            } else if constexpr (std::is_same_v<T, Cylinder>) {
                return {{"type", "cylinder"}, {"radius", g.radius}, {"length", g.length}};
            } else if constexpr (std::is_same_v<T, DepthMap>) {
                return {{"type", "depth_map"},
                        {"depths", g.depths},
                        {"x", g.x},
                        {"y", g.y},
                        {"max_depth", g.max_depth}};
            } else if constexpr (std::is_same_v<T, MeshFile>) {
                return {{"type", "mesh_file"},
                        {"original", file_reference_to_json(g.original_reference)},
                        {"visual", file_reference_to_json(g.visual_reference)},
                        {"collision", file_reference_to_json(g.collision_reference)},
                        {"inside_project", g.inside_project}};
            } else if constexpr (std::is_same_v<T, PointCloud>) {
                return {
                    {"type", "point_cloud"}, {"points", g.points}, {"resolution", g.resolution}};
            } else if constexpr (std::is_same_v<T, Sphere>) {
                return {{"type", "sphere"}, {"radius", g.radius}};
            } else {
                static_assert(always_false<T>, "unhandled geometry");
            }
        },
        geometry);
}

void to_json(json& j, const Obstacle& obstacle) {
    // JSON has no infinities or NaN (they would be written as null, which no
    // reader takes back): a shape changed in place to hold one, and an origin or
    // safety margin that holds one (both are checked where used), are refused here.
    Obstacle::require_finite(obstacle.collision.value());
    if (!obstacle.origin.matrix().allFinite() || !std::isfinite(obstacle.safety_margin))
        throw TarvoxError(errors::obstacle,
                          "Obstacle \"" + obstacle.name +
                              "\" cannot be written as JSON: its origin and safety "
                              "margin must be finite.");
    json geometry;
    geometry_to_json(geometry, obstacle.collision.value());
    j = {{"name", obstacle.name},
         {"origin", obstacle.origin},
         {"tags", obstacle.tags},
         {"color", obstacle.color},
         {"geometry", std::move(geometry)},
         {"for_visual", obstacle.for_visual},
         {"for_collision", obstacle.for_collision},
         {"safety_margin", obstacle.safety_margin}};
    // The "file" key is written only when a file reference is set, which matches from_json reading
    // it only when present.
    if (obstacle.file_reference) j["file"] = file_reference_to_json(*obstacle.file_reference);
}

void from_json(const json& j, Obstacle& obstacle) {
    try {
        // The obstacle is built in a local and moved into place only at the end, so a document
        // that fails to parse leaves the caller's obstacle unchanged.
        Obstacle o;
        o.name = j.at("name").get<std::string>();
        o.origin = j.at("origin").get<Frame>();
        // Optional keys fall back to these defaults: no tags, an empty color, visible and
        // colliding, and a zero safety margin.
        o.tags = j.value("tags", std::vector<std::string>{});
        o.color = j.value("color", std::string());
        o.collision = geometry_from_json(j.at("geometry"));
        o.for_visual = j.value("for_visual", true);
        o.for_collision = j.value("for_collision", true);
        // A safety_margin key that is present but null is refused by float32 rather than
        // defaulting to zero.
        o.safety_margin = j.contains("safety_margin") ? float32(j.at("safety_margin")) : 0.0f;
        if (j.contains("file")) {
            const auto& f = j.at("file");
            o.file_reference =
                FileReference{f.at("path").get<std::string>(), scale_from_json(f), false};
        }
        obstacle = std::move(o);
    } catch (const json::exception& e) {
        throw TarvoxError(errors::obstacle,
                          std::string("Malformed obstacle document: ") + e.what());
    }
}

}  // namespace tarvox
