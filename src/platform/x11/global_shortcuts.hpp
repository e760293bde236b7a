#pragma once

#include "platform/x11/key_combination.hpp"
#include "platform/x11/key_grab.hpp"

#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace tarnovel::platform {

class UserDefaults;
class X11Connection;

// System-wide keyboard shortcuts known by name. Each name has a default combination; the
// user's choice is kept in the user defaults under the name (as the combination's text, or
// an empty text once the user has removed the shortcut), so every change posts the defaults'
// change signal, and a change made anywhere is held at once. Main thread only.
class GlobalShortcuts final : public QObject {
    Q_OBJECT

public:
    // The process's shortcuts, over the shared X connection and the standard user defaults.
    static GlobalShortcuts& shared();

    GlobalShortcuts(X11Connection* connection, UserDefaults& defaults);
    ~GlobalShortcuts() override;

    // Makes `name` known with its default (none: no shortcut until the user records one).
    // The first declaration of a name stands.
    void declare(const std::string& name, std::optional<KeyCombination> defaultShortcut);

    // The user's choice, else the default; none when the user has removed the shortcut or
    // the name is unknown. A stored text that is no combination gives the default.
    std::optional<KeyCombination> shortcut(const std::string& name) const;
    // Records the user's choice; none removes the shortcut.
    void setShortcut(const std::string& name, std::optional<KeyCombination> combination);
    // Records the user's choice only if it can be held now: when the combination cannot be
    // held (another application holds it, the layout has no such key), the choice before it
    // is put back and the reason returned. None removes the shortcut and always succeeds.
    std::optional<GrabError> change(const std::string& name, std::optional<KeyCombination> combination);
    // Forgets the user's choice, so the default is in force again.
    void reset(const std::string& name);

    // Calls `handler` on the main thread once for each press of `name`'s current shortcut,
    // whichever application is in front (see KeyGrab for when a press is delivered).
    void onKeyDown(const std::string& name, std::function<void()> handler);

    // Why `name`'s shortcut does not work now (another application holds the combination,
    // the layout has no such key), or none.
    std::optional<GrabError> problem(const std::string& name) const;

signals:
    // `problem(name)` may have changed (the shortcut was held anew).
    void problemChanged(const QString& name);

private:
    struct Entry {
        std::optional<KeyCombination> defaultShortcut;
        std::function<void()> handler;
        std::unique_ptr<KeyGrab> grab;
        std::optional<GrabError> problem;
    };
    void hold(const std::string& name, Entry& entry);

    X11Connection* connection_;
    UserDefaults& defaults_;
    std::map<std::string, Entry> entries_;
};

}  // namespace tarnovel::platform
