/*
 * Checks read_regular_file and too_many_samples. read_regular_file is run against a temporary
 * folder holding a ten-byte text file, a directory, a FIFO and symlinks to the file and to the
 * FIFO, plus /dev/zero and an empty path. Each case compares the text read, the start of the
 * failure reason and ok(). too_many_samples is checked around tarvox::max_samples and with zero,
 * negative, infinite and NaN inputs.
 */
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "tarvox/base/checks.hpp"
#include "tarvox/base/file.hpp"

namespace fs = std::filesystem;

// Only a regular file within the cap is read; everything else is refused with
// a reason, without reading from it (a FIFO would block the test for ever).
TEST(ReadRegularFile, ReadsRegularFilesAndRefusesTheRest) {
    const fs::path folder = fs::path(testing::TempDir()) / "tarvox_read_regular_file";
    // Cleared first so that leftovers from a run that stopped early, before the final removal, do
    // not make mkfifo or create_symlink fail.
    fs::remove_all(folder);
    fs::create_directories(folder / "folder");
    { std::ofstream(folder / "text") << "0123456789"; }
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    fs::create_symlink(folder / "text", folder / "link");
    fs::create_symlink(folder / "fifo", folder / "link_to_fifo");

    struct Case {
        fs::path path;
        std::uintmax_t cap;
        std::string text, failure;
    };
    const Case cases[] = {
        {folder / "text", 10, "0123456789", ""},
        {folder / "link", 10, "0123456789", ""},
        {folder / "text", 9, "", "the file is larger than 9 bytes"},
        {folder / "text", 9u << 20, "0123456789", ""},
        {folder / "missing", 10, "", "the file does not exist"},
        {folder / "folder", 10, "", "the path is a directory"},
        {folder / "fifo", 10, "", "not a regular file (a FIFO, device or socket is never read)"},
        {folder / "link_to_fifo", 10, "", "not a regular file"},
        {"/dev/zero", 10, "", "not a regular file"},
        {"", 10, "", "the path is empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        const auto read = tarvox::read_regular_file(c.path, c.cap);
        EXPECT_EQ(read.text, c.text);
        // Only the start of the reason is compared, so a longer reason still matches. An empty
        // expected reason matches anything, which is why the ok() check follows.
        EXPECT_EQ(read.failure.substr(0, c.failure.size()), c.failure);
        EXPECT_EQ(read.ok(), c.failure.empty());
    }
    fs::remove_all(folder);
}

TEST(TooManySamples, CountsTheSamplesOfADuration) {
    struct Case {
        double duration, delta_time;
        bool too_many;
    };
    // With a step of 0.004, (cap - 3) * 0.004 asks for a few samples fewer than the cap and must
    // pass, while cap * 0.004 reaches the cap and must be reported as too many.
    const double cap = static_cast<double>(tarvox::max_samples);
    const Case cases[] = {
        {1.0, 0.004, false},
        {0.0, 1e-300, false},
        {(cap - 3.0) * 0.004, 0.004, false},
        {cap * 0.004, 0.004, true},
        {1.0, 1e-12, true},
        {1.0, 0.0, true},
        {1.0, -0.004, true},
        {std::numeric_limits<double>::infinity(), 0.004, true},
        {std::numeric_limits<double>::quiet_NaN(), 0.004, true},
        {1.0, std::numeric_limits<double>::quiet_NaN(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.duration) + " / " + std::to_string(c.delta_time));
        EXPECT_EQ(tarvox::too_many_samples(c.duration, c.delta_time), c.too_many);
    }
}
