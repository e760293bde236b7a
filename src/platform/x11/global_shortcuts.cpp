/*
 * Keeps named shortcuts grabbed to match the user defaults. Each declared name has an Entry with
 * its default, its handler, its live KeyGrab and its last error. onKeyDown stores a handler and
 * calls hold(), and every later change signal for that name does the same, so the stored text
 * decides what is grabbed. change() writes the new text first and rolls it back when the new grab
 * reports an error.
 */
#include "platform/x11/global_shortcuts.hpp"

#include "platform/defaults/user_defaults.hpp"
#include "platform/log/system_log.hpp"
#include "platform/x11/x11_connection.hpp"

namespace tarnovel::platform {

GlobalShortcuts& GlobalShortcuts::shared() {
    static GlobalShortcuts shortcuts(X11Connection::shared(), UserDefaults::standard());
    return shortcuts;
}

GlobalShortcuts::GlobalShortcuts(X11Connection* connection, UserDefaults& defaults)
    : connection_(connection), defaults_(defaults) {
    // Any write to the defaults ends up here, from setShortcut, reset, change or elsewhere. Only
    // names with a handler are grabbed, so a name that is only declared stays unheld.
    connect(&defaults_, &UserDefaults::changed, this, [this](const QString& key) {
        const auto found = entries_.find(key.toStdString());
        if (found == entries_.end() || !found->second.handler) return;
        hold(found->first, found->second);
    });
}

GlobalShortcuts::~GlobalShortcuts() = default;

void GlobalShortcuts::declare(const std::string& name, std::optional<KeyCombination> defaultShortcut) {
    // try_emplace leaves an existing entry untouched, so a second declare replaces neither the
    // default nor a handler or grab.
    entries_.try_emplace(name, Entry{defaultShortcut, {}, {}, {}});
}

std::optional<KeyCombination> GlobalShortcuts::shortcut(const std::string& name) const {
    const auto found = entries_.find(name);
    if (found == entries_.end()) return std::nullopt;
    const auto stored = defaults_.text(name);
    if (!stored) return found->second.defaultShortcut;
    if (stored->empty()) return std::nullopt;  // removed by the user
    if (auto combination = KeyCombination::fromText(*stored)) return combination;
    SystemLog::write("[Tarnovel] stored shortcut for %s is not a key combination; using the default", name.c_str());
    return found->second.defaultShortcut;
}

void GlobalShortcuts::setShortcut(const std::string& name, std::optional<KeyCombination> combination) {
    defaults_.setText(name, combination ? combination->text() : std::string());
}

std::optional<GrabError> GlobalShortcuts::change(const std::string& name, std::optional<KeyCombination> combination) {
    const auto found = entries_.find(name);
    // Removing a shortcut, or naming an undeclared one, needs no grab check, so the text is stored
    // directly.
    if (found == entries_.end() || !combination) {
        setShortcut(name, combination);
        return std::nullopt;
    }
    if (shortcut(name) == combination) return found->second.problem;
    std::optional<GrabError> problem;
    if (found->second.handler) {
        const auto previous = defaults_.text(name);
        setShortcut(name, combination);  // held at once through the defaults' change signal
        // hold() has already run through the signal, so this is the new grab's error. Putting back
        // the previous text, or removing it, makes hold() grab the old combination again.
        problem = found->second.problem;
        if (problem) {
            if (previous)
                defaults_.setText(name, *previous);
            else
                defaults_.remove(name);
        }
    } else {
        // Nobody listens yet: a grab held only for the check tells whether it can be held.
        problem = KeyGrab(connection_, *combination, {}).error();
        // The temporary grab was released at the end of the statement above, so nothing stays held
        // until onKeyDown.
        if (!problem) setShortcut(name, combination);
    }
    return problem;
}

void GlobalShortcuts::reset(const std::string& name) { defaults_.remove(name); }

void GlobalShortcuts::onKeyDown(const std::string& name, std::function<void()> handler) {
    const auto found = entries_.find(name);
    if (found == entries_.end()) {
        SystemLog::write("[Tarnovel] no shortcut named %s", name.c_str());
        return;
    }
    found->second.handler = std::move(handler);
    hold(found->first, found->second);
}

std::optional<GrabError> GlobalShortcuts::problem(const std::string& name) const {
    const auto found = entries_.find(name);
    return found == entries_.end() ? std::nullopt : found->second.problem;
}

void GlobalShortcuts::hold(const std::string& name, Entry& entry) {
    const auto combination = shortcut(name);
    // When the same combination is already grabbed, the grab is kept, so a press in progress and
    // its error are left as they are.
    if (entry.grab && combination && entry.grab->combination() == *combination) return;
    entry.grab.reset();  // lets go of the old combination before taking the new one
    const auto before = entry.problem;
    entry.problem.reset();
    if (combination) {
        // Capturing the entry by reference holds because std::map nodes never move and entries are
        // never erased.
        entry.grab = std::make_unique<KeyGrab>(connection_, *combination, [&entry] {
            if (entry.handler) entry.handler();
        });
        entry.problem = entry.grab->error();
        // After a mapping change the grab may succeed or fail anew, so its error is copied each
        // time and listeners are told.
        connect(entry.grab.get(), &KeyGrab::regrabbed, this, [this, name, &entry] {
            entry.problem = entry.grab->error();
            emit problemChanged(QString::fromStdString(name));
        });
    }
    // This fires only on a real change, such as none becoming takenByAnotherClient, and not when
    // the same error returns.
    if (entry.problem != before) emit problemChanged(QString::fromStdString(name));
}

}  // namespace tarnovel::platform
