/*
 * Tests the ledger of synthetic key events. record notes a keycode, a press-or-release direction
 * and a time; consume removes one matching entry; pending lists what is left. Entries expire after
 * lifetime, and beyond capacity the oldest are dropped.
 */
#include "platform/x11/synthetic_event_ledger.hpp"

#include <gtest/gtest.h>

namespace tarnovel::platform {
namespace {

using namespace std::chrono_literals;
using Clock = SyntheticEventLedger::Clock;

TEST(SyntheticEventLedger, EachPostedEventIsConsumedOnceByKeyAndDirection) {
    SyntheticEventLedger ledger;
    const auto t = Clock::now();
    ledger.record(55, true, t);
    ledger.record(55, false, t);
    // Only an entry with the same keycode and direction matches.
    EXPECT_FALSE(ledger.consume(56, true, t));  // another key
    EXPECT_TRUE(ledger.consume(55, false, t));
    EXPECT_FALSE(ledger.consume(55, false, t));  // already taken
    EXPECT_TRUE(ledger.consume(55, true, t));
    // Both recorded entries have been consumed, so nothing is left.
    EXPECT_TRUE(ledger.pending(t).empty());
}

TEST(SyntheticEventLedger, ForgetsOldEntriesSoTheyCannotHideARealPressLater) {
    SyntheticEventLedger ledger;
    const auto t = Clock::now();
    ledger.record(55, true, t);
    ledger.record(33, true, t + 1500ms);
    // Entry 55 is lifetime plus 1 ms old and has expired. Entry 33 is 1499 ms younger and is still
    // within lifetime.
    EXPECT_FALSE(ledger.consume(55, true, t + SyntheticEventLedger::lifetime + 1ms));
    EXPECT_TRUE(ledger.consume(33, true, t + SyntheticEventLedger::lifetime + 1ms));
}

TEST(SyntheticEventLedger, KeepsOnlyTheNewestEntries) {
    SyntheticEventLedger ledger;
    const auto t = Clock::now();
    for (unsigned code = 0; code < SyntheticEventLedger::capacity + 10; ++code) ledger.record(code, true, t);
    EXPECT_EQ(ledger.pending(t).size(), SyntheticEventLedger::capacity);
    // Codes 0 to capacity+9 were recorded, so the oldest ten, code 0 among them, were pushed out
    // while the newest remains.
    EXPECT_FALSE(ledger.consume(0, true, t));
    EXPECT_TRUE(ledger.consume(SyntheticEventLedger::capacity + 9, true, t));
}

}  // namespace
}  // namespace tarnovel::platform
