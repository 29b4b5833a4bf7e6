#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tarvox::scenio {

struct RelaySettings {
    std::string host = "127.0.0.1";
    int port = 8768;
    bool close_automatically = false;
    std::chrono::nanoseconds idle_limit = std::chrono::seconds(600);
    std::size_t max_header_bytes = 4096;
    //! A WebSocket peer that sends nothing for this long is closed; halfway through,
    //! the relay pings it (an answer counts as something sent).
    std::chrono::nanoseconds peer_idle_timeout = std::chrono::seconds(120);
};

//! Runs the relay on the calling thread until it has been closed: by the idle watchdog
//! when `close_automatically` is set, otherwise never. `last_activity` (steady-clock
//! nanoseconds) is moved forward by every library open and library message. Returns
//! false, after logging the error line, when listening failed.
bool run_relay(const RelaySettings& settings, std::atomic<std::int64_t>& last_activity);

}  // namespace tarvox::scenio
