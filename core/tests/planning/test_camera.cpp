/*
 * Tests camera intrinsics: the 3x3 pinhole matrix built from focal lengths and optical centre, the
 * JSON round trip through save and load_from_file, the messages for bad files or refused saves,
 * and the JSON form of a Camera. The IntrinsicsFile fixture gives each test its own temporary
 * directory, created in SetUp and removed with its contents in TearDown. Its write() places text
 * in that directory under a chosen name. Failures are turned into message strings with
 * tarvox_error_message under the "camera" category, then searched for the file's path and a
 * reason.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "error_message.hpp"
#include "planning/calibration.hpp"
#include "tarvox/planning/camera.hpp"

namespace {

namespace fs = std::filesystem;
using tarvox::Camera;
using tarvox::Intrinsics;

class IntrinsicsFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name in the directory name keep concurrent processes and tests
        // apart, so no TearDown removes another test's files.
        directory = fs::temp_directory_path() /
                    ("tarvox_camera_" + std::to_string(::getpid()) + "_" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(directory);
    }
    void TearDown() override { fs::remove_all(directory); }

    // Writes the text and returns the path; the temporary stream is closed at the end of the
    // statement, before any load reads the file.
    fs::path write(const std::string& name, const std::string& text) {
        const fs::path path = directory / name;
        std::ofstream(path) << text;
        return path;
    }

    fs::path directory;
};

TEST(Intrinsics, CameraMatrixIsColumnMajorPinhole) {
    const Intrinsics intrinsics(600.0, 605.5, 320.0, 240.0, 640, 480);
    const Eigen::Matrix3d k = intrinsics.as_matrix();
    // K = [[fx, 0, cx], [0, fy, cy], [0, 0, 1]]: focal lengths on the diagonal, optical centre in
    // the last column, zeros elsewhere.
    EXPECT_EQ(k(0, 0), 600.0);
    EXPECT_EQ(k(1, 1), 605.5);
    EXPECT_EQ(k(0, 2), 320.0);
    EXPECT_EQ(k(1, 2), 240.0);
    EXPECT_EQ(k(2, 2), 1.0);
    EXPECT_EQ(k(1, 0), 0.0);
    EXPECT_EQ(k(0, 1), 0.0);
    EXPECT_EQ(k(2, 0), 0.0);
    EXPECT_EQ(k(2, 1), 0.0);
    // storage order: column by column
    EXPECT_EQ(k.data()[6], 320.0);
    EXPECT_EQ(k.data()[7], 240.0);
}

TEST_F(IntrinsicsFile, RoundTripKeepsEveryValueAndLeavesNoTemporaryFile) {
    // The largest image side a calibration may give, and a small one.
    const Intrinsics original(600.125, 605.5, 320.0 / 3.0, 240.0, tarvox::planning::kMaxImageSide,
                              1);
    const fs::path path = directory / "camera.json";
    original.save(path);
    // The second save must replace the file the first one wrote.
    original.save(path);  // replacing an existing file
    const Intrinsics loaded = Intrinsics::load_from_file(path);
    EXPECT_EQ(loaded.focal_length_x, original.focal_length_x);
    EXPECT_EQ(loaded.focal_length_y, original.focal_length_y);
    EXPECT_EQ(loaded.optical_center_x, original.optical_center_x);
    EXPECT_EQ(loaded.optical_center_y, original.optical_center_y);
    EXPECT_EQ(loaded.width, original.width);
    EXPECT_EQ(loaded.height, original.height);
    // Only camera.json remains in the directory, so saving leaves no other file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(directory), fs::directory_iterator()), 1);
}

TEST_F(IntrinsicsFile, BadFilesNameThePath) {
    const std::string good_tail =
        R"("optical_center_x": 320, "optical_center_y": 240, "width": 640, "height": 480})";
    struct Case {
        const char* name;
        std::string text;  // empty: the file is not written at all
        const char* reason;
    };
    const Case cases[] = {
        {"missing.json", "", "does not exist"},
        {"truncated.json", R"({"focal_length_x": 600, )", "is not valid JSON"},
        {"list.json", "[1, 2, 3]", "is not a JSON object"},
        {"no_fx.json", R"({"focal_length_y": 600, )" + good_tail, "\"focal_length_x\" is missing"},
        {"string_fx.json", R"({"focal_length_x": "600", "focal_length_y": 600, )" + good_tail,
         "\"focal_length_x\" must be a number"},
        {"zero_fx.json", R"({"focal_length_x": 0, "focal_length_y": 600, )" + good_tail,
         "\"focal_length_x\" must be positive, not 0"},
        {"nan_fx.json", R"({"focal_length_x": NaN, "focal_length_y": 600, )" + good_tail,
         "is not valid JSON"},
        {"huge_fx.json", R"({"focal_length_x": 1e999, "focal_length_y": 600, )" + good_tail,
         "is not valid JSON"},  // the parser refuses numbers out of range
        {"negative_width.json",
         R"({"focal_length_x": 600, "focal_length_y": 600, "optical_center_x": 320,
             "optical_center_y": 240, "width": -640, "height": 480})",
         "\"width\" must be a non-negative integer"},
        {"huge_width.json",
         R"({"focal_length_x": 600, "focal_length_y": 600, "optical_center_x": 320,
             "optical_center_y": 240, "width": 1048577, "height": 480})",
         "\"width\" must be a non-negative integer of at most 1048576 (pixels), not 1048577"},
        {"float_height.json",
         R"({"focal_length_x": 600, "focal_length_y": 600, "optical_center_x": 320,
             "optical_center_y": 240, "width": 640, "height": 480.5})",
         "\"height\" must be a non-negative integer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Empty text means nothing is written, so the path of a file that does not exist is passed
        // to the loader.
        const fs::path path = c.text.empty() ? directory / c.name : write(c.name, c.text);
        // Reasons are matched as substrings, so each case names only the part of the message that
        // tells it apart from the others.
        const std::string message =
            tarvox_error_message("camera", [&] { Intrinsics::load_from_file(path); });
        EXPECT_NE(message.find(path.string()), std::string::npos) << message;
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    }
}

TEST_F(IntrinsicsFile, SaveRefusesNonFiniteValuesAndKeepsTheOldFile) {
    const fs::path path = directory / "camera.json";
    // A good file is saved first, so the refused saves below can be shown to leave it unchanged.
    Intrinsics(1, 2, 3, 4, 5, 6).save(path);
    Intrinsics bad(1, 2, 3, 4, 5, 6);
    // An infinite value set after construction must be refused by save, with the path in the
    // message.
    bad.optical_center_y = std::numeric_limits<double>::infinity();
    const std::string message = tarvox_error_message("camera", [&] { bad.save(path); });
    EXPECT_NE(message.find(path.string()), std::string::npos) << message;
    // The old value 4 is still read back, so the refused save left the existing file as it was.
    EXPECT_EQ(Intrinsics::load_from_file(path).optical_center_y, 4.0);

    // The directories on this path do not exist, so saving there must fail with a message naming
    // it.
    const fs::path nowhere = directory / "no" / "such" / "dir" / "camera.json";
    // Nor is a value written that the file could not be read back with.
    Intrinsics flat(1, 2, 3, 4, 5, 6);
    // Zero is finite but would fail the loader's positivity check, so save refuses it with the
    // loader's own reason.
    flat.focal_length_x = 0.0;
    const std::string unreadable = tarvox_error_message("camera", [&] { flat.save(path); });
    EXPECT_NE(unreadable.find("\"focal_length_x\" must be positive"), std::string::npos)
        << unreadable;
    // The file from before still holds focal_length_x 1 after this refusal.
    EXPECT_EQ(Intrinsics::load_from_file(path).focal_length_x, 1.0);

    const std::string missing_dir =
        tarvox_error_message("camera", [&] { Intrinsics(1, 2, 3, 4, 5, 6).save(nowhere); });
    EXPECT_NE(missing_dir.find(nowhere.string()), std::string::npos) << missing_dir;
}

TEST(Camera, ConstructorStoresItsArgumentsAndJsonDescribesThem) {
    const Camera camera("D435", "wrist", tarvox::Frame::from_translation(0.1, 0.2, 0.3),
                        Intrinsics(600, 600, 320, 240, 640, 480));
    EXPECT_EQ(camera.model, "D435");
    EXPECT_EQ(camera.name, "wrist");
    EXPECT_EQ(camera.origin.translation().y(), 0.2);
    // width is unsigned, hence the comparison with 640u.
    EXPECT_EQ(camera.intrinsics.width, 640u);

    nlohmann::json json;
    to_json(json, camera);
    EXPECT_EQ(json.at("name"), "wrist");
    EXPECT_EQ(json.at("model"), "D435");
    EXPECT_EQ(json.at("origin").at("position"), nlohmann::json({0.1, 0.2, 0.3}));
    // from_translation carries no rotation, so the quaternion is the identity, written as [1, 0,
    // 0, 0].
    EXPECT_EQ(json.at("origin").at("quaternion"), nlohmann::json({1.0, 0.0, 0.0, 0.0}));
    EXPECT_EQ(json.at("intrinsics").at("width"), 640);
    EXPECT_EQ(json.at("intrinsics").at("focal_length_x"), 600.0);
    // tags is written as an array even though the constructor was given none.
    EXPECT_TRUE(json.at("tags").is_array());
}

}  // namespace
