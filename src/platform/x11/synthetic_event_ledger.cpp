#include "platform/x11/synthetic_event_ledger.hpp"

#include <algorithm>

namespace tarnovel::platform {

SyntheticEventLedger& SyntheticEventLedger::shared() {
    static SyntheticEventLedger ledger;
    return ledger;
}

void SyntheticEventLedger::expire(Clock::time_point now) const {
    while (!entries_.empty() && now - entries_.front().postedAt > lifetime) entries_.pop_front();
    while (entries_.size() > capacity) entries_.pop_front();
}

void SyntheticEventLedger::record(unsigned int keycode, bool press, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    entries_.push_back({keycode, press, now});
    expire(now);
}

bool SyntheticEventLedger::consume(unsigned int keycode, bool press, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    expire(now);
    const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) {
        return entry.keycode == keycode && entry.press == press;
    });
    if (found == entries_.end()) return false;
    entries_.erase(found);
    return true;
}

std::vector<SyntheticEventLedger::Entry> SyntheticEventLedger::pending(Clock::time_point now) const {
    std::lock_guard lock(mutex_);
    expire(now);
    return {entries_.begin(), entries_.end()};
}

void SyntheticEventLedger::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

}  // namespace tarnovel::platform
