// The Scenio client's transport: a WebSocket connection to the relay on its own
// I/O thread (Boost.Beast over Boost.Asio). The wire format is described in
// tarvox/scenio/scenio.hpp.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "tarvox/base/env.hpp"
#include "tarvox/base/error.hpp"
#include "tarvox/scenio/scenio.hpp"

namespace tarvox {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Error category for every exception this client throws.
constexpr const char* category = "scenio";
// Used when TARVOX_SCENIO_PORT is unset or does not parse as a number.
constexpr int default_port = 8768;
// Waits are bounded by the client's time-out; a longer one is taken as this
// (which also keeps the deadline arithmetic far from overflowing).
constexpr double longest_timeout = 24.0 * 3600.0;
// Without any data from the relay for this long, the connection counts as dead; a
// ping is sent after half of it. The relay answers pings (and pings by itself).
constexpr auto idle_timeout = std::chrono::seconds(20);

// Zero, negative and NaN all give 0, and anything longer is capped: 1e9 s becomes 86400 s.
double bounded(double timeout) {
    if (!(timeout > 0.0)) return 0.0;  // also NaN
    return std::min(timeout, longest_timeout);
}

// With a bounded time-out of 0 the deadline is now, so waits on it return at once, having checked
// their condition once.
Clock::time_point deadline_after(double timeout) {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(
                              std::chrono::duration<double>(bounded(timeout)));
}

// The relay reads TARVOX_SCENIO_PORT this way (leading blanks, a sign, the
// digits, anything after them ignored; 32 bits); the client starts at the same port.
int initial_port() {
    // For example, " 9000abc" gives 9000, while "abc" or a value outside int falls back to the
    // default. A number outside 1–65535 is returned as read; connect then refuses it without
    // trying.
    const auto setting = get_env("TARVOX_SCENIO_PORT");
    if (!setting) return default_port;
    const char* text = setting->c_str();
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (end == text || errno == ERANGE || value < INT_MIN || value > INT_MAX) return default_port;
    return static_cast<int>(value);
}

// An unset or empty variable falls back to the IPv4 loopback address.
std::string host() {
    const auto name = get_env("TARVOX_SCENIO_HOST");
    return name && !name->empty() ? *name : std::string("127.0.0.1");
}

// Sixteen hex digits taken four bits at a time, lowest bits first, from one 64-bit draw. The token
// prefixes request ids so that answers can be matched to this client's requests.
std::string random_token() {
    std::random_device device;
    std::mt19937_64 generator((static_cast<std::uint64_t>(device()) << 32) ^ device() ^
                              static_cast<std::uint64_t>(Clock::now().time_since_epoch().count()));
    static constexpr char digits[] = "0123456789abcdef";
    std::string token;
    std::uint64_t bits = generator();
    for (int i = 0; i < 16; ++i, bits >>= 4) token.push_back(digits[bits & 15u]);
    return token;
}

}  // namespace

// One WebSocket connection attempt and, once it succeeded, the open connection.
// Its operations run on the I/O thread; the fields marked "guarded" are shared with
// callers and guarded by the client's mutex.
struct Session : std::enable_shared_from_this<Session> {
    // Both the resolver and the stream are bound to the client's io_context, so their handlers run
    // on its I/O thread.
    explicit Session(asio::io_context& io) : resolver(io), ws(io) {}

    tcp::resolver resolver;
    websocket::stream<beast::tcp_stream> ws;
    beast::flat_buffer buffer;
    // The message being written lives here because async_write needs its buffer to stay valid
    // until the write completes.
    std::string writing_message;

    // guarded
    std::deque<std::string> queue;
    // At most one async_write is in flight per stream, as Beast requires; write_next checks this
    // flag before starting another.
    bool writing = false;
    bool closed = false;
    // send compares these two counters to learn when its own message has reached the socket.
    std::uint64_t queued = 0;   // messages handed to the session
    std::uint64_t written = 0;  // messages handed to the socket
};

