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
    Obstacle o("n", triangle(),
               Frame::from_euler(1, 2, 3, 0.1, 0.2, 0.3), "00FF00", 0.25f, {"a=1"});
    o.for_visual = false;
    const nlohmann::json json = o;
    EXPECT_EQ(json.at("geometry").at("type"), "convex");
    const Obstacle again = json.get<Obstacle>();
    auto without_origin = [](nlohmann::json j) {
        j.erase("origin");
        return j;
    };
    EXPECT_EQ(without_origin(nlohmann::json(again)), without_origin(json));
    EXPECT_TRUE(again.origin.isApprox(o.origin, 1e-15));
    EXPECT_THROW(nlohmann::json::object().get<Obstacle>(), TarvoxError);
}

}  // namespace
