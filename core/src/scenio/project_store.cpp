// Planner::load_from_scenio: fetches a project from the Scenio project store over
// HTTPS (Boost.Beast with OpenSSL) and builds the planner from it. The store's
// address comes from TARVOX_SCENIO_PROJECTS_URL, the bearer token from
// TARVOX_SCENIO_TOKEN; the token never appears in a message.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "tarvox/base/error.hpp"
#include "tarvox/planning/planner.hpp"
#include "tarvox/planning/project_loader.hpp"

namespace tarvox {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Applies to each network step separately (connect, handshake, write, header read, body read), so
// one whole fetch can last several times this long.
constexpr auto kTimeout = std::chrono::seconds(10);
// 16 << 20 = 16 × 1,048,576 = 16,777,216 bytes.
constexpr std::size_t kMaxBody = 16u << 20;  // 16 MiB

// Thrown by the helpers below and caught only in load_from_scenio, which puts the reason into the
// load error.
struct Failure {
    std::string reason;
};

struct Url {
    bool tls{true};
    std::string host;
    std::string port;
    std::string path;  // without a trailing slash
};

// Matches the text alone: "localhost", "::1" with or without brackets, or any host starting with
// "127."; no name is resolved.
bool is_loopback(const std::string& host) {
    return host == "localhost" || host == "::1" || host == "[::1]" || host.rfind("127.", 0) == 0;
}

// Splits off the scheme, then the authority up to the first '/', then the path with trailing
// slashes removed. For example, authority h:8443 and path /p/ give host "h", port "8443" and path
// "/p".
Url parse_url(const std::string& text) {
    Url url;
    std::string rest;
    if (text.rfind("https://", 0) == 0) {
        rest = text.substr(8);
    } else if (text.rfind("http://", 0) == 0) {
        url.tls = false;
        rest = text.substr(7);
    } else {
        throw Failure{"TARVOX_SCENIO_PROJECTS_URL must start with https://"};
    }
    // With no slash, npos makes substr take the whole rest as the authority, and the path stays
    // empty.
    const auto slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    url.path = slash == std::string::npos ? "" : rest.substr(slash);
    while (!url.path.empty() && url.path.back() == '/') url.path.pop_back();
    // User info is refused before the port split, where a colon inside it would otherwise be taken
    // as the port separator.
    if (authority.find('@') != std::string::npos)
        throw Failure{"TARVOX_SCENIO_PROJECTS_URL may not hold credentials"};
    // The last colon separates the port only if no ']' follows it. So "[::1]:8080" gives host
    // "[::1]" and port "8080", while "[::1]" keeps its inner colons and gets the default port.
    const auto colon = authority.rfind(':');
    if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
        url.host = authority.substr(0, colon);
        url.port = authority.substr(colon + 1);
    } else {
        url.host = authority;
        url.port = url.tls ? "443" : "80";
    }
    // Drops the first and last characters of a bracketed literal, so "[::1]" reaches the resolver
    // and the Host header as "::1".
    if (url.host.size() > 2 && url.host.front() == '[')
        url.host = url.host.substr(1, url.host.size() - 2);
    // An empty host or port, as in "h:", or a port with a non-digit is refused; the port's numeric
    // range is not checked here.
    if (url.host.empty() || url.port.empty() ||
        !std::all_of(url.port.begin(), url.port.end(), [](char c) { return c >= '0' && c <= '9'; }))
        throw Failure{"TARVOX_SCENIO_PROJECTS_URL is not a valid address"};
    if (!url.tls && !is_loopback(url.host))
        throw Failure{"plain http:// is allowed only for a loopback host"};
    return url;
}

// A plain project name: letters, digits, '-', '_' and '.', not starting with '.'.
bool plain_name(const std::string& name) {
    // At most 128 characters and no leading '.', so "." and ".." cannot be formed. Since '/' is
    // not accepted either, the name cannot add segments to the request path.
    if (name.empty() || name.size() > 128 || name.front() == '.') return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_' || c == '.';
    });
}

// Runs one asynchronous operation to its end or to the time-out (Beast's
// synchronous calls have no time-out); on the time-out the socket is closed.
template <class Socket, class Start>
beast::error_code await(asio::io_context& io, Socket& socket, Start start) {
    // Stays timed_out if the handler never runs.
    beast::error_code result = asio::error::timed_out;
    bool done = false;
    // The handler only records the error and marks completion; extra completion arguments such as
    // byte counts are discarded.
    start([&](beast::error_code error, auto&&...) {
        result = error;
        done = true;
    });
    // The context stops once it runs out of work, so it must be restarted before each operation,
    // or run_for would return at once.
    io.restart();
    io.run_for(kTimeout);
    // Closing the socket cancels the pending operation. run then lets its handler finish before
    // the locals it captured by reference go out of scope.
    if (!done) {
        beast::error_code ignored;
        socket.close(ignored);
        io.restart();
        io.run();
        return asio::error::timed_out;
    }
    return result;
}

