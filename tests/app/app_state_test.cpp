/*
 * Tests AppState: equality and stage of its Status values, its starting state, and that each
 * setter signals on every call.
 */
#include "app/app_state.hpp"

#include <gtest/gtest.h>

namespace tarnovel {
namespace {

using Status = AppState::Status;

TEST(AppState, StatusesAreEqualByCaseAndProcessingByStage) {
    const Status values[] = {Status::processing(CorrectionStage::warmingUp),
                             Status::processing(CorrectionStage::correcting), Status::idle(), Status::error()};
    // Every pair is compared both ways, so each value equals only itself; the two processing
    // values differ by stage alone.
    for (size_t i = 0; i < std::size(values); ++i) {
        for (size_t j = 0; j < std::size(values); ++j) {
            EXPECT_EQ(values[i] == values[j], i == j) << i << " " << j;
        }
    }
    EXPECT_EQ(Status::processing(CorrectionStage::correcting).stage(), CorrectionStage::correcting);
    EXPECT_EQ(Status::error().stage(), std::nullopt);
}

TEST(AppState, StartsIdleWithoutAMessageAndSignalsEveryWrite) {
    AppState state;
    EXPECT_EQ(state.status(), Status::idle());
    EXPECT_EQ(state.lastErrorMessage(), std::nullopt);

    int statusSignals = 0, messageSignals = 0;
    QObject::connect(&state, &AppState::statusChanged, [&] { ++statusSignals; });
    QObject::connect(&state, &AppState::lastErrorMessageChanged, [&] { ++messageSignals; });
    // Four writes give three status signals and one message signal; setting the same status again
    // still signals, so a listener cannot take a signal to mean a change.
    state.setStatus(Status::idle());  // same value: still a write
    state.setStatus(Status::error());
    state.setLastErrorMessage("Could not read the selection.");
    state.setStatus(Status::idle());
    EXPECT_EQ(statusSignals, 3);
    EXPECT_EQ(messageSignals, 1);
    // Going idle again keeps the last failure's text.
    EXPECT_EQ(state.lastErrorMessage(), "Could not read the selection.");
}

}  // namespace
}  // namespace tarnovel
