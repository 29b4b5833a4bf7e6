#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tarvox::io {

//! Writes `content` to `file` so that the file either keeps its old content or
//! gets the whole new one: the text goes to a new temporary file in the same
//! folder, is flushed to disk, and is then renamed over `file`. On any failure
//! the temporary file is removed and TarvoxError(category, ...) is thrown; an
//! existing `file` is left untouched.
//!
//! A symbolic link is followed: the file it names is replaced, in that file's
//! own folder, and the link stays. Only a regular file is replaced: a path
//! that is a directory, device, FIFO or socket is refused before anything is
//! written. The new file keeps the mode of the file it replaces, and its owner
//! and group where the process may give them (else the mode a newly created
//! file gets).
void write_file_atomically(const std::filesystem::path& file, std::string_view content,
                           const std::string& category);

}  // namespace tarvox::io
