// <iostream> comes first: the standard streams are set up before the logger below
// and finished after it has stopped.
#include <iostream>

#include "module/logger.hpp"

#include <pthread.h>

#include <boost/algorithm/string/predicate.hpp>
#include <locale>
#include <ostream>

#include "module/env.hpp"

namespace tarvox::log {

void LogPrinter::print(const Log& record) const { print(record, std::cout); }

void LogPrinter::print(const Log& record, std::ostream& out) const {
    const std::string* colour = nullptr;
    switch (record.level) {
        case error_level: colour = &bold_red; break;
        case warn_level: colour = &bold_yellow; break;
        case debug_level: colour = &white; break;
        default: break;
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

std::int32_t log_level_from_value(const std::optional<std::string>& value) {
    if (!value) {
        return warn_level;
    }
    // Letters are compared in the classic locale: the level names are ASCII, and the
    // process locale (a Turkish one lowers 'I' to a dotless i) must not change them.
    static const char* const names[] = {"debug", "info", "warn", "error"};
    for (std::int32_t level = debug_level; level <= error_level; ++level) {
        if (boost::algorithm::iequals(*value, names[level], std::locale::classic())) {
            return level;
        }
    }
    return warn_level;
}

std::int32_t log_level_from_env() { return log_level_from_value(get_env("TARVOX_LOG_LEVEL")); }

// The three process-wide objects, initialised in this order when the shared object
// is loaded and destroyed in the reverse order at process exit: the queue stops and
// joins its worker before the printer goes away.
extern const std::int32_t log_level = log_level_from_env();

namespace {

LogPrinter log_printer;
utils::TaskQueue<Log, LogPrinter> log_queue(&log_printer);

// A forked child has no worker thread of its own; without these its records would
// never be printed, and a mutex held by the worker at the fork would stay locked.
const int fork_handlers = pthread_atfork([] { log_queue.before_fork(); },
                                         [] { log_queue.after_fork_in_parent(); },
                                         [] { log_queue.after_fork_in_child(); });

void emit(std::int32_t level, const std::string& category, const std::string& message) {
    if (log_level > level) {
        return;
    }
    log_queue.push(Log{level, "[tarvox." + category + "] " + message});
}

}  // namespace

void log_debug(const std::string& category, const std::string& message) {
    emit(debug_level, category, message);
}

void log_warn(const std::string& category, const std::string& message) {
    emit(warn_level, category, message);
}

void log_error(const std::string& category, const std::string& message) {
    emit(error_level, category, message);
}

}  // namespace tarvox::log
