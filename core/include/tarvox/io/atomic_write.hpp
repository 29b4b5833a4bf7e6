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
void write_file_atomically(const std::filesystem::path& file, std::string_view content,
                           const std::string& category);

//! The whole content of `file`; TarvoxError(category, ...) when it cannot be read.
std::string read_file(const std::filesystem::path& file, const std::string& category);

}  // namespace tarvox::io
