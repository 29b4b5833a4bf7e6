#include "tarvox/base/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarvox {

namespace {

std::string mib(std::uintmax_t bytes) {
    if (bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes) + " bytes";
}

std::string larger_than(std::uintmax_t max_size) {
    return "the file is larger than " + mib(max_size);
}

// Why a file of this status is not read, or nothing.
std::string refusal(const struct stat& info, std::uintmax_t max_size) {
    if (S_ISDIR(info.st_mode)) return "the path is a directory";
    if (!S_ISREG(info.st_mode))
        return "not a regular file (a FIFO, device or socket is never read)";
    if (static_cast<std::uintmax_t>(info.st_size) > max_size) return larger_than(max_size);
    return {};
}

struct Descriptor {
    int fd{-1};
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

// std::ifstream cannot open without blocking on a FIFO nor tell what it opened,
// hence POSIX open/fstat/read here.
FileText read_regular_file(const std::filesystem::path& file, std::uintmax_t max_size) {
    FileText result;
    if (file.empty()) {
        result.failure = "the path is empty";
        return result;
    }
    // Looked at before it is opened: opening a device can have effects of its own.
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        const int error = errno;
        result.failure = error == ENOENT ? "the file does not exist"
                                         : "the file cannot be opened (" +
                                               std::string(std::strerror(error)) + ")";
        return result;
    }
    if (result.failure = refusal(info, max_size); !result.ok()) return result;

    // Without blocking, in case a FIFO took the file's place meanwhile; what was
    // opened is checked again.
    Descriptor in;
    in.fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (in.fd < 0) {
        result.failure = "the file cannot be opened (" + std::string(std::strerror(errno)) + ")";
        return result;
    }
    if (::fstat(in.fd, &info) != 0) {
        result.failure = "the file cannot be read (" + std::string(std::strerror(errno)) + ")";
        return result;
    }
    if (result.failure = refusal(info, max_size); !result.ok()) return result;

    result.text.reserve(static_cast<std::size_t>(info.st_size));
    char piece[1 << 16];
    while (true) {
        const ssize_t got = ::read(in.fd, piece, sizeof piece);
        if (got < 0) {
            if (errno == EINTR) continue;
            result.failure = "the file cannot be read (" + std::string(std::strerror(errno)) + ")";
            result.text = std::string();
            return result;
        }
        if (got == 0) break;
        if (result.text.size() + static_cast<std::size_t>(got) > max_size) {
            result.failure = larger_than(max_size);
            result.text = std::string();
            return result;
        }
        result.text.append(piece, static_cast<std::size_t>(got));
    }
    return result;
}

}  // namespace tarvox
