#pragma once

#include <functional>
#include <string>
#include <string_view>

// The system log: every line begins with "[Tarnovel] " (the caller writes it as part of the
// format, as the log formats are given), goes to syslog, and to standard error when that is
// a terminal. Formats are printf-style; a text argument is passed as a C string ("%s").
namespace tarnovel::SystemLog {

void write(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Receives every line written while it is installed; tests use it to see what was logged.
using Sink = std::function<void(std::string_view line)>;

// Installs `sink` for the lifetime of the object, on top of syslog (lines still go there).
class ScopedSink final {
public:
    explicit ScopedSink(Sink sink);
    ~ScopedSink();
    ScopedSink(const ScopedSink&) = delete;
    ScopedSink& operator=(const ScopedSink&) = delete;

private:
    Sink previous_;
};

}  // namespace tarnovel::SystemLog
