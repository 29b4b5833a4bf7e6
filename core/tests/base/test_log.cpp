// Native tests of the core's logger and environment access.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tarvox/base/env.hpp"
#include "tarvox/base/log.hpp"

namespace {

using tarvox::log::Log;
using tarvox::log::LogPrinter;
using tarvox::utils::TaskQueue;

// ANSI escape sequences for bold red, bold yellow, white and reset. LogPrinter's fields are
// checked against them, and expected lines are built from them.
const std::string red = "\x1b[1;31m";
const std::string yellow = "\x1b[1;33m";
const std::string white = "\x1b[37m";
const std::string reset = "\x1b[0m";

// Sets or unsets a variable for the life of the object, restoring the old state after.
class ScopedEnv {
public:
    // Saves the current value first, or nullopt when the variable is unset, so the destructor can
    // tell an unset variable from an empty one.
    ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) {
            old_ = old;
        }
        apply(value);
    }
    // Objects naming the same variable must be destroyed in reverse order of creation, as nested
    // blocks do; otherwise an older state would be restored last.
    ~ScopedEnv() { apply(old_); }

private:
    void apply(const std::optional<std::string>& value) {
        if (value) {
            setenv(name_.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }
    std::string name_;
    std::optional<std::string> old_;
};

// Prints through LogPrinter into a string stream and lets the test wait for a count.
struct RecordingPrinter {
    // Producer threads also use this to format a line before pushing it, giving the exact text the
    // worker should print.
    LogPrinter format;
    std::ostringstream out;
    std::mutex mutex;
    std::condition_variable printed;
    // Counts the records printed so far and is raised under the mutex. Tests read it directly once
    // the worker has stopped.
    std::size_t count = 0;
    // A pause before each print, taken outside the lock, so a backlog builds up while wait_for and
    // text() stay unblocked.
    std::chrono::milliseconds delay{0};

    // Formats one record, counts it and wakes every waiter, all under one lock, so a waiter never
    // sees the count ahead of the text.
    void print(const Log& record) {
        if (delay.count() > 0) {
            std::this_thread::sleep_for(delay);
        }
        std::lock_guard<std::mutex> lock(mutex);
        format.print(record, out);
        ++count;
        printed.notify_all();
    }

    // Returns true once n records are printed, or false after 60 seconds so the calling ASSERT
    // fails instead of hanging. The predicate also covers prints made before the wait and spurious
    // wake-ups.
    bool wait_for(std::size_t n) {
        std::unique_lock<std::mutex> lock(mutex);
        return printed.wait_for(lock, std::chrono::seconds(60), [&] { return count >= n; });
    }

    std::string text() {
        std::lock_guard<std::mutex> lock(mutex);
        return out.str();
    }
};

// Splits the text into lines that keep their newline, so each line compares with one whole
// formatted line. A tail without a newline is reported as a failure and dropped, and empty text
// gives no lines.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        EXPECT_NE(end, std::string::npos) << "a line without its newline";
        if (end == std::string::npos) {
            break;
        }
        lines.push_back(text.substr(start, end - start + 1));
        start = end + 1;
    }
    return lines;
}

}  // namespace

// Levels are debug 0, info 1, warn 2 and error 3, matched ignoring letter case. Unset, empty,
// padded, longer, shorter, numeric or unknown values fall back to 2. The six-byte value ending in
// a NUL also gives 2, so the whole string is compared.
TEST(LogLevel, ValueTable) {
    struct Case {
        std::optional<std::string> value;
        std::int32_t level;
    };
    const Case cases[] = {
        {std::nullopt, 2}, {"", 2},
        {"debug", 0},      {"DEBUG", 0},
        {"Debug", 0},      {"dEbUg", 0},
        {"info", 1},       {"INFO", 1},
        {"Info", 1},       {"warn", 2},
        {"WARN", 2},       {"error", 3},
        {"ERROR", 3},      {"eRRor", 3},
        {"debug ", 2},     {" debug", 2},
        {"\tinfo", 2},     {"warning", 2},
        {"errors", 2},     {"debugging", 2},
        {"deb", 2},        {"3", 2},
        {"0", 2},          {"verbose", 2},
        {"ınfo", 2},       {std::string("debug\0", 6), 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tarvox::log::log_level_from_value(c.value), c.level)
            << "value: " << (c.value ? "\"" + *c.value + "\"" : "unset");
    }
}

// Each call reads TARVOX_LOG_LEVEL as it is at that moment, using the same table as
// log_level_from_value.
TEST(LogLevel, FromEnvReadsTheVariableNow) {
    {
        ScopedEnv env("TARVOX_LOG_LEVEL", std::nullopt);
        EXPECT_EQ(tarvox::log::log_level_from_env(), 2);
    }
    {
        ScopedEnv env("TARVOX_LOG_LEVEL", "Error");
        EXPECT_EQ(tarvox::log::log_level_from_env(), 3);
    }
    {
        ScopedEnv env("TARVOX_LOG_LEVEL", "debug");
        EXPECT_EQ(tarvox::log::log_level_from_env(), 0);
    }
}

