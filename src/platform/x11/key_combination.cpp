/*
 * Converts key combinations between their keysym-and-flag form and text. text() writes modifier
 * names in a fixed order and then the key name. fromText() splits on "+", reads every part but the
 * last as a modifier and the last as the key. Letters are always kept as lower-case keysyms on
 * both paths, so a written combination reads back equal.
 */
#include "platform/x11/key_combination.hpp"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>
#include <vector>

namespace tarnovel::platform {
namespace {

// The array order is the order in which text() writes the modifiers.
constexpr std::array<std::pair<KeyModifier, std::string_view>, 4> modifierNames{{
    {KeyModifier::control, "Ctrl"},
    {KeyModifier::alt, "Alt"},
    {KeyModifier::shift, "Shift"},
    {KeyModifier::super, "Super"},
}};

std::string lowered(std::string_view text) {
    std::string result(text);
    // Going through unsigned char keeps tolower defined for bytes above 127.
    std::transform(result.begin(), result.end(), result.begin(), [](unsigned char c) { return std::tolower(c); });
    return result;
}

std::optional<KeyModifier> modifierNamed(std::string_view name) {
    const std::string lower = lowered(name);
    if (lower == "ctrl" || lower == "control") return KeyModifier::control;
    if (lower == "alt") return KeyModifier::alt;
    if (lower == "shift") return KeyModifier::shift;
    if (lower == "super" || lower == "meta" || lower == "win") return KeyModifier::super;
    return std::nullopt;
}

std::uint32_t lowerLetter(std::uint32_t keysym) {
    // For example, XK_B becomes XK_b, so "Ctrl+B" and "Ctrl+b" are the same combination.
    if (keysym >= XK_A && keysym <= XK_Z) return keysym - XK_A + XK_a;
    return keysym;
}

std::string keyName(std::uint32_t keysym) {
    // Lower-case letter keysyms are written as one upper-case letter and space as "Space", both of
    // which keyNamed reads back. Other keys use the X keysym name, or an empty text when X has
    // none.
    if (keysym >= XK_a && keysym <= XK_z) return std::string(1, static_cast<char>('A' + (keysym - XK_a)));
    if (keysym == XK_space) return "Space";
    const char* name = XKeysymToString(keysym);
    return name != nullptr ? name : "";
}

std::optional<std::uint32_t> keyNamed(std::string_view name) {
    if (name.empty()) return std::nullopt;
    if (lowered(name) == "space") return XK_space;
    // A single character is lowered so that "B" finds XK_b. Longer names such as "F5" or "plus" go
    // to X unchanged, because X keysym names are case-sensitive.
    const std::string text = name.size() == 1 ? lowered(name) : std::string(name);
    const KeySym keysym = XStringToKeysym(text.c_str());
    if (keysym == NoSymbol) return std::nullopt;
    return lowerLetter(static_cast<std::uint32_t>(keysym));
}

}  // namespace

KeyCombination KeyCombination::of(std::uint32_t key, std::initializer_list<KeyModifier> modifiers) {
    KeyCombination combination{lowerLetter(key), 0};
    for (KeyModifier modifier : modifiers) combination.modifiers |= static_cast<std::uint8_t>(modifier);
    return combination;
}

std::string KeyCombination::text() const {
    std::string result;
    for (const auto& [modifier, name] : modifierNames) {
        if (has(modifier)) {
            result += name;
            result += '+';
        }
    }
    return result + keyName(keysym);
}

std::optional<KeyCombination> KeyCombination::fromText(std::string_view text) {
    // Keys are written by their names ("plus", not "+"), so "+" only separates.
    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
        const size_t end = text.find('+', start);
        // For example, "Ctrl+Shift+b" splits into Ctrl, Shift and b. The loop always pushes at
        // least one part, so an empty text gives a single empty part.
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    // A trailing "+" or an empty text leaves the key part empty.
    if (parts.empty() || parts.back().empty()) return std::nullopt;
    KeyCombination combination;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        const auto modifier = modifierNamed(parts[i]);
        if (!modifier) return std::nullopt;
        combination.modifiers |= static_cast<std::uint8_t>(*modifier);
    }
    const auto key = keyNamed(parts.back());
    if (!key) return std::nullopt;
    combination.keysym = *key;
    return combination;
}

}  // namespace tarnovel::platform
