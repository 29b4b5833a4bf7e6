/*
 * Checks Element's tag lookup and its default field values; a tag is found by its whole name
 * whatever the case, and a `name=value` tag also supplies its value.
 */
#include <gtest/gtest.h>

#include "tarvox/geometry/element.hpp"

namespace {

TEST(Element, TagsMatchCaseInsensitivelyAndCarryParameters) {
    tarvox::Element e;
    e.tags = {"Fragile", "speed=0.5", "n=abc", "big=1e999", "empty="};
    EXPECT_TRUE(e.has_tag("fragile"));
    EXPECT_TRUE(e.has_tag("SPEED"));
    // The text after '=' is not part of the name, so a query that includes the value does not
    // match.
    EXPECT_FALSE(e.has_tag("speed=0.5"));
    EXPECT_FALSE(e.has_tag("frag"));
    EXPECT_EQ(e.get_parameter("Speed"), "0.5");
    EXPECT_EQ(e.get_parameter("empty"), "");
    EXPECT_EQ(e.get_parameter("fragile"), std::nullopt);
    EXPECT_EQ(e.get_parameter("speed", 1.0), 0.5);
    // The numeric overload falls back to the default both for text that does not parse ('abc') and
    // for a number beyond double range ('1e999').
    EXPECT_EQ(e.get_parameter("n", 2.0), 2.0);
    EXPECT_EQ(e.get_parameter("big", 3.0), 3.0);
    EXPECT_EQ(e.get_parameter("missing", 4.0), 4.0);
}

TEST(Element, Defaults) {
    const tarvox::Element e;
    EXPECT_TRUE(e.name.empty());
    EXPECT_TRUE(e.origin.isApprox(tarvox::Frame::Identity()));
    EXPECT_TRUE(e.visible);
    EXPECT_EQ(e.revision, 0u);
}

}  // namespace
