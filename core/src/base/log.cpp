// <iostream> comes first: the standard streams are set up before the logger below
// and finished after it has stopped.
#include <iostream>

#include "tarvox/base/log.hpp"

#include <pthread.h>

#include <ostream>

#include "tarvox/base/env.hpp"

namespace tarvox::log {

void LogPrinter::print(const Log& record) const { print(record, std::cout); }

void LogPrinter::print(const Log& record, std::ostream& out) const {
    const std::string* colour = nullptr;
    switch (record.level) {
        case error_level:
            colour = &bold_red;
            break;
        case warn_level:
            colour = &bold_yellow;
            break;
        case debug_level:
            colour = &white;
            break;
        default:
            break;
    }
    // The whole line goes out in one write, so nothing else on the stream can split it.
    std::string line;
    if (colour != nullptr) {
        line.reserve(colour->size() + record.text.size() + reset.size() + 1);
        line.append(*colour).append(record.text).append(reset);
    } else {
        line = record.text;
    }
    line.push_back('\n');
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
    out.flush();
}

namespace {

// Level names are ASCII and compared byte by byte with ASCII case folding only: the
// process locale (a Turkish one lowers 'I' to a dotless i) must not change them, and
// the base area uses nothing beyond the standard library.
bool equals_ignoring_ascii_case(const std::string& text, const char* name) {
    std::size_t i = 0;
    for (; i < text.size(); ++i) {
        if (name[i] == '\0') {
            return false;
        }
        char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != name[i]) {
            return false;
        }
    }
    return name[i] == '\0';
}

}  // namespace

std::int32_t log_level_from_value(const std::optional<std::string>& value) {
    if (!value) {
        return warn_level;
    }
    static const char* const names[] = {"debug", "info", "warn", "error"};
    for (std::int32_t level = debug_level; level <= error_level; ++level) {
        if (equals_ignoring_ascii_case(*value, names[level])) {
            return level;
        }
    }
    return warn_level;
}

std::int32_t log_level_from_env() { return log_level_from_value(get_env("TARVOX_LOG_LEVEL")); }

// The process-wide objects, set up in this order when the library is loaded.
extern const std::int32_t log_level = log_level_from_env();

namespace {

using ProcessQueue = utils::TaskQueue<Log, LogPrinter>;

// The printer and the queue are never destroyed: at exit the queue is only stopped
// (below), and whatever is still queued is left to the operating system with the
// rest of the process's memory. Freeing a large backlog record by record would
// stretch the exit, and CPython's daemon threads may wake and crash while the
// interpreter is already gone; producers that still run at exit also keep a valid
// queue to drop their records into. Both stay reachable through these pointers.
LogPrinter* const log_printer = new LogPrinter();
ProcessQueue* const log_queue = new ProcessQueue(log_printer);

// Destroyed at exit before the standard streams: stops the worker after the record
// it is printing, if any, and joins it.
struct StopAtExit {
    ~StopAtExit() { log_queue->stop(); }
} stop_at_exit;

// A forked child has no worker thread of its own; without these its records would
// never be printed, and a mutex held by the worker at the fork would stay locked.
const int fork_handlers =
    pthread_atfork([] { log_queue->before_fork(); }, [] { log_queue->after_fork_in_parent(); },
                   [] { log_queue->after_fork_in_child(); });

void emit(std::int32_t level, const std::string& category, const std::string& message) {
    if (log_level > level) {
        return;
    }
    log_queue->push(Log{level, "[tarvox." + category + "] " + message});
}

}  // namespace

void debug(const std::string& category, const std::string& message) {
    emit(debug_level, category, message);
}

void info(const std::string& category, const std::string& message) {
    emit(info_level, category, message);
}

void warn(const std::string& category, const std::string& message) {
    emit(warn_level, category, message);
}

void error(const std::string& category, const std::string& message) {
    emit(error_level, category, message);
}

}  // namespace tarvox::log
