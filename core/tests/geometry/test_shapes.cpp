/*
 * Tests Convex and MeshFile loading from Wavefront OBJ text, written into a temporary directory
 * that is separate for each test. Convex::load_from_file gives one piece per 'o' object, renumbers
 * face indices to that piece and can scale coordinates. MeshFile reads the whole file as a single
 * mesh and records the visual, collision and original file references. Malformed files must throw
 * an error whose message contains the file path.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tarvox/base/error.hpp"
#include "tarvox/geometry/shapes.hpp"

namespace {

using tarvox::Convex;
using tarvox::MeshFile;
using tarvox::TarvoxError;

class Meshes : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id plus test name gives concurrent runs and different tests separate
        // directories.
        dir_ = std::filesystem::temp_directory_path() /
               ("tarvox_shapes_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path write(const std::string& name, const std::string& text) {
        const auto path = dir_ / name;
        // The temporary ofstream is flushed and closed at the end of the statement, so the file is
        // complete before its path is returned.
        std::ofstream(path) << text;
        return path;
    }

    std::filesystem::path dir_;
};

// Object a is a tetrahedron with 4 vertices and 4 faces. Object b is one triangle whose global
// 1-based indices 5 6 7 refer to its own three vertices.
const char* two_objects =
    "o a\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n"
    "o b\nv 2 0 0\nv 3 0 0\nv 2 1 0\nf 5 6 7\n";

TEST(Convex, ChecksIndicesAndVertices) {
    using Points = std::vector<std::array<float, 3>>;
    using Triangles = std::vector<std::array<unsigned long, 3>>;
    const Convex c(Points{{0, 0, 0}, {1, 2, 3}, {-1, 0, 5}}, Triangles{{0, 1, 2}});
    EXPECT_EQ(c.vertices.size(), 3u);
    // The bounding box takes the per-axis minimum and maximum of (0,0,0), (1,2,3) and (-1,0,5):
    // (-1,0,0) and (1,2,5).
    EXPECT_EQ(c.get_bounding_box_minimum(), Eigen::Vector3d(-1, 0, 0));
    EXPECT_EQ(c.get_bounding_box_maximum(), Eigen::Vector3d(1, 2, 5));
    // An empty Convex reports a zero box, not infinities.
    EXPECT_EQ(Convex().get_bounding_box_minimum(), Eigen::Vector3d::Zero());
    // Index 1 is out of range when there is only one vertex.
    EXPECT_THROW(Convex(Points{{0, 0, 0}}, Triangles{{0, 0, 1}}), TarvoxError);
    EXPECT_THROW(Convex(std::vector<Eigen::Vector3d>{{0, 0, std::nan("")}}, {}), TarvoxError);
}

TEST_F(Meshes, LoadFromFileGivesOnePiecePerObject) {
    const auto pieces = Convex::load_from_file(write("two.obj", two_objects));
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].vertices.size(), 4u);
    EXPECT_EQ(pieces[0].triangles.size(), 4u);
    EXPECT_EQ(pieces[1].vertices.size(), 3u);
    // Indices are local to the piece.
    EXPECT_EQ(pieces[1].triangles[0], (Convex::Triangle{0, 1, 2}));
    EXPECT_EQ(pieces[1].get_bounding_box_minimum(), Eigen::Vector3d(2, 0, 0));
    const auto scaled = Convex::load_from_file(dir_ / "two.obj", 0.5f);
    // Scale 0.5 turns piece b's maximum corner (3, 1, 0) into (1.5, 0.5, 0).
    EXPECT_EQ(scaled[1].get_bounding_box_maximum(), Eigen::Vector3d(1.5, 0.5, 0));
}

TEST_F(Meshes, MeshFileReadsTheCollisionFileAsOneMesh) {
    const auto path = write("two.obj", two_objects);
    const MeshFile mesh(path, 2.0f);
    // Both objects merge into 7 vertices and 5 faces, and indices stay global: the last face 5 6 7
    // becomes 0-based {4, 5, 6}.
    EXPECT_EQ(mesh.vertices.size(), 7u);
    EXPECT_EQ(mesh.triangles.size(), 5u);
    EXPECT_EQ(mesh.triangles.back(), (Convex::Triangle{4, 5, 6}));
    // Scale 2 turns the last vertex (2, 1, 0) into (4, 2, 0).
    EXPECT_EQ(mesh.vertices.back(), Eigen::Vector3d(4, 2, 0));
    EXPECT_EQ(mesh.collision_reference.path, path);
    EXPECT_EQ(mesh.visual_reference.scale, 2.0f);
    EXPECT_TRUE(mesh.collision_reference.checked);

    // With a separate visual file, only the collision file is read and marked checked. The visual
    // path also becomes the original reference, and the collision reference records no scale.
    const MeshFile two("visual.dae", path);
    EXPECT_EQ(two.visual_reference.path, "visual.dae");
    EXPECT_EQ(two.original_reference.path, "visual.dae");
    EXPECT_FALSE(two.visual_reference.checked);
    EXPECT_EQ(two.collision_reference.path, path);
    EXPECT_FALSE(two.collision_reference.scale.has_value());
}

TEST_F(Meshes, BadFilesNameThePath) {
    // Each file must be refused: no faces at all, a face index past the vertex count, index 0 in
    // 1-based OBJ, and a face with only two vertices.
    const std::pair<const char*, const char*> files[] = {
        {"empty.obj", ""},
        {"index.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\n"},
        {"zero.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 0 1 2\n"},
        {"short.obj", "v 0 0 0\nv 1 0 0\nf 1 2\n"},
    };
    for (const auto& [name, text] : files) {
        const auto path = write(name, text);
        try {
            MeshFile mesh(path);
            ADD_FAILURE() << name << " was accepted";
        } catch (const TarvoxError& e) {
            EXPECT_NE(e.message.find(path.string()), std::string::npos) << e.message;
        }
        EXPECT_THROW(Convex::load_from_file(path), TarvoxError) << name;
    }
    EXPECT_THROW(MeshFile(dir_ / "missing.obj"), TarvoxError);
    // A directory is refused just like a missing file.
    EXPECT_THROW(MeshFile{dir_}, TarvoxError);
    const auto good = write("good.obj", two_objects);
    // Zero and negative scales are refused even for a well-formed file.
    EXPECT_THROW(MeshFile(good, 0.0f), TarvoxError);
    EXPECT_THROW(MeshFile(good, -1.0f), TarvoxError);
}

}  // namespace
