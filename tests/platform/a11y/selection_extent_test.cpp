#include "platform/a11y/selection_extent.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tarnovel::platform {
namespace {

using N = Neighbour;

// A selection read from one element, and what the elements before and after it show: is it the
// whole selection? A wrong "yes" pastes the part over the whole and deletes the rest.
TEST(SelectionExtent, APartIsWholeOnlyWhenNothingBesideItCanHoldTheRest) {
    struct Case {
        const char* name;
        SelectionReach reach;
        N before;
        N after;
        std::optional<bool> whole;
    };
    const std::optional<bool> unknown;
    const Case cases[] = {
        {"inside one paragraph", {false, false, true}, N::unknown, N::unknown, true},
        {"all of a field", {true, true, false}, N::absent, N::absent, true},
        {"all of a field beside a button", {true, true, false}, N::withoutText, N::withoutText, true},
        {"a paragraph's end, the next one unselected", {false, true, true}, N::selected, N::unselected, true},
        {"a paragraph's start, the one before unselected", {true, false, true}, N::unselected, N::selected, true},
        {"all of a paragraph between unselected ones", {true, true, true}, N::unselected, N::unselected, true},
        {"middle to end, into the next paragraph", {false, true, true}, N::unselected, N::selected, false},
        {"start to middle, from the paragraph before", {true, false, true}, N::selected, N::unselected, false},
        {"all of a paragraph, the next one selected too", {true, true, true}, N::unselected, N::selected, false},
        {"all of the first paragraph shown", {true, true, true}, N::absent, N::unselected, unknown},
        {"a paragraph's end beside a table", {false, true, true}, N::unselected, N::withoutText, unknown},
        {"a neighbour that does not answer", {true, false, false}, N::unknown, N::unselected, unknown},
    };
    for (const Case& c : cases) {
        std::vector<int> asked;
        const auto whole = selectionIsWhole(c.reach, [&](int step) {
            asked.push_back(step);
            return step < 0 ? c.before : c.after;
        });
        EXPECT_EQ(whole, c.whole) << c.name;
        // Only the sides the selection reaches are asked about: each is a round trip to the
        // application.
        for (int step : asked) EXPECT_TRUE(step < 0 ? c.reach.fromStart : c.reach.toEnd) << c.name;
    }
}

}  // namespace
}  // namespace tarnovel::platform
