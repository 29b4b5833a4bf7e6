// Start-up of the Scenio server: command line, pid file with its running check, and
// the settings read from the environment. The relay itself is in relay_server.cpp.
#include "tarvox/scenio/relay.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string_view>

#include "scenio/relay_server.hpp"
#include "tarvox/base/env.hpp"

namespace tarvox::scenio {

namespace detail {

namespace {

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads an optional sign and digits at `pos`, saturating at the 32-bit limits.
// `digits` tells how many digits were read; `overflow` whether the value was clamped.
std::int32_t read_signed(const std::string& text, std::size_t pos, std::size_t& digits,
                         bool& overflow) {
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    const std::int64_t limit =
        negative ? -static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min())
                 : std::numeric_limits<std::int32_t>::max();
    std::int64_t value = 0;
    digits = 0;
    overflow = false;
    for (; pos < text.size() && is_digit(text[pos]); ++pos, ++digits) {
        if (!overflow) {
            value = value * 10 + (text[pos] - '0');
            if (value > limit) {
                overflow = true;
                value = limit;
            }
        }
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

}  // namespace

std::optional<std::int32_t> parse_leading_int(const std::string& text) {
    std::size_t pos = 0;
    while (pos < text.size() && is_space(text[pos])) {
        ++pos;
    }
    std::size_t digits = 0;
    bool overflow = false;
    const std::int32_t value = read_signed(text, pos, digits, overflow);
    if (digits == 0 || overflow) {
        return std::nullopt;
    }
    return value;
}

int port_from_value(const std::optional<std::string>& value) {
    if (!value) {
        return default_port;
    }
    return parse_leading_int(*value).value_or(default_port);
}

std::size_t max_header_bytes_from_value(const std::optional<std::string>& value) {
    if (!value) {
        return default_max_header_bytes;
    }
    const auto parsed = parse_leading_int(*value);
    if (!parsed || *parsed <= 0) {
        return default_max_header_bytes;
    }
    return static_cast<std::size_t>(*parsed);
}

std::optional<std::int32_t> pid_from_text(const std::string& text) {
    std::size_t pos = 0;
    while (pos < text.size() && is_space(text[pos])) {
        ++pos;
    }
    if (pos == text.size()) {
        return std::nullopt;
    }
    std::size_t digits = 0;
    bool overflow = false;
    const std::int32_t value = read_signed(text, pos, digits, overflow);
    return digits == 0 ? 0 : value;
}

bool status_shows_running_server(std::istream& status) {
    bool named_scenio = false;
    bool zombie = false;
    std::string line;
    while (std::getline(status, line)) {
        if (line.size() <= 4) {
            continue;
        }
        if (line.compare(0, 5, "Name:") == 0) {
            named_scenio = line.find("scenio") != std::string::npos;
        } else if (line.size() > 5 && line.compare(0, 6, "State:") == 0) {
            zombie = line.find('Z') != std::string::npos;
        }
    }
    return named_scenio && !zombie;
}

}  // namespace detail

namespace {

// Opens `path` without following a symbolic link and without blocking (a FIFO planted
// in its place would otherwise hang the open); only a regular file is accepted.
int open_regular_file(const std::string& path, int flags, mode_t mode = 0) {
    const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0) {
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool server_running(const std::string& pid_path) {
    const int fd = open_regular_file(pid_path, O_RDONLY);
    if (fd < 0) {
        return false;
    }
    // A pid file holds a few digits; the first 64 KiB are plenty to find them.
    std::string text(64 * 1024, '\0');
    const ssize_t size = ::read(fd, text.data(), text.size());
    ::close(fd);
    text.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
    const auto pid = detail::pid_from_text(text);
    if (!pid) {
        return false;
    }
    std::ifstream status("/proc/" + std::to_string(*pid) + "/status");
    if (!status) {
        return false;
    }
    return detail::status_shows_running_server(status);
}

// The pid file, held open and exclusively locked for the whole run, so that of two
// servers started at the same moment only one runs. The lock ends with the run; the
// file itself is left in place.
class PidFile {
public:
    //! Opens and locks the file and writes this process's id into it; `ok()` tells
    //! whether that worked.
    explicit PidFile(const std::string& path) {
        fd_ = open_regular_file(path, O_WRONLY | O_CREAT, 0644);
        if (fd_ < 0) {
            return;
        }
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        // Truncated only once the lock is held: the file of a server that runs is
        // never emptied by one that will not.
        if (::ftruncate(fd_, 0) == 0) {
            const std::string pid = std::to_string(::getpid());
            [[maybe_unused]] const ssize_t written = ::write(fd_, pid.data(), pid.size());
        }
    }
    ~PidFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    PidFile(const PidFile&) = delete;
    PidFile& operator=(const PidFile&) = delete;

    bool ok() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

std::chrono::nanoseconds idle_limit_from_env() {
    const auto value = get_env("TARVOX_SCENIO_IDLE_SECONDS");
    const auto seconds = value ? detail::parse_leading_int(*value) : std::nullopt;
    if (!seconds || *seconds <= 0) {
        return std::chrono::seconds(600);
    }
    return std::chrono::seconds(*seconds);
}

}  // namespace

int start_daemon(int argc, char** argv) {
    if (argc < 2 || argv == nullptr) {
        return -1;
    }
    const std::string pid_path = (std::filesystem::path(argv[1]) / "scenio.pid").string();
    if (server_running(pid_path)) {
        return 1;
    }
    PidFile pid_file(pid_path);
    if (!pid_file.ok()) {
        return 1;
    }

    RelaySettings settings;
    settings.port = detail::port_from_value(get_env("TARVOX_SCENIO_PORT"));
    settings.host = get_env("TARVOX_SCENIO_HOST").value_or("127.0.0.1");
    settings.max_header_bytes =
        detail::max_header_bytes_from_value(get_env("UWS_HTTP_MAX_HEADERS_SIZE"));
    settings.close_automatically =
        argc >= 3 && argv[2] != nullptr && std::strcmp(argv[2], "--close-automatically") == 0;
    settings.idle_limit = idle_limit_from_env();

    std::atomic<std::int64_t> last_activity(
        std::chrono::steady_clock::now().time_since_epoch().count());
    return run_relay(settings, last_activity) ? 0 : 1;
}

}  // namespace tarvox::scenio
