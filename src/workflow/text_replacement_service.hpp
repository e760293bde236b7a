#pragma once

#include "workflow/pasted_text.hpp"
#include "workflow/pasteboard_snapshot.hpp"

#include <QString>

#include "platform/x11/synthetic_keys.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tarnovel {

namespace platform {
class Clipboard;
class X11Connection;
}  // namespace platform

// How a write-back went: Ctrl+V was sent to the application in front (whether it pasted is
// known only later: see PasteResult); left on the clipboard for the user to paste: in a
// terminal, where Ctrl+V pastes nothing (`leftForTerminal`), or elsewhere when no key could be
// pressed or the focus moved to another window first; or not written at all, because the
// clipboard's contents could not be saved whole (their owner did not answer in time) and the
// paste would have lost them.
enum class ReplacementOutcome { pasteSent, leftOnClipboard, leftForTerminal, clipboardUnsaved };

// How a paste that was sent ended: the application in front fetched the text, so it pasted;
// or it had not begun to fetch it when the wait ended, so nothing was pasted, and the text is
// left on the clipboard instead of the user's contents (putting those back would lose it); or
// it fetched the text, but copied afterwards the very selection it had copied before, which
// a paste would have replaced: it pasted nothing, and the text is left on the clipboard as well.
// (A browser reads the clipboard for a page's paste event even in a field that takes no paste.)
enum class PasteResult { fetched, notFetched, selectionKept };

// The selection that a paste over it is checked against afterwards (see
// TextReplacementService::replace): one that the application copied on Ctrl+C without showing
// whether its field takes a paste. None for one that it showed (an editable field pastes what
// it fetches) or that was read without a copy.
std::optional<QString> selectionToRecheck(const CapturedSelection& selection);

// Writes text back into the application in front the way a user would: puts it on the
// clipboard and presses Ctrl+V, then puts the user's clipboard back.
//
// On X11 the application reads the clipboard from us while it handles the paste, which may
// be later than any fixed delay. So a paste counts as done once the application with the
// keyboard focus (not some other reader, such as a clipboard manager) has asked for the text,
// and as not done when it has not asked by `restoreCap`. The old contents come back no earlier
// than `restoreDelay` and once that application has stopped asking, but after `readingCap` at
// the latest when it keeps asking.
//
// A fetch does not always mean a paste: a browser fetches in a field that takes no paste too.
// Where the selection was copied from a field of unknown editability, the application gets a
// Ctrl+C once it has fetched and stopped asking, while the clipboard still holds the text: a
// copy of exactly the selection within `recopyWait` means it is still there, unreplaced. A
// browser copied within 4 to 27 ms of that Ctrl+C (12 presses on this kind of machine under
// load); an application that pasted has no selection left and copies nothing, so every such
// paste waits all of it. A copy later than that is kept from staying as the user's clipboard
// for `recopyGuard`, which is short enough not to undo a copy the user makes soon after.
class TextReplacementService final {
public:
    static constexpr std::chrono::milliseconds restoreDelay{150};
    static constexpr std::chrono::milliseconds restoreCap{1000};
    static constexpr std::chrono::milliseconds readingCap{3000};
    // After a copy, how long Ctrl+V waits for the application to look at what we put on the
    // clipboard, and how often it looks.
    static constexpr std::chrono::milliseconds ownerNotice{100};
    static constexpr std::chrono::milliseconds noticePoll{2};
    static constexpr std::chrono::milliseconds recopyWait{250};
    static constexpr std::chrono::milliseconds recopyGuard{2000};

    // Over the desktop's clipboard and the process's X connection.
    TextReplacementService();
    // `modifierWait`: how long Ctrl+V waits for the user to let go of the shortcut's modifiers.
    TextReplacementService(platform::Clipboard& clipboard, platform::X11Connection* connection,
                           std::chrono::milliseconds modifierWait = platform::SyntheticKeys::defaultModifierWait);

    // Replaces the selection of the application in front with `with`: its plain text, and its
    // HTML beside it where it has one (the application takes whichever it prefers). The clipboard gets
    // `restoreSnapshot` back afterwards, or, without one, what it holds now. A terminal
    // (`targetIsTerminal`, or a focused window of a terminal's class) gets no Ctrl+V: the
    // text stays on the clipboard and nothing is restored. Ctrl+V goes out only while the
    // window the selection was read in (`pasteWindow`, the active window then) is still the
    // active one, or, without one, while the keyboard focus is where it was when the write-back
    // began; checked right before the key goes down, after the wait for the user's modifiers.
    // Otherwise the text stays on the clipboard. When Ctrl+V was sent, `onResult` learns later,
    // from the event loop, whether the application fetched the text, and, given the
    // `copiedSelection` it replaces (see selectionToRecheck), whether it kept that selection
    // all the same. Main thread; the restore runs later from the event loop.
    ReplacementOutcome replace(const PastedText& with,
                               std::optional<PasteboardSnapshot::Snapshot> restoreSnapshot = std::nullopt,
                               bool targetIsTerminal = false, unsigned long pasteWindow = 0,
                               std::function<void(PasteResult)> onResult = nullptr,
                               std::optional<QString> copiedSelection = std::nullopt) const;

    // Runs `then` once no restore of an earlier paste is pending (at once when none is): until
    // then the clipboard still holds a passing text of ours. Main thread.
    void whenSettled(std::function<void()> then) const;
    bool restorePending() const;

private:
    struct Pending;

    platform::Clipboard* clipboard_;
    platform::X11Connection* connection_;
    std::chrono::milliseconds modifierWait_;
    std::shared_ptr<Pending> pending_;
};

}  // namespace tarnovel
