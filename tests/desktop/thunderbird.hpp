#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <optional>

namespace tarnovel::testing {

// Thunderbird's HTML compose window on the bench's desktop, for the lifetime of the object:
// a fresh profile of its own (removed afterwards) whose identity sends through no server and
// keeps its drafts in Local Folders, nothing fetched or offered at the first start. Stopped,
// with its helpers, by its process id.
class Thunderbird final {
public:
    // Opens a compose window whose body is `body` (HTML: what goes inside <body>).
    explicit Thunderbird(const QByteArray& body);
    ~Thunderbird();
    Thunderbird(const Thunderbird&) = delete;
    Thunderbird& operator=(const Thunderbird&) = delete;

    // The X window of the compose window; empty when it did not show.
    const QString& window() const { return window_; }
    // Saves the draft (Ctrl+S in the compose window) and waits until Local Folders' Drafts
    // holds it and the window takes keys again; the markup of its body (see bodyMarkup), none
    // when nothing was saved.
    std::optional<QString> save();

    // The inside of the <body> of the last message in an mbox of drafts, with the whitespace
    // the message's serializer adds (indentation, wrapped lines) dropped: runs of white
    // space are one space, and none stands next to a paragraph's or a line break's tag. None
    // when the last message has no HTML body this reads.
    static std::optional<QString> bodyMarkup(const QByteArray& mbox);

private:
    QString draftsPath() const;

    QTemporaryDir home_;
    QProcess process_;
    QString window_;
};

}  // namespace tarnovel::testing
