#pragma once

#include <exception>
#include <string>

#include <gtest/gtest.h>

#include "tarvox/base/error.hpp"

// The message of the TarvoxError that `call` throws, after checking its category;
// fails the test when `call` throws nothing or something else.
template <class F>
std::string tarvox_error_message(const std::string& category, F&& call) {
    try {
        call();
    } catch (const tarvox::TarvoxError& e) {
        EXPECT_EQ(e.category, category);
        return e.message;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "unexpected exception: " << e.what();
        return {};
    }
    ADD_FAILURE() << "no TarvoxError";
    return {};
}
