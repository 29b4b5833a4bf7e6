// Start-up rules of the Scenio server that need no running server: the settings read
// from the environment, the pid file's text and the process status check.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>

#include "tarvox/scenio/relay.hpp"

namespace detail = tarvox::scenio::detail;

// Unset, empty or digit-free text gives the default 8768. Leading whitespace and a sign are
// accepted, and parsing stops at the first non-digit, so "0x10" gives 0 and "1e3" gives 1. Values
// outside int fall back to 8768, while -1 and 70000 come back unchanged.
TEST(ScenioStartup, PortFromValue) {
    struct Case {
        std::optional<std::string> value;
        int port;
    };
    const Case cases[] = {
        {std::nullopt, 8768},
        {"", 8768},
        {"9000", 9000},
        {"9000abc", 9000},
        {"  42", 42},
        {"\t\n42", 42},
        {"+7", 7},
        {"-1", -1},
        {"abc", 8768},
        {"-", 8768},
        {" ", 8768},
        {"2147483647", 2147483647},
        {"2147483648", 8768},
        {"-2147483648", -2147483647 - 1},
        {"-2147483649", 8768},
        {"99999999999999999999", 8768},
        {"70000", 70000},
        {"0x10", 0},
        {"1e3", 1},
        {"12 34", 12},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(detail::port_from_value(c.value), c.port)
            << (c.value ? "\"" + *c.value + "\"" : "unset");
    }
}

// Unset, non-numeric, zero, negative or too-large values such as 99999999999 all give 4096;
// leading spaces and trailing text are tolerated as for the port.
TEST(ScenioStartup, MaxHeaderBytesFromValue) {
    struct Case {
        std::optional<std::string> value;
        std::size_t bytes;
    };
    const Case cases[] = {
        {std::nullopt, 4096}, {"", 4096},      {"abc", 4096},
        {"0", 4096},          {"-5", 4096},    {"1024", 1024},
        {"20000x", 20000},    {" 8192", 8192}, {"99999999999", 4096},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(detail::max_header_bytes_from_value(c.value), c.bytes)
            << (c.value ? "\"" + *c.value + "\"" : "unset");
    }
}

// Only empty or all-whitespace text gives nullopt; other non-numeric text gives 0. Out-of-range
// values are clamped to the int32 limits instead of falling back, unlike the port.
TEST(ScenioStartup, PidFromText) {
    struct Case {
        std::string text;
        std::optional<std::int32_t> pid;
    };
    const Case cases[] = {
        {"", std::nullopt},
        {" \n\t", std::nullopt},
        {"1234", 1234},
        {"  1234\n", 1234},
        {"1234abc", 1234},
        {"abc", 0},
        {"-", 0},
        {"+12", 12},
        {"-12", -12},
        {"99999999999", 2147483647},
        {"-99999999999", -2147483647 - 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(detail::pid_from_text(c.text), c.pid) << "\"" << c.text << "\"";
    }
}

// Running means the Name line contains lowercase "scenio" and no State line shows Z. A missing
// State line counts as running, but a missing Name line does not.
TEST(ScenioStartup, StatusShowsRunningServer) {
    struct Case {
        std::string status;
        bool running;
    };
    const Case cases[] = {
        {"Name:\tscenio-python\nState:\tS (sleeping)\n", true},
        {"Name:\tmy-scenio\nState:\tR (running)\n", true},
        {"Name:\tpython3\nState:\tS (sleeping)\n", false},
        {"Name:\tscenio\nState:\tZ (zombie)\n", false},
        {"Name:\tScenio\nState:\tS (sleeping)\n", false},
        {"State:\tS (sleeping)\n", false},
        {"Name:\tscenio\n", true},
        // A later line of the same kind replaces the earlier result.
        {"Name:\tpython\nName:\tscenio\n", true},
        {"Name:\tscenio\nName:\tpython\n", false},
        {"Name:\tscenio\nState:\tZ\nState:\tS (sleeping)\n", true},
        // Short lines are skipped; "State:" needs more than five characters.
        {"Name\nState\nName:\tscenio\n", true},
        {"Name:\tscenio\nTgid:\t1\nUid:\tZ\n", true},
    };
    for (const Case& c : cases) {
        std::istringstream status(c.status);
        EXPECT_EQ(detail::status_shows_running_server(status), c.running) << c.status;
    }
}

// With fewer than two arguments start_daemon returns -1 at once, so argv may even be nullptr when
// the count is 0.
TEST(ScenioStartup, TooFewArgumentsReturnAtOnce) {
    char name[] = "scenio";
    char* argv[] = {name};
    EXPECT_EQ(tarvox::scenio::start_daemon(0, nullptr), -1);
    EXPECT_EQ(tarvox::scenio::start_daemon(1, argv), -1);
}
