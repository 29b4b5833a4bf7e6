// The Scenio relay on Boost.Beast/Asio: one io_context run on the calling thread, plain
// HTTP routes (HEAD /ping, a 404 page for everything else) and WebSocket upgrades on
// "/library" for library clients and on every other path for the Scenio application.
// Messages are forwarded unchanged (same bytes, same opcode); the only messages the
// relay makes itself are the two notices on Scenio connections opening and closing.
#include "scenio/relay_server.hpp"

#include <array>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tarvox/base/log.hpp"

namespace tarvox::scenio {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

constexpr std::size_t max_message_bytes = 10 * 1024 * 1024;
// A send to a connection that already has more than this many bytes waiting to be
// written is dropped; the connection stays open.
constexpr std::size_t max_backpressure_bytes = 65536;
constexpr std::chrono::seconds http_read_timeout(60);
constexpr std::size_t max_http_body_bytes = 1024 * 1024;
constexpr std::string_view not_found_page =
    "<html><body><h1>404 File Not Found</h1><hr><i>tarvox Scenio server</i></body></html>";

std::int64_t steady_now() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

//! One message, shared by every connection it is sent to.
//! One message, shared by every connection it is sent to, with the header of the
//! unmasked, unfragmented frame that carries it (server frames are the same bytes for
//! every receiver, so they are framed once).
struct Message {
    beast::flat_buffer bytes;
    bool text = false;
    std::array<unsigned char, 10> header{};
    std::size_t header_size = 0;

    //! Frames the message (RFC 6455, section 5.2): FIN, the opcode, the length.
    void frame() {
        const std::uint64_t size = bytes.size();
        header[0] = static_cast<unsigned char>(0x80 | (text ? 0x1 : 0x2));
        if (size < 126) {
            header[1] = static_cast<unsigned char>(size);
            header_size = 2;
        } else if (size < 65536) {
            header[1] = 126;
            header[2] = static_cast<unsigned char>(size >> 8);
            header[3] = static_cast<unsigned char>(size);
            header_size = 4;
        } else {
            header[1] = 127;
            for (int i = 0; i < 8; ++i) {
                header[2 + i] = static_cast<unsigned char>(size >> (56 - 8 * i));
            }
            header_size = 10;
        }
    }
};
using SharedMessage = std::shared_ptr<const Message>;

//! The transport under a WebSocket connection, and its one queue of outgoing bytes.
//! Beast writes each message as its own frame, serialised again for every receiver,
//! through its own composed operation; relaying one message to many clients that way
//! cost most of the relay's time. Relayed messages are therefore framed once
//! (`Message::frame`) and queued here by reference, for every receiver; Beast's own
//! frames (pings, pongs, the close frame) come through `async_write_some`, are copied
//! and queued in order with them. Whatever waits is written with one gathering write
//! per turn, and counts toward the connection's backpressure limit.
class CorkedStream {
public:
    using executor_type = beast::tcp_stream::executor_type;

    explicit CorkedStream(beast::tcp_stream&& stream)
        : stream_(std::move(stream)), state_(std::make_shared<State>()) {}
    ~CorkedStream() { state_->alive = false; }
    CorkedStream(CorkedStream&&) = delete;

    executor_type get_executor() { return stream_.get_executor(); }
    beast::tcp_stream& next_layer() { return stream_; }
    const beast::tcp_stream& next_layer() const { return stream_; }

    //! Bytes queued and not yet taken by the socket.
    std::size_t buffered() const { return state_->queued_bytes; }
    bool failed() const { return static_cast<bool>(state_->failed); }

    //! Queues a relayed message, already framed.
    void send(const SharedMessage& message) {
        if (state_->failed) {
            return;
        }
        push(Segment{message, nullptr,
                     asio::const_buffer(message->header.data(), message->header_size)});
        push(Segment{message, nullptr, message->bytes.data()});
        flush();
    }

    template <class MutableBufferSequence, class ReadHandler>
    auto async_read_some(const MutableBufferSequence& buffers, ReadHandler&& handler) {
        return stream_.async_read_some(buffers, std::forward<ReadHandler>(handler));
    }

