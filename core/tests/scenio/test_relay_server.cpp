// The relay running in this process, with raw sockets as peers: how long a quiet peer
// may stay, that a peer flooding it with pings cannot make it queue without bound, and
// that a client's connections are freed when it connects again.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "scenio/relay_server.hpp"
#include "tarvox/scenio/scenio.hpp"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool heap_is_measurable = false;  // the sanitizer's allocator keeps its own books
#else
constexpr bool heap_is_measurable = true;
#endif

std::size_t heap_in_use() { return mallinfo2().uordblks; }

int free_port() {
    asio::io_context io;
    tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
}

// A relay on its own thread that closes itself `life` after the last library activity.
class RunningRelay {
public:
    RunningRelay(std::chrono::nanoseconds life, std::chrono::nanoseconds peer_idle_timeout)
        : last_activity_(Clock::now().time_since_epoch().count()) {
        settings_.port = free_port();
        settings_.close_automatically = true;
        settings_.idle_limit = life;
        settings_.peer_idle_timeout = peer_idle_timeout;
        thread_ = std::thread(
            [this] { listened_ = tarvox::scenio::run_relay(settings_, last_activity_); });
        // Ready once it accepts a connection.
        for (int i = 0; i < 200; ++i) {
            asio::io_context io;
            tcp::socket probe(io);
            boost::system::error_code ec;
            probe.connect(
                {asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port())}, ec);
            if (!ec) return;
            std::this_thread::sleep_for(10ms);
        }
    }
    ~RunningRelay() { thread_.join(); }

    int port() const { return settings_.port; }
    bool listened() const { return listened_; }

private:
    tarvox::scenio::RelaySettings settings_;
    std::atomic<std::int64_t> last_activity_;
    std::atomic<bool> listened_{true};
    std::thread thread_;
};

// A WebSocket peer on a plain socket: it answers nothing by itself.
class RawPeer {
public:
    RawPeer(int port, const std::string& path) : socket_(io_) {
        socket_.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
        const std::string request = "GET " + path +
                                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                                    "Connection: Upgrade\r\nSec-WebSocket-Key: "
                                    "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
        asio::write(socket_, asio::buffer(request));
        const std::size_t header = asio::read_until(socket_, incoming_, "\r\n\r\n");
        const std::string reply(asio::buffers_begin(incoming_.data()),
                                asio::buffers_begin(incoming_.data()) + header);
        incoming_.consume(header);
        accepted_ = reply.rfind("HTTP/1.1 101", 0) == 0;
    }

    bool accepted() const { return accepted_; }

    //! A masked client frame (payload under 126 bytes).
    static std::vector<unsigned char> frame(unsigned char opcode, const std::string& payload) {
        std::vector<unsigned char> bytes{static_cast<unsigned char>(0x80 | opcode),
                                         static_cast<unsigned char>(0x80 | payload.size()),
                                         1,
                                         2,
                                         3,
                                         4};
        for (std::size_t i = 0; i < payload.size(); ++i) {
            bytes.push_back(static_cast<unsigned char>(payload[i]) ^ bytes[2 + i % 4]);
        }
        return bytes;
    }

    void send(const std::vector<unsigned char>& bytes) {
        asio::write(socket_, asio::buffer(bytes));
    }

    //! The next frame's opcode and payload (server frames are not masked); opcode -1 when
    //! the connection has ended.
    std::pair<int, std::string> next_frame() {
        boost::system::error_code ec;
        const auto need = [&](std::size_t n) {
            if (incoming_.size() < n)
                asio::read(socket_, incoming_, asio::transfer_at_least(n - incoming_.size()), ec);
            return !ec || incoming_.size() >= n;
        };
        if (!need(2)) return {-1, {}};
        const auto* head = static_cast<const unsigned char*>(incoming_.data().data());
        const int opcode = head[0] & 0x0f;
        std::size_t length = head[1] & 0x7f;
        std::size_t header = 2;
        if (length == 126) {
            if (!need(4)) return {-1, {}};
            head = static_cast<const unsigned char*>(incoming_.data().data());
            length = (std::size_t(head[2]) << 8) | head[3];
            header = 4;
        }
        if (!need(header + length)) return {-1, {}};
        const auto* data = static_cast<const char*>(incoming_.data().data());
        std::string payload(data + header, length);
        incoming_.consume(header + length);
        return {opcode, payload};
    }

private:
    asio::io_context io_;
    tcp::socket socket_;
    asio::streambuf incoming_;
    bool accepted_ = false;
};

