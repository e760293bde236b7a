#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

namespace tarnovel::platform {

// The key events that we post ourselves. X11 events carry no mark of their sender, so the
// watchers that must ignore our own keys (the indicator's dismissal) look each key event up
// here and consume its entry. Entries older than `lifetime` are forgotten, and at most
// `capacity` are kept, so an event that no watcher saw cannot hide a real key press later.
// Safe to use from any thread.
class SyntheticEventLedger final {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds lifetime{2000};
    static constexpr std::size_t capacity = 64;

    struct Entry {
        unsigned int keycode = 0;
        bool press = false;
        Clock::time_point postedAt;
    };

    static SyntheticEventLedger& shared();

    void record(unsigned int keycode, bool press, Clock::time_point now = Clock::now());
    // True when an event with this key code and direction was posted by us and is still
    // pending; its oldest entry is removed.
    bool consume(unsigned int keycode, bool press, Clock::time_point now = Clock::now());
    std::vector<Entry> pending(Clock::time_point now = Clock::now()) const;
    void clear();

private:
    void expire(Clock::time_point now) const;

    mutable std::mutex mutex_;
    mutable std::deque<Entry> entries_;
};

}  // namespace tarnovel::platform