    template <class ConstBufferSequence, class WriteHandler>
    auto async_write_some(const ConstBufferSequence& buffers, WriteHandler&& handler) {
        return asio::async_initiate<WriteHandler, void(error_code, std::size_t)>(
            [this](auto handler, const ConstBufferSequence& buffers) {
                const std::size_t size = asio::buffer_size(buffers);
                // Control frames obey the connection's backpressure limit as relayed
                // messages do: a peer that pings and never reads would otherwise make
                // the relay queue pongs without bound. Beast hands over each frame
                // whole, so a dropped frame never leaves half a frame on the wire.
                if (!state_->failed && state_->queued_bytes <= max_backpressure_bytes) {
                    auto copy = std::make_shared<std::vector<char>>(size);
                    asio::buffer_copy(asio::buffer(*copy), buffers);
                    push(Segment{nullptr, copy, asio::buffer(*copy)});
                    flush();
                }
                asio::post(get_executor(),
                           beast::bind_front_handler(std::move(handler), state_->failed,
                                                     state_->failed ? 0 : size));
            },
            handler, buffers);
    }

    //! Runs `done` once everything queued so far has gone to the socket (or failed).
    void when_sent(std::function<void()> done) {
        if (!state_->busy && state_->queue.empty()) {
            asio::post(get_executor(), [state = state_, done = std::move(done)] {
                if (state->alive) {
                    done();
                }
            });
        } else {
            state_->waiters.push_back(std::move(done));
        }
    }

private:
    struct Segment {
        SharedMessage message;                   // keeps a relayed message alive
        std::shared_ptr<std::vector<char>> own;  // or holds a copy of Beast's bytes
        asio::const_buffer bytes;
    };
    struct State {
        std::deque<Segment> queue;  // the segments being written come first
        std::size_t queued_bytes = 0;
        std::size_t in_flight = 0;  // segments at the front of the queue being written
        bool busy = false;
        bool alive = true;
        error_code failed;
        std::vector<std::function<void()>> waiters;
    };

    void push(Segment segment) {
        state_->queued_bytes += segment.bytes.size();
        state_->queue.push_back(std::move(segment));
    }

    void flush() {
        State& state = *state_;
        if (state.busy || state.queue.empty()) {
            return;
        }
        constexpr std::size_t max_segments = 64;  // within the system's iovec limit
        std::vector<asio::const_buffer> buffers;
        for (const Segment& segment : state.queue) {
            if (buffers.size() == max_segments) {
                break;
            }
            buffers.push_back(segment.bytes);
        }
        state.busy = true;
        state.in_flight = buffers.size();
        asio::async_write(stream_.socket(), buffers,
                          [this, keep = state_](error_code ec, std::size_t) {
                              if (keep->alive) {
                                  finished(ec);
                              }
                          });
    }

    void finished(error_code ec) {
        State& state = *state_;
        state.busy = false;
        for (std::size_t i = 0; i < state.in_flight; ++i) {
            state.queued_bytes -= state.queue.front().bytes.size();
            state.queue.pop_front();
        }
        state.in_flight = 0;
        if (ec) {
            state.failed = ec;
            state.queue.clear();
            state.queued_bytes = 0;
        }
        flush();
        if (!state.busy) {
            auto waiters = std::move(state.waiters);
            state.waiters.clear();
            for (auto& waiter : waiters) {
                waiter();
            }
        }
    }

    beast::tcp_stream stream_;
    std::shared_ptr<State> state_;
};

// The WebSocket layer tears its transport down through these (found by argument-
// dependent lookup): first whatever waits in the outgoing buffer (a close frame, say)
// goes out, then the socket is shut down as for a plain TCP stream.
[[maybe_unused]] void teardown(beast::role_type role, CorkedStream& stream, error_code& ec) {
    using boost::beast::websocket::teardown;
    teardown(role, stream.next_layer().socket(), ec);
}

template <class TeardownHandler>
void async_teardown(beast::role_type role, CorkedStream& stream, TeardownHandler&& handler) {
    // std::function needs a copyable callable; the handler may only be movable.
    auto held =
        std::make_shared<std::decay_t<TeardownHandler>>(std::forward<TeardownHandler>(handler));
    stream.when_sent([role, &stream, held] {
        using boost::beast::websocket::async_teardown;
        async_teardown(role, stream.next_layer().socket(), std::move(*held));
    });
}

class Relay;

//! Anything the relay closes when it shuts down.
class Connection {
public:
    virtual ~Connection() = default;
    //! Closes the socket at once; pending operations end with an error.
    virtual void close_now() = 0;
};

class WebSocketSession : public Connection, public std::enable_shared_from_this<WebSocketSession> {
public:
    WebSocketSession(beast::tcp_stream&& stream, Relay& relay, bool library);
    ~WebSocketSession() override;

    void start(http::request<http::string_body> request);
    void send(const SharedMessage& message);
    void close_now() override;
    bool library() const { return library_; }

private:
    void on_accept(error_code ec);
    void read();
    void on_read(error_code ec);