TEST(ScenioRelayServer, QuietPeerIsPingedHalfwayAndClosedAfterTheWholeTimeout) {
    EXPECT_EQ(tarvox::scenio::RelaySettings{}.peer_idle_timeout, std::chrono::seconds(120));

    RunningRelay relay(2s, 1s);
    RawPeer app(relay.port(), "/");
    ASSERT_TRUE(app.accepted());
    const auto start = Clock::now();
    const auto [ping, payload] = app.next_frame();
    const auto pinged = Clock::now() - start;
    EXPECT_EQ(ping, 0x9);
    int opcode = 0;
    while (opcode != -1) opcode = app.next_frame().first;  // a close frame, then the end
    const auto closed = Clock::now() - start;
    EXPECT_GE(pinged, 450ms);
    EXPECT_GE(closed, 950ms);
    EXPECT_LT(closed, 10s);
    EXPECT_TRUE(relay.listened());
}

TEST(ScenioRelayServer, PeerThatPingsAndNeverReadsCannotGrowTheRelay) {
    if (!heap_is_measurable) GTEST_SKIP() << "heap figures are not available here";
    RunningRelay relay(3s, 120s);
    RawPeer app(relay.port(), "/");
    ASSERT_TRUE(app.accepted());
    RawPeer library(relay.port(), "/library");
    ASSERT_TRUE(library.accepted());

    const std::size_t before = heap_in_use();
    // 200,000 pings of 125 bytes whose pongs the peer never reads: 25 MB of pongs, far
    // more than the sockets' buffers take.
    std::vector<unsigned char> burst;
    const auto ping = RawPeer::frame(0x9, std::string(125, 'p'));
    for (int i = 0; i < 1000; ++i) burst.insert(burst.end(), ping.begin(), ping.end());
    for (int round = 0; round < 200; ++round) {
        app.send(burst);
        if (round % 20 == 0) library.send(RawPeer::frame(0x1, "alive"));  // keeps the relay up
    }
    // The relay reads one connection in order: once this message is relayed, every ping
    // before it has been answered (or its pong dropped).
    app.send(RawPeer::frame(0x1, "after the pings"));
    EXPECT_EQ(library.next_frame().second, "after the pings");
    const std::size_t after = heap_in_use();
    EXPECT_LT(after, before + 4 * 1024 * 1024) << "grew by " << (after - before) << " bytes";
}

TEST(ScenioRelayServer, ClientConnectionsAreFreedOnReconnect) {
    if (!heap_is_measurable) GTEST_SKIP() << "heap figures are not available here";
    RunningRelay relay(1500ms, 120s);
    RawPeer app(relay.port(), "/");
    ASSERT_TRUE(app.accepted());
    tarvox::Scenio client(false, false, 2.0);
    client.port = relay.port();
    const auto cycles = [&](int count) {
        for (int i = 0; i < count; ++i) ASSERT_TRUE(client.reconnect(2.0)) << i;
        std::this_thread::sleep_for(100ms);  // the old connections close on the client's thread
    };
    cycles(20);
    const std::size_t before = heap_in_use();
    cycles(300);
    const std::size_t after = heap_in_use();
    // A leaked connection costs several kilobytes; 300 of them would show.
    EXPECT_LT(after, before + 300 * 1024) << "grew by " << (after - before) << " bytes";
}

}  // namespace
