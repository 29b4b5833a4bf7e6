#pragma once

// Reading input files safely.

#include <cstdint>
#include <filesystem>
#include <string>

namespace tarvox {

//! Largest file the library reads (trajectories, project files, camera
//! intrinsics, meshes): 1 GiB. A larger file is refused before it is read.
inline constexpr std::uintmax_t max_file_size = std::uintmax_t{1} << 30;

//! The content of a file, or why it was not read.
struct FileText {
    std::string text;
    //! Empty when the file was read; otherwise the reason, such as "the file
    //! does not exist" or "not a regular file (a FIFO, device or socket is never
    //! read)", without a final full stop and without the path.
    std::string failure;

    bool ok() const { return failure.empty(); }
};

//! Reads the whole of `file`, which must be a regular file (after symbolic
//! links are followed) of at most `max_size` bytes. A FIFO, device, socket or
//! directory is refused without reading from it (a FIFO would block for ever,
//! a device such as /dev/zero never ends), and so is a file larger than the
//! cap, before it is read and again if it grows while it is read.
FileText read_regular_file(const std::filesystem::path& file,
                           std::uintmax_t max_size = max_file_size);

}  // namespace tarvox
