#include "platform/x11/synthetic_keys.hpp"

#include "platform/log/system_log.hpp"
#include "platform/x11/keyboard_layout.hpp"
#include "platform/x11/x11_connection.hpp"

#include <algorithm>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace tarnovel::platform {
namespace {

constexpr std::chrono::milliseconds pollInterval{10};

// Presses keys and releases every one of them, newest first, when it goes out of scope.
class PressedKeys final {
public:
    PressedKeys(_XDisplay* display, SyntheticEventLedger& ledger) : display_(display), ledger_(ledger) {}
    ~PressedKeys() {
        for (auto it = pressed_.rbegin(); it != pressed_.rend(); ++it) {
            // The first release waits the hold time after the last press.
            post(*it, false, it == pressed_.rbegin() ? SyntheticKeys::keyHold.count() : 0);
        }
        XSync(display_, False);
    }
    PressedKeys(const PressedKeys&) = delete;
    PressedKeys& operator=(const PressedKeys&) = delete;

    void press(KeyCode code) {
        pressed_.push_back(code);
        post(code, true, 0);
    }

private:
    void post(KeyCode code, bool press, unsigned long delay) {
        XTestFakeKeyEvent(display_, code, press ? True : False, delay);
        ledger_.record(code, press);
    }

    _XDisplay* display_;
    SyntheticEventLedger& ledger_;
    std::vector<KeyCode> pressed_;
};

std::uint32_t modifierKeysym(KeyModifier modifier) {
    switch (modifier) {
        case KeyModifier::control: return XK_Control_L;
        case KeyModifier::alt: return XK_Alt_L;
        case KeyModifier::shift: return XK_Shift_L;
        case KeyModifier::super: return XK_Super_L;
    }
    return 0;
}

}  // namespace

const char* describe(SyntheticKeyError error) {
    switch (error) {
        case SyntheticKeyError::noDisplay: return "no X display";
        case SyntheticKeyError::noXTest: return "the X server has no XTest extension";
        case SyntheticKeyError::noKeyForKeysym: return "no key of the current layout produces the key";
        case SyntheticKeyError::targetChanged: return "the window with the focus changed before the keys were pressed";
    }
    return "unknown";
}

SyntheticKeys::SyntheticKeys(X11Connection* connection, SyntheticEventLedger& ledger)
    : connection_(connection), ledger_(ledger) {}

std::optional<SyntheticKeyError> SyntheticKeys::post(const KeyCombination& chord, std::chrono::milliseconds modifierWait,
                                                     const std::function<bool()>& stillOnTarget) {
    if (connection_ == nullptr) return SyntheticKeyError::noDisplay;
    if (!connection_->hasXTest()) return SyntheticKeyError::noXTest;
    _XDisplay* display = connection_->display();

    std::vector<KeyCode> chordKeys;
    for (KeyModifier modifier : {KeyModifier::control, KeyModifier::alt, KeyModifier::shift, KeyModifier::super}) {
        if (!chord.has(modifier)) continue;
        const auto code = KeyboardLayout::keycodeFor(display, modifierKeysym(modifier));
        if (!code) return SyntheticKeyError::noKeyForKeysym;
        chordKeys.push_back(*code);
    }
    // A layout without the key's letter (a Cyrillic-only one) gets it bound to a spare key:
    // applications match their shortcuts by the letter, not the key's position.
    auto key = KeyboardLayout::keycodeFor(display, chord.keysym, false);
    if (!key && chord.keysym != 0) key = connection_->temporaryKeyFor(chord.keysym);
    if (!key) return SyntheticKeyError::noKeyForKeysym;
    chordKeys.push_back(*key);

    std::vector<KeyCode> modifiers = KeyboardLayout::modifierKeycodes(display);
    std::sort(modifiers.begin(), modifiers.end());
    modifiers.erase(std::unique(modifiers.begin(), modifiers.end()), modifiers.end());
    const auto deadline = std::chrono::steady_clock::now() + modifierWait;
    std::vector<KeyCode> held = KeyboardLayout::heldKeys(display, modifiers);
    while (!held.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(pollInterval);
        held = KeyboardLayout::heldKeys(display, modifiers);
    }
    if (!held.empty()) {
        SystemLog::write("[Tarnovel] %d modifier keys still held after %lld ms; releasing them",
                         static_cast<int>(held.size()), static_cast<long long>(modifierWait.count()));
        for (KeyCode code : held) {
            XTestFakeKeyEvent(display, code, False, 0);
            ledger_.record(code, false);
        }
    }

    if (stillOnTarget && !stillOnTarget()) return SyntheticKeyError::targetChanged;

    PressedKeys pressed(display, ledger_);
    for (KeyCode code : chordKeys) pressed.press(code);
    return std::nullopt;
}

}  // namespace tarnovel::platform
