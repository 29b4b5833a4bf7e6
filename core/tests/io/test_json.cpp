/*
 * Tests the nlohmann::json conversion of Obstacle. An obstacle written and read back gives the
 * same JSON, except for the origin, which is compared numerically. On load, malformed values,
 * wrong types and numbers out of the target type's range throw TarvoxError. Non-finite geometry is
 * refused at construction and on assignment, and a refused assignment keeps the previous shape.
 */
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tarvox/base/error.hpp"
#include "tarvox/io/json.hpp"

namespace {

using tarvox::Convex;
using tarvox::Frame;
using tarvox::Obstacle;
using tarvox::TarvoxError;

Convex triangle() {
    return Convex(std::vector<Eigen::Vector3d>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
                  std::vector<Convex::Triangle>{{0, 1, 2}});
}

TEST(Obstacle, JsonRoundTrip) {
    Obstacle o("n", triangle(), Frame::from_euler(1, 2, 3, 0.1, 0.2, 0.3), "00FF00", 0.25f,
               {"a=1"});
    o.for_visual = false;
    const nlohmann::json json = o;
    EXPECT_EQ(json.at("geometry").at("type"), "convex");
    const Obstacle again = json.get<Obstacle>();
    // The origin is stored with a quaternion, whose round trip can change the last bits. It is
    // left out of the JSON comparison and checked with isApprox instead.
    auto without_origin = [](nlohmann::json j) {
        j.erase("origin");
        return j;
    };
    EXPECT_EQ(without_origin(nlohmann::json(again)), without_origin(json));
    EXPECT_TRUE(again.origin.isApprox(o.origin, 1e-15));
    // An empty object lacks every required field.
    EXPECT_THROW(nlohmann::json::object().get<Obstacle>(), TarvoxError);
}

// Values that nlohmann would cast with undefined behaviour (fractional indices,
// integers beyond 64 bits, doubles beyond the float range) or take in part (a
// fourth vertex value) are refused; run under UBSan, these show no cast.
TEST(Obstacle, JsonValuesAreCheckedOnLoad) {
    // Each case patches a single field of this valid JSON, so a throw can come only from that
    // field.
    const nlohmann::json good = Obstacle("n", triangle());
    EXPECT_NO_THROW(good.get<Obstacle>());
    const std::vector<std::pair<std::string, nlohmann::json>> cases{
        {"/geometry/triangles/0/2", 1.5},
        {"/geometry/triangles/0/2", 1e300},
        {"/geometry/triangles/0/2", -1},
        {"/geometry/triangles/0/2", nlohmann::json::parse("100000000000000000000000")},
        {"/geometry/triangles/0", {0, 1}},
        {"/geometry/vertices/0", {0, 0, 0, 7}},
        {"/origin/quaternion", {1, 0, 0, 0, 0}},
        {"/safety_margin", 1e300},
        {"/geometry", {{"type", "sphere"}, {"radius", 1e300}}},
        {"/geometry", {{"type", "sphere"}, {"radius", nullptr}}},
        {"/geometry", {{"type", "box"}, {"x", 1}, {"y", 1}, {"z", "1"}}},
    };
    for (const auto& [pointer, value] : cases) {
        SCOPED_TRACE(pointer + " = " + value.dump());
        nlohmann::json bad = good;
        // Assigning through a json_pointer replaces the value at that path in the copy, leaving
        // `good` untouched.
        bad[nlohmann::json::json_pointer(pointer)] = value;
        EXPECT_THROW(bad.get<Obstacle>(), TarvoxError);
    }
}

TEST(Obstacle, NonFiniteGeometryIsRefusedWhereSet) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    EXPECT_THROW(Obstacle(tarvox::Box{1.0f, inf, 1.0f}), TarvoxError);
    Obstacle o(tarvox::Sphere{1.0f});
    const tarvox::DepthMap nan_depth{{{1.0, std::nan("")}}, 1.0f, 1.0f};
    EXPECT_THROW(o.collision = nan_depth, TarvoxError);
    // The failed assignment must leave the earlier sphere in place.
    EXPECT_NE(o.collision.get_if<tarvox::Sphere>(), nullptr);
}

}  // namespace