    websocket::stream<CorkedStream> ws_;
    Relay& relay_;
    const bool library_;
    bool opened_ = false;  // the open handler has run; the close handler runs once after it
    bool failed_ = false;  // reading failed: nothing more is sent
    beast::flat_buffer buffer_;
};

class HttpSession : public Connection, public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(tcp::socket&& socket, Relay& relay);
    ~HttpSession() override;

    void start() { read(); }
    void close_now() override;

private:
    void read();
    void on_read(error_code ec);
    void respond(http::response<http::string_body> response);
    void on_write(error_code ec, bool close);
    void refuse_header();
    void drain_then_close();

    beast::tcp_stream stream_;
    Relay& relay_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::optional<http::response<http::string_body>> response_;
    std::vector<char> drain_buffer_;
    std::size_t drained_ = 0;
};

class Relay {
public:
    Relay(const RelaySettings& settings, std::atomic<std::int64_t>& last_activity)
        : settings_(settings), last_activity_(last_activity) {
        acceptor_.emplace(io_);
        retry_timer_.emplace(io_);
    }

    ~Relay() {
        // The acceptor and timer go first; then the io_context (the last member) drops
        // whatever handlers are still pending, and with them their sessions.
        retry_timer_.reset();
        acceptor_.reset();
    }

    asio::io_context& io() { return io_; }
    const RelaySettings& settings() const { return settings_; }

    bool listen() {
        error_code ec;
        const auto address = asio::ip::make_address(settings_.host, ec);
        // Asio keeps a port in 16 bits: -1 would become 65535. Refuse what is no port.
        if (!ec && (settings_.port < 1 || settings_.port > 65535)) {
            ec = asio::error::invalid_argument;
        }
        const tcp::endpoint endpoint(address, static_cast<unsigned short>(settings_.port));
        if (!ec) {
            acceptor_->open(endpoint.protocol(), ec);
        }
        if (!ec) {
            // Lets a restarted server bind while old connections linger in TIME_WAIT; it
            // never lets two sockets listen on one port (SO_REUSEPORT is not set).
            acceptor_->set_option(tcp::acceptor::reuse_address(true), ec);
        }
        if (!ec) {
            acceptor_->bind(endpoint, ec);
        }
        if (!ec) {
            acceptor_->listen(asio::socket_base::max_listen_connections, ec);
        }
        if (ec) {
            log::error("scenio", "Could not open port for server. Is it already running?");
            return false;
        }
        accept();
        return true;
    }

    //! Closes the listening socket, then every plain HTTP connection, then the library
    //! connections and last the Scenio connections. Runs on the loop's thread.
    void close() {
        if (closed_) {
            return;
        }
        closed_ = true;
        error_code ec;
        acceptor_->close(ec);
        retry_timer_->cancel();
        std::vector<Connection*> http, library, scenio;
        for (Connection* connection : live_) {
            auto* ws = dynamic_cast<WebSocketSession*>(connection);
            (ws == nullptr ? http : ws->library() ? library : scenio).push_back(connection);
        }
        for (auto* group : {&http, &library, &scenio}) {
            for (Connection* connection : *group) {
                connection->close_now();
            }
        }
    }

    bool closed() const { return closed_; }
    void add_live(Connection* connection) { live_.insert(connection); }
    void remove_live(Connection* connection) { live_.erase(connection); }

    //! The open handlers. Returns whether the connection stays open.
    bool on_open(WebSocketSession& session) {
        if (session.library()) {
            last_activity_.exchange(steady_now());
            if (scenio_connections_.empty()) {
                session.close_now();  // no close frame: the socket is closed at once
                return false;
            }
            std::lock_guard<std::mutex> lock(connections_mutex_);
            library_connections_.insert(&session);
        } else {
            std::lock_guard<std::mutex> lock(connections_mutex_);
            scenio_connections_.insert(&session);
            notify_library("scenio-open");
        }
        return true;
    }

    void on_message(WebSocketSession& session, const SharedMessage& message) {
        if (session.library()) {
            last_activity_.exchange(steady_now());
            for (WebSocketSession* target : scenio_connections_) {
                target->send(message);
            }
        } else {
            for (WebSocketSession* target : library_connections_) {
                target->send(message);
            }
        }
    }