TEST(GetEnv, UnsetEmptyAndValue) {
    const std::string name = "TARVOX_TEST_GET_ENV";
    {
        ScopedEnv env(name, std::nullopt);
        EXPECT_EQ(tarvox::get_env(name), std::nullopt);
    }
    {
        ScopedEnv env(name, "");
        auto value = tarvox::get_env(name);
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(*value, "");
    }
    {
        ScopedEnv env(name, "first");
        EXPECT_EQ(tarvox::get_env(name), "first");
        // Changed directly rather than through ScopedEnv. get_env must return the new value, and
        // the ScopedEnv still restores the state from before the block.
        setenv(name.c_str(), "second value", 1);
        EXPECT_EQ(tarvox::get_env(name), "second value");
    }
    EXPECT_EQ(tarvox::get_env(""), std::nullopt);
}

TEST(LogPrinter, EscapeTexts) {
    LogPrinter printer;
    EXPECT_EQ(printer.bold_red, red);
    EXPECT_EQ(printer.bold_yellow, yellow);
    EXPECT_EQ(printer.white, white);
    EXPECT_EQ(printer.reset, reset);
}

// Error is bold red, warn bold yellow and debug white, each closed by reset. Info and levels
// outside 0..3, such as 4 and -1, are printed without escapes. Every line ends in a newline.
TEST(LogPrinter, LineBytesPerLevel) {
    struct Case {
        std::int32_t level;
        std::string expected;
    };
    const std::string text =
        "[tarvox.scenio] Could not open port for server. Is it already running?";
    const Case cases[] = {
        {3, red + text + reset + "\n"},
        {2, yellow + text + reset + "\n"},
        {0, white + text + reset + "\n"},
        {1, text + "\n"},
        {4, text + "\n"},
        {-1, text + "\n"},
    };
    LogPrinter printer;
    for (const Case& c : cases) {
        std::ostringstream out;
        printer.print(Log{c.level, text}, out);
        EXPECT_EQ(out.str(), c.expected) << "level " << c.level;
    }
    std::ostringstream out;
    printer.print(Log{2, ""}, out);
    EXPECT_EQ(out.str(), yellow + reset + "\n");
}

TEST(TaskQueue, SingleProducerInOrder) {
    RecordingPrinter printer;
    {
        TaskQueue<Log, RecordingPrinter> queue(&printer);
        for (int i = 0; i < 100; ++i) {
            queue.push(Log{i % 4, "[tarvox.t] " + std::to_string(i)});
        }
        // Waited for before the block ends, because destroying the queue drops whatever is still
        // queued.
        ASSERT_TRUE(printer.wait_for(100));
    }
    std::string expected;
    LogPrinter format;
    for (int i = 0; i < 100; ++i) {
        std::ostringstream line;
        format.print(Log{i % 4, "[tarvox.t] " + std::to_string(i)}, line);
        expected += line.str();
    }
    EXPECT_EQ(printer.text(), expected);
}

