#include "tarvox/io/atomic_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "tarvox/base/error.hpp"

namespace tarvox::io {

namespace {

std::string system_error_text(int error) { return std::strerror(error); }

// The process's file mode creation mask, read without changing it (umask() can
// only be read by setting it, which would race with other threads).
mode_t current_umask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8) & 0777);
    return 022;
}

// Closes and removes the temporary file unless it was renamed into place.
struct TemporaryFile {
    int fd{-1};
    std::string path;
    bool keep{false};

    ~TemporaryFile() {
        if (fd >= 0) ::close(fd);
        if (!keep && !path.empty()) ::unlink(path.c_str());
    }
};

}  // namespace

// The standard library has no way to make a uniquely named file or to flush a
// file to disk, hence POSIX mkstemp/fsync/rename here.
void write_file_atomically(const std::filesystem::path& file, std::string_view content,
                           const std::string& category) {
    const std::string target = file.string();
    if (file.empty() || !file.has_filename())
        throw TarvoxError(category, "Cannot write '" + target + "': not a file name.");

    const std::filesystem::path folder = file.parent_path();
    std::string pattern = ((folder.empty() ? std::filesystem::path(".") : folder) /
                           ("." + file.filename().string() + ".tmp-XXXXXX"))
                              .string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');

    TemporaryFile temporary;
    temporary.fd = ::mkstemp(name.data());
    if (temporary.fd < 0)
        throw TarvoxError(category,
                          "Cannot write '" + target + "': " + system_error_text(errno) + ".");
    temporary.path = name.data();

    const char* data = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        const ssize_t written = ::write(temporary.fd, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            throw TarvoxError(category,
                              "Cannot write '" + target + "': " + system_error_text(errno) + ".");
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    // mkstemp creates the file readable by its owner only; give it the mode of
    // the file it replaces, or the one a newly created file would get.
    struct stat existing {};
    ::fchmod(temporary.fd, ::stat(target.c_str(), &existing) == 0 ? existing.st_mode & 07777
                                                                  : 0666 & ~current_umask());
    const bool synced = ::fsync(temporary.fd) == 0;
    const int sync_error = errno;
    const bool closed = ::close(temporary.fd) == 0;
    const int close_error = errno;
    temporary.fd = -1;
    if (!synced || !closed)
        throw TarvoxError(category, "Cannot write '" + target + "': " +
                                        system_error_text(synced ? close_error : sync_error) + ".");
    if (::rename(temporary.path.c_str(), target.c_str()) != 0)
        throw TarvoxError(category,
                          "Cannot write '" + target + "': " + system_error_text(errno) + ".");
    temporary.keep = true;
}

std::string read_file(const std::filesystem::path& file, const std::string& category) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw TarvoxError(category, "Cannot open '" + file.string() + "' for reading.");
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) throw TarvoxError(category, "Cannot read '" + file.string() + "'.");
    return std::move(text).str();
}

}  // namespace tarvox::io
