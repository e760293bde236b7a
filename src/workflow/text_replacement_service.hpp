#pragma once

#include "workflow/pasteboard_snapshot.hpp"

#include <QString>

#include <chrono>
#include <optional>

namespace tarnovel {

namespace platform {
class Clipboard;
class X11Connection;
}  // namespace platform

// How a write-back ended: pasted into the application in front, left on the clipboard for
// the user to paste (a terminal, where Ctrl+V pastes nothing, or no key could be pressed), or
// not written at all, because the clipboard's contents could not be saved whole (their owner
// did not answer in time) and the paste would have lost them.
enum class ReplacementOutcome { pasted, leftOnClipboard, clipboardUnsaved };

// Writes text back into the application in front the way a user would: puts it on the
// clipboard and presses Ctrl+V, then puts the user's clipboard back.
//
// On X11 the application reads the clipboard from us while it handles the paste, which may
// be later than any fixed delay; so the old contents come back no earlier than
// `restoreDelay`, and not before the application with the keyboard focus has fetched the
// text (other readers, such as a clipboard manager, do not count), but after `restoreCap` at
// the latest (when it never fetches, the paste did not happen).
class TextReplacementService final {
public:
    static constexpr std::chrono::milliseconds restoreDelay{150};
    static constexpr std::chrono::milliseconds restoreCap{1000};

    // Over the desktop's clipboard and the process's X connection.
    TextReplacementService();
    TextReplacementService(platform::Clipboard& clipboard, platform::X11Connection* connection);

    // Replaces the selection of the application in front with `with`. The clipboard gets
    // `restoreSnapshot` back afterwards, or, without one, what it holds now. A terminal
    // (`targetIsTerminal`, or a focused window of a terminal's class) gets no Ctrl+V: the
    // text stays on the clipboard and nothing is restored. Main thread; the restore runs later
    // from the event loop.
    ReplacementOutcome replace(const QString& with,
                               std::optional<PasteboardSnapshot::Snapshot> restoreSnapshot = std::nullopt,
                               bool targetIsTerminal = false) const;

private:
    // Whether the posting succeeded.
    bool simulatePasteShortcut() const;

    platform::Clipboard* clipboard_;
    platform::X11Connection* connection_;
};

}  // namespace tarnovel
