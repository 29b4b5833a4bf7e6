#pragma once

// The process-wide logger: producers on any thread queue records, one worker thread
// prints them in queue order on the native standard output. It lives in the core
// library, so the core, the extension and anything else loaded beside them share it.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <iosfwd>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace tarvox::log {

inline constexpr std::int32_t debug_level = 0;
inline constexpr std::int32_t info_level = 1;
inline constexpr std::int32_t warn_level = 2;
inline constexpr std::int32_t error_level = 3;

//! One record: its level and the whole line without colour.
struct Log {
    std::int32_t level;
    std::string text;
};

//! Frames a record in the colour of its level and writes it as one line.
struct LogPrinter {
    std::string bold_red = "\033[1;31m";
    std::string bold_yellow = "\033[1;33m";
    std::string white = "\033[37m";
    std::string reset = "\033[0m";

    //! Writes the record to the process's native standard output and flushes it.
    void print(const Log& record) const;
    //! Writes the record to `out` and flushes it.
    void print(const Log& record, std::ostream& out) const;
};

}  // namespace tarvox::log

namespace tarvox::utils {

//! A first-in first-out queue without size limit, drained by one worker thread that
//! hands each item to `Printer::print` outside the lock. `stop` (and destruction, which
//! stops first) ends the worker and joins it; items still queued then, or pushed after
//! it, are never printed. `stop` leaves the backlog in place: it does no work per item.
template <typename T, typename Printer>
class TaskQueue {
public:
    explicit TaskQueue(Printer* printer) : printer(printer), running(true) {
        // Started last, when every member the loop touches exists.
        worker = std::thread(&TaskQueue::worker_loop, this);
    }

    ~TaskQueue() { stop(); }

    TaskQueue(const TaskQueue&) = delete;
    TaskQueue& operator=(const TaskQueue&) = delete;

    //! Ends the worker after the item it is printing, if any, and joins it. Later
    //! pushes are dropped. Safe to call more than once, from one thread at a time.
    void stop() {
        // The flag is set before the mutex is taken: a worker draining a backlog takes
        // the mutex again right after each record and could keep a stopping thread
        // waiting for it for long. It sees the flag at the head of its loop instead.
        // Taking the mutex once afterwards orders the flag before the wake-up for a
        // worker that has just tested its wait condition.
        running = false;
        { std::lock_guard<std::mutex> lock(mutex); }
        condition.notify_one();
        if (worker.joinable()) {
            worker.join();
        }
    }

    void push(T item) {
        std::lock_guard<std::mutex> lock(mutex);
        // Once stopped nothing takes items any more: they are dropped here, as queued
        // ones are at the stop.
        if (!running) {
            return;
        }
        if (worker_missing) {
            worker_missing = false;
            worker = std::thread(&TaskQueue::worker_loop, this);
        }
        queue.push_back(std::move(item));
        condition.notify_one();
    }

    // Around fork(): the first before it, the others after it in the parent and in
    // the child (see pthread_atfork). Holding the mutex across the fork keeps the
    // queue whole in the child.
    void before_fork() { mutex.lock(); }
    void after_fork_in_parent() { mutex.unlock(); }
    void after_fork_in_child() {
        // Only the forking thread lives on in the child. The worker is gone: its
        // handle is forgotten, never joined, and the condition variable, which may
        // still count it as a waiter, starts afresh. The queued items are the
        // parent's to print. The child's first push starts its own worker.
        new (&worker) std::thread();
        new (&condition) std::condition_variable();
        queue.clear();
        worker_missing = true;
        mutex.unlock();
    }

private:
    void worker_loop() {
        while (running) {
            std::unique_lock<std::mutex> lock(mutex);
            condition.wait(lock, [this] { return !queue.empty() || !running; });
            if (queue.empty()) {
                continue;
            }
            T item = std::move(queue.front());
            queue.pop_front();
            lock.unlock();
            printer->print(item);
            lock.lock();
            // `item` is destroyed here, before `lock` releases the mutex.
        }
    }

    Printer* printer;
    std::thread worker;
    std::atomic<bool> running;
    std::deque<T> queue;
    std::mutex mutex;
    std::condition_variable condition;
    bool worker_missing = false;  // guarded by `mutex`; true in a forked child until its first push
};

}  // namespace tarvox::utils

namespace tarvox::log {

//! The level for a value of TARVOX_LOG_LEVEL: "debug", "info", "warn" or "error" in
//! any case of letters give 0 to 3; unset or any other text gives 2.
std::int32_t log_level_from_value(const std::optional<std::string>& value);

//! Reads TARVOX_LOG_LEVEL now and returns its level.
std::int32_t log_level_from_env();

//! The level read once when the core library was loaded.
extern const std::int32_t log_level;

//! Queue "[tarvox.<category>] <message>" when the configured level allows the
//! emitter's level (debug 0, info 1, warn 2, error 3). Any thread may call them, at
//! any time until the process ends; records queued after the exit-time stop are
//! dropped. A record of level 1 is printed without colour.
void debug(const std::string& category, const std::string& message);
void info(const std::string& category, const std::string& message);
void warn(const std::string& category, const std::string& message);
void error(const std::string& category, const std::string& message);

}  // namespace tarvox::log