// The client's shared state. Callers block on `changed` under `mutex`, and the I/O thread updates
// the guarded fields and notifies.
struct Scenio::Connection {
    // An outstanding get_from_action. Only a message whose key equals result_key can answer it,
    // and only the first such message is kept.
    struct Request {
        std::string result_key;
        std::optional<json> answer;
    };
    // A connection attempt, shared by the caller that waits for it and the I/O thread.
    struct Attempt {
        // done and succeeded are set once by the I/O thread. abandoned is set when the waiting
        // caller gives up, a newer connect replaces the attempt, or the client shuts down; an
        // abandoned attempt is never installed as the session.
        std::shared_ptr<Session> session;
        bool done = false;
        bool succeeded = false;
        bool abandoned = false;
        std::string error;
    };

    // The work guard keeps io.run from returning while nothing is queued. The thread starts in the
    // body, after every member is constructed, so the I/O thread never sees a member before it
    // exists.
    Connection() : work(asio::make_work_guard(io)), token(random_token()) {
        thread = std::thread([this] { io.run(); });
    }

    ~Connection() { shut_down(); }

    // Every client's connection, for shut_down_all. Never destroyed: clients may
    // outlive the static destructors of this library.
    static std::mutex& registry_mutex() {
        static auto* mutex = new std::mutex;
        return *mutex;
    }
    // Keyed by raw pointer so shut_down can remove itself through `this`. The weak pointers do not
    // keep a connection alive.
    static std::map<Connection*, std::weak_ptr<Connection>>& registry() {
        static auto* map = new std::map<Connection*, std::weak_ptr<Connection>>;
        return *map;
    }
    // Called by the Scenio constructor once the shared pointer exists.
    static void enrol(const std::shared_ptr<Connection>& connection) {
        std::lock_guard lock(registry_mutex());
        registry().emplace(connection.get(), connection);
    }

    // Closes the connection and stops the I/O thread; idempotent.
    void shut_down() {
        {
            // Removal happens before the once-only block, so shut_down_all will not pick this
            // connection up again.
            std::lock_guard lock(registry_mutex());
            registry().erase(this);
        }
        // Only the first call does the work; later calls wait for it to finish and then return.
        std::call_once(stopped, [this] {
            std::shared_ptr<Session> open, attempt;
            {
                std::lock_guard lock(mutex);
                // Setting finished under the lock and notifying wakes every caller waiting in
                // connect, send or get_from_action, and each then returns or throws.
                finished = true;
                open = std::exchange(session, nullptr);
                if (pending) {
                    pending->abandoned = true;
                    attempt = pending->session;
                }
                changed.notify_all();
            }
            // close_socket may run only on the I/O thread, so closing is posted there, and io.stop
            // runs after both closes.
            asio::post(io, [this, open, attempt] {
                if (open) close_socket(*open);
                if (attempt) close_socket(*attempt);
                io.stop();
            });
            // Dropping the guard lets run return once the posted work is done. join then waits for
            // the I/O thread, so no handler still runs when members are destroyed.
            work.reset();
            if (thread.joinable()) thread.join();
        });
    }

    // Caller holds mutex. Being connected needs an open session and also the relay's report that
    // an application is present.
    bool connected_locked() const {
        return !finished && session != nullptr && !session->closed && application_present;
    }

    // ---------------------------------------------------------------- connecting

