/*
 * Looks up key codes and modifier masks on the live X keyboard mapping, with a US layout from
 * libxkbcommon as an optional fallback. keycodeFor prefers Xkb's per-group tables and falls back
 * to the core mapping. modifierMaskOf reads the modifier map and underpins maskFor, numLockMask
 * and modifierKeycodes. Every function queries the server afresh and keeps no state, so results
 * follow mapping changes whenever callers ask again.
 */
#include "platform/x11/keyboard_layout.hpp"

#include "platform/x11/key_combination.hpp"

#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <memory>

namespace tarnovel::platform::KeyboardLayout {
namespace {

// These deleters let unique_ptr free each X, Xkb or xkbcommon object on every return path.
struct ModifierMapFree {
    void operator()(XModifierKeymap* map) const { XFreeModifiermap(map); }
};
using ModifierMap = std::unique_ptr<XModifierKeymap, ModifierMapFree>;

struct XkbDescFree {
    void operator()(XkbDescPtr desc) const { XkbFreeKeyboard(desc, 0, True); }
};
using XkbDesc = std::unique_ptr<XkbDescRec, XkbDescFree>;

struct XkbContextFree {
    void operator()(xkb_context* context) const { xkb_context_unref(context); }
};
struct XkbKeymapFree {
    void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
};

// The lowest key code whose `group` produces `keysym`, preferring the unshifted level.
std::optional<KeyCode> findInGroup(XkbDescPtr desc, int group, std::uint32_t keysym) {
    // Level is the outer loop, so an unshifted match on any key wins over a shifted one. For
    // example, with the keysym on level 1 of code 20 and level 0 of code 30, code 30 is returned.
    for (int level = 0; level < 2; ++level) {
        for (int code = desc->min_key_code; code <= desc->max_key_code; ++code) {
            const int groups = XkbKeyNumGroups(desc, code);
            // Keys with fewer groups, or a narrower type than asked for, are skipped instead of
            // being read out of range.
            if (group >= groups || level >= XkbKeyGroupWidth(desc, code, group)) continue;
            if (XkbKeySymEntry(desc, code, level, group) == keysym) return static_cast<KeyCode>(code);
        }
    }
    return std::nullopt;
}

// Where a US keyboard has `keysym`; X key codes are evdev codes plus 8 there as here.
std::optional<KeyCode> findInUsLayout(std::uint32_t keysym) {
    std::unique_ptr<xkb_context, XkbContextFree> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    if (!context) return std::nullopt;
    // The keymap is compiled from rule names alone, independent of the server's current layout.
    const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
    std::unique_ptr<xkb_keymap, XkbKeymapFree> keymap(
        xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap) return std::nullopt;
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap.get()); code <= xkb_keymap_max_keycode(keymap.get()); ++code) {
        const xkb_keysym_t* syms = nullptr;
        const int count = xkb_keymap_key_get_syms_by_level(keymap.get(), code, 0, 0, &syms);
        for (int i = 0; i < count; ++i) {
            // X key codes fit in a byte, so higher xkb codes cannot be returned as a KeyCode.
            if (syms[i] == keysym && code <= 255) return static_cast<KeyCode>(code);
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<KeyCode> keycodeFor(Display* display, std::uint32_t keysym, bool usPosition) {
    if (keysym == NoSymbol) return std::nullopt;
    XkbDesc desc(XkbGetMap(display, XkbKeySymsMask | XkbKeyTypesMask, XkbUseCoreKbd));
    if (desc) {
        XkbStateRec state{};
        // The active group is searched first, falling back to group 0 if the state cannot be read,
        // then the other groups in order. A key found only in a second layout is therefore still
        // returned.
        const int active = XkbGetState(display, XkbUseCoreKbd, &state) == Success ? state.group : 0;
        if (auto code = findInGroup(desc.get(), active, keysym)) return code;
        for (int group = 0; group < XkbNumKbdGroups; ++group) {
            if (group == active) continue;
            if (auto code = findInGroup(desc.get(), group, keysym)) return code;
        }
    } else if (const KeyCode code = XKeysymToKeycode(display, keysym); code != 0) {
        return code;
    }
    // The US position is a last resort, used only when the caller asks for it.
    return usPosition ? findInUsLayout(keysym) : std::nullopt;
}

std::optional<KeyCode> unusedKeycode(Display* display) {
    int min = 0, max = 0;
    XDisplayKeycodes(display, &min, &max);
    int perCode = 0;
    std::unique_ptr<KeySym, decltype(&XFree)> syms(
        XGetKeyboardMapping(display, static_cast<KeyCode>(min), max - min + 1, &perCode), &XFree);
    if (!syms) return std::nullopt;
    // From the top: the low codes are the keys of real keyboards.
    for (int code = max; code >= min; --code) {
        const KeySym* row = syms.get() + (code - min) * perCode;
        if (std::all_of(row, row + perCode, [](KeySym sym) { return sym == NoSymbol; })) return static_cast<KeyCode>(code);
    }
    return std::nullopt;
}

unsigned int modifierMaskOf(Display* display, std::uint32_t keysym) {
    const ModifierMap map(XGetModifierMapping(display));
    if (!map) return 0;
    const KeyCode code = XKeysymToKeycode(display, keysym);
    if (code == 0) return 0;
    // Rows 0 to 7 of the modifier map are Shift, Lock, Control and Mod1 to Mod5. For example,
    // Num_Lock's key in row 4 gives 1 << 4, which is Mod2Mask.
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int i = 0; i < map->max_keypermod; ++i) {
            if (map->modifiermap[modifier * map->max_keypermod + i] == code) return 1u << modifier;
        }
    }
    return 0;
}

unsigned int maskFor(Display* display, std::uint8_t modifiers) {
    const auto has = [modifiers](KeyModifier m) { return (modifiers & static_cast<std::uint8_t>(m)) != 0; };
    unsigned int mask = 0;
    if (has(KeyModifier::control)) mask |= ControlMask;
    if (has(KeyModifier::shift)) mask |= ShiftMask;
    if (has(KeyModifier::alt)) {
        const unsigned int alt = modifierMaskOf(display, XK_Alt_L);
        // Alt and Super can sit on any of Mod1 to Mod5, so the server is asked; when unmapped, the
        // usual Mod1 and Mod4 are used.
        mask |= alt != 0 ? alt : Mod1Mask;
    }
    if (has(KeyModifier::super)) {
        const unsigned int super = modifierMaskOf(display, XK_Super_L);
        mask |= super != 0 ? super : Mod4Mask;
    }
    return mask;
}

unsigned int numLockMask(Display* display) { return modifierMaskOf(display, XK_Num_Lock); }

std::vector<KeyCode> modifierKeycodes(Display* display) {
    std::vector<KeyCode> codes;
    const ModifierMap map(XGetModifierMapping(display));
    if (!map) return codes;
    // Lock rows are skipped, so Caps Lock and NumLock keys are not listed; zero entries are empty
    // slots.
    const unsigned int locks = LockMask | numLockMask(display);
    for (int modifier = 0; modifier < 8; ++modifier) {
        if (((1u << modifier) & locks) != 0) continue;
        for (int i = 0; i < map->max_keypermod; ++i) {
            const KeyCode code = map->modifiermap[modifier * map->max_keypermod + i];
            if (code != 0) codes.push_back(code);
        }
    }
    return codes;
}

std::vector<KeyCode> heldKeys(Display* display, const std::vector<KeyCode>& keycodes) {
    char keys[32] = {};
    XQueryKeymap(display, keys);
    std::vector<KeyCode> held;
    for (KeyCode code : keycodes) {
        // The keymap holds one bit per key code: code 37 is bit 5 of byte 4.
        if ((keys[code / 8] & (1 << (code % 8))) != 0) held.push_back(code);
    }
    return held;
}

}  // namespace tarnovel::platform::KeyboardLayout
