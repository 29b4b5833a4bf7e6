#include "geometry/mesh_reader.hpp"

#include <charconv>
#include <cmath>
#include <map>
#include <string_view>

#include <tiny_obj_loader.h>

#include "tarvox/base/error.hpp"
#include "tarvox/base/file.hpp"

namespace tarvox::geometry {
namespace {

[[noreturn]] void fail(const std::string& category, const std::filesystem::path& path,
                       const std::string& reason) {
    throw TarvoxError(category, "Cannot load mesh file \"" + path.string() + "\": " + reason);
}

std::string first_line(const std::string& text) {
    auto line = text.substr(0, text.find('\n'));
    while (!line.empty() && (line.back() == '\r' || line.back() == '.' || line.back() == ' '))
        line.pop_back();
    return line;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// tinyobjloader reads a coordinate that is not a number (text, "nan", "inf" or
// a missing value) as 0 without a word, so the vertex lines are checked here
// first: "v" followed by three to seven finite numbers (x y z, an optional w or
// an RGB colour with optional alpha). Returns the number of the first bad line,
// or 0.
std::size_t first_bad_vertex_line(std::string_view text) {
    std::size_t line_number = 0;
    while (!text.empty()) {
        ++line_number;
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        std::size_t i = 0;
        while (i < line.size() && is_space(line[i])) ++i;
        if (line.size() < i + 2 || line[i] != 'v' || !is_space(line[i + 1])) continue;
        i += 2;
        int count = 0;
        while (true) {
            while (i < line.size() && is_space(line[i])) ++i;
            if (i == line.size() || line[i] == '#') break;
            std::size_t j = i;
            while (j < line.size() && !is_space(line[j])) ++j;
            std::string_view token = line.substr(i, j - i);
            if (token.size() > 1 && token.front() == '+') token.remove_prefix(1);
            double value = 0.0;
            const auto [ptr, ec] =
                std::from_chars(token.data(), token.data() + token.size(), value);
            if (ec != std::errc() || ptr != token.data() + token.size() || !std::isfinite(value))
                return line_number;
            ++count;
            i = j;
        }
        if (count < 3 || count > 7) return line_number;
    }
    return 0;
}

}  // namespace

std::vector<MeshPiece> read_obj(const std::filesystem::path& path, std::optional<float> scale,
                                const std::string& category) {
    if (scale && !(std::isfinite(*scale) && *scale > 0.0f))
        fail(category, path, "the scale must be finite and positive.");
    const double factor = scale ? static_cast<double>(*scale) : 1.0;

    const auto read = read_regular_file(path);
    if (!read.ok()) fail(category, path, read.failure + ".");
    const std::string& text = read.text;
    // A text format: a NUL byte means another kind of file, or a valid start
    // followed by a hole (which tinyobjloader would skip).
    if (const auto nul = text.find('\0'); nul != std::string::npos)
        fail(category, path, "not a text file (a NUL byte at offset " + std::to_string(nul) + ").");
    if (const auto line = first_bad_vertex_line(text))
        fail(category, path,
             "line " + std::to_string(line) + ": a vertex needs three finite numbers.");

    tinyobj::ObjReaderConfig config;
    config.triangulate = true;
    config.vertex_color = false;
    // A collision mesh needs no materials: parsing from the text with an empty
    // material text ignores "mtllib" lines, so the reader never opens a file
    // that the mesh names (a FIFO would block, a device never end).
    tinyobj::ObjReader reader;
    if (!reader.ParseFromString(text, std::string(), config)) {
        const auto error = first_line(reader.Error());
        fail(category, path, error.empty() ? "it cannot be read." : error + ".");
    }
    // tinyobjloader skips faces that it cannot use with a warning only; for a
    // collision mesh that is a broken file.
    const auto& warning = reader.Warning();
    for (const char* marker : {"invalid vertex index", "Degenerated face"})
        if (warning.find(marker) != std::string::npos) fail(category, path, "malformed face.");

    const auto& attrib = reader.GetAttrib();
    const std::size_t vertex_count = attrib.vertices.size() / 3;
    std::vector<MeshPiece> pieces;
    for (const auto& shape : reader.GetShapes()) {
        const auto& indices = shape.mesh.indices;
        if (indices.empty()) continue;
        if (indices.size() % 3 != 0) fail(category, path, "malformed face.");
        MeshPiece piece;
        piece.name = shape.name;
        std::map<int, std::size_t> remap;  // file vertex -> piece vertex
        piece.triangles.reserve(indices.size() / 3);
        for (std::size_t i = 0; i < indices.size(); i += 3) {
            Convex::Triangle triangle{};
            for (std::size_t k = 0; k < 3; ++k) {
                const int v = indices[i + k].vertex_index;
                if (v < 0 || static_cast<std::size_t>(v) >= vertex_count)
                    fail(category, path, "a face refers to a vertex that does not exist.");
                auto [it, inserted] = remap.try_emplace(v, piece.vertices.size());
                if (inserted) {
                    const Eigen::Vector3d p(attrib.vertices[3 * v], attrib.vertices[3 * v + 1],
                                            attrib.vertices[3 * v + 2]);
                    if (!p.allFinite()) fail(category, path, "a vertex is not finite.");
                    piece.vertices.push_back(p * factor);
                }
                triangle[k] = it->second;
            }
            piece.triangles.push_back(triangle);
        }
        pieces.push_back(std::move(piece));
    }
    if (pieces.empty()) fail(category, path, "it holds no faces.");
    return pieces;
}

}  // namespace tarvox::geometry
