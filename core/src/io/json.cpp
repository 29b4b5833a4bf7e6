// JSON of frames, shapes and obstacles (tarvox/io/json.hpp).

#include "tarvox/io/json.hpp"

#include <array>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "tarvox/base/error.hpp"
#include "tarvox/geometry/frame.hpp"

namespace tarvox {
namespace {

using json = nlohmann::json;

template <class>
inline constexpr bool always_false = false;

json file_reference_to_json(const FileReference& r) {
    return {{"path", r.path.string()}, {"scale", r.scale ? json(*r.scale) : json(nullptr)}};
}

std::optional<float> scale_from_json(const json& j) {
    if (!j.contains("scale") || j.at("scale").is_null()) return std::nullopt;
    return j.at("scale").get<float>();
}

json convex_to_json(const Convex& c) {
    json vertices = json::array(), triangles = json::array();
    for (const auto& v : c.vertices) vertices.push_back({v.x(), v.y(), v.z()});
    for (const auto& t : c.triangles) triangles.push_back({t[0], t[1], t[2]});
    return {{"type", "convex"}, {"vertices", vertices}, {"triangles", triangles}};
}

Convex convex_from_json(const json& j) {
    std::vector<Eigen::Vector3d> vertices;
    for (const auto& v : j.at("vertices")) {
        const auto p = v.get<std::array<double, 3>>();
        vertices.emplace_back(p[0], p[1], p[2]);
    }
    return Convex(std::move(vertices), j.at("triangles").get<std::vector<Convex::Triangle>>());
}

Obstacle::Geometry geometry_from_json(const json& j) {
    const auto type = j.at("type").get<std::string>();
    if (type == "box")
        return Box{j.at("x").get<float>(), j.at("y").get<float>(), j.at("z").get<float>()};
    if (type == "capsule") return Capsule{j.at("radius").get<float>(), j.at("length").get<float>()};
    if (type == "convex") return convex_from_json(j);
    if (type == "convex_vector") {
        Obstacle::ConvexVector pieces;
        for (const auto& piece : j.at("pieces")) pieces.push_back(convex_from_json(piece));
        return pieces;
    }
    if (type == "cylinder")
        return Cylinder{j.at("radius").get<float>(), j.at("length").get<float>()};
    if (type == "depth_map")
        return DepthMap{j.at("depths").get<std::vector<std::vector<double>>>(), j.at("x").get<float>(),
                        j.at("y").get<float>(), j.at("max_depth").get<float>()};
    if (type == "mesh_file") {
        const auto& visual = j.at("visual");
        const auto& collision = j.at("collision");
        MeshFile mesh(visual.at("path").get<std::string>(), collision.at("path").get<std::string>(),
                      scale_from_json(collision));
        mesh.inside_project = j.value("inside_project", false);
        return mesh;
    }
    if (type == "point_cloud")
        return PointCloud{j.at("points").get<std::vector<std::array<float, 3>>>(),
                          j.at("resolution").get<double>()};
    if (type == "sphere") return Sphere{j.at("radius").get<float>()};
    throw TarvoxError(errors::obstacle, "Unknown geometry type \"" + type + "\".");
}

}  // namespace

void to_json(json& j, const Frame& frame) {
    const auto q = frame.to_quaternion();
    const Eigen::Vector3d t = frame.translation();
    j = {{"position", {t.x(), t.y(), t.z()}}, {"quaternion", {q[0], q[1], q[2], q[3]}}};
}

void from_json(const json& j, Frame& frame) {
    const auto p = j.at("position").get<std::array<double, 3>>();
    const auto q = j.at("quaternion").get<std::array<double, 4>>();
    frame = Frame::from_quaternion(p[0], p[1], p[2], q[0], q[1], q[2], q[3]);
}

json matrix_json(const Frame& frame) {
    const auto m = frame.to_matrix();
    return json(std::vector<double>(m.begin(), m.end()));
}

void geometry_to_json(json& out, const Obstacle::Geometry& geometry) {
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
                return {{"type", "depth_map"}, {"depths", g.depths}, {"x", g.x}, {"y", g.y},
                        {"max_depth", g.max_depth}};
            } else if constexpr (std::is_same_v<T, MeshFile>) {
                return {{"type", "mesh_file"},
                        {"original", file_reference_to_json(g.original_reference)},
                        {"visual", file_reference_to_json(g.visual_reference)},
                        {"collision", file_reference_to_json(g.collision_reference)},
                        {"inside_project", g.inside_project}};
            } else if constexpr (std::is_same_v<T, PointCloud>) {
                return {{"type", "point_cloud"}, {"points", g.points}, {"resolution", g.resolution}};
            } else if constexpr (std::is_same_v<T, Sphere>) {
                return {{"type", "sphere"}, {"radius", g.radius}};
            } else {
                static_assert(always_false<T>, "unhandled geometry");
            }
        },
        geometry);
}

void to_json(json& j, const Obstacle& obstacle) {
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
    if (obstacle.file_reference) j["file"] = file_reference_to_json(*obstacle.file_reference);
}

void from_json(const json& j, Obstacle& obstacle) {
    try {
        Obstacle o;
        o.name = j.at("name").get<std::string>();
        o.origin = j.at("origin").get<Frame>();
        o.tags = j.value("tags", std::vector<std::string>{});
        o.color = j.value("color", std::string());
        o.collision = geometry_from_json(j.at("geometry"));
        o.for_visual = j.value("for_visual", true);
        o.for_collision = j.value("for_collision", true);
        o.safety_margin = j.value("safety_margin", 0.0f);
        if (j.contains("file")) {
            const auto& f = j.at("file");
            o.file_reference = FileReference{f.at("path").get<std::string>(), scale_from_json(f), false};
        }
        obstacle = std::move(o);
    } catch (const json::exception& e) {
        throw TarvoxError(errors::obstacle, std::string("Malformed obstacle document: ") + e.what());
    }
}

}  // namespace tarvox