    void on_close(WebSocketSession& session) {
        std::lock_guard<std::mutex> lock(connections_mutex_);
        if (session.library()) {
            library_connections_.erase(&session);
        } else {
            scenio_connections_.erase(&session);
            notify_library("scenio-close");
        }
    }

private:
    void accept() {
        acceptor_->async_accept(io_, [this](error_code ec, tcp::socket socket) {
            if (closed_) {
                return;
            }
            if (ec) {
                // Out of descriptors or a connection reset before it was taken: try
                // again shortly rather than spin or stop serving.
                retry_timer_->expires_after(std::chrono::milliseconds(50));
                retry_timer_->async_wait([this](error_code wait_ec) {
                    if (!wait_ec && !closed_) {
                        accept();
                    }
                });
                return;
            }
            error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            std::make_shared<HttpSession>(std::move(socket), *this)->start();
            accept();
        });
    }

    // Called with `connections_mutex_` held.
    void notify_library(const char* key) {
        auto notice = std::make_shared<Message>();
        notice->text = true;
        const std::string text = std::string("{\"key\": \"") + key + "\", \"connections\": " +
                                 std::to_string(scenio_connections_.size()) + "}";
        const auto buffers = notice->bytes.prepare(text.size());
        asio::buffer_copy(buffers, asio::buffer(text));
        notice->bytes.commit(text.size());
        notice->frame();
        for (WebSocketSession* target : library_connections_) {
            target->send(notice);
        }
    }

    RelaySettings settings_;
    std::atomic<std::int64_t>& last_activity_;
    std::unordered_set<WebSocketSession*> scenio_connections_;
    std::unordered_set<WebSocketSession*> library_connections_;
    // The handlers all run on the loop's thread; the mutex guards the sets' changes
    // all the same, so that nothing breaks should a second thread ever look at them.
    std::mutex connections_mutex_;
    std::unordered_set<Connection*> live_;
    bool closed_ = false;
    std::optional<tcp::acceptor> acceptor_;
    std::optional<asio::steady_timer> retry_timer_;
    asio::io_context io_;  // last: destroyed first, with every pending handler
};

// ------------------------------------------------------------------ WebSocketSession

WebSocketSession::WebSocketSession(beast::tcp_stream&& stream, Relay& relay, bool library)
    : ws_(std::move(stream)), relay_(relay), library_(library) {
    relay_.add_live(this);
}

WebSocketSession::~WebSocketSession() { relay_.remove_live(this); }

void WebSocketSession::start(http::request<http::string_body> request) {
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = std::chrono::seconds(30);
    // Beast pings after half of its idle timeout without incoming data and closes the
    // connection when the other half passes without an answer: its timeout is the
    // peer's whole idle time.
    timeouts.idle_timeout = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        relay_.settings().peer_idle_timeout);
    timeouts.keep_alive_pings = true;
    ws_.set_option(timeouts);
    ws_.read_message_max(max_message_bytes);
    // Beast only writes control frames here (relayed messages are framed by the relay
    // itself, each as one frame); permessage-deflate is never offered.
    ws_.auto_fragment(false);
    ws_.async_accept(request, [self = shared_from_this()](error_code ec) { self->on_accept(ec); });
}

void WebSocketSession::on_accept(error_code ec) {
    if (ec || relay_.closed()) {
        return;  // the handshake failed, or the server closes: never opened
    }
    opened_ = relay_.on_open(*this);
    if (opened_) {
        read();
    }
}

void WebSocketSession::read() {
    ws_.async_read(buffer_,
                   [self = shared_from_this()](error_code ec, std::size_t) { self->on_read(ec); });
}

void WebSocketSession::on_read(error_code ec) {
    if (ec) {
        // Closed by the peer, a protocol error, a message over the limit, a missed
        // ping or the server's close: the connection is gone either way.
        failed_ = true;
        close_now();
        relay_.on_close(*this);
        return;
    }
    auto message = std::make_shared<Message>();
    message->bytes = std::move(buffer_);
    message->text = ws_.got_text();
    message->frame();
    buffer_ = beast::flat_buffer();
    relay_.on_message(*this, message);
    read();
}

void WebSocketSession::send(const SharedMessage& message) {
    // Nothing after a close frame; nothing while more than the limit waits.
    if (failed_ || !ws_.is_open() || ws_.next_layer().buffered() > max_backpressure_bytes) {
        return;
    }
    ws_.next_layer().send(message);
}

void WebSocketSession::close_now() {
    error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).close();
}

// ----------------------------------------------------------------------- HttpSession

HttpSession::HttpSession(tcp::socket&& socket, Relay& relay)
    : stream_(std::move(socket)), relay_(relay) {
    relay_.add_live(this);
}

HttpSession::~HttpSession() { relay_.remove_live(this); }

void HttpSession::close_now() {
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
}

