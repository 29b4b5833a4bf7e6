/*
 * Tests the Scenio client from three sides: how Events orders its actions and writes them as a
 * JSON list, the message an Action builds, and what the client does when no relay answers. In the
 * client tests, connecting fails and every call that needs a connection reports failure. Nothing
 * in these tests waits on a server.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <nlohmann/json.hpp>

#include "error_message.hpp"
#include "tarvox/scenio/scenio.hpp"

namespace {

using tarvox::Scenio;
using json = nlohmann::json;

// Collects the action keys in the order that iterating `events.actions` gives, so ordering can be
// compared as plain strings.
std::vector<std::string> keys_in_order(const Scenio::Events& events) {
    std::vector<std::string> keys;
    for (const auto& [timing, action] : events.actions) keys.push_back(action.key);
    return keys;
}

// Expected order: ascending timing (-1.0, 0.5, 1.0), ties kept in insertion order ("a" before
// "b"), and the NaN timing after every number.
TEST(ScenioEvents, OrderedByTimingThenInsertionWithNanLast) {
    Scenio::Events events;
    events.insert(1.0, Scenio::Action("a"));
    events.insert(std::numeric_limits<double>::quiet_NaN(), Scenio::Action("nan"));
    events.insert(1.0, Scenio::Action("b"));
    events.insert(0.5, Scenio::Action("c"));
    events.insert(-1.0, Scenio::Action("d"));
    EXPECT_EQ(keys_in_order(events), (std::vector<std::string>{"d", "c", "a", "b", "nan"}));
    const json list = events.to_json();
    ASSERT_EQ(list.size(), 5u);
    // Index 1 is "c", because "d" at -1.0 sorts first.
    EXPECT_EQ(list[1].at("time"), 0.5);
    // An action built only from a key still writes an empty "commands" array.
    EXPECT_EQ(list[1].at("action"), (json{{"key", "c"}, {"commands", json::array()}}));
}

TEST(ScenioAction, MessageLeavesOutMissingDataAndTargets) {
    Scenio::Action action("k", json{{"x", 1.5}});
    // A command with null data and target "arm": the expected message leaves out its "data" key,
    // and leaves out "target" in the command made from the constructor's data.
    action.commands.push_back({nullptr, std::string("arm")});
    EXPECT_EQ(
        json::parse(action.to_message()),
        json::parse(R"({"key": "k", "commands": [{"data": {"x": 1.5}}, {"target": "arm"}]})"));
}

// A port on which nothing listens: bound and closed again.
int unused_port() {
    boost::asio::io_context io;
    // Port 0 makes the system pick a free port; the acceptor closes on return, leaving that port
    // with no listener.
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
}

TEST(ScenioClient, WithoutRelayNothingIsSentAndRequestsFailAtOnce) {
    Scenio client(true, false, 0.5);
    // Checked only when TARVOX_SCENIO_PORT is unset, so a set variable does not fail the test.
    if (std::getenv("TARVOX_SCENIO_PORT") == nullptr) EXPECT_EQ(client.port, 8768);
    EXPECT_EQ(client.speedup, 1.0);
    EXPECT_FALSE(client.is_connected());
    client.port = unused_port();
    // Nothing listens on this port, so reconnecting fails within its timeout.
    EXPECT_FALSE(client.reconnect(0.5));
    EXPECT_FALSE(client.is_connected());
    EXPECT_FALSE(client.run_action(Scenio::Action("reset", std::string())));
    EXPECT_FALSE(client.reset());
    const std::string message =
        tarvox_error_message("scenio", [&] { client.get_joint_position(); });
    EXPECT_NE(message.find("Not connected"), std::string::npos) << message;
}

TEST(ScenioClient, ShutDownAllLeavesClientsDisconnected) {
    Scenio first(false, false, 0.1);
    // Called twice in a row to show that a repeated shut down still returns.
    Scenio::shut_down_all();
    Scenio::shut_down_all();
    EXPECT_FALSE(first.reconnect(0.1));
    EXPECT_FALSE(first.set_joint_position({1.0, 2.0}));
}

}  // namespace