template <class Stream>
std::string exchange(asio::io_context& io, Stream& stream, const Url& url, const std::string& name,
                     const std::string& token) {
    // The time-out closes the raw TCP socket, even under a TLS layer.
    auto& socket = beast::get_lowest_layer(stream).socket();
    // Target is the base path, "/" and the project name, over HTTP/1.1 (11).
    http::request<http::empty_body> request{http::verb::get, url.path + "/" + name, 11};
    request.set(http::field::host, url.host);
    request.set(http::field::authorization, "Bearer " + token);
    request.set(http::field::accept, "application/json");
    if (auto error =
            await(io, socket, [&](auto handler) { http::async_write(stream, request, handler); }))
        throw Failure{"the request cannot be sent (" + error.message() + ")"};
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // A body longer than kMaxBody makes the parser fail with http::error::body_limit.
    parser.body_limit(kMaxBody);
    const auto too_large =
        Failure{"the answer is larger than " + std::to_string(kMaxBody) + " bytes"};
    auto error = await(io, socket, [&](auto handler) {
        http::async_read_header(stream, buffer, parser, handler);
    });
    // A declared Content-Length over the limit is refused after the header, before any body is
    // read.
    if (!error && parser.content_length() && *parser.content_length() > kMaxBody) throw too_large;
    if (!error)
        error = await(io, socket,
                      [&](auto handler) { http::async_read(stream, buffer, parser, handler); });
    // A body limit hit while reading gives the same message as the Content-Length check.
    if (error == http::error::body_limit) throw too_large;
    if (error) throw Failure{"no answer from the store (" + error.message() + ")"};
    if (parser.get().body().size() > kMaxBody) throw too_large;
    const auto& response = parser.get();
    // 401 and 403 are reported as a refused token; the messages carry the status, never the token.
    const unsigned status = response.result_int();
    if (status == 401 || status == 403)
        throw Failure{"the store refused the access token (" + std::to_string(status) + ")"};
    if (status == 404) throw Failure{"the store has no such project (404)"};
    if (status != 200) throw Failure{"the store answered " + std::to_string(status)};
    // Any 200 answer's body is returned, whatever its content type.
    return response.body();
}

// Resolves the host, connects, and for TLS verifies the certificate and does the handshake, then
// runs the exchange. Every step shares one io_context and goes through await's time-out.
std::string fetch(const Url& url, const std::string& name, const std::string& token) {
    asio::io_context io;
    tcp::resolver resolver(io);
    beast::error_code error;
    const auto endpoints = resolver.resolve(url.host, url.port, error);
    if (error) throw Failure{"the store's host cannot be resolved (" + error.message() + ")"};
    const auto connect = [&](auto& stream) {
        auto& socket = beast::get_lowest_layer(stream).socket();
        if (auto failed = await(
                io, socket, [&](auto handler) { asio::async_connect(socket, endpoints, handler); }))
            throw Failure{"the store cannot be reached (" + failed.message() + ")"};
    };
    // Plain HTTP skips TLS; an error from the shutdown is left unchecked because the body is
    // already read.
    if (!url.tls) {
        beast::tcp_stream stream(io);
        connect(stream);
        auto body = exchange(io, stream, url, name, token);
        stream.socket().shutdown(tcp::socket::shutdown_both, error);
        return body;
    }
    // The peer's certificate must chain to the system's default trust store and match url.host.
    asio::ssl::context context(asio::ssl::context::tls_client);
    context.set_default_verify_paths();
    context.set_verify_mode(asio::ssl::verify_peer);
    context.set_verify_callback(asio::ssl::host_name_verification(url.host));
    beast::ssl_stream<beast::tcp_stream> stream(io, context);
    // Sets the server name sent in the handshake to url.host; a failure here is reported without
    // detail.
    if (!SSL_set_tlsext_host_name(stream.native_handle(), url.host.c_str()))
        throw Failure{"the TLS session cannot be set up"};
    connect(stream);
    if (auto failed = await(io, beast::get_lowest_layer(stream).socket(), [&](auto handler) {
            stream.async_handshake(asio::ssl::stream_base::client, handler);
        }))
        throw Failure{"the TLS handshake with the store failed (" + failed.message() + ")"};
    return exchange(io, stream, url, name, token);
}

}  // namespace

std::shared_ptr<Planner> Planner::load_from_scenio(const std::string& name) {
    // The name is echoed in messages only if it passes plain_name; otherwise it is shown as "?",
    // in quotes.
    const std::string source = "\"" + (plain_name(name) ? name : std::string("?")) + "\"";
    // Always throws. It is declared to return a pointer so that each branch can write return
    // fail(...).
    const auto fail = [&](const std::string& reason) -> std::shared_ptr<Planner> {
        throw TarvoxLoadProjectError(
            "project", "Cannot load the Scenio project " + source + ": " + reason + ".");
    };
    if (!plain_name(name))
        return fail("a project name may hold only letters, digits, '-', '_' and '.'");
    const char* address = std::getenv("TARVOX_SCENIO_PROJECTS_URL");
    // An empty value counts the same as an unset one.
    if (!address || !*address) return fail("TARVOX_SCENIO_PROJECTS_URL is not set");
    const char* token = std::getenv("TARVOX_SCENIO_TOKEN");
    if (!token || !*token) return fail("TARVOX_SCENIO_TOKEN is not set");
    const std::string secret(token);
    // A line break in the token would split the Authorization header into further header lines, so
    // it is refused before any connection is made.
    if (secret.find_first_of("\r\n") != std::string::npos)
        return fail("TARVOX_SCENIO_TOKEN holds a line break");
    std::string text;
    // Only Failure is turned into a load error here; any other exception passes through unchanged.
    try {
        text = fetch(parse_url(address), name, secret);
    } catch (const Failure& failure) {
        return fail(failure.reason);
    }
    // The fetched text goes to the loader with a label naming the store and the quoted project
    // name.
    return planning::load_planner_without_files(text, "from the Scenio store " + source);
}

}  // namespace tarvox
