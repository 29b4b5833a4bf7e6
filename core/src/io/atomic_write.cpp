#include "tarvox/io/atomic_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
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

// The standard library has no way to make a uniquely named file, to flush a
// file to disk or to give it an owner, hence POSIX mkstemp/fsync/fchown/rename here.
void write_file_atomically(const std::filesystem::path& file, std::string_view content,
                           const std::string& category) {
    const std::string named = file.string();
    const auto fail = [&](const std::string& reason) {
        throw TarvoxError(category, "Cannot write '" + named + "': " + reason + ".");
    };
    if (file.empty() || !file.has_filename()) fail("not a file name");

    // A symbolic link is followed (a dangling one to the file it names): its
    // target is the file replaced, in the target's own folder, and the link stays.
    std::filesystem::path target = file;
    struct stat existing {};
    bool exists = false;
    for (int links = 0;; ++links) {
        if (::lstat(target.c_str(), &existing) != 0) {
            if (errno != ENOENT) fail(system_error_text(errno));
            break;
        }
        if (!S_ISLNK(existing.st_mode)) {
            exists = true;
            break;
        }
        if (links == 40) fail(system_error_text(ELOOP));
        std::error_code ec;
        const std::filesystem::path next = std::filesystem::read_symlink(target, ec);
        if (ec) fail(ec.message());
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    // Only a regular file is replaced: renaming over a device or FIFO would put
    // a plain file in place of, say, /dev/null.
    if (exists && S_ISDIR(existing.st_mode)) fail("the path is a directory");
    if (exists && !S_ISREG(existing.st_mode))
        fail("not a regular file (a device, FIFO or socket is never replaced)");
    if (!target.has_filename()) fail("not a file name");

    const std::filesystem::path folder = target.parent_path();
    std::string temp_name = ".";  // appended, not "." + ...: GCC 12 warns falsely there
    temp_name += target.filename().string();
    temp_name += ".tmp-XXXXXX";
    std::string pattern =
        ((folder.empty() ? std::filesystem::path(".") : folder) / temp_name).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');

    TemporaryFile temporary;
    temporary.fd = ::mkstemp(name.data());
    if (temporary.fd < 0) fail(system_error_text(errno));
    temporary.path = name.data();

    const char* data = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        const ssize_t written = ::write(temporary.fd, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            fail(system_error_text(errno));
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    // mkstemp creates the file owned by this process and readable by its owner
    // only; give it the owner (where the process may: else at least the group)
    // and mode of the file it replaces, or the mode a newly created file would
    // get. The owner first, since a change of owner clears set-id bits.
    if (exists && (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid()) &&
        ::fchown(temporary.fd, existing.st_uid, existing.st_gid) != 0) {
        [[maybe_unused]] const int ignored =
            ::fchown(temporary.fd, static_cast<uid_t>(-1), existing.st_gid);
    }
    ::fchmod(temporary.fd, exists ? existing.st_mode & 07777 : 0666 & ~current_umask());
    const bool synced = ::fsync(temporary.fd) == 0;
    const int sync_error = errno;
    const bool closed = ::close(temporary.fd) == 0;
    const int close_error = errno;
    temporary.fd = -1;
    if (!synced || !closed) fail(system_error_text(synced ? close_error : sync_error));
    if (::rename(temporary.path.c_str(), target.c_str()) != 0) fail(system_error_text(errno));
    temporary.keep = true;
}

}  // namespace tarvox::io
