#pragma once

#include <QRect>
#include <QString>

#include <memory>
#include <optional>
#include <sys/types.h>

namespace tarnovel::platform {

// The window the desktop reports as active (_NET_ACTIVE_WINDOW), with what X11 tells of it.
struct ActiveWindow {
    unsigned long window = 0;     // X11 window id
    std::optional<pid_t> pid;     // _NET_WM_PID, when the window sets it
    bool terminal = false;        // its WM_CLASS names a terminal emulator
    std::optional<QRect> frame;   // its frame in root coordinates, when X11 answers
};

// The element that has keyboard focus in another application, as the accessibility
// interface shows it. Every query may fail (the application does not answer in time, or it
// has gone): a failure is a missing answer, never an error.
class AccessibleElement {
public:
    virtual ~AccessibleElement() = default;

    // The extents of the element's window in root coordinates (y down).
    virtual std::optional<QRect> windowFrame() = 0;
    // Whether text can be written into it: true for an editable text that is not read-only,
    // false for a text it will not let us change, none when it did not answer or has no text.
    virtual std::optional<bool> isEditable() = 0;
    // Its selected text; none when there is no selection, it is empty, or no answer came.
    virtual std::optional<QString> selectedText() = 0;
    // Whether that text is the whole selection: false when the selection goes on into a
    // neighbouring element (a document may show each paragraph as an element of its own, and
    // the focused one reports only its own part), none when it cannot be told.
    virtual std::optional<bool> selectionIsWhole() = 0;
    // Whether the selected text carries formatting that its element's text does not have
    // throughout (bold, italics, a font, a colour changing within it or against the element's
    // defaults): a plain paste over it would lose it. False when it has none or cannot be told.
    virtual bool selectionIsFormatted() { return false; }
    // Whether it is a terminal (an accessibility role of terminal).
    virtual bool isTerminal() = 0;
};

// The accessibility interface of the desktop.
class Accessibility {
public:
    virtual ~Accessibility() = default;

    // The focused element in the active window of `window.pid`; none when the application
    // exposes none, does not answer in time, or is this process (which cannot answer itself
    // while it waits).
    virtual std::unique_ptr<AccessibleElement> focusedElement(const ActiveWindow& window) = 0;
    // Whether the application of the last lookup (or the element it gave) let a question run
    // into the timeout: it is hung or busy, and keys sent to it now would be handled late.
    virtual bool stoppedAnswering() const = 0;
};

}  // namespace tarnovel::platform