void HttpSession::read() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(
        std::min<std::size_t>(relay_.settings().max_header_bytes, UINT32_MAX)));
    parser_->body_limit(max_http_body_bytes);
    stream_.expires_after(http_read_timeout);
    http::async_read(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](error_code ec, std::size_t) { self->on_read(ec); });
}

void HttpSession::on_read(error_code ec) {
    if (ec == http::error::header_limit) {
        refuse_header();
        return;
    }
    if (ec || relay_.closed()) {
        close_now();  // end of stream, a malformed request, a timeout or the server's close
        return;
    }
    auto& request = parser_->get();
    const auto target = request.target();
    const std::string_view path = path_of(std::string_view(target.data(), target.size()));
    if (websocket::is_upgrade(request)) {
        auto session =
            std::make_shared<WebSocketSession>(std::move(stream_), relay_, path == "/library");
        session->start(parser_->release());
        return;
    }
    const bool head = request.method() == http::verb::head;
    http::response<http::string_body> response;
    response.version(request.version());
    response.keep_alive(request.keep_alive());
    if (head && path == "/ping") {
        response.result(http::status::ok);
        response.set(http::field::content_type, "text/html; charset=utf-8");
        response.content_length(0);
    } else {
        response.result(http::status::not_found);
        response.reason("File Not Found");
        if (!head) {
            response.body() = std::string(not_found_page);
        }
        response.content_length(not_found_page.size());
    }
    respond(std::move(response));
}

void HttpSession::respond(http::response<http::string_body> response) {
    const bool close = !response.keep_alive();
    response_.emplace(std::move(response));
    http::async_write(stream_, *response_,
                      [self = shared_from_this(), close](error_code ec, std::size_t) {
                          self->on_write(ec, close);
                      });
}

void HttpSession::on_write(error_code ec, bool close) {
    response_.reset();
    if (ec || close || relay_.closed()) {
        close_now();
        return;
    }
    read();
}

void HttpSession::refuse_header() {
    http::response<http::string_body> response(http::status::request_header_fields_too_large, 11);
    response.keep_alive(false);
    response.content_length(0);
    response_.emplace(std::move(response));
    http::async_write(stream_, *response_, [self = shared_from_this()](error_code ec, std::size_t) {
        self->response_.reset();
        if (ec) {
            self->close_now();
            return;
        }
        // Closing with unread request bytes would reset the connection and could
        // destroy the reply before the client reads it: end sending, then read and
        // discard the rest (bounded in size and time) before closing.
        error_code ignored;
        self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        self->drain_then_close();
    });
}

void HttpSession::drain_then_close() {
    constexpr std::size_t drain_limit = 1024 * 1024;
    if (drained_ >= drain_limit || relay_.closed()) {
        close_now();
        return;
    }
    drain_buffer_.resize(16 * 1024);
    stream_.expires_after(std::chrono::seconds(5));
    stream_.async_read_some(asio::buffer(drain_buffer_),
                            [self = shared_from_this()](error_code ec, std::size_t n) {
                                if (ec) {
                                    self->close_now();
                                    return;
                                }
                                self->drained_ += n;
                                self->drain_then_close();
                            });
}

}  // namespace

bool run_relay(const RelaySettings& settings, std::atomic<std::int64_t>& last_activity) {
    Relay relay(settings, last_activity);
    if (!relay.listen()) {
        return false;
    }

    // The idle watchdog waits on a condition variable, so that it ends as soon as the
    // loop has ended. It reads only `last_activity` and, once idle long enough, posts
    // the close to the loop; it never touches a socket itself.
    std::mutex watchdog_mutex;
    std::condition_variable watchdog_wake;
    bool stop_watchdog = false;
    std::thread watchdog;
    if (settings.close_automatically) {
        watchdog = std::thread([&] {
            std::unique_lock<std::mutex> lock(watchdog_mutex);
            while (!stop_watchdog) {
                const std::chrono::steady_clock::time_point deadline(
                    std::chrono::steady_clock::duration(last_activity.load()));
                const auto limit =
                    deadline + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   settings.idle_limit);
                if (std::chrono::steady_clock::now() >= limit) {
                    asio::post(relay.io(), [&relay] { relay.close(); });
                    return;
                }
                watchdog_wake.wait_until(lock, limit);
            }
        });
    }

    relay.io().run();

    {
        std::lock_guard<std::mutex> lock(watchdog_mutex);
        stop_watchdog = true;
    }
    watchdog_wake.notify_all();
    if (watchdog.joinable()) {
        watchdog.join();
    }
    return true;
}

}  // namespace tarvox::scenio
