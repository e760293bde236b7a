#include "workflow/text_replacement_service.hpp"

#include "workflow/text_capture_service.hpp"

#include "platform/clipboard/bounded_clipboard.hpp"
#include "platform/clipboard/history_marks.hpp"
#include "platform/log/system_log.hpp"
#include "platform/x11/synthetic_keys.hpp"
#include "platform/a11y/active_window.hpp"
#include "platform/x11/terminal_window.hpp"
#include "platform/x11/x11_connection.hpp"

#include <QCoreApplication>
#include <QTimer>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <memory>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tarnovel {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds restorePoll{10};

// The window that has the keyboard focus, which is where Ctrl+V goes; none when the focus
// is on no window or follows the pointer.
std::optional<std::uint32_t> focusedWindow(platform::X11Connection* connection) {
    if (connection == nullptr || connection->display() == nullptr) return std::nullopt;
    Window focus = None;
    int revert = 0;
    XGetInputFocus(connection->display(), &focus, &revert);
    if (focus == None || focus == PointerRoot || focus == connection->root()) return std::nullopt;
    return static_cast<std::uint32_t>(focus);
}

// Whether `window` or one of its ancestors is a terminal's window: the focus may rest on an
// inner window of the terminal that has no class of its own.
bool inTerminal(platform::X11Connection* connection, std::uint32_t window) {
    Display* display = connection->display();
    platform::X11ErrorTrap trap(display);  // the window may be gone by now
    for (Window current = window; current != None && current != connection->root();) {
        if (platform::isTerminalWindow(connection, current)) return true;
        Window root = None, parent = None, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, current, &root, &parent, &children, &count) == 0) break;
        if (children != nullptr) XFree(children);
        current = parent;
    }
    trap.sync();
    return false;
}

// The contents that paste `with`, which is formatted: the office document or the HTML, and the
// plain text beside it.
platform::ClipboardItem itemOf(const PastedText& with) {
    platform::ClipboardItem item;
    item.representations = with.officeDocument;
    if (with.html) item.representations.emplace_back("text/html", *with.html);
    item.representations.emplace_back("text/plain", with.text.toUtf8());
    return item;
}

// Puts `with` on the clipboard for the user to paste; it stays there.
void leave(platform::Clipboard& clipboard, const PastedText& with) {
    if (with.formatted())
        clipboard.writeItems({itemOf(with)});
    else
        clipboard.setText(with.text);
}

// Puts `with` on the clipboard for the paste only, kept out of clipboard managers' history.
void pass(platform::Clipboard& clipboard, const PastedText& with) {
    if (!with.formatted()) {
        clipboard.setTransientText(with.text);
        return;
    }
    // The same marks as transient text carries; the hint, the clipboard adds to any passing item.
    platform::ClipboardItem item = itemOf(with);
    for (const auto& [type, value] : platform::historyMarks)
        if (std::string_view(type) != platform::historyHintType) item.representations.emplace_back(type, QByteArray(value));
    clipboard.writeTransientItems({item});
}

// Ctrl plus `key`, to the window with the keyboard focus once the user's modifiers are up;
// the error when it did not go out (`targetChanged` when `stillOnTarget` said no).
std::optional<platform::SyntheticKeyError> pressWithControl(platform::X11Connection* connection, KeySym key,
                                                            std::chrono::milliseconds modifierWait,
                                                            const std::function<bool()>& stillOnTarget) {
    const auto chord = platform::KeyCombination::of(key, {platform::KeyModifier::control});
    const auto error = platform::SyntheticKeys(connection).post(chord, modifierWait, stillOnTarget);
    if (error && *error != platform::SyntheticKeyError::targetChanged)
        SystemLog::write("[Tarnovel] cannot press Ctrl+%c: %s", key == XK_v ? 'V' : 'C', platform::describe(*error));
    return error;
}

// The check of a fetched paste over a copied selection: the selection, and when the Ctrl+C
// that asks the application to copy it again went out.
struct Recheck {
    QString selection;
    std::optional<Clock::time_point> asked;
};

// Whether the copy that the application made shows `selection` still selected: only its very
// text counts, and not a copy marked as from an empty selection.
bool keptSelection(const platform::Clipboard& clipboard, const QString& selection) {
    if (clipboard.text() != selection) return false;
    return !TextCaptureService::copiedFromEmptySelection(
        [&](const std::string& type) { return clipboard.data(0, type); });
}

}  // namespace