    bool connect(int port, double timeout) {
        // The deadline is fixed before any locking, so the whole call, from resolving to the
        // answered ping, shares one time-out.
        const auto deadline = deadline_after(timeout);
        const bool valid_port = port > 0 && port <= 65535;
        auto attempt = std::make_shared<Attempt>();
        std::shared_ptr<Session> old;
        {
            std::lock_guard lock(mutex);
            if (finished) return false;
            // The current session is replaced even if this attempt later fails: after connect
            // returns false the client is disconnected.
            old = std::exchange(session, nullptr);
            // Any earlier attempt is abandoned, so a late pong cannot install it over this one.
            if (pending) pending->abandoned = true;
            changed.notify_all();
            if (!valid_port) {  // no such TCP port: nothing to connect to
                pending = nullptr;
                if (old) asio::post(io, [old] { close_socket(*old); });
                return false;
            }
            // Created under the lock so shut_down, which reads pending, can always reach the
            // attempt's socket.
            attempt->session = std::make_shared<Session>(io);
            pending = attempt;
            changed.notify_all();
        }
        // One posted handler closes the old session before starting the new one, so the two never
        // overlap on the I/O thread.
        asio::post(io, [this, old, attempt, port, deadline] {
            if (old) close_socket(*old);
            start(attempt, host(), port, deadline);
        });

        std::unique_lock lock(mutex);
        changed.wait_until(lock, deadline, [&] { return attempt->done || finished; });
        // Cleared only if still ours, because a newer connect may already have replaced it.
        if (pending == attempt) pending = nullptr;
        if (attempt->done && attempt->succeeded && !finished) return true;
        // Marked abandoned so that a pong arriving after the deadline does not install the
        // session. Closing a session that has already failed is harmless because close errors are
        // ignored.
        attempt->abandoned = true;
        lock.unlock();
        asio::post(io, [this, attempt] {
            close_socket(*attempt->session);
            end_session(attempt->session);
        });
        return false;
    }

    void start(const std::shared_ptr<Attempt>& attempt, const std::string& host_name, int port,
               Clock::time_point deadline) {
        auto session = attempt->session;
        // A numeric address needs no resolver (whose service runs a thread of its own).
        beast::error_code not_numeric;
        const auto address = asio::ip::make_address(host_name, not_numeric);
        if (!not_numeric) {
            connect_to(attempt, {tcp::endpoint(address, static_cast<unsigned short>(port))},
                       host_name, port, deadline);
            return;
        }
        const std::string service = std::to_string(port);
        session->resolver.async_resolve(
            host_name, service,
            [this, attempt, session, host_name, port, deadline](
                const beast::error_code& error, const tcp::resolver::results_type& results) {
                if (error) return fail_attempt(attempt, "cannot resolve " + host_name);
                connect_to(attempt, std::vector<tcp::endpoint>(results.begin(), results.end()),
                           host_name, port, deadline);
            });
    }

    // The tcp_stream expiry bounds the TCP connect by the overall deadline, and async_connect
    // tries the endpoints in order until one succeeds.
    void connect_to(const std::shared_ptr<Attempt>& attempt, std::vector<tcp::endpoint> endpoints,
                    const std::string& host_name, int port, Clock::time_point deadline) {
        auto session = attempt->session;
        auto& socket = beast::get_lowest_layer(session->ws);
        socket.expires_at(deadline);
        socket.async_connect(endpoints, [this, attempt, host_name, port, deadline](
                                            const beast::error_code& error, const tcp::endpoint&) {
            if (error) return fail_attempt(attempt, error.message());
            handshake(attempt, host_name + ":" + std::to_string(port), deadline);
        });
    }

    // The stream's own expiry is cleared because the WebSocket time-outs take over. The handshake
    // gets the time left, clamped at zero: with 3 s allowed and 1 s spent connecting, it has 2 s.
    void handshake(const std::shared_ptr<Attempt>& attempt, const std::string& host_header,
                   Clock::time_point deadline) {
        auto session = attempt->session;
        beast::get_lowest_layer(session->ws).expires_never();
        websocket::stream_base::timeout timeouts{};
        timeouts.handshake_timeout =
            std::max(std::chrono::duration_cast<std::chrono::steady_clock::duration>(deadline -
                                                                                     Clock::now()),
                     Clock::duration::zero());
        timeouts.idle_timeout = idle_timeout;
        timeouts.keep_alive_pings = true;
        session->ws.set_option(timeouts);
        session->ws.async_handshake(
            host_header, "/library", [this, attempt, session](const beast::error_code& error) {
                if (error) return fail_attempt(attempt, error.message());
                // Messages are JSON text, so outgoing frames are sent as text.
                session->ws.text(true);
                // The relay accepts the handshake and then closes a library client at
                // once while no application is connected: only an answered ping
                // shows that the connection stays.
                // The callback lives in the session, which the attempt owns: it holds
                // the attempt weakly, or neither would ever be freed.
                session->ws.control_callback([this, weak = std::weak_ptr<Attempt>(attempt)](
                                                 websocket::frame_type kind, beast::string_view) {
                    // Pings from the relay also reach this callback; only a pong shows that our
                    // ping was answered.
                    if (kind != websocket::frame_type::pong) return;
                    if (const auto attempt = weak.lock()) succeed_attempt(attempt);
                });
                // Reading starts before the ping is sent because Beast handles control frames, the
                // pong included, only inside a read.
                read(session);
                session->ws.async_ping({}, [this, attempt](const beast::error_code& error) {
                    if (error) fail_attempt(attempt, error.message());
                });
            });
    }

