/*
 * Formats each line once, then sends it to syslog under the "tarnovel" identity, to standard error
 * when that is a terminal, and to the installed sink. The sink is a function-local static behind
 * its own mutex. ScopedSink swaps a sink in and puts the previous one back, so nested sinks unwind
 * in reverse order.
 */
#include "platform/log/system_log.hpp"

#include <syslog.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

namespace tarnovel::SystemLog {
namespace {

std::mutex& sinkMutex() {
    static std::mutex mutex;
    return mutex;
}

Sink& currentSink() {
    static Sink sink;
    return sink;
}

// Measures on a copy of the argument list, because vsnprintf consumes it, then formats into a
// buffer one byte longer for the NUL. For example, "%d" with 42 has length 2 and a buffer of 3. A
// failing or empty format gives "".
std::string format(const char* fmt, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (length <= 0) return {};
    std::vector<char> buffer(static_cast<size_t>(length) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), fmt, args);
    return std::string(buffer.data(), static_cast<size_t>(length));
}

}  // namespace

void write(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const std::string line = format(fmt, args);
    va_end(args);

    static std::once_flag opened;
    std::call_once(opened, [] { openlog("tarnovel", LOG_PID, LOG_USER); });
    syslog(LOG_NOTICE, "%s", line.c_str());
    // Decided on the first call and kept for the life of the process.
    static const bool terminal = isatty(STDERR_FILENO) == 1;
    if (terminal) std::fprintf(stderr, "%s\n", line.c_str());

    // The sink runs while the mutex is held, so a sink must not call write or construct a
    // ScopedSink.
    std::lock_guard lock(sinkMutex());
    if (currentSink()) currentSink()(line);
}

ScopedSink::ScopedSink(Sink sink) {
    std::lock_guard lock(sinkMutex());
    previous_ = std::exchange(currentSink(), std::move(sink));
}

ScopedSink::~ScopedSink() {
    std::lock_guard lock(sinkMutex());
    currentSink() = std::move(previous_);
}

}  // namespace tarnovel::SystemLog
