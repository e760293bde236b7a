#include "platform/crash/crash_marker.hpp"

#include "platform/files/bounded_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <sstream>

namespace tarnovel::platform::CrashMarker {
namespace {

constexpr std::array kSignals = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr size_t kStackSize = 64 * 1024;
// The handler writes at most 512 bytes; a larger file at the marker's place is not ours.
constexpr size_t kMaxMarkerBytes = 4096;

// Everything the handler touches is prepared before it can run.
char gPath[PATH_MAX];
char gRelease[256];
struct sigaction gPrevious[kSignals.size()];
alignas(16) char gStack[kStackSize];
std::atomic<bool> gInstalled{false};
std::mutex gInstallMutex;

size_t appendText(char* out, size_t at, size_t capacity, const char* text) {
    while (*text != '\0' && at + 1 < capacity) out[at++] = *text++;
    return at;
}

size_t appendNumber(char* out, size_t at, size_t capacity, long long value) {
    char digits[24];
    size_t n = 0;
    const bool negative = value < 0;
    unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(value)
                                            : static_cast<unsigned long long>(value);
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0 && n < sizeof digits);
    if (negative && at + 1 < capacity) out[at++] = '-';
    while (n > 0 && at + 1 < capacity) out[at++] = digits[--n];
    return at;
}

void onFatalSignal(int signal) {
    const int savedErrno = errno;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    char record[512];
    size_t at = 0;
    at = appendText(record, at, sizeof record, "signal=");
    at = appendNumber(record, at, sizeof record, signal);
    at = appendText(record, at, sizeof record, "\ntime=");
    at = appendNumber(record, at, sizeof record, static_cast<long long>(now.tv_sec));
    at = appendText(record, at, sizeof record, "\nrelease=");
    at = appendText(record, at, sizeof record, gRelease);
    at = appendText(record, at, sizeof record, "\n");
    // Never through a link: the marker would truncate whatever the link points to.
    const int fd = open(gPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        size_t done = 0;
        while (done < at) {
            const ssize_t n = write(fd, record + done, at - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        fsync(fd);
        close(fd);
    }
    // Let the signal end the program as it would have without us: put the earlier handler
    // back and raise again; the signal is blocked until we return, then delivered.
    for (size_t i = 0; i < kSignals.size(); ++i) {
        if (kSignals[i] == signal) sigaction(signal, &gPrevious[i], nullptr);
    }
    raise(signal);
    errno = savedErrno;
}

}  // namespace

bool install(const std::filesystem::path& file, std::string_view release) {
    std::lock_guard lock(gInstallMutex);
    if (gInstalled) return false;
    const std::string path = file.string();
    if (path.size() + 1 > sizeof gPath) return false;
    std::memcpy(gPath, path.c_str(), path.size() + 1);
    const size_t releaseLength = std::min(release.size(), sizeof gRelease - 1);
    std::memcpy(gRelease, release.data(), releaseLength);
    gRelease[releaseLength] = '\0';
    for (size_t i = 0; i < releaseLength; ++i) {
        if (gRelease[i] == '\n' || gRelease[i] == '\r') gRelease[i] = ' ';
    }

    stack_t stack{};
    stack.ss_sp = gStack;
    stack.ss_size = sizeof gStack;
    stack.ss_flags = 0;
    sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_handler = onFatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_ONSTACK;
    for (size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &action, &gPrevious[i]);
    gInstalled = true;
    return true;
}

void uninstall() {
    std::lock_guard lock(gInstallMutex);
    if (!gInstalled) return;
    for (size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &gPrevious[i], nullptr);
    gInstalled = false;
}

bool installed() { return gInstalled; }

std::optional<Record> read(const std::filesystem::path& file) {
    // Bounded, and never a link or a special file (a FIFO would block the start for ever).
    auto bytes = BoundedFile::read(file, kMaxMarkerBytes, BoundedFile::Links::refuse);
    if (!std::holds_alternative<std::string>(bytes)) return std::nullopt;
    std::istringstream in(std::move(std::get<std::string>(bytes)));
    Record record;
    std::string line;
    while (std::getline(in, line)) {
        const size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = line.substr(0, equals), value = line.substr(equals + 1);
        try {
            if (key == "signal") {
                record.signal = std::max(0, std::stoi(value));
            } else if (key == "time") {
                // The clock counts nanoseconds in 64 bits; a time it cannot hold was not
                // written by us, and the record is dropped.
                const long long seconds = std::stoll(value);
                constexpr long long limit =
                    std::chrono::duration_cast<std::chrono::seconds>(CrashClock::duration::max()).count();
                if (seconds > limit || seconds < -limit) return std::nullopt;
                record.time = CrashClock::time_point(std::chrono::seconds(seconds));
            } else if (key == "release") {
                record.release = value;
            }
        } catch (const std::out_of_range&) {
            if (key == "time") return std::nullopt;
        } catch (const std::exception&) {
            // A marker cut short by the crash still tells that there was one.
        }
    }
    return record;
}

std::string signalName(int signal) {
    switch (signal) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGILL: return "SIGILL";
        case SIGFPE: return "SIGFPE";
        case SIGABRT: return "SIGABRT";
    }
    return "signal " + std::to_string(signal);
}

}  // namespace tarnovel::platform::CrashMarker