    // done is set first, so later pongs, including those answering the keep-alive pings, change
    // nothing. application_present is set because the relay keeps a library client open only while
    // an application is connected.
    void succeed_attempt(const std::shared_ptr<Attempt>& attempt) {
        std::lock_guard lock(mutex);
        if (attempt->done) return;
        attempt->done = true;
        if (attempt->abandoned || finished || attempt->session->closed) return;
        attempt->succeeded = true;
        session = attempt->session;
        application_present = true;
        changed.notify_all();
    }

    // Only the first outcome is recorded. The session's socket is closed and the session ended
    // either way, so nothing keeps running for a failed attempt.
    void fail_attempt(const std::shared_ptr<Attempt>& attempt, std::string error) {
        {
            std::lock_guard lock(mutex);
            if (!attempt->done) {
                attempt->done = true;
                attempt->error = std::move(error);
                changed.notify_all();
            }
        }
        close_socket(*attempt->session);
        end_session(attempt->session);
    }

    // ---------------------------------------------------------------- reading

    void read(const std::shared_ptr<Session>& session) {
        // Each completed message re-arms the read. The buffer is emptied after copying so the next
        // message does not append to it, and any read error, a close included, ends the session.
        session->ws.async_read(
            session->buffer, [this, session](const beast::error_code& error, std::size_t) {
                if (error) {
                    close_socket(*session);
                    end_session(session);
                    return;
                }
                const std::string text = beast::buffers_to_string(session->buffer.data());
                session->buffer.consume(session->buffer.size());
                receive(session, text);
                read(session);
            });
    }

    // Text that is not JSON parses to a non-object and is dropped, as is anything without a string
    // key. Messages from a session that is no longer current are ignored.
    void receive(const std::shared_ptr<Session>& from, const std::string& text) {
        json message = json::parse(text, nullptr, /*allow_exceptions=*/false);
        if (!message.is_object()) return;
        const auto key = message.find("key");
        if (key == message.end() || !key->is_string()) return;
        const auto& name = key->get_ref<const std::string&>();
        std::lock_guard lock(mutex);
        if (session != from) return;
        // The relay reports the number of applications; {"key":"scenio-open","connections":0}
        // makes the client count as disconnected until a later report shows one.
        if (name == "scenio-open" || name == "scenio-close") {
            const auto count = message.find("connections");
            if (count != message.end() && count->is_number()) {
                application_present = count->get<double>() > 0;
                changed.notify_all();
            }
            return;
        }
        const auto id = message.find("id");
        if (id == message.end() || !id->is_string()) return;
        // Ids that are unknown, answers with the wrong key, and repeats after the first answer are
        // all dropped.
        const auto request = requests.find(id->get_ref<const std::string&>());
        if (request == requests.end() || request->second.result_key != name ||
            request->second.answer) {
            return;
        }
        request->second.answer = std::move(message);
        changed.notify_all();
    }

    // ---------------------------------------------------------------- writing

