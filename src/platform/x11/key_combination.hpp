#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnovel::platform {

// Modifier keys of a combination, as flags.
enum class KeyModifier : std::uint8_t {
    control = 1 << 0,
    alt = 1 << 1,
    shift = 1 << 2,
    super = 1 << 3,
};

// A key with modifiers, independent of the keyboard layout: the key is an X keysym (letters
// in their lower-case form), so the combination follows the key's label, not its position.
struct KeyCombination {
    std::uint32_t keysym = 0;
    std::uint8_t modifiers = 0;

    bool has(KeyModifier modifier) const { return (modifiers & static_cast<std::uint8_t>(modifier)) != 0; }
    friend bool operator==(const KeyCombination&, const KeyCombination&) = default;

    // `key` is a keysym; upper-case letters become their lower-case key.
    static KeyCombination of(std::uint32_t key, std::initializer_list<KeyModifier> modifiers);

    // The desktop's usual form: modifiers in the order Ctrl, Alt, Shift, Super, then the key
    // ("Ctrl+Alt+Super+B"). This is also the form in which a combination is stored.
    std::string text() const;
    // Reads `text()`'s form back (modifier names in any case, "Control", "Meta" and "Win" too);
    // none for an unknown key or modifier, a missing key or an empty text.
    static std::optional<KeyCombination> fromText(std::string_view text);
};

}  // namespace tarnovel::platform
