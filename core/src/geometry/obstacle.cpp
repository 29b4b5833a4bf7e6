#include "tarvox/geometry/obstacle.hpp"

#include <cmath>
#include <type_traits>

#include "tarvox/base/error.hpp"

namespace tarvox {
namespace {

using json = nlohmann::json;

template <class>
inline constexpr bool always_false = false;

bool finite_non_negative(double v) { return std::isfinite(v) && v >= 0.0; }

json frame_to_json(const Frame& f) {
    const auto q = f.to_quaternion();
    const Eigen::Vector3d t = f.translation();
    return {{"position", {t.x(), t.y(), t.z()}}, {"quaternion", {q[0], q[1], q[2], q[3]}}};
}

Frame frame_from_json(const json& j) {
    const auto p = j.at("position").get<std::array<double, 3>>();
    const auto q = j.at("quaternion").get<std::array<double, 4>>();
    return Frame::from_quaternion(p[0], p[1], p[2], q[0], q[1], q[2], q[3]);
}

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
    throw TarvoxError("obstacle", "Unknown geometry type \"" + type + "\".");
}

void check_convex(const Convex& c, const std::string& what) {
    if (c.vertices.empty() || c.triangles.empty())
        throw TarvoxError("obstacle", what + ": a convex mesh must have vertices and triangles.");
    for (const auto& v : c.vertices)
        if (!v.allFinite()) throw TarvoxError("obstacle", what + ": every vertex must be finite.");
    for (const auto& t : c.triangles)
        for (const auto i : t)
            if (i >= c.vertices.size())
                throw TarvoxError("obstacle", what + ": a triangle index is out of range.");
}

}  // namespace

Obstacle::Obstacle(Geometry collision_, const Frame& origin_, std::string color_,
                   float safety_margin_, std::vector<std::string> tags_)
    : Obstacle(std::string(), std::move(collision_), origin_, std::move(color_), safety_margin_,
               std::move(tags_)) {}

Obstacle::Obstacle(std::string name_, Geometry collision_, const Frame& origin_,
                   std::string color_, float safety_margin_, std::vector<std::string> tags_)
    : color(std::move(color_)), collision(std::move(collision_)), safety_margin(safety_margin_) {
    name = std::move(name_);
    origin = origin_;
    tags = std::move(tags_);
}

Obstacle Obstacle::with_origin(const Frame& new_origin) const {
    Obstacle copy(*this);
    copy.origin = new_origin;
    return copy;
}

Obstacle Obstacle::with_name(const std::string& new_name) const {
    Obstacle copy(*this);
    copy.name = new_name;
    return copy;
}

void Obstacle::validate() const {
    const std::string what = "Obstacle \"" + name + "\"";
    if (!origin.matrix().allFinite())
        throw TarvoxError("obstacle", what + ": the origin must be finite.");
    if (!finite_non_negative(safety_margin))
        throw TarvoxError("obstacle", what + ": the safety margin must be finite and not negative.");
    std::visit(
        [&](const auto& g) {
            using T = std::decay_t<decltype(g)>;
            auto sizes = [&](std::initializer_list<double> values, const char* shape) {
                for (double v : values)
                    if (!finite_non_negative(v))
                        throw TarvoxError("obstacle", what + ": the sizes of the " + shape +
                                                          " must be finite and not negative.");
            };
            if constexpr (std::is_same_v<T, Box>) {
                sizes({g.x, g.y, g.z}, "box");
            } else if constexpr (std::is_same_v<T, Capsule>) {
                sizes({g.radius, g.length}, "capsule");
            } else if constexpr (std::is_same_v<T, Cylinder>) {
                sizes({g.radius, g.length}, "cylinder");
            } else if constexpr (std::is_same_v<T, Sphere>) {
                sizes({g.radius}, "sphere");
            } else if constexpr (std::is_same_v<T, Convex>) {
                check_convex(g, what);
            } else if constexpr (std::is_same_v<T, ConvexVector>) {
                if (g.empty())
                    throw TarvoxError("obstacle", what + ": the list of convex meshes is empty.");
                for (const auto& c : g) check_convex(c, what);
            } else if constexpr (std::is_same_v<T, DepthMap>) {
                if (!(std::isfinite(g.x) && g.x > 0.0f && std::isfinite(g.y) && g.y > 0.0f))
                    throw TarvoxError("obstacle",
                                      what + ": the depth map sizes must be finite and positive.");
                if (!std::isfinite(g.max_depth))
                    throw TarvoxError("obstacle", what + ": the maximum depth must be finite.");
                if (g.depths.empty() || g.depths.front().empty())
                    throw TarvoxError("obstacle", what + ": the depth map is empty.");
                for (const auto& row : g.depths) {
                    if (row.size() != g.depths.front().size())
                        throw TarvoxError("obstacle",
                                          what + ": the rows of the depth map differ in length.");
                    for (double d : row)
                        if (std::isnan(d))
                            throw TarvoxError("obstacle", what + ": a depth is not a number.");
                }
            } else if constexpr (std::is_same_v<T, MeshFile>) {
                if (g.triangles.empty())
                    throw TarvoxError("obstacle", what + ": the mesh has no triangles.");
                for (const auto& v : g.vertices)
                    if (!v.allFinite())
                        throw TarvoxError("obstacle", what + ": every vertex must be finite.");
                for (const auto& t : g.triangles)
                    for (const auto i : t)
                        if (i >= g.vertices.size())
                            throw TarvoxError("obstacle", what + ": a triangle index is out of range.");
            } else if constexpr (std::is_same_v<T, PointCloud>) {
                if (!(std::isfinite(g.resolution) && g.resolution > 0.0))
                    throw TarvoxError("obstacle",
                                      what + ": the point cloud resolution must be finite and positive.");
                for (const auto& p : g.points)
                    if (!(std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2])))
                        throw TarvoxError("obstacle", what + ": every point must be finite.");
            } else {
                static_assert(always_false<T>, "unhandled geometry");
            }
        },
        collision.value());
}

json geometry_to_json(const Obstacle::Geometry& geometry) {
    return std::visit(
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

json Obstacle::to_json() const {
    json j = {{"name", name},
              {"origin", frame_to_json(origin)},
              {"tags", tags},
              {"color", color},
              {"geometry", geometry_to_json(collision.value())},
              {"for_visual", for_visual},
              {"for_collision", for_collision},
              {"safety_margin", safety_margin}};
    if (file_reference) j["file"] = file_reference_to_json(*file_reference);
    return j;
}

Obstacle Obstacle::from_json(const json& j) {
    try {
        Obstacle o;
        o.name = j.at("name").get<std::string>();
        o.origin = frame_from_json(j.at("origin"));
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
        return o;
    } catch (const json::exception& e) {
        throw TarvoxError("obstacle", std::string("Malformed obstacle document: ") + e.what());
    }
}

}  // namespace tarvox