    // Hands `message` to the open connection; waits until it is written to the
    // socket. False when not connected, when the connection ends meanwhile or the
    // write does not finish in time (the connection is then closed: a partly
    // written frame cannot be taken back).
    bool send(std::string message, std::unique_lock<std::mutex>& lock) {
        // Caller holds the lock, which wait_until releases while waiting. If queued was 4, this
        // message is number 5, and it counts as written only when written reaches 5; writes run in
        // queue order, so the four before it go first.
        if (!connected_locked()) return false;
        auto current = session;
        current->queue.push_back(std::move(message));
        const std::uint64_t number = ++current->queued;
        asio::post(io, [this, current] { write_next(current); });
        // The stored time-out is read while the lock is still held.
        const auto deadline = deadline_after(timeout);
        changed.wait_until(lock, deadline, [&] {
            return current->written >= number || current->closed || finished;
        });
        if (current->written >= number) return true;
        // When the wait timed out on an open session, the session is closed rather than left with
        // a half-sent message.
        if (!current->closed && !finished) {
            asio::post(io, [this, current] {
                close_socket(*current);
                end_session(current);
            });
        }
        return false;
    }

    // Starts the next write only if none is running. Each completion calls this again, so the
    // queue drains one message at a time in order.
    void write_next(const std::shared_ptr<Session>& session) {
        {
            std::lock_guard lock(mutex);
            if (session->writing || session->closed || session->queue.empty()) return;
            session->writing = true;
            session->writing_message = std::move(session->queue.front());
            session->queue.pop_front();
        }
        session->ws.async_write(asio::buffer(session->writing_message),
                                [this, session](const beast::error_code& error, std::size_t) {
                                    if (error) {
                                        close_socket(*session);
                                        end_session(session);
                                        return;
                                    }
                                    {
                                        std::lock_guard lock(mutex);
                                        session->writing = false;
                                        // The counter is raised only after the write completes,
                                        // under the lock, and the notify wakes the sender waiting
                                        // for it.
                                        ++session->written;
                                        changed.notify_all();
                                    }
                                    write_next(session);
                                });
    }

    // ---------------------------------------------------------------- closing

