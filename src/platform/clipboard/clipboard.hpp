#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnovel::platform {

// One item on the clipboard: each of its types with its data, in the order it lists them.
struct ClipboardItem {
    std::vector<std::pair<std::string, QByteArray>> representations;
    friend bool operator==(const ClipboardItem&, const ClipboardItem&) = default;
};

// The desktop's clipboard, as the write-back and the capture use it. Main thread only.
class Clipboard {
public:
    virtual ~Clipboard() = default;

    // How many items it holds (X11 holds at most one).
    virtual std::size_t itemCount() const = 0;
    // The types that item `index` offers, in its order.
    virtual std::vector<std::string> types(std::size_t index) const = 0;
    // The data of item `index` for `type`; none when the owner cannot deliver it.
    virtual std::optional<QByteArray> data(std::size_t index, const std::string& type) const = 0;
    // The clipboard's plain text; none when it holds no text.
    virtual std::optional<QString> text() const = 0;
    // Whether the owner answered the last of the reads above in time (a refusal is an
    // answer); where reads cannot time out, always.
    virtual bool lastReadAnswered() const { return true; }

    // Each write replaces all the contents in one step.
    virtual void clear() = 0;
    virtual void setText(const QString& text) = 0;
    // Text that is only passing through (it is put back within a second): it carries the
    // hint that clipboard managers honour to keep an entry out of their history.
    virtual void setTransientText(const QString& text) = 0;
    // Text left for the user to paste into a terminal: also as the primary selection, which
    // is what some terminals' paste keys take (xterm's Shift+Insert and middle button).
    virtual void setTextForTerminal(const QString& text) { setText(text); }
    virtual void writeItems(const std::vector<ClipboardItem>& items) = 0;
    // Items that only hold the clipboard for a moment, with the same hint as transient text;
    // with no items, the clipboard is held with the hint alone (it is never left ownerless).
    virtual void writeTransientItems(const std::vector<ClipboardItem>& items) = 0;
    // The contents that a caller will put back shortly (none: nothing is pending). Should
    // the program quit first, they are put back then, before anything is left to a
    // clipboard manager. Where nothing outlives the program, there is nothing to do.
    virtual void setPendingRestore(std::optional<std::vector<ClipboardItem>> items) { (void)items; }

    // Whether data of what we last wrote has been fetched since, by the X client that owns
    // window `byClientOf` (or by a client of the same process); with none, by any client. A
    // reader that still asks for more is not done fetching.
    // Requests of other clients (a clipboard manager, anything polling the clipboard) do not
    // count. Where the platform hands the data over inside our own process, it is always true.
    virtual bool fetchedSinceWrite(std::optional<std::uint32_t> byClientOf) const = 0;
    // Whether such a reader has begun fetching what we last wrote and may still ask for more.
    virtual bool fetchingSinceWrite(std::optional<std::uint32_t> byClientOf) const {
        (void)byClientOf;
        return false;
    }

    // Whether the X client that owns window `byClientOf` (or a client of its process) has
    // asked anything of what we last wrote, its list of types included: an application that
    // watches the clipboard asks as soon as the owner changes. Where that cannot be seen,
    // always.
    virtual bool askedSinceWrite(std::uint32_t byClientOf) const {
        (void)byClientOf;
        return true;
    }

    // Whether the X client that owns window `byClientOf` (or a client of its process) has taken
    // the clipboard since what we last wrote: it copied. Where no other program can take the
    // clipboard, never.
    virtual bool takenSinceWrite(std::uint32_t byClientOf) const {
        (void)byClientOf;
        return false;
    }

    // For `bound` from now, should the X client that owns window `byClientOf` (or a client of
    // its process) take the clipboard, the contents it holds now are put back at once, one
    // time: a copy asked for and given up on must not become the user's clipboard when it
    // lands late. The next write ends it. Where no other program can take the clipboard,
    // there is nothing to do.
    virtual void guardAgainstLateCopy(std::uint32_t byClientOf, std::chrono::milliseconds bound) {
        (void)byClientOf;
        (void)bound;
    }
};

// Looks every `poll`, pausing with `pause` in between, until the client of window `byClientOf`
// has asked anything of what `clipboard` last wrote (see askedSinceWrite) or `within` has
// passed; whether it asked.
inline bool waitUntilAsked(const Clipboard& clipboard, std::uint32_t byClientOf, std::chrono::milliseconds within,
                           std::chrono::milliseconds poll,
                           const std::function<void(std::chrono::milliseconds)>& pause) {
    const auto until = std::chrono::steady_clock::now() + within;
    while (!clipboard.askedSinceWrite(byClientOf)) {
        if (std::chrono::steady_clock::now() >= until) return false;
        pause(poll);
    }
    return true;
}

}  // namespace tarnovel::platform
