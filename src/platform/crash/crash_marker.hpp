#pragma once

#include "platform/crash/crash_event.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The crash marker: handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT that run on an
// alternate stack (so that a stack overflow is caught too), write a small file naming the
// signal, the time and the release, and let the signal end the program as it would have.
// The handlers make only async-signal-safe calls; everything they need is prepared when they
// are installed. The next start reads the file and reports the crash.
namespace tarnovel::platform::CrashMarker {

struct Record {
    int signal = 0;  // 0 when the marker was cut short
    CrashClock::time_point time{};
    std::string release;
};

// False when handlers are already installed (one set per process) or `file` is too long.
bool install(const std::filesystem::path& file, std::string_view release);
// Puts back the handlers that were in place before `install`.
void uninstall();
bool installed();

// The marker at `file`, when there is one (whatever it holds). None for a link, a special
// file or a file larger than the handler ever writes.
std::optional<Record> read(const std::filesystem::path& file);

// "SIGSEGV" and so on; "signal N" for others.
std::string signalName(int signal);

}  // namespace tarnovel::platform::CrashMarker
