/*
 * Checks that a KeyCombination prints as text and reads back from that text. Printing puts Ctrl
 * before Alt before Super and Ctrl before Shift, whatever order the modifiers were given in.
 * Parsing accepts other modifier names and letter cases, and returns nullopt for text with no key,
 * an unknown modifier or an unknown key name.
 */
#include "platform/x11/key_combination.hpp"

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <optional>
#include <string>

namespace tarnovel::platform {
namespace {

using M = KeyModifier;

TEST(KeyCombination, TextListsModifiersInTheDesktopsOrder) {
    const struct {
        KeyCombination combination;
        std::string text;
    } cases[] = {
        {KeyCombination::of(XK_b, {M::control, M::alt, M::super}), "Ctrl+Alt+Super+B"},
        {KeyCombination::of(XK_B, {M::super, M::alt, M::control}), "Ctrl+Alt+Super+B"},
        {KeyCombination::of(XK_F5, {M::shift, M::control}), "Ctrl+Shift+F5"},
        {KeyCombination::of(XK_space, {M::alt}), "Alt+Space"},
        {KeyCombination::of(XK_7, {}), "7"},
        {KeyCombination::of(XK_plus, {M::control}), "Ctrl+plus"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.combination.text(), c.text);
        // The XK_b and XK_B cases must both equal the parse of the same text, so equality of
        // combinations does not depend on letter case.
        EXPECT_EQ(KeyCombination::fromText(c.text), c.combination) << c.text;
    }
}

TEST(KeyCombination, ReadsOtherSpellingsAndRejectsWhatIsNoCombination) {
    const struct {
        const char* text;
        std::optional<KeyCombination> expected;
    } cases[] = {
        {"control+alt+meta+b", KeyCombination::of(XK_b, {M::control, M::alt, M::super})},
        {"Win+SHIFT+b", KeyCombination::of(XK_b, {M::super, M::shift})},
        {"Ctrl+Alt+Super+b", KeyCombination::of(XK_b, {M::control, M::alt, M::super})},
        {"", std::nullopt},
        {"Ctrl+", std::nullopt},
        {"Ctrl+Alt", std::nullopt},
        {"Hyper+B", std::nullopt},
        {"Ctrl+NoSuchKey", std::nullopt},
        {"+B", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(KeyCombination::fromText(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace tarnovel::platform
