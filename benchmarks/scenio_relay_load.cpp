// Load for the Scenio relay benchmark (benchmarks/scenio_relay.py): one application
// connection on "/" and N library clients on "/library" of a relay on loopback. The
// application sends `count` binary messages of `size` bytes, each carrying its number
// and its send time; at most `window` messages are on their way to the slowest client
// at once. Prints one line: messages, seconds, messages/s, p50 and p99 forward latency
// in microseconds over every delivery, and the number of deliveries that never came.
// The library clients are spread over up to four threads, the application has its own.
//
// Usage: scenio_relay_load PORT N SIZE COUNT WINDOW
#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

using Socket = websocket::stream<beast::tcp_stream>;

std::unique_ptr<Socket> open(asio::io_context& io, unsigned short port, const char* path) {
    auto ws = std::make_unique<Socket>(io);
    beast::get_lowest_layer(*ws).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    beast::get_lowest_layer(*ws).socket().set_option(tcp::no_delay(true));
    ws->read_message_max(64 * 1024 * 1024);
    ws->handshake("127.0.0.1", path);
    ws->binary(true);
    ws->auto_fragment(false);
    return ws;
}

struct Client {
    std::unique_ptr<Socket> ws;
    beast::flat_buffer buffer;
    std::atomic<std::uint64_t> received{0};  // next message number expected
    std::uint64_t deliveries = 0;
    std::vector<std::int64_t>* latencies = nullptr;
};

struct Run {
    asio::io_context app_io;
    std::vector<std::unique_ptr<asio::io_context>> client_ios;
    std::vector<std::vector<std::int64_t>> latencies;  // one vector per client thread
    std::unique_ptr<Socket> app;
    std::vector<std::unique_ptr<Client>> clients;
    std::uint64_t count = 0, window = 1, sent = 0;
    std::vector<char> payload;
    bool writing = false;
    std::atomic<bool> pump_posted{false};
    std::atomic<std::int64_t> last_progress{0};
    std::atomic<int> clients_left{0};
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> app_guard;
    asio::steady_timer watchdog{app_io};

    std::uint64_t slowest() const {
        std::uint64_t low = UINT64_MAX;
        for (const auto& client : clients) {
            low = std::min(low, client->received.load(std::memory_order_acquire));
        }
        return low;
    }

    // On the application's thread.
    void pump() {
        if (writing || sent >= count || sent >= slowest() + window) {
            return;
        }
        writing = true;
        const std::uint64_t number = sent++;
        const std::int64_t stamp = now_ns();
        std::memcpy(payload.data(), &number, sizeof number);
        std::memcpy(payload.data() + 8, &stamp, sizeof stamp);
        app->async_write(asio::buffer(payload), [this](beast::error_code ec, std::size_t) {
            writing = false;
            if (!ec) {
                pump();
            }
        });
    }

    void wake_app() {
        if (!pump_posted.exchange(true)) {
            asio::post(app_io, [this] {
                pump_posted = false;
                pump();
            });
        }
    }

    // On the client's thread.
    void read(Client& client) {
        client.ws->async_read(client.buffer, [this, &client](beast::error_code ec, std::size_t) {
            if (ec) {
                return;
            }
            const auto data = client.buffer.data();
            std::uint64_t number = 0;
            std::int64_t stamp = 0;
            std::memcpy(&number, data.data(), sizeof number);
            std::memcpy(&stamp, static_cast<const char*>(data.data()) + 8, sizeof stamp);
            client.latencies->push_back(now_ns() - stamp);
            ++client.deliveries;
            client.buffer.consume(client.buffer.size());
            // A gap means deliveries were dropped: the window moves on past them, and
            // they count as lost in the total.
            client.received.store(number + 1, std::memory_order_release);
            last_progress = now_ns();
            wake_app();
            if (number + 1 < count) {
                read(client);
            } else if (--clients_left == 0) {
                asio::post(app_io, [this] {
                    watchdog.cancel();
                    app_guard.reset();
                });
            }
        });
    }

    void watch() {
        watchdog.expires_after(std::chrono::milliseconds(500));
        watchdog.async_wait([this](beast::error_code ec) {
            if (ec) {
                return;
            }
            if (now_ns() - last_progress > 5'000'000'000) {  // 5 s without a delivery
                app_io.stop();
                for (auto& io : client_ios) {
                    io->stop();
                }
                return;
            }
            watch();
        });
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s PORT N SIZE COUNT WINDOW\n", argv[0]);
        return 2;
    }
    const auto port = static_cast<unsigned short>(std::atoi(argv[1]));
    const int n = std::max(1, std::atoi(argv[2]));
    Run run;
    const std::size_t size = std::max<std::size_t>(16, std::strtoull(argv[3], nullptr, 10));
    run.count = std::max<std::uint64_t>(1, std::strtoull(argv[4], nullptr, 10));
    run.window = std::max<std::uint64_t>(1, std::strtoull(argv[5], nullptr, 10));
    run.payload.assign(size, 'x');

    const int threads = std::min(n, 4);
    for (int t = 0; t < threads; ++t) {
        run.client_ios.push_back(std::make_unique<asio::io_context>(1));
    }
    run.latencies.resize(threads);
    run.app = open(run.app_io, port, "/");
    for (int i = 0; i < n; ++i) {
        auto client = std::make_unique<Client>();
        client->ws = open(*run.client_ios[i % threads], port, "/library");
        client->latencies = &run.latencies[i % threads];
        client->latencies->reserve(run.count * (n / threads + 1));
        run.clients.push_back(std::move(client));
    }
    // Let the relay register the last client before the first message.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    run.clients_left = n;
    run.app_guard.emplace(run.app_io.get_executor());
    const std::int64_t start = now_ns();
    run.last_progress = start;
    for (auto& client : run.clients) {
        run.read(*client);
    }
    std::vector<std::thread> workers;
    for (auto& io : run.client_ios) {
        workers.emplace_back([&io] { io->run(); });
    }
    run.pump();
    run.watch();
    run.app_io.run();
    for (auto& io : run.client_ios) {
        io->stop();
    }
    for (auto& worker : workers) {
        worker.join();
    }
    const double seconds = (now_ns() - start) / 1e9;

    std::vector<std::int64_t> all;
    for (auto& part : run.latencies) {
        all.insert(all.end(), part.begin(), part.end());
    }
    std::sort(all.begin(), all.end());
    auto pick = [&](double q) {
        return all.empty()
                   ? 0.0
                   : all[std::min(all.size() - 1, static_cast<std::size_t>(q * all.size()))] / 1e3;
    };
    const std::uint64_t expected = run.count * static_cast<std::uint64_t>(n);
    std::printf("messages %llu seconds %.4f rate %.1f p50_us %.1f p99_us %.1f lost %llu\n",
                static_cast<unsigned long long>(run.count), seconds, run.count / seconds,
                pick(0.50), pick(0.99), static_cast<unsigned long long>(expected - all.size()));
    std::fflush(stdout);
    // Leave without closing the connections one by one: the process ends here.
    std::_Exit(0);
}