std::optional<QString> selectionToRecheck(const CapturedSelection& selection) {
    if (!selection.pasteboardSnapshot || selection.terminal || selection.editability != Editability::unknown)
        return std::nullopt;
    return selection.text;
}

// Restores still to come, and what waits for them.
struct TextReplacementService::Pending {
    int restores = 0;
    std::vector<std::function<void()>> waiting;

    void settleOne() {
        if (--restores > 0) return;
        auto ready = std::move(waiting);
        waiting.clear();
        for (auto& then : ready) then();
    }
};

TextReplacementService::TextReplacementService()
    : TextReplacementService(platform::BoundedClipboard::general(), platform::X11Connection::shared()) {}

TextReplacementService::TextReplacementService(platform::Clipboard& clipboard, platform::X11Connection* connection,
                                               std::chrono::milliseconds modifierWait)
    : clipboard_(&clipboard), connection_(connection), modifierWait_(modifierWait), pending_(std::make_shared<Pending>()) {}

bool TextReplacementService::restorePending() const { return pending_->restores > 0; }

void TextReplacementService::whenSettled(std::function<void()> then) const {
    if (pending_->restores == 0) {
        then();
        return;
    }
    pending_->waiting.push_back(std::move(then));
}

ReplacementOutcome TextReplacementService::replace(const PastedText& with,
                                                   std::optional<PasteboardSnapshot::Snapshot> restoreSnapshot,
                                                   bool targetIsTerminal, unsigned long pasteWindow,
                                                   std::function<void(PasteResult)> onResult,
                                                   std::optional<QString> copiedSelection) const {
    // The application that gets the Ctrl+V; only it may end the wait by fetching the text.
    const auto target = focusedWindow(connection_);
    if (targetIsTerminal || (target && inTerminal(connection_, *target))) {
        // Ctrl+V reaches a terminal as a control character and pastes nothing; the user
        // pastes the text from the clipboard, or the primary selection, where it stays.
        clipboard_->setTextForTerminal(with.text);
        return ReplacementOutcome::leftForTerminal;
    }

    // The selection was copied: the application's own copy held the clipboard a moment ago.
    const bool afterCopy = restoreSnapshot.has_value();
    if (!restoreSnapshot) {
        restoreSnapshot = PasteboardSnapshot::whole(*clipboard_);
        if (!restoreSnapshot) {
            SystemLog::write("[Tarnovel] the clipboard could not be saved whole; nothing is pasted");
            return ReplacementOutcome::clipboardUnsaved;
        }
    }
    auto saved = std::make_shared<PasteboardSnapshot::Snapshot>(std::move(*restoreSnapshot));
    pass(*clipboard_, with);
    // An application whose copy held the clipboard pastes that copy, not ours, when Ctrl+V comes
    // before it has heard that the clipboard changed hands (LibreOffice then pastes the old text
    // and never asks for ours). One that watches the clipboard asks what we offer as soon as the
    // owner changes: Ctrl+V waits for that, or a moment for one that does not watch.
    const auto noticing = pasteWindow != 0 ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(pasteWindow)) : target;
    const auto sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
    if (afterCopy && noticing && !platform::waitUntilAsked(*clipboard_, *noticing, ownerNotice, noticePoll, sleep))
        SystemLog::write("[Tarnovel] the application had not looked at the clipboard before Ctrl+V");
    // The snapshot and the wait for the user's modifiers take long enough to finish an
    // Alt+Tab: the window that gets Ctrl+V must still be the one the text came from. The active
    // window is what an Alt+Tab changes; the keyboard focus within it may still be settling on
    // a window of the same application (GTK moves it after an activation), so it only serves
    // when the active window is not known.
    auto stillOnTarget = [connection = connection_, target, pasteWindow] {
        if (pasteWindow != 0) return platform::activeWindowId(connection) == pasteWindow;
        return focusedWindow(connection) == target;
    };
    if (const auto error = pressWithControl(connection_, XK_v, modifierWait_, stillOnTarget)) {
        if (*error == platform::SyntheticKeyError::targetChanged)
            SystemLog::write("[Tarnovel] focus moved before the paste; the result is left on the clipboard");
        // Nothing will fetch the text: putting the old contents back would lose the correction.
        leave(*clipboard_, with);
        return ReplacementOutcome::leftOnClipboard;
    }

    // Should the program quit before the restore, the clipboard puts them back itself, so that
    // the user's contents, not ours, are what is left to a clipboard manager.
    clipboard_->setPendingRestore(*saved);

    // Polled from the event loop, which also answers the application's request for the text.
    // Nothing cancels it; it keeps the clipboard and the saved contents until it has run.
    ++pending_->restores;
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(restorePoll);
    const auto posted = Clock::now();
    auto report = std::make_shared<std::function<void(PasteResult)>>(std::move(onResult));
    // Only the application in front can show that it kept the selection.
    auto recheck = copiedSelection && target ? std::make_shared<Recheck>(Recheck{std::move(*copiedSelection), {}}) : nullptr;
    auto askCopy = [connection = connection_, modifierWait = modifierWait_, stillOnTarget] {
        return !pressWithControl(connection, XK_c, modifierWait, stillOnTarget);
    };
    QObject::connect(timer, &QTimer::timeout, timer, [timer, clipboard = clipboard_, saved, posted, target, with,
                                                      report, pending = pending_, recheck, askCopy] {
        const auto now = Clock::now();
        const auto elapsed = now - posted;
        const bool fetched = clipboard->fetchedSinceWrite(target);
        // A reader that has begun is not cut off at the cap: a browser reads the text twice and
        // pastes nothing when it changed in between.
        const bool reading = !fetched && clipboard->fetchingSinceWrite(target);
        auto tell = [&report](PasteResult result) {
            if (*report) std::exchange(*report, nullptr)(result);
        };
        // The first request of the application tells that the paste happens: the card need not
        // wait for the restore. A selection to check waits for the check.
        if ((fetched || reading) && !recheck) tell(PasteResult::fetched);
        std::optional<bool> copied;  // once the check is over: whether the application copied
        if (recheck && recheck->asked) {
            const bool taken = clipboard->takenSinceWrite(*target);
            if (!taken && now - *recheck->asked < recopyWait) return;
            copied = taken;
        } else {
            if (elapsed < restoreDelay) return;
            if (!fetched && elapsed < (reading ? readingCap : restoreCap)) return;
            // Asked once the application has done with the paste: its copy then shows what
            // the paste left selected.
            if (fetched && recheck) {
                if (askCopy()) {
                    recheck->asked = Clock::now();
                    return;
                }
                SystemLog::write("[Tarnovel] the paste could not be checked (no Ctrl+C went out); it counts as done");
            }
        }
        clipboard->setPendingRestore(std::nullopt);
        if (copied && *copied && keptSelection(*clipboard, recheck->selection)) {
            SystemLog::write("[Tarnovel] the application still has the selection it had before the paste; nothing "
                             "was pasted, and the result is left on the clipboard");
            leave(*clipboard, with);
            tell(PasteResult::selectionKept);
        } else if (copied) {
            PasteboardSnapshot::restore(*saved, *clipboard);
            // A copy that comes after the wait must not stay as the user's clipboard.
            if (!*copied) clipboard->guardAgainstLateCopy(*target, recopyGuard);
            tell(PasteResult::fetched);
        } else if (reading) {
            SystemLog::write("[Tarnovel] the pasted text was still being read after %lld ms", static_cast<long long>(readingCap.count()));
            PasteboardSnapshot::restore(*saved, *clipboard);
            tell(PasteResult::fetched);
        } else if (!fetched) {
            // Nothing was pasted: the correction stays on the clipboard for the user to paste,
            // as for a field that cannot be written.
            SystemLog::write("[Tarnovel] the pasted text was not fetched within %lld ms; it is left on the clipboard",
                             static_cast<long long>(restoreCap.count()));
            leave(*clipboard, with);
            tell(PasteResult::notFetched);
        } else {
            PasteboardSnapshot::restore(*saved, *clipboard);
            tell(PasteResult::fetched);
        }
        timer->stop();
        timer->deleteLater();
        pending->settleOne();
    });
    timer->start();
    return ReplacementOutcome::pasteSent;
}

}  // namespace tarnovel