    // I/O thread only.
    static void close_socket(Session& session) {
        // Errors are ignored because the socket may never have connected. Closing makes any
        // pending async operation on it complete with an error, and those handlers then end the
        // session.
        beast::error_code ignored;
        session.resolver.cancel();
        beast::get_lowest_layer(session.ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(session.ws).socket().close(ignored);
    }

    // Safe to call more than once. Clearing the queue drops unsent messages, and clearing session
    // makes connected_locked false for every waiter.
    void end_session(const std::shared_ptr<Session>& ended) {
        std::lock_guard lock(mutex);
        ended->closed = true;
        ended->queue.clear();
        if (session == ended) session = nullptr;
        // Closed before the ping was answered: the attempt has failed.
        if (pending && pending->session == ended && !pending->done) {
            pending->done = true;
            pending->error = "the relay closed the connection";
        }
        changed.notify_all();
    }

    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work;
    // Joined by shut_down, which the destructor runs before any member is destroyed.
    std::thread thread;
    std::once_flag stopped;

    std::mutex mutex;
    std::condition_variable changed;
    // guarded by mutex:
    std::shared_ptr<Session> session;  // the open connection, if any
    std::shared_ptr<Attempt> pending;  // the connection attempt under way, if any
    bool application_present = false;
    bool finished = false;  // shut down: no more connections
    // Entries are added by get_from_action before its message is sent, and erased when that call
    // returns or throws.
    std::map<std::string, Request> requests;
    std::uint64_t request_count = 0;
    // Overwritten by the Scenio constructor and by reconnect; send and get_from_action read it
    // under the lock.
    double timeout = 3.0;
    const std::string token;
};

// Enrolled before connecting so shut_down_all can reach the connection even during the first
// connect's wait. The result of that connect is not kept; is_connected reports it.
Scenio::Scenio(bool auto_sync, bool auto_connect, double timeout)
    : auto_sync(auto_sync), port(initial_port()), connection_(std::make_shared<Connection>()) {
    Connection::enrol(connection_);
    connection_->timeout = timeout;
    if (auto_connect) connection_->connect(port, timeout);
}

Scenio::~Scenio() { connection_->shut_down(); }

// Connections are collected under the registry lock and shut down after it is released, because
// shut_down takes that same non-recursive mutex itself.
void Scenio::shut_down_all() {
    // Holding each connection keeps it alive while it is shut down here, also when
    // its client is destroyed meanwhile.
    std::vector<std::shared_ptr<Connection>> all;
    {
        std::lock_guard lock(Connection::registry_mutex());
        for (const auto& [address, connection] : Connection::registry()) {
            if (auto held = connection.lock()) all.push_back(std::move(held));
        }
    }
    for (const auto& connection : all) connection->shut_down();
}

// The new time-out also applies to later sends and requests, not only to this connect.
bool Scenio::reconnect(double timeout) {
    {
        std::lock_guard lock(connection_->mutex);
        connection_->timeout = timeout;
    }
    return connection_->connect(port, timeout);
}

bool Scenio::is_connected() const {
    std::lock_guard lock(connection_->mutex);
    return connection_->connected_locked();
}

// The message is serialised before locking, so building it never holds the client's mutex.
bool Scenio::run_action(const Action& action) const {
    std::string message = action.to_message();
    std::unique_lock lock(connection_->mutex);
    return connection_->send(std::move(message), lock);
}

bool Scenio::run_events(const Events& events) const {
    // The events are wrapped in a run-events action together with the client's current speedup.
    Action action("run-events", json{{"events", events.to_json()}, {"speedup", speedup}});
    return run_action(action);
}

json Scenio::get_from_action(const Action& action, const std::string& result_key) const {
    auto& c = *connection_;
    json message = action.to_json();
    std::unique_lock lock(c.mutex);
    if (!c.connected_locked()) {
        throw TarvoxError(category,
                          "Not connected to Scenio: cannot ask for \"" + result_key + "\"");
    }
    // Ids look like "<token>-7". Because the counter is raised under the lock, no two requests of
    // one client share an id.
    const std::string id = c.token + "-" + std::to_string(++c.request_count);
    message["id"] = id;
    // The entry exists before the message is sent, so an answer arriving during the send is kept
    // instead of dropped.
    const auto request =
        c.requests.emplace(id, Connection::Request{result_key, std::nullopt}).first;
    const double timeout = c.timeout;
    const auto deadline = deadline_after(timeout);
    auto current = c.session;
    struct Forget {  // the request leaves the table however the wait ends
        Connection& c;
        std::map<std::string, Connection::Request>::iterator entry;
        ~Forget() { c.requests.erase(entry); }
    } forget{c, request};

    if (!c.send(message.dump(), lock)) {
        throw TarvoxError(category,
                          "Connection to Scenio lost while asking for \"" + result_key + "\"");
    }
    // The wait ends on an answer, on disconnection, or when a reconnect replaces the session the
    // request went out on.
    c.changed.wait_until(lock, deadline, [&] {
        return request->second.answer.has_value() || !c.connected_locked() || c.session != current;
    });
    if (request->second.answer) {
        json& answer = *request->second.answer;
        const auto reply = answer.find("reply");
        if (reply == answer.end()) {
            throw TarvoxError(category, "The answer of Scenio for \"" + result_key +
                                            "\" has no member \"reply\"");
        }
        // Only the "reply" member is returned, moved out of the stored answer, which the Forget
        // guard then erases.
        return std::move(*reply);
    }
    if (!c.connected_locked() || c.session != current) {
        throw TarvoxError(category,
                          "Connection to Scenio lost while waiting for \"" + result_key + "\"");
    }
    // The time reported is the bounded one, so a negative time-out reads as "within 0 s".
    std::ostringstream seconds;
    seconds << bounded(timeout);
    throw TarvoxError(category, "No answer from Scenio for \"" + result_key + "\" within " +
                                    seconds.str() + " s");
}

}  // namespace tarvox