// Producers push under a lock of their own that also notes the push order; the
// printed lines must be exactly those, whole and in that order.
TEST(TaskQueue, ManyProducersGiveWholeLinesInQueueOrder) {
    constexpr int producers = 8;
    constexpr int per_producer = 2000;
    RecordingPrinter printer;
    std::mutex order_mutex;
    std::vector<std::string> order;
    {
        TaskQueue<Log, RecordingPrinter> queue(&printer);
        std::vector<std::thread> threads;
        for (int p = 0; p < producers; ++p) {
            threads.emplace_back([&, p] {
                for (int i = 0; i < per_producer; ++i) {
                    // Levels alternate between warn and error, so neighbouring lines carry
                    // different escapes and a torn line would show.
                    Log record{(p + i) % 2 == 0 ? 2 : 3,
                               "[tarvox.producer" + std::to_string(p) + "] " + std::to_string(i)};
                    std::ostringstream line;
                    printer.format.print(record, line);
                    // Held across both the note and the push, so order matches the order in which
                    // the queue receives records.
                    std::lock_guard<std::mutex> lock(order_mutex);
                    order.push_back(line.str());
                    queue.push(std::move(record));
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        // All 16000 lines must be printed before the queue is destroyed.
        ASSERT_TRUE(printer.wait_for(producers * per_producer));
    }
    EXPECT_EQ(split_lines(printer.text()), order);
}

TEST(TaskQueue, StopWithIdleWorkerReturns) {
    RecordingPrinter printer;
    { TaskQueue<Log, RecordingPrinter> queue(&printer); }
    EXPECT_EQ(printer.count, 0u);
}

// Stopping does not wait for the backlog: what was printed is a prefix of the queue,
// each line whole, and the rest is dropped.
TEST(TaskQueue, StopDiscardsQueuedRecords) {
    constexpr int total = 1000;
    RecordingPrinter printer;
    printer.delay = std::chrono::milliseconds(5);  // the whole backlog would take 5 s
    auto queue = std::make_unique<TaskQueue<Log, RecordingPrinter>>(&printer);
    for (int i = 0; i < total; ++i) {
        queue->push(Log{3, "[tarvox.t] " + std::to_string(i)});
    }
    // Destroys the queue while most records are still waiting, so only what the worker had already
    // reached gets printed.
    queue.reset();
    const auto lines = split_lines(printer.text());
    EXPECT_LT(lines.size(), static_cast<std::size_t>(total));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Line i must be record i, so the printed text is an unbroken prefix in push order.
        EXPECT_EQ(lines[i], red + "[tarvox.t] " + std::to_string(i) + reset + "\n");
    }
}

// `stop` ends the worker but leaves the backlog in place (the process-wide queue is
// stopped this way at exit, without freeing records one by one); pushes after it are
// dropped, and destroying the stopped queue later is still sound.
TEST(TaskQueue, StopLeavesBacklogAndDropsLaterPushes) {
    constexpr int total = 1000;
    RecordingPrinter printer;
    printer.delay = std::chrono::milliseconds(5);
    auto queue = std::make_unique<TaskQueue<Log, RecordingPrinter>>(&printer);
    for (int i = 0; i < total; ++i) {
        queue->push(Log{3, "[tarvox.t] " + std::to_string(i)});
    }
    queue->stop();
    const std::size_t printed = printer.count;
    EXPECT_LT(printed, static_cast<std::size_t>(total));
    // Pushed after stop and must be dropped. The second stop must also be harmless.
    queue->push(Log{3, "[tarvox.t] after stop"});
    queue->stop();
    queue.reset();
    // An unchanged count shows that neither the late push nor the destructor printed any of the
    // remaining backlog.
    EXPECT_EQ(printer.count, printed);
    EXPECT_EQ(split_lines(printer.text()).size(), printed);
}

// The process-wide emitters write to file descriptor 1: point it at a pipe, emit,
// and read until a last error record (always printed) shows that the worker has
// printed everything queued before it.
class ProcessLogger : public ::testing::Test {
protected:
    std::string capture(const std::function<void()>& emit) {
        // Both the C and the C++ stdout buffers are flushed first, so earlier output does not land
        // in the pipe.
        std::fflush(stdout);
        std::cout.flush();
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        // File descriptor 1 is saved and pointed at the pipe's write end. That end is then closed,
        // so descriptor 1 is its only writer.
        int saved = dup(STDOUT_FILENO);
        dup2(fds[1], STDOUT_FILENO);
        close(fds[1]);
        emit();
        // Queued after everything emit pushed. The loop below reads until this line ends the text.
        tarvox::log::error("end", "");
        const std::string sentinel = red + "[tarvox.end] " + reset + "\n";
        std::string text;
        char buffer[4096];
        while (text.size() < sentinel.size() ||
               text.compare(text.size() - sentinel.size(), sentinel.size(), sentinel) != 0) {
            pollfd p{fds[0], POLLIN, 0};
            // Waits at most 60 seconds for data, failing the test rather than hanging if the
            // sentinel never arrives.
            if (poll(&p, 1, 60000) <= 0) {
                ADD_FAILURE() << "no sentinel line";
                break;
            }
            ssize_t n = read(fds[0], buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            text.append(buffer, static_cast<std::size_t>(n));
        }
        dup2(saved, STDOUT_FILENO);
        close(saved);
        close(fds[0]);
        // Cuts the sentinel off, leaving only what emit produced.
        if (text.size() >= sentinel.size()) {
            text.resize(text.size() - sentinel.size());
        }
        return text;
    }
};

TEST_F(ProcessLogger, LevelReadOnceAtLoad) {
    // log_level was fixed when the library loaded. Equality holds only while TARVOX_LOG_LEVEL is
    // unchanged since then, which the ScopedEnv restores in other tests keep true.
    EXPECT_EQ(tarvox::log::log_level, tarvox::log::log_level_from_env());
}

TEST_F(ProcessLogger, EmittersWriteExactLinesToStdout) {
    // The expected lines follow the process's level, so the test passes under any
    // TARVOX_LOG_LEVEL.
    const std::int32_t level = tarvox::log::log_level;
    std::string text = capture([] {
        tarvox::log::debug("planner", "debug line");
        tarvox::log::info("planner", "info line");
        tarvox::log::warn("robot", "warn line");
        tarvox::log::error("scenio", "Could not open port for server. Is it already running?");
        tarvox::log::warn("", "empty category");
    });
    std::string expected;
    if (level <= 0) {
        expected += white + "[tarvox.planner] debug line" + reset + "\n";
    }
    if (level <= 1) {
        expected += "[tarvox.planner] info line\n";
    }
    if (level <= 2) {
        expected += yellow + "[tarvox.robot] warn line" + reset + "\n";
    }
    expected += red + "[tarvox.scenio] Could not open port for server. Is it already running?" +
                reset + "\n";
    if (level <= 2) {
        expected += yellow + "[tarvox.] empty category" + reset + "\n";
    }
    EXPECT_EQ(text, expected);
}
