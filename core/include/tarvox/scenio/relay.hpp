#pragma once

// The Scenio server: a WebSocket relay on the local machine between the Scenio
// application (any path but "/library") and library clients ("/library"). It runs on
// the calling thread until it ends.
#include <cstdint>
#include <istream>
#include <optional>
#include <string>

namespace tarvox::scenio {

//! Runs the Scenio server with a command line: `argv[1]` the directory that holds the
//! pid file "scenio.pid", optional `argv[2]` exactly "--close-automatically" for the
//! idle shutdown; `argv[0]` and further entries are ignored, and no terminating null
//! entry is expected (`argv` may be null when `argc` is 0).
//!
//! Settings from the environment: TARVOX_SCENIO_PORT (default 8768), TARVOX_SCENIO_HOST
//! (the address to listen on, default 127.0.0.1), UWS_HTTP_MAX_HEADERS_SIZE (largest
//! request header in bytes, default 4096) and TARVOX_SCENIO_IDLE_SECONDS (the idle
//! time before the automatic shutdown, default 600; meant for tests).
//!
//! Returns -1 without a directory; 1 when a server is already running, the pid file
//! cannot be opened and locked, or listening fails; 0 when the server ran and ended.
int start_daemon(int argc, char** argv);

namespace detail {

inline constexpr int default_port = 8768;
inline constexpr std::size_t default_max_header_bytes = 4096;

//! A base-10 integer read the way std::stoi reads it: leading white space skipped, an
//! optional sign, digits as far as they go, the rest ignored. Empty when no digit can
//! be read or the value does not fit 32 bits.
std::optional<std::int32_t> parse_leading_int(const std::string& text);

//! The port for a value of TARVOX_SCENIO_PORT: the parsed value, or 8768 when unset or
//! unparsable. No range check: listening refuses ports outside 1..65535.
int port_from_value(const std::optional<std::string>& value);

//! The header limit for a value of UWS_HTTP_MAX_HEADERS_SIZE: the parsed value when it
//! is positive, otherwise 4096.
std::size_t max_header_bytes_from_value(const std::optional<std::string>& value);

//! The process id a pid file's text names, read as a formatted stream extraction of an
//! int does: text that does not start with a number gives 0, a number beyond the
//! 32-bit range gives the nearest limit. Empty when the text holds only white space.
std::optional<std::int32_t> pid_from_text(const std::string& text);

//! Whether a process status file (/proc/<pid>/status) describes a running Scenio
//! server: its "Name:" line contains "scenio" and its "State:" line no "Z".
bool status_shows_running_server(std::istream& status);

}  // namespace detail

}  // namespace tarvox::scenio
