/*
 * Checks that TarvoxError keeps its category and message and builds what() as a newline,
 * "[tarvox.exception." plus the category and "]", a newline and a tab, the message and a newline.
 * It also checks that a TarvoxLoadProjectError is caught as a TarvoxError, and that version_number
 * has three entries.
 */
#include <gtest/gtest.h>

#include "tarvox/base/error.hpp"
#include "tarvox/base/version.hpp"

TEST(TarvoxError, WhatTextCarriesCategoryAndMessage) {
    struct Case {
        const char* category;
        const char* message;
        const char* what;
    };
    const Case cases[] = {
        {"frame", "Euler angles and quaternion input is conflicting.",
         "\n[tarvox.exception.frame]\n\tEuler angles and quaternion input is conflicting.\n"},
        {"", "m", "\n[tarvox.exception.]\n\tm\n"},
        {"robot", "", "\n[tarvox.exception.robot]\n\t\n"},
    };
    for (const auto& c : cases) {
        const tarvox::TarvoxError e(c.category, c.message);
        EXPECT_STREQ(e.what(), c.what);
        EXPECT_EQ(e.category, c.category);
        EXPECT_EQ(e.message, c.message);
    }
}

TEST(TarvoxError, LoadProjectErrorIsCaughtAsBase) {
    try {
        throw tarvox::TarvoxLoadProjectError("project", "cannot read");
    } catch (const tarvox::TarvoxError& e) {
        EXPECT_EQ(e.category, "project");
        return;
    }
    // Reached only if nothing was thrown, or nothing was caught as the base.
    FAIL();
}

TEST(Version, HasThreeNumbers) { EXPECT_EQ(tarvox::version_number.size(), 3u); }
